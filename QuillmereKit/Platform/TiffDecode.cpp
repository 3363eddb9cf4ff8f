// TIFF decoding through libtiff, read from memory. This is the one file that
// talks to libtiff.
//
// libtiff reports errors through handlers and return values rather than by
// jumping, so every failure is a return value here. Its messages go to
// handlers of the open file that swallow them; the process-wide handlers,
// which a few code paths of libtiff still use, are silenced once.

#include "QuillmereKit/Platform/PixelDecode.h"

#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/FileReader.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace qm::PixelDecode {
namespace {

// The file's bytes as libtiff's client I/O sees them: read, seek, size and a
// read-only "mapping" that is simply the memory itself.
// A file on disk is read by offset instead (`fd` set, `data` unused) and is
// never mapped.
struct MemoryFile {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position;
    int fd = -1;
};

MemoryFile& fileOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryFile& file = fileOf(handle);
    if (size <= 0 || file.position >= file.size) return 0;
    std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.size - file.position);
    if (file.fd >= 0)
        count =
            FileOps::readAt(file.fd, file.position, std::span(static_cast<std::uint8_t*>(buffer), std::size_t(count)));
    else
        std::memcpy(buffer, file.data + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile& file = fileOf(handle);
    constexpr auto failed = static_cast<toff_t>(-1);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(file.position);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(file.size);
    else if (whence != SEEK_SET)
        return failed;
    // Relative seeks backwards arrive as the two's complement of the distance.
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target) || target < 0) return failed;
    file.position = static_cast<std::uint64_t>(target);
    return file.position;
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) { return fileOf(handle).size; }

int mapProc(thandle_t handle, void** base, toff_t* size)
{
    MemoryFile& file = fileOf(handle);
    // A file on disk is read, never mapped: a file cut short under a mapping
    // would kill the process.
    if (file.fd >= 0) return 0;
    // libtiff only reads through the mapping of a file opened for reading.
    *base = const_cast<std::uint8_t*>(file.data);
    *size = file.size;
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

int swallowMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silenceProcessWideHandlers()
{
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle openInMemory(MemoryFile& file, std::uint64_t maxAllocation)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), swallowMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), swallowMessage, nullptr);
    const std::uint64_t maxAlloc = std::min<std::uint64_t>(maxAllocation, std::numeric_limits<tmsize_t>::max());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAlloc));
    return TiffHandle(TIFFClientOpenExt("memory", "r", &file, readProc, writeProc, seekProc, closeProc,
                                        sizeProc, mapProc, unmapProc, options.get()));
}

// The fields of the first directory that say how its samples are laid out.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t bitsPerSample = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t planarConfig = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = 0xFFFF; // none given
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
};

std::optional<Layout> readLayout(TIFF* tiff)
{
    Layout layout;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width)) return std::nullopt;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height)) return std::nullopt;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric);
    layout.tiled = TIFFIsTiled(tiff) != 0;
    if (layout.samplesPerPixel == 0 || layout.bitsPerSample == 0) return std::nullopt;

    // JPEG-compressed YCbCr comes out of the codec as RGB, as every viewer
    // shows it; the strip sizes follow the setting.
    if (layout.compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR) {
        if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return std::nullopt;
        layout.photometric = PHOTOMETRIC_RGB;
    }
    return layout;
}

Bitmap::Model modelOf(std::uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: return Bitmap::grey;
    case PHOTOMETRIC_MINISWHITE: return Bitmap::greyWhiteIsZero;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE: return Bitmap::rgb;
    case PHOTOMETRIC_SEPARATED: return Bitmap::cmyk;
    case PHOTOMETRIC_YCBCR: return Bitmap::ycbcr;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return Bitmap::lab;
    default: return Bitmap::other;
    }
}

std::uint32_t alphaOf(TIFF* tiff)
{
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds) return Bitmap::alphaNone;
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) return Bitmap::alphaPremultipliedLast;
    if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return Bitmap::alphaLast;
    return Bitmap::alphaNoneSkipLast;
}

std::uint32_t byteOrderOf(std::uint32_t bitsPerSample)
{
    // libtiff hands out samples wider than a byte in the machine's order.
    constexpr bool little = std::endian::native == std::endian::little;
    if (bitsPerSample == 16) return little ? Bitmap::byteOrder16Little : Bitmap::byteOrder16Big;
    if (bitsPerSample == 32) return little ? Bitmap::byteOrder32Little : Bitmap::byteOrder32Big;
    return 0;
}

std::uint32_t bitmapInfoOf(TIFF* tiff, const Layout& layout)
{
    std::uint32_t info = alphaOf(tiff) | byteOrderOf(layout.bitsPerSample);
    info |= static_cast<std::uint32_t>(modelOf(layout.photometric)) << Bitmap::modelShift;
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) info |= Bitmap::floatComponents;
    if (layout.sampleFormat == SAMPLEFORMAT_INT) info |= Bitmap::signedSamples;
    if (layout.planarConfig == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1) info |= Bitmap::planar;
    return info;
}

// How the decoded samples are cut into pieces: strips (whole rows) or tiles.
struct Pieces {
    std::uint32_t count = 0;
    std::uint64_t totalBytes = 0;
    // Pixels and bytes per row of a piece, and rows of all pieces together.
    std::uint64_t pixelsPerRow = 0;
    std::uint64_t bytesPerRow = 0;
    std::uint64_t rowCount = 0;
};

// The decoded size of strip `strip`: the last strip of each plane may hold
// fewer rows than the others.
std::uint64_t stripBytes(TIFF* tiff, const Layout& layout, std::uint32_t rowsPerStrip,
                         std::uint32_t stripsPerPlane, std::uint32_t strip)
{
    const std::uint64_t firstRow = std::uint64_t{strip % stripsPerPlane} * rowsPerStrip;
    const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerStrip, layout.height - firstRow));
    return TIFFVStripSize64(tiff, rows);
}

std::optional<Pieces> stripPieces(TIFF* tiff, const Layout& layout)
{
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
    const std::uint32_t stripsPerPlane = layout.height / rowsPerStrip + (layout.height % rowsPerStrip != 0);
    const std::uint32_t planes = layout.planarConfig == PLANARCONFIG_SEPARATE ? layout.samplesPerPixel : 1;

    Pieces pieces;
    pieces.count = TIFFNumberOfStrips(tiff);
    const auto expected = multiplied(stripsPerPlane, planes);
    if (pieces.count == 0 || !expected || *expected != pieces.count) return std::nullopt;
    for (std::uint32_t strip = 0; strip < pieces.count; ++strip) {
        const std::uint64_t bytes = stripBytes(tiff, layout, rowsPerStrip, stripsPerPlane, strip);
        if (bytes == 0 || __builtin_add_overflow(pieces.totalBytes, bytes, &pieces.totalBytes)) return std::nullopt;
    }
    pieces.pixelsPerRow = layout.width;
    pieces.bytesPerRow = TIFFScanlineSize64(tiff);
    pieces.rowCount = std::uint64_t{layout.height} * planes;
    return pieces;
}

std::optional<Pieces> tilePieces(TIFF* tiff)
{
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength))
        return std::nullopt;
    Pieces pieces;
    pieces.count = TIFFNumberOfTiles(tiff);
    const std::uint64_t tileBytes = TIFFTileSize64(tiff);
    const auto total = multiplied(pieces.count, tileBytes);
    if (pieces.count == 0 || tileBytes == 0 || !total) return std::nullopt;
    pieces.totalBytes = *total;
    pieces.pixelsPerRow = tileWidth;
    pieces.bytesPerRow = TIFFTileRowSize64(tiff);
    pieces.rowCount = std::uint64_t{pieces.count} * tileLength;
    return pieces;
}

// Decodes every strip or tile, in file order, one after the other into
// `out`, which must hold exactly their decoded bytes.
bool readPieces(TIFF* tiff, const Layout& layout, const Pieces& pieces, std::vector<std::uint8_t>& out)
{
    std::uint64_t offset = 0;
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t stripsPerPlane = 1;
    if (!layout.tiled) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
        stripsPerPlane = layout.height / rowsPerStrip + (layout.height % rowsPerStrip != 0);
    }
    for (std::uint32_t piece = 0; piece < pieces.count; ++piece) {
        const std::uint64_t size = layout.tiled ? TIFFTileSize64(tiff)
                                                : stripBytes(tiff, layout, rowsPerStrip, stripsPerPlane, piece);
        if (size > out.size() - offset) return false;
        const auto wanted = static_cast<tmsize_t>(size);
        const tmsize_t got = layout.tiled ? TIFFReadEncodedTile(tiff, piece, out.data() + offset, wanted)
                                          : TIFFReadEncodedStrip(tiff, piece, out.data() + offset, wanted);
        if (got != wanted) return false;
        offset += size;
    }
    return offset == out.size();
}

// Palette indices turned into 16-bit RGB through the colour map, so that a
// changed colour map shows as changed pixels.
std::optional<std::vector<std::uint8_t>> expandPalette(TIFF* tiff, const Layout& layout, const Pieces& pieces,
                                                       const std::vector<std::uint8_t>& indices,
                                                       std::size_t encodedSize, const Limits& limits)
{
    const std::uint32_t bits = layout.bitsPerSample;
    if (layout.samplesPerPixel != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return std::nullopt;
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return std::nullopt;

    const auto outRow = multiplied(pieces.pixelsPerRow, 6);
    const auto outTotal = outRow ? multiplied(*outRow, pieces.rowCount) : std::nullopt;
    if (!outTotal || !withinLimits(pieces.pixelsPerRow, pieces.rowCount, *outTotal, encodedSize, limits))
        return std::nullopt;
    if ((pieces.pixelsPerRow * bits + 7) / 8 > pieces.bytesPerRow) return std::nullopt;
    if (pieces.bytesPerRow * pieces.rowCount > indices.size()) return std::nullopt;

    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(*outTotal) + kHeaderRoom);
    rgb.resize(static_cast<std::size_t>(*outTotal));
    std::uint16_t* target = reinterpret_cast<std::uint16_t*>(rgb.data());
    for (std::uint64_t row = 0; row < pieces.rowCount; ++row) {
        const std::uint8_t* source = indices.data() + row * pieces.bytesPerRow;
        for (std::uint64_t x = 0; x < pieces.pixelsPerRow; ++x) {
            std::uint32_t index = 0;
            if (bits == 16) {
                std::uint16_t wide = 0;
                std::memcpy(&wide, source + 2 * x, 2);
                index = wide;
            } else {
                const std::uint64_t bit = x * bits;
                index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            }
            std::uint16_t colour[3] = {red[index], green[index], blue[index]};
            std::memcpy(target, colour, sizeof colour);
            target += 3;
        }
    }
    return rgb;
}

} // namespace

namespace {

// Decodes the directory that libtiff stands on.
std::optional<DecodedImage> decodeDirectory(TIFF* tiff, std::size_t fileSize, const Limits& limits)
{
    const auto layout = readLayout(tiff);
    if (!layout) return std::nullopt;
    const auto pieces = layout->tiled ? tilePieces(tiff) : stripPieces(tiff, *layout);
    if (!pieces || !withinLimits(layout->width, layout->height, pieces->totalBytes, fileSize, limits))
        return std::nullopt;

    DecodedImage image;
    image.width = layout->width;
    image.height = layout->height;
    image.bitsPerPixel = std::uint32_t{layout->samplesPerPixel} * layout->bitsPerSample;
    image.bytesPerRow = pieces->bytesPerRow;
    image.bitmapInfo = bitmapInfoOf(tiff, *layout);
    allocatePixels(image, static_cast<std::size_t>(pieces->totalBytes));
    if (!readPieces(tiff, *layout, *pieces, image.pixels)) return std::nullopt;

    if (layout->photometric == PHOTOMETRIC_PALETTE) {
        auto rgb = expandPalette(tiff, *layout, *pieces, image.pixels, fileSize, limits);
        if (!rgb) return std::nullopt;
        image.pixels = std::move(*rgb);
        image.bitsPerPixel = 48;
        image.bytesPerRow = pieces->pixelsPerRow * 6;
        image.bitmapInfo = (image.bitmapInfo & ~std::uint32_t{0xF000}) | byteOrderOf(16);
    }
    return image;
}

// The encoded strips or tiles of the directory libtiff stands on, one after
// the other, for a page that the decoder does not take (an unusual codec of a
// thumbnail page): compared as stored, they still show any change.
std::optional<std::vector<std::uint8_t>> rawPieces(TIFF* tiff, std::uint64_t budget)
{
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint64_t* sizes = nullptr;
    if (count == 0 || !TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !sizes)
        return std::nullopt;
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < count; ++k)
        if (__builtin_add_overflow(total, sizes[k], &total) || total > budget) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
    std::uint64_t at = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (sizes[k] == 0) continue;
        const auto size = static_cast<tmsize_t>(sizes[k]);
        const tmsize_t got = tiled ? TIFFReadRawTile(tiff, k, out.data() + at, size)
                                   : TIFFReadRawStrip(tiff, k, out.data() + at, size);
        if (got != size) return std::nullopt;
        at += sizes[k];
    }
    return out;
}

// A page as the picture check compares it: its decoded pixels behind a
// geometry header, or its raw pieces behind "raw <size>;".
std::optional<std::vector<std::uint8_t>> pageBytes(TIFF* tiff, std::size_t fileSize, const Limits& limits,
                                                   std::uint64_t budget)
{
    if (auto image = decodeDirectory(tiff, fileSize, limits)) {
        if (image->pixels.size() > budget) return std::nullopt;
        const std::string header = std::to_string(image->width) + "x" + std::to_string(image->height) + " "
            + std::to_string(image->bitsPerPixel) + " " + std::to_string(image->bytesPerRow) + " "
            + std::to_string(image->bitmapInfo) + ";";
        image->pixels.insert(image->pixels.begin(), header.begin(), header.end());
        return std::move(image->pixels);
    }
    auto raw = rawPieces(tiff, budget);
    if (!raw) return std::nullopt;
    const std::string header = "raw " + std::to_string(raw->size()) + ";";
    raw->insert(raw->begin(), header.begin(), header.end());
    return raw;
}

// The SubIFD offsets of the directory libtiff stands on.
std::vector<std::uint64_t> subDirectories(TIFF* tiff)
{
    std::uint16_t count = 0;
    std::uint64_t* offsets = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) || !offsets) return {};
    return std::vector<std::uint64_t>(offsets, offsets + count);
}

// More pages than this are not a photo's.
constexpr std::size_t kMaxPages = 1024;

} // namespace

std::optional<DecodedImage> decodeTiff(std::span<const std::uint8_t> file, const Limits& limits)
{
    if (file.size() < 8) return std::nullopt;
    silenceProcessWideHandlers();
    try {
        MemoryFile memory{file.data(), file.size(), 0};
        TiffHandle tiff = openInMemory(memory, limits.maxBytes);
        if (!tiff) return std::nullopt;
        return decodeDirectory(tiff.get(), file.size(), limits);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> tiffLaterPages(std::span<const std::uint8_t> file, const Limits& limits)
{
    if (file.size() < 8) return std::nullopt;
    silenceProcessWideHandlers();
    try {
        MemoryFile memory{file.data(), file.size(), 0};
        TiffHandle tiff = openInMemory(memory, limits.maxBytes);
        if (!tiff) return std::nullopt;
        std::uint64_t budget = limits.maxBytes;
        std::vector<std::uint8_t> out;
        auto add = [&](std::string_view name) {
            auto page = pageBytes(tiff.get(), file.size(), limits, budget);
            if (!page) return false;
            budget -= page->size() < budget ? page->size() : budget;
            const std::string header = std::string(name) + ";";
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), page->begin(), page->end());
            return true;
        };
        // The SubIFDs of every page of the main chain, then the pages of the
        // chain after the first, each named by where it stands.
        std::vector<std::pair<std::string, std::uint64_t>> subs;
        std::size_t pages = 0;
        for (tdir_t page = 0;; ++page) {
            if (++pages > kMaxPages) return std::nullopt;
            if (page > 0 && !add("page " + std::to_string(page))) return std::nullopt;
            const auto offsets = subDirectories(tiff.get());
            for (std::size_t k = 0; k < offsets.size(); ++k)
                subs.emplace_back("page " + std::to_string(page) + " sub " + std::to_string(k), offsets[k]);
            if (TIFFLastDirectory(tiff.get())) break;
            if (!TIFFReadDirectory(tiff.get())) return std::nullopt;
        }
        for (const auto& [name, offset] : subs) {
            if (++pages > kMaxPages) return std::nullopt;
            if (!TIFFSetSubDirectory(tiff.get(), offset) || !add(name)) return std::nullopt;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<TiffRgba> decodeTiffRgba(const FileReader& file, std::uint32_t minSide, std::uint64_t maxPixels)
{
    if (!file.isRegular()) return std::nullopt;
    silenceProcessWideHandlers();
    try {
        MemoryFile source{nullptr, file.size(), 0, file.fd()};
        TiffHandle tiff = openInMemory(source, maxPixels * 4 + 4096);
        if (!tiff) return std::nullopt;

        // The smallest directory whose picture is big enough, else the
        // largest one within the limit.
        std::uint16_t mainOrientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &mainOrientation);
        int chosen = -1;
        std::uint64_t chosenPixels = 0;
        bool chosenBigEnough = false;
        char message[1024];
        for (int index = 0; index < 16; ++index) {
            std::uint32_t width = 0, height = 0;
            TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
            const std::uint64_t pixels = std::uint64_t(width) * height;
            if (pixels > 0 && pixels <= maxPixels && TIFFRGBAImageOK(tiff.get(), message)) {
                const bool bigEnough = std::max(width, height) >= minSide;
                const bool better = chosen < 0 || (bigEnough && (!chosenBigEnough || pixels < chosenPixels)) ||
                    (!bigEnough && !chosenBigEnough && pixels > chosenPixels);
                if (better) {
                    chosen = index;
                    chosenPixels = pixels;
                    chosenBigEnough = bigEnough;
                }
            }
            if (!TIFFReadDirectory(tiff.get())) break;
        }
        if (chosen < 0 || !TIFFSetDirectory(tiff.get(), tdir_t(chosen))) return std::nullopt;

        TIFFRGBAImage decoder{};
        if (!TIFFRGBAImageBegin(&decoder, tiff.get(), 0, message)) return std::nullopt;
        std::uint16_t orientation = mainOrientation;
        if (chosen > 0) TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
        // Rows as stored; the caller turns the picture, in all eight ways
        // (libtiff only flips).
        decoder.req_orientation = decoder.orientation;
        TiffRgba result;
        RgbaImage& image = result.image;
        result.orientation = orientation;
        image.width = decoder.width;
        image.height = decoder.height;
        image.pixels.resize(std::size_t(image.width) * image.height * 4);
        const int ok = TIFFRGBAImageGet(&decoder, reinterpret_cast<std::uint32_t*>(image.pixels.data()), image.width,
                                        image.height);
        TIFFRGBAImageEnd(&decoder);
        if (!ok) return std::nullopt;
        // The raster holds ABGR words: R, G, B, A bytes on a little-endian
        // machine.
        if constexpr (std::endian::native == std::endian::big)
            for (std::size_t i = 0; i < image.pixels.size(); i += 4)
                std::reverse(&image.pixels[i], &image.pixels[i + 4]);
        return result;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace qm::PixelDecode
