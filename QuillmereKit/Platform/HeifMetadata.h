#pragma once
// The metadata items of a HEIF file (HEIC), read without decoding the picture:
// the primary image's size and its Exif and XMP items. Our own box reader
// (HeifItems.h) reads only the leading boxes, the `meta` box and the bytes of
// the Exif and XMP items, with pread from one open file; libheif is used only
// for an XMP item stored compressed. Safe on any thread.

#include "QuillmereKit/Platform/ReadError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm::heif {

struct HeifMetadata {
    // Size of the primary image as displayed (rotation and clean aperture
    // applied to the stored size, as libheif does).
    int width = 0;
    int height = 0;
    // The Exif item's EXIF block as a TIFF structure (its 4-byte offset
    // prefix and any "Exif\0\0" header skipped).
    std::optional<std::vector<std::uint8_t>> exif;
    // The XMP item (mime type "application/rdf+xml").
    std::optional<std::string> xmp;
};

std::expected<HeifMetadata, ReadError> readHeifMetadata(const std::filesystem::path& path);
std::expected<HeifMetadata, ReadError> readHeifMetadata(std::span<const std::uint8_t> bytes);
// The same from an open file of `size` bytes, read with pread only (the file
// offset is not used or moved).
std::expected<HeifMetadata, ReadError> readHeifMetadata(int fd, std::uint64_t size);

// The same read entirely through libheif, which parses the whole file; kept
// to compare the two readers.
std::expected<HeifMetadata, ReadError> readHeifMetadataWithLibheif(const std::filesystem::path& path);
std::expected<HeifMetadata, ReadError> readHeifMetadataWithLibheif(std::span<const std::uint8_t> bytes);

} // namespace qm::heif
