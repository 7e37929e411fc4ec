// ossivane-gui: the desktop program. The main thread runs the GTK loop that owns the window.

#include "app_config.hpp"
#include "build_version.hpp"
#include "log.hpp"
#include "main_queue.hpp"
#include "main_window.hpp"

#include <gtk/gtk.h>

using namespace ossivane_gui;

namespace {

// Answers the version until the full command set is plugged in.
bool version_only_dispatch(Invocation&& call) {
    if (call.name != "get_version") {
        return false;
    }
    call.respond(Reply{true, json_quote(BUILD_VERSION)});
    return true;
}

} // namespace

int main() {
    ossivane_core::init_logging();
    ossivane_core::log_info(ossivane_core::TARGET_GUI, "Starting Ossivane GUI v2 - WebSocket mode");

    g_set_prgname(std::string(PACKAGE_NAME).c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());
    // Keeping the window on top needs X11 (XWayland on a Wayland desktop).
    gdk_set_allowed_backends("x11,wayland");
    gtk_init(nullptr, nullptr);

    MainWindowOptions options;
    options.dispatch = version_only_dispatch;
    options.closed = [] { gtk_main_quit(); };
    MainWindow& window = create_main_window(std::move(options));
    const WindowOps ops = main_window_ops(window);
    post_to_main_thread(window, [&window, ops] {
        ops.set_title(fmt::format("{} v{}", PRODUCT_NAME, BUILD_VERSION));
        load_page(window, PAGE_START_URI);
    });
    gtk_main();
    return 0;
}
