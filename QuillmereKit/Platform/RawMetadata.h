#pragma once
// Our own reader of the dates in two camera RAW formats that Exiv2 may refuse
// as a whole over a single odd part (a stripped preview, an unexpected box),
// although the metadata the camera wrote is intact:
//
// - CR3, an ISO base-media file: IFD0 and the Exif directory are two complete
//   TIFF structures in the CMT1 and CMT2 boxes of the maker's `uuid` box
//   inside `moov`. They are read with our EXIF block reader (ExifBlock.h).
// - CRW, the older CIFF heap file: the capture time is a count of seconds of
//   the camera's clock in the TimeStamp record (0x180e) of a sub-heap.
//
// The image source uses this only when Exiv2 cannot read such a file; files
// that Exiv2 reads keep its reading. Every size, offset and count is checked
// against the bytes; walks are bounded in depth and in records, so a hostile
// file gives nothing rather than a crash or a read outside the file. Only the
// boxes on the way to the metadata are read from a file, never the picture.
//
// Stateless; safe on any thread.

#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/ReadError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qm {
class FileReader;
}

namespace qm::raw {

// The largest `moov` box read into memory. A CR3's holds the track tables,
// the metadata boxes and a small thumbnail: a few hundred kilobytes.
inline constexpr std::uint64_t kMaxMovieBoxBytes = std::uint64_t(64) << 20;
// The largest CRW file read whole; the cameras that wrote CRW made files of
// a few megabytes.
inline constexpr std::uint64_t kMaxCrwFileBytes = std::uint64_t(128) << 20;

// The EXIF text fields (the keys of exif::readTextFields) that a CR3 or CRW
// file carries. Errors: unsupported when the bytes are neither format,
// tooLarge for a `moov` box or CRW file over the reading limits, malformed
// when the file holds no readable metadata where the format keeps it; from a
// path, notFound, notAFile or unreadable when the file cannot be read.
std::expected<ImageProperties, ReadError> readOwnRawMetadata(std::span<const std::uint8_t> file);
std::expected<ImageProperties, ReadError> readOwnRawMetadata(const std::filesystem::path& path);

// A JPEG picture kept inside a RAW file, by where its bytes lie in the file
// (the picture may end before `length` does).
struct EmbeddedJpeg {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const EmbeddedJpeg&) const = default;
};

// The pictures a camera keeps beside the sensor data for showing the photo,
// and the orientation (1 to 8) of the photo they show.
struct EmbeddedPreviews {
    std::vector<EmbeddedJpeg> jpegs;
    int orientation = 1;
};

// A CR3 file's preview (the PRVW box in the maker's preview box) and its
// thumbnail (the THMB box beside the metadata boxes), with the orientation
// that IFD0 (CMT1) gives. Nothing when the file is no CR3 or its `moov` box
// cannot be read; a box that runs past its parent is passed over.
std::optional<EmbeddedPreviews> cr3Previews(const FileReader& file);

} // namespace qm::raw
