#pragma once
// Byte-order reads of the containers' own structures: big-endian numbers of
// JPEG segments, PNG chunks, Photoshop resources and HEIC boxes, and TIFF
// numbers in the byte order their header names. The caller checks that the
// bytes are there.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qm {

constexpr std::uint16_t readBig16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

constexpr std::uint32_t readBig32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

constexpr std::uint16_t readLittle16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

constexpr std::uint32_t readLittle32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// A TIFF number: little-endian after "II", big-endian after "MM".
constexpr std::uint16_t read16(const std::uint8_t* p, bool little) { return little ? readLittle16(p) : readBig16(p); }
constexpr std::uint32_t read32(const std::uint8_t* p, bool little) { return little ? readLittle32(p) : readBig32(p); }

// The byte order a classic TIFF header names: true for "II*\0"
// (little-endian), false for "MM\0*" (big-endian), nothing for anything else
// or fewer than the header's 8 bytes.
constexpr std::optional<bool> tiffLittleEndian(const std::uint8_t* p, std::size_t size)
{
    if (size < 8) return std::nullopt;
    if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) return true;
    if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) return false;
    return std::nullopt;
}

// A big-endian number of `count` bytes (at most 8), as box fields of
// varying size are stored.
constexpr std::uint64_t readBigN(const std::uint8_t* p, unsigned count)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 8) | p[i];
    return value;
}

// The same, little-endian, and in a TIFF file's byte order.
constexpr std::uint64_t readLittleN(const std::uint8_t* p, unsigned count)
{
    std::uint64_t value = 0;
    for (unsigned i = count; i > 0; --i) value = (value << 8) | p[i - 1];
    return value;
}
constexpr std::uint64_t readN(const std::uint8_t* p, unsigned count, bool little)
{
    return little ? readLittleN(p, count) : readBigN(p, count);
}

} // namespace qm
