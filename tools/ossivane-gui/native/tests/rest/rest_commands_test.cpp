/*
 * Tests the REST commands end to end: each test sends a named command with JSON arguments through
 * the shell dispatcher to a local HTTP test server, then checks the request the server recorded,
 * the reply body or error text, and the captured log lines. The fixture points the shared settings
 * at the server's origin with key "key-1" and answers by path until a test installs its own
 * handler with answer(). Settings and handlers must be changed before the call that should see
 * them, since each call reads them when it runs.
 */
#include "http_test_server.hpp"
#include "log_capture.hpp"
#include "rest/api_alert.hpp"
#include "rest/rest_client.hpp"
#include "rest/rest_commands.hpp"
#include "rest_test_support.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;
using ossivane_core::testing::HttpRecord;
using ossivane_core::testing::HttpReply;
using ossivane_core::testing::HttpTestServer;

namespace {

// The server's copy of one article: keys out of order plus an extra "extra" key. ARTICLE_FOR_PAGE
// below is what fetch_article_content must return for it: the same ten keys in a fixed order, with
// "extra" dropped.
const char* ARTICLE =
    R"({"has_content":true,"timestamp":"2024-03-05T14:30:00Z","author":"Ann","url":"https://n/1",)"
    R"("content":"<p>Body</p>","summary":"Short","headline":"Head","symbols":["AAPL"],)"
    R"("source":"Wire","article_id":"abc 123","extra":[1,2]})";
const char* ARTICLE_FOR_PAGE =
    R"({"article_id":"abc 123","source":"Wire","symbols":["AAPL"],"headline":"Head",)"
    R"("summary":"Short","content":"<p>Body</p>","url":"https://n/1","author":"Ann",)"
    R"("timestamp":"2024-03-05T14:30:00Z","has_content":true})";

// Answers by path: the record lists for the list endpoints, an article, a JSON object otherwise.
HttpReply by_path(const HttpRecord& r, std::size_t) {
    // An article id path such as /api/news/abc%20123; /api/news/recent is excluded because it is a
    // list endpoint.
    if (r.target.starts_with("/api/news/") && !r.target.starts_with("/api/news/recent")) {
        return HttpReply::json(ARTICLE);
    }
    // The list endpoints get an empty array. The bare /api/news prefix also covers
    // /api/news?symbols=... and /api/news/recent.
    if (r.target.starts_with("/api/alerts/") || r.target.starts_with("/api/news")) {
        return HttpReply::json("[]");
    }
    // Every other path, including candles, profiles and /api/symbols/.../alerts, gets a small
    // object.
    return HttpReply::json(R"({"total":2,"page":1})");
}

class RestCommands : public ::testing::Test {
  protected:
    // The server is built first because the settings need its origin as api_url. The alert list,
    // settings and cache notifier are filled in before manage() hands the state to the app.
    RestCommands() {
        HttpTestServer::Options o;
        o.handler = by_path;
        server_ = std::make_unique<HttpTestServer>(o);
        state_ = std::make_shared<AppState>();
        state_->alerts = std::make_shared<AlertList>();
        RuntimeSettings settings;
        settings.api_url = server_->origin();
        settings.api_key = "key-1";
        state_->settings = std::make_shared<SharedSettings>(settings);
        state_->cache_wake = std::make_shared<ossivane_core::Notify>();
        app_.manage(state_);
    }

    // Replaces the server's handler; requests already answered keep their replies.
    void answer(HttpTestServer::Handler h) { server_->set_handler(std::move(h)); }
    // Read, change and replace the whole settings value, so a test can alter one field and keep
    // the others.
    void set_settings(const std::function<void(RuntimeSettings&)>& change) {
        RuntimeSettings s = state_->settings->read();
        change(s);
        state_->settings->replace(s);
    }

    // Dispatches the command and blocks on a promise that the reply callback fulfils. A dispatch
    // that is not accepted, or a reply not ready within 20s, is reported as a failure tagged with
    // the command name.
    Reply call(const std::string& name, const std::string& args) {
        std::promise<Reply> reply;
        auto got = reply.get_future();
        EXPECT_TRUE(invoke_dispatch(
            app_, Invocation{name, args, "main", [&](Reply r) { reply.set_value(std::move(r)); }}));
        EXPECT_EQ(got.wait_for(20s), std::future_status::ready) << name;
        return got.get();
    }

    std::string origin() const { return server_->origin(); }
    // Needs at least one recorded request, since back() on an empty list is undefined.
    HttpRecord last_request() const { return server_->requests().back(); }

    ProxyVariables proxy_;
    LogCapture log_;
    // Members are destroyed in reverse order, so app_ goes first, then state_ and the server,
    // while the log capture outlives them all.
    std::unique_ptr<HttpTestServer> server_;
    std::shared_ptr<AppState> state_;
    // One command thread: REST calls must still overlap, since they block elsewhere.
    App app_{ShellPlatform{}, ShellOptions{.command_threads = 1}};
};

} // namespace

// Each case gives the command, its JSON arguments, the target expected after the origin, and the
// log prefix. Symbols are uppercased and percent-encoded ("brk b" becomes BRK%20B, "BRK/B" becomes
// BRK%2FB, ".." becomes %2E%2E, "straße" becomes STRASSE). Missing or null options take defaults
// (timeframe 5s, limit 500), while an empty string is kept. Unknown keys such as "x" are ignored,
// and negative or zero numbers pass through unchecked. fetch_news_for_symbols keeps case, joins
// with commas and encodes a comma inside a name as %2C, while its log line shows the names raw.
TEST_F(RestCommands, AddressesDefaultsAndLogLines) {
    struct Case {
        const char* command;
        const char* args;
        const char* target;
        const char* log; // the address is appended
    } cases[] = {
        {"fetch_candles", R"({"symbol":"aapl"})", "/api/candles/AAPL?timeframe=5s&limit=500",
         "Fetching candles from: "},
        {"fetch_candles", R"({"symbol":"aapl","timeframe":"","limit":null})",
         "/api/candles/AAPL?timeframe=&limit=500", "Fetching candles from: "},
        {"fetch_candles", R"({"symbol":"brk b","timeframe":"1m","limit":120,"x":1})",
         "/api/candles/BRK%20B?timeframe=1m&limit=120", "Fetching candles from: "},
        {"fetch_symbol_profile", R"({"symbol":"BRK/B"})", "/api/symbols/BRK%2FB/profile",
         "Fetching symbol profile from: "},
        {"fetch_symbol_profile", R"({"symbol":"stra\u00dfe"})", "/api/symbols/STRASSE/profile",
         "Fetching symbol profile from: "},
        {"fetch_symbol_profile", R"({"symbol":""})", "/api/symbols//profile",
         "Fetching symbol profile from: "},
        {"fetch_symbol_profile", R"({"symbol":".."})", "/api/symbols/%2E%2E/profile",
         "Fetching symbol profile from: "},
        {"fetch_symbol_alerts", R"({"symbol":"msft","page":3,"perPage":25})",
         "/api/symbols/MSFT/alerts?page=3&per_page=25", "Fetching symbol alerts from: "},
        {"fetch_symbol_alerts", R"({"symbol":"msft","page":-1,"perPage":0})",
         "/api/symbols/MSFT/alerts?page=-1&per_page=0", "Fetching symbol alerts from: "},
        {"fetch_symbol_news", R"({"symbol":"x","page":null,"perPage":null})",
         "/api/symbols/X/news?page=1&per_page=50", "Fetching symbol news from: "},
        {"fetch_recent_alerts", "{}", "/api/alerts/recent?limit=50",
         "Fetching recent alerts from: "},
        {"fetch_recent_alerts", R"({"limit":0})", "/api/alerts/recent?limit=0",
         "Fetching recent alerts from: "},
        {"fetch_recent_alerts", R"({"limit":-5})", "/api/alerts/recent?limit=-5",
         "Fetching recent alerts from: "},
        {"fetch_recent_news", R"({"limit":null})", "/api/news/recent?limit=20",
         "Fetching recent news from: "},
        {"fetch_news_for_symbols", R"({"symbols":["aapl","MSFT"]})",
         "/api/news?symbols=aapl,MSFT&limit=50", "Fetching news for symbols: aapl,MSFT from: "},
        {"fetch_news_for_symbols", R"({"symbols":[],"limit":5})", "/api/news?symbols=&limit=5",
         "Fetching news for symbols:  from: "},
        {"fetch_news_for_symbols", R"({"symbols":["a b","x&y","c,d","#"]})",
         "/api/news?symbols=a%20b,x%26y,c%2Cd,%23&limit=50",
         "Fetching news for symbols: a b,x&y,c,d,# from: "},
        {"fetch_article_content", R"({"articleId":"abc 123"})", "/api/news/abc%20123",
         "Fetching article content from: "},
        {"fetch_article_content", R"({"articleId":""})", "/api/news/",
         "Fetching article content from: "},
    };
    for (const auto& c : cases) {
        // The count taken before the call makes log_.lines()[before] the first line this call
        // wrote.
        const std::size_t before = log_.lines().size();
        const Reply reply = call(c.command, c.args);
        EXPECT_TRUE(reply.ok) << c.command << " " << c.args << ": " << reply.body;
        const HttpRecord r = last_request();
        EXPECT_EQ(r.request_line, std::string("GET ") + c.target + " HTTP/1.1") << c.args;
        EXPECT_EQ(r.header("X-API-Key"), "key-1");
        ASSERT_GT(log_.lines().size(), before);
        EXPECT_EQ(log_.lines()[before],
                  std::string("INFO ossivane_gui: ") + c.log + origin() + c.target);
    }
    // The API key is sent as a header but must never reach the log.
    EXPECT_EQ(log_.all().find("key-1"), std::string::npos);
}

// Dossier replies are parsed and written out again rather than passed through. " [ ] " becomes
// "[]", the duplicate "page" key keeps its last value 3, and keys are sorted at every level, so
// {"b":1,"a":2} comes back as {"a":2,"b":1}.
TEST_F(RestCommands, DossierAnswersAreWrittenAnewWithSortedKeys) {
    answer([](const HttpRecord& r, std::size_t) {
        if (r.target.find("/profile") != std::string::npos) {
            return HttpReply::json("null");
        }
        if (r.target.find("/candles/") != std::string::npos) {
            return HttpReply::json(" [ ] ");
        }
        return HttpReply::json(R"({"total":2,"page":1,"alerts":[{"b":1,"a":2}],"page":3})");
    });
    EXPECT_EQ(call("fetch_symbol_profile", R"({"symbol":"A"})").body, "null");
    EXPECT_EQ(call("fetch_candles", R"({"symbol":"A"})").body, "[]");
    EXPECT_EQ(call("fetch_symbol_news", R"({"symbol":"A"})").body,
              R"({"alerts":[{"a":2,"b":1}],"page":3,"total":2})");
}

// The base address is joined to the path with no trimming, so a trailing slash yields "//api/...".
// An empty base makes request building fail for both GET and POST, yet each command still logs its
// line first. Only the first call in this test reaches the server.
TEST_F(RestCommands, BaseAddressIsUsedExactlyAsSet) {
    set_settings([&](RuntimeSettings& s) { s.api_url = origin() + "/"; });
    EXPECT_TRUE(call("fetch_symbol_profile", R"({"symbol":"A"})").ok);
    EXPECT_EQ(last_request().target, "//api/symbols/A/profile");

    set_settings([](RuntimeSettings& s) { s.api_url = ""; });
    for (const char* command : {"fetch_symbol_profile", "add_to_pattern_watchlist"}) {
        const Reply reply = call(command, R"({"symbol":"A"})");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "HTTP request failed: builder error") << command;
    }
    EXPECT_NE(log_.all().find("Fetching symbol profile from: /api/symbols/A/profile"),
              std::string::npos);
    EXPECT_NE(log_.all().find("Adding symbol A to pattern watchlist via: "
                              "/api/watchlist/symbols/patterns"),
              std::string::npos);
    EXPECT_EQ(server_->request_count(), 1u);
}

// An empty key or no key at all leaves the X-API-Key header out.
TEST_F(RestCommands, KeyHeaderAndKeyThatIsNoHeaderValue) {
    set_settings([](RuntimeSettings& s) { s.api_key = ""; });
    call("fetch_recent_news", "{}");
    EXPECT_EQ(last_request().header("X-API-Key"), std::nullopt);
    set_settings([](RuntimeSettings& s) { s.api_key.reset(); });
    call("fetch_recent_news", "{}");
    EXPECT_EQ(last_request().header("X-API-Key"), std::nullopt);
    // Snapshot taken so the check below proves the bad key opened no connection.
    const std::size_t connections = server_->connection_count();

    // A key holding a newline cannot be a header value, so building fails before any connection is
    // made, and the injected text must not reach the log.
    set_settings([](RuntimeSettings& s) { s.api_key = "key\nInjected: yes"; });
    for (const char* command : {"fetch_recent_alerts", "fetch_recent_news"}) {
        EXPECT_EQ(call(command, "{}").body, "HTTP request failed: builder error");
    }
    EXPECT_EQ(server_->connection_count(), connections);
    EXPECT_EQ(log_.all().find("Injected"), std::string::npos);
}

// For GET commands the error text uses the standard reason phrase for the status and ignores the
// server's own phrase ("Nope Not Here" becomes "Not Found") and its body. A 204 with no body, an
// HTML page and a body over the size limit all fail as parse errors. A failed fetch never logs a
// "Fetched" line.
TEST_F(RestCommands, GetFailuresGiveTheFixedTexts) {
    answer([](const HttpRecord& r, std::size_t) {
        if (r.target.starts_with("/api/news/missing")) {
            return HttpReply::text(404, "Nope Not Here", "{\"error\":\"no\"}");
        }
        if (r.target.starts_with("/api/news/empty")) {
            return HttpReply::text(204, "No Content", "");
        }
        if (r.target.starts_with("/api/news/busy")) {
            return HttpReply::text(503, "Busy", "");
        }
        if (r.target.starts_with("/api/candles/ENDLESS")) {
            // One byte over MAX_RESPONSE_BODY; the expected message names 33554432, so that text
            // and the constant must agree.
            return HttpReply::json(std::string(MAX_RESPONSE_BODY + 1, ' '));
        }
        return HttpReply::text(200, "OK", "<html>login</html>", "text/html");
    });
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"fetch_article_content", R"({"articleId":"missing"})",
         "API returned status 404 Not Found"},
        {"fetch_article_content", R"({"articleId":"busy"})",
         "API returned status 503 Service Unavailable"},
        {"fetch_article_content", R"({"articleId":"empty"})",
         "Failed to parse response: error decoding response body"},
        {"fetch_article_content", R"({"articleId":"html"})",
         "Failed to parse response: error decoding response body"},
        {"fetch_symbol_profile", R"({"symbol":"A"})",
         "Failed to parse response: error decoding response body"},
        {"fetch_candles", R"({"symbol":"ENDLESS"})",
         "Failed to parse response: response body larger than 33554432 bytes"},
        {"fetch_recent_alerts", "{}", "Failed to parse response: error decoding response body"},
        {"fetch_news_for_symbols", R"({"symbols":["A"]})",
         "Failed to parse response: error decoding response body"},
    };
    for (const auto& c : cases) {
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_EQ(reply.body, c.error) << c.args;
    }
    EXPECT_EQ(log_.all().find("Fetched"), std::string::npos);
}

// Arguments are checked before any request or log line. A float or string where an integer is
// wanted fails, and so does 9223372036854775808, one past the largest int64. A required symbol
// that is missing or null fails, unlike an optional null, which means "use the default". A
// non-string in the symbols array or a numeric articleId also fails. The error names the offending
// key and the command.
TEST_F(RestCommands, ArgumentsThatCannotBeReadSendNothing) {
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    } cases[] = {
        {"fetch_recent_alerts", R"({"limit":50.0})", "limit"},
        {"fetch_recent_alerts", R"({"limit":"50"})", "limit"},
        {"fetch_recent_news", R"({"limit":9223372036854775808})", "limit"},
        {"fetch_candles", R"({"timeframe":"1m"})", "symbol"},
        {"fetch_candles", R"({"symbol":null})", "symbol"},
        {"fetch_symbol_alerts", R"({"symbol":"A","perPage":"2"})", "perPage"},
        {"fetch_news_for_symbols", R"({"limit":5})", "symbols"},
        {"fetch_news_for_symbols", R"({"symbols":["A",1]})", "symbols"},
        {"fetch_article_content", R"({"articleId":7})", "articleId"},
        {"add_to_pattern_watchlist", "{}", "symbol"},
    };
    for (const auto& c : cases) {
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.body.starts_with(std::string("invalid args `") + c.key +
                                           "` for command `" + c.command + "`"))
            << reply.body;
    }
    // Neither a request nor a log line may come from any of the bad argument sets.
    EXPECT_EQ(server_->request_count(), 0u);
    EXPECT_TRUE(log_.lines().empty());
}

// Alert rows may come as objects or as positional arrays. The reply must be the page-ready form:
// an alert_type_code is added, market cap 2500000 is shown as "$2M", and break_count is dropped.
// Only the reply changes, and the shared alert list stays empty.
TEST_F(RestCommands, RecentAlertsBecomeAlertRowsForThePageOnly) {
    const std::string rows =
        R"([{"alert_id":"1","symbol":"ZZZ","alert_type":"lod_bounce","timestamp":"2024-03-05T14:30:00Z",)"
        R"("price":2.5,"volume":1500,"volume_ratio":1.5,"percent_move":-2,"quality_tier":"b",)"
        R"("market_cap":2500000,"float_shares":1050000,"recommendation":"TAKE","break_count":-1},)"
        R"(["2","YYY","weird","2024-03-05 14:30:00",1,10,1,1,null,null,null,null,null,"C",null,null]])";
    answer([&](const HttpRecord&, std::size_t) { return HttpReply::json(rows); });
    const Reply reply = call("fetch_recent_alerts", R"({"limit":2})");
    ASSERT_TRUE(reply.ok) << reply.body;
    // The expected bytes are produced by the same parse, convert and write path, so the test
    // checks that the command uses that path without fixing every byte by hand.
    auto parsed = parse_recent_alerts(rows);
    ASSERT_TRUE(parsed.ok());
    std::string expected;
    ossivane_core::write_alert_rows(alert_rows_from_api(std::move(*parsed)), expected);
    EXPECT_EQ(reply.body, expected);
    EXPECT_NE(reply.body.find(R"("alert_type":"lod_bounce","alert_type_code":"D")"),
              std::string::npos);
    EXPECT_NE(reply.body.find(R"("market_cap_display":"$2M")"), std::string::npos);
    EXPECT_EQ(reply.body.find("break_count"), std::string::npos);
    EXPECT_EQ(log_.lines().back(), "INFO ossivane_gui: Fetched 2 recent alerts");
    EXPECT_TRUE(state_->alerts->rows.empty());

    // This row has volume written as 1200.0, where the first row had an integer, and the whole
    // reply must fail to decode.
    answer([](const HttpRecord&, std::size_t) {
        return HttpReply::json(
            R"([{"alert_id":"1","symbol":"Z","alert_type":"x","timestamp":"t","price":1,)"
            R"("volume":1200.0,"volume_ratio":1,"percent_move":1,"quality_tier":"A"}])");
    });
    EXPECT_EQ(call("fetch_recent_alerts", "{}").body,
              "Failed to parse response: error decoding response body");
}

// News rows may be objects or arrays of eight or nine items. An empty summary becomes null, a
// missing author becomes null, and created_at is always written as null. content, has_content
// (even the string "yes") and a ninth array item are dropped, while a blank url " " is kept.
// Output keys follow one fixed order.
TEST_F(RestCommands, NewsListsFollowTheArticleRules) {
    answer([](const HttpRecord&, std::size_t) {
        return HttpReply::json(
            R"([{"article_id":"1","source":"S","symbols":["A"],"headline":"H","summary":"",)"
            R"("url":" ","timestamp":"whenever","has_content":"yes","created_at":"c","content":"x"},)"
            R"(["2","S",[],"","s","u","a","t"],)"
            R"(["3","S",["B"],"H","s","u","a","t",true]])");
    });
    const Reply reply = call("fetch_recent_news", "{}");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(
        reply.body,
        R"([{"article_id":"1","source":"S","symbols":["A"],"headline":"H","summary":null,)"
        R"("url":" ","author":null,"timestamp":"whenever","created_at":null},)"
        R"({"article_id":"2","source":"S","symbols":[],"headline":"","summary":"s","url":"u",)"
        R"("author":"a","timestamp":"t","created_at":null},)"
        R"({"article_id":"3","source":"S","symbols":["B"],"headline":"H","summary":"s","url":"u",)"
        R"("author":"a","timestamp":"t","created_at":null}])");
    EXPECT_EQ(log_.lines().back(), "INFO ossivane_gui: Fetched 3 recent news articles");

    call("fetch_news_for_symbols", R"({"symbols":["A","b"]})");
    EXPECT_EQ(log_.lines().back(), "INFO ossivane_gui: Fetched 3 news articles for A,b");

    const std::string base = R"("article_id":"1","source":"S","symbols":["A"],"headline":"H")";
    // Each of these must fail as a whole list, among them a numeric timestamp, a repeated
    // "headline" key, a row with no symbols, a seven-item array and an object wrapper. Duplicate
    // keys are rejected here, unlike the dossier replies, which keep the last value.
    for (const std::string& bad : std::vector<std::string>{
             "[{" + base + R"(,"summary":null,"timestamp":"t"}])",
             "[{" + base + R"(,"timestamp":5}])",
             "[{" + base + R"(,"timestamp":"t","_has_content":"true"}])",
             "[{" + base + R"(,"timestamp":"t","headline":"again"}])",
             R"([{"article_id":"1","source":"S","headline":"H","timestamp":"t"}])",
             R"([["1","S",["A"],"H","s","u","a"]])",
             R"({"articles":[]})",
         }) {
        answer([bad](const HttpRecord&, std::size_t) { return HttpReply::json(bad); });
        EXPECT_EQ(call("fetch_news_for_symbols", R"({"symbols":["A"]})").body,
                  "Failed to parse response: error decoding response body")
            << bad;
    }
}

// An article is accepted as an object or as a ten-item array in page order, and both give the same
// rewritten object.
TEST_F(RestCommands, ArticleIsRewrittenWithItsTenKeysInOrder) {
    EXPECT_EQ(call("fetch_article_content", R"({"articleId":"abc 123"})").body, ARTICLE_FOR_PAGE);
    answer([](const HttpRecord&, std::size_t) {
        return HttpReply::json(R"(["abc 123","Wire",["AAPL"],"Head","Short","<p>Body</p>",)"
                               R"("https://n/1","Ann","2024-03-05T14:30:00Z",true])");
    });
    EXPECT_EQ(call("fetch_article_content", R"({"articleId":"x"})").body, ARTICLE_FOR_PAGE);

    const std::string article = ARTICLE;
    // Each of these must fail: a duplicate author key, a missing summary, has_content given as the
    // string "true", and a nine-item array.
    for (const std::string& bad : std::vector<std::string>{
             std::string(R"({"author":null,)") + article.substr(1),
             R"({"article_id":"1","source":"S","symbols":[],"headline":"H","content":"c",)"
             R"("url":"u","author":"a","timestamp":"t","has_content":true})",
             std::string(R"({"has_content":"true",)") +
                 article.substr(article.find("\"timestamp\"")),
             std::string(R"(["1","S",[],"H","s","c","u","a","t"])"),
         }) {
        answer([bad](const HttpRecord&, std::size_t) { return HttpReply::json(bad); });
        EXPECT_EQ(call("fetch_article_content", R"({"articleId":"x"})").body,
                  "Failed to parse response: error decoding response body")
            << bad;
    }
}

// The handler's request index picks 201 with an "error" body for the first edit and 204 with no
// body after that, and both count as success. The symbol is sent as typed, not uppercased, inside
// {"symbols":[...]} with a JSON content type. The reply is a JSON string, so quotes and
// backslashes are escaped there and in the body but not in the log. Each edit writes exactly two
// log lines.
TEST_F(RestCommands, WatchlistEditsSendTheSymbolInTheBody) {
    answer([](const HttpRecord&, std::size_t i) {
        return i == 0 ? HttpReply::text(201, "Created", R"({"error":"ignored"})")
                      : HttpReply::text(204, "No Content", "");
    });
    Reply added = call("add_to_pattern_watchlist", R"({"symbol":"aapl"})");
    EXPECT_TRUE(added.ok);
    EXPECT_EQ(added.body, R"("Added aapl to pattern watchlist")");
    HttpRecord r = last_request();
    EXPECT_EQ(r.request_line, "POST /api/watchlist/symbols/patterns HTTP/1.1");
    EXPECT_EQ(r.body, R"({"symbols":["aapl"]})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-API-Key"), "key-1");

    Reply removed = call("remove_from_pattern_watchlist", R"({"symbol":"a\"b\\c"})");
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.body, R"("Removed a\"b\\c from pattern watchlist")");
    r = last_request();
    EXPECT_EQ(r.request_line, "DELETE /api/watchlist/symbols/patterns HTTP/1.1");
    EXPECT_EQ(r.body, R"({"symbols":["a\"b\\c"]})");

    const std::string url = origin() + "/api/watchlist/symbols/patterns";
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "INFO ossivane_gui: Adding symbol aapl to pattern watchlist via: " + url,
                  "INFO ossivane_gui: Successfully added aapl to pattern watchlist",
                  "INFO ossivane_gui: Removing symbol a\"b\\c from pattern watchlist via: " + url,
                  "INFO ossivane_gui: Successfully removed a\"b\\c from pattern watchlist",
              }));
}

// Watchlist errors add ": " and the body text after the standard reason phrase, even when the body
// is empty. A body longer than 2048 bytes is cut and its full size appended: 10 + 5000 + 13 = 5023
// bytes here. A Latin-1 body is turned into UTF-8 as its charset says, and every occurrence of the
// API key is masked as ***.
TEST_F(RestCommands, WatchlistFailuresCarryTheBodyText) {
    const std::string long_error = R"({"error":")" + std::string(5000, 'x') + R"(","code":400})";
    answer([&](const HttpRecord&, std::size_t i) {
        switch (i) {
        case 0:
            return HttpReply::text(500, "Oops", "");
        case 1:
            return HttpReply::text(400, "Bad", long_error, "application/json");
        case 2:
            return HttpReply::text(404, "X", "gone");
        case 3:
            return HttpReply::text(409, "X", "d\xE9j\xE0", "text/plain; charset=iso-8859-1");
        default:
            return HttpReply::text(401, "X", "bad key key-1 (key-1)");
        }
    });
    EXPECT_EQ(call("add_to_pattern_watchlist", R"({"symbol":""})").body,
              "API returned status 500 Internal Server Error: ");
    EXPECT_EQ(call("add_to_pattern_watchlist", R"({"symbol":"A"})").body,
              "API returned status 400 Bad Request: " + long_error.substr(0, 2048) +
                  "... [cut, 5023 bytes in all]");
    EXPECT_EQ(call("remove_from_pattern_watchlist", R"({"symbol":"A"})").body,
              "API returned status 404 Not Found: gone");
    EXPECT_EQ(call("remove_from_pattern_watchlist", R"({"symbol":"A"})").body,
              "API returned status 409 Conflict: d\xC3\xA9j\xC3\xA0");
    EXPECT_EQ(call("add_to_pattern_watchlist", R"({"symbol":"A"})").body,
              "API returned status 401 Unauthorized: bad key *** (***)");
    // An empty symbol is still sent, and it produces a log line with two spaces.
    EXPECT_EQ(server_->requests()[0].body, R"({"symbols":[""]})");
    EXPECT_EQ(log_.lines()[0], "INFO ossivane_gui: Adding symbol  to pattern watchlist via: " +
                                   origin() + "/api/watchlist/symbols/patterns");
    EXPECT_EQ(log_.all().find("Successfully"), std::string::npos);
}

// The fixture allows one command thread, so this passes only if a call waiting on the network does
// not hold that thread.
TEST_F(RestCommands, SlowCallsDoNotWaitForEachOther) {
    // Each answer waits until both requests are in; calls made one after the other would
    // never both succeed.
    answer([this](const HttpRecord&, std::size_t) {
        return server_->wait_requests(2, 5s) ? HttpReply::json("[]")
                                             : HttpReply::text(500, "X", "alone");
    });
    // Both commands are dispatched before either reply is awaited, so the server can see two
    // requests at once.
    std::promise<Reply> first, second;
    invoke_dispatch(app_, Invocation{"fetch_candles", R"({"symbol":"A"})", "main",
                                     [&](Reply r) { first.set_value(std::move(r)); }});
    invoke_dispatch(app_, Invocation{"fetch_symbol_alerts", R"({"symbol":"B"})", "main",
                                     [&](Reply r) { second.set_value(std::move(r)); }});
    EXPECT_EQ(first.get_future().get().body, "[]");
    EXPECT_EQ(second.get_future().get().body, "[]");
}
