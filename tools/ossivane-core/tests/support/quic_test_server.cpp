/*
 * Runs a loopback QUIC server whose UDP socket, connections and session coroutines all live on one
 * io_context driven by a dedicated thread, while tests call in from their own thread. Each
 * datagram passes through on_datagram. A datagram from a known sender goes to that sender's
 * QuicConnection. One from an unknown sender becomes a new connection with a record slot and a
 * run_session coroutine, if ngtcp2_accept takes it. run_session waits for the handshake, then runs
 * a copy of the current script on a QuicServerSession, which polls the connection and awaits its
 * changed() signal. records_, datagrams_ and script_ are shared with the test thread under m_, and
 * update and on_datagram notify cv_ so wait_until rechecks.
 */
#include "quic_test_server.hpp"

#include "streams/quic_tls.hpp"
#include "test_certs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <future>
#include <stdexcept>

namespace ossivane_core::testing {
namespace {

// Builds one connection's server-side GnuTLS session with the QUIC priority string, ngtcp2's
// GnuTLS hooks, the shared credentials and a single ALPN. It returns nullptr on any failure after
// freeing the half-made session, so the caller simply drops the datagram.
gnutls_session_t server_session(gnutls_certificate_credentials_t creds, const std::string& alpn) {
    gnutls_session_t s = nullptr;
    if (gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) < 0) {
        return nullptr;
    }
    // The datum points at alpn's own bytes rather than a copy, so alpn must outlive the call.
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned>(alpn.size())};
    if (gnutls_priority_set_direct(s, QUIC_TLS_PRIORITY, nullptr) < 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(s) != 0 ||
        gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds) < 0 ||
        gnutls_alpn_set_protocols(s, &proto, 1, 0) < 0) {
        gnutls_deinit(s);
        return nullptr;
    }
    return s;
}

} // namespace

// Most significant byte first: 261 (0x00000105) gives the bytes 00 00 01 05.
std::string be32(std::uint32_t n) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out;
}

// "hello" becomes 00 00 00 05 followed by hello; the length prefix counts payload bytes only.
std::string frame(std::string_view payload) {
    return be32(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

QuicServerSession::QuicServerSession(
    std::shared_ptr<QuicConnection> conn, std::size_t index,
    std::function<void(std::function<void(QuicSessionRecord&)>)> update)
    : conn_(std::move(conn)), index_(index), update_(std::move(update)) {}

// Shared by both line readers. The first bidi stream the client opened is adopted and kept for the
// session's life, and reply writes to it too. A complete line, LF included, is consumed and
// appended to the record's auth_bytes. When the stream ends or resets without a LF, the leftover
// bytes are consumed and recorded, but "" is returned. A connection error also returns "".
// Otherwise the method waits for the connection's next change and looks again.
Task<std::string> QuicServerSession::read_line() {
    for (;;) {
        if (!bidi_ && !conn_->incoming_bidi().empty()) {
            bidi_ = conn_->incoming_bidi().front();
            conn_->incoming_bidi().pop_front();
        }
        if (bidi_) {
            if (auto* s = conn_->stream(*bidi_)) {
                const auto lf = s->rx.find('\n');
                if (lf != std::string::npos) {
                    std::string line = s->rx.substr(0, lf + 1);
                    conn_->consume(*bidi_, line.size());
                    // update_ runs the change synchronously under the server mutex, so capturing
                    // line by reference holds and the test thread sees auth_bytes grow line by
                    // line.
                    update_([&](QuicSessionRecord& r) { r.auth_bytes += line; });
                    co_return line;
                }
                // Example: rx holding "abc" with fin set returns "" while auth_bytes still gains
                // "abc".
                if (s->fin || s->reset) {
                    std::string rest = s->rx;
                    conn_->consume(*bidi_, rest.size());
                    update_([&](QuicSessionRecord& r) { r.auth_bytes += rest; });
                    co_return std::string();
                }
            }
        }
        // Checked after the stream, so a line that arrived before the error is still returned.
        if (conn_->error()) {
            co_return std::string();
        }
        co_await conn_->changed();
    }
}

Task<std::string> QuicServerSession::read_auth_line() {
    return read_line();
}
Task<std::string> QuicServerSession::read_bidi_line() {
    return read_line();
}

// Dropped without notice until a read_*_line call has adopted the bidi stream.
void QuicServerSession::reply(std::string bytes, bool fin) {
    if (bidi_) {
        conn_->write(*bidi_, std::move(bytes), fin);
    }
}

// open_uni yields nothing while the peer grants no more unidirectional streams. The loop then
// waits for changes until a stream opens, or returns -1 once the connection has failed.
Task<std::int64_t> QuicServerSession::send_stream(std::string bytes, bool fin) {
    for (;;) {
        if (conn_->error()) {
            co_return -1;
        }
        if (auto id = conn_->open_uni()) {
            conn_->write(*id, std::move(bytes), fin);
            co_return *id;
        }
        co_await conn_->changed();
    }
}

Task<std::int64_t> QuicServerSession::send_message(std::string_view json) {
    return send_stream(frame(json), true);
}

void QuicServerSession::reset_stream(std::int64_t id, std::uint64_t code) {
    conn_->reset_stream(id, code);
}

// Also returns when the connection fails, so returning does not by itself mean the bytes left.
Task<void> QuicServerSession::flushed(std::int64_t id) {
    while (!conn_->error() && !conn_->written(id)) {
        co_await conn_->changed();
    }
}

void QuicServerSession::close(std::uint64_t code, std::string_view reason) {
    conn_->close(code, reason);
}

void QuicServerSession::go_silent() {
    conn_->go_silent();
}

Task<void> QuicServerSession::ended() {
    while (!conn_->error()) {
        co_await conn_->changed();
    }
}

Task<void> QuicServerSession::sleep(std::chrono::milliseconds d) {
    co_await sleep_for(d);
}

// Falls back to the test localhost certificate, then loads credentials into creds_. creds_ is a
// shared_ptr with a GnuTLS deleter that every connection shares. The default script answers auth
// with "ok". Binding port 0 lets the OS pick a free port, which port_ then records. The first
// receive is queued before the thread starts running io_.
QuicTestServer::QuicTestServer(QuicServerOptions options)
    : options_(std::move(options)), buf_(65536) {
    if (options_.cert_file.empty()) {
        options_.cert_file = test_certs().localhost.cert;
        options_.key_file = test_certs().localhost.key;
    }
    gnutls_certificate_credentials_t creds = nullptr;
    if (gnutls_certificate_allocate_credentials(&creds) < 0) {
        throw std::runtime_error("credentials");
    }
    // Wrapped right after allocation so the certificate-load throw below still frees the
    // credentials.
    creds_.reset(creds, [](void* c) {
        gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(c));
    });
    if (gnutls_certificate_set_x509_key_file(creds, options_.cert_file.c_str(),
                                             options_.key_file.c_str(), GNUTLS_X509_FMT_PEM) < 0) {
        throw std::runtime_error("certificate");
    }
    script_ = [](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("{\"status\":\"ok\"}\n");
    };
    const auto address =
        options_.ipv6 ? asio::ip::make_address("::1") : asio::ip::make_address("127.0.0.1");
    socket_ = std::make_shared<asio::ip::udp::socket>(io_, UdpEndpoint(address, 0));
    local_ = socket_->local_endpoint();
    port_ = local_.port();
    start_receive();
    // From here on, everything posted to io_ runs on thread_, including teardown.
    thread_ = std::thread([this] { io_.run(); });
}

// Teardown is posted so peers_ and the socket are touched only on the server thread. Closing the
// socket makes the pending receive finish with operation_aborted, ending its loop, and stop() ends
// run() so the join returns.
QuicTestServer::~QuicTestServer() {
    asio::post(io_, [this] {
        peers_.clear();
        socket_->close();
        io_.stop();
    });
    thread_.join();
}

std::string QuicTestServer::url() const {
    return options_.ipv6 ? "quic://[::1]:" + std::to_string(port_)
                         : "quic://127.0.0.1:" + std::to_string(port_);
}

void QuicTestServer::set_script(QuicServerScript script) {
    std::lock_guard lock(m_);
    script_ = std::move(script);
}

// The lookup is posted because sessions_ belongs to the server thread. The caller blocks on the
// promise, which is why found and action can be captured by reference. A session exists only
// between a finished handshake and the connection's end, so play returns false outside that
// window.
bool QuicTestServer::play(std::size_t index, QuicServerScript action) {
    std::promise<bool> found;
    asio::post(io_, [&] {
        auto it = sessions_.find(index);
        if (it == sessions_.end()) {
            found.set_value(false);
            return;
        }
        asio::co_spawn(
            io_,
            [session = it->second, action = std::move(action)]() -> Task<void> {
                co_await action(*session);
            },
            asio::detached);
        found.set_value(true);
    });
    return found.get_future().get();
}

std::vector<QuicSessionRecord> QuicTestServer::records() const {
    std::lock_guard lock(m_);
    return records_;
}

std::size_t QuicTestServer::datagrams_seen() const {
    std::lock_guard lock(m_);
    return datagrams_;
}

// done() is called with m_ released so it may call records() or datagrams_seen(), which lock m_
// themselves. Each wait ends on a notify or after at most 50 ms. At the deadline done() gets one
// last check. Example: a 120 ms limit with no notifies waits 50, 50, then 20 ms before that final
// check.
bool QuicTestServer::wait_until(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) const {
    const auto until = SteadyClock::now() + limit;
    std::unique_lock lock(m_);
    for (;;) {
        lock.unlock();
        if (done()) {
            return true;
        }
        lock.lock();
        if (cv_.wait_until(lock,
                           std::min(until, SteadyClock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            SteadyClock::now() >= until) {
            lock.unlock();
            return done();
        }
    }
}

// records_.at throws for an index with no record.
void QuicTestServer::update(std::size_t index,
                            const std::function<void(QuicSessionRecord&)>& change) {
    {
        std::lock_guard lock(m_);
        change(records_.at(index));
    }
    cv_.notify_all();
}

// The receive is re-armed after every completion, errors included. Only operation_aborted from
// closing the socket ends the chain. One receive is outstanding at a time, so the single buf_ and
// from_ are reused safely for each datagram.
void QuicTestServer::start_receive() {
    socket_->async_receive_from(asio::buffer(buf_), from_,
                                [this](const boost::system::error_code& ec, std::size_t n) {
                                    if (ec == asio::error::operation_aborted) {
                                        return;
                                    }
                                    if (!ec) {
                                        on_datagram(n);
                                    }
                                    start_receive();
                                });
}

// Counted before the drop_all check, so a test can see that packets arrived even when none are
// answered.
void QuicTestServer::on_datagram(std::size_t n) {
    {
        std::lock_guard lock(m_);
        ++datagrams_;
    }
    cv_.notify_all();
    if (options_.drop_all) {
        return;
    }
    const std::span<const std::uint8_t> data(buf_.data(), n);
    // Connections are looked up by sender address and port only.
    if (auto it = peers_.find(from_); it != peers_.end()) {
        it->second->receive(data, from_);
        return;
    }
    ngtcp2_pkt_hd hd;
    // From an unknown sender, only a packet ngtcp2_accept takes as a connection's first packet
    // creates a connection; anything else is ignored.
    if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) {
        return;
    }
    gnutls_session_t session =
        server_session(static_cast<gnutls_certificate_credentials_t>(creds_.get()), options_.alpn);
    if (!session) {
        return;
    }
    // Flow limits: 1 MiB per bidi stream in each direction and 16 MiB for the whole connection.
    QuicLimits limits;
    limits.max_streams_bidi = options_.max_streams_bidi;
    limits.max_stream_data_bidi_local = 1 << 20;
    limits.max_stream_data_bidi_remote = 1 << 20;
    limits.max_data = 16 << 20;
    limits.idle_timeout = options_.idle_timeout;
    // The send callback holds its own copy of the socket pointer. Send errors land in ec and are
    // ignored.
    auto socket = socket_;
    auto made = QuicConnection::make_server(
        io_.get_executor(), local_, from_, hd, session, creds_, limits,
        [socket](std::span<const std::uint8_t> d, const UdpEndpoint& to) {
            boost::system::error_code ec;
            socket->send_to(asio::buffer(d.data(), d.size()), to, 0, ec);
        });
    if (!made) {
        return;
    }
    auto conn = std::move(*made);
    peers_[from_] = conn;
    // The index is records_' size at accept time, so it gives accept order, the record slot and
    // the sessions_ key all at once.
    std::size_t index;
    {
        std::lock_guard lock(m_);
        index = records_.size();
        records_.emplace_back();
    }
    asio::co_spawn(io_, run_session(conn, index), asio::detached);
    // The packet that created the connection is delivered to it as its first input.
    conn->receive(data, from_);
}

// Waits for the handshake or an error. On success it records the ALPN, copies the script under m_
// so later set_script calls affect only new connections, registers the session for play, runs the
// script, and then idles until the connection ends. In both cases the session is unregistered and
// the record gets the peer's close and the connection's error. A failed handshake therefore still
// leaves a record, with an empty alpn.
Task<void> QuicTestServer::run_session(std::shared_ptr<QuicConnection> conn, std::size_t index) {
    while (!conn->handshake_done() && !conn->error()) {
        co_await conn->changed();
    }
    auto change = [this, index](std::function<void(QuicSessionRecord&)> c) { update(index, c); };
    if (conn->handshake_done()) {
        change([alpn = conn->selected_alpn()](QuicSessionRecord& r) { r.alpn = alpn; });
        QuicServerScript script;
        {
            std::lock_guard lock(m_);
            script = script_;
        }
        auto session = std::make_shared<QuicServerSession>(conn, index, change);
        sessions_[index] = session;
        co_await script(*session);
        // Keep reading the auth stream (pongs) until the connection ends.
        while (!conn->error()) {
            co_await conn->changed();
        }
    }
    sessions_.erase(index);
    change([conn](QuicSessionRecord& r) {
        r.client_close = conn->peer_close();
        r.ended = conn->error();
    });
}

} // namespace ossivane_core::testing
