#pragma once
// Runs part of a test in a child process as an unprivileged user, so that the files the test
// leaves root's are another user's to the program, as the leftovers of a run under sudo are.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ossivane_gui::testing {

// "nobody": a user who owns none of the test's files and whose mode changes root may refuse.
inline constexpr uid_t OTHER_USER = 65534;
inline constexpr gid_t OTHER_GROUP = 65534;

struct OtherUserRun {
    enum class Outcome { Ran, Skipped, Failed };
    Outcome outcome = Outcome::Failed;
    std::string text; // the body's report, why it could not run as another user, or what failed
};

// Why this test process cannot leave a file that the user cannot chmod; empty when it can.
inline std::string cannot_run_as_other_user() {
    if (::geteuid() == 0) {
        return "";
    }
    return "only root can leave a file that the user cannot chmod; this test runs as uid " +
           std::to_string(::geteuid());
}

// Forks; the child drops every group and becomes OTHER_USER, runs `body` and hands back the text
// it returns (the body reports; a GoogleTest check in the child would be lost). Skipped when the
// test does not run as root or the system refuses the drop.
inline OtherUserRun run_as_other_user(const std::function<std::string()>& body,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    using Outcome = OtherUserRun::Outcome;
    if (auto why = cannot_run_as_other_user(); !why.empty()) {
        return {Outcome::Skipped, why};
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return {Outcome::Failed, std::string("pipe: ") + std::strerror(errno)};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {Outcome::Failed, std::string("fork: ") + std::strerror(errno)};
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The first byte says how the rest reads: R the body's report, S a skip, F a failure.
        auto answer = [&](char kind, const std::string& text) {
            std::string message = kind + text;
            std::string_view left = message;
            while (!left.empty()) {
                const ssize_t n = ::write(pipe_fds[1], left.data(), left.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                left.remove_prefix(static_cast<std::size_t>(n));
            }
            ::_exit(0); // no exit handlers: they belong to the parent's test run
        };
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(OTHER_GROUP, OTHER_GROUP, OTHER_GROUP) != 0 ||
            ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0) {
            answer('S',
                   std::string("the system refuses to drop root here: ") + std::strerror(errno));
        }
        if (::geteuid() != OTHER_USER || ::setresuid(0, 0, 0) == 0) {
            answer('F', "the drop to uid " + std::to_string(OTHER_USER) + " did not hold");
        }
        try {
            answer('R', body());
        } catch (const std::exception& e) {
            answer('F', std::string("the body threw: ") + e.what());
        } catch (...) {
            answer('F', "the body threw");
        }
    }
    ::close(pipe_fds[1]);
    std::string received;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            closed = true;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (!closed) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!closed) {
        return {Outcome::Failed, "the child gave no answer within " +
                                     std::to_string(limit.count()) + " s and was killed"};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.empty()) {
        return {Outcome::Failed,
                "the child ended without an answer (status " + std::to_string(status) + ")"};
    }
    const Outcome outcome = received[0] == 'R'   ? Outcome::Ran
                            : received[0] == 'S' ? Outcome::Skipped
                                                 : Outcome::Failed;
    return {outcome, received.substr(1)};
}

} // namespace ossivane_gui::testing
