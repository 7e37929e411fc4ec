#include "streams/tls_trust.hpp"

namespace ossivane_core {

// The shipped program's definition: its TLS clients trust the system roots and nothing else.
std::optional<std::string> test_trust_anchor_file() {
    return std::nullopt;
}

} // namespace ossivane_core
