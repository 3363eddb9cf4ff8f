#pragma once
// One picture of the opened folder and the kinds of file the system writes.
//
// `Photo` and `PhotoKind` are plain values: the folder reader makes them on its
// background task and hands the list to the main thread as a whole. The one
// shared value, the set of RAW extensions, is built once on first use in a
// thread-safe way and only read afterwards.

#include "QuillmereKit/DateGuess.h"
#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Platform/PhotoKind.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qm {

// The case name: "jpeg", "heic", "tiff", "png", "raw".
std::string_view rawValue(PhotoKind kind);
// The name shown to the user: "JPEG", "HEIC", "TIFF", "PNG", "RAW".
std::string_view title(PhotoKind kind);
// The kind whose raw value equals the text exactly, or nothing.
std::optional<PhotoKind> photoKindFromRawValue(std::string_view text);

// A kind is stored as its raw value text alone; reading an unknown text
// throws nlohmann::json's exceptions.
void to_json(nlohmann::json& json, PhotoKind kind);
void from_json(const nlohmann::json& json, PhotoKind& kind);

struct Photo {
    // The photo's file; also its identity.
    std::filesystem::path url;
    PhotoKind kind = PhotoKind::jpeg;
    // EXIF DateTimeOriginal.
    std::optional<Instant> taken;
    // EXIF DateTimeDigitized, else TIFF DateTime (for a scan, the scan date).
    std::optional<Instant> digitized;
    // The file's creation and modification dates.
    std::optional<Instant> created;
    std::optional<Instant> modified;
    // The dates that the file name and the folder name suggest.
    std::optional<DateGuess> nameDate;
    std::optional<DateGuess> folderDate;
    // RAW files only: the date of the XMP sidecar next to the file.
    std::optional<Instant> sidecarDate;
    // Pixel size; 0 when not read.
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Why the photo cannot be used; present only when it cannot be read as a
    // picture.
    std::optional<std::string> problem;

    // An empty photo (no URL, kind jpeg), for containers that need one.
    Photo() = default;
    // Leaves `sidecarDate` absent and both pixel sizes 0.
    Photo(std::filesystem::path url, PhotoKind kind, std::optional<Instant> taken,
          std::optional<Instant> digitized, std::optional<Instant> created,
          std::optional<Instant> modified, std::optional<DateGuess> nameDate,
          std::optional<DateGuess> folderDate, std::optional<std::string> problem);

    // The identity for lists and tables: the URL.
    const std::filesystem::path& id() const { return url; }
    // The file name with its extension.
    std::string name() const;
    // The photo's own date: for a RAW photo the sidecar date, else taken
    // (the sidecar holds the date that was set for it; the RAW file itself is
    // never written); for the other kinds taken, else the sidecar date.
    std::optional<Instant> photoDate() const;
    // The date the photo carries now: `photoDate`, else digitized, else
    // created. The modification date is never used.
    std::optional<Instant> currentDate() const;

    // All twelve fields.
    bool operator==(const Photo&) const = default;
};

} // namespace qm

template <>
struct std::hash<qm::Photo> {
    // Combines the twelve fields in their order: the URL, the kind's raw
    // value, each optional with a presence marker before its value, the two
    // sizes and the problem text.
    std::size_t operator()(const qm::Photo& photo) const noexcept;
};
