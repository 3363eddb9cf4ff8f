#include "QuillmereKit/Platform/FileOps.h"

#include "QuillmereKit/Platform/LargeBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace qm::FileOps {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }
std::unexpected<std::error_code> failure() { return std::unexpected(lastError()); }
std::unexpected<std::error_code> failure(std::errc code) { return std::unexpected(std::make_error_code(code)); }

// Closes a descriptor when it goes out of scope, unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Takes `fd` in place of the one held, which is closed.
    void reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the failure of close, which on some file
    // systems is where a failed write shows up.
    Result<void> close()
    {
        int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) return failure();
        return {};
    }
    // Gives up the descriptor without closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

Instant instantFrom(std::int64_t seconds, std::uint32_t nanoseconds)
{
    return instantFromUnix(static_cast<double>(seconds) + nanoseconds / 1e9);
}

timespec timespecFrom(Instant instant)
{
    double unix = unixFromInstant(instant);
    double whole = std::floor(unix);
    long nanos = std::lround((unix - whole) * 1e9);
    if (nanos >= 1000000000L) {
        whole += 1;
        nanos -= 1000000000L;
    }
    return timespec{static_cast<time_t>(whole), nanos};
}

Result<void> writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> writeAllAt(int fd, std::string_view bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::atomic<CopyRangeCall> copyRangeCall{nullptr};

long copyFileRange(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::size_t length)
{
    if (const CopyRangeCall call = copyRangeCall.load(std::memory_order_relaxed))
        return call(from, &fromOffset, to, &toOffset, length);
    loff_t in = fromOffset;
    loff_t out = toOffset;
    return ::copy_file_range(from, &in, to, &out, length, 0);
}

// Flushes a folder's entries (a new name, a rename) to disk. Some file
// systems cannot sync a folder; the data itself is already flushed then, so
// this is best effort.
void syncFolderOf(const Path& path)
{
    Path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

std::string randomSuffix()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789ABCDEF";
    std::uint64_t value = generator();
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text += digits[value & 15];
        value >>= 4;
    }
    return text;
}

// Creates the file with O_EXCL, so that an existing item is never touched and
// a file removed after a failure is always our own.
Result<void> createAndWrite(int folder, const char* name, const Producer& produce, mode_t mode,
                            Flush flush = Flush::full, bool exactMode = false)
{
    // O_EXCL also refuses a link at the name, and never follows it.
    Fd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) return failure();
    Result<void> done;
    // The umask narrows the mode of a new file; an exact mode is set again.
    if (exactMode && ::fchmod(fd.get(), mode) != 0) done = failure();
    if (done) done = produce([&fd](std::string_view piece) { return writeAll(fd.get(), piece); });
    if (done && flush == Flush::full && ::fsync(fd.get()) != 0) done = failure();
    // Starts the write-back without waiting for it (a hint: a failure here
    // shows again when the contents are flushed).
    if (done && flush == Flush::started) (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    Result<void> closed = fd.close();
    if (done && !closed) done = closed;
    if (!done) ::unlinkat(folder, name, 0);
    return done;
}

Result<void> createAndWrite(int folder, const char* name, std::string_view bytes, mode_t mode,
                            Flush flush = Flush::full, bool exactMode = false)
{
    return createAndWrite(
        folder, name, [bytes](const PieceWriter& write) { return write(bytes); }, mode, flush, exactMode);
}

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_nlink), static_cast<std::int64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                        static_cast<unsigned>(info.st_mode)};
}

// Error messages of libattr and libacl go nowhere: the return value says
// that something failed and errno says what.
void ignoreMessage(::error_context*, const char*, ...) {}

} // namespace

Result<std::vector<DirectoryEntry>> listVisible(const Path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        auto error = failure();
        ::close(fd);
        return error;
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                auto error = failure();
                ::closedir(dir);
                return error;
            }
            break;
        }
        std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue; // also "." and ".."
        std::optional<bool> regular;
        if (entry->d_type != DT_UNKNOWN) {
            regular = entry->d_type == DT_REG;
        } else {
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                regular = S_ISREG(info.st_mode);
        }
        entries.push_back({folder / std::string(name), regular});
    }
    ::closedir(dir);
    return entries;
}

static Result<FileTimes> timesAt(int folder, const char* name)
{
    struct statx info {};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) != 0)
        return failure();
    FileTimes result;
    if (info.stx_mask & STATX_BTIME) result.created = instantFrom(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    if (info.stx_mask & STATX_MTIME) result.modified = instantFrom(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    return result;
}

Result<FileTimes> times(const Path& path) { return timesAt(AT_FDCWD, path.c_str()); }

Result<FileTimes> times(const HeldFolder& folder, const std::string& name)
{
    return timesAt(folder.fd(), name.c_str());
}

static Result<FileIdentity> identityAt(int folder, const char* name)
{
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return failure();
    return identityOf(info);
}

Result<FileIdentity> identity(const Path& path) { return identityAt(AT_FDCWD, path.c_str()); }

Result<FileIdentity> identity(const HeldFolder& folder, const std::string& name)
{
    return identityAt(folder.fd(), name.c_str());
}

// Opens the item at the name as a photo is read (without following a link,
// never waiting on a pipe) and reads its status; for an ordinary file with
// contents, the kernel is asked to read its first `bytes` bytes ahead (0:
// all of it). Nothing where it does not open or its status cannot be read.
static std::optional<struct stat> statusReadingAhead(int folder, const char* name, off_t bytes)
{
    Fd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode) && info.st_size > 0) (void)::posix_fadvise(fd.get(), 0, bytes, POSIX_FADV_WILLNEED);
    return info;
}

void readAhead(const Path& path, std::uint64_t bytes)
{
    (void)statusReadingAhead(AT_FDCWD, path.c_str(), static_cast<off_t>(std::min<std::uint64_t>(bytes, INT64_MAX)));
}

Result<FileIdentity> identityReadingAhead(const HeldFolder& folder, const std::string& name)
{
    // Anything that does not open so is looked at without reading ahead.
    if (const auto info = statusReadingAhead(folder.fd(), name.c_str(), 0)) return identityOf(*info);
    return identityAt(folder.fd(), name.c_str());
}

Result<std::string> readFile(const Path& path, FileIdentity* read) { return readFile(path, UINT64_MAX, read); }

Result<std::string> readFile(const Path& path, std::uint64_t maxBytes) { return readFile(path, maxBytes, nullptr); }

static Result<std::string> readFileAt(int folder, const char* name, int flags, std::uint64_t maxBytes,
                                      FileIdentity* read)
{
    // Non-blocking open so that a pipe at the path cannot stall the reader.
    Fd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    if (!fd.valid()) return failure();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure();
    if (S_ISDIR(info.st_mode)) return failure(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode)) return failure(std::errc::invalid_argument);
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return failure(std::errc::file_too_large);
    if (read) *read = identityOf(info);
    // Read straight into the text, sized by the file (and grown when the file
    // grows meanwhile, up to the limit).
    std::string bytes;
    size_t got = 0;
    std::error_code error;
    auto fill = [&](char* data, size_t capacity) {
        // The bytes not yet read are untouched memory of a new buffer.
        LargeBuffer::adviseHugePages(data + got, capacity - got);
        for (;;) {
            if (got == capacity) return capacity;
            ssize_t n = ::read(fd.get(), data + got, capacity - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = lastError();
                return got;
            }
            if (n == 0) return got;
            got += static_cast<size_t>(n);
        }
    };
    size_t capacity = info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 65536;
    for (;;) {
        bytes.resize_and_overwrite(capacity, fill);
        if (error) return std::unexpected(error);
        if (got > maxBytes) return failure(std::errc::file_too_large);
        if (got < capacity) break;
        capacity *= 2;
        if (maxBytes < UINT64_MAX && capacity > maxBytes + 1) capacity = static_cast<size_t>(maxBytes + 1);
    }
    return bytes;
}

Result<std::string> readFile(const Path& path, std::uint64_t maxBytes, FileIdentity* read)
{
    return readFileAt(AT_FDCWD, path.c_str(), 0, maxBytes, read);
}

Result<std::string> readFile(const HeldFolder& folder, const std::string& name, std::uint64_t maxBytes,
                             FileIdentity* read)
{
    return readFileAt(folder.fd(), name.c_str(), O_NOFOLLOW, maxBytes, read);
}

Result<FileEnds> readFileEnds(const HeldFolder& folder, const std::string& name, std::size_t headBytes,
                              std::size_t endBytes, std::uint64_t maxBytes, FileIdentity* read,
                              const std::function<bool(std::string_view)>& headHolds, std::size_t firstHeadBytes)
{
    Fd fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd.valid()) return failure();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure();
    if (S_ISDIR(info.st_mode)) return failure(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode)) return failure(std::errc::invalid_argument);
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (size > maxBytes) return failure(std::errc::file_too_large);
    if (read) *read = identityOf(info);
    FileEnds ends;
    auto fill = [&](std::string& out, std::uint64_t offset, std::size_t length) -> Result<void> {
        std::error_code error;
        std::size_t got = 0;
        out.resize_and_overwrite(length, [&](char* data, std::size_t n) {
            got = readAt(fd.get(), offset, std::span(reinterpret_cast<std::uint8_t*>(data), n), &error);
            return got;
        });
        if (error) return std::unexpected(error);
        if (got != length) return failure(std::errc::io_error);
        return {};
    };
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(headBytes, size));
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(endBytes, size));
    std::size_t head = headHolds ? std::min(firstHeadBytes, most) : most;
    if (auto done = fill(ends.head, 0, head); !done) return std::unexpected(done.error());
    if (head < most && !headHolds(ends.head)) {
        std::string rest;
        if (auto done = fill(rest, head, most - head); !done) return std::unexpected(done.error());
        ends.head += rest;
        head = most;
    }
    // A head that is the whole file holds its end too: no second read.
    if (head == size) {
        ends.end = ends.head.substr(head - end);
        return ends;
    }
    if (auto done = fill(ends.end, size - end, end); !done) return std::unexpected(done.error());
    return ends;
}

std::uint64_t sharedFileSize(std::size_t bytes, std::span<const SharedRange> ranges)
{
    if (ranges.empty()) return bytes;
    return std::max<std::uint64_t>(bytes, ranges.back().at + ranges.back().length);
}

static bool holdsExactlyIn(int file, std::span<const std::uint8_t> bytes, std::span<const SharedRange> proven)
{
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::uint64_t expected = sharedFileSize(bytes.size(), proven);
    if (static_cast<std::uint64_t>(info.st_size) != expected) return false;
    // A buffer that stays in the processor's cache: the file's bytes are
    // copied once into it and compared there. Read-ahead is asked for only
    // where more than one piece is read.
    constexpr std::size_t kMostPiece = std::size_t(256) << 10;
    if (bytes.size() > kMostPiece) (void)::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::size_t piece = std::clamp<std::size_t>(bytes.size(), 1, kMostPiece);
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[piece]);
    if (!buffer) return false;
    // Compares the bytes [at, end) of the file with those expected.
    auto same = [&](std::size_t at, std::size_t end) {
        while (at < end) {
            const std::size_t want = std::min(piece, end - at);
            std::error_code error;
            const std::size_t got = readAt(file, at, std::span(buffer.get(), want), &error);
            if (got != want) return false;
            if (std::memcmp(buffer.get(), bytes.data() + at, want) != 0) return false;
            at += want;
        }
        return true;
    };
    std::uint64_t at = 0;
    for (const SharedRange& range : proven) {
        if (range.at < at || range.at > bytes.size()) return false;
        if (!same(static_cast<std::size_t>(at), static_cast<std::size_t>(range.at))) return false;
        at = range.at + range.length;
    }
    if (at < bytes.size() && !same(static_cast<std::size_t>(at), bytes.size())) return false;
    // Nothing beyond the expected end: a file that grew meanwhile is not it.
    std::uint8_t beyond = 0;
    return readAt(file, expected, std::span(&beyond, 1)) == 0;
}

static bool holdsExactlyAt(int folder, const char* name, std::span<const std::uint8_t> bytes,
                           std::span<const SharedRange> proven = {})
{
    Fd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    return fd.valid() && holdsExactlyIn(fd.get(), bytes, proven);
}

bool holdsExactly(const Path& path, std::span<const std::uint8_t> bytes)
{
    return holdsExactlyAt(AT_FDCWD, path.c_str(), bytes);
}

bool holdsExactly(const HeldFolder& folder, const std::string& name, std::span<const std::uint8_t> bytes)
{
    return holdsExactlyAt(folder.fd(), name.c_str(), bytes);
}

bool holdsExactly(const HeldFolder& folder, const std::string& name, std::span<const std::uint8_t> bytes,
                  std::span<const SharedRange> proven)
{
    return holdsExactlyAt(folder.fd(), name.c_str(), bytes, proven);
}

Result<std::uint64_t> fileSize(const Path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return failure();
    if (S_ISDIR(info.st_mode)) return failure(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode)) return failure(std::errc::invalid_argument);
    return static_cast<std::uint64_t>(info.st_size);
}

bool exists(const Path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool exists(const HeldFolder& folder, const std::string& name)
{
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> writeIfAbsent(const Path& path, std::string_view bytes, Flush flush, std::optional<unsigned> mode)
{
    Result<void> done = createAndWrite(AT_FDCWD, path.c_str(), bytes, mode ? static_cast<mode_t>(*mode & 07777) : 0666,
                                       flush, mode.has_value());
    if (done && flush == Flush::full) syncFolderOf(path);
    return done;
}

Result<void> writeIfAbsent(const HeldFolder& folder, const std::string& name, std::string_view bytes, Flush flush,
                           std::optional<unsigned> mode)
{
    Result<void> done = createAndWrite(folder.fd(), name.c_str(), bytes,
                                       mode ? static_cast<mode_t>(*mode & 07777) : 0666, flush, mode.has_value());
    if (done && flush == Flush::full) flushFolder(folder);
    return done;
}

std::size_t readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out, std::error_code* error)
{
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && error) *error = lastError();
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}

namespace {

// The number of leading bytes that the two runs share.
std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t most)
{
    constexpr std::size_t kStep = 4096;
    std::size_t n = 0;
    while (most - n >= kStep && std::memcmp(a + n, b + n, kStep) == 0) n += kStep;
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

} // namespace

std::vector<SharedRange> sharedRanges(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written,
                                      std::uint64_t minLength)
{
    std::vector<SharedRange> ranges;
    minLength = std::max<std::uint64_t>(minLength, 2);
    // Every run of minLength bytes holds a whole probe window at one of the
    // places tried, which are a window apart.
    const std::size_t window = static_cast<std::size_t>(minLength / 2);
    const std::int64_t sizeShift = std::int64_t(original.size()) - std::int64_t(written.size());
    // Where a byte of the written file is looked for in the original: at its
    // own offset, or shifted by the difference of the sizes; the shift that
    // found the last run goes first.
    std::int64_t shifts[2] = {sizeShift, 0};
    const int shiftCount = sizeShift == 0 ? 1 : 2;
    std::size_t done = 0; // written bytes before this are in a range or are left to be written
    std::size_t at = 0;
    while (at + window <= written.size()) {
        bool found = false;
        for (int k = 0; k < shiftCount && !found; ++k) {
            const std::int64_t shift = shifts[k];
            const std::int64_t from = std::int64_t(at) + shift;
            if (from < 0 || std::uint64_t(from) + window > original.size()) continue;
            if (std::memcmp(written.data() + at, original.data() + from, window) != 0) continue;
            // The whole run: back to where the last one ended, and forward.
            std::size_t start = at;
            while (start > done && std::int64_t(start) + shift > 0
                   && written[start - 1] == original[std::size_t(std::int64_t(start) + shift - 1)])
                --start;
            const std::size_t fromEnd = std::size_t(from) + window;
            const std::size_t end = at + window
                + commonLength(written.data() + at + window, original.data() + fromEnd,
                               std::min(written.size() - at - window, original.size() - fromEnd));
            if (end - start < minLength) continue;
            ranges.push_back({start, std::uint64_t(std::int64_t(start) + shift), end - start});
            if (k != 0) std::swap(shifts[0], shifts[k]);
            done = at = end;
            found = true;
        }
        if (!found) at += window;
    }
    return ranges;
}

namespace {

Result<std::uint64_t> copyBetween(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset,
                                  std::uint64_t length, bool& byKernel);

// Makes the new file `name` in `folder` from `bytes`, the shared ranges
// copied from the open file `source` (see writeIfAbsent); removes it again
// on any failure. With `keep`, the new file is opened for reading too and
// handed over open instead of closed.
Result<void> createAndWriteShared(int folder, const char* name, std::string_view bytes, int source,
                                  std::span<const SharedRange> ranges, mode_t mode, Flush flush, bool exactMode,
                                  Fd* keep = nullptr)
{
    Fd fd(::openat(folder, name, (keep ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) return failure();
    auto write = [&]() -> Result<void> {
        if (exactMode && ::fchmod(fd.get(), mode) != 0) return failure();
        bool byKernel = true;
        std::uint64_t at = 0;
        for (const SharedRange& range : ranges) {
            if (auto written = writeAllAt(fd.get(), bytes.substr(at, range.at - at), at); !written) return written;
            auto copied = copyBetween(source, range.from, fd.get(), range.at, range.length, byKernel);
            if (!copied) return std::unexpected(copied.error());
            // A range that did not come over whole leaves a file that is not
            // the one meant.
            if (*copied != range.length) return failure(std::errc::io_error);
            at = range.at + range.length;
        }
        if (at < bytes.size()) {
            if (auto written = writeAllAt(fd.get(), bytes.substr(at), at); !written) return written;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return failure();
        if (static_cast<std::uint64_t>(info.st_size) != sharedFileSize(bytes.size(), ranges))
            return failure(std::errc::io_error);
        if (flush == Flush::full && ::fsync(fd.get()) != 0) return failure();
        // Starts the write-back without waiting for it (a hint: a failure
        // here shows again when the contents are flushed).
        if (flush == Flush::started) (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        return {};
    };
    Result<void> done = write();
    if (done && keep) {
        keep->reset(fd.release());
        return done;
    }
    Result<void> closed = fd.close();
    if (done && !closed) done = closed;
    if (!done) ::unlinkat(folder, name, 0);
    return done;
}

} // namespace

Result<void> writeIfAbsent(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                           const SharedSource& shared, Flush flush, std::optional<unsigned> mode)
{
    if (shared.ranges.empty()) return writeIfAbsent(folder, name, bytes, flush, mode);
    auto made = writeCopy(folder, name, bytes, shared, flush, mode);
    if (!made) return std::unexpected(made.error());
    if (auto closed = made->close(); !closed) {
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return closed;
    }
    return {};
}

Result<NewCopy> writeCopy(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                          const SharedSource& shared, Flush flush, std::optional<unsigned> mode)
{
    std::uint64_t at = 0;
    for (const SharedRange& range : shared.ranges) {
        if (range.at < at || range.at > bytes.size() || range.length > UINT64_MAX - range.at
            || shared.identity.size < 0 || range.length > std::uint64_t(shared.identity.size)
            || range.from > std::uint64_t(shared.identity.size) - range.length)
            return failure(std::errc::invalid_argument);
        at = range.at + range.length;
    }
    Fd source(::openat(shared.folder.fd(), shared.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!source.valid()) return failure();
    // The source must be the file whose bytes the caller compared, before
    // the copy and after it.
    struct stat info {};
    auto unchanged = [&] {
        return ::fstat(source.get(), &info) == 0 && S_ISREG(info.st_mode) && identityOf(info).sameContents(shared.identity);
    };
    if (!unchanged()) return failure(std::errc::io_error);
    Fd copy;
    Result<void> done =
        createAndWriteShared(folder.fd(), name.c_str(), bytes, source.get(), shared.ranges,
                             mode ? static_cast<mode_t>(*mode & 07777) : 0666, flush, mode.has_value(), &copy);
    if (!done) return std::unexpected(done.error());
    if (!unchanged()) {
        copy.reset(-1);
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return failure(std::errc::io_error);
    }
    if (flush == Flush::full) flushFolder(folder);
    NewCopy made;
    made.copy_ = copy.release();
    made.source_ = source.release();
    made.sourceMode_ = info.st_mode;
    made.copyText_ = (folder / name).string();
    made.sourceText_ = (shared.folder / shared.name).string();
    return made;
}

NewCopy::NewCopy(NewCopy&& other) noexcept
    : copy_(std::exchange(other.copy_, -1)),
      source_(std::exchange(other.source_, -1)),
      sourceMode_(other.sourceMode_),
      copyText_(std::move(other.copyText_)),
      sourceText_(std::move(other.sourceText_))
{
}

NewCopy& NewCopy::operator=(NewCopy&& other) noexcept
{
    if (this != &other) {
        (void)close();
        copy_ = std::exchange(other.copy_, -1);
        source_ = std::exchange(other.source_, -1);
        sourceMode_ = other.sourceMode_;
        copyText_ = std::move(other.copyText_);
        sourceText_ = std::move(other.sourceText_);
    }
    return *this;
}

NewCopy::~NewCopy() { (void)close(); }

bool NewCopy::holdsExactly(std::span<const std::uint8_t> bytes, std::span<const SharedRange> proven) const
{
    return copy_ >= 0 && holdsExactlyIn(copy_, bytes, proven);
}

Result<void> NewCopy::close()
{
    Fd source(std::exchange(source_, -1));
    Fd copy(std::exchange(copy_, -1));
    return copy.close();
}

void setCopyRangeCallForTesting(CopyRangeCall call) { copyRangeCall.store(call, std::memory_order_relaxed); }

static Result<void> flushContentsAt(int folder, const char* name)
{
    Fd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return failure();
    if (::fdatasync(fd.get()) != 0) return failure();
    return {};
}

Result<void> flushContents(const Path& path) { return flushContentsAt(AT_FDCWD, path.c_str()); }

Result<void> flushContents(const HeldFolder& folder, const std::string& name)
{
    return flushContentsAt(folder.fd(), name.c_str());
}

std::future<Result<void>> Flusher::flush(Path path)
{
    return threads_.run([path = std::move(path)] { return flushContents(path); });
}

std::future<Result<void>> Flusher::flush(HeldFolder folder, std::string name)
{
    return threads_.run([folder = std::move(folder), name = std::move(name)] { return flushContents(folder, name); });
}

std::future<Result<void>> Flusher::flushTogether(HeldFolder folder, std::vector<std::string> names)
{
    return threads_.run([folder = std::move(folder), names = std::move(names)]() -> Result<void> {
        if (flushFileSystem(folder)) return {};
        Result<void> result;
        for (const std::string& name : names)
            if (Result<void> flushed = flushContents(folder, name); !flushed && result) result = flushed;
        return result;
    });
}

void flushFolder(const Path& path) { syncFolderOf(path); }

void flushFolder(const HeldFolder& folder)
{
    if (folder.holds()) ::fsync(folder.fd());
}

std::optional<std::uint64_t> wholeFlushDevice(const HeldFolder& folder)
{
    // Write-back failures reach syncfs from Linux 5.8 on.
    static const bool reportsFailures = [] {
        struct utsname name {};
        unsigned major = 0, minor = 0;
        if (::uname(&name) != 0 || std::sscanf(name.release, "%u.%u", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    if (!reportsFailures || !folder.holds()) return std::nullopt;
    struct statfs system {};
    struct stat info {};
    if (::fstatfs(folder.fd(), &system) != 0 || ::fstat(folder.fd(), &info) != 0) return std::nullopt;
    constexpr unsigned long ext = 0xEF53, xfs = 0x58465342, btrfs = 0x9123683E, tmpfs = 0x01021994;
    const auto type = static_cast<unsigned long>(system.f_type);
    if (type != ext && type != xfs && type != btrfs && type != tmpfs) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_dev);
}

Result<void> flushFileSystem(const HeldFolder& folder)
{
    if (!folder.holds()) return failure(std::errc::bad_file_descriptor);
    if (::syncfs(folder.fd()) != 0) return failure();
    return {};
}

HeldFile HeldFile::open(const Path& path)
{
    return HeldFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

HeldFile HeldFile::open(const HeldFolder& folder, const std::string& name)
{
    return HeldFile(::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFile::~HeldFile()
{
    if (fd_ >= 0) ::close(fd_);
}

BackgroundRelease::BackgroundRelease(std::vector<HeldFile> files)
{
    if (std::none_of(files.begin(), files.end(), [](const HeldFile& file) { return file.holds(); })) return;
    try {
        thread_ = std::thread([held = std::move(files)]() mutable { held.clear(); });
    } catch (const std::system_error&) {
        // No thread: the handles went with the task that never ran, and
        // are closed by now, here.
    }
}

BackgroundRelease& BackgroundRelease::operator=(BackgroundRelease&& other) noexcept
{
    if (this != &other) {
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

BackgroundRelease::~BackgroundRelease()
{
    if (thread_.joinable()) thread_.join();
}

Result<void> writeAtomically(const Path& path, std::string_view bytes, std::optional<unsigned> mode)
{
    return writeAtomically(
        path, [bytes](const PieceWriter& write) { return write(bytes); }, mode);
}

// Writes aside in the folder and renames over `name` (see writeAtomically).
static Result<void> writeAtomicallyAt(int folder, const std::string& name, const Producer& produce,
                                      std::optional<unsigned> mode)
{
    const std::string base = "." + name + ".tmp-";
    // The file that is replaced keeps its permission bits.
    struct stat old {};
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = base + randomSuffix();
        Result<void> written = createAndWrite(folder, temporary.c_str(), produce,
                                              mode ? static_cast<mode_t>(*mode) : 0666, Flush::full, mode.has_value());
        if (!written) {
            if (written.error() == std::errc::file_exists && attempt < 16) continue;
            return written;
        }
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
            auto error = failure();
            ::unlinkat(folder, temporary.c_str(), 0);
            return error;
        }
        ::fsync(folder);
        return {};
    }
}

Result<void> writeAtomically(const Path& path, const Producer& produce, std::optional<unsigned> mode)
{
    Path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    auto held = HeldFolder::open(folder, HeldFolder::LastLink::follow);
    if (!held) return std::unexpected(held.error());
    return writeAtomicallyAt(held->fd(), path.filename().string(), produce, mode);
}

Result<void> writeAtomically(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                             std::optional<unsigned> mode)
{
    return writeAtomicallyAt(
        folder.fd(), name, [bytes](const PieceWriter& write) { return write(bytes); }, mode);
}

bool isAtomicWriteTemporary(std::string_view name, std::string_view target)
{
    // "." + target + ".tmp-" + randomSuffix()
    constexpr std::string_view marker = ".tmp-";
    constexpr std::size_t suffix = 12;
    if (name.size() < 1 + marker.size() + suffix + 1 || name.front() != '.') return false;
    const std::string_view digits = name.substr(name.size() - suffix);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
        return false;
    const std::string_view rest = name.substr(1, name.size() - 1 - suffix);
    if (!rest.ends_with(marker)) return false;
    const std::string_view named = rest.substr(0, rest.size() - marker.size());
    if (named.empty()) return false;
    return target.empty() || named == target;
}

std::size_t removeRegularFiles(const HeldFolder& folder, const std::function<bool(std::string_view name)>& matches)
{
    if (!folder.holds()) return 0;
    // A descriptor of its own (a duplicate would share its reading position
    // with every other user of the held one).
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (!matches(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(folder.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const std::string& name : stale)
        if (::unlinkat(folder.fd(), name.c_str(), 0) == 0) ++removed;
    return removed;
}

std::size_t removeAtomicWriteTemporaries(const HeldFolder& folder,
                                         const std::function<bool(std::string_view target)>& accept)
{
    return removeRegularFiles(folder, [&](std::string_view name) {
        if (!isAtomicWriteTemporary(name)) return false;
        return !accept || accept(name.substr(1, name.size() - 1 - 12 - 5));
    });
}

Result<void> replaceItem(const Path& original, const Path& replacement, bool flushFolder)
{
    struct stat info {};
    if (::lstat(original.c_str(), &info) != 0) return failure();
    if (S_ISREG(info.st_mode) && ::chmod(replacement.c_str(), info.st_mode & 07777) != 0) return failure();
    if (::rename(replacement.c_str(), original.c_str()) != 0) return failure();
    if (flushFolder) syncFolderOf(original);
    return {};
}

namespace {

// Copies `length` bytes of one file from `fromOffset` into the other at
// `toOffset`: by the kernel (which may share the blocks where the file system
// can) until it refuses these files, then by reads and writes. Returns how
// many bytes it copied, fewer than `length` only when the source ended
// sooner.
Result<std::uint64_t> copyBetween(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset,
                                  std::uint64_t length, bool& byKernel)
{
    char buffer[65536];
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t left = length - done;
        if (byKernel) {
            const long n = copyFileRange(from, static_cast<std::int64_t>(fromOffset + done), to,
                                         static_cast<std::int64_t>(toOffset + done),
                                         static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
                    byKernel = false;
                    continue;
                }
                return failure();
            }
            if (n == 0) return done;
            done += static_cast<std::uint64_t>(n);
            continue;
        }
        const ssize_t n = ::pread(from, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)),
                                  static_cast<off_t>(fromOffset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        if (n == 0) return done;
        if (auto written = writeAllAt(to, std::string_view(buffer, static_cast<std::size_t>(n)), toOffset + done);
            !written)
            return std::unexpected(written.error());
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

// Copies the bytes [offset, end) of one file into the other at the same
// offsets (see copyBetween). Returns the offset reached, which is below `end`
// only when the source ended sooner.
Result<std::uint64_t> copyRange(int from, int to, std::uint64_t offset, std::uint64_t end, bool& byKernel)
{
    auto copied = copyBetween(from, offset, to, offset, end - offset, byKernel);
    if (!copied) return std::unexpected(copied.error());
    return offset + *copied;
}

} // namespace

Result<void> copyContents(int from, int to, std::uint64_t size)
{
    bool byKernel = true;
    std::uint64_t at = 0;
    while (at < size) {
        // The next part that holds data, and the hole after it. A file system
        // that cannot tell holes reports the whole file as data.
        off_t data = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
        off_t hole = static_cast<off_t>(size);
        if (data < 0) {
            if (errno == ENXIO) break; // nothing but a hole up to the end
            if (errno != EINVAL && errno != EOPNOTSUPP) return failure();
            data = static_cast<off_t>(at);
        } else {
            hole = ::lseek(from, data, SEEK_HOLE);
            if (hole < 0) hole = static_cast<off_t>(size);
        }
        const std::uint64_t begin = static_cast<std::uint64_t>(data);
        if (begin >= size) break;
        const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
        if (end <= begin) {
            at = begin + 1;
            continue;
        }
        auto reached = copyRange(from, to, begin, end, byKernel);
        if (!reached) return std::unexpected(reached.error());
        if (*reached < end) {
            // The source is shorter than it was: the copy ends where it does.
            size = *reached;
            break;
        }
        at = end;
    }
    // The length, and with it a hole at the end, which no write above made.
    if (::ftruncate(to, static_cast<off_t>(size)) != 0) return failure();
    return {};
}

Result<DiskSpace> diskSpace(int fd)
{
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) return failure();
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(info.f_bavail) * unit, static_cast<std::uint64_t>(info.f_blocks) * unit};
}

Result<std::uint64_t> allocatedBytes(const Path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return failure();
    if (!S_ISREG(info.st_mode)) return failure(std::errc::invalid_argument);
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

Result<std::uint64_t> allocatedBytes(const HeldFolder& folder, const std::string& name)
{
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return failure();
    if (!S_ISREG(info.st_mode)) return failure(std::errc::invalid_argument);
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

namespace {

// Copies the file `from` in the folder `fromFolder` to the new file `to` in
// `toFolder` (descriptors, or AT_FDCWD for paths); `sourceFlags` are added to
// the source's open.
Result<void> copyFileAt(int fromFolder, const char* from, int toFolder, const char* to, int sourceFlags)
{
    Fd source(::openat(fromFolder, from, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | sourceFlags));
    if (!source.valid()) return failure();
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return failure();
    if (S_ISDIR(info.st_mode)) return failure(std::errc::is_a_directory);
    if (!S_ISREG(info.st_mode)) return failure(std::errc::invalid_argument);

    Fd target(::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
    if (!target.valid()) return failure();
    auto fail = [&]() -> std::unexpected<std::error_code> {
        auto error = failure();
        target.close();
        ::unlinkat(toFolder, to, 0);
        return error;
    };
    // The umask would narrow the bits the file was created with.
    if (::fchmod(target.get(), info.st_mode & 0777) != 0) return fail();
    if (auto copied = copyContents(source.get(), target.get(), static_cast<std::uint64_t>(info.st_size)); !copied) {
        errno = copied.error().value();
        return fail();
    }
    const timespec dates[2] = {{0, UTIME_OMIT}, info.st_mtim};
    if (::futimens(target.get(), dates) != 0) return fail();
    if (::fsync(target.get()) != 0) return fail();
    if (auto closed = target.close(); !closed) {
        ::unlinkat(toFolder, to, 0);
        return closed;
    }
    return {};
}

} // namespace

Result<void> copyFile(const Path& from, const Path& to)
{
    auto copied = copyFileAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
    if (copied) syncFolderOf(to);
    return copied;
}

Result<void> copyFile(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                      const std::string& to)
{
    auto copied = copyFileAt(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str(), O_NOFOLLOW);
    if (copied) flushFolder(toFolder);
    return copied;
}

Result<void> carryAttributes(const Path& from, const Path& to)
{
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return failure();
    // Owner and group first: a change of owner clears the set-id bits, which
    // the permissions below put back. Only the owner (or root) may change
    // them, and only to a group the process belongs to; what cannot be kept
    // is left as the new file has it.
    if (::chown(to.c_str(), info.st_uid, info.st_gid) != 0) {
        const int ownerError = errno;
        if (::chown(to.c_str(), static_cast<uid_t>(-1), info.st_gid) != 0)
            debugLog("the owner and group of " + from.string() + " could not be kept: " +
                     std::error_code(errno, std::system_category()).message());
        else
            debugLog("the owner of " + from.string() + " could not be kept: " +
                     std::error_code(ownerError, std::system_category()).message());
    }
    ::error_context quiet = {ignoreMessage, nullptr, nullptr};
    // The extended attributes (without the access control lists, which
    // perm_copy_file carries), then the permission bits and the lists.
    errno = 0;
    if (::attr_copy_file(from.c_str(), to.c_str(), nullptr, &quiet) != 0)
        return failure(errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error);
    errno = 0;
    if (::perm_copy_file(from.c_str(), to.c_str(), &quiet) != 0)
        return failure(errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error);
    return {};
}

namespace {

// Opens the two files whose attributes pass from one to the other, without
// following a link, and reads the first one's status.
Result<void> openAttributePair(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                               const std::string& to, Fd& source, Fd& target, struct stat& info)
{
    source.reset(::openat(fromFolder.fd(), from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!source.valid()) return failure();
    target.reset(::openat(toFolder.fd(), to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!target.valid()) return failure();
    if (::fstat(source.get(), &info) != 0) return failure();
    return {};
}

} // namespace

Result<void> carryAttributes(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                             const std::string& to)
{
    // Both files are opened without following a link and changed through
    // their descriptors only.
    Fd source, target;
    struct stat info {};
    if (auto opened = openAttributePair(fromFolder, from, toFolder, to, source, target, info); !opened) return opened;
    const std::string fromText = (fromFolder / from).string();
    // Owner and group first: a change of owner clears the set-id bits, which
    // the permissions below put back (see the path form above).
    if (::fchown(target.get(), info.st_uid, info.st_gid) != 0) {
        const int ownerError = errno;
        if (::fchown(target.get(), static_cast<uid_t>(-1), info.st_gid) != 0)
            debugLog("the owner and group of " + fromText +
                     " could not be kept: " + std::error_code(errno, std::system_category()).message());
        else
            debugLog("the owner of " + fromText +
                     " could not be kept: " + std::error_code(ownerError, std::system_category()).message());
    }
    ::error_context quiet = {ignoreMessage, nullptr, nullptr};
    const std::string toText = (toFolder / to).string();
    errno = 0;
    if (::attr_copy_fd(fromText.c_str(), source.get(), toText.c_str(), target.get(), nullptr, &quiet) != 0)
        return failure(errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error);
    errno = 0;
    if (::perm_copy_fd(fromText.c_str(), source.get(), toText.c_str(), target.get(), &quiet) != 0)
        return failure(errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error);
    return {};
}

Result<void> renameNoReplace(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                             const std::string& to)
{
    if (::renameat2(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failure();
    // A file system without RENAME_NOREPLACE: a new link refuses an existing
    // name just the same.
    if (::linkat(fromFolder.fd(), from.c_str(), toFolder.fd(), to.c_str(), 0) != 0) return failure();
    ::unlinkat(fromFolder.fd(), from.c_str(), 0);
    return {};
}

Result<void> rename(const HeldFolder& folder, const std::string& from, const std::string& to)
{
    if (::renameat(folder.fd(), from.c_str(), folder.fd(), to.c_str()) != 0) return failure();
    return {};
}

namespace {

// Only the user's own attributes go to a copy: the system's (security
// labels, capabilities, the lists, which perm_copy_file carries) belong to
// the file that holds them.
int userAttributeOnly(const char* name, ::error_context*) { return std::strncmp(name, "user.", 5) == 0; }

// Whether a failure only says that the file system keeps no extended
// attributes or access control lists.
bool unsupportedHere(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// Whether a file certainly has no access control list: its file system
// answers that the list is missing or that it keeps no lists at all. Any
// other answer (a list, or an error) counts as a list.
bool hasAccessList(int fd)
{
    if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) return true;
    return errno != ENODATA && !unsupportedHere(errno);
}

} // namespace

namespace {

// carryCopyAttributes between two open files; `sourceMode` is the source's
// mode, `fromText` and `toText` their paths (for the library's messages).
Result<void> carryCopyAttributesOf(int source, mode_t sourceMode, const std::string& fromText, int target,
                                   const std::string& toText)
{
    ::error_context quiet = {ignoreMessage, nullptr, nullptr};
    errno = 0;
    if (::attr_copy_fd(fromText.c_str(), source, toText.c_str(), target, userAttributeOnly, &quiet) != 0 &&
        !unsupportedHere(errno))
        return failure(errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error);
    // Where neither file has an access control list (nearly always), the
    // list that perm_copy_fd would set says no more than the permission bits:
    // the copy takes those bits, and no list is written.
    if (!hasAccessList(source) && !hasAccessList(target)) {
        struct stat now {};
        if (::fstat(target, &now) != 0) return failure();
        if ((now.st_mode & 07777) != (sourceMode & 0777) && ::fchmod(target, sourceMode & 0777) != 0) return failure();
        return {};
    }
    errno = 0;
    if (::perm_copy_fd(fromText.c_str(), source, toText.c_str(), target, &quiet) != 0 && !unsupportedHere(errno))
        return failure(errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error);
    // perm_copy_fd sets the whole mode where there is no list: a copy never
    // takes over set-id bits.
    if ((sourceMode & 07000) != 0 && ::fchmod(target, sourceMode & 0777) != 0) return failure();
    return {};
}

} // namespace

Result<void> carryCopyAttributes(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                                 const std::string& to)
{
    Fd source, target;
    struct stat info {};
    if (auto opened = openAttributePair(fromFolder, from, toFolder, to, source, target, info); !opened) return opened;
    return carryCopyAttributesOf(source.get(), info.st_mode, (fromFolder / from).string(), target.get(),
                                 (toFolder / to).string());
}

Result<void> NewCopy::carryAttributes() const
{
    if (copy_ < 0 || source_ < 0) return failure(std::errc::bad_file_descriptor);
    return carryCopyAttributesOf(source_, static_cast<mode_t>(sourceMode_), sourceText_, copy_, copyText_);
}

Result<void> renameNoReplace(const Path& from, const Path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failure();
    // A file system without RENAME_NOREPLACE: a new link refuses an existing
    // name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return failure();
    ::unlink(from.c_str());
    return {};
}

Result<void> setModificationDate(const Path& path, Instant date)
{
    const timespec dates[2] = {{0, UTIME_OMIT}, timespecFrom(date)};
    if (::utimensat(AT_FDCWD, path.c_str(), dates, AT_SYMLINK_NOFOLLOW) != 0) return failure();
    return {};
}

Result<void> setModificationDate(const HeldFolder& folder, const std::string& name, Instant date)
{
    const timespec dates[2] = {{0, UTIME_OMIT}, timespecFrom(date)};
    if (::utimensat(folder.fd(), name.c_str(), dates, AT_SYMLINK_NOFOLLOW) != 0) return failure();
    return {};
}

Result<void> remove(const Path& path)
{
    if (::remove(path.c_str()) != 0) return failure();
    return {};
}

Result<void> remove(const HeldFolder& folder, const std::string& name)
{
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return failure();
    return {};
}

void debugLog(std::string_view message)
{
    static const bool enabled = std::getenv("QUILLMERE_DEBUG") != nullptr;
    if (enabled) std::cerr << "quillmere: " << message << '\n';
}

Result<void> createDirectories(const Path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected(error);
    if (!std::filesystem::is_directory(path, error)) return failure(std::errc::not_a_directory);
    return {};
}

} // namespace qm::FileOps
