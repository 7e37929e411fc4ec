/*
 * Checks how a log line is built from an instant, a level, a target and a message, with and
 * without ANSI colour. It also checks that a sink installed with set_log_sink receives only
 * messages at Info or above, and how colour_for_no_color treats null, empty, non-text and plain
 * arguments.
 */
#include "log.hpp"

#include <gtest/gtest.h>

using namespace ossivane_core;
using namespace std::chrono;

namespace {
// The microsecond part shows up as six fraction digits before the Z.
const auto when = sys_days{2026y / 12 / 14} + 9h + 30min + 5s + 123456us;
}

// Levels are right-aligned in five columns, so INFO and WARN gain a leading space.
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

// Stamp and target are dimmed, the level is yellow with its padding inside the colour, and each
// ends with a reset.
TEST(LogLine, ColourDimsStampAndTargetAndColoursLevel) {
    EXPECT_EQ(format_log_line(when, LogLevel::Warn, TARGET_WS, "Lost", true),
              "\x1b[2m2026-12-14T09:30:05.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[2mossivane_core::ws_consumer:\x1b[0m Lost");
}

TEST(LogLine, BelowInfoIsNotWritten) {
    std::vector<std::string> seen;
    // The sink receives the formatted message, not the format string.
    set_log_sink([&](LogLevel, std::string_view, std::string_view m) { seen.emplace_back(m); });
    log_debug(TARGET_GUI, "hidden {}", 1);
    log_info(TARGET_GUI, "shown {}", 2);
    // Clearing the sink with an empty function keeps later logging out of seen.
    set_log_sink({});
    EXPECT_EQ(seen, std::vector<std::string>{"shown 2"});
}

// Colour stays on for null, empty and non-text bytes; only readable text such as "1" turns it off.
TEST(LogLine, NoColorMustBeNonEmptyTextToTurnColourOff) {
    EXPECT_TRUE(colour_for_no_color(nullptr));
    EXPECT_TRUE(colour_for_no_color(""));
    EXPECT_TRUE(colour_for_no_color("\xff\xfe"));
    EXPECT_FALSE(colour_for_no_color("1"));
}
