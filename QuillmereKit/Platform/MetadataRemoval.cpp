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

// A TIFF structure read in its own byte order, for `holdsNoExifValues`.
class TiffReader {
public:
    explicit TiffReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool readHeader()
    {
        if (bytes_.size() < 8) return false;
        if (bytes_[0] == 'I' && bytes_[1] == 'I' && bytes_[2] == 42 && bytes_[3] == 0) little_ = true;
        else if (bytes_[0] == 'M' && bytes_[1] == 'M' && bytes_[2] == 0 && bytes_[3] == 42) little_ = false;
        else return false;
        return true;
    }
    std::uint32_t ifd0Offset() const { return u32(4); }

    // Whether the directory at `offset` holds no value: every entry is a
    // pointer to a directory that holds none (depth-limited, so that a loop
    // of pointers ends), and, for IFD0 only, no directory follows it.
    bool directoryHoldsNothing(std::uint32_t offset, bool isIfd0, int depth) const
    {
        if (depth > 3 || offset > bytes_.size() || bytes_.size() - offset < 2) return false;
        const std::uint16_t count = u16(offset);
        const std::uint64_t end = std::uint64_t(offset) + 2 + 12 * std::uint64_t(count) + 4;
        if (end > bytes_.size()) return false;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::size_t entry = offset + 2 + 12 * std::size_t(i);
            const std::uint16_t tag = u16(entry);
            const std::uint16_t type = u16(entry + 2);
            const bool pointer = tag == 0x8769 || tag == 0x8825 || tag == 0xA005;
            if (!pointer || (type != 4 && type != 13) || u32(entry + 4) != 1) return false;
            if (!directoryHoldsNothing(u32(entry + 8), false, depth + 1)) return false;
        }
        return !isIfd0 || u32(std::size_t(end - 4)) == 0;
    }

private:
    std::uint16_t u16(std::size_t at) const
    {
        const std::uint8_t* p = bytes_.data() + at;
        return little_ ? std::uint16_t(p[0] | p[1] << 8) : readBig16(p);
    }
    std::uint32_t u32(std::size_t at) const
    {
        const std::uint8_t* p = bytes_.data() + at;
        return little_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                       : readBig32(p);
    }

    std::span<const std::uint8_t> bytes_;
    bool little_ = false;
};

} // namespace

bool holdsNoExifValues(std::span<const std::uint8_t> block)
{
    TiffReader reader(block);
    return reader.readHeader() && reader.directoryHoldsNothing(reader.ifd0Offset(), true, 0);
}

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
