#pragma once
// The connection configurations handed to the stream tasks at start and over their control
// channels (capacity 1).

#include <optional>
#include <string>

namespace ossivane_core {

// The alert stream: the WebSocket address (without the key), the protocol setting (exactly
// "quic" selects QUIC), the QUIC address and the API key.
struct AlertConsumerConfig {
    std::string ws_url;
    std::string protocol;
    std::string quic_url;
    std::optional<std::string> api_key;

    bool operator==(const AlertConsumerConfig&) const = default;
};

// The pattern and news streams: the WebSocket address (without the key) and the API key.
struct StreamConsumerConfig {
    std::string url;
    std::optional<std::string> api_key;

    bool operator==(const StreamConsumerConfig&) const = default;
};

} // namespace ossivane_core
