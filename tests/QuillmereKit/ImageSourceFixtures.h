#pragma once
// Small image files for the image-source, XMP and PNG-chunk tests, made by the
// tests themselves: JPEG (libjpeg), TIFF and DNG (libtiff), PNG (libpng), with
// metadata put in by Exiv2 or, for PNG, by splicing chunks.

#include "tests/support/TestFiles.h"

#include "QuillmereKit/Samples.h"

#include <exiv2/exiv2.hpp>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace qm::sourcefixtures {

using Bytes = std::vector<std::uint8_t>;

// Scratch folders, whole-file reads and writes, and the pictures written by
// the reference libraries are the tests' shared ones.
using testsupport::jpegBytes;
using testsupport::pngBytes;
using testsupport::readBytes;
using testsupport::rgbPixels;
using testsupport::ScratchFolder;
using testsupport::toBytes;
using testsupport::writeBytes;
using testsupport::writeDng;
using testsupport::writeTiff;

// Decoded rows of a PNG (libpng), to show that the picture did not change.
inline Bytes decodePng(const Bytes& bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

// Metadata written into a JPEG, TIFF or DNG file with Exiv2.
struct Exiv2Values {
    std::map<std::string, std::string> exif;
    std::map<std::string, std::string> iptc;
    std::vector<std::string> keywords;
    std::map<std::string, std::string> xmp;
};

inline void writeWithExiv2(const std::filesystem::path& path, const Exiv2Values& values)
{
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    for (const auto& [key, value] : values.exif) image->exifData()[key] = value;
    for (const auto& [key, value] : values.iptc) image->iptcData()[key] = value;
    for (const auto& keyword : values.keywords) {
        Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
        datum.setValue(keyword);
        image->iptcData().add(datum);
    }
    for (const auto& [key, value] : values.xmp) image->xmpData()[key] = value;
    image->writeMetadata();
}

// A bare EXIF block (TIFF structure) with the given EXIF values.
inline Bytes exifBlock(const std::map<std::string, std::string>& values, Exiv2::ByteOrder order = Exiv2::bigEndian)
{
    Exiv2::ExifData exif;
    for (const auto& [key, value] : values) exif[key] = value;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    return Bytes(blob.begin(), blob.end());
}

inline void appendU32(Bytes& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// A chunk with a correct CRC (written independently of the code under test).
inline Bytes chunk(const std::string& type, const Bytes& data)
{
    Bytes out;
    appendU32(out, std::uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // a null buffer would reset the CRC
    appendU32(out, std::uint32_t(crc));
    return out;
}

inline Bytes deflateBytes(const Bytes& data)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

// A small big-endian TIFF whose IFD0 declares a width x height picture of
// 8-bit grey in one strip of a few bytes. Without byte counts, as some old
// writers left their strips, unless `byteCounts`.
inline Bytes tiffDeclaring(std::uint32_t width, std::uint32_t height, bool byteCounts = false)
{
    Bytes out{'M', 'M', 0, 42};
    appendU32(out, 8);
    // Tag, type, value; the ImageDescription "Old" is kept in its entry.
    std::vector<std::array<std::uint32_t, 3>> entries = {
        {256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
        {270, 2, 0x4F6C6400}, {273, 4, 0}, {278, 4, height}};
    if (byteCounts) entries.push_back({279, 4, 16});
    entries[6][2] = std::uint32_t(8 + 2 + entries.size() * 12 + 4);
    out.push_back(0);
    out.push_back(std::uint8_t(entries.size()));
    for (const auto& [tag, type, value] : entries) {
        out.insert(out.end(), {std::uint8_t(tag >> 8), std::uint8_t(tag), 0, std::uint8_t(type), 0, 0, 0,
                               std::uint8_t(type == 2 ? 4 : 1)});
        if (type == 3)
            out.insert(out.end(), {std::uint8_t(value >> 8), std::uint8_t(value), 0, 0});
        else
            appendU32(out, value);
    }
    appendU32(out, 0);
    out.resize(out.size() + 16, 0x80);
    return out;
}

inline Bytes tEXt(const std::string& keyword, const std::string& text)
{
    Bytes data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return chunk("tEXt", data);
}

inline Bytes zTXt(const std::string& keyword, const std::string& text)
{
    Bytes data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.push_back(0);
    Bytes packed = deflateBytes(Bytes(text.begin(), text.end()));
    data.insert(data.end(), packed.begin(), packed.end());
    return chunk("zTXt", data);
}

inline Bytes iTXt(const std::string& keyword, const std::string& text, bool compressed = false)
{
    Bytes data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.push_back(compressed ? 1 : 0);
    data.push_back(0);
    data.push_back(0);  // language
    data.push_back(0);  // translated keyword
    Bytes body(text.begin(), text.end());
    if (compressed) body = deflateBytes(body);
    data.insert(data.end(), body.begin(), body.end());
    return chunk("iTXt", data);
}

// The legacy text form of an EXIF block: "\nexif\n  <length>\n" and hex lines
// of "Exif\0\0" followed by the block.
inline std::string rawExifProfile(const Bytes& tiff)
{
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    std::string text = "\nexif\n" + std::string(8 - std::min<std::size_t>(8, std::to_string(payload.size()).size()), ' ')
        + std::to_string(payload.size()) + "\n";
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < payload.size(); ++i) {
        text += hex[payload[i] >> 4];
        text += hex[payload[i] & 15];
        if (i % 36 == 35) text += '\n';
    }
    text += '\n';
    return text;
}

// Chunks inserted into a PNG right after IHDR (offset 8 + 25), or before IEND.
inline Bytes insertAfterHeader(const Bytes& png, const std::vector<Bytes>& chunks)
{
    Bytes out(png.begin(), png.begin() + 33);
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

inline Bytes insertBeforeEnd(const Bytes& png, const std::vector<Bytes>& chunks)
{
    Bytes out(png.begin(), png.end() - 12);
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

inline std::string xmpPacket(const std::string& properties)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        + properties
        + "  </rdf:Description>\n"
          " </rdf:RDF>\n"
          "</x:xmpmeta>\n"
          "<?xpacket end=\"w\"?>";
}

// A 640x480 print with film grain, so that its picture data spans many
// pages in every format (and a JPEG's more than the head a write reads).
inline std::optional<Samples::Image> grainyPrint(std::int64_t seed, Samples::Tone tone)
{
    auto image = Samples::oldPhoto(seed, tone, 640, 480);
    if (!image) return image;
    std::uint32_t grain = 12345;
    for (std::uint8_t& sample : image->rgb) {
        grain = grain * 1103515245u + 12345u;
        sample ^= std::uint8_t((grain >> 16) & 0x1F);
    }
    return image;
}

} // namespace qm::sourcefixtures
