#include "streams/quic_protocol.hpp"

#include "text/address.hpp"
#include "json/json_writer.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace ossivane_core {
namespace {

constexpr std::string_view SCHEME = "quic://";

// The address in its standard text form, when `text` is an IPv4 or IPv6 address.
std::optional<std::string> ip_text(std::string_view text, bool v6) {
    // inet_pton needs a NUL-terminated string, which a string_view need not be.
    const std::string copy(text);
    // Sixteen bytes hold the binary form of either family.
    unsigned char raw[16];
    const int family = v6 ? AF_INET6 : AF_INET;
    if (inet_pton(family, copy.c_str(), raw) != 1) {
        return std::nullopt;
    }
    char out[INET6_ADDRSTRLEN];
    // The round trip yields the standard spelling, so "0:0::1" comes back as "::1".
    if (inet_ntop(family, raw, out, sizeof out) == nullptr) {
        return std::nullopt;
    }
    return std::string(out);
}

// A socket address literal's port: plain digits only, as a socket address reader takes it.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    // Five digits at most keeps value at or below 99999, so it cannot overflow. Unlike parse_port,
    // a leading '+' is rejected here.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port" as a whole.
std::optional<QuicTarget> socket_literal(std::string_view rest) {
    if (!rest.empty() && rest.front() == '[') {
        // Requires "]:" so a bracketed address without a port is not a literal. "[::1]:4433" gives
        // close=4, address text "::1" and port text "4433".
        const auto close = rest.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        auto ip = ip_text(rest.substr(1, close - 1), true);
        auto port = literal_port(rest.substr(close + 2));
        if (!ip || !port) {
            return std::nullopt;
        }
        return QuicTarget{*ip, *port, true};
    }
    // Takes the first colon, so an unbracketed IPv6 text fails as IPv4 here and the caller falls
    // back to the host/port split.
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto ip = ip_text(rest.substr(0, colon), false);
    auto port = literal_port(rest.substr(colon + 1));
    if (!ip || !port) {
        return std::nullopt;
    }
    // Both literal forms set literal, so the target never needs a name lookup.
    return QuicTarget{*ip, *port, true};
}

} // namespace

// Examples: "+80" gives 80, "+" and "8a" fail as invalid digits, and "70000" fails at its fifth
// digit as too large.
Result<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) {
        return fail("cannot parse integer from empty string");
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) {
            return fail("invalid digit found in string");
        }
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return fail("invalid digit found in string");
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after every digit keeps value below 655360, so input of any length cannot
        // overflow.
        if (value > 65535) {
            return fail("number too large to fit in target type");
        }
    }
    return static_cast<std::uint16_t>(value);
}

Result<QuicTarget> parse_quic_url(std::string_view url) {
    if (!url.starts_with(SCHEME)) {
        return fail("QUIC URL must start with quic://");
    }
    const std::string_view rest = url.substr(SCHEME.size());
    // Literals go first because "[::1]:4433" would otherwise split at its last colon and keep the
    // brackets in the host.
    if (auto literal = socket_literal(rest)) {
        return *literal;
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return fail(fmt::format("QUIC URL must include port: {}", rest));
    }
    const std::string_view host = rest.substr(0, colon);
    const std::string_view port_text = rest.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) {
        return fail(fmt::format("Invalid port '{}': {}", port_text, port.error()));
    }
    // For hosts that were not an exact socket literal, is_ip_literal decides whether a lookup is
    // needed.
    return QuicTarget{std::string(host), *port, is_ip_literal(host)};
}

std::string auth_request(const std::optional<std::string>& api_key) {
    std::string out = "{\"action\":\"auth\",\"api_key\":";
    // An absent key is written the same way as an empty one.
    write_json_string(out, api_key ? std::string_view(*api_key) : std::string_view());
    out += "}\n";
    return out;
}

bool auth_reply_accepted(std::string_view line) {
    // This is a plain substring search: a quoted "ok" in any field or value counts, and no JSON is
    // parsed.
    return line.find("\"ok\"") != std::string_view::npos;
}

std::size_t AuthLineReader::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    // The line feed is consumed but not stored. Bytes after it are not counted in the return
    // value, so the caller still holds them.
    while (state_ == State::Reading && used < bytes.size()) {
        const auto b = bytes[used++];
        if (b == '\n') {
            state_ = State::Complete;
        } else if (line_.size() >= AUTH_REPLY_LIMIT) {
            state_ = State::TooLarge;
        } else {
            line_.push_back(static_cast<char>(b));
        }
    }
    return used;
}

std::size_t FrameReader::wanted() const {
    switch (state_) {
    case State::Length:
        // Complete and TooLarge want nothing more.
        return 4 - prefix_len_;
    case State::Payload:
        return length_ - payload_.size();
    default:
        return 0;
    }
}

std::size_t FrameReader::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    if (state_ == State::Length) {
        // The prefix may arrive split across calls, so only its missing bytes are copied.
        const std::size_t n = std::min(bytes.size(), 4 - prefix_len_);
        std::memcpy(prefix_ + prefix_len_, bytes.data(), n);
        prefix_len_ += n;
        used += n;
        if (prefix_len_ < 4) {
            return used;
        }
        // Big-endian: prefix bytes 00 00 01 00 give a length of 256.
        length_ = (std::uint32_t{prefix_[0]} << 24) | (std::uint32_t{prefix_[1]} << 16) |
                  (std::uint32_t{prefix_[2]} << 8) | std::uint32_t{prefix_[3]};
        // The check comes before reserve, so an oversized length never allocates. A length of
        // exactly 1,000,000 is still accepted.
        if (length_ > MAX_MESSAGE_LENGTH) {
            state_ = State::TooLarge;
            return used;
        }
        payload_.reserve(length_);
        // A zero length completes at once with an empty payload and never enters Payload.
        state_ = length_ == 0 ? State::Complete : State::Payload;
    }
    if (state_ == State::Payload) {
        // Takes at most the payload still missing from what is left of this chunk, so bytes beyond
        // the frame stay untouched.
        const std::size_t n = std::min(bytes.size() - used, wanted());
        payload_.append(reinterpret_cast<const char*>(bytes.data() + used), n);
        used += n;
        if (payload_.size() == length_) {
            state_ = State::Complete;
        }
    }
    return used;
}

std::string format_socket_address(std::string_view ip, bool v6, std::uint16_t port) {
    // IPv6 gets brackets so the port's colon cannot be mistaken for part of the address.
    return v6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

} // namespace ossivane_core
