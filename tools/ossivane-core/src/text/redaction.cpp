#include "text/redaction.hpp"
#include "text/ascii.hpp"

#include "json/json_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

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

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Not letters or digits on either side.
bool whole_token(std::string_view text, std::size_t begin, std::size_t end) {
    return (begin == 0 || !is_ascii_alnum(text[begin - 1])) &&
           (end == text.size() || !is_ascii_alnum(text[end]));
}

// The position moved back to the start of the UTF-8 sequence it falls inside.
std::size_t utf8_floor(std::string_view text, std::size_t at) {
    for (int back = 0; back < 3 && at > 0 && at < text.size() &&
                       (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
         ++back) {
        --at;
    }
    return at;
}

std::string cut_mark(std::size_t full_length) {
    return fmt::format("... [cut, {} bytes in all]", full_length);
}

std::string percent_encoded(std::string_view value, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (char c : value) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

std::string percent_decoded(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && ascii_hex_value(value[i + 1]) >= 0 &&
            ascii_hex_value(value[i + 2]) >= 0) {
            out += static_cast<char>(ascii_hex_value(value[i + 1]) * 16 +
                                     ascii_hex_value(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string json_escaped(std::string_view value) {
    std::string quoted;
    write_json_string(quoted, value);
    return quoted.substr(1, quoted.size() - 2);
}

// As writers that keep their output ASCII put it: non-ASCII as \u escapes (surrogate pairs
// above the first plane); empty when the value is not UTF-8.
std::string json_ascii_escaped(std::string_view value) {
    std::string out;
    while (!value.empty()) {
        char32_t code = 0;
        const std::size_t length = utf8_sequence(value, code);
        if (length == 0) {
            return {};
        }
        if (code < 0x80) {
            out += json_escaped(value.substr(0, 1));
        } else if (code < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
        } else {
            const std::uint32_t v = static_cast<std::uint32_t>(code) - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
        }
        value.remove_prefix(length);
    }
    return out;
}

std::vector<std::uint32_t> borders(std::string_view pattern) {
    std::vector<std::uint32_t> border(pattern.size(), 0);
    std::uint32_t k = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) {
            k = border[k - 1];
        }
        if (pattern[i] == pattern[k]) {
            ++k;
        }
        border[i] = k;
    }
    return border;
}

// Calls found(start) for every occurrence of the pattern, overlapping ones included, in one pass.
template <typename Found>
void find_all(std::string_view text, std::string_view pattern,
              const std::vector<std::uint32_t>& border, Found&& found) {
    const std::size_t m = pattern.size();
    std::size_t q = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (q > 0 && text[i] != pattern[q]) {
            q = border[q - 1];
        }
        if (text[i] == pattern[q]) {
            ++q;
        }
        if (q == m) {
            found(i + 1 - m);
            q = border[m - 1];
        }
    }
}

// One parameter starts right after "?" or "&".
bool starts_parameter(std::string_view text, std::size_t at) {
    return at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
}

// One address with every api_key parameter hidden: removed with its separator where it follows
// a "?" (in the query, or in a fragment after it), its value starred where no "?" comes before.
std::string hide_keys_in_address(std::string_view address, bool star_outside_query) {
    const std::size_t question = address.find('?');
    std::string out;
    out.reserve(address.size());
    std::size_t i = 0;
    for (std::size_t from = 0, at; (at = address.find(API_KEY_PARAM, from)) != std::string::npos;) {
        if (!starts_parameter(address, at)) {
            from = at + 1;
            continue;
        }
        std::size_t value_end = address.find_first_of("&#", at + API_KEY_PARAM.size());
        if (value_end == std::string_view::npos) {
            value_end = address.size();
        }
        // The separator as the output has it: the one before may already have gone with an
        // earlier parameter.
        const char before = at == i ? (out.empty() ? '\0' : out.back()) : address[at - 1];
        out.append(address.substr(i, at - i));
        if (star_outside_query && (question == std::string_view::npos || at < question)) {
            out.append(API_KEY_PARAM);
            out.append("***");
            i = value_end;
        } else if (before == '&') {
            out.pop_back();
            i = value_end;
        } else if (value_end < address.size() && address[value_end] == '&') {
            i = value_end + 1;
        } else {
            if (before == '?') {
                out.pop_back();
            }
            i = value_end;
        }
        from = i;
    }
    out.append(address.substr(i));
    return out;
}

// Every address in a text with its api_key parameters hidden; one pass over the text.
std::string hide_address_keys(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t from = 0, at; (at = text.find(API_KEY_PARAM, from)) != std::string::npos;) {
        if (!starts_parameter(text, at)) {
            from = at + 1;
            continue;
        }
        std::size_t begin = at;
        while (begin > done && !ends_address(text[begin - 1])) {
            --begin;
        }
        std::size_t end = at;
        while (end < text.size() && !ends_address(text[end])) {
            ++end;
        }
        out.append(text.substr(done, begin - done));
        out.append(hide_keys_in_address(text.substr(begin, end - begin), true));
        done = from = end;
    }
    if (done == 0) {
        return std::string(text);
    }
    out.append(text.substr(done));
    return out;
}

// The greatest position not above `cut` that splits neither a character nor a secret.
std::size_t stable_cut(std::string_view text, std::size_t cut, const SecretSet& secrets) {
    for (;;) {
        const std::size_t next = utf8_floor(text, secrets.safe_cut(text, cut));
        if (next == cut) {
            return cut;
        }
        cut = next;
    }
}

} // namespace

void SecretSet::add(std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    add_one(secret);
    const std::string decoded = percent_decoded(secret.substr(0, MAX_SECRET_LENGTH));
    if (decoded != secret.substr(0, MAX_SECRET_LENGTH)) {
        add_one(decoded);
    }
}

void SecretSet::add_one(std::string_view value) {
    if (value.empty()) {
        return;
    }
    const bool cut = value.size() > MAX_SECRET_LENGTH;
    value = value.substr(0, MAX_SECRET_LENGTH);
    const auto kept = std::find_if(secrets_.begin(), secrets_.end(), [&](const Secret& s) {
        return s.value == value && s.cut == cut;
    });
    if (kept != secrets_.end()) {
        Secret again = std::move(*kept);
        secrets_.erase(kept);
        secrets_.push_back(std::move(again));
        return;
    }
    Secret secret{std::string(value), value.size() < MIN_SECRET_INSIDE_WORDS, cut, {}};
    for (std::string spelling :
         {std::string(value), printable_peer_text(value), percent_encoded(value, true),
          percent_encoded(value, false), json_escaped(value), json_ascii_escaped(value)}) {
        const bool seen = std::any_of(secret.spellings.begin(), secret.spellings.end(),
                                      [&](const Spelling& s) { return s.text == spelling; });
        if (!spelling.empty() && !seen) {
            auto border = borders(spelling);
            secret.spellings.push_back({std::move(spelling), std::move(border)});
        }
    }
    secrets_.push_back(std::move(secret));
    if (secrets_.size() > MAX_SECRETS) {
        secrets_.pop_front();
    }
}

std::string SecretSet::redact(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> hidden;
    for (const Secret& secret : secrets_) {
        for (const Spelling& spelling : secret.spellings) {
            find_all(text, spelling.text, spelling.border, [&](std::size_t at) {
                const std::size_t end = at + spelling.text.size();
                if (secret.whole_token && !whole_token(text, at, end)) {
                    return;
                }
                hidden.emplace_back(at, secret.cut ? text.size() : end);
            });
        }
    }
    if (hidden.empty()) {
        return std::string(text);
    }
    std::sort(hidden.begin(), hidden.end());
    std::string out;
    out.reserve(text.size());
    std::size_t shown = 0;
    for (std::size_t i = 0; i < hidden.size();) {
        auto [begin, end] = hidden[i];
        for (++i; i < hidden.size() && hidden[i].first < end; ++i) {
            end = std::max(end, hidden[i].second);
        }
        out.append(text.substr(shown, begin - shown));
        out.append("***");
        shown = end;
    }
    out.append(text.substr(shown));
    return out;
}

std::size_t SecretSet::safe_cut(std::string_view text, std::size_t cut) const {
    cut = std::min(cut, text.size());
    for (;;) {
        std::size_t moved = cut;
        for (const Secret& secret : secrets_) {
            for (const Spelling& spelling : secret.spellings) {
                const std::size_t m = spelling.text.size();
                if (m < 2) {
                    continue;
                }
                const std::size_t low = cut > m - 1 ? cut - (m - 1) : 0;
                const std::size_t high = std::min(text.size(), cut + m - 1);
                find_all(text.substr(low, high - low), spelling.text, spelling.border,
                         [&](std::size_t at) { moved = std::min(moved, low + at); });
            }
        }
        // Found in the window and starting before the cut means it ends after it.
        if (moved >= cut) {
            return cut;
        }
        cut = moved;
    }
}

std::string without_api_key(std::string_view url) {
    return hide_keys_in_address(url, false);
}

std::string redact_key(std::string_view text, const std::optional<std::string>& api_key) {
    if (!api_key || api_key->empty()) {
        return std::string(text);
    }
    SecretSet secrets;
    secrets.add(*api_key);
    return secrets.redact(text);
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

std::vector<std::string_view> api_key_values(std::string_view url) {
    std::vector<std::string_view> values;
    for (std::size_t from = 0, at;
         (at = url.find(API_KEY_PARAM, from)) != std::string_view::npos;) {
        if (!starts_parameter(url, at)) {
            from = at + 1;
            continue;
        }
        const std::size_t begin = at + API_KEY_PARAM.size();
        std::size_t end = url.find_first_of("&#", begin);
        if (end == std::string_view::npos) {
            end = url.size();
        }
        if (end != begin) {
            values.push_back(url.substr(begin, end - begin));
        }
        from = end;
    }
    return values;
}

std::string cut_peer_text(std::string_view text, const SecretSet& secrets, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    const std::size_t cut = stable_cut(text, limit, secrets);
    return std::string(text.substr(0, cut)) + cut_mark(text.size());
}

std::string clean_log_line(std::string_view message, const SecretSet& secrets) {
    std::string_view source = message;
    bool cut = false;
    if (source.size() > LINE_LIMIT) {
        source = source.substr(0, stable_cut(message, LINE_LIMIT, secrets));
        cut = true;
    }
    // Addresses first: the parameter goes whole, whatever key it holds.
    std::string text = printable_peer_text(secrets.redact(hide_address_keys(source)));
    if (text.size() > LINE_LIMIT) {
        text.resize(utf8_floor(text, LINE_LIMIT));
        cut = true;
    }
    if (cut) {
        text += cut_mark(message.size());
    }
    return text;
}

std::string clean_log_text(std::string_view message, const std::vector<std::string>& secrets) {
    SecretSet set;
    for (const auto& secret : secrets) {
        set.add(secret);
    }
    return clean_log_line(message, set);
}

} // namespace ossivane_core
