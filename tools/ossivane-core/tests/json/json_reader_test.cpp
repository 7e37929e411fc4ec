// The reading rules: syntax, numbers, strings, nesting, date-times and held values.
#include "json_test_support.hpp"
#include "records/alert_row.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace ossivane_core {
namespace {

using testing_json::read_held;
using testing_json::read_text;
using testing_json::ZoneGuard;

// One input text and the exact string expected from it: either a rendering of the result or an
// error message with its position.
struct Case {
    std::string text;
    std::string expected;
};

TEST(JsonReader, AlertCacheDocumentsReportExactPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[]", "ok 0"},
        {"[] \n\r\n ", "ok 0"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[{}]", "missing field `timestamp` at line 1 column 3"},
        {"[[]]", "invalid length 0, expected struct AlertRow with 44 elements at line 1 column 3"},
        {"[{\"timestamp\": 5}]",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
         "column 16"},
        {"[\n", "EOF while parsing a list at line 2 column 0"},
        // CR is an ordinary byte and columns count bytes: "é" is two.
        {"[\r\n{\"é\":1,\r\n \"symbol\":2}]",
         "invalid type: integer `2`, expected a string at line 3 column 11"},
        {"[5]", "invalid type: integer `5`, expected struct AlertRow at line 1 column 2"},
        {"[x]", "expected value at line 1 column 2"},
        {"[{},", "missing field `timestamp` at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto r = parse_alert_rows(c.text);
        // Success renders as "ok" and the row count, so one string compares both outcomes. The
        // second case shows that trailing whitespace, including CR, is accepted.
        std::string got = r ? "ok " + std::to_string(r->size()) : r.error().text();
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

// Record syntax errors point at the byte that breaks the rule. In the case with a missing colon,
// the second key quote after the space is byte 12. "[{} {}]" stops at the first record's missing
// field before the missing comma is reached, and "[1 2]" stops at the type of 1. In the last case,
// a lone low surrogate escape and an out-of-range exponent inside skipped values are both let
// through, and reading ends at the missing field on the closing brace, column 25.
TEST(JsonReader, SyntaxErrorsOfRecordsAndSkippedValues) {
    const Case cases[] = {
        {"[{\"symbol\":\"A\",}]", "trailing comma at line 1 column 16"},
        {"[{\"symbol\" \"A\"}]", "expected `:` at line 1 column 12"},
        {"[{1:2}]", "key must be a string at line 1 column 3"},
        {"[{\"symbol\":\"A\" \"x\":1}]", "expected `,` or `}` at line 1 column 16"},
        {"[{\"symbol\":\"A\",", "EOF while parsing a value at line 1 column 15"},
        {"[{\"symbol\":\"A\"", "EOF while parsing an object at line 1 column 14"},
        {"[{\"symbol\"", "EOF while parsing an object at line 1 column 10"},
        {"[{} {}]", "missing field `timestamp` at line 1 column 3"},
        {"[1 2]", "invalid type: integer `1`, expected struct AlertRow at line 1 column 2"},
        // Unknown keys: the value is checked loosely, with its own texts for a comma before a
        // bracket.
        {"[{\"x\":[1,]}]", "expected value at line 1 column 10"},
        {"[{\"x\":{\"a\":1,}}]", "key must be a string at line 1 column 14"},
        {"[{\"x\":\"a\tb\"}]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"[{\"x\":[1 2]}]", "expected `,` or `]` at line 1 column 10"},
        {"[{\"x\":{\"a\" 1}}]", "expected `:` at line 1 column 12"},
        {"[{\"x\":nul}]", "expected ident at line 1 column 10"},
        {"[{\"x\":\"\\q\"}]", "invalid escape at line 1 column 9"},
        {"[{\"x\":[[[", "EOF while parsing a list at line 1 column 9"},
        {"[{\"x\":\"\\udc00\",\"y\":1e999}]", "missing field `timestamp` at line 1 column 25"},
    };
    for (const auto& c : cases) {
        auto r = parse_alert_rows(c.text);
        // Only the error text is compared, and every case here is expected to fail.
        EXPECT_EQ(r ? "ok" : r.error().text(), c.expected) << c.text;
    }
}

// A number's class follows its text, not the target. "-0", "1.0" and "1e3" are floating point and
// are refused as i64 even when integral. Out-of-range integers differ by sign: 9223372036854775808
// stays an integer and fails as "invalid value". A value below the i64 minimum, or above the u64
// maximum, becomes a float and fails as "invalid type", shown as the rounded double.
TEST(JsonReader, NumbersKeepTheirClassAndRange) {
    EXPECT_EQ(read_text<std::int64_t>("-0"),
              "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
    EXPECT_EQ(read_text<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(read_text<std::int64_t>("-9223372036854775808"), "-9223372036854775808");
    EXPECT_EQ(read_text<std::int64_t>("1.0"),
              "invalid type: floating point `1.0`, expected i64 at line 1 column 3");
    EXPECT_EQ(read_text<std::int64_t>("1e3"),
              "invalid type: floating point `1000.0`, expected i64 at line 1 column 3");
    EXPECT_EQ(
        read_text<std::int64_t>("-9223372036854775809"),
        "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 20");
    EXPECT_EQ(read_text<std::uint32_t>("-1"),
              "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(read_text<std::uint32_t>("4294967295"), "4294967295");
    EXPECT_EQ(read_text<std::uint32_t>("4294967296"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(read_text<std::int32_t>("2147483648"),
              "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
    EXPECT_EQ(read_text<std::int32_t>("-2147483648"), "-2147483648");
    EXPECT_EQ(read_text<std::uint8_t>("256"),
              "invalid value: integer `256`, expected u8 at line 1 column 3");
    EXPECT_EQ(read_text<std::uint64_t>("18446744073709551615"), "18446744073709551615");
    EXPECT_EQ(
        read_text<std::uint64_t>("18446744073709551616"),
        "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20");
    // Integers widen to f64 and print with ".0". Underflow rounds to zero and keeps the sign.
    // Overflow is an error at the number's last byte, column 5 for "1e400" and column 10 for
    // "-123.4e307".
    EXPECT_EQ(read_text<double>("12"), "12.0");
    EXPECT_EQ(read_text<double>("1e-400"), "0.0");
    EXPECT_EQ(read_text<double>("-1e-400"), "-0.0");
    EXPECT_EQ(read_text<double>("0.00001e-320"), "0.0");
    EXPECT_EQ(read_text<double>("1e400"), "number out of range at line 1 column 5");
    EXPECT_EQ(read_text<double>("-123.4e307"), "number out of range at line 1 column 10");
    EXPECT_EQ(read_text<double>("\"12.5\""),
              "invalid type: string \"12.5\", expected f64 at line 1 column 6");
    // A leading zero fails at the following digit, column 2 for "012". A "+" or "." cannot begin a
    // value, so those fail at column 1 as "expected value". A dot or exponent without digits fails
    // at the byte that should be a digit, or at the last byte when the text ends there, as "1e"
    // does at column 2.
    EXPECT_EQ(read_text<double>("012"), "invalid number at line 1 column 2");
    EXPECT_EQ(read_text<double>("+1"), "expected value at line 1 column 1");
    EXPECT_EQ(read_text<double>(".5"), "expected value at line 1 column 1");
    EXPECT_EQ(read_text<double>("1."), "invalid number at line 1 column 2");
    EXPECT_EQ(read_text<double>("1.x"), "invalid number at line 1 column 3");
    EXPECT_EQ(read_text<double>("1e"), "invalid number at line 1 column 2");
    EXPECT_EQ(read_text<double>("1e+x"), "invalid number at line 1 column 4");
    EXPECT_EQ(read_text<double>("-"), "invalid number at line 1 column 1");
    EXPECT_EQ(read_text<double>("true"),
              "invalid type: boolean `true`, expected f64 at line 1 column 4");
    // A container read as f64 is reported before its bracket, after any leading whitespace: column
    // 0 for "[1]" and column 2 for "  {}".
    EXPECT_EQ(read_text<double>("[1]"), "invalid type: sequence, expected f64 at line 1 column 0");
    EXPECT_EQ(read_text<double>("  {}"), "invalid type: map, expected f64 at line 1 column 2");
    EXPECT_EQ(read_text<double>("5 x"), "trailing characters at line 1 column 3");

    // read_document yields an error only on failure, so ASSERT_FALSE means the read worked. Past
    // float's range the value becomes an infinity of the same sign rather than an error, while the
    // largest finite float reads exactly.
    float f = 0;
    ASSERT_FALSE(read_document("1e39", [&](ValueIn& in) { return in.read(f); }));
    EXPECT_TRUE(std::isinf(f) && f > 0);
    ASSERT_FALSE(read_document("-1e39", [&](ValueIn& in) { return in.read(f); }));
    EXPECT_TRUE(std::isinf(f) && f < 0);
    ASSERT_FALSE(read_document("3.4028235e38", [&](ValueIn& in) { return in.read(f); }));
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    EXPECT_EQ(read_text<float>("0.35"), "0.35");
    EXPECT_EQ(read_text<float>("1"), "1.0");
}

// Digits are read eight at a time where eight stand together: every run length, and a non-digit
// at each place of a window, must read as the nearest value or fail where a byte-wise read does.
TEST(JsonReader, LongDigitRunsReadLikeAByteWiseReader) {
    // Each text is read and compared with std::from_chars, which rounds correctly. The list
    // crosses the eight-digit boundary before and after the dot, and includes negative values,
    // exponents and long mantissas.
    const char* exact[] = {
        "7",
        "12345678",
        "123456789",
        "1234567812345678",
        "1234567890123456789",
        "12345678901234567890",
        "98765432109876543210",
        "9007199254740993",
        "-12345678",
        "0.12345678",
        "0.1234567812345678",
        "123.45678901234567",
        "0.30000000000000004",
        "9007199254740993.0",
        "-0.000000001234567891234",
        "1.00000000000000011102230246251565404236316680908203125",
        "12345678.87654321e-3",
        "4.9406564584124654e-324",
    };
    for (const char* text : exact) {
        SCOPED_TRACE(text);
        double got = -1;
        ASSERT_FALSE(read_document(text, [&](ValueIn& in) { return in.read(got); }));
        double want = 0;
        std::string_view t(text);
        ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), want).ec, std::errc());
        // memcmp rather than == so that every bit, a zero's sign included, must match.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " != " << want;
    }
    // Integer targets go through the same digit runs. The last value is above u64's maximum, so it
    // turns into a float, printed as the nearest double.
    EXPECT_EQ(read_text<std::uint64_t>("1234567812345678"), "1234567812345678");
    EXPECT_EQ(read_text<std::uint64_t>("12345678901234567890"), "12345678901234567890");
    EXPECT_EQ(read_text<std::int64_t>("-1234567812345678"), "-1234567812345678");
    EXPECT_EQ(
        read_text<std::uint64_t>("98765432109876543210"),
        "invalid type: floating point `98765432109876543488.0`, expected u64 at line 1 column 20");

    // A non-digit inside a run of eight stops the number exactly there: the 'a' in "1234567a8" is
    // byte 8, and it is reported at column 8. In "1.12345678.5" the second dot, byte 11, is
    // trailing, and in "1.2345678e" the bare exponent fails at its own byte, 10.
    const std::vector<Case> broken = {
        {"12345678a", "trailing characters at line 1 column 9"},
        {"1234567a8", "trailing characters at line 1 column 8"},
        {"1.2345678a", "trailing characters at line 1 column 10"},
        {"1.234567a8", "trailing characters at line 1 column 9"},
        {"1.2345678e", "invalid number at line 1 column 10"},
        {"01234567", "invalid number at line 1 column 2"},
        {"1.12345678.5", "trailing characters at line 1 column 11"},
        {"12345678 12345678", "trailing characters at line 1 column 10"},
    };
    for (const auto& c : broken)
        EXPECT_EQ(read_text<double>(c.text), c.expected) << c.text;
}

TEST(JsonReader, StringsEscapesAndLiterals) {
    const Case cases[] = {
        {"\"a\\\"\\\\\\/\\b\\f\\n\\r\\tz\"", "\"a\\\"\\\\/\\b\\f\\n\\r\\tz\""},
        {"\"\\u00e9\\u00E9\\ud83d\\ude00\"", "\"éé😀\""},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "invalid escape at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        // A high surrogate pairs with a low one, the range's ends included, and with nothing
        // else: not a character past the low range, another high one, the string's or text's end.
        {"\"\\udbff\\udfff\\ud800\\udc00\"", "\"\xF4\x8F\xBF\xBF\xF0\x90\x80\x80\""},
        {"\"\\ud83d\\ue000\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud83d\\udbff\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud83d", "EOF while parsing a string at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"null", "null"},
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"\"é\" x", "trailing characters at line 1 column 6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text<std::optional<std::string>>(c.text), c.expected) << c.text;

    // A literal cut short at the end fails as EOF, "nul" at column 3; a wrong letter fails as a
    // bad ident at that letter, column 4 in "trux" and "nulx".
    EXPECT_EQ(read_text<bool>("trux"), "expected ident at line 1 column 4");
    EXPECT_EQ(read_text<bool>("false"), "false");
    EXPECT_EQ(read_text<bool>("\"true\""),
              "invalid type: string \"true\", expected a boolean at line 1 column 6");
    // Messages name strings with their control characters escaped.
    EXPECT_EQ(
        read_text<bool>("\"a\\n\\u0000\\u001b\\\"\\\\\""),
        "invalid type: string \"a\\n\\0\\u{1b}\\\"\\\\\", expected a boolean at line 1 column 21");
    // Raw bytes (server answers) must be UTF-8 inside read strings, not inside skipped ones.
    EXPECT_EQ(read_text<std::string>("\"\xff\"", true),
              "invalid unicode code point at line 1 column 3");
    // The trailing argument of read_text turns the UTF-8 check on. With it off, the byte passes
    // through unchanged.
    EXPECT_EQ(read_text<std::string>("\"\xff\"", false), "\"\xff\"");
    // With the check on, a bad byte in the value of an unknown key is skipped without complaint.
    // The read ends at the missing field, and column 10 is the closing brace.
    auto skipped = read_document(
        "[{\"x\":\"\xff\"}]",
        [](ValueIn& in) {
            std::vector<AlertRow> rows;
            return read_alert_rows(in, rows);
        },
        true);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->text(), "missing field `timestamp` at line 1 column 10");
}

// Each '[' or '{' takes one level. 127 pass, and the 128th opener fails at its own column, 128,
// whether it is a '[' or the '{' after 127 brackets.
TEST(JsonReader, NestingAllowsLevel127AndRefuses128) {
    auto nested = [](int n) {
        return std::string(std::size_t(n), '[') + std::string(std::size_t(n), ']');
    };
    EXPECT_TRUE(parse_value(nested(127)).ok());
    auto deep = parse_value(nested(128));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
    auto deep_object = parse_value(std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'));
    ASSERT_FALSE(deep_object.ok());
    EXPECT_EQ(deep_object.error().text(), "recursion limit exceeded at line 1 column 128");

    // Skipped values take no levels and no call stack.
    std::string unknown = "[{\"x\":" + nested(10000) + ",\"y\":" + std::string(5000, '[') +
                          "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}" +
                          std::string(5000, ']') + "}]";
    // The error is the missing field, so the reader got past the 10000- and 5000-deep skipped
    // values to the record's end. Only message is compared, which leaves the column out.
    auto r = parse_alert_rows(unknown);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing field `timestamp`");
}

// parse_value keeps the members in text order, duplicates included. A non-negative integer becomes
// UInt, a negative one Int, and "-0" a Float with its sign bit set. find returns the later "a",
// the null.
TEST(JsonReader, HeldValuesKeepKindsAndDuplicates) {
    auto v = parse_value("{\"a\":1,\"b\":-2,\"c\":-0,\"d\":2.5,\"a\":null,\"e\":[true,\"x\"]}");
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->members.size(), 6u);
    EXPECT_EQ(v->members[0].value.kind, BufferedValue::Kind::UInt);
    EXPECT_EQ(v->members[1].value.kind, BufferedValue::Kind::Int);
    EXPECT_EQ(v->members[2].value.kind, BufferedValue::Kind::Float);
    EXPECT_TRUE(std::signbit(v->members[2].value.number));
    EXPECT_TRUE(v->find("a")->is_null());

    std::string out;
    write_value(out, *v);
    // Plain writing repeats the input order and both "a" members, and writes -0 as "-0.0".
    EXPECT_EQ(out, "{\"a\":1,\"b\":-2,\"c\":-0.0,\"d\":2.5,\"a\":null,\"e\":[true,\"x\"]}");
    out.clear();
    // Sorted writing emits a single "a", the later null one, with the keys in order.
    write_value(out, *v, KeyOrder::Sorted);
    EXPECT_EQ(out, "{\"a\":null,\"b\":-2,\"c\":-0.0,\"d\":2.5,\"e\":[true,\"x\"]}");
    // keep_last_duplicates drops the earlier "a" and leaves the later one where it stood, after
    // "d", so six members become five.
    keep_last_duplicates(*v);
    out.clear();
    write_value(out, *v);
    EXPECT_EQ(out, "{\"b\":-2,\"c\":-0.0,\"d\":2.5,\"a\":null,\"e\":[true,\"x\"]}");

    // Held parsing calls a comma before a closing bracket "trailing comma", unlike the skip path
    // in record reading.
    EXPECT_EQ(parse_value("[1,]").error().text(), "trailing comma at line 1 column 4");
    EXPECT_EQ(parse_value("{\"a\":1,}").error().text(), "trailing comma at line 1 column 8");
    EXPECT_EQ(parse_value("{\"a\":1,").error().text(),
              "EOF while parsing a value at line 1 column 7");

    // The same type rules as text, without a position.
    EXPECT_EQ(read_held<std::int64_t>(BufferedValue::from_float(1.0)),
              "invalid type: floating point `1.0`, expected i64");
    EXPECT_EQ(read_held<std::int64_t>(BufferedValue::from_uint(9223372036854775808u)),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(read_held<std::uint32_t>(BufferedValue::from_int(-1)),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_held<double>(BufferedValue::from_int(-3)), "-3.0");
    EXPECT_EQ(read_held<bool>(BufferedValue::from_string("true")),
              "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(read_held<std::vector<std::string>>(BufferedValue{}),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(read_held<std::vector<std::string>>(BufferedValue::object()),
              "invalid type: map, expected a sequence");
}

// read_document's result is empty on success, so text_tier looks the name up only then. The index
// starts at 99 so that a success which never wrote it would not show a real name. The text form
// takes a name string or a one-key object whose value is null. A second key or a comma fails at
// the byte before the comma: column 9, the last letter of null, and column 10, the space.
TEST(JsonReader, EnumerationsAsStringsAndObjects) {
    auto text_tier = [](std::string_view text) {
        std::size_t index = 99;
        JsonStatus st =
            read_document(text, [&](ValueIn& in) { return in.read_enum(ALERT_TIER_ENUM, index); });
        return st ? st->text() : std::string(ALERT_TIER_NAMES[index]);
    };
    const Case text_cases[] = {
        {"\"B\"", "B"},
        {"{\"B\":null}", "B"},
        {" { \"C\" : null } ", "C"},
        {"\"D\"", "unknown variant `D`, expected one of `A`, `B`, `C` at line 1 column 3"},
        {"\"b\"", "unknown variant `b`, expected one of `A`, `B`, `C` at line 1 column 3"},
        {"{\"B\":{}}", "invalid type: map, expected unit at line 1 column 5"},
        {"{\"B\":1}", "invalid type: integer `1`, expected unit at line 1 column 6"},
        {"{\"B\":null,\"C\":null}", "expected value at line 1 column 9"},
        {"{\"B\":null ,", "expected value at line 1 column 10"},
        {"{\"B\":null", "EOF while parsing an object at line 1 column 9"},
        {"{\"X\":null}", "unknown variant `X`, expected one of `A`, `B`, `C` at line 1 column 4"},
        {"{1:null}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {"{}", "expected value at line 1 column 2"},
        {"{\"B\" null}", "expected `:` at line 1 column 6"},
        {"null", "expected value at line 1 column 1"},
        {"  [\"B\"]", "expected value at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : text_cases)
        EXPECT_EQ(text_tier(c.text), c.expected) << c.text;

    // The held form is looser, because an empty object counts as unit, so {"B":{}} reads as B. Any
    // object without exactly one key, and any value that is neither a string nor a map, is
    // refused, with no position.
    auto held_tier = [](std::string_view text) {
        BufferedValue v = parse_value(text).value();
        std::size_t index = 99;
        JsonError error;
        ValueIn in(v, HeldRole::Payload, error);
        return in.read_enum(ALERT_TIER_ENUM, index) ? std::string(ALERT_TIER_NAMES[index])
                                                    : error.text();
    };
    const Case held_cases[] = {
        {"\"A\"", "A"},
        {"{\"B\":null}", "B"},
        {"{\"B\":{}}", "B"},
        {"{\"B\":{\"x\":1}}", "invalid type: map, expected unit"},
        {"{\"B\":[]}", "invalid type: sequence, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"B\":null,\"C\":null}", "invalid value: map, expected map with a single key"},
        {"\"D\"", "unknown variant `D`, expected one of `A`, `B`, `C`"},
        {"null", "invalid type: null, expected string or map"},
        {"[\"B\"]", "invalid type: sequence, expected string or map"},
        {"1.5", "invalid type: floating point `1.5`, expected string or map"},
    };
    for (const auto& c : held_cases)
        EXPECT_EQ(held_tier(c.text), c.expected) << c.text;
}

TEST(JsonReader, DateTimesReadLenientlyAndWriteInTheZone) {
    ZoneGuard utc("UTC0");
    const Case cases[] = {
        {"2024-05-01T13:30:00Z", "2024-05-01T13:30:00Z"},
        {"2024-05-01 13:30:00.5+02:00", "2024-05-01T11:30:00.500Z"},
        {"2024-05-01t13:30:00-0400", "2024-05-01T17:30:00Z"},
        {"2024-5-1T9:30:00 UTC", "2024-05-01T09:30:00Z"},
        {"2024-05-01 13:30:00 utc", "2024-05-01T13:30:00Z"},
        {" 2024 - 05 - 01T 13 : 30 : 00 z ", "2024-05-01T13:30:00Z"},
        {"2024-05-01T13:30:00.1234567891Z", "2024-05-01T13:30:00.123456789Z"},
        {"2024-05-01T13:30:00.1234567Z", "2024-05-01T13:30:00.123456700Z"},
        {"2024-05-01T13:30:00.123Z", "2024-05-01T13:30:00.123Z"},
        {"2024-05-01T13:30:00.000120Z", "2024-05-01T13:30:00.000120Z"},
        {"2024-05-01T13:30:00\xE2\x88\x92"
         "01:00",
         "2024-05-01T14:30:00Z"},
        {"2024-05-01T13:30:00+01 : 30", "2024-05-01T12:00:00Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2024-05-01T23:59:60Z", "2024-05-01T23:59:60Z"},
        {"24-05-01T00:00:00Z", "0024-05-01T00:00:00Z"},
        {"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z"},
        {"-0001-01-01T00:00:00Z", "-0001-01-01T00:00:00Z"},
        {"2024-05-01T13:30:00", "premature end of input"},
        {"2024-05-01T13:30:00+01", "premature end of input"},
        {"2024-05-01T13:30:00.Z", "input contains invalid characters"},
        {"2024-05-01T13:30:00 .5Z", "input contains invalid characters"},
        {"2024-05-01 T13:30:00Z", "input contains invalid characters"},
        {"2024-05-01X13:30:00Z", "input contains invalid characters"},
        {"20245-05-01T13:30:00Z", "input contains invalid characters"},
        {"2024-05-01T13:30:00Z x", "trailing input"},
        {"2024-13-01T00:00:00Z", "input is out of range"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-05-01T13:60:00Z", "input is out of range"},
        {"2024-05-01T13:30:00+24:00", "input is out of range"},
        {"2024-05-01T13:30:00+01:60", "input is out of range"},
        {"", "premature end of input"},
    };
    for (const auto& c : cases) {
        UtcDateTime t;
        std::string_view error;
        std::string got;
        // A two-digit year is taken as written, 24 as 0024. Years past 9999 get a plus sign, and
        // year -1 is written -0001. An offset needs its minutes, so "+01" alone ends early, while
        // +24:00, a minute of 60 and 29 February 2023 are out of range.
        if (parse_date_time(c.text, t, error))
            append_date_time(got, t);
        else
            got = error;
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // LocalDateTime also needs an offset, and the error falls on the closing quote, column 21.
    // Under UTC0 the result is written with Z.
    EXPECT_EQ(read_text<LocalDateTime>("\"2024-05-01T13:30:00\""),
              "premature end of input at line 1 column 21");
    EXPECT_EQ(read_text<LocalDateTime>("5"), "invalid type: integer `5`, expected an RFC 3339 "
                                             "formatted date and time string at line 1 column 1");
    EXPECT_EQ(read_text<LocalDateTime>("\"2024-05-01T13:30:00+02:00\""),
              "\"2024-05-01T11:30:00Z\"");
}

// The writer's own form is read on a short path: each text there must give what its lenient
// spelling gives, and a text out of range the lenient reader's message.
TEST(JsonReader, WrittenDateTimesReadLikeTheirLenientSpelling) {
    const std::vector<std::pair<std::string, std::string>> same = {
        {"2024-05-01T13:30:00Z", "2024-05-01 13:30:00 utc"},
        {"2024-02-29T23:59:59.999999999-23:59", "2024-02-29 23:59:59.999999999 -2359"},
        {"0000-01-01T00:00:00.5+00:01", "0-1-1t0:0:0.500 +0001"},
        {"9999-12-31T23:59:59.123456+14:00", "9999-12-31 23:59:59.123456 +1400"},
        {"1969-12-31T23:59:59.000000001Z", "1969-12-31 23:59:59.000000001z"},
    };
    for (const auto& [written, lenient] : same) {
        // a and b start with different values, so equality shows that both parses wrote the same
        // instant. The pairs cover both offset signs, year 0 and a date before 1970.
        UtcDateTime a{-1, 1}, b{-2, 2};
        std::string_view error;
        ASSERT_TRUE(parse_date_time(written, a, error)) << written << ": " << error;
        ASSERT_TRUE(parse_date_time(lenient, b, error)) << lenient << ": " << error;
        EXPECT_EQ(a, b) << written;
    }
    // Malformed and out-of-range texts in the written form, such as 24:00 and 31 April, must fail
    // with the lenient reader's message.
    const std::vector<Case> refused = {
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-04-31T00:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T13:60:00Z", "input is out of range"},
        {"2024-05-01T13:30:00+24:00", "input is out of range"},
        {"2024-05-01T13:30:00+01:60", "input is out of range"},
        {"2024-00-01T13:30:00Z", "input is out of range"},
        {"2024-05-01T13:30:00.Z", "input contains invalid characters"},
        {"2024-05-01T13:30:00Zx", "trailing input"},
        {"2024-05-01T13:30:00+01", "premature end of input"},
    };
    for (const auto& c : refused) {
        UtcDateTime out;
        std::string_view error;
        EXPECT_FALSE(parse_date_time(c.text, out, error)) << c.text;
        EXPECT_EQ(error, c.expected) << c.text;
    }
    // A leap second is kept by carrying a whole second in nanos, so 23:59:60 gives nanos of
    // 1'000'000'000.
    UtcDateTime leap;
    std::string_view error;
    ASSERT_TRUE(parse_date_time("2016-12-31T23:59:60Z", leap, error));
    EXPECT_EQ(leap.nanos, 1'000'000'000u);
}

// A zone changed under the running program is taken up when the rules are read again: at once when
// refresh_local_zone says so, else at the first new quarter hour a minute after the last reading.
TEST(JsonReader, LocalDateTimesTakeTheZoneOffsetAtTheInstant) {
    // January steps get +01:00 and May steps +02:00, so the offset is the one in force at the
    // instant. At 59 s the unannounced switch to New York is not seen yet, because under a minute
    // has passed since the reading at 0. At 61 s, with 14:00 a new quarter hour, the switch shows
    // as -04:00. The refresh at 62 s applies IST-5:30 at once. The return to Berlin at 121 s, only
    // 59 s after that reading, is missed until 200 s.
    testing_json::ManualZoneClock clock;
    ZoneGuard zone(testing_json::BERLIN);
    enum class Change { None, Refreshed, Unannounced };
    const struct {
        Change change;
        const char* tz;
        std::int64_t at_second; // on the rules' clock, which the guard started at 0
        const char* text;
        const char* expected;
    } steps[] = {
        {Change::None, "", 0, "2024-05-01T13:30:00Z", "2024-05-01T15:30:00+02:00"},
        {Change::None, "", 0, "2024-01-15T12:00:00.5-05:00", "2024-01-15T18:00:00.500+01:00"},
        {Change::Unannounced, "EST5EDT,M3.2.0,M11.1.0", 59, "2024-05-01T13:45:00Z",
         "2024-05-01T15:45:00+02:00"},
        {Change::None, "", 61, "2024-05-01T14:00:00Z", "2024-05-01T10:00:00-04:00"},
        {Change::Refreshed, "IST-5:30", 62, "2024-01-15T12:00:00Z", "2024-01-15T17:30:00+05:30"},
        {Change::Unannounced, testing_json::BERLIN, 121, "2024-05-01T14:15:00Z",
         "2024-05-01T19:45:00+05:30"},
        {Change::None, "", 200, "2024-05-01T14:30:00Z", "2024-05-01T16:30:00+02:00"},
    };
    // setenv only changes the environment; the reader sees it only after refresh_local_zone or the
    // timed re-read.
    for (const auto& s : steps) {
        clock.set_seconds(s.at_second);
        if (s.change != Change::None)
            ::setenv("TZ", s.tz, 1);
        if (s.change == Change::Refreshed)
            refresh_local_zone();
        EXPECT_EQ(read_text<LocalDateTime>(std::string("\"") + s.text + "\""),
                  std::string("\"") + s.expected + "\"")
            << s.text << " at " << s.at_second << " s";
    }
    // UtcDateTime output ignores the local zone, whatever rule is in force at the end.
    EXPECT_EQ(read_text<UtcDateTime>("\"2024-03-01T00:00:00-05:00\""), "\"2024-03-01T05:00:00Z\"");
}

TEST(JsonReader, LocalOffsetChangesInsideOneQuarterHour) {
    // Summer time starts at 01:10 UTC here, in the middle of a quarter hour.
    ZoneGuard odd("CET-1CEST,M3.5.0/2:10,M10.5.0/3");
    // The offset switches exactly at 01:10:00, and one second earlier still gives +01:00. 01:05
    // shares the change's quarter hour but comes before it, so it keeps +01:00, while 01:20 gets
    // +02:00.
    EXPECT_EQ(read_text<LocalDateTime>("\"2024-03-31T01:09:59Z\""),
              "\"2024-03-31T02:09:59+01:00\"");
    EXPECT_EQ(read_text<LocalDateTime>("\"2024-03-31T01:10:00Z\""),
              "\"2024-03-31T03:10:00+02:00\"");
    EXPECT_EQ(read_text<LocalDateTime>("\"2024-03-31T01:05:00Z\""),
              "\"2024-03-31T02:05:00+01:00\"");
    EXPECT_EQ(read_text<LocalDateTime>("\"2024-03-31T01:20:00Z\""),
              "\"2024-03-31T03:20:00+02:00\"");
}

// The worker reads the offset under Berlin, +2 h, then waits for the switch and reads again on its
// own thread, where it must see New York's -4 h.
TEST(JsonReader, ZoneReadAgainReachesEveryThread) {
    constexpr std::int64_t MAY1 = 1714570200; // 2024-05-01T13:30:00Z
    constexpr auto BOUND = std::chrono::minutes(1);
    ZoneGuard berlin(testing_json::BERLIN);
    std::promise<std::int32_t> before, after;
    std::promise<void> switched;
    auto before_f = before.get_future();
    auto after_f = after.get_future();
    auto switched_f = switched.get_future();
    // The worker keeps its window of the instant under the first zone, then asks again.
    std::thread worker([&] {
        before.set_value(local_offset_at(MAY1));
        // If the switch does not come within a minute, the int32 minimum is stored so the
        // expectation fails rather than the join hanging.
        if (switched_f.wait_for(BOUND) != std::future_status::ready) {
            after.set_value(std::numeric_limits<std::int32_t>::min());
            return;
        }
        after.set_value(local_offset_at(MAY1));
    });
    const auto first = before_f.wait_for(BOUND);
    std::int32_t in_new_york = 0;
    {
        // The guard stays in scope through the join, so the worker's second read happens under New
        // York rules.
        ZoneGuard new_york("EST5EDT,M3.2.0,M11.1.0");
        switched.set_value();
        worker.join(); // bounded: the worker's one wait is
        in_new_york = after_f.get();
    }
    // The ASSERT comes after the join, because a failing ASSERT returns from the test, and
    // destroying a joinable std::thread calls std::terminate.
    ASSERT_EQ(first, std::future_status::ready);
    EXPECT_EQ(before_f.get(), 2 * 3600);
    EXPECT_EQ(in_new_york, -4 * 3600);
}

} // namespace
} // namespace ossivane_core
