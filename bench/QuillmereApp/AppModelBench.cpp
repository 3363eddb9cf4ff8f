// Main-thread costs of the application model as a window meets them: the
// batch items and date texts that a table asks for per cell, planning a
// folder of 2,000 photos, and keeping an undo history of 40 large logs; and
// the memory that reading a history of three 63 MB logs and restoring one of
// them take (peak resident memory of the process, as counters).

#include "QuillmereApp/AppModel.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "QuillmereKit/Platform/FileOps.h"

#include "tests/support/AppModelTestAccess.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qm;

// The 2,000 photos exist only in memory, while the 40 logs of 1,000 entries are written to disk,
// 40,000 entries in all.
constexpr int kPhotos = 2'000;
constexpr int kLogs = 40;
constexpr int kEntriesPerLog = 1'000;

// Builds the photos without touching the disk. Names run from "Scan 10000.jpg" to "Scan 11999.jpg"
// for 2,000 photos, and the creation dates lie 41 seconds apart, so no two photos share a name or
// a date.
std::vector<Photo> manyPhotos(int count)
{
    std::vector<Photo> photos;
    photos.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Photo photo;
        photo.url = fs::path("/Photos/Envelope") / ("Scan " + std::to_string(10'000 + i) + ".jpg");
        photo.created = instantFromUnix(600'000'000 + 41.0 * i);
        photo.pixelWidth = 4032;
        photo.pixelHeight = 3024;
        photos.push_back(std::move(photo));
    }
    return photos;
}

// Sets the undo folder alone and leaves the other services at their defaults. Benchmarks that do
// not use the history pass an empty path.
AppServices quietServices(const fs::path& undoFolder)
{
    AppServices services;
    services.undoFolder = undoFolder;
    return services;
}

// A model holding 2,000 photos, each with a planned change.
std::unique_ptr<AppModel> plannedModel()
{
    auto model = std::make_unique<AppModel>(false, quietServices({}));
    model->setZoneID("Europe/Berlin");
    // The photos are put straight into the model, so no folder has to be read. They and the date
    // must be set before preview(), which plans from them.
    AppModelTestAccess::setPhotos(*model, manyPhotos(kPhotos));
    model->setExactDate(instantFromUnix(550'670'400));
    model->preview();
    return model;
}

void BM_BatchItemsOf2000(benchmark::State& state)
{
    // Planning happens before the loop, so the passes time only the repeated asking for items.
    auto model = plannedModel();
    for (auto _ : state) {
        const auto& items = model->batchItems();
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_BatchItemsOf2000)->Unit(benchmark::kMicrosecond);

// What a table of 2,000 rows asks when it draws: the batch items and the
// targets once per row.
void BM_TableOf2000AsksPerRow(benchmark::State& state)
{
    auto model = plannedModel();
    for (auto _ : state) {
        // The sum gives the results of all three calls a use, so that the compiler cannot drop
        // them as dead code.
        std::size_t seen = 0;
        // Only 40 of the 2,000 rows ask, about as many as a window shows at once. Any cost per
        // call that grows with the whole batch is thus paid 40 times in a pass.
        for (int row = 0; row < 40; ++row) {
            seen += model->batchItems().size();
            seen += model->targets().size();
            seen += model->mode().has_value();
        }
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_TableOf2000AsksPerRow)->Unit(benchmark::kMicrosecond);

void BM_MediumDateText(benchmark::State& state)
{
    AppModel model(false, quietServices({}));
    model.setZoneID("Europe/Berlin");
    // The date moves on by 60 in each pass, so no two passes ask for the text of the same instant
    // and a result kept for one date cannot answer the next.
    Instant date = instantFromUnix(550'670'400);
    for (auto _ : state) {
        std::string text = model.mediumDateText(date);
        benchmark::DoNotOptimize(text.data());
        date += 60;
    }
}
BENCHMARK(BM_MediumDateText)->Unit(benchmark::kMicrosecond);

void BM_PreviewOf2000(benchmark::State& state)
{
    auto model = plannedModel();
    Instant date = instantFromUnix(550'670'400);
    for (auto _ : state) {
        // A new date before each preview means that every pass plans for a date different from the
        // one before, starting from a model that already holds a plan.
        date += 3600;
        model->setExactDate(date);
        model->preview();
    }
}
BENCHMARK(BM_PreviewOf2000)->Unit(benchmark::kMillisecond);

// --- The undo history ----------------------------------------------------------------

UndoLog largeLog(int index)
{
    // The index goes into the name, the folder and the creation time, so the logs differ from one
    // another and are dated 60 seconds apart.
    UndoLog log = UndoLog::make("Envelope " + std::to_string(index), "/Photos/Envelope " + std::to_string(index),
                                "Europe/Berlin");
    log.created = instantFromUnix(1'700'000'000 + 60.0 * index);
    log.bookmark = std::string(300, 'b');
    for (int i = 0; i < kEntriesPerLog; ++i) {
        UndoEntry entry;
        entry.file = "Scan " + std::to_string(10'000 + i) + ".jpg";
        // The saved values are of realistic length, in both the plain and the XMP maps, so that
        // the encoded size of an entry resembles that of a captioned photo.
        entry.saved.values["DateTimeOriginal"] = {"1992:07:14 12:00:00"};
        entry.saved.values["DateTimeDigitized"] = {"2021:03:04 10:15:22"};
        entry.saved.values["OffsetTimeOriginal"] = {"+02:00"};
        entry.saved.values["ImageDescription"] = {"Grandma at the lake, summer of 1992, from the blue album"};
        entry.saved.values["Keywords"] = {"family", "lake", "summer", "album"};
        entry.saved.xmp["exif:DateTimeOriginal"] = "1992-07-14T12:00:00+02:00";
        entry.saved.xmp["xmp:CreateDate"] = "1992-07-14T12:00:00+02:00";
        entry.saved.created = instantFromUnix(1'600'000'000 + i);
        entry.saved.modified = instantFromUnix(1'600'000'100 + i);
        entry.newDate = instantFromUnix(711'000'000 + 5.0 * i);
        log.entries.push_back(std::move(entry));
    }
    return log;
}

// Runs the event loop until the model has read its undo history.
void waitForHistory(const AppModel& model)
{
    while (model.readingHistory()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The process's peak resident memory in MB since the last reset.
double peakResidentMB()
{
    // Linux reports the peak as a line such as "VmHWM:   204800 kB". Dropping the six characters
    // of the label leaves text that stod reads past the blanks and up to the unit, and 204800 /
    // 1024 gives 200 MB. Without the file or the line the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Starts a new peak at the present resident memory.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A folder of kLogs logs, written through a model of its own that is gone before the benchmark
// opens a second one on the same folder. The process id in the name keeps simultaneous runs apart,
// and anything left under that name is removed first.
struct HistoryFolder {
    fs::path folder = fs::temp_directory_path() / ("qm-app-bench-" + std::to_string(::getpid()));
    HistoryFolder()
    {
        fs::remove_all(folder);
        AppModel writer(true, quietServices(folder));
        for (int i = 0; i < kLogs; ++i) writer.recordUndo(largeLog(i));
    }
    ~HistoryFolder() { fs::remove_all(folder); }
};

void BM_RecordUndoInto40LargeLogs(benchmark::State& state)
{
    HistoryFolder history;
    AppModel model(true, quietServices(history.folder));
    // The history is filled while events are processed, so indexing it before this wait could find
    // too few logs.
    waitForHistory(model);
    // Takes the log at index 20, in the middle of the history, and reads it in full from its file
    // before timing starts.
    UndoLog log = *UndoLog::read(model.history().at(kLogs / 2).file);
    for (auto _ : state) {
        // The log came from this history, so each pass records one that is already there, now
        // marked as restored.
        log.restored = instantFromUnix(1'800'000'000);
        model.recordUndo(log);
    }
}
BENCHMARK(BM_RecordUndoInto40LargeLogs)->Unit(benchmark::kMillisecond);

void BM_ForgetAndRecordAmong40LargeLogs(benchmark::State& state)
{
    HistoryFolder history;
    AppModel model(true, quietServices(history.folder));
    waitForHistory(model);
    const UndoLog log = *UndoLog::read(model.history().back().file);
    for (auto _ : state) {
        // Forgetting and recording form a pair: the second call puts the log back, so the next
        // pass again has something to forget.
        model.forget(log);
        model.recordUndo(log);
    }
}
BENCHMARK(BM_ForgetAndRecordAmong40LargeLogs)->Unit(benchmark::kMillisecond);

void BM_ReloadHistoryOf40LargeLogs(benchmark::State& state)
{
    HistoryFolder history;
    AppModel model(true, quietServices(history.folder));
    waitForHistory(model);
    for (auto _ : state) {
        model.reloadHistory();
        // The wait belongs to the timed part, because reloadHistory() alone does not mark the end
        // of the reading.
        waitForHistory(model);
    }
}
BENCHMARK(BM_ReloadHistoryOf40LargeLogs)->Unit(benchmark::kMillisecond);

// Three logs of small entries, 63 MB apiece (near the limit).
struct ThreeLargeLogs {
    fs::path folder = fs::temp_directory_path() / ("qm-app-bench-63-" + std::to_string(::getpid()));
    ThreeLargeLogs()
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 0; i < 3; ++i) {
            UndoLog log = UndoLog::make("Box " + std::to_string(i), "/Photos/Box " + std::to_string(i), "UTC");
            UndoEntry entry;
            entry.file = "IMG_0.jpg";
            entry.newDate = instantFromUnix(711'000'000);
            // The entry count is the target size divided by the encoded size of one entry. If an
            // entry took 200 bytes, 63 MB or 66,060,288 bytes would give 330,301 entries. All are
            // copies of the same one.
            log.entries.assign((std::size_t(63) << 20) / encodedSize(entry), entry);
            (void)log.save(folder / (log.id.text() + ".json"));
        }
    }
    ~ThreeLargeLogs() { fs::remove_all(folder); }
};

void BM_HistoryOfThree63MBLogs(benchmark::State& state)
{
    ThreeLargeLogs logs;
    double fileMB = 0;
    for (const auto& entry : fs::directory_iterator(logs.folder)) fileMB += double(entry.file_size()) / (1 << 20);
    const double before = peakResidentMB();
    // Building the logs held a full one in memory and raised the peak. The reset drops that, so
    // the base read next is the memory in use before the history is read.
    resetPeakResident();
    const double base = peakResidentMB();
    for (auto _ : state) {
        AppModel model(true, quietServices(logs.folder));
        waitForHistory(model);
        benchmark::DoNotOptimize(model.history().size());
    }
    state.counters["logsMB"] = fileMB;
    // The peak outlasts the model, which is destroyed at the end of the pass, so reading it after
    // the loop still covers the history's memory.
    state.counters["peakRSS_MB"] = peakResidentMB();
    state.counters["peakAboveStartMB"] = peakResidentMB() - base;
    (void)before;
}
// One pass is enough for a peak; further passes would only add to the same high-water mark.
BENCHMARK(BM_HistoryOfThree63MBLogs)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RestoreOneOf63MB(benchmark::State& state)
{
    ThreeLargeLogs logs;
    // Must come before the photos folder is created inside the same directory, or the iterator
    // might yield that folder instead of a log. The order of a directory is unspecified, but the
    // three logs are alike in size, so any will do.
    const fs::path file = fs::directory_iterator(logs.folder)->path();
    const fs::path photos = logs.folder / "photos";
    fs::create_directories(photos);
    resetPeakResident();
    const double base = peakResidentMB();
    std::size_t failures = 0;
    for (auto _ : state) {
        auto log = UndoLogFile::open(file);
        // Every entry names a missing photo: the restore reads each entry and
        // reports it, which is what its memory is made of.
        const RestoreReport report = Restorer::restore(*log, photos);
        // Since every photo is missing, the number of failures is also the number of entries
        // worked through, and is shown under that name.
        failures = report.failures.size();
    }
    state.counters["entries"] = double(failures);
    state.counters["peakRSS_MB"] = peakResidentMB();
    state.counters["peakAboveStartMB"] = peakResidentMB() - base;
}
BENCHMARK(BM_RestoreOneOf63MB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// A main of its own is needed because waitForHistory() processes Qt events, which takes an
// application object that lives for the whole run.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The benchmarks must not reach the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    ::benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever is left is a mistake and
    // ends the program before any benchmark starts.
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
