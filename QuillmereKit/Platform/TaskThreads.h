#pragma once
// A few threads of one's own, started when needed up to a limit, that run
// tasks in the order they are handed in; each task's result (or exception)
// comes back through a future. Destroying it runs the tasks still waiting
// and waits for all of them.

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
    explicit TaskThreads(std::size_t mostThreads) : mostThreads_(mostThreads) {}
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
        if (idle_ == 0 && threads_.size() < mostThreads_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The threads there are take the task.
            }
        }
        if (threads_.empty()) {
            lock.unlock();
            task();
            return result;
        }
        tasks_.push_back(std::move(task));
        lock.unlock();
        wake_.notify_one();
        return result;
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;  // stopping, with nothing left to run
            std::packaged_task<R()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<R()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t mostThreads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace qm
