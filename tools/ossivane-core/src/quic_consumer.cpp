/*
 * Runs the QUIC alert consumer. run loops over connect_and_consume, which does these steps in
 * order: parse the URL, resolve the host, connect, wait for the handshake while watching the stop
 * signal, check the agreed ALPN, open one bidirectional stream for authentication and read a
 * single reply line. After that it takes incoming unidirectional streams one at a time. Each
 * stream carries one framed server message, which handle_stream either turns into a consumer event
 * or answers with a pong on the auth stream. Every wait goes through conn.changed or wait_stop_or,
 * so progress follows the connection's change notifications. A failure string makes run send
 * ConsumerDisconnected and retry after options.retry_delay.
 */
#include "quic_consumer.hpp"

#include "log.hpp"
#include "quic_client.hpp"
#include "quic_protocol.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>
#include <netdb.h>

namespace ossivane_core::quic_consumer {
namespace {

using udp = asio::ip::udp;

// The span borrows the string's storage, so it must be used before the string changes; each caller
// feeds it to a reader before calling consume.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A send to a supervisor that is gone is dropped silently.
Task<void> send_event(Sender<ConsumerEvent>& events, ConsumerEvent event) {
    (void)co_await events.send(std::move(event));
}

// Wakes on a change of the stop signal or of the connection, whichever comes first.
Task<void> wait_stop_or(WatchReceiver<bool>& stop, QuicConnection& conn) {
    std::vector<Alternative> alts;
    alts.push_back(stop.changed_alt());
    alts.push_back(conn.changed_alt());
    // The index of the ready alternative is dropped; callers look at stop and the connection again
    // after waking.
    co_await first_ready(std::move(alts), Order::Fixed);
}

// The remote address: a literal as it stands, else the first address the resolver gives.
Task<std::variant<UdpEndpoint, std::string>> resolve(const QuicTarget& target) {
    // A literal host skips the resolver, so no lookup or network round trip happens.
    if (target.literal) {
        co_return UdpEndpoint(asio::ip::make_address(target.host), target.port);
    }
    // The port goes in as a decimal string, for example 443 becomes "443", and numeric_service
    // below keeps the resolver from looking it up as a service name.
    const std::string service = std::to_string(target.port);
    if (target.host.empty()) {
        // The resolver library would read an empty name as "this host"; the system does not.
        addrinfo hints{};
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // This call only supplies the system's error text: the result is freed, and an empty host
        // always ends in an error string, "no address" when the call itself succeeded.
        const int rv = ::getaddrinfo("", service.c_str(), &hints, &found);
        if (found) {
            ::freeaddrinfo(found);
        }
        co_return fmt::format("DNS resolution failed for '': {}",
                              rv != 0 ? gai_strerror(rv) : "no address");
    }
    udp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] = co_await resolver.async_resolve(
        target.host, service, udp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
    co_await throw_if_aborted();
    if (ec) {
        co_return fmt::format("DNS resolution failed for '{}': {}", target.host, ec.message());
    }
    if (results.empty()) {
        co_return fmt::format("No addresses found for '{}'", target.host);
    }
    // Only the first result is used; no later entry is tried if connecting to it fails.
    co_return results.begin()->endpoint();
}

// Order of blame: a connection error wins over a stream reset, and a stream that is gone or
// finished with no error gives the plain text.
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
Task<Outcome> read_reply(QuicConnection& conn, std::int64_t auth, std::string& line) {
    AuthLineReader reader;
    for (;;) {
        auto* s = conn.stream(auth);
        if (s && !s->rx.empty()) {
            // feed returns how many bytes the reader took, and consume drops that many from rx;
            // the pointer is then looked up again so the end checks below see the stream after
            // consume.
            conn.consume(auth, reader.feed(bytes_of(s->rx)));
            s = conn.stream(auth);
        }
        if (reader.state() == AuthLineReader::State::Complete) {
            line = reader.line();
            // Stopped here means success, not a stop; the caller only checks for the string
            // alternative.
            co_return Stopped{};
        }
        if (reader.state() == AuthLineReader::State::TooLarge) {
            co_return std::string("Response too large");
        }
        // Checked after the reader has had its go, so a reply that arrives together with fin is
        // still accepted.
        if (!s || s->fin || s->reset || conn.error()) {
            co_return "read_line failed: " + stream_failure(conn, s);
        }
        co_await conn.changed();
    }
}

// One message stream: its frame, then the message's event or pong. Failures cost this stream.
Task<void> handle_stream(QuicConnection& conn, std::int64_t id, std::int64_t auth,
                         Sender<ConsumerEvent>& events, const std::optional<std::string>& api_key) {
    // Buffered bytes are fed until the frame is complete or too large. If, before that, the stream
    // vanishes, finishes, is reset or the connection fails, the stream is dropped with no log.
    FrameReader frame;
    for (;;) {
        auto* s = conn.stream(id);
        if (!s) {
            co_return;
        }
        conn.consume(id, frame.feed(bytes_of(s->rx)));
        if (frame.state() == FrameReader::State::Complete ||
            frame.state() == FrameReader::State::TooLarge) {
            break;
        }
        s = conn.stream(id);
        if (!s || s->fin || s->reset || conn.error()) {
            co_return;
        }
        co_await conn.changed();
    }
    // An oversized frame is logged with its declared length and dropped; the connection stays up.
    if (frame.state() == FrameReader::State::TooLarge) {
        log_warn(TARGET_QUIC, "QUIC alert: payload too large: {} bytes", frame.length());
        co_return;
    }
    const std::string payload = frame.take_payload();
    if (auto bad = utf8_error(payload)) {
        log_debug(TARGET_QUIC, "QUIC alert: invalid UTF-8: {}", *bad);
        co_return;
    }
    auto message = parse_server_message(payload);
    if (!message) {
        // The payload passes through redact_key, so the API key does not appear in the log.
        log_warn(TARGET_QUIC, "QUIC alert: failed to parse message: {} - {}",
                 message.error().text(), redact_key(payload, api_key));
        co_return;
    }
    if (std::holds_alternative<StreamPing>(*message)) {
        // The pong goes out on the auth stream, not on the message stream. Because streams are
        // handled one after another, the next stream waits until this write is reported written or
        // the connection fails.
        conn.write(auth, std::string(PONG_LINE));
        while (!conn.written(auth) && !conn.error()) {
            co_await conn.changed();
        }
        co_return;
    }
    if (const auto* news = std::get_if<NewsContext>(&*message)) {
        log_debug(TARGET_QUIC, "QUIC alert: received NewsContext for {}", news->symbol);
    } else if (const auto* status = std::get_if<StreamStatus>(&*message)) {
        log_debug(TARGET_QUIC, "QUIC alert: status connected={}", status->connected);
    }
    // to_consumer_event may give nothing; such a message is only logged above.
    if (auto event = to_consumer_event(std::move(*message))) {
        co_await send_event(events, std::move(*event));
    }
}

} // namespace

// Returns Stopped only for a stop; every other failure comes back as text, which run treats as a
// reason to reconnect.
Task<Outcome> connect_and_consume(const std::string& url, const std::optional<std::string>& api_key,
                                  Sender<ConsumerEvent>& events, WatchReceiver<bool>& stop) {
    auto parsed = parse_quic_url(url);
    if (auto* bad = std::get_if<QuicUrlError>(&parsed)) {
        co_return bad->text;
    }
    const QuicTarget target = std::get<QuicTarget>(parsed);
    auto resolved = co_await resolve(target);
    if (auto* text = std::get_if<std::string>(&resolved)) {
        co_return *text;
    }
    const UdpEndpoint remote = std::get<UdpEndpoint>(resolved);

    auto made = QuicClientLink::connect(co_await asio::this_coro::executor, remote, target.host,
                                        QUIC_ALPN, alert_client_limits());
    if (auto* text = std::get_if<std::string>(&made)) {
        co_return *text;
    }
    // link owns the connection; conn stays valid because link lives until this coroutine returns.
    const auto link = std::move(std::get<std::unique_ptr<QuicClientLink>>(made));
    QuicConnection& conn = link->conn();

    // Handshake, watching the stop signal: any change of it ends the attempt, without a close.
    for (;;) {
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
    // Example: a server that picks "h3" gives "(it chose 'h3')", and an empty choice gives "none".
    if (const auto alpn = conn.selected_alpn(); alpn != QUIC_ALPN) {
        co_return fmt::format("server did not agree to application protocol {} (it chose {})",
                              QUIC_ALPN, alpn.empty() ? "none" : "'" + alpn + "'");
    }
    log_info(TARGET_QUIC, "QUIC alerts: connected to {}",
             format_socket_address(remote.address().to_string(), remote.address().is_v6(),
                                   remote.port()));

    std::optional<std::int64_t> auth;
    // open_bidi is tried again after each connection change until it yields a stream id.
    while (!(auth = conn.open_bidi())) {
        if (conn.error()) {
            co_return *conn.error();
        }
        co_await conn.changed();
    }
    conn.write(*auth, auth_request(api_key));
    if (conn.error()) {
        co_return *conn.error();
    }
    std::string line;
    if (auto read = co_await read_reply(conn, *auth, line);
        std::holds_alternative<std::string>(read)) {
        co_return read;
    }
    // Whatever follows the reply line is never read; its credit goes straight back.
    conn.discard_incoming(*auth);
    if (auto bad = utf8_error(line)) {
        co_return *bad;
    }
    // The reply line is redacted before it goes into the error text.
    if (!auth_reply_accepted(line)) {
        co_return "QUIC auth failed: " + redact_key(line, api_key);
    }
    log_info(TARGET_QUIC, "QUIC alerts: authenticated");
    co_await send_event(events, ConsumerConnected{});

    for (;;) {
        // The stop signal is looked at first, so it wins over a waiting stream.
        if (stop.has_changed()) {
            // A change back to false is marked seen by borrow_and_update, and the loop goes on
            // with no close.
            if (stop.borrow_and_update()) {
                log_info(TARGET_QUIC, "QUIC alerts: shutdown signal");
                conn.close(0, "shutdown");
                co_return Stopped{};
            }
            continue;
        }
        // Queued streams are handled strictly in arrival order, and each handler finishes before
        // the next stream is popped.
        if (!conn.incoming_uni().empty()) {
            const std::int64_t id = conn.incoming_uni().front();
            conn.incoming_uni().pop_front();
            co_await handle_stream(conn, id, *auth, events, api_key);
            // The stream is released however its handler ended.
            conn.release(id);
            continue;
        }
        // A connection error is looked at only once the queue is empty, so streams already queued
        // are still handled first.
        if (conn.error()) {
            log_error(TARGET_QUIC, "QUIC alert: uni stream accept error: {}", *conn.error());
            co_return "QUIC uni stream error: " + *conn.error();
        }
        co_await wait_stop_or(stop, conn);
    }
}

Task<void> run(std::string url, std::optional<std::string> api_key, Sender<ConsumerEvent> events,
               WatchReceiver<bool> stop, Options options) {
    if (api_key) {
        // Registered before any connection so log lines can mask the key.
        add_log_secret(*api_key);
    }
    for (;;) {
        // borrow_and_update also marks the value seen, so a stop seen here does not wake the pause
        // below.
        if (stop.borrow_and_update()) {
            log_info(TARGET_QUIC, "Shutdown requested, stopping QUIC alert consumer");
            co_return;
        }
        auto outcome = co_await connect_and_consume(url, api_key, events, stop);
        if (std::holds_alternative<Stopped>(outcome)) {
            co_return;
        }
        log_error(TARGET_QUIC, "QUIC alert error: {}", std::get<std::string>(outcome));
        // Sent after every failure, including those before any ConsumerConnected.
        co_await send_event(events, ConsumerDisconnected{});

        std::vector<Alternative> pause;
        pause.push_back(after(options.retry_delay));
        pause.push_back(stop.changed_alt());
        // Index 0 is the timer: the delay ran out with no stop change.
        if (co_await first_ready(std::move(pause), Order::Random) == 0) {
            log_info(TARGET_QUIC, "Reconnecting to QUIC alerts...");
            continue;
        }
        // A stop change back to false ends the pause early, and the loop reconnects at once.
        if (stop.borrow_and_update()) {
            co_return;
        }
    }
}

} // namespace ossivane_core::quic_consumer
