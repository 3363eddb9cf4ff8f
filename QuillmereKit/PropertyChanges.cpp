#include "QuillmereKit/PropertyChanges.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace qm {
namespace {

// White space and line breaks: the Unicode space, line and paragraph
// separators, the tab, line feed, vertical tab, form feed, carriage return
// and next line.
bool isSpaceOrNewline(UChar32 c)
{
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The text without white space and line breaks at either end. Malformed UTF-8
// is never trimmed away.
std::string trimmed(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isSpaceOrNewline(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isSpaceOrNewline(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

void appendOnce(std::vector<std::string>& list, std::string_view item)
{
    if (std::ranges::find(list, item) == list.end()) list.emplace_back(item);
}

// The caption that a note is added to: the TIFF description, else the IPTC
// caption, trimmed; one of white space only (as cameras write blank
// descriptions) stands for none and gives way to the next. Nothing when
// neither holds more.
std::optional<std::string> existingCaption(const ImageProperties& properties)
{
    for (const auto& [dictionary, key] : {std::pair{PropertyDictionary::tiff, "ImageDescription"},
                                          std::pair{PropertyDictionary::iptc, "Caption/Abstract"}}) {
        if (const std::string* text = properties.text(dictionary, key)) {
            std::string caption = trimmed(*text);
            if (!caption.empty()) return caption;
        }
    }
    return std::nullopt;
}

// The XMP date paths that the planned date does not set by name but that say
// when the picture was taken or digitized. When the packet already carries
// one, it gets the new date too, so that no part of the metadata contradicts
// the EXIF dates.
constexpr std::array<std::string_view, 3> kOtherXmpDatePaths{"photoshop:DateCreated", "photoshop:DateTimeOriginal",
                                                             "exif:DateTimeDigitized"};

void alignXmpDates(XmpMetadata& metadata, const std::string& dateText)
{
    for (std::string_view path : kOtherXmpDatePaths) {
        const std::string p(path);
        if (metadata.hasTag(p)) metadata.setValue(p, xmpDateText(dateText));
    }
}

// The IPTC creation and digitization dates, where the file carries them,
// set to the new date and its time with the zone's offset ("20040704" and
// "123000+0200"), in line with the EXIF dates. `dateText` is the date's
// metadata text in the zone ("2004:07:04 12:30:00").
void alignIptcDates(PropertyChanges& changes, const ImageProperties& properties, const std::string& dateText,
                    Instant date, const ZoneId& zone)
{
    auto digits = [](std::string_view text) {
        std::string out;
        for (char c : text)
            if (c != ':') out += c;
        return out;
    };
    const std::size_t space = dateText.find(' ');
    const std::string day = digits(std::string_view(dateText).substr(0, space));
    std::string offset = ExifDate::offset(date, zone);  // "+02:00"
    const std::string time = digits(std::string_view(dateText).substr(space == std::string::npos ? dateText.size() : space + 1))
        + digits(offset);
    const std::pair<const char*, const char*> pairs[] = {{"DateCreated", "TimeCreated"},
                                                         {"DigitalCreationDate", "DigitalCreationTime"}};
    for (const auto& [dateKey, timeKey] : pairs) {
        if (!properties.find(PropertyDictionary::iptc, dateKey)) continue;
        changes[PropertyDictionary::iptc][dateKey] = PropertyValue(day);
        changes[PropertyDictionary::iptc][timeKey] = PropertyValue(time);
    }
}

} // namespace

PropertyChanges groupedProperties(const TagChanges& changes)
{
    PropertyChanges grouped;
    for (const auto& [tag, change] : changes) {
        auto [dictionary, key] = tagProperty(tag);
        grouped[dictionary][key] = change;
    }
    return grouped;
}

ImageProperties applyPropertyChanges(ImageProperties properties, const PropertyChanges& changes)
{
    for (const auto& [dictionaryKey, dictionaryChanges] : changes) {
        PropertyMap& dictionary = properties.dictionaries[dictionaryKey];
        for (const auto& [key, change] : dictionaryChanges) {
            if (change)
                dictionary[key] = *change;
            else
                dictionary.erase(key);
        }
        if (dictionary.empty()) properties.dictionaries.erase(dictionaryKey);
    }
    return properties;
}

PropertyChanges restoringChanges(const SavedMetadata& saved)
{
    TagChanges changes;
    for (Tag tag : allTags) {
        auto entry = saved.values.find(std::string(rawValue(tag)));
        if (entry == saved.values.end()) {
            if (!isRestoredOnlyWhenSaved(tag) || (tag == Tag::exifVersion && saved.exifVersionAdded))
                changes[tag] = std::nullopt;
        }
        else if (tag == Tag::iptcKeywords)
            changes[tag] = PropertyValue(entry->second);
        else
            changes[tag] = PropertyValue(entry->second.empty() ? std::string() : entry->second.front());
    }
    return groupedProperties(changes);
}

std::optional<CaptionAndKeywords> captionAndKeywords(const Planned& planned, const ImageProperties& properties)
{
    if (!planned.note) return std::nullopt;
    const std::string& note = *planned.note;

    const std::string existing = existingCaption(properties).value_or(std::string());

    CaptionAndKeywords result;
    if (existing.empty())
        result.caption = note;
    else if (existing.find(note) != std::string::npos)
        result.caption = existing;
    else
        result.caption = existing + " (" + note + ")";

    if (const PropertyValue* keywords = properties.find(PropertyDictionary::iptc, "Keywords"))
        if (const auto* list = std::get_if<std::vector<std::string>>(keywords)) result.keywords = *list;
    appendOnce(result.keywords, approximateDateKeyword);
    if (planned.keyword) appendOnce(result.keywords, *planned.keyword);
    return result;
}

ImageProperties propertiesForCaption(const ImageProperties& properties, const XmpMetadata* xmp)
{
    ImageProperties basis = properties;
    if (!xmp) return basis;
    if (auto subject = xmp->value("dc:subject")) {
        if (const auto* xmpKeywords = std::get_if<std::vector<std::string>>(&*subject)) {
            const PropertyValue* iptc = basis.find(PropertyDictionary::iptc, "Keywords");
            const auto* iptcKeywords = iptc ? std::get_if<std::vector<std::string>>(iptc) : nullptr;
            if (!iptc || iptcKeywords) {
                std::vector<std::string> keywords = iptcKeywords ? *iptcKeywords : std::vector<std::string>{};
                for (const std::string& keyword : *xmpKeywords) appendOnce(keywords, keyword);
                basis.set(PropertyDictionary::iptc, "Keywords", std::move(keywords));
            }
        }
    }
    if (!existingCaption(basis)) {
        if (auto description = xmp->stringValue("dc:description"))
            basis.set(PropertyDictionary::iptc, "Caption/Abstract", *description);
    }
    return basis;
}

PropertyChanges dateChanges(const Planned& planned, const ImageProperties& properties, const ZoneId& zone,
                            bool writeOffset)
{
    TagChanges changes;
    std::string dateText = ExifDate::string(planned.date, zone);
    changes[Tag::exifOriginal] = PropertyValue(dateText);
    changes[Tag::exifDigitized] = PropertyValue(dateText);
    changes[Tag::tiffDateTime] = PropertyValue(dateText);
    // A fraction of a second kept beside a changed date would belong to the
    // old one: each that the file has goes.
    for (const auto& [date, fraction] : subSecondTags) {
        auto [dictionary, key] = tagProperty(fraction);
        if (changes.contains(date) && properties.find(dictionary, key)) changes[fraction] = std::nullopt;
    }
    // The offset tags came with EXIF 2.31: the version is raised to 0231
    // when lower. An Exif directory must state its version, so one that
    // lacks it (also one that this write creates) gets it.
    const std::string* version = properties.text(PropertyDictionary::exif, "ExifVersion");
    if (!version || (writeOffset && *version < exifVersionWithOffsets))
        changes[Tag::exifVersion] = PropertyValue(std::string(exifVersionWithOffsets));
    if (writeOffset) {
        std::string offset = ExifDate::offset(planned.date, zone);
        changes[Tag::exifOffset] = PropertyValue(offset);
        changes[Tag::exifOffsetOriginal] = PropertyValue(offset);
        changes[Tag::exifOffsetDigitized] = PropertyValue(offset);
    }
    if (std::optional<CaptionAndKeywords> caption = captionAndKeywords(planned, properties)) {
        changes[Tag::tiffDescription] = PropertyValue(caption->caption);
        changes[Tag::iptcCaption] = PropertyValue(caption->caption);
        // IPTC keywords (dataset 2:25) hold at most 64 bytes; a longer one
        // stays in the XMP keyword list only rather than being cut or
        // making the record invalid.
        std::vector<std::string> iptcKeywords;
        for (const std::string& keyword : caption->keywords)
            if (keyword.size() <= maxIptcKeywordBytes) iptcKeywords.push_back(keyword);
        changes[Tag::iptcKeywords] = PropertyValue(std::move(iptcKeywords));
    }
    return groupedProperties(changes);
}

void setXMPValue(XmpMetadata& metadata, Tag tag, const std::string& text)
{
    auto [dictionary, key] = tagProperty(tag);
    if (std::optional<std::string> path = metadata.tagPathMatching(dictionary, key))
        metadata.setValue(*path, xmpDateText(text));
    else
        metadata.setValueMatching(dictionary, key, text);
}

void xmpDateChanges(XmpMetadata& metadata, const Planned& planned, const ZoneId& zone, bool writeOffset,
                    const ImageProperties& properties)
{
    std::string dateText = ExifDate::string(planned.date, zone);
    setXMPValue(metadata, Tag::exifOriginal, dateText);
    setXMPValue(metadata, Tag::exifDigitized, dateText);
    setXMPValue(metadata, Tag::tiffDateTime, dateText);
    // The packet's own TIFF date follows the TIFF DateTime; none is added.
    const std::string tiffDateTime(xmpTiffDateTimePath);
    if (metadata.hasTag(tiffDateTime)) metadata.setValue(tiffDateTime, xmpDateText(dateText));
    if (writeOffset) {
        std::string offset = ExifDate::offset(planned.date, zone);
        for (Tag tag : {Tag::exifOffset, Tag::exifOffsetOriginal, Tag::exifOffsetDigitized}) {
            auto [dictionary, key] = tagProperty(tag);
            metadata.setValueMatching(dictionary, key, offset);
        }
    }
    if (std::optional<CaptionAndKeywords> caption = captionAndKeywords(planned, properties)) {
        metadata.setValueMatching(PropertyDictionary::tiff, "ImageDescription", caption->caption);
        metadata.setValueMatching(PropertyDictionary::iptc, "Caption/Abstract", caption->caption);
        metadata.setValueMatching(PropertyDictionary::iptc, "Keywords", caption->keywords);
    }
}

std::optional<std::vector<std::string>> writtenForm(const PropertyValue* value)
{
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(value)) return std::vector<std::string>{*text};
    return std::get<std::vector<std::string>>(*value);
}

WrittenValues writtenValues(const ImageProperties& before, const XmpMetadata* ownBefore,
                            const ImageProperties& after, const XmpMetadata* ownAfter, bool iptcBlock)
{
    WrittenValues written;
    for (Tag tag : allTags) {
        const auto [dictionary, key] = tagProperty(tag);
        if (dictionary == PropertyDictionary::iptc && !iptcBlock) continue;
        const auto old = writtenForm(before.find(dictionary, key));
        const auto now = writtenForm(after.find(dictionary, key));
        if (old == now) continue;
        if (now)
            written.values[std::string(rawValue(tag))] = *now;
        else
            written.removed.emplace_back(rawValue(tag));
    }
    if (!ownAfter) return written;
    for (std::string_view pathView : writtenXmpPaths) {
        const std::string path(pathView);
        const std::optional<PropertyValue> now = ownAfter->value(path);
        if (!now) continue;
        const std::optional<PropertyValue> old = ownBefore ? ownBefore->value(path) : std::nullopt;
        if (old != now) written.xmp[path] = *writtenForm(&*now);
    }
    return written;
}

NewMetadata newMetadata(const Planned& planned, const ImageProperties& properties, const XmpMetadata* xmp,
                        const XmpMetadata* ownXmp, const ZoneId& zone, bool writeOffset)
{
    const ImageProperties basis = propertiesForCaption(properties, xmp);
    const std::string dateText = ExifDate::string(planned.date, zone);
    NewMetadata result;
    // Only the paths that the date (and note) name change, in the photo's
    // own packet: the equivalents of its EXIF and IPTC values are not
    // copied into it, and a photo without XMP gets a packet of those paths.
    if (ownXmp) result.xmp = *ownXmp;
    xmpDateChanges(result.xmp, planned, zone, writeOffset, basis);
    alignXmpDates(result.xmp, dateText);
    result.changes = dateChanges(planned, basis, zone, writeOffset);
    const auto exif = result.changes.find(PropertyDictionary::exif);
    result.exifVersionAdded = !properties.find(PropertyDictionary::exif, "ExifVersion") && exif != result.changes.end()
        && exif->second.contains("ExifVersion");
    alignIptcDates(result.changes, properties, dateText, planned.date, zone);
    return result;
}

std::optional<std::string> sidecarXMP(const Planned& planned, const ZoneId& zone, bool writeOffset,
                                      const std::optional<std::string>& oldSidecar)
{
    XmpMetadata metadata;
    if (oldSidecar)
        if (std::optional<XmpMetadata> parsed = XmpMetadata::fromBytes(*oldSidecar)) metadata = std::move(*parsed);
    // The sidecar's own caption and keywords, which the note and keyword join.
    const ImageProperties basis = propertiesForCaption(ImageProperties{}, &metadata);
    xmpDateChanges(metadata, planned, zone, writeOffset, basis);
    // As in a photo's own packet, the other dates that the sidecar holds
    // (photoshop:DateCreated, ...) take the new date too.
    alignXmpDates(metadata, ExifDate::string(planned.date, zone));
    std::string packet = metadata.serialize();
    if (packet.empty()) return std::nullopt;
    return packet;
}

} // namespace qm
