#include "records/envelope.hpp"

#include <array>
#include <optional>
#include <utility>

namespace ossivane_core {
namespace {

constexpr FieldSpec ENVELOPE_FIELDS[] = {
    {"type", Presence::Required},
    // Optional, not defaulted: the array form needs both elements, also for the unit variant.
    {"data", Presence::Optional},
};

constexpr FieldSpec STATUS_FIELDS[] = {{"connected", Presence::Required}};

} // namespace

bool read_envelope(ValueIn& in, const EnvelopeSpec& spec,
                   FnRef<bool(std::size_t variant, ValueIn* payload)> decode) {
    const RecordSpec record{spec.expected, spec.expected, ENVELOPE_FIELDS};
    std::optional<std::size_t> variant;
    std::optional<BufferedValue> held;
    bool decoded = false;

    const bool ok = read_record(in, record, [&](std::size_t field, ValueIn& value) {
        if (field == 0) {
            std::size_t index = 0;
            const bool named = value.in_array_form() ? value.read_variant_name(spec.variants, index)
                                                     : value.read_enum(spec.variants, index);
            if (!named)
                return false;
            variant = index;
            if (!held)
                return true;
            JsonError error;
            ValueIn payload(*held, HeldRole::Payload, error);
            decoded = true;
            if (!decode(index, &payload))
                return value.fail(std::move(error.message));
            held.reset();
            return true;
        }
        if (variant) {
            decoded = true;
            return decode(*variant, &value);
        }
        held.emplace();
        return value.read_value(*held);
    });
    if (!ok)
        return false;
    // The record reader has checked "type"; only "data" can still be missing.
    if (decoded)
        return true;
    if (*variant != spec.unit_variant)
        return in.fail("missing field `data`");
    return decode(*variant, nullptr);
}

bool read_status_payload(ValueIn& in, std::string_view expected, StreamStatus& out) {
    ValueIn::Kind kind{};
    if (!in.peek_kind(kind))
        return false;
    if (kind != ValueIn::Kind::Object)
        return in.fail_invalid_type(expected);
    const RecordSpec record{expected, expected, STATUS_FIELDS};
    return read_record(in, record,
                       [&](std::size_t, ValueIn& value) { return value.read(out.connected); });
}

bool read_unit_payload(ValueIn& in, std::string_view expected) {
    bool was_null = false;
    if (!in.take_null(was_null))
        return false;
    return was_null || in.fail_invalid_type(expected);
}

} // namespace ossivane_core
