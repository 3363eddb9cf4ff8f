#pragma once
// The marker segments of a JPEG file before its first scan, read without
// decoding anything: where the EXIF block, the XMP packet and the Photoshop
// resources (IPTC) are, and the frame size. The image source reads a JPEG's
// metadata through this, and the JPEG writer swaps segments with it.
//
// Stateless; safe on any thread.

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

} // namespace qm::jpeg
