#pragma once
// The command dispatcher: the table of the page's 23 commands, and the frame every command task
// runs in (arguments and state read, body run, one reply).

#include "link/command.hpp"
#include "link/page_link.hpp"

#include <string>
#include <string_view>

namespace ossivane_gui {

class App;

// True when the name is one of the 23 commands (the reply follows from its task), false
// otherwise without replying.
bool invoke_dispatch(App& app, Invocation&& call);

// "Command {} not found": the host's rejection of a call the dispatcher did not take.
std::string command_not_found_text(std::string_view name);

// Starts one command task: reads the arguments and the state, runs the body, replies once.
// The dispatcher's own frame; tests start their own bodies with it.
void start_command(App& app, bool uses_state, CommandBody body, Invocation&& call);

} // namespace ossivane_gui
