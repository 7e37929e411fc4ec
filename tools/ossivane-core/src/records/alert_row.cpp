#include "records/alert_row.hpp"

#include "json/json_record.hpp"
#include "json/json_writer.hpp"

namespace ossivane_core {
namespace {

using P = Presence;
using W = Written;

// The one description of the record: keys, presence, members and write rules, in key order.
constexpr auto ALERT_ROW = describe_record<AlertRow>(
    "struct AlertRow", "struct AlertRow with 44 elements",
    field("timestamp", &AlertRow::timestamp, P::Required),
    field("bar_timestamp", &AlertRow::bar_timestamp, P::Optional),
    field("symbol", &AlertRow::symbol, P::Required),
    field("alert_type", &AlertRow::alert_type, P::Required),
    field("alert_type_code", &AlertRow::alert_type_code, P::Required),
    field("alert_type_display", &AlertRow::alert_type_display, P::Required),
    field("price", &AlertRow::price, P::Required),
    field("move_amount", &AlertRow::move_amount, P::Required),
    field("move_percent", &AlertRow::move_percent, P::Required),
    field("volume", &AlertRow::volume, P::Required),
    field("volume_display", &AlertRow::volume_display, P::Required),
    field("volume_ratio", &AlertRow::volume_ratio, P::Required),
    field("tier", &AlertRow::tier, P::Required),
    field("tier_display", &AlertRow::tier_display, P::Required),
    field("details", &AlertRow::details, P::Required),
    field("country", &AlertRow::country, P::Optional),
    field("float_display", &AlertRow::float_display, P::Optional),
    field("float_shares", &AlertRow::float_shares, P::Optional),
    field("short_percent", &AlertRow::short_percent, P::Optional),
    field("reverse_split_date", &AlertRow::reverse_split_date, P::Optional),
    field("market_cap_display", &AlertRow::market_cap_display, P::Optional),
    field("company_name", &AlertRow::company_name, P::Optional),
    field("sector", &AlertRow::sector, P::Optional),
    field("industry", &AlertRow::industry, P::Optional),
    field("data_source", &AlertRow::data_source, P::Optional),
    field("recommendation", &AlertRow::recommendation, P::Required),
    field("confidence_score", &AlertRow::confidence_score, P::Required),
    field("historical_win_rate", &AlertRow::historical_win_rate, P::Optional),
    field("sample_size", &AlertRow::sample_size, P::Optional),
    field("reasoning", &AlertRow::reasoning, P::Required),
    field("reversal_signals", &AlertRow::reversal_signals, P::Defaulted, W::UnlessEmpty),
    field("breaking_news_keywords", &AlertRow::breaking_news_keywords, P::Defaulted,
          W::UnlessEmpty),
    field("has_breaking_news", &AlertRow::has_breaking_news, P::Defaulted),
    field("news_sentiment", &AlertRow::news_sentiment, P::Optional, W::UnlessNone),
    field("latest_news_ts", &AlertRow::latest_news_ts, P::Optional, W::UnlessNone),
    field("news_headline", &AlertRow::news_headline, P::Optional, W::UnlessNone),
    field("subscription_type", &AlertRow::subscription_type, P::Optional, W::UnlessNone),
    field("break_count", &AlertRow::break_count, P::Optional, W::UnlessNone),
    field("acceleration_ratio", &AlertRow::acceleration_ratio, P::Optional, W::UnlessNone),
    field("break_velocity", &AlertRow::break_velocity, P::Optional, W::UnlessNone),
    field("move_from_close", &AlertRow::move_from_close, P::Optional, W::UnlessNone),
    field("session_volume", &AlertRow::session_volume, P::Optional, W::UnlessNone),
    field("session_volume_display", &AlertRow::session_volume_display, P::Optional, W::UnlessNone),
    field("vwap_distance_pct", &AlertRow::vwap_distance_pct, P::Optional, W::UnlessNone));
static_assert(ALERT_ROW.size == ALERT_ROW_FIELD_COUNT);

} // namespace

const RecordSpec& ALERT_ROW_SPEC = record_spec<ALERT_ROW>();

std::size_t alert_row_field_index(std::string_view key) {
    return field_index(ALERT_ROW_SPEC, key);
}

bool read_alert_row(ValueIn& in, AlertRow& out) {
    return read_described<ALERT_ROW>(in, out);
}

bool read_alert_rows(ValueIn& in, std::vector<AlertRow>& out) {
    return in.read_list(out, read_alert_row);
}

JsonResult<AlertRow> read_flattened_alert_row(std::vector<BufferedMember>& pairs) {
    AlertRow r;
    JsonError error;
    if (!read_described_pairs<ALERT_ROW>(pairs, r, error))
        return error;
    return r;
}

JsonResult<AlertRow> parse_alert_row(std::string_view text) {
    return read_document_as<AlertRow>(text, read_alert_row);
}

JsonResult<std::vector<AlertRow>> parse_alert_rows(std::string_view text) {
    return read_document_as<std::vector<AlertRow>>(text, read_alert_rows);
}

void write_alert_row(const AlertRow& r, std::string& out) {
    JsonWriter w(out);
    write_described<ALERT_ROW>(r, w);
}

void write_alert_rows(std::span<const AlertRow> rows, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i)
            out.push_back(',');
        write_alert_row(rows[i], out);
    }
    out.push_back(']');
}

AlertRow clone_alert_row(const AlertRow& row) {
    return row;
}

} // namespace ossivane_core
