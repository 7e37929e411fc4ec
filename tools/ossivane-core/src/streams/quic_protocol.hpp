#pragma once
// The QUIC alert stream's rules that need no socket: the address, the authentication line,
// the reply line and the length-prefixed message framing.

#include "runtime/result.hpp"
#include "text/redaction.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ossivane_core {

inline constexpr std::string_view QUIC_ALPN = "brimvatch-alerts";
inline constexpr std::size_t AUTH_REPLY_LIMIT = 4096;
inline constexpr std::uint32_t MAX_MESSAGE_LENGTH = 1'000'000;
inline constexpr std::string_view PONG_LINE = "{\"action\":\"pong\"}\n";

// Where to connect. `literal` is set when the host text is an IP address (no lookup).
struct QuicTarget {
    std::string host;
    std::uint16_t port = 0;
    bool literal = false;
};

// Address rules of a "quic://host:port" text; errors carry their exact texts.
Result<QuicTarget> parse_quic_url(std::string_view url);

// Unsigned 16-bit decimal with an optional "+", or the reason it is not one.
Result<std::uint16_t> parse_port(std::string_view text);

// {"action":"auth","api_key":"..."} and a line feed; an absent key is sent as "".
std::string auth_request(const std::optional<std::string>& api_key);

// The reply counts as accepted when it holds "ok" between double quotes anywhere.
bool auth_reply_accepted(std::string_view line);

// Reads the reply line byte by byte: bytes before the first line feed, at most 4,096 of them.
class AuthLineReader {
  public:
    enum class State { Reading, Complete, TooLarge };
    // Takes bytes until the line is complete or too large; returns how many it consumed.
    std::size_t feed(std::span<const std::uint8_t> bytes);
    State state() const { return state_; }
    const std::string& line() const { return line_; }

  private:
    State state_ = State::Reading;
    std::string line_ = std::string();
};

// One message per stream: a big-endian 32-bit length, then that many payload bytes.
class FrameReader {
  public:
    enum class State { Length, Payload, Complete, TooLarge };
    // Consumes what the frame still needs; bytes after the payload are left untouched.
    std::size_t feed(std::span<const std::uint8_t> bytes);
    State state() const { return state_; }
    std::uint32_t length() const { return length_; }
    // Bytes of the length prefix or payload still missing.
    std::size_t wanted() const;
    std::string take_payload() { return std::move(payload_); }

  private:
    State state_ = State::Length;
    std::uint8_t prefix_[4] = {};
    std::size_t prefix_len_ = 0;
    std::uint32_t length_ = 0;
    std::string payload_;
};

// "1.2.3.4:4433" or "[::1]:4433".
std::string format_socket_address(std::string_view ip, bool v6, std::uint16_t port);

} // namespace ossivane_core
