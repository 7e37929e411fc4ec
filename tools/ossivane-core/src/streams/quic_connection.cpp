/*
 * Runs one QUIC connection on an ngtcp2 connection paired with a GnuTLS session, for either the
 * client or the server end. Datagrams enter through receive, or through read_datagram inside
 * begin_input/end_input. ngtcp2's callbacks route stream events into the streams_ records, and
 * flush hands queued stream bytes to ngtcp2, sends its packets through send_ and arms a timer for
 * ngtcp2's next expiry. The first failure is kept as error_, and after it reads, writes and credit
 * stop. Each change reaches the owner through notify, which is held back while input is nested,
 * and receive credit goes back only when the owner returns it, at once or batched in lazy mode.
 */
#include "streams/quic_connection.hpp"

#include "runtime/log.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <utility>

namespace ossivane_core {
namespace {

// user_data handed to ngtcp2_conn_client_new and ngtcp2_conn_server_new is the QuicConnection
// itself (c.get()), so every callback casts back to it.
QuicConnection* self(void* user_data) {
    return static_cast<QuicConnection*>(user_data);
}

// The offset argument is dropped: ngtcp2 hands stream data over in order, so on_stream_data only
// appends.
int cb_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                        size_t len, void* ud, void*) {
    return self(ud)->on_stream_data(id, flags, data, len);
}
int cb_stream_open(ngtcp2_conn*, int64_t id, void* ud) {
    return self(ud)->on_stream_open(id);
}
int cb_stream_close(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* ud, void*) {
    return self(ud)->on_stream_close(id);
}
int cb_stream_reset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* ud, void*) {
    return self(ud)->on_stream_reset(id, code);
}
int cb_acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* ud, void*) {
    return self(ud)->on_acked(id, offset, len);
}
// A larger stream count and a larger per-stream send window both go to on_extend_streams; neither
// the stream nor the new limit is passed on.
int cb_extend_streams(ngtcp2_conn*, uint64_t, void* ud) {
    return self(ud)->on_extend_streams();
}
int cb_extend_stream_data(ngtcp2_conn*, int64_t, uint64_t, void* ud, void*) {
    return self(ud)->on_extend_streams();
}
void cb_rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}
// Fills both the new connection id and its stateless reset token with random bytes; if the random
// source fails, NGTCP2_ERR_CALLBACK_FAILURE makes ngtcp2 report an error rather than use the id.
int cb_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    cid->datalen = cidlen;
    return 0;
}
// ngtcp2's GnuTLS helpers find the connection through the conn_ref_ stored on the session
// (gnutls_session_set_ptr), whose user_data is the QuicConnection.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicConnection*>(ref->user_data)->conn();
}

// Callbacks both ends share; the crypto entries are ngtcp2's GnuTLS helpers. make_client adds
// client_initial and recv_retry, and make_server adds recv_client_initial.
ngtcp2_callbacks common_callbacks() {
    ngtcp2_callbacks cb{};
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = cb_rand;
    cb.get_new_connection_id = cb_new_connection_id;
    cb.recv_stream_data = cb_recv_stream_data;
    cb.stream_open = cb_stream_open;
    cb.stream_close = cb_stream_close;
    cb.stream_reset = cb_stream_reset;
    cb.acked_stream_data_offset = cb_acked;
    cb.extend_max_local_streams_bidi = cb_extend_streams;
    cb.extend_max_local_streams_uni = cb_extend_streams;
    cb.extend_max_stream_data = cb_extend_stream_data;
    return cb;
}

ngtcp2_transport_params transport_params(const QuicLimits& l) {
    ngtcp2_transport_params p;
    ngtcp2_transport_params_default(&p);
    p.initial_max_streams_bidi = l.max_streams_bidi;
    p.initial_max_streams_uni = l.max_streams_uni;
    p.initial_max_stream_data_bidi_local = l.max_stream_data_bidi_local;
    p.initial_max_stream_data_bidi_remote = l.max_stream_data_bidi_remote;
    p.initial_max_stream_data_uni = l.max_stream_data_uni;
    p.initial_max_data = l.max_data;
    // The count is scaled by NGTCP2_MILLISECONDS, so it is read as milliseconds: a count of 30000
    // becomes 30 s in ngtcp2's nanosecond units.
    p.max_idle_timeout = static_cast<ngtcp2_duration>(l.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    return p;
}

ngtcp2_settings settings_now() {
    ngtcp2_settings s;
    ngtcp2_settings_default(&s);
    // initial_ts comes from the same clock as every later timestamp passed to ngtcp2 (quic_now).
    s.initial_ts = quic_now();
    return s;
}

bool random_cid(ngtcp2_cid& cid, size_t len) {
    cid.datalen = len;
    return gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, len) == 0;
}

// In a QUIC stream id, a clear low bit means the client opened the stream. Example: id 3 is odd,
// so the server opened it, and on a client (is_server false) this returns true.
bool remote_initiated(std::int64_t id, bool is_server) {
    const bool client_initiated = (id & 1) == 0;
    return is_server ? client_initiated : !client_initiated;
}

// Room for one outgoing packet; every write call passes this as the most ngtcp2 may write.
constexpr std::size_t PACKET_SIZE = 1500;

} // namespace

// Nanoseconds of the steady clock since its epoch, in ngtcp2's units; arm_timer turns an expiry
// back into a SteadyClock time point with the same epoch.
std::uint64_t quic_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
            .count());
}

// Uses the certificate verification status when the session recorded a failure. Otherwise it names
// the TLS alert ngtcp2 saw, or gives its number when GnuTLS has no name for it.
std::string tls_failure_text(gnutls_session_t session, ngtcp2_conn* conn) {
    const unsigned status = session ? gnutls_session_get_verify_cert_status(session) : 0;
    if (status != 0) {
        gnutls_datum_t out{};
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
            std::string text(reinterpret_cast<const char*>(out.data), out.size);
            gnutls_free(out.data);
            return "TLS handshake failed: " + text;
        }
    }
    const auto alert = conn ? ngtcp2_conn_get_tls_alert(conn) : 0;
    const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
    return fmt::format("TLS handshake failed: {}", name ? name : fmt::format("alert {}", alert));
}

QuicConnection::QuicConnection(Executor strand, const UdpEndpoint& local, const UdpEndpoint& remote,
                               gnutls_session_t session, std::shared_ptr<void> keep,
                               DatagramSend send)
    : strand_(strand), local_(local), remote_(remote), session_(session), keep_(std::move(keep)),
      send_(std::move(send)), timer_(strand) {
    // path_ points into local_ and remote_, so those members must stay where they are for as long
    // as conn_ lives; the object is only created behind a shared_ptr.
    path_.local.addr = local_.data();
    path_.local.addrlen = static_cast<ngtcp2_socklen>(local_.size());
    path_.remote.addr = remote_.data();
    path_.remote.addrlen = static_cast<ngtcp2_socklen>(remote_.size());
    conn_ref_.get_conn = get_conn;
    conn_ref_.user_data = this;
}

// The ngtcp2 connection uses the session as its native handle, so it is deleted first; keep_ is
// released after this body runs, with the other members.
QuicConnection::~QuicConnection() {
    if (conn_) {
        ngtcp2_conn_del(conn_);
    }
    if (session_) {
        gnutls_deinit(session_);
    }
}

Result<std::shared_ptr<QuicConnection>>
QuicConnection::make_client(Executor strand, const UdpEndpoint& local, const UdpEndpoint& remote,
                            gnutls_session_t session, std::shared_ptr<void> keep,
                            const QuicLimits& limits, DatagramSend send) {
    // The object is built before ngtcp2_conn_client_new so that its address can serve as user_data
    // and its path_ can be passed.
    std::shared_ptr<QuicConnection> c(
        new QuicConnection(strand, local, remote, session, std::move(keep), std::move(send)));
    c->keep_alive_ = limits.keep_alive;
    ngtcp2_cid dcid, scid;
    // Random 18-byte ids are used for both the destination and the source id of the client's first
    // packets.
    if (!random_cid(dcid, 18) || !random_cid(scid, 18)) {
        return ossivane_core::fail("random source failed");
    }
    auto cb = common_callbacks();
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    const auto settings = settings_now();
    const auto params = transport_params(limits);
    const int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &c->path_, NGTCP2_PROTO_VER_V1,
                                          &cb, &settings, &params, nullptr, c.get());
    if (rv != 0) {
        return ossivane_core::fail(ngtcp2_strerror(rv));
    }
    // The session is tied to conn_ref_ so that TLS callbacks reach this connection. Nothing is
    // sent until the first flush.
    gnutls_session_set_ptr(session, &c->conn_ref_);
    ngtcp2_conn_set_tls_native_handle(c->conn_, session);
    return c;
}

Result<std::shared_ptr<QuicConnection>>
QuicConnection::make_server(Executor strand, const UdpEndpoint& local, const UdpEndpoint& remote,
                            const ngtcp2_pkt_hd& initial, gnutls_session_t session,
                            std::shared_ptr<void> keep, const QuicLimits& limits,
                            DatagramSend send) {
    std::shared_ptr<QuicConnection> c(
        new QuicConnection(strand, local, remote, session, std::move(keep), std::move(send)));
    c->is_server_ = true;
    c->keep_alive_ = limits.keep_alive;
    ngtcp2_cid scid;
    if (!random_cid(scid, 18)) {
        return ossivane_core::fail("random source failed");
    }
    auto cb = common_callbacks();
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    const auto settings = settings_now();
    auto params = transport_params(limits);
    // A server repeats the destination id of the client's Initial as original_dcid, takes the
    // client's source id as its destination, and answers in the version the client used.
    params.original_dcid = initial.dcid;
    const int rv =
        ngtcp2_conn_server_new(&c->conn_, &initial.scid, &scid, &c->path_, initial.version, &cb,
                               &settings, &params, nullptr, c.get());
    if (rv != 0) {
        return ossivane_core::fail(ngtcp2_strerror(rv));
    }
    gnutls_session_set_ptr(session, &c->conn_ref_);
    ngtcp2_conn_set_tls_native_handle(c->conn_, session);
    return c;
}

// A single datagram as its own input batch: checks, notification and the answering flush happen
// once, at end_input.
void QuicConnection::receive(std::span<const std::uint8_t> datagram, const UdpEndpoint& from) {
    begin_input();
    read_datagram(datagram, from);
    end_input();
}

void QuicConnection::begin_input() {
    // While the depth is above zero, notify only marks notify_held_. QuicClientLink's receiver
    // wraps a whole batch of datagrams in one begin/end pair.
    ++input_depth_;
}

void QuicConnection::end_input() {
    // Only the outermost end_input does the work; inner ones just count down.
    if (--input_depth_ > 0) {
        return;
    }
    // input_read_ is set only by a packet ngtcp2 accepted, so a batch of dropped or foreign
    // datagrams neither checks the handshake nor flushes.
    const bool read = std::exchange(input_read_, false) && !error_;
    if (read) {
        check_handshake();
    }
    // The owner's hook goes first: credit it returns leaves with this flush.
    if (std::exchange(notify_held_, false)) {
        notify();
    }
    // flush runs only after an accepted packet and only while no error is set; fail already woke
    // the waiters.
    if (read && !error_) {
        flush();
    }
}

void QuicConnection::read_datagram(std::span<const std::uint8_t> datagram,
                                   const UdpEndpoint& from) {
    // Datagrams from any endpoint other than remote_ are ignored, as is everything once the
    // connection is silent or failed.
    if (silent_ || error_ || from != remote_) {
        return;
    }
    ngtcp2_pkt_info pi{};
    const int rv =
        ngtcp2_conn_read_pkt(conn_, &path_, &pi, datagram.data(), datagram.size(), quic_now());
    if (rv != 0) {
        // Draining means the peer closed, so its close reason becomes the error. A TLS failure
        // first sends a close carrying the alert and then fails with the TLS text.
        // NGTCP2_ERR_DROP_CONN fails without sending anything. A discarded packet changes nothing,
        // and any other code goes through fail_with_liberr.
        if (rv == NGTCP2_ERR_DRAINING) {
            fail(close_text());
        } else if (rv == NGTCP2_ERR_CRYPTO) {
            const auto alert = ngtcp2_conn_get_tls_alert(conn_);
            std::string text = tls_failure_text(session_, conn_);
            ngtcp2_connection_close_error ccerr;
            ngtcp2_connection_close_error_default(&ccerr);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
            std::uint8_t buf[PACKET_SIZE];
            const auto n = ngtcp2_conn_write_connection_close(conn_, nullptr, nullptr, buf,
                                                              sizeof buf, &ccerr, quic_now());
            if (n > 0) {
                send_({buf, static_cast<size_t>(n)}, remote_);
            }
            fail(std::move(text));
        } else if (rv == NGTCP2_ERR_DROP_CONN) {
            fail(ngtcp2_strerror(rv));
        } else if (rv != NGTCP2_ERR_DISCARD_PKT) {
            fail_with_liberr(rv);
        }
        return;
    }
    // Marks the batch as read for end_input; the notify is held while inside input.
    input_read_ = true;
    notify();
}

void QuicConnection::check_handshake() {
    // Runs once, on the first input after ngtcp2 reports the handshake complete.
    if (handshake_done_ || !ngtcp2_conn_get_handshake_completed(conn_)) {
        return;
    }
    handshake_done_ = true;
    // Example: with keep_alive_ at 15 s and a peer idle timeout of 20 s, pings go every min(15 s,
    // 10 s) = 10 s; a zero keep_alive_ sets no ping at all.
    if (keep_alive_.count() > 0) {
        // Ping often enough for the shorter of our keep-alive and half the agreed idle time.
        ngtcp2_duration every =
            static_cast<ngtcp2_duration>(keep_alive_.count()) * NGTCP2_MILLISECONDS;
        if (const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_)) {
            if (remote->max_idle_timeout > 0) {
                every = std::min<ngtcp2_duration>(every, remote->max_idle_timeout / 2);
            }
        }
        ngtcp2_conn_set_keep_alive_timeout(conn_, every);
    }
}

std::string QuicConnection::close_text() const {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    std::string reason;
    if (ccerr.reason && ccerr.reasonlen > 0) {
        reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    }
    // Although the method is const, it records the peer's close in peer_close_ for later reading.
    auto& pc = const_cast<std::optional<PeerClose>&>(peer_close_);
    pc = PeerClose{ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION,
                   ccerr.error_code, reason};
    std::string text;
    if (pc->application) {
        text = fmt::format("connection closed by peer: application error {}", ccerr.error_code);
    } else if ((ccerr.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        const auto alert = static_cast<gnutls_alert_description_t>(ccerr.error_code & 0xff);
        const char* name = gnutls_alert_get_strname(alert);
        text = fmt::format("connection closed by peer: TLS alert {}",
                           name ? name : std::to_string(ccerr.error_code & 0xff));
    } else {
        text = fmt::format("connection closed by peer: transport error {}", ccerr.error_code);
    }
    if (!reason.empty()) {
        // The reason is text the peer chose, so it goes through quote_peer_text before it joins
        // the message.
        text += ": " + quote_peer_text(reason);
    }
    return text;
}

void QuicConnection::fail(std::string text) {
    // The first error wins; later failures keep the text already set.
    if (error_) {
        return;
    }
    error_ = std::move(text);
    timer_.cancel();
    // Clearing armed_expiry_ along with the cancel keeps arm_timer from counting on a wake-up that
    // will never come.
    armed_expiry_ = 0;
    notify();
}

void QuicConnection::fail_with_liberr(int rv) {
    // The close frame carrying the library error goes out once, and not after a close was already
    // sent or the connection already failed.
    if (!error_ && !closed_sent_) {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
        std::uint8_t buf[PACKET_SIZE];
        const auto n = ngtcp2_conn_write_connection_close(conn_, nullptr, nullptr, buf, sizeof buf,
                                                          &ccerr, quic_now());
        if (n > 0) {
            send_({buf, static_cast<size_t>(n)}, remote_);
        }
        closed_sent_ = true;
    }
    fail(ngtcp2_strerror(rv));
}

void QuicConnection::flush() {
    // Packets written now carry every limit that was extended, so the count of credit returns not
    // yet sent starts again at zero.
    credit_unsent_ = 0;
    if (silent_ || error_) {
        return;
    }
    const auto ts = quic_now();
    bool progressed = write_packets(ts);
    if (error_) {
        return;
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    // Pacing within ngtcp2's own slack of 1 ms never holds a packet back, yet its expiry would
    // wake us again at once, a timer and a thread switch per flush: let ngtcp2 drop it now,
    // with whatever else is already due.
    if (const auto expiry = ngtcp2_conn_get_expiry(conn_); expiry <= ts + NGTCP2_MILLISECONDS) {
        if (!handle_expiry(ts)) {
            return;
        }
        // A second write pass follows only when the expiry was already due at ts; for one due
        // within the next millisecond, handling it is enough, and arm_timer sees what remains.
        if (expiry <= ts) {
            progressed = write_packets(ts) || progressed;
            if (error_) {
                return;
            }
            ngtcp2_conn_update_pkt_tx_time(conn_, ts);
        }
    }
    // The timer is armed after the writes, from the expiry ngtcp2 set after sending.
    arm_timer();
    // Owners waiting on written() or on a stream's send state see the bytes that left.
    if (progressed) {
        notify();
    }
}

// Hands ngtcp2 every queued stream byte it takes and sends its packets; true when stream data
// or a finish went out.
bool QuicConnection::write_packets(std::uint64_t ts) {
    std::uint8_t buf[PACKET_SIZE];
    ngtcp2_pkt_info pi{};
    bool progressed = false;
    // Streams that can take no more in this call are skipped, so the scan moves on to the next
    // ready one; guard bounds the loop.
    std::set<std::int64_t> blocked;
    for (int guard = 0; guard < 100000; ++guard) {
        QuicStream* s = nullptr;
        // Picks the first stream in tx_ready_ that has unsent bytes or an unsent finish, and drops
        // finished or vanished streams from the set along the way.
        for (auto it = tx_ready_.begin(); it != tx_ready_.end();) {
            QuicStream* st = stream(*it);
            if (!st || (st->tx_sent == st->tx_end && (!st->tx_fin || st->tx_fin_sent))) {
                it = tx_ready_.erase(it);
                continue;
            }
            if (!blocked.contains(*it)) {
                s = st;
                break;
            }
            ++it;
        }
        ngtcp2_vec vec[16];
        size_t count = 0;
        // The MORE flag lets ngtcp2 pack several streams into one packet, answering
        // NGTCP2_ERR_WRITE_MORE while there is room left.
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (s) {
            // tx_chunks start at tx_base, the oldest byte not yet acknowledged. Example: base 100,
            // sent 150, chunks of 30 and 40: skip 50 passes the first chunk and starts 20 bytes
            // into the second, offering 20 bytes.
            std::uint64_t skip = s->tx_sent - s->tx_base;
            for (auto& chunk : s->tx_chunks) {
                if (count == std::size(vec)) {
                    break;
                }
                if (skip >= chunk.size()) {
                    skip -= chunk.size();
                    continue;
                }
                vec[count].base = reinterpret_cast<uint8_t*>(chunk.data()) + skip;
                vec[count].len = chunk.size() - skip;
                skip = 0;
                ++count;
            }
            if (s->tx_fin) {
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
        }
        // With no stream picked, the id is -1 and written stays -1: only control frames and
        // acknowledgements go out.
        ngtcp2_ssize written = -1;
        const auto n = ngtcp2_conn_writev_stream(conn_, nullptr, &pi, buf, sizeof buf, &written,
                                                 flags, s ? s->id : -1, vec, count, ts);
        // ngtcp2 may accept stream bytes even when it answers WRITE_MORE, so they are counted
        // before n is looked at.
        if (s && written >= 0) {
            s->tx_sent += static_cast<std::uint64_t>(written);
            if (s->tx_fin && s->tx_sent == s->tx_end) {
                s->tx_fin_sent = true;
            }
            progressed = true;
        }
        if (n < 0) {
            if (n == NGTCP2_ERR_WRITE_MORE) {
                continue;
            }
            if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                      n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
                if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                    // The stream is gone or reset: nothing queued on it will ever leave.
                    s->tx_sent = s->tx_end;
                    s->tx_fin_sent = true;
                    progressed = true;
                }
                blocked.insert(s->id);
                continue;
            }
            fail_with_liberr(static_cast<int>(n));
            return progressed;
        }
        // Zero bytes written means nothing is left to send for now.
        if (n == 0) {
            break;
        }
        send_({buf, static_cast<size_t>(n)}, remote_);
    }
    return progressed;
}

void QuicConnection::arm_timer() {
    // armed_expiry_ of 0 means no wake-up is set, and UINT64_MAX from ngtcp2 means nothing is due.
    const auto expiry = ngtcp2_conn_get_expiry(conn_);
    // Moving a timer costs a system call: an earlier wake-up already set stays, and re-arms
    // for the then current expiry when it fires.
    if (expiry == UINT64_MAX || (armed_expiry_ != 0 && armed_expiry_ <= expiry)) {
        return;
    }
    // Example: with a wait set for 100 and a new expiry of 120 the old wait stays; with a new
    // expiry of 80 it moves. expires_at cancels the pending wait, whose handler returns on the
    // error code.
    armed_expiry_ = expiry;
    if (expiry <= quic_now()) {
        // Already due: run it next on the strand rather than through the timer.
        asio::post(strand_, [weak = weak_from_this()] {
            if (auto c = weak.lock()) {
                c->on_timer();
            }
        });
        return;
    }
    // Valid because quic_now counts from the same SteadyClock epoch.
    const auto at = SteadyClock::time_point(std::chrono::nanoseconds(expiry));
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) {
            return;
        }
        if (auto c = weak.lock()) {
            c->on_timer();
        }
    });
}

void QuicConnection::on_timer() {
    // Cleared first so that the flush below arms a fresh wake-up.
    armed_expiry_ = 0;
    if (silent_ || error_) {
        return;
    }
    if (handle_expiry(quic_now())) {
        flush();
    }
}

// False when the connection ended on it.
bool QuicConnection::handle_expiry(std::uint64_t ts) {
    // Idle and handshake timeouts end the connection without sending a close; any other error goes
    // through fail_with_liberr, which sends one.
    const int rv = ngtcp2_conn_handle_expiry(conn_, ts);
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        fail("connection timed out");
    } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        fail("handshake timed out");
    } else if (rv != 0) {
        fail_with_liberr(rv);
    }
    return rv == 0;
}

// The pointer is valid only while the entry exists; release and on_stream_close erase entries.
QuicStream* QuicConnection::stream(std::int64_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
}

// nullopt after a failure or when ngtcp2 refuses, for instance when the peer's stream limit is
// used up; the record is created here because on_stream_open keeps only peer-opened streams.
std::optional<std::int64_t> QuicConnection::open_bidi() {
    if (error_) {
        return std::nullopt;
    }
    std::int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) {
        return std::nullopt;
    }
    streams_[id].id = id;
    return id;
}

std::optional<std::int64_t> QuicConnection::open_uni() {
    if (error_) {
        return std::nullopt;
    }
    std::int64_t id = -1;
    if (ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) != 0) {
        return std::nullopt;
    }
    streams_[id].id = id;
    return id;
}

// Removes up to the bytes actually buffered and returns exactly that much credit.
void QuicConnection::consume(std::int64_t id, std::size_t n) {
    auto* s = stream(id);
    if (!s || n == 0) {
        return;
    }
    n = std::min(n, s->rx.size());
    take(id, n);
    return_credit(id, n);
}

// Removes bytes without giving credit back; QuicClientLink returns the credit later with
// return_credit, so that only its oldest stream gets credit while arriving.
void QuicConnection::take(std::int64_t id, std::size_t n) {
    if (auto* s = stream(id)) {
        s->rx.erase(0, std::min(n, s->rx.size()));
    }
}

void QuicConnection::return_credit(std::int64_t id, std::uint64_t n) {
    if (error_ || n == 0) {
        return;
    }
    // Widens both the stream's window and the connection's window by n bytes.
    ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
    ngtcp2_conn_extend_max_offset(conn_, n);
    credit_changed();
}

void QuicConnection::send_held_credit_soon() {
    // At most one posted call is pending, and none is needed when no credit return awaits sending;
    // the call runs after what is already queued on the strand.
    if (credit_unsent_ == 0 || credit_flush_posted_) {
        return;
    }
    credit_flush_posted_ = true;
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto c = weak.lock()) {
            c->credit_flush_posted_ = false;
            c->send_held_credit();
        }
    });
}

void QuicConnection::credit_changed() {
    // A quarter of the client's stream grant: the server never runs dry while we catch up.
    constexpr unsigned LAZY_FLUSH_EVERY = 25;
    // The counter counts credit returns, not bytes. In lazy mode the first 24 returns only count
    // and the 25th flushes; flush resets the count, and without lazy mode every return flushes.
    if (!lazy_credit_ || ++credit_unsent_ >= LAZY_FLUSH_EVERY) {
        flush();
    }
}

void QuicConnection::discard_incoming(std::int64_t id) {
    if (auto* s = stream(id)) {
        // From now on, data for this stream is credited straight back in on_stream_data instead of
        // being buffered.
        s->discard = true;
        consume(id, s->rx.size());
    }
}

void QuicConnection::release(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) {
        return;
    }
    QuicStream& s = it->second;
    if (!error_) {
        // Reading is stopped only while the peer may still send. Unread buffered bytes give their
        // connection-level credit back, since the stream's own window no longer matters.
        if (!s.fin && !s.reset) {
            ngtcp2_conn_shutdown_stream_read(conn_, id, 0);
        }
        ngtcp2_conn_extend_max_offset(conn_, s.rx.size());
        // A stream the peer opened frees a slot for one more in the same direction; bit 0x2 of the
        // id marks a unidirectional stream.
        if (remote_initiated(id, is_server_)) {
            if (id & 2) {
                ngtcp2_conn_extend_max_streams_uni(conn_, 1);
            } else {
                ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
            }
        }
    }
    // The record goes even after a failure; credit_changed then sends the new limits out, at once
    // or batched.
    streams_.erase(it);
    credit_changed();
}

void QuicConnection::write(std::int64_t id, std::string data, bool fin) {
    auto* s = stream(id);
    if (!s || error_) {
        return;
    }
    // tx_end counts every byte ever queued; empty data with fin only marks the finish, and the
    // finish stays set once given.
    s->tx_end += data.size();
    if (!data.empty()) {
        s->tx_chunks.push_back(std::move(data));
    }
    s->tx_fin = s->tx_fin || fin;
    tx_ready_.insert(id);
    flush();
}

bool QuicConnection::written(std::int64_t id) {
    auto* s = stream(id);
    if (!s) {
        // An unknown stream counts as written, since on_stream_close erases the application's own
        // streams once they are done both ways.
        return true;
    }
    return s->tx_sent == s->tx_end && (!s->tx_fin || s->tx_fin_sent);
}

void QuicConnection::reset_stream(std::int64_t id, std::uint64_t code) {
    if (!error_ && stream(id)) {
        ngtcp2_conn_shutdown_stream_write(conn_, id, code);
        auto* s = stream(id);
        // Marking everything sent makes written() true and lets write_packets drop the stream from
        // tx_ready_.
        s->tx_sent = s->tx_end;
        s->tx_fin_sent = true;
        flush();
    }
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
    if (error_ || closed_sent_) {
        return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    std::uint8_t buf[PACKET_SIZE];
    const auto n = ngtcp2_conn_write_connection_close(conn_, nullptr, nullptr, buf, sizeof buf,
                                                      &ccerr, quic_now());
    // A silent connection sends nothing, yet is still marked closed and failed, so later calls do
    // nothing.
    if (n > 0 && !silent_) {
        send_({buf, static_cast<size_t>(n)}, remote_);
    }
    closed_sent_ = true;
    fail("connection closed");
}

// Empty when no protocol was negotiated.
std::string QuicConnection::selected_alpn() const {
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(session_, &proto) != 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

int QuicConnection::on_stream_open(std::int64_t id) {
    // The application's own streams already have records from open_bidi and open_uni.
    if (!remote_initiated(id, is_server_)) {
        return 0;
    }
    // Peer-opened streams queue by direction for the owner; QuicClientLink drains incoming_uni.
    streams_[id].id = id;
    ((id & 2) ? incoming_uni_ : incoming_bidi_).push_back(id);
    notify();
    return 0;
}

int QuicConnection::on_stream_data(std::int64_t id, uint32_t flags, const uint8_t* data,
                                   size_t len) {
    auto* s = stream(id);
    // Data for an unknown or discarded stream is not kept, so its credit goes back at once to keep
    // the peer's windows open.
    if (!s || s->discard) {
        // Nobody reads it any more: hand the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn_, id, len);
        ngtcp2_conn_extend_max_offset(conn_, len);
        return 0;
    }
    s->rx.append(reinterpret_cast<const char*>(data), len);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
        s->fin = true;
    }
    notify();
    return 0;
}

int QuicConnection::on_stream_reset(std::int64_t id, std::uint64_t code) {
    if (auto* s = stream(id)) {
        // The code is kept and buffered bytes stay readable; the owner sees the reset when it
        // looks next.
        s->reset = true;
        s->reset_code = code;
        notify();
    }
    return 0;
}

int QuicConnection::on_stream_close(std::int64_t id) {
    if (!remote_initiated(id, is_server_)) {
        // Our own stream is done both ways: nothing of it is needed any more.
        streams_.erase(id);
        tx_ready_.erase(id);
        notify();
        return 0;
    }
    if (auto* s = stream(id)) {
        // A stream closed by the library reads as finished; its buffered bytes stay readable.
        if (!s->fin && !s->reset) {
            s->reset = true;
        }
        notify();
    }
    return 0;
}

// Frees each chunk that is both acknowledged and sent. Example: base 0, chunks of 10 and 20,
// acknowledged up to 15: the first chunk goes and base becomes 10, while the second waits until
// acknowledgement reaches 30.
int QuicConnection::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
    auto* s = stream(id);
    if (!s) {
        return 0;
    }
    const std::uint64_t acked = offset + len;
    while (!s->tx_chunks.empty() && s->tx_base + s->tx_chunks.front().size() <= acked &&
           s->tx_base + s->tx_chunks.front().size() <= s->tx_sent) {
        s->tx_base += s->tx_chunks.front().size();
        s->tx_chunks.pop_front();
    }
    return 0;
}

void QuicConnection::notify() {
    // Inside input only the flag is set, and end_input makes the one call for the whole batch.
    if (input_depth_ > 0) {
        notify_held_ = true;
        return;
    }
    // The owner's hook runs first on the strand (QuicClientLink assembles its messages there). The
    // version is bumped and the waiters taken under the lock, but they are woken outside it.
    if (change_hook_) {
        change_hook_();
    }
    std::vector<std::shared_ptr<detail::Waker>> wake;
    {
        std::lock_guard lock(wait_m_);
        ++version_;
        wake = waiters_.take();
    }
    detail::wake_all(wake);
}

// The version is captured now: the alternative becomes ready on any notify after this call, even
// one that comes before the wait starts.
Alternative QuicConnection::changed_alt() {
    std::uint64_t seen;
    {
        std::lock_guard lock(wait_m_);
        seen = version_;
    }
    auto self = shared_from_this();
    return Alternative{[self, seen] {
                           std::lock_guard lock(self->wait_m_);
                           return self->version_ != seen;
                       },
                       [self](const std::shared_ptr<detail::Waker>& w) {
                           // About to wait: credit held back leaves now.
                           self->send_held_credit_soon();
                           std::lock_guard lock(self->wait_m_);
                           self->waiters_.add(w);
                       },
                       std::nullopt};
}

// Completes at the first notify after the call.
Task<void> QuicConnection::changed() {
    std::vector<Alternative> alts;
    alts.push_back(changed_alt());
    co_await first_ready(std::move(alts), Order::Fixed);
}

} // namespace ossivane_core
