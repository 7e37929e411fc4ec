#pragma once
// Runs a connection machine against a transport: the machine decides, the transport does the
// socket work. A transport offers
//   Task<connection::Event> connect();              Connected, AttemptFailed or AttemptStopped
//   Alternative readable();                         the open connection has something to handle
//   Task<std::optional<connection::Event>> take();  handles it: Status, Lost, or nothing
//   Task<void> close();  Task<void> report(bool connected);
// and, when its profile is reconfigurable,
//   Alternative control();  std::optional<connection::Event> take_control();   Configured
// When the machine asks for it, connect() is cancelled (terminal, per operation) by a
// configuration that arrives during the attempt; a cancelled connect() throws and keeps nothing.

#include "runtime/watch.hpp"
#include "streams/connection_machine.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace ossivane_core::connection {

template <typename Transport>
Task<Event> wait_for_event(const Wait& wait, WatchReceiver<bool>& stop, Transport& transport) {
    // The pause counts from the wait's start, also across alternatives that won with nothing.
    const Alternative pause = after(wait.pause);
    for (;;) {
        std::vector<Alternative> alternatives;
        for (Source source : wait.sources) {
            switch (source) {
            case Source::Pause:
                alternatives.push_back(pause);
                break;
            case Source::Stop:
                alternatives.push_back(stop.changed_alt());
                break;
            case Source::Control:
                if constexpr (requires { transport.control(); }) {
                    alternatives.push_back(transport.control());
                } else {
                    throw std::logic_error("connection machine: a control channel to wait for, "
                                           "and the transport has none");
                }
                break;
            case Source::Connection:
                alternatives.push_back(transport.readable());
                break;
            }
        }
        const std::size_t which = co_await first_ready(
            std::move(alternatives), wait.order == WaitOrder::Fixed ? Order::Fixed : Order::Random);
        switch (wait.sources.at(which)) {
        case Source::Pause:
            co_return PauseOver{};
        case Source::Stop:
            co_return StopChanged{stop.borrow_and_update()};
        case Source::Control:
            if constexpr (requires { transport.take_control(); }) {
                if (auto configured = transport.take_control()) {
                    co_return std::move(*configured);
                }
            }
            break;
        case Source::Connection: {
            std::optional<Event> event = co_await transport.take();
            if (event) {
                co_return std::move(*event);
            }
            break;
        }
        }
    }
}

template <typename Transport> Task<void> control_ready(Transport& transport) {
    co_await first_ready(Order::Fixed, transport.control());
}

// An attempt that a configuration may overtake. The group ends only once both sides have, so a
// cancelled attempt has closed its sockets before the configuration is taken.
template <typename Transport> Task<Event> connect_or_reconfigure(Transport& transport) {
    const auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto [order, attempt_error, event, control_error] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(ex, transport.connect(), asio::deferred),
                asio::co_spawn(ex, control_ready(transport), asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::deferred);
        // An attempt that ended before its cancellation landed stands; the configuration waits
        // in the channel for the next wait.
        if (!attempt_error) {
            co_return std::move(event);
        }
        if (order[0] == 0 || control_error) {
            std::rethrow_exception(attempt_error);
        }
        if (auto configured = transport.take_control()) {
            co_return std::move(*configured);
        }
    }
}

// Returns when the machine ends.
template <typename Transport>
Task<void> drive(Machine& machine, WatchReceiver<bool>& stop, Transport& transport) {
    std::vector<Action> actions = machine.start();
    for (;;) {
        std::optional<Event> event;
        for (Action& action : actions) {
            if (const auto* read = std::get_if<ReadStop>(&action)) {
                event = StopIs{read->mark_seen ? stop.borrow_and_update() : stop.borrow()};
            } else if (const auto* line = std::get_if<LogLine>(&action)) {
                log_message(line->level, machine.profile().target, line->text);
            } else if (const auto* report = std::get_if<Report>(&action)) {
                co_await transport.report(report->connected);
            } else if (const auto* connect = std::get_if<Connect>(&action)) {
                if (!connect->control) {
                    event = co_await transport.connect();
                } else if constexpr (requires { transport.control(); }) {
                    event = co_await connect_or_reconfigure(transport);
                } else {
                    throw std::logic_error("connection machine: a control channel to watch, and "
                                           "the transport has none");
                }
            } else if (std::holds_alternative<Close>(action)) {
                co_await transport.close();
            } else if (const auto* wait = std::get_if<Wait>(&action)) {
                event = co_await wait_for_event(*wait, stop, transport);
            } else {
                co_return;
            }
        }
        actions = machine.on(*event);
    }
}

} // namespace ossivane_core::connection
