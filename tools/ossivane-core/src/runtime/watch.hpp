#pragma once
// A watched value: every receiver sees the latest value; each send is a new version, even when
// the value is the same.

#include "runtime/wait.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ossivane_core {

namespace detail {
template <typename T> struct WatchState {
    std::mutex m;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    WaitList waiters;
    explicit WatchState(T v) : value(std::move(v)) {}
};
} // namespace detail

template <typename T> class WatchReceiver {
  public:
    WatchReceiver() = default;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
        : s_(std::move(s)), seen_(seen) {}

    // The current value; does not mark it seen.
    T borrow() const {
        std::lock_guard lock(s_->m);
        return s_->value;
    }
    // The current value, marked seen.
    T borrow_and_update() {
        std::lock_guard lock(s_->m);
        seen_ = s_->version;
        return s_->value;
    }
    bool has_changed() const {
        std::lock_guard lock(s_->m);
        return s_->version != seen_;
    }
    bool sender_alive() const {
        std::lock_guard lock(s_->m);
        return s_->sender_alive;
    }
    // Marks the current version seen.
    void mark_seen() {
        std::lock_guard lock(s_->m);
        seen_ = s_->version;
    }
    // Waits for a version not yet seen and marks it seen: true; false when the sender is gone
    // with nothing unseen.
    Task<bool> changed() {
        for (;;) {
            auto waker = co_await make_waker();
            {
                std::lock_guard lock(s_->m);
                if (s_->version != seen_) {
                    seen_ = s_->version;
                    co_return true;
                }
                if (!s_->sender_alive) {
                    co_return false;
                }
                s_->waiters.add(waker);
            }
            co_await waker->wait();
            co_await throw_if_aborted();
        }
    }
    // Ready when a version has not yet been seen; the caller then calls borrow_and_update().
    Alternative changed_alt() const {
        auto s = s_;
        const std::uint64_t seen = seen_;
        return Alternative{[s, seen] {
                               std::lock_guard lock(s->m);
                               return s->version != seen;
                           },
                           [s](const std::shared_ptr<detail::Waker>& w) {
                               std::lock_guard lock(s->m);
                               s->waiters.add(w);
                           },
                           std::nullopt};
    }

  private:
    static Task<std::shared_ptr<detail::Waker>> make_waker() {
        co_return std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
    }
    std::shared_ptr<detail::WatchState<T>> s_;
    std::uint64_t seen_ = 0;
};

template <typename T> class WatchSender {
  public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& o) noexcept {
        release();
        s_ = std::move(o.s_);
        return *this;
    }
    ~WatchSender() { release(); }

    // Stores the value as a new version and wakes every receiver.
    void send(T v) {
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            s_->value = std::move(v);
            ++s_->version;
            wake = s_->waiters.take();
        }
        detail::wake_all(wake);
    }
    T current() const {
        std::lock_guard lock(s_->m);
        return s_->value;
    }
    // A new receiver that has seen the current version.
    WatchReceiver<T> subscribe() const {
        std::lock_guard lock(s_->m);
        return WatchReceiver<T>(s_, s_->version);
    }

  private:
    void release() {
        if (!s_) {
            return;
        }
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            s_->sender_alive = false;
            wake = s_->waiters.take();
        }
        detail::wake_all(wake);
        s_.reset();
    }
    std::shared_ptr<detail::WatchState<T>> s_;
};

template <typename T> std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
    WatchReceiver<T> rx(s, 0);
    return {WatchSender<T>(std::move(s)), std::move(rx)};
}

} // namespace ossivane_core
