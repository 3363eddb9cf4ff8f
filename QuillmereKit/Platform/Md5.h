#pragma once
// MD5 (RFC 1321) of a byte string. Used for the digest that Photoshop
// resources keep of their IPTC block; not for anything that needs security.

#include <array>
#include <cstdint>
#include <span>

namespace qm {

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);

} // namespace qm
