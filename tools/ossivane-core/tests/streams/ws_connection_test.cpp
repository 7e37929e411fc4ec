/*
 * Tests the WebSocket client in two layers. The first layer is the pure address helpers: splitting
 * ws/wss URLs into host, port, Host header and request target, removing api_key from logged URLs,
 * and escaping text from the peer. The second layer is live connections to an in-process
 * WsTestServer, whose per-session plan scripts what the server sends and whether it answers a
 * close. Each live test runs its client code through run_task, which blocks the test thread until
 * the coroutine ends and rethrows anything it threw. The test then inspects what the server
 * recorded: request headers, received frames, whether a request arrived and whether the session
 * ended.
 */
#include "streams/ws_connection.hpp"
#include "test_certs.hpp"
#include "ws_test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <variant>

namespace ossivane_core {
namespace {

using testing::WsPlan;
using testing::WsStep;
using testing::WsTestServer;
using namespace std::chrono_literals;

// Stores any exception the body throws in *failure instead of letting it leave the task, so the
// waiting thread can rethrow it; *failure must outlive the task.
Task<void> guarded(std::function<Task<void>()> body, std::exception_ptr* failure) {
    try {
        co_await body();
    } catch (...) {
        *failure = std::current_exception();
    }
}

// Runs `body` as a task of a fresh run time and waits for it.
void run_task(std::function<Task<void>()> body) {
    // A fresh two-thread runtime per call, destroyed when this function returns, after the task
    // has been waited for.
    Runtime runtime(2);
    std::exception_ptr failure;
    TaskHandle task = spawn_task(runtime.executor(), guarded(std::move(body), &failure));
    // Blocks the calling thread until the task finishes; only then is failure read, so no other
    // thread can still be writing it.
    task.wait_blocking();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Returns an empty string when the connection succeeds.
std::string connect_error(const std::string& url) {
    std::string error;
    run_task([&]() -> Task<void> {
        auto result = co_await ws_connect(url, {});
        if (!result) {
            error = result.error();
        }
    });
    return error;
}

// With tune_tcp set, the tests below see keepalive() true over plain TCP but false over TLS.
WsConnectOptions tuned() {
    WsConnectOptions options;
    options.tune_tcp = true;
    return options;
}

WsTestServer::Options with_steps(std::vector<WsStep> steps) {
    WsTestServer::Options options;
    // The lambda captures steps by value, so every session, whatever its index, replays the same
    // steps after the caller's vector is gone.
    options.plan = [steps](std::size_t) {
        WsPlan plan;
        plan.steps = steps;
        return plan;
    };
    return options;
}

TEST(WsAddress, PartsOfAddresses) {
    struct Case {
        std::string url;
        bool tls;
        std::string host, port, host_header, target;
    };
    // Default ports are 80 and 443, and the Host header omits the port when it equals the default,
    // even when written out as ":80". The scheme is case-insensitive and the fragment is dropped.
    // IPv6 is bracketed in Host but not in host. A query with no path still gets "/" as the
    // target.
    const Case cases[] = {
        {"ws://example.test/api/ws/alerts?api_key=k", false, "example.test", "80", "example.test",
         "/api/ws/alerts?api_key=k"},
        {"wss://example.test", true, "example.test", "443", "example.test", "/"},
        {"WSS://example.test:8443/x#frag", true, "example.test", "8443", "example.test:8443", "/x"},
        {"ws://[::1]:9000?q=1", false, "::1", "9000", "[::1]:9000", "/?q=1"},
        {"ws://127.0.0.1:80/", false, "127.0.0.1", "80", "127.0.0.1", "/"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_ws_address(c.url);
        ASSERT_TRUE(parsed) << c.url;
        const auto& a = *parsed;
        EXPECT_EQ(a.tls, c.tls) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
        EXPECT_EQ(a.host_header, c.host_header) << c.url;
        EXPECT_EQ(a.target, c.target) << c.url;
    }
}

TEST(WsAddress, BadAddressesGiveUrlErrors) {
    // Unlike the QUIC parser, port 0 is rejected here, along with ports above 65535, non-digit
    // ports, a missing or empty host, a scheme other than ws/wss and an unclosed bracket.
    for (std::string url : {"", "example.test/x", "http://example.test/", "ws://", "ws://:80/",
                            "ws://host:0/", "ws://host:65536/", "ws://host:8a/", "ws://[::1/"}) {
        auto parsed = parse_ws_address(url);
        ASSERT_FALSE(parsed) << url;
        // rfind at position 0 returns 0 only when the text starts with "URL error: ".
        EXPECT_EQ(parsed.error().rfind("URL error: ", 0), 0u) << url;
    }
}

TEST(WsAddress, KeyParameterIsRemovedFromLoggedAddresses) {
    // The api_key parameter goes with its whole value, including an encoded "%26", and the '?'
    // goes too when nothing else remains. A parameter whose name merely starts with api_key is
    // kept.
    const std::pair<std::string, std::string> cases[] = {
        {"wss://h/api/ws/alerts?api_key=secret", "wss://h/api/ws/alerts"},
        {"wss://h/api/ws/alerts?x=1&api_key=secret", "wss://h/api/ws/alerts?x=1"},
        {"wss://h/p?api_key=a%26b&x=1", "wss://h/p?x=1"},
        {"wss://h/p?api_key=", "wss://h/p"},
        {"wss://h/p?api_keyx=1", "wss://h/p?api_keyx=1"},
        {"wss://h/p", "wss://h/p"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(without_api_key(in), out) << in;
    }
}

TEST(WsAddress, PeerTextLosesItsControlCharacters) {
    EXPECT_EQ(printable_peer_text("a\nb\r\t\x01z"), "a\\nb\\r\\t\\u0001z");
    EXPECT_EQ(printable_peer_text("plain \"text\""), "plain \"text\"");
}

TEST(WsConnection, HandshakeSendsOnlyTheStandardHeaders) {
    WsTestServer server;
    std::string status;
    bool keepalive = false;
    run_task([&]() -> Task<void> {
        auto result = co_await ws_connect(server.url("/api/ws/alerts?api_key=K%26"), tuned());
        auto& conn = result.value();
        status = conn->status();
        keepalive = conn->keepalive();
    });
    EXPECT_EQ(status, "101 Switching Protocols");
    EXPECT_TRUE(keepalive);
    ASSERT_TRUE(server.wait_sessions(1));
    auto session = server.session(0);
    EXPECT_EQ(session.method, "GET");
    // The percent-encoded key reaches the server exactly as written, so the target is sent without
    // decoding.
    EXPECT_EQ(session.target, "/api/ws/alerts?api_key=K%26");
    std::vector<std::string> names;
    for (const auto& [name, value] : session.headers) {
        names.push_back(name);
        if (name == "Host") {
            EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
        }
        if (name == "Sec-WebSocket-Version") {
            EXPECT_EQ(value, "13");
        }
    }
    // Sorting makes the check independent of header order; exactly these five names means the
    // client adds no other header.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version", "Upgrade"}));
}

// Handshakes one after another from one task; each connection is closed before the next.
Task<void> handshakes(std::string url, int count, std::atomic<int>* failed) {
    for (int i = 0; i < count; ++i) {
        auto result = co_await ws_connect(url, {});
        if (result) {
            co_await (*result)->close();
        } else {
            ++*failed;
        }
    }
}

// TASKS × EACH = 96 handshakes, each expected to carry a distinct key.
TEST(WsConnection, EveryHandshakeCarriesAFreshKey) {
    // Several tasks on several threads, many handshakes each: a random source that repeats per
    // thread or per process shows as a repeated key.
    constexpr int TASKS = 4;
    constexpr int EACH = 24;
    WsTestServer server;
    std::atomic<int> failed{0};
    {
        // The inner scope destroys the runtime before the server's records are checked, after
        // every task finished or the assertion left the test.
        Runtime runtime(4);
        std::vector<TaskHandle> tasks;
        for (int t = 0; t < TASKS; ++t) {
            tasks.push_back(
                spawn_task(runtime.executor(), handshakes(server.url(), EACH, &failed)));
        }
        // One deadline shared by all tasks, so the whole wait is bounded by 30 s rather than 30 s
        // per task.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (const auto& task : tasks) {
            while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_TRUE(task.is_finished()) << "handshakes did not end within 30 s";
        }
    }
    EXPECT_EQ(failed.load(), 0);
    ASSERT_TRUE(server.wait_sessions(TASKS * EACH));
    std::set<std::string> keys;
    for (const auto& session : server.sessions()) {
        for (const auto& [name, value] : session.headers) {
            if (name == "Sec-WebSocket-Key") {
                // Base64 of 16 bytes.
                EXPECT_EQ(value.size(), 24u) << value;
                // 16 bytes are five 3-byte groups plus one byte; the last byte encodes to two
                // characters plus "==", giving 5×4 + 4 = 24 characters.
                EXPECT_TRUE(value.ends_with("==")) << value;
                keys.insert(value);
            }
        }
    }
    // The set collapses duplicates, so a size of 96 means no key repeated across tasks or threads.
    EXPECT_EQ(keys.size(), std::size_t(TASKS * EACH));
}

TEST(WsConnection, ItemsArriveInOrderAndPingsAreAnswered) {
    WsTestServer server(
        with_steps({WsStep::text("a"), WsStep::binary("b"), WsStep::ping("abc"), WsStep::pong("p"),
                    WsStep::text("c"), WsStep::close(1000, "bye")}));
    std::vector<std::pair<WsItemKind, std::string>> items;
    std::vector<std::string> control;
    run_task([&]() -> Task<void> {
        WsConnectOptions options;
        // Pings and pongs reach this callback and never the item queue, which is why the expected
        // items hold no control entries.
        options.on_control = [&](WsControl kind, std::string_view payload) {
            control.push_back((kind == WsControl::Ping ? "ping:" : "pong:") + std::string(payload));
        };
        auto result = co_await ws_connect(server.url("/"), std::move(options));
        auto& conn = result.value();
        for (;;) {
            co_await conn->wait_item();
            WsItem item = conn->take_item();
            items.emplace_back(item.kind, item.text);
            // Stops at the first item that is neither text nor binary, here Close; waiting again
            // after it would not return.
            if (item.kind != WsItemKind::Text && item.kind != WsItemKind::Binary) {
                break;
            }
        }
    });
    using K = WsItemKind;
    EXPECT_EQ(items, (std::vector<std::pair<K, std::string>>{
                         {K::Text, "a"},
                         {K::Binary, "b"},
                         {K::Text, "c"},
                         {K::Close, "code Normal (1000), reason \"bye\""}}));
    EXPECT_EQ(control, (std::vector<std::string>{"ping:abc", "pong:p"}));
    // frames[0] is the client's answer to the ping: a pong (opcode 0xA) echoing "abc", masked as
    // every client frame must be. The server's own pong "p" draws no reply.
    ASSERT_TRUE(server.wait_frames(0, 1));
    auto frames = server.session(0).frames;
    EXPECT_EQ(frames[0].opcode, 0xA);
    EXPECT_EQ(frames[0].payload, "abc");
    EXPECT_TRUE(frames[0].masked);
}

TEST(WsConnection, HowAConnectionEnds) {
    struct Case {
        std::string name;
        std::vector<WsStep> steps;
        bool answer_close;
        WsItemKind kind;
        std::string text;
    };
    // An empty close reads as "no status code". A bare 0x88 0x00 close with TCP left open must
    // still end the read. A FIN without a close is a protocol error, and an RST surfaces the
    // socket's reset error.
    const Case cases[] = {
        {"close without payload",
         {WsStep::close_empty()},
         true,
         WsItemKind::Close,
         "no status code"},
        // The server says Close, then neither answers nor closes TCP: the client must not hang.
        {"close with TCP kept open",
         {WsStep::raw(std::string("\x88\x00", 2))},
         false,
         WsItemKind::Close,
         "no status code"},
        {"FIN",
         {WsStep::fin()},
         true,
         WsItemKind::Error,
         "Protocol error: Connection reset without closing handshake"},
        {"RST", {WsStep::reset()}, true, WsItemKind::Error, "IO error: Connection reset by peer"},
    };
    for (const auto& c : cases) {
        WsTestServer::Options options;
        // Capturing c by reference is fine because the server using this plan lives only for this
        // loop iteration.
        options.plan = [&](std::size_t) {
            WsPlan plan;
            plan.steps = c.steps;
            plan.answer_close = c.answer_close;
            return plan;
        };
        WsTestServer server(options);
        WsItem item;
        auto started = std::chrono::steady_clock::now();
        run_task([&]() -> Task<void> {
            auto result = co_await ws_connect(server.url("/"), {});
            auto& conn = result.value();
            co_await conn->wait_item();
            item = conn->take_item();
        });
        EXPECT_EQ(item.kind, c.kind) << c.name;
        EXPECT_EQ(item.text, c.text) << c.name;
        // The 2 s bound is what catches a client hanging on a peer that never finishes the close.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.name;
    }
}

TEST(WsConnection, OwnCloseIsOneEmptyCloseFrameWithoutWaiting) {
    testing::trust_test_ca();
    // Checked over plain TCP and TLS alike, with the server told not to answer the close.
    for (bool tls : {false, true}) {
        WsTestServer::Options options;
        options.tls = tls;
        options.plan = [](std::size_t) {
            WsPlan plan;
            plan.answer_close = false; // a silent peer must not hold the close up
            return plan;
        };
        WsTestServer server(options);
        run_task([&]() -> Task<void> {
            auto result = co_await ws_connect(server.url("/"), {});
            auto& conn = result.value();
            conn->readable(); // a read in flight, as while waiting for the next message
            co_await conn->close();
        });
        // The server records exactly one frame, an empty masked close (opcode 0x8), so close()
        // sends nothing else and does not wait for the peer's answer.
        ASSERT_TRUE(server.wait_ended(0)) << tls;
        auto frames = server.session(0).frames;
        ASSERT_EQ(frames.size(), 1u) << tls;
        EXPECT_EQ(frames[0].opcode, 0x8);
        EXPECT_TRUE(frames[0].masked);
        EXPECT_EQ(frames[0].payload, "");
    }
}

TEST(WsConnection, RefusedHandshakeNamesTheStatus) {
    WsTestServer::Options options;
    options.plan = [](std::size_t) {
        WsPlan plan;
        plan.refuse_status = 401;
        return plan;
    };
    WsTestServer server(options);
    // The error carries the numeric status together with its reason phrase.
    EXPECT_EQ(connect_error(server.url("/")), "HTTP error: 401 Unauthorized");
}

TEST(WsConnection, RefusedTcpIsAnIoError) {
    std::uint16_t port;
    {
        WsTestServer server;
        port = server.port();
    }
    EXPECT_EQ(connect_error("ws://127.0.0.1:" + std::to_string(port) + "/"),
              "IO error: Connection refused");
}

TEST(WsConnection, TlsWithTheTrustedTestCa) {
    testing::trust_test_ca();
    WsTestServer::Options options;
    options.tls = true;
    options.plan = [](std::size_t) {
        WsPlan plan;
        plan.steps = {WsStep::text("over tls")};
        return plan;
    };
    WsTestServer server(options);
    // The certificate validates both for the IP literal and for the name localhost.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        std::string text;
        bool keepalive = true;
        run_task([&]() -> Task<void> {
            auto result = co_await ws_connect(server.url("/p?api_key=k", host), tuned());
            auto& conn = result.value();
            keepalive = conn->keepalive();
            co_await conn->wait_item();
            text = conn->take_item().text;
        });
        EXPECT_EQ(text, "over tls") << host;
        // Even with tune_tcp set, keepalive() reports false on a TLS connection.
        EXPECT_FALSE(keepalive) << host;
    }
}

TEST(WsConnection, TlsFailsBeforeAnyHandshakeForAnUntrustedCaOrAWrongName) {
    testing::trust_test_ca();
    for (const auto& identity :
         {testing::test_certs().self_signed, testing::test_certs().wrong_name}) {
        WsTestServer::Options options;
        options.tls = true;
        options.identity = identity;
        WsTestServer server(options);
        // The server's identity is either signed by a CA the client does not trust or issued for
        // another name.
        std::string error = connect_error(server.url("/p?api_key=k"));
        EXPECT_EQ(error.rfind("TLS error: ", 0), 0u) << error;
        // The URL contains api_key, yet the error text must not echo it.
        EXPECT_EQ(error.find("api_key"), std::string::npos);
        ASSERT_TRUE(server.wait_ended(0));
        // The server never saw an HTTP request, so the failure came during TLS, before the key
        // could be sent.
        EXPECT_FALSE(server.session(0).got_request);
    }
}

} // namespace
} // namespace ossivane_core
