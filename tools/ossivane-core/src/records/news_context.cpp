#include "records/news_context.hpp"

#include "json/json_writer.hpp"

namespace ossivane_core {
namespace {

constexpr FieldSpec CONTEXT_FIELDS[] = {
    {"symbol", Presence::Required},
    {"timestamp", Presence::Required},
    {"has_breaking_news", Presence::Required},
    {"articles", Presence::Required},
    {"lookback_minutes", Presence::Required},
    {"keywords", Presence::Required},
    {"news_sentiment", Presence::Optional},
};

constexpr FieldSpec CONTEXT_ARTICLE_FIELDS[] = {
    {"provider", Presence::Required},         {"article_id", Presence::Required},
    {"headline", Presence::Required},         {"article_time", Presence::Required},
    {"matched_keywords", Presence::Required},
};

} // namespace

const RecordSpec NEWS_CONTEXT_SPEC{"struct NewsContext", "struct NewsContext with 7 elements",
                                   CONTEXT_FIELDS};
const RecordSpec NEWS_CONTEXT_ARTICLE_SPEC{"struct NewsContextArticle",
                                           "struct NewsContextArticle with 5 elements",
                                           CONTEXT_ARTICLE_FIELDS};

bool read_news_context_article(ValueIn& in, NewsContextArticle& out) {
    out = NewsContextArticle{};
    return read_record(in, NEWS_CONTEXT_ARTICLE_SPEC, [&](std::size_t field, ValueIn& value) {
        switch (field) {
        case 0:
            return value.read(out.provider);
        case 1:
            return value.read(out.article_id);
        case 2:
            return value.read(out.headline);
        case 3:
            return value.read(out.article_time);
        default:
            return value.read(out.matched_keywords);
        }
    });
}

bool read_news_context(ValueIn& in, NewsContext& out) {
    out = NewsContext{};
    return read_record(in, NEWS_CONTEXT_SPEC, [&](std::size_t field, ValueIn& value) {
        switch (field) {
        case 0:
            return value.read(out.symbol);
        case 1:
            return value.read(out.timestamp);
        case 2:
            return value.read(out.has_breaking_news);
        case 3:
            return value.read_list(out.articles, read_news_context_article);
        case 4:
            return value.read(out.lookback_minutes);
        case 5:
            return value.read(out.keywords);
        default:
            return value.read(out.news_sentiment);
        }
    });
}

bool decode_news_context(JsonReader& reader, NewsContext& out) {
    ValueIn in(reader);
    return read_news_context(in, out);
}

JsonResult<NewsContext> decode_news_context_buffered(BufferedValue& held) {
    return read_held_as<NewsContext>(held, HeldRole::Payload, read_news_context);
}

void write_news_context(const NewsContext& record, std::string& out) {
    JsonWriter w(out);
    w.begin_object();
    w.member("symbol", record.symbol);
    w.member("timestamp", record.timestamp);
    w.member("has_breaking_news", record.has_breaking_news);
    w.key("articles");
    w.begin_array();
    for (const NewsContextArticle& article : record.articles) {
        w.begin_object();
        w.member("provider", article.provider);
        w.member("article_id", article.article_id);
        w.member("headline", article.headline);
        w.member("article_time", article.article_time);
        w.member("matched_keywords", article.matched_keywords);
        w.end_object();
    }
    w.end_array();
    w.member("lookback_minutes", record.lookback_minutes);
    w.member("keywords", record.keywords);
    if (record.news_sentiment)
        w.member("news_sentiment", *record.news_sentiment);
    w.end_object();
}

} // namespace ossivane_core
