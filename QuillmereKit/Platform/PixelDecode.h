#pragma once
// Decoded pixels of image 0 of a PNG, TIFF or HEIF file, from the file's bytes
// in memory, and the small 8-bit RGBA pictures that thumbnails are made of.
// Each decoder talks to one library (libpng, libtiff, libheif) in a file of
// its own; no type of those libraries appears here.
//
// The decoders keep the picture as close to its stored form as the library
// allows, so that two files holding the same encoded picture give the same
// bytes and any change to the samples shows:
// - PNG: palettes expanded to RGB (and their transparency to an alpha
//   channel), grey below 8 bits widened to 8 bits, 16-bit samples kept as
//   16 bits in the file's big-endian order, interlaced images de-interlaced.
//   No gamma or colour conversion.
// - TIFF: the decompressed samples as stored (predictors undone), strip after
//   strip or tile after tile; JPEG-compressed YCbCr converted to RGB by the
//   codec; palette images expanded to 16-bit RGB through their colour map.
// - HEIF: the primary image with its rotation, mirroring and cropping
//   applied, converted to interleaved RGB (RGBA with alpha), 8 bits per sample,
//   or 16 bits little-endian for deeper images.
//
// Malformed data, library errors and pictures over the limits give nothing;
// no library message reaches the standard error stream.
//
// Thread safety: the functions keep no state of their own and may be called
// from several threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qm {
class FileReader;
}

namespace qm::PixelDecode {

// Bits of `DecodedImage::bitmapInfo`. The low bits follow the usual bitmap-info
// layout of image frameworks (alpha kind, float samples, byte order); the
// upper ones say how the samples are to be read.
namespace Bitmap {
// Alpha kind, bits 0-4.
inline constexpr std::uint32_t alphaNone = 0;
inline constexpr std::uint32_t alphaPremultipliedLast = 1;
inline constexpr std::uint32_t alphaLast = 3;
// Samples beyond the colour channels that are not alpha.
inline constexpr std::uint32_t alphaNoneSkipLast = 5;
// Floating-point samples.
inline constexpr std::uint32_t floatComponents = 1u << 8;
// Byte order of samples wider than 8 bits, bits 12-14.
inline constexpr std::uint32_t byteOrder16Little = 1u << 12;
inline constexpr std::uint32_t byteOrder32Little = 2u << 12;
inline constexpr std::uint32_t byteOrder16Big = 3u << 12;
inline constexpr std::uint32_t byteOrder32Big = 4u << 12;
// Colour model, bits 16-23.
inline constexpr std::uint32_t modelShift = 16;
enum Model : std::uint32_t {
    grey = 0,
    rgb = 1,
    cmyk = 2,
    ycbcr = 3,
    lab = 4,
    greyWhiteIsZero = 5,
    other = 0xFF,
};
// Separate planes (one plane per sample) rather than interleaved samples.
inline constexpr std::uint32_t planar = 1u << 24;
// Signed integer samples.
inline constexpr std::uint32_t signedSamples = 1u << 25;
} // namespace Bitmap

// A decoded picture: its geometry, its layout and its pixel bytes.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint64_t bytesPerRow = 0;
    std::uint32_t bitmapInfo = 0;
    std::vector<std::uint8_t> pixels;
};

// Guards against pictures that would take more memory than a desktop can
// spare, above all against small files that claim huge pictures
// ("decompression bombs"). A picture (for HEIF also every grid or overlay
// canvas in the file) is refused before anything is decoded when it has more
// than `maxPixels` pixels, or when its decoded bytes exceed
// `maxBytes`, or when they exceed both `freeBytes` and `maxRatio` times the
// size of the encoded file. Deflate cannot shrink data by more than about
// 1032 to 1; the codecs that can (HEVC, JPEG, fax coding) do so only on nearly
// blank pictures, which is why pictures of up to `freeBytes` decoded bytes
// pass whatever their ratio.
struct Limits {
    std::uint64_t maxPixels = std::uint64_t{1} << 30;  // about 1.07 gigapixels
    std::uint64_t maxBytes = std::uint64_t{4} << 30;   // 4 GiB of decoded samples
    std::uint64_t freeBytes = std::uint64_t{256} << 20; // allowed whatever the ratio
    std::uint64_t maxRatio = 1100;
};

// Whether a picture of this size and this many decoded bytes, encoded in
// `encodedSize` bytes, is within the limits. An empty picture is not.
inline bool withinLimits(std::uint64_t width, std::uint64_t height, std::uint64_t decodedBytes,
                         std::size_t encodedSize, const Limits& limits)
{
    if (width == 0 || height == 0 || decodedBytes == 0) return false;
    if (width > limits.maxPixels / height) return false;
    if (decodedBytes > limits.maxBytes) return false;
    if (decodedBytes > limits.freeBytes && decodedBytes / limits.maxRatio > encodedSize)
        return false;
    return true;
}

// a * b, or nothing when the product does not fit in 64 bits.
inline std::optional<std::uint64_t> multiplied(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// Room that the decoders leave in the capacity of `DecodedImage::pixels`
// beyond its size, so that a short header can be put in front of the pixels
// without copying them to a new buffer.
inline constexpr std::size_t kHeaderRoom = 64;

// Sizes `image.pixels` to `size` zero bytes with that room behind them.
inline void allocatePixels(DecodedImage& image, std::size_t size)
{
    image.pixels.reserve(size + kHeaderRoom);
    image.pixels.resize(size);
}

// The three decoders. Each takes the whole file.
std::optional<DecodedImage> decodePng(std::span<const std::uint8_t> file,
                                      const Limits& limits = {});
std::optional<DecodedImage> decodeTiff(std::span<const std::uint8_t> file,
                                       const Limits& limits = {});
std::optional<DecodedImage> decodeHeif(std::span<const std::uint8_t> file,
                                       const Limits& limits = {});

// Every page of a TIFF file after the first, for the picture check: the
// pages chained behind the first directory and the SubIFDs of every page
// (reduced-size overviews), each behind a line that names it, then its
// decoded pixels with their geometry, or its encoded strips or tiles as
// stored when the decoder does not take it. Empty for a file of one page.
// Nothing when a page cannot be read, the chain is broken, or the pages
// together exceed the limits.
std::optional<std::vector<std::uint8_t>> tiffLaterPages(std::span<const std::uint8_t> file,
                                                        const Limits& limits = {});

// Whether every grid and overlay canvas of a HEIF file, at this many bytes per
// pixel, is within the limits. libheif allocates such a canvas by the size
// written in the item's data before it decodes a single tile, so a caller that
// hands a file to libheif itself checks this first. False when the item map
// cannot be read.
bool heifCanvasesWithinLimits(std::span<const std::uint8_t> file, std::uint32_t bytesPerPixel,
                              const Limits& limits = {});

// --- 8-bit RGBA pictures, for thumbnails ---
//
// Colours as a viewer shows them (palettes, grey, CMYK and YCbCr converted,
// deep samples reduced to 8 bits), rows as stored: the orientation is left
// to the caller. Pictures over `maxPixels` pixels give nothing, as damaged
// data does.

// Interleaved R, G, B, A bytes, rows packed without padding, alpha not
// premultiplied.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Image 0 of a PNG file.
std::optional<RgbaImage> decodePngRgba(std::span<const std::uint8_t> file, std::uint64_t maxPixels);

// Of the first 16 directories of a TIFF file that libtiff converts to RGBA,
// the smallest whose longer side reaches `minSide`, else the largest within
// `maxPixels`, read from the file as needed (never mapped). `orientation` is
// the chosen directory's, IFD0's when it has none.
struct TiffRgba {
    RgbaImage image;
    int orientation = 1;
};
std::optional<TiffRgba> decodeTiffRgba(const FileReader& file, std::uint32_t minSide, std::uint64_t maxPixels);

// The 8-bit planes of a HEIF picture as libheif decodes it when asked for no
// particular colour space: R, G and B of one size, or Y and two chroma planes
// of one size (the luma's or subsampled), with the matrix and range that turn
// YCbCr into RGB (the file's, else the codec's, else BT.601 full range).
// Valid only while the call that hands them out runs.
struct Planes8 {
    bool rgb = false;
    std::array<const std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
    std::uint32_t width = 0, height = 0;
    std::uint32_t chromaWidth = 0, chromaHeight = 0;
    double kr = 0.299, kb = 0.114;
    bool fullRange = true;
};
using PlaneReduction = std::function<std::optional<RgbaImage>(const Planes8&)>;

// Of a HEIF file: the smallest stored thumbnail of the primary image whose
// longer side reaches `minSide`, decoded; else the primary picture, handed to
// `reduce` as its 8-bit planes when it is 8-bit without alpha (so that the
// caller can scale the planes before converting them), decoded whole when
// `reduce` gives nothing or the picture is deeper or has alpha. Nothing when
// a grid or overlay canvas is over `maxPixels`, or the primary picture is
// when no thumbnail serves.
std::optional<RgbaImage> decodeHeifRgba(std::span<const std::uint8_t> file, std::uint32_t minSide,
                                        std::uint64_t maxPixels, const PlaneReduction& reduce);

} // namespace qm::PixelDecode
