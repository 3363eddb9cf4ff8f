#pragma once
// Small real files for the folder-reader tests, made in a temporary folder:
// JPEG and PNG pictures (libjpeg, libpng), EXIF dates put in with Exiv2, and a
// minimal camera-RAW DNG (libtiff) that LibRaw recognises.

#include "tests/support/TestFiles.h"

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qm::readerfixtures {

// A scratch folder (the shared one) with an optional leaf folder inside it.
class TempFolder : public testsupport::ScratchFolder {
public:
    explicit TempFolder(const std::string& leaf = {}) : ScratchFolder("qm-reader", leaf) {}
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) { testsupport::writeText(path, bytes); }

inline std::string readWholeFile(const std::filesystem::path& path) { return testsupport::readText(path); }

inline std::string jpegBytes(int width, int height)
{
    const auto bytes = testsupport::jpegBytes(width, height);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string pngBytes(int width, int height)
{
    const auto bytes = testsupport::pngBytes(width, height);
    return std::string(bytes.begin(), bytes.end());
}

// Sets EXIF values ("Exif.Photo.DateTimeOriginal" -> "2003:07:14 18:22:05")
// in a file that Exiv2 can write (JPEG, TIFF, DNG).
inline void setExif(const std::filesystem::path& path, const std::map<std::string, std::string>& values)
{
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : values) exif[key] = value;
    image->writeMetadata();
}

// A JPEG file with the given EXIF values.
inline void writeJpeg(const std::filesystem::path& path, int width, int height,
                      const std::map<std::string, std::string>& exif = {})
{
    writeFile(path, jpegBytes(width, height));
    if (!exif.empty()) setExif(path, exif);
}

// A minimal uncompressed Bayer DNG (64 x 48) that LibRaw recognises as a
// camera RAW.
inline void writeDng(const std::filesystem::path& path) { testsupport::writeDng(path); }

// An XMP sidecar packet whose exif:DateTimeOriginal is the given text.
inline std::string sidecarPacket(const std::string& dateTimeOriginal)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "   exif:DateTimeOriginal=\"" +
           dateTimeOriginal +
           "\"/>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

} // namespace qm::readerfixtures
