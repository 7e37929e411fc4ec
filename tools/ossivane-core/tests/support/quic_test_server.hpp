#pragma once
// A loopback QUIC server for tests, on ngtcp2's server side with GnuTLS, running on its own
// thread. Each accepted connection runs a script (a coroutine) once its handshake is done; the
// server records what every connection did (authentication bytes, pongs, how the client closed).
//
//   QuicTestServer server({});                    // 127.0.0.1, the localhost certificate
//   server.set_script([](QuicServerSession& s) -> Task<void> {
//       co_await s.read_auth_line();
//       s.reply("{\"status\":\"ok\"}\n");
//       co_await s.send_message(R"({"type":"Ping"})");
//       co_await s.read_bidi_line();            // {"action":"pong"}
//   });
//   ... run the client against server.url() ...
//   server.wait_until([&] { return server.records().size() == 1; });

#include "runtime/runtime.hpp"
#include "streams/quic_connection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ossivane_core::testing {

struct QuicServerOptions {
    std::string cert_file{}; // empty: the test CA's localhost certificate
    std::string key_file{};
    std::string alpn = "brimvatch-alerts";
    bool ipv6 = false; // listen on ::1 instead of 127.0.0.1
    std::chrono::milliseconds idle_timeout{30000};
    std::uint64_t max_streams_bidi = 4; // client-opened bidirectional streams allowed
    bool drop_all = false;              // ignore every datagram: no handshake ever completes
};

// What one connection did, for the test to check afterwards.
struct QuicSessionRecord {
    std::string auth_bytes;                // every byte read from the client's bidi stream
    std::optional<PeerClose> client_close; // the client's CONNECTION_CLOSE, when it sent one
    std::optional<std::string> ended;      // why the connection is over, once it is
    std::string alpn;                      // what the handshake agreed on
};

class QuicServerSession {
  public:
    QuicServerSession(std::shared_ptr<QuicConnection> conn, std::size_t index,
                      std::function<void(std::function<void(QuicSessionRecord&)>)> update);

    // Reads the client's bidi stream up to the first line feed (included); "" when it ended.
    Task<std::string> read_auth_line();
    // Same, for later lines on that stream (pongs).
    Task<std::string> read_bidi_line();
    // Raw bytes on the auth stream, optionally finishing it.
    void reply(std::string bytes, bool fin = false);
    // Opens a unidirectional stream (waiting for stream credit) and writes raw bytes on it.
    Task<std::int64_t> send_stream(std::string bytes, bool fin = true);
    // One framed message on a stream of its own.
    Task<std::int64_t> send_message(std::string_view json);
    void reset_stream(std::int64_t id, std::uint64_t code = 1);
    // Waits until everything queued on the stream has left.
    Task<void> flushed(std::int64_t id);
    void close(std::uint64_t code, std::string_view reason);
    void go_silent();
    // Waits until the connection is over (closed by either side or timed out).
    Task<void> ended();
    Task<void> sleep(std::chrono::milliseconds d);
    std::size_t index() const { return index_; }
    QuicConnection& connection() { return *conn_; }

  private:
    Task<std::string> read_line();
    std::shared_ptr<QuicConnection> conn_;
    std::size_t index_;
    std::function<void(std::function<void(QuicSessionRecord&)>)> update_;
    std::optional<std::int64_t> bidi_;
};

using QuicServerScript = std::function<Task<void>(QuicServerSession&)>;

// Framing: the big-endian 32-bit length, then the bytes.
std::string frame(std::string_view payload);
std::string be32(std::uint32_t n);

class QuicTestServer {
  public:
    explicit QuicTestServer(QuicServerOptions options = {});
    ~QuicTestServer();
    QuicTestServer(const QuicTestServer&) = delete;
    QuicTestServer& operator=(const QuicTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "quic://127.0.0.1:PORT" or "quic://[::1]:PORT".
    std::string url() const;
    // The script for connections accepted from now on; default: answer auth with "ok", then idle.
    void set_script(QuicServerScript script);

    // Runs `action` beside the script on live connection `index` (accept order) once its
    // handshake is done; false when there is no such connection (yet).
    bool play(std::size_t index, QuicServerScript action);

    std::vector<QuicSessionRecord> records() const;
    std::size_t datagrams_seen() const;
    // Blocks the test thread until `done` holds (checked after every change) or `limit` passed.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  private:
    struct Peer;
    void start_receive();
    void on_datagram(std::size_t n);
    Task<void> run_session(std::shared_ptr<QuicConnection> conn, std::size_t index);
    void update(std::size_t index, const std::function<void(QuicSessionRecord&)>& change);

    QuicServerOptions options_;
    asio::io_context io_;
    std::shared_ptr<asio::ip::udp::socket> socket_;
    std::uint16_t port_ = 0;
    UdpEndpoint local_;
    UdpEndpoint from_;
    std::vector<std::uint8_t> buf_;
    std::shared_ptr<void> creds_;
    std::map<UdpEndpoint, std::shared_ptr<QuicConnection>> peers_;
    std::map<std::size_t, std::shared_ptr<QuicServerSession>> sessions_; // server thread only
    QuicServerScript script_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<QuicSessionRecord> records_;
    std::size_t datagrams_ = 0;
    std::thread thread_;
};

} // namespace ossivane_core::testing
