/*
 * Binds NewsContext and its article record to the shared described-record reader and writer; each
 * function passes NEWS_CONTEXT or NEWS_CONTEXT_ARTICLE to a generic template.
 */
#include "records/news_context.hpp"

#include "json/json_writer.hpp"

namespace ossivane_core {

bool read_news_context_article(ValueIn& in, NewsContextArticle& out) {
    return read_described<NEWS_CONTEXT_ARTICLE>(in, out);
}

bool read_news_context(ValueIn& in, NewsContext& out) {
    return read_described<NEWS_CONTEXT>(in, out);
}

Result<NewsContext, JsonError> decode_news_context_buffered(BufferedValue& held) {
    // HeldRole::Payload is the role envelope.cpp also uses when it decodes a buffered payload.
    return read_held_as<NewsContext>(held, HeldRole::Payload, read_news_context);
}

void write_news_context(const NewsContext& record, std::string& out) {
    JsonWriter w(out);
    write_described<NEWS_CONTEXT>(record, w);
}

} // namespace ossivane_core
