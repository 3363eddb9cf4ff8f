#include "QuillmereKit/Platform/BeneathFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::FileOps {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<ItemBeneath, std::error_code>;

std::unexpected<std::error_code> failure(int code) { return std::unexpected(std::error_code(code, std::system_category())); }

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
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
};

// The folder at `relative` beneath `base`, by the kernel; ENOSYS where the
// kernel has no openat2.
int openBeneathAtOnce(int base, const fs::path& relative)
{
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
}

// The same one folder at a time: every component opened with O_NOFOLLOW
// (a link gives ELOOP) and checked to be a folder.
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
        Fd next(::openat(current.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return -1;
        struct stat info {};
        if (::fstatat(next.fd, "", &info, AT_EMPTY_PATH) != 0) return -1;
        if (S_ISLNK(info.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        current = std::move(next);
    }
    const int fd = current.fd;
    current.fd = -1;
    return fd;
}

} // namespace

Result lookBeneath(const fs::path& folder, const fs::path& relative, BeneathResolver resolver)
{
    // The system would cut the path at a NUL and look at another item.
    if (relative.empty() || !relative.has_filename() || relative.native().find('\0') != std::string::npos)
        return failure(EINVAL);
    if (relative.is_absolute() || relative.has_root_path()) return failure(EXDEV);
    for (const fs::path& part : relative)
        if (part == "..") return failure(EXDEV);
    const std::string name = relative.filename().string();
    if (name == ".") return failure(EINVAL);

    Fd base(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (base.fd < 0) return failure(errno);

    const fs::path parent = relative.parent_path();
    Fd inner;
    if (parent.empty()) {
        inner = Fd(::fcntl(base.fd, F_DUPFD_CLOEXEC, 0));
    } else {
        int fd = -1;
        if (resolver == BeneathResolver::automatic) {
            fd = openBeneathAtOnce(base.fd, parent);
            if (fd < 0 && errno == ENOSYS) fd = openBeneathByComponents(base.fd, parent);
        } else {
            fd = openBeneathByComponents(base.fd, parent);
        }
        inner = Fd(fd);
    }
    if (inner.fd < 0) return failure(errno);

    struct stat info {};
    if (::fstatat(inner.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ItemBeneath::missing;
        return failure(errno);
    }
    if (S_ISLNK(info.st_mode)) return failure(ELOOP);
    return S_ISREG(info.st_mode) ? ItemBeneath::regularFile : ItemBeneath::other;
}

} // namespace qm::FileOps
