/*
 * Finds the XMP file that belongs to a photo and takes the shooting date out of its bytes. Both
 * `find` overloads try the spellings in `kSpellings` in order and fall back on `url`, so a caller
 * gets a usable name even when no sidecar exists. `read` goes through `find`, and the bytes it
 * returns are what `date` expects; `date` itself touches no file.
 */
#include "QuillmereKit/Sidecar.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/XmpMetadata.h"
#include "QuillmereKit/SizeLimits.h"

#include <array>

#include <string>

namespace qm::Sidecar {
namespace {

// The first `count` characters of a UTF-8 text (all of it when shorter).
std::string_view leadingCharacters(std::string_view text, size_t count)
{
    size_t end = 0;
    for (size_t characters = 0; end < text.size() && characters < count; ++characters) {
        // The first byte of a character is taken whatever it is, so a stray continuation byte
        // still moves the loop on.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

} // namespace

std::filesystem::path url(const std::filesystem::path& photo)
{
    std::filesystem::path sidecar = photo;
    sidecar.replace_extension("xmp");
    return sidecar;
}

// The order that decides between spellings: our own lower case first, then
// the upper case of cameras, then the mixed ones in byte order.
constexpr std::array<const char*, 8> kSpellings{"xmp", "XMP", "XMp", "XmP", "Xmp", "xMP", "xMp", "xmP"};

std::filesystem::path find(const std::filesystem::path& photo)
{
    for (const char* extension : kSpellings) {
        std::filesystem::path candidate = photo;
        candidate.replace_extension(extension);
        if (FileOps::exists(candidate)) return candidate;
    }
    return url(photo);
}

std::string find(const FileOps::HeldFolder& folder, const std::string& photo)
{
    for (const char* extension : kSpellings) {
        std::filesystem::path candidate = photo;
        candidate.replace_extension(extension);
        if (FileOps::exists(folder, candidate.string())) return candidate.string();
    }
    return url(photo).string();
}

std::expected<std::string, ReadError> read(const std::filesystem::path& photo)
{
    // Without a sidecar, `find` returns the name a new one would get, so the missing file shows up
    // here as the read error.
    auto bytes = FileOps::readFile(find(photo), SizeLimits::maxSidecarBytes);
    if (!bytes) return std::unexpected(ReadError::fromFileError(bytes.error(), bytes.error().message()));
    return std::move(*bytes);
}

std::optional<Instant> date(std::string_view bytes, const ZoneId& zone)
{
    std::optional<XmpMetadata> metadata = XmpMetadata::fromBytes(bytes);
    if (!metadata) return std::nullopt;
    std::optional<std::string> path = metadata->tagPathMatching(PropertyDictionary::exif, "DateTimeOriginal");
    if (!path) return std::nullopt;
    std::optional<std::string> text = metadata->stringValue(*path);
    if (!text) return std::nullopt;
    // "2024-05-01T12:30:45.25+02:00" is cut after the seconds, its 19th character.
    return ExifDate::parse(leadingCharacters(*text, 19), zone);
}

} // namespace qm::Sidecar
