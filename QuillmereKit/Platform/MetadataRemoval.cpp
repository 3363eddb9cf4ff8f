#include "QuillmereKit/Platform/MetadataRemoval.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qm::MetadataRemoval {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Bytes, WriteError>;

std::unexpected<WriteError> cantWrite(std::string reason) { return std::unexpected(WriteError::cantWrite(std::move(reason))); }

// The signature of the segments that continue a long XMP packet.
constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};

bool startsWith(std::span<const std::uint8_t> bytes, const jpeg::Segment& segment, std::string_view signature)
{
    return segment.payloadSize() >= signature.size()
        && std::memcmp(bytes.data() + segment.payloadOffset(), signature.data(), signature.size()) == 0;
}

Result jpegWithoutXmp(std::span<const std::uint8_t> file)
{
    const auto layout = jpeg::layout(file);
    if (!layout) return cantWrite("the JPEG structure could not be read");
    Bytes out;
    out.reserve(file.size());
    std::size_t copied = 0;
    for (const jpeg::Segment& segment : layout->segments) {
        if (segment.marker != jpeg::kApp1
            || !(startsWith(file, segment, jpeg::kXmpSignature) || startsWith(file, segment, kExtendedXmpSignature)))
            continue;
        out.insert(out.end(), file.begin() + std::ptrdiff_t(copied), file.begin() + std::ptrdiff_t(segment.offset));
        copied = segment.offset + segment.size;
    }
    out.insert(out.end(), file.begin() + std::ptrdiff_t(copied), file.end());
    return out;
}

constexpr std::uint16_t kXmpTag = 0x02bc;
constexpr std::uint16_t kExifPointerTag = 0x8769;

// The number of entries of the Exif directory that IFD0 points at; nothing
// when there is no pointer, or it is not one offset (LONG or IFD) that leads
// to a directory count inside the file.
std::optional<std::uint16_t> exifDirectoryEntries(std::span<const std::uint8_t> tiff)
{
    const std::optional<exif::RawValue> pointer = exif::ifd0Value(tiff, kExifPointerTag);
    if (!pointer || (pointer->type != 4 && pointer->type != 13) || pointer->count != 1 || pointer->bytes.size() != 4)
        return std::nullopt;
    const bool little = tiff[0] == 'I';
    const std::uint8_t* b = pointer->bytes.data();
    const std::uint32_t offset = little ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
                                              | std::uint32_t(b[3]) << 24
                                        : readBig32(b);
    if (offset > tiff.size() || tiff.size() - offset < 2) return std::nullopt;
    const std::uint8_t* count = tiff.data() + offset;
    return little ? std::uint16_t(count[0] | count[1] << 8) : readBig16(count);
}

} // namespace

bool hasExifDirectory(std::span<const std::uint8_t> tiff) { return exif::ifd0Value(tiff, kExifPointerTag).has_value(); }

Result withoutEmptyExifDirectory(std::span<const std::uint8_t> tiff)
{
    if (exifDirectoryEntries(tiff) != std::uint16_t{0}) return Bytes(tiff.begin(), tiff.end());
    auto edited = exif::setIfd0Values(tiff, {{kExifPointerTag, std::nullopt}});
    if (!edited) return cantWrite("the TIFF directories could not be changed: " + edited.error().reason);
    return exif::withoutDeadEnd(tiff, std::move(*edited));
}

Result withoutMetadata(std::span<const std::uint8_t> file, ImageType type, bool xmp, bool exifItem)
{
    Bytes out(file.begin(), file.end());
    if (xmp) {
        switch (type) {
        case ImageType::jpeg: {
            auto edited = jpegWithoutXmp(out);
            if (!edited) return edited;
            out = std::move(*edited);
            break;
        }
        case ImageType::tiff: {
            if (!exif::ifd0Value(out, kXmpTag)) break;
            auto edited = exif::setIfd0Values(out, {{kXmpTag, std::nullopt}});
            if (!edited) return cantWrite("the TIFF directories could not be changed: " + edited.error().reason);
            out = std::move(*edited);
            break;
        }
        case ImageType::png: {
            PngMetadataChanges changes;
            changes.xmpEdit = PngEdit::remove;
            auto edited = rewritePngMetadata(out, changes);
            if (!edited) return cantWrite(edited.error());
            out = std::move(*edited);
            break;
        }
        case ImageType::heic: {
            auto edited = HeifItems::removeMetadataItem(out, false);
            if (!edited) return cantWrite(edited.error().message);
            out = std::move(*edited);
            break;
        }
        case ImageType::raw: break;
        }
    }
    if (exifItem && type == ImageType::heic) {
        auto edited = HeifItems::removeMetadataItem(out, true);
        if (!edited) return cantWrite(edited.error().message);
        out = std::move(*edited);
    }
    return out;
}

} // namespace qm::MetadataRemoval
