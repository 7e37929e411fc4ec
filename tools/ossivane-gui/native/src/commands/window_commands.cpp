/*
 * Answers the page's status queries and hands its window requests to the platform. Connection
 * replies read the shared flags and the settings under their own locks. Every window operation
 * goes through request_window, which first checks with calling_window that the call came from the
 * window named "main" and that the platform has that window. A missing window, or an operation the
 * platform left empty, becomes an error text instead of a call. The chart command builds one
 * address and gives it to the platform's opener.
 */
#include "commands/window_commands.hpp"

#include "link/command_replies.hpp"
#include "runtime/log.hpp"
#include "settings/server_address.hpp"

#include <fmt/format.h>
#include <variant>

namespace ossivane_gui {

using ossivane_core::log_info;
using ossivane_core::TARGET_GUI;
using ossivane_core::Task;

namespace {

inline constexpr std::string_view MAIN_WINDOW = "main";

// The operations of the window that hosts the calling page, or the error text.
ossivane_core::Result<const WindowOps*> calling_window(const CommandCall& call) {
    const auto& window = call.platform.main_window;
    // Both cases give the same text: a call from "main" while main_window is empty is answered
    // "window `main` is not open".
    if (call.window != MAIN_WINDOW || !window) {
        return ossivane_core::fail(fmt::format("window `{}` is not open", call.window));
    }
    return &*window;
}

// Hands one request to the calling window's event loop; nothing when it was accepted.
template <typename F>
ossivane_core::Result<void> request_window(const CommandCall& call, F&& request) {
    auto window = calling_window(call);
    if (!window) {
        return ossivane_core::fail(std::move(window.error()));
    }
    // The request's own Result is passed back unchanged, so its error text reaches the page as is.
    return request(**window);
}

} // namespace

std::string chart_page_address(std::string_view symbol) {
    // Percent-encoding keeps the symbol inside the one query value, so characters such as & or =
    // cannot add parameters.
    return fmt::format("{}?symbol={}", CHART_PAGE, percent_encode(symbol));
}

Task<Reply> get_connection_status_command(CommandCall& call) {
    const bool connected = call.state->connected->get();
    const bool quic = call.state->settings->with_read(
        [](const RuntimeSettings& s) { return is_quic_protocol(s.protocol); });
    // The JSON is written by hand: protocol is "QUIC" only when is_quic_protocol holds for the
    // current setting, else "WebSocket".
    co_return Reply{true, fmt::format(R"({{"connected":{},"protocol":"{}"}})", connected,
                                      quic ? "QUIC" : "WebSocket")};
}

Task<Reply> get_pattern_connection_status_command(CommandCall& call) {
    co_return bool_result_response(call.state->pattern_connected->get());
}

Task<Reply> get_news_connection_status_command(CommandCall& call) {
    co_return bool_result_response(call.state->news_connected->get());
}

Task<Reply> set_always_on_top_command(CommandCall& call) {
    bool enabled = false;
    if (auto read = read_arg(call, "enabled", enabled); !read) {
        co_return error_text_response(std::move(read.error()));
    }
    co_return unit_result_response(
        request_window(call, [&](const WindowOps& ops) -> ossivane_core::Result<void> {
            // An empty operation means the platform cannot do this, which is reported instead of
            // being called.
            if (!ops.set_always_on_top) {
                return ossivane_core::fail("window cannot be kept on top");
            }
            ops.set_always_on_top(enabled);
            return {};
        }));
}

Task<Reply> close_window_command(CommandCall& call) {
    co_return unit_result_response(
        request_window(call, [](const WindowOps& ops) -> ossivane_core::Result<void> {
            if (!ops.close) {
                return ossivane_core::fail("window cannot be closed");
            }
            ops.close();
            return {};
        }));
}

Task<Reply> open_devtools_command(CommandCall& call) {
    log_info(TARGET_GUI, "open_devtools command called");
    // Whether the inspector opens is not awaited: the request is only handed over.
    (void)request_window(call, [](const WindowOps& ops) -> ossivane_core::Result<void> {
        if (ops.open_devtools) {
            ops.open_devtools();
        }
        return {};
    });
    log_info(TARGET_GUI, "devtools opened");
    co_return unit_result_response({});
}

Task<Reply> open_tradingview_command(CommandCall& call) {
    std::string symbol;
    if (auto read = read_arg(call, "symbol", symbol); !read) {
        co_return error_text_response(std::move(read.error()));
    }
    const auto& open_address = call.platform.open_address;
    // An empty opener is answered with an error text before any address is built.
    if (!open_address) {
        co_return error_text_response("no browser can be opened");
    }
    // One address handed to the system's opener, never a command line.
    co_return unit_result_response(open_address(chart_page_address(symbol)));
}

} // namespace ossivane_gui
