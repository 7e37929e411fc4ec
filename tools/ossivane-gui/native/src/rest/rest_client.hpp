#pragma once
// The common frame of the REST commands: address encoding, one libcurl client per call (10-second
// total limit, at most 10 redirects, proxy variables honoured, verification always on), the
// client's failure texts, the status texts with our own reason phrases, and the answers to the
// page.
//
// A call blocks, so commands send through send_request, which runs it on a blocking-work thread.

#include "link/page_link.hpp"
#include "records/alert_row.hpp"
#include "records/news_message.hpp"
#include "runtime/runtime.hpp"
#include "settings/runtime_settings.hpp"
#include "settings/server_address.hpp"
#include "json/json_value.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ossivane_gui {

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10'000};
inline constexpr int MAX_REDIRECTS = 10;
// The most body bytes read from one answer: the largest real answer (1,000 chart bars) is well
// under 1 MB, and a server sending without end must not take the program's memory with it.
inline constexpr std::size_t MAX_RESPONSE_BODY = std::size_t{32} << 20;

// ---------------------------------------------------------------------------------------------
// Addresses

// A path segment percent-encoded (percent_encode in server_address.hpp); a segment made only of
// dots is encoded whole, so it can never climb out of its path.
std::string encode_path_segment(std::string_view value);

// ---------------------------------------------------------------------------------------------
// Status texts

// The standard reason phrase of a code, or empty when the code has none.
std::string_view reason_phrase(int code);
// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int code);

// ---------------------------------------------------------------------------------------------
// The client

// A failure of the HTTP client, named as the page sees it.
struct HttpError {
    enum class Kind {
        Client,   // the client could not be created: "builder error", shown without a prefix
        Builder,  // "builder error"
        Send,     // "error sending request"
        Redirect, // "error following redirect"
        Body,     // "request or response body error"
        Decode,   // "error decoding response body"
        TooLarge  // "response body larger than {limit} bytes"
    };
    Kind kind = Kind::Send;
    std::optional<std::string> url; // appended as " for url (...)" when present
    std::size_t limit = 0;          // TooLarge: the bound the body passed

    std::string text() const;
};

enum class HttpMethod { Get, Post, Delete };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::optional<std::string> api_key;   // sent as X-API-Key when present and not empty
    std::optional<std::string> json_body; // POST and DELETE: sent as application/json
    bool read_success_body = true;        // the body of a 2xx answer
    bool read_error_body = false;         // the body of any other answer
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
    std::size_t max_body = MAX_RESPONSE_BODY; // a longer body fails as TooLarge, read no further
};

// An answer whose head arrived (after redirects were followed).
struct HttpResponse {
    int status = 0;
    std::string content_type;
    std::string body;                    // when it was read
    std::optional<HttpError> body_error; // the body could not be read whole, or was too large
};

using HttpOutcome = std::variant<HttpResponse, HttpError>;

// One request of a redirect chain: what is sent, and where.
struct Hop {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    bool send_key = false;
    bool send_body = false;
};

// The answer is the call's result: it is no redirect, or names no address to follow.
struct AnswerStands {};
using NextHop = std::variant<AnswerStands, Hop, HttpError>;

// What an answer with `status` leads to. `target` is its redirect address made absolute,
// `first_url` the chain's first address, `followed` the redirects taken before this answer. At
// most MAX_REDIRECTS are followed; 301, 302 and 303 continue as a GET without body, 307 and 308
// keep the method and body; the key is dropped for good once an address leaves the first one's
// scheme, host and port; a target that is not http(s) ends the chain.
NextHop next_hop(const Hop& current, int status, const std::optional<std::string>& target,
                 std::string_view first_url, int followed);

// One call with a client built for it alone; blocks until the answer or a failure.
HttpOutcome perform_request(const HttpRequest& request);
// The same on a blocking-work thread: the caller's threads stay free and calls overlap.
ossivane_core::Task<HttpOutcome> send_request(HttpRequest request);

// Body bytes as text: the byte-order mark, else the Content-Type charset, else UTF-8;
// malformed bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// ---------------------------------------------------------------------------------------------
// Command results

// The text a failed command answers with.
struct ErrorText {
    std::string text;
};
template <typename T> using RestResult = std::variant<T, ErrorText>;

// "HTTP request failed: {e}", or the bare text when the client could not be created.
std::string request_failed_text(const HttpError& error);
// "API returned status {status}" (GET) and "... {status}: {body}" (POST, DELETE).
std::string status_failed_text(int status);
std::string status_failed_text(int status, std::string_view body);
// "Failed to parse response: {e}".
std::string parse_failed_text(const HttpError& error);

// What a command copies from the settings under the read lock.
struct ApiAccess {
    std::string base;
    std::optional<std::string> api_key;
};
ApiAccess copy_api_access(const RuntimeSettings& settings);

// GET: the body of a 2xx answer, or the command's error text.
ossivane_core::Task<RestResult<std::string>> get_body(std::string url,
                                                      std::optional<std::string> api_key);

// The whole body as one JSON value of any type (nesting limited); Decode error otherwise.
std::variant<ossivane_core::BufferedValue, HttpError> read_response_json(std::string_view body);

// A JSON value written compact with its keys sorted; an error text rejects the call.
Reply json_result_response(RestResult<ossivane_core::BufferedValue> result);
// A list (or a text) written as JSON by the record writers; an error text rejects the call.
Reply list_result_response(RestResult<std::vector<ossivane_core::AlertRow>> result);
Reply list_result_response(RestResult<std::vector<ossivane_core::NewsArticleMessage>> result);
Reply list_result_response(RestResult<std::string> result);

} // namespace ossivane_gui
