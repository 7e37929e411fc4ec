/*
 * Turns the server's alert-history answer into AlertRow records for the page. parse_recent_alerts
 * reads the body as one array, and each element goes through the RECENT_ALERT description, either
 * as an object or as a positional array. alert_rows_from_api then maps each row in order. It
 * resolves the type, tier and recommendation texts to enums, fills the display texts and moves the
 * time stamp to the local zone. Time stamps are tried as strict RFC 3339 first and then as an
 * offset-free form read as UTC; a row whose stamp fits neither takes the clock it is handed, so a
 * caller can pass a fixed one.
 */
#include "rest/api_alert.hpp"

#include "json/json_record.hpp"

#include "text/ascii.hpp"

#include "rest/compact_number.hpp"
#include "rest/unicode_case.hpp"

#include <array>
#include <chrono>

namespace ossivane_gui {

using ossivane_core::AlertRow;
using ossivane_core::field;
using ossivane_core::Presence;
using ossivane_core::UtcDateTime;
using ossivane_core::ValueIn;

namespace {

// The first 16 values are needed in array form; the last five may be left off.
constexpr auto RECENT_ALERT = ossivane_core::describe_record<RecentAlertApiResponse>(
    "struct RecentAlertApiResponse", "struct RecentAlertApiResponse with 21 elements",
    field("alert_id", &RecentAlertApiResponse::alert_id, Presence::Required),
    field("symbol", &RecentAlertApiResponse::symbol, Presence::Required),
    field("alert_type", &RecentAlertApiResponse::alert_type, Presence::Required),
    field("timestamp", &RecentAlertApiResponse::timestamp, Presence::Required),
    field("price", &RecentAlertApiResponse::price, Presence::Required),
    field("volume", &RecentAlertApiResponse::volume, Presence::Required),
    field("volume_ratio", &RecentAlertApiResponse::volume_ratio, Presence::Required),
    field("percent_move", &RecentAlertApiResponse::percent_move, Presence::Required),
    field("float_shares", &RecentAlertApiResponse::float_shares, Presence::Optional),
    field("market_cap", &RecentAlertApiResponse::market_cap, Presence::Optional),
    field("sector", &RecentAlertApiResponse::sector, Presence::Optional),
    field("industry", &RecentAlertApiResponse::industry, Presence::Optional),
    field("country", &RecentAlertApiResponse::country, Presence::Optional),
    field("quality_tier", &RecentAlertApiResponse::quality_tier, Presence::Required),
    field("recommendation", &RecentAlertApiResponse::recommendation, Presence::Optional),
    field("confidence", &RecentAlertApiResponse::confidence, Presence::Optional),
    field("company_name", &RecentAlertApiResponse::company_name, Presence::Defaulted),
    field("data_source", &RecentAlertApiResponse::data_source, Presence::Defaulted),
    field("vwap_distance_pct", &RecentAlertApiResponse::vwap_distance_pct, Presence::Defaulted),
    field("break_count", &RecentAlertApiResponse::break_count, Presence::Defaulted),
    field("session", &RecentAlertApiResponse::session, Presence::Defaulted));

// ---------------------------------------------------------------------------------------------
// Time stamps

constexpr std::int64_t MAX_YEAR = 262143;

// The same six characters as isspace in the C locale, checked without consulting the current
// locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Gregorian check with years bounded to plus or minus MAX_YEAR: 1900 is not a leap year and 2000
// is, so day 29 of month 2 passes only for 2000.
bool valid_date(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (y < -MAX_YEAR || y > MAX_YEAR || m < 1 || m > 12 || d < 1) {
        return false;
    }
    static constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= DAYS[std::size_t(m - 1)] + (m == 2 && leap ? 1 : 0);
}

// The instant of a checked date and time; second 60 is the leap second after :59.
std::optional<UtcDateTime> instant(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h,
                                   std::int64_t mi, std::int64_t s, std::int64_t nanos,
                                   std::int64_t offset_seconds) {
    // Hours, minutes and seconds come only from digit runs, so they are never negative and only
    // the upper bounds need checking.
    if (!valid_date(y, mo, d) || h > 23 || mi > 59 || s > 60) {
        return std::nullopt;
    }
    const bool leap_second = s == 60;
    // valid_date checked the month and day: both fit unsigned.
    std::int64_t secs = ossivane_core::days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 +
                        h * 3600 + mi * 60 + (leap_second ? 59 : s) - offset_seconds;
    // A leap second counts as :59 plus one whole second in the nanosecond field: "23:59:60.500000"
    // gives second 59 with 1,500,000,000 nanoseconds.
    return UtcDateTime{secs, std::uint32_t(nanos + (leap_second ? 1'000'000'000 : 0))};
}

// Exactly `width` digits.
bool fixed_digits(std::string_view t, std::size_t& i, int width, std::int64_t& out) {
    out = 0;
    for (int k = 0; k < width; ++k, ++i) {
        if (i >= t.size() || !ossivane_core::is_ascii_digit(t[i])) {
            return false;
        }
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

// A number of one to `width` digits after optional blanks.
bool loose_digits(std::string_view t, std::size_t& i, int width, std::int64_t& out) {
    // Reads up to `width` digits and leaves any further digit to the caller, where it fails the
    // next literal: "12345-01-01" reads year 1234 and then finds '5' instead of '-'.
    while (i < t.size() && is_blank(t[i])) {
        ++i;
    }
    out = 0;
    int n = 0;
    for (; n < width && i < t.size() && ossivane_core::is_ascii_digit(t[i]); ++n, ++i) {
        out = out * 10 + (t[i] - '0');
    }
    return n > 0;
}

// "%Y-%m-%d %H:%M:%S%.6f" without offset.
std::optional<UtcDateTime> parse_naive(std::string_view t) {
    std::size_t i = 0;
    std::int64_t y, mo, d, h, mi, s;
    while (i < t.size() && is_blank(t[i])) {
        ++i;
    }
    // A signed year may have any number of digits; accumulation stops once it passes MAX_YEAR, so
    // a long run cannot overflow and the oversized year then fails in valid_date.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const bool negative = t[i] == '-';
        ++i;
        y = 0;
        std::size_t start = i;
        for (; i < t.size() && ossivane_core::is_ascii_digit(t[i]); ++i) {
            if (y <= MAX_YEAR) {
                y = y * 10 + (t[i] - '0');
            }
        }
        if (i == start) {
            return std::nullopt;
        }
        if (negative) {
            y = -y;
        }
    } else if (!loose_digits(t, i, 4, y)) {
        return std::nullopt;
    }
    auto lit = [&](char c) {
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    // Single digits and leading blanks are accepted for each number: "2024-1-5 3:4:5" reads as
    // 2024-01-05 03:04:05.
    if (!lit('-') || !loose_digits(t, i, 2, mo) || !lit('-') || !loose_digits(t, i, 2, d)) {
        return std::nullopt;
    }
    // Any number of blanks, or none, may separate date and time.
    while (i < t.size() && is_blank(t[i])) {
        ++i;
    }
    if (!loose_digits(t, i, 2, h) || !lit(':') || !loose_digits(t, i, 2, mi) || !lit(':') ||
        !loose_digits(t, i, 2, s)) {
        return std::nullopt;
    }
    std::int64_t nanos = 0;
    // A fraction needs exactly six digits: ".5" fails, and ".1234567" fails at the end-of-text
    // check after six digits are read.
    if (lit('.')) {
        std::int64_t micros;
        if (!fixed_digits(t, i, 6, micros)) {
            return std::nullopt;
        }
        nanos = micros * 1000;
    }
    if (i != t.size()) {
        return std::nullopt;
    }
    // The text carries no offset, so it is taken as UTC.
    return instant(y, mo, d, h, mi, s, nanos, 0);
}

// Unknown names, other letter cases included, count as a HOD break.
ossivane_core::AlertType alert_type_of(std::string_view text) {
    // Exact, case-sensitive match against the table; the index of the matching entry is the enum
    // value.
    for (std::size_t i = 0; i < ossivane_core::ALERT_TYPES.size(); ++i) {
        if (ossivane_core::ALERT_TYPES[i].name == text) {
            return ossivane_core::AlertType(i);
        }
    }
    return ossivane_core::AlertType::hod_break;
}

ossivane_core::AlertTier tier_of(std::string_view text) {
    // Compared after full Unicode upper-casing, so "a" and "A" both give tier A; any other text,
    // the empty one included, gives C.
    const std::string upper = to_upper_full(text);
    if (upper == "A") {
        return ossivane_core::AlertTier::A;
    }
    if (upper == "B") {
        return ossivane_core::AlertTier::B;
    }
    return ossivane_core::AlertTier::C;
}

ossivane_core::Recommendation recommendation_of(const std::optional<std::string>& text) {
    // Case-sensitive; an absent value and any other text both give CAUTION.
    if (text == "TAKE") {
        return ossivane_core::Recommendation::TAKE;
    }
    if (text == "PASS") {
        return ossivane_core::Recommendation::PASS;
    }
    return ossivane_core::Recommendation::CAUTION;
}

AlertRow alert_row_from_api(RecentAlertApiResponse&& in, const Clock& now) {
    AlertRow row;
    const auto when = parse_api_timestamp(in.timestamp);
    // A stamp that fails to parse takes now() instead of failing the row.
    row.timestamp = ossivane_core::to_local(when ? *when : now());
    row.symbol = std::move(in.symbol);
    row.alert_type = alert_type_of(in.alert_type);
    // Code and display text come from the same table entry that the type resolved to.
    const auto& info = ossivane_core::ALERT_TYPES[std::size_t(row.alert_type)];
    row.alert_type_code = info.code;
    row.alert_type_display = std::string(info.display);
    row.price = in.price;
    row.move_amount = 0.0;
    row.move_percent = in.percent_move;
    row.volume = in.volume;
    // Volume uses the count form without billions, while the float below uses the form with them.
    row.volume_display = format_compact_count(in.volume);
    row.volume_ratio = in.volume_ratio;
    row.tier = tier_of(in.quality_tier);
    row.tier_display = std::string(ossivane_core::alert_tier_name(row.tier));
    row.details = "";
    row.country = std::move(in.country);
    // Display texts are filled only for values present, so an absent float or market cap leaves
    // its display at its default.
    if (in.float_shares) {
        row.float_display = format_compact_number(*in.float_shares);
    }
    row.float_shares = in.float_shares;
    if (in.market_cap) {
        row.market_cap_display = format_compact_dollars(*in.market_cap);
    }
    row.company_name = std::move(in.company_name);
    row.sector = std::move(in.sector);
    row.industry = std::move(in.industry);
    // A missing source reads as "historical".
    row.data_source = in.data_source ? std::move(in.data_source) : std::string("historical");
    row.recommendation = recommendation_of(in.recommendation);
    row.confidence_score = in.confidence.value_or(0.0);
    // A negative count has no meaning on the page: absent rather than 4294967295.
    if (in.break_count && *in.break_count >= 0) {
        row.break_count = std::uint32_t(*in.break_count);
    }
    row.vwap_distance_pct = in.vwap_distance_pct;
    return row;
}

} // namespace

// Reads one row through the RECENT_ALERT description, whose field order is also the order of the
// array form.
bool read_recent_alert(ValueIn& in, RecentAlertApiResponse& out) {
    return ossivane_core::read_described<RECENT_ALERT>(in, out);
}

ossivane_core::Result<std::vector<RecentAlertApiResponse>, ossivane_core::JsonError>
parse_recent_alerts(std::string_view body) {
    // Rows are read through read_recent_alert into the list in the body's order.
    return ossivane_core::read_document_as<std::vector<RecentAlertApiResponse>>(
        body,
        [](ValueIn& in, std::vector<RecentAlertApiResponse>& rows) {
            return in.read_list(rows, read_recent_alert);
        },
        true);
}

std::optional<UtcDateTime> parse_api_timestamp(std::string_view text) {
    UtcDateTime when;
    std::string_view error;
    // The strict RFC 3339 form is tried first; the offset-free form is read only when that fails.
    if (ossivane_core::parse_date_time(text, when, error,
                                       ossivane_core::DateTimeSpelling::Strict)) {
        return when;
    }
    return parse_naive(text);
}

UtcDateTime system_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Splits nanoseconds into whole seconds and a remainder rounded toward negative infinity: 1 ns
    // before the epoch gives second -1 with 999,999,999 nanoseconds, where plain division would
    // give second 0 with -1.
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --secs;
    }
    return UtcDateTime{secs, std::uint32_t(rest)};
}

std::vector<AlertRow> alert_rows_from_api(std::vector<RecentAlertApiResponse> rows,
                                          const Clock& now) {
    std::vector<AlertRow> out;
    // Reserved up front because there is exactly one AlertRow per input row.
    out.reserve(rows.size());
    for (auto& row : rows) {
        out.push_back(alert_row_from_api(std::move(row), now));
    }
    return out;
}

} // namespace ossivane_gui
