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

// writeJpeg for the head of a stream (its bytes up to and into its first
// scan) when the rest of the file is to follow the new head as it is, moved
// by the change of the head's size: the new head. Nothing when that cannot
// be known from the head alone, or would not hold: the EXIF block reaches
// past its segment, the MPF index reaches into the head or would no longer
// reach the pictures behind it, the head holds an AFCP trailer, our writer
// does not take the stream apart, or the write fails. The caller then
// writes the whole file. Whether the file ends with an AFCP trailer (whose
// positions are absolute) the caller checks itself.
std::optional<Result> writeJpegHead(std::span<const std::uint8_t> head, const XmpMetadata* xmp,
                                    const WriteRequest& changes);

} // namespace qm::MetadataWriter::detail
