#pragma once
// Waiting on the run time: the wake-up every wait is built on, the first-ready wait over several
// alternatives, and a notification with at most one stored wake-up.
//
// Taking from a channel, a watch or a notification happens only after a wait has chosen it:
// a losing alternative never loses its item.

#include "runtime/runtime.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ossivane_core {

// ---------------------------------------------------------------------------------------------
// Wake-ups (internal building block of every wait)

namespace detail {

// One waiting task's wake-up. wake() from any thread; repeated wakes before the wait count once.
class Waker {
  public:
    explicit Waker(Executor ex);
    void wake();
    Task<void> wait(); // throws operation_aborted when cancelled

  private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
};

// Wakers registered on a primitive; each is woken once at the next change. Guarded by the
// owning primitive's mutex; wake outside that mutex with the list returned by take().
class WaitList {
  public:
    void add(const std::shared_ptr<Waker>& w);
    std::vector<std::shared_ptr<Waker>> take();

  private:
    std::vector<std::weak_ptr<Waker>> wakers_;
};

void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers);

} // namespace detail

// ---------------------------------------------------------------------------------------------
// First-ready wait

// One alternative of a wait: `ready` says whether taking it now would not wait; `subscribe`
// asks for one wake-up at its next change; a deadline makes it ready once that time passes.
struct Alternative {
    std::function<bool()> ready;
    std::function<void(const std::shared_ptr<detail::Waker>&)> subscribe;
    std::optional<SteadyClock::time_point> deadline;
};

enum class Order {
    Fixed, // looked at in the given order every time
    Random // in an order drawn at random every time
};

// Waits until one alternative is ready and returns its index; nothing is taken. Alternatives that
// can never become ready (closed channel, dropped watch sender) simply never win; with none left
// the wait lasts until cancelled, without spinning.
Task<std::size_t> first_ready(std::vector<Alternative> alternatives, Order order);

// The same with the alternatives listed: co_await first_ready(Order::Fixed, a, b).
// (g++ 12 mis-compiles a braced list written inside a co_await expression, and a co_await used
// directly as an if condition: bind the result to a variable first.)
template <typename... Alts> Task<std::size_t> first_ready(Order order, Alts... alternatives) {
    std::vector<Alternative> v;
    v.reserve(sizeof...(Alts));
    (v.push_back(std::move(alternatives)), ...);
    return first_ready(std::move(v), order);
}

// An alternative that becomes ready `d` after this call.
Alternative after(SteadyClock::duration d);

// ---------------------------------------------------------------------------------------------
// Notification with at most one stored wake-up

class Notify {
  public:
    // Stores one permit (repeated calls before it is taken count once) and wakes the waiter.
    void notify_one();
    // Takes the stored permit, if any.
    bool try_take();
    // Waits for a permit and takes it.
    Task<void> notified();
    Alternative notified_alt();

  private:
    std::mutex m_;
    bool permit_ = false;
    detail::WaitList waiters_;
};

} // namespace ossivane_core
