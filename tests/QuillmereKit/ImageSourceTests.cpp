/*
 * Checks that a picture opened from a path or from bytes yields the expected type, size,
 * properties and XMP, and that bad input yields an error with a code and a message. Most tests
 * write a small file into a scratch folder, add metadata, open it, and read values back through
 * textOf and xmpText, which turn a missing value into visible text. kFullMetadata and
 * expectFullProperties form a pair: the first is what goes into the file, the second what must
 * come out, so a change to one needs the other. The last tests compare the Exiv2 reader with
 * itself, descriptor against memory, and a folder of real pictures with ExifTool; the ExifTool
 * comparison skips itself when the folder or the tool is absent.
 */
#include "QuillmereKit/Platform/ImageSource.h"

#include "QuillmereKit/Platform/Exiv2Reader.h"

#include "ImageSourceFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

using namespace sourcefixtures;
using Strings = std::vector<std::string>;

// Gives "(none)" for a missing property, so a failed comparison prints what was found and no
// caller has to handle a null pointer.
std::string textOf(const ImageSource& source, PropertyDictionary dictionary, const std::string& key)
{
    const std::string* text = source.properties().text(dictionary, key);
    return text ? *text : std::string("(none)");
}

// Two different placeholders keep two failures apart: "(no xmp)" when the source has no XMP at
// all, "(none)" when it has XMP but no string at this path.
std::string xmpText(const ImageSource& source, const std::string& path)
{
    if (!source.xmp()) return "(no xmp)";
    return source.xmp()->stringValue(path).value_or("(none)");
}

// Opens a file that the test needs. ASSERT macros work only in functions returning void, so this
// records the failure with the reader's message and then throws, which ends the test before a
// missing source could be used.
ImageSource openOrFail(const std::filesystem::path& path)
{
    auto source = ImageSource::open(path);
    EXPECT_TRUE(source.has_value()) << path << ": " << (source ? "" : source.error().message);
    if (!source) throw std::runtime_error("cannot open " + path.string());
    return std::move(*source);
}

// The groups follow the order of Exiv2Values: EXIF, IPTC, keywords, XMP. Each date differs from
// the others (2003, 2004, 2005, 1992) except where two blocks describe the same moment, so a value
// taken from the wrong field shows up. The three EXIF offsets differ for the same reason.
const Exiv2Values kFullMetadata = {
    {
        {"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"},
        {"Exif.Photo.DateTimeDigitized", "2004:01:02 03:04:05"},
        {"Exif.Photo.OffsetTime", "+01:00"},
        {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
        {"Exif.Photo.OffsetTimeDigitized", "-05:00"},
        {"Exif.Image.DateTime", "2005:06:07 08:09:10"},
        {"Exif.Image.ImageDescription", "Grandma's garden"},
        {"Exif.Image.Make", "Scanmaker"},
    },
    {
        {"Iptc.Application2.DateCreated", "1992-08-15"},
        {"Iptc.Application2.TimeCreated", "10:20:30+02:00"},
        {"Iptc.Application2.DigitizationDate", "2004-01-02"},
        {"Iptc.Application2.DigitizationTime", "03:04:05+00:00"},
        {"Iptc.Application2.Caption", "Grandma's garden"},
    },
    {"Summer", "Approximate date"},
    {{"Xmp.exif.DateTimeOriginal", "2003-07-14T18:22:05+02:00"}},
};

// Expects what kFullMetadata put into the file, whatever the container. An ASSERT that fails here
// leaves only this helper; the calling test goes on.
void expectFullProperties(const ImageSource& source)
{
    using D = PropertyDictionary;
    // The EXIF and TIFF texts come back exactly as written. Values written under Exif.Photo are
    // looked up in the exif dictionary, those under Exif.Image in the tiff one.
    EXPECT_EQ(textOf(source, D::exif, "DateTimeOriginal"), "2003:07:14 18:22:05");
    EXPECT_EQ(textOf(source, D::exif, "DateTimeDigitized"), "2004:01:02 03:04:05");
    EXPECT_EQ(textOf(source, D::exif, "OffsetTime"), "+01:00");
    EXPECT_EQ(textOf(source, D::exif, "OffsetTimeOriginal"), "+02:00");
    EXPECT_EQ(textOf(source, D::exif, "OffsetTimeDigitized"), "-05:00");
    EXPECT_EQ(textOf(source, D::tiff, "DateTime"), "2005:06:07 08:09:10");
    EXPECT_EQ(textOf(source, D::tiff, "ImageDescription"), "Grandma's garden");
    EXPECT_EQ(textOf(source, D::tiff, "Make"), "Scanmaker");
    // IPTC dates and times in their IPTC form.
    EXPECT_EQ(textOf(source, D::iptc, "DateCreated"), "19920815");
    // Written as "10:20:30+02:00" and expected without its colons, offset included.
    EXPECT_EQ(textOf(source, D::iptc, "TimeCreated"), "102030+0200");
    // The key differs from Exiv2's name: what was written as DigitizationDate is looked up as
    // DigitalCreationDate, and likewise for the time below.
    EXPECT_EQ(textOf(source, D::iptc, "DigitalCreationDate"), "20040102");
    EXPECT_EQ(textOf(source, D::iptc, "DigitalCreationTime"), "030405+0000");
    EXPECT_EQ(textOf(source, D::iptc, "Caption/Abstract"), "Grandma's garden");
    // Keywords are one property holding a list, so they are fetched as a PropertyValue and not
    // through textOf, and their order counts in the comparison.
    const PropertyValue* keywords = source.properties().find(D::iptc, "Keywords");
    ASSERT_NE(keywords, nullptr);
    EXPECT_EQ(*keywords, PropertyValue(Strings{"Summer", "Approximate date"}));

    // The XMP metadata answers the equivalents; the file's own XMP wins.
    ASSERT_TRUE(source.xmp());
    // Only the file's own packet can give this "+02:00": a date derived from EXIF carries no
    // offset, as the next line shows, where "-05:00" was written for the digitized date and yet
    // none is expected.
    EXPECT_EQ(xmpText(source, "exif:DateTimeOriginal"), "2003-07-14T18:22:05+02:00");
    EXPECT_EQ(xmpText(source, "xmp:CreateDate"), "2004-01-02T03:04:05");
    EXPECT_EQ(xmpText(source, "xmp:ModifyDate"), "2005-06-07T08:09:10");
    // Joined from two IPTC values, DateCreated and TimeCreated. Unlike the dates derived from
    // EXIF, this one keeps its offset, because the IPTC time contains it.
    EXPECT_EQ(xmpText(source, "photoshop:DateCreated"), "1992-08-15T10:20:30+02:00");
    EXPECT_EQ(xmpText(source, "dc:description"), "Grandma's garden");
    EXPECT_EQ(source.xmp()->value("dc:subject"), PropertyValue(Strings{"Summer", "Approximate date"}));
    // The packet is parsed on its own, apart from source.xmp(), to show that values derived from
    // EXIF and IPTC were added to the latter only. The ASSERT guards the dereference on the next
    // line.
    ASSERT_TRUE(source.embeddedXmpPacket());
    auto embedded = XmpMetadata::fromBytes(*source.embeddedXmpPacket());
    ASSERT_TRUE(embedded);
    EXPECT_FALSE(embedded->hasTag("xmp:CreateDate"));  // the packet as in the file
}

TEST(ImageSource, ReadsJpegMetadata)
{
    ScratchFolder folder;
    writeBytes(folder / "a.jpg", jpegBytes(40, 30));
    // The picture has to be on disk first, since writeWithExiv2 opens an existing file and adds to
    // it.
    writeWithExiv2(folder / "a.jpg", kFullMetadata);
    ImageSource source = openOrFail(folder / "a.jpg");
    EXPECT_EQ(source.type(), ImageType::jpeg);
    EXPECT_FALSE(source.isCameraRaw());
    EXPECT_EQ(source.imageCount(), 1);
    EXPECT_EQ(source.properties().pixelWidth, 40);
    EXPECT_EQ(source.properties().pixelHeight, 30);
    expectFullProperties(source);

    // The same from the bytes in memory.
    auto fromBytes = ImageSource::fromBytes(readBytes(folder / "a.jpg"));
    ASSERT_TRUE(fromBytes) << fromBytes.error();
    EXPECT_EQ(fromBytes->properties(), source.properties());
    // Compares which XMP paths exist, not their values; the properties are compared in full above.
    EXPECT_EQ(fromBytes->xmp()->paths(), source.xmp()->paths());
}

TEST(ImageSource, ReadsTiffMetadata)
{
    ScratchFolder folder;
    // A plain picture that names a camera maker is still a TIFF, not a RAW.
    writeTiff(folder / "scan.tif", 24, 16, {{TIFFTAG_MAKE, "Canon"}, {TIFFTAG_MODEL, "Canon EOS 350D DIGITAL"}});
    // The Make in kFullMetadata replaces "Canon" in the file, which is why expectFullProperties
    // can expect "Scanmaker" here too. The Model tag still names a camera.
    writeWithExiv2(folder / "scan.tif", kFullMetadata);
    ImageSource source = openOrFail(folder / "scan.tif");
    EXPECT_EQ(source.type(), ImageType::tiff);
    EXPECT_EQ(source.properties().pixelWidth, 24);
    EXPECT_EQ(source.properties().pixelHeight, 16);
    expectFullProperties(source);
}

TEST(ImageSource, FileWithoutMetadataHasSizeButNoXmp)
{
    ScratchFolder folder;
    writeBytes(folder / "plain.jpg", jpegBytes(9, 7));
    ImageSource source = openOrFail(folder / "plain.jpg");
    EXPECT_EQ(source.properties().pixelWidth, 9);
    // The size is kept outside the dictionaries, so a picture without metadata has a width and
    // still no dictionary at all.
    EXPECT_TRUE(source.properties().dictionaries.empty());
    EXPECT_FALSE(source.xmp());
    EXPECT_FALSE(source.embeddedXmpPacket());
}

TEST(ImageSource, ReadsPngMetadataWhateverTheFileName)
{
    // The EXIF block says 2005 for the modification date and the packet below says 2006, so the
    // test can tell which of them xmp:ModifyDate came from.
    const Bytes tiff = exifBlock({{"Exif.Photo.DateTimeOriginal", "2003:07:14 18:22:05"},
                                  {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
                                  {"Exif.Image.DateTime", "2005:06:07 08:09:10"}});
    const std::string packet = xmpPacket("   <xmp:ModifyDate>2006-01-01T00:00:00</xmp:ModifyDate>\n");
    const Bytes png = insertAfterHeader(pngBytes(12, 8), {chunk("eXIf", tiff), iTXt("XML:com.adobe.xmp", packet),
                                                          tEXt("Description", "Summer 1992")});
    ScratchFolder folder;
    // A PNG picture named .jpg is read by its contents.
    for (const char* name : {"picture.png", "picture.jpg", "no-extension"}) {
        SCOPED_TRACE(name);
        writeBytes(folder / name, png);
        ImageSource source = openOrFail(folder / name);
        EXPECT_EQ(source.type(), ImageType::png);
        EXPECT_EQ(source.properties().pixelWidth, 12);
        EXPECT_EQ(source.properties().pixelHeight, 8);
        EXPECT_EQ(textOf(source, PropertyDictionary::exif, "DateTimeOriginal"), "2003:07:14 18:22:05");
        EXPECT_EQ(textOf(source, PropertyDictionary::exif, "OffsetTimeOriginal"), "+02:00");
        EXPECT_EQ(textOf(source, PropertyDictionary::png, "Description"), "Summer 1992");
        // The packet has no DateTimeOriginal, so this is derived from the eXIf chunk. The "+02:00"
        // in OffsetTimeOriginal stays a property of its own and is not appended.
        EXPECT_EQ(xmpText(source, "exif:DateTimeOriginal"), "2003-07-14T18:22:05");
        EXPECT_EQ(xmpText(source, "xmp:ModifyDate"), "2006-01-01T00:00:00");  // the file's XMP wins
    }

    // The legacy text profile serves when there is no eXIf chunk.
    writeBytes(folder / "legacy.png",
               insertAfterHeader(pngBytes(4, 4), {zTXt("Raw profile type exif", rawExifProfile(tiff))}));
    // Here the EXIF date can come only from the compressed text chunk, whose content is the hex
    // form of the same block.
    ImageSource legacy = openOrFail(folder / "legacy.png");
    EXPECT_EQ(textOf(legacy, PropertyDictionary::exif, "DateTimeOriginal"), "2003:07:14 18:22:05");
}

TEST(ImageSource, ReadsCameraRaw)
{
    ScratchFolder folder;
    writeDng(folder / "raw.dng");
    writeWithExiv2(folder / "raw.dng", {{{"Exif.Photo.DateTimeOriginal", "2010:10:10 10:10:10"}}, {}, {}, {}});
    // A DNG under another name is still known as one, by its DNGVersion tag
    // (LibRaw is asked only about files with a RAW extension).
    std::filesystem::copy_file(folder / "raw.dng", folder / "raw.bin");
    for (const char* name : {"raw.dng", "raw.bin"}) {
        SCOPED_TRACE(name);
        ImageSource source = openOrFail(folder / name);
        EXPECT_EQ(source.type(), ImageType::raw);
        EXPECT_TRUE(source.isCameraRaw());
        // Only a positive size is required, so the exact dimensions may change with the DNG that
        // writeDng makes.
        EXPECT_GT(source.properties().pixelWidth, 0);
        EXPECT_GT(source.properties().pixelHeight, 0);
        EXPECT_EQ(textOf(source, PropertyDictionary::exif, "DateTimeOriginal"), "2010:10:10 10:10:10");
        EXPECT_EQ(xmpText(source, "exif:DateTimeOriginal"), "2010-10-10T10:10:10");
    }
    // Bytes carry no file name, so the type has to be found from the content alone.
    auto fromBytes = ImageSource::fromBytes(readBytes(folder / "raw.dng"));
    ASSERT_TRUE(fromBytes) << fromBytes.error();
    EXPECT_EQ(fromBytes->type(), ImageType::raw);
}

TEST(ImageSource, UnreadableFilesGiveAReason)
{
    const Bytes jpeg = jpegBytes(16, 16);
    const Bytes png = pngBytes(16, 16);
    // Starts with the first two bytes of a real JPEG, its start marker, so that the reader gets as
    // far as the segment added below.
    Bytes jpegWithGarbageExif(jpeg.begin(), jpeg.begin() + 2);
    {
        // An APP1 Exif segment whose TIFF structure is garbage, then nothing.
        Bytes app1 = {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', '*', 0, 0xFF, 0xFF, 0xFF, 0xFF};
        // The segment's length is honest: 0x0010 is 16, made of 2 length bytes, 6 of "Exif" with
        // two zeros, 4 of TIFF header and 4 for the directory offset. Only that offset,
        // 0xFFFFFFFF, points nowhere.
        jpegWithGarbageExif.insert(jpegWithGarbageExif.end(), app1.begin(), app1.end());
    }
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each case breaks at a different depth, from no bytes at all to a correct header with nothing
    // behind it. In "TIFF header only" the directory offset is 8, which is exactly the length of
    // the data. In the last case the box size 24 covers all the bytes, so the box is whole but no
    // picture follows.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"text", toBytes("These are not the pixels you are looking for.\n")},
        {"JPEG cut after its first bytes", Bytes(jpeg.begin(), jpeg.begin() + 20)},
        {"JPEG magic and garbage", jpegWithGarbageExif},
        {"PNG cut in the middle", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2))},
        {"PNG signature only", Bytes(png.begin(), png.begin() + 8)},
        {"TIFF header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"TIFF header pointing past the end", Bytes{'M', 'M', 0, 42, 0x7f, 0xff, 0xff, 0xff}},
        {"ISO base-media header only", Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                                             'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'}},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "bad.jpg", c.bytes);
        // The capture is ended before the first assertion. An ASSERT returns at once, and a
        // capture left running would swallow later output and make the next CaptureStderr fail.
        testing::internal::CaptureStderr();
        auto source = ImageSource::open(folder / "bad.jpg");
        // The same bytes go in without a file, because both ways in have to refuse them.
        auto fromBytes = ImageSource::fromBytes(c.bytes);
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(source.has_value());
        EXPECT_FALSE(source.error().message.empty());
        EXPECT_FALSE(fromBytes.has_value());
        EXPECT_EQ(printed, "");  // library warnings are not printed
    }
    EXPECT_FALSE(ImageSource::open(folder / "missing.jpg").has_value());
    EXPECT_FALSE(ImageSource::open(folder.path()).has_value());  // a folder
}

// Each failure carries the kind of fault next to the reason that reports show.
TEST(ImageSource, FailuresCarryTheirKind)
{
    ScratchFolder folder;
    writeBytes(folder / "empty.jpg", Bytes{});
    writeBytes(folder / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
    // A start marker, an APP1 marker, and then just one of the two bytes that give the segment's
    // length.
    writeBytes(folder / "cut.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40});
    std::filesystem::create_directory(folder / "folder.jpg");
    struct Case {
        const char* name;
        ReadError::Code code;
        const char* message;
    };
    // The first two rows share one message, so only the code separates a path that does not exist
    // from one that is a folder. No step above creates missing.jpg; that is its case.
    const Case cases[] = {
        {"missing.jpg", ReadError::Code::notFound, "not a regular file"},
        {"folder.jpg", ReadError::Code::notAFile, "not a regular file"},
        {"empty.jpg", ReadError::Code::empty, "empty file"},
        {"text.jpg", ReadError::Code::unsupported, "not a JPEG, HEIC, TIFF, PNG or camera RAW image"},
        {"cut.jpg", ReadError::Code::malformed, "the file ends inside a JPEG segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = ImageSource::open(folder / c.name);
        ASSERT_FALSE(source.has_value());
        EXPECT_EQ(source.error().code, c.code);
        EXPECT_EQ(source.error().message, c.message);
    }
}

TEST(ImageSource, SniffsTypesFromLeadingBytes)
{
    struct Case {
        Bytes head;
        // No value means that the leading bytes are not enough to name a type, which covers
        // unknown formats as well as input that is too short.
        std::optional<ImageType> type;
    };
    // The JPEG rows show where the limit lies: FF D8 FF E0 is recognised, FF D8 alone is not. Both
    // byte orders of TIFF appear, and the two ISO base-media rows differ in their brand, so "ftyp"
    // by itself must not decide for HEIC.
    const std::vector<Case> cases = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, ImageType::jpeg},
        {{137, 80, 78, 71, 13, 10, 26, 10}, ImageType::png},
        {{'I', 'I', 42, 0}, ImageType::tiff},
        {{'M', 'M', 0, 42}, ImageType::tiff},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'},
         ImageType::heic},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'},
         std::nullopt},  // Canon CR3: left to LibRaw
        {{'G', 'I', 'F', '8'}, std::nullopt},
        {{0xFF, 0xD8}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniffImageType(c.head), c.type);
}

TEST(ImageSource, OpensOnSeveralThreadsAtOnce)
{
    ScratchFolder folder;
    writeBytes(folder / "a.jpg", jpegBytes(20, 10));
    writeWithExiv2(folder / "a.jpg", kFullMetadata);
    writeBytes(folder / "b.png", insertAfterHeader(pngBytes(6, 6), {iTXt("XML:com.adobe.xmp", xmpPacket(
        "   <exif:DateTimeOriginal>2001-01-01T00:00:00</exif:DateTimeOriginal>\n"))}));
    writeDng(folder / "c.dng");
    std::vector<std::thread> threads;
    // One counter per thread, all allocated before the first thread starts, so the threads write
    // to separate elements and need no lock.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The rest is captured by reference, which holds because the threads are joined before the
        // folder and the counters go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Uses ImageSource::open and not openOrFail: an exception leaving a thread
                // function would end the whole test program.
                auto a = ImageSource::open(folder / "a.jpg");
                auto b = ImageSource::open(folder / "b.png");
                auto c = ImageSource::open(folder / "c.dng");
                if (!a || xmpText(*a, "xmp:CreateDate") != "2004-01-02T03:04:05") ++failures[std::size_t(t)];
                if (!b || xmpText(*b, "exif:DateTimeOriginal") != "2001-01-01T00:00:00") ++failures[std::size_t(t)];
                if (!c || c->type() != ImageType::raw) ++failures[std::size_t(t)];
            }
        });
    }
    // Joining comes before the counters are read; until then a thread may still be writing to its
    // own.
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// --- Real-world files -------------------------------------------------------

std::filesystem::path corpusDir() { return QM_CORPUS_DIR; }

// ExifTool's dates of every file of a folder, by file name.
std::map<std::string, nlohmann::json> exiftoolDates(const std::filesystem::path& folder)
{
    std::map<std::string, nlohmann::json> byName;
    // Asks for JSON with the family-1 group in front of each tag, which gives keys such as
    // "ExifIFD:DateTimeOriginal". Error output is dropped so that only JSON reaches the parser.
    const std::string command =
        "exiftool -j -a -G1 -DateTimeOriginal -CreateDate -ModifyDate '" + folder.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return byName;
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    // With exceptions turned off, output that is not JSON, including none at all, gives a
    // discarded value, and the function returns an empty map.
    auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return byName;
    for (const auto& file : json)
        if (file.contains("SourceFile") && file["SourceFile"].is_string())
            byName[std::filesystem::path(file["SourceFile"].get<std::string>()).filename().string()] = file;
    return byName;
}

// An XMP date in ExifTool's form ("2004:02:26 09:36:46...") cut to 19 characters.
std::string exifForm(std::string text)
{
    // The length is tested first, so the fixed positions exist when they are read.
    // "2003-07-14T18:22:05+02:00" becomes "2003:07:14 18:22:05"; text already in that form is only
    // cut, and a short one such as "(none)" passes unchanged and shows in the failure.
    if (text.size() >= 19 && text[4] == '-' && text[7] == '-') {
        text[4] = ':';
        text[7] = ':';
        text[10] = ' ';
    }
    return text.substr(0, 19);
}

// Exiv2 reads a file through the descriptor that was opened for it, never
// through its path again: each file reads alike after its name is gone, and
// exactly as its bytes read from memory (the same properties and packet, or
// the same refusal). The corpus, when present, adds every camera's format.
TEST(ImageSourceExiv2, ReadsTheOpenFileAsItReadsTheSameBytes)
{
    ScratchFolder folder;
    // The files are addressed by index below, so the order here and the writes that follow must
    // stay in step.
    std::vector<std::filesystem::path> files = {folder / "scan.tif", folder / "pages.tif", folder / "raw.dng",
                                                folder / "cut.tif", folder / "photo.jpg"};
    writeTiff(files[0], 24, 16);
    writeWithExiv2(files[0], kFullMetadata);
    writeTiff(files[1], 24, 16, {{TIFFTAG_IMAGEDESCRIPTION, "Grandma's garden"}}, {.bigEndian = true, .pages = 3});
    writeWithExiv2(files[1], {{{"Exif.Photo.DateTimeOriginal", "1992:08:15 10:20:30"}}, {}, {}, {}});
    writeDng(files[2]);
    writeWithExiv2(files[2], {{{"Exif.Photo.DateTimeOriginal", "2010:10:10 10:10:10"}}, {}, {}, {}});
    // Made from the first file after its metadata was written, so it has to come after that step.
    Bytes cut = readBytes(files[0]);
    cut.resize(cut.size() / 2);  // its directory lies beyond the end
    writeBytes(files[3], cut);
    writeBytes(files[4], jpegBytes(8, 8));
    if (std::filesystem::is_directory(corpusDir())) {
        for (const auto& entry : std::filesystem::directory_iterator(corpusDir()))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }

    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes bytes = readBytes(path);
        const auto fromMemory = exiv2::readContainer(bytes);
        const auto gone = folder / "gone";
        std::filesystem::copy_file(path, gone, std::filesystem::copy_options::overwrite_existing);
        // Opened before the name is removed. On POSIX systems an open descriptor keeps the
        // contents readable after the last name is gone; in the other order there would be nothing
        // to open.
        const int fd = ::open(gone.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::filesystem::remove(gone);
        // The result is kept and the descriptor closed before anything is asserted, since a
        // failing ASSERT would return and leave it open.
        const auto fromFile = exiv2::readContainer(fd, bytes.size(), path);
        ::close(fd);
        // The streamed message is built only when the two disagree, and then exactly one of them
        // holds an error; the condition picks that one.
        ASSERT_EQ(fromFile.has_value(), fromMemory.has_value())
            << (fromFile ? fromMemory.error().message : fromFile.error().message);
        if (fromFile) {
            EXPECT_EQ(fromFile->properties, fromMemory->properties);
            EXPECT_EQ(fromFile->xmpPacket, fromMemory->xmpPacket);
        } else {
            // For a refusal the kind of fault must agree; the wording of the two messages is not
            // compared.
            EXPECT_EQ(fromFile.error().code, fromMemory.error().code);
        }
    }
}

TEST(ImageSourceCorpus, DatesMatchExifTool)
{
    if (!std::filesystem::is_directory(corpusDir())) GTEST_SKIP() << "no corpus at " << corpusDir();
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";

    // A row uses either key or xmpPath. With a key, the value is looked up in the dictionary; when
    // key is null, xmpPath is used and the dictionary is ignored.
    struct Expectation {
        const char* group;  // ExifTool's family-1 group
        const char* tag;
        PropertyDictionary dictionary;
        const char* key;
        const char* xmpPath;
    };
    // The names differ between the two tools: ExifTool's CreateDate in ExifIFD is
    // DateTimeDigitized here, and its ModifyDate in IFD0 is the tiff DateTime.
    const std::vector<Expectation> expectations = {
        {"ExifIFD", "DateTimeOriginal", PropertyDictionary::exif, "DateTimeOriginal", nullptr},
        {"ExifIFD", "CreateDate", PropertyDictionary::exif, "DateTimeDigitized", nullptr},
        {"IFD0", "ModifyDate", PropertyDictionary::tiff, "DateTime", nullptr},
        {"XMP-exif", "DateTimeOriginal", PropertyDictionary::exif, nullptr, "exif:DateTimeOriginal"},
        {"XMP-xmp", "CreateDate", PropertyDictionary::exif, nullptr, "xmp:CreateDate"},
        {"XMP-xmp", "ModifyDate", PropertyDictionary::exif, nullptr, "xmp:ModifyDate"},
    };

    // ExifTool runs once for the whole folder, not once for each picture.
    const auto allDates = exiftoolDates(corpusDir());
    int files = 0;
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir())) {
        if (!entry.is_regular_file()) continue;
        const auto path = entry.path();
        SCOPED_TRACE(path.filename().string());
        auto source = ImageSource::open(path);
        ASSERT_TRUE(source.has_value()) << source.error();
        ++files;
        EXPECT_GT(source->properties().pixelWidth, 0);

        std::string extension = path.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        // Extensions not in this table, such as ".jpeg", are still opened and compared, but their
        // type is not checked.
        const std::map<std::string, ImageType> byExtension = {{".jpg", ImageType::jpeg}, {".tif", ImageType::tiff},
                                                              {".png", ImageType::png},  {".heic", ImageType::heic},
                                                              {".nef", ImageType::raw},  {".dng", ImageType::raw}};
        if (auto it = byExtension.find(extension); it != byExtension.end()) {
            EXPECT_EQ(source->type(), it->second);
        }

        auto dates = allDates.find(path.filename().string());
        // Also catches a failed ExifTool run: its map is empty, so the first picture stops the
        // test instead of every comparison being passed over.
        ASSERT_NE(dates, allDates.end());
        for (const auto& e : expectations) {
            const std::string name = std::string(e.group) + ":" + e.tag;
            // The comparison starts from what ExifTool reports. A tag it does not list is skipped,
            // so a date that only ImageSource gives is not noticed here.
            if (!dates->second.contains(name) || !dates->second[name].is_string()) continue;
            const std::string expected = exifForm(dates->second[name].get<std::string>());
            if (e.key) {
                // Both sides are cut to 19 characters, date and time to the second, so fractions
                // and offsets play no part.
                EXPECT_EQ(textOf(*source, e.dictionary, e.key).substr(0, 19), expected) << name;
            } else {
                EXPECT_EQ(exifForm(xmpText(*source, e.xmpPath)), expected) << name;
            }
            ++compared;
        }
    }
    if (files == 0) GTEST_SKIP() << "the corpus folder is empty";
    // Pictures without one comparable date would otherwise pass without having tested any, for
    // instance if ExifTool's key names no longer matched the table.
    EXPECT_GT(compared, 0);
    std::printf("compared %d dates of %d files with ExifTool\n", compared, files);
}

} // namespace
} // namespace qm
