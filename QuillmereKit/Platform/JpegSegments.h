#pragma once
// The marker segments of a JPEG file before its first scan, read without
// decoding anything: where the EXIF block, the XMP packet and the Photoshop
// resources (IPTC) are, and the frame size. The image source reads a JPEG's
// metadata through this, the JPEG writer swaps segments with it, and the
// picture check finds a stream's picture part with its marker walk.
//
// Stateless; safe on any thread.

#include "QuillmereKit/Platform/ReadBuffer.h"
#include "QuillmereKit/Platform/ReadError.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::jpeg {

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp13 = 0xED;
constexpr std::uint8_t kStartOfScan = 0xDA;

// "Exif\0\0", the XMP namespace with its NUL, "Photoshop 3.0\0": what the
// payload of an EXIF, XMP and Photoshop segment starts with.
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};

// The most payload a marker segment carries (its length field counts itself).
constexpr std::size_t kMaxPayload = 65533;

// One marker segment with a length: the 0xFF, the marker, two length bytes
// and the payload.
struct Segment {
    std::uint8_t marker = 0;
    std::size_t offset = 0;  // of its 0xFF
    std::size_t size = 0;    // 4 + payload
    std::size_t payloadOffset() const { return offset + 4; }
    std::size_t payloadSize() const { return size - 4; }
};

// The walk over a JPEG stream's markers, one at a time, as libjpeg finds
// them: bytes other than 0xFF before a marker are passed over, and so are
// 0xFF fill bytes and 0xFF 0x00 pairs. It reads bytes in memory or an open
// file (with pread, through a window, so that what lies behind the last
// segment read is never read). Every read is checked against the end of the
// data: a walk that would read past it stops with an error instead.
class MarkerWalk {
public:
    explicit MarkerWalk(std::span<const std::uint8_t> bytes);
    // The file is read with pread only (its offset is not used or moved).
    explicit MarkerWalk(int fd);

    // Why the walk stopped.
    enum class Stop {
        none,
        notJpeg,     // no start-of-image marker at the start
        ended,       // the data ends before the next marker
        cutOff,      // a segment's length field or payload runs past the end
        wrongLength, // a segment states a length below 2
    };

    // A marker found: its code and where the 0xFF right before the code is.
    struct Marker {
        std::uint8_t code = 0;
        std::size_t offset = 0;
        // TEM, RST0-RST7, SOI and EOI have no length and no payload.
        bool standsAlone() const { return code == 0x01 || (code >= 0xD0 && code <= 0xD9); }
    };

    // How a segment's length is taken.
    enum class Lengths {
        strict, // below 2 stops the walk
        // As libjpeg skips application segments and comments: a length below
        // 2 covers the length field alone.
        asSkipped,
    };

    // Whether the data starts with a start-of-image marker; the walk goes on
    // behind it.
    bool startOfImage();
    // The next marker; nothing (stop() says why) when the data ends first.
    std::optional<Marker> next();
    // The segment of the marker that next() just found, read whole (the walk
    // goes on behind it), and its payload: a view into the bytes, or into the
    // walk's window into the file, valid until the walk reads again. Nothing
    // when its length is missing, wrong or runs past the end.
    struct Read {
        Segment segment;
        std::span<const std::uint8_t> payload;
    };
    std::optional<Read> segment(Lengths lengths = Lengths::strict);

    Stop stop() const { return stop_; }

private:
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t size);
    std::optional<std::uint8_t> byte(std::uint64_t at);
    template <class T>
    std::optional<T> fail(Stop why)
    {
        stop_ = why;
        return std::nullopt;
    }

    std::span<const std::uint8_t> memory_;
    int fd_ = -1;
    std::uint64_t windowStart_ = 0;
    ReadBuffer window_;
    std::uint64_t at_ = 0;
    std::optional<Marker> current_;
    Stop stop_ = Stop::none;
};

// The segments of a well-formed JPEG stream before its first start of scan,
// in order; `scan` is the offset of the start-of-scan marker. Markers are
// found as libjpeg finds them: stray bytes, fill bytes and 0xFF 0x00 pairs
// between segments are passed over (and left where they are by editors).
// Nothing when the stream does not start with a start-of-image marker, has a
// second start of image or an end of image before the scan, a segment length
// below 2 or running past the end, or has no scan. Strict otherwise: the
// writer only edits streams it understands.
struct Layout {
    std::vector<Segment> segments;
    std::size_t scan = 0;
};
std::optional<Layout> layout(std::span<const std::uint8_t> bytes);

// The metadata a JPEG's header segments carry, as the bytes hold it.
struct Metadata {
    int width = 0;   // of the first frame header; 0 when there is none
    int height = 0;
    std::optional<std::vector<std::uint8_t>> exif;  // the TIFF structure of the first EXIF segment
    std::optional<std::string> xmp;                 // the packet of the first XMP segment
    // The payload of every Photoshop segment after its signature, in order
    // (a long resource block spans several segments).
    std::vector<std::vector<std::uint8_t>> photoshop;
};

// Reads the header segments the way common readers do: bytes that are not a
// marker are skipped, reading ends at the start of scan or end of image. A
// malformed error when the stream does not start with a start-of-image
// marker or a segment cannot be read whole; from a path, notFound or
// unreadable when the file cannot be opened. From a file, only the header
// segments are read, not the scan data.
std::expected<Metadata, ReadError> readMetadata(std::span<const std::uint8_t> bytes);
std::expected<Metadata, ReadError> readMetadata(const std::filesystem::path& path);
// The same from an open file, read with pread only (the file offset is not
// used or moved).
std::expected<Metadata, ReadError> readMetadata(int fd);

// An AFCP trailer: metadata appended behind the picture, in a header
// ("AXS!" big-endian or "AXS*" little-endian, a version, the number of
// entries and four spare bytes), entries of a tag, a size and an absolute
// file position each, their data, and a footer of the same four letters,
// the header's absolute position and four spare bytes. Other trailers may
// follow it. Its absolute positions change whenever the bytes before it
// move; they are all it holds that does.
struct AfcpEntry {
    std::size_t field = 0;  // where its position is kept
    std::size_t data = 0;   // the position
    std::size_t size = 0;
};
struct AfcpTrailer {
    std::size_t header = 0;
    std::size_t footer = 0;
    bool little = false;
    std::vector<AfcpEntry> entries;
    // Where the footer keeps the header's position.
    std::size_t headerField() const { return footer + 4; }
};

// The AFCP trailers at or after `from` (the start of scan), in file order.
// A trailer is taken only where every position it gives agrees with where
// it stands: its footer names its header at or after `from`, and its
// entries' data lie between its table and its footer.
std::vector<AfcpTrailer> afcpTrailers(std::span<const std::uint8_t> bytes, std::size_t from);

// Whether the bytes end with an AFCP footer (their last 12 bytes start
// "AXS!" or "AXS*"), whether or not its trailer agrees with itself.
bool endsWithAfcpFooter(std::span<const std::uint8_t> bytes);

// How many bytes of the stream come before the data of its first scan: the
// layout's segments and the scan's own header, all that a metadata write
// reads and rewrites. Nothing when the stream has no layout (see layout) or
// ends before that.
std::optional<std::size_t> headThroughScanHeader(std::span<const std::uint8_t> bytes);
// The same by their shape alone, positions not asked: a footer and the
// nearest header before it with the same four letters, whose table fits
// between them (the entries' `data` and `size` as stored). Finds a trailer
// in the same place of two files whether or not its positions agree with
// where it stands in each.
std::vector<AfcpTrailer> afcpTrailersByShape(std::span<const std::uint8_t> bytes, std::size_t from);

} // namespace qm::jpeg
