#pragma once
// The picture check: proof that a metadata-only write left the picture alone.
//
// After a photo has been written (or put back from an undo log) the caller asks
// `samePicture` whether the original file and the written file hold the same
// picture. What is compared depends on the kind of photo: the picture part of
// a JPEG stream, the decoded pixels of a HEIC, TIFF or PNG file, and the whole
// file for a camera RAW file.
//
// Stateless; every function may be called from any thread. Nothing here writes
// a file or caches anything. Files are read whole (not memory-mapped: a mapping
// of a file that another program shortens meanwhile kills the process).

#include "QuillmereKit/Photo.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qm::ImageCheck {

using Bytes = std::vector<std::uint8_t>;

// Whether the two files hold the same picture, compared as `kind` says.
// Never fails: a file that cannot be read or a picture that cannot be
// extracted on either side answers false. For HEIC, TIFF and PNG the written
// file is not decoded when the original gives nothing.
bool samePicture(const std::filesystem::path& original, const std::filesystem::path& written,
                 PhotoKind kind);
// The same for two files' whole contents.
bool samePicture(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written, PhotoKind kind);

// The picture part of a JPEG stream: every marker segment before the first
// start of scan except application segments (APP0-APP15) and comments, in
// file order, followed by everything from the start of scan to the end of the
// data. Fill bytes and markers without a length before the scan are left out.
// An Adobe APP14 segment is kept, because its colour-transform flag decides
// how the decoder turns the samples into colours.
// Nothing when the stream is malformed: it does not start with a
// start-of-image marker, a second start-of-image marker appears, a segment
// length is below 2 or runs past the end, a byte other than 0xFF stands where
// a marker should, or the data ends before a start of scan.
std::optional<Bytes> jpegImageData(std::span<const std::uint8_t> data);
// Whether both streams have a picture part and the two are equal, compared
// without copying them.
bool sameJpegImageData(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// A geometry header followed by the decoded pixel bytes of image 0 of a PNG,
// TIFF or HEIF file (the decoder is chosen by the file's first bytes, not its
// name). The header is the text "<width>x<height> <bits per pixel>
// <bytes per row> <bitmap info>;" in plain decimal digits, so that equal
// results mean equal geometry, equal pixel layout and equal pixel values.
// For a TIFF of several pages, every later page (chained pages and SubIFD
// overviews) follows, as PixelDecode::tiffLaterPages gives them.
// Nothing when the file cannot be read or decoded, or its picture is too large
// to decode safely (see PixelDecode::Limits).
std::optional<Bytes> pixelData(const std::filesystem::path& url);
// The same from the whole file's bytes in memory.
std::optional<Bytes> pixelData(std::span<const std::uint8_t> file);

} // namespace qm::ImageCheck
