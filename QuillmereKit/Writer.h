#pragma once
// Writing one planned date into one photo, and the small file operations that
// the writer and the restorer share.
//
// `Writer::write` changes metadata only. A JPEG, HEIC, TIFF or PNG photo is
// rewritten with its new metadata and the same picture data, into a new dated
// copy in the copies folder or into a hidden sibling of the original that
// then replaces it; every such output must pass the picture check and read
// the new date back before it counts. A RAW photo is never changed: it is
// copied unchanged (or left alone in place) and its XMP sidecar receives the
// date. A failed write never leaves a sibling behind, never removes a file it
// did not create, and never changes an original.
//
// The batch of photos is written by `Writer::run` (BatchWriter.h), which calls
// `Writer::write` once per photo.
//
// Threads: everything here keeps no state; the batch writer calls it from its
// one background task, one photo at a time, and any thread may call it.

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Instant.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/WriteError.h"
#include "QuillmereKit/WriteFailure.h"
#include "QuillmereKit/WriteOptions.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace qm {

// The properties of image 0 as the writer and the restore work with them:
// the image source's, plus the IPTC values of a PNG file's legacy IPTC
// profile, which the PNG writer changes too.
ImageProperties writableProperties(const ImageSource& source, std::span<const std::uint8_t> bytes);
// Whether the file keeps an IPTC record of its own (JPEG and TIFF files, and
// PNG files with a legacy IPTC profile); HEIC and other PNG files keep their
// IPTC values in the XMP alone.
bool keepsIptcRecord(ImageType type, std::span<const std::uint8_t> bytes);

class PreparedReplace;

// Room for dated copies on the file system of the copies folder. Before a
// copy is made it asks how much is free (one fstatvfs) and refuses a copy
// that would leave less than `margin` free, counting the copies that other
// photos of the batch have reserved and not yet finished. A copy needs what
// it will take on disk: a RAW file's allocated blocks (its holes stay
// holes), a rewritten photo's new length. When the free space cannot be
// found out, nothing is refused. Safe to share between threads.
class CopySpace {
public:
    // What the file system reports; FileOps::diskSpace of the folder by
    // default, another source in tests.
    using Source = std::function<FileOps::Result<FileOps::DiskSpace>()>;

    // The file system of a folder already held.
    explicit CopySpace(const FileOps::HeldFolder& folder);
    explicit CopySpace(Source source);

    // The free space that every copy leaves: 1% of the file system, at
    // least 256 MB and at most 4 GB.
    static std::uint64_t margin(std::uint64_t total);

    // Bytes reserved for a copy under way, given back when it is dropped
    // (the copy is then on the disk, or gone).
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

    private:
        friend class CopySpace;
        struct State;
        Reservation(std::shared_ptr<State> state, std::uint64_t bytes) : state_(std::move(state)), bytes_(bytes) {}
        std::shared_ptr<State> state_;
        std::uint64_t bytes_ = 0;
    };

    // Room for a copy of `bytes`, or the reason it is refused.
    std::expected<Reservation, WriteError> reserve(std::uint64_t bytes) const;

private:
    Source source_;
    std::shared_ptr<Reservation::State> state_;
};

namespace Writer {

// Where the written photo lies and the snapshot of its metadata taken before
// anything was changed.
struct Written {
    // The original for an in-place write, the new copy for a dated copy.
    std::filesystem::path output;
    SavedMetadata saved;

    bool operator==(const Written&) const = default;
};

// Where one photo is written: its folder, held open, and its name there,
// and for dated copies the copies folder, held as well. Every step of the
// write (reading, the hidden sibling or copy, the rename, file dates,
// attributes, sidecars, removals) acts on these descriptors, so that a
// rename of either folder meanwhile cannot carry it anywhere else.
struct Place {
    FileOps::HeldFolder folder;
    std::string name;
    std::optional<FileOps::HeldFolder> copies;
};

// The place of `item` for a write on its own: the photo's folder opened now
// (refused when its last part is a symbolic link), and the copies folder of
// `options` opened as the person named it (a link followed then).
std::expected<Place, WriteFailure> placeOf(const BatchItem& item, const WriteOptions& options);

// Puts `item.planned.date` into `item.photo` as `options` say.
std::expected<Written, WriteFailure> write(const BatchItem& item, const WriteOptions& options);

// Called once an in-place write has checked everything and is about to
// change the original (an image's replace, a RAW photo's sidecar), with the
// snapshot taken before the write. A failure leaves the original as it was
// and becomes the write's failure. The batch writer saves its undo log here.
using BeforeReplace = std::function<std::expected<void, WriteFailure>(const SavedMetadata& saved)>;

// The same, calling `beforeReplace` (when given) before the original changes.
std::expected<Written, WriteFailure> write(const BatchItem& item, const WriteOptions& options,
                                           const BeforeReplace& beforeReplace);

// A write made ready up to the change of its original, or up to the name of
// a dated copy: `written` is what `write` gives back once `commit` has
// succeeded, with the path that the commit gives back (a copy's name is
// chosen by its commit). Dropping it without a commit leaves the original as
// it was and no sibling or hidden copy behind.
struct Prepared {
    Written written;
    std::function<std::expected<std::filesystem::path, WriteFailure>()> commit;
    // The bytes that wait on disk for the commit (the sibling's size).
    std::size_t waiting = 0;
    // In place, the sibling that the commit renames: a batch starts its
    // flush as soon as it is written (the commit flushes one that nobody
    // started).
    std::shared_ptr<PreparedReplace> replace;
    // The size of a dated copy that was written anew (not of a RAW copy).
    std::size_t copyBytes = 0;
};

// Everything of the write of `item` except, in place, the change of its
// original, and for a dated copy, its name (and a RAW copy's sidecar). Safe
// to call for several photos at once on different threads.
std::expected<Prepared, WriteFailure> prepare(const BatchItem& item, const WriteOptions& options);
// The same at a place already held (a batch opens each folder once), with
// the room for dated copies that the batch shares; the call above makes its
// own for the copies folder.
std::expected<Prepared, WriteFailure> prepare(const BatchItem& item, const WriteOptions& options, const Place& place,
                                              const CopySpace& space);

// A path at which nothing exists yet: `wanted` itself, else the same name
// with " 2", " 3", ... before its extension. For a RAW name the sidecar name
// of the answer must be free too. A folder or a link counts as taken.
std::filesystem::path unique(const std::filesystem::path& wanted);
// The same name chooser in a held folder: a free name for `wanted` there.
std::string unique(const FileOps::HeldFolder& folder, const std::string& wanted);

} // namespace Writer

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

// Removes what interrupted batches and restores left in the folder of
// photos: its stale hidden siblings, and those in its default copies folder
// (`defaultCopiesFolderName`, only when that is a folder and not a link).
// The folder is opened once, a link in its place refused. How many files
// were removed.
std::size_t removeLeftovers(const std::filesystem::path& folder);

// The name of the copies folder that a batch creates inside its folder of
// photos unless the person chose another.
inline constexpr std::string_view defaultCopiesFolderName = "Dated copies";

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

// Sets the file's dates; an absent date is left as it is, and nothing is done
// when both are absent. Linux keeps no settable creation date, so only the
// modification date is set: the creation date stays what the file system
// recorded.
std::expected<void, FileError> applyFileDates(const std::filesystem::path& file, std::optional<Instant> created,
                                              std::optional<Instant> modified);
// The same for the file of that name in the held folder.
std::expected<void, FileError> applyFileDates(const FileOps::HeldFolder& folder, const std::string& name,
                                              std::optional<Instant> created, std::optional<Instant> modified);

// The file's path inside the folder ("Scans/Christmas 1985.jpg"), both paths
// taken with their "." and ".." parts resolved; the file's name alone when it
// does not lie below the folder.
std::string relativeFilePath(const std::filesystem::path& file, const std::filesystem::path& folder);

} // namespace qm
