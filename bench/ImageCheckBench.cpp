// Throughput of the picture check's two workhorses on pictures of a few
// megabytes (the JPEG picture-part walk and the PNG pixel decoder), and the
// whole check on the shared corpus's HEIC, TIFF and PNG files.

#include "QuillmereKit/ImageCheck.h"
#include "tests/support/TestFiles.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void appendSegment(Bytes& out, std::uint8_t marker, std::size_t payload, std::uint8_t fill)
{
    const std::size_t length = payload + 2;
    out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
    out.insert(out.end(), payload, fill);
}

// A JPEG stream of the shape a camera writes: EXIF and XMP segments of
// almost 64 KiB each, tables and frame header, then `scanBytes` bytes of
// entropy-coded data. The walk does not decode, so the scan is random bytes.
Bytes cameraShapedJpeg(std::size_t scanBytes)
{
    Bytes jpeg{0xFF, 0xD8};
    appendSegment(jpeg, 0xE1, 65000, 'E');
    appendSegment(jpeg, 0xE1, 65000, 'X');
    appendSegment(jpeg, 0xDB, 130, 1);
    appendSegment(jpeg, 0xC0, 15, 2);
    appendSegment(jpeg, 0xC4, 416, 3);
    appendSegment(jpeg, 0xDA, 10, 0);
    std::mt19937 random(42);
    for (std::size_t i = 0; i < scanBytes; ++i) jpeg.push_back(std::uint8_t(random()));
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// An RGB PNG of a smooth picture with some noise, which compresses about as
// well as a photograph.
Bytes photoLikePng(std::uint32_t width, std::uint32_t height)
{
    qm::testsupport::PngPicture picture{int(width), int(height)};
    std::mt19937 random(7);
    picture.rows.resize(std::size_t(width) * 3 * height);
    std::uint8_t* out = picture.rows.data();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            *out++ = std::uint8_t(x / 8 + (random() & 7));
            *out++ = std::uint8_t(y / 8 + (random() & 7));
            *out++ = std::uint8_t((x + y) / 16 + (random() & 7));
        }
    return qm::testsupport::pngBytes(picture);
}

void BM_JpegImageData(benchmark::State& state)
{
    const Bytes jpeg = cameraShapedJpeg(std::size_t(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(qm::ImageCheck::jpegImageData(jpeg));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(jpeg.size()));
}
BENCHMARK(BM_JpegImageData)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_PngPixelData(benchmark::State& state)
{
    const auto side = std::uint32_t(state.range(0));
    const Bytes png = photoLikePng(side, side);
    for (auto _ : state) benchmark::DoNotOptimize(qm::ImageCheck::pixelData(png));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(png.size()));
    state.counters["file MB"] = double(png.size()) / 1e6;
    state.counters["Mpixel/s"] = benchmark::Counter(double(side) * side * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PngPixelData)->Arg(1200)->Arg(2400)->Unit(benchmark::kMillisecond);

} // namespace

// --- The whole check on real files ---
//
// Each HEIC, TIFF and PNG file of the shared corpus against a copy whose date
// ExifTool changed (a metadata-only write; an identical copy when ExifTool is
// not installed), through samePicture as a write runs it. Files that the
// check cannot read are left out.

namespace corpus {

namespace fs = std::filesystem;

using qm::testsupport::readBytes;

struct Pair {
    Bytes original;
    Bytes written;
    qm::PhotoKind kind;
};

std::optional<qm::PhotoKind> kindOf(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (extension == ".heic") return qm::PhotoKind::heic;
    if (extension == ".tif" || extension == ".tiff") return qm::PhotoKind::tiff;
    if (extension == ".png") return qm::PhotoKind::png;
    return std::nullopt;
}

// The written copy, made once in a scratch folder.
Bytes writtenCopy(const fs::path& path)
{
    const fs::path scratch = fs::temp_directory_path() / ("qm-imagecheck-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const fs::path copy = scratch / path.filename();
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    const std::string command = "exiftool -q -q -m -overwrite_original -DateTimeOriginal='2001:02:03 04:05:06' '" +
                                copy.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    Bytes written = readBytes(copy);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return written;
}

const bool registered = [] {
    const fs::path folder = QM_CORPUS_DIR;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (kindOf(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        auto pair = std::make_shared<Pair>(Pair{readBytes(path), writtenCopy(path), *kindOf(path)});
        if (!qm::ImageCheck::samePicture(pair->original, pair->original, pair->kind)) continue;
        benchmark::RegisterBenchmark(("BM_SamePicture/" + path.filename().string()).c_str(),
                                     [pair](benchmark::State& state) {
                                         bool same = false;
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(same = qm::ImageCheck::samePicture(
                                                                          pair->original, pair->written, pair->kind));
                                         state.counters["same"] = same;
                                         state.counters["file MB"] = double(pair->original.size()) / 1e6;
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace corpus
