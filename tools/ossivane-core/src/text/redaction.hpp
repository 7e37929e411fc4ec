#pragma once
// Keeping the API key and the server's own text from doing harm in log lines and error texts:
// addresses lose their api_key parameters, echoed keys become "***" in every escaping a peer may
// use, server text is quoted only in part, control characters become visible escapes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core {

// Shorter secrets are starred only where they stand as a whole token: inside words they would
// mangle ordinary text.
inline constexpr std::size_t MIN_SECRET_INSIDE_WORDS = 8;
// A longer secret is kept as its first MAX_SECRET_LENGTH bytes, and where they are found the rest
// of the text goes with them.
inline constexpr std::size_t MAX_SECRET_LENGTH = 1024;
// Beyond this many the secret added longest ago is forgotten.
inline constexpr std::size_t MAX_SECRETS = 16;
// At most this many bytes of one piece of server text are quoted.
inline constexpr std::size_t QUOTE_LIMIT = 2048;
// At most this many bytes of one log message are written (before the cut mark).
inline constexpr std::size_t LINE_LIMIT = 16384;

// How deep a secret's escapings are undone: one over another (JSON inside a JSON string, a
// percent-encoded text percent-encoded again, either inside the other), no deeper. A secret
// escaped three times over (an error body relayed in a JSON string, then percent-encoded) shows.
inline constexpr std::size_t MAX_ESCAPE_DEPTH = 2;
// The readings of one text at most: as it is, and for each depth every mix of the three
// escapings (backslash, percent, form). Each is one linear pass through every secret at once.
inline constexpr std::size_t MAX_READINGS = 1 + 3 + 3 * 3;

// Secrets that no text may show, in any standard escaping a peer may echo them in. The text is
// read as it is, with its backslash escapes undone (JSON's, any case of hex, surrogate pairs,
// and the \xNN a log line writes), with its percent escapes undone (either case, "+" as a space
// or as itself), and with any of these undone over any other, up to MAX_ESCAPE_DEPTH; a secret
// found in any reading is starred over the whole stretch of the text it was read from. A
// reading that could not differ from a shallower one is left out. Bounded in number and size,
// so registering and redacting stay linear in the text: at most MAX_READINGS passes over it.
class SecretSet {
  public:
    // A non-empty secret, and its percent-decoded form when that differs. Adding one that is
    // already kept makes it the newest.
    void add(std::string_view secret);
    std::size_t size() const { return secrets_.size(); }

    // Every spelling of every secret replaced by "***".
    std::string redact(std::string_view text) const;

    // The greatest position not above `cut` that splits no UTF-8 character and at which no
    // spelling found in `text` starts before and ends after: cutting there leaves no part of a
    // secret that redact would not see whole.
    std::size_t safe_cut(std::string_view text, std::size_t cut) const;

    struct Matcher; // every kept value in one automaton (redaction.cpp)

  private:
    struct Secret {
        std::string value;
        bool cut = false; // longer than MAX_SECRET_LENGTH
    };
    bool add_one(std::string_view value); // whether the kept values changed

    std::deque<Secret> secrets_;             // oldest first
    std::shared_ptr<const Matcher> matcher_; // every kept value at once; rebuilt when they change
};

// The address without any api_key query parameter (the rest of it kept in order), also where
// the parameter follows a fragment or opens it ("#api_key=").
std::string without_api_key(std::string_view url);

// Every spelling of a non-empty key replaced by "***".
std::string redact_key(std::string_view text, const std::optional<std::string>& api_key);

// Text from a peer made safe to print on one line: control characters, line and paragraph
// separators, direction overrides and bytes that are not UTF-8 are written as escapes.
std::string printable_peer_text(std::string_view text);

// The values of the api_key parameters of an address (after "?", "&" or "#"), as written in
// it; they never overlap.
std::vector<std::string_view> api_key_values(std::string_view url);

// Server text as a message may quote it: whole when it is at most `limit` bytes, else its first
// bytes (never ending inside a character or a secret) and a mark with its full length.
std::string cut_peer_text(std::string_view text, const SecretSet& secrets,
                          std::size_t limit = QUOTE_LIMIT);

// A log message as it may be written: every address in it without its api_key parameters, every
// secret replaced by "***", made printable, and cut to LINE_LIMIT bytes with a mark.
std::string clean_log_line(std::string_view message, const SecretSet& secrets);
// The same with the secrets given one by one.
std::string clean_log_text(std::string_view message, const std::vector<std::string>& secrets);

} // namespace ossivane_core
