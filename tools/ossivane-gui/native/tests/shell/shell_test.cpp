/*
 * Tests for how the shell starts and stops, driven through setup_app and handle_exit_event on an
 * App built from a ShellPlatform. ShellRig supplies each App's surroundings: a temporary config
 * folder, a fake keyring, a recording event emitter and an optional recording window. Tests then
 * check the filtered log lines, the App's state, the settings and cache files, and what the fake
 * keyring saw. Every App that runs setup_app is stopped with exit_app before it goes out of scope,
 * and the next App of a test reuses the same rig.
 */
#include "fake_credential_store.hpp"
#include "log_capture.hpp"
#include "page_events.hpp"
#include "shell/shell.hpp"
#include "shell_fixture.hpp"
#include "store/alert_store.hpp"
#include "stream_samples.hpp"
#include "ws_test_server.hpp"

#include "result_text.hpp"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <future>

#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;

using ossivane_core::testing::outcome;

namespace {

// A recording window "main".
struct FakeWindow {
    // Guards titles, since set_title takes this lock before appending.
    std::mutex m;
    std::vector<std::string> titles;
    // The returned set_title captures this, so this FakeWindow must outlive every copy of the ops;
    // titles keeps each title in call order.
    WindowOps ops() {
        WindowOps w;
        w.set_title = [this](std::string t) {
            std::lock_guard lock(m);
            titles.push_back(std::move(t));
        };
        return w;
    }
};

// One test's environment; each platform() call hands out the same keyring, emitter, window and
// folder, so a second App in a test sees what the first left behind.
struct ShellRig {
    TempFolder dir;
    std::shared_ptr<FakeCredentials> keyring = std::make_shared<FakeCredentials>();
    RecordingEmitter events;
    FakeWindow window;
    // When false, platform() leaves main_window unset, so setup has no window to title.
    bool has_window = true;
    // Initialised from dir, which works only because dir is declared above this member.
    std::optional<std::filesystem::path> folder = dir.path();

    ShellPlatform platform() {
        ShellPlatform p;
        // Reads folder at call time through this, so a change to folder after platform() still
        // reaches the App.
        p.config_folder = [this] { return folder; };
        p.credentials = fake_store(keyring);
        p.emit = events.emitter();
        if (has_window) {
            p.main_window = window.ops();
        }
        return p;
    }
    // The file names setup is expected to use inside the config folder, for the alert cache and
    // the settings.
    std::filesystem::path cache() const { return dir.file("alert_cache.json"); }
    std::filesystem::path settings() const { return dir.file("settings.json"); }
};

// The default 1 ms cache delay makes the delayed cache write land almost at once; the exit test
// passes 200 ms to catch it still pending.
ShellOptions quick(std::chrono::milliseconds delay = 1ms) {
    ShellOptions o;
    o.cache_delay = delay;
    return o;
}

// The lines of setup and exit: the stream tasks log from their own tasks, in no fixed order
// with these.
std::vector<std::string> shell_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (auto& l : log.lines()) {
        bool alert_stream = false;
        // A line is dropped when it contains any of these fragments. "INFO ossivane_gui: Starting
        // pattern WebSocket consumer: …" contains none of them ("Starting WebSocket consumer: "
        // needs the two words side by side), so setup's own start lines are kept.
        for (std::string_view part :
             {"ossivane_core::", "Starting WebSocket consumer: ", "Starting QUIC alert consumer: ",
              "Connected via ", "Disconnected from ", "Consumer shutting down", "Connecting to ",
              "Failed to connect to ", "Reconnecting to ", "ossivane_gui: Pattern ",
              "ossivane_gui: News "}) {
            alert_stream = alert_stream || l.find(part) != std::string::npos;
        }
        if (!alert_stream) {
            out.push_back(l);
        }
    }
    return out;
}

std::vector<std::string> lines_containing(const LogCapture& log, std::string_view part) {
    std::vector<std::string> out;
    // Filters the already-trimmed lines, so a stream-task line never matches even if it holds
    // part.
    for (auto& l : shell_lines(log)) {
        if (l.find(part) != std::string::npos) {
            out.push_back(l);
        }
    }
    return out;
}

// handle_exit_event with a bound. A cache writer that never ends fails the test at once instead
// of hanging it; the process ends with it, since the blocked call still uses the App.
void exit_app(App& app, std::chrono::seconds limit = 10s) {
    // The task captures app by reference. On timeout std::_Exit ends the process at once, so the
    // detached thread never outlives the App. The flush is needed because _Exit skips flushing
    // stdio buffers, which would otherwise lose the failure message.
    std::packaged_task<void()> exit([&app] { handle_exit_event(app); });
    auto done = exit.get_future();
    std::thread(std::move(exit)).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "handle_exit_event did not return within " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
}

} // namespace

TEST(Setup, WithoutSettingsFileUsesDefaultsAndStartsInOrder) {
    ShellRig rig;
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    // The exact order matters: the defaults notice comes first, then the pattern and news start
    // lines.
    EXPECT_EQ(shell_lines(log),
              (std::vector<std::string>{
                  "INFO ossivane_gui: No saved settings found, using built-in defaults. Configure "
                  "WebSocket URL in Settings.",
                  "INFO ossivane_gui: Starting pattern WebSocket consumer: "
                  "wss://feed.brimvatch.example/api/ws/patterns",
                  "INFO ossivane_gui: Starting news WebSocket consumer: "
                  "wss://feed.brimvatch.example/api/ws/news",
              }));
    // Setup sets the title exactly once.
    EXPECT_EQ(rig.window.titles, std::vector<std::string>{window_title()});
    EXPECT_TRUE(window_title().starts_with("brimvatch Monitor v"));
    auto state = app.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->cache_path, rig.cache());
    // "C" is the built-in default tier when no settings file exists.
    EXPECT_EQ(state->settings->read().min_tier, "C");
    EXPECT_FALSE(state->alert_control.is_closed());
    exit_app(app);
    // With no alerts received, exit still writes the cache, as an empty JSON array.
    EXPECT_EQ(read_file(rig.cache()), "[]");
}

TEST(Setup, SettingsFileThatExistsIsNamedEvenWhenItDoesNotLoad) {
    ShellRig rig;
    write_file(rig.settings(), "{ not json");
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    const auto lines = shell_lines(log);
    // Guards the indexing below. A file that exists but does not parse gives the defaults line
    // first and then a line naming the file's path.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("INFO ossivane_gui: No saved settings found"));
    EXPECT_EQ(lines[1], "INFO ossivane_gui: Loaded saved settings from Some(\"" +
                            rig.settings().string() + "\")");
}

TEST(Setup, SavedSettingsAndKeyShapeTheStreamAddressesWithoutTheKey) {
    ShellRig rig;
    RuntimeSettings s;
    // With an empty api_url the logged stream addresses are only their paths.
    s.api_url = "";
    s.min_tier = "B";
    ASSERT_EQ(outcome(save_settings(rig.platform().config_folder, s)), "ok");
    rig.keyring->secret = "sekret-key";
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    EXPECT_EQ(lines_containing(log, "Starting"),
              (std::vector<std::string>{
                  "INFO ossivane_gui: Starting pattern WebSocket consumer: /api/ws/patterns",
                  "INFO ossivane_gui: Starting news WebSocket consumer: /api/ws/news"}));
    // The key is in the settings record but must appear in no log line at all, including
    // stream-task lines.
    EXPECT_EQ(log.all().find("sekret-key"), std::string::npos);
    auto state = app.state();
    EXPECT_EQ(state->settings->read().min_tier, "B");
    EXPECT_EQ(state->settings->read().api_key, std::optional<std::string>("sekret-key"));
    exit_app(app);
}

// Only a read that the store could not answer leaves the key unknown; a key still in the file
// (the store refused it) is known, and so is "nothing stored". The run knows which key the store
// holds, and whether a clear of the key still stands for its saves to keep in the file: also the
// clear of a file that does not load, whose start reads no key and runs on the built-in defaults.
TEST(Setup, TheKeyIsUnknownOnlyWhenTheStoreCouldNotBeRead) {
    // When a case is not readable this same error is set for reads, writes and removals alike.
    const CredentialError unreachable{CredentialFault::Unreachable,
                                      "Couldn't access platform secure storage: no service"};
    // This one parses but holds sound_volume 256, which the next test calls out of range; the one
    // below has a trailing comma, so it does not parse. Both record a clear at time 1000.
    const char* const bad_with_clear =
        R"({"min_tier":"A","max_alerts":9,"audio_alerts":true,"sound_volume":256,)"
        R"("api_key_cleared":true,"api_key_cleared_at":1000})";
    const char* const unparsed_with_clear = R"({"min_tier":"A","max_alerts":9,"audio_alerts":true,)"
                                            R"("api_key_cleared":true,"api_key_cleared_at":1000,})";
    // entry is what the fake keyring holds before setup. key, known, in_keyring and clear are what
    // the settings should report afterwards. deleted says setup must have removed the keyring
    // entry.
    struct Case {
        const char* name;
        const char* file; // nullptr: no settings file
        std::optional<std::string> entry;
        bool readable;
        std::optional<std::string> key;
        KeyKnowledge known;
        std::optional<std::string> in_keyring = std::nullopt;
        std::optional<KeyClear> clear = std::nullopt;
        bool deleted = false;
    } cases[] = {
        {"stored key", R"({"min_tier":"C","max_alerts":9,"audio_alerts":true})", "k1", true, "k1",
         KeyKnowledge::Known, "k1"},
        {"nothing stored", R"({"min_tier":"C","max_alerts":9,"audio_alerts":true})", std::nullopt,
         true, std::nullopt, KeyKnowledge::Known},
        {"store unreadable", R"({"min_tier":"C","max_alerts":9,"audio_alerts":true})", "k1", false,
         std::nullopt, KeyKnowledge::Unknown},
        {"store unreadable, no file", nullptr, "k1", false, std::nullopt, KeyKnowledge::Unknown},
        {"store unreadable, file unreadable", "{", "k1", false, std::nullopt,
         KeyKnowledge::Unknown},
        {"key kept in the file",
         R"({"min_tier":"C","max_alerts":9,"audio_alerts":true,)"
         R"("api_key":"k-file"})",
         std::nullopt, false, "k-file", KeyKnowledge::Known},
        {"a clear, deleted now",
         R"({"min_tier":"C","max_alerts":9,"audio_alerts":true,"api_key_cleared":true})", "k1",
         true, std::nullopt, KeyKnowledge::Known, std::nullopt, std::nullopt, true},
        {"a clear the store still refuses",
         R"({"min_tier":"C","max_alerts":9,"audio_alerts":true,"api_key_cleared":true})", "k1",
         false, std::nullopt, KeyKnowledge::Known, std::nullopt, KeyClear{}},
        {"a file that fails to load, its clear deleted now", bad_with_clear, "k1", true,
         std::nullopt, KeyKnowledge::Known, std::nullopt, std::nullopt, true},
        {"a file that fails to load, its clear refused", bad_with_clear, "k1", false, std::nullopt,
         KeyKnowledge::Known, std::nullopt, KeyClear{1000}},
        {"a file that does not parse, its clear deleted now", unparsed_with_clear, "k1", true,
         std::nullopt, KeyKnowledge::Known, std::nullopt, std::nullopt, true},
        {"a file that does not parse, its clear refused", unparsed_with_clear, "k1", false,
         std::nullopt, KeyKnowledge::Known, std::nullopt, KeyClear{1000}},
    };
    // Each case builds its own rig and App, so no keyring or file state carries from one case to
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRig rig;
        if (c.file != nullptr) {
            write_file(rig.settings(), c.file);
        }
        rig.keyring->secret = c.entry;
        if (!c.readable) {
            rig.keyring->read_error = unreachable;
            rig.keyring->write_error = unreachable;
            rig.keyring->remove_error = unreachable;
        }
        App app(rig.platform(), quick());
        setup_app(app);
        const auto [record, known] = app.state()->settings->read_with_key();
        EXPECT_EQ(record.api_key, c.key);
        EXPECT_EQ(known, c.known);
        const KeyPlace place = app.state()->settings->key_place();
        EXPECT_EQ(place.in_keyring, c.in_keyring);
        EXPECT_EQ(place.clear, c.clear);
        // The keyring entry survives unless the case expects setup to delete it.
        EXPECT_EQ(rig.keyring->secret, c.deleted ? std::nullopt : c.entry);
        exit_app(app);
    }
}

// A settings file that records the clear but does not load (a hand edit put a value out of
// range, left a trailing comma or a byte order mark, or the file was cut short): the start runs
// on the built-in defaults without reading a key, the store refusing the delete; the first save
// writes the clear, with its time, into the new file; once the store deletes, the next start
// uses no key and drops the clear. A time cut short is no time: the clear covers every key.
TEST(Setup, TheClearOfAFileThatFailsToLoadHoldsUntilTheKeyIsDeleted) {
    const std::string start = R"({"min_tier":"A","max_alerts":9,"audio_alerts":true,)";
    const struct {
        const char* name;
        std::string file;
        // at is the bound expected for the single remove call at setup. "cut short in the time"
        // stops at 10 with no closing brace, so no time is read and the bound is nullopt.
        std::optional<KeyringTime> at;
    } cases[] = {
        {"a value out of range",
         start + R"("sound_volume":256,"api_key_cleared":true,"api_key_cleared_at":1000})", 1000},
        {"a trailing comma", start + R"("api_key_cleared":true,"api_key_cleared_at":1000,})", 1000},
        {"a byte order mark",
         "\xEF\xBB\xBF" + start + R"("api_key_cleared":true,"api_key_cleared_at":1000})", 1000},
        {"cut short in the time", start + R"("api_key_cleared":true,"api_key_cleared_at":10)",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRig rig;
        write_file(rig.settings(), c.file);
        rig.keyring->secret = "CLEARED-KEY-1";
        // The keyring entry's change time, 900, is set below the recorded clear time of 1000.
        rig.keyring->secret_changed = 900;
        rig.keyring->remove_error = CredentialError{CredentialFault::Failure, "locked"};
        {
            App app(rig.platform(), quick());
            setup_app(app);
            // A file that fails to load yields exactly the default settings, and setup never reads
            // the key.
            EXPECT_EQ(app.state()->settings->read(), RuntimeSettings{});
            EXPECT_EQ(rig.keyring->reads, 0);
            // Setup tries exactly one removal, passing the clear's time as the bound, and the
            // store refuses it.
            EXPECT_EQ(rig.keyring->remove_bounds, std::vector<std::optional<KeyringTime>>{c.at});
            std::promise<Reply> answered;
            ASSERT_TRUE(invoke_dispatch(
                app,
                Invocation{"update_settings",
                           R"({"settings":{"min_tier":"B","max_alerts":500,"audio_alerts":false}})",
                           "main", [&answered](Reply r) { answered.set_value(std::move(r)); }}));
            auto reply = answered.get_future();
            // The 60 s bound turns a stuck save into a failure instead of a hang.
            ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
            EXPECT_EQ(reply.get().body, "null");
            const std::string saved = read_file(rig.settings());
            EXPECT_TRUE(saved.ends_with(
                c.at ? ",\n  \"api_key_cleared\": true,\n  \"api_key_cleared_at\": 1000\n}"
                     : ",\n  \"api_key_cleared\": true\n}"))
                << saved;
            // The unloadable original is kept byte for byte beside the new file with a ".bad"
            // suffix.
            EXPECT_EQ(read_file(rig.settings().string() + ".bad"), c.file);
            EXPECT_EQ(rig.keyring->reads, 0);
            exit_app(app);
        }
        // Once removal works again, the next start deletes the key, keeps the tier saved above and
        // drops the clear from the file.
        rig.keyring->remove_error.reset();
        App next(rig.platform(), quick());
        setup_app(next);
        EXPECT_EQ(next.state()->settings->read().api_key, std::nullopt);
        EXPECT_EQ(next.state()->settings->read().min_tier, "B");
        EXPECT_EQ(rig.keyring->secret, std::nullopt);
        EXPECT_EQ(read_file(rig.settings()).find("api_key_cleared"), std::string::npos);
        exit_app(next);
    }
}

TEST(Setup, CachedAlertsAreLoadedWholeAndAnsweredInFileOrder) {
    ShellRig rig;
    RuntimeSettings s;
    // max_alerts is 2, but all five cached rows must still load.
    s.max_alerts = 2;
    ASSERT_EQ(outcome(save_settings(rig.platform().config_folder, s)), "ok");
    std::vector<AlertRow> rows;
    for (int i = 0; i < 5; ++i) {
        rows.push_back(make_alert("N" + std::to_string(i)));
    }
    write_file(rig.cache(), alerts_json(rows));
    App app(rig.platform(), quick());
    setup_app(app);
    auto state = app.state();
    ASSERT_EQ(state->alerts->rows.size(), 5u); // never cut to max_alerts
    // The last row in the file, N4, is at the front in memory, yet get_alerts answers with the
    // same JSON as the file.
    EXPECT_EQ(state->alerts->rows.front().symbol, "N4");
    EXPECT_EQ(get_alerts(*state->alerts), alerts_json(rows));
    exit_app(app);
    // Exit writes the cache back unchanged.
    EXPECT_EQ(read_file(rig.cache()), alerts_json(rows));
}

TEST(Setup, NoWindowMeansNoTitleAndNoLine) {
    ShellRig rig;
    rig.has_window = false;
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    EXPECT_TRUE(rig.window.titles.empty());
    // The same three setup lines as with a window, so a missing window adds no log line.
    EXPECT_EQ(shell_lines(log).size(), 3u);
    exit_app(app);
}

namespace {

// Polls `done` until it holds; false when it does not within `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // Tests done before the deadline, so a condition that already holds returns true even with a
    // zero limit; polls every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Matches on the event name only; payloads are ignored.
bool has_event(PageEvents& page, std::string_view name) {
    for (const auto& [event, payload] : page.events()) {
        if (event == name) {
            return true;
        }
    }
    return false;
}

} // namespace

// Setup hands each stream task its own address, connected flag and control channel: the
// server tells the three connections apart by their paths, and what is played on one shows only
// in that stream's flag, events and reconnection.
TEST(Setup, EachStreamGetsItsOwnAddressFlagAndControlChannel) {
    using ossivane_core::testing::WsStep;
    ossivane_core::testing::WsTestServer server;
    const std::string origin = fmt::format("127.0.0.1:{}", server.port());
    ShellRig rig;
    RuntimeSettings s;
    s.api_url = "http://" + origin;
    ASSERT_EQ(outcome(save_settings(rig.platform().config_folder, s)), "ok");
    rig.keyring->secret = "k1";
    PageEvents page;
    ShellPlatform platform = rig.platform();
    platform.emit = page.emitter();
    App app(std::move(platform), quick());
    setup_app(app);
    auto state = app.state();

    // Three sessions: the alert, pattern and news streams.
    ASSERT_TRUE(server.wait_until([](const auto& sessions) {
        return sessions.size() == 3 &&
               std::all_of(sessions.begin(), sessions.end(), [](auto& r) { return r.upgraded; });
    }));
    std::map<std::string, std::size_t> session_of;
    for (std::size_t i = 0; i < 3; ++i) {
        session_of[server.session(i).target] = i;
    }
    // operator[] inserts an entry for any target that is missing, so the size check after these
    // lookups fails unless exactly these three paths were requested.
    const std::size_t alerts = session_of["/api/ws/alerts?api_key=k1"];
    const std::size_t patterns = session_of["/api/ws/patterns?api_key=k1"];
    const std::size_t news = session_of["/api/ws/news?api_key=k1"];
    ASSERT_EQ(session_of.size(), 3u);
    ASSERT_TRUE(eventually([&] {
        // connected is the alert stream's flag.
        return state->connected->get() && state->pattern_connected->get() &&
               state->news_connected->get();
    }));

    // Flags: a status on the pattern stream moves the pattern flag only, and the other way.
    server.play(patterns, {WsStep::text(ossivane_core::testing::status_message(false))});
    ASSERT_TRUE(eventually([&] { return !state->pattern_connected->get(); }));
    EXPECT_TRUE(state->news_connected->get());
    server.play(news, {WsStep::text(ossivane_core::testing::status_message(false))});
    ASSERT_TRUE(eventually([&] { return !state->news_connected->get(); }));
    // Bringing patterns back up leaves news down and the alert flag untouched.
    server.play(patterns, {WsStep::text(ossivane_core::testing::status_message(true))});
    ASSERT_TRUE(eventually([&] { return state->pattern_connected->get(); }));
    EXPECT_FALSE(state->news_connected->get());
    EXPECT_TRUE(state->connected->get());

    // Addresses: each path is read by the consumer of its own records.
    server.play(patterns, {WsStep::text(ossivane_core::testing::pattern_message("AAPL"))});
    server.play(news, {WsStep::text(ossivane_core::testing::news_article_message("n-1", "Hi"))});
    server.play(alerts, {WsStep::text(ossivane_core::testing::alert_message("MSFT"))});
    EXPECT_TRUE(eventually([&] {
        return has_event(page, "new-pattern") && has_event(page, "new-news") &&
               has_event(page, "new-alert");
    }));

    // Control channels: a new configuration reconnects only the stream it was sent to.
    StreamConsumerConfig next_patterns{"ws://" + origin + "/patterns-2", std::nullopt};
    ASSERT_EQ(state->pattern_control.try_send(next_patterns),
              ossivane_core::Sender<StreamConsumerConfig>::TrySend::Sent);
    ASSERT_TRUE(server.wait_until([](const auto& sessions) {
        return sessions.size() == 4 && sessions[3].target == "/patterns-2";
    }));
    // Keeps the saved quic_url and passes no key.
    AlertConsumerConfig next_alerts{"ws://" + origin + "/alerts-2", "ws", s.quic_url, std::nullopt};
    ASSERT_EQ(state->alert_control.try_send(next_alerts),
              ossivane_core::Sender<AlertConsumerConfig>::TrySend::Sent);
    ASSERT_TRUE(server.wait_until([](const auto& sessions) {
        return sessions.size() == 5 && sessions[4].target == "/alerts-2";
    }));
    // Only the two reconfigured streams drop their old sessions; news keeps its first connection.
    EXPECT_TRUE(server.wait_ended(patterns));
    EXPECT_TRUE(server.wait_ended(alerts));
    EXPECT_FALSE(server.session(news).ended);
    exit_app(app);
}

TEST(Setup, SecondRegistrationKeepsTheFirstState) {
    ShellRig rig;
    App app(rig.platform(), quick());
    auto first = std::make_shared<AppState>();
    // manage accepts only the first state; a later call returns false and leaves the first in
    // place.
    EXPECT_TRUE(app.manage(first));
    EXPECT_FALSE(app.manage(std::make_shared<AppState>()));
    EXPECT_EQ(app.state(), first);
}

TEST(Exit, WaitsForTheDelayedWriteAndTheFinalFlush) {
    ShellRig rig;
    // A 200 ms cache delay leaves the write for a1 still pending when exit starts.
    App app(rig.platform(), quick(200ms));
    setup_app(app);
    auto state = app.state();
    const auto a1 = make_alert("A1");
    handle_incoming_alert(a1, rig.platform().emit, *state->alerts, *state->settings,
                          *state->cache_wake);
    // Capture starts after the alert, so only exit's own lines are seen.
    LogCapture log;
    exit_app(app);
    EXPECT_TRUE(app.cache_writer.is_finished());
    EXPECT_EQ(read_file(rig.cache()), alerts_json({a1}));
    EXPECT_EQ(
        shell_lines(log),
        std::vector<std::string>{"INFO ossivane_gui: Alert cache writer: final flush on shutdown"});
}

// A save that never ends (here a keyring write that never answers) holds the exit no longer than
// its bound: the exit says so and writes the cache last all the same; the save's record is in
// the settings file already.
TEST(Exit, ASaveThatNeverEndsHoldsTheExitNoLongerThanItsBound) {
    ShellRig rig;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Every keyring write blocks until release is set, so the save started below cannot finish.
    rig.keyring->before_write = [released](std::string_view) { released.wait(); };
    App app(rig.platform(), quick());
    setup_app(app);
    std::promise<Reply> answered;
    ASSERT_TRUE(invoke_dispatch(
        app, Invocation{"update_settings",
                        R"({"settings":{"min_tier":"A","max_alerts":500,"audio_alerts":false,)"
                        R"("api_key":"SECRET-KEY-5"}})",
                        "main", [&answered](Reply r) { answered.set_value(std::move(r)); }}));
    // One write has reached the keyring, so the save is in progress when exit starts.
    ASSERT_TRUE(rig.keyring->wait_until([&] { return rig.keyring->writes == 1; }, 60'000ms));

    LogCapture log;
    // A longer bound than the default, since exit waits out the save's own bound before returning.
    exit_app(app, 120s);
    EXPECT_EQ(shell_lines(log),
              (std::vector<std::string>{
                  "WARN ossivane_gui: Exiting before a settings save finished",
                  "INFO ossivane_gui: Alert cache writer: final flush on shutdown"}));
    // Written before the keyring was asked: the process may end now without losing the save.
    const std::string saved = read_file(rig.settings());
    EXPECT_NE(saved.find("\"api_key\": \"SECRET-KEY-5\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"min_tier\": \"A\""), std::string::npos) << saved;
    // Releasing the blocked write lets the save finish and answer its caller.
    release.set_value();
    EXPECT_EQ(answered.get_future().wait_for(60s), std::future_status::ready);
}

TEST(Exit, WithoutStateReturnsAtOnce) {
    ShellRig rig;
    App app(rig.platform(), quick());
    // No setup_app ran, so there is no state and exit must return without waiting on anything.
    exit_app(app);
}

TEST(Exit, EndProcessLeavesWithTheGivenCodeWhileWorkersRun) {
    // The threadsafe style runs the death test in a freshly started child, which suits an App that
    // starts worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ShellRig rig;
    // Passes only if end_process ends the child with exactly code 3; the empty pattern accepts any
    // stderr.
    EXPECT_EXIT(
        {
            App app(rig.platform(), quick());
            setup_app(app);
            exit_app(app);
            end_process(app, 3);
        },
        ::testing::ExitedWithCode(3), "");
}
