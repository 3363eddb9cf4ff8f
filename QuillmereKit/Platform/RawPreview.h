#pragma once
// The JPEG previews that camera RAW files keep beside their sensor data,
// found by our own readers of the file's structure, never by a RAW decoder:
// - TIFF-shaped RAW files (CR2, NEF, ARW, DNG, PEF and the like): every JPEG
//   that a directory of the IFD chain or of their SubIFDs points to, either
//   through the JPEG interchange tags or as the one strip of a JPEG-compressed
//   directory that does not hold sensor data.
// - CR3: the preview and thumbnail boxes (RawMetadata.h).
// Each comes with the orientation of the photo (IFD0's), which the previews
// do not apply themselves.
//
// Only the head of a TIFF-shaped file is read for its directories; every
// offset and count is checked against the bytes, walks are bounded in depth
// and in directories. Stateless; safe on any thread.

#include "QuillmereKit/Platform/RawMetadata.h"

#include <cstdint>
#include <optional>
#include <span>

namespace qm {
class FileReader;
}

namespace qm::raw {

// How much of a TIFF-shaped RAW file is read for its directories: they lie
// in its first few kilobytes in every camera's files.
inline constexpr std::uint64_t kPreviewDirectoryBytes = std::uint64_t(1) << 20;

// The previews of a TIFF-shaped RAW file whose first bytes are `head`
// (offsets beyond `head` are kept: the previews' bytes are read later).
// Nothing when the bytes are no TIFF structure.
std::optional<EmbeddedPreviews> tiffRawPreviews(std::span<const std::uint8_t> head);

// The previews of a CR3 or TIFF-shaped RAW file; nothing for other files.
std::optional<EmbeddedPreviews> embeddedPreviews(const FileReader& file);

} // namespace qm::raw
