/*
 * Tests how the alert API's answers become AlertRow values. It covers the timestamp forms
 * parse_api_timestamp accepts, the local offset kept for each instant under several TZ rules, and
 * the tables for type, tier and recommendation. It also covers the defaults for absent fields and
 * the rules parse_recent_alerts applies to the JSON body. Rows are built by row() and passed one
 * at a time through convert(), which gives alert_rows_from_api a fixed clock so that an unreadable
 * timestamp falls back to a known instant.
 */
#include "rest/api_alert.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ossivane_gui;
using ossivane_core::AlertRow;
using ossivane_core::AlertTier;
using ossivane_core::AlertType;
using ossivane_core::Recommendation;
using ossivane_core::UtcDateTime;

namespace {

// Sets TZ for the test's lifetime (POSIX rules, no zone files needed).
class ZoneRules {
  public:
    // Any earlier TZ is kept in saved_ so the destructor can put it back, or unset TZ if there was
    // none. refresh_local_zone is called after each change so that the zone in use follows TZ on
    // the way in and on the way out.
    explicit ZoneRules(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        ::setenv("TZ", tz, 1);
        ossivane_core::refresh_local_zone();
    }
    ~ZoneRules() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ossivane_core::refresh_local_zone();
    }

  private:
    std::optional<std::string> saved_;
};

constexpr std::int64_t MAR5_1430 = 1709649000; // 2024-03-05T14:30:00Z

// Passed as the clock so that a row whose timestamp can't be read gets a known time, which
// HeldWithTheLocalOffsetOfThatInstant compares against.
const UtcDateTime FIXED_NOW{1'800'000'000, 7};
UtcDateTime fixed_now() {
    return FIXED_NOW;
}

RecentAlertApiResponse row(std::string symbol = "AAPL") {
    RecentAlertApiResponse r;
    r.alert_id = "id-1";
    r.symbol = std::move(symbol);
    r.alert_type = "squeeze";
    r.timestamp = "2024-03-05T14:30:00Z";
    r.price = 4.25;
    r.volume = 1'250'000;
    r.volume_ratio = 3.5;
    r.percent_move = 12.5;
    r.quality_tier = "A";
    return r;
}

AlertRow convert(RecentAlertApiResponse r) {
    std::vector<RecentAlertApiResponse> rows;
    rows.push_back(std::move(r));
    // alert_rows_from_api yields one row per input, so at(0) is the row just converted.
    return alert_rows_from_api(std::move(rows), fixed_now).at(0);
}

} // namespace

// An offset is subtracted to reach UTC: +02:00 gives MAR5_1430 - 7200 and -05:30 gives MAR5_1430 +
// 19800. A space form without a zone is read as UTC; 9:30 with one-digit fields lands five hours
// before MAR5_1430. The T form without a zone is refused. Only nine fraction digits are kept, and
// in the space form six are read while three are refused.
TEST(ApiTimestamp, TheChainOfForms) {
    struct Case {
        const char* text;
        std::optional<UtcDateTime> instant;
    } cases[] = {
        {"2024-03-05T14:30:00Z", UtcDateTime{MAR5_1430, 0}},
        {"2024-03-05t14:30:00z", UtcDateTime{MAR5_1430, 0}},
        {"2024-03-05 14:30:00", UtcDateTime{MAR5_1430, 0}},
        {"2024-03-05T14:30:00.5+02:00", UtcDateTime{MAR5_1430 - 7200, 500'000'000}},
        {"2024-03-05T14:30:00-05:30", UtcDateTime{MAR5_1430 + 19800, 0}},
        {"2024-03-05T14:30:00\xE2\x88\x92"
         "01:00",
         UtcDateTime{MAR5_1430 + 3600, 0}},
        {"2024-03-05T14:30:00.1234567891Z", UtcDateTime{MAR5_1430, 123'456'789}},
        {"2024-03-05 14:30:00.123456", UtcDateTime{MAR5_1430, 123'456'000}},
        {"2024-3-5 9:30:00", UtcDateTime{MAR5_1430 - 5 * 3600, 0}},
        {"2024-03-05   14:30:00", UtcDateTime{MAR5_1430, 0}},
        {"2024-03-0514:30:00", UtcDateTime{MAR5_1430, 0}},
        {"2016-12-31T23:59:60Z", UtcDateTime{1483228799, 1'000'000'000}},
        {"2024-03-05 14:30:00.123", std::nullopt},
        {"2024-03-05T14:30:00", std::nullopt},
        {"2024-03-05 14:30:00 ", std::nullopt},
        {"2024-02-30 10:00:00", std::nullopt},
        {"2024-03-05T24:00:00Z", std::nullopt},
        {"2024-03-05T14:30:00+24:00", std::nullopt},
        {"2024-03-05T14:30:00.Z", std::nullopt},
        {"", std::nullopt},
    };
    // The leap second :60 is held as the second before it, with nanoseconds of one full second.
    // Impossible days, hour 24, a 24-hour offset, an empty fraction, trailing space and empty text
    // all give nullopt.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_api_timestamp(c.text), c.instant) << c.text;
    }
}

// POSIX TZ writes the offset west of UTC, so IST-5:30 is UTC+5:30. EST5EDT switches on the second
// Sunday of March, so the march5 instant gets -5 h and the july1 instant gets -4 h.
TEST(ApiTimestamp, HeldWithTheLocalOffsetOfThatInstant) {
    struct Zone {
        const char* tz;
        std::int32_t march5_offset;
        std::int32_t july1_offset;
    } zones[] = {
        {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600, -4 * 3600},
        {"IST-5:30", 5 * 3600 + 1800, 5 * 3600 + 1800},
        {"UTC0", 0, 0},
    };
    for (const auto& z : zones) {
        ZoneRules rules(z.tz);
        auto r = row();
        r.timestamp = "2024-03-05 14:30:00";
        EXPECT_EQ(convert(r).timestamp,
                  (ossivane_core::LocalDateTime{MAR5_1430, 0, z.march5_offset}))
            << z.tz;
        r.timestamp = "2024-07-01T12:00:00Z";
        EXPECT_EQ(convert(r).timestamp.offset, z.july1_offset) << z.tz;
        // A timestamp that can't be read takes the clock's time, converted with the offset in
        // force at that time.
        r.timestamp = "not a time";
        EXPECT_EQ(convert(r).timestamp, ossivane_core::to_local(FIXED_NOW)) << z.tz;
    }
}

TEST(ApiAlertConversion, TypeTierAndRecommendationTables) {
    struct Type {
        const char* text;
        AlertType type;
        char32_t code;
        const char* display;
    } types[] = {
        {"hod_break", AlertType::hod_break, U'H', "HOD Break"},
        {"lod_break", AlertType::lod_break, U'L', "LOD Break"},
        {"volume_acceleration", AlertType::volume_acceleration, U'V', "Volume Accel"},
        {"top_reversal", AlertType::top_reversal, U'T', "Top Reversal"},
        {"bottom_reversal", AlertType::bottom_reversal, U'B', "Bottom Reversal"},
        {"squeeze", AlertType::squeeze, U'S', "Squeeze"},
        {"micro_squeeze", AlertType::micro_squeeze, U'M', "Micro Squeeze"},
        {"open_momentum", AlertType::open_momentum, U'O', "Open Momentum"},
        {"fade_entry", AlertType::fade_entry, U'F', "Fade Entry"},
        {"hod_reversal", AlertType::hod_reversal, U'R', "HOD Reversal"},
        {"lod_bounce", AlertType::lod_bounce, U'D', "LOD Bounce"},
        {"HOD_BREAK", AlertType::hod_break, U'H', "HOD Break"},
        {"gap_up", AlertType::hod_break, U'H', "HOD Break"},
        {"", AlertType::hod_break, U'H', "HOD Break"},
        {" squeeze", AlertType::hod_break, U'H', "HOD Break"},
    };
    // Only the exact lower-case names map to their type. Upper case, unknown names, a leading
    // space and empty text all come out as hod_break, with its code and display text.
    for (const auto& t : types) {
        auto r = row();
        r.alert_type = t.text;
        const AlertRow a = convert(r);
        EXPECT_EQ(a.alert_type, t.type) << t.text;
        EXPECT_EQ(a.alert_type_code, t.code) << t.text;
        EXPECT_EQ(a.alert_type_display, t.display) << t.text;
    }
    struct Tier {
        const char* text;
        AlertTier tier;
    } tiers[] = {{"A", AlertTier::A}, {"a", AlertTier::A},  {"B", AlertTier::B},
                 {"b", AlertTier::B}, {"c", AlertTier::C},  {"C", AlertTier::C},
                 {"D", AlertTier::C}, {"AB", AlertTier::C}, {" A", AlertTier::C},
                 {"", AlertTier::C}};
    // The tier is one letter compared without case: a or b give A or B. Everything else, including
    // D, AB, a leading space and empty text, gives C.
    for (const auto& t : tiers) {
        auto r = row();
        r.quality_tier = t.text;
        const AlertRow a = convert(r);
        EXPECT_EQ(a.tier, t.tier) << t.text;
        EXPECT_EQ(a.tier_display, ossivane_core::alert_tier_name(t.tier)) << t.text;
    }
    struct Rec {
        std::optional<std::string> text;
        Recommendation rec;
    } recs[] = {{"TAKE", Recommendation::TAKE},    {"PASS", Recommendation::PASS},
                {"take", Recommendation::CAUTION}, {"CAUTION", Recommendation::CAUTION},
                {"", Recommendation::CAUTION},     {std::nullopt, Recommendation::CAUTION}};
    // Only TAKE and PASS in upper case are recognised; lower case, other text, empty text and an
    // absent value all give CAUTION.
    for (const auto& c : recs) {
        auto r = row();
        r.recommendation = c.text;
        EXPECT_EQ(convert(r).recommendation, c.rec) << c.text.value_or("(absent)");
    }
}

TEST(ApiAlertConversion, FieldsFilledDefaultedAndDropped) {
    // A row with only the required fields: absent optional values stay nullopt, move_amount and
    // confidence_score are 0, and data_source becomes historical. The volume of 1'250'000 shows as
    // 1.2M because 1.25 rounds half to even.
    auto bare = convert(row());
    EXPECT_EQ(bare.symbol, "AAPL");
    EXPECT_EQ(bare.bar_timestamp, std::nullopt);
    EXPECT_EQ(bare.price, 4.25);
    EXPECT_EQ(bare.move_amount, 0.0);
    EXPECT_EQ(bare.move_percent, 12.5);
    EXPECT_EQ(bare.volume, 1'250'000);
    EXPECT_EQ(bare.volume_display, "1.2M");
    EXPECT_EQ(bare.volume_ratio, 3.5);
    EXPECT_EQ(bare.details, "");
    EXPECT_EQ(bare.float_shares, std::nullopt);
    EXPECT_EQ(bare.float_display, std::nullopt);
    EXPECT_EQ(bare.market_cap_display, std::nullopt);
    EXPECT_EQ(bare.data_source, "historical");
    EXPECT_EQ(bare.confidence_score, 0.0);
    EXPECT_TRUE(bare.reasoning.empty());
    EXPECT_FALSE(bare.has_breaking_news);
    EXPECT_EQ(bare.break_count, std::nullopt);

    auto r = row("msft");
    r.float_shares = 2'500'000'000;
    r.market_cap = 1'250'000'000.0;
    r.sector = "Tech";
    r.industry = "Software";
    r.country = "US";
    r.company_name = "Microsoft";
    r.data_source = "";
    r.confidence = 0.75;
    r.vwap_distance_pct = -1.5;
    r.break_count = 3;
    const AlertRow full = convert(r);
    // The symbol is kept as sent, not upper-cased, and an empty data_source stays empty instead of
    // taking the historical default.
    EXPECT_EQ(full.symbol, "msft");
    EXPECT_EQ(full.float_shares, 2'500'000'000);
    // The float of 2'500'000'000 shows as 2.5B and the market cap of 1.25e9 as $1.2B, the half
    // going to even.
    EXPECT_EQ(full.float_display, "2.5B");
    EXPECT_EQ(full.market_cap_display, "$1.2B");
    EXPECT_EQ(full.sector, "Tech");
    EXPECT_EQ(full.industry, "Software");
    EXPECT_EQ(full.country, "US");
    EXPECT_EQ(full.company_name, "Microsoft");
    EXPECT_EQ(full.data_source, "");
    EXPECT_EQ(full.confidence_score, 0.75);
    EXPECT_EQ(full.vwap_distance_pct, -1.5);
    EXPECT_EQ(full.break_count, 3u);

    // A negative count would otherwise reach the page as 4294967295.
    r.break_count = -1;
    EXPECT_EQ(convert(r).break_count, std::nullopt);
}

TEST(ApiAlertConversion, EveryRowInOrderWithoutFiltering) {
    std::vector<RecentAlertApiResponse> rows;
    EXPECT_TRUE(alert_rows_from_api(std::move(rows)).empty());
    // Tier C rows and a repeated symbol are all kept, in input order; the call on no rows uses the
    // default clock.
    rows = {row("C1"), row("A1"), row("C1")};
    rows[0].quality_tier = "C";
    const auto out = alert_rows_from_api(std::move(rows), fixed_now);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].symbol, "C1");
    EXPECT_EQ(out[0].tier, AlertTier::C);
    EXPECT_EQ(out[1].symbol, "A1");
    EXPECT_EQ(out[2].symbol, "C1");
}

TEST(ApiAlertRows, ReadingRulesOfTheAnswer) {
    const std::string base =
        R"("alert_id":"1","symbol":"X","alert_type":"squeeze","timestamp":"t","price":1,)"
        R"("volume":1200,"volume_ratio":2.5,"percent_move":-3,"quality_tier":"A")";
    struct Case {
        std::string body;
        bool ok;
    } cases[] = {
        {"[]", true},
        {"[{" + base + "}]", true},
        {"[{" + base + R"(,"extra":{"x":[1]},"session":"pre","float_shares":null)" + "}]", true},
        {"[{" + base + R"(,"market_cap":5)" + "}]", true},
        {R"([["1","X","squeeze","t",1,1200,2.5,-3,null,null,null,null,null,"A",null,null]])", true},
        {R"([["1","X","squeeze","t",1,1200,2.5,-3,null,null,null,null,null,"A",null,null,"N","S",1,2,"s"]])",
         true},
        {R"([["1","X","squeeze","t",1,1200,2.5,-3,null,null,null,null,null,"A",null]])", false},
        {"[{" + base + R"(,"symbol":"Y")" + "}]", false},
        {R"([{"alert_id":"1"}])", false},
        {"[{" + base.substr(0, base.find("\"volume\"")) +
             R"("volume":1200.0,"volume_ratio":2.5,"percent_move":-3,"quality_tier":"A"}])",
         false},
        {"[{" + base + R"(,"break_count":2147483648)" + "}]", false},
        {"[{" + base + R"(,"sector":5)" + "}]", false},
        {"{" + base + "}", false},
        {"[{" + base + "}] x", false},
    };
    // A body may be an array of objects, where unknown keys and nulls for optional fields are
    // ignored, or an array of positional arrays with at least 16 entries. Refused bodies: 15
    // positional entries, a repeated key, missing required fields, 1200.0 for the integer volume,
    // a break_count one past the largest 32-bit signed value, a number for sector, a top-level
    // object and text after the array.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_recent_alerts(c.body).ok(), c.ok) << c.body;
    }
    // Positional entry 8 gives float_shares, 12 gives country, 15 gives confidence and 16 gives
    // company_name. data_source, which is not among the 17 entries sent, stays nullopt.
    auto rows = parse_recent_alerts(
        R"([["1","X","squeeze","t",1,1200,2.5,-3,7,null,null,null,"US","b",null,0.5,"Co"]])");
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->at(0).float_shares, 7);
    EXPECT_EQ(rows->at(0).country, "US");
    EXPECT_EQ(rows->at(0).confidence, 0.5);
    EXPECT_EQ(rows->at(0).company_name, "Co");
    EXPECT_EQ(rows->at(0).data_source, std::nullopt);
}
