#pragma once
// Captures the log lines written while it lives, as "LEVEL target: message", and lets a test
// wait for a line to appear (lines come from worker threads).

#include "runtime/log.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core::testing {

class CapturedLog {
  public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const;
    // Lines that hold `part`.
    std::vector<std::string> matching(std::string_view part) const;
    std::size_t count(std::string_view part) const { return matching(part).size(); }
    // Waits until at least `times` lines hold `part`; false on time-out.
    bool wait_for(std::string_view part, std::size_t times = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace ossivane_core::testing
