// Opening, reading and closing a folder.

#include "AppTestSupport.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/NameDates.h"

#include <QSignalSpy>

#include <fstream>

namespace qm::test {
namespace {

// Drives an AppModel through the life of an open folder and checks both what it shows and which
// services it used. Each test builds its own Harness, makes folders under its temp directory and
// makes the model from it; the harness records the panels, the folder access started and stopped,
// and the number of scans. A read is delivered through the event loop, so tests wait on loading()
// or on the photo list before they check results. The last group replaces the scan with a gate,
// which lets a test end reads in the order it chooses.
constexpr const char* kBerlin = "Europe/Berlin";

// Keeps the order of the photos, so a comparison with the result checks how the list is ordered as
// well as what it holds.
std::vector<fs::path> urlsOf(const std::vector<Photo>& photos)
{
    std::vector<fs::path> urls;
    for (const Photo& photo : photos) urls.push_back(photo.url);
    return urls;
}

TEST(AppModelOpen, OpenFolderAsksWithThePanelAndOpensTheChoice)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();

    model->openFolder(); // cancelled: the queue of answers is empty
    EXPECT_FALSE(model->folder());
    // An ASSERT, because the next line takes the first panel and must not run without one.
    ASSERT_EQ(harness.chooser->panels.size(), 1u);
    const FolderPanel& panel = harness.chooser->panels[0];
    EXPECT_EQ(panel.prompt, "Open Folder");
    EXPECT_EQ(panel.message,
              "Choose a folder of scanned or old-camera photos. Quillmere writes dated copies unless you choose "
              "otherwise.");
    EXPECT_FALSE(panel.canCreateDirectories);

    harness.chooser->answers.push_back(folder);
    model->openFolder();
    EXPECT_EQ(model->folder(), folder);
    EXPECT_EQ(model->scoped(), folder);
    // The model counts as loading as soon as openFolder returns; the photos arrive later, while
    // waitUntil runs.
    EXPECT_TRUE(model->loading());
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(model->photos().size(), 2u);
    // One start for two calls of openFolder: the cancelled panel led to no access at all.
    EXPECT_EQ(harness.access->started, std::vector<fs::path>{folder});
}

TEST(AppModelOpen, ASeasonFolderSeedsTheInputsFromItsName)
{
    Harness harness;
    // Nineteen samples, because the sets of one to three used elsewhere have no dated names, and
    // the last check here needs one.
    const fs::path folder = makeSamples(harness.temp / "Summer 1992", 19);
    auto model = harness.make();
    openAndWait(*model, folder);

    ASSERT_EQ(model->photos().size(), 19u);
    EXPECT_FALSE(model->skipped().size());
    // The expected values come from the parser itself, so the checks show that its guess reaches
    // each input, not which days it takes a summer to have.
    const DateGuess guess = *NameDates::parse("Summer 1992");
    EXPECT_EQ(model->exactDate(), guess.date(kBerlin));
    EXPECT_EQ(model->rangeStart(), guess.range(kBerlin).start);
    EXPECT_EQ(model->rangeEnd(), guess.range(kBerlin).end);
    EXPECT_EQ(model->approxText(), "Summer 1992");
    // Some file names of the envelope carry dates.
    EXPECT_EQ(model->kind(), FixKind::fromName);
}

TEST(AppModelOpen, TheFirstDatedFileNameSeedsADay)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    // This becomes the only name with a date in it. "Envelope" has none, so what is seeded below
    // must come from the file.
    fs::rename(folder / "Scan 0003.jpg", folder / "1999-12-31 party.jpg");
    auto model = harness.make();
    // Set before opening, to show that a dated file name seeds the day and the range but leaves
    // the text alone; a dated folder name does replace it.
    model->setApproxText("keep me");
    openAndWait(*model, folder);

    const Instant noon = *Calendar::makeInstant({1999, 12, 31, 12, 0, 0}, kBerlin);
    const Instant midnight = *Calendar::makeInstant({1999, 12, 31, 0, 0, 0}, kBerlin);
    EXPECT_EQ(model->exactDate(), noon);
    EXPECT_EQ(model->rangeStart(), midnight);
    // 82,800 seconds are 23 hours, so the range runs from 00:00 to 23:00 of the same day, while
    // the exact date is noon.
    EXPECT_EQ(model->rangeEnd(), midnight + 82'800);
    EXPECT_EQ(model->approxText(), "keep me");
    EXPECT_EQ(model->kind(), FixKind::fromName);
}

TEST(AppModelOpen, NoDateInAnyNameLeavesTheInputsAlone)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();
    // A kind that no seeding in these tests produces, so an unwanted reset would show.
    model->setKind(FixKind::shift);
    // Taken from the model before it opens anything, since the test does not fix the values a new
    // model starts with.
    const Instant exact = model->exactDate(), start = model->rangeStart(), end = model->rangeEnd();
    openAndWait(*model, folder);
    EXPECT_EQ(model->photos().size(), 2u);
    EXPECT_EQ(model->kind(), FixKind::shift);
    EXPECT_EQ(model->exactDate(), exact);
    EXPECT_EQ(model->rangeStart(), start);
    EXPECT_EQ(model->rangeEnd(), end);
    EXPECT_EQ(model->approxText(), "");
}

TEST(AppModelOpen, AnEmptyFolderGivesNoPhotosAndSeedsNothing)
{
    Harness harness;
    fs::create_directories(harness.temp / "Empty");
    auto model = harness.make();
    const Instant exact = model->exactDate();
    openAndWait(*model, harness.temp / "Empty");
    EXPECT_TRUE(model->photos().empty());
    EXPECT_EQ(model->exactDate(), exact);
}

// Reading again filters by what is still on disk. Three photos are read, two of them selected and
// planned, and one of those two is then deleted: the list shrinks from 3 to 2, the plan from 2 to
// 1, and the selection loses the same photo.
TEST(AppModelOpen, ReadingAgainKeepsThePlanAndSelectionOfPhotosStillThere)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 3);
    fs::rename(folder / "Scan 0003.jpg", folder / "1999-12-31 party.jpg");
    auto model = harness.make();
    openAndWait(*model, folder);
    // Named in the order the model lists them: the renamed file starts with a digit and so comes
    // before both scans.
    const fs::path first = folder / "1999-12-31 party.jpg", second = folder / "Scan 0001.jpg",
                   third = folder / "Scan 0002.jpg";

    // Opening seeded fromName from the dated file, so the kind has to be set by hand to see later
    // whether it is kept.
    model->setKind(FixKind::exact);
    model->setSelection({first, third});
    model->preview();
    ASSERT_EQ(model->pending().size(), 2u);
    // Set after the preview, as a marker: seeding would replace it with noon of 1999-12-31.
    model->setExactDate(42);

    fs::remove(third);
    model->load();
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(urlsOf(model->photos()), (std::vector<fs::path>{first, second}));
    EXPECT_EQ(model->selection(), AppModel::Selection{first});
    ASSERT_EQ(model->pending().size(), 1u);
    EXPECT_TRUE(model->pending().contains(first));
    // Something is still planned, so nothing is seeded.
    EXPECT_EQ(model->exactDate(), 42);
    EXPECT_EQ(model->kind(), FixKind::exact);
}

TEST(AppModelOpen, AnotherFolderDropsTheOldPlanAndSeedsAgain)
{
    Harness harness;
    const fs::path a = makeSamples(harness.temp / "Envelope", 2);
    const fs::path b = makeSamples(harness.temp / "Summer 1992", 1);
    auto model = harness.make();
    openAndWait(*model, a);
    // Nothing is selected yet, and the preview then plans for the folder's photos without a
    // selection. Selecting first would narrow the plan.
    model->preview();
    model->setSelection({a / "Scan 0001.jpg"});
    ASSERT_FALSE(model->pending().empty());

    openAndWait(*model, b);
    EXPECT_TRUE(model->pending().empty());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->approxText(), "Summer 1992");
    // The one file's name carries no date.
    EXPECT_EQ(model->kind(), FixKind::exact);
    // Only the first folder's access has ended; the second folder is still open.
    EXPECT_EQ(harness.access->stopped, std::vector<fs::path>{a});
}

TEST(AppModelOpen, AFileSetsTheErrorAndAMissingPathDoesNothing)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 1);
    auto model = harness.make();
    openAndWait(*model, folder);

    model->open(folder / "Scan 0001.jpg");
    EXPECT_EQ(model->error(), "Drop the folder that holds the photos, not a single photo. Quillmere works on a whole "
                              "roll or envelope at a time.");
    EXPECT_EQ(model->folder(), folder);
    EXPECT_EQ(model->photos().size(), 1u);
    // Still the one start from opening the folder: no access was asked for on behalf of the single
    // file.
    EXPECT_EQ(harness.access->started.size(), 1u);

    // Cleared so that the check below sees only what the missing path does.
    model->setError(std::nullopt);
    // Made after the folder was opened, so it counts signals of the next open alone.
    QSignalSpy folderSpy(model.get(), &AppModel::folderChanged);
    model->open(harness.temp / "gone");
    EXPECT_FALSE(model->error());
    EXPECT_EQ(folderSpy.count(), 0);
    EXPECT_FALSE(model->loading());
}

// A batch killed before it renamed its siblings leaves them hidden in the
// folder (and hidden copies in its copies folder): reading the folder
// removes them, and nothing else.
TEST(AppModelOpen, ReadingAFolderRemovesWhatAnInterruptedBatchLeft)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 1);
    // The id is part of the pattern. The name with "notes" in its place, written below, has the
    // same prefix and extension and must survive.
    const std::string stale = ".quillmere-" + Uuid::random().text() + ".jpg";
    fs::create_directories(folder / "Dated copies");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the model reads the folder.
    std::ofstream(folder / stale) << "left by a killed batch";
    std::ofstream(folder / "Dated copies" / stale) << "left by a killed batch";
    std::ofstream(folder / ".quillmere-notes.jpg") << "not ours";
    auto model = harness.make();

    openAndWait(*model, folder);
    EXPECT_FALSE(fs::exists(folder / stale));
    EXPECT_FALSE(fs::exists(folder / "Dated copies" / stale));
    EXPECT_TRUE(fs::exists(folder / ".quillmere-notes.jpg"));
    // The hidden file that was kept is not listed as a photo.
    EXPECT_EQ(model->photos().size(), 1u);
}

TEST(AppModelOpen, OpeningTheOpenFolderReadsItAgainAndForgetsTheCopiesFolder)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 1);
    auto model = harness.make();
    openAndWait(*model, folder);
    // Set through the test access, with no panel or batch involved; the folder need not exist on
    // disk.
    AppModelTestAccess::setCopiesFolder(*model, harness.temp / "Copies");

    openAndWait(*model, folder);
    EXPECT_FALSE(model->copiesFolder());
    EXPECT_EQ(model->copiesDestination(), folder / "Dated copies");
    EXPECT_EQ(*harness.scans, 2);
    // Opening the same folder again ends the old access and starts a new one: two starts and one
    // stop leave one access held.
    EXPECT_EQ(harness.access->stopped, std::vector<fs::path>{folder});
    EXPECT_EQ(harness.access->started, (std::vector<fs::path>{folder, folder}));
}

TEST(AppModelOpen, RefusedAccessStillOpensAndReads)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 1);
    // Has to be set before the folder is opened, as that is when access is asked for.
    harness.access->grant = false;
    auto model = harness.make();
    openAndWait(*model, folder);
    EXPECT_FALSE(model->scoped());
    EXPECT_EQ(model->photos().size(), 1u);
    model->closeFolder();
    // Access that was never granted must not be stopped, or starts and stops would no longer
    // match.
    EXPECT_TRUE(harness.access->stopped.empty());
}

TEST(AppModelOpen, AFolderThatCannotBeListedIsRefusedWithAReason)
{
    Harness harness;
    const fs::path open = makeSamples(harness.temp / "Open", 1);
    const fs::path locked = makeSamples(harness.temp / "Locked", 1);
    AppServices services = harness.services();
    // Refuses one path and lets every other through, so the first folder opens normally. The path
    // is captured by value and does not depend on the local variable.
    services.canList = [locked](const fs::path& folder) { return folder != locked; };
    auto model = harness.make(false, services);
    openAndWait(*model, open);
    // Counted after the first read, so an equal count later proves that the refused folder was
    // never scanned.
    const int scans = *harness.scans;
    model->open(locked);
    EXPECT_EQ(model->error(), "Quillmere can\u2019t read the folder \u201CLocked\u201D. Check that you may open it, "
                              "then try again.");
    EXPECT_EQ(model->folder(), open);
    EXPECT_EQ(model->photos().size(), 1u);
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(*harness.scans, scans);
}

// Unlike opening a folder that cannot be listed, reading one that has vanished is no error. The
// plan and the selection are filled first, so that finding them empty means something.
TEST(AppModelOpen, AFolderGoneBeforeTheReadGivesEmptyLists)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();
    openAndWait(*model, folder);
    model->preview();
    model->setSelection({folder / "Scan 0001.jpg"});
    fs::remove_all(folder);
    model->load();
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_TRUE(model->photos().empty());
    EXPECT_TRUE(model->pending().empty());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->error());
}

TEST(AppModelClose, EmptiesTheFolderStateAndKeepsTheCopiesFolder)
{
    Harness harness;
    const fs::path folder = makeSamples(harness.temp / "Envelope", 2);
    auto model = harness.make();
    openAndWait(*model, folder);
    model->preview();
    model->setSelection({folder / "Scan 0001.jpg"});
    AppModelTestAccess::setCopiesFolder(*model, harness.temp / "Copies");
    AppModelTestAccess::setReport(*model, BatchReport{});
    // Made after the report was set, so the single signal counted below is the one from closing.
    QSignalSpy reportSpy(model.get(), &AppModel::reportChanged);

    model->closeFolder();
    EXPECT_FALSE(model->folder());
    EXPECT_FALSE(model->scoped());
    EXPECT_TRUE(model->photos().empty());
    EXPECT_TRUE(model->skipped().empty());
    EXPECT_TRUE(model->pending().empty());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->report());
    EXPECT_EQ(reportSpy.count(), 1);
    // Closing keeps this choice, whereas opening a folder again forgets it.
    EXPECT_EQ(model->copiesFolder(), harness.temp / "Copies");
    EXPECT_EQ(harness.access->stopped, std::vector<fs::path>{folder});
}

// --- Reads that end out of turn ----------------------------------------------------------

struct GatedHarness : Harness {
    // Shared with the scan function given to the model, so the gate lives until the last of the
    // two lets go.
    std::shared_ptr<GatedScan> gate = std::make_shared<GatedScan>();
    // A test that stops at a failed ASSERT leaves reads unanswered. They are released here while
    // the Harness part still exists, since the body of a derived destructor runs before the base
    // is destroyed.
    ~GatedHarness() { gate->releaseAll(); }
    std::unique_ptr<AppModel> makeGated()
    {
        // The this-> is needed: the new variable has the same name and would hide the member
        // function in its own initializer.
        AppServices services = this->services();
        // Copies the shared pointer into the function; naming the member without this capture
        // would tie the function to the harness object instead.
        services.scan = [gate = gate](const fs::path& folder, const ZoneId& zone) { return (*gate)(folder, zone); };
        return make(false, services);
    }
    // Builds an answer from names alone. The tests create no such files, so a listed photo can
    // only have come through the gate.
    PhotoReader::ScanResult result(const fs::path& folder, std::vector<std::string> names)
    {
        PhotoReader::ScanResult result;
        for (const std::string& name : names) result.photos.push_back(photoAt(folder / name));
        return result;
    }
};

TEST(AppModelReads, AReadOfAFolderNoLongerOpenIsDropped)
{
    GatedHarness harness;
    fs::create_directories(harness.temp / "A");
    fs::create_directories(harness.temp / "B");
    auto model = harness.makeGated();
    model->open(harness.temp / "A");
    // Waiting for each read to arrive before starting the next fixes the numbering: read 0 is A,
    // read 1 is B.
    ASSERT_TRUE(waitUntil([&] { return harness.gate->arrived() == 1; }));
    model->open(harness.temp / "B");
    ASSERT_TRUE(waitUntil([&] { return harness.gate->arrived() == 2; }));
    ASSERT_EQ(harness.gate->folderOf(0), harness.temp / "A");

    harness.gate->answer(1, harness.result(harness.temp / "B", {"b.jpg"}));
    ASSERT_TRUE(waitUntil([&] { return !model->photos().empty(); }));
    EXPECT_EQ(urlsOf(model->photos()), std::vector<fs::path>{harness.temp / "B" / "b.jpg"});
    // loading() covers every read still under way, not just the one whose photos are shown.
    EXPECT_TRUE(model->loading()) << "the read of A has not ended yet";

    harness.gate->answer(0, harness.result(harness.temp / "A", {"a.jpg"}));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(urlsOf(model->photos()), std::vector<fs::path>{harness.temp / "B" / "b.jpg"});
}

// Both reads are of the same folder, so comparing folders cannot tell them apart; the model has to
// know which read began later.
TEST(AppModelReads, AnOlderReadEndingAfterANewerOneIsDropped)
{
    GatedHarness harness;
    const fs::path folder = harness.temp / "A";
    fs::create_directories(folder);
    auto model = harness.makeGated();
    model->open(folder);
    ASSERT_TRUE(waitUntil([&] { return harness.gate->arrived() == 1; }));
    model->load();
    ASSERT_TRUE(waitUntil([&] { return harness.gate->arrived() == 2; }));

    harness.gate->answer(1, harness.result(folder, {"new.jpg"}));
    // The newer result must be in place before the older read ends, or the test would not show
    // that a late result is ignored.
    ASSERT_TRUE(waitUntil([&] { return !model->photos().empty(); }));
    harness.gate->answer(0, harness.result(folder, {"old.jpg"}));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(urlsOf(model->photos()), std::vector<fs::path>{folder / "new.jpg"});
}

TEST(AppModelReads, AReadEndingAfterCloseIsDropped)
{
    GatedHarness harness;
    const fs::path folder = harness.temp / "A";
    fs::create_directories(folder);
    auto model = harness.makeGated();
    model->open(folder);
    ASSERT_TRUE(waitUntil([&] { return harness.gate->arrived() == 1; }));
    model->closeFolder();
    // Closing does not end a read that is under way. It still counts as loading, and its result is
    // thrown away when it comes.
    EXPECT_TRUE(model->loading());
    harness.gate->answer(0, harness.result(folder, {"a.jpg"}));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_TRUE(model->photos().empty());
}

} // namespace
} // namespace qm::test
