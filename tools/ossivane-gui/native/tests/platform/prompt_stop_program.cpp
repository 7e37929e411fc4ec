// The real program (window, page, shell, keyring), started as ossivane-gui starts, for
// prompt_stop_test.sh:
//   prompt_stop_program save OLD NEW MARKS   checks that the run uses OLD, locks the login
//       keyring and saves NEW with tier B as the lowest from the page as the Settings form does,
//       writes its process id to MARKS/save-sent and runs on: the save waits at the keyring's
//       unlock prompt. SIGUSR1 closes the window as its close button does; SIGTERM stops the
//       program as ever.
//   prompt_stop_program clear OLD MARKS      the same, but the user empties the key field and
//       saves (tier B as the lowest): the keyring's delete waits at the unlock prompt.
//   prompt_stop_program answers OLD NEW MARKS   the same save, whose answer it waits for (then
//       written to MARKS/first-answer); once MARKS/keyring-back is there, saves again from the
//       page (tier C hidden), writes that answer to MARKS/second-answer and closes the window;
//       exit code 0 when the second save answered null.
//   prompt_stop_program save-then-clear OLD NEW MARKS   the same save, without waiting for its
//       answer (MARKS/save-sent); once MARKS/prompt-shown is there, a clear that names NEW (the
//       user emptied the field and saved again while the save waits), which waits behind the
//       save (MARKS/clear-sent once the program has it). Writes the answers, as JSON, to
//       MARKS/first-answer and MARKS/second-answer and closes the window; exit code 0 when both
//       answered.
//   prompt_stop_program start KEY            checks that the run uses KEY, then closes the
//       window; exit code 0 when it did.
//   prompt_stop_program start-keyless        the same for a run that uses no key.
//   prompt_stop_program read-after-no-bus MARKS   no window: a keyring read (time limit 20 s)
//       with no session bus to reach, then, the bus back and the login keyring locked, a read
//       that waits at the unlock prompt (MARKS/reading once it is sent, MARKS/limit-passed once
//       twice its limit has passed with the read still waiting); exit code 0 when the second
//       read gives a key within 300 s.
// Prints one line per step. Never prints a key.

#include "e2e_harness.hpp"
#include "keyring_items.hpp"
#include "program_start.hpp"
#include "secret_store.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <thread>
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

void mark(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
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

bool uses_key(const std::optional<std::string>& key) {
    const bool same = program.app->state()->settings->read().api_key == key;
    step(same ? "the run uses the expected key" : "FAIL the run uses another key");
    return same;
}

void close_window() {
    gtk_window_close(main_window_gtk(*program.window));
}

// Starts with `old_key`, locks the login keyring, and gives in `script` the start of the page's
// script of a save of `new_key` (none: the user emptied the key field) with tier B as the lowest,
// as the Settings form sends it: the call's promise is in `saved`.
bool save_from_page(const std::string& old_key, const std::optional<std::string>& new_key,
                    std::string& script) {
    if (!start() || !uses_key(old_key)) {
        return false;
    }
    if (const std::string failure = testing::lock_login_keyring(); !failure.empty()) {
        step("FAIL the login keyring was not locked: " + failure);
        return false;
    }
    script = "const s = await window.ossivaneBridge.invoke('get_settings');"
             "s.api_key = " +
             (new_key ? js_string(*new_key) : "null") +
             ";"
             "s.min_tier = 'B';"
             "const saved = window.ossivaneBridge.invoke('update_settings', { settings: s" +
             (new_key ? "" : ", clearedKey: " + js_string(old_key)) + " });";
    return true;
}

int save(const std::string& old_key, const std::optional<std::string>& new_key,
         const std::string& marks) {
    std::string script;
    if (!save_from_page(old_key, new_key, script)) {
        return 1;
    }
    // Sent without waiting for its answer: the keyring asks the user first.
    const std::string sent = page_eval(main_window_view(*program.window),
                                       script + "saved.catch(() => {}); return 'sent';");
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
    mark(marks + "/save-sent", std::to_string(getpid()));
    step("save sent");
    run_program(program);
    return 1; // the exit ends the process
}

int answers(const std::string& old_key, const std::string& new_key, const std::string& marks) {
    std::string script;
    if (!save_from_page(old_key, new_key, script)) {
        return 1;
    }
    WebKitWebView* view = main_window_view(*program.window);
    mark(marks + "/save-sent", std::to_string(getpid()));
    step("save sent");
    const std::string first =
        page_eval(view, script + "return JSON.stringify(await saved);", WAIT_MS);
    mark(marks + "/first-answer", first);
    step("first save answered: " + first);

    const std::string back = marks + "/keyring-back";
    if (!pump_until([&] { return std::filesystem::exists(back); }, WAIT_MS)) {
        step("FAIL no keyring back within the bound");
        return 1;
    }
    const auto asked = std::chrono::steady_clock::now();
    const std::string second = page_eval(view,
                                         "const s = await window.ossivaneBridge.invoke("
                                         "'get_settings');"
                                         "s.show_tier_c = false;"
                                         "return JSON.stringify(await window.ossivaneBridge."
                                         "invoke('update_settings', { settings: s }));",
                                         WAIT_MS);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - asked)
                        .count();
    mark(marks + "/second-answer", second);
    step("second save answered in " + std::to_string(ms) + " ms: " + second);
    passed = second == "null";
    close_window();
    run_program(program);
    return 1;
}

int save_then_clear(const std::string& old_key, const std::string& new_key,
                    const std::string& marks) {
    std::string script;
    if (!save_from_page(old_key, new_key, script)) {
        return 1;
    }
    WebKitWebView* view = main_window_view(*program.window);
    const std::string sent = page_eval(view, script + "window.saves = [saved]; return 'sent';");
    if (sent != "sent") {
        step("FAIL the save was not sent: " + sent);
        return 1;
    }
    mark(marks + "/save-sent", std::to_string(getpid()));
    step("save sent");
    // Sent once the save waits at the keyring: two calls sent together may take their turns in
    // either order.
    const std::string shown = marks + "/prompt-shown";
    if (!pump_until([&] { return std::filesystem::exists(shown); }, WAIT_MS)) {
        step("FAIL no prompt shown within the bound");
        return 1;
    }
    // The read answers once the program has taken the clear in.
    const std::string cleared =
        page_eval(view, "const s = await window.ossivaneBridge.invoke('get_settings');"
                        "s.api_key = null;"
                        "window.saves.push(window.ossivaneBridge.invoke('update_settings', "
                        "{ settings: s, clearedKey: " +
                            js_string(new_key) +
                            " }));"
                            "await window.ossivaneBridge.invoke('get_settings');"
                            "return 'sent';");
    if (cleared != "sent") {
        step("FAIL the clear was not sent: " + cleared);
        return 1;
    }
    mark(marks + "/clear-sent", "");
    step("clear sent");
    bool answered = true;
    const std::string names[] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        const std::string answer = page_eval(
            view, "return JSON.stringify(await window.saves[" + std::to_string(i) + "]);", WAIT_MS);
        mark(marks + "/" + names[i] + "-answer", answer);
        step(names[i] + " save answered: " + answer);
        answered = answered && !answer.starts_with("error:");
    }
    passed = answered;
    close_window();
    run_program(program);
    return 1;
}

int start_with(const std::optional<std::string>& key) {
    if (!start()) {
        return 1;
    }
    passed = uses_key(key);
    close_window();
    run_program(program);
    return 1;
}

int read_after_no_bus(const std::string& marks) {
    // Long enough for a loaded machine's keyring to put its prompt up first.
    constexpr std::chrono::seconds LIMIT{20};
    const CredentialStore store = libsecret_credential_store(LIMIT);
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + marks + "/no-bus").c_str(), 1);
    const auto first = store.read();
    step(first ? "FAIL the first read found a key without a bus"
               : "first read without a bus: " + first.error().text);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (first) {
        return 1;
    }
    // GIO hands out the connection that failed for as long as the first read's thread holds it.
    GDBusConnection* connected = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((connected = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) == nullptr) {
        if (std::chrono::steady_clock::now() >= end) {
            step("FAIL no session bus within 60 s of its address coming back");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (const std::string failure = testing::lock_login_keyring(); !failure.empty()) {
        step("FAIL the login keyring was not locked: " + failure);
        return 1;
    }
    const auto sent = std::chrono::steady_clock::now();
    auto second = std::async(std::launch::async, [&store] { return store.read(); });
    mark(marks + "/reading", "");
    step("second read sent");
    // A read that its limit ended would have ended by then.
    if (second.wait_until(sent + 2 * LIMIT) != std::future_status::ready) {
        mark(marks + "/limit-passed", "");
        step("the second read still waits, twice its time limit after it was sent");
    }
    if (second.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
        step("FAIL the second read gave no answer within 300 s");
        std::fflush(stdout);
        std::_Exit(1); // the read's thread still waits
    }
    const auto read = second.get();
    step(read ? "second read gave the stored key" : "FAIL second read: " + read.error().text);
    g_object_unref(connected);
    return read ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && argc == 5) {
        return save(argv[2], argv[3], argv[4]);
    }
    if (mode == "clear" && argc == 4) {
        return save(argv[2], std::nullopt, argv[3]);
    }
    if (mode == "answers" && argc == 5) {
        return answers(argv[2], argv[3], argv[4]);
    }
    if (mode == "save-then-clear" && argc == 5) {
        return save_then_clear(argv[2], argv[3], argv[4]);
    }
    if (mode == "start" && argc == 3) {
        return start_with(argv[2]);
    }
    if (mode == "start-keyless" && argc == 2) {
        return start_with(std::nullopt);
    }
    if (mode == "read-after-no-bus" && argc == 3) {
        return read_after_no_bus(argv[2]);
    }
    std::fprintf(
        stderr,
        "usage: prompt_stop_program save OLD NEW MARKS | clear OLD MARKS | "
        "answers OLD NEW MARKS | save-then-clear OLD NEW MARKS | start KEY | start-keyless | "
        "read-after-no-bus MARKS\n");
    return 2;
}
