#pragma once
// The one reader of the adjacently tagged stream envelopes: {"type": name, "data": payload} in
// either key order, or ["name", payload].
//
// "type" first: the payload is read straight from the text once "data" comes. "data" first: it is
// held as a value and decoded once the name is known; an error from it takes the reader's position
// after the name. Both roads go through the same payload decoder.

#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"

#include <cstddef>
#include <string_view>

namespace ossivane_core {

// The variant `Status` shared by the three streams.
struct StreamStatus {
    bool connected = false;
    bool operator==(const StreamStatus&) const = default;
};

inline constexpr auto STREAM_STATUS =
    describe_record<StreamStatus>("struct variant Status", "struct variant Status with 1 element",
                                  field("connected", &StreamStatus::connected, Presence::Required));

// The variant `Ping` shared by the three streams; it has no payload.
struct StreamPing {
    bool operator==(const StreamPing&) const = default;
};

struct EnvelopeSpec {
    // "adjacently tagged enum NewsServerMessage": the expected text of the message as a whole.
    std::string_view expected;
    // The variant names in declaration order; the last two are Status and Ping.
    EnumSpec variants;
    std::string_view status_expected; // "struct variant NewsServerMessage::Status"
    std::string_view ping_expected;   // "unit variant NewsServerMessage::Ping"

    // Ping, the variant that is complete without "data".
    std::size_t ping() const { return variants.names.size() - 1; }
    std::size_t status() const { return variants.names.size() - 2; }
};

// Reads one envelope at `in`. decode(variant, payload) reads the payload of the named variant;
// payload is nullptr only for Ping when "data" never came.
bool read_envelope(ValueIn& in, const EnvelopeSpec& spec,
                   FnRef<bool(std::size_t variant, ValueIn* payload)> decode);

// A `Status` payload: an object with the boolean "connected" (expected: "struct variant
// X::Status").
bool read_status_payload(ValueIn& in, std::string_view expected, StreamStatus& out);

// A `Ping` payload: null only (expected: "unit variant X::Ping").
bool read_unit_payload(ValueIn& in, std::string_view expected);

// The payload of a named variant of the envelope `Message` (a std::variant ending in StreamStatus
// and StreamPing): Status and Ping here, the stream's own records by decode_record.
template <typename Message>
bool decode_payload(const EnvelopeSpec& spec, std::size_t variant, ValueIn& payload, Message& out,
                    bool (*decode_record)(std::size_t, ValueIn&, Message&)) {
    if (variant == spec.ping()) {
        out.template emplace<StreamPing>();
        return read_unit_payload(payload, spec.ping_expected);
    }
    if (variant == spec.status())
        return read_status_payload(payload, spec.status_expected,
                                   out.template emplace<StreamStatus>());
    return decode_record(variant, payload, out);
}

// One whole text as the envelope `Message`; decode_record(variant, payload, out) reads the
// payload of each variant before Status.
template <typename Message>
Result<Message, JsonError> parse_envelope(std::string_view text, const EnvelopeSpec& spec,
                                          bool (*decode_record)(std::size_t, ValueIn&, Message&)) {
    return read_document_as<Message>(text, [&](ValueIn& in, Message& out) {
        return read_envelope(in, spec, [&](std::size_t variant, ValueIn* payload) {
            if (payload == nullptr) {
                out.template emplace<StreamPing>();
                return true;
            }
            return decode_payload(spec, variant, *payload, out, decode_record);
        });
    });
}

} // namespace ossivane_core
