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

#include <algorithm>
#include <array>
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

// --- 8-bit RGBA pictures, for thumbnails ---

namespace {

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;

bool heifOk(const heif_error& error) { return error.code == heif_error_Ok; }

std::optional<RgbaImage> decodeHeifHandle(heif_image_handle* handle)
{
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> settings(heif_decoding_options_alloc());
    if (!settings) return std::nullopt;
    settings->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    if (!heifOk(heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, settings.get())) ||
        !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageRelease> decoded(raw);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || stride < width * 4) return std::nullopt;
    RgbaImage image;
    image.width = std::uint32_t(width);
    image.height = std::uint32_t(height);
    image.pixels.resize(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.pixels.data() + std::size_t(y) * width * 4, plane + std::size_t(y) * stride,
                    std::size_t(width) * 4);
    return image;
}

struct NclxFree {
    void operator()(heif_color_profile_nclx* profile) const { heif_nclx_color_profile_free(profile); }
};

// The picture through `reduce` from its planes as libheif gives them when
// asked for no particular colour space. libheif 1.15 gives planar RGB (it
// turns each tile of a grid to RGB before pasting it, so that asking it for
// YCbCr would add a conversion of the whole picture back); another libheif
// may give the codec's YCbCr planes instead. Nothing when the picture is not
// in 8 bits or has alpha; the caller then decodes to RGBA.
std::optional<RgbaImage> decodeHeifPlanar(heif_image_handle* handle, const PlaneReduction& reduce)
{
    if (heif_image_handle_has_alpha_channel(handle) || heif_image_handle_get_luma_bits_per_pixel(handle) != 8)
        return std::nullopt;
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> settings(heif_decoding_options_alloc());
    if (!settings) return std::nullopt;
    heif_image* raw = nullptr;
    if (!heifOk(heif_decode_image(handle, &raw, heif_colorspace_undefined, heif_chroma_undefined, settings.get())) ||
        !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageRelease> decoded(raw);
    const heif_colorspace colorspace = heif_image_get_colorspace(decoded.get());
    const heif_chroma chroma = heif_image_get_chroma_format(decoded.get());
    const bool rgb = colorspace == heif_colorspace_RGB && chroma == heif_chroma_444;
    if (!rgb &&
        (colorspace != heif_colorspace_YCbCr ||
         (chroma != heif_chroma_420 && chroma != heif_chroma_422 && chroma != heif_chroma_444)))
        return std::nullopt;
    const std::array<heif_channel, 3> channels = rgb ? std::array{heif_channel_R, heif_channel_G, heif_channel_B}
                                                     : std::array{heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (heif_channel channel : channels)
        if (heif_image_get_bits_per_pixel_range(decoded.get(), channel) != 8) return std::nullopt;
    const int width = heif_image_get_width(decoded.get(), channels[0]);
    const int height = heif_image_get_height(decoded.get(), channels[0]);
    const int chromaWidth = heif_image_get_width(decoded.get(), channels[1]);
    const int chromaHeight = heif_image_get_height(decoded.get(), channels[1]);
    if (width <= 0 || height <= 0 || chromaWidth <= 0 || chromaHeight <= 0 ||
        heif_image_get_width(decoded.get(), channels[2]) != chromaWidth ||
        heif_image_get_height(decoded.get(), channels[2]) != chromaHeight ||
        (rgb && (chromaWidth != width || chromaHeight != height)))
        return std::nullopt;
    int strides[3] = {0, 0, 0};
    const std::uint8_t* planes[3] = {
        heif_image_get_plane_readonly(decoded.get(), channels[0], &strides[0]),
        heif_image_get_plane_readonly(decoded.get(), channels[1], &strides[1]),
        heif_image_get_plane_readonly(decoded.get(), channels[2], &strides[2]),
    };
    if (!planes[0] || !planes[1] || !planes[2] || strides[0] < width || strides[1] < chromaWidth ||
        strides[2] < chromaWidth)
        return std::nullopt;
    Planes8 view;
    view.rgb = rgb;
    view.width = std::uint32_t(width);
    view.height = std::uint32_t(height);
    view.chromaWidth = std::uint32_t(chromaWidth);
    view.chromaHeight = std::uint32_t(chromaHeight);
    for (int c = 0; c < 3; ++c) {
        view.planes[std::size_t(c)] = planes[c];
        view.strides[std::size_t(c)] = strides[c];
    }
    if (!rgb) {
        // The matrix and range of the picture (the file's, else the codec's),
        // BT.601 full range when neither says.
        heif_color_profile_nclx* profile = nullptr;
        if (heifOk(heif_image_get_nclx_color_profile(decoded.get(), &profile)) ||
            heifOk(heif_image_handle_get_nclx_color_profile(handle, &profile))) {
            std::unique_ptr<heif_color_profile_nclx, NclxFree> owned(profile);
            view.fullRange = profile->full_range_flag != 0;
            switch (profile->matrix_coefficients) {
            case heif_matrix_coefficients_ITU_R_BT_709_5: view.kr = 0.2126; view.kb = 0.0722; break;
            case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
                view.kr = 0.2627;
                view.kb = 0.0593;
                break;
            default: break;
            }
        }
    }
    return reduce(view);
}

} // namespace

std::optional<RgbaImage> decodeHeifRgba(std::span<const std::uint8_t> file, std::uint32_t minSide,
                                        std::uint64_t maxPixels, const PlaneReduction& reduce)
{
    prepareLibheif();
    Limits limits;
    limits.maxPixels = maxPixels;
    if (!heifCanvasesWithinLimits(file, 4, limits)) return std::nullopt;
    try {
        std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
        if (!context ||
            !heifOk(heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)))
            return std::nullopt;
        heif_image_handle* raw = nullptr;
        if (!heifOk(heif_context_get_primary_image_handle(context.get(), &raw)) || !raw) return std::nullopt;
        HeifHandle primary(raw);

        // The smallest stored thumbnail that is big enough.
        const int count = heif_image_handle_get_number_of_thumbnails(primary.get());
        HeifHandle best;
        std::uint64_t bestPixels = 0;
        if (count > 0) {
            std::vector<heif_item_id> ids(std::size_t(std::min(count, 16)));
            const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), int(ids.size()));
            for (int i = 0; i < listed; ++i) {
                heif_image_handle* thumb = nullptr;
                if (!heifOk(heif_image_handle_get_thumbnail(primary.get(), ids[std::size_t(i)], &thumb)) || !thumb)
                    continue;
                HeifHandle candidate(thumb);
                const std::uint64_t w = std::uint64_t(std::max(0, heif_image_handle_get_width(thumb)));
                const std::uint64_t h = std::uint64_t(std::max(0, heif_image_handle_get_height(thumb)));
                if (std::max(w, h) < minSide || w * h > maxPixels) continue;
                if (!best || w * h < bestPixels) {
                    best = std::move(candidate);
                    bestPixels = w * h;
                }
            }
        }
        if (best)
            if (auto image = decodeHeifHandle(best.get())) return image;

        const std::uint64_t width = std::uint64_t(std::max(0, heif_image_handle_get_width(primary.get())));
        const std::uint64_t height = std::uint64_t(std::max(0, heif_image_handle_get_height(primary.get())));
        if (width == 0 || height == 0 || width * height > maxPixels) return std::nullopt;
        if (auto small = decodeHeifPlanar(primary.get(), reduce)) return small;
        return decodeHeifHandle(primary.get());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace qm::PixelDecode
