// New files whose unchanged parts the kernel copies from the file they were
// made from: the ranges a metadata write shares with its original, the file
// that comes of them, and copies that come over short.

#include "QuillmereKit/Platform/FileOps.h"

#include "ImageSourceFixtures.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/MetadataWriter.h"
#include "QuillmereKit/Samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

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
    auto image = Samples::oldPhoto(11, Samples::Tone::seventies, 640, 480);
    EXPECT_TRUE(image);
    if (!image) return {};
    std::uint32_t grain = 12345;
    for (std::uint8_t& sample : image->rgb) {
        grain = grain * 1103515245u + 12345u;
        sample ^= std::uint8_t((grain >> 16) & 0x1F);
    }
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CopyCall call(c.call);
        const FileOps::SharedSource source{*folder, "IMG_1.jpg", c.identity, c.ranges};
        auto made = FileOps::writeIfAbsent(*folder, "new.jpg", textOf(*written), source, FileOps::Flush::none);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error() == c.error) << made.error().message();
        EXPECT_FALSE(fs::exists(scratch / "new.jpg"));
        EXPECT_EQ(readBytes(scratch / "IMG_1.jpg"), original);
    }
}

} // namespace qm
