/*
 * Converts between RFC 3339 date-time text and instants stored as seconds since 1970 plus
 * nanoseconds, and finds the machine zone's offset at an instant. parse_date_time first tries a
 * fixed-position reader for the form the writers produce. It then falls back to a Scan cursor that
 * accepts blanks, short or signed fields and other offset spellings, and reports the first fault;
 * both paths end in days_from_civil. local_offset_at keeps one 15-minute window of offset per
 * thread, tagged with a global reading number that refresh_local_zone and rules_due bump after
 * calling tzset. append_wall turns an instant back into text through civil_from_days.
 */
#include "json/date_time.hpp"

#include "text/ascii.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

namespace ossivane_core {

// Counts days with years that start in March, so a leap day is the last day of its year, and in
// whole 400-year eras of 146097 days. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy
// (153*10+2)/5 = 306, doe 134685+92-3+306 = 135080; 4*146097 + 135080 = 719468, minus 719468 gives
// 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the previous March-based year.
    y -= m <= 2;
    // Floor division, so negative years fall in the era before: y = -1 gives era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

constexpr std::string_view INVALID = "input contains invalid characters";
constexpr std::string_view PREMATURE = "premature end of input";
constexpr std::string_view TRAILING = "trailing input";
constexpr std::string_view OUT_OF_RANGE = "input is out of range";

// Inverse of days_from_civil. Example z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy
// 306, mp 10, so d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = unsigned(doy - (153 * mp + 2) / 5 + 1);
    m = unsigned(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the calendar year after the March-based year that holds them.
    y = yoe + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12. Both readers check the month range earlier in the same condition, and
    // short-circuit evaluation keeps them from indexing DAYS with a bad month.
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the date-time text; every step reports the first fault it meets.
struct Scan {
    std::string_view s;
    bool strict = false; // no blanks, every field its full width
    std::size_t i = 0;
    std::string_view err;

    bool end() const { return i >= s.size(); }
    void spaces() {
        // In strict mode nothing is skipped, so a blank fails as INVALID or TRAILING at the next
        // step.
        while (!strict && !end() && is_space(s[i]))
            ++i;
    }
    bool fail(std::string_view e) {
        err = e;
        return false;
    }
    // 1..max digits (strict: exactly max).
    bool number(unsigned max_digits, std::int64_t& out) {
        // Strict fields go through exactly, so a short field fails on the non-digit that follows
        // it.
        if (strict)
            return exactly(max_digits, out);
        if (end())
            return fail(PREMATURE);
        if (!is_ascii_digit(s[i]))
            return fail(INVALID);
        out = 0;
        unsigned n = 0;
        // Stops after max_digits even if more digits follow. For "20245-01-01" the year is 2024,
        // and the following '-' literal then meets '5' and fails with INVALID.
        while (!end() && n < max_digits && is_ascii_digit(s[i])) {
            out = out * 10 + (s[i] - '0');
            ++i, ++n;
        }
        return true;
    }
    // Takes exactly count digits with no blanks skipped. Both modes use it for the offset's hour
    // and minute.
    bool exactly(unsigned count, std::int64_t& out) {
        out = 0;
        for (unsigned n = 0; n < count; ++n) {
            if (end())
                return fail(PREMATURE);
            if (!is_ascii_digit(s[i]))
                return fail(INVALID);
            out = out * 10 + (s[i++] - '0');
        }
        return true;
    }
    bool literal(char c) {
        if (end())
            return fail(PREMATURE);
        if (s[i] != c)
            return fail(INVALID);
        ++i;
        return true;
    }
};

constexpr std::int64_t MAX_YEAR = 262143;
// MIN_SECONDS and MAX_SECONDS are the first and last UTC second of years -MAX_YEAR and MAX_YEAR.
// They are computed at startup through days_from_civil.
const std::int64_t MIN_SECONDS = days_from_civil(-MAX_YEAR, 1, 1) * 86400;
const std::int64_t MAX_SECONDS = days_from_civil(MAX_YEAR, 12, 31) * 86400 + 86399;

// The form every writer here produces (2024-05-01T13:30:00.5+02:00, or Z), read straight when all
// of it is in range; anything else goes the lenient way, which also names the faults.
bool parse_canonical(std::string_view t, UtcDateTime& out) {
    const std::size_t n = t.size();
    // Positions are fixed and the year has four digits, so the shortest form,
    // 2024-05-01T13:30:00Z, is 20 bytes. A false return leaves out untouched and sends the text to
    // the lenient path.
    if (n < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return false;
    auto two = [&](std::size_t i, int& v) {
        if (!is_ascii_digit(t[i]) || !is_ascii_digit(t[i + 1]))
            return false;
        v = (t[i] - '0') * 10 + (t[i + 1] - '0');
        return true;
    };
    int century, year_in, month, day, hour, minute, second;
    if (!two(0, century) || !two(2, year_in) || !two(5, month) || !two(8, day) || !two(11, hour) ||
        !two(14, minute) || !two(17, second))
        return false;
    std::size_t i = 19;
    std::int64_t nanos = 0;
    // Takes up to nine fraction digits, scaled to nanoseconds: ".5" gives 500000000. A tenth digit
    // makes this path give up.
    if (t[i] == '.') {
        int digits = 0;
        for (++i; i < n && is_ascii_digit(t[i]) && digits < 9; ++i, ++digits)
            nanos = nanos * 10 + (t[i] - '0');
        if (digits == 0 || (i < n && is_ascii_digit(t[i])))
            return false;
        for (; digits < 9; ++digits)
            nanos *= 10;
    }
    std::int64_t offset = 0;
    // The offset is taken here only as +HH:MM ending the text, or an upper-case Z. A lower-case
    // 'z', "+0100" or anything after it is left to the lenient reader.
    if (i + 6 == n && (t[i] == '+' || t[i] == '-') && t[i + 3] == ':') {
        int oh, om;
        if (!two(i + 1, oh) || !two(i + 4, om) || oh > 23 || om > 59)
            return false;
        offset = (t[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else if (i + 1 != n || t[i] != 'Z') {
        return false;
    }
    const std::int64_t year = century * 100 + year_in;
    // Second 60 is refused here, so a leap second goes through the lenient path, which keeps it.
    if (month < 1 || month > 12 || day < 1 ||
        unsigned(day) > days_in_month(year, unsigned(month)) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    // Example 2024-05-01T13:30:00.5+02:00: offset 7200, so the stored instant is 11:30:00.5 UTC. A
    // four-digit year with an offset under a day always lies within MIN_SECONDS..MAX_SECONDS, so
    // no instant check is made.
    out.seconds = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 +
                  minute * 60 + second - offset;
    out.nanos = std::uint32_t(nanos);
    return true;
}

} // namespace

bool parse_date_time(std::string_view text, UtcDateTime& out, std::string_view& error,
                     DateTimeSpelling spelling) {
    // The fast path runs for both spellings; every text it accepts also fits the strict form.
    if (parse_canonical(text, out))
        return true;
    const bool strict = spelling == DateTimeSpelling::Strict;
    Scan p{text, strict, 0, {}};
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t nanos = 0;
    bool year_too_big = false;

    // Copies the Scan's message to the caller only on failure; on success error is left as it was.
    auto done = [&](bool ok) {
        if (!ok)
            error = p.err;
        return ok;
    };

    p.spaces();
    if (p.end())
        return done(p.fail(PREMATURE));
    // Signed years take any number of digits. Accumulation stops once past MAX_YEAR, so a long run
    // cannot overflow, and year_too_big reports the year later as out of range rather than as a
    // syntax fault.
    if (!strict && (text[p.i] == '+' || text[p.i] == '-')) {
        bool negative = text[p.i] == '-';
        ++p.i;
        if (p.end())
            return done(p.fail(PREMATURE));
        if (!is_ascii_digit(text[p.i]))
            return done(p.fail(INVALID));
        while (!p.end() && is_ascii_digit(text[p.i])) {
            if (year <= MAX_YEAR)
                year = year * 10 + (text[p.i] - '0');
            ++p.i;
        }
        year_too_big = year > MAX_YEAR;
        if (negative)
            year = -year;
    } else if (!p.number(4, year)) {
        return done(false);
    }
    p.spaces();
    if (!p.literal('-'))
        return done(false);
    p.spaces();
    if (!p.number(2, month))
        return done(false);
    p.spaces();
    if (!p.literal('-'))
        return done(false);
    p.spaces();
    if (!p.number(2, day))
        return done(false);
    if (p.end())
        return done(p.fail(PREMATURE));
    // No blanks are skipped before the separator, so in lenient mode a space here is taken as the
    // separator itself.
    if (char c = text[p.i]; c == 'T' || c == 't' || c == ' ')
        ++p.i;
    else
        return done(p.fail(INVALID));
    p.spaces();
    if (!p.number(2, hour))
        return done(false);
    p.spaces();
    if (!p.literal(':'))
        return done(false);
    p.spaces();
    if (!p.number(2, minute))
        return done(false);
    p.spaces();
    if (!p.literal(':'))
        return done(false);
    p.spaces();
    if (!p.number(2, second))
        return done(false);
    // Digits past the ninth are read and dropped, so the fraction is truncated, not rounded:
    // .1234567899 gives 123456789 nanoseconds.
    if (!p.end() && text[p.i] == '.') {
        ++p.i;
        if (p.end())
            return done(p.fail(PREMATURE));
        if (!is_ascii_digit(text[p.i]))
            return done(p.fail(INVALID));
        int digits = 0;
        while (!p.end() && is_ascii_digit(text[p.i])) {
            if (digits < 9)
                nanos = nanos * 10 + (text[p.i] - '0'), ++digits;
            ++p.i;
        }
        for (; digits < 9; ++digits)
            nanos *= 10;
    }
    p.spaces();
    // An offset or zone letter is required; text that ends after the seconds fails as premature.
    if (p.end())
        return done(p.fail(PREMATURE));
    std::int64_t offset = 0;
    bool offset_out_of_range = false;
    char c = text[p.i];
    if (c == 'Z' || c == 'z') {
        ++p.i;
    } else if (!strict && (c == 'U' || c == 'u')) {
        // Matches the letters in either case by setting the ASCII lower-case bit. The first
        // letter, already seen as c, is checked again here.
        for (char want : {'u', 't', 'c'}) {
            if (p.end())
                return done(p.fail(PREMATURE));
            if ((text[p.i] | 0x20) != want)
                return done(p.fail(INVALID));
            ++p.i;
        }
    } else {
        int sign;
        if (c == '+') {
            sign = 1, ++p.i;
        } else if (c == '-') {
            sign = -1, ++p.i;
        } else if (text.substr(p.i, 3) == "\xE2\x88\x92") {
            sign = -1, p.i += 3;
        } else {
            return done(p.fail(INVALID));
        }
        std::int64_t oh = 0, om = 0;
        // The offset hour is exactly two digits in both modes. Lenient mode then allows any run of
        // colons and blanks before the two minute digits, so +0100, +01:00 and +01 00 read alike.
        if (!p.exactly(2, oh))
            return done(false);
        if (strict && !p.literal(':'))
            return done(false);
        while (!strict && !p.end() && (text[p.i] == ':' || is_space(text[p.i])))
            ++p.i;
        if (!p.exactly(2, om))
            return done(false);
        // The offset range is only noted here, so a later syntax fault such as trailing input is
        // reported instead of it.
        offset_out_of_range = oh >= 24 || om >= 60;
        offset = sign * (oh * 3600 + om * 60);
    }
    p.spaces();
    if (!p.end())
        return done(p.fail(TRAILING));

    // Range checks wait until the whole text has parsed, so syntax faults come first. Second 60
    // passes in both spellings.
    if (year_too_big || year < -MAX_YEAR || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, unsigned(month)) || hour > 23 || minute > 59 || second > 60 ||
        offset_out_of_range) {
        error = OUT_OF_RANGE;
        return false;
    }
    std::uint32_t leap = 0;
    // A leap second is stored as second 59 with nanos raised by 1e9, which append_wall writes back
    // as :60. Example: 23:59:60.5Z gives 23:59:59 with 1500000000 nanos.
    if (second == 60)
        second = 59, leap = 1'000'000'000;
    std::int64_t days = days_from_civil(year, unsigned(month), unsigned(day));
    // Example: 262143-12-31T23:59:59-01:00 passes every field check, but once the offset is
    // subtracted it lies past MAX_SECONDS.
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    // The instant itself must stay within the years we can write back.
    if (seconds < MIN_SECONDS || seconds > MAX_SECONDS) {
        error = OUT_OF_RANGE;
        return false;
    }
    out.seconds = seconds;
    out.nanos = std::uint32_t(nanos) + leap;
    return true;
}

namespace {

// If localtime_r fails, the offset is taken as 0. tm_gmtoff is in seconds east of UTC, the same
// unit as LocalDateTime::offset.
std::int32_t system_offset_at(std::int64_t seconds) {
    // Zone rules are only asked for within years 1601..30827; outside, the edge year's rules hold.
    constexpr std::int64_t LOW = -11644473600;  // 1601-01-01T00:00:00Z
    constexpr std::int64_t HIGH = 910692730085; // 30827-12-31T23:59:59Z
    std::time_t t = std::time_t(std::clamp(seconds, LOW, HIGH));
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return std::int32_t(tm.tm_gmtoff);
}

// The offset of one 15-minute window, kept when it starts and ends with the same offset: zones
// never change twice within 15 minutes, and alerts arrive close together in time.
struct OffsetWindow {
    std::uint64_t rules = 0; // the reading of the zone rules the offset was taken under
    // 1 can never match, because every real window start is a multiple of WINDOW.
    std::int64_t start = 1;  // no window yet
    std::int32_t offset = 0;
};

constexpr std::int64_t WINDOW = 900;

// The zone rules (TZ, else the zone file) are read once and again at most once a minute, at a
// window change: TZ is not looked up per date (getenv races with setenv), yet a changed zone is
// taken up. Each reading has its number, so every thread drops the windows of older ones.
constexpr std::int64_t RULES_FRESH_NS = 60'000'000'000;
// Each thread's cached window is compared with this number; raising it makes every thread miss and
// look its offset up again.
std::atomic<std::uint64_t> g_rules_reading{1};
std::atomic<std::int64_t> g_rules_read_at{-1}; // rules clock, ns; -1 before the first reading

// Null means the steady clock is used; set_zone_rules_clock stores the pointer here.
std::atomic<ZoneRulesClock> g_rules_clock{nullptr};

std::int64_t rules_clock_now() {
    if (const ZoneRulesClock clock = g_rules_clock.load(std::memory_order_relaxed))
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The reading in force after the rules are read again, if they are due.
std::uint64_t rules_due(std::uint64_t reading) {
    const std::int64_t now = rules_clock_now();
    std::int64_t read_at = g_rules_read_at.load(std::memory_order_relaxed);
    // Within a minute of the last reading, the caller's number is returned and tzset is not
    // called.
    if (read_at >= 0 && now - read_at < RULES_FRESH_NS)
        return reading;
    // One thread reads them; the others go on with the reading they have.
    if (!g_rules_read_at.compare_exchange_strong(read_at, now, std::memory_order_relaxed))
        return reading;
    ::tzset();
    // Returns the new number, so the window cached next carries the reading just taken. Threads
    // that lose the exchange tag their window with an older number and miss on a later call once
    // they load the new one.
    return g_rules_reading.fetch_add(1, std::memory_order_acq_rel) + 1;
}

} // namespace

void refresh_local_zone() {
    // Restarts the minute timer too, so rules_due does not read the rules again straight after
    // this.
    g_rules_read_at.store(rules_clock_now(), std::memory_order_relaxed);
    ::tzset();
    // Raising the number makes every thread's cached window stale on its next call.
    g_rules_reading.fetch_add(1, std::memory_order_acq_rel);
}

void set_zone_rules_clock(ZoneRulesClock clock) {
    g_rules_clock.store(clock, std::memory_order_relaxed);
}

// A hit needs both the same window and the current reading. Example: seconds -1 gives start (-1 -
// 900 + 1) / 900 * 900 = -900, the window below rather than the one truncation toward zero would
// give.
std::int32_t local_offset_at(std::int64_t seconds) {
    thread_local OffsetWindow cached;
    std::uint64_t reading = g_rules_reading.load(std::memory_order_acquire);
    std::int64_t start =
        seconds >= 0 ? seconds / WINDOW * WINDOW : (seconds - WINDOW + 1) / WINDOW * WINDOW;
    if (cached.start == start && cached.rules == reading)
        return cached.offset;
    // The rules can be read again only on a miss, so a steady run of instants in one window never
    // calls tzset.
    reading = rules_due(reading);
    std::int32_t offset = system_offset_at(seconds);
    // A miss costs three lookups. A window whose ends differ holds a change and is not cached, so
    // calls within it keep asking the system.
    if (system_offset_at(start) == offset && system_offset_at(start + WINDOW - 1) == offset)
        cached = {reading, start, offset};
    return offset;
}

LocalDateTime to_local(const UtcDateTime& instant) {
    // The instant is unchanged; only the offset is added.
    return {instant.seconds, instant.nanos, local_offset_at(instant.seconds)};
}

UtcDateTime to_utc(const LocalDateTime& local) {
    // The offset is dropped because seconds already count the instant in UTC.
    return {local.seconds, local.nanos};
}

namespace {

// Writes a non-negative v in decimal, padded on the left with zeros to width; the do-while writes
// "0" for v = 0. Longer numbers are not cut: 12345 at width 4 stays 12345.
void append_digits(std::string& out, std::int64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i)
        out.push_back('0');
    while (n > 0)
        out.push_back(buf[--n]);
}

// Wall-clock text of an instant shifted by `offset_minutes`, then the offset itself.
void append_wall(std::string& out, std::int64_t seconds, std::uint32_t nanos,
                 std::int64_t offset_minutes) {
    std::int64_t wall = seconds + offset_minutes * 60;
    // Floor division keeps sod in 0..86399 for instants before 1970: wall -1 gives day -1 and sod
    // 86399.
    std::int64_t days = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
    std::int64_t sod = wall - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // Years outside 0..9999 take a sign and at least four digits: 10000 gives +10000 and -1 gives
    // -0001. The lenient reader accepts these signed years.
    if (y < 0 || y > 9999) {
        out.push_back(y < 0 ? '-' : '+');
        append_digits(out, y < 0 ? -y : y, 4);
    } else {
        append_digits(out, y, 4);
    }
    out.push_back('-');
    append_digits(out, m, 2);
    out.push_back('-');
    append_digits(out, d, 2);
    out.push_back('T');
    std::int64_t sec = sod % 60;
    std::uint32_t frac = nanos;
    if (frac >= 1'000'000'000)
        frac -= 1'000'000'000, sec += 1; // a leap second shows as :60
    append_digits(out, sod / 3600, 2);
    out.push_back(':');
    append_digits(out, sod / 60 % 60, 2);
    out.push_back(':');
    append_digits(out, sec, 2);
    if (frac != 0) {
        out.push_back('.');
        // The fraction is cut to 3 or 6 digits when the rest are zeros: 500000000 writes .500,
        // 123456000 writes .123456, and 1 writes .000000001.
        if (frac % 1'000'000 == 0)
            append_digits(out, frac / 1'000'000, 3);
        else if (frac % 1000 == 0)
            append_digits(out, frac / 1000, 6);
        else
            append_digits(out, frac, 9);
    }
    // An offset of 0 always writes Z, never +00:00.
    if (offset_minutes == 0) {
        out.push_back('Z');
        return;
    }
    out.push_back(offset_minutes < 0 ? '-' : '+');
    // Example: offset -270 minutes writes -04:30.
    std::int64_t a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    append_digits(out, a / 60, 2);
    out.push_back(':');
    append_digits(out, a % 60, 2);
}

} // namespace

void append_date_time(std::string& out, const UtcDateTime& value) {
    // UTC values always end in Z.
    append_wall(out, value.seconds, value.nanos, 0);
}

void append_date_time(std::string& out, const LocalDateTime& value) {
    // The wall time uses the offset rounded to minutes, so the text reads back as the same instant.
    std::int64_t minutes = std::llround(double(value.offset) / 60.0);
    append_wall(out, value.seconds, value.nanos, minutes);
}

} // namespace ossivane_core
