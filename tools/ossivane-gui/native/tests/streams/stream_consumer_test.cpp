/*
 * Tests the pattern and news stream consumers with one parameterized suite. Each Stream record
 * holds a stream's page event names, a sample server frame with its expected page payload, its
 * consumer coroutine and its connection profile. Most tests run a consumer against a local
 * WebSocket test server scripted per connection index. They check page events, the shared flag,
 * frames the client sent back, request targets, timing between connections and log lines. Rig owns
 * a two-thread runtime, the shutdown watch and a one-slot configuration channel, and signals when
 * the consumer returns. The final table drives the reconnect Machine directly from scripted
 * events, with no sockets.
 */
#include "captured_log.hpp"
#include "connection_script.hpp"
#include "page_events.hpp"
#include "silent_listener.hpp"
#include "stream_samples.hpp"
#include "streams/stream_consumer.hpp"
#include "ws_test_server.hpp"

#include <gtest/gtest.h>

namespace ossivane_gui {
namespace {

using ossivane_core::Task;
using ossivane_core::testing::CapturedLog;
using ossivane_core::testing::SilentListener;
using ossivane_core::testing::WsPlan;
using ossivane_core::testing::WsStep;
using ossivane_core::testing::WsTestServer;
using testing::PageEvents;
using namespace std::chrono_literals;
using Events = std::vector<std::pair<std::string, std::string>>;

using ConsumerBody =
    std::function<Task<void>(StreamConsumerConfig, ossivane_core::WatchReceiver<bool>,
                             ossivane_core::Receiver<StreamConsumerConfig>, EmitEvent,
                             std::shared_ptr<SharedFlag>, ossivane_core::SteadyClock::duration)>;

// What differs between the two streams, as the tests see it.
struct Stream {
    std::string title; // "Pattern"
    std::string name;  // "pattern"
    std::string path;
    std::string status_event;
    std::string item_event;
    // Raw text the server sends for one item.
    std::string item_frame;
    // The JSON the page must receive for item_frame, compared verbatim, so field order and the
    // spelling of nulls matter.
    std::string item_payload;
    // Consumer coroutine, called with the first config, the shutdown watch, the control channel,
    // the page emitter, the shared flag and the reconnect delay.
    ConsumerBody body;
    // Builds the reconnect Machine's profile from the pause length. ReconnectLoopTable passes 5s.
    std::function<ossivane_core::connection::Profile(ossivane_core::SteadyClock::duration)> profile;
};

const Stream PATTERN{
    "Pattern",
    "pattern",
    "/api/ws/patterns",
    "pattern-connection-status",
    "new-pattern",
    ossivane_core::testing::pattern_message("AAPL"),
    R"({"symbol":"AAPL","pattern_type":"bull_flag","direction":"long","entry_price":10.5,"stop_loss":null,)"
    R"("target":null,"tier":"A","confidence":0.7,"timestamp":"2026-03-02 14:31","timeframe":"5m","notes":null})",
    pattern_consumer,
    pattern_connection_profile};

const Stream NEWS{
    "News",
    "news",
    "/api/ws/news",
    "news-connection-status",
    "new-news",
    ossivane_core::testing::news_article_message("n-1", "Big news"),
    R"({"article_id":"n-1","source":"wire","symbols":["AAPL","MSFT"],"headline":"Big news","summary":null,)"
    R"("url":"https://news.test/a","author":null,"timestamp":"1709389865","created_at":null})",
    news_consumer,
    news_connection_profile};

// One consumer on its own run time.
class Rig {
  public:
    // With shutdown_at_start set, the watch already holds true before the consumer task is
    // spawned, so the consumer sees shutdown on its first read. The configuration channel holds
    // one value.
    Rig(const Stream& stream, StreamConsumerConfig first,
        ossivane_core::SteadyClock::duration delay, bool shutdown_at_start = false) {
        auto [shutdown_tx, shutdown_rx] = ossivane_core::make_watch(false);
        shutdown_ = std::move(shutdown_tx);
        if (shutdown_at_start) {
            shutdown_.send(true);
        }
        auto [control_tx, control_rx] = ossivane_core::make_channel<StreamConsumerConfig>(1);
        control_ = std::move(control_tx);
        task_ = ossivane_core::spawn_task(
            runtime_.executor(),
            body(stream, std::move(first), std::move(shutdown_rx), std::move(control_rx), delay));
    }
    // Aborts the consumer, then joins the runtime's threads before members such as page and flag
    // are destroyed.
    ~Rig() {
        task_.abort();
        runtime_.stop_and_join();
    }
    void shut_down() { shutdown_.send(true); }
    bool configure(StreamConsumerConfig config) {
        return control_.try_send(config) ==
               ossivane_core::Sender<StreamConsumerConfig>::TrySend::Sent;
    }
    // ended_ is set only when the consumer returns by itself, never by the abort in the
    // destructor.
    bool wait_ended(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }

    PageEvents page;
    std::shared_ptr<SharedFlag> flag = std::make_shared<SharedFlag>();

  private:
    // stream refers to one of the namespace-level Stream constants, so the reference stays valid
    // for the whole task.
    Task<void> body(const Stream& stream, StreamConsumerConfig first,
                    ossivane_core::WatchReceiver<bool> shutdown,
                    ossivane_core::Receiver<StreamConsumerConfig> control,
                    ossivane_core::SteadyClock::duration delay) {
        co_await stream.body(std::move(first), std::move(shutdown), std::move(control),
                             page.emitter(), flag, delay);
        {
            std::lock_guard lock(m_);
            ended_ = true;
        }
        changed_.notify_all();
    }

    ossivane_core::Runtime runtime_{2};
    ossivane_core::WatchSender<bool> shutdown_;
    ossivane_core::Sender<StreamConsumerConfig> control_;
    ossivane_core::TaskHandle task_;
    std::mutex m_;
    std::condition_variable changed_;
    bool ended_ = false;
};

WsTestServer::Options plans(std::function<WsPlan(std::size_t)> plan) {
    WsTestServer::Options options;
    options.plan = std::move(plan);
    return options;
}

// A plan whose upgrade is refused with HTTP 401, which the consumer logs as a failed connection.
WsPlan refused() {
    WsPlan plan;
    plan.refuse_status = 401;
    return plan;
}

// The parameter points at PATTERN or NEWS, so every TEST_P runs once for each stream.
class StreamConsumer : public ::testing::TestWithParam<const Stream*> {};

// The first connection sends an item, status false, an item, status true, a WebSocket ping, an
// app-level ping, a binary frame, a pong and unparsable text. It then waits for the client's two
// replies and closes with code 1000. Binary and pong frames give neither events nor log lines. The
// loss emits false, and the reconnect emits true.
TEST_P(StreamConsumer, ItemsStatusesPingsAndALostConnection) {
    const Stream& s = *GetParam();
    CapturedLog log;
    WsTestServer server(plans([&](std::size_t index) {
        WsPlan plan;
        if (index == 0) {
            plan.steps = {WsStep::text(s.item_frame),
                          WsStep::text(ossivane_core::testing::status_message(false)),
                          WsStep::text(s.item_frame),
                          WsStep::text(ossivane_core::testing::status_message(true)),
                          WsStep::ping("abc"),
                          WsStep::text(R"({"type":"Ping"})"),
                          WsStep::binary("ignored"),
                          WsStep::pong("ignored"),
                          WsStep::text("hello"),
                          WsStep::await_frames(2),
                          WsStep::close(1000, "bye")};
        }
        return plan;
    }));
    // The key Key&1 must reach the server percent-encoded as Key%261. The 150ms delay shows up as
    // the minimum gap between the two accepts.
    Rig rig(s, {server.url(s.path), "Key&1"}, 150ms);
    ASSERT_TRUE(rig.page.wait_count(7));
    Events expected{{s.status_event, "true"},  {s.item_event, s.item_payload},
                    {s.status_event, "false"}, {s.item_event, s.item_payload},
                    {s.status_event, "true"},  {s.status_event, "false"},
                    {s.status_event, "true"}};
    Events got = rig.page.events();
    // Events after the first seven are cut off before comparing.
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(rig.flag->get());

    auto frames = server.session(0).frames;
    ASSERT_GE(frames.size(), 2u);
    // Opcode 0xA is a WebSocket pong echoing the ping payload abc. 0x1 is a text frame carrying
    // the app-level pong.
    EXPECT_EQ(frames[0].opcode, 0xA);
    EXPECT_EQ(frames[0].payload, "abc");
    EXPECT_EQ(frames[1].opcode, 0x1);
    EXPECT_EQ(frames[1].payload, R"({"type":"Pong"})");
    EXPECT_EQ(server.session(0).target, s.path + "?api_key=Key%261");
    EXPECT_EQ(server.session(1).target, s.path + "?api_key=Key%261");
    auto sessions = server.sessions();
    EXPECT_GE(sessions[1].accepted_at - sessions[0].accepted_at, 150ms);

    // Waits for the second connected line, so all nine lines are present before they are read.
    ASSERT_TRUE(log.wait_for(s.title + " WebSocket connected", 2));
    const std::string gui = "INFO ossivane_gui: ";
    const std::string connecting =
        gui + "Connecting to " + s.name + " WebSocket: " + server.url(s.path);
    const std::string connected =
        gui + s.title + " WebSocket connected (status: 101 Switching Protocols)";
    auto lines = log.lines();
    // The nine lines are connect, connected, two ping replies, the parse warning, the close, the
    // reconnect notice, connect and connected. Status frames add no line.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], connecting);
    EXPECT_EQ(lines[1], connected);
    EXPECT_EQ(lines[2], gui + s.title + ": WS ping received, sending WS pong");
    EXPECT_EQ(lines[3], gui + s.title + ": app-level ping received, sending text pong");
    // The warning starts with a fixed prefix and ends with the raw text. What lies between is not
    // fixed by this test.
    EXPECT_EQ(lines[4].rfind("WARN ossivane_gui: Failed to parse " + s.name + " message: ", 0), 0u);
    EXPECT_TRUE(lines[4].ends_with(" - hello"));
    EXPECT_EQ(lines[5],
              gui + s.title + " WebSocket closed by server: code Normal (1000), reason \"bye\"");
    EXPECT_EQ(lines[6], gui + "Reconnecting to " + s.name + " WebSocket...");
    EXPECT_EQ(lines[7], connecting);
    EXPECT_EQ(lines[8], connected);
}

// A new configuration while connected closes the socket with an empty close frame and emits false.
// The consumer then waits the full 300ms before connecting to the new path. The new key appears in
// the request target but never in the log.
TEST_P(StreamConsumer, ConfigurationWhileConnectedClosesReportsFalseAndWaitsTheFullDelay) {
    const Stream& s = *GetParam();
    CapturedLog log;
    WsTestServer server;
    Rig rig(s, {server.url(s.path), std::nullopt}, 300ms);
    ASSERT_TRUE(rig.page.wait_count(1));
    EXPECT_EQ(server.session(0).target, s.path);
    // Time is taken before configure(), so the 300ms check covers the delay counted from the
    // request.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.configure({server.url("/v2" + s.path), "n3wKey"}));
    ASSERT_TRUE(rig.page.wait_count(3));
    EXPECT_EQ(
        rig.page.events(),
        (Events{{s.status_event, "true"}, {s.status_event, "false"}, {s.status_event, "true"}}));
    auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_GE(sessions[1].accepted_at - sent, 300ms);
    EXPECT_EQ(sessions[1].target, "/v2" + s.path + "?api_key=n3wKey");
    ASSERT_TRUE(server.wait_ended(0));
    ASSERT_GE(sessions[0].frames.size(), 1u);
    // Opcode 0x8 is a WebSocket close. The empty payload means no status code was sent.
    EXPECT_EQ(server.session(0).frames[0].opcode, 0x8);
    EXPECT_EQ(server.session(0).frames[0].payload, "");
    EXPECT_EQ(log.count("INFO ossivane_gui: " + s.title +
                        " consumer: reconnect requested with new config"),
              1u);
    EXPECT_EQ(log.count("Connecting to " + s.name + " WebSocket: " + server.url("/v2" + s.path)),
              1u);
    EXPECT_EQ(log.count("n3wKey"), 0u);
}

// The first attempt is refused with 401 and emits false. A new configuration skips the 1h delay,
// so the second connection, using key k2, arrives within the 5s limit.
TEST_P(StreamConsumer, ConfigurationDuringTheWaitConnectsAtOnce) {
    const Stream& s = *GetParam();
    CapturedLog log;
    WsTestServer server(plans([](std::size_t index) { return index == 0 ? refused() : WsPlan{}; }));
    Rig rig(s, {server.url(s.path), "k"}, 1h);
    ASSERT_TRUE(rig.page.wait_count(1));
    EXPECT_EQ(log.count("ERROR ossivane_gui: Failed to connect to " + s.name +
                        " WebSocket: HTTP error: 401 Unauthorized"),
              1u);
    ASSERT_TRUE(rig.configure({server.url(s.path), "k2"}));
    ASSERT_TRUE(rig.page.wait_count(2, 5s));
    EXPECT_EQ(rig.page.events(), (Events{{s.status_event, "false"}, {s.status_event, "true"}}));
    EXPECT_EQ(server.session(1).target, s.path + "?api_key=k2");
    EXPECT_EQ(log.count("INFO ossivane_gui: " + s.title +
                        " consumer: reconnect with new config (skipping delay)"),
              1u);
}

// The server has the request and holds back its answer: a configuration drops the attempt, the
// next one goes to the new address at once, and the page hears nothing of the dropped one.
TEST_P(StreamConsumer, ConfigurationDuringALateHandshakeDropsItAndConnectsAtOnce) {
    const Stream& s = *GetParam();
    CapturedLog log;
    WsTestServer server(plans([](std::size_t index) {
        WsPlan plan;
        // Only the first connection's handshake is delayed, by 1h. Later connections answer at
        // once.
        plan.handshake_delay = index == 0 ? std::chrono::milliseconds(1h) : 0ms;
        return plan;
    }));
    Rig rig(s, {server.url(s.path), std::nullopt}, 1h);
    // Waits until the server has the first request, so the configuration lands mid-handshake.
    ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r[0].got_request; }));
    ASSERT_TRUE(rig.configure({server.url("/v2" + s.path), "k2"}));
    ASSERT_TRUE(server.wait_upgraded(1, 30s)) << server.session_count() << " connections";
    EXPECT_EQ(server.session(1).target, "/v2" + s.path + "?api_key=k2");
    // The dropped attempt never upgraded. The single true event below belongs to the new address.
    EXPECT_FALSE(server.session(0).upgraded);
    ASSERT_TRUE(rig.page.wait_count(1, 30s));
    EXPECT_EQ(rig.page.events(), (Events{{s.status_event, "true"}}));
    EXPECT_EQ(log.count(s.title + " consumer: reconnect with new config (skipping delay)"), 1u);
    // The "requested" wording belongs to the connected path. A dropped attempt logs only the
    // "skipping delay" line.
    EXPECT_EQ(log.count("reconnect requested with new config"), 0u);
}

// A server that accepts and never answers holds an attempt for ever, in the WebSocket handshake
// (ws://) or in the TLS one (wss://): a configuration drops it, closing its socket, and the
// consumer connects to the new address at once.
TEST_P(StreamConsumer, ConfigurationOvertakesAnAttemptTheServerNeverAnswers) {
    const Stream& s = *GetParam();
    for (const std::string scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        CapturedLog log;
        SilentListener hung;
        WsTestServer server;
        // The hung listener accepts connections but never replies. For wss it never answers the
        // TLS handshake either.
        const std::string hung_url = hung.url(scheme, s.path);
        Rig rig(s, {hung_url, "k1"}, 1h);
        // Inside the handshake: the client has sent its first bytes and waits for an answer.
        ASSERT_TRUE(hung.wait_until(
            [](const auto& c) { return c.size() == 1 && !c[0].received.empty(); }, 30s))
            << hung.describe();
        ASSERT_TRUE(rig.configure({server.url(s.path), "k2"}));
        ASSERT_TRUE(rig.page.wait_count(1, 30s))
            << server.session_count() << " connections to the new address; hung server:\n"
            << hung.describe();
        EXPECT_EQ(rig.page.events(), (Events{{s.status_event, "true"}}));
        EXPECT_TRUE(rig.flag->get());
        EXPECT_EQ(server.session(0).target, s.path + "?api_key=k2");
        // Dropping the stuck attempt must close its socket on the listener's side.
        EXPECT_TRUE(
            hung.wait_until([](const auto& c) { return c.size() == 1 && c[0].closed; }, 30s))
            << hung.describe();
        const std::string gui = "INFO ossivane_gui: ";
        // Exactly four lines: the dropped attempt adds no error line and no false event.
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      gui + "Connecting to " + s.name + " WebSocket: " + hung_url,
                      gui + s.title + " consumer: reconnect with new config (skipping delay)",
                      gui + "Connecting to " + s.name + " WebSocket: " + server.url(s.path),
                      gui + s.title + " WebSocket connected (status: 101 Switching Protocols)"}));
    }
}

// Shutdown while connected sends a close frame (opcode 0x8), emits nothing and leaves the flag
// true. The shutdown line is the last log line.
TEST_P(StreamConsumer, ShutdownWhileConnectedClosesAndKeepsTheFlag) {
    const Stream& s = *GetParam();
    CapturedLog log;
    WsTestServer server;
    Rig rig(s, {server.url(s.path), std::nullopt}, 1h);
    ASSERT_TRUE(rig.page.wait_count(1));
    rig.shut_down();
    ASSERT_TRUE(rig.wait_ended());
    ASSERT_TRUE(server.wait_frames(0, 1));
    EXPECT_EQ(server.session(0).frames[0].opcode, 0x8);
    EXPECT_TRUE(rig.flag->get());
    EXPECT_EQ(rig.page.events().size(), 1u);
    EXPECT_EQ(log.lines().back(), "INFO ossivane_gui: " + s.title + " consumer shutting down");
}

TEST_P(StreamConsumer, ShutdownDuringTheWaitEndsSilently) {
    const Stream& s = *GetParam();
    WsTestServer server(plans([](std::size_t) { return refused(); }));
    Rig rig(s, {server.url(s.path), std::nullopt}, 1h);
    ASSERT_TRUE(rig.page.wait_count(1));
    // The log is captured only after the refusal, so the connection failure line is not counted.
    CapturedLog log;
    // Shutdown during the 1h pause must end the consumer within 5s, adding no line and no event
    // after the initial false.
    rig.shut_down();
    ASSERT_TRUE(rig.wait_ended(5s));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(rig.page.events(), (Events{{s.status_event, "false"}}));
}

// With shutdown already requested, the consumer logs one line and returns without opening any
// connection.
TEST_P(StreamConsumer, ShutdownAtStartOnlyLogs) {
    const Stream& s = *GetParam();
    CapturedLog log;
    WsTestServer server;
    Rig rig(s, {server.url(s.path), std::nullopt}, 1h, true);
    ASSERT_TRUE(rig.wait_ended());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO ossivane_gui: " + s.title +
                                                    " consumer shutdown requested"});
    EXPECT_EQ(server.session_count(), 0u);
}

// Each flag check runs only once the page has the matching status event. This shows the flag was
// written no later than the emission.
TEST_P(StreamConsumer, StatusMessagesWriteTheFlagBeforeTheyReachThePage) {
    const Stream& s = *GetParam();
    WsTestServer server;
    Rig rig(s, {server.url(s.path), std::nullopt}, 1h);
    ASSERT_TRUE(rig.page.wait_count(1));
    ASSERT_TRUE(rig.flag->get());
    // Each status is played only after the page has seen the one before.
    server.play(0, {WsStep::text(ossivane_core::testing::status_message(false))});
    ASSERT_TRUE(rig.page.wait_count(2));
    EXPECT_FALSE(rig.flag->get());
    server.play(0, {WsStep::text(ossivane_core::testing::status_message(true))});
    ASSERT_TRUE(rig.page.wait_count(3));
    EXPECT_TRUE(rig.flag->get());
    EXPECT_EQ(
        rig.page.events(),
        (Events{{s.status_event, "true"}, {s.status_event, "false"}, {s.status_event, "true"}}));
    EXPECT_EQ(server.session_count(), 1u);
}

// The reconnect loop of each stream as its machine gives it, line by line.
TEST_P(StreamConsumer, ReconnectLoopTable) {
    using namespace ossivane_core::connection;
    const Stream& s = *GetParam();
    const std::string url = "ws://api.test" + s.path;
    const std::string next_url = "ws://next.test" + s.path;
    // play_machine writes each log as INFO or ERROR followed by the message, without the
    // ossivane_gui target used in the socket tests.
    const std::string connecting = "INFO Connecting to " + s.name + " WebSocket: ";
    const std::string connected =
        "INFO " + s.title + " WebSocket connected (status: 101 Switching Protocols)";
    // Trace strings for what the machine waits on and for its connect step. The 5s passed to the
    // profile appears here as 5000ms.
    const std::string pause = "wait pause 5000ms+control+stop random";
    const std::string open_wait = "wait stop+control+connection fixed";
    const std::string connect = "connect+control";
    struct Row {
        std::string name;
        std::vector<Event> events;
        std::vector<std::string> expected;
    };
    // Each row pairs scripted events with the full trace expected. A configuration while connected
    // goes through close, false and the whole pause. One arriving during the pause or during an
    // attempt connects to next_url at once. A loss adds only a report and the pause. A shutdown
    // while connected closes without a report.
    const std::vector<Row> rows{
        {"shutdown at start",
         {StopIs{true}},
         {"read stop", "INFO " + s.title + " consumer shutdown requested", "end"}},
        {"configuration while connected closes, reports false and waits the full pause",
         {StopIs{false}, Connected{{"101 Switching Protocols"}}, Configured{next_url}, PauseOver{},
          StopIs{false}},
         {"read stop", connecting + url, connect, connected, "report true", open_wait,
          "INFO " + s.title + " consumer: reconnect requested with new config", "close",
          "report false", pause, "INFO Reconnecting to " + s.name + " WebSocket...", "read stop",
          connecting + next_url, connect}},
        {"configuration during the pause connects at once",
         {StopIs{false}, AttemptFailed{"HTTP error: 401 Unauthorized"}, Configured{next_url},
          StopIs{false}},
         {"read stop", connecting + url, connect,
          "ERROR Failed to connect to " + s.name + " WebSocket: HTTP error: 401 Unauthorized",
          "report false", pause,
          "INFO " + s.title + " consumer: reconnect with new config (skipping delay)", "read stop",
          connecting + next_url, connect}},
        {"configuration during an attempt drops it and connects to the new address at once",
         {StopIs{false}, Configured{next_url}, StopIs{false},
          Connected{{"101 Switching Protocols"}}},
         {"read stop", connecting + url, connect,
          "INFO " + s.title + " consumer: reconnect with new config (skipping delay)", "read stop",
          connecting + next_url, connect, connected, "report true", open_wait}},
        {"a loss adds no line of its own; a status only reports",
         {StopIs{false}, Connected{{"101 Switching Protocols"}}, Status{false}, Lost{},
          StopChanged{true}},
         {"read stop", connecting + url, connect, connected, "report true", open_wait,
          "report false", open_wait, "report false", pause, "end"}},
        {"shutdown while connected closes without a report",
         {StopIs{false}, Connected{{"101 Switching Protocols"}}, StopChanged{true}},
         {"read stop", connecting + url, connect, connected, "report true", open_wait,
          "INFO " + s.title + " consumer shutting down", "close", "end"}},
    };
    for (const Row& row : rows) {
        // A fresh Machine per row, built from the stream's profile with a 5s pause and starting at
        // url, so rows do not share state.
        Machine machine(s.profile(5s), url);
        EXPECT_EQ(ossivane_core::testing::play_machine(machine, row.events), row.expected)
            << row.name;
    }
}

// Names the two instances by title, so their tests appear under Pattern and News.
INSTANTIATE_TEST_SUITE_P(Streams, StreamConsumer, ::testing::Values(&PATTERN, &NEWS),
                         [](const auto& info) { return info.param->title; });

} // namespace
} // namespace ossivane_gui
