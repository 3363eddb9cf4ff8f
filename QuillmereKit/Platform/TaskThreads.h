#pragma once
// A few threads of one's own, started when needed up to a limit, that run
// tasks in the order they are handed in; each task's result (or exception)
// comes back through a future. How many tasks run at once can be held below
// the limit for a while (allowRunning). Destroying it runs the tasks still
// waiting and waits for all of them.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qm {

template <class R>
class TaskThreads {
public:
    explicit TaskThreads(std::size_t mostThreads) : mostThreads_(mostThreads), allowed_(mostThreads) {}
    ~TaskThreads()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    // The result of `job`, once it is known. When no thread can be started
    // (or none is allowed) the job runs here, before this returns.
    std::future<R> run(std::function<R()> job)
    {
        std::packaged_task<R()> task(std::move(job));
        std::future<R> result = task.get_future();
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        startThreads();
        if (threads_.empty()) {
            task = std::move(tasks_.back());
            tasks_.pop_back();
            lock.unlock();
            task();
            return result;
        }
        lock.unlock();
        wake_.notify_one();
        return result;
    }

    // At most `count` tasks (at least one) run at once from now on, and
    // never more than the threads allowed: those running go on, and the
    // next ones wait for their turn in order.
    void allowRunning(std::size_t count)
    {
        {
            std::lock_guard lock(mutex_);
            allowed_ = std::max<std::size_t>(count, 1);
            startThreads();
        }
        wake_.notify_all();
    }

private:
    // Starts threads (the lock held) until each task that may run now has
    // one; where none can be started, the threads there take the tasks.
    void startThreads()
    {
        const std::size_t wanted = std::min({allowed_, mostThreads_, running_ + tasks_.size()});
        while (threads_.size() < wanted) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || (!tasks_.empty() && running_ < allowed_); });
            if (tasks_.empty()) return;  // stopping, with nothing left to run
            std::packaged_task<R()> task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lock.unlock();
            task();
            lock.lock();
            --running_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<R()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t mostThreads_;
    std::size_t allowed_;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

} // namespace qm
