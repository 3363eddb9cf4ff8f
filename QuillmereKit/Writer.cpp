#include "QuillmereKit/Writer.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/PictureLimits.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/MetadataRemoval.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/PropertyChanges.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/UndoLog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <span>
#include <utility>

namespace qm {
namespace {

namespace fs = std::filesystem;

using Result = std::expected<Writer::Prepared, WriteFailure>;

std::unexpected<WriteFailure> fail(WriteFailure failure) { return std::unexpected(std::move(failure)); }

std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- What is written ---------------------------------------------------------

} // namespace

// The properties of image 0 as the writer works with them: the image
// source's, plus the IPTC values of a PNG file's legacy IPTC profile, which
// the PNG writer changes too (so they are in the snapshot as well).
ImageProperties writableProperties(const ImageSource& source, std::span<const std::uint8_t> bytes)
{
    ImageProperties properties = source.properties();
    if (source.type() == ImageType::png) {
        for (auto& [key, value] : MetadataWriter::pngIptcProperties(bytes))
            if (!properties.find(PropertyDictionary::iptc, key)) properties.set(PropertyDictionary::iptc, key, value);
    }
    return properties;
}

// Whether the file keeps an IPTC record of its own (JPEG and TIFF files, and
// PNG files with a legacy IPTC profile); HEIC and other PNG files keep their
// IPTC values in the XMP alone.
bool keepsIptcRecord(ImageType type, std::span<const std::uint8_t> bytes)
{
    if (type == ImageType::jpeg || type == ImageType::tiff) return true;
    return type == ImageType::png && !MetadataWriter::pngIptcProperties(bytes).empty();
}

namespace {

// --- The two paths -----------------------------------------------------------

// The permission bits of the photo, for its copies and sidecars: a private
// photo stays private.
std::optional<unsigned> permissionBits(const FileOps::HeldFolder& folder, const std::string& name)
{
    auto read = FileOps::identity(folder, name);
    if (!read) return std::nullopt;
    return read->mode & 0777;
}

// Puts a finished copy (under a hidden name in the copies folder) in place
// under a free name: never over an item that appeared at the name meanwhile,
// which makes the next free name the copy's.
std::expected<std::string, std::error_code> placeCopy(const FileOps::HeldFolder& copies, const std::string& hidden,
                                                      const std::string& wanted)
{
    // A photo's name (of anything but a RAW file, whose sidecar's name must
    // be free too) is tried first by the rename itself, which refuses a name
    // that is taken: one look into the folder, not two.
    std::string output = photoKindFromURL(wanted) == PhotoKind::raw ? Writer::unique(copies, wanted) : wanted;
    for (int attempt = 0;; ++attempt) {
        auto placed = FileOps::renameNoReplace(copies, hidden, copies, output);
        if (placed) return output;
        if (placed.error() != std::errc::file_exists || attempt >= 16) return std::unexpected(placed.error());
        output = Writer::unique(copies, wanted);
    }
}

// A finished dated copy under its hidden name in the copies folder, waiting
// for the commit that gives it its free name: the name is chosen only then,
// so that a batch that prepares several photos at once still numbers copies
// of one name in batch order. Removed unless it was given its name.
class HiddenCopy {
public:
    HiddenCopy(FileOps::HeldFolder copies, std::string hidden, std::string wanted)
        : copies_(std::move(copies)), hidden_(std::move(hidden)), wanted_(std::move(wanted))
    {
    }
    ~HiddenCopy()
    {
        if (!placed_) (void)FileOps::remove(copies_, hidden_);
    }
    HiddenCopy(const HiddenCopy&) = delete;
    HiddenCopy& operator=(const HiddenCopy&) = delete;

    // The name the copy was given in the copies folder.
    std::expected<std::string, std::error_code> place()
    {
        auto placed = placeCopy(copies_, hidden_, wanted_);
        placed_ = placed.has_value();
        return placed;
    }

private:
    FileOps::HeldFolder copies_;
    std::string hidden_;
    std::string wanted_;
    bool placed_ = false;
};

Result writeRaw(const BatchItem& item, const WriteOptions& options, const FileOps::FileTimes& times,
                const Writer::Place& place, const CopySpace& space)
{
    const fs::path& url = item.photo.url;
    const Planned& planned = item.planned;
    const FileOps::HeldFolder& folder = place.folder;

    SavedMetadata saved;
    saved.created = times.created;
    saved.modified = times.modified;
    // The sidecar that exists, whatever the case of its extension, is the one
    // rewritten; a new one takes the lower-case name.
    const std::string oldSidecarName = Sidecar::find(folder, place.name);
    const fs::path oldSidecarURL = folder / oldSidecarName;
    // What stands at the sidecar's name when it is read (usually a file or
    // nothing), to tell later whether another program changed it meanwhile.
    const auto oldSidecar = FileOps::identity(folder, oldSidecarName);
    // The old sidecar goes into the undo log whole; one beyond the limit is
    // refused rather than held in memory and copied into the log.
    FileOps::FileIdentity sidecarRead;
    auto old = FileOps::readFile(folder, oldSidecarName, SizeLimits::maxSidecarBytes, &sidecarRead);
    if (old) saved.sidecar = std::move(*old);
    else if (old.error() == std::errc::file_too_large) return fail(WriteError::cantWrite(sidecarTooLargeReason()));
    // A sidecar that is there but cannot be read would count as missing, and
    // a restore would then remove it: such a photo is left alone.
    else if (old.error() != std::errc::no_such_file_or_directory)
        return fail(FileError::inWrite(FileError::Action::open, oldSidecarURL, old.error()));

    std::optional<std::string> sidecar = sidecarXMP(planned, options.zone, options.writeOffset, saved.sidecar);
    if (!sidecar) return fail(WriteError::noSidecar());

    // A new sidecar is as private as its photo; a rewritten one keeps its
    // own permission bits.
    const std::optional<unsigned> mode = permissionBits(folder, place.name);

    if (place.copies) {
        const FileOps::HeldFolder& copies = *place.copies;
        // The copy grows under a hidden name and takes its final name only
        // when complete, so that an interrupted batch leaves no partial copy
        // under a photo's name. The commit names it and writes its sidecar.
        // The copy takes on disk what the original does: its holes stay holes.
        const auto needed = FileOps::allocatedBytes(folder, place.name);
        if (!needed) return fail(FileError::make(FileError::Action::copy, url, needed.error(), copies.path()));
        auto room = space.reserve(*needed);
        if (!room) return fail(room.error());
        const std::string hidden = temporarySiblingName(place.name);
        if (auto copied = FileOps::copyFile(folder, place.name, copies, hidden); !copied)
            return fail(FileError::make(FileError::Action::copy, url, copied.error(), copies.path()));
        auto copy = std::make_shared<HiddenCopy>(copies, hidden, place.name);
        if (auto carried = FileOps::carryCopyAttributes(folder, place.name, copies, hidden); !carried)
            return fail(FileError::make(FileError::Action::copy, url, carried.error(), copies.path()));
        auto commit = [copy, url, copies, text = std::move(*sidecar), mode,
                       date = options.setFileDates ? std::optional(planned.date)
                                                   : std::nullopt]() -> std::expected<fs::path, WriteFailure> {
            auto placed = copy->place();
            if (!placed) return fail(FileError::make(FileError::Action::copy, url, placed.error(), copies.path()));
            const std::string& output = *placed;
            const std::string sidecarName = Sidecar::url(output).string();
            if (auto written = FileOps::writeAtomically(copies, sidecarName, text, mode); !written)
                return fail(FileError::inWrite(FileError::Action::save, copies / sidecarName, written.error()));
            if (date) {
                if (auto dated = applyFileDates(copies, output, *date, *date); !dated) return fail(dated.error());
            }
            return copies / output;
        };
        return Writer::Prepared{Writer::Written{url, std::move(saved)}, std::move(commit), 0, nullptr};
    }
    // In place the sidecar is the only change, made by the commit. An
    // in-place RAW write touches no file date, neither the photo's nor the
    // sidecar's.
    const bool rewritten = saved.sidecar.has_value();
    const std::optional<Instant> sidecarModified =
        rewritten ? FileOps::times(folder, oldSidecarName).value_or(FileOps::FileTimes{}).modified : std::nullopt;
    auto commit = [url, folder, oldSidecarName, oldSidecarURL, oldSidecar, sidecarRead, rewritten, sidecarModified,
                   text = std::move(*sidecar), mode]() -> std::expected<fs::path, WriteFailure> {
        // A sidecar that is there is rewritten as a photo is: through a
        // hidden sibling that gets its owner, group, extended attributes,
        // access control list and modification date, and replaces it only
        // while it is still the file that was read (another program's edit
        // made meanwhile is not overwritten).
        if (rewritten) {
            SiblingReplace step{oldSidecarURL, sidecarRead, text, {}, sidecarModified, {}, true, folder, oldSidecarName};
            if (auto replaced = replaceThroughSibling(step); !replaced) return fail(replaced.error());
            return url;
        }
        // A new one: the sidecar must still be missing.
        const auto now = FileOps::identity(folder, oldSidecarName);
        const bool same = oldSidecar ? (now && now->sameContents(*oldSidecar))
                                     : (!now && now.error() == oldSidecar.error());
        if (!same) return fail(changedMeanwhileError());
        if (auto written = FileOps::writeAtomically(folder, oldSidecarName, text, mode); !written)
            return fail(FileError::inWrite(FileError::Action::save, oldSidecarURL, written.error()));
        return url;
    };
    return Writer::Prepared{Writer::Written{url, std::move(saved)}, std::move(commit), 0, nullptr};
}

// How much of a JPEG file is read first: the head of nearly every camera's
// and scanner's files, whose metadata lies before the picture data.
constexpr std::size_t kJpegHeadBytes = std::size_t(64) << 10;

// The original as far as the write reads it: the whole file, or for a JPEG
// file only its head through the header of its first scan, when the rest
// (the picture data, and whatever follows it) can go to the new file as it
// is without being read. The rest must not end with an AFCP trailer, whose
// absolute positions a write that moves them mends.
struct OriginalBytes {
    std::string bytes;
    bool headOnly = false;
};

std::expected<OriginalBytes, WriteFailure> readOriginal(const Writer::Place& place, PhotoKind kind, bool whole,
                                                        FileOps::FileIdentity& read)
{
    auto refused = [](std::error_code error) {
        if (error == std::errc::file_too_large) return fail(WriteError::cantWrite(photoTooLargeReason()));
        return fail(WriteError::unreadable());
    };
    if (!whole && kind == PhotoKind::jpeg) {
        // The head is read until it holds the scan's header: a few KB for
        // most files. The cut found in a head that holds it is kept.
        std::optional<std::size_t> cut;
        auto ends = FileOps::readFileEnds(place.folder, place.name, kJpegHeadBytes, 12,
                                          SizeLimits::maxRewrittenPhotoBytes, &read, [&cut](std::string_view head) {
                                              cut = jpeg::headThroughScanHeader(asBytes(head));
                                              return cut.has_value();
                                          });
        if (!ends) return refused(ends.error());
        if (ends->head.size() == std::uint64_t(read.size)) return OriginalBytes{std::move(ends->head), false};
        if (!cut) cut = jpeg::headThroughScanHeader(asBytes(ends->head));
        if (cut && !jpeg::endsWithAfcpFooter(asBytes(ends->end))) {
            ends->head.resize(*cut);
            return OriginalBytes{std::move(ends->head), true};
        }
    }
    auto original = FileOps::readFile(place.folder, place.name, SizeLimits::maxRewrittenPhotoBytes, &read);
    if (!original) return refused(original.error());
    return OriginalBytes{std::move(*original), false};
}

Result writeImage(const BatchItem& item, const WriteOptions& options, const FileOps::FileTimes& times,
                  const Writer::Place& place, const CopySpace& space, bool whole = false)
{
    const fs::path& url = item.photo.url;
    const Planned& planned = item.planned;
    const std::optional<FileOps::HeldFolder>& copies = place.copies;

    // The original, read once: its metadata and the bytes that are rewritten,
    // and which file they came from (checked again before a replace and
    // before and after the kernel copies from it). Of most JPEG files only
    // the head is read; the rest goes from the original to the new file
    // through the kernel alone.
    FileOps::FileIdentity read;
    auto readBytes = readOriginal(place, item.photo.kind, whole, read);
    if (!readBytes) return fail(readBytes.error());
    const bool headOnly = readBytes->headOnly;
    const std::string* original = &readBytes->bytes;
    if (!copies && read.links > 1) return fail(hardLinkedError());
    auto source = ImageSource::fromBytes(asBytes(*original));
    if (!source) return fail(WriteError::unreadable());
    // The new XMP replaces the file's packet; one that could not be read
    // would be lost with everything in it, so such a photo is left alone.
    if (source->hasUnreadableXmp())
        return fail(WriteError::cantWrite("its XMP metadata couldn\u2019t be read"));
    const ImageProperties properties = writableProperties(*source, asBytes(*original));
    const XmpMetadata* xmp = source->xmp() ? &*source->xmp() : nullptr;
    SavedMetadata saved = captureMetadata(properties, xmp, times.created, times.modified);
    // The caption, keywords and date paths of the file's own XMP packet,
    // which the new metadata replaces and which the tags cannot tell.
    saved.ownXmp = captureOwnXmp(source->embeddedXmpPacket().has_value(), source->embeddedXmp());
    saved.ownXmpDates = captureOwnXmpDates(source->embeddedXmpPacket().has_value(), source->embeddedXmp());
    saved.iptcCharset = MetadataWriter::iptcCharset(asBytes(*original), source->type());

    // The new metadata: the file's XMP with the planned date, and the same
    // date (offsets, caption and keywords) for the EXIF and IPTC blocks.
    const XmpMetadata* ownXmp = source->embeddedXmp() ? &*source->embeddedXmp() : nullptr;
    const NewMetadata metadata = newMetadata(planned, properties, xmp, ownXmp, options.zone, options.writeOffset);
    // A version, packet, Exif item or Exif directory that this write adds
    // goes again on restore.
    saved.exifVersionAdded = metadata.exifVersionAdded;
    saved.xmpAdded = !source->embeddedXmpPacket().has_value();
    if (source->type() == ImageType::heic) {
        auto exifItem = HeifItems::exifPayload(asBytes(*original));
        saved.exifItemAdded = exifItem && !exifItem->has_value();
    }
    saved.exifDirectoryAdded = MetadataRemoval::lacksExifDirectory(asBytes(*original), source->type());

    std::vector<std::uint8_t> encoded;
    if (headOnly) {
        auto head = MetadataWriter::writeJpegHead(asBytes(*original), &metadata.xmp, metadata.changes);
        // A head that cannot be written alone is written with the whole file.
        if (!head) return writeImage(item, options, times, place, space, true);
        encoded = std::move(*head);
    } else {
        auto written = MetadataWriter::write(asBytes(*original), source->type(), &metadata.xmp, metadata.changes);
        if (!written) return fail(written.error());
        encoded = std::move(*written);
    }
    const std::string_view bytes(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    // The parts of the new file that the original holds as they are (its
    // picture data, mostly): the kernel copies them from the original, so
    // they never pass through this process on their way to the disk. Behind
    // a new head, that is all the rest of the file.
    const std::vector<FileOps::SharedRange> shared = headOnly
        ? std::vector<FileOps::SharedRange>{{encoded.size(), original->size(), std::uint64_t(read.size) - original->size()}}
        : FileOps::sharedRanges(asBytes(*original), encoded);
    const std::uint64_t newSize = FileOps::sharedFileSize(bytes.size(), shared);

    // The written file as it is on disk: it must hold exactly the bytes
    // written, so the picture check and the read-back of its date run on
    // those bytes. What this process wrote is read back and compared (in
    // pieces, never whole into a second buffer); the shared ranges are proven
    // by the copy itself, which fails unless each came over whole from the
    // original as it was read, and by the file's size. Behind a new head the
    // picture check compares the two heads through the scan's header: what
    // follows is the original's own, byte for byte, in both files.
    // Run once the file is known to hold exactly `bytes` (by holdsExactly).
    auto checkWritten = [&]() -> std::expected<void, WriteFailure> {
        const auto onDisk = asBytes(bytes);
        if (!ImageCheck::samePicture(asBytes(*original), onDisk, item.photo.kind))
            return fail(headOnly ? pictureCheckFailure(source->type(), source->properties(), std::uint64_t(read.size))
                                 : pictureCheckFailure(source->type(), source->properties(), asBytes(*original)));
        auto dateSaved = [&](const ImageProperties& read) {
            const std::optional<Instant> taken = readExifDates(read, options.zone).taken;
            return taken && std::abs(*taken - planned.date) < 1.0;
        };
        // A dated copy needs only its date read back; of a JPEG file that is
        // its EXIF block alone, not its IPTC record and XMP packet too.
        if (copies && source->type() == ImageType::jpeg) {
            auto back = jpeg::readMetadata(onDisk);
            ImageProperties read;
            if (!back || !back->exif || !exif::readTextFields(*back->exif, read) || !dateSaved(read))
                return fail(WriteError::dateNotSaved());
            return {};
        }
        auto back = ImageSource::fromBytes(onDisk);
        if (!back || !dateSaved(back->properties())) return fail(WriteError::dateNotSaved());
        // What the write put into the photo, as it reads back: a restore
        // puts back only these values, and only while they are still there.
        if (!copies)
            saved.written = writtenValues(properties, ownXmp, writableProperties(*back, onDisk),
                                          back->embeddedXmp() ? &*back->embeddedXmp() : nullptr,
                                          keepsIptcRecord(source->type(), asBytes(*original)));
        return {};
    };
    auto check = [&](const FileOps::HeldFolder& where,
                     const std::string& written) -> std::expected<void, WriteFailure> {
        if (!FileOps::holdsExactly(where, written, asBytes(bytes), shared)) return fail(WriteError::changedPicture());
        return checkWritten();
    };

    // The file dates: the planned date, or the original's own dates again (a
    // replaced original would otherwise carry the moment of the write).
    // Linux keeps no settable creation date (see applyFileDates).
    const std::optional<Instant> modified = options.setFileDates ? std::optional(planned.date) : times.modified;

    if (!copies) {
        auto prepared =
            prepareReplace(SiblingReplace{url, read, bytes, check, modified, {}, false, place.folder, place.name, shared});
        if (!prepared) return fail(prepared.error());
        auto replace = std::make_shared<PreparedReplace>(std::move(*prepared));
        auto commit = [replace, url]() -> std::expected<fs::path, WriteFailure> {
            if (auto committed = replace->commit(); !committed) return fail(committed.error());
            return url;
        };
        return Writer::Prepared{Writer::Written{url, std::move(saved)}, std::move(commit), std::size_t(newSize), replace};
    }

    // A dated copy: written under a hidden name in the copies folder with the
    // photo's permission bits, checked and dated there, and given a free
    // name by the commit. One write that refuses to replace anything: a file
    // that appeared at the name meanwhile is not ours and is left alone. A
    // copy's contents start their way to disk now, or go with the flush of
    // their whole file system that the batch makes for each group; the batch
    // waits for them at its end (Writer::run).
    const fs::path wanted = *copies / place.name;
    auto room = space.reserve(newSize);
    if (!room) return fail(room.error());
    const std::string hidden = temporarySiblingName(place.name);
    auto made = FileOps::writeCopy(*copies, hidden, bytes, FileOps::SharedSource{place.folder, place.name, read, shared},
                                   place.copiesFlushedWhole ? FileOps::Flush::none : FileOps::Flush::started,
                                   read.mode & 0777);
    if (!made) return fail(FileError::inWrite(FileError::Action::save, wanted, made.error(), copies->path()));

    // From here on the hidden file is our own; every failure (and a copy
    // dropped without its commit) removes it. The steps below act on the
    // copy and the original as they were opened for the write.
    auto copy = std::make_shared<HiddenCopy>(*copies, hidden, place.name);
    if (!made->holdsExactly(asBytes(bytes), shared)) return fail(WriteError::changedPicture());
    if (auto checked = checkWritten(); !checked) return fail(checked.error());
    if (auto carried = made->carryAttributes(); !carried)
        return fail(FileError::make(FileError::Action::save, wanted, carried.error()));
    // Closed before it is dated: a file system that writes the contents
    // back on close must not stamp the copy with the moment of that write.
    if (auto closed = made->close(); !closed)
        return fail(FileError::inWrite(FileError::Action::save, wanted, closed.error(), copies->path()));
    if (modified) {
        if (auto dated = FileOps::setModificationDate(*copies, hidden, *modified); !dated)
            return fail(FileError::make(FileError::Action::setDates, wanted, dated.error()));
    }
    auto commit = [copy, wanted, folder = *copies]() -> std::expected<fs::path, WriteFailure> {
        auto placed = copy->place();
        if (!placed)
            return fail(FileError::inWrite(FileError::Action::save, wanted, placed.error(), folder.path()));
        return folder / *placed;
    };
    Writer::Prepared prepared{Writer::Written{wanted, std::move(saved)}, std::move(commit), 0, nullptr};
    prepared.copyBytes = std::size_t(newSize);
    return prepared;
}

} // namespace

struct CopySpace::Reservation::State {
    std::mutex mutex;
    // Bytes of copies reserved and not yet on the disk.
    std::uint64_t reserved = 0;
};

CopySpace::Reservation::Reservation(Reservation&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0))
{
}

CopySpace::Reservation& CopySpace::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        Reservation old(std::move(*this));
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

CopySpace::Reservation::~Reservation()
{
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->reserved -= bytes_;
}

CopySpace::CopySpace(Source source)
    : source_(std::move(source)), state_(std::make_shared<Reservation::State>())
{
}

CopySpace::CopySpace(const FileOps::HeldFolder& folder) : CopySpace(Source{})
{
    if (!folder.holds()) return;
    source_ = [folder] { return FileOps::diskSpace(folder.fd()); };
}

std::uint64_t CopySpace::margin(std::uint64_t total)
{
    constexpr std::uint64_t least = std::uint64_t(256) << 20;
    constexpr std::uint64_t most = std::uint64_t(4) << 30;
    return std::clamp<std::uint64_t>(total / 100, least, most);
}

std::expected<CopySpace::Reservation, WriteError> CopySpace::reserve(std::uint64_t bytes) const
{
    if (!source_) return Reservation(state_, 0);
    const auto space = source_();
    if (!space) return Reservation(state_, 0);
    const std::uint64_t keep = margin(space->total);
    std::lock_guard lock(state_->mutex);
    const std::uint64_t free = space->available > state_->reserved ? space->available - state_->reserved : 0;
    if (free < keep || free - keep < bytes)
        return std::unexpected(WriteError::cantWrite("the copy would leave less than " + SizeLimits::megabytes(keep)
                                                     + " free on the disk of the copies folder"));
    state_->reserved += bytes;
    return Reservation(state_, bytes);
}

namespace Writer {

std::expected<Written, WriteFailure> write(const BatchItem& item, const WriteOptions& options)
{
    return write(item, options, BeforeReplace{});
}

std::expected<Written, WriteFailure> write(const BatchItem& item, const WriteOptions& options,
                                           const BeforeReplace& beforeReplace)
{
    auto prepared = prepare(item, options);
    if (!prepared) return fail(prepared.error());
    if (beforeReplace && options.destination.isInPlace()) {
        if (auto ready = beforeReplace(prepared->written.saved); !ready) return fail(ready.error());
    }
    auto committed = prepared->commit();
    if (!committed) return fail(committed.error());
    prepared->written.output = std::move(*committed);
    return std::move(prepared->written);
}

std::expected<Place, WriteFailure> placeOf(const BatchItem& item, const WriteOptions& options)
{
    const fs::path& url = item.photo.url;
    const fs::path parent = url.parent_path().empty() ? fs::path(".") : url.parent_path();
    auto folder = FileOps::HeldFolder::open(parent);
    if (!folder) return fail(FileError::make(FileError::Action::open, url, folder.error()));
    Place place{std::move(*folder), url.filename().string(), std::nullopt};
    if (const std::optional<fs::path> copies = options.destination.copiesFolder()) {
        auto held = FileOps::HeldFolder::open(*copies, FileOps::HeldFolder::LastLink::follow);
        if (!held)
            return fail(FileError::inWrite(FileError::Action::save, *copies / url.filename(), held.error(), *copies));
        place.copies = std::move(*held);
    }
    return place;
}

std::expected<Prepared, WriteFailure> prepare(const BatchItem& item, const WriteOptions& options)
{
    auto place = placeOf(item, options);
    if (!place) return fail(place.error());
    return prepare(item, options, *place,
                   place->copies ? CopySpace(*place->copies) : CopySpace(CopySpace::Source{}));
}

std::expected<Prepared, WriteFailure> prepare(const BatchItem& item, const WriteOptions& options, const Place& place,
                                              const CopySpace& space)
{
    // A batch into copies always hands its copies folder over.
    if (options.destination.copiesFolder() && !place.copies)
        return fail(FileError::make(FileError::Action::save, item.photo.url,
                                    std::make_error_code(std::errc::bad_file_descriptor)));
    Place at = place;
    if (!options.destination.copiesFolder()) at.copies.reset();
    const FileOps::FileTimes times = FileOps::times(at.folder, at.name).value_or(FileOps::FileTimes{});
    if (item.photo.kind == PhotoKind::raw) return writeRaw(item, options, times, at, space);
    return writeImage(item, options, times, at, space);
}

std::string unique(const FileOps::HeldFolder& folder, const std::string& wanted)
{
    const bool raw = photoKindFromURL(wanted) == PhotoKind::raw;
    auto isFree = [&](const std::string& candidate) {
        return !FileOps::exists(folder, candidate) &&
            !(raw && FileOps::exists(folder, Sidecar::find(folder, candidate)));
    };
    if (isFree(wanted)) return wanted;
    const fs::path name(wanted);
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    for (std::uint64_t n = 2; n < std::numeric_limits<std::uint64_t>::max(); ++n) {
        std::string candidate = stem + " " + std::to_string(n) + extension;
        if (isFree(candidate)) return candidate;
    }
    return wanted;
}

fs::path unique(const fs::path& wanted)
{
    const fs::path parent = wanted.parent_path().empty() ? fs::path(".") : wanted.parent_path();
    auto folder = FileOps::HeldFolder::open(parent, FileOps::HeldFolder::LastLink::follow);
    // A folder that cannot be opened holds nothing yet.
    if (!folder) return wanted;
    return wanted.parent_path() / unique(*folder, wanted.filename().string());
}

} // namespace Writer

std::size_t removeLeftovers(const fs::path& folder)
{
    auto held = FileOps::HeldFolder::open(folder);
    if (!held) return 0;
    std::size_t removed = removeStaleSiblings(*held);
    // Only the copies folder that a batch makes here itself, reached without
    // a link: a link in its place leads elsewhere, where nothing is ours.
    if (auto copies = held->openBeneath(std::string(defaultCopiesFolderName))) removed += removeStaleSiblings(*copies);
    return removed;
}

std::expected<void, FileError> applyFileDates(const fs::path& file, std::optional<Instant> created,
                                              std::optional<Instant> modified)
{
    // Linux has no call that sets a file's creation (birth) date: the file
    // system records it when the file is made. Only the modification date can
    // be set; a creation date that is asked for is left as the system has it.
    (void)created;
    if (!modified) return {};
    if (auto set = FileOps::setModificationDate(file, *modified); !set)
        return std::unexpected(FileError::make(FileError::Action::setDates, file, set.error()));
    return {};
}

std::expected<void, FileError> applyFileDates(const FileOps::HeldFolder& folder, const std::string& name,
                                              std::optional<Instant> created, std::optional<Instant> modified)
{
    // Only the modification date can be set (see above).
    (void)created;
    if (!modified) return {};
    if (auto set = FileOps::setModificationDate(folder, name, *modified); !set)
        return std::unexpected(FileError::make(FileError::Action::setDates, folder / name, set.error()));
    return {};
}

std::string relativeFilePath(const fs::path& file, const fs::path& folder)
{
    auto standardized = [](const fs::path& path) {
        std::string text = path.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    const std::string filePath = standardized(file);
    const std::string prefix = standardized(folder) + "/";
    if (filePath.size() > prefix.size() && filePath.compare(0, prefix.size(), prefix) == 0)
        return filePath.substr(prefix.size());
    return fs::path(filePath).filename().string();
}

} // namespace qm
