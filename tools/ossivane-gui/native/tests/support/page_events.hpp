#pragma once
// Records the events pushed to the page, lets a test wait for them, and can hold the emitting
// task inside one emission (to let work pile up behind it).

#include "link/page_link.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ossivane_gui::testing {

// Records the page events and can hold the supervisor inside one emission.
class PageEvents {
  public:
    EmitEvent emitter() {
        return [this](std::string_view name, std::string payload) {
            std::unique_lock lock(m_);
            events_.emplace_back(std::string(name), std::move(payload));
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
        };
    }
    void hold() {
        std::lock_guard lock(m_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(m_);
            held_ = false;
        }
        changed_.notify_all();
    }
    bool wait_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }
    // Waits for an event whose payload holds `part`.
    bool wait_payload(std::string_view part,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const auto& e) {
                return e.second.find(part) != std::string::npos;
            });
        });
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(m_);
        return events_;
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::pair<std::string, std::string>> events_;
};

} // namespace ossivane_gui::testing
