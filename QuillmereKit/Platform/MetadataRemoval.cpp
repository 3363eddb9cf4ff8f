#include "QuillmereKit/Platform/MetadataRemoval.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"

#include <algorithm>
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

// The stream without its XMP segments; the positions of AFCP trailers
// behind the picture are mended to where the trailers moved.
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
    // Everything from the scan on moved down by the bytes taken out: the
    // absolute positions of AFCP trailers there move with it.
    const std::size_t removed = file.size() - out.size();
    if (removed == 0) return out;
    auto put32 = [&](std::size_t at, std::size_t value, bool little) {
        for (int k = 0; k < 4; ++k)
            out[at + std::size_t(k)] = std::uint8_t(value >> (little ? 8 * k : 8 * (3 - k)));
    };
    for (const jpeg::AfcpTrailer& trailer : jpeg::afcpTrailers(file, layout->scan)) {
        put32(trailer.headerField() - removed, trailer.header - removed, trailer.little);
        for (const jpeg::AfcpEntry& entry : trailer.entries) put32(entry.field - removed, entry.data - removed, trailer.little);
    }
    return out;
}

constexpr std::uint16_t kXmpTag = 0x02bc;
constexpr std::uint16_t kExifPointerTag = 0x8769;

// A TIFF structure read in its own byte order, for `holdsNoExifValues`.
class TiffReader {
public:
    explicit TiffReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool little() const { return little_; }

    bool readHeader()
    {
        const std::optional<bool> little = tiffLittleEndian(bytes_.data(), bytes_.size());
        if (!little) return false;
        little_ = *little;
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

private:
    std::span<const std::uint8_t> bytes_;
    bool little_ = false;
};

} // namespace

bool holdsNoExifValues(std::span<const std::uint8_t> block)
{
    TiffReader reader(block);
    return reader.readHeader() && reader.directoryHoldsNothing(reader.ifd0Offset(), true, 0);
}

bool lacksExifDirectory(std::span<const std::uint8_t> file, ImageType type)
{
    std::optional<std::vector<std::uint8_t>> block;
    switch (type) {
    case ImageType::tiff:
        return tiffLittleEndian(file.data(), file.size()).has_value() && !exif::ifd0Value(file, kExifPointerTag);
    case ImageType::jpeg: {
        auto metadata = jpeg::readMetadata(file);
        if (!metadata) return false;
        block = std::move(metadata->exif);
        break;
    }
    case ImageType::png: {
        auto metadata = readPngMetadata(file);
        if (!metadata) return false;
        block = std::move(metadata->exif);
        break;
    }
    case ImageType::heic: {
        auto item = HeifItems::exifPayload(file);
        if (!item) return false;
        block = std::move(*item);
        break;
    }
    case ImageType::raw: return false;
    }
    if (!block || block->empty()) return true;
    return tiffLittleEndian(block->data(), block->size()).has_value() && !exif::ifd0Value(*block, kExifPointerTag);
}

Result withoutEmptyExifDirectory(std::span<const std::uint8_t> tiff)
{
    Bytes out(tiff.begin(), tiff.end());
    TiffReader reader(tiff);
    if (!reader.readHeader()) return out;
    const std::size_t size = tiff.size();
    const std::uint32_t ifd0 = reader.ifd0Offset();
    if (ifd0 < 8 || ifd0 > size || size - ifd0 < 2) return out;
    const std::size_t count = reader.u16(ifd0);
    const std::size_t tableEnd = ifd0 + 2 + 12 * count + 4;  // past the next-directory pointer
    if (tableEnd > size) return out;
    std::optional<std::size_t> pointerIndex;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd0 + 2 + 12 * i;
        if (reader.u16(entry) != kExifPointerTag) continue;
        if (pointerIndex) return out;  // two pointers: not a structure to edit
        pointerIndex = i;
    }
    if (!pointerIndex) return out;
    const std::size_t entry = ifd0 + 2 + 12 * *pointerIndex;
    const std::uint16_t type = reader.u16(entry + 2);
    if ((type != 4 && type != 13) || reader.u32(entry + 4) != 1) return out;
    // The directory must be empty and end its chain: a directory of no
    // entries and a zero next-directory pointer, outside IFD0's table.
    const std::uint32_t exifAt = reader.u32(entry + 8);
    constexpr std::size_t kEmptyDirectory = 2 + 4;
    if (exifAt < 8 || exifAt > size || size - exifAt < kEmptyDirectory) return out;
    if (reader.u16(exifAt) != 0 || reader.u32(exifAt + 2) != 0) return out;
    if (exifAt < tableEnd && ifd0 < exifAt + kEmptyDirectory) return out;

    // The pointer's entry leaves the table in place: the entries after it
    // and the next-directory pointer move up one slot, and the slot freed at
    // the end is zeroed. Values kept outside the table do not move.
    std::memmove(out.data() + entry, out.data() + entry + 12, tableEnd - entry - 12);
    std::fill(out.begin() + std::ptrdiff_t(tableEnd - 12), out.begin() + std::ptrdiff_t(tableEnd), std::uint8_t{0});
    const std::uint16_t left = std::uint16_t(count - 1);
    out[ifd0] = reader.little() ? std::uint8_t(left) : std::uint8_t(left >> 8);
    out[ifd0 + 1] = reader.little() ? std::uint8_t(left >> 8) : std::uint8_t(left);
    const std::size_t newTableEnd = tableEnd - 12;

    // What is left of the directory and the slot goes where they end the
    // file: when the empty directory lies right before IFD0 (a padding byte
    // apart at most) and IFD0 ends the file, IFD0 moves down over it.
    if (tableEnd == size) {
        const std::size_t exifEnd = exifAt + kEmptyDirectory;
        if (exifAt % 2 == 0 && exifEnd <= ifd0 && ifd0 - exifEnd <= 1) {
            std::memmove(out.data() + exifAt, out.data() + ifd0, newTableEnd - ifd0);
            out.resize(exifAt + (newTableEnd - ifd0));
            for (int i = 0; i < 4; ++i)
                out[4 + std::size_t(i)] = reader.little() ? std::uint8_t(exifAt >> (8 * i)) : std::uint8_t(exifAt >> (24 - 8 * i));
        } else {
            out.resize(newTableEnd);
        }
    }
    return out;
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
