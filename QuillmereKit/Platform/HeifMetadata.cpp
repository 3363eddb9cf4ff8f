#include "QuillmereKit/Platform/HeifMetadata.h"
#include "QuillmereKit/Platform/Bytes.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace qm::heif {

namespace {

void prepareLibheif()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

std::string reason(const heif_error& error)
{
    std::string text = error.message ? error.message : "";
    return text.empty() ? std::string("HEIF file could not be read") : "HEIF: " + text;
}

std::optional<std::vector<std::uint8_t>> metadataBlock(const heif_image_handle* handle, heif_item_id id)
{
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > (std::size_t(256) << 20)) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) return std::nullopt;
    return data;
}

// The Exif item begins with a 4-byte big-endian offset from its end to the
// TIFF header (usually 6, skipping "Exif\0\0").
std::optional<std::vector<std::uint8_t>> tiffOfExifItem(const std::vector<std::uint8_t>& item)
{
    if (item.size() < 4) return std::nullopt;
    const std::uint32_t offset = readBig32(item.data());
    std::size_t start = 4 + std::size_t(offset);
    if (offset > item.size() - 4) return std::nullopt;
    auto isTiff = [&](std::size_t at) {
        return item.size() - at >= 4
            && (std::memcmp(item.data() + at, "II*\0", 4) == 0 || std::memcmp(item.data() + at, "MM\0*", 4) == 0);
    };
    if (!isTiff(start)) {
        // Some writers leave the offset 0 and still put "Exif\0\0" first.
        if (item.size() - start >= 6 && std::memcmp(item.data() + start, "Exif\0\0", 6) == 0 && isTiff(start + 6))
            start += 6;
        else
            return std::nullopt;
    }
    return std::vector<std::uint8_t>(item.begin() + std::ptrdiff_t(start), item.end());
}

std::expected<HeifMetadata, std::string> readFromContext(heif_context* context)
{
    heif_image_handle* rawHandle = nullptr;
    heif_error error = heif_context_get_primary_image_handle(context, &rawHandle);
    if (error.code != heif_error_Ok || !rawHandle) return std::unexpected(reason(error));
    Handle handle(rawHandle);

    HeifMetadata metadata;
    metadata.width = heif_image_handle_get_width(handle.get());
    metadata.height = heif_image_handle_get_height(handle.get());

    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    if (count > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
        const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
        ids.resize(static_cast<std::size_t>(std::max(0, std::min(listed, count))));
        for (heif_item_id id : ids) {
            const char* type = heif_image_handle_get_metadata_type(handle.get(), id);
            const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
            const std::string itemType = type ? type : "";
            if (itemType == "Exif" && !metadata.exif) {
                if (auto block = metadataBlock(handle.get(), id)) metadata.exif = tiffOfExifItem(*block);
            } else if (itemType == "mime" && contentType && std::string(contentType) == "application/rdf+xml"
                       && !metadata.xmp) {
                if (auto block = metadataBlock(handle.get(), id)) metadata.xmp = std::string(block->begin(), block->end());
            }
        }
    }
    return metadata;
}

} // namespace

std::expected<HeifMetadata, std::string> readHeifMetadata(const std::filesystem::path& path)
{
    prepareLibheif();
    Context context(heif_context_alloc());
    if (!context) return std::unexpected(std::string("out of memory"));
    heif_error error = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
    if (error.code != heif_error_Ok) return std::unexpected(reason(error));
    return readFromContext(context.get());
}

std::expected<HeifMetadata, std::string> readHeifMetadata(std::span<const std::uint8_t> bytes)
{
    prepareLibheif();
    Context context(heif_context_alloc());
    if (!context) return std::unexpected(std::string("out of memory"));
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) return std::unexpected(reason(error));
    return readFromContext(context.get());
}

} // namespace qm::heif
