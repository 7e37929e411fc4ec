#include "silent_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ossivane_core::testing {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace {
// Per-connection cap on kept bytes; reading continues past it, but the extra bytes are discarded.
constexpr std::size_t KEPT_BYTES = 64 * 1024;
} // namespace

struct SilentListener::State {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<SilentConnection> connections;

    template <typename F> void update(std::size_t index, F&& change) {
        {
            std::lock_guard lock(mutex);
            change(connections[index]);
        }
        changed.notify_all();
    }

    // Accept errors other than operation_aborted are skipped and the loop goes on. The notify lets
    // waiters see a new connection before it sends any byte.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted) {
                co_return;
            }
            if (ec) {
                continue;
            }
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                index = connections.size();
                connections.emplace_back();
            }
            changed.notify_all();
            // The coroutine gets an index, not a reference, because the vector can reallocate as
            // later connections are added.
            asio::co_spawn(ioc, listen(index, std::move(socket)), asio::detached);
        }
    }

    // Reads until the client goes; answers nothing.
    asio::awaitable<void> listen(std::size_t index, tcp::socket socket) {
        std::array<char, 4096> chunk;
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk),
                                                           asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // Any error ends the read loop, the orderly EOF of a client close included, and
                // the connection is then marked closed.
                break;
            }
            update(index, [&](SilentConnection& c) {
                // Example: with 65000 bytes kept and n = 4096, room is 536, so only 536 are
                // appended; from then on room is 0.
                const std::size_t room = KEPT_BYTES - std::min(KEPT_BYTES, c.received.size());
                c.received.append(chunk.data(), std::min(n, room));
            });
        }
        update(index, [](SilentConnection& c) { c.closed = true; });
    }
};

SilentListener::SilentListener() : state_(std::make_shared<State>()) {
    State& s = *state_;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
    asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.ioc.run(); });
}

// The loop is stopped without closing the acceptor or sockets first; join waits for run() to
// return.
SilentListener::~SilentListener() {
    state_->ioc.stop();
    state_->thread.join();
}

std::uint16_t SilentListener::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string SilentListener::url(std::string_view scheme, std::string_view path_and_query) const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port(), path_and_query);
}

std::vector<SilentConnection> SilentListener::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// The predicate is checked under the lock before the first wait and after every notify. At the
// limit its last value is returned.
bool SilentListener::wait_until(
    const std::function<bool(const std::vector<SilentConnection>&)>& ready,
    std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return ready(state_->connections); });
}

std::string SilentListener::describe() const {
    std::string out;
    const auto all = connections();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& got = all[i].received;
        // With no CRLF, npos is clamped to the size, so first_line is the whole buffer.
        const std::string_view first_line(got.data(), std::min(got.find("\r\n"), got.size()));
        // Only data starting with "GET " gets its first line shown; any other data, such as a TLS
        // ClientHello, shows only its byte count.
        const bool text = got.starts_with("GET ");
        out += fmt::format("#{} {}, {} bytes{}{}\n", i, all[i].closed ? "closed" : "open",
                           got.size(), text ? ": " : "", text ? first_line : "");
    }
    return out.empty() ? "no connection\n" : out;
}

} // namespace ossivane_core::testing
