// New files whose unchanged parts the kernel copies from the file they were
// made from: the ranges a metadata write shares with its original, the file
// that comes of them, and copies that come over short.

#include "QuillmereKit/Platform/FileOps.h"

#include "ImageSourceFixtures.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/JpegSegments.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>

#include <unistd.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using sourcefixtures::Bytes;
using sourcefixtures::readBytes;
using sourcefixtures::ScratchFolder;
using sourcefixtures::writeBytes;

std::string_view textOf(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// A print with film grain, so that its picture data spans many pages in
// every format, written as the kind with the sample metadata.
Bytes largeSample(const fs::path& url, PhotoKind kind)
{
    const auto image = sourcefixtures::grainyPrint(11, Samples::Tone::seventies);
    EXPECT_TRUE(image);
    if (!image) return {};
    const Instant scanned = ExifDate::parse("2021:03:01 09:15:00", "UTC").value_or(0);
    auto written = Samples::write(*image, url, kind, scanned, "UTC");
    EXPECT_TRUE(written) << url << ": " << (written ? "" : Samples::describe(written.error()));
    return readBytes(url);
}

// New dates and a longer description, so that the metadata grows.
PropertyChanges dateChanges()
{
    PropertyChanges changes;
    changes[PropertyDictionary::exif]["DateTimeOriginal"] = PropertyValue(std::string("1992:08:15 10:20:30"));
    changes[PropertyDictionary::tiff]["ImageDescription"] =
        PropertyValue(std::string("A much longer description than there was before, so that things move"));
    return changes;
}

std::uint64_t coveredBytes(const std::vector<FileOps::SharedRange>& ranges)
{
    std::uint64_t covered = 0;
    for (const auto& range : ranges) covered += range.length;
    return covered;
}

// Copy calls that tests put in place of the kernel's.
std::atomic<std::uint64_t> kernelBytes{0};

long countingCopy(int from, std::int64_t* fromOffset, int to, std::int64_t* toOffset, std::size_t length)
{
    loff_t in = *fromOffset, out = *toOffset;
    const ssize_t n = ::copy_file_range(from, &in, to, &out, length, 0);
    if (n > 0) kernelBytes += std::uint64_t(n);
    return n;
}

long refusingCopy(int, std::int64_t*, int, std::int64_t*, std::size_t)
{
    errno = EXDEV;
    return -1;
}

// Copies at most half of what is asked, then reports the source's end.
long shortCopy(int from, std::int64_t* fromOffset, int to, std::int64_t* toOffset, std::size_t length)
{
    static thread_local bool ended = false;
    if (ended) {
        ended = false;
        return 0;
    }
    ended = true;
    loff_t in = *fromOffset, out = *toOffset;
    return ::copy_file_range(from, &in, to, &out, std::max<std::size_t>(length / 2, 1), 0);
}

long failingCopy(int, std::int64_t*, int, std::int64_t*, std::size_t)
{
    errno = EIO;
    return -1;
}

// Puts a copy call in place for the length of a test.
class CopyCall {
public:
    explicit CopyCall(FileOps::CopyRangeCall call) { FileOps::setCopyRangeCallForTesting(call); }
    ~CopyCall() { FileOps::setCopyRangeCallForTesting(nullptr); }
    CopyCall(const CopyCall&) = delete;
    CopyCall& operator=(const CopyCall&) = delete;
};

} // namespace

TEST(SharedRangeWrite, AFileWhosePictureTheKernelCopiesIsTheFileWrittenWhole)
{
    struct Format {
        PhotoKind kind;
        ImageType type;
        const char* name;
    };
    const Format formats[] = {{PhotoKind::jpeg, ImageType::jpeg, "IMG_1.jpg"},
                              {PhotoKind::tiff, ImageType::tiff, "IMG_1.tif"},
                              {PhotoKind::png, ImageType::png, "IMG_1.png"},
                              {PhotoKind::heic, ImageType::heic, "IMG_1.heic"}};
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        ScratchFolder scratch;
        const Bytes original = largeSample(scratch / format.name, format.kind);
        ASSERT_FALSE(original.empty());
        // What a metadata write puts on disk.
        auto written = MetadataWriter::write(original, format.type, nullptr, dateChanges());
        ASSERT_TRUE(written) << written.error().errorDescription();
        ASSERT_NE(*written, original);

        // The picture data is shared, wherever the new metadata put it.
        const auto ranges = FileOps::sharedRanges(original, *written);
        EXPECT_GT(coveredBytes(ranges), written->size() / 2);
        for (const auto& range : ranges)
            EXPECT_TRUE(std::equal(written->begin() + std::ptrdiff_t(range.at),
                                   written->begin() + std::ptrdiff_t(range.at + range.length),
                                   original.begin() + std::ptrdiff_t(range.from)));

        auto folder = FileOps::HeldFolder::open(scratch.path());
        ASSERT_TRUE(folder);
        auto identity = FileOps::identity(*folder, format.name);
        ASSERT_TRUE(identity);
        const FileOps::SharedSource source{*folder, format.name, *identity, ranges};
        // By the kernel, and by reads and writes where the kernel refuses.
        struct Way {
            const char* name;
            FileOps::CopyRangeCall call;
            bool byKernel;
        };
        for (const Way& way : {Way{"kernel", countingCopy, true}, Way{"refused", refusingCopy, false}}) {
            SCOPED_TRACE(way.name);
            const CopyCall call(way.call);
            kernelBytes = 0;
            const std::string name = std::string("new-") + way.name;
            ASSERT_TRUE(FileOps::writeIfAbsent(*folder, name, textOf(*written), source, FileOps::Flush::none));
            EXPECT_EQ(readBytes(scratch / name), *written);
            EXPECT_TRUE(FileOps::holdsExactly(*folder, name, *written, ranges));
            EXPECT_EQ(kernelBytes.load(), way.byKernel ? coveredBytes(ranges) : 0);
        }
        EXPECT_EQ(readBytes(scratch / format.name), original);
    }
}

// Of a JPEG file only the head is read and rewritten: the rest comes from
// the original through the kernel, behind the new head, and the file is the
// one a write of the whole file makes.
TEST(SharedRangeWrite, ANewHeadBeforeTheRestOfTheOriginalIsTheFileWrittenWhole)
{
    ScratchFolder scratch;
    const Bytes original = largeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    ASSERT_GT(original.size(), std::size_t(64) << 10);
    auto folder = FileOps::HeldFolder::open(scratch.path());
    ASSERT_TRUE(folder);

    FileOps::FileIdentity identity;
    auto ends = FileOps::readFileEnds(*folder, "IMG_1.jpg", std::size_t(64) << 10, 12, UINT64_MAX, &identity);
    ASSERT_TRUE(ends) << ends.error().message();
    EXPECT_EQ(ends->head, std::string(textOf(original).substr(0, std::size_t(64) << 10)));
    EXPECT_EQ(ends->end, std::string(textOf(original).substr(original.size() - 12)));
    EXPECT_EQ(std::uint64_t(identity.size), original.size());

    const auto cut = jpeg::headThroughScanHeader(std::span(reinterpret_cast<const std::uint8_t*>(ends->head.data()), ends->head.size()));
    ASSERT_TRUE(cut);
    const Bytes head(original.begin(), original.begin() + std::ptrdiff_t(*cut));
    const auto newHead = MetadataWriter::writeJpegHead(head, nullptr, dateChanges());
    ASSERT_TRUE(newHead);
    auto whole = MetadataWriter::write(original, ImageType::jpeg, nullptr, dateChanges());
    ASSERT_TRUE(whole);

    const std::vector<FileOps::SharedRange> rest{{newHead->size(), head.size(), original.size() - head.size()}};
    EXPECT_EQ(FileOps::sharedFileSize(newHead->size(), rest), whole->size());
    const FileOps::SharedSource source{*folder, "IMG_1.jpg", identity, rest};
    ASSERT_TRUE(FileOps::writeIfAbsent(*folder, "new.jpg", textOf(*newHead), source, FileOps::Flush::none));
    EXPECT_EQ(readBytes(scratch / "new.jpg"), *whole);
    EXPECT_TRUE(FileOps::holdsExactly(*folder, "new.jpg", *newHead, rest));
    Bytes otherHead = *newHead;
    otherHead[otherHead.size() / 2] ^= 1;
    EXPECT_FALSE(FileOps::holdsExactly(*folder, "new.jpg", otherHead, rest));
    // A rest that the file does not end with is not it.
    std::vector<FileOps::SharedRange> shorter = rest;
    shorter.back().length -= 1;
    EXPECT_FALSE(FileOps::holdsExactly(*folder, "new.jpg", *newHead, shorter));

    // A head read in steps stops at the first step that holds what is
    // needed, and goes on to the most otherwise; either way it is the file's
    // beginning, and the end is read as well.
    struct Step {
        const char* what;
        std::size_t needed;
        std::size_t expected;
    };
    for (const Step& step : {Step{"the first step holds it", 1000, 4096},
                             Step{"only the rest holds it", 5000, std::size_t(64) << 10},
                             Step{"nothing holds it", SIZE_MAX, std::size_t(64) << 10}}) {
        SCOPED_TRACE(step.what);
        auto stepped = FileOps::readFileEnds(
            *folder, "IMG_1.jpg", std::size_t(64) << 10, 12, UINT64_MAX, nullptr,
            [&](std::string_view head) { return head.size() >= step.needed; }, 4096);
        ASSERT_TRUE(stepped);
        EXPECT_EQ(stepped->head, std::string(textOf(original).substr(0, step.expected)));
        EXPECT_EQ(stepped->end, std::string(textOf(original).substr(original.size() - 12)));
    }

    // A file shorter than the head is read whole; one beyond the limit or not
    // an ordinary file is refused.
    auto small = FileOps::readFileEnds(*folder, "IMG_1.jpg", original.size() + 100, 12, UINT64_MAX, nullptr);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->head, std::string(textOf(original)));
    struct Refused {
        const char* name;
        std::uint64_t limit;
        std::errc error;
    };
    fs::create_directory(scratch / "folder");
    for (const Refused& refused : {Refused{"IMG_1.jpg", original.size() - 1, std::errc::file_too_large},
                                   Refused{"folder", UINT64_MAX, std::errc::is_a_directory},
                                   Refused{"missing.jpg", UINT64_MAX, std::errc::no_such_file_or_directory}}) {
        SCOPED_TRACE(refused.name);
        auto read = FileOps::readFileEnds(*folder, refused.name, 1024, 12, refused.limit, nullptr);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error() == refused.error) << read.error().message();
    }
}

TEST(SharedRangeWrite, ACopyThatDoesNotComeOverWholeFailsAndLeavesNoFile)
{
    ScratchFolder scratch;
    const Bytes original = largeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    auto written = MetadataWriter::write(original, ImageType::jpeg, nullptr, dateChanges());
    ASSERT_TRUE(written);
    const auto ranges = FileOps::sharedRanges(original, *written);
    ASSERT_FALSE(ranges.empty());
    auto folder = FileOps::HeldFolder::open(scratch.path());
    ASSERT_TRUE(folder);
    auto identity = FileOps::identity(*folder, "IMG_1.jpg");
    ASSERT_TRUE(identity);
    FileOps::FileIdentity otherFile = *identity;
    otherFile.modifiedNanoseconds += 1;
    FileOps::SharedRange beyond = ranges.back();
    beyond.from = std::uint64_t(identity->size) - beyond.length + 1;

    struct Case {
        const char* name;
        FileOps::CopyRangeCall call;
        FileOps::FileIdentity identity;
        std::vector<FileOps::SharedRange> ranges;
        std::errc error;
    };
    const Case cases[] = {
        {"short", shortCopy, *identity, ranges, std::errc::io_error},
        {"failing", failingCopy, *identity, ranges, std::errc::io_error},
        {"another file at the name", nullptr, otherFile, ranges, std::errc::io_error},
        {"beyond the original", nullptr, *identity, {beyond}, std::errc::invalid_argument},
        {"starting past the bytes written", nullptr, *identity,
         {{written->size() + 1, 0, 16}}, std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        // Written and closed, or written and held open.
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (held ? ", held open" : ", closed"));
            const CopyCall call(c.call);
            const FileOps::SharedSource source{*folder, "IMG_1.jpg", c.identity, c.ranges};
            std::error_code error;
            if (held) {
                auto made = FileOps::writeCopy(*folder, "new.jpg", textOf(*written), source, FileOps::Flush::none);
                ASSERT_FALSE(made);
                error = made.error();
            } else {
                auto made = FileOps::writeIfAbsent(*folder, "new.jpg", textOf(*written), source, FileOps::Flush::none);
                ASSERT_FALSE(made);
                error = made.error();
            }
            EXPECT_TRUE(error == c.error) << error.message();
            EXPECT_FALSE(fs::exists(scratch / "new.jpg"));
            EXPECT_EQ(readBytes(scratch / "IMG_1.jpg"), original);
        }
    }
}

// A copy held open after its write is read back from the file, not from
// what was meant to go into it: a change made to it through another opening
// shows.
TEST(SharedRangeWrite, ACopyHeldOpenIsReadBackFromTheFile)
{
    ScratchFolder scratch;
    const Bytes original = largeSample(scratch / "IMG_1.jpg", PhotoKind::jpeg);
    fs::permissions(scratch / "IMG_1.jpg", fs::perms::owner_read | fs::perms::owner_write);
    auto written = MetadataWriter::write(original, ImageType::jpeg, nullptr, dateChanges());
    ASSERT_TRUE(written);
    const auto ranges = FileOps::sharedRanges(original, *written);
    auto folder = FileOps::HeldFolder::open(scratch.path());
    ASSERT_TRUE(folder);
    auto identity = FileOps::identity(*folder, "IMG_1.jpg");
    ASSERT_TRUE(identity);
    const FileOps::SharedSource source{*folder, "IMG_1.jpg", *identity, ranges};
    auto made = FileOps::writeCopy(*folder, "new.jpg", textOf(*written), source, FileOps::Flush::none, 0640);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(readBytes(scratch / "new.jpg"), *written);
    EXPECT_TRUE(made->holdsExactly(*written, ranges));
    EXPECT_TRUE(made->carryAttributes());

    // A byte the process wrote itself (the new metadata, before the first
    // shared range), changed behind the copy's back.
    ASSERT_FALSE(ranges.empty());
    ASSERT_GT(ranges.front().at, 20u);
    Bytes changed = *written;
    changed[20] ^= 1;
    {
        std::ofstream out(scratch / "new.jpg", std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(20);
        out.put(static_cast<char>(changed[20]));
    }
    EXPECT_FALSE(made->holdsExactly(*written, ranges));
    EXPECT_TRUE(made->holdsExactly(changed, ranges));
    EXPECT_TRUE(made->close());
    EXPECT_FALSE(made->holdsExactly(changed, ranges));  // closed: nothing to read
    // The attributes came from the original: its permission bits.
    EXPECT_EQ(fs::status(scratch / "new.jpg").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace qm
