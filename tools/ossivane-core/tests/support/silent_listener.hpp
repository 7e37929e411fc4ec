#pragma once
// A hung server for tests: a loopback TCP listener on 127.0.0.1 and an ephemeral port that
// accepts every connection and never writes a byte. It keeps what each client sent (the start of
// an HTTP request, or a TLS ClientHello) and notes when the client closes the connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core::testing {

struct SilentConnection {
    std::string received; // the first 64 KiB the client sent
    bool closed = false;  // the client closed or reset the connection
};

class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const;
    // "SCHEME://127.0.0.1:PORT" followed by path_and_query.
    std::string url(std::string_view scheme, std::string_view path_and_query = "/") const;

    // Every accepted connection, in accept order.
    std::vector<SilentConnection> connections() const;
    // Waits (up to `limit`) until `ready` holds for the connections; false on time-out.
    bool wait_until(const std::function<bool(const std::vector<SilentConnection>&)>& ready,
                    std::chrono::milliseconds limit) const;
    // One line per connection, for a failure message: "#0 open, 517 bytes: GET /x HTTP/1.1".
    std::string describe() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace ossivane_core::testing
