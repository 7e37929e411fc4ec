/*
 * Helpers for the shell tests. An emitter records each event name and payload under a lock until a
 * test drains them, and a temporary folder is removed with its contents when its object goes.
 * Files are read and written whole, and alert rows with fixed field values are turned into the
 * JSON that the program's own writers produce.
 */
#pragma once
// Small parts shared by the shell tests: a recording event emitter, a private temporary folder,
// and alerts made to order.

#include "link/page_link.hpp"
#include "records/alert_row.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ossivane_gui::testing {

struct RecordingEmitter {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events;

    EmitEvent emitter() {
        return [this](std::string_view event, std::string payload) {
            std::lock_guard lock(m);
            events.emplace_back(std::string(event), std::move(payload));
        };
    }
    std::vector<std::pair<std::string, std::string>> taken() {
        std::lock_guard lock(m);
        return std::exchange(events, {});
    }
};

class TempFolder {
  public:
    TempFolder() {
        // The process id and a process-wide counter keep folders apart between test processes that
        // run at once and between folders in one process; the first one in process 4321 is
        // ossivane-shell-4321-0.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("ossivane-shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears a folder left behind by an earlier process that had the same id.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view content) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline ossivane_core::AlertRow
make_alert(std::string symbol, ossivane_core::AlertTier tier = ossivane_core::AlertTier::A,
           std::int64_t seconds = 1'765'700'000) {
    ossivane_core::AlertRow r;
    r.timestamp = {seconds, 0, 0};
    r.symbol = std::move(symbol);
    r.alert_type_display = "HOD Break";
    r.price = 1.5;
    r.volume = 1000;
    r.volume_display = "1K";
    r.volume_ratio = 2.0;
    r.tier = tier;
    // Derived from the tier, so the display text always agrees with `tier`.
    r.tier_display = std::string(ossivane_core::alert_tier_name(tier));
    r.details = "details";
    r.reasoning = {"why"};
    return r;
}

inline std::string alert_json(const ossivane_core::AlertRow& r) {
    std::string out;
    ossivane_core::write_alert_row(r, out);
    return out;
}

inline std::string alerts_json(const std::vector<ossivane_core::AlertRow>& rows) {
    std::string out;
    ossivane_core::write_alert_rows(rows, out);
    return out;
}

} // namespace ossivane_gui::testing
