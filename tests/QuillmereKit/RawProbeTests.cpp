// The RAW probe: LibRaw runs only on files with a RAW extension, in a helper
// process that is killed when it runs out of time, and a folder read lists a
// photo on which it ran out of time with a problem instead of waiting on it.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/Platform/RawProbe.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <stdlib.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using sourcefixtures::ScratchFolder;

const ZoneId kZone = "Europe/Berlin";
const fs::path kRegressions = fs::path(QM_SOURCE_DIR) / "tests" / "fixtures" / "regressions";

// A probe command for the length of a test: the hanging helper with a short
// limit unless told otherwise.
class HangingProbe {
public:
    explicit HangingProbe(std::chrono::milliseconds limit = std::chrono::milliseconds(150))
        : HangingProbe(raw::ProbeCommand{.helper = QM_HANGING_RAW_PROBE_PATH, .limit = limit})
    {
    }
    explicit HangingProbe(raw::ProbeCommand command) { raw::setProbeCommand(std::move(command)); }
    ~HangingProbe() { raw::setProbeCommand(std::nullopt); }
    HangingProbe(const HangingProbe&) = delete;
    HangingProbe& operator=(const HangingProbe&) = delete;
};

TEST(RawProbeAnswer, OnlyAWellFormedLineCounts)
{
    EXPECT_EQ(raw::parseProbeAnswer(raw::probeAnswer(std::nullopt))->info, std::nullopt);
    const raw::RawInfo info{6000, 4000, true};
    EXPECT_EQ(raw::parseProbeAnswer(raw::probeAnswer(info))->info, info);
    for (const char* text : {"", "none", "raw 1 2 0", "raw 0 2 0\n", "raw 1 2 2\n", "raw -1 2 0\n", "raw 1 2\n",
                             "raw 1 2 0 \n", "raw 1  2 0\n", "none\nnone\n", "raw 99999999999 2 0\n"}) {
        EXPECT_FALSE(raw::parseProbeAnswer(text)) << text;
    }
}

TEST(RawProbeHelper, AnswersForRawAndOtherFiles)
{
    ScratchFolder folder;
    sourcefixtures::writeDng(folder / "raw.dng", 64, 48);
    sourcefixtures::writeBytes(folder / "photo.nef", sourcefixtures::jpegBytes(8, 8));
    const raw::ProbeCommand helper{.helper = QM_RAW_PROBE_HELPER_PATH, .limit = std::chrono::seconds(30)};

    const raw::ProbeResult dng = raw::probeCameraRawBounded(folder / "raw.dng", helper);
    EXPECT_EQ(dng.outcome, raw::ProbeResult::Outcome::raw);
    EXPECT_GT(dng.info.width, 0);
    EXPECT_TRUE(dng.info.dng);
    EXPECT_EQ(raw::probeCameraRawBounded(folder / "photo.nef", helper).outcome, raw::ProbeResult::Outcome::notRaw);
    EXPECT_EQ(raw::probeCameraRawBounded(folder / "missing.nef", helper).outcome,
              raw::ProbeResult::Outcome::notRaw);
    EXPECT_EQ(raw::probeCameraRawBounded(folder / "raw.dng", raw::ProbeCommand{.helper = folder / "no-such-helper"}).outcome,
              raw::ProbeResult::Outcome::failed);
    // The library finds the helper by itself.
    EXPECT_FALSE(raw::defaultProbeCommand().helper.empty());
}

TEST(RawProbeHelper, AProbeThatRunsOutOfTimeIsKilled)
{
    ScratchFolder folder;
    sourcefixtures::writeDng(folder / "raw.dng");
    const raw::ProbeResult result = raw::probeCameraRawBounded(
        folder / "raw.dng", raw::ProbeCommand{.helper = QM_HANGING_RAW_PROBE_PATH, .limit = std::chrono::milliseconds(100)});
    EXPECT_EQ(result.outcome, raw::ProbeResult::Outcome::timedOut);
    // The helper was killed and reaped: no child of ours is left to wait for.
    EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0);
}

TEST(RawProbeFolderRead, FilesWithoutARawExtensionNeverReachLibRaw)
{
    // With a probe that never answers, any file shown to LibRaw would come
    // back as having run out of time.
    HangingProbe hanging;
    ScratchFolder folder;
    fs::copy_file(kRegressions / "raw_probe-tiff-structure-named-jpg.jpg", folder / "scan-0001.jpg");
    fs::copy_file(kRegressions / "raw_probe-iiq-head-named-jpg.jpg", folder / "scan-0002.jpg");
    sourcefixtures::writeTiff(folder / "scan-0003.tif", 8, 6);
    sourcefixtures::writeDng(folder / "renamed.tif");
    sourcefixtures::writeDng(folder / "IMG_1.dng");
    sourcefixtures::writeDng(folder / "IMG_2.NEF");

    const PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), kZone);
    std::map<std::string, Photo> byName;
    for (const Photo& photo : result.photos) byName.emplace(photo.url.filename().string(), photo);
    ASSERT_EQ(byName.size(), 6u);

    // A TIFF structure named .jpg is read as the TIFF it is.
    EXPECT_EQ(byName.at("scan-0001.jpg").problem, std::nullopt);
    EXPECT_EQ(byName.at("scan-0001.jpg").pixelWidth, 4);
    EXPECT_EQ(byName.at("scan-0002.jpg").problem, std::string(unreadablePhotoProblem));
    EXPECT_EQ(byName.at("scan-0003.tif").problem, std::nullopt);
    // A DNG under a TIFF name is known by its DNGVersion tag, without LibRaw.
    EXPECT_EQ(byName.at("renamed.tif").problem, std::nullopt);
    EXPECT_TRUE(ImageSource::open(folder / "renamed.tif")->isCameraRaw());
    // RAW files go to the probe, and are listed with a problem when it runs
    // out of time.
    EXPECT_EQ(byName.at("IMG_1.dng").problem, std::string(slowRawProblem));
    EXPECT_EQ(byName.at("IMG_2.NEF").problem, std::string(slowRawProblem));
}

TEST(RawProbeFolderRead, AllProbesOfAFolderShareOneTimeBudget)
{
    // Each probe may take an hour, the folder's probes half a second in all:
    // every RAW file that hangs the reader is listed with the problem once
    // the budget is spent, and the other photos are read as usual.
    HangingProbe hanging(raw::ProbeCommand{.helper = QM_HANGING_RAW_PROBE_PATH,
                                           .limit = std::chrono::hours(1),
                                           .folderLimit = std::chrono::milliseconds(500),
                                           .parallel = 2});
    ScratchFolder folder;
    for (int i = 1; i <= 7; ++i) sourcefixtures::writeDng(folder / ("IMG_" + std::to_string(i) + ".NEF"));
    sourcefixtures::writeBytes(folder / "IMG_8.jpg", sourcefixtures::jpegBytes(8, 8));

    const PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), kZone);
    ASSERT_EQ(result.photos.size(), 8u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(result.photos[i].url.filename(), "IMG_" + std::to_string(i + 1) + ".NEF");
        EXPECT_EQ(result.photos[i].problem, std::string(slowRawProblem)) << i;
    }
    EXPECT_EQ(result.photos[7].url.filename(), "IMG_8.jpg");
    EXPECT_EQ(result.photos[7].problem, std::nullopt);
    EXPECT_EQ(result.photos[7].pixelWidth, 8);
    EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0);
}

TEST(RawProbeFolderRead, ProbesRunSideBySide)
{
    // The helper answers only when a second probe is running at the same
    // time; probes run one after another would each run out of time.
    ScratchFolder folder;
    fs::create_directory(folder / ".marks");
    ::setenv("QM_MEETING_PROBE_DIR", (folder / ".marks").c_str(), 1);
    HangingProbe meeting(
        raw::ProbeCommand{.helper = QM_MEETING_RAW_PROBE_PATH, .limit = std::chrono::seconds(20), .parallel = 2});
    // Bytes of no picture format, which only LibRaw is asked about.
    sourcefixtures::writeBytes(folder / "IMG_1.NEF", sourcefixtures::toBytes("not a picture"));
    sourcefixtures::writeBytes(folder / "IMG_2.NEF", sourcefixtures::toBytes("not a picture"));

    const PhotoReader::ScanResult result = PhotoReader::scan(folder.path(), kZone);
    ::unsetenv("QM_MEETING_PROBE_DIR");
    ASSERT_EQ(result.photos.size(), 2u);
    for (const Photo& photo : result.photos) EXPECT_EQ(photo.problem, std::string(unreadableRawProblem));
}

} // namespace
} // namespace qm
