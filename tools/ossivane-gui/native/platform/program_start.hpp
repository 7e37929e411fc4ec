#pragma once
// The program's one start-up, shared by ossivane-gui, the end-to-end program and the window
// smoke test: logging, the context on its 8 MiB thread, GTK, window "main", the shell with its
// setup off the main thread, the page, and an orderly end on SIGTERM, SIGINT and SIGHUP.

#include "main_window.hpp"
#include "shell/shell.hpp"

#include <functional>

namespace ossivane_gui {

struct StartOptions {
    // The window's options. A dispatch given here makes a host test: no shell is built, no page
    // is loaded, and `closed` runs on its own when the window goes.
    MainWindowOptions window;
    // Sees every event the shell emits on its way to the page (the end-to-end figures).
    std::function<EmitEvent(EmitEvent to_page)> watch_events;
    // Runs after the exit hook in place of ending with code 0; it ends the process itself.
    std::function<void(App& app)> after_exit;
    // Sees every page call on its way to the shell and may wrap its responder (the start-up
    // trace); runs on the main thread.
    std::function<void(Invocation& call)> watch_calls;
    // Runs on the main thread once setup is done, before the calls that waited for it.
    std::function<void()> setup_done;
};

struct Program {
    MainWindow* window = nullptr;
    App* app = nullptr; // null for a host test
};

// Call once, first thing in main. Stops the process when there is no display.
Program start_program(StartOptions options);

// Hands the main thread to the GTK loop; returns only for a host test whose window is gone.
void run_program(Program& program);

} // namespace ossivane_gui
