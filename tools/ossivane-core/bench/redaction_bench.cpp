// Peak memory (VmHWM) and time of hiding keys and quoting server text, each beside the idle figure
// of the same process and a peer measured in the same run, with the load printed. Not a test.
//   build/tools/ossivane-core/redaction_bench

#include "records/server_message.hpp"
#include "runtime/log.hpp"
#include "text/redaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using namespace ossivane_core;

namespace {

// A field of /proc/self/status in KiB.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Sets the peak back to what the process holds now.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

void print_load(const char* when) {
    std::printf("load %s: ", when);
    std::fflush(stdout);
    (void)std::system("uptime");
}

// Runs `work` from a reset peak; prints the peak above what the process held before it.
void measure(const char* what, const std::function<void()>& work) {
    reset_peak();
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    const long peak = status_kib("VmHWM");
    std::printf("%-58s peak %7.1f MiB (+%7.1f MiB above %6.1f MiB held), %8.1f ms\n", what,
                peak / 1024.0, (peak - before) / 1024.0, before / 1024.0, took.count());
}

} // namespace

int main() {
    print_load("before");
    std::size_t written = 0;    // bytes of log lines
    std::size_t peer_bytes = 0; // keeps the peers' work from being optimised away
    std::size_t longest = 0;
    set_log_sink([&](LogLevel, std::string_view, std::string_view message) {
        written += message.size();
        longest = std::max(longest, message.size());
    });

    if (!reset_peak()) {
        std::printf("cannot reset the peak (/proc/self/clear_refs); figures are process peaks\n");
    }
    const long idle = status_kib("VmRSS");
    std::printf("idle: %.1f MiB resident\n", idle / 1024.0);

    // 1 MB addresses: one parameter repeated after "?" (one long value) and after "&" (many).
    std::string question = "https://h/api";
    std::string ampersand = "https://h/api?v=1";
    while (question.size() < (1u << 20)) {
        question += "?api_key=x";
        ampersand += "&api_key=x";
    }
    measure("register and log a 1 MB address of ?api_key=x", [&] {
        for (const auto& value : api_key_values(question)) {
            add_log_secret(value);
        }
        log_info(TARGET_GUI, "Migrating legacy websocket_url to api_url: {}",
                 without_api_key(question));
    });
    measure("register and log a 1 MB address of &api_key=x", [&] {
        for (const auto& value : api_key_values(ampersand)) {
            add_log_secret(value);
        }
        log_info(TARGET_GUI, "Connecting to WebSocket: {}", ampersand);
    });
    measure("peer: one copy of the 1 MB address", [&] {
        std::string copy = question;
        copy[0] = 'H';
        peer_bytes += copy.size();
    });

    // A 15 MB frame that is no message, its reader error quoting all of it.
    const std::string frame = "{\"type\":\"" + std::string(15u << 20, '\x01') + "\"}";
    measure("warning for a 15 MB unreadable frame", [&] {
        auto parsed = parse_server_message(frame);
        if (!parsed) {
            log_warn(TARGET_WS, "Failed to parse WebSocket message: {} - {}",
                     quote_peer_text(parsed.error().text()), quote_peer_text(frame));
        }
    });
    measure("peer: reading the 15 MB frame alone", [&] {
        auto parsed = parse_server_message(frame);
        peer_bytes += parsed ? 0 : parsed.error().message.size();
    });
    measure("peer: the frame escaped whole for a line",
            [&] { peer_bytes += printable_peer_text(frame).size(); });

    // Hiding keys in text full of escapes, one and two deep, that come near a key and miss it,
    // with the most keys kept: every reading of the text is taken. Twice the text should take
    // twice the time.
    SecretSet kept;
    kept.add(R"(pk-"q" &x=1/é\z)");
    kept.add(R"(q"7\Z)");
    for (int i = 0; kept.size() < MAX_SECRETS; ++i) {
        kept.add(fmt::format("Key-{:04}-{}", i, std::string(40, 'k')));
    }
    const std::string near_misses[] = {
        R"(pk-\u0022q\u0022 \u0026x=1/\u00E9\u005Cy )",
        "pk-%22q%22+%26x%3D1%2F%C3%A9%5Cy ",
        R"("pk-%22q%22\u002B%26x%3D1\/%C3%A9%5Cy" )",
        R"(q\"7\\Zq%227%5CZ\\\\\\ )" + fmt::format("Key-0001-{}j ", std::string(39, 'k')),
        // Escaped twice over: JSON inside a JSON string, and percent-encoded twice.
        R"(pk-\\u0022q\\u0022 \\u0026x=1\/\\u00E9\\u005Cy )",
        "pk-%2522q%2522%2B%2526x%253D1%252F%25C3%25A9%255Cy ",
    };
    for (const std::size_t mib : {4, 8}) {
        std::string text;
        while (text.size() < (mib << 20)) {
            for (const auto& miss : near_misses) {
                text += miss;
            }
        }
        measure(fmt::format("hide {} keys in {} MiB of near misses", kept.size(), mib).c_str(),
                [&] { peer_bytes += kept.redact(text).size(); });
        measure(fmt::format("peer: the {} MiB escaped whole for a line", mib).c_str(),
                [&] { peer_bytes += printable_peer_text(text).size(); });
    }

    set_log_sink({});
    std::printf("log: %zu bytes written, longest message %zu bytes (peers touched %zu bytes)\n",
                written, longest, peer_bytes);
    print_load("after");
    return 0;
}
