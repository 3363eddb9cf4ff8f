// The photo table's benchmark and demonstration program.
//
//   table_bench thumbs DIR        thumbnails per second over the folder's files,
//                                 made by the table's thumbnail cache (its
//                                 workers, several files at once)
//   table_bench screen DIR        opens the folder in a window with the table and
//                                 the timeline: time from the end of the read to
//                                 the thumbnails of the rows on screen, main-thread
//                                 lateness (a 5 ms QTimer probe) while they load
//                                 and while the table scrolls, process memory
//   table_bench show DIR [SECS]   shows the window with a few photos planned, for
//                                 screenshots; quits after SECS seconds (20)
//
// Run `screen` and `show` with a display (xvfb-run) or QT_QPA_PLATFORM=offscreen.

#include "QuillmereApp/AppModel.h"
#include "QuillmereKit/Calendar.h"
#include "QuillmereApp/Views/PhotoTable.h"
#include "QuillmereApp/Views/ThumbnailCache.h"
#include "QuillmereApp/Views/TimelineStrip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::views;

namespace {

// Times thumbnail making or a real window over one folder, in one of three modes that main picks
// from the first argument. The screen and show modes build an AppModel on throwaway services, hang
// a Window on it, and then open the folder, so the widgets are connected before the model reports
// anything. Everything runs on the main thread's event loop: waitFor keeps it turning until a
// condition holds, and LatenessProbe measures how long that same loop was held up.
class MemorySettings final : public SettingsStore {
public:
    std::optional<QVariant> value(std::string_view) const override { return std::nullopt; }
    void setValue(std::string_view, const QVariant&) override {}
};

// Finds the line of the process status that starts with the field name and reads the number after
// it. The name must include its colon: for "VmRSS:" the rest of the line is blanks, digits and a
// unit, and stol skips the blanks and stops at the unit. Gives -1 when no line matches.
long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Measures how late a 5 ms repeating timer fires on the main thread.
class LatenessProbe {
public:
    // The timer's handler captures this, so a probe must stay where it was built; the QTimer
    // member already rules out copying. Ticks arrive only while the thread's event loop is being
    // run.
    LatenessProbe()
    {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // The first tick after a start has no predecessor and only sets the mark. After that a
            // sample is the gap minus the interval: ticks at 10 ms and 18 ms give 3.0 ms late. A
            // tick that follows a late one closely can give a negative sample.
            if (last_ >= 0) lateness_.push_back(double(now - last_) / 1e6 - 5.0);
            last_ = now;
        });
    }
    void start()
    {
        lateness_.clear();
        // Without this reset, the pause between two measurements would count as one huge delay.
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // Sorts the samples in place, which loses their order in time, so call it after stop. The next
    // start clears them.
    std::string report()
    {
        if (lateness_.empty()) return "no samples";
        std::sort(lateness_.begin(), lateness_.end());
        // Picks the sample at a fraction of the sorted list, without interpolating: of 200 samples
        // the median is index 100 and p99 is index 198. The min keeps the index inside the list.
        const auto at = [&](double q) { return lateness_[std::min(lateness_.size() - 1, std::size_t(q * lateness_.size()))]; };
        char text[160];
        std::snprintf(text, sizeof text, "%zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms late", lateness_.size(),
                      at(0.5), at(0.99), lateness_.back());
        return text;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<double> lateness_;
};

std::vector<fs::path> filesOf(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes every run ask for the files in the same order.
    std::sort(files.begin(), files.end());
    return files;
}

int thumbs(const fs::path& folder)
{
    const auto files = filesOf(folder);
    // Through a cache like the table's, with the same workers, wanting the
    // whole folder at once; large enough to keep every thumbnail.
    ThumbnailCache cache(std::size_t{1} << 32);
    std::size_t made = 0, failed = 0;
    // Both counters are connected before the files are wanted, so no result can be missed. The
    // loop below ends only when successes and failures together reach the number of files; an
    // empty folder skips it.
    QObject::connect(&cache, &ThumbnailCache::thumbnailReady, [&] { ++made; });
    QObject::connect(&cache, &ThumbnailCache::thumbnailFailed, [&] { ++failed; });
    QElapsedTimer clock;
    clock.start();
    cache.want(files);
    QEventLoop loop;
    while (made + failed < files.size()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // The rate counts failed files too: 200 files in 4 s print as 50 per second even if 10 of them
    // gave no thumbnail.
    std::printf("thumbs %zu files in %.3f s with %d workers: %.1f per second, %zu without a thumbnail\n", files.size(),
                seconds, cache.workerCount(), double(files.size()) / seconds, failed);
    return 0;
}

// The child widgets are held by plain pointers because Qt's parent tree under widget owns and
// deletes them. The model is captured by reference, so it must be declared before the window and
// outlive it.
struct Window {
    QWidget widget;
    TimelineStrip* timeline;
    PhotoTable* table;
    Window(AppModel& model)
    {
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new QWidget(&widget);
        auto* headerLayout = new QVBoxLayout(header);
        headerLayout->setContentsMargins(16, 10, 16, 10);
        headerLayout->setSpacing(8);
        auto* title = new QLabel(header);
        // A label guesses its format by default, so a folder name that looks like markup would
        // otherwise be rendered as rich text.
        title->setTextFormat(Qt::PlainText);
        QFont font = title->font();
        font.setPointSizeF(font.pointSizeF() * 1.2);
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        // The title is the connection's context object, so the connection ends when the label is
        // destroyed. The label stays empty until the first folderChanged.
        QObject::connect(&model, &AppModel::folderChanged, title, [&model, title] {
            title->setText(model.folder() ? QString::fromStdString(model.folder()->filename().string()) : QString());
        });
        timeline = new TimelineStrip(model, header);
        headerLayout->addWidget(title);
        headerLayout->addWidget(timeline);
        table = new PhotoTable(model, &widget);
        layout->addWidget(header);
        layout->addWidget(table, 1);
        widget.resize(1000, 700);
        widget.setWindowTitle(QStringLiteral("Quillmere"));
    }
};

// The settings store finds nothing and drops what it is given, and undo data goes to the temporary
// folder, so a run starts from default settings and leaves none behind.
AppServices services()
{
    AppServices result;
    result.settings = std::make_shared<MemorySettings>();
    result.undoFolder = fs::temp_directory_path() / "qm-table-bench-undo";
    return result;
}

// Tests the condition before the clock, so one that already holds succeeds at once. The
// processEvents call does not sleep for new events, so the condition is polled continually. A slow
// event handler can overshoot the timeout, which is checked only between passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool thumbnailsSettled(ThumbnailCache& cache) { return !cache.busy() && cache.queued() == 0; }

int screen(const fs::path& folder)
{
    AppModel model(false, services());
    Window window(model);
    window.widget.show();
    ThumbnailCache& cache = ThumbnailCache::shared();
    std::printf("screen: memory before opening: %ld KB resident\n", statusKilobytes("VmRSS:"));

    QElapsedTimer clock;
    clock.start();
    qint64 readEnded = -1;
    // The signal's handler ignores changes that leave the model loading, and the stamp counts from
    // just before open. It is connected first so that even a very short read is noticed.
    QObject::connect(&model, &AppModel::loadingChanged, [&] {
        if (!model.loading()) readEnded = clock.nsecsElapsed();
    });
    LatenessProbe probe;
    model.open(folder);
    if (!waitFor([&] { return readEnded >= 0; }, 600'000)) return 1;
    std::printf("screen: %zu photos read in %.2f s\n", model.photos().size(), double(readEnded) / 1e9);

    // From the end of the read to the rows' thumbnails on screen.
    probe.start();
    // Asks the cache for each visible row's photo, not whether the row was painted. Table rows are
    // used directly as indexes into the model's photos.
    const auto cachedOnScreen = [&] {
        const int first = window.table->rowAt(0);
        const int last = window.table->rowAt(window.table->viewport()->height() - 1);
        if (first < 0) return false;
        for (int row = first; row <= last; ++row)
            if (cache.cached(model.photos()[std::size_t(row)].url).isNull()) return false;
        return true;
    };
    // A thumbnail that fails never enters the cache, so a second way out is needed: the cache is
    // idle and 2 s (2e9 ns) have passed since the read. Idleness alone would not do, as the cache
    // may be idle before the table has asked for anything.
    waitFor([&] { return cachedOnScreen() || (thumbnailsSettled(cache) && clock.nsecsElapsed() - readEnded > 2e9); },
            120'000);
    const qint64 shown = clock.nsecsElapsed();
    probe.stop();
    std::printf("screen: first rows' thumbnails on screen %.1f ms after the read ended (%s)\n",
                double(shown - readEnded) / 1e6, cachedOnScreen() ? "all made" : "some failed");
    std::printf("screen: lateness while they loaded: %s\n", probe.report().c_str());

    // Scrolling a page every 16 ms through the folder.
    QScrollBar* bar = window.table->verticalScrollBar();
    // At least one step, so that each tick moves the bar forward even if the page step is zero.
    const int page = std::max(1, bar->pageStep());
    probe.start();
    int steps = 0;
    QTimer scroller;
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        bar->setValue(bar->value() + page);
        ++steps;
    });
    scroller.start();
    // Ends at the bottom or after 600 pages, which take at least 9.6 s at 16 ms each; a longer
    // folder is scrolled only in part.
    waitFor([&] { return bar->value() >= bar->maximum() || steps >= 600; }, 600'000);
    scroller.stop();
    probe.stop();
    std::printf("screen: scrolled %d pages; lateness while scrolling: %s\n", steps, probe.report().c_str());
    // Lets the thumbnails asked for while scrolling finish, so that the count and size below are
    // final. After two minutes the figures are printed anyway.
    waitFor([&] { return thumbnailsSettled(cache); }, 120'000);
    std::printf("screen: %zu thumbnails kept in %.1f MB; memory %ld KB resident, peak %ld KB\n", cache.count(),
                double(cache.byteCount()) / 1048576.0, statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:"));
    return 0;
}

int show(const fs::path& folder, int seconds)
{
    AppModel model(false, services());
    model.setZoneID("UTC");
    Window window(model);
    window.widget.show();
    model.open(folder);
    // Not loading is also true before a read begins, so photos are required as well. On a timeout
    // the code goes on with whatever the model holds.
    waitFor([&] { return !model.loading() && !model.photos().empty(); }, 60'000);
    // Plan the first few photos, so that new dates and dots show.
    AppModel::Selection some;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, model.photos().size()); ++i) some.insert(model.photos()[i].url);
    model.setSelection(some);
    // The kind, both ends of the range and the selection are all set before preview, which works
    // out the plan from them. The dates are fixed and valid, so the results are dereferenced
    // unchecked.
    model.setKind(FixKind::range);
    model.setRangeStart(*Calendar::makeInstant({1974, 5, 1, 12, 0, 0}, "UTC"));
    model.setRangeEnd(*Calendar::makeInstant({1979, 9, 1, 12, 0, 0}, "UTC"));
    model.preview();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Comes before any mode runs, so that standard locations looked up later are Qt's test ones
    // and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 3) {
        std::fprintf(stderr, "usage: table_bench thumbs|screen|show DIR [SECONDS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path folder = argv[2];
    if (mode == "thumbs") return thumbs(folder);
    if (mode == "screen") return screen(folder);
    // Text that is not a number reads as 0, which makes the window quit as soon as the event loop
    // starts.
    if (mode == "show") return show(folder, argc > 3 ? std::atoi(argv[3]) : 20);
    std::fprintf(stderr, "table_bench: unknown mode %s\n", mode.c_str());
    return 2;
}
