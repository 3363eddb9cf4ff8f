// Hostile folders and undo logs: a crafted log or links placed in the folder
// must not steer a restore to files outside the folder, and files far beyond
// any real photo, sidecar or log are refused before they are read. Large
// files are sparse, so the tests stay small on disk.

#include "BatchFixtures.h"

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/BeneathFolder.h"
#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"
#include "QuillmereKit/UndoLog.h"
#include "QuillmereKit/Writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace qm {
namespace {

using namespace batchfixtures;

// Every item under a folder (links not followed) with its kind, contents or
// link target, and modification date.
std::map<std::string, std::tuple<int, std::string, std::optional<Instant>>> treeOf(const fs::path& folder)
{
    // The keys are paths relative to the folder, so a tree taken before a run compares with one
    // taken after it by plain equality. The start folder gets no entry of its own, because the
    // iterator yields only what lies beneath it; a change of the start folder's own date is
    // therefore not seen.
    std::map<std::string, std::tuple<int, std::string, std::optional<Instant>>> tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, folder).string();
        // This test has to come first: is_directory() answers for the target of a link, so a link
        // to a folder would otherwise be recorded as a folder. The numbers 1, 2 and 3 keep a link,
        // a folder and a file apart even where their texts are equal.
        if (it->is_symlink()) {
            tree[name] = {1, fs::read_symlink(path).string(), std::nullopt};
        } else if (it->is_directory()) {
            // A folder's date is kept because adding or removing a name inside normally changes
            // it, so even a file that was made and deleted again can show up in a comparison.
            tree[name] = {2, "", modified(path)};
        } else {
            tree[name] = {3, contents(path), modified(path)};
        }
    }
    return tree;
}

// --- Undo logs ------------------------------------------------------------------

UndoLog oneEntryLog(std::string file)
{
    // The result is a valid log with a single JPEG entry. Tests change one field of it, so a
    // refusal can be traced to that field alone.
    UndoLog log = UndoLog::make("Folder", "/home/ann/Folder", kBerlin);
    SavedMetadata saved;
    saved.values["exifOriginal"] = {"1900:01:01 00:00:00"};
    log.entries.push_back(UndoEntry{std::move(file), PhotoKind::jpeg, saved, wallClock(kNewDateText)});
    return log;
}

// Each case puts one control character into one path field, encodes the log and expects decoding
// to refuse it. The message must name the field and the byte offset, counted from 0: in
// "Scans/IMG" followed by a line break, six bytes of "Scans/" and three of "IMG" come first, so
// the break is at byte 9.
TEST(HostileUndoLog, ControlCharactersInPathsAreRefusedSayingWhere)
{
    struct Case {
        const char* member;
        std::string text;
        std::string where;
        std::string found;
    };
    // The NUL is built with an explicit length, because a string made from a plain literal would
    // end at the first NUL and the case would lose the rest of its text.
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"file", ".." + nul + "x.jpg", "entries.0.file", "U+0000 at byte 2"},
        {"file", "Scans/IMG\n1.jpg", "entries.0.file", "U+000A at byte 9"},
        {"file", "IMG\x7F.jpg", "entries.0.file", "U+007F at byte 3"},
        {"file", "IMG\u0085.jpg", "entries.0.file", "U+0085 at byte 3"},
        {"folderName", "Fol" + nul + "der", "folderName", "U+0000 at byte 3"},
        {"folderPath", "/home/ann/\tFolder", "folderPath", "U+0009 at byte 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        UndoLog log = oneEntryLog("IMG_1.jpg");
        // Just one of these three conditions holds for a case, so the other two path fields keep
        // their valid values.
        if (std::string_view(c.member) == "file") log.entries[0].file = c.text;
        if (std::string_view(c.member) == "folderName") log.folderName = c.text;
        if (std::string_view(c.member) == "folderPath") log.folderPath = c.text;
        // The log goes through its encoded text, so it is the decoder that must refuse it; value()
        // also requires that encoding such a path succeeds.
        const auto decoded = UndoLog::decode(log.encoded().value());
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message,
                  c.where + ": expected a path without control characters, found " + c.found);
    }
    // Other texts of the log keep them (a caption with a line break).
    UndoLog captioned = oneEntryLog("IMG_1.jpg");
    // The same line break that is refused in a path must survive here, which shows that the check
    // is tied to the path fields and not to the whole text.
    captioned.entries[0].saved.values["iptcCaption"] = {"Line 1\nLine 2"};
    EXPECT_TRUE(UndoLog::decode(captioned.encoded().value()));
}

TEST(HostileUndoLog, ALogBeyondTheLimitIsRefusedUnread)
{
    ScratchFolder scratch;
    const fs::path file = scratch / "log.json";
    sourcefixtures::writeBytes(file, sourcefixtures::toBytes("{"));
    // Growing the file by resizing gives it the wanted length without writing the bytes. One byte
    // above the limit is the smallest size that must be refused.
    fs::resize_file(file, SizeLimits::maxUndoLogBytes + 1);
    EXPECT_EQ(FileOps::readFile(file, SizeLimits::maxUndoLogBytes).error(), std::errc::file_too_large);
    // The same file is read once the allowed size equals its length, so the limit is inclusive and
    // the refusal above came from the size alone.
    EXPECT_EQ(FileOps::readFile(file, SizeLimits::maxUndoLogBytes + 1)->size(), SizeLimits::maxUndoLogBytes + 1);

    // Text already in memory meets the same limit in decode(). Spaces alone are no valid log
    // either, so getting the tooLarge code shows that the length is judged before the content.
    const std::string huge(SizeLimits::maxUndoLogBytes + 1, ' ');
    EXPECT_EQ(UndoLog::decode(huge).error().message, UndoLog::tooLargeReason());
    EXPECT_EQ(UndoLog::decode(huge).error().code, ReadError::Code::tooLarge);
    EXPECT_EQ(UndoLog::tooLargeReason(), "the log is larger than 64 MB");

    // The same file goes through the command line tool. Its error stream is joined to its output,
    // so the message is found whichever of the two it was printed to.
    const ToolRun tool = run(shellQuoted(QMKIT_PATH) + " restore " + shellQuoted(file.string()) + " "
                             + shellQuoted(scratch.path().string()) + " 2>&1");
    EXPECT_EQ(tool.status, 1);
    EXPECT_NE(tool.output.find("the log is larger than 64 MB"), std::string::npos) << tool.output;
}

// --- Restore beneath the folder ---------------------------------------------------

TEST(HostileRestore, CraftedLogsChangeNothingOutsideTheFolder)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Folder";
    const fs::path outside = scratch / "Outside";
    makeSample(outside / "photo.jpg", PhotoKind::jpeg);
    makeSample(outside / "DSC_9.NEF", PhotoKind::raw);
    sourcefixtures::writeBytes(outside / "DSC_9.xmp", sourcefixtures::toBytes("outside sidecar"));
    sourcefixtures::writeBytes(outside / "kept.xmp", sourcefixtures::toBytes("outside sidecar 2"));
    makeSample(folder / "Real" / "DSC_1.NEF", PhotoKind::raw);
    makeSample(folder / "Real" / "DSC_2.NEF", PhotoKind::raw);
    fs::create_directories(folder / "Sub");
    // A relative link target is resolved from the folder that holds the link: "../Outside" in
    // Folder leads to the Outside beside it. The link in Sub uses an absolute target, so both
    // forms are covered.
    fs::create_directory_symlink("../Outside", folder / "Linked");
    fs::create_directory_symlink(outside, folder / "Sub" / "Deeper");
    fs::create_symlink("../Outside/photo.jpg", folder / "link.jpg");
    fs::create_symlink("../Outside/DSC_9.NEF", folder / "link.NEF");
    // Sidecars that are links to files outside: a restore replaces or removes
    // the link, never the file it points to.
    fs::create_symlink("../../Outside/DSC_9.xmp", folder / "Real" / "DSC_1.xmp");
    fs::create_symlink("../../Outside/kept.xmp", folder / "Real" / "DSC_2.xmp");

    // Both snapshots are taken after the last setup step, so any difference at the end comes from
    // the restore. The names in the scratch folder are kept too, because an item made beside
    // Folder and Outside would not appear in the tree of Outside.
    const auto outsideBefore = treeOf(outside);
    const auto scratchNamesBefore = namesIn(scratch.path());

    SavedMetadata jpegSaved;
    jpegSaved.values["exifOriginal"] = {"1900:01:01 00:00:00"};
    jpegSaved.modified = 0;
    SavedMetadata rawSaved;
    rawSaved.sidecar = "restored sidecar";
    rawSaved.modified = 0;
    // No sidecar text is set here, which stands for a photo that had none before the batch.
    // Restoring it means removing the sidecar that is there now, as the check of DSC_2.xmp at the
    // end shows.
    SavedMetadata rawWithoutSidecar;
    rawWithoutSidecar.modified = 0;
    const std::string nul(1, '\0');

    // These are only parts of the messages; the loop below looks for them inside the full reason.
    const std::string outsideReason = "doesn\u2019t lie inside the folder \u201CFolder\u201D";
    const std::string linkReason = "is reached through a symbolic link, so it was left alone.";
    struct Case {
        std::string file;
        PhotoKind kind;
        SavedMetadata saved;
        std::string reason;  // empty: restored
    };
    // The paths leave the folder by "..", by an absolute path or through a link.
    // "Sub/../../Outside/photo.jpg" enters Sub, returns to Folder and then climbs above it.
    // "Linked/new.NEF" names no existing file, yet the link is what must be reported. "Sub" lies
    // inside but is a folder, and gets the same reason as a path outside.
    const std::vector<Case> cases = {
        {".." + nul + "/Outside/photo.jpg", PhotoKind::jpeg, jpegSaved, outsideReason},
        {".." + nul, PhotoKind::raw, rawSaved, outsideReason},
        {"../Outside/photo.jpg", PhotoKind::jpeg, jpegSaved, outsideReason},
        {"Sub/../../Outside/photo.jpg", PhotoKind::jpeg, jpegSaved, outsideReason},
        {(outside / "photo.jpg").string(), PhotoKind::jpeg, jpegSaved, outsideReason},
        {(outside / "DSC_9.NEF").string(), PhotoKind::raw, rawSaved, outsideReason},
        {"Linked/photo.jpg", PhotoKind::jpeg, jpegSaved, linkReason},
        {"Linked/DSC_9.NEF", PhotoKind::raw, rawSaved, linkReason},
        {"Linked/DSC_9.NEF", PhotoKind::raw, rawWithoutSidecar, linkReason},
        {"Linked/new.NEF", PhotoKind::raw, rawSaved, linkReason},
        {"Sub/Deeper/photo.jpg", PhotoKind::jpeg, jpegSaved, linkReason},
        {"link.jpg", PhotoKind::jpeg, jpegSaved, linkReason},
        {"link.NEF", PhotoKind::raw, rawSaved, linkReason},
        {"Sub", PhotoKind::raw, rawSaved, outsideReason},
        {"Real/DSC_1.NEF", PhotoKind::raw, rawSaved, ""},
        {"Real/DSC_2.NEF", PhotoKind::raw, rawWithoutSidecar, ""},
    };
    // The entries are added in the order of the cases, and the loop that checks the failures
    // depends on that order.
    UndoLog log = UndoLog::make("Folder", folder.string(), kBerlin);
    for (const Case& c : cases) log.entries.push_back(UndoEntry{c.file, c.kind, c.saved, wallClock(kNewDateText)});

    const RestoreReport report = Restorer::restore(log, folder);
    // This index counts only refused cases, so it advances through the failures while cases that
    // should be restored are skipped. With 14 refusals among the 16 entries it must end at 14,
    // which the size check after the loop confirms.
    std::size_t failure = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.reason.empty()) continue;
        // The assertion ends the test before the next lines would index past the end of a list of
        // failures that is too short.
        ASSERT_LT(failure, report.failures.size());
        EXPECT_EQ(report.failures[failure].name, c.file);
        EXPECT_NE(report.failures[failure].reason().find(c.reason), std::string::npos) << report.failures[failure].reason();
        ++failure;
    }
    EXPECT_EQ(report.failures.size(), failure);
    // The two good entries stand last in the log, so this also shows that the refusals before them
    // did not stop the restore.
    EXPECT_EQ(report.restored, (std::vector<fs::path>{folder / "Real/DSC_1.NEF", folder / "Real/DSC_2.NEF"}));

    // Contents, link targets and dates are compared at once, so a file that was rewritten with the
    // same bytes but given another date would still fail here.
    EXPECT_EQ(treeOf(outside), outsideBefore);
    EXPECT_EQ(namesIn(scratch.path()), scratchNamesBefore);
    // Inside, the sidecar links were replaced by the old sidecar or removed.
    EXPECT_FALSE(fs::is_symlink(folder / "Real" / "DSC_1.xmp"));
    EXPECT_EQ(contents(folder / "Real" / "DSC_1.xmp"), "restored sidecar");
    // symlink_status() asks about the name itself. A plain exists() would follow a link and report
    // false for one whose target is gone, although the link would still be there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Real" / "DSC_2.xmp")));
}

// One table of paths is looked up with both resolvers, which must give the same item or the same
// error for each path, so that callers need not know which one was used.
TEST(HostileRestore, LookingBeneathAFolderFollowsNoLinkWithEitherResolver)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Folder";
    fs::create_directories(folder / "A" / "B");
    fs::create_directories(scratch / "Outside");
    sourcefixtures::writeBytes(folder / "A" / "B" / "photo.jpg", sourcefixtures::toBytes("x"));
    sourcefixtures::writeBytes(scratch / "Outside" / "photo.jpg", sourcefixtures::toBytes("x"));
    fs::create_directory_symlink("../../Outside", folder / "A" / "Out");
    // This link leads only to its neighbour B. It is there to show that links are refused as such,
    // and not just when they lead out of the folder.
    fs::create_directory_symlink("B", folder / "A" / "Inner");
    fs::create_symlink("B/photo.jpg", folder / "A" / "link.jpg");

    using FileOps::ItemBeneath;
    struct Case {
        std::string relative;
        // A path either yields a kind of item or an error. A missing last name is a result,
        // ItemBeneath::missing, while a missing folder on the way to it is the error
        // no_such_file_or_directory.
        std::variant<ItemBeneath, std::errc> expected;
    };
    // The two main errors match what Linux's openat2 reports: too_many_symbolic_link_levels when a
    // link is met, cross_device_link when the path leaves the folder. "A/../../Outside/photo.jpg"
    // leaves at its second "..", since the first only returns from A to Folder. The path with a
    // NUL is given its length of 5, two dots, the NUL, a slash and "x", so that it isn't cut
    // short.
    const std::vector<Case> cases = {
        {"A/B/photo.jpg", ItemBeneath::regularFile},
        {"./A/./B/photo.jpg", ItemBeneath::regularFile},
        {"A/B/missing.jpg", ItemBeneath::missing},
        {"A/B", ItemBeneath::other},
        {"A/Out/photo.jpg", std::errc::too_many_symbolic_link_levels},
        {"A/Inner/photo.jpg", std::errc::too_many_symbolic_link_levels},  // a link that stays inside too
        {"A/link.jpg", std::errc::too_many_symbolic_link_levels},
        {"A/Out", std::errc::too_many_symbolic_link_levels},
        {"A/../../Outside/photo.jpg", std::errc::cross_device_link},
        {(scratch / "Outside" / "photo.jpg").string(), std::errc::cross_device_link},
        {"", std::errc::invalid_argument},
        {"A/", std::errc::invalid_argument},
        {std::string("..\0/x", 5), std::errc::invalid_argument},
        {"A/Missing/photo.jpg", std::errc::no_such_file_or_directory},
        {"A/B/photo.jpg/x", std::errc::not_a_directory},
    };
    for (const auto resolver : {FileOps::BeneathResolver::automatic, FileOps::BeneathResolver::componentWalk}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.relative + (resolver == FileOps::BeneathResolver::automatic ? " (openat2)" : " (walk)"));
            const auto found = FileOps::lookBeneath(folder, c.relative, resolver);
            // get_if returns null when the case holds an error, so this condition also chooses
            // between expecting a result and expecting a failure.
            if (const auto* item = std::get_if<ItemBeneath>(&c.expected)) {
                ASSERT_TRUE(found) << found.error().message();
                EXPECT_EQ(*found, *item);
            } else {
                ASSERT_FALSE(found);
                EXPECT_EQ(found.error(), std::get<std::errc>(c.expected)) << found.error().message();
            }
        }
    }
}

// An entry's kind is the log's word; the file's own kind is told from its
// name, as the folder read tells it. A log that calls a JPEG a RAW photo
// would otherwise remove the sidecar that the person keeps beside it, write
// the log's bytes over it or make a new one; one that calls a sidecar a
// photo would rewrite the sidecar.
TEST(HostileRestore, AnEntryWhoseKindDoesNotFitItsFileIsRefused)
{
    // The first three photos cover three states beside a JPEG: a sidecar, a sidecar with an
    // upper-case extension, and none. The entries below call these photos RAW, so that a wrong
    // restore would remove, overwrite or create a sidecar.
    ScratchFolder scratch;
    const fs::path folder = scratch / "Folder";
    makeSample(folder / "Scan 0001.jpg", PhotoKind::jpeg);
    makeSample(folder / "Scan 0002.jpg", PhotoKind::jpeg);
    makeSample(folder / "Scan 0003.jpg", PhotoKind::jpeg);
    makeSample(folder / "DSC_1.NEF", PhotoKind::raw);
    sourcefixtures::writeBytes(folder / "Scan 0001.xmp", sourcefixtures::toBytes("kept sidecar"));
    sourcefixtures::writeBytes(folder / "Scan 0002.XMP", sourcefixtures::toBytes("kept sidecar 2"));
    sourcefixtures::writeBytes(folder / "DSC_1.xmp", sourcefixtures::toBytes("raw sidecar"));
    // The snapshot covers the whole folder, so it shows a new sidecar as well as a changed or
    // removed one.
    const auto before = treeOf(folder);

    SavedMetadata withSidecar;
    withSidecar.sidecar = "the log's bytes";
    withSidecar.modified = 0;
    SavedMetadata withoutSidecar;
    withoutSidecar.modified = 0;
    SavedMetadata jpegSaved;
    jpegSaved.values["exifOriginal"] = {"1900:01:01 00:00:00"};
    struct Case {
        std::string file;
        PhotoKind kind;
        SavedMetadata saved;
        std::string reason;
    };
    const std::string isJpeg = " as a RAW photo, but the file is a JPEG photo, so it was left alone.";
    const std::vector<Case> cases = {
        {"Scan 0001.jpg", PhotoKind::raw, withoutSidecar, "\u201CScan 0001.jpg\u201D" + isJpeg},
        {"Scan 0002.jpg", PhotoKind::raw, withSidecar, "\u201CScan 0002.jpg\u201D" + isJpeg},
        {"Scan 0003.jpg", PhotoKind::raw, withSidecar, "\u201CScan 0003.jpg\u201D" + isJpeg},
        {"Scan 0002.XMP", PhotoKind::jpeg, jpegSaved,
         "\u201CScan 0002.XMP\u201D as a JPEG photo, but the file isn\u2019t a photo, so it was left alone."},
        {"DSC_1.NEF", PhotoKind::jpeg, jpegSaved,
         "\u201CDSC_1.NEF\u201D as a JPEG photo, but the file is a RAW photo, so it was left alone."},
    };
    UndoLog log = UndoLog::make("Folder", folder.string(), kBerlin);
    for (const Case& c : cases) log.entries.push_back(UndoEntry{c.file, c.kind, c.saved, wallClock(kNewDateText)});

    const RestoreReport report = Restorer::restore(log, folder);
    EXPECT_TRUE(report.restored.empty());
    // Each entry must fail, so failures and cases share one index below. The sizes are asserted
    // first because the loop reads both lists by that index.
    ASSERT_EQ(report.failures.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(report.failures[i].name, cases[i].file);
        // The whole sentence is compared here, so both the kind that the log claims and the kind
        // that the file has must be named correctly.
        EXPECT_EQ(report.failures[i].reason(), "The undo log names " + cases[i].reason);
    }
    EXPECT_EQ(treeOf(folder), before);
}

// The default copies folder is the batch's own to make inside the folder of
// photos: a link put in its place is not followed. A copies folder that the
// person chose is opened as named, a link followed then.
TEST(HostileCopies, ALinkInPlaceOfTheDefaultCopiesFolderIsRefused)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Folder";
    const fs::path outside = scratch / "Outside";
    makeSample(folder / "a.jpg", PhotoKind::jpeg);
    makeSample(outside / "b.jpg", PhotoKind::jpeg);
    // The link takes the name of the default copies folder and leads to an existing folder that
    // could be written to, so a refusal can't come from a missing target.
    fs::create_directory_symlink("../Outside", folder / "Dated copies");
    const auto outsideBefore = treeOf(outside);
    const std::vector<BatchItem> items{
        {photoAt(folder / "a.jpg", PhotoKind::jpeg), plannedAt(wallClock(kNewDateText))}};

    const BatchReport refused = Writer::run(items, intoCopies(folder / "Dated copies"), folder);
    EXPECT_TRUE(refused.written.empty());
    // The single failure carries the name of the copies folder, not of the photo: the batch stops
    // at the folder before it handles its items.
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_EQ(refused.failures[0].name, "Dated copies");
    EXPECT_EQ(refused.failures[0].reason(),
              "The folder \u201CDated copies\u201D is a symbolic link, not a folder, so no copy was written.");
    EXPECT_EQ(treeOf(outside), outsideBefore);

    // This link leads to the same Outside as the refused one. The different outcome therefore
    // depends on which folder was asked for, not on where the link leads.
    fs::create_directory_symlink("Outside", scratch / "Chosen");
    const BatchReport chosen = Writer::run(items, intoCopies(scratch / "Chosen"), folder);
    EXPECT_TRUE(chosen.failures.empty());
    // The report gives the path through the link as the person named it, while the next check
    // finds the new file in the folder behind it. Outside held only b.jpg before, so a.jpg can
    // only be the copy.
    EXPECT_EQ(chosen.written, std::vector<fs::path>{scratch / "Chosen" / "a.jpg"});
    EXPECT_TRUE(fs::is_regular_file(outside / "a.jpg"));
}

// What interrupted batches left is removed from the folder and from its own
// copies folder, never through a link in the copies folder's place.
TEST(HostileLeftovers, StaleSiblingsGoFromTheFolderAndItsOwnCopiesFolderOnly)
{
    // Each round starts with its own scratch folder, since the first one leaves files and a link
    // behind that would disturb the second.
    for (const bool linkedCopies : {false, true}) {
        SCOPED_TRACE(linkedCopies ? "copies folder is a link" : "copies folder is a folder");
        ScratchFolder scratch;
        const fs::path folder = scratch / "Folder";
        const fs::path outside = scratch / "Outside";
        // The same name is used in each place, so whether a file is removed depends on where it
        // lies and not on what it is called.
        const std::string stale = ".quillmere-" + Uuid::random().text() + ".jpg";
        fs::create_directories(outside);
        fs::create_directories(folder);
        sourcefixtures::writeBytes(folder / stale, sourcefixtures::toBytes("left"));
        sourcefixtures::writeBytes(outside / stale, sourcefixtures::toBytes("not ours"));
        if (linkedCopies) {
            fs::create_directory_symlink("../Outside", folder / "Dated copies");
        } else {
            fs::create_directories(folder / "Dated copies");
            sourcefixtures::writeBytes(folder / "Dated copies" / stale, sourcefixtures::toBytes("left"));
        }
        // The folder's own leftover counts in both rounds. The one in the copies folder makes it 2
        // when that is a real folder; behind a link it is not counted, which leaves 1.
        EXPECT_EQ(removeLeftovers(folder), linkedCopies ? 1u : 2u);
        EXPECT_FALSE(fs::exists(folder / stale));
        // With a link in place this path leads to the file in Outside, which has to stay, so its
        // absence is demanded only for a real copies folder.
        EXPECT_FALSE(fs::exists(folder / "Dated copies" / stale) && !linkedCopies);
        EXPECT_TRUE(fs::exists(outside / stale));
        // A link in place of the folder itself is not followed either.
        fs::create_directory_symlink("Outside", scratch / "Linked");
        // Outside still holds a file with a matching name, so a count of 0 shows that the link was
        // not entered, not that there was nothing to find.
        EXPECT_EQ(removeLeftovers(scratch / "Linked"), 0u);
        EXPECT_TRUE(fs::exists(outside / stale));
    }
}

// --- Size limits -------------------------------------------------------------------

TEST(HostileSizes, PhotosAndSidecarsBeyondTheLimitsAreListedWithAReasonAndNotWritten)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Folder";
    const fs::path big = makeSample(folder / "big.jpg", PhotoKind::jpeg);
    // The file keeps its JPEG start and is extended to one byte over the limit, the smallest size
    // that is refused.
    fs::resize_file(big, SizeLimits::maxRewrittenPhotoBytes + 1);  // sparse
    const fs::path raw = folder / "DSC_1.dng";
    sourcefixtures::writeDng(raw);
    sourcefixtures::writeBytes(Sidecar::url(raw), sourcefixtures::toBytes("<x:xmpmeta"));
    // Only the sidecar is made too large here; the RAW file itself stays small. The problem
    // reported for the photo must therefore come from the file beside it.
    fs::resize_file(Sidecar::url(raw), SizeLimits::maxSidecarBytes + 1);
    const fs::path fine = makeSample(folder / "fine.jpg", PhotoKind::jpeg);

    const auto scanned = PhotoReader::scan(folder, kBerlin);
    std::map<std::string, std::optional<std::string>> problems;
    // The problems are stored by file name, as the order of the scan doesn't matter here. Looking
    // up an absent name gives an empty problem, so the first two checks also show that the refused
    // photos are still listed.
    for (const Photo& photo : scanned.photos) problems[photo.url.filename().string()] = photo.problem;
    EXPECT_EQ(problems["big.jpg"], tooLargePhotoProblem());
    EXPECT_EQ(problems["DSC_1.dng"], tooLargeSidecarProblem());
    EXPECT_EQ(problems["fine.jpg"], std::nullopt);
    EXPECT_EQ(tooLargePhotoProblem(), "This photo is larger than 512 MB, so it\u2019s left alone");
    EXPECT_EQ(tooLargeSidecarProblem(), "This RAW file\u2019s XMP sidecar is larger than 16 MB, so it\u2019s left alone");

    const Instant date = wallClock(kNewDateText);
    // Writer::write() is called directly, without the photos from the scan. It must refuse by the
    // size of the file itself, and its wording differs from that of the list.
    const auto bigWrite = Writer::write({photoAt(big, PhotoKind::jpeg), plannedAt(date)}, inPlace());
    ASSERT_FALSE(bigWrite);
    EXPECT_EQ(failureReason(bigWrite.error()), "The date couldn\u2019t be written (the photo is larger than 512 MB).");
    const auto rawWrite = Writer::write({photoAt(raw, PhotoKind::raw), plannedAt(date)}, inPlace());
    ASSERT_FALSE(rawWrite);
    EXPECT_EQ(failureReason(rawWrite.error()),
              "The date couldn\u2019t be written (its XMP sidecar is larger than 16 MB).");
    // An unchanged size shows that the files were neither cut nor replaced by shorter ones,
    // without reading more than 512 MB back. The check for temporary siblings adds that no
    // half-made file was left beside them.
    EXPECT_EQ(fs::file_size(big), SizeLimits::maxRewrittenPhotoBytes + 1);
    EXPECT_EQ(fs::file_size(Sidecar::url(raw)), SizeLimits::maxSidecarBytes + 1);
    EXPECT_FALSE(hasTemporarySibling(folder));

    // A restore refuses the photo the same way, leaving it as it is.
    UndoLog log = UndoLog::make("Folder", folder.string(), kBerlin);
    SavedMetadata saved;
    saved.values["exifOriginal"] = {"1900:01:01 00:00:00"};
    // The saved value is an ordinary one and the kind fits the file, so the size is what is left
    // to refuse. The expected reason is word for word the one that Writer::write() gave.
    log.entries.push_back(UndoEntry{"big.jpg", PhotoKind::jpeg, saved, date});
    const RestoreReport report = Restorer::restore(log, folder);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].reason(), "The date couldn\u2019t be written (the photo is larger than 512 MB).");
    EXPECT_EQ(fs::file_size(big), SizeLimits::maxRewrittenPhotoBytes + 1);
    EXPECT_FALSE(hasTemporarySibling(folder));
}

// --- The regression files as one folder ---------------------------------------------

// Every input that once crashed or hung a reader, read as one folder: the
// read ends, and every photo has a size or a problem.
TEST(HostileFolderRead, TheRegressionFilesReadAsOneFolder)
{
    const fs::path folder = fs::path(QM_SOURCE_DIR) / "tests" / "fixtures" / "regressions";
    const auto scanned = PhotoReader::scan(folder, kBerlin);
    // Without this check an empty or misplaced folder would pass, since the loop below would then
    // have nothing to test.
    EXPECT_FALSE(scanned.photos.empty());
    // A photo counts as read when its width is above zero. One that couldn't be read has to say
    // why in its problem, so a photo with neither fails and its path is printed.
    for (const Photo& photo : scanned.photos)
        EXPECT_TRUE(photo.problem || photo.pixelWidth > 0) << photo.url;
}

} // namespace
} // namespace qm
