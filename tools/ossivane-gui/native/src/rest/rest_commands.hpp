#pragma once
// The ten REST commands of the page, with the news and article records of their answers.
// Each body follows the frame of rest_client.hpp: arguments, settings copy, address, log line,
// one request, status test, body reading, answer.

#include "link/command.hpp"
#include "records/news_message.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ossivane_gui {

// One article of the news list endpoints; only read.
struct ApiNewsArticle {
    std::string article_id;
    std::string source;
    std::vector<std::string> symbols;
    std::string headline;
    std::string summary;
    std::string url;
    std::string author;
    std::string timestamp;
    bool has_content = false; // "_has_content"
};

// One article with its full text, as the server sends it and the page receives it.
struct ArticleWithContent {
    std::string article_id;
    std::string source;
    std::vector<std::string> symbols;
    std::string headline;
    std::string summary;
    std::string content;
    std::string url;
    std::string author;
    std::string timestamp;
    bool has_content = false;

    bool operator==(const ArticleWithContent&) const = default;
};

bool read_api_news_article(ossivane_core::ValueIn& in, ApiNewsArticle& out);
ossivane_core::Result<std::vector<ApiNewsArticle>, ossivane_core::JsonError>
parse_api_news(std::string_view body);
// Empty summary, url and author become absent; created_at is always absent.
std::vector<ossivane_core::NewsArticleMessage>
news_messages_from_api(std::vector<ApiNewsArticle> articles);

bool read_article_with_content(ossivane_core::ValueIn& in, ArticleWithContent& out);
ossivane_core::Result<ArticleWithContent, ossivane_core::JsonError>
parse_article_with_content(std::string_view body);
// The ten keys in declaration order.
void write_article_with_content(const ArticleWithContent& article, std::string& out);

ossivane_core::Task<Reply> fetch_recent_alerts_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_recent_news_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_news_for_symbols_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_article_content_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_candles_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_symbol_profile_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_symbol_alerts_command(CommandCall& call);
ossivane_core::Task<Reply> fetch_symbol_news_command(CommandCall& call);
ossivane_core::Task<Reply> add_to_pattern_watchlist_command(CommandCall& call);
ossivane_core::Task<Reply> remove_from_pattern_watchlist_command(CommandCall& call);

} // namespace ossivane_gui
