#include "QuillmereKit/Platform/RawMetadata.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/ExifBlock.h"
#include "QuillmereKit/Platform/FileReader.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qm::raw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Box = HeifItems::Box;

// Boxes looked at on one level before the walk gives up.
constexpr std::size_t kMaxBoxes = 4096;
// CIFF: sub-heaps followed in depth, and records looked at in all.
constexpr int kMaxHeapDepth = 8;
constexpr std::size_t kMaxRecords = 1u << 16;

// The maker's box inside `moov` that holds the metadata boxes CMT1-CMT4.
constexpr std::array<std::uint8_t, 16> kMetadataUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                        0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// The Exif directory's picture size.
constexpr std::uint16_t kPixelXDimension = 0xA002;
constexpr std::uint16_t kPixelYDimension = 0xA003;
// The maker's top-level box that holds the preview picture (PRVW).
constexpr std::array<std::uint8_t, 16> kPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                       0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};


// Bytes in memory, read by offset; a read past the end gives fewer bytes.
class MemorySource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    Bytes read(std::uint64_t offset, std::uint64_t count) const
    {
        if (offset >= bytes_.size()) return {};
        const std::uint64_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
        return Bytes(bytes_.begin() + std::ptrdiff_t(offset), bytes_.begin() + std::ptrdiff_t(offset + n));
    }

private:
    std::span<const std::uint8_t> bytes_;
};

std::unexpected<ReadError> malformed(std::string message) { return std::unexpected(ReadError::malformed(std::move(message))); }
std::unexpected<ReadError> unreadable() { return std::unexpected(ReadError{ReadError::Code::unreadable, "file could not be read"}); }

// --- CR3 ----------------------------------------------------------------------

// The header of the box at `offset` within [offset, end), from its first
// bytes: nothing when the header is cut off or the size is below the header
// or runs past `end`. A size of 0 (to the end) is taken only where allowed.
std::optional<Box> boxAt(std::span<const std::uint8_t> head, std::uint64_t offset, std::uint64_t end,
                         bool sizeToEndAllowed)
{
    auto box = HeifItems::readBoxHeader(head, offset, end, sizeToEndAllowed);
    if (!box) return std::nullopt;
    return std::move(*box);
}

// The boxes that fill [begin, end) of the bytes, in order, up to the first
// that does not fit: what comes before a damaged box stays readable.
std::vector<Box> boxesIn(std::span<const std::uint8_t> bytes, std::uint64_t begin, std::uint64_t end)
{
    std::vector<Box> boxes;
    std::uint64_t at = begin;
    while (at < end && end - at >= 8 && boxes.size() < kMaxBoxes) {
        const auto box = boxAt(bytes.subspan(std::size_t(at), std::size_t(std::min<std::uint64_t>(16, end - at))), at,
                               end, false);
        if (!box) break;
        boxes.push_back(*box);
        at = box->end();
    }
    return boxes;
}

const Box* findBox(const std::vector<Box>& boxes, std::string_view type)
{
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// Whether the file starts with an `ftyp` box of the CR3 brand.
template <class Source>
bool isCr3(const Source& source)
{
    const Bytes head = source.read(0, 12);
    return head.size() == 12 && std::memcmp(head.data() + 4, "ftypcrx ", 8) == 0;
}

// The whole `moov` box of the file, found by walking the top-level boxes
// from their headers alone.
template <class Source>
std::expected<Bytes, ReadError> movieBox(const Source& source, std::uint64_t* offset = nullptr)
{
    std::uint64_t at = 0;
    const std::uint64_t end = source.size();
    for (std::size_t count = 0; at < end; ++count) {
        if (count == kMaxBoxes) return std::unexpected(ReadError::tooLarge("the file has too many boxes before its 'moov' box"));
        const Bytes head = source.read(at, 16);
        const auto box = boxAt(head, at, end, true);
        if (!box) return malformed("a box of the file is cut off or has a wrong size");
        if (box->type == "moov") {
            if (box->size > kMaxMovieBoxBytes) return std::unexpected(ReadError::tooLarge("the 'moov' box is too large"));
            Bytes bytes = source.read(box->offset, box->size);
            if (bytes.size() != box->size) return unreadable();
            if (offset) *offset = box->offset;
            return bytes;
        }
        at = box->end();
    }
    return malformed("the file has no 'moov' box");
}

// The EXIF text fields of the metadata boxes inside a `moov` box: CMT1 holds
// IFD0, CMT2 the Exif directory, each as a TIFF structure of its own.
std::optional<ImageProperties> movieMetadata(std::span<const std::uint8_t> moov)
{
    const auto top = boxAt(moov.first(std::min<std::size_t>(16, moov.size())), 0, moov.size(), false);
    if (!top || top->type != "moov") return std::nullopt;
    for (const Box& child : boxesIn(moov, top->payloadOffset(), top->end())) {
        if (child.type != "uuid") continue;
        const std::uint64_t uuidAt = child.offset + child.headerSize - 16;
        if (std::memcmp(moov.data() + uuidAt, kMetadataUuid.data(), kMetadataUuid.size()) != 0) continue;
        const std::vector<Box> parts = boxesIn(moov, child.payloadOffset(), child.end());
        ImageProperties properties;
        bool found = false;
        auto payload = [&](const Box& box) {
            return moov.subspan(std::size_t(box.payloadOffset()), std::size_t(box.size - box.headerSize));
        };
        if (const Box* ifd0 = findBox(parts, "CMT1"))
            found = exif::readTextFields(payload(*ifd0), properties) || found;
        if (const Box* exifDirectory = findBox(parts, "CMT2"))
            found = exif::readExifDirectoryTextFields(payload(*exifDirectory), properties) || found;
        if (!found) return std::nullopt;
        // The picture's size as the camera recorded it: IFD0's, else the
        // Exif directory's, as shown (turned when the camera was upright).
        int orientation = 1;
        for (const auto& [box, widthTag, heightTag] :
             {std::tuple{"CMT1", tiff::kImageWidth, tiff::kImageLength}, std::tuple{"CMT2", kPixelXDimension, kPixelYDimension}}) {
            const Box* part = findBox(parts, box);
            const auto tiff = part ? tiff::Structure::read(payload(*part)) : std::nullopt;
            const auto directory = tiff ? tiff->directory(tiff->first()) : std::nullopt;
            if (!directory) continue;
            if (std::string_view(box) == "CMT1")
                orientation = int(tiff->integer(*directory, tiff::kOrientation).value_or(1));
            const auto width = tiff->integer(*directory, widthTag);
            const auto height = tiff->integer(*directory, heightTag);
            if (properties.pixelWidth > 0 || !width || !height || *width == 0 || *height == 0 || *width > 0x7FFFFFFF ||
                *height > 0x7FFFFFFF)
                continue;
            const bool upright = orientation >= 5 && orientation <= 8;
            properties.pixelWidth = int(upright ? *height : *width);
            properties.pixelHeight = int(upright ? *width : *height);
        }
        return properties;
        return std::nullopt;
    }
    return std::nullopt;
}

template <class Source>
std::expected<ImageProperties, ReadError> cr3Metadata(const Source& source)
{
    const auto moov = movieBox(source);
    if (!moov) return std::unexpected(moov.error());
    auto properties = movieMetadata(*moov);
    if (!properties) return malformed("the file holds no readable metadata");
    return std::move(*properties);
}

// --- CRW ----------------------------------------------------------------------

// A CIFF file: byte order, the length of its header (where the root heap
// starts) and "HEAPCCDR".
bool isCiff(std::span<const std::uint8_t> head)
{
    if (head.size() < 14) return false;
    const bool order = (head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M');
    return order && std::memcmp(head.data() + 6, "HEAPCCDR", 8) == 0;
}

class Ciff {
public:
    explicit Ciff(std::span<const std::uint8_t> bytes) : bytes_(bytes), little_(bytes[0] == 'I') {}

    // The TimeStamp's seconds, searched through the heap at [begin, end)
    // and its sub-heaps; nothing when no readable one is found.
    std::optional<std::uint32_t> timeStamp(std::uint64_t begin, std::uint64_t end, int depth)
    {
        if (depth > kMaxHeapDepth || end > bytes_.size() || begin > end || end - begin < 6) return std::nullopt;
        const std::uint64_t tableOffset = u32(std::size_t(end - 4));
        const std::uint64_t table = begin + tableOffset;
        // The table (its count, then ten bytes a record) lies before the
        // heap's last four bytes.
        if (tableOffset > end - begin - 4 - 2) return std::nullopt;
        const std::uint64_t count = u16(std::size_t(table));
        if (count > (end - 4 - table - 2) / 10) return std::nullopt;
        std::optional<std::uint32_t> found;
        for (std::uint64_t i = 0; i < count && !found; ++i) {
            if (++records_ > kMaxRecords) return std::nullopt;
            const std::size_t record = std::size_t(table + 2 + i * 10);
            const std::uint16_t type = u16(record);
            const std::uint16_t location = type & 0xC000;
            const std::uint16_t dataType = type & 0x3800;
            const std::uint64_t size = u32(record + 2);
            const std::uint64_t offset = u32(record + 6);
            if (location == 0x4000) {
                // The value lies in the record itself (eight bytes).
                if ((type & 0x3FFF) == 0x180E) found = nonZero(u32(record + 2));
                continue;
            }
            if (location != 0 || offset > end - begin || size > end - begin - offset) continue;
            const std::uint64_t at = begin + offset;
            if ((type & 0x3FFF) == 0x180E && size >= 4)
                found = nonZero(u32(std::size_t(at)));
            else if (dataType == 0x2800 || dataType == 0x3000)
                found = timeStamp(at, at + size, depth + 1);
        }
        return found;
    }

private:
    static std::optional<std::uint32_t> nonZero(std::uint32_t seconds)
    {
        if (seconds == 0 || seconds == 0xFFFFFFFF) return std::nullopt;
        return seconds;
    }
    std::uint16_t u16(std::size_t at) const
    {
        return read16(bytes_.data() + at, little_);
    }
    std::uint32_t u32(std::size_t at) const
    {
        return read32(bytes_.data() + at, little_);
    }

    std::span<const std::uint8_t> bytes_;
    bool little_;
    std::size_t records_ = 0;
};

// Seconds of the camera's clock since 1970-01-01 as EXIF date text. The
// clock has no zone: the count is turned into a calendar date as it is.
std::string exifDateText(std::uint32_t seconds)
{
    const std::int64_t days = seconds / 86400;
    const std::uint32_t inDay = seconds % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02u:%02u:%02u", year, month, day, inDay / 3600,
                  inDay / 60 % 60, inDay % 60);
    return text;
}

std::expected<ImageProperties, ReadError> ciffMetadata(std::span<const std::uint8_t> file)
{
    if (!isCiff(file)) return malformed("not a CRW file");
    Ciff ciff(file);
    const std::uint32_t headerLength = read32(file.data() + 2, file[0] == 'I');
    if (headerLength < 14 || headerLength > file.size()) return malformed("the CRW header has a wrong length");
    const auto seconds = ciff.timeStamp(headerLength, file.size(), 0);
    if (!seconds) return malformed("the file holds no readable metadata");
    ImageProperties properties;
    properties.set(PropertyDictionary::exif, "DateTimeOriginal", exifDateText(*seconds));
    return properties;
}

template <class Source>
std::expected<ImageProperties, ReadError> readFrom(const Source& source)
{
    if (isCr3(source)) return cr3Metadata(source);
    if (!isCiff(source.read(0, 14)))
        return std::unexpected(ReadError{ReadError::Code::unsupported, "not a CR3 or CRW file"});
    if (source.size() > kMaxCrwFileBytes) return std::unexpected(ReadError::tooLarge("the CRW file is too large"));
    const Bytes file = source.read(0, source.size());
    if (file.size() != source.size()) return unreadable();
    return ciffMetadata(file);
}

// Where the JPEG inside a box starts: its start-of-image marker within the
// first bytes of the payload, behind the format's own fields.
std::optional<EmbeddedJpeg> jpegInBox(std::span<const std::uint8_t> payloadHead, std::uint64_t payloadAt,
                                      std::uint64_t payloadEnd)
{
    for (std::size_t at = 0; at + 3 <= payloadHead.size(); ++at)
        if (payloadHead[at] == 0xFF && payloadHead[at + 1] == 0xD8 && payloadHead[at + 2] == 0xFF)
            return EmbeddedJpeg{payloadAt + at, payloadEnd - payloadAt - at};
    return std::nullopt;
}

// The fields of a box's payload that come before its JPEG, at most.
constexpr std::size_t kPictureFieldBytes = 64;

} // namespace

std::optional<EmbeddedPreviews> cr3Previews(const FileReader& file)
{
    if (!isCr3(file)) return std::nullopt;
    EmbeddedPreviews previews;
    std::uint64_t moovAt = 0;
    const auto moov = movieBox(file, &moovAt);
    if (!moov) return std::nullopt;

    // The preview: a top-level `uuid` box, then eight bytes, then PRVW.
    std::uint64_t at = 0;
    for (std::size_t count = 0; at < file.size() && count < kMaxBoxes; ++count) {
        const auto box = boxAt(file.read(at, 16), at, file.size(), true);
        if (!box) break;
        at = box->end();
        if (box->type != "uuid") continue;
        const std::uint64_t uuidAt = box->offset + box->headerSize - 16;
        if (file.read(uuidAt, 16) != Bytes(kPreviewUuid.begin(), kPreviewUuid.end())) continue;
        const std::uint64_t prvwAt = box->payloadOffset() + 8;
        if (prvwAt >= box->end()) break;
        const auto prvw = boxAt(file.read(prvwAt, 16), prvwAt, box->end(), false);
        if (!prvw || prvw->type != "PRVW") break;
        if (auto jpeg = jpegInBox(file.read(prvw->payloadOffset(), kPictureFieldBytes), prvw->payloadOffset(), prvw->end()))
            previews.jpegs.push_back(*jpeg);
        break;
    }

    // The thumbnail and the orientation, from the metadata box in `moov`.
    const std::span<const std::uint8_t> movie(*moov);
    const auto top = boxAt(movie.first(std::min<std::size_t>(16, movie.size())), 0, movie.size(), false);
    if (top)
        for (const Box& child : boxesIn(movie, top->payloadOffset(), top->end())) {
            if (child.type != "uuid") continue;
            const std::uint64_t uuidAt = child.offset + child.headerSize - 16;
            if (std::memcmp(movie.data() + uuidAt, kMetadataUuid.data(), kMetadataUuid.size()) != 0) continue;
            for (const Box& part : boxesIn(movie, child.payloadOffset(), child.end())) {
                const auto payload = movie.subspan(std::size_t(part.payloadOffset()), std::size_t(part.size - part.headerSize));
                if (part.type == "THMB") {
                    if (auto jpeg = jpegInBox(payload.first(std::min(payload.size(), kPictureFieldBytes)),
                                              moovAt + part.payloadOffset(), moovAt + part.end()))
                        previews.jpegs.push_back(*jpeg);
                } else if (part.type == "CMT1") {
                    if (const auto tiff = tiff::Structure::read(payload))
                        if (const auto ifd0 = tiff->directory(tiff->first()))
                            if (const auto orientation = tiff->integer(*ifd0, tiff::kOrientation);
                                orientation && *orientation >= 1 && *orientation <= 8)
                                previews.orientation = int(*orientation);
                }
            }
            break;
        }
    return previews;
}

std::expected<ImageProperties, ReadError> readOwnRawMetadata(std::span<const std::uint8_t> file)
{
    if (isCiff(file)) return ciffMetadata(file);
    return readFrom(MemorySource(file));
}

std::expected<ImageProperties, ReadError> readOwnRawMetadata(const std::filesystem::path& path)
{
    FileReader source(path);
    if (!source.isOpen()) return std::unexpected(ReadError::openFailed(source.openErrno(), "file could not be opened"));
    if (!source.isRegular()) return std::unexpected(ReadError{ReadError::Code::notAFile, "not a regular file"});
    return readFrom(source);
}

} // namespace qm::raw
