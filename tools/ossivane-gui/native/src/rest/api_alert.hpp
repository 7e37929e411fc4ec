#pragma once
// The server's alert-history rows (GET /api/alerts/recent) and their conversion into AlertRow,
// with the display texts filled and the time stamp held in the local zone.

#include "records/alert_row.hpp"
#include "json/date_time.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_gui {

// One alert row of the history; only read, never written.
struct RecentAlertApiResponse {
    std::string alert_id;
    std::string symbol;
    std::string alert_type;
    std::string timestamp;
    double price = 0;
    std::int64_t volume = 0;
    double volume_ratio = 0;
    double percent_move = 0;
    std::optional<std::int64_t> float_shares;
    std::optional<double> market_cap;
    std::optional<std::string> sector;
    std::optional<std::string> industry;
    std::optional<std::string> country;
    std::string quality_tier;
    std::optional<std::string> recommendation;
    std::optional<double> confidence;
    std::optional<std::string> company_name;
    std::optional<std::string> data_source;
    std::optional<double> vwap_distance_pct;
    std::optional<std::int32_t> break_count;
    std::optional<std::string> session;
};

// One row in object form or as an array of at least its first 16 values.
bool read_recent_alert(ossivane_core::ValueIn& in, RecentAlertApiResponse& out);
// A whole answer body: one JSON array of rows; one bad row fails it all.
ossivane_core::Result<std::vector<RecentAlertApiResponse>, ossivane_core::JsonError>
parse_recent_alerts(std::string_view body);

// The instant of a history time stamp: RFC 3339 with an offset, else "Y-m-d H:M:S[.ffffff]"
// taken as UTC; nothing when neither form reads the whole text.
std::optional<ossivane_core::UtcDateTime> parse_api_timestamp(std::string_view text);

using Clock = std::function<ossivane_core::UtcDateTime()>;
// The system clock as an instant.
ossivane_core::UtcDateTime system_now();

// One AlertRow per row, in order; an unreadable time stamp becomes now().
std::vector<ossivane_core::AlertRow> alert_rows_from_api(std::vector<RecentAlertApiResponse> rows,
                                                         const Clock& now = system_now);

} // namespace ossivane_gui
