#pragma once
// ASCII rules for protocol text (schemes, header names, digits), the same in every locale.

#include <string>
#include <string_view>

namespace ossivane_core {

inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit of either case; -1 for any other character.
inline int ascii_hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

} // namespace ossivane_core
