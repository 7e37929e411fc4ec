#include "streams/quic_client.hpp"

#include "streams/quic_tls.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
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

// Reads datagrams in batches when the socket turns readable, on the connection's strand.
struct QuicClientLink::Receiver : std::enable_shared_from_this<Receiver> {
    static constexpr std::size_t SLOTS = 16;
    static constexpr std::size_t SLOT_BYTES = 65536; // a largest datagram, or a GRO train
    static constexpr int ROUNDS = 8;                 // batches per wake-up before timers get a turn
    static constexpr int RECEIVE_BUFFER = 4 * 1'048'576; // a whole connection window

    std::shared_ptr<asio::ip::udp::socket> socket;
    std::weak_ptr<QuicConnection> conn;
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(SLOTS * SLOT_BYTES);
    std::array<mmsghdr, SLOTS> msgs{};
    std::array<iovec, SLOTS> iov{};
    std::array<sockaddr_storage, SLOTS> from{};
    struct Control {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
    };
    std::array<Control, SLOTS> control{};
    bool gro = false;

    void start() {
        const int fd = socket->native_handle();
        // The kernel hands over trains of equal datagrams as one, where it can.
        int one = 1;
        gro = ::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one) == 0;
        // Room for a burst that arrives while the strand is busy (the kernel caps the request).
        int room = RECEIVE_BUFFER;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        wait();
    }

    void wait() {
        socket->async_wait(asio::ip::udp::socket::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& ec) {
                               self->on_readable(ec);
                           });
    }

    void on_readable(const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted || !socket->is_open()) {
            return;
        }
        auto c = conn.lock();
        if (!c) {
            return;
        }
        if (!ec && drain(*c)) {
            // Still more waiting: carry on after whatever else queued on the strand.
            asio::post(socket->get_executor(),
                       [self = shared_from_this()] { self->on_readable({}); });
            return;
        }
        wait();
    }

    // Everything waiting goes to ngtcp2 before one answer; true when stopped with more left.
    bool drain(QuicConnection& c) {
        c.begin_input();
        bool more = false;
        for (int round = 0; round < ROUNDS; ++round) {
            const int n = read_batch();
            for (int i = 0; i < n; ++i) {
                deliver(c, msgs[i]);
            }
            more = n == static_cast<int>(SLOTS);
            if (!more) {
                break;
            }
        }
        c.end_input();
        return more;
    }

    int read_batch() {
        for (std::size_t i = 0; i < SLOTS; ++i) {
            iov[i] = {buf.data() + i * SLOT_BYTES, SLOT_BYTES};
            msgs[i].msg_hdr = {};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            if (gro) {
                msgs[i].msg_hdr.msg_control = control[i].bytes;
                msgs[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
            }
            msgs[i].msg_len = 0;
        }
        const int fd = socket->native_handle();
        int n = ::recvmmsg(fd, msgs.data(), SLOTS, MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == ENOSYS) {
            const auto got = ::recvmsg(fd, &msgs[0].msg_hdr, MSG_DONTWAIT);
            msgs[0].msg_len = got < 0 ? 0 : static_cast<unsigned>(got);
            n = got < 0 ? -1 : 1;
        }
        return n < 0 ? 0 : n; // an error (a refused port, nothing left) reads as nothing
    }

    void deliver(QuicConnection& c, const mmsghdr& m) {
        if (m.msg_hdr.msg_flags & MSG_TRUNC) {
            return; // over the largest datagram we take: dropped, as the kernel would
        }
        UdpEndpoint sender;
        std::memcpy(sender.data(), m.msg_hdr.msg_name,
                    std::min<std::size_t>(m.msg_hdr.msg_namelen, sender.capacity()));
        sender.resize(m.msg_hdr.msg_namelen);
        const auto* data = static_cast<const std::uint8_t*>(m.msg_hdr.msg_iov->iov_base);
        std::size_t len = m.msg_len;
        std::size_t segment = len;
        if (gro) {
            for (auto* cm = CMSG_FIRSTHDR(&m.msg_hdr); cm;
                 cm = CMSG_NXTHDR(const_cast<msghdr*>(&m.msg_hdr), cm)) {
                if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
                    int size = 0;
                    std::memcpy(&size, CMSG_DATA(cm), sizeof size);
                    if (size > 0) {
                        segment = static_cast<std::size_t>(size);
                    }
                }
            }
        }
        for (std::size_t at = 0; at < len; at += segment) {
            c.read_datagram({data + at, std::min(segment, len - at)}, sender);
        }
    }
};

Result<std::unique_ptr<QuicClientLink>>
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
        return fail(ec.message());
    }
    const UdpEndpoint local = link->socket_->local_endpoint(ec);
    if (ec) {
        return fail(ec.message());
    }
    auto tls = make_client_tls(host, alpn);
    if (!tls) {
        return fail(std::move(tls.error()));
    }
    auto& client_tls = *tls;
    auto socket = link->socket_;
    auto made = QuicConnection::make_client(
        strand, local, remote, client_tls.session, std::move(client_tls.keep), limits,
        [socket](std::span<const std::uint8_t> d, const UdpEndpoint&) {
            boost::system::error_code ignored;
            socket->send(asio::buffer(d.data(), d.size()), 0, ignored);
        });
    if (!made) {
        return fail(std::move(made.error()));
    }
    link->conn_ = std::move(*made);
    link->conn_->set_lazy_credit(true);
    link->conn_->set_change_hook([l = link.get()] { l->assemble(); });
    link->receiver_ = std::make_shared<Receiver>();
    link->receiver_->socket = link->socket_;
    link->receiver_->conn = link->conn_;
    link->receiver_->start();
    link->conn_->flush();
    return link;
}

QuicClientLink::~QuicClientLink() {
    if (conn_) {
        conn_->set_change_hook(nullptr);
    }
    boost::system::error_code ignored;
    if (socket_) {
        socket_->close(ignored);
    }
}

// Moves what arrived on the message streams into their frames; wakes the owner once the
// oldest one is whole or done for.
void QuicClientLink::assemble() {
    QuicConnection& c = *conn_;
    for (auto& ids = c.incoming_uni(); !ids.empty(); ids.pop_front()) {
        incoming_.emplace_back().id = ids.front();
    }
    for (auto& in : incoming_) {
        if (in.done) {
            continue;
        }
        auto* s = c.stream(in.id);
        if (s && !s->rx.empty()) {
            const auto used =
                in.frame.feed({reinterpret_cast<const std::uint8_t*>(s->rx.data()), s->rx.size()});
            c.take(in.id, used);
            in.taken += used;
        }
        if (in.frame.state() == FrameReader::State::Complete) {
            in.done = QuicMessage::Kind::Payload;
        } else if (in.frame.state() == FrameReader::State::TooLarge) {
            in.done = QuicMessage::Kind::TooLarge;
        } else if (!s || s->fin || s->reset || c.error()) {
            in.done = QuicMessage::Kind::Broken;
        }
    }
    credit_oldest();
    if (message_ready()) {
        detail::wake_all(message_waiters_.take());
    }
}

// The oldest stream is the one being read: while its message is still arriving, its bytes'
// credit goes back as they come, so it can always complete; the others wait for their turn.
void QuicClientLink::credit_oldest() {
    if (incoming_.empty() || incoming_.front().done || incoming_.front().taken == 0) {
        return;
    }
    Incoming& oldest = incoming_.front();
    const auto taken = std::exchange(oldest.taken, 0);
    conn_->return_credit(oldest.id, taken);
}

bool QuicClientLink::message_ready() const {
    return (!incoming_.empty() && incoming_.front().done) || conn_->error();
}

std::optional<QuicMessage> QuicClientLink::take_message() {
    if (incoming_.empty() || !incoming_.front().done) {
        return std::nullopt;
    }
    Incoming in = std::move(incoming_.front());
    incoming_.pop_front();
    conn_->return_credit(in.id, in.taken);
    credit_oldest();
    QuicMessage m{in.id, *in.done, in.frame.length(), {}};
    if (m.kind == QuicMessage::Kind::Payload) {
        m.payload = in.frame.take_payload();
    }
    return m;
}

void QuicClientLink::finish_message(std::int64_t stream) {
    conn_->release(stream);
}

Alternative QuicClientLink::message_alt() {
    return Alternative{[this] { return message_ready(); },
                       [this](const std::shared_ptr<detail::Waker>& w) {
                           // About to wait: credit held back leaves now.
                           conn_->send_held_credit_soon();
                           message_waiters_.add(w);
                       },
                       std::nullopt};
}

} // namespace ossivane_core
