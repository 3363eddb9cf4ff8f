#pragma once
// The kinds of file the system reads and writes, told apart by the file-name
// extension alone. The image layer needs them too (is this a RAW file?), so
// they live here; Photo.h adds their names and JSON form.
//
// The one shared value, the set of RAW extensions, is built once on first use
// in a thread-safe way and only read afterwards.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

namespace qm {

// The five kinds of file, chosen from the file-name extension alone.
enum class PhotoKind { jpeg, heic, tiff, png, raw };

inline constexpr std::array<PhotoKind, 5> allPhotoKinds{
    PhotoKind::jpeg, PhotoKind::heic, PhotoKind::tiff, PhotoKind::png, PhotoKind::raw};

// The kind that the file's last extension names, compared in lower case
// (photo.jpg.png is a PNG; DSC_0001.NEF is RAW), or nothing.
std::optional<PhotoKind> photoKindFromURL(const std::filesystem::path& url);
// The lower-case extensions of camera RAW files ("dng", "cr2", "nef", ...).
const std::unordered_set<std::string>& rawExtensions();

} // namespace qm
