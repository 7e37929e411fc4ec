/*
 * Tests the REST client. The pure helpers are checked directly: address encoding, status and error
 * texts, body decoding, JSON output and the redirect policy. perform_request and send_request are
 * checked against HttpTestServer instances on loopback. Each server records what it received, so
 * tests check both the outcome and the exact request line, headers and body that were sent, and
 * count connections or requests to show when nothing was sent. Handlers pick a reply from the
 * request target and set delays, hang-ups, redirects, chunking or TLS identities on the reply or
 * the server options.
 */
#include "http_test_server.hpp"
#include "rest/rest_client.hpp"
#include "rest_test_support.hpp"
#include "test_certs.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;
using ossivane_core::testing::HttpRecord;
using ossivane_core::testing::HttpReply;
using ossivane_core::testing::HttpTestServer;

namespace {

// Wraps a handler in server options, turning on TLS only when asked.
HttpTestServer::Options answering(HttpTestServer::Handler handler, bool tls = false) {
    HttpTestServer::Options o;
    o.tls = tls;
    o.handler = std::move(handler);
    return o;
}

// Builds a GET by default; the key is set only when one is given.
HttpRequest get(std::string url, std::optional<std::string> key = std::nullopt) {
    HttpRequest r;
    r.url = std::move(url);
    r.api_key = std::move(key);
    return r;
}

// Flattens an outcome for messages and comparisons: the error's text, or the status of a response
// that arrived.
std::string error_text(const HttpOutcome& outcome) {
    if (const auto* e = std::get_if<HttpError>(&outcome)) {
        return e->text();
    }
    return "status " + std::to_string(std::get<HttpResponse>(outcome).status);
}

} // namespace

TEST(RestAddress, ValuesArePercentEncodedByteForByte) {
    struct Case {
        std::string_view value;
        const char* query;
        const char* segment;
    } cases[] = {
        {"AAPL", "AAPL", "AAPL"},
        {"BRK/B", "BRK%2FB", "BRK%2FB"},
        {"BRK B", "BRK%20B", "BRK%20B"},
        {"a-b.c_d~e", "a-b.c_d~e", "a-b.c_d~e"},
        {"&#,?=+%", "%26%23%2C%3F%3D%2B%25", "%26%23%2C%3F%3D%2B%25"},
        {"é", "%C3%A9", "%C3%A9"},
        {"", "", ""},
        {".", ".", "%2E"},
        {"..", "..", "%2E%2E"},
        {"...", "...", "%2E%2E%2E"},
        {"..a", "..a", "..a"},
        {std::string_view("a\0b", 3), "a%00b", "a%00b"},
    };
    // percent_encode leaves letters, digits and -._~ alone and writes every other byte as %XX,
    // including multi-byte characters and NUL. encode_path_segment does the same and also encodes
    // a segment made only of dots, so . and .. can't act as path steps, while ..a is left as it
    // is.
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.value), c.query) << c.value;
        EXPECT_EQ(encode_path_segment(c.value), c.segment) << c.value;
    }
}

// status_text uses its own phrase table and writes <unknown status code> for any code it lacks,
// even in ranges such as 2xx. The failure text adds the body after a colon whenever one is passed,
// even an empty one.
TEST(RestStatus, OurReasonPhrasesAndTheFixedErrorTexts) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_failed_text(404), "API returned status 404 Not Found");
    EXPECT_EQ(status_failed_text(404, "gone"), "API returned status 404 Not Found: gone");
    EXPECT_EQ(status_failed_text(500, ""), "API returned status 500 Internal Server Error: ");

    const std::string url = "http://h/api/x";
    // Request failures get the HTTP request failed prefix and name the url only when the error
    // carries one; a Client error gives just the bare builder error text.
    EXPECT_EQ(request_failed_text({HttpError::Kind::Builder, std::nullopt}),
              "HTTP request failed: builder error");
    EXPECT_EQ(request_failed_text({HttpError::Kind::Builder, url}),
              "HTTP request failed: builder error for url (http://h/api/x)");
    EXPECT_EQ(request_failed_text({HttpError::Kind::Send, url}),
              "HTTP request failed: error sending request for url (http://h/api/x)");
    EXPECT_EQ(request_failed_text({HttpError::Kind::Redirect, url}),
              "HTTP request failed: error following redirect for url (http://h/api/x)");
    EXPECT_EQ(request_failed_text({HttpError::Kind::Client, std::nullopt}), "builder error");
    EXPECT_EQ(parse_failed_text({HttpError::Kind::Decode, std::nullopt}),
              "Failed to parse response: error decoding response body");
    EXPECT_EQ(parse_failed_text({HttpError::Kind::Body, std::nullopt}),
              "Failed to parse response: request or response body error");
    // The TooLarge error names the bound it carries, here MAX_RESPONSE_BODY of 32 MiB.
    EXPECT_EQ(parse_failed_text({HttpError::Kind::TooLarge, std::nullopt, MAX_RESPONSE_BODY}),
              "Failed to parse response: response body larger than 33554432 bytes");
}

TEST(RestBodyText, CharsetByteOrderMarkAndMalformedBytes) {
    struct Case {
        std::string body;
        std::string content_type;
        std::string text;
    } cases[] = {
        {"plain", "", "plain"},
        {"caf\xC3\xA9", "text/plain; charset=utf-8", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain; charset=\"iso-8859-1\"", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain", "caf\xEF\xBF\xBD"},
        {"caf\xE9", "text/plain; charset=no-such-charset", "caf\xEF\xBF\xBD"},
        {"\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
        {std::string("\xFF\xFEo\0k\0", 6), "", "ok"},
        {std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=utf-8", "ok"},
    };
    // A leading byte order mark decides the encoding over any declared charset, and UTF-16 in
    // either byte order is converted. Otherwise a declared ISO-8859-1, in any case and quoted or
    // not, is converted. With no charset or an unknown one, the body is read as UTF-8 and invalid
    // bytes are replaced.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
    }
}

TEST(RestJson, GenericValuesAreWrittenCompactWithSortedKeys) {
    struct Case {
        const char* body;
        const char* page; // nullptr: decoding error
    } cases[] = {
        {"null", "null"},
        {" [] ", "[]"},
        {R"({"total":2,"page":1})", R"({"page":1,"total":2})"},
        {R"({"b":1,"a":{"d":[1,-2,3.5],"c":"x"},"b":7})",
         R"({"a":{"c":"x","d":[1,-2,3.5]},"b":7})"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"", nullptr},
        {"<html>no</html>", nullptr},
        {"[1] [2]", nullptr},
        {"\"\xFF\"", nullptr},
    };
    // Objects are written with sorted keys and no spaces, and a repeated key keeps its last value,
    // so b ends as 7. Integers at both ends of the 64-bit ranges come back digit for digit. Empty
    // text, HTML, two values in a row and invalid UTF-8 inside a string all fail with the same
    // decoding error.
    for (const auto& c : cases) {
        auto value = read_response_json(c.body);
        if (c.page == nullptr) {
            ASSERT_TRUE(std::holds_alternative<HttpError>(value)) << c.body;
            EXPECT_EQ(std::get<HttpError>(value).text(), "error decoding response body");
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ossivane_core::BufferedValue>(value)) << c.body;
        Reply reply = json_result_response(std::move(std::get<0>(value)));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, c.page);
    }
    // Nesting 200 arrays deep is also refused as a decoding error.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_TRUE(std::holds_alternative<HttpError>(read_response_json(deep)));
}

// ---------------------------------------------------------------------------------------------
// The client against loopback servers

class RestClient : public ::testing::Test {
  protected:
    // Held per test so that TheProxyVariableIsHonoured can set proxy variables through it.
    ProxyVariables proxy_;
};

TEST_F(RestClient, SendsAcceptAndTheKeyOnlyWhenPresentAndNotEmpty) {
    HttpTestServer server;
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> sent;
    } cases[] = {{std::nullopt, std::nullopt},
                 {"", std::nullopt},
                 {"k-123", "k-123"},
                 {"with\ttab", "with\ttab"}};
    // Each case sends exactly one request, so the i-th recorded request belongs to the i-th case.
    // The key header is left out both when the key is absent and when it is empty, and a tab
    // inside the key is sent as it is.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto outcome = perform_request(get(server.url("/api/x"), cases[i].key));
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << error_text(outcome);
        const HttpRecord r = server.requests().at(i);
        EXPECT_EQ(r.request_line, "GET /api/x HTTP/1.1");
        EXPECT_EQ(r.header("X-API-Key"), cases[i].sent);
        EXPECT_EQ(r.header("Accept"), "*/*");
        EXPECT_EQ(r.header("User-Agent"), std::nullopt);
        EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    }
}

TEST_F(RestClient, BuilderErrorsSendNothing) {
    HttpTestServer server;
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::string text;
    } cases[] = {
        {"/api/alerts/recent?limit=50", std::nullopt, "builder error"},
        {"", "k", "builder error"},
        {server.url("/api/x"), "bad\nkey", "builder error"},
        {server.url("/api/x"), "bad\rkey", "builder error"},
        {server.url("/api/x"), std::string("bad\0key", 7), "builder error"},
        {server.url("/api/x"), "bad\x7Fkey", "builder error"},
        {"ftp://127.0.0.1/api/x", std::nullopt, "builder error for url (ftp://127.0.0.1/api/x)"},
        {"ws://127.0.0.1/api/x", "bad\nkey", "builder error"},
        {"http://exa mple/api/x", std::nullopt, "builder error"},
    };
    // A relative or empty url, a key containing LF, CR, NUL or DEL, an unsupported scheme and a
    // space in the host all fail before connecting. Only the scheme failure names the url; a ws
    // scheme combined with a bad key gives the text without the url.
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(perform_request(get(c.url, c.key))), c.text) << c.url;
    }
    // None of the cases opened a connection to the server.
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(RestClient, StatusAndBodyComeBackAsSentWithoutTheServersPhrase) {
    // The server's own reason phrase is dropped: only the status 404 comes back, and texts use the
    // client's phrase for it.
    HttpTestServer server(answering([](const HttpRecord&, std::size_t) {
        return HttpReply::text(404, "Totally Custom", "gone", "text/plain; charset=utf-8");
    }));
    HttpRequest r = get(server.url("/api/x"));
    // read_error_body keeps the body of a non-success answer, here gone.
    r.read_error_body = true;
    auto outcome = perform_request(r);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    const auto& response = std::get<HttpResponse>(outcome);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "gone");
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(status_failed_text(response.status, response.body),
              "API returned status 404 Not Found: gone");
}

TEST_F(RestClient, TimeLimitBeforeTheHeadAndInTheBody) {
    HttpTestServer server(answering([](const HttpRecord& r, std::size_t) {
        HttpReply reply = HttpReply::json(std::string(1000, ' ') + "[]");
        if (r.target == "/silent") {
            reply.never_answer = true;
        } else if (r.target == "/late-head") {
            reply.head_delay = 5s;
        } else {
            reply.body_delay = 5s;
        }
        return reply;
    }));
    // The 300 ms limit covers the wait for the head: a server that never answers and one that
    // answers after 5 s both give a send error naming the url.
    for (const char* path : {"/silent", "/late-head"}) {
        HttpRequest r = get(server.url(path));
        r.timeout = 300ms;
        EXPECT_EQ(error_text(perform_request(r)),
                  "error sending request for url (" + server.url(path) + ")");
    }
    // When the head arrives in time but the body is late, the status is kept and body_error holds
    // a Body error, so the limit spans the body as well.
    HttpRequest r = get(server.url("/slow-body"));
    r.timeout = 300ms;
    auto outcome = perform_request(r);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << error_text(outcome);
    const auto& response = std::get<HttpResponse>(outcome);
    EXPECT_EQ(response.status, 200);
    ASSERT_TRUE(response.body_error);
    EXPECT_EQ(parse_failed_text(*response.body_error),
              "Failed to parse response: request or response body error");
}

// A server sending without end must not take the program's memory: a body past the bound is
// not read on, whether its length is announced or it comes in chunks; one at the bound is whole.
// A length announced past the bound is refused on the head, before any of the body is waited for.
TEST_F(RestClient, BodiesPastTheBoundAreNotRead) {
    // JSON text of exactly n bytes.
    auto json_of_size = [](std::size_t n) { return std::string(n - 2, ' ') + "[]"; };
    HttpTestServer server(answering([&](const HttpRecord& r, std::size_t) {
        if (r.target.find("silent") != std::string::npos) {
            // 20 GB announced, then nothing for minutes: only a client that refuses on the head
            // answers that the body is too large; one that waits for bytes ends on its timeout.
            HttpReply reply = HttpReply::json("");
            reply.headers.emplace_back("Content-Length", "21474836480");
            reply.body_delay = 10min;
            return reply;
        }
        if (r.target.find("announced") != std::string::npos) {
            // 20 GB announced, 64 KiB of it sent, then a hang-up: a client that waits for more
            // than the first bytes finds the body cut short instead.
            HttpReply reply = HttpReply::json(std::string(64 * 1024, ' '));
            reply.headers.emplace_back("Content-Length", "21474836480");
            reply.hang_up = true;
            return reply;
        }
        // Every other target gets a JSON body of exactly MAX_RESPONSE_BODY bytes, or one byte more
        // when over is in the path. It is sent with a length or in chunks, and with status 500
        // when error is in the path.
        const bool over = r.target.find("over") != std::string::npos;
        HttpReply reply = HttpReply::json(json_of_size(MAX_RESPONSE_BODY + (over ? 1 : 0)));
        reply.chunked = r.target.find("chunked") != std::string::npos;
        if (r.target.find("error") != std::string::npos) {
            reply.status = 500;
        }
        return reply;
    }));
    struct Case {
        const char* path;
        bool whole;
    } cases[] = {
        {"/at-bound/length", true},    {"/at-bound/chunked", true},
        {"/over/length", false},       {"/over/chunked", false},
        {"/over/error/length", false}, {"/over/error/chunked", false},
        {"/announced/20GB", false},    {"/announced/20GB/silent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request = get(server.url(c.path));
        request.read_error_body = true;
        request.timeout = 120s; // 32 MiB through a loaded machine's loopback, perhaps sanitized
        auto outcome = perform_request(request);
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << error_text(outcome);
        const auto& response = std::get<HttpResponse>(outcome);
        // At the bound the body arrives whole. Past it, body_error names the bound and no more
        // than MAX_RESPONSE_BODY bytes are kept, including for a 500 read with read_error_body.
        if (c.whole) {
            EXPECT_FALSE(response.body_error);
            EXPECT_EQ(response.body.size(), MAX_RESPONSE_BODY);
            continue;
        }
        ASSERT_TRUE(response.body_error);
        EXPECT_EQ(response.body_error->text(), "response body larger than 33554432 bytes");
        EXPECT_LE(response.body.size(), MAX_RESPONSE_BODY);
    }
}

TEST_F(RestClient, RefusedConnectionIsASendError) {
    std::string url;
    {
        // Destroying the server before the call leaves its port closed, so the connection is
        // refused.
        HttpTestServer gone;
        url = gone.url("/api/x");
    }
    EXPECT_EQ(error_text(perform_request(get(url))), "error sending request for url (" + url + ")");
}

TEST_F(RestClient, FollowsTenRedirectsButNotEleven) {
    HttpTestServer server(answering([](const HttpRecord& r, std::size_t) {
        // Each hop redirects to the next number until the last one, which is 10 for /ten/ and 11
        // for /eleven/.
        const int hop = std::stoi(r.target.substr(r.target.rfind('/') + 1));
        const int last = r.target.starts_with("/ten/") ? 10 : 11;
        if (hop < last) {
            return HttpReply::redirect(302, (r.target.starts_with("/ten/") ? "/ten/" : "/eleven/") +
                                                std::to_string(hop + 1));
        }
        return HttpReply::json("[]");
    }));
    auto ten = perform_request(get(server.url("/ten/0")));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(ten)) << error_text(ten);
    EXPECT_EQ(std::get<HttpResponse>(ten).body, "[]");
    // Hops 0 to 10 make 11 requests: ten redirects are followed and the last request gets the
    // answer.
    EXPECT_EQ(server.request_count(), 11u);

    // For /eleven/, requests 0 to 10 are sent and the redirect that /eleven/10 returns would be
    // the eleventh, so it is refused. The error names the url of that last request, and the total
    // count reaches 22.
    EXPECT_EQ(error_text(perform_request(get(server.url("/eleven/0")))),
              "error following redirect for url (" + server.url("/eleven/10") + ")");
    EXPECT_EQ(server.request_count(), 22u);
}

TEST_F(RestClient, RedirectKeepsTheKeyOnItsOriginAndDropsItElsewhere) {
    HttpTestServer other(answering(
        [](const HttpRecord&, std::size_t) { return HttpReply::json(R"({"where":"other"})"); }));
    const std::string other_url = other.url("/landing");
    HttpTestServer server(answering([other_url](const HttpRecord& r, std::size_t) {
        if (r.target == "/same") {
            return HttpReply::redirect(307, "/landing");
        }
        if (r.target == "/away") {
            return HttpReply::redirect(302, other_url);
        }
        if (r.target == "/localhost") {
            return HttpReply::redirect(302, other_url);
        }
        return HttpReply::json("{}");
    }));
    // A redirect to a path on the same origin keeps the key on the second request.
    perform_request(get(server.url("/same"), "secret"));
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[1].header("X-API-Key"), "secret");

    // A redirect to the other server's origin loses the key, though Accept is still sent.
    auto outcome = perform_request(get(server.url("/away"), "secret"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << error_text(outcome);
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, R"({"where":"other"})");
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_EQ(other.requests()[0].header("X-API-Key"), std::nullopt);
    EXPECT_EQ(other.requests()[0].header("Accept"), "*/*");
}

TEST_F(RestClient, RedirectsRewriteOrKeepTheMethodAndBody) {
    HttpTestServer server(answering([](const HttpRecord& r, std::size_t) {
        if (r.target == "/see-other") {
            return HttpReply::redirect(303, "/landing");
        }
        if (r.target == "/temporary") {
            return HttpReply::redirect(307, "/landing");
        }
        return HttpReply::json("{}");
    }));
    // 303 rewrites the DELETE into a GET without body or Content-Type but still carrying the key.
    // 307 repeats the DELETE with its body. got[2] is the first request for /temporary.
    for (const char* path : {"/see-other", "/temporary"}) {
        HttpRequest r = get(server.url(path), "k");
        r.method = HttpMethod::Delete;
        r.json_body = R"({"symbols":["X"]})";
        r.read_success_body = false;
        perform_request(r);
    }
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].request_line, "DELETE /see-other HTTP/1.1");
    EXPECT_EQ(got[0].body, R"({"symbols":["X"]})");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[1].request_line, "GET /landing HTTP/1.1");
    EXPECT_EQ(got[1].body, "");
    EXPECT_EQ(got[1].header("Content-Type"), std::nullopt);
    EXPECT_EQ(got[1].header("X-API-Key"), "k");
    EXPECT_EQ(got[3].request_line, "DELETE /landing HTTP/1.1");
    EXPECT_EQ(got[3].body, R"({"symbols":["X"]})");
}

TEST_F(RestClient, DotSegmentsReachTheServerUnchanged) {
    HttpTestServer server;
    // Dots are sent as written: the encoded segment arrives as %2E%2E, and a literal .. is not
    // resolved away.
    perform_request(get(server.url("/api/symbols/") + encode_path_segment("..") + "/profile"));
    perform_request(get(server.url("/api/symbols/../profile")));
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[0].target, "/api/symbols/%2E%2E/profile");
    EXPECT_EQ(server.requests()[1].target, "/api/symbols/../profile");
}

TEST_F(RestClient, TlsWithTheTestCaAndAnUntrustedCertificate) {
    // Makes the client trust the test CA, so the default server identity is accepted under the
    // name localhost.
    ossivane_core::testing::trust_test_ca();
    HttpTestServer trusted(
        answering([](const HttpRecord&, std::size_t) { return HttpReply::json("[1]"); }, true));
    auto ok = perform_request(get(trusted.url("/api/x", "localhost"), "k"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(ok)) << error_text(ok);
    EXPECT_EQ(std::get<HttpResponse>(ok).body, "[1]");

    HttpTestServer::Options o;
    o.tls = true;
    o.identity = ossivane_core::testing::test_certs().self_signed;
    HttpTestServer untrusted(o);
    const std::string url = untrusted.url("/api/x", "localhost");
    EXPECT_EQ(error_text(perform_request(get(url, "k"))),
              "error sending request for url (" + url + ")");
    // The handshake fails on the self-signed certificate, so no request reaches that server.
    EXPECT_EQ(untrusted.request_count(), 0u);

    HttpTestServer::Options w;
    w.tls = true;
    // A certificate issued for another name fails in the same way.
    w.identity = ossivane_core::testing::test_certs().wrong_name;
    HttpTestServer wrong_name(w);
    EXPECT_EQ(error_text(perform_request(get(wrong_name.url("/api/x", "localhost")))),
              "error sending request for url (" + wrong_name.url("/api/x", "localhost") + ")");
}

TEST_F(RestClient, TheProxyVariableIsHonoured) {
    HttpTestServer proxy(answering(
        [](const HttpRecord&, std::size_t) { return HttpReply::json(R"(["via proxy"])"); }));
    // With http_proxy set, the request goes to the proxy, and the absolute url appears in the
    // request line.
    proxy_.set("http_proxy", proxy.origin());
    auto outcome = perform_request(get("http://feed.example.invalid/api/news/recent?limit=5", "k"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << error_text(outcome);
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, R"(["via proxy"])");
    ASSERT_EQ(proxy.request_count(), 1u);
    EXPECT_EQ(proxy.requests()[0].request_line,
              "GET http://feed.example.invalid/api/news/recent?limit=5 HTTP/1.1");

    // no_proxy exempts the host: the name then has to resolve, and .invalid never does.
    proxy_.set("no_proxy", "feed.example.invalid");
    HttpRequest direct = get("http://feed.example.invalid/api/x");
    direct.timeout = 2s; // a resolver without a network may take long to say no
    EXPECT_EQ(error_text(perform_request(direct)),
              "error sending request for url (http://feed.example.invalid/api/x)");
    // The proxy still saw only the first request.
    EXPECT_EQ(proxy.request_count(), 1u);
}

TEST_F(RestClient, TwoSlowCallsOverlap) {
    // Each answer waits until both requests are in: calls made one after the other would never
    // both get an answer before the limit. The limits are generous for a loaded machine.
    std::atomic<bool> both_seen{true};
    HttpTestServer* self = nullptr;
    HttpTestServer server(answering([&](const HttpRecord&, std::size_t) {
        // self is set after construction but before any request, so the handler can reach its own
        // server. Each answer waits until both requests have arrived.
        if (!self->wait_requests(2, 30s)) {
            both_seen = false;
        }
        return HttpReply::json("[]");
    }));
    self = &server;
    // A runtime with one thread: both requests can only be answered if each send_request lets the
    // other run while it waits.
    ossivane_core::Runtime runtime(1);
    auto slow = [&](std::string_view path) {
        HttpRequest r = get(server.url(path));
        r.timeout = 60s;
        return r;
    };
    auto first = boost::asio::co_spawn(runtime.executor(), send_request(slow("/a")),
                                       boost::asio::use_future);
    auto second = boost::asio::co_spawn(runtime.executor(), send_request(slow("/b")),
                                        boost::asio::use_future);
    // get blocks the test thread on each future while the runtime's thread drives both calls.
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(first.get()));
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(second.get()));
    EXPECT_TRUE(both_seen);
}

namespace {

// Renders a NextHop the way the table expects: answer stands, the error's text, or the method and
// url followed by the body and key flags.
std::string describe(const NextHop& next) {
    if (std::holds_alternative<AnswerStands>(next)) {
        return "answer stands";
    }
    if (const auto* error = std::get_if<HttpError>(&next)) {
        return error->text();
    }
    const Hop& hop = std::get<Hop>(next);
    const char* method = hop.method == HttpMethod::Get    ? "GET"
                         : hop.method == HttpMethod::Post ? "POST"
                                                          : "DELETE";
    return std::string(method) + " " + hop.url + (hop.send_body ? " with body" : "") +
           (hop.send_key ? " with key" : "");
}

} // namespace

TEST(RedirectPolicy, NextHopTable) {
    const std::string first = "https://api.test/api/watchlist";
    // Hops are written as method, url, key flag, body flag: get_hop carries the key but no body,
    // and elsewhere carries neither.
    const Hop post{HttpMethod::Post, first, true, true};
    const Hop del{HttpMethod::Delete, first, true, true};
    const Hop get_hop{HttpMethod::Get, first, true, false};
    const Hop elsewhere{HttpMethod::Get, "https://x.test/", false, false};
    struct Row {
        std::string name;
        Hop current;
        int status;
        std::optional<std::string> target;
        int followed;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"not a redirect", get_hop, 200, "https://api.test/x", 0, "answer stands"},
        {"304 is no redirect", get_hop, 304, "https://api.test/x", 0, "answer stands"},
        {"a redirect without an address", post, 302, std::nullopt, 0, "answer stands"},
        {"301 turns a POST into a GET without body", post, 301, "https://api.test/b", 0,
         "GET https://api.test/b with key"},
        {"302 turns a DELETE into a GET without body", del, 302, "https://api.test/b", 0,
         "GET https://api.test/b with key"},
        {"303 turns a POST into a GET without body", post, 303, "https://api.test/b", 0,
         "GET https://api.test/b with key"},
        {"307 keeps the method and body", post, 307, "https://api.test/b", 0,
         "POST https://api.test/b with body with key"},
        {"308 keeps the method and body", del, 308, "https://api.test/b", 0,
         "DELETE https://api.test/b with body with key"},
        {"the tenth redirect is followed", get_hop, 302, "https://api.test/b", 9,
         "GET https://api.test/b with key"},
        {"the eleventh is not", get_hop, 302, "https://api.test/b", 10,
         "error following redirect for url (" + first + ")"},
        {"a target that is not http(s)", get_hop, 302, "ftp://api.test/b", 0,
         "error following redirect for url (" + first + ")"},
        {"a mailto target", get_hop, 302, "mailto:someone@api.test", 0,
         "error following redirect for url (" + first + ")"},
        {"another host drops the key", post, 307, "https://evil.test/b", 0,
         "POST https://evil.test/b with body"},
        {"another port drops the key", get_hop, 302, "https://api.test:8443/b", 0,
         "GET https://api.test:8443/b"},
        {"another scheme drops the key", get_hop, 302, "http://api.test/b", 0,
         "GET http://api.test/b"},
        {"host case and the default port written out keep it", get_hop, 302,
         "https://API.Test:443/b", 0, "GET https://API.Test:443/b with key"},
        {"a key once dropped stays dropped on the way back", elsewhere, 302, "https://api.test/c",
         1, "GET https://api.test/c"},
    };
    // In next_hop, 301, 302 and 303 turn any method into a GET without body, while 307 and 308
    // keep both. The key stays only while the scheme, the host (ignoring case) and the port match
    // first, where 443 counts the same as no port for https; a key already dropped is not
    // restored. The eleventh redirect, counted through followed, and any target that isn't http or
    // https give an error naming the current url. 200, 304 and a redirect without a target leave
    // the answer standing.
    for (const Row& row : rows) {
        EXPECT_EQ(describe(next_hop(row.current, row.status, row.target, first, row.followed)),
                  row.expected)
            << row.name;
    }
}
