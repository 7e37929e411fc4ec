#pragma once
// The pattern stream: one envelope per WebSocket text frame, the alert pushed to the page as
// "new-pattern".

#include "records/envelope.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ossivane_core {

// Every text is free text passed on unchanged (`tier` is not an AlertTier, `timestamp` no date).
struct PatternAlertMessage {
    std::string symbol{};
    std::string pattern_type{};
    std::string direction{};
    double entry_price = 0;
    std::optional<double> stop_loss{};
    std::optional<double> target{};
    std::string tier{};
    double confidence = 0;
    std::string timestamp{};
    std::optional<std::string> timeframe{};
    std::optional<std::string> notes{};

    bool operator==(const PatternAlertMessage&) const = default;
};

// Variants in declaration order: Pattern, Status, Ping.
using PatternServerMessage = std::variant<PatternAlertMessage, StreamStatus, StreamPing>;

inline constexpr std::array<std::string_view, 3> PATTERN_VARIANT_NAMES{"Pattern", "Status", "Ping"};
extern const RecordSpec PATTERN_ALERT_SPEC; // "struct PatternAlertMessage" / "... 11 elements"

bool read_pattern_alert(ValueIn& in, PatternAlertMessage& out);

// One whole text frame; blanks around the value only.
JsonResult<PatternServerMessage> parse_pattern_message(std::string_view text);
// The payload of an already named variant (index into PATTERN_VARIANT_NAMES), from text or held.
bool decode_pattern_message(std::size_t variant, ValueIn& payload, PatternServerMessage& out);

// Appends one compact object with all eleven keys, none as null.
void write_pattern_alert(const PatternAlertMessage& record, std::string& out);

} // namespace ossivane_core
