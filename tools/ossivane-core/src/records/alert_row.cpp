/*
 * Binds the AlertRow description to the shared JSON record reader and writer: each function passes
 * ALERT_ROW or its runtime spec to a generic template, and the list forms wrap the single-record
 * ones.
 */
#include "records/alert_row.hpp"

#include "json/json_record.hpp"
#include "json/json_writer.hpp"

namespace ossivane_core {

// Built once at static initialisation; field_index looks keys up in it.
const RecordSpec& ALERT_ROW_SPEC = record_spec<ALERT_ROW>();

std::size_t alert_row_field_index(std::string_view key) {
    return field_index(ALERT_ROW_SPEC, key);
}

bool read_alert_row(ValueIn& in, AlertRow& out) {
    return read_described<ALERT_ROW>(in, out);
}

bool read_alert_rows(ValueIn& in, std::vector<AlertRow>& out) {
    return in.read_list(out, read_alert_row);
}

Result<AlertRow, JsonError> read_flattened_alert_row(std::vector<BufferedMember>& pairs) {
    AlertRow r;
    JsonError error;
    if (!read_described_pairs<ALERT_ROW>(pairs, r, error))
        return fail(std::move(error));
    return r;
}

bool read_flattened_alert_row(ValueIn& in, AlertRow& out) {
    return read_described_flattened<ALERT_ROW>(in, out);
}

Result<AlertRow, JsonError> parse_alert_row(std::string_view text) {
    return read_document_as<AlertRow>(text, read_alert_row);
}

Result<std::vector<AlertRow>, JsonError> parse_alert_rows(std::string_view text) {
    return read_document_as<std::vector<AlertRow>>(text, read_alert_rows);
}

void write_alert_row(const AlertRow& r, std::string& out) {
    JsonWriter w(out);
    write_described<ALERT_ROW>(r, w);
}

// A comma goes before every record but the first; for example, two rows give "[{...},{...}]".
void write_alert_rows(std::span<const AlertRow> rows, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i)
            out.push_back(',');
        write_alert_row(rows[i], out);
    }
    out.push_back(']');
}

// A plain member-wise copy; every member is a value type, so the copy shares no storage with row.
AlertRow clone_alert_row(const AlertRow& row) {
    return row;
}

} // namespace ossivane_core
