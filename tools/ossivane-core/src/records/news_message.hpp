#pragma once
// The news stream: one envelope per WebSocket text frame, the article pushed to the page as
// "new-news" and returned in the news lists of the REST commands.

#include "records/envelope.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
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

// Variants in declaration order: Article, Status, Ping.
using NewsServerMessage = std::variant<NewsArticleMessage, StreamStatus, StreamPing>;

inline constexpr std::array<std::string_view, 3> NEWS_VARIANT_NAMES{"Article", "Status", "Ping"};
extern const RecordSpec NEWS_ARTICLE_SPEC; // "struct NewsArticleMessage" / "... with 9 elements"

bool read_news_article(ValueIn& in, NewsArticleMessage& out);

// One whole text frame; blanks around the value only.
JsonResult<NewsServerMessage> parse_news_message(std::string_view text);
// The payload of an already named variant (index into NEWS_VARIANT_NAMES), from text or held.
bool decode_news_message(std::size_t variant, ValueIn& payload, NewsServerMessage& out);

// Appends one compact object with all nine keys, none as null.
void write_news_article(const NewsArticleMessage& record, std::string& out);
// Appends a compact array of such objects ("[]" when empty).
void write_news_articles(std::span<const NewsArticleMessage> records, std::string& out);
// The member "symbols" with its array of strings, inside an object being written.
void write_symbols_field(JsonWriter& writer, std::span<const std::string> symbols);

} // namespace ossivane_core
