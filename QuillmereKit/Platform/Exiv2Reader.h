#pragma once
// The reading side of Exiv2 for image sources: JPEG and TIFF containers,
// the RAW formats that Exiv2 reads, and bare EXIF blocks (the TIFF structure
// that PNG and HEIC files carry). Every Exiv2 exception is caught here and
// turned into an error value. Safe on any thread (see Exiv2Setup.h).

#include "QuillmereKit/Platform/ImageProperties.h"
#include "QuillmereKit/Platform/PhotoshopResources.h"
#include "QuillmereKit/Platform/ReadError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm::exiv2 {

struct ContainerContents {
    // Pixel size (JPEG frame header, TIFF IFD0; 0 when Exiv2 did not find
    // one) and the EXIF, TIFF and IPTC dictionaries.
    ImageProperties properties;
    // The XMP packet as embedded in the file.
    std::optional<std::string> xmpPacket;
};

// Reads a container's metadata with Exiv2: from a file it opens, from a
// file the caller holds open (`size` bytes, read with pread and never opened
// again; `path` names it in messages), or from bytes in memory.
std::expected<ContainerContents, ReadError> readContainer(const std::filesystem::path& path);
std::expected<ContainerContents, ReadError> readContainer(int fd, std::uint64_t size, const std::filesystem::path& path);
std::expected<ContainerContents, ReadError> readContainer(std::span<const std::uint8_t> bytes);

// Puts the IPTC times that an IPTC block stores without a zone back into
// `iptc` (the block's IPTC properties) as they are stored. TimeCreated (2:60)
// and DigitizationTime (2:63) are "HHMMSS+HHMM", but some programs write
// "HHMMSS" alone; Exiv2 reads such a time as "HHMMSS+0000", a zone that it
// never had, and writing that back would change the record. A property is
// changed only when it is that reading of the block's own dataset.
void keepZonelessIptcTimes(std::span<const std::uint8_t> iptcBlock, PropertyMap& iptc);

// Adds the IPTC properties of a JPEG's Photoshop segments (each one's
// payload after its signature, in file order) to the properties. Passes over
// resources or an IPTC block that cannot be read.
void addPhotoshopIptc(const std::vector<std::vector<std::uint8_t>>& segments, ImageProperties& properties);

} // namespace qm::exiv2
