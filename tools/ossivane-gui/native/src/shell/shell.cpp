#include "shell/shell.hpp"

#include "runtime/log.hpp"
#include "settings/stream_configs.hpp"
#include "shell/build_version.hpp"
#include "store/alert_store.hpp"
#include "streams/alert_supervisor.hpp"
#include "streams/stream_consumer.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <sys/stat.h>

namespace ossivane_gui {

using ossivane_core::log_info;
using ossivane_core::TARGET_GUI;

App::App(ShellPlatform platform, ShellOptions options)
    : platform_(std::move(platform)), command_platform_{platform_.config_folder,
                                                        platform_.credentials,
                                                        platform_.main_window,
                                                        platform_.open_address},
      options_(options), streams_(options.stream_threads), commands_(options.command_threads) {}

App::~App() {
    stop_runtimes();
    // The handle holds a strand of the stream run time: drop it before the run time goes.
    cache_writer = {};
}

void App::stop_runtimes() {
    streams_.stop_and_join();
    commands_.stop_and_join();
}

void App::stop_for_exit() {
    streams_.stop_and_join();
    commands_.stop();
}

bool App::manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(state_m_);
    if (state_) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

std::shared_ptr<AppState> App::state() const {
    std::lock_guard lock(state_m_);
    return state_;
}

void start_logging() {
    ossivane_core::init_logging();
    log_info(TARGET_GUI, "{}", START_MESSAGE);
}

std::string window_title() {
    return fmt::format("brimvatch Monitor v{}", BUILD_VERSION);
}

namespace {

// The debug form of an optional path: Some("...") with each backslash doubled.
std::string some_path_text(const std::filesystem::path& p) {
    std::string out = "Some(\"";
    for (char c : p.string()) {
        if (c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += "\")";
    return out;
}

// Its metadata can be read.
bool file_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The stream tasks, on the stream run time.
void start_alert_supervisor(App& app, AlertConsumerConfig first,
                            ossivane_core::WatchReceiver<bool> shutdown,
                            ossivane_core::Receiver<AlertConsumerConfig> control) {
    auto state = app.state();
    AlertSupervisorParts parts;
    parts.emit = app.platform().emit;
    parts.alerts = state->alerts;
    parts.settings = state->settings;
    parts.cache_wake = state->cache_wake;
    parts.connected = state->connected;
    parts.client_executor = app.stream_executor();
    ossivane_core::spawn_task(app.stream_executor(),
                              alert_consumer_supervisor(std::move(first), std::move(shutdown),
                                                        std::move(control), std::move(parts)));
}

} // namespace

void setup_app(App& app) {
    const ShellPlatform& platform = app.platform();

    // A key the store could not read now is tried again at a save, never deleted unseen.
    KeyState key;
    std::optional<RuntimeSettings> loaded =
        load_settings(platform.config_folder, platform.credentials, &key);
    if (!loaded) {
        log_info(TARGET_GUI, "No saved settings found, using built-in defaults. Configure "
                             "WebSocket URL in Settings.");
        loaded = built_in_settings(platform.credentials, &key);
    }
    const RuntimeSettings settings = std::move(*loaded);
    if (auto path = settings_file_path(platform.config_folder); path && file_exists(*path)) {
        log_info(TARGET_GUI, "Loaded saved settings from {}", some_path_text(*path));
    }

    auto [shutdown_tx, shutdown_rx] = ossivane_core::make_watch(false);
    auto [alert_tx, alert_rx] =
        ossivane_core::make_channel<AlertConsumerConfig>(ossivane_core::CONTROL_CHANNEL_CAPACITY);
    auto [pattern_tx, pattern_rx] =
        ossivane_core::make_channel<StreamConsumerConfig>(ossivane_core::CONTROL_CHANNEL_CAPACITY);
    auto [news_tx, news_rx] =
        ossivane_core::make_channel<StreamConsumerConfig>(ossivane_core::CONTROL_CHANNEL_CAPACITY);

    LoadedAlertCache cache = load_alert_cache(platform.config_folder);

    auto state = std::make_shared<AppState>();
    state->alerts = std::make_shared<AlertList>();
    state->alerts->rows = std::move(cache.alerts);
    state->cache_wake = std::make_shared<ossivane_core::Notify>();
    state->connected = std::make_shared<SharedFlag>();
    state->pattern_connected = std::make_shared<SharedFlag>();
    state->news_connected = std::make_shared<SharedFlag>();
    state->settings = std::make_shared<SharedSettings>(settings, key);
    state->alert_control = std::move(alert_tx);
    state->pattern_control = std::move(pattern_tx);
    state->news_control = std::move(news_tx);
    state->shutdown = std::move(shutdown_tx);
    state->cache_path = cache.path;
    app.manage(state);
    // A second registration keeps the first state: go on with the registered one.
    state = app.state();

    if (platform.main_window && platform.main_window->set_title) {
        platform.main_window->set_title(window_title());
    }

    // On the stream run time: a command blocked in a network call must not delay the exit.
    app.cache_writer = ossivane_core::spawn_task(
        app.stream_executor(), alert_cache_writer(cache.path, shutdown_rx, state->cache_wake,
                                                  state->alerts, app.options().cache_delay));

    StreamConfigs configs = stream_configs(settings);
    start_alert_supervisor(app, std::move(configs.alert), shutdown_rx, std::move(alert_rx));

    log_info(TARGET_GUI, "Starting pattern WebSocket consumer: {}", configs.pattern.url);
    ossivane_core::spawn_task(app.stream_executor(),
                              pattern_consumer(std::move(configs.pattern), shutdown_rx,
                                               std::move(pattern_rx), platform.emit,
                                               state->pattern_connected));

    log_info(TARGET_GUI, "Starting news WebSocket consumer: {}", configs.news.url);
    ossivane_core::spawn_task(app.stream_executor(),
                              news_consumer(std::move(configs.news), shutdown_rx,
                                            std::move(news_rx), platform.emit,
                                            state->news_connected));
}

namespace {

// Takes the settings update turn once every save before it has ended, and says so.
ossivane_core::Task<void> note_saves_ended(std::shared_ptr<SharedSettings> settings,
                                           std::shared_ptr<std::promise<void>> ended) {
    auto turn = co_await settings->update_turn();
    ended->set_value();
}

// Whether the saves under way ended within `limit`: each writes its settings file, the key kept
// in it when the keyring has not taken it (a stop ends the waits for the keyring at once).
bool saves_ended(App& app, const AppState& state, std::chrono::seconds limit) {
    auto ended = std::make_shared<std::promise<void>>();
    auto noted = ended->get_future();
    ossivane_core::spawn_task(app.command_executor(),
                              note_saves_ended(state.settings, std::move(ended)));
    return noted.wait_for(limit) == std::future_status::ready;
}

} // namespace

void handle_exit_event(App& app) {
    auto state = app.state();
    if (!state) {
        return;
    }
    if (!saves_ended(app, *state, SAVE_EXIT_WAIT)) {
        ossivane_core::log_warn(TARGET_GUI, "Exiting before a settings save finished");
    }
    state->shutdown.send(true);
    app.cache_writer.wait_blocking();
}

void end_process(App& app, int code) {
    app.stop_for_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(code);
}

} // namespace ossivane_gui
