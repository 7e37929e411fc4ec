#pragma once
// The alert store: the in-memory alert list (tier filter, cap, events to the page) and its copy
// on disk, "alert_cache.json", kept by one writer task and loaded back at start.

#include "link/app_state.hpp"
#include "link/page_link.hpp"
#include "settings/settings_file.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ossivane_gui {

inline constexpr std::string_view ALERT_CACHE_FILE = "alert_cache.json";
// The newest alerts kept in the cache file.
inline constexpr std::size_t ALERT_CACHE_LIMIT = 100;
inline constexpr std::chrono::seconds ALERT_CACHE_DELAY{5};

// Whether an alert of `tier` passes `min_tier` ("A": A only; "B": A and B; any other text: all),
// compared exactly.
bool tier_passes(ossivane_core::AlertTier tier, std::string_view min_tier);

// Admits one alert: tier filter, append, drop the oldest when over max_alerts, wake the cache
// writer, then "new-alert" and (tier A with audio on) "audio-alert". Never suspends or fails.
void handle_incoming_alert(const AlertRow& alert, const EmitEvent& emit, AlertList& alerts,
                           const SharedSettings& settings, ossivane_core::Notify& cache_wake);

// The whole list, newest first, as a JSON array.
std::string get_alerts(AlertList& alerts);

// Deletes the cache file (a missing one is fine; one that failed to load is kept aside), then
// empties the list. When the file stays, the list stays too and the error names the file:
// "Failed to keep alert cache {path} aside: {e}" or "Failed to delete alert cache {path}: {e}".
ossivane_core::Result<void> clear_alerts(AlertList& alerts,
                                         const std::filesystem::path& cache_path);

// The cache location: the configuration folder joined with "alert_cache.json", or the bare name.
std::filesystem::path alert_cache_path(const ConfigFolder& folder);

struct LoadedAlertCache {
    std::filesystem::path path;
    std::deque<AlertRow> alerts; // oldest first
};
// Reads the cache (newest first in the file) and returns it oldest first; every problem gives an
// empty list (a missing file silently, others with a WARN line). Never cut to any maximum.
LoadedAlertCache load_alert_cache(const ConfigFolder& folder);

// Writes the newest alerts (at most 100, newest first) to the cache file, atomically.
// Problems are logged, not returned. `after_copy` (tests) runs between the copy and the write.
void write_alert_cache(const std::filesystem::path& path, AlertList& alerts,
                       const std::function<void()>& after_copy = {});

// The long-lived cache writer: after each wake-up waits `delay` and writes; when the shutdown
// signal turns true writes a last time, logs "Alert cache writer: final flush on shutdown" and
// ends.
ossivane_core::Task<void>
alert_cache_writer(std::filesystem::path path, ossivane_core::WatchReceiver<bool> shutdown,
                   std::shared_ptr<ossivane_core::Notify> cache_wake,
                   std::shared_ptr<AlertList> alerts,
                   std::chrono::steady_clock::duration delay = ALERT_CACHE_DELAY);

} // namespace ossivane_gui
