/*
 * Opens WebSocket connections over TCP or TLS with Beast and turns reads into WsItem values.
 * ws_connect parses the URL, resolves the host, connects, runs the TLS and WebSocket handshakes,
 * and wraps a shared Impl in a WsConnection. Reads happen one at a time. readable() starts an
 * async read when nothing is pending, on_read stores the outcome in `item` and wakes the waiters,
 * and take_item hands the item over. The read handler holds Impl through shared_from_this, so Impl
 * outlives a WsConnection destroyed mid-read.
 */
#include "streams/ws_connection.hpp"

#include "runtime/log.hpp"
#include "streams/tls_trust.hpp"
#include "streams/websocket_random.hpp"
#include "text/address.hpp"
#include "text/ascii.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <optional>

namespace ossivane_core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

using PlainWs = websocket::stream<tcp::socket, false>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>, false>;

// Bounds only the closing handshake: a peer that sends Close and then keeps TCP open.
constexpr auto closing_limit = std::chrono::seconds(3);

// The categories are looked up once; error_code categories compare by identity. The HTTP category
// is included because handshake parsing errors come from beast::http.
std::string describe_error(const error_code& ec) {
    static const auto& ssl_category = asio::error::get_ssl_category();
    static const auto& ssl_stream_category = ssl::error::get_stream_category();
    static const auto& ws_category =
        websocket::make_error_code(websocket::error::closed).category();
    static const auto& http_category =
        beast::http::make_error_code(beast::http::error::end_of_stream).category();
    const auto& category = ec.category();
    if (category == ssl_category || category == ssl_stream_category) {
        return "TLS error: " + ec.message();
    }
    if (category == ws_category || category == http_category) {
        return "Protocol error: " + ec.message();
    }
    return "IO error: " + ec.message();
}

std::string status_text(const websocket::response_type& res) {
    std::string_view reason = beast::http::obsolete_reason(res.result());
    // obsolete_reason gives this sentinel for codes it does not know. In that case the server's
    // own reason phrase is shown, quoted by quote_peer_text.
    if (reason == "<unknown-status>") {
        return fmt::format("{} {}", res.result_int(), quote_peer_text(res.reason()));
    }
    return fmt::format("{} {}", res.result_int(), reason);
}

// Codes outside this list keep their number, so 4000 shows as "Other(4000)".
std::string close_code_name(std::uint16_t code) {
    switch (code) {
    case 1000:
        return "Normal";
    case 1001:
        return "Away";
    case 1002:
        return "Protocol";
    case 1003:
        return "Unsupported";
    case 1005:
        return "Status";
    case 1006:
        return "Abnormal";
    case 1007:
        return "Invalid";
    case 1008:
        return "Policy";
    case 1009:
        return "Size";
    case 1010:
        return "Extension";
    case 1011:
        return "Error";
    case 1012:
        return "Restart";
    case 1013:
        return "Again";
    default:
        return fmt::format("Other({})", code);
    }
}

std::string describe_close(const websocket::close_reason& reason) {
    // none means the Close frame carried no status code.
    if (reason.code == websocket::close_code::none) {
        return "no status code";
    }
    return fmt::format(
        "code {} ({}), reason \"{}\"", close_code_name(reason.code), reason.code,
        quote_peer_text(std::string_view(reason.reason.data(), reason.reason.size())));
}

// Sets no-delay (its failure ignored), then keep-alive with our probe times.
bool tune_tcp(tcp::socket& socket) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    if (ec) {
        return false;
    }
    // Keep-alive probes start after 30 seconds idle and repeat every 10 seconds.
    int idle = 30;
    int interval = 10;
    int fd = socket.native_handle();
    // True only when both probe timings are set as well; ws_connect stores the result as
    // keepalive.
    return setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

// Tests add their CA beside the system roots; the program never has one.
void add_test_anchor(ssl::context& context) {
    if (auto file = test_trust_anchor_file()) {
        error_code ignored;
        // A file that fails to load is ignored, and the default verify paths still apply.
        context.load_verify_file(*file, ignored);
    }
}

} // namespace

Result<WsAddress> parse_ws_address(std::string_view url) {
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) {
        return fail("URL error: not an absolute ws:// or wss:// address");
    }
    std::string scheme = ascii_lower(url.substr(0, sep));
    WsAddress address;
    if (scheme == "ws") {
        address.tls = false;
    } else if (scheme == "wss") {
        address.tls = true;
    } else {
        return fail("URL error: unsupported URL scheme");
    }
    std::string_view rest = url.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#'. The tail keeps the rest, query included.
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User information before the last '@' is dropped.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view port;
    bool bracketed = false;
    if (!authority.empty() && authority.front() == '[') {
        // A bracketed host keeps its colons. Anything after ']' must be ":port" or nothing, so
        // "[::1]x" fails.
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail("URL error: invalid IPv6 address");
        }
        host = authority.substr(1, close - 1);
        bracketed = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return fail("URL error: invalid port number");
            }
            port = after.substr(1);
        }
    } else {
        // Without a colon, substr(0, npos) takes the whole authority and the port stays empty.
        // "h:" also leaves the port empty, so the default is used.
        std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return fail("URL error: empty host name");
    }
    const char* default_port = address.tls ? "443" : "80";
    if (port.empty()) {
        address.port = default_port;
    } else {
        unsigned value = 0;
        for (char c : port) {
            // value is checked before each new digit, so a long digit string stops early without
            // overflowing. "70000" passes the loop and fails below; port 0 is rejected as well.
            if (c < '0' || c > '9' || value > 65535) {
                return fail("URL error: invalid port number");
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) {
            return fail("URL error: invalid port number");
        }
        // Re-rendering drops leading zeros: "0443" on wss becomes "443", which matches the default
        // and is left out of the Host header.
        address.port = std::to_string(value);
    }
    address.host = std::string(host);
    address.host_header = bracketed ? "[" + address.host + "]" : address.host;
    if (address.port != default_port) {
        address.host_header += ":" + address.port;
    }
    // The fragment is dropped and the target always starts with '/'. An empty tail gives "/", and
    // "?q" gives "/?q".
    std::string_view target = tail.substr(0, tail.find('#'));
    address.target =
        (target.empty() || target.front() != '/') ? "/" + std::string(target) : std::string(target);
    return address;
}

// Shared connection state. reading is true while an async_read is outstanding, closing stops new
// reads and discards their outcomes, and close_seen records that a Close frame arrived.
struct WsConnection::Impl : std::enable_shared_from_this<Impl> {
    Impl() = default;

    // Members are destroyed in reverse order, so `secure` goes before the context it uses.
    std::unique_ptr<ssl::context> tls_context;
    // Exactly one of plain and secure is set once ws_connect has built the stream.
    std::unique_ptr<PlainWs> plain;
    std::unique_ptr<TlsWs> secure;
    beast::flat_buffer buffer;
    std::string status;
    bool keepalive = false;
    bool reading = false;
    bool closing = false;
    bool close_seen = false;
    std::optional<WsItem> item;
    detail::WaitList waiters; // used on the owning task's strand only
    std::function<void(WsControl, std::string_view)> on_control;

    tcp::socket& socket() {
        // Uses plain when it is set, otherwise secure.
        return plain ? beast::get_lowest_layer(*plain) : beast::get_lowest_layer(*secure);
    }

    template <typename Ws> void install_callbacks(Ws& ws) {
        // With no idle timeout and keep-alive pings off, Beast never ends a quiet stream on its
        // own.
        ws.set_option(
            websocket::stream_base::timeout{closing_limit, websocket::stream_base::none(), false});
        // Capturing raw `this` works because the stream that stores the callback is owned by this
        // Impl.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            std::string_view text(payload.data(), payload.size());
            if (kind == websocket::frame_type::close) {
                close_seen = true;
                // We read nothing after a Close: the closing handshake must not wait for more.
                error_code ignored;
                socket().shutdown(tcp::socket::shutdown_receive, ignored);
            } else if (on_control) {
                on_control(kind == websocket::frame_type::ping ? WsControl::Ping : WsControl::Pong,
                           text);
            }
        });
    }

    void start_read() {
        reading = true;
        // The handler's shared_ptr keeps Impl alive when the WsConnection is destroyed during the
        // read.
        auto done = [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); };
        if (plain) {
            plain->async_read(buffer, std::move(done));
        } else {
            secure->async_read(buffer, std::move(done));
        }
    }

    void on_read(error_code ec) {
        reading = false;
        // Once closing is set, the outcome is dropped but waiters are still woken. close() relies
        // on that wake-up to see reading go false.
        if (!closing) {
            WsItem next;
            if (!ec) {
                bool text = plain ? plain->got_text() : secure->got_text();
                next.kind = text ? WsItemKind::Text : WsItemKind::Binary;
                // The whole message is copied out and the buffer is emptied for the next read.
                next.text = beast::buffers_to_string(buffer.data());
                buffer.consume(buffer.size());
            } else if (close_seen) {
                next.kind = WsItemKind::Close;
                next.text = describe_close(plain ? plain->reason() : secure->reason());
            } else if (ec == websocket::error::closed) {
                next.kind = WsItemKind::End;
            } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
                next.kind = WsItemKind::Error;
                next.text = "Protocol error: Connection reset without closing handshake";
            } else {
                next.kind = WsItemKind::Error;
                next.text = describe_error(ec);
            }
            item = std::move(next);
        }
        detail::wake_all(waiters.take());
    }
};

WsConnection::WsConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsConnection::~WsConnection() {
    // A read still in flight ends with an error that nobody looks at.
    impl_->closing = true;
    error_code ignored;
    impl_->socket().close(ignored);
}

const std::string& WsConnection::status() const {
    return impl_->status;
}

bool WsConnection::keepalive() const {
    return impl_->keepalive;
}

WsItem WsConnection::take_item() {
    // This must only be called when an item is present; readable() or wait_item shows when one is.
    WsItem out = std::move(*impl_->item);
    impl_->item.reset();
    return out;
}

Alternative WsConnection::readable() {
    std::shared_ptr<Impl> impl = impl_;
    // At most one read is outstanding. A pending item or a started close starts none.
    if (!impl->item && !impl->reading && !impl->closing) {
        impl->start_read();
    }
    // Ready once an item is stored. Wakers registered here are woken by on_read.
    return Alternative{[impl] { return impl->item.has_value(); },
                       [impl](const std::shared_ptr<detail::Waker>& w) { impl->waiters.add(w); },
                       std::nullopt};
}

asio::awaitable<void> WsConnection::wait_item() {
    co_await first_ready(Order::Fixed, readable());
}

asio::awaitable<bool> WsConnection::send_text(std::string text) {
    // The copy keeps Impl alive across the suspension. Any write error returns false.
    std::shared_ptr<Impl> impl = impl_;
    error_code ec;
    if (impl->plain) {
        impl->plain->text(true);
        std::tie(ec, std::ignore) = co_await impl->plain->async_write(
            asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    } else {
        impl->secure->text(true);
        std::tie(ec, std::ignore) = co_await impl->secure->async_write(
            asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    }
    co_return !ec;
}

asio::awaitable<void> WsConnection::close() {
    std::shared_ptr<Impl> impl = impl_;
    // A second call returns at once.
    if (impl->closing) {
        co_return;
    }
    impl->closing = true;
    if (impl->reading) {
        error_code ignored;
        // Cancelling makes the pending read complete with an error. The loop then waits until
        // on_read clears reading, since on_read wakes every waiter.
        impl->socket().cancel(ignored);
        while (impl->reading) {
            auto waker = std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
            impl->waiters.add(waker);
            co_await waker->wait();
        }
    }
    // The library's own close would wait for the peer's answer: write the frame ourselves.
    std::array<unsigned char, 6> frame{0x88, 0x80};
    // Client frames carry a mask key: these are its four bytes, taken from the system random
    // source.
    fill_random(frame.data() + 2, 4);
    // The frame goes straight to the layer below Beast. A write error is ignored, and the socket
    // is closed either way.
    if (impl->plain) {
        co_await asio::async_write(impl->plain->next_layer(), asio::buffer(frame),
                                   asio::as_tuple(asio::use_awaitable));
    } else {
        co_await asio::async_write(impl->secure->next_layer(), asio::buffer(frame),
                                   asio::as_tuple(asio::use_awaitable));
    }
    error_code ignored;
    impl->socket().close(ignored);
}

namespace {

template <typename Ws>
asio::awaitable<std::optional<std::string>> handshake(Ws& ws, const WsAddress& address,
                                                      WsConnection::Impl& impl) {
    websocket::response_type res;
    auto [ec] = co_await ws.async_handshake(res, address.host_header, address.target,
                                            asio::as_tuple(asio::use_awaitable));
    if (ec) {
        // An upgrade declined with a parsed status means the server answered over HTTP without
        // switching, e.g. "HTTP error: 403 Forbidden". A status of 0 means no response was read.
        if (ec == websocket::error::upgrade_declined && res.result_int() != 0) {
            co_return "HTTP error: " + status_text(res);
        }
        co_return describe_error(ec);
    }
    // Records the accepted response's status line, e.g. "101 Switching Protocols".
    impl.status = status_text(res);
    // The timeout option and control callback are installed only after the opening handshake
    // succeeds.
    impl.install_callbacks(ws);
    co_return std::nullopt;
}

} // namespace

asio::awaitable<WsConnectResult> ws_connect(std::string url, WsConnectOptions options) {
    auto parsed = parse_ws_address(url);
    if (!parsed) {
        co_return fail(std::move(parsed.error()));
    }
    const WsAddress& address = *parsed;
    auto ex = co_await asio::this_coro::executor;

    tcp::resolver resolver(ex);
    // Resolution may yield several endpoints, and async_connect tries them in order until one
    // connects.
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(
        address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (resolve_ec) {
        co_return fail(describe_error(resolve_ec));
    }
    tcp::socket socket(ex);
    auto [connect_ec, endpoint] =
        co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_ec) {
        co_return fail(describe_error(connect_ec));
    }

    auto impl = std::make_shared<WsConnection::Impl>();
    impl->on_control = std::move(options.on_control);
    std::optional<std::string> failure;
    if (!address.tls) {
        impl->plain = std::make_unique<PlainWs>(std::move(socket));
        failure = co_await handshake(*impl->plain, address, *impl);
        // Tuning runs only after a successful handshake and when asked for. For wss this function
        // does no tuning, so keepalive stays false.
        if (!failure && options.tune_tcp) {
            impl->keepalive = tune_tcp(impl->socket());
        }
    } else {
        impl->tls_context = std::make_unique<ssl::context>(ssl::context::tls_client);
        ssl::context& context = *impl->tls_context;
        error_code ignored;
        // A failure to load the system paths is ignored; the test anchor, if any, is added beside
        // them.
        context.set_default_verify_paths(ignored);
        add_test_anchor(context);
        context.set_verify_mode(ssl::verify_peer);
        impl->secure = std::make_unique<TlsWs>(std::move(socket), context);
        auto& tls = impl->secure->next_layer();
        // The peer certificate is checked against the URL's host text.
        tls.set_verify_callback(ssl::host_name_verification(address.host));
        if (!is_ip_literal(address.host)) {
            // A server name is sent for DNS names only, not for address literals.
            SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str());
        }
        auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client,
                                                     asio::as_tuple(asio::use_awaitable));
        if (tls_ec) {
            failure = describe_error(tls_ec);
        } else {
            failure = co_await handshake(*impl->secure, address, *impl);
        }
    }
    // On any failure the socket is closed before the error is returned, and Impl is released with
    // this frame.
    if (failure) {
        error_code ignored;
        impl->socket().close(ignored);
        co_return fail(std::move(*failure));
    }
    co_return std::make_unique<WsConnection>(std::move(impl));
}

} // namespace ossivane_core
