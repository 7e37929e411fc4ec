/*
 * Implements the worker pool and task spawning. Runtime keeps its io_context alive with a work
 * guard while its threads run it. Each spawned task gets a TaskControl that holds its strand,
 * cancellation signal, abort mark and completion promise. abort() sets the mark and posts a
 * terminal cancellation onto the task's strand. The strand's executor sets current_task around
 * every handler, so current_task_aborted_now() and throw_if_aborted() see an abort before the
 * signal arrives.
 */
#include "runtime/runtime.hpp"

#include "runtime/log.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <numeric>
#include <random>

namespace ossivane_core {

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(io_)) {
    // A request for zero threads still gets one, so something runs the queued work.
    threads = std::max(1u, threads);
    for (unsigned i = 0; i < threads; ++i) {
        // Each thread runs the loop until it is stopped; the work guard keeps run() from returning
        // while the queue is empty.
        threads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    stop_and_join();
}

Executor Runtime::executor() {
    return io_.get_executor();
}

void Runtime::stop() {
    guard_.reset();
    io_.stop();
}

void Runtime::stop_and_join() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
        // The calling thread is skipped, since a thread cannot join itself.
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
            t.join();
        }
    }
    threads_.clear();
}

void TaskHandle::abort() {
    // Only the first abort posts the signal, because exchange returns true for every later call; a
    // default-constructed handle has no control and does nothing.
    if (!c_ || c_->mark->aborted.exchange(true)) {
        return;
    }
    // The signal may only be emitted on the task's own strand.
    asio::post(c_->strand, [c = c_] { c->signal.emit(asio::cancellation_type::terminal); });
}

void TaskHandle::wait_blocking() const {
    if (c_) {
        c_->finished_future.wait();
    }
}

namespace detail {
thread_local const TaskMark* current_task = nullptr;
} // namespace detail

bool current_task_aborted_now() {
    return detail::current_task != nullptr && detail::current_task->aborted.load();
}

TaskHandle spawn_task(Executor ex, Task<void> task, std::string_view log_target) {
    auto c = std::make_shared<detail::TaskControl>();
    c->strand = detail::TaskExecutor<asio::strand<Executor>>(asio::make_strand(ex), c->mark);
    asio::co_spawn(
        c->strand, std::move(task),
        asio::bind_cancellation_slot(
            c->signal.slot(), [c, target = std::string(log_target)](std::exception_ptr e) {
                // An exception from an aborted task is the cancellation that abort caused, so it
                // is not logged.
                if (e && !c->mark->aborted.load()) {
                    try {
                        std::rethrow_exception(e);
                    } catch (const boost::system::system_error& err) {
                        // operation_aborted counts as a cancellation and not a failure, so it goes
                        // unlogged even when no abort was asked for.
                        if (err.code() != asio::error::operation_aborted) {
                            log_error(target, "Task failed: {}", err.what());
                        }
                    } catch (const std::exception& err) {
                        log_error(target, "Task failed: {}", err.what());
                    } catch (...) {
                        log_error(target, "Task failed");
                    }
                }
                // done is set before the promise, so is_finished() is already true once
                // wait_blocking() returns.
                c->done.store(true);
                c->finished.set_value();
            }));
    return TaskHandle(std::move(c));
}

Task<void> throw_if_aborted() {
    auto state = co_await asio::this_coro::cancellation_state;
    const bool aborted =
        current_task_aborted_now() || state.cancelled() != asio::cancellation_type::none;
    if (aborted) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

Task<void> sleep_for(SteadyClock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace ossivane_core
