#pragma once
// A JSON value held after parsing: numbers keep their kind, objects keep every member in order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core {

struct BufferedMember;

struct BufferedValue {
    enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;   // Bool
    std::uint64_t uint = 0; // UInt: an integer >= 0 written without fraction or exponent
    std::int64_t sint = 0;  // Int: a negative integer written without fraction or exponent
    double number = 0;      // Float: every other number, -0 included
    std::string string;     // String
    std::vector<BufferedValue> items;    // Array
    std::vector<BufferedMember> members; // Object, duplicates kept in input order

    static BufferedValue null_value();
    static BufferedValue from_bool(bool b);
    static BufferedValue from_uint(std::uint64_t v);
    static BufferedValue from_int(std::int64_t v); // stored as UInt when v >= 0, like the parser
    static BufferedValue from_float(double v);
    static BufferedValue from_string(std::string s);
    static BufferedValue array();
    static BufferedValue object();

    bool is_null() const { return kind == Kind::Null; }
    // The last member with this key, or nullptr (also when this is not an object).
    const BufferedValue* find(std::string_view key) const;
    BufferedValue* find(std::string_view key);
};

struct BufferedMember {
    std::string key;
    BufferedValue value;
};

inline BufferedValue BufferedValue::null_value() {
    return {};
}

// How an error message names a value: "null", "boolean `true`", "integer `-5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const BufferedValue& value);

// Keeps only the last member of each key, in the position of that last member (argument objects).
void keep_last_duplicates(BufferedValue& object);

enum class KeyOrder : std::uint8_t { AsRead, Sorted };

// Appends compact JSON. Sorted: keys by bytes, a repeated key written once with its last value.
void write_value(std::string& out, const BufferedValue& value, KeyOrder order = KeyOrder::AsRead);

} // namespace ossivane_core
