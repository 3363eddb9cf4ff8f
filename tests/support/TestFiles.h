#pragma once
// Files that the tests, the fuzz seed writers and the benchmarks make for
// themselves: scratch folders removed at the end, whole-file reads and writes
// that fail loudly with the path, and small pictures written by the reference
// libraries (JPEG by libjpeg, PNG by libpng, TIFF and a camera-RAW DNG by
// libtiff) rather than by the code under test.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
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

// A gradient, three bytes per pixel.
Bytes rgbPixels(int width, int height);

// A baseline JPEG (quality 90) of the gradient.
Bytes jpegBytes(int width, int height);

// An 8-bit RGB PNG of the gradient.
Bytes pngBytes(int width, int height);

// An 8-bit RGB TIFF of the gradient in one strip, with optional ASCII tags of
// IFD0. Throws std::runtime_error when libtiff cannot create it.
void writeTiff(const std::filesystem::path& path, int width, int height,
               const std::map<int, std::string>& asciiTags = {});

// A minimal uncompressed Bayer DNG (a TIFF with DNGVersion) that LibRaw takes
// for a camera RAW. Throws std::runtime_error when libtiff cannot create it.
void writeDng(const std::filesystem::path& path, int width = 64, int height = 48);

} // namespace qm::testsupport
