#pragma once
// The random source of WebSocket handshake keys and frame masks: the operating system's
// (getrandom). Beast is built once with it (websocket_random.cpp), so every TU that includes Beast
// must see BOOST_BEAST_SEPARATE_COMPILATION, which linking ossivane_core sets.

#include <cstddef>

#ifndef BOOST_BEAST_SEPARATE_COMPILATION
#error "Beast is compiled once, in websocket_random.cpp: link ossivane_core to get its definitions"
#endif

namespace ossivane_core {

// Fills `out` with `size` bytes from the system's random source.
void fill_random(void* out, std::size_t size);

} // namespace ossivane_core
