#include "key_encoders.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace ossivane_core::testing {
namespace {

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code points of UTF-8 text (the keys here are valid UTF-8), with their bytes.
template <typename Each> void each_character(std::string_view text, Each&& each) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone, then six low bits of each continuation byte
        // are shifted in. "é" is C3 A9: the lead gives length 2 and 0x03, and (0x03 << 6) | 0x29 =
        // 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1f
                        : length == 3 ? lead & 0x0f
                                      : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        each(code, text.substr(i, length));
        i += length;
    }
}

// \uXXXX, as a surrogate pair above the first plane.
std::string u_escape(char32_t code, bool upper) {
    const auto one = [&](std::uint32_t unit) {
        return upper ? fmt::format("\\u{:04X}", unit) : fmt::format("\\u{:04x}", unit);
    };
    if (code < 0x10000) {
        return one(code);
    }
    const std::uint32_t v = code - 0x10000;
    return one(0xd800 + (v >> 10)) + one(0xdc00 + (v & 0x3ff));
}

// The escapes every JSON writer uses for quotes, backslashes and control characters.
bool short_escape(char32_t code, std::string& out) {
    switch (code) {
    case '"':
        out += "\\\"";
        return true;
    case '\\':
        out += "\\\\";
        return true;
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\t':
        out += "\\t";
        return true;
    default:
        return false;
    }
}

std::string go_json(std::string_view key) {
    std::string out;
    each_character(key, [&](char32_t code, std::string_view bytes) {
        // The branch is empty because short_escape has already appended its escape.
        if (short_escape(code, out)) {
        } else if (code < 0x20 || code == '<' || code == '>' || code == '&' || code == 0x2028 ||
                   code == 0x2029) {
            out += u_escape(code, false);
        } else {
            out += bytes;
        }
    });
    return out;
}

std::string dotnet_json(std::string_view key) {
    std::string out;
    each_character(key, [&](char32_t code, std::string_view bytes) {
        if (code == '\n' || code == '\r' || code == '\t') {
            short_escape(code, out);
        } else if (code < 0x20 || code >= 0x7f || code == '"' || code == '\\' || code == '&' ||
                   code == '\'' || code == '+' || code == '<' || code == '>' || code == '`') {
            out += u_escape(code, true);
        } else {
            out += bytes;
        }
    });
    return out;
}

std::string jackson_json(std::string_view key) {
    std::string out;
    each_character(key, [&](char32_t code, std::string_view bytes) {
        if (short_escape(code, out)) {
        } else if (code < 0x20 || code >= 0x7f) {
            out += u_escape(code, true);
        } else {
            out += bytes;
        }
    });
    return out;
}

std::string php_json(std::string_view key) {
    std::string out;
    each_character(key, [&](char32_t code, std::string_view bytes) {
        if (short_escape(code, out)) {
        } else if (code == '/') {
            out += "\\/";
        } else if (code < 0x20 || code >= 0x7f) {
            out += u_escape(code, false);
        } else {
            out += bytes;
        }
    });
    return out;
}

// Python's json.dumps: lower-case \u00e9 for anything past ASCII, "/" left as it is.
std::string python_json(std::string_view key) {
    std::string out;
    each_character(key, [&](char32_t code, std::string_view bytes) {
        if (short_escape(code, out)) {
        } else if (code < 0x20 || code >= 0x7f) {
            out += u_escape(code, false);
        } else {
            out += bytes;
        }
    });
    return out;
}

std::string percent(std::string_view key, std::string_view safe, bool plus_for_space) {
    std::string out;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // A multi-byte character becomes one %XX per byte. With plus_for_space, a space becomes
        // "+" before the safe set is checked.
        if (plus_for_space && c == ' ') {
            out += '+';
        } else if (is_alnum(byte) || safe.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string form(std::string_view key) {
    // form("a b/c") gives "a+b%2Fc", while python_quote("a b/c") gives "a%20b/c" because "/" is in
    // its safe set.
    return percent(key, "*-._", true);
}

std::string python_quote(std::string_view key) {
    return percent(key, "_.-~/", false);
}

} // namespace

const std::vector<KeyEncoder>& key_encoders() {
    // The table is built once; its order fixes the order of key_spellings and of the counts in
    // key_leaks.
    static const std::vector<KeyEncoder> encoders = {
        {"Go encoding/json", go_json},
        {".NET System.Text.Json", dotnet_json},
        {"Jackson, non-ASCII escaped", jackson_json},
        {"PHP json_encode", php_json},
        {"form encoding", form},
        {"Python quote", python_quote},
        {"Python json.dumps", python_json},
        // Escaped twice: an echo relayed inside another (an error body as a JSON string field,
        // a request target as a redirect's query value), each kind over each kind.
        {"Python json.dumps inside Go encoding/json",
         [](std::string_view k) { return go_json(python_json(k)); }},
        {".NET inside PHP json_encode",
         [](std::string_view k) { return php_json(dotnet_json(k)); }},
        {"PHP json_encode inside .NET",
         [](std::string_view k) { return dotnet_json(php_json(k)); }},
        {"Jackson inside Jackson",
         [](std::string_view k) { return jackson_json(jackson_json(k)); }},
        {"form encoding inside Python quote",
         [](std::string_view k) { return python_quote(form(k)); }},
        {"form encoding twice", [](std::string_view k) { return form(form(k)); }},
        {"Python quote twice", [](std::string_view k) { return python_quote(python_quote(k)); }},
        {"Jackson inside form encoding", [](std::string_view k) { return form(jackson_json(k)); }},
        {"PHP json_encode inside Python quote",
         [](std::string_view k) { return python_quote(php_json(k)); }},
        {"Python quote inside PHP json_encode",
         [](std::string_view k) { return php_json(python_quote(k)); }},
        {"form encoding inside .NET", [](std::string_view k) { return dotnet_json(form(k)); }},
    };
    return encoders;
}

std::vector<std::string> key_spellings(std::string_view key) {
    // For a key made only of letters and digits, every spelling equals the key, so the list holds
    // duplicates.
    std::vector<std::string> spellings{std::string(key)};
    for (const auto& encoder : key_encoders()) {
        spellings.push_back(encoder.encode(key));
    }
    return spellings;
}

KeyLeaks key_leaks(const std::vector<std::string>& lines, std::string_view key) {
    const std::vector<std::string> spellings = key_spellings(key);
    std::vector<std::size_t> per_spelling(spellings.size(), 0);
    KeyLeaks leaks;
    std::string shown;
    for (const auto& line : lines) {
        bool leaked = false;
        for (std::size_t i = 0; i < spellings.size(); ++i) {
            // Every spelling is checked on each line, so one line can raise several counters but
            // counts once in leaks.lines.
            if (line.find(spellings[i]) != std::string::npos) {
                ++per_spelling[i];
                leaked = true;
            }
        }
        // Only the first five leaking lines are kept for display; leaks.lines keeps counting past
        // them.
        if (leaked && ++leaks.lines <= 5) {
            shown += "\n  " + line;
        }
    }
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        // Index 0 is the key itself and index i names encoder i - 1, giving a detail such as "as
        // it is: 2 lines, Go encoding/json: 0 lines, ..." followed by the shown lines.
        const std::string name = i == 0 ? "as it is" : key_encoders()[i - 1].name;
        leaks.detail += fmt::format("{}{}: {} lines", i == 0 ? "" : ", ", name, per_spelling[i]);
    }
    leaks.detail += shown;
    return leaks;
}

std::string query_value(std::string_view key) {
    // Percent-encodes with "-._~" as the safe set and %20 for a space, so "a b" gives "a%20b".
    return percent(key, "-._~", false);
}

} // namespace ossivane_core::testing
