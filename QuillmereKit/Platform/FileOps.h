#pragma once
// The file-system operations of the core library: listing a folder, reading a
// file's dates and contents, and the careful writes that never leave a file
// half-written (atomic replace, write-if-absent, rename into place). Built on
// POSIX and Linux calls (statx, openat, renameat, utimensat, fsync).
//
// Every operation is a free function without shared state; any thread may
// call any of them. The operations that take a HeldFolder and a name act on
// the item of that name in the held folder (never following a link at the
// name): a write, a copy and a restore use only those, so that a rename of
// the folder meanwhile cannot carry them elsewhere (BeneathFolder.h). Failures come back as the system's error code,
// whose message() is the text shown to the user.

#include "QuillmereKit/Platform/BeneathFolder.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Platform/TaskThreads.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qm::FileOps {

using Path = std::filesystem::path;

template <class T>
using Result = std::expected<T, std::error_code>;

// One entry at the top level of a folder.
struct DirectoryEntry {
    Path url;
    // Whether the entry is an ordinary file (not a folder, link, device,
    // socket or pipe); nothing when that could not be found out.
    std::optional<bool> isRegularFile;
};

// The entries at the top level of the folder, without hidden ones (names
// beginning with a period), in the order the file system gives them. An error
// when the folder cannot be listed (missing, not a folder, no access).
Result<std::vector<DirectoryEntry>> listVisible(const Path& folder);

// The creation (birth) and modification dates of an item. The creation date is
// there only where the file system records one. Symbolic links are not
// followed.
struct FileTimes {
    std::optional<Instant> created;
    std::optional<Instant> modified;
};
Result<FileTimes> times(const Path& path);
Result<FileTimes> times(const HeldFolder& folder, const std::string& name);

// What identifies the contents of a file at one moment: which file it is
// (device and inode), how many names it has, its size and its modification
// time to the nanosecond. A file rewritten in place or replaced by another
// file under the same name gives another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // The type and permission bits (st_mode).
    unsigned mode = 0;

    // The same file with the same size and modification time (the number
    // of names is not compared).
    bool sameContents(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
    }
};

// The identity of the item at the path; symbolic links are not followed.
Result<FileIdentity> identity(const Path& path);
Result<FileIdentity> identity(const HeldFolder& folder, const std::string& name);

// The same, and for an ordinary file the kernel is asked to start reading
// all of it into memory in the background (a hint, whose failure is
// ignored): a batch asks this for each photo as it joins the queue, so that
// a photo's contents arrive from the disk while earlier photos are written.
Result<FileIdentity> identityReadingAhead(const HeldFolder& folder, const std::string& name);

// Asks the kernel to start reading the first `bytes` bytes of the ordinary
// file at the path (links are not followed) in the background, and returns
// at once: a hint, whose failure is ignored.
void readAhead(const Path& path, std::uint64_t bytes);

// The whole contents of an ordinary file. Anything else (a folder, a pipe, a
// device) is refused without waiting on it. `read`, when given, receives the
// identity of the file that was opened, taken on the open file before its
// bytes are read.
Result<std::string> readFile(const Path& path, FileIdentity* read = nullptr);

// The same for a file of at most `maxBytes` bytes: a larger one is refused
// (std::errc::file_too_large) before any of it is read, and so is one that
// grows beyond the limit while it is read.
Result<std::string> readFile(const Path& path, std::uint64_t maxBytes);
// Both: refused beyond `maxBytes`, and the identity of the file read.
Result<std::string> readFile(const Path& path, std::uint64_t maxBytes, FileIdentity* read);
// The same for the file of that name in the held folder; a link there is
// refused (std::errc::too_many_symbolic_link_levels).
Result<std::string> readFile(const HeldFolder& folder, const std::string& name, std::uint64_t maxBytes,
                             FileIdentity* read = nullptr);

// The first `headBytes` bytes of an ordinary file in the held folder (all of
// it when it is shorter) and its last `endBytes` (fewer when it is shorter),
// read from one open file whose identity `read` receives: its size is the
// whole file's. For a writer that rewrites a file's head and lets the kernel
// copy the rest. Refused as readFile refuses, and beyond `maxBytes`; a file
// that is shorter than its size said when it was opened is an I/O error.
// With `headHolds`, the head is read in steps (`firstHeadBytes`, then the
// rest up to `headBytes`) and reading stops at the first step whose bytes
// hold what the caller needs: most files' metadata lies in far fewer bytes
// than the most that may be needed.
struct FileEnds {
    std::string head;
    std::string end;
};
Result<FileEnds> readFileEnds(const HeldFolder& folder, const std::string& name, std::size_t headBytes,
                              std::size_t endBytes, std::uint64_t maxBytes, FileIdentity* read,
                              const std::function<bool(std::string_view)>& headHolds = {},
                              std::size_t firstHeadBytes = std::size_t(16) << 10);

// Whether the ordinary file at the path (links are not followed) holds
// exactly these bytes: its size and every byte, read in pieces through a
// small buffer rather than whole. False when it cannot be read.
bool holdsExactly(const Path& path, std::span<const std::uint8_t> bytes);
bool holdsExactly(const HeldFolder& folder, const std::string& name, std::span<const std::uint8_t> bytes);

// The size of an ordinary file in bytes (links are not followed); an error
// for anything else.
Result<std::uint64_t> fileSize(const Path& path);

// Whether any item (file, folder, link) exists at the path.
bool exists(const Path& path);
bool exists(const HeldFolder& folder, const std::string& name);

// How far a new file is flushed to disk before a call returns:
// - full: its contents and its name in the folder;
// - started: its contents are on their way to disk when the call returns;
//   flushContents waits for them (the work in between overlaps the disk's;
//   a file that a rename will put in place must be on disk before the
//   rename);
// - none: left to the system, for files that are flushed later with
//   flushContents (a batch flushes its copies at its end).
enum class Flush { full, started, none };

// Writes the bytes to a new file at the path in one go and flushes them to
// disk as `flush` says; refuses (std::errc::file_exists) when anything
// already exists there, and then leaves that item alone. A write that fails
// part-way removes the file it created. `mode`, when given, is the new file's
// exact permission bits (not narrowed by the process's umask).
Result<void> writeIfAbsent(const Path& path, std::string_view bytes, Flush flush = Flush::full,
                           std::optional<unsigned> mode = std::nullopt);
Result<void> writeIfAbsent(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                           Flush flush = Flush::full, std::optional<unsigned> mode = std::nullopt);

// A part of a new file that another file holds already: the new file's
// bytes [at, at + length) are the other file's [from, from + length).
struct SharedRange {
    std::uint64_t at = 0;
    std::uint64_t from = 0;
    std::uint64_t length = 0;
};

// The runs of at least `minLength` bytes that `written` shares with
// `original`, in order and apart: bytes at the same offsets in both (what a
// writer left in its place), or shifted by the difference of their sizes
// (what follows a part that grew or shrank, such as the picture data behind
// a rewritten head). Each range is compared byte for byte.
std::vector<SharedRange> sharedRanges(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written,
                                      std::uint64_t minLength = std::uint64_t(64) << 10);

// The size of a new file that `bytes` bytes in memory and the shared ranges
// make: the ranges start within those bytes, and the last may reach past
// their end (the rest of the file is then the other file's alone).
std::uint64_t sharedFileSize(std::size_t bytes, std::span<const SharedRange> ranges);

// Where writeIfAbsent takes the shared ranges of a new file from: the file
// of that name in the held folder (a link there is refused), which must be
// the file of `identity` (FileIdentity::sameContents) both before and after
// the ranges are copied, so that they hold the bytes the caller read.
struct SharedSource {
    HeldFolder folder;
    std::string name;
    FileIdentity identity;
    std::span<const SharedRange> ranges;
};

// writeIfAbsent, except that the shared ranges of `bytes` are not written
// from memory: the kernel copies them from the source file
// (copy_file_range, which shares the blocks where the file system can; reads
// and writes where the kernel refuses the two files). A range that does not
// come over whole (the source ended sooner), a source that is not the file
// of its identity, and a new file of another size than sharedFileSize says
// fail the write (std::errc::io_error) and remove the new file. The last
// range may reach past the end of `bytes`: a new head before the other
// file's unchanged rest. Ranges out of order, overlapping, starting past the
// end of `bytes` or beyond the source are refused
// (std::errc::invalid_argument) before anything is made.
Result<void> writeIfAbsent(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                           const SharedSource& shared, Flush flush = Flush::full,
                           std::optional<unsigned> mode = std::nullopt);

// holdsExactly for a file whose `proven` ranges need no reading back (the
// kernel copied them whole, see writeIfAbsent above): its size (as
// sharedFileSize says) and every byte outside them.
bool holdsExactly(const HeldFolder& folder, const std::string& name, std::span<const std::uint8_t> bytes,
                  std::span<const SharedRange> proven);

class NewCopy;
// writeIfAbsent with shared ranges (any number, none too), the new file and
// the source held open afterwards; the new file is opened for reading as
// well. On failure nothing is left at `name`.
Result<NewCopy> writeCopy(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                          const SharedSource& shared, Flush flush = Flush::full,
                          std::optional<unsigned> mode = std::nullopt);

// A new file made by writeCopy, held open together with the file its shared
// ranges came from, so that the read-back and the attributes that follow the
// write act on those two files without looking up their names again.
// Dropping it closes both; close() reports a write that failed only when the
// new file was closed.
class NewCopy {
public:
    NewCopy(NewCopy&& other) noexcept;
    NewCopy& operator=(NewCopy&& other) noexcept;
    NewCopy(const NewCopy&) = delete;
    NewCopy& operator=(const NewCopy&) = delete;
    ~NewCopy();

    // holdsExactly (with `proven` ranges) of the new file.
    bool holdsExactly(std::span<const std::uint8_t> bytes, std::span<const SharedRange> proven) const;
    // carryCopyAttributes from the source to the new file.
    Result<void> carryAttributes() const;
    // Closes both files: the failure of closing the new one.
    Result<void> close();

private:
    friend Result<NewCopy> writeCopy(const HeldFolder&, const std::string&, std::string_view, const SharedSource&,
                                     Flush, std::optional<unsigned>);
    NewCopy() = default;
    int copy_ = -1;
    int source_ = -1;
    // The source's permission bits as they were when it was opened.
    unsigned sourceMode_ = 0;
    // Both files' paths, for the messages of the attribute library only.
    std::string copyText_;
    std::string sourceText_;
};

// Reads up to out.size() bytes of an open file from `offset` with pread (the
// descriptor's own offset is left alone), going on after interrupted and
// short reads: how many bytes it read before the file's end or a read error,
// which is then put in `error` when given.
std::size_t readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out, std::error_code* error = nullptr);

// Waits until the contents of the file are on disk.
Result<void> flushContents(const Path& path);
Result<void> flushContents(const HeldFolder& folder, const std::string& name);

// Flushes files' contents to disk on a few threads of its own (started when
// needed), in the order they are handed in, while the caller goes on: a
// batch hands each new file over as soon as it is written (or many at once)
// and waits for its result only when it must be on disk. Each file gets its
// own flush and result, but flushes that overlap share the disk's cache
// flush, which one file after another cannot. Destroying it waits for every
// flush handed in.
class Flusher {
public:
    explicit Flusher(std::size_t mostThreads = 8) : threads_(std::max<std::size_t>(mostThreads, 1)) {}

    // The result of flushContents(path), once it is known. When no thread
    // can be started the flush is made here, before this returns.
    std::future<Result<void>> flush(Path path);
    // The same for the file of that name in the held folder.
    std::future<Result<void>> flush(HeldFolder folder, std::string name);
    // The files of those names in the held folder, flushed with one flush of
    // its file system (flushFileSystem; see wholeFlushDevice for where that
    // flushes each of them), or each on its own when that one fails: the
    // first failure of those, or nothing.
    std::future<Result<void>> flushTogether(HeldFolder folder, std::vector<std::string> names);

private:
    TaskThreads<Result<void>> threads_;
};

// The file system that holds the held folder, when one flush of all of it
// (flushFileSystem) puts on disk, and reports the failures of, every file
// written there since the folder was opened, as flushing each file would:
// its device number; nothing otherwise. That takes Linux 5.8 or later
// (syncfs flushes all dirty data and metadata of the file system since
// 2.6.39, and reports write-back failures since 5.8) and a local file system
// whose own flush empties the disk's write cache (ext2/3/4, XFS, Btrfs), or
// tmpfs, which keeps nothing on disk either way. Elsewhere (FUSE, network
// file systems, FAT) each file is flushed on its own.
std::optional<std::uint64_t> wholeFlushDevice(const HeldFolder& folder);
// Flushes everything of the file system that holds the held folder (syncfs):
// fails when the flush fails or a write-back there failed since the folder
// was opened or last flushed this way (a failure of another program's file
// too: the caller then flushes its own files one by one).
Result<void> flushFileSystem(const HeldFolder& folder);

// Flushes the entries of the folder that holds `path` (a new name, a
// rename) to disk; best effort, as some file systems cannot.
void flushFolder(const Path& path);
// Flushes the held folder's own entries.
void flushFolder(const HeldFolder& folder);

// Writes the bytes aside in the same folder, flushes them and renames them
// over the path, so that readers see either the old or the new contents,
// never a mix. An item already at the path is replaced. The file keeps the
// permission bits of the ordinary file it replaces; a new file gets `mode`
// when given (exactly), else the usual 0666 less the umask.
Result<void> writeAtomically(const Path& path, std::string_view bytes, std::optional<unsigned> mode = std::nullopt);
// The same for contents made piece by piece: `produce` hands the pieces in
// order to the writer it is given, so that a large file never needs to be
// whole in memory. A failure of the writer or of `produce` leaves the path
// as it was.
using PieceWriter = std::function<Result<void>(std::string_view piece)>;
using Producer = std::function<Result<void>(const PieceWriter& write)>;
Result<void> writeAtomically(const Path& path, const Producer& produce, std::optional<unsigned> mode = std::nullopt);
// The same for the file of that name in the held folder (an item there is
// replaced by the rename, a link too, never followed).
Result<void> writeAtomically(const HeldFolder& folder, const std::string& name, std::string_view bytes,
                             std::optional<unsigned> mode = std::nullopt);

// Whether the name is that of a file that writeAtomically writes aside for
// the item `target` ("." + target + ".tmp-" + twelve upper-case hexadecimal
// digits), for any target when `target` is empty.
bool isAtomicWriteTemporary(std::string_view name, std::string_view target = {});
// Removes the files that writeAtomically wrote aside in the folder and that
// an interrupted write left there: regular files whose whole name
// isAtomicWriteTemporary says is one, for a target that `accept` (when given)
// accepts. Links, folders and every other name stay. How many were removed.
// Removes the regular files of the held folder whose names `matches` (links,
// folders and other entries stay). Returns how many were removed.
std::size_t removeRegularFiles(const HeldFolder& folder, const std::function<bool(std::string_view name)>& matches);
std::size_t removeAtomicWriteTemporaries(const HeldFolder& folder,
                                         const std::function<bool(std::string_view target)>& accept = {});

// Gives `to` what describes `from` beside its contents, as cp --preserve
// does: the owner and group where the process may set them (a refused
// change is only noted in the debug log, and the group alone is tried
// then), the extended attributes (user.* tags and comments among them), and
// the permission bits with any access control list. Fails when an extended
// attribute or the permissions cannot be carried over.
Result<void> carryAttributes(const Path& from, const Path& to);
// The same between the files of those names in held folders.
Result<void> carryAttributes(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                             const std::string& to);

// What a dated copy keeps of the photo it was made from: the user.*
// extended attributes (tags, comments, where it came from) and the access
// control list with the permission bits (never the set-user-ID and
// set-group-ID bits). Its owner stays the person who made it. A file system
// that keeps no extended attributes or lists on either side is not a
// failure; any other refused step is. Both files are opened without
// following a link.
Result<void> carryCopyAttributes(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                                 const std::string& to);

// Renames `from` to `to` in one step, refusing (std::errc::file_exists) when
// anything exists at `to`: an item that appears there meanwhile is never
// replaced. Where the file system has no such rename, a hard link at `to`
// followed by removing `from` does the same.
Result<void> renameNoReplace(const Path& from, const Path& to);
Result<void> renameNoReplace(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                             const std::string& to);
// Renames `from` to `to` in the held folder, replacing an item at `to`.
Result<void> rename(const HeldFolder& folder, const std::string& from, const std::string& to);

// Puts `replacement` in the place of `original` with one rename in the same
// folder. The replacement takes over the original's permission bits. The
// original's contents are changed by nothing but that rename. The folder is
// flushed afterwards unless `flushFolder` is false (the caller then syncs the
// file system later).
Result<void> replaceItem(const Path& original, const Path& replacement, bool flushFolder = true);

// An open, read-only handle on a file that a replace is about to take the
// name of. The replaced file's storage is given back when its last name and
// its last handle are gone, which for a large file takes tens of
// milliseconds: with the handle held, that happens when the handle closes,
// which `releaseInBackground` lets another thread do while the batch goes
// on. An empty handle holds nothing.
class HeldFile {
public:
    HeldFile() = default;
    // The file at the path (not followed when it is a symbolic link); an
    // empty handle when it cannot be opened.
    static HeldFile open(const Path& path);
    static HeldFile open(const HeldFolder& folder, const std::string& name);
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    bool holds() const { return fd_ >= 0; }

private:
    explicit HeldFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Closes the handles on a thread of its own, which the returned object waits
// for when it is destroyed or replaced; closes them at once when no thread
// can be started.
class BackgroundRelease {
public:
    BackgroundRelease() = default;
    explicit BackgroundRelease(std::vector<HeldFile> files);
    BackgroundRelease(BackgroundRelease&&) noexcept = default;
    BackgroundRelease& operator=(BackgroundRelease&& other) noexcept;
    ~BackgroundRelease();

private:
    std::thread thread_;
};

// Copies an ordinary file to a new path, keeping its exact permission bits
// and modification date; refuses when anything exists at the target. A copy
// that fails part-way is removed. The holes of a sparse file stay holes (see
// copyContents), so a copy takes no more of the disk than its original.
Result<void> copyFile(const Path& from, const Path& to);
// The same between held folders; a link at `from` is refused.
Result<void> copyFile(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                      const std::string& to);

// Copies the first `size` bytes of the open file `from` into the open file
// `to` at the same offsets, leaving `to` exactly `size` bytes long (less when
// `from` ends sooner). Only the parts of `from` that hold data are copied
// (found with SEEK_DATA and SEEK_HOLE); its holes stay holes in `to`,
// whose length a final ftruncate sets, so a 6 GB file with 64 KB of data
// costs 64 KB of disk, not 6 GB. The kernel copies the data where it can
// (copy_file_range); reads and writes do it otherwise. `to` must be empty.
Result<void> copyContents(int from, int to, std::uint64_t size);

// For tests: the call that copies a range from one file into another in
// place of copy_file_range (the same arguments and results, with errno set on
// failure), so that a short or failed copy can be made to happen; nullptr
// puts copy_file_range back.
using CopyRangeCall = long (*)(int from, std::int64_t* fromOffset, int to, std::int64_t* toOffset,
                               std::size_t length);
void setCopyRangeCallForTesting(CopyRangeCall call);

// The space of the file system that holds an open file or folder, in bytes:
// what an unprivileged process may still use, and the whole.
struct DiskSpace {
    std::uint64_t available = 0;
    std::uint64_t total = 0;
};
Result<DiskSpace> diskSpace(int fd);

// The bytes that an ordinary file's contents take on disk (its allocated
// blocks, st_blocks * 512), which for a sparse file is far below its length;
// links are not followed.
Result<std::uint64_t> allocatedBytes(const Path& path);
Result<std::uint64_t> allocatedBytes(const HeldFolder& folder, const std::string& name);

// Sets the modification date of an item; its access date is left as it is.
// (Linux has no call that sets a file's creation date.)
Result<void> setModificationDate(const Path& path, Instant date);
Result<void> setModificationDate(const HeldFolder& folder, const std::string& name, Instant date);

// Removes a file or an empty folder.
Result<void> remove(const Path& path);
// Removes the file (or link) of that name in the held folder; never a folder.
Result<void> remove(const HeldFolder& folder, const std::string& name);

// Writes a line to standard error when the QUILLMERE_DEBUG environment
// variable is set; otherwise does nothing.
void debugLog(std::string_view message);

// Creates a folder and any missing parents; an existing folder is fine.
Result<void> createDirectories(const Path& path);

} // namespace qm::FileOps
