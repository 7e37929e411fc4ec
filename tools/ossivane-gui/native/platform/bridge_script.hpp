#pragma once
// The script placed in the page at document start: the global `ossivaneBridge` with
// `invoke(name, args)` and `listen(name, handler)`.

#include <string_view>

namespace ossivane_gui {

// Name of the script message handler that carries calls from the page.
inline constexpr std::string_view BRIDGE_MESSAGE_HANDLER = "ossivaneInvoke";

// The function the host calls with each batch of events (a JSON array text).
inline constexpr std::string_view BRIDGE_DELIVER_FUNCTION = "__ossivaneDeliver";

// The function the host calls with the answer to a call: its id and the answer's JSON text.
inline constexpr std::string_view BRIDGE_ANSWER_FUNCTION = "__ossivaneAnswer";

std::string_view bridge_script();

} // namespace ossivane_gui
