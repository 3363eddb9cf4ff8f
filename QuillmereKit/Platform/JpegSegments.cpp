/*
 * Walks the marker segments of a JPEG, held in memory or read through a file descriptor, and finds
 * AFCP trailers behind the picture. MarkerWalk is the shared cursor: startOfImage sets the
 * position, next finds a marker, and segment then reads that marker's payload and moves past it.
 * One loop over it collects metadata and another records where segments lie; both stop at the
 * start of scan. A payload read from a file is a view into the walk's window, which the next read
 * may replace, so it has to be copied first. The trailer searches use no walk and scan the bytes
 * for their signature.
 */
#include "QuillmereKit/Platform/JpegSegments.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qm::jpeg {
namespace {

// The first "AXS" at or after `at`, or nothing. The bytes searched are
// mostly scan data, megabytes of it: memchr finds each candidate 'A' many
// bytes at a time, which a general substring search does not.
const std::uint8_t* findAxs(std::span<const std::uint8_t> bytes, std::size_t at)
{
    const std::uint8_t* const end = bytes.data() + bytes.size();
    const std::uint8_t* p = bytes.data() + at;
    while (end - p >= 3) {
        // The last two bytes are left out of the search, so that a hit has two more bytes to
        // compare. After a miss the search moves on by one byte only, which finds the match in
        // "AAXS".
        p = static_cast<const std::uint8_t*>(std::memchr(p, 'A', std::size_t(end - p) - 2));
        if (!p) return nullptr;
        if (p[1] == 'X' && p[2] == 'S') return p;
        ++p;
    }
    return nullptr;
}

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;

// The frame headers SOF0-SOF15 (0xC4, 0xC8 and 0xCC are other segments).
bool isFrameHeader(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool startsWith(std::span<const std::uint8_t> payload, std::string_view signature)
{
    return payload.size() >= signature.size() && std::memcmp(payload.data(), signature.data(), signature.size()) == 0;
}

// The most read at once from a file: the scan data behind the header
// segments is not read. The first read is smaller: most files' header
// segments take a few KB.
constexpr std::size_t kWindow = 64 * 1024;
constexpr std::size_t kFirstWindow = 16 * 1024;

// Reaching the start of scan or the end of image is success, even when nothing was found; absent
// parts stay empty and the dimensions stay 0.
std::expected<Metadata, ReadError> readFrom(MarkerWalk& walk)
{
    if (!walk.startOfImage()) return std::unexpected(ReadError::malformed("not a JPEG file"));
    Metadata metadata;
    for (;;) {
        const auto marker = walk.next();
        if (!marker) return std::unexpected(ReadError::malformed("the file ends before the picture data"));
        if (marker->code == kStartOfScan || marker->code == kEndOfImage) break;
        if (marker->standsAlone()) continue;
        const auto read = walk.segment();
        if (!read) {
            if (walk.stop() == MarkerWalk::Stop::wrongLength)
                return std::unexpected(ReadError::malformed("a JPEG segment has a wrong length"));
            return std::unexpected(ReadError::malformed("the file ends inside a JPEG segment"));
        }
        const std::span<const std::uint8_t> payload = read->payload;
        // The first Exif and the first XMP segment win, and later ones are passed over. Photoshop
        // segments are all kept, in file order, one entry each.
        if (marker->code == kApp1 && !metadata.exif && startsWith(payload, kExifSignature)) {
            metadata.exif.emplace(payload.begin() + kExifSignature.size(), payload.end());
        } else if (marker->code == kApp1 && !metadata.xmp && startsWith(payload, kXmpSignature)) {
            metadata.xmp.emplace(reinterpret_cast<const char*>(payload.data()) + kXmpSignature.size(),
                                 payload.size() - kXmpSignature.size());
        } else if (marker->code == kApp13 && startsWith(payload, kPhotoshopSignature)) {
            metadata.photoshop.emplace_back(payload.begin() + kPhotoshopSignature.size(), payload.end());
        } else if (isFrameHeader(marker->code) && metadata.height == 0 && payload.size() >= 5) {
            metadata.height = readBig16(payload.data() + 1);
            metadata.width = readBig16(payload.data() + 3);
        }
    }
    return metadata;
}

} // namespace

MarkerWalk::MarkerWalk(std::span<const std::uint8_t> bytes) : memory_(bytes) {}

MarkerWalk::MarkerWalk(int fd) : fd_(fd) {}

// Gives a view of exactly `size` bytes, or nothing when the data ends sooner. For a file, the view
// holds only until the next call.
std::optional<std::span<const std::uint8_t>> MarkerWalk::bytes(std::uint64_t at, std::size_t size)
{
    if (fd_ < 0) {
        // Testing `at` first keeps the subtraction from wrapping, and no sum of position and size
        // can overflow.
        if (at > memory_.size() || size > memory_.size() - at) return std::nullopt;
        return memory_.subspan(std::size_t(at), size);
    }
    // The window is kept when it covers the whole request. With 16384 bytes read from 0, asking
    // for 10 bytes at 16380 finds only 4 and loads a new window starting at 16380.
    if (at < windowStart_ || at - windowStart_ > window_.size() || size > window_.size() - (at - windowStart_)) {
        const bool first = windowStart_ == 0 && window_.empty();
        window_.resize(std::max(size, first ? kFirstWindow : kWindow));
        // Cut to the number of bytes read, so that a short read at the end of the file leaves no
        // stale bytes in the window.
        window_.resize(FileOps::readAt(fd_, at, window_));
        windowStart_ = at;
        if (size > window_.size()) return std::nullopt;
    }
    return std::span<const std::uint8_t>(window_.data() + (at - windowStart_), size);
}

std::optional<std::uint8_t> MarkerWalk::byte(std::uint64_t at)
{
    const auto got = bytes(at, 1);
    return got ? std::optional((*got)[0]) : std::nullopt;
}

bool MarkerWalk::startOfImage()
{
    const auto first = bytes(0, 2);
    if (!first || (*first)[0] != 0xFF || (*first)[1] != kStartOfImage) {
        stop_ = Stop::notJpeg;
        return false;
    }
    at_ = 2;
    return true;
}

std::optional<MarkerWalk::Marker> MarkerWalk::next()
{
    // Forgotten first, so that a segment call after a failed search is refused.
    current_.reset();
    for (;;) {
        // Anything before the marker's 0xFF, then the fill bytes: the last
        // 0xFF of a run is the marker's own.
        std::optional<std::uint8_t> c;
        while ((c = byte(at_)) && *c != 0xFF) ++at_;
        while ((c = byte(at_)) && *c == 0xFF) ++at_;
        if (!c) return fail<Marker>(Stop::ended);
        // `at_` is on the code byte, so the offset is that of the last 0xFF. For FF FF E1 at
        // position 2 the offset is 3, and the fill byte is not part of the segment.
        const Marker marker{*c, std::size_t(at_ - 1)};
        ++at_;
        // A 0xFF 0x00 pair is passed over, as the decoder does.
        if (marker.code == 0x00) continue;
        current_ = marker;
        return marker;
    }
}

std::optional<MarkerWalk::Read> MarkerWalk::segment(Lengths lengths)
{
    // A payload can be read once per marker, and only for a marker that has one; the reset below
    // makes a second call fail.
    if (!current_ || current_->standsAlone()) return fail<Read>(Stop::cutOff);
    const Marker marker = *current_;
    current_.reset();
    const auto field = bytes(at_, 2);
    if (!field) return fail<Read>(Stop::cutOff);
    // The length counts its own two bytes, so the smallest valid one is 2, an empty payload.
    // Unless the caller asks for strict lengths, a smaller one is treated as 2.
    std::size_t length = readBig16(field->data());
    if (length < 2) {
        if (lengths == Lengths::strict) return fail<Read>(Stop::wrongLength);
        length = 2;
    }
    const auto payload = bytes(at_ + 2, length - 2);
    if (!payload) return fail<Read>(Stop::cutOff);
    at_ += length;
    // The segment's size adds the two marker bytes: a length field of 16 means 14 bytes of payload
    // and 18 bytes in the file.
    return Read{Segment{marker.code, marker.offset, length + 2}, *payload};
}

std::optional<Layout> layout(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4) return std::nullopt;
    MarkerWalk walk(bytes);
    if (!walk.startOfImage()) return std::nullopt;
    Layout result;
    for (;;) {
        // Skipped bytes stay where they are.
        const auto marker = walk.next();
        if (!marker) return std::nullopt;
        if (marker->code == kStartOfScan) {
            result.scan = marker->offset;
            return result;
        }
        // No layout comes back without a scan, so an end of image here is a failure, whereas the
        // metadata reader accepts it.
        if (marker->code == kStartOfImage || marker->code == kEndOfImage) return std::nullopt;
        if (marker->standsAlone()) continue;
        const auto read = walk.segment();
        if (!read) return std::nullopt;
        result.segments.push_back(read->segment);
    }
}

std::expected<Metadata, ReadError> readMetadata(std::span<const std::uint8_t> bytes)
{
    MarkerWalk walk(bytes);
    return readFrom(walk);
}

std::expected<Metadata, ReadError> readMetadata(const std::filesystem::path& path)
{
    // With O_NONBLOCK, opening a named pipe that has no writer returns at once instead of waiting,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(ReadError::openFailed(errno, "file could not be opened"));
    auto result = readMetadata(fd);
    ::close(fd);
    return result;
}

// The descriptor stays open and remains the caller's to close.
std::expected<Metadata, ReadError> readMetadata(int fd)
{
    MarkerWalk walk(fd);
    return readFrom(walk);
}

bool endsWithAfcpFooter(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12) return false;
    const std::uint8_t* footer = bytes.data() + bytes.size() - 12;
    return std::memcmp(footer, "AXS", 3) == 0 && (footer[3] == '!' || footer[3] == '*');
}

std::optional<std::size_t> headThroughScanHeader(std::span<const std::uint8_t> bytes)
{
    const std::optional<Layout> found = layout(bytes);
    if (!found || found->scan + 4 > bytes.size()) return std::nullopt;
    const std::size_t length = readBig16(bytes.data() + found->scan + 2);
    // The length counts from its own field, two bytes behind the marker. A scan header at 600 with
    // length 12 ends at 614, which is the size returned.
    if (length < 2 || length > bytes.size() - found->scan - 2) return std::nullopt;
    return found->scan + 2 + length;
}

std::vector<AfcpTrailer> afcpTrailers(std::span<const std::uint8_t> bytes, std::size_t from)
{
    std::vector<AfcpTrailer> found;
    // A header and a footer take 12 bytes each, so nothing shorter than 24 can hold a trailer.
    if (bytes.size() < 24 || from >= bytes.size()) return found;
    std::size_t at = from;
    while (at + 12 <= bytes.size()) {
        const std::uint8_t* hit = findAxs(bytes, at);
        if (!hit) break;
        const std::size_t footer = std::size_t(hit - bytes.data());
        at = footer + 1;
        if (footer + 12 > bytes.size()) break;
        const std::uint8_t kind = bytes[footer + 3];
        if (kind != '!' && kind != '*') continue;
        const bool little = kind == '*';
        // The footer stores where its header is. The header must lie at or after `from`, end
        // before the footer and begin with the same four bytes, which also makes both agree on
        // byte order.
        const std::size_t header = read32(bytes.data() + footer + 4, little);
        if (header < from || header + 12 > footer || std::memcmp(bytes.data() + header, bytes.data() + footer, 4) != 0)
            continue;
        const std::size_t count = read16(bytes.data() + header + 6, little);
        const std::size_t table = header + 12;
        // Checked before the entries are read, so that a false hit with a large count cannot lead
        // past the footer.
        if (12 * count > footer - table) continue;
        AfcpTrailer trailer{header, footer, little, {}};
        bool agrees = true;
        for (std::size_t i = 0; i < count && agrees; ++i) {
            const std::size_t entry = table + 12 * i;
            const std::size_t size = read32(bytes.data() + entry + 4, little);
            const std::size_t position = read32(bytes.data() + entry + 8, little);
            // Each entry's data must lie between the end of the table and the footer. With the
            // header at 1000 and two entries, the table starts at 1012 and data may start at 1036.
            // Stored positions are used as offsets into `bytes`.
            agrees = position >= table + 12 * count && position <= footer && size <= footer - position;
            trailer.entries.push_back({entry + 8, position, size});
        }
        if (agrees) found.push_back(std::move(trailer));
    }
    return found;
}

// Pairs neighbouring marks by their order instead of following the stored offsets, so it also
// finds a trailer whose offsets do not match its place. Entries are returned as stored, without a
// check of position or size.
std::vector<AfcpTrailer> afcpTrailersByShape(std::span<const std::uint8_t> bytes, std::size_t from)
{
    std::vector<AfcpTrailer> found;
    if (from >= bytes.size()) return found;
    std::vector<std::size_t> marks;  // "AXS!" and "AXS*" at or after `from`
    for (std::size_t at = from; at + 4 <= bytes.size();) {
        const std::uint8_t* hit = findAxs(bytes, at);
        if (!hit) break;
        const std::size_t mark = std::size_t(hit - bytes.data());
        at = mark + 1;
        if (mark + 4 <= bytes.size() && (bytes[mark + 3] == '!' || bytes[mark + 3] == '*')) marks.push_back(mark);
    }
    for (std::size_t k = 1; k < marks.size(); ++k) {
        const std::size_t footer = marks[k];
        const std::size_t header = marks[k - 1];
        // The mark kinds must match and the header must end before the footer; the subtraction
        // below relies on the latter.
        if (footer + 12 > bytes.size() || bytes[header + 3] != bytes[footer + 3] || header + 12 > footer) continue;
        const bool little = bytes[footer + 3] == '*';
        const std::size_t count = read16(bytes.data() + header + 6, little);
        if (12 * count > footer - header - 12) continue;
        AfcpTrailer trailer{header, footer, little, {}};
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = header + 12 + 12 * i;
            trailer.entries.push_back(
                {entry + 8, read32(bytes.data() + entry + 8, little), read32(bytes.data() + entry + 4, little)});
        }
        found.push_back(std::move(trailer));
        ++k;  // a footer is no header of the next
    }
    return found;
}

} // namespace qm::jpeg
