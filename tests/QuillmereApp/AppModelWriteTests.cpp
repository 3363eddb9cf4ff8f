// Planning the targets and writing the planned changes.

#include "AppTestSupport.h"

#include <QSignalSpy>

#include "QuillmereKit/Platform/FileOps.h"

#include <fstream>
#include <set>

namespace qm::test {
namespace {

// A photo with a creation date, so that there is something to plan from. A given problem marks it
// as one that preview has to skip, with that text as the reason.
Photo datedPhoto(const fs::path& url, std::optional<std::string> problem = std::nullopt)
{
    Photo photo = photoAt(url);
    photo.created = 1000;
    photo.problem = std::move(problem);
    return photo;
}

// Returned as a set so that tests can compare which photos have a plan without regard to order.
// Skipped photos count as well, since a skip is also an entry in pending.
std::set<fs::path> pendingURLs(const AppModel& model)
{
    std::set<fs::path> urls;
    for (const auto& [url, outcome] : model.pending()) urls.insert(url);
    return urls;
}

// --- Planning -------------------------------------------------------------------------------

TEST(AppModelPreview, PlansReadableTargetsAndSkipsPhotosWithAProblem)
{
    Harness harness;
    auto model = harness.make();
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg", c = "/p/c.jpg";
    AppModelTestAccess::setPhotos(*model,
                                  {datedPhoto(a), datedPhoto(b, "This file couldn’t be read"), datedPhoto(c)});
    // With a step of 10 the first readable photo gets 5000 and the next 5010. The photo with a
    // problem stands between them and uses up no step; if it did, c would get 5020.
    model->setExactDate(5000);
    model->setStep(10);
    // A report of an earlier batch, there for preview to clear.
    AppModelTestAccess::setReport(*model, BatchReport{});
    // Attached after the report is set, so the one signal counted is the one for clearing it.
    QSignalSpy reportSpy(model.get(), &AppModel::reportChanged);

    model->preview();
    ASSERT_EQ(model->pending().size(), 3u);
    EXPECT_EQ(model->pending().at(a).planned()->date, 5000);
    EXPECT_EQ(model->pending().at(c).planned()->date, 5010);
    // The photo's own problem text becomes the reason for the skip.
    EXPECT_EQ(model->pending().at(b), PlanOutcome::skip("This file couldn’t be read"));
    EXPECT_FALSE(model->report());
    EXPECT_EQ(reportSpy.count(), 1);
}

TEST(AppModelPreview, WithoutAUsableWayNothingChanges)
{
    Harness harness;
    auto model = harness.make();
    const fs::path a = "/p/a.jpg";
    AppModelTestAccess::setPhotos(*model, {datedPhoto(a)});
    model->setPending({{a, PlanOutcome::skip("earlier")}});
    AppModelTestAccess::setReport(*model, BatchReport{});
    model->setKind(FixKind::shift);
    // A shift by nothing gives no mode, and neither does the text "whenever" below. These are two
    // separate ways for preview to find nothing it can plan with.
    model->setOffset({0, 0, 0, 0, 0, true});
    QSignalSpy reportSpy(model.get(), &AppModel::reportChanged);
    model->preview();
    model->setKind(FixKind::approximate);
    model->setApproxText("whenever");
    model->preview();
    // Without a mode, preview has to return before it touches anything: the old plan and the old
    // report both stay and no signal is sent.
    EXPECT_EQ(model->pending().at(a), PlanOutcome::skip("earlier"));
    EXPECT_TRUE(model->report());
    EXPECT_EQ(reportSpy.count(), 0);
}

TEST(AppModelPreview, ASelectionReplansOnlyTheSelectedPhotos)
{
    Harness harness;
    auto model = harness.make();
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg";
    AppModelTestAccess::setPhotos(*model, {datedPhoto(a), datedPhoto(b)});
    model->setPending({{a, PlanOutcome::skip("earlier")}});
    model->setSelection({b});
    // Preview merges its results into the existing plan. Replacing the whole map would lose the
    // entry for a, which is not a target while only b is selected.
    model->preview();
    EXPECT_EQ(model->pending().at(a), PlanOutcome::skip("earlier"));
    EXPECT_TRUE(model->pending().at(b).planned());
}

TEST(AppModelPreview, WhenEveryTargetHasAProblemAllAreSkipped)
{
    Harness harness;
    auto model = harness.make();
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg";
    AppModelTestAccess::setPhotos(*model, {datedPhoto(a, "bad a"), datedPhoto(b, "bad b")});
    // The way is usable here but there is no photo to apply it to, so this is not the early return
    // of an unusable way: the skips are still recorded.
    model->preview();
    EXPECT_EQ(model->pending().at(a), PlanOutcome::skip("bad a"));
    EXPECT_EQ(model->pending().at(b), PlanOutcome::skip("bad b"));
    EXPECT_TRUE(model->batchItems().empty());
}

TEST(AppModelPreview, ClearPendingForgetsTheSelectionsOrAll)
{
    Harness harness;
    auto model = harness.make();
    const fs::path a = "/p/a.jpg", b = "/p/b.jpg";
    AppModelTestAccess::setPhotos(*model, {datedPhoto(a), datedPhoto(b)});
    model->preview();
    // The second path has no plan. Clearing it must do no harm and must not reach beyond the
    // selection.
    model->setSelection({b, "/p/unplanned.jpg"});
    model->clearPending();
    EXPECT_EQ(pendingURLs(*model), std::set<fs::path>{a});
    // An empty selection means all photos here too, so the second call clears the rest.
    model->setSelection({});
    model->clearPending();
    EXPECT_TRUE(model->pending().empty());
}

// --- Copies folder and refusals -----------------------------------------------------------

TEST(AppModelCopiesFolder, ChoosingSwitchesToCopies)
{
    Harness harness;
    auto model = harness.make();
    model->setOutput(OutputMode::inPlace);
    // The chooser has no answer queued, which acts as a cancelled panel: the output and the folder
    // stay as they were, but the panel was shown and its texts can be checked.
    model->chooseCopiesFolder();
    EXPECT_EQ(model->output(), OutputMode::inPlace);
    EXPECT_FALSE(model->copiesFolder());
    ASSERT_EQ(harness.chooser->panels.size(), 1u);
    EXPECT_EQ(harness.chooser->panels[0].prompt, "Choose");
    EXPECT_EQ(harness.chooser->panels[0].message,
              "Choose where the dated copies go. Files already there are never replaced.");
    EXPECT_TRUE(harness.chooser->panels[0].canCreateDirectories);

    harness.access->grant = false; // not looked at
    harness.chooser->answers.push_back(harness.temp / "Copies");
    model->chooseCopiesFolder();
    EXPECT_EQ(model->copiesFolder(), harness.temp / "Copies");
    // Picking a folder for copies also turns the output from in place back to copies, because the
    // choice would otherwise have no effect.
    EXPECT_EQ(model->output(), OutputMode::copies);
    // Access to the chosen folder is started even though the result is not used to refuse it.
    EXPECT_EQ(harness.access->started, std::vector<fs::path>{harness.temp / "Copies"});
}

TEST(AppModelWriteRefusals, NothingStartsWithoutWorkOrWhileRunning)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();

    model->requestWrite(); // nothing planned, no folder
    model->write();
    EXPECT_FALSE(model->running());

    // Planned changes without an open folder.
    AppModelTestAccess::setPhotos(*model, {datedPhoto(folder / "Scan 0001.jpg")});
    model->preview();
    // Makes sure that there is work to do, so that the refusal below can only come from the folder
    // that is not open.
    ASSERT_FALSE(model->batchItems().empty());
    model->write();
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->runTask());

    openAndWait(*model, folder);
    model->preview();
    // Only the flag is set and no task exists. A run task that is still null afterwards therefore
    // proves that no second batch was started.
    AppModelTestAccess::setRunning(*model, true); // a batch is already running
    // In place output would normally raise the confirmation, so this also checks that requestWrite
    // refuses before it asks.
    model->setOutput(OutputMode::inPlace);
    model->requestWrite();
    model->write();
    EXPECT_FALSE(model->runTask());
    EXPECT_FALSE(model->confirmInPlace());
    EXPECT_FALSE(model->error());
}

// --- Batches ---------------------------------------------------------------------------------

// A folder opened through a symbolic link (a shortcut to it) is the folder
// it leads to: its photos are written there, not refused for the link.
TEST(AppModelWrite, AFolderOpenedThroughALinkIsWrittenWhereItLeads)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    fs::create_directory_symlink(folder, harness.temp / "Shortcut");
    auto model = harness.make();
    openAndWait(*model, harness.temp / "Shortcut");
    // The model holds the resolved path and not the link, so the default copies folder also lies
    // in the real folder, as the last check shows.
    EXPECT_EQ(model->folder(), fs::canonical(folder));
    model->setExactDate(instantFromUnix(500'000'000));
    model->preview();
    // The output is copies by default, so this starts the batch at once and asks nothing.
    model->requestWrite();
    // Both flags are awaited, because the end of a batch starts a new reading of the open folder.
    // Waiting for running alone could go on to the checks in the middle of that reading.
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    ASSERT_TRUE(model->report());
    EXPECT_TRUE(model->report()->failures.empty()) << model->report()->failures[0].reason();
    EXPECT_EQ(model->report()->written.size(), 2u);
    EXPECT_TRUE(fs::is_directory(folder / "Dated copies"));
}

TEST(AppModelWrite, ACopiesBatchRunsAndEnds)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    auto model = harness.make();
    openAndWait(*model, folder);
    model->setExactDate(instantFromUnix(500'000'000));
    model->preview();
    ASSERT_EQ(model->batchItems().size(), 3u);
    // Attached after the planning and just before the batch, so that it counts the steps of the
    // batch alone.
    QSignalSpy progressSpy(model.get(), &AppModel::progressChanged);

    model->requestWrite();
    // requestWrite returns while the batch is under way: the flag and the task are already set on
    // return, before the test has let any event be handled.
    EXPECT_TRUE(model->running());
    EXPECT_TRUE(model->runTask());
    EXPECT_FALSE(model->confirmInPlace());
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));

    ASSERT_TRUE(model->report());
    // The message is built only when the check fails. It still has to test for an empty list,
    // since fewer than 3 written photos need not mean that a failure was recorded.
    EXPECT_EQ(model->report()->written.size(), 3u) << (model->report()->failures.empty()
                                                           ? std::string()
                                                           : model->report()->failures[0].reason());
    EXPECT_EQ(model->report()->destination, Destination::copies(folder / "Dated copies"));
    // Copies leave the originals alone, so there is nothing to undo and the history stays empty
    // too.
    EXPECT_FALSE(model->report()->undo);
    EXPECT_TRUE(model->showReport());
    EXPECT_FALSE(model->runTask());
    EXPECT_TRUE(model->pending().empty());
    EXPECT_TRUE(model->history().empty());
    EXPECT_EQ(model->progress(), (AppModel::Progress{3, 3}));
    // (0, 3) at the start and one step per photo.
    EXPECT_EQ(progressSpy.count(), 4);
    for (const fs::path& written : model->report()->written)
        EXPECT_EQ(written.parent_path(), folder / "Dated copies");
    // One scan for opening the folder and one at the end of the batch.
    EXPECT_EQ(*harness.scans, 2) << "read again after the batch";
}

TEST(AppModelWrite, AnInPlaceBatchAsksFirstAndRecordsItsUndoLogWithABookmark)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make(true);
    openAndWait(*model, folder);
    model->setExactDate(instantFromUnix(500'000'000));
    model->preview();
    model->setOutput(OutputMode::inPlace);

    // For in place output requestWrite only raises the confirmation. The batch starts with the
    // separate call of write, which does not ask again.
    model->requestWrite();
    EXPECT_TRUE(model->confirmInPlace());
    EXPECT_FALSE(model->running());
    model->write();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));

    ASSERT_TRUE(model->report());
    EXPECT_EQ(model->report()->written.size(), 2u);
    ASSERT_EQ(model->history().size(), 1u);
    const HistoryLog& log = model->history().front();
    EXPECT_EQ(log.entryCount, 2u);
    EXPECT_EQ(log.folderName, "Envelope");
    ASSERT_TRUE(log.bookmark);
    EXPECT_EQ(FolderBookmark::resolve(*log.bookmark), folder);
    // The report and the history must carry the same bookmark, so that either can be used to find
    // the folder again.
    EXPECT_EQ(model->report()->undo->bookmark, log.bookmark);

    // The file is named after the id of the log. Reading it back from disk shows that the bookmark
    // was stored and is not only held in memory.
    const auto stored = FileOps::readFile(harness.undoFolder() / (log.id.text() + ".json"));
    ASSERT_TRUE(stored);
    const auto decoded = UndoLog::decode(*stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, log.id);
    EXPECT_EQ(decoded->bookmark, log.bookmark);
}

TEST(AppModelWrite, TheUndoLogIsSavedWithItsBookmarkWhileTheBatchRuns)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 9);
    // The log is saved for the first 8 photos before any of them changes.
    StoppedBatch stopped(harness, folder, 8, true);
    // The batch and the model are bound by reference to the members of the stopped batch, which
    // has to stay alive for as long as they are used.
    auto& [batch, model] = stopped;
    // The batch runs on another thread and raises this flag when it reaches its stopping point, so
    // the test does not depend on timing.
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));

    // Eight photos are written and the batch still runs: its log is already
    // in the undo folder, with those photos and the folder's bookmark.
    std::vector<UndoLog> stored;
    // Files that can't be read or decoded are left out, so the count below is of complete logs
    // only.
    for (const auto& entry : fs::directory_iterator(harness.undoFolder()))
        if (auto bytes = FileOps::readFile(entry.path()))
            if (auto log = UndoLog::decode(*bytes)) stored.push_back(*log);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].entries.size(), 8u);
    ASSERT_TRUE(stored[0].bookmark);
    EXPECT_EQ(FolderBookmark::resolve(*stored[0].bookmark), folder);

    // Lets the waiting batch go on with the ninth photo.
    batch->resume.release();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    ASSERT_EQ(model->history().size(), 1u);
    // The same id with 9 entries shows that the later photo went into the log already saved and
    // did not begin a second one.
    EXPECT_EQ(model->history()[0].id, stored[0].id);
    EXPECT_EQ(model->history()[0].entryCount, 9u);
}

TEST(AppModelWrite, AStoppedBatchEndsWithItsUndoLogAndKeepsThePlanOfPhotosItNeverReached)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    StoppedBatch stopped(harness, folder);
    auto& [batch, model] = stopped;

    // Progress reaches the model through events, so it is awaited here rather than read off the
    // batch.
    ASSERT_TRUE(waitUntil([&] { return model->progress().done == 1; }));
    // A plan made while the batch runs, for photos of the batch, is dropped
    // at its end for the photos the batch wrote.
    model->preview();
    ASSERT_EQ(model->pending().size(), 3u);
    // The test does not release the batch: cancelling alone has to wake it and bring it to an end.
    model->runTask()->cancel();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));

    ASSERT_TRUE(model->report());
    EXPECT_TRUE(model->report()->cancelled);
    EXPECT_EQ(model->report()->written.size(), 1u);
    EXPECT_FALSE(model->runTask());
    EXPECT_TRUE(model->showReport());
    // The photos the writer never reached keep their plan: writing again
    // finishes the job.
    std::set<fs::path> unwritten = {folder / "Scan 0001.jpg", folder / "Scan 0002.jpg", folder / "Scan 0003.jpg"};
    // The written photo is taken from the report, so the expected set does not assume which of the
    // three came first.
    unwritten.erase(model->report()->written.front());
    EXPECT_EQ(model->report()->reached, 1u);
    EXPECT_EQ(pendingURLs(*model), unwritten);
    // Progress stays where the batch stopped and is not filled up to 3 of 3.
    EXPECT_EQ(model->progress(), (AppModel::Progress{1, 3}));
    // One photo was changed in place before the stop, and that change must remain possible to
    // undo.
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->history()[0].entryCount, 1u);
    EXPECT_TRUE(model->history()[0].bookmark);
}

TEST(AppModelWrite, ABatchStoppedBeforeItsFirstPhotoHasNoUndoLog)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    // With 0 the batch stops before it has written any photo.
    StoppedBatch stopped(harness, folder, 0);
    auto& [batch, model] = stopped;
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));
    model->runTask()->cancel();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    EXPECT_TRUE(model->report()->cancelled);
    EXPECT_TRUE(model->report()->written.empty());
    // No file was changed, so neither the report nor the history may hold a log. An empty one
    // would offer the user an undo that does nothing.
    EXPECT_FALSE(model->report()->undo);
    EXPECT_TRUE(model->history().empty());
    // No photo was reached, so both plans are still there for another try.
    EXPECT_EQ(model->pending().size(), 2u);
}

TEST(AppModelWrite, OnlyPhotosNamedByAFailureKeepTheirPlan)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    AppServices services = harness.services();
    // Stands in for the writer and returns a report made up for this test. It touches no file, so
    // the remaining plans depend on the report alone.
    services.runBatch = [folder](std::span<const BatchItem>, const WriteOptions& options, const fs::path&,
                                 const Writer::Progress&, std::stop_token, const Writer::LogSink&) {
        BatchReport report;
        report.destination = options.destination;
        // One failure names a photo of the batch, the other a path that is not part of it. The
        // second must neither add a plan nor keep one for some other photo.
        report.failures = {{folder / "Scan 0002.jpg", "Scan 0002.jpg", WriteError::unreadable()},
                           {folder.parent_path() / "Elsewhere", "Elsewhere", Refusal::text("not in the batch")}};
        return report;
    };
    auto model = harness.make(false, services);
    openAndWait(*model, folder);
    model->preview();
    model->requestWrite();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    // The other two photos lose their plan although the report does not list them as written: what
    // counts for a batch that ran to its end is whether a failure names the photo.
    EXPECT_EQ(pendingURLs(*model), std::set<fs::path>{folder / "Scan 0002.jpg"});
}

// Two photos of one name in different folders are different photos: only the
// one that failed keeps its plan, whichever of them comes first.
TEST(AppModelWrite, AFailedPhotoIsFoundByItsPathNotItsName)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    // makeSamples uses the same file names in both folders, which is what makes the names
    // ambiguous.
    const fs::path roll = makeSamples(folder / "Roll 2", 2);
    const fs::path failed = roll / "Scan 0001.jpg";
    AppServices services = harness.services();
    // The folder's photos and then those of its subfolder, with the same names.
    services.scan = [roll](const fs::path& opened, const ZoneId& zone) {
        PhotoReader::ScanResult result = PhotoReader::scan(opened, zone);
        // The loop runs over a member of a temporary result. Binding the range to it keeps the
        // whole result alive until the loop ends, so its photos can be moved out.
        for (Photo& photo : PhotoReader::scan(roll, zone).photos) result.photos.push_back(std::move(photo));
        return result;
    };
    // Filled by the batch and read by the test only after the batch has ended. It is declared
    // before the model and so outlives it.
    std::vector<fs::path> handed;
    services.runBatch = [&handed, failed](std::span<const BatchItem> items, const WriteOptions& options,
                                          const fs::path&, const Writer::Progress&, std::stop_token,
                                          const Writer::LogSink&) {
        BatchReport report;
        report.destination = options.destination;
        for (const BatchItem& item : items) handed.push_back(item.photo.url);
        report.failures = {{failed, failed.filename().string(), WriteError::unreadable()}};
        return report;
    };
    auto model = harness.make(false, services);
    openAndWait(*model, folder);
    model->preview();
    model->requestWrite();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    ASSERT_EQ(handed.size(), 4u);
    // The name alone would find the other photo of that name first.
    const auto sameName = std::find_if(handed.begin(), handed.end(),
                                       [&](const fs::path& url) { return url.filename() == failed.filename(); });
    ASSERT_NE(sameName, handed.end());
    // Confirms the setup: a search by file name would hit the photo in the upper folder. If the
    // order ever changed, the check below would no longer tell the two kinds of search apart.
    EXPECT_NE(*sameName, failed);
    EXPECT_EQ(pendingURLs(*model), std::set<fs::path>{failed});
}

TEST(AppModelWrite, ACopiesFolderThatCannotBeMadeDropsEveryPlan)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    // An ordinary file stands where a directory is needed, so making "Copies" below it has to
    // fail.
    std::ofstream(harness.temp / "a file") << "x";
    auto model = harness.make();
    openAndWait(*model, folder);
    model->preview();
    AppModelTestAccess::setCopiesFolder(*model, harness.temp / "a file" / "Copies");
    model->requestWrite();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    // There is one failure for the folder and none for each photo. As it names no photo of the
    // batch, no plan is kept.
    ASSERT_EQ(model->report()->failures.size(), 1u);
    EXPECT_EQ(model->report()->failures[0].name, "Copies");
    EXPECT_TRUE(model->report()->written.empty());
    EXPECT_TRUE(model->pending().empty());
}

TEST(AppModelWrite, TheUndoLogNamesTheFolderOpenWhenTheBatchBegan)
{
    Harness harness;
    const fs::path a = makeSamples(harness.temp / "A", 2);
    const fs::path b = makeSamples(harness.temp / "B", 1);
    StoppedBatch stopped(harness, a);
    auto& [batch, model] = stopped;
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));

    // The user moves to another folder while the batch for A is waiting. From here on the open
    // folder and the folder of the batch differ.
    openAndWait(*model, b);
    batch->resume.release();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));

    ASSERT_EQ(model->history().size(), 1u);
    // The path and the bookmark have to be those of A. Taking them from the open folder at the end
    // would make the undo look for the photos in B.
    EXPECT_EQ(model->history()[0].folderPath, a.string());
    EXPECT_EQ(FolderBookmark::resolve(*model->history()[0].bookmark), a);
    // The end of the batch must not switch the model back to A.
    EXPECT_EQ(model->folder(), b);
    EXPECT_EQ(model->photos().size(), 1u);
}

TEST(AppModelWrite, AfterABatchTheOpenFolderIsReadAgainWithItsPlan)
{
    // Copies from A go into B, which is opened while the batch runs: B's
    // table shows the new copies at the end, and B's plan stays.
    Harness harness;
    const fs::path a = makeSamples(harness.temp / "A", 2);
    const fs::path b = makeSamples(harness.temp / "B", 1);
    // The batch waits after its first photo, which leaves one copy in B and one still to come.
    auto batch = std::make_shared<BlockingBatch>(1);
    AppServices services = harness.services();
    services.runBatch = BlockingBatch::runner(batch);
    auto model = harness.make(false, services);
    openAndWait(*model, a);
    model->preview();
    model->setOutput(OutputMode::copies);
    AppModelTestAccess::setCopiesFolder(*model, b);
    // Called directly, since copies need no confirmation.
    model->write();
    ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));

    // B holds its own photo and the first copy so far.
    openAndWait(*model, b);
    ASSERT_EQ(model->photos().size(), 2u);
    model->preview();
    ASSERT_EQ(model->pending().size(), 2u);
    // Remembered before the batch goes on, to be compared after the second reading of B.
    const std::set<fs::path> planned = pendingURLs(*model);
    batch->resume.release();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));

    ASSERT_EQ(model->report()->written.size(), 2u);
    EXPECT_EQ(model->folder(), b);
    // B's own photo and the two copies from A.
    EXPECT_EQ(model->photos().size(), 3u);
    // Reading the folder again keeps the plan made for B. The copy that arrived last is shown but
    // has no plan, as it was not there when preview ran.
    EXPECT_EQ(pendingURLs(*model), planned);
}

TEST(AppModelWrite, ALogWithoutABookmarkIsStillRecorded)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 1);
    // Makes the bookmark fail while the writing itself still works.
    harness.access->canBookmark = false;
    auto model = harness.make();
    openAndWait(*model, folder);
    model->preview();
    model->setOutput(OutputMode::inPlace);
    model->write();
    ASSERT_TRUE(waitUntil([&] { return !model->running() && !model->loading(); }));
    ASSERT_EQ(model->history().size(), 1u);
    // A log without a bookmark is still worth keeping, so the missing one leaves the field empty
    // and does not drop the log.
    EXPECT_FALSE(model->history()[0].bookmark);
}

TEST(AppModelWrite, DroppingTheModelDuringABatchStopsItAndKeepsItsUndoLog)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    // Held outside the block, so the test's share of the batch outlives the model that is dropped
    // at the end of it.
    auto batch = std::make_shared<BlockingBatch>(1);
    {
        AppServices services = harness.services();
        services.runBatch = BlockingBatch::runner(batch);
        auto model = harness.make(true, services);
        openAndWait(*model, folder);
        model->preview();
        model->setOutput(OutputMode::inPlace);
        model->write();
        ASSERT_TRUE(waitUntil([&] { return batch->blocked.load(); }));
    }
    // The model is gone and nobody releases the batch, so dropping the model has to stop it. If it
    // did not, this wait would not come back.
    harness.pool.waitForDone();
    // Handles events the batch may have queued for the model that no longer exists; they must not
    // reach it.
    QCoreApplication::processEvents();

    // A second model with persistence on reads the undo folder from the start, so what it finds
    // can only have come from disk.
    AppModel again(true, harness.services());

    ASSERT_TRUE(waitForHistory(again));
    ASSERT_EQ(again.history().size(), 1u);
    // Just the photo written before the stop.
    EXPECT_EQ(again.history()[0].entryCount, 1u);
    ASSERT_TRUE(again.history()[0].bookmark);
    EXPECT_EQ(FolderBookmark::resolve(*again.history()[0].bookmark), folder);
}

// --- The file manager and the photo library -----------------------------------------------

TEST(AppModelReveal, ShowsTheFirstWrittenFileOrTheCopiesFolder)
{
    struct Row {
        const char* what;
        std::optional<BatchReport> report;
        // Empty when nothing may be shown in the file manager.
        std::optional<fs::path> revealed;
    };
    const fs::path copies = "/c", written = "/c/IMG 2.jpg";
    auto report = [](Destination destination, std::vector<fs::path> written) {
        BatchReport report;
        report.destination = std::move(destination);
        report.written = std::move(written);
        return report;
    };
    // The first written file wins for both outputs. With none written, copies still have a folder
    // to show, while an in place batch has nothing.
    const Row rows[] = {
        {"no report", std::nullopt, std::nullopt},
        {"copies written", report(Destination::copies(copies), {written, "/c/b.jpg"}), written},
        {"copies none written", report(Destination::copies(copies), {}), copies},
        {"in place written", report(Destination::inPlace(), {"/p/a.jpg"}), fs::path("/p/a.jpg")},
        {"in place none written", report(Destination::inPlace(), {}), std::nullopt},
    };
    for (const Row& row : rows) {
        Harness harness;
        auto model = harness.make();
        AppModelTestAccess::setReport(*model, row.report);
        model->revealInFinder();
        if (row.revealed) {
            EXPECT_EQ(harness.workspace->revealed, std::vector<fs::path>{*row.revealed}) << row.what;
        } else {
            EXPECT_TRUE(harness.workspace->revealed.empty()) << row.what;
        }
    }
}

TEST(AppModelPhotos, OpensTheFirstInstalledPhotoManager)
{
    Harness harness;
    auto model = harness.make();
    model->openPhotos();
    // With none installed, all four are asked for in order of preference and nothing is opened.
    EXPECT_EQ(harness.workspace->asked, (std::vector<std::string>{"org.gnome.Shotwell", "org.kde.digikam",
                                                                  "org.gnome.gThumb", "org.darktable.darktable"}));
    EXPECT_TRUE(harness.workspace->opened.empty());

    // digiKam and darktable installed: digiKam comes first in the list.
    harness.workspace->applications["org.darktable.darktable"] = "/apps/darktable.desktop";
    // Added after darktable on purpose: the order of the model's list decides, not the order in
    // which the applications were registered.
    harness.workspace->applications["org.kde.digikam"] = "/apps/digikam.desktop";
    EXPECT_EQ(model->photoManager(), fs::path("/apps/digikam.desktop"));
    // The lookup is made anew on each call. A remembered result would still name digiKam here,
    // after it is gone.
    harness.workspace->applications.clear();
    EXPECT_FALSE(model->photoManager());
    harness.workspace->applications["org.darktable.darktable"] = "/apps/darktable.desktop";
    harness.workspace->applications["org.kde.digikam"] = "/apps/digikam.desktop";
    model->openPhotos();
    EXPECT_EQ(harness.workspace->opened, std::vector<fs::path>{"/apps/digikam.desktop"});
}

} // namespace
} // namespace qm::test
