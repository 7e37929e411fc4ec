#pragma once
// The QUIC alert client: connects to a "quic://host:port" address, authenticates with the API
// key on a bidirectional stream, reads one length-prefixed ServerMessage per server-opened
// unidirectional stream and passes the events on; after a failure it reports Disconnected,
// waits the reconnect pause and connects again. Logs under ossivane_core::quic_consumer.

#include "records/server_message.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "streams/connection_machine.hpp"

#include <optional>
#include <string>

namespace ossivane_core::quic_consumer {

struct Options {
    // The pause after a failed attempt; tests shorten it.
    SteadyClock::duration retry_delay = connection::RECONNECT_PAUSE;
};

// The texts and choices this client's reconnect loop runs with.
connection::Profile connection_profile(SteadyClock::duration retry_delay = Options{}.retry_delay);

// The client's task body; returns only when the stop signal ends it. Run it as a task of its
// own (spawn_task): the connection's work shares the task's strand.
Task<void> run(std::string url, std::optional<std::string> api_key, Sender<ConsumerEvent> events,
               WatchReceiver<bool> stop, Options options = {});

} // namespace ossivane_core::quic_consumer
