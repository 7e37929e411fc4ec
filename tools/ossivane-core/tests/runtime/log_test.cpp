/*
 * Checks the logger in two layers. format_log_line builds one line from a timestamp, level, target
 * and message. clean_log_text rewrites message text so peer data cannot forge lines, reach the
 * terminal raw or show a key. The sink tests swap the process-wide sink for a capturing lambda.
 * They put the default back with set_log_sink({}) before the captured vector goes out of scope,
 * and only then assert.
 */
#include "runtime/log.hpp"
#include "text/redaction.hpp"

#include <gtest/gtest.h>

using namespace ossivane_core;
using namespace std::chrono;

namespace {
// A fixed instant with a non-zero microsecond part, so every expected line shows six fractional
// digits and a Z suffix.
const auto when = sys_days{2026y / 12 / 14} + 9h + 30min + 5s + 123456us;
}

// Levels are right-aligned in a five-character field: the four-letter names gain one leading
// space, so each message starts at the same column.
TEST(LogLine, PlainLinePadsLevelToFiveCharacters) {
    struct Case {
        LogLevel level;
        const char* expected;
    } cases[] = {
        {LogLevel::Info, "2026-12-14T09:30:05.123456Z  INFO ossivane_gui: Started"},
        {LogLevel::Warn, "2026-12-14T09:30:05.123456Z  WARN ossivane_gui: Started"},
        {LogLevel::Error, "2026-12-14T09:30:05.123456Z ERROR ossivane_gui: Started"},
        {LogLevel::Debug, "2026-12-14T09:30:05.123456Z DEBUG ossivane_gui: Started"},
        {LogLevel::Trace, "2026-12-14T09:30:05.123456Z TRACE ossivane_gui: Started"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_line(when, c.level, TARGET_GUI, "Started", false), c.expected);
    }
}

// With colour on, the stamp and the target with its colon are each wrapped in a dim and reset
// pair, and the padded level, leading space included, sits inside its colour code.
TEST(LogLine, ColourDimsStampAndTargetAndColoursLevel) {
    EXPECT_EQ(format_log_line(when, LogLevel::Warn, TARGET_WS, "Lost", true),
              "\x1b[2m2026-12-14T09:30:05.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[2mossivane_core::ws_consumer:\x1b[0m Lost");
}

TEST(LogLine, BelowInfoIsNotWritten) {
    std::vector<std::string> seen;
    set_log_sink([&](LogLevel, std::string_view, std::string_view m) { seen.emplace_back(m); });
    // Debug is below the Info threshold, so this line never reaches the sink; the sink receives
    // only the formatted message, without stamp or level.
    log_debug(TARGET_GUI, "hidden {}", 1);
    log_info(TARGET_GUI, "shown {}", 2);
    set_log_sink({});
    EXPECT_EQ(seen, std::vector<std::string>{"shown 2"});
}

// Only a non-empty value turns colour off; a missing variable, an empty value and a value that is
// not readable text all leave it on.
TEST(LogLine, NoColorMustBeNonEmptyTextToTurnColourOff) {
    EXPECT_TRUE(colour_for_no_color(nullptr));
    EXPECT_TRUE(colour_for_no_color(""));
    EXPECT_TRUE(colour_for_no_color("\xff\xfe"));
    EXPECT_FALSE(colour_for_no_color("1"));
}

TEST(LogLine, PeerTextCannotForgeLinesOrReachTheTerminal) {
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {"Bad type \"Evil\n2026-12-14T12:00:00.000000Z  INFO ossivane_gui: FORGED\"",
         "Bad type \"Evil\\n2026-12-14T12:00:00.000000Z  INFO ossivane_gui: FORGED\""},
        {"reason \x1b[2J\x1b]0;title\x07 cr\r tab\t",
         "reason \\u001b[2J\\u001b]0;title\\u0007 cr\\r tab\\t"},
        {"c1 \xc2\x9b"
         "31m del \x7f",
         "c1 \\u009b31m del \\u007f"},
        {"bidi \xe2\x80\xae"
         "gnp.exe line\xe2\x80\xa8sep",
         "bidi \\u202egnp.exe line\\u2028sep"},
        {"bytes \xff\xfe and cut \xe2\x82", "bytes \\xff\\xfe and cut \\xe2\\x82"},
        {"text kept: ß → 漢字 🚀 \"quoted\" \\n", "text kept: ß → 漢字 🚀 \"quoted\" \\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_log_text(c.message, {}), c.written);
    }
}

// Inside a URL each api_key parameter is removed with its separator, while other parameters and
// the fragment stay. Outside a URL only the value after &api_key= is starred, and names that
// merely end in api_key are left alone. Every registered secret is starred wherever it occurs.
TEST(LogLine, AddressesLoseTheirKeyAndSecretsAreStarredWhereverTheyStand) {
    const std::vector<std::string> secrets = {"S3CRET-K", "other-key"};
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {"Connecting to WebSocket: wss://h:1/ws/patterns?api_key=ZZZ&v=2",
         "Connecting to WebSocket: wss://h:1/ws/patterns?v=2"},
        {"Fetching https://h/api/x?limit=5&api_key=ZZZ (try 1)",
         "Fetching https://h/api/x?limit=5 (try 1)"},
        {"url \"ws://[::1]:9/a?api_key=A&api_key=B#f\" end", "url \"ws://[::1]:9/a#f\" end"},
        {"fragment &api_key=ZZZ&x=1", "fragment &api_key=***&x=1"},
        {"no parameter: my_api_key=1 ?xapi_key=2", "no parameter: my_api_key=1 ?xapi_key=2"},
        {"server said: bad key S3CRET-K (S3CRET-K)", "server said: bad key *** (***)"},
        {"old other-key\nnew", "old ***\\nnew"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_log_text(c.message, secrets), c.written);
    }
}

TEST(LogLine, EveryLineIsCleanedBeforeItIsWritten) {
    std::vector<std::string> seen;
    set_log_sink([&](LogLevel, std::string_view, std::string_view m) { seen.emplace_back(m); });
    add_log_secret("LOG-SECRET-93");
    add_log_secret("");
    add_log_secret("Fetch"); // too short to star: it would mangle ordinary words
    // A secret containing spaces is also found in its form-encoded spelling with plus signs, as
    // the third expected line shows.
    add_log_secret("my key 123456");
    log_warn(TARGET_WS, "Failed to parse message: {}", "echo LOG-SECRET-93\x1b[0m");
    // The api_key parameter goes with its value, and "Fetching" itself survives because "Fetch"
    // was refused as too short to star.
    log_info(TARGET_GUI, "Fetching {}", "https://h/p?api_key=LOG-SECRET-93");
    log_warn(TARGET_WS, "Failed to parse message: {}", "echo my+key+123456");
    set_log_sink({});
    EXPECT_EQ(seen, (std::vector<std::string>{"Failed to parse message: echo ***\\u001b[0m",
                                              "Fetching https://h/p",
                                              "Failed to parse message: echo ***"}));
}
