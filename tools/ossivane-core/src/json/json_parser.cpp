// Whole values in text: nesting and the end of the document, values passed over or held, and
// the value found named in a type error.

#include "json/json_parser.hpp"
#include "json/json_detail.hpp"

#include <algorithm>

namespace ossivane_core {
namespace {

// Copies the number's kind and value fields into a BufferedValue, so describe_found words numbers
// in type errors the same way as held values.
std::string describe_number(const JsonNumber& n) {
    BufferedValue v;
    v.kind = n.kind;
    v.uint = n.uint;
    v.sint = n.sint;
    v.number = n.number;
    return describe_found(v);
}

} // namespace

// Example: found "map" and expected "sequence" give "invalid type: map, expected sequence".
std::string invalid_type(std::string found, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(found);
    s.append(", expected ");
    s.append(expected);
    return s;
}

// Estimates an element count from the first element: first is the bytes it took from first_start
// to pos_ (at least 1), and left is the bytes still unread. Example: first 10, left 1000,
// element_size 32 give guess 2 + 100 + 6 = 108 and bound 2 + 125 = 127, so the result is 108. The
// bound keeps elements times element_size near four times the unread text.
std::size_t JsonReader::elements_like(std::size_t first_start, std::size_t element_size) const {
    const std::size_t first = std::max<std::size_t>(pos_ - first_start, 1);
    const std::size_t left = text_.size() - pos_;
    const std::size_t guess = 2 + left / first + left / first / 16;
    const std::size_t bound = 2 + 4 * left / std::max<std::size_t>(element_size, 1);
    return std::min(guess, bound);
}

bool JsonReader::finish() {
    char c;
    // A read that has already failed stays failed, and no trailing check is made.
    if (failed_)
        return false;
    // Anything but blanks after the top-level value is an error.
    if (skip_blanks_peek(c))
        return fail_at(pos_ + 1, "trailing characters");
    return true;
}

// Checks a value without keeping it; nesting is tracked on a byte stack, not the call stack.
bool JsonReader::skip_value() {
    // The stack starts empty on each call, so one call consumes exactly one value, containers
    // included, and returns with pos_ just past it. enter is never called here, so skipped values
    // take no nesting levels.
    skip_stack_.clear();
    char c;
    for (;;) {
        // A value must stand here.
        if (!skip_blanks_peek(c))
            return eof_error(std::string(EOF_VALUE));
        switch (c) {
        case '{':
            ++pos_;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_OBJECT));
            // An empty object is complete at once and goes straight to the closing loop.
            if (c == '}') {
                ++pos_;
                break;
            }
            if (c != '"')
                return fail_at(pos_ + 1, "key must be a string");
            ++pos_;
            if (!skip_string())
                return false;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_OBJECT));
            if (c != ':')
                return fail_at(pos_ + 1, "expected `:`");
            ++pos_;
            // Pushed after the key and colon, so the next outer pass reads the member's value.
            skip_stack_.push_back('{');
            continue;
        case '[':
            ++pos_;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_LIST));
            if (c == ']') {
                ++pos_;
                break;
            }
            // In a non-empty list the peeked byte starts the first element, which the next outer
            // pass reads.
            skip_stack_.push_back('[');
            continue;
        case '"':
            ++pos_;
            if (!skip_string())
                return false;
            break;
        case 'n':
            ++pos_;
            if (!parse_literal("ull"))
                return false;
            break;
        case 't':
            ++pos_;
            if (!parse_literal("rue"))
                return false;
            break;
        case 'f':
            ++pos_;
            if (!parse_literal("alse"))
                return false;
            break;
        default:
            if (c == '-' || is_digit(c)) {
                // Syntax only: a skipped number is never converted.
                JsonNumber unused;
                if (!parse_number(unused, false))
                    return false;
                break;
            }
            return fail_at(pos_ + 1, "expected value");
        }
        // After a value: close containers or move to the next element.
        for (;;) {
            // An empty stack means the outermost value is complete.
            if (skip_stack_.empty())
                return true;
            char top = skip_stack_.back();
            if (!skip_blanks_peek(c))
                return eof_error(std::string(top == '[' ? EOF_LIST : EOF_OBJECT));
            if (top == '[') {
                if (c == ']') {
                    ++pos_;
                    skip_stack_.pop_back();
                    // A closer also completes the value that encloses it, so the loop goes on to
                    // the next level out.
                    continue;
                }
                if (c != ',')
                    return fail_at(pos_ + 1, "expected `,` or `]`");
                ++pos_;
                break; // next element
            }
            if (c == '}') {
                ++pos_;
                skip_stack_.pop_back();
                continue;
            }
            if (c != ',')
                return fail_at(pos_ + 1, "expected `,` or `}`");
            ++pos_;
            // A comma must be followed by another key, so a trailing comma, as in {"a":1,}, fails
            // with "key must be a string".
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_VALUE));
            if (c != '"')
                return fail_at(pos_ + 1, "key must be a string");
            ++pos_;
            if (!skip_string())
                return false;
            if (!skip_blanks_peek(c))
                return eof_error(std::string(EOF_OBJECT));
            if (c != ':')
                return fail_at(pos_ + 1, "expected `:`");
            ++pos_;
            break; // member value
        }
    }
}

// Holds a value; containers take nesting levels and keep every member.
bool JsonReader::parse_value(BufferedValue& out) {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_VALUE));
    switch (c) {
    case 'n':
        ++pos_;
        // out is set before the literal is checked, so after a failure it can hold a partial
        // value; callers go by the return value.
        out = BufferedValue{};
        return parse_literal("ull");
    case 't':
        ++pos_;
        out = BufferedValue::from_bool(true);
        return parse_literal("rue");
    case 'f':
        ++pos_;
        out = BufferedValue::from_bool(false);
        return parse_literal("alse");
    case '"': {
        ++pos_;
        std::string_view s;
        if (!parse_string(s, true))
            return false;
        out = BufferedValue::from_string(std::string(s));
        return true;
    }
    case '[': {
        // enter runs before the bracket is consumed and leave only after a complete container, so
        // the failure returns in this function skip leave.
        if (!enter())
            return false;
        ++pos_;
        out = BufferedValue::array();
        bool first = true, has = true;
        for (;;) {
            if (!next_element(first, has))
                return false;
            if (!has)
                break;
            // The element is appended first and parsed in place, so a failure leaves a partly
            // filled element in items.
            out.items.emplace_back();
            if (!parse_value(out.items.back()))
                return false;
        }
        ++pos_;
        leave();
        return true;
    }
    case '{': {
        if (!enter())
            return false;
        ++pos_;
        out = BufferedValue::object();
        bool first = true, has = true;
        for (;;) {
            if (!next_key(first, has))
                return false;
            if (!has)
                break;
            std::string_view key;
            if (!parse_string(key, true))
                return false;
            // Members keep document order, and a repeated key adds another member instead of
            // replacing the first.
            out.members.push_back(BufferedMember{std::string(key), {}});
            if (!expect_colon())
                return false;
            if (!parse_value(out.members.back().value))
                return false;
        }
        ++pos_;
        leave();
        return true;
    }
    default:
        if (c == '-' || is_digit(c)) {
            JsonNumber num;
            if (!parse_number(num))
                return false;
            out = BufferedValue{};
            out.kind = num.kind;
            out.uint = num.uint;
            out.sint = num.sint;
            out.number = num.number;
            return true;
        }
        // Any other byte cannot start a value.
        return fail_at(pos_ + 1, "expected value");
    }
}

// Reads the value found (not entering arrays or objects) and names it in the error.
bool JsonReader::fail_invalid_type(std::string_view expected) {
    char c;
    if (!skip_blanks_peek(c))
        return eof_error(std::string(EOF_VALUE));
    // Scalars are read through so the message can quote them; '[' and '{' are only named, and pos_
    // stays on the bracket.
    std::string found;
    switch (c) {
    case 'n':
        ++pos_;
        if (!parse_literal("ull"))
            return false;
        found = "null";
        break;
    case 't':
        ++pos_;
        if (!parse_literal("rue"))
            return false;
        found = "boolean `true`";
        break;
    case 'f':
        ++pos_;
        if (!parse_literal("alse"))
            return false;
        found = "boolean `false`";
        break;
    case '"': {
        ++pos_;
        std::string_view s;
        if (!parse_string(s, true))
            return false;
        detail::append_found_string(found, s);
        break;
    }
    case '[':
        found = "sequence";
        break;
    case '{':
        found = "map";
        break;
    default:
        if (c == '-' || is_digit(c)) {
            JsonNumber num;
            if (!parse_number(num))
                return false;
            // Numbers are worded by describe_found, just as held values are.
            found = describe_number(num);
            break;
        }
        return fail_at(pos_ + 1, "expected value");
    }
    // Even when the found value reads cleanly, the call returns false with the type error.
    return fail(invalid_type(std::move(found), expected));
}

} // namespace ossivane_core
