#include "program_start.hpp"

#include "app_config.hpp"
#include "browser.hpp"
#include "config_folder.hpp"
#include "runtime/log.hpp"
#include "secret_store.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace ossivane_gui {
namespace {

// The context is built on a thread of its own with an 8 MiB stack, as the program always has.
AppContext context_on_large_stack() {
    struct Job {
        AppContext context{};
        bool built = false;
    } job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
        pthread_create(
            &thread, &attr,
            [](void* data) -> void* {
                auto& j = *static_cast<Job*>(data);
                j.context = generated_context();
                j.built = true;
                return nullptr;
            },
            &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (!job.built) {
        std::fprintf(stderr, "the generated context failed during its creation\n");
        std::exit(101);
    }
    return job.context;
}

// How long an exit waits for a setup still under way: a stop ends its keyring calls' waits at once.
constexpr std::chrono::seconds SETUP_EXIT_WAIT{3};

// Main thread only, apart from the setup thread's one post when it is done and `setup_ended`.
struct Running {
    Program program;
    StartOptions options;
    std::thread setup;
    bool set_up = false;
    std::vector<Invocation> waiting; // page calls made before setup was done
    std::mutex setup_m;
    std::condition_variable setup_cv;
    bool setup_ended = false; // set by the setup thread
};
Running* running = nullptr;

bool wait_for_setup(std::chrono::seconds limit) {
    std::unique_lock lock(running->setup_m);
    return running->setup_cv.wait_for(lock, limit, [] { return running->setup_ended; });
}

void dispatch_now(Invocation&& call) {
    const std::string name = call.name;
    Responder respond = call.respond;
    if (!invoke_dispatch(*running->program.app, std::move(call)) && respond) {
        respond(Reply{false, command_not_found_text(name)});
    }
}

// Every command finds the state registered: calls wait here until setup is done.
bool dispatch_after_setup(Invocation&& call) {
    if (running == nullptr || running->program.app == nullptr) {
        return false;
    }
    if (running->options.watch_calls) {
        running->options.watch_calls(call);
    }
    if (!running->set_up) {
        running->waiting.push_back(std::move(call));
        return true;
    }
    dispatch_now(std::move(call));
    return true;
}

void on_setup_done() {
    running->setup.join();
    running->set_up = true;
    if (running->options.setup_done) {
        running->options.setup_done();
    }
    std::vector<Invocation> waiting;
    waiting.swap(running->waiting);
    for (Invocation& call : waiting) {
        dispatch_now(std::move(call));
    }
}

void on_window_closed() {
    // The window is gone for the user now: the exit below may wait seconds for the cache writer.
    gdk_display_sync(gdk_display_get_default());
    // A keyring call, or its prompt, must not hold the exit; the prompt stays with the keyring.
    stop_keyring_calls();
    App* app = running->program.app;
    bool set_up = true;
    if (running->setup.joinable()) {
        set_up = wait_for_setup(SETUP_EXIT_WAIT);
        if (set_up) {
            running->setup.join();
        }
    }
    if (set_up) {
        handle_exit_event(*app);
    } else {
        // Nothing is loaded yet that a last write could keep.
        ossivane_core::log_warn(ossivane_core::TARGET_GUI, "Exiting before setup finished");
    }
    if (running->options.after_exit) {
        running->options.after_exit(*app);
    }
    end_process(*app, 0);
}

// A stop signal closes the window as the user does: the exit hook writes the cache last.
gboolean on_stop_signal(gpointer) {
    stop_keyring_calls();
    GtkWindow* window =
        running->program.window != nullptr ? main_window_gtk(*running->program.window) : nullptr;
    if (window != nullptr) {
        gtk_window_close(window);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

Program start_program(StartOptions options) {
    start_logging();
    static const AppContext context = context_on_large_stack();

    g_set_prgname(std::string(PACKAGE_NAME).c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());
    // Keeping the window on top needs X11 (XWayland on a Wayland desktop).
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        ossivane_core::log_error(ossivane_core::TARGET_GUI,
                                 "running the desktop application failed: cannot open a display");
        std::fflush(stdout);
        std::exit(1);
    }

    running = new Running{};
    running->options = std::move(options);
    StartOptions& o = running->options;
    MainWindowOptions window_options = o.window;
    const bool host_test = static_cast<bool>(window_options.dispatch);
    if (window_options.files == nullptr || window_options.files == &embedded_page_files()) {
        window_options.files = context.files;
    }
    if (!host_test) {
        window_options.dispatch = dispatch_after_setup;
        window_options.closed = on_window_closed;
        // The page keeps max_alerts alerts (1000 before the settings are known or when 0).
        window_options.alert_limit = []() -> std::size_t {
            const App* app = running != nullptr ? running->program.app : nullptr;
            const auto state = app != nullptr ? app->state() : nullptr;
            if (!state) {
                return 0;
            }
            return state->settings->with_read(
                [](const RuntimeSettings& s) { return static_cast<std::size_t>(s.max_alerts); });
        };
    }
    MainWindow& window = create_main_window(std::move(window_options));
    running->program.window = &window;

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, on_stop_signal, nullptr);
    }
    if (host_test) {
        return running->program;
    }

    EmitEvent emit = main_window_emitter(window);
    if (o.watch_events) {
        emit = o.watch_events(std::move(emit));
    }
    App* app =
        new App(ShellPlatform{user_config_folder, libsecret_credential_store(), std::move(emit),
                              main_window_ops(window), open_in_default_browser});
    running->program.app = app;
    // Setup (settings, keyring, cache) runs beside the web view's start; the page's calls wait
    // for it.
    running->setup = std::thread([app] {
        setup_app(*app);
        {
            std::lock_guard lock(running->setup_m);
            running->setup_ended = true;
        }
        running->setup_cv.notify_all();
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer) -> gboolean {
                on_setup_done();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    });
    load_page(window, PAGE_START_URI);
    return running->program;
}

void run_program(Program& program) {
    gtk_main();
    if (program.app != nullptr) {
        end_process(*program.app, 0);
    }
}

} // namespace ossivane_gui
