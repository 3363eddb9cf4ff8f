#include "QuillmereKit/Writer.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/PictureLimits.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/ImageSource.h"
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
#include <random>
#include <span>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

using Result = std::expected<Writer::Prepared, WriteFailure>;

std::unexpected<WriteFailure> fail(WriteFailure failure) { return std::unexpected(std::move(failure)); }

// A path's extension without its dot ("jpg" for a.jpg, "" for a or a.).
std::string pathExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- What is written ---------------------------------------------------------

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

// --- The two paths -----------------------------------------------------------

// The permission bits of the photo, for its copies and sidecars: a private
// photo stays private.
std::optional<unsigned> permissionBits(const fs::path& url)
{
    auto read = FileOps::identity(url);
    if (!read) return std::nullopt;
    return read->mode & 0777;
}

// Puts a finished copy (under a hidden name in the copies folder) in place
// under a free name: never over an item that appeared at the name meanwhile,
// which makes the next free name the copy's.
std::expected<fs::path, std::error_code> placeCopy(const fs::path& hidden, fs::path output, const fs::path& url,
                                                   const fs::path& copies)
{
    for (int attempt = 0;; ++attempt) {
        auto placed = FileOps::renameNoReplace(hidden, output);
        if (placed) return output;
        if (placed.error() != std::errc::file_exists || attempt >= 16) return std::unexpected(placed.error());
        output = Writer::unique(copies / url.filename());
    }
}

// A finished dated copy under its hidden name in the copies folder, waiting
// for the commit that gives it its free name: the name is chosen only then,
// so that a batch that prepares several photos at once still numbers copies
// of one name in batch order. Removed unless it was given its name.
class HiddenCopy {
public:
    HiddenCopy(fs::path hidden, fs::path url, fs::path copies)
        : hidden_(std::move(hidden)), url_(std::move(url)), copies_(std::move(copies))
    {
    }
    ~HiddenCopy()
    {
        if (!placed_) (void)FileOps::remove(hidden_);
    }
    HiddenCopy(const HiddenCopy&) = delete;
    HiddenCopy& operator=(const HiddenCopy&) = delete;

    std::expected<fs::path, std::error_code> place()
    {
        auto placed = placeCopy(hidden_, Writer::unique(copies_ / url_.filename()), url_, copies_);
        placed_ = placed.has_value();
        return placed;
    }

private:
    fs::path hidden_;
    fs::path url_;
    fs::path copies_;
    bool placed_ = false;
};

Result writeRaw(const BatchItem& item, const WriteOptions& options, const FileOps::FileTimes& times)
{
    const fs::path& url = item.photo.url;
    const Planned& planned = item.planned;

    SavedMetadata saved;
    saved.created = times.created;
    saved.modified = times.modified;
    // The sidecar that exists, whatever the case of its extension, is the one
    // rewritten; a new one takes the lower-case name.
    const fs::path oldSidecarURL = Sidecar::find(url);
    // What stands at the sidecar's name when it is read (usually a file or
    // nothing), to tell later whether another program changed it meanwhile.
    const auto oldSidecar = FileOps::identity(oldSidecarURL);
    // The old sidecar goes into the undo log whole; one beyond the limit is
    // refused rather than held in memory and copied into the log.
    FileOps::FileIdentity sidecarRead;
    auto old = FileOps::readFile(oldSidecarURL, SizeLimits::maxSidecarBytes, &sidecarRead);
    if (old) saved.sidecar = std::move(*old);
    else if (old.error() == std::errc::file_too_large) return fail(WriteError::cantWrite(sidecarTooLargeReason()));
    // A sidecar that is there but cannot be read would count as missing, and
    // a restore would then remove it: such a photo is left alone.
    else if (old.error() != std::errc::no_such_file_or_directory)
        return fail(WriteError::cantWrite(FileError::make(FileError::Action::open, oldSidecarURL, old.error()).reason()));

    std::optional<std::string> sidecar = sidecarXMP(planned, options.zone, options.writeOffset, saved.sidecar);
    if (!sidecar) return fail(WriteError::noSidecar());

    // A new sidecar is as private as its photo; a rewritten one keeps its
    // own permission bits.
    const std::optional<unsigned> mode = permissionBits(url);

    const std::optional<fs::path> copies = options.destination.copiesFolder();
    if (copies) {
        // The copy grows under a hidden name and takes its final name only
        // when complete, so that an interrupted batch leaves no partial copy
        // under a photo's name. The commit names it and writes its sidecar.
        const fs::path hidden = temporarySiblingURL(*copies / url.filename());
        if (auto copied = FileOps::copyFile(url, hidden); !copied)
            return fail(FileError::make(FileError::Action::copy, url, copied.error(), *copies));
        auto copy = std::make_shared<HiddenCopy>(hidden, url, *copies);
        auto commit = [copy, url, folder = *copies, text = std::move(*sidecar), mode,
                       date = options.setFileDates ? std::optional(planned.date)
                                                   : std::nullopt]() -> std::expected<fs::path, WriteFailure> {
            auto placed = copy->place();
            if (!placed) return fail(FileError::make(FileError::Action::copy, url, placed.error(), folder));
            const fs::path& output = *placed;
            const fs::path sidecarURL = Sidecar::url(output);
            if (auto written = FileOps::writeAtomically(sidecarURL, text, mode); !written)
                return fail(
                    WriteError::cantWrite(FileError::make(FileError::Action::save, sidecarURL, written.error()).reason()));
            if (date) {
                if (auto dated = applyFileDates(output, *date, *date); !dated) return fail(dated.error());
            }
            return output;
        };
        return Writer::Prepared{Writer::Written{url, std::move(saved)}, std::move(commit), 0, nullptr};
    }
    // In place the sidecar is the only change, made by the commit. An
    // in-place RAW write touches no file date, neither the photo's nor the
    // sidecar's.
    const bool rewritten = saved.sidecar.has_value();
    const std::optional<Instant> sidecarModified =
        rewritten ? FileOps::times(oldSidecarURL).value_or(FileOps::FileTimes{}).modified : std::nullopt;
    auto commit = [url, oldSidecarURL, oldSidecar, sidecarRead, rewritten, sidecarModified, text = std::move(*sidecar),
                   mode]() -> std::expected<fs::path, WriteFailure> {
        // A sidecar that is there is rewritten as a photo is: through a
        // hidden sibling that gets its owner, group, extended attributes,
        // access control list and modification date, and replaces it only
        // while it is still the file that was read (another program's edit
        // made meanwhile is not overwritten).
        if (rewritten) {
            SiblingReplace step{oldSidecarURL, sidecarRead, text, {}, sidecarModified, {}, true};
            if (auto replaced = replaceThroughSibling(step); !replaced) return fail(replaced.error());
            return url;
        }
        // A new one: the sidecar must still be missing.
        const auto now = FileOps::identity(oldSidecarURL);
        const bool same = oldSidecar ? (now && now->sameContents(*oldSidecar))
                                     : (!now && now.error() == oldSidecar.error());
        if (!same) return fail(changedMeanwhileError());
        if (auto written = FileOps::writeAtomically(oldSidecarURL, text, mode); !written)
            return fail(WriteError::cantWrite(
                FileError::make(FileError::Action::save, oldSidecarURL, written.error()).reason()));
        return url;
    };
    return Writer::Prepared{Writer::Written{url, std::move(saved)}, std::move(commit), 0, nullptr};
}

Result writeImage(const BatchItem& item, const WriteOptions& options, const FileOps::FileTimes& times)
{
    const fs::path& url = item.photo.url;
    const Planned& planned = item.planned;
    const std::optional<fs::path> copies = options.destination.copiesFolder();

    // The original, read once: its metadata and the bytes that are rewritten,
    // and which file they came from (checked again before a replace).
    FileOps::FileIdentity read;
    auto original = FileOps::readFile(url, SizeLimits::maxRewrittenPhotoBytes, &read);
    if (!original && original.error() == std::errc::file_too_large)
        return fail(WriteError::cantWrite(photoTooLargeReason()));
    if (!original) return fail(WriteError::unreadable());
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

    auto encoded = MetadataWriter::write(asBytes(*original), source->type(), &metadata.xmp, metadata.changes);
    if (!encoded) return fail(encoded.error());
    const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());

    // The written file as it is on disk: it must hold exactly the bytes
    // written (compared in pieces, never read whole into a second buffer), so
    // the picture check and the read-back of its date run on those bytes.
    auto check = [&](const fs::path& written) -> std::expected<void, WriteFailure> {
        const auto onDisk = asBytes(bytes);
        if (!FileOps::holdsExactly(written, onDisk)) return fail(WriteError::changedPicture());
        if (!ImageCheck::samePicture(asBytes(*original), onDisk, item.photo.kind))
            return fail(pictureCheckFailure(source->type(), source->properties(), original->size()));
        auto back = ImageSource::fromBytes(onDisk);
        if (!back) return fail(WriteError::dateNotSaved());
        const std::optional<Instant> taken = readExifDates(back->properties(), options.zone).taken;
        if (!taken || !(std::abs(*taken - planned.date) < 1.0)) return fail(WriteError::dateNotSaved());
        // What the write put into the photo, as it reads back: a restore
        // puts back only these values, and only while they are still there.
        if (!copies)
            saved.written = writtenValues(properties, ownXmp, writableProperties(*back, onDisk),
                                          back->embeddedXmp() ? &*back->embeddedXmp() : nullptr,
                                          keepsIptcRecord(source->type(), asBytes(*original)));
        return {};
    };

    // The file dates: the planned date, or the original's own dates again (a
    // replaced original would otherwise carry the moment of the write).
    // Linux keeps no settable creation date (see applyFileDates).
    const std::optional<Instant> modified = options.setFileDates ? std::optional(planned.date) : times.modified;

    if (!copies) {
        auto prepared = prepareReplace(SiblingReplace{url, read, bytes, check, modified, {}});
        if (!prepared) return fail(prepared.error());
        auto replace = std::make_shared<PreparedReplace>(std::move(*prepared));
        auto commit = [replace, url]() -> std::expected<fs::path, WriteFailure> {
            if (auto committed = replace->commit(); !committed) return fail(committed.error());
            return url;
        };
        return Writer::Prepared{Writer::Written{url, std::move(saved)}, std::move(commit), bytes.size(), replace};
    }

    // A dated copy: written under a hidden name in the copies folder with the
    // photo's permission bits, checked and dated there, and given a free
    // name by the commit. One write that refuses to replace anything: a file
    // that appeared at the name meanwhile is not ours and is left alone. A
    // copy's contents start their way to disk now; the batch waits for them
    // at its end (Writer::run).
    const fs::path wanted = *copies / url.filename();
    const fs::path hidden = temporarySiblingURL(wanted);
    if (auto written = FileOps::writeIfAbsent(hidden, bytes, FileOps::Flush::started, read.mode & 0777);
        !written)
        return fail(WriteError::cantWrite(
            FileError::make(FileError::Action::save, wanted, written.error(), hidden.parent_path()).reason()));

    // From here on the hidden file is our own; every failure (and a copy
    // dropped without its commit) removes it.
    auto copy = std::make_shared<HiddenCopy>(hidden, url, *copies);
    if (auto checked = check(hidden); !checked) return fail(checked.error());
    if (modified) {
        if (auto dated = FileOps::setModificationDate(hidden, *modified); !dated)
            return fail(FileError::make(FileError::Action::setDates, wanted, dated.error()));
    }
    auto commit = [copy, wanted, folder = *copies]() -> std::expected<fs::path, WriteFailure> {
        auto placed = copy->place();
        if (!placed)
            return fail(WriteError::cantWrite(
                FileError::make(FileError::Action::save, wanted, placed.error(), folder).reason()));
        return *placed;
    };
    Writer::Prepared prepared{Writer::Written{wanted, std::move(saved)}, std::move(commit), 0, nullptr};
    prepared.copyBytes = bytes.size();
    return prepared;
}

} // namespace

std::string failureReason(const WriteFailure& failure)
{
    if (const auto* error = std::get_if<WriteError>(&failure)) return error->errorDescription();
    return std::get<FileError>(failure).description;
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

std::expected<Prepared, WriteFailure> prepare(const BatchItem& item, const WriteOptions& options)
{
    const FileOps::FileTimes times = FileDates::read(item.photo.url);
    if (item.photo.kind == PhotoKind::raw) return writeRaw(item, options, times);
    return writeImage(item, options, times);
}

fs::path unique(const fs::path& wanted)
{
    const bool raw = photoKindFromURL(wanted) == PhotoKind::raw;
    auto isFree = [&](const fs::path& candidate) {
        return !FileOps::exists(candidate) && !(raw && FileOps::exists(Sidecar::find(candidate)));
    };
    if (isFree(wanted)) return wanted;
    const fs::path folder = wanted.parent_path();
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    for (std::uint64_t n = 2; n < std::numeric_limits<std::uint64_t>::max(); ++n) {
        fs::path candidate = folder / (stem + " " + std::to_string(n) + extension);
        if (isFree(candidate)) return candidate;
    }
    return wanted;
}

} // namespace Writer

WriteError hardLinkedError()
{
    return WriteError::cantWrite("the file has other names (hard links), which would keep the old contents");
}

WriteError changedMeanwhileError()
{
    return WriteError::cantWrite("the file was changed by another program while the date was being written");
}

fs::path temporarySiblingURL(const fs::path& original)
{
    return original.parent_path() / (".quillmere-" + Uuid::random().text() + "." + pathExtension(original));
}

namespace {

// Whether the name has the form of a temporary sibling: ".quillmere-", a
// UUID in upper-case hexadecimal (8-4-4-4-12), "." and any extension.
bool isSiblingName(std::string_view name)
{
    constexpr std::string_view prefix = ".quillmere-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.size() < 37 || name[36] != '.') return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::size_t removeStaleSiblings(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isSiblingName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            stale.emplace_back(entry->d_name);
    }
    std::size_t removed = 0;
    for (const std::string& name : stale)
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) ++removed;
    ::closedir(dir);
    return removed;
}

PreparedReplace::PreparedReplace(fs::path original, fs::path sibling, FileOps::FileIdentity read, bool flushFolder)
    : original_(std::move(original)), sibling_(std::move(sibling)), read_(read), flushFolder_(flushFolder)
{
}

PreparedReplace::PreparedReplace(PreparedReplace&& other) noexcept
    : original_(std::move(other.original_)),
      sibling_(std::move(other.sibling_)),
      read_(other.read_),
      flushFolder_(other.flushFolder_),
      pending_(other.pending_),
      flushing_(std::move(other.flushing_)),
      flushed_(other.flushed_),
      replaced_(std::move(other.replaced_))
{
    other.pending_ = false;
}

PreparedReplace::~PreparedReplace()
{
    if (pending_) (void)FileOps::remove(sibling_);
}

std::expected<void, WriteFailure> PreparedReplace::commit()
{
    if (!pending_) return {};
    pending_ = false;
    auto discard = [&](WriteFailure failure) {
        (void)FileOps::remove(sibling_);
        return fail(std::move(failure));
    };
    // The sibling's contents reach the disk before the rename can, so that
    // a crash never leaves the original's name on a file still unwritten.
    if (!flushed_) {
        flushed_ = flushing_ ? flushing_->get() : FileOps::flushContents(sibling_);
        flushing_.reset();
    }
    if (!*flushed_)
        return discard(WriteError::cantWrite(
            FileError::make(FileError::Action::save, original_, flushed_->error(), sibling_.parent_path()).reason()));
    // The original must still be the file that was read: an edit that
    // another program made meanwhile is not replaced.
    auto now = FileOps::identity(original_);
    if (!now) return discard(FileError::make(FileError::Action::replace, original_, now.error()));
    if (now->links > 1) return discard(hardLinkedError());
    if (!now->sameContents(read_)) return discard(changedMeanwhileError());

    // The file that the rename replaces is held open across it, so that
    // giving back its storage can wait for the caller (a batch does it on
    // another thread).
    FileOps::HeldFile replaced = FileOps::HeldFile::open(original_);
    if (::rename(sibling_.c_str(), original_.c_str()) != 0)
        return discard(
            FileError::make(FileError::Action::replace, original_, std::error_code(errno, std::system_category())));
    // The folder's new entry reaches the disk now, or with the batch's one
    // flush at its end; the contents already have.
    replaced_ = std::move(replaced);
    if (flushFolder_) FileOps::flushFolder(original_);
    return {};
}

std::expected<PreparedReplace, WriteFailure> prepareReplace(const SiblingReplace& step)
{
    const fs::path& url = step.original;
    if (step.read.links > 1) return fail(hardLinkedError());
    const fs::path sibling = temporarySiblingURL(url);

    // One write that refuses to replace anything: a file that appeared at the
    // name meanwhile is not ours and is left alone. Its contents start their
    // way to disk now and are waited for before the rename (by the commit, or
    // on a flusher's thread), so that the rename never reaches the disk ahead of
    // them, while the disk works on them as the next photo is prepared.
    if (auto written = FileOps::writeIfAbsent(sibling, step.bytes, FileOps::Flush::started); !written)
        return fail(WriteError::cantWrite(
            FileError::make(FileError::Action::save, url, written.error(), sibling.parent_path()).reason()));

    // From here on the sibling is our own file; every failure (and a
    // prepared replace dropped without its commit) removes it.
    PreparedReplace prepared(url, sibling, step.read, step.flushFolder);
    if (step.check) {
        if (auto checked = step.check(sibling); !checked) return fail(checked.error());
    }
    // The file dates go on before the rename (which keeps them), so that a
    // failure here still leaves the original untouched.
    if (step.modified) {
        if (auto dated = FileOps::setModificationDate(sibling, *step.modified); !dated)
            return fail(FileError::make(FileError::Action::setDates, url, dated.error()));
    }
    if (auto carried = FileOps::carryAttributes(url, sibling); !carried)
        return fail(FileError::make(FileError::Action::replace, url, carried.error()));
    return prepared;
}

void PreparedReplace::startFlush(FileOps::Flusher& flusher)
{
    if (pending_ && !flushed_ && !flushing_) flushing_ = flusher.flush(sibling_);
}

std::expected<void, WriteFailure> replaceThroughSibling(const SiblingReplace& step)
{
    auto prepared = prepareReplace(step);
    if (!prepared) return fail(prepared.error());
    if (step.beforeReplace) {
        if (auto ready = step.beforeReplace(); !ready) return fail(ready.error());
    }
    return prepared->commit();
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
