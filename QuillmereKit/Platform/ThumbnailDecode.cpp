/*
 * Turns an image file into a small RGBA picture whose longer side is at most the requested one.
 * makeThumbnail tries the embedded previews of files with a RAW name first and lets the leading
 * bytes choose the decoder for the rest. Each format's function decodes at a reduced size where
 * its decoder can, then passes the result through scaledToFit, and outside the HEIC path through
 * oriented as the last step. JPEG files and RAW previews share decodeJpeg and croppedToAspect,
 * while HEIC planes are shrunk before their colours are converted. A failed step gives an empty
 * optional, and no state is kept between calls.
 */
#include "QuillmereKit/Platform/ThumbnailDecode.h"

#include "QuillmereKit/Platform/FileReader.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/PhotoKind.h"
#include "QuillmereKit/Platform/PixelDecode.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Platform/RawPreview.h"
#include "QuillmereKit/Platform/TiffStructure.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace qm::ThumbnailDecode {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Files larger than this are not read into memory for a thumbnail.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// The largest embedded preview of a RAW file that is read; a camera's
// full-size preview takes a few megabytes.
constexpr std::uint64_t kMaxPreviewBytes = std::uint64_t{64} << 20;
// The part of a preview read to learn its size: its header segments.
constexpr std::uint64_t kPreviewHead = 256 * 1024;
// The previews of one RAW file that are looked at.
constexpr std::size_t kMaxPreviews = 8;
// Directory entries read from an EXIF block's IFD0 and IFD1.
constexpr std::size_t kMaxEntries = 512;

std::uint32_t longSide(std::uint64_t width, std::uint64_t height) { return std::uint32_t(std::max(width, height)); }

// --- JPEG through libjpeg-turbo --------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg holds a pointer to the manager alone, and jpegFail casts
    // that pointer back to the whole JpegError to reach the jump buffer.
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

// libjpeg does not allow its error_exit handler to return, so this jumps back to the setjmp in
// decodeJpeg. The frames skipped on the way are those of libjpeg and these callbacks, which hold
// no C++ objects that need destroying.
[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Warnings are silent, except that data ending before the picture does makes
// the picture unusable: libjpeg would fill the rest with grey.
void jpegMessage(j_common_ptr info, int level)
{
    // A negative level marks a warning; libjpeg stores the message code before it calls this.
    // Trace messages and other warnings fall through, and decoding goes on.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpegFail(info);
}

// The picture scaled by the DCT to the smallest size whose longer side is at
// least `minSide` (or the full size when that is smaller). Nothing for
// damaged or truncated data or a picture over `maxPixels`.
std::optional<RgbaImage> decodeJpeg(std::span<const std::uint8_t> data, std::uint32_t minSide, std::uint64_t maxPixels)
{
    if (data.size() < 4) return std::nullopt;
    jpeg_decompress_struct info{};
    JpegError error;
    RgbaImage image;
    // Volatile because it changes between setjmp and longjmp; an ordinary local could hold an
    // indeterminate value after the jump, and the handler needs it to know whether there is a
    // decompressor to destroy.
    volatile bool created = false;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegMessage;
    // Returns 0 when first passed and 1 when jpegFail jumps here. It has to come before
    // jpeg_create_decompress, since that call can already report an error.
    if (setjmp(error.jump)) {
        if (created) jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    created = true;
    // libjpeg reads straight from the caller's bytes without copying them, so the span has to stay
    // valid until the decompressor is destroyed.
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    // The size is checked from the header alone, before the pixel buffer exists. The product is
    // taken in 64 bits so that large sides cannot wrap round and slip under the limit.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        std::uint64_t(info.image_width) * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    const std::uint64_t full = longSide(info.image_width, info.image_height);
    // Tries scales of 1/8, 2/8 and so on up to the full size, rounding up as libjpeg does. For a
    // longer side of 6000 and a minSide of 1024, 1/8 gives 750, too small, and 2/8 gives 1500, so
    // the numerator ends at 2. A picture smaller than minSide ends at 8/8.
    unsigned numerator = 1;
    while (numerator < 8 && (full * numerator + 7) / 8 < minSide) ++numerator;
    info.scale_num = numerator;
    info.scale_denom = 8;
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so those rows are converted by
    // hand below. Both output formats have four bytes per pixel, which lets one buffer serve for
    // either.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // These settings trade some precision for speed. They have to come after jpeg_read_header,
    // which resets the parameters to defaults, and before jpeg_start_decompress, which fixes them.
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    // The buffer below is sized for four bytes per pixel; another component count would not match
    // the row offsets.
    if (info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    // The output size is the scaled one, final once jpeg_start_decompress has run.
    image.width = info.output_width;
    image.height = info.output_height;
    image.pixels.resize(std::size_t(image.width) * image.height * 4);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row's address is worked out before
        // the call and then also used for the CMYK conversion.
        JSAMPROW row = image.pixels.data() + std::size_t(info.output_scanline) * image.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) {
            // Adobe writes CMYK JPEGs inverted: each byte is 255 minus the ink.
            for (std::uint32_t x = 0; x < image.width; ++x) {
                std::uint8_t* p = row + x * 4;
                // Read before p[3] is overwritten with the opaque alpha. As 255 stands for no ink,
                // multiplying by k darkens the colour: a byte of 200 with k = 128 becomes 200 *
                // 128 / 255 = 100, and k = 0 gives black.
                const unsigned k = p[3];
                p[0] = std::uint8_t(p[0] * k / 255);
                p[1] = std::uint8_t(p[1] * k / 255);
                p[2] = std::uint8_t(p[2] * k / 255);
                p[3] = 255;
            }
        }
    }
    jpeg_destroy_decompress(&info);
    return image;
}

// The central part of a thumbnail with the aspect ratio of the main picture.
// Cameras letterbox their 4:3 EXIF thumbnails of 3:2 or 16:9 pictures with
// black bars; those are cut off.
RgbaImage croppedToAspect(RgbaImage image, std::uint32_t mainWidth, std::uint32_t mainHeight)
{
    // An unknown main size, as when no RAW preview had a readable header, leaves the picture
    // uncropped; the test also keeps the divisions below away from zero.
    if (mainWidth == 0 || mainHeight == 0 || image.width == 0 || image.height == 0) return image;
    const double thumbAspect = double(image.width) / image.height;
    const double mainAspect = double(mainWidth) / mainHeight;
    // Small thumbnails miss the exact ratio through rounding: 160x107 for a 3:2 picture is 0.3
    // percent off and stays whole, while 160x120 is 11 percent off and gets cropped.
    if (std::abs(thumbAspect / mainAspect - 1.0) < 0.03) return image;
    std::uint32_t x0 = 0, y0 = 0, width = image.width, height = image.height;
    // A thumbnail that is too wide loses columns, one that is too tall loses rows. For 160x120 and
    // a main picture of 6000x4000 the height becomes 160 / 1.5, rounded to 107, and y0 = 13 / 2 =
    // 6, so rows 6 to 112 remain. The cut side cannot grow past the original, so the unsigned
    // subtraction does not wrap.
    if (thumbAspect > mainAspect) {
        width = std::max<std::uint32_t>(1, std::uint32_t(std::lround(image.height * mainAspect)));
        x0 = (image.width - width) / 2;
    } else {
        height = std::max<std::uint32_t>(1, std::uint32_t(std::lround(image.width / mainAspect)));
        y0 = (image.height - height) / 2;
    }
    RgbaImage cropped;
    cropped.width = width;
    cropped.height = height;
    cropped.pixels.resize(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(cropped.pixels.data() + std::size_t(y) * width * 4,
                    image.pixels.data() + (std::size_t(y + y0) * image.width + x0) * 4, std::size_t(width) * 4);
    return cropped;
}

// Uses the EXIF thumbnail when it decodes and, after cropping, still reaches maxSide; otherwise
// reads and decodes the whole file. A 160x120 thumbnail cropped to 160x107 serves a maxSide of 160
// but not one of 256.
std::optional<RgbaImage> jpegThumbnail(const FileReader& file, const Options& options)
{
    // The header segments first (the scan is not read): the EXIF thumbnail
    // and the frame size.
    const auto metadata = jpeg::readMetadata(file.fd());
    // Declared outside the block because the main picture at the end is turned by the same
    // orientation as the thumbnail.
    ExifFacts exif;
    if (metadata && metadata->exif) {
        const std::span<const std::uint8_t> block(*metadata->exif);
        exif = readExif(block);
        if (exif.thumbnailLength > 0) {
            // The offset counts from the start of the block given to readExif, which has already
            // checked that the range lies inside it, as subspan requires.
            const auto stored = block.subspan(exif.thumbnailOffset, exif.thumbnailLength);
            if (auto small = decodeJpeg(stored, options.maxSide, options.maxSourcePixels)) {
                // Both sizes are those before turning, so their aspects can be compared; the
                // orientation is applied after the crop. Turning first would swap the sides of one
                // picture but not of the other.
                RgbaImage cropped = croppedToAspect(std::move(*small), std::uint32_t(metadata->width),
                                                    std::uint32_t(metadata->height));
                if (longSide(cropped.width, cropped.height) >= options.maxSide)
                    return oriented(scaledToFit(cropped, options.maxSide), exif.orientation);
            }
        }
    }
    Bytes whole;
    if (!file.readWhole(whole)) return std::nullopt;
    auto picture = decodeJpeg(whole, options.maxSide, options.maxSourcePixels);
    if (!picture) return std::nullopt;
    return oriented(scaledToFit(*picture, options.maxSide), exif.orientation);
}

// --- PNG -------------------------------------------------------------------

// The orientation in a PNG's EXIF block, else 1.
int pngOrientation(std::span<const std::uint8_t> data)
{
    const auto metadata = readPngMetadata(data);
    if (!metadata || !metadata->exif) return 1;
    return readExif(*metadata->exif).orientation;
}

// The PNG decoder is given no target size, so the picture is decoded in full and reduced
// afterwards; maxSourcePixels is the limit passed along for it.
std::optional<RgbaImage> pngThumbnail(std::span<const std::uint8_t> data, const Options& options)
{
    auto image = PixelDecode::decodePngRgba(data, options.maxSourcePixels);
    if (!image) return std::nullopt;
    return oriented(scaledToFit(*image, options.maxSide), pngOrientation(data));
}

// --- TIFF --------------------------------------------------------------------

std::optional<RgbaImage> tiffThumbnail(const FileReader& file, const Options& options)
{
    // The orientation comes back together with the decoded picture, so readExif is not needed
    // here.
    auto picture = PixelDecode::decodeTiffRgba(file, options.maxSide, options.maxSourcePixels);
    if (!picture) return std::nullopt;
    return oriented(scaledToFit(picture->image, options.maxSide), picture->orientation);
}

// --- HEIC --------------------------------------------------------------------

std::vector<float> scaledPlane(const std::uint8_t* plane, int stride, std::uint32_t width, std::uint32_t height,
                               std::uint32_t outWidth, std::uint32_t outHeight);

// The picture at thumbnail size from its 8-bit planes: scaling the planes
// first and converting only the small result saves converting and copying
// twelve million pixels for a phone photo. YCbCr planes are converted after
// scaling.
std::optional<RgbaImage> reducedPlanes(const PixelDecode::Planes8& p, std::uint32_t maxSide)
{
    const int width = int(p.width), height = int(p.height);
    const int chromaWidth = int(p.chromaWidth), chromaHeight = int(p.chromaHeight);
    const bool rgb = p.rgb;
    const auto& planes = p.planes;
    const auto& strides = p.strides;
    // Capped at 1 so that small pictures are not enlarged. A 4032x3024 picture with a maxSide of
    // 256 comes out as 256x192; the lower bound of 1 below keeps very narrow pictures from losing
    // a side.
    const double scale = std::min(1.0, double(maxSide) / std::max(width, height));
    const auto outWidth = std::max<std::uint32_t>(1, std::uint32_t(std::lround(width * scale)));
    const auto outHeight = std::max<std::uint32_t>(1, std::uint32_t(std::lround(height * scale)));
    // Adding 0.5 makes the truncating cast round to the nearest value. The clamp comes before the
    // cast because converting an out-of-range double to an integer is undefined, and the YCbCr
    // formulas can overshoot.
    const auto byte = [](double value) { return std::uint8_t(std::clamp(value + 0.5, 0.0, 255.0)); };
    if (rgb) {
        RgbaImage image;
        image.width = outWidth;
        image.height = outHeight;
        image.pixels.resize(std::size_t(outWidth) * outHeight * 4);
        // Each colour plane is scaled on its own and then written to its channel, every fourth
        // byte; the alpha bytes are filled in afterwards.
        for (int c = 0; c < 3; ++c) {
            const auto scaled = scaledPlane(planes[c], strides[c], std::uint32_t(width), std::uint32_t(height),
                                            outWidth, outHeight);
            for (std::size_t i = 0; i < scaled.size(); ++i) image.pixels[i * 4 + std::size_t(c)] = byte(scaled[i]);
        }
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
        return image;
    }

    const double kr = p.kr, kb = p.kb;
    const bool fullRange = p.fullRange;
    const auto luma = scaledPlane(planes[0], strides[0], std::uint32_t(width), std::uint32_t(height), outWidth, outHeight);
    // Chroma planes go in at their own, possibly halved, size but come out at the size of the
    // luma, so subsampled chroma needs no separate enlarging and one index serves all three
    // results.
    const auto cb = scaledPlane(planes[1], strides[1], std::uint32_t(chromaWidth), std::uint32_t(chromaHeight), outWidth, outHeight);
    const auto cr = scaledPlane(planes[2], strides[2], std::uint32_t(chromaWidth), std::uint32_t(chromaHeight), outWidth, outHeight);
    const double kg = 1.0 - kr - kb;
    RgbaImage image;
    image.width = outWidth;
    image.height = outHeight;
    image.pixels.resize(std::size_t(outWidth) * outHeight * 4);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        double y = luma[i], u = cb[i] - 128.0, v = cr[i] - 128.0;
        // Limited range keeps luma in 16 to 235 and chroma in 224 steps about 128. Luma 235
        // becomes 219 * 255 / 219 = 255, and a chroma byte of 240 becomes 112 * 255 / 224 = 127.5.
        if (!fullRange) {
            y = (y - 16.0) * 255.0 / 219.0;
            u *= 255.0 / 224.0;
            v *= 255.0 / 224.0;
        }
        // Inverts y = kr * r + kg * g + kb * b: red and blue follow from their colour differences,
        // and green is what remains of the luma. Rounding and clamping wait until green is
        // computed, since it needs the exact red and blue. With u and v at zero all three equal y,
        // so greys stay grey.
        const double r = y + 2 * (1 - kr) * v;
        const double b = y + 2 * (1 - kb) * u;
        const double g = (y - kr * r - kb * b) / kg;
        image.pixels[i * 4] = byte(r);
        image.pixels[i * 4 + 1] = byte(g);
        image.pixels[i * 4 + 2] = byte(b);
        image.pixels[i * 4 + 3] = 255;
    }
    return image;
}

// The callback lets the decoder hand over its planes to be shrunk before a full-size RGBA picture
// is built. The scaledToFit at the end returns a picture that already fits unchanged, and reduces
// one that came back larger.
std::optional<RgbaImage> heicThumbnail(std::span<const std::uint8_t> data, const Options& options)
{
    auto image = PixelDecode::decodeHeifRgba(
        data, options.maxSide, options.maxSourcePixels,
        [&](const PixelDecode::Planes8& planes) { return reducedPlanes(planes, options.maxSide); });
    if (!image) return std::nullopt;
    return scaledToFit(*image, options.maxSide);
}

// --- Camera RAW: the embedded preview ------------------------------------

// The preview of a RAW file that our own readers find (RawPreview.h): of the
// JPEG previews within the limits, the smallest whose longer side reaches
// `maxSide`, else the largest; trimmed to the aspect of the largest one
// (small thumbnails are letterboxed to 4:3) and turned by the photo's
// orientation.
std::optional<RgbaImage> rawThumbnail(const FileReader& file, const Options& options)
{
    const auto previews = raw::embeddedPreviews(file);
    if (!previews) return std::nullopt;
    struct Candidate {
        raw::EmbeddedJpeg where;
        // Position among the kept previews, used to break ties because std::sort does not keep the
        // order of equal elements.
        std::size_t order = 0;
        std::uint64_t width = 0, height = 0; // 0: the header could not be read
    };
    std::vector<Candidate> candidates;
    std::uint64_t mainWidth = 0, mainHeight = 0;
    for (const raw::EmbeddedJpeg& jpeg : previews->jpegs) {
        // The limit counts kept candidates; previews skipped below do not use up a place.
        if (candidates.size() == kMaxPreviews) break;
        if (jpeg.length < 4 || jpeg.length > kMaxPreviewBytes) continue;
        const Bytes head = file.read(jpeg.offset, std::min(jpeg.length, kPreviewHead));
        // Data that does not begin with the JPEG start marker FF D8 is dropped before its header
        // is parsed.
        if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) continue;
        Candidate candidate{jpeg, candidates.size()};
        // A preview whose size cannot be read is kept with width 0, since the size may lie beyond
        // the part read here and the full decode may still succeed.
        if (const auto header = jpeg::readMetadata(head); header && header->width > 0 && header->height > 0) {
            candidate.width = std::uint64_t(header->width);
            candidate.height = std::uint64_t(header->height);
            if (candidate.width * candidate.height > options.maxSourcePixels) continue;
            // The preview with the most pixels sets the aspect that whichever preview is chosen
            // gets cropped to.
            if (candidate.width * candidate.height > mainWidth * mainHeight) {
                mainWidth = candidate.width;
                mainHeight = candidate.height;
            }
        }
        candidates.push_back(candidate);
    }
    // Big enough first, smallest of them first; then those of unknown size,
    // shortest first; then the ones too small, largest first.
    const auto rank = [&](const Candidate& c) {
        // For a maxSide of 256 and previews of 160x120, 6000x4000, 1620x1080 and one of unknown
        // size, the order becomes 1620x1080, 6000x4000, the unknown one, 160x120.
        if (c.width == 0) return 1;
        return longSide(c.width, c.height) >= options.maxSide ? 0 : 2;
    };
    // Ties keep the order in which the file names them.
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        const std::uint64_t pixelsA = a.width * a.height, pixelsB = b.width * b.height;
        switch (rank(a)) {
        case 0:
            if (pixelsA != pixelsB) return pixelsA < pixelsB;
            break;
        case 1:
            if (a.where.length != b.where.length) return a.where.length < b.where.length;
            break;
        default:
            if (pixelsA != pixelsB) return pixelsA > pixelsB;
            break;
        }
        return a.order < b.order;
    });
    // The first candidate that decodes wins, even when it is smaller than maxSide; a damaged one
    // just passes the turn to the next. Full preview data is read here, one candidate at a time.
    for (const Candidate& candidate : candidates) {
        const Bytes bytes = file.read(candidate.where.offset, candidate.where.length);
        auto image = decodeJpeg(bytes, options.maxSide, options.maxSourcePixels);
        if (!image) continue;
        RgbaImage cropped = croppedToAspect(std::move(*image), std::uint32_t(mainWidth), std::uint32_t(mainHeight));
        return oriented(scaledToFit(cropped, options.maxSide), previews->orientation);
    }
    return std::nullopt;
}

// Many RAW formats are built as TIFF files, so their first bytes alone can look like an ordinary
// TIFF; makeThumbnail therefore asks this before it looks at the content.
bool isRawName(const std::filesystem::path& file)
{
    const auto kind = photoKindFromURL(file);
    return kind && *kind == PhotoKind::raw;
}

} // namespace

// Takes the orientation from the first directory and the place of the JPEG thumbnail from the
// second. Whatever cannot be read keeps its default, so an orientation already found survives a
// damaged second directory.
ExifFacts readExif(std::span<const std::uint8_t> tiffBytes)
{
    ExifFacts facts;
    const auto tiff = tiff::Structure::read(tiffBytes);
    if (!tiff) return facts;
    const auto ifd0 = tiff->directory(tiff->first(), kMaxEntries);
    if (!ifd0) return facts;
    if (const auto orientation = tiff->integer(*ifd0, tiff::kOrientation); orientation && *orientation >= 1 && *orientation <= 8)
        facts.orientation = int(*orientation);
    // A next offset of 0 means there is no second directory, and one that points back at the first
    // would only read the same entries again.
    if (!ifd0->complete || ifd0->next == 0 || ifd0->next == ifd0->offset) return facts;
    const auto ifd1 = tiff->directory(ifd0->next, kMaxEntries);
    if (!ifd1) return facts;
    const auto offset = tiff->integer(*ifd1, tiff::kJpegOffset);
    const auto length = tiff->integer(*ifd1, tiff::kJpegLength);
    // Compares by subtraction because offset + length could overflow; the test of the offset comes
    // first so that the subtraction cannot wrap. In a block of 1000 bytes, offset 900 with length
    // 100 passes and length 101 does not.
    if (offset && length && *length > 0 && *offset < tiffBytes.size() && *length <= tiffBytes.size() - *offset) {
        facts.thumbnailOffset = std::size_t(*offset);
        facts.thumbnailLength = std::size_t(*length);
    }
    return facts;
}

// Applies an EXIF orientation by walking the output and fetching the source pixel for each place.
// Orientation 1, values outside 1 to 8 and empty pictures come back unchanged.
RgbaImage oriented(RgbaImage image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.pixels.empty()) return image;
    const std::uint32_t w = image.width, h = image.height;
    // Orientations 5 to 8 include a quarter turn or a transposition, so width and height change
    // places.
    const bool swap = orientation >= 5;
    RgbaImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.pixels.resize(image.pixels.size());
    const auto* src = reinterpret_cast<const std::uint32_t*>(image.pixels.data());
    auto* dst = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t sx = x, sy = y;
            // For orientation 6 and a 4x3 source the output is 3x4: its top left pixel comes from
            // (0, 2), the bottom left, and its top right from (0, 0), a quarter turn clockwise.
            // The formulas use the source's w and h, not the output's.
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            dst[std::size_t(y) * out.width + x] = src[std::size_t(sy) * w + sx];
        }
    }
    return out;
}

namespace {

// For each output position along one axis, the source positions it covers
// and their shares of it (partial pixels at the edges).
struct Tap {
    // The weights belong to consecutive source positions from this one on and add up to 1 apart
    // from rounding, so an even area keeps its value.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Tap> taps(std::uint32_t from, std::uint32_t to)
{
    std::vector<Tap> result(to);
    const double scale = double(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double start = i * scale, end = (i + 1) * scale;
        const auto first = std::uint32_t(start);
        // An end that falls exactly on a pixel border leaves out the pixel after it. The cap at
        // from - 1 keeps rounding in the last step from reaching past the source.
        const auto last = std::min(from - 1, std::uint32_t(std::ceil(end) - 1));
        result[i].first = first;
        for (std::uint32_t s = first; s <= last; ++s) {
            const double cover = std::min(end, double(s + 1)) - std::max(start, double(s));
            result[i].weights.push_back(float(cover / scale));
        }
    }
    return result;
}

// Averages in two passes, first across and then down, so that the cost per pixel grows with the
// sum of the two reductions and not their product. The rows in between stay floats, so rounding to
// bytes is left to the caller.
std::vector<float> scaledPlane(const std::uint8_t* plane, int stride, std::uint32_t width, std::uint32_t height,
                               std::uint32_t outWidth, std::uint32_t outHeight)
{
    const auto across = taps(width, outWidth);
    const auto down = taps(height, outHeight);
    std::vector<float> rows(std::size_t(height) * outWidth);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by the stride, which may be larger than the width when the decoder pads
        // them.
        const std::uint8_t* row = plane + std::size_t(y) * std::size_t(stride);
        float* out = rows.data() + std::size_t(y) * outWidth;
        for (std::uint32_t x = 0; x < outWidth; ++x) {
            const Tap& tap = across[x];
            float sum = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) sum += row[tap.first + k] * tap.weights[k];
            out[x] = sum;
        }
    }
    std::vector<float> result(std::size_t(outWidth) * outHeight, 0.0f);
    for (std::uint32_t y = 0; y < outHeight; ++y) {
        const Tap& tap = down[y];
        float* out = result.data() + std::size_t(y) * outWidth;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            // Adds whole weighted source rows into the output row, which is why the result starts
            // at zero.
            const float* row = rows.data() + (std::size_t(tap.first) + k) * outWidth;
            for (std::uint32_t x = 0; x < outWidth; ++x) out[x] += row[x] * tap.weights[k];
        }
    }
    return result;
}

} // namespace

// Reduces by the same area averaging as scaledPlane, on four interleaved channels. A picture that
// fits already, an empty one or a maxSide of 0 returns a plain copy, so callers may apply it more
// than once.
RgbaImage scaledToFit(const RgbaImage& image, std::uint32_t maxSide)
{
    const std::uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || maxSide == 0 || std::max(w, h) <= maxSide) return image;
    const double scale = double(maxSide) / std::max(w, h);
    // The lower bound matters for very narrow pictures: 5000x3 reduced to 256 would have a height
    // of 0.15, rounded to 0.
    const auto outW = std::max<std::uint32_t>(1, std::uint32_t(std::lround(w * scale)));
    const auto outH = std::max<std::uint32_t>(1, std::uint32_t(std::lround(h * scale)));
    const auto across = taps(w, outW);
    const auto down = taps(h, outH);

    // Across each row, with colours weighted by alpha so that transparent
    // pixels lend no colour.
    std::vector<float> rows(std::size_t(h) * outW * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * w * 4;
        float* out = rows.data() + std::size_t(y) * outW * 4;
        for (std::uint32_t x = 0; x < outW; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            const Tap& tap = across[x];
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const std::uint8_t* p = row + (std::size_t(tap.first) + k) * 4;
                // Equal shares of opaque red and fully transparent white give r = 255 * 127.5 and
                // a = 127.5. Dividing at the end yields red 255 with alpha 128, where a plain
                // average would have turned the red pink.
                const float wa = tap.weights[k] * p[3];
                r += p[0] * wa;
                g += p[1] * wa;
                b += p[2] * wa;
                a += wa;
            }
            out[x * 4] = r;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = b;
            out[x * 4 + 3] = a;
        }
    }
    RgbaImage result;
    result.width = outW;
    result.height = outH;
    result.pixels.resize(std::size_t(outW) * outH * 4);
    for (std::uint32_t y = 0; y < outH; ++y) {
        const Tap& tap = down[y];
        for (std::uint32_t x = 0; x < outW; ++x) {
            float sums[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float* p = rows.data() + ((std::size_t(tap.first) + k) * outW + x) * 4;
                for (int c = 0; c < 4; ++c) sums[c] += p[c] * tap.weights[k];
            }
            std::uint8_t* out = result.pixels.data() + (std::size_t(y) * outW + x) * 4;
            // Dividing by the summed alpha undoes the weighting of the colours. Where it is zero
            // there is no colour to recover, and the pixel becomes transparent black instead of a
            // division by zero.
            const float alpha = sums[3];
            for (int c = 0; c < 3; ++c)
                out[c] = alpha > 0 ? std::uint8_t(std::clamp(sums[c] / alpha + 0.5f, 0.0f, 255.0f)) : 0;
            out[3] = std::uint8_t(std::clamp(alpha + 0.5f, 0.0f, 255.0f));
        }
    }
    return result;
}

// Returns nothing for a zero maxSide, a file that is not regular or is too large, an unknown type,
// or data that no decoder accepts.
std::optional<RgbaImage> makeThumbnail(const std::filesystem::path& path, const Options& options)
{
    if (options.maxSide == 0) return std::nullopt;
    const FileReader file(path);
    if (!file.isRegular() || file.size() > kMaxFileBytes) return std::nullopt;
    const bool raw = isRawName(path);
    // A RAW file without a usable preview is not given up yet but goes on to the type check below.
    if (raw)
        if (auto thumbnail = rawThumbnail(file, options)) return thumbnail;
    // For files without a RAW name the content decides, not the extension: a PNG named as a JPEG
    // is still decoded as a PNG.
    const auto type = sniffImageType(file.read(0, 64));
    if (!type) return std::nullopt;
    // A TIFF-structured RAW without a JPEG preview (a DNG whose preview is an
    // uncompressed RGB directory, say) still has its RGB directories, which
    // libtiff reads; other RAW files stop here.
    if (raw) return *type == ImageType::tiff ? tiffThumbnail(file, options) : std::nullopt;
    switch (*type) {
    case ImageType::jpeg: return jpegThumbnail(file, options);
    case ImageType::tiff: return tiffThumbnail(file, options);
    // Reached when the content is RAW but the name does not say so; the preview search is tied to
    // the name, so there is no thumbnail.
    case ImageType::raw: return std::nullopt;
    case ImageType::png:
    // These two decoders work on bytes in memory, so the file is read whole, which the size limit
    // above keeps to 1 GiB at most.
    case ImageType::heic: {
        Bytes bytes;
        if (!file.readWhole(bytes)) return std::nullopt;
        return *type == ImageType::png ? pngThumbnail(bytes, options) : heicThumbnail(bytes, options);
    }
    }
    return std::nullopt;
}

} // namespace qm::ThumbnailDecode
