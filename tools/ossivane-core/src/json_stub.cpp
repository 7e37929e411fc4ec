// Temporary bodies until the reader and writer land.
#include "alert_row.hpp"
#include "date_time.hpp"
#include "json_reader.hpp"
#include "json_value.hpp"
#include "json_writer.hpp"

namespace ossivane_core {
namespace {
// Records "not implemented" in the given error and returns false; the ValueIn methods below fail
// through it without consuming input.
bool nyi(JsonError& e) {
    e.message = "not implemented";
    return false;
}
} // namespace

// Returns the message alone, with no position added.
std::string JsonError::text() const { return message; }
// Rejects every input, so any date-time read fails with this message.
bool parse_date_time(std::string_view, UtcDateTime&, std::string_view& error) {
    error = "input contains invalid characters";
    return false;
}
// The offset is zero for every instant, so to_local and to_utc copy seconds and nanos unchanged.
std::int32_t local_offset_at(std::int64_t) { return 0; }
LocalDateTime to_local(const UtcDateTime& i) { return {i.seconds, i.nanos, 0}; }
UtcDateTime to_utc(const LocalDateTime& l) { return {l.seconds, l.nanos}; }
void append_date_time(std::string&, const UtcDateTime&) {}
void append_date_time(std::string&, const LocalDateTime&) {}

// Each constructor ignores its argument and returns a default BufferedValue, and find never
// locates a member.
BufferedValue BufferedValue::from_bool(bool) { return {}; }
BufferedValue BufferedValue::from_uint(std::uint64_t) { return {}; }
BufferedValue BufferedValue::from_int(std::int64_t) { return {}; }
BufferedValue BufferedValue::from_float(double) { return {}; }
BufferedValue BufferedValue::from_string(std::string) { return {}; }
BufferedValue BufferedValue::array() { return {}; }
BufferedValue BufferedValue::object() { return {}; }
const BufferedValue* BufferedValue::find(std::string_view) const { return nullptr; }
BufferedValue* BufferedValue::find(std::string_view) { return nullptr; }
// Returns empty text, so any message built from it names nothing found.
std::string describe_found(const BufferedValue&) { return {}; }
void keep_last_duplicates(BufferedValue&) {}
void write_value(std::string&, const BufferedValue&, KeyOrder) {}

// Reports every input as valid UTF-8.
bool is_valid_utf8(std::string_view) { return true; }
JsonReader::JsonReader(std::string_view text, bool raw_bytes) : text_(text), raw_bytes_(raw_bytes) {}
// Reports success without looking at any remaining text.
bool JsonReader::finish() { return true; }
bool JsonReader::fail(std::string m) { return fail_at(pos_, std::move(m)); }
// Only the first failure's message is kept and the position argument is ignored. Later calls leave
// the error as it is and return false.
bool JsonReader::fail_at(std::size_t, std::string m) {
    if (!failed_)
        error_.message = std::move(m), failed_ = true;
    return false;
}
bool ValueIn::peek_kind(Kind&) { return nyi(*error_); }
bool ValueIn::take_null(bool&) { return nyi(*error_); }
bool ValueIn::read(std::string&) { return nyi(*error_); }
bool ValueIn::read(bool&) { return nyi(*error_); }
bool ValueIn::read(double&) { return nyi(*error_); }
bool ValueIn::read(float&) { return nyi(*error_); }
bool ValueIn::read(std::int64_t&) { return nyi(*error_); }
bool ValueIn::read(std::int32_t&) { return nyi(*error_); }
bool ValueIn::read(std::uint64_t&) { return nyi(*error_); }
bool ValueIn::read(std::uint32_t&) { return nyi(*error_); }
bool ValueIn::read(std::uint8_t&) { return nyi(*error_); }
bool ValueIn::read(char32_t&) { return nyi(*error_); }
bool ValueIn::read(UtcDateTime&) { return nyi(*error_); }
bool ValueIn::read(LocalDateTime&) { return nyi(*error_); }
bool ValueIn::read_sequence(FnRef<bool(ValueIn&)>) { return nyi(*error_); }
bool ValueIn::read_enum(const EnumSpec&, std::size_t&) { return nyi(*error_); }
bool ValueIn::read_variant_name(const EnumSpec&, std::size_t&) { return nyi(*error_); }
bool ValueIn::read_value(BufferedValue&) { return nyi(*error_); }
bool ValueIn::skip() { return nyi(*error_); }
bool ValueIn::fail_invalid_type(std::string_view) { return nyi(*error_); }
// ValueIn::fail discards the message it receives and records "not implemented" like the other
// methods here.
bool ValueIn::fail(std::string) { return nyi(*error_); }
// Returning fields.size() means no name matches any field.
std::size_t field_index(const RecordSpec& spec, std::string_view) { return spec.fields.size(); }
// Fails through in.fail, which here also records "not implemented".
bool read_record(ValueIn& in, const RecordSpec&, FnRef<bool(std::size_t, ValueIn&)>) {
    return in.fail("not implemented");
}
bool read_record_pairs(std::vector<BufferedMember>&, const RecordSpec&,
                       FnRef<bool(std::size_t, ValueIn&)>, JsonError& error) {
    return nyi(error);
}
// The text is never parsed; the result carries an error that has only a message.
JsonStatus read_document(std::string_view, FnRef<bool(ValueIn&)>, bool) {
    return JsonError{"not implemented"};
}
JsonResult<BufferedValue> parse_value(std::string_view, bool) { return JsonError{"not implemented"}; }

// Every writer function here appends nothing. Output strings and JsonWriter state stay unchanged
// whatever the calls.
void write_json_string(std::string&, std::string_view) {}
void write_f64(std::string&, double) {}
void write_f32(std::string&, float) {}
void write_i64(std::string&, std::int64_t) {}
void write_u64(std::string&, std::uint64_t) {}
void format_f64(std::string&, double) {}
void append_utf8(std::string&, char32_t) {}
void JsonWriter::begin_object() {}
void JsonWriter::end_object() {}
void JsonWriter::begin_array() {}
void JsonWriter::end_array() {}
void JsonWriter::key(std::string_view) {}
void JsonWriter::null() {}
void JsonWriter::value(bool) {}
void JsonWriter::value(char32_t) {}
void JsonWriter::value(const UtcDateTime&) {}
void JsonWriter::value(const LocalDateTime&) {}
void JsonWriter::prefix() {}
void JsonWriter::newline_indent() {}

// The spec has its two descriptive texts and an empty field list.
const RecordSpec ALERT_ROW_SPEC{"struct AlertRow", "struct AlertRow with 44 elements", {}};
void write_alert_row(const AlertRow&, std::string&) {}
void write_alert_rows(std::span<const AlertRow>, std::string&) {}
AlertRow clone_alert_row(const AlertRow& row) { return row; }
// Returns 44, the element count named in the spec's text, for every name.
std::size_t alert_row_field_index(std::string_view) { return 44; }
// Both readers fail through in.fail, and the parse functions below return an error with a message
// only.
bool read_alert_row(ValueIn& in, AlertRow&) { return in.fail("not implemented"); }
bool read_alert_rows(ValueIn& in, std::vector<AlertRow>&) { return in.fail("not implemented"); }
JsonResult<AlertRow> read_flattened_alert_row(std::vector<BufferedMember>&) {
    return JsonError{"not implemented"};
}
JsonResult<AlertRow> parse_alert_row(std::string_view) { return JsonError{"not implemented"}; }
JsonResult<std::vector<AlertRow>> parse_alert_rows(std::string_view) {
    return JsonError{"not implemented"};
}
} // namespace ossivane_core
