/*
 * Defines the alert record, its three enumerations with the name tables the JSON layer reaches
 * through enum_spec, and ALERT_ROW, the single field table that both reading and writing follow.
 * Every function declared below passes this table to shared templates, so a field's key, position,
 * presence rule and write rule are changed in one place. The struct's member order, the index
 * comments, the table and ALERT_ROW_FIELD_COUNT must agree; the static_assert checks only the
 * count.
 */
#pragma once
// The alert record shared by the alert stream, the REST history, the alert store and the page.

#include "json/date_time.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "json/json_value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core {

// The enumerator order is the index into ALERT_TYPES and ALERT_TYPE_NAMES; a new type needs an
// entry at the same position in both tables, with both array sizes raised.
enum class AlertType : std::uint8_t {
    hod_break,
    lod_break,
    volume_acceleration,
    top_reversal,
    bottom_reversal,
    squeeze,
    micro_squeeze,
    open_momentum,
    fade_entry,
    hod_reversal,
    lod_bounce
};

// Name, code letter and display text of each AlertType, by index.
struct AlertTypeInfo {
    std::string_view name;
    char32_t code;
    std::string_view display;
};
// Entry 0 matches the AlertRow defaults hod_break and U'H'. Nothing checks that the names here
// agree with ALERT_TYPE_NAMES.
inline constexpr std::array<AlertTypeInfo, 11> ALERT_TYPES{{
    {"hod_break", U'H', "HOD Break"},
    {"lod_break", U'L', "LOD Break"},
    {"volume_acceleration", U'V', "Volume Accel"},
    {"top_reversal", U'T', "Top Reversal"},
    {"bottom_reversal", U'B', "Bottom Reversal"},
    {"squeeze", U'S', "Squeeze"},
    {"micro_squeeze", U'M', "Micro Squeeze"},
    {"open_momentum", U'O', "Open Momentum"},
    {"fade_entry", U'F', "Fade Entry"},
    {"hod_reversal", U'R', "HOD Reversal"},
    {"lod_bounce", U'D', "LOD Bounce"},
}};
// Kept as its own array of names because EnumSpec is built from one.
inline constexpr std::array<std::string_view, 11> ALERT_TYPE_NAMES{
    "hod_break",       "lod_break",    "volume_acceleration", "top_reversal",
    "bottom_reversal", "squeeze",      "micro_squeeze",       "open_momentum",
    "fade_entry",      "hod_reversal", "lod_bounce"};
// Reading and writing map an enumerator to and from its JSON string by index into these names.
inline constexpr EnumSpec ALERT_TYPE_ENUM{ALERT_TYPE_NAMES};

// A highest, C lowest.
enum class AlertTier : std::uint8_t { A, B, C };
// Index 0 is "A", the highest tier.
inline constexpr std::array<std::string_view, 3> ALERT_TIER_NAMES{"A", "B", "C"};
inline constexpr EnumSpec ALERT_TIER_ENUM{ALERT_TIER_NAMES};

// PASS has index 2, the value a default AlertRow holds.
enum class Recommendation : std::uint8_t { TAKE, CAUTION, PASS };
inline constexpr std::array<std::string_view, 3> RECOMMENDATION_NAMES{"TAKE", "CAUTION", "PASS"};
inline constexpr EnumSpec RECOMMENDATION_ENUM{RECOMMENDATION_NAMES};

// How the record's reader and writer name each enumeration's values.
constexpr const EnumSpec& enum_spec(AlertType) {
    // Overloads are chosen by argument type, so the record layer finds the right table for any
    // member of these enum types.
    return ALERT_TYPE_ENUM;
}
constexpr const EnumSpec& enum_spec(AlertTier) {
    return ALERT_TIER_ENUM;
}
constexpr const EnumSpec& enum_spec(Recommendation) {
    return RECOMMENDATION_ENUM;
}

inline std::string_view alert_type_name(AlertType t) {
    // Precondition: t is a declared enumerator, because the cast is the table index; for example,
    // lod_bounce gives 10, which gives "lod_bounce".
    return ALERT_TYPE_NAMES[std::size_t(t)];
}
inline std::string_view alert_tier_name(AlertTier t) {
    return ALERT_TIER_NAMES[std::size_t(t)];
}
inline std::string_view recommendation_name(Recommendation r) {
    return RECOMMENDATION_NAMES[std::size_t(r)];
}

// One intraday alert; 44 fields in JSON key order.
struct AlertRow {
    LocalDateTime timestamp;                              // 0
    std::optional<LocalDateTime> bar_timestamp;           // 1
    std::string symbol;                                   // 2
    AlertType alert_type = AlertType::hod_break;          // 3
    // Read and written as a field of its own; nothing here derives it or alert_type_display from
    // alert_type.
    char32_t alert_type_code = U'H';                      // 4
    std::string alert_type_display;                       // 5
    double price = 0;                                     // 6
    double move_amount = 0;                               // 7
    double move_percent = 0;                              // 8
    std::int64_t volume = 0;                              // 9
    std::string volume_display;                           // 10
    double volume_ratio = 0;                              // 11
    // A default record has tier C, the lowest.
    AlertTier tier = AlertTier::C;                        // 12
    std::string tier_display;                             // 13
    std::string details;                                  // 14
    std::optional<std::string> country;                   // 15
    std::optional<std::string> float_display;             // 16
    std::optional<std::int64_t> float_shares;             // 17
    std::optional<double> short_percent;                  // 18
    std::optional<UtcDateTime> reverse_split_date;        // 19
    std::optional<std::string> market_cap_display;        // 20
    std::optional<std::string> company_name;              // 21
    std::optional<std::string> sector;                    // 22
    std::optional<std::string> industry;                  // 23
    std::optional<std::string> data_source;               // 24
    Recommendation recommendation = Recommendation::PASS; // 25
    double confidence_score = 0;                          // 26
    std::optional<double> historical_win_rate;            // 27
    std::optional<std::int32_t> sample_size;              // 28
    std::vector<std::string> reasoning;                   // 29
    std::vector<std::string> reversal_signals;            // 30
    std::vector<std::string> breaking_news_keywords;      // 31
    bool has_breaking_news = false;                       // 32
    std::optional<float> news_sentiment;                  // 33
    std::optional<std::string> latest_news_ts;            // 34
    std::optional<std::string> news_headline;             // 35
    std::optional<std::string> subscription_type;         // 36
    std::optional<std::uint32_t> break_count;             // 37
    std::optional<double> acceleration_ratio;             // 38
    std::optional<double> break_velocity;                 // 39
    std::optional<double> move_from_close;                // 40
    std::optional<std::int64_t> session_volume;           // 41
    std::optional<std::string> session_volume_display;    // 42
    std::optional<double> vwap_distance_pct;              // 43

    // Compares all 44 members; doubles compare by value, so a record holding NaN never equals even
    // itself.
    bool operator==(const AlertRow&) const = default;
};

// Must be raised together with a new member and its field entry, or the static_assert below fails.
inline constexpr std::size_t ALERT_ROW_FIELD_COUNT = 44;

// The one description of the record: keys, presence, members and write rules, in key order.
inline constexpr auto ALERT_ROW = describe_record<AlertRow>(
    "struct AlertRow", "struct AlertRow with 44 elements",
    field("timestamp", &AlertRow::timestamp, Presence::Required),
    field("bar_timestamp", &AlertRow::bar_timestamp, Presence::Optional),
    field("symbol", &AlertRow::symbol, Presence::Required),
    field("alert_type", &AlertRow::alert_type, Presence::Required),
    field("alert_type_code", &AlertRow::alert_type_code, Presence::Required),
    field("alert_type_display", &AlertRow::alert_type_display, Presence::Required),
    field("price", &AlertRow::price, Presence::Required),
    field("move_amount", &AlertRow::move_amount, Presence::Required),
    field("move_percent", &AlertRow::move_percent, Presence::Required),
    field("volume", &AlertRow::volume, Presence::Required),
    field("volume_display", &AlertRow::volume_display, Presence::Required),
    field("volume_ratio", &AlertRow::volume_ratio, Presence::Required),
    field("tier", &AlertRow::tier, Presence::Required),
    field("tier_display", &AlertRow::tier_display, Presence::Required),
    field("details", &AlertRow::details, Presence::Required),
    field("country", &AlertRow::country, Presence::Optional),
    field("float_display", &AlertRow::float_display, Presence::Optional),
    field("float_shares", &AlertRow::float_shares, Presence::Optional),
    field("short_percent", &AlertRow::short_percent, Presence::Optional),
    field("reverse_split_date", &AlertRow::reverse_split_date, Presence::Optional),
    field("market_cap_display", &AlertRow::market_cap_display, Presence::Optional),
    field("company_name", &AlertRow::company_name, Presence::Optional),
    field("sector", &AlertRow::sector, Presence::Optional),
    field("industry", &AlertRow::industry, Presence::Optional),
    field("data_source", &AlertRow::data_source, Presence::Optional),
    field("recommendation", &AlertRow::recommendation, Presence::Required),
    field("confidence_score", &AlertRow::confidence_score, Presence::Required),
    field("historical_win_rate", &AlertRow::historical_win_rate, Presence::Optional),
    field("sample_size", &AlertRow::sample_size, Presence::Optional),
    field("reasoning", &AlertRow::reasoning, Presence::Required),
    field("reversal_signals", &AlertRow::reversal_signals, Presence::Defaulted,
          Written::UnlessEmpty),
    field("breaking_news_keywords", &AlertRow::breaking_news_keywords, Presence::Defaulted,
          Written::UnlessEmpty),
    field("has_breaking_news", &AlertRow::has_breaking_news, Presence::Defaulted),
    field("news_sentiment", &AlertRow::news_sentiment, Presence::Optional, Written::UnlessNone),
    field("latest_news_ts", &AlertRow::latest_news_ts, Presence::Optional, Written::UnlessNone),
    field("news_headline", &AlertRow::news_headline, Presence::Optional, Written::UnlessNone),
    field("subscription_type", &AlertRow::subscription_type, Presence::Optional,
          Written::UnlessNone),
    field("break_count", &AlertRow::break_count, Presence::Optional, Written::UnlessNone),
    field("acceleration_ratio", &AlertRow::acceleration_ratio, Presence::Optional,
          Written::UnlessNone),
    field("break_velocity", &AlertRow::break_velocity, Presence::Optional, Written::UnlessNone),
    field("move_from_close", &AlertRow::move_from_close, Presence::Optional, Written::UnlessNone),
    field("session_volume", &AlertRow::session_volume, Presence::Optional, Written::UnlessNone),
    field("session_volume_display", &AlertRow::session_volume_display, Presence::Optional,
          Written::UnlessNone),
    field("vwap_distance_pct", &AlertRow::vwap_distance_pct, Presence::Optional,
          Written::UnlessNone));
// Of the 44 fields, 11 optionals are written UnlessNone and 2 lists UnlessEmpty. The other 31 are
// written for every record, which gives the 31 in the write_alert_row note.
static_assert(ALERT_ROW.size == ALERT_ROW_FIELD_COUNT);
// Defined in alert_row.cpp as record_spec<ALERT_ROW>(), the runtime form that field_index
// searches.
extern const RecordSpec& ALERT_ROW_SPEC; // "struct AlertRow" / "... with 44 elements"

// Appends one compact JSON object (31 members when every optional is none and both lists are
// empty).
void write_alert_row(const AlertRow& row, std::string& out);
// Appends a compact JSON array of records in list order ("[]" when empty).
void write_alert_rows(std::span<const AlertRow> rows, std::string& out);
// An independent copy.
AlertRow clone_alert_row(const AlertRow& row);
// 0..43 for a field key (exact bytes), 44 for any other key.
std::size_t alert_row_field_index(std::string_view key);

// Reads one record in object or 44-element array form, from text or a held value; on failure
// `out` holds a partial record that the caller drops.
bool read_alert_row(ValueIn& in, AlertRow& out);
// Reads a JSON array of records (the alert cache), first error wins.
bool read_alert_rows(ValueIn& in, std::vector<AlertRow>& out);
// The buffered members of an alert payload; used pairs are taken out, others stay. No position.
Result<AlertRow, JsonError> read_flattened_alert_row(std::vector<BufferedMember>& pairs);
// An alert payload object (other members allowed), read straight into `out`; errors as above,
// positioned after the object in text.
bool read_flattened_alert_row(ValueIn& in, AlertRow& out);

// Whole documents: one record, and the alert cache (a list).
Result<AlertRow, JsonError> parse_alert_row(std::string_view text);
Result<std::vector<AlertRow>, JsonError> parse_alert_rows(std::string_view text);

} // namespace ossivane_core
