/*
 * Builds, searches, describes and re-emits the tree of JSON values kept after parsing. The
 * factories set kind and the one payload field that goes with it; from_int stores non-negative
 * values as UInt, as the parser does. Lookups and both writers let the last of several equal keys
 * win, while keep_last_duplicates prunes an object's members in place. describe_found and its
 * string helper name a value in error messages, escaping any control characters. write_value walks
 * the tree recursively through a JsonWriter, either in read order or with keys sorted.
 */
#include "json/json_value.hpp"

#include "json/json_detail.hpp"
#include "json/json_writer.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace ossivane_core {

BufferedValue BufferedValue::from_bool(bool b) {
    BufferedValue v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}

BufferedValue BufferedValue::from_uint(std::uint64_t u) {
    BufferedValue v;
    v.kind = Kind::UInt;
    v.uint = u;
    return v;
}

// from_int(5) gives UInt 5 and from_int(-5) gives Int -5, so equal values have the kind the parser
// would give them.
BufferedValue BufferedValue::from_int(std::int64_t i) {
    if (i >= 0)
        return from_uint(std::uint64_t(i));
    BufferedValue v;
    v.kind = Kind::Int;
    v.sint = i;
    return v;
}

BufferedValue BufferedValue::from_float(double f) {
    BufferedValue v;
    v.kind = Kind::Float;
    v.number = f;
    return v;
}

BufferedValue BufferedValue::from_string(std::string s) {
    BufferedValue v;
    v.kind = Kind::String;
    v.string = std::move(s);
    return v;
}

BufferedValue BufferedValue::array() {
    BufferedValue v;
    v.kind = Kind::Array;
    return v;
}

BufferedValue BufferedValue::object() {
    BufferedValue v;
    v.kind = Kind::Object;
    return v;
}

// The search runs from the back so the last duplicate wins: {"a":1,"a":2} finds 2.
const BufferedValue* BufferedValue::find(std::string_view key) const {
    if (kind != Kind::Object)
        return nullptr;
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key)
            return &it->value;
    return nullptr;
}

BufferedValue* BufferedValue::find(std::string_view key) {
    // The mutable overload reuses the const search, and casting away const is allowed because
    // *this is not const here.
    return const_cast<BufferedValue*>(std::as_const(*this).find(key));
}

namespace detail {

void append_found_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.append("string \"");
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned code = c;
        // C1 controls (U+0080..U+009F) are two bytes C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 &&
            (unsigned char)s[i + 1] <= 0x9F)
            code = (unsigned char)s[i + 1];
        switch (code) {
        case '"':
            out.append("\\\"");
            continue;
        case '\\':
            out.append("\\\\");
            continue;
        case '\n':
            out.append("\\n");
            continue;
        case '\r':
            out.append("\\r");
            continue;
        case '\t':
            out.append("\\t");
            continue;
        case 0:
            out.append("\\0");
            continue;
        default:
            break;
        }
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F && c == 0xC2)) {
            out.append("\\u{");
            if (code >= 16)
                out.push_back(HEX[code >> 4]);
            out.push_back(HEX[code & 15]);
            out.push_back('}');
            if (c == 0xC2)
                ++i;
            continue;
        }
        // Every other byte, including each byte of a multi-byte UTF-8 sequence, is copied
        // unchanged.
        out.push_back(char(c));
    }
    out.push_back('"');
}

void append_found_float(std::string& out, double v) {
    out.append("floating point `");
    format_f64(out, v);
    out.push_back('`');
}

} // namespace detail

std::string describe_found(const BufferedValue& value) {
    std::string out;
    switch (value.kind) {
    case BufferedValue::Kind::Null:
        out = "null";
        break;
    case BufferedValue::Kind::Bool:
        out = value.boolean ? "boolean `true`" : "boolean `false`";
        break;
    case BufferedValue::Kind::UInt:
        out = "integer `";
        write_u64(out, value.uint);
        out.push_back('`');
        break;
    case BufferedValue::Kind::Int:
        out = "integer `";
        write_i64(out, value.sint);
        out.push_back('`');
        break;
    case BufferedValue::Kind::Float:
        detail::append_found_float(out, value.number);
        break;
    case BufferedValue::Kind::String:
        detail::append_found_string(out, value.string);
        break;
    case BufferedValue::Kind::Array:
        out = "sequence";
        break;
    case BufferedValue::Kind::Object:
        out = "map";
        break;
    }
    return out;
}

void keep_last_duplicates(BufferedValue& object) {
    if (object.kind != BufferedValue::Kind::Object || object.members.size() < 2)
        return;
    // Maps each key to the index of its last occurrence.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < object.members.size(); ++i)
        last[object.members[i].key] = i;
    // When every key is distinct the members are left as they are.
    if (last.size() == object.members.size())
        return;
    std::vector<BufferedMember> kept;
    kept.reserve(last.size());
    for (std::size_t i = 0; i < object.members.size(); ++i)
        if (last[object.members[i].key] == i)
            kept.push_back(std::move(object.members[i]));
    object.members = std::move(kept);
}

namespace {

void write_any(JsonWriter& w, const BufferedValue& v, KeyOrder order) {
    switch (v.kind) {
    case BufferedValue::Kind::Null:
        w.null();
        break;
    case BufferedValue::Kind::Bool:
        w.value(v.boolean);
        break;
    case BufferedValue::Kind::UInt:
        w.value(v.uint);
        break;
    case BufferedValue::Kind::Int:
        w.value(v.sint);
        break;
    case BufferedValue::Kind::Float:
        w.value(v.number);
        break;
    case BufferedValue::Kind::String:
        w.value(v.string);
        break;
    case BufferedValue::Kind::Array:
        w.begin_array();
        for (const auto& e : v.items)
            write_any(w, e, order);
        w.end_array();
        break;
    case BufferedValue::Kind::Object:
        w.begin_object();
        // In read order, duplicate keys are all written, each with its own value.
        if (order == KeyOrder::AsRead) {
            for (const auto& m : v.members) {
                w.key(m.key);
                write_any(w, m.value, order);
            }
        } else {
            // The pointers are sorted stably, so equal keys keep their input order and the last of
            // each run is written. Keys b, a, b(2) come out as a, then b(2).
            std::vector<const BufferedMember*> sorted;
            sorted.reserve(v.members.size());
            for (const auto& m : v.members)
                sorted.push_back(&m);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](auto* a, auto* b) { return a->key < b->key; });
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key)
                    continue; // the last of equal keys wins
                w.key(sorted[i]->key);
                write_any(w, sorted[i]->value, order);
            }
        }
        w.end_object();
        break;
    }
}

} // namespace

void write_value(std::string& out, const BufferedValue& value, KeyOrder order) {
    JsonWriter w(out);
    write_any(w, value, order);
}

} // namespace ossivane_core
