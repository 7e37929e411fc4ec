// Beast compiled once for the whole program, with the random source of its WebSocket handshake
// keys and frame masks replaced by the operating system's. Beast's own per-thread generator gives
// the same words again after a few draws (its block counter advances once every 16 blocks), so
// one thread's handshakes would repeat their Sec-WebSocket-Key.

#include "streams/websocket_random.hpp"

// Leave out Beast's generator; make_prng and prng_seed are defined below instead.
#define BOOST_BEAST_WEBSOCKET_DETAIL_PRNG_IPP
#include <boost/beast/src.hpp>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace ossivane_core {

void fill_random(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Without the system's random source no key or mask could be trusted.
            std::abort();
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace ossivane_core

namespace boost::beast::websocket::detail {

namespace {

std::uint32_t system_random_word() {
    std::uint32_t word = 0;
    ossivane_core::fill_random(&word, sizeof word);
    return word;
}

} // namespace

// Beast's hook for a caller's seed: the system source needs none, so a seed is ignored.
std::uint32_t const* prng_seed(std::seed_seq*) {
    static const std::array<std::uint32_t, 8> unused{};
    return unused.data();
}

generator make_prng(bool) {
    return &system_random_word;
}

} // namespace boost::beast::websocket::detail
