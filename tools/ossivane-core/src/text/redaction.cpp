#include "text/redaction.hpp"

#include <fmt/format.h>

namespace ossivane_core {
namespace {

constexpr std::string_view API_KEY_PARAM = "api_key=";

// Characters that end an address written inside a log line.
bool ends_address(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`';
}

// The length of the UTF-8 sequence at the front of `text` and its code point; 0 when the bytes
// are not a well-formed sequence.
std::size_t utf8_sequence(std::string_view text, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1f, min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

// Code points that move the cursor, end a line or reorder text on a terminal.
bool shown_escaped(char32_t code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string without_api_key(std::string_view url) {
    std::size_t question = url.find('?');
    if (question == std::string_view::npos) {
        return std::string(url);
    }
    std::size_t hash = url.find('#', question);
    std::string_view query =
        url.substr(question + 1,
                   hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
    std::string kept;
    bool removed = false;
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        std::string_view name = param.substr(0, param.find('='));
        if (name == "api_key") {
            removed = true;
        } else {
            if (!kept.empty()) {
                kept += '&';
            }
            kept += param;
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    if (!removed) {
        return std::string(url);
    }
    std::string out(url.substr(0, question));
    if (!kept.empty()) {
        out += '?';
        out += kept;
    }
    if (hash != std::string_view::npos) {
        out += url.substr(hash);
    }
    return out;
}

std::string redact_key(std::string text, const std::optional<std::string>& api_key) {
    if (!api_key || api_key->empty()) {
        return text;
    }
    for (auto at = text.find(*api_key); at != std::string::npos; at = text.find(*api_key, at + 3)) {
        text.replace(at, api_key->size(), "***");
    }
    return text;
}

std::string printable_peer_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t length = utf8_sequence(text, code);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (shown_escaped(code)) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return out;
}

std::vector<std::string> api_key_values(std::string_view url) {
    std::vector<std::string> values;
    for (std::size_t at = url.find(API_KEY_PARAM); at != std::string_view::npos;
         at = url.find(API_KEY_PARAM, at + 1)) {
        if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&')) {
            continue;
        }
        const std::size_t begin = at + API_KEY_PARAM.size();
        const std::size_t end = url.find_first_of("&#", begin);
        if (end != begin) {
            values.emplace_back(url.substr(begin, end - begin));
        }
    }
    return values;
}

std::string clean_log_text(std::string_view message, const std::vector<std::string>& secrets) {
    std::string text(message);
    // Addresses first: the parameter goes whole, whatever key it holds.
    for (std::size_t from = 0, at; (at = text.find(API_KEY_PARAM, from)) != std::string::npos;) {
        from = at + 1;
        if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) {
            continue;
        }
        std::size_t begin = at;
        while (begin > 0 && !ends_address(text[begin - 1])) {
            --begin;
        }
        std::size_t end = at;
        while (end < text.size() && !ends_address(text[end])) {
            ++end;
        }
        const std::string_view address = std::string_view(text).substr(begin, end - begin);
        std::string shown = without_api_key(address);
        if (shown == address) {
            // A query fragment with no "?" before it: hide the value itself.
            const std::size_t value = at + API_KEY_PARAM.size();
            const std::size_t value_end = std::min(end, text.find_first_of("&#", value));
            shown = std::string(address.substr(0, value - begin)) + "***" +
                    std::string(address.substr(value_end - begin));
        }
        text.replace(begin, end - begin, shown);
        from = begin + shown.size();
    }
    for (const auto& secret : secrets) {
        text = redact_key(std::move(text), secret);
    }
    return printable_peer_text(text);
}

} // namespace ossivane_core
