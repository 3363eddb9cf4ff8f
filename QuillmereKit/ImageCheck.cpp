// The bytes-in half of the picture check: the JPEG picture-part walk and the
// decoded pixels of a file in memory. Reading files is left to
// ImageCheckFiles.cpp, so that this half builds on its own (for fuzzing).

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/ImageCheckContainer.h"

#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PixelDecode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace qm::ImageCheck {
namespace {

using Span = std::span<const std::uint8_t>;

// --- The JPEG walk ---

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp14 = 0xEE;

bool isApplication(std::uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }

bool payloadStartsWith(Span payload, std::string_view signature)
{
    return payload.size() >= signature.size() && std::memcmp(payload.data(), signature.data(), signature.size()) == 0;
}

// The application segments that decide the colours of the decoded picture.
// libjpeg takes three channels for YCbCr when it has seen a JFIF APP0 segment
// (one that begins "JFIF" and its NUL), and otherwise asks the colour
// transform of an Adobe APP14 segment (one that begins "Adobe") whether
// three channels are YCbCr or RGB and four are YCCK or CMYK. Adding, removing
// or changing either can change every colour of the picture, so both are
// part of it (whole: a metadata write never touches them).
bool decidesColours(std::uint8_t marker, Span payload)
{
    if (marker == kApp0) return payloadStartsWith(payload, std::string_view("JFIF\0", 5));
    if (marker == kApp14) return payloadStartsWith(payload, "Adobe");
    return false;
}

// Segments that libjpeg passes over by their length (application segments
// and comments); of these only a JFIF APP0 and an Adobe APP14 belong to the
// picture part.
bool isSkipped(std::uint8_t marker) { return marker == kComment || isApplication(marker); }

// --- Decoded pixels ---

std::string headerOf(const PixelDecode::DecodedImage& image)
{
    return std::to_string(image.width) + "x" + std::to_string(image.height) + " " +
           std::to_string(image.bitsPerPixel) + " " + std::to_string(image.bytesPerRow) + " " +
           std::to_string(image.bitmapInfo) + ";";
}

} // namespace

std::optional<Container> containerOf(std::span<const std::uint8_t> file)
{
    constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() >= 8 && std::equal(std::begin(png), std::end(png), file.begin())) return Container::png;
    if (file.size() >= 4) {
        const bool little = file[0] == 'I' && file[1] == 'I' && file[3] == 0;
        const bool big = file[0] == 'M' && file[1] == 'M' && file[2] == 0;
        const std::uint8_t version = little ? file[2] : file[3];
        // 42 for classic TIFF, 43 for BigTIFF.
        if ((little || big) && (version == 42 || version == 43)) return Container::tiff;
    }
    if (file.size() >= 12 && std::memcmp(file.data() + 4, "ftyp", 4) == 0) return Container::heif;
    return std::nullopt;
}

bool sameJoined(const std::vector<Span>& first, const std::vector<Span>& second)
{
    std::size_t i = 0, j = 0, at = 0, bt = 0;
    while (i < first.size() && j < second.size()) {
        const Span x = first[i].subspan(at);
        const Span y = second[j].subspan(bt);
        const std::size_t n = std::min(x.size(), y.size());
        if (n && std::memcmp(x.data(), y.data(), n) != 0) return false;
        at += n;
        bt += n;
        if (at == first[i].size()) ++i, at = 0;
        if (bt == second[j].size()) ++j, bt = 0;
    }
    auto rest = [](const std::vector<Span>& parts, std::size_t k) {
        for (; k < parts.size(); ++k)
            if (!parts[k].empty()) return true;
        return false;
    };
    return !rest(first, i) && !rest(second, j);
}

namespace {

// The pieces of the picture part of a JPEG stream before its first scan, in
// order, as views into the stream, and where that scan's segment starts (see
// jpegImageData). The walk reads markers the way libjpeg does: bytes other
// than 0xFF between segments are skipped (libjpeg warns about "extraneous
// bytes before marker" and decodes the picture), a run of 0xFF fill bytes
// ends at the marker's own 0xFF, and a 0xFF 0x00 pair is skipped as well.
// Skipped bytes are left out of the picture part; every segment that can
// change the decoded picture is kept whole.
struct JpegHead {
    std::vector<Span> parts;
    std::size_t scan = 0;
};

std::optional<JpegHead> jpegHeadParts(Span data)
{
    if (data.size() < 5) return std::nullopt;
    jpeg::MarkerWalk walk(data);
    if (!walk.startOfImage()) return std::nullopt;
    JpegHead head;
    for (;;) {
        const auto found = walk.next();
        if (!found) return std::nullopt;
        const std::uint8_t marker = found->code;
        // A second start of image, or an end of image before any scan, is
        // not a picture that decoders accept.
        if (marker == kStartOfImage || marker == kEndOfImage) return std::nullopt;
        if (found->standsAlone()) continue;
        // libjpeg skips what the stated length of a skipped segment covers
        // past the length field itself, nothing when it states less than 2.
        const auto read =
            walk.segment(isSkipped(marker) ? jpeg::MarkerWalk::Lengths::asSkipped : jpeg::MarkerWalk::Lengths::strict);
        if (!read) return std::nullopt;
        const std::size_t p = read->segment.offset;
        if (isSkipped(marker)) {
            if (decidesColours(marker, read->payload)) head.parts.push_back(data.subspan(p, read->segment.size));
            continue;
        }
        if (marker == jpeg::kStartOfScan) {
            head.scan = p;
            return head;
        }
        head.parts.push_back(data.subspan(p, read->segment.size));
    }
}

// The pieces of the picture part from the first scan to the end: everything
// but the absolute positions of AFCP trailers, which a metadata write that
// moves the bytes before a trailer mends, and which are no picture data.
void appendScanParts(Span data, std::size_t scan, std::vector<Span>& parts)
{
    std::vector<std::size_t> positions;
    for (const jpeg::AfcpTrailer& trailer : jpeg::afcpTrailersByShape(data, scan)) {
        positions.push_back(trailer.headerField());
        for (const jpeg::AfcpEntry& entry : trailer.entries) positions.push_back(entry.field);
    }
    std::sort(positions.begin(), positions.end());
    std::size_t from = scan;
    for (std::size_t field : positions) {
        if (field < from) continue;
        parts.push_back(data.subspan(from, field - from));
        from = field + 4;
    }
    parts.push_back(data.subspan(from));
}

std::optional<std::vector<Span>> jpegImageParts(Span data)
{
    auto head = jpegHeadParts(data);
    if (!head) return std::nullopt;
    appendScanParts(data, head->scan, head->parts);
    return std::move(head->parts);
}

} // namespace

std::optional<Bytes> jpegImageData(std::span<const std::uint8_t> data)
{
    try {
        const auto parts = jpegImageParts(data);
        if (!parts) return std::nullopt;
        Bytes picture;
        picture.reserve(data.size());
        for (Span part : *parts) picture.insert(picture.end(), part.begin(), part.end());
        return picture;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool sameJpegImageData(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    try {
        auto first = jpegHeadParts(a);
        if (!first) return false;
        auto second = jpegHeadParts(b);
        if (!second) return false;
        // A metadata write leaves the scan and all after it as it was, unless
        // it had to mend an AFCP trailer's positions. Two streams whose bytes
        // from the first scan on are the same have the same picture part
        // there, AFCP positions included, so only the parts before it are
        // compared; the search for trailers through the scan data is needed
        // only when those bytes differ.
        const Span firstScan = a.subspan(first->scan);
        const Span secondScan = b.subspan(second->scan);
        if (firstScan.size() == secondScan.size()
            && std::memcmp(firstScan.data(), secondScan.data(), firstScan.size()) == 0)
            return sameJoined(first->parts, second->parts);
        appendScanParts(a, first->scan, first->parts);
        appendScanParts(b, second->scan, second->parts);
        return sameJoined(first->parts, second->parts);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<Bytes> pixelData(std::span<const std::uint8_t> file)
{
    const auto container = containerOf(file);
    if (!container) return std::nullopt;
    std::optional<PixelDecode::DecodedImage> image;
    switch (*container) {
    case Container::png: image = PixelDecode::decodePng(file); break;
    case Container::tiff: image = PixelDecode::decodeTiff(file); break;
    case Container::heif: image = PixelDecode::decodeHeif(file); break;
    }
    if (!image) return std::nullopt;
    try {
        // A TIFF's other pages (more pages of a document, reduced-size
        // overviews of a large picture) count as much as its first.
        std::optional<Bytes> laterPages;
        if (*container == Container::tiff) {
            laterPages = PixelDecode::tiffLaterPages(file);
            if (!laterPages) return std::nullopt;
        }
        const std::string header = headerOf(*image);
        // The decoders leave spare capacity behind the pixels, so this insert
        // shifts them within their own buffer instead of copying them.
        Bytes result = std::move(image->pixels);
        result.insert(result.begin(), header.begin(), header.end());
        if (laterPages) result.insert(result.end(), laterPages->begin(), laterPages->end());
        return result;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace qm::ImageCheck
