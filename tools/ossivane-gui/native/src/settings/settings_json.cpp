#include "settings/settings_json.hpp"

#include "json/json_record.hpp"
#include "json/json_writer.hpp"

#include <fmt/format.h>

namespace ossivane_gui {
namespace {

using ossivane_core::describe_record;
using ossivane_core::field;
using ossivane_core::Presence;
using ossivane_core::read_described;
using ossivane_core::ValueIn;

constexpr auto D = Presence::Defaulted;
constexpr auto R = Presence::Required;

// The one description of the record, in key order; every key is written, a none as null. The four
// optional fields count as defaulted (to none): never an error when missing, in the array form
// either.
constexpr auto SETTINGS = describe_record<RuntimeSettings>(
    "struct RuntimeSettings", "struct RuntimeSettings with 33 elements",
    field("websocket_url", &RuntimeSettings::websocket_url, D),
    field("api_key", &RuntimeSettings::api_key, D),
    field("min_tier", &RuntimeSettings::min_tier, R),
    field("max_alerts", &RuntimeSettings::max_alerts, R),
    field("audio_alerts", &RuntimeSettings::audio_alerts, R),
    field("show_hod_break", &RuntimeSettings::show_hod_break, D),
    field("show_lod_break", &RuntimeSettings::show_lod_break, D),
    field("show_volume_accel", &RuntimeSettings::show_volume_accel, D),
    field("show_top_reversal", &RuntimeSettings::show_top_reversal, D),
    field("show_bottom_reversal", &RuntimeSettings::show_bottom_reversal, D),
    field("show_squeeze", &RuntimeSettings::show_squeeze, D),
    field("show_micro_squeeze", &RuntimeSettings::show_micro_squeeze, D),
    field("show_open_momentum", &RuntimeSettings::show_open_momentum, D),
    field("show_fade_entry", &RuntimeSettings::show_fade_entry, D),
    field("show_hod_reversal", &RuntimeSettings::show_hod_reversal, D),
    field("show_lod_bounce", &RuntimeSettings::show_lod_bounce, D),
    field("show_tier_a", &RuntimeSettings::show_tier_a, D),
    field("show_tier_b", &RuntimeSettings::show_tier_b, D),
    field("show_tier_c", &RuntimeSettings::show_tier_c, D),
    field("float_color_scheme", &RuntimeSettings::float_color_scheme, D),
    field("volume_color_scheme", &RuntimeSettings::volume_color_scheme, D),
    field("alert_sound", &RuntimeSettings::alert_sound, D),
    field("sound_volume", &RuntimeSettings::sound_volume, D),
    field("api_url", &RuntimeSettings::api_url, D),
    field("bottom_panes_height", &RuntimeSettings::bottom_panes_height, D),
    field("pattern_pane_ratio", &RuntimeSettings::pattern_pane_ratio, D),
    field("filter_news_by_symbol", &RuntimeSettings::filter_news_by_symbol, D),
    field("filter_patterns_by_symbol", &RuntimeSettings::filter_patterns_by_symbol, D),
    field("max_float_filter", &RuntimeSettings::max_float_filter, D),
    field("startup_alerts_limit", &RuntimeSettings::startup_alerts_limit, D),
    field("startup_news_limit", &RuntimeSettings::startup_news_limit, D),
    field("protocol", &RuntimeSettings::protocol, D),
    field("quic_url", &RuntimeSettings::quic_url, D));
static_assert(SETTINGS.size == 33);

// What the settings file holds beside the record: the clear, and apart from it its time, so that
// a time that cannot be read never loses the clear.
struct ClearMark {
    bool api_key_cleared = false;
};

constexpr auto CLEAR_MARK =
    describe_record<ClearMark>("struct ClearMark", "struct ClearMark with 1 element",
                               field("api_key_cleared", &ClearMark::api_key_cleared, D));

constexpr auto CLEAR_TIME =
    describe_record<KeyClear>("struct KeyClear", "struct KeyClear with 1 element",
                              field("api_key_cleared_at", &KeyClear::at, D));

std::string write_settings(const RuntimeSettings& settings, int indent) {
    std::string out;
    ossivane_core::JsonWriter writer(out, indent);
    ossivane_core::write_described<SETTINGS>(settings, writer);
    return out;
}

} // namespace

bool read_runtime_settings(ValueIn& in, RuntimeSettings& out) {
    // Fields absent from JSON take the built-in defaults, optional fields start as none.
    return ossivane_core::read_described<SETTINGS>(in, out);
}

ossivane_core::Result<RuntimeSettings, ossivane_core::JsonError>
read_settings_document(std::string_view text) {
    return ossivane_core::read_document_as<RuntimeSettings>(text, read_runtime_settings);
}

ossivane_core::Result<RuntimeSettings, ossivane_core::JsonError>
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

std::string write_settings_file_text(const RuntimeSettings& settings,
                                     const std::optional<KeyClear>& clear) {
    std::string text = write_settings_indented(settings);
    if (clear) {
        // The record's object ends "\n}": the marks go in as its last members.
        std::string marks = ",\n  \"api_key_cleared\": true";
        if (clear->at) {
            marks += fmt::format(",\n  \"api_key_cleared_at\": {}", *clear->at);
        }
        text.insert(text.size() - 2, marks);
    }
    return text;
}

std::optional<KeyClear> recorded_clear(std::string_view text) {
    // Only an object can hold the marks: a file in the array form records no clear.
    auto mark = ossivane_core::read_document_as<ClearMark>(text, read_described<CLEAR_MARK>);
    if (!mark || !mark->api_key_cleared) {
        return std::nullopt;
    }
    auto time = ossivane_core::read_document_as<KeyClear>(text, read_described<CLEAR_TIME>);
    return time ? *time : KeyClear{};
}

} // namespace ossivane_gui
