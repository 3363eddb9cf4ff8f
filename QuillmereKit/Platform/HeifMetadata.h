#pragma once
// The metadata items of a HEIF file (HEIC) read with libheif, without decoding
// the picture: the primary image's size and its Exif and XMP items. All libheif
// calls of the reading side are in HeifMetadata.cpp. Safe on any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm::heif {

struct HeifMetadata {
    // Size of the primary image as displayed (libheif applies rotation and
    // clean aperture to the stored size).
    int width = 0;
    int height = 0;
    // The Exif item's EXIF block as a TIFF structure (its 4-byte offset
    // prefix and any "Exif\0\0" header skipped).
    std::optional<std::vector<std::uint8_t>> exif;
    // The XMP item (mime type "application/rdf+xml").
    std::optional<std::string> xmp;
};

std::expected<HeifMetadata, std::string> readHeifMetadata(const std::filesystem::path& path);
std::expected<HeifMetadata, std::string> readHeifMetadata(std::span<const std::uint8_t> bytes);

} // namespace qm::heif
