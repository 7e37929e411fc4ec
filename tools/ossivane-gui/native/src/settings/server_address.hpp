#pragma once
// Addresses of the API server: the base address, the WebSocket stream addresses and the
// key as a query parameter. Pure text rules; nothing here validates an address.

#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

struct RuntimeSettings;

// The .example name never resolves, so a key is never sent to a host we do not know.
inline constexpr std::string_view DEFAULT_API_BASE = "https://feed.brimvatch.example";

// The built-in QUIC alert endpoint, on the host of DEFAULT_API_BASE.
std::string default_quic_url();

inline constexpr std::string_view ALERTS_STREAM_PATH = "/api/ws/alerts";
inline constexpr std::string_view PATTERNS_STREAM_PATH = "/api/ws/patterns";
inline constexpr std::string_view NEWS_STREAM_PATH = "/api/ws/news";

// The api_url setting when present (even when empty), DEFAULT_API_BASE otherwise.
// A view into the settings (or the constant): copy it to keep it.
std::string_view effective_api_url(const RuntimeSettings& settings);

// "http://" -> "ws://" and "https://" -> "wss://" anywhere in the base, trailing slashes
// dropped, then the path appended.
std::string stream_url(std::string_view base, std::string_view path);

// The address followed by "?api_key=" (or "&api_key=" when it holds a "?" anywhere) and the
// key, percent-encoded as a query value. An absent or empty key leaves the address unchanged.
std::string with_api_key_query(std::string_view address, const std::optional<std::string>& key);

// The value percent-encoded for a query or a path segment (RFC 3986): unreserved bytes (letters,
// digits, "-._~") as they are, every other byte as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view value);

// The API base an old alert-stream address stood for: "/api/ws/alerts" removed from its end
// as often as it ends with it, then "ws://" -> "http://" and "wss://" -> "https://" anywhere.
std::string api_url_from_websocket_url(std::string_view websocket_url);

// The address with every api_key query parameter removed, for log lines and error texts.
std::string without_api_key_query(std::string_view address);

} // namespace ossivane_gui
