/*
 * Keeps one WebSocket connection alive, turns the server's text messages into ConsumerEvents, and
 * reconnects after a delay until the stop watch reads true. run loops over one_connection, which
 * connects, sends ConsumerConnected, and reads items until stop, a close, an error or the stream's
 * end. handle_text parses each text, answers app-level pings with a text pong, and forwards the
 * messages that convert to an event. After an end that was not a stop, run logs the reason, sends
 * ConsumerDisconnected, and waits for the delay or a stop change. Both loops share the one stop
 * receiver.
 */
#include "ws_consumer.hpp"

#include "log.hpp"
#include "ws_connection.hpp"

#include <variant>

namespace ossivane_core::ws_consumer {

namespace {

constexpr std::string_view T = TARGET_WS;
constexpr std::string_view TEXT_PONG = R"({"type":"Pong"})";

// run returns quietly when stopped is true; only when it is false does it log error, send
// ConsumerDisconnected and try again.
struct ConnectionEnd {
    bool stopped = false; // ended because the stop signal was set
    std::string error;    // otherwise, why the connection ended
};

// A send whose receiver has gone loses the event; the connection carries on.
Task<void> send_event(Sender<ConsumerEvent>& events, ConsumerEvent event) {
    co_await events.send(std::move(event));
}

Task<void> handle_text(const std::string& text, WsConnection& conn, Sender<ConsumerEvent>& events) {
    auto parsed = parse_server_message(text);
    // A text that does not parse is logged and dropped, and the connection stays open.
    if (!parsed) {
        log_warn(T, "Failed to parse WebSocket message: {} - {}", parsed.error().text(),
                 printable_peer_text(text));
        co_return;
    }
    ServerMessage& message = *parsed;
    // An app-level ping is answered on the same connection and never becomes an event.
    if (std::holds_alternative<StreamPing>(message)) {
        log_info(T, "Received app-level ping, sending text pong");
        co_await conn.send_text(std::string(TEXT_PONG));
        co_return;
    }
    if (const auto* context = std::get_if<NewsContext>(&message)) {
        log_debug(T, "Received NewsContext for {}", context->symbol);
    } else if (const auto* status = std::get_if<StreamStatus>(&message)) {
        log_debug(T, "Received status: connected={}", status->connected);
    }
    // Messages for which to_consumer_event yields nothing are dropped after the logging above.
    if (auto event = to_consumer_event(std::move(message))) {
        co_await send_event(events, std::move(*event));
    }
}

Task<ConnectionEnd> one_connection(const std::string& url, Sender<ConsumerEvent>& events,
                                   WatchReceiver<bool>& stop) {
    log_info(T, "Connecting to WebSocket: {}", without_api_key(url));
    WsConnectOptions options;
    options.tune_tcp = true;
    // The callback only logs control frames; it sends nothing itself.
    options.on_control = [](WsControl kind, std::string_view) {
        if (kind == WsControl::Ping) {
            log_info(T, "Received WS ping, sending WS pong");
        } else {
            log_debug(T, "Received WebSocket pong");
        }
    };
    auto result = co_await ws_connect(url, std::move(options));
    co_await throw_if_aborted();
    if (auto* error = std::get_if<std::string>(&result)) {
        co_return ConnectionEnd{false, *error};
    }
    // conn refers into result, which lives until this coroutine returns, so it stays valid for the
    // whole read loop.
    WsConnection& conn = *std::get<std::unique_ptr<WsConnection>>(result);
    log_info(T, "WebSocket connected (status: {}, TCP keepalive: {})", conn.status(),
             conn.keepalive() ? "enabled" : "unavailable");
    co_await send_event(events, ConsumerConnected{});

    for (;;) {
        // The stop signal is looked at first, so a busy stream never delays a stop.
        std::size_t which = co_await first_ready(Order::Fixed, stop.changed_alt(), conn.readable());
        // Index 0 is the stop change; a change that leaves stop false goes back to waiting.
        if (which == 0) {
            if (stop.borrow_and_update()) {
                log_info(T, "Shutdown signal received, closing WebSocket");
                co_await conn.close();
                co_return ConnectionEnd{true, {}};
            }
            continue;
        }
        WsItem item = conn.take_item();
        switch (item.kind) {
        case WsItemKind::Text:
            co_await handle_text(item.text, conn, events);
            break;
        case WsItemKind::Binary:
            log_debug(T, "Received binary message (ignored)");
            break;
        // Close, Error and End each return a reason that run logs before reconnecting.
        case WsItemKind::Close:
            log_info(T, "Alert WS: received Close frame from server: {}", item.text);
            co_return ConnectionEnd{false, "Connection closed by server"};
        case WsItemKind::Error:
            co_return ConnectionEnd{false, "WebSocket receive error: " + item.text};
        case WsItemKind::End:
            co_return ConnectionEnd{false, "WebSocket stream ended"};
        }
    }
}

} // namespace

Task<void> run(std::string url, Sender<ConsumerEvent> events, WatchReceiver<bool> stop,
               SteadyClock::duration reconnect_delay) {
    // Each API key value in the url is registered as a log secret before anything is logged.
    for (const auto& key : api_key_values(url)) {
        add_log_secret(key);
    }
    for (;;) {
        // Checked before every attempt, so a stop set before the first connect or during the wait
        // below prevents a new connection.
        if (stop.borrow()) {
            log_info(T, "Shutdown requested, stopping WebSocket consumer");
            co_return;
        }
        ConnectionEnd end = co_await one_connection(url, events, stop);
        if (end.stopped) {
            co_return;
        }
        log_error(T, "WebSocket error: {}", end.error);
        co_await send_event(events, ConsumerDisconnected{});

        // If stop changes but stays false, which is 1 and borrow_and_update is false, so the loop
        // skips the rest of the delay and reconnects at once.
        std::size_t which =
            co_await first_ready(Order::Random, after(reconnect_delay), stop.changed_alt());
        if (which == 0) {
            log_info(T, "Reconnecting to WebSocket...");
        } else if (stop.borrow_and_update()) {
            co_return;
        }
    }
}

} // namespace ossivane_core::ws_consumer
