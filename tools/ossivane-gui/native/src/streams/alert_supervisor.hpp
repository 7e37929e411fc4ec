#pragma once
// The alert supervisor: owns the alert-stream connection. It runs one client at a time (QUIC
// or WebSocket, as the protocol setting chooses), hands its alerts to the alert store, pushes
// news contexts and connection changes to the page, and replaces the client on every new
// configuration until the application shuts down.

#include "link/app_state.hpp"
#include "link/page_link.hpp"
#include "records/server_message.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ossivane_gui {

// The clients the supervisor can start, each run as a task of its own. `events` is the client's
// only sender of a fresh 512-slot channel, `stop` the supervisor's stop signal for it.
struct AlertClients {
    // The WebSocket client, given the stream address with the key already in its query.
    std::function<ossivane_core::Task<void>(
        std::string url, ossivane_core::Sender<ossivane_core::ConsumerEvent> events,
        ossivane_core::WatchReceiver<bool> stop)>
        websocket;
    // The QUIC client, given the "quic://" address and the key apart.
    std::function<ossivane_core::Task<void>(
        std::string url, std::optional<std::string> api_key,
        ossivane_core::Sender<ossivane_core::ConsumerEvent> events,
        ossivane_core::WatchReceiver<bool> stop)>
        quic;
};

// The program's own clients.
AlertClients program_alert_clients();

// What the supervisor works with besides its configuration and channels.
struct AlertSupervisorParts {
    EmitEvent emit;
    std::shared_ptr<AlertList> alerts;
    std::shared_ptr<SharedSettings> settings;
    std::shared_ptr<ossivane_core::Notify> cache_wake;
    std::shared_ptr<SharedFlag> connected;
    ossivane_core::Executor client_executor; // where the clients' tasks run
    AlertClients clients = program_alert_clients();
};

// The task body, started once by setup_app. Returns only after the shutdown signal was seen true.
ossivane_core::Task<void>
alert_consumer_supervisor(AlertConsumerConfig first, ossivane_core::WatchReceiver<bool> shutdown,
                          ossivane_core::Receiver<AlertConsumerConfig> control,
                          AlertSupervisorParts parts);

} // namespace ossivane_gui
