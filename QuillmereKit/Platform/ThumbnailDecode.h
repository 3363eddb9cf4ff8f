#pragma once
// Small pictures of photo files for the photo table: at most `maxSide` pixels
// on the longer side, turned upright by the file's orientation, as 8-bit RGBA.
//
// The picture that the file already holds is taken when it is big enough (the
// EXIF thumbnail of a JPEG, a reduced-size directory of a TIFF, the thumbnail
// item of a HEIC, the embedded JPEG preview of a camera RAW, which our own
// readers find in CR3 and TIFF-shaped RAW files: RawPreview.h); otherwise the
// picture is decoded at reduced size (libjpeg-turbo's DCT scaling) or in full
// (HEIC, TIFF, PNG, by the picture decoders of PixelDecode.h) and scaled down
// by averaging. Pictures over
// `maxSourcePixels` are refused before anything is decoded, so a small file
// that claims a huge picture costs nothing. A RAW file is never given to a
// RAW decoder here: LibRaw runs only in the probe helper.
//
// No Qt here: the views turn the pixels into images. Damaged, truncated,
// vanished or unsupported files give nothing; no library message reaches the
// standard error stream.
//
// Thread safety: no shared state; the functions may run on several threads at
// once.

#include "QuillmereKit/Platform/PixelDecode.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qm::ThumbnailDecode {

// Interleaved R, G, B, A bytes, rows packed without padding, alpha not
// premultiplied.
using RgbaImage = PixelDecode::RgbaImage;

struct Options {
    // The longer side of the result, at most.
    std::uint32_t maxSide = 120;
    // The largest picture decoded, in pixels: 100 megapixels, more than a
    // 1200 dpi scan of a large print, and at most 400 MB of decoded samples
    // while it is scaled down. Larger pictures give nothing unless the file
    // holds a usable smaller picture.
    std::uint64_t maxSourcePixels = 100'000'000;
};

// The thumbnail of the file's first picture. The kind of file is told by its
// first bytes; camera RAW files (TIFF-structured or not) by their extension.
// A RAW file without a JPEG preview gives its RGB directories when it is
// TIFF-structured (a DNG's thumbnail), else nothing.
std::optional<RgbaImage> makeThumbnail(const std::filesystem::path& file, const Options& options = {});

// --- Pieces, public for tests ---

// The EXIF orientation (1 to 8) applied to a picture: 1 leaves it, 6 turns
// it a quarter clockwise, 8 a quarter anticlockwise, 3 half a turn, 2, 4, 5
// and 7 mirror. Other values leave the picture as it is.
RgbaImage oriented(RgbaImage image, int orientation);

// The picture scaled down by averaging so that its longer side is at most
// `maxSide`, keeping its aspect ratio (each side at least 1 pixel). A picture
// already small enough is returned as it is.
RgbaImage scaledToFit(const RgbaImage& image, std::uint32_t maxSide);

// What an APP1 Exif segment's TIFF structure says (`tiff` starts at the
// byte order mark): the orientation (1 when absent or out of range) and the
// position and length of the IFD1 JPEG thumbnail inside `tiff`, when present
// and within its bounds.
struct ExifFacts {
    int orientation = 1;
    std::size_t thumbnailOffset = 0;
    std::size_t thumbnailLength = 0;
};
ExifFacts readExif(std::span<const std::uint8_t> tiff);

} // namespace qm::ThumbnailDecode
