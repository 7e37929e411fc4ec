/*
 * Undoes every valid %XX escape in one pass, copying any other "%" as it is.
 */
#include "text/percent_escapes.hpp"

namespace ossivane_core {

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const int byte = percent_escape_byte(text.substr(i)); byte >= 0) {
            out += static_cast<char>(byte);
            // Skips both hex digits: "a%2Fb" gives "a/b".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace ossivane_core
