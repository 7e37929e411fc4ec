#pragma once
// The alert stream's messages and what an alert-stream client hands to the alert supervisor.

#include "records/alert_row.hpp"
#include "records/consumer_config.hpp"
#include "records/envelope.hpp"
#include "records/news_context.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

namespace ossivane_core {

// Variants in declaration order: Alert, NewsContext, Status, Ping. An Alert's payload is the
// object of the AlertRow keys themselves ("struct AlertRowWrapper").
using ServerMessage = std::variant<AlertRow, NewsContext, StreamStatus, StreamPing>;

inline constexpr std::array<std::string_view, 4> SERVER_VARIANT_NAMES{"Alert", "NewsContext",
                                                                      "Status", "Ping"};

// One whole message (a WebSocket text frame or a QUIC stream's payload); the error text ends
// with " at line L column C".
Result<ServerMessage, JsonError> parse_server_message(std::string_view text);

struct ConsumerConnected {
    bool operator==(const ConsumerConnected&) const = default;
};
struct ConsumerDisconnected {
    bool operator==(const ConsumerDisconnected&) const = default;
};

// What a client passes to the supervisor: an alert, a news context, or a change of connection.
using ConsumerEvent = std::variant<AlertRow, NewsContext, ConsumerConnected, ConsumerDisconnected>;

// Capacity of the channel from a client to the supervisor.
inline constexpr std::size_t CONSUMER_EVENT_CAPACITY = 512;

// The event a message gives: Status true/false -> Connected/Disconnected, Ping -> none.
std::optional<ConsumerEvent> to_consumer_event(ServerMessage&& message);

} // namespace ossivane_core
