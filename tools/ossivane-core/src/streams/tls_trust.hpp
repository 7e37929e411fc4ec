#pragma once
// Trust anchors of every TLS client of the program: the system roots. A test program links its
// own definition of `ossivane_test_trust_anchor_file` (tests/support) naming its test CA; the
// program has no such definition, so no setting, variable or command can change the anchors.

#include <optional>
#include <string>

extern "C" const char* ossivane_test_trust_anchor_file() __attribute__((weak));

namespace ossivane_core {

// The test CA file when a test program supplies one, else nullopt (use the system roots).
std::optional<std::string> test_trust_anchor_file();

} // namespace ossivane_core
