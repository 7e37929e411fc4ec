/*
 * Tests the command dispatcher. invoke_dispatch looks up a name in its table; for an unknown name
 * it returns false and never replies, otherwise it runs that name's body, which answers through
 * the Responder, possibly from another thread. start_command runs a given body directly, bypassing
 * the table. Replies gathers answers across threads. small_state builds an AppState in which REST
 * commands and control sends fail quickly. dispatch_one builds a full App with recorded window
 * operations, an opened-address hook and a local HTTP server, so each name's effects can be
 * observed.
 */
#include "http_test_server.hpp"
#include "link/command.hpp"
#include "shell/build_version.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shell.hpp"
#include "shell_fixture.hpp"
#include "json/json_writer.hpp"

#include <condition_variable>
#include <gtest/gtest.h>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;

namespace {

// Collects replies in the order they arrive.
struct Replies {
    // m guards got; cv is woken after each reply is stored.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Reply>> got;

    // The responder captures this, so a Replies must outlive every command that may still answer;
    // each test waits for its replies before leaving scope.
    Responder responder(std::string tag) {
        return [this, tag](Reply r) {
            std::lock_guard lock(m);
            got.emplace_back(tag, std::move(r));
            cv.notify_all();
        };
    }
    // Waits at most 10 seconds and returns a copy of what has arrived, which may be fewer than n.
    // Callers therefore check the size first.
    std::vector<std::pair<std::string, Reply>> wait_for(std::size_t n) {
        std::unique_lock lock(m);
        cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
        return got;
    }
};

// Every call in these tests uses "main" for the third field.
Invocation call(std::string name, std::string args, Responder r) {
    return Invocation{std::move(name), std::move(args), "main", std::move(r)};
}

std::shared_ptr<AppState> small_state() {
    auto s = std::make_shared<AppState>();
    s->alerts = std::make_shared<AlertList>();
    RuntimeSettings settings;
    settings.api_url = ""; // REST commands then fail before reaching the network
    s->settings = std::make_shared<SharedSettings>(settings);
    s->cache_wake = std::make_shared<ossivane_core::Notify>();
    s->connected = std::make_shared<SharedFlag>();
    s->pattern_connected = std::make_shared<SharedFlag>();
    s->news_connected = std::make_shared<SharedFlag>();
    // Control channels whose tasks have ended: a send fails at once.
    s->alert_control = ossivane_core::make_channel<AlertConsumerConfig>(1).first;
    s->pattern_control = ossivane_core::make_channel<StreamConsumerConfig>(1).first;
    s->news_control = ossivane_core::make_channel<StreamConsumerConfig>(1).first;
    return s;
}

// A test body with one required boolean. An argument error is replied unchanged, and a value as
// JSON text.
ossivane_core::Task<Reply> enabled_body(CommandCall& c) {
    bool enabled = false;
    if (auto read = read_arg(c, "enabled", enabled); !read) {
        co_return reply_error(std::move(read.error()));
    }
    co_return reply_value(enabled ? "true" : "false");
}

// symbol is required and page is optional; an absent page and a null page both give "default".
ossivane_core::Task<Reply> page_body(CommandCall& c) {
    std::string symbol;
    std::optional<std::int64_t> page; // signed, as the REST commands read it
    if (auto read = read_arg(c, "symbol", symbol); !read) {
        co_return reply_error(std::move(read.error()));
    }
    if (auto read = read_optional_arg(c, "page", page); !read) {
        co_return reply_error(std::move(read.error()));
    }
    co_return reply_value(page ? std::to_string(*page) : "\"default\"");
}

// Sleeps for the requested milliseconds and then replies null, so reply order can follow finish
// order.
ossivane_core::Task<Reply> delayed_body(CommandCall& c) {
    std::uint64_t ms = 0;
    if (auto read = read_arg(c, "delay", ms); !read) {
        co_return reply_error(std::move(read.error()));
    }
    co_await ossivane_core::sleep_for(std::chrono::milliseconds(ms));
    co_return reply_null();
}

} // namespace

// Lookup is exact: no case folding, no trimming and no prefix match. An unknown name is refused
// synchronously and its responder never runs.
TEST(Dispatcher, NamesMustMatchExactly) {
    App app(ShellPlatform{});
    for (const char* name :
         {"GET_VERSION", "get_version ", " get_version", "", "Get_Alerts", "get_alert", "nope"}) {
        bool answered = false;
        EXPECT_FALSE(invoke_dispatch(app, call(name, "{}", [&](Reply) { answered = true; })))
            << name;
        EXPECT_FALSE(answered);
    }
    // The name is inserted unchanged, hence the two spaces.
    EXPECT_EQ(command_not_found_text("get_version "), "Command get_version  not found");
}

// The reply is checked right after the call with no wait, so get_version must answer before
// invoke_dispatch returns. The arguments are ignored.
TEST(Dispatcher, GetVersionAnswersAtOnceWhateverTheArguments) {
    App app(ShellPlatform{});
    std::optional<Reply> reply;
    EXPECT_TRUE(invoke_dispatch(app, call("get_version", R"({"x":[1,2],"y":null})",
                                          [&](Reply r) { reply = std::move(r); })));
    ASSERT_TRUE(reply);
    std::string expected;
    ossivane_core::write_json_string(expected, BUILD_VERSION);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->body, expected);
}

// Only routing is checked here. Many of these replies are errors (missing arguments, an empty REST
// base, closed channels), but none may be "not found". There are 23 names.
TEST(Dispatcher, EveryKnownNameIsTakenAndAnswered) {
    App app(ShellPlatform{});
    app.manage(small_state());
    const char* names[] = {"get_alerts",
                           "get_connection_status",
                           "get_pattern_connection_status",
                           "get_news_connection_status",
                           "clear_alerts",
                           "set_always_on_top",
                           "close_window",
                           "open_devtools",
                           "get_settings",
                           "update_settings",
                           "reconnect",
                           "open_tradingview",
                           "fetch_article_content",
                           "fetch_news_for_symbols",
                           "fetch_recent_news",
                           "fetch_recent_alerts",
                           "fetch_candles",
                           "fetch_symbol_profile",
                           "fetch_symbol_alerts",
                           "fetch_symbol_news",
                           "add_to_pattern_watchlist",
                           "remove_from_pattern_watchlist",
                           "get_version"};
    Replies replies;
    for (const char* name : names) {
        EXPECT_TRUE(invoke_dispatch(app, call(name, "{}", replies.responder(name)))) << name;
    }
    auto got = replies.wait_for(std::size(names));
    ASSERT_EQ(got.size(), std::size(names));
    for (const auto& [name, reply] : got) {
        EXPECT_EQ(reply.body.find("not found"), std::string::npos) << name;
    }
}

TEST(Dispatcher, StoredAlertsComeBackThroughTheCommandTask) {
    App app(ShellPlatform{});
    auto state = small_state();
    state->alerts->rows.push_back(make_alert("A1"));
    state->alerts->rows.push_back(make_alert("A2"));
    app.manage(state);
    Replies replies;
    // An empty argument text is accepted. Rows pushed A1 then A2 come back newest first.
    invoke_dispatch(app, call("get_alerts", "", replies.responder("get")));
    auto got = replies.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].second.ok);
    EXPECT_EQ(got[0].second.body, alerts_json({make_alert("A2"), make_alert("A1")}));
}

// A cache the clear cannot remove would bring the alerts back at the next start: the page is
// told why, and the list stays as the page still shows it.
TEST(Dispatcher, ClearAlertsThatCannotRemoveTheCacheAnswersWhy) {
    TempFolder dir;
    App app(ShellPlatform{});
    auto state = small_state();
    state->alerts->rows.push_back(make_alert("A1"));
    state->cache_path = dir.file("alert_cache.json");
    // A directory placed where the cache file should be makes the delete fail. The rows must then
    // be left untouched.
    std::filesystem::create_directories(state->cache_path / "x");
    app.manage(state);
    Replies replies;
    invoke_dispatch(app, call("clear_alerts", "{}", replies.responder("clear")));
    auto got = replies.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].second.ok);
    EXPECT_EQ(got[0].second.body, "Failed to delete alert cache " + state->cache_path.string() +
                                      ": Is a directory (os error 21)");
    EXPECT_EQ(state->alerts->rows.size(), 1u);
}

// With no managed state, the error names both the missing `state` and the command.
TEST(Dispatcher, StateCommandWithoutStateFails) {
    App app(ShellPlatform{});
    Replies replies;
    invoke_dispatch(app, call("get_alerts", "{}", replies.responder("get")));
    auto got = replies.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].second.ok);
    EXPECT_NE(got[0].second.body.find("`state`"), std::string::npos);
    EXPECT_NE(got[0].second.body.find("`get_alerts`"), std::string::npos);
}

// Every argument error starts with "invalid args `key` for command `name`:". For a repeated key
// the last value wins (false then true gives true), unknown keys are ignored, a null optional
// counts as absent, and neither a string nor a fraction is converted to i64.
TEST(CommandArguments, MissingWrongAndNullArgumentsGiveTheirTexts) {
    struct Case {
        const char* name;
        CommandBody body;
        const char* args;
        bool ok;
        const char* body_text;
    } cases[] = {
        {"set_always_on_top", enabled_body, "{}", false,
         "invalid args `enabled` for command `set_always_on_top`: command set_always_on_top "
         "missing required key enabled"},
        {"set_always_on_top", enabled_body, R"({"enabled":"true"})", false,
         "invalid args `enabled` for command `set_always_on_top`: invalid type: string "
         "\"true\", expected a boolean"},
        {"set_always_on_top", enabled_body, R"({"enabled":null})", false,
         "invalid args `enabled` for command `set_always_on_top`: invalid type: null, expected a "
         "boolean"},
        {"set_always_on_top", enabled_body, R"({"enabled":false,"enabled":true,"x":1})", true,
         "true"},
        {"fetch_symbol_alerts", page_body, R"({"symbol":"AAPL","page":null})", true, "\"default\""},
        {"fetch_symbol_alerts", page_body, R"({"symbol":"AAPL"})", true, "\"default\""},
        {"fetch_symbol_alerts", page_body, R"({"symbol":"AAPL","page":3})", true, "3"},
        {"fetch_symbol_alerts", page_body, R"({"symbol":"AAPL","page":-1})", true, "-1"},
        {"fetch_symbol_alerts", page_body, R"({"symbol":"AAPL","page":"2"})", false,
         "invalid args `page` for command `fetch_symbol_alerts`: invalid type: string \"2\", "
         "expected i64"},
        {"fetch_symbol_alerts", page_body, R"({"symbol":"AAPL","page":1.5})", false,
         "invalid args `page` for command `fetch_symbol_alerts`: invalid type: floating point "
         "`1.5`, expected i64"},
        {"fetch_symbol_alerts", page_body, R"({"page":1})", false,
         "invalid args `symbol` for command `fetch_symbol_alerts`: command fetch_symbol_alerts "
         "missing required key symbol"},
    };
    App app(ShellPlatform{});
    app.manage(small_state());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Replies replies;
        // start_command bypasses the name table, so the name only shapes the error texts.
        start_command(app, false, c.body, call(c.name, c.args, replies.responder(c.name)));
        auto got = replies.wait_for(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second.ok, c.ok);
        EXPECT_EQ(got[0].second.body, c.body_text);
    }
}

// The slow call starts first, yet the fast one answers first: replies are not ordered by start.
TEST(CommandArguments, RepliesArriveInTheOrderTheTasksFinish) {
    App app(ShellPlatform{});
    Replies replies;
    start_command(app, false, delayed_body,
                  call("fetch_candles", R"({"delay":300})", replies.responder("slow")));
    start_command(app, false, delayed_body,
                  call("fetch_candles", R"({"delay":0})", replies.responder("fast")));
    auto got = replies.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "fast");
    EXPECT_EQ(got[1].first, "slow");
    EXPECT_EQ(got[1].second.body, "null");
}

namespace {

// What a call through the table did: its reply, the window operations and browser addresses it
// asked for, and the REST requests that reached the server.
struct Outcome {
    Reply reply;
    std::vector<std::string> effects;
    std::vector<std::string> requests;
};

// Each call gets a fresh server and App. Window operations and opened addresses are recorded under
// m, because a body may run on another thread. The three connection flags are set to true, true
// and false, so the three status commands give distinguishable answers.
Outcome dispatch_one(std::string_view name, std::string args) {
    ossivane_core::testing::HttpTestServer server;
    std::mutex m;
    std::vector<std::string> effects;
    auto record = [&](std::string what) {
        std::lock_guard lock(m);
        effects.push_back(std::move(what));
    };
    ShellPlatform platform;
    WindowOps window;
    window.set_always_on_top = [&](bool on) { record(on ? "on top" : "not on top"); };
    window.close = [&] { record("close"); };
    window.open_devtools = [&] { record("devtools"); };
    platform.main_window = window;
    platform.open_address = [&](std::string_view address) -> ossivane_core::Result<void> {
        record("open " + std::string(address));
        return {};
    };
    App app(std::move(platform));
    auto state = small_state();
    state->alerts->rows.push_back(make_alert("A1"));
    state->connected->set(true);
    state->pattern_connected->set(true);
    state->news_connected->set(false);
    RuntimeSettings settings = state->settings->read();
    // Pointing the REST base at the test server lets fetch commands reach it, where their requests
    // are recorded.
    settings.api_url = server.origin();
    state->settings->replace(settings);
    app.manage(state);

    Replies replies;
    EXPECT_TRUE(invoke_dispatch(
        app, call(std::string(name), std::move(args), replies.responder(std::string(name)))));
    auto got = replies.wait_for(1);
    // EXPECT rather than ASSERT, so the outcome is still returned, with an empty reply, and the
    // table reports the name.
    EXPECT_EQ(got.size(), 1u) << name << ": no reply in time";
    Outcome out;
    if (!got.empty()) {
        out.reply = got[0].second;
    }
    // Locked because a body may still be recording; the server's requests are collected after the
    // reply.
    std::lock_guard lock(m);
    out.effects = effects;
    for (const auto& r : server.requests()) {
        out.requests.push_back(r.method + " " + r.target);
    }
    // Appends the remaining row count, so the table can check that the list was emptied.
    if (name == "clear_alerts") {
        out.effects.push_back(std::to_string(state->alerts->rows.size()) + " alerts left");
    }
    return out;
}

} // namespace

// Each name reaches its own body: a call whose arguments pass shows what only that body does
// (its reply, its window operation, its request), so two entries with swapped bodies fail.
TEST(Dispatcher, EachNameRunsItsOwnBody) {
    struct Case {
        const char* name;
        const char* args;
        bool ok;
        std::string body; // the reply's body; ending in "*": its start; "*": only effects tell
        std::vector<std::string> effects;
        std::vector<std::string> requests;
    };
    // The status reply names WebSocket for the default "ws" protocol. update_settings fails on its
    // missing key before any effect. reconnect fails on the closed channel from small_state.
    // open_tradingview passes the symbol unchanged into the opened address.
    const std::vector<Case> cases{
        {"get_alerts", "{}", true, alerts_json({make_alert("A1")}), {}, {}},
        {"get_connection_status",
         "{}",
         true,
         R"({"connected":true,"protocol":"WebSocket"})",
         {},
         {}},
        {"get_pattern_connection_status", "{}", true, "true", {}, {}},
        {"get_news_connection_status", "{}", true, "false", {}, {}},
        {"clear_alerts", "{}", true, "null", {"0 alerts left"}, {}},
        {"set_always_on_top", R"({"enabled":true})", true, "null", {"on top"}, {}},
        {"close_window", "{}", true, "null", {"close"}, {}},
        {"open_devtools", "{}", true, "null", {"devtools"}, {}},
        {"get_settings",
         "{}",
         true,
         R"({"websocket_url":"","api_key":null,"min_tier":"C",*)",
         {},
         {}},
        {"update_settings",
         "{}",
         false,
         "invalid args `settings` for command `update_settings`: command update_settings missing "
         "required key settings",
         {},
         {}},
        {"reconnect", "{}", false, "channel closed", {}, {}},
        {"open_tradingview",
         R"({"symbol":"aapl"})",
         true,
         "null",
         {"open https://www.tradingview.com/chart/?symbol=aapl"},
         {}},
        {"fetch_article_content", R"({"articleId":"n-1"})", true, "*", {}, {"GET /api/news/n-1"}},
        {"fetch_news_for_symbols",
         R"({"symbols":["AAPL"]})",
         true,
         "*",
         {},
         {"GET /api/news?symbols=AAPL&limit=50"}},
        {"fetch_recent_news", "{}", true, "*", {}, {"GET /api/news/recent?limit=20"}},
        {"fetch_recent_alerts", "{}", true, "*", {}, {"GET /api/alerts/recent?limit=50"}},
        {"fetch_candles",
         R"({"symbol":"AAPL"})",
         true,
         "*",
         {},
         {"GET /api/candles/AAPL?timeframe=5s&limit=500"}},
        {"fetch_symbol_profile",
         R"({"symbol":"AAPL"})",
         true,
         "*",
         {},
         {"GET /api/symbols/AAPL/profile"}},
        {"fetch_symbol_alerts",
         R"({"symbol":"AAPL"})",
         true,
         "*",
         {},
         {"GET /api/symbols/AAPL/alerts?page=1&per_page=50"}},
        {"fetch_symbol_news",
         R"({"symbol":"AAPL"})",
         true,
         "*",
         {},
         {"GET /api/symbols/AAPL/news?page=1&per_page=50"}},
        {"add_to_pattern_watchlist",
         R"({"symbol":"AAPL"})",
         true,
         "*",
         {},
         {"POST /api/watchlist/symbols/patterns"}},
        {"remove_from_pattern_watchlist",
         R"({"symbol":"AAPL"})",
         true,
         "*",
         {},
         {"DELETE /api/watchlist/symbols/patterns"}},
    };
    for (const Case& c : cases) {
        const Outcome out = dispatch_one(c.name, c.args);
        // A "*" body leaves ok unchecked; only the recorded request shows which body ran.
        if (c.body != "*") {
            EXPECT_EQ(out.reply.ok, c.ok) << c.name;
        }
        // For "*" the stripped prefix is empty and starts_with("") always holds, so only effects
        // and requests are compared.
        if (c.body.ends_with('*')) {
            EXPECT_TRUE(out.reply.body.starts_with(c.body.substr(0, c.body.size() - 1)))
                << c.name << ": " << out.reply.body;
        } else {
            EXPECT_EQ(out.reply.body, c.body) << c.name;
        }
        EXPECT_EQ(out.effects, c.effects) << c.name;
        EXPECT_EQ(out.requests, c.requests) << c.name;
    }
}
