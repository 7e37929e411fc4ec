/*
 * While a LogCapture lives, the core log's sink points at it. Each entry is formatted as "LEVEL
 * target: message" and appended under a mutex. Readers take a copy under the same mutex, so tests
 * can inspect the lines while other threads keep logging.
 */
#pragma once
// Captures the log lines written while it lives, as "LEVEL target: message".

#include "log.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace ossivane_gui::testing {

class LogCapture {
  public:
    LogCapture() {
        // The lambda captures this, so the object must stay at one address. That is why copying is
        // deleted below and no move is declared.
        ossivane_core::set_log_sink([this](ossivane_core::LogLevel level, std::string_view target,
                                           std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(level_name(level)) + " " + std::string(target) + ": " +
                             std::string(message));
        });
    }
    // Resetting the sink to an empty function means no later entry reaches this object once it is
    // gone.
    ~LogCapture() { ossivane_core::set_log_sink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Each line gets a trailing newline: two lines "A" and "B" give "A\nB\n", and no lines give
    // "".
    std::string all() const {
        std::string text;
        for (const auto& line : lines()) {
            text += line + "\n";
        }
        return text;
    }

  private:
    static std::string_view level_name(ossivane_core::LogLevel level) {
        switch (level) {
        case ossivane_core::LogLevel::Trace:
            return "TRACE";
        case ossivane_core::LogLevel::Debug:
            return "DEBUG";
        case ossivane_core::LogLevel::Info:
            return "INFO";
        case ossivane_core::LogLevel::Warn:
            return "WARN";
        case ossivane_core::LogLevel::Error:
            return "ERROR";
        }
        // Reached only for a value outside the five listed enumerators.
        return "?";
    }
    // Declared mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace ossivane_gui::testing
