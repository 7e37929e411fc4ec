#pragma once
// A loopback HTTP/1.1 server for tests, on 127.0.0.1 and an ephemeral port, plain or TLS
// (certificate from test_certs). It records every request as it arrived (request line, headers
// in order, body) and answers each with a scripted reply: any status and reason phrase, headers,
// body, a pause before the head or in the middle of the body, a hang-up after it, or no answer
// at all.
// Run a second instance for "another origin"; pointed at by http_proxy it serves as a proxy that
// records the absolute-form request lines it receives.

#include "test_certs.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossivane_core::testing {

struct HttpRecord {
    std::string request_line; // "GET /api/x?y=1 HTTP/1.1", exactly as sent
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    std::string reason = "OK"; // sent as it stands, whatever the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds head_delay{0}; // wait before anything is written
    std::chrono::milliseconds body_delay{0}; // wait after the head and half of the body
    bool never_answer = false;               // keep the connection open, send nothing
    bool chunked = false; // the body in chunks of 64 KiB, without a Content-Length
    bool hang_up = false; // end the connection once the reply is written, whatever it announced

    static HttpReply json(std::string body, int status = 200, std::string reason = "OK");
    static HttpReply text(int status, std::string reason, std::string body,
                          std::string content_type = "text/plain");
    // A redirect with a Location header.
    static HttpReply redirect(int status, std::string location);
};

class HttpTestServer {
  public:
    // The reply to request number i (0-based, in arrival order over all connections).
    using Handler = std::function<HttpReply(const HttpRecord&, std::size_t)>;

    struct Options {
        bool tls = false;
        CertPair identity = test_certs().localhost;
        Handler handler = [](const HttpRecord&, std::size_t) { return HttpReply::json("null"); };
    };

    HttpTestServer();
    explicit HttpTestServer(Options options);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://HOST:PORT", without a trailing slash.
    std::string origin(std::string_view host = "127.0.0.1") const;
    // The origin followed by path_and_query.
    std::string url(std::string_view path_and_query, std::string_view host = "127.0.0.1") const;

    // Replaces the handler for requests from now on.
    void set_handler(Handler handler);

    std::vector<HttpRecord> requests() const;
    std::size_t request_count() const;
    // TCP connections accepted so far (a request that was refused before sending shows none).
    std::size_t connection_count() const;
    // Waits (up to `limit`) until `count` requests have arrived; false on time-out.
    bool wait_requests(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace ossivane_core::testing
