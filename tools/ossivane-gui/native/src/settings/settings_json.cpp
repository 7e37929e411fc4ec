#include "settings/settings_json.hpp"

#include "json/json_writer.hpp"

namespace ossivane_gui {
namespace {

using ossivane_core::FieldSpec;
using ossivane_core::Presence;
using ossivane_core::RecordSpec;
using ossivane_core::ValueIn;

constexpr auto D = Presence::Defaulted;
constexpr auto R = Presence::Required;

// The four optional fields count as defaulted (to none): never an error when missing,
// in the array form either.
constexpr FieldSpec FIELDS[] = {
    {"websocket_url", D},
    {"api_key", D},
    {"min_tier", R},
    {"max_alerts", R},
    {"audio_alerts", R},
    {"show_hod_break", D},
    {"show_lod_break", D},
    {"show_volume_accel", D},
    {"show_top_reversal", D},
    {"show_bottom_reversal", D},
    {"show_squeeze", D},
    {"show_micro_squeeze", D},
    {"show_open_momentum", D},
    {"show_fade_entry", D},
    {"show_hod_reversal", D},
    {"show_lod_bounce", D},
    {"show_tier_a", D},
    {"show_tier_b", D},
    {"show_tier_c", D},
    {"float_color_scheme", D},
    {"volume_color_scheme", D},
    {"alert_sound", D},
    {"sound_volume", D},
    {"api_url", D},
    {"bottom_panes_height", D},
    {"pattern_pane_ratio", D},
    {"filter_news_by_symbol", D},
    {"filter_patterns_by_symbol", D},
    {"max_float_filter", D},
    {"startup_alerts_limit", D},
    {"startup_news_limit", D},
    {"protocol", D},
    {"quic_url", D},
};
static_assert(std::size(FIELDS) == 33);

constexpr RecordSpec SPEC{"struct RuntimeSettings", "struct RuntimeSettings with 33 elements",
                          FIELDS};

// Calls f(key, field) for each field in declaration order; one list serves reading and writing.
template <typename S, typename F> void for_each_field(S& s, F&& f) {
    f("websocket_url", s.websocket_url);
    f("api_key", s.api_key);
    f("min_tier", s.min_tier);
    f("max_alerts", s.max_alerts);
    f("audio_alerts", s.audio_alerts);
    f("show_hod_break", s.show_hod_break);
    f("show_lod_break", s.show_lod_break);
    f("show_volume_accel", s.show_volume_accel);
    f("show_top_reversal", s.show_top_reversal);
    f("show_bottom_reversal", s.show_bottom_reversal);
    f("show_squeeze", s.show_squeeze);
    f("show_micro_squeeze", s.show_micro_squeeze);
    f("show_open_momentum", s.show_open_momentum);
    f("show_fade_entry", s.show_fade_entry);
    f("show_hod_reversal", s.show_hod_reversal);
    f("show_lod_bounce", s.show_lod_bounce);
    f("show_tier_a", s.show_tier_a);
    f("show_tier_b", s.show_tier_b);
    f("show_tier_c", s.show_tier_c);
    f("float_color_scheme", s.float_color_scheme);
    f("volume_color_scheme", s.volume_color_scheme);
    f("alert_sound", s.alert_sound);
    f("sound_volume", s.sound_volume);
    f("api_url", s.api_url);
    f("bottom_panes_height", s.bottom_panes_height);
    f("pattern_pane_ratio", s.pattern_pane_ratio);
    f("filter_news_by_symbol", s.filter_news_by_symbol);
    f("filter_patterns_by_symbol", s.filter_patterns_by_symbol);
    f("max_float_filter", s.max_float_filter);
    f("startup_alerts_limit", s.startup_alerts_limit);
    f("startup_news_limit", s.startup_news_limit);
    f("protocol", s.protocol);
    f("quic_url", s.quic_url);
}

std::string write_settings(const RuntimeSettings& settings, int indent) {
    std::string out;
    ossivane_core::JsonWriter writer(out, indent);
    writer.begin_object();
    for_each_field(settings,
                   [&](std::string_view key, const auto& field) { writer.member(key, field); });
    writer.end_object();
    return out;
}

} // namespace

bool read_runtime_settings(ValueIn& in, RuntimeSettings& out) {
    // Defaults when absent from JSON equal the built-in ones, optional fields start as none.
    out = RuntimeSettings{};
    return ossivane_core::read_record(in, SPEC, [&](std::size_t index, ValueIn& value) {
        bool ok = false;
        std::size_t i = 0;
        for_each_field(out, [&](std::string_view, auto& field) {
            if (i++ == index) {
                ok = value.read(field);
            }
        });
        return ok;
    });
}

ossivane_core::JsonResult<RuntimeSettings> read_settings_document(std::string_view text) {
    return ossivane_core::read_document_as<RuntimeSettings>(text, read_runtime_settings);
}

ossivane_core::JsonResult<RuntimeSettings>
read_settings_value(ossivane_core::BufferedValue& value) {
    // A parsed argument object holds each key once, the last one given.
    ossivane_core::keep_last_duplicates(value);
    return ossivane_core::read_held_as<RuntimeSettings>(value, ossivane_core::HeldRole::Argument,
                                                        read_runtime_settings);
}

std::string write_settings_compact(const RuntimeSettings& settings) {
    return write_settings(settings, 0);
}

std::string write_settings_indented(const RuntimeSettings& settings) {
    return write_settings(settings, 2);
}

} // namespace ossivane_gui
