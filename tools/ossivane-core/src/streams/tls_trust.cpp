/*
 * Returns the test CA file from the hook when the hook exists and yields a non-empty path, else
 * nullopt.
 */
#include "streams/tls_trust.hpp"

namespace ossivane_core {

std::optional<std::string> test_trust_anchor_file() {
    if (&ossivane_test_trust_anchor_file == nullptr) {
        return std::nullopt;
    }
    const char* file = ossivane_test_trust_anchor_file();
    if (file == nullptr || *file == '\0') {
        return std::nullopt;
    }
    return std::string(file);
}

} // namespace ossivane_core
