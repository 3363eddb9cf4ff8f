#include "QuillmereKit/Platform/BeneathFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::FileOps {

struct HeldFolder::Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return {errno, std::system_category()}; }
std::unexpected<std::error_code> failure(int code) { return std::unexpected(std::error_code(code, std::system_category())); }

// The flags of every held folder: readable (to list it and to flush its
// entries), a folder or nothing, never inherited by a child process.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Closes a descriptor when it goes out of scope, unless released.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Opens the folder `name` in `base` without following a link: a link there
// gives ELOOP (O_DIRECTORY alone would report it as ENOTDIR).
int openFolderNoFollow(int base, const char* name)
{
    const int fd = ::openat(base, name, kFolderFlags | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    struct stat info {};
    if (::fstatat(base, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        errno = ELOOP;
    else
        errno = ENOTDIR;
    return -1;
}

// The folder at `relative` beneath `base`, by the kernel; ENOSYS where the
// kernel has no openat2.
int openBeneathAtOnce(int base, const fs::path& relative)
{
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
}

// The same one folder at a time: every component opened without following a
// link (ELOOP) and as a folder (anything else gives ENOTDIR).
int openBeneathByComponents(int base, const fs::path& relative)
{
    Fd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (current.fd < 0) return -1;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == ".." || name == "/") {
            errno = EXDEV;
            return -1;
        }
        Fd next(openFolderNoFollow(current.fd, name.c_str()));
        if (next.fd < 0) return -1;
        current = std::move(next);
    }
    return current.release();
}

// Whether a relative path may be looked up beneath a folder at all.
std::error_code checkRelative(const fs::path& relative)
{
    // The system would cut the path at a NUL and look at another item.
    if (relative.native().find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
    if (relative.is_absolute() || relative.has_root_path()) return std::make_error_code(std::errc::cross_device_link);
    for (const fs::path& part : relative)
        if (part == "..") return std::make_error_code(std::errc::cross_device_link);
    return {};
}

} // namespace

int HeldFolder::fd() const { return fd_ ? fd_->fd : -1; }

std::expected<HeldFolder, std::error_code> HeldFolder::open(const fs::path& path, LastLink lastLink)
{
    const int fd =
        lastLink == LastLink::refuse ? openFolderNoFollow(AT_FDCWD, path.c_str()) : ::open(path.c_str(), kFolderFlags);
    if (fd < 0) return std::unexpected(lastError());
    return HeldFolder(std::make_shared<const Descriptor>(fd), path);
}

std::expected<HeldFolder, std::error_code> HeldFolder::openBeneath(const fs::path& relative,
                                                                   BeneathResolver resolver) const
{
    if (!holds()) return failure(EBADF);
    if (const std::error_code refused = checkRelative(relative)) return std::unexpected(refused);
    int fd = -1;
    if (relative.empty() || relative == ".") {
        fd = ::fcntl(this->fd(), F_DUPFD_CLOEXEC, 0);
    } else if (resolver == BeneathResolver::automatic) {
        fd = openBeneathAtOnce(this->fd(), relative);
        if (fd < 0 && errno == ENOSYS) fd = openBeneathByComponents(this->fd(), relative);
    } else {
        fd = openBeneathByComponents(this->fd(), relative);
    }
    if (fd < 0) return std::unexpected(lastError());
    return HeldFolder(std::make_shared<const Descriptor>(fd), path_ / relative);
}

std::expected<HeldFolder, std::error_code> HeldFolder::makeChild(const std::string& name) const
{
    if (!holds()) return failure(EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return failure(EINVAL);
    // mkdirat never follows a link at the name (it fails with EEXIST), and
    // the open below refuses one.
    if (::mkdirat(this->fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(lastError());
    const int fd = openFolderNoFollow(this->fd(), name.c_str());
    if (fd < 0) return std::unexpected(lastError());
    return HeldFolder(std::make_shared<const Descriptor>(fd), path_ / name);
}

std::expected<PlaceBeneath, std::error_code> placeBeneath(const HeldFolder& folder, const fs::path& relative,
                                                          BeneathResolver resolver)
{
    if (relative.empty() || !relative.has_filename()) return failure(EINVAL);
    if (const std::error_code refused = checkRelative(relative)) return std::unexpected(refused);
    const std::string name = relative.filename().string();
    if (name == ".") return failure(EINVAL);

    auto inner = folder.openBeneath(relative.parent_path(), resolver);
    if (!inner) return std::unexpected(inner.error());
    PlaceBeneath place{std::move(*inner), name, ItemBeneath::missing};
    struct stat info {};
    if (::fstatat(place.folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return place;
        return std::unexpected(lastError());
    }
    if (S_ISLNK(info.st_mode)) return failure(ELOOP);
    place.item = S_ISREG(info.st_mode) ? ItemBeneath::regularFile : ItemBeneath::other;
    return place;
}

std::expected<ItemBeneath, std::error_code> lookBeneath(const fs::path& folder, const fs::path& relative,
                                                        BeneathResolver resolver)
{
    if (relative.empty() || !relative.has_filename() || relative.native().find('\0') != std::string::npos)
        return failure(EINVAL);
    if (const std::error_code refused = checkRelative(relative)) return std::unexpected(refused);
    auto held = HeldFolder::open(folder, HeldFolder::LastLink::follow);
    if (!held) return std::unexpected(held.error());
    auto place = placeBeneath(*held, relative, resolver);
    if (!place) return std::unexpected(place.error());
    return place->item;
}

} // namespace qm::FileOps
