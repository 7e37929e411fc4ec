// The local server's data is what a real server sends: every message reads with the program's
// own readers, and the enumerated texts are the record's values (the page keys its tier colours,
// row tint and tier filter on them).

#include "market_fixtures.hpp"
#include "records/alert_row.hpp"
#include "records/news_message.hpp"
#include "records/pattern_message.hpp"
#include "records/server_message.hpp"
#include "rest/api_alert.hpp"

#include <gtest/gtest.h>

#include <variant>

using namespace ossivane_core;
using namespace ossivane_market;

namespace {

const auto AT = Clock::now();

// A stream message of the given type around `data`.
std::string message_of(std::string_view type, const std::string& data) {
    std::string out = R"({"type":")";
    out.append(type).append(R"(","data":)").append(data).append("}");
    return out;
}

// 60 alerts: every combination of symbol (5), kind (4) and tier (3).
constexpr std::size_t SCRIPT_CYCLE = 60;

TEST(MarketFixtures, StreamedAlertsHoldTheRecordsEnumeratedValues) {
    for (std::size_t n = 0; n < SCRIPT_CYCLE; ++n) {
        for (const std::optional<long long> stamp : {std::optional<long long>{}, {1765700000000}}) {
            SCOPED_TRACE(testing::Message() << "alert " << n << (stamp ? " stamped" : ""));
            auto message = parse_server_message(message_of("Alert", alert_row(n, AT, stamp)));
            ASSERT_TRUE(message.ok()) << message.error().text();
            ASSERT_TRUE(std::holds_alternative<AlertRow>(*message));
            const AlertRow& row = std::get<AlertRow>(*message);
            EXPECT_EQ(row.tier_display, alert_tier_name(row.tier));
            EXPECT_EQ(row.tier,
                      n % 3 == 0 ? AlertTier::A : (n % 3 == 1 ? AlertTier::B : AlertTier::C));
            const AlertTypeInfo& type = ALERT_TYPES[static_cast<std::size_t>(row.alert_type)];
            EXPECT_EQ(row.alert_type_code, type.code);
            EXPECT_EQ(row.alert_type_display, type.display);
            EXPECT_NE(find_symbol(row.symbol), nullptr);
            EXPECT_EQ(row.company_name.value_or("").starts_with("sent "), stamp.has_value());
        }
    }
}

TEST(MarketFixtures, PatternsNewsAndRestRowsReadWithTheProgramsReaders) {
    for (std::size_t n = 0; n < SCRIPT_CYCLE; ++n) {
        SCOPED_TRACE(testing::Message() << "item " << n);
        const auto pattern = parse_pattern_message(message_of("Pattern", pattern_data(n, AT)));
        EXPECT_TRUE(pattern.ok()) << pattern.error().text();
        for (bool content : {false, true}) {
            const auto news = parse_news_message(message_of("Article", news_data(n, AT, content)));
            EXPECT_TRUE(news.ok()) << news.error().text();
        }
        const Symbol& symbol = SYMBOLS[n % SYMBOLS.size()];
        auto rows = ossivane_gui::parse_recent_alerts(
            std::string("[").append(api_alert(n, AT, symbol)).append("]"));
        ASSERT_TRUE(rows.ok()) << rows.error().text();
        const auto alerts = ossivane_gui::alert_rows_from_api(std::move(*rows));
        ASSERT_EQ(alerts.size(), 1U);
        EXPECT_EQ(alert_type_name(alerts[0].alert_type), KINDS[n % KINDS.size()].type);
        EXPECT_EQ(alerts[0].symbol, symbol.symbol);
    }
}

} // namespace
