/*
 * Converts UTF-8 text to an ICU UnicodeString, upper-cases it with the root locale's full
 * mappings, and converts the result back to UTF-8.
 */
#include "rest/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ossivane_gui {

std::string to_upper_full(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace ossivane_gui
