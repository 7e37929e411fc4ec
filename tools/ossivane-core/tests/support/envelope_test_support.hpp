/*
 * Turns each parse of the three stream envelopes into one line of text, so that test tables
 * compare outcomes as strings. outcome_of maps status and ping to fixed words and hands any record
 * to a writer. The *_outcome helpers pair each parser with its record writer and a prefix.
 * envelope_kinds bundles each envelope with its outcome function and the placeholder texts that
 * EnvelopeKind::substitute fills into shared case templates. record_both_ways reads a payload with
 * "type" before and after "data" and checks that both outcomes agree apart from the error
 * position.
 */
#pragma once
// Helpers of the stream message tests: each parse is turned into one line of text, the written
// record or the error, so that tables compare outcomes and both key orders compare alike.

#include "records/alert_row.hpp"
#include "records/news_context.hpp"
#include "records/news_message.hpp"
#include "records/pattern_message.hpp"
#include "records/server_message.hpp"
#include "json/date_time.hpp"
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ossivane_core::stream_test {

// The error text without its " at line L column C".
inline std::string message_only(const std::string& text) {
    // rfind takes the last " at line ", so earlier text containing those words is kept; a text
    // without it is returned whole.
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// "Status true", "Ping", "<Variant> <written record>", or the error text.
template <typename Message, typename Write>
std::string outcome_of(const Result<Message, JsonError>& result, Write&& write_record) {
    // A failed parse gives the error text with its position; callers strip the position with
    // message_only where needed.
    if (!result)
        return result.error().text();
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, StreamStatus>) {
                return v.connected ? "Status true" : "Status false";
            } else if constexpr (std::is_same_v<V, StreamPing>) {
                return "Ping";
            } else {
                // Every alternative other than status and ping goes to the caller's writer, which
                // must accept it.
                return write_record(v);
            }
        },
        *result);
}

inline std::string news_outcome(std::string_view text) {
    return outcome_of(parse_news_message(text), [](const NewsArticleMessage& r) {
        std::string out = "Article ";
        write_news_article(r, out);
        return out;
    });
}

inline std::string pattern_outcome(std::string_view text) {
    return outcome_of(parse_pattern_message(text), [](const PatternAlertMessage& r) {
        std::string out = "Pattern ";
        write_pattern_alert(r, out);
        return out;
    });
}

inline std::string server_outcome(std::string_view text) {
    // The generic lambda is instantiated once per record alternative; any alternative that is not
    // AlertRow is written as a news context.
    return outcome_of(parse_server_message(text), [](const auto& r) {
        std::string out;
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, AlertRow>) {
            out = "Alert ";
            write_alert_row(r, out);
        } else {
            out = "NewsContext ";
            write_news_context(r, out);
        }
        return out;
    });
}

// The members of a valid alert payload; `replace` ("\"tier\":...") takes the place of its key.
inline std::string alert_members(const std::string& replace = "") {
    const std::vector<std::string> members = {
        R"("timestamp":"2024-05-01T13:30:00Z")",
        R"("symbol":"ABC")",
        R"("alert_type":"hod_break")",
        R"("alert_type_code":"H")",
        R"("alert_type_display":"HOD Break")",
        R"("price":1.5)",
        R"("move_amount":0.25)",
        R"("move_percent":2.0)",
        R"("volume":1000)",
        R"("volume_display":"1K")",
        R"("volume_ratio":3.5)",
        R"("tier":"A")",
        R"("tier_display":"A")",
        R"("details":"d")",
        R"("recommendation":"TAKE")",
        R"("confidence_score":0.9)",
        R"("reasoning":[])",
    };
    // The key is everything up to and including the first colon: "\"tier\":\"B\"" gives
    // "\"tier\":", which matches only the tier member. An empty replace gives npos + 1 = 0, so the
    // key is empty and nothing is replaced. A key that matches no member leaves the list
    // unchanged, and replace is not added.
    const std::string replaced_key = replace.substr(0, replace.find(':') + 1);
    std::string out;
    for (const std::string& m : members) {
        if (!out.empty())
            out += ',';
        out += (!replaced_key.empty() && m.starts_with(replaced_key)) ? replace : m;
    }
    return out;
}

// One envelope under test with the texts that fill a case's placeholders.
struct EnvelopeKind {
    const char* label;
    std::function<std::string(std::string_view)> outcome;
    std::vector<std::pair<std::string, std::string>> placeholders; // longest names first

    // Each placeholder is replaced wherever it occurs, in list order, so a name that starts a
    // longer one ("$D" of "$DUP") must come later in the list or it would cut the longer name
    // apart.
    std::string substitute(std::string text) const {
        for (const auto& [name, value] : placeholders) {
            // The search resumes after the inserted value, so a value that contains its own name
            // is not replaced again; values inserted earlier are still scanned by later names.
            for (auto at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        }
        return text;
    }
};

inline const std::vector<const EnvelopeKind*>& envelope_kinds() {
    // The kinds are built once, on the first call, and the returned pointers stay valid for the
    // rest of the program.
    static const EnvelopeKind news{
        "News",
        news_outcome,
        {{"$RECORD", "struct NewsArticleMessage"},
         {"$NAMES", "one of `Article`, `Status`, `Ping`"},
         {"$DUPKEY", "article_id"},
         {"$DUP",
          R"({"article_id":"a","article_id":"a","source":"s","headline":"h","timestamp":"t"})"},
         {"$FIRSTKEY", "article_id"},
         {"$E", "NewsServerMessage"},
         {"$D", "Article"},
         {"$P",
          R"({"article_id":"a","source":"s","headline":"h","timestamp":"t","symbols":["X"]})"},
         {"$W",
          R"({"article_id":"a","source":"s","symbols":["X"],"headline":"h","summary":null,"url":null,"author":null,"timestamp":"t","created_at":null})"}}};
    static const EnvelopeKind pattern{
        "Pattern",
        pattern_outcome,
        {{"$RECORD", "struct PatternAlertMessage"},
         {"$NAMES", "one of `Pattern`, `Status`, `Ping`"},
         {"$DUPKEY", "symbol"},
         {"$DUP", R"({"symbol":"S","symbol":"S"})"},
         {"$FIRSTKEY", "symbol"},
         {"$E", "PatternServerMessage"},
         {"$D", "Pattern"},
         {"$P",
          R"({"symbol":"S","pattern_type":"flag","direction":"long","entry_price":187,"tier":"A","confidence":0.5,"timestamp":"t"})"},
         {"$W",
          R"({"symbol":"S","pattern_type":"flag","direction":"long","entry_price":187.0,"stop_loss":null,"target":null,"tier":"A","confidence":0.5,"timestamp":"t","timeframe":null,"notes":null})"}}};
    // A lambda builds the alerts kind because its expected written form ($W) comes from parsing
    // and writing the same members used for $P; if that parse fails, $W is empty.
    static const EnvelopeKind alerts = [] {
        std::string written;
        auto row = parse_alert_row("{" + alert_members() + "}");
        if (row)
            write_alert_row(*row, written);
        return EnvelopeKind{"Alerts",
                            server_outcome,
                            {{"$RECORD", "struct AlertRowWrapper"},
                             {"$NAMES", "one of `Alert`, `NewsContext`, `Status`, `Ping`"},
                             {"$DUPKEY", "symbol"},
                             {"$DUP", "{" + alert_members() + R"(,"symbol":"ABC"})"},
                             {"$FIRSTKEY", "timestamp"},
                             {"$E", "ServerMessage"},
                             {"$D", "Alert"},
                             {"$P", "{" + alert_members() + "}"},
                             {"$W", written}}};
    }();
    static const std::vector<const EnvelopeKind*> kinds{&news, &pattern, &alerts};
    return kinds;
}

// A record read as the payload of `variant` with "type" first and with "data" first; both roads
// must agree (the error message alike, its position of its own). Returns the outcome without
// position.
inline std::string record_both_ways(const std::function<std::string(std::string_view)>& outcome,
                                    const std::string& variant, const std::string& payload) {
    // For variant "Article" and payload {}, the two texts are {"type":"Article","data":{}} and
    // {"data":{},"type":"Article"}.
    const std::string direct = outcome(R"({"type":")" + variant + R"(","data":)" + payload + "}");
    const std::string held = outcome(R"({"data":)" + payload + R"(,"type":")" + variant + R"("})");
    // EXPECT_EQ records a mismatch together with the payload and lets the test continue; the
    // direct reading's outcome is returned either way.
    EXPECT_EQ(message_only(held), message_only(direct)) << payload;
    return message_only(direct);
}

inline std::string news_record_both_ways(const std::string& payload) {
    return record_both_ways(news_outcome, "Article", payload);
}

inline std::string pattern_record_both_ways(const std::string& payload) {
    return record_both_ways(pattern_outcome, "Pattern", payload);
}

// An object written with only the "symbols" member.
inline std::string object_with_symbols(const std::vector<std::string>& symbols) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    write_symbols_field(w, symbols);
    w.end_object();
    return out;
}

inline UtcDateTime utc_from_text(std::string_view text) {
    UtcDateTime out;
    std::string_view error;
    // A failed parse records a test failure, and the value is returned as the parser left it.
    EXPECT_TRUE(parse_date_time(text, out, error)) << text << ": " << error;
    return out;
}

} // namespace ossivane_core::stream_test
