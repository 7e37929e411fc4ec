/*
 * Parses alert-stream messages and turns them into the events a client hands to the supervisor.
 * parse_server_message runs parse_envelope with SERVER_ENVELOPE, and decode_server_record reads
 * each payload it is given. to_consumer_event then takes the parsed message apart.
 */
#include "records/server_message.hpp"

#include <utility>

namespace ossivane_core {
namespace {

constexpr EnvelopeSpec SERVER_ENVELOPE{
    "adjacently tagged enum ServerMessage", EnumSpec{SERVER_VARIANT_NAMES},
    "struct variant ServerMessage::Status", "unit variant ServerMessage::Ping"};

// The payload is the object of the AlertRow keys themselves, other members allowed.
bool read_alert_payload(ValueIn& in, AlertRow& out) {
    // The kind is looked at without consuming the value, so a non-object payload fails under the
    // name "struct AlertRowWrapper" before any member is read.
    ValueIn::Kind kind{};
    if (!in.peek_kind(kind))
        return false;
    if (kind != ValueIn::Kind::Object)
        return in.fail_invalid_type("struct AlertRowWrapper");
    return read_flattened_alert_row(in, out);
}

bool decode_server_record(std::size_t variant, ValueIn& payload, ServerMessage& out) {
    // Index 0 is an alert; any other index reaching this decoder is read as a news context.
    if (variant == 0)
        return read_alert_payload(payload, out.emplace<AlertRow>());
    return read_news_context(payload, out.emplace<NewsContext>());
}

} // namespace

Result<ServerMessage, JsonError> parse_server_message(std::string_view text) {
    return parse_envelope(text, SERVER_ENVELOPE, decode_server_record);
}

// The message is taken by rvalue: an alert or context is moved out, leaving a moved-from member
// behind, so the caller must not use the message afterwards.
std::optional<ConsumerEvent> to_consumer_event(ServerMessage&& message) {
    if (auto* row = std::get_if<AlertRow>(&message))
        return ConsumerEvent{std::move(*row)};
    if (auto* context = std::get_if<NewsContext>(&message))
        return ConsumerEvent{std::move(*context)};
    if (auto* status = std::get_if<StreamStatus>(&message)) {
        if (status->connected)
            return ConsumerEvent{ConsumerConnected{}};
        return ConsumerEvent{ConsumerDisconnected{}};
    }
    // Only a Ping reaches here, and it gives no event.
    return std::nullopt;
}

} // namespace ossivane_core
