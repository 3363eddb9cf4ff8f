// A folder whose name changes while a batch or a restore runs: another process
// exchanges the folder (or a subfolder that an undo log names) with a link to
// another folder holding photos of the same names, again and again. Every
// step acts on the folder that was opened, so nothing in the other folder
// changes: no photo, no sidecar, no hidden file left behind.

#include "BatchFixtures.h"

#include "QuillmereKit/Restorer.h"
#include "QuillmereKit/UndoLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <stdio.h>

namespace qm {
namespace {

using namespace batchfixtures;

bool exchangeNames(const fs::path& a, const fs::path& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Exchanges the names of two items again and again on a thread of its own
// until destroyed; both names end where they began.
class NameSwapper {
public:
    NameSwapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
    ~NameSwapper()
    {
        stop_ = true;
        thread_.join();
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    std::uint64_t swaps() const { return swaps_; }

private:
    void run()
    {
        bool swapped = false;
        while (!stop_) {
            if (exchangeNames(a_, b_)) {
                swapped = !swapped;
                ++swaps_;
            }
        }
        while (swapped && !exchangeNames(a_, b_)) {}
    }

    fs::path a_;
    fs::path b_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> swaps_{0};
    std::thread thread_;
};

// Every item under a folder (links not followed) with its contents or link
// target and modification date, and the folder's own modification date.
std::map<std::string, std::tuple<std::string, std::optional<Instant>>> treeOf(const fs::path& folder)
{
    std::map<std::string, std::tuple<std::string, std::optional<Instant>>> tree;
    tree["."] = {"folder", modified(folder)};
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, folder).string();
        if (it->is_symlink())
            tree[name] = {"link to " + fs::read_symlink(path).string(), std::nullopt};
        else if (it->is_directory())
            tree[name] = {"folder", modified(path)};
        else
            tree[name] = {contents(path), modified(path)};
    }
    return tree;
}

// JPEG photos and RAW photos with and without a sidecar, in `folder`.
std::vector<BatchItem> makePhotos(const fs::path& folder, int seed, bool items)
{
    std::vector<BatchItem> made;
    const Planned planned = plannedAt(wallClock(kNewDateText));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        makeSample(folder / name, PhotoKind::jpeg, {}, seed);
        made.push_back({photoAt(folder / name, PhotoKind::jpeg), planned});
    }
    for (const char* name : {"r.NEF", "s.NEF"}) {
        makeSample(folder / name, PhotoKind::raw, {}, seed);
        made.push_back({photoAt(folder / name, PhotoKind::raw), planned});
    }
    sourcefixtures::writeBytes(folder / "r.xmp", sourcefixtures::toBytes("sidecar of " + folder.string()));
    if (!items) sourcefixtures::writeBytes(folder / "s.xmp", sourcefixtures::toBytes("kept " + folder.string()));
    return made;
}

TEST(FolderRace, WritesCopiesAndRestoresStayInTheFolderTheyOpened)
{
    ScratchFolder scratch;
    const fs::path photos = scratch / "Photos";
    const fs::path outside = scratch / "Outside";
    std::vector<BatchItem> top = makePhotos(photos, 7, true);
    std::vector<BatchItem> sub = makePhotos(photos / "Sub", 8, true);
    makePhotos(outside, 9, false);
    makePhotos(outside / "Sub", 10, false);
    fs::create_directory_symlink("Outside", scratch / "Link");
    fs::create_directory_symlink("../Outside/Sub", photos / "SubLink");
    if (!exchangeNames(photos, scratch / "Link") || !exchangeNames(photos, scratch / "Link"))
        GTEST_SKIP() << "this file system cannot exchange two names (renameat2 RENAME_EXCHANGE)";

    // An in-place batch of every photo, top and subfolder, gives the log
    // that the restores below put back again and again.
    std::vector<BatchItem> all = top;
    all.insert(all.end(), sub.begin(), sub.end());
    const BatchReport first = Writer::run(all, inPlace(), photos);
    ASSERT_TRUE(first.failures.empty()) << first.failures.front().reason();
    ASSERT_TRUE(first.undo);
    const UndoLog log = *first.undo;
    ASSERT_EQ(log.entries.size(), 12u);
    EXPECT_EQ(log.entries[6].file, "Sub/a.jpg");

    const auto outsideBefore = treeOf(outside);
    const fs::path copies = photos / std::string(defaultCopiesFolderName);
    struct Scenario {
        const char* name;
        fs::path swapped; // exchanged with the link beside it
        fs::path link;
        int mostRuns;
        std::function<std::size_t()> run; // how many photos it wrote or put back
    };
    const std::vector<Scenario> scenarios = {
        {"in place", photos, scratch / "Link", 200, [&] { return Writer::run(top, inPlace(), photos).written.size(); }},
        {"in place in a subfolder", photos / "Sub", photos / "SubLink", 200,
         [&] { return Writer::run(sub, inPlace(), photos).written.size(); }},
        {"into the default copies folder", photos, scratch / "Link", 30,
         [&] { return Writer::run(top, intoCopies(copies), photos).written.size(); }},
        {"restore", photos, scratch / "Link", 200, [&] { return Restorer::restore(log, photos).restored.size(); }},
        {"restore in a subfolder", photos / "Sub", photos / "SubLink", 200,
         [&] { return Restorer::restore(log, photos).restored.size(); }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        std::size_t done = 0;
        std::uint64_t swaps = 0;
        {
            NameSwapper swapper(scenario.swapped, scenario.link);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
            for (int run = 0; run < scenario.mostRuns && std::chrono::steady_clock::now() < end; ++run)
                done += scenario.run();
            swaps = swapper.swaps();
        }
        EXPECT_GT(swaps, 0u);
        // Some runs opened the folder while it was under its name; the others
        // met the link and refused it.
        EXPECT_GT(done, 0u);
        EXPECT_EQ(treeOf(outside), outsideBefore);
        EXPECT_TRUE(fs::is_symlink(scratch / "Link"));
        EXPECT_TRUE(fs::is_symlink(photos / "SubLink"));
    }
    // The folder itself keeps no hidden file of an interrupted step either.
    EXPECT_FALSE(hasTemporarySibling(photos));
    EXPECT_FALSE(hasTemporarySibling(photos / "Sub"));
    EXPECT_FALSE(hasTemporarySibling(copies));
}

} // namespace
} // namespace qm
