/*
 * Runs the alert-stream client: run registers the URL's key as a log secret, then hands a
 * reconnect Machine built from connection_profile and a Transport to connection::drive. Transport
 * holds the one live connection and the event sender; connect opens the socket, readable and take
 * turn each received item into a connection event or a ConsumerEvent, and close and lost reset
 * conn to null.
 */
#include "streams/ws_consumer.hpp"

#include "runtime/log.hpp"
#include "streams/connection_driver.hpp"
#include "streams/ws_connection.hpp"

#include <variant>

namespace ossivane_core::ws_consumer {

namespace {

constexpr std::string_view T = TARGET_WS;
// Sent as a text frame in answer to the server's app-level ping, apart from the WebSocket Pong the
// library sends itself.
constexpr std::string_view TEXT_PONG = R"({"type":"Pong"})";

} // namespace

connection::Profile connection_profile(SteadyClock::duration reconnect_delay) {
    return {
        .target = std::string(T),
        .shutdown_requested = "Shutdown requested, stopping WebSocket consumer",
        .connecting = "Connecting to WebSocket: {}",
        .connected = "WebSocket connected (status: {}, TCP keepalive: {})",
        .attempt_failed = "WebSocket error: {}",
        .lost = "WebSocket error: {}",
        .closing = "Shutdown signal received, closing WebSocket",
        .reconnecting = "Reconnecting to WebSocket...",
        .pause = reconnect_delay,
    };
}

namespace {

// The socket side of the alert stream over WebSocket.
struct Transport {
    const std::string& url;
    Sender<ConsumerEvent>& events;
    std::unique_ptr<WsConnection> conn;

    // A send whose receiver has gone loses the event; the connection carries on.
    Task<void> send_event(ConsumerEvent event) { co_await events.send(std::move(event)); }

    Task<connection::Event> connect() {
        WsConnectOptions options;
        options.tune_tcp = true;
        options.on_control = [](WsControl kind, std::string_view) {
            if (kind == WsControl::Ping) {
                log_info(T, "Received WS ping, sending WS pong");
            } else {
                log_debug(T, "Received WebSocket pong");
            }
        };
        auto result = co_await ws_connect(url, std::move(options));
        // An abort requested during the handshake stops here, before any new connection is stored
        // in conn.
        co_await throw_if_aborted();
        if (!result) {
            co_return connection::AttemptFailed{std::move(result.error())};
        }
        conn = std::move(*result);
        co_return connection::Connected{
            {conn->status(), conn->keepalive() ? "enabled" : "unavailable"}};
    }

    // Dereferences conn, so it holds only between a successful connect and the next lost or close.
    Alternative readable() { return conn->readable(); }

    // Close, Error and End drop the connection through lost; Binary gives nullopt, and Text gives
    // nullopt unless it was a status, so reading goes on.
    Task<std::optional<connection::Event>> take() {
        WsItem item = conn->take_item();
        switch (item.kind) {
        case WsItemKind::Text: {
            auto event = co_await handle_text(item.text);
            co_return event;
        }
        case WsItemKind::Binary:
            log_debug(T, "Received binary message (ignored)");
            co_return std::nullopt;
        case WsItemKind::Close:
            log_info(T, "Alert WS: received Close frame from server: {}", item.text);
            co_return lost("Connection closed by server");
        case WsItemKind::Error:
            co_return lost("WebSocket receive error: " + item.text);
        case WsItemKind::End:
            co_return lost("WebSocket stream ended");
        }
        // Reached only for a kind outside the enumeration.
        co_return std::nullopt;
    }

    Task<std::optional<connection::Event>> handle_text(const std::string& text) {
        auto parsed = parse_server_message(text);
        // A message that does not parse is logged, both texts passed through quote_peer_text, and
        // skipped without dropping the connection.
        if (!parsed) {
            log_warn(T, "Failed to parse WebSocket message: {} - {}",
                     quote_peer_text(parsed.error().text()), quote_peer_text(text));
            co_return std::nullopt;
        }
        ServerMessage& message = *parsed;
        if (std::holds_alternative<StreamPing>(message)) {
            log_info(T, "Received app-level ping, sending text pong");
            co_await conn->send_text(std::string(TEXT_PONG));
            co_return std::nullopt;
        }
        // A status becomes a connection event for the driver and is not sent on events.
        if (const auto* status = std::get_if<StreamStatus>(&message)) {
            log_debug(T, "Received status: connected={}", status->connected);
            co_return connection::Status{status->connected};
        }
        // NewsContext is only logged here and still goes on to to_consumer_event below.
        if (const auto* context = std::get_if<NewsContext>(&message)) {
            log_debug(T, "Received NewsContext for {}", context->symbol);
        }
        // Messages for which to_consumer_event gives nothing are dropped.
        if (auto event = to_consumer_event(std::move(message))) {
            co_await send_event(std::move(*event));
        }
        co_return std::nullopt;
    }

    // The connection is dropped before its end is logged.
    connection::Event lost(std::string error) {
        conn.reset();
        return connection::Lost{std::move(error)};
    }

    Task<void> close() {
        co_await conn->close();
        conn.reset();
    }

    Task<void> report(bool connected) {
        if (connected) {
            co_await send_event(ConsumerConnected{});
        } else {
            co_await send_event(ConsumerDisconnected{});
        }
    }
};

} // namespace

Task<void> run(std::string url, Sender<ConsumerEvent> events, WatchReceiver<bool> stop,
               SteadyClock::duration reconnect_delay) {
    // Each api_key value is registered before the machine is built, so later log lines hide it.
    for (const auto& key : api_key_values(url)) {
        add_log_secret(key);
    }
    // The machine's log texts get the URL with api_key removed, while the transport connects with
    // the full one.
    connection::Machine machine(connection_profile(reconnect_delay), without_api_key(url));
    Transport transport{url, events, nullptr};
    co_await connection::drive(machine, stop, transport);
}

} // namespace ossivane_core::ws_consumer
