/*
 * Replays the alert clients' reconnect loops as a state machine. play_machine feeds each scripted
 * event into a Machine built from a Profile and the URL to show. It returns every action and log
 * line the machine asked for, one string each. Tables of cases run through parameterised suites
 * named after each case. "refused" marks an event the machine cannot take in its present state,
 * and "end" marks the loop finishing.
 */
#include "connection_script.hpp"
#include "streams/connection_machine.hpp"
#include "streams/quic_consumer.hpp"
#include "streams/ws_consumer.hpp"

#include <gtest/gtest.h>

namespace ossivane_core {
namespace {

using namespace connection;
using namespace std::chrono_literals;
using testing::play_machine;
using Lines = std::vector<std::string>;

// One scripted run: the profile, the events fed in order, and every line the machine must produce
// for them.
struct Case {
    std::string name;
    Profile profile;
    std::vector<Event> events;
    Lines expected;
};

// The URL given to every Machine; it appears in each connecting line.
const std::string SHOWN = "ws://alerts.test/api/ws/alerts";

// The alert clients' reconnect loops, line by line, as the machine gives them.
const std::vector<Case>& alert_cases() {
    // Both alert profiles come from the clients' own connection_profile with a 5 s pause, which
    // the expected lines spell as 5000ms.
    static const Profile ws = ws_consumer::connection_profile(5s);
    static const Profile quic = quic_consumer::connection_profile(5s);
    // A stop already set ends the loop before any connection. While connected, the machine waits
    // on stop then connection in fixed order; after a failure, on pause and stop in random order.
    // A finished pause logs the reconnecting line, but StopChanged{false} during it retries at
    // once without it. A stop during the pause ends silently. Status changes are reported while
    // the connection is kept. The QUIC profile marks the stop seen, logs no connecting line and
    // ends when an attempt notices the stop.
    static const std::vector<Case> cases{
        {"WsStopAlreadySetOnlyLogs",
         ws,
         {StopIs{true}},
         {"read stop", "INFO Shutdown requested, stopping WebSocket consumer", "end"}},
        {"WsConnectsLosesWaitsAndConnectsAgain",
         ws,
         {StopIs{false}, Connected{{"101 Switching Protocols", "enabled"}},
          Lost{"Connection closed by server"}, PauseOver{}, StopIs{false}},
         {"read stop", "INFO Connecting to WebSocket: " + SHOWN, "connect",
          "INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)",
          "report true", "wait stop+connection fixed",
          "ERROR WebSocket error: Connection closed by server", "report false",
          "wait pause 5000ms+stop random", "INFO Reconnecting to WebSocket...", "read stop",
          "INFO Connecting to WebSocket: " + SHOWN, "connect"}},
        {"WsRefusedAttemptThenAStopChangedToFalseRetriesAtOnce",
         ws,
         {StopIs{false}, AttemptFailed{"HTTP error: 401 Unauthorized"}, StopChanged{false},
          StopIs{false}},
         {"read stop", "INFO Connecting to WebSocket: " + SHOWN, "connect",
          "ERROR WebSocket error: HTTP error: 401 Unauthorized", "report false",
          "wait pause 5000ms+stop random", "read stop", "INFO Connecting to WebSocket: " + SHOWN,
          "connect"}},
        {"WsStopDuringThePauseEndsSilently",
         ws,
         {StopIs{false}, AttemptFailed{"IO error: Connection refused"}, StopChanged{true}},
         {"read stop", "INFO Connecting to WebSocket: " + SHOWN, "connect",
          "ERROR WebSocket error: IO error: Connection refused", "report false",
          "wait pause 5000ms+stop random", "end"}},
        {"WsStatusReportsAndKeepsTheConnection",
         ws,
         {StopIs{false}, Connected{{"101 Switching Protocols", "unavailable"}}, Status{false},
          Status{true}, StopChanged{false}, StopChanged{true}},
         {"read stop", "INFO Connecting to WebSocket: " + SHOWN, "connect",
          "INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: unavailable)",
          "report true", "wait stop+connection fixed", "report false", "wait stop+connection fixed",
          "report true", "wait stop+connection fixed", "wait stop+connection fixed",
          "INFO Shutdown signal received, closing WebSocket", "close", "end"}},
        {"WsHasNoControlChannel",
         ws,
         {StopIs{false}, Connected{{"101 Switching Protocols", "enabled"}},
          Configured{"ws://other.test"}},
         {"read stop", "INFO Connecting to WebSocket: " + SHOWN, "connect",
          "INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)",
          "report true", "wait stop+connection fixed", "refused"}},
        {"QuicMarksTheStopSeenAndLogsNoConnectingLine",
         quic,
         {StopIs{false}, Connected{}, Lost{"QUIC uni stream error: idle timeout"}, PauseOver{},
          StopIs{true}},
         {"read stop, mark seen", "connect", "INFO QUIC alerts: authenticated", "report true",
          "wait stop+connection fixed",
          "ERROR QUIC alert error: QUIC uni stream error: idle timeout", "report false",
          "wait pause 5000ms+stop random", "INFO Reconnecting to QUIC alerts...",
          "read stop, mark seen", "INFO Shutdown requested, stopping QUIC alert consumer", "end"}},
        {"QuicFailedAttemptAndAStopSeenDuringTheHandshake",
         quic,
         {StopIs{false}, AttemptFailed{"QUIC auth failed: {\"status\":\"denied\"}"}, PauseOver{},
          StopIs{false}, AttemptStopped{}},
         {"read stop, mark seen", "connect",
          "ERROR QUIC alert error: QUIC auth failed: {\"status\":\"denied\"}", "report false",
          "wait pause 5000ms+stop random", "INFO Reconnecting to QUIC alerts...",
          "read stop, mark seen", "connect", "end"}},
        {"QuicStopWhileConnectedClosesTheConnection",
         quic,
         {StopIs{false}, Connected{}, StopChanged{true}},
         {"read stop, mark seen", "connect", "INFO QUIC alerts: authenticated", "report true",
          "wait stop+connection fixed", "INFO QUIC alerts: shutdown signal", "close", "end"}},
        {"AnEventThatCannotHappenIsRefused",
         quic,
         {StopIs{false}, PauseOver{}},
         {"read stop, mark seen", "connect", "refused"}},
    };
    return cases;
}

// The fixture holds nothing; the parameter carries the whole case.
class AlertReconnectLoop : public ::testing::TestWithParam<Case> {};

// A fresh Machine for each case, so no state carries from one table row to the next.
TEST_P(AlertReconnectLoop, GivesTheseActionsInThisOrder) {
    const Case& c = GetParam();
    Machine machine(c.profile, SHOWN);
    EXPECT_EQ(play_machine(machine, c.events), c.expected);
}

// The last argument names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(Table, AlertReconnectLoop, ::testing::ValuesIn(alert_cases()),
                         [](const auto& info) { return info.param.name; });

// A client with a control channel: a configuration overtakes an attempt as it cuts the pause.
const std::vector<Case>& reconfigurable_cases() {
    // Its own messages, plus reconfigurable, which makes connect and every wait include the
    // control channel, shown as +control in the expected lines.
    static const Profile side{
        .target = "side",
        .shutdown_requested = "Side consumer shutdown requested",
        .connecting = "Connecting to side WebSocket: {}",
        .connected = "Side WebSocket connected (status: {})",
        .attempt_failed = "Failed to connect to side WebSocket: {}",
        .closing = "Side consumer shutting down",
        .reconnecting = "Reconnecting to side WebSocket...",
        .reconfigured_connected = "Side consumer: reconnect requested with new config",
        .reconfigured_waiting = "Side consumer: reconnect with new config (skipping delay)",
        .reconfigurable = true,
    };
    static const std::string NEXT = "ws://next.test/api/ws/side";
    static const std::string LAST = "ws://last.test/api/ws/side";
    // A Configured event during an attempt drops that attempt and logs the skipping-delay line.
    // The machine reads the stop again and connects at once to the new URL. If that read finds the
    // stop set, it logs the shutdown line and ends instead. The WebSocket profile has no control
    // channel, so the same event is refused.
    static const std::vector<Case> cases{
        {"ConfigurationDuringAnAttemptConnectsToItAtOnce",
         side,
         {StopIs{false}, Configured{NEXT}, StopIs{false}, Connected{{"101 Switching Protocols"}}},
         {"read stop", "INFO Connecting to side WebSocket: " + SHOWN, "connect+control",
          "INFO Side consumer: reconnect with new config (skipping delay)", "read stop",
          "INFO Connecting to side WebSocket: " + NEXT, "connect+control",
          "INFO Side WebSocket connected (status: 101 Switching Protocols)", "report true",
          "wait stop+control+connection fixed"}},
        {"EachConfigurationOvertakesTheAttemptBeforeIt",
         side,
         {StopIs{false}, Configured{NEXT}, StopIs{false}, Configured{LAST}, StopIs{false},
          AttemptFailed{"IO error: Connection refused"}},
         {"read stop", "INFO Connecting to side WebSocket: " + SHOWN, "connect+control",
          "INFO Side consumer: reconnect with new config (skipping delay)", "read stop",
          "INFO Connecting to side WebSocket: " + NEXT, "connect+control",
          "INFO Side consumer: reconnect with new config (skipping delay)", "read stop",
          "INFO Connecting to side WebSocket: " + LAST, "connect+control",
          "ERROR Failed to connect to side WebSocket: IO error: Connection refused", "report false",
          "wait pause 5000ms+control+stop random"}},
        {"AStopSetDuringTheDroppedAttemptEndsAtTheNextCycle",
         side,
         {StopIs{false}, Configured{NEXT}, StopIs{true}},
         {"read stop", "INFO Connecting to side WebSocket: " + SHOWN, "connect+control",
          "INFO Side consumer: reconnect with new config (skipping delay)", "read stop",
          "INFO Side consumer shutdown requested", "end"}},
        {"WithoutAControlChannelAnAttemptIsNeverOvertaken",
         ws_consumer::connection_profile(5s),
         {StopIs{false}, Configured{NEXT}},
         {"read stop", "INFO Connecting to WebSocket: " + SHOWN, "connect", "refused"}},
    };
    return cases;
}

class ReconfigurableLoop : public ::testing::TestWithParam<Case> {};

TEST_P(ReconfigurableLoop, GivesTheseActionsInThisOrder) {
    const Case& c = GetParam();
    Machine machine(c.profile, SHOWN);
    EXPECT_EQ(play_machine(machine, c.events), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReconfigurableLoop, ::testing::ValuesIn(reconfigurable_cases()),
                         [](const auto& info) { return info.param.name; });

// After "end" every event, even a harmless StopIs{false}, yields "refused"; this profile uses the
// default pause.
TEST(ConnectionMachine, AnEndedMachineRefusesEverything) {
    Machine machine(ws_consumer::connection_profile(), SHOWN);
    EXPECT_EQ(play_machine(machine, {StopIs{true}, StopIs{false}}),
              (Lines{"read stop", "INFO Shutdown requested, stopping WebSocket consumer", "end",
                     "refused"}));
}

} // namespace
} // namespace ossivane_core
