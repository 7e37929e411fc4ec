/*
 * Formats log lines and sends them out. log_message drops levels below INFO, cleans the message
 * against the secret set, then passes it to the sink if one is set, or else writes a stamped line
 * to standard output. One mutex covers the sink, the secret set and peer-text quoting, so a line
 * is cleaned against a complete set.
 */
#include "runtime/log.hpp"

#include "text/redaction.hpp"
#include "text/utf8.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace ossivane_core {
namespace {

// Colour stays on until init_logging reads NO_COLOR.
std::atomic<bool> colour_on{true};
// Held for the whole of each log_message, so lines from several threads never interleave on
// stdout.
std::mutex sink_mutex;
LogSink& sink() {
    static LogSink* s = new LogSink; // never destroyed: worker threads may log during exit
    return *s;
}
// Keys stay listed after they are replaced: a late line may still quote an old one.
SecretSet& secrets() {
    // Never destroyed either, for the same reason as the sink.
    static auto* s = new SecretSet;
    return *s;
}

// ANSI escape sequence that starts the level's colour; a value outside the enum gets none.
std::string_view level_colour(LogLevel level) {
    switch (level) {
    case LogLevel::Trace:
        return "\x1b[35m";
    case LogLevel::Debug:
        return "\x1b[34m";
    case LogLevel::Info:
        return "\x1b[32m";
    case LogLevel::Warn:
        return "\x1b[33m";
    case LogLevel::Error:
        return "\x1b[31m";
    }
    return "";
}

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

} // namespace

std::string_view log_level_text(LogLevel level) {
    switch (level) {
    case LogLevel::Trace:
        return "TRACE";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return " INFO";
    case LogLevel::Warn:
        return " WARN";
    case LogLevel::Error:
        return "ERROR";
    }
    // A value outside the enum is written as ERROR.
    return "ERROR";
}

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message, bool colour) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto secs = micros / 1'000'000;
    auto frac = micros % 1'000'000;
    // Integer division truncates toward zero, so times before the epoch need a fix-up: secs 0 and
    // frac -1 become secs -1 and frac 999999.
    if (frac < 0) {
        frac += 1'000'000;
        secs -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // Broken down in UTC, matching the "Z" suffix of the stamp.
    gmtime_r(&t, &tm);
    const std::string stamp =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    if (!colour) {
        return fmt::format("{} {} {}: {}", stamp, log_level_text(level), target, message);
    }
    // Stamp and target are dimmed and the level coloured, with a reset after each part, so the
    // message itself is printed uncoloured.
    return fmt::format("{}{}{} {}{}{} {}{}:{} {}", DIM, stamp, RESET, level_colour(level),
                       log_level_text(level), RESET, DIM, target, RESET, message);
}

// Colour stays on when the variable is unset, empty or not valid UTF-8; any other value turns it
// off.
bool colour_for_no_color(const char* value) {
    // Set but empty, or not valid UTF-8, leaves colour on.
    return value == nullptr || *value == '\0' || !is_valid_utf8(value);
}

void init_logging() {
    const char* v = std::getenv("NO_COLOR");
    colour_on.store(colour_for_no_color(v));
}

void set_log_sink(LogSink s) {
    std::lock_guard lock(sink_mutex);
    sink() = std::move(s);
}

void add_log_secret(std::string_view secret) {
    std::lock_guard lock(sink_mutex);
    secrets().add(secret);
}

std::string quote_peer_text(std::string_view text) {
    std::lock_guard lock(sink_mutex);
    return cut_peer_text(text, secrets());
}

void log_message(LogLevel level, std::string_view target, std::string_view message) {
    // The check relies on the enum order Trace < Debug < Info, so log_debug and Trace lines never
    // appear.
    if (level < LogLevel::Info) {
        return;
    }
    std::lock_guard lock(sink_mutex);
    const std::string clean = clean_log_line(message, secrets());
    if (sink()) {
        // A sink receives only the cleaned message, with no time stamp or colour.
        sink()(level, target, clean);
        return;
    }
    const std::string line =
        format_log_line(std::chrono::system_clock::now(), level, target, clean, colour_on.load());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed after every line, so output appears at once even when stdout is a pipe.
    std::fflush(stdout);
}

} // namespace ossivane_core
