/*
 * Checks the Alert variant of the server message envelope and the events that parsed messages turn
 * into. alert_members builds a valid member list for an alert payload and lets one member be
 * replaced. Each test wraps the payload with "type" both before and after "data" and compares the
 * outcomes. The first tests cover which payload members are checked and how. Later tests cover
 * where errors are placed and how parse_server_message feeds to_consumer_event.
 */
#include "envelope_test_support.hpp"
#include "records/server_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace ossivane_core;
using namespace ossivane_core::stream_test;

namespace {

// Unknown keys are skipped even when repeated or named "type" or "alert_id". tier may be a plain
// string or a one-key map whose value is {} or null, and either way it writes as the plain string.
// alert_type names are case-sensitive. With both timestamp and symbol missing, timestamp is named
// first.
TEST(ServerMessage, AlertPayloadIsReadFromItsMembersInOrder) {
    struct Case {
        const char* name;
        std::string members;
        std::string expect;
    } cases[] = {
        {"extra keys ignored, also repeated",
         R"("alert_id":7,"type":"x",)" + alert_members() + R"(,"type":"y","alert_id":8)", "ok"},
        {"tier wrapped with an empty object", alert_members(R"("tier":{"B":{}})"), "ok B"},
        {"tier wrapped with null", alert_members(R"("tier":{"B":null})"), "ok B"},
        {"tier of another kind", alert_members(R"("tier":1)"),
         "invalid type: integer `1`, expected string or map"},
        {"symbol twice", alert_members() + R"(,"symbol":"ABC")", "duplicate field `symbol`"},
        {"country null twice", alert_members() + R"(,"country":null,"country":null)",
         "duplicate field `country`"},
        {"timestamp and symbol missing", R"("alert_type":"hod_break")",
         "missing field `timestamp`"},
        {"bad enum name", alert_members(R"("alert_type":"HOD_BREAK")"),
         "unknown variant `HOD_BREAK`, expected one of `hod_break`, `lod_break`, "
         "`volume_acceleration`, `top_reversal`, `bottom_reversal`, `squeeze`, `micro_squeeze`, "
         "`open_momentum`, `fade_entry`, `hod_reversal`, `lod_bounce`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string payload = "{" + c.members + "}";
        const std::string direct = server_outcome(R"({"type":"Alert","data":)" + payload + "}");
        const std::string held = server_outcome(R"({"data":)" + payload + R"(,"type":"Alert"})");
        // Positions differ between the roads, so only the messages must match.
        EXPECT_EQ(message_only(held), message_only(direct));
        // Cases marked "ok" only check that an Alert was produced. "ok B" also checks that a
        // wrapped tier was written as the plain "B".
        if (c.expect.starts_with("ok")) {
            ASSERT_TRUE(direct.starts_with("Alert {")) << direct;
            if (c.expect == "ok B") {
                EXPECT_NE(direct.find(R"("tier":"B")"), std::string::npos) << direct;
            }
        } else {
            EXPECT_EQ(message_only(direct), c.expect);
        }
    }
}

// Members that feed no field must still pass nesting, surrogate and number-range checks on both
// roads.
TEST(ServerMessage, OtherMembersOfAnAlertPayloadAreCheckedAsWhenHeld) {
    // Read straight from the text, members of no field are still checked as holding them checks.
    const std::string deep = std::string(126, '[') + std::string(126, ']');
    struct Case {
        const char* name;
        std::string member;
        const char* expect;
        // This is passed to alert_members to swap one valid member for a faulty one.
        std::string replace = "";        // an alert member in place of its valid one
        // When this is set, the direct outcome must equal the message plus " at " and this
        // position.
        const char* direct_at = nullptr; // where the direct road's error stands, when pinned
    } cases[] = {
        {"nested past the limit", R"("extra":)" + deep, "recursion limit exceeded"},
        {"lone surrogate", R"("extra":"\udc00")", "lone leading surrogate in hex escape"},
        {"number beyond f64", R"("extra":1e400)", "number out of range"},
        {"nested to the limit", R"("extra":)" + deep.substr(1, 250), "ok"},
        // The fault makes the payload be read again the held way, from the nesting it began at.
        {"nested to the limit, then a fault", R"("extra":)" + deep.substr(1, 250),
         R"(invalid type: string "x", expected f64)", R"("price":"x")", "line 1 column 624"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string payload = "{" + c.member + "," + alert_members(c.replace) + "}";
        const std::string direct = server_outcome(R"({"type":"Alert","data":)" + payload + "}");
        const std::string held = server_outcome(R"({"data":)" + payload + R"(,"type":"Alert"})");
        // In passing cases, the whole written record must be the same by both roads.
        if (std::string(c.expect) == "ok") {
            EXPECT_TRUE(direct.starts_with("Alert {")) << direct;
            EXPECT_EQ(direct, held);
        } else {
            EXPECT_EQ(message_only(direct), c.expect);
            EXPECT_EQ(message_only(held), c.expect);
        }
        if (c.direct_at) {
            EXPECT_EQ(direct, std::string(c.expect) + " at " + c.direct_at);
        }
    }
}

// With "type" first, the error stands at column 23, the colon just before the payload. With "data"
// first, it stands at column 28, the end of "Alert". The two-element array form reads its second
// element as the payload, so null fails the same way. A missing "data" is reported at column 16,
// the end of the text.
TEST(ServerMessage, AlertPayloadMustBeAnObject) {
    EXPECT_EQ(server_outcome(R"({"type":"Alert","data":[1,2]})"),
              "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 23");
    EXPECT_EQ(server_outcome(R"({"data":[1,2],"type":"Alert"})"),
              "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 28");
    EXPECT_EQ(server_outcome(R"(["Alert",null])"),
              "invalid type: null, expected struct AlertRowWrapper at line 1 column 13");
    EXPECT_EQ(server_outcome(R"({"type":"Alert"})"), "missing field `data` at line 1 column 16");
}

// The bad value 1 sits at column 34, but the error stands at column 35, the payload's closing
// brace. The 23-character envelope prefix and the payload up to its closing brace add up to that
// column.
TEST(ServerMessage, AlertErrorStandsAfterThePayloadObject) {
    // The members are read once the payload object has closed.
    EXPECT_EQ(server_outcome(R"({"type":"Alert","data":{"symbol":1} })"),
              "invalid type: integer `1`, expected a string at line 1 column 35");
}

TEST(ServerMessage, EventsFollowTheMessages) {
    // This maps each text to a label: "error" if parsing fails, "none" if the message yields no
    // event, and otherwise the event kind plus its symbol where it has one.
    auto event_of = [](std::string_view text) -> std::string {
        auto message = parse_server_message(text);
        if (!message) {
            return "error";
        }
        auto event = to_consumer_event(std::move(*message));
        if (!event) {
            return "none";
        }
        return std::visit(
            [](const auto& e) -> std::string {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, AlertRow>) {
                    return "Alert " + e.symbol;
                } else if constexpr (std::is_same_v<E, NewsContext>) {
                    return "NewsContext " + e.symbol;
                } else if constexpr (std::is_same_v<E, ConsumerConnected>) {
                    return "Connected";
                } else {
                    return "Disconnected";
                }
            },
            *event);
    };
    // A Status payload becomes Connected or Disconnected according to its "connected" flag.
    EXPECT_EQ(event_of(R"({"type":"Status","data":{"connected":true}})"), "Connected");
    EXPECT_EQ(event_of(R"({"type":"Status","data":{"connected":false}})"), "Disconnected");
    // Ping parses, but no event comes from it.
    EXPECT_EQ(event_of(R"({"type":"Ping"})"), "none");
    EXPECT_EQ(event_of(R"({"type":"Alert","data":{)" + alert_members() + "}}"), "Alert ABC");
    EXPECT_EQ(
        event_of(
            R"({"type":"NewsContext","data":{"symbol":"XYZ","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":5,"keywords":[]}})"),
        "NewsContext XYZ");
}

} // namespace
