#pragma once
// Tar archives made in memory for the tests of folder-copy updates, with
// libarchive's writer, which stores names, links and modes as given (so
// hostile entries can be made), and a fake installed folder copy.

#include "Tillerbrook/FolderCopy.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qm::updates::test {

struct ArchiveEntry {
    std::string path;
    unsigned type = AE_IFREG;
    int mode = 0644;
    std::string data;
    std::string link;     // a symbolic link's target
    std::string hardlink; // the entry that a hard link repeats
};

inline ArchiveEntry folderEntry(std::string path) { return ArchiveEntry{std::move(path), AE_IFDIR, 0755, {}, {}, {}}; }
inline ArchiveEntry fileEntry(std::string path, std::string data, int mode = 0644)
{
    return ArchiveEntry{std::move(path), AE_IFREG, mode, std::move(data), {}, {}};
}
inline ArchiveEntry linkEntry(std::string path, std::string target)
{
    return ArchiveEntry{std::move(path), AE_IFLNK, 0777, {}, std::move(target), {}};
}
inline ArchiveEntry hardLinkEntry(std::string path, std::string to)
{
    return ArchiveEntry{std::move(path), AE_IFREG, 0755, {}, {}, std::move(to)};
}
inline ArchiveEntry specialEntry(std::string path, unsigned type) { return ArchiveEntry{std::move(path), type, 0644, {}, {}, {}}; }

enum class ArchiveFilter { gzip, xz };

inline QByteArray makeArchive(const std::vector<ArchiveEntry>& entries, ArchiveFilter filter = ArchiveFilter::gzip)
{
    QByteArray out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (filter == ArchiveFilter::gzip) archive_write_add_filter_gzip(writer);
    else archive_write_add_filter_xz(writer);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
            static_cast<QByteArray*>(sink)->append(static_cast<const char*>(data), qsizetype(size));
            return la_ssize_t(size);
        },
        nullptr);
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, mode_t(e.mode));
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty() ? la_int64_t(e.data.size()) : 0);
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The entries of a good new version: the executable and the marker where the
// fake copy has them, a library with its version link and a data file.
inline std::vector<ArchiveEntry> goodEntries(const std::string& top = "Quillmere-2.0")
{
    return {
        folderEntry(top),
        folderEntry(top + "/bin"),
        fileEntry(top + "/bin/quillmere", "new program", 0755),
        fileEntry(top + "/bin/quillmere-folder-copy", "..\n"),
        fileEntry(top + "/lib/libthing.so.1.2", "new library"),
        linkEntry(top + "/lib/libthing.so.1", "libthing.so.1.2"),
        fileEntry(top + "/share/doc/notes.txt", "new notes"),
        linkEntry(top + "/share/doc/library", "../../lib/libthing.so.1"),
    };
}

// A fake installed copy "<parent>/Quillmere": bin/quillmere with its
// marker ".." beside it, and an old library that the new version drops.
inline FolderCopy makeInstalledCopy(const QString& parent)
{
    const QString root = parent + QStringLiteral("/Quillmere");
    QDir().mkpath(root + QStringLiteral("/bin"));
    QDir().mkpath(root + QStringLiteral("/lib"));
    const auto write = [](const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.setPermissions(permissions);
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    write(root + QStringLiteral("/bin/quillmere"), "old program", owner | QFileDevice::ExeOwner);
    write(root + QStringLiteral("/bin/quillmere-folder-copy"), "..\n", owner);
    write(root + QStringLiteral("/lib/libold.so"), "old library", owner);
    FolderCopy copy;
    copy.root = QFileInfo(root).canonicalFilePath();
    copy.executable = QStringLiteral("bin/quillmere");
    copy.marker = QStringLiteral("bin/quillmere-folder-copy");
    copy.markerText = "..";
    return copy;
}

// Every path below `folder` (links not followed) with the file's bytes, a
// link's target or "<folder>".
inline QMap<QString, QByteArray> treeOf(const QString& folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray value;
        if (info.isSymLink()) value = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir()) value = "<folder>";
        else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            value = file.readAll();
        }
        tree.insert(QDir(folder).relativeFilePath(path), value);
    }
    return tree;
}

} // namespace qm::updates::test
