#pragma once
// The asynchronous run time every long-lived task and command works on: a pool of Asio worker
// threads and tasks that can be aborted. The waiting primitives built on it: wait.hpp (first-ready
// wait, notification), watch.hpp (watched value), channel.hpp (bounded channel).
//
// Every wait honours Asio per-operation cancellation and, after waking, checks the task's
// cancellation state, so an aborted task never resumes past a wait of ours.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

// Throws operation_aborted when the current task has been aborted.
Task<void> throw_if_aborted();

// Waits for `d` (cancellable). Tests pass short delays where the program uses seconds.
Task<void> sleep_for(SteadyClock::duration d);

} // namespace ossivane_core
