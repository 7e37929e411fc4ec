#include "quic_test_server.hpp"
#include "runtime/runtime.hpp"
#include "streams/quic_client.hpp"
#include "streams/quic_protocol.hpp"
#include "test_certs.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace ossivane_core;
using namespace ossivane_core::testing;
using namespace std::chrono_literals;

namespace {

// Runs `body` as a task on a strand of a small run time and returns its result.
template <typename T> T run_task(std::function<Task<T>()> body) {
    Runtime rt(2);
    std::promise<T> result;
    auto handle =
        spawn_task(rt.executor(), [&]() -> Task<void> { result.set_value(co_await body()); }());
    auto f = result.get_future();
    if (f.wait_for(30s) != std::future_status::ready) {
        handle.abort();
        ADD_FAILURE() << "task did not finish";
        return T{};
    }
    return f.get();
}

// Connects to the server, sends one line, and reads the messages of `count` streams.
Task<std::vector<std::string>> read_messages(const QuicTestServer& server, std::size_t count) {
    auto ex = co_await asio::this_coro::executor;
    const UdpEndpoint remote(asio::ip::make_address("127.0.0.1"), server.port());
    auto made = QuicClientLink::connect(ex, remote, "127.0.0.1", QUIC_ALPN, alert_client_limits());
    if (auto* e = std::get_if<std::string>(&made)) {
        co_return std::vector<std::string>{"connect: " + *e};
    }
    auto link = std::move(std::get<0>(made));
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
    std::vector<std::string> out;
    while (out.size() < count) {
        if (conn.incoming_uni().empty()) {
            if (conn.error()) {
                out.push_back("error: " + *conn.error());
                break;
            }
            co_await conn.changed();
            continue;
        }
        const auto id = conn.incoming_uni().front();
        conn.incoming_uni().pop_front();
        FrameReader reader;
        for (;;) {
            auto* s = conn.stream(id);
            const auto used =
                reader.feed({reinterpret_cast<const std::uint8_t*>(s->rx.data()), s->rx.size()});
            conn.consume(id, used);
            if (reader.state() == FrameReader::State::Complete) {
                out.push_back(reader.take_payload());
                break;
            }
            if (s->fin || s->reset || conn.error()) {
                out.push_back("short");
                break;
            }
            co_await conn.changed();
        }
        conn.release(id);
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
