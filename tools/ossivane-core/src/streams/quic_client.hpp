#pragma once
// The client end of one QUIC connection: a UDP socket bound to the unspecified address of the
// remote's family, a TLS 1.3 session verifying the server, and the ngtcp2 connection fed by the
// socket's datagrams. Create and use it on one strand; dropping it releases everything without
// a close.
//
// The packet path runs whole on that strand: each wake-up of the socket reads every datagram
// waiting (recvmmsg, with UDP GRO where the kernel has it), passes them all to ngtcp2, answers
// once, and assembles the length-prefixed messages of the server's unidirectional streams. The
// owner is woken only when the oldest message is whole (or its stream failed), and takes whole
// messages; their credit goes back as it takes them (for the oldest, still arriving, as it comes).

#include "streams/quic_connection.hpp"
#include "streams/quic_protocol.hpp"

#include <boost/asio/ip/udp.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ossivane_core {

// What this client grants the server; see the values in quic_client.cpp.
QuicLimits alert_client_limits();

// One message stream as the packet path assembled it.
struct QuicMessage {
    enum class Kind {
        Payload,  // the whole payload
        TooLarge, // the announced length is over the limit; nothing of the payload was read
        Broken    // the stream (or the connection) ended before the frame was whole
    };
    std::int64_t stream = -1;
    Kind kind = Kind::Broken;
    std::uint32_t length = 0; // as announced, once the prefix arrived
    std::string payload;
};

class QuicClientLink {
  public:
    // Starts the handshake with `remote`, verifying the certificate against `host`.
    static Result<std::unique_ptr<QuicClientLink>>
    connect(Executor strand, const UdpEndpoint& remote, const std::string& host,
            std::string_view alpn, const QuicLimits& limits);
    ~QuicClientLink();
    QuicClientLink(const QuicClientLink&) = delete;
    QuicClientLink& operator=(const QuicClientLink&) = delete;

    QuicConnection& conn() { return *conn_; }
    std::shared_ptr<QuicConnection> shared_conn() { return conn_; }

    // The message of the oldest stream the server opened, once it is whole or can no longer
    // be; its bytes' credit goes back now. nullopt while it is still arriving.
    std::optional<QuicMessage> take_message();
    // The owner is done with the message: its stream is freed and the server may open another.
    void finish_message(std::int64_t stream);
    // Ready when take_message() has a message or the connection is over.
    Alternative message_alt();

  private:
    QuicClientLink() = default;
    struct Receiver;
    struct Incoming {
        std::int64_t id = -1;
        FrameReader frame;
        std::uint64_t taken = 0; // bytes moved into the frame whose credit is not back yet
        std::optional<QuicMessage::Kind> done;
    };
    void assemble();
    void credit_oldest();
    bool message_ready() const;

    std::shared_ptr<asio::ip::udp::socket> socket_;
    std::shared_ptr<QuicConnection> conn_;
    std::shared_ptr<Receiver> receiver_;
    std::deque<Incoming> incoming_; // accept order
    detail::WaitList message_waiters_;
};

} // namespace ossivane_core
