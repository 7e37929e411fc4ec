#pragma once
// One client WebSocket connection over TCP ("ws://") or TLS ("wss://", verified against the
// system roots, host name checked, SNI sent): the standard opening handshake with no extra
// header, one received item at a time, Ping frames answered by the library, text frames sent,
// and our own Close sent without waiting for the answer. Shared by every stream client.
//
// Use it from one task (spawn_task runs each on its own strand): the read in flight and that
// task must not run at the same time.

#include "runtime/result.hpp"
#include "runtime/wait.hpp"
#include "text/redaction.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace ossivane_core {

struct WsAddress {
    bool tls = false;
    std::string host;        // without IPv6 brackets: what is resolved and verified
    std::string port;        // "80" / "443" unless the address names one
    std::string host_header; // host, bracketed for IPv6, with ":port" when not the default
    std::string target;      // path and query, "/" when the address has no path
};

// Parts of a "ws://" or "wss://" address, or an error text beginning "URL error: ".
Result<WsAddress> parse_ws_address(std::string_view url);

enum class WsControl { Ping, Pong };

struct WsConnectOptions {
    // Plain TCP only: no-delay, then keep-alive (first probe after 30 s idle, then every 10 s).
    bool tune_tcp = false;
    // Told of every Ping (already being answered with a Pong of the same payload) and Pong frame.
    std::function<void(WsControl, std::string_view payload)> on_control;
};

enum class WsItemKind {
    Text,   // text: the whole message
    Binary, // text: the whole message
    Close,  // the peer's Close frame; text: its description ("no status code", "code Normal...")
    Error,  // reading failed; text: the error text
    End,    // the library considers the connection closed
};

struct WsItem {
    WsItemKind kind = WsItemKind::End;
    std::string text;
};

class WsConnection {
  public:
    struct Impl;
    explicit WsConnection(std::shared_ptr<Impl> impl);
    ~WsConnection();
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // Status of the handshake response: "101 Switching Protocols".
    const std::string& status() const;
    // True when no-delay and keep-alive were both set (tune_tcp on a plain connection).
    bool keepalive() const;

    // Ready once the next item has been read; starts that read when none is under way. Losing
    // a first_ready wait loses nothing: the read goes on and the item waits to be taken.
    Alternative readable();
    // Waits until the next item has been read.
    boost::asio::awaitable<void> wait_item();
    // The item that readable() / wait_item saw; the next read starts only at the next wait.
    WsItem take_item();

    // Sends one text frame; false when it failed.
    boost::asio::awaitable<bool> send_text(std::string text);

    // Stops the read, sends one Close frame without status code or reason, waits for that send
    // only (its failure ignored) and drops the connection without waiting for the answer.
    boost::asio::awaitable<void> close();

  private:
    std::shared_ptr<Impl> impl_;
};

using WsConnectResult = Result<std::unique_ptr<WsConnection>>;

// Opens the connection and performs the opening handshake, with no time limit. The error text
// never holds the address: "URL error: ", "IO error: ", "TLS error: ", "HTTP error: 401
// Unauthorized" or "Protocol error: ".
boost::asio::awaitable<WsConnectResult> ws_connect(std::string url, WsConnectOptions options);

} // namespace ossivane_core
