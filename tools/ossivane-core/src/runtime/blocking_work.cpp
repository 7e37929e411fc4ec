#include "runtime/blocking_work.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ossivane_core::detail {
namespace {

// Lives until the process ends: its threads are never joined, because libraries used by the
// jobs (OpenSSL through libcurl) clean up their per-thread state in exit handlers of their own.
class BlockingPool {
  public:
    void submit(std::function<void()> job) {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(job));
        if (idle_ > 0) {
            // Reserve an idle thread for this job; a stray wake-up only costs an extra thread.
            --idle_;
            cv_.notify_one();
        } else {
            std::thread([this] { work(); }).detach();
        }
    }

  private:
    void work() {
        std::unique_lock lock(m_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                cv_.wait(lock, [this] { return !jobs_.empty(); });
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
};

BlockingPool& pool() {
    static BlockingPool* instance = new BlockingPool;
    return *instance;
}

} // namespace

void start_blocking(std::function<void()> job) {
    pool().submit(std::move(job));
}

} // namespace ossivane_core::detail
