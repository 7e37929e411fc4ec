#include "settings/stream_configs.hpp"

#include <gtest/gtest.h>

namespace ossivane_gui {
namespace {

struct AddressCase {
    std::optional<std::string> api_url;
    const char* protocol;
    std::optional<std::string> key;
    // What the alert, pattern and news clients connect to.
    const char* alert;
    const char* pattern;
    const char* news;
};

// Each stream task is started and reconnected with these configurations, so the addresses its
// client dials follow from the settings alone.
TEST(StreamConfigs, SettingsGiveTheThreeConnectAddresses) {
    const AddressCase cases[] = {
        {std::nullopt, "ws", std::nullopt, "wss://feed.brimvatch.example/api/ws/alerts",
         "wss://feed.brimvatch.example/api/ws/patterns",
         "wss://feed.brimvatch.example/api/ws/news"},
        {"http://10.0.0.5:8080/", "ws", "k y&z",
         "ws://10.0.0.5:8080/api/ws/alerts?api_key=k%20y%26z",
         "ws://10.0.0.5:8080/api/ws/patterns?api_key=k%20y%26z",
         "ws://10.0.0.5:8080/api/ws/news?api_key=k%20y%26z"},
        // The QUIC client gets its key apart; the other two streams stay on WebSocket.
        {"https://h", "quic", "key", "quic://feed.brimvatch.example:4433",
         "wss://h/api/ws/patterns?api_key=key", "wss://h/api/ws/news?api_key=key"},
        // Only the exact word selects QUIC; an empty key adds nothing; an empty base is kept.
        {"", "QUIC", "", "/api/ws/alerts", "/api/ws/patterns", "/api/ws/news"},
    };
    for (const auto& c : cases) {
        RuntimeSettings settings;
        settings.api_url = c.api_url;
        settings.protocol = c.protocol;
        settings.api_key = c.key;
        const StreamConfigs configs = stream_configs(settings);
        const std::string shown = c.api_url.value_or("(absent)") + " " + c.protocol;
        EXPECT_EQ(connect_address(configs.alert), c.alert) << shown;
        EXPECT_EQ(connect_address(configs.pattern), c.pattern) << shown;
        EXPECT_EQ(connect_address(configs.news), c.news) << shown;
        // The configurations themselves never carry the key in an address.
        EXPECT_EQ(configs.alert.ws_url.find("api_key"), std::string::npos) << shown;
        EXPECT_EQ(configs.alert.api_key, c.key) << shown;
        EXPECT_EQ(configs.pattern.api_key, c.key) << shown;
    }
}

} // namespace
} // namespace ossivane_gui
