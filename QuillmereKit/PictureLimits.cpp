#include "QuillmereKit/PictureLimits.h"

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/PixelDecode.h"

namespace qm {

bool pictureTooLargeToCheck(ImageType type, const ImageProperties& properties, std::uint64_t fileSize)
{
    if (properties.pixelWidth < 1 || properties.pixelHeight < 1) return false;
    const auto width = std::uint64_t(properties.pixelWidth);
    const auto height = std::uint64_t(properties.pixelHeight);
    const std::uint64_t pixels = width * height;  // both below 2^31: no overflow
    std::uint64_t fewestBytes = 0;
    switch (type) {
    case ImageType::png: fewestBytes = pixels; break;               // grey below 8 bits is widened to 8
    case ImageType::tiff: fewestBytes = (pixels + 7) / 8; break;    // one bit a pixel, as stored
    case ImageType::heic: fewestBytes = pixels * 3; break;          // 8-bit RGB
    case ImageType::jpeg:
    case ImageType::raw: return false;
    }
    return !PixelDecode::withinLimits(width, height, fewestBytes, std::size_t(fileSize), PixelDecode::Limits{});
}

WriteError pictureCheckFailure(ImageType type, const ImageProperties& properties, std::uint64_t fileSize)
{
    if (pictureTooLargeToCheck(type, properties, fileSize)) return WriteError::cantWrite(pictureTooLargeReason());
    return WriteError::changedPicture();
}

WriteError pictureCheckFailure(ImageType type, const ImageProperties& properties,
                               std::span<const std::uint8_t> original)
{
    if (pictureTooLargeToCheck(type, properties, original.size())) return WriteError::cantWrite(pictureTooLargeReason());
    // Only decoded pictures are compared for these types; a failed decode of
    // the original means nothing was compared at all.
    const bool decoded = type == ImageType::heic || type == ImageType::tiff || type == ImageType::png;
    if (decoded && !ImageCheck::pixelData(original)) return WriteError::pictureUndecodable();
    return WriteError::changedPicture();
}

} // namespace qm
