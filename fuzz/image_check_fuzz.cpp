// libFuzzer target for the picture check's parsers: the JPEG picture-part walk,
// the proof by the decoder's input and the PNG, TIFF and HEIF pixel decoders. The first input byte chooses the
// parser; the rest is the file. Besides crashes and sanitizer reports it stops
// on results that break the parsers' promises (a picture part longer than its
// stream, pixel buffers that do not match their geometry).

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/PixelDecode.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// Smaller than the defaults so that the sanitizers stay fast and a bomb that
// slips past the checks shows as a failed allocation limit, not a slow run.
constexpr qm::PixelDecode::Limits kFuzzLimits{
    .maxPixels = std::uint64_t{1} << 24,
    .maxBytes = std::uint64_t{128} << 20,
    .freeBytes = std::uint64_t{16} << 20,
    .maxRatio = 1100,
};

void require(bool condition)
{
    if (!condition) __builtin_trap();
}

void checkJpeg(std::span<const std::uint8_t> file)
{
    const auto picture = qm::ImageCheck::jpegImageData(file);
    if (!picture) return;
    require(picture->size() + 2 <= file.size());
    require(picture->size() >= 4 && (*picture)[0] == 0xFF);
    // The walk never invents bytes: its last byte is the file's last byte.
    require(picture->back() == file.back());
}

// Rows of whole pixels: PNG and HEIF pictures come out as exactly `height`
// rows of `bytesPerRow` bytes. TIFF tiles may hold more rows than the picture.
enum class Rows { exact, atLeast };

void checkPixels(const std::optional<qm::PixelDecode::DecodedImage>& image, Rows rows)
{
    if (!image) return;
    require(image->width > 0 && image->height > 0 && image->bitsPerPixel > 0 && image->bytesPerRow > 0);
    require(!image->pixels.empty() && image->pixels.size() <= kFuzzLimits.maxBytes);
    const std::uint64_t picture = image->bytesPerRow * image->height;
    require(rows == Rows::exact ? image->pixels.size() == picture : image->pixels.size() >= picture);
    require(image->bytesPerRow * 8 >= std::uint64_t{image->width} * image->bitsPerPixel ||
            rows == Rows::atLeast);
}

// The proof of the file against itself and against its first half: any
// answer will do, as long as reading both sides stays inside the bytes.
void checkProof(std::span<const std::uint8_t> file)
{
    (void)qm::ImageCheck::proofByDecoderInput(file, file);
    (void)qm::ImageCheck::proofByDecoderInput(file, file.first(file.size() / 2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    checkProof(file);
    switch (data[0] % 4) {
    case 0: checkJpeg(file); break;
    case 1: checkPixels(qm::PixelDecode::decodePng(file, kFuzzLimits), Rows::exact); break;
    case 2:
        checkPixels(qm::PixelDecode::decodeTiff(file, kFuzzLimits), Rows::atLeast);
        (void)qm::PixelDecode::tiffLaterPages(file, kFuzzLimits);
        break;
    case 3: checkPixels(qm::PixelDecode::decodeHeif(file, kFuzzLimits), Rows::exact); break;
    }
    return 0;
}
