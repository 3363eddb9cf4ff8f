// Writing one photo: dated copies and in-place writes of JPEG, HEIC, TIFF and
// PNG files with their picture unchanged, RAW sidecars, file dates, offsets,
// dated-copy names, failures that leave nothing behind, and the shared file
// helpers. ExifTool is the independent reader where it is installed.

#include "QuillmereKit/Writer.h"

#include "ImageSourceFixtures.h"
#include "ReaderFixtures.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/PictureLimits.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Platform/PngChunks.h"
#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/Samples.h"
#include "QuillmereKit/Sidecar.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace qm {
namespace {

namespace fs = std::filesystem;
using sourcefixtures::Bytes;
using sourcefixtures::readBytes;
using sourcefixtures::ScratchFolder;
using sourcefixtures::writeBytes;

const ZoneId kBerlin = "Europe/Berlin";

// Reads a text in the EXIF form as the time on a clock in the given zone. "2004:07:04 12:30:00" in
// Berlin is 10:30 UTC, and the same text with the zone UTC is two hours later as an instant. A
// text that does not parse fails the test and gives 0.
Instant wallClock(std::string_view text, const ZoneId& zone)
{
    auto instant = ExifDate::parse(text, zone);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(0);
}

// The planned date of most tests: a summer afternoon in Berlin (+02:00).
const std::string kNewDateText = "2004:07:04 12:30:00";
// Computed before the tests run, from the two constants above it. Objects of one source file are
// initialized in the order they stand in, so moving this line above either of them would read a
// value that is not there yet.
const Instant kNewDate = wallClock(kNewDateText, kBerlin);
// The scan date that the sample files carry.
const std::string kScanDateText = "2021:03:01 09:15:00";

// The note ends up in the caption and the keyword in the keyword lists; left out, a write changes
// dates and leaves both alone. The last text is fixed here.
Planned plannedAt(Instant date, std::optional<std::string> note = std::nullopt,
                  std::optional<std::string> keyword = std::nullopt)
{
    return Planned{date, std::move(note), std::move(keyword), "From name"};
}

// File dates and offset tags are off unless a test asks for them, so most tests see the effect of
// the date by itself. Without the offset, a photo that already carries a different one makes the
// write fail.
WriteOptions inPlace(const ZoneId& zone = kBerlin, bool setFileDates = false, bool writeOffset = false)
{
    return WriteOptions{Destination::inPlace(), setFileDates, writeOffset, zone};
}

// The same defaults as for writing in place, which lets a test switch between the two destinations
// without changing anything else.
WriteOptions intoCopies(const fs::path& folder, const ZoneId& zone = kBerlin, bool setFileDates = false,
                        bool writeOffset = false)
{
    return WriteOptions{Destination::copies(folder), setFileDates, writeOffset, zone};
}

// Sets the path and the kind and nothing else, as if the photo had not been read. The writes in
// these tests therefore get their old dates, captions and keywords from the file and not from this
// object.
BatchItem itemFor(const fs::path& url, PhotoKind kind, Planned planned)
{
    Photo photo;
    photo.url = url;
    photo.kind = kind;
    return BatchItem{photo, std::move(planned)};
}

// Also called for results that succeeded, since the text after an assertion is built from the same
// expression; a success then reads "written".
std::string reasonOf(const std::expected<Writer::Written, WriteFailure>& result)
{
    return result ? std::string("written") : failureReason(result.error());
}

// Every name in a folder, hidden ones included; empty for a missing folder.
std::set<std::string> namesIn(const fs::path& folder)
{
    // A sorted set makes the comparisons independent of the order in which the file system lists
    // its entries.
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

// A sample print of the kind with the sample properties (scan date, Make) and
// any extra properties.
fs::path makeSample(const fs::path& url, PhotoKind kind, const Samples::Properties& extra = {}, int seed = 7)
{
    const auto image = Samples::oldPhoto(seed, Samples::Tone::eighties, 64, 48);
    EXPECT_TRUE(image);
    // The scan date falls in winter, when Berlin is at +01:00, while the new date falls in summer
    // at +02:00. A writer that used one fixed offset for both would be found out.
    const Instant scanned = wallClock(kScanDateText, kBerlin);
    auto written = Samples::write(*image, url, kind, scanned, kBerlin, extra);
    EXPECT_TRUE(written) << url << ": " << (written ? "" : Samples::describe(written.error()));
    return url;
}

// Leaves the IPTC and XMP parts empty, for fixtures that add nothing but EXIF tags.
sourcefixtures::Exiv2Values exifValues(std::map<std::string, std::string> exif)
{
    sourcefixtures::Exiv2Values values;
    values.exif = std::move(exif);
    return values;
}

struct Format {
    PhotoKind kind;
    const char* name;
};

// The kinds whose date goes into the picture file itself. RAW is not among them because its date
// goes into a sidecar, which the WriterRaw tests cover.
constexpr Format kFormats[] = {
    {PhotoKind::jpeg, "IMG_1.jpg"},
    {PhotoKind::heic, "IMG_1.heic"},
    {PhotoKind::tiff, "IMG_1.tif"},
    {PhotoKind::png, "IMG_1.png"},
};

// A PNG chunk with its length and CRC.
Bytes pngChunk(const std::string& type, const Bytes& data)
{
    // The 12 extra bytes are the length, the type and the CRC, four bytes each. With 10 bytes of
    // data the chunk takes 22: length at 0, type at 4, data at 8 and CRC at 18.
    Bytes out(12 + data.size());
    // PNG stores its numbers with the highest byte first, so the shifts run 24, 16, 8, 0.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    put32(0, std::uint32_t(data.size()));
    std::copy(type.begin(), type.end(), out.begin() + 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    // The CRC covers the type and the data but not the length, so it starts at byte 4 and takes in
    // four bytes more than the data.
    put32(8 + data.size(), std::uint32_t(crc32(0, out.data() + 4, uInt(4 + data.size()))));
    return out;
}

// A compressed text chunk.
Bytes zTXtChunk(const std::string& keyword, const std::string& text)
{
    Bytes data(keyword.begin(), keyword.end());
    // The first zero ends the keyword. The second is the compression method, where 0 means
    // deflate, the form in which the text follows.
    data.push_back(0);
    data.push_back(0);
    const Bytes packed = sourcefixtures::deflateBytes(Bytes(text.begin(), text.end()));
    data.insert(data.end(), packed.begin(), packed.end());
    return pngChunk("zTXt", data);
}

// The concatenated IDAT payloads of a PNG file.
Bytes pngImageData(const Bytes& png)
{
    // A PNG may spread its picture over several IDAT chunks, and a writer may divide them
    // differently; joined, the payloads can be compared as one stream. An unreadable file gives an
    // empty result, and two of those would be equal, so the failed expectation is what reports it.
    Bytes data;
    auto chunks = parsePngChunks(png);
    EXPECT_TRUE(chunks);
    if (!chunks) return data;
    for (const PngChunk& c : *chunks)
        if (c.type == "IDAT") data.insert(data.end(), png.begin() + c.dataOffset(), png.begin() + c.dataOffset() + c.length);
    return data;
}

// --- ExifTool ----------------------------------------------------------------

bool exifToolInstalled() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

// Inside single quotes the shell takes everything literally except the quote itself. Each quote in
// the text therefore closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// ExifTool's reading of the files (-j -G1 -a), one object per file in order.
nlohmann::json exifTool(const std::vector<fs::path>& files)
{
    // One process reads all the files, which is much quicker than starting one for each. The group
    // names in front of the tags tell the EXIF date from its XMP and IPTC counterparts, and
    // duplicates are kept in the output.
    std::string command = "exiftool -j -G1 -a";
    for (const fs::path& file : files) command += " " + shellQuoted(file.string());
    command += " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
    }
    // Parses without exceptions. Broken or empty output becomes a discarded value, which is no
    // array, so the caller gets an empty list; callers compare the size with the number of files
    // or use at(), which throws.
    auto json = nlohmann::json::parse(output, nullptr, false);
    return json.is_array() ? json : nlohmann::json::array();
}

// A missing tag gives a text of its own, so a failed comparison shows whether the tag was absent
// or empty. ExifTool writes values that look like numbers without quotes, and dumping them turns
// those into text as well.
std::string textOf(const nlohmann::json& tags, const std::string& key)
{
    if (!tags.contains(key)) return "(absent)";
    const auto& value = tags[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// ExifTool writes a list of one item as a plain value and a longer one as an array. Both come back
// as a list here, so the expected keywords can be written the same way whatever their number.
std::vector<std::string> listOf(const nlohmann::json& tags, const std::string& key)
{
    std::vector<std::string> list;
    if (!tags.contains(key)) return list;
    const auto& value = tags[key];
    if (value.is_array()) {
        for (const auto& item : value) list.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    } else {
        list.push_back(value.is_string() ? value.get<std::string>() : value.dump());
    }
    return list;
}

// --- A folder that refuses new files -------------------------------------------

// Takes away a folder's write permission and, for a process that permissions
// do not stop (root), marks it immutable. `works()` says whether the folder
// really refuses a new file; everything is undone at the end.
class ReadOnlyFolder {
public:
    // Works in steps: take away the write permission, try to create a file, and set the immutable
    // flag if that still succeeds. The last trial decides what works() says. Create it after the
    // files of the test, since the folder takes no new ones from here on, and after the scratch
    // folder, so that it is undone before that folder is removed.
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder))
    {
        // Reading and entering the folder stay allowed, so the test can still list it and read the
        // photo in it.
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        if (!refusesNewFiles()) immutable_ = setImmutable(true);
        works_ = refusesNewFiles();
    }
    ~ReadOnlyFolder()
    {
        // The flag has to go first: an immutable folder refuses changes to its permissions too,
        // and the next line would fail.
        if (immutable_) setImmutable(false);
        // Gives the owner full access and nobody else any, whatever the permissions were before.
        // That is enough for the scratch folder to be removed.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    }
    bool works() const { return works_; }

private:
    bool refusesNewFiles() const
    {
        const fs::path probe = folder_ / ".probe";
        // Trying it out answers the question directly, where permission bits would say nothing
        // about root. O_EXCL makes the call fail if the name exists; any failure counts as a
        // refusal. A probe that was created is deleted again, or the folder listings in the tests
        // would show it.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }
    bool setImmutable(bool on) const
    {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        // The current flags are read first and one bit is changed, so other attributes of the
        // folder stay as they are. File systems without these flags, and processes without the
        // right to set this one, end up with false.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path folder_;
    // Remembers whether the flag was set here, so the destructor clears it only in that case.
    bool immutable_ = false;
    bool works_ = false;
};

// =============================================================================
// JPEG, HEIC, TIFF and PNG

TEST(WriterImage, WritesTheDateIntoCopiesAndOriginalsWithThePictureUnchanged)
{
    for (const Format& format : kFormats) {
        // Both destinations go through the same checks. The difference lies in which file is
        // expected to change and which to stay.
        for (const bool copy : {true, false}) {
            SCOPED_TRACE(std::string(format.name) + (copy ? " into a copy" : " in place"));
            ScratchFolder scratch;
            const fs::path photos = scratch / "photos";
            const fs::path copies = scratch / "copies";
            fs::create_directories(photos);
            fs::create_directories(copies);
            const fs::path url = makeSample(photos / format.name, format.kind,
                                            {{PropertyDictionary::tiff, {{"Make", "Old Scanner"}}}});
            const Bytes before = readBytes(url);
            // An in-place write replaces the original, so the later comparison of pictures needs
            // this second copy of the old contents. It lies outside both folders whose listings
            // are checked.
            writeBytes(scratch / format.name, before);  // a pristine copy to compare with

            const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate)),
                                              copy ? intoCopies(copies) : inPlace());
            ASSERT_TRUE(result) << reasonOf(result);

            // A dated copy keeps the name of its photo as long as that name is free in the copies
            // folder.
            const fs::path expectedOutput = copy ? copies / format.name : url;
            EXPECT_EQ(result->output, expectedOutput);
            EXPECT_EQ(namesIn(photos), std::set<std::string>{format.name});  // no sibling left
            EXPECT_EQ(namesIn(copies), copy ? std::set<std::string>{format.name} : std::set<std::string>{});
            if (copy) {
                EXPECT_EQ(readBytes(url), before);
            }

            // The picture is the same; for JPEG the scan data and for PNG the
            // compressed image data are the same bytes.
            EXPECT_TRUE(ImageCheck::samePicture(scratch / format.name, result->output, format.kind));
            const Bytes after = readBytes(result->output);
            // Guards against a write that reports success and does nothing: the picture would then
            // be the same for the wrong reason.
            EXPECT_NE(after, before);
            if (format.kind == PhotoKind::png) {
                // Stricter than equal pixels: the compressed stream itself must not have been
                // packed again.
                EXPECT_EQ(pngImageData(after), pngImageData(before));
            }

            // The new date in the three EXIF tags and their XMP equivalents;
            // the fields that were not changed survive.
            auto source = ImageSource::open(result->output);
            ASSERT_TRUE(source) << source.error();
            const ImageProperties& properties = source->properties();
            EXPECT_EQ(*properties.text(PropertyDictionary::exif, "DateTimeOriginal"), kNewDateText);
            EXPECT_EQ(*properties.text(PropertyDictionary::exif, "DateTimeDigitized"), kNewDateText);
            EXPECT_EQ(*properties.text(PropertyDictionary::tiff, "DateTime"), kNewDateText);
            // Checked for presence first, because the next line follows the pointer.
            ASSERT_TRUE(properties.text(PropertyDictionary::tiff, "Make"));
            EXPECT_EQ(*properties.text(PropertyDictionary::tiff, "Make"), "Old Scanner");
            // The write was made without offsets and the sample has none, so none may turn up.
            EXPECT_EQ(properties.text(PropertyDictionary::exif, "OffsetTimeOriginal"), nullptr);
            ASSERT_TRUE(source->embeddedXmpPacket());
            auto xmp = XmpMetadata::fromBytes(*source->embeddedXmpPacket());
            ASSERT_TRUE(xmp);
            // XMP has the same wall-clock time in its own notation, with hyphens and a T. No
            // offset is attached, in step with the EXIF tags.
            EXPECT_EQ(xmp->stringValue("exif:DateTimeOriginal"), "2004-07-04T12:30:00");
            EXPECT_EQ(xmp->stringValue("xmp:CreateDate"), "2004-07-04T12:30:00");
            EXPECT_EQ(xmp->stringValue("xmp:ModifyDate"), "2004-07-04T12:30:00");

            // The snapshot holds the dates from before the write.
            const SavedMetadata& saved = result->saved;
            EXPECT_EQ(saved.values.at("exifDigitized"), std::vector<std::string>{kScanDateText});
            EXPECT_EQ(saved.values.at("tiffDateTime"), std::vector<std::string>{kScanDateText});
            // The sample has no such tag before the write, and the snapshot records that by having
            // no entry. An empty entry would claim that the tag was there.
            EXPECT_FALSE(saved.values.contains("exifOriginal"));
            EXPECT_EQ(saved.xmp.at("xmp:CreateDate"), "2021-03-01T09:15:00");
            // The photo is no RAW file, so there is no sidecar to keep.
            EXPECT_FALSE(saved.sidecar);
            EXPECT_TRUE(saved.modified);
        }
    }
}

// A JPEG with 0xFF fill bytes before its header segments and its scan, as
// some scanners and editors write them and as JPEG decoders read them.
Bytes withFillBytes(const Bytes& jpeg, bool beforeSegments, bool beforeScan)
{
    const auto layout = jpeg::layout(jpeg);
    EXPECT_TRUE(layout);
    if (!layout) return jpeg;
    // The two bytes of the start marker come first and are copied as they are; the walk begins
    // behind them.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t copied = 2;
    // Copies what lies between the last position and this one, then adds the fill bytes. The
    // position moves forward only, so the calls have to come in rising order of offsets: the
    // header segments first and the scan after them.
    auto fillAt = [&](std::size_t at, std::size_t count) {
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(copied), jpeg.begin() + std::ptrdiff_t(at));
        out.insert(out.end(), count, 0xFF);
        copied = at;
    };
    if (beforeSegments)
        for (const jpeg::Segment& segment : layout->segments) fillAt(segment.offset, 2);
    if (beforeScan) fillAt(layout->scan, 5);
    // The rest of the file, from the last insertion point to the end. With neither flag set this
    // is everything behind the start marker, and the result equals the input.
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(copied), jpeg.end());
    return out;
}

TEST(WriterImage, FillBytesInTheJpegHeaderStayAndThePictureIsProvenTheSame)
{
    struct Case {
        const char* name;
        bool beforeSegments;
        bool beforeScan;
    };
    const Case cases[] = {
        {"between every header segment", true, false},
        {"before the scan", false, true},
        {"between every header segment and before the scan", true, true},
    };
    for (const Case& c : cases) {
        for (const bool copy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", into a copy" : ", in place"));
            ScratchFolder scratch;
            const fs::path photos = scratch / "photos";
            const fs::path copies = scratch / "copies";
            fs::create_directories(photos);
            fs::create_directories(copies);
            const fs::path url = makeSample(photos / "IMG_1.jpg", PhotoKind::jpeg);
            const Bytes before = withFillBytes(readBytes(url), c.beforeSegments, c.beforeScan);
            writeBytes(url, before);
            // Kept for the comparison of pictures, since the photo itself is replaced by the
            // in-place round.
            writeBytes(scratch / "original.jpg", before);

            const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)),
                                              copy ? intoCopies(copies) : inPlace());
            ASSERT_TRUE(result) << reasonOf(result);
            EXPECT_TRUE(ImageCheck::samePicture(scratch / "original.jpg", result->output, PhotoKind::jpeg));
            const Bytes after = readBytes(result->output);
            // The fill bytes before the scan are still there, as they were.
            const auto scanBefore = jpeg::layout(before)->scan;
            // The comparison begins six bytes before each scan and runs to the end of the file,
            // which takes in the five fill bytes as well as all the picture data. Both ends are
            // given for both files, so a difference in length counts as a mismatch too.
            const auto scanAfter = jpeg::layout(after)->scan;
            EXPECT_TRUE(std::equal(before.begin() + std::ptrdiff_t(scanBefore) - 6, before.end(),
                                   after.begin() + std::ptrdiff_t(scanAfter) - 6, after.end()));
            auto source = ImageSource::open(result->output);
            ASSERT_TRUE(source) << source.error();
            EXPECT_EQ(*source->properties().text(PropertyDictionary::exif, "DateTimeOriginal"), kNewDateText);
        }
    }
}

TEST(WriterImage, ExifToolReadsTheSameDateCaptionAndKeywordsEverywhere)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder scratch;
    const fs::path photos = scratch / "photos";
    const fs::path copies = scratch / "copies";
    fs::create_directories(photos);
    fs::create_directories(copies);
    // The description has blanks in front and a line break behind. The expected caption shows that
    // both are trimmed before the note is added in parentheses.
    const Samples::Properties extra{
        {PropertyDictionary::tiff, {{"ImageDescription", "  Beach\n"}}},
        {PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"family"}}}},
    };
    const std::string note = "Approximate date: Summer 2004";
    const std::string caption = "Beach (" + note + ")";
    // One planned keyword leads to two new ones: a note brings the general "Approximate date" with
    // it, followed by the specific text. Keywords that were there stay in front.
    const std::vector<std::string> keywords{"family", "Approximate date", "Summer 2004"};

    std::vector<fs::path> outputs;
    for (const Format& format : kFormats) {
        const fs::path url = makeSample(photos / format.name, format.kind, extra);
        const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate, note, "Summer 2004")),
                                          intoCopies(copies, kBerlin, false, true));
        ASSERT_TRUE(result) << format.name << ": " << reasonOf(result);
        outputs.push_back(result->output);
    }
    const nlohmann::json read = exifTool(outputs);
    // A failed or partial run of ExifTool gives fewer objects than files; stopping here keeps the
    // loop from reading past them.
    ASSERT_EQ(read.size(), outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Outputs were added in the order of the formats and ExifTool keeps the order of its
        // arguments, so one index serves all three lists.
        const Format& format = kFormats[i];
        SCOPED_TRACE(format.name);
        const nlohmann::json& tags = read[i];
        for (const char* key : {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate",
                                "XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate", "XMP-xmp:ModifyDate"})
            EXPECT_EQ(textOf(tags, key), kNewDateText) << key;
        for (const char* key : {"ExifIFD:OffsetTime", "ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTimeDigitized"})
            EXPECT_EQ(textOf(tags, key), "+02:00") << key;
        EXPECT_EQ(textOf(tags, "IFD0:ImageDescription"), caption);
        EXPECT_EQ(textOf(tags, "XMP-dc:Description"), caption);
        EXPECT_EQ(listOf(tags, "XMP-dc:Subject"), keywords);
        // The IPTC tags are checked for these two kinds. For the others, the XMP checks above show
        // that caption and keywords arrived.
        if (format.kind == PhotoKind::jpeg || format.kind == PhotoKind::tiff) {
            EXPECT_EQ(textOf(tags, "IPTC:Caption-Abstract"), caption);
            EXPECT_EQ(listOf(tags, "IPTC:Keywords"), keywords);
        }
        EXPECT_EQ(textOf(tags, "IFD0:Make"), "Sample Scanner");
        // A warning would mean that ExifTool found the rewritten metadata irregular even though
        // the values can be read.
        EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.dump(1);
        EXPECT_FALSE(tags.contains("ExifTool:Error")) << tags.dump(1);
    }
}

TEST(WriterImage, AKeywordLongerThanIptcAllowsIsWrittenIntoXmpOnly)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder scratch;
    const Samples::Properties extra{{PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"family"}}}}};
    const std::string longKeyword = "Holidays at the lake house with the whole family and the neighbours' dog";
    // An IPTC keyword holds at most 64 bytes. This check keeps the fixture honest if someone
    // rewords the text.
    ASSERT_GT(longKeyword.size(), 64u);
    for (const Format& format : kFormats) {
        if (format.kind != PhotoKind::jpeg && format.kind != PhotoKind::tiff) continue;  // the kinds with IPTC
        SCOPED_TRACE(format.name);
        const fs::path url = makeSample(scratch / format.name, format.kind, extra);
        const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate, "Approximate date: 2004", longKeyword)),
                                          inPlace());
        ASSERT_TRUE(result) << reasonOf(result);
        const nlohmann::json tags = exifTool({url}).at(0);
        // The long keyword is left out of the IPTC list, neither cut short nor a reason to refuse
        // the write. The shorter one that goes with the note still gets in, and the XMP list has
        // all three.
        EXPECT_EQ(listOf(tags, "IPTC:Keywords"), (std::vector<std::string>{"family", "Approximate date"}));
        EXPECT_EQ(listOf(tags, "XMP-dc:Subject"), (std::vector<std::string>{"family", "Approximate date", longKeyword}));
        EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.dump(1);
    }
}

TEST(WriterImage, OffsetTagsComeWithExifVersion0231AndPassValidation)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    struct Case {
        const char* version;  // written before, or nothing
        const char* expected;
    };
    for (const Format& format : kFormats) {
        if (format.kind != PhotoKind::jpeg && format.kind != PhotoKind::tiff) continue;
        // The offset tags belong to Exif 2.31. A missing version is added, an older one is raised
        // to 0231 and a newer one stays: 0232 must not be lowered.
        for (const Case& c : {Case{nullptr, "0231"}, Case{"0220", "0231"}, Case{"0232", "0232"}}) {
            SCOPED_TRACE(std::string(format.name) + " " + (c.version ? c.version : "none"));
            ScratchFolder scratch;
            const fs::path url = makeSample(scratch / format.name, format.kind);
            if (c.version) {
                auto image = Exiv2::ImageFactory::open(url.string());
                image->readMetadata();
                // The version is four characters of undefined type without a closing zero, hence
                // the explicit length of 4.
                Exiv2::DataValue version(reinterpret_cast<const Exiv2::byte*>(c.version), 4, Exiv2::invalidByteOrder,
                                         Exiv2::undefined);
                image->exifData()["Exif.Photo.ExifVersion"].setValue(&version);
                image->writeMetadata();
            }
            const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate)), inPlace(kBerlin, false, true));
            ASSERT_TRUE(result) << reasonOf(result);
            // True for a version that was missing and false for one that was merely raised, so the
            // snapshot can tell a tag that was added from one that had a value before.
            EXPECT_EQ(result->saved.exifVersionAdded, c.version == nullptr);
            std::string output;
            if (FILE* pipe = ::popen(("exiftool -a -j -G1 -validate -warning -ExifVersion -OffsetTimeOriginal '"
                                      + url.string() + "'").c_str(), "r")) {
                char buffer[4096];
                for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
                ::pclose(pipe);
            }
            const nlohmann::json tags = nlohmann::json::parse(output).at(0);
            EXPECT_EQ(textOf(tags, "ExifIFD:ExifVersion"), c.expected);
            EXPECT_EQ(textOf(tags, "ExifIFD:OffsetTimeOriginal"), "+02:00");
            // No validation warning names the version or the offset tags.
            for (const auto& [key, value] : tags.items())
                if (key.find("Warning") != std::string::npos || key.find("Validate") != std::string::npos) {
                    // Other warnings about the sample are tolerated. The test is concerned with
                    // those that mention the version or the offset tags.
                    const std::string text = value.dump();
                    EXPECT_EQ(text.find("ExifVersion"), std::string::npos) << text;
                    EXPECT_EQ(text.find("OffsetTime"), std::string::npos) << text;
                }
        }
    }
}

TEST(WriterImage, OtherDatesThatTheFileCarriesAgreeWithTheNewDate)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    sourcefixtures::Exiv2Values values;
    // IPTC splits a moment into a date and a time with its offset, and the photoshop property is a
    // third copy. Left as they were, they would contradict the new date in programs that read them
    // first.
    values.iptc = {{"Iptc.Application2.DateCreated", "2021-03-01"}, {"Iptc.Application2.TimeCreated", "09:15:00+01:00"}};
    values.xmp = {{"Xmp.photoshop.DateCreated", "2021-03-01T09:15:00"}};
    sourcefixtures::writeWithExiv2(url, values);
    const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), inPlace());
    ASSERT_TRUE(result) << reasonOf(result);
    // The snapshot holds the IPTC date in its stored form of eight digits, not in the form with
    // hyphens in which it was set.
    EXPECT_EQ(result->saved.values.at("iptcDateCreated"), std::vector<std::string>{"20210301"});
    EXPECT_EQ(result->saved.xmp.at("photoshop:DateCreated"), "2021-03-01T09:15:00");

    const nlohmann::json tags = exifTool({url}).at(0);
    EXPECT_EQ(textOf(tags, "IPTC:DateCreated"), "2004:07:04");
    // Offset tags are off in this write, yet the time carries +02:00, because an offset is part of
    // the IPTC time format.
    EXPECT_EQ(textOf(tags, "IPTC:TimeCreated"), "12:30:00+02:00");
    EXPECT_EQ(textOf(tags, "XMP-photoshop:DateCreated"), kNewDateText);
    EXPECT_EQ(textOf(tags, "ExifIFD:DateTimeOriginal"), kNewDateText);
}

TEST(WriterImage, IptcBlocksStayInStepWithTheXmp)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    // IPTC keywords and XMP keywords that differ, an IPTC creation date, and
    // for JPEG and TIFF the digest by which other programs tell whether the
    // IPTC block was changed behind the XMP's back. A PNG keeps its IPTC
    // block in a legacy text profile.
    const Format formats[] = {{PhotoKind::jpeg, "IMG_1.jpg"}, {PhotoKind::tiff, "IMG_1.tif"}, {PhotoKind::png, "IMG_1.png"}};
    ScratchFolder scratch;
    std::vector<fs::path> outputs;
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        const fs::path url = makeSample(scratch / format.name, format.kind);
        // ExifTool sets up the file here, so the starting point does not depend on the code under
        // test. Without -overwrite_original it would leave a backup beside the photo.
        std::string command = "exiftool -q -q -overwrite_original -IPTC:Keywords=family -IPTC:DateCreated=2001:02:03 "
                              "-XMP-dc:Subject=vacation ";
        if (format.kind != PhotoKind::png) command += "-IPTCDigest=new ";
        ASSERT_EQ(std::system((command + shellQuoted(url.string())).c_str()), 0);

        const auto result = Writer::write(
            itemFor(url, format.kind, plannedAt(kNewDate, "Approximate date: Summer 2004", "Summer 2004")), inPlace());
        ASSERT_TRUE(result) << reasonOf(result);
        EXPECT_EQ(result->saved.values.at("iptcDateCreated"), std::vector<std::string>{"20010203"});
        EXPECT_EQ(result->saved.values.at("iptcKeywords"), std::vector<std::string>{"family"});
        outputs.push_back(url);
    }
    const nlohmann::json read = exifTool(outputs);
    ASSERT_EQ(read.size(), outputs.size());
    // The two lists are united and both blocks get the result: the IPTC keyword first, then the
    // one from the XMP, then the two new ones. Writing each block from its own old list would
    // leave them different for good.
    const std::vector<std::string> keywords{"family", "vacation", "Approximate date", "Summer 2004"};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(formats[i].name);
        const nlohmann::json& tags = read[i];
        EXPECT_EQ(listOf(tags, "IPTC:Keywords"), keywords);
        EXPECT_EQ(listOf(tags, "XMP-dc:Subject"), keywords);
        EXPECT_EQ(textOf(tags, "IPTC:Caption-Abstract"), "Approximate date: Summer 2004");
        EXPECT_EQ(textOf(tags, "IPTC:DateCreated"), "2004:07:04");
        // The fixture set an IPTC date without a time. The write adds the time, so that the pair
        // names the full moment.
        EXPECT_EQ(textOf(tags, "IPTC:TimeCreated"), "12:30:00+02:00");
        if (formats[i].kind != PhotoKind::png) {
            // The first digest is the one stored in the file and the second is computed by
            // ExifTool from the IPTC block as it is now. They agree only if the writer renewed the
            // stored one after changing the block.
            EXPECT_EQ(textOf(tags, "Photoshop:IPTCDigest"), textOf(tags, "File:CurrentIPTCDigest"));
            EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.dump(1);
        }
    }
}

TEST(WriterImage, JpegKeepsItsOtherExifFieldsAndMakerNote)
{
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    // The maker of the camera has to be set for the vendor's own tags to be understood. Maker
    // notes can hold offsets into the data around them, so rewriting the EXIF block may break them
    // even when their bytes are kept; reading the owner name afterwards is the proof.
    sourcefixtures::writeWithExiv2(url, exifValues({{"Exif.Image.Make", "Canon"},
                                                    {"Exif.Image.Model", "Canon EOS 5D"},
                                                    {"Exif.Image.Artist", "Grandpa"},
                                                    {"Exif.Canon.OwnerName", "Quill Tester"},
                                                    {"Exif.Photo.ExposureTime", "1/125"}}));
    const nlohmann::json before = exifTool({url}).at(0);
    // Makes sure that the maker note was created and can be read before the write. Otherwise the
    // comparison below could match two absent values.
    ASSERT_EQ(textOf(before, "Canon:OwnerName"), "Quill Tester") << before.dump(1);
    const Bytes original = readBytes(url);

    const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), inPlace());
    ASSERT_TRUE(result) << reasonOf(result);
    EXPECT_EQ(ImageCheck::jpegImageData(readBytes(url)), ImageCheck::jpegImageData(original));

    const nlohmann::json after = exifTool({url}).at(0);
    EXPECT_EQ(textOf(after, "ExifIFD:DateTimeOriginal"), kNewDateText);
    // Compared with the reading from before the write. Software is on the list too, so a writer
    // that put its own name there would be noticed.
    for (const char* key : {"IFD0:Make", "IFD0:Model", "IFD0:Artist", "IFD0:Software", "Canon:OwnerName",
                            "ExifIFD:ExposureTime"})
        EXPECT_EQ(textOf(after, key), textOf(before, key)) << key;
    EXPECT_FALSE(after.contains("ExifTool:Warning")) << after.dump(1);
}

// --- File dates and offsets -----------------------------------------------------

TEST(WriterImage, FileDatesFollowSetFileDates)
{
    const Instant oldDate = wallClock("2010:05:06 07:08:09", "UTC");
    for (const bool copy : {true, false}) {
        for (const bool setFileDates : {true, false}) {
            SCOPED_TRACE(std::string(copy ? "copy" : "in place") + (setFileDates ? ", set" : ", kept"));
            ScratchFolder scratch;
            const fs::path copies = scratch / "copies";
            fs::create_directories(copies);
            const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
            // Given a date far from both the present and the planned one, so each possible outcome
            // can be recognized.
            ASSERT_TRUE(FileOps::setModificationDate(url, oldDate));

            const WriteOptions options =
                copy ? intoCopies(copies, kBerlin, setFileDates) : inPlace(kBerlin, setFileDates);
            const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), options);
            ASSERT_TRUE(result) << reasonOf(result);
            // The snapshot has the old file date in all four rounds, whether or not the write goes
            // on to change it.
            EXPECT_NEAR(*result->saved.modified, oldDate, 1e-3);
            const auto times = FileOps::times(result->output);
            ASSERT_TRUE(times && times->modified);
            // Switched off, even a fresh copy gets the date of its original and not the time of
            // copying. The tolerance of a millisecond allows for an Instant being a floating-point
            // number of seconds.
            EXPECT_NEAR(*times->modified, setFileDates ? kNewDate : oldDate, 1e-3);
            if (copy) {
                // Making a copy must not touch the file dates of the original.
                EXPECT_NEAR(*FileOps::times(url)->modified, oldDate, 1e-3);
            }
        }
    }
}

TEST(WriterImage, OffsetTagsFollowWriteOffset)
{
    struct Case {
        const char* name;
        std::optional<std::string> existingOffset;
        ZoneId zone;
        bool writeOffset;
        std::optional<std::string> expectedOffset;  // OffsetTimeOriginal afterwards; nothing: the write fails
    };
    // With the offset on, the tag follows the zone of the write whatever stood there before. With
    // it off, an existing tag stays, which works as long as it names the same offset; a different
    // one makes the write fail, as the failure tests show.
    const Case cases[] = {
        {"on, none before", std::nullopt, kBerlin, true, "+02:00"},
        {"off, none before", std::nullopt, kBerlin, false, std::nullopt},
        {"on, replaces a different offset", "+05:30", "UTC", true, "+00:00"},
        {"off, the same offset kept", "+02:00", kBerlin, false, "+02:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
        if (c.existingOffset)
            sourcefixtures::writeWithExiv2(url, exifValues({{"Exif.Photo.OffsetTimeOriginal", *c.existingOffset}}));
        // Taken in the zone of the case, so the text written is the same throughout while the
        // instant differs: 12:30 is 10:30 UTC for Berlin and 12:30 UTC for the zone UTC.
        const Instant date = wallClock(kNewDateText, c.zone);
        const auto result =
            Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(date)), inPlace(c.zone, false, c.writeOffset));
        ASSERT_TRUE(result) << reasonOf(result);
        auto source = ImageSource::open(url);
        ASSERT_TRUE(source);
        const std::string* offset = source->properties().text(PropertyDictionary::exif, "OffsetTimeOriginal");
        EXPECT_EQ(offset ? std::optional<std::string>(*offset) : std::nullopt, c.expectedOffset);
        // OffsetTime belongs to the modification date and is absent from the fixtures. It appears
        // exactly when offsets are written, also in the case where an old OffsetTimeOriginal is
        // kept.
        EXPECT_EQ(source->properties().text(PropertyDictionary::exif, "OffsetTime") != nullptr, c.writeOffset);
        // The reader prefers the offset in the file to the zone it is given, so tag and wall-clock
        // time together have to lead back to the planned instant.
        EXPECT_EQ(readExifDates(source->properties(), c.zone).taken, date);
    }
}

// --- Failures ---------------------------------------------------------------------

// A PNG whose compressed picture data cannot be inflated; its chunks are
// intact, so it is read and rewritten, and only the picture check can tell.
void makeCorruptPng(const fs::path& url)
{
    makeSample(url, PhotoKind::png);
    Bytes png = readBytes(url);
    auto chunks = parsePngChunks(png);
    ASSERT_TRUE(chunks);
    for (const PngChunk& c : *chunks) {
        if (c.type != "IDAT") continue;
        Bytes data(png.begin() + c.dataOffset(), png.begin() + c.dataOffset() + c.length);
        data[0] = 0x00;  // no valid zlib header
        data[1] = 0x00;
        // Built again with a correct CRC, so a check of the chunks finds nothing wrong. With the
        // old CRC the file could be refused earlier and the picture check would not be reached.
        const Bytes replaced = pngChunk("IDAT", data);
        // The data has kept its length, so the new chunk fits exactly over the old one and nothing
        // behind it moves.
        std::copy(replaced.begin(), replaced.end(), png.begin() + c.offset);
        // Spoiling the start of the stream is enough, since everything that follows depends on it.
        break;
    }
    writeBytes(url, png);
}

TEST(WriterFailure, NothingIsLeftBehindAndTheOriginalStaysAsItWas)
{
    struct Case {
        const char* name;
        const char* file;
        PhotoKind kind;
        std::function<void(const fs::path&)> make;
        ZoneId zone;
        WriteError expected;
        // Marks the cases that rely on permission bits; they are passed over when the tests run as
        // root.
        bool needsPermissions = false;
    };
    const Case cases[] = {
        // An EXIF block that no writer can keep readable: told in our words.
        {"a JPEG whose IFD0 cannot be followed", "IMG_1.jpg", PhotoKind::jpeg,
         [](const fs::path& url) {
             makeSample(url, PhotoKind::jpeg);
             // A big-endian TIFF header whose directory offset is 0x7000, or 28,672, in a block of
             // 26 bytes. The one entry behind the header is well formed, but nothing points to it.
             const Bytes tiff{'M', 'M', 0, 42, 0, 0, 0x70, 0, 0, 1, 0x01, 0x0f, 0, 2, 0, 0, 0, 4, 'S', 'O', 'N', 0, 0, 0, 0, 0};
             const std::string_view signature("Exif\0\0", 6);
             // The length of a segment counts its own two bytes but not the marker: 2 + 6 + 26 =
             // 34.
             const std::size_t length = 2 + signature.size() + tiff.size();
             Bytes segment{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
             segment.insert(segment.end(), signature.begin(), signature.end());
             segment.insert(segment.end(), tiff.begin(), tiff.end());
             Bytes jpeg = readBytes(url);
             // Position 2 is right behind the start marker, so this block comes before the one
             // that the sample already has.
             jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
             writeBytes(url, jpeg);
         },
         kBerlin, WriteError::damagedExif()},
        // Nothing was compared: the original's picture does not decode.
        {"the original's picture cannot be decoded", "IMG_1.png", PhotoKind::png, makeCorruptPng, kBerlin,
         WriteError::pictureUndecodable()},
        {"date reads back in another offset", "IMG_1.jpg", PhotoKind::jpeg,
         [](const fs::path& url) {
             makeSample(url, PhotoKind::jpeg);
             // The write leaves this offset alone because offsets are off. 12:30 meant for UTC
             // then reads back as 12:30 at +05:30, which is 07:00 UTC, and the check of the
             // written date refuses it.
             sourcefixtures::writeWithExiv2(url, exifValues({{"Exif.Photo.OffsetTimeOriginal", "+05:30"}}));
         },
         "UTC", WriteError::dateNotSaved()},
        {"not a picture", "IMG_1.jpg", PhotoKind::jpeg,
         [](const fs::path& url) { writeBytes(url, sourcefixtures::toBytes("not a picture at all")); }, kBerlin,
         WriteError::unreadable()},
        {"embedded XMP that cannot be read", "IMG_1.jpg", PhotoKind::jpeg,
         [](const fs::path& url) {
             makeSample(url, PhotoKind::jpeg);
             // An APP1 XMP segment whose packet breaks off: replacing it
             // would lose whatever the packet held.
             const std::string payload = std::string("http://ns.adobe.com/xap/1.0/", 29)
                 + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                   "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description";
             Bytes jpeg = readBytes(url);
             const std::size_t length = payload.size() + 2;
             // The packet is longer than the EXIF block above, but both bytes of the length are
             // filled in the same way. The signature in front of it takes 29 bytes with its
             // closing zero, which the explicit count keeps in the text.
             Bytes segment{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
             segment.insert(segment.end(), payload.begin(), payload.end());
             jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
             writeBytes(url, jpeg);
         },
         kBerlin, WriteError::cantWrite("its XMP metadata couldn\u2019t be read")},
        // A small file that declares a picture beyond what the picture check
        // decodes, in a form that its proof from the decoder's input does
        // not take: refused for its size, not taken for a changed picture.
        {"a TIFF too large to check", "IMG_1.tif", PhotoKind::tiff,
         [](const fs::path& url) { writeBytes(url, sourcefixtures::tiffDeclaring(60000, 60000)); }, kBerlin,
         WriteError::cantWrite(pictureTooLargeReason())},
        {"a RAW format where a TIFF is expected", "IMG_1.tif", PhotoKind::tiff,
         [](const fs::path& url) { sourcefixtures::writeDng(url); }, kBerlin, WriteError::cantCreate()},
        {"file cannot be read", "IMG_1.jpg", PhotoKind::jpeg,
         [](const fs::path& url) {
             makeSample(url, PhotoKind::jpeg);
             fs::permissions(url, fs::perms::none, fs::perm_options::replace);
         },
         kBerlin, WriteError::unreadable(), true},
    };
    for (const Case& c : cases) {
        for (const bool copy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", into a copy" : ", in place"));
            if (c.needsPermissions && ::geteuid() == 0) continue;  // permissions do not stop root
            ScratchFolder scratch;
            const fs::path photos = scratch / "photos";
            const fs::path copies = scratch / "copies";
            fs::create_directories(photos);
            fs::create_directories(copies);
            const fs::path url = photos / c.file;
            c.make(url);
            const auto timesBefore = FileOps::times(url);
            // The original has to be read for the comparison even where the case has taken its
            // permissions away. They are added here and removed again two lines below, before the
            // write. This does not disturb the modification time noted above.
            fs::permissions(url, fs::perms::owner_read, fs::perm_options::add);
            const Bytes before = readBytes(url);
            if (c.needsPermissions) fs::permissions(url, fs::perms::none, fs::perm_options::replace);

            const Instant date = wallClock(kNewDateText, c.zone);
            // File dates are switched on, so a failed write that had already begun to set them
            // would be seen in the times compared below.
            const auto result = Writer::write(itemFor(url, c.kind, plannedAt(date)),
                                              copy ? intoCopies(copies, c.zone, true) : inPlace(c.zone, true));
            ASSERT_FALSE(result);
            // File errors are the other kind of failure. These cases have to end in one of the
            // worded write errors, and the next line can then take it out.
            ASSERT_TRUE(std::holds_alternative<WriteError>(result.error())) << reasonOf(result);
            EXPECT_EQ(std::get<WriteError>(result.error()), c.expected) << reasonOf(result);

            fs::permissions(url, fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(readBytes(url), before);
            EXPECT_EQ(FileOps::times(url)->modified, timesBefore->modified);
            // The folder listing includes hidden names, so a temporary file left by the failed
            // write would show up here.
            EXPECT_EQ(namesIn(photos), std::set<std::string>{c.file});
            EXPECT_EQ(namesIn(copies), std::set<std::string>{});
        }
    }
}

// Copy calls put in place of the kernel's: one that counts what it copies,
// and one that copies half of what is asked and then reports the source's end.
std::atomic<std::uint64_t> copiedByKernel{0};

// Stands in for the system call and passes it on unchanged, adding up the bytes. The total later
// proves that the picture data took this route and was not read and written by the program.
long countingCopy(int from, std::int64_t* fromOffset, int to, std::int64_t* toOffset, std::size_t length)
{
    // The kernel moves the offsets it is given. Working on local ones leaves those of the caller
    // as they were, so the caller has to judge the progress by the returned count.
    loff_t in = *fromOffset, out = *toOffset;
    const ssize_t n = ::copy_file_range(from, &in, to, &out, length, 0);
    if (n > 0) copiedByKernel += std::uint64_t(n);
    return n;
}

long halfCopy(int from, std::int64_t* fromOffset, int to, std::int64_t* toOffset, std::size_t length)
{
    // Switches with each call on this thread: one call copies, the next reports the end. Asked for
    // 1,000 bytes, the first call delivers 500, and the second returns 0 although the other 500
    // are still to come.
    static thread_local bool ended = false;
    ended = !ended;
    if (!ended) return 0;
    loff_t in = *fromOffset, out = *toOffset;
    // Half of a single byte would be 0 and look like the end of the source at once; at least one
    // byte keeps this call a copy.
    const ssize_t n = ::copy_file_range(from, &in, to, &out, std::max<std::size_t>(length / 2, 1), 0);
    if (n > 0) copiedByKernel += std::uint64_t(n);
    return n;
}

TEST(WriterFailure, APictureThatDoesNotComeOverWholeIsAFailureAndTheOriginalStays)
{
    // With film grain, so that the picture data spans many pages.
    const auto image = sourcefixtures::grainyPrint(3, Samples::Tone::nineties);
    ASSERT_TRUE(image);
    struct Case {
        const char* name;
        FileOps::CopyRangeCall call;
        bool written;
    };
    for (const Case& c : {Case{"whole", countingCopy, true}, Case{"short", halfCopy, false}}) {
        for (const bool copy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", into a copy" : ", in place"));
            ScratchFolder scratch;
            const fs::path photos = scratch / "photos";
            const fs::path copies = scratch / "copies";
            fs::create_directories(photos);
            fs::create_directories(copies);
            const fs::path url = photos / "IMG_1.jpg";
            ASSERT_TRUE(Samples::write(*image, url, PhotoKind::jpeg, wallClock(kScanDateText, kBerlin), kBerlin));
            // The bytes of the original serve both outcomes: the good write must have kept the
            // picture data, and the failed one must have kept the whole file.
            const Bytes before = readBytes(url);

            copiedByKernel = 0;
            // Replaces the copy call for the entire process. It is put back right after the write
            // and before the first check, so a check that ends the test cannot leave it in place
            // for other tests.
            FileOps::setCopyRangeCallForTesting(c.call);
            const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)),
                                              copy ? intoCopies(copies) : inPlace());
            FileOps::setCopyRangeCallForTesting(nullptr);
            // The picture data came from the original by the kernel's copy.
            EXPECT_GT(copiedByKernel.load(), c.written ? before.size() / 2 : 0);
            // A copy that ends early has to fail the write. A file with half a picture may carry a
            // correct date and must still not replace the photo.
            EXPECT_EQ(bool(result), c.written) << reasonOf(result);
            if (c.written) {
                const fs::path output = copy ? copies / "IMG_1.jpg" : url;
                EXPECT_TRUE(ImageCheck::sameJpegImageData(readBytes(output), before));
                auto source = ImageSource::open(output);
                ASSERT_TRUE(source) << source.error();
                EXPECT_EQ(*source->properties().text(PropertyDictionary::exif, "DateTimeOriginal"), kNewDateText);
                continue;
            }
            EXPECT_EQ(readBytes(url), before);
            EXPECT_EQ(namesIn(photos), std::set<std::string>{"IMG_1.jpg"});
            EXPECT_EQ(namesIn(copies), std::set<std::string>{});
        }
    }
}

TEST(WriterFailure, APictureCheckThatDidNotPassGivesTheTrueReason)
{
    struct Case {
        const char* name;
        ImageType type;
        int width;
        int height;
        std::uint64_t fileSize;
        WriteError expected;
    };
    const WriteError tooLarge = WriteError::cantWrite(pictureTooLargeReason());
    // What counts is the declared size and, for some types, how it compares with the file. 400
    // megapixels in a PNG of 100,000 bytes are 4,000 pixels to the byte and too many; in a TIFF of
    // 50,000,000 bytes they are one bit for each pixel and acceptable. The JPEG and RAW cases keep
    // the plain reason even at 1.2 gigapixels.
    const Case cases[] = {
        {"an ordinary PNG", ImageType::png, 4000, 3000, 5'000'000, WriteError::changedPicture()},
        {"a PNG of 1.2 gigapixels", ImageType::png, 40000, 30000, 50'000'000, tooLarge},
        {"a small PNG file claiming 400 megapixels", ImageType::png, 20000, 20000, 100'000, tooLarge},
        {"a TIFF of 1.2 gigapixels", ImageType::tiff, 40000, 30000, 500'000'000, tooLarge},
        {"a bilevel-sized TIFF of 400 megapixels", ImageType::tiff, 20000, 20000, 50'000'000,
         WriteError::changedPicture()},
        {"a HEIC of 100 megapixels in a small file", ImageType::heic, 10000, 10000, 200'000, tooLarge},
        {"a JPEG of 1.2 gigapixels", ImageType::jpeg, 40000, 30000, 500'000'000, WriteError::changedPicture()},
        {"a RAW file", ImageType::raw, 40000, 30000, 500'000'000, WriteError::changedPicture()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dimensions are enough: the choice of the reason rests on numbers, and no picture has
        // to exist.
        ImageProperties properties;
        properties.pixelWidth = c.width;
        properties.pixelHeight = c.height;
        EXPECT_EQ(pictureCheckFailure(c.type, properties, c.fileSize), c.expected);
    }
}

TEST(WriterFailure, AFolderThatRefusesNewFilesGivesTheFileSystemsError)
{
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copies folder" : "photo's folder");
        ScratchFolder scratch;
        const fs::path photos = scratch / "photos";
        const fs::path copies = scratch / "copies";
        fs::create_directories(photos);
        fs::create_directories(copies);
        const fs::path url = makeSample(photos / "IMG_1.jpg", PhotoKind::jpeg);
        const Bytes before = readBytes(url);

        // Locks the folder that the new file is created in, which for an in-place write is the
        // photo's own. The photo is already there, because none could be added now.
        ReadOnlyFolder locked(copy ? copies : photos);
        if (!locked.works()) GTEST_SKIP() << "this system cannot make a folder refuse new files";
        const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)),
                                          copy ? intoCopies(copies) : inPlace());
        ASSERT_FALSE(result);
        // The file system's error itself, with the file and the folder it
        // was saved into, told as the reason the date couldn't be written.
        ASSERT_TRUE(std::holds_alternative<FileError>(result.error())) << failureReason(result.error());
        const FileError& error = std::get<FileError>(result.error());
        // The error keeps its parts: what was tried, for which file, in which folder and with
        // which system error. The message further down is put together from them.
        EXPECT_EQ(error.action, FileError::Action::save);
        // Names the photo and not the hidden temporary file whose creation failed; that name would
        // mean nothing to the user.
        EXPECT_EQ(error.file.filename(), "IMG_1.jpg");
        EXPECT_EQ(error.where(), copy ? copies : photos);
        EXPECT_TRUE(error.code);
        EXPECT_TRUE(error.stoppedWrite);
        // The message names the folder by its last part, not by the full path.
        const std::string folderName = copy ? "copies" : "photos";
        EXPECT_EQ(failureReason(result.error()),
                  "The date couldn\u2019t be written (The file \u201CIMG_1.jpg\u201D couldn\u2019t be saved in the "
                  "folder \u201C" + folderName + "\u201D: " + error.code.message() + ").");
        EXPECT_EQ(readBytes(url), before);
        EXPECT_EQ(namesIn(photos), std::set<std::string>{"IMG_1.jpg"});
        EXPECT_EQ(namesIn(copies), std::set<std::string>{});
    }
}

TEST(WriterFailure, AMissingCopiesFolderIsCantWrite)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    // The copies folder is expected to exist. The writer reports the system's message and, as the
    // listing at the end shows, does not create the folder itself.
    const auto result =
        Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), intoCopies(scratch / "missing"));
    ASSERT_FALSE(result);
    EXPECT_EQ(failureReason(result.error()),
              "The date couldn\u2019t be written (The file \u201CIMG_1.jpg\u201D couldn\u2019t be saved in the folder "
              "\u201Cmissing\u201D: No such file or directory).");
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"IMG_1.jpg"});
}

// --- Room for dated copies ----------------------------------------------------------

// A file system of 100 GB (margin: 1 GB) with `available` bytes free.
CopySpace spaceWith(std::uint64_t available)
{
    // The free space comes from a function, so a test can claim any disk. The number is captured
    // by value because the function is called after this one has returned.
    return CopySpace([available]() -> FileOps::Result<FileOps::DiskSpace> {
        return FileOps::DiskSpace{available, std::uint64_t(100) << 30};
    });
}

// A photo prepared on its own, with the free space of `space`.
std::expected<Writer::Prepared, WriteFailure> prepareWith(const BatchItem& item, const WriteOptions& options,
                                                          const CopySpace& space)
{
    // The place is settled before the preparation, which needs it. A failure there is passed on
    // unchanged, so callers see one kind of result for both steps.
    auto place = Writer::placeOf(item, options);
    if (!place) return std::unexpected(place.error());
    return Writer::prepare(item, options, *place, space);
}

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

TEST(WriterCopySpace, TheMarginIsOnePercentBetween256MBAnd4GB)
{
    struct Case {
        std::uint64_t total;
        std::uint64_t margin;
    };
    // One percent of 8 GB is about 82 MB and is raised to 256 MB. One percent of 100 GB is 1 GB
    // and stays. One percent of 4 TB is about 41 GB and is cut to 4 GB. An unknown total of 0 gets
    // the lower bound.
    const Case cases[] = {
        {0, 256 * kMiB},
        {std::uint64_t(8) << 30, 256 * kMiB},
        {std::uint64_t(100) << 30, std::uint64_t(1) << 30},
        {std::uint64_t(4) << 40, std::uint64_t(4) << 30},
    };
    for (const Case& c : cases) EXPECT_EQ(CopySpace::margin(c.total), c.margin) << c.total;
}

TEST(WriterCopySpace, ReservationsCountUntilTheirCopyIsMade)
{
    // Leaves 10 MB to use above the margin of 1 GB. The first reservation of 6 MB leaves 4, which
    // is too little for the second.
    const CopySpace space = spaceWith((std::uint64_t(1) << 30) + 10 * kMiB);
    // The reservation holds its share for as long as the object lives. It has to be kept in a
    // variable; dropped at once, it would count for nothing.
    auto first = space.reserve(6 * kMiB);
    ASSERT_TRUE(first);
    // Together the two would eat into the margin.
    const auto second = space.reserve(6 * kMiB);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().errorDescription(),
              "The date couldn\u2019t be written (the copy would leave less than 1024 MB free on the disk of the "
              "copies folder).");
    // Assigning an empty reservation lets the 6 MB go, and the same request that was refused
    // before now succeeds.
    first = CopySpace::Reservation();
    EXPECT_TRUE(space.reserve(6 * kMiB));
    // A file system that cannot say how much is free refuses nothing.
    const CopySpace unknown([]() -> FileOps::Result<FileOps::DiskSpace> {
        return std::unexpected(std::make_error_code(std::errc::function_not_supported));
    });
    // A request of 2 to the power of 50 bytes goes through, so an unknown amount of free space is
    // not treated as none.
    EXPECT_TRUE(unknown.reserve(std::uint64_t(1) << 50));
}

TEST(WriterCopySpace, ACopyThatWouldFillTheDiskIsRefusedAndNothingIsLeft)
{
    ScratchFolder scratch;
    fs::create_directories(scratch / "photos");
    const fs::path url = makeSample(scratch / "photos" / "IMG_1.jpg", PhotoKind::jpeg);
    const Bytes original = readBytes(url);
    const fs::path copies = scratch / "copies";
    fs::create_directories(copies);
    const BatchItem item = itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate));

    // Only 1,000 bytes are left above the margin, less than the sample photo needs. The refusal
    // comes at the preparation, before a copy has its name in the folder.
    const auto refused = prepareWith(item, intoCopies(copies), spaceWith((std::uint64_t(1) << 30) + 1000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(failureReason(refused.error()),
              "The date couldn\u2019t be written (the copy would leave less than 1024 MB free on the disk of the "
              "copies folder).");
    EXPECT_TRUE(namesIn(copies).empty());
    EXPECT_EQ(readBytes(url), original);

    auto prepared = prepareWith(item, intoCopies(copies), spaceWith((std::uint64_t(1) << 30) + 10 * kMiB));
    ASSERT_TRUE(prepared) << failureReason(prepared.error());
    // The preparation by itself is half of the work; the commit gives the copy its final name.
    ASSERT_TRUE(prepared->commit());
    EXPECT_EQ(namesIn(copies), std::set<std::string>{"IMG_1.jpg"});
}

TEST(WriterCopySpace, ASparseRawCopyNeedsOnlyTheBlocksItsOriginalTakes)
{
    // A RAW file 1 GB long that holds 64 KB: its copy needs 64 KB, which a
    // disk with 1 MB above the margin has, and stays as sparse.
    ScratchFolder scratch;
    fs::create_directories(scratch / "photos");
    const fs::path url = scratch / "photos" / "DSC_0001.NEF";
    constexpr off_t length = off_t(1) << 30;
    {
        const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string data(64 << 10, 'r');
        // Data is written at the beginning, and the next call sets the length to 1 GB. Everything
        // in between is a hole that reads as zeros and takes no blocks.
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), ssize_t(data.size()));
        ASSERT_EQ(::ftruncate(fd, length), 0);
        ASSERT_EQ(::close(fd), 0);
    }
    const std::uint64_t allocated = FileOps::allocatedBytes(url).value_or(0);
    // A file system without holes has allocated the full length, and one that reports 0 cannot
    // say. Neither allows the comparison that follows.
    if (allocated == 0 || allocated > kMiB) GTEST_SKIP() << "the file system of " << scratch.path() << " keeps no holes";
    const fs::path copies = scratch / "copies";
    fs::create_directories(copies);

    // One megabyte above the margin is plenty for 64 KB and far too little for 1 GB, so success
    // proves that the blocks were counted and not the length.
    auto prepared = prepareWith(itemFor(url, PhotoKind::raw, plannedAt(kNewDate)), intoCopies(copies),
                                    spaceWith((std::uint64_t(1) << 30) + kMiB));
    ASSERT_TRUE(prepared) << failureReason(prepared.error());
    const auto output = prepared->commit();
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, copies / "DSC_0001.NEF");
    EXPECT_EQ(fs::file_size(*output), std::uintmax_t(length));
    // The copy may take a megabyte more, for file systems that allocate in larger units. If its
    // blocks cannot be read, the largest number makes the check fail.
    EXPECT_LE(FileOps::allocatedBytes(*output).value_or(UINT64_MAX), allocated + kMiB);

    // Short of those 64 KB, it is refused.
    const auto refused = prepareWith(itemFor(url, PhotoKind::raw, plannedAt(kNewDate)), intoCopies(copies),
                                         spaceWith((std::uint64_t(1) << 30) + 1000));
    // The same photo with 1,000 bytes to spare: the check is still made for sparse files and not
    // skipped.
    ASSERT_FALSE(refused);
    EXPECT_NE(failureReason(refused.error()).find("free on the disk of the copies folder"), std::string::npos);
}

// --- Dated-copy names ---------------------------------------------------------------

TEST(WriterUnique, DatedCopiesOfOnePhotoGetNumberedNames)
{
    ScratchFolder scratch;
    const fs::path copies = scratch / "copies";
    fs::create_directories(copies);
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    std::vector<std::string> outputs;
    // The original has no copy beside its name in the first round, so the plain name is used.
    // Later rounds find it taken and count from 2, with a space before the number and the
    // extension kept at the end.
    for (int i = 0; i < 3; ++i) {
        const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), intoCopies(copies));
        ASSERT_TRUE(result) << reasonOf(result);
        outputs.push_back(result->output.filename().string());
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{"IMG_1.jpg", "IMG_1 2.jpg", "IMG_1 3.jpg"}));
}

TEST(WriterUnique, TakenNamesAndRawSidecars)
{
    struct Case {
        std::vector<std::string> existing;  // a name ending in "/" is a folder
        std::string wanted;
        std::string expected;
    };
    // For a RAW name, the sidecar that would go with it has to be free as well: with IMG_1.NEF and
    // "IMG_1 2.xmp" present, both 1 and 2 are ruled out and 3 is chosen. A JPEG has no sidecar and
    // ignores such files. A folder blocks a name like a file does, and only the last extension
    // moves behind the number.
    const Case cases[] = {
        {{}, "IMG_1.jpg", "IMG_1.jpg"},
        {{"IMG_1.jpg", "IMG_1 2.jpg"}, "IMG_1.jpg", "IMG_1 3.jpg"},
        {{"IMG_1.xmp"}, "IMG_1.NEF", "IMG_1 2.NEF"},
        {{"IMG_1.xmp", "IMG_1 2.xmp"}, "IMG_1.NEF", "IMG_1 3.NEF"},
        {{"IMG_1.NEF", "IMG_1 2.xmp"}, "IMG_1.NEF", "IMG_1 3.NEF"},
        {{"IMG_1.xmp"}, "IMG_1.jpg", "IMG_1.jpg"},
        {{"IMG_1.jpg/"}, "IMG_1.jpg", "IMG_1 2.jpg"},
        {{"scan"}, "scan", "scan 2"},
        {{"a.b.JPG"}, "a.b.JPG", "a.b 2.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        ScratchFolder scratch;
        for (const std::string& name : c.existing) {
            if (name.back() == '/')
                fs::create_directories(scratch / name.substr(0, name.size() - 1));
            else
                writeBytes(scratch / name, sourcefixtures::toBytes("x"));
        }
        EXPECT_EQ(Writer::unique(scratch / c.wanted), scratch / c.expected);
    }
}

// --- RAW --------------------------------------------------------------------------

// A camera RAW file from the corpus, copied into the folder under the name.
std::optional<fs::path> corpusRaw(const fs::path& folder, const std::string& name)
{
    // The test pictures may not be present on every machine. The empty result lets each caller
    // skip its test with a message instead of failing.
    const fs::path source = fs::path(QM_CORPUS_DIR) / "et-Nikon.nef";
    if (!fs::exists(source)) return std::nullopt;
    fs::create_directories(folder);
    fs::copy_file(source, folder / name);
    return folder / name;
}

TEST(WriterRaw, InPlaceWritesOnlyTheSidecar)
{
    ScratchFolder scratch;
    const auto url = corpusRaw(scratch / "photos", "DSC_0001.NEF");
    if (!url) GTEST_SKIP() << "no corpus RAW file in " << QM_CORPUS_DIR;
    const Instant oldDate = wallClock("2010:05:06 07:08:09", "UTC");
    // An old date on the RAW file, to show later that writing twice beside it has left it alone.
    ASSERT_TRUE(FileOps::setModificationDate(*url, oldDate));
    const Bytes raw = readBytes(*url);
    const fs::path sidecar = scratch / "photos" / "DSC_0001.xmp";

    // File dates and offsets are both switched on here, to show that neither leads to a change of
    // the RAW file when writing in place.
    const auto first = Writer::write(itemFor(*url, PhotoKind::raw, plannedAt(kNewDate, "Approximate date: 2004")),
                                     inPlace(kBerlin, true, true));
    ASSERT_TRUE(first) << reasonOf(first);
    EXPECT_EQ(first->output, *url);
    // No sidecar existed before, and the snapshot says so by leaving this unset. That is different
    // from an empty sidecar and is what makes a restore delete the new file.
    EXPECT_FALSE(first->saved.sidecar);
    EXPECT_TRUE(first->saved.values.empty());
    EXPECT_TRUE(first->saved.xmp.empty());
    EXPECT_NEAR(*first->saved.modified, oldDate, 1e-3);
    const std::string firstSidecar = FileOps::readFile(sidecar).value_or("");
    EXPECT_EQ(Sidecar::date(firstSidecar, kBerlin), kNewDate);
    // The sidecar is new, and its date is not set to the planned one either.
    EXPECT_GT(*FileOps::times(sidecar)->modified, wallClock("2020:01:01 00:00:00", "UTC"));

    const Instant later = wallClock("2005:08:09 10:11:12", kBerlin);
    const auto second = Writer::write(itemFor(*url, PhotoKind::raw, plannedAt(later)), inPlace(kBerlin, true));
    ASSERT_TRUE(second) << reasonOf(second);
    // The second snapshot has the complete text of the first sidecar, so a restore can put back
    // exactly what was there and not merely the old date.
    EXPECT_EQ(second->saved.sidecar, firstSidecar);
    const std::string secondSidecar = FileOps::readFile(sidecar).value_or("");
    EXPECT_EQ(Sidecar::date(secondSidecar, kBerlin), later);
    // The rewritten sidecar keeps what the first one said beside the date.
    auto xmp = XmpMetadata::fromBytes(secondSidecar);
    ASSERT_TRUE(xmp);
    // The second plan has no note, so this text can only come from the sidecar that was rewritten.
    EXPECT_EQ(xmp->stringValue("dc:description"), "Approximate date: 2004");

    EXPECT_EQ(readBytes(*url), raw);
    EXPECT_NEAR(*FileOps::times(*url)->modified, oldDate, 1e-3);
    EXPECT_EQ(namesIn(scratch / "photos"), (std::set<std::string>{"DSC_0001.NEF", "DSC_0001.xmp"}));
}

TEST(WriterRaw, ADngMadeHereGetsItsDateInTheSidecarAndTheRestoreTakesItAway)
{
    // A camera RAW that needs no corpus: a small TIFF with DNGVersion.
    ScratchFolder scratch;
    const fs::path url = scratch / "IMG_0001.dng";
    testsupport::writeDng(url);
    const Bytes raw = readBytes(url);
    const fs::path sidecar = scratch / "IMG_0001.xmp";

    const auto written = Writer::write(itemFor(url, PhotoKind::raw, plannedAt(kNewDate)), inPlace());
    ASSERT_TRUE(written) << reasonOf(written);
    EXPECT_FALSE(written->saved.sidecar);
    EXPECT_EQ(Sidecar::date(FileOps::readFile(sidecar).value_or(""), kBerlin), kNewDate);
    EXPECT_EQ(readBytes(url), raw);

    // The snapshot from the write goes straight into an entry, as a log would hold it, which joins
    // the writer and the restorer without a log file between them.
    const UndoEntry entry{"IMG_0001.dng", PhotoKind::raw, written->saved, kNewDate};
    const auto restored = Restorer::restore(entry, url);
    ASSERT_TRUE(restored);
    // Write and restore together leave the folder as it was: the sidecar made by the write is gone
    // again.
    EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"IMG_0001.dng"}));
    EXPECT_EQ(readBytes(url), raw);
}

TEST(WriterRaw, InPlaceRewritesTheSidecarWhateverTheCaseOfItsExtension)
{
    // Only the sidecar is written, so any bytes stand for the RAW file.
    struct Case {
        const char* existing;  // the sidecar beside IMG_1.CR2 before the write
        const char* written;
    };
    for (const Case& c : {Case{"IMG_1.xmp", "IMG_1.xmp"}, Case{"IMG_1.XMP", "IMG_1.XMP"},
                          Case{"IMG_1.Xmp", "IMG_1.Xmp"}, Case{nullptr, "IMG_1.xmp"}}) {
        SCOPED_TRACE(c.written);
        ScratchFolder scratch;
        const fs::path url = scratch / "IMG_1.CR2";
        writeBytes(url, sourcefixtures::toBytes("raw bytes"));
        const std::string old = readerfixtures::sidecarPacket("2001-02-03T04:05:06");
        // The old sidecar is real XMP, since its text has to be read before a new date can be put
        // into it.
        if (c.existing) writeBytes(scratch / c.existing, sourcefixtures::toBytes(old));

        const auto written = Writer::write(itemFor(url, PhotoKind::raw, plannedAt(kNewDate)), inPlace());
        ASSERT_TRUE(written) << reasonOf(written);
        EXPECT_EQ(written->saved.sidecar, c.existing ? std::optional<std::string>(old) : std::nullopt);
        EXPECT_EQ(Sidecar::date(FileOps::readFile(scratch / c.written).value_or(""), kBerlin), kNewDate);
        // Exactly two names, with the extension spelled as it was found. On a file system that
        // tells upper from lower case, a sidecar with another spelling would lie beside the old
        // one, and two dates would compete.
        EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"IMG_1.CR2", c.written}));
    }
}

TEST(WriterRaw, TheWrittenDateIsTheOneReadBackAndShiftsAccumulate)
{
    ScratchFolder scratch;
    const auto url = corpusRaw(scratch / "photos", "DSC_0001.NEF");
    if (!url) GTEST_SKIP() << "no corpus RAW file in " << QM_CORPUS_DIR;
    const Photo camera = PhotoReader::read(*url, kBerlin);
    ASSERT_FALSE(camera.problem) << *camera.problem;
    ASSERT_TRUE(camera.taken);
    // If the camera's date were the planned one already, the checks below could pass without the
    // sidecar being read.
    ASSERT_NE(*camera.taken, kNewDate);

    ASSERT_TRUE(Writer::write(itemFor(*url, PhotoKind::raw, plannedAt(kNewDate)), inPlace()));
    Photo photo = PhotoReader::read(*url, kBerlin);
    // The date in the RAW file stays what it was and the sidecar's date is kept apart from it. The
    // current date is the one from the sidecar, and shifts have to start there.
    EXPECT_EQ(photo.taken, camera.taken);
    EXPECT_EQ(photo.sidecarDate, kNewDate);
    EXPECT_EQ(photo.currentDate(), kNewDate);

    const DateOffset hour{.hours = 1};
    for (int shift = 1; shift <= 2; ++shift) {
        const PlanOutcome outcome = Planner::shiftPhoto(photo, hour, kBerlin);
        const auto* change = std::get_if<PlanOutcome::Change>(&outcome.value);
        ASSERT_TRUE(change);
        // Each round plans from the photo as it was last read: 12:30 becomes 13:30 and then 14:30.
        // Planning from the camera's date would give the same result in both rounds, and the
        // second would fail.
        ASSERT_TRUE(Writer::write(itemFor(*url, PhotoKind::raw, change->planned), inPlace()));
        photo = PhotoReader::read(*url, kBerlin);
        EXPECT_EQ(photo.currentDate(), kNewDate + 3600.0 * shift) << shift;
    }
}

TEST(WriterRaw, CopiesGoUnderAFreeNameWithTheirSidecar)
{
    ScratchFolder scratch;
    const auto url = corpusRaw(scratch / "photos", "DSC_0001.NEF");
    if (!url) GTEST_SKIP() << "no corpus RAW file in " << QM_CORPUS_DIR;
    const fs::path copies = scratch / "copies";
    fs::create_directories(copies);
    // The name of the RAW file itself is free in the folder, but its sidecar would overwrite this
    // one.
    writeBytes(copies / "DSC_0001.xmp", sourcefixtures::toBytes("someone else's sidecar"));
    const Bytes raw = readBytes(*url);

    const auto result =
        Writer::write(itemFor(*url, PhotoKind::raw, plannedAt(kNewDate)), intoCopies(copies, kBerlin, true));
    ASSERT_TRUE(result) << reasonOf(result);
    // The RAW file and its sidecar move to the number together, since the sidecar is found by the
    // name of the photo.
    EXPECT_EQ(result->output, copies / "DSC_0001 2.NEF");
    EXPECT_EQ(readBytes(result->output), raw);
    // A RAW copy does get the planned file date, unlike the original in an in-place write.
    EXPECT_NEAR(*FileOps::times(result->output)->modified, kNewDate, 1e-3);
    EXPECT_EQ(Sidecar::date(FileOps::readFile(copies / "DSC_0001 2.xmp").value_or(""), kBerlin), kNewDate);
    EXPECT_EQ(FileOps::readFile(copies / "DSC_0001.xmp").value_or(""), "someone else's sidecar");
    EXPECT_EQ(readBytes(*url), raw);
    EXPECT_EQ(namesIn(scratch / "photos"), std::set<std::string>{"DSC_0001.NEF"});
}

TEST(WriterRaw, ASidecarThatCannotBeWrittenGivesTheFileSystemsError)
{
    ScratchFolder scratch;
    const fs::path photos = scratch / "photos";
    const auto url = corpusRaw(photos, "DSC_0001.NEF");
    if (!url) GTEST_SKIP() << "no corpus RAW file in " << QM_CORPUS_DIR;
    const Bytes raw = readBytes(*url);
    // The photo was put into the folder before this, as the lock keeps out new files, the sidecar
    // included.
    ReadOnlyFolder locked(photos);
    if (!locked.works()) GTEST_SKIP() << "this system cannot make a folder refuse new files";

    const auto result = Writer::write(itemFor(*url, PhotoKind::raw, plannedAt(kNewDate)), inPlace());
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<FileError>(result.error())) << failureReason(result.error());
    // The error names the sidecar, the file that could not be written, and not the photo that the
    // user chose.
    EXPECT_EQ(std::get<FileError>(result.error()).file.filename(), "DSC_0001.xmp");
    EXPECT_TRUE(failureReason(result.error()).starts_with("The date couldn\u2019t be written ("))
        << failureReason(result.error());
    EXPECT_NE(failureReason(result.error()).find("\u201CDSC_0001.xmp\u201D"), std::string::npos)
        << failureReason(result.error());
    EXPECT_EQ(readBytes(*url), raw);
    EXPECT_EQ(namesIn(photos), std::set<std::string>{"DSC_0001.NEF"});
}

// --- Shared file helpers ---------------------------------------------------------------

TEST(WriterFiles, TemporarySiblingNames)
{
    // A hidden name with a fixed prefix and a random id in upper-case digits. The cleanup of
    // leftovers goes by the same form, so a change here has to be made there too, or old temporary
    // files would stay for good.
    const std::regex form(R"(\.quillmere-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.(.*))");
    struct Case {
        fs::path original;
        std::string extension;
    };
    const Case cases[] = {{"/p/Photos/IMG_1.JPG", "JPG"}, {"/p/Photos/a.b.heic", "heic"}, {"/p/Photos/scan", ""}};
    for (const Case& c : cases) {
        const fs::path sibling = temporarySiblingURL(c.original);
        std::smatch match;
        const std::string name = sibling.filename().string();
        ASSERT_TRUE(std::regex_match(name, match, form)) << name;
        // The temporary file keeps the extension of its photo as it is spelled.
        EXPECT_EQ(match[1].str(), c.extension);
        // The same folder means the same file system, and there a rename can replace the photo in
        // one step.
        EXPECT_EQ(sibling.parent_path(), c.original.parent_path());
        // A second call gives another name, so two writes for one photo do not meet in one
        // temporary file.
        EXPECT_NE(temporarySiblingURL(c.original), sibling);
    }
    // Without an extension the dot remains at the end; the cleanup relies on it to recognize the
    // name.
    EXPECT_EQ(temporarySiblingURL("/p/scan").filename().string().back(), '.');
}

TEST(WriterFiles, RelativeFilePaths)
{
    struct Case {
        fs::path file;
        fs::path folder;
        std::string expected;
    };
    // Inside the folder the rest of the path is given, outside it the bare file name. Folders are
    // compared part by part, so Photos2 does not count as being in Photos although the text begins
    // alike. Dots, double dots and a closing slash are resolved before comparing.
    const Case cases[] = {
        {"/Photos/a.jpg", "/Photos", "a.jpg"},
        {"/Photos/Scans/Christmas 1985.jpg", "/Photos", "Scans/Christmas 1985.jpg"},
        {"/Photos/Scans/Christmas 1985.jpg", "/Photos/", "Scans/Christmas 1985.jpg"},
        {"/Photos2/a.jpg", "/Photos", "a.jpg"},
        {"/Other/Deep/b.jpg", "/Photos", "b.jpg"},
        {"/Photos/./Scans/../a.jpg", "/Photos", "a.jpg"},
        {"/Photos/Scans/x.jpg", "/Photos/Scans/..", "Scans/x.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeFilePath(c.file, c.folder), c.expected) << c.file << " in " << c.folder;
}

TEST(WriterFiles, ApplyFileDatesSetsTheModificationDate)
{
    ScratchFolder scratch;
    const fs::path file = scratch / "a.jpg";
    writeBytes(file, sourcefixtures::toBytes("x"));
    const Instant date = wallClock("1999:12:31 23:59:58", "UTC");
    ASSERT_TRUE(FileOps::setModificationDate(file, date));

    // With neither date given there is nothing to do, and that counts as success.
    EXPECT_TRUE(applyFileDates(file, std::nullopt, std::nullopt));
    EXPECT_TRUE(applyFileDates(file, date + 100, std::nullopt));  // a creation date cannot be set here
    EXPECT_NEAR(*FileOps::times(file)->modified, date, 1e-3);
    // Here the modification date is given, and the file follows it.
    EXPECT_TRUE(applyFileDates(file, std::nullopt, date + 60));
    EXPECT_NEAR(*FileOps::times(file)->modified, date + 60, 1e-3);

    // The dates are given in this call so that there is something to do to the missing file and
    // the error can arise.
    const auto missing = applyFileDates(scratch / "gone.jpg", date, date);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description(),
              "The dates of the file \u201Cgone.jpg\u201D couldn\u2019t be changed: No such file or directory.");
}

// --- What an in-place write keeps of the file -----------------------------------------

std::string xattrOf(const fs::path& file, const char* name)
{
    char buffer[256];
    // The value has no closing zero, so the text is built with the returned length. Any failure
    // gives "(none)", as does a value of more than 256 bytes, which the buffer cannot take.
    const ssize_t n = ::getxattr(file.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string("(none)") : std::string(buffer, std::size_t(n));
}

// If the file cannot be examined, the result is all zeros and the expectation reports the file.
struct stat statOf(const fs::path& file)
{
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info;
}

TEST(WriterInPlace, KeepsOwnerGroupExtendedAttributesAndPermissions)
{
    // Giving a file to another user is reserved for root, and restoring that owner on the new file
    // needs the same right.
    if (::geteuid() != 0) GTEST_SKIP() << "giving the photo another owner and group needs root";
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / format.name, format.kind);
        ASSERT_EQ(::chown(url.c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chmod(url.c_str(), 0640), 0);
        const std::string tags = "family,beach";
        ASSERT_EQ(::setxattr(url.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0), 0)
            << "this file system takes no user.* attributes";
        ASSERT_EQ(::setxattr(url.c_str(), "user.xdg.comment", "Grandma", 7, 0), 0);
        // The new contents arrive as another file that takes over the name. Owner, group,
        // permissions and attributes belong to the file and not to the name, so none of them would
        // be there unless the writer had carried them over.
        const ino_t before = statOf(url).st_ino;

        const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate)), inPlace());
        ASSERT_TRUE(result) << reasonOf(result);
        const struct stat after = statOf(url);
        EXPECT_NE(after.st_ino, before);  // the contents were replaced
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 8765u);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(xattrOf(url, "user.xdg.tags"), tags);
        EXPECT_EQ(xattrOf(url, "user.xdg.comment"), "Grandma");
    }
}

// The access control list of a file as text ("user::rw-,user:4321:r--,..."),
// empty when it cannot be read.
std::string accessListOf(const fs::path& path)
{
    acl_t list = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!list) return {};
    // Puts the entries on one line with commas between them and names users by number or name as
    // the system knows them.
    char* text = ::acl_to_any_text(list, nullptr, ',', 0);
    std::string listed = text ? text : "";
    ::acl_free(text);
    ::acl_free(list);
    return listed;
}

TEST(WriterInPlace, KeepsAnAccessControlList)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    // Owner may read and write, user 4321 and the group may read, others nothing. The mask has to
    // be given because there is an entry for a named user.
    acl_t acl = ::acl_from_text("u::rw-,u:4321:r--,g::r--,m::r--,o::---");
    ASSERT_TRUE(acl);
    const int set = ::acl_set_file(url.c_str(), ACL_TYPE_ACCESS, acl);
    ::acl_free(acl);
    if (set != 0) GTEST_SKIP() << "this file system refuses access control lists: " << std::strerror(errno);

    const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), inPlace());
    ASSERT_TRUE(result) << reasonOf(result);
    const std::string listed = accessListOf(url);
    EXPECT_NE(listed.find("user:4321:r--"), std::string::npos) << listed;
    // On a file with such a list, the group digit of the mode shows the mask. The mask r--
    // together with rw- for the owner gives 0640.
    EXPECT_EQ(statOf(url).st_mode & 0777, 0640u);
}

// A dated copy keeps the photo's tags, comment and access control list as
// an in-place write does; it stays the property of whoever made it.
TEST(WriterCopies, KeepExtendedAttributesAndTheAccessControlList)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        ScratchFolder scratch;
        const fs::path photos = scratch / "photos";
        const fs::path copies = scratch / "copies";
        fs::create_directories(photos);
        fs::create_directories(copies);
        const fs::path url = makeSample(photos / format.name, format.kind);
        const std::string tags = "family,beach";
        if (::setxattr(url.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0)
            GTEST_SKIP() << "this file system takes no user.* attributes";
        ASSERT_EQ(::setxattr(url.c_str(), "user.xdg.comment", "Grandma", 7, 0), 0);
        acl_t acl = ::acl_from_text("u::rw-,u:4321:r--,g::r--,m::r--,o::---");
        ASSERT_TRUE(acl);
        // Whether the list could be set is remembered and not made a condition, so the attributes
        // are still checked on file systems without access control lists.
        const bool listed = ::acl_set_file(url.c_str(), ACL_TYPE_ACCESS, acl) == 0;
        ::acl_free(acl);

        const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate)), intoCopies(copies));
        ASSERT_TRUE(result) << reasonOf(result);
        const fs::path copy = copies / format.name;
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(xattrOf(copy, "user.xdg.tags"), tags);
        EXPECT_EQ(xattrOf(copy, "user.xdg.comment"), "Grandma");
        // Unlike an in-place write, a copy does not take over the owner of the photo.
        EXPECT_EQ(statOf(copy).st_uid, ::geteuid());
        if (!listed) continue;  // the file system keeps no lists
        const std::string list = accessListOf(copy);
        EXPECT_NE(list.find("user:4321:r--"), std::string::npos) << list;
    }
}

// A copies folder whose default list would let another user read new files
// does not open up a private photo's copy: the copy has its photo's
// permissions and no list of its own.
TEST(WriterCopies, AFolderDefaultListDoesNotOpenUpTheCopy)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    // The photo is private: read and write for its owner, nothing for anyone else.
    fs::permissions(url, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path copies = scratch / "Dated copies";
    fs::create_directories(copies);
    acl_t folderList = ::acl_from_text("u::rwx,u:4321:r--,g::r-x,m::r-x,o::r-x");
    ASSERT_TRUE(folderList);
    // A default list on a folder is passed on to files created in it. Each new file here would
    // start with an entry that lets user 4321 read it, unless the writer takes it away.
    const int set = ::acl_set_file(copies.c_str(), ACL_TYPE_DEFAULT, folderList);
    ::acl_free(folderList);
    if (set != 0) GTEST_SKIP() << "this file system refuses access control lists: " << std::strerror(errno);

    const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), intoCopies(copies));
    ASSERT_TRUE(result) << reasonOf(result);
    const fs::path copy = copies / "IMG_1.jpg";
    // All permission bits are compared, so neither the folder's list nor the usual creation mask
    // may show through.
    EXPECT_EQ(statOf(copy).st_mode & 07777, 0600u);
    const std::string listed = accessListOf(copy);
    // Even a file without a list of its own has the three basic entries. An empty text would mean
    // that it could not be read, and the absence of the user below would prove nothing.
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(listed.find("4321"), std::string::npos) << listed;
}

TEST(WriterRaw, ASidecarThatIsThereButCannotBeReadLeavesThePhotoAlone)
{
    // Counted as missing, such a sidecar would be replaced by the write and
    // removed by a restore.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / "IMG_1.NEF", PhotoKind::raw);
        const fs::path sidecar = Sidecar::url(url);
        // Something with the sidecar's name is there but is no regular file. Both kinds exist when
        // looked for and yet give no text to preserve.
        make(sidecar);
        const auto result = Writer::write(itemFor(url, PhotoKind::raw, plannedAt(kNewDate)), inPlace());
        ASSERT_FALSE(result);
        EXPECT_NE(reasonOf(result).find("IMG_1.xmp"), std::string::npos) << reasonOf(result);
        struct stat info {};
        // Looks at the name without opening it; opening a pipe that nobody writes to would wait
        // forever.
        ASSERT_EQ(::lstat(sidecar.c_str(), &info), 0);
        // Still the pipe or the folder, so it was not replaced by a file.
        EXPECT_FALSE(S_ISREG(info.st_mode));
    }
}

TEST(WriterPermissions, CopiesAndSidecarsAreAsPrivateAsTheirPhoto)
{
    struct Case {
        const char* name;
        const char* file;
        PhotoKind kind;
        bool copy;
        mode_t photoMode;
        std::optional<mode_t> oldSidecarMode;  // a sidecar before the write
        const char* output;                    // the file whose bits are checked, in the output folder
        mode_t expected;
    };
    // New files take the permissions of the photo, and sidecars do as well. The last case differs:
    // an existing sidecar keeps its own 0600 although the photo is 0644, since its owner may have
    // closed it on purpose.
    const Case cases[] = {
        {"a JPEG copy", "IMG_1.jpg", PhotoKind::jpeg, true, 0640, std::nullopt, "IMG_1.jpg", 0640},
        {"a PNG copy", "IMG_1.png", PhotoKind::png, true, 0600, std::nullopt, "IMG_1.png", 0600},
        {"a RAW copy", "IMG_1.NEF", PhotoKind::raw, true, 0640, std::nullopt, "IMG_1.NEF", 0640},
        {"the sidecar of a RAW copy", "IMG_1.NEF", PhotoKind::raw, true, 0640, std::nullopt, "IMG_1.xmp", 0640},
        {"a new sidecar in place", "IMG_1.NEF", PhotoKind::raw, false, 0640, std::nullopt, "IMG_1.xmp", 0640},
        {"a rewritten sidecar in place", "IMG_1.NEF", PhotoKind::raw, false, 0644, 0600, "IMG_1.xmp", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path photos = scratch / "photos";
        const fs::path copies = scratch / "copies";
        fs::create_directories(photos);
        fs::create_directories(copies);
        const fs::path url = makeSample(photos / c.file, c.kind);
        // Sets the bits explicitly, because the mask of the process would otherwise have a say in
        // them.
        ASSERT_EQ(::chmod(url.c_str(), c.photoMode), 0);
        if (c.oldSidecarMode) {
            const fs::path sidecar = Sidecar::url(url);
            // A valid packet without properties, so the write can read it and goes the way of
            // rewriting.
            writeBytes(sidecar, sourcefixtures::toBytes(sourcefixtures::xmpPacket("")));
            ASSERT_EQ(::chmod(sidecar.c_str(), *c.oldSidecarMode), 0);
        }
        const auto result =
            Writer::write(itemFor(url, c.kind, plannedAt(kNewDate)), c.copy ? intoCopies(copies) : inPlace());
        ASSERT_TRUE(result) << reasonOf(result);
        EXPECT_EQ(statOf((c.copy ? copies : photos) / c.output).st_mode & 07777, c.expected);
    }
}

TEST(WriterInPlace, AHardLinkedPhotoIsRefusedAndBothNamesKeepItsContents)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / format.name, format.kind);
        const fs::path other = scratch / (std::string("other-") + format.name);
        // A second name for the same contents. Replacing the photo would give the first name a new
        // file and leave the old contents under the second, so the two would silently part.
        fs::create_hard_link(url, other);
        const Bytes before = readBytes(url);

        const auto result = Writer::write(itemFor(url, format.kind, plannedAt(kNewDate)), inPlace());
        ASSERT_FALSE(result);
        EXPECT_EQ(reasonOf(result), "The date couldn\u2019t be written (the file has other names (hard links), which "
                                    "would keep the old contents).");
        EXPECT_EQ(readBytes(url), before);
        // One inode under both names proves that the link is intact; equal bytes alone would not.
        EXPECT_EQ(statOf(url).st_ino, statOf(other).st_ino);
        EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{format.name, other.filename().string()}));
    }
}

TEST(WriterInPlace, AnEditMadeWhileThePhotoIsWrittenIsNeverReplaced)
{
    const std::string changedReason = "The date couldn\u2019t be written (the file was changed by another program "
                                      "while the date was being written).";
    struct Case {
        const char* name;
        const char* file;
        PhotoKind kind;
        // What another program does to the folder while the photo is written.
        std::function<void(const fs::path& url)> edit;
        // The file that must keep the edit.
        std::function<fs::path(const fs::path& url)> edited;
    };
    const auto self = [](const fs::path& url) { return url; };
    const Case cases[] = {
        {"appended to", "IMG_1.jpg", PhotoKind::jpeg,
         [](const fs::path& url) { std::ofstream(url, std::ios::app | std::ios::binary) << "edit"; }, self},
        {"rewritten at the same size", "IMG_1.png", PhotoKind::png,
         [](const fs::path& url) {
             Bytes bytes = readBytes(url);
             // Flips one bit of the last byte. The size stays the same, so comparing sizes would
             // not reveal this edit.
             bytes.back() ^= 0x01;
             // Opening for reading as well as writing keeps the existing contents and the file
             // itself, where a plain output stream would empty it first.
             std::ofstream(url, std::ios::binary | std::ios::in | std::ios::out)
                 .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         },
         self},
        {"replaced by a saved file", "IMG_1.tif", PhotoKind::tiff,
         [](const fs::path& url) {
             const fs::path saved = url.parent_path() / "saved.tmp";
             // The same bytes in a new file, as many programs save. The contents would compare
             // equal, but the file is no longer the one that was read, and the write has to stop
             // all the same.
             writeBytes(saved, readBytes(url));
             fs::rename(saved, url);
         },
         self},
        {"a RAW photo's sidecar edited", "IMG_1.NEF", PhotoKind::raw,
         [](const fs::path& url) { writeBytes(Sidecar::url(url), sourcefixtures::toBytes("edited sidecar")); },
         [](const fs::path& url) { return Sidecar::url(url); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path url = makeSample(scratch / c.file, c.kind);
        Bytes edited;
        // The writer calls this when the new contents are ready and just before they take the
        // photo's place, which is the last moment at which another program can interfere.
        const Writer::BeforeReplace other = [&](const SavedMetadata&) -> std::expected<void, WriteFailure> {
            c.edit(url);
            // Read back after the edit, so that the check further down compares with what the
            // other program really left.
            edited = readBytes(c.edited(url));
            return {};
        };
        const auto result = Writer::write(itemFor(url, c.kind, plannedAt(kNewDate)), inPlace(), other);
        ASSERT_FALSE(result);
        EXPECT_EQ(reasonOf(result), changedReason);
        EXPECT_EQ(readBytes(c.edited(url)), edited);
        // Temporary files are hidden, so no name may begin with a dot. The plain listing is not
        // compared, as one case adds its own files.
        for (const std::string& name : namesIn(scratch.path())) EXPECT_NE(name.front(), '.') << name;
    }
}

TEST(WriterInPlace, AFailureBeforeTheReplaceLeavesTheOriginalAndNoSibling)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    const Bytes before = readBytes(url);
    bool called = false;
    const auto result = Writer::write(itemFor(url, PhotoKind::jpeg, plannedAt(kNewDate)), inPlace(),
                                      [&](const SavedMetadata& saved) -> std::expected<void, WriteFailure> {
                                          called = true;
                                          // The snapshot is the photo before the write.
                                          EXPECT_EQ(saved.values.at("exifDigitized"),
                                                    std::vector<std::string>{kScanDateText});
                                          // Everything is checked; the original is still as it was.
                                          EXPECT_EQ(readBytes(url), before);
                                          return std::unexpected(WriteError::cantWrite("the log is full"));
                                      });
    // Without this, a write that failed earlier for some other reason could look like a refusal by
    // the hook.
    EXPECT_TRUE(called);
    ASSERT_FALSE(result);
    EXPECT_EQ(reasonOf(result), "The date couldn\u2019t be written (the log is full).");
    EXPECT_EQ(readBytes(url), before);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"IMG_1.jpg"});
}

TEST(WriterFiles, RemoveStaleSiblingsTouchesOnlyOurOwnHiddenFiles)
{
    ScratchFolder scratch;
    const std::string uuid = "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6";
    struct Case {
        std::string name;
        char type;  // 'f' a file, 'd' a folder, 'l' a link to a file
        bool removed;
    };
    // A name is taken for one of ours only if prefix, upper-case id and the dot behind it are all
    // there. The prefix has 11 characters, which the second case cuts off a generated name before
    // putting it back. Folders and links stay even when the name fits, as they were not made by a
    // write.
    const Case cases[] = {
        {".quillmere-" + uuid + ".jpg", 'f', true},
        {".quillmere-" + temporarySiblingURL("/a/b.HEIC").filename().string().substr(11), 'f', true},
        {".quillmere-" + uuid + ".", 'f', true},
        {".quillmere-6a1f0c2e-3b4d-4c5e-8f70-91a2b3c4d5e6.jpg", 'f', false},  // not our upper-case form
        {".quillmere-" + uuid, 'f', false},                                   // no extension dot
        {".quillmere-" + uuid.substr(1) + ".jpg", 'f', false},
        {".quillmere-notes.jpg", 'f', false},
        {"quillmere-" + uuid + ".jpg", 'f', false},
        {".quillmere-" + uuid + ".png", 'd', false},
        {".quillmere-" + uuid + ".tif", 'l', false},
        {"IMG_1.jpg", 'f', false},
    };
    writeBytes(scratch / "target", sourcefixtures::toBytes("kept"));
    for (const Case& c : cases) {
        if (c.type == 'f') writeBytes(scratch / c.name, sourcefixtures::toBytes("x"));
        if (c.type == 'd') fs::create_directories(scratch / c.name);
        if (c.type == 'l') fs::create_symlink(scratch / "target", scratch / c.name);
    }
    // Three of the names are marked for removal in the table, and the function returns how many it
    // deleted.
    EXPECT_EQ(removeStaleSiblings(scratch.path()), 3u);
    // Links are examined themselves and not followed; a link that was removed would otherwise be
    // hidden by its surviving target, or the other way round.
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(scratch / c.name)), !c.removed) << c.name;
    EXPECT_EQ(readBytes(scratch / "target"), sourcefixtures::toBytes("kept"));
    // A folder that does not exist is no error here and simply gives 0.
    EXPECT_EQ(removeStaleSiblings(scratch / "missing"), 0u);
}

// --- The container writers -------------------------------------------------------------

TEST(MetadataWriter, PngLegacyExifProfileIsReplacedNotLeftBeside)
{
    ScratchFolder scratch;
    const Bytes plain = sourcefixtures::pngBytes(16, 12);
    // The old profile holds a camera maker besides the date. It is the part that the change below
    // does not mention and that has to survive.
    const Bytes legacy = sourcefixtures::exifBlock({{"Exif.Image.Make", "Legacy Cam"},
                                                    {"Exif.Photo.DateTimeOriginal", "1999:01:02 03:04:05"}});
    const Bytes png = sourcefixtures::insertAfterHeader(
        plain, {zTXtChunk("Raw profile type exif", sourcefixtures::rawExifProfile(legacy))});

    PropertyChanges changes;
    changes[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(kNewDateText);
    XmpMetadata xmp;
    xmp.setValue("exif:DateTimeOriginal", "2004-07-04T12:30:00");
    const auto written = MetadataWriter::write(png, ImageType::png, &xmp, changes);
    ASSERT_TRUE(written) << written.error().errorDescription();

    auto chunks = parsePngChunks(*written);
    ASSERT_TRUE(chunks);
    std::vector<std::string> types;
    for (const PngChunk& c : *chunks) types.push_back(c.type);
    // One modern EXIF chunk and no compressed text afterwards: the old profile was moved, not
    // doubled. With both in the file, a program could read the old date from the one it prefers.
    EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "zTXt"), 0);
    // The XMP packet travels in this kind of chunk.
    EXPECT_EQ(std::count(types.begin(), types.end(), "iTXt"), 1);
    EXPECT_EQ(pngImageData(*written), pngImageData(png));

    auto source = ImageSource::fromBytes(*written);
    ASSERT_TRUE(source);
    EXPECT_EQ(*source->properties().text(PropertyDictionary::exif, "DateTimeOriginal"), kNewDateText);
    // The maker came out of the old text profile into the new chunk, so replacing the profile did
    // not mean dropping it.
    EXPECT_EQ(*source->properties().text(PropertyDictionary::tiff, "Make"), "Legacy Cam");
}

TEST(MetadataWriter, RemovalsAndRawFiles)
{
    ScratchFolder scratch;
    const fs::path url = makeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg,
                                    {{PropertyDictionary::iptc, {{"Keywords", std::vector<std::string>{"a", "b"}}}}});
    const Bytes jpeg = readBytes(url);
    PropertyChanges changes;
    // A change without a value asks for the tag to be removed; a tag that is not listed is left
    // alone.
    changes[PropertyDictionary::tiff]["DateTime"] = std::nullopt;
    changes[PropertyDictionary::iptc]["Keywords"] = std::nullopt;
    // No XMP is passed here, so the call deals with the listed changes alone.
    const auto written = MetadataWriter::write(jpeg, ImageType::jpeg, nullptr, changes);
    ASSERT_TRUE(written) << written.error().errorDescription();
    auto source = ImageSource::fromBytes(*written);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties().find(PropertyDictionary::tiff, "DateTime"), nullptr);
    EXPECT_EQ(source->properties().find(PropertyDictionary::iptc, "Keywords"), nullptr);
    // The other date in the file is still there, although one of its neighbours was removed.
    EXPECT_EQ(*source->properties().text(PropertyDictionary::exif, "DateTimeDigitized"), kScanDateText);
    EXPECT_EQ(ImageCheck::jpegImageData(*written), ImageCheck::jpegImageData(jpeg));

    // A RAW type is refused for what it is, even though the bytes are a good JPEG.
    EXPECT_EQ(MetadataWriter::write(jpeg, ImageType::raw, nullptr, changes).error(), WriteError::cantCreate());
    const auto garbage = MetadataWriter::write(sourcefixtures::toBytes("garbage"), ImageType::png, nullptr, changes);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().code(), WriteError::Code::cantWrite);
}

// --- Real-world files ------------------------------------------------------------------

TEST(WriterCorpus, EveryCorpusPictureTakesTheDateInACopyAndInPlace)
{
    const fs::path corpus = QM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus folder at " << corpus;
    ScratchFolder scratch;
    const fs::path photos = scratch / "photos";
    const fs::path copies = scratch / "copies";
    fs::create_directories(photos);
    fs::create_directories(copies);

    std::vector<fs::path> outputs;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::optional<PhotoKind> kind = photoKindFromURL(entry.path());
        // Skips files of unknown kinds as well as RAW files, whose dates go into sidecars.
        if (!kind || *kind == PhotoKind::raw) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const fs::path url = photos / name;
        fs::copy_file(entry.path(), url);
        const Photo photo = PhotoReader::read(url, kBerlin);
        ASSERT_FALSE(photo.problem) << *photo.problem;
        const Bytes before = readBytes(url);

        // A file whose picture cannot be decoded (ExifTool's metadata-only
        // HEIC sample) cannot pass the picture check: it is left alone, and
        // the reason says that nothing could be compared.
        if (*kind != PhotoKind::jpeg && !ImageCheck::pixelData(url)) {
            // Tried with both destinations, and each has to give the same reason. JPEG does not
            // come here, since its picture is compared without decoding.
            for (const WriteOptions& options : {intoCopies(copies), inPlace()}) {
                const auto refused = Writer::write(BatchItem{photo, plannedAt(kNewDate)}, options);
                ASSERT_FALSE(refused);
                EXPECT_EQ(std::get<WriteError>(refused.error()), WriteError::pictureUndecodable());
            }
            EXPECT_EQ(readBytes(url), before);
            // Removed again, because the counts at the end assume two results for each file left
            // in the folder.
            fs::remove(url);
            continue;
        }

        // With the offset written: a phone photo's own offset would otherwise
        // make the date read back in that offset (and the write refused).
        const auto copy =
            Writer::write(BatchItem{photo, plannedAt(kNewDate)}, intoCopies(copies, kBerlin, false, true));
        ASSERT_TRUE(copy) << reasonOf(copy);
        EXPECT_EQ(readBytes(url), before);
        // Comes after the copy on purpose: the copy has to start from the untouched original, and
        // this write changes it. Both use the photo as it was read before.
        const auto inplace = Writer::write(BatchItem{photo, plannedAt(kNewDate)}, inPlace(kBerlin, false, true));
        ASSERT_TRUE(inplace) << reasonOf(inplace);
        for (const fs::path& written : {copy->output, inplace->output}) {
            auto source = ImageSource::open(written);
            ASSERT_TRUE(source);
            EXPECT_EQ(readExifDates(source->properties(), kBerlin).taken, kNewDate);
            outputs.push_back(written);
            names.push_back(name);
        }
    }
    // Each file that was taken gave one copy and one in-place result, so either folder holds half
    // as many names as there are outputs. A leftover would upset the count.
    EXPECT_EQ(namesIn(photos).size() * 2, outputs.size());  // no sibling left in the photos folder
    EXPECT_EQ(namesIn(copies).size() * 2, outputs.size());
    // The skip comes this late so that everything above is checked even where ExifTool is missing.
    if (!exifToolInstalled()) GTEST_SKIP() << "exiftool is not installed";
    const nlohmann::json read = exifTool(outputs);
    ASSERT_EQ(read.size(), outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(textOf(read[i], "ExifIFD:DateTimeOriginal"), kNewDateText) << names[i];
        EXPECT_EQ(textOf(read[i], "XMP-exif:DateTimeOriginal"), kNewDateText) << names[i];
        EXPECT_FALSE(read[i].contains("ExifTool:Error")) << names[i] << read[i].dump(1);
    }
}

// The halves of a sibling replace as a batch uses them: the sibling flushed
// on a flusher's thread ahead of its commit. A sibling whose flush failed is never put
// in place, even though a second flush might then seem to succeed.
TEST(SiblingReplace, ACommitRenamesOnlyASiblingWhoseContentsReachedTheDisk)
{
    // The flush succeeds ahead of the commit, is left to the commit, or fails because the sibling
    // is not at its path at that moment.
    enum class Before { flushStarted, nothing, siblingGone };
    for (const Before before : {Before::flushStarted, Before::nothing, Before::siblingGone}) {
        SCOPED_TRACE(static_cast<int>(before));
        ScratchFolder scratch;
        const fs::path photo = scratch / "a.jpg";
        writeBytes(photo, Bytes{'o', 'l', 'd'});
        FileOps::FileIdentity read;
        // Also records which file was read. The replacement carries this identity with it, so the
        // photo can be recognized as unchanged.
        ASSERT_TRUE(FileOps::readFile(photo, &read));
        SiblingReplace step{photo, read, "new", {}, {}, {}, false};
        auto prepared = prepareReplace(step);
        ASSERT_TRUE(prepared);
        // The name of the temporary file is random, so it is found by its prefix. Exactly one is
        // expected once the preparation is done.
        std::vector<fs::path> siblings;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            if (entry.path().filename().string().starts_with(".quillmere-")) siblings.push_back(entry.path());
        ASSERT_EQ(siblings.size(), 1u);

        if (before == Before::siblingGone) fs::rename(siblings[0], scratch / "moved");
        {
            // The flusher lives in a block of its own, and leaving the block waits for its work.
            // The file is moved back only after that, so the flush cannot find it by chance.
            FileOps::Flusher flusher;
            if (before != Before::nothing) prepared->startFlush(flusher);
        }  // the flush has ended here
        // With the sibling back in its place, a rename would work again. The commit has to refuse
        // because it remembers the failed flush, not because the file is missing.
        if (before == Before::siblingGone) fs::rename(scratch / "moved", siblings[0]);

        const auto committed = prepared->commit();
        if (before == Before::siblingGone) {
            ASSERT_FALSE(committed);
            EXPECT_EQ(failureReason(committed.error()).rfind("The date couldn\u2019t be written", 0), 0u)
                << failureReason(committed.error());
            // The photo still has its old contents, so the failed flush cost the new version and
            // not the original.
            EXPECT_EQ(readBytes(photo), (Bytes{'o', 'l', 'd'}));
        } else {
            ASSERT_TRUE(committed) << failureReason(committed.error());
            // Holds both with a flush started early and with none: in the second case the commit
            // has to see to it by itself.
            EXPECT_EQ(readBytes(photo), (Bytes{'n', 'e', 'w'}));
        }
        // Gone either way: a success has renamed it to the photo's name, and a failure has deleted
        // it.
        EXPECT_FALSE(fs::exists(siblings[0]));
    }
}

} // namespace
} // namespace qm
