#pragma once
// Writing one planned date into one photo.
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
// The batch of photos is written by `Writer::run` (BatchWriter.h), which
// prepares several photos at once (`Writer::prepare`) and commits them in
// batch order. An original is rewritten through the hidden-sibling replace
// that the restorer shares (SiblingReplace.h).
//
// Threads: everything here keeps no state and any thread may call it; the
// batch writer prepares several photos at once on threads of its own (each
// photo on one thread) and commits them on the batch's thread. A CopySpace is
// shared by those threads.

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/WriteError.h"
#include "QuillmereKit/SiblingReplace.h"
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
    // The batch flushes the copies folder's whole file system once a group
    // of copies is written: a copy's write-back is left to that flush (and
    // to the system) instead of being started copy by copy.
    bool copiesFlushedWhole = false;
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

// Removes what interrupted batches and restores left in the folder of
// photos: its stale hidden siblings, and those in its default copies folder
// (`defaultCopiesFolderName`, only when that is a folder and not a link).
// The folder is opened once, a link in its place refused. How many files
// were removed.
std::size_t removeLeftovers(const std::filesystem::path& folder);

// The name of the copies folder that a batch creates inside its folder of
// photos unless the person chose another.
inline constexpr std::string_view defaultCopiesFolderName = "Dated copies";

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
