#pragma once
// The metadata that carries a planned date: the property changes handed to
// the PNG writer, the changes made to a file's XMP metadata for the JPEG, HEIC
// and TIFF writers, and the XMP sidecar of a RAW file.
//
// All functions are free of shared state and may run on any thread; each date
// text is made with a new formatter.

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/XmpMetadata.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// --- Property changes ------------------------------------------------------
//
// `PropertyChange` and `PropertyChanges` are in ImageProperties.h.

// Changes keyed by tag (the change set).
using TagChanges = std::map<Tag, PropertyChange>;

// Each tag's change placed under its dictionary and key (`tagProperty`).
PropertyChanges groupedProperties(const TagChanges& changes);

// The properties with the changes applied: a value sets its key (creating the
// dictionary when missing), a removal erases the key, and a dictionary left
// empty by a removal disappears.
ImageProperties applyPropertyChanges(ImageProperties properties, const PropertyChanges& changes);

// The changes that put a snapshot back: each tag set from the snapshot or
// removed (the fractions of a second and ExifVersion only set where the
// snapshot saved them, ExifVersion removed where the write added it),
// exactly as `restoredProperties` does it.
// Applying them to a file's properties gives `restoredProperties` of them.
PropertyChanges restoringChanges(const SavedMetadata& saved);

// --- Caption and keywords --------------------------------------------------

inline constexpr std::string_view approximateDateKeyword = "Approximate date";

struct CaptionAndKeywords {
    // The person's caption with the note: the caption of a field that holds
    // no words of its own.
    std::string caption;
    // Each caption field's new text: its own words with the note, or the
    // person's caption with the note where it has none.
    std::string tiffDescription;
    std::string iptcCaption;
    std::string xmpDescription;
    std::vector<std::string> keywords;

    bool operator==(const CaptionAndKeywords&) const = default;
};

// The caption and keywords for a planned change, given the properties that
// they are built from (`propertiesForCaption`) and the XMP description
// (dc:description) of the metadata being written; nothing when the planned
// change has no note.
//
// Each caption field (TIFF ImageDescription, IPTC Caption/Abstract, XMP
// dc:description) keeps its own words, trimmed, with the note added in
// parentheses unless they already contain it, so that no field's text is
// lost. A field without words of its own (empty, white space only, or a
// camera's boilerplate such as "OLYMPUS DIGITAL CAMERA") takes the person's
// caption: the first field with words of its own of the IPTC caption, the
// XMP description and the TIFF description; without one, the note alone.
// A note that an earlier batch added to a field is replaced, never added a
// second time. "Approximate date" and the planned keyword are added to the
// existing IPTC keywords when not already there.
std::optional<CaptionAndKeywords> captionAndKeywords(const Planned& planned, const ImageProperties& properties,
                                                    const std::optional<std::string>& xmpDescription = std::nullopt);

// The properties that the caption and keywords of a write are built from:
// the properties of the file being written (empty properties for a RAW
// sidecar) and its XMP metadata (`xmp`, which may be null). Keywords and a
// caption are often kept in XMP only (always in PNG and HEIC files and in
// sidecars), or in XMP and IPTC with different contents: the keyword list
// starts from the IPTC keywords followed by the XMP keywords that they lack,
// and when neither the TIFF description nor the IPTC caption holds words of
// its own (cameras write blank or boilerplate descriptions) the XMP
// description stands in as the IPTC caption, so that writing the new keyword
// list and caption loses none that the photo already had.
ImageProperties propertiesForCaption(const ImageProperties& properties, const XmpMetadata* xmp);

// --- The planned date as property changes ----------------------------------

// The EXIF version that defines the offset tags (OffsetTime...).
inline constexpr std::string_view exifVersionWithOffsets = "0231";

// The longest IPTC keyword (dataset 2:25) in bytes.
inline constexpr std::size_t maxIptcKeywordBytes = 64;

// The property changes for a planned date in the batch's zone: the EXIF taken
// and digitized dates and the TIFF date, removing the fraction of a second
// (SubSecTime...) of each that the file has; with writeOffset the three EXIF
// offset tags and ExifVersion 0231 when the file's is lower; ExifVersion 0231
// when the file has none (a new Exif directory must state it); with a note the TIFF description, IPTC caption and keywords
// (those longer than `maxIptcKeywordBytes` are left to the XMP keyword list;
// `xmpDescription` is the description of the file's own XMP, one of the
// caption fields that `captionAndKeywords` chooses from).
// No PNG entry is made.
PropertyChanges dateChanges(const Planned& planned, const ImageProperties& properties, const ZoneId& zone,
                            bool writeOffset, const std::optional<std::string>& xmpDescription = std::nullopt);

// --- The planned date in XMP -----------------------------------------------

// Writes the EXIF date text of one of the three date tags (`exifFormatTags`)
// into XMP: at the path of the XMP tag that the metadata already has for the
// property, in XMP date form; otherwise as the value matching the property.
void setXMPValue(XmpMetadata& metadata, Tag tag, const std::string& text);

// Applies a planned date to XMP metadata in place: the three dates, with
// writeOffset the three offsets, and with a note the description (its own
// words with the note; see `captionAndKeywords`) and keyword list (which
// replaces the keywords the metadata held). The caption is built from
// `properties`, the properties of the file being written, and the
// metadata's own description.
void xmpDateChanges(XmpMetadata& metadata, const Planned& planned, const ZoneId& zone, bool writeOffset,
                    const ImageProperties& properties);

// --- What a write put into a photo -------------------------------------------

// The tags whose values differ between the properties of a photo before and
// after a write (IPTC tags only when `iptcBlock`: the file keeps an IPTC
// record of its own), and the paths of `writtenXmpPaths` that the photo's own
// packet holds after the write with a value it did not hold before.
WrittenValues writtenValues(const ImageProperties& before, const XmpMetadata* ownBefore,
                            const ImageProperties& after, const XmpMetadata* ownAfter, bool iptcBlock);

// A property value as the texts that WrittenValues keeps: a text as a
// one-element list, a list as it is; nothing for no value.
std::optional<std::vector<std::string>> writtenForm(const PropertyValue* value);

// --- The new metadata of a photo ---------------------------------------------

// Everything that a write puts into a JPEG, HEIC, TIFF or PNG file for its
// planned date: the file's new XMP packet and the changes to its EXIF, TIFF,
// IPTC (and PNG text) blocks.
struct NewMetadata {
    XmpMetadata xmp;
    PropertyChanges changes;
    // Whether the changes give the file an ExifVersion that it lacked (a
    // restore then takes it out again).
    bool exifVersionAdded = false;
};

// The new metadata of a photo from what was read of it: `properties`, the
// properties of image 0 that the writer works with; `xmp`, its XMP metadata
// as the image source reports it (with the equivalents of its EXIF, TIFF and
// IPTC values; may be null), which the caption and keywords are built from
// (`propertiesForCaption`); and `ownXmp`, its own embedded packet (may be
// null). The packet is the photo's own with `xmpDateChanges` applied (a
// photo without one gets a packet of the paths that the date and note
// name), and, where it holds them, photoshop:DateCreated,
// photoshop:DateTimeOriginal and exif:DateTimeDigitized set to the new date
// as well. The changes are `dateChanges`, and where the file carries the IPTC
// creation or digitization date, that date and its time with the zone's
// offset ("20040704" and "123000+0200"). Nothing in the metadata then
// contradicts the new EXIF dates.
NewMetadata newMetadata(const Planned& planned, const ImageProperties& properties, const XmpMetadata* xmp,
                        const XmpMetadata* ownXmp, const ZoneId& zone, bool writeOffset);

// The complete new XMP sidecar of a RAW photo: the old sidecar (when its bytes
// are XMP; other bytes are dropped) or new metadata, with the planned date
// applied as `xmpDateChanges` does with the properties for the caption of
// the old sidecar's own (so the note and keyword join its caption and
// keywords, as in every other kind of photo), and photoshop:DateCreated,
// photoshop:DateTimeOriginal and exif:DateTimeDigitized, where it holds them,
// set to the new date as in a photo's packet; nothing is removed. Nothing
// when the metadata cannot be serialized.
std::optional<std::string> sidecarXMP(const Planned& planned, const ZoneId& zone, bool writeOffset,
                                      const std::optional<std::string>& oldSidecar);

} // namespace qm
