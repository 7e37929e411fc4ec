#pragma once
// The local market server's made-up data: its symbols, and its alerts, pattern alerts, news and
// REST alert rows in the server's JSON forms.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_market {

struct Symbol {
    const char* symbol;
    const char* company;
    const char* sector;
    const char* industry;
    const char* country;
    double price;
    long long float_shares;
};

inline constexpr std::array<Symbol, 5> SYMBOLS{{
    {"ABCD", "Abcd Corp", "Technology", "Software", "US", 4.25, 12'300'000},
    {"KLTO", "Kalto Bio", "Healthcare", "Biotechnology", "US", 2.14, 5'800'000},
    {"MXRA", "Maxera Mining", "Basic Materials", "Gold", "CA", 7.82, 48'000'000},
    {"QBNT", "Qubint Systems", "Technology", "Semiconductors", "IL", 11.05, 21'500'000},
    {"ZENO", "Zeno Energy", "Energy", "Oil & Gas", "US", 3.61, 9'100'000},
}};

// The kinds of alert the script plays, in turn, with the code letter and display text that the
// record gives each.
struct AlertKind {
    const char* type;
    const char* code;
    const char* display;
};

inline constexpr std::array<AlertKind, 4> KINDS{{
    {"hod_break", "H", "HOD Break"},
    {"volume_acceleration", "V", "Volume Accel"},
    {"squeeze", "S", "Squeeze"},
    {"lod_bounce", "D", "LOD Bounce"},
}};

using Clock = std::chrono::system_clock;

std::string json_text(std::string_view s);
std::string rfc3339(Clock::time_point t);
const Symbol* find_symbol(std::string_view name);

// The n-th alert of the script (symbols and kinds in turn, every third one tier A) as the alert
// stream's payload. With `sent_ms` the company name is "sent MS #n", for latency measurements.
std::string alert_row(std::size_t n, Clock::time_point at,
                      std::optional<long long> sent_ms = std::nullopt);
std::string pattern_data(std::size_t n, Clock::time_point at);
std::string news_data(std::size_t n, Clock::time_point at, bool with_content = false,
                      const Symbol* about = nullptr);
// An alert row as the REST interface gives it (recent alerts, histories).
std::string api_alert(std::size_t n, Clock::time_point at, const Symbol& s);

} // namespace ossivane_market
