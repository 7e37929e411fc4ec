#pragma once
// Hand-written messages of the three streams, as a server sends them in one text frame.

#include <string>
#include <string_view>

namespace ossivane_core::testing {

// An "Alert" message whose row has every required key; `details` is free text of the test's.
std::string alert_message(std::string_view symbol, std::string_view tier = "A",
                          std::string_view details = "test alert");
// A "NewsContext" message with one article.
std::string news_context_message(std::string_view symbol);
// A "Pattern" message: stop_loss, target and notes null, timeframe "5m".
std::string pattern_message(std::string_view symbol, std::string_view pattern_type = "bull_flag");
// An "Article" message: summary and author null, created_at absent.
std::string news_article_message(std::string_view article_id, std::string_view headline);
// {"type":"Status","data":{"connected":...}}
std::string status_message(bool connected);

} // namespace ossivane_core::testing
