#pragma once
// The shapes of a command's outcome turned into its reply to the page.

#include "shell/page_link.hpp"

#include <optional>
#include <string>
#include <variant>

namespace ossivane_gui {

// Nothing on success, else the error text.
using UnitOutcome = std::optional<std::string>;
// The value, or the error text.
using BoolOutcome = std::variant<bool, std::string>;

// A command's own error text, unchanged; the host hands it to the page as a JSON string.
inline Reply error_text_response(std::string text) {
    return Reply{false, std::move(text)};
}

// null on success, else the error text.
inline Reply unit_result_response(UnitOutcome outcome) {
    if (outcome) {
        return error_text_response(std::move(*outcome));
    }
    return Reply{true, "null"};
}

// true or false, else the error text.
inline Reply bool_result_response(BoolOutcome outcome) {
    if (auto* error = std::get_if<std::string>(&outcome)) {
        return error_text_response(std::move(*error));
    }
    return Reply{true, std::get<bool>(outcome) ? "true" : "false"};
}

} // namespace ossivane_gui
