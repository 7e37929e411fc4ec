#pragma once
// Keeping the API key and the server's own text from doing harm in log lines and error texts:
// addresses lose their api_key parameter, echoed keys become "***", control characters become
// visible escapes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_core {

// The address without any api_key query parameter (the rest of the query kept in order).
std::string without_api_key(std::string_view url);

// Every occurrence of a non-empty key replaced by "***".
std::string redact_key(std::string text, const std::optional<std::string>& api_key);

// Text from a peer made safe to print on one line: control characters, line and paragraph
// separators, direction overrides and bytes that are not UTF-8 are written as escapes.
std::string printable_peer_text(std::string_view text);

// The values of the api_key parameters of an address, as written in it.
std::vector<std::string> api_key_values(std::string_view url);

// A log message as it may be written: every address in it without its api_key parameter,
// every secret replaced by "***", then made printable.
std::string clean_log_text(std::string_view message, const std::vector<std::string>& secrets);

} // namespace ossivane_core
