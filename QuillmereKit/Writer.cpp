#include "QuillmereKit/Writer.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/PropertyChanges.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>

namespace qm {
namespace {

namespace fs = std::filesystem;

using Result = std::expected<Writer::Written, WriteFailure>;

std::unexpected<WriteFailure> fail(WriteFailure failure) { return std::unexpected(std::move(failure)); }

// A new random (version 4) UUID as 36 upper-case characters, 8-4-4-4-12.
std::string newUUIDText()
{
    std::random_device random;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = random();
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = std::uint8_t(word >> (8 * k));
    }
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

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

// The properties that the caption and keywords are built from. Keywords and
// a caption are often kept in XMP only (always in PNG and HEIC files), or in
// XMP and IPTC with different contents: the keyword list starts from the IPTC
// keywords followed by the XMP keywords that they lack, and a caption missing
// from the properties is taken from the XMP description, so that writing the
// new keyword list and caption loses none that the photo already had.
ImageProperties propertiesForCaption(const ImageProperties& properties, const XmpMetadata* xmp)
{
    ImageProperties basis = properties;
    if (!xmp) return basis;
    if (auto subject = xmp->value("dc:subject")) {
        if (const auto* xmpKeywords = std::get_if<std::vector<std::string>>(&*subject)) {
            const PropertyValue* iptc = basis.find(PropertyDictionary::iptc, "Keywords");
            const auto* iptcKeywords = iptc ? std::get_if<std::vector<std::string>>(iptc) : nullptr;
            if (!iptc || iptcKeywords) {
                std::vector<std::string> keywords = iptcKeywords ? *iptcKeywords : std::vector<std::string>{};
                for (const std::string& keyword : *xmpKeywords)
                    if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) keywords.push_back(keyword);
                basis.set(PropertyDictionary::iptc, "Keywords", std::move(keywords));
            }
        }
    }
    if (!basis.text(PropertyDictionary::tiff, "ImageDescription")
        && !basis.text(PropertyDictionary::iptc, "Caption/Abstract")) {
        if (auto description = xmp->stringValue("dc:description"))
            basis.set(PropertyDictionary::iptc, "Caption/Abstract", *description);
    }
    return basis;
}

// The XMP date paths that the planned date does not set by name but that say
// when the picture was taken or digitized. When the file already carries one,
// it gets the new date too, so that no part of the metadata contradicts the
// EXIF dates.
constexpr std::array<std::string_view, 3> kOtherXmpDatePaths{"photoshop:DateCreated", "photoshop:DateTimeOriginal",
                                                             "exif:DateTimeDigitized"};

void alignXmpDates(XmpMetadata& metadata, const std::string& dateText)
{
    for (std::string_view path : kOtherXmpDatePaths) {
        const std::string p(path);
        if (metadata.hasTag(p)) metadata.setValue(p, xmpDateText(dateText));
    }
}

// The IPTC creation and digitization dates, where the file carries them,
// set to the new date and its time with the zone's offset ("20040704" and
// "123000+0200"), in line with the EXIF dates. `dateText` is the date's
// metadata text in the zone ("2004:07:04 12:30:00").
void alignIptcDates(PropertyChanges& changes, const ImageProperties& properties, const std::string& dateText,
                    Instant date, const ZoneId& zone)
{
    auto digits = [](std::string_view text) {
        std::string out;
        for (char c : text)
            if (c != ':') out += c;
        return out;
    };
    const std::size_t space = dateText.find(' ');
    const std::string day = digits(std::string_view(dateText).substr(0, space));
    std::string offset = ExifDate::offset(date, zone);  // "+02:00"
    const std::string time = digits(std::string_view(dateText).substr(space == std::string::npos ? dateText.size() : space + 1))
        + digits(offset);
    const std::pair<const char*, const char*> pairs[] = {{"DateCreated", "TimeCreated"},
                                                         {"DigitalCreationDate", "DigitalCreationTime"}};
    for (const auto& [dateKey, timeKey] : pairs) {
        if (!properties.find(PropertyDictionary::iptc, dateKey)) continue;
        changes[PropertyDictionary::iptc][dateKey] = PropertyValue(day);
        changes[PropertyDictionary::iptc][timeKey] = PropertyValue(time);
    }
}

// --- The two paths -----------------------------------------------------------

Result writeRaw(const BatchItem& item, const WriteOptions& options, const FileOps::FileTimes& times)
{
    const fs::path& url = item.photo.url;
    const Planned& planned = item.planned;

    SavedMetadata saved;
    saved.created = times.created;
    saved.modified = times.modified;
    // The old sidecar goes into the undo log whole; one beyond the limit is
    // refused rather than held in memory and copied into the log.
    auto old = FileOps::readFile(Sidecar::url(url), SizeLimits::maxSidecarBytes);
    if (old) saved.sidecar = std::move(*old);
    else if (old.error() == std::errc::file_too_large) return fail(WriteError::cantWrite(sidecarTooLargeReason()));

    std::optional<std::string> sidecar = sidecarXMP(planned, options.zone, options.writeOffset, saved.sidecar);
    if (!sidecar) return fail(WriteError::noSidecar());

    fs::path output = url;
    const std::optional<fs::path> copies = options.destination.copiesFolder();
    if (copies) {
        output = Writer::unique(*copies / url.filename());
        if (auto copied = FileOps::copyFile(url, output); !copied)
            return fail(FileError::make(FileError::Action::copy, url, copied.error(), *copies));
    }

    const fs::path sidecarURL = Sidecar::url(output);
    if (auto written = FileOps::writeAtomically(sidecarURL, *sidecar); !written)
        return fail(WriteError::cantWrite(FileError::make(FileError::Action::save, sidecarURL, written.error()).reason()));

    // An in-place RAW write touches no file date, neither the photo's nor the
    // sidecar's.
    if (copies && options.setFileDates) {
        if (auto dated = applyFileDates(output, planned.date, planned.date); !dated) return fail(dated.error());
    }
    return Writer::Written{output, std::move(saved)};
}

Result writeImage(const BatchItem& item, const WriteOptions& options, const FileOps::FileTimes& times)
{
    const fs::path& url = item.photo.url;
    const Planned& planned = item.planned;

    // The original, read once: its metadata and the bytes that are rewritten.
    auto original = FileOps::readFile(url, SizeLimits::maxRewrittenPhotoBytes);
    if (!original && original.error() == std::errc::file_too_large)
        return fail(WriteError::cantWrite(photoTooLargeReason()));
    if (!original) return fail(WriteError::unreadable());
    auto source = ImageSource::fromBytes(asBytes(*original));
    if (!source) return fail(WriteError::unreadable());
    // The new XMP replaces the file's packet; one that could not be read
    // would be lost with everything in it, so such a photo is left alone.
    if (source->hasUnreadableXmp())
        return fail(WriteError::cantWrite("its XMP metadata couldn\u2019t be read"));
    const ImageProperties properties = writableProperties(*source, asBytes(*original));
    const XmpMetadata* xmp = source->xmp() ? &*source->xmp() : nullptr;
    SavedMetadata saved = captureMetadata(properties, xmp, times.created, times.modified);
    // The caption and keywords of the file's own XMP packet, which the new
    // caption and keywords replace and which the tags cannot tell.
    saved.ownXmp = captureOwnXmp(source->embeddedXmpPacket().has_value(), source->embeddedXmp());

    // The new metadata: the file's XMP with the planned date, and the same
    // date (offsets, caption and keywords) for the EXIF and IPTC blocks.
    const ImageProperties basis = propertiesForCaption(properties, xmp);
    const std::string dateText = ExifDate::string(planned.date, options.zone);
    XmpMetadata metadata = xmp ? *xmp : XmpMetadata();
    xmpDateChanges(metadata, planned, options.zone, options.writeOffset, basis);
    alignXmpDates(metadata, dateText);
    PropertyChanges changes = dateChanges(planned, basis, options.zone, options.writeOffset);
    alignIptcDates(changes, properties, dateText, planned.date, options.zone);

    // Where it goes: a hidden sibling that later replaces the original, or a
    // new dated copy.
    const std::optional<fs::path> copies = options.destination.copiesFolder();
    const fs::path output = copies ? Writer::unique(*copies / url.filename()) : url;
    const fs::path target = copies ? output : temporarySiblingURL(url);

    auto encoded = MetadataWriter::write(asBytes(*original), source->type(), &metadata, changes);
    if (!encoded) return fail(encoded.error());

    // One write that refuses to replace anything: a file that appeared at the
    // name meanwhile is not ours and is left alone.
    // A copy is flushed to disk with the rest of its batch (Writer::run); a
    // sibling that will replace an original starts its way to disk now and
    // is flushed before the rename, so that the rename never reaches the
    // disk ahead of the new contents.
    const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    if (auto written = FileOps::writeIfAbsent(target, bytes, FileOps::Flush::started); !written)
        return fail(WriteError::cantWrite(
            FileError::make(FileError::Action::save, output, written.error(), target.parent_path()).reason()));

    // From here on the target is our own file; every failure removes it.
    auto discard = [&](WriteFailure failure) {
        (void)FileOps::remove(target);
        return fail(std::move(failure));
    };

    // The written file as it is on disk, read once for the picture check and
    // the read-back of its date.
    auto onDisk = FileOps::readFile(target);
    if (!onDisk) return discard(WriteError::changedPicture());
    if (!ImageCheck::samePicture(asBytes(*original), asBytes(*onDisk), item.photo.kind))
        return discard(WriteError::changedPicture());

    auto back = ImageSource::fromBytes(asBytes(*onDisk));
    if (!back) return discard(WriteError::dateNotSaved());
    const std::optional<Instant> taken = readExifDates(back->properties(), options.zone).taken;
    if (!taken || !(std::abs(*taken - planned.date) < 1.0)) return discard(WriteError::dateNotSaved());

    // The file dates: the planned date, or the original's own dates again (a
    // replaced original would otherwise carry the moment of the write). A
    // sibling gets them before it replaces the original (a rename keeps
    // them), so that a failure here still leaves the original untouched.
    // Linux keeps no settable creation date (see applyFileDates).
    const std::optional<Instant> modified = options.setFileDates ? std::optional(planned.date) : times.modified;
    if (modified) {
        if (auto dated = FileOps::setModificationDate(target, *modified); !dated)
            return discard(FileError::make(FileError::Action::setDates, output, dated.error()));
    }

    if (!copies) {
        if (auto flushed = FileOps::flushContents(target); !flushed)
            return discard(WriteError::cantWrite(
                FileError::make(FileError::Action::save, output, flushed.error(), target.parent_path()).reason()));
        if (auto replaced = FileOps::replaceItem(url, target, /*flushFolder=*/false); !replaced)
            return discard(FileError::make(FileError::Action::replace, url, replaced.error()));
    }
    return Writer::Written{output, std::move(saved)};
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
    const FileOps::FileTimes times = FileDates::read(item.photo.url);
    if (item.photo.kind == PhotoKind::raw) return writeRaw(item, options, times);
    return writeImage(item, options, times);
}

fs::path unique(const fs::path& wanted)
{
    const bool raw = photoKindFromURL(wanted) == PhotoKind::raw;
    auto isFree = [&](const fs::path& candidate) {
        return !FileOps::exists(candidate) && !(raw && FileOps::exists(Sidecar::url(candidate)));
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

fs::path temporarySiblingURL(const fs::path& original)
{
    return original.parent_path() / (".quillmere-" + newUUIDText() + "." + pathExtension(original));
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
