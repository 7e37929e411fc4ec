/*
 * Formats share counts and dollar amounts as short texts by dividing by 1e9, 1e6 or 1e3 and
 * printing with std::to_chars in fixed notation, so the output never depends on the locale.
 */
#include "rest/compact_number.hpp"

#include <charconv>
#include <system_error>

namespace ossivane_gui {
namespace {

// Fixed notation of the exact binary value, ties to even (to_chars never consults the locale).
void append_fixed(std::string& out, double value, int decimals) {
    char buf[400];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // On a formatting failure nothing is appended, leaving only the suffix or prefix.
    if (ec == std::errc()) {
        out.append(buf, end);
    }
}

std::string scaled(double value, double divisor, int decimals, char suffix) {
    std::string out;
    append_fixed(out, value / divisor, decimals);
    out.push_back(suffix);
    return out;
}

} // namespace

std::string format_compact_number(std::int64_t n) {
    if (n > 999'999'999) {
        return scaled(double(n), 1e9, 1, 'B');
    }
    return format_compact_count(n);
}

std::string format_compact_count(std::int64_t n) {
    if (n > 999'999) {
        return scaled(double(n), 1e6, 1, 'M');
    }
    if (n > 999) {
        // Thousands round to no decimals on the exact value with ties to even: 1,500 gives "2K"
        // and 2,500 also gives "2K".
        return scaled(double(n), 1e3, 0, 'K');
    }
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, ec == std::errc() ? end : buf);
}

std::string format_compact_dollars(double x) {
    std::string out = "$";
    // Dollars at or above 1e9 keep one decimal; 999,999,999 falls below and shows as "$1000M".
    if (x >= 1e9) {
        return out + scaled(x, 1e9, 1, 'B');
    }
    if (x >= 1e6) {
        return out + scaled(x, 1e6, 0, 'M');
    }
    if (x >= 1e3) {
        return out + scaled(x, 1e3, 0, 'K');
    }
    append_fixed(out, x, 0);
    return out;
}

} // namespace ossivane_gui
