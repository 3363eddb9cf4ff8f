#pragma once
// The XMP sidecar of a RAW photo: its name beside the photo, and the date read
// back out of it. RAW files are never written; their dates live in the
// sidecar.
//
// Both functions keep no state and may be called from any thread.

#include "QuillmereKit/Platform/Instant.h"
#include "QuillmereKit/Platform/BeneathFolder.h"
#include "QuillmereKit/Platform/ReadError.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::Sidecar {

// The photo's path with its last extension replaced by "xmp": the sidecar of
// IMG_0001.CR2 is IMG_0001.xmp, of a.b.NEF a.b.xmp; a name without an
// extension gets ".xmp" added.
std::filesystem::path url(const std::filesystem::path& photo);

// The sidecar that stands beside the photo: the photo's name with its last
// extension replaced by "xmp" in any mix of cases (cameras and Windows tools
// write IMG_0001.XMP); the stem is kept exactly. When several spellings exist
// the first present of ".xmp", ".XMP", then the other six in byte order
// (".XMp", ".XmP", ".Xmp", ".xMP", ".xMp", ".xmP") is taken, so that every
// reader and writer picks the same file. When none exists, `url(photo)`, the
// name a new sidecar gets. Looks at the file system (at most eight lstat
// calls); symbolic links are not followed.
std::filesystem::path find(const std::filesystem::path& photo);
// The same for the photo of that name in the held folder: the name of the
// sidecar there (looked at without following links).
std::string find(const FileOps::HeldFolder& folder, const std::string& photo);
// The bytes of the sidecar that `find` picks, when it is at most
// SizeLimits::maxSidecarBytes long. Errors: notFound when there is none,
// tooLarge beyond the limit (left unread), notAFile, unreadable.
std::expected<std::string, ReadError> read(const std::filesystem::path& photo);

// The DateTimeOriginal held in the sidecar's bytes (the exif:DateTimeOriginal
// property), read in the zone. Only the first 19 characters of the value
// count, so a zone designator or fraction after the time is ignored. Nothing
// for bytes that are not XMP, for XMP without the property, and for a value
// that is not a date text.
std::optional<Instant> date(std::string_view bytes, const ZoneId& zone);

} // namespace qm::Sidecar
