/*
 * Drives ws_consumer::run against a scripted WebSocket test server and checks three outputs: the
 * events it emits, the frames it sends back and the log lines it writes. Most tests build a
 * CapturedLog first, then a WsTestServer, then a Client. The server's plan callback decides, for
 * each accepted connection index, which frames to play or whether to refuse the handshake. The
 * Client runs the consumer on its own runtime. Because the Client is declared last, it is
 * destroyed first, so its runtime is joined before the server and log go away. Waits have time
 * limits, so a missing event fails an assertion instead of hanging.
 */
#include "captured_log.hpp"
#include "key_encoders.hpp"
#include "stream_samples.hpp"
#include "streams/ws_consumer.hpp"
#include "test_certs.hpp"
#include "text/redaction.hpp"
#include "ws_test_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace ossivane_core {
namespace {

using testing::CapturedLog;
using testing::WsPlan;
using testing::WsStep;
using testing::WsTestServer;
using namespace std::chrono_literals;

// Target prefix that CapturedLog puts before every consumer message, so an expected line is built
// as level, a space, WS and then the message.
const std::string WS = "ossivane_core::ws_consumer: ";

// Reduces an event to a short string so tests can compare whole sequences. Alerts and news
// contexts keep only their symbol. Any other alternative becomes Connected or Disconnected,
// depending on whether it holds ConsumerConnected.
std::string describe(const ConsumerEvent& event) {
    if (const auto* row = std::get_if<AlertRow>(&event)) {
        return "Alert " + row->symbol;
    }
    if (const auto* context = std::get_if<NewsContext>(&event)) {
        return "NewsContext " + context->symbol;
    }
    return std::holds_alternative<ConsumerConnected>(event) ? "Connected" : "Disconnected";
}

// Runs the client as a task, collects its events and tells when it has ended.
class Client {
  public:
    // When stop_at_start is set, stop is sent before the consumer task is spawned, so run sees it
    // on its first look. The collector drains the event channel in parallel.
    Client(std::string url, SteadyClock::duration delay, bool stop_at_start = false) {
        auto [events_tx, events_rx] = make_channel<ConsumerEvent>(EVENT_CHANNEL_CAPACITY);
        auto [stop_tx, stop_rx] = make_watch(false);
        stop_ = std::move(stop_tx);
        if (stop_at_start) {
            stop_.send(true);
        }
        client_ = spawn_task(runtime_.executor(),
                             body(std::move(url), std::move(events_tx), std::move(stop_rx), delay));
        collector_ = spawn_task(runtime_.executor(), collect(std::move(events_rx)));
    }
    // Both tasks are aborted before the runtime is stopped and joined, because tests end while the
    // consumer is still connected or waiting to reconnect.
    ~Client() {
        client_.abort();
        collector_.abort();
        runtime_.stop_and_join();
    }

    void set_stop(bool value) { stop_.send(value); }

    // The predicate is rechecked on each notify from collect. A false return means the time limit
    // passed with fewer than count events.
    bool wait_events(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool wait_ended(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }

  private:
    // ended_ is set under the mutex, so the predicate in wait_ended cannot miss it between its
    // check and its wait.
    Task<void> body(std::string url, Sender<ConsumerEvent> events, WatchReceiver<bool> stop,
                    SteadyClock::duration delay) {
        co_await ws_consumer::run(std::move(url), std::move(events), std::move(stop), delay);
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    // Records descriptions in arrival order and wakes waiters after each one, until receive yields
    // an empty result.
    Task<void> collect(Receiver<ConsumerEvent> events) {
        while (auto event = co_await events.receive()) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(describe(*event));
            }
            changed_.notify_all();
        }
    }

    Runtime runtime_{2};
    WatchSender<bool> stop_;
    TaskHandle client_;
    TaskHandle collector_;
    // Guards events_ and ended_; changed_ is notified after any change to either.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    bool ended_ = false;
};

// The plan callback is asked once per accepted connection, with its zero-based index.
WsTestServer::Options plans(std::function<WsPlan(std::size_t)> plan, bool tls = false) {
    WsTestServer::Options options;
    options.tls = tls;
    options.plan = std::move(plan);
    return options;
}

// The steps are captured by value, so the callback owns its copy. Connections after the first get
// a default-constructed WsPlan.
WsTestServer::Options first_connection_plays(std::vector<WsStep> steps) {
    return plans([steps](std::size_t index) {
        WsPlan plan;
        if (index == 0) {
            plan.steps = steps;
        }
        return plan;
    });
}

// Tests whose checks need parsed messages skip themselves when this returns false.
bool json_reader_ready() {
    return parse_server_message(R"({"type":"Ping"})").ok();
}

TEST(WsConsumer, ConnectsWithTheKeyLogsWithoutItAndClosesOnceOnStop) {
    CapturedLog log;
    WsTestServer server;
    Client client(server.url("/api/ws/alerts?api_key=SeCrEt"), 10s);
    ASSERT_TRUE(client.wait_events(1));
    ASSERT_TRUE(server.wait_upgraded(0));
    // The server receives the key in the request target, while the Connecting log line shows the
    // URL without its query.
    EXPECT_EQ(server.session(0).target, "/api/ws/alerts?api_key=SeCrEt");

    client.set_stop(true);
    ASSERT_TRUE(client.wait_ended());
    ASSERT_TRUE(server.wait_ended(0));
    auto frames = server.session(0).frames;
    ASSERT_EQ(frames.size(), 1u);
    // 0x8 is the WebSocket Close opcode. The empty payload means the Close frame carries no status
    // code.
    EXPECT_EQ(frames[0].opcode, 0x8);
    EXPECT_EQ(frames[0].payload, "");
    EXPECT_EQ(client.events(), (std::vector<std::string>{"Connected"}));
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "INFO " + WS + "Connecting to WebSocket: " + server.url("/api/ws/alerts"),
            "INFO " + WS +
                "WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)",
            "INFO " + WS + "Shutdown signal received, closing WebSocket"}));
    // The stop produced one Close and no reconnect.
    EXPECT_EQ(server.session_count(), 1u);
}

TEST(WsConsumer, AnswersBothPingsAndSkipsUnreadableText) {
    CapturedLog log;
    WsTestServer server(first_connection_plays(
        {WsStep::ping("abc"), WsStep::text("hello"), WsStep::text("{\"type\":\"Ping\"}"),
         WsStep::binary("bin"), WsStep::pong("p"), WsStep::text(testing::status_message(false))}));
    Client client(server.url("/"), 10s);
    // The first frame the client sends is a protocol pong (0xA) that echoes the ping payload
    // "abc".
    ASSERT_TRUE(server.wait_frames(0, 1));
    EXPECT_EQ(server.session(0).frames[0].opcode, 0xA);
    EXPECT_EQ(server.session(0).frames[0].payload, "abc");
    ASSERT_TRUE(log.wait_for("Failed to parse WebSocket message: "));
    auto warn = log.matching("Failed to parse WebSocket message: ");
    EXPECT_EQ(warn[0].rfind("WARN " + WS, 0), 0u);
    // The warning ends with " - " and the raw text; " - hello" is exactly 8 characters.
    EXPECT_EQ(warn[0].substr(warn[0].size() - 8), " - hello");
    EXPECT_EQ(log.count("INFO " + WS + "Received WS ping, sending WS pong"), 1u);
    if (!json_reader_ready()) {
        GTEST_SKIP() << "the JSON reader is not in yet";
    }
    ASSERT_TRUE(server.wait_frames(0, 2));
    // The second frame the client sends is the text pong answering the JSON Ping message.
    EXPECT_EQ(server.session(0).frames[1].opcode, 0x1);
    EXPECT_EQ(server.session(0).frames[1].payload, R"({"type":"Pong"})");
    EXPECT_EQ(log.count("INFO " + WS + "Received app-level ping, sending text pong"), 1u);
    // The unreadable frame cost nothing more: later messages still arrive.
    ASSERT_TRUE(client.wait_events(2));
    // A status message with false yields Disconnected while the single session stays open.
    EXPECT_EQ(client.events(), (std::vector<std::string>{"Connected", "Disconnected"}));
    EXPECT_EQ(server.session_count(), 1u);
}

TEST(WsConsumer, HostileFramesCannotForgeLogLinesOrShowTheKey) {
    CapturedLog log;
    WsTestServer server(first_connection_plays(
        {WsStep::text("{\"type\":\"Evil\\n2026-12-14T12:00:00.000000Z  INFO ossivane_gui: "
                      "FORGED\\u001b[2J\",\"data\":\"HoStIlE-kEy-42\"}"),
         WsStep::text("echo HoStIlE-kEy-42\n\x1b]0;t\x07")}));
    Client client(server.url("/api/ws/alerts?api_key=HoStIlE-kEy-42"), 10s);
    ASSERT_TRUE(log.wait_for("- echo"));
    for (const auto& line : log.lines()) {
        // No captured line may hold a newline, CR, ESC or BEL, so frame text cannot start a new
        // log line or reach a terminal as control bytes. The key must not appear either.
        EXPECT_EQ(line.find_first_of("\n\r\x1b\x07"), std::string::npos) << line;
        EXPECT_EQ(line.find("HoStIlE-kEy-42"), std::string::npos) << line;
    }
    auto warn = log.matching("Failed to parse WebSocket message: ");
    ASSERT_EQ(warn.size(), 2u);
    // The injected text stays inside one warning, with its newline shown as the two characters
    // backslash and n.
    EXPECT_NE(warn[0].find("Evil\\n2026-12-14T12:00:00.000000Z  INFO ossivane_gui: FORGED"),
              std::string::npos)
        << warn[0];
    // In the second warning the key is starred, and the control characters are written as
    // JSON-style escapes.
    EXPECT_EQ(warn[1].substr(warn[1].find(" - ")), " - echo ***\\n\\u001b]0;t\\u0007");
}

// A key too short to star inside words (5 characters, one a quote), echoed by the server as it
// is, JSON-escaped and percent-encoded, in frames and in its Close reason.
TEST(WsConsumer, EchoedShortKeyIsStarredInEveryLine) {
    CapturedLog log;
    WsTestServer server(
        first_connection_plays({WsStep::text(R"({"type":"Echo","data":"k7\"Qx"})"),
                                WsStep::text("GET /api/ws/alerts?api_key=k7%22Qx refused"),
                                WsStep::close(1008, "bad key k7\"Qx")}));
    Client client(server.url("/api/ws/alerts?api_key=k7%22Qx"), 10s);
    ASSERT_TRUE(log.wait_for("WebSocket error: Connection closed by server"));
    for (const auto& line : log.lines()) {
        // The raw, JSON-escaped and percent-encoded spellings of the key are all checked.
        for (std::string_view spelling : {"k7\"Qx", R"(k7\"Qx)", "k7%22Qx"}) {
            EXPECT_EQ(line.find(spelling), std::string::npos) << line;
        }
    }
    auto warn = log.matching("Failed to parse WebSocket message: ");
    ASSERT_EQ(warn.size(), 2u);
    EXPECT_TRUE(warn[0].ends_with(R"( - {"type":"Echo","data":"***"})")) << warn[0];
    // In the echoed request line the whole api_key query is dropped, not starred.
    EXPECT_TRUE(warn[1].ends_with(" - GET /api/ws/alerts refused")) << warn[1];
    // Close code 1008 is logged by its name, Policy, and the key in the reason is starred.
    EXPECT_EQ(log.count("Alert WS: received Close frame from server: code Policy (1008), reason "
                        "\"bad key ***\""),
              1u);
}

// A server echoing the key through common encoders, in frames, Close reasons and the reason
// phrase of a refused handshake: no log line holds the key in any of those spellings.
TEST(WsConsumer, KeyEchoedThroughCommonEncodersStaysOutOfTheLog) {
    const auto& encoders = testing::key_encoders();
    const std::size_t n = encoders.size();
    // Both keys hold a quote and a backslash, and the first also holds &, =, / and a non-ASCII
    // letter, so each encoder produces a distinct spelling.
    for (const std::string& key : {std::string(R"(pk-"q" &x=1/é\z)"), std::string(R"(q"7\Z)")}) {
        SCOPED_TRACE(key);
        CapturedLog log;
        // Connections 0 to n-1 are refused with status 490 and a reason phrase holding the key
        // through encoder i. Connections n to 2n-1 play a JSON echo and a Close through encoder
        // i-n, and later connections get the default plan.
        WsTestServer server(plans([&](std::size_t index) {
            WsPlan plan;
            if (index < n) {
                plan.refuse_status = 490;
                plan.refuse_reason = "unknown key " + encoders[index].encode(key);
            } else if (index < 2 * n) {
                const std::string echo = encoders[index - n].encode(key);
                plan.steps = {
                    WsStep::text(R"({"type":")" + echo + R"(","error":"bad key )" + echo + R"("})"),
                    WsStep::close(1008, "bad key " + echo)};
            }
            return plan;
        }));
        // A 10 ms retry delay keeps the 2n attempts short; the 60 s wait below allows for slow
        // machines.
        Client client(server.url("/api/ws/alerts?api_key=" + testing::query_value(key)), 10ms);
        // The n server Closes come only after all the refusals, so reaching n closes means every
        // planned connection has run.
        ASSERT_TRUE(log.wait_for("WebSocket error: Connection closed by server", n, 60s));
        EXPECT_EQ(log.count("WebSocket error: HTTP error: 490 "), n);
        EXPECT_EQ(log.count("Failed to parse WebSocket message: "), n);
        EXPECT_EQ(log.count("received Close frame from server: code Policy (1008), reason "), n);
        // Counts the lines where key_leaks finds the key.
        const auto leaks = testing::key_leaks(log.lines(), key);
        EXPECT_EQ(leaks.lines, 0u) << leaks.detail;
    }
}

// A 15 MB frame that is no message: its warning quotes a little of it and stays one short line.
TEST(WsConsumer, HugeUnreadableFrameGivesAShortWarning) {
    CapturedLog log;
    // 15 << 20 is 15,728,640 'x' bytes. With 11 bytes of JSON around them, frame.size() is
    // 15,728,651.
    const std::string frame = "{\"type\":\"" + std::string(15 << 20, 'x') + "\"}";
    WsTestServer server(first_connection_plays({WsStep::text(frame)}));
    Client client(server.url("/"), 10s);
    ASSERT_TRUE(log.wait_for("Failed to parse WebSocket message: ", 1, 60s));
    const auto warn = log.matching("Failed to parse WebSocket message: ");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_LT(warn[0].size(), LINE_LIMIT);
    // The warning ends with the full size, here "... [cut, 15728651 bytes in all]".
    EXPECT_TRUE(warn[0].ends_with(fmt::format("... [cut, {} bytes in all]", frame.size())))
        << warn[0].substr(warn[0].size() - std::min<std::size_t>(warn[0].size(), 80));
}

TEST(WsConsumer, MessagesBecomeEventsAndStatusFalseKeepsTheConnection) {
    if (!json_reader_ready()) {
        GTEST_SKIP() << "the JSON reader is not in yet";
    }
    WsTestServer server(first_connection_plays({WsStep::text(testing::status_message(false)),
                                                WsStep::text(testing::alert_message("AAPL")),
                                                WsStep::text(testing::news_context_message("MSFT")),
                                                WsStep::text(testing::status_message(true))}));
    Client client(server.url("/"), 10s);
    // Five events: the initial Connected plus one for each of the four messages.
    ASSERT_TRUE(client.wait_events(5));
    EXPECT_EQ(client.events(), (std::vector<std::string>{"Connected", "Disconnected", "Alert AAPL",
                                                         "NewsContext MSFT", "Connected"}));
    EXPECT_EQ(server.session_count(), 1u);
}

TEST(WsConsumer, LostConnectionIsReportedAndRetriedAfterTheDelay) {
    struct Case {
        std::string name;
        std::vector<WsStep> steps;
        bool answer_close;
        std::vector<std::string> lines; // expected in this order among the log lines
    };
    // Four ways the first connection can end. Each is expected to produce one Disconnected, then a
    // retry after the delay that connects to the default plan.
    const Case cases[] = {
        {"server Close",
         {WsStep::close(1000, "bye")},
         true,
         {"INFO " + WS +
              "Alert WS: received Close frame from server: code Normal (1000), reason \"bye\"",
          "ERROR " + WS + "WebSocket error: Connection closed by server"}},
        {"server Close keeping TCP open",
         {WsStep::raw(std::string("\x88\x00", 2))},
         false,
         {"INFO " + WS + "Alert WS: received Close frame from server: no status code",
          "ERROR " + WS + "WebSocket error: Connection closed by server"}},
        {"FIN",
         {WsStep::fin()},
         true,
         {"ERROR " + WS +
          "WebSocket error: WebSocket receive error: Protocol error: Connection reset "
          "without closing handshake"}},
        {"RST",
         {WsStep::reset()},
         true,
         {"ERROR " + WS +
          "WebSocket error: WebSocket receive error: IO error: Connection reset by peer"}},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        WsTestServer server(plans([&](std::size_t index) {
            WsPlan plan;
            if (index == 0) {
                plan.steps = c.steps;
                plan.answer_close = c.answer_close;
            }
            return plan;
        }));
        // The 150 ms retry delay is checked below as the gap between the two accept times.
        Client client(server.url("/"), 150ms);
        ASSERT_TRUE(client.wait_events(3)) << c.name;
        EXPECT_EQ(client.events(),
                  (std::vector<std::string>{"Connected", "Disconnected", "Connected"}))
            << c.name;
        auto sessions = server.sessions();
        ASSERT_GE(sessions.size(), 2u);
        EXPECT_GE(sessions[1].accepted_at - sessions[0].accepted_at, 150ms) << c.name;
        auto lines = log.lines();
        auto at = lines.begin();
        // Each search starts from the previous match, so the expected lines must appear in order,
        // though other lines may fall between them.
        for (const auto& expected : c.lines) {
            at = std::find(at, lines.end(), expected);
            EXPECT_NE(at, lines.end()) << c.name << ": " << expected;
        }
        // Exactly one reconnect line: the second connection stays up.
        EXPECT_EQ(log.count("INFO " + WS + "Reconnecting to WebSocket..."), 1u) << c.name;
    }
}

TEST(WsConsumer, RefusedHandshakeIsRetriedAndStopEndsTheWaitAtOnce) {
    CapturedLog log;
    WsTestServer server(plans([](std::size_t) {
        WsPlan plan;
        plan.refuse_status = 401;
        return plan;
    }));
    Client client(server.url("/api/ws/alerts?api_key=k"), 100ms);
    // Each refused handshake yields Disconnected, never Connected.
    ASSERT_TRUE(client.wait_events(2));
    // With a 100 ms pause a loaded machine may already have a third attempt behind it.
    for (const auto& event : client.events()) {
        EXPECT_EQ(event, "Disconnected");
    }
    EXPECT_GE(log.count("ERROR " + WS + "WebSocket error: HTTP error: 401 Unauthorized"), 2u);

    // A long wait now: only the stop signal can end it.
    Client waiting(server.url("/"), 1h);
    // Every connection is refused, so the first event is Disconnected and the consumer then enters
    // its hour-long wait.
    ASSERT_TRUE(waiting.wait_events(1));
    waiting.set_stop(true);
    EXPECT_TRUE(waiting.wait_ended(5s));
}

TEST(WsConsumer, StopSetToFalseDuringTheWaitConnectsAtOnce) {
    CapturedLog log;
    WsTestServer server(plans([](std::size_t index) {
        WsPlan plan;
        // Only connection 0 is refused; later ones are accepted.
        plan.refuse_status = index == 0 ? 401 : 0;
        return plan;
    }));
    Client client(server.url("/"), 1h);
    ASSERT_TRUE(client.wait_events(1));
    // Sending on the watch wakes the hour-long wait even with false. The consumer then connects
    // without logging a reconnect line.
    client.set_stop(false);
    ASSERT_TRUE(client.wait_events(2, 5s));
    EXPECT_EQ(client.events(), (std::vector<std::string>{"Disconnected", "Connected"}));
    EXPECT_EQ(log.count("Reconnecting to WebSocket..."), 0u);
}

TEST(WsConsumer, StopAlreadySetOnlyLogs) {
    CapturedLog log;
    WsTestServer server;
    // Stop is already set when the task starts, so run logs one line, opens no connection and
    // emits no events.
    Client client(server.url("/"), 10s, true);
    ASSERT_TRUE(client.wait_ended());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO " + WS + "Shutdown requested, stopping WebSocket consumer"}));
    EXPECT_EQ(server.session_count(), 0u);
    EXPECT_EQ(client.events(), std::vector<std::string>{});
}

TEST(WsConsumer, TlsConnectsOnlyToATrustedServer) {
    // Installs the test CA as trusted once, before both cases.
    testing::trust_test_ca();
    for (bool trusted : {true, false}) {
        CapturedLog log;
        WsTestServer::Options options = plans([](std::size_t) { return WsPlan{}; }, true);
        if (!trusted) {
            // The untrusted case presents a self-signed identity instead of the default one.
            options.identity = testing::test_certs().self_signed;
        }
        WsTestServer server(options);
        Client client(server.url("/p?api_key=k", "localhost"), 10s);
        ASSERT_TRUE(client.wait_events(1));
        if (trusted) {
            EXPECT_EQ(client.events(), (std::vector<std::string>{"Connected"}));
            // Over TLS the keepalive part reads unavailable, where the plain connection in the
            // first test reads enabled.
            EXPECT_EQ(log.count("WebSocket connected (status: 101 Switching Protocols, TCP "
                                "keepalive: unavailable)"),
                      1u);
        } else {
            EXPECT_EQ(client.events(), (std::vector<std::string>{"Disconnected"}));
            EXPECT_EQ(log.count("ERROR " + WS + "WebSocket error: TLS error: "), 1u);
            // The connection fails during the TLS handshake, so the server never receives an HTTP
            // request.
            EXPECT_FALSE(server.session(0).got_request);
        }
    }
}

} // namespace
} // namespace ossivane_core
