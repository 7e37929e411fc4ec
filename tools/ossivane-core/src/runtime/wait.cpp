/*
 * Implements the wake-ups and the first-ready wait. A Waker is a channel with one slot: wake()
 * tries to fill it and wait() receives from it. Primitives keep weak references to wakers in a
 * WaitList, and take() hands them back so they can be woken outside the primitive's mutex.
 * first_ready() and Notify::notified() run the same loop: check, subscribe a fresh waker, check
 * again, sleep, check for abort, and repeat.
 */
#include "runtime/wait.hpp"

#include <algorithm>
#include <numeric>
#include <random>

namespace ossivane_core {

namespace detail {

Waker::Waker(Executor ex) : ch_(std::move(ex), 1) {}

void Waker::wake() {
    // When the slot is already full, try_send fails and this wake is dropped; that is how repeated
    // wakes count once.
    ch_.try_send(boost::system::error_code{});
}

Task<void> Waker::wait() {
    co_await ch_.async_receive(asio::use_awaitable);
}

void WaitList::add(const std::shared_ptr<Waker>& w) {
    // Expired entries are pruned on every add, so waits that have ended do not pile up between
    // changes.
    std::erase_if(wakers_, [](const std::weak_ptr<Waker>& x) { return x.expired(); });
    wakers_.push_back(w);
}

std::vector<std::shared_ptr<Waker>> WaitList::take() {
    std::vector<std::shared_ptr<Waker>> out;
    out.reserve(wakers_.size());
    for (auto& w : wakers_) {
        if (auto s = w.lock()) {
            out.push_back(std::move(s));
        }
    }
    // Every entry is removed, so each waker gets at most one wake per subscription and must
    // subscribe again.
    wakers_.clear();
    return out;
}

void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers) {
    for (const auto& w : wakers) {
        w->wake();
    }
}

} // namespace detail

namespace {

std::vector<std::size_t> look_order(std::size_t n, Order order) {
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    if (order == Order::Random && n > 1) {
        // One generator per thread, so workers never share it; with n of 0 or 1 there is nothing
        // to shuffle.
        thread_local std::mt19937_64 rng{std::random_device{}()};
        std::shuffle(idx.begin(), idx.end(), rng);
    }
    return idx;
}

std::optional<std::size_t> first_ready_now(const std::vector<Alternative>& alts, Order order) {
    const auto now = SteadyClock::now();
    for (std::size_t i : look_order(alts.size(), order)) {
        const auto& a = alts[i];
        // An alternative with a deadline is judged by time alone and its ready callback is never
        // called; one with neither a deadline nor a ready callback is never ready.
        if (a.deadline ? now >= *a.deadline : (a.ready && a.ready())) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

Task<std::size_t> first_ready(std::vector<Alternative> alts, Order order) {
    if (auto i = first_ready_now(alts, order)) {
        co_return *i;
    }
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        // A fresh waker each round, because the old one may still sit in other alternatives' lists
        // or hold a stored wake that would end the next wait at once.
        auto waker = std::make_shared<detail::Waker>(ex);
        std::optional<SteadyClock::time_point> earliest;
        for (auto& a : alts) {
            if (a.subscribe) {
                a.subscribe(waker);
            }
            if (a.deadline && (!earliest || *a.deadline < *earliest)) {
                earliest = a.deadline;
            }
        }
        // Looked at again after subscribing, so a change in between is not missed.
        if (auto i = first_ready_now(alts, order)) {
            co_return *i;
        }
        // The timer lives only for this round, so leaving the round cancels it. Its handler holds
        // a weak reference and acts only on success, so a cancelled timer wakes no one.
        asio::steady_timer timer(ex);
        if (earliest) {
            timer.expires_at(*earliest);
            timer.async_wait(
                [w = std::weak_ptr<detail::Waker>(waker)](boost::system::error_code ec) {
                    if (!ec) {
                        if (auto s = w.lock()) {
                            s->wake();
                        }
                    }
                });
        }
        co_await waker->wait();
        // Checked after every wake, so an aborted task throws instead of choosing a winner.
        co_await throw_if_aborted();
        if (auto i = first_ready_now(alts, order)) {
            co_return *i;
        }
    }
}

Alternative after(SteadyClock::duration d) {
    return Alternative{nullptr, nullptr, SteadyClock::now() + d};
}

void Notify::notify_one() {
    std::vector<std::shared_ptr<detail::Waker>> wake;
    {
        std::lock_guard lock(m_);
        permit_ = true;
        wake = waiters_.take();
    }
    // All waiters are woken; only the first one to exchange the permit returns, and the others
    // subscribe again.
    detail::wake_all(wake);
}

bool Notify::try_take() {
    std::lock_guard lock(m_);
    return std::exchange(permit_, false);
}

Task<void> Notify::notified() {
    for (;;) {
        auto waker = std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(m_);
            if (std::exchange(permit_, false)) {
                co_return;
            }
            waiters_.add(waker);
        }
        co_await waker->wait();
        co_await throw_if_aborted();
    }
}

Alternative Notify::notified_alt() {
    // Readiness only looks at the permit. The winner then takes it with try_take(), which returns
    // false if another waiter took it first.
    return Alternative{[this] {
                           std::lock_guard lock(m_);
                           return permit_;
                       },
                       [this](const std::shared_ptr<detail::Waker>& w) {
                           std::lock_guard lock(m_);
                           waiters_.add(w);
                       },
                       std::nullopt};
}

} // namespace ossivane_core
