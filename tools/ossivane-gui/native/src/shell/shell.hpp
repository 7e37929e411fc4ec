#pragma once
// The application shell: what the window host calls from start to end.
//
//   ossivane_gui::start_logging();           // before anything else
//   ... create the window "main" ...
//   ossivane_gui::App app(platform);         // config folder, credential store, emitter, window
//   ossivane_gui::setup_app(app);            // once, on the main thread, before the first call
//   dispatch = [&](Invocation&& c) { return ossivane_gui::invoke_dispatch(app, std::move(c)); };
//   ... main loop; on false the host rejects with command_not_found_text(name) ...
//   ossivane_gui::handle_exit_event(app);    // on the exit event: final cache write waited for
//   ossivane_gui::end_process(app, 0);       // never returns
//
// invoke_dispatch and command_not_found_text live in dispatcher.hpp.

#include "link/app_state.hpp"
#include "link/command.hpp"
#include "link/page_link.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "shell/dispatcher.hpp"
#include "store/alert_store.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_gui {

// What the host supplies; everything here is callable without GTK in tests.
struct ShellPlatform {
    ConfigFolder config_folder;
    CredentialStore credentials;
    EmitEvent emit;
    std::optional<WindowOps> main_window; // nothing when there is no window "main"
    // Opens a web address in the default browser; the error describes the failure.
    std::function<ossivane_core::Result<void>(std::string_view address)> open_address;
};

struct ShellOptions {
    unsigned stream_threads = 2;  // the run time of the long-lived stream tasks
    unsigned command_threads = 8; // command tasks, which may block (REST, credential store)
    std::chrono::steady_clock::duration cache_delay = ALERT_CACHE_DELAY;
};

// The running application: the platform, the two run times and the registered AppState.
class App {
  public:
    explicit App(ShellPlatform platform, ShellOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const ShellPlatform& platform() const { return platform_; }
    // The part of the platform the commands see.
    const CommandPlatform& command_platform() const { return command_platform_; }
    const ShellOptions& options() const { return options_; }
    ossivane_core::Executor stream_executor() { return streams_.executor(); }
    ossivane_core::Executor command_executor() { return commands_.executor(); }

    // Registers the state; a second registration keeps the first value and returns false.
    bool manage(std::shared_ptr<AppState> state);
    // The registered state, or nullptr.
    std::shared_ptr<AppState> state() const;

    // Held between setup_app and handle_exit_event.
    ossivane_core::TaskHandle cache_writer;

    // Stops both run times and joins their threads (idempotent).
    void stop_runtimes();
    // Stops both run times; joins only the stream threads, since a command may be blocked.
    void stop_for_exit();

  private:
    ShellPlatform platform_;
    CommandPlatform command_platform_;
    ShellOptions options_;
    ossivane_core::Runtime streams_;
    ossivane_core::Runtime commands_;
    mutable std::mutex state_m_;
    std::shared_ptr<AppState> state_;
};

inline constexpr std::string_view START_MESSAGE = "Starting Ossivane GUI v2 - WebSocket mode";

// Installs logging (reads NO_COLOR) and writes the start message.
void start_logging();

// "brimvatch Monitor v{BUILD_VERSION}".
std::string window_title();

// The setup hook: settings, the alert cache, AppState, the window title, the long-lived tasks.
void setup_app(App& app);

// How long the exit waits for a settings save under way to write its file.
inline constexpr std::chrono::seconds SAVE_EXIT_WAIT{5};

// The exit hook: waits (at most SAVE_EXIT_WAIT) for the settings saves under way, sets the
// shutdown signal and blocks until the cache writer has written a last time. Call on the main
// thread; the host ends the waits for its credential store first.
void handle_exit_event(App& app);

// Stops the run times, flushes standard output and ends the process without running static
// destructors (a command thread may still be blocked in a library call).
[[noreturn]] void end_process(App& app, int code);

} // namespace ossivane_gui
