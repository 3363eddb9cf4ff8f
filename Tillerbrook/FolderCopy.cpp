/*
 * Replaces a folder copy of the program with one unpacked from a tar archive, leaving the old copy
 * untouched until the new one is complete. `findFolderCopy` derives the copy's root from a marker
 * beside the executable. `replaceFolderCopy` unpacks into a hidden folder next to that root,
 * checks the program's files there, syncs them and swaps the two folders by renaming. Unpacking
 * and removal go through folder descriptors and follow no links, so a link made by one entry
 * cannot lead a later one elsewhere. Errors travel up as texts.
 */
#include "Tillerbrook/FolderCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtDebug>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::updates {
namespace {

constexpr qsizetype kMaxMarkerBytes = 256;

// Owns one file descriptor and closes it when it is replaced or destroyed; -1 stands for none.
// Declaring the moves rules out copies, so two objects cannot close the same descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // The other side is emptied before `reset` runs. Even a move onto itself keeps the
        // descriptor open, because `reset` then finds -1 and closes nothing.
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::unexpected<QString> refuse(const QString& reason) { return std::unexpected(reason); }

// Takes the error number as a value: the caller reads errno right after the failed call, before
// another call can change it.
QString systemError(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

// Folders that belong to the system: a copy there, or at "/", is never the
// user's to replace.
bool isSystemFolder(const QString& folder)
{
    static const char* const systemRoots[] = {"/usr",   "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                                              "/etc",   "/boot", "/proc", "/sys", "/dev",   "/run",   "/var"};
    if (folder == QLatin1String("/")) return true;
    for (const char* root : systemRoots) {
        const QString prefix = QLatin1String(root);
        // The added slash limits the match to whole names: "/usr" and "/usr/x" match, "/usrx" does
        // not.
        if (folder == prefix || folder.startsWith(prefix + QLatin1Char('/'))) return true;
    }
    return false;
}

// The first line of a small regular file opened without following links,
// trimmed; none when it is missing, not regular or too long.
std::optional<QByteArray> readMarker(int folderFd, const char* name)
{
    // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer. With it the open
    // returns, and the check for a regular file refuses the FIFO.
    UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxMarkerBytes)
        return std::nullopt;
    // One byte more than the limit, so that a file that grew after its size was taken shows up as
    // 257 bytes read and is refused.
    std::array<char, kMaxMarkerBytes + 1> buffer{};
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 || n > kMaxMarkerBytes) return std::nullopt;
    QByteArray text(buffer.data(), n);
    if (const qsizetype end = text.indexOf('\n'); end >= 0) text.truncate(end);
    return text.trimmed();
}

// The parts of a path split at "/", without empty and "." parts; none when
// a part is "..".
std::optional<std::vector<std::string>> pathParts(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop also runs with `start` at the very end, for the part after a final slash. "a//./b/"
    // gives "a" and "b", and an empty path gives an empty list, which callers must check for.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// A link's target may climb (with leading "..") at most to the new folder's
// root from the link's own folder, `depth` levels below it, and then only
// descend. Every folder on the way up is a real folder made here, and every
// link on the way down obeys the same rule, so no chain of links leads out.
bool linkStaysInside(std::string_view target, std::size_t depth)
{
    if (target.empty() || target.front() == '/') return false;
    bool descended = false;
    std::size_t climbs = 0;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            // At depth 1, "../x" passes and "../../x" fails at the second climb. "a/../b" fails at
            // any depth, since "a" may be a link and ".." would then start from wherever it leads.
            if (descended || ++climbs > depth) return false;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        start = end + 1;
    }
    return true;
}

// Opens the folder `parts[0..count)` below `rootFd`, one part at a time and
// never through a link, making missing folders when `make` is set.
std::expected<UniqueFd, QString> openFolder(int rootFd, const std::vector<std::string>& parts, std::size_t count,
                                            bool make)
{
    // Works on a duplicate, so that closing `current` at each step leaves the caller's descriptor
    // open. With a count of 0 the duplicate itself is the result.
    UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return refuse(systemError("a folder cannot be opened", errno));
    for (std::size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        // A name that exists is accepted here whatever it is; the open below then refuses it if it
        // is a link or a file. Mode 0700 lets the following entries be written inside, and a
        // folder's own entry sets the final mode.
        if (make && ::mkdirat(current.get(), part, 0700) != 0 && errno != EEXIST)
            return refuse(systemError("a folder cannot be made", errno));
        UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return refuse(QStringLiteral("an entry lies inside a link or a file: %1").arg(QString::fromStdString(parts[i])));
            return refuse(systemError("a folder cannot be opened", errno));
        }
        // The move closes the folder one level up, so only one descriptor of the path stays open.
        current = std::move(next);
    }
    return current;
}

// Also used for the archive reader's error texts, which may be null like the names; null becomes
// an empty text.
QString entryName(const char* name) { return QString::fromLocal8Bit(name ? name : ""); }

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A write may be interrupted or take only part of the data, so the loop retries or goes on
        // from where it stopped. A result of 0 counts as a failure, as it could otherwise repeat
        // without end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// Removes `name` in `parentFd` and everything below it, never following a
// link; true when it is gone.
bool removeTree(int parentFd, const char* name, int depth = 0)
{
    // Each level keeps a folder open and a call on the stack, so the descent is bounded. Beyond
    // the bound the result is false and that part of the tree stays.
    if (depth > 256) return false;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A name that is already gone counts as removed. ELOOP and ENOTDIR mean a link or a file,
        // which is unlinked itself without touching what a link points to; other errors leave the
        // entry alone.
        if (errno == ENOENT) return true;
        if (errno != ELOOP && errno != ENOTDIR) return false;
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    }
    // A folder without write permission could not be emptied.
    ::fchmod(fd, 0700);
    // On success the stream takes over the descriptor, and closing the stream closes both. On
    // failure the descriptor is still this function's to close.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return false;
    }
    // The names are gathered before anything is removed, because POSIX does not say what reading a
    // folder yields while its entries change.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
    }
    bool removed = true;
    // The recursive call stands before the "&&", so the remaining children are still removed after
    // one has failed.
    for (const std::string& child : names) removed = removeTree(::dirfd(folder), child.c_str(), depth + 1) && removed;
    ::closedir(folder);
    return removed && (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// The new folder holds the program's executable, a regular executable file,
// and its marker with the running copy's text, both where the running copy
// has them.
std::expected<void, QString> checkProgramFiles(int folderFd, const FolderCopy& copy)
{
    const auto executable = pathParts(QFile::encodeName(copy.executable).toStdString());
    const auto marker = pathParts(QFile::encodeName(copy.marker).toStdString());
    if (!executable || executable->empty() || !marker || marker->empty())
        return refuse(QStringLiteral("the program's files are not named"));
    const QString missing = QStringLiteral("the update does not hold %1").arg(copy.executable);
    // Opens only the folder that holds the file: for "bin/app" that is "bin", and "app" is then
    // looked up in it without following a link. A link in place of the executable is therefore
    // refused.
    auto folder = openFolder(folderFd, *executable, executable->size() - 1, false);
    if (!folder) return refuse(missing);
    struct stat info {};
    if (::fstatat(folder->get(), executable->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
        return refuse(missing);
    auto markerFolder = openFolder(folderFd, *marker, marker->size() - 1, false);
    const auto text = markerFolder ? readMarker(markerFolder->get(), marker->back().c_str()) : std::nullopt;
    // The text must match exactly, because `findFolderCopy` derives the root from it: with other
    // steps in it, the next search would arrive at another folder.
    if (!text || *text != copy.markerText)
        return refuse(QStringLiteral("the update does not hold the folder copy's marker %1").arg(copy.marker));
    return {};
}

// Wrapped to fit `FolderRename`, so that a caller's own function can stand in for it. Such a
// function must report failure the same way, with a nonzero result and errno set.
int systemRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

} // namespace

bool mayBeFolderCopyRoot(const QString& root, const QString& home)
{
    if (root.isEmpty() || !root.startsWith(QLatin1Char('/')) || isSystemFolder(root)) return false;
    // The home folder may be neither the root nor inside it: with the home "/home/u", both
    // "/home/u" and "/home" are refused and "/home/u/app" is accepted. An unknown home skips this
    // test.
    return home.isEmpty() || (home != root && !home.startsWith(root + QLatin1Char('/')));
}

std::optional<FolderCopy> findFolderCopy(const QString& executable, const QString& markerName)
{
    // Links are resolved first, so a program started through a link is looked for where its file
    // really lies. The path is empty when the file does not exist.
    const QString program = QFileInfo(executable).canonicalFilePath();
    if (program.isEmpty() || markerName.isEmpty() || markerName.contains(QLatin1Char('/'))) return std::nullopt;
    const QString programFolder = QFileInfo(program).absolutePath();
    UniqueFd folder(::open(QFile::encodeName(programFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::nullopt;
    const auto text = readMarker(folder.get(), QFile::encodeName(markerName).constData());
    // An empty marker is refused; a copy whose root is the program's own folder says so with ".".
    if (!text || text->isEmpty()) return std::nullopt;
    // Only steps up are allowed, so the root holds the executable.
    for (const QByteArray& step : text->split('/'))
        if (!step.isEmpty() && step != "." && step != "..") return std::nullopt;
    // For a program in "/opt/app/bin" with the marker "..", the root becomes "/opt/app" and the
    // executable is later stored as "bin/" and its name.
    const QString root = QFileInfo(programFolder + QLatin1Char('/') + QFile::decodeName(*text)).canonicalFilePath();
    // The home path is resolved as well, since the two are compared as text and a link in one of
    // them would hide a match.
    if (!mayBeFolderCopyRoot(root, QFileInfo(QDir::homePath()).canonicalFilePath())) return std::nullopt;
    const QDir rootDir(root);
    FolderCopy copy;
    copy.root = root;
    copy.executable = rootDir.relativeFilePath(program);
    copy.marker = rootDir.relativeFilePath(programFolder + QLatin1Char('/') + markerName);
    // Kept so that `checkProgramFiles` can ask for the same text in the new copy.
    copy.markerText = *text;
    if (copy.executable.startsWith(QLatin1String(".."))) return std::nullopt;
    return copy;
}

bool canReplaceFolderCopy(const FolderCopy& copy)
{
    const QFileInfo root(copy.root);
    if (copy.root.isEmpty() || !root.isDir() || root.isSymLink()) return false;
    const QByteArray rootPath = QFile::encodeName(root.absoluteFilePath());
    const QByteArray parentPath = QFile::encodeName(root.absolutePath());
    // The parent must be writable because the swap renames entries in it, and the root because the
    // old copy is emptied afterwards. This is only an early answer: `replaceFolderCopy` does not
    // call it and reports its own errors.
    return ::access(rootPath.constData(), W_OK | X_OK) == 0 && ::access(parentPath.constData(), W_OK | X_OK) == 0;
}

// Puts the contents of the archive's single top folder straight into `folderFd`. On failure it
// leaves behind what it has made so far, and the caller has to remove it.
std::expected<void, QString> unpackFolderArchive(QByteArrayView bytes, int folderFd, const UnpackLimits& limits)
{
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader) return refuse(QStringLiteral("the archive reader cannot start"));
    // Only these filters and the tar format are switched on, so an archive of another kind is
    // refused.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    // The reader works on the caller's memory without copying it, so `bytes` must stay valid until
    // the reader is freed.
    if (archive_read_open_memory(reader.get(), bytes.data(), std::size_t(bytes.size())) != ARCHIVE_OK)
        return refuse(QStringLiteral("the update is not a tar archive: %1").arg(entryName(archive_error_string(reader.get()))));

    std::string top;
    qint64 entries = 0;
    qint64 written = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning from the reader is not ARCHIVE_OK either, so it ends the unpacking like an
        // error.
        if (status != ARCHIVE_OK)
            return refuse(QStringLiteral("the archive cannot be read: %1").arg(entryName(archive_error_string(reader.get()))));
        if (++entries > limits.maxEntries) return refuse(QStringLiteral("the archive has too many entries"));

        const char* rawName = archive_entry_pathname(entry);
        const QString name = entryName(rawName);
        if (!rawName || *rawName == '\0') return refuse(QStringLiteral("an entry has no name"));
        const std::string_view path(rawName);
        if (path.size() > std::size_t(limits.maxPathBytes)) return refuse(QStringLiteral("an entry's name is too long"));
        if (path.front() == '/') return refuse(QStringLiteral("an entry has an absolute path: %1").arg(name));
        auto parts = pathParts(path);
        if (!parts) return refuse(QStringLiteral("an entry's path holds \"..\": %1").arg(name));
        if (parts->empty()) return refuse(QStringLiteral("an entry has no name: %1").arg(name));
        // Everything lies in one top-level folder, whose contents are the copy.
        if (top.empty()) top = parts->front();
        else if (parts->front() != top)
            return refuse(QStringLiteral("an entry lies outside the archive's folder: %1").arg(name));
        // Drops the top folder's name: "app-2/bin/app" becomes "bin/app", and the entry for
        // "app-2" itself becomes empty. The depth limit counts what is left.
        parts->erase(parts->begin());
        if (parts->size() > std::size_t(limits.maxDepth)) return refuse(QStringLiteral("an entry lies too deep: %1").arg(name));

        // A hard link names another entry by its path, which the check for symbolic links below
        // does not cover.
        if (archive_entry_hardlink(entry)) return refuse(QStringLiteral("an entry is a hard link: %1").arg(name));
        const mode_t mode = archive_entry_mode(entry);
        if (mode & (S_ISUID | S_ISGID))
            return refuse(QStringLiteral("an entry sets the user or group ID: %1").arg(name));
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
            return refuse(QStringLiteral("an entry is a device, FIFO or socket: %1").arg(name));
        // The caller's folder stands in for the top folder, so nothing is made for this entry and
        // its mode is not used.
        if (parts->empty()) {
            if (type != AE_IFDIR) return refuse(QStringLiteral("the archive's top entry is not a folder"));
            continue;
        }

        if (type == AE_IFDIR) {
            // The folder may exist already, made for an entry inside it that came first; then only
            // its mode changes. The mask turns 0777 into 0755 and 0500 into 0700, so later entries
            // can still be written into it.
            auto folder = openFolder(folderFd, *parts, parts->size(), true);
            if (!folder) return refuse(folder.error());
            ::fchmod(folder->get(), (mode & 0755) | 0700);
            continue;
        }
        // Archives need not list a folder before its files, so missing ones are made here.
        auto folder = openFolder(folderFd, *parts, parts->size() - 1, true);
        if (!folder) return refuse(folder.error());
        const char* leaf = parts->back().c_str();
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // The depth is the number of folders above the link: "lib/x" has 2 parts and depth 1,
            // so its target may climb once.
            if (!target || !linkStaysInside(target, parts->size() - 1))
                return refuse(QStringLiteral("a link points outside the folder: %1").arg(name));
            if (::symlinkat(target, folder->get(), leaf) != 0)
                return refuse(errno == EEXIST ? QStringLiteral("an entry comes twice: %1").arg(name)
                                              : systemError("a link cannot be made", errno));
            continue;
        }
        // Refuses an oversized file before it is made. `written` is within the limit at this
        // point, so subtracting it avoids the overflow that adding a huge size could cause.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.maxBytes - written)
            return refuse(QStringLiteral("the archive unpacks to too many bytes"));
        // O_EXCL makes a second entry of the same name fail instead of writing over the first or
        // through a link. The file stays private with 0600 until its content is complete.
        UniqueFd file(::openat(folder->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid())
            return refuse(errno == EEXIST ? QStringLiteral("an entry comes twice: %1").arg(name)
                                          : systemError("a file cannot be made", errno));
        for (;;) {
            // The reader fills the gaps of a sparse file with zeros, and these count towards the
            // limit too.
            const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n < 0)
                return refuse(QStringLiteral("the archive cannot be read: %1").arg(entryName(archive_error_string(reader.get()))));
            if (n == 0) break;
            // The header's size is not trusted: the bytes are counted.
            written += n;
            if (written > limits.maxBytes) return refuse(QStringLiteral("the archive unpacks to too many bytes"));
            if (!writeAll(file.get(), buffer.data(), std::size_t(n))) return refuse(systemError("a file cannot be written", errno));
        }
        // Write access for group and others is dropped and the owner can always read and write:
        // 0775 becomes 0755 and 0444 becomes 0644.
        if (::fchmod(file.get(), (mode & 0755) | 0600) != 0) return refuse(systemError("a file's mode cannot be set", errno));
    }
    if (top.empty()) return refuse(QStringLiteral("the archive is empty"));
    return {};
}

std::expected<void, QString> replaceFolderCopy(const FolderCopy& copy, QByteArrayView archive, const UnpackLimits& limits,
                                               const FolderRename& renameHook)
{
    const FolderRename rename = renameHook ? renameHook : FolderRename(systemRename);
    const QFileInfo rootInfo(copy.root);
    const QByteArray rootName = QFile::encodeName(rootInfo.fileName());
    if (copy.root.isEmpty() || rootName.isEmpty() || !rootInfo.isAbsolute())
        return refuse(QStringLiteral("the folder copy has no name"));
    // The steps that follow name their folders relative to this descriptor, so they keep working
    // in the same parent even if its path is renamed meanwhile.
    UniqueFd parent(::open(QFile::encodeName(rootInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return refuse(systemError("the folder holding the copy cannot be opened", errno));
    struct stat rootStat {};
    // A root that is a link is refused, as the rename would replace the link and not the folder
    // behind it. The mode read here is given to the new folder later.
    if (::fstatat(parent.get(), rootName.constData(), &rootStat, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(rootStat.st_mode))
        return refuse(QStringLiteral("the folder copy is not a folder"));

    // The new copy is made in a hidden folder beside the old one.
    QByteArray suffix, staging;
    // Only a name already in use leads to another try, with a new random suffix, and at most 22
    // are made. The folder lies beside the old copy because a rename works only within one file
    // system.
    for (int attempt = 0;; ++attempt) {
        suffix = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        staging = '.' + rootName + ".new-" + suffix;
        if (::mkdirat(parent.get(), staging.constData(), 0700) == 0) break;
        if (errno != EEXIST || attempt > 20) return refuse(systemError("a folder for the update cannot be made", errno));
    }
    // Callers hand over a finished text, so the removal may change errno without altering the
    // reported reason.
    const auto discard = [&](const QString& reason) {
        if (!removeTree(parent.get(), staging.constData()))
            qWarning().noquote() << "The unfinished update could not be removed:" << QFile::decodeName(staging);
        return refuse(reason);
    };
    {
        UniqueFd stagingFd(::openat(parent.get(), staging.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!stagingFd.valid()) return discard(systemError("the folder for the update cannot be opened", errno));
        if (auto unpacked = unpackFolderArchive(archive, stagingFd.get(), limits); !unpacked) return discard(unpacked.error());
        // Checked before the swap, so an archive without the program is dropped while the old copy
        // is still in place. The new root then takes the old one's mode, without write access for
        // group and others.
        if (auto checked = checkProgramFiles(stagingFd.get(), copy); !checked) return discard(checked.error());
        ::fchmod(stagingFd.get(), (rootStat.st_mode & 0755) | 0700);
        // The new files are on disk before their folder takes the old one's name.
        if (::syncfs(stagingFd.get()) != 0) return discard(systemError("the update cannot be written to disk", errno));
    }

    QByteArray old;
    // The exchange swaps both names in one step, so the root's name is never missing. Afterwards
    // the staging name holds the old copy, which is removed at the end.
    if (rename(parent.get(), staging.constData(), parent.get(), rootName.constData(), RENAME_EXCHANGE) == 0) {
        old = staging;
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // No exchange on this file system: the old copy steps aside, the new
        // one takes its name, and the old one comes back if that fails.
        old = '.' + rootName + ".old-" + suffix;
        struct stat taken {};
        // The name must be free, since a plain rename could replace an empty folder there. Only
        // ENOENT proves that it is; an existing entry or another error stops here with nothing
        // moved.
        if (::fstatat(parent.get(), old.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return discard(QStringLiteral("the folder copy cannot be moved aside"));
        if (rename(parent.get(), rootName.constData(), parent.get(), old.constData(), 0) != 0)
            return discard(systemError("the folder copy cannot be moved aside", errno));
        if (rename(parent.get(), staging.constData(), parent.get(), rootName.constData(), 0) != 0) {
            // Built before the next rename, which could overwrite errno.
            const QString reason = systemError("the update cannot take the folder copy's place", errno);
            if (rename(parent.get(), old.constData(), parent.get(), rootName.constData(), 0) != 0) {
                const QString kept = rootInfo.absolutePath() + QLatin1Char('/') + QFile::decodeName(old);
                qCritical().noquote() << "The folder copy could not be put back; it is at" << kept;
                // Only the staging folder is removed here. The old copy stays under its hidden
                // name, and the message tells the user where to find it.
                return discard(reason + QStringLiteral("; the old copy is at ") + kept);
            }
            return discard(reason);
        }
    } else {
        // The exchange failed for a reason that plain renames would not get round, so the old copy
        // stays as it was.
        return discard(systemError("the update cannot take the folder copy's place", errno));
    }
    ::fsync(parent.get());
    // The new copy is already in place, so leftovers of the old one are only logged and the update
    // still counts as done. The parent is synced first, so that the renames are on disk before the
    // old files go.
    if (!removeTree(parent.get(), old.constData()))
        qWarning().noquote() << "The replaced folder copy could not be removed:" << QFile::decodeName(old);
    return {};
}

} // namespace qm::updates
