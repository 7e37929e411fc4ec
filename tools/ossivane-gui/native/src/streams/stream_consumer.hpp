#pragma once
// The pattern and news stream consumers: one routine for both streams. Each keeps one WebSocket
// connection to its stream, forwards every item to the page, keeps its connected flag and
// reports each write of it, answers the server's pings, and reconnects after a loss (after the
// reconnect pause, or at once when a new configuration arrives during it or during an attempt)
// until shutdown.

#include "link/app_state.hpp"
#include "link/page_link.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "streams/connection_machine.hpp"

namespace ossivane_gui {

using ossivane_core::connection::RECONNECT_PAUSE;

// The texts and choices each consumer's reconnect loop runs with.
ossivane_core::connection::Profile
pattern_connection_profile(ossivane_core::SteadyClock::duration reconnect_delay = RECONNECT_PAUSE);
ossivane_core::connection::Profile
news_connection_profile(ossivane_core::SteadyClock::duration reconnect_delay = RECONNECT_PAUSE);

// Both are started once by setup_app; tests shorten `reconnect_delay`.
ossivane_core::Task<void>
pattern_consumer(StreamConsumerConfig first, ossivane_core::WatchReceiver<bool> shutdown,
                 ossivane_core::Receiver<StreamConsumerConfig> control, EmitEvent emit,
                 std::shared_ptr<SharedFlag> pattern_connected,
                 ossivane_core::SteadyClock::duration reconnect_delay = RECONNECT_PAUSE);

ossivane_core::Task<void>
news_consumer(StreamConsumerConfig first, ossivane_core::WatchReceiver<bool> shutdown,
              ossivane_core::Receiver<StreamConsumerConfig> control, EmitEvent emit,
              std::shared_ptr<SharedFlag> news_connected,
              ossivane_core::SteadyClock::duration reconnect_delay = RECONNECT_PAUSE);

} // namespace ossivane_gui
