#pragma once
// The one reader of the adjacently tagged stream envelopes: {"type": name, "data": payload} in
// either key order, or ["name", payload].
//
// "type" first: the payload is read straight from the text once "data" comes. "data" first: it is
// held as a value and decoded once the name is known; an error from it takes the reader's position
// after the name. Both roads go through the same payload decoder.

#include "json/json_error.hpp"
#include "json/json_reader.hpp"

#include <cstddef>
#include <string_view>

namespace ossivane_core {

// The variant `Status` shared by the three streams.
struct StreamStatus {
    bool connected = false;
    bool operator==(const StreamStatus&) const = default;
};

// The variant `Ping` shared by the three streams; it has no payload.
struct StreamPing {
    bool operator==(const StreamPing&) const = default;
};

struct EnvelopeSpec {
    // "adjacently tagged enum NewsServerMessage": the expected text of the message as a whole.
    std::string_view expected;
    // The variant names in declaration order.
    EnumSpec variants;
    // The variant that is complete without "data".
    std::size_t unit_variant;
};

// Reads one envelope at `in`. decode(variant, payload) reads the payload of the named variant;
// payload is nullptr only for the unit variant when "data" never came.
bool read_envelope(ValueIn& in, const EnvelopeSpec& spec,
                   FnRef<bool(std::size_t variant, ValueIn* payload)> decode);

// One whole text as the envelope `Message`, a std::variant holding StreamPing for the unit variant;
// decode(variant, payload, out) reads the payload of a named variant.
template <typename Message>
JsonResult<Message> parse_envelope(std::string_view text, const EnvelopeSpec& spec,
                                   bool (*decode)(std::size_t, ValueIn&, Message&)) {
    return read_document_as<Message>(text, [&](ValueIn& in, Message& out) {
        return read_envelope(in, spec, [&](std::size_t variant, ValueIn* payload) {
            if (payload == nullptr) {
                out.template emplace<StreamPing>();
                return true;
            }
            return decode(variant, *payload, out);
        });
    });
}

// A `Status` payload: an object with the boolean "connected" (expected: "struct variant
// X::Status").
bool read_status_payload(ValueIn& in, std::string_view expected, StreamStatus& out);

// A `Ping` payload: null only (expected: "unit variant X::Ping").
bool read_unit_payload(ValueIn& in, std::string_view expected);

} // namespace ossivane_core
