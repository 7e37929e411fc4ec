// The text reader's tokens: positions and errors, blanks, literals, strings and numbers.

#include "text/backslash_escapes.hpp"
#include "text/utf8.hpp"
#include "json/json_detail.hpp"
#include "json/json_parser.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace ossivane_core {
namespace {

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

} // namespace

// With raw_bytes set, parse_string also checks that each string it returns is valid UTF-8 when its
// caller asks for the check.
JsonReader::JsonReader(std::string_view text, bool raw_bytes)
    : text_(text), raw_bytes_(raw_bytes) {}

bool JsonReader::fail(std::string message) {
    return fail_at(pos_, std::move(message));
}

bool JsonReader::fail_at(std::size_t consumed, std::string message) {
    if (failed_)
        return false;
    failed_ = true;
    // Clamped so the newline scan never runs past the text.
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

// End-of-input errors are placed at the very end of the text, whatever pos_ is.
bool JsonReader::eof_error(std::string message) {
    return fail_at(text_.size(), std::move(message));
}

// At the end of the text pos_ is left at the size and false is returned; otherwise c is the first
// non-blank byte, which is not consumed.
bool JsonReader::skip_blanks_slow(char& c) {
    while (pos_ < text_.size() && is_blank(text_[pos_]))
        ++pos_;
    if (pos_ >= text_.size())
        return false;
    c = text_[pos_];
    return true;
}

// Each byte is consumed before it is compared, so a mismatch reports the position just past the
// wrong byte.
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
    // An index at or past n means no quote, backslash or other stop byte was found before the end
    // of the text.
    std::size_t i = detail::find_string_special(data, pos_, n);
    if (i >= n) {
        pos_ = n;
        return eof_error(std::string(EOF_STRING));
    }
    if (data[i] == '"') {
        // No escape came before the closing quote, so out points straight into the input text and
        // no copy is made.
        out = std::string_view(data + start, i - start);
        pos_ = i + 1;
        if (check_unicode && raw_bytes_ && !is_valid_utf8(out))
            return fail("invalid unicode code point");
        return true;
    }
    // From the first escape on, the string is rebuilt in scratch_, starting with the plain bytes
    // before it. The view returned later points into scratch_, so the next escaped string parsed
    // overwrites it.
    scratch_.assign(data + start, i - start);
    pos_ = i;
    for (;;) {
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        unsigned char c = static_cast<unsigned char>(data[pos_]);
        if (c == '"') {
            ++pos_;
            break;
        }
        // pos_ moves past the control byte first so the error column lands just after it.
        if (c < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // A run of plain bytes up to the next stop byte is appended in one call.
        if (c != '\\') {
            std::size_t run = pos_;
            pos_ = detail::find_string_special(data, pos_, n);
            scratch_.append(data + run, pos_ - run);
            continue;
        }
        ++pos_;
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        const char e = data[pos_++];
        if (e != 'u') {
            const int c = short_escape_char(e);
            if (c < 0)
                return fail("invalid escape");
            scratch_.push_back(static_cast<char>(c));
            continue;
        }
        // pos_ moves by the length the escape reader consumed even when it reports a fault, so
        // each error below is placed after the bad text.
        const HexEscape escape = read_hex_escape(std::string_view(data + pos_, n - pos_));
        pos_ += escape.length;
        switch (escape.fault) {
        case HexEscapeFault::none:
            append_utf8(scratch_, escape.code);
            break;
        case HexEscapeFault::ended:
            return eof_error(std::string(EOF_STRING));
        case HexEscapeFault::not_hex:
            return fail("invalid escape");
        case HexEscapeFault::lone_surrogate:
            return fail("lone leading surrogate in hex escape");
        case HexEscapeFault::unpaired:
            return fail("unexpected end of hex escape");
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
        // find_string_special stopped on a byte that is neither a quote nor a backslash, which
        // this loop treats as a control byte.
        if (c != '\\')
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (pos_ >= n)
            return eof_error(std::string(EOF_STRING));
        const char e = data[pos_++];
        if (e == 'u') {
            for (int k = 0; k < 4; ++k) {
                if (pos_ >= n)
                    return eof_error(std::string(EOF_STRING));
                if (ascii_hex_value(data[pos_++]) < 0)
                    return fail("invalid escape");
            }
        } else if (short_escape_char(e) < 0) {
            return fail("invalid escape");
        }
    }
}

// At '-' or a digit. Integers in u64/i64 range keep their kind; everything else is a float.
bool JsonReader::parse_number(JsonNumber& out, bool convert) {
    // The position lives in a register while digits are read, and is stored on every way out.
    std::size_t p = pos_;
    // The destructor copies p back into pos_, so every return, error or not, leaves pos_ where
    // scanning stopped.
    struct Store {
        std::size_t& to;
        std::size_t& from;
        ~Store() { to = from; }
    } store{pos_, p};
    const char* data = text_.data();
    const std::size_t n = text_.size();
    const std::size_t start = p;
    bool negative = false;
    // The caller guarantees data[p] is '-' or a digit, so this first read is in range.
    if (data[p] == '-') {
        negative = true;
        ++p;
    }
    if (p >= n)
        return eof_error("invalid number");
    std::uint64_t mag = 0;
    bool overflow = false;
    std::size_t int_digits = 0;
    // A leading zero must stand alone: "01" fails, with the error placed after the '1'.
    if (data[p] == '0') {
        ++p;
        int_digits = 1;
        if (p < n && is_digit(data[p]))
            return fail_at(p + 1, "invalid number");
    } else if (is_digit(data[p])) {
        // At most two eight-digit chunks are taken so that no more than 19 digits come before the
        // single-digit loop. For a 20-digit number, 16 digits come from chunks, 3 more come one at
        // a time, and the 20th goes through the overflow check.
        for (std::uint64_t chunk;
             int_digits + 8 <= 19 && p + 8 <= n && eight_digits(data + p, chunk);
             p += 8, int_digits += 8)
            mag = mag * 100000000 + chunk;
        while (p < n && is_digit(data[p])) {
            unsigned d = unsigned(data[p] - '0');
            // Any 19-digit value is below 2^64, so only the 20th and later digits can overflow.
            // 18446744073709551615 still fits, while 18446744073709551616 sets overflow.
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
    // Past 19 integer digits the float can no longer come from the fast path.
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
        // Single digits stop once mant passes 2^53. One step can still push mant beyond it, and
        // the check before the fast path then turns that case away.
        while (p < n && is_digit(data[p]) && mant <= (std::uint64_t(1) << 53)) {
            mant = mant * 10 + unsigned(data[p] - '0');
            ++frac_digits;
            ++p;
        }
        // Digits that could not be added to the mantissa are only skipped, and the value is marked
        // as inexact.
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
            // The exponent stops growing once it reaches 100000, so it stays at or below 999999
            // and cannot overflow. Values that large are out of range for from_chars in any case.
            if (exp10 < 100000)
                exp10 = exp10 * 10 + (data[p] - '0');
            ++p;
        }
        if (eneg)
            exp10 = -exp10;
    }
    // Without convert the number's syntax is checked and pos_ is advanced, but out is left as it
    // was.
    if (!convert)
        return true;
    // A non-negative integer becomes UInt. "-0" has mag 0 and falls through to the float path as
    // -0.0. -9223372036854775808 has mag 2^63, which has no positive int64, so it is set to the
    // minimum directly. Larger negative magnitudes become floats.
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
    // The scaling exponent as a power of ten. For "1.25e1", mant is 125, frac_digits is 2 and
    // exp10 is 1, so e is -1 and the result is 125 / 10 = 12.5.
    const std::int64_t e = exp10 - frac_digits;
    if (!overflow && !inexact && mant <= (std::uint64_t(1) << 53) && e >= -22 && e <= 22) {
        double v = double(mant);
        v = e < 0 ? v / POW10[-e] : v * POW10[e];
        out.kind = BufferedValue::Kind::Float;
        out.number = negative ? -v : v;
        return true;
    }
    double v = 0;
    // Every case the fast path cannot take is handed to from_chars over the whole token, sign
    // included.
    auto res = std::from_chars(data + start, data + p, v);
    // The decimal magnitude tells the two ends apart. For "0.000123e-400", three zeros follow "0."
    // and the magnitude is -3 - 400, which is negative, so the result is a signed zero. For
    // "5e400" the magnitude is 1 + 400, which is positive, so it is an error.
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
        // Other from_chars errors are reported at the end of the token.
        return fail_at(p, "invalid number");
    }
    out.kind = BufferedValue::Kind::Float;
    out.number = v;
    return true;
}

} // namespace ossivane_core
