#pragma once
// Our JPEG writer: the EXIF, XMP and Photoshop (IPTC) segments are swapped
// one by one and every other byte of the stream (tables, comments, ICC
// profiles, the scan) is copied as it is; streams that it does not take
// apart are left to Exiv2. Data that pointers outside the metadata segments
// reach (a maker note's preview, MPF pictures, AFCP trailers) is found again
// after the write, its pointers mended where it moved; a write after which
// it cannot be found is refused, as is a damaged EXIF block. Used with the
// Exiv2 lock held.

#include "QuillmereKit/Platform/MetadataEdits.h"

#include <span>

namespace qm::MetadataWriter::detail {

Result writeJpeg(std::span<const std::uint8_t> original, const XmpMetadata* xmp, const WriteRequest& changes);

} // namespace qm::MetadataWriter::detail
