#pragma once
// The reconnect rules of every stream client as one state machine without sockets. It is told
// what happened (the stop signal's value, an attempt's outcome, a Status message, a loss, a new
// configuration, the end of the pause) and answers with what to do next, in order: log a line,
// report the connected state, connect, close, wait, end. Each transport drives it with its own
// socket code (connection_driver.hpp); what differs between the clients is their profile.

#include "runtime/log.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ossivane_core::connection {

// The wait before a stream client connects again after a failure or a loss.
inline constexpr std::chrono::steady_clock::duration RECONNECT_PAUSE = std::chrono::seconds(5);

// How a wait looks at its alternatives when several are ready: always in the listed order, or
// from a first one drawn at random each time.
enum class WaitOrder { Fixed, Random };

// The texts and choices of one client. An empty text means the client writes no such line.
struct Profile {
    std::string target{};                 // log target of every line
    std::string shutdown_requested{};     // INFO: the stop signal is already set at a cycle's start
    std::string connecting{};             // INFO, {} the address shown: before each attempt
    std::string connected{};              // INFO, {}s the Connected event's values
    std::string attempt_failed{};         // ERROR, {} the error: an attempt failed
    std::string lost{};                   // ERROR, {} the error: an open connection ended
    std::string closing{};                // INFO: the stop signal was set while connected
    std::string reconnecting{};           // INFO: the pause ran out
    std::string reconfigured_connected{}; // INFO: a configuration arrived while connected
    std::string reconfigured_waiting{};   // INFO: a configuration cut the pause or an attempt
    bool reconfigurable = false;          // the client has a control channel to watch
    bool reading_stop_marks_seen = false; // a cycle's first look at the signal uses up its change
    WaitOrder connected_order = WaitOrder::Fixed;
    WaitOrder pause_order = WaitOrder::Random;
    std::chrono::steady_clock::duration pause = RECONNECT_PAUSE;
};

// ---------------------------------------------------------------------------------------------
// Events: what the driver tells the machine.

struct StopIs {
    bool value = false; // answer to ReadStop
};
struct Connected {
    std::vector<std::string> values; // what the connected line shows
};
struct AttemptFailed {
    std::string error;
};
struct AttemptStopped {}; // the attempt itself watched the stop signal and saw it change
struct Status {
    bool connected = false; // a Status message on the open connection
};
struct Lost {
    std::string error;
};
struct Configured {
    std::string shown_address{}; // the new configuration's address as log lines show it
};
struct StopChanged {
    bool value = false;
};
struct PauseOver {};

using Event = std::variant<StopIs, Connected, AttemptFailed, AttemptStopped, Status, Lost,
                           Configured, StopChanged, PauseOver>;

// ---------------------------------------------------------------------------------------------
// Actions: what the machine asks for. ReadStop, Connect and Wait give the next event; End ends.

struct ReadStop {
    bool mark_seen = false;
};
struct LogLine {
    LogLevel level = LogLevel::Info;
    std::string text;
};
struct Report {
    bool connected = false;
};
struct Connect {
    bool control = false; // a configuration arriving meanwhile drops the attempt (Configured)
};
struct Close {};

enum class Source { Pause, Stop, Control, Connection };
struct Wait {
    std::vector<Source> sources; // in the order the wait lists them
    WaitOrder order = WaitOrder::Fixed;
    std::chrono::steady_clock::duration pause{}; // for Source::Pause, counted from the wait's start
};
struct End {};

using Action = std::variant<ReadStop, LogLine, Report, Connect, Close, Wait, End>;

class Machine {
  public:
    Machine(Profile profile, std::string shown_address);

    const Profile& profile() const { return profile_; }

    // The first actions of the client.
    std::vector<Action> start();
    // The actions an event leads to; an event the current state cannot meet is a driver's fault
    // (std::logic_error).
    std::vector<Action> on(const Event& event);

  private:
    enum class State { CycleStart, Connecting, Connected, Pausing, Ended };

    std::vector<Action> cycle_start();
    std::vector<Action> reconfigured_at_once(const Configured& config);
    std::vector<Action> pause(std::vector<Action> actions);
    Wait connected_wait() const;

    Profile profile_;
    std::string shown_address_;
    State state_ = State::CycleStart;
};

} // namespace ossivane_core::connection
