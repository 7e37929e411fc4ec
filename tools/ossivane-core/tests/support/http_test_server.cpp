/*
 * Runs a loopback HTTP/1.1 server on its own threads. The constructor binds an ephemeral port and
 * starts an accept thread. Each accepted socket gets a thread that may first complete a TLS
 * handshake, then loops: read a request, store it, ask the handler for a reply, write the reply.
 * All threads share one State behind a shared_ptr; its mutex guards the records, counters, open
 * descriptors, thread list, handler and stop flag, and its condition variable signals new records
 * and the stop. The destructor sets the stop, shuts down the sockets to wake blocked calls and
 * joins every thread.
 */
#include "http_test_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace ossivane_core::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // ASCII case-insensitive equality with the sizes compared first, so "Content-Length" matches
    // "content-length" but not "content-length2".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

} // namespace

std::optional<std::string> HttpRecord::header(std::string_view name) const {
    // Headers are searched in arrival order, so a repeated name yields its first value.
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

HttpReply HttpReply::json(std::string body, int status, std::string reason) {
    HttpReply r;
    r.status = status;
    r.reason = std::move(reason);
    // Only Content-Type is set here; write_reply adds a Content-Length from the body size when it
    // writes the reply.
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::text(int status, std::string reason, std::string body,
                          std::string content_type) {
    HttpReply r;
    r.status = status;
    r.reason = std::move(reason);
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::redirect(int status, std::string location) {
    HttpReply r;
    r.status = status;
    // The reason phrase is fixed and the body is empty, so the reply goes out with Content-Length
    // 0.
    r.reason = "Redirect";
    r.headers = {{"Location", std::move(location)}};
    return r;
}

struct HttpTestServer::State {
    Options options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    std::uint16_t port = 0;

    // m guards every field below it and options.handler; cv is notified when a record is added and
    // when stopping is set.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    bool stopping = false;
    std::vector<HttpRecord> records;
    std::size_t connections = 0;
    std::vector<int> open_sockets;
    std::vector<std::thread> threads;

    // Waits up to `d`; false when the server is stopping.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(m);
        // wait_for with a predicate returns true once stopping is set. So this returns true only
        // after the full wait passes without a stop, and returns false at once if the server is
        // already stopping.
        return !cv.wait_for(lock, d, [this] { return stopping; });
    }
    void wait_for_stop() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return stopping; });
    }
};

namespace {

using State = HttpTestServer::State;

// Reads one request; false at the end of the connection.
template <typename Stream> bool read_request(Stream& s, asio::streambuf& buf, HttpRecord& out) {
    boost::system::error_code ec;
    // read_until may pull bytes past the blank line into buf, but head_size counts only up to and
    // including "\r\n\r\n". Those extra bytes, the start of a body or a pipelined request, stay in
    // buf, which is why serve keeps one buffer per connection.
    const std::size_t head_size = asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) {
        return false;
    }
    std::string head(asio::buffers_begin(buf.data()),
                     asio::buffers_begin(buf.data()) + std::ptrdiff_t(head_size));
    buf.consume(head_size);
    std::size_t line_end = head.find("\r\n");
    out.request_line = head.substr(0, line_end);
    const auto sp1 = out.request_line.find(' ');
    // The target lies between the first and last space: "GET /a HTTP/1.1" has spaces at 3 and 6
    // and gives "/a". A line with a single space gives an empty target.
    const auto sp2 = out.request_line.rfind(' ');
    out.method = out.request_line.substr(0, sp1);
    out.target = sp2 > sp1 ? out.request_line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
    std::size_t pos = line_end + 2;
    std::size_t content_length = 0;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        // An empty line ends the headers; a header line without a colon keeps the whole line as
        // its name, with an empty value.
        if (end == pos || end == std::string::npos) {
            break;
        }
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (same_name(name, "content-length")) {
            // If Content-Length repeats, the last value wins. Without one, the body is empty and
            // any following bytes are read as the next request.
            content_length = std::stoul(value);
        }
        out.headers.emplace_back(std::move(name), std::move(value));
    }
    if (buf.size() < content_length) {
        // Reads exactly the missing bytes, so nothing beyond this body is taken from the socket
        // here.
        asio::read(s, buf, asio::transfer_exactly(content_length - buf.size()), ec);
        if (ec) {
            return false;
        }
    }
    out.body.assign(asio::buffers_begin(buf.data()),
                    asio::buffers_begin(buf.data()) + std::ptrdiff_t(content_length));
    buf.consume(content_length);
    return true;
}

// Writes the reply; false when the connection should end.
template <typename Stream> bool write_reply(State& st, Stream& s, const HttpReply& r) {
    if (r.never_answer) {
        // Holds the connection open without writing until the server stops, then ends it.
        st.wait_for_stop();
        return false;
    }
    if (r.head_delay.count() > 0 && !st.pause(r.head_delay)) {
        return false;
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
    bool has_length = false;
    for (const auto& [k, v] : r.headers) {
        head += k + ": " + v + "\r\n";
        // A caller's own Content-Length is sent as given, even when it differs from the body size,
        // and prevents the computed one.
        has_length = has_length || same_name(k, "content-length");
    }
    if (r.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length) {
        head += fmt::format("Content-Length: {}\r\n", r.body.size());
    }
    head += "\r\n";
    boost::system::error_code ec;
    if (r.chunked) {
        asio::write(s, asio::buffer(head), ec);
        constexpr std::size_t CHUNK = 64 * 1024;
        // Chunk sizes are written in hex, so a 100 KiB body goes out as chunks of 10000 and 9000
        // and then the zero chunk; an empty body sends only the zero chunk. body_delay is not
        // applied to chunked replies.
        for (std::size_t at = 0; !ec && at < r.body.size(); at += CHUNK) {
            const std::string_view piece = std::string_view(r.body).substr(at, CHUNK);
            const std::string size_line = fmt::format("{:x}\r\n", piece.size());
            asio::write(s,
                        std::array{asio::buffer(size_line),
                                   asio::buffer(piece.data(), piece.size()),
                                   asio::buffer("\r\n", 2)},
                        ec);
        }
        if (!ec) {
            asio::write(s, asio::buffer("0\r\n\r\n", 5), ec);
        }
        return !ec && !r.hang_up;
    }
    if (r.body_delay.count() > 0) {
        // A 5-byte body is written as the head plus 2 bytes, then the remaining 3 after the pause;
        // a stop during the pause ends the connection with the body cut short.
        const std::size_t half = r.body.size() / 2;
        asio::write(s, asio::buffer(head + r.body.substr(0, half)), ec);
        if (ec || !st.pause(r.body_delay)) {
            return false;
        }
        asio::write(s, asio::buffer(r.body.substr(half)), ec);
    } else {
        asio::write(s, asio::buffer(head + r.body), ec);
    }
    return !ec && !r.hang_up;
}

template <typename Stream> void serve(State& st, Stream& s) {
    asio::streambuf buf;
    for (;;) {
        HttpRecord record;
        if (!read_request(s, buf, record)) {
            return;
        }
        HttpReply reply;
        HttpTestServer::Handler handler;
        std::size_t index = 0;
        {
            // The record is stored before the handler runs, so a test sees the request even when
            // its reply never comes. The handler is copied under the lock so set_handler can
            // replace it at the same time.
            std::lock_guard lock(st.m);
            index = st.records.size();
            st.records.push_back(record);
            handler = st.options.handler;
        }
        st.cv.notify_all();
        // The handler runs without the lock, so it may call the server's accessors; index is the
        // request's 0-based position across all connections.
        reply = handler(record, index);
        if (!write_reply(st, s, reply)) {
            return;
        }
    }
}

// Forgets the socket before it is closed, so a stop never shuts down a reused descriptor.
void forget_socket(State& st, int fd) {
    std::lock_guard lock(st.m);
    st.open_sockets.erase(std::remove(st.open_sockets.begin(), st.open_sockets.end(), fd),
                          st.open_sockets.end());
}

void run_connection(State& st, tcp::socket socket) {
    // The descriptor is read before the socket is moved into a TLS stream, so it can later be
    // removed from open_sockets.
    const int fd = socket.native_handle();
    boost::system::error_code ec;
    if (st.tls) {
        ssl::stream<tcp::socket> stream(std::move(socket), *st.tls);
        stream.handshake(ssl::stream_base::server, ec);
        // A failed handshake skips serving, but the connection has already been counted and is
        // closed the same way.
        if (!ec) {
            serve(st, stream);
        }
        forget_socket(st, fd);
        stream.lowest_layer().close(ec);
    } else {
        serve(st, socket);
        forget_socket(st, fd);
        socket.close(ec);
    }
}

void accept_loop(State& st) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(st.io);
        // accept blocks until a connection arrives, or until the destructor shuts down the
        // listening socket and makes it return with an error.
        st.acceptor.accept(socket, ec);
        std::lock_guard lock(st.m);
        // stopping is checked under the lock after each accept, so once the destructor has set it,
        // no further connection thread is added.
        if (st.stopping) {
            return;
        }
        if (ec) {
            continue;
        }
        ++st.connections;
        st.open_sockets.push_back(socket.native_handle());
        // The thread holds State by reference, which stays valid because the destructor joins
        // every thread before state_ is released.
        st.threads.emplace_back(
            [&st, s = std::move(socket)]() mutable { run_connection(st, std::move(s)); });
    }
}

} // namespace

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

HttpTestServer::HttpTestServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    if (state_->options.tls) {
        state_->tls.emplace(ssl::context::tls_server);
        state_->tls->use_certificate_chain_file(state_->options.identity.cert);
        state_->tls->use_private_key_file(state_->options.identity.key, ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, which is read back once the socket is listening.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(ep.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(ep);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    std::lock_guard lock(state_->m);
    // The lock is held because the accept loop also appends to the thread list.
    state_->threads.emplace_back([s = state_.get()] { accept_loop(*s); });
}

HttpTestServer::~HttpTestServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->m);
        state_->stopping = true;
        ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : state_->open_sockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    state_->cv.notify_all();
    // Connection threads may still be added until the accept loop has seen the stop.
    for (;;) {
        {
            // Threads are taken out one at a time under the lock and joined outside it, because a
            // finishing connection thread needs the lock in forget_socket.
            std::lock_guard lock(state_->m);
            if (state_->threads.empty()) {
                break;
            }
            threads.push_back(std::move(state_->threads.front()));
            state_->threads.erase(state_->threads.begin());
        }
        threads.back().join();
    }
}

std::uint16_t HttpTestServer::port() const {
    return state_->port;
}

std::string HttpTestServer::origin(std::string_view host) const {
    return fmt::format("{}://{}:{}", state_->options.tls ? "https" : "http", host, state_->port);
}

std::string HttpTestServer::url(std::string_view path_and_query, std::string_view host) const {
    return origin(host) + std::string(path_and_query);
}

void HttpTestServer::set_handler(Handler handler) {
    std::lock_guard lock(state_->m);
    state_->options.handler = std::move(handler);
}

std::vector<HttpRecord> HttpTestServer::requests() const {
    std::lock_guard lock(state_->m);
    return state_->records;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard lock(state_->m);
    return state_->records.size();
}

std::size_t HttpTestServer::connection_count() const {
    std::lock_guard lock(state_->m);
    return state_->connections;
}

bool HttpTestServer::wait_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->m);
    // The predicate is checked before waiting, so a count already reached, or a count of zero,
    // returns true at once.
    return state_->cv.wait_for(lock, limit, [&] { return state_->records.size() >= count; });
}

} // namespace ossivane_core::testing
