#pragma once
// One QUIC connection on ngtcp2, driven from one strand: it takes datagrams in, sends what ngtcp2
// writes, keeps the expiry timer armed, buffers stream data until the owner takes it, and returns
// stream and flow credit only as the owner consumes. The owner supplies the datagram transport.
// Every member must be called on the connection's strand.

#include "runtime/result.hpp"
#include "runtime/wait.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace ossivane_core {

using UdpEndpoint = asio::ip::udp::endpoint;
using DatagramSend = std::function<void(std::span<const std::uint8_t>, const UdpEndpoint&)>;

struct QuicStream {
    std::int64_t id = 0;
    std::string rx;     // received bytes not yet taken
    bool fin = false;   // the peer finished sending
    bool reset = false; // the peer reset its sending side
    std::uint64_t reset_code = 0;
    bool discard = false; // everything received is dropped (and credited) at once
    // Sending side: chunks stay alive until acknowledged, ngtcp2 does not copy them.
    std::deque<std::string> tx_chunks;
    std::uint64_t tx_base = 0; // stream offset of tx_chunks.front()
    std::uint64_t tx_end = 0;  // stream offset after the last queued byte
    std::uint64_t tx_sent = 0; // bytes handed to ngtcp2
    bool tx_fin = false;       // finish after the queued bytes
    bool tx_fin_sent = false;
};

// How the peer closed the connection, as it told us.
struct PeerClose {
    bool application = false;
    std::uint64_t code = 0;
    std::string reason;
};

struct QuicLimits {
    std::uint64_t max_streams_bidi = 0; // streams the peer may open
    std::uint64_t max_streams_uni = 0;
    std::uint64_t max_stream_data_bidi_local = 0;
    std::uint64_t max_stream_data_bidi_remote = 0;
    std::uint64_t max_stream_data_uni = 0;
    std::uint64_t max_data = 0;
    std::chrono::milliseconds idle_timeout{0}; // 0: none
    std::chrono::milliseconds keep_alive{0};   // 0: none
};

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
  public:
    // `session` is configured for QUIC (client or server) and owned from here on; `keep` holds
    // whatever must outlive it (its credentials).
    static Result<std::shared_ptr<QuicConnection>>
    make_client(Executor strand, const UdpEndpoint& local, const UdpEndpoint& remote,
                gnutls_session_t session, std::shared_ptr<void> keep, const QuicLimits& limits,
                DatagramSend send);
    // From the client's first Initial packet, already checked with ngtcp2_accept.
    static Result<std::shared_ptr<QuicConnection>>
    make_server(Executor strand, const UdpEndpoint& local, const UdpEndpoint& remote,
                const ngtcp2_pkt_hd& initial, gnutls_session_t session, std::shared_ptr<void> keep,
                const QuicLimits& limits, DatagramSend send);
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // One datagram from the peer.
    void receive(std::span<const std::uint8_t> datagram, const UdpEndpoint& from);
    // Datagrams read in one go: each goes to ngtcp2 as it comes, while the answer (one flush)
    // and the wake-up of the owner (one notify) wait for end_input.
    void begin_input();
    void read_datagram(std::span<const std::uint8_t> datagram, const UdpEndpoint& from);
    void end_input();
    // Writes whatever ngtcp2 has to send and re-arms the expiry timer.
    void flush();
    // Credit returned by consume and release leaves with the next flush (at the latest before
    // the owner waits on this connection, or after a few streams) instead of one packet each.
    void set_lazy_credit(bool lazy) { lazy_credit_ = lazy; }
    // Sends the credit held back by lazy credit, if any.
    void send_held_credit() {
        if (credit_unsent_ > 0) {
            flush();
        }
    }
    // The same once the owner has let go of the strand: what it handed on goes first.
    void send_held_credit_soon();
    // Runs after every change, before the waiters wake: the owner's view of the streams.
    void set_change_hook(std::function<void()> hook) { change_hook_ = std::move(hook); }

    bool handshake_done() const { return handshake_done_; }
    // Set once the connection is over; the text says why.
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<PeerClose>& peer_close() const { return peer_close_; }
    std::string selected_alpn() const;
    gnutls_session_t tls() const { return session_; }

    // Streams the peer opened, oldest first, not yet taken by the owner.
    std::deque<std::int64_t>& incoming_uni() { return incoming_uni_; }
    std::deque<std::int64_t>& incoming_bidi() { return incoming_bidi_; }
    QuicStream* stream(std::int64_t id);

    // nullopt while the peer grants no further stream.
    std::optional<std::int64_t> open_bidi();
    std::optional<std::int64_t> open_uni();
    // Takes `n` received bytes off the front and returns their credit.
    void consume(std::int64_t id, std::size_t n);
    // Takes `n` received bytes off the front; their credit waits for return_credit.
    void take(std::int64_t id, std::size_t n);
    // Returns the credit of `n` bytes taken earlier.
    void return_credit(std::int64_t id, std::uint64_t n);
    // The owner is done reading: stop the peer sending, credit what was left, free the slot.
    void release(std::int64_t id);
    // From now on received bytes of this stream are dropped and credited at once.
    void discard_incoming(std::int64_t id);
    void write(std::int64_t id, std::string data, bool fin = false);
    // All queued bytes (and the finish, when asked) handed to ngtcp2.
    bool written(std::int64_t id);
    void reset_stream(std::int64_t id, std::uint64_t code);
    // Sends CONNECTION_CLOSE with an application error, once; does not wait for anything.
    void close(std::uint64_t code, std::string_view reason);
    // Forget the peer: no more packets in or out (a server going silent).
    void go_silent() { silent_ = true; }

    // Wakes everything waiting on this connection; the owner looks again at what changed.
    Alternative changed_alt();
    Task<void> changed();

    // Internal: called from the ngtcp2 callbacks.
    int on_stream_open(std::int64_t id);
    int on_stream_data(std::int64_t id, uint32_t flags, const uint8_t* data, size_t len);
    int on_stream_reset(std::int64_t id, std::uint64_t code);
    int on_stream_close(std::int64_t id);
    int on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);
    int on_extend_streams() {
        notify();
        return 0;
    }
    ngtcp2_conn* conn() const { return conn_; }

  private:
    QuicConnection(Executor strand, const UdpEndpoint& local, const UdpEndpoint& remote,
                   gnutls_session_t session, std::shared_ptr<void> keep, DatagramSend send);
    void fail(std::string text);
    void fail_with_liberr(int rv);
    bool write_packets(std::uint64_t ts);
    bool handle_expiry(std::uint64_t ts);
    void credit_changed();
    void arm_timer();
    void on_timer();
    void notify();
    void check_handshake();
    std::string close_text() const;

    Executor strand_;
    UdpEndpoint local_, remote_;
    ngtcp2_path path_{};
    gnutls_session_t session_ = nullptr;
    std::shared_ptr<void> keep_;
    DatagramSend send_;
    ngtcp2_conn* conn_ = nullptr;
    ngtcp2_crypto_conn_ref conn_ref_{};
    asio::steady_timer timer_;
    bool handshake_done_ = false;
    bool silent_ = false;
    bool closed_sent_ = false;
    bool is_server_ = false;
    std::chrono::milliseconds keep_alive_{0};
    std::optional<std::string> error_;
    std::optional<PeerClose> peer_close_;
    std::map<std::int64_t, QuicStream> streams_;
    std::set<std::int64_t> tx_ready_; // streams with bytes or a finish still to hand to ngtcp2
    std::uint64_t armed_expiry_ = 0;
    std::deque<std::int64_t> incoming_uni_, incoming_bidi_;
    int input_depth_ = 0;      // begin_input without its end_input yet
    bool input_read_ = false;  // a datagram of this input went through
    bool notify_held_ = false; // a change during input, told at its end
    bool lazy_credit_ = false;
    unsigned credit_unsent_ = 0; // consume/release calls since the last flush
    bool credit_flush_posted_ = false;
    std::function<void()> change_hook_;
    std::mutex wait_m_;
    detail::WaitList waiters_;
    std::uint64_t version_ = 0;
};

// Nanoseconds of the steady clock, ngtcp2's time base here.
std::uint64_t quic_now();

// "The certificate is NOT trusted..." when verification failed, else the TLS alert's name.
std::string tls_failure_text(gnutls_session_t session, ngtcp2_conn* conn);

} // namespace ossivane_core
