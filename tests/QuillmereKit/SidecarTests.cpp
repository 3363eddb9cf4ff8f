/*
 * Pins down how a photo's path leads to its XMP sidecar and how the sidecar's text yields a date.
 * The naming test works on paths alone and the date tests on packets held in memory, while the
 * find and read tests fill temporary folders with real files, because spelling and file kind
 * matter there. Expected dates are spelled out in UTC and turned into instants by a small helper,
 * so a row shows the zone shift that it demands.
 */
#include "QuillmereKit/Sidecar.h"
#include "QuillmereKit/SizeLimits.h"

#include "ReaderFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>
#include <vector>
#include <optional>
#include <string>

using namespace qm;
using qm::readerfixtures::sidecarPacket;

namespace {

// Takes the calendar's own numbers, with months from 1, and shifts them to what tm wants:
// 2003-07-14 becomes tm_year 103 and tm_mon 6. timegm reads the fields as UTC, so the result
// doesn't depend on the time zone of the machine running the tests, as it would with mktime.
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

} // namespace

TEST(SidecarName, LastExtensionReplacedByXmp)
{
    struct Case {
        const char* photo;
        const char* sidecar;
    };
    // Only what follows the last dot goes, so a.b.NEF keeps its inner dot, and a name without a
    // dot gains the extension.
    for (const Case& c : {
             Case{"/photos/IMG_0001.CR2", "/photos/IMG_0001.xmp"},
             Case{"/photos/a.b.NEF", "/photos/a.b.xmp"},
             Case{"/photos/DSC_0001.nef", "/photos/DSC_0001.xmp"},
             Case{"/photos/scan", "/photos/scan.xmp"},
             Case{"/photos/Summer 1992/roll 3.dng", "/photos/Summer 1992/roll 3.xmp"},
         })
        EXPECT_EQ(Sidecar::url(c.photo), std::filesystem::path(c.sidecar)) << c.photo;
}

TEST(SidecarDate, ReadsDateTimeOriginalInTheGivenZone)
{
    struct Case {
        const char* value;
        const char* zone;
        std::optional<Instant> expected;
    };
    // Daylight saving counts for the date in question: Berlin in July is two hours ahead of UTC,
    // so 18:22:05 there is 16:22:05, and Lord Howe in January is eleven ahead, which gives
    // 07:22:05. Fractions of a second are dropped, and a date without a time means midnight.
    const Case cases[] = {
        // The offset after the time is ignored: the wall clock is read in the zone.
        {"2003-07-14T18:22:05+02:00", "Europe/Berlin", utc(2003, 7, 14, 16, 22, 5)},
        {"2003-07-14T18:22:05+02:00", "Asia/Kolkata", utc(2003, 7, 14, 12, 52, 5)},
        {"2003-07-14T18:22:05.250Z", "America/New_York", utc(2003, 7, 14, 22, 22, 5)},
        {"2003-01-14T18:22:05", "Australia/Lord_Howe", utc(2003, 1, 14, 7, 22, 5)},
        {"2003:07:14 18:22:05", "UTC", utc(2003, 7, 14, 18, 22, 5)},
        {"2003-07-14", "UTC", utc(2003, 7, 14, 0, 0, 0)},
        {"sometime in 2003", "UTC", std::nullopt},
        {"", "UTC", std::nullopt},
        {"0000:00:00 00:00:00", "UTC", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Instant> date = Sidecar::date(sidecarPacket(c.value), c.zone);
        EXPECT_EQ(date, c.expected) << c.value << " in " << c.zone;
    }
}

TEST(SidecarDate, NothingWithoutXmpOrWithoutDateTimeOriginal)
{
    // A readable packet with a usable date in another property: it must still give nothing, so
    // that CreateDate is never taken for DateTimeOriginal.
    const std::string onlyCreateDate =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreateDate=\"2003-07-14T18:22:05\"/></rdf:RDF></x:xmpmeta>";
    for (const std::string& bytes : {std::string(), std::string("not xmp at all"), std::string("\xFF\xD8\xFF\xE0", 4),
                                     std::string("<x:xmpmeta"), onlyCreateDate})
        EXPECT_EQ(Sidecar::date(bytes, "UTC"), std::nullopt) << bytes;
}

TEST(SidecarFind, FindsTheSidecarWhateverTheCaseOfItsExtension)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;  // beside the photo IMG_1.CR2
        // Expected even when no such file exists, as in the row without files.
        const char* found;
    };
    // Byte order puts capitals first: 'X' is 0x58 and 'x' is 0x78, so Xmp comes before xmP.
    const Case cases[] = {
        {"lower case", {"IMG_1.xmp"}, "IMG_1.xmp"},
        {"upper case, as cameras write it", {"IMG_1.XMP"}, "IMG_1.XMP"},
        {"mixed case", {"IMG_1.Xmp"}, "IMG_1.Xmp"},
        {"none: the name a new sidecar gets", {}, "IMG_1.xmp"},
        {"the stem is kept exactly", {"img_1.XMP", "IMG_1.xmp.bak"}, "IMG_1.xmp"},
        {"lower case wins over the others", {"IMG_1.XMP", "IMG_1.Xmp", "IMG_1.xmp"}, "IMG_1.xmp"},
        {"upper case wins over mixed", {"IMG_1.xMp", "IMG_1.XMP"}, "IMG_1.XMP"},
        {"mixed ones in byte order", {"IMG_1.xmP", "IMG_1.Xmp"}, "IMG_1.Xmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process id keeps test processes running at the same time out of each other's folder.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("quillmere-sidecar-find-" + std::to_string(::getpid()));
        // Leftovers of an aborted run would add spellings and change the choice.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "IMG_1.CR2") << "raw";
        for (const char* file : c.files) std::ofstream(folder / file) << "<x:xmpmeta/>";
        // A file system that ignores case has only one of the spellings.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        // One more than the row's files, for the photo. Where case is ignored, three spellings
        // collapse into one file, the count is 2 instead of 4, and the row is passed over.
        if (names.size() == c.files.size() + 1) {
            EXPECT_EQ(Sidecar::find(folder / "IMG_1.CR2"), folder / c.found);
        }
        std::filesystem::remove_all(folder);
    }
}

// The sidecar's bytes, or the kind of failure: the scan lists a photo whose
// sidecar is too large with a problem, and passes over a missing one.
TEST(SidecarRead, ReadsTheSidecarFindPicksOrSaysWhyNot)
{
    testsupport::ScratchFolder folder;
    testsupport::writeText(folder / "IMG_1.XMP", "<x:xmpmeta/>");
    EXPECT_EQ(Sidecar::read(folder / "IMG_1.CR2").value(), "<x:xmpmeta/>");

    testsupport::writeText(folder / "IMG_2.xmp", "<");
    // Grows the file to one byte over the limit without writing that content here.
    std::filesystem::resize_file(folder / "IMG_2.xmp", SizeLimits::maxSidecarBytes + 1);
    std::filesystem::create_directory(folder / "IMG_3.xmp");
    using Code = ReadError::Code;
    const struct {
        const char* photo;
        Code code;
    } cases[] = {{"IMG_0.CR2", Code::notFound}, {"IMG_2.CR2", Code::tooLarge}, {"IMG_3.CR2", Code::notAFile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        const auto read = Sidecar::read(folder / c.photo);
        // Ends the test if the read succeeded, since there is no error to look at then.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, c.code) << read.error();
    }
}
