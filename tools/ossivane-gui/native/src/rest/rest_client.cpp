/*
 * Sends HTTP requests to the API server with libcurl and turns their outcomes into texts and page
 * replies. perform_request checks the address and key before any network use. It then runs one
 * exchange per hop with curl's own redirect following off: on_header and on_body fill an Exchange,
 * next_hop decides whether and how a redirect is followed, and one deadline covers the whole
 * chain. send_request runs this through run_blocking. get_body and the response helpers turn the
 * outcome into ErrorText or Reply values, and decode_body_text turns body bytes into UTF-8.
 */
#include "rest/rest_client.hpp"

#include "runtime/blocking_work.hpp"
#include "settings/server_address.hpp"
#include "streams/tls_trust.hpp"
#include "text/ascii.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace ossivane_gui {

using ossivane_core::BufferedValue;

// ---------------------------------------------------------------------------------------------
// Addresses

namespace {

// Writes one byte as "%" and two upper-case hex digits: '.' gives "%2E".
void append_escaped(std::string& out, unsigned char c) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 0x0F]);
}

} // namespace

std::string encode_path_segment(std::string_view value) {
    // A segment made only of dots, such as "." or "..", is escaped byte by byte ("%2E%2E") so it
    // cannot act as a path step; other values, the empty one included, go to percent_encode.
    if (!value.empty() && value.find_first_not_of('.') == std::string_view::npos) {
        std::string out;
        for (unsigned char c : value) {
            append_escaped(out, c);
        }
        return out;
    }
    return percent_encode(value);
}

// ---------------------------------------------------------------------------------------------
// Status texts

namespace {

struct Phrase {
    int code;
    std::string_view text;
};

// The IANA HTTP status code registry.
constexpr std::array<Phrase, 62> PHRASES{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {0, ""},
}};

} // namespace

std::string_view reason_phrase(int code) {
    for (const Phrase& p : PHRASES) {
        // The closing {0, ""} entry never matches because code 0 is excluded; an unlisted code
        // gives an empty phrase.
        if (p.code == code && code != 0) {
            return p.text;
        }
    }
    return {};
}

std::string status_text(int code) {
    const std::string_view phrase = reason_phrase(code);
    // 404 gives "404 Not Found"; 499 gives "499 <unknown status code>".
    return fmt::format("{} {}", code, phrase.empty() ? "<unknown status code>" : phrase);
}

// ---------------------------------------------------------------------------------------------
// Failure texts

std::string HttpError::text() const {
    std::string_view kind_text;
    // Client and Builder share one text; TooLarge returns at once with the byte limit and never
    // names an address.
    switch (kind) {
    case Kind::Client:
    case Kind::Builder:
        kind_text = "builder error";
        break;
    case Kind::Send:
        kind_text = "error sending request";
        break;
    case Kind::Redirect:
        kind_text = "error following redirect";
        break;
    case Kind::Body:
        kind_text = "request or response body error";
        break;
    case Kind::Decode:
        kind_text = "error decoding response body";
        break;
    case Kind::TooLarge:
        return fmt::format("response body larger than {} bytes", limit);
    }
    if (url) {
        return fmt::format("{} for url ({})", kind_text, *url);
    }
    return std::string(kind_text);
}

std::string request_failed_text(const HttpError& error) {
    // Client errors come without the "HTTP request failed: " prefix.
    if (error.kind == HttpError::Kind::Client) {
        return error.text();
    }
    return "HTTP request failed: " + error.text();
}

std::string status_failed_text(int status) {
    return "API returned status " + status_text(status);
}

std::string status_failed_text(int status, std::string_view body) {
    return fmt::format("API returned status {}: {}", status_text(status), body);
}

std::string parse_failed_text(const HttpError& error) {
    return "Failed to parse response: " + error.text();
}

// ---------------------------------------------------------------------------------------------
// Request checks (nothing reaches the network when one fails)

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

CurlUrl parse_url(const std::string& url) {
    CurlUrl u(curl_url(), &curl_url_cleanup);
    // Any scheme is accepted at this step, so the scheme check can report its own error; a parse
    // failure leaves a null handle.
    if (u &&
        curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        u.reset();
    }
    return u;
}

std::string url_part(const CurlUrl& u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    std::string out;
    // An absent part gives an empty string; curl_free accepts the null pointer left when nothing
    // was returned.
    if (curl_url_get(u.get(), part, &text, flags) == CURLUE_OK && text) {
        out = text;
    }
    curl_free(text);
    return out;
}

// The scheme of an absolute address ("scheme:" by RFC 3986), or nothing.
std::optional<std::string> scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha((unsigned char)url[0])) {
        return std::nullopt;
    }
    for (unsigned char c : url.substr(0, colon)) {
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return ossivane_core::ascii_lower(std::string(url.substr(0, colon)));
}

// Nothing when the address can be requested; else the builder error to report.
std::optional<HttpError> check_url(const std::string& url) {
    // An error without an address means the text did not read as an address; an error with one
    // names a readable address that is not http(s) or has no host.
    const auto scheme = scheme_of(url);
    if (!scheme) {
        return HttpError{HttpError::Kind::Builder, std::nullopt};
    }
    if (*scheme != "http" && *scheme != "https") {
        return HttpError{HttpError::Kind::Builder, url};
    }
    CurlUrl u = parse_url(url);
    if (!u) {
        return HttpError{HttpError::Kind::Builder, std::nullopt};
    }
    if (url_part(u, CURLUPART_HOST).empty()) {
        return HttpError{HttpError::Kind::Builder, url};
    }
    return std::nullopt;
}

// A header value may hold tab, visible characters and bytes above 0x7F, nothing else.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Control bytes other than tab, and DEL, fail, so CR and LF cannot end the header line
        // early.
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

Origin origin_of(const std::string& url) {
    CurlUrl u = parse_url(url);
    if (!u) {
        return {};
    }
    return {ossivane_core::ascii_lower(url_part(u, CURLUPART_SCHEME)),
            ossivane_core::ascii_lower(url_part(u, CURLUPART_HOST)),
            url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// ---------------------------------------------------------------------------------------------
// One exchange on the wire

void global_init() {
    static std::once_flag once;
    // curl_global_init runs once per process, before the first handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_redirect(int status) {
    // Only these five codes carry a Location to follow; 300 and 304 stand as answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks collect of one exchange.
struct Exchange {
    const HttpRequest* request = nullptr;
    int status = 0;
    std::string content_type;
    // Set only at the blank line that closes a final head (status 200 or above), so a failure
    // before that point is a send error.
    bool head_done = false;
    bool skip_body = false;
    // Records that on_body stopped the transfer on purpose, so the resulting write error is not
    // treated as a body error.
    bool skipped = false;
    bool too_large = false;
    std::optional<std::uint64_t> content_length;
    std::string body;
};

std::string_view trim(std::string_view s) {
    // Drops leading spaces and tabs; at the end it also drops the CR and LF that close each header
    // line.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
           });
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        // A new head (an interim 1xx answer comes before the final one).
        ex.status = 0;
        ex.content_type.clear();
        ex.content_length.reset();
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // Takes three characters after the first space, with non-digits counting as 0:
            // "HTTP/1.1 204 No Content" gives 204, and "HTTP/2 200" gives 200.
            const std::string_view code = line.substr(space + 1, 3);
            int value = 0;
            for (char c : code) {
                value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
            }
            ex.status = value;
        }
    } else if (starts_with_nocase(line, "content-type:")) {
        ex.content_type = std::string(trim(line.substr(13)));
    } else if (starts_with_nocase(line, "content-length:")) {
        const std::string_view digits = trim(line.substr(15));
        std::uint64_t length = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), length);
        // An oversized length becomes the maximum, so it exceeds any bound; an unreadable one is
        // ignored.
        if (error == std::errc::result_out_of_range) {
            ex.content_length = std::numeric_limits<std::uint64_t>::max();
        } else if (error == std::errc{} && end == digits.data() + digits.size()) {
            ex.content_length = length;
        }
    } else if (trim(line).empty() && ex.status >= 200) {
        ex.head_done = true;
        const bool success = ex.status >= 200 && ex.status <= 299;
        const bool wanted = is_redirect(ex.status) ||
                            (success ? ex.request->read_success_body : ex.request->read_error_body);
        ex.skip_body = !wanted;
        // A body announced past the bound is refused on the head: nothing of it is waited for.
        if (wanted && ex.content_length && *ex.content_length > ex.request->max_body) {
            ex.too_large = true;
            // Returning less than the line length makes curl stop the transfer.
            return 0;
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    if (ex.skip_body) {
        // Not reading a body we do not need ends the transfer here.
        ex.skipped = true;
        return 0;
    }
    // A body grown past the bound ends the transfer before it is held.
    const std::size_t limit = ex.request->max_body;
    // Compared as space left rather than as a sum, which cannot overflow since body never grows
    // past limit.
    if (size * count > limit - ex.body.size()) {
        ex.too_large = true;
        return 0;
    }
    ex.body.append(data, size * count);
    return size * count;
}

using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

} // namespace

NextHop next_hop(const Hop& current, int status, const std::optional<std::string>& target,
                 std::string_view first_url, int followed) {
    // Only a redirect status with a Location continues; anything else, including a 3xx without
    // one, is the answer.
    if (!is_redirect(status) || !target) {
        return AnswerStands{};
    }
    // MAX_REDIRECTS counts hops followed; a target that fails check_url is reported as a redirect
    // error naming the current address.
    if (followed + 1 > MAX_REDIRECTS || check_url(*target)) {
        return HttpError{HttpError::Kind::Redirect, current.url};
    }
    Hop next = current;
    next.url = *target;
    // 301, 302 and 303 continue as GET without the body; 307 and 308 keep method and body.
    if (status == 301 || status == 302 || status == 303) {
        next.method = HttpMethod::Get;
        next.send_body = false;
    }
    // The key is for the API server alone: never sent on to another origin, nor after that.
    if (origin_of(next.url) != origin_of(std::string(first_url))) {
        // next copies current, so send_key, once cleared, stays false even on a later hop back to
        // the first origin.
        next.send_key = false;
    }
    return next;
}

HttpOutcome perform_request(const HttpRequest& request) {
    // An address that does not parse fails first, then a key that is no header value, then an
    // address that parses but is not http(s) with a host (that one names the address).
    const auto bad_url = check_url(request.url);
    if (bad_url && !bad_url->url) {
        return *bad_url;
    }
    const bool has_key = request.api_key && !request.api_key->empty();
    if (has_key && !valid_header_value(*request.api_key)) {
        return HttpError{HttpError::Kind::Builder, std::nullopt};
    }
    if (bad_url) {
        return *bad_url;
    }

    global_init();
    CurlEasy curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return HttpError{HttpError::Kind::Client, std::nullopt};
    }
    CURL* h = curl.get();
    // Keeps signals out of curl's timeout handling, which matters when several threads use curl.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl follows no redirect itself; the loop below does, so next_hop can change method, body
    // and key for each hop.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The path is sent as given, without curl folding "/./" or "/../" steps.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Headers of a proxy's CONNECT answer are kept out of on_header, so they cannot be taken for
    // the server's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    // A test trust file, when set, becomes the only source of CA certificates, and the CA folder
    // is cleared.
    if (const auto anchors = ossivane_core::test_trust_anchor_file()) {
        if (curl_easy_setopt(h, CURLOPT_CAINFO, anchors->c_str()) != CURLE_OK) {
            return HttpError{HttpError::Kind::Client, std::nullopt};
        }
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    // One deadline covers all hops: with a 10 s timeout and a first hop that took 7 s, the next
    // hop gets 3000 ms.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    Hop hop{request.method, request.url, has_key, request.json_body.has_value()};
    int redirects = 0;

    for (;;) {
        // A fresh Exchange per hop, so status, headers and body of an earlier hop do not carry
        // over.
        Exchange ex;
        ex.request = &request;
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());

        CurlList headers(nullptr, &curl_slist_free_all);
        auto add_header = [&](const std::string& line) {
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        };
        // An empty Expect header stops curl from sending "Expect: 100-continue" and waiting before
        // the body.
        add_header("Expect:");
        if (hop.send_body) {
            add_header("Content-Type: application/json");
        }
        if (hop.send_key) {
            add_header("X-API-Key: " + *request.api_key);
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

        if (hop.send_body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.json_body->size()));
            // The body is copied into the handle, and setting post fields makes the request a POST
            // unless DELETE is named.
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.json_body->c_str());
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                             hop.method == HttpMethod::Delete ? "DELETE" : nullptr);
        } else {
            // HTTPGET drops any body from an earlier hop; POST or DELETE is then named without a
            // body.
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                             hop.method == HttpMethod::Delete
                                 ? "DELETE"
                                 : (hop.method == HttpMethod::Post ? "POST" : nullptr));
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return HttpError{HttpError::Kind::Send, hop.url};
        }
        // Each hop gets only the time left, and a chain already past its deadline fails before
        // sending.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));

        const CURLcode rc = curl_easy_perform(h);
        // No final head means a connection, send or timeout failure, reported as a send error
        // whatever rc says.
        if (!ex.head_done) {
            return HttpError{HttpError::Kind::Send, hop.url};
        }
        HttpResponse response;
        response.status = ex.status;
        response.content_type = std::move(ex.content_type);
        // A too-large body, whether announced or grown, and other body failures are kept in the
        // response rather than returned, so the status stays visible; a skipped body counts as
        // success with an empty body.
        if (rc == CURLE_WRITE_ERROR && ex.too_large) {
            response.body_error =
                HttpError{HttpError::Kind::TooLarge, std::nullopt, request.max_body};
        } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.skipped)) {
            response.body_error = HttpError{HttpError::Kind::Body, std::nullopt};
        } else {
            response.body = std::move(ex.body);
        }

        char* location = nullptr;
        // Even with following off, curl reports the Location it would go to, resolved against the
        // current address.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        NextHop next = next_hop(hop, response.status,
                                location ? std::optional<std::string>(location) : std::nullopt,
                                request.url, redirects);
        if (std::holds_alternative<AnswerStands>(next)) {
            return response;
        }
        if (auto* error = std::get_if<HttpError>(&next)) {
            return *error;
        }
        hop = std::move(std::get<Hop>(next));
        ++redirects;
    }
}

ossivane_core::Task<HttpOutcome> send_request(HttpRequest request) {
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto call = [request = std::move(request)] { return perform_request(request); };
    // perform_request blocks, so it is handed to run_blocking while the coroutine waits.
    HttpOutcome outcome = co_await ossivane_core::run_blocking(std::move(call));
    co_return outcome;
}

// ---------------------------------------------------------------------------------------------
// Body text

namespace {

// The charset parameter of a Content-Type value, or empty.
std::string charset_of(std::string_view content_type) {
    std::size_t pos = 0;
    // Scans each parameter after a ";": `application/json; Charset="ISO-8859-1"` gives
    // "iso-8859-1"; only the first charset parameter counts.
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view param = trim(content_type.substr(pos));
        if (starts_with_nocase(param, "charset=")) {
            std::string_view value = param.substr(8);
            value = value.substr(0, value.find(';'));
            value = trim(value);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return ossivane_core::ascii_lower(std::string(value));
        }
    }
    return {};
}

// Converts with an ICU converter (malformed input becomes U+FFFD); false when the charset is
// unknown.
bool convert(std::string_view bytes, const char* charset, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(charset, &status);
    if (U_FAILURE(status) || conv == nullptr) {
        return false;
    }
    icu::UnicodeString text(bytes.data(), std::int32_t(bytes.size()), conv, status);
    ucnv_close(conv);
    if (U_FAILURE(status)) {
        return false;
    }
    // out is replaced only after a full conversion; a failure leaves it untouched.
    out.clear();
    text.toUTF8String(out);
    return true;
}

} // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    std::string out;
    // A byte order mark wins over the declared charset and is dropped from the text.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        convert(body.substr(3), "UTF-8", out);
        return out;
    }
    if (body.substr(0, 2) == "\xFE\xFF") {
        convert(body.substr(2), "UTF-16BE", out);
        return out;
    }
    if (body.substr(0, 2) == "\xFF\xFE") {
        convert(body.substr(2), "UTF-16LE", out);
        return out;
    }
    const std::string charset = charset_of(content_type);
    // A declared UTF-8 goes straight to the final conversion, and an unknown charset falls back to
    // UTF-8 as well.
    if (!charset.empty() && charset != "utf-8" && charset != "utf8" &&
        convert(body, charset.c_str(), out)) {
        return out;
    }
    convert(body, "UTF-8", out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The common road

ApiAccess copy_api_access(const RuntimeSettings& settings) {
    // Takes its own copies of the effective address and key, so a request does not depend on the
    // settings afterward.
    return ApiAccess{std::string(effective_api_url(settings)), settings.api_key};
}

ossivane_core::Task<RestResult<std::string>> get_body(std::string url,
                                                      std::optional<std::string> api_key) {
    HttpRequest request;
    request.url = std::move(url);
    request.api_key = std::move(api_key);
    HttpOutcome outcome = co_await send_request(std::move(request));
    // Checks run in this order: transport failure, then status, then body failure; a 503 gives
    // "API returned status 503 Service Unavailable" even when its body failed.
    if (auto* error = std::get_if<HttpError>(&outcome)) {
        co_return ErrorText{request_failed_text(*error)};
    }
    auto& response = std::get<HttpResponse>(outcome);
    if (response.status < 200 || response.status > 299) {
        co_return ErrorText{status_failed_text(response.status)};
    }
    if (response.body_error) {
        co_return ErrorText{parse_failed_text(*response.body_error)};
    }
    co_return std::move(response.body);
}

std::variant<BufferedValue, HttpError> read_response_json(std::string_view body) {
    auto parsed = ossivane_core::parse_value(body, true);
    if (!parsed) {
        // Any parse failure becomes one Decode error with no position or address.
        return HttpError{HttpError::Kind::Decode, std::nullopt};
    }
    return std::move(*parsed);
}

Reply json_result_response(RestResult<BufferedValue> result) {
    if (auto* error = std::get_if<ErrorText>(&result)) {
        return Reply{false, std::move(error->text)};
    }
    std::string out;
    // Keys are written sorted, so the same value always gives the same text.
    ossivane_core::write_value(out, std::get<BufferedValue>(result),
                               ossivane_core::KeyOrder::Sorted);
    return Reply{true, std::move(out)};
}

Reply list_result_response(RestResult<std::vector<ossivane_core::AlertRow>> result) {
    if (auto* error = std::get_if<ErrorText>(&result)) {
        return Reply{false, std::move(error->text)};
    }
    std::string out;
    ossivane_core::write_alert_rows(std::get<0>(result), out);
    return Reply{true, std::move(out)};
}

Reply list_result_response(RestResult<std::vector<ossivane_core::NewsArticleMessage>> result) {
    if (auto* error = std::get_if<ErrorText>(&result)) {
        return Reply{false, std::move(error->text)};
    }
    std::string out;
    ossivane_core::write_news_articles(std::get<0>(result), out);
    return Reply{true, std::move(out)};
}

Reply list_result_response(RestResult<std::string> result) {
    if (auto* error = std::get_if<ErrorText>(&result)) {
        return Reply{false, std::move(error->text)};
    }
    std::string out;
    // The text is sent as one JSON string, not read as JSON of its own.
    ossivane_core::write_json_string(out, std::get<0>(result));
    return Reply{true, std::move(out)};
}

} // namespace ossivane_gui
