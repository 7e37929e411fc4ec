/*
 * Tests the status, window and chart-opening commands by running each one through a CommandRig,
 * then checking the reply's ok flag and body along with what the rig's window, launcher and log
 * recorded. The rig's state flags and settings can change between runs, and status replies must
 * follow the current values. Argument errors come back as text naming the key and the command. A
 * command aimed at a window that is not open replies "window `...` is not open".
 */
#include "commands/window_commands.hpp"
#include "commands_fixture.hpp"
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;

// Only the exact lowercase text "quic" selects QUIC. Other casings, leading or trailing spaces,
// other names and the empty string all fall back to WebSocket, and the connected flag passes
// through unchanged. Status queries write no log lines.
TEST(StatusCommands, OnlyTheExactTextQuicNamesQuic) {
    struct Case {
        const char* protocol;
        bool connected;
        const char* reply;
    } cases[] = {
        {"quic", false, R"({"connected":false,"protocol":"QUIC"})"},
        {"quic", true, R"({"connected":true,"protocol":"QUIC"})"},
        {"QUIC", true, R"({"connected":true,"protocol":"WebSocket"})"},
        {" quic", false, R"({"connected":false,"protocol":"WebSocket"})"},
        {"quic ", false, R"({"connected":false,"protocol":"WebSocket"})"},
        {"ws", true, R"({"connected":true,"protocol":"WebSocket"})"},
        {"", false, R"({"connected":false,"protocol":"WebSocket"})"},
    };
    // Each case builds its own rig, so one case's settings cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        RuntimeSettings s;
        s.protocol = c.protocol;
        CommandRig rig(s);
        rig.state->connected->set(c.connected);
        const Reply reply = rig.run("get_connection_status");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_TRUE(rig.log.lines().empty());
    }
}

// The flags are read on every call, not cached, and all start false. Setting one flag changes only
// the reply of the command that reads it.
TEST(StatusCommands, FlagsAreReadEachTimeAndStartFalse) {
    CommandRig rig;
    const char* names[] = {"get_connection_status", "get_pattern_connection_status",
                           "get_news_connection_status"};
    EXPECT_EQ(rig.run(names[0]).body, R"({"connected":false,"protocol":"WebSocket"})");
    EXPECT_EQ(rig.run(names[1]).body, "false");
    EXPECT_EQ(rig.run(names[2]).body, "false");

    rig.state->pattern_connected->set(true);
    // The pattern flag does not feed get_connection_status, which still reports false here.
    EXPECT_EQ(rig.run(names[0]).body, R"({"connected":false,"protocol":"WebSocket"})");
    EXPECT_EQ(rig.run(names[1]).body, "true");
    EXPECT_EQ(rig.run(names[2]).body, "false");

    rig.state->news_connected->set(true);
    rig.state->pattern_connected->set(false);
    EXPECT_EQ(rig.run(names[1]).body, "false");
    EXPECT_EQ(rig.run(names[2]).body, "true");

    // The configured transport, as soon as the settings name it.
    rig.state->connected->set(true);
    RuntimeSettings quic;
    quic.protocol = "quic";
    // Replacing the settings on a rig that already exists is enough for the next status call to
    // report QUIC.
    rig.state->settings->replace(quic);
    EXPECT_EQ(rig.run(names[0]).body, R"({"connected":true,"protocol":"QUIC"})");
}

// Only "main" is open in a default rig. Invalid arguments fail before anything reaches the window,
// so those cases record no requests. open_devtools for a window that is not open still replies ok
// with null but records nothing.
TEST(WindowCommands, RequestsReachTheCallingWindow) {
    struct Case {
        const char* name;
        const char* args;
        const char* window;
        bool ok;
        const char* reply;
        std::vector<std::string> requests;
    } cases[] = {
        {"set_always_on_top", R"({"enabled":true})", "main", true, "null", {"on_top:true"}},
        {"set_always_on_top", R"({"enabled":false})", "main", true, "null", {"on_top:false"}},
        {"set_always_on_top",
         "{}",
         "main",
         false,
         "invalid args `enabled` for command `set_always_on_top`: command set_always_on_top "
         "missing required key enabled",
         {}},
        {"set_always_on_top",
         R"({"enabled":"true"})",
         "main",
         false,
         "invalid args `enabled` for command `set_always_on_top`: invalid type: string \"true\", "
         "expected a boolean",
         {}},
        {"set_always_on_top",
         R"({"enabled":true})",
         "other",
         false,
         "window `other` is not open",
         {}},
        {"close_window", "{}", "main", true, "null", {"close"}},
        {"close_window", "{}", "other", false, "window `other` is not open", {}},
        {"open_devtools", "{}", "main", true, "null", {"devtools"}},
        {"open_devtools", "{}", "other", true, "null", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args + " " + c.window);
        CommandRig rig;
        // The arguments are the command name, its JSON arguments and the label of the calling
        // window.
        const Reply reply = rig.run(c.name, c.args, c.window);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_EQ(rig.window.taken(), c.requests);
    }
}

// Passing false builds a rig with no main window.
TEST(WindowCommands, WithoutAWindowOnlyTheInspectorCallSucceeds) {
    CommandRig rig(RuntimeSettings{}, false);
    EXPECT_EQ(rig.run("close_window").body, "window `main` is not open");
    EXPECT_EQ(rig.run("set_always_on_top", R"({"enabled":true})").body,
              "window `main` is not open");
    const Reply devtools = rig.run("open_devtools");
    EXPECT_TRUE(devtools.ok);
    EXPECT_EQ(devtools.body, "null");
}

// Each open_devtools call logs both lines in order and records one request, so two calls give four
// lines and two requests.
TEST(WindowCommands, OpenDevtoolsLogsBothLinesOnEveryCall) {
    CommandRig rig;
    for (int i = 0; i < 2; ++i) {
        const Reply reply = rig.run("open_devtools");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "null");
    }
    const std::string called = "INFO ossivane_gui: open_devtools command called";
    const std::string opened = "INFO ossivane_gui: devtools opened";
    EXPECT_EQ(rig.log.lines(), (std::vector<std::string>{called, opened, called, opened}));
    EXPECT_EQ(rig.window.taken(), (std::vector<std::string>{"devtools", "devtools"}));
}

// The symbol becomes a single percent-encoded query value. Alphanumerics and - . _ ~ pass through,
// while other bytes become %XX with uppercase hex, one per byte. For example, "A&symbol=X#f"
// becomes "A%26symbol%3DX%23f", so it cannot add a parameter or a fragment. An empty symbol leaves
// the URL ending in "=".
TEST(OpenTradingview, TheSymbolIsOneEncodedQueryValue) {
    const std::string page = "https://www.tradingview.com/chart/?symbol=";
    const struct {
        std::string symbol;
        std::string encoded;
    } cases[] = {
        {"AAPL", "AAPL"},
        {"BRK.B", "BRK.B"},
        {"BRK/B", "BRK%2FB"},
        {"A B", "A%20B"},
        {"A&symbol=X#f", "A%26symbol%3DX%23f"},
        {"-._~09azAZ", "-._~09azAZ"},
        {"%+?;", "%25%2B%3F%3B"},
        {"\xc3\x84\xe2\x82\xac", "%C3%84%E2%82%AC"},
        {"x\ny\"", "x%0Ay%22"},
        {"", ""},
    };
    CommandRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        std::string args;
        // The symbol is JSON-escaped so that its newline and quote reach the command intact.
        ossivane_core::write_json_string(args, c.symbol);
        const Reply reply = rig.run("open_tradingview", R"({"symbol":)" + args + "}");
        EXPECT_TRUE(reply.ok) << reply.body;
        EXPECT_EQ(reply.body, "null");
        // The rig is reused and every case expects exactly one URL, so taken() must clear what it
        // returns.
        EXPECT_EQ(rig.launcher.taken(), std::vector<std::string>{page + c.encoded});
    }
    EXPECT_TRUE(rig.log.lines().empty());
}

// A wrongly typed symbol is rejected before the launcher is called. When the launcher fails, its
// failure text becomes the reply body, and the attempt is still recorded.
TEST(OpenTradingview, FailuresComeBackAsText) {
    CommandRig rig;
    const Reply missing = rig.run("open_tradingview", R"({"symbol":5})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.body, "invalid args `symbol` for command `open_tradingview`: invalid type: "
                            "integer `5`, expected a string");
    EXPECT_TRUE(rig.launcher.taken().empty());

    rig.launcher.failure = "no default browser";
    const Reply refused = rig.run("open_tradingview", R"({"symbol":"AAPL"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "no default browser");
    EXPECT_EQ(rig.launcher.taken().size(), 1u);
}
