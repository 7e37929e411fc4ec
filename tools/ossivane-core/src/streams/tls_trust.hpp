#pragma once
// Trust anchors of every TLS client of the program: the system roots, and beside them a test CA
// in test programs only. Which definition a program gets is chosen when it is linked: the shipped
// program links system_trust.cpp (no extra anchor ever), test programs link the test support's
// (tests/support/test_certs.cpp). So the shipped binary holds no seam that a setting, a variable
// or a preloaded library could reach; hidden, the function is never in a dynamic symbol table.

#include <optional>
#include <string>

namespace ossivane_core {

// The test CA file when a test program has chosen to trust it, else nullopt: system roots only.
[[gnu::visibility("hidden")]] std::optional<std::string> test_trust_anchor_file();

} // namespace ossivane_core
