/*
 * Tests the settings JSON format for RuntimeSettings. write_settings_indented and
 * write_settings_compact must produce exact text, and read_settings_document must read either form
 * back to an equal record. It must also reject bad documents with a message ending in " at line L
 * column C". read_settings_value maps a value already parsed by ossivane_core::parse_value, so it
 * reports errors without a position and keeps the last of a repeated key. recorded_clear scans
 * text that need not parse and recovers the api key clear mark and its time.
 */
#include "settings/settings_json.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace ossivane_gui {
namespace {

// The exact indented output for a default RuntimeSettings: keys in record order, two-space indent,
// absent optionals as null and no trailing newline. The compact test derives its expectation from
// this text, so changing a default means editing only this constant.
constexpr std::string_view DEFAULTS_FILE = R"({
  "websocket_url": "",
  "api_key": null,
  "min_tier": "C",
  "max_alerts": 1000,
  "audio_alerts": true,
  "show_hod_break": true,
  "show_lod_break": true,
  "show_volume_accel": true,
  "show_top_reversal": true,
  "show_bottom_reversal": true,
  "show_squeeze": true,
  "show_micro_squeeze": true,
  "show_open_momentum": true,
  "show_fade_entry": true,
  "show_hod_reversal": true,
  "show_lod_bounce": true,
  "show_tier_a": true,
  "show_tier_b": true,
  "show_tier_c": true,
  "float_color_scheme": "green-cyan-red",
  "volume_color_scheme": "orange-magenta",
  "alert_sound": "beep",
  "sound_volume": 30,
  "api_url": null,
  "bottom_panes_height": null,
  "pattern_pane_ratio": null,
  "filter_news_by_symbol": true,
  "filter_patterns_by_symbol": true,
  "max_float_filter": 0,
  "startup_alerts_limit": 50,
  "startup_news_limit": 20,
  "protocol": "ws",
  "quic_url": "quic://feed.brimvatch.example:4433"
})";

// Each value probes an escaping or range edge: the largest u64 and u32, 255 for the u8 volume, a
// key holding a quote, a backslash, a control byte and non-ASCII bytes, a tab inside a string, and
// an empty but present api_url.
RuntimeSettings unusual_settings() {
    RuntimeSettings s;
    s.websocket_url = "ws://old/api/ws/alerts";
    s.api_key = "k\"\\\x01é";
    s.min_tier = "A";
    // 2^64 - 1, which a writer that goes through double could not print exactly.
    s.max_alerts = 18446744073709551615u;
    s.audio_alerts = false;
    s.show_squeeze = false;
    s.float_color_scheme = "tab\there";
    s.sound_volume = 255;
    // Present but empty: it must be written as "" and read back as Some(""), unlike null.
    s.api_url = "";
    s.bottom_panes_height = 4294967295u;
    // 0.35f is not exactly 0.35, so the writer must print the shortest text that reads back to the
    // same float.
    s.pattern_pane_ratio = 0.35f;
    s.max_float_filter = 20000000;
    s.protocol = "quic";
    s.quic_url = "quic://127.0.0.1:4433";
    return s;
}

// Byte-exact: a change in key order, spacing or number format fails here.
TEST(SettingsJson, IndentedDefaultsAreByteExact) {
    EXPECT_EQ(write_settings_indented(RuntimeSettings{}), DEFAULTS_FILE);
}

TEST(SettingsJson, CompactFormIsTheIndentedOneWithoutBlanks) {
    std::string expected;
    bool in_string = false;
    for (std::size_t i = 0; i < DEFAULTS_FILE.size(); ++i) {
        const char c = DEFAULTS_FILE[i];
        // A quote toggles string state unless a backslash precedes it. At i = 0 the byte is '{',
        // so DEFAULTS_FILE[i - 1] is only read when i >= 1.
        if (c == '"' && DEFAULTS_FILE[i - 1] != '\\') {
            in_string = !in_string;
        }
        // Outside strings, spaces and newlines are dropped, so ":␠" becomes ":" and ",\n  "
        // becomes ",".
        if (in_string || (c != ' ' && c != '\n')) {
            expected += c;
        }
    }
    EXPECT_EQ(write_settings_compact(RuntimeSettings{}), expected);
}

TEST(SettingsJson, ValuesAreWrittenExactly) {
    const std::string text = write_settings_compact(unusual_settings());
    // Each fragment includes the comma or closing brace that follows it, which also pins whether
    // the key is last.
    for (const char* part : {
             R"("websocket_url":"ws://old/api/ws/alerts",)",
             "\"api_key\":\"k\\\"\\\\\\u0001é\",",
             R"("max_alerts":18446744073709551615,)",
             R"("float_color_scheme":"tab\there",)",
             R"("sound_volume":255,)",
             R"("api_url":"",)",
             R"("bottom_panes_height":4294967295,)",
             R"("pattern_pane_ratio":0.35,)",
             R"("quic_url":"quic://127.0.0.1:4433"})",
         }) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n in " << text;
    }
    // A whole float is written as 1.0, not as the integer 1.
    RuntimeSettings s;
    s.pattern_pane_ratio = 1.0f;
    EXPECT_NE(write_settings_compact(s).find(R"("pattern_pane_ratio":1.0,)"), std::string::npos);
    // NaN and infinity have no JSON form. They are written as null and read back as an empty
    // optional, so the round trip drops the value instead of failing.
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        s.pattern_pane_ratio = bad;
        const auto written = write_settings_compact(s);
        EXPECT_NE(written.find(R"("pattern_pane_ratio":null,)"), std::string::npos);
        const auto back = read_settings_document(written);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_FALSE(back->pattern_pane_ratio);
    }
}

// Equality over the whole record, including the largest integers and the 0.35f ratio.
TEST(SettingsJson, BothFormsReadBackToTheSameRecord) {
    const auto s = unusual_settings();
    for (const auto& text : {write_settings_compact(s), write_settings_indented(s)}) {
        const auto back = read_settings_document(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, s);
    }
}

// Only min_tier, max_alerts and audio_alerts are required; every other key falls back to the
// RuntimeSettings default.
TEST(SettingsJson, RequiredKeysAloneGiveDefaultsForTheRest) {
    const auto r =
        read_settings_document(R"({"min_tier":"B","max_alerts":500,"audio_alerts":false})");
    ASSERT_TRUE(r) << r.error().text();
    RuntimeSettings expected;
    expected.min_tier = "B";
    expected.max_alerts = 500;
    expected.audio_alerts = false;
    EXPECT_EQ(*r, expected);
}

// The required keys without braces, so a case can splice more keys before or after them.
constexpr std::string_view REQUIRED = R"("min_tier":"B","max_alerts":500,"audio_alerts":false)";

// 1-based column of the last byte of the nth `mark` in a one-line document.
std::size_t end_of(const std::string& doc, std::string_view mark, int nth = 0) {
    std::size_t pos = doc.find(mark);
    // Each further search starts one byte past the previous hit, so the same occurrence is not
    // found again. For example, for {"a":null} and "null", find gives 5 and the result is 9, the
    // 1-based column of the last 'l'.
    while (nth-- > 0) {
        pos = doc.find(mark, pos + 1);
    }
    return pos + mark.size();
}

// 1-based column of the document's last byte (its closing bracket).
std::size_t last(const std::string& doc) {
    // For an empty document this is 0, which is the column the EOF case expects.
    return doc.size();
}

TEST(SettingsJson, RejectedDocumentsTable) {
    const std::string req(REQUIRED);
    struct Case {
        std::string doc;
        std::string message;
        std::size_t column;
    };
    // The column is computed before doc is moved into the Case; after the move, doc would no
    // longer hold the text.
    auto c = [](std::string doc, std::string message, auto where) {
        const std::size_t column = where(doc);
        return Case{std::move(doc), std::move(message), column};
    };
    // Builds a locator that remembers mark and nth and is applied to each case's own document.
    auto at = [](std::string_view mark, int nth = 0) {
        return [mark, nth](const std::string& d) { return end_of(d, mark, nth); };
    };
    // Missing fields are reported at the closing bracket, and a duplicate at the end of its second
    // name. A byte order mark is not skipped and fails at column 1. An exponent such as 1e3 counts
    // as a float even when whole. In array form the first five positions are required, so arrays
    // of up to four elements fail with their length.
    const Case cases[] = {
        c(R"({"min_tier":"B","audio_alerts":false})", "missing field `max_alerts`", last),
        c(R"({"max_alerts":1,"audio_alerts":true})", "missing field `min_tier`", last),
        c(R"({"min_tier":"B","max_alerts":null,"audio_alerts":false})",
          "invalid type: null, expected u64", at("null")),
        c(R"({"min_tier":"B","max_alerts":-1,"audio_alerts":false})",
          "invalid value: integer `-1`, expected u64", at("-1")),
        c(R"({"min_tier":"B","max_alerts":1000.0,"audio_alerts":false})",
          "invalid type: floating point `1000.0`, expected u64", at("1000.0")),
        c(R"({"min_tier":"B","max_alerts":1e3,"audio_alerts":false})",
          "invalid type: floating point `1000.0`, expected u64", at("1e3")),
        c("{" + req + R"(,"sound_volume":256})", "invalid value: integer `256`, expected u8",
          at("256")),
        c("{" + req + R"(,"bottom_panes_height":-1})", "invalid value: integer `-1`, expected u32",
          at("-1")),
        c("{" + req + R"(,"protocol":null})", "invalid type: null, expected a string", at("null")),
        c("{" + req + R"(,"show_tier_a":1})", "invalid type: integer `1`, expected a boolean",
          at(":1")),
        c("{" + req + R"(,"min_tier":"C"})", "duplicate field `min_tier`", at("\"min_tier\"", 1)),
        c("\xEF\xBB\xBF{" + req + "}", "expected value", at("\xEF")),
        c("{" + req + "} {}", "trailing characters", at("} {")),
        c("[]", "invalid length 2, expected struct RuntimeSettings with 33 elements", last),
        c(R"(["",null])", "invalid length 2, expected struct RuntimeSettings with 33 elements",
          last),
        c(R"(["",null,"C"])", "invalid length 3, expected struct RuntimeSettings with 33 elements",
          last),
        c(R"(["",null,"C",1000])",
          "invalid length 4, expected struct RuntimeSettings with 33 elements", last),
        c("\"settings\"", "invalid type: string \"settings\", expected struct RuntimeSettings",
          last),
        c("", "EOF while parsing a value", last),
    };
    for (const auto& k : cases) {
        const auto r = read_settings_document(k.doc);
        ASSERT_FALSE(r) << k.doc;
        // The message and the position must both match exactly.
        EXPECT_EQ(r.error().text(), k.message + " at line 1 column " + std::to_string(k.column))
            << k.doc;
    }
}

TEST(SettingsJson, AcceptedOddDocuments) {
    const std::string req(REQUIRED);
    // An integer for the ratio, an unknown key with any well-formed value, nulls for the
    // optional fields, and a short array form.
    auto r = read_settings_document("{" + req +
                                    R"(,"pattern_pane_ratio":1,"extra":{"a":[1,{"b":null}]},)"
                                    R"("api_key":null,"api_url":null,"bottom_panes_height":null})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->pattern_pane_ratio, 1.0f);
    EXPECT_FALSE(r->api_key);
    EXPECT_FALSE(r->api_url);

    // Whitespace, including a carriage return, may surround the document. Five positional values
    // equal to the defaults give a default record.
    r = read_settings_document(" \n\t[\"\", null, \"C\", 1000, true] \r\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, RuntimeSettings{});

    // An empty tier and zero alerts are accepted, since no range is checked beyond the integer's
    // type.
    r = read_settings_document(
        R"({"min_tier":"","max_alerts":0,"audio_alerts":true,"api_url":""})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->api_url, "");
}

TEST(SettingsJson, ArrayOfMoreThan33ElementsIsRejected) {
    // Positions follow record order: "a", "b" and "c" are the two color schemes and alert_sound
    // (position 22), and "x" is quic_url, the 33rd.
    const std::string all33 =
        R"(["",null,"C",1000,true,true,true,true,true,true,true,true,true,true,true,true,true,)"
        R"(true,true,"a","b","c",30,null,null,null,true,true,0,50,20,"ws","x")";
    // parse_value applies no settings rules; read_settings_value then maps the held value onto the
    // record.
    auto exact = ossivane_core::parse_value(all33 + "]");
    ASSERT_TRUE(exact) << exact.error().text();
    const auto ok = read_settings_value(*exact);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->quic_url, "x");
    EXPECT_EQ(ok->alert_sound, "c");

    // The page's argument: a held value, no position; the file: trailing characters.
    auto longer = ossivane_core::parse_value(all33 + ",1]");
    ASSERT_TRUE(longer);
    const auto r = read_settings_value(*longer);
    ASSERT_FALSE(r);
    // A held value reports the extra element by length with no position. The document reader stops
    // after the 33rd element and reports the rest as trailing characters.
    EXPECT_EQ(r.error().text(), "invalid length 34, expected fewer elements in array");
    const auto file = read_settings_document(all33 + ",1]");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "trailing characters");
}

// Unlike read_settings_document, which rejects a duplicate field, a held object keeps the last
// value of a repeated key.
TEST(SettingsJson, ArgumentObjectTakesTheLastOfARepeatedKey) {
    auto held = ossivane_core::parse_value(
        R"({"min_tier":"A","max_alerts":5,"min_tier":"B","audio_alerts":true})");
    ASSERT_TRUE(held);
    const auto r = read_settings_value(*held);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->min_tier, "B");
    EXPECT_EQ(r->max_alerts, 5u);

    auto missing = ossivane_core::parse_value(R"({"min_tier":"A","audio_alerts":true})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(read_settings_value(*missing).error().text(), "missing field `max_alerts`");
}

// The clear a settings file records, also in a text that is no JSON document: the slips of a hand
// edit or a file cut short keep the clear, and a time that does not read whole, or is no real
// time, covers every key. A mark that cannot be told apart from a string's content is no mark.
TEST(SettingsJson, TheClearIsReadFromAFileThatDoesNotParse) {
    const std::string record = write_settings_indented(RuntimeSettings{});
    // Dropping the final two bytes lets the marks follow the last value as if they were more keys.
    const std::string body = record.substr(0, record.size() - 2); // without "\n}"
    const std::string marks =
        ",\n  \"api_key_cleared\": true,\n  \"api_key_cleared_at\": 1765900000";
    // A clear with its time, a clear with no time (KeyClear{}), and no clear at all.
    const std::optional<KeyClear> timed = KeyClear{1765900000};
    const std::optional<KeyClear> untimed = KeyClear{};
    const std::optional<KeyClear> none;
    struct Case {
        const char* name;
        std::string text;
        std::optional<KeyClear> clear;
    };
    // The mark counts only as a literal true on a top-level key outside any string. Trailing
    // commas, missing braces, a byte order mark and truncation do not hide it. A time that is cut
    // short, zero, negative or not an integer gives a clear without a time. When the key repeats,
    // its last value decides.
    const Case cases[] = {
        {"as written", body + marks + "\n}", timed},
        {"a trailing comma", body + marks + ",\n}", timed},
        {"the closing brace missing", body + marks + "\n", timed},
        {"the opening brace missing", body.substr(1) + marks + "\n}", timed},
        {"a byte order mark", "\xEF\xBB\xBF" + body + marks + "\n}", timed},
        {"cut short in the time", body + marks.substr(0, marks.size() - 4), untimed},
        {"cut short after the mark", body + ",\n  \"api_key_cleared\": true", untimed},
        {"cut short before the mark", body.substr(0, body.size() / 2), none},
        {"a time at the epoch",
         body + ",\n  \"api_key_cleared\": true,\n  \"api_key_cleared_at\": 0,\n}", untimed},
        {"a time before it",
         body + ",\n  \"api_key_cleared\": true,\n  \"api_key_cleared_at\": -5,\n}", untimed},
        {"a time that is no whole number",
         body + ",\n  \"api_key_cleared\": true,\n  \"api_key_cleared_at\": 1.7e9,\n}", untimed},
        {"the mark written false", body + ",\n  \"api_key_cleared\": false,\n}", none},
        {"the mark as a text", body + ",\n  \"api_key_cleared\": \"true\",\n}", none},
        {"the mark in a value's text",
         R"({"api_url": "x\", \"api_key_cleared\": true, \"y", "api_key_cleared_at": 5,})", none},
        {"the mark after a text that never ends",
         "{\n  \"api_url\": \"https://x.example,\n  \"api_key_cleared\": true\n}", none},
        {"the mark in an inner object", R"({"x": {"api_key_cleared": true}, "y": 1,})", none},
        {"the mark in an array", R"(["api_key_cleared", true, ])", none},
        {"the last mark counts",
         R"({"api_key_cleared": true, "api_key_cleared": false, "api_key_cleared_at": 9,})", none},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorded_clear(c.text), c.clear);
    }
    // A whole document whose time is no real time is a clear of unknown time too.
    EXPECT_EQ(recorded_clear(R"({"api_key_cleared": true, "api_key_cleared_at": 0})"), untimed);
    EXPECT_EQ(recorded_clear(R"({"api_key_cleared": true, "api_key_cleared_at": -1})"), untimed);
}

} // namespace
} // namespace ossivane_gui
