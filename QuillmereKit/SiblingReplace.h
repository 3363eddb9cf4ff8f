#pragma once
// The one way an original file is rewritten, shared by the writer (an
// in-place write, a RAW photo's sidecar) and the restorer: the new contents
// go into a new hidden sibling in the original's folder, are checked and
// flushed to disk, and one rename puts the sibling in the original's place,
// only while the original is still the file that was read. Also the names of
// those siblings, and the removal of the ones that interrupted runs left.
//
// Every step acts on the held folder and names in it through FileOps; none
// follows a link at a name.
//
// Threads: free functions without shared state, and a PreparedReplace that
// one thread at a time uses (it may move between threads); any thread may
// call them.

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/WriteError.h"
#include "QuillmereKit/WriteFailure.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

// A new hidden sibling name for the original, in its folder:
// ".quillmere-" + a new UUID (upper-case) + "." + the original's extension
// (a name without extension gives a name ending in "."). Nothing is created;
// every call gives a new name.
std::filesystem::path temporarySiblingURL(const std::filesystem::path& original);
// The name alone, for an original of that name.
std::string temporarySiblingName(const std::string& original);

// Whether the whole name has the form that temporarySiblingName gives:
// ".quillmere-", an upper-case UUID (8-4-4-4-12), "." and any extension.
bool isTemporarySiblingName(std::string_view name);

// Removes the hidden siblings that interrupted writes and restores left in
// the folder: regular files whose whole name has the form of
// `temporarySiblingURL` (".quillmere-", an upper-case UUID, ".", any
// extension). Nothing else is touched; links, folders and other hidden files
// stay. Returns how many were removed.
std::size_t removeStaleSiblings(const std::filesystem::path& folder);
// The same in a held folder.
std::size_t removeStaleSiblings(const FileOps::HeldFolder& folder);

// The reasons of a write that is refused before the original changes.
// The original has other names (hard links), which a replace would leave
// with the old contents.
WriteError hardLinkedError();
// The original is no longer the file that was read.
WriteError changedMeanwhileError();

// The one way an original is rewritten, for an in-place write and for a
// restore: the new contents go into a new hidden sibling (never replacing
// anything), which must pass `check`; it gets the modification date
// `modified` (when given) and the original's owner, group, extended
// attributes, permission bits and access control list. Then
// `beforeReplace` (when given) runs, the sibling's contents are flushed to
// disk (by the commit, or on a flusher's thread that the commit waits for),
// the original must still be the file that was read (`read`: same device,
// inode, size and modification time) with one name only, and one rename
// puts the sibling in its place. The identity is the one taken on the open file when its bytes
// were read for this write, so exactly those bytes are known to be what the
// replace discards. Every failure removes the sibling and leaves the
// original as it was; nothing can fail after the rename.
struct SiblingReplace {
    // The original's path, for the texts of failures; with `folder` absent,
    // its folder is opened from it (a link as the last part refused).
    std::filesystem::path original;
    FileOps::FileIdentity read;
    std::string_view bytes;
    // Checks the written sibling, the file `sibling` in the held folder.
    std::function<std::expected<void, WriteFailure>(const FileOps::HeldFolder& folder, const std::string& sibling)>
        check;
    std::optional<Instant> modified;
    std::function<std::expected<void, WriteFailure>()> beforeReplace;
    // Flush the folder's entry after the rename (a batch flushes all at its
    // end instead).
    bool flushFolder = false;
    // The original's folder, held, and its name there; every step of the
    // replace acts on them.
    std::optional<FileOps::HeldFolder> folder = std::nullopt;
    std::string name = {};
    // The ranges of `bytes` that the original holds too (its picture data),
    // which the kernel copies from it rather than they being written from
    // memory; the original must still be the file that was read.
    std::span<const FileOps::SharedRange> shared = {};
};
std::expected<void, WriteFailure> replaceThroughSibling(const SiblingReplace& step);

// The same step in two halves, for a caller that saves something (the undo
// log) once for several photos before they are put in place: `prepare` does
// everything up to `beforeReplace` (which it does not call), and the
// prepared replace's `commit` flushes the sibling's contents (or waits for
// the flush that `startFlush` began), checks the original and renames. A
// prepared replace that is dropped without a commit removes its sibling.
class PreparedReplace {
public:
    PreparedReplace(FileOps::HeldFolder folder, std::string name, std::string sibling, std::filesystem::path original,
                    FileOps::FileIdentity read, bool flushFolder);
    PreparedReplace(PreparedReplace&& other) noexcept;
    PreparedReplace& operator=(PreparedReplace&&) = delete;
    PreparedReplace(const PreparedReplace&) = delete;
    ~PreparedReplace();

    std::expected<void, WriteFailure> commit();

    // Hands the sibling's flush to the flusher, so that the disk works on it
    // while the caller goes on; the commit waits for its result.
    void startFlush(FileOps::Flusher& flusher);
    // Tells the commit that the sibling's contents are on disk already,
    // flushed with everything else of its file system after it was written
    // (FileOps::flushFileSystem, which succeeded): the commit flushes it no
    // more. Does nothing once a flush of its own was started.
    void flushedWithFileSystem();
    // The held folder of the original and its sibling.
    const FileOps::HeldFolder& folder() const { return folder_; }

    // After a commit, a handle on the file that the rename replaced, so that
    // its storage is given back when the caller lets it go (see
    // FileOps::HeldFile); empty before a commit or when it could not be
    // opened.
    FileOps::HeldFile takeReplaced() { return std::move(replaced_); }

private:
    FileOps::HeldFolder folder_;
    std::string name_;
    std::string sibling_;
    std::filesystem::path original_; // for the texts of failures
    FileOps::FileIdentity read_;
    bool flushFolder_ = false;
    bool pending_ = true;
    // The flush of the sibling's contents, under way, and its result once
    // known (a failed flush is never tried again, as the system may report
    // a lost write only once: the commit fails).
    std::optional<std::future<FileOps::Result<void>>> flushing_;
    std::optional<FileOps::Result<void>> flushed_;
    FileOps::HeldFile replaced_;
};
std::expected<PreparedReplace, WriteFailure> prepareReplace(const SiblingReplace& step);

} // namespace qm
