// ossivane-gui: the desktop program. The main thread runs the GTK loop that owns the window;
// the shell's run times do the rest.

#include "app_config.hpp"
#include "browser.hpp"
#include "config_folder.hpp"
#include "main_window.hpp"
#include "runtime/log.hpp"
#include "secret_store.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <pthread.h>

using namespace ossivane_gui;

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

} // namespace

int main() {
    start_logging();
    const AppContext context = context_on_large_stack();

    g_set_prgname(std::string(PACKAGE_NAME).c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());
    // Keeping the window on top needs X11 (XWayland on a Wayland desktop).
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        ossivane_core::log_error(ossivane_core::TARGET_GUI,
                                 "running the desktop application failed: cannot open a display");
        return 1;
    }

    static App* app = nullptr;
    MainWindowOptions options;
    options.files = context.files;
    options.dispatch = [](Invocation&& call) {
        return app != nullptr && invoke_dispatch(*app, std::move(call));
    };
    options.closed = [] {
        handle_exit_event(*app);
        end_process(*app, 0);
    };
    MainWindow& window = create_main_window(std::move(options));
    app = new App(ShellPlatform{user_config_folder, libsecret_credential_store(),
                                main_window_emitter(window), main_window_ops(window),
                                open_in_default_browser});
    // Setup runs once the loop is ready, and before the page can make its first call.
    post_to_main_thread(window, [&window] {
        setup_app(*app);
        load_page(window, PAGE_START_URI);
    });
    gtk_main();
    end_process(*app, 0);
}
