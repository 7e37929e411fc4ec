/*
 * Keeps the in-memory alert list and its JSON copy on disk. An incoming alert passes the tier
 * filter, is appended under the list mutex with the oldest row dropped beyond the cap, and wakes
 * the cache writer task. That task waits a delay, copies the newest rows and replaces the file,
 * and writes once more when the shutdown signal turns true. Two locks split the work: file_m
 * serialises the file operations of write_alert_cache and clear_alerts, and m guards the rows.
 * Both functions take file_m before m, and that order must stay the same in each. At start the
 * file, stored newest first, is read back oldest first.
 */
#include "store/alert_store.hpp"

#include "link/page_events.hpp"
#include "runtime/log.hpp"
#include "settings/private_file.hpp"
#include "text/utf8.hpp"
#include "json/json_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace ossivane_gui {

using ossivane_core::AlertTier;
using ossivane_core::log_info;
using ossivane_core::log_warn;
using ossivane_core::TARGET_GUI;

// The match is exact, so any other text, such as a lowercase "a" or "C", lets every tier through.
bool tier_passes(AlertTier tier, std::string_view min_tier) {
    if (min_tier == "A") {
        return tier == AlertTier::A;
    }
    if (min_tier == "B") {
        return tier == AlertTier::A || tier == AlertTier::B;
    }
    return true;
}

void handle_incoming_alert(const AlertRow& alert, const EmitEvent& emit, AlertList& alerts,
                           const SharedSettings& settings, ossivane_core::Notify& cache_wake) {
    struct Limits {
        bool passes;
        std::uint64_t max_alerts;
        bool audio_alerts;
    };
    // The three settings are copied out in one call, so the rest of the function works on plain
    // values and never touches the settings again.
    const Limits limits = settings.with_read([&](const RuntimeSettings& s) {
        return Limits{tier_passes(alert.tier, s.min_tier), s.max_alerts, s.audio_alerts};
    });
    if (!limits.passes) {
        return;
    }
    {
        std::lock_guard lock(alerts.m);
        alerts.rows.push_back(ossivane_core::clone_alert_row(alert));
        // At most one row is dropped per admission. With max_alerts 3 and three rows, the fourth
        // push makes four and pops the oldest, leaving three. If max_alerts was lowered, the list
        // shrinks by one row per new alert rather than at once. With max_alerts 0 every push is
        // popped straight away.
        if (alerts.rows.size() > limits.max_alerts) {
            alerts.rows.pop_front();
        }
    }
    // The writer is woken after the list lock is released and before the emit check, so alerts
    // reach the cache even when there is no page to emit to.
    cache_wake.notify_one();
    if (!emit) {
        return;
    }
    std::string payload;
    ossivane_core::write_alert_row(alert, payload);
    emit(NEW_ALERT.name, std::move(payload));
    // The audio event follows the new-alert event, carries the JSON literal null, and is sent only
    // for tier A with audio on.
    if (limits.audio_alerts && alert.tier == AlertTier::A) {
        emit(AUDIO_ALERT.name, "null");
    }
}

std::string get_alerts(AlertList& alerts) {
    // Rows are kept oldest first. They are cloned under the lock and reversed after it, so the
    // reversal and the serialising never hold the list.
    std::vector<AlertRow> copy;
    {
        std::lock_guard lock(alerts.m);
        copy.reserve(alerts.rows.size());
        for (const auto& row : alerts.rows) {
            copy.push_back(ossivane_core::clone_alert_row(row));
        }
    }
    std::reverse(copy.begin(), copy.end());
    std::string out;
    ossivane_core::write_alert_rows(copy, out);
    return out;
}

ossivane_core::Result<void> clear_alerts(AlertList& alerts,
                                         const std::filesystem::path& cache_path) {
    std::lock_guard file_lock(alerts.file_m);
    std::lock_guard lock(alerts.m);
    // The file goes first: a cache left behind would bring the cleared alerts back at the next
    // start. A cache that failed to load is kept aside, not deleted.
    if (auto kept = set_aside_if_failed(cache_path); !kept) {
        return ossivane_core::fail(fmt::format("Failed to keep alert cache {} aside: {}",
                                               cache_path.string(), kept.error()));
    }
    // ENOENT and ENOTDIR mean there is no file to delete and count as success. Any other failure
    // returns before the rows are cleared, so the list and the file stay together.
    if (::unlink(cache_path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return ossivane_core::fail(fmt::format("Failed to delete alert cache {}: {}",
                                               cache_path.string(), os_error_text(errno)));
    }
    alerts.rows.clear();
    return {};
}

std::filesystem::path alert_cache_path(const ConfigFolder& folder) {
    // When there is no folder callback, or it yields nothing, the bare name is used, relative to
    // the working directory.
    if (folder) {
        if (auto dir = folder()) {
            return *dir / ALERT_CACHE_FILE;
        }
    }
    return std::filesystem::path(ALERT_CACHE_FILE);
}

LoadedAlertCache load_alert_cache(const ConfigFolder& folder) {
    LoadedAlertCache result{alert_cache_path(folder), {}};
    remove_stale_temp_files(result.path);
    const std::string shown = result.path.string();
    auto read = read_whole_file(result.path);
    if (!read) {
        // A missing file or folder is a normal first run. Any other failure calls
        // keep_when_replaced, so a file that exists but could not be used is not simply
        // overwritten.
        if (read.error() != ENOENT && read.error() != ENOTDIR) {
            log_warn(TARGET_GUI, "Failed to read alert cache {}: {}", shown,
                     os_error_text(read.error()));
            keep_when_replaced(result.path);
        }
        return result;
    }
    const std::string& text = *read;
    if (!ossivane_core::is_valid_utf8(text)) {
        log_warn(TARGET_GUI, "Failed to read alert cache {}: {}", shown,
                 ossivane_core::INVALID_UTF8_TEXT);
        keep_when_replaced(result.path);
        return result;
    }
    auto parsed = ossivane_core::parse_alert_rows(text);
    if (!parsed) {
        log_warn(TARGET_GUI, "Corrupt alert cache at {}: {}", shown, parsed.error().text());
        // The next write would put the few new alerts over every good one in the file.
        keep_when_replaced(result.path);
        return result;
    }
    log_info(TARGET_GUI, "Loaded {} cached alerts from {}", parsed->size(), shown);
    // The file is newest first, so walking it backwards yields oldest first, matching the list
    // order. A file holding [c, b, a] becomes the deque [a, b, c]. No cap is applied here.
    for (auto it = parsed->rbegin(); it != parsed->rend(); ++it) {
        result.alerts.push_back(std::move(*it));
    }
    return result;
}

void write_alert_cache(const std::filesystem::path& path, AlertList& alerts,
                       const std::function<void()>& after_copy) {
    // Held from the copy to the replacement so that clear_alerts cannot land in between.
    std::lock_guard file_lock(alerts.file_m);
    std::vector<AlertRow> newest;
    {
        std::lock_guard lock(alerts.m);
        // With 150 rows and a limit of 100, the loop copies rows 150 down to 51, newest first,
        // which is the order load_alert_cache expects.
        const std::size_t n = std::min(alerts.rows.size(), ALERT_CACHE_LIMIT);
        newest.reserve(n);
        for (auto it = alerts.rows.rbegin(); newest.size() < n; ++it) {
            newest.push_back(ossivane_core::clone_alert_row(*it));
        }
    }
    // The hook runs with file_m still held but m released, so new alerts can arrive while the file
    // lock is kept.
    if (after_copy) {
        after_copy();
    }
    std::string text;
    ossivane_core::write_alert_rows(newest, text);
    // On a first run nothing has made the program's folder yet.
    auto written = create_folder_of(path);
    // The file is replaced only when the folder exists. On either failure the rows stay in memory
    // and the next wake-up tries again.
    if (written) {
        written = replace_file_atomically(path, text);
    }
    if (!written) {
        log_warn(TARGET_GUI, "Failed to write alert cache: {}", written.error());
    }
}

ossivane_core::Task<void> alert_cache_writer(std::filesystem::path path,
                                             ossivane_core::WatchReceiver<bool> shutdown,
                                             std::shared_ptr<ossivane_core::Notify> cache_wake,
                                             std::shared_ptr<AlertList> alerts,
                                             std::chrono::steady_clock::duration delay) {
    using ossivane_core::Order;
    for (;;) {
        // Fixed order checks shutdown first, so when both are ready the final flush wins over an
        // ordinary write.
        const std::size_t which = co_await ossivane_core::first_ready(
            Order::Fixed, shutdown.changed_alt(), cache_wake->notified_alt());
        if (which == 0) {
            // A change to false does not stop the writer; it goes back to waiting.
            const bool stop = shutdown.borrow_and_update();
            if (stop) {
                write_alert_cache(path, *alerts);
                log_info(TARGET_GUI, "Alert cache writer: final flush on shutdown");
                co_return;
            }
            continue;
        }
        // The wake is taken before the sleep, and the rows are copied only after it, so alerts
        // arriving during the delay are in this write. Shutdown is seen only after the sleep and
        // this write finish.
        cache_wake->try_take();
        co_await ossivane_core::sleep_for(delay);
        write_alert_cache(path, *alerts);
    }
}

} // namespace ossivane_gui
