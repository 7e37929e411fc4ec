/*
 * Builds JSON text by appending to a string the caller owns. The free functions escape strings and
 * print numbers. JsonWriter keeps three pieces of state: the nesting depth, whether the open
 * container has a member yet, and whether a key was just written. From these, prefix() puts the
 * comma, newline and indent before each value. Callers must pair each begin call with its end call
 * and call key before each member value; the writer does not check either.
 */
#include "json/json_writer.hpp"

#include "text/utf8.hpp"
#include "json/json_detail.hpp"

#include <charconv>
#include <cmath>

namespace ossivane_core {

void write_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0;; ++i) {
        i = detail::find_string_special(text.data(), i, text.size());
        if (i >= text.size())
            break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Flushes the pending plain bytes before the escape, so output order matches input order.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

// Shortest round-trip text; a result without point or exponent gets ".0".
template <typename F> void append_shortest(std::string& out, F value) {
    char buf[64];
    // to_chars without a format gives the shortest text that reads back as the same value.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view s(buf, std::size_t(res.ptr - buf));
    out.append(s);
    // Example: 1.0 prints as "1" and becomes "1.0"; 1e300 prints as "1e+300", which contains 'e'
    // and is kept as is.
    if (s.find_first_of(".e") == std::string_view::npos)
        out.append(".0");
}

} // namespace

void write_f64(std::string& out, double value) {
    // JSON has no NaN or infinity, so they are written as null.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    append_shortest(out, value);
}

void write_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    append_shortest(out, value);
}

void write_i64(std::string& out, std::int64_t value) {
    // 24 bytes hold the 19 digits and sign of any int64.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, std::size_t(res.ptr - buf));
}

void write_u64(std::string& out, std::uint64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, std::size_t(res.ptr - buf));
}

void format_f64(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    // Positional notation, as messages show numbers (1e300 is spelt out).
    char buf[512];
    // The fixed form of the largest double runs to 309 digits, which fits in 512 bytes. Example:
    // 1000 prints as "1000" and becomes "1000.0".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string_view s(buf, std::size_t(res.ptr - buf));
    out.append(s);
    if (s.find('.') == std::string_view::npos)
        out.append(".0");
}

void JsonWriter::newline_indent() {
    if (indent_ <= 0)
        return;
    out_.push_back('\n');
    // With indent 2 at depth 3, this writes a newline and 6 spaces.
    out_.append(std::size_t(indent_ * depth_), ' ');
}

void JsonWriter::prefix() {
    // A value that follows a key comes right after ": ", with no comma or newline.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // Top-level values get no separator.
    if (depth_ == 0)
        return;
    if (!first_)
        out_.push_back(',');
    first_ = false;
    newline_indent();
}

void JsonWriter::begin_object() {
    prefix();
    out_.push_back('{');
    ++depth_;
    first_ = true;
}

void JsonWriter::end_object() {
    // depth is decremented first so the closing brace lines up with its parent. An empty container
    // stays "{}" with no newline.
    --depth_;
    if (!first_)
        newline_indent();
    out_.push_back('}');
    // The single first_ flag now describes the parent, which has just gained this container as a
    // member.
    first_ = false;
}

void JsonWriter::begin_array() {
    prefix();
    out_.push_back('[');
    ++depth_;
    first_ = true;
}

void JsonWriter::end_array() {
    --depth_;
    if (!first_)
        newline_indent();
    out_.push_back(']');
    first_ = false;
}

void JsonWriter::key(std::string_view k) {
    prefix();
    write_json_string(out_, k);
    // Compact output uses ":" and indented output uses ": ".
    out_.append(indent_ > 0 ? ": " : ":");
    after_key_ = true;
}

void JsonWriter::null() {
    prefix();
    out_.append("null");
}

void JsonWriter::value(bool v) {
    prefix();
    out_.append(v ? "true" : "false");
}

// Encodes the scalar as UTF-8 and then escapes it like any other string.
void JsonWriter::value(char32_t scalar) {
    prefix();
    std::string s;
    append_utf8(s, scalar);
    write_json_string(out_, s);
}

void JsonWriter::value(const UtcDateTime& v) {
    prefix();
    // append_date_time's text goes between the quotes without escaping.
    out_.push_back('"');
    append_date_time(out_, v);
    out_.push_back('"');
}

void JsonWriter::value(const LocalDateTime& v) {
    prefix();
    out_.push_back('"');
    append_date_time(out_, v);
    out_.push_back('"');
}

} // namespace ossivane_core
