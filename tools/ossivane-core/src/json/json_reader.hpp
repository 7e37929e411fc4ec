#pragma once
// The one JSON reader of every record, message, argument and server answer.
//
// Records are read through their description (json/json_record.hpp):
//
//   Result<Point, JsonError> r = read_document_as<Point>(text, read_described<POINT>);   // or
//   read_held_as(held, role, ...)
//
// Every read returns false on failure; the first error is kept (text: with its position) and
// reported by the JsonReader (text) or the JsonError given to a held ValueIn.

#include "json/date_time.hpp"
#include "json/json_error.hpp"
#include "json/json_value.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ossivane_core {

// A non-owning reference to a callable, valid for the call it is passed to.
template <typename Sig> class FnRef;
template <typename R, typename... A> class FnRef<R(A...)> {
  public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
        FnRef(F&& f) // NOLINT: implicit on purpose, lambdas are passed straight in
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

  private:
    void* obj_;
    R (*call_)(void*, A...);
};

class JsonReader; // the text parser, internal to src/json (json_parser.hpp)
struct JsonNumber;
class ValueIn;
struct RecordSpec;
using FieldReader = bool (*)(void* record, ValueIn& value);

// A fixed set of names (an enumeration or the variant names of an envelope).
struct EnumSpec {
    std::span<const std::string_view> names;
};

// Whose held value is read: the texts for too-long array forms differ.
enum class HeldRole : std::uint8_t {
    Argument, // "invalid length N, expected fewer elements in array"
    Payload   // "invalid length N, expected M elements in sequence"
};

// One value to read, either at a text reader's position or held in a BufferedValue.
class ValueIn {
  public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

    explicit ValueIn(JsonReader& text);
    // Strings are moved out of `held`; errors go to `error` without a position.
    ValueIn(BufferedValue& held, HeldRole role, JsonError& error)
        : held_(&held), error_(&error), role_(role) {}

    bool is_text() const { return text_ != nullptr; }
    // True for an element of a record's array form (envelopes name their errors differently there).
    bool in_array_form() const { return array_form_; }
    const JsonError& error() const { return *error_; }

    // The kind of the value without consuming it; end of input and a byte that starts no value
    // fail.
    bool peek_kind(Kind& out);
    // Consumes a null when one stands here; `was_null` says so.
    bool take_null(bool& was_null);

    bool read(std::string& out);   // "a string"
    bool read(bool& out);          // "a boolean"
    bool read(double& out);        // "f64", integers converted
    bool read(float& out);         // "f32", beyond range gives infinity
    bool read(std::int64_t& out);  // "i64"
    bool read(std::int32_t& out);  // "i32"
    bool read(std::uint64_t& out); // "u64"
    bool read(std::uint32_t& out); // "u32"
    bool read(std::uint8_t& out);  // "u8"
    bool read(char32_t& out);      // "a character": exactly one Unicode scalar
    bool read(UtcDateTime& out);   // "an RFC 3339 formatted date and time string"
    bool read(LocalDateTime& out); // the same, then the local zone's offset at the instant

    // Null gives none, anything else is read as T (into the optional's own storage).
    template <typename T> bool read(std::optional<T>& out) { return read_optional(out); }
    // A list of scalars ("a sequence"); takes a nesting level in text.
    template <typename T> bool read(std::vector<T>& out);
    // A list whose elements are read by read_element(ValueIn&, T&), e.g. a list of records.
    template <typename T, typename F> bool read_list(std::vector<T>& out, F&& read_element);
    // Calls element(ValueIn&) once per array element ("a sequence" for any other kind).
    bool read_sequence(FnRef<bool(ValueIn&)> element);

    // A name of `spec` as a string or as {"Name":null} (held: also {"Name":{}}); index into names.
    bool read_enum(const EnumSpec& spec, std::size_t& index);
    // A name of `spec` given only as a string ("expected variant identifier" otherwise).
    bool read_variant_name(const EnumSpec& spec, std::size_t& index);
    // Holds the value as it stands (text: checked, levels counted, duplicates kept).
    bool read_value(BufferedValue& out);
    // Passes over the value (text: checked loosely, no nesting limit).
    bool skip();

    // Reads the value found to its end, then fails with "invalid type: <found>, expected
    // <expected>".
    bool fail_invalid_type(std::string_view expected);
    // Fails with a message at the current position (text) or without one (held).
    bool fail(std::string message);

  private:
    template <bool Flattened, typename F>
    friend bool read_record_with(ValueIn&, const RecordSpec&, F&&);
    friend bool read_record_flattened(ValueIn&, const RecordSpec&, void*, const FieldReader*);
    friend bool read_record_pairs(std::vector<BufferedMember>&, const RecordSpec&,
                                  FnRef<bool(std::size_t, ValueIn&)>, JsonError&);

    bool read_number(JsonNumber& num, std::string_view expected);
    bool read_integer(std::uint64_t& magnitude, bool& negative, std::string_view expected);
    template <typename T> bool read_one(T& out) { return read(out); }
    // Text only: the parser's position, and a room for a list whose first element began at
    // `first_start`, guessed from the bytes left.
    std::size_t text_offset() const;
    std::size_t elements_like(std::size_t first_start, std::size_t element_size) const;
    // Defined for the scalar types above only (json_reader.cpp).
    template <typename T> bool read_optional(std::optional<T>& out);
    bool take_null_here(bool& was_null);

    JsonReader* text_ = nullptr;
    BufferedValue* held_ = nullptr;
    JsonError* error_ = nullptr;
    HeldRole role_ = HeldRole::Payload;
    bool array_form_ = false;
};

enum class Presence : std::uint8_t {
    Required,  // absence fails with "missing field `k`"
    Defaulted, // absence keeps the default the caller put in place
    Optional   // absence keeps none
};

struct FieldSpec {
    std::string_view key;
    Presence presence;
};

constexpr std::uint64_t required_mask(std::span<const FieldSpec> fields) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < fields.size() && i < 64; ++i)
        if (fields[i].presence == Presence::Required)
            mask |= std::uint64_t(1) << i;
    return mask;
}

// A key that a matching run of input bytes can only spell as itself: printable ASCII without a
// quote or backslash.
constexpr bool is_plain_key(std::string_view key) {
    for (char c : key)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || static_cast<signed char>(c) < 0)
            return false;
    return true;
}

constexpr bool plain_keys(std::span<const FieldSpec> fields) {
    for (const FieldSpec& f : fields)
        if (!is_plain_key(f.key))
            return false;
    return true;
}

// A record's description: its two expected texts and its fields in declaration order (at most 64).
struct RecordSpec {
    std::string_view expected;       // "struct AlertRow"
    std::string_view expected_array; // "struct AlertRow with 44 elements"
    std::span<const FieldSpec> fields;
    std::uint64_t required = required_mask(fields); // filled in from fields
    bool plain = plain_keys(fields);                // keys may be matched on the raw input
};

// The field index of a key (exact bytes), or fields.size() for a key the record does not have.
std::size_t field_index(const RecordSpec& spec, std::string_view key);

// Reads a record in object or array form with one reader per field, called as
// readers[index](record, value). Fields not met keep the values the caller put there beforehand.
bool read_record(ValueIn& in, const RecordSpec& spec, void* record, const FieldReader* readers);

// Reads a record that is an object among other members (a flattened payload): fields are read
// straight from text, other members held and dropped. Errors, their texts and positions, are those
// of holding the whole object first and then reading its pairs (read_record_pairs).
bool read_record_flattened(ValueIn& in, const RecordSpec& spec, void* record,
                           const FieldReader* readers);

// Reads a record from buffered key/value pairs: the pairs of its fields are taken out of the list,
// others stay; duplicates and missing fields fail as in object form.
bool read_record_pairs(std::vector<BufferedMember>& pairs, const RecordSpec& spec,
                       FnRef<bool(std::size_t, ValueIn&)> read_field, JsonError& error);

// Reads one whole document: read(value), then only blanks may follow ("trailing characters").
JsonStatus read_document(std::string_view text, FnRef<bool(ValueIn&)> read, bool raw_bytes = false);

// A whole document read into a T by read(ValueIn&, T&).
template <typename T, typename F>
Result<T, JsonError> read_document_as(std::string_view text, F&& read, bool raw_bytes = false) {
    // Read straight into the result: no move of the record.
    Result<T, JsonError> result(std::in_place);
    JsonStatus st = read_document(
        text, [&](ValueIn& in) { return read(in, result.value()); }, raw_bytes);
    if (st)
        return fail(std::move(*st));
    return result;
}

// A held value read into a T by read(ValueIn&, T&); errors carry no position.
template <typename T, typename F>
Result<T, JsonError> read_held_as(BufferedValue& held, HeldRole role, F&& read) {
    T value{};
    JsonError error;
    ValueIn in(held, role, error);
    if (!read(in, value))
        return fail(std::move(error));
    return value;
}

// A whole document held as a value (the nesting limit applies).
Result<BufferedValue, JsonError> parse_value(std::string_view text, bool raw_bytes = false);

template <typename T> bool ValueIn::read(std::vector<T>& out) {
    out.clear();
    return read_sequence([&](ValueIn& e) {
        if (out.capacity() == 0)
            out.reserve(4); // lists of texts are short: one allocation instead of three
        out.emplace_back();
        return e.read_one(out.back());
    });
}

template <typename T, typename F> bool ValueIn::read_list(std::vector<T>& out, F&& read_element) {
    out.clear();
    std::size_t first_start = 0;
    return read_sequence([&](ValueIn& e) {
        if (text_ && out.size() <= 1) {
            // Lists hold records alike in size: the first one tells how many the rest will be.
            if (out.empty())
                first_start = text_offset();
            else
                out.reserve(elements_like(first_start, sizeof(T)));
        }
        out.emplace_back();
        return read_element(e, out.back());
    });
}

} // namespace ossivane_core
