/*
 * Implements the page's REST commands for news, alerts, candles, symbol profiles and the pattern
 * watchlist. Each command reads its arguments from the CommandCall and stops with the read's error
 * if one fails. It then copies the base address and key from the settings under the read lock,
 * builds an address with encoded path segments and query values, logs it and awaits the call.
 * Answers are either passed on as one JSON value rewritten for the page, or parsed into records
 * described by API_NEWS and ARTICLE, converted and written as lists. Any failure becomes an error
 * reply built from the failure texts in rest_client.hpp.
 */
#include "rest/rest_commands.hpp"

#include "rest/api_alert.hpp"
#include "rest/rest_client.hpp"
#include "rest/unicode_case.hpp"
#include "runtime/log.hpp"
#include "text/redaction.hpp"
#include "json/json_record.hpp"
#include "json/json_writer.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>

namespace ossivane_gui {

using ossivane_core::field;
using ossivane_core::Presence;
using ossivane_core::TARGET_GUI;
using ossivane_core::Task;
using ossivane_core::ValueIn;

// ---------------------------------------------------------------------------------------------
// News records

namespace {

// How one item of a news list is read: summary, url, author and "_has_content" are Defaulted, the
// other five Required. The key "_has_content" differs from the "has_content" that ARTICLE uses.
constexpr auto API_NEWS = ossivane_core::describe_record<ApiNewsArticle>(
    "struct ApiNewsArticle", "struct ApiNewsArticle with 9 elements",
    field("article_id", &ApiNewsArticle::article_id, Presence::Required),
    field("source", &ApiNewsArticle::source, Presence::Required),
    field("symbols", &ApiNewsArticle::symbols, Presence::Required),
    field("headline", &ApiNewsArticle::headline, Presence::Required),
    field("summary", &ApiNewsArticle::summary, Presence::Defaulted),
    field("url", &ApiNewsArticle::url, Presence::Defaulted),
    field("author", &ApiNewsArticle::author, Presence::Defaulted),
    field("timestamp", &ApiNewsArticle::timestamp, Presence::Required),
    field("_has_content", &ApiNewsArticle::has_content, Presence::Defaulted));

// All ten fields are Required, and the same description drives both reading and writing, so the
// page gets back the field names the server sent.
constexpr auto ARTICLE = ossivane_core::describe_record<ArticleWithContent>(
    "struct ArticleWithContent", "struct ArticleWithContent with 10 elements",
    field("article_id", &ArticleWithContent::article_id, Presence::Required),
    field("source", &ArticleWithContent::source, Presence::Required),
    field("symbols", &ArticleWithContent::symbols, Presence::Required),
    field("headline", &ArticleWithContent::headline, Presence::Required),
    field("summary", &ArticleWithContent::summary, Presence::Required),
    field("content", &ArticleWithContent::content, Presence::Required),
    field("url", &ArticleWithContent::url, Presence::Required),
    field("author", &ArticleWithContent::author, Presence::Required),
    field("timestamp", &ArticleWithContent::timestamp, Presence::Required),
    field("has_content", &ArticleWithContent::has_content, Presence::Required));

// Turns empty text into no value, so a Defaulted text that was absent or empty reaches the page as
// missing: "" gives nullopt, "x" gives "x".
std::optional<std::string> unless_empty(std::string&& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::move(text);
}

} // namespace

// One list item read through the API_NEWS description; the result tells the list reader whether it
// succeeded.
bool read_api_news_article(ValueIn& in, ApiNewsArticle& out) {
    return ossivane_core::read_described<API_NEWS>(in, out);
}

// The whole body must be one JSON list whose items each pass read_api_news_article.
ossivane_core::Result<std::vector<ApiNewsArticle>, ossivane_core::JsonError>
parse_api_news(std::string_view body) {
    return ossivane_core::read_document_as<std::vector<ApiNewsArticle>>(
        body,
        [](ValueIn& in, std::vector<ApiNewsArticle>& list) {
            return in.read_list(list, read_api_news_article);
        },
        true);
}

// Takes the articles by value and moves every field out, so the input is spent; has_content is not
// copied into the message.
std::vector<ossivane_core::NewsArticleMessage>
news_messages_from_api(std::vector<ApiNewsArticle> articles) {
    std::vector<ossivane_core::NewsArticleMessage> out;
    // One message per article, so a single reservation covers the loop.
    out.reserve(articles.size());
    for (auto& a : articles) {
        ossivane_core::NewsArticleMessage m;
        m.article_id = std::move(a.article_id);
        m.source = std::move(a.source);
        m.symbols = std::move(a.symbols);
        m.headline = std::move(a.headline);
        m.summary = unless_empty(std::move(a.summary));
        m.url = unless_empty(std::move(a.url));
        m.author = unless_empty(std::move(a.author));
        m.timestamp = std::move(a.timestamp);
        out.push_back(std::move(m));
    }
    return out;
}

// One article read through the ARTICLE description.
bool read_article_with_content(ValueIn& in, ArticleWithContent& out) {
    return ossivane_core::read_described<ARTICLE>(in, out);
}

// The body must be a single article object.
ossivane_core::Result<ArticleWithContent, ossivane_core::JsonError>
parse_article_with_content(std::string_view body) {
    return ossivane_core::read_document_as<ArticleWithContent>(body, read_article_with_content,
                                                               true);
}

// Writes the article as JSON through the same ARTICLE description it was read with.
void write_article_with_content(const ArticleWithContent& a, std::string& out) {
    ossivane_core::JsonWriter w(out);
    ossivane_core::write_described<ARTICLE>(a, w);
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

// A Decode error without an address, so every record parse failure reads "Failed to parse
// response: error decoding response body" whatever the actual JSON error was.
const HttpError DECODE_ERROR{HttpError::Kind::Decode, std::nullopt};

// The read lock is held for the copy alone.
ApiAccess api_access(const CommandCall& call) {
    // The lock is released before any network call, so a slow server never holds up writers to the
    // settings.
    return call.state->settings->with_read(
        [](const RuntimeSettings& s) { return copy_api_access(s); });
}

// The base-10 text of n; a negative value keeps its minus sign.
std::string decimal(std::int64_t n) {
    return fmt::format("{}", n);
}

// The answer as one JSON value, written anew for the page.
Task<Reply> fetch_json_value(std::string url, std::optional<std::string> api_key) {
    // The body comes only from a 2xx answer; a transport or status failure already carries the
    // command's error text.
    auto body = co_await get_body(std::move(url), std::move(api_key));
    if (auto* error = std::get_if<ErrorText>(&body)) {
        co_return Reply{false, std::move(error->text)};
    }
    auto value = read_response_json(std::get<std::string>(body));
    if (auto* error = std::get_if<HttpError>(&value)) {
        co_return Reply{false, parse_failed_text(*error)};
    }
    // Keys come out sorted and compact, so the server's key order and spacing are not kept.
    co_return json_result_response(std::move(std::get<ossivane_core::BufferedValue>(value)));
}

// A symbol's paged history ("alerts" or "news"): page 1 and 50 per page unless given.
Task<Reply> fetch_symbol_page(CommandCall& call, std::string_view history) {
    // Shared by the symbol alerts and symbol news commands; history is inserted unencoded, so it
    // must be a fixed path word.
    std::string symbol;
    std::optional<std::int64_t> page, per_page;
    if (auto read = read_arg(call, "symbol", symbol); !read) {
        co_return reply_error(std::move(read.error()));
    }
    if (auto read = read_optional_arg(call, "page", page); !read) {
        co_return reply_error(std::move(read.error()));
    }
    if (auto read = read_optional_arg(call, "perPage", per_page); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const ApiAccess access = api_access(call);
    // For symbol "aapl" with no page or perPage and history "news" this gives
    // "{base}/api/symbols/AAPL/news?page=1&per_page=50"; the symbol is upper-cased by
    // to_upper_full before it is encoded as one segment.
    const std::string url = fmt::format("{}/api/symbols/{}/{}?page={}&per_page={}", access.base,
                                        encode_path_segment(to_upper_full(symbol)), history,
                                        percent_encode(decimal(page.value_or(1))),
                                        percent_encode(decimal(per_page.value_or(50))));
    ossivane_core::log_info(TARGET_GUI, "Fetching symbol {} from: {}", history, url);
    co_return co_await fetch_json_value(url, access.api_key);
}

// Joins with commas only between items, so an empty list gives "" and ["A","B"] gives "A,B"; with
// encode set each symbol is encoded on its own and the separating commas stay raw.
std::string joined(const std::vector<std::string>& symbols, bool encode) {
    std::string out;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out += encode ? percent_encode(symbols[i]) : symbols[i];
    }
    return out;
}

// A news list answer as NewsArticleMessage records; the count for the second log line.
Task<RestResult<std::vector<ossivane_core::NewsArticleMessage>>>
fetch_news_list(std::string url, std::optional<std::string> api_key) {
    // Shared by the recent-news and news-for-symbols commands, which differ only in the address.
    auto body = co_await get_body(std::move(url), std::move(api_key));
    if (auto* error = std::get_if<ErrorText>(&body)) {
        co_return std::move(*error);
    }
    auto articles = parse_api_news(std::get<std::string>(body));
    if (!articles) {
        // The JSON error detail is dropped in favour of the fixed Decode text.
        co_return ErrorText{parse_failed_text(DECODE_ERROR)};
    }
    co_return news_messages_from_api(std::move(*articles));
}

enum class WatchlistEdit { Add, Remove };

// Add sends a POST and Remove a DELETE to the same address, each with the body
// {"symbols":[symbol]}; only a failed answer's body is read, to explain the failure.
Task<Reply> edit_pattern_watchlist(CommandCall& call, WatchlistEdit edit) {
    std::string symbol;
    if (auto read = read_arg(call, "symbol", symbol); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const ApiAccess access = api_access(call);
    const std::string url = access.base + "/api/watchlist/symbols/patterns";
    const bool add = edit == WatchlistEdit::Add;
    if (add) {
        ossivane_core::log_info(TARGET_GUI, "Adding symbol {} to pattern watchlist via: {}", symbol,
                                url);
    } else {
        ossivane_core::log_info(TARGET_GUI, "Removing symbol {} from pattern watchlist via: {}",
                                symbol, url);
    }

    HttpRequest request;
    request.method = add ? HttpMethod::Post : HttpMethod::Delete;
    request.url = url;
    request.api_key = access.api_key;
    std::string body;
    ossivane_core::JsonWriter w(body);
    w.begin_object();
    // A one-element span over the local symbol, which outlives the writing.
    ossivane_core::write_symbols_field(w, std::span<const std::string>(&symbol, 1));
    w.end_object();
    request.json_body = std::move(body);
    // A success is judged by status alone, so its body is neither read nor size-checked.
    request.read_success_body = false;
    request.read_error_body = true;

    HttpOutcome outcome = co_await send_request(std::move(request));
    if (auto* error = std::get_if<HttpError>(&outcome)) {
        co_return reply_error(request_failed_text(*error));
    }
    const auto& response = std::get<HttpResponse>(outcome);
    // Any status outside 200 to 299, redirects that were not followed included, is a failure.
    if (response.status < 200 || response.status > 299) {
        // An unreadable error body counts as empty.
        const std::string text = response.body_error
                                     ? std::string()
                                     : decode_body_text(response.body, response.content_type);
        // The page never sees the key, even echoed by the server, nor more than a few KiB of body.
        ossivane_core::SecretSet key;
        // Only a present key is added to the set that the cutting and redaction below use.
        if (access.api_key) {
            key.add(*access.api_key);
        }
        co_return reply_error(status_failed_text(
            response.status, key.redact(ossivane_core::cut_peer_text(text, key))));
    }
    if (add) {
        ossivane_core::log_info(TARGET_GUI, "Successfully added {} to pattern watchlist", symbol);
        // The success reply is a plain text, written as a JSON string by the text overload.
        co_return list_result_response(fmt::format("Added {} to pattern watchlist", symbol));
    }
    ossivane_core::log_info(TARGET_GUI, "Successfully removed {} from pattern watchlist", symbol);
    co_return list_result_response(fmt::format("Removed {} from pattern watchlist", symbol));
}

// The address of a recent-items list: the given limit, else the start-up limit from the settings.
std::pair<ApiAccess, std::string>
recent_list_address(CommandCall& call, std::string_view path, std::optional<std::int64_t> limit,
                    std::uint64_t RuntimeSettings::*default_limit) {
    // The fallback limit and the access are read under one lock, so both come from the same
    // settings state; default_limit selects which start-up limit is used.
    std::uint64_t fallback = 0;
    ApiAccess access = call.state->settings->with_read([&](const RuntimeSettings& s) {
        fallback = s.*default_limit;
        return copy_api_access(s);
    });
    // Without a limit and with startup_alerts_limit 100, path "/api/alerts/recent" gives
    // "{base}/api/alerts/recent?limit=100"; a given limit is written as a decimal, so -1 gives
    // "limit=-1".
    std::string url = access.base + std::string(path) +
                      "?limit=" + (limit ? decimal(*limit) : fmt::format("{}", fallback));
    return {std::move(access), std::move(url)};
}

} // namespace

// Recent alerts go through parse_recent_alerts and alert_rows_from_api, and the count of converted
// rows is logged before the list is written.
Task<Reply> fetch_recent_alerts_command(CommandCall& call) {
    std::optional<std::int64_t> limit;
    if (auto read = read_optional_arg(call, "limit", limit); !read) {
        co_return reply_error(std::move(read.error()));
    }
    // Defaults to the start-up alerts limit from the settings.
    const auto [access, url] = recent_list_address(call, "/api/alerts/recent", limit,
                                                   &RuntimeSettings::startup_alerts_limit);
    ossivane_core::log_info(TARGET_GUI, "Fetching recent alerts from: {}", url);

    auto body = co_await get_body(url, access.api_key);
    if (auto* error = std::get_if<ErrorText>(&body)) {
        co_return reply_error(std::move(error->text));
    }
    auto rows = parse_recent_alerts(std::get<std::string>(body));
    if (!rows) {
        co_return reply_error(parse_failed_text(DECODE_ERROR));
    }
    auto alerts = alert_rows_from_api(std::move(*rows));
    ossivane_core::log_info(TARGET_GUI, "Fetched {} recent alerts", alerts.size());
    co_return list_result_response(std::move(alerts));
}

// Same flow as recent alerts, but through fetch_news_list and with the start-up news limit as the
// default.
Task<Reply> fetch_recent_news_command(CommandCall& call) {
    std::optional<std::int64_t> limit;
    if (auto read = read_optional_arg(call, "limit", limit); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const auto [access, url] =
        recent_list_address(call, "/api/news/recent", limit, &RuntimeSettings::startup_news_limit);
    ossivane_core::log_info(TARGET_GUI, "Fetching recent news from: {}", url);

    auto news = co_await fetch_news_list(url, access.api_key);
    if (auto* error = std::get_if<ErrorText>(&news)) {
        co_return reply_error(std::move(error->text));
    }
    auto& list = std::get<0>(news);
    ossivane_core::log_info(TARGET_GUI, "Fetched {} recent news articles", list.size());
    co_return list_result_response(std::move(list));
}

// Unlike the single-symbol commands, the symbols keep their case here; the unencoded join is used
// only for the log lines.
Task<Reply> fetch_news_for_symbols_command(CommandCall& call) {
    std::vector<std::string> symbols;
    std::optional<std::int64_t> limit;
    if (auto read = read_arg(call, "symbols", symbols); !read) {
        co_return reply_error(std::move(read.error()));
    }
    if (auto read = read_optional_arg(call, "limit", limit); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const ApiAccess access = api_access(call);
    const std::string shown = joined(symbols, false);
    // For ["AAPL","MSFT"] without a limit this gives "{base}/api/news?symbols=AAPL,MSFT&limit=50";
    // an empty list sends "symbols=" with nothing after it.
    const std::string url = access.base + "/api/news?symbols=" + joined(symbols, true) +
                            "&limit=" + decimal(limit.value_or(50));
    ossivane_core::log_info(TARGET_GUI, "Fetching news for symbols: {} from: {}", shown, url);

    auto news = co_await fetch_news_list(url, access.api_key);
    if (auto* error = std::get_if<ErrorText>(&news)) {
        co_return reply_error(std::move(error->text));
    }
    auto& list = std::get<0>(news);
    ossivane_core::log_info(TARGET_GUI, "Fetched {} news articles for {}", list.size(), shown);
    co_return list_result_response(std::move(list));
}

// The article id is encoded as one path segment, so a slash or a dots-only id stays inside
// "/api/news/".
Task<Reply> fetch_article_content_command(CommandCall& call) {
    std::string article_id;
    if (auto read = read_arg(call, "articleId", article_id); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const ApiAccess access = api_access(call);
    const std::string url = access.base + "/api/news/" + encode_path_segment(article_id);
    ossivane_core::log_info(TARGET_GUI, "Fetching article content from: {}", url);

    auto body = co_await get_body(url, access.api_key);
    if (auto* error = std::get_if<ErrorText>(&body)) {
        co_return reply_error(std::move(error->text));
    }
    auto article = parse_article_with_content(std::get<std::string>(body));
    if (!article) {
        co_return reply_error(parse_failed_text(DECODE_ERROR));
    }
    // The reply is the parsed record written anew through ARTICLE, not the raw body.
    std::string out;
    write_article_with_content(*article, out);
    co_return reply_value(std::move(out));
}

// Defaults are timeframe "5s" and limit 500; the limit goes into the address as a plain decimal,
// and only the symbol and the timeframe are encoded.
Task<Reply> fetch_candles_command(CommandCall& call) {
    std::string symbol;
    std::optional<std::string> timeframe;
    std::optional<std::int64_t> limit;
    if (auto read = read_arg(call, "symbol", symbol); !read) {
        co_return reply_error(std::move(read.error()));
    }
    if (auto read = read_optional_arg(call, "timeframe", timeframe); !read) {
        co_return reply_error(std::move(read.error()));
    }
    if (auto read = read_optional_arg(call, "limit", limit); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const ApiAccess access = api_access(call);
    // For symbol "btc" with no other arguments this gives
    // "{base}/api/candles/BTC?timeframe=5s&limit=500".
    const std::string url =
        fmt::format("{}/api/candles/{}?timeframe={}&limit={}", access.base,
                    encode_path_segment(to_upper_full(symbol)),
                    percent_encode(timeframe.value_or("5s")), limit.value_or(500));
    ossivane_core::log_info(TARGET_GUI, "Fetching candles from: {}", url);
    co_return co_await fetch_json_value(url, access.api_key);
}

// The profile is passed to the page as one JSON value with its keys sorted.
Task<Reply> fetch_symbol_profile_command(CommandCall& call) {
    std::string symbol;
    if (auto read = read_arg(call, "symbol", symbol); !read) {
        co_return reply_error(std::move(read.error()));
    }
    const ApiAccess access = api_access(call);
    const std::string url = fmt::format("{}/api/symbols/{}/profile", access.base,
                                        encode_path_segment(to_upper_full(symbol)));
    ossivane_core::log_info(TARGET_GUI, "Fetching symbol profile from: {}", url);
    co_return co_await fetch_json_value(url, access.api_key);
}

// The symbol's paged alert history.
Task<Reply> fetch_symbol_alerts_command(CommandCall& call) {
    co_return co_await fetch_symbol_page(call, "alerts");
}

// The symbol's paged news history.
Task<Reply> fetch_symbol_news_command(CommandCall& call) {
    co_return co_await fetch_symbol_page(call, "news");
}

// Sends a POST to the pattern watchlist.
Task<Reply> add_to_pattern_watchlist_command(CommandCall& call) {
    co_return co_await edit_pattern_watchlist(call, WatchlistEdit::Add);
}

// Sends a DELETE to the pattern watchlist.
Task<Reply> remove_from_pattern_watchlist_command(CommandCall& call) {
    co_return co_await edit_pattern_watchlist(call, WatchlistEdit::Remove);
}

} // namespace ossivane_gui
