#include "QuillmereKit/Platform/MetadataRemoval.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/TiffStructure.h"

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

// Whether the directory at `offset` holds no value: every entry is a pointer
// to a directory that holds none (depth-limited, so that a loop of pointers
// ends), and, for IFD0 only, no directory follows it.
bool directoryHoldsNothing(const tiff::Structure& tiff, std::uint64_t offset, bool isIfd0, int depth)
{
    if (depth > 3) return false;
    const auto directory = tiff.directory(offset);
    if (!directory || !directory->complete) return false;
    for (const tiff::Entry& entry : directory->entries) {
        const bool pointer =
            entry.tag == tiff::kExifPointer || entry.tag == tiff::kGpsPointer || entry.tag == tiff::kInteropPointer;
        if (!pointer || (entry.type != 4 && entry.type != 13) || entry.count != 1) return false;
        if (!directoryHoldsNothing(tiff, *tiff.integer(entry), false, depth + 1)) return false;
    }
    return !isIfd0 || directory->next == 0;
}

} // namespace

bool holdsNoExifValues(std::span<const std::uint8_t> block)
{
    const auto tiff = tiff::Structure::read(block);
    return tiff && directoryHoldsNothing(*tiff, tiff->first(), true, 0);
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

Result withoutEmptyExifDirectory(std::span<const std::uint8_t> tiffBytes)
{
    Bytes out(tiffBytes.begin(), tiffBytes.end());
    const auto tiff = tiff::Structure::read(tiffBytes);
    if (!tiff) return out;
    const std::size_t size = tiffBytes.size();
    const std::uint64_t ifd0 = tiff->first();
    if (ifd0 < 8) return out;
    const auto directory = tiff->directory(ifd0);
    if (!directory || !directory->complete) return out;
    const std::size_t count = std::size_t(directory->count);
    const std::size_t tableEnd = std::size_t(directory->end);  // past the next-directory pointer
    const tiff::Entry* pointer = nullptr;
    for (const tiff::Entry& candidate : directory->entries) {
        if (candidate.tag != kExifPointerTag) continue;
        if (pointer) return out;  // two pointers: not a structure to edit
        pointer = &candidate;
    }
    if (!pointer) return out;
    const std::size_t entry = std::size_t(pointer->at);
    if ((pointer->type != 4 && pointer->type != 13) || pointer->count != 1) return out;
    // The directory must be empty and end its chain: a directory of no
    // entries and a zero next-directory pointer, outside IFD0's table.
    const std::uint64_t exifAt = *tiff->integer(*pointer);
    constexpr std::size_t kEmptyDirectory = 2 + 4;
    if (exifAt < 8 || tiff->u16(exifAt) != 0u || tiff->u32(exifAt + 2) != 0u) return out;
    if (exifAt < tableEnd && ifd0 < exifAt + kEmptyDirectory) return out;

    // The pointer's entry leaves the table in place: the entries after it
    // and the next-directory pointer move up one slot, and the slot freed at
    // the end is zeroed. Values kept outside the table do not move.
    std::memmove(out.data() + entry, out.data() + entry + 12, tableEnd - entry - 12);
    std::fill(out.begin() + std::ptrdiff_t(tableEnd - 12), out.begin() + std::ptrdiff_t(tableEnd), std::uint8_t{0});
    const std::uint16_t left = std::uint16_t(count - 1);
    out[ifd0] = tiff->little() ? std::uint8_t(left) : std::uint8_t(left >> 8);
    out[ifd0 + 1] = tiff->little() ? std::uint8_t(left >> 8) : std::uint8_t(left);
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
                out[4 + std::size_t(i)] = tiff->little() ? std::uint8_t(exifAt >> (8 * i)) : std::uint8_t(exifAt >> (24 - 8 * i));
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
