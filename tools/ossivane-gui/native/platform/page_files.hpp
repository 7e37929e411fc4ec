#pragma once
// The page's files, compressed into the program at build time, and the answers the web view
// gets for addresses on our origin. Free of GTK: the scheme handler only copies the answer out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_gui {

// One stored file: its key ("/" + path in the page folder) and its brotli stream.
struct PageEntry {
    std::string_view key;
    std::string_view stream;
};

// The script hashes an HTML page adds to its policy besides the global ones.
struct PageScriptHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// A constant table: perfect-hash slots (one entry per slot) with one displacement per bucket.
struct PageFiles {
    std::uint64_t seed = 0;
    std::span<const PageEntry> slots;
    std::span<const std::uint32_t> displacements;
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageScriptHashes> page_script_hashes;
};

// The table made from the page folder when the program was built.
const PageFiles& embedded_page_files();

// The stored stream of exactly this key, or nothing.
std::optional<std::string_view> find_page_stream(const PageFiles& files, std::string_view key);

// Decompresses one brotli stream; nothing when it is damaged or truncated.
std::optional<std::string> decompress_page_stream(std::string_view stream);

// The decompressed file; a stream that fails to decode counts as a missing key.
std::optional<std::string> read_page_file(const PageFiles& files, std::string_view key);

// The global script hashes first, then the page's own ones.
std::vector<std::string_view> page_script_hashes(const PageFiles& files, std::string_view key);

// The policy text with the hashes added to "script-src" (with 'self'), directives joined by "; ".
std::string compose_content_security_policy(std::string_view policy,
                                            std::span<const std::string_view> hashes);

// Content type of an answer: by the content's leading bytes unless the path ends ".svg",
// then by the path's last extension.
std::string_view page_content_type(std::string_view path, std::string_view body);

struct PageAnswer {
    int status = 200;
    std::string content_type;
    std::string content_security_policy; // empty: no policy header
    std::string allow_origin;
    std::string body;
};

// The whole request -> answer rule for one address of our origin.
PageAnswer answer_page_request(const PageFiles& files, std::string_view policy,
                               std::string_view origin, std::string_view uri);

// The request path of an address: after the origin, cut at "?" or "#", one trailing "/"
// removed, percent-escapes decoded (invalid UTF-8 becoming U+FFFD).
std::string page_request_path(std::string_view uri);

} // namespace ossivane_gui
