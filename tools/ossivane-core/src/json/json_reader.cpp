// Records in object and array form, flattened payloads, held pairs, and whole documents.

#include "json/json_parser.hpp"
#include "json/json_writer.hpp"

namespace ossivane_core {

// ---------------------------------------------------------------------------------------------
// Records

std::size_t field_index(const RecordSpec& spec, std::string_view key) {
    // A linear scan comparing exact bytes, so a key read from text must already have its escapes
    // decoded; the first field whose key matches wins.
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (same_bytes(spec.fields[i].key, key))
            return i;
    return spec.fields.size();
}

namespace {

// Records arrive in declaration order, some members left out: look forward from the next field
// first.
std::size_t field_index_hint(const RecordSpec& spec, std::string_view key, std::size_t hint) {
    // Searches from `hint` to the end first, then wraps to the fields before it. For fields a, b,
    // c after reading a (hint 1), key "c" is found in the first loop; a repeated "a" is found in
    // the second loop and then fails as a duplicate.
    const std::size_t n = spec.fields.size();
    for (std::size_t i = hint; i < n; ++i)
        if (same_bytes(spec.fields[i].key, key))
            return i;
    // `hint` reaches n after the last field is read, so both bounds are needed.
    for (std::size_t i = 0; i < hint && i < n; ++i)
        if (same_bytes(spec.fields[i].key, key))
            return i;
    return n;
}

std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s.append(key);
    s.push_back('`');
    return s;
}

std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s.append(key);
    s.push_back('`');
    return s;
}

// For example, invalid_length(3, "struct P with 2 elements") gives "invalid length 3, expected
// struct P with 2 elements".
std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string s = "invalid length ";
    write_u64(s, n);
    s.append(", expected ");
    s.append(expected);
    return s;
}

// The first required field not met, or fields.size().
std::size_t first_missing(const RecordSpec& spec, std::uint64_t met) {
    // Fast path: every required bit is set, so the per-field scan is skipped.
    if ((met & spec.required) == spec.required)
        return spec.fields.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].presence == Presence::Required && !(met >> i & 1))
            return i;
    return spec.fields.size();
}

} // namespace

// One body for both entries: a described record's field readers are called straight from its
// table, without a call through FnRef per field.
// Flattened: text only, an object only, and members of no field are held whole (checked as
// strictly as holding the payload would) instead of being passed over.
template <bool Flattened, typename ReadField>
[[gnu::always_inline]] inline bool read_record_with(ValueIn& in, const RecordSpec& spec,
                                                    ReadField&& read_field) {
    const std::size_t count = spec.fields.size();
    // Held input: the value is already buffered, so the kind is read directly and positions play
    // no part in errors.
    if (!in.text_) {
        BufferedValue& v = *in.held_;
        if (v.kind == BufferedValue::Kind::Object) {
            // Bit i is set once field i has been read; a second member with the same key fails as
            // a duplicate.
            std::uint64_t met = 0;
            for (auto& m : v.members) {
                std::size_t i = field_index(spec, m.key);
                if (i == count)
                    continue;
                if (met >> i & 1)
                    return in.fail(duplicate_field(spec.fields[i].key));
                met |= std::uint64_t(1) << i;
                // Each member's reader shares the caller's role and error sink.
                ValueIn f(m.value, in.role_, *in.error_);
                if (!read_field(i, f))
                    return false;
            }
            if (std::size_t i = first_missing(spec, met); i < count)
                return in.fail(missing_field(spec.fields[i].key));
            return true;
        }
        if (v.kind == BufferedValue::Kind::Array) {
            // In array form, element i is field i. A short array may leave out trailing Defaulted
            // fields, but a Required one after them still fails. With fields [Required, Defaulted,
            // Required] and one item, i=1 is skipped and i=2 fails with length 2.
            for (std::size_t i = 0; i < count; ++i) {
                if (i >= v.items.size()) {
                    if (spec.fields[i].presence == Presence::Defaulted)
                        continue;
                    return in.fail(invalid_length(i, spec.expected_array));
                }
                ValueIn f(v.items[i], in.role_, *in.error_);
                // Marks the value as an array-form element, because envelopes name their errors
                // differently there.
                f.array_form_ = true;
                if (!read_field(i, f))
                    return false;
            }
            // The too-long message depends on the role. With a Payload, count 2 and 3 items, it
            // reads "invalid length 3, expected 2 elements in sequence".
            if (v.items.size() > count) {
                if (in.role_ == HeldRole::Argument)
                    return in.fail(invalid_length(v.items.size(), "fewer elements in array"));
                std::string expected;
                write_u64(expected, count);
                expected.append(count == 1 ? " element in sequence" : " elements in sequence");
                return in.fail(invalid_length(v.items.size(), expected));
            }
            return true;
        }
        return in.fail_invalid_type(spec.expected);
    }

    JsonReader& r = *in.text_;
    char c;
    if (!r.skip_blanks_peek(c))
        return r.eof_error(std::string(EOF_VALUE));
    // A flattened read of a non-object returns false without recording an error;
    // read_record_flattened then rereads the value the held way, which reports it.
    if (Flattened && c != '{')
        return false;
    if (c == '{') {
        // The nesting level is taken before the brace is consumed, so a recursion error is
        // positioned just after the brace.
        if (!r.enter())
            return false;
        ++r.pos_;
        std::uint64_t met = 0;
        std::size_t hint = 0;
        bool first = true, has = true;
        for (;;) {
            if (!r.next_key(first, has))
                return false;
            if (!has)
                break;
            // Members mostly come in declaration order as plain bytes: match those in place.
            std::size_t i = count;
            // match_key leaves the position unchanged when nothing matches, so parse_string still
            // starts right after the key's opening quote and decodes escapes.
            if (!(spec.plain && r.match_key(spec, hint, i))) {
                std::string_view key;
                if (!r.parse_string(key, true))
                    return false;
                i = field_index_hint(spec, key, hint);
            }
            if (i < count && (met >> i & 1)) {
                // Moves past blanks so that the duplicate error is positioned after the key, where
                // the colon is expected.
                r.skip_blanks_peek(c);
                return r.fail(duplicate_field(spec.fields[i].key));
            }
            if (!r.expect_colon())
                return false;
            // A key of no field: a flattened read parses it fully, as strictly as holding it
            // would; otherwise it is passed over loosely.
            if (i == count) {
                if constexpr (Flattened) {
                    BufferedValue other;
                    if (!r.parse_value(other))
                        return false;
                } else if (!r.skip_value()) {
                    return false;
                }
                continue;
            }
            met |= std::uint64_t(1) << i;
            hint = i + 1;
            ValueIn f(r);
            if (!read_field(i, f))
                return false;
        }
        // Consumes the "}" that next_key left in place and gives back the nesting level; missing
        // fields are reported after the whole object.
        ++r.pos_;
        r.leave();
        if (std::size_t i = first_missing(spec, met); i < count)
            return r.fail(missing_field(spec.fields[i].key));
        return true;
    }
    if (c == '[') {
        if (!r.enter())
            return false;
        ++r.pos_;
        bool first = true, has = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (!r.next_element(first, has))
                return false;
            // At "]", next_element leaves the bracket unconsumed, so later iterations see it
            // again. Trailing Defaulted fields are skipped and the "]" is consumed at the end of
            // the list.
            if (!has) {
                if (spec.fields[i].presence == Presence::Defaulted)
                    continue;
                // The bracket is consumed so that the length error is positioned after it.
                ++r.pos_; // the closing bracket
                return r.fail(invalid_length(i, spec.expected_array));
            }
            ValueIn f(r);
            f.array_form_ = true;
            if (!read_field(i, f))
                return false;
        }
        // After count elements only "]" may follow. For count 2, "[1,2,3]" fails with "trailing
        // characters" at the 3, and "[1,2,]" fails with "trailing comma".
        if (!r.skip_blanks_peek(c))
            return r.eof_error(std::string(EOF_LIST));
        if (c == ',') {
            ++r.pos_;
            if (r.skip_blanks_peek(c) && c == ']')
                return r.fail_at(r.pos_ + 1, "trailing comma");
            return r.fail_at(r.pos_ + 1, "trailing characters");
        }
        if (c != ']')
            return r.fail_at(r.pos_ + 1, "trailing characters");
        ++r.pos_;
        r.leave();
        return true;
    }
    // Any other kind is read to its end, then fails as an invalid type.
    return r.fail_invalid_type(spec.expected);
}

bool read_record(ValueIn& in, const RecordSpec& spec, void* record, const FieldReader* readers) {
    return read_record_with<false>(
        in, spec, [&](std::size_t i, ValueIn& v) { return readers[i](record, v); });
}

bool read_record_flattened(ValueIn& in, const RecordSpec& spec, void* record,
                           const FieldReader* readers) {
    auto read_field = [&](std::size_t i, ValueIn& v) { return readers[i](record, v); };
    if (in.text_) {
        JsonReader& r = *in.text_;
        // The position and nesting allowance are saved so that a failed fast pass can rewind to
        // the start of the object.
        const std::size_t pos = r.pos_;
        const int levels = r.levels_;
        if (read_record_with<true>(in, spec, read_field))
            return true;
        // Any fault: read the object again the held way, whose first error is the one reported.
        r.pos_ = pos;
        r.levels_ = levels;
        // fail keeps only the first error, so both fields are cleared; otherwise the held pass
        // could not record its own error.
        r.failed_ = false;
        r.error_ = JsonError{};
    }
    // Both held input and the rewound text go here: the whole object is held, then its pairs are
    // read.
    BufferedValue held;
    if (!in.read_value(held))
        return false;
    JsonError error;
    // Pair errors carry no position; in.fail gives them the current one, which for text is after
    // the object.
    if (!read_record_pairs(held.members, spec, read_field, error))
        return in.fail(std::move(error.message));
    return true;
}

bool read_record_pairs(std::vector<BufferedMember>& pairs, const RecordSpec& spec,
                       FnRef<bool(std::size_t, ValueIn&)> read_field, JsonError& error) {
    const std::size_t count = spec.fields.size();
    std::uint64_t met = 0;
    std::vector<BufferedMember> kept;
    bool ok = true;
    for (auto& m : pairs) {
        // After the first failure, the remaining pairs are kept untouched.
        if (!ok) {
            kept.push_back(std::move(m));
            continue;
        }
        std::size_t i = field_index(spec, m.key);
        if (i == count) {
            kept.push_back(std::move(m));
            continue;
        }
        // The error is recorded, and the loop goes on only to keep the remaining pairs; this
        // duplicate pair itself is dropped.
        if (met >> i & 1) {
            error.message = duplicate_field(spec.fields[i].key);
            ok = false;
            continue;
        }
        met |= std::uint64_t(1) << i;
        ValueIn f(m.value, HeldRole::Payload, error);
        if (!read_field(i, f))
            ok = false;
    }
    // Pairs read into fields are removed; members of no field, and the pairs left after a failure,
    // remain for the caller.
    pairs = std::move(kept);
    if (!ok)
        return false;
    if (std::size_t i = first_missing(spec, met); i < count) {
        error.message = missing_field(spec.fields[i].key);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Documents

JsonStatus read_document(std::string_view text, FnRef<bool(ValueIn&)> read, bool raw_bytes) {
    JsonReader r(text, raw_bytes);
    ValueIn in(r);
    // finish allows only blanks after the value.
    if (!read(in) || !r.finish()) {
        // A reader can return false without recording an error, so "invalid input" is recorded to
        // make sure an error is always returned.
        if (!r.failed())
            r.fail("invalid input");
        return r.take_error();
    }
    // No error means the document was read.
    return std::nullopt;
}

Result<BufferedValue, JsonError> parse_value(std::string_view text, bool raw_bytes) {
    return read_document_as<BufferedValue>(
        text, [](ValueIn& in, BufferedValue& v) { return in.read_value(v); }, raw_bytes);
}

} // namespace ossivane_core
