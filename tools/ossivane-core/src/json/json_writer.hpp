#pragma once
// The one JSON writer: compact (records, events, replies) or indented (the settings file).

#include "json/date_time.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core {

// A JSON string: `"` and `\` escaped, \b \f \n \r \t, other controls as \u00xx, the rest raw UTF-8.
void write_json_string(std::string& out, std::string_view text);
// Shortest text that reads back as the same double; whole numbers keep ".0"; NaN/inf as null.
void write_f64(std::string& out, double value);
// The same in float width (0.35f stays 0.35).
void write_f32(std::string& out, float value);
void write_i64(std::string& out, std::int64_t value);
void write_u64(std::string& out, std::uint64_t value);
// The number text alone (finite values), as error messages name floats: 1000.0, -0.0, 1e+300.
void format_f64(std::string& out, double value);

// Writes objects and arrays with commas placed for the caller; indent 0 is compact,
// indent N puts each member on its own line, N blanks per level, ": " after keys.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member.
    void key(std::string_view k);

    void null();
    void value(bool v);
    void value(double v) { prefix(), write_f64(out_, v); }
    void value(float v) { prefix(), write_f32(out_, v); }
    template <std::signed_integral T>
    requires(!std::same_as<T, char>) void value(T v) { prefix(), write_i64(out_, v); }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char32_t> &&
             !std::same_as<T, char8_t>) void value(T v) {
        prefix(), write_u64(out_, v);
    }
    void value(std::string_view v) { prefix(), write_json_string(out_, v); }
    void value(const std::string& v) { value(std::string_view(v)); }
    void value(const char* v) { value(std::string_view(v)); }
    void value(char32_t scalar); // one character as a JSON string
    void value(const UtcDateTime& v);
    void value(const LocalDateTime& v);
    template <typename T> void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            null();
    }
    template <typename T> void value(const std::vector<T>& list) {
        begin_array();
        for (const auto& e : list)
            value(e);
        end_array();
    }
    // Text that is already JSON, written as it stands.
    void raw(std::string_view json) { prefix(), out_.append(json); }

    // key + value in one call.
    template <typename T> void member(std::string_view k, const T& v) {
        key(k);
        value(v);
    }

    std::string& out() { return out_; }

  private:
    void prefix(); // comma/newline/indent before a value, unless right after a key
    void newline_indent();

    std::string& out_;
    int indent_;
    int depth_ = 0;
    bool first_ = true;      // no member written yet in the open container
    bool after_key_ = false; // the next value belongs to a key just written
};

} // namespace ossivane_core
