#pragma once
// The picture check: proof that a metadata-only write left the picture alone.
//
// After a photo has been written (or put back from an undo log) the caller asks
// `samePicture` whether the original file and the written file hold the same
// picture. What is compared depends on the kind of photo: the picture part of
// a JPEG stream, the decoder's input or else the decoded pixels of a HEIC,
// TIFF or PNG file, and the whole file for a camera RAW file.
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
// Never fails: a file that cannot be read answers false.
//
// For HEIC, TIFF and PNG (told apart by the files' first bytes, as
// `pixelData` does) the answer is true without decoding when
// `proofByDecoderInput` proves it. Otherwise both pictures are decoded, the
// two at once on two threads, and their `pixelData` compared; a picture that
// cannot be decoded on either side then answers false.
bool samePicture(const std::filesystem::path& original, const std::filesystem::path& written,
                 PhotoKind kind);
// The same for two files' whole contents.
bool samePicture(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written, PhotoKind kind);

// The picture part of a JPEG stream: every marker segment before the first
// start of scan except application segments (APP0-APP15) and comments, in
// file order, followed by everything from the start of scan to the end of the
// data. Fill bytes and markers without a length before the scan are left out.
// A JFIF APP0 segment and an Adobe APP14 segment are kept, because the
// presence of the one and the colour-transform flag of the other decide how
// the decoder turns the samples into colours.
// Nothing when the stream is malformed: it does not start with a
// start-of-image marker, a second start-of-image marker appears, a segment
// length is below 2 or runs past the end, a byte other than 0xFF stands where
// a marker should, or the data ends before a start of scan.
std::optional<Bytes> jpegImageData(std::span<const std::uint8_t> data);
// Whether both streams have a picture part and the two are equal, compared
// without copying them.
bool sameJpegImageData(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Whether every byte that the decoder reads for the picture is the same in
// both files, each file's structures located through that file alone (never
// by assuming that things stay at the same offsets):
// - HEIC: the file type, the primary item and, for a grid or overlay, every
//   tile it derives from (`dimg`), and the auxiliary images such as alpha
//   planes that point at them (`auxl`): for each its type, its coded data
//   (stored in the file or in `idat`), every property associated with it with
//   its essential flag, and the references that start at it or end at it
//   (other than metadata `cdsc` and thumbnail `thmb` references). The coded
//   data must be whole HEVC NAL units.
// - TIFF: every page (the directory chain and the SubIFD trees below each
//   directory, in order): the value of every field that shapes the decoding
//   (size, sample layout, compression, photometric interpretation, predictor,
//   colour map, tiles, JPEG tables, YCbCr fields and the like) and the bytes
//   of every strip or tile; both files in the same byte order.
// - PNG: IHDR, PLTE, tRNS, the IDAT stream and IEND in their order, with
//   correct checksums; the IDAT chunks in one run.
// Metadata may move, grow or shrink: a larger Exif item before the coded
// data, text chunks in another order, directories at other offsets are all
// still proven. `needsDecoding` means not proven, not different: the proof
// does not take structures it does not fully understand (other codecs than
// HEVC, item data built from other items or kept in another file, old-style
// JPEG in TIFF, strips without byte counts, unknown critical PNG chunks, ...)
// nor files it cannot read, and JPEG and RAW files are never proven this way.
enum class Proof { proven, needsDecoding };
Proof proofByDecoderInput(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written);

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
