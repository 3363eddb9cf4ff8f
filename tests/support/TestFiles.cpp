/*
 * Reads and writes whole files, manages a temporary folder and encodes small pictures. One
 * gradient generator feeds the RGB output of the short JPEG and PNG forms, which wrap it in a
 * picture description and pass it to the fuller overloads, and of the TIFF pages; the DNG computes
 * its own 16-bit ramp. JPEG and PNG are built in memory, while the TIFF kinds go straight to disk
 * through libtiff. Each encoder keeps its library's order: create, settings, header, rows, finish,
 * release.
 */
#include "TestFiles.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace qm::testsupport {

namespace fs = std::filesystem;

// The root is kept apart from the path handed out, so that the destructor also removes the folder
// around a leaf. Two random numbers in the name keep parallel runs from sharing a folder.
ScratchFolder::ScratchFolder(const std::string& prefix, const std::string& leaf)
{
    std::random_device random;
    root_ = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    path_ = leaf.empty() ? root_ : root_ / leaf;
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overloads report failures here instead of throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    // An entry gets its permissions back before the increment descends into it, so a locked
    // subfolder can be listed by the time the walk opens it.
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error)
{
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

template <typename Container>
Container readAll(const fs::path& path)
{
    // Streams need not set errno themselves. Clearing it keeps an older error out of the message,
    // and a value still at zero is replaced by a plausible code.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open", path, errno ? errno : ENOENT);
    // Stream buffer iterators take every byte as it is, whitespace included. The extra parentheses
    // keep this from being parsed as a function declaration.
    Container out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read", path, errno ? errno : EIO);
    return out;
}

void writeAll(const fs::path& path, const char* data, std::size_t size)
{
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create", path, errno ? errno : EACCES);
    out.write(data, std::streamsize(size));
    // Closing flushes the buffer, so a late failure such as a full disk is seen by the check below
    // rather than lost in the stream's destructor.
    out.close();
    if (!out) fail("cannot write", path, errno ? errno : EIO);
}

} // namespace

Bytes readBytes(const fs::path& path) { return readAll<Bytes>(path); }

std::string readText(const fs::path& path) { return readAll<std::string>(path); }

void writeBytes(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    writeAll(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void writeText(const fs::path& path, std::string_view text) { writeAll(path, text.data(), text.size()); }

std::optional<fs::path> seedFolder(int argc, char** argv)
{
    if (argc != 2) {
        // argv[0] can be missing when argc is 0, hence the fixed name.
        std::fprintf(stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "seeds");
        return std::nullopt;
    }
    fs::path folder = argv[1];
    fs::create_directories(folder);
    return folder;
}

Bytes rgbPixels(int width, int height)
{
    Bytes rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            // The divisor makes the last column exactly 255: at width 5, x = 2 gives 2 * 255 / 4 =
            // 127 and x = 4 gives 255. For a width of 1 the divisor stays 1 and red is 0. Green
            // does the same by row, and blue wraps after 255.
            p[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = std::uint8_t((x + y) & 0xff);
        }
    return rgb;
}

Bytes jpegBytes(int width, int height) { return jpegBytes(JpegPicture{width, height, 3, rgbPixels(width, height)}); }

Bytes jpegBytes(const JpegPicture& picture)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before the compressor is created, which may already
    // report through it. The standard one exits the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer lets libjpeg allocate and grow the memory, which then belongs to
    // this function.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = picture.components;
    info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space and overwrite earlier choices, so the input is
    // described above and the overrides come below. The progressive script follows the colour
    // space because it depends on it.
    jpeg_set_defaults(&info);
    if (picture.storedAsRgb) jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, picture.quality, TRUE);
    if (picture.progressive) jpeg_simple_progression(&info);
    info.restart_interval = unsigned(picture.restartInterval);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts extra markers only between the start of compression and the first scanline.
    for (const auto& [marker, contents] : picture.markers)
        jpeg_write_marker(&info, marker, reinterpret_cast<const JOCTET*>(contents.data()), unsigned(contents.size()));
    const std::size_t rowBytes = std::size_t(picture.width) * std::size_t(picture.components);
    Bytes row(rowBytes);
    // jpeg_write_scanlines advances next_scanline, which also picks the source row. The samples
    // must hold height * rowBytes bytes; each row is copied because libjpeg wants a non-const
    // pointer.
    while (info.next_scanline < info.image_height) {
        std::copy_n(picture.samples.begin() + std::ptrdiff_t(std::size_t(info.next_scanline) * rowBytes), rowBytes,
                    row.begin());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // Copied before the free below; destroying the compressor does not release this buffer.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

std::size_t pngRowBytes(int width, int colorType, int bitDepth)
{
    const int channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                             ? 2
                         : colorType == PNG_COLOR_TYPE_RGB                                    ? 3
                                                                                              : 4;
    // Rounds up to whole bytes, as PNG rows start on a byte: 10 grey pixels of 1 bit give (10 + 7)
    // / 8 = 2.
    return (std::size_t(width) * std::size_t(channels) * std::size_t(bitDepth) + 7) / 8;
}

Bytes pngBytes(int width, int height)
{
    return pngBytes(PngPicture{.width = width, .height = height, .rows = rgbPixels(width, height)});
}

Bytes pngBytes(const PngPicture& picture)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            // The pointer is the address of the output vector registered above, so encoded chunks
            // are appended in order.
            auto* target = static_cast<Bytes*>(png_get_io_ptr(p));
            target->insert(target->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), picture.bitDepth,
                 picture.colorType, picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const auto& [red, green, blue] : picture.palette) palette.push_back(png_color{red, green, blue});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    const std::uint16_t level = picture.transparentLevel.value_or(0);
    // The level fills red, green, blue and grey alike, so the same value serves both RGB and grey
    // pictures; the palette index stays 0.
    png_color_16 colour{0, level, level, level, level};
    if (!picture.transparency.empty() || picture.transparentLevel)
        png_set_tRNS(png, info, picture.transparency.empty() ? nullptr : picture.transparency.data(),
                     int(picture.transparency.size()), picture.transparentLevel ? &colour : nullptr);
    std::vector<png_text> texts;
    for (const auto& [key, text] : picture.texts) {
        png_text entry{};
        entry.compression = PNG_TEXT_COMPRESSION_NONE;
        // png_text has non-const pointers, but libpng copies the strings in png_set_text.
        entry.key = const_cast<char*>(key.c_str());
        entry.text = const_cast<char*>(text.c_str());
        entry.text_length = text.size();
        texts.push_back(entry);
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), int(texts.size()));
    // Zero is a real choice and is passed on: level 0 stores the data uncompressed.
    if (picture.compressionLevel >= 0) png_set_compression_level(png, picture.compressionLevel);
    if (picture.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, picture.filters);
    png_write_info(png, info);
    const std::size_t rowBytes = pngRowBytes(picture.width, picture.colorType, picture.bitDepth);
    std::vector<png_bytep> rows;
    // These pointers lead into the caller's rows, which must hold height * rowBytes bytes.
    // png_write_image makes the Adam7 passes itself, so whole rows serve interlaced pictures too.
    for (int y = 0; y < picture.height; ++y)
        rows.push_back(const_cast<png_bytep>(picture.rows.data()) + std::size_t(y) * rowBytes);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void writeTiff(const fs::path& path, int width, int height, const std::map<int, std::string>& asciiTags,
               const TiffLayout& layout)
{
    // In libtiff's modes the b means big-endian, not binary, and l means little-endian.
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    if (!tiff) throw std::runtime_error("libtiff cannot create " + path.string());
    // Writing a directory starts an empty one, so the fields are set again for each page.
    for (int page = 0; page < layout.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        if (layout.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, std::uint16_t(page), std::uint16_t(layout.pages));
        }
        // Each tag must be one that libtiff takes as a single string, because the arguments are
        // variadic and unchecked.
        if (page == 0)
            for (const auto& [tag, text] : asciiTags) TIFFSetField(tiff, ttag_t(tag), text.c_str());
        Bytes rgb = rgbPixels(width, height);
        // The shift wraps within a byte: on page 1 a sample of 255 becomes 0.
        for (std::uint8_t& sample : rgb) sample = std::uint8_t(sample + page);
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tiff, &rgb[std::size_t(y) * std::size_t(width) * 3], uint32_t(y), 0);
        // TIFFClose writes the last directory, so three pages need this call only after pages 0
        // and 1.
        if (page + 1 < layout.pages && !TIFFWriteDirectory(tiff)) {
            TIFFClose(tiff);
            throw std::runtime_error("libtiff cannot write a page of " + path.string());
        }
    }
    TIFFClose(tiff);
}

void writeDng(const fs::path& path, int width, int height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) throw std::runtime_error("libtiff cannot create " + path.string());
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Quillmere");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test Camera");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Quillmere Test Camera");
    const std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    // Row by row, the 2x2 tile is red, green, green, blue. Its length is passed before the
    // pointer, unlike the repeat sizes, which are always two.
    const std::uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        // At the default 64x48 the values run from 1000 to 1000 + 40 * 63 + 20 * 47 = 4460, well
        // within 16 bits.
        for (int x = 0; x < width; ++x) row[std::size_t(x)] = std::uint16_t(1000 + 40 * x + 20 * y);
        TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(tiff);
}

} // namespace qm::testsupport
