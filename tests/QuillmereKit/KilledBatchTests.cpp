// A batch written into the originals and killed part-way (SIGKILL, so that
// nothing of ours runs afterwards) leaves every original either as it was or
// fully written, and no visible file that was not there before.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/PhotoReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace qm {
namespace {

using namespace sourcefixtures;
namespace fs = std::filesystem;

constexpr int kPhotos = 500;
constexpr const char* kNewDate = "1987-06-14 10:00:00";

// How many photos carry the new modification date (given to each photo's
// new contents before they replace it).
int rewrittenCount(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().front() == '.') continue;  // a sibling not yet in place
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && info.st_mtime < 600000000) ++count;
    }
    return count;
}

class KilledBatch : public ::testing::TestWithParam<int> {};

TEST_P(KilledBatch, LeavesEveryOriginalOldOrNewAndNoVisibleStrayFile)
{
    ScratchFolder scratch;
    const fs::path folder = scratch / "Photos";
    fs::create_directories(folder);
    const fs::path base = scratch / "base.jpg";
    writeBytes(base, jpegBytes(160, 120));
    Exiv2Values values;
    values.exif["Exif.Photo.DateTimeOriginal"] = "2003:12:01 06:46:52";
    values.exif["Exif.Image.Make"] = "Camera";
    writeWithExiv2(base, values);
    const Bytes original = readBytes(base);
    std::set<std::string> names;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
        writeBytes(folder / name, original);
        names.insert(name);
    }

    std::vector<std::string> arguments = {QMKIT_PATH, "write",  folder.string(), "--to",   "inplace",
                                          "--zone",   "UTC",    "--exact",       kNewDate, "--log",
                                          (scratch / "undo.json").string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, QMKIT_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Kill it once the wanted number of photos has been written.
    const int killAfter = GetParam();
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        if (rewrittenCount(folder) >= killAfter) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_FALSE(exited) << "the batch ended before it could be killed";

    // The visible names are the photos' own, each photo old or new.
    std::set<std::string> visible;
    int hidden = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.') {
            ++hidden;
            continue;
        }
        visible.insert(name);
    }
    EXPECT_EQ(visible, names);
    EXPECT_LE(hidden, 1) << "at most the sibling being written when the batch was killed";

    int unchanged = 0;
    int rewritten = 0;
    for (const std::string& name : names) {
        const Bytes now = readBytes(folder / name);
        if (now == original) {
            ++unchanged;
            continue;
        }
        ++rewritten;
        EXPECT_TRUE(ImageCheck::sameJpegImageData(original, now)) << name;
        auto source = ImageSource::fromBytes(now);
        ASSERT_TRUE(source) << name;
        const auto taken = readExifDates(source->properties(), "UTC").taken;
        ASSERT_TRUE(taken) << name;
        // The batch gives the photos dates a few seconds apart from this one.
        EXPECT_EQ(ExifDate::string(*taken, "UTC").substr(0, 10), "1987:06:14") << name;
    }
    EXPECT_GE(rewritten, killAfter);
    EXPECT_GT(unchanged, 0);
}

INSTANTIATE_TEST_SUITE_P(KilledAfter, KilledBatch, ::testing::Values(1, 120, 350));

} // namespace
} // namespace qm
