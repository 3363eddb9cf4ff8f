// The batch writer: every photo listed in batch order, progress by position,
// the copies folder made first, a stop between photos, the undo log of an
// in-place batch, and the qmkit write command that drives it.

#include "QuillmereKit/BatchWriter.h"

#include "BatchFixtures.h"
#include "tests/support/TestFiles.h"

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Planner.h"
#include "QuillmereKit/SizeLimits.h"

#include "QuillmereKit/Sidecar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <expected>
#include <fstream>
#include <span>
#include <stop_token>
#include <utility>

namespace qm {
namespace {

using namespace batchfixtures;

using Steps = std::vector<std::pair<std::size_t, std::size_t>>;

// Runs the batch and records its progress steps.
BatchReport runBatch(const std::vector<BatchItem>& items, const WriteOptions& options, const fs::path& folder,
                     Steps* steps = nullptr, std::stop_token stop = {})
{
    // Without a steps list the callback stays empty. Steps are appended and never cleared, so a
    // list handed to two runs collects the steps of both.
    Writer::Progress progress;
    if (steps) progress = [steps](std::size_t done, std::size_t total) { steps->emplace_back(done, total); };
    return Writer::run(items, options, folder, progress, stop);
}

std::vector<std::string> namesOf(const std::vector<Failure>& failures)
{
    // The order of the failures is kept, since the tests compare it with the order of the batch.
    std::vector<std::string> names;
    for (const Failure& failure : failures) names.push_back(failure.name);
    return names;
}

std::vector<std::string> filesOf(const UndoLog& log)
{
    // These are the names as the log records them, relative to the batch's folder, and not full
    // paths.
    std::vector<std::string> files;
    for (const UndoEntry& entry : log.entries) files.push_back(entry.file);
    return files;
}

TEST(BatchWriter, AnEmptyBatchReportsNothingEvenWhenStopped)
{
    ScratchFolder scratch;
    std::stop_source stopped;
    stopped.request_stop();
    Steps steps;

    // The stop is requested before the batch begins. With no photo left to stop in front of, the
    // batch is complete and does not count as cancelled.
    const BatchReport inPlaceReport = runBatch({}, inPlace(), scratch.path(), &steps, stopped.get_token());
    EXPECT_TRUE(inPlaceReport.written.empty());
    EXPECT_TRUE(inPlaceReport.failures.empty());
    EXPECT_FALSE(inPlaceReport.cancelled);
    EXPECT_FALSE(inPlaceReport.undo);
    EXPECT_EQ(inPlaceReport.destination, Destination::inPlace());

    // A copies batch still makes its folder first.
    const fs::path copies = scratch / "Dated/1987";
    // Both levels, Dated and 1987, have to be created even though there is no photo and a stop is
    // already requested. The same steps list serves both runs, so one check at the end covers the
    // two.
    const BatchReport copiesReport = runBatch({}, intoCopies(copies), scratch.path(), &steps, stopped.get_token());
    EXPECT_TRUE(fs::is_directory(copies));
    EXPECT_TRUE(copiesReport.failures.empty());
    EXPECT_FALSE(copiesReport.cancelled);
    EXPECT_EQ(copiesReport.destination, Destination::copies(copies));
    EXPECT_TRUE(steps.empty());
}

TEST(BatchWriter, CopiesGoIntoANewFolderWithItsParents)
{
    ScratchFolder scratch;
    const fs::path a = makeSample(scratch / "a.jpg", PhotoKind::jpeg);
    // A scan large enough to start the flush of the copies so far while the
    // batch goes on; the last copy is flushed at the end.
    const fs::path scan = scratch / "scan.tif";
    // The image has 11,220,000 pixels, so it takes about three bytes for each to pass the
    // 33,554,432 bytes checked below. Smaller dimensions would no longer start the flush in the
    // middle of the batch.
    testsupport::writeTiff(scan, 3400, 3300);
    // This guards the premise of the test: with a smaller file everything below could still pass
    // without the early flush ever happening.
    ASSERT_GE(fs::file_size(scan), std::uintmax_t(32) << 20);
    const fs::path b = makeSample(scratch / "b.png", PhotoKind::png);
    const std::string before = contents(a);
    const fs::path copies = scratch / "out/2024/dated";
    const Instant date = wallClock(kNewDateText);
    Steps steps;

    // The offsets 0, 2 and 5 give each photo a date of its own. The report must list the paths of
    // the copies, in batch order, and not those of the originals.
    const BatchReport report = runBatch({{photoAt(a, PhotoKind::jpeg), plannedAt(date)},
                                         {photoAt(scan, PhotoKind::tiff), plannedAt(date + 2)},
                                         {photoAt(b, PhotoKind::png), plannedAt(date + 5)}},
                                        intoCopies(copies), scratch.path(), &steps);
    // The message after the check is evaluated only when the check fails, so at(0) is not called
    // on an empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    EXPECT_EQ(report.written, (std::vector<fs::path>{copies / "a.jpg", copies / "scan.tif", copies / "b.png"}));
    EXPECT_FALSE(report.undo);  // copies leave the originals alone
    EXPECT_EQ(steps, (Steps{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(contents(a), before);
    EXPECT_FALSE(hasTemporarySibling(copies));
}

// Each group of copies handed to the disk changes how many photos are
// prepared at once after it; the photos still come out whole, in batch order.
TEST(BatchWriter, CopiesHandedToTheDiskInSeveralGroupsAreAllWritten)
{
    ScratchFolder scratch;
    std::vector<BatchItem> items;
    std::vector<fs::path> expected;
    const fs::path copies = scratch / "dated";
    const Instant date = wallClock(kNewDateText);
    // Each round adds one scan that is large enough to close a group and four small photos behind
    // it, fifteen photos in all. The date offsets run 0 to 4, 10 to 14 and 20 to 24, so no two
    // photos share a date and a copy that received another photo's date would show.
    for (int group = 0; group < 3; ++group) {
        const fs::path scan = scratch / ("scan " + std::to_string(group) + ".tif");
        testsupport::writeTiff(scan, 3400, 3300);
        items.push_back({photoAt(scan, PhotoKind::tiff), plannedAt(date + 10 * group)});
        expected.push_back(copies / scan.filename());
        for (int i = 0; i < 4; ++i) {
            const std::string name = "IMG_" + std::to_string(group) + std::to_string(i) + ".jpg";
            const fs::path url = makeSample(scratch / name, PhotoKind::jpeg, {}, i);
            items.push_back({photoAt(url, PhotoKind::jpeg), plannedAt(date + 10 * group + 1 + i)});
            expected.push_back(copies / name);
        }
    }
    const BatchReport report = runBatch(items, intoCopies(copies), scratch.path());
    ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    EXPECT_EQ(report.written, expected);
    // Reading every copy back checks its content and not just its name. The lists run in step:
    // expected[i] is the copy of items[i].
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].filename().string());
        EXPECT_EQ(PhotoReader::read(expected[i], kBerlin).taken, items[i].planned.date);
    }
    EXPECT_FALSE(hasTemporarySibling(copies));
}

TEST(BatchWriter, CopiesOfOneNameAreNumberedInBatchOrderAndAStopLeavesNoHiddenCopy)
{
    // A large scan and a small one of the same name: the small one is ready
    // first, yet the first photo of the batch takes the name.
    ScratchFolder scratch;
    const fs::path large = scratch / "Box 1/scan.tif";
    const fs::path small = scratch / "Box 2/scan.tif";
    fs::create_directories(large.parent_path());
    fs::create_directories(small.parent_path());
    testsupport::writeTiff(large, 2400, 2400);
    testsupport::writeTiff(small, 40, 30);
    std::vector<BatchItem> items{{photoAt(large, PhotoKind::tiff), plannedAt(wallClock(kNewDateText))},
                                 {photoAt(small, PhotoKind::tiff), plannedAt(wallClock(kNewDateText) + 1)}};
    // Three more photos after the scans give the stopped run below something to prepare beyond its
    // first photo.
    for (int i = 0; i < 3; ++i) {
        const fs::path url = makeSample(scratch / ("IMG_" + std::to_string(i) + ".jpg"), PhotoKind::jpeg, {}, i);
        items.push_back({photoAt(url, PhotoKind::jpeg), plannedAt(wallClock(kNewDateText) + 2 + i)});
    }
    const fs::path copies = scratch / "dated";
    const BatchReport report = runBatch(items, intoCopies(copies), scratch.path());
    ASSERT_TRUE(report.failures.empty()) << report.failures.at(0).reason();
    EXPECT_EQ(report.written, (std::vector<fs::path>{copies / "scan.tif", copies / "scan 2.tif", copies / "IMG_0.jpg",
                                                     copies / "IMG_1.jpg", copies / "IMG_2.jpg"}));
    // The names alone would not show which scan received which. Half the size of the large
    // original separates them: its own copy lies above that, and the copy of the 40 by 30 scan far
    // below.
    EXPECT_GT(fs::file_size(copies / "scan.tif"), fs::file_size(large) / 2);
    EXPECT_LT(fs::file_size(copies / "scan 2.tif"), fs::file_size(large) / 2);

    // Stopped after the first photo: the copies prepared beyond it are
    // dropped, hidden names and all.
    const fs::path stopped = scratch / "stopped";
    std::stop_source stop;
    Steps steps;
    // The callback itself requests the stop, which the recorder in runBatch does not do, so this
    // run calls Writer::run directly. Stopping from the callback fixes the moment: the first photo
    // is finished and the second has not been taken, however many are prepared by then.
    const Writer::Progress progress = [&](std::size_t done, std::size_t total) {
        steps.emplace_back(done, total);
        stop.request_stop();
    };
    const BatchReport cut = Writer::run(items, intoCopies(stopped), scratch.path(), progress, stop.get_token());
    EXPECT_TRUE(cut.cancelled);
    EXPECT_EQ(cut.written, std::vector<fs::path>{stopped / "scan.tif"});
    EXPECT_EQ(steps, (Steps{{1, 5}}));
    // The iterator also returns names that begin with a dot, so a prepared copy left behind under
    // its hidden name would appear in this list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(stopped)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"scan.tif"});
}

TEST(BatchWriter, ACopiesFolderThatCannotBeMadeEndsTheBatchAtOnce)
{
    ScratchFolder scratch;
    const fs::path photo = makeSample(scratch / "a.jpg", PhotoKind::jpeg);
    const std::string before = contents(photo);
    sourcefixtures::writeBytes(scratch / "Blocked", sourcefixtures::toBytes("a file"));

    struct Case {
        fs::path folder;
        std::string name;
        std::string systemText;
    };
    // The failure is named after the folder's last component. The third path ends in a slash, for
    // which filename() is empty, and must still be called "Copies". The expected text comes from
    // strerror, so it follows the system's own wording.
    const std::vector<Case> cases{
        {scratch / "Blocked", "Blocked", std::strerror(ENOTDIR)},      // a file stands where the folder goes
        {scratch / "Blocked/Copies", "Copies", std::strerror(ENOTDIR)},  // a file stands where a parent goes
        {scratch / "Blocked/Copies/", "Copies", std::strerror(ENOTDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Steps steps;
        const BatchReport report =
            runBatch({{photoAt(photo, PhotoKind::jpeg), plannedAt(wallClock(kNewDateText))}}, intoCopies(c.folder),
                     scratch.path(), &steps);
        // The single failure belongs to the folder and not to the photo. The batch ends before it
        // takes a photo, so there is no step, and ending this way is not a cancellation.
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].name, c.name);
        EXPECT_NE(report.failures[0].reason().find(c.systemText), std::string::npos) << report.failures[0].reason();
        EXPECT_TRUE(report.written.empty());
        EXPECT_FALSE(report.cancelled);
        EXPECT_FALSE(report.undo);
        EXPECT_TRUE(steps.empty());
    }
    EXPECT_EQ(contents(photo), before);
}

TEST(BatchWriter, InPlaceBatchListsEveryPhotoInOrderAndLogsTheWrittenOnes)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Box 3";
    const fs::path a = folder / "a.jpg";
    const fs::path b = makeSample(folder / "b.jpg", PhotoKind::jpeg);
    const fs::path c = folder / "c.jpg";
    sourcefixtures::writeBytes(c, sourcefixtures::toBytes("not a picture"));
    const fs::path d = makeSample(folder / "Scans/d.png", PhotoKind::png);
    const fs::path e = makeSample(folder / "e.tif", PhotoKind::tiff);
    const Instant date = wallClock(kNewDateText);
    // Two photos fail in different ways. a.jpg comes with a problem, was never created on disk,
    // and is reported with that problem's own text. c.jpg comes without one, and its bytes turn
    // out to be no picture only when the writer prepares it.
    const std::vector<BatchItem> items{
        {photoAt(a, PhotoKind::jpeg, "This file couldn\u2019t be read as a picture"), plannedAt(date)},
        {photoAt(b, PhotoKind::jpeg), plannedAt(date + 5)},
        {photoAt(c, PhotoKind::jpeg), plannedAt(date + 10)},
        {photoAt(d, PhotoKind::png), plannedAt(date + 15)},
        {photoAt(e, PhotoKind::tiff), plannedAt(date + 20)},
    };
    // A step carries the photo's position in the batch and not the number written. a.jpg gives
    // none, so the first step is {2, 5}; c.jpg fails at position 3 and still gives {3, 5}.
    Steps steps;
    const BatchReport report = runBatch(items, inPlace(), folder, &steps);

    EXPECT_EQ(report.written, (std::vector<fs::path>{b, d, e}));
    EXPECT_EQ(shown(report.failures), (Shown{{"a.jpg", "This file couldn\u2019t be read as a picture"},
                                                     {"c.jpg", "The photo couldn\u2019t be read."}}));
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].path, a);
    EXPECT_EQ(report.failures[1].path, c);
    EXPECT_FALSE(report.cancelled);
    // A photo with a problem is passed over without a step.
    EXPECT_EQ(steps, (Steps{{2, 5}, {3, 5}, {4, 5}, {5, 5}}));

    ASSERT_TRUE(report.undo);
    const UndoLog& log = *report.undo;
    // The folder's name and path are recorded apart, and the entries are relative to it, which is
    // why d.png appears below as "Scans/d.png".
    EXPECT_EQ(log.folderName, "Box 3");
    EXPECT_EQ(log.folderPath, folder.string());
    EXPECT_EQ(log.zone, kBerlin);
    EXPECT_FALSE(log.bookmark);
    EXPECT_FALSE(log.restored);
    EXPECT_EQ(filesOf(log), (std::vector<std::string>{"b.jpg", "Scans/d.png", "e.tif"}));
    // Entries exist for written photos only, so their index is not that of the batch: entry 1 is
    // d.png, the fourth item, and entry 2 is e.tif, the fifth, with its own offset of 20.
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[1].kind, PhotoKind::png);
    EXPECT_EQ(log.entries[2].newDate, date + 20);
    // The snapshot is the photo before the write: its scan date, no taken date.
    for (const UndoEntry& entry : log.entries) {
        // The sample was given the scan date both as its digitized date and as its modification
        // date. A snapshot taken after the write would carry the 1987 date instead and could not
        // bring the photo back.
        EXPECT_EQ(entry.saved.values.at("exifDigitized"), std::vector<std::string>{kScanDateText}) << entry.file;
        EXPECT_FALSE(entry.saved.values.contains("exifOriginal")) << entry.file;
        EXPECT_EQ(entry.saved.modified, wallClock(kScanDateText)) << entry.file;
    }
}

TEST(BatchWriter, AnInPlaceBatchThatWritesNothingHasNoUndoLog)
{
    ScratchFolder scratch;
    const fs::path c = scratch / "c.jpg";
    sourcefixtures::writeBytes(c, sourcefixtures::toBytes("not a picture"));
    const Instant date = wallClock(kNewDateText);
    // One photo is known to be bad beforehand and the other fails while it is prepared. With no
    // photo written the log must be absent altogether, and not present with an empty list.
    const BatchReport report = runBatch({{photoAt(scratch / "a.jpg", PhotoKind::jpeg, "unreadable"), plannedAt(date)},
                                         {photoAt(c, PhotoKind::jpeg), plannedAt(date)}},
                                        inPlace(), scratch.path());
    EXPECT_EQ(namesOf(report.failures), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_TRUE(report.written.empty());
    EXPECT_FALSE(report.undo);
}

TEST(BatchWriter, AStopRequestedAfterTheSecondPhotoEndsTheBatchBeforeTheThird)
{
    ScratchFolder scratch;
    std::vector<fs::path> urls;
    std::vector<std::string> before;
    std::vector<BatchItem> items;
    const Instant date = wallClock(kNewDateText);
    for (int i = 0; i < 4; ++i) {
        urls.push_back(makeSample(scratch / ("IMG_" + std::to_string(i) + ".jpg"), PhotoKind::jpeg, {}, i));
        before.push_back(contents(urls.back()));
        items.push_back({photoAt(urls.back(), PhotoKind::jpeg), plannedAt(date + 5 * i)});
    }
    std::stop_source stop;
    Steps steps;
    // The step for a photo comes once it is done, so a stop requested at done == 2 falls between
    // the second and the third. The run ends with steps {1, 4} and {2, 4} whether or not photos 3
    // and 4 have been prepared.
    const Writer::Progress progress = [&](std::size_t done, std::size_t total) {
        steps.emplace_back(done, total);
        if (done == 2) stop.request_stop();
    };
    const BatchReport report = Writer::run(items, inPlace(), scratch.path(), progress, stop.get_token());

    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.written, (std::vector<fs::path>{urls[0], urls[1]}));
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(steps, (Steps{{1, 4}, {2, 4}}));
    ASSERT_TRUE(report.undo);  // a stopped in-place batch keeps its log
    EXPECT_EQ(filesOf(*report.undo), (std::vector<std::string>{"IMG_0.jpg", "IMG_1.jpg"}));
    // The bytes show what the report only claims: the second photo was changed, and the two after
    // the stop are exactly as they were.
    EXPECT_NE(contents(urls[1]), before[1]);
    EXPECT_EQ(contents(urls[2]), before[2]);
    EXPECT_EQ(contents(urls[3]), before[3]);
    // The photos already prepared beyond the stop left nothing behind.
    EXPECT_FALSE(hasTemporarySibling(scratch.path()));
}

TEST(BatchWriter, PhotosPreparedSideBySideAreTakenInBatchOrder)
{
    // In place, a large scan first and small photos after it, one of them
    // unreadable: the small ones are ready long before the scan, yet the
    // report, the log and the progress keep the batch's order.
    ScratchFolder scratch;
    const fs::path scan = scratch / "scan.tif";
    testsupport::writeTiff(scan, 2400, 2400);
    std::vector<BatchItem> items{{photoAt(scan, PhotoKind::tiff), plannedAt(wallClock(kNewDateText))}};
    std::vector<fs::path> written{scan};
    std::vector<std::string> logged{"scan.tif"};
    // The scan is item 0, so IMG_i is item i + 1, and the unreadable IMG_4 is item 5. It enters
    // neither the written paths nor the logged names, but stays in the batch.
    for (int i = 0; i < 9; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        const fs::path url = scratch / name;
        if (i == 4) {
            sourcefixtures::writeBytes(url, sourcefixtures::toBytes("not a picture"));
        } else {
            makeSample(url, PhotoKind::jpeg, {}, i);
            written.push_back(url);
            logged.push_back(name);
        }
        items.push_back({photoAt(url, PhotoKind::jpeg), plannedAt(wallClock(kNewDateText) + i + 1)});
    }
    Steps steps;
    const BatchReport report = runBatch(items, inPlace(), scratch.path(), &steps);

    EXPECT_EQ(report.written, written);
    EXPECT_EQ(namesOf(report.failures), std::vector<std::string>{"IMG_4.jpg"});
    // All ten photos give a step, the unreadable one included, because it carries no problem
    // beforehand and fails only when its turn comes.
    Steps expected;
    for (std::size_t k = 1; k <= items.size(); ++k) expected.emplace_back(k, items.size());
    EXPECT_EQ(steps, expected);
    ASSERT_TRUE(report.undo);
    EXPECT_EQ(filesOf(*report.undo), logged);
    // The log has no entry for item 5, so from there on its index runs one behind the batch. Entry
    // 4 is IMG_3, item 4; entry 5 is IMG_5, item 6. The dates differ from item to item, so an
    // entry paired with the wrong photo would not match.
    for (std::size_t k = 0; k < report.undo->entries.size(); ++k)
        EXPECT_EQ(report.undo->entries[k].newDate, items[k < 5 ? k : k + 1].planned.date) << k;
    EXPECT_FALSE(hasTemporarySibling(scratch.path()));
}

TEST(BatchWriter, UndoEntriesNamePhotosByTheirPathInsideTheFolder)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Photos";
    const Instant date = wallClock(kNewDateText);
    struct Case {
        fs::path url;
        std::string file;
    };
    // A photo inside the folder is named by its relative path and one outside by its file name
    // alone. The Photos2 row needs the paths compared component by component: as plain text,
    // "Photos2" also begins with "Photos".
    const std::vector<Case> cases{
        {folder / "a.jpg", "a.jpg"},
        {folder / "Scans/Christmas 1985.jpg", "Scans/Christmas 1985.jpg"},
        {scratch / "Photos2/c.jpg", "c.jpg"},  // a sibling whose name begins like the folder's
        {scratch / "d.jpg", "d.jpg"},          // outside the folder
    };
    std::vector<BatchItem> items;
    for (const Case& c : cases)
        items.push_back({photoAt(makeSample(c.url, PhotoKind::jpeg), PhotoKind::jpeg), plannedAt(date)});
    // The folder is passed as "Photos/./", whose last component is empty. It must still be
    // recognised as the photos' folder and be logged as "Photos".
    const BatchReport report = runBatch(items, inPlace(), folder / "." / "");
    ASSERT_TRUE(report.undo);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.file);
    EXPECT_EQ(filesOf(*report.undo), expected);
    EXPECT_EQ(report.undo->folderName, "Photos");
}

TEST(BatchWriter, ASystemReasonStandsInTheParenthesesOfTheWriteError)
{
    ScratchFolder scratch;
    // A RAW photo's sidecar name is taken by a folder: the sidecar cannot be
    // put in its place.
    const fs::path raw = scratch / "DSC_1.NEF";
    sourcefixtures::writeBytes(raw, sourcefixtures::toBytes("raw bytes"));
    // A file cannot be renamed over a directory, and the system answers with EISDIR. The photo's
    // own bytes are no picture either, but the writer does not open a RAW photo, so the sidecar is
    // what fails.
    fs::create_directories(Sidecar::url(raw));
    const BatchReport report =
        runBatch({{photoAt(raw, PhotoKind::raw), plannedAt(wallClock(kNewDateText))}}, inPlace(), scratch.path());
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].name, "DSC_1.NEF");
    // The checks fix the shape of the message and leave the middle open: rfind with position 0
    // tests the beginning, the system's text must occur somewhere, and the closing parenthesis and
    // full stop must come last.
    const std::string& reason = report.failures[0].reason();
    EXPECT_EQ(reason.rfind("The date couldn\u2019t be written (", 0), 0u) << reason;
    EXPECT_NE(reason.find(std::strerror(EISDIR)), std::string::npos) << reason;
    EXPECT_EQ(reason.substr(reason.size() - 2), ").") << reason;
    EXPECT_FALSE(report.undo);
}

TEST(BatchWriter, ASecondRawPhotoOfTheSameNameIsRefusedInPlace)
{
    ScratchFolder scratch;
    const fs::path cr2 = makeSample(scratch / "IMG_1.CR2", PhotoKind::raw);
    const fs::path dng = makeSample(scratch / "IMG_1.dng", PhotoKind::raw);
    const Instant date = wallClock(kNewDateText);
    // The two names differ only in their extension, so both would keep their date in IMG_1.xmp.
    // The second write would replace the date of the first, which is why the photo that comes
    // first in the batch keeps the sidecar and the other is refused.
    const BatchReport report = runBatch({{photoAt(cr2, PhotoKind::raw), plannedAt(date)},
                                         {photoAt(dng, PhotoKind::raw), plannedAt(date + 3600)}},
                                        inPlace(), scratch.path());
    EXPECT_EQ(report.written, std::vector<fs::path>{cr2});
    EXPECT_EQ(shown(report.failures),
              (Shown{{"IMG_1.dng", "The date couldn\u2019t be written (it shares the sidecar "
                                                  "\u201CIMG_1.xmp\u201D with \u201CIMG_1.CR2\u201D, which this batch "
                                                  "writes first)."}}));
    // The sidecar holds the first photo's date and not the one 3600 later, so the refused photo
    // never reached it.
    EXPECT_EQ(Sidecar::date(contents(scratch / "IMG_1.xmp"), kBerlin), date);
    ASSERT_TRUE(report.undo);
    EXPECT_EQ(filesOf(*report.undo), std::vector<std::string>{"IMG_1.CR2"});

    // Copies take a free name with a free sidecar name instead.
    const BatchReport copies = runBatch({{photoAt(cr2, PhotoKind::raw), plannedAt(date)},
                                         {photoAt(dng, PhotoKind::raw), plannedAt(date + 3600)}},
                                        intoCopies(scratch / "Copies"), scratch.path());
    // IMG_1.dng is itself free in the copies folder, but its sidecar name is already taken by the
    // copy of IMG_1.CR2. A copy's name must be free together with its sidecar, so the second
    // becomes "IMG_1 2.dng".
    EXPECT_TRUE(copies.failures.empty());
    EXPECT_EQ(copies.written, (std::vector<fs::path>{scratch / "Copies/IMG_1.CR2", scratch / "Copies/IMG_1 2.dng"}));
}

TEST(BatchWriter, APhotoWhoseEntryWouldTakeTheUndoLogBeyondItsLimitIsLeftAlone)
{
    // Five RAW photos whose old sidecars (176 KB each; about 235 KB each in
    // the log as base64) go whole into the log: under a limit of 1 MB the
    // fifth would take it past the size at which logs are read back, so it
    // is not written and the log stays readable.
    const UndoLogLimits limits{std::uint64_t(1) << 20};
    ScratchFolder scratch;
    const Instant date = wallClock(kNewDateText);
    // Each sidecar is padded with 180,224 spaces, which base64 turns into a little over 240,000
    // characters. Four entries come to about 961,000 and fit into the 1,048,576 bytes of the
    // limit; a fifth would bring the log to about 1,201,000.
    std::vector<BatchItem> items;
    for (int i = 1; i <= 5; ++i) {
        const fs::path raw = makeSample(scratch / ("IMG_" + std::to_string(i) + ".dng"), PhotoKind::raw);
        std::ofstream sidecar(scratch / ("IMG_" + std::to_string(i) + ".xmp"), std::ios::binary);
        // The packet holds an empty RDF element followed by spaces as padding before its end
        // marker, which makes the sidecar large while it remains well-formed XMP.
        sidecar << "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                   "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>\n"
                << std::string(std::size_t(176) << 10, ' ') << "\n<?xpacket end=\"w\"?>";
        sidecar.close();
        items.push_back({photoAt(raw, PhotoKind::raw), plannedAt(date + i)});
    }
    const std::string fifthBefore = contents(scratch / "IMG_5.xmp");
    // The limits are the last parameter, so progress, stop token and log sink are passed empty.
    // The limit therefore applies to the log in the report even when no sink saves it.
    const BatchReport report = Writer::run(items, inPlace(), scratch.path(), {}, {}, {}, limits);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, scratch / "IMG_5.dng");
    EXPECT_EQ(report.failures[0].name, "IMG_5.dng");
    EXPECT_EQ(report.failures[0].reason(), "The date couldn\u2019t be written (the undo log would grow beyond 1 MB).");
    EXPECT_EQ(contents(scratch / "IMG_5.xmp"), fifthBefore);
    ASSERT_TRUE(report.undo);
    EXPECT_EQ(report.undo->entries.size(), 4u);
    // The log has to survive the round trip under the same limits: its encoded form fits, and
    // decode accepts it.
    const auto bytes = report.undo->encoded();
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), limits.maxBytes);
    EXPECT_TRUE(UndoLog::decode(*bytes, limits));
}

TEST(BatchWriter, NamesThatTheUndoLogCannotRecordAreRefusedBeforeAnythingChanges)
{
    ScratchFolder scratch;
    const Instant date = wallClock(kNewDateText);
    // A photo whose name is not UTF-8, beside one whose name is.
    {
        // A lone byte E9 is an accented letter in Latin-1 but not valid UTF-8. A hex escape in a
        // C++ literal takes in every hex digit that follows; here the full stop ends it, so a name
        // with a hex digit in that place would need a split literal.
        const fs::path folder = scratch / "Box";
        const fs::path latin = makeSample(folder / "Caf\xE9.jpg", PhotoKind::jpeg);
        const fs::path plain = makeSample(folder / "Cafe.jpg", PhotoKind::jpeg, {}, 8);
        const std::string before = contents(latin);
        // The refusal concerns one photo only. Its neighbour is still written and logged, and the
        // log can be encoded because the refused name never entered it.
        const BatchReport report = runBatch(
            {{photoAt(latin, PhotoKind::jpeg), plannedAt(date)}, {photoAt(plain, PhotoKind::jpeg), plannedAt(date)}},
            inPlace(), folder);
        EXPECT_EQ(report.written, std::vector<fs::path>{plain});
        EXPECT_EQ(shown(report.failures), (Shown{{"Caf\xE9.jpg", "The date couldn\u2019t be written (the undo "
                                                                         "log can\u2019t record its name, which "
                                                                         "isn\u2019t valid UTF-8)."}}));
        EXPECT_EQ(contents(latin), before);
        ASSERT_TRUE(report.undo);
        EXPECT_TRUE(report.undo->encoded());
    }
    // A folder whose name is not UTF-8: nothing is written at all.
    {
        const fs::path folder = scratch / "Bo\xEEte";
        const fs::path photo = makeSample(folder / "a.jpg", PhotoKind::jpeg);
        const std::string before = contents(photo);
        Steps steps;
        // The folder's name stands in the log itself, so here no entry could be recorded at all.
        // The batch fails once, under the folder's name and not the photo's, and ends before the
        // first step.
        const BatchReport report =
            runBatch({{photoAt(photo, PhotoKind::jpeg), plannedAt(date)}}, inPlace(), folder, &steps);
        EXPECT_TRUE(report.written.empty());
        EXPECT_EQ(shown(report.failures),
                  (Shown{{"Bo\xEEte", "The undo log can\u2019t record the name of the folder, which "
                                                     "isn\u2019t valid UTF-8, so no photo was changed."}}));
        EXPECT_FALSE(report.undo);
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(contents(photo), before);
        // Dated copies need no log.
        const BatchReport copies =
            runBatch({{photoAt(photo, PhotoKind::jpeg), plannedAt(date)}}, intoCopies(scratch / "Copies"), folder);
        EXPECT_TRUE(copies.failures.empty());
    }
}

TEST(BatchWriter, TheLogSinkHoldsEveryPhotoBeforeItsOriginalChanges)
{
    ScratchFolder scratch;
    const Instant date = wallClock(kNewDateText);
    std::vector<fs::path> urls;
    std::vector<std::string> before;
    std::vector<BatchItem> items;
    for (int i = 0; i < 9; ++i) {
        urls.push_back(makeSample(scratch / ("IMG_" + std::to_string(i) + ".jpg"), PhotoKind::jpeg, {}, i));
        before.push_back(contents(urls.back()));
        items.push_back({photoAt(urls.back(), PhotoKind::jpeg), plannedAt(date + 5 * i)});
    }
    // The RAW photo comes last, as item 9. Its own file is not what changes in a write, so the
    // sink checks it through its sidecar, which must not exist yet.
    const fs::path raw = makeSample(scratch / "DSC_1.NEF", PhotoKind::raw);
    items.push_back({photoAt(raw, PhotoKind::raw), plannedAt(date + 100)});

    std::vector<std::vector<std::string>> saves;
    const Writer::LogSink sink = [&](const UndoLog& log) -> std::expected<void, std::string> {
        // Every photo that this save adds to the log is still as it was,
        // and no hidden sibling of theirs has taken its place yet.
        const std::size_t from = saves.empty() ? 0 : saves.back().size();
        // The sink receives the whole log each time and not just what is new. The size of the
        // previous save marks where the new entries begin: 0 to 7 in the first call, 8 and 9 in
        // the second. Earlier entries are left out because their photos have already been replaced
        // by then.
        for (std::size_t i = from; i < log.entries.size(); ++i) {
            if (i < urls.size()) {
                EXPECT_EQ(contents(urls[i]), before[i]) << i;
            } else {
                EXPECT_FALSE(fs::exists(Sidecar::url(raw)));
            }
        }
        saves.push_back(filesOf(log));
        return {};
    };
    // Linux lists the open descriptors of the process in this folder. The iterator's own
    // descriptor is counted in both measurements, so it cancels out when they are compared.
    const auto openFiles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto openBefore = openFiles();
    const BatchReport report = Writer::run(items, inPlace(), scratch.path(), {}, {}, sink);
    EXPECT_TRUE(report.failures.empty());
    // The replaced originals, held open across their renames, are all let go.
    EXPECT_EQ(openFiles(), openBefore);
    // The log is saved for the first 8 photos (their siblings flushed to
    // disk together), then for the rest at the end.
    std::vector<std::string> all;
    for (int i = 0; i < 9; ++i) all.push_back("IMG_" + std::to_string(i) + ".jpg");
    all.push_back("DSC_1.NEF");
    // Ten photos give two saves, and the second repeats the first eight names because each save
    // replaces the whole log.
    EXPECT_EQ(saves, (std::vector<std::vector<std::string>>{{all.begin(), all.begin() + 8}, all}));
    ASSERT_TRUE(report.undo);
    EXPECT_EQ(filesOf(*report.undo), all);
    for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_NE(contents(urls[i]), before[i]) << i;
    EXPECT_TRUE(fs::exists(Sidecar::url(raw)));
    EXPECT_FALSE(hasTemporarySibling(scratch.path()));

    // A log that cannot be saved changes no photo.
    const std::vector<std::string> now{contents(urls[0]), contents(urls[1])};
    // Only the first two items are used. Their files already carry the date from the run above, so
    // they are compared with the bytes read just now and not with those from the start. The sink's
    // own error text must appear in the reason of each photo it held back.
    const BatchReport refused =
        Writer::run(std::span(items).first(2), inPlace(), scratch.path(), {}, {},
                    [](const UndoLog&) -> std::expected<void, std::string> { return std::unexpected("disk full"); });
    EXPECT_TRUE(refused.written.empty());
    EXPECT_EQ(shown(refused.failures),
              (Shown{
                  {"IMG_0.jpg", "The date couldn\u2019t be written (the undo log couldn\u2019t be saved: disk full)."},
                  {"IMG_1.jpg", "The date couldn\u2019t be written (the undo log couldn\u2019t be saved: disk full)."}}));
    EXPECT_FALSE(refused.undo);
    EXPECT_EQ(contents(urls[0]), now[0]);
    EXPECT_EQ(contents(urls[1]), now[1]);
    EXPECT_FALSE(hasTemporarySibling(scratch.path()));
}

TEST(BatchWriter, APhotoEditedAfterItsEntryWasSavedKeepsTheEditAndLeavesTheLog)
{
    ScratchFolder scratch;
    const fs::path a = makeSample(scratch / "a.jpg", PhotoKind::jpeg);
    const Instant date = wallClock(kNewDateText);
    std::vector<std::vector<std::string>> saves;
    // The sink plays the other program, since it runs exactly between recording the entry and
    // replacing the photo. It edits on its first call only: the writer calls it again to save the
    // log without the entry, and that call must not touch the photo.
    const Writer::LogSink sink = [&](const UndoLog& log) -> std::expected<void, std::string> {
        saves.push_back(filesOf(log));
        // Another program saves the photo while the log is being saved.
        if (saves.size() == 1) std::ofstream(a, std::ios::app | std::ios::binary) << "edit";
        return {};
    };
    // The writer must notice that the photo is no longer the one it prepared from and drop its own
    // version. The entry then has to leave the log too, or a later restore would act on a photo
    // this batch never wrote.
    const BatchReport report =
        Writer::run(std::vector<BatchItem>{{photoAt(a, PhotoKind::jpeg), plannedAt(date)}}, inPlace(), scratch.path(),
                    {}, {}, sink);
    EXPECT_TRUE(report.written.empty());
    EXPECT_EQ(shown(report.failures),
              (Shown{{"a.jpg", "The date couldn\u2019t be written (the file was changed by another "
                                              "program while the date was being written)."}}));
    EXPECT_FALSE(report.undo);
    // The entry was saved before the replace and taken out again after it
    // was refused.
    EXPECT_EQ(saves, (std::vector<std::vector<std::string>>{{"a.jpg"}, {}}));
    EXPECT_TRUE(contents(a).ends_with("edit"));
    EXPECT_FALSE(hasTemporarySibling(scratch.path()));
}

TEST(BatchWriter, StaleSiblingsOfEarlierRunsAreRemovedFirst)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Box";
    const fs::path photo = makeSample(folder / "a.jpg", PhotoKind::jpeg);
    const fs::path copies = scratch / "Copies";
    fs::create_directories(copies);
    // The cleaning goes by the form of the name: the prefix of the writer's own temporary files
    // followed by an identifier. The other hidden file does not have it and must survive both
    // runs.
    const std::string stale = ".quillmere-6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6.jpg";
    for (const fs::path& where : {folder, copies}) {
        sourcefixtures::writeBytes(where / stale, sourcefixtures::toBytes("half a photo"));
        sourcefixtures::writeBytes(where / ".hidden.jpg", sourcefixtures::toBytes("not ours"));
    }
    const Instant date = wallClock(kNewDateText);

    // A batch cleans only the folder it writes into. This run clears the copies folder, and the
    // stale file beside the original is left until the in-place run that follows.
    const BatchReport copied = runBatch({{photoAt(photo, PhotoKind::jpeg), plannedAt(date)}}, intoCopies(copies), folder);
    EXPECT_TRUE(copied.failures.empty());
    EXPECT_EQ(namesIn(copies), (std::set<std::string>{".hidden.jpg", "a.jpg"}));
    EXPECT_TRUE(fs::exists(folder / stale));  // a copies batch leaves the originals' folder alone

    const BatchReport written = runBatch({{photoAt(photo, PhotoKind::jpeg), plannedAt(date)}}, inPlace(), folder);
    EXPECT_TRUE(written.failures.empty());
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{".hidden.jpg", "a.jpg"}));
}

// --- qmkit write ---------------------------------------------------------------

TEST(QmkitWrite, WritesAFolderAndPrintsItsReport)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Box";
    makeSample(folder / "a.jpg", PhotoKind::jpeg);
    makeSample(folder / "b.tif", PhotoKind::tiff);
    sourcefixtures::writeBytes(folder / "c.jpg", sourcefixtures::toBytes("not a picture"));
    const fs::path copies = scratch / "Copies";

    // This run writes copies, so the originals are unchanged when the in-place run below starts
    // from the same folder.
    const ToolRun copiesRun = qmkit({"write", folder.string(), "--to", "copies:" + copies.string(), "--zone", kBerlin,
                                 "--shift", "-1y 2d", "--no-offset"});
    EXPECT_EQ(copiesRun.status, 0) << copiesRun.output;
    const auto copiesJson = nlohmann::json::parse(copiesRun.output, nullptr, false);
    ASSERT_TRUE(copiesJson.is_object()) << copiesRun.output;
    EXPECT_EQ(copiesJson["destination"], nlohmann::json({{"copies", copies.string()}}));
    EXPECT_EQ(copiesJson["written"], nlohmann::json::array({(copies / "a.jpg").string(), (copies / "b.tif").string()}));
    // c.jpg does not count as a failure of the batch. The tool skips a file it cannot read before
    // the batch begins and says so on standard error, which the qmkit helper discards; the exit
    // status stays 0.
    EXPECT_EQ(copiesJson["failures"], nlohmann::json::array());
    EXPECT_EQ(copiesJson["cancelled"], false);

    const fs::path logFile = scratch / "undo.json";
    // The exact time applies to the first photo and the step is added for each one after it, so
    // a.jpg gets 10:00:00 and b.tif, 60 seconds later, 10:01:00.
    const ToolRun inPlaceRun = qmkit({"write", folder.string(), "--to", "inplace", "--zone", kBerlin, "--exact",
                                  "1987-06-14 10:00:00", "--step", "60", "--log", logFile.string()});
    EXPECT_EQ(inPlaceRun.status, 0) << inPlaceRun.output;
    const auto inPlaceJson = nlohmann::json::parse(inPlaceRun.output, nullptr, false);
    ASSERT_TRUE(inPlaceJson.is_object()) << inPlaceRun.output;
    EXPECT_EQ(inPlaceJson["destination"], "inPlace");
    EXPECT_EQ(inPlaceJson["written"].size(), 2u);
    const auto log = UndoLog::decode(contents(logFile));
    ASSERT_TRUE(log) << log.error();
    ASSERT_EQ(log->entries.size(), 2u);
    EXPECT_EQ(log->entries[0].file, "a.jpg");
    EXPECT_EQ(log->entries[0].newDate, wallClock("1987:06:14 10:00:00"));
    EXPECT_EQ(log->entries[1].newDate, wallClock("1987:06:14 10:01:00"));
    EXPECT_EQ(log->folderName, "Box");
    EXPECT_EQ(log->zone, kBerlin);
}

// The report that qmkit write prints for a batch report, every path made
// relative to `root`, so that runs in two folders compare.
nlohmann::json reportRelativeTo(const BatchReport& report, const fs::path& root)
{
    // The relative paths are worked out from the text alone, without looking at the disk, so both
    // sides of a comparison must spell their root in the same way.
    nlohmann::json written = nlohmann::json::array();
    for (const fs::path& url : report.written) written.push_back(url.lexically_relative(root).string());
    nlohmann::json failures = nlohmann::json::array();
    for (const Failure& failure : report.failures)
        failures.push_back({{"name", failure.name}, {"reason", failure.reason()}});
    nlohmann::json destination = "inPlace";
    if (const auto copies = report.destination.copiesFolder())
        destination = nlohmann::json{{"copies", copies->lexically_relative(root).string()}};
    return {{"written", written}, {"failures", failures}, {"cancelled", report.cancelled}, {"destination", destination}};
}

nlohmann::json printedRelativeTo(nlohmann::json printed, const fs::path& root)
{
    // Output that could not be parsed is passed through unchanged, so it shows up as a mismatch in
    // the caller's comparison and does not throw here.
    if (!printed.is_object()) return printed;
    for (auto& url : printed["written"]) url = fs::path(url.get<std::string>()).lexically_relative(root).string();
    // The destination is an object with a path only for copies. In place it is a plain string and
    // has nothing to make relative.
    if (printed["destination"].is_object())
        printed["destination"]["copies"] =
            fs::path(printed["destination"]["copies"].get<std::string>()).lexically_relative(root).string();
    return printed;
}

// The entries of an undo log without the files' creation dates, which are
// each file's own moment of making.
std::vector<UndoEntry> entriesWithoutCreation(std::vector<UndoEntry> entries)
{
    // The entries are taken by value, so the log they come from keeps its creation dates.
    for (UndoEntry& entry : entries) entry.saved.created.reset();
    return entries;
}

// A folder whose photos the ways plan in every manner: runs of photos whose
// names give one day (broken by a photo without a date in its name, and
// running on across a file that cannot be read), a name with the time to the
// second, several kinds, and more photos than the batch and its reader keep
// under way at once.
void makeMixedFolder(const fs::path& folder)
{
    makeSample(folder / "1987-06-14 a.jpg", PhotoKind::jpeg, {}, 1);
    makeSample(folder / "1987-06-14 b.tif", PhotoKind::tiff, {}, 2);
    sourcefixtures::writeBytes(folder / "1987-06-14 c.jpg", sourcefixtures::toBytes("not a picture"));
    makeSample(folder / "1987-06-14 d.png", PhotoKind::png, {}, 3);
    makeSample(folder / "Scan e.jpg", PhotoKind::jpeg, {}, 4);
    makeSample(folder / "1987-06-14 f.jpg", PhotoKind::jpeg, {}, 5);
    makeSample(folder / "19900102_101112 g.jpg", PhotoKind::jpeg, {}, 6);
    // The integer division spreads the photos over three days: 1 to 29 fall on May 1, 30 to 59 on
    // May 2 and 60 to 70 on May 3. The seeds start at 11, clear of the 1 to 6 used above, so the
    // pictures are made from different seeds.
    for (int i = 1; i <= 70; ++i)
        makeSample(folder / ("2001-05-0" + std::to_string(1 + i / 30) + " IMG_" + std::to_string(i) + ".jpg"),
                   PhotoKind::jpeg, {}, 10 + i);
}

TEST(QmkitWrite, WritingWhileReadingGivesWhatReadingTheWholeFolderFirstGives)
{
    struct Way {
        const char* name;
        std::vector<std::string> arguments;
        FixMode mode;
    };
    // Every way is written down twice, as arguments for the tool and as the mode for the planner,
    // and the two must mean the same. In "-1y 2d" the sign covers the whole shift, so it stands
    // for one year and two days earlier.
    const Way ways[] = {
        {"shift", {"--shift", "-1y 2d"}, FixMode::shift({.years = 1, .days = 2, .earlier = true})},
        {"exact with a step", {"--exact", "1987-06-14 10:00:00"},
         FixMode::exact(wallClock("1987:06:14 10:00:00"))},
        {"from names", {"--from-name"}, FixMode::fromName(true)},
        {"approximate", {"--approximate", "Summer 1992"}, FixMode::approximate(*Planner::approximate("Summer 1992"))},
        {"range (read whole first)", {"--range", "1990-01-01 00:00:00", "1990-12-31 00:00:00"},
         FixMode::range(wallClock("1990:01:01 00:00:00"), wallClock("1990:12:31 00:00:00"))},
    };
    // This must equal the "--step" passed to the tool below, or the two sides would plan different
    // dates.
    const double step = 60;
    ScratchFolder made;
    // The samples are made once and copied for each of the ten runs, five ways with two
    // destinations each.
    makeMixedFolder(made / "Box");
    for (const Way& way : ways) {
        for (const bool inPlaceBatch : {false, true}) {
            SCOPED_TRACE(std::string(way.name) + (inPlaceBatch ? ", in place" : ", copies"));
            ScratchFolder scratch;
            // The same photos twice: one folder for qmkit, one read whole and
            // written from the list.
            const fs::path streamedRoot = scratch / "streamed";
            const fs::path wholeRoot = scratch / "whole";
            for (const fs::path& root : {streamedRoot, wholeRoot}) {
                fs::create_directories(root);
                // The -a option keeps the modification dates. Both trees need the same ones,
                // because they enter the snapshots in the undo log and the dates of the written
                // files are compared at the end.
                ASSERT_EQ(run("cp -a " + shellQuoted((made / "Box").string()) + " " + shellQuoted(root.string())).status, 0);
            }

            std::vector<std::string> arguments{"write", (streamedRoot / "Box").string(), "--to"};
            arguments.push_back(inPlaceBatch ? "inplace" : "copies:" + (streamedRoot / "Out").string());
            arguments.insert(arguments.end(), {"--zone", kBerlin, "--step", "60"});
            arguments.insert(arguments.end(), way.arguments.begin(), way.arguments.end());
            const fs::path logFile = scratch / "undo.json";
            if (inPlaceBatch) arguments.insert(arguments.end(), {"--log", logFile.string()});
            // The command is put together here and not through the qmkit helper, which throws
            // standard error away. This test compares the messages about skipped photos as well,
            // so they go to a file.
            std::string command = shellQuoted(QMKIT_PATH);
            for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
            const fs::path errors = scratch / "errors.txt";
            const ToolRun streamed = run(command + " 2>" + shellQuoted(errors.string()));

            // Read whole, planned whole, written from the list.
            const fs::path wholeFolder = wholeRoot / "Box";
            PhotoReader::ScanResult scan = PhotoReader::scan(wholeFolder, kBerlin);
            std::string expectedErrors;
            std::vector<Photo> photos;
            // Photos that cannot be read are taken out before planning, so they use up no step and
            // do not shift the dates of those behind them. Their messages also come before those
            // of photos that the planner skips.
            for (Photo& photo : scan.photos) {
                if (photo.problem)
                    expectedErrors += "qmkit write: skipped " + photo.name() + ": " + *photo.problem + "\n";
                else
                    photos.push_back(std::move(photo));
            }
            const std::vector<PlanOutcome> outcomes = Planner::plan(photos, way.mode, kBerlin, step);
            std::vector<BatchItem> items;
            // Outcome i belongs to photo i. It holds either a planned date, which makes a batch
            // item, or the reason for the skip, which the tool prints in the same words.
            for (std::size_t i = 0; i < photos.size(); ++i) {
                if (auto planned = outcomes[i].planned())
                    items.push_back({photos[i], *planned});
                else
                    expectedErrors += "qmkit write: skipped " + photos[i].name() + ": " + *outcomes[i].skipReason() + "\n";
            }
            const WriteOptions options{inPlaceBatch ? Destination::inPlace() : Destination::copies(wholeRoot / "Out"),
                                       true, true, kBerlin};
            const BatchReport whole = Writer::run(items, options, wholeFolder);

            EXPECT_EQ(streamed.status, 0) << streamed.output;
            EXPECT_EQ(printedRelativeTo(nlohmann::json::parse(streamed.output, nullptr, false), streamedRoot),
                      reportRelativeTo(whole, wholeRoot));
            EXPECT_EQ(contents(errors), expectedErrors);
            // Every planned photo has to be written, so the loop below compares the complete set.
            // Without this check a batch that wrote nothing would pass it.
            ASSERT_EQ(whole.written.size(), items.size());
            for (const fs::path& written : whole.written) {
                // The path inside one tree is carried over to the other. This works for both
                // destinations, as Box and Out have the same names under each root.
                const fs::path twin = streamedRoot / written.lexically_relative(wholeRoot);
                EXPECT_EQ(contents(twin), contents(written)) << twin;
                EXPECT_EQ(modified(twin), modified(written)) << twin;
            }
            if (inPlaceBatch) {
                ASSERT_TRUE(whole.undo);
                const auto log = UndoLog::decode(contents(logFile));
                ASSERT_TRUE(log) << log.error();
                EXPECT_EQ(log->folderName, whole.undo->folderName);
                // The snapshots and new dates must agree entry by entry. Creation dates are left
                // out because the two trees were copied at different moments.
                EXPECT_EQ(entriesWithoutCreation(log->entries), entriesWithoutCreation(whole.undo->entries));
            }
        }
    }
}

TEST(QmkitWrite, TheLogNeverOverwritesAPhotoOrAnyOtherFile)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Box";
    const fs::path a = makeSample(folder / "a.jpg", PhotoKind::jpeg);
    const fs::path b = makeSample(folder / "b.jpg", PhotoKind::jpeg, {}, 8);
    const std::string aBefore = contents(a);
    const std::string bBefore = contents(b);
    sourcefixtures::writeBytes(scratch / "notes.txt", sourcefixtures::toBytes("my notes"));
    fs::create_directories(scratch / "Folder");
    // Only the path of the log differs between calls, so the outcome depends on that path alone.
    const auto write = [&](const fs::path& log) {
        return qmkit({"write", folder.string(), "--to", "inplace", "--zone", kBerlin, "--exact", "1987-06-14 10:00:00",
                      "--log", log.string()});
    };
    struct Case {
        const char* name;
        fs::path log;
    };
    // In each case the tool must refuse before it changes the first photo. The first row is the
    // critical one: b.jpg is part of the batch, and saving the log there would destroy it.
    const Case refused[] = {
        {"one of the batch's photos", b},
        {"a file that is not an undo log", scratch / "notes.txt"},
        {"a folder", scratch / "Folder"},
        {"a folder that is missing", scratch / "Missing/undo.json"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.log).status, 2);
        EXPECT_EQ(contents(a), aBefore);
        EXPECT_EQ(contents(b), bBefore);
    }
    // A refused file keeps its content, and a missing parent folder is not created for the log.
    EXPECT_EQ(contents(scratch / "notes.txt"), "my notes");
    EXPECT_FALSE(fs::exists(scratch / "Missing"));

    // An earlier undo log may be replaced.
    const fs::path log = scratch / "undo.json";
    UndoLog old = UndoLog::make("Old", "/Old", kBerlin);
    // The file at this path decodes as an undo log, which is what permits replacing it. Its folder
    // is called "Old", so finding "Box" afterwards shows that the new log took its place.
    sourcefixtures::writeBytes(log, sourcefixtures::toBytes(old.encoded().value()));
    const ToolRun replaced = write(log);
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    const auto decoded = UndoLog::decode(contents(log));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(filesOf(*decoded), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(decoded->folderName, "Box");
}

TEST(QmkitWrite, BadArgumentsExitWithStatusTwo)
{
    ScratchFolder scratch;
    makeSample(scratch / "a.jpg", PhotoKind::jpeg);
    const std::string dir = scratch.path().string();
    // A call needs a folder, a destination and exactly one way of dating. Some rows leave one of
    // these out or give two ways, others carry a value that does not parse, such as a date without
    // its time, a shift that names days twice, or an unknown zone. A log is accepted only for an
    // in-place batch, so the copies row with "--log" is refused too.
    const std::vector<std::vector<std::string>> cases{
        {"write"},
        {"write", dir, "--exact", "1987-06-14 10:00:00"},                                   // no destination
        {"write", dir, "--to", "inplace"},                                                  // no way
        {"write", dir, "--to", "elsewhere", "--exact", "1987-06-14 10:00:00"},
        {"write", dir, "--to", "copies:", "--exact", "1987-06-14 10:00:00"},
        {"write", dir, "--to", "inplace", "--exact", "1987-06-14"},
        {"write", dir, "--to", "inplace", "--exact", "1987-06-14 10:00:00", "--from-name"},  // two ways
        {"write", dir, "--to", "inplace", "--range", "1987-06-14 10:00:00"},
        {"write", dir, "--to", "inplace", "--shift", "1 day"},
        {"write", dir, "--to", "inplace", "--shift", "+1d 1d"},
        {"write", dir, "--to", "inplace", "--shift", "+"},
        {"write", dir, "--to", "inplace", "--approximate", "no date here"},
        {"write", dir, "--to", "inplace", "--exact", "1987-06-14 10:00:00", "--no-folder"},
        {"write", dir, "--to", "inplace", "--exact", "1987-06-14 10:00:00", "--zone", "Mars/Olympus"},
        {"write", dir, "--to", "inplace", "--exact", "1987-06-14 10:00:00", "--step", "soon"},
        {"write", dir, "--to", "copies:" + dir + "/out", "--exact", "1987-06-14 10:00:00", "--log", dir + "/l"},
        {"write", dir + "/a.jpg", "--to", "inplace", "--exact", "1987-06-14 10:00:00"},  // not a folder
        {"write", dir, "--to", "inplace", "--exact", "1987-06-14 10:00:00", "--verbose"},
    };
    // The photo is compared after all rows have run. Any row that was accepted by mistake and
    // wrote in place would have changed these bytes.
    const std::string before = contents(scratch / "a.jpg");
    for (const auto& arguments : cases) {
        std::string line;
        for (const std::string& argument : arguments) line += argument + " ";
        EXPECT_EQ(qmkit(arguments).status, 2) << line;
    }
    EXPECT_EQ(contents(scratch / "a.jpg"), before);
}

} // namespace
} // namespace qm
