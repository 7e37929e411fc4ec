// The real program (window, page, shell, keyring), started as ossivane-gui starts, for
// prompt_stop_test.sh:
//   prompt_stop_program save OLD NEW MARKS   checks that the run uses OLD, locks the login
//       keyring and saves NEW from the page as the Settings form does, writes its process id to
//       MARKS/save-sent and runs on: the save waits at the keyring's unlock prompt. SIGUSR1 closes
//       the window as its close button does; SIGTERM stops the program as ever.
//   prompt_stop_program start KEY            checks that the run uses KEY, then closes the
//       window; exit code 0 when it did.
// Prints one line per step. Never prints a key.

#include "e2e_harness.hpp"
#include "keyring_items.hpp"
#include "program_start.hpp"

#include <cstdio>
#include <fstream>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>
#include <unistd.h>

using namespace ossivane_gui;
using ossivane_e2e::js_string;
using ossivane_e2e::page_eval;
using ossivane_e2e::page_until;
using ossivane_e2e::pump_until;

namespace {

// Every wait's bound: a page load takes well over a minute on a loaded machine.
constexpr int WAIT_MS = 180'000;

Program program;
bool set_up = false;
bool passed = true;

void step(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The program as ossivane-gui starts it, up to its setup and its page's bridge.
bool start() {
    StartOptions options;
    options.setup_done = [] { set_up = true; };
    options.after_exit = [](App& app) { end_process(app, passed ? 0 : 1); };
    program = start_program(std::move(options));
    std::string last;
    const bool ready =
        pump_until([] { return set_up; }, WAIT_MS) &&
        page_until(main_window_view(*program.window),
                   "return typeof window.ossivaneBridge === 'object' ? 'yes' : 'no';", WAIT_MS,
                   last);
    step(ready ? "started" : "FAIL no setup or no bridge within the bound");
    return ready;
}

bool uses_key(const std::string& key) {
    const bool same = program.app->state()->settings->read().api_key == key;
    step(same ? "the run uses the expected key" : "FAIL the run uses another key");
    return same;
}

void close_window() {
    gtk_window_close(main_window_gtk(*program.window));
}

int save(const std::string& old_key, const std::string& new_key, const std::string& marks) {
    if (!start() || !uses_key(old_key)) {
        return 1;
    }
    if (const std::string failure = testing::lock_login_keyring(); !failure.empty()) {
        step("FAIL the login keyring was not locked: " + failure);
        return 1;
    }
    // Sent without waiting for its answer: the keyring asks the user first.
    const std::string sent =
        page_eval(main_window_view(*program.window),
                  "const s = await window.ossivaneBridge.invoke('get_settings');"
                  "s.api_key = " +
                      js_string(new_key) +
                      ";"
                      "window.ossivaneBridge.invoke('update_settings', "
                      "{ settings: s }).catch(() => {});"
                      "return 'sent';");
    if (sent != "sent") {
        step("FAIL the save was not sent: " + sent);
        return 1;
    }
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer) -> gboolean {
            close_window();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    std::ofstream(marks + "/save-sent") << getpid();
    step("save sent");
    run_program(program);
    return 1; // the exit ends the process
}

int start_with(const std::string& key) {
    if (!start()) {
        return 1;
    }
    passed = uses_key(key);
    close_window();
    run_program(program);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && argc == 5) {
        return save(argv[2], argv[3], argv[4]);
    }
    if (mode == "start" && argc == 3) {
        return start_with(argv[2]);
    }
    std::fprintf(stderr, "usage: prompt_stop_program save OLD NEW MARKS | start KEY\n");
    return 2;
}
