#pragma once
// The metadata that Quillmere touches, and the snapshot of it taken before a
// write.
//
// Quillmere reads, writes and puts back exactly eighteen image properties
// (`Tag`) and six XMP date paths (`xmpDatePaths`), and no other metadata
// besides the XMP caption and keywords (dc:description, dc:subject) that stand
// for some of those properties. The writer takes a `SavedMetadata` snapshot
// of a file just before it changes it, the file's own XMP caption and
// keywords included; the snapshot travels inside the undo log as JSON, and the
// restorer puts it back into the property dictionaries and the XMP metadata.
//
// Everything here is stateless and may be called from any thread.

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Platform/ImageProperties.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

class XmpMetadata;

// One of the image properties that Quillmere saves, writes and puts back.
// The raw value of a tag is its case name ("exifOriginal", ...).
enum class Tag {
    exifOriginal,        // EXIF DateTimeOriginal
    exifDigitized,       // EXIF DateTimeDigitized
    exifOffset,          // EXIF OffsetTime
    exifOffsetOriginal,  // EXIF OffsetTimeOriginal
    exifOffsetDigitized, // EXIF OffsetTimeDigitized
    tiffDateTime,        // TIFF DateTime
    tiffDescription,     // TIFF ImageDescription
    iptcDateCreated,     // IPTC Date Created
    iptcTimeCreated,     // IPTC Time Created
    iptcDigitalDate,     // IPTC Digital Creation Date
    iptcDigitalTime,     // IPTC Digital Creation Time
    iptcKeywords,        // IPTC Keywords (a list of texts)
    iptcCaption,         // IPTC Caption/Abstract
    pngDescription,      // PNG Description text
    // The fractions of a second of the three dates. A write removes each one
    // whose date it changes (a kept fraction would belong to the old date);
    // a restore sets each one that the snapshot holds and removes none, so
    // that undo logs of versions that left them alone restore as before.
    exifSubSecOriginal,  // EXIF SubSecTimeOriginal
    exifSubSecDigitized, // EXIF SubSecTimeDigitized
    exifSubSec,          // EXIF SubSecTime (of the TIFF DateTime)
    // The EXIF version, which a write raises to 0231 with the offset tags
    // (and sets in an Exif directory that lacks it). A restore sets a saved
    // version, removes one that the write added (`exifVersionAdded`) and
    // otherwise leaves it alone (undo logs of earlier versions).
    exifVersion,         // EXIF ExifVersion
};

// Every tag, in the order above.
inline constexpr std::array<Tag, 18> allTags{
    Tag::exifOriginal,    Tag::exifDigitized,   Tag::exifOffset,      Tag::exifOffsetOriginal,
    Tag::exifOffsetDigitized, Tag::tiffDateTime, Tag::tiffDescription, Tag::iptcDateCreated,
    Tag::iptcTimeCreated, Tag::iptcDigitalDate, Tag::iptcDigitalTime, Tag::iptcKeywords,
    Tag::iptcCaption,     Tag::pngDescription, Tag::exifSubSecOriginal, Tag::exifSubSecDigitized,
    Tag::exifSubSec,      Tag::exifVersion};

// The fraction-of-a-second tags, each beside the date tag it belongs to.
inline constexpr std::array<std::pair<Tag, Tag>, 3> subSecondTags{{
    {Tag::exifOriginal, Tag::exifSubSecOriginal},
    {Tag::exifDigitized, Tag::exifSubSecDigitized},
    {Tag::tiffDateTime, Tag::exifSubSec},
}};
bool isSubSecondTag(Tag tag);
// The tags that a restore sets when the snapshot holds them and otherwise
// leaves as they are: the fractions of a second and the EXIF version.
bool isRestoredOnlyWhenSaved(Tag tag);

// The tag's raw value, its case name.
std::string_view rawValue(Tag tag);
// The tag of a raw value; nothing for any other text.
std::optional<Tag> tagFromRawValue(std::string_view raw);

// The image property that a tag names: its property dictionary and its key
// inside it ("DateTimeOriginal", "Caption/Abstract", ...), dictionary first.
std::pair<PropertyDictionary, std::string> tagProperty(Tag tag);

// The tags whose values are date texts of the form "yyyy:MM:dd HH:mm:ss".
inline constexpr std::array<Tag, 3> exifFormatTags{Tag::exifOriginal, Tag::exifDigitized, Tag::tiffDateTime};
bool isExifFormatTag(Tag tag);

// The XMP paths that are saved and put back besides the tags, in order.
inline constexpr std::array<std::string_view, 6> xmpDatePaths{
    "photoshop:DateCreated",      "xmp:CreateDate",        "xmp:ModifyDate",
    "photoshop:DateTimeOriginal", "exif:DateTimeOriginal", "exif:DateTimeDigitized"};

// The XMP TIFF date of a packet that has one: a write changes it with the
// TIFF DateTime, and the snapshot saves it in `xmp` beside the date paths.
inline constexpr std::string_view xmpTiffDateTimePath = "tiff:DateTime";

// The caption and keywords of a file's own XMP packet before a write. The
// eighteen tags hold the caption and keywords of the EXIF, TIFF and IPTC
// blocks only, and an XMP caption or keyword list often differs from them (or
// lives in the XMP alone, as in PNG and HEIC files); a write replaces both
// by the batch's caption and keywords, so the packet's own are saved here.
struct OwnXmpText {
    // dc:description: its text in every language ("x-default", "de", ...);
    // absent when the packet held no caption.
    std::optional<std::map<std::string, std::string>> description;
    // dc:subject: its items in order; absent when the packet held no keywords.
    std::optional<std::vector<std::string>> subject;

    bool operator==(const OwnXmpText&) const = default;
};

// What a write put into a photo, so that a restore puts back only those
// values, and only while the photo still holds them: a value changed since by
// another program stays.
struct WrittenValues {
    // Each tag that the write set, by raw value, with its value as read back
    // from the written file (a one-element list for a text).
    std::map<std::string, std::vector<std::string>> values;
    // The tags that the write removed (the fractions of a second), by raw value.
    std::vector<std::string> removed;
    // Each path of `writtenXmpPaths` that the write set in the photo's own XMP
    // packet, with its value (a text as a one-element list, dc:subject as its
    // items, dc:description as its default-language text).
    std::map<std::string, std::vector<std::string>> xmp;

    bool empty() const { return values.empty() && removed.empty() && xmp.empty(); }
    bool operator==(const WrittenValues&) const = default;
};

// The XMP paths that a write may set in a photo's own packet: the six date
// paths, tiff:DateTime, the caption and the keywords.
inline constexpr std::array<std::string_view, 9> writtenXmpPaths{
    "photoshop:DateCreated",  "xmp:CreateDate",         "xmp:ModifyDate", "photoshop:DateTimeOriginal",
    "exif:DateTimeOriginal",  "exif:DateTimeDigitized", "tiff:DateTime",  "dc:description",
    "dc:subject"};

// The name of a tag or written XMP path in a restore's report ("EXIF
// DateTimeOriginal", "IPTC Keywords", "XMP dc:subject").
std::string propertyName(std::string_view tagOrPath);

// The snapshot of one file's dated metadata before a write.
struct SavedMetadata {
    // One entry per tag that the file carried: key = the tag's raw value,
    // value = the property's value as texts (a one-element list for a text).
    std::map<std::string, std::vector<std::string>> values;
    // One entry per path of `xmpDatePaths` that the file's XMP carried as text.
    std::map<std::string, std::string> xmp;
    // The file's creation and modification dates at capture.
    std::optional<Instant> created;
    std::optional<Instant> modified;
    // The whole old XMP sidecar of a RAW file (bytes).
    std::optional<std::string> sidecar;
    // The caption and keywords of the file's own XMP packet, for a JPEG, HEIC,
    // TIFF or PNG file written by this version: present (perhaps with neither
    // member) when the packet was looked at, absent in RAW snapshots, in
    // undo logs of earlier versions and when the packet held a caption or
    // keywords in a form that cannot be saved here. Only when it is absent
    // does a restore have to work out the XMP caption and keywords from the
    // tags.
    std::optional<OwnXmpText> ownXmp;
    // The paths of `xmpDatePaths` that the file's own XMP packet held (the
    // packet as embedded, without the equivalents of the EXIF, TIFF and IPTC
    // values), in that order; their values are in `xmp`. Present (perhaps
    // empty) for a JPEG, HEIC, TIFF or PNG file written by this version,
    // absent in RAW snapshots and in undo logs of earlier versions. Only
    // when it is absent does a restore have to work out which date paths
    // were the photo's own and which only stood for its EXIF and IPTC dates.
    std::optional<std::vector<std::string>> ownXmpDates;
    // The character-set declaration of the file's IPTC record (dataset 1:90)
    // before the write: its text ("\x1B%G" for UTF-8), or "" when the record
    // declared none. Absent when the file had no IPTC record, in undo logs of
    // earlier versions, and for a declaration that is not ASCII; a restore
    // then leaves the record's character set as the write left it.
    std::optional<std::string> iptcCharset;
    // Whether the write added an ExifVersion to a file that had none, so
    // that a restore removes it. False in undo logs of earlier versions.
    bool exifVersionAdded = false;
    // Whether the write gave the file an XMP packet it did not have, and a
    // HEIC file an Exif item it did not have, so that a restore takes them
    // out again. False in undo logs of earlier versions.
    bool xmpAdded = false;
    bool exifItemAdded = false;
    // Whether the write gave the file's EXIF an Exif directory (and IFD0's
    // pointer to it) that it did not have: a TIFF file itself, or the EXIF
    // block of a JPEG or PNG file, or a HEIC file's Exif item, that had none
    // or had no EXIF at all. A restore then takes the directory out again
    // once nothing but the write's tags was in it. False in undo logs of
    // earlier versions, which set it for TIFF files only.
    bool exifDirectoryAdded = false;
    // What the write put into the photo (JPEG, HEIC, TIFF and PNG files
    // written by this version). Absent in RAW snapshots and in undo logs of
    // earlier versions, for which a restore works it out from the entry's
    // new date and the batch's zone.
    std::optional<WrittenValues> written;

    bool operator==(const SavedMetadata&) const = default;
};

// A hash over every field, consistent with ==.
std::size_t hashValue(const SavedMetadata& saved);

// JSON form, found by nlohmann::json through argument-dependent lookup:
//   {"created": date, "modified": date, "ownXmp": {...}, "ownXmpDates": [...],
//    "sidecar": Base64, "values": {...}, "xmp": {...}}
// "values" and "xmp" are always written (an empty map as {}); the others only
// when present ("exifVersionAdded": true only when set). Reading requires
// "values" (an object of lists of texts) and "xmp" (an object of texts),
// accepts the others missing or null (both mean absent) and ignores unknown
// keys. A violation throws JsonDecodeError
// (JsonCoding.h) and nothing is read.
//
// "iptcCharset" is a text, written only when present ("" for a record
// without a declaration); older readers ignore it. "xmpAdded",
// "exifItemAdded" and "exifDirectoryAdded" are written (as true) only when
// set, like "exifVersionAdded", and read as false when missing or null.
//
// "ownXmp" is an object keyed by XMP path, like "xmp":
//   "ownXmp" : {
//     "dc:description" : { "de" : "Am See", "x-default" : "At the lake" },
//     "dc:subject" : [ "family", "beach" ]
//   }
// "dc:description" is an object of texts keyed by language, "dc:subject" a
// list of texts; each is left out when the packet held none (an empty
// "ownXmp" object says the packet held neither), and read as absent when
// missing or null. Other keys inside are ignored. Readers that predate
// "ownXmp" ignore it, and snapshots without it are written exactly as before.
//
// "ownXmpDates" is a list of XMP paths, read as absent when missing or null:
//   "ownXmpDates" : [ "photoshop:DateCreated", "xmp:CreateDate" ]
// Like "ownXmp", it is left out when absent, so that older snapshots are
// written exactly as before, and readers that predate it ignore it.
//
// "written" is an object, left out when absent and read as absent when
// missing or null; readers that predate it ignore it:
//   "written" : {
//     "removed" : [ "exifSubSecOriginal" ],
//     "values" : { "exifOriginal" : [ "1987:06:14 10:00:00" ] },
//     "xmp" : { "dc:subject" : [ "family", "Approximate date" ] }
//   }
// Each of its three members may be missing (empty).
void to_json(nlohmann::json& json, const SavedMetadata& saved);
void from_json(const nlohmann::json& json, SavedMetadata& saved);
// The same reading with the member path used in error messages ("entries.0.saved").
SavedMetadata decodeSavedMetadata(const nlohmann::json& json, std::string_view where);

// The snapshot of a file: the eighteen tags found in its properties, the XMP
// date paths found in its XMP metadata (which may be absent), and its dates.
SavedMetadata captureMetadata(const ImageProperties& properties, const XmpMetadata* xmp,
                              std::optional<Instant> created, std::optional<Instant> modified);

// The caption and keywords of a file's own XMP packet (the packet as embedded,
// without the equivalents of the file's EXIF, TIFF and IPTC values). No packet
// gives an OwnXmpText with neither member. Nothing when the packet cannot be
// read or holds a caption that is not a language alternative or keywords that
// are not a list: the snapshot then says nothing about them.
std::optional<OwnXmpText> captureOwnXmp(const std::optional<std::string>& packet);
// The same from a packet parsed already (`xmp`: nothing when it could not be
// read); `hasPacket` tells whether the file carries one at all.
std::optional<OwnXmpText> captureOwnXmp(bool hasPacket, const std::optional<XmpMetadata>& xmp);

// The paths of `xmpDatePaths` that a file's own XMP packet holds, in that
// order (`ownXmpDates`): none without a packet, nothing when the packet
// could not be read.
std::optional<std::vector<std::string>> captureOwnXmpDates(bool hasPacket, const std::optional<XmpMetadata>& xmp);

// The XMP form of an EXIF date text: with at least 19 characters and ":" in
// the 5th and 8th places, those become "-" and the 11th becomes "T"
// (2004:07:04 12:30:00 -> 2004-07-04T12:30:00); further characters stay.
// Any other text comes back unchanged.
std::string xmpDateText(std::string_view text);

// The properties with the snapshot's values put back: each of the eighteen
// tags is set from the snapshot (keywords as the whole list, any other tag as
// its first text or the empty text) or, when the snapshot lacks it, removed.
// A dictionary left empty is removed; properties that no tag names stay.
ImageProperties restoredProperties(const SavedMetadata& saved, ImageProperties properties);

// Puts the snapshot back into XMP metadata: the thirteen tags other than
// pngDescription through their XMP equivalents, then the six date paths,
// which have the last word. True when anything had to be removed (a tag or
// path that the file carries now but the snapshot lacks). An XMP property
// that two tags share (dc:description for the TIFF description and the IPTC
// caption) is set from whichever of them the snapshot holds and removed only
// when it holds neither. When the snapshot has `ownXmp`, dc:description and
// dc:subject are finally made exactly what it saved (every language of the
// caption, the keywords in order), or removed when it saved none. When the
// snapshot has `ownXmpDates`, the date paths are exactly those of the
// photo's own packet: each one it held gets its saved text back, and every
// other date path is removed, though its value may equal an EXIF or IPTC
// date.
bool restoreXMP(const SavedMetadata& saved, XmpMetadata& metadata);

} // namespace qm

template <>
struct std::hash<qm::SavedMetadata> {
    std::size_t operator()(const qm::SavedMetadata& saved) const noexcept { return qm::hashValue(saved); }
};
