#pragma once
// Files that the tests, the fuzz seed writers and the benchmarks make for
// themselves: scratch folders removed at the end, whole-file reads and writes
// that fail loudly with the path, and small pictures written by the reference
// libraries (JPEG by libjpeg, PNG by libpng, TIFF and a camera-RAW DNG by
// libtiff) rather than by the code under test.

#include <cstdint>
#include <filesystem>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::testsupport {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A new empty folder under the system's temporary folder (named after
// `prefix`, with `leaf` inside it when given), removed with everything in it
// when the object goes; permissions that a test took away are given back
// first so that the removal succeeds.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "qm-test", const std::string& leaf = {});
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
};

// The whole file. Throws std::runtime_error naming the path when it cannot be
// read (a test sees the reason instead of comparing against nothing).
Bytes readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Replaces the file's contents. Throws std::runtime_error naming the path when
// it cannot be written.
void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void writeText(const std::filesystem::path& path, std::string_view text);

// The folder that a seed-writing program was given as its one argument,
// created when missing; nothing (after printing the program's usage) when
// it was given no folder.
std::optional<std::filesystem::path> seedFolder(int argc, char** argv);

// A gradient, three bytes per pixel.
Bytes rgbPixels(int width, int height);

// A baseline JPEG (quality 90) of the gradient.
Bytes jpegBytes(int width, int height);

// An 8-bit RGB PNG of the gradient.
Bytes pngBytes(int width, int height);

// A JPEG picture to encode: `samples` holds the rows one after the other,
// `components` bytes a pixel (3 RGB, 1 grey).
struct JpegPicture {
    int width = 0;
    int height = 0;
    int components = 3;
    Bytes samples{};
    int quality = 90;
    // The coded samples are RGB (an Adobe segment says so) instead of YCbCr
    // (with a JFIF segment).
    bool storedAsRgb = false;
    bool progressive = false;
    int restartInterval = 0;
    // Written after the frame's header, before its scans: marker (APPn,
    // COM) and contents.
    std::vector<std::pair<int, std::string>> markers{};
};
Bytes jpegBytes(const JpegPicture& picture);

// A PNG picture to encode: `rows` holds the rows packed as the colour type
// and bit depth say (16-bit samples big-endian).
struct PngPicture {
    int width = 0;
    int height = 0;
    int colorType = 2;  // RGB
    int bitDepth = 8;
    bool interlaced = false;
    Bytes rows{};
    std::vector<std::array<std::uint8_t, 3>> palette{};
    // tRNS: the alphas of the first palette entries, or the transparent
    // level (in every channel) of a grey or RGB picture.
    Bytes transparency{};
    std::optional<std::uint16_t> transparentLevel{};
    std::vector<std::pair<std::string, std::string>> texts{};
    // libpng's defaults when left at -1.
    int compressionLevel = -1;
    int filters = -1;
};
Bytes pngBytes(const PngPicture& picture);

// The bytes of one packed row of a PNG picture.
std::size_t pngRowBytes(int width, int colorType, int bitDepth);

// The byte order and the number of pages of a TIFF that writeTiff makes
// (page n holds the gradient shifted by n, its directory after its strip).
struct TiffLayout {
    bool bigEndian = false;
    int pages = 1;
};

// An 8-bit RGB TIFF of the gradient in one strip a page, with optional ASCII
// tags of IFD0. Throws std::runtime_error when libtiff cannot create it.
void writeTiff(const std::filesystem::path& path, int width, int height,
               const std::map<int, std::string>& asciiTags = {}, const TiffLayout& layout = {});

// A minimal uncompressed Bayer DNG (a TIFF with DNGVersion) that LibRaw takes
// for a camera RAW. Throws std::runtime_error when libtiff cannot create it.
void writeDng(const std::filesystem::path& path, int width = 64, int height = 48);

} // namespace qm::testsupport
