// ossivane-market-server: a local market server for trying the program and for the end-to-end
// test. It speaks the server side of the program's interfaces on 127.0.0.1 over plain HTTP: the
// alert, pattern and news streams over WebSocket and the REST endpoints under /api/, with a few
// made-up symbols, and plays a steady script of events: an alert every interval (every third one
// tier A), a pattern alert every third interval and a news article every fourth.
//
//   ossivane-market-server [--port N] [--interval-ms N] [--request-log FILE]
//                          [--quic-cert PEM --quic-key PEM] [--burst N] [--stamp-sends]
//                          [--limit N] [--alerts-only] [--parent-pid N]
//
// --burst sends N alerts per interval; --stamp-sends puts the send time and the alert's number
// into its company name ("sent <ms since the epoch> #<n>") for latency measurements; --limit
// stops after N alerts, counted from the first alert stream that connects; --alerts-only plays
// neither pattern alerts nor news. The server ends with the process that started it
// (--parent-pid names it, so a parent that is already gone is noticed too).
// It prints "listening on http://127.0.0.1:PORT" once it accepts connections, followed by
// " quic://127.0.0.1:PORT" when it also serves the alert stream over QUIC (which needs a
// certificate: the program verifies it, so only a test build that trusts its test CA can use
// it). With
// --request-log every request line and its X-API-Key header are appended to FILE, one line each,
// so a test can see where the key arrived.

#include "market_fixtures.hpp"
#include "quic_test_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using namespace ossivane_market;

namespace {

// Cuts the query off the target; a target without '?' comes back whole, since substr with npos
// keeps the rest.
std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// Reads one numeric query parameter: "/x?limit=30&page=2" with key "page" gives 2. The first pair
// whose key matches decides, so a value that does not parse gives nullopt without looking at later
// pairs. from_chars stops at the first non-digit, so "30x" reads as 30, and a leading '-' is
// accepted.
std::optional<long long> query_number(std::string_view target, std::string_view key) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // The '=' test is needed because a bare "limit" with no '=' has a key part equal to the
        // whole pair and would otherwise match with no value.
        if (pair.substr(0, pair.find('=')) == key && pair.find('=') != std::string_view::npos) {
            const std::string_view value = pair.substr(pair.find('=') + 1);
            long long n = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc{}) {
                return n;
            }
            return std::nullopt;
        }
        // After the last pair there is no '&', so rest becomes empty and the loop ends.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    return std::nullopt;
}

struct Reply {
    http::status status = http::status::ok;
    std::string body;
};

Reply not_found() {
    return {http::status::not_found, R"({"error":"not found"})"};
}

// Holds the REST state that outlives a request. The watchlist is changed by POST and DELETE, and
// next_news numbers the streamed articles. Both are used only by coroutines on the one io_context
// that main runs.
struct Server {
    std::set<std::string> watchlist{"ABCD", "QBNT"};
    std::size_t next_news = 1000;

    // Candles, newest first: one bar per step back from now.
    std::string candles(const Symbol& s, std::string_view target) {
        // The count asked for is clamped to 1..2000 bars, and is 500 when it is absent or does not
        // parse.
        const long long limit =
            std::clamp(query_number(target, "limit").value_or(500), 1LL, 2000LL);
        // The timeframe is text, so it is cut out by hand rather than through query_number. The 10
        // is the length of "timeframe=", and with no following '&' the count is npos, which keeps
        // the rest of the target.
        const std::string_view tf = [&] {
            const std::size_t at = target.find("timeframe=");
            return at == std::string_view::npos
                       ? std::string_view("5s")
                       : target.substr(at + 10, target.find('&', at) - at - 10);
        }();
        // "D" gives daily bars and "1m" minute bars; any other timeframe, including a missing one,
        // gives 5-second bars.
        const auto step = tf == "D"    ? std::chrono::seconds(86400)
                          : tf == "1m" ? std::chrono::seconds(60)
                                       : std::chrono::seconds(5);
        // Flooring to whole seconds makes every bar's timestamp a whole number of seconds.
        const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
        std::string out = "[";
        // The walk goes back in time: each bar's close is the open of the newer bar before it, so
        // the newest bar closes at the symbol's price.
        double close = s.price;
        for (long long i = 0; i < limit; ++i) {
            // The wave takes values from -5 to 5. For i=0 it is 0-5=-5, so open = close + 0.02 *
            // price. For i=1 it is 37%11-5 = -1, so open = close + 0.004 * price.
            const double wave = static_cast<double>((i * 37) % 11) - 5.0;
            const double open = close - wave * 0.004 * s.price;
            // High and low sit 0.3% beyond the bar's body.
            const double high = std::max(open, close) * 1.003;
            const double low = std::min(open, close) * 0.997;
            if (i > 0) {
                out += ",";
            }
            out += fmt::format(
                R"({{"ts":"{}","open":{:.4f},"high":{:.4f},"low":{:.4f},"close":{:.4f},"volume":{}}})",
                rfc3339(now - step * i), open, high, low, close, 1000 + (i * 7919) % 50000);
            close = open;
        }
        return out + "]";
    }

    // The totals of 12 alerts and 6 news match what history pages through. Shares outstanding are
    // twice the float, and the market cap is the price times that. The text fields that the format
    // string leaves unquoted go through json_text.
    std::string profile(const Symbol& s) {
        const auto now = Clock::now();
        return fmt::format(
            R"({{"symbol":"{}","company_name":{},"sector":{},"industry":{},"country":"{}",)"
            R"("is_etf":false,"float_shares":{},"shares_outstanding":{},"market_cap":{},)"
            R"("shortable_shares":{},"last_reverse_split":null,"last_reverse_split_ratio":null,)"
            R"("total_alerts":12,"total_news":6,"first_alert":"{}","last_alert":"{}"}})",
            s.symbol, json_text(s.company), json_text(s.sector), json_text(s.industry), s.country,
            s.float_shares, s.float_shares * 2,
            static_cast<long long>(s.price * s.float_shares * 2), s.float_shares / 3,
            rfc3339(now - std::chrono::hours(24 * 30)), rfc3339(now - std::chrono::minutes(3)));
    }

    // Pages over a fixed history of 12 alerts or 6 articles. With per_page=5 for alerts, pages =
    // (12+4)/5 = 3, and page 3 holds items 10 and 11. A page past the end gives an empty list.
    // per_page is clamped to 1..500 and page is at least 1.
    std::string history(const Symbol& s, std::string_view kind, std::string_view target) {
        const long long total = kind == "alerts" ? 12 : 6;
        const long long per_page =
            std::clamp(query_number(target, "per_page").value_or(50), 1LL, 500LL);
        const long long page = std::max(query_number(target, "page").value_or(1), 1LL);
        const long long pages = (total + per_page - 1) / per_page;
        const auto now = Clock::now();
        std::string items;
        for (long long i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
            if (!items.empty()) {
                items += ",";
            }
            // Item i lies 5i+1 hours back, so the list runs newest first.
            const auto at = now - std::chrono::hours(5 * i + 1);
            items += kind == "alerts"
                         ? api_alert(static_cast<std::size_t>(i), at, s)
                         : fmt::format(R"({{"article_id":"{}-h{}","timestamp":"{}",)"
                                       R"("source":"GlobeNewswire","headline":"{} item {}"}})",
                                       s.symbol, i, rfc3339(at), s.company, i);
        }
        // The list's key follows the kind, "alerts" or "articles"; the page numbers are echoed
        // whether or not the page has items.
        return fmt::format(R"({{"page":{},"pages":{},"total":{},"{}":[{}]}})", page, pages, total,
                           kind == "alerts" ? "alerts" : "articles", items);
    }

    // Routes one request by path. The watchlist path comes before the method check, so it takes
    // any method: POST adds, DELETE removes and anything else lists. Every other path answers only
    // GET, and an unknown path gets 404 JSON.
    Reply answer(const http::request<http::string_body>& req) {
        const std::string_view target(req.target().data(), req.target().size());
        const std::string_view path = path_of(target);
        const auto now = Clock::now();
        if (path == "/api/watchlist/symbols/patterns") {
            if (req.method() != http::verb::post && req.method() != http::verb::delete_) {
                return {http::status::ok, watchlist_json()};
            }
            // The body is {"symbols":["X"]}: take every quoted name in the list.
            const std::string& body = req.body();
            // Only the first bracketed list in the body is read.
            const std::size_t open = body.find('[');
            const std::size_t close = body.find(']');
            if (open == std::string::npos || close == std::string::npos || close < open) {
                return {http::status::bad_request, R"({"error":"symbols missing"})"};
            }
            std::string_view list(body.data() + open + 1, close - open - 1);
            // Takes quoted names in pairs, so commas and spaces between them are skipped.
            // ["X","Y"] yields X, then the remaining ,"Y" yields Y. An unpaired quote ends the
            // loop.
            while (true) {
                const std::size_t a = list.find('"');
                const std::size_t b = a == std::string_view::npos ? a : list.find('"', a + 1);
                if (b == std::string_view::npos) {
                    break;
                }
                const std::string name(list.substr(a + 1, b - a - 1));
                if (req.method() == http::verb::post) {
                    // The watchlist is a set, so adding a name twice or removing an absent one
                    // changes nothing.
                    watchlist.insert(name);
                } else {
                    watchlist.erase(name);
                }
                list = list.substr(b + 1);
            }
            return {http::status::ok, watchlist_json()};
        }
        if (req.method() != http::verb::get) {
            return {http::status::method_not_allowed, R"({"error":"method not allowed"})"};
        }
        if (path == "/api/alerts/recent") {
            // The limit is clamped to 0..200 with 50 by default, but at most 8 alerts are made.
            // Alert i is 2i+1 minutes old, and the symbols cycle through SYMBOLS.
            const long long limit =
                std::clamp(query_number(target, "limit").value_or(50), 0LL, 200LL);
            std::string out = "[";
            for (long long i = 0; i < std::min(limit, 8LL); ++i) {
                out += (i > 0 ? "," : "") +
                       api_alert(static_cast<std::size_t>(i), now - std::chrono::minutes(2 * i + 1),
                                 SYMBOLS[static_cast<std::size_t>(i) % SYMBOLS.size()]);
            }
            return {http::status::ok, out + "]"};
        }
        if (path == "/api/news/recent" || path == "/api/news") {
            // News gives at most 5 articles whatever the limit (0..100, 20 by default).
            const long long limit =
                std::clamp(query_number(target, "limit").value_or(20), 0LL, 100LL);
            // News for a list of symbols: the known ones among "symbols=A,B" (in turn).
            std::vector<const Symbol*> about;
            // Only /api/news filters by symbols. /api/news/recent leaves the list empty and passes
            // nullptr to news_data.
            if (path == "/api/news") {
                const std::size_t at = target.find("symbols=");
                std::string_view list = at == std::string_view::npos
                                            ? std::string_view{}
                                            : target.substr(at + 8, target.find('&', at) - at - 8);
                while (!list.empty()) {
                    // An encoded "%2C" separator is used whenever it appears anywhere in the
                    // remaining list, otherwise a plain comma. "ABCD%2CQBNT" yields ABCD and then
                    // QBNT, and unknown names are dropped.
                    const std::size_t comma = list.find("%2C") != std::string_view::npos
                                                  ? list.find("%2C")
                                                  : list.find(',');
                    if (const Symbol* s = find_symbol(list.substr(0, comma))) {
                        about.push_back(s);
                    }
                    list = comma == std::string_view::npos
                               ? std::string_view{}
                               : list.substr(comma + (list[comma] == ',' ? 1 : 3));
                }
                // A symbol list with no known symbol answers an empty array rather than unfiltered
                // news.
                if (about.empty()) {
                    return {http::status::ok, "[]"};
                }
            }
            std::string out = "[";
            for (long long i = 0; i < std::min(limit, 5LL); ++i) {
                const std::size_t n = static_cast<std::size_t>(i);
                // Article i is 7i+2 minutes old. With symbols given, its symbol rotates through
                // them: for two symbols, articles 0, 2 and 4 go to the first.
                out += (i > 0 ? "," : "") +
                       news_data(n, now - std::chrono::minutes(7 * i + 2), false,
                                 about.empty() ? nullptr : about[n % about.size()]);
            }
            return {http::status::ok, out + "]"};
        }
        constexpr std::string_view news_prefix = "/api/news/";
        // The exact paths /api/news and /api/news/recent were handled above, so this branch only
        // sees article ids. Only "local-N" ids are known, and they answer with full content.
        if (path.starts_with(news_prefix)) {
            const std::string_view id = path.substr(news_prefix.size());
            std::size_t n = 0;
            if (id.starts_with("local-") &&
                std::from_chars(id.data() + 6, id.data() + id.size(), n).ec == std::errc{}) {
                return {http::status::ok, news_data(n, now - std::chrono::minutes(5), true)};
            }
            return not_found();
        }
        constexpr std::string_view candles_prefix = "/api/candles/";
        if (path.starts_with(candles_prefix)) {
            const Symbol* s = find_symbol(path.substr(candles_prefix.size()));
            return s != nullptr ? Reply{http::status::ok, candles(*s, target)} : not_found();
        }
        constexpr std::string_view symbols_prefix = "/api/symbols/";
        // Expects /api/symbols/SYM/WHAT with WHAT being profile, alerts or news. An unknown
        // symbol, a missing second part or any other WHAT gives 404.
        if (path.starts_with(symbols_prefix)) {
            const std::string_view rest = path.substr(symbols_prefix.size());
            const std::size_t slash = rest.find('/');
            const Symbol* s = find_symbol(rest.substr(0, slash));
            if (s == nullptr || slash == std::string_view::npos) {
                return not_found();
            }
            const std::string_view what = rest.substr(slash + 1);
            if (what == "profile") {
                return {http::status::ok, profile(*s)};
            }
            if (what == "alerts" || what == "news") {
                return {http::status::ok, history(*s, what, target)};
            }
        }
        return not_found();
    }

    // The set keeps names sorted and unique, so the list comes out in sorted order.
    std::string watchlist_json() const {
        std::string out = R"({"symbols":[)";
        bool first = true;
        for (const std::string& s : watchlist) {
            out += (first ? "" : ",") + json_text(s);
            first = false;
        }
        return out + "]}";
    }
};

// One open stream: messages queued by the script and written in order.
struct StreamSession {
    // The WebSocket layer is used only for the handshake and for reading; writes go to its next
    // layer.
    websocket::stream<beast::tcp_stream> ws;
    std::deque<std::string> queue;
    // The timer's expiry is parked at the far future, so it acts only as a signal: the writer
    // waits on it and push cancels the wait.
    asio::steady_timer wake;
    // Set by the reader when the client's side fails or closes, and by the writer when a write
    // fails.
    bool closed = false;

    explicit StreamSession(beast::tcp_stream stream)
        : ws(std::move(stream)), wake(ws.get_executor(), asio::steady_timer::time_point::max()) {}

    void push(std::string message) {
        queue.push_back(std::move(message));
        // If the writer is not waiting, the cancel does nothing, but the writer finds the queue
        // non-empty on its next check, so no message is lost.
        wake.cancel();
    }
};

enum class Stream { Alerts, Patterns, News };

// Keeps weak pointers, so a stream's lifetime is owned by its connection's coroutines (the writer
// and the reader each hold a shared_ptr), not by the hub.
struct Hub {
    std::vector<std::weak_ptr<StreamSession>> alerts, patterns, news;

    std::vector<std::weak_ptr<StreamSession>>& of(Stream s) {
        return s == Stream::Alerts ? alerts : (s == Stream::Patterns ? patterns : news);
    }

    void broadcast(Stream stream, const std::string& message) {
        auto& list = of(stream);
        // Entries whose session is gone are pruned on each broadcast; closed sessions that still
        // exist are only skipped.
        std::erase_if(list, [](const auto& w) { return w.expired(); });
        for (const auto& w : list) {
            if (auto s = w.lock(); s && !s->closed) {
                // push takes its argument by value, so each session gets its own copy of the
                // message.
                s->push(message);
            }
        }
    }
};

Server server;
Hub hub;
std::ofstream request_log;
// Every write to the request log takes this lock, and log_request flushes after each line.
std::mutex request_log_mutex;

// Does nothing without --request-log. A missing key is written as "-", and each line is flushed so
// a test reading the file sees it at once.
void log_request(std::string_view method, std::string_view target, std::string_view key) {
    std::lock_guard lock(request_log_mutex);
    if (!request_log.is_open()) {
        return;
    }
    request_log << method << ' ' << target << " key=" << (key.empty() ? "-" : key) << '\n';
    request_log.flush();
}

// The client sends nothing the server needs, but reading is what notices a close or a broken
// connection. The frames are thrown away, and the first error marks the session closed and wakes
// the writer so it can end too.
awaitable<void> read_until_closed(std::shared_ptr<StreamSession> s) {
    beast::flat_buffer buffer;
    try {
        for (;;) {
            co_await s->ws.async_read(buffer, use_awaitable);
            buffer.consume(buffer.size());
        }
    } catch (const std::exception&) {
    }
    s->closed = true;
    s->wake.cancel();
}

// A text frame as a server writes it (unmasked), appended to `out`.
void append_text_frame(std::string& out, std::string_view message) {
    // 0x81 is a final frame carrying text. No mask bit is set, since frames sent from server to
    // client are unmasked.
    out.push_back(static_cast<char>(0x81));
    const std::size_t n = message.size();
    // The length takes 7, 16 or 64 bits, big-endian after the marker. A 300-byte message gives
    // 126, 0x01, 0x2C.
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xff));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((n >> shift) & 0xff));
        }
    }
    out.append(message);
}

awaitable<void> serve_stream(std::shared_ptr<StreamSession> s) {
    // Every queued message goes out in one write: one system call per message capped a flood
    // at a few thousand alerts a second. The server writes nothing else once the stream is open
    // (the client never pings), so its frames can bypass the WebSocket layer.
    std::string batch;
    try {
        while (!s->closed) {
            if (s->queue.empty()) {
                // The expiry is re-armed before each wait because a cancel leaves the timer's
                // earlier wait finished. The queue check and the start of the wait run without
                // interleaving on the single thread, so a push cannot slip between them unnoticed.
                s->wake.expires_at(asio::steady_timer::time_point::max());
                boost::system::error_code ignored;
                co_await s->wake.async_wait(asio::redirect_error(use_awaitable, ignored));
                continue;
            }
            batch.clear();
            // The size cap is checked before each append, so a batch can pass 1 MiB by one
            // message. The rest waits for the next write.
            while (!s->queue.empty() && batch.size() < (1U << 20)) {
                append_text_frame(batch, s->queue.front());
                s->queue.pop_front();
            }
            // The frames are written straight to the TCP layer, skipping the WebSocket layer.
            co_await asio::async_write(s->ws.next_layer(), asio::buffer(batch), use_awaitable);
        }
    } catch (const std::exception&) {
        // The reader may still be waiting at this point; its read fails once the connection goes,
        // and the session is freed when both have ended.
        s->closed = true;
    }
}

awaitable<void> serve_connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request<http::string_body> req;
            // An idle connection may wait five minutes for its next request. The timeout is lifted
            // once a request has arrived, so a slow reply or a long-lived stream is not cut off.
            stream.expires_after(std::chrono::minutes(5));
            co_await http::async_read(stream, buffer, req, use_awaitable);
            stream.expires_never();
            const std::string_view target(req.target().data(), req.target().size());
            const auto key_field = req.find("X-API-Key");
            const std::string_view key =
                key_field == req.end()
                    ? std::string_view{}
                    : std::string_view(key_field->value().data(), key_field->value().size());
            log_request(std::string_view(req.method_string().data(), req.method_string().size()),
                        target, key);
            // An upgrade to an unknown stream path gets a plain 404 and the connection ends.
            if (websocket::is_upgrade(req)) {
                const std::string_view path = path_of(target);
                Stream kind;
                if (path == "/api/ws/alerts") {
                    kind = Stream::Alerts;
                } else if (path == "/api/ws/patterns") {
                    kind = Stream::Patterns;
                } else if (path == "/api/ws/news") {
                    kind = Stream::News;
                } else {
                    http::response<http::string_body> res{http::status::not_found, req.version()};
                    res.body() = "no such stream";
                    res.prepare_payload();
                    co_await http::async_write(stream, res, use_awaitable);
                    co_return;
                }
                // The TCP stream moves into the session, so this coroutine uses only the session
                // from here on.
                auto session = std::make_shared<StreamSession>(std::move(stream));
                co_await session->ws.async_accept(req, use_awaitable);
                // The session joins the hub only after the handshake, so broadcasts reach fully
                // opened streams only.
                hub.of(kind).push_back(session);
                auto ex = co_await asio::this_coro::executor;
                asio::co_spawn(ex, read_until_closed(session), asio::detached);
                // This coroutine becomes the stream's writer and returns only when the stream is
                // closed.
                co_await serve_stream(session);
                co_return;
            }
            const Reply reply = server.answer(req);
            http::response<http::string_body> res{reply.status, req.version()};
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = reply.body;
            res.prepare_payload();
            co_await http::async_write(stream, res, use_awaitable);
            // Without keep-alive the sending side is shut down after the reply so the client sees
            // the end of the response.
            if (!res.keep_alive()) {
                stream.socket().shutdown(tcp::socket::shutdown_send);
                co_return;
            }
        }
    } catch (const std::exception&) {
    }
}

awaitable<void> accept_loop(tcp::acceptor acceptor) {
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        // No-delay sends small frames at once rather than holding them back to join later data.
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket)),
                       asio::detached);
    }
}

struct Script {
    std::chrono::milliseconds interval;
    std::size_t burst = 1;
    // With a limit, the script ends after that many alerts.
    std::size_t limit = 0; // 0: no end
    bool alerts_only = false;
    bool stamp_sends = false;
};

// True while at least one alert stream is open.
bool alert_listener() {
    return std::any_of(hub.alerts.begin(), hub.alerts.end(), [](const auto& w) {
        const auto s = w.lock();
        return s && !s->closed;
    });
}

awaitable<void> play_script(Script script) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A limited script counts from the first listener, so none of its alerts goes unheard.
    while (script.limit > 0 && !alert_listener()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(use_awaitable);
    }
    // Ticks on a fixed schedule: a late tick is followed at once by the next, so the rate holds.
    auto next = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    for (std::size_t n = 0; script.limit == 0 || sent < script.limit; ++n) {
        next += script.interval;
        timer.expires_at(next);
        co_await timer.async_wait(use_awaitable);
        const auto now = Clock::now();
        // A burst stops early at the limit. A limit of 10 with a burst of 4 sends 4, 4 and 2 over
        // three ticks.
        for (std::size_t i = 0; i < script.burst && (script.limit == 0 || sent < script.limit);
             ++i) {
            // The stamp is taken for each alert just before it is broadcast, so every alert in a
            // burst gets its own send time.
            const std::optional<long long> stamp =
                script.stamp_sends ? std::optional<long long>(
                                         std::chrono::duration_cast<std::chrono::milliseconds>(
                                             Clock::now().time_since_epoch())
                                             .count())
                                   : std::nullopt;
            // Alerts are numbered by the running count sent, not by tick, so alert_row sees 0, 1,
            // 2 and so on across bursts.
            hub.broadcast(Stream::Alerts,
                          R"({"type":"Alert","data":)" + alert_row(sent++, now, stamp) + "}");
        }
        if (script.alerts_only) {
            continue;
        }
        // Pattern alerts go out on ticks 1, 4, 7 and so on, and news on ticks 2, 6, 10 and so on.
        // Streamed article numbers start at next_news's 1000.
        if (n % 3 == 1) {
            hub.broadcast(Stream::Patterns,
                          R"({"type":"Pattern","data":)" + pattern_data(n, now) + "}");
        }
        if (n % 4 == 2) {
            hub.broadcast(Stream::News, R"({"type":"Article","data":)" +
                                            news_data(server.next_news++, now) + "}");
        }
    }
}

// One QUIC connection: the authentication line answered "ok" (its key logged as the request
// log's QUIC line), then the alert script on a stream per message until the client leaves.
ossivane_core::Task<void> quic_session(ossivane_core::testing::QuicServerSession& s,
                                       std::chrono::milliseconds interval) {
    // Trailing CR and LF are stripped before the line is logged, with "QUIC" in the method's place
    // and the line as its target.
    std::string auth = co_await s.read_auth_line();
    while (!auth.empty() && (auth.back() == '\n' || auth.back() == '\r')) {
        auth.pop_back();
    }
    log_request("QUIC", auth, "");
    s.reply("{\"status\":\"ok\"}\n");
    // Each QUIC session counts its alerts from 0 on its own timer, apart from the WebSocket
    // script, and ignores --burst, --limit and --stamp-sends.
    for (std::size_t n = 0;; ++n) {
        co_await s.sleep(interval);
        const std::string message = R"({"type":"Alert","data":)" + alert_row(n, Clock::now()) + "}";
        // A negative result from send_message ends the session; it is taken as the client having
        // left.
        if (co_await s.send_message(message) < 0) {
            co_return;
        }
    }
}

// Accepts only values that are not negative. Only the parse error is checked, so "5x" reads as 5.
bool number_arg(const char* text, long long& out) {
    const std::string_view s(text);
    return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc{} && out >= 0;
}

} // namespace

int main(int argc, char** argv) {
    // The server ends with its parent, however the parent ends (a kill included).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Port 0 lets the system pick a free port; the port actually bound is read back after binding.
    long long port = 0;
    long long interval_ms = 1000;
    long long burst = 1;
    long long limit = 0;
    long long parent = -1;
    bool alerts_only = false;
    bool stamp_sends = false;
    std::string quic_cert;
    std::string quic_key;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const bool has_value = i + 1 < argc;
        // The empty branches do their work in the condition. A value that fails its check, such as
        // --port 70000 or --burst 0, falls through to the usage message.
        if (arg == "--port" && has_value && number_arg(argv[++i], port) && port < 65536) {
        } else if (arg == "--interval-ms" && has_value && number_arg(argv[++i], interval_ms) &&
                   interval_ms > 0) {
        } else if (arg == "--request-log" && has_value) {
            // The log is opened for appending, so earlier lines stay.
            request_log.open(argv[++i], std::ios::app);
            if (!request_log) {
                std::fprintf(stderr, "cannot open the request log %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--burst" && has_value && number_arg(argv[++i], burst) && burst > 0) {
        } else if (arg == "--stamp-sends") {
            stamp_sends = true;
        } else if (arg == "--alerts-only") {
            alerts_only = true;
        } else if (arg == "--limit" && has_value && number_arg(argv[++i], limit)) {
        } else if (arg == "--parent-pid" && has_value && number_arg(argv[++i], parent)) {
        } else if (arg == "--quic-cert" && has_value) {
            quic_cert = argv[++i];
        } else if (arg == "--quic-key" && has_value) {
            quic_key = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: ossivane-market-server [--port N] [--interval-ms N] "
                         "[--request-log FILE] [--quic-cert PEM --quic-key PEM] [--burst N] "
                         "[--stamp-sends] [--limit N] [--alerts-only] [--parent-pid N]\n");
            return 2;
        }
    }
    // A parent that ended before the line above is noticed here: we have been handed on.
    if (parent >= 0 && getppid() != static_cast<pid_t>(parent)) {
        return 0;
    }
    try {
        asio::io_context io;
        // Binds to loopback only. The acceptor is listening once constructed, so clients that
        // connect before io.run starts are queued.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                 static_cast<unsigned short>(port)));
        const unsigned short bound = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(std::move(acceptor)), asio::detached);
        // Neither spawned coroutine runs until io.run.
        asio::co_spawn(
            io,
            play_script({std::chrono::milliseconds(interval_ms), static_cast<std::size_t>(burst),
                         static_cast<std::size_t>(limit), alerts_only, stamp_sends}),
            asio::detached);
        asio::signal_set signals(io, SIGINT, SIGTERM);
        // SIGINT or SIGTERM stops the loop, and main returns 0.
        signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
        std::unique_ptr<ossivane_core::testing::QuicTestServer> quic;
        std::string quic_note;
        // Giving either file starts the QUIC server; both are passed to it as given.
        if (!quic_cert.empty() || !quic_key.empty()) {
            ossivane_core::testing::QuicServerOptions options;
            options.cert_file = quic_cert;
            options.key_file = quic_key;
            options.idle_timeout = std::chrono::minutes(10);
            quic = std::make_unique<ossivane_core::testing::QuicTestServer>(options);
            const std::chrono::milliseconds interval(interval_ms);
            quic->set_script([interval](ossivane_core::testing::QuicServerSession& s) {
                return quic_session(s, interval);
            });
            quic_note = " " + quic->url();
        }
        // The line a caller waits for. It is printed only after binding, with the bound port.
        std::printf("listening on http://127.0.0.1:%u%s\n", static_cast<unsigned>(bound),
                    quic_note.c_str());
        // The flush is needed because stdout to a pipe is block-buffered, and a waiting caller
        // would otherwise not see the line.
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ossivane-market-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
