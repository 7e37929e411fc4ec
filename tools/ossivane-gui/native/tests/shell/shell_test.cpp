#include "fake_credential_store.hpp"
#include "log_capture.hpp"
#include "shell/shell.hpp"
#include "shell_fixture.hpp"
#include "store/alert_store.hpp"

#include <gtest/gtest.h>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;

namespace {

// A recording window "main".
struct FakeWindow {
    std::mutex m;
    std::vector<std::string> titles;
    WindowOps ops() {
        WindowOps w;
        w.set_title = [this](std::string t) {
            std::lock_guard lock(m);
            titles.push_back(std::move(t));
        };
        return w;
    }
};

struct ShellRig {
    TempFolder dir;
    std::shared_ptr<FakeCredentials> keyring = std::make_shared<FakeCredentials>();
    RecordingEmitter events;
    FakeWindow window;
    bool has_window = true;
    std::optional<std::filesystem::path> folder = dir.path();

    ShellPlatform platform() {
        ShellPlatform p;
        p.config_folder = [this] { return folder; };
        p.credentials = fake_store(keyring);
        p.emit = events.emitter();
        if (has_window) {
            p.main_window = window.ops();
        }
        return p;
    }
    std::filesystem::path cache() const { return dir.file("alert_cache.json"); }
    std::filesystem::path settings() const { return dir.file("settings.json"); }
};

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
    for (auto& l : shell_lines(log)) {
        if (l.find(part) != std::string::npos) {
            out.push_back(l);
        }
    }
    return out;
}

} // namespace

TEST(Setup, WithoutSettingsFileUsesDefaultsAndStartsInOrder) {
    ShellRig rig;
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    EXPECT_EQ(shell_lines(log),
              (std::vector<std::string>{
                  "INFO ossivane_gui: No saved settings found, using built-in defaults. Configure "
                  "WebSocket URL in Settings.",
                  "INFO ossivane_gui: Starting pattern WebSocket consumer: "
                  "wss://feed.brimvatch.example/api/ws/patterns",
                  "INFO ossivane_gui: Starting news WebSocket consumer: "
                  "wss://feed.brimvatch.example/api/ws/news",
              }));
    EXPECT_EQ(rig.window.titles, std::vector<std::string>{window_title()});
    EXPECT_TRUE(window_title().starts_with("brimvatch Monitor v"));
    auto state = app.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->cache_path, rig.cache());
    EXPECT_EQ(state->settings->read().min_tier, "C");
    EXPECT_FALSE(state->alert_control.is_closed());
    handle_exit_event(app);
    EXPECT_EQ(read_file(rig.cache()), "[]");
}

TEST(Setup, SettingsFileThatExistsIsNamedEvenWhenItDoesNotLoad) {
    ShellRig rig;
    write_file(rig.settings(), "{ not json");
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    const auto lines = shell_lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("INFO ossivane_gui: No saved settings found"));
    EXPECT_EQ(lines[1], "INFO ossivane_gui: Loaded saved settings from Some(\"" +
                            rig.settings().string() + "\")");
}

TEST(Setup, SavedSettingsAndKeyShapeTheStreamAddressesWithoutTheKey) {
    ShellRig rig;
    RuntimeSettings s;
    s.api_url = "";
    s.min_tier = "B";
    ASSERT_FALSE(save_settings(rig.platform().config_folder, s));
    rig.keyring->secret = "sekret-key";
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    EXPECT_EQ(lines_containing(log, "Starting"),
              (std::vector<std::string>{
                  "INFO ossivane_gui: Starting pattern WebSocket consumer: /api/ws/patterns",
                  "INFO ossivane_gui: Starting news WebSocket consumer: /api/ws/news"}));
    EXPECT_EQ(log.all().find("sekret-key"), std::string::npos);
    auto state = app.state();
    EXPECT_EQ(state->settings->read().min_tier, "B");
    EXPECT_EQ(state->settings->read().api_key, std::optional<std::string>("sekret-key"));
    handle_exit_event(app);
}

TEST(Setup, CachedAlertsAreLoadedWholeAndAnsweredInFileOrder) {
    ShellRig rig;
    RuntimeSettings s;
    s.max_alerts = 2;
    ASSERT_FALSE(save_settings(rig.platform().config_folder, s));
    std::vector<AlertRow> rows;
    for (int i = 0; i < 5; ++i) {
        rows.push_back(make_alert("N" + std::to_string(i)));
    }
    write_file(rig.cache(), alerts_json(rows));
    App app(rig.platform(), quick());
    setup_app(app);
    auto state = app.state();
    ASSERT_EQ(state->alerts->rows.size(), 5u); // never cut to max_alerts
    EXPECT_EQ(state->alerts->rows.front().symbol, "N4");
    EXPECT_EQ(get_alerts(*state->alerts), alerts_json(rows));
    handle_exit_event(app);
    EXPECT_EQ(read_file(rig.cache()), alerts_json(rows));
}

TEST(Setup, NoWindowMeansNoTitleAndNoLine) {
    ShellRig rig;
    rig.has_window = false;
    LogCapture log;
    App app(rig.platform(), quick());
    setup_app(app);
    EXPECT_TRUE(rig.window.titles.empty());
    EXPECT_EQ(shell_lines(log).size(), 3u);
    handle_exit_event(app);
}

TEST(Setup, SecondRegistrationKeepsTheFirstState) {
    ShellRig rig;
    App app(rig.platform(), quick());
    auto first = std::make_shared<AppState>();
    EXPECT_TRUE(app.manage(first));
    EXPECT_FALSE(app.manage(std::make_shared<AppState>()));
    EXPECT_EQ(app.state(), first);
}

TEST(Exit, WaitsForTheDelayedWriteAndTheFinalFlush) {
    ShellRig rig;
    App app(rig.platform(), quick(200ms));
    setup_app(app);
    auto state = app.state();
    const auto a1 = make_alert("A1");
    handle_incoming_alert(a1, rig.platform().emit, *state->alerts, *state->settings,
                          *state->cache_wake);
    LogCapture log;
    handle_exit_event(app);
    EXPECT_TRUE(app.cache_writer.is_finished());
    EXPECT_EQ(read_file(rig.cache()), alerts_json({a1}));
    EXPECT_EQ(
        shell_lines(log),
        std::vector<std::string>{"INFO ossivane_gui: Alert cache writer: final flush on shutdown"});
}

TEST(Exit, WithoutStateReturnsAtOnce) {
    ShellRig rig;
    App app(rig.platform(), quick());
    handle_exit_event(app);
}

TEST(Exit, EndProcessLeavesWithTheGivenCodeWhileWorkersRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ShellRig rig;
    EXPECT_EXIT(
        {
            App app(rig.platform(), quick());
            setup_app(app);
            handle_exit_event(app);
            end_process(app, 3);
        },
        ::testing::ExitedWithCode(3), "");
}
