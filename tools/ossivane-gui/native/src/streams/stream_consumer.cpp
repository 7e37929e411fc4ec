/*
 * Runs the pattern and news WebSocket streams through one shared connection machine and driver.
 * StreamKind holds what differs between the two: its log wording, its event names and a parser.
 * profile turns the wording into the machine's log texts. Transport supplies the connect, read,
 * control, close and report steps that drive calls on the machine's behalf. Each text frame is
 * parsed into a StreamMessage: items are emitted to the page, status messages go back to the
 * machine, app-level pings get a text pong, and unreadable frames are logged quoted. The API key
 * is registered as a log secret at start and on every new configuration.
 */
#include "streams/stream_consumer.hpp"

#include "link/page_events.hpp"
#include "records/news_message.hpp"
#include "records/pattern_message.hpp"
#include "runtime/log.hpp"
#include "settings/stream_configs.hpp"
#include "streams/connection_driver.hpp"
#include "streams/ws_connection.hpp"
#include "text/redaction.hpp"

#include <fmt/format.h>

#include <functional>
#include <variant>

namespace ossivane_gui {

using ossivane_core::log_debug;
using ossivane_core::log_error;
using ossivane_core::log_info;
using ossivane_core::log_warn;
using ossivane_core::TARGET_GUI;
using ossivane_core::Task;
using ossivane_core::WsItem;
using ossivane_core::WsItemKind;

namespace {

// This is sent back in reply to each app-level Ping message.
constexpr std::string_view TEXT_PONG = R"({"type":"Pong"})";

// One text frame as the consumer acts on it.
struct StreamMessage {
    // The kind starts as Unreadable, so from_message sets it only on a successful parse.
    enum class Kind { Item, Status, Ping, Unreadable } kind = Kind::Unreadable;
    std::string payload; // Item: the event payload; Unreadable: the reader's error text
    std::string detail;  // Item: what the DEBUG line names
    // This is read only for Status messages.
    bool connected = false;
};

// What differs between the two streams.
struct StreamKind {
    std::string_view title; // "Pattern": starts most log lines
    std::string_view name;  // "pattern": inside the others
    std::string_view status_event;
    std::string_view item_event;
    std::string_view item_line; // DEBUG line of an item, with its detail
    std::function<StreamMessage(std::string_view text)> read;
};

// A parse error yields Unreadable carrying the error text; the record type yields Item;
// StreamStatus yields Status; any other parsed alternative is treated as a Ping.
template <typename Message, typename Record>
StreamMessage
from_message(ossivane_core::Result<Message, ossivane_core::JsonError>& parsed,
             const std::function<void(const Record&, std::string&, std::string&)>& write) {
    StreamMessage out;
    if (!parsed) {
        out.payload = parsed.error().text();
        return out;
    }
    if (auto* record = std::get_if<Record>(&*parsed)) {
        out.kind = StreamMessage::Kind::Item;
        write(*record, out.payload, out.detail);
    } else if (auto* status = std::get_if<ossivane_core::StreamStatus>(&*parsed)) {
        out.kind = StreamMessage::Kind::Status;
        out.connected = status->connected;
    } else {
        out.kind = StreamMessage::Kind::Ping;
    }
    return out;
}

const StreamKind& pattern_stream() {
    // Function-local statics are built once, on first call, and C++ makes that first build
    // thread-safe.
    static const StreamKind kind{"Pattern",
                                 "pattern",
                                 PATTERN_CONNECTION_STATUS.name,
                                 NEW_PATTERN.name,
                                 "Received pattern: {}",
                                 [](std::string_view text) {
                                     auto parsed = ossivane_core::parse_pattern_message(text);
                                     return from_message<ossivane_core::PatternServerMessage,
                                                         ossivane_core::PatternAlertMessage>(
                                         parsed, [](const ossivane_core::PatternAlertMessage& p,
                                                    std::string& payload, std::string& detail) {
                                             ossivane_core::write_pattern_alert(p, payload);
                                             // A symbol "ABC" with type "flag" gives the DEBUG
                                             // line "Received pattern: ABC flag".
                                             detail = p.symbol + " " + p.pattern_type;
                                         });
                                 }};
    return kind;
}

const StreamKind& news_stream() {
    static const StreamKind kind{"News",
                                 "news",
                                 NEWS_CONNECTION_STATUS.name,
                                 NEW_NEWS.name,
                                 "Received news: {}",
                                 [](std::string_view text) {
                                     auto parsed = ossivane_core::parse_news_message(text);
                                     return from_message<ossivane_core::NewsServerMessage,
                                                         ossivane_core::NewsArticleMessage>(
                                         parsed, [](const ossivane_core::NewsArticleMessage& a,
                                                    std::string& payload, std::string& detail) {
                                             ossivane_core::write_news_article(a, payload);
                                             // Only the headline goes into the DEBUG line; the
                                             // whole article goes out in the payload.
                                             detail = a.headline;
                                         });
                                 }};
    return kind;
}

ossivane_core::connection::Profile profile(const StreamKind& kind,
                                           ossivane_core::SteadyClock::duration reconnect_delay) {
    // The doubled braces survive fmt::format as {} placeholders for the driver to fill later. For
    // news, connecting becomes "Connecting to news WebSocket: {}".
    return {
        .target = std::string(TARGET_GUI),
        .shutdown_requested = fmt::format("{} consumer shutdown requested", kind.title),
        .connecting = fmt::format("Connecting to {} WebSocket: {{}}", kind.name),
        .connected = fmt::format("{} WebSocket connected (status: {{}})", kind.title),
        .attempt_failed = fmt::format("Failed to connect to {} WebSocket: {{}}", kind.name),
        .closing = fmt::format("{} consumer shutting down", kind.title),
        .reconnecting = fmt::format("Reconnecting to {} WebSocket...", kind.name),
        .reconfigured_connected =
            fmt::format("{} consumer: reconnect requested with new config", kind.title),
        .reconfigured_waiting =
            fmt::format("{} consumer: reconnect with new config (skipping delay)", kind.title),
        .reconfigurable = true,
        .pause = reconnect_delay,
    };
}

// The socket side of one stream; the loss lines are the socket's, the machine adds none.
struct Transport {
    // These are references into run_stream_consumer's frame, which stays alive for the whole drive
    // call.
    const StreamKind& kind;
    StreamConsumerConfig& config;
    ossivane_core::Receiver<StreamConsumerConfig>& control_channel;
    const EmitEvent& emit;
    SharedFlag& flag;
    std::unique_ptr<ossivane_core::WsConnection> conn;

    Task<ossivane_core::connection::Event> connect() {
        const std::string address = connect_address(config);
        ossivane_core::WsConnectOptions options;
        // The callback captures kind by reference and logs only pings; other control frames pass
        // silently.
        options.on_control = [&kind = kind](ossivane_core::WsControl control_kind,
                                            std::string_view) {
            if (control_kind == ossivane_core::WsControl::Ping) {
                log_info(TARGET_GUI, "{}: WS ping received, sending WS pong", kind.title);
            }
        };
        auto result = co_await ossivane_core::ws_connect(address, std::move(options));
        // A configuration that overtook the attempt cancelled it: whatever it opened is dropped.
        co_await ossivane_core::throw_if_aborted();
        // A failed attempt is returned as an event rather than thrown, so the machine decides on
        // the pause and the retry.
        if (!result) {
            co_return ossivane_core::connection::AttemptFailed{std::move(result.error())};
        }
        // readable, take and close all dereference conn, so they depend on a successful connect
        // having come first.
        conn = std::move(*result);
        co_return ossivane_core::connection::Connected{{conn->status()}};
    }

    ossivane_core::Alternative readable() { return conn->readable(); }

    // Frames that leave the connection state unchanged return nothing. Status frames return
    // Status, and Close, Error or End return Lost.
    Task<std::optional<ossivane_core::connection::Event>> take() {
        WsItem item = conn->take_item();
        switch (item.kind) {
        case WsItemKind::Text: {
            StreamMessage message = kind.read(item.text);
            switch (message.kind) {
            case StreamMessage::Kind::Item:
                // fmt::runtime is needed because item_line is a runtime string_view, which fmt
                // cannot check at compile time.
                log_debug(TARGET_GUI, fmt::runtime(kind.item_line), message.detail);
                emit(kind.item_event, std::move(message.payload));
                break;
            case StreamMessage::Kind::Status:
                log_debug(TARGET_GUI, "{} status: connected={}", kind.title, message.connected);
                // A status frame is handed to the machine rather than emitted here; report sends
                // it to the page.
                co_return ossivane_core::connection::Status{message.connected};
            case StreamMessage::Kind::Ping:
                log_info(TARGET_GUI, "{}: app-level ping received, sending text pong", kind.title);
                // The pong is awaited before any further frame is taken, and its outcome is not
                // checked.
                co_await conn->send_text(std::string(TEXT_PONG));
                break;
            case StreamMessage::Kind::Unreadable:
                // Both the parser's error and the raw frame are quoted, since both can carry the
                // peer's text.
                log_warn(TARGET_GUI, "Failed to parse {} message: {} - {}", kind.name,
                         ossivane_core::quote_peer_text(message.payload),
                         ossivane_core::quote_peer_text(item.text));
                break;
            }
            co_return std::nullopt;
        }
        // Binary frames are dropped silently and the connection stays up.
        case WsItemKind::Binary:
            co_return std::nullopt;
        case WsItemKind::Close:
            log_info(TARGET_GUI, "{} WebSocket closed by server: {}", kind.title, item.text);
            break;
        case WsItemKind::Error:
            log_error(TARGET_GUI, "{} WebSocket error: {}", kind.title, item.text);
            break;
        case WsItemKind::End:
            log_info(TARGET_GUI, "{} WebSocket stream ended", kind.title);
            break;
        }
        // The connection is released, so the next connect starts afresh. The loss lines are logged
        // here because the profile has none of its own.
        conn.reset();
        co_return ossivane_core::connection::Lost{};
    }

    ossivane_core::Alternative control() { return control_channel.readable(); }

    std::optional<ossivane_core::connection::Event> take_control() {
        // The new configuration overwrites config, which belongs to run_stream_consumer, so the
        // next connect uses it.
        auto next = control_channel.try_receive();
        if (!next) {
            return std::nullopt;
        }
        config = std::move(*next);
        // The key is registered before the machine can log anything under the new configuration.
        if (config.api_key) {
            ossivane_core::add_log_secret(*config.api_key);
        }
        return ossivane_core::connection::Configured{config.url};
    }

    Task<void> close() {
        co_await conn->close();
        conn.reset();
    }

    // The flag is written before the page hears of it, and its lock is held for the write only.
    Task<void> report(bool connected) {
        flag.set(connected);
        // The payload is the bare JSON literal true or false.
        emit(kind.status_event, connected ? "true" : "false");
        co_return;
    }
};

Task<void> run_stream_consumer(const StreamKind& kind, StreamConsumerConfig config,
                               ossivane_core::WatchReceiver<bool> shutdown,
                               ossivane_core::Receiver<StreamConsumerConfig> control,
                               EmitEvent emit, std::shared_ptr<SharedFlag> flag,
                               ossivane_core::SteadyClock::duration reconnect_delay) {
    // The key is registered before the machine is built, so the first connection logs already have
    // it masked.
    if (config.api_key) {
        ossivane_core::add_log_secret(*config.api_key);
    }
    ossivane_core::connection::Machine machine(profile(kind, reconnect_delay), config.url);
    // conn starts null and is set only by a successful connect.
    Transport transport{kind, config, control, emit, *flag, nullptr};
    // config, control and flag live in this frame, so the Transport references stay valid until
    // drive returns.
    co_await ossivane_core::connection::drive(machine, shutdown, transport);
}

} // namespace

// These expose the same texts the consumers use, built from the same StreamKind.
ossivane_core::connection::Profile
pattern_connection_profile(ossivane_core::SteadyClock::duration reconnect_delay) {
    return profile(pattern_stream(), reconnect_delay);
}

ossivane_core::connection::Profile
news_connection_profile(ossivane_core::SteadyClock::duration reconnect_delay) {
    return profile(news_stream(), reconnect_delay);
}

Task<void> pattern_consumer(StreamConsumerConfig first, ossivane_core::WatchReceiver<bool> shutdown,
                            ossivane_core::Receiver<StreamConsumerConfig> control, EmitEvent emit,
                            std::shared_ptr<SharedFlag> pattern_connected,
                            ossivane_core::SteadyClock::duration reconnect_delay) {
    // A thin wrapper that only picks the pattern StreamKind; news_consumer below does the same for
    // news.
    co_await run_stream_consumer(pattern_stream(), std::move(first), std::move(shutdown),
                                 std::move(control), std::move(emit), std::move(pattern_connected),
                                 reconnect_delay);
}

Task<void> news_consumer(StreamConsumerConfig first, ossivane_core::WatchReceiver<bool> shutdown,
                         ossivane_core::Receiver<StreamConsumerConfig> control, EmitEvent emit,
                         std::shared_ptr<SharedFlag> news_connected,
                         ossivane_core::SteadyClock::duration reconnect_delay) {
    co_await run_stream_consumer(news_stream(), std::move(first), std::move(shutdown),
                                 std::move(control), std::move(emit), std::move(news_connected),
                                 reconnect_delay);
}

} // namespace ossivane_gui
