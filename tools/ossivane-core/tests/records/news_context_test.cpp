/*
 * Checks that a NewsContext record reads the same whether the alert-stream envelope gives "type"
 * before "data", so the payload is read straight from the text, or after it, so the payload is
 * held as a value first. It also checks that writing the record back gives one fixed JSON form.
 * The builders context() and written() splice optional members into one full record, so each case
 * differs from the base in a single place. read_both_ways sends both envelope orders through
 * server_outcome and compares the results with positions stripped by message_only. Further tests
 * pin what each road does on its own: error positions, how an over-long array form fails, and what
 * the writer emits.
 */
#include "envelope_test_support.hpp"
#include "records/news_context.hpp"
#include "records/server_message.hpp"
#include "json/json_parser.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ossivane_core;
using namespace ossivane_core::stream_test;

namespace {

// One article with every field present; it is reused inside context() and in the array-form cases.
const std::string article =
    R"({"provider":"bz","article_id":"n1","headline":"FDA nod","article_time":"2024-05-01T09:00:00Z","matched_keywords":["fda"]})";

// A context with every field; `extra` is spliced in before the closing brace.
std::string context(const std::string& extra = "",
                    const std::string& articles = "[" + article + "]") {
    // `extra` must start with a comma, because it follows "keywords" directly. For example,
    // context(R"(,"news_sentiment":0.35)") ends with
    // ...,"keywords":["fda"],"news_sentiment":0.35}.
    return R"({"symbol":"ABC","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":true,"articles":)" +
           articles + R"(,"lookback_minutes":30,"keywords":["fda"])" + extra + "}";
}

// This is the article as the writer emits it. Its text matches `article` because that input
// already uses the writer's key order and a whole-second UTC time with Z.
const std::string written_article =
    R"({"provider":"bz","article_id":"n1","headline":"FDA nod","article_time":"2024-05-01T09:00:00Z","matched_keywords":["fda"]})";

// This is the expected written record. `head` and `stamp` replace the symbol and timestamp, and
// `tail` goes after "keywords", which is where the writer puts news_sentiment.
std::string written(const std::string& tail = "", const std::string& head = "ABC",
                    const std::string& stamp = "2024-05-01T12:00:00Z") {
    return R"({"symbol":")" + head + R"(","timestamp":")" + stamp +
           R"(","has_breaking_news":true,"articles":[)" + written_article +
           R"(],"lookback_minutes":30,"keywords":["fda"])" + tail + "}";
}

// The record read through the alert-stream envelope with "type" first (straight from the text) and
// with "data" first (held), written back; both roads must agree.
std::string read_both_ways(const std::string& payload) {
    // With "type" first, the variant is known before the payload starts, so the payload is read
    // from the text.
    const std::string direct = server_outcome(R"({"type":"NewsContext","data":)" + payload + "}");
    // With "data" first, the payload arrives before the variant is known, so it must be held until
    // "type" is seen.
    const std::string held = server_outcome(R"({"data":)" + payload + R"(,"type":"NewsContext"})");
    // Only the messages are compared, because the two roads report different positions for the
    // same fault.
    EXPECT_EQ(message_only(held), message_only(direct)) << payload;
    // Returns the direct outcome without its position, so the expected strings below carry no "at
    // line" suffix.
    return message_only(direct);
}

// Each case expects either "NewsContext " plus the written record or a bare error message.
// Sentiment is read as f32: an integer 1 writes as 1.0, 0.1234567891234 narrows to 0.12345679, and
// 1e39 overflows f32 and writes null. 1e400 overflows even f64 and fails as "number out of range".
// An offset such as +02:00 is moved to UTC, so 12:00 becomes 10:00Z.
TEST(NewsContext, ReadsAndWritesTheSameRecordByBothRoads) {
    // lookback_minutes is u32: 0 and 4294967295 pass, while -1, 4294967296 and 1.5 fail. A
    // fractional second of .5 writes as .500, and .123456 keeps all six digits. The array form has
    // exactly seven elements, and the sentiment must be present even when it is null. Missing
    // fields are reported in declared order, so "symbol" comes first.
    struct Case {
        const char* name;
        std::string payload;
        std::string expect;
    } cases[] = {
        {"full record", context(R"(,"news_sentiment":0.35)"),
         "NewsContext " + written(R"(,"news_sentiment":0.35)")},
        {"sentiment absent", context(), "NewsContext " + written()},
        {"sentiment null", context(R"(,"news_sentiment":null)"), "NewsContext " + written()},
        {"sentiment integer", context(R"(,"news_sentiment":1)"),
         "NewsContext " + written(R"(,"news_sentiment":1.0)")},
        {"sentiment narrowed to f32", context(R"(,"news_sentiment":0.1234567891234)"),
         "NewsContext " + written(R"(,"news_sentiment":0.12345679)")},
        {"sentiment beyond f32", context(R"(,"news_sentiment":1e39)"),
         "NewsContext " + written(R"(,"news_sentiment":null)")},
        {"sentiment beyond f64", context(R"(,"news_sentiment":1e400)"), "number out of range"},
        {"sentiment as text", context(R"(,"news_sentiment":"0.5")"),
         "invalid type: string \"0.5\", expected f32"},
        {"offset moved to utc",
         R"({"symbol":"ABC","timestamp":"2024-05-01T12:00:00+02:00","has_breaking_news":true,"articles":[)" +
             article + R"(],"lookback_minutes":30,"keywords":["fda"]})",
         "NewsContext " + written("", "ABC", "2024-05-01T10:00:00Z")},
        {"lookback zero",
         R"({"symbol":"A","timestamp":"2024-05-01 12:00:00.5 UTC","has_breaking_news":false,"articles":[],"lookback_minutes":0,"keywords":[]})",
         R"(NewsContext {"symbol":"A","timestamp":"2024-05-01T12:00:00.500Z","has_breaking_news":false,"articles":[],"lookback_minutes":0,"keywords":[]})"},
        {"lookback largest",
         R"({"symbol":"A","timestamp":"2024-05-01T12:00:00.123456Z","has_breaking_news":false,"articles":[)" +
             article + R"(],"lookback_minutes":4294967295,"keywords":[]})",
         R"(NewsContext {"symbol":"A","timestamp":"2024-05-01T12:00:00.123456Z","has_breaking_news":false,"articles":[)" +
             written_article + R"(],"lookback_minutes":4294967295,"keywords":[]})"},
        {"lookback negative",
         R"({"symbol":"A","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":-1,"keywords":[]})",
         "invalid value: integer `-1`, expected u32"},
        {"lookback too large",
         R"({"symbol":"A","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":4294967296,"keywords":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {"lookback fraction",
         R"({"symbol":"A","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":1.5,"keywords":[]})",
         "invalid type: floating point `1.5`, expected u32"},
        {"capital key is another key",
         R"({"Symbol":"A","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":1,"keywords":[]})",
         "missing field `symbol`"},
        {"unknown keys skipped", context(R"(,"extra":{"a":[1,{"b":null}]},"more":[[]])"),
         "NewsContext " + written()},
        {"symbol twice", context(R"(,"symbol":"ABC")"), "duplicate field `symbol`"},
        {"sentiment twice after null", context(R"(,"news_sentiment":null,"news_sentiment":1)"),
         "duplicate field `news_sentiment`"},
        {"bad article rejects the context",
         context(
             "",
             "[" + article +
                 R"(,{"provider":"bz","article_id":"n2","headline":"h","article_time":"2024-05-01T09:00:00Z"}])"),
         "missing field `matched_keywords`"},
        {"article time not a date",
         context(
             "",
             R"([{"provider":"bz","article_id":"n2","headline":"h","article_time":"soon","matched_keywords":[]}])"),
         "input contains invalid characters"},
        {"article null", context("", "[null]"),
         "invalid type: null, expected struct NewsContextArticle"},
        {"articles null", context("", "null"), "invalid type: null, expected a sequence"},
        {"missing fields named in order", R"({"keywords":[],"has_breaking_news":true})",
         "missing field `symbol`"},
        {"not a record", "12", "invalid type: integer `12`, expected struct NewsContext"},
        {"array form",
         R"(["ABC","2024-05-01T12:00:00Z",true,[)" + article + R"(],30,["fda"],null])",
         "NewsContext " + written()},
        {"array form with article arrays",
         R"(["ABC","2024-05-01T12:00:00Z",true,[["bz","n1","FDA nod","2024-05-01T09:00:00Z",["fda"]]],30,["fda"],0.5])",
         "NewsContext " + written(R"(,"news_sentiment":0.5)")},
        {"array form needs the sentiment", R"(["ABC","2024-05-01T12:00:00Z",true,[],30,["fda"]])",
         "invalid length 6, expected struct NewsContext with 7 elements"},
        {"short article array",
         R"(["ABC","2024-05-01T12:00:00Z",true,[["bz","n1","FDA nod","2024-05-01T09:00:00Z"]],30,[],null])",
         "invalid length 4, expected struct NewsContextArticle with 5 elements"},
    };
    for (const auto& c : cases) {
        // One test body runs every case, so the trace labels any failure with its case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_both_ways(c.payload), c.expect);
    }
}

// The array has eight elements. The direct road stops after seven and fails on the leftover
// element, the `1` at column 79, which is 29 envelope characters plus 50. The held road checks the
// array's length instead and reports at column 80, the end of the "NewsContext" name that follows
// the payload.
TEST(NewsContext, LongArrayFormFailsByTheRulesOfEachRoad) {
    const std::string eight = R"(["ABC","2024-05-01T12:00:00Z",true,[],30,[],null,1])";
    EXPECT_EQ(server_outcome(R"({"type":"NewsContext","data":)" + eight + "}"),
              "trailing characters at line 1 column 79");
    EXPECT_EQ(server_outcome(R"({"data":)" + eight + R"(,"type":"NewsContext"})"),
              "invalid length 8, expected 7 elements in sequence at line 1 column 80");
}

// Direct column 51 is the closing quote of the second "symbol" key, which is 29 envelope
// characters plus 22 of payload. Held column 56 is the end of "NewsContext", which comes after the
// 8-character "data" prefix, the 27-character payload and `,"type":`.
TEST(NewsContext, ErrorsCarryThePositionOfTheText) {
    // Straight from the text the error stands where the fault is; a held record takes the
    // position after the variant name.
    const std::string bad = R"({"symbol":"A","symbol":"A"})";
    EXPECT_EQ(server_outcome(R"({"type":"NewsContext","data":)" + bad + "}"),
              "duplicate field `symbol` at line 1 column 51");
    EXPECT_EQ(server_outcome(R"({"data":)" + bad + R"(,"type":"NewsContext"})"),
              "duplicate field `symbol` at line 1 column 56");
}

TEST(NewsContext, WriterLeavesOutAnAbsentSentimentAndEscapesTexts) {
    // news_sentiment is not set, so the first write must leave the key out entirely rather than
    // write null.
    NewsContext record{
        .symbol = "A\"B\\\n\x01é",
        .timestamp = utc_from_text("2024-05-01T12:00:00.000000001Z"),
        .has_breaking_news = false,
        .articles = {NewsContextArticle{
            "p", "id", "h", utc_from_text("1999-12-31T23:59:59.25Z"), {}}},
        .lookback_minutes = 7,
        .keywords = {"x"},
    };
    std::string out;
    write_news_context(record, out);
    EXPECT_EQ(
        out,
        R"({"symbol":"A\"B\\\n\u0001é","timestamp":"2024-05-01T12:00:00.000000001Z","has_breaking_news":false,"articles":[{"provider":"p","article_id":"id","headline":"h","article_time":"1999-12-31T23:59:59.250Z","matched_keywords":[]}],"lookback_minutes":7,"keywords":["x"]})");
    // -0.0 counts as a present value, so the key now appears at the end and keeps its sign.
    record.news_sentiment = -0.0f;
    out.clear();
    write_news_context(record, out);
    EXPECT_TRUE(out.ends_with(R"(,"keywords":["x"],"news_sentiment":-0.0})")) << out;
}

} // namespace

// Calls the text reader and the buffered decoder directly. For the good text, both must give equal
// records and the reader must consume every byte. For the bad text, both must fail with the same
// message, but only the reader adds a position.
TEST(NewsContext, TextAndHeldReadersAgreeAndOnlyTextCarriesAPosition) {
    const std::string good =
        R"({"symbol":"A","timestamp":"2024-05-01T12:00:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":1,"keywords":[]})";
    const std::string bad = "{\n\"symbol\":\"A\",\n\"lookback_minutes\":-1}";
    for (const std::string& text : {good, bad}) {
        SCOPED_TRACE(text);
        JsonReader reader(text);
        ValueIn in(reader);
        NewsContext direct;
        const bool read = read_news_context(in, direct);
        auto parsed = parse_value(text);
        // parse_value checks JSON syntax only, so it succeeds for the bad record too.
        ASSERT_TRUE(parsed);
        auto held = decode_news_context_buffered(*parsed);
        ASSERT_EQ(read, held.ok());
        if (read) {
            EXPECT_EQ(direct, *held);
            // A reader that stopped early would leave offset short of the text's length.
            EXPECT_EQ(reader.offset(), text.size());
        } else {
            EXPECT_EQ(reader.error().text(),
                      "invalid value: integer `-1`, expected u32 at line 3 column 21");
            EXPECT_EQ(held.error().text(), "invalid value: integer `-1`, expected u32");
        }
    }
}
