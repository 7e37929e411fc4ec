#pragma once
// News linked to an alerted symbol: arrives on the alert stream, passes once to the page as
// "news-context".

#include "json/date_time.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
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

extern const RecordSpec NEWS_CONTEXT_SPEC;         // "struct NewsContext" / "... with 7 elements"
extern const RecordSpec NEWS_CONTEXT_ARTICLE_SPEC; // "struct NewsContextArticle" / "... 5 elements"

// One record in object or array form, from text or from a held value; a bad article fails it whole.
bool read_news_context(ValueIn& in, NewsContext& out);
bool read_news_context_article(ValueIn& in, NewsContextArticle& out);

// At the value of "data" in the text; the error, with its position, is left in the reader.
bool decode_news_context(JsonReader& reader, NewsContext& out);
// A payload held because "data" came before "type"; consumes it. Errors have no position.
JsonResult<NewsContext> decode_news_context_buffered(BufferedValue& held);

// Appends compact JSON; date-times in UTC with "Z", "news_sentiment" left out when none.
void write_news_context(const NewsContext& record, std::string& out);

} // namespace ossivane_core
