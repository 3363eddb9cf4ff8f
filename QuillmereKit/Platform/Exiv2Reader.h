#pragma once
// The reading side of Exiv2 for image sources: JPEG and TIFF containers,
// the RAW formats that Exiv2 reads, and bare EXIF blocks (the TIFF structure
// that PNG and HEIC files carry). Every Exiv2 exception is caught here and
// turned into an error value. Safe on any thread (see Exiv2Setup.h).

#include "QuillmereKit/Platform/ImageProperties.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qm::exiv2 {

struct ContainerContents {
    // Pixel size (JPEG frame header, TIFF IFD0; 0 when Exiv2 did not find
    // one) and the EXIF, TIFF and IPTC dictionaries.
    ImageProperties properties;
    // The XMP packet as embedded in the file.
    std::optional<std::string> xmpPacket;
};

// Opens a container with Exiv2 and reads its metadata.
std::expected<ContainerContents, std::string> readContainer(const std::filesystem::path& path);
std::expected<ContainerContents, std::string> readContainer(std::span<const std::uint8_t> bytes);

// Adds the EXIF and TIFF properties of a bare EXIF block (starting "II*\0"
// or "MM\0*") to the properties. False when the block cannot be parsed.
bool addExifBlock(std::span<const std::uint8_t> tiffStructure, ImageProperties& properties);

} // namespace qm::exiv2
