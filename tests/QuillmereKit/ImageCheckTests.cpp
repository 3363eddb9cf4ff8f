// The picture check: JPEG picture parts, decoded pixels of PNG, TIFF and HEIC
// files, and whole-file comparison of RAW files. The fixtures are encoded here
// with libjpeg, libpng, libtiff and libheif, then changed in their metadata
// only (same picture) or in one pixel or byte (different picture).

#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/HeifItems.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/PixelDecode.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "HeifTestFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using qm::PhotoKind;
using qm::ImageCheck::Bytes;

namespace {

// --- Files ---

using qm::testsupport::readBytes;
using qm::testsupport::ScratchFolder;
using qm::testsupport::writeBytes;

// The length must not exceed the size of the bytes, because the end iterator is computed without a
// check. Callers pass loop counters below the size, the size less a few bytes, or a fixed cut that
// the file is long enough for.
Bytes prefix(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

// Decoded pixel data starts with a readable header such as "3x2 24 9 65536;" and raw bytes follow.
// The first semicolon ends the header, so a later pixel byte with the same value does no harm.
// Without a semicolon the whole data comes back, and a comparison with an expected header then
// fails and shows what was there.
std::string headerOf(const Bytes& pixelData)
{
    const auto end = std::find(pixelData.begin(), pixelData.end(), ';');
    return std::string(pixelData.begin(), end == pixelData.end() ? end : end + 1);
}

// The shell's exit status answers the question: "command -v" returns 0 when it finds the name. The
// name goes into the command unquoted, so pass plain literals such as "exiftool".
bool toolAvailable(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes a date into the file with ExifTool, which changes metadata only.
bool exiftoolWritesDate(const fs::path& path)
{
    // The path stands between single quotes, so it must not contain one itself. With
    // -overwrite_original ExifTool changes the file in place and leaves no backup beside it, and
    // the doubled -q together with the redirection keeps the test output quiet.
    const std::string command = "exiftool -q -q -m -overwrite_original -DateTimeOriginal='2001:02:03 04:05:06' "
                                "-XMP-dc:Description='changed by a test' '" +
                                path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

using Pixel = std::array<std::uint8_t, 3>;
using PixelFunction = std::function<Pixel(int x, int y)>;

// The narrowing to eight bits wraps modulo 256, so large pictures stay valid: at x = 20, y = 10
// the sums 290, 170 and 200 become 34, 170 and 200. The result depends on the position alone,
// which lets two encodings of the gradient be compared.
Pixel gradient(int x, int y) { return {std::uint8_t(x * 13 + y * 3), std::uint8_t(y * 17), std::uint8_t(x * y)}; }

// --- JPEG fixtures ---

// `stored` is the colour space of the coded samples: YCbCr (with a JFIF
// segment) by default, RGB with an Adobe segment whose transform says so.
Bytes encodeJpeg(int width, int height, const PixelFunction& pixel, int quality = 90, J_COLOR_SPACE stored = JCS_YCbCr)
{
    // The sample list starts empty and is filled below. The 3 stands for the red, green and blue
    // samples that each pixel brings.
    qm::testsupport::JpegPicture picture{width, height, 3, {}, quality};
    // Only JCS_RGB switches the storage; with another value the picture keeps the default way of
    // storing its colours.
    picture.storedAsRgb = stored == JCS_RGB;
    // Rows from the top, and pixels from the left within a row, give the packed order of an RGB
    // buffer. A 24x16 picture yields 24 * 16 * 3 = 1152 samples.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = pixel(x, y);
            picture.samples.insert(picture.samples.end(), p.begin(), p.end());
        }
    return qm::testsupport::jpegBytes(picture);
}

// Builds a marker segment by hand: 0xFF, the marker, a big-endian length and the payload. The
// length counts its own two bytes but not the marker, so "QQ" under 0xDB becomes FF DB 00 04 51
// 51. A payload may have at most 65533 bytes, or the length no longer fits its 16 bits.
Bytes segment(std::uint8_t marker, std::string_view payload)
{
    const std::size_t length = payload.size() + 2;
    Bytes bytes(4 + payload.size());
    bytes[0] = 0xFF;
    bytes[1] = marker;
    bytes[2] = std::uint8_t(length >> 8);
    bytes[3] = std::uint8_t(length & 0xFF);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

// The bytes are taken by value, so the caller's buffer, often the shared base picture, stays as it
// was. An offset equal to the size appends; a larger one is not allowed.
Bytes insertAt(Bytes bytes, std::size_t offset, const Bytes& inserted)
{
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), inserted.begin(), inserted.end());
    return bytes;
}

// The offset of the first segment with this marker, walking a well-formed
// stream from its start.
std::size_t offsetOf(const Bytes& jpeg, std::uint8_t marker)
{
    // The walk begins behind the two bytes of the start-of-image marker. Each step skips the
    // marker and the stated length: a segment at offset 2 with length 16 puts the next one at 2 +
    // 2 + 16 = 20. Fill bytes and markers without a length would derail it, and so would scan
    // data, so look only for markers up to the start of scan.
    std::size_t p = 2;
    while (p + 3 < jpeg.size() && jpeg[p + 1] != marker) p += 2 + (std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3]);
    // ADD_FAILURE marks the test as failed but does not leave the function, so the caller goes on
    // with an offset that points at no such marker.
    if (p + 3 >= jpeg.size()) ADD_FAILURE() << "no marker " << int(marker);
    return p;
}

// The checked access throws when the offset lies outside the bytes, so a wrongly computed offset
// ends the test instead of changing memory elsewhere.
Bytes withByte(Bytes bytes, std::size_t offset, std::uint8_t value)
{
    bytes.at(offset) = value;
    return bytes;
}

// The explicit lengths keep the zero bytes inside these payloads; a string built from the bare
// literal would end at the first one. Here the identifier takes 6 bytes, and a big-endian TIFF
// header with an entry count of zero takes the other 10, which makes an Exif block without
// entries.
const std::string kExifPayload = std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16);
// The transform is the last of the 12 bytes, at index 11 of the payload: 1 says that the samples
// are YCbCr, while 0 in the next constant says that they are stored untransformed.
const std::string kAdobeYCbCr = std::string("Adobe\0\x64\0\0\0\0\x01", 12);
const std::string kAdobeRGB = std::string("Adobe\0\x64\0\0\0\0\x00", 12);

// The picture is encoded on the first call and shared by the tests after that. It is handed out as
// a const reference, so a test makes its variants from copies, as insertAt and withByte do.
const Bytes& baseJpeg()
{
    static const Bytes jpeg = encodeJpeg(24, 16, gradient);
    return jpeg;
}

// The manager has to stay the first member. libjpeg hands back a pointer to the manager alone, and
// the error handler casts it to this struct to reach the jump buffer, which works only while both
// start at the same address.
struct JpegDecodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The RGB pixels libjpeg decodes from the stream, after its width and height;
// nothing when libjpeg gives up on it. Warnings (such as skipped bytes before
// a marker) are allowed, as a viewer allows them.
std::optional<Bytes> decodedPixels(const Bytes& jpeg)
{
    jpeg_decompress_struct info{};
    JpegDecodeErrors errors;
    // The error manager must be in place before the decompressor is created, because creating it
    // can already report an error through this pointer.
    info.err = jpeg_std_error(&errors.manager);
    // The handler that jpeg_std_error installs ends the whole process on a fatal error. This one
    // jumps back into decodedPixels instead; it must not return, since libjpeg does not expect to
    // go on after a fatal error.
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegDecodeErrors*>(common->err)->jump, 1);
    };
    // Warnings and trace messages are dropped here, so decoding simply carries on after them and
    // nothing is printed.
    errors.manager.emit_message = [](j_common_ptr, int) {};
    // setjmp returns 0 on the first pass. After a fatal error control comes back here with the
    // value 1, the decompressor is released and the caller gets an empty result. The call has to
    // stand before the first libjpeg call that can fail.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    // libjpeg reads straight from the caller's buffer and takes no copy, so the bytes have to
    // outlive the decoding.
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // This belongs between reading the header, which fills in a default output colour space, and
    // starting the decompressor, which fixes it. RGB output gives the three bytes per pixel that
    // the row size below counts on.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // Width and height go in front, high byte first: a 24x16 picture starts with 0, 24, 0, 16. Two
    // pictures with the same run of bytes but another shape therefore compare as different.
    Bytes pixels{std::uint8_t(info.output_width >> 8), std::uint8_t(info.output_width),
                 std::uint8_t(info.output_height >> 8), std::uint8_t(info.output_height)};
    const std::size_t header = pixels.size();
    const std::size_t rowBytes = std::size_t{info.output_width} * 3;
    pixels.resize(header + rowBytes * info.output_height);
    // Each call asks for one row and moves output_scanline on by the rows delivered, so the target
    // address is worked out anew on each pass, behind the four size bytes.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + header + std::size_t{info.output_scanline} * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Finishing is valid only once the last row has been read; libjpeg treats an earlier call as
    // an error.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

// --- PNG fixtures ---

struct PngFixture {
    int width = 3;
    int height = 2;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // Their size has to match the width, height, colour type and depth above. pngOf takes care of
    // that; a test that changes the layout afterwards must rebuild the rows as well.
    Bytes rows; // packed rows, 16-bit samples big-endian
    std::vector<png_color> palette;
    // For a palette picture these are alpha values for the entries from index 0 on. With {0, 128}
    // entry 0 is fully transparent, entry 1 about half, and the entries after them stay opaque.
    Bytes transparency;
    std::vector<std::pair<std::string, std::string>> texts;
    int compressionLevel = 6;
    // A mask of libpng's row filters. Like the compression level, it changes the stored bytes but
    // not the pixels they decode to.
    int filters = PNG_ALL_FILTERS;
};

std::size_t pngRowBytes(const PngFixture& fixture)
{
    return qm::testsupport::pngRowBytes(fixture.width, fixture.colorType, fixture.bitDepth);
}

// Rows filled with a pattern that is valid for any depth (palette indices
// stay below 16).
PngFixture pngOf(int colorType, int bitDepth, int width = 3, int height = 2)
{
    PngFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.colorType = colorType;
    fixture.bitDepth = bitDepth;
    // The row size is derived from the fields set just above, so this line has to come after them.
    fixture.rows.resize(pngRowBytes(fixture) * std::size_t(height));
    // The pattern starts 11, 48, 85 and wraps modulo 256, so neighbouring bytes differ and a
    // shifted or swapped sample shows.
    for (std::size_t i = 0; i < fixture.rows.size(); ++i) fixture.rows[i] = std::uint8_t(i * 37 + 11);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Sixteen distinct colours, for example (80, 250, 15) for entry 5. That covers the largest
        // index a 4-bit sample can hold.
        for (int i = 0; i < 16; ++i) fixture.palette.push_back(png_color{png_byte(i * 16), png_byte(255 - i), png_byte(i * 3)});
        // With 8 bits a whole byte is one index, so the pattern has to be cut down to the 16
        // entries that exist: 85 (0x55) becomes 5. Samples of 4 bits or fewer cannot go past the
        // end.
        if (bitDepth == 8)
            for (auto& byte : fixture.rows) byte &= 0x0F;
    }
    return fixture;
}

Bytes encodePng(const PngFixture& fixture)
{
    qm::testsupport::PngPicture picture{fixture.width, fixture.height, fixture.colorType, fixture.bitDepth,
                                        fixture.interlaced, fixture.rows};
    // The test helper keeps its palette entries in a form of its own, so libpng's colour struct is
    // taken apart here.
    for (const png_color& entry : fixture.palette) picture.palette.push_back({entry.red, entry.green, entry.blue});
    picture.transparency = fixture.transparency;
    picture.texts = fixture.texts;
    picture.compressionLevel = fixture.compressionLevel;
    picture.filters = fixture.filters;
    return qm::testsupport::pngBytes(picture);
}

// --- TIFF fixtures ---

struct TiffFixture {
    std::uint32_t width = 5;
    std::uint32_t height = 3;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    // 1 means no prediction, and writeTiff then sets no tag for it. 2 stores differences between
    // neighbouring samples, which changes the coded bytes while the decoded samples stay the same.
    std::uint16_t predictor = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint32_t rowsPerStrip = 2;
    std::uint32_t tile = 0; // tile width and length; 0 for strips
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint16_t> colormap; // red, green, blue one after the other
    std::string description;
    // One byte buffer per plane (contiguous images have one), rows packed.
    std::vector<Bytes> planes;
};

// Gives the length of one packed row in the source buffers. A row of separate planes holds one
// sample per pixel, and bits are rounded up to whole bytes: five 1-bit pixels take (5 + 7) / 8 = 1
// byte, and five RGB pixels of 16 bits take 30.
std::size_t tiffRowBytes(const TiffFixture& fixture)
{
    const std::size_t samplesPerRow = fixture.planar == PLANARCONFIG_CONTIG ? fixture.samples : 1;
    return (std::size_t(fixture.width) * samplesPerRow * fixture.bits + 7) / 8;
}

// Builds a 5x3 picture in one contiguous plane. The plane is sized here once, so a test that later
// changes width, height or the planar layout has to replace the planes too, as the tiled and the
// separate-plane fixtures do.
TiffFixture tiffOf(std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric)
{
    TiffFixture fixture;
    fixture.samples = samples;
    fixture.bits = bits;
    fixture.photometric = photometric;
    fixture.planes.assign(1, Bytes(tiffRowBytes(fixture) * fixture.height));
    for (std::size_t i = 0; i < fixture.planes[0].size(); ++i) fixture.planes[0][i] = std::uint8_t(i * 29 + 7);
    if (photometric == PHOTOMETRIC_PALETTE) {
        // A TIFF colour map needs an entry for each value a sample can take, in each of the three
        // channels: 4-bit samples give 16 entries and 48 numbers. The numbers wrap at 16 bits, and
        // the channel offset of 777 keeps red, green and blue apart.
        const std::size_t entries = std::size_t{1} << bits;
        for (std::size_t channel = 0; channel < 3; ++channel)
            for (std::size_t i = 0; i < entries; ++i) fixture.colormap.push_back(std::uint16_t(i * 4099 + channel * 777));
    }
    // 32-bit samples are declared as floating point, so the byte pattern is then read as floats;
    // smaller depths stay unsigned integers.
    if (fixture.sampleFormat == SAMPLEFORMAT_UINT && bits == 32) fixture.sampleFormat = SAMPLEFORMAT_IEEEFP;
    return fixture;
}

// ASSERT macros need a function that returns nothing. A failed one leaves this function only: the
// failure is recorded, but the calling test runs on. An existing file of the same name is
// overwritten, which the loops that reuse one name rely on.
void writeTiff(const fs::path& path, const TiffFixture& fixture)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, fixture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, fixture.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, fixture.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, fixture.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, fixture.photometric);
    // The compression has to be set before the predictor and JPEG tags further down, because
    // libtiff knows those only once the codec that owns them has been chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, fixture.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, fixture.planar);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, fixture.sampleFormat);
    if (fixture.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, fixture.predictor);
    if (!fixture.extraSamples.empty())
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(fixture.extraSamples.size()), fixture.extraSamples.data());
    // libtiff takes the three channels as separate pointers and reads two to the power of the bit
    // depth entries from each. The depth must therefore be set already, and the map must hold that
    // many entries per channel. The cast is needed because the fixture is const.
    if (!fixture.colormap.empty()) {
        const std::size_t entries = fixture.colormap.size() / 3;
        auto* map = const_cast<std::uint16_t*>(fixture.colormap.data());
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map, map + entries, map + 2 * entries);
    }
    if (!fixture.description.empty()) TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, fixture.description.c_str());
    if (fixture.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        // With this mode libtiff accepts RGB rows and converts them to YCbCr itself while it
        // compresses, so the fixture's plane holds RGB samples although the file is declared as
        // YCbCr.
        if (fixture.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const std::size_t rowBytes = tiffRowBytes(fixture);
    if (fixture.tile == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, fixture.rowsPerStrip);
        // Planes are written one after the other, with rows in rising order inside each, because a
        // compressed strip can only be filled from its top. A contiguous picture has one plane, so
        // the outer loop runs once.
        for (std::size_t plane = 0; plane < fixture.planes.size(); ++plane)
            for (std::uint32_t y = 0; y < fixture.height; ++y)
                ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(fixture.planes[plane].data()) + y * rowBytes,
                                            y, std::uint16_t(plane)),
                          1);
    } else {
        // Tile sides have to be multiples of 16; libtiff refuses other values when it writes.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, fixture.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, fixture.tile);
        // The tile branch copies whole pixels out of the first plane. It therefore suits
        // contiguous pictures whose pixels fill whole bytes, such as RGB with 8 bits, where a
        // pixel takes 3 bytes.
        const std::size_t pixelBytes = std::size_t(fixture.samples) * fixture.bits / 8;
        Bytes tileBuffer(std::size_t(fixture.tile) * fixture.tile * pixelBytes);
        for (std::uint32_t ty = 0; ty < fixture.height; ty += fixture.tile)
            for (std::uint32_t tx = 0; tx < fixture.width; tx += fixture.tile) {
                // Tiles at the right and lower edge reach past the picture. In a 20x20 picture
                // with 16-pixel tiles the second column of tiles has only 4 columns of picture,
                // and without the reset its padding would still hold samples of the tile before.
                std::fill(tileBuffer.begin(), tileBuffer.end(), 0);
                // The loops run over picture coordinates and subtract the tile's origin for the
                // place in the buffer. Pixel (17, 2) belongs to the tile at (16, 0) and lands at
                // byte (2 * 16 + 1) * 3 = 99 when a pixel has three bytes.
                for (std::uint32_t y = ty; y < std::min(fixture.height, ty + fixture.tile); ++y)
                    for (std::uint32_t x = tx; x < std::min(fixture.width, tx + fixture.tile); ++x)
                        std::memcpy(tileBuffer.data() + ((y - ty) * fixture.tile + (x - tx)) * pixelBytes,
                                    fixture.planes[0].data() + y * rowBytes + x * pixelBytes, pixelBytes);
                ASSERT_GT(TIFFWriteTile(tiff, tileBuffer.data(), tx, ty, 0, 0), 0);
            }
    }
    // Closing also writes the directory with the tags set above, so the file can be read back only
    // after this call.
    TIFFClose(tiff);
}

// --- HEIC fixtures ---

// An HEVC-coded HEIC file, or nothing when libheif has no HEVC encoder.
std::optional<Bytes> encodeHeic(int width, int height, const PixelFunction& pixel)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // The encoder is asked for before an image exists, so this early return has only the context
    // to release. Callers turn the empty result into a skipped test.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return std::nullopt;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoder_set_logging_level(encoder, 0);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    // libheif may pad its rows, so the stride can be larger than three times the width. Row
    // addresses have to be computed from the stride and not from the width.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = pixel(x, y);
            std::copy(p.begin(), p.end(), plane + y * stride + x * 3);
        }
    // The outcome is kept in a flag and not returned at once, so that image, encoder and context
    // are released on one path whether or not encoding worked.
    const bool encoded = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif expects a plain function pointer, so the lambda captures nothing and receives the
    // output buffer through the user data argument. It appends, which stays right even if the data
    // comes in several pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* target = static_cast<Bytes*>(userdata);
        target->insert(target->end(), static_cast<const std::uint8_t*>(data),
                       static_cast<const std::uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    // The file is written only when encoding succeeded, and either failure ends in an empty result
    // below.
    const bool written = encoded && heif_context_write(context, &writer, &out).code == heif_error_Ok;
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    if (!written) return std::nullopt;
    return out;
}

// Compares two files written into a fresh folder.
bool samePictureOf(const Bytes& original, const Bytes& written, PhotoKind kind)
{
    // The two files get names without an extension, so besides their bytes only the given kind can
    // tell the check what they are.
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("original"), original);
    writeBytes(folder.file("written"), written);
    return qm::ImageCheck::samePicture(folder.file("original"), folder.file("written"), kind);
}

} // namespace

// --- JPEG picture part ---

TEST(ImageCheckJpeg, PicturePartLeavesOutApplicationSegmentsAndKeepsTheRest)
{
    // SOI, APP0, APP1, COM, DQT, fill bytes, SOF0, SOS with its data, EOI.
    Bytes jpeg{0xFF, 0xD8};
    // The APP0 payload here is just the four letters, without the zero byte that ends a real JFIF
    // identifier, and it is expected to be left out. A complete JFIF segment does count as
    // picture, as the cases on JFIF further down show.
    for (const Bytes& part : {segment(0xE0, "JFIF"), segment(0xE1, kExifPayload), segment(0xFE, "hello"),
                              segment(0xDB, "QQ"), Bytes{0xFF, 0xFF}, segment(0xC0, "FRAME"), segment(0xDA, "SC"),
                              Bytes{0x12, 0x34, 0xFF, 0xD9}})
        jpeg.insert(jpeg.end(), part.begin(), part.end());

    // The start-of-image marker, both application segments, the comment and the two fill bytes are
    // missing from the expected result. From the start of scan on the bytes are kept as they are,
    // end marker included.
    Bytes expected;
    for (const Bytes& part : {segment(0xDB, "QQ"), segment(0xC0, "FRAME"), segment(0xDA, "SC"), Bytes{0x12, 0x34, 0xFF, 0xD9}})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(qm::ImageCheck::jpegImageData(jpeg), expected);
}

// Each change is judged three ways: the extracted picture part has to stay identical, the
// comparison of files has to agree, and libjpeg has to decode the same pixels from both streams.
TEST(ImageCheckJpeg, MetadataChangesKeepThePicture)
{
    const Bytes& base = baseJpeg();
    // The quantisation table directly follows the JFIF segment in this picture, so inserting here
    // leaves JFIF in its place at the front.
    const std::size_t afterJfif = offsetOf(base, 0xDB);
    struct Case {
        const char* name;
        Bytes changed;
    };
    // The changes range from ordinary segments to bytes that belong to none. D0 and 01 are markers
    // without a length field, a run of FF before a marker is filler, and FF 00 is no marker at
    // all. The stray bytes 00 12 FE contain no FF, so they cannot be taken for the start of one.
    const Case cases[] = {
        {"EXIF segment added", insertAt(base, 2, segment(0xE1, kExifPayload))},
        {"XMP segment added after JFIF", insertAt(base, afterJfif, segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"))},
        {"ICC-like APP2 added", insertAt(base, afterJfif, segment(0xE2, "ICC_PROFILE"))},
        {"comment added", insertAt(base, afterJfif, segment(0xFE, "a comment"))},
        {"fill bytes before a marker", insertAt(base, afterJfif, Bytes{0xFF, 0xFF, 0xFF})},
        {"restart and TEM markers before the frame", insertAt(base, afterJfif, Bytes{0xFF, 0xD0, 0xFF, 0x01})},
        {"non-Adobe APP14 added", insertAt(base, afterJfif, segment(0xEE, "Ducky"))},
        {"stray bytes before a marker", insertAt(base, afterJfif, Bytes{0x00, 0x12, 0xFE})},
        {"stray bytes and fill bytes before the scan", insertAt(base, offsetOf(base, 0xDA), Bytes{0x41, 0xFF, 0xFF})},
        {"stuffed zero pair before a marker", insertAt(base, afterJfif, Bytes{0xFF, 0x00})},
    };
    // If the base picture failed to decode, both sides of the comparison in the loop could be
    // empty and count as equal, so a successful decode is required first.
    const auto basePixels = decodedPixels(base);
    ASSERT_TRUE(basePixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = qm::ImageCheck::jpegImageData(c.changed);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture, qm::ImageCheck::jpegImageData(base));
        EXPECT_TRUE(samePictureOf(base, c.changed, PhotoKind::jpeg));
        // What the check calls the same picture is what libjpeg decodes.
        EXPECT_EQ(decodedPixels(c.changed), basePixels);
    }
}

TEST(ImageCheckJpeg, PictureChangesAreSeen)
{
    const Bytes& base = baseJpeg();
    const std::size_t quantisation = offsetOf(base, 0xDB);
    const std::size_t frame = offsetOf(base, 0xC0);
    const std::size_t scan = offsetOf(base, 0xDA);
    // Scan data begins behind the header of the scan: two marker bytes plus the stated length.
    // With three components that length is 12, so the data starts 14 bytes after the marker.
    const std::size_t scanData = scan + 2 + (std::size_t{base[scan + 2]} << 8 | base[scan + 3]);
    const Bytes withAdobe = insertAt(base, quantisation, segment(0xEE, kAdobeYCbCr));
    struct Case {
        const char* name;
        Bytes original;
        Bytes changed;
    };
    // The offsets aim at particular fields. In the quantisation segment byte 4 names the table and
    // byte 5 is its first value, so byte 10 is the sixth. In the frame header bytes 5 and 6 hold
    // the height, so adding 8 to byte 6 turns 16 into 24.
    const Case cases[] = {
        {"one pixel re-encoded",
         base, encodeJpeg(24, 16, [](int x, int y) { return x == 5 && y == 7 ? Pixel{255, 0, 0} : gradient(x, y); })},
        {"one byte of scan data", base, withByte(base, scanData + 10, std::uint8_t(base[scanData + 10] ^ 0x10))},
        {"a quantisation table entry", base, withByte(base, quantisation + 10, std::uint8_t(base[quantisation + 10] + 1))},
        {"the frame header's height", base, withByte(base, frame + 6, std::uint8_t(base[frame + 6] + 8))},
        {"data appended after the end of image", base, [&] {
             Bytes b = base;
             b.insert(b.end(), {'t', 'a', 'i', 'l'});
             return b;
         }()},
        {"Adobe colour transform changed", withAdobe,
         insertAt(base, quantisation, segment(0xEE, kAdobeRGB))},
        {"Adobe segment removed", withAdobe, base},
        // The decoder would take the same colours here, but a JFIF segment
        // can decide them (see below): its removal is no metadata change.
        {"JFIF segment removed", base, [&] {
             Bytes b = base;
             b.erase(b.begin() + 2, b.begin() + static_cast<std::ptrdiff_t>(quantisation));
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The changed stream must still yield a picture part. Otherwise the check could answer
        // "different" merely because it could not read the stream, and the case would show
        // nothing.
        ASSERT_TRUE(qm::ImageCheck::jpegImageData(c.changed));
        EXPECT_FALSE(samePictureOf(c.original, c.changed, PhotoKind::jpeg));
    }
}

// libjpeg chooses how to turn three channels into colours from a JFIF
// segment (YCbCr) when there is one, else from the transform of an Adobe
// segment, else from the channels' names. A file that differs from its
// original in one of these decodes to other colours, so it is not the same
// picture, though its other segments and its scan data are the same bytes.
TEST(ImageCheckJpeg, SegmentsThatChooseTheColoursBelongToThePicture)
{
    // For RGB storage libjpeg writes an Adobe segment and no JFIF segment, and it names the
    // channels R, G and B. That gives the cases below all three sources of the colour choice to
    // vary.
    const Bytes rgb = encodeJpeg(24, 16, gradient, 90, JCS_RGB);
    const std::size_t adobe = offsetOf(rgb, 0xEE);
    ASSERT_EQ(std::string(rgb.begin() + std::ptrdiff_t(adobe + 4), rgb.begin() + std::ptrdiff_t(adobe + 9)), "Adobe");
    // Four bytes of marker and length, then index 11 of the payload, where the transform value
    // sits.
    const std::size_t transform = adobe + 4 + 11;
    ASSERT_EQ(rgb[transform], 0); // RGB, no transform
    // With a stated length of 14 the segment spans 16 bytes, so this is the offset just behind it.
    // The same offset later takes an Exif segment that leaves the Adobe segment whole.
    const std::size_t adobeEnd = adobe + 2 + (std::size_t{rgb[adobe + 2]} << 8 | rgb[adobe + 3]);
    // With the Adobe segment cut out, the channel names are what is left to tell the decoder that
    // the samples are RGB.
    Bytes rgbWithoutAdobe = rgb;
    rgbWithoutAdobe.erase(rgbWithoutAdobe.begin() + std::ptrdiff_t(adobe), rgbWithoutAdobe.begin() + std::ptrdiff_t(adobeEnd));
    // JFIF 1.01, no units, density 1:1, no thumbnail.
    const Bytes jfif = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));

    struct Case {
        const char* name;
        Bytes original;
        Bytes changed;
    };
    const Case cases[] = {
        {"JFIF segment added to an RGB picture", rgb, insertAt(rgb, 2, jfif)},
        {"JFIF segment removed where the channels are named R, G and B", insertAt(rgbWithoutAdobe, 2, jfif),
         rgbWithoutAdobe},
        {"Adobe transform of an RGB picture set to YCbCr", rgb, withByte(rgb, transform, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = decodedPixels(c.original);
        const auto after = decodedPixels(c.changed);
        // Both streams have to decode. An empty result on one side would also count as different
        // and would hide that no colours were compared.
        ASSERT_TRUE(before && after);
        ASSERT_NE(before, after); // the fault is real: other colours
        EXPECT_NE(qm::ImageCheck::jpegImageData(c.original), qm::ImageCheck::jpegImageData(c.changed));
        EXPECT_FALSE(samePictureOf(c.original, c.changed, PhotoKind::jpeg));
    }

    // Metadata written beside them still leaves the picture alone.
    const Bytes withExif = insertAt(rgb, adobeEnd, segment(0xE1, kExifPayload));
    EXPECT_EQ(decodedPixels(withExif), decodedPixels(rgb));
    EXPECT_TRUE(samePictureOf(rgb, withExif, PhotoKind::jpeg));
    // With JFIF at the front the Exif segment goes behind it, at 2 + 18 = 20: a 14-byte payload
    // plus four bytes of marker and length.
    const Bytes jfifRgb = insertAt(rgb, 2, jfif);
    EXPECT_TRUE(samePictureOf(jfifRgb, insertAt(jfifRgb, 2 + jfif.size(), segment(0xE1, kExifPayload)), PhotoKind::jpeg));
}

TEST(ImageCheckJpeg, MalformedStreamsGiveNothing)
{
    // A well-formed scan header closes the streams whose fault lies earlier, so that these are
    // turned down for the fault itself and not because a scan is missing.
    const Bytes tail = segment(0xDA, "SC");
    auto stream = [&](std::initializer_list<Bytes> parts) {
        Bytes bytes{0xFF, 0xD8};
        for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes data;
    };
    // A stated length includes its own two bytes, so 0 and 1 are impossible values. The length
    // 0x40 claims 64 bytes where only a few follow. Other streams have no scan, or meet an end or
    // a second start of image before it.
    const Case cases[] = {
        {"empty", {}},
        {"four bytes", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"no start of image", {0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0x00}},
        {"segment length 0", stream({{0xFF, 0xDB, 0x00, 0x00}, tail})},
        {"segment length 1", stream({{0xFF, 0xDB, 0x00, 0x01}, tail})},
        {"segment running past the end", stream({{0xFF, 0xDB, 0x00, 0x40, 1, 2, 3, 4}})},
        {"scan running past the end", stream({{0xFF, 0xDA, 0x00, 0x40, 1, 2, 3, 4}})},
        {"only stray bytes after a segment", stream({segment(0xDB, "QQ"), {0x00, 0x01, 0x02}})},
        {"end of image before the scan", stream({segment(0xDB, "QQ"), {0x00, 0xFF, 0xD9}, tail})},
        {"no start of scan", stream({segment(0xDB, "QQ"), segment(0xC0, "FRAME"), {0xFF, 0xD9}})},
        {"fill bytes up to the last byte", stream({segment(0xDB, "QQ"), {0xFF, 0xFF, 0xFF, 0xFF}})},
        {"length beyond the data after fill bytes", stream({segment(0xDB, "QQ"), {0xFF, 0xFF, 0xFF, 0xDB, 0x00}})},
        {"second start of image", stream({segment(0xDB, "QQ"), {0xFF, 0xD8}, tail})},
        {"only standalone markers", stream({{0xFF, 0xD0, 0xFF, 0xD1, 0xFF, 0x01}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(qm::ImageCheck::jpegImageData(c.data));
        // The same damaged bytes stand on both sides on purpose: two pictures that cannot be read
        // must not pass as equal just because both results are empty.
        EXPECT_FALSE(samePictureOf(c.data, c.data, PhotoKind::jpeg));
    }
}

TEST(ImageCheckJpeg, TruncatedStreamsNeverMatchTheWholeFile)
{
    // The added Exif segment makes the cuts fall inside a skipped segment as well as inside the
    // parts that count as picture.
    const Bytes jpeg = insertAt(baseJpeg(), 2, segment(0xE1, kExifPayload));
    const auto whole = qm::ImageCheck::jpegImageData(jpeg);
    ASSERT_TRUE(whole);
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("whole.jpg"), jpeg);
    // The last round cuts off a single byte. A cut stream may still give some picture part, but it
    // must not be the part of the whole file.
    for (std::size_t length = 0; length < jpeg.size(); ++length) {
        SCOPED_TRACE(length);
        const auto picture = qm::ImageCheck::jpegImageData(prefix(jpeg, length));
        EXPECT_NE(picture, whole);
        // Each length is checked in memory; only multiples of 41 also go through files and
        // samePicture.
        if (length % 41 == 0) {
            writeBytes(folder.file("cut.jpg"), prefix(jpeg, length));
            EXPECT_FALSE(qm::ImageCheck::samePicture(folder.file("whole.jpg"), folder.file("cut.jpg"), PhotoKind::jpeg));
        }
    }
}

// A segment whose stated length is wrong makes libjpeg read a different set of
// segments. Where it reads another picture segment or another scan, the
// picture part differs; where the lie only turns the tail of a skipped
// application segment into stray bytes, libjpeg passes over them and decodes
// the same picture, and only then may the picture parts be equal.
TEST(ImageCheckJpeg, LyingSegmentLengthsNeverMatchTheWholeFile)
{
    const Bytes jpeg = insertAt(baseJpeg(), 2, segment(0xE1, kExifPayload));
    const auto whole = qm::ImageCheck::jpegImageData(jpeg);
    const auto wholePixels = decodedPixels(jpeg);
    ASSERT_TRUE(wholePixels);
    const std::size_t scan = offsetOf(jpeg, 0xDA);
    // The walk uses the true lengths of the untouched stream, so a false length written in one
    // round does not affect where the next segment is looked for. The bound includes the scan
    // header itself.
    for (std::size_t p = 2; p <= scan; p += 2 + (std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3])) {
        const std::size_t truth = std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
        // E0 to EF are the application markers. Only for these may a false length go without
        // effect on the picture part.
        const bool application = jpeg[p + 1] >= 0xE0 && jpeg[p + 1] <= 0xEF;
        // Besides impossible and very large lengths there are near misses. The Exif segment has a
        // true length of 18: claiming 17 leaves its last byte stray in front of the next marker,
        // and claiming 19 swallows the first byte of that marker.
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, truth - 1,
                                   truth + 1, std::size_t{0x7FFF}, std::size_t{0xFFFF}}) {
            SCOPED_TRACE(testing::Message() << "segment at " << p << " claims " << length);
            Bytes lying = jpeg;
            lying[p + 2] = std::uint8_t(length >> 8);
            lying[p + 3] = std::uint8_t(length & 0xFF);
            const auto picture = qm::ImageCheck::jpegImageData(lying);
            if (!application) {
                EXPECT_NE(picture, whole);
            }
            // Equal picture parts are accepted only with proof from the decoder: libjpeg must then
            // produce the pixels of the untouched file from the altered stream.
            if (picture == whole) {
                EXPECT_EQ(decodedPixels(lying), wholePixels);
            }
        }
    }
}

// --- PNG pixels ---

TEST(ImageCheckPng, DecodesEachLayoutWithItsHeader)
{
    // In these headers the size is followed by the bits per pixel and the bytes per row: three RGB
    // pixels of 8 bits give 24 and 3 * 24 / 8 = 9. One-bit grey is expected widened to 8 bits, and
    // a palette is expected as RGB, or as RGBA once it has transparency.
    struct Case {
        const char* name;
        PngFixture fixture;
        const char* header;
    };
    PngFixture palette = pngOf(PNG_COLOR_TYPE_PALETTE, 4);
    palette.transparency = {0, 128};
    PngFixture interlaced = pngOf(PNG_COLOR_TYPE_RGB, 8, 9, 9);
    interlaced.interlaced = true;
    const Case cases[] = {
        {"RGB 8", pngOf(PNG_COLOR_TYPE_RGB, 8), "3x2 24 9 65536;"},
        {"grey 1 widened to 8", pngOf(PNG_COLOR_TYPE_GRAY, 1), "3x2 8 3 0;"},
        {"grey 16 kept big-endian", pngOf(PNG_COLOR_TYPE_GRAY, 16), "3x2 16 6 12288;"},
        {"grey with alpha", pngOf(PNG_COLOR_TYPE_GRAY_ALPHA, 8), "3x2 16 6 3;"},
        {"RGBA 16", pngOf(PNG_COLOR_TYPE_RGB_ALPHA, 16), "3x2 64 24 77827;"},
        {"palette with transparency", palette, "3x2 32 12 65539;"},
        {"palette without transparency", pngOf(PNG_COLOR_TYPE_PALETTE, 8), "3x2 24 9 65536;"},
        {"interlaced", interlaced, "9x9 24 27 65536;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixels = qm::ImageCheck::pixelData(encodePng(c.fixture));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(headerOf(*pixels), c.header);
        unsigned long bytesPerRow = 0;
        // The starred conversions read fields without storing them, so the only value stored and
        // counted is the bytes per row. It is then used to work out the expected size from the
        // same header text.
        ASSERT_EQ(std::sscanf(c.header, "%*ux%*u %*u %lu", &bytesPerRow), 1);
        EXPECT_EQ(pixels->size(), std::strlen(c.header) + bytesPerRow * std::size_t(c.fixture.height));
    }
}

TEST(ImageCheckPng, SameSamplesStoredDifferentlyAreTheSamePicture)
{
    const PngFixture base = pngOf(PNG_COLOR_TYPE_RGB, 8, 12, 9);
    PngFixture withText = base;
    withText.texts = {{"Comment", "a caption"}, {"XML:com.adobe.xmp", "<x:xmpmeta/>"}};
    PngFixture recompressed = base;
    recompressed.compressionLevel = 9;
    recompressed.filters = PNG_FILTER_PAETH;
    PngFixture interlaced = base;
    interlaced.interlaced = true;
    for (const auto& [name, other] : {std::pair{"text chunks", withText}, std::pair{"other compression", recompressed},
                                      std::pair{"interlaced", interlaced}}) {
        SCOPED_TRACE(name);
        // The encoded files have to differ, or the comparison after this line would succeed on
        // identical bytes and prove nothing about the pixels.
        EXPECT_NE(encodePng(base), encodePng(other));
        EXPECT_TRUE(samePictureOf(encodePng(base), encodePng(other), PhotoKind::png));
    }
}

TEST(ImageCheckPng, ChangedPixelsOrLayoutDiffer)
{
    const PngFixture base = pngOf(PNG_COLOR_TYPE_RGB, 8);
    PngFixture onePixel = base;
    // Byte 4 is the green sample of the second pixel in the first row; flipping its lowest bit is
    // the smallest change the format can hold.
    onePixel.rows[4] ^= 0x01;
    // The same colours as RGBA, fully opaque: equal pixels, other layout.
    PngFixture opaque = base;
    opaque.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    opaque.rows.clear();
    // Three samples are copied at a time and an alpha of 255 is added, which grows a row from 9 to
    // 12 bytes.
    for (std::size_t i = 0; i < base.rows.size(); i += 3) opaque.rows.insert(opaque.rows.end(), {base.rows[i], base.rows[i + 1], base.rows[i + 2], 255});
    // The same colours in 16 bits.
    PngFixture deep = base;
    deep.bitDepth = 16;
    deep.rows.clear();
    // Writing a sample twice scales it exactly from 8 to 16 bits: 0xAB becomes 0xABAB, which is
    // the same share of the full range.
    for (std::uint8_t sample : base.rows) deep.rows.insert(deep.rows.end(), {sample, sample});
    // The same indices through another palette.
    const PngFixture indexed = pngOf(PNG_COLOR_TYPE_PALETTE, 8);
    PngFixture repainted = indexed;
    // The altered entry is the one the first pixel points to, so the new colour really appears in
    // the picture. An entry that no pixel uses would leave the pixels as they were.
    repainted.palette[indexed.rows[0]].red ^= 0x40;
    struct Case {
        const char* name;
        PngFixture original;
        PngFixture changed;
    };
    for (const Case& c : {Case{"one sample", base, onePixel}, Case{"RGBA instead of RGB", base, opaque},
                          Case{"16 instead of 8 bits", base, deep}, Case{"palette colour", indexed, repainted}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(samePictureOf(encodePng(c.original), encodePng(c.changed), PhotoKind::png));
    }
}

TEST(ImageCheckPng, DamagedFilesGiveNothing)
{
    PngFixture fixture = pngOf(PNG_COLOR_TYPE_RGB, 8, 20, 20);
    fixture.texts = {{"Comment", "text after the header"}};
    const Bytes png = encodePng(fixture);
    // The cuts reach from the empty file to one that lacks its very last byte, and each must give
    // nothing, not a partly filled picture.
    for (std::size_t length = 0; length < png.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(qm::ImageCheck::pixelData(prefix(png, length)));
    }
    // A flipped bit inside the image data breaks its checksum.
    const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(idat, png.end());
    // The position found is that of the chunk's type, so adding 8 passes its four letters and
    // lands four bytes into the compressed data.
    const std::size_t inData = std::size_t(idat - png.begin()) + 8;
    EXPECT_FALSE(qm::ImageCheck::pixelData(withByte(png, inData, std::uint8_t(png[inData] ^ 0x04))));
    EXPECT_FALSE(samePictureOf(png, prefix(png, png.size() - 1), PhotoKind::png));
}

TEST(ImageCheckPng, PicturesOverTheLimitsAreRefused)
{
    // A picture whose rows decode to far more bytes than its file could hold.
    const Bytes png = encodePng(pngOf(PNG_COLOR_TYPE_RGB, 8, 64, 64));
    const std::span<const std::uint8_t> bytes(png);
    // The picture has 64 * 64 = 4096 pixels and 12288 bytes of rows. It is accepted with the
    // default limits and with limits of exactly these numbers, and refused when either limit is
    // one step too small, so a limit itself still counts as allowed.
    EXPECT_TRUE(qm::PixelDecode::decodePng(bytes));
    EXPECT_FALSE(qm::PixelDecode::decodePng(bytes, {.maxPixels = 64 * 63}));
    EXPECT_FALSE(qm::PixelDecode::decodePng(bytes, {.maxBytes = 64 * 64 * 3 - 1}));
    EXPECT_FALSE(qm::PixelDecode::decodePng(bytes, {.freeBytes = 0, .maxRatio = 1}));
    EXPECT_TRUE(qm::PixelDecode::decodePng(bytes, {.maxPixels = 64 * 64, .maxBytes = 64 * 64 * 3}));
}

// --- TIFF pixels ---

TEST(ImageCheckTiff, DecodesEachLayoutWithItsHeader)
{
    TiffFixture lzw = tiffOf(3, 16, PHOTOMETRIC_RGB);
    lzw.compression = COMPRESSION_LZW;
    lzw.predictor = 2;
    TiffFixture alpha = tiffOf(4, 8, PHOTOMETRIC_RGB);
    alpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    alpha.compression = COMPRESSION_ADOBE_DEFLATE;
    TiffFixture tiled = tiffOf(3, 8, PHOTOMETRIC_RGB);
    // tiffOf sized its plane for 5x3, so the plane is replaced to fit the new size. Twenty pixels
    // do not divide by the tile side of 16, which forces padded tiles at the edges.
    tiled.width = tiled.height = 20;
    tiled.tile = 16;
    tiled.planes.assign(1, Bytes(20 * 20 * 3, 0x5A));
    TiffFixture planes = tiffOf(3, 8, PHOTOMETRIC_RGB);
    planes.planar = PLANARCONFIG_SEPARATE;
    // Each plane holds one sample for each of the 15 pixels, and the different values keep the
    // planes apart.
    planes.planes = {Bytes(15, 1), Bytes(15, 2), Bytes(15, 3)};
    TiffFixture whiteIsZero = tiffOf(1, 1, PHOTOMETRIC_MINISWHITE);
    struct Case {
        const char* name;
        TiffFixture fixture;
        const char* header;
        std::size_t pixelBytes;
    };
    // The sizes follow the stored layout. The 20x20 picture is expected as four whole tiles of 16
    // * 16 * 3 bytes, padding included, and separate planes are counted as three runs of 5-byte
    // rows. Bilevel samples stay packed at one byte per row, unlike the 1-bit grey of the PNG
    // cases.
    const Case cases[] = {
        {"grey 8", tiffOf(1, 8, PHOTOMETRIC_MINISBLACK), "5x3 8 5 0;", 15},
        {"RGB 16 with LZW and predictor", lzw, "5x3 48 30 69632;", 90},
        {"RGBA 8 deflated", alpha, "5x3 32 20 65539;", 60},
        {"tiled RGB", tiled, "20x20 24 48 65536;", 4 * 16 * 16 * 3},
        {"separate planes", planes, "5x3 24 5 16842752;", 45},
        {"palette 4 expanded to RGB 16", tiffOf(1, 4, PHOTOMETRIC_PALETTE), "5x3 48 30 69632;", 90},
        {"float grey", tiffOf(1, 32, PHOTOMETRIC_MINISBLACK), "5x3 32 20 8448;", 60},
        {"white-is-zero bilevel", whiteIsZero, "5x3 1 1 327680;", 3},
    };
    ScratchFolder folder{"qm-imagecheck"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiff(folder.file("image.tif"), c.fixture);
        const auto pixels = qm::ImageCheck::pixelData(folder.file("image.tif"));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(headerOf(*pixels), c.header);
        EXPECT_EQ(pixels->size(), std::strlen(c.header) + c.pixelBytes);
    }
}

TEST(ImageCheckTiff, JpegCompressedYCbCrDecodesToRgb)
{
    TiffFixture fixture = tiffOf(3, 8, PHOTOMETRIC_YCBCR);
    fixture.width = fixture.height = 16;
    // JPEG codes blocks of rows, so the default of two rows per strip would not be accepted. A
    // single strip of 16 rows holds the whole picture.
    fixture.rowsPerStrip = 16;
    fixture.compression = COMPRESSION_JPEG;
    fixture.planes.assign(1, Bytes(16 * 16 * 3, 0x80));
    TiffFixture described = fixture;
    described.description = "a scanned print";
    ScratchFolder folder{"qm-imagecheck"};
    writeTiff(folder.file("a.tif"), fixture);
    writeTiff(folder.file("b.tif"), described);
    const auto pixels = qm::ImageCheck::pixelData(folder.file("a.tif"));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(headerOf(*pixels), "16x16 24 48 65536;");
    EXPECT_TRUE(qm::ImageCheck::samePicture(folder.file("a.tif"), folder.file("b.tif"), PhotoKind::tiff));
}

TEST(ImageCheckTiff, SameSamplesStoredDifferentlyAreTheSamePicture)
{
    const TiffFixture base = tiffOf(3, 16, PHOTOMETRIC_RGB);
    TiffFixture described = base;
    described.description = "Summer 1992";
    TiffFixture compressed = base;
    compressed.compression = COMPRESSION_LZW;
    compressed.predictor = 2;
    TiffFixture oneStrip = base;
    // The picture has three rows, so it now lies in one strip, where the base splits it into
    // strips of two rows and one.
    oneStrip.rowsPerStrip = 3;
    ScratchFolder folder{"qm-imagecheck"};
    writeTiff(folder.file("base.tif"), base);
    for (const auto& [name, other] : {std::pair{"description tag", described}, std::pair{"LZW compression", compressed},
                                      std::pair{"other strip size", oneStrip}}) {
        SCOPED_TRACE(name);
        writeTiff(folder.file("other.tif"), other);
        // A second look at the files themselves: they have to differ as stored, so that the match
        // below comes from the decoded samples.
        EXPECT_NE(readBytes(folder.file("base.tif")), readBytes(folder.file("other.tif")));
        EXPECT_TRUE(qm::ImageCheck::samePicture(folder.file("base.tif"), folder.file("other.tif"), PhotoKind::tiff));
    }
}

TEST(ImageCheckTiff, ChangedSamplesOrTheirMeaningDiffer)
{
    const TiffFixture grey = tiffOf(1, 8, PHOTOMETRIC_MINISBLACK);
    TiffFixture onePixel = grey;
    // With five pixels per row, index 7 is the third pixel of the second row.
    onePixel.planes[0][7] ^= 0x01;
    TiffFixture inverted = grey;
    // The sample bytes stay the same and only their meaning turns round, so a check that compared
    // bare samples would miss this one.
    inverted.photometric = PHOTOMETRIC_MINISWHITE;
    const TiffFixture indexed = tiffOf(1, 8, PHOTOMETRIC_PALETTE);
    TiffFixture repainted = indexed;
    // The first pixel has index 7, and red comes first in the map, so this changes the red value
    // of a colour that is in use.
    repainted.colormap[indexed.planes[0][0]] ^= 0x0100;
    struct Case {
        const char* name;
        TiffFixture original;
        TiffFixture changed;
    };
    ScratchFolder folder{"qm-imagecheck"};
    for (const Case& c : {Case{"one sample", grey, onePixel}, Case{"white is zero", grey, inverted},
                          Case{"colour map", indexed, repainted}}) {
        SCOPED_TRACE(c.name);
        writeTiff(folder.file("a.tif"), c.original);
        writeTiff(folder.file("b.tif"), c.changed);
        EXPECT_FALSE(qm::ImageCheck::samePicture(folder.file("a.tif"), folder.file("b.tif"), PhotoKind::tiff));
    }
}

TEST(ImageCheckTiff, TruncatedFilesNeverGiveAnotherPicture)
{
    TiffFixture fixture = tiffOf(3, 8, PHOTOMETRIC_RGB);
    fixture.width = fixture.height = 24;
    fixture.compression = COMPRESSION_LZW;
    fixture.planes.assign(1, Bytes(24 * 24 * 3));
    // Squares modulo 256 give the compressor varied data.
    for (std::size_t i = 0; i < fixture.planes[0].size(); ++i) fixture.planes[0][i] = std::uint8_t(i * i);
    fixture.description = "text stored behind the pixels";
    ScratchFolder folder{"qm-imagecheck"};
    writeTiff(folder.file("whole.tif"), fixture);
    const Bytes tiff = readBytes(folder.file("whole.tif"));
    const auto whole = qm::ImageCheck::pixelData(tiff);
    ASSERT_TRUE(whole);
    for (std::size_t length = 0; length < tiff.size(); ++length) {
        SCOPED_TRACE(length);
        const auto cut = qm::ImageCheck::pixelData(prefix(tiff, length));
        // A cut may cost only the text at the end of the file and still leave the picture
        // readable. A result is therefore allowed, but it has to be the whole picture.
        if (cut) {
            EXPECT_EQ(cut, whole);
        }
    }
    // Cut inside the strips, whose data comes first in this file.
    EXPECT_FALSE(samePictureOf(tiff, prefix(tiff, 300), PhotoKind::tiff));
}

TEST(ImageCheckTiff, PicturesOverTheLimitsAreRefused)
{
    TiffFixture fixture = tiffOf(1, 8, PHOTOMETRIC_MINISBLACK);
    ScratchFolder folder{"qm-imagecheck"};
    writeTiff(folder.file("image.tif"), fixture);
    const Bytes tiff = readBytes(folder.file("image.tif"));
    EXPECT_TRUE(qm::PixelDecode::decodeTiff(tiff));
    // The 5x3 grey picture has 15 pixels and 15 bytes, so 14 is one too few for either limit.
    EXPECT_FALSE(qm::PixelDecode::decodeTiff(tiff, {.maxPixels = 14}));
    EXPECT_FALSE(qm::PixelDecode::decodeTiff(tiff, {.maxBytes = 14}));
}

// --- HEIC pixels ---

// --- TIFF files of several pages ---

namespace {

// How a multi-resolution TIFF keeps its reduced-size overviews.
enum class Overviews { chained, subIfds };

// A 64x48 main picture and two reduced pages (32x24 and 16x12), all tiled
// and deflated, written by libtiff: chained behind the main page, or as SubIFDs of it.
Bytes multiResolutionTiff(Overviews overviews)
{
    ScratchFolder folder{"qm-imagecheck"};
    const fs::path path = folder.file("pages.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    // The function returns a value, so an ASSERT macro cannot be used here. The failure is
    // recorded by the line above, and an empty file goes back to the caller.
    if (!tiff) return {};
    // Fills in the tags and the image data of the page that is being written, but does not end the
    // page. The caller does that with TIFFWriteDirectory, which also starts the next one.
    auto page = [&](std::uint32_t width, std::uint32_t height, bool tiled, std::uint32_t subfileType, int seed) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfileType);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The seed gives each page its own samples, so one page cannot be mistaken for another: x
        // = 1, y = 1, channel 1 with seed 1 gives 7 + 13 + 50 + 1 = 71.
        auto value = [&](std::uint32_t x, std::uint32_t y, int c) { return std::uint8_t(x * 7 + y * 13 + c * 50 + seed); };
        if (tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
            Bytes tile(16 * 16 * 3);
            for (std::uint32_t ty = 0; ty < height; ty += 16)
                for (std::uint32_t tx = 0; tx < width; tx += 16) {
                    // The pattern runs on into the padding. The 24 rows of the second page need
                    // two rows of tiles, and the last 8 lines of the lower ones lie outside the
                    // picture.
                    for (std::uint32_t y = 0; y < 16; ++y)
                        for (std::uint32_t x = 0; x < 16; ++x)
                            for (int c = 0; c < 3; ++c) tile[(y * 16 + x) * 3 + std::uint32_t(c)] = value(tx + x, ty + y, c);
                    EXPECT_GT(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0), 0);
                }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
            Bytes row(width * 3);
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) row[x * 3 + std::uint32_t(c)] = value(x, y, c);
                EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
            }
        }
    };
    if (overviews == Overviews::subIfds) {
        std::uint64_t offsets[2] = {0, 0};
        // This has to be set before the main page is written. libtiff then files the next two
        // directories as children of that page and replaces the two zeros with their real offsets.
        TIFFSetField(tiff, TIFFTAG_SUBIFD, 2, offsets);
    }
    // Set before the first call of page, the description becomes a tag of the main picture's
    // directory.
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "A scanned map");
    page(64, 48, true, 0, 1);
    EXPECT_TRUE(TIFFWriteDirectory(tiff));
    page(32, 24, true, FILETYPE_REDUCEDIMAGE, 2);
    EXPECT_TRUE(TIFFWriteDirectory(tiff));
    page(16, 12, true, FILETYPE_REDUCEDIMAGE, 3);
    // The third page gets no TIFFWriteDirectory of its own, because closing the file writes the
    // directory that is still open.
    TIFFClose(tiff);
    return readBytes(path);
}

// Each page of a TIFF file as libtiff finds it (the main chain, then the
// SubIFDs of its first page): its size and its strips or tiles, decoded.
struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Bytes> pieces;
    // Compares size and decoded pieces, so two lists of pages can be compared as a whole wherever
    // the pages lie in their files.
    bool operator==(const TiffPage&) const = default;
};

std::vector<TiffPage> tiffPages(const Bytes& file)
{
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("read.tif"), file);
    std::vector<TiffPage> pages;
    TIFF* tiff = TIFFOpen(folder.file("read.tif").c_str(), "r");
    // A file that cannot be opened gives an empty list, which the test notices through its check
    // on the number of pages.
    if (!tiff) return pages;
    auto readPage = [&] {
        TiffPage page;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        const bool tiled = TIFFIsTiled(tiff);
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (std::uint32_t k = 0; k < count; ++k) {
            Bytes piece(std::size_t(tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff)));
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, k, piece.data(), tmsize_t(piece.size()))
                                       : TIFFReadEncodedStrip(tiff, k, piece.data(), tmsize_t(piece.size()));
            // A read that fails reports a negative size. The piece then becomes empty, so it
            // cannot pass for a tile of zeros.
            piece.resize(got < 0 ? 0 : std::size_t(got));
            page.pieces.push_back(std::move(piece));
        }
        pages.push_back(std::move(page));
    };
    std::vector<std::uint64_t> subs;
    // Opening the file has already loaded the first directory, so that page is read before the
    // loop asks for another.
    do {
        readPage();
        std::uint16_t count = 0;
        std::uint64_t* offsets = nullptr;
        // The offsets are taken while the first page is current. They point into memory that
        // libtiff owns and gives up when it loads another directory, so they are copied at once
        // and visited after the main chain is done.
        if (pages.size() == 1 && TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets)) subs.assign(offsets, offsets + count);
    } while (TIFFReadDirectory(tiff));
    for (std::uint64_t offset : subs)
        if (TIFFSetSubDirectory(tiff, offset)) readPage();
    TIFFClose(tiff);
    return pages;
}

// Where the first tile of the last page lies.
std::size_t lastPageTile(const Bytes& file, Overviews overviews)
{
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("find.tif"), file);
    TIFF* tiff = TIFFOpen(folder.file("find.tif").c_str(), "r");
    if (!tiff) return 0;
    // For SubIFDs the last of the listed offsets leads to the smallest overview. For chained pages
    // the loop below runs until libtiff finds no further directory, and the last page is then
    // still the current one.
    if (overviews == Overviews::subIfds) {
        std::uint16_t count = 0;
        std::uint64_t* offsets = nullptr;
        TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets);
        const std::uint64_t last = offsets[count - 1];
        TIFFSetSubDirectory(tiff, last);
    } else {
        while (TIFFReadDirectory(tiff)) {}
    }
    std::uint64_t* tiles = nullptr;
    TIFFGetField(tiff, TIFFTAG_TILEOFFSETS, &tiles);
    // Zero stands for "not found"; the caller checks for it before it uses the offset.
    const std::size_t at = tiles ? std::size_t(tiles[0]) : 0;
    TIFFClose(tiff);
    return at;
}

} // namespace

class ImageCheckTiffPages : public ::testing::TestWithParam<Overviews> {};

// The pages are read with libtiff on both sides, so the claim that they survive does not rest on
// the check under test. The metadata is then read back as well, since a writer that did nothing
// would also keep each page.
TEST_P(ImageCheckTiffPages, AMetadataWriteKeepsEveryPage)
{
    const Bytes original = multiResolutionTiff(GetParam());
    const std::vector<TiffPage> pages = tiffPages(original);
    ASSERT_EQ(pages.size(), 3u);
    // In both layouts the larger overview comes second, which confirms that the pages are listed
    // in the expected order.
    EXPECT_EQ(pages[1].width, 32u);

    qm::PropertyChanges changes;
    changes[qm::PropertyDictionary::exif]["DateTimeOriginal"] = qm::PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[qm::PropertyDictionary::tiff]["DateTime"] = qm::PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[qm::PropertyDictionary::tiff]["ImageDescription"] = qm::PropertyValue(std::string("A scanned map of the coast, 1992"));
    changes[qm::PropertyDictionary::iptc]["Caption/Abstract"] = qm::PropertyValue(std::string("A scanned map of the coast, 1992"));
    qm::XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", qm::PropertyValue(std::string("1992-08-15T10:20:30")));
    auto written = qm::MetadataWriter::write(original, qm::ImageType::tiff, &xmp, changes);
    ASSERT_TRUE(written) << written.error().errorDescription();

    EXPECT_EQ(tiffPages(*written), pages);
    EXPECT_TRUE(samePictureOf(original, *written, PhotoKind::tiff));
    auto read = qm::exiv2::readContainer(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read->properties.text(qm::PropertyDictionary::exif, "DateTimeOriginal"), "1992:08:15 10:20:30");
    EXPECT_EQ(*read->properties.text(qm::PropertyDictionary::tiff, "ImageDescription"), "A scanned map of the coast, 1992");
    EXPECT_EQ(*read->properties.text(qm::PropertyDictionary::iptc, "Caption/Abstract"), "A scanned map of the coast, 1992");
    EXPECT_TRUE(read->xmpPacket);
}

TEST_P(ImageCheckTiffPages, ALaterPageThatChangedOrWentIsSeen)
{
    const Bytes original = multiResolutionTiff(GetParam());
    const auto pixels = qm::ImageCheck::pixelData(original);
    ASSERT_TRUE(pixels);

    // One byte of the last page's compressed tile.
    const std::size_t lastTile = lastPageTile(original, GetParam());
    // A TIFF file begins with an 8-byte header, so a tile can only lie behind it. The test also
    // catches the zero that lastPageTile returns on failure.
    ASSERT_GT(lastTile, 8u);
    Bytes changed = original;
    // Four bytes in, the flipped bit lies past the two-byte zlib header and inside the compressed
    // data of the smallest overview; the main picture is untouched.
    changed[lastTile + 4] ^= 0x40;
    EXPECT_FALSE(samePictureOf(original, changed, PhotoKind::tiff));

    // The main page alone, as a writer that drops the overviews leaves it.
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("pages.tif"), original);
    TIFF* in = TIFFOpen(folder.file("pages.tif").c_str(), "r");
    ASSERT_NE(in, nullptr);
    TIFF* out = TIFFOpen(folder.file("first.tif").c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    for (std::uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH}) TIFFSetField(out, tag, tag == TIFFTAG_IMAGEWIDTH ? width : height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(out, TIFFTAG_TILELENGTH, 16);
    // The tiles are decoded from one file and written to the other, which sets no compression, so
    // the main picture survives with other coded bytes.
    Bytes tile(std::size_t(TIFFTileSize(in)));
    for (std::uint32_t k = 0; k < TIFFNumberOfTiles(in); ++k) {
        ASSERT_GT(TIFFReadEncodedTile(in, k, tile.data(), tmsize_t(tile.size())), 0);
        ASSERT_GT(TIFFWriteEncodedTile(out, k, tile.data(), tmsize_t(tile.size())), 0);
    }
    // The output has to be closed before it is read back below, because its directory is written
    // at this point.
    TIFFClose(out);
    TIFFClose(in);
    const Bytes firstPageOnly = readBytes(folder.file("first.tif"));
    ASSERT_TRUE(qm::PixelDecode::decodeTiff(firstPageOnly));
    // The main pictures are equal pixel for pixel, so the refusal that follows can only come from
    // the two lost overviews.
    EXPECT_EQ(qm::PixelDecode::decodeTiff(firstPageOnly)->pixels, qm::PixelDecode::decodeTiff(original)->pixels);
    EXPECT_FALSE(samePictureOf(original, firstPageOnly, PhotoKind::tiff));
}

INSTANTIATE_TEST_SUITE_P(Overviews, ImageCheckTiffPages, ::testing::Values(Overviews::chained, Overviews::subIfds),
                         [](const auto& info) { return info.param == Overviews::chained ? "Chained" : "SubIfds"; });

TEST(ImageCheckHeic, DecodedPixelsDecide)
{
    const auto heic = encodeHeic(64, 48, gradient);
    if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const auto pixels = qm::ImageCheck::pixelData(*heic);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(headerOf(*pixels), "64x48 24 192 65536;");
    EXPECT_EQ(pixels->size(), headerOf(*pixels).size() + 64 * 48 * 3);

    EXPECT_TRUE(samePictureOf(*heic, *heic, PhotoKind::heic));
    // A change of one sample could vanish in lossy coding, so a white block of 16x16 pixels, from
    // (20, 16) to (35, 31), is painted instead.
    const auto repainted = encodeHeic(64, 48, [](int x, int y) {
        return x >= 20 && x < 36 && y >= 16 && y < 32 ? Pixel{255, 255, 255} : gradient(x, y);
    });
    ASSERT_TRUE(repainted);
    EXPECT_FALSE(samePictureOf(*heic, *repainted, PhotoKind::heic));

    for (std::size_t length = 0; length < heic->size(); length += 7) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(qm::ImageCheck::pixelData(prefix(*heic, length)));
    }
}

TEST(ImageCheckHeic, MetadataWrittenByExifToolKeepsThePicture)
{
    if (!toolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const auto heic = encodeHeic(64, 48, gradient);
    if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here";
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("a.heic"), *heic);
    writeBytes(folder.file("b.heic"), *heic);
    ASSERT_TRUE(exiftoolWritesDate(folder.file("b.heic")));
    // Makes sure that ExifTool really changed the copy; otherwise the match below would compare a
    // file with its double.
    EXPECT_NE(readBytes(folder.file("a.heic")), readBytes(folder.file("b.heic")));
    EXPECT_TRUE(qm::ImageCheck::samePicture(folder.file("a.heic"), folder.file("b.heic"), PhotoKind::heic));
}

// --- RAW files and files that cannot be read ---

TEST(ImageCheck, RawFilesCompareWholeFiles)
{
    Bytes raw(5000);
    // The second term shifts the pattern by one for every 256 bytes, so the blocks are not all
    // alike.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = std::uint8_t(i * 7 + i / 256);
    EXPECT_TRUE(samePictureOf(raw, raw, PhotoKind::raw));
    EXPECT_FALSE(samePictureOf(raw, withByte(raw, 4321, std::uint8_t(raw[4321] + 1)), PhotoKind::raw));
    // For RAW files the length counts too: the same bytes with one missing at the end are another
    // file.
    EXPECT_FALSE(samePictureOf(raw, prefix(raw, raw.size() - 1), PhotoKind::raw));
}

TEST(ImageCheck, AFileThatCannotBeReadIsNeverTheSamePicture)
{
    PngFixture fixture = pngOf(PNG_COLOR_TYPE_RGB, 8);
    TiffFixture tiffSpec = tiffOf(1, 8, PHOTOMETRIC_MINISBLACK);
    ScratchFolder folder{"qm-imagecheck"};
    writeBytes(folder.file("photo.jpg"), baseJpeg());
    writeBytes(folder.file("photo.png"), encodePng(fixture));
    writeTiff(folder.file("photo.tif"), tiffSpec);
    writeBytes(folder.file("photo.cr2"), Bytes(100, 7));
    fs::create_directory(folder.file("folder"));
    // Each file is later compared with itself under its kind. The RAW sample is just 100 equal
    // bytes, which is enough because RAW files are not decoded. The last pair gives a PNG file
    // with the HEIC kind and is still expected to match.
    const std::pair<PhotoKind, const char*> photos[] = {
        {PhotoKind::jpeg, "photo.jpg"}, {PhotoKind::png, "photo.png"}, {PhotoKind::tiff, "photo.tif"},
        {PhotoKind::raw, "photo.cr2"}, {PhotoKind::heic, "photo.png"}};
    for (const auto& [kind, name] : photos) {
        SCOPED_TRACE(name);
        const fs::path photo = folder.file(name);
        EXPECT_TRUE(qm::ImageCheck::samePicture(photo, photo, kind));
        EXPECT_FALSE(qm::ImageCheck::samePicture(photo, folder.file("missing"), kind));
        EXPECT_FALSE(qm::ImageCheck::samePicture(folder.file("missing"), photo, kind));
        EXPECT_FALSE(qm::ImageCheck::samePicture(photo, folder.file("folder"), kind));
    }
    EXPECT_FALSE(qm::ImageCheck::pixelData(folder.file("missing")));
    // pixelData gives nothing for a JPEG file, even a sound one; JPEG pictures are compared
    // through jpegImageData.
    EXPECT_FALSE(qm::ImageCheck::pixelData(folder.file("photo.jpg")));
}

// --- Inputs that once broke a decoder ---

// Every file tests/fixtures/regressions/image-check-* is a damaged or hostile
// input that a fuzzer found to crash, hang or exhaust memory; each must now be
// turned away quickly.
TEST(ImageCheckRegressions, HostileFilesAreRefused)
{
    const fs::path folder = fs::path(QM_SOURCE_DIR) / "tests" / "fixtures" / "regressions";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("image-check-")) files.push_back(entry.path());
    // An empty folder or a changed file name would otherwise let the loop below run over nothing
    // and pass.
    ASSERT_FALSE(files.empty());
    // A directory is listed in no fixed order; sorting makes the runs repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes bytes = readBytes(path);
        // Each input goes to both readers, whatever format it pretends to have, so neither may
        // accept it.
        EXPECT_FALSE(qm::ImageCheck::pixelData(bytes));
        EXPECT_FALSE(qm::ImageCheck::jpegImageData(bytes));
    }
}

// --- Real-world files ---

namespace {

std::vector<fs::path> corpusFiles(std::initializer_list<std::string_view> extensions)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(QM_CORPUS_DIR)) {
        std::string extension = entry.path().extension().string();
        // Lower case makes "IMG.JPG" match ".jpg". The extensions asked for must be given in lower
        // case and with their dot.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(ImageCheckCorpus, JpegPicturePartsSurviveMetadataWrites)
{
    if (!fs::is_directory(QM_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << QM_CORPUS_DIR;
    const bool exiftool = toolAvailable("exiftool");
    for (const fs::path& path : corpusFiles({".jpg", ".jpeg"})) {
        SCOPED_TRACE(path.filename().string());
        const Bytes jpeg = readBytes(path);
        const auto picture = qm::ImageCheck::jpegImageData(jpeg);
        ASSERT_TRUE(picture);
        // At least the start-of-image marker is left out of the picture part, so it has to be
        // shorter than the file.
        EXPECT_LT(picture->size(), jpeg.size());
        // Without ExifTool the test still checks that the picture part can be extracted; only the
        // comparison after a metadata write is left out.
        if (!exiftool) continue;
        ScratchFolder folder{"qm-imagecheck"};
        fs::copy_file(path, folder.file("copy.jpg"));
        ASSERT_TRUE(exiftoolWritesDate(folder.file("copy.jpg")));
        EXPECT_TRUE(qm::ImageCheck::samePicture(path, folder.file("copy.jpg"), PhotoKind::jpeg));
    }
}

TEST(ImageCheckCorpus, PixelsDecodeAndSurviveMetadataWrites)
{
    if (!fs::is_directory(QM_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << QM_CORPUS_DIR;
    const bool exiftool = toolAvailable("exiftool");
    const std::pair<std::string_view, PhotoKind> kinds[] = {
        {".png", PhotoKind::png}, {".tif", PhotoKind::tiff}, {".tiff", PhotoKind::tiff}, {".heic", PhotoKind::heic}};
    for (const auto& [extension, kind] : kinds) {
        for (const fs::path& path : corpusFiles({extension})) {
            SCOPED_TRACE(path.filename().string());
            const auto pixels = qm::ImageCheck::pixelData(path);
            // A metadata sample whose coded image is a stub: no decoder can
            // show it, so it is never the same picture, not even as itself.
            if (path.filename() == "et-QuickTime.heic") {
                EXPECT_FALSE(pixels);
                EXPECT_FALSE(qm::ImageCheck::samePicture(path, path, kind));
                continue;
            }
            ASSERT_TRUE(pixels);
            if (!exiftool) {
                // Without ExifTool there is no changed copy to compare, so the file is decoded a
                // second time and the two results have to agree.
                EXPECT_EQ(pixels, qm::ImageCheck::pixelData(path));
                continue;
            }
            ScratchFolder folder{"qm-imagecheck"};
            const fs::path copy = folder.file("copy" + std::string(extension));
            fs::copy_file(path, copy);
            ASSERT_TRUE(exiftoolWritesDate(copy));
            EXPECT_TRUE(qm::ImageCheck::samePicture(path, copy, kind));
        }
    }
}

// --- Proof by the decoder's input ---
//
// A change in any one thing the decoder reads sends the check to the
// decoders (and a real change of pixels is still caught there); metadata that
// moves, grows or changes order around the picture is proven without them.

namespace {

using qm::ImageCheck::Proof;
using qm::ImageCheck::proofByDecoderInput;

// The tests compare these words instead of the enum values, so that a failure prints something
// readable.
const char* nameOf(Proof proof) { return proof == Proof::proven ? "proven" : "needs decoding"; }

// --- Synthetic HEIC files: the proof reads structure only, so the coded
// data is a stand-in made of whole NAL units with 4-byte lengths.

Bytes nalUnits(std::size_t count, std::uint8_t seed)
{
    // Three units have 40, 53 and 66 bytes, which with a 4-byte length before each makes 171 in
    // all. The seed moves on per unit, so no two units are alike.
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
        const Bytes unit = qm::heiftest::pattern(40 + k * 13, std::uint8_t(seed + k));
        qm::heiftest::putBE(out, unit.size(), 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// An hvcC payload with 4-byte NAL lengths and no parameter-set arrays.
Bytes hvcCBox(std::uint8_t level)
{
    // Twenty-three bytes are the fixed part of the box, and the last of them, the number of
    // arrays, stays zero. The low two bits of byte 21 hold the size of a unit length less one, so
    // 3 matches the 4-byte lengths that nalUnits writes.
    Bytes payload(23, 0);
    payload[0] = 1;
    payload[12] = level;
    payload[21] = 0x0F; // lengthSizeMinusOne = 3
    return qm::heiftest::box("hvcC", payload);
}

Bytes ispeBox(std::uint32_t width, std::uint32_t height)
{
    Bytes payload;
    qm::heiftest::putBE(payload, width, 4);
    qm::heiftest::putBE(payload, height, 4);
    return qm::heiftest::fullBox("ispe", 0, 0, payload);
}

Bytes colrBox(std::uint8_t primaries)
{
    // After the type come three 16-bit numbers for primaries, transfer and matrix, and a last byte
    // whose top bit marks full range. Only the low byte of the primaries varies between tests.
    Bytes payload{'n', 'c', 'l', 'x', 0, primaries, 0, 13, 0, 6, 0x80};
    return qm::heiftest::box("colr", payload);
}

// iprp with these properties and, per item, its 1-based property indices
// (0x80 added for an essential one).
Bytes iprpBox(const std::vector<Bytes>& properties,
              const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& associations)
{
    // The order of the properties matters, because the associations refer to them by position,
    // counted from 1.
    Bytes ipco;
    for (const Bytes& property : properties) ipco.insert(ipco.end(), property.begin(), property.end());
    Bytes ipma;
    qm::heiftest::putBE(ipma, associations.size(), 4);
    for (const auto& [id, indices] : associations) {
        // In this layout an item ID takes two bytes, the number of associations one, and each
        // association one: the top bit marks an essential property and seven bits are left for the
        // index.
        qm::heiftest::putBE(ipma, id, 2);
        qm::heiftest::putBE(ipma, indices.size(), 1);
        ipma.insert(ipma.end(), indices.begin(), indices.end());
    }
    return qm::heiftest::box("iprp", qm::heiftest::concat({qm::heiftest::box("ipco", ipco),
                                                           qm::heiftest::fullBox("ipma", 0, 0, ipma)}));
}

// The parts of a synthetic file that a test may vary. The defaults describe a single image with
// its Exif data in front, so a case changes just the field it is about. The second tile and the
// tile order have an effect only when a grid is asked for.
struct HeicParts {
    std::size_t exifSize = 60;
    bool exifAfterPicture = false;
    bool grid = false;
    Bytes coded = nalUnits(3, 1);
    Bytes secondTile = nalUnits(2, 50);
    // Item IDs in the order in which the grid refers to them; swapping them swaps the tiles'
    // places in the picture though no coded byte changes.
    std::vector<std::uint32_t> tileOrder = {11, 12};
    Bytes hvcC = hvcCBox(90);
    Bytes ispe = ispeBox(64, 32);
    Bytes colr = colrBox(1);
    // Combined with the index of the hvcC property: 1 | 0x80 = 0x81 marks it essential, and 0
    // leaves plain 1.
    std::uint8_t essential = 0x80;
};

// A HEIC file with an Exif item beside a single HEVC image or a grid of two
// HEVC tiles, laid out as `parts` says.
Bytes synthHeic(const HeicParts& parts)
{
    using qm::heiftest::SynthItem;
    qm::heiftest::SynthLayout layout;
    const SynthItem exif{.id = 2, .type = "Exif", .data = qm::heiftest::pattern(parts.exifSize, 200)};
    if (!parts.grid) {
        layout.primary = 1;
        const SynthItem picture{.id = 1, .type = "hvc1", .data = parts.coded, .pieces = 2};
        // The order of the items decides what moves. With the Exif item in front, a larger one
        // pushes the coded data further back, while behind the picture it leaves that data where
        // it was.
        layout.items = parts.exifAfterPicture ? std::vector{picture, exif} : std::vector{exif, picture};
        layout.references = {{"cdsc", 2, {1}}};
        layout.properties = iprpBox({parts.hvcC, parts.ispe, parts.colr},
                                    {{1, {std::uint8_t(1 | parts.essential), 2, 3}}});
    } else {
        // The grid's own data is stored by construction method 1, which item locations can express
        // only from version 1 on.
        layout.ilocVersion = 1;
        layout.primary = 10;
        // The bytes say one row and two columns, each stored less one, and an output size of
        // 64x32.
        const SynthItem grid{.id = 10, .type = "grid", .data = {0, 0, 0, 1, 0, 64, 0, 32}, .method = 1};
        const SynthItem first{.id = 11, .type = "hvc1", .data = parts.coded};
        const SynthItem second{.id = 12, .type = "hvc1", .data = parts.secondTile};
        layout.items = parts.exifAfterPicture ? std::vector{grid, first, second, exif}
                                              : std::vector{exif, grid, first, second};
        layout.references = {{"dimg", 10, parts.tileOrder}, {"cdsc", 2, {10}}};
        // Positions 1 and 2 serve both tiles, while 3 and 4 belong to the grid. The size at
        // position 3 is fixed, so changing parts.ispe alters the tiles and not the size of the
        // grid.
        layout.properties = iprpBox({parts.hvcC, parts.ispe, ispeBox(64, 32), parts.colr},
                                    {{10, {3, 4}},
                                     {11, {std::uint8_t(1 | parts.essential), 2}},
                                     {12, {std::uint8_t(1 | parts.essential), 2}}});
    }
    return qm::heiftest::build(layout);
}

Bytes flipped(Bytes bytes, std::size_t at)
{
    bytes.at(at) ^= 0x01;
    return bytes;
}

// --- PNG chunk surgery ---

using Chunk = std::pair<std::string, Bytes>;

std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> chunks;
    const auto parsed = qm::parsePngChunks(png);
    EXPECT_TRUE(parsed) << parsed.error();
    // An empty list goes back when the file cannot be parsed. The failure is already recorded, but
    // the caller has to expect a list without entries.
    if (!parsed) return chunks;
    for (const qm::PngChunk& chunk : *parsed)
        chunks.emplace_back(chunk.type, Bytes(png.begin() + std::ptrdiff_t(chunk.dataOffset()),
                                              png.begin() + std::ptrdiff_t(chunk.dataOffset() + chunk.length)));
    return chunks;
}

Bytes pngOfChunks(const std::vector<Chunk>& chunks)
{
    // The eight bytes are the PNG signature. The chunks follow in the order given, so a test can
    // produce orders and splits that the encoder would not write itself.
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& [type, data] : chunks) {
        const Bytes chunk = qm::makePngChunk(type, data);
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

std::size_t indexOf(const std::vector<Chunk>& chunks, std::string_view type)
{
    for (std::size_t k = 0; k < chunks.size(); ++k)
        if (chunks[k].first == type) return k;
    ADD_FAILURE() << "no " << type << " chunk";
    // The test has failed by now; index 0 merely lets the caller go on without reaching past the
    // end of a list that has entries.
    return 0;
}

// A palette PNG with transparency and two text chunks before its picture.
PngFixture palettePng()
{
    PngFixture fixture = pngOf(PNG_COLOR_TYPE_PALETTE, 8, 24, 16);
    // Alpha for entries 0 to 3 out of 16; the others are opaque.
    fixture.transparency = {0, 128, 255, 7};
    fixture.texts = {{"Title", "A scanned print"}, {"Author", "Nobody in particular"}};
    return fixture;
}

qm::PropertyChanges dateChanges()
{
    qm::PropertyChanges changes;
    changes[qm::PropertyDictionary::exif]["DateTimeOriginal"] = qm::PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[qm::PropertyDictionary::tiff]["ImageDescription"] =
        qm::PropertyValue(std::string("A much longer description than there was before, so that things move"));
    return changes;
}

} // namespace

TEST(ImageCheckProof, HeicDecoderInputsDecideTheProof)
{
    const HeicParts base;
    HeicParts grid;
    grid.grid = true;
    struct Case {
        const char* name;
        HeicParts original;
        std::function<Bytes(const HeicParts&)> written;
        Proof expected;
    };
    // Turns a change of one field into a function that copies the parts of the first file, applies
    // the change and builds the second. The two files thus differ in that field and in whatever
    // has to move because of it.
    auto with = [](std::function<void(HeicParts&)> change) {
        return [change](const HeicParts& parts) {
            HeicParts changed = parts;
            change(changed);
            return synthHeic(changed);
        };
    };
    // The first four cases shift or regroup data that the decoder does not use. The others each
    // touch something that it does use: coded bytes, a property, the essential flag or the order
    // of the tiles.
    const Case cases[] = {
        {"the same file", base, synthHeic, Proof::proven},
        {"a grown Exif item before the coded data", base, with([](HeicParts& p) { p.exifSize = 5000; }),
         Proof::proven},
        {"the Exif item after the coded data", base, with([](HeicParts& p) { p.exifAfterPicture = true; }),
         Proof::proven},
        {"a grid with a grown Exif item", grid, with([](HeicParts& p) { p.exifSize = 3000; }), Proof::proven},
        {"a coded-data byte", base, with([](HeicParts& p) { p.coded = flipped(p.coded, 30); }), Proof::needsDecoding},
        {"an hvcC byte", base, with([](HeicParts& p) { p.hvcC = hvcCBox(93); }), Proof::needsDecoding},
        {"the colour property", base, with([](HeicParts& p) { p.colr = colrBox(9); }), Proof::needsDecoding},
        {"the size property", base, with([](HeicParts& p) { p.ispe = ispeBox(64, 33); }), Proof::needsDecoding},
        {"the essential flag", base, with([](HeicParts& p) { p.essential = 0; }), Proof::needsDecoding},
        {"a byte of the second tile", grid, with([](HeicParts& p) { p.secondTile = flipped(p.secondTile, 9); }),
         Proof::needsDecoding},
        {"the order of the tiles", grid, with([](HeicParts& p) { p.tileOrder = {12, 11}; }), Proof::needsDecoding},
        {"the grid's tile size", grid, with([](HeicParts& p) { p.ispe = ispeBox(32, 32); }), Proof::needsDecoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = synthHeic(c.original);
        const Bytes written = c.written(c.original);
        // The changed file must still parse, so that "needs decoding" comes from the difference
        // and not from a broken structure.
        ASSERT_TRUE(qm::HeifItems::parseHeif(written));
        EXPECT_STREQ(nameOf(proofByDecoderInput(original, written)), nameOf(c.expected));
    }
}

TEST(ImageCheckProof, HeicDataThatCannotBeDecodedIsNeverProven)
{
    HeicParts stub;
    stub.coded = qm::heiftest::pattern(18, 3); // not NAL units
    HeicParts cut;
    // The last unit states 66 bytes but only 65 are left.
    cut.coded.resize(cut.coded.size() - 1); // the last NAL unit breaks off
    HeicParts other;
    other.hvcC = qm::heiftest::box("av1C", Bytes(4, 0x81)); // no hvcC at all
    for (const auto& [name, parts] : {std::pair{"stub", stub}, std::pair{"cut short", cut}, std::pair{"no hvcC", other}}) {
        SCOPED_TRACE(name);
        const Bytes heic = synthHeic(parts);
        // The file is compared with itself, so there is no difference to find. The proof has to be
        // withheld because the data could not be decoded in the first place.
        EXPECT_EQ(proofByDecoderInput(heic, heic), Proof::needsDecoding);
    }
}

TEST(ImageCheckProof, RealHeicMetadataEditIsProvenAndRealChangesAreCaught)
{
    const auto heic = encodeHeic(64, 48, gradient);
    if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here";
    // What remains is 19 characters, the length of an Exif date such as "1992:08:15 10:20:30".
    const Bytes exif = qm::heiftest::tiffWithDate(std::string(3000, 'x').substr(0, 19));
    const auto edited = qm::HeifItems::replaceMetadata(*heic, std::span<const std::uint8_t>(exif), std::nullopt);
    ASSERT_TRUE(edited);
    EXPECT_EQ(proofByDecoderInput(*heic, *edited), Proof::proven);
    EXPECT_TRUE(samePictureOf(*heic, *edited, PhotoKind::heic));

    const auto repainted = encodeHeic(64, 48, [](int x, int y) {
        return x < 8 && y < 8 ? Pixel{0, 0, 0} : gradient(x, y);
    });
    ASSERT_TRUE(repainted);
    // The proof only hands the question on; that the pixels changed is then found by decoding, in
    // the next line.
    EXPECT_EQ(proofByDecoderInput(*heic, *repainted), Proof::needsDecoding);
    EXPECT_FALSE(samePictureOf(*heic, *repainted, PhotoKind::heic));
}

TEST(ImageCheckProof, TiffDecoderInputsDecideTheProof)
{
    const TiffFixture rgb = tiffOf(3, 8, PHOTOMETRIC_RGB);
    TiffFixture oneSample = rgb;
    oneSample.planes[0][4] ^= 0x10;
    TiffFixture lzw = rgb;
    lzw.compression = COMPRESSION_LZW;
    TiffFixture predicted = lzw;
    predicted.predictor = 2;
    TiffFixture described = rgb;
    described.description = "A scanned print of the harbour";
    const TiffFixture indexed = tiffOf(1, 8, PHOTOMETRIC_PALETTE);
    TiffFixture repainted = indexed;
    repainted.colormap[indexed.planes[0][0]] ^= 0x0100;
    // The last two fields are separate answers: whether the stored data alone settles the case,
    // and what samePicture says in the end. Another compression ends the proof, yet the decoded
    // samples match, so the pictures are still the same.
    struct Case {
        const char* name;
        TiffFixture original;
        TiffFixture written;
        Proof expected;
        bool same;
    };
    const Case cases[] = {
        {"a description added", rgb, described, Proof::proven, true},
        {"a strip byte", rgb, oneSample, Proof::needsDecoding, false},
        {"the compression", rgb, lzw, Proof::needsDecoding, true},
        {"the predictor", lzw, predicted, Proof::needsDecoding, true},
        {"the colour map", indexed, repainted, Proof::needsDecoding, false},
    };
    ScratchFolder folder{"qm-imagecheck"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiff(folder.file("a.tif"), c.original);
        writeTiff(folder.file("b.tif"), c.written);
        const Bytes a = readBytes(folder.file("a.tif"));
        const Bytes b = readBytes(folder.file("b.tif"));
        EXPECT_STREQ(nameOf(proofByDecoderInput(a, b)), nameOf(c.expected));
        EXPECT_EQ(samePictureOf(a, b, PhotoKind::tiff), c.same);
    }
}

TEST(ImageCheckProof, TiffMetadataWriteMovesDirectoriesAndIsStillProven)
{
    ScratchFolder folder{"qm-imagecheck"};
    TiffFixture tiled = tiffOf(3, 8, PHOTOMETRIC_RGB);
    tiled.width = tiled.height = 20;
    tiled.tile = 16;
    tiled.planes.assign(1, Bytes(20 * 20 * 3, 0x5A));
    for (const auto& [name, fixture] : {std::pair{"strips", tiffOf(3, 16, PHOTOMETRIC_RGB)}, std::pair{"tiles", tiled}}) {
        SCOPED_TRACE(name);
        writeTiff(folder.file("a.tif"), fixture);
        const Bytes original = readBytes(folder.file("a.tif"));
        const auto written = qm::MetadataWriter::write(original, qm::ImageType::tiff, nullptr, dateChanges());
        ASSERT_TRUE(written) << written.error().errorDescription();
        // The write has to change the file, or the proof would be about two identical files.
        EXPECT_NE(original, *written);
        EXPECT_EQ(proofByDecoderInput(original, *written), Proof::proven);
        // A strip or tile byte of the written file, found through its own
        // directory, is then enough to end the proof.
        TIFF* tiff = nullptr;
        writeBytes(folder.file("b.tif"), *written);
        tiff = TIFFOpen(folder.file("b.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::uint64_t* offsets = nullptr;
        TIFFGetField(tiff, TIFFIsTiled(tiff) ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
        ASSERT_NE(offsets, nullptr);
        // The offset is copied out before the file is closed, because closing frees the array that
        // it is read from.
        const std::size_t first = std::size_t(offsets[0]);
        TIFFClose(tiff);
        EXPECT_EQ(proofByDecoderInput(original, flipped(*written, first + 2)), Proof::needsDecoding);
        EXPECT_FALSE(samePictureOf(original, flipped(*written, first + 2), PhotoKind::tiff));
    }
}

TEST(ImageCheckProof, PngDecoderInputsDecideTheProof)
{
    const PngFixture fixture = palettePng();
    const Bytes original = encodePng(fixture);
    const std::vector<Chunk> chunks = chunksOf(original);
    ASSERT_FALSE(chunks.empty());

    auto reordered = chunks; // text chunks behind the picture, in reverse order
    {
        std::vector<Chunk> texts;
        std::erase_if(reordered, [&](const Chunk& c) {
            if (c.first != "tEXt") return false;
            // Inserting at the front turns the order of the text chunks round.
            texts.insert(texts.begin(), c);
            return true;
        });
        // The texts go in just before the last chunk, since IEND has to end the file.
        reordered.insert(reordered.end() - 1, texts.begin(), texts.end());
    }
    auto splitData = chunks; // the IDAT stream cut into two chunks
    {
        const std::size_t at = indexOf(splitData, "IDAT");
        Bytes& data = splitData[at].second;
        // The second half is copied before the chunk is shortened, and the insertion comes last
        // because it can move the list's storage and leave the reference to the data dangling. The
        // two parts must be neighbours, as a PNG decoder joins only consecutive IDAT chunks.
        const Bytes tail(data.begin() + std::ptrdiff_t(data.size() / 2), data.end());
        data.resize(data.size() / 2);
        splitData.insert(splitData.begin() + std::ptrdiff_t(at) + 1, Chunk{"IDAT", tail});
    }
    auto withExif = chunks;
    // Placed right behind the header chunk. The data is a big-endian TIFF header with an entry
    // count of zero.
    withExif.insert(withExif.begin() + 1, Chunk{"eXIf", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}});
    auto idatByte = chunks;
    // The end of a zlib stream holds its checksum, so flipping the last byte spoils the stream
    // without touching the compressed data itself.
    idatByte[indexOf(idatByte, "IDAT")].second.back() ^= 0x01;
    PngFixture otherPalette = fixture;
    otherPalette.palette[fixture.rows[0]].red ^= 0x40;
    PngFixture otherTransparency = fixture;
    // Entry 1 is in use: byte 14 of the rows is 14 * 37 + 11 = 529, which wraps to 17 and is
    // masked to 1. The small step from 128 to 129 therefore reaches the pixels.
    otherTransparency.transparency[1] = 129;
    PngFixture otherPixel = fixture;
    // Byte 5 holds index 4, and the flip makes it 5, which still lies inside the palette of 16.
    otherPixel.rows[5] ^= 0x01;
    PngFixture recompressed = fixture;
    recompressed.compressionLevel = 1;
    recompressed.filters = PNG_FILTER_NONE;

    struct Case {
        const char* name;
        Bytes written;
        Proof expected;
        bool same;
    };
    const Case cases[] = {
        {"text chunks moved and re-ordered", pngOfChunks(reordered), Proof::proven, true},
        {"the image data in two chunks", pngOfChunks(splitData), Proof::proven, true},
        {"an Exif chunk added", pngOfChunks(withExif), Proof::proven, true},
        {"an IDAT byte", pngOfChunks(idatByte), Proof::needsDecoding, false},
        {"a palette entry", encodePng(otherPalette), Proof::needsDecoding, false},
        {"the transparency", encodePng(otherTransparency), Proof::needsDecoding, false},
        {"a pixel", encodePng(otherPixel), Proof::needsDecoding, false},
        {"the same pixels compressed otherwise", encodePng(recompressed), Proof::needsDecoding, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rules out a case whose change left the file as it was; such a case would be proven for
        // the wrong reason.
        EXPECT_NE(c.written, original);
        EXPECT_STREQ(nameOf(proofByDecoderInput(original, c.written)), nameOf(c.expected));
        EXPECT_EQ(samePictureOf(original, c.written, PhotoKind::png), c.same);
    }
}

TEST(ImageCheckProof, BrokenOrForeignFilesAreNeverProven)
{
    const Bytes png = encodePng(palettePng());
    auto badCrc = png;
    const auto chunks = qm::parsePngChunks(png);
    ASSERT_TRUE(chunks);
    // The last byte of a chunk belongs to its checksum, so the image data stays right and only the
    // checksum is wrong.
    for (const qm::PngChunk& chunk : *chunks)
        if (chunk.type == "IDAT") badCrc[chunk.offset + chunk.size() - 1] ^= 0x01;
    auto badZlib = chunksOf(png);
    // A zlib stream cannot begin with a zero byte, because the low four bits of the first byte
    // name the compression method and have to be 8.
    badZlib[indexOf(badZlib, "IDAT")].second[0] = 0;
    struct Case {
        const char* name;
        Bytes original;
        Bytes written;
    };
    // Three cases pair a file with itself, so equal bytes alone are not enough for a proof. Twelve
    // bytes are the size of the IEND chunk: length, type and checksum of four bytes each, and no
    // data.
    const Case cases[] = {
        {"a wrong IDAT checksum in both", badCrc, badCrc},
        {"image data without a zlib header", pngOfChunks(badZlib), pngOfChunks(badZlib)},
        {"cut before IEND", png, prefix(png, png.size() - 12)},
        {"a JPEG", baseJpeg(), baseJpeg()},
        {"a PNG against a HEIC", png, synthHeic({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proofByDecoderInput(c.original, c.written), Proof::needsDecoding);
    }
}

TEST(ImageCheckCorpus, MetadataWritesAreProvenWithoutDecoding)
{
    if (!fs::is_directory(QM_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << QM_CORPUS_DIR;
    // The test is about files changed by ExifTool, so without the tool there is nothing left to
    // check.
    if (!toolAvailable("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    for (const fs::path& path : corpusFiles({".png", ".tif", ".tiff", ".heic"})) {
        SCOPED_TRACE(path.filename().string());
        ScratchFolder folder{"qm-imagecheck"};
        const fs::path copy = folder.file("copy" + path.extension().string());
        fs::copy_file(path, copy);
        ASSERT_TRUE(exiftoolWritesDate(copy));
        const Proof proof = proofByDecoderInput(readBytes(path), readBytes(copy));
        // The metadata sample whose coded image is a stub is left to the decoder.
        EXPECT_STREQ(nameOf(proof), path.filename() == "et-QuickTime.heic" ? "needs decoding" : "proven");
    }
}
