#pragma once
// The true reason when the picture check does not pass. The check proves a
// HEIC, TIFF or PNG photo unchanged from the decoder's input where it can,
// and otherwise decodes both pictures; the decoders refuse pictures beyond
// PixelDecode::Limits. A photo whose picture is that large was then never
// compared, so it is refused for its size, not reported as a changed picture.
//
// Stateless; safe on any thread.

#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/WriteError.h"

#include <cstdint>
#include <span>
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

// The error of a picture check that did not pass for the original of this
// type, pixel size and file size: cantWrite with the reason above when its
// picture is too large to decode, otherwise changedPicture.
WriteError pictureCheckFailure(ImageType type, const ImageProperties& properties, std::uint64_t fileSize);
// The same, told from the original's bytes as well: a HEIC, TIFF or PNG
// original whose picture cannot be decoded was never compared, so the check
// is refused as pictureUndecodable, not reported as a changed picture.
WriteError pictureCheckFailure(ImageType type, const ImageProperties& properties,
                               std::span<const std::uint8_t> original);

} // namespace qm
