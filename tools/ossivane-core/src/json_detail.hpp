#pragma once
// Helpers shared by the reader's source files; not part of the public interface.

#include <string>
#include <string_view>

namespace ossivane_core::detail {

// "string \"...\"" as messages name a string value.
void append_found_string(std::string& out, std::string_view s);
// "floating point `1.5`".
void append_found_float(std::string& out, double v);

} // namespace ossivane_core::detail
