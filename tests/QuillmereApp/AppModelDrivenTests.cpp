// The model driven the way a window drives it: calls that come while a read,
// a batch or a restore is still under way, and slots that read the model
// from inside its signals.

#include "AppTestSupport.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <QSignalSpy>

#include <atomic>
#include <semaphore>
#include <set>
#include <sstream>

namespace qm::test {
namespace {

// The real folder reader, except that while `holding` is set each read
// waits until the test lets it go.
struct HeldScan {
    // Looked at once, when a read starts: setting it does not stop a read that has already passed
    // the check.
    std::atomic<bool> holding{false};
    std::atomic<int> waiting{0};
    std::counting_semaphore<100> go{0};

    // The returned function keeps its own share of the gate, so a read that is still waiting never
    // outlives the semaphore it waits on.
    static AppServices::FolderScan reader(const std::shared_ptr<HeldScan>& self)
    {
        return [self](const fs::path& folder, const ZoneId& zone) {
            if (self->holding) {
                ++self->waiting;
                self->go.acquire();
                --self->waiting;
            }
            return PhotoReader::scan(folder, zone);
        };
    }
    void releaseAll()
    {
        // Cleared before the permits are given, so that a read starting from now on does not wait
        // at all. The 100 permits are the semaphore's maximum and those not used stay in it, so
        // call this once for each HeldScan: a second call could exceed the maximum.
        holding = false;
        go.release(100);
    }
};

struct Dates {
    std::optional<Instant> taken, digitized;
    bool operator==(const Dates&) const = default;
};

// Keeps the order of the photos, so two results are equal only if the photos came in the same
// order.
std::vector<Dates> datesOf(const std::vector<Photo>& photos)
{
    std::vector<Dates> dates;
    for (const Photo& photo : photos) dates.push_back({photo.taken, photo.digitized});
    return dates;
}

void waitForQuiet(AppModel& model)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // its later checks run against a model that is still busy.
    ASSERT_TRUE(waitUntil([&] { return !model.running() && !model.loading() && !model.restoring(); }));
}

// --- Only photos read from the open folder are planned and written --------------------------

TEST(AppModelOpenFolderOnly, AWriteWhileTheNewFolderIsReadWritesNothing)
{
    Harness harness;
    const fs::path a = makeSamples(harness.temp / "A", 2);
    const fs::path b = makeSamples(harness.temp / "B", 2);
    auto held = std::make_shared<HeldScan>();
    AppServices services = harness.services();
    services.scan = HeldScan::reader(held);
    auto model = harness.make(true, services);
    openAndWait(*model, a);
    // Taken before anything is written, to be compared at the end with what is on disk.
    const std::vector<Dates> datesOfA = datesOf(model->photos());
    model->setExactDate(instantFromUnix(500'000'000));
    model->preview();
    model->setOutput(OutputMode::inPlace);
    // There must be a plan for two photos ready to be written, else the refused writes below would
    // prove nothing.
    ASSERT_EQ(model->batchItems().size(), 2u);

    // Set only after A has been read, so that the read of B is the first one held.
    held->holding = true;
    model->open(b);
    EXPECT_TRUE(model->readingOpenFolder());
    // Asks for the batch directly and by way of the request, while the folder is already B but the
    // plan was made for A. Neither may start a batch or ask for confirmation.
    model->write();
    model->requestWrite();
    model->preview();
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->runTask());
    EXPECT_FALSE(model->confirmInPlace());

    held->releaseAll();
    waitForQuiet(*model);
    EXPECT_FALSE(model->readingOpenFolder());
    EXPECT_EQ(model->photosFolder(), b);
    EXPECT_TRUE(model->pending().empty()) << "the plan for A's photos is gone with them";
    model->write();
    EXPECT_FALSE(model->running());
    EXPECT_TRUE(model->history().empty());
    // Reads A from disk again without going through the model, so a date written behind the
    // model's back would show.
    EXPECT_EQ(datesOf(PhotoReader::scan(a, "Europe/Berlin").photos), datesOfA);
    EXPECT_FALSE(fs::exists(harness.undoFolder())) << "no log was made";
}

// A plan made from the dates before the batch would shift the wrong values, so the preview must
// give nothing until the folder has been read again. With 500,000,000 written and a shift of one
// hour, the right plan is about 500,003,600.
TEST(AppModelOpenFolderOnly, APlanWaitsForTheReadAfterABatch)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto held = std::make_shared<HeldScan>();
    AppServices services = harness.services();
    services.scan = HeldScan::reader(held);
    auto model = harness.make(false, services);
    openAndWait(*model, folder);
    const Instant written = instantFromUnix(500'000'000);
    model->setExactDate(written);
    model->setStep(0);
    model->preview();
    model->setOutput(OutputMode::inPlace);
    // The folder's first read is over, so this holds the one that follows the batch.
    held->holding = true;
    model->write();
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));

    // The batch has ended and the folder's read is held: the photos still
    // carry the dates from before the batch.
    EXPECT_TRUE(model->readingOpenFolder());
    model->setKind(FixKind::shift);
    // The third value is the hours: the plan checked below lies 3600 seconds later.
    model->setOffset({0, 0, 1, 0, 0, false});
    model->preview();
    EXPECT_TRUE(model->pending().empty());

    held->releaseAll();
    waitForQuiet(*model);
    model->preview();
    ASSERT_EQ(model->batchItems().size(), 2u);
    for (const BatchItem& item : model->batchItems()) {
        // The dates the batch wrote (a second apart at most), an hour later.
        const Instant now = *item.photo.currentDate();
        EXPECT_LE(std::abs(now - written), 1.0) << item.photo.url;
        EXPECT_DOUBLE_EQ(item.planned.date, now + 3600) << item.photo.url;
    }
}

// Closing the folder does not end its batch. When the batch finishes, its report and its undo log
// must still reach the model, but neither the folder nor its photos may come back.
TEST(AppModelOpenFolderOnly, ABatchEndingAfterItsFolderWasClosedLeavesTheModelAlone)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    StoppedBatch stopped(harness, folder);
    // These are references into `stopped`, which therefore has to live until the end of the test.
    auto& [batch, model] = stopped;
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));

    model->closeFolder();
    // Counted after the folder is closed, so any read that the end of the batch sets off would
    // raise the number.
    const int scans = *harness.scans;
    batch->resume.release();
    waitForQuiet(*model);

    EXPECT_EQ(*harness.scans, scans) << "no folder is read";
    EXPECT_FALSE(model->folder());
    EXPECT_TRUE(model->photos().empty());
    EXPECT_FALSE(model->loading());
    ASSERT_TRUE(model->report());
    EXPECT_EQ(model->report()->written.size(), 2u);
    EXPECT_TRUE(model->showReport());
    ASSERT_EQ(model->history().size(), 1u);
    // The log still leads to the folder of the batch, although the model has no folder open.
    EXPECT_EQ(FolderBookmark::resolve(*model->history()[0].bookmark), folder);
}

TEST(AppModelOpenFolderOnly, ABatchEndingAfterAnotherFolderWasOpenedReadsThatFolderAgainAndKeepsItsPlan)
{
    Harness harness;
    const fs::path a = makeSamples(harness.temp / "A", 2);
    const fs::path b = makeSamples(harness.temp / "B", 2);
    StoppedBatch stopped(harness, a);
    auto& [batch, model] = stopped;
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));

    openAndWait(*model, b);
    model->preview();
    // A copy, since the model's own plan could change when the batch ends and would then be
    // compared with itself.
    const AppModel::Pending planOfB = model->pending();
    ASSERT_EQ(planOfB.size(), 2u);
    // Counted after B's first read, so the one further read expected below is the one that the end
    // of A's batch causes.
    const int scans = *harness.scans;
    batch->resume.release();
    waitForQuiet(*model);

    EXPECT_EQ(model->pending(), planOfB);
    EXPECT_EQ(*harness.scans, scans + 1) << "B, open when A's batch ends, is read again";
    EXPECT_EQ(model->folder(), b);
    EXPECT_TRUE(model->showReport());
}

// --- Batches and restores take turns ----------------------------------------------------------

TEST(AppModelWriting, ARestoreOfTheBatchFolderRunsOnlyAfterTheBatch)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    auto batch = std::make_shared<BlockingBatch>(1);
    // The flags are shared with the service functions below, which run outside this test's own
    // flow, so each function holds its share of them.
    auto batchEnded = std::make_shared<std::atomic<bool>>(false);
    auto restoredDuringBatch = std::make_shared<std::atomic<bool>>(false);
    auto restores = std::make_shared<std::atomic<int>>(0);
    AppServices services = harness.services();
    services.runBatch = [run = BlockingBatch::runner(batch), batchEnded](auto items, const WriteOptions& options,
                                                                         const fs::path& folder,
                                                                         const Writer::Progress& progress,
                                                                         std::stop_token stop,
                                                                         const Writer::LogSink& saveLog) {
        BatchReport report = run(items, options, folder, progress, stop, saveLog);
        *batchEnded = true;
        return report;
    };
    services.restore = [batchEnded, restoredDuringBatch, restores](const UndoLog& log, const fs::path& folder) {
        if (!*batchEnded) *restoredDuringBatch = true;
        ++*restores;
        return Restorer::restore(log, folder);
    };
    auto model = harness.make(false, services);
    openAndWait(*model, folder);
    // This log has no entries, so the restore runs but changes no photo; hence the message about 0
    // photos.
    UndoLog earlier = UndoLog::make("Envelope", folder.string(), "UTC");
    earlier.bookmark = FolderBookmark::make(folder);
    model->preview();
    model->setOutput(OutputMode::inPlace);
    model->write();
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));

    model->restore(earlier);
    // The model names the restore as under way at once, although it is still waiting for the
    // batch.
    EXPECT_EQ(model->restoring(), earlier.id);
    // Gives pending events a turn while the batch is still blocked, so that a restore started too
    // early has a chance to show itself.
    QCoreApplication::processEvents();
    batch->resume.release();
    waitForQuiet(*model);
    EXPECT_EQ(*restores, 1);
    EXPECT_FALSE(*restoredDuringBatch);
    EXPECT_EQ(model->restoreMessage(), "Put back 0 photos in \u201CEnvelope\u201D as they were.");
}

// The restore waits at the gate, so the model stays in the middle of it for as long as the test
// needs. Both ways of asking for a write must be refused in that time.
TEST(AppModelWriting, NoBatchStartsWhileARestoreWritesTheOpenFolder)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto gate = std::make_shared<std::binary_semaphore>(0);
    AppServices services = harness.services();
    services.restore = [gate](const UndoLog& log, const fs::path& folder) {
        gate->acquire();
        return Restorer::restore(log, folder);
    };
    auto model = harness.make(false, services);
    openAndWait(*model, folder);
    model->preview();
    UndoLog log = UndoLog::make("Envelope", folder.string(), "UTC");
    log.bookmark = FolderBookmark::make(folder);
    model->restore(log);

    model->requestWrite();
    model->write();
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->runTask());

    gate->release();
    waitForQuiet(*model);
    // No new preview is made: the plan from before the restore is still there, and both of its
    // photos are written.
    model->write();
    EXPECT_TRUE(model->running());
    waitForQuiet(*model);
    EXPECT_EQ(model->report()->written.size(), 2u);
}

// The model goes away with a batch blocked and a restore waiting behind it. The batch has to stop
// and keep the log of what it wrote, and the restore must never run.
TEST(AppModelWriting, DroppingTheModelStopsItsBatchAndStartsNoWaitingRestore)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    auto batch = std::make_shared<BlockingBatch>(1);
    auto restores = std::make_shared<std::atomic<int>>(0);
    {
        AppServices services = harness.services();
        services.runBatch = BlockingBatch::runner(batch);
        services.restore = [restores](const UndoLog& log, const fs::path& folder) {
            ++*restores;
            return Restorer::restore(log, folder);
        };
        auto model = harness.make(true, services);
        openAndWait(*model, folder);
        model->preview();
        model->setOutput(OutputMode::inPlace);
        model->write();
        ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));
        UndoLog earlier = UndoLog::make("Envelope", folder.string(), "UTC");
        earlier.bookmark = FolderBookmark::make(folder);
        // The model is destroyed at the end of this block. The test never releases the batch
        // itself, so the batch has to end through the stop.
        model->restore(earlier);
    }
    EXPECT_EQ(*restores, 0);
    // A second model on the same harness sees only what the first one left in storage, so this
    // shows that the log was saved and not just held in memory.
    AppModel again(true, harness.services());
    ASSERT_TRUE(waitForHistory(again));
    ASSERT_EQ(again.history().size(), 1u) << "the stopped batch's log is kept";
    // Of the three photos only one had been written when the batch was stopped, and the log lists
    // just that one.
    EXPECT_EQ(again.history()[0].entryCount, 1u);
}

// Batches and restores must not need a thread from the pool that reads folders. Were they to share
// it, reads stuck on a dead mount would keep a batch from starting, and its undo from running.
TEST(AppModelWriting, HungReadsHoldUpNeitherABatchNorItsStopNorARestore)
{
    Harness harness;
    // Just two threads, so that the two stalled reads below fill the pool.
    harness.pool.setMaxThreadCount(2);
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto batch = std::make_shared<BlockingBatch>(1);
    AppServices services = harness.services();
    services.runBatch = BlockingBatch::runner(batch);
    auto model = harness.make(false, services);
    // The folder is opened before the pool is filled, since reading it needs one of those threads.
    openAndWait(*model, folder);
    model->preview();
    model->setOutput(OutputMode::inPlace);

    // Two reads stalled on a network mount take every reading thread; the
    // mount comes back at the end of the test, whatever its outcome.
    auto mount = std::make_shared<std::counting_semaphore<2>>(0);
    struct MountComesBack {
        std::shared_ptr<std::counting_semaphore<2>> mount;
        // Declared after the harness and the model, so it is destroyed before them, also when an
        // ASSERT leaves the test early. Otherwise the pool would wait on its way out for two
        // threads that nobody lets go.
        ~MountComesBack() { mount->release(2); }
    } comesBack{mount};
    auto stalled = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i)
        harness.pool.start([mount, stalled] {
            ++*stalled;
            mount->acquire();
        });
    // Both threads must be taken before the batch is asked for, else it could slip into a free one
    // and the test would pass for the wrong reason.
    ASSERT_TRUE(waitUntil([&] { return *stalled == 2; }));

    model->write();
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }, 20'000)) << "the batch never started";
    model->runTask()->cancel();
    // Waits only for the batch, and below only for the restore. `waitForQuiet` would also wait for
    // loading to end, and a folder read cannot finish while the pool is blocked.
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }, 20'000)) << "the batch never stopped";
    EXPECT_TRUE(model->report()->cancelled);
    ASSERT_EQ(model->history().size(), 1u);

    model->restore(model->history().front());
    ASSERT_TRUE(waitUntil([&] { return !model->restoring(); }, 20'000)) << "the restore never ran";
    // The batch was cancelled after its first photo, so its log puts back one photo and not two.
    EXPECT_EQ(model->restoreMessage(), "Put back 1 photo in \u201CEnvelope\u201D as they were.");
}

// --- Signals see the model whole ----------------------------------------------------------------

// Connects to every signal of the model and checks, in each, what must always
// hold between its properties.
class InvariantWatch {
public:
    explicit InvariantWatch(AppModel& model) : model_(model)
    {
        using S = void (AppModel::*)();
        // The names are used only to say which signal a violation was seen in. A signal added to
        // the model has to be added here too, or nothing is checked when it is sent.
        const std::pair<const char*, S> signalList[] = {
            {"folder", &AppModel::folderChanged},
            {"scoped", &AppModel::scopedChanged},
            {"photos", &AppModel::photosChanged},
            {"skipped", &AppModel::skippedChanged},
            {"loading", &AppModel::loadingChanged},
            {"selection", &AppModel::selectionChanged},
            {"pending", &AppModel::pendingChanged},
            {"kind", &AppModel::kindChanged},
            {"exactDate", &AppModel::exactDateChanged},
            {"rangeStart", &AppModel::rangeStartChanged},
            {"rangeEnd", &AppModel::rangeEndChanged},
            {"approxText", &AppModel::approxTextChanged},
            {"copiesFolder", &AppModel::copiesFolderChanged},
            {"running", &AppModel::runningChanged},
            {"progress", &AppModel::progressChanged},
            {"report", &AppModel::reportChanged},
            {"showReport", &AppModel::showReportChanged},
            {"runTask", &AppModel::runTaskChanged},
            {"history", &AppModel::historyChanged},
            {"restoring", &AppModel::restoringChanged},
            {"restoreMessage", &AppModel::restoreMessageChanged},
            {"targets", &AppModel::targetsChanged},
            {"mode", &AppModel::modeChanged},
            {"batchItems", &AppModel::batchItemsChanged},
            {"copiesDestination", &AppModel::copiesDestinationChanged},
        };
        for (const auto& [name, changed] : signalList)
            QObject::connect(&model, changed, &receiver_, [this, name = std::string(name)] { check(name); });
    }

    // Violations are collected and not reported on the spot, so that the test can show all of them
    // together with the signals they came from.
    std::vector<std::string> violations;
    // Counts the signals seen; without it, a watch that was never called would look like one that
    // found nothing wrong.
    int checks = 0;

private:
    // Runs inside the signal, so it sees the model just as a window's slot would. A model that
    // sends a signal between two changes that belong together is caught here with one value new
    // and the other old.
    void check(const std::string& signal)
    {
        ++checks;
        std::set<fs::path> urls;
        for (const Photo& photo : model_.photos()) urls.insert(photo.url);
        auto fail = [&](const std::string& what) { violations.push_back(signal + "Changed: " + what); };

        for (const fs::path& url : model_.selection())
            if (!urls.contains(url)) fail("selected " + url.filename().string() + " is not a photo");
        for (const auto& [url, outcome] : model_.pending())
            if (!urls.contains(url)) fail("planned " + url.filename().string() + " is not a photo");
        // A run task exists exactly while the model is running.
        if (model_.running() != static_cast<bool>(model_.runTask())) fail("running disagrees with runTask");
        if (!model_.folder() && !model_.photos().empty()) fail("photos without a folder");

        // The derived values agree with what they are made from.
        std::vector<Photo> targets;
        // An empty selection stands for all photos, not for none.
        for (const Photo& photo : model_.photos())
            if (model_.selection().empty() || model_.selection().contains(photo.url)) targets.push_back(photo);
        if (model_.targets() != targets) fail("stale targets");
        // Only outcomes that plan a change count. With one photo to be changed and one skipped,
        // the plan has two entries but there is one batch item. The selection plays no part in
        // this count.
        std::size_t changes = 0;
        for (const Photo& photo : model_.photos()) {
            const auto entry = model_.pending().find(photo.url);
            if (entry != model_.pending().end() && entry->second.planned()) ++changes;
        }
        if (model_.batchItems().size() != changes) fail("stale batch items");
        for (const BatchItem& item : model_.batchItems())
            if (!model_.pending().contains(item.photo.url)) fail("batch item without a plan");
    }

    AppModel& model_;
    // The connections end with the watch, so that a signal sent after it is
    // gone (the model outlives it) never reaches it.
    QObject receiver_;
};

// Leads one model through opening, planning, a vanished photo, a batch, a restore, a change of
// folder and closing, while the watch checks it at each signal.
TEST(AppModelSignals, EverySlotSeesAWholeModel)
{
    Harness harness;
    const fs::path a = makeSamples(harness.temp / "Summer 1992", 4);
    const fs::path b = makeSamples(harness.temp / "B", 2);
    auto model = harness.make(true);
    InvariantWatch watch(*model);

    openAndWait(*model, a);
    // A copy, because the read below replaces the model's list and the paths are still needed
    // after it.
    const std::vector<Photo> photos = model->photos();
    ASSERT_EQ(photos.size(), 4u);
    model->setSelection({photos[0].url, photos[1].url});
    model->preview();
    // The selection moves on after the plan was made with the first two photos selected, so the
    // second photo is now both selected and planned.
    model->setSelection({photos[1].url, photos[2].url});
    // A photo that is selected and planned goes away before the next read.
    fs::remove(photos[1].url);
    model->load();
    waitForQuiet(*model);
    EXPECT_EQ(model->photos().size(), 3u);
    // The vanished photo has left the selection, and the one that still exists stays selected.
    EXPECT_EQ(model->selection(), AppModel::Selection{photos[2].url});

    model->setSelection({});
    model->preview();
    model->setOutput(OutputMode::inPlace);
    model->write();
    waitForQuiet(*model);
    ASSERT_EQ(model->history().size(), 1u);
    model->restore(model->history().front());
    waitForQuiet(*model);

    model->preview();
    model->setSelection({model->photos()[0].url});
    openAndWait(*model, b);
    model->closeFolder();
    // Lets events still pending arrive while the watch can see them.
    QCoreApplication::processEvents();

    EXPECT_GT(watch.checks, 30);
    std::ostringstream text;
    for (const std::string& violation : watch.violations) text << violation << "\n";
    EXPECT_TRUE(watch.violations.empty()) << text.str();
}

// The folder is closed with photos, a plan and a selection in place, so that one call has to
// change all of them.
TEST(AppModelSignals, AnOperationSendsEachSignalOnceAfterAllItsChanges)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();
    openAndWait(*model, folder);
    model->preview();
    model->setSelection({model->photos()[0].url});
    // The spies are made after the setup, so they count only the signals that closing the folder
    // sends.
    QSignalSpy photos(model.get(), &AppModel::photosChanged);
    QSignalSpy items(model.get(), &AppModel::batchItemsChanged);
    QSignalSpy pending(model.get(), &AppModel::pendingChanged);
    QSignalSpy selection(model.get(), &AppModel::selectionChanged);
    model->closeFolder();
    EXPECT_EQ(photos.count(), 1);
    EXPECT_EQ(items.count(), 1) << "photos and plan both changed; one signal";
    EXPECT_EQ(pending.count(), 1);
    EXPECT_EQ(selection.count(), 1);
}

// --- Derived values kept between changes -----------------------------------------------------

TEST(AppModelDerived, KeptValuesFollowEveryChangeOfWhatTheyRead)
{
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg";
    auto planned = [](Instant date) { return PlanOutcome::change(Planned{date, std::nullopt, std::nullopt, "x"}); };
    // The numbers are what the model must give after `change`; `mode` says whether there is a mode
    // at all.
    struct Row {
        const char* what;
        std::function<void(AppModel&)> change;
        std::size_t targets, batchItems;
        bool mode;
    };
    // Each model starts with a planned change for a and a skip for b: two targets, one batch item.
    // Selecting b leaves one target but keeps the batch item of a. Planning both gives two items.
    const Row rows[] = {
        {"nothing", [](AppModel&) {}, 2, 1, true},
        {"selection", [b](AppModel& m) { m.setSelection({b}); }, 1, 1, true},
        {"photos", [a](AppModel& m) { AppModelTestAccess::setPhotos(m, {photoAt(a)}); }, 1, 1, true},
        {"pending", [&](AppModel& m) { m.setPending({{a, planned(5)}, {b, planned(6)}}); }, 2, 2, true},
        {"kind", [](AppModel& m) { m.setKind(FixKind::approximate); }, 2, 1, false},
        {"input of the chosen way", [](AppModel& m) { m.setOffset({0, 0, 0, 0, 0, false}); }, 2, 1, false},
    };
    Harness harness;
    for (const Row& row : rows) {
        AppModel model(false, harness.services());
        AppModelTestAccess::setPhotos(model, {photoAt(a), photoAt(b)});
        model.setPending({{a, planned(5)}, {b, PlanOutcome::skip("no")}});
        // The offset counts only for the shift, so that way is chosen before the values are kept.
        // The row then changes the offset alone, and an offset of zero leaves no mode.
        if (std::string_view(row.what) == "input of the chosen way") model.setKind(FixKind::shift);
        // Read once so that the values are kept, then change.
        (void)model.targets();
        (void)model.batchItems();
        (void)model.mode();
        // A value that was kept and not dropped by this change would still show the starting
        // numbers below.
        row.change(model);
        EXPECT_EQ(model.targets().size(), row.targets) << row.what;
        EXPECT_EQ(model.batchItems().size(), row.batchItems) << row.what;
        EXPECT_EQ(model.mode().has_value(), row.mode) << row.what;
    }
}

// --- Undo history changed in place --------------------------------------------------------

TEST(AppModelHistory, ForgettingALogHeldByTheHistoryItselfDropsOnlyThatLog)
{
    Harness harness;
    auto model = harness.make(true);
    UndoLog first = UndoLog::make("One", "/p/One", "UTC"), second = UndoLog::make("Two", "/p/Two", "UTC");
    first.created = 100;
    second.created = 200;
    model->recordUndo(first);
    model->recordUndo(second);
    second.restored = 300;
    // The same log is recorded again, now marked as restored. It has to take the place of its
    // earlier entry, so the history has two entries and not three.
    model->recordUndo(second);
    ASSERT_EQ(model->history().size(), 2u);
    // The newer log comes first: 200 before 100. The cast limits the comparison to the summary
    // part of the entry.
    EXPECT_EQ(static_cast<const UndoSummary&>(model->history()[0]), second.summary());
    EXPECT_EQ(static_cast<const UndoSummary&>(model->history()[1]), first.summary());

    // The argument is a reference into the history that this call shortens. If the id were read
    // from it after the entry is erased, the wrong log could be dropped.
    model->forget(model->history()[0]);
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->history()[0].id, first.id);
    EXPECT_FALSE(fs::exists(harness.undoFolder() / (second.id.text() + ".json")));
    EXPECT_TRUE(fs::exists(harness.undoFolder() / (first.id.text() + ".json")));
}

// --- What the windows hand over and use ---------------------------------------------------

TEST(AppModelWindows, AChooserHandedOverLaterIsUsed)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 1);
    AppServices services = harness.services();
    services.chooser = nullptr;
    auto model = harness.make(false, services);
    // With no chooser there is nobody to ask, so the call must leave the model as it was.
    model->openFolder();
    EXPECT_FALSE(model->folder());

    auto chooser = std::make_shared<FakeChooser>();
    chooser->answers.push_back(folder);
    model->setFolderChooser(chooser);
    EXPECT_EQ(model->folderChooser(), chooser);
    model->openFolder();
    EXPECT_EQ(model->folder(), folder);
    // One panel only: the request made before the chooser was handed over is not made up for
    // later.
    ASSERT_EQ(chooser->panels.size(), 1u);
    EXPECT_EQ(chooser->panels[0].prompt, "Open Folder");

    // The chooser can also be taken away again, after which choosing a folder for the copies does
    // nothing.
    model->setFolderChooser(nullptr);
    model->chooseCopiesFolder();
    EXPECT_FALSE(model->copiesFolder());
}

// The windows have no store of their own. What they set goes into the store the model was given,
// and is still there once that model is gone.
TEST(AppModelWindows, TheWindowsKeysLiveInTheModelsSettingsStore)
{
    Harness harness;
    {
        auto model = harness.make(true);
        EXPECT_EQ(&model->settingsStore(), harness.settings.get());
        model->settingsStore().setValue("settingsTab", QString("privacy"));
    }
    EXPECT_EQ(harness.settings->values.at("settingsTab").toString(), "privacy");

    // A model that does not persist keeps the windows' keys in memory only.
    AppServices services = harness.services();
    services.settings = nullptr;
    AppModel model(false, services);
    // A fresh model starts without the key, so nothing from the first model's store shows through.
    EXPECT_FALSE(model.settingsStore().value("settingsTab"));
    model.settingsStore().setValue("settingsTab", QString("general"));
    EXPECT_EQ(model.settingsStore().value("settingsTab")->toString(), "general");
}

// Three files from two folders go to the workspace as a single call, and an empty list makes no
// call: the count stays at one after both.
TEST(AppModelReveal, SeveralItemsAreShownInOneRequest)
{
    Harness harness;
    auto model = harness.make();
    const std::vector<fs::path> items{"/p/a.jpg", "/p/b.jpg", "/q/c.jpg"};
    model->reveal(items);
    model->reveal({});
    ASSERT_EQ(harness.workspace->calls.size(), 1u);
    EXPECT_EQ(harness.workspace->calls[0], items);

    // Without a report there is nothing to show. Once a report names a folder for copies, that
    // folder is the target.
    EXPECT_FALSE(model->revealTarget());
    BatchReport report;
    report.destination = Destination::copies("/c");
    AppModelTestAccess::setReport(*model, report);
    EXPECT_EQ(model->revealTarget(), fs::path("/c"));
    model->revealInFinder();
    ASSERT_EQ(harness.workspace->calls.size(), 2u);
    EXPECT_EQ(harness.workspace->calls[1], std::vector<fs::path>{"/c"});
}

} // namespace
} // namespace qm::test
