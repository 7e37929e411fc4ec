#include "records/alert_row.hpp"

#include "json/json_writer.hpp"

namespace ossivane_core {
namespace {

using P = Presence;
constexpr FieldSpec ALERT_ROW_FIELDS[ALERT_ROW_FIELD_COUNT] = {
    {"timestamp", P::Required},
    {"bar_timestamp", P::Optional},
    {"symbol", P::Required},
    {"alert_type", P::Required},
    {"alert_type_code", P::Required},
    {"alert_type_display", P::Required},
    {"price", P::Required},
    {"move_amount", P::Required},
    {"move_percent", P::Required},
    {"volume", P::Required},
    {"volume_display", P::Required},
    {"volume_ratio", P::Required},
    {"tier", P::Required},
    {"tier_display", P::Required},
    {"details", P::Required},
    {"country", P::Optional},
    {"float_display", P::Optional},
    {"float_shares", P::Optional},
    {"short_percent", P::Optional},
    {"reverse_split_date", P::Optional},
    {"market_cap_display", P::Optional},
    {"company_name", P::Optional},
    {"sector", P::Optional},
    {"industry", P::Optional},
    {"data_source", P::Optional},
    {"recommendation", P::Required},
    {"confidence_score", P::Required},
    {"historical_win_rate", P::Optional},
    {"sample_size", P::Optional},
    {"reasoning", P::Required},
    {"reversal_signals", P::Defaulted},
    {"breaking_news_keywords", P::Defaulted},
    {"has_breaking_news", P::Defaulted},
    {"news_sentiment", P::Optional},
    {"latest_news_ts", P::Optional},
    {"news_headline", P::Optional},
    {"subscription_type", P::Optional},
    {"break_count", P::Optional},
    {"acceleration_ratio", P::Optional},
    {"break_velocity", P::Optional},
    {"move_from_close", P::Optional},
    {"session_volume", P::Optional},
    {"session_volume_display", P::Optional},
    {"vwap_distance_pct", P::Optional},
};

template <typename E> bool read_enum_as(ValueIn& v, const EnumSpec& spec, E& out) {
    std::size_t i;
    if (!v.read_enum(spec, i))
        return false;
    out = E(i);
    return true;
}

bool read_alert_field(AlertRow& r, std::size_t index, ValueIn& v) {
    switch (index) {
    case 0:
        return v.read(r.timestamp);
    case 1:
        return v.read(r.bar_timestamp);
    case 2:
        return v.read(r.symbol);
    case 3:
        return read_enum_as(v, ALERT_TYPE_ENUM, r.alert_type);
    case 4:
        return v.read(r.alert_type_code);
    case 5:
        return v.read(r.alert_type_display);
    case 6:
        return v.read(r.price);
    case 7:
        return v.read(r.move_amount);
    case 8:
        return v.read(r.move_percent);
    case 9:
        return v.read(r.volume);
    case 10:
        return v.read(r.volume_display);
    case 11:
        return v.read(r.volume_ratio);
    case 12:
        return read_enum_as(v, ALERT_TIER_ENUM, r.tier);
    case 13:
        return v.read(r.tier_display);
    case 14:
        return v.read(r.details);
    case 15:
        return v.read(r.country);
    case 16:
        return v.read(r.float_display);
    case 17:
        return v.read(r.float_shares);
    case 18:
        return v.read(r.short_percent);
    case 19:
        return v.read(r.reverse_split_date);
    case 20:
        return v.read(r.market_cap_display);
    case 21:
        return v.read(r.company_name);
    case 22:
        return v.read(r.sector);
    case 23:
        return v.read(r.industry);
    case 24:
        return v.read(r.data_source);
    case 25:
        return read_enum_as(v, RECOMMENDATION_ENUM, r.recommendation);
    case 26:
        return v.read(r.confidence_score);
    case 27:
        return v.read(r.historical_win_rate);
    case 28:
        return v.read(r.sample_size);
    case 29:
        return v.read(r.reasoning);
    case 30:
        return v.read(r.reversal_signals);
    case 31:
        return v.read(r.breaking_news_keywords);
    case 32:
        return v.read(r.has_breaking_news);
    case 33:
        return v.read(r.news_sentiment);
    case 34:
        return v.read(r.latest_news_ts);
    case 35:
        return v.read(r.news_headline);
    case 36:
        return v.read(r.subscription_type);
    case 37:
        return v.read(r.break_count);
    case 38:
        return v.read(r.acceleration_ratio);
    case 39:
        return v.read(r.break_velocity);
    case 40:
        return v.read(r.move_from_close);
    case 41:
        return v.read(r.session_volume);
    case 42:
        return v.read(r.session_volume_display);
    case 43:
        return v.read(r.vwap_distance_pct);
    default:
        return v.skip();
    }
}

void reset_unmet_fields(AlertRow& r) {
    r.bar_timestamp.reset();
    r.country.reset();
    r.float_display.reset();
    r.float_shares.reset();
    r.short_percent.reset();
    r.reverse_split_date.reset();
    r.market_cap_display.reset();
    r.company_name.reset();
    r.sector.reset();
    r.industry.reset();
    r.data_source.reset();
    r.historical_win_rate.reset();
    r.sample_size.reset();
    r.reversal_signals.clear();
    r.breaking_news_keywords.clear();
    r.has_breaking_news = false;
    r.news_sentiment.reset();
    r.latest_news_ts.reset();
    r.news_headline.reset();
    r.subscription_type.reset();
    r.break_count.reset();
    r.acceleration_ratio.reset();
    r.break_velocity.reset();
    r.move_from_close.reset();
    r.session_volume.reset();
    r.session_volume_display.reset();
    r.vwap_distance_pct.reset();
}

// Members written only when the field holds a value.
template <typename T>
void member_if(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
    if (v)
        w.member(key, *v);
}

} // namespace

const RecordSpec ALERT_ROW_SPEC{"struct AlertRow", "struct AlertRow with 44 elements",
                                ALERT_ROW_FIELDS};

std::size_t alert_row_field_index(std::string_view key) {
    return field_index(ALERT_ROW_SPEC, key);
}

bool read_alert_row(ValueIn& in, AlertRow& out) {
    // Read in place: only the fields that may stay unmet need their defaults back.
    reset_unmet_fields(out);
    return read_record(in, ALERT_ROW_SPEC,
                       [&](std::size_t i, ValueIn& v) { return read_alert_field(out, i, v); });
}

bool read_alert_rows(ValueIn& in, std::vector<AlertRow>& out) {
    return in.read_list(out, read_alert_row);
}

JsonResult<AlertRow> read_flattened_alert_row(std::vector<BufferedMember>& pairs) {
    AlertRow r;
    JsonError error;
    if (!read_record_pairs(
            pairs, ALERT_ROW_SPEC,
            [&](std::size_t i, ValueIn& v) { return read_alert_field(r, i, v); }, error))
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
    w.begin_object();
    w.member("timestamp", r.timestamp);
    w.member("bar_timestamp", r.bar_timestamp);
    w.member("symbol", r.symbol);
    w.member("alert_type", alert_type_name(r.alert_type));
    w.member("alert_type_code", r.alert_type_code);
    w.member("alert_type_display", r.alert_type_display);
    w.member("price", r.price);
    w.member("move_amount", r.move_amount);
    w.member("move_percent", r.move_percent);
    w.member("volume", r.volume);
    w.member("volume_display", r.volume_display);
    w.member("volume_ratio", r.volume_ratio);
    w.member("tier", alert_tier_name(r.tier));
    w.member("tier_display", r.tier_display);
    w.member("details", r.details);
    w.member("country", r.country);
    w.member("float_display", r.float_display);
    w.member("float_shares", r.float_shares);
    w.member("short_percent", r.short_percent);
    w.member("reverse_split_date", r.reverse_split_date);
    w.member("market_cap_display", r.market_cap_display);
    w.member("company_name", r.company_name);
    w.member("sector", r.sector);
    w.member("industry", r.industry);
    w.member("data_source", r.data_source);
    w.member("recommendation", recommendation_name(r.recommendation));
    w.member("confidence_score", r.confidence_score);
    w.member("historical_win_rate", r.historical_win_rate);
    w.member("sample_size", r.sample_size);
    w.member("reasoning", r.reasoning);
    if (!r.reversal_signals.empty())
        w.member("reversal_signals", r.reversal_signals);
    if (!r.breaking_news_keywords.empty())
        w.member("breaking_news_keywords", r.breaking_news_keywords);
    w.member("has_breaking_news", r.has_breaking_news);
    member_if(w, "news_sentiment", r.news_sentiment);
    member_if(w, "latest_news_ts", r.latest_news_ts);
    member_if(w, "news_headline", r.news_headline);
    member_if(w, "subscription_type", r.subscription_type);
    member_if(w, "break_count", r.break_count);
    member_if(w, "acceleration_ratio", r.acceleration_ratio);
    member_if(w, "break_velocity", r.break_velocity);
    member_if(w, "move_from_close", r.move_from_close);
    member_if(w, "session_volume", r.session_volume);
    member_if(w, "session_volume_display", r.session_volume_display);
    member_if(w, "vwap_distance_pct", r.vwap_distance_pct);
    w.end_object();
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
