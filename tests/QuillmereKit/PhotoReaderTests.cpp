/*
 * Writes small photo folders to disk, runs PhotoReader over them and compares the returned Photo
 * values with instants worked out by hand. The scan() tests decide which entries become photos,
 * which are listed as skipped and which are passed over without a word; the read() tests take one
 * file at a time, and readExifDates() is fed property tables with no file behind them. Two further
 * groups go through a shell: one compares a folder of real files with ExifTool and skips itself
 * when either is absent, the other runs the command-line tool and checks its JSON and exit status.
 * Expected times are built with utc(), so they do not depend on the zone of the machine that runs
 * the tests.
 */
#include "QuillmereKit/PhotoReader.h"

#include "QuillmereKit/NameDates.h"
#include "QuillmereKit/Photo.h"
#include "QuillmereKit/Sidecar.h"
#include "ReaderFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace qm;
using qm::readerfixtures::sidecarPacket;
using qm::readerfixtures::TempFolder;
using qm::readerfixtures::writeDng;
using qm::readerfixtures::writeFile;
using qm::readerfixtures::writeJpeg;

namespace {

// Takes the year and month as people write them and moves them to the bases std::tm uses: 2003
// becomes 103 and July becomes 6. timegm() then reads the fields as UTC, where mktime() would
// apply the process's own zone.
Instant utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return instantFromUnix(static_cast<double>(::timegm(&fields)));
}

// Keeps the order of the list, so comparing the result with a literal checks the sort order as
// well as which photos are there.
std::vector<std::string> names(const std::vector<Photo>& photos)
{
    std::vector<std::string> result;
    for (const Photo& photo : photos) result.push_back(photo.name());
    return result;
}

// Returns a pointer into result.photos, so it holds only as long as the result is alive and its
// list unchanged. The name must match exactly, including case and extension; nullptr means that no
// photo has it.
const Photo* named(const PhotoReader::ScanResult& result, const std::string& name)
{
    for (const Photo& photo : result.photos)
        if (photo.name() == name) return &photo;
    return nullptr;
}

// Both constants become std::string here so that they can be compared directly with a photo's
// problem and with JSON values.
const std::string problemText(unreadablePhotoProblem);
const std::string rawProblemText(unreadableRawProblem);

} // namespace

// ---- Which entries are photos, and their order ----

TEST(PhotoReaderScan, PassesOverCompanionsSidecarsAndFoldersAndSkipsOtherFiles)
{
    TempFolder folder;
    // The numbers 10 and 2 check the order by value: compared as text, IMG_10 would come before
    // IMG_2. The capital extension checks that case does not matter for the kind.
    writeJpeg(folder / "IMG_10.JPG", 8, 8);
    writeJpeg(folder / "IMG_2.jpg", 8, 8);
    writeFile(folder / "notes.txt", "shopping list");
    writeFile(folder / "README", "no extension");
    // From here on come entries that must turn up in neither list: a sidecar, JSON files in either
    // case, two names that start with a dot, a folder and a symbolic link.
    writeFile(folder / "IMG_2.xmp", sidecarPacket("2003-07-14T18:22:05"));
    writeFile(folder / "data.json", "{}");
    writeFile(folder / "log.JSON", "{}");
    writeFile(folder / "._IMG_2.jpg", "resource fork");
    writeFile(folder / ".DS_Store", "finder");
    // A folder whose name ends like a photo's is no photo, and the picture inside it must not turn
    // up either, because the scan does not go into subfolders.
    fs::create_directory(folder / "Sub.jpg");
    writeJpeg(folder / "Sub.jpg" / "inner.jpg", 8, 8);
    // The link points at a readable JPEG, so following it would list the same picture twice.
    fs::create_symlink(folder / "IMG_2.jpg", folder / "link.jpg");

    PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), "UTC");

    EXPECT_EQ(names(result.photos), (std::vector<std::string>{"IMG_2.jpg", "IMG_10.JPG"}));
    const std::string reason(notAPhotoReason);
    EXPECT_EQ(reason, "Not a JPEG, HEIC, TIFF, PNG or RAW photo");
    // An exact comparison of the list also proves that none of the passed-over entries got a
    // reason. The order ignores case: by byte value the capital R of README (82) would come before
    // the n of notes.txt (110).
    EXPECT_EQ(result.skipped, (std::vector<SkippedFile>{{"notes.txt", reason}, {"README", reason}}));
    for (const Photo& photo : result.photos) {
        EXPECT_EQ(photo.url.parent_path(), folder.path());
        EXPECT_EQ(photo.kind, PhotoKind::jpeg);
        EXPECT_EQ(photo.problem, std::nullopt) << photo.name();
    }
}

// A folder that does not exist and a path that is a regular file both give a default ScanResult
// and no exception. A caller therefore cannot tell them from an empty folder by the result alone.
TEST(PhotoReaderScan, AFolderThatCannotBeListedGivesEmptyLists)
{
    TempFolder folder;
    writeJpeg(folder / "a.jpg", 8, 8);
    EXPECT_EQ(PhotoReader::scan(folder / "removed", "UTC"), PhotoReader::ScanResult{});
    EXPECT_EQ(PhotoReader::scan(folder / "a.jpg", "UTC"), PhotoReader::ScanResult{});
}

// The folder's date is given to both photos, also to the one whose own name holds a date. The
// reader records the two guesses side by side and leaves the choice between them to later code.
TEST(PhotoReaderScan, EveryPhotoGetsTheDateOfItsFolderName)
{
    TempFolder folder("Christmas 1987");
    writeJpeg(folder / "IMG_0001.jpg", 8, 8);
    writeJpeg(folder / "1988-01-02 party.jpg", 8, 8);

    const std::optional<DateGuess> folderGuess = NameDates::parse("Christmas 1987");
    // Without this check the comparisons below would also pass if neither side had found a date.
    ASSERT_TRUE(folderGuess);
    // Also when the folder is named with a trailing separator.
    for (const fs::path& path : {folder.path(), fs::path(folder.path().string() + "/")}) {
        // For a path that ends in a slash, the filename() of std::filesystem is empty, so the
        // folder's name cannot be taken from it directly.
        PhotoReader::ScanResult result = PhotoReader::scan(path, "Europe/Berlin");
        ASSERT_EQ(result.photos.size(), 2u);
        for (const Photo& photo : result.photos) EXPECT_EQ(photo.folderDate, folderGuess) << photo.name();
        const Photo* party = named(result, "1988-01-02 party.jpg");
        ASSERT_NE(party, nullptr);
        EXPECT_EQ(party->nameDate, NameDates::parse("1988-01-02 party.jpg"));
        // Rules out that the line above compared two empty guesses.
        EXPECT_TRUE(party->nameDate);
        // A camera's running number such as 0001 must not be read as a year.
        EXPECT_EQ(named(result, "IMG_0001.jpg")->nameDate, std::nullopt);
    }
}

// The file name decides first, with runs of digits compared as numbers, and the full path only
// breaks ties. So /p/a/IMG_3.jpg and /p/b/IMG_3.jpg stand together between IMG_2 and IMG_10,
// although they are in other folders.
TEST(PhotoReaderOrder, NumbersByValueThenFullPath)
{
    const std::vector<fs::path> shuffled{
        "/p/IMG_100.jpg", "/p/IMG_10.jpg", "/p/b/IMG_3.jpg", "/p/IMG_2.jpg", "/p/a/IMG_3.jpg",
        "/p/Photo 10.jpg", "/p/IMG_1.jpg", "/p/Photo 9.jpg", "/p/2003-07-14 beach.jpg",
    };
    const std::vector<fs::path> expected{
        "/p/2003-07-14 beach.jpg", "/p/IMG_1.jpg",    "/p/IMG_2.jpg",   "/p/a/IMG_3.jpg", "/p/b/IMG_3.jpg",
        "/p/IMG_10.jpg",           "/p/IMG_100.jpg",  "/p/Photo 9.jpg", "/p/Photo 10.jpg",
    };
    EXPECT_EQ(PhotoReader::sortedInFileOrder(shuffled), expected);
    // Starting from the opposite order must lead to the same list, which shows that the result
    // does not hang on the order of the input, as it could if two different paths counted as
    // equal.
    std::vector<fs::path> reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(PhotoReader::sortedInFileOrder(reversed), expected);
    EXPECT_TRUE(PhotoReader::sortedInFileOrder({}).empty());
}

// The files are written out of order on purpose. Directory iteration promises no order, so both
// lists have to be sorted by the scan itself.
TEST(PhotoReaderOrder, ScanListsPhotosAndSkippedFilesInFileOrder)
{
    TempFolder folder;
    for (const char* name : {"scan 12.png", "scan 3.png", "scan 1.png", "scan 20.png"})
        writeFile(folder / name, qm::readerfixtures::pngBytes(4, 4));
    for (const char* name : {"list 10.txt", "list 9.txt"}) writeFile(folder / name, "x");
    PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), "UTC");
    EXPECT_EQ(names(result.photos),
              (std::vector<std::string>{"scan 1.png", "scan 3.png", "scan 12.png", "scan 20.png"}));
    // Stops the test before the two index accesses below could run past the end of a shorter list.
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].name, "list 9.txt");
    EXPECT_EQ(result.skipped[1].name, "list 10.txt");
}

// ---- Reading one photo ----

TEST(PhotoReaderRead, JpegWithDatesSizeNameDateAndFileDates)
{
    // The sources carry different years, so a value that lands in the wrong field shows: 1992 for
    // the folder, 2003 for the taken date, 2019 for the digitized date, 2020 for
    // Exif.Image.DateTime and 2021 for the file. Only the date in the name agrees with the taken
    // date.
    TempFolder folder("Summer 1992");
    writeJpeg(folder / "IMG_20030714_182205.jpg", 40, 30,
              {{"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"},
               {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
               {"Exif.Photo.DateTimeDigitized", "2019:03:02 10:00:00"},
               {"Exif.Image.DateTime", "2020:01:01 00:00:00"}});
    const Instant modified = utc(2021, 5, 6, 7, 8, 9);
    // This has to come after the JPEG is written, since writing sets the modification date to the
    // present.
    ASSERT_TRUE(FileOps::setModificationDate(folder / "IMG_20030714_182205.jpg", modified));

    Photo photo = PhotoReader::read(folder / "IMG_20030714_182205.jpg", "America/New_York");
    EXPECT_EQ(photo.url, folder / "IMG_20030714_182205.jpg");
    EXPECT_EQ(photo.kind, PhotoKind::jpeg);
    EXPECT_EQ(photo.problem, std::nullopt);
    EXPECT_EQ(photo.pixelWidth, 40);
    EXPECT_EQ(photo.pixelHeight, 30);
    // Its own offset wins over the zone passed in.
    EXPECT_EQ(photo.taken, utc(2003, 7, 14, 16, 22, 5));
    // No offset of its own: New York's wall clock (EST in March).
    EXPECT_EQ(photo.digitized, utc(2019, 3, 2, 15, 0, 0));
    EXPECT_EQ(photo.modified, modified);
    // The test cannot choose the creation date, so it only asks that the reader report what
    // FileDates finds for the same file.
    EXPECT_EQ(photo.created, FileDates::read(folder / "IMG_20030714_182205.jpg").created);
    EXPECT_EQ(photo.sidecarDate, std::nullopt);
    EXPECT_EQ(photo.nameDate, NameDates::parse("IMG_20030714_182205.jpg"));
    ASSERT_TRUE(photo.nameDate);
    // The name has digits down to the second, 182205, and the guess must not stop at the day.
    EXPECT_EQ(photo.nameDate->precision, DateGuess::Precision::second);
    EXPECT_EQ(photo.folderDate, NameDates::parse("Summer 1992"));
    ASSERT_TRUE(photo.folderDate);
    EXPECT_EQ(photo.currentDate(), photo.taken);
}

// With no DateTimeDigitized in the file, Exif.Image.DateTime stands in for it. The zone passed in
// is used and OffsetTime is not: 10:00 in Berlin's summer (UTC+2) is 08:00 UTC, while +09:00 would
// have given 01:00.
TEST(PhotoReaderRead, DigitizedFallsBackToTiffDateTimeInTheZonePassedIn)
{
    TempFolder folder;
    writeJpeg(folder / "scan.jpg", 16, 12,
              {{"Exif.Image.DateTime", "2019:07:02 10:00:00"}, {"Exif.Photo.OffsetTime", "+09:00"}});
    Photo photo = PhotoReader::read(folder / "scan.jpg", "Europe/Berlin");
    EXPECT_EQ(photo.problem, std::nullopt);
    EXPECT_EQ(photo.taken, std::nullopt);
    EXPECT_EQ(photo.digitized, utc(2019, 7, 2, 8, 0, 0));
}

// A file that cannot be decoded still comes back as a Photo, with a problem text, size 0 by 0 and
// no picture dates. What does not need the contents is still filled in: the kind, the modification
// date and the guesses from the file and folder names.
TEST(PhotoReaderRead, UnreadablePicturesKeepTheirNameAndFileDates)
{
    TempFolder folder("1987");
    writeFile(folder / "empty.jpg", "");
    writeFile(folder / "Christmas 1985.jpg", "this is not a picture");
    // The first box claims 0x18, that is 24 bytes, but the file ends after 12. The length is
    // passed because the text starts with null bytes, and the literal is split because the f of
    // ftyp is a hex digit that \x18 would otherwise swallow.
    writeFile(folder / "half.heic", std::string("\0\0\0\x18" "ftypheic", 12));
    // These four bytes are only the first half of a TIFF header; the offset of the first
    // directory, which should follow, is cut off.
    writeFile(folder / "cut.tif", std::string("II*\0", 4));
    // Twenty bytes of a PNG cover the signature (8), the length and type of the first chunk (8)
    // and the width (4), so the data ends just before the height.
    writeFile(folder / "cut.png", qm::readerfixtures::pngBytes(4, 4).substr(0, 20));

    for (const char* name : {"empty.jpg", "Christmas 1985.jpg", "half.heic", "cut.tif", "cut.png"}) {
        SCOPED_TRACE(name);
        const fs::path url = folder / name;
        Photo photo = PhotoReader::read(url, "UTC");
        EXPECT_EQ(photo.problem, problemText);
        EXPECT_EQ(photo.kind, photoKindFromURL(url).value());
        EXPECT_EQ(photo.taken, std::nullopt);
        EXPECT_EQ(photo.digitized, std::nullopt);
        EXPECT_EQ(photo.pixelWidth, 0);
        EXPECT_EQ(photo.pixelHeight, 0);
        EXPECT_TRUE(photo.modified);
        EXPECT_EQ(photo.nameDate, NameDates::parse(name));
        EXPECT_EQ(photo.folderDate, NameDates::parse("1987"));
        EXPECT_TRUE(photo.folderDate);
    }
    // Pins the wording itself, since the loop above would pass whatever text the constant held.
    // The apostrophe is the curly one, U+2019.
    EXPECT_EQ(problemText, "This file couldn\u2019t be read as a picture");
}

// PNG bytes in a file named .jpg are reported as jpeg, yet decode without a problem and give their
// true size, 24 by 10. The extension sets the kind, while the decoder goes by the contents. With
// two extensions, the last one counts.
TEST(PhotoReaderRead, KindComesFromTheExtensionAlone)
{
    TempFolder folder;
    writeFile(folder / "picture.jpg", qm::readerfixtures::pngBytes(24, 10));
    writeFile(folder / "photo.jpg.png", qm::readerfixtures::pngBytes(6, 5));

    Photo pngAsJpeg = PhotoReader::read(folder / "picture.jpg", "UTC");
    EXPECT_EQ(pngAsJpeg.kind, PhotoKind::jpeg);
    EXPECT_EQ(pngAsJpeg.problem, std::nullopt);
    EXPECT_EQ(pngAsJpeg.pixelWidth, 24);
    EXPECT_EQ(pngAsJpeg.pixelHeight, 10);

    Photo png = PhotoReader::read(folder / "photo.jpg.png", "UTC");
    EXPECT_EQ(png.kind, PhotoKind::png);
    EXPECT_EQ(png.problem, std::nullopt);
    EXPECT_EQ(png.pixelWidth, 6);
}

// A RAW extension sends the file to the RAW library, and there is no second try with another
// decoder when that fails. The photo is still listed, with the RAW problem text, and not put among
// the skipped files.
TEST(PhotoReaderRead, RawFilesTheRawLibraryDoesNotRecogniseAreLeftAlone)
{
    TempFolder folder;
    writeFile(folder / "garbage.CR2", "not a raw file at all");
    // This is a readable JPEG with a date in it, under a RAW name. The empty taken date and zero
    // width checked below show that it is not read as a JPEG after all.
    writeJpeg(folder / "DSC_0001.NEF", 8, 8, {{"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"}});
    writeFile(folder / "DSC_0001.xmp", sidecarPacket("2003-07-14T18:22:05"));
    writeFile(folder / "empty.dng", "");

    PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), "UTC");
    ASSERT_EQ(names(result.photos), (std::vector<std::string>{"DSC_0001.NEF", "empty.dng", "garbage.CR2"}));
    EXPECT_TRUE(result.skipped.empty());
    for (const Photo& photo : result.photos) {
        SCOPED_TRACE(photo.name());
        EXPECT_EQ(photo.kind, PhotoKind::raw);
        EXPECT_EQ(photo.problem, rawProblemText);
        EXPECT_EQ(photo.taken, std::nullopt);
        EXPECT_EQ(photo.sidecarDate, std::nullopt); // the sidecar is not read
        EXPECT_EQ(photo.pixelWidth, 0);
        EXPECT_TRUE(photo.modified);
    }
}

// Only a regular file beside the RAW file counts as its sidecar. The first photo has one, the
// second has none, and the third and fourth have a folder and a named pipe in its place.
TEST(PhotoReaderRead, RawFileWithAndWithoutSidecar)
{
    TempFolder folder;
    writeDng(folder / "DSC_0001.DNG");
    writeFile(folder / "DSC_0001.xmp", sidecarPacket("2003-07-14T18:22:05+02:00"));
    writeDng(folder / "DSC_0002.dng");
    writeDng(folder / "DSC_0003.dng");
    fs::create_directory(folder / "DSC_0003.xmp"); // not a file: no sidecar
    writeDng(folder / "DSC_0004.dng");
    // Opening a named pipe for reading blocks until something opens it for writing, so the reader
    // has to look at the type of the entry before it opens it.
    ASSERT_EQ(::mkfifo((folder / "DSC_0004.xmp").c_str(), 0600), 0); // must not hang

    PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), "Asia/Kolkata");
    ASSERT_EQ(names(result.photos),
              (std::vector<std::string>{"DSC_0001.DNG", "DSC_0002.dng", "DSC_0003.dng", "DSC_0004.dng"}));
    // The sidecar, the folder and the pipe are all passed over without a reason.
    EXPECT_TRUE(result.skipped.empty());
    for (const Photo& photo : result.photos) {
        SCOPED_TRACE(photo.name());
        EXPECT_EQ(photo.kind, PhotoKind::raw);
        EXPECT_EQ(photo.problem, std::nullopt);
        EXPECT_EQ(photo.pixelWidth > 0, true);
        EXPECT_EQ(photo.pixelHeight > 0, true);
    }
    // The sidecar's wall clock in the zone passed in; its offset is ignored.
    EXPECT_EQ(result.photos[0].sidecarDate, utc(2003, 7, 14, 12, 52, 5));
    // 18:22:05 in Kolkata (UTC+5:30) is 12:52:05 UTC; the +02:00 in the packet would have given
    // 16:22:05. For a RAW photo this date comes before any other.
    EXPECT_EQ(result.photos[0].currentDate(), result.photos[0].sidecarDate);
    for (size_t i = 1; i < result.photos.size(); ++i) EXPECT_EQ(result.photos[i].sidecarDate, std::nullopt);
}

TEST(PhotoReaderRead, RawFileTakenDateFromItsExif)
{
    TempFolder folder;
    writeDng(folder / "DSC_0005.dng");
    // The date is added to the finished DNG, so the file must exist before this call.
    qm::readerfixtures::setExif(folder / "DSC_0005.dng", {{"Exif.Photo.DateTimeOriginal", "2003:01:14 18:22:05"}});
    // 18:22:05 less 11 hours is 07:22:05 UTC. The island's standard time, UTC+10:30, would give
    // 07:52:05, so the result shows that the summer rule is applied for the date in question.
    Photo photo = PhotoReader::read(folder / "DSC_0005.dng", "Australia/Lord_Howe");
    EXPECT_EQ(photo.problem, std::nullopt);
    // Lord Howe Island keeps UTC+11 in its summer.
    EXPECT_EQ(photo.taken, utc(2003, 1, 14, 7, 22, 5));
}

// ---- Taken and digitized dates of image properties ----

TEST(ReadExifDates, EachDateInTheZoneOfItsOwnOffsetElseTheZonePassedIn)
{
    using Entries = std::vector<std::tuple<PropertyDictionary, std::string, PropertyValue>>;
    // One table row: the entries are put into an empty set of properties, which is then read with
    // the given zone and compared with both expected dates at once.
    struct Case {
        const char* what;
        Entries entries;
        const char* zone;
        ExifDates expected;
    };
    const auto exif = PropertyDictionary::exif;
    const auto tiff = PropertyDictionary::tiff;
    const std::string date = "2003:07:14 18:22:05";
    // Worked examples: 18:22:05 in New York's summer (UTC-4) is 22:22:05 UTC; "+0200" lacks its
    // colon and makes no zone, so Kolkata applies and gives 12:52:05; "-03:30" gives 21:52:05. The
    // line break after one digitized date does not stop it from being parsed. A date that does not
    // parse counts as absent, which lets TIFF DateTime step in.
    const Case cases[] = {
        {"offset tag gives the zone",
         {{exif, "DateTimeOriginal", date}, {exif, "OffsetTimeOriginal", "+02:00"}},
         "America/New_York",
         {utc(2003, 7, 14, 16, 22, 5), std::nullopt}},
        {"no offset tag", {{exif, "DateTimeOriginal", date}}, "America/New_York",
         {utc(2003, 7, 14, 22, 22, 5), std::nullopt}},
        {"offset that makes no zone", {{exif, "DateTimeOriginal", date}, {exif, "OffsetTimeOriginal", "+0200"}},
         "Asia/Kolkata", {utc(2003, 7, 14, 12, 52, 5), std::nullopt}},
        {"each date its own offset",
         {{exif, "DateTimeOriginal", date},
          {exif, "OffsetTimeOriginal", "-03:30"},
          {exif, "DateTimeDigitized", "2019:03:02 10:00:00\n"},
          {exif, "OffsetTimeDigitized", "+05:30"},
          {exif, "OffsetTime", "+09:00"}},
         "UTC",
         {utc(2003, 7, 14, 21, 52, 5), utc(2019, 3, 2, 4, 30, 0)}},
        {"the general offset is not used for DateTimeOriginal",
         {{exif, "DateTimeOriginal", date}, {exif, "OffsetTime", "+09:00"}},
         "Europe/Berlin",
         {utc(2003, 7, 14, 16, 22, 5), std::nullopt}},
        {"TIFF DateTime fills digitized, read in the zone passed in",
         {{tiff, "DateTime", date}, {exif, "OffsetTimeDigitized", "+09:00"}, {exif, "OffsetTime", "+09:00"}},
         "Europe/Berlin",
         {std::nullopt, utc(2003, 7, 14, 16, 22, 5)}},
        {"TIFF DateTime after a digitized date that does not parse",
         {{exif, "DateTimeDigitized", "yesterday"}, {tiff, "DateTime", date}},
         "UTC",
         {std::nullopt, utc(2003, 7, 14, 18, 22, 5)}},
        {"digitized date wins over TIFF DateTime",
         {{exif, "DateTimeDigitized", "2001:02:03 04:05:06"}, {tiff, "DateTime", date}},
         "UTC",
         {std::nullopt, utc(2001, 2, 3, 4, 5, 6)}},
        {"empty camera dates", {{exif, "DateTimeOriginal", "0000:00:00 00:00:00"}, {exif, "DateTimeDigitized", "    "}},
         "UTC", {std::nullopt, std::nullopt}},
        {"a list is not a text",
         {{exif, "DateTimeOriginal", std::vector<std::string>{date}}, {tiff, "DateTime", std::vector<std::string>{date}}},
         "UTC",
         {std::nullopt, std::nullopt}},
        {"Lord Howe summer time", {{exif, "DateTimeOriginal", "2003:01:14 18:22:05"}}, "Australia/Lord_Howe",
         {utc(2003, 1, 14, 7, 22, 5), std::nullopt}},
        {"nothing at all", {}, "UTC", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that no tag is carried over from the row before.
        ImageProperties properties;
        properties.pixelWidth = 10;
        properties.pixelHeight = 10;
        for (const auto& [dictionary, key, value] : c.entries) properties.set(dictionary, key, value);
        EXPECT_EQ(readExifDates(properties, c.zone), c.expected) << c.what;
    }
}

// ---- Real-world files, compared with ExifTool ----

namespace {

// "yyyy-MM-ddTHH:mm:ss" as ExifTool prints it with -d, read as UTC.
std::optional<Instant> exifToolDate(const nlohmann::json& object, const char* key)
{
    // contains() has to come first: operator[] on a const JSON object must not be called with a
    // key that is not there.
    if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
    std::tm fields{};
    const std::string text = object[key].get<std::string>();
    // sscanf() ignores whatever follows the last number, and %2d also takes a single digit. Asking
    // for a length of 19 turns away text with a zone or a fraction behind it.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6 || text.size() != 19)
        return std::nullopt;
    // Here the fields hold the year and month as printed, such as 2003 and 7; utc() moves them to
    // the bases of std::tm.
    return utc(fields.tm_year, fields.tm_mon, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

// An offset tag "+HH:MM" in seconds east of UTC.
std::optional<int> exifToolOffset(const nlohmann::json& object, const char* key)
{
    if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
    const std::string text = object[key].get<std::string>();
    int hours = 0;
    int minutes = 0;
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') ||
        std::sscanf(text.c_str() + 1, "%2d:%2d", &hours, &minutes) != 2)
        return std::nullopt;
    // The sign is read apart from the digits so that it covers the minutes too: "-03:30" gives -(3
    // * 3600 + 30 * 60) = -12600.
    return (text[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

// Corrects a local time that was read as if it were UTC: 18:22:05 with an offset of 7200 becomes
// 16:22:05. Without an offset the value stays as it is, which agrees with a scan done in the zone
// "UTC". Without a date the result is empty.
std::optional<Instant> inOwnZone(std::optional<Instant> wallClockAsUtc, std::optional<int> offset)
{
    if (wallClockAsUtc && offset) return *wallClockAsUtc - *offset;
    return wallClockAsUtc;
}

// Inside single quotes the shell takes every character as it stands except the quote itself. Each
// quote therefore closes the text, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quotedForShell(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

// Checks the reader against an independent one. ExifTool's answers are brought to the reader's
// rules first: own offset if there is one, otherwise UTC, and the modify date in place of a
// digitized date.
TEST(PhotoReaderCorpus, TakenAndDigitizedAgreeWithExifTool)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    // The date format leaves out the zone and has the 19 characters that exifToolDate() expects.
    // The EXIF: prefix keeps dates from other metadata groups out. CreateDate and ModifyDate are
    // ExifTool's names for the Exif tags DateTimeDigitized and DateTime.
    const std::string command =
        "exiftool -j -q -d '%Y-%m-%dT%H:%M:%S' -EXIF:DateTimeOriginal -EXIF:CreateDate -EXIF:ModifyDate "
        "-EXIF:OffsetTimeOriginal -EXIF:OffsetTimeDigitized " +
        quotedForShell(corpus.string()) + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    // When the tool is not installed, the shell writes only to the discarded error stream. The
    // test then ends as skipped, before the parser can throw on an empty text.
    if (output.empty()) GTEST_SKIP() << "exiftool gave no output";
    const nlohmann::json records = nlohmann::json::parse(output);

    // The file name is enough as a key, because both ExifTool, run without -r, and scan() stay in
    // the one folder, where names are unique.
    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& record : records)
        byName[fs::path(record["SourceFile"].get<std::string>()).filename().string()] = record;

    // The zone must be UTC, since inOwnZone() leaves times without an offset as UTC.
    PhotoReader::ScanResult result = PhotoReader::scan(corpus, "UTC");
    size_t compared = 0;
    for (const Photo& photo : result.photos) {
        SCOPED_TRACE(photo.name());
        // RAW files that could not be read are printed and left out of the comparison. A problem
        // with any other kind fails the test just below.
        if (photo.kind == PhotoKind::raw && photo.problem) {
            std::printf("  %s: %s\n", photo.name().c_str(), photo.problem->c_str());
            continue;
        }
        ASSERT_EQ(photo.problem, std::nullopt);
        EXPECT_GT(photo.pixelWidth, 0);
        auto record = byName.find(photo.name());
        ASSERT_NE(record, byName.end());
        const nlohmann::json& tags = record->second;
        EXPECT_EQ(photo.taken,
                  inOwnZone(exifToolDate(tags, "DateTimeOriginal"), exifToolOffset(tags, "OffsetTimeOriginal")));
        std::optional<Instant> digitized =
            inOwnZone(exifToolDate(tags, "CreateDate"), exifToolOffset(tags, "OffsetTimeDigitized"));
        // The modify date is taken without any offset, as the reader does with TIFF DateTime.
        if (!digitized) digitized = exifToolDate(tags, "ModifyDate");
        EXPECT_EQ(photo.digitized, digitized);
        ++compared;
    }
    // Without this the test would pass although every file had been left out.
    EXPECT_GT(compared, 0u);
}

// ---- The developer tool's scan command ----

namespace {

// The status stays -1 when the command could not be started or did not exit by itself, so no check
// for a real exit status can match by accident.
struct CommandOutput {
    int status = -1;
    std::string text;
};

// The arguments go into the shell command as they stand, so callers must quote paths with
// quotedForShell(). Only standard output is collected.
CommandOutput runQmkit(const std::string& arguments)
{
    CommandOutput result;
    const std::string command = quotedForShell(QMKIT_PATH) + " " + arguments + " 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, n);
        // pclose() waits for the command and returns a wait status, not an exit status, and
        // WEXITSTATUS has a meaning only after WIFEXITED. The output is read to its end first, so
        // the command cannot be cut off or block on a full pipe.
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

} // namespace

// Follows four files through the tool: one broken, one with its own offset, one that needs the
// zone option, and one that is no photo.
TEST(QmkitScan, PrintsPhotosAndSkippedFilesAsJson)
{
    TempFolder folder("Summer 1992");
    writeJpeg(folder / "IMG_2.jpg", 40, 30,
              {{"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"}, {"Exif.Photo.OffsetTimeOriginal", "+02:00"}});
    // The extra 0.75 shows how the tool prints instants: the expected text below ends in
    // 07:08:09Z, so the fraction is cut off and not rounded up to 10.
    ASSERT_TRUE(FileOps::setModificationDate(folder / "IMG_2.jpg", utc(2021, 5, 6, 7, 8, 9) + 0.75));
    writeJpeg(folder / "IMG_10.jpg", 8, 8, {{"Exif.Photo.DateTimeDigitized", "2003:07:14 18:22:05"}});
    writeFile(folder / "broken.png", "no picture");
    writeFile(folder / "notes.txt", "x");

    CommandOutput output = runQmkit("scan " + quotedForShell(folder.path().string()) + " --zone Europe/Berlin");
    ASSERT_EQ(output.status, 0) << output.text;
    const nlohmann::json json = nlohmann::json::parse(output.text);

    ASSERT_EQ(json["photos"].size(), 3u);
    const nlohmann::json& broken = json["photos"][0];
    EXPECT_EQ(broken["name"], "broken.png");
    EXPECT_EQ(broken["kind"], "png");
    EXPECT_EQ(broken["problem"], problemText);
    EXPECT_EQ(broken["pixelWidth"], 0);

    const nlohmann::json& first = json["photos"][1];
    EXPECT_EQ(first["name"], "IMG_2.jpg");
    EXPECT_EQ(first["kind"], "jpeg");
    EXPECT_EQ(first["taken"], "2003-07-14T16:22:05Z");
    EXPECT_EQ(first["modified"], "2021-05-06T07:08:09Z");
    EXPECT_EQ(first["pixelWidth"], 40);
    EXPECT_EQ(first["pixelHeight"], 30);
    EXPECT_EQ(first["folderDate"], nlohmann::json(*NameDates::parse("Summer 1992")));
    // Empty values are left out altogether and not written as null.
    for (const char* absent : {"digitized", "sidecarDate", "nameDate", "problem"})
        EXPECT_FALSE(first.contains(absent)) << absent;

    const nlohmann::json& second = json["photos"][2];
    EXPECT_EQ(second["name"], "IMG_10.jpg");
    EXPECT_EQ(second["digitized"], "2003-07-14T16:22:05Z"); // Berlin summer time
    EXPECT_FALSE(second.contains("taken"));

    EXPECT_EQ(json["skipped"], nlohmann::json::parse(
                                   R"([{"name":"notes.txt","reason":"Not a JPEG, HEIC, TIFF, PNG or RAW photo"}])"));
}

// The exit status tells the cases apart: 2 for arguments the tool cannot use, 1 for a folder that
// is not there. PhotoReader::scan() gives only empty lists for such a folder, so the tool has to
// find this out by itself.
TEST(QmkitScan, RefusesAnUnknownZoneAndAMissingFolder)
{
    TempFolder folder;
    EXPECT_EQ(runQmkit("scan " + quotedForShell(folder.path().string()) + " --zone Mars/Olympus").status, 2);
    EXPECT_EQ(runQmkit("scan " + quotedForShell((folder / "gone").string())).status, 1);
    EXPECT_EQ(runQmkit("scan").status, 2);
    // Without --zone the system's zone is used.
    CommandOutput output = runQmkit("scan " + quotedForShell(folder.path().string()));
    // An empty folder is a success, and both keys are still written, each with an empty list.
    ASSERT_EQ(output.status, 0);
    EXPECT_EQ(nlohmann::json::parse(output.text),
              nlohmann::json::parse(R"({"photos":[],"skipped":[]})"));
}
