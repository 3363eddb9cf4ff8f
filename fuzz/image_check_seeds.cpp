// Writes the seed inputs of image_check_fuzz into the folder given as the
// first argument: small JPEG, PNG, TIFF and HEIC files of many layouts, each
// behind the byte that makes the fuzz target choose its parser (0 JPEG walk,
// 1 PNG, 2 TIFF, 3 HEIF).

#include "tests/support/TestFiles.h"

#include <cstdio>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set once in main before the first seed is made; put and tiffFile both build their paths on it.
fs::path folder;

// Puts the selector in front of the file's bytes. The fuzz target takes the first byte modulo 4
// and parses only what follows, so 0 to 3 choose a parser directly. Empty bytes still give a seed,
// one byte long.
void put(const std::string& name, std::uint8_t selector, const Bytes& bytes)
{
    Bytes file{selector};
    file.insert(file.end(), bytes.begin(), bytes.end());
    qm::testsupport::writeBytes(folder / name, file);
}

// A fixed pattern instead of random bytes, so each run writes the same samples. The cast keeps the
// low eight bits: i = 7 with salt 1 gives 259 + 11 = 270, stored as 14.
std::uint8_t sample(std::size_t i, int salt) { return std::uint8_t(i * 37 + std::size_t(salt) * 11); }

Bytes jpeg(int width, int height, bool progressive, bool grey)
{
    qm::testsupport::JpegPicture picture{width, height, grey ? 1 : 3};
    picture.quality = 75;
    picture.progressive = progressive;
    // Only the sequential pictures ask for restart markers, so the seeds hold scans with and
    // without them.
    picture.restartInterval = progressive ? 0 : 2;
    // The length 16 is needed because the text contains zero bytes; without it the string would
    // end after "Exif". It counts 6 bytes of Exif prefix, 8 of big-endian TIFF header and 2 for an
    // IFD with no entries.
    picture.markers = {{JPEG_APP0 + 1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)}, {JPEG_COM, "seed"}};
    const std::size_t rowBytes = std::size_t(width) * std::size_t(picture.components);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) picture.samples.push_back(sample(i, y));
    return qm::testsupport::jpegBytes(picture);
}

Bytes png(int width, int height, int colorType, int bitDepth, bool interlaced, bool transparency)
{
    qm::testsupport::PngPicture picture{width, height, colorType, bitDepth, interlaced};
    for (int i = 0; i < 16; ++i) picture.palette.push_back({std::uint8_t(i * 16), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    if (colorType != PNG_COLOR_TYPE_PALETTE) picture.palette.clear();
    if (transparency) {
        // Both forms are filled in because tRNS depends on the colour type: a palette picture has
        // one alpha per entry, here for the first two, while a grey one names a single transparent
        // level.
        picture.transparency = {0, 100};
        picture.transparentLevel = 5;
    }
    picture.texts = {{"Comment", "seed"}};
    picture.rows.resize(qm::testsupport::pngRowBytes(width, colorType, bitDepth) * std::size_t(height));
    // With 8 bits a sample could point past the 16 palette entries, hence the modulo. At 4 bits or
    // fewer no index can exceed 15, so the plain pattern will do.
    for (std::size_t i = 0; i < picture.rows.size(); ++i)
        picture.rows[i] = colorType == PNG_COLOR_TYPE_PALETTE && bitDepth == 8 ? std::uint8_t(i % 16) : sample(i, 1);
    return qm::testsupport::pngBytes(picture);
}

// main fills this by position, so a new or moved field must be matched in each row of its table.
struct TiffLayout {
    std::uint32_t width, height;
    std::uint16_t samples, bits, photometric, compression, predictor, planar, format;
    std::uint32_t tile; // 0 for strips of 16 rows
    bool alpha;
};

// Builds the picture in a scratch file in the seed folder, reads it back and removes it. If the
// file cannot be opened the result is empty. Tags come before pixel data because libtiff fixes the
// layout at the first write.
Bytes tiffFile(const TiffLayout& layout)
{
    const fs::path path = folder / ".seed.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.format);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "seed");
    // libtiff knows this tag only through codecs that support prediction, so it is set after the
    // compression and left out for the value 1, which means no prediction.
    if (layout.predictor > 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.alpha) {
        std::uint16_t kind = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    std::vector<std::uint16_t> map;
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // One block holds the red, green and blue tables in turn. With 4 bits that is 48 values,
        // the tables starting at 0, 16 and 32. With 8 bits the values below wrap: 66 * 999 = 65934
        // is stored as 398.
        map.resize(std::size_t{3} << layout.bits);
        for (std::size_t i = 0; i < map.size(); ++i) map[i] = std::uint16_t(i * 999);
        const std::size_t entries = std::size_t{1} << layout.bits;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }
    // Lets libtiff take RGB rows and convert them itself. Otherwise it would expect subsampled
    // YCbCr data, which does not fit the row size computed below.
    if (layout.compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const int perRow = layout.planar == PLANARCONFIG_CONTIG ? layout.samples : 1;
    // Rounds up to whole bytes: 10 pixels of 4 bits need (40 + 7) / 8 = 5. With separate planes a
    // row holds one sample per pixel.
    const std::size_t rowBytes = (std::size_t(layout.width) * std::size_t(perRow) * layout.bits + 7) / 8;
    if (layout.tile == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        Bytes row(rowBytes);
        const int planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : layout.samples;
        // Planes are the outer loop because compressed rows have to be written in sequence within
        // their strip.
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < layout.height; ++y) {
                for (std::size_t i = 0; i < rowBytes; ++i) row[i] = sample(i, int(y) + plane);
                TIFFWriteScanline(tiff, row.data(), y, std::uint16_t(plane));
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
        // The tile size depends on the sample tags and both tile dimensions, so it can be asked
        // for only now.
        Bytes tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = sample(i, 3);
        // Edge tiles are written whole: a 20 by 20 picture with tiles of 16 gets four, at 0 and 16
        // each way, covering 32 by 32.
        for (std::uint32_t y = 0; y < layout.height; y += layout.tile)
            for (std::uint32_t x = 0; x < layout.width; x += layout.tile) TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
    }
    // Closing writes out the remaining data and the directory, so it must come before the file is
    // read back.
    TIFFClose(tiff);
    Bytes bytes = qm::testsupport::readBytes(path);
    fs::remove(path);
    return bytes;
}

// Encodes one picture in memory. Without an HEVC encoder, or when encoding fails, the result stays
// empty, and the context is still freed.
Bytes heic(int width, int height, bool alpha)
{
    Bytes out;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 50);
        heif_encoder_set_logging_level(encoder, 0);
        heif_image* image = nullptr;
        const auto chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
        heif_image_create(width, height, heif_colorspace_RGB, chroma, &image);
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // The stride may be wider than the pixels of a row, so the loop fills the padding too and
        // leaves no byte unset.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < stride; ++x) plane[y * stride + x] = sample(std::size_t(x), y);
        heif_writer writer{};
        writer.writer_api_version = 1;
        // libheif takes a plain function pointer, so the lambda captures nothing and reaches the
        // output through userdata.
        writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
            auto* target = static_cast<Bytes*>(userdata);
            target->insert(target->end(), static_cast<const std::uint8_t*>(data),
                           static_cast<const std::uint8_t*>(data) + size);
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
        };
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok)
            heif_context_write(context, &writer, &out);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const auto given = qm::testsupport::seedFolder(argc, argv);
    if (!given) return 2;
    folder = *given;

    put("jpeg-baseline", 0, jpeg(16, 16, false, false));
    put("jpeg-progressive", 0, jpeg(24, 8, true, false));
    put("jpeg-grey", 0, jpeg(8, 8, false, true));

    put("png-rgb8", 1, png(8, 6, PNG_COLOR_TYPE_RGB, 8, false, false));
    put("png-grey1", 1, png(9, 5, PNG_COLOR_TYPE_GRAY, 1, false, false));
    put("png-grey16-trns", 1, png(5, 5, PNG_COLOR_TYPE_GRAY, 16, false, true));
    put("png-palette4-trns", 1, png(7, 3, PNG_COLOR_TYPE_PALETTE, 4, false, true));
    put("png-rgba16-interlaced", 1, png(9, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false));
    // At 4 by 4 the second and third Adam7 passes are empty, as they start at column 4 and row 4;
    // the 9 by 9 picture above has pixels in all seven.
    put("png-grey-alpha", 1, png(4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false));

    const TiffLayout tiffs[] = {
        {8, 8, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, false},
        {10, 10, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, false},
        {10, 10, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, true},
        {20, 20, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 16, false},
        {10, 10, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, 0, false},
        {10, 10, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, false},
        {20, 20, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 16, false},
        {8, 8, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, 0, false},
        {32, 8, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, false},
        {16, 16, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, false},
        {8, 8, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_ZSTD, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, false},
    };
    int number = 0;
    // Seeds are named by their place in the table, so a row inserted in the middle renames those
    // after it.
    for (const TiffLayout& layout : tiffs) put("tiff-" + std::to_string(number++), 2, tiffFile(layout));

    put("heic-rgb", 3, heic(64, 48, false));
    put("heic-rgba", 3, heic(32, 32, true));

    return 0;
}
