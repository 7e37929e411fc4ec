#pragma once
// How common server-side encoders write a key they echo: JSON writers of several languages and
// percent-encoders, each as its library does by default.

#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core::testing {

struct KeyEncoder {
    std::string name;
    std::string (*encode)(std::string_view key);
};

// Go's encoding/json (\u0026 for "&", \u003c, \u003e), .NET's System.Text.Json default
// (\u0022 for a quote, \u005C, upper-case hex, no non-ASCII), Jackson with non-ASCII escaped
// (upper-case \u00E9), PHP's json_encode (\/ for "/"), form encoding ("+" for a space, %XX),
// Python's urllib.parse.quote (leaves "/") and json.dumps (lower-case \u00e9); then one of these
// over another: JSON inside a JSON string, percent-encoded twice, and the two mixes.
const std::vector<KeyEncoder>& key_encoders();

// The key as it is and as each encoder writes it.
std::vector<std::string> key_spellings(std::string_view key);

// Which of `lines` hold the key in any of its spellings: how many, and for the message of a
// failed check, how many per spelling with the first few such lines.
struct KeyLeaks {
    std::size_t lines = 0;
    std::string detail;
};
KeyLeaks key_leaks(const std::vector<std::string>& lines, std::string_view key);

// The key as a query value, every byte but the unreserved ones as %XX.
std::string query_value(std::string_view key);

} // namespace ossivane_core::testing
