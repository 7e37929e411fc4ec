#pragma once
// JSON's backslash escapes, read the one way by the JSON reader and by the redaction that looks
// for keys a server echoed inside JSON strings.

#include "text/ascii.hpp"

#include <cstddef>
#include <string_view>

namespace ossivane_core {

// The character a one-letter escape ("\n", "\"", "\/" ...) stands for; -1 for a letter that
// starts none ("u" starts a hex escape, read by read_hex_escape).
inline int short_escape_char(char letter) {
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        return letter;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

enum class HexEscapeFault {
    none,
    ended,          // the text ends inside the escape
    not_hex,        // a character where a hex digit belongs
    lone_surrogate, // a low surrogate first, or a high one whose "\u" after it is no low one
    unpaired,       // a high surrogate not followed by "\u"
};

struct HexEscape {
    char32_t code = 0;
    // Characters read after the "\u": the whole escape (10 for a surrogate pair), or up to and
    // including the one at fault, or all of them when the text ended.
    std::size_t length = 0;
    HexEscapeFault fault = HexEscapeFault::none;
};

// The escape whose "\u" comes just before `text`: four hex digits of either case, and a high
// surrogate joined with the "\uXXXX" low surrogate that must follow it.
inline HexEscape read_hex_escape(std::string_view text) {
    using enum HexEscapeFault;
    // The four hex digits at `from` as `value`, or the fault that stops them.
    const auto hex4 = [&](std::size_t from, char32_t& value) -> HexEscape {
        value = 0;
        for (std::size_t i = from; i < from + 4; ++i) {
            if (i >= text.size()) {
                return {0, text.size(), ended};
            }
            const int digit = ascii_hex_value(text[i]);
            if (digit < 0) {
                return {0, i + 1, not_hex};
            }
            value = (value << 4) | static_cast<char32_t>(digit);
        }
        return {};
    };
    char32_t high = 0;
    if (const HexEscape bad = hex4(0, high); bad.fault != none) {
        return bad;
    }
    if (high >= 0xdc00 && high <= 0xdfff) {
        return {0, 4, lone_surrogate};
    }
    if (high < 0xd800 || high > 0xdbff) {
        return {high, 4, none};
    }
    for (std::size_t i = 4; i < 6; ++i) {
        if (i >= text.size()) {
            return {0, text.size(), ended};
        }
        if (text[i] != (i == 4 ? '\\' : 'u')) {
            return {0, i + 1, unpaired};
        }
    }
    char32_t low = 0;
    if (const HexEscape bad = hex4(6, low); bad.fault != none) {
        return bad;
    }
    if (low < 0xdc00 || low > 0xdfff) {
        return {0, 10, lone_surrogate};
    }
    return {0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00), 10, none};
}

} // namespace ossivane_core
