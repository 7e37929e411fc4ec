/*
 * Builds fixed sample messages by concatenating JSON text. Caller arguments are pasted between
 * quotes without escaping, so they must contain no quote or backslash for the result to stay valid
 * JSON. Every field other than the arguments is the same on every call.
 */
#include "stream_samples.hpp"

namespace ossivane_core::testing {

// tier appears twice: as given, and as the display text "Tier " plus tier, e.g. "Tier B" for tier
// "B".
std::string alert_message(std::string_view symbol, std::string_view tier,
                          std::string_view details) {
    std::string out = R"({"type":"Alert","data":{"timestamp":"2026-03-02T14:31:05.250-05:00",)";
    out += R"("symbol":")" + std::string(symbol) +
           R"(","alert_type":"hod_break","alert_type_code":"H",)";
    out +=
        R"("alert_type_display":"HOD Break","price":12.34,"move_amount":0.56,"move_percent":4.75,)";
    out += R"("volume":1250000,"volume_display":"1.3M","volume_ratio":3.2,"tier":")" +
           std::string(tier);
    out += R"(","tier_display":"Tier )" + std::string(tier) + R"(","details":")" +
           std::string(details);
    out += R"(","recommendation":"TAKE","confidence_score":0.82,"reasoning":["volume surge"]}})";
    return out;
}

// Only the symbol varies. The single article's matched keyword is the same one listed under
// keywords.
std::string news_context_message(std::string_view symbol) {
    std::string out = R"({"type":"NewsContext","data":{"symbol":")" + std::string(symbol);
    out += R"(","timestamp":"2026-03-02T19:31:05Z","has_breaking_news":true,"articles":[)";
    out += R"({"provider":"wire","article_id":"a-1","headline":"Contract won",)";
    out += R"("article_time":"2026-03-02T19:20:00Z","matched_keywords":["contract"]}],)";
    out += R"("lookback_minutes":30,"keywords":["contract"]}})";
    return out;
}

std::string pattern_message(std::string_view symbol, std::string_view pattern_type) {
    std::string out = R"({"type":"Pattern","data":{"symbol":")" + std::string(symbol);
    out += R"(","pattern_type":")" + std::string(pattern_type);
    out += R"(","direction":"long","entry_price":10.5,"stop_loss":null,"target":null,"tier":"A",)";
    out += R"("confidence":0.7,"timestamp":"2026-03-02 14:31","timeframe":"5m","notes":null}})";
    return out;
}

// The symbols list is fixed, and the timestamp is a string of digits rather than a formatted date.
std::string news_article_message(std::string_view article_id, std::string_view headline) {
    std::string out = R"({"type":"Article","data":{"article_id":")" + std::string(article_id);
    out += R"(","source":"wire","symbols":["AAPL","MSFT"],"headline":")" + std::string(headline);
    out +=
        R"(","summary":null,"url":"https://news.test/a","author":null,"timestamp":"1709389865"}})";
    return out;
}

// Example: false gives {"type":"Status","data":{"connected":false}}.
std::string status_message(bool connected) {
    return std::string(R"({"type":"Status","data":{"connected":)") +
           (connected ? "true" : "false") + "}}";
}

} // namespace ossivane_core::testing
