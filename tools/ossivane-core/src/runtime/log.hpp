#pragma once
// One formatted line per event on standard output:
//   2026-12-14T09:30:00.123456Z  INFO ossivane_gui: message
// Threshold INFO; coloured unless NO_COLOR is set to a non-empty text.

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>

namespace ossivane_core {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view TARGET_GUI = "ossivane_gui";
inline constexpr std::string_view TARGET_QUIC = "ossivane_core::quic_consumer";
inline constexpr std::string_view TARGET_WS = "ossivane_core::ws_consumer";

// The level as written in a line: five characters, right-aligned (" INFO").
std::string_view log_level_text(LogLevel level);

// The whole line without its newline.
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message, bool colour);

// Whether lines are coloured for a value of NO_COLOR (nullptr when unset).
bool colour_for_no_color(const char* value);

// Reads NO_COLOR once; called at start-up before the first line.
void init_logging();

// Lines below INFO are dropped before formatting. Every line passes through
// clean_log_line: addresses lose their api_key parameters, the secrets named by add_log_secret
// become "***" in every spelling, peer text cannot break the line or reach the terminal as
// escapes, and the message is cut to LINE_LIMIT bytes.
void log_message(LogLevel level, std::string_view target, std::string_view message);

// A secret (the API key, as read or as set) that no log line may show from now on, in any of
// its spellings; one shorter than MIN_SECRET_INSIDE_WORDS only where it stands as a whole token.
// The newest MAX_SECRETS are kept.
void add_log_secret(std::string_view secret);

// Server text (a frame, a reason, a reply, a reader error) as a log line or an error text may
// quote it: at most QUOTE_LIMIT bytes, cut where no secret is split, with its full length.
std::string quote_peer_text(std::string_view text);

// Tests capture lines (without colour) instead of printing them; an empty function restores stdout.
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;
void set_log_sink(LogSink sink);

template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_message(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_message(LogLevel::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_message(LogLevel::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log_message(LogLevel::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

} // namespace ossivane_core
