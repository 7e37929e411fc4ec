// Fuzz target: every reader road on arbitrary bytes; what reads must write and read back stably.
#include "records/alert_row.hpp"
#include "records/server_message.hpp"
#include "text/utf8.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"
#include "json/json_writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ossivane_core;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void alert_rows_round_trip(std::string_view text) {
    auto first = parse_alert_rows(text);
    if (!first)
        return;
    std::string w1;
    write_alert_rows(first.value(), w1);
    auto second = parse_alert_rows(w1);
    check(second.ok());
    std::string w2;
    write_alert_rows(second.value(), w2);
    auto third = parse_alert_rows(w2);
    check(third.ok());
    std::string w3;
    write_alert_rows(third.value(), w3);
    check(w2 == w3); // non-finite floats settle after one round
}

void held_round_trip(std::string_view text, bool raw) {
    auto v = parse_value(text, raw);
    if (!v)
        return;
    std::string w1;
    write_value(w1, v.value());
    auto again = parse_value(w1);
    check(again.ok());
    std::string w2;
    write_value(w2, again.value());
    check(w1 == w2);
    std::string sorted;
    write_value(sorted, v.value(), KeyOrder::Sorted);
    check(parse_value(sorted).ok());

    // The held roads must not crash on any shape either.
    BufferedValue copy = v.value();
    (void)read_held_as<AlertRow>(copy, HeldRole::Payload, read_alert_row);
    copy = v.value();
    (void)read_held_as<std::vector<AlertRow>>(copy, HeldRole::Argument, read_alert_rows);
    if (v->kind == BufferedValue::Kind::Object) {
        std::vector<BufferedMember> pairs = v->members;
        (void)read_flattened_alert_row(pairs);
    }
}

// An alert payload read straight from the text ("type" first) and held first ("data" first) must
// agree: the same record, or the same error text (positions differ by design).
void alert_payload_roads_agree(std::string_view payload) {
    if (!parse_value(payload).ok())
        return; // only one whole value embeds alike in both orders
    std::string direct = R"({"type":"Alert","data":)";
    direct.append(payload);
    direct.push_back('}');
    std::string held = R"({"data":)";
    held.append(payload);
    held.append(R"(,"type":"Alert"})");
    auto a = parse_server_message(direct);
    auto b = parse_server_message(held);
    check(a.ok() == b.ok());
    if (a.ok()) {
        check(*a == *b);
    } else {
        check(a.error().message == b.error().message);
    }
}

// The check's block-wise ASCII pass must find what a walk sequence by sequence finds, at the same
// index; the lossy reading must give UTF-8 and leave UTF-8 alone.
bool utf8_check_agrees(std::string_view text) {
    std::size_t at = 0;
    Utf8Sequence bad;
    while (at < text.size()) {
        bad = first_utf8_sequence(text.substr(at));
        if (bad.kind != Utf8Sequence::Kind::Scalar)
            break;
        at += bad.length;
    }
    const bool valid = at == text.size();
    const auto error = utf8_error(text);
    check(is_valid_utf8(text) == valid && error.has_value() != valid);
    if (!valid) {
        const std::string index = " from index " + std::to_string(at);
        check(error->ends_with(index));
        check(error->starts_with(bad.kind == Utf8Sequence::Kind::Incomplete
                                     ? "incomplete utf-8 byte sequence"
                                     : "invalid utf-8 sequence of " + std::to_string(bad.length)));
    }
    const std::string lossy = lossy_utf8(text);
    check(is_valid_utf8(lossy) && (!valid || lossy == text));
    return valid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    held_round_trip(text, true);
    (void)read_document(
        text,
        [](ValueIn& in) {
            std::vector<AlertRow> rows;
            return read_alert_rows(in, rows);
        },
        true);
    // Text roads are given checked UTF-8 only, as files and text frames are.
    if (utf8_check_agrees(text)) {
        alert_rows_round_trip(text);
        (void)parse_alert_row(text);
        held_round_trip(text, false);
        alert_payload_roads_agree(text);
        UtcDateTime t;
        std::string_view error;
        if (parse_date_time(text, t, error)) {
            std::string w;
            append_date_time(w, t);
            UtcDateTime back;
            check(parse_date_time(w, back, error) && back == t);
        }
    }
    return 0;
}
