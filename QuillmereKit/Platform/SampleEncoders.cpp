/*
 * Turns a block of RGB pixels into a complete JPEG, TIFF, PNG or HEIC file in memory, with the
 * given properties embedded. encode() checks the pixel buffer, takes the Exiv2 lock, converts the
 * property dictionaries into one Metadata value and then branches on the container. JPEG and TIFF
 * are first encoded bare and then reopened through Exiv2, which writes EXIF and IPTC into them.
 * PNG and HEIC instead receive a ready EXIF block and an XMP packet made from the IPTC values,
 * which their own libraries store while encoding. The helpers report failure as an empty optional
 * that becomes encodingFailed, except that HEIC returns its own Failure so that a missing encoder
 * can be told apart. The metadata helpers call Exiv2 without locking, so they rely on encode()
 * holding the lock.
 */
#include "QuillmereKit/Platform/SampleEncoders.h"

#include "QuillmereKit/Platform/Exiv2Setup.h"
#include "QuillmereKit/Platform/LibheifSetup.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

// Exiv2 0.27 declares its owning pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace qm::SampleEncoders {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Metadata: the property dictionaries as Exiv2 values.

struct Metadata {
    // Filled by addExif with keys of both the Photo and the Image group.
    Exiv2::ExifData exif;
    // Written as IPTC into JPEG and TIFF, but converted to XMP for PNG and HEIC.
    Exiv2::IptcData iptc;
    // Text chunks of a PNG: keyword and UTF-8 text.
    std::vector<std::pair<std::string, std::string>> pngTexts;
};

// The platform's names of IPTC properties where the metadata library names
// the same dataset differently.
std::string iptcDatasetName(const std::string& key)
{
    static const std::pair<const char*, const char*> renamed[] = {
        {"Caption/Abstract", "Caption"},
        {"DigitalCreationDate", "DigitizationDate"},
        {"DigitalCreationTime", "DigitizationTime"},
        {"By-line", "Byline"},
        {"By-lineTitle", "BylineTitle"},
        {"CopyrightNotice", "Copyright"},
        {"Province/State", "ProvinceState"},
        {"Country/PrimaryLocationName", "CountryName"},
        {"Country/PrimaryLocationCode", "CountryCode"},
        {"Writer/Editor", "Writer"},
    };
    for (const auto& [from, to] : renamed)
        if (key == from) return to;
    // A key outside the table passes through unchanged; if Exiv2 does not know it either, IptcKey
    // throws in addIptc and the property is dropped.
    return key;
}

bool allDigits(const std::string& text, std::size_t from, std::size_t count)
{
    // The range is checked first, so a text that is too short gives false instead of iterators
    // past its end.
    if (from + count > text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// IPTC dates and times are given in their stored form ("yyyyMMdd",
// "HHmmss+HHmm"); the metadata library reads them in the extended form.
std::string iptcText(const std::string& dataset, const std::string& text)
{
    // The dataset is compared after iptcDatasetName has run, hence DigitizationDate and not
    // DigitalCreationDate. The eight digits are cut into 4, 2 and 2 and joined with hyphens.
    if ((dataset == "DateCreated" || dataset == "DigitizationDate") && text.size() == 8 && allDigits(text, 0, 8))
        return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
    if (dataset == "TimeCreated" || dataset == "DigitizationTime") {
        // "142530+0230" has 11 characters and becomes "14:25:30+02:30"; "142530" has 6 and is
        // taken as UTC, "14:25:30+00:00". Any other length, such as "142530Z", falls through and
        // is returned as it came, leaving Exiv2 to accept or reject it.
        if (text.size() >= 6 && allDigits(text, 0, 6)) {
            std::string result = text.substr(0, 2) + ":" + text.substr(2, 2) + ":" + text.substr(4, 2);
            if (text.size() == 11 && (text[6] == '+' || text[6] == '-') && allDigits(text, 7, 4))
                return result + text[6] + text.substr(7, 2) + ":" + text.substr(9, 2);
            if (text.size() == 6) return result + "+00:00";
        }
    }
    return text;
}

// Flattens a property to one text. Exiv2 reads a value of several components from text separated
// by spaces, so a list of "2", "3" becomes "2 3".
std::string joined(const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    std::string result;
    for (const auto& item : std::get<std::vector<std::string>>(value)) {
        if (!result.empty()) result += ' ';
        result += item;
    }
    return result;
}

// Adds one EXIF or TIFF property; a name the library does not know, or a
// value it cannot read for the tag's type, is left out.
void addExif(Exiv2::ExifData& exif, const std::string& group, const std::string& name, const PropertyValue& value)
{
    try {
        // The constructor throws for an unknown tag name, which the catch below turns into a
        // skipped property. A TIFF property "Orientation" is looked up as
        // "Exif.Image.Orientation".
        Exiv2::ExifKey key("Exif." + group + "." + name);
        // The value object takes the tag's default type, so the same text is parsed as a rational,
        // a short or ASCII as the tag demands.
        Exiv2::Value::AutoPtr v = Exiv2::Value::create(key.defaultTypeId());
        if (v->read(joined(value)) != 0) return;
        // Exiv2 stores a copy of the value; v still owns the one created here and frees it.
        exif.add(key, v.get());
    } catch (const std::exception&) {
    }
}

// Adds each item of a property as a separate datum, because a repeatable IPTC dataset such as
// Keywords holds one value per entry. This differs from addExif, which joins a list into one
// value.
void addIptc(Exiv2::IptcData& iptc, const std::string& name, const PropertyValue& value)
{
    const std::string dataset = iptcDatasetName(name);
    std::vector<std::string> items;
    if (const auto* text = std::get_if<std::string>(&value)) items.push_back(*text);
    else items = std::get<std::vector<std::string>>(value);
    try {
        // An unknown dataset throws here, before the loop, so the whole property is left out.
        Exiv2::IptcKey key("Iptc.Application2." + dataset);
        for (const auto& item : items) {
            Exiv2::Value::AutoPtr v = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(key.tag(), key.record()));
            // An item that cannot be read is skipped alone; the remaining items of the list are
            // still added.
            if (v->read(iptcText(dataset, item)) != 0) continue;
            iptc.add(key, v.get());
        }
    } catch (const std::exception&) {
    }
}

// Sorts the properties by dictionary. Entries that Exiv2 rejects vanish silently in addExif and
// addIptc, so a bad property does not make the encode fail.
Metadata metadataFrom(const Properties& properties)
{
    Metadata metadata;
    for (const auto& [dictionary, map] : properties) {
        for (const auto& [key, value] : map) {
            switch (dictionary) {
            // Photo is Exiv2's group for the Exif sub-directory and Image the one for the main
            // TIFF directory, so the two dictionaries land in different directories of the same
            // EXIF data.
            case PropertyDictionary::exif: addExif(metadata.exif, "Photo", key, value); break;
            case PropertyDictionary::tiff: addExif(metadata.exif, "Image", key, value); break;
            case PropertyDictionary::iptc: addIptc(metadata.iptc, key, value); break;
            case PropertyDictionary::png: metadata.pngTexts.emplace_back(key, joined(value)); break;
            }
        }
    }
    return metadata;
}

// The EXIF as a TIFF structure (byte-order mark first), as the eXIf chunk of
// a PNG and the Exif item of a HEIC hold it.
std::optional<Bytes> exifBlock(const Exiv2::ExifData& exif)
{
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        return Bytes(blob.begin(), blob.end());
    } catch (const std::exception&) {
        // No value means that encoding failed, which is different from an empty block. encodePng
        // and encodeHeic give up on the first and simply write no EXIF for the second.
        return std::nullopt;
    }
}

// The XMP equivalents of the IPTC properties, for containers without an IPTC
// block; an empty text when there are none.
std::optional<std::string> xmpPacketForIptc(const Exiv2::IptcData& iptc)
{
    if (iptc.empty()) return std::string();
    try {
        Exiv2::XmpData xmp;
        Exiv2::copyIptcToXmp(iptc, xmp);
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::omitPacketWrapper) != 0) return std::nullopt;
        return packet;
    } catch (const std::exception&) {
        // As in exifBlock, no value is a failure, while the empty text returned above means there
        // is nothing to write.
        return std::nullopt;
    }
}

// Writes EXIF and IPTC into an encoded JPEG or TIFF held in memory.
std::optional<Bytes> withMetadata(const Bytes& encoded, const Metadata& metadata)
{
    try {
        // Exiv2 recognises the format from the bytes themselves, so one function serves both JPEG
        // and TIFF.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        if (!image.get()) return std::nullopt;
        // The existing metadata is read before anything is merged. For a TIFF this includes the
        // tags that describe the image, such as its size and strips, which have to survive the
        // rewrite.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        for (const auto& datum : metadata.exif) {
            // ExifData permits several entries with one key, so the old entry is erased before the
            // new one is added. A TIFF from encodeTiffPixels already has an Orientation of 1; a
            // supplied value of 6 replaces it instead of standing beside it.
            auto existing = exif.findKey(Exiv2::ExifKey(datum.key()));
            if (existing != exif.end()) exif.erase(existing);
            exif.add(datum);
        }
        Exiv2::IptcData& iptc = image->iptcData();
        for (const auto& datum : metadata.iptc) iptc.add(datum);
        // The changes so far exist only in the image object; this call rewrites the in-memory
        // file, which is then read back through io().
        image->writeMetadata();

        Exiv2::BasicIo& io = image->io();
        const long size = io.size();
        // Writing may leave the position anywhere, so it is set back to the start before the whole
        // file is read.
        if (size <= 0 || io.seek(0, Exiv2::BasicIo::beg) != 0) return std::nullopt;
        Bytes result(static_cast<std::size_t>(size));
        if (io.read(result.data(), size) != size) return std::nullopt;
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// JPEG (libjpeg-turbo). Its errors jump back to the setjmp point; no object
// with a destructor lives in the function that calls setjmp.

struct JpegErrors {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegFail casts
    // it to JpegErrors to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. An error_exit handler must not
// return, so it jumps to the setjmp in compressJpeg.
[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Drops messages that libjpeg would otherwise print to the standard error output.
void jpegQuiet(j_common_ptr) {}

// Compresses into a buffer that libjpeg allocates. The output goes through plain pointers owned by
// encodeJpeg, which keeps vectors and other objects with destructors out of the reach of longjmp.
bool compressJpeg(const Pixels& pixels, int quality, unsigned char** output, unsigned long* outputSize)
{
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegQuiet;
    // Set before the first libjpeg call that can fail, since jpegFail needs a valid jump target
    // from then on. A jump arrives here with a nonzero value and releases the compressor.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // libjpeg allocates the buffer because *output is null on entry, and may swap it for a larger
    // one as data grows. The final pointer and size are stored by jpeg_finish_compress.
    jpeg_mem_dest(&info, output, outputSize);
    info.image_width = static_cast<JDIMENSION>(pixels.width);
    info.image_height = static_cast<JDIMENSION>(pixels.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set beforehand. They also include a
    // standard quality, so the chosen quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
    while (info.next_scanline < info.image_height) {
        // Rows are packed without padding: at width 4 a row takes 12 bytes and row 2 starts at
        // byte 24. The cast is needed because libjpeg's row type is not const, although
        // compression only reads it.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.rgb.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::optional<Bytes> encodeJpeg(const Pixels& pixels, int quality)
{
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    const bool done = compressJpeg(pixels, quality, &output, &outputSize);
    std::optional<Bytes> result;
    if (done && output) result = Bytes(output, output + outputSize);
    // The buffer came from malloc inside libjpeg, so it is released with free after the copy.
    std::free(output);
    return result;
}

// ---------------------------------------------------------------------------
// PNG (libpng), written to memory. As with libjpeg, errors jump back.

void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Replaces the default handler, which prints warnings to the standard error output.
void pngWarn(png_structp, png_const_charp) {}

// Appends each piece that libpng produces to the vector registered with png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    // A C++ exception must not travel through libpng's C frames, so a failed allocation is
    // reported as a libpng error.
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// Nothing is buffered here, but the function is still supplied: given null, libpng would use its
// own flush, which treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// Takes pointers to objects owned by encodePng, so that a jump out of libpng skips no destructor
// in this function.
bool compressPng(const Pixels& pixels, Bytes* exif, png_text* texts, int textCount, Bytes* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Placed after both structures exist, so this one branch can free them for any later libpng
    // error.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng writes the eXIf chunk and the text chunks with the header, so
    // they stand before the image data.
    if (!exif->empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif->size()), exif->data());
    if (textCount > 0) png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
    for (int y = 0; y < pixels.height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.rgb.data() + static_cast<std::size_t>(y) * rowBytes));
    // The texts were already written by png_write_info; with null in place of the info structure,
    // only the closing chunk follows.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A PNG text keyword: 1 to 79 printable characters, no space at either end
// and no two spaces in a row. Keywords outside ASCII are not accepted here.
bool isPngKeyword(const std::string& keyword)
{
    return !keyword.empty() && keyword.size() <= 79 &&
           std::all_of(keyword.begin(), keyword.end(), [](char c) { return c >= 32 && c < 127; }) &&
           keyword.front() != ' ' && keyword.back() != ' ' && keyword.find("  ") == std::string::npos;
}

// Builds every metadata chunk first and only then starts libpng, so the vectors and strings live
// outside the function that calls setjmp.
std::optional<Bytes> encodePng(const Pixels& pixels, const Metadata& metadata)
{
    std::optional<Bytes> exif = exifBlock(metadata.exif);
    std::optional<std::string> xmp = xmpPacketForIptc(metadata.iptc);
    if (!exif || !xmp) return std::nullopt;

    // Text chunks, kept alive here while libpng copies them.
    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (const auto& [key, text] : metadata.pngTexts) {
        // An unusable keyword drops that text alone; the image is still encoded.
        if (!isPngKeyword(key)) continue;
        keys.push_back(key);
        values.push_back(text);
    }
    if (!xmp->empty()) {
        // The fixed keyword under which PNG readers look for an XMP packet.
        keys.emplace_back("XML:com.adobe.xmp");
        values.push_back(*xmp);
    }
    // Filled only after keys and values are complete, because the entries point into those
    // strings. A later push_back could move them and leave the pointers dangling.
    std::vector<png_text> texts(keys.size());
    static char empty[] = "";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        texts[i] = png_text{};
        // International text, uncompressed: it holds UTF-8 and, for XMP, is
        // what readers expect.
        texts[i].compression = PNG_ITXT_COMPRESSION_NONE;
        texts[i].key = keys[i].data();
        texts[i].text = values[i].data();
        texts[i].itxt_length = values[i].size();
        texts[i].lang = empty;
        texts[i].lang_key = empty;
    }
    Bytes out;
    if (!compressPng(pixels, &*exif, texts.data(), static_cast<int>(texts.size()), &out)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// TIFF (libtiff), written to memory through client procedures.

struct TiffMemory {
    Bytes data;
    // May lie beyond the end of data after a seek; tiffRead and tiffWrite both handle that.
    std::uint64_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    if (size < 0 || memory->position >= memory->data.size()) return 0;
    // Near the end this gives a short read: with 10 bytes held and the position at 8, a request
    // for 4 returns 2.
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                                        memory->data.size() - memory->position);
    std::memcpy(buffer, memory->data.data() + memory->position, count);
    memory->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    if (size < 0) return -1;
    try {
        const std::uint64_t end = memory->position + static_cast<std::uint64_t>(size);
        // Grows but never shrinks, because libtiff goes back to patch offsets in earlier bytes.
        // Writing 4 bytes at position 10 of an 8-byte file extends it to 14, with the gap at 8 and
        // 9 filled with zeros.
        if (end > memory->data.size()) memory->data.resize(end);
    } catch (const std::exception&) {
        return -1;
    }
    std::memcpy(memory->data.data() + memory->position, buffer, static_cast<std::size_t>(size));
    memory->position += static_cast<std::uint64_t>(size);
    return size;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = memory->position;
    else if (whence == SEEK_END) base = memory->data.size();
    // For SEEK_SET the base stays 0. toff_t is unsigned, so a negative offset arrives as a huge
    // number and the addition wraps to the right place: from 100, an offset of -10 gives 90.
    memory->position = base + offset;
    return memory->position;
}

// There is nothing to close, since the TiffMemory belongs to encodeTiffPixels and is still needed
// after TIFFClose.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->data.size(); }
// Zero tells libtiff that no mapping is available, so it goes through the read procedure.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

std::optional<Bytes> encodeTiffPixels(const Pixels& pixels)
{
    TiffMemory memory;
    // "m" keeps libtiff from memory-mapping the client's data.
    TIFF* tiff = TIFFClientOpen("sample.tif", "wm", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                tiffMap, tiffUnmap);
    if (!tiff) return std::nullopt;
    // The order matters: TIFFDefaultStripSize derives the rows per strip from the bytes in a row,
    // so width, bits and samples must be set before it is called. The chain of && keeps that order
    // and stops at the first failure. The casts matter too, as TIFFSetField takes variable
    // arguments and cannot convert them.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.width)) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.height)) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
    Bytes row(rowBytes);
    for (int y = 0; ok && y < pixels.height; ++y) {
        // libtiff may change the row it is given, so it gets a copy.
        std::memcpy(row.data(), pixels.rgb.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // TIFFClose returns nothing, so the last data and the directory are flushed here, where a
    // failure can still be seen.
    ok = ok && TIFFFlush(tiff) == 1;
    // Runs after a failure as well, to free the handle, and before memory is moved out, because
    // the handle still refers to it.
    TIFFClose(tiff);
    if (!ok) return std::nullopt;
    return std::move(memory.data);
}

// ---------------------------------------------------------------------------
// HEIC (libheif with its HEVC encoder).

struct HeifDeleter {
    // One deleter serves all four libheif types; the pointer's type selects the overload.
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
template <typename T> using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// Receives the finished file from heif_context_write. Exceptions are turned into a libheif error
// because they must not cross the library's C interface.
heif_error heifWrite(heif_context*, const void* data, size_t size, void* userdata)
{
    auto* out = static_cast<Bytes*>(userdata);
    try {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    } catch (const std::exception&) {
        return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "out of memory"};
    }
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

std::expected<Bytes, Failure> encodeHeic(const Pixels& pixels, int quality, const Metadata& metadata)
{
    const std::optional<Bytes> exif = exifBlock(metadata.exif);
    const std::optional<std::string> xmp = xmpPacketForIptc(metadata.iptc);
    if (!exif || !xmp) return std::unexpected(Failure::encodingFailed);

    prepareLibheif();
    // Declared before the encoder, image and handle, so it is destroyed after them.
    HeifPtr<heif_context> context(heif_context_alloc());
    if (!context) return std::unexpected(Failure::encodingFailed);
    heif_encoder* rawEncoder = nullptr;
    // libheif may be installed without an HEVC encoder. That case is reported as noEncoder, apart
    // from the other failures, so a caller can tell a missing capability from a failed encode.
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok ||
        !rawEncoder)
        return std::unexpected(Failure::noEncoder);
    HeifPtr<heif_encoder> encoder(rawEncoder);
    if (heif_encoder_set_lossy_quality(encoder.get(), quality).code != heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);

    heif_image* rawImage = nullptr;
    if (heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);
    HeifPtr<heif_image> image(rawImage);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, pixels.width, pixels.height, 8).code !=
        heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
    // libheif may pad its rows, so the stride can exceed the pixel bytes but must not be smaller.
    // At width 5 a row has 15 bytes; with a stride of 16, row 2 starts at byte 32 of the plane but
    // at byte 30 of the source.
    if (!plane || stride < static_cast<int>(rowBytes)) return std::unexpected(Failure::encodingFailed);
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    pixels.rgb.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);

    // The handle names the encoded image inside the context; EXIF and XMP are attached to it, so
    // encoding has to come first.
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle).code !=
        heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);
    HeifPtr<heif_image_handle> handle(rawHandle);
    if (!exif->empty() &&
        heif_context_add_exif_metadata(context.get(), handle.get(), exif->data(), static_cast<int>(exif->size()))
                .code != heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);
    if (!xmp->empty() &&
        heif_context_add_XMP_metadata(context.get(), handle.get(), xmp->data(), static_cast<int>(xmp->size()))
                .code != heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);

    Bytes out;
    heif_writer writer{};
    // Tells libheif which layout of the writer structure is in use.
    writer.writer_api_version = 1;
    writer.write = heifWrite;
    // Serialises the context as it stands, so this has to follow the metadata calls.
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok)
        return std::unexpected(Failure::encodingFailed);
    return out;
}

} // namespace

std::expected<std::vector<std::uint8_t>, Failure> encode(const Pixels& pixels, Container container, int quality,
                                                         const Properties& properties)
{
    // The encoders index rows by width * 3 with no bounds checks of their own, so the buffer must
    // match exactly: 2 by 3 pixels need 18 bytes. The sizes are widened before multiplying to
    // avoid int overflow.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgb.size() != static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 3)
        return std::unexpected(Failure::encodingFailed);
    // Out-of-range values are pulled in, not refused: 0 becomes 1 and 250 becomes 100. Only JPEG
    // and HEIC use the quality.
    quality = std::clamp(quality, 1, 100);
    // Exiv2 is not safe on several threads at once; samples are a developer's
    // and the tests' tool, so holding its lock for the whole encode is fine.
    auto exiv2Lock = lockExiv2();
    const Metadata metadata = metadataFrom(properties);

    std::optional<Bytes> result;
    switch (container) {
    case Container::jpeg:
        // If the pixels cannot be encoded, result stays empty and the check after the switch
        // reports it.
        if (auto encoded = encodeJpeg(pixels, quality)) result = withMetadata(*encoded, metadata);
        break;
    case Container::tiff:
        if (auto encoded = encodeTiffPixels(pixels)) result = withMetadata(*encoded, metadata);
        break;
    case Container::png: result = encodePng(pixels, metadata); break;
    // Returns directly to keep the specific Failure, which the optional used by the other
    // containers could not carry.
    case Container::heic: return encodeHeic(pixels, quality, metadata);
    }
    if (!result) return std::unexpected(Failure::encodingFailed);
    return std::move(*result);
}

} // namespace qm::SampleEncoders
