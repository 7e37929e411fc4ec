#pragma once
// Opening a web address in the user's default browser (GIO, never a shell).

#include "runtime/result.hpp"

#include <string_view>

namespace ossivane_gui {

// True for an absolute http or https address.
bool is_web_address(std::string_view uri);

// Opens the address; the error describes the failure. Only http and https addresses are
// opened. Callable from any thread; it may block briefly.
ossivane_core::Result<void> open_in_default_browser(std::string_view uri);

} // namespace ossivane_gui
