/*
 * Reads adjacently tagged envelopes through the generic record reader, with one callback for
 * "type" and one for "data" sharing an EnvelopeRead state. Whichever key comes second completes
 * the decode. "data" after "type" is decoded straight from the input; "data" before "type" is
 * buffered and decoded inside read_type. decoded tells read_envelope afterwards whether a payload
 * was ever decoded.
 */
#include "records/envelope.hpp"

#include <optional>
#include <utility>

namespace ossivane_core {
namespace {

// Entry order must match ENVELOPE_READERS, since the record reader pairs them by index.
constexpr FieldSpec ENVELOPE_FIELDS[] = {
    {"type", Presence::Required},
    // Optional, not defaulted: the array form needs both elements, also for the unit variant.
    {"data", Presence::Optional},
};

// One envelope being read: the variant once named, or the payload held until it is.
struct EnvelopeRead {
    const EnvelopeSpec& spec;
    FnRef<bool(std::size_t variant, ValueIn* payload)> decode;
    std::optional<std::size_t> variant{};
    std::optional<BufferedValue> held{};
    // Set whenever decode has run, whatever its result; read_envelope uses it to tell that "data"
    // never came.
    bool decoded = false;
};

bool read_type(void* state, ValueIn& value) {
    auto& r = *static_cast<EnvelopeRead*>(state);
    std::size_t index = 0;
    // The array form names the variant with read_variant_name, and the object form reads it as an
    // enum string.
    const bool named = value.in_array_form() ? value.read_variant_name(r.spec.variants, index)
                                             : value.read_enum(r.spec.variants, index);
    if (!named)
        return false;
    r.variant = index;
    if (!r.held)
        return true;
    JsonError error;
    ValueIn payload(*r.held, HeldRole::Payload, error);
    r.decoded = true;
    // A payload error is reported through value.fail, so it takes the position of the "type"
    // value, not of the buffered payload.
    if (!r.decode(index, &payload))
        return value.fail(std::move(error.message));
    // The buffer is dropped only after a successful decode.
    r.held.reset();
    return true;
}

bool read_data(void* state, ValueIn& value) {
    auto& r = *static_cast<EnvelopeRead*>(state);
    if (r.variant) {
        r.decoded = true;
        return r.decode(*r.variant, &value);
    }
    // The payload is copied into a buffer, since no variant is known yet to decode it.
    r.held.emplace();
    return value.read_value(*r.held);
}

constexpr FieldReader ENVELOPE_READERS[] = {read_type, read_data};

} // namespace

bool read_envelope(ValueIn& in, const EnvelopeSpec& spec,
                   FnRef<bool(std::size_t variant, ValueIn* payload)> decode) {
    const RecordSpec record{spec.expected, spec.expected, ENVELOPE_FIELDS};
    EnvelopeRead state{spec, decode};
    if (!read_record(in, record, &state, ENVELOPE_READERS))
        return false;
    // The record reader has checked "type"; only "data" can still be missing.
    if (state.decoded)
        return true;
    // Only the last variant, Ping, may lack "data"; it is decoded with a null payload.
    if (*state.variant != spec.ping())
        return in.fail("missing field `data`");
    return decode(*state.variant, nullptr);
}

bool read_status_payload(ValueIn& in, std::string_view expected, StreamStatus& out) {
    ValueIn::Kind kind{};
    // The kind is peeked so that a non-object fails with the caller's expected text, such as
    // "struct variant X::Status".
    if (!in.peek_kind(kind))
        return false;
    if (kind != ValueIn::Kind::Object)
        return in.fail_invalid_type(expected);
    return read_described_as<STREAM_STATUS>(in, out, expected);
}

bool read_unit_payload(ValueIn& in, std::string_view expected) {
    bool was_null = false;
    if (!in.take_null(was_null))
        return false;
    // null passes; any other value fails with the expected text.
    return was_null || in.fail_invalid_type(expected);
}

} // namespace ossivane_core
