#pragma once
// Big-endian numbers in the containers' own structures (PNG chunks, Photoshop
// resources, HEIC boxes and items). The caller checks that the bytes are there.

#include <cstdint>

namespace qm {

constexpr std::uint16_t readBig16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

constexpr std::uint32_t readBig32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

} // namespace qm
