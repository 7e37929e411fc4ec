#pragma once
// The shapes of a command's outcome turned into its reply to the page.

#include "link/page_link.hpp"
#include "runtime/result.hpp"

#include <string>

namespace ossivane_gui {

// A command's own error text, unchanged; the host hands it to the page as a JSON string.
inline Reply error_text_response(std::string text) {
    return Reply{false, std::move(text)};
}

// null on success, else the error text.
inline Reply unit_result_response(ossivane_core::Result<void> outcome) {
    if (!outcome) {
        return error_text_response(std::move(outcome.error()));
    }
    return Reply{true, "null"};
}

// true or false, else the error text.
inline Reply bool_result_response(ossivane_core::Result<bool> outcome) {
    if (!outcome) {
        return error_text_response(std::move(outcome.error()));
    }
    return Reply{true, *outcome ? "true" : "false"};
}

} // namespace ossivane_gui
