/*
 * Builds the three stream configurations from one settings record, all on the effective API base.
 * It also turns each configuration into the address its client connects to.
 */
#include "settings/stream_configs.hpp"

#include "settings/server_address.hpp"

namespace ossivane_gui {

StreamConfigs stream_configs(const RuntimeSettings& settings) {
    const std::string_view base = effective_api_url(settings);
    return StreamConfigs{
        AlertConsumerConfig{stream_url(base, ALERTS_STREAM_PATH), settings.protocol,
                            settings.quic_url, settings.api_key},
        StreamConsumerConfig{stream_url(base, PATTERNS_STREAM_PATH), settings.api_key},
        StreamConsumerConfig{stream_url(base, NEWS_STREAM_PATH), settings.api_key},
    };
}

std::string connect_address(const StreamConsumerConfig& config) {
    return with_api_key_query(config.url, config.api_key);
}

std::string connect_address(const AlertConsumerConfig& config) {
    // A QUIC protocol connects to quic_url unchanged, with no key added to the address; every
    // other protocol uses the WebSocket stream address.
    if (is_quic_protocol(config.protocol)) {
        return config.quic_url;
    }
    return with_api_key_query(config.ws_url, config.api_key);
}

} // namespace ossivane_gui
