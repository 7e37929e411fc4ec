#pragma once
// What a command body receives and how it reads its arguments. Bodies are plugged into the
// command table in shell/dispatcher.cpp; the frame they run in is in shell/dispatcher.hpp.

#include "link/app_state.hpp"
#include "link/page_link.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"

#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// What the commands use of the host: the settings folder, the credential store, the window
// and the browser.
struct CommandPlatform {
    ConfigFolder config_folder;
    CredentialStore credentials;
    std::optional<WindowOps> main_window; // nothing when there is no window "main"
    // Opens a web address in the default browser; the error describes the failure.
    std::function<ossivane_core::Result<void>(std::string_view address)> open_address;
};

// One call of the page on its way through its command task.
struct CommandCall {
    const CommandPlatform& platform;
    std::string name;
    ossivane_core::BufferedValue args; // an object; of a repeated key only the last is kept
    std::string window;                // label of the calling window
    std::shared_ptr<AppState> state;   // set before the body runs for commands that use it
};

using CommandBody = ossivane_core::Task<Reply> (*)(CommandCall&);

inline Reply reply_value(std::string json) {
    return Reply{true, std::move(json)};
}
inline Reply reply_null() {
    return Reply{true, "null"};
}
inline Reply reply_error(std::string text) {
    return Reply{false, std::move(text)};
}

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key,
                             const ossivane_core::JsonError& error);

// Reads a required argument with read(ValueIn&, T&); the error is the reply text
// ("invalid args `key` for command `name`: ...").
template <typename T, typename F>
ossivane_core::Result<void> read_arg_with(CommandCall& call, std::string_view key, T& out,
                                          F&& read) {
    ossivane_core::BufferedValue* held = call.args.find(key);
    if (held == nullptr) {
        return ossivane_core::fail(missing_key_text(call.name, key));
    }
    ossivane_core::JsonError error;
    ossivane_core::ValueIn in(*held, ossivane_core::HeldRole::Argument, error);
    if (!read(in, out)) {
        return ossivane_core::fail(invalid_arg_text(call.name, key, error));
    }
    return {};
}

// A required argument of a plain type (text, boolean, number, list of texts).
template <typename T>
ossivane_core::Result<void> read_arg(CommandCall& call, std::string_view key, T& out) {
    return read_arg_with(call, key, out,
                         [](ossivane_core::ValueIn& in, T& v) { return in.read(v); });
}

// An optional argument: missing or null leaves it absent.
template <typename T>
ossivane_core::Result<void> read_optional_arg(CommandCall& call, std::string_view key,
                                              std::optional<T>& out) {
    out.reset();
    ossivane_core::BufferedValue* held = call.args.find(key);
    if (held == nullptr || held->is_null()) {
        return {};
    }
    T value{};
    if (auto read = read_arg(call, key, value); !read) {
        return read;
    }
    out = std::move(value);
    return {};
}

} // namespace ossivane_gui
