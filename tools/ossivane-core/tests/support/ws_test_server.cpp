/*
 * Runs a loopback WebSocket server on its own thread with one io_context. An accept coroutine adds
 * a WsSessionRecord for each connection and spawns a session. The session can do TLS, reads the
 * HTTP request, and either refuses or lets Beast send the 101; it then runs a script writer and a
 * frame reader side by side until one of them ends. Test threads read and wait on the records
 * under State::mutex, and every record change notifies State::changed. play() reaches a live
 * connection through a weak_ptr in State::live and wakes its writer by posting a channel send to
 * the server thread.
 */
#include "ws_test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ossivane_core::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using namespace boost::asio::experimental::awaitable_operators;

// The status code goes first as two big-endian bytes, then the reason: 1000 gives bytes 0x03 0xE8.
WsStep WsStep::close(std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xff);
    payload += reason;
    return of(Kind::Frame, 0x8, std::move(payload));
}

std::string server_frame(std::uint8_t opcode, std::string_view payload) {
    std::string out;
    // 0x80 sets FIN, so each frame stands whole; the mask bit stays clear because server frames
    // are unmasked.
    out += static_cast<char>(0x80 | opcode);
    std::uint64_t size = payload.size();
    // Lengths under 126 fit in the second byte. Up to 65535, marker 126 is followed by 16 bits
    // big-endian, and larger lengths follow marker 127 as 64 bits. For example, 300 bytes gives
    // 0x7E 0x01 0x2C.
    if (size < 126) {
        out += static_cast<char>(size);
    } else if (size < 65536) {
        out += static_cast<char>(126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += static_cast<char>((size >> shift) & 0xff);
        }
    }
    out += payload;
    return out;
}

namespace {

// One connection's pending script steps, reachable from play() while the connection lives.
struct Live {
    // Capacity one holds a single pending wake, so try_send never blocks and a wake sent before
    // the writer waits is kept; more wakes are dropped while one is pending.
    explicit Live(asio::io_context& ioc) : wake(ioc, 1) {}
    std::deque<WsStep> steps; // guarded by State::mutex
    asio::experimental::channel<void(error_code)> wake;
};

} // namespace

// Shared by the test thread and the server thread: records and live are guarded by mutex, and
// changed is notified after each record change so wait_until checks again.
struct WsTestServer::State {
    asio::io_context ioc;
    Options options;
    tcp::acceptor acceptor{ioc};
    std::unique_ptr<ssl::context> tls;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<WsSessionRecord> records;
    // Indexed by connection number. The pointers are weak, so a finished session's Live is freed
    // and play() finds it gone.
    std::vector<std::weak_ptr<Live>> live;

    // Changes the record under the lock, then notifies after releasing it, so waiters that wake do
    // not block at once on the mutex.
    template <typename F> void update(std::size_t index, F&& change) {
        {
            std::lock_guard lock(mutex);
            change(records[index]);
        }
        changed.notify_all();
    }

    void end(std::size_t index) {
        update(index, [](WsSessionRecord& r) {
            // Only the first end counts, so ended_at keeps the earliest time.
            if (!r.ended) {
                r.ended = true;
                r.ended_at = std::chrono::steady_clock::now();
            }
        });
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> session(std::size_t index, tcp::socket socket, WsPlan plan);
    template <typename Stream>
    asio::awaitable<void> serve(std::size_t index, Stream& stream, WsPlan plan);
    template <typename Stream>
    asio::awaitable<void> run_script(std::size_t index, Stream& stream, std::shared_ptr<Live> live);
    template <typename Stream>
    asio::awaitable<void> read_frames(std::size_t index, Stream& stream, beast::flat_buffer& buffer,
                                      std::shared_ptr<Live> live, bool answer_close);
};

asio::awaitable<void> WsTestServer::State::accept_loop() {
    for (;;) {
        // as_tuple returns errors as values. operation_aborted is the only error that ends the
        // loop; other failed accepts are skipped.
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted) {
                co_return;
            }
            continue;
        }
        std::size_t index;
        {
            std::lock_guard lock(mutex);
            // The index is taken and the record pushed under one lock, so connection i is
            // records[i] and live[i], and options.plan sees accept order.
            index = records.size();
            WsSessionRecord record;
            record.accepted_at = std::chrono::steady_clock::now();
            records.push_back(std::move(record));
        }
        changed.notify_all();
        // options.plan is called on the server thread.
        WsPlan plan = options.plan(index);
        asio::co_spawn(ioc, session(index, std::move(socket), std::move(plan)), asio::detached);
    }
}

asio::awaitable<void> WsTestServer::State::session(std::size_t index, tcp::socket socket,
                                                   WsPlan plan) {
    if (!options.tls) {
        co_await serve(index, socket, std::move(plan));
    } else {
        ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        // A failed TLS handshake only sets tls_failed; both branches then fall through to
        // end(index).
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server,
                                                    asio::as_tuple(asio::use_awaitable));
        if (ec) {
            update(index, [](WsSessionRecord& r) { r.tls_failed = true; });
        } else {
            co_await serve(index, stream, std::move(plan));
        }
    }
    // Every branch above that completes reaches this line, so ended marks the coroutine's finish.
    end(index);
}

template <typename Stream>
asio::awaitable<void> WsTestServer::State::serve(std::size_t index, Stream& stream, WsPlan plan) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The buffer may hold bytes read past the request. It is passed on to read_frames so frames
    // sent right behind the handshake are not lost.
    auto [read_ec, read_size] =
        co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)read_size;
    // A client that never sends a whole request leaves got_request false, and the session just
    // ends.
    if (read_ec) {
        co_return;
    }
    update(index, [&](WsSessionRecord& r) {
        r.got_request = true;
        r.method = std::string(request.method_string());
        r.target = std::string(request.target());
        for (const auto& field : request) {
            r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
    });
    // The delay comes after the request is recorded and before either a refusal or the 101.
    if (plan.handshake_delay.count() > 0) {
        asio::steady_timer timer(ioc, plan.handshake_delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (plan.refuse_status != 0) {
        std::string reason = plan.refuse_reason;
        if (reason.empty()) {
            // With no phrase given, the status's standard one is used; for example, 403 gives
            // "Forbidden".
            reason = http::obsolete_reason(static_cast<http::status>(plan.refuse_status));
        }
        // Written by hand so any status and phrase go out verbatim; Content-Length 0 and
        // Connection: close tell the client that no body follows.
        std::string answer = "HTTP/1.1 " + std::to_string(plan.refuse_status) + " " + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(answer),
                                   asio::as_tuple(asio::use_awaitable));
        error_code ignored;
        beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
    }
    // Beast only answers the handshake. ws borrows stream by reference and is not used after this,
    // so frames go out and come in raw.
    websocket::stream<Stream&, false> ws(stream);
    auto [accept_ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_ec) {
        co_return;
    }
    // The steps and the Live entry are set under the same lock as upgraded. A play() that saw
    // upgraded therefore always finds Live in place.
    auto live = std::make_shared<Live>(ioc);
    {
        std::lock_guard lock(mutex);
        live->steps.assign(plan.steps.begin(), plan.steps.end());
        // live grows only on upgrade; slots for connections that never upgraded stay empty.
        if (this->live.size() <= index) {
            this->live.resize(index + 1);
        }
        this->live[index] = live;
        records[index].upgraded = true;
    }
    changed.notify_all();
    // || runs both and cancels the other when one finishes. A Reset or Drop ends the script and so
    // the reader; a read error or EOF ends the reader and so the script.
    co_await (run_script(index, stream, live) ||
              read_frames(index, stream, buffer, live, plan.answer_close));
    error_code ignored;
    // Closes the TCP socket directly, with no Close frame and no TLS close_notify.
    beast::get_lowest_layer(stream).close(ignored);
}

template <typename Stream>
asio::awaitable<void> WsTestServer::State::run_script(std::size_t index, Stream& stream,
                                                      std::shared_ptr<Live> live) {
    (void)index;
    auto& socket = beast::get_lowest_layer(stream);
    // A failed write or a cancelled wait throws and ends the script quietly.
    try {
        for (;;) {
            // Steps are taken one at a time under the lock, so play() and the reader can append
            // while an earlier step is still awaited.
            std::optional<WsStep> step;
            {
                std::lock_guard lock(mutex);
                if (!live->steps.empty()) {
                    step = std::move(live->steps.front());
                    live->steps.pop_front();
                }
            }
            if (!step) {
                // Empty script: sleep until play() or the reader sends a wake, then look again.
                co_await live->wake.async_receive(asio::use_awaitable);
                continue;
            }
            switch (step->kind) {
            case WsStep::Kind::Frame: {
                std::string frame = server_frame(step->opcode, step->data);
                {
                    std::lock_guard lock(mutex);
                    // Stamped before the write starts, so a write that stalls still shows when it
                    // began.
                    records[index].sent_at.push_back(std::chrono::steady_clock::now());
                }
                co_await asio::async_write(stream, asio::buffer(frame), asio::use_awaitable);
                break;
            }
            case WsStep::Kind::Raw:
                co_await asio::async_write(stream, asio::buffer(step->data), asio::use_awaitable);
                break;
            case WsStep::Kind::Pause: {
                asio::steady_timer timer(ioc, step->pause);
                co_await timer.async_wait(asio::use_awaitable);
                break;
            }
            case WsStep::Kind::PauseUntil: {
                // until() is called only now, so a step that is reached late does not move later
                // absolute times.
                asio::steady_timer timer(ioc, step->until());
                co_await timer.async_wait(asio::use_awaitable);
                break;
            }
            case WsStep::Kind::AwaitFrames:
                for (;;) {
                    {
                        std::lock_guard lock(mutex);
                        // Counts every frame on this connection, including frames sent before this
                        // step. The reader's wake after each frame makes this check run again.
                        if (records[index].frames.size() >= step->count) {
                            break;
                        }
                    }
                    co_await live->wake.async_receive(asio::use_awaitable);
                }
                break;
            case WsStep::Kind::Fin: {
                error_code ignored;
                // Half-close: the peer reads EOF, while this side keeps reading its frames.
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                break;
            }
            case WsStep::Kind::Reset: {
                error_code ignored;
                // Linger on with a zero timeout makes close send RST instead of FIN.
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
                co_return;
            }
            case WsStep::Kind::Drop: {
                error_code ignored;
                socket.close(ignored);
                co_return;
            }
            }
        }
    } catch (const boost::system::system_error&) {
    }
}

template <typename Stream>
asio::awaitable<void>
WsTestServer::State::read_frames(std::size_t index, Stream& stream, beast::flat_buffer& buffer,
                                 std::shared_ptr<Live> live, bool answer_close) {
    // Reads until at least count bytes are buffered, keeping earlier bytes, so a frame split
    // across reads is parsed only once it is whole.
    auto ensure = [&](std::size_t count) -> asio::awaitable<void> {
        while (buffer.size() < count) {
            std::size_t got =
                co_await stream.async_read_some(buffer.prepare(64 * 1024), asio::use_awaitable);
            buffer.commit(got);
        }
    };
    auto byte_at = [&](std::size_t i) {
        return static_cast<unsigned char>(static_cast<const char*>(buffer.data().data())[i]);
    };
    try {
        for (;;) {
            co_await ensure(2);
            WsFrame frame;
            frame.fin = (byte_at(0) & 0x80) != 0;
            frame.opcode = byte_at(0) & 0x0f;
            frame.masked = (byte_at(1) & 0x80) != 0;
            // The reverse of server_frame's length rules: 126 means 16 bits follow and 127 means
            // 64 bits. header counts the bytes before any mask key.
            std::uint64_t size = byte_at(1) & 0x7f;
            std::size_t header = 2;
            if (size == 126) {
                co_await ensure(4);
                size = (std::uint64_t{byte_at(2)} << 8) | byte_at(3);
                header = 4;
            } else if (size == 127) {
                co_await ensure(10);
                size = 0;
                for (std::size_t i = 2; i < 10; ++i) {
                    size = (size << 8) | byte_at(i);
                }
                header = 10;
            }
            // The mask key comes right after the length, and the payload follows it.
            std::size_t mask_at = header;
            if (frame.masked) {
                header += 4;
            }
            // The whole frame is buffered before it is decoded, so a large declared length waits
            // for that many bytes.
            co_await ensure(header + size);
            frame.payload.resize(size);
            for (std::size_t i = 0; i < size; ++i) {
                unsigned char b = byte_at(header + i);
                if (frame.masked) {
                    // Client masking XORs byte i with mask byte i mod 4, and the same XOR undoes
                    // it; payload byte 5 uses mask byte 1.
                    b ^= byte_at(mask_at + (i % 4));
                }
                frame.payload[i] = static_cast<char>(b);
            }
            buffer.consume(header + size);
            bool is_close = frame.opcode == 0x8;
            // A copy, because frame is moved into the record on the next line.
            std::string close_payload = frame.payload;
            update(index, [&](WsSessionRecord& r) { r.frames.push_back(std::move(frame)); });
            // Echoes only the status code (the first two bytes, or nothing if the client sent
            // none), then FIN. Both are queued after any steps already pending.
            if (is_close && answer_close) {
                std::lock_guard lock(mutex);
                live->steps.push_back(
                    WsStep::of(WsStep::Kind::Frame, 0x8, close_payload.substr(0, 2)));
                live->steps.push_back(WsStep::fin());
            }
            // Wakes the writer for new steps and for AwaitFrames. A wake dropped because one is
            // pending is enough, since the writer checks state again.
            live->wake.try_send(error_code{});
        }
    } catch (const boost::system::system_error&) {
    }
}

WsTestServer::WsTestServer() : WsTestServer(Options{}) {}

WsTestServer::WsTestServer(Options options) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    if (s.options.tls) {
        // These loads throw if the files are unusable, so a bad identity fails in the constructor.
        s.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        s.tls->use_certificate_chain_file(s.options.identity.cert);
        s.tls->use_private_key_file(s.options.identity.key, ssl::context::pem);
    }
    // Port 0 lets the system choose a free port; port() reads it back from the acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
    // Queued before the thread starts, so accepting begins as soon as ioc.run() does.
    asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
    // The reference to s stays valid because the destructor joins this thread before state_ is
    // released.
    s.thread = std::thread([&s] { s.ioc.run(); });
}

WsTestServer::~WsTestServer() {
    // stop() makes run() return with work still pending; connections open at that moment are never
    // marked ended.
    state_->ioc.stop();
    state_->thread.join();
}

std::uint16_t WsTestServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string WsTestServer::url(std::string_view path_and_query, std::string_view host) const {
    return std::string(state_->options.tls ? "wss://" : "ws://") + std::string(host) + ":" +
           std::to_string(port()) + std::string(path_and_query);
}

void WsTestServer::play(std::size_t session, std::vector<WsStep> steps) {
    // The client may act on the 101 before this side has registered the connection.
    (void)wait_until([&](const auto& r) {
        return r.size() > session && (r[session].upgraded || r[session].ended);
    });
    std::shared_ptr<Live> live;
    {
        std::lock_guard lock(state_->mutex);
        // Checked against size, because connections that never upgraded may lie past the end of
        // live.
        if (session < state_->live.size()) {
            live = state_->live[session].lock();
        }
        if (!live) {
            return;
        }
        for (auto& step : steps) {
            live->steps.push_back(std::move(step));
        }
    }
    // Posted so that try_send runs on the server thread, the only thread that touches the channel.
    asio::post(state_->ioc, [live] { live->wake.try_send(error_code{}); });
}

std::vector<WsSessionRecord> WsTestServer::sessions() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock, so the caller sees one consistent moment.
    return state_->records;
}

std::size_t WsTestServer::session_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->records.size();
}

WsSessionRecord WsTestServer::session(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    // An index out of range gives a default record rather than throwing.
    return index < state_->records.size() ? state_->records[index] : WsSessionRecord{};
}

bool WsTestServer::wait_until(const std::function<bool(const std::vector<WsSessionRecord>&)>& ready,
                              std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked under the lock first and again after each notification, so a
    // condition that already holds returns at once.
    return state_->changed.wait_for(lock, limit, [&] { return ready(state_->records); });
}

bool WsTestServer::wait_sessions(std::size_t count, std::chrono::milliseconds limit) const {
    return wait_until([&](const auto& r) { return r.size() >= count; }, limit);
}

bool WsTestServer::wait_upgraded(std::size_t session, std::chrono::milliseconds limit) const {
    return wait_until([&](const auto& r) { return r.size() > session && r[session].upgraded; },
                      limit);
}

bool WsTestServer::wait_frames(std::size_t session, std::size_t count,
                               std::chrono::milliseconds limit) const {
    return wait_until(
        [&](const auto& r) { return r.size() > session && r[session].frames.size() >= count; },
        limit);
}

bool WsTestServer::wait_ended(std::size_t session, std::chrono::milliseconds limit) const {
    return wait_until([&](const auto& r) { return r.size() > session && r[session].ended; }, limit);
}

} // namespace ossivane_core::testing
