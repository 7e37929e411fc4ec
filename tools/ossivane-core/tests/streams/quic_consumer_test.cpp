/*
 * Runs the QUIC alert client against a local QuicTestServer whose per-connection script plays the
 * server. The fixture starts quic_consumer::run as a task on a two-thread Runtime, with a fresh
 * event channel and stop watch. A sink gathers every log line under a mutex, since the runtime's
 * threads write while the test thread reads. Tests poll events and lines against deadlines rather
 * than blocking. Teardown aborts the task before the runtime stops and the sink is removed.
 */
#include "key_encoders.hpp"
#include "quic_test_server.hpp"
#include "runtime/channel.hpp"
#include "runtime/log.hpp"
#include "runtime/watch.hpp"
#include "streams/quic_consumer.hpp"
#include "streams/quic_protocol.hpp"
#include "test_certs.hpp"
#include "text/redaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using namespace ossivane_core;
using namespace ossivane_core::testing;
using namespace std::chrono_literals;

namespace {

// Members of one alert; alert() swaps in a symbol so each event can be told apart by it.
const std::string ALERT_MEMBERS =
    R"("timestamp":"2024-05-01T13:30:00Z","symbol":"ABC","alert_type":"hod_break",)"
    R"("alert_type_code":"H","alert_type_display":"HOD Break","price":1.5,"move_amount":0.25,)"
    R"("move_percent":2.0,"volume":1000,"volume_display":"1K","volume_ratio":3.5,"tier":"A",)"
    R"("tier_display":"A","details":"d","recommendation":"TAKE","confidence_score":0.9,)"
    R"("reasoning":[])";

std::string alert(std::string_view symbol) {
    std::string members = ALERT_MEMBERS;
    // Replaces the first placeholder symbol only; every other member stays fixed.
    members.replace(members.find("ABC"), 3, symbol);
    return R"({"type":"Alert","data":{)" + members + "}}";
}

const std::string NEWS =
    R"({"type":"NewsContext","data":{"symbol":"NWS","timestamp":"2024-05-01T13:30:00Z",)"
    R"("has_breaking_news":true,"articles":[],"lookback_minutes":30,"keywords":["fda"]}})";

// Reduces an event to a short label; anything that is neither an alert nor news context is
// labelled by which connection variant it holds.
std::string describe(const ConsumerEvent& e) {
    if (const auto* a = std::get_if<AlertRow>(&e)) {
        return "Alert " + a->symbol;
    }
    if (const auto* n = std::get_if<NewsContext>(&e)) {
        return "NewsContext " + n->symbol;
    }
    return std::holds_alternative<ConsumerConnected>(e) ? "Connected" : "Disconnected";
}

const std::string LONG_UNREADABLE = "not json " + std::string(3000, 'x');

struct LogLine {
    LogLevel level;
    std::string target;
    std::string text;
};

} // namespace

class QuicConsumer : public ::testing::Test {
  protected:
    // Calls trust_test_ca so the default server's certificate passes verification; the sink copies
    // target and text into owned strings before storing them.
    void SetUp() override {
        trust_test_ca();
        set_log_sink([this](LogLevel level, std::string_view target, std::string_view text) {
            std::lock_guard lock(m_);
            lines_.push_back({level, std::string(target), std::string(text)});
        });
    }
    // The task is aborted first and the runtime stopped next, so the sink is removed only when no
    // runtime thread can still log into lines_.
    void TearDown() override {
        task_.abort();
        rt_.stop_and_join();
        set_log_sink({});
    }

    // Each call makes a new event channel and stop watch, replacing the previous receiver and
    // sender. Tests that call it in a loop therefore abort and wait for the last task first. The
    // default 30 s retry means a test sees only the first attempt unless it passes a shorter
    // delay.
    void start(const std::string& url, std::optional<std::string> key = std::string("k"),
               SteadyClock::duration retry = 30s) {
        auto [tx, rx] = make_channel<ConsumerEvent>(EVENT_CHANNEL_CAPACITY);
        events_ = std::move(rx);
        auto [stop_tx, stop_rx] = make_watch(false);
        stop_ = std::move(stop_tx);
        task_ = spawn_task(
            rt_.executor(),
            quic_consumer::run(url, std::move(key), std::move(tx), stop_rx, {.retry_delay = retry}),
            TARGET_QUIC);
    }

    // The next event, or "none" when nothing came in time.
    std::string next_event(std::chrono::milliseconds limit = 10s) {
        const auto until = SteadyClock::now() + limit;
        // Polls every 2 ms rather than blocking, since the client sends from the runtime while the
        // test thread reads.
        while (SteadyClock::now() < until) {
            if (auto e = events_.try_receive()) {
                return describe(*e);
            }
            std::this_thread::sleep_for(2ms);
        }
        return "none";
    }

    // Only lines for TARGET_QUIC at one level; all_texts below keeps every target and level.
    std::vector<std::string> texts(LogLevel level) {
        std::lock_guard lock(m_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            if (l.level == level && l.target == TARGET_QUIC) {
                out.push_back(l.text);
            }
        }
        return out;
    }
    std::vector<std::string> all_texts() {
        std::lock_guard lock(m_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            out.push_back(l.text);
        }
        return out;
    }
    bool has_line(std::string_view text) {
        auto all = all_texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Checks once more after the deadline, so a condition met during the last sleep still counts.
    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto until = SteadyClock::now() + limit;
        while (SteadyClock::now() < until) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }
    // The first attempt error logged by the client. A lost connection logs a line of its own
    // just before it, so that one alone is not the attempt's end.
    std::string first_error() {
        auto attempt_error = [&]() -> std::optional<std::string> {
            for (auto& text : texts(LogLevel::Error)) {
                if (text.starts_with("QUIC alert error: ")) {
                    return text;
                }
            }
            return std::nullopt;
        };
        // Waits up to 10 s; "none" comes back when no attempt error was logged.
        eventually([&] { return attempt_error().has_value(); });
        return attempt_error().value_or("none");
    }
    // Sends true on the stop watch; when the client notices it depends on where it is waiting.
    void stop_client() { stop_.send(true); }
    bool finished() {
        return eventually([&] { return task_.is_finished(); });
    }

    Runtime rt_{2};
    TaskHandle task_;
    Receiver<ConsumerEvent> events_;
    WatchSender<bool> stop_;
    std::mutex m_;
    std::vector<LogLine> lines_;
};

// One connection carries a whole session. Alerts and news become events; a Status message with
// connected false or true becomes Disconnected or Connected. A Ping is answered with a pong line
// after the auth line on the same stream. Empty, unparsable, oversized, truncated or reset streams
// each cost only their own message, and later streams still arrive.
TEST_F(QuicConsumer, MessageStreamsGiveTheirEventsAndBadStreamsCostOnlyThemselves) {
    QuicTestServer server;
    // Written on the server's thread, read here: handed over, not shared.
    std::promise<std::string> pong;
    auto pong_line = pong.get_future();
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        // Only the first line of the reply is read; the text after its line feed is ignored.
        s.reply("{\"status\":\"ok\"}\nignored after the line");
        co_await s.send_message(alert("AAA"));
        co_await s.send_message(NEWS);
        co_await s.send_message(R"({"type":"Status","data":{"connected":false}})");
        co_await s.send_message(alert("BBB"));
        co_await s.send_message(R"({"type":"Ping"})");
        pong.set_value(co_await s.read_bidi_line());
        co_await s.send_message("");
        co_await s.send_message("not json");
        co_await s.send_message(LONG_UNREADABLE);
        // Declares MAX_MESSAGE_LENGTH + 1 bytes; the fourth warning reports 1000001, so the limit
        // is one million bytes.
        co_await s.send_stream(be32(MAX_MESSAGE_LENGTH + 1) + "xx");
        // Two bytes are too few for a length, and the next stream declares 50 bytes but sends 7.
        // Both end without an event or a warning.
        co_await s.send_stream(std::string("\0\0", 2));
        co_await s.send_stream(be32(50) + "{\"type\"");
        // Sent unfinished and reset once flushed, so the client sees the stream cut mid-message.
        const auto reset = co_await s.send_stream(be32(100) + "{\"type\":", false);
        co_await s.flushed(reset);
        s.reset_stream(reset);
        // Each stream yields at most its first message: NOT never arrives, and a stream whose
        // first message is not an alert gives no event.
        co_await s.send_stream(frame("\xff\xfe") + frame(alert("NOT")));
        co_await s.send_stream(frame(alert("TWO")) + frame(alert("NOT")));
        std::string big = alert("BIG");
        // Padded with spaces to exactly MAX_MESSAGE_LENGTH bytes, so the limit is inclusive and
        // BIG still arrives.
        big.append(MAX_MESSAGE_LENGTH - big.size(), ' ');
        co_await s.send_message(big);
        co_await s.send_message(R"({"type":"Status","data":{"connected":true}})");
    });
    // The key holds a quote and a backslash, so the recorded auth line must show both
    // JSON-escaped.
    start(server.url(), std::string("se\"cr\\et"));

    const std::vector<std::string> expected = {
        "Connected", "Alert AAA", "NewsContext NWS", "Disconnected",
        "Alert BBB", "Alert TWO", "Alert BIG",       "Connected",
    };
    std::vector<std::string> got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        got.push_back(next_event());
    }
    EXPECT_EQ(got, expected);
    // Nothing beyond the eight events: the dropped streams and the Ping add none.
    EXPECT_EQ(next_event(100ms), "none");
    ASSERT_EQ(pong_line.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pong_line.get(), "{\"action\":\"pong\"}\n");
    ASSERT_EQ(server.records().size(), 1u);
    // The auth line and the pong come in that order on the same bidirectional stream.
    EXPECT_EQ(server.records()[0].auth_bytes,
              "{\"action\":\"auth\",\"api_key\":\"se\\\"cr\\\\et\"}\n{\"action\":\"pong\"}\n");

    const auto warns = texts(LogLevel::Warn);
    // Four warnings: the empty message, "not json", the long unreadable text and the oversized
    // length. The truncated and reset streams log nothing.
    ASSERT_EQ(warns.size(), 4u);
    EXPECT_EQ(warns[0], "QUIC alert: failed to parse message: EOF while parsing a value at line 1 "
                        "column 0 - ");
    EXPECT_TRUE(warns[1].starts_with("QUIC alert: failed to parse message: ")) << warns[1];
    EXPECT_TRUE(warns[1].ends_with(" - not json")) << warns[1];
    // Quoted in part, with its full length.
    EXPECT_TRUE(warns[2].ends_with(" - " + LONG_UNREADABLE.substr(0, QUOTE_LIMIT) +
                                   "... [cut, 3009 bytes in all]"))
        << warns[2].substr(0, 120);
    EXPECT_EQ(warns[3], "QUIC alert: payload too large: 1000001 bytes");
    EXPECT_TRUE(texts(LogLevel::Error).empty());
    const auto infos = texts(LogLevel::Info);
    // Connecting and authenticating each log one info line, the first naming the server's port.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], "QUIC alerts: connected to 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(infos[1], "QUIC alerts: authenticated");
}

// Each case gets a fresh server and client. A reply is accepted only if it is the status-ok object
// or the quoted "ok", in valid UTF-8, with a line feed arriving before the stream ends. A refused
// reply logs the attempt error with the key starred and produces Disconnected.
TEST_F(QuicConsumer, AuthenticationRepliesDecideTheConnection) {
    struct Case {
        const char* name;
        std::string reply;
        bool fin;
        std::string expected; // "Connected" or the attempt's error line
    } cases[] = {
        {"status ok", "{\"status\":\"ok\"}\n", false, "Connected"},
        {"bare quoted ok", "\"ok\"\n", false, "Connected"},
        {"ok without quotes", "ok\n", false, "QUIC alert error: QUIC auth failed: ok"},
        {"longest line", "\"ok\"" + std::string(4092, 'x') + "\n", false, "Connected"},
        {"line too long", "\"ok\"" + std::string(4093, 'x'), false,
         "QUIC alert error: Response too large"},
        {"not UTF-8", "\"ok\"\xff\n", false,
         "QUIC alert error: invalid utf-8 sequence of 1 bytes from index 4"},
        {"stream ends first", "\"ok\"", true,
         "QUIC alert error: read_line failed: stream finished before a line feed"},
        {"key echoed", "{\"error\":\"unknown key KEY-1\"}\n", false,
         "QUIC alert error: QUIC auth failed: {\"error\":\"unknown key ***\"}"},
    };
    // The longest accepted reply is 4 + 4092 = 4096 bytes before its line feed. 4 + 4093 = 4097
    // bytes with no feed yet is refused as too large.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicTestServer server;
        server.set_script([&](QuicServerSession& s) -> Task<void> {
            co_await s.read_auth_line();
            s.reply(c.reply, c.fin);
        });
        {
            // Clears the earlier cases' lines so first_error sees only this attempt.
            std::lock_guard lock(m_);
            lines_.clear();
        }
        start(server.url(), std::string("KEY-1"));
        if (c.expected == "Connected") {
            EXPECT_EQ(next_event(), "Connected");
        } else {
            EXPECT_EQ(first_error(), c.expected);
            EXPECT_EQ(next_event(), "Disconnected");
        }
        // Abort and wait for the task before the next case's start() replaces the channel and
        // watch.
        task_.abort();
        ASSERT_TRUE(finished());
    }
}

// Certificate and protocol failures count as attempt errors. Each logs an error line and sends
// Disconnected, never logs authenticated, and leaves the server with no auth bytes, so the key is
// never written to an unverified server.
TEST_F(QuicConsumer, HandshakeFailuresAreAttemptErrors) {
    struct Case {
        const char* name;
        QuicServerOptions options;
        std::string expected_start;
    } cases[] = {
        {"untrusted certificate",
         {.cert_file = test_certs().self_signed.cert, .key_file = test_certs().self_signed.key},
         "QUIC alert error: TLS handshake failed: The certificate is NOT trusted."},
        {"certificate for another name",
         {.cert_file = test_certs().wrong_name.cert, .key_file = test_certs().wrong_name.key},
         "QUIC alert error: TLS handshake failed: The certificate is NOT trusted. The name in the "
         "certificate does not match the expected."},
        {"another application protocol",
         {.alpn = "other-protocol"},
         "QUIC alert error: server did not agree to application protocol brimvatch-alerts (it "
         "chose none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicTestServer server(c.options);
        server.set_script([](QuicServerSession& s) -> Task<void> {
            co_await s.read_auth_line();
            s.reply("\"ok\"\n");
        });
        {
            std::lock_guard lock(m_);
            lines_.clear();
        }
        start(server.url());
        // Only the start of the error line is fixed here.
        EXPECT_TRUE(first_error().starts_with(c.expected_start)) << first_error();
        EXPECT_EQ(next_event(), "Disconnected");
        EXPECT_FALSE(has_line("QUIC alerts: authenticated"));
        task_.abort();
        ASSERT_TRUE(finished());
        for (const auto& r : server.records()) {
            EXPECT_EQ(r.auth_bytes, "") << "the key went to an unverified server";
        }
    }
}

// The server closes the first connection with application code 7 after 20 ms and leaves the second
// open. The client logs two error lines, the stream accept error and then the attempt error. With
// a 50 ms retry it reconnects, so the server records two sessions.
TEST_F(QuicConsumer, ApplicationCloseLeadsToReconnectAfterTheDelay) {
    QuicTestServer server;
    server.set_script([](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("\"ok\"\n");
        if (s.index() == 0) {
            co_await s.sleep(20ms);
            s.close(7, "bye");
        }
    });
    start(server.url(), std::string("k"), 50ms);
    EXPECT_EQ(next_event(), "Connected");
    EXPECT_EQ(next_event(), "Disconnected");
    EXPECT_EQ(next_event(), "Connected");
    EXPECT_EQ(server.records().size(), 2u);
    const auto errors = texts(LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              "QUIC alert: uni stream accept error: connection closed by peer: application error "
              "7: bye");
    EXPECT_EQ(errors[1], "QUIC alert error: QUIC uni stream error: connection closed by peer: "
                         "application error 7: bye");
    EXPECT_TRUE(has_line("Reconnecting to QUIC alerts..."));
}

// A key too short to star inside words, echoed raw, JSON-escaped and percent-encoded in a
// message and in the close reason: no line shows it.
TEST_F(QuicConsumer, EchoedShortKeyIsStarredInEveryLine) {
    QuicTestServer server;
    // Set by the test once the warning is logged, so the close cannot race the message it follows.
    std::atomic<bool> warned{false};
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("\"ok\"\n");
        // The Echo type is unknown, so the message fails to parse and is quoted in a warning
        // holding both spellings.
        co_await s.send_message(R"({"type":"Echo","data":"k7\"Qx k7%22Qx"})");
        // Waits up to 2000 × 5 ms = 10 s for the flag before closing.
        for (int i = 0; i < 2000 && !warned; ++i) {
            co_await s.sleep(5ms);
        }
        s.close(7, "bad key k7\"Qx");
    });
    start(server.url(), std::string("k7\"Qx"));
    EXPECT_EQ(next_event(), "Connected");
    ASSERT_TRUE(eventually([&] { return !texts(LogLevel::Warn).empty(); }));
    warned = true;
    EXPECT_EQ(next_event(), "Disconnected");
    ASSERT_NE(first_error(), "none");
    for (const auto& line : all_texts()) {
        for (std::string_view spelling : {"k7\"Qx", R"(k7\"Qx)", "k7%22Qx"}) {
            EXPECT_EQ(line.find(spelling), std::string::npos) << line;
        }
    }
    // Both the escaped and the percent-encoded spelling become *** inside the quoted message.
    EXPECT_TRUE(texts(LogLevel::Warn)[0].ends_with(R"( - {"type":"Echo","data":"*** ***"})"))
        << texts(LogLevel::Warn)[0];
    EXPECT_EQ(first_error(), "QUIC alert error: QUIC uni stream error: connection closed by peer: "
                             "application error 7: bad key ***");
}

// A server echoing the key through common encoders, in its refusal, in messages that the
// client cannot read and in its close reason: no log line holds the key in any of those
// spellings.
TEST_F(QuicConsumer, KeyEchoedThroughCommonEncodersStaysOutOfTheLog) {
    const auto& encoders = key_encoders();
    const std::size_t n = encoders.size();
    const auto lines_with = [&](std::string_view part) {
        const auto all = all_texts();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    };
    // Two keys: a longer one whose characters the encoders change, and a shorter one.
    for (const std::string& key : {std::string(R"(pk-"q" &x=1/é\z)"), std::string(R"(q"7\Z)")}) {
        SCOPED_TRACE(key);
        QuicTestServer server;
        // The session index picks the echo. Sessions 0 to n−1 refuse auth with encoder i's
        // spelling. Sessions n to 2n−1 accept, then send an unreadable message holding encoder
        // i−n's spelling and close with it. Later sessions just stay open. The 10 ms retry lets
        // the 2n attempts follow quickly.
        server.set_script([&](QuicServerSession& s) -> Task<void> {
            co_await s.read_auth_line();
            const std::size_t index = s.index();
            if (index < n) {
                s.reply(R"({"error":"unknown key )" + encoders[index].encode(key) + "\"}\n");
                co_return;
            }
            s.reply("\"ok\"\n");
            if (index < 2 * n) {
                const std::string echo = encoders[index - n].encode(key);
                co_await s.send_message(R"({"type":")" + echo + R"(","error":"bad key )" + echo +
                                        R"("})");
                // Closed once the message is read, so that it is not lost with the connection.
                for (int i = 0; i < 2000 && lines_with("failed to parse message") <= index - n;
                     ++i) {
                    co_await s.sleep(5ms);
                }
                s.close(7, "bad key " + echo);
            }
        });
        {
            std::lock_guard lock(m_);
            lines_.clear();
        }
        start(server.url(), key, 10ms);
        // Done once each of the n closing sessions has logged its lost-connection line; 60 s
        // allows for the 2n reconnects.
        ASSERT_TRUE(eventually(
            [&] { return lines_with("QUIC uni stream error: connection closed by peer") >= n; },
            60s));
        // Exactly one refusal line and one parse warning per encoder.
        EXPECT_EQ(lines_with("QUIC alert error: QUIC auth failed: "), n);
        EXPECT_EQ(lines_with("QUIC alert: failed to parse message: "), n);
        const auto leaks = key_leaks(all_texts(), key);
        // No line may hold the key in any spelling key_leaks looks for.
        EXPECT_EQ(leaks.lines, 0u) << leaks.detail;
        task_.abort();
        ASSERT_TRUE(finished());
    }
}

// The server stops answering 20 ms after authenticating, with its idle_timeout at 300ms. The
// client reports the timed-out stream as the attempt error and sends Disconnected.
TEST_F(QuicConsumer, SilentServerTimesOut) {
    QuicTestServer server({.idle_timeout = 300ms});
    server.set_script([](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("\"ok\"\n");
        co_await s.sleep(20ms);
        s.go_silent();
    });
    start(server.url());
    EXPECT_EQ(next_event(), "Connected");
    EXPECT_EQ(first_error(), "QUIC alert error: QUIC uni stream error: connection timed out");
    EXPECT_EQ(next_event(), "Disconnected");
}

// A stop while connected ends in an application close with code 0 and reason "shutdown". The
// client logs the shutdown-signal line rather than the stop-requested one and sends no
// Disconnected event.
TEST_F(QuicConsumer, StopInTheMessageLoopClosesWithShutdown) {
    QuicTestServer server;
    start(server.url());
    ASSERT_EQ(next_event(), "Connected");
    stop_client();
    ASSERT_TRUE(finished());
    // The close is recorded server-side, so wait for the session's end before reading it.
    ASSERT_TRUE(server.wait_until([&] { return server.records().at(0).ended.has_value(); }));
    const auto close = server.records().at(0).client_close;
    ASSERT_TRUE(close.has_value());
    EXPECT_TRUE(close->application);
    EXPECT_EQ(close->code, 0u);
    EXPECT_EQ(close->reason, "shutdown");
    EXPECT_TRUE(has_line("QUIC alerts: shutdown signal"));
    EXPECT_FALSE(has_line("Shutdown requested, stopping QUIC alert consumer"));
    EXPECT_EQ(next_event(100ms), "none");
}

// With every datagram dropped the handshake never finishes; a stop during it ends the task with no
// event and no log line at all.
TEST_F(QuicConsumer, StopDuringTheHandshakeEndsQuietly) {
    QuicTestServer server({.drop_all = true});
    start(server.url());
    // Ensures the handshake has begun before the stop is sent.
    ASSERT_TRUE(server.wait_until([&] { return server.datagrams_seen() > 0; }));
    stop_client();
    ASSERT_TRUE(finished());
    EXPECT_EQ(next_event(100ms), "none");
    EXPECT_EQ(all_texts(), std::vector<std::string>{});
}

TEST_F(QuicConsumer, StopAlreadySetMakesNoConnection) {
    QuicTestServer server;
    auto [tx, rx] = make_channel<ConsumerEvent>(EVENT_CHANNEL_CAPACITY);
    events_ = std::move(rx);
    auto [stop_tx, stop_rx] = make_watch(true);
    stop_ = std::move(stop_tx);
    // Built here instead of through start() because the watch must begin as true; no key is given.
    task_ = spawn_task(rt_.executor(),
                       quic_consumer::run(server.url(), std::nullopt, std::move(tx), stop_rx));
    ASSERT_TRUE(finished());
    EXPECT_EQ(all_texts(),
              std::vector<std::string>{"Shutdown requested, stopping QUIC alert consumer"});
    // The stop is read before any attempt, so not one datagram reaches the server.
    EXPECT_EQ(server.datagrams_seen(), 0u);
    EXPECT_EQ(next_event(100ms), "none");
}

TEST_F(QuicConsumer, StopDuringThePauseEndsWithoutReconnecting) {
    // The upper-case scheme fails at once. The 30 s delay keeps the client in its pause, where the
    // stop ends it without a reconnecting line.
    start("QUIC://127.0.0.1:4433", std::nullopt, 30s);
    EXPECT_EQ(first_error(), "QUIC alert error: QUIC URL must start with quic://");
    EXPECT_EQ(next_event(), "Disconnected");
    stop_client();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(has_line("Reconnecting to QUIC alerts..."));
}

TEST_F(QuicConsumer, BadAddressIsRetriedAfterTheDelay) {
    // A URL without a port fails every attempt; with a 20 ms delay the second Disconnected shows
    // the retry.
    start("quic://127.0.0.1", std::nullopt, 20ms);
    EXPECT_EQ(next_event(), "Disconnected");
    EXPECT_EQ(next_event(), "Disconnected");
    EXPECT_EQ(texts(LogLevel::Error).at(0),
              "QUIC alert error: QUIC URL must include port: 127.0.0.1");
    EXPECT_TRUE(has_line("Reconnecting to QUIC alerts..."));
}

TEST_F(QuicConsumer, Ipv6LoopbackConnects) {
    std::unique_ptr<QuicTestServer> server;
    // Skips when the server cannot bind the IPv6 loopback; the connected line then shows the
    // address in brackets.
    try {
        server = std::make_unique<QuicTestServer>(QuicServerOptions{.ipv6 = true});
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    start(server->url());
    EXPECT_EQ(next_event(), "Connected");
    EXPECT_TRUE(has_line("QUIC alerts: connected to [::1]:" + std::to_string(server->port())));
}

TEST_F(QuicConsumer, FullEventChannelHoldsTheStreamsBackWithoutLosingAny) {
    QuicTestServer server;
    server.set_script([](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("\"ok\"\n");
        for (int i = 0; i < 150; ++i) {
            co_await s.send_message(alert(fmt::format("S{}", i)));
        }
    });
    // Capacity 2 instead of EVENT_CHANNEL_CAPACITY, so the client must wait for room rather than
    // drop; all 150 alerts arrive in order.
    auto [tx, rx] = make_channel<ConsumerEvent>(2);
    events_ = std::move(rx);
    auto [stop_tx, stop_rx] = make_watch(false);
    stop_ = std::move(stop_tx);
    task_ = spawn_task(rt_.executor(),
                       quic_consumer::run(server.url(), std::nullopt, std::move(tx), stop_rx));
    ASSERT_EQ(next_event(), "Connected");
    EXPECT_EQ(next_event(), "Alert S0");
    for (int i = 1; i < 150; ++i) {
        ASSERT_EQ(next_event(), fmt::format("Alert S{}", i));
    }
}

// Dropping the only receiver leaves the client serving the connection. It still answers the Ping,
// so the pong reaches the server. The task keeps running and no error is logged.
TEST_F(QuicConsumer, GoneSupervisorLeavesTheClientWorking) {
    QuicTestServer server;
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("\"ok\"\n");
        co_await s.send_message(alert("LOST"));
        co_await s.send_message(R"({"type":"Ping"})");
        co_await s.read_bidi_line();
    });
    start(server.url());
    // Replacing events_ destroys the receiver, so the LOST alert has nowhere to go.
    events_ = Receiver<ConsumerEvent>();
    ASSERT_TRUE(eventually([&] {
        return !server.records().empty() &&
               server.records()[0].auth_bytes.ends_with("{\"action\":\"pong\"}\n");
    }));
    EXPECT_FALSE(task_.is_finished());
    EXPECT_TRUE(texts(LogLevel::Error).empty());
}
