// The file-reading half of the picture check: whole files are read and handed
// to the bytes-in parsers of ImageCheck.cpp and ImageCheckProof.cpp.

#include "QuillmereKit/ImageCheck.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <algorithm>
#include <future>
#include <new>
#include <string>
#include <system_error>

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

// The decoded pictures of both files compared, the written one decoded on a
// second thread while this one decodes the original. Without a second thread
// (the system refuses one) they are decoded one after the other.
bool samePixels(std::span<const std::uint8_t> original, std::span<const std::uint8_t> written)
{
    std::future<std::optional<Bytes>> writtenPixels;
    try {
        writtenPixels = std::async(std::launch::async, [written] { return pixelData(written); });
    } catch (const std::system_error&) {
        const auto originalPixels = pixelData(original);
        return originalPixels && equalBytes(originalPixels, pixelData(written));
    }
    const auto originalPixels = pixelData(original);
    const auto other = writtenPixels.get();
    return equalBytes(originalPixels, other);
}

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
    case PhotoKind::png:
        if (proofByDecoderInput(original, written) == Proof::proven) return true;
        return samePixels(original, written);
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
