/*
 * Reads and writes the pattern stream's messages. parse_pattern_message passes the frame to
 * parse_envelope with PATTERN_ENVELOPE, and its decoder reads the payload into a
 * PatternAlertMessage through the PATTERN_ALERT field list; write_pattern_alert appends one alert
 * through the same list.
 */
#include "records/pattern_message.hpp"

#include "json/json_writer.hpp"

namespace ossivane_core {
namespace {

constexpr EnvelopeSpec PATTERN_ENVELOPE{
    "adjacently tagged enum PatternServerMessage", EnumSpec{PATTERN_VARIANT_NAMES},
    "struct variant PatternServerMessage::Status", "unit variant PatternServerMessage::Ping"};

// The variant index is ignored: any payload handed here is read as an alert.
bool decode_pattern_record(std::size_t, ValueIn& payload, PatternServerMessage& out) {
    return read_pattern_alert(payload, out.emplace<PatternAlertMessage>());
}

} // namespace

bool read_pattern_alert(ValueIn& in, PatternAlertMessage& out) {
    return read_described<PATTERN_ALERT>(in, out);
}

Result<PatternServerMessage, JsonError> parse_pattern_message(std::string_view text) {
    return parse_envelope(text, PATTERN_ENVELOPE, decode_pattern_record);
}

void write_pattern_alert(const PatternAlertMessage& record, std::string& out) {
    JsonWriter w(out);
    write_described<PATTERN_ALERT>(record, w);
}

} // namespace ossivane_core
