#pragma once
// What the two halves of the picture check (decoding and proof without
// decoding) share: the kind of container a picture file is, told by its first
// bytes, and the comparison of pictures held in pieces.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm::ImageCheck {

enum class Container { png, tiff, heif };

// PNG by its signature, TIFF by its byte order mark and version (classic or
// BigTIFF), HEIF by an `ftyp` box at the start; nothing for anything else.
std::optional<Container> containerOf(std::span<const std::uint8_t> file);

// Whether two sequences of byte ranges join into the same bytes, compared
// without joining them.
bool sameJoined(const std::vector<std::span<const std::uint8_t>>& first,
                const std::vector<std::span<const std::uint8_t>>& second);

} // namespace qm::ImageCheck
