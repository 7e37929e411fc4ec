/*
 * Answers the web view's requests for the page's own origin from a compressed file table built
 * into the program. answer_page_request turns the address into a path and tries several keys in
 * turn. Each key is looked up in the perfect-hash table and its brotli stream decompressed; the
 * first one that yields a body wins. HTML answers get a content-security policy with the table's
 * script hashes merged into script-src. The content type comes from leading-byte sniffing, falling
 * back to the path's extension. A request no key can serve gets status 500 with a plain-text
 * message.
 */
#include "page_files.hpp"

#include "page_table_hash.hpp"
#include "text/percent_escapes.hpp"
#include "text/utf8.hpp"

#include <array>
#include <brotli/decode.h>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace ossivane_gui {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case folding covers ASCII letters only, so "<html" and "<HTML" match; every other byte must be
// equal.
bool starts_with_ci(std::string_view text, std::string_view head) {
    if (text.size() < head.size()) {
        return false;
    }
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(head[i])) {
            return false;
        }
    }
    return true;
}

// Markup openings that mark a document as HTML: the tag name must end at a blank or ">".
bool looks_like_html(std::string_view body) {
    // Leading space, tab, LF, CR and form feed are skipped before any tag is compared.
    std::size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' ||
                               body[i] == '\r' || body[i] == '\f')) {
        ++i;
    }
    const std::string_view text = body.substr(i);
    static constexpr std::array<std::string_view, 17> tags = {"<!DOCTYPE HTML",
                                                              "<HTML",
                                                              "<HEAD",
                                                              "<SCRIPT",
                                                              "<IFRAME",
                                                              "<H1",
                                                              "<DIV",
                                                              "<FONT",
                                                              "<TABLE",
                                                              "<A",
                                                              "<STYLE",
                                                              "<TITLE",
                                                              "<B",
                                                              "<BODY",
                                                              "<BR",
                                                              "<P",
                                                              "<!--"};
    for (std::string_view tag : tags) {
        if (starts_with_ci(text, tag)) {
            // A comment opening counts by itself; every other tag needs a terminating byte after
            // it.
            if (tag == "<!--") {
                return true;
            }
            // Only a space or '>' ends the tag name here. "<Address>" starts with "<A" but fails
            // because 'd' follows, and a body that is exactly "<p" fails because nothing follows.
            if (text.size() > tag.size() && (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
                return true;
            }
        }
    }
    return false;
}

// Matches when `bytes` appear starting at `offset` in the body.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

// Leading-byte signatures of common binary formats; the first match names the type.
constexpr std::array<Signature, 16> SIGNATURES = {{
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {0, std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {0, "BM", "image/bmp"},
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {0, "%PDF-", "application/pdf"},
    {0, "wOFF", "application/font-woff"},
    {0, "wOF2", "application/font-woff"},
    {0, std::string_view("PK\x03\x04", 4), "application/zip"},
    {0, std::string_view("\x1F\x8B\x08", 3), "application/gzip"},
    {0,
     std::string_view("\x00"
                      "asm",
                      4),
     "application/wasm"},
    {0, "OggS", "audio/ogg"},
    {0, "ID3", "audio/mpeg"},
    {0, "<?xml", "text/xml"},
}};

// Binary signatures are checked before the HTML test, so a body opening with "<?xml" is reported
// as text/xml even if it is markup.
std::optional<std::string_view> sniff_content_type(std::string_view body) {
    for (const Signature& s : SIGNATURES) {
        if (body.size() >= s.offset + s.bytes.size() &&
            body.substr(s.offset, s.bytes.size()) == s.bytes) {
            // "WEBP" at offset 8 counts only inside a RIFF container, i.e. when the body also
            // starts with "RIFF".
            if (s.type == "image/webp" && body.substr(0, 4) != "RIFF") {
                continue;
            }
            return s.type;
        }
    }
    if (looks_like_html(body)) {
        return "text/html";
    }
    return std::nullopt;
}

// Uses the text after the last dot of the last path segment, compared case-sensitively.
// "a/b.min.js" gives "js", so text/javascript; "dir.v2/readme" has no dot in "readme" and, like
// any unknown extension, falls back to text/html.
std::string_view type_by_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
        {"bin", "application/octet-stream"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    for (const auto& [e, type] : types) {
        if (e == ext) {
            return type;
        }
    }
    return "text/html";
}

// Appends to `words` without clearing it; runs of space, tab, LF and CR separate words, and empty
// text adds nothing.
void split_blanks(std::string_view text, std::vector<std::string_view>& words) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() &&
               !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
}

} // namespace

std::optional<std::string_view> find_page_stream(const PageFiles& files, std::string_view key) {
    // An empty table has nothing to find, and this also keeps the modulo below from dividing by
    // zero.
    if (files.slots.empty() || files.displacements.empty()) {
        return std::nullopt;
    }
    // A perfect hash sends any key, stored or not, to some slot, so the stored key must be
    // compared before the stream is trusted as the answer.
    const PageKeyHash h = hash_page_key(files.seed, key);
    const std::uint32_t d = files.displacements[h.bucket_hash % files.displacements.size()];
    const PageEntry& entry = files.slots[page_slot(h, d, files.slots.size())];
    if (entry.key != key) {
        return std::nullopt;
    }
    return entry.stream;
}

std::optional<std::string> decompress_page_stream(std::string_view stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    // The buffer starts at the stream size (at least 64 bytes) and doubles whenever the decoder
    // fills it, so growth stays amortised.
    out.resize(std::max<std::size_t>(stream.size(), 64));
    std::size_t produced = 0;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t avail_in = stream.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The decoder reports NEEDS_MORE_OUTPUT only when it ran out of room, so the buffer is
        // full at that point and is doubled before the next call.
        if (produced == out.size()) {
            out.resize(out.size() * 2);
        }
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        std::size_t avail_out = out.size() - produced;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        // The bytes written so far are the buffer size minus the room the decoder left unused.
        produced = out.size() - avail_out;
    }
    // The state is freed before the result is inspected, so both the failure and the success path
    // release it. Input left over after a finished stream is refused as well.
    BrotliDecoderDestroyInstance(state);
    // A truncated stream asks for more input instead of failing: only a finished one counts.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

std::optional<std::string> read_page_file(const PageFiles& files, std::string_view key) {
    const auto stream = find_page_stream(files, key);
    if (!stream) {
        return std::nullopt;
    }
    return decompress_page_stream(*stream);
}

// Every entry whose key matches adds its hashes, in table order; duplicates are kept.
std::vector<std::string_view> page_script_hashes(const PageFiles& files, std::string_view key) {
    std::vector<std::string_view> out(files.global_script_hashes.begin(),
                                      files.global_script_hashes.end());
    for (const PageScriptHashes& page : files.page_script_hashes) {
        if (page.key == key) {
            out.insert(out.end(), page.hashes.begin(), page.hashes.end());
        }
    }
    return out;
}

std::string compose_content_security_policy(std::string_view policy,
                                            std::span<const std::string_view> hashes) {
    // Directives keep the order in which their names first appear. A repeated name replaces the
    // earlier sources but keeps its position: "default-src 'none'; script-src a; script-src b"
    // keeps default-src ['none'] and script-src [b].
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> directives;
    std::size_t start = 0;
    // Using <= lets the text after the last ';' (or the whole policy when it has none) be read; an
    // empty policy runs once and adds nothing, and blank segments are skipped.
    while (start <= policy.size()) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        std::vector<std::string_view> words;
        split_blanks(policy.substr(start, end - start), words);
        if (!words.empty()) {
            const std::string_view name = words.front();
            words.erase(words.begin());
            auto found = std::find_if(directives.begin(), directives.end(),
                                      [&](const auto& d) { return d.first == name; });
            if (found == directives.end()) {
                directives.emplace_back(name, std::move(words));
            } else {
                found->second = std::move(words);
            }
        }
        start = end + 1;
    }
    // Without hashes the policy is only re-spaced. Otherwise script-src is appended when absent,
    // 'self' is added once if missing, and the hashes follow. For example, "default-src 'self'"
    // with 'sha256-x' becomes "default-src 'self'; script-src 'self' 'sha256-x'".
    if (!hashes.empty()) {
        auto script = std::find_if(directives.begin(), directives.end(),
                                   [](const auto& d) { return d.first == "script-src"; });
        if (script == directives.end()) {
            directives.emplace_back("script-src", std::vector<std::string_view>{});
            script = directives.end() - 1;
        }
        if (std::find(script->second.begin(), script->second.end(), "'self'") ==
            script->second.end()) {
            script->second.push_back("'self'");
        }
        script->second.insert(script->second.end(), hashes.begin(), hashes.end());
    }
    // Directives are joined by "; " and sources by single spaces; a directive without sources is
    // written as its name alone.
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += name;
        for (std::string_view s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// An SVG body may open with "<?xml" or markup, which sniffing would report as text/xml or
// text/html, so SVG paths go straight to the extension table.
std::string_view page_content_type(std::string_view path, std::string_view body) {
    if (!ends_with(path, ".svg")) {
        if (const auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") {
            return *sniffed;
        }
    }
    return type_by_extension(path);
}

std::string page_request_path(std::string_view uri) {
    std::string_view rest = uri;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const std::size_t slash = rest.find_first_of("/?#");
        // An address with no '/', '?' or '#' after the host has an empty path.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Only one slash is removed, so "/" becomes the empty path.
    if (ends_with(rest, "/")) {
        rest.remove_suffix(1);
    }
    return ossivane_core::lossy_utf8(ossivane_core::percent_decoded(rest));
}

PageAnswer answer_page_request(const PageFiles& files, std::string_view policy,
                               std::string_view origin, std::string_view uri) {
    std::string path = page_request_path(uri);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    const std::string key = "/" + path;
    // "/settings" tries "/settings", "/settings.html", "/settings/index.html" and finally
    // "/index.html", so any unknown path is served the main page. A stream that fails to decode is
    // skipped like a missing key.
    const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                   "/index.html"};

    PageAnswer answer;
    answer.allow_origin = std::string(origin);
    for (const std::string& candidate : candidates) {
        auto body = read_page_file(files, candidate);
        if (!body) {
            continue;
        }
        // Any candidate ending ".html", the fallback "/index.html" included, gets a policy; other
        // files leave it empty.
        if (ends_with(candidate, ".html")) {
            const auto hashes = page_script_hashes(files, candidate);
            answer.content_security_policy = compose_content_security_policy(policy, hashes);
        }
        // The type is judged from the requested path, not the candidate that matched. "/settings"
        // served from "/settings.html" has no extension, so unless sniffing names a type it still
        // falls back to text/html.
        answer.content_type = std::string(page_content_type(path, *body));
        answer.body = std::move(*body);
        return answer;
    }
    // Reached only when even "/index.html" is absent or cannot be decoded.
    answer.status = 500;
    answer.content_type = "text/plain";
    answer.body = fmt::format("asset not found: {}", key);
    return answer;
}

} // namespace ossivane_gui
