// Reading a folder: one metadata read per file, no pixel decoded, so the cost
// of a scan should hardly grow with the size of the pictures.

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Samples.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// An envelope of sample prints of the given width (3:2), made once per size
// and removed at exit.
const fs::path& envelopeFolder(int width)
{
    // Each entry is the inner picture folder, so the destructor removes its parent, the random
    // base folder. It passes an error_code because an exception leaving a destructor at exit would
    // end the process.
    struct Folders {
        std::map<int, fs::path> byWidth;
        ~Folders()
        {
            std::error_code ignored;
            for (const auto& [width, folder] : byWidth) fs::remove_all(folder.parent_path(), ignored);
        }
    };
    // The map owns the paths handed out by reference; a std::map keeps its nodes in place, so
    // adding a second width leaves earlier references valid.
    static Folders folders;
    auto found = folders.byWidth.find(width);
    if (found != folders.byWidth.end()) return found->second;
    fs::path base = fs::temp_directory_path() / ("qm-bench-scan-" + std::to_string(std::random_device{}()));
    fs::path folder = base / "Summer 1992";
    // The height follows from the width in whole numbers: 600 gives 600x400, 2400 gives 2400x1600.
    // A failure throws before the folder enters the map.
    auto made = qm::Samples::makeEnvelope(folder, 0, {width, width * 2 / 3}, std::nullopt, "UTC");
    if (!made) throw std::runtime_error("could not make the sample envelope: " + qm::Samples::describe(made.error()));
    return folders.byWidth.emplace(width, folder).first->second;
}

void BM_ScanEnvelope(benchmark::State& state)
{
    // Fetched before the timed loop, so making the pictures is not counted.
    const fs::path& folder = envelopeFolder(static_cast<int>(state.range(0)));
    size_t photos = 0;
    for (auto _ : state) {
        auto result = qm::PhotoReader::scan(folder, "Europe/Berlin");
        photos = result.photos.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["photos"] = static_cast<double>(photos);
    // Rate and invert together turn photos times iterations per second into seconds per photo.
    state.counters["per_photo"] = benchmark::Counter(static_cast<double>(photos) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanEnvelope)->Arg(600)->Arg(2400)->Unit(benchmark::kMillisecond);

void BM_SortedInFileOrder(benchmark::State& state)
{
    std::vector<fs::path> urls;
    // The fixed seed gives the same file names in every run, which keeps results comparable.
    std::mt19937 random(7);
    for (int64_t i = 0; i < state.range(0); ++i)
        urls.push_back("/photos/IMG_" + std::to_string(random() % 100000) + ".jpg");
    for (auto _ : state) benchmark::DoNotOptimize(qm::PhotoReader::sortedInFileOrder(urls));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedInFileOrder)->Arg(100)->Arg(10000);

} // namespace
