#include "records/pattern_message.hpp"

#include "json/json_writer.hpp"

namespace ossivane_core {
namespace {

constexpr FieldSpec PATTERN_FIELDS[] = {
    {"symbol", Presence::Required},
    {"pattern_type", Presence::Required},
    {"direction", Presence::Required},
    {"entry_price", Presence::Required},
    // No default: the array form must carry them, as null when none.
    {"stop_loss", Presence::Optional},
    {"target", Presence::Optional},
    {"tier", Presence::Required},
    {"confidence", Presence::Required},
    {"timestamp", Presence::Required},
    {"timeframe", Presence::Defaulted},
    {"notes", Presence::Defaulted},
};

constexpr EnvelopeSpec PATTERN_ENVELOPE{"adjacently tagged enum PatternServerMessage",
                                        EnumSpec{PATTERN_VARIANT_NAMES}, 2};

} // namespace

const RecordSpec PATTERN_ALERT_SPEC{"struct PatternAlertMessage",
                                    "struct PatternAlertMessage with 11 elements", PATTERN_FIELDS};

bool read_pattern_alert(ValueIn& in, PatternAlertMessage& out) {
    out = PatternAlertMessage{};
    return read_record(in, PATTERN_ALERT_SPEC, [&](std::size_t field, ValueIn& value) {
        switch (field) {
        case 0:
            return value.read(out.symbol);
        case 1:
            return value.read(out.pattern_type);
        case 2:
            return value.read(out.direction);
        case 3:
            return value.read(out.entry_price);
        case 4:
            return value.read(out.stop_loss);
        case 5:
            return value.read(out.target);
        case 6:
            return value.read(out.tier);
        case 7:
            return value.read(out.confidence);
        case 8:
            return value.read(out.timestamp);
        case 9:
            return value.read(out.timeframe);
        default:
            return value.read(out.notes);
        }
    });
}

bool decode_pattern_message(std::size_t variant, ValueIn& payload, PatternServerMessage& out) {
    switch (variant) {
    case 0:
        return read_pattern_alert(payload, out.emplace<PatternAlertMessage>());
    case 1:
        return read_status_payload(payload, "struct variant PatternServerMessage::Status",
                                   out.emplace<StreamStatus>());
    default:
        out.emplace<StreamPing>();
        return read_unit_payload(payload, "unit variant PatternServerMessage::Ping");
    }
}

JsonResult<PatternServerMessage> parse_pattern_message(std::string_view text) {
    return parse_envelope(text, PATTERN_ENVELOPE, decode_pattern_message);
}

void write_pattern_alert(const PatternAlertMessage& record, std::string& out) {
    JsonWriter w(out);
    w.begin_object();
    w.member("symbol", record.symbol);
    w.member("pattern_type", record.pattern_type);
    w.member("direction", record.direction);
    w.member("entry_price", record.entry_price);
    w.member("stop_loss", record.stop_loss);
    w.member("target", record.target);
    w.member("tier", record.tier);
    w.member("confidence", record.confidence);
    w.member("timestamp", record.timestamp);
    w.member("timeframe", record.timeframe);
    w.member("notes", record.notes);
    w.end_object();
}

} // namespace ossivane_core
