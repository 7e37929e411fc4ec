/*
 * Checks news article messages carried under the "Article" envelope variant. news_record_both_ways
 * reads a payload with the variant named before and after it, and gives "Article " plus the
 * written JSON or a bare error. article_id, source, headline and timestamp are required. symbols
 * defaults to an empty list, and the other four texts default to null. Further tests cover
 * escaping in the writer, the list writer that joins records into one array, and
 * object_with_symbols.
 */
#include "envelope_test_support.hpp"
#include "records/news_message.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ossivane_core;
using namespace ossivane_core::stream_test;

namespace {

// This is what a record with only the four required keys writes: "symbols" as [] and each optional
// text as null. The key order is fixed whatever order the input used.
const std::string minimal_written =
    R"(Article {"article_id":"a","source":"s","symbols":[],"headline":"h","summary":null,"url":null,"author":null,"timestamp":"t","created_at":null})";

// "every key" gives the keys in reverse, and the output still follows the declared order. Repeated
// symbols such as "X","Y","X" are kept as given. timestamp is plain text, so "2024" and "" pass,
// while a number fails. When source and timestamp are both missing, source is named first. The
// array form accepts nine elements, or eight with created_at left out, and anything shorter fails.
TEST(NewsArticleMessage, ReadsTheSameRecordByBothRoads) {
    struct Case {
        const char* name;
        std::string payload;
        std::string expect;
    } cases[] = {
        {"required keys only", R"({"article_id":"a","source":"s","headline":"h","timestamp":"t"})",
         minimal_written},
        {"every key",
         R"({"created_at":"c","author":"w","url":"u","summary":"m","timestamp":"2024","headline":"h","symbols":["X","Y","X"],"source":"s","article_id":"a"})",
         R"(Article {"article_id":"a","source":"s","symbols":["X","Y","X"],"headline":"h","summary":"m","url":"u","author":"w","timestamp":"2024","created_at":"c"})"},
        {"nulls give none",
         R"({"article_id":"a","source":"s","headline":"h","timestamp":"t","summary":null,"url":null,"author":null,"created_at":null})",
         minimal_written},
        {"unknown key skipped",
         R"({"article_id":"a","source":"s","headline":"h","timestamp":"t","content":{"x":[1]}})",
         minimal_written},
        {"empty timestamp kept", R"({"article_id":"a","source":"","headline":"h","timestamp":""})",
         R"(Article {"article_id":"a","source":"","symbols":[],"headline":"h","summary":null,"url":null,"author":null,"timestamp":"","created_at":null})"},
        {"symbols null",
         R"({"article_id":"a","source":"s","headline":"h","timestamp":"t","symbols":null})",
         "invalid type: null, expected a sequence"},
        {"symbol not a string",
         R"({"article_id":"a","source":"s","headline":"h","timestamp":"t","symbols":["A",1]})",
         "invalid type: integer `1`, expected a string"},
        {"summary twice",
         R"({"article_id":"a","source":"s","headline":"h","timestamp":"t","summary":null,"summary":"x"})",
         "duplicate field `summary`"},
        {"headline missing", R"({"article_id":"a","source":"s","timestamp":"t"})",
         "missing field `headline`"},
        {"source and timestamp missing", R"({"article_id":"a","headline":"h"})",
         "missing field `source`"},
        {"timestamp as number", R"({"article_id":"a","source":"s","headline":"h","timestamp":5})",
         "invalid type: integer `5`, expected a string"},
        {"array of nine", R"(["a","s",["X"],"h","m","u","w","t","c"])",
         R"(Article {"article_id":"a","source":"s","symbols":["X"],"headline":"h","summary":"m","url":"u","author":"w","timestamp":"t","created_at":"c"})"},
        {"array of eight", R"(["a","s",[],"h",null,null,null,"t"])", minimal_written},
        {"array of seven", R"(["a","s",[],"h",null,null,null])",
         "invalid length 7, expected struct NewsArticleMessage with 9 elements"},
        {"array of five", R"(["a","s",[],"h",null])",
         "invalid length 7, expected struct NewsArticleMessage with 9 elements"},
        {"array of three", R"(["a","s",[]])",
         "invalid length 3, expected struct NewsArticleMessage with 9 elements"},
        {"array of two", R"(["a","s"])",
         "invalid length 3, expected struct NewsArticleMessage with 9 elements"},
        {"array of one", R"(["a"])",
         "invalid length 1, expected struct NewsArticleMessage with 9 elements"},
        {"empty array", R"([])",
         "invalid length 0, expected struct NewsArticleMessage with 9 elements"},
        {"array with null symbols", R"(["a","s",null,"h",null,null,null,"t"])",
         "invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        // The trace names the failing case, since every case shares this loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(news_record_both_ways(c.payload), c.expect);
    }
}

// With ten elements, the direct road fails at the extra `1`, column 66, which is 25 envelope
// characters plus 41. The held road reports the length at column 67, the end of "Article" after
// the payload.
TEST(NewsArticleMessage, LongArrayFailsByTheRulesOfEachRoad) {
    EXPECT_EQ(
        news_outcome(R"({"type":"Article","data":["a","s",[],"h",null,null,null,"t",null,1]})"),
        "trailing characters at line 1 column 66");
    EXPECT_EQ(
        news_outcome(R"({"data":["a","s",[],"h",null,null,null,"t",null,1],"type":"Article"})"),
        "invalid length 10, expected 9 elements in sequence at line 1 column 67");
}

TEST(NewsArticleMessage, WriterEscapesTextsAndListsEveryKey) {
    const NewsArticleMessage record{
        .article_id = "1",
        .source = "bz",
        .symbols = {"A\"", "\\B"},
        .headline = "tab\there\b\f\r\n\x1f/é😀",
        .url = "https://x.example/?a=1&b=<2>",
        .timestamp = "2024-05-01T13:30:00Z",
    };
    std::string out;
    write_news_article(record, out);
    EXPECT_EQ(
        out,
        R"({"article_id":"1","source":"bz","symbols":["A\"","\\B"],"headline":"tab\there\b\f\r\n\u001f/é😀","summary":null,"url":"https://x.example/?a=1&b=<2>","author":null,"timestamp":"2024-05-01T13:30:00Z","created_at":null})");
}

TEST(NewsArticleMessage, ListIsOneArrayOfRecords) {
    std::string out;
    // An empty list still writes a pair of brackets.
    write_news_articles({}, out);
    EXPECT_EQ(out, "[]");
    const NewsArticleMessage a{.article_id = "1", .source = "s", .headline = "h", .timestamp = "t"};
    const NewsArticleMessage list[] = {a, a};
    out.clear();
    write_news_articles(list, out);
    const std::string one =
        R"({"article_id":"1","source":"s","symbols":[],"headline":"h","summary":null,"url":null,"author":null,"timestamp":"t","created_at":null})";
    // Records are joined by a bare comma with no spaces.
    EXPECT_EQ(out, "[" + one + "," + one + "]");
}

// An empty list writes as [], and entries are escaped as in records: the newline becomes \n and é
// stays raw.
TEST(NewsArticleMessage, SymbolsFieldWritesIntoAnOpenObject) {
    EXPECT_EQ(object_with_symbols({}), R"({"symbols":[]})");
    EXPECT_EQ(object_with_symbols({"AAPL", "é\n"}), R"({"symbols":["AAPL","é\n"]})");
}

} // namespace
