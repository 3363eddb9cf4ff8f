#pragma once
// The kind of container a picture file is, told by its first bytes; shared by
// the two halves of the picture check (decoding and proof without decoding).

#include <cstdint>
#include <optional>
#include <span>

namespace qm::ImageCheck {

enum class Container { png, tiff, heif };

// PNG by its signature, TIFF by its byte order mark and version (classic or
// BigTIFF), HEIF by an `ftyp` box at the start; nothing for anything else.
std::optional<Container> containerOf(std::span<const std::uint8_t> file);

} // namespace qm::ImageCheck
