#pragma once
// The EXIF and IPTC edits that the metadata writers make through Exiv2, the
// IPTC record's character set, the write of a JPEG stream by Exiv2 as a
// whole, and the small helpers that every writer shares. Used only by the
// writers behind MetadataWriter.h, with the Exiv2 lock held.

#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/WriteError.h"
#include "QuillmereKit/Platform/WriteRequest.h"

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::MetadataWriter::detail {

using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Bytes, WriteError>;

// WriteError::cantWrite with the reason cut short and without a closing stop.
std::unexpected<WriteError> cantWrite(std::string reason);

inline constexpr const char* kIptcCharset = "Iptc.Envelope.CharacterSet";

// The change of a property; null when the changes do not name it.
const std::optional<PropertyValue>* findChange(const PropertyChanges& changes, PropertyDictionary dictionary,
                                               const std::string& key);
// A property value as one text: a list gives its first item (or nothing).
std::string singleText(const PropertyValue& value);
bool isAscii(std::string_view text);

// Whether the changes name an EXIF or TIFF tag of the property table.
bool hasExifChanges(const PropertyChanges& changes);

// The EXIF structure (or TIFF file) edited by the changes, without its Exif
// directory when the request asks for that (removeEmptiedExifDirectory) and
// the directory holds no entries (MetadataRemoval::withoutEmptyExifDirectory).
Bytes withoutEmptiedExifDirectory(Bytes edited, const WriteRequest& changes);

// New EXIF bytes (a TIFF structure) from old ones and the changes. The old
// structure is updated in place when every change fits; otherwise it is
// written anew. Nothing when the result holds no EXIF at all.
std::expected<std::optional<Bytes>, WriteError> changedExifBlock(const std::optional<Bytes>& old,
                                                                 const WriteRequest& changes);

// Whether the request names an IPTC dataset or the record's character set.
bool hasIptcChanges(const WriteRequest& changes);

// Sets or removes the IPTC datasets that the changes name, in the record's
// encoding. Keywords are replaced as a whole list. An error text when the
// record declares a character set other than UTF-8 or Latin-1 and a new text
// is not ASCII.
std::optional<std::string> applyIptc(Exiv2::IptcData& iptc, const WriteRequest& changes);

// A dataset's bytes as stored, as a string.
std::string rawText(const Exiv2::Iptcdatum& datum);

// Text of an IPTC value as stored ("20040704", "123000+0200"), up to the
// first NUL, as UTF-8 (text that is not UTF-8 is read as Latin-1).
std::string storedIptcText(const Exiv2::Value& value);

// JPEG streams that our segment writer does not take apart: Exiv2 edits
// the container (of Exiv2 image type `expected`) in memory.
Result writeWithExiv2(std::span<const std::uint8_t> original, int expected, const XmpMetadata* xmp,
                      const WriteRequest& changes);

} // namespace qm::MetadataWriter::detail
