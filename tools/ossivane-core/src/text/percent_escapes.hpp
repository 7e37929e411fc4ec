#pragma once
// Percent-encoding's escapes, read the one way for addresses, page paths and echoed keys: "%"
// and two hex digits of either case stand for one byte; any other "%" stands for itself.

#include "text/ascii.hpp"

#include <string>
#include <string_view>

namespace ossivane_core {

// The byte the "%XX" at the front of `text` stands for; -1 when `text` starts with none.
inline int percent_escape_byte(std::string_view text) {
    if (text.size() < 3 || text[0] != '%') {
        return -1;
    }
    const int high = ascii_hex_value(text[1]);
    const int low = ascii_hex_value(text[2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The text with every "%XX" undone; "+" stays as it is.
std::string percent_decoded(std::string_view text);

} // namespace ossivane_core
