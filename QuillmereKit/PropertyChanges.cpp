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

// Texts that cameras write into their description fields by themselves:
// the maker's phrase, never words that a person wrote. A caption field that
// holds one of them (or only white space) counts as holding no caption.
constexpr std::array<std::string_view, 14> kCameraBoilerplate{
    "OLYMPUS DIGITAL CAMERA", "SONY DSC", "DIGITAL CAMERA", "KODAK Digital Still Camera", "DCIM", "Default",
    "default", "EXIF_JPEG", "Exif_JPEG_PICTURE", "SAMSUNG", "SAMSUNG CAMERA PICTURES", "MINOLTA DIGITAL CAMERA",
    "KONICA MINOLTA DIGITAL CAMERA", "LEICA DIGITAL CAMERA"};

bool isCameraBoilerplate(std::string_view text)
{
    if (std::ranges::find(kCameraBoilerplate, text) != kCameraBoilerplate.end()) return true;
    // Other makers follow the same pattern: "<MAKER> DIGITAL CAMERA" or
    // "<MAKER> DSC" in capitals.
    const bool capitals = std::ranges::none_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
    return capitals && (text.ends_with(" DIGITAL CAMERA") || text.ends_with(" DSC"));
}

constexpr std::string_view kNotePrefix = "Approximate date: ";

// The words of a caption field without the note that an earlier batch added
// (" (Approximate date: ...)" at its end, or the note alone), trimmed.
// Nothing when no words remain or the field holds a camera's boilerplate.
std::optional<std::string> ownWords(const std::string* field)
{
    if (!field) return std::nullopt;
    std::string text = trimmed(*field);
    if (text.starts_with(kNotePrefix)) return std::nullopt;
    if (text.ends_with(')')) {
        const std::size_t at = text.rfind(std::string(" (") + std::string(kNotePrefix));
        if (at != std::string::npos) text = trimmed(std::string_view(text).substr(0, at));
    }
    if (text.empty() || isCameraBoilerplate(text)) return std::nullopt;
    return text;
}

// A caption with the note: the words, " (", the note and ")"; the note alone
// without words; the words alone when they already hold the note.
std::string withNote(const std::optional<std::string>& words, const std::string& note)
{
    if (!words) return note;
    if (words->find(note) != std::string::npos) return *words;
    return *words + " (" + note + ")";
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

std::optional<CaptionAndKeywords> captionAndKeywords(const Planned& planned, const ImageProperties& properties,
                                                    const std::optional<std::string>& xmpDescription)
{
    if (!planned.note) return std::nullopt;
    const std::string& note = *planned.note;

    const std::optional<std::string> tiff = ownWords(properties.text(PropertyDictionary::tiff, "ImageDescription"));
    const std::optional<std::string> iptc = ownWords(properties.text(PropertyDictionary::iptc, "Caption/Abstract"));
    const std::optional<std::string> xmp = ownWords(xmpDescription ? &*xmpDescription : nullptr);
    // The person's caption: the first field that holds words of its own.
    const std::optional<std::string> person = iptc ? iptc : xmp ? xmp : tiff;

    CaptionAndKeywords result;
    result.caption = withNote(person, note);
    result.tiffDescription = withNote(tiff ? tiff : person, note);
    result.iptcCaption = withNote(iptc ? iptc : person, note);
    result.xmpDescription = withNote(xmp ? xmp : person, note);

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
    // Where neither block holds words of their own, the XMP description
    // stands in as the IPTC caption: it is the person's caption.
    if (!ownWords(basis.text(PropertyDictionary::tiff, "ImageDescription"))
        && !ownWords(basis.text(PropertyDictionary::iptc, "Caption/Abstract"))) {
        if (auto description = xmp->stringValue("dc:description"); description && ownWords(&*description))
            basis.set(PropertyDictionary::iptc, "Caption/Abstract", *description);
    }
    return basis;
}

PropertyChanges dateChanges(const Planned& planned, const ImageProperties& properties, const ZoneId& zone,
                            bool writeOffset, const std::optional<std::string>& xmpDescription)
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
    if (std::optional<CaptionAndKeywords> caption = captionAndKeywords(planned, properties, xmpDescription)) {
        changes[Tag::tiffDescription] = PropertyValue(caption->tiffDescription);
        changes[Tag::iptcCaption] = PropertyValue(caption->iptcCaption);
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
    // The packet's own description is a caption field of its own: it keeps
    // its words with the note added.
    if (std::optional<CaptionAndKeywords> caption =
            captionAndKeywords(planned, properties, metadata.stringValue("dc:description"))) {
        metadata.setValue("dc:description", caption->xmpDescription);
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
    const XmpMetadata* described = xmp ? xmp : ownXmp;
    result.changes = dateChanges(planned, basis, zone, writeOffset,
                                 described ? described->stringValue("dc:description") : std::nullopt);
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
