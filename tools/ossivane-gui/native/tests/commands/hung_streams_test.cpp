// Saves and reconnects beside the real stream tasks while a server holds their attempts: it
// accepts each connection and never answers.

#include "commands_fixture.hpp"
#include "settings/settings_json.hpp"
#include "silent_listener.hpp"
#include "ws_test_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;
using ossivane_core::testing::SilentConnection;
using ossivane_core::testing::SilentListener;
using ossivane_core::testing::WsSessionRecord;
using ossivane_core::testing::WsTestServer;

namespace {

// Generous: the machine may be busy with other builds and tests.
constexpr auto LIMIT = 30s;

// "ok null", "error <no reply in time>"...
std::string answer(const Reply& reply) {
    return (reply.ok ? "ok " : "error ") + reply.body;
}

bool asks_for(const SilentConnection& c, std::string_view path) {
    return c.received.starts_with(fmt::format("GET {} HTTP/1.1\r\n", path));
}

// The program as the host runs it, with its settings pointing at `api_url`.
struct LiveApp {
    TempFolder dir;
    std::shared_ptr<FakeCredentials> keyring = std::make_shared<FakeCredentials>();
    LogCapture log;
    std::unique_ptr<App> app;
    std::shared_ptr<AppState> state;

    explicit LiveApp(const std::string& api_url) {
        ShellPlatform p;
        p.config_folder = [path = dir.path()] { return std::optional(path); };
        p.credentials = fake_store(keyring);
        p.emit = [](std::string_view, std::string) {};
        RuntimeSettings s;
        s.api_url = api_url;
        EXPECT_TRUE(save_settings(p.config_folder, s));
        app = std::make_unique<App>(std::move(p));
        setup_app(*app);
        state = app->state();
    }
    ~LiveApp() {
        handle_exit_event(*app);
        app->stop_runtimes();
    }

    // One call through the dispatcher: its answer, or what came in its place.
    std::string call(const std::string& name, const std::string& args) {
        PendingReply pending;
        if (!invoke_dispatch(*app, Invocation{name, args, "main", pending.responder()})) {
            return "<not dispatched>";
        }
        return answer(pending.wait(std::chrono::duration_cast<std::chrono::milliseconds>(LIMIT)));
    }
    std::string save_api_url(const std::string& api_url) {
        RuntimeSettings s = state->settings->read();
        s.api_url = api_url;
        return call("update_settings", R"({"settings":)" + write_settings_compact(s) + "}");
    }

    bool streams_connected() {
        return state->connected->get() && state->pattern_connected->get() &&
               state->news_connected->get();
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Each of the three streams has an attempt open at `base` and none elsewhere.
bool all_held_at(const std::vector<SilentConnection>& all, std::string_view base) {
    std::size_t open_here = 0;
    for (const auto& c : all) {
        const bool here = asks_for(c, fmt::format("{}/api/ws/alerts", base)) ||
                          asks_for(c, fmt::format("{}/api/ws/patterns", base)) ||
                          asks_for(c, fmt::format("{}/api/ws/news", base));
        if (!c.closed) {
            if (!here) {
                return false;
            }
            ++open_here;
        }
    }
    return open_here == 3;
}

std::string targets(const std::vector<WsSessionRecord>& sessions) {
    std::string out;
    for (const auto& s : sessions) {
        out += s.target + (s.upgraded ? " (upgraded)\n" : "\n");
    }
    return out;
}

} // namespace

// Two, then ten, connection changes in a row: every save answers while the pattern and news
// tasks are held in an attempt, each attempt is dropped for the newer address, and the tasks end
// up on the last one.
TEST(UpdateSettings, ConnectionChangesInARowAnswerWhileTheStreamsAreHeldInAnAttempt) {
    SilentListener hung;
    WsTestServer server;
    LiveApp live(hung.url("http", "/start"));
    ASSERT_TRUE(hung.wait_until([](const auto& all) { return all_held_at(all, "/start"); }, LIMIT))
        << hung.describe();

    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(live.save_api_url(hung.url("http", fmt::format("/two-{}", i))), "ok null")
            << "save " << i << " of 2";
    }
    ASSERT_TRUE(hung.wait_until([](const auto& all) { return all_held_at(all, "/two-2"); }, LIMIT))
        << hung.describe();

    for (int i = 1; i <= 10; ++i) {
        const std::string api_url = i < 10
                                        ? hung.url("http", fmt::format("/ten-{}", i))
                                        : fmt::format("http://127.0.0.1:{}/ten-10", server.port());
        ASSERT_EQ(live.save_api_url(api_url), "ok null") << "save " << i << " of 10";
    }

    const auto upgraded = [](const std::vector<WsSessionRecord>& sessions) {
        std::size_t n = 0;
        for (const auto& s : sessions) {
            n += s.upgraded ? 1 : 0;
        }
        return n;
    };
    EXPECT_TRUE(server.wait_until([&](const auto& r) { return upgraded(r) == 3; }, LIMIT))
        << targets(server.sessions()) << "hung server:\n"
        << hung.describe();
    EXPECT_TRUE(eventually([&] { return live.streams_connected(); }));
    std::vector<std::string> paths;
    for (const auto& s : server.sessions()) {
        paths.push_back(s.target);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/ten-10/api/ws/alerts", "/ten-10/api/ws/news",
                                               "/ten-10/api/ws/patterns"}));
    // No attempt was left open at the hung server.
    EXPECT_TRUE(hung.wait_until(
        [](const auto& all) {
            return std::all_of(all.begin(), all.end(), [](const auto& c) { return c.closed; });
        },
        LIMIT))
        << hung.describe();
}

// Reconnects in a row while the tasks are held in an attempt: each answers, and each restarts
// the attempts on the same address, closing the ones it dropped.
TEST(Reconnect, AnswersWhileTheStreamsAreHeldInAnAttempt) {
    SilentListener hung;
    LiveApp live(hung.url("http", "/held"));
    ASSERT_TRUE(hung.wait_until([](const auto& all) { return all_held_at(all, "/held"); }, LIMIT))
        << hung.describe();

    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(live.call("reconnect", "{}"), "ok null") << "reconnect " << i << " of 3";
    }
    // Every stream took at least one of them: it has dropped its first attempt for a new one.
    EXPECT_TRUE(hung.wait_until(
        [](const auto& all) {
            return all_held_at(all, "/held") && all.size() >= 6 &&
                   std::all_of(all.begin(), all.begin() + 3,
                               [](const auto& c) { return c.closed; });
        },
        LIMIT))
        << hung.describe();
}
