#include "QuillmereKit/Platform/JpegSegments.h"

#include "QuillmereKit/Platform/Bytes.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ReadBuffer.h"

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
        p = static_cast<const std::uint8_t*>(std::memchr(p, 'A', std::size_t(end - p) - 2));
        if (!p) return nullptr;
        if (p[1] == 'X' && p[2] == 'S') return p;
        ++p;
    }
    return nullptr;
}

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;

// Markers that stand alone, without a length: TEM, RST0-RST7, SOI, EOI.
bool standsAlone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

// The frame headers SOF0-SOF15 (0xC4, 0xC8 and 0xCC are other segments).
bool isFrameHeader(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool startsWith(std::span<const std::uint8_t> payload, std::string_view signature)
{
    return payload.size() >= signature.size() && std::memcmp(payload.data(), signature.data(), signature.size()) == 0;
}

// Bytes in memory.
class MemorySource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint8_t> byte(std::uint64_t at) { return at < bytes_.size() ? std::optional(bytes_[at]) : std::nullopt; }
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t size)
    {
        if (at > bytes_.size() || size > bytes_.size() - at) return std::nullopt;
        return bytes_.subspan(std::size_t(at), size);
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A file read through a window, so that the scan data is never read.
class FileSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    std::optional<std::uint8_t> byte(std::uint64_t at)
    {
        auto got = bytes(at, 1);
        return got ? std::optional((*got)[0]) : std::nullopt;
    }
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t size)
    {
        if (at < start_ || at + size > start_ + window_.size()) {
            if (!fill(at, std::max<std::size_t>(size, kWindow))) return std::nullopt;
        }
        if (at + size > start_ + window_.size()) return std::nullopt;
        return std::span<const std::uint8_t>(window_.data() + (at - start_), size);
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    bool fill(std::uint64_t at, std::size_t size)
    {
        window_.resize(size);  // uninitialised: the read fills it
        const std::size_t got = FileOps::readAt(fd_, at, window_);
        window_.resize(got);
        start_ = at;
        return got > 0;
    }

    int fd_;
    std::uint64_t start_ = 0;
    ReadBuffer window_;
};

template <class Source>
std::expected<Metadata, ReadError> readFrom(Source& source)
{
    const auto first = source.bytes(0, 2);
    if (!first || (*first)[0] != 0xFF || (*first)[1] != kStartOfImage)
        return std::unexpected(ReadError::malformed("not a JPEG file"));
    Metadata metadata;
    std::uint64_t at = 2;
    for (;;) {
        // The next marker: anything before its 0xFF is skipped, and so are
        // fill bytes.
        std::optional<std::uint8_t> c;
        while ((c = source.byte(at)) && *c != 0xFF) ++at;
        while ((c = source.byte(at)) && *c == 0xFF) ++at;
        if (!c) return std::unexpected(ReadError::malformed("the file ends before the picture data"));
        const std::uint8_t marker = *c;
        ++at;
        if (marker == 0x00) continue;  // a 0xFF 0x00 pair is skipped, as the decoder does
        if (marker == kStartOfScan || marker == kEndOfImage) break;
        if (standsAlone(marker)) continue;
        const auto length = source.bytes(at, 2);
        if (!length) return std::unexpected(ReadError::malformed("the file ends inside a JPEG segment"));
        const std::size_t size = readBig16(length->data());
        if (size < 2) return std::unexpected(ReadError::malformed("a JPEG segment has a wrong length"));
        const auto payload = source.bytes(at + 2, size - 2);
        if (!payload) return std::unexpected(ReadError::malformed("the file ends inside a JPEG segment"));
        if (marker == kApp1 && !metadata.exif && startsWith(*payload, kExifSignature)) {
            metadata.exif.emplace(payload->begin() + kExifSignature.size(), payload->end());
        } else if (marker == kApp1 && !metadata.xmp && startsWith(*payload, kXmpSignature)) {
            metadata.xmp.emplace(reinterpret_cast<const char*>(payload->data()) + kXmpSignature.size(),
                                 payload->size() - kXmpSignature.size());
        } else if (marker == kApp13 && startsWith(*payload, kPhotoshopSignature)) {
            metadata.photoshop.emplace_back(payload->begin() + kPhotoshopSignature.size(), payload->end());
        } else if (isFrameHeader(marker) && metadata.height == 0 && payload->size() >= 5) {
            metadata.height = readBig16(payload->data() + 1);
            metadata.width = readBig16(payload->data() + 3);
        }
        at += size;
    }
    return metadata;
}

} // namespace

std::optional<Layout> layout(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != kStartOfImage) return std::nullopt;
    Layout result;
    std::size_t at = 2;
    for (;;) {
        // The next marker as libjpeg finds it: bytes other than 0xFF are
        // skipped (it warns and goes on), then the 0xFF fill bytes; a 0xFF
        // 0x00 pair is skipped too. Skipped bytes stay where they are.
        while (at < bytes.size() && bytes[at] != 0xFF) ++at;
        std::size_t markerAt = at;
        while (markerAt < bytes.size() && bytes[markerAt] == 0xFF) ++markerAt;
        if (markerAt >= bytes.size()) return std::nullopt;
        const std::uint8_t marker = bytes[markerAt];
        const std::size_t segmentStart = markerAt - 1;  // the 0xFF right before the marker
        if (marker == 0x00) {
            at = markerAt + 1;
            continue;
        }
        if (marker == kStartOfScan) {
            result.scan = segmentStart;
            return result;
        }
        if (marker == kStartOfImage || marker == kEndOfImage) return std::nullopt;
        if (standsAlone(marker)) {
            at = markerAt + 1;
            continue;
        }
        if (markerAt + 3 > bytes.size()) return std::nullopt;
        const std::size_t size = readBig16(bytes.data() + markerAt + 1);
        if (size < 2 || size > bytes.size() - markerAt - 1) return std::nullopt;
        result.segments.push_back(Segment{marker, segmentStart, size + 2});
        at = markerAt + 1 + size;
    }
}

std::expected<Metadata, ReadError> readMetadata(std::span<const std::uint8_t> bytes)
{
    MemorySource source(bytes);
    return readFrom(source);
}

std::expected<Metadata, ReadError> readMetadata(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(ReadError::openFailed(errno, "file could not be opened"));
    auto result = readMetadata(fd);
    ::close(fd);
    return result;
}

std::expected<Metadata, ReadError> readMetadata(int fd)
{
    FileSource source(fd);
    return readFrom(source);
}

std::vector<AfcpTrailer> afcpTrailers(std::span<const std::uint8_t> bytes, std::size_t from)
{
    std::vector<AfcpTrailer> found;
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
        const std::size_t header = read32(bytes.data() + footer + 4, little);
        if (header < from || header + 12 > footer || std::memcmp(bytes.data() + header, bytes.data() + footer, 4) != 0)
            continue;
        const std::size_t count = read16(bytes.data() + header + 6, little);
        const std::size_t table = header + 12;
        if (12 * count > footer - table) continue;
        AfcpTrailer trailer{header, footer, little, {}};
        bool agrees = true;
        for (std::size_t i = 0; i < count && agrees; ++i) {
            const std::size_t entry = table + 12 * i;
            const std::size_t size = read32(bytes.data() + entry + 4, little);
            const std::size_t position = read32(bytes.data() + entry + 8, little);
            agrees = position >= table + 12 * count && position <= footer && size <= footer - position;
            trailer.entries.push_back({entry + 8, position, size});
        }
        if (agrees) found.push_back(std::move(trailer));
    }
    return found;
}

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
