#pragma once
// The access control between the page and the host's own operations: one grant, the page
// capability, for window "main" and the page of our own origin. Application commands pass
// without a check, but only from our origin.

#include <span>
#include <string>
#include <string_view>

namespace ossivane_gui {

// Names of the host's operations as the page calls them; every other name is a command.
inline constexpr std::string_view HOST_OPERATION_PREFIX = "host:";

struct OperationGrant {
    std::string_view operation; // name without the prefix, e.g. "event.listen"
    std::string_view window;    // exact window label
};

// The page capability: every granted operation, all for window "main" and our origin only.
std::span<const OperationGrant> page_capability();

enum class CallRoute {
    Command,   // to the command dispatcher
    Operation, // a granted host operation
    Refused,   // answered with the ACL text
};

CallRoute route_page_call(std::string_view name, std::string_view window, bool own_origin);

// "Command {} not allowed by ACL"
std::string refused_call_text(std::string_view name);

} // namespace ossivane_gui
