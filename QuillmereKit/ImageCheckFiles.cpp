// The file-reading half of the picture check: whole files are read and handed
// to the bytes-in parsers of ImageCheck.cpp.

#include "QuillmereKit/ImageCheck.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <algorithm>
#include <new>
#include <string>

namespace qm::ImageCheck {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWhole(const std::filesystem::path& url)
{
    try {
        auto contents = FileOps::readFile(url);
        if (!contents) return std::nullopt;
        return std::move(*contents);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Both present and equal in length and bytes.
bool equalBytes(const std::optional<Bytes>& a, const std::optional<Bytes>& b) { return a && b && *a == *b; }

} // namespace

std::optional<Bytes> pixelData(const std::filesystem::path& url)
{
    const auto file = readWhole(url);
    if (!file) return std::nullopt;
    return pixelData(bytesOf(*file));
}

bool samePicture(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written, PhotoKind kind)
{
    switch (kind) {
    case PhotoKind::jpeg:
        return sameJpegImageData(original, written);
    case PhotoKind::heic:
    case PhotoKind::tiff:
    case PhotoKind::png: {
        const auto originalPixels = pixelData(original);
        if (!originalPixels) return false;
        return equalBytes(originalPixels, pixelData(written));
    }
    case PhotoKind::raw:
        return original.size() == written.size() && std::equal(original.begin(), original.end(), written.begin());
    }
    return false;
}

bool samePicture(const std::filesystem::path& original, const std::filesystem::path& written, PhotoKind kind)
{
    const auto originalFile = readWhole(original);
    if (!originalFile) return false;
    const auto writtenFile = readWhole(written);
    if (!writtenFile) return false;
    return samePicture(bytesOf(*originalFile), bytesOf(*writtenFile), kind);
}

} // namespace qm::ImageCheck
