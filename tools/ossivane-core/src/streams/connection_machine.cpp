/*
 * Implements the connection machine. Each on() call takes the event the driver produced for the
 * last action list and returns the next list, moving state_ through CycleStart, Connecting,
 * Connected, Pausing and Ended. A cycle begins by reading the stop flag. False leads to a connect;
 * a success leads to a wait on stop, control and the connection. A failure or a loss leads to a
 * pause, after which a new cycle begins. Log texts come from the profile, are formatted with fmt
 * and are skipped when empty. An event the current state does not expect throws logic_error.
 */
#include "streams/connection_machine.hpp"

#include <fmt/args.h>
#include <fmt/format.h>

#include <stdexcept>

namespace ossivane_core::connection {

namespace {

// Values fill the text's placeholders in order: "Connecting to {}" with {"host:1"} gives
// "Connecting to host:1". A text with more placeholders than values makes fmt throw.
std::string format_with(const std::string& text, const std::vector<std::string>& values) {
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    for (const auto& value : values) {
        args.push_back(value);
    }
    return fmt::vformat(text, args);
}

void add_line(std::vector<Action>& actions, LogLevel level, const std::string& text,
              const std::vector<std::string>& values = {}) {
    // An empty profile text means the line is not wanted, so no LogLine is added and the text is
    // never formatted.
    if (!text.empty()) {
        actions.push_back(LogLine{level, format_with(text, values)});
    }
}

} // namespace

Machine::Machine(Profile profile, std::string shown_address)
    : profile_(std::move(profile)), shown_address_(std::move(shown_address)) {}

std::vector<Action> Machine::start() {
    return cycle_start();
}

std::vector<Action> Machine::cycle_start() {
    state_ = State::CycleStart;
    // The stop flag is read before each cycle, so a stop that came before start or during a pause
    // ends the machine without a connect; the profile decides whether the read marks it seen.
    return {ReadStop{profile_.reading_stop_marks_seen}};
}

// The pause is skipped and the next attempt goes to the new address.
std::vector<Action> Machine::reconfigured_at_once(const Configured& config) {
    // The new address appears in the next connecting line, because on() formats
    // profile_.connecting with shown_address_.
    shown_address_ = config.shown_address;
    std::vector<Action> actions;
    add_line(actions, LogLevel::Info, profile_.reconfigured_waiting);
    actions.push_back(ReadStop{profile_.reading_stop_marks_seen});
    state_ = State::CycleStart;
    return actions;
}

std::vector<Action> Machine::pause(std::vector<Action> actions) {
    state_ = State::Pausing;
    // Pause is listed first, so with a Fixed pause_order an elapsed pause wins over control and
    // stop when they are ready at the same moment.
    Wait wait{{Source::Pause}, profile_.pause_order, profile_.pause};
    if (profile_.reconfigurable) {
        wait.sources.push_back(Source::Control);
    }
    wait.sources.push_back(Source::Stop);
    actions.push_back(std::move(wait));
    return actions;
}

Wait Machine::connected_wait() const {
    // The stop signal is looked at first, so a busy stream never delays a stop.
    Wait wait{{Source::Stop}, profile_.connected_order, {}};
    if (profile_.reconfigurable) {
        wait.sources.push_back(Source::Control);
    }
    wait.sources.push_back(Source::Connection);
    return wait;
}

std::vector<Action> Machine::on(const Event& event) {
    std::vector<Action> actions;
    switch (state_) {
    case State::CycleStart:
        if (const auto* stop = std::get_if<StopIs>(&event)) {
            if (stop->value) {
                add_line(actions, LogLevel::Info, profile_.shutdown_requested);
                actions.push_back(End{});
                state_ = State::Ended;
            } else {
                add_line(actions, LogLevel::Info, profile_.connecting, {shown_address_});
                // Connect carries the reconfigurable flag, so the driver lets a configuration
                // overtake the attempt only for a reconfigurable profile.
                actions.push_back(Connect{profile_.reconfigurable});
                state_ = State::Connecting;
            }
            return actions;
        }
        break;
    case State::Connecting:
        if (const auto* up = std::get_if<Connected>(&event)) {
            add_line(actions, LogLevel::Info, profile_.connected, up->values);
            actions.push_back(Report{true});
            actions.push_back(connected_wait());
            state_ = State::Connected;
            return actions;
        }
        if (const auto* failed = std::get_if<AttemptFailed>(&event)) {
            // The failure is reported as down, and pause() moves the state to Pausing.
            add_line(actions, LogLevel::Error, profile_.attempt_failed, {failed->error});
            actions.push_back(Report{false});
            return pause(std::move(actions));
        }
        // An attempt the transport stopped ends the machine with no log line and no report.
        if (std::holds_alternative<AttemptStopped>(event)) {
            state_ = State::Ended;
            return {End{}};
        }
        if (const auto* config = std::get_if<Configured>(&event);
            config && profile_.reconfigurable) {
            // The flag has been false since the attempt began: there is nothing to report.
            return reconfigured_at_once(*config);
        }
        break;
    case State::Connected:
        if (const auto* stop = std::get_if<StopChanged>(&event)) {
            // A change back to false only arms the same wait again, with no log line and no
            // report.
            if (!stop->value) {
                return {connected_wait()};
            }
            add_line(actions, LogLevel::Info, profile_.closing);
            // Close comes before End, so the driver closes the connection before drive() returns.
            actions.push_back(Close{});
            actions.push_back(End{});
            state_ = State::Ended;
            return actions;
        }
        if (const auto* status = std::get_if<Status>(&event)) {
            // The connection stays open whatever the server says of its own state.
            return {Report{status->connected}, connected_wait()};
        }
        if (const auto* lost = std::get_if<Lost>(&event)) {
            add_line(actions, LogLevel::Error, profile_.lost, {lost->error});
            actions.push_back(Report{false});
            return pause(std::move(actions));
        }
        if (const auto* config = std::get_if<Configured>(&event);
            config && profile_.reconfigurable) {
            // Here the open connection is closed and reported down, and a full pause comes before
            // the connect to the new address. In Connecting and Pausing, a new configuration leads
            // straight to a new cycle instead.
            shown_address_ = config->shown_address;
            add_line(actions, LogLevel::Info, profile_.reconfigured_connected);
            actions.push_back(Close{});
            actions.push_back(Report{false});
            return pause(std::move(actions));
        }
        break;
    case State::Pausing:
        if (std::holds_alternative<PauseOver>(event)) {
            add_line(actions, LogLevel::Info, profile_.reconnecting);
            actions.push_back(ReadStop{profile_.reading_stop_marks_seen});
            state_ = State::CycleStart;
            return actions;
        }
        if (const auto* stop = std::get_if<StopChanged>(&event)) {
            // A stop during the pause ends the machine with no log line. A change to false starts
            // a new cycle at once and skips the rest of the pause.
            if (stop->value) {
                state_ = State::Ended;
                return {End{}};
            }
            return cycle_start();
        }
        if (const auto* config = std::get_if<Configured>(&event);
            config && profile_.reconfigurable) {
            return reconfigured_at_once(*config);
        }
        break;
    case State::Ended:
        break;
    }
    // Reached by any event the state does not handle, including every event after End and a
    // Configured when the profile is not reconfigurable. The message gives the event's variant
    // index and the state's number.
    throw std::logic_error("connection machine: event " + std::to_string(event.index()) +
                           " cannot happen in state " + std::to_string(static_cast<int>(state_)));
}

} // namespace ossivane_core::connection
