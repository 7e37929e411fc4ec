#pragma once
// From the settings to the three stream connections: the configuration each stream task is
// started or reconnected with, and the address its client connects to.

#include "records/consumer_config.hpp"
#include "settings/runtime_settings.hpp"

#include <string>

namespace ossivane_gui {

using ossivane_core::AlertConsumerConfig;
using ossivane_core::StreamConsumerConfig;

// The configurations of the three stream tasks for one settings record.
struct StreamConfigs {
    AlertConsumerConfig alert;
    StreamConsumerConfig pattern;
    StreamConsumerConfig news;
};

// The stream addresses on the effective API base, each with the protocol and key it runs with.
StreamConfigs stream_configs(const RuntimeSettings& settings);

// The address a pattern or news client connects to: its stream address with the key in the query.
std::string connect_address(const StreamConsumerConfig& config);

// The address the alert client connects to: the QUIC address as it is (the key goes on the
// authentication stream), or the WebSocket stream address with the key in the query.
std::string connect_address(const AlertConsumerConfig& config);

} // namespace ossivane_gui
