#include "json/json_reader.hpp"

#include "json/json_detail.hpp"
#include "json/json_writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace ossivane_core {
namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";

bool is_blank(char c) {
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
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Eight ASCII digits at p as one number, eight bytes at a time; false when any byte is no digit.
[[gnu::always_inline]] inline bool eight_digits(const char* p, std::uint64_t& value) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if ((((v + 0x4646464646464646) | (v - 0x3030303030303030)) & 0x8080808080808080) != 0)
        return false;
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    v -= 0x3030303030303030;
    v = v * 10 + (v >> 8); // pairs of digits
    v = (((v & 0x000000FF000000FF) * 0x000F424000000064) +
         (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
        32;
    value = v;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Number of Unicode scalars in valid UTF-8, counting up to 2.
int count_scalars_upto2(std::string_view s) {
    int n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n == 2)
            return 2;
    return n;
}

char32_t first_scalar(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80)
        return c;
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t v = c & (0x7F >> len);
    for (int i = 1; i < len && i < int(s.size()); ++i)
        v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return v;
}

std::string one_of(const EnumSpec& spec) {
    std::string s = "one of ";
    for (std::size_t i = 0; i < spec.names.size(); ++i) {
        if (i)
            s.append(", ");
        s.push_back('`');
        s.append(spec.names[i]);
        s.push_back('`');
    }
    return s;
}

std::string unknown_variant(std::string_view name, const EnumSpec& spec) {
    std::string s = "unknown variant `";
    s.append(name);
    s.append("`, expected ");
    s.append(one_of(spec));
    return s;
}

bool find_name(const EnumSpec& spec, std::string_view name, std::size_t& index) {
    for (std::size_t i = 0; i < spec.names.size(); ++i)
        if (same_bytes(spec.names[i], name)) {
            index = i;
            return true;
        }
    return false;
}

std::string invalid_type(std::string found, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(found);
    s.append(", expected ");
    s.append(expected);
    return s;
}

template <typename I> std::string invalid_integer(I v, std::string_view expected) {
    std::string s = "invalid value: integer `";
    if constexpr (std::is_signed_v<I>)
        write_i64(s, v);
    else
        write_u64(s, v);
    s.append("`, expected ");
    s.append(expected);
    return s;
}

std::string describe_number(const JsonNumber& n) {
    BufferedValue v;
    v.kind = n.kind;
    v.uint = n.uint;
    v.sint = n.sint;
    v.number = n.number;
    return describe_found(v);
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        char32_t min;
        if ((c & 0xE0) == 0xC0)
            len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            len = 4, min = 0x10000;
        else
            return false;
        if (end - p < len)
            return false;
        char32_t v = c & (0x7F >> len);
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            v = (v << 6) | (p[i] & 0x3F);
        }
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
        p += len;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text reader

JsonReader::JsonReader(std::string_view text, bool raw_bytes)
    : text_(text), raw_bytes_(raw_bytes) {}

std::size_t JsonReader::elements_like(std::size_t first_start, std::size_t element_size) const {
    const std::size_t first = std::max<std::size_t>(pos_ - first_start, 1);
    const std::size_t left = text_.size() - pos_;
    const std::size_t guess = 2 + left / first + left / first / 16;
    const std::size_t bound = 2 + 4 * left / std::max<std::size_t>(element_size, 1);
    return std::min(guess, bound);
}

bool JsonReader::fail(std::string message) {
    return fail_at(pos_, std::move(message));
}

bool JsonReader::fail_at(std::size_t consumed, std::string message) {
    if (failed_)
        return false;
    failed_ = true;
    consumed = std::min(consumed, text_.size());
    std::size_t line = 1, line_start = 0;
    const char* base = text_.data();
    const char* p = base;
    const char* end = base + consumed;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr) {
        ++line;
        ++p;
        line_start = std::size_t(p - base);
    }
    error_.message = std::move(message);
    error_.has_position = true;
    error_.line = line;
    error_.column = consumed - line_start;
    return false;
}

bool JsonReader::eof_error(std::string message) {
    return fail_at(text_.size(), std::move(message));
}

// Compact input has no blanks: one test, inlined everywhere; the loop stays out of line.
[[gnu::always_inline]] inline bool JsonReader::skip_blanks_peek(char& c) {
    if (pos_ < text_.size() && !is_blank(text_[pos_])) [[likely]] {
        c = text_[pos_];
        return true;
    }
    return skip_blanks_slow(c);
}

bool JsonReader::skip_blanks_slow(char& c) {
    while (pos_ < text_.size() && is_blank(text_[pos_]))
        ++pos_;
    if (pos_ >= text_.size())
        return false;
    c = text_[pos_];
    return true;
}

bool JsonReader::finish() {
    char c;
    if (failed_)
        return false;
    if (skip_blanks_peek(c))
        return fail_at(pos_ + 1, "trailing characters");
    return true;
}

bool JsonReader::enter() {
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

bool JsonReader::parse_literal(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= text_.size())
            return eof_error(std::string(EOF_VALUE));
        if (text_[pos_++] != want)
            return fail("expected ident");
    }
    return true;
}

// After the opening quote. Fast path: no escape gives a view into the input.
bool JsonReader::parse_string(std::string_view& out, bool check_unicode) {
    const std::size_t start = pos_;
    const char* data = text_.data();
    const std::size_t n = text_.size();
    std::size_t i = detail::find_string_special(data, pos_, n);
    if (i >= n) {
        pos_ = n;
        return eof_error(std::string(EOF_STRING));
    }
    if (data[i] == '"') {
        out = std::string_view(data + start, i - start);
        pos_ = i + 1;
        if (check_unicode && raw_bytes_ && !is_valid_utf8(out))
            return fail("invalid unicode code point");
        return true;
    }
    scratch_.assign(data + start, i - start);
    pos_ = i;
    auto read_hex4 = [&](unsigned& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= n)
                return eof_error(std::string(EOF_STRING));
            int h = hex_value(data[pos_++]);
            if (h < 0)
                return fail("invalid escape");
            v = (v << 4) | unsigned(h);
        }
        return true;
    };
    for (;;) {
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        unsigned char c = static_cast<unsigned char>(data[pos_]);
        if (c == '"') {
            ++pos_;
            break;
        }
        if (c < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            std::size_t run = pos_;
            pos_ = detail::find_string_special(data, pos_, n);
            scratch_.append(data + run, pos_ - run);
            continue;
        }
        ++pos_;
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        char e = data[pos_++];
        switch (e) {
        case '"':
            scratch_.push_back('"');
            break;
        case '\\':
            scratch_.push_back('\\');
            break;
        case '/':
            scratch_.push_back('/');
            break;
        case 'b':
            scratch_.push_back('\b');
            break;
        case 'f':
            scratch_.push_back('\f');
            break;
        case 'n':
            scratch_.push_back('\n');
            break;
        case 'r':
            scratch_.push_back('\r');
            break;
        case 't':
            scratch_.push_back('\t');
            break;
        case 'u': {
            unsigned v;
            if (!read_hex4(v))
                return false;
            if (v >= 0xDC00 && v <= 0xDFFF)
                return fail("lone leading surrogate in hex escape");
            if (v >= 0xD800 && v <= 0xDBFF) {
                if (pos_ >= n)
                    return eof_error(std::string(EOF_STRING));
                if (data[pos_] != '\\') {
                    ++pos_;
                    return fail("unexpected end of hex escape");
                }
                ++pos_;
                if (pos_ >= n)
                    return eof_error(std::string(EOF_STRING));
                if (data[pos_] != 'u') {
                    ++pos_;
                    return fail("unexpected end of hex escape");
                }
                ++pos_;
                unsigned lo;
                if (!read_hex4(lo))
                    return false;
                if (lo < 0xDC00 || lo > 0xDFFF)
                    return fail("lone leading surrogate in hex escape");
                v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(scratch_, char32_t(v));
            break;
        }
        default:
            return fail("invalid escape");
        }
    }
    out = scratch_;
    if (check_unicode && raw_bytes_ && !is_valid_utf8(out))
        return fail("invalid unicode code point");
    return true;
}

// After the opening quote: escapes and control characters only.
bool JsonReader::skip_string() {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    for (;;) {
        pos_ = detail::find_string_special(data, pos_, n);
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        char c = data[pos_++];
        if (c == '"')
            return true;
        if (c != '\\')
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        char e = data[pos_++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'u':
            for (int k = 0; k < 4; ++k) {
                if (pos_ >= n)
                    return eof_error(std::string(EOF_STRING));
                if (hex_value(data[pos_++]) < 0)
                    return fail("invalid escape");
            }
            break;
        default:
            return fail("invalid escape");
        }
    }
}

// At '-' or a digit. Integers in u64/i64 range keep their kind; everything else is a float.
bool JsonReader::parse_number(JsonNumber& out, bool convert) {
    // The position lives in a register while digits are read, and is stored on every way out.
    std::size_t p = pos_;
    struct Store {
        std::size_t& to;
        std::size_t& from;
        ~Store() { to = from; }
    } store{pos_, p};
    const char* data = text_.data();
    const std::size_t n = text_.size();
    const std::size_t start = p;
    bool negative = false;
    if (data[p] == '-') {
        negative = true;
        ++p;
    }
    if (p >= n)
        return eof_error("invalid number");
    std::uint64_t mag = 0;
    bool overflow = false;
    std::size_t int_digits = 0;
    if (data[p] == '0') {
        ++p;
        int_digits = 1;
        if (p < n && is_digit(data[p]))
            return fail_at(p + 1, "invalid number");
    } else if (is_digit(data[p])) {
        for (std::uint64_t chunk;
             int_digits + 8 <= 19 && p + 8 <= n && eight_digits(data + p, chunk);
             p += 8, int_digits += 8)
            mag = mag * 100000000 + chunk;
        while (p < n && is_digit(data[p])) {
            unsigned d = unsigned(data[p] - '0');
            if (int_digits < 19) {
                mag = mag * 10 + d; // 19 digits always fit
            } else if (!overflow) {
                std::uint64_t t;
                overflow =
                    __builtin_mul_overflow(mag, 10u, &t) || __builtin_add_overflow(t, d, &mag);
            }
            ++p;
            ++int_digits;
        }
    } else {
        return fail_at(p + 1, "invalid number");
    }
    bool is_float = false;
    std::int64_t exp10 = 0;   // decimal exponent as written, for telling overflow from underflow
    std::uint64_t mant = mag; // all digits read so far, for the exact fast path
    std::int64_t frac_digits = 0;
    bool inexact = int_digits > 19;
    if (p < n && data[p] == '.') {
        is_float = true;
        ++p;
        if (p >= n)
            return eof_error("invalid number");
        if (!is_digit(data[p]))
            return fail_at(p + 1, "invalid number");
        // Digits feed the mantissa while it can still be exact; the rest are only passed over.
        for (std::uint64_t chunk;
             mant < 100000000000 && p + 8 <= n && eight_digits(data + p, chunk);
             p += 8, frac_digits += 8)
            mant = mant * 100000000 + chunk;
        while (p < n && is_digit(data[p]) && mant <= (std::uint64_t(1) << 53)) {
            mant = mant * 10 + unsigned(data[p] - '0');
            ++frac_digits;
            ++p;
        }
        for (; p < n && is_digit(data[p]); ++p)
            inexact = true;
    }
    if (p < n && (data[p] == 'e' || data[p] == 'E')) {
        is_float = true;
        ++p;
        bool eneg = false;
        if (p < n && (data[p] == '+' || data[p] == '-'))
            eneg = data[p++] == '-';
        if (p >= n)
            return eof_error("invalid number");
        if (!is_digit(data[p]))
            return fail_at(p + 1, "invalid number");
        while (p < n && is_digit(data[p])) {
            if (exp10 < 100000)
                exp10 = exp10 * 10 + (data[p] - '0');
            ++p;
        }
        if (eneg)
            exp10 = -exp10;
    }
    if (!convert)
        return true;
    if (!is_float && !overflow) {
        if (!negative) {
            out.kind = BufferedValue::Kind::UInt;
            out.uint = mag;
            return true;
        }
        if (mag != 0 && mag <= std::uint64_t(1) << 63) {
            out.kind = BufferedValue::Kind::Int;
            out.sint = mag == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                       : -std::int64_t(mag);
            return true;
        }
    }
    // Exact fast path: a mantissa below 2^53 times or over a power of ten up to 1e22 rounds once.
    static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::int64_t e = exp10 - frac_digits;
    if (!overflow && !inexact && mant <= (std::uint64_t(1) << 53) && e >= -22 && e <= 22) {
        double v = double(mant);
        v = e < 0 ? v / POW10[-e] : v * POW10[e];
        out.kind = BufferedValue::Kind::Float;
        out.number = negative ? -v : v;
        return true;
    }
    double v = 0;
    auto res = std::from_chars(data + start, data + p, v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars says so for both ends: a tiny magnitude is zero, a huge one is an error.
        std::size_t first = start + (negative ? 1 : 0);
        std::int64_t magnitude = 0;
        if (data[first] != '0') {
            magnitude = std::int64_t(int_digits) + exp10;
        } else {
            std::size_t i = first + 2; // skip "0."
            std::int64_t zeros = 0;
            while (i < p && data[i] == '0')
                ++i, ++zeros;
            magnitude = -zeros + exp10;
        }
        if (magnitude > 0)
            return fail_at(p, "number out of range");
        v = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
        return fail_at(p, "invalid number");
    }
    out.kind = BufferedValue::Kind::Float;
    out.number = v;
    return true;
}

// Checks a value without keeping it; nesting is tracked on a byte stack, not the call stack.
bool JsonReader::skip_value() {
    skip_stack_.clear();
    char c;
    for (;;) {
        // A value must stand here.
        if (!skip_blanks_peek(c))
            return eof_error(std::string(EOF_VALUE));
        bool closed = false;
        switch (c) {
        case '{':
            ++pos_;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_OBJECT));
            if (c == '}') {
                ++pos_;
                closed = true;
                break;
            }
            if (c != '"')
                return fail_at(pos_ + 1, "key must be a string");
            ++pos_;
            if (!skip_string())
                return false;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_OBJECT));
            if (c != ':')
                return fail_at(pos_ + 1, "expected `:`");
            ++pos_;
            skip_stack_.push_back('{');
            continue;
        case '[':
            ++pos_;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_LIST));
            if (c == ']') {
                ++pos_;
                closed = true;
                break;
            }
            skip_stack_.push_back('[');
            continue;
        case '"':
            ++pos_;
            if (!skip_string())
                return false;
            closed = true;
            break;
        case 'n':
            ++pos_;
            if (!parse_literal("ull"))
                return false;
            closed = true;
            break;
        case 't':
            ++pos_;
            if (!parse_literal("rue"))
                return false;
            closed = true;
            break;
        case 'f':
            ++pos_;
            if (!parse_literal("alse"))
                return false;
            closed = true;
            break;
        default:
            if (c == '-' || is_digit(c)) {
                // Syntax only: a skipped number is never converted.
                JsonNumber unused;
                if (!parse_number(unused, false))
                    return false;
                closed = true;
                break;
            }
            return fail_at(pos_ + 1, "expected value");
        }
        (void)closed;
        // After a value: close containers or move to the next element.
        for (;;) {
            if (skip_stack_.empty())
                return true;
            char top = skip_stack_.back();
            if (!skip_blanks_peek(c))
                return eof_error(std::string(top == '[' ? EOF_LIST : EOF_OBJECT));
            if (top == '[') {
                if (c == ']') {
                    ++pos_;
                    skip_stack_.pop_back();
                    continue;
                }
                if (c != ',')
                    return fail_at(pos_ + 1, "expected `,` or `]`");
                ++pos_;
                break; // next element
            }
            if (c == '}') {
                ++pos_;
                skip_stack_.pop_back();
                continue;
            }
            if (c != ',')
                return fail_at(pos_ + 1, "expected `,` or `}`");
            ++pos_;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_VALUE));
            if (c != '"')
                return fail_at(pos_ + 1, "key must be a string");
            ++pos_;
            if (!skip_string())
                return false;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_OBJECT));
            if (c != ':')
                return fail_at(pos_ + 1, "expected `:`");
            ++pos_;
            break; // member value
        }
    }
}

// Holds a value; containers take nesting levels and keep every member.
bool JsonReader::parse_value(BufferedValue& out) {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_VALUE));
    switch (c) {
    case 'n':
        ++pos_;
        out = BufferedValue{};
        return parse_literal("ull");
    case 't':
        ++pos_;
        out = BufferedValue::from_bool(true);
        return parse_literal("rue");
    case 'f':
        ++pos_;
        out = BufferedValue::from_bool(false);
        return parse_literal("alse");
    case '"': {
        ++pos_;
        std::string_view s;
        if (!parse_string(s, true))
            return false;
        out = BufferedValue::from_string(std::string(s));
        return true;
    }
    case '[': {
        if (!enter())
            return false;
        ++pos_;
        out = BufferedValue::array();
        bool first = true, has = true;
        for (;;) {
            if (!next_element(first, has))
                return false;
            if (!has)
                break;
            out.items.emplace_back();
            if (!parse_value(out.items.back()))
                return false;
        }
        ++pos_;
        leave();
        return true;
    }
    case '{': {
        if (!enter())
            return false;
        ++pos_;
        out = BufferedValue::object();
        bool first = true, has = true;
        for (;;) {
            if (!next_key(first, has))
                return false;
            if (!has)
                break;
            std::string_view key;
            if (!parse_string(key, true))
                return false;
            out.members.push_back(BufferedMember{std::string(key), {}});
            if (!expect_colon())
                return false;
            if (!parse_value(out.members.back().value))
                return false;
        }
        ++pos_;
        leave();
        return true;
    }
    default:
        if (c == '-' || is_digit(c)) {
            JsonNumber num;
            if (!parse_number(num))
                return false;
            out = BufferedValue{};
            out.kind = num.kind;
            out.uint = num.uint;
            out.sint = num.sint;
            out.number = num.number;
            return true;
        }
        return fail_at(pos_ + 1, "expected value");
    }
}

// Reads the value found (not entering arrays or objects) and names it in the error.
bool JsonReader::fail_invalid_type(std::string_view expected) {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_VALUE));
    std::string found;
    switch (c) {
    case 'n':
        ++pos_;
        if (!parse_literal("ull"))
            return false;
        found = "null";
        break;
    case 't':
        ++pos_;
        if (!parse_literal("rue"))
            return false;
        found = "boolean `true`";
        break;
    case 'f':
        ++pos_;
        if (!parse_literal("alse"))
            return false;
        found = "boolean `false`";
        break;
    case '"': {
        ++pos_;
        std::string_view s;
        if (!parse_string(s, true))
            return false;
        detail::append_found_string(found, s);
        break;
    }
    case '[':
        found = "sequence";
        break;
    case '{':
        found = "map";
        break;
    default:
        if (c == '-' || is_digit(c)) {
            JsonNumber num;
            if (!parse_number(num))
                return false;
            found = describe_number(num);
            break;
        }
        return fail_at(pos_ + 1, "expected value");
    }
    return fail(invalid_type(std::move(found), expected));
}

// ---------------------------------------------------------------------------------------------
// One value, from text or held

bool ValueIn::fail(std::string message) {
    if (text_)
        return text_->fail(std::move(message));
    if (error_->message.empty())
        error_->message = std::move(message);
    return false;
}

bool ValueIn::fail_invalid_type(std::string_view expected) {
    if (text_)
        return text_->fail_invalid_type(expected);
    return fail(invalid_type(describe_found(*held_), expected));
}

bool ValueIn::peek_kind(Kind& out) {
    if (!text_) {
        switch (held_->kind) {
        case BufferedValue::Kind::Null:
            out = Kind::Null;
            break;
        case BufferedValue::Kind::Bool:
            out = Kind::Bool;
            break;
        case BufferedValue::Kind::UInt:
        case BufferedValue::Kind::Int:
        case BufferedValue::Kind::Float:
            out = Kind::Number;
            break;
        case BufferedValue::Kind::String:
            out = Kind::String;
            break;
        case BufferedValue::Kind::Array:
            out = Kind::Array;
            break;
        case BufferedValue::Kind::Object:
            out = Kind::Object;
            break;
        }
        return true;
    }
    char c;
    if (!text_->skip_blanks_peek(c))
        return text_->eof_error(std::string(EOF_VALUE));
    switch (c) {
    case 'n':
        out = Kind::Null;
        return true;
    case 't':
    case 'f':
        out = Kind::Bool;
        return true;
    case '"':
        out = Kind::String;
        return true;
    case '[':
        out = Kind::Array;
        return true;
    case '{':
        out = Kind::Object;
        return true;
    default:
        if (c == '-' || is_digit(c)) {
            out = Kind::Number;
            return true;
        }
        return text_->fail_at(text_->pos_ + 1, "expected value");
    }
}

bool ValueIn::take_null(bool& was_null) {
    return take_null_here(was_null);
}

[[gnu::always_inline]] inline bool ValueIn::take_null_here(bool& was_null) {
    if (!text_) {
        was_null = held_->kind == BufferedValue::Kind::Null;
        return true;
    }
    char c;
    was_null = false;
    if (!text_->skip_blanks_peek(c) || c != 'n')
        return true;
    ++text_->pos_;
    if (!text_->parse_literal("ull"))
        return false;
    was_null = true;
    return true;
}

// Optionals are read here, where the null test inlines, for every type that records hold.
template <typename T> bool ValueIn::read_optional(std::optional<T>& out) {
    bool was_null = false;
    if (!take_null_here(was_null))
        return false;
    if (was_null) {
        out.reset();
        return true;
    }
    if (!out)
        out.emplace();
    return read(*out);
}
template bool ValueIn::read_optional(std::optional<std::string>&);
template bool ValueIn::read_optional(std::optional<bool>&);
template bool ValueIn::read_optional(std::optional<double>&);
template bool ValueIn::read_optional(std::optional<float>&);
template bool ValueIn::read_optional(std::optional<std::int64_t>&);
template bool ValueIn::read_optional(std::optional<std::int32_t>&);
template bool ValueIn::read_optional(std::optional<std::uint64_t>&);
template bool ValueIn::read_optional(std::optional<std::uint32_t>&);
template bool ValueIn::read_optional(std::optional<std::uint8_t>&);
template bool ValueIn::read_optional(std::optional<UtcDateTime>&);
template bool ValueIn::read_optional(std::optional<LocalDateTime>&);

bool ValueIn::read(std::string& out) {
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::String)
            return fail_invalid_type("a string");
        out = std::move(held_->string);
        return true;
    }
    char c;
    if (!text_->skip_blanks_peek(c))
        return text_->eof_error(std::string(EOF_VALUE));
    if (c != '"')
        return text_->fail_invalid_type("a string");
    ++text_->pos_;
    std::string_view s;
    if (!text_->parse_string(s, true))
        return false;
    out.assign(s);
    return true;
}

bool ValueIn::read(char32_t& out) {
    std::string_view s;
    std::string held_copy;
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::String)
            return fail_invalid_type("a character");
        s = held_->string;
    } else {
        char c;
        if (!text_->skip_blanks_peek(c))
            return text_->eof_error(std::string(EOF_VALUE));
        if (c != '"')
            return text_->fail_invalid_type("a character");
        ++text_->pos_;
        if (!text_->parse_string(s, true))
            return false;
    }
    if (count_scalars_upto2(s) != 1) {
        std::string msg = "invalid value: ";
        detail::append_found_string(msg, s);
        msg.append(", expected a character");
        return fail(std::move(msg));
    }
    out = first_scalar(s);
    return true;
}

bool ValueIn::read(bool& out) {
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::Bool)
            return fail_invalid_type("a boolean");
        out = held_->boolean;
        return true;
    }
    char c;
    if (!text_->skip_blanks_peek(c))
        return text_->eof_error(std::string(EOF_VALUE));
    if (c == 't') {
        ++text_->pos_;
        out = true;
        return text_->parse_literal("rue");
    }
    if (c == 'f') {
        ++text_->pos_;
        out = false;
        return text_->parse_literal("alse");
    }
    return text_->fail_invalid_type("a boolean");
}

bool ValueIn::read_number(JsonNumber& num, std::string_view expected) {
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::UInt && held_->kind != BufferedValue::Kind::Int &&
            held_->kind != BufferedValue::Kind::Float)
            return fail_invalid_type(expected);
        num.kind = held_->kind;
        num.uint = held_->uint;
        num.sint = held_->sint;
        num.number = held_->number;
        return true;
    }
    char c;
    if (!text_->skip_blanks_peek(c))
        return text_->eof_error(std::string(EOF_VALUE));
    if (c != '-' && !is_digit(c))
        return text_->fail_invalid_type(expected);
    return text_->parse_number(num);
}

bool ValueIn::read_integer(std::uint64_t& magnitude, bool& negative, std::string_view expected) {
    JsonNumber num;
    if (!read_number(num, expected))
        return false;
    switch (num.kind) {
    case BufferedValue::Kind::UInt:
        negative = false;
        magnitude = num.uint;
        return true;
    case BufferedValue::Kind::Int:
        negative = true;
        magnitude = std::uint64_t(0) - std::uint64_t(num.sint);
        return true;
    default: {
        std::string found;
        detail::append_found_float(found, num.number);
        return fail(invalid_type(std::move(found), expected));
    }
    }
}

bool ValueIn::read(std::int64_t& out) {
    std::uint64_t m;
    bool neg;
    if (!read_integer(m, neg, "i64"))
        return false;
    if (!neg && m > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return fail(invalid_integer(m, "i64"));
    out = neg ? std::int64_t(std::uint64_t(0) - m) : std::int64_t(m);
    return true;
}

namespace {

// Range check for the narrower integer types, naming the integer as written.
template <typename T>
bool narrow(ValueIn& in, std::uint64_t m, bool neg, T& out, std::string_view expected) {
    if (neg) {
        std::int64_t v = std::int64_t(std::uint64_t(0) - m);
        if (std::is_signed_v<T> && v >= std::int64_t(std::numeric_limits<T>::min())) {
            out = T(v);
            return true;
        }
        return in.fail(invalid_integer(v, expected));
    }
    if (m <= std::uint64_t(std::numeric_limits<T>::max())) {
        out = T(m);
        return true;
    }
    return in.fail(invalid_integer(m, expected));
}

} // namespace

bool ValueIn::read(std::int32_t& out) {
    std::uint64_t m;
    bool neg;
    return read_integer(m, neg, "i32") && narrow(*this, m, neg, out, "i32");
}

bool ValueIn::read(std::uint64_t& out) {
    std::uint64_t m;
    bool neg;
    return read_integer(m, neg, "u64") && narrow(*this, m, neg, out, "u64");
}

bool ValueIn::read(std::uint32_t& out) {
    std::uint64_t m;
    bool neg;
    return read_integer(m, neg, "u32") && narrow(*this, m, neg, out, "u32");
}

bool ValueIn::read(std::uint8_t& out) {
    std::uint64_t m;
    bool neg;
    return read_integer(m, neg, "u8") && narrow(*this, m, neg, out, "u8");
}

bool ValueIn::read(double& out) {
    JsonNumber num;
    if (!read_number(num, "f64"))
        return false;
    switch (num.kind) {
    case BufferedValue::Kind::UInt:
        out = double(num.uint);
        break;
    case BufferedValue::Kind::Int:
        out = double(num.sint);
        break;
    default:
        out = num.number;
        break;
    }
    return true;
}

bool ValueIn::read(float& out) {
    JsonNumber num;
    if (!read_number(num, "f32"))
        return false;
    switch (num.kind) {
    case BufferedValue::Kind::UInt:
        out = float(num.uint);
        break;
    case BufferedValue::Kind::Int:
        out = float(num.sint);
        break;
    default: {
        // Round to nearest; beyond the float range that is an infinity, not undefined behaviour.
        double d = num.number;
        constexpr double MAX = double(std::numeric_limits<float>::max());
        constexpr double HALF_ULP = 0x1p103; // half the spacing of floats just below the maximum
        if (std::isfinite(d) && std::fabs(d) > MAX) {
            float edge = std::fabs(d) >= MAX + HALF_ULP ? std::numeric_limits<float>::infinity()
                                                        : std::numeric_limits<float>::max();
            out = d < 0 ? -edge : edge;
        } else {
            out = float(d);
        }
    }
    }
    return true;
}

bool ValueIn::read(UtcDateTime& out) {
    static constexpr std::string_view EXPECTED = "an RFC 3339 formatted date and time string";
    std::string_view s;
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::String)
            return fail_invalid_type(EXPECTED);
        s = held_->string;
    } else {
        char c;
        if (!text_->skip_blanks_peek(c))
            return text_->eof_error(std::string(EOF_VALUE));
        if (c != '"')
            return text_->fail_invalid_type(EXPECTED);
        ++text_->pos_;
        if (!text_->parse_string(s, true))
            return false;
    }
    std::string_view error;
    if (!parse_date_time(s, out, error))
        return fail(std::string(error));
    return true;
}

bool ValueIn::read(LocalDateTime& out) {
    UtcDateTime instant;
    if (!read(instant))
        return false;
    out = to_local(instant);
    return true;
}

bool ValueIn::read_sequence(FnRef<bool(ValueIn&)> element) {
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::Array)
            return fail_invalid_type("a sequence");
        for (auto& item : held_->items) {
            ValueIn e(item, role_, *error_);
            if (!element(e))
                return false;
        }
        return true;
    }
    JsonReader& r = *text_;
    char c;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    if (c != '[')
        return r.fail_invalid_type("a sequence");
    if (!r.enter())
        return false;
    ++r.pos_;
    bool first = true, has = true;
    for (;;) {
        if (!r.next_element(first, has))
            return false;
        if (!has)
            break;
        ValueIn e(r);
        if (!element(e))
            return false;
    }
    ++r.pos_;
    r.leave();
    return true;
}

bool ValueIn::read_enum(const EnumSpec& spec, std::size_t& index) {
    if (!text_) {
        switch (held_->kind) {
        case BufferedValue::Kind::String:
            if (!find_name(spec, held_->string, index))
                return fail(unknown_variant(held_->string, spec));
            return true;
        case BufferedValue::Kind::Object: {
            if (held_->members.size() != 1)
                return fail("invalid value: map, expected map with a single key");
            const BufferedMember& m = held_->members.front();
            if (!find_name(spec, m.key, index))
                return fail(unknown_variant(m.key, spec));
            bool unit = m.value.kind == BufferedValue::Kind::Null ||
                        (m.value.kind == BufferedValue::Kind::Object && m.value.members.empty());
            if (!unit)
                return fail(invalid_type(describe_found(m.value), "unit"));
            return true;
        }
        default:
            return fail_invalid_type("string or map");
        }
    }
    JsonReader& r = *text_;
    char c;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    if (c == '"') {
        ++r.pos_;
        std::string_view s;
        if (!r.parse_string(s, true))
            return false;
        if (!find_name(spec, s, index))
            return r.fail(unknown_variant(s, spec));
        return true;
    }
    if (c != '{')
        return r.fail_at(r.pos_ + 1, "expected value");
    if (!r.enter())
        return false;
    ++r.pos_;
    if (!read_variant_name(spec, index) || !r.expect_colon())
        return false;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    if (c != 'n')
        return r.fail_invalid_type("unit");
    ++r.pos_;
    if (!r.parse_literal("ull"))
        return false;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_OBJECT));
    if (c != '}')
        return r.fail("expected value");
    ++r.pos_;
    r.leave();
    return true;
}

bool ValueIn::read_variant_name(const EnumSpec& spec, std::size_t& index) {
    if (!text_) {
        if (held_->kind != BufferedValue::Kind::String)
            return fail_invalid_type("variant identifier");
        if (!find_name(spec, held_->string, index))
            return fail(unknown_variant(held_->string, spec));
        return true;
    }
    JsonReader& r = *text_;
    char c;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    if (c != '"')
        return r.fail_invalid_type("variant identifier");
    ++r.pos_;
    std::string_view s;
    if (!r.parse_string(s, true))
        return false;
    if (!find_name(spec, s, index))
        return r.fail(unknown_variant(s, spec));
    return true;
}

bool ValueIn::read_value(BufferedValue& out) {
    if (!text_) {
        out = std::move(*held_);
        return true;
    }
    return text_->parse_value(out);
}

bool ValueIn::skip() {
    if (!text_)
        return true;
    return text_->skip_value();
}

// ---------------------------------------------------------------------------------------------
// Records

std::size_t field_index(const RecordSpec& spec, std::string_view key) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (same_bytes(spec.fields[i].key, key))
            return i;
    return spec.fields.size();
}

namespace {

// Records arrive in declaration order, some members left out: look forward from the next field
// first.
std::size_t field_index_hint(const RecordSpec& spec, std::string_view key, std::size_t hint) {
    const std::size_t n = spec.fields.size();
    for (std::size_t i = hint; i < n; ++i)
        if (same_bytes(spec.fields[i].key, key))
            return i;
    for (std::size_t i = 0; i < hint && i < n; ++i)
        if (same_bytes(spec.fields[i].key, key))
            return i;
    return n;
}

std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s.append(key);
    s.push_back('`');
    return s;
}

std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s.append(key);
    s.push_back('`');
    return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string s = "invalid length ";
    write_u64(s, n);
    s.append(", expected ");
    s.append(expected);
    return s;
}

// The first required field not met, or fields.size().
std::size_t first_missing(const RecordSpec& spec, std::uint64_t met) {
    if ((met & spec.required) == spec.required)
        return spec.fields.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].presence == Presence::Required && !(met >> i & 1))
            return i;
    return spec.fields.size();
}

} // namespace

// One body for both entries: a described record's field readers are called straight from its
// table, without a call through FnRef per field.
// Flattened: text only, an object only, and members of no field are held whole (checked as
// strictly as holding the payload would) instead of being passed over.
template <bool Flattened, typename ReadField>
[[gnu::always_inline]] inline bool read_record_with(ValueIn& in, const RecordSpec& spec,
                                                    ReadField&& read_field) {
    const std::size_t count = spec.fields.size();
    if (!in.text_) {
        BufferedValue& v = *in.held_;
        if (v.kind == BufferedValue::Kind::Object) {
            std::uint64_t met = 0;
            for (auto& m : v.members) {
                std::size_t i = field_index(spec, m.key);
                if (i == count)
                    continue;
                if (met >> i & 1)
                    return in.fail(duplicate_field(spec.fields[i].key));
                met |= std::uint64_t(1) << i;
                ValueIn f(m.value, in.role_, *in.error_);
                if (!read_field(i, f))
                    return false;
            }
            if (std::size_t i = first_missing(spec, met); i < count)
                return in.fail(missing_field(spec.fields[i].key));
            return true;
        }
        if (v.kind == BufferedValue::Kind::Array) {
            for (std::size_t i = 0; i < count; ++i) {
                if (i >= v.items.size()) {
                    if (spec.fields[i].presence == Presence::Defaulted)
                        continue;
                    return in.fail(invalid_length(i, spec.expected_array));
                }
                ValueIn f(v.items[i], in.role_, *in.error_);
                f.array_form_ = true;
                if (!read_field(i, f))
                    return false;
            }
            if (v.items.size() > count) {
                if (in.role_ == HeldRole::Argument)
                    return in.fail(invalid_length(v.items.size(), "fewer elements in array"));
                std::string expected;
                write_u64(expected, count);
                expected.append(count == 1 ? " element in sequence" : " elements in sequence");
                return in.fail(invalid_length(v.items.size(), expected));
            }
            return true;
        }
        return in.fail_invalid_type(spec.expected);
    }

    JsonReader& r = *in.text_;
    char c;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    if (Flattened && c != '{')
        return false;
    if (c == '{') {
        if (!r.enter())
            return false;
        ++r.pos_;
        std::uint64_t met = 0;
        std::size_t hint = 0;
        bool first = true, has = true;
        for (;;) {
            if (!r.next_key(first, has))
                return false;
            if (!has)
                break;
            // Members mostly come in declaration order as plain bytes: match those in place.
            std::size_t i = count;
            if (!(spec.plain && r.match_key(spec, hint, i))) {
                std::string_view key;
                if (!r.parse_string(key, true))
                    return false;
                i = field_index_hint(spec, key, hint);
            }
            if (i < count && (met >> i & 1)) {
                r.skip_blanks_peek(c);
                return r.fail(duplicate_field(spec.fields[i].key));
            }
            if (!r.expect_colon())
                return false;
            if (i == count) {
                if constexpr (Flattened) {
                    BufferedValue other;
                    if (!r.parse_value(other))
                        return false;
                } else if (!r.skip_value()) {
                    return false;
                }
                continue;
            }
            met |= std::uint64_t(1) << i;
            hint = i + 1;
            ValueIn f(r);
            if (!read_field(i, f))
                return false;
        }
        ++r.pos_;
        r.leave();
        if (std::size_t i = first_missing(spec, met); i < count)
            return r.fail(missing_field(spec.fields[i].key));
        return true;
    }
    if (c == '[') {
        if (!r.enter())
            return false;
        ++r.pos_;
        bool first = true, has = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (!r.next_element(first, has))
                return false;
            if (!has) {
                if (spec.fields[i].presence == Presence::Defaulted)
                    continue;
                ++r.pos_; // the closing bracket
                return r.fail(invalid_length(i, spec.expected_array));
            }
            ValueIn f(r);
            f.array_form_ = true;
            if (!read_field(i, f))
                return false;
        }
        if (!r.skip_blanks_peek(c))
            return r.eof_error(std::string(EOF_LIST));
        if (c == ',') {
            ++r.pos_;
            if (r.skip_blanks_peek(c) && c == ']')
                return r.fail_at(r.pos_ + 1, "trailing comma");
            return r.fail_at(r.pos_ + 1, "trailing characters");
        }
        if (c != ']')
            return r.fail_at(r.pos_ + 1, "trailing characters");
        ++r.pos_;
        r.leave();
        return true;
    }
    return r.fail_invalid_type(spec.expected);
}

bool read_record(ValueIn& in, const RecordSpec& spec, void* record, const FieldReader* readers) {
    return read_record_with<false>(
        in, spec, [&](std::size_t i, ValueIn& v) { return readers[i](record, v); });
}

bool read_record_flattened(ValueIn& in, const RecordSpec& spec, void* record,
                           const FieldReader* readers) {
    auto read_field = [&](std::size_t i, ValueIn& v) { return readers[i](record, v); };
    if (in.text_) {
        JsonReader& r = *in.text_;
        const std::size_t pos = r.pos_;
        const int levels = r.levels_;
        if (read_record_with<true>(in, spec, read_field))
            return true;
        // Any fault: read the object again the held way, whose first error is the one reported.
        r.pos_ = pos;
        r.levels_ = levels;
        r.failed_ = false;
        r.error_ = JsonError{};
    }
    BufferedValue held;
    if (!in.read_value(held))
        return false;
    JsonError error;
    if (!read_record_pairs(held.members, spec, read_field, error))
        return in.fail(std::move(error.message));
    return true;
}

bool read_record_pairs(std::vector<BufferedMember>& pairs, const RecordSpec& spec,
                       FnRef<bool(std::size_t, ValueIn&)> read_field, JsonError& error) {
    const std::size_t count = spec.fields.size();
    std::uint64_t met = 0;
    std::vector<BufferedMember> kept;
    bool ok = true;
    for (auto& m : pairs) {
        if (!ok) {
            kept.push_back(std::move(m));
            continue;
        }
        std::size_t i = field_index(spec, m.key);
        if (i == count) {
            kept.push_back(std::move(m));
            continue;
        }
        if (met >> i & 1) {
            error.message = duplicate_field(spec.fields[i].key);
            ok = false;
            continue;
        }
        met |= std::uint64_t(1) << i;
        ValueIn f(m.value, HeldRole::Payload, error);
        if (!read_field(i, f))
            ok = false;
    }
    pairs = std::move(kept);
    if (!ok)
        return false;
    if (std::size_t i = first_missing(spec, met); i < count) {
        error.message = missing_field(spec.fields[i].key);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Documents

JsonStatus read_document(std::string_view text, FnRef<bool(ValueIn&)> read, bool raw_bytes) {
    JsonReader r(text, raw_bytes);
    ValueIn in(r);
    if (!read(in) || !r.finish()) {
        if (!r.failed())
            r.fail("invalid input");
        return r.take_error();
    }
    return std::nullopt;
}

Result<BufferedValue, JsonError> parse_value(std::string_view text, bool raw_bytes) {
    return read_document_as<BufferedValue>(
        text, [](ValueIn& in, BufferedValue& v) { return in.read_value(v); }, raw_bytes);
}

} // namespace ossivane_core
