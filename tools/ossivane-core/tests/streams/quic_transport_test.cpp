#include "quic_test_server.hpp"
#include "runtime/runtime.hpp"
#include "streams/quic_client.hpp"
#include "streams/quic_protocol.hpp"
#include "test_certs.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace ossivane_core;
using namespace ossivane_core::testing;
using namespace std::chrono_literals;

namespace {

// Runs `body` as a task on a strand of a small run time and returns its result.
template <typename T> T run_task(std::function<Task<T>()> body) {
    Runtime rt(2);
    std::promise<T> result;
    // The coroutine takes what it uses as parameters: a capturing lambda's closure is a temporary
    // gone at its first suspension.
    auto handle = spawn_task(rt.executor(),
                             [](std::promise<T>& out, std::function<Task<T>()> make) -> Task<void> {
                                 out.set_value(co_await make());
                             }(result, std::move(body)));
    auto f = result.get_future();
    if (f.wait_for(30s) != std::future_status::ready) {
        handle.abort();
        ADD_FAILURE() << "task did not finish";
        return T{};
    }
    return f.get();
}

// Connects to the server, sends one line, and reads the messages of `count` streams. With
// `stall`, the client's strand is held that long right after the line left.
Task<std::vector<std::string>> read_messages(const QuicTestServer& server, std::size_t count,
                                             std::chrono::milliseconds stall = {}) {
    auto ex = co_await asio::this_coro::executor;
    const UdpEndpoint remote(asio::ip::make_address("127.0.0.1"), server.port());
    auto made = QuicClientLink::connect(ex, remote, "127.0.0.1", QUIC_ALPN, alert_client_limits());
    if (!made) {
        co_return std::vector<std::string>{"connect: " + made.error()};
    }
    auto link = std::move(*made);
    auto& conn = link->conn();
    while (!conn.handshake_done() && !conn.error()) {
        co_await conn.changed();
    }
    if (conn.error()) {
        co_return std::vector<std::string>{"handshake: " + *conn.error()};
    }
    std::optional<std::int64_t> bidi;
    while (!(bidi = conn.open_bidi())) {
        co_await conn.changed();
    }
    conn.write(*bidi, "hello\n");
    if (stall.count() > 0) {
        std::this_thread::sleep_for(stall); // nothing on this strand runs: datagrams pile up
    }
    std::vector<std::string> out;
    while (out.size() < count) {
        auto message = link->take_message();
        if (!message) {
            if (conn.error()) {
                out.push_back("error: " + *conn.error());
                break;
            }
            std::vector<Alternative> alts;
            alts.push_back(link->message_alt());
            co_await first_ready(std::move(alts), Order::Fixed);
            continue;
        }
        out.push_back(message->kind == QuicMessage::Kind::Payload ? message->payload : "short");
        link->finish_message(message->stream);
    }
    co_return out;
}

} // namespace

class QuicTransport : public ::testing::Test {
  protected:
    void SetUp() override { trust_test_ca(); }
};

TEST_F(QuicTransport, ManyMoreStreamsThanTheLimitAndALargestMessageArrive) {
    QuicTestServer server;
    const std::string big(MAX_MESSAGE_LENGTH, 'x');
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        for (int i = 0; i < 250; ++i) {
            co_await s.send_message(std::to_string(i));
        }
        co_await s.send_message(big);
    });
    auto got = run_task<std::vector<std::string>>([&] { return read_messages(server, 251); });
    ASSERT_EQ(got.size(), 251u) << got[0];
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(got[i], std::to_string(i));
    }
    EXPECT_EQ(got[250].size(), big.size());
    ASSERT_TRUE(server.wait_until([&] { return !server.records().empty(); }));
    EXPECT_EQ(server.records()[0].auth_bytes, "hello\n");
    EXPECT_EQ(server.records()[0].alpn, "brimvatch-alerts");
}

TEST_F(QuicTransport, MessagesComeInTheOrderTheirStreamsOpenedWhateverOrderTheyComplete) {
    QuicTestServer server;
    const std::string first(300'000, 'a'); // many packets, still arriving after the second
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        const std::string framed = frame(first);
        const auto early = co_await s.send_stream(framed.substr(0, 1000), false);
        const auto later = co_await s.send_message("second");
        co_await s.flushed(later);
        co_await s.sleep(20ms);
        s.connection().write(early, framed.substr(1000), true);
        co_await s.send_message("third");
    });
    auto got = run_task<std::vector<std::string>>([&] { return read_messages(server, 3); });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), first.size());
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], "second");
    EXPECT_EQ(got[2], "third");
}

TEST_F(QuicTransport, MoreDatagramsWaitingThanOneWakeUpReadsAllArrive) {
    // 70 streams in two datagrams each, sent while the client's strand is held: more wait in the
    // socket than one wake-up takes (8 batches of 16), so reading must carry on by itself.
    constexpr int STREAMS = 70;
    QuicTestServer server;
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        for (int i = 0; i < STREAMS; ++i) {
            const std::string framed = frame("message " + std::to_string(i));
            const auto id = co_await s.send_stream(framed.substr(0, 3), false);
            s.connection().write(id, framed.substr(3), true);
        }
    });
    auto got =
        run_task<std::vector<std::string>>([&] { return read_messages(server, STREAMS, 300ms); });
    ASSERT_EQ(got.size(), std::size_t{STREAMS});
    for (int i = 0; i < STREAMS; ++i) {
        EXPECT_EQ(got[i], "message " + std::to_string(i));
    }
}

TEST_F(QuicTransport, TheOldestMessageStillArrivingGivesItsCreditBackAsItComes) {
    // 1.5 MB read first leaves the client owing less than the half window after which ngtcp2
    // grants more; then two whole 1 MB messages behind a first one just begun fill the 4 MiB
    // window. Only the first message's own bytes, credited as they arrive, take the debt over
    // that half and let the rest of it come.
    const auto text = [](std::size_t n, char c) { return std::string(n, c); };
    QuicTestServer server;
    server.set_script([&](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        co_await s.flushed(co_await s.send_message(text(MAX_MESSAGE_LENGTH, 'p')));
        co_await s.flushed(co_await s.send_message(text(MAX_MESSAGE_LENGTH / 2, 'q')));
        const std::string first = frame(text(MAX_MESSAGE_LENGTH, 'a'));
        const auto oldest = co_await s.send_stream(first.substr(0, 100), false);
        for (char c : {'b', 'c'}) {
            co_await s.flushed(co_await s.send_message(text(MAX_MESSAGE_LENGTH, c)));
        }
        s.connection().write(oldest, first.substr(100), true);
    });
    auto got = run_task<std::vector<std::string>>([&] { return read_messages(server, 5); });
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], text(MAX_MESSAGE_LENGTH, 'p'));
    EXPECT_EQ(got[1], text(MAX_MESSAGE_LENGTH / 2, 'q'));
    EXPECT_EQ(got[2], text(MAX_MESSAGE_LENGTH, 'a'));
    EXPECT_EQ(got[3], text(MAX_MESSAGE_LENGTH, 'b'));
    EXPECT_EQ(got[4], text(MAX_MESSAGE_LENGTH, 'c'));
}
