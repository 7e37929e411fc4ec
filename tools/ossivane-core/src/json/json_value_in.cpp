// One value read as a given type, from text at the parser's position or from a held value.

#include "text/utf8.hpp"
#include "json/json_detail.hpp"
#include "json/json_parser.hpp"
#include "json/json_writer.hpp"

#include <cmath>
#include <limits>

namespace ossivane_core {
namespace {

// Number of Unicode scalars in valid UTF-8, counting up to 2.
int count_scalars_upto2(std::string_view s) {
    // Counts each byte that is not a 10xxxxxx continuation byte, because each UTF-8 scalar has
    // exactly one lead byte. It stops at 2, since callers only need to tell none, one and more
    // apart. Example: "é" is C3 A9, so only C3 counts and the result is 1; "abc" returns 2 at the
    // b; an empty view returns 0.
    int n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n == 2)
            return 2;
    return n;
}

// Puts each allowed name in backticks, separated by commas: names a and b give "one of `a`, `b`".
// An empty list leaves just "one of ".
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

// Scans in declaration order, so with duplicate names the first one wins. On no match, index is
// left untouched and the result is false.
bool find_name(const EnumSpec& spec, std::string_view name, std::size_t& index) {
    for (std::size_t i = 0; i < spec.names.size(); ++i)
        if (same_bytes(spec.names[i], name)) {
            index = i;
            return true;
        }
    return false;
}

// Signed types print through write_i64 and unsigned types through write_u64. For example, -1 read
// as u8 gives "invalid value: integer `-1`, expected u8".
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

} // namespace

// Dereferences text_ without a check, so it only has meaning for a value read from text, not for a
// held value.
std::size_t ValueIn::text_offset() const {
    return text_->offset();
}

std::size_t ValueIn::elements_like(std::size_t first_start, std::size_t element_size) const {
    return text_->elements_like(first_start, element_size);
}

// In text mode the reader records the message along with its position. In held mode the shared
// error is written only while it is still empty, so the first failure in a nested held read is the
// one kept. The held path returns false, so callers can write return fail(...).
bool ValueIn::fail(std::string message) {
    if (text_)
        return text_->fail(std::move(message));
    if (error_->message.empty())
        error_->message = std::move(message);
    return false;
}

// In held mode the message names the held value through describe_found, so it says what was
// actually found.
bool ValueIn::fail_invalid_type(std::string_view expected) {
    if (text_)
        return text_->fail_invalid_type(expected);
    return fail(invalid_type(describe_found(*held_), expected));
}

// Reports the kind of the next value without consuming it. For held values, UInt, Int and Float
// all map to Number.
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
    // Text mode looks only at the first non-blank byte. An 'n' gives Null before "ull" is checked,
    // so a bad literal is reported by the later read, not here.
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
        // Any other byte, such as 'x' or '+', cannot start a value. The error is placed at pos_ +
        // 1, one past the offending byte.
        return text_->fail_at(text_->pos_ + 1, "expected value");
    }
}

// Out-of-line entry point for other callers; read_optional uses the always-inlined body directly.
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
    // Anything other than 'n', including end of input, is left unconsumed with was_null false. The
    // read that follows then reports the real error at the right place.
    if (!text_->skip_blanks_peek(c) || c != 'n')
        return true;
    ++text_->pos_;
    // After the 'n' the text must continue with "ull". Input such as "nul" or "nope" fails here;
    // it is not treated as a non-null value.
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
    // An engaged optional is reused rather than rebuilt, and read overwrites it. If read fails,
    // out stays engaged with whatever the failed read left in it.
    if (!out)
        out.emplace();
    return read(*out);
}
// The template body lives in this source file, so other files can read optionals only of the types
// instantiated here.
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
    // Held mode moves the string out and leaves held_->string moved-from, so a held string can be
    // read this way only once.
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
    // Exactly one scalar is required. An empty string counts 0 and "ab" counts 2, and both are
    // rejected with the found string named in the message.
    if (count_scalars_upto2(s) != 1) {
        std::string msg = "invalid value: ";
        detail::append_found_string(msg, s);
        msg.append(", expected a character");
        return fail(std::move(msg));
    }
    // Decodes the first UTF-8 sequence, which the count above showed is the only scalar.
    out = first_utf8_sequence(s).scalar;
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
    // out is set before the rest of the literal is checked. On input "tru" it already holds true
    // even though the call returns false.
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
    // Held mode copies all four number fields whatever the kind. Callers switch on kind to pick
    // the field that applies.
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
    // Only '-' or a digit can start a number; parse_number then decides between UInt, Int and
    // Float.
    if (c != '-' && !is_digit(c))
        return text_->fail_invalid_type(expected);
    return text_->parse_number(num);
}

bool ValueIn::read_integer(std::uint64_t& magnitude, bool& negative, std::string_view expected) {
    JsonNumber num;
    if (!read_number(num, expected))
        return false;
    // Splits the number into sign and magnitude, so each target type needs only one range check.
    switch (num.kind) {
    case BufferedValue::Kind::UInt:
        negative = false;
        magnitude = num.uint;
        return true;
    case BufferedValue::Kind::Int:
        negative = true;
        // Negating in unsigned arithmetic gives the absolute value without signed overflow. An
        // sint of -5 becomes 5, and INT64_MIN becomes 2^63, which no positive int64 can hold.
        magnitude = std::uint64_t(0) - std::uint64_t(num.sint);
        return true;
    // A Float such as 1.5 or 1e3 is refused as an integer even when its value is whole.
    default: {
        std::string found;
        detail::append_found_float(found, num.number);
        return fail(invalid_type(std::move(found), expected));
    }
    }
}

bool ValueIn::read(std::int64_t& out) {
    std::uint64_t m = 0;
    bool neg = false;
    if (!read_integer(m, neg, "i64"))
        return false;
    // A positive magnitude above 2^63 - 1 overflows i64, for example 9223372036854775808. Negative
    // magnitudes came from an int64, so they always fit.
    if (!neg && m > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return fail(invalid_integer(m, "i64"));
    // Negating back through uint64 turns the magnitude 2^63 into INT64_MIN.
    out = neg ? std::int64_t(std::uint64_t(0) - m) : std::int64_t(m);
    return true;
}

namespace {

// Range check for the narrower integer types, naming the integer as written.
template <typename T>
bool narrow(ValueIn& in, std::uint64_t m, bool neg, T& out, std::string_view expected) {
    // For a negative input, v recovers the signed value. Unsigned targets always fail and report
    // the value as written, e.g. -1 for u8. Signed targets accept it down to their minimum:
    // -2147483648 fits i32 but -2147483649 does not.
    if (neg) {
        std::int64_t v = std::int64_t(std::uint64_t(0) - m);
        if (std::is_signed_v<T> && v >= std::int64_t(std::numeric_limits<T>::min())) {
            out = T(v);
            return true;
        }
        return in.fail(invalid_integer(v, expected));
    }
    // For a non-negative input only the maximum applies: 255 fits u8 and 256 fails. For u64 every
    // magnitude fits.
    if (m <= std::uint64_t(std::numeric_limits<T>::max())) {
        out = T(m);
        return true;
    }
    return in.fail(invalid_integer(m, expected));
}

} // namespace

bool ValueIn::read(std::int32_t& out) {
    std::uint64_t m = 0;
    bool neg = false;
    return read_integer(m, neg, "i32") && narrow(*this, m, neg, out, "i32");
}

bool ValueIn::read(std::uint64_t& out) {
    std::uint64_t m = 0;
    bool neg = false;
    return read_integer(m, neg, "u64") && narrow(*this, m, neg, out, "u64");
}

bool ValueIn::read(std::uint32_t& out) {
    std::uint64_t m = 0;
    bool neg = false;
    return read_integer(m, neg, "u32") && narrow(*this, m, neg, out, "u32");
}

bool ValueIn::read(std::uint8_t& out) {
    std::uint64_t m = 0;
    bool neg = false;
    return read_integer(m, neg, "u8") && narrow(*this, m, neg, out, "u8");
}

bool ValueIn::read(double& out) {
    JsonNumber num;
    if (!read_number(num, "f64"))
        return false;
    switch (num.kind) {
    case BufferedValue::Kind::UInt:
        // Integers above 2^53 may round; for example, 9007199254740993 reads as 9007199254740992.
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
        // The float maximum is 2^128 - 2^104, so it sits 2^104 above the float just below it.
        // Round-to-nearest therefore sends any value at or past max + 2^103 to infinity and any
        // smaller value back to the maximum. Example: 3.5e38 exceeds about 3.40282357e38, so it
        // becomes infinity.
        constexpr double MAX = double(std::numeric_limits<float>::max());
        constexpr double HALF_ULP = 0x1p103; // half the spacing of floats just below the maximum
        if (std::isfinite(d) && std::fabs(d) > MAX) {
            float edge = std::fabs(d) >= MAX + HALF_ULP ? std::numeric_limits<float>::infinity()
                                                        : std::numeric_limits<float>::max();
            out = d < 0 ? -edge : edge;
        } else {
            // Values in range, NaN and infinities convert directly.
            out = float(d);
        }
    }
    }
    return true;
}

bool ValueIn::read(UtcDateTime& out) {
    // The string comes from either the held value or the text. In both cases parse_date_time
    // decides, and its error text becomes the failure message.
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
    // Held mode wraps each item in its own ValueIn that shares role_ and the error, and stops at
    // the first element that fails.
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
    // enter is called before the '[' is consumed, and leave only after the ']' is, so the two pair
    // up on the success path.
    if (!r.enter())
        return false;
    ++r.pos_;
    bool first = true, has = true;
    for (;;) {
        // next_element handles the separators and sets has to false when the array ends; the
        // closing ']' is consumed after the loop.
        if (!r.next_element(first, has))
            return false;
        if (!has)
            break;
        // Each element reads from the same reader at its current position, so the callback must
        // consume exactly one value or fail.
        ValueIn e(r);
        if (!element(e))
            return false;
    }
    ++r.pos_;
    r.leave();
    return true;
}

bool ValueIn::read_enum(const EnumSpec& spec, std::size_t& index) {
    // Held mode accepts a bare name, or a map with one key whose value is null or an empty object.
    // {"A": null} and {"A": {}} are accepted; {"A": 1} fails and names the value, and a map with
    // two keys fails outright.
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
    // Any start other than a quote or '{', a number included, is reported as a syntax error one
    // past that byte.
    if (c != '{')
        return r.fail_at(r.pos_ + 1, "expected value");
    if (!r.enter())
        return false;
    ++r.pos_;
    // This same ValueIn reads the single key as a variant name, and then the colon is required.
    if (!read_variant_name(spec, index) || !r.expect_colon())
        return false;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    // Text mode accepts only null as the unit value; unlike the held path, it refuses {}.
    if (c != 'n')
        return r.fail_invalid_type("unit");
    ++r.pos_;
    if (!r.parse_literal("ull"))
        return false;
    // The object must close right after the null, so {"A": null, "B": null} fails at the comma.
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
    // Held mode moves the whole value out and leaves held_ moved-from. Text mode builds a
    // BufferedValue tree through parse_value.
    if (!text_) {
        out = std::move(*held_);
        return true;
    }
    return text_->parse_value(out);
}

bool ValueIn::skip() {
    // A held value has no text behind it, so there is nothing to consume.
    if (!text_)
        return true;
    return text_->skip_value();
}

} // namespace ossivane_core
