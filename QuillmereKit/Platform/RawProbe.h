#pragma once
// Whether a file is a camera RAW image that LibRaw recognises, and its size,
// without unpacking the sensor data. All LibRaw calls are in RawProbe.cpp.
// Safe on any thread (each probe uses its own LibRaw object).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace qm::raw {

struct RawInfo {
    // The size of the developed picture as shown: LibRaw's output size, with
    // width and height swapped when the camera was held upright (flip 5 or 6).
    int width = 0;
    int height = 0;
    // True for a DNG file.
    bool dng = false;
};

// Nothing when LibRaw does not identify the file as a camera RAW image.
std::optional<RawInfo> probeCameraRaw(const std::filesystem::path& path);
std::optional<RawInfo> probeCameraRaw(std::span<const std::uint8_t> bytes);

} // namespace qm::raw
