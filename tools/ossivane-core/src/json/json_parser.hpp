#pragma once
// The text parser behind ValueIn and the helpers its source files share. Only src/json includes
// this header; everything else reads through json/json_reader.hpp.

#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ossivane_core {

inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Keys are short: compare eight bytes at a time without a library call.
    const char* p = a.data();
    const char* q = b.data();
    std::size_t n = a.size();
    for (; n >= 8; n -= 8, p += 8, q += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y)
            return false;
    }
    for (; n > 0; --n)
        if (*p++ != *q++)
            return false;
    return true;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "invalid type: <found>, expected <expected>".
std::string invalid_type(std::string found, std::string_view expected);

// A number as the text wrote it: an integer in u64/i64 range keeps its kind (UInt for >= 0, Int
// for < 0), every other number is a Float.
struct JsonNumber {
    BufferedValue::Kind kind = BufferedValue::Kind::UInt;
    std::uint64_t uint = 0;
    std::int64_t sint = 0;
    double number = 0;
};

// Open objects and arrays allowed at once along the read path (skipped values take none).
inline constexpr int MAX_NESTING = 127;

// A one-pass reader over one JSON document with a byte position and a nesting allowance.
class JsonReader {
  public:
    // raw_bytes: the input is unchecked bytes (REST bodies), so read strings must be valid UTF-8.
    explicit JsonReader(std::string_view text, bool raw_bytes = false);

    std::size_t offset() const { return pos_; }
    // After a list's first element, read from `first_start` to here: a room for the whole list,
    // guessed from the bytes left and bounded so that odd input cannot make it large.
    std::size_t elements_like(std::size_t first_start, std::size_t element_size) const;
    // Skips blanks; "trailing characters" when anything else is left.
    bool finish();
    // Records an error at the current position (the first error wins); always returns false.
    bool fail(std::string message);
    // Records an error positioned after `consumed` bytes; always returns false.
    bool fail_at(std::size_t consumed, std::string message);
    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }
    JsonError take_error() { return std::move(error_); }

  private:
    friend class ValueIn;
    template <bool Flattened, typename F>
    friend bool read_record_with(ValueIn&, const RecordSpec&, F&&);
    friend bool read_record_flattened(ValueIn&, const RecordSpec&, void*, const FieldReader*);

    inline bool skip_blanks_peek(char& c); // false at end of input
    bool skip_blanks_slow(char& c);
    bool enter(); // takes a nesting level before a bracket is consumed
    // Inside an open array: has=false at its "]" (left unconsumed), else stands at the next
    // element.
    inline bool next_element(bool& first, bool& has);
    // Inside an open object: has=false at its "}" (left unconsumed), else the key's quote is
    // consumed.
    inline bool next_key(bool& first, bool& has);
    inline bool expect_colon();
    // After a key's opening quote: the first field from `from` on whose key and closing quote
    // stand here as raw bytes; consumes them. False leaves the position unchanged.
    inline bool match_key(const RecordSpec& spec, std::size_t from, std::size_t& index);
    void leave() { ++levels_; }
    bool parse_string(std::string_view& out, bool check_unicode); // out may point into scratch_
    bool skip_string();
    bool parse_literal(std::string_view word);
    bool parse_number(JsonNumber& out, bool convert = true);
    bool skip_value();
    bool parse_value(BufferedValue& out);
    bool fail_invalid_type(std::string_view expected);
    bool eof_error(std::string message);

    std::string_view text_;
    std::size_t pos_ = 0;
    int levels_ = MAX_NESTING;
    bool raw_bytes_;
    bool failed_ = false;
    JsonError error_;
    std::string scratch_;
    std::string skip_stack_;
};

inline ValueIn::ValueIn(JsonReader& text) : text_(&text), error_(&text.error_) {}

// Compact input has no blanks: one test, inlined everywhere; the loop stays out of line.
[[gnu::always_inline]] inline bool JsonReader::skip_blanks_peek(char& c) {
    if (pos_ < text_.size() && !is_blank(text_[pos_])) [[likely]] {
        c = text_[pos_];
        return true;
    }
    return skip_blanks_slow(c);
}

inline bool JsonReader::enter() {
    if (levels_ == 0)
        return fail_at(pos_ + 1, "recursion limit exceeded");
    --levels_;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::next_element(bool& first, bool& has) {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_LIST));
    has = c != ']';
    if (!has)
        return true;
    if (!first) {
        if (c != ',')
            return fail_at(pos_ + 1, "expected `,` or `]`");
        ++pos_;
        if (!skip_blanks_peek(c))
            return eof_error(std::string(EOF_VALUE));
        if (c == ']')
            return fail_at(pos_ + 1, "trailing comma");
    }
    first = false;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::next_key(bool& first, bool& has) {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_OBJECT));
    has = c != '}';
    if (!has)
        return true;
    if (!first) {
        if (c != ',')
            return fail_at(pos_ + 1, "expected `,` or `}`");
        ++pos_;
        if (!skip_blanks_peek(c))
            return eof_error(std::string(EOF_VALUE));
        if (c == '}')
            return fail_at(pos_ + 1, "trailing comma");
    }
    first = false;
    if (c != '"')
        return fail_at(pos_ + 1, "key must be a string");
    ++pos_;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::expect_colon() {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_OBJECT));
    if (c != ':')
        return fail_at(pos_ + 1, "expected `:`");
    ++pos_;
    return true;
}

[[gnu::always_inline]] inline bool JsonReader::match_key(const RecordSpec& spec, std::size_t from,
                                                         std::size_t& index) {
    const char* at = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    for (std::size_t i = from; i < spec.fields.size(); ++i) {
        const std::string_view key = spec.fields[i].key;
        if (key.size() < left && at[key.size()] == '"' && same_bytes(key, {at, key.size()})) {
            pos_ += key.size() + 1;
            index = i;
            return true;
        }
    }
    return false;
}

} // namespace ossivane_core
