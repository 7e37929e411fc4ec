#pragma once
// Full Unicode upper-casing, independent of the machine's locale ("ß" becomes "SS").

#include <string>
#include <string_view>

namespace ossivane_gui {

// The upper-case form of UTF-8 text under the root locale's rules.
std::string to_upper_full(std::string_view text);

} // namespace ossivane_gui
