#pragma once
// The asynchronous run time every long-lived task and command works on: a pool of Asio worker
// threads, tasks that can be aborted, and the waiting primitives (bounded channel, watched value,
// one-permit notification, first-ready wait over several alternatives).
//
// Every wait honours Asio per-operation cancellation and, after waking, checks the task's
// cancellation state, so an aborted task never resumes past a wait of ours.
// Taking from a channel, a watch or a notification happens only after a wait has chosen it:
// a losing alternative never loses its item.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ossivane_core {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <typename T = void> using Task = asio::awaitable<T>;
using SteadyClock = std::chrono::steady_clock;

// Error text of a send whose receiver has ended.
inline constexpr std::string_view CHANNEL_CLOSED = "channel closed";

// ---------------------------------------------------------------------------------------------
// Worker pool

// The shared multi-threaded run time. Destruction stops it and joins its threads.
class Runtime {
  public:
    explicit Runtime(unsigned threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor();
    // Stops the loop (pending tasks are not resumed) and joins the workers; idempotent.
    void stop_and_join();
    // Stops the loop without waiting for a handler that is still running (it may block).
    void stop();

  private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------------
// Tasks

namespace detail {
// What a task's handlers carry: whether the task has been aborted.
struct TaskMark {
    std::atomic<bool> aborted{false};
};
struct TaskControl {
    Executor strand;
    asio::cancellation_signal signal;
    std::shared_ptr<TaskMark> mark = std::make_shared<TaskMark>();
    std::atomic<bool> done{false};
    std::promise<void> finished;
    std::shared_future<void> finished_future{finished.get_future().share()};
};
} // namespace detail

namespace detail {

// The task whose handler runs on this thread, set around every handler of a spawned task.
extern thread_local const TaskMark* current_task;

// Runs one handler of a task with current_task set to that task.
template <typename F> struct TaskRunner {
    F f;
    const TaskMark* task;
    void operator()() {
        const TaskMark* saved = current_task;
        current_task = task;
        struct Restore {
            const TaskMark* saved;
            ~Restore() { current_task = saved; }
        } restore{saved};
        f();
    }
};

// The executor of a spawned task: the task's strand, marking each handler with its task, so a
// wait can tell at once, even before the cancellation reaches it, that its task was aborted.
template <typename Inner> class TaskExecutor {
  public:
    TaskExecutor(Inner inner, std::shared_ptr<TaskMark> task) noexcept
        : inner_(std::move(inner)), task_(std::move(task)) {}

    template <typename Property>
    auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
        return asio::query(inner_, p);
    }
    template <typename Property>
    auto require(const Property& p) const
        -> TaskExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
        return {asio::require(inner_, p), task_};
    }
    template <typename Property>
    auto prefer(const Property& p) const
        -> TaskExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
        return {asio::prefer(inner_, p), task_};
    }
    template <typename F> void execute(F&& f) const {
        inner_.execute(TaskRunner<std::decay_t<F>>{std::forward<F>(f), task_.get()});
    }
    friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.task_ == b.task_;
    }
    friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    template <typename> friend class TaskExecutor;
    Inner inner_;
    std::shared_ptr<TaskMark> task_;
};

} // namespace detail

// True when the task running on this thread has been aborted. Usable outside coroutines too,
// e.g. right after a library read completes and before anything is logged or sent.
bool current_task_aborted_now();

// Handle of a spawned task. Dropping it leaves the task running (detached).
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskControl> c) : c_(std::move(c)) {}

    // Cancels the task at its current wait; it never acts past a wait of ours again.
    // Does not wait for the task to end.
    void abort();
    bool is_aborted() const { return c_ && c_->mark->aborted.load(); }
    bool is_finished() const { return c_ && c_->done.load(); }
    // Blocks the calling thread (never a worker) until the task has ended.
    void wait_blocking() const;
    bool valid() const { return static_cast<bool>(c_); }

  private:
    std::shared_ptr<detail::TaskControl> c_;
};

// Starts a task on its own strand of `ex`. An exception other than cancellation that escapes it
// is logged at ERROR with the target `log_target`.
TaskHandle spawn_task(Executor ex, Task<void> task, std::string_view log_target = "ossivane_gui");

// True when the current task has been aborted (checked after every wake-up).
Task<bool> current_task_aborted();
// Throws operation_aborted when the current task has been aborted.
Task<void> throw_if_aborted();

// Waits for `d` (cancellable). Tests pass short delays where the program uses seconds.
Task<void> sleep_for(SteadyClock::duration d);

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

// ---------------------------------------------------------------------------------------------
// Watched value: every receiver sees the latest value; each send is a new version, even when
// the value is the same.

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

// ---------------------------------------------------------------------------------------------
// Bounded channel: many senders, one receiver. A send waits while the channel is full and fails
// (handing the item back) only when the receiver has ended. The receiver sees the end after the
// last sender is gone and every item has been taken.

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
