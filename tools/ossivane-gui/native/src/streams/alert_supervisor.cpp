/*
 * Runs one alert-stream client at a time and relays its events. Each start makes a fresh event
 * channel and stop watch for the client and spawns its task on the client executor. The loop then
 * waits, in random order, on the client's events, the control channel and the shutdown watch. A
 * new configuration stops the client, and the loop starts another with that configuration.
 * Shutdown stops the client and ends the task. Alerts go through the alert store, while news
 * contexts and connection changes are emitted straight to the page, with the connected flag set
 * before its event.
 */
#include "streams/alert_supervisor.hpp"

#include "link/page_events.hpp"
#include "records/news_context.hpp"
#include "runtime/log.hpp"
#include "settings/stream_configs.hpp"
#include "store/alert_store.hpp"
#include "streams/quic_consumer.hpp"
#include "streams/ws_consumer.hpp"

#include <variant>

namespace ossivane_gui {

using ossivane_core::ConsumerConnected;
using ossivane_core::ConsumerDisconnected;
using ossivane_core::ConsumerEvent;
using ossivane_core::log_info;
using ossivane_core::NewsContext;
using ossivane_core::Order;
using ossivane_core::TARGET_GUI;
using ossivane_core::Task;
using ossivane_core::TaskHandle;

// AlertSupervisorParts defaults to these, so callers can swap in their own functions without
// touching the supervisor.
AlertClients program_alert_clients() {
    AlertClients clients;
    clients.websocket = [](std::string url, ossivane_core::Sender<ConsumerEvent> events,
                           ossivane_core::WatchReceiver<bool> stop) {
        return ossivane_core::ws_consumer::run(std::move(url), std::move(events), std::move(stop));
    };
    clients.quic = [](std::string url, std::optional<std::string> api_key,
                      ossivane_core::Sender<ConsumerEvent> events,
                      ossivane_core::WatchReceiver<bool> stop) {
        return ossivane_core::quic_consumer::run(std::move(url), std::move(api_key),
                                                 std::move(events), std::move(stop));
    };
    return clients;
}

namespace {

// One running client and what the supervisor keeps of it.
struct RunningClient {
    TaskHandle task;
    ossivane_core::WatchSender<bool> stop;
    ossivane_core::Receiver<ConsumerEvent> events;
    std::string label; // "QUIC" or "WebSocket"
};

RunningClient start_client(const AlertConsumerConfig& config, const AlertSupervisorParts& parts) {
    auto [events_tx, events_rx] =
        ossivane_core::make_channel<ConsumerEvent>(ossivane_core::EVENT_CHANNEL_CAPACITY);
    auto [stop_tx, stop_rx] = ossivane_core::make_watch(false);
    RunningClient client;
    client.stop = std::move(stop_tx);
    client.events = std::move(events_rx);
    // Both protocols connect with the same derived address. The log lines show the config's URL
    // field instead, not this address, which for WebSocket carries the key in its query.
    std::string address = connect_address(config);
    if (is_quic_protocol(config.protocol)) {
        client.label = "QUIC";
        log_info(TARGET_GUI, "Starting QUIC alert consumer: {}", config.quic_url);
        // With no QUIC function set, no task is spawned and task stays empty; the sender goes out
        // of scope at the end of this function.
        if (parts.clients.quic) {
            client.task = ossivane_core::spawn_task(
                parts.client_executor,
                parts.clients.quic(std::move(address), config.api_key, std::move(events_tx),
                                   std::move(stop_rx)),
                ossivane_core::TARGET_QUIC);
        }
    } else {
        client.label = "WebSocket";
        log_info(TARGET_GUI, "Starting WebSocket consumer: {}", config.ws_url);
        // The WebSocket function is called without a check, so it must always be set.
        client.task = ossivane_core::spawn_task(
            parts.client_executor,
            parts.clients.websocket(std::move(address), std::move(events_tx), std::move(stop_rx)),
            ossivane_core::TARGET_WS);
    }
    return client;
}

// Abort first, then set stop: both land on the client's strand in that order, so a client
// waiting for the stop signal is cancelled before it can act on it.
void stop_client(RunningClient& client) {
    client.task.abort();
    client.stop.send(true);
}

void handle_event(ConsumerEvent& event, const RunningClient& client,
                  const AlertSupervisorParts& parts) {
    // Any alternative other than these four is ignored.
    if (auto* row = std::get_if<AlertRow>(&event)) {
        handle_incoming_alert(*row, parts.emit, *parts.alerts, *parts.settings, *parts.cache_wake);
    } else if (auto* context = std::get_if<NewsContext>(&event)) {
        std::string payload;
        ossivane_core::write_news_context(*context, payload);
        parts.emit(NEWS_CONTEXT.name, std::move(payload));
    } else if (std::holds_alternative<ConsumerConnected>(event)) {
        // The flag is set before the event, so code that reads the flag after the page hears of
        // the change sees the new value.
        parts.connected->set(true);
        // For the QUIC client this gives {"connected":true,"protocol":"QUIC"}.
        parts.emit(CONNECTION_STATUS.name,
                   R"({"connected":true,"protocol":")" + client.label + "\"}");
        log_info(TARGET_GUI, "Connected via {}", client.label);
    } else if (std::holds_alternative<ConsumerDisconnected>(event)) {
        parts.connected->set(false);
        parts.emit(CONNECTION_STATUS.name, R"({"connected":false})");
        log_info(TARGET_GUI, "Disconnected from {}", client.label);
    }
}

} // namespace

Task<void> alert_consumer_supervisor(AlertConsumerConfig first,
                                     ossivane_core::WatchReceiver<bool> shutdown,
                                     ossivane_core::Receiver<AlertConsumerConfig> control,
                                     AlertSupervisorParts parts) {
    AlertConsumerConfig config = std::move(first);
    for (;;) {
        RunningClient client = start_client(config, parts);
        // A copy that has seen only what the supervisor saw at its start.
        ossivane_core::WatchReceiver<bool> watch = shutdown;
        bool restart = false;
        while (!restart) {
            // Random order keeps a busy event stream from starving the control and shutdown
            // branches.
            std::size_t which = co_await ossivane_core::first_ready(
                Order::Random, client.events.readable(), control.readable(), watch.changed_alt());
            if (which == 0) {
                // A readable wake-up with nothing to take just returns to the wait.
                if (auto event = client.events.try_receive()) {
                    handle_event(*event, client, parts);
                }
            } else if (which == 1) {
                if (auto next = control.try_receive()) {
                    log_info(TARGET_GUI, "Reconnect requested, stopping current consumer");
                    // Events the old client queued but the loop has not read are dropped with its
                    // channel when client goes out of scope at the end of this pass.
                    stop_client(client);
                    config = std::move(*next);
                    // Leaving the inner loop starts a fresh client with the new configuration on
                    // the next outer pass.
                    restart = true;
                }
            } else if (watch.borrow_and_update()) {
                log_info(TARGET_GUI, "Consumer shutting down");
                stop_client(client);
                // The task returns without clearing the connected flag or emitting a status event.
                co_return;
            }
        }
    }
}

} // namespace ossivane_gui
