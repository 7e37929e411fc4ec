#pragma once
// Blocking calls (libcurl, the credential store) kept off the run time's threads: each call runs
// on a thread of a process-wide pool that grows on demand, so any number of calls overlap, and
// the awaiting task resumes on its own executor with the result.

#include "runtime/wait.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace ossivane_core {

namespace detail {
// Runs the job on an idle pool thread, or on a new one when none is idle.
void start_blocking(std::function<void()> job);
} // namespace detail

// Runs f() on a blocking-work thread and returns its result (or rethrows its exception).
// An aborted task stops waiting at once; the call itself still runs to its end.
template <typename F> Task<std::invoke_result_t<F&>> run_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    // The worker only ever borrows the waiting task's waker, under the lock: the waker (and the
    // executor it holds) is never touched after the task has let go of it.
    struct Mailbox {
        std::mutex m;
        detail::Waker* waker = nullptr;
        std::optional<R> value;
        std::exception_ptr error;
    };
    struct Release {
        Mailbox& box;
        ~Release() {
            std::lock_guard lock(box.m);
            box.waker = nullptr;
        }
    };
    auto box = std::make_shared<Mailbox>();
    auto waker = std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
    box->waker = waker.get();
    Release release{*box};
    detail::start_blocking([f = std::move(f), box]() mutable {
        std::optional<R> value;
        std::exception_ptr error;
        try {
            value.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(box->m);
        box->value = std::move(value);
        box->error = error;
        if (box->waker) {
            box->waker->wake();
        }
    });
    co_await waker->wait();
    co_await throw_if_aborted();
    std::lock_guard lock(box->m);
    if (box->error) {
        std::rethrow_exception(box->error);
    }
    co_return std::move(*box->value);
}

} // namespace ossivane_core
