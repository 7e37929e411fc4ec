#pragma once
// The news stream: one envelope per WebSocket text frame, the article pushed to the page as
// "new-news" and returned in the news lists of the REST commands.

#include "records/envelope.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "json/json_writer.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ossivane_core {

// Texts are passed on as the server sent them; the time stamps are never parsed.
struct NewsArticleMessage {
    std::string article_id{};
    std::string source{};
    std::vector<std::string> symbols{};
    std::string headline{};
    std::optional<std::string> summary{};
    std::optional<std::string> url{};
    std::optional<std::string> author{};
    std::string timestamp{};
    std::optional<std::string> created_at{};

    bool operator==(const NewsArticleMessage&) const = default;
};

// Written with all nine keys, none as null.
inline constexpr auto NEWS_ARTICLE = describe_record<NewsArticleMessage>(
    "struct NewsArticleMessage", "struct NewsArticleMessage with 9 elements",
    field("article_id", &NewsArticleMessage::article_id, Presence::Required),
    field("source", &NewsArticleMessage::source, Presence::Required),
    field("symbols", &NewsArticleMessage::symbols, Presence::Defaulted),
    field("headline", &NewsArticleMessage::headline, Presence::Required),
    field("summary", &NewsArticleMessage::summary, Presence::Defaulted),
    field("url", &NewsArticleMessage::url, Presence::Defaulted),
    field("author", &NewsArticleMessage::author, Presence::Defaulted),
    field("timestamp", &NewsArticleMessage::timestamp, Presence::Required),
    field("created_at", &NewsArticleMessage::created_at, Presence::Defaulted));

// Variants in declaration order: Article, Status, Ping.
using NewsServerMessage = std::variant<NewsArticleMessage, StreamStatus, StreamPing>;

inline constexpr std::array<std::string_view, 3> NEWS_VARIANT_NAMES{"Article", "Status", "Ping"};

bool read_news_article(ValueIn& in, NewsArticleMessage& out);

// One whole text frame; blanks around the value only.
Result<NewsServerMessage, JsonError> parse_news_message(std::string_view text);

// Appends one compact object with all nine keys, none as null.
void write_news_article(const NewsArticleMessage& record, std::string& out);
// Appends a compact array of such objects ("[]" when empty).
void write_news_articles(std::span<const NewsArticleMessage> records, std::string& out);
// The member "symbols" with its array of strings, inside an object being written.
void write_symbols_field(JsonWriter& writer, std::span<const std::string> symbols);

} // namespace ossivane_core
