#pragma once
// Taking out of a file the metadata that a write gave it and that it did
// not have before: its XMP packet, and a HEIC file's Exif item. A restore
// uses it so that a photo is left as it was, without a packet or item of
// copies. Every other byte of the file stays as it is (the HEIC item map and
// the offsets that it shifts aside). Safe on any thread.

#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/WriteError.h"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace qm::MetadataRemoval {

// The file without its XMP packet (`xmp`: JPEG XMP segments, the TIFF XMP
// tag, the PNG XMP text chunk, the HEIC XMP item) and without its Exif item
// (`exifItem`, HEIC only). A file without them comes back unchanged.
// Errors: cantWrite with a reason when the container cannot be changed.
std::expected<std::vector<std::uint8_t>, WriteError> withoutMetadata(std::span<const std::uint8_t> file, ImageType type,
                                                                     bool xmp, bool exifItem);

} // namespace qm::MetadataRemoval
