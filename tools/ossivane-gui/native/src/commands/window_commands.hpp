#pragma once
// The page's status queries, its window's operations, the web inspector and a symbol's chart
// in the default browser.

#include "link/command.hpp"

#include <string>
#include <string_view>

namespace ossivane_gui {

// The outside charting site's chart page.
inline constexpr std::string_view CHART_PAGE = "https://www.tradingview.com/chart/";

// The chart page with "?symbol=" and the symbol percent-encoded as a query value.
std::string chart_page_address(std::string_view symbol);

ossivane_core::Task<Reply> get_connection_status_command(CommandCall& call);
ossivane_core::Task<Reply> get_pattern_connection_status_command(CommandCall& call);
ossivane_core::Task<Reply> get_news_connection_status_command(CommandCall& call);
ossivane_core::Task<Reply> set_always_on_top_command(CommandCall& call);
ossivane_core::Task<Reply> close_window_command(CommandCall& call);
ossivane_core::Task<Reply> open_devtools_command(CommandCall& call);
ossivane_core::Task<Reply> open_tradingview_command(CommandCall& call);

} // namespace ossivane_gui
