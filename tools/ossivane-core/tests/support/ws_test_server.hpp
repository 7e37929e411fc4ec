#pragma once
// A loopback WebSocket server for tests, on 127.0.0.1 and an ephemeral port, plain or TLS
// (certificate from test_certs). It records every TCP connection, the opening handshake as
// the client sent it and every frame the client sends, and plays a script per connection:
// frames of every kind, raw bytes, pauses, TCP FIN or RST, refusals and late handshakes.
// Beast does the server side of the handshake; frames after it are written and parsed here,
// so the test sees exactly what went over the wire.

#include "test_certs.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossivane_core::testing {

// One step of a connection's script, played in order after the handshake.
struct WsStep {
    enum class Kind {
        Frame,       // one frame: opcode and payload
        Raw,         // bytes written as they are
        Pause,       // wait `pause`
        PauseUntil,  // wait until the time `until` gives, asked when the step is reached
        AwaitFrames, // wait until the client has sent `count` frames on this connection
        Fin,         // close our sending side of TCP (no Close frame, no TLS close_notify)
        Reset,       // abort the connection with a TCP RST
        Drop,        // close the socket
    };
    Kind kind = Kind::Frame;
    std::uint8_t opcode = 1;
    std::string data;
    std::chrono::milliseconds pause{0};
    std::function<std::chrono::steady_clock::time_point()> until;
    std::size_t count = 0;

    static WsStep of(Kind kind, std::uint8_t opcode = 0, std::string data = {}) {
        WsStep s;
        s.kind = kind;
        s.opcode = opcode;
        s.data = std::move(data);
        return s;
    }
    static WsStep text(std::string payload) { return of(Kind::Frame, 0x1, std::move(payload)); }
    static WsStep binary(std::string payload) { return of(Kind::Frame, 0x2, std::move(payload)); }
    static WsStep ping(std::string payload) { return of(Kind::Frame, 0x9, std::move(payload)); }
    static WsStep pong(std::string payload) { return of(Kind::Frame, 0xA, std::move(payload)); }
    // A Close frame with a status code and reason.
    static WsStep close(std::uint16_t code, std::string_view reason);
    // A Close frame without payload.
    static WsStep close_empty() { return of(Kind::Frame, 0x8); }
    static WsStep raw(std::string bytes) { return of(Kind::Raw, 0, std::move(bytes)); }
    static WsStep wait(std::chrono::milliseconds how_long) {
        WsStep s = of(Kind::Pause);
        s.pause = how_long;
        return s;
    }
    // Waits until the time `until` answers on the server's thread as the step is reached: a
    // schedule of absolute times that a late step does not shift.
    static WsStep wait_until(std::function<std::chrono::steady_clock::time_point()> until) {
        WsStep s = of(Kind::PauseUntil);
        s.until = std::move(until);
        return s;
    }
    static WsStep await_frames(std::size_t count) {
        WsStep s = of(Kind::AwaitFrames);
        s.count = count;
        return s;
    }
    static WsStep fin() { return of(Kind::Fin); }
    static WsStep reset() { return of(Kind::Reset); }
    static WsStep drop() { return of(Kind::Drop); }
};

// One unmasked frame as a server writes it (for WsStep::raw batches).
std::string server_frame(std::uint8_t opcode, std::string_view payload);

// What happens on one accepted connection.
struct WsPlan {
    int refuse_status = 0;                        // answer the handshake with this HTTP status
    std::string refuse_reason;                    // its reason phrase; empty: the status's own
    std::chrono::milliseconds handshake_delay{0}; // wait this long before answering
    std::vector<WsStep> steps;                    // played after a successful handshake
    bool answer_close = true; // answer the client's Close frame with a Close frame and FIN
};

struct WsFrame {
    std::uint8_t opcode = 0; // 1 text, 2 binary, 8 close, 9 ping, 10 pong, 0 continuation
    bool fin = true;
    bool masked = false;
    std::string payload; // unmasked
};

struct WsSessionRecord {
    std::chrono::steady_clock::time_point accepted_at;
    bool tls_failed = false;  // the TLS handshake did not complete
    bool got_request = false; // an HTTP request arrived
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    bool upgraded = false;                                    // 101 sent
    std::vector<WsFrame> frames;
    // When each scripted frame started going out, in script order.
    std::vector<std::chrono::steady_clock::time_point> sent_at;
    bool ended = false; // the connection is gone
    std::chrono::steady_clock::time_point ended_at;
};

class WsTestServer {
  public:
    struct Options {
        bool tls = false;
        CertPair identity = test_certs().localhost;
        // The plan of connection number i (0-based, in TCP accept order).
        std::function<WsPlan(std::size_t)> plan = [](std::size_t) { return WsPlan{}; };
    };

    WsTestServer();
    explicit WsTestServer(Options options);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:PORT" or "wss://HOST:PORT" followed by path_and_query.
    std::string url(std::string_view path_and_query = "/",
                    std::string_view host = "127.0.0.1") const;

    // Appends steps to the script of an upgraded, still open connection, waiting (up to 10 s)
    // for the upgrade to be registered; ignored when it never is or the connection has ended.
    void play(std::size_t session, std::vector<WsStep> steps);

    std::vector<WsSessionRecord> sessions() const;
    std::size_t session_count() const;
    WsSessionRecord session(std::size_t index) const;

    // Waits (up to `limit`) until `ready` holds for the records; false on time-out.
    bool wait_until(const std::function<bool(const std::vector<WsSessionRecord>&)>& ready,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_sessions(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_upgraded(std::size_t session,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_frames(std::size_t session, std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_ended(std::size_t session,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace ossivane_core::testing
