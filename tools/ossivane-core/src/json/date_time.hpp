#pragma once
// Date-times of the records: an instant to the nanosecond, UTC or with the local zone's offset.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace ossivane_core {

// An instant in UTC: seconds since 1970-01-01T00:00:00Z and nanoseconds (1e9..2e9-1 marks a leap
// second).
struct UtcDateTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    auto operator<=>(const UtcDateTime&) const = default;
};

// An instant plus the offset (seconds east of UTC) the local zone has at that instant.
struct LocalDateTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    std::int32_t offset = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

enum class DateTimeSpelling : std::uint8_t {
    Lenient, // blanks between parts, 1-digit fields, signed years, "UTC", "+0100" also read
    Strict,  // RFC 3339 exactly: YYYY-MM-DD, T/t/space, HH:MM:SS[.f], Z/z or +HH:MM
};

// RFC 3339 reader; on failure returns false and one of "input contains invalid characters",
// "premature end of input", "trailing input", "input is out of range".
bool parse_date_time(std::string_view text, UtcDateTime& out, std::string_view& error,
                     DateTimeSpelling spelling = DateTimeSpelling::Lenient);

// The machine zone's offset (seconds east) at an instant; instants outside the OS range are
// clamped. The zone's rules are read at the first call and again at most once a minute after.
std::int32_t local_offset_at(std::int64_t seconds);

// Reads the zone's rules again now (TZ, else the zone file), for every thread: for whoever has just
// changed TZ.
void refresh_local_zone();

// The clock, in nanoseconds, that tells when the rules are due to be read again: the steady clock,
// or a test's own (nullptr puts the steady clock back).
using ZoneRulesClock = std::int64_t (*)();
void set_zone_rules_clock(ZoneRulesClock clock);

// The same instant with the local zone's offset at that instant.
LocalDateTime to_local(const UtcDateTime& instant);

// The instant of a local date-time.
UtcDateTime to_utc(const LocalDateTime& local);

// Appends RFC 3339 text (no quotes): fraction of 0/3/6/9 digits, "Z" for offset 0 else "+HH:MM".
void append_date_time(std::string& out, const UtcDateTime& value);
void append_date_time(std::string& out, const LocalDateTime& value);

} // namespace ossivane_core
