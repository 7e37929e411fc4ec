#include "streams/quic_client.hpp"

#include "streams/quic_tls.hpp"

#include <vector>

namespace ossivane_core {

QuicLimits alert_client_limits() {
    QuicLimits l;
    l.max_streams_bidi = 0;                     // the server opens no bidirectional stream
    l.max_streams_uni = 100;                    // message streams in flight, renewed per stream
    l.max_stream_data_uni = 1'048'576 + 65'536; // a largest message and its prefix in one window
    l.max_stream_data_bidi_local = 65'536;      // the reply line and anything after it
    l.max_stream_data_bidi_remote = 0;
    l.max_data = 4 * 1'048'576; // bound on what waits unread in memory
    l.idle_timeout = std::chrono::seconds(30);
    l.keep_alive = std::chrono::seconds(15);
    return l;
}

struct QuicClientLink::Receiver : std::enable_shared_from_this<Receiver> {
    std::shared_ptr<asio::ip::udp::socket> socket;
    std::weak_ptr<QuicConnection> conn;
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(65536);
    UdpEndpoint from;

    void start() {
        socket->async_receive_from(
            asio::buffer(buf), from,
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                if (ec == asio::error::operation_aborted || !self->socket->is_open()) {
                    return;
                }
                auto c = self->conn.lock();
                if (!c) {
                    return;
                }
                if (!ec) {
                    c->receive({self->buf.data(), n}, self->from);
                }
                self->start();
            });
    }
};

std::variant<std::unique_ptr<QuicClientLink>, std::string>
QuicClientLink::connect(Executor strand, const UdpEndpoint& remote, const std::string& host,
                        std::string_view alpn, const QuicLimits& limits) {
    std::unique_ptr<QuicClientLink> link(new QuicClientLink());
    link->socket_ = std::make_shared<asio::ip::udp::socket>(strand);
    boost::system::error_code ec;
    link->socket_->open(remote.protocol(), ec);
    if (!ec) {
        link->socket_->bind(UdpEndpoint(remote.protocol(), 0), ec);
    }
    if (!ec) {
        link->socket_->connect(remote, ec);
    }
    if (ec) {
        return ec.message();
    }
    const UdpEndpoint local = link->socket_->local_endpoint(ec);
    if (ec) {
        return ec.message();
    }
    auto tls = make_client_tls(host, alpn);
    if (auto* text = std::get_if<std::string>(&tls)) {
        return *text;
    }
    auto& client_tls = std::get<ClientTls>(tls);
    std::string error;
    auto socket = link->socket_;
    link->conn_ = QuicConnection::make_client(
        strand, local, remote, client_tls.session, std::move(client_tls.keep), limits,
        [socket](std::span<const std::uint8_t> d, const UdpEndpoint&) {
            boost::system::error_code ignored;
            socket->send(asio::buffer(d.data(), d.size()), 0, ignored);
        },
        error);
    if (!link->conn_) {
        return error;
    }
    link->receiver_ = std::make_shared<Receiver>();
    link->receiver_->socket = link->socket_;
    link->receiver_->conn = link->conn_;
    link->receiver_->start();
    link->conn_->flush();
    return link;
}

QuicClientLink::~QuicClientLink() {
    boost::system::error_code ignored;
    if (socket_) {
        socket_->close(ignored);
    }
}

} // namespace ossivane_core
