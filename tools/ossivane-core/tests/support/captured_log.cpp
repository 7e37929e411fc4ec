/*
 * Installs a log sink through set_log_sink for the object's lifetime. The sink formats each record
 * as "LEVEL target: message" into a mutex-guarded list and wakes waiters. Tests read, filter and
 * wait on that list from their own thread.
 */
#include "captured_log.hpp"

#include <algorithm>

namespace ossivane_core::testing {

namespace {
// log_level_text pads the level with leading spaces, which are stripped here; for example, " INFO"
// becomes "INFO".
std::string_view level_name(LogLevel level) {
    std::string_view text = log_level_text(level);
    text.remove_prefix(text.find_first_not_of(' '));
    return text;
}
} // namespace

CapturedLog::CapturedLog() {
    // The lambda captures this, which is why the destructor must replace the sink. Waiters are
    // notified after the lock is released.
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(level_name(level)) + " " + std::string(target) + ": " +
                             std::string(message));
        }
        changed_.notify_all();
    });
}

CapturedLog::~CapturedLog() {
    set_log_sink({});
}

std::vector<std::string> CapturedLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Copies the lines under the lock through lines(), then filters the copy outside it.
std::vector<std::string> CapturedLog::matching(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (line.find(part) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

bool CapturedLog::wait_for(std::string_view part, std::size_t times,
                           std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Recounts the matching lines under the lock on each wakeup; with times 0 it returns true at
    // once.
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(
                   std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
                       return l.find(part) != std::string::npos;
                   })) >= times;
    });
}

} // namespace ossivane_core::testing
