/*
 * Takes a snapshot of a photo's date, caption and keyword metadata, turns it into JSON and back,
 * hashes it, and puts it back into property dictionaries and XMP. One constant table ties each tag
 * to its JSON key, its dictionary and its property key; capture, restore and name lookup all go
 * through it, and there is no mutable shared state. captureMetadata fills the tag values, XMP date
 * texts and file dates, while captureOwnXmp and captureOwnXmpDates give their results separately,
 * in the types of two snapshot fields that it leaves unset. Whether those optional fields are
 * present later decides how restoreXMP treats the XMP paths. Its steps must keep their order,
 * because later ones overwrite what earlier ones set.
 */
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/HashCombine.h"

#include "QuillmereKit/JsonCoding.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace qm {
namespace {

// One line of the tag table. The text views point at string literals, so rows can be copied and
// kept for the whole run of the program.
struct TagRow {
    Tag tag;
    // Used as the key in SavedMetadata::values and so in stored JSON; changing one makes tags
    // saved under the old text look absent to a restore.
    std::string_view raw;
    PropertyDictionary dictionary;
    // The key inside the property dictionary, which may differ from the raw value: iptcCaption is
    // stored under "Caption/Abstract".
    std::string_view key;
};

// The rows must stand in the order of the Tag enumerators, because row() uses the enumerator's
// number as the index. A new tag needs its row at the same position here, an entry in allTags and
// a name in propertyName.
constexpr std::array<TagRow, 18> kTagTable{{
    {Tag::exifOriginal, "exifOriginal", PropertyDictionary::exif, "DateTimeOriginal"},
    {Tag::exifDigitized, "exifDigitized", PropertyDictionary::exif, "DateTimeDigitized"},
    {Tag::exifOffset, "exifOffset", PropertyDictionary::exif, "OffsetTime"},
    {Tag::exifOffsetOriginal, "exifOffsetOriginal", PropertyDictionary::exif, "OffsetTimeOriginal"},
    {Tag::exifOffsetDigitized, "exifOffsetDigitized", PropertyDictionary::exif, "OffsetTimeDigitized"},
    {Tag::tiffDateTime, "tiffDateTime", PropertyDictionary::tiff, "DateTime"},
    {Tag::tiffDescription, "tiffDescription", PropertyDictionary::tiff, "ImageDescription"},
    {Tag::iptcDateCreated, "iptcDateCreated", PropertyDictionary::iptc, "DateCreated"},
    {Tag::iptcTimeCreated, "iptcTimeCreated", PropertyDictionary::iptc, "TimeCreated"},
    {Tag::iptcDigitalDate, "iptcDigitalDate", PropertyDictionary::iptc, "DigitalCreationDate"},
    {Tag::iptcDigitalTime, "iptcDigitalTime", PropertyDictionary::iptc, "DigitalCreationTime"},
    {Tag::iptcKeywords, "iptcKeywords", PropertyDictionary::iptc, "Keywords"},
    {Tag::iptcCaption, "iptcCaption", PropertyDictionary::iptc, "Caption/Abstract"},
    {Tag::pngDescription, "pngDescription", PropertyDictionary::png, "Description"},
    {Tag::exifSubSecOriginal, "exifSubSecOriginal", PropertyDictionary::exif, "SubSecTimeOriginal"},
    {Tag::exifSubSecDigitized, "exifSubSecDigitized", PropertyDictionary::exif, "SubSecTimeDigitized"},
    {Tag::exifSubSec, "exifSubSec", PropertyDictionary::exif, "SubSecTime"},
    {Tag::exifVersion, "exifVersion", PropertyDictionary::exif, "ExifVersion"},
}};

// Direct lookup without a search or a range check: iptcKeywords is enumerator 11 and gives the
// twelfth row. The argument must be a declared enumerator, since any other number would index past
// the table.
const TagRow& row(Tag tag) { return kTagTable[static_cast<std::size_t>(tag)]; }


// The XMP paths of the caption and the keywords that `OwnXmpText` saves, also
// its JSON keys.
constexpr std::string_view kDescriptionPath = "dc:description";
constexpr std::string_view kSubjectPath = "dc:subject";

// Reads the "ownXmp" object into a local record, so a throw halfway gives the caller nothing. Each
// member stays absent when its key is missing or null, which restoreXMP takes as an order to
// remove that path.
OwnXmpText decodeOwnXmp(const nlohmann::json& json, const std::string& where)
{
    using namespace JsonCoding;
    if (!json.is_object()) throw JsonDecodeError(where + ": expected an object");
    OwnXmpText own;
    if (const nlohmann::json* description = optionalMember(json, kDescriptionPath, where)) {
        const std::string descriptionWhere = joined(where, kDescriptionPath);
        if (!description->is_object()) throw JsonDecodeError(descriptionWhere + ": expected an object of texts");
        // Engaged before the loop, so that an empty object is read as a present, empty caption and
        // not as an absent one.
        own.description.emplace();
        for (const auto& [language, value] : description->items())
            own.description->emplace(language, text(value, joined(descriptionWhere, language)));
    }
    if (const nlohmann::json* subject = optionalMember(json, kSubjectPath, where)) {
        const std::string subjectWhere = joined(where, kSubjectPath);
        if (!subject->is_array()) throw JsonDecodeError(subjectWhere + ": expected a list of texts");
        own.subject.emplace();
        // Items carry no index in the error path: a number in the list is reported under the path
        // of the list itself.
        for (const nlohmann::json& item : *subject) own.subject->push_back(text(item, subjectWhere));
    }
    return own;
}

// The first text of a saved list, or the empty text for an empty list.
std::string firstText(const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); }

// Byte length of the UTF-8 sequence that starts with this byte (1 for a
// stray continuation byte, so that malformed text is still walked through).
std::size_t sequenceLength(unsigned char lead)
{
    // The ranges are tested from the top down. 0xE2 gives 3 and 0xC3 gives 2, while 0xF8 and above
    // fall through to the next line and give 1, as do ASCII bytes.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Whether another tag that the snapshot holds is written through the same XMP
// path (TIFF ImageDescription and IPTC Caption/Abstract both stand for
// dc:description). Such a path is set from the saved tag and must not be
// removed because its companion was absent: that would throw away a caption
// the file had before.
bool savedThroughSamePath(const SavedMetadata& saved, Tag absent, const std::string& path)
{
    for (const TagRow& other : kTagTable) {
        // The absent tag itself cannot vouch for its path, and pngDescription is passed over
        // because restoreXMP never writes it to XMP. With tiffDescription absent and iptcCaption
        // saved, the caption's row is the one that can match.
        if (other.tag == absent || other.tag == Tag::pngDescription) continue;
        if (!saved.values.contains(std::string(other.raw))) continue;
        if (XmpMetadata::pathForProperty(other.dictionary, std::string(other.key)) == path) return true;
    }
    return false;
}

} // namespace

std::string_view rawValue(Tag tag) { return row(tag).raw; }

// Compares the whole text, case included, by a scan of the table. An XMP path such as "dc:subject"
// matches no row, and propertyName relies on that to tell paths from tags.
std::optional<Tag> tagFromRawValue(std::string_view raw)
{
    for (const TagRow& r : kTagTable)
        if (r.raw == raw) return r.tag;
    return std::nullopt;
}

std::pair<PropertyDictionary, std::string> tagProperty(Tag tag)
{
    const TagRow& r = row(tag);
    return {r.dictionary, std::string(r.key)};
}

// restoreXMP uses this to choose the tags whose text may need the XMP date form before it is set.
bool isExifFormatTag(Tag tag) { return std::ranges::find(exifFormatTags, tag) != exifFormatTags.end(); }

bool isSubSecondTag(Tag tag)
{
    return tag == Tag::exifSubSecOriginal || tag == Tag::exifSubSecDigitized || tag == Tag::exifSubSec;
}

// Looks for a tag first and treats any other text as an XMP path: "iptcKeywords" gives "IPTC
// Keywords", "dc:subject" gives "XMP dc:subject". The text is not checked, so an unknown word also
// comes back with "XMP " in front.
std::string propertyName(std::string_view tagOrPath)
{
    // Matched by tag and not by position, so the order here is free. A tag left out would be
    // reported as an XMP path, for example "XMP exifOriginal".
    static constexpr std::pair<Tag, std::string_view> kNames[] = {
        {Tag::exifOriginal, "EXIF DateTimeOriginal"},
        {Tag::exifDigitized, "EXIF DateTimeDigitized"},
        {Tag::exifOffset, "EXIF OffsetTime"},
        {Tag::exifOffsetOriginal, "EXIF OffsetTimeOriginal"},
        {Tag::exifOffsetDigitized, "EXIF OffsetTimeDigitized"},
        {Tag::tiffDateTime, "TIFF DateTime"},
        {Tag::tiffDescription, "TIFF ImageDescription"},
        {Tag::iptcDateCreated, "IPTC Date Created"},
        {Tag::iptcTimeCreated, "IPTC Time Created"},
        {Tag::iptcDigitalDate, "IPTC Digital Creation Date"},
        {Tag::iptcDigitalTime, "IPTC Digital Creation Time"},
        {Tag::iptcKeywords, "IPTC Keywords"},
        {Tag::iptcCaption, "IPTC Caption-Abstract"},
        {Tag::pngDescription, "PNG Description"},
        {Tag::exifSubSecOriginal, "EXIF SubSecTimeOriginal"},
        {Tag::exifSubSecDigitized, "EXIF SubSecTimeDigitized"},
        {Tag::exifSubSec, "EXIF SubSecTime"},
        {Tag::exifVersion, "EXIF ExifVersion"},
    };
    if (const std::optional<Tag> tag = tagFromRawValue(tagOrPath))
        for (const auto& [named, name] : kNames)
            if (named == *tag) return std::string(name);
    return "XMP " + std::string(tagOrPath);
}

// Both restore functions ask this before they remove something. For these tags, absence from the
// snapshot does not prove that the file lacked them.
bool isRestoredOnlyWhenSaved(Tag tag) { return isSubSecondTag(tag) || tag == Tag::exifVersion; }

// --- Hash and JSON ---------------------------------------------------------

std::size_t hashValue(const SavedMetadata& saved)
{
    std::hash<std::string> text;
    // The maps are walked in key order, so equal snapshots mix the same numbers in the same order
    // whatever the order of insertion.
    std::size_t seed = saved.values.size();
    for (const auto& [key, list] : saved.values) {
        combine(seed, text(key));
        // The length goes in ahead of the items, so that the end of one list and the start of the
        // next key are marked in the sequence.
        combine(seed, list.size());
        for (const std::string& item : list) combine(seed, text(item));
    }
    combine(seed, saved.xmp.size());
    for (const auto& [path, value] : saved.xmp) {
        combine(seed, text(path));
        combine(seed, text(value));
    }
    // An absent date mixes in a fixed number, so created and modified each take one step whether
    // they are set or not.
    for (const std::optional<Instant>& date : {saved.created, saved.modified})
        combine(seed, date ? std::hash<double>{}(*date) : 0x5bd1e995U);
    combine(seed, saved.sidecar ? text(*saved.sidecar) : 0x27d4eb2fU);
    // A snapshot without its own XMP texts hashes as it always did.
    if (const std::optional<OwnXmpText>& own = saved.ownXmp) {
        // A present but empty caption mixes the size 0, an absent one the fixed number, because ==
        // tells the two apart as well.
        combine(seed, own->description ? own->description->size() : 0x165667b1U);
        if (own->description) {
            for (const auto& [language, value] : *own->description) {
                combine(seed, text(language));
                combine(seed, text(value));
            }
        }
        combine(seed, own->subject ? own->subject->size() : 0x3c6ef372U);
        if (own->subject)
            for (const std::string& item : *own->subject) combine(seed, text(item));
    }
    if (const std::optional<std::vector<std::string>>& dates = saved.ownXmpDates) {
        // An empty list still changes the seed, which separates "the packet held no date paths"
        // from "nothing is known about them".
        combine(seed, dates->size() ^ 0x61c88647U);
        for (const std::string& path : *dates) combine(seed, text(path));
    }
    // Present but empty text also mixes a number in, so "" and absent take different steps, as ==
    // requires them to differ.
    if (saved.iptcCharset) combine(seed, text(*saved.iptcCharset) ^ 0x7f4a7c15U);
    // The flags add a step only when they are true, so a snapshot with all of them false hashes as
    // if the fields did not exist. Each has its own number to keep one flag from standing for
    // another.
    if (saved.exifVersionAdded) combine(seed, 0x5bd1e995U);
    if (saved.xmpAdded) combine(seed, 0x2545f491U);
    if (saved.exifItemAdded) combine(seed, 0x4f1bbcddU);
    if (saved.exifDirectoryAdded) combine(seed, 0x1b873593U);
    if (saved.written) {
        combine(seed, 0x68e31da4U);
        for (const auto* map : {&saved.written->values, &saved.written->xmp})
            for (const auto& [key, list] : *map) {
                combine(seed, text(key));
                for (const std::string& item : list) combine(seed, text(item));
            }
        for (const std::string& key : saved.written->removed) combine(seed, text(key));
    }
    return seed;
}

// Can throw std::domain_error through dateText when a date has no four-digit year. Dates lose
// their fraction of a second here, so a snapshot read back may compare unequal to the one that was
// written.
void to_json(nlohmann::json& json, const SavedMetadata& saved)
{
    json = nlohmann::json::object();
    // Created as an object explicitly, because a default JSON value is null and an empty map would
    // then be written in a form that decodeSavedMetadata rejects.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, list] : saved.values) values[key] = list;
    nlohmann::json xmp = nlohmann::json::object();
    for (const auto& [path, value] : saved.xmp) xmp[path] = value;
    json["values"] = std::move(values);
    json["xmp"] = std::move(xmp);
    if (saved.created) json["created"] = JsonCoding::dateText(*saved.created);
    if (saved.modified) json["modified"] = JsonCoding::dateText(*saved.modified);
    // The sidecar is raw bytes that need not be valid UTF-8, which JSON text must be, hence the
    // Base64 form.
    if (saved.sidecar) json["sidecar"] = JsonCoding::base64(*saved.sidecar);
    if (saved.ownXmp) {
        nlohmann::json own = nlohmann::json::object();
        if (saved.ownXmp->description) {
            nlohmann::json description = nlohmann::json::object();
            for (const auto& [language, value] : *saved.ownXmp->description) description[language] = value;
            own[std::string(kDescriptionPath)] = std::move(description);
        }
        // An empty list is still written as [], so that a present, empty keyword list survives the
        // round trip and is not read back as absent.
        if (saved.ownXmp->subject) own[std::string(kSubjectPath)] = *saved.ownXmp->subject;
        json["ownXmp"] = std::move(own);
    }
    if (saved.ownXmpDates) json["ownXmpDates"] = *saved.ownXmpDates;
    if (saved.iptcCharset) json["iptcCharset"] = *saved.iptcCharset;
    if (saved.exifVersionAdded) json["exifVersionAdded"] = true;
    if (saved.xmpAdded) json["xmpAdded"] = true;
    if (saved.exifItemAdded) json["exifItemAdded"] = true;
    if (saved.exifDirectoryAdded) json["exifDirectoryAdded"] = true;
    if (saved.written) {
        nlohmann::json written = nlohmann::json::object();
        // Empty members are left out, and the reader gives them back as empty. A record with all
        // three empty becomes {} and is read back as present.
        if (!saved.written->values.empty()) written["values"] = saved.written->values;
        if (!saved.written->removed.empty()) written["removed"] = saved.written->removed;
        if (!saved.written->xmp.empty()) written["xmp"] = saved.written->xmp;
        json["written"] = std::move(written);
    }
}

// Fills a local snapshot and returns it at the end, so the first JsonDecodeError discards
// everything read so far. The path in `where` grows through joined(): with "entries.0.saved", a
// bad date list is reported under "entries.0.saved.values.exifOriginal".
SavedMetadata decodeSavedMetadata(const nlohmann::json& json, std::string_view where)
{
    using namespace JsonCoding;
    SavedMetadata saved;

    std::string valuesWhere = joined(where, "values");
    // This first call also checks that the record itself is an object, before any other member is
    // looked at.
    const nlohmann::json& values = required(json, "values", where);
    if (!values.is_object()) throw JsonDecodeError(valuesWhere + ": expected an object");
    for (const auto& [key, list] : values.items()) {
        std::string listWhere = joined(valuesWhere, key);
        if (!list.is_array()) throw JsonDecodeError(listWhere + ": expected a list of texts");
        std::vector<std::string> texts;
        texts.reserve(list.size());
        for (const nlohmann::json& item : list) texts.push_back(text(item, listWhere));
        // Keys are not checked against the tags. An unknown one is kept and written out again by
        // to_json, while the restore functions look up known raw values and pass it by.
        saved.values.emplace(key, std::move(texts));
    }

    std::string xmpWhere = joined(where, "xmp");
    const nlohmann::json& xmp = required(json, "xmp", where);
    if (!xmp.is_object()) throw JsonDecodeError(xmpWhere + ": expected an object");
    for (const auto& [path, value] : xmp.items()) saved.xmp.emplace(path, text(value, joined(xmpWhere, path)));

    if (const nlohmann::json* created = optionalMember(json, "created", where))
        saved.created = date(*created, joined(where, "created"));
    if (const nlohmann::json* modified = optionalMember(json, "modified", where))
        saved.modified = date(*modified, joined(where, "modified"));
    if (const nlohmann::json* sidecar = optionalMember(json, "sidecar", where))
        saved.sidecar = bytes(*sidecar, joined(where, "sidecar"));
    if (const nlohmann::json* own = optionalMember(json, "ownXmp", where))
        saved.ownXmp = decodeOwnXmp(*own, joined(where, "ownXmp"));
    if (const nlohmann::json* dates = optionalMember(json, "ownXmpDates", where)) {
        const std::string datesWhere = joined(where, "ownXmpDates");
        if (!dates->is_array()) throw JsonDecodeError(datesWhere + ": expected a list of texts");
        // Engaged even for an empty list, since an empty list makes restoreXMP remove every date
        // path and an absent one makes it fall back on the saved texts.
        saved.ownXmpDates.emplace();
        for (const nlohmann::json& path : *dates) saved.ownXmpDates->push_back(text(path, datesWhere));
    }
    if (const nlohmann::json* charset = optionalMember(json, "iptcCharset", where))
        saved.iptcCharset = text(*charset, joined(where, "iptcCharset"));
    if (const nlohmann::json* added = optionalMember(json, "exifVersionAdded", where)) {
        if (!added->is_boolean()) throw JsonDecodeError(joined(where, "exifVersionAdded") + ": expected true or false");
        saved.exifVersionAdded = added->get<bool>();
    }
    // The pointers lead into the local snapshot, so one loop body sets all three flags. A stored
    // false is accepted although to_json never writes one.
    for (const auto& [key, flag] : {std::pair{"xmpAdded", &saved.xmpAdded}, std::pair{"exifItemAdded", &saved.exifItemAdded},
                                    std::pair{"exifDirectoryAdded", &saved.exifDirectoryAdded}}) {
        if (const nlohmann::json* added = optionalMember(json, key, where)) {
            if (!added->is_boolean()) throw JsonDecodeError(joined(where, key) + ": expected true or false");
            *flag = added->get<bool>();
        }
    }
    if (const nlohmann::json* written = optionalMember(json, "written", where)) {
        const std::string writtenWhere = joined(where, "written");
        if (!written->is_object()) throw JsonDecodeError(writtenWhere + ": expected an object");
        WrittenValues values;
        // Reads one map of lists into `into`, and leaves it empty when the member is missing or
        // null.
        auto lists = [&](const char* key, std::map<std::string, std::vector<std::string>>& into) {
            const nlohmann::json* map = optionalMember(*written, key, writtenWhere);
            if (!map) return;
            const std::string mapWhere = joined(writtenWhere, key);
            if (!map->is_object()) throw JsonDecodeError(mapWhere + ": expected an object");
            for (const auto& [name, list] : map->items()) {
                const std::string listWhere = joined(mapWhere, name);
                if (!list.is_array()) throw JsonDecodeError(listWhere + ": expected a list of texts");
                // Indexing creates the entry before any item is read, so a name with an empty list
                // is kept with no texts.
                std::vector<std::string>& texts = into[name];
                for (const nlohmann::json& item : list) texts.push_back(text(item, listWhere));
            }
        };
        lists("values", values.values);
        lists("xmp", values.xmp);
        if (const nlohmann::json* removed = optionalMember(*written, "removed", writtenWhere)) {
            const std::string removedWhere = joined(writtenWhere, "removed");
            if (!removed->is_array()) throw JsonDecodeError(removedWhere + ": expected a list of texts");
            for (const nlohmann::json& name : *removed) values.removed.push_back(text(name, removedWhere));
        }
        // Assigned after all three members were read. An empty object therefore gives a present
        // WrittenValues whose empty() is true, which is different from an absent one.
        saved.written = std::move(values);
    }
    return saved;
}

// The assignment happens after the decoding has succeeded, so the target keeps its old content
// when that throws. The empty parent makes messages start at the member, as in "values: expected
// an object".
void from_json(const nlohmann::json& json, SavedMetadata& saved) { saved = decodeSavedMetadata(json, ""); }

std::optional<OwnXmpText> captureOwnXmp(const std::optional<std::string>& packet)
{
    // No packet is a definite answer, "no caption and no keywords", and not a failure. Returning
    // nothing here would stop restoreXMP from removing texts that a write added.
    if (!packet) return OwnXmpText{};
    return captureOwnXmp(true, XmpMetadata::fromBytes(*packet));
}

std::optional<OwnXmpText> captureOwnXmp(bool hasPacket, const std::optional<XmpMetadata>& xmp)
{
    OwnXmpText own;
    if (!hasPacket) return own;
    // A packet that exists but could not be parsed must not look like an empty one, or a restore
    // would delete a caption that was really there.
    if (!xmp) return std::nullopt;
    const std::string descriptionPath(kDescriptionPath), subjectPath(kSubjectPath);
    if (xmp->hasTag(descriptionPath)) {
        own.description = xmp->languageTexts(descriptionPath);
        // The whole result is given up, even if the keywords are readable. A record that merely
        // lacked the caption would tell restoreXMP to remove it.
        if (!own.description || own.description->empty()) return std::nullopt;
    }
    if (xmp->hasTag(subjectPath)) {
        const std::optional<PropertyValue> subject = xmp->value(subjectPath);
        const auto* items = subject ? std::get_if<std::vector<std::string>>(&*subject) : nullptr;
        // A subject that is a single text and not a list ends here too, for the same reason as an
        // unreadable caption.
        if (!items) return std::nullopt;
        own.subject = *items;
    }
    return own;
}

// Records which paths are present, not their values. A path whose value is not a text is listed as
// well, and restoreXMP then leaves it untouched.
std::optional<std::vector<std::string>> captureOwnXmpDates(bool hasPacket, const std::optional<XmpMetadata>& xmp)
{
    std::vector<std::string> dates;
    if (!hasPacket) return dates;
    if (!xmp) return std::nullopt;
    for (std::string_view path : xmpDatePaths)
        if (xmp->hasTag(std::string(path))) dates.emplace_back(path);
    return dates;
}

// --- Capture and restore ---------------------------------------------------

SavedMetadata captureMetadata(const ImageProperties& properties, const XmpMetadata* xmp,
                              std::optional<Instant> created, std::optional<Instant> modified)
{
    // The sidecar, the packet's own texts and paths, the character set, the written values and the
    // added flags keep their defaults here; none of them can be worked out from the arguments.
    SavedMetadata saved;
    for (Tag tag : allTags) {
        const TagRow& r = row(tag);
        const PropertyValue* value = properties.find(r.dictionary, std::string(r.key));
        // A missing property gets no entry at all, while an empty text is saved as a list holding
        // "". A restore removes the property in the first case and sets it to empty text in the
        // second.
        if (!value) continue;
        // Our property dictionaries hold texts (numbers are read as their
        // text) and lists of texts; both are recorded.
        if (const auto* textValue = std::get_if<std::string>(value))
            saved.values[std::string(r.raw)] = {*textValue};
        else if (const auto* list = std::get_if<std::vector<std::string>>(value))
            saved.values[std::string(r.raw)] = *list;
    }
    if (xmp) {
        for (std::string_view path : xmpDatePaths) {
            std::string key(path);
            if (std::optional<std::string> text = xmp->stringValue(key)) saved.xmp[key] = std::move(*text);
        }
        // The packet's own tiff:DateTime, which a write changes with the TIFF
        // DateTime; a snapshot without it (also of earlier versions) leaves
        // it alone on restore.
        const std::string tiffDateTime(xmpTiffDateTimePath);
        if (std::optional<std::string> text = xmp->stringValue(tiffDateTime)) saved.xmp[tiffDateTime] = std::move(*text);
    }
    // The file dates are recorded as given. Neither restoredProperties nor restoreXMP reads them.
    saved.created = created;
    saved.modified = modified;
    return saved;
}

std::string xmpDateText(std::string_view text)
{
    // Walk the text by characters (UTF-8 code points) and note where the
    // 5th, 8th and 11th start.
    std::array<std::size_t, 3> wanted{4, 7, 10};
    std::array<std::size_t, 3> offsets{};
    std::size_t found = 0, count = 0;
    // Stops after 19 characters or at the end of the text. For plain ASCII the offsets equal the
    // wanted positions 4, 7 and 10; an earlier character of several bytes moves the later ones up.
    for (std::size_t at = 0; at < text.size() && count < 19; ++count) {
        if (found < wanted.size() && count == wanted[found]) offsets[found++] = at;
        at += sequenceLength(static_cast<unsigned char>(text[at]));
    }
    // The count is tested first, because the offsets are all filled only once more than ten
    // characters were seen; shorter text leaves some at 0.
    if (count < 19 || text[offsets[0]] != ':' || text[offsets[1]] != ':') return std::string(text);
    // The 11th character may be more than one byte long: replace it whole.
    std::size_t eleventhLength = std::min(sequenceLength(static_cast<unsigned char>(text[offsets[2]])),
                                          text.size() - offsets[2]);
    // Holds the date part alone. Both separators are single ":" bytes in front of this cut, so
    // they can be replaced in place. With a three-byte space in 11th position, the copy of the
    // time resumes at byte 13 and not at 11.
    std::string result(text.substr(0, offsets[2]));
    result[offsets[0]] = '-';
    result[offsets[1]] = '-';
    result += 'T';
    result += text.substr(offsets[2] + eleventhLength);
    return result;
}

// Works on its own copy of the properties and returns it, so the caller's set is unchanged unless
// it was moved in.
ImageProperties restoredProperties(const SavedMetadata& saved, ImageProperties properties)
{
    for (Tag tag : allTags) {
        const TagRow& r = row(tag);
        std::string key(r.key);
        // Starts empty when the file has no such dictionary, so a saved tag can create one that
        // has gone missing since the snapshot.
        PropertyMap dictionary;
        if (auto d = properties.dictionaries.find(r.dictionary); d != properties.dictionaries.end())
            dictionary = d->second;
        if (auto entry = saved.values.find(std::string(r.raw)); entry != saved.values.end()) {
            // Keywords keep every item: ["family", "beach"] goes back whole, where firstText would
            // leave just "family".
            if (tag == Tag::iptcKeywords)
                dictionary[key] = entry->second;
            else
                dictionary[key] = firstText(entry->second);
        } else if (!isRestoredOnlyWhenSaved(tag) || (tag == Tag::exifVersion && saved.exifVersionAdded)) {
            // Reached by tags that the snapshot proves were absent, and by a version that the
            // write is known to have added. Absent fractions of a second, and an absent version
            // without that flag, stay in the file.
            dictionary.erase(key);
        }
        // A dictionary emptied by the line above is dropped. Erasing one that never existed does
        // nothing, so tags of absent dictionaries pass through here without effect.
        if (dictionary.empty())
            properties.dictionaries.erase(r.dictionary);
        else
            properties.dictionaries[r.dictionary] = std::move(dictionary);
    }
    return properties;
}

// Works in layers: tags through their XMP equivalents, then the date paths, then tiff:DateTime,
// then the packet's own caption and keywords. Several layers can touch the same path, so moving
// one up would let a value derived from a tag replace the saved XMP value.
bool restoreXMP(const SavedMetadata& saved, XmpMetadata& metadata)
{
    // Set at each removal and nowhere else; overwriting a value does not count.
    bool removed = false;
    for (Tag tag : allTags) {
        // The fractions of a second and the version have no XMP equivalent.
        if (tag == Tag::pngDescription || isRestoredOnlyWhenSaved(tag)) continue;
        const TagRow& r = row(tag);
        std::string key(r.key);
        auto entry = saved.values.find(std::string(r.raw));
        if (entry == saved.values.end()) {
            std::optional<std::string> path = metadata.tagPathMatching(r.dictionary, key);
            // Without the second test, an absent TIFF description would delete the dc:description
            // that a saved IPTC caption is put into, or has already been put into.
            if (path && !savedThroughSamePath(saved, tag, *path)) {
                metadata.remove(*path);
                removed = true;
            }
        } else if (isExifFormatTag(tag)) {
            std::string text = firstText(entry->second);
            // A path found in the packet is set directly, so the text must be in XMP form first:
            // "2004:07:04 12:30:00" becomes "2004-07-04T12:30:00". Without a path, the call by
            // dictionary and key receives the EXIF text as saved.
            if (std::optional<std::string> path = metadata.tagPathMatching(r.dictionary, key))
                metadata.setValue(*path, xmpDateText(text));
            else
                metadata.setValueMatching(r.dictionary, key, text);
        } else if (tag == Tag::iptcKeywords) {
            metadata.setValueMatching(r.dictionary, key, entry->second);
        } else {
            metadata.setValueMatching(r.dictionary, key, firstText(entry->second));
        }
    }
    for (std::string_view pathView : xmpDatePaths) {
        std::string path(pathView);
        // A snapshot that knows the date paths of the photo's own packet puts
        // back only those; the others stood for the EXIF and IPTC dates. A
        // path of its own without a saved text (a value that is not a text)
        // stays as it is.
        const bool knownOwn = saved.ownXmpDates && std::ranges::find(*saved.ownXmpDates, path) != saved.ownXmpDates->end();
        // With ownXmpDates holding just "xmp:CreateDate", that path gets its saved text, while
        // "xmp:ModifyDate" is removed even if saved.xmp has a text for it. Without ownXmpDates,
        // each saved text is put back and the date paths without one are removed.
        const bool putBack = knownOwn || !saved.ownXmpDates;
        if (auto entry = saved.xmp.find(path); putBack && entry != saved.xmp.end()) {
            metadata.setValue(path, entry->second);
        } else if (!knownOwn && metadata.hasTag(path)) {
            // Not reached for a path the packet owned, so a value that could not be saved as text
            // is not lost.
            metadata.remove(path);
            removed = true;
        }
    }
    // Runs after the tag loop, so the packet's own text replaces what the TIFF DateTime tag may
    // have set at this path.
    if (auto entry = saved.xmp.find(std::string(xmpTiffDateTimePath)); entry != saved.xmp.end())
        metadata.setValue(entry->first, entry->second);
    // The photo's own caption and keywords have the last word over the
    // values that the tags put there.
    if (const std::optional<OwnXmpText>& own = saved.ownXmp) {
        // An absent ownXmp skips this step, and the caption and keywords stay as the tag loop left
        // them.
        const std::string descriptionPath(kDescriptionPath), subjectPath(kSubjectPath);
        if (own->description) {
            // Passes all saved languages at once, where the tag loop could supply just one text
            // for the caption.
            metadata.setLanguageTexts(descriptionPath, *own->description);
        } else if (metadata.hasTag(descriptionPath)) {
            // The snapshot says the packet had no caption, so one found now is removed, even if
            // the tag loop has just set it from a saved TIFF or IPTC text.
            metadata.remove(descriptionPath);
            removed = true;
        }
        if (own->subject) {
            metadata.setValue(subjectPath, *own->subject);
        } else if (metadata.hasTag(subjectPath)) {
            metadata.remove(subjectPath);
            removed = true;
        }
    }
    return removed;
}

} // namespace qm
