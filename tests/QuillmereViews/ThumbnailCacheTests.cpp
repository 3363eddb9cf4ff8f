// The thumbnail cache: requests made off the main thread by a bounded number
// of workers in the order the table shows the files, requests
// for files that left the screen dropped, a memory bound with the least
// recently used out, and failures tried again once the file is shown anew.

#include "QuillmereApp/Views/ThumbnailCache.h"

#include "QuillmereKit/Platform/SampleEncoders.h"

#include "TableTestSupport.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace qm;
using namespace qm::test;
using qm::views::ThumbnailCache;
namespace fs = std::filesystem;

namespace {

// A maker that waits for the test to let each file through, and records the
// files, the threads and how many ran at once.
struct GatedMaker {
    // The maker's lambda holds its own shared pointer to this, so the state outlives the gate if a
    // worker still has the maker. The mutex guards the fields once workers run.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int allowed = 0;
        int running = 0;
        int mostAtOnce = 0;
        bool mainThread = false;
        std::vector<fs::path> made;
        std::set<fs::path> failing;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    // Taken when the gate is built, so the gate must be built on the main thread for the thread
    // check to mean anything.
    QThread* main = QThread::currentThread();

    ThumbnailCache::Maker maker()
    {
        return [state = state, main = main](const fs::path& file) {
            std::unique_lock lock(state->mutex);
            state->mainThread |= QThread::currentThread() == main;
            state->mostAtOnce = std::max(state->mostAtOnce, ++state->running);
            // Waiting releases the mutex, so several workers can be held here together. They are
            // already counted in running: with no permits and three workers, running settles at 3.
            state->changed.wait(lock, [&] { return state->allowed > 0; });
            // Each file uses up one permit, so allow(1) lets exactly one waiting worker go on.
            --state->allowed;
            --state->running;
            // Recorded when a file is let through, not when it is started, so with several workers
            // the order may differ from the order of the requests.
            state->made.push_back(file);
            // A failing file still uses a permit and is listed as made; the null image is what
            // tells the cache of the failure.
            if (state->failing.contains(file)) return QImage();
            QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::darkGreen);
            return image;
        };
    }
    void allow(int count)
    {
        std::lock_guard lock(state->mutex);
        state->allowed += count;
        // Wakes every waiting worker; those that find no permit left go back to waiting.
        state->changed.notify_all();
    }
    int running()
    {
        std::lock_guard lock(state->mutex);
        return state->running;
    }
    std::vector<fs::path> made()
    {
        std::lock_guard lock(state->mutex);
        return state->made;
    }
};

const fs::path a = "/p/a.jpg", b = "/p/b.jpg", c = "/p/c.jpg", d = "/p/d.jpg", e = "/p/e.jpg";

} // namespace

TEST(ThumbnailCache, MakesOneAtATimeOffTheMainThreadAndDropsFilesThatLeftTheScreen)
{
    GatedMaker gate;
    ThumbnailCache cache(ThumbnailCache::defaultByteLimit, gate.maker(), 1);
    QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
    cache.want({a, b, c});
    EXPECT_TRUE(cache.busy());
    // The single worker has taken a and is held at the gate, which leaves b and c in the queue.
    EXPECT_EQ(cache.queued(), 2u);
    // b scrolls away before its turn.
    cache.want({a, c});
    // More permits than files, so the worker is not held again in this test.
    gate.allow(10);
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 2; }, 10'000));
    EXPECT_EQ(gate.made(), (std::vector<fs::path>{a, c}));
    EXPECT_EQ(gate.state->mostAtOnce, 1);
    EXPECT_FALSE(gate.state->mainThread);
    EXPECT_EQ(ready[0][0].toString(), QStringLiteral("/p/a.jpg"));
    EXPECT_FALSE(cache.cached(a).isNull());
    EXPECT_TRUE(cache.cached(b).isNull());

    // Shown again: served from the cache, not made again.
    cache.want({a, c});
    EXPECT_FALSE(cache.busy());
    // Still the two files from before: a second making of a or c would raise this count.
    EXPECT_EQ(gate.made().size(), 2u);
}

TEST(ThumbnailCache, SeveralWorkersMakeThatManyAtOnceInScreenOrder)
{
    GatedMaker gate;
    ThumbnailCache cache(ThumbnailCache::defaultByteLimit, gate.maker(), 3);
    QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
    cache.want({a, b, c, d, e});
    // Three of the five files went straight to the workers, leaving d and e.
    EXPECT_EQ(cache.queued(), 2u);
    EXPECT_TRUE(waitUntil([&] { return gate.running() == 3; }, 10'000));
    // d and e wait for a free worker; e leaves the screen before its turn.
    cache.want({a, b, c, d});
    EXPECT_EQ(cache.queued(), 1u);
    // One of a, b and c finishes, whichever worker wakes first. Its worker then takes d, which
    // brings running from 2 back to 3 and empties the queue.
    gate.allow(1);
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return gate.running() == 3; }, 10'000)) << "d started in the freed worker";
    EXPECT_EQ(cache.queued(), 0u);
    gate.allow(10);
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 4; }, 10'000));
    EXPECT_EQ(gate.state->mostAtOnce, 3);
    EXPECT_FALSE(gate.state->mainThread);
    EXPECT_FALSE(cache.busy());
    for (const auto& file : {a, b, c, d}) EXPECT_FALSE(cache.cached(file).isNull()) << file;
    EXPECT_TRUE(cache.cached(e).isNull());
    auto made = gate.made();
    // The workers finish in an order set by thread scheduling, so the test compares which files
    // were made and not their sequence.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<fs::path>{a, b, c, d}));
}

TEST(ThumbnailCache, TheDefaultWorkerCountLeavesACoreForTheMainThread)
{
    const int cores = QThread::idealThreadCount();
    const int workers = ThumbnailCache::defaultWorkerCount();
    EXPECT_GE(workers, 1);
    EXPECT_LE(workers, 4);
    // With a single core the minimum of one worker equals the core count, so the strict comparison
    // holds only from two cores up.
    if (cores > 1) {
        EXPECT_LT(workers, cores);
    }
    EXPECT_EQ(ThumbnailCache(ThumbnailCache::defaultByteLimit).workerCount(), workers);
    // A request for zero workers is raised to one, as otherwise nothing would ever be made.
    EXPECT_EQ(ThumbnailCache(ThumbnailCache::defaultByteLimit, {}, 0).workerCount(), 1);
}

TEST(ThumbnailCache, KeepsWithinItsMemoryBoundDroppingTheLeastRecentlyUsed)
{
    GatedMaker gate;
    gate.allow(100);
    // The gate's images take 120 x 90 x 4 = 43,200 bytes; with the 64 added, one entry comes to
    // 43,264 and the bound of three to 129,792.
    const std::size_t one = 120 * 90 * 4 + 64;
    ThumbnailCache cache(3 * one, gate.maker());
    QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
    cache.want({a, b, c});
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 3; }, 10'000));
    EXPECT_FALSE(cache.cached(a).isNull()); // a is now the most recently used
    // From oldest to newest use the cache now holds b, c, a. Two more images need two places, so b
    // and c go and a stays, although a was asked for first.
    cache.want({d, e});
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 5; }, 10'000));
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_LE(cache.byteCount(), 3 * one);
    EXPECT_FALSE(cache.cached(a).isNull());
    EXPECT_TRUE(cache.cached(b).isNull());
    EXPECT_TRUE(cache.cached(c).isNull());
    EXPECT_FALSE(cache.cached(e).isNull());
}

TEST(ThumbnailCache, AFailedFileIsTriedAgainWhenShownAnew)
{
    GatedMaker gate;
    gate.allow(100);
    // Set without the lock, which is fine only because the cache, and with it any worker, does not
    // exist yet.
    gate.state->failing = {b};
    ThumbnailCache cache(ThumbnailCache::defaultByteLimit, gate.maker());
    QSignalSpy failed(&cache, &ThumbnailCache::thumbnailFailed);
    cache.want({b});
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }, 10'000));
    cache.want({b, a}); // still on screen: not asked again
    ASSERT_TRUE(waitUntil([&] { return !cache.cached(a).isNull(); }, 10'000));
    // A second try at b would show up here as another entry.
    EXPECT_EQ(gate.made(), (std::vector<fs::path>{b, a}));

    // This list leaves b out, so the next one counts b as shown anew and asks for it again.
    cache.want({a});
    cache.want({a, b}); // scrolled out and back
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 2; }, 10'000));
    // Here b stays on screen, so repeating the same list would not be enough; this call is what
    // makes the cache forget the failure.
    cache.retryFailed(); // a re-read of the folder
    cache.want({a, b});
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 3; }, 10'000));
    EXPECT_TRUE(cache.cached(b).isNull());
}

TEST(ThumbnailCache, TheRealMakerGivesAnUprightImageOrANullOne)
{
    TempFolder folder;
    std::vector<std::uint8_t> rgb(400 * 200 * 3, 180);
    auto bytes = SampleEncoders::encode({400, 200, rgb}, SampleEncoders::Container::jpeg, 90, {});
    ASSERT_TRUE(bytes.has_value());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the image is read back.
    std::ofstream(folder / "wide.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    const QImage image = views::makeThumbnailImage(folder / "wide.jpg");
    // The 400 x 200 picture is scaled by 0.3 to a width of 120, which keeps its proportions and
    // gives a height of 60.
    EXPECT_EQ(image.size(), QSize(120, 60));
    EXPECT_TRUE(views::makeThumbnailImage(folder / "gone.jpg").isNull());
}
