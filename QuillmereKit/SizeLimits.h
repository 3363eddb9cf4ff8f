#pragma once
// The largest files the library takes into memory. No real photo, sidecar or
// undo log comes near them; a file beyond one is refused with a reason before
// any of its bytes are read, so that a hostile or broken file (a sparse file of
// gigabytes, say) cannot exhaust the memory or be copied into an undo log.

#include <cstdint>
#include <string>

namespace qm::SizeLimits {

// A JPEG, HEIC, TIFF or PNG photo that is rewritten (write, restore) is held
// in memory a few times over: its bytes, the rewritten bytes and the read-back
// for the picture check. The largest real ones are flatbed scans (a 6 x 4 inch
// print at 1,200 dpi in 48-bit color, or an A4 page at 600 dpi, is about
// 200 MB as an uncompressed TIFF) and camera JPEGs of 100 megapixels (about
// 60 MB). 512 MiB leaves room for all of them.
inline constexpr std::uint64_t maxRewrittenPhotoBytes = std::uint64_t(512) << 20;

// An XMP sidecar of a RAW photo is read for its date and saved whole into the
// undo log. Editors' sidecars with a long develop history stay below 1 MB.
inline constexpr std::uint64_t maxSidecarBytes = std::uint64_t(16) << 20;

// An undo log is decoded whole. One entry takes 1-2 KB, plus the old sidecar of a
// RAW photo (typically 5-50 KB, in Base64); 64 MiB holds tens of thousands of
// JPEG entries or over a thousand RAW entries with large sidecars.
inline constexpr std::uint64_t maxUndoLogBytes = std::uint64_t(64) << 20;

// "512 MB": a limit as the reasons name it.
inline std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

} // namespace qm::SizeLimits

namespace qm {
// The reasons of a write or restore refused for size ("The date couldn't be
// written (<reason>).").
inline std::string photoTooLargeReason()
{
    return "the photo is larger than " + SizeLimits::megabytes(SizeLimits::maxRewrittenPhotoBytes);
}
inline std::string sidecarTooLargeReason()
{
    return "its XMP sidecar is larger than " + SizeLimits::megabytes(SizeLimits::maxSidecarBytes);
}
} // namespace qm
