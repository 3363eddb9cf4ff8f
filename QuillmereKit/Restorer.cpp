#include "QuillmereKit/Restorer.h"

#include "QuillmereKit/FileError.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/PropertyChanges.h"
#include "QuillmereKit/Sidecar.h"

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qm {
namespace {

namespace fs = std::filesystem;

using Result = std::expected<void, WriteFailure>;

std::unexpected<WriteFailure> fail(WriteFailure failure) { return std::unexpected(std::move(failure)); }

std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether a stored `file` names a place inside the batch folder: a relative
// path without ".." parts. The log is read from a file, so its texts must not
// steer the restore to files elsewhere.
bool staysInside(const std::string& file)
{
    if (file.empty()) return false;
    const fs::path path(file);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    for (const fs::path& part : path)
        if (part == "..") return false;
    return true;
}

FileError outsideFolder(const std::string& file, const fs::path& folder)
{
    std::string folderName = folder.lexically_normal().filename().string();
    if (folderName.empty()) folderName = folder.lexically_normal().parent_path().filename().string();
    return FileError{std::make_error_code(std::errc::invalid_argument),
                     "The file \u201C" + file + "\u201D doesn\u2019t lie inside the folder \u201C" + folderName
                         + "\u201D, so it was left alone."};
}

// Step 5 for every kind: the saved file dates, each only when it was saved.
Result putFileDatesBack(const UndoEntry& entry, const fs::path& url)
{
    if (auto dated = applyFileDates(url, entry.saved.created, entry.saved.modified); !dated) return fail(dated.error());
    return {};
}

// A RAW photo: only its sidecar changes.
Result restoreRaw(const UndoEntry& entry, const fs::path& url)
{
    const fs::path sidecar = Sidecar::url(url);
    if (entry.saved.sidecar) {
        if (auto written = FileOps::writeAtomically(sidecar, *entry.saved.sidecar); !written)
            return fail(FileError::make(FileError::Action::save, sidecar, written.error()));
    } else if (FileOps::exists(sidecar)) {
        if (auto removed = FileOps::remove(sidecar); !removed)
            return fail(FileError::make(FileError::Action::remove, sidecar, removed.error()));
    }
    return putFileDatesBack(entry, url);
}

// A JPEG, HEIC, TIFF or PNG photo: rebuilt with the snapshot's metadata into a
// hidden sibling, checked, and put in the photo's place.
Result restoreImage(const UndoEntry& entry, const fs::path& url)
{
    const auto original = FileOps::readFile(url);
    if (!original) return fail(WriteError::unreadable());
    const auto source = ImageSource::fromBytes(asBytes(*original));
    if (!source || !source->xmp()) return fail(WriteError::unreadable());

    const fs::path sibling = temporarySiblingURL(url);

    // The snapshot goes back into the XMP (the tags' equivalents and the six
    // date paths) and, as property changes that set or remove each of the
    // fourteen tags, into the EXIF, IPTC and PNG text blocks. The metadata
    // writers edit those blocks in place, so nothing else in the file
    // changes; for a PNG the pixel data are kept byte for byte rather than
    // encoded again.
    XmpMetadata metadata = *source->xmp();
    (void)restoreXMP(entry.saved, metadata);
    const PropertyChanges changes = restoringChanges(entry.saved);
    auto encoded = MetadataWriter::write(asBytes(*original), source->type(), &metadata, changes);
    if (!encoded) return fail(encoded.error());

    // One write that refuses to replace anything: a file that appeared at the
    // name meanwhile is not ours and is left alone.
    const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    if (auto written = FileOps::writeIfAbsent(sibling, bytes); !written)
        return fail(WriteError::cantWrite(
            FileError::make(FileError::Action::save, url, written.error(), sibling.parent_path()).reason()));

    // From here on the sibling is our own file; every failure removes it.
    auto discard = [&](WriteFailure failure) {
        (void)FileOps::remove(sibling);
        return fail(std::move(failure));
    };
    if (!ImageCheck::samePicture(url, sibling, entry.kind)) return discard(WriteError::changedPicture());
    if (auto replaced = FileOps::replaceItem(url, sibling); !replaced)
        return discard(FileError::make(FileError::Action::replace, url, replaced.error()));

    return putFileDatesBack(entry, url);
}

} // namespace

namespace Restorer {

Result restore(const UndoEntry& entry, const fs::path& url)
{
    if (!FileOps::exists(url))
        return fail(FileError::make(FileError::Action::open, url,
                                    std::make_error_code(std::errc::no_such_file_or_directory)));
    if (entry.kind == PhotoKind::raw) return restoreRaw(entry, url);
    return restoreImage(entry, url);
}

RestoreReport restore(const UndoLog& log, const fs::path& folder)
{
    RestoreReport report;
    for (const UndoEntry& entry : log.entries) {
        if (!staysInside(entry.file)) {
            report.failures.push_back({entry.file, outsideFolder(entry.file, folder).description});
            continue;
        }
        const fs::path url = folder / fs::path(entry.file);
        std::string reason;
        try {
            auto restored = restore(entry, url);
            if (restored) {
                report.restored.push_back(url);
                continue;
            }
            reason = failureReason(restored.error());
        } catch (const WriteError& error) {
            reason = error.errorDescription();
        } catch (const std::system_error& error) {
            reason = FileError::make(FileError::Action::replace, url, error.code()).description;
        } catch (const std::exception& error) {
            reason = WriteError::cantWrite(std::string(error.what())).errorDescription();
        }
        report.failures.push_back({entry.file, std::move(reason)});
    }
    return report;
}

} // namespace Restorer
} // namespace qm
