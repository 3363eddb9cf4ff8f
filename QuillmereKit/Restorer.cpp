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

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>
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

// The XMP paths that stand for an EXIF, TIFF or IPTC property.
constexpr std::pair<PropertyDictionary, const char*> kPropertiesWithXmpEquivalents[] = {
    {PropertyDictionary::exif, "DateTimeOriginal"}, {PropertyDictionary::exif, "DateTimeDigitized"},
    {PropertyDictionary::tiff, "DateTime"},         {PropertyDictionary::tiff, "ImageDescription"},
    {PropertyDictionary::iptc, "DateCreated"},      {PropertyDictionary::iptc, "Caption/Abstract"},
    {PropertyDictionary::iptc, "Keywords"},
};

bool hasIptcBlock(ImageType type) { return type == ImageType::jpeg || type == ImageType::tiff; }

// The XMP that the values of a file's EXIF, TIFF and IPTC blocks stand for.
XmpMetadata equivalentsOf(const ImageProperties& properties)
{
    XmpMetadata equivalents;
    equivalents.addEquivalents(properties);
    return equivalents;
}

// Whether the batch can have written this keyword list: a batch writes
// keywords only with an approximate date, and then they hold "Approximate
// date".
bool carriesBatchMark(const PropertyValue& value)
{
    const auto* list = std::get_if<std::vector<std::string>>(&value);
    return list && std::find(list->begin(), list->end(), approximateDateKeyword) != list->end();
}

// The XMP metadata to write back: the file's XMP with the snapshot put back
// (`restoreXMP`), and two corrections for what the snapshot cannot tell.
//
// 1. The snapshot saves the caption and the keywords as the EXIF and IPTC
//    values only, so putting it back would replace an XMP caption or keyword
//    list of the photo's own by those values, or remove it where the blocks
//    hold none (PNG and HEIC files keep their keywords in the XMP alone). A
//    batch writes its caption (keywords) into the XMP and the blocks alike,
//    so an XMP caption (keyword list) that differs from the blocks' value now
//    was not written by the batch: it is the photo's own and stays as it is.
//    Where no block holds keywords, a keyword list without "Approximate
//    date", which every batch's keywords hold, stays as well.
// 2. The XMP of a source also answers the equivalents of the file's EXIF,
//    TIFF and IPTC values, so the snapshot records a date path such as
//    "xmp:CreateDate" whether the file's own packet held it or it only stood
//    for the EXIF DateTimeDigitized. Written back as they are, such
//    equivalents would leave a photo that had no XMP with a packet of copies
//    of its EXIF dates. A path whose restored value is exactly the
//    equivalent of the value that the EXIF or IPTC block holds after the
//    restore is therefore left to that block, which every reader falls back
//    on; a path with a value of its own (another time, a zone, a fraction,
//    another caption) stays.
XmpMetadata restoredXmp(const SavedMetadata& saved, const ImageSource& source)
{
    const XmpMetadata& current = *source.xmp();
    const ImageProperties& properties = source.properties();
    const bool iptcBlock = hasIptcBlock(source.type());
    XmpMetadata metadata = current;
    (void)restoreXMP(saved, metadata);

    std::vector<std::string> ownValues;
    const XmpMetadata blocksNow = equivalentsOf(properties);
    const bool keywordsInBlock = iptcBlock || properties.find(PropertyDictionary::iptc, "Keywords");
    for (const char* path : {"dc:description", "dc:subject"}) {
        const std::optional<PropertyValue> value = current.value(path);
        if (!value) continue;
        // Keywords cannot be compared where no IPTC block holds them.
        const bool comparable = std::string_view(path) == "dc:description" || keywordsInBlock;
        if (comparable ? value != blocksNow.value(path) : !carriesBatchMark(*value)) {
            metadata.copyTag(current, path);
            ownValues.emplace_back(path);
        }
    }

    // The blocks after the restore. The writers of PNG and HEIC files have no
    // IPTC block to write: whatever IPTC such a file reports stays as it is.
    ImageProperties after = restoredProperties(saved, properties);
    if (!iptcBlock) {
        after.dictionaries.erase(PropertyDictionary::iptc);
        if (auto iptc = properties.dictionaries.find(PropertyDictionary::iptc); iptc != properties.dictionaries.end())
            after.dictionaries.insert(*iptc);
    }
    const XmpMetadata blocksAfter = equivalentsOf(after);
    for (const auto& [dictionary, key] : kPropertiesWithXmpEquivalents) {
        const std::optional<std::string> path = XmpMetadata::pathForProperty(dictionary, key);
        if (!path || std::find(ownValues.begin(), ownValues.end(), *path) != ownValues.end()) continue;
        const std::optional<PropertyValue> stands = blocksAfter.value(*path);
        if (stands && metadata.value(*path) == stands) metadata.remove(*path);
    }
    return metadata;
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
    const XmpMetadata metadata = restoredXmp(entry.saved, *source);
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
