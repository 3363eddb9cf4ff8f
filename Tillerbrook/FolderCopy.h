#pragma once
// Replacing a self-contained folder copy of the program with a new one.
//
// A folder copy is a folder that holds the program and everything it needs,
// started from where the user put it. Its packaging writes a marker file
// next to the executable whose one line names the folder's root relative to
// the executable's folder ("." or ".." steps only, such as ".."); a program
// without the marker, or whose root would be a system folder (anything
// under /usr and the like), the home folder or one of its ancestors, is
// not a folder copy.
//
// A new version of a folder copy comes as a tar archive (gzip or xz), whose
// entries all lie inside one top-level folder; the contents of that folder
// become the new copy. It is unpacked, only after its signature has been
// checked, into a new hidden folder beside the copy (so on the same file
// system), by our own code that opens every path component without
// following links. Refused whole: absolute paths, "..", entries outside
// the top-level folder, links whose target could lead outside the new
// folder, hard links, devices, FIFOs and sockets, set-user-ID and
// set-group-ID bits, duplicate entries, more entries or bytes than the
// limits allow, and an archive without the program's executable (a regular,
// executable file at the same place as the running one) and marker (with
// the same text). The new folder then takes the old one's place in one
// exchange of the two names, or, where the file system cannot exchange, by
// two renames that put the old folder back when the second fails; the old
// folder is removed afterwards. On any failure the copy is left as it was
// and nothing new is left behind.
//
// Threads: any; each call works on its own files.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace qm::updates {

struct FolderCopy {
    // The folder copy's root, absolute and canonical.
    QString root;
    // The executable and the marker, relative to the root ("bin/quillmere").
    QString executable;
    QString marker;
    // The marker's one line.
    QByteArray markerText;

    QString executablePath() const { return root + QLatin1Char('/') + executable; }
};

// False for folders that are never a program's own copy: "/", system
// folders (/usr, /bin, /etc and the like, and everything below them), and
// `home` or a folder that holds it. Both paths are canonical.
bool mayBeFolderCopyRoot(const QString& root, const QString& home);

// The folder copy that `executable` belongs to, read from the marker file
// `markerName` next to it; none when it is not a folder copy.
std::optional<FolderCopy> findFolderCopy(const QString& executable, const QString& markerName);

// True when the user can write both the copy's root and the folder holding
// it, which the exchange needs.
bool canReplaceFolderCopy(const FolderCopy& copy);

struct UnpackLimits {
    qint64 maxBytes = qint64(2) << 30;
    qint64 maxEntries = 100'000;
    int maxDepth = 64;
    int maxPathBytes = 4'096;
};

// The rename step of the exchange: renameat2's arguments and result (with
// errno set). Tests put a failing one in to follow the fallback.
using FolderRename = std::function<int(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)>;

// Unpacks a tar archive held in memory into the open, empty folder
// `folderFd` by the rules above (the checks of the program's own files
// excepted); the reason when it refuses, with whatever it made left behind
// for the caller to remove.
std::expected<void, QString> unpackFolderArchive(QByteArrayView archive, int folderFd, const UnpackLimits& limits = {});

// Unpacks `archive` beside `copy`, checks it and puts it in the copy's
// place; the reason when anything fails, with the copy left as it was.
std::expected<void, QString> replaceFolderCopy(const FolderCopy& copy, QByteArrayView archive,
                                               const UnpackLimits& limits = {}, const FolderRename& rename = {});

} // namespace qm::updates
