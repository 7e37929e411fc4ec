#pragma once
// Helpers of the JSON tests: read a whole document as one type, and switch the machine zone.

#include "json/date_time.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_core::testing_json {

// The value written back as compact JSON, or the error text with its position.
template <typename T> std::string read_text(std::string_view text, bool raw_bytes = false) {
    T value{};
    JsonStatus st = read_document(
        text, [&](ValueIn& in) { return in.read(value); }, raw_bytes);
    if (st)
        return st->text();
    std::string out;
    JsonWriter w(out);
    w.value(value);
    return out;
}

// The same from a held value (errors have no position).
template <typename T> std::string read_held(BufferedValue held) {
    T value{};
    JsonError error;
    ValueIn in(held, HeldRole::Payload, error);
    if (!in.read(value))
        return error.text();
    std::string out;
    JsonWriter w(out);
    w.value(value);
    return out;
}

// Sets TZ for one test and restores it after.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        refresh_local_zone();
    }
    ~ZoneGuard() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        refresh_local_zone();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

  private:
    std::optional<std::string> old_;
};

// Puts the zone rules' clock in the test's hands, from 0, for one test.
class ManualZoneClock {
  public:
    ManualZoneClock() {
        now_ns() = 0;
        set_zone_rules_clock([] { return now_ns().load(); });
    }
    ~ManualZoneClock() { set_zone_rules_clock(nullptr); }
    ManualZoneClock(const ManualZoneClock&) = delete;
    ManualZoneClock& operator=(const ManualZoneClock&) = delete;

    void set_seconds(std::int64_t seconds) { now_ns() = seconds * 1'000'000'000; }

  private:
    static std::atomic<std::int64_t>& now_ns() {
        static std::atomic<std::int64_t> now{0};
        return now;
    }
};

// Central European rules without relying on installed zone files.
inline constexpr const char* BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace ossivane_core::testing_json
