// Our own reader of CR3 and CRW metadata, which the image source falls back
// on when Exiv2 refuses such a file whole: the dates come out of small
// synthetic files, damaged and hostile ones give nothing without a crash,
// and a file that Exiv2 refuses still gets its dates through the image
// source and the photo reader.

#include "RawTestFiles.h"

#include "ImageSourceFixtures.h"

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/Exiv2Reader.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/RawMetadata.h"
#include "QuillmereKit/Platform/RawProbe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace rawtest;
using sourcefixtures::ScratchFolder;
using D = PropertyDictionary;

// A missing key comes back as "(none)" instead of a null pointer, so a failed comparison prints
// what was absent and the tests need no null check of their own.
std::string textOf(const ImageProperties& properties, D dictionary, const std::string& key)
{
    const std::string* text = properties.text(dictionary, key);
    return text ? *text : "(none)";
}

TEST(RawMetadataCr3, ReadsIfd0AndTheExifDirectoryFromTheMetadataBoxes)
{
    const auto properties = raw::readOwnRawMetadata(cr3File());
    ASSERT_TRUE(properties);
    // The three date texts differ in their seconds, 07, 08 and 09, so a reader that mixes up the
    // tags or the two directories fails here.
    EXPECT_EQ(textOf(*properties, D::exif, "DateTimeOriginal"), "2021:06:12 14:05:07");
    EXPECT_EQ(textOf(*properties, D::exif, "DateTimeDigitized"), "2021:06:12 14:05:08");
    EXPECT_EQ(textOf(*properties, D::exif, "OffsetTimeOriginal"), "+02:00");
    EXPECT_EQ(textOf(*properties, D::exif, "SubSecTimeOriginal"), "42");
    EXPECT_EQ(textOf(*properties, D::tiff, "DateTime"), "2021:06:12 14:05:09");
    EXPECT_EQ(textOf(*properties, D::tiff, "Make"), "Canon");
    EXPECT_EQ(textOf(*properties, D::tiff, "Model"), "Canon EOS R6");
    // The maker note and GPS structures are not read.
    EXPECT_EQ(properties->dictionaries.count(D::iptc), 0u);
}

TEST(RawMetadataCr3, ReadsBigEndianStructuresAndEitherBoxAlone)
{
    // With false the structure is written big-endian. Tag 0x0132 is DateTime in IFD0 and 0x9003 is
    // DateTimeOriginal in the Exif directory; their seconds, 05 and 06, tell the two boxes apart.
    const Bytes bigIfd0 = tiffTexts(false, {{0x0132, "2020:01:02 03:04:05"}});
    const Bytes bigExif = tiffTexts(false, {{0x9003, "2020:01:02 03:04:06"}});
    const auto both = raw::readOwnRawMetadata(cr3File(bigIfd0, bigExif));
    ASSERT_TRUE(both);
    EXPECT_EQ(textOf(*both, D::tiff, "DateTime"), "2020:01:02 03:04:05");
    EXPECT_EQ(textOf(*both, D::exif, "DateTimeOriginal"), "2020:01:02 03:04:06");

    // A damaged CMT1 leaves CMT2 readable, and the other way round.
    const auto exifOnly = raw::readOwnRawMetadata(cr3File(Bytes{'I', 'I', 42, 0}, bigExif));
    ASSERT_TRUE(exifOnly);
    EXPECT_EQ(textOf(*exifOnly, D::exif, "DateTimeOriginal"), "2020:01:02 03:04:06");
    // Three bytes are too few even for the 8-byte TIFF header. The CMT1 case above is cut later:
    // it has the byte order and the 42, but no offset to the first directory.
    const auto ifd0Only = raw::readOwnRawMetadata(cr3File(bigIfd0, Bytes(3, 0)));
    ASSERT_TRUE(ifd0Only);
    EXPECT_EQ(textOf(*ifd0Only, D::tiff, "DateTime"), "2020:01:02 03:04:05");
}

TEST(RawMetadataCr3, DamagedAndHostileFilesGiveNothing)
{
    const Bytes good = cr3File();
    auto withMoov = [](const Bytes& moovPayload) {
        Bytes ftyp{'c', 'r', 'x', ' ', 0, 0, 0, 1};
        return concat({box("ftyp", ftyp), box("moov", moovPayload)});
    };
    // Takes the file by value, so the good one stays intact for the next case, and overwrites a
    // 32-bit box size in big-endian order: 0x7FFFFFF0 becomes 7F FF FF F0.
    auto sizeAt = [&](Bytes bytes, std::size_t at, std::uint32_t size) {
        for (int k = 0; k < 4; ++k) bytes[at + std::size_t(k)] = std::uint8_t(size >> (8 * (3 - k)));
        return bytes;
    };
    // Where the moov box begins: just behind an ftyp box with 16 bytes of payload. This must match
    // the ftyp that cr3File() writes, or the size patches below hit the wrong bytes.
    const std::size_t moovAt = box("ftyp", Bytes(16, 0)).size();
    Bytes nested = box("CMT2", cameraExifDirectory());
    // The readable CMT2 box ends up under 2000 metadata boxes, each inside the next. A reader that
    // recursed without a depth limit would spend stack on every level.
    for (int depth = 0; depth < 2000; ++depth) nested = uuidBox(kMetadataUuid, nested);
    Bytes manyBoxes;
    // Each box is a bare 8-byte header, so 800,000 bytes of them stand before metadata that is
    // itself intact. Expecting nothing means the reader must give up before it has walked through
    // them all.
    for (int i = 0; i < 100000; ++i) manyBoxes.insert(manyBoxes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    struct Case {
        const char* name;
        Bytes file;
    };
    // Some sizes aim at the arithmetic. A 32-bit size of 1 says that a 64-bit size follows the
    // type; 0xFFFFFFFFFFFFFFF0 added to an offset of 24 wraps round to 8, which a plain check of
    // the sum against the file size would let through. A size of 4 is less than the header, so
    // stepping by it would land inside the same box. The CMT1 size of 0x1000 claims 4096 bytes
    // where its parent holds 12.
    const Case cases[] = {
        {"empty", {}},
        {"ftyp only", Bytes(good.begin(), good.begin() + 20)},
        {"moov size past the end", sizeAt(good, moovAt, 0x7FFFFFF0)},
        {"moov size below its header", sizeAt(good, moovAt, 4)},
        {"64-bit moov size past the end",
         concat({Bytes(good.begin(), good.begin() + std::ptrdiff_t(moovAt)),
                 Bytes{0, 0, 0, 1, 'm', 'o', 'o', 'v', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}})},
        {"no metadata uuid", withMoov(uuidBox(kPreviewUuid, box("CMT1", cameraIfd0())))},
        {"metadata uuid cut off", withMoov(Bytes{0, 0, 0, 20, 'u', 'u', 'i', 'd', 0x85, 0xc0, 0xb6, 0x87})},
        {"CMT boxes that are not TIFF", withMoov(uuidBox(kMetadataUuid, concat({box("CMT1", Bytes(40, 0x41)),
                                                                                 box("CMT2", Bytes(9, 0x00))})))},
        {"CMT box size past its parent",
         withMoov(uuidBox(kMetadataUuid, Bytes{0, 0, 0x10, 0, 'C', 'M', 'T', '1', 'I', 'I', 42, 0}))},
        {"metadata uuid nested 2000 deep", withMoov(nested)},
        {"100000 empty boxes before the metadata", withMoov(concat({manyBoxes, metadataUuid(cameraIfd0(),
                                                                                            cameraExifDirectory())}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(raw::readOwnRawMetadata(c.file));
    }
    // Every cut of the file reads without a crash; once the moov box is
    // whole the dates are there.
    const std::size_t moovEnd = moovAt + (std::size_t(good[moovAt + 2]) << 8 | good[moovAt + 3]);
    // The end of the moov box is worked out from the two low bytes of its size, which holds while
    // the box is under 65536 bytes. The check goes both ways: a shorter cut must give nothing, and
    // a cut behind the box must still give the metadata. The last round reads the whole file.
    for (std::size_t size = 0; size <= good.size(); ++size) {
        const auto read = raw::readOwnRawMetadata(std::span(good).first(size));
        EXPECT_EQ(read.has_value(), size >= moovEnd) << size;
    }
}

// A failure says its kind: a file of another format, a part over a reading
// limit (files made sparse, so nothing that large is written), a file
// without readable metadata, a path with nothing there.
TEST(RawMetadataErrors, SayTheirKind)
{
    ScratchFolder folder;
    const Bytes ftyp = box("ftyp", Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1});
    Bytes hugeMoov = ftyp;
    // The size in a box header counts the header too, so the whole box is 8 bytes over the limit.
    // It is written as four bytes below and so has to stay under 4 GiB.
    const std::uint64_t moovSize = raw::kMaxMovieBoxBytes + 8;
    hugeMoov.insert(hugeMoov.end(), {std::uint8_t(moovSize >> 24), std::uint8_t(moovSize >> 16),
                                     std::uint8_t(moovSize >> 8), std::uint8_t(moovSize), 'm', 'o', 'o', 'v'});
    sourcefixtures::writeBytes(folder / "huge-moov.cr3", hugeMoov);
    // The file grows to the full declared size. Otherwise the box would run past the end of the
    // file, which is a different fault from being too large.
    fs::resize_file(folder / "huge-moov.cr3", ftyp.size() + moovSize);
    sourcefixtures::writeBytes(folder / "huge.crw", crwWithTimeStamp());
    fs::resize_file(folder / "huge.crw", raw::kMaxCrwFileBytes + 1);
    sourcefixtures::writeBytes(folder / "no-moov.cr3", ftyp);
    sourcefixtures::writeBytes(folder / "no-time.crw", crwWithTimeStamp(0));
    sourcefixtures::writeBytes(folder / "other.cr3", sourcefixtures::toBytes("GIF89a and so on"));
    // A folder with a RAW extension: the name alone must not make it count as a file.
    fs::create_directory(folder / "folder.cr3");

    using Code = ReadError::Code;
    const struct {
        const char* name;
        Code code;
    } cases[] = {
        {"huge-moov.cr3", Code::tooLarge}, {"huge.crw", Code::tooLarge},      {"no-moov.cr3", Code::malformed},
        {"no-time.crw", Code::malformed},  {"other.cr3", Code::unsupported}, {"folder.cr3", Code::notAFile},
        {"missing.cr3", Code::notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = raw::readOwnRawMetadata(folder / c.name);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, c.code) << read.error();
    }
    // From bytes the same kinds, where the bytes are at hand.
    EXPECT_EQ(raw::readOwnRawMetadata(ftyp).error().code, Code::malformed);
    EXPECT_EQ(raw::readOwnRawMetadata(sourcefixtures::toBytes("GIF89a and so on")).error().code, Code::unsupported);
}

TEST(RawMetadataCrw, ReadsTheTimeStampOfTheCameraClock)
{
    struct Case {
        const char* name;
        Bytes file;
        std::string expected;
    };
    // In CIFF the bit 0x4000 of a tag says that the value sits in the record itself, so 0x580e is
    // the time stamp 0x180e stored that way.
    const Bytes inRecord = crwFile(ciffHeap({{0x300a, ciffHeap({{0x580e, ciffTimeStamp(kCrwSeconds)}})}}));
    // 951782400 seconds are 11016 whole days after 1970-01-01, which is 29 February 2000. The year
    // is a leap year although it ends a century, because 400 divides it.
    const Bytes deeper = crwFile(ciffHeap({{0x300a, ciffHeap({{0x2804, ciffHeap({{0x180e, ciffTimeStamp(951782400)}})}})}}));
    // The stamps count seconds from 1970 and are turned into text without any time zone shift.
    // 2145916799 is one second before 2038 and still fits a signed 32-bit number.
    const Case cases[] = {
        {"in a sub-heap", crwWithTimeStamp(), "2004:07:25 13:45:10"},
        {"stored in the record", inRecord, "2004:07:25 13:45:10"},
        {"two heaps deep, a leap day", deeper, "2000:02:29 00:00:00"},
        {"the last second of 2037", crwWithTimeStamp(2145916799), "2037:12:31 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto properties = raw::readOwnRawMetadata(c.file);
        ASSERT_TRUE(properties);
        EXPECT_EQ(textOf(*properties, D::exif, "DateTimeOriginal"), c.expected);
    }
}

TEST(RawMetadataCrw, DamagedAndHostileHeapsGiveNothing)
{
    const Bytes good = crwWithTimeStamp();
    // The last four bytes of a CIFF heap hold the offset of its record table, little-endian,
    // unlike the sizes in a CR3. The root heap ends with the file, so this replaces the root's
    // table offset.
    auto withLastWord = [&](std::uint32_t value) {
        Bytes bytes = good;
        for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + std::size_t(k)] = std::uint8_t(value >> (8 * k));
        return bytes;
    };
    // A heap whose records all point back at the heap itself.
    Bytes loop;
    {
        // The table is the whole heap: a 2-byte count, 200 records of 10 bytes and the 4-byte
        // table offset, 2006 bytes in all. Every record names a sub-heap of 2006 bytes at offset
        // 0, which is this heap again. Following them all would mean 200 visits, then 40,000, then
        // 8,000,000, so a depth limit alone helps little unless it is very small.
        Bytes table;
        putLE(table, 200, 2);
        for (int i = 0; i < 200; ++i) {
            putLE(table, 0x300a, 2);
            putLE(table, 2 + 200 * 10 + 4, 4);
            putLE(table, 0, 4);
        }
        // The table offset: the records start at the very beginning of the heap.
        putLE(table, 0, 4);
        loop = crwFile(table);
    }
    Bytes countTooLarge = good;
    // The root table: its count, three records, the table offset.
    countTooLarge[good.size() - 4 - 3 * 10 - 2] = 0xFF;
    // Both bytes of the count are now 0xFF: 65535 records, which would need 655,350 bytes.
    countTooLarge[good.size() - 4 - 3 * 10 - 1] = 0xFF;
    struct Case {
        const char* name;
        Bytes file;
    };
    // The heap starts behind a 26-byte header. A table offset of the heap's length minus 3
    // therefore points at the second byte of the last word, so even the record count would be read
    // out of the offset itself.
    const Case cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 26)},
        {"header length past the end", [&] {
             Bytes bytes = good;
             bytes[2] = 0xFF;
             bytes[3] = 0xFF;
             return bytes;
         }()},
        {"table offset past the end", withLastWord(0xFFFFFFF0)},
        {"table offset into the last word", withLastWord(std::uint32_t(good.size() - 26 - 3))},
        {"record count past the table", countTooLarge},
        {"records that point back at their heap", loop},
        {"no TimeStamp", crwFile(ciffHeap({{0x300a, ciffHeap({{0x1810, Bytes(28, 0)}})}}))},
        {"a TimeStamp of zero", crwWithTimeStamp(0)},
        {"a TimeStamp shorter than its value", crwFile(ciffHeap({{0x180e, Bytes{1, 2}}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(raw::readOwnRawMetadata(c.file));
    }
    // The results are dropped on purpose, since this loop looks for crashes alone. A cut moves the
    // end of the root heap, so other bytes are then taken for the table offset.
    for (std::size_t size = 0; size < good.size(); ++size) (void)raw::readOwnRawMetadata(std::span(good).first(size));
}

// A RAW probe that gives one answer for every file: by default it takes each
// for a 60 x 40 camera RAW, so that a synthetic file goes down the RAW path
// of the image source; answering "none", it recognises none.
class AgreeingProbe {
public:
    // Writes a small shell script as the helper and installs it for the whole process, so two of
    // these must not overlap. The answer goes between single quotes and must hold none itself;
    // echo adds the newline that a well-formed answer ends with. The default means 60 wide, 40
    // high and not a DNG.
    explicit AgreeingProbe(const fs::path& folder, const std::string& answer = "raw 60 40 0")
        : helper_(folder / "agreeing-probe")
    {
        // The stream is a temporary and closes at the end of this statement. Linux refuses to run
        // a file that is still open for writing.
        std::ofstream(helper_) << "#!/bin/sh\necho '" << answer << "'\n";
        ::chmod(helper_.c_str(), 0700);
        raw::setProbeCommand(raw::ProbeCommand{.helper = helper_, .limit = std::chrono::seconds(30)});
    }
    // Clears the command, so that later tests do not run a script from a folder that is gone.
    // Copying is ruled out because a copy's destructor would clear it while the first object is
    // still in use.
    ~AgreeingProbe() { raw::setProbeCommand(std::nullopt); }
    AgreeingProbe(const AgreeingProbe&) = delete;
    AgreeingProbe& operator=(const AgreeingProbe&) = delete;

private:
    fs::path helper_;
};

TEST(RawMetadataSource, FilesThatExiv2RefusesGetTheirDatesFromOurReader)
{
    ScratchFolder folder;
    // Declared after the folder and so destroyed before it: the probe command is withdrawn first.
    AgreeingProbe probe(folder.path());
    struct Case {
        const char* name;
        Bytes file;
        std::string original;
    };
    const Case cases[] = {
        {"IMG_0001.CR3", cr3File(), "2021:06:12 14:05:07"},
        {"CRW_0001.CRW", crwWithTimeStamp(), "2004:07:25 13:45:10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        sourcefixtures::writeBytes(path, c.file);
        // The fault this reader is for: Exiv2 refuses the whole file.
        EXPECT_FALSE(exiv2::readContainer(path));
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source) << source.error();
        EXPECT_TRUE(source->isCameraRaw());
        // The 60 comes from the probe's answer while the date comes from our reader, so the image
        // source has to join the two.
        EXPECT_EQ(source->properties().pixelWidth, 60);
        EXPECT_EQ(textOf(source->properties(), D::exif, "DateTimeOriginal"), c.original);

        const Photo photo = PhotoReader::read(path, "UTC");
        EXPECT_FALSE(photo.problem);
        EXPECT_TRUE(photo.taken);
    }
}

TEST(RawMetadataSource, ACr3TheRawLibraryRefusesIsReadableWhenOurReaderReadsItsDatesAndSize)
{
    // A CR3 pruned of its picture tracks: LibRaw does not take it, our own
    // reader finds its dates and the size IFD0 gives.
    ScratchFolder folder;
    AgreeingProbe probe(folder.path(), "none");
    struct Case {
        const char* name;
        Bytes file;
        bool readable;
        int width, height;
    };
    // Tags 0x0100, 0x0101 and 0x0112 are width, height and orientation. Orientation 8 is a quarter
    // turn, so 6000 x 4000 is reported as 4000 x 6000. These IFD0 structures carry no date; it
    // comes from the default Exif box, which the third file has as well, and there the missing
    // size is what makes it unreadable.
    const Case cases[] = {
        {"IMG_0001.CR3", cr3File(tiffShorts({{0x0100, 6000}, {0x0101, 4000}, {0x0112, 1}})), true, 6000, 4000},
        {"IMG_0002.CR3", cr3File(tiffShorts({{0x0100, 6000}, {0x0101, 4000}, {0x0112, 8}})), true, 4000, 6000},
        // No size anywhere: nothing to show, so still left alone.
        {"IMG_0003.CR3", cr3File(), false, 0, 0},
        // Metadata boxes that hold no TIFF structure: our reader reads nothing.
        {"IMG_0004.CR3", cr3File(Bytes{'I', 'I', 1, 2}, Bytes{'M', 'M', 3}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        sourcefixtures::writeBytes(path, c.file);
        const Photo photo = PhotoReader::read(path, "UTC");
        // For these files the problem text is the whole expectation; the checks below need a photo
        // that could be read.
        if (!c.readable) {
            EXPECT_EQ(photo.problem, std::string(unreadableRawProblem));
            continue;
        }
        EXPECT_EQ(photo.problem, std::nullopt);
        EXPECT_TRUE(photo.taken);
        EXPECT_EQ(photo.pixelWidth, c.width);
        EXPECT_EQ(photo.pixelHeight, c.height);
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source) << source.error();
        EXPECT_TRUE(source->isCameraRaw());
        EXPECT_EQ(textOf(source->properties(), D::exif, "DateTimeOriginal"), "2021:06:12 14:05:07");
    }
}

TEST(RawMetadataSource, RealCr3AndCrwFilesOfTheCorpusHaveATakenDate)
{
    const fs::path corpus = QM_CORPUS_DIR;
    // The corpus is optional, so a machine without it skips the test instead of failing it.
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no image corpus at " << corpus;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        std::string extension = entry.path().extension().string();
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold. With lower case, .CR3 and .cr3 both match.
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".cr3" || extension == ".crw") files.push_back(entry.path());
    }
    if (files.empty()) GTEST_SKIP() << "the image corpus holds no CR3 or CRW file";
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        // Our reader is asked directly first, because a date from the photo reader alone could
        // have come through Exiv2 and would prove nothing about it.
        const auto own = raw::readOwnRawMetadata(path);
        ASSERT_TRUE(own);
        EXPECT_TRUE(own->text(D::exif, "DateTimeOriginal"));
        const Photo photo = PhotoReader::read(path, "UTC");
        EXPECT_TRUE(photo.taken);
    }
}

} // namespace
} // namespace qm
