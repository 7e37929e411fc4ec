#pragma once
// One description per record: its keys, presence rules, members and write rules in declaration
// order, from which its reader, its writer and its key lookup are all made.
//
//   inline constexpr auto POINT = describe_record<Point>(
//       "struct Point", "struct Point with 2 elements",   // the count is checked
//       field("x", &Point::x, Presence::Required),
//       field("y", &Point::y, Presence::Optional, Written::UnlessNone));
//   read_described<POINT>(in, point);  write_described<POINT>(point, writer);

#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ossivane_core {

// When a field is written.
enum class Written : std::uint8_t {
    Always,      // the value; a none optional as null
    UnlessNone,  // left out when the optional is none
    UnlessEmpty, // left out when the list is empty
};

template <typename Rec, typename T> struct Field {
    std::string_view key;
    T Rec::*member;
    Presence presence;
    Written written;
};

template <typename Rec, typename T>
constexpr Field<Rec, T> field(std::string_view key, T Rec::*member, Presence presence,
                              Written written = Written::Always) {
    return {key, member, presence, written};
}

template <typename Rec, typename... T> struct RecordDescription {
    using Record = Rec;
    static constexpr std::size_t size = sizeof...(T);
    std::string_view expected;       // "struct AlertRow"
    std::string_view expected_array; // "struct AlertRow with 44 elements"
    std::tuple<Field<Rec, T>...> fields;
};

// Whether `array_text` is `expected` followed by " with N elements" (" with 1 element").
constexpr bool counts_elements(std::string_view expected, std::string_view array_text,
                               std::size_t n) {
    if (!array_text.starts_with(expected))
        return false;
    array_text.remove_prefix(expected.size());
    if (!array_text.starts_with(" with "))
        return false;
    array_text.remove_prefix(6);
    std::size_t digits = 0, value = 0;
    while (digits < array_text.size() && array_text[digits] >= '0' && array_text[digits] <= '9')
        value = value * 10 + std::size_t(array_text[digits++] - '0');
    array_text.remove_prefix(digits);
    return digits > 0 && value == n && array_text == (n == 1 ? " element" : " elements");
}

template <typename Rec, typename... T>
consteval RecordDescription<Rec, T...> describe_record(std::string_view expected,
                                                       std::string_view expected_array,
                                                       Field<Rec, T>... fields) {
    // A description whose array text names another count does not compile.
    if (!counts_elements(expected, expected_array, sizeof...(T)))
        throw "the array text must name the record's field count";
    return {expected, expected_array, {fields...}};
}

// An enumeration field names its values through enum_spec(E), found next to the enum.
template <typename T>
concept DescribedEnum = std::is_enum_v<T> && requires(T e) {
    { enum_spec(e) } -> std::convertible_to<const EnumSpec&>;
};

// A record field that is itself a described record names its description through
// record_description(const T*), found next to the record.
template <typename T>
concept DescribedRecord = requires(const T* record) {
    record_description(record);
};

template <typename T> struct ListOf {};
template <typename T> struct ListOf<std::vector<T>> { using Element = T; };
template <typename T>
concept RecordList = requires {
    typename ListOf<T>::Element;
}
&&DescribedRecord<typename ListOf<T>::Element>;

namespace detail {
template <const auto& D> struct Described;
}
template <const auto& D> bool read_described(ValueIn& in, typename detail::Described<D>::Rec& out);
template <const auto& D>
void write_described(const typename detail::Described<D>::Rec& record, JsonWriter& w);

template <typename T> bool read_field_value(ValueIn& in, T& out) {
    if constexpr (DescribedEnum<T>) {
        std::size_t index;
        if (!in.read_enum(enum_spec(out), index))
            return false;
        out = T(index);
        return true;
    } else if constexpr (DescribedRecord<T>) {
        return read_described<record_description(static_cast<const T*>(nullptr))>(in, out);
    } else if constexpr (RecordList<T>) {
        return in.read_list(out, read_field_value<typename ListOf<T>::Element>);
    } else {
        return in.read(out);
    }
}

template <typename T> void write_field_value(JsonWriter& w, const T& value) {
    if constexpr (DescribedEnum<T>) {
        w.value(enum_spec(value).names[std::size_t(value)]);
    } else if constexpr (DescribedRecord<T>) {
        write_described<record_description(static_cast<const T*>(nullptr))>(value, w);
    } else if constexpr (RecordList<T>) {
        w.begin_array();
        for (const auto& element : value)
            write_field_value(w, element);
        w.end_array();
    } else {
        w.value(value);
    }
}

namespace detail {

template <const auto& D> struct Described {
    using Rec = typename std::remove_cvref_t<decltype(D)>::Record;
    static constexpr std::size_t N = std::remove_cvref_t<decltype(D)>::size;
    static_assert(N <= 64, "a record has at most 64 fields");

    template <std::size_t... I>
    static constexpr std::array<FieldSpec, N> make_specs(std::index_sequence<I...>) {
        return {FieldSpec{std::get<I>(D.fields).key, std::get<I>(D.fields).presence}...};
    }
    static constexpr std::array<FieldSpec, N> specs = make_specs(std::make_index_sequence<N>{});

    static constexpr bool keys_ok() {
        for (std::size_t i = 0; i < N; ++i) {
            if (!is_plain_key(specs[i].key))
                return false;
            for (std::size_t j = 0; j < i; ++j)
                if (specs[i].key == specs[j].key)
                    return false;
        }
        return true;
    }
    static_assert(keys_ok(), "record keys are plain ASCII and distinct");

    static constexpr RecordSpec spec{D.expected, D.expected_array, specs};

    template <std::size_t I> static bool read_one(void* r, ValueIn& in) {
        return read_field_value(in, static_cast<Rec*>(r)->*(std::get<I>(D.fields).member));
    }
    template <std::size_t... I>
    static constexpr std::array<FieldReader, N> make_readers(std::index_sequence<I...>) {
        return {&read_one<I>...};
    }
    static constexpr std::array<FieldReader, N> readers =
        make_readers(std::make_index_sequence<N>{});

    // Fields that may stay unmet get the record's defaults back before a read into `r`.
    static void reset_unmet(Rec& r) {
        static const Rec defaults{};
        std::apply(
            [&](const auto&... f) {
                ((f.presence != Presence::Required ? void(r.*f.member = defaults.*f.member)
                                                   : void()),
                 ...);
            },
            D.fields);
    }

    static void write(const Rec& r, JsonWriter& w) {
        w.begin_object();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& v = r.*f.member;
                        if constexpr (requires { v.has_value(); }) {
                            if (f.written == Written::UnlessNone && !v)
                                return;
                        }
                        if constexpr (requires { v.empty(); }) {
                            if (f.written == Written::UnlessEmpty && v.empty())
                                return;
                        }
                        w.key(f.key);
                        write_field_value(w, v);
                    }(),
                    ...);
            },
            D.fields);
        w.end_object();
    }
};

} // namespace detail

// The record's keys and presence rules, as the generic reader takes them.
template <const auto& D> constexpr const RecordSpec& record_spec() {
    return detail::Described<D>::spec;
}

// Reads one record (object or array form, text or held) into `out`; fields not met keep the
// record's defaults. On failure `out` holds a partial record that the caller drops.
template <const auto& D> bool read_described(ValueIn& in, typename detail::Described<D>::Rec& out) {
    using Dd = detail::Described<D>;
    Dd::reset_unmet(out);
    return read_record(in, Dd::spec, &out, Dd::readers.data());
}

// The same record as the payload of a variant: `expected` names it in both forms' errors.
template <const auto& D>
bool read_described_as(ValueIn& in, typename detail::Described<D>::Rec& out,
                       std::string_view expected) {
    using Dd = detail::Described<D>;
    Dd::reset_unmet(out);
    const RecordSpec spec{expected, expected, Dd::specs};
    return read_record(in, spec, &out, Dd::readers.data());
}

// Reads one record from an object that may hold other members too (a flattened payload), as fast
// as read_described; errors are those of reading the object's held pairs.
template <const auto& D>
bool read_described_flattened(ValueIn& in, typename detail::Described<D>::Rec& out) {
    using Dd = detail::Described<D>;
    Dd::reset_unmet(out);
    return read_record_flattened(in, Dd::spec, &out, Dd::readers.data());
}

// Reads one record from held key/value pairs (used pairs are taken out, others stay).
template <const auto& D>
bool read_described_pairs(std::vector<BufferedMember>& pairs,
                          typename detail::Described<D>::Rec& out, JsonError& error) {
    using Dd = detail::Described<D>;
    Dd::reset_unmet(out);
    return read_record_pairs(
        pairs, Dd::spec, [&](std::size_t i, ValueIn& v) { return Dd::readers[i](&out, v); }, error);
}

// Calls f(member) on the member of field `index` and returns its answer; false past the fields.
template <const auto& D, typename Rec, typename F>
bool visit_field(Rec& record, std::size_t index, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool answer = false;
        (void)((I == index ? (answer = f(record.*(std::get<I>(D.fields).member)), true) : false) ||
               ...);
        return answer;
    }
    (std::make_index_sequence<std::remove_cvref_t<decltype(D)>::size>{});
}

// Writes one record as a JSON object, members in declaration order by their write rules.
template <const auto& D>
void write_described(const typename detail::Described<D>::Rec& record, JsonWriter& w) {
    detail::Described<D>::write(record, w);
}

} // namespace ossivane_core
