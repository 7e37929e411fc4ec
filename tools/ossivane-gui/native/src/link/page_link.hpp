#pragma once
// What the window host and the native side exchange: page calls in, replies and events out.
// The host (platform/) implements the transport; everything here is free of GTK.

#include <functional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// One answer to one page call: a JSON value on success, one plain text on failure.
struct Reply {
    bool ok = true;
    std::string body; // JSON text when ok, the error text otherwise
};
using Responder = std::function<void(Reply)>;

// One command call of the page, as the host hands it to the dispatcher.
struct Invocation {
    std::string name;
    std::string args_json; // the argument object exactly as the page sent it
    std::string window;    // label of the calling window ("main")
    Responder respond;     // call exactly once, from any thread
};

// The dispatcher: true when it took the call, false when no command has that name
// (the host then rejects the call with "Command {} not found").
using Dispatch = std::function<bool(Invocation&&)>;

// Pushes one named event with a JSON payload to the page. Callable from any thread;
// events reach the page in the order they were emitted.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

// Window operations the commands use. The host runs them on the main thread.
struct WindowOps {
    std::function<void(std::string title)> set_title;
    std::function<void(bool on_top)> set_always_on_top;
    std::function<void()> close;
    std::function<void()> open_devtools;
};

} // namespace ossivane_gui
