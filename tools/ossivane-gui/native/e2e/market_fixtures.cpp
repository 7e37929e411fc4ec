/*
 * Builds the local market server's made-up records as JSON text, ready to send. Each builder picks
 * its symbol and alert kind by taking the index modulo the size of the fixed SYMBOLS and KINDS
 * tables, so the records cycle in a fixed order. Free text is quoted through json_text and every
 * timestamp goes through rfc3339. The builders share no state, so they can be called in any order.
 */
#include "market_fixtures.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace ossivane_market {

// Only the double quote and the backslash are escaped. Every other character, control characters
// included, is copied through unchanged.
std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string rfc3339(Clock::time_point t) {
    // Flooring to milliseconds makes %T print seconds with three decimals. The literal Z is
    // appended after it.
    return fmt::format("{:%FT%T}Z", std::chrono::floor<std::chrono::milliseconds>(t));
}

// The index picks everything, traced for n = 5: symbol 5 % 5 = 0 (ABCD), kind 5 % 4 = 1
// (volume_acceleration), tier 5 % 3 = 2 (C), price 4.25 + 5 * 0.01 = 4.30, and move_percent 4 + 5
// % 9 = 9.0.
std::string alert_row(std::size_t n, Clock::time_point at, std::optional<long long> sent_ms) {
    const Symbol& s = SYMBOLS[n % SYMBOLS.size()];
    const AlertKind& k = KINDS[n % KINDS.size()];
    const char* tier = n % 3 == 0 ? "A" : (n % 3 == 1 ? "B" : "C");
    const double price = s.price + static_cast<double>(n % 7) * 0.01;
    return fmt::format(
        R"({{"timestamp":"{}","symbol":"{}","alert_type":"{}","alert_type_code":"{}",)"
        R"("alert_type_display":"{}","price":{:.2f},"move_amount":0.42,"move_percent":{:.1f},)"
        R"("volume":254300,"volume_display":"254K","volume_ratio":3.4,"tier":"{}",)"
        R"("tier_display":"{}","details":"Local server alert {}","country":"{}",)"
        R"("float_display":"{:.1f}M","float_shares":{},"company_name":{},"sector":{},)"
        R"("industry":{},"data_source":"live","recommendation":"TAKE","confidence_score":0.8,)"
        R"("reasoning":["volume surge"],"has_breaking_news":false,"break_count":2}})",
        rfc3339(at), s.symbol, k.type, k.code, k.display, price, 4.0 + static_cast<double>(n % 9),
        tier, tier, n, s.country, static_cast<double>(s.float_shares) / 1e6, s.float_shares,
        sent_ms ? fmt::format("\"sent {} #{}\"", *sent_ms, n) : json_text(s.company),
        json_text(s.sector), json_text(s.industry));
}

// The offset of 2 makes n = 0 start at MXRA. The stop is 95% of the symbol's price and the target
// is 120%.
std::string pattern_data(std::size_t n, Clock::time_point at) {
    const Symbol& s = SYMBOLS[(n + 2) % SYMBOLS.size()];
    return fmt::format(
        R"({{"symbol":"{}","pattern_type":"bull_flag","direction":"long","entry_price":{:.2f},)"
        R"("stop_loss":{:.2f},"target":{:.2f},"tier":"A","confidence":0.74,"timestamp":"{}",)"
        R"("timeframe":"5m","notes":null}})",
        s.symbol, s.price, s.price * 0.95, s.price * 1.2, rfc3339(at));
}

// A non-null about overrides the symbol the index would pick, which is offset by 1.
std::string news_data(std::size_t n, Clock::time_point at, bool with_content, const Symbol* about) {
    const Symbol& s = about != nullptr ? *about : SYMBOLS[(n + 1) % SYMBOLS.size()];
    std::string out =
        fmt::format(R"({{"article_id":"local-{}","source":"Benzinga","symbols":["{}"],)"
                    R"("headline":"{} announces update number {}","summary":"A short summary.",)"
                    R"("url":"https://example.com/news/{}","author":"Desk","timestamp":"{}")",
                    n, s.symbol, s.company, n, n, rfc3339(at));
    if (with_content) {
        out += R"(,"content":"<p>Full text of the article.</p>","has_content":true)";
    }
    // The object is closed only here, so the optional content fields land inside it.
    out += "}";
    return out;
}

std::string api_alert(std::size_t n, Clock::time_point at, const Symbol& s) {
    const AlertKind& k = KINDS[n % KINDS.size()];
    return fmt::format(
        R"({{"alert_id":"r-{}","symbol":"{}","alert_type":"{}","timestamp":"{}","price":{:.2f},)"
        R"("volume":180000,"volume_ratio":2.1,"percent_move":{:.1f},"float_shares":{},)"
        R"("market_cap":52000000,"sector":{},"industry":{},"country":"{}","quality_tier":"{}",)"
        R"("recommendation":"WATCH","confidence":0.6,"company_name":{},"data_source":"historical"}})",
        n, s.symbol, k.type, rfc3339(at), s.price, 3.0 + static_cast<double>(n % 5), s.float_shares,
        json_text(s.sector), json_text(s.industry), s.country, n % 2 == 0 ? "B" : "C",
        json_text(s.company));
}

// This is a linear scan of SYMBOLS. It returns a pointer into that static array, or nullptr when
// no symbol matches.
const Symbol* find_symbol(std::string_view name) {
    for (const Symbol& s : SYMBOLS) {
        if (name == s.symbol) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace ossivane_market
