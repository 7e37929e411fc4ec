/*
 * Tests the alert consumer supervisor by running it on a private runtime with fake clients in
 * place of the WebSocket and QUIC clients. Each fake records how it was started and then waits for
 * its stop watch to change. The test thread plays the client's part by pushing ConsumerEvents into
 * the fake's sender. It then checks what reached the alert list, the connected flag, the page
 * events and the captured log. Rig wires up the supervisor's parts, owns the shutdown watch and a
 * one-slot configuration channel, and signals when the supervisor's coroutine returns. The last
 * test uses program_alert_clients against a local WebSocket test server, so the whole path runs
 * end to end.
 */
#include "captured_log.hpp"
#include "page_events.hpp"
#include "shell_fixture.hpp"
#include "stream_samples.hpp"
#include "streams/alert_supervisor.hpp"
#include "ws_test_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace ossivane_gui {
namespace {

using ossivane_core::ConsumerConnected;
using ossivane_core::ConsumerDisconnected;
using ossivane_core::ConsumerEvent;
using ossivane_core::Task;
using ossivane_core::testing::CapturedLog;
using testing::PageEvents;
using namespace std::chrono_literals;

// Stand-in clients: each records how it was started and waits for its stop signal; the test
// sends events on its behalf.
class FakeClients {
  public:
    // Record of one start, shared by the fake's coroutine and the test thread. end() empties
    // events so the fake looks like a finished client. acted_on_stop turns true only if the
    // coroutine resumes after the stop watch changes.
    struct Client {
        std::string kind;
        std::string url;
        std::optional<std::string> api_key;
        std::optional<ossivane_core::Sender<ConsumerEvent>> events;
        ossivane_core::WatchReceiver<bool> stop;
        bool acted_on_stop = false;
    };

    // Builds the two start functions the supervisor calls. Each one records its arguments in
    // started_ and returns a task that only waits for stop. The WebSocket function takes no key
    // argument, so any key the supervisor sends must appear inside the URL it passes.
    AlertClients clients() {
        AlertClients c;
        c.websocket = [this](std::string url, ossivane_core::Sender<ConsumerEvent> events,
                             ossivane_core::WatchReceiver<bool> stop) {
            return run(
                add("websocket", std::move(url), std::nullopt, std::move(events), std::move(stop)));
        };
        c.quic = [this](std::string url, std::optional<std::string> key,
                        ossivane_core::Sender<ConsumerEvent> events,
                        ossivane_core::WatchReceiver<bool> stop) {
            return run(
                add("quic", std::move(url), std::move(key), std::move(events), std::move(stop)));
        };
        return c;
    }
    // Blocks for up to limit until at least n clients have started and returns false on timeout.
    // The ended-client test relies on that timeout to show that no restart happened.
    bool wait_started(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, limit, [&] { return started_.size() >= n; });
    }
    // Uses at(), so asking for a client that has not started throws std::out_of_range instead of
    // returning null.
    std::shared_ptr<Client> client(std::size_t i) {
        std::lock_guard lock(m_);
        return started_.at(i);
    }
    std::size_t started() {
        std::lock_guard lock(m_);
        return started_.size();
    }
    // Sends without waiting, as the client would; false when not stored.
    bool send(std::size_t i, ConsumerEvent event) {
        std::lock_guard lock(m_);
        // A full channel, or a channel the supervisor no longer reads, gives a result other than
        // Sent, so the method returns false. The restart test counts how many alerts fit by
        // looping until this happens.
        return started_.at(i)->events->try_send(event) ==
               ossivane_core::Sender<ConsumerEvent>::TrySend::Sent;
    }
    // The client lets go of its sender, as a client task that has ended.
    void end(std::size_t i) {
        std::lock_guard lock(m_);
        // Resetting the optional destroys the stored sender. The ended-client test relies on the
        // supervisor then treating this client as finished.
        started_.at(i)->events.reset();
    }

  private:
    std::shared_ptr<Client> add(std::string kind, std::string url, std::optional<std::string> key,
                                ossivane_core::Sender<ConsumerEvent> events,
                                ossivane_core::WatchReceiver<bool> stop) {
        // The entry is stored before notify_all, so a thread woken in wait_started always finds
        // it. The notify happens after the lock is released.
        auto c = std::make_shared<Client>();
        c->kind = std::move(kind);
        c->url = std::move(url);
        c->api_key = std::move(key);
        c->events = std::move(events);
        c->stop = std::move(stop);
        {
            std::lock_guard lock(m_);
            started_.push_back(c);
        }
        changed_.notify_all();
        return c;
    }
    // The coroutine stays suspended on stop.changed(). If the task is aborted while it is
    // suspended, acted_on_stop stays false, and tests use this to tell a dropped client from one
    // that finished.
    static Task<void> run(std::shared_ptr<Client> c) {
        co_await c->stop.changed();
        c->acted_on_stop = true;
    }

    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Client>> started_;
};

// A supervisor running on its own run time, with a fresh alert list and settings.
class Rig {
  public:
    // The shutdown watch starts at false. The configuration channel holds one value, so a second
    // configure() before the supervisor takes the first returns false. A given clients argument
    // replaces the fakes. Client tasks are started on the same runtime's executor.
    explicit Rig(AlertConsumerConfig first, std::optional<AlertClients> clients = std::nullopt) {
        auto [shutdown_tx, shutdown_rx] = ossivane_core::make_watch(false);
        shutdown_ = std::move(shutdown_tx);
        auto [control_tx, control_rx] = ossivane_core::make_channel<AlertConsumerConfig>(1);
        control_ = std::move(control_tx);
        AlertSupervisorParts parts;
        parts.emit = page.emitter();
        parts.alerts = alerts;
        parts.settings = settings;
        parts.cache_wake = cache_wake;
        parts.connected = connected;
        parts.client_executor = runtime_.executor();
        parts.clients = clients ? *clients : fakes.clients();
        task_ = ossivane_core::spawn_task(runtime_.executor(),
                                          body(std::move(first), std::move(shutdown_rx),
                                               std::move(control_rx), std::move(parts)));
    }
    // The page is released before the abort, so a supervisor held inside an emission is let go.
    // The task is then aborted and the runtime threads are joined before any member is destroyed.
    ~Rig() {
        page.release();
        task_.abort();
        runtime_.stop_and_join();
    }

    void shut_down() { shutdown_.send(true); }
    // Returns false while the single slot is still occupied.
    bool configure(AlertConsumerConfig config) {
        return control_.try_send(config) ==
               ossivane_core::Sender<AlertConsumerConfig>::TrySend::Sent;
    }
    // ended_ is set only when the supervisor returns by itself, so an abort from the destructor
    // never sets it.
    bool wait_ended(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }
    // Takes the alert list's own mutex and copies the symbols in stored order.
    std::vector<std::string> stored_symbols() {
        std::lock_guard lock(alerts->m);
        std::vector<std::string> out;
        for (const auto& row : alerts->rows) {
            out.push_back(row.symbol);
        }
        return out;
    }

    PageEvents page;
    FakeClients fakes;
    std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
    std::shared_ptr<SharedSettings> settings = std::make_shared<SharedSettings>(RuntimeSettings{});
    std::shared_ptr<ossivane_core::Notify> cache_wake = std::make_shared<ossivane_core::Notify>();
    std::shared_ptr<SharedFlag> connected = std::make_shared<SharedFlag>();

  private:
    // Sets ended_ under the mutex once alert_consumer_supervisor returns, then wakes wait_ended.
    Task<void> body(AlertConsumerConfig first, ossivane_core::WatchReceiver<bool> shutdown,
                    ossivane_core::Receiver<AlertConsumerConfig> control,
                    AlertSupervisorParts parts) {
        co_await alert_consumer_supervisor(std::move(first), std::move(shutdown),
                                           std::move(control), std::move(parts));
        {
            std::lock_guard lock(m_);
            ended_ = true;
        }
        changed_.notify_all();
    }

    ossivane_core::Runtime runtime_{2};
    ossivane_core::WatchSender<bool> shutdown_;
    ossivane_core::Sender<AlertConsumerConfig> control_;
    ossivane_core::TaskHandle task_;
    std::mutex m_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// The WebSocket and QUIC addresses are fixed. Only the protocol and the key vary, and the key
// defaults to K3y.
AlertConsumerConfig config(std::string protocol, std::optional<std::string> key = "K3y") {
    return AlertConsumerConfig{"ws://stream.test/api/ws/alerts", std::move(protocol),
                               "quic://stream.test:4433", std::move(key)};
}

// Only the exact lowercase quic picks the QUIC client, which gets the key as a separate argument.
// Every other value, including QUIC, Quic and empty, picks WebSocket. The WebSocket URL gains
// ?api_key= only when the key is non-empty: the nullopt and empty-string cases both give the bare
// URL. The log line never shows the key.
TEST(AlertSupervisor, ProtocolSettingChoosesTheClient) {
    struct Case {
        std::string protocol;
        std::optional<std::string> key;
        std::string kind;
        std::string url;
        std::string log_line;
    };
    const Case cases[] = {
        {"quic", "K3y", "quic", "quic://stream.test:4433",
         "INFO ossivane_gui: Starting QUIC alert consumer: quic://stream.test:4433"},
        {"QUIC", "K3y", "websocket", "ws://stream.test/api/ws/alerts?api_key=K3y",
         "INFO ossivane_gui: Starting WebSocket consumer: ws://stream.test/api/ws/alerts"},
        {"Quic", std::nullopt, "websocket", "ws://stream.test/api/ws/alerts",
         "INFO ossivane_gui: Starting WebSocket consumer: ws://stream.test/api/ws/alerts"},
        {"", "", "websocket", "ws://stream.test/api/ws/alerts",
         "INFO ossivane_gui: Starting WebSocket consumer: ws://stream.test/api/ws/alerts"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        Rig rig(config(c.protocol, c.key));
        ASSERT_TRUE(rig.fakes.wait_started(1)) << c.protocol;
        auto client = rig.fakes.client(0);
        EXPECT_EQ(client->kind, c.kind) << c.protocol;
        EXPECT_EQ(client->url, c.url) << c.protocol;
        // api_key is checked only for QUIC, because the WebSocket start function records none.
        if (c.kind == "quic") {
            EXPECT_EQ(client->api_key, c.key);
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.log_line}) << c.protocol;
    }
}

// For each protocol, a connect, an alert, a news context and a disconnect give five page events in
// this order. The alert also yields an audio-alert event with payload null and one stored row, and
// the connected flag follows the status events.
TEST(AlertSupervisor, EventsReachTheStoreAndThePage) {
    for (std::string protocol : {"ws", "quic"}) {
        // Maps the protocol setting to the label that appears in the connection-status payload and
        // the log lines.
        const std::string label = protocol == "quic" ? "QUIC" : "WebSocket";
        CapturedLog log;
        Rig rig(config(protocol));
        ASSERT_TRUE(rig.fakes.wait_started(1));
        ossivane_core::NewsContext context;
        context.symbol = "MSFT";
        ASSERT_TRUE(rig.fakes.send(0, ConsumerConnected{}));
        // The connected flag is checked only after the first status reaches the page, so it must
        // already be true by then.
        ASSERT_TRUE(rig.page.wait_count(1));
        EXPECT_TRUE(rig.connected->get());
        ASSERT_TRUE(rig.fakes.send(0, testing::make_alert("AAPL")));
        ASSERT_TRUE(rig.fakes.send(0, context));
        ASSERT_TRUE(rig.fakes.send(0, ConsumerDisconnected{}));
        // The five events are connection-status, new-alert, audio-alert, news-context and the
        // final connection-status. The disconnect payload carries no protocol field.
        ASSERT_TRUE(rig.page.wait_count(5));
        EXPECT_FALSE(rig.connected->get());
        auto events = rig.page.events();
        std::string context_json;
        ossivane_core::write_news_context(context, context_json);
        std::string alert_json;
        ossivane_core::write_alert_row(testing::make_alert("AAPL"), alert_json);
        EXPECT_EQ(events,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"connection-status", R"({"connected":true,"protocol":")" + label + "\"}"},
                      {"new-alert", alert_json},
                      {"audio-alert", "null"},
                      {"news-context", context_json},
                      {"connection-status", R"({"connected":false})"}}));
        EXPECT_EQ(rig.stored_symbols(), std::vector<std::string>{"AAPL"});
        // Each line follows its emission.
        EXPECT_TRUE(log.wait_for("INFO ossivane_gui: Disconnected from " + label));
        EXPECT_EQ(log.count("INFO ossivane_gui: Connected via " + label), 1u);
    }
}

// An equal configuration still restarts the client. Alerts buffered for the old client are not all
// stored, and the old channel stops accepting events.
TEST(AlertSupervisor, EqualConfigurationRestartsTheClientAndDropsItsBufferedEvents) {
    CapturedLog log;
    Rig rig(config("ws"));
    ASSERT_TRUE(rig.fakes.wait_started(1));
    // Hold the supervisor inside its first emission while a full channel and a configuration
    // pile up behind it.
    rig.page.hold();
    ASSERT_TRUE(rig.fakes.send(0, ConsumerConnected{}));
    ASSERT_TRUE(rig.page.wait_count(1));
    int buffered = 0;
    // Sends until try_send fails. The test expects the channel to hold exactly 512 alerts before
    // it refuses.
    while (rig.fakes.send(0, testing::make_alert("OLD" + std::to_string(buffered)))) {
        ++buffered;
    }
    EXPECT_EQ(buffered, 512);
    ASSERT_TRUE(rig.configure(config("ws")));
    rig.page.release();

    ASSERT_TRUE(rig.fakes.wait_started(2));
    EXPECT_EQ(log.count("INFO ossivane_gui: Reconnect requested, stopping current consumer"), 1u);
    EXPECT_EQ(rig.fakes.client(1)->url, rig.fakes.client(0)->url);
    // Either may go first when both are ready, but not the configuration after 512 alerts.
    EXPECT_LT(rig.stored_symbols().size(), 512u);
    // After the restart the old client's channel accepts nothing more.
    EXPECT_FALSE(rig.fakes.send(0, testing::make_alert("LATE")));
    // The old client's coroutine never resumed on its stop signal, so it was dropped while
    // suspended.
    EXPECT_FALSE(rig.fakes.client(0)->acted_on_stop);

    // The new client is served as the old one was.
    ASSERT_TRUE(rig.fakes.send(1, testing::make_alert("NEW")));
    ASSERT_TRUE(rig.page.wait_payload("\"NEW\""));
}

// While one configuration waits in the one-slot channel, a second is refused. Once the first is
// taken, the QUIC client starts. The retried second configuration then causes another restart,
// with the new key in the WebSocket URL.
TEST(AlertSupervisor, SecondConfigurationWaitsItsTurnAndRestartsAgain) {
    Rig rig(config("ws"));
    ASSERT_TRUE(rig.fakes.wait_started(1));
    rig.page.hold();
    ASSERT_TRUE(rig.fakes.send(0, ConsumerConnected{}));
    ASSERT_TRUE(rig.page.wait_count(1));
    ASSERT_TRUE(rig.configure(config("quic")));
    EXPECT_FALSE(rig.configure(config("ws", "other"))); // the channel holds one
    rig.page.release();
    ASSERT_TRUE(rig.fakes.wait_started(2));
    EXPECT_EQ(rig.fakes.client(1)->kind, "quic");
    ASSERT_TRUE(rig.configure(config("ws", "other")));
    ASSERT_TRUE(rig.fakes.wait_started(3));
    EXPECT_EQ(rig.fakes.client(2)->url, "ws://stream.test/api/ws/alerts?api_key=other");
}

// Shutdown ends the supervisor and sets the client's stop watch. No disconnect is reported, so
// connected stays true and the page keeps only the first status.
TEST(AlertSupervisor, ShutdownStopsTheClientAndLeavesTheFlag) {
    CapturedLog log;
    Rig rig(config("ws"));
    ASSERT_TRUE(rig.fakes.wait_started(1));
    ASSERT_TRUE(rig.fakes.send(0, ConsumerConnected{}));
    ASSERT_TRUE(rig.page.wait_count(1));
    rig.shut_down();
    ASSERT_TRUE(rig.wait_ended());
    EXPECT_EQ(log.count("INFO ossivane_gui: Consumer shutting down"), 1u);
    auto client = rig.fakes.client(0);
    // The stop watch holds true, even though the aborted client never acted on it.
    EXPECT_TRUE(client->stop.borrow());
    // Aborted while it waited for that very signal: it never acted on it.
    EXPECT_FALSE(client->acted_on_stop);
    // The client's channel no longer takes events once the supervisor has ended.
    EXPECT_FALSE(rig.fakes.send(0, ConsumerDisconnected{}));
    EXPECT_TRUE(rig.connected->get());
    EXPECT_EQ(rig.page.events().size(), 1u);
}

// After a client drops its sender, the supervisor does not restart on its own. Only a new
// configuration starts a second client, and shutdown still ends the supervisor afterwards.
TEST(AlertSupervisor, EndedClientIsReplacedOnlyByANewConfiguration) {
    Rig rig(config("ws"));
    ASSERT_TRUE(rig.fakes.wait_started(1));
    ASSERT_TRUE(rig.fakes.send(0, ConsumerConnected{}));
    // end() runs before the wait, so the connect event is already in the channel when the sender
    // goes away, and it is still delivered to the page.
    rig.fakes.end(0);
    ASSERT_TRUE(rig.page.wait_count(1));
    // Nothing to do now but wait for a configuration or the shutdown.
    EXPECT_FALSE(rig.fakes.wait_started(2, 200ms));
    ASSERT_TRUE(rig.configure(config("ws")));
    ASSERT_TRUE(rig.fakes.wait_started(2));
    rig.shut_down();
    EXPECT_TRUE(rig.wait_ended());
}

// A local WebSocket server sends one alert and one news context. The real client and supervisor
// must turn these into three page events and one stored row, and must put the key into the request
// target as api_key=k.
TEST(AlertSupervisor, ServerAlertReachesTheStoreAndThePageEndToEnd) {
    using ossivane_core::testing::WsPlan;
    using ossivane_core::testing::WsStep;
    ossivane_core::testing::WsTestServer::Options options;
    options.plan = [](std::size_t) {
        WsPlan plan;
        plan.steps = {WsStep::text(ossivane_core::testing::alert_message("E2E", "B")),
                      WsStep::text(ossivane_core::testing::news_context_message("E2E"))};
        return plan;
    };
    ossivane_core::testing::WsTestServer server(options);
    // The fields are the WebSocket URL, protocol ws, an empty QUIC address and key k, so the
    // WebSocket client is chosen.
    AlertConsumerConfig first{server.url("/api/ws/alerts"), "ws", "", "k"};
    Rig rig(first, program_alert_clients());
    ASSERT_TRUE(rig.page.wait_count(3));
    auto events = rig.page.events();
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{
                             "connection-status", R"({"connected":true,"protocol":"WebSocket"})"}));
    EXPECT_EQ(events[1].first, "new-alert");
    EXPECT_NE(events[1].second.find(R"("symbol":"E2E")"), std::string::npos);
    EXPECT_EQ(events[2].first, "news-context");
    EXPECT_EQ(rig.stored_symbols(), std::vector<std::string>{"E2E"});
    EXPECT_EQ(server.session(0).target, "/api/ws/alerts?api_key=k");
    rig.shut_down();
    ASSERT_TRUE(rig.wait_ended());
    ASSERT_TRUE(server.wait_ended(0));
    // Aborted while idle: the client is dropped before it can send its Close frame.
    EXPECT_TRUE(server.session(0).frames.empty());
}

} // namespace
} // namespace ossivane_gui
