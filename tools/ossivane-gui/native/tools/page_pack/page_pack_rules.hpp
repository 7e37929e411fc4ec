#pragma once
// The packer's rules for stored text and script hashes, shared with the tests.

#include <deque>
#include <map>
#include <openssl/evp.h>
#include <optional>
#include <set>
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

struct ScriptElement {
    std::string tag;   // the opening tag, from "<script" to before its ">"
    InlineScript text; // empty for a script loaded from a file
};

// Script elements, outside comments.
inline std::vector<ScriptElement> script_elements(const std::string& html) {
    std::vector<ScriptElement> out;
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
            out.push_back({html.substr(i, j - i), {begin, end}});
            i = end;
            continue;
        }
        ++i;
    }
    return out;
}

// Script elements with text between their tags, outside comments.
inline std::vector<InlineScript> inline_scripts(const std::string& html) {
    std::vector<InlineScript> out;
    for (const ScriptElement& script : script_elements(html)) {
        if (script.text.end > script.text.begin) {
            out.push_back(script.text);
        }
    }
    return out;
}

// The value of attribute `name` in the tag text `tag` ("<script ...>"), or nothing.
inline std::optional<std::string> tag_attribute(const std::string& tag, const std::string& name) {
    for (std::size_t at = 0; (at = tag.find(name, at)) != std::string::npos; at += name.size()) {
        const bool starts =
            at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t');
        std::size_t eq = at + name.size();
        if (!starts || eq >= tag.size() || tag[eq] != '=') {
            continue;
        }
        const char quote = eq + 1 < tag.size() ? tag[eq + 1] : 0;
        if (quote != '"' && quote != '\'') {
            continue;
        }
        const std::size_t end = tag.find(quote, eq + 2);
        if (end != std::string::npos) {
            return tag.substr(eq + 2, end - eq - 2);
        }
    }
    return std::nullopt;
}

// A relative address resolved against the folder of `from` (a key such as "/wiring/a.js").
inline std::string resolve_key(const std::string& from, const std::string& address) {
    std::vector<std::string> parts;
    std::string path =
        address.starts_with('/') ? address : from.substr(0, from.rfind('/') + 1) + address;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string key;
    for (const std::string& part : parts) {
        key += "/" + part;
    }
    return key;
}

// The relative specifiers of a module's static imports and re-exports ("from './x.js'",
// "import './x.js'").
inline std::vector<std::string> module_imports(const std::string& source) {
    std::vector<std::string> out;
    for (const std::string word : {"from", "import"}) {
        for (std::size_t at = 0; (at = source.find(word, at)) != std::string::npos;
             at += word.size()) {
            std::size_t q = at + word.size();
            while (q < source.size() && (source[q] == ' ' || source[q] == '\t')) {
                ++q;
            }
            if (q >= source.size() || (source[q] != '"' && source[q] != '\'')) {
                continue;
            }
            const std::size_t end = source.find(source[q], q + 1);
            const std::string specifier =
                end == std::string::npos ? std::string() : source.substr(q + 1, end - q - 1);
            if (specifier.starts_with("./") || specifier.starts_with("../")) {
                out.push_back(specifier);
            }
        }
    }
    return out;
}

// Every module a page's module scripts reach through static imports, in the order they are found
// (the page's own module scripts first), limited to the files there are.
inline std::vector<std::string> page_module_graph(const std::string& page_key,
                                                  const std::string& html,
                                                  const std::map<std::string, std::string>& files) {
    std::deque<std::string> todo;
    for (const ScriptElement& script : script_elements(html)) {
        const auto src = tag_attribute(script.tag, "src");
        if (src && tag_attribute(script.tag, "type") == std::optional<std::string>("module")) {
            todo.push_back(resolve_key(page_key, *src));
        }
    }
    std::vector<std::string> graph;
    std::set<std::string> seen;
    while (!todo.empty()) {
        const std::string key = todo.front();
        todo.pop_front();
        const auto file = files.find(key);
        if (file == files.end() || !seen.insert(key).second) {
            continue;
        }
        graph.push_back(key);
        for (const std::string& specifier : module_imports(file->second)) {
            todo.push_back(resolve_key(key, specifier));
        }
    }
    return graph;
}

// The page with a modulepreload link for each module before "</head>": the engine fetches the
// whole graph at once instead of one level of imports after another.
inline std::string with_module_preloads(const std::string& html,
                                        const std::vector<std::string>& modules) {
    const std::size_t head_end = html.find("</head>");
    if (head_end == std::string::npos || modules.empty()) {
        return html;
    }
    std::string links;
    for (const std::string& key : modules) {
        links += "  <link rel=\"modulepreload\" href=\"" + key + "\">\n";
    }
    return html.substr(0, head_end) + links + html.substr(head_end);
}

} // namespace ossivane_gui::page_pack
