/*
 * Runs the QUIC alert consumer: it resolves the URL's host, connects a QuicClientLink, waits for
 * the handshake while watching the stop signal, checks the agreed application protocol, then
 * authenticates on one bidirectional stream by writing a request and reading a single reply line.
 * Transport wraps that attempt for connection::drive, which calls connect, then repeatedly waits
 * on readable and calls take, and finally close or report. Each message arrives on its own stream:
 * pings are answered on the authentication stream, Status goes back to the connection machine, and
 * the rest become ConsumerEvents sent to the supervisor.
 */
#include "streams/quic_consumer.hpp"

#include "runtime/log.hpp"
#include "streams/connection_driver.hpp"
#include "streams/quic_client.hpp"
#include "streams/quic_protocol.hpp"
#include "text/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>
#include <netdb.h>

namespace ossivane_core::quic_consumer {
namespace {

using udp = asio::ip::udp;

// Views the string's bytes without copying, so the span is valid only while `s` is unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A send to a supervisor that is gone is dropped silently.
Task<void> send_event(Sender<ConsumerEvent>& events, ConsumerEvent event) {
    (void)co_await events.send(std::move(event));
}

// Wakes on a change of the stop signal or of the connection, whichever comes first.
Task<void> wait_stop_or(WatchReceiver<bool>& stop, QuicConnection& conn) {
    // The wait only wakes; the callers check the stop signal and the connection state again
    // themselves.
    std::vector<Alternative> alts;
    alts.push_back(stop.changed_alt());
    alts.push_back(conn.changed_alt());
    co_await first_ready(std::move(alts), Order::Fixed);
}

// The remote address: a literal as it stands, else the first address the resolver gives.
Task<Result<UdpEndpoint>> resolve(const QuicTarget& target) {
    // A literal host becomes an address directly with no lookup.
    if (target.literal) {
        co_return UdpEndpoint(asio::ip::make_address(target.host), target.port);
    }
    const std::string service = std::to_string(target.port);
    // This branch always fails; getaddrinfo runs only to supply the error text, and any list it
    // returns is freed at once.
    if (target.host.empty()) {
        // The resolver library would read an empty name as "this host"; the system does not.
        addrinfo hints{};
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const int rv = ::getaddrinfo("", service.c_str(), &hints, &found);
        if (found) {
            ::freeaddrinfo(found);
        }
        co_return fail(fmt::format("DNS resolution failed for '': {}",
                                   rv != 0 ? gai_strerror(rv) : "no address"));
    }
    // The port goes in as digits with numeric_service, and as_tuple hands back an error code
    // instead of throwing.
    udp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] = co_await resolver.async_resolve(
        target.host, service, udp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
    co_await throw_if_aborted();
    if (ec) {
        co_return fail(
            fmt::format("DNS resolution failed for '{}': {}", target.host, ec.message()));
    }
    if (results.empty()) {
        co_return fail(fmt::format("No addresses found for '{}'", target.host));
    }
    // Only the first result is used; no other address is tried if it fails.
    co_return results.begin()->endpoint();
}

// A connection error wins over a stream reset, and with neither the stream ended without the line.
std::string stream_failure(const QuicConnection& conn, const QuicStream* s) {
    if (conn.error()) {
        return *conn.error();
    }
    if (s && s->reset) {
        return fmt::format("stream reset by peer (error code {})", s->reset_code);
    }
    return "stream finished before a line feed";
}

// Reads the reply line: bytes up to the first line feed, at most 4,096 of them.
Task<std::optional<std::string>> read_reply(QuicConnection& conn, std::int64_t auth,
                                            std::string& line) {
    AuthLineReader reader;
    for (;;) {
        auto* s = conn.stream(auth);
        if (s && !s->rx.empty()) {
            // feed returns how many bytes it accepted, and only those are consumed, so bytes after
            // the line feed stay in rx until discard_incoming.
            conn.consume(auth, reader.feed(bytes_of(s->rx)));
            s = conn.stream(auth);
        }
        if (reader.state() == AuthLineReader::State::Complete) {
            line = reader.line();
            co_return std::nullopt;
        }
        if (reader.state() == AuthLineReader::State::TooLarge) {
            co_return "Response too large";
        }
        // This runs after the Complete check, so a line that the final bytes finished still
        // succeeds even though fin is set.
        if (!s || s->fin || s->reset || conn.error()) {
            co_return "read_line failed: " + stream_failure(conn, s);
        }
        co_await conn.changed();
    }
}

// One message: its event or pong; a Status message is handed back to the connection machine.
// A stream that failed, too long or unreadable costs only itself.
Task<std::optional<connection::Event>> handle_message(QuicConnection& conn, QuicMessage message,
                                                      std::int64_t auth,
                                                      Sender<ConsumerEvent>& events,
                                                      const std::optional<std::string>& api_key) {
    // Broken messages are dropped silently; only oversized ones are logged.
    if (message.kind == QuicMessage::Kind::Broken) {
        co_return std::nullopt;
    }
    if (message.kind == QuicMessage::Kind::TooLarge) {
        log_warn(TARGET_QUIC, "QUIC alert: payload too large: {} bytes", message.length);
        co_return std::nullopt;
    }
    const std::string payload = std::move(message.payload);
    // UTF-8 is checked before parsing, and a payload that fails to parse is logged quoted, with
    // the API key redacted.
    if (auto bad = utf8_error(payload)) {
        log_debug(TARGET_QUIC, "QUIC alert: invalid UTF-8: {}", *bad);
        co_return std::nullopt;
    }
    auto parsed = parse_server_message(payload);
    if (!parsed) {
        log_warn(TARGET_QUIC, "QUIC alert: failed to parse message: {} - {}",
                 quote_peer_text(parsed.error().text()),
                 redact_key(quote_peer_text(payload), api_key));
        co_return std::nullopt;
    }
    // The pong goes on the authentication stream, and the handler waits until it is handed to
    // ngtcp2 or the connection fails, so the next message waits too.
    if (std::holds_alternative<StreamPing>(*parsed)) {
        conn.write(auth, std::string(PONG_LINE));
        while (!conn.written(auth) && !conn.error()) {
            co_await conn.changed();
        }
        co_return std::nullopt;
    }
    // Status is returned to the connection machine instead of being sent as a consumer event.
    if (const auto* status = std::get_if<StreamStatus>(&*parsed)) {
        log_debug(TARGET_QUIC, "QUIC alert: status connected={}", status->connected);
        co_return connection::Status{status->connected};
    }
    // NewsContext is only logged here and then converted like any other message.
    if (const auto* news = std::get_if<NewsContext>(&*parsed)) {
        log_debug(TARGET_QUIC, "QUIC alert: received NewsContext for {}", news->symbol);
    }
    // Messages that to_consumer_event does not convert are dropped.
    if (auto event = to_consumer_event(std::move(*parsed))) {
        co_await send_event(events, std::move(*event));
    }
    co_return std::nullopt;
}

// In Attempt, the string alternative holds the error text that ended the attempt.
struct Stopped {};
struct Authenticated {
    std::unique_ptr<QuicClientLink> link;
    std::int64_t auth;
};
using Attempt = std::variant<Authenticated, Stopped, std::string>;

// One attempt up to the accepted reply line: the link and its authentication stream, Stopped,
// or the error that ended it.
Task<Attempt> connect_and_authenticate(const std::string& url,
                                       const std::optional<std::string>& api_key,
                                       WatchReceiver<bool>& stop) {
    // Each failed step ends the attempt with its error text as the string alternative.
    auto parsed = parse_quic_url(url);
    if (!parsed) {
        co_return std::move(parsed.error());
    }
    const QuicTarget target = *parsed;
    auto resolved = co_await resolve(target);
    if (!resolved) {
        co_return std::move(resolved.error());
    }
    const UdpEndpoint remote = *resolved;

    auto made = QuicClientLink::connect(co_await asio::this_coro::executor, remote, target.host,
                                        QUIC_ALPN, alert_client_limits());
    if (!made) {
        co_return std::move(made.error());
    }
    auto link = std::move(*made);
    QuicConnection& conn = link->conn();

    // Handshake, watching the stop signal: any change of it ends the attempt, without a close.
    for (;;) {
        // The stop signal is checked before handshake_done, so a stop wins even when the handshake
        // finished in the same wake-up.
        if (stop.has_changed()) {
            co_return Stopped{};
        }
        if (conn.handshake_done()) {
            break;
        }
        if (conn.error()) {
            co_return *conn.error();
        }
        co_await wait_stop_or(stop, conn);
    }
    // An empty ALPN is shown as "none" and any other as a quoted name.
    if (const auto alpn = conn.selected_alpn(); alpn != QUIC_ALPN) {
        co_return fmt::format("server did not agree to application protocol {} (it chose {})",
                              QUIC_ALPN, alpn.empty() ? "none" : "'" + alpn + "'");
    }
    log_info(TARGET_QUIC, "QUIC alerts: connected to {}",
             format_socket_address(remote.address().to_string(), remote.address().is_v6(),
                                   remote.port()));

    std::optional<std::int64_t> auth;
    // open_bidi gives nullopt until the peer grants another stream, so the loop waits on the
    // connection's changes until then.
    while (!(auth = conn.open_bidi())) {
        if (conn.error()) {
            co_return *conn.error();
        }
        co_await conn.changed();
    }
    conn.write(*auth, auth_request(api_key));
    // The error is checked once after the write, before waiting on the reply.
    if (conn.error()) {
        co_return *conn.error();
    }
    std::string line;
    std::optional<std::string> failed = co_await read_reply(conn, *auth, line);
    if (failed) {
        co_return *failed;
    }
    // Whatever follows the reply line is never read; its credit goes straight back.
    conn.discard_incoming(*auth);
    // The line is checked only after its stream is set to discard, so later bytes are credited on
    // every path that follows.
    if (auto bad = utf8_error(line)) {
        co_return *bad;
    }
    if (!auth_reply_accepted(line)) {
        co_return "QUIC auth failed: " + redact_key(quote_peer_text(line), api_key);
    }
    co_return Authenticated{std::move(link), *auth};
}

} // namespace

// Builds the log texts and settings that connection::drive uses; the retry delay passes through as
// pause.
connection::Profile connection_profile(SteadyClock::duration retry_delay) {
    return {
        .target = std::string(TARGET_QUIC),
        .shutdown_requested = "Shutdown requested, stopping QUIC alert consumer",
        .connected = "QUIC alerts: authenticated",
        .attempt_failed = "QUIC alert error: {}",
        .lost = "QUIC alert error: {}",
        .closing = "QUIC alerts: shutdown signal",
        .reconnecting = "Reconnecting to QUIC alerts...",
        // The handshake watches the signal for changes: one already seen must not end it.
        .reading_stop_marks_seen = true,
        .pause = retry_delay,
    };
}

namespace {

// The socket side of the alert stream over QUIC.
struct Transport {
    // These references point at run's coroutine parameters, so a Transport must not outlive that
    // run.
    const std::string& url;
    const std::optional<std::string>& api_key;
    Sender<ConsumerEvent>& events;
    WatchReceiver<bool>& stop;
    std::unique_ptr<QuicClientLink> link;
    // Holds -1 until an attempt authenticates.
    std::int64_t auth = -1;

    // Maps the attempt onto machine events; link and auth are set only on success.
    Task<connection::Event> connect() {
        Attempt attempt = co_await connect_and_authenticate(url, api_key, stop);
        if (std::holds_alternative<Stopped>(attempt)) {
            co_return connection::AttemptStopped{};
        }
        if (auto* error = std::get_if<std::string>(&attempt)) {
            co_return connection::AttemptFailed{std::move(*error)};
        }
        auto& up = std::get<Authenticated>(attempt);
        link = std::move(up.link);
        auth = up.auth;
        co_return connection::Connected{};
    }

    // Ready once the oldest message is whole (or its stream failed) or the connection failed.
    Alternative readable() { return link->message_alt(); }

    // take_message gives nothing only when the connection failed, as readable promises, so error()
    // is dereferenced without a check.
    Task<std::optional<connection::Event>> take() {
        QuicConnection& conn = link->conn();
        if (auto message = link->take_message()) {
            const std::int64_t id = message->stream;
            std::optional<connection::Event> status =
                co_await handle_message(conn, std::move(*message), auth, events, api_key);
            // The message's stream is finished after it is handled, whatever the handler returned.
            link->finish_message(id);
            co_return status;
        }
        const std::string error = *conn.error();
        log_error(TARGET_QUIC, "QUIC alert: uni stream accept error: {}", error);
        // Dropping the link frees the connection; the next connect builds a new one.
        link.reset();
        co_return connection::Lost{"QUIC uni stream error: " + error};
    }

    Task<void> close() {
        // Sends CONNECTION_CLOSE with code 0 once and does not wait, so freeing the link right
        // after is allowed.
        link->conn().close(0, "shutdown");
        link.reset();
        co_return;
    }

    Task<void> report(bool connected) {
        if (connected) {
            co_await send_event(events, ConsumerConnected{});
        } else {
            co_await send_event(events, ConsumerDisconnected{});
        }
    }
};

} // namespace

Task<void> run(std::string url, std::optional<std::string> api_key, Sender<ConsumerEvent> events,
               WatchReceiver<bool> stop, Options options) {
    // The key is registered as a log secret before anything is logged.
    if (api_key) {
        add_log_secret(*api_key);
    }
    connection::Machine machine(connection_profile(options.retry_delay), std::string());
    // The link starts null and exists only between a successful connect and take's loss or close.
    Transport transport{url, api_key, events, stop, nullptr};
    co_await connection::drive(machine, stop, transport);
}

} // namespace ossivane_core::quic_consumer
