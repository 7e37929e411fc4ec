#pragma once
// The client end of one QUIC connection: a UDP socket bound to the unspecified address of the
// remote's family, a TLS 1.3 session verifying the server, and the ngtcp2 connection fed by the
// socket's datagrams. Create and use it on one strand; dropping it releases everything without
// a close.

#include "streams/quic_connection.hpp"

#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <string>
#include <variant>

namespace ossivane_core {

// What this client grants the server; see the values in quic_client.cpp.
QuicLimits alert_client_limits();

class QuicClientLink {
  public:
    // Starts the handshake with `remote`, verifying the certificate against `host`.
    static std::variant<std::unique_ptr<QuicClientLink>, std::string>
    connect(Executor strand, const UdpEndpoint& remote, const std::string& host,
            std::string_view alpn, const QuicLimits& limits);
    ~QuicClientLink();
    QuicClientLink(const QuicClientLink&) = delete;
    QuicClientLink& operator=(const QuicClientLink&) = delete;

    QuicConnection& conn() { return *conn_; }
    std::shared_ptr<QuicConnection> shared_conn() { return conn_; }

  private:
    QuicClientLink() = default;
    struct Receiver;
    std::shared_ptr<asio::ip::udp::socket> socket_;
    std::shared_ptr<QuicConnection> conn_;
    std::shared_ptr<Receiver> receiver_;
};

} // namespace ossivane_core
