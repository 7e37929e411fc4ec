#pragma once
// Shared by the REST tests: proxy variables cleared for loopback servers, and a task run to its
// end from a test's thread.

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ossivane_gui::testing {

// Clears the proxy variables while it lives (a proxy in the environment would swallow every
// loopback request), and restores them after.
class ProxyVariables {
  public:
    ProxyVariables() {
        for (const char* name : NAMES) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~ProxyVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    static constexpr const char* NAMES[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Runs a task on `runtime` and waits for its result.
template <typename T> T run_task(ossivane_core::Runtime& runtime, ossivane_core::Task<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
}

} // namespace ossivane_gui::testing
