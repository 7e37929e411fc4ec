#pragma once
// Plays events into a connection machine and writes what it answers as one line per action
// ("INFO Reconnecting to WebSocket...", "report false", "wait pause+stop random"), so a test
// compares a whole exchange with a table row.

#include "streams/connection_machine.hpp"

#include <string>
#include <vector>

namespace ossivane_core::testing {

std::string describe_action(const connection::Action& action);

// The machine's start, then every event in turn; an event the machine refuses ends the list with
// "refused".
std::vector<std::string> play_machine(connection::Machine& machine,
                                      const std::vector<connection::Event>& events);

} // namespace ossivane_core::testing
