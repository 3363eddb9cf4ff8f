// PNG decoding through libpng. This is the one file that talks to libpng.
// The RGBA pictures of thumbnails come from libpng's simplified reader.
//
// libpng reports errors by calling an error function that must not return; we
// jump back with longjmp to the setjmp in `readPicture`, whose frame holds no
// object with a destructor, so the jump skips no clean-up. The read structures
// are destroyed by the caller's guard. Warnings are dropped.

#include "QuillmereKit/Platform/PixelDecode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace qm::PixelDecode {
namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->position) png_error(png, "unexpected end of data");
    std::memcpy(out, reader->data + reader->position, length);
    reader->position += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void onWarning(png_structp, png_const_charp) {}

// Destroys libpng's read structures however the decoding ends.
struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Metadata chunks that the picture does not depend on: libpng is told to
// skip them unread rather than parse and decompress them.
constexpr png_byte kIgnoredChunks[] = {
    't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
    'e', 'X', 'I', 'f', '\0', 't', 'I', 'M', 'E', '\0', 'i', 'C', 'C', 'P', '\0',
};

// Asks libpng for the stored samples with palettes and transparency made
// explicit and small grey samples widened to bytes, but no gamma, colour or
// depth conversion.
void requestTransforms(png_structp png, png_infop info)
{
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
}

std::uint32_t bitmapInfoOf(png_structp png, png_infop info)
{
    const int colorType = png_get_color_type(png, info);
    std::uint32_t bitmapInfo = (colorType & PNG_COLOR_MASK_ALPHA) ? Bitmap::alphaLast : Bitmap::alphaNone;
    if (png_get_bit_depth(png, info) == 16) bitmapInfo |= Bitmap::byteOrder16Big;
    const auto model = (colorType & PNG_COLOR_MASK_COLOR) ? Bitmap::rgb : Bitmap::grey;
    return bitmapInfo | (model << Bitmap::modelShift);
}

// Reads the picture into `out`. libpng's errors land at the setjmp below and
// make the answer false. `out` lives in the caller's frame, so it survives the
// jump; this frame must keep holding only trivially destructible locals.
bool readPicture(png_structp png, png_infop info, std::size_t encodedSize, const Limits& limits,
                 DecodedImage& out)
{
    if (setjmp(png_jmpbuf(png))) return false;

    png_read_info(png, info);
    requestTransforms(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const auto total = multiplied(rowBytes, height);
    if (!total || !withinLimits(width, height, *total, encodedSize, limits)) return false;

    out.width = width;
    out.height = height;
    out.bitsPerPixel = static_cast<std::uint32_t>(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    out.bytesPerRow = rowBytes;
    out.bitmapInfo = bitmapInfoOf(png, info);
    allocatePixels(out, static_cast<std::size_t>(*total));

    // Row by row rather than png_read_image, which would need an array of row
    // pointers in this frame. For interlaced images libpng merges each pass
    // into the rows already read.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out.pixels.data() + y * rowBytes, nullptr);
    }
    // The chunks after the image data up to the end chunk: a file cut short
    // behind its pixels is not taken for a whole one.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

std::optional<DecodedImage> decodePng(std::span<const std::uint8_t> file, const Limits& limits)
{
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return std::nullopt;
    ReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!guard.png) return std::nullopt;
    guard.info = png_create_info_struct(guard.png);
    if (!guard.info) return std::nullopt;

    MemoryReader reader{file.data(), file.size(), 0};
    png_set_read_fn(guard.png, &reader, readFromMemory);
    png_set_keep_unknown_chunks(guard.png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                static_cast<int>(sizeof kIgnoredChunks / 5));

    DecodedImage image;
    try {
        if (!readPicture(guard.png, guard.info, file.size(), limits, image)) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return image;
}

std::optional<RgbaImage> decodePngRgba(std::span<const std::uint8_t> file, std::uint64_t maxPixels)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) return std::nullopt;
    if (png.width == 0 || png.height == 0 || std::uint64_t(png.width) * png.height > maxPixels) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png_image_free(&png);
    return image;
}

} // namespace qm::PixelDecode
