#pragma once
// A bounded channel between tasks: many senders, one receiver. A send waits while the channel is
// full and fails (handing the item back) only when the receiver has ended; a send of the newest
// item never waits and takes the place of the newest one still waiting. The receiver sees the
// end after the last sender is gone and every item has been taken.

#include "runtime/wait.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ossivane_core {

// Error text of a send whose receiver has ended.
inline constexpr std::string_view CHANNEL_CLOSED = "channel closed";

namespace detail {
template <typename T> struct ChannelState {
    std::mutex m;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    WaitList send_waiters;
    WaitList recv_waiters;
    explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
};
} // namespace detail

template <typename T> class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lock(s_->m);
            ++s_->senders;
        }
    }
    Sender& operator=(const Sender& o) {
        if (this != &o) {
            Sender copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Waits for room, then stores the item: nullopt. When the receiver has ended (before or
    // during the wait) the item comes back: the send failed with CHANNEL_CLOSED.
    Task<std::optional<T>> send(T item) {
        std::shared_ptr<detail::Waker> waker; // made only when the channel is full
        for (;;) {
            bool stored = false;
            std::vector<std::shared_ptr<detail::Waker>> wake;
            {
                std::lock_guard lock(s_->m);
                if (!s_->receiver_alive) {
                    co_return std::optional<T>(std::move(item));
                }
                if (s_->items.size() < s_->capacity) {
                    s_->items.push_back(std::move(item));
                    wake = s_->recv_waiters.take();
                    stored = true;
                } else if (waker) {
                    s_->send_waiters.add(waker);
                }
            }
            if (stored) {
                detail::wake_all(wake);
                co_return std::nullopt;
            }
            if (!waker) {
                // Register, then look again: room made in between is not missed.
                waker = std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
                continue;
            }
            co_await waker->wait();
            co_await throw_if_aborted();
        }
    }

    enum class TrySend { Sent, Full, Closed };
    // Stores the item without waiting; on Full or Closed the item is left in `item`.
    TrySend try_send(T& item) {
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            if (!s_->receiver_alive) {
                return TrySend::Closed;
            }
            if (s_->items.size() >= s_->capacity) {
                return TrySend::Full;
            }
            s_->items.push_back(std::move(item));
            wake = s_->recv_waiters.take();
        }
        detail::wake_all(wake);
        return TrySend::Sent;
    }

    // Stores the item without waiting: nullopt. In a full channel it takes the place of the
    // newest item still waiting, which is dropped. When the receiver has ended the item comes
    // back: the send failed with CHANNEL_CLOSED.
    std::optional<T> send_newest(T item) {
        std::optional<T> dropped; // destroyed outside the lock
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            if (!s_->receiver_alive) {
                return std::optional<T>(std::move(item));
            }
            if (s_->items.size() < s_->capacity) {
                s_->items.push_back(std::move(item));
            } else {
                dropped.emplace(std::exchange(s_->items.back(), std::move(item)));
            }
            wake = s_->recv_waiters.take();
        }
        detail::wake_all(wake);
        return std::nullopt;
    }

    // True once the receiver has ended.
    bool is_closed() const {
        std::lock_guard lock(s_->m);
        return !s_->receiver_alive;
    }

  private:
    void release() {
        if (!s_) {
            return;
        }
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            if (--s_->senders == 0) {
                wake = s_->recv_waiters.take();
            }
        }
        detail::wake_all(wake);
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T> class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Takes the oldest item without waiting.
    std::optional<T> try_receive() {
        std::optional<T> out;
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            if (s_->items.empty()) {
                return out;
            }
            out.emplace(std::move(s_->items.front()));
            s_->items.pop_front();
            wake = s_->send_waiters.take();
        }
        detail::wake_all(wake);
        return out;
    }
    // Waits for the next item; nullopt once every sender is gone and nothing is left.
    Task<std::optional<T>> receive() {
        for (;;) {
            if (auto item = try_receive()) {
                co_return item;
            }
            auto waker = std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
            {
                std::lock_guard lock(s_->m);
                if (!s_->items.empty()) {
                    continue;
                }
                if (s_->senders == 0) {
                    co_return std::nullopt;
                }
                s_->recv_waiters.add(waker);
            }
            co_await waker->wait();
            co_await throw_if_aborted();
        }
    }
    // Ready while an item is waiting; a closed and empty channel is never ready.
    Alternative readable() const {
        auto s = s_;
        return Alternative{[s] {
                               std::lock_guard lock(s->m);
                               return !s->items.empty();
                           },
                           [s](const std::shared_ptr<detail::Waker>& w) {
                               std::lock_guard lock(s->m);
                               s->recv_waiters.add(w);
                           },
                           std::nullopt};
    }
    // True once every sender is gone and nothing is left to take.
    bool is_closed() const {
        std::lock_guard lock(s_->m);
        return s_->senders == 0 && s_->items.empty();
    }

  private:
    void release() {
        if (!s_) {
            return;
        }
        std::deque<T> dropped;
        std::vector<std::shared_ptr<detail::Waker>> wake;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_alive = false;
            dropped.swap(s_->items);
            wake = s_->send_waiters.take();
        }
        detail::wake_all(wake);
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>(capacity);
    Receiver<T> rx(s);
    return {Sender<T>(std::move(s)), std::move(rx)};
}

inline constexpr std::size_t CONTROL_CHANNEL_CAPACITY = 1;
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 512;

} // namespace ossivane_core
