/*
 * Converts photo kinds to and from text, picks which of a photo's dates counts, and hashes whole
 * photos. The text from `rawValue` is shared by the reverse lookup, the JSON functions and the
 * hash, so changing one of its strings changes stored JSON as well as hash values. `currentDate`
 * starts from `photoDate`, so a change to the ranking there reaches both.
 */
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/HashCombine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <utility>

namespace qm {
std::string_view rawValue(PhotoKind kind) {
    switch (kind) {
    case PhotoKind::jpeg: return "jpeg";
    case PhotoKind::heic: return "heic";
    case PhotoKind::tiff: return "tiff";
    case PhotoKind::png: return "png";
    case PhotoKind::raw: return "raw";
    }
    return "";
}

std::string_view title(PhotoKind kind) {
    switch (kind) {
    case PhotoKind::jpeg: return "JPEG";
    case PhotoKind::heic: return "HEIC";
    case PhotoKind::tiff: return "TIFF";
    case PhotoKind::png: return "PNG";
    case PhotoKind::raw: return "RAW";
    }
    return "";
}

// Searches by way of `rawValue`, so a kind can be found only if it is in `allPhotoKinds` and has
// its own case there. The match is case-sensitive: "jpeg" is found, "JPEG" is not.
std::optional<PhotoKind> photoKindFromRawValue(std::string_view text) {
    for (PhotoKind kind : allPhotoKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, PhotoKind kind) { json = std::string(rawValue(kind)); }

void from_json(const nlohmann::json& json, PhotoKind& kind) {
    auto decoded = photoKindFromRawValue(json.get<std::string>());
    if (!decoded) {
        throw nlohmann::json::other_error::create(501, "unknown photo kind", &json);
    }
    // Assigned only after the lookup succeeds; when the JSON is not a string or its text is
    // unknown, the exception leaves `kind` as it was.
    kind = *decoded;
}

Photo::Photo(std::filesystem::path url, PhotoKind kind, std::optional<Instant> taken,
             std::optional<Instant> digitized, std::optional<Instant> created,
             std::optional<Instant> modified, std::optional<DateGuess> nameDate,
             std::optional<DateGuess> folderDate, std::optional<std::string> problem)
    : url(std::move(url)), kind(kind), taken(taken), digitized(digitized), created(created),
      modified(modified), nameDate(std::move(nameDate)), folderDate(std::move(folderDate)),
      problem(std::move(problem)) {}

std::string Photo::name() const { return url.filename().string(); }

std::optional<Instant> Photo::photoDate() const {
    // A RAW file is never written: its sidecar holds the date that was set
    // for it, so that date outranks the camera's.
    if (kind == PhotoKind::raw && sidecarDate) return sidecarDate;
    // A RAW photo gets here only without a sidecar date. With taken 1987 and sidecar 1992, a JPEG
    // gives 1987 and a RAW photo 1992.
    return taken ? taken : sidecarDate;
}

std::optional<Instant> Photo::currentDate() const {
    if (auto date = photoDate()) return date;
    if (digitized) return digitized;
    // Empty only if the other dates are absent too.
    return created;
}

} // namespace qm

std::size_t std::hash<qm::Photo>::operator()(const qm::Photo& p) const noexcept {
    std::size_t seed = 0;
    // Path equality compares components, so "a//b" equals "a/b"; `hash_value` respects that, while
    // hashing the path's text would give equal photos different hashes.
    qm::combine(seed, std::filesystem::hash_value(p.url));
    qm::combine(seed, std::hash<std::string_view>{}(qm::rawValue(p.kind)));
    qm::combineOptional(seed, p.taken);
    qm::combineOptional(seed, p.digitized);
    qm::combineOptional(seed, p.created);
    qm::combineOptional(seed, p.modified);
    qm::combineOptional(seed, p.nameDate);
    qm::combineOptional(seed, p.folderDate);
    qm::combineOptional(seed, p.sidecarDate);
    qm::combine(seed, std::hash<int>{}(p.pixelWidth));
    qm::combine(seed, std::hash<int>{}(p.pixelHeight));
    qm::combineOptional(seed, p.problem);
    return seed;
}
