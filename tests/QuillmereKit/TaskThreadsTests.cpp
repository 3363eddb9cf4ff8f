// The preparers' threads: tasks in order, and no more of them at once than
// allowed.

#include "QuillmereKit/Platform/TaskThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(TaskThreads, RunsNoMoreTasksAtOnceThanAllowed)
{
    TaskThreads<int> threads(4);
    threads.allowRunning(2);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::future<int>> results;
    for (int i = 0; i < 24; ++i) {
        results.push_back(threads.run([&, i] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(1ms);  // long enough for the others to overlap
            --running;
            return i;
        }));
    }
    for (int i = 0; i < 24; ++i) EXPECT_EQ(results[i].get(), i);
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), 2);
}

// Tasks held back by the count start once it is raised, without waiting
// for another task to be handed in: three tasks that each wait for the
// other two all finish.
TEST(TaskThreads, TasksHeldBackStartWhenMoreAreAllowed)
{
    TaskThreads<bool> threads(4);
    threads.allowRunning(1);
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    auto meet = [&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // The bound only keeps a broken pool from hanging the test.
        return changed.wait_for(lock, 30s, [&] { return started >= 3; });
    };
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 3; ++i) results.push_back(threads.run(meet));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= 1; });
        EXPECT_EQ(started, 1);  // the others wait for their turn
    }
    threads.allowRunning(3);
    for (auto& result : results) EXPECT_TRUE(result.get());
}

TEST(TaskThreads, WithoutThreadsAJobRunsAtOnce)
{
    TaskThreads<std::thread::id> none(0);
    EXPECT_EQ(none.run([] { return std::this_thread::get_id(); }).get(), std::this_thread::get_id());
}

} // namespace
} // namespace qm
