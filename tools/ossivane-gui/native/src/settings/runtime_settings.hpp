#pragma once
// The settings record: everything the user configures. The API key lives here in memory
// only; the settings file never holds it (see settings_file.hpp and api_key.hpp).

#include "settings/server_address.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// Member initialisers are the built-in defaults used when no settings could be loaded.
struct RuntimeSettings {
    std::string websocket_url;          // legacy alert-stream address; only read by migration
    std::optional<std::string> api_key; // from the credential store, never from/to the file
    std::string min_tier = "C";
    std::uint64_t max_alerts = 1000;
    bool audio_alerts = true;
    bool show_hod_break = true;
    bool show_lod_break = true;
    bool show_volume_accel = true;
    bool show_top_reversal = true;
    bool show_bottom_reversal = true;
    bool show_squeeze = true;
    bool show_micro_squeeze = true;
    bool show_open_momentum = true;
    bool show_fade_entry = true;
    bool show_hod_reversal = true;
    bool show_lod_bounce = true;
    bool show_tier_a = true;
    bool show_tier_b = true;
    bool show_tier_c = true;
    std::string float_color_scheme = "green-cyan-red";
    std::string volume_color_scheme = "orange-magenta";
    std::string alert_sound = "beep";
    std::uint8_t sound_volume = 30;
    std::optional<std::string> api_url; // absent means DEFAULT_API_BASE
    std::optional<std::uint32_t> bottom_panes_height;
    std::optional<float> pattern_pane_ratio;
    bool filter_news_by_symbol = true;
    bool filter_patterns_by_symbol = true;
    std::uint64_t max_float_filter = 0;
    std::uint64_t startup_alerts_limit = 50;
    std::uint64_t startup_news_limit = 20;
    std::string protocol = "ws"; // exactly "quic" selects QUIC
    std::string quic_url = default_quic_url();

    bool operator==(const RuntimeSettings&) const = default;
};

// True exactly for the four bytes "quic".
inline bool is_quic_protocol(std::string_view protocol) {
    return protocol == "quic";
}

} // namespace ossivane_gui
