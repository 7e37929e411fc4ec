#include "records/news_message.hpp"

namespace ossivane_core {
namespace {

constexpr FieldSpec ARTICLE_FIELDS[] = {
    {"article_id", Presence::Required},  {"source", Presence::Required},
    {"symbols", Presence::Defaulted},    {"headline", Presence::Required},
    {"summary", Presence::Defaulted},    {"url", Presence::Defaulted},
    {"author", Presence::Defaulted},     {"timestamp", Presence::Required},
    {"created_at", Presence::Defaulted},
};

constexpr EnvelopeSpec NEWS_ENVELOPE{"adjacently tagged enum NewsServerMessage",
                                     EnumSpec{NEWS_VARIANT_NAMES}, 2};

} // namespace

const RecordSpec NEWS_ARTICLE_SPEC{"struct NewsArticleMessage",
                                   "struct NewsArticleMessage with 9 elements", ARTICLE_FIELDS};

bool read_news_article(ValueIn& in, NewsArticleMessage& out) {
    out = NewsArticleMessage{};
    return read_record(in, NEWS_ARTICLE_SPEC, [&](std::size_t field, ValueIn& value) {
        switch (field) {
        case 0:
            return value.read(out.article_id);
        case 1:
            return value.read(out.source);
        case 2:
            return value.read(out.symbols);
        case 3:
            return value.read(out.headline);
        case 4:
            return value.read(out.summary);
        case 5:
            return value.read(out.url);
        case 6:
            return value.read(out.author);
        case 7:
            return value.read(out.timestamp);
        default:
            return value.read(out.created_at);
        }
    });
}

bool decode_news_message(std::size_t variant, ValueIn& payload, NewsServerMessage& out) {
    switch (variant) {
    case 0:
        return read_news_article(payload, out.emplace<NewsArticleMessage>());
    case 1:
        return read_status_payload(payload, "struct variant NewsServerMessage::Status",
                                   out.emplace<StreamStatus>());
    default:
        out.emplace<StreamPing>();
        return read_unit_payload(payload, "unit variant NewsServerMessage::Ping");
    }
}

JsonResult<NewsServerMessage> parse_news_message(std::string_view text) {
    return parse_envelope(text, NEWS_ENVELOPE, decode_news_message);
}

void write_symbols_field(JsonWriter& writer, std::span<const std::string> symbols) {
    writer.key("symbols");
    writer.begin_array();
    for (const std::string& symbol : symbols)
        writer.value(symbol);
    writer.end_array();
}

void write_news_article(const NewsArticleMessage& record, std::string& out) {
    JsonWriter w(out);
    w.begin_object();
    w.member("article_id", record.article_id);
    w.member("source", record.source);
    write_symbols_field(w, record.symbols);
    w.member("headline", record.headline);
    w.member("summary", record.summary);
    w.member("url", record.url);
    w.member("author", record.author);
    w.member("timestamp", record.timestamp);
    w.member("created_at", record.created_at);
    w.end_object();
}

void write_news_articles(std::span<const NewsArticleMessage> records, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        write_news_article(records[i], out);
    }
    out.push_back(']');
}

} // namespace ossivane_core
