// The alert record: its exact JSON form, both readers and the array form.
#include "json_test_support.hpp"
#include "records/alert_row.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace ossivane_core {
namespace {

using testing_json::ZoneGuard;

// 2024-05-01T13:30:00Z
constexpr std::int64_t MAY_FIRST = 1714570200;

AlertRow minimal_row() {
    AlertRow r;
    r.timestamp = {MAY_FIRST, 0, 0};
    r.symbol = "AAPL";
    r.alert_type = AlertType::hod_break;
    r.alert_type_code = U'H';
    r.alert_type_display = "HOD Break";
    r.price = 12;
    r.move_amount = 0.5;
    r.move_percent = 4.25;
    r.volume = 1200;
    r.volume_display = "1.2K";
    r.volume_ratio = 3;
    r.tier = AlertTier::A;
    r.tier_display = "Tier A";
    r.details = "d";
    r.recommendation = Recommendation::TAKE;
    r.confidence_score = 0.8;
    return r;
}

// Starts from the minimal row and adds edge values: a non-ASCII code, a display string that needs
// escapes, an empty but present float_display, u32 and i64 maxima, -0.0, 1e300 and the smallest
// subnormal. latest_news_ts is free text, not a parsed time.
AlertRow full_row() {
    AlertRow r = minimal_row();
    r.timestamp = {MAY_FIRST, 500'000'000, 0};
    r.bar_timestamp = LocalDateTime{MAY_FIRST - 5, 123'456'700, 0};
    r.alert_type = AlertType::lod_bounce;
    r.alert_type_code = U'é';
    r.alert_type_display = "LOD \"Bounce\"\n";
    r.country = "US";
    r.float_display = "";
    r.float_shares = -5;
    r.short_percent = 0.1;
    r.reverse_split_date = UtcDateTime{MAY_FIRST - 86400 * 60, 0};
    r.market_cap_display = "$1.2B";
    r.company_name = "Apple Inc.";
    r.sector = "Tech";
    r.industry = "Hardware";
    r.data_source = "feed";
    r.recommendation = Recommendation::CAUTION;
    r.historical_win_rate = 0.625;
    r.sample_size = -7;
    r.reasoning = {"one", "two"};
    r.reversal_signals = {"rsi"};
    r.breaking_news_keywords = {"fda", "merger"};
    r.has_breaking_news = true;
    r.news_sentiment = 0.35f;
    r.latest_news_ts = "yesterday-ish";
    r.news_headline = "Headline / é";
    r.subscription_type = "pro";
    r.break_count = 4294967295u;
    r.acceleration_ratio = 1e300;
    r.break_velocity = -0.0;
    r.move_from_close = 3;
    r.session_volume = 9223372036854775807;
    r.session_volume_display = "9.2E";
    r.vwap_distance_pct = 5e-324;
    return r;
}

std::string written(const AlertRow& r) {
    std::string s;
    write_alert_row(r, s);
    return s;
}

// Holds 31 members: fields with no skip rule appear even when unset, as null or []. The 13 fields
// of the 44 that are missing here are reversal_signals, breaking_news_keywords and those after
// has_breaking_news. They are left out when empty or unset, which is why has_breaking_news follows
// reasoning here.
const std::string MINIMAL_TEXT =
    "{\"timestamp\":\"2024-05-01T13:30:00Z\",\"bar_timestamp\":null,\"symbol\":\"AAPL\","
    "\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\","
    "\"price\":12.0,\"move_amount\":0.5,\"move_percent\":4.25,\"volume\":1200,\"volume_display\":"
    "\"1.2K\","
    "\"volume_ratio\":3.0,\"tier\":\"A\",\"tier_display\":\"Tier "
    "A\",\"details\":\"d\",\"country\":null,"
    "\"float_display\":null,\"float_shares\":null,\"short_percent\":null,\"reverse_split_date\":"
    "null,"
    "\"market_cap_display\":null,\"company_name\":null,\"sector\":null,\"industry\":null,"
    "\"data_source\":null,\"recommendation\":\"TAKE\",\"confidence_score\":0.8,"
    "\"historical_win_rate\":null,\"sample_size\":null,\"reasoning\":[],\"has_breaking_news\":"
    "false}";

// The minimal record's text with one member's value replaced (or the member added at the end).
std::string with_member(std::string_view key, std::string_view value) {
    std::string text = MINIMAL_TEXT;
    std::string needle = "\"" + std::string(key) + "\":";
    auto at = text.find(needle);
    // When the key is absent, the member is added just before the final brace, so fields left out
    // of the minimal text and unknown keys become the last member.
    if (at == std::string::npos) {
        text.insert(text.size() - 1, "," + needle + std::string(value));
        return text;
    }
    // Scans to the end of the value. Characters inside strings are skipped, a backslash skipping
    // the next one as well, and depth counts nested brackets so commas inside them do not end the
    // value.
    auto start = at + needle.size();
    std::size_t end = start;
    int depth = 0;
    bool in_string = false;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (in_string) {
            if (c == '\\')
                ++end;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && depth-- == 0)
            break;
        else if (c == ',' && depth == 0)
            break;
    }
    text.replace(start, end - start, value);
    return text;
}

// Returns the message alone, without its position, or ok.
std::string message_of(std::string_view text) {
    auto r = parse_alert_row(text);
    return r ? "ok" : r.error().message;
}

// In the UTC0 zone the timestamp is written with a Z suffix. Reading back restores the row, with
// the omitted lists empty.
TEST(AlertRow, MinimalRecordIsWrittenWith31Members) {
    ZoneGuard utc("UTC0");
    EXPECT_EQ(written(minimal_row()), MINIMAL_TEXT);
    auto back = parse_alert_row(MINIMAL_TEXT);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, minimal_row());
    EXPECT_TRUE(back->reversal_signals.empty());
    EXPECT_FALSE(back->bar_timestamp.has_value());
}

TEST(AlertRow, FullRecordRoundTrips) {
    ZoneGuard berlin(testing_json::BERLIN);
    AlertRow row = full_row();
    // Both times pass through to_utc and to_local before writing, and the read-back comparison
    // below uses these normalised values.
    row.timestamp = to_local(to_utc(row.timestamp));
    row.bar_timestamp = to_local(to_utc(*row.bar_timestamp));
    std::string text = written(row);
    // The 13:30 UTC instant is written as 15:30 at +02:00, with .500 for the half second.
    EXPECT_NE(text.find("\"timestamp\":\"2024-05-01T15:30:00.500+02:00\""), std::string::npos)
        << text;
    // news_sentiment is a float, so 0.35 keeps its short form. vwap_distance_pct is the last
    // member written.
    EXPECT_NE(text.find("\"news_sentiment\":0.35,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"vwap_distance_pct\":5e-324}"), std::string::npos) << text;
    auto back = parse_alert_row(text);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, row);
    // Writing the read row again, or a clone of the row, gives the same text.
    EXPECT_EQ(written(*back), text);
    EXPECT_EQ(written(clone_alert_row(row)), text);

    std::vector<AlertRow> rows{row, minimal_row()};
    std::string list;
    // Rows are written as one JSON array and read back as a list; writing no rows gives [].
    write_alert_rows(rows, list);
    auto rows_back = parse_alert_rows(list);
    ASSERT_TRUE(rows_back.ok()) << rows_back.error().text();
    EXPECT_EQ(*rows_back, rows_back.value());
    EXPECT_EQ(rows_back->size(), 2u);
    std::string empty;
    write_alert_rows({}, empty);
    EXPECT_EQ(empty, "[]");
}

// NaN and infinity are written as null, and null reads as an unset optional, so a NaN does not
// come back.
TEST(AlertRow, NonFiniteFloatsAreWrittenAsNull) {
    AlertRow row = minimal_row();
    row.short_percent = std::nan("");
    row.acceleration_ratio = INFINITY;
    std::string text = written(row);
    EXPECT_NE(text.find("\"short_percent\":null,"), std::string::npos);
    EXPECT_NE(text.find("\"acceleration_ratio\":null"), std::string::npos);
    EXPECT_FALSE(parse_alert_row(text)->short_percent.has_value());
}

TEST(AlertRow, FieldRulesOfTheTextReader) {
    struct FieldCase {
        std::string key, value, expected;
    };
    // Each case patches one member of the minimal text and compares the message alone. Integer
    // fields reject fractions and even -0, which is read as floating point. i64 takes
    // -9223372036854775808 but not its positive counterpart. alert_type_code needs exactly one
    // character, escaped or not. tier takes a name or a one-key map holding null, but a map value
    // gives a type error and null gives expected value. Variant names are case-sensitive, a
    // timestamp needs its offset, and an unknown alert_id with a nested value is skipped.
    const FieldCase cases[] = {
        {"volume", "1.0", "invalid type: floating point `1.0`, expected i64"},
        {"volume", "-0", "invalid type: floating point `-0.0`, expected i64"},
        {"volume", "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"volume", "-9223372036854775808", "ok"},
        {"price", "\"12.5\"", "invalid type: string \"12.5\", expected f64"},
        {"price", "1e400", "number out of range"},
        {"price", "012", "invalid number"},
        {"price", "null", "invalid type: null, expected f64"},
        {"news_sentiment", "1e39", "ok"},
        {"news_sentiment", "null", "ok"},
        {"break_count", "-1", "invalid value: integer `-1`, expected u32"},
        {"sample_size", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"alert_type_code", "\"\"", "invalid value: string \"\", expected a character"},
        {"alert_type_code", "\"HB\"", "invalid value: string \"HB\", expected a character"},
        {"alert_type_code", "\"é\"", "ok"},
        {"alert_type_code", "\"\\u00e9\"", "ok"},
        {"alert_type_code", "5", "invalid type: integer `5`, expected a character"},
        {"reversal_signals", "null", "invalid type: null, expected a sequence"},
        {"reversal_signals", "[\"a\",1]", "invalid type: integer `1`, expected a string"},
        {"reversal_signals", "[\"a\",]", "trailing comma"},
        {"breaking_news_keywords", "null", "invalid type: null, expected a sequence"},
        {"has_breaking_news", "null", "invalid type: null, expected a boolean"},
        {"tier", "\"D\"", "unknown variant `D`, expected one of `A`, `B`, `C`"},
        {"tier", "{\"B\":null}", "ok"},
        {"tier", "{\"B\":{}}", "invalid type: map, expected unit"},
        {"tier", "null", "expected value"},
        {"alert_type", "\"HOD_BREAK\"",
         "unknown variant `HOD_BREAK`, expected one of `hod_break`, `lod_break`, "
         "`volume_acceleration`, "
         "`top_reversal`, `bottom_reversal`, `squeeze`, `micro_squeeze`, `open_momentum`, "
         "`fade_entry`, "
         "`hod_reversal`, `lod_bounce`"},
        {"recommendation", "\"Take\"",
         "unknown variant `Take`, expected one of `TAKE`, `CAUTION`, `PASS`"},
        {"timestamp", "\"2024-05-01T13:30:00\"", "premature end of input"},
        {"reverse_split_date", "\"2024-13-01T00:00:00Z\"", "input is out of range"},
        {"latest_news_ts", "\"not a date\"", "ok"},
        {"country", "null", "ok"},
        {"alert_id", "{\"deep\":[1,{\"x\":null}]}", "ok"},
    };
    // Keys absent from the minimal text, such as news_sentiment, break_count and alert_id, are
    // appended, so those cases also read a member in last place.
    for (const auto& c : cases)
        EXPECT_EQ(message_of(with_member(c.key, c.value)), c.expected) << c.key << ": " << c.value;

    // 1e39 is beyond float range yet is accepted as infinity, unlike 1e400 for the f64 price,
    // which fails as out of range.
    auto sentiment = parse_alert_row(with_member("news_sentiment", "1e39"));
    EXPECT_TRUE(std::isinf(*sentiment->news_sentiment));
    EXPECT_EQ(parse_alert_row(with_member("alert_type_code", "\"\\u00e9\""))->alert_type_code,
              U'é');
    EXPECT_EQ(parse_alert_row(with_member("tier", "{\"B\":null}"))->tier, AlertTier::B);
    // An integer text is accepted for an f64 field.
    EXPECT_EQ(parse_alert_row(with_member("price", "12"))->price, 12.0);
}

TEST(AlertRow, KeysDuplicatesAndMissingFields) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"country\":null,\"country\":\"x\"}", "duplicate field `country` at line 1 column 25"},
        {"{\"symbol\":\"A\",\"symbol\":\"B\"}", "duplicate field `symbol` at line 1 column 22"},
        {"{\"symbol\":\"A\",\"sy\\u006dbol\":\"B\"}",
         "duplicate field `symbol` at line 1 column 27"},
        {"{\"alert_id\":1,\"alert_id\":2,\"type\":3}",
         "missing field `timestamp` at line 1 column 36"},
        {"{\"symbol\":\"A\"}", "missing field `timestamp` at line 1 column 14"},
    };
    for (const auto& [text, expected] : cases) {
        auto r = parse_alert_row(text);
        EXPECT_EQ(r ? "ok" : r.error().text(), expected) << text;
    }
    std::string escaped = MINIMAL_TEXT;
    escaped.replace(escaped.find("\"symbol\""), 8, "\"\\u0073ymbol\"");
    // An escaped key matches its field, while a capital Symbol is an unknown key that leaves
    // symbol missing.
    EXPECT_EQ(parse_alert_row(escaped)->symbol, "AAPL");
    std::string capital = MINIMAL_TEXT;
    capital.replace(capital.find("\"symbol\""), 8, "\"Symbol\"");
    EXPECT_EQ(message_of(capital), "missing field `symbol`");
    // Positions follow declaration order; an unknown key gives 44, one past the last field.
    EXPECT_EQ(alert_row_field_index("timestamp"), 0u);
    EXPECT_EQ(alert_row_field_index("vwap_distance_pct"), 43u);
    EXPECT_EQ(alert_row_field_index("Symbol"), 44u);
}

// The values of the full record in declaration order, as JSON texts.
std::vector<std::string> element_texts() {
    // The full row writes all 44 members in declaration order, so writing each member value again
    // gives one array-form element.
    BufferedValue object = parse_value(written(full_row())).value();
    std::vector<std::string> out;
    for (const auto& m : object.members) {
        std::string s;
        write_value(s, m.value);
        out.push_back(s);
    }
    return out;
}

TEST(AlertRow, ArrayFormNeedsEveryFieldUpToTheLastNonDefaulted) {
    ZoneGuard utc("UTC0");
    std::vector<std::string> elements = element_texts();
    ASSERT_EQ(elements.size(), 44u);
    auto array_of = [&](std::size_t n, std::string extra = "") {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i)
            s += (i ? "," : "") + elements[i];
        return s + extra + "]";
    };
    // Arrays of 30 to 33 elements all report 33. Fields 30 to 32 may be left out but field 33 may
    // not, so the length named is the first missing field that has to be there. Ten elements stop
    // at field 10.
    for (std::size_t n : {30u, 31u, 32u, 33u})
        EXPECT_EQ(message_of(array_of(n)),
                  "invalid length 33, expected struct AlertRow with 44 elements")
            << n;
    EXPECT_EQ(message_of(array_of(10)),
              "invalid length 10, expected struct AlertRow with 44 elements");
    // After 44 elements, another value counts as trailing characters and a lone comma as a
    // trailing comma.
    EXPECT_EQ(message_of(array_of(44, ",1")), "trailing characters");
    EXPECT_EQ(message_of(array_of(44, ",")), "trailing comma");
    EXPECT_EQ(message_of(array_of(44, " x")), "trailing characters");
    auto from_array = parse_alert_row(array_of(44));
    ASSERT_TRUE(from_array.ok()) << from_array.error().text();
    // The array form reads to the same row as the object form.
    EXPECT_EQ(*from_array, *parse_alert_row(written(full_row())));
    // Inside a list the error keeps its position: column size + 1 is the closing bracket of the
    // inner array, counted after the outer [.
    EXPECT_EQ(parse_alert_rows("[" + array_of(30) + "]").error().text(),
              "invalid length 33, expected struct AlertRow with 44 elements at line 1 column " +
                  std::to_string(array_of(30).size() + 1));
}

// Returns the members of a parsed object in text order, with repeats kept.
std::vector<BufferedMember> pairs_of(std::string_view text) {
    return parse_value(text).value().members;
}

TEST(AlertRow, BufferedPairsFollowTheSameRules) {
    ZoneGuard utc("UTC0");
    // Errors from held pairs carry no position.
    auto pairs = pairs_of(MINIMAL_TEXT.substr(0, MINIMAL_TEXT.size() - 1) +
                          ",\"alert_id\":7,\"type\":\"x\",\"alert_id\":8,\"tier\":{\"B\":{}}}");
    // tier appears twice now: the second one is a duplicate.
    EXPECT_EQ(read_flattened_alert_row(pairs).error().text(), "duplicate field `tier`");

    std::string without_tier = MINIMAL_TEXT;
    // Eleven characters remove "tier":"A", together with its comma, so the only tier left is the
    // appended map.
    without_tier.replace(without_tier.find("\"tier\":\"A\","), 11, "");
    pairs = pairs_of(without_tier.substr(0, without_tier.size() - 1) +
                     ",\"alert_id\":7,\"type\":\"x\",\"alert_id\":8,\"tier\":{\"B\":{}}}");
    // The pair path takes {"B":{}} as variant B, where the text reader rejected a map value. The
    // known pairs are taken out.
    auto row = read_flattened_alert_row(pairs);
    ASSERT_TRUE(row.ok()) << row.error().text();
    EXPECT_EQ(row->tier, AlertTier::B);
    ASSERT_EQ(pairs.size(), 3u); // unknown keys stay, in order
    EXPECT_EQ(pairs[0].key, "alert_id");
    EXPECT_EQ(pairs[1].key, "type");

    // Here a null tier is reported as expected string or map, and a non-null value under the
    // variant name fails as not unit.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"symbol\":\"A\",\"symbol\":\"B\"}", "duplicate field `symbol`"},
        {"{\"country\":null,\"country\":null}", "duplicate field `country`"},
        {"{\"alert_type\":\"squeeze\"}", "missing field `timestamp`"},
        {"{\"tier\":null}", "invalid type: null, expected string or map"},
        {"{\"tier\":{\"B\":1}}", "invalid type: integer `1`, expected unit"},
        {"{\"volume\":1.0}", "invalid type: floating point `1.0`, expected i64"},
        {"{\"reasoning\":null}", "invalid type: null, expected a sequence"},
    };
    for (const auto& [text, expected] : cases) {
        auto p = pairs_of(text);
        auto r = read_flattened_alert_row(p);
        EXPECT_EQ(r ? "ok" : r.error().text(), expected) << text;
    }
}

TEST(AlertRow, HeldRecordArraysReportTheirRole) {
    ZoneGuard utc("UTC0");
    BufferedValue array = parse_value("[" + std::string(written(minimal_row())) + "]").value();
    BufferedValue object = array.items[0];
    // Rebuilds the minimal row as a held array: its 31 written values, then nulls, then one
    // element too many.
    BufferedValue as_array = BufferedValue::array();
    for (auto& m : object.members)
        as_array.items.push_back(m.value);
    for (int i = 0; i < 13; ++i)
        as_array.items.push_back(BufferedValue{}); // fields 31..43
    // This 45th element makes the array one longer than the 44 fields.
    as_array.items.push_back(BufferedValue::from_uint(1));
    ASSERT_EQ(as_array.items.size(), 45u);
    // Field 30..32 in the array are the written has_breaking_news and two nulls: fix them up.
    as_array.items[30] = BufferedValue::array();
    // In the written order has_breaking_news sits at 30 because the two empty lists were left out.
    // In declaration order, 30 and 31 are those lists and 32 is has_breaking_news.
    as_array.items[31] = BufferedValue::array();
    as_array.items[32] = BufferedValue::from_bool(false);
    // A read consumes the held value, so each read gets its own copy.
    BufferedValue copy = as_array;
    // The same excess is reported differently by role: Argument asks for fewer elements, while
    // Payload names the 44 it expects.
    auto arg = read_held_as<AlertRow>(copy, HeldRole::Argument, read_alert_row);
    EXPECT_EQ(arg.error().text(), "invalid length 45, expected fewer elements in array");
    copy = as_array;
    auto payload = read_held_as<AlertRow>(copy, HeldRole::Payload, read_alert_row);
    EXPECT_EQ(payload.error().text(), "invalid length 45, expected 44 elements in sequence");
    as_array.items.pop_back();
    // With exactly 44 elements the array reads to the minimal row; as_array is not used after this
    // read.
    auto exact = read_held_as<AlertRow>(as_array, HeldRole::Argument, read_alert_row);
    ASSERT_TRUE(exact.ok()) << exact.error().text();
    EXPECT_EQ(written(*exact), MINIMAL_TEXT);
    // A number is neither object nor array, so it fails as a type error that names the record.
    BufferedValue number = BufferedValue::from_uint(3);
    EXPECT_EQ(read_held_as<AlertRow>(number, HeldRole::Payload, read_alert_row).error().text(),
              "invalid type: integer `3`, expected struct AlertRow");
}

} // namespace
} // namespace ossivane_core
