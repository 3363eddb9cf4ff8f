// The undo history: loading, recording and forgetting logs, and restoring.

#include "AppTestSupport.h"

#include "QuillmereKit/Platform/FileOps.h"

#include <QSignalSpy>

#include <fstream>

namespace qm::test {
namespace {

// Checks how AppModel keeps its undo history in memory and on disk, and how a restore puts a batch
// back. Logs live as JSON files in the harness's undo folder; the model reads them in the
// background, so tests call waitForHistory before relying on the list. Recording and forgetting
// then change the list at once, along with the file named after the log's id. A restore finds the
// folder through the log's bookmark or a panel, runs in the background, stamps the log as
// restored, records it again and leaves a message. Small made-up creation times make the expected
// order easy to see.
UndoLog logCreatedAt(Instant created, std::string folderName = "Envelope")
{
    UndoLog log = UndoLog::make(folderName, "/photos/" + folderName, "UTC");
    log.created = created;
    return log;
}

// The first call also creates the undo folder. A failed ASSERT here returns from this helper only;
// the calling test is marked as failed but goes on.
void store(const fs::path& file, const UndoLog& log)
{
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(FileOps::writeAtomically(file, *log.encoded()));
}

// Asks only for an id member, since the history holds its own log type rather than UndoLog. The
// order is kept, so comparisons check it too.
template <class Log>
std::vector<Uuid> idsOf(const std::vector<Log>& logs)
{
    std::vector<Uuid> ids;
    for (const Log& log : logs) ids.push_back(log.id);
    return ids;
}

// --- Loading --------------------------------------------------------------------------------

TEST(AppModelHistory, LoadsGoodLogsNewestFirstAndLeavesTheRestOnDisk)
{
    Harness harness;
    const fs::path undo = harness.undoFolder();
    // The times decide the expected order: 300, 200, 100, 50. The log with 400 would come first if
    // ".JSON" were accepted as an extension, so its absence shows that case matters.
    const UndoLog oldest = logCreatedAt(100), newest = logCreatedAt(300), renamed = logCreatedAt(200),
                  hidden = logCreatedAt(50), upper = logCreatedAt(400);
    store(undo / (oldest.id.text() + ".json"), oldest);
    store(undo / (newest.id.text() + ".json"), newest);
    // The name does not match the id. Such a log is still loaded, but forgetting it will not find
    // this file.
    store(undo / "renamed.json", renamed);
    store(undo / ".hidden.json", hidden);
    store(undo / (upper.id.text() + ".JSON"), upper);
    // Cut off in the middle, so it cannot be decoded; it is skipped and stays where it is.
    std::ofstream(undo / "broken.json") << "{\"id\": \"not a log\"";
    std::ofstream(undo / "notes.txt") << "hello";
    // A directory whose name ends like a log's, to show that the extension alone is not enough.
    fs::create_directories(undo / "folder.json");

    AppModel model(true, harness.services());

    ASSERT_TRUE(waitForHistory(model));
    EXPECT_EQ(idsOf(model.history()), (std::vector<Uuid>{newest.id, renamed.id, oldest.id, hidden.id}));
    for (const char* name : {"broken.json", "notes.txt", "renamed.json", "folder.json"})
        EXPECT_TRUE(fs::exists(undo / name)) << name;
    EXPECT_TRUE(fs::exists(undo / (upper.id.text() + ".JSON")));

    // Forgetting deletes only the file named after the id.
    model.forget(renamed);
    model.forget(oldest);
    EXPECT_EQ(idsOf(model.history()), (std::vector<Uuid>{newest.id, hidden.id}));
    EXPECT_TRUE(fs::exists(undo / "renamed.json"));
    EXPECT_FALSE(fs::exists(undo / (oldest.id.text() + ".json")));
    // A second model sees only what is on disk: the renamed log is back because its file was never
    // deleted, while the oldest one is gone for good.
    AppModel again(true, harness.services());
    ASSERT_TRUE(waitForHistory(again));
    EXPECT_EQ(idsOf(again.history()), (std::vector<Uuid>{newest.id, renamed.id, hidden.id}));
}

// A log save that was killed leaves its temporary file beside the log:
// reading the history removes those of log names, regular files only.
TEST(AppModelHistory, ReadingRemovesTheTemporaryFilesOfInterruptedLogSaves)
{
    Harness harness;
    const fs::path undo = harness.undoFolder();
    const UndoLog kept = logCreatedAt(100);
    store(undo / (kept.id.text() + ".json"), kept);
    const std::string id = Uuid::random().text();
    // The full pattern: a leading dot, a log's name, then ".json.tmp-" and twelve hexadecimal
    // digits. Each name in the list below breaks one part of it.
    const std::string leftover = "." + id + ".json.tmp-0123456789AB";
    std::ofstream(undo / leftover) << "{\"half\": ";
    // The target of the link made below, outside the undo folder, to show that cleaning up reaches
    // neither the link nor what it points to.
    std::ofstream(harness.temp / "elsewhere") << "not ours";
    const std::vector<std::string> others = {
        ".notes.txt.tmp-0123456789AB", // not a log's name
        "." + id + ".json.tmp-012345", // not a temporary name
        id + ".json.tmp-0123456789AB",
    };
    // A link of a temporary's name is not a file that a save wrote.
    fs::create_symlink(harness.temp / "elsewhere", undo / ("." + id + ".json.tmp-ABCDEF012345"));
    for (const std::string& name : others) std::ofstream(undo / name) << "x";

    AppModel model(true, harness.services());
    ASSERT_TRUE(waitForHistory(model));
    EXPECT_EQ(idsOf(model.history()), std::vector<Uuid>{kept.id});
    EXPECT_FALSE(fs::exists(undo / leftover));
    // Asks about the link itself; fs::exists would follow it and answer for the target.
    EXPECT_TRUE(fs::is_symlink(undo / ("." + id + ".json.tmp-ABCDEF012345")));
    EXPECT_TRUE(fs::exists(harness.temp / "elsewhere"));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(undo / name)) << name;
}

// With equal times the sort has nothing to go by and must leave the logs as the directory gave
// them, which takes a stable sort.
TEST(AppModelHistory, LogsOfTheSameDateKeepTheListingOrder)
{
    Harness harness;
    std::vector<UndoLog> logs;
    for (int i = 0; i < 4; ++i) {
        logs.push_back(logCreatedAt(700));
        store(harness.undoFolder() / (logs.back().id.text() + ".json"), logs.back());
    }
    // The order of a directory listing is unspecified, so it is read here, after the last file is
    // stored, instead of being assumed.
    std::vector<Uuid> listed;
    for (const auto& entry : fs::directory_iterator(harness.undoFolder()))
        listed.push_back(*Uuid::parse(entry.path().stem().string()));
    AppModel model(true, harness.services());
    ASSERT_TRUE(waitForHistory(model));
    EXPECT_EQ(idsOf(model.history()), listed);
}

TEST(AppModelHistory, TheHistoryIsReadOffTheMainThreadAndHoldsNoEntries)
{
    Harness harness;
    UndoLog large = logCreatedAt(100);
    UndoEntry entry;
    entry.file = "IMG_1.jpg";
    // 2,000 entries of 4,096 bytes make over 8 million bytes of sidecar text, a log worth keeping
    // out of memory and off the main thread.
    entry.saved.sidecar = std::string(4096, 'x');
    for (int i = 0; i < 2000; ++i) large.entries.push_back(entry);
    store(harness.undoFolder() / (large.id.text() + ".json"), large);

    // The model is made at once; the history arrives through the event loop.
    AppModel model(true, harness.services());
    // No event has been processed since the constructor, so the list must still be empty, even if
    // the reading itself is already done.
    EXPECT_TRUE(model.readingHistory());
    EXPECT_TRUE(model.history().empty());
    // Connected before the event loop runs, so the signal cannot be missed. One signal announces
    // the whole history.
    QSignalSpy spy(&model, &AppModel::historyChanged);
    ASSERT_TRUE(waitForHistory(model));
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(model.history().size(), 1u);
    const HistoryLog& log = model.history()[0];
    // Compares the summary part only; the file path and the optional full log belong to the
    // history's own type.
    EXPECT_EQ(static_cast<const UndoSummary&>(log), large.summary());
    EXPECT_EQ(log.entryCount, 2000u);
    // The entries are counted but not held. The file path checked next is what a later restore
    // reads them from.
    EXPECT_FALSE(log.log);
    EXPECT_EQ(log.file, harness.undoFolder() / (large.id.text() + ".json"));
}

// The background read may already have seen the old state of the folder, so its result has to be
// merged with what changed meanwhile. The forgotten log must not come back, and the recorded one
// must appear once.
TEST(AppModelHistory, LogsRecordedOrForgottenWhileTheHistoryIsReadKeepThatChange)
{
    Harness harness;
    const UndoLog kept = logCreatedAt(100), forgotten = logCreatedAt(200);
    store(harness.undoFolder() / (kept.id.text() + ".json"), kept);
    store(harness.undoFolder() / (forgotten.id.text() + ".json"), forgotten);
    UndoLog recorded = logCreatedAt(50);
    AppModel model(true, harness.services());
    model.recordUndo(recorded);
    model.forget(forgotten);
    ASSERT_TRUE(waitForHistory(model));
    // The recorded log stands first although its time, 50, is older than 100: recording puts a log
    // in front whatever its date.
    EXPECT_EQ(idsOf(model.history()), (std::vector<Uuid>{recorded.id, kept.id}));
}

TEST(AppModelHistory, AMissingUndoFolderGivesAnEmptyHistory)
{
    Harness harness;
    AppModel model(true, harness.services());
    ASSERT_TRUE(waitForHistory(model));
    EXPECT_TRUE(model.history().empty());
    // Reading must not create the folder; it appears with the first saved log.
    EXPECT_FALSE(fs::exists(harness.undoFolder()));
}

// --- Recording and forgetting ---------------------------------------------------------------

TEST(AppModelHistory, RecordingPutsANewLogFirstAndReplacesAKnownOneInPlace)
{
    Harness harness;
    AppModel model(true, harness.services());
    ASSERT_TRUE(waitForHistory(model));
    // Made after loading, so it counts the recordings only: two new logs and two replacements give
    // 4.
    QSignalSpy spy(&model, &AppModel::historyChanged);
    UndoLog first = logCreatedAt(100), second = logCreatedAt(200);
    model.recordUndo(first);
    model.recordUndo(second);
    EXPECT_EQ(idsOf(model.history()), (std::vector<Uuid>{second.id, first.id}));

    // The same id with a new value replaces the entry at index 1 instead of moving it to the
    // front.
    first.restored = 500;
    model.recordUndo(first);
    model.recordUndo(first); // the same value again still counts as a change
    EXPECT_EQ(idsOf(model.history()), (std::vector<Uuid>{second.id, first.id}));
    EXPECT_EQ(model.history()[1].restored, 500);
    EXPECT_EQ(spy.count(), 4);

    // Read back from the file, to show that the replacement reached the disk and not just the
    // list.
    const auto stored = UndoLog::decode(*FileOps::readFile(harness.undoFolder() / (first.id.text() + ".json")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->restored, 500);
    EXPECT_TRUE(fs::exists(harness.undoFolder() / (second.id.text() + ".json")));
    EXPECT_FALSE(model.error());
}

TEST(AppModelHistory, ALogThatCannotBeSavedStaysInTheHistoryWithAnError)
{
    struct Row {
        const char* what;
        // Runs before the model is made, so the obstacle is there from the start.
        std::function<void(const fs::path& undo)> prepare;
        std::string folderName;
        // If not empty, the whole message is compared. Otherwise only its beginning, its end and
        // its length are checked.
        std::string inParentheses;
    };
    // In the first row a file stands where the folder should be, and the expected reason is taken
    // from the standard library because its wording differs between platforms. In the second, the
    // byte 0xff can never occur in UTF-8, so the log cannot be written as JSON.
    const Row rows[] = {
        {"the undo folder is a file",
         [](const fs::path& undo) {
             fs::create_directories(undo.parent_path());
             std::ofstream(undo) << "x";
         },
         "Envelope", std::make_error_code(std::errc::not_a_directory).message()},
        {"a text that is not UTF-8", [](const fs::path&) {}, "Env\xff", ""},
    };
    for (const Row& row : rows) {
        Harness harness;
        row.prepare(harness.undoFolder());
        AppModel model(true, harness.services());
        ASSERT_TRUE(waitForHistory(model));
        const UndoLog log = logCreatedAt(100, row.folderName);
        model.recordUndo(log);
        // A failed save must not lose the log: it stays in memory and can still be used for a
        // restore while the program runs.
        ASSERT_EQ(model.history().size(), 1u) << row.what;
        ASSERT_TRUE(model.error()) << row.what;
        const std::string& error = *model.error();
        EXPECT_TRUE(error.starts_with("The undo log couldn\u2019t be saved (")) << error;
        EXPECT_TRUE(error.ends_with(").")) << error;
        if (!row.inParentheses.empty()) {
            EXPECT_EQ(error, "The undo log couldn\u2019t be saved (" + row.inParentheses + ").") << row.what;
        }
        // Longer than the message with nothing between the parentheses, so some reason must have
        // been given.
        EXPECT_GT(error.size(), std::string("The undo log couldn\u2019t be saved ().").size()) << row.what;
    }
}

// Without persistence the undo folder is not even created, and saving nothing is not an error.
TEST(AppModelHistory, WithoutPersistTheHistoryLivesInMemoryOnly)
{
    Harness harness;
    AppModel model(false, harness.services());
    const UndoLog log = logCreatedAt(100);
    model.recordUndo(log);
    EXPECT_EQ(model.history().size(), 1u);
    model.forget(log);
    EXPECT_TRUE(model.history().empty());
    EXPECT_FALSE(fs::exists(harness.undoFolder()));
    EXPECT_FALSE(model.error());
}

TEST(AppModelHistory, ForgettingAlwaysSignals)
{
    Harness harness;
    AppModel model(false, harness.services());
    QSignalSpy spy(&model, &AppModel::historyChanged);
    // The model has never seen this log, and the signal comes all the same.
    model.forget(logCreatedAt(1));
    EXPECT_EQ(spy.count(), 1);
}

// --- Restoring --------------------------------------------------------------------------------

TEST(AppModelRestore, OutcomeTexts)
{
    // Failures are numbered from 1, so that the expected texts show which of them are named and in
    // what order.
    auto report = [](std::size_t restored, std::size_t failures) {
        RestoreReport report;
        for (std::size_t i = 0; i < restored; ++i) report.restored.push_back("/p/" + std::to_string(i) + ".jpg");
        for (std::size_t i = 0; i < failures; ++i)
        {
            const std::string name = "IMG_" + std::to_string(i + 1) + ".jpg";
            report.failures.push_back({name, name, Refusal::text("reason " + std::to_string(i + 1))});
        }
        return report;
    };
    // Photos whose properties another program changed after the batch.
    auto withLeft = [](RestoreReport report, std::size_t left) {
        // Numbering starts at IMG_1 again, so in the last row IMG_1.jpg stands both among the
        // failures and among the photos left as changed.
        for (std::size_t i = 0; i < left; ++i)
        {
            const std::string name = "IMG_" + std::to_string(i + 1) + ".jpg";
            report.leftAsChanged.push_back(
                {name, name, Refusal::of(Refusal::Kind::leftAsChanged, {}, {}, "IPTC Keywords, XMP dc:subject")});
        }
        return report;
    };
    struct Row {
        RestoreReport report;
        std::string text;
    };
    // The rows cover the singular, which is used for exactly 1 and not for 0, and the limit of
    // three names. Five failures name three and say no more, as the count already stands in front;
    // four photos left as changed name three and add "and 1 more".
    const Row rows[] = {
        {report(1, 0), "Put back 1 photo in \u201CEnvelope\u201D as they were."},
        {report(0, 0), "Put back 0 photos in \u201CEnvelope\u201D as they were."},
        {report(3, 0), "Put back 3 photos in \u201CEnvelope\u201D as they were."},
        {report(0, 1), "Put back 0; 1 couldn\u2019t be: IMG_1.jpg (reason 1)"},
        {report(2, 5), "Put back 2; 5 couldn\u2019t be: IMG_1.jpg (reason 1); IMG_2.jpg (reason 2); IMG_3.jpg (reason 3)"},
        {withLeft(report(2, 0), 1),
         "Put back 2 photos in \u201CEnvelope\u201D as they were. Kept what another program changed since: "
         "IMG_1.jpg (IPTC Keywords, XMP dc:subject)."},
        {withLeft(report(1, 1), 4),
         "Put back 1; 1 couldn\u2019t be: IMG_1.jpg (reason 1). Kept what another program changed since: "
         "IMG_1.jpg (IPTC Keywords, XMP dc:subject); IMG_2.jpg (IPTC Keywords, XMP dc:subject); "
         "IMG_3.jpg (IPTC Keywords, XMP dc:subject); and 1 more."},
    };
    for (const Row& row : rows) EXPECT_EQ(AppModel::restoreOutcomeText(row.report, "Envelope"), row.text);
}

struct Dates {
    std::optional<Instant> taken, digitized;
    // Defaulted, so both dates are compared and two missing dates are equal. The != that EXPECT_NE
    // needs follows from it.
    bool operator==(const Dates&) const = default;
};

// Dates are matched by position, so two results compare well only if both list the same files in
// the same order. Writing in place keeps the names and thus the order.
std::vector<Dates> datesOf(const std::vector<Photo>& photos)
{
    std::vector<Dates> dates;
    for (const Photo& photo : photos) dates.push_back({photo.taken, photo.digitized});
    return dates;
}

// Writes an exact date into the originals of the open folder.
void writeInPlace(AppModel& model)
{
    model.setKind(FixKind::exact);
    model.setExactDate(instantFromUnix(500'000'000));
    // Plans the whole folder, since no caller has selected anything; write() then carries out this
    // plan.
    model.preview();
    model.setOutput(OutputMode::inPlace);
    model.write();
    // Waits for the batch and for the read that follows it. Otherwise the caller could still see
    // the dates from before the batch.
    ASSERT_TRUE(waitUntil([&] { return !model.running() && !model.loading(); }));
    ASSERT_EQ(model.history().size(), 1u);
}

TEST(AppModelRestore, ABookmarkedBatchIsPutBackAndTheOpenFolderReadAgain)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make(true);
    openAndWait(*model, folder);
    const std::vector<Dates> before = datesOf(model->photos());
    writeInPlace(*model);
    // Proves that the batch changed something; without this, the comparison after the restore
    // could pass with nothing put back.
    ASSERT_NE(datesOf(model->photos()), before);
    const int scans = *harness.scans;

    // A copy, not a reference: the restore replaces this entry in the history while the test still
    // needs its id.
    const HistoryLog log = model->history().front();
    // The history holds the log's summary; the restore reads its entries
    // from its file.
    EXPECT_EQ(log.entryCount, 2u);
    EXPECT_FALSE(log.log);
    EXPECT_EQ(log.file, harness.undoFolder() / (log.id.text() + ".json"));
    model->restore(log);
    EXPECT_EQ(model->restoring(), log.id);
    EXPECT_TRUE(harness.chooser->panels.empty());
    // The scan count must have risen too. Between the end of the restore and the start of the new
    // read both other conditions could hold, with the old photos still listed.
    ASSERT_TRUE(waitUntil([&] { return !model->restoring() && !model->loading() && *harness.scans > scans; }));

    EXPECT_EQ(model->restoreMessage(), "Put back 2 photos in \u201CEnvelope\u201D as they were.");
    EXPECT_EQ(datesOf(model->photos()), before);
    ASSERT_EQ(model->history().size(), 1u);
    ASSERT_TRUE(model->history()[0].restored);
    const auto stored = UndoLog::decode(*FileOps::readFile(harness.undoFolder() / (log.id.text() + ".json")));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->restored);
    // The stamped log must be saved with its entries. The history holds only a summary, and saving
    // from that would lose them.
    EXPECT_EQ(stored->entries.size(), 2u);
    EXPECT_EQ(harness.access->stopped.back(), folder);
}

TEST(AppModelRestore, AFolderChosenInThePanelIsRestoredWithoutReadingTheOpenFolder)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();
    openAndWait(*model, folder);
    const std::vector<Dates> before = datesOf(model->photos());
    writeInPlace(*model);

    const fs::path copy = harness.temp / "Copy";
    // Copied after the batch, so the copy holds the changed dates and there is something to put
    // back.
    fs::copy(folder, copy, fs::copy_options::recursive);
    // The bookmark no longer leads to the folder, which forces the panel; its answer is the copy.
    harness.access->resolvable = false;
    harness.chooser->answers.push_back(copy);
    const int scans = *harness.scans;

    model->restore(model->history().front());
    ASSERT_EQ(harness.chooser->panels.size(), 1u);
    const FolderPanel& panel = harness.chooser->panels[0];
    EXPECT_EQ(panel.directory, folder);
    EXPECT_EQ(panel.prompt, "Restore");
    EXPECT_EQ(panel.message, "Choose the folder \u201CEnvelope\u201D to put its 2 photos back.");
    ASSERT_TRUE(waitUntil([&] { return !model->restoring(); }));

    EXPECT_EQ(model->restoreMessage(), "Put back 2 photos in \u201CEnvelope\u201D as they were.");
    // Gives a read that was wrongly queued the chance to start before the scan count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(*harness.scans, scans);
    EXPECT_FALSE(model->loading());
    // Scanned directly, because the model never opened the copy and shows only the original
    // folder.
    EXPECT_EQ(datesOf(PhotoReader::scan(copy, "Europe/Berlin").photos), before);
    EXPECT_NE(datesOf(model->photos()), before) << "the open folder is left as it was";
}

TEST(AppModelRestore, ACancelledPanelChangesNothing)
{
    Harness harness;
    auto model = harness.make();
    UndoLog log = logCreatedAt(100);
    // One entry, so that the panel's message has a count to show.
    log.entries.resize(1);
    AppModelTestAccess::setHistory(*model, {heldInMemory(log)});
    QSignalSpy restoring(model.get(), &AppModel::restoringChanged);
    model->restore(log);
    ASSERT_EQ(harness.chooser->panels.size(), 1u);
    EXPECT_EQ(harness.chooser->panels[0].message, "Choose the folder \u201CEnvelope\u201D to put its 1 photos back.");
    // Zero signals, so restoring did not even begin and end again.
    EXPECT_EQ(restoring.count(), 0);
    EXPECT_FALSE(model->history()[0].restored);
    EXPECT_FALSE(model->restoreMessage());
}

// A restorer that waits for the test and then answers with a fixed report.
struct GatedRestore {
    // Starts at 0, so the restorer blocks until the test releases it once; each release lets a
    // single restore through.
    std::binary_semaphore open{0};
    RestoreReport report;
};

// The function shares ownership of the gate, so the gate stays valid for a restore that is still
// running in the background. The report has to be filled in before the restore begins.
AppServices::BatchRestore gatedRestorer(const std::shared_ptr<GatedRestore>& gate)
{
    return [gate](const UndoLog&, const fs::path&) {
        gate->open.acquire();
        return gate->report;
    };
}

// The list goes from other, log to other alone and then to log, other. When the restore ends, its
// stamped log is recorded like any other; as its id is no longer known it goes to the front,
// despite its older time, and its file is written anew.
TEST(AppModelRestore, ALogForgottenDuringItsRestoreComesBackFirst)
{
    Harness harness;
    fs::create_directories(harness.temp / "Envelope");
    auto gate = std::make_shared<GatedRestore>();
    gate->report.restored = {harness.temp / "Envelope" / "a.jpg"};
    AppServices services = harness.services();
    services.restore = gatedRestorer(gate);
    auto model = harness.make(true, services);
    const UndoLog other = logCreatedAt(900), log = logCreatedAt(100);
    model->recordUndo(log);
    model->recordUndo(other);
    harness.chooser->answers.push_back(harness.temp / "Envelope");

    model->restore(log);
    // The restorer is still waiting at the gate, so the log is sure to be forgotten during its
    // restore.
    model->forget(log);
    EXPECT_EQ(idsOf(model->history()), std::vector<Uuid>{other.id});
    EXPECT_FALSE(fs::exists(harness.undoFolder() / (log.id.text() + ".json")));
    gate->open.release();
    ASSERT_TRUE(waitUntil([&] { return !model->restoring(); }));

    EXPECT_EQ(idsOf(model->history()), (std::vector<Uuid>{log.id, other.id}));
    EXPECT_TRUE(model->history()[0].restored);
    EXPECT_TRUE(fs::exists(harness.undoFolder() / (log.id.text() + ".json")));
    EXPECT_EQ(model->restoreMessage(), "Put back 1 photo in \u201CEnvelope\u201D as they were.");
}

TEST(AppModelRestore, AStampedLogThatCannotBeSavedSetsTheErrorAndStillReports)
{
    Harness harness;
    fs::create_directories(harness.temp / "Envelope");
    fs::create_directories(harness.undoFolder().parent_path());
    // A file in the place of the undo folder makes each attempt to save a log fail.
    std::ofstream(harness.undoFolder()) << "x";
    auto gate = std::make_shared<GatedRestore>();
    // Released in advance, since nothing has to happen in the middle of this restore.
    gate->open.release();
    for (int i = 0; i < 5; ++i) gate->report.failures.push_back({"f" + std::to_string(i), "f" + std::to_string(i), Refusal::text("r")});
    AppServices services = harness.services();
    services.restore = gatedRestorer(gate);
    auto model = harness.make(true, services);
    harness.chooser->answers.push_back(harness.temp / "Envelope");
    // This log was never recorded, so the restore itself brings it into the history.
    model->restore(logCreatedAt(100));
    ASSERT_TRUE(waitUntil([&] { return !model->restoring(); }));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->starts_with("The undo log couldn\u2019t be saved ("));
    // Five failures, of which the first three are named. The error about saving does not replace
    // this message; the two are kept apart.
    EXPECT_EQ(model->restoreMessage(), "Put back 0; 5 couldn\u2019t be: f0 (r); f1 (r); f2 (r)");
    // The stamp is set in memory even though no photo was put back and the log could not be saved.
    EXPECT_TRUE(model->history()[0].restored);
}

} // namespace
} // namespace qm::test
