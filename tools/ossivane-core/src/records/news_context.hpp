#pragma once
// News linked to an alerted symbol: arrives on the alert stream, passes once to the page as
// "news-context".

#include "json/date_time.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "json/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ossivane_core {

struct NewsContextArticle {
    std::string provider{};
    std::string article_id{};
    std::string headline{};
    UtcDateTime article_time{};
    std::vector<std::string> matched_keywords{};

    bool operator==(const NewsContextArticle&) const = default;
};

inline constexpr auto NEWS_CONTEXT_ARTICLE = describe_record<NewsContextArticle>(
    "struct NewsContextArticle", "struct NewsContextArticle with 5 elements",
    field("provider", &NewsContextArticle::provider, Presence::Required),
    field("article_id", &NewsContextArticle::article_id, Presence::Required),
    field("headline", &NewsContextArticle::headline, Presence::Required),
    field("article_time", &NewsContextArticle::article_time, Presence::Required),
    field("matched_keywords", &NewsContextArticle::matched_keywords, Presence::Required));

// An article inside a context is read and written by its description.
constexpr const auto& record_description(const NewsContextArticle*) {
    return NEWS_CONTEXT_ARTICLE;
}

struct NewsContext {
    std::string symbol{};
    UtcDateTime timestamp{};
    bool has_breaking_news = false;
    std::vector<NewsContextArticle> articles{};
    std::uint32_t lookback_minutes = 0;
    std::vector<std::string> keywords{};
    std::optional<float> news_sentiment{};

    bool operator==(const NewsContext&) const = default;
};

// Date-times written in UTC with "Z", "news_sentiment" left out when none.
inline constexpr auto NEWS_CONTEXT = describe_record<NewsContext>(
    "struct NewsContext", "struct NewsContext with 7 elements",
    field("symbol", &NewsContext::symbol, Presence::Required),
    field("timestamp", &NewsContext::timestamp, Presence::Required),
    field("has_breaking_news", &NewsContext::has_breaking_news, Presence::Required),
    field("articles", &NewsContext::articles, Presence::Required),
    field("lookback_minutes", &NewsContext::lookback_minutes, Presence::Required),
    field("keywords", &NewsContext::keywords, Presence::Required),
    field("news_sentiment", &NewsContext::news_sentiment, Presence::Optional, Written::UnlessNone));

// One record in object or array form, from text or from a held value; a bad article fails it whole.
bool read_news_context(ValueIn& in, NewsContext& out);
bool read_news_context_article(ValueIn& in, NewsContextArticle& out);

// A payload held because "data" came before "type"; consumes it. Errors have no position.
Result<NewsContext, JsonError> decode_news_context_buffered(BufferedValue& held);

// Appends compact JSON; date-times in UTC with "Z", "news_sentiment" left out when none.
void write_news_context(const NewsContext& record, std::string& out);

} // namespace ossivane_core
