// The window's responsiveness while the fix panel writes a large batch.
//
//   fixpanel_bench [--photos N] [--size WxH] [--folder DIR]
//   fixpanel_bench --screens DIR     (needs a display: run under xvfb-run)
//
// Benchmark mode: makes a folder of N sample prints (default 2,000 at 64×48:
// small files make the batch short, so the main thread's share is the
// hardest to keep low), opens it in a real model with the fix panel on
// screen, plans one date for all photos and writes dated copies with the
// panel's write button. While the batch runs it measures
// - the event loop's lateness: a 5 ms precise timer records how late each
//   tick fires (worst and 99th percentile);
// - the main thread's time on progress: every event delivered to the model
//   (its progress steps and the batch's end, with the panel's handlers that
//   they run) and every repaint of the window, timed in QApplication::notify.
//
// Screens mode: shows the panel beside a stand-in for the photo list on a
// sample folder, once per way, and takes a picture of the screen with
// ImageMagick's `import -window root` into DIR/<n>-<way>.png.

#include "QuillmereApp/AppModel.h"
#include "QuillmereApp/Views/DateWayControls.h"
#include "QuillmereApp/Views/FixPanel.h"
#include "QuillmereApp/Views/WriteSection.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/Samples.h"
#include "QuillmereKit/BatchWriter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <semaphore>
#include <span>
#include <stop_token>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qm;

namespace {

// Times the events delivered on the main thread while `measuring` is set:
// top-level deliveries only, so that nested events are not counted twice.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring || depth_ > 0) {
            ++depth_;
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 spent = clock.nsecsElapsed();
        --depth_;
        longest.push_back({spent, receiver == model ? QByteArray("model") : QByteArray(receiver->metaObject()->className()),
                           event->type()});
        std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.ns > b.ns; });
        if (longest.size() > 5) longest.pop_back();
        const bool running = runningNow && runningNow();
        if (receiver->parent() == writeSection && qobject_cast<QTimer*>(receiver)) {
            // The write section's coalescing timer: it shows the newest step.
            timerNs += spent;
            ++timerEvents;
        } else if (receiver == model) {
            // The event after which the batch no longer runs is its end
            // (report, plan, folder read); the others are progress steps.
            if (running) {
                modelNs += spent;
                ++modelEvents;
            } else {
                endNs += spent;
            }
        } else if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint ||
                   event->type() == QEvent::Expose || event->type() == QEvent::UpdateLater) {
            // The first repaint lays the window out for the running batch
            // (button gives way to the bar); repaints after the end show the
            // report's state. Those between are the progress bar's.
            if (!running) {
                endPaintNs += spent;
            } else if (paints == 0 && firstPaintNs == 0) {
                firstPaintNs = spent;
            } else {
                paintNs += spent;
                ++paints;
            }
        } else {
            otherNs += spent;
        }
        return handled;
    }

    bool measuring = false;
    QObject* model = nullptr;
    qint64 modelNs = 0;
    qint64 paintNs = 0;
    qint64 otherNs = 0;
    qint64 endNs = 0;
    qint64 timerNs = 0;
    long timerEvents = 0;
    QObject* writeSection = nullptr;
    qint64 firstPaintNs = 0;
    qint64 endPaintNs = 0;
    std::function<bool()> runningNow;
    long modelEvents = 0;
    long paints = 0;
    struct Longest {
        qint64 ns;
        QByteArray receiver;
        QEvent::Type type;
    };
    std::vector<Longest> longest;

private:
    int depth_ = 0;
};

AppServices benchServices(const fs::path& undo)
{
    AppServices services;
    services.undoFolder = undo;
    return services;
}

bool makeFolder(const fs::path& folder, int count, int width, int height)
{
    fs::create_directories(folder);
    const auto image = Samples::oldPhoto(11, Samples::Tone::eighties, width, height);
    if (!image) return false;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Scan %05d.jpg", i + 1);
        if (!Samples::write(*image, folder / name, PhotoKind::jpeg, instantFromUnix(600'000'000) + 41.0 * i, "UTC"))
            return false;
    }
    return true;
}

int runBenchmark(TimedApplication& app, int count, int width, int height, fs::path folder)
{
    const bool own = folder.empty();
    if (own) folder = fs::temp_directory_path() / ("qm-fixpanel-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder / "Dated copies");
    if (!fs::exists(folder) || std::distance(fs::directory_iterator(folder), fs::directory_iterator()) < count) {
        std::printf("making %d sample prints of %dx%d in %s\n", count, width, height, folder.c_str());
        if (!makeFolder(folder, count, width, height)) {
            std::fprintf(stderr, "could not make the sample folder\n");
            return 1;
        }
    }

    AppModel model(false, benchServices(folder.parent_path() / "qm-fixpanel-bench-undo"));
    model.setZoneID("Europe/Berlin");

    // The panel's own share of the model's signals: a slot connected before
    // the panel's and one after bracket the panel's handlers.
    QElapsedTimer bracket;
    qint64 panelNs = 0;
    bool bracketing = false;
    const auto signalsOfTheEnd = {&AppModel::reportChanged, &AppModel::runningChanged, &AppModel::runTaskChanged,
                                  &AppModel::pendingChanged, &AppModel::batchItemsChanged, &AppModel::showReportChanged,
                                  &AppModel::loadingChanged};
    for (auto signal : signalsOfTheEnd)
        QObject::connect(&model, signal, [&] {
            if (bracketing) bracket.start();
        });
    views::FixPanel panel(model);
    for (auto signal : signalsOfTheEnd)
        QObject::connect(&model, signal, [&] {
            if (bracketing && bracket.isValid()) panelNs += bracket.nsecsElapsed();
        });
    panel.resize(views::FixPanel::panelWidth, 800);
    panel.show();
    (void)QTest::qWaitForWindowExposed(&panel);

    model.open(folder);
    if (!QTest::qWaitFor([&] { return !model.loading(); }, 600'000)) return 1;
    model.setKind(FixKind::exact);
    panel.applyButton()->click();
    const std::size_t items = model.batchItems().size();
    std::printf("photos %zu, planned %zu\n", model.photos().size(), items);

    long barUpdates = 0;
    long progressSignals = 0;
    QObject::connect(panel.writeSection()->progressBar(), &QProgressBar::valueChanged, [&] { ++barUpdates; });
    QObject::connect(&model, &AppModel::progressChanged, [&] { ++progressSignals; });

    // The latency probe.
    std::vector<double> lateness;
    double worstLate = 0;
    double worstAt = 0;
    QElapsedTimer batchClock;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double ms = sinceTick.nsecsElapsed() / 1e6;
        lateness.push_back(std::max(0.0, ms - probe.interval()));
        if (lateness.back() > worstLate) {
            worstLate = lateness.back();
            worstAt = batchClock.nsecsElapsed() / 1e6;
        }
        sinceTick.restart();
    });

    bracketing = true;
    app.model = &model;
    app.writeSection = panel.writeSection();
    app.runningNow = [&model] { return model.running(); };
    app.measuring = true;
    batchClock.start();
    sinceTick.start();
    probe.start();
    panel.writeSection()->writeButton()->click();
    if (!QTest::qWaitFor([&] { return !model.running(); }, 3'600'000)) return 1;
    const double batchMs = batchClock.nsecsElapsed() / 1e6;
    probe.stop();
    app.measuring = false;
    bracketing = false;

    std::sort(lateness.begin(), lateness.end());
    const double worst = lateness.empty() ? 0 : lateness.back();
    const double p99 = lateness.empty() ? 0 : lateness[static_cast<std::size_t>(0.99 * (lateness.size() - 1))];
    const double progressMs = app.modelNs / 1e6;
    const double paintMs = app.paintNs / 1e6;
    std::printf("batch: %zu copies written, %zu failures, %.0f ms (%.2f ms per photo)\n",
                model.report() ? model.report()->written.size() : 0,
                model.report() ? model.report()->failures.size() : 0, batchMs, batchMs / std::max<std::size_t>(items, 1));
    std::printf("progress: %ld progress signals, %ld progress-bar updates\n", progressSignals, barUpdates);
    const double timerMs = app.timerNs / 1e6;
    std::printf("main thread on progress: %.1f ms delivering %ld steps (%.2f %% of the batch) + %.1f ms in %ld bar "
                "updates (%.2f %%) + %.1f ms on %ld repaints (%.2f %%) = %.2f %%\n",
                progressMs, app.modelEvents, 100 * progressMs / batchMs, timerMs, app.timerEvents,
                100 * timerMs / batchMs, paintMs, app.paints, 100 * paintMs / batchMs,
                100 * (progressMs + timerMs + paintMs) / batchMs);
    std::printf("main thread otherwise: %.1f ms first relayout, %.1f ms batch end, %.1f ms repaints after the end, "
                "%.1f ms other events (timers, the probe)\n",
                app.firstPaintNs / 1e6, app.endNs / 1e6, app.endPaintNs / 1e6, app.otherNs / 1e6);
    std::printf("the panel's handlers of the batch's start and end signals: %.1f ms\n", panelNs / 1e6);
    std::printf("event-loop lateness (5 ms probe, %zu ticks): worst %.2f ms (at %.0f ms of the batch), 99th "
                "percentile %.2f ms\n",
                lateness.size(), worst, worstAt, p99);
    for (const auto& event : app.longest)
        std::printf("  long event: %.2f ms, %s, event type %d\n", event.ns / 1e6, event.receiver.constData(),
                    static_cast<int>(event.type));
    if (own) fs::remove_all(folder);
    return 0;
}

int runScreens(const fs::path& out)
{
    fs::create_directories(out);
    const fs::path folder = fs::temp_directory_path() / ("qm-fixpanel-screens-" + std::to_string(::getpid())) / "Summer 1992";
    if (!Samples::makeEnvelope(folder, instantFromUnix(600'000'000), {320, 240}, std::nullopt, "Europe/Berlin")) {
        std::fprintf(stderr, "could not make the sample folder\n");
        return 1;
    }
    // The last picture shows a batch under way: the writer waits after its
    // fourth photo until the picture is taken.
    auto gate = std::make_shared<std::binary_semaphore>(0);
    AppServices services = benchServices(folder.parent_path() / "undo");
    services.runBatch = [gate](std::span<const BatchItem> items, const WriteOptions& options, const fs::path& at,
                               const Writer::Progress& progress, std::stop_token stop,
                               const Writer::LogSink& saveLog) {
        return Writer::run(items, options, at,
                           [&](std::size_t done, std::size_t total) {
                               progress(done, total);
                               if (done == 4) gate->acquire();
                           },
                           stop, saveLog);
    };
    AppModel model(false, std::move(services));
    model.setZoneID("Europe/Berlin");
    model.open(folder);
    if (!QTest::qWaitFor([&] { return !model.loading(); }, 60'000)) return 1;

    QWidget window;
    window.setWindowTitle(QString::fromStdString(folder.filename().string()));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QLabel(QStringLiteral("(photo list)"), &window);
    list->setAlignment(Qt::AlignCenter);
    layout->addWidget(list, 1);
    auto* panel = new views::FixPanel(model, &window);
    panel->setFixedWidth(views::FixPanel::panelWidth);
    layout->addWidget(panel);
    window.resize(1040, 760);
    window.move(0, 0);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    int shot = 0;
    for (const FixKind kind : allFixKinds) {
        model.setKind(kind);
        if (kind == FixKind::range) {
            model.setRangeStart(*Calendar::makeInstant({1987, 6, 1, 12, 0, 0}, "Europe/Berlin"));
            model.setRangeEnd(*Calendar::makeInstant({1987, 8, 31, 12, 0, 0}, "Europe/Berlin"));
        }
        if (kind == FixKind::approximate) model.setApproxText("Summer 1992");
        if (kind == FixKind::shift) model.setOffset({0, 3, 2, 0, 0, true});
        if (kind == FixKind::exact) {
            model.preview();
            model.setOutput(OutputMode::copies);
        }
        if (kind == FixKind::fromName) model.setOutput(OutputMode::inPlace);
        // Let the window paint before the picture is taken.
        QTest::qWait(400);
        const QString file = QString::fromStdString(
            (out / (std::to_string(++shot) + "-" + std::string(rawValue(kind)) + ".png")).string());
        const int status = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
        std::printf("%s: %s\n", file.toUtf8().constData(), status == 0 ? "taken" : "import failed");
    }
    model.setKind(FixKind::exact);
    model.setOutput(OutputMode::copies);
    model.preview();
    panel->writeSection()->writeButton()->click();
    (void)QTest::qWaitFor([&] { return model.progress().done >= 4; }, 60'000);
    QTest::qWait(400);
    const QString file = QString::fromStdString((out / (std::to_string(++shot) + "-writing.png")).string());
    const int status = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    std::printf("%s: %s\n", file.toUtf8().constData(), status == 0 ? "taken" : "import failed");
    gate->release();
    (void)QTest::qWaitFor([&] { return !model.running(); }, 60'000);
    fs::remove_all(folder.parent_path());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TimedApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    int photos = 2000;
    int width = 64;
    int height = 48;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--screens") && i + 1 < argc) return runScreens(argv[++i]);
        if (!std::strcmp(argv[i], "--photos") && i + 1 < argc) photos = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) folder = argv[++i];
    }
    return runBenchmark(app, photos, width, height, folder);
}
