/*
 * Turns a folder into a byte string and back, checking on the way back that the same folder is
 * still there. Making one tidies the path before asking for its identity, so the numbers recorded
 * belong to the very path stored after them. Resolving checks the form of the bytes first and asks
 * the file system only about an absolute path.
 */
#include "QuillmereApp/FolderAccess.h"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "Quillmere folder bookmark 1\n";
constexpr std::size_t kIdentitySize = 16;

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// The identity of the folder at the path (links followed), or nothing when
// nothing is there or it is not a folder.
std::optional<Identity> folderIdentity(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void appendLittleEndian(std::string& bytes, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t readLittleEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    // Goes from the last byte down, so 02 01 and six zeros give 0x0102. The unsigned cast keeps
    // bytes above 0x7F from sign-extending over the others; the caller must pass at least eight.
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

std::optional<std::string> FolderBookmark::make(const fs::path& folder)
{
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error || absolute.empty()) return std::nullopt;
    absolute = absolute.lexically_normal();
    // "/a/b/" becomes "/a/b"; the root "/" has no relative part and stays whole.
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    const std::optional<Identity> identity = folderIdentity(absolute);
    if (!identity) return std::nullopt;
    std::string bytes(kHeader);
    appendLittleEndian(bytes, identity->device);
    appendLittleEndian(bytes, identity->inode);
    bytes += absolute.native();
    return bytes;
}

std::optional<fs::path> FolderBookmark::resolve(std::string_view bookmark)
{
    // At least one path byte must follow the identity, which also keeps the fixed-size reads below
    // in range.
    if (!bookmark.starts_with(kHeader) || bookmark.size() <= kHeader.size() + kIdentitySize) return std::nullopt;
    bookmark.remove_prefix(kHeader.size());
    const Identity recorded{readLittleEndian(bookmark.substr(0, 8)), readLittleEndian(bookmark.substr(8, 8))};
    const std::string_view pathBytes = bookmark.substr(kIdentitySize);
    // The bytes come from a file the user can edit: a path with a NUL byte or
    // a relative one names no folder of ours.
    if (pathBytes.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path path{std::string(pathBytes)};
    if (!path.is_absolute()) return std::nullopt;
    // A missing folder gives an empty optional, which never equals the recorded identity.
    if (folderIdentity(path) != recorded) return std::nullopt;
    return path;
}

std::optional<std::string> LocalFolderAccess::makeBookmark(const fs::path& folder)
{
    return FolderBookmark::make(folder);
}

std::optional<fs::path> LocalFolderAccess::resolveBookmark(std::string_view bookmark)
{
    return FolderBookmark::resolve(bookmark);
}

} // namespace qm
