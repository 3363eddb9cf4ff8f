// HEIF (HEIC) decoding of the primary image through libheif. This file is the
// picture decoder's only contact with libheif; libheif reports every failure
// as an error value, so nothing here can jump or abort. Before libheif sees a
// file, our own item-map reader checks the sizes that libheif would allocate
// without checking.

#include "QuillmereKit/Platform/PixelDecode.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/LibheifSetup.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qm::PixelDecode {
namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

bool ok(const heif_error& error) { return error.code == heif_error_Ok; }

// --- Sizes of derived images ---
//
// libheif sizes the canvas of a grid or overlay image by the output size in
// the item's own data, not by its announced size, and allocates it before
// decoding a single tile: a file of a few hundred bytes can ask for gigabytes.
// So the item map is read first, and the file is refused when the output size
// of any grid or overlay item (the primary image, its alpha plane, anything
// libheif may compose) is over the limits, or when the item map cannot be
// read.

// The output width and height written in a grid or overlay item's data:
// version, flags (bit 0: 32-bit fields), then rows and columns (grid) or a
// fill colour of four 16-bit values (overlay), then the two sizes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> outputSize(std::span<const std::uint8_t> data, bool overlay)
{
    if (data.size() < 2) return std::nullopt;
    const std::size_t field = (data[1] & 1) ? 4 : 2;
    const std::size_t at = overlay ? 10 : 4;
    if (data.size() < at + 2 * field) return std::nullopt;
    auto read = [&](std::size_t offset) { return readBigN(data.data() + offset, static_cast<unsigned>(field)); };
    return std::pair{read(at), read(at + field)};
}

} // namespace

bool heifCanvasesWithinLimits(std::span<const std::uint8_t> file, std::uint32_t bytesPerPixel, const Limits& limits)
{
    const auto parsed = HeifItems::parseHeif(file);
    if (!parsed) return false;
    for (const HeifItems::Item& item : parsed->items) {
        const bool overlay = item.type == "iovl";
        if (!overlay && item.type != "grid") continue;
        const auto data = HeifItems::itemData(*parsed, file, item.id);
        const auto size = data ? outputSize(*data, overlay) : std::nullopt;
        if (!size) return false;
        const auto bytes = multiplied(size->first * bytesPerPixel, size->second);
        if (!bytes || !withinLimits(size->first, size->second, *bytes, file.size(), limits)) return false;
    }
    return true;
}

std::optional<DecodedImage> decodeHeif(std::span<const std::uint8_t> file, const Limits& limits)
{
    if (file.size() < 12) return std::nullopt;
    prepareLibheif();
    try {
        std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
        if (!context) return std::nullopt;
        if (!ok(heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)))
            return std::nullopt;

        heif_image_handle* rawHandle = nullptr;
        if (!ok(heif_context_get_primary_image_handle(context.get(), &rawHandle)) || !rawHandle) return std::nullopt;
        std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

        const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
        const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
        const std::uint32_t bytesPerPixel = (alpha ? 4u : 3u) * (deep ? 2u : 1u);
        const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

        // The limits are checked on the size the file announces, before any
        // decoding, and again on the size that comes out.
        const int announcedWidth = heif_image_handle_get_width(handle.get());
        const int announcedHeight = heif_image_handle_get_height(handle.get());
        if (announcedWidth <= 0 || announcedHeight <= 0) return std::nullopt;
        const auto announcedBytes =
            multiplied(std::uint64_t(announcedWidth) * bytesPerPixel, std::uint64_t(announcedHeight));
        if (!announcedBytes || !withinLimits(announcedWidth, announcedHeight, *announcedBytes, file.size(), limits))
            return std::nullopt;
        if (!heifCanvasesWithinLimits(file, bytesPerPixel, limits)) return std::nullopt;

        std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
        if (!options) return std::nullopt;
        heif_image* rawImage = nullptr;
        if (!ok(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get())) || !rawImage)
            return std::nullopt;
        std::unique_ptr<heif_image, ImageRelease> image(rawImage);

        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
        const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
        if (!plane || width <= 0 || height <= 0 || stride <= 0) return std::nullopt;
        const std::uint64_t rowBytes = std::uint64_t(width) * bytesPerPixel;
        const auto total = multiplied(rowBytes, std::uint64_t(height));
        if (rowBytes > std::uint64_t(stride) || !total ||
            !withinLimits(width, height, *total, file.size(), limits))
            return std::nullopt;

        DecodedImage decoded;
        decoded.width = static_cast<std::uint32_t>(width);
        decoded.height = static_cast<std::uint32_t>(height);
        decoded.bitsPerPixel = bytesPerPixel * 8;
        decoded.bytesPerRow = rowBytes;
        decoded.bitmapInfo = (alpha ? Bitmap::alphaLast : Bitmap::alphaNone) | (deep ? Bitmap::byteOrder16Little : 0) |
                             (std::uint32_t{Bitmap::rgb} << Bitmap::modelShift);
        // The rows without the padding that libheif puts at their ends,
        // appended to reserved room rather than copied over zeros.
        decoded.pixels.reserve(static_cast<std::size_t>(*total) + kHeaderRoom);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = plane + std::uint64_t(y) * std::uint64_t(stride);
            decoded.pixels.insert(decoded.pixels.end(), row, row + rowBytes);
        }
        return decoded;
    } catch (...) {
        // libheif is C++ inside: an allocation failure or any other exception
        // it lets out is a picture that cannot be decoded.
        return std::nullopt;
    }
}

} // namespace qm::PixelDecode
