#pragma once
// Whether the picture check can take a photo at all. The check decodes the
// pixels of a HEIC, TIFF or PNG photo, and the decoders refuse pictures
// beyond PixelDecode::Limits; such a photo could never be proven unchanged,
// so it is refused up front with that reason rather than written and then
// reported as a changed picture.
//
// Stateless; safe on any thread.

#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/ImageSource.h"

#include <cstdint>
#include <string>

namespace qm {

// True when the pixel size that the file declares is beyond what the picture
// check decodes: too many pixels, or more decoded bytes than the limits
// allow for a file of `fileSize` bytes, counting the fewest bytes per pixel
// that the type's decoder gives. Always false for JPEG and camera RAW files,
// whose check decodes nothing.
bool pictureTooLargeToCheck(ImageType type, const ImageProperties& properties, std::uint64_t fileSize);

// The reason of a write or restore refused for that ("The date couldn’t be
// written (<reason>).").
inline std::string pictureTooLargeReason() { return "its picture is too large to be checked safely"; }

} // namespace qm
