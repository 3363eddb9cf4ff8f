// A batch written into the originals and killed part-way (SIGKILL, so that
// nothing of ours runs afterwards) leaves every original either as it was or
// fully written, no visible file that was not there before, and an undo log
// on disk from which every changed photo comes back. A killed batch of dated
// copies leaves no partial copy under a photo's name.

#include "ImageSourceFixtures.h"

#include "QuillmereKit/BatchLimits.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/ImageCheck.h"
#include "QuillmereKit/Platform/ImageSource.h"
#include "QuillmereKit/PhotoReader.h"
#include "QuillmereKit/UndoLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

extern char** environ;

namespace qm {
namespace {

using namespace sourcefixtures;
namespace fs = std::filesystem;

constexpr int kPhotos = 500;
constexpr const char* kNewDate = "1987-06-14 10:00:00";

// Starts qmkit with the arguments and any extra environment entries, its
// output going nowhere; `readyFd`, when given, is handed to it as descriptor 3.
pid_t spawnQmkit(std::vector<std::string> arguments, const std::vector<std::string>& environment = {},
                 int readyFd = -1)
{
    arguments.insert(arguments.begin(), QMKIT_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (readyFd >= 0) posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
    std::vector<std::string> entries = environment;
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, QMKIT_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits until `ready` holds (then kills the child) or the child ends; true
// when it was killed.
bool killWhen(pid_t child, const std::function<bool()>& ready)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        if (ready()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return true;
}

// Starts a batch that stops, once `photos` photos are in place, to say so
// through a pipe; kills it there. False when the batch ended without getting
// there.
bool killWhenInPlace(std::vector<std::string> arguments, int photos)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return false;
    }
    const pid_t child = spawnQmkit(std::move(arguments),
                                   {"QMKIT_READY_FD=3", "QMKIT_READY_AFTER=" + std::to_string(photos)}, ready[1]);
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(ready[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    int status = 0;
    if (got == 1) ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return got == 1;
}

// The date the test photos carry before the batch, as the restore must put
// it back.
constexpr const char* kOldDate = "2003:12:01 06:46:52";

std::string takenText(const Bytes& photo)
{
    auto source = ImageSource::fromBytes(photo);
    if (!source) return "(unreadable)";
    const auto taken = readExifDates(source->properties(), "UTC").taken;
    return taken ? ExifDate::string(*taken, "UTC") : "(none)";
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

    const fs::path logFile = scratch / "undo.json";
    // Kill it once the wanted number of photos has been written.
    const int killAfter = GetParam();
    ASSERT_TRUE(killWhenInPlace(
        {"write", folder.string(), "--to", "inplace", "--zone", "UTC", "--exact", kNewDate, "--log", logFile.string()},
        killAfter))
        << "the batch ended before it could be killed";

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
    // At most the siblings that were ready and waiting for the saved log
    // (a group of a long batch), and those of the photos being prepared
    // beside them (as many as the idle cores allow) or done and waiting
    // their turn.
    const BatchLimits limits;
    EXPECT_LE(hidden, int(limits.mostInGroup + limits.mostPreparers + limits.waitingForPreparer))
        << "only siblings of photos being written when the batch was killed";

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

    // The log on disk names every photo that was changed, and at most the
    // photos that were waiting, checked, for their replace when the kill came
    // (up to 64 in a long batch, as above); it brings them all back.
    const Bytes logBytes = readBytes(logFile);
    const auto log = UndoLog::decode(std::string(logBytes.begin(), logBytes.end()));
    ASSERT_TRUE(log) << log.error();
    std::set<std::string> logged;
    for (const UndoEntry& entry : log->entries) logged.insert(entry.file);
    for (const std::string& name : names) {
        if (readBytes(folder / name) != original) {
            EXPECT_TRUE(logged.contains(name)) << name;
        }
    }
    EXPECT_LE(log->entries.size(), std::size_t(rewritten) + 65);

    std::string restore = std::string(QMKIT_PATH) + " restore '" + logFile.string() + "' '" + folder.string() + "'";
    EXPECT_EQ(std::system((restore + " > /dev/null 2>&1").c_str()), 0);
    for (const std::string& name : names) {
        const Bytes now = readBytes(folder / name);
        EXPECT_EQ(takenText(now), kOldDate) << name;
        EXPECT_TRUE(ImageCheck::sameJpegImageData(original, now)) << name;
    }
    // The restore removed the sibling that the kill left behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

INSTANTIATE_TEST_SUITE_P(KilledAfter, KilledBatch, ::testing::Values(1, 120, 350),
                         [](const auto& info) { return std::to_string(info.param) + "Photos"; });

TEST(KilledCopiesBatch, LeavesNoPartialCopyUnderAPhotosName)
{
    const fs::path raw = fs::path(QM_CORPUS_DIR) / "et-Nikon.nef";
    if (!fs::exists(raw)) GTEST_SKIP() << "no corpus RAW file in " << QM_CORPUS_DIR;
    ScratchFolder scratch;
    const fs::path folder = scratch / "Photos";
    const fs::path copies = scratch / "Copies";
    fs::create_directories(folder);
    // Large RAW files (a camera file padded to 48 MB), so that a copy is
    // caught while it is being written.
    Bytes big = readBytes(raw);
    big.resize(48u << 20);
    for (int i = 0; i < 4; ++i) writeBytes(folder / ("DSC_" + std::to_string(i) + ".NEF"), big);

    const pid_t child = spawnQmkit({"write", folder.string(), "--to", "copies:" + copies.string(), "--zone", "UTC",
                                    "--exact", kNewDate});
    // Killed while some file in the copies folder is still short of its size.
    const bool killed = killWhen(child, [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(copies, error)) {
            const auto size = entry.file_size(error);
            if (!error && entry.path().extension() == ".NEF" && size > 0 && size < big.size()) return true;
        }
        return false;
    });
    if (!killed) GTEST_SKIP() << "the batch ended before a copy could be caught part-way";

    for (const auto& entry : fs::directory_iterator(copies)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' || entry.path().extension() != ".NEF") continue;
        EXPECT_EQ(readBytes(entry.path()), big) << name << " is only part of a copy";
    }

    // The next batch into the folder removes what the killed one left aside.
    const fs::path one = scratch / "One";
    fs::create_directories(one);
    writeBytes(one / "DSC_9.NEF", readBytes(raw));
    std::string again = std::string(QMKIT_PATH) + " write '" + one.string() + "' --to 'copies:" + copies.string()
        + "' --zone UTC --exact '" + kNewDate + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(again.c_str()), 0);
    for (const auto& entry : fs::directory_iterator(copies))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

} // namespace
} // namespace qm
