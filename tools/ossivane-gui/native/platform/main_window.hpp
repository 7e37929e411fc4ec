#pragma once
// Window "main": a GTK window holding the web view that shows the page from our own scheme,
// with the bridge between the page and the command dispatcher. Main thread only, except the
// emitter and the window operations, which any thread may call.

#include "link/page_link.hpp"
#include "main_queue.hpp"
#include "page_files.hpp"
#include "runtime/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace ossivane_gui {

struct MainWindowOptions {
    const PageFiles* files = &embedded_page_files();
    Dispatch dispatch;
    // Opens an http/https address outside the program; open_in_default_browser when empty.
    std::function<ossivane_core::Result<void>(std::string_view uri)> open_external;
    // Told of every navigation the window refused (tests watch it).
    std::function<void(std::string_view uri)> navigation_refused;
    // Told of every page file request as it is answered (the benchmark's start-up trace).
    std::function<void(std::string_view uri)> page_file_answered;
    // Called once when the window has been destroyed.
    std::function<void()> closed;
    bool console_to_stdout = false;
    // How many alerts the page keeps (its max_alerts): the waiting events cut to the page's
    // setting are cut to as many. The page's default when empty.
    std::function<std::size_t()> alert_limit;
};

struct MainWindow;

// Creates and shows the window with its web view; nothing is loaded yet. Lives until the
// process ends. Call after gtk_init.
MainWindow& create_main_window(MainWindowOptions options);

void load_page(MainWindow& window, std::string_view uri);

// The queue that takes the window's events and jobs to the main thread, built as the window
// builds its own; `deliver` hands each batch to the page.
std::shared_ptr<MainQueue>
make_main_window_queue(MainQueue::DeliverEvents deliver, MainQueue::AlertLimit alert_limit,
                       MainQueue::Now now = &std::chrono::steady_clock::now);

// Emitted events reach the page's handlers in emission order, from any thread.
EmitEvent main_window_emitter(MainWindow& window);

// Requests carried out on the main thread; the functions return at once.
WindowOps main_window_ops(MainWindow& window);

// Runs a job on the main thread after everything queued before it.
void post_to_main_thread(MainWindow& window, std::function<void()> job);

GtkWindow* main_window_gtk(MainWindow& window);      // null once destroyed
WebKitWebView* main_window_view(MainWindow& window); // null once destroyed

} // namespace ossivane_gui
