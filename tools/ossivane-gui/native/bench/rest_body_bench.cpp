// Peak memory of the REST client taking a 20 GB answer from a loopback server, announced by its
// Content-Length or sent in chunks without one, beside a floor (a 2-byte answer) and a peer with
// the body bound removed (only the 10-second limit stops it), each in a process of its own so
// that its peak is its own. The peer's address space is capped at 4 GiB so that it cannot take
// the machine's memory; a peer stopped by that cap ends with an abort. The load is printed.
//
//   rest_body_bench
#include "rest/rest_client.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ossivane_gui;

namespace {

constexpr std::uint64_t ANSWER_BYTES = std::uint64_t{20} << 30;
constexpr rlim_t PEER_ADDRESS_SPACE = rlim_t{4} << 30;
constexpr std::size_t NO_BOUND = std::numeric_limits<std::size_t>::max();
constexpr std::size_t BLOCK = std::size_t{1} << 20;

std::string load_text() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("load {} {} {} on {} cores", one, five, fifteen,
                       std::thread::hardware_concurrency());
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Answers one connection: "/small" with "[]", "/length" with 20 GB of JSON blanks and their
// Content-Length, "/chunked" with the same in chunks of 1 MiB. Gives the body bytes sent before
// the client went away.
std::uint64_t answer(int fd) {
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) {
        head.push_back(c);
    }
    const bool small = head.starts_with("GET /small ");
    const bool chunked = head.starts_with("GET /chunked ");
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    reply += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                     : fmt::format("Content-Length: {}\r\n", small ? 2 : ANSWER_BYTES);
    reply += "\r\n";
    if (small) {
        reply += "[]";
        return send_all(fd, reply.data(), reply.size()) ? 2 : 0;
    }
    if (!send_all(fd, reply.data(), reply.size())) {
        return 0;
    }
    const std::string blanks(BLOCK, ' ');
    const std::string chunk_head = fmt::format("{:x}\r\n", BLOCK);
    std::uint64_t sent = 0;
    while (sent < ANSWER_BYTES) {
        if (chunked && !send_all(fd, chunk_head.data(), chunk_head.size())) {
            break;
        }
        if (!send_all(fd, blanks.data(), blanks.size())) {
            break;
        }
        sent += BLOCK;
        if (chunked && !send_all(fd, "\r\n", 2)) {
            break;
        }
    }
    if (chunked && sent == ANSWER_BYTES) {
        send_all(fd, "0\r\n\r\n", 5);
    }
    return sent;
}

// The server process: one connection after another, each answer's count written to `report`.
[[noreturn]] void serve(int listener, int report) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            ::_exit(0);
        }
        const std::uint64_t sent = answer(fd);
        ::close(fd);
        if (::write(report, &sent, sizeof sent) != sizeof sent) {
            ::_exit(1);
        }
    }
}

struct Run {
    long peak_kib = 0;
    std::uint64_t server_sent = 0;
    std::string line; // what the client saw
};

// One request in a process of its own; its peak resident size from the kernel.
Run measure(const std::string& url, std::size_t max_body, int report) {
    int out[2];
    if (::pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (max_body == NO_BOUND) {
            const rlimit cap{PEER_ADDRESS_SPACE, PEER_ADDRESS_SPACE};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        HttpRequest request;
        request.url = url;
        request.max_body = max_body;
        const auto start = std::chrono::steady_clock::now();
        const HttpOutcome outcome = perform_request(request);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string line;
        if (const auto* error = std::get_if<HttpError>(&outcome)) {
            line = fmt::format("{:.2f} s, {}", seconds, request_failed_text(*error));
        } else {
            const auto& response = std::get<HttpResponse>(outcome);
            line = fmt::format("{:.2f} s, {} bytes held, {}", seconds, response.body.size(),
                               response.body_error ? parse_failed_text(*response.body_error)
                                                   : std::string("whole"));
        }
        if (::write(out[1], line.data(), line.size()) < 0) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    Run run;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        run.line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    run.peak_kib = usage.ru_maxrss;
    if (::read(report, &run.server_sent, sizeof run.server_sent) != sizeof run.server_sent) {
        run.server_sent = 0;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.line += fmt::format(" (client ended with status {})", status);
    }
    return run;
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const std::string origin = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
    int report[2];
    if (::pipe(report) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(report[0]);
        serve(listener, report[1]);
    }
    ::close(report[1]);
    ::close(listener);

    std::printf("REST answer of 20 GB from a loopback server (body bound %zu bytes); %s\n",
                MAX_RESPONSE_BODY, load_text().c_str());
    struct Case {
        const char* name;
        const char* path;
        std::size_t max_body;
    } cases[] = {
        {"floor: a 2-byte answer", "/small", MAX_RESPONSE_BODY},
        {"bounded, Content-Length 20 GB", "/length", MAX_RESPONSE_BODY},
        {"bounded, chunked 20 GB", "/chunked", MAX_RESPONSE_BODY},
        {"bound removed, Content-Length 20 GB", "/length", NO_BOUND},
        {"bound removed, chunked 20 GB", "/chunked", NO_BOUND},
    };
    for (const Case& c : cases) {
        const Run run = measure(origin + c.path, c.max_body, report[0]);
        std::printf("%-43s peak %7.1f MiB  server sent %8.1f MiB  %s\n", c.name,
                    static_cast<double>(run.peak_kib) / 1024.0,
                    static_cast<double>(run.server_sent) / (1 << 20), run.line.c_str());
        std::fflush(stdout);
    }
    std::printf("%s\n", load_text().c_str());
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
