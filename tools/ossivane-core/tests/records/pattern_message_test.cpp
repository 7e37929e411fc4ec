/*
 * Checks pattern alert messages under the "Pattern" envelope variant. pattern_record_both_ways
 * reads the payload with "type" before and after "data", and gives "Pattern " plus the written
 * record or a bare error. symbol, pattern_type, direction, entry_price, tier, confidence and
 * timestamp are required. stop_loss, target, timeframe and notes default to null. The writer lists
 * every key in one fixed order and writes non-finite numbers as null.
 */
#include "envelope_test_support.hpp"
#include "records/pattern_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace ossivane_core;
using namespace ossivane_core::stream_test;

namespace {

// These are the seven required members without braces, so cases can append to them. entry_price is
// the integer 187, to show that it writes as 187.0.
const std::string required =
    R"("symbol":"S","pattern_type":"bull_flag","direction":"long","entry_price":187,"tier":"A","confidence":0.5,"timestamp":"t")";
const std::string minimal_written =
    R"(Pattern {"symbol":"S","pattern_type":"bull_flag","direction":"long","entry_price":187.0,"stop_loss":null,"target":null,"tier":"A","confidence":0.5,"timestamp":"t","timeframe":null,"notes":null})";

TEST(PatternAlertMessage, ReadsTheSameRecordByBothRoads) {
    struct Case {
        const char* name;
        std::string payload;
        std::string expect;
    } cases[] = {
        {"required keys only", "{" + required + "}", minimal_written},
        {"every key",
         R"({"notes":"n","timeframe":"5m","timestamp":"noon","confidence":1e-7,"tier":"fade","target":2.5e20,"stop_loss":-1,"entry_price":0.1,"direction":"","pattern_type":"p","symbol":"S"})",
         R"(Pattern {"symbol":"S","pattern_type":"p","direction":"","entry_price":0.1,"stop_loss":-1.0,"target":2.5e+20,"tier":"fade","confidence":1e-07,"timestamp":"noon","timeframe":"5m","notes":"n"})"},
        {"nulls give none",
         "{" + required + R"(,"stop_loss":null,"target":null,"timeframe":null,"notes":null})",
         minimal_written},
        {"unknown key skipped", "{" + required + R"(,"signal_type":"x","score":[1,2]})",
         minimal_written},
        {"confidence as text",
         R"({"symbol":"S","pattern_type":"p","direction":"d","entry_price":1,"tier":"A","confidence":"0.5","timestamp":"t"})",
         "invalid type: string \"0.5\", expected f64"},
        {"tier missing",
         R"({"symbol":"S","pattern_type":"p","direction":"d","entry_price":1,"confidence":1,"timestamp":"t"})",
         "missing field `tier`"},
        {"symbol and confidence missing",
         R"({"pattern_type":"p","direction":"d","entry_price":1,"tier":"A","timestamp":"t"})",
         "missing field `symbol`"},
        {"target twice", "{" + required + R"(,"target":null,"target":1})",
         "duplicate field `target`"},
        {"price out of range",
         R"({"symbol":"S","pattern_type":"p","direction":"d","entry_price":1e999})",
         "number out of range"},
        {"array of eleven", R"(["S","bull_flag","long",187,null,null,"A",0.5,"t",null,null])",
         minimal_written},
        {"array of nine", R"(["S","bull_flag","long",187,null,null,"A",0.5,"t"])", minimal_written},
        {"array of ten", R"(["S","bull_flag","long",187,1.5,2,"A",0.5,"t","1m"])",
         R"(Pattern {"symbol":"S","pattern_type":"bull_flag","direction":"long","entry_price":187.0,"stop_loss":1.5,"target":2.0,"tier":"A","confidence":0.5,"timestamp":"t","timeframe":"1m","notes":null})"},
        {"array of eight", R"(["S","bull_flag","long",187,null,null,"A",0.5])",
         "invalid length 8, expected struct PatternAlertMessage with 11 elements"},
        {"array of five", R"(["S","bull_flag","long",187,null])",
         "invalid length 5, expected struct PatternAlertMessage with 11 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pattern_record_both_ways(c.payload), c.expect);
    }
}

// These are compared through message_only, so only the kind of failure is pinned here, not its
// column.
TEST(PatternAlertMessage, LongArrayFailsByTheRulesOfEachRoad) {
    const std::string twelve = R"(["S","p","d",1,null,null,"A",0.5,"t",null,null,0])";
    EXPECT_EQ(message_only(pattern_outcome(R"({"type":"Pattern","data":)" + twelve + "}")),
              "trailing characters");
    EXPECT_EQ(message_only(pattern_outcome(R"({"data":)" + twelve + R"(,"type":"Pattern"})")),
              "invalid length 12, expected 11 elements in sequence");
}

// NaN and infinity both write as null, and the integer 12 writes as 12.0. 0.1 + 0.2 writes as
// 0.30000000000000004, with every digit needed to read back the same double. timeframe is unset,
// so it writes as null.
TEST(PatternAlertMessage, WriterGivesEveryKeyAndNullForNonFiniteNumbers) {
    const PatternAlertMessage record{
        .symbol = "S",
        .pattern_type = "cup\"handle",
        .direction = "short",
        .entry_price = std::numeric_limits<double>::quiet_NaN(),
        .stop_loss = std::numeric_limits<double>::infinity(),
        .target = 12,
        .tier = "b",
        .confidence = 0.1 + 0.2,
        .timestamp = "2024-05-01T13:30:00Z",
        .notes = "é",
    };
    std::string out;
    write_pattern_alert(record, out);
    EXPECT_EQ(
        out,
        R"({"symbol":"S","pattern_type":"cup\"handle","direction":"short","entry_price":null,"stop_loss":null,"target":12.0,"tier":"b","confidence":0.30000000000000004,"timestamp":"2024-05-01T13:30:00Z","timeframe":null,"notes":"é"})");
}

} // namespace
