/*
 * Routes a page command by name to its body and runs it as a task on the command executor. Each
 * task runs in one frame that parses the arguments, fetches the shared state when the entry needs
 * it, and turns the body's result or any thrown exception into a single reply. Only get_version is
 * answered inline, without a task.
 */
#include "shell/dispatcher.hpp"

#include "commands/settings_commands.hpp"
#include "commands/window_commands.hpp"
#include "link/command.hpp"
#include "rest/rest_commands.hpp"
#include "runtime/log.hpp"
#include "shell/build_version.hpp"
#include "shell/shell.hpp"
#include "store/alert_store.hpp"
#include "json/json_writer.hpp"

#include <array>
#include <exception>

namespace ossivane_gui {

// The rejection text for a name that invoke_dispatch returned false for, e.g. "Command foo not
// found".
std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

namespace {

using ossivane_core::Task;

Task<Reply> get_alerts_command(CommandCall& call) {
    co_return reply_value(get_alerts(*call.state->alerts));
}

// A failed clear replies with the store's error text; a successful one replies null.
Task<Reply> clear_alerts_command(CommandCall& call) {
    if (auto cleared = clear_alerts(*call.state->alerts, call.state->cache_path); !cleared) {
        co_return reply_error(std::move(cleared.error()));
    }
    co_return reply_null();
}

// One table row: uses_state makes the frame fetch the managed state before the body runs, and a
// null body makes the frame reply with an unavailable error.
struct CommandEntry {
    std::string_view name;
    bool uses_state;
    CommandBody body; // nullptr: not built into this program yet
};

// The 23 commands in the order their names are compared. A body is plugged in here.
const std::array<CommandEntry, 23> COMMANDS{{
    {"get_alerts", true, get_alerts_command},
    {"get_connection_status", true, get_connection_status_command},
    {"get_pattern_connection_status", true, get_pattern_connection_status_command},
    {"get_news_connection_status", true, get_news_connection_status_command},
    {"clear_alerts", true, clear_alerts_command},
    {"set_always_on_top", false, set_always_on_top_command},
    {"close_window", false, close_window_command},
    {"open_devtools", false, open_devtools_command},
    {"get_settings", true, get_settings_command},
    {"update_settings", true, update_settings_command},
    {"reconnect", true, reconnect_command},
    {"open_tradingview", false, open_tradingview_command},
    {"fetch_article_content", true, fetch_article_content_command},
    {"fetch_news_for_symbols", true, fetch_news_for_symbols_command},
    {"fetch_recent_news", true, fetch_recent_news_command},
    {"fetch_recent_alerts", true, fetch_recent_alerts_command},
    {"fetch_candles", true, fetch_candles_command},
    {"fetch_symbol_profile", true, fetch_symbol_profile_command},
    {"fetch_symbol_alerts", true, fetch_symbol_alerts_command},
    {"fetch_symbol_news", true, fetch_symbol_news_command},
    {"add_to_pattern_watchlist", true, add_to_pattern_watchlist_command},
    {"remove_from_pattern_watchlist", true, remove_from_pattern_watchlist_command},
    {"get_version", false, nullptr}, // answered at once by invoke_dispatch
}};

// The error for a stateful command called before App::manage has registered a state.
std::string state_lookup_error(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`. You must call "
                       "`.manage()` before using this command",
                       command);
}

// Every path ends in exactly one reply: errors from parsing or from the body are caught and
// replied as error text.
Task<void> run_command(App& app, bool uses_state, CommandBody body, Invocation call) {
    Reply reply;
    try {
        CommandCall cc{
            app.command_platform(), std::move(call.name), {}, std::move(call.window), nullptr};
        // Empty argument text counts as an empty object. A parsed object keeps each repeated key's
        // last value, any other valid value becomes an empty object, and a parse failure throws
        // into the catch.
        auto args = ossivane_core::parse_value(call.args_json.empty() ? "{}" : call.args_json);
        if (args && args->kind == ossivane_core::BufferedValue::Kind::Object) {
            ossivane_core::keep_last_duplicates(*args);
            cc.args = std::move(*args);
        } else if (args) {
            cc.args = ossivane_core::BufferedValue::object();
        } else {
            throw std::runtime_error(
                fmt::format("invalid args for command `{}`: {}", cc.name, args.error().text()));
        }
        if (uses_state) {
            cc.state = app.state();
        }
        // Without a state the body never runs, so bodies can rely on cc.state being set.
        if (uses_state && !cc.state) {
            reply = reply_error(state_lookup_error(cc.name));
        } else if (body == nullptr) {
            reply = reply_error(fmt::format("Command {} is not available in this build", cc.name));
        } else {
            reply = co_await body(cc);
        }
    } catch (const std::exception& e) {
        reply = reply_error(e.what());
    }
    // A call without a responder still runs its body; its reply is dropped.
    if (call.respond) {
        call.respond(std::move(reply));
    }
}

} // namespace

void start_command(App& app, bool uses_state, CommandBody body, Invocation&& call) {
    ossivane_core::spawn_task(app.command_executor(),
                              run_command(app, uses_state, body, std::move(call)));
}

bool invoke_dispatch(App& app, Invocation&& call) {
    for (const CommandEntry& entry : COMMANDS) {
        if (entry.name != call.name) {
            continue;
        }
        // Replies synchronously with the build version as a JSON string; no task is started and no
        // state is needed.
        if (entry.name == "get_version") {
            std::string version;
            ossivane_core::write_json_string(version, BUILD_VERSION);
            if (call.respond) {
                call.respond(reply_value(std::move(version)));
            }
            return true;
        }
        start_command(app, entry.uses_state, entry.body, std::move(call));
        return true;
    }
    // For an unknown name nothing is replied, so the caller must reject the call itself.
    return false;
}

} // namespace ossivane_gui
