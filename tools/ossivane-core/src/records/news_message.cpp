/*
 * Reads and writes the news stream's messages. parse_news_message hands the frame text to
 * parse_envelope with NEWS_ENVELOPE, which calls decode_news_record to read a data payload into a
 * NewsArticleMessage through the NEWS_ARTICLE field list. Writing goes the other way through
 * write_described, and every writer appends to the caller's string.
 */
#include "records/news_message.hpp"

namespace ossivane_core {
namespace {

constexpr EnvelopeSpec NEWS_ENVELOPE{
    "adjacently tagged enum NewsServerMessage", EnumSpec{NEWS_VARIANT_NAMES},
    "struct variant NewsServerMessage::Status", "unit variant NewsServerMessage::Ping"};

// The variant index is not looked at: every payload handed here is read as an article, and emplace
// replaces whatever the message held before.
bool decode_news_record(std::size_t, ValueIn& payload, NewsServerMessage& out) {
    return read_news_article(payload, out.emplace<NewsArticleMessage>());
}

} // namespace

bool read_news_article(ValueIn& in, NewsArticleMessage& out) {
    return read_described<NEWS_ARTICLE>(in, out);
}

Result<NewsServerMessage, JsonError> parse_news_message(std::string_view text) {
    return parse_envelope(text, NEWS_ENVELOPE, decode_news_record);
}

// The caller must already have an object open in the writer; an empty span still writes the key
// with an empty array.
void write_symbols_field(JsonWriter& writer, std::span<const std::string> symbols) {
    writer.key("symbols");
    writer.begin_array();
    for (const std::string& symbol : symbols)
        writer.value(symbol);
    writer.end_array();
}

void write_news_article(const NewsArticleMessage& record, std::string& out) {
    JsonWriter w(out);
    write_described<NEWS_ARTICLE>(record, w);
}

void write_news_articles(std::span<const NewsArticleMessage> records, std::string& out) {
    out.push_back('[');
    // A comma goes before every record but the first, so an empty span gives "[]" and two records
    // give "[{...},{...}]".
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        write_news_article(records[i], out);
    }
    out.push_back(']');
}

} // namespace ossivane_core
