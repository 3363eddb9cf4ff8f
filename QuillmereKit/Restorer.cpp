#include "QuillmereKit/Restorer.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/FileError.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Metadata.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/PictureLimits.h"
#include "QuillmereKit/Platform/BeneathFolder.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataRemoval.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/PropertyChanges.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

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

Refusal outsideFolder(const std::string& file, const fs::path& folder)
{
    std::string folderName = folder.lexically_normal().filename().string();
    if (folderName.empty()) folderName = folder.lexically_normal().parent_path().filename().string();
    return Refusal::of(Refusal::Kind::outsideFolder, file, folderName);
}

Refusal throughLink(const std::string& file) { return Refusal::of(Refusal::Kind::throughLink, file); }

// Why an entry cannot be restored where it lies: its path leads through a
// symbolic link (a link to a folder elsewhere, or the photo itself a link), or
// out of the folder, or to something that is not a file. Nothing when the
// photo is an ordinary file beneath the folder, or is missing (which the
// restore reports as such).
std::optional<WriteFailure> placeProblem(const std::string& file, const fs::path& folder,
                                      const std::expected<FileOps::PlaceBeneath, std::error_code>& found)
{
    if (found && found->item != FileOps::ItemBeneath::other) return std::nullopt;
    if (found) return outsideFolder(file, folder);
    if (found.error() == std::errc::too_many_symbolic_link_levels) return throughLink(file);
    if (found.error() == std::errc::cross_device_link || found.error() == std::errc::invalid_argument)
        return outsideFolder(file, folder);
    return FileError::make(FileError::Action::open, folder / fs::path(file), found.error());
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

// What a batch with an approximate date adds to a photo's caption and
// keywords: its note ("Approximate date: Summer 1992") as the caption, or in
// parentheses after the old caption; "Approximate date" and the note's label
// appended to the old keywords.
struct BatchMarks {
    static constexpr std::string_view notePrefix = "Approximate date: ";

    // The label of the note that a caption carries, or nothing.
    static std::optional<std::string> label(std::string_view caption)
    {
        const std::size_t at = caption.rfind(notePrefix);
        if (at == std::string_view::npos) return std::nullopt;
        std::string_view label = caption.substr(at + notePrefix.size());
        if (at >= 1 && caption[at - 1] == '(' && label.ends_with(')')) label.remove_suffix(1);
        if (label.empty()) return std::nullopt;
        return std::string(label);
    }

    // Whether the value can be what a batch wrote: a caption with a note, a
    // keyword list with "Approximate date".
    static bool marked(const PropertyValue& value)
    {
        if (const auto* text = std::get_if<std::string>(&value)) return label(*text).has_value();
        const auto& list = std::get<std::vector<std::string>>(value);
        return std::find(list.begin(), list.end(), approximateDateKeyword) != list.end();
    }

    // The value without what the batch added; nothing when nothing remains.
    // A caption that held the note before the batch is left whole.
    static std::optional<PropertyValue> without(const PropertyValue& value, const std::optional<std::string>& label)
    {
        if (const auto* text = std::get_if<std::string>(&value)) {
            const std::size_t at = text->rfind(notePrefix);
            if (at == 0) return std::nullopt;
            if (at >= 2 && text->compare(at - 2, 2, " (") == 0 && text->ends_with(')'))
                return PropertyValue(text->substr(0, at - 2));
            return value;
        }
        std::vector<std::string> own;
        for (const std::string& keyword : std::get<std::vector<std::string>>(value))
            if (keyword != approximateDateKeyword && keyword != label) own.push_back(keyword);
        if (own.empty()) return std::nullopt;
        return PropertyValue(std::move(own));
    }
};

// The XMP metadata to write back: the file's XMP with the snapshot put back
// (`restoreXMP`), and three corrections for what the snapshot cannot tell.
//
// A snapshot taken by this version saves the caption and keywords of the
// photo's own XMP packet (`ownXmp`) and which date paths that packet held
// (`ownXmpDates`); `restoreXMP` then puts them back exactly, and the
// corrections are not needed (1 and 2 without `ownXmp`, 3 without
// `ownXmpDates`). They remain for the logs of earlier versions and for a
// packet whose caption or keywords could not be saved.
//
// 1. Such a snapshot saves the caption and the keywords as the EXIF and IPTC
//    values only, so putting it back would replace an XMP caption or keyword
//    list of the photo's own by those values, or remove it where the blocks
//    held none (PNG and HEIC files keep their keywords in the XMP alone). A
//    batch writes a caption and keywords only with an approximate date, into
//    the XMP and the blocks alike. So an XMP caption (keyword list) that
//    differs from the blocks' value now, or, where no block holds keywords,
//    one without the batch's mark, was not written by the batch: it is the
//    photo's own and stays as it is.
// 2. A caption (keyword list) that the batch wrote where the snapshot holds
//    none was built from the photo's own XMP value: that value comes back
//    by taking away the batch's note (its two keywords), and the path goes
//    when nothing remains.
// 3. The XMP of a source also answers the equivalents of the file's EXIF,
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
    // Whether anything was removed would matter to a writer that merges new
    // metadata into the old (a merge would bring removed values back). The
    // metadata writers here set or remove each tag they put back
    // explicitly and replace the XMP packet whole, so the answer is not needed.
    (void)restoreXMP(saved, metadata);

    const auto savedTag = [&](Tag tag) { return saved.values.contains(std::string(rawValue(tag))); };
    std::optional<std::string> label;
    if (const auto caption = current.stringValue("dc:description")) label = BatchMarks::label(*caption);
    const std::string* description = properties.text(PropertyDictionary::tiff, "ImageDescription");
    if (!label && description) label = BatchMarks::label(*description);

    // Paths settled by corrections 1 and 2, which correction 3 leaves alone.
    std::vector<std::string> settled;
    const XmpMetadata blocksNow = equivalentsOf(properties);
    struct Text {
        const char* path;
        bool inBlock;     // a block of the file can hold the value
        bool savedValue;  // the snapshot holds the value
    };
    const bool keywordsInBlock = iptcBlock || properties.find(PropertyDictionary::iptc, "Keywords");
    const Text texts[] = {
        {"dc:description", true, savedTag(Tag::tiffDescription) || savedTag(Tag::iptcCaption)},
        {"dc:subject", keywordsInBlock, savedTag(Tag::iptcKeywords)},
    };
    for (const Text& text : texts) {
        if (saved.ownXmp) {
            settled.emplace_back(text.path);  // put back exactly by restoreXMP
            continue;
        }
        const std::optional<PropertyValue> value = current.value(text.path);
        if (!value) continue;
        const bool own = text.inBlock ? value != blocksNow.value(text.path) : !BatchMarks::marked(*value);
        if (own) {
            metadata.copyTag(current, text.path);
        } else if (!text.savedValue && BatchMarks::marked(*value)) {
            if (const std::optional<PropertyValue> kept = BatchMarks::without(*value, label)) {
                metadata.copyTag(current, text.path);  // a caption's other languages stay
                metadata.setValue(text.path, *kept);
            } else {
                metadata.remove(text.path);
            }
        } else {
            continue;
        }
        settled.emplace_back(text.path);
    }

    // Date paths that restoreXMP made those of the photo's own packet.
    if (saved.ownXmpDates)
        for (std::string_view path : xmpDatePaths) settled.emplace_back(path);

    // The blocks after the restore. The writers of PNG and HEIC files have no
    // IPTC block to write: whatever IPTC such a file reports stays as it is,
    // and IPTC values in their snapshot came from their XMP.
    ImageProperties after = restoredProperties(saved, properties);
    if (!iptcBlock) {
        after.dictionaries.erase(PropertyDictionary::iptc);
        if (auto iptc = properties.dictionaries.find(PropertyDictionary::iptc); iptc != properties.dictionaries.end())
            after.dictionaries.insert(*iptc);
        if (savedTag(Tag::iptcCaption)) settled.emplace_back("dc:description");
    }
    const XmpMetadata blocksAfter = equivalentsOf(after);
    for (const auto& [dictionary, key] : kPropertiesWithXmpEquivalents) {
        const std::optional<std::string> path = XmpMetadata::pathForProperty(dictionary, key);
        if (!path || std::find(settled.begin(), settled.end(), *path) != settled.end()) continue;
        const std::optional<PropertyValue> stands = blocksAfter.value(*path);
        if (stands && metadata.value(*path) == stands) metadata.remove(*path);
    }
    return metadata;
}

// Step 5 for every kind: the saved file dates, each only when it was saved.
Result putFileDatesBack(const UndoEntry& entry, const FileOps::HeldFolder& folder, const std::string& name)
{
    if (auto dated = applyFileDates(folder, name, entry.saved.created, entry.saved.modified); !dated)
        return fail(dated.error());
    return {};
}

// A RAW photo: only its sidecar changes.
Result restoreRaw(const UndoEntry& entry, const FileOps::HeldFolder& folder, const std::string& name)
{
    const std::string sidecar = Sidecar::find(folder, name);
    if (entry.saved.sidecar) {
        // A sidecar that is there is replaced as a photo is, keeping its
        // owner, group, extended attributes, access control list and
        // modification date (which the write kept as well).
        if (auto now = FileOps::identity(folder, sidecar); now && (now->mode & S_IFMT) == S_IFREG) {
            const std::optional<Instant> modified =
                FileOps::times(folder, sidecar).value_or(FileOps::FileTimes{}).modified;
            SiblingReplace step{folder / sidecar, *now, *entry.saved.sidecar, {}, modified, {}, true, folder, sidecar};
            if (auto replaced = replaceThroughSibling(step); !replaced) return fail(replaced.error());
        } else if (auto written = FileOps::writeAtomically(folder, sidecar, *entry.saved.sidecar); !written) {
            return fail(FileError::make(FileError::Action::save, folder / sidecar, written.error()));
        }
    } else if (FileOps::exists(folder, sidecar)) {
        if (auto removed = FileOps::remove(folder, sidecar); !removed)
            return fail(FileError::make(FileError::Action::remove, folder / sidecar, removed.error()));
    }
    return putFileDatesBack(entry, folder, name);
}


// What the batch put into the photo, for an entry of an undo log written
// before the write recorded it: the write of the entry's new date in the
// batch's zone, made again on the photo as its snapshot describes it. The
// log does not say whether the batch wrote the offsets or a note: it did
// when the photo holds the offset of the new date where its snapshot held
// another, and the note of an approximate date where its caption had none.
WrittenValues derivedWritten(const UndoEntry& entry, const ZoneId& zone, const ImageProperties& current,
                             const ImageSource& source, std::span<const std::uint8_t> bytes)
{
    const SavedMetadata& saved = entry.saved;
    const ImageProperties before = restoredProperties(saved, ImageProperties{});
    XmpMetadata ownBefore;
    for (std::string_view pathView : xmpDatePaths) {
        const std::string path(pathView);
        const auto value = saved.xmp.find(path);
        const bool own = !saved.ownXmpDates || std::ranges::find(*saved.ownXmpDates, path) != saved.ownXmpDates->end();
        if (value != saved.xmp.end() && own) ownBefore.setValue(path, value->second);
    }
    if (auto value = saved.xmp.find(std::string(xmpTiffDateTimePath)); value != saved.xmp.end())
        ownBefore.setValue(value->first, value->second);
    if (saved.ownXmp && saved.ownXmp->description) ownBefore.setLanguageTexts("dc:description", *saved.ownXmp->description);
    if (saved.ownXmp && saved.ownXmp->subject) ownBefore.setValue("dc:subject", *saved.ownXmp->subject);
    XmpMetadata mergedBefore = ownBefore;
    mergedBefore.addEquivalents(before);

    Planned planned;
    planned.date = entry.newDate;
    const XmpMetadata* ownNow = source.embeddedXmp() ? &*source.embeddedXmp() : nullptr;
    std::optional<std::string> label;
    for (const std::string* caption : {current.text(PropertyDictionary::tiff, "ImageDescription"),
                                       current.text(PropertyDictionary::iptc, "Caption/Abstract")})
        if (!label && caption) label = BatchMarks::label(*caption);
    if (!label && ownNow)
        if (const auto caption = ownNow->stringValue("dc:description")) label = BatchMarks::label(*caption);
    if (label) {
        const std::string note = std::string(BatchMarks::notePrefix) + *label;
        bool hadNote = false;
        for (Tag tag : {Tag::tiffDescription, Tag::iptcCaption})
            if (auto value = saved.values.find(std::string(rawValue(tag))); value != saved.values.end())
                for (const std::string& text : value->second) hadNote = hadNote || text.find(note) != std::string::npos;
        if (!hadNote) {
            planned.note = note;
            auto holds = [&](const PropertyValue* keywords) {
                const auto list = writtenForm(keywords);
                return list && std::ranges::find(*list, *label) != list->end();
            };
            const std::optional<PropertyValue> subject = ownNow ? ownNow->value("dc:subject") : std::nullopt;
            if (holds(current.find(PropertyDictionary::iptc, "Keywords")) || holds(subject ? &*subject : nullptr))
                planned.keyword = label;
        }
    }
    bool writeOffset = false;
    const std::string offset = ExifDate::offset(entry.newDate, zone);
    for (Tag tag : {Tag::exifOffset, Tag::exifOffsetOriginal, Tag::exifOffsetDigitized}) {
        const auto [dictionary, key] = tagProperty(tag);
        const std::string* now = current.text(dictionary, key);
        const auto was = saved.values.find(std::string(rawValue(tag)));
        if (now && *now == offset && (was == saved.values.end() || was->second != std::vector<std::string>{offset}))
            writeOffset = true;
    }
    const NewMetadata metadata = newMetadata(planned, before, &mergedBefore, &ownBefore, zone, writeOffset);
    return writtenValues(before, &ownBefore, applyPropertyChanges(before, metadata.changes), &metadata.xmp,
                         keepsIptcRecord(source.type(), bytes));
}

// The note of a restore's report for the properties that it left as another
// program changed them.
Refusal leftAsChangedNote(const std::vector<std::string>& names)
{
    Refusal note = Refusal::of(Refusal::Kind::leftAsChanged);
    for (std::size_t i = 0; i < names.size(); ++i) note.detail += (i ? ", " : "") + propertyName(names[i]);
    return note;
}

// A JPEG, HEIC, TIFF or PNG photo: rebuilt with the snapshot's metadata and
// put in the photo's place through the writer's one replace step, which also
// gives it the saved modification date before the rename.
Result restoreImage(const UndoEntry& entry, const FileOps::HeldFolder& folder, const std::string& name,
                    const fs::path& url, const ZoneId& zone, std::vector<std::string>& left)
{
    FileOps::FileIdentity read;
    const auto original = FileOps::readFile(folder, name, SizeLimits::maxRewrittenPhotoBytes, &read);
    if (!original && original.error() == std::errc::file_too_large)
        return fail(WriteError::cantWrite(photoTooLargeReason()));
    if (!original) return fail(WriteError::unreadable());
    const auto source = ImageSource::fromBytes(asBytes(*original));
    if (!source) return fail(WriteError::unreadable());
    // The restored XMP replaces the file's packet; one that could not be read
    // would be lost with everything in it, so such a photo is left alone, as
    // the writer leaves it.
    if (source->hasUnreadableXmp()) return fail(WriteError::cantWrite("its XMP metadata couldn\u2019t be read"));
    if (!source->xmp()) return fail(WriteError::unreadable());

    // The snapshot goes back into the XMP (the tags' equivalents and the six
    // date paths) and, as property changes that set or remove each of the
    // eighteen tags, into the EXIF, IPTC and PNG text blocks. The metadata
    // writers edit those blocks in place, so nothing else in the file
    // changes; for a PNG the pixel data are kept byte for byte rather than
    // encoded again.
    //
    // Only what the batch wrote goes back, and only while the photo still
    // holds what the batch wrote: a property that another program changed
    // since stays as that program left it (and is named in the report), and
    // a property that the batch did not write is never touched.
    const ImageProperties current = writableProperties(*source, asBytes(*original));
    const WrittenValues written = entry.saved.written
        ? *entry.saved.written
        : derivedWritten(entry, zone, current, *source, asBytes(*original));
    PropertyChanges changes;
    bool iptcLeft = false;
    auto putBack = [&](const std::string& raw, const std::optional<std::vector<std::string>>& wrote) {
        const std::optional<Tag> tag = tagFromRawValue(raw);
        if (!tag) return;
        const auto [dictionary, key] = tagProperty(*tag);
        const auto now = writtenForm(current.find(dictionary, key));
        const auto was = entry.saved.values.find(raw);
        const std::optional<std::vector<std::string>> old =
            was == entry.saved.values.end() ? std::nullopt : std::optional(was->second);
        if (now == wrote) {
            if (!old)
                changes[dictionary][key] = std::nullopt;
            else if (*tag == Tag::iptcKeywords)
                changes[dictionary][key] = PropertyValue(*old);
            else
                changes[dictionary][key] = PropertyValue(old->empty() ? std::string() : old->front());
        } else if (now != old) {
            left.push_back(raw);
            iptcLeft = iptcLeft || dictionary == PropertyDictionary::iptc;
        }
    };
    for (const auto& [raw, value] : written.values) putBack(raw, value);
    for (const std::string& raw : written.removed) putBack(raw, std::nullopt);

    const XmpMetadata* own = source->embeddedXmp() ? &*source->embeddedXmp() : nullptr;
    XmpMetadata metadata = own ? *own : XmpMetadata();
    bool xmpChanged = false;
    if (!written.xmp.empty()) {
        const XmpMetadata full = restoredXmp(entry.saved, *source);
        for (const auto& [path, value] : written.xmp) {
            const std::optional<PropertyValue> nowValue = own ? own->value(path) : std::nullopt;
            const auto now = writtenForm(nowValue ? &*nowValue : nullptr);
            if (now == value) {
                metadata.copyTag(full, path);
                xmpChanged = true;
            } else {
                const std::optional<PropertyValue> fullValue = full.value(path);
                if (now != writtenForm(fullValue ? &*fullValue : nullptr)) left.push_back(path);
            }
        }
    }
    // The IPTC record's character set goes back as well ("" for none), and
    // its texts with it into that set, unless another program changed a text
    // of the record since.
    const bool iptcRestored = changes.contains(PropertyDictionary::iptc) && !iptcLeft;
    WriteRequest request(std::move(changes));
    if (entry.saved.iptcCharset && iptcRestored) request.iptcCharset = *entry.saved.iptcCharset;
    // An Exif directory that the write added goes again once the restore
    // has emptied it; one that another program put tags into since stays
    // with them.
    request.removeEmptiedExifDirectory = entry.saved.exifDirectoryAdded;
    auto encoded = MetadataWriter::write(asBytes(*original), source->type(), xmpChanged ? &metadata : nullptr, request);
    if (!encoded) return fail(encoded.error());
    // A packet or Exif item that the write added goes again, rather than
    // staying as a packet (an item) of copies. A packet or item that another
    // program filled since (it still holds something once our values are
    // out) stays, without our values, with what that program put there. An
    // item that cannot be read goes, as the write left nothing in it.
    const bool removeXmp = entry.saved.xmpAdded && own && metadata.empty();
    bool removeExifItem = entry.saved.exifItemAdded && source->type() == ImageType::heic;
    if (removeExifItem) {
        const auto item = HeifItems::exifPayload(*encoded);
        removeExifItem = !item || !*item || MetadataRemoval::holdsNoExifValues(**item);
    }
    if (removeXmp || removeExifItem) {
        encoded = MetadataRemoval::withoutMetadata(*encoded, source->type(), removeXmp, removeExifItem);
        if (!encoded) return fail(encoded.error());
    }
    // What the write appended to a TIFF file and the restore no longer uses
    // goes from its end, and the restored IFD0 and Exif directory take the
    // place that the write's took, so that the file is as large as before.
    if (source->type() == ImageType::tiff) encoded = exif::withPackedTail(asBytes(*original), std::move(*encoded));

    SiblingReplace step;
    step.original = url;
    step.read = read;
    step.bytes = std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    // The sibling as it is on disk must hold exactly the bytes written, and
    // those the original's picture (both compared in memory, as the writer
    // does).
    const std::span<const std::uint8_t> restoredBytes(encoded->data(), encoded->size());
    step.check = [&](const FileOps::HeldFolder& where, const std::string& sibling) -> Result {
        if (!FileOps::holdsExactly(where, sibling, restoredBytes)) return fail(WriteError::changedPicture());
        if (!ImageCheck::samePicture(asBytes(*original), restoredBytes, entry.kind))
            return fail(pictureCheckFailure(source->type(), source->properties(), asBytes(*original)));
        return {};
    };
    step.modified = entry.saved.modified;
    step.flushFolder = true;
    step.folder = folder;
    step.name = name;
    return replaceThroughSibling(step);
}

// Why an entry's kind does not fit the file it names, or nothing when it
// does. The kind of a file is told from its name, as the folder read tells
// it: a log that calls a JPEG a RAW photo would otherwise overwrite or remove
// the JPEG's sidecar, or the "photo" itself when it is a sidecar.
std::optional<Refusal> kindProblem(const UndoEntry& entry, const std::string& name)
{
    const std::optional<PhotoKind> kind = photoKindFromURL(name);
    if (kind == entry.kind) return std::nullopt;
    return Refusal::of(Refusal::Kind::kindMismatch, name, std::string(title(entry.kind)),
                       kind ? std::string(title(*kind)) : std::string());
}

// One entry at its place: the photo `name` in the held folder (`url` names
// it in texts and reports).
// Puts one entry back into the file `name` of the held folder; `url` names
// it in texts. A note of what was left as another program changed it goes
// into `leftAsChanged` (when given) when something was.
Result restoreAt(const UndoEntry& entry, const FileOps::HeldFolder& folder, const std::string& name,
                 const fs::path& url, const ZoneId& zone, std::optional<Refusal>* leftAsChanged)
{
    if (!FileOps::exists(folder, name))
        return fail(
            FileError::make(FileError::Action::open, url, std::make_error_code(std::errc::no_such_file_or_directory)));
    if (auto problem = kindProblem(entry, name)) return fail(*problem);
    if (entry.kind == PhotoKind::raw) return restoreRaw(entry, folder, name);
    std::vector<std::string> left;
    auto restored = restoreImage(entry, folder, name, url, zone, left);
    if (restored && leftAsChanged && !left.empty()) *leftAsChanged = leftAsChangedNote(left);
    return restored;
}

// Removes the hidden siblings that interrupted writes and restores left in
// the folder and in the subfolders that the log's entries name.
void removeStaleSiblingsBelow(std::size_t count, const std::function<const std::string&(std::size_t)>& fileOf,
                              const FileOps::HeldFolder& folder)
{
    std::vector<fs::path> folders{fs::path()};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& file = fileOf(i);
        if (!staysInside(file)) continue;
        const fs::path where = fs::path(file).parent_path().lexically_normal();
        if (std::find(folders.begin(), folders.end(), where) == folders.end()) folders.push_back(where);
    }
    // Only folders reached beneath the batch folder without a link: a crafted
    // entry must not lead the clean-up anywhere else.
    for (const fs::path& where : folders)
        if (auto held = folder.openBeneath(where)) removeStaleSiblings(*held);
}

// The entry at an index of the log, or why it cannot be had.
using EntryAt = std::function<std::expected<const UndoEntry*, WriteFailure>(std::size_t)>;

// Puts the entries back, reading each as its turn comes (`entryAt`) so that
// a log read from its file need not be in memory whole.
RestoreReport restoreEntries(std::size_t count, const std::function<const std::string&(std::size_t)>& fileOf,
                             const EntryAt& entryAt, const fs::path& folder, const ZoneId& zone);

} // namespace

namespace {

RestoreReport restoreEntries(std::size_t count, const std::function<const std::string&(std::size_t)>& fileOf,
                             const EntryAt& entryAt, const fs::path& folder, const ZoneId& zone)
{
    // The folder is opened once (a link in its place refused) and held:
    // every entry is found beneath that descriptor, so a rename of the
    // folder, or of a subfolder, while the restore runs cannot carry it
    // to files elsewhere.
    auto held = FileOps::HeldFolder::open(folder);
    if (!held) {
        RestoreReport report;
        const FileError reason = FileError::make(FileError::Action::open, folder, held.error());
        for (std::size_t i = 0; i < count; ++i) report.failures.push_back({fileOf(i), fileOf(i), reason});
        return report;
    }
    removeStaleSiblingsBelow(count, fileOf, *held);
    // The entries are put back newest first: where two entries name the same
    // file, the older snapshot (from before the batch) is the one that stays.
    // The report lists them in the log's order all the same.
    std::vector<std::optional<WriteFailure>> reasons(count);
    std::vector<std::optional<Refusal>> notes(count);
    for (std::size_t i = count; i-- > 0;) {
        const std::string& file = fileOf(i);
        if (!staysInside(file)) {
            reasons[i] = outsideFolder(file, folder);
            continue;
        }
        // The photo must be an ordinary file reached without a symbolic link:
        // a link placed in the folder (to a folder or file elsewhere) would
        // carry the restore's reads, writes, new sidecars and removals out of
        // the folder. Its folder is held from here on.
        const auto place = FileOps::placeBeneath(*held, fs::path(file));
        if (auto problem = placeProblem(file, folder, place)) {
            reasons[i] = std::move(*problem);
            continue;
        }
        const fs::path url = folder / fs::path(file);
        std::optional<WriteFailure> reason;
        try {
            const auto entry = entryAt(i);
            if (!entry) {
                reasons[i] = entry.error();
                continue;
            }
            auto restored = restoreAt(**entry, place->folder, place->name, url, zone, &notes[i]);
            if (restored) continue;
            reason = std::move(restored.error());
        } catch (const std::system_error& error) {
            reason = FileError::make(FileError::Action::replace, url, error.code());
        } catch (const std::exception& error) {
            reason = WriteError::cantWrite(std::string(error.what()));
        }
        reasons[i] = std::move(reason);
    }
    RestoreReport report;
    for (std::size_t i = 0; i < count; ++i) {
        if (reasons[i])
            report.failures.push_back({fileOf(i), fileOf(i), std::move(*reasons[i])});
        else
            report.restored.push_back(folder / fs::path(fileOf(i)));
        if (!reasons[i] && notes[i]) report.leftAsChanged.push_back({fileOf(i), fileOf(i), std::move(*notes[i])});
    }
    return report;
}

} // namespace

namespace Restorer {

Result restore(const UndoEntry& entry, const fs::path& url) { return restore(entry, url, Calendar::systemZone(), nullptr); }

Result restore(const UndoEntry& entry, const fs::path& url, const ZoneId& zone, std::string* leftAsChanged)
{
    // The photo's folder is opened once; every step acts on it.
    auto folder = FileOps::HeldFolder::open(url.parent_path().empty() ? fs::path(".") : url.parent_path());
    if (!folder) return fail(FileError::make(FileError::Action::open, url, folder.error()));
    std::optional<Refusal> left;
    auto restored = restoreAt(entry, *folder, url.filename().string(), url, zone, &left);
    if (restored && leftAsChanged) *leftAsChanged = left ? refusalText(*left) : std::string();
    return restored;
}

RestoreReport restore(const UndoLog& log, const fs::path& folder)
{
    return restoreEntries(
        log.entries.size(), [&](std::size_t i) -> const std::string& { return log.entries[i].file; },
        [&](std::size_t i) -> std::expected<const UndoEntry*, WriteFailure> { return &log.entries[i]; }, folder,
        log.zone);
}

RestoreReport restore(const UndoLogFile& log, const fs::path& folder)
{
    std::optional<UndoEntry> current;
    return restoreEntries(
        log.size(), [&](std::size_t i) -> const std::string& { return log.file(i); },
        [&](std::size_t i) -> std::expected<const UndoEntry*, WriteFailure> {
            auto entry = log.entry(i);
            if (!entry) return std::unexpected(WriteError::unreadable());
            current = std::move(*entry);
            return &*current;
        },
        folder, log.summary().zone);
}

} // namespace Restorer
} // namespace qm
