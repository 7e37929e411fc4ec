#include "settings/settings_json.hpp"

#include "json/json_record.hpp"
#include "json/json_writer.hpp"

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

// What the settings file holds beside the record.
struct FileMarks {
    bool api_key_cleared = false;
};

constexpr auto FILE_MARKS =
    describe_record<FileMarks>("struct FileMarks", "struct FileMarks with 1 element",
                               field("api_key_cleared", &FileMarks::api_key_cleared, D));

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

std::string write_settings_file_text(const RuntimeSettings& settings, bool key_cleared) {
    std::string text = write_settings_indented(settings);
    if (key_cleared) {
        // The record's object ends "\n}": the mark goes in as its last member.
        text.insert(text.size() - 2, ",\n  \"api_key_cleared\": true");
    }
    return text;
}

bool records_key_cleared(std::string_view text) {
    // Only an object can hold the mark: a file in the array form records no clear.
    auto marks = ossivane_core::read_document_as<FileMarks>(text, read_described<FILE_MARKS>);
    return marks && marks->api_key_cleared;
}

} // namespace ossivane_gui
