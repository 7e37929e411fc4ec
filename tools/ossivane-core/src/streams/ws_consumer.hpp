#pragma once
// The alert-stream client over WebSocket: one connection at a time to the alert stream, every
// message turned into a ConsumerEvent for the alert supervisor, the server's pings answered,
// and a new attempt a reconnect pause after every failure, until the stop signal is set.

#include "records/server_message.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "streams/connection_machine.hpp"

#include <string>

namespace ossivane_core::ws_consumer {

// The texts and choices this client's reconnect loop runs with.
connection::Profile
connection_profile(SteadyClock::duration reconnect_delay = connection::RECONNECT_PAUSE);

// `url` already carries the key (query parameter api_key); it is never logged with it.
// Ends only once it has seen `stop` true (or when its task is aborted). Tests shorten
// `reconnect_delay`.
Task<void> run(std::string url, Sender<ConsumerEvent> events, WatchReceiver<bool> stop,
               SteadyClock::duration reconnect_delay = connection::RECONNECT_PAUSE);

} // namespace ossivane_core::ws_consumer
