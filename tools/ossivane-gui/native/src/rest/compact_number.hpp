#pragma once
// Short display texts of share counts and dollar amounts ("1.2M", "$5000.0B"). The same text on
// every machine: "." as decimal point, no grouping, halves rounded to even on the exact value.

#include <cstdint>
#include <string>

namespace ossivane_gui {

// Billions and millions with one decimal, thousands with none; negatives in full.
std::string format_compact_number(std::int64_t n);
// The same without the billions step (2,500,000,000 gives "2500.0M").
std::string format_compact_count(std::int64_t n);
// "$" then billions with one decimal, millions and thousands with none, else the whole amount.
std::string format_compact_dollars(double x);

} // namespace ossivane_gui
