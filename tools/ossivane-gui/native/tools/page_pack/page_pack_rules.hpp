#pragma once
// The packer's rules for stored text and script hashes, shared with the tests.

#include <openssl/evp.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace ossivane_gui::page_pack {

inline std::string crlf_to_lf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The HTML parser turns every CR LF and lone CR into LF; the stored document does the same.
inline std::string html_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline std::string base64(const unsigned char* data, std::size_t size) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < size ? alphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < size ? alphabet[v & 63] : '=');
    }
    return out;
}

inline std::string script_hash(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return "'sha256-" + base64(digest, length) + "'";
}

inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool match_ci(const std::string& text, std::size_t at, const std::string& word) {
    if (at + word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

struct InlineScript {
    std::size_t begin; // first character of the text
    std::size_t end;   // the "<" of the closing tag
};

// Script elements with text between their tags, outside comments.
inline std::vector<InlineScript> inline_scripts(const std::string& html) {
    std::vector<InlineScript> out;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t close = html.find("-->", i + 4);
            i = close == std::string::npos ? html.size() : close + 3;
            continue;
        }
        if (match_ci(html, i, "<script") && i + 7 < html.size() &&
            (html[i + 7] == '>' || html[i + 7] == ' ' || html[i + 7] == '\n' ||
             html[i + 7] == '\t' || html[i + 7] == '/')) {
            std::size_t j = i + 7;
            char quote = 0;
            while (j < html.size() && (quote != 0 || html[j] != '>')) {
                if (quote == 0 && (html[j] == '"' || html[j] == '\'')) {
                    quote = html[j];
                } else if (quote != 0 && html[j] == quote) {
                    quote = 0;
                }
                ++j;
            }
            const std::size_t begin = j + 1;
            std::size_t end = begin;
            while (end < html.size() && !match_ci(html, end, "</script")) {
                ++end;
            }
            if (end > begin && end <= html.size()) {
                out.push_back({begin, end});
            }
            i = end;
            continue;
        }
        ++i;
    }
    return out;
}

} // namespace ossivane_gui::page_pack
