#pragma once
// The pattern stream: one envelope per WebSocket text frame, the alert pushed to the page as
// "new-pattern".

#include "records/envelope.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"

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

// Written with all eleven keys, none as null.
inline constexpr auto PATTERN_ALERT = describe_record<PatternAlertMessage>(
    "struct PatternAlertMessage", "struct PatternAlertMessage with 11 elements",
    field("symbol", &PatternAlertMessage::symbol, Presence::Required),
    field("pattern_type", &PatternAlertMessage::pattern_type, Presence::Required),
    field("direction", &PatternAlertMessage::direction, Presence::Required),
    field("entry_price", &PatternAlertMessage::entry_price, Presence::Required),
    // No default: the array form must carry them, as null when none.
    field("stop_loss", &PatternAlertMessage::stop_loss, Presence::Optional),
    field("target", &PatternAlertMessage::target, Presence::Optional),
    field("tier", &PatternAlertMessage::tier, Presence::Required),
    field("confidence", &PatternAlertMessage::confidence, Presence::Required),
    field("timestamp", &PatternAlertMessage::timestamp, Presence::Required),
    field("timeframe", &PatternAlertMessage::timeframe, Presence::Defaulted),
    field("notes", &PatternAlertMessage::notes, Presence::Defaulted));

// Variants in declaration order: Pattern, Status, Ping.
using PatternServerMessage = std::variant<PatternAlertMessage, StreamStatus, StreamPing>;

inline constexpr std::array<std::string_view, 3> PATTERN_VARIANT_NAMES{"Pattern", "Status", "Ping"};

bool read_pattern_alert(ValueIn& in, PatternAlertMessage& out);

// One whole text frame; blanks around the value only.
Result<PatternServerMessage, JsonError> parse_pattern_message(std::string_view text);

// Appends one compact object with all eleven keys, none as null.
void write_pattern_alert(const PatternAlertMessage& record, std::string& out);

} // namespace ossivane_core
