/*
 * Gets the displayed size, Exif block and XMP text of a HEIF file's primary image, from a path, an
 * open descriptor or bytes in memory. The readHeifMetadata overloads go through HeifItems first
 * and pass its answer to fromItems, which either converts it or, for an encoded XMP item, has
 * libheif read the whole input again. Both libheif entry points end in readFromContext, so the two
 * routes fill the same HeifMetadata. A missing or unusable Exif or XMP item leaves its field empty
 * and is not an error.
 */
#include "QuillmereKit/Platform/HeifMetadata.h"

#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/LibheifSetup.h"
#include "QuillmereKit/Platform/ReadBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <memory>

namespace qm::heif {

namespace {

// Lets unique_ptr free a context through libheif's own function, so that every early return
// releases it.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// A null or empty libheif message gives the general text, so an error never carries an empty
// reason.
std::string reason(const heif_error& error)
{
    std::string text = error.message ? error.message : "";
    return text.empty() ? std::string("HEIF file could not be read") : "HEIF: " + text;
}

std::optional<std::vector<std::uint8_t>> metadataBlock(const heif_image_handle* handle, heif_item_id id)
{
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The limit is checked before the buffer is allocated, since the size comes from the file:
    // 268435456 bytes (256 MiB) still pass, one more gives nothing.
    if (size == 0 || size > (std::size_t(256) << 20)) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) return std::nullopt;
    return data;
}

// The Exif item's TIFF structure; nothing when the item holds none where its
// offset points.
std::optional<std::vector<std::uint8_t>> tiffOfExifItem(std::span<const std::uint8_t> item)
{
    auto tiff = HeifItems::exifItemTiff(item);
    if (!tiff) return std::nullopt;
    return std::vector<std::uint8_t>(tiff->begin(), tiff->end());
}

// The caller keeps ownership of the context. The handle taken here is released on return, before
// the caller frees the context, and the result holds copies only.
std::expected<HeifMetadata, ReadError> readFromContext(heif_context* context)
{
    heif_image_handle* rawHandle = nullptr;
    heif_error error = heif_context_get_primary_image_handle(context, &rawHandle);
    if (error.code != heif_error_Ok || !rawHandle) return std::unexpected(ReadError{ReadError::Code::malformed, reason(error)});
    Handle handle(rawHandle);

    HeifMetadata metadata;
    metadata.width = heif_image_handle_get_width(handle.get());
    metadata.height = heif_image_handle_get_height(handle.get());

    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    if (count > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
        const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
        // Keeps only the IDs that were really filled in: with a count of 3, a listed value of 2
        // leaves two, 5 leaves three and a negative one leaves none.
        ids.resize(static_cast<std::size_t>(std::max(0, std::min(listed, count))));
        for (heif_item_id id : ids) {
            const char* type = heif_image_handle_get_metadata_type(handle.get(), id);
            const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
            const std::string itemType = type ? type : "";
            // The first block that yields a TIFF structure wins. One that fails leaves the field
            // empty, so a later Exif block still gets its turn.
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

// The result of our own reader. An XMP item stored compressed is left to
// libheif, which inflates it: `whole` gives the file's bytes for that.
template <class Whole>
std::expected<HeifMetadata, ReadError> fromItems(std::expected<HeifItems::PrimaryMetadata, ReadError> read,
                                                   Whole&& whole)
{
    // A failure of the item reader is final; libheif is not tried after it.
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->xmpEncoded) return whole();
    HeifMetadata metadata;
    // Checked before the casts below, because an unsigned width above 2147483647 does not fit the
    // int fields.
    if (read->width > std::uint32_t(std::numeric_limits<int>::max())
        || read->height > std::uint32_t(std::numeric_limits<int>::max()))
        return std::unexpected(ReadError{ReadError::Code::tooLarge, "the image size is too large"});
    metadata.width = int(read->width);
    metadata.height = int(read->height);
    if (read->exifItem) metadata.exif = tiffOfExifItem(*read->exifItem);
    if (read->xmpItem) metadata.xmp = std::string(read->xmpItem->begin(), read->xmpItem->end());
    return metadata;
}

// Owns the descriptor and closes it once; copying is deleted because two owners would both close
// the same number.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool preadAll(int fd, std::uint64_t offset, std::span<std::uint8_t> out)
{
    // A short read counts as failure: 60 bytes read into a span of 100 give false.
    return FileOps::readAt(fd, offset, out) == out.size();
}

} // namespace

std::expected<HeifMetadata, ReadError> readHeifMetadata(int fd, std::uint64_t size)
{
    auto read = HeifItems::readPrimaryMetadata(
        size, [fd](std::uint64_t offset, std::span<std::uint8_t> out) { return preadAll(fd, offset, out); });
    return fromItems(std::move(read), [&]() -> std::expected<HeifMetadata, ReadError> {
        // The whole file is loaded only when fromItems calls this. The buffer must live until
        // libheif is done, as the context reads from it without a copy.
        ReadBuffer whole(static_cast<std::size_t>(size));
        if (!preadAll(fd, 0, whole)) return std::unexpected(ReadError{ReadError::Code::unreadable, "file could not be read"});
        return readHeifMetadataWithLibheif(whole);
    });
}

std::expected<HeifMetadata, ReadError> readHeifMetadata(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG check below then
    // turns it away.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(ReadError::openFailed(errno, "file could not be opened"));
    struct stat info {};
    // Asks the descriptor rather than the path, so the type and size belong to the very file that
    // is read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(ReadError{ReadError::Code::unreadable, "file could not be read"});
    return readHeifMetadata(fd.get(), std::uint64_t(info.st_size));
}

std::expected<HeifMetadata, ReadError> readHeifMetadata(std::span<const std::uint8_t> bytes)
{
    return fromItems(HeifItems::readPrimaryMetadata(bytes), [&] { return readHeifMetadataWithLibheif(bytes); });
}

std::expected<HeifMetadata, ReadError> readHeifMetadataWithLibheif(const std::filesystem::path& path)
{
    prepareLibheif();
    Context context(heif_context_alloc());
    if (!context) return std::unexpected(ReadError{ReadError::Code::outOfMemory, "out of memory"});
    heif_error error = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
    if (error.code != heif_error_Ok) return std::unexpected(ReadError{ReadError::Code::malformed, reason(error)});
    return readFromContext(context.get());
}

std::expected<HeifMetadata, ReadError> readHeifMetadataWithLibheif(std::span<const std::uint8_t> bytes)
{
    prepareLibheif();
    Context context(heif_context_alloc());
    if (!context) return std::unexpected(ReadError{ReadError::Code::outOfMemory, "out of memory"});
    // The context refers to `bytes` directly, so they must stay valid and unchanged until this
    // function returns and frees it.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) return std::unexpected(ReadError{ReadError::Code::malformed, reason(error)});
    return readFromContext(context.get());
}

} // namespace qm::heif
