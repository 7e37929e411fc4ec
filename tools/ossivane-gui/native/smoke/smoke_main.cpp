// The real window under Xvfb: the host as the program builds it, serving a small page of the
// real page's shape, with checks run inside the engine. Prints one line per check, a summary,
// and saves a screenshot.

#include "app_config.hpp"
#include "bridge_script.hpp"
#include "main_window.hpp"
#include "program_start.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ossivane_gui {
const PageFiles& smoke_page_files();
std::span<const unsigned char> smoke_checks_js();
} // namespace ossivane_gui

using namespace ossivane_gui;

namespace {

int passed = 0;
int failed = 0;
std::atomic<int> version_calls{0};
EmitEvent emit_event;
std::mutex seen_mutex;
std::vector<std::string> refused_uris;
std::vector<std::string> opened_uris;
bool load_finished = false;
bool window_closed = false;

void record(const std::string& name, bool ok, const std::string& detail = {}) {
    if (ok) {
        ++passed;
        std::printf("ok %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
    }
    std::fflush(stdout);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    std::lock_guard lock(seen_mutex);
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Bounds far above what a step takes on a loaded machine: a page load starts the engine's web
// process, which can take tens of seconds there; any other wait is for the main loop or the page.
constexpr int LOAD_MS = 120000;
constexpr int WAIT_MS = 60000;
// Every wait also ends when the run's time is up, so the run ends within RUN_SECONDS whatever
// hangs (the test's own limit adds the X server's and session bus's start and end).
constexpr int RUN_SECONDS = 600;
const gint64 run_end = g_get_monotonic_time() + gint64{RUN_SECONDS} * 1000000;

int ms_left() {
    return static_cast<int>(std::max<gint64>(0, run_end - g_get_monotonic_time()) / 1000);
}

// Runs the main loop until `done` holds or the time is up.
template <typename Done> bool pump_until(Done done, int ms) {
    const gint64 end = std::min(g_get_monotonic_time() + gint64{ms} * 1000, run_end);
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

// The "label" of a call's arguments, {"label":"..."}.
std::string label_of(const std::string& args_json) {
    const std::size_t start = args_json.find(":\"") + 2;
    return args_json.substr(start, args_json.find('"', start) - start);
}

// Calls parked by the page until it releases them, by label.
std::mutex parked_mutex;
std::map<std::string, Responder> parked_calls;

// Text that is not UTF-8 reaches the host from outside: a file path in an error, a server's bytes
// copied into JSON as they came. Here a Latin-1 "é".
constexpr std::string_view NOT_UTF8 = "caf\xe9";

bool smoke_dispatch(Invocation&& call) {
    if (call.name == "get_version") {
        ++version_calls;
        call.respond(Reply{true, "\"smoke 1.0\""});
    } else if (call.name == "echo") {
        call.respond(Reply{true, call.args_json});
    } else if (call.name == "nothing") {
        call.respond(Reply{true, ""});
    } else if (call.name == "fail") {
        call.respond(Reply{false, "it failed: \"quoted\"\n"});
    } else if (call.name == "drop") {
        // Dropped without an answer.
    } else if (call.name == "not_json") {
        call.respond(Reply{true, "{\"label\":"});
    } else if (call.name == "not_utf8") {
        call.respond(
            Reply{true, fmt::format(R"({{"before":1,"text":"{} au lait","after":2}})", NOT_UTF8)});
    } else if (call.name == "not_utf8_error") {
        call.respond(Reply{false, fmt::format("cannot open /home/{}/settings.json", NOT_UTF8)});
    } else if (call.name == "not_utf8_events") {
        // One batch of alerts, one of them holding the byte.
        std::thread([respond = call.respond] {
            for (int i = 0; i < 5; ++i) {
                emit_event("new-alert", fmt::format(R"({{"utf8":{},"text":"{}"}})", i,
                                                    i == 2 ? NOT_UTF8 : "ok"));
            }
            respond(Reply{true, "null"});
        }).detach();
    } else if (call.name == "park") {
        std::lock_guard lock(parked_mutex);
        parked_calls[label_of(call.args_json)] = call.respond;
    } else if (call.name == "release") {
        // Answers the parked call with its own label, then this call with whether it was parked.
        const std::string label = label_of(call.args_json);
        Responder parked;
        {
            std::lock_guard lock(parked_mutex);
            if (auto at = parked_calls.find(label); at != parked_calls.end()) {
                parked = std::move(at->second);
                parked_calls.erase(at);
            }
        }
        if (parked) {
            // From another thread, as the program's commands answer.
            std::thread([&parked, &label] {
                parked(Reply{true, fmt::format(R"({{"label":"{}"}})", label)});
            }).join();
        }
        call.respond(Reply{true, parked ? "true" : "false"});
    } else if (call.name == "emit_burst") {
        std::thread([respond = call.respond] {
            for (int i = 0; i < 100; ++i) {
                emit_event("new-alert", "{\"seq\":" + std::to_string(i) + "}");
                emit_event("audio-alert", "null");
            }
            respond(Reply{true, "null"});
        }).detach();
    } else {
        return false;
    }
    return true;
}

// The real page's start-up calls, answered the way a fresh program would answer them.
constexpr std::string_view DEFAULT_SETTINGS =
    R"({"websocket_url":"","api_key":null,"min_tier":"C","max_alerts":1000,"audio_alerts":true,)"
    R"("show_hod_break":true,"show_lod_break":true,"show_volume_accel":true,"show_top_reversal":true,)"
    R"("show_bottom_reversal":true,"show_squeeze":true,"show_micro_squeeze":true,"show_open_momentum":true,)"
    R"("show_fade_entry":true,"show_hod_reversal":true,"show_lod_bounce":true,"show_tier_a":true,)"
    R"("show_tier_b":true,"show_tier_c":true,"float_color_scheme":"green-cyan-red",)"
    R"("volume_color_scheme":"orange-magenta","alert_sound":"beep","sound_volume":30,"api_url":null,)"
    R"("bottom_panes_height":null,"pattern_pane_ratio":null,"filter_news_by_symbol":true,)"
    R"("filter_patterns_by_symbol":true,"max_float_filter":0,"startup_alerts_limit":50,)"
    R"("startup_news_limit":20,"protocol":"ws","quic_url":"quic://feed.brimvatch.example:4433"})";

// Article text with what the reader must not carry into the page: a handler, a script, loads, a
// script address.
constexpr std::string_view HOSTILE_ARTICLE =
    R"({"article_id":"n1","source":"Benzinga","symbols":["ABCD"],"headline":"","summary":"",)"
    R"("content":"<p onclick=\"window.__readerRan = 1\">Deal <em>signed</em></p>)"
    R"(<script>window.__readerRan = 2</script><img src=\"https://tracker.example/p.png\">)"
    R"(<iframe src=\"https://evil.example/\"></iframe><ul><li>one</li></ul>)"
    R"(<a href=\"javascript:window.__readerRan = 3\">js</a> )"
    R"(<a href=\"https://example.com/full\">full</a>",)"
    R"("url":"https://example.com/n1","author":"","timestamp":"","has_content":true})";

std::mutex calls_mutex;
std::vector<std::string> page_calls;

bool real_page_dispatch(Invocation&& call) {
    {
        std::lock_guard lock(calls_mutex);
        page_calls.push_back(call.name);
    }
    const std::string& n = call.name;
    if (n == "get_version") {
        call.respond(Reply{true, "\"real-page 1.0\""});
    } else if (n == "get_alerts" || n == "fetch_recent_alerts" || n == "fetch_recent_news") {
        call.respond(Reply{true, "[]"});
    } else if (n == "get_connection_status") {
        call.respond(Reply{true, R"({"connected":true,"protocol":"WebSocket"})"});
    } else if (n == "get_pattern_connection_status" || n == "get_news_connection_status") {
        call.respond(Reply{true, "true"});
    } else if (n == "get_settings") {
        call.respond(Reply{true, std::string(DEFAULT_SETTINGS)});
    } else if (n == "update_settings") {
        call.respond(Reply{true, "null"});
    } else if (n == "fetch_article_content") {
        call.respond(Reply{true, std::string(HOSTILE_ARTICLE)});
    } else if (n == "fetch_symbol_profile") {
        call.respond(Reply{true,
                           R"({"company_name":"Abcd Corp","country":"USA","is_etf":false,)"
                           R"("float_shares":12300000,"market_cap":250000000,"total_alerts":1,)"
                           R"("total_news":1,"first_alert":"2026-03-10T14:00:00Z"})"});
    } else if (n == "fetch_symbol_alerts") {
        call.respond(Reply{true, R"({"page":1,"pages":1,"total":1,"alerts":[{"timestamp":)"
                                 R"("2026-03-10T14:00:00Z","alert_type":"hod_break","price":4.25,)"
                                 R"("percent_move":12.5,"quality_tier":"A"}]})"});
    } else if (n == "fetch_symbol_news") {
        call.respond(Reply{true, R"({"page":1,"pages":1,"total":1,"articles":[{"article_id":"n1",)"
                                 R"("timestamp":"2026-03-10T14:00:00Z","source":"Benzinga",)"
                                 R"("headline":"Abcd Corp wins a large software contract"}]})"});
    } else if (n == "fetch_candles") {
        // Thirty one-minute bars, newest first, as the server sends them.
        std::string bars = "[";
        for (int i = 0; i < 30; ++i) {
            const double open = 4.0 + 0.05 * (i % 7);
            bars +=
                fmt::format(R"({}{{"ts":"2026-03-10T14:{:02}:00Z","open":{},"high":{},"low":{},)"
                            R"("close":{},"volume":{}}})",
                            i == 0 ? "" : ",", 59 - i, open, open + 0.1, open - 0.1,
                            open + (i % 2 == 0 ? 0.04 : -0.04), 1000 + 10 * i);
        }
        call.respond(Reply{true, bars + "]"});
    } else {
        return false;
    }
    return true;
}

std::size_t calls_seen(const std::string& name) {
    std::lock_guard lock(calls_mutex);
    return static_cast<std::size_t>(std::count(page_calls.begin(), page_calls.end(), name));
}

std::string run_checks(WebKitWebView* view, const std::string& phase,
                       const std::string& argument = {}) {
    const auto source = smoke_checks_js();
    const std::string body(reinterpret_cast<const char*>(source.data()), source.size());
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "phase", "s", phase.c_str());
    g_variant_dict_insert(&dict, "argument", "s", argument.c_str());
    // The page's waits end a little before the run's, so their checks still come back.
    g_variant_dict_insert(&dict, "msLeft", "d", std::max(0.0, ms_left() - 10000.0));
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&dict), nullptr,
        nullptr, nullptr,
        [](GObject* object, GAsyncResult* res, gpointer data) {
            auto& r = *static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), res, &error);
            if (value != nullptr) {
                char* text = jsc_value_to_string(value);
                r.text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                r.text = std::string("FAIL script: ") +
                         (error != nullptr ? error->message : "no result");
                g_clear_error(&error);
            }
            r.done = true;
        },
        &result);
    if (!pump_until([&] { return result.done; }, ms_left())) {
        return "FAIL script " + phase + ": no answer before the run's end, " +
               std::to_string(RUN_SECONDS) + " s after its start";
    }
    return result.text;
}

void record_lines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ok ", 0) == 0) {
            record(line.substr(3), true);
        } else if (line.rfind("step ", 0) == 0) {
            std::printf("%s\n", line.c_str()); // where the page got to, not a check
            std::fflush(stdout);
        } else if (line.rfind("FAIL ", 0) == 0) {
            const std::size_t colon = line.find(": ");
            record(line.substr(5, colon - 5), false,
                   colon == std::string::npos ? "" : line.substr(colon + 2));
        } else if (!line.empty()) {
            record("unexpected line", false, line);
        }
    }
}

// Put in the page before the bridge: notes the id of each call sent, counts the host's answers
// to each id at the answer function the bridge sets up, and keeps the Maps the bridge makes,
// where its calls wait for their answers.
constexpr std::string_view CALL_WATCHER = R"js((() => {
  "use strict";
  const BuiltinMap = Map;
  const define = Object.defineProperty;
  const seen = { sent: [], answers: new BuiltinMap(), bridgeMaps: [] };
  window.__smokeCalls = seen;
  // Until the bridge is in place, every Map made is one of its own.
  window.Map = class extends BuiltinMap {
    constructor(...entries) {
      super(...entries);
      seen.bridgeMaps.push(this);
    }
  };
  const channel = window.webkit.messageHandlers.ossivaneInvoke;
  const post = channel.postMessage;
  channel.postMessage = function (message) {
    if (message !== null && typeof message === "object" && typeof message.id === "string") {
      seen.sent.push({ id: message.id, cmd: message.cmd });
    }
    return post.call(this, message);
  };
  Object.defineProperty = function (target, name, descriptor) {
    if (target === window && name === "__ossivaneAnswer") {
      Object.defineProperty = define;
      window.Map = BuiltinMap;
      const answer = descriptor.value;
      const counted = (id, envelope) => {
        seen.answers.set(id, (seen.answers.get(id) || 0) + 1);
        return answer(id, envelope);
      };
      return define(target, name, { ...descriptor, value: counted });
    }
    return define(target, name, descriptor);
  };
})();
)js";

// The view runs its document-start scripts in the order they were added, and the bridge is the
// only one the window adds: the watcher goes in first, then the bridge again, placed as the
// window places it. The other runs keep the window's own.
void watch_calls(WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_remove_all_scripts(content);
    const std::string origin_pattern = std::string(PAGE_ORIGIN) + "/*";
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    for (const std::string_view source : {CALL_WATCHER, bridge_script()}) {
        WebKitUserScript* script = webkit_user_script_new(
            std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
}

void watch_loads(WebKitWebView* view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             load_finished = true;
                         }
                     }),
                     nullptr);
}

bool load_and_wait(MainWindow& window, const std::string& uri) {
    load_finished = false;
    load_page(window, uri);
    return pump_until([] { return load_finished; }, LOAD_MS);
}

// Loads the page again, as Reload in the view's own context menu does.
bool reload_and_wait(MainWindow& window) {
    load_finished = false;
    webkit_web_view_reload(main_window_view(window));
    return pump_until([] { return load_finished; }, LOAD_MS);
}

// What a load that did not finish had reached.
std::string load_state(MainWindow& window) {
    WebKitWebView* view = main_window_view(window);
    const char* uri = webkit_web_view_get_uri(view);
    return fmt::format("no load-finished; {} {}, {:.0f}% loaded", uri != nullptr ? uri : "no page",
                       webkit_web_view_is_loading(view) ? "still loading" : "not loading",
                       webkit_web_view_get_estimated_load_progress(view) * 100);
}

bool save_screenshot(WebKitWebView* view, const std::string& path) {
    struct Shot {
        bool done = false;
        bool saved = false;
        std::string path;
    } shot{false, false, path};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* res, gpointer data) {
            auto& s = *static_cast<Shot*>(data);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), res, nullptr);
            if (surface != nullptr) {
                s.saved =
                    cairo_surface_write_to_png(surface, s.path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            s.done = true;
        },
        &shot);
    pump_until([&] { return shot.done; }, WAIT_MS);
    return shot.saved;
}

// A key event as the window gets it from the display, focus where it is.
void send_key(GtkWindow* window, GdkEventType type, guint keyval, guint state = 0) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void send_ctrl_shift_i(GtkWindow* window) {
    send_key(window, GDK_KEY_PRESS, GDK_KEY_I, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
}

// A mouse click as the view gets it from the display, at a point of the view.
void send_click(WebKitWebView* view, double x, double y) {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// A plain letter key, pressed and released in the focused view.
void send_letter(GtkWindow* window) {
    send_key(window, GDK_KEY_PRESS, GDK_KEY_k);
    send_key(window, GDK_KEY_RELEASE, GDK_KEY_k);
}

// Page calls held by the late-answer run until its schedule answers them, and when the engine
// last had a value to carry between the page and the host.
std::mutex held_mutex;
std::map<std::string, Responder> held_calls;
std::size_t calls_held = 0;
std::atomic<gint64> last_engine_use{0};
constexpr std::size_t ANSWER_PADDING = 1 << 20;

void answer_held(const std::string& label) {
    // Taken out: like a command, the call keeps nothing of itself once answered.
    Responder respond;
    {
        std::lock_guard lock(held_mutex);
        respond = std::move(held_calls[label]);
        held_calls.erase(label);
    }
    std::printf("answer held call %s\n", label.c_str());
    std::fflush(stdout);
    // Answered from another thread, as the program's commands answer. A large answer, like a
    // page of alerts: its text is one block of memory, handed back to the system once freed, so
    // an engine that still reads it after that stops at once instead of reading stale bytes.
    const std::string answer = fmt::format(R"({{"label":"late {}","padding":"{}"}})", label,
                                           std::string(ANSWER_PADDING, '.'));
    std::thread([respond, answer] { respond(Reply{true, answer}); }).join();
    last_engine_use = g_get_monotonic_time();
}

bool late_dispatch(Invocation&& call) {
    last_engine_use = g_get_monotonic_time();
    if (call.name == "hold") {
        const std::string label = label_of(call.args_json); // {"label":"N"}
        {
            std::lock_guard lock(held_mutex);
            held_calls[label] = call.respond;
            ++calls_held;
        }
        if (label == "0") {
            answer_held(label);
        }
        return true;
    }
    return smoke_dispatch(std::move(call));
}

std::size_t held_count() {
    std::lock_guard lock(held_mutex);
    return calls_held;
}

} // namespace

// Page calls answered 0, 5, 15 and 30 s late, with clicks, key presses and other page calls
// meanwhile. The engine lets go of its own script context after ten seconds without a value to
// carry; the 30 s answer comes only once it has been that quiet for longer, and the run stays
// quiet as long again afterwards, so whatever the host still held of the old context is used and
// dropped after the engine moved on.
int late_answers() {
    StartOptions start;
    start.window.files = &smoke_page_files();
    start.window.dispatch = late_dispatch;
    start.window.console_to_stdout = true;
    MainWindow& window = *start_program(std::move(start)).window;
    GtkWindow* gtk_window = main_window_gtk(window);
    WebKitWebView* view = main_window_view(window);
    watch_loads(view);
    const bool loaded = load_and_wait(window, std::string(PAGE_START_URI));
    record("page loads", loaded, loaded ? "" : load_state(window));
    record_lines(run_checks(view, "late-start"));
    record("four calls held", pump_until([] { return held_count() == 4; }, WAIT_MS),
           std::to_string(held_count()) + " held");
    const gint64 t0 = g_get_monotonic_time();
    auto after = [t0](int seconds) {
        return g_get_monotonic_time() >= t0 + gint64{seconds} * 1000000;
    };
    auto quiet_for = [](int seconds) {
        return g_get_monotonic_time() >= last_engine_use.load() + gint64{seconds} * 1000000;
    };

    // Key presses throughout, and clicks where the page makes no call.
    struct Input {
        GtkWindow* window;
        WebKitWebView* view;
        int ticks = 0;
    } input{gtk_window, view};
    const guint typing = g_timeout_add(
        350,
        [](gpointer data) -> gboolean {
            auto& in = *static_cast<Input*>(data);
            send_letter(in.window);
            if (++in.ticks % 2 == 0) {
                send_click(in.view, 600, 500);
            }
            return G_SOURCE_CONTINUE;
        },
        &input);
    // The page calls "echo" for a click on its call button, at the view's top left corner.
    const auto click_call = [view] { send_click(view, 20, 20); };
    // Bounds: each step waits for the clock or the quiet it needs, never for the page.
    constexpr int STEP_MS = 120000;
    pump_until([&] { return after(2); }, STEP_MS);
    click_call();
    pump_until([&] { return after(3); }, STEP_MS);
    click_call();
    pump_until([&] { return after(5); }, STEP_MS);
    answer_held("5");
    pump_until([&] { return after(15); }, STEP_MS);
    answer_held("15");
    pump_until([&] { return after(16); }, STEP_MS);
    click_call();
    pump_until([&] { return after(17); }, STEP_MS);
    click_call();
    record("quiet before the last answer",
           pump_until([&] { return after(30) && quiet_for(12); }, STEP_MS), "calls kept coming");
    answer_held("30");
    record("quiet after the last answer", pump_until([&] { return quiet_for(12); }, STEP_MS),
           "calls kept coming");
    g_source_remove(typing);
    record_lines(run_checks(view, "late-result", std::to_string(input.ticks)));
    record_lines(run_checks(view, "late-again"));
    std::printf("host late answers: %d of %d checks passed\n", passed, passed + failed);
    return failed == 0 ? 0 : 1;
}

// A few live-looking events for the real page, newest last.
void emit_sample_stream(const EmitEvent& emit) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    struct Sample {
        const char* symbol;
        const char* type;
        const char* code;
        const char* tier;
        double price;
        double move;
        const char* country;
        const char* name;
    };
    const Sample samples[] = {
        {"KLTO", "volume_acceleration", "V", "C", 2.14, 6.1, "US", "Kalto Bio"},
        {"MXRA", "lod_bounce", "D", "B", 7.82, -3.4, "CA", "Maxera Mining"},
        {"QBNT", "squeeze", "S", "B", 11.05, 18.9, "IL", "Qubint Systems"},
        {"ABCD", "hod_break", "H", "A", 4.25, 12.5, "US", "Abcd Corp"},
    };
    emit("connection-status", R"({"connected":true,"protocol":"WebSocket"})");
    emit("pattern-connection-status", "true");
    emit("news-connection-status", "true");
    int i = 0;
    for (const Sample& a : samples) {
        const std::string time =
            fmt::format("{:%FT%T}Z", now - std::chrono::seconds(40 * (4 - i++)));
        emit("new-alert",
             fmt::format(
                 R"({{"timestamp":"{}","bar_timestamp":null,"symbol":"{}","alert_type":"{}",)"
                 R"("alert_type_code":"{}","price":{},"move_percent":{},"volume":254300,)"
                 R"("volume_display":"254K","volume_ratio":3.4,"tier_display":"{}",)"
                 R"("details":"Broke the high of day on rising volume","country":"{}",)"
                 R"("float_display":"12.3M","float_shares":12300000,"reverse_split_date":null,)"
                 R"("company_name":"{}","sector":"Technology","industry":"Software",)"
                 R"("data_source":"live","has_breaking_news":false,"break_count":2}})",
                 time, a.symbol, a.type, a.code, a.price, a.move, a.tier, a.country, a.name));
        if (std::string_view(a.tier) == "A") {
            emit("audio-alert", "null");
        }
    }
    const std::string time = fmt::format("{:%FT%T}Z", now);
    emit("new-pattern",
         fmt::format(R"({{"symbol":"ABCD","pattern_type":"bull_flag","direction":"bullish",)"
                     R"("entry_price":4.3,"stop_loss":4.0,"target":5.1,"tier":"A",)"
                     R"("confidence":0.82,"timestamp":"{}","timeframe":"5m","notes":null}})",
                     time));
    emit("new-news",
         fmt::format(R"({{"article_id":"n1","source":"Benzinga","symbols":["ABCD"],)"
                     R"("headline":"Abcd Corp wins a large software contract","summary":null,)"
                     R"("url":"https://example.com/n1","author":null,"timestamp":"{}",)"
                     R"("created_at":null}})",
                     time));
}

// The program's own page in the same host: it starts, shows its version and calls in order.
int real_page(const std::string& screenshot) {
    StartOptions start;
    start.window.dispatch = real_page_dispatch;
    start.window.console_to_stdout = true;
    MainWindow& window = *start_program(std::move(start)).window;
    WebKitWebView* view = main_window_view(window);
    watch_loads(view);
    // Records policy violations and uncaught errors from the very start of the document.
    WebKitUserScript* watcher = webkit_user_script_new(
        "window.__smokeProblems = [];"
        "document.addEventListener('securitypolicyviolation', (e) =>"
        "  window.__smokeProblems.push('policy ' + e.violatedDirective + ' ' + e.blockedURI));"
        "window.addEventListener('error', (e) => window.__smokeProblems.push('error ' + "
        "e.message));"
        "window.addEventListener('unhandledrejection', (e) =>"
        "  window.__smokeProblems.push('rejection ' + String(e.reason)));"
        // Keeps every audio context the page makes and counts its tones.
        "window.__smokeAudio = []; window.__smokeTones = 0;"
        "if (window.AudioContext) { const Made = window.AudioContext;"
        "  window.AudioContext = class extends Made {"
        "    constructor(...a) { super(...a); window.__smokeAudio.push(this); }"
        "    createOscillator() { window.__smokeTones++; return super.createOscillator(); } }; }",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), watcher);
    webkit_user_script_unref(watcher);

    const bool loaded = load_and_wait(window, std::string(PAGE_START_URI));
    record("page loads", loaded, loaded ? "" : load_state(window));
    record("start-up reaches its last poll",
           pump_until([] { return calls_seen("fetch_recent_news") == 1; }, WAIT_MS),
           "no fetch_recent_news");
    const std::vector<std::string> expected = {"get_version",
                                               "get_alerts",
                                               "get_connection_status",
                                               "get_pattern_connection_status",
                                               "get_news_connection_status",
                                               "get_settings",
                                               "fetch_recent_alerts",
                                               "fetch_recent_news"};
    std::string seen;
    {
        std::lock_guard lock(calls_mutex);
        for (const std::string& c : page_calls) {
            seen += c + " ";
        }
        record("start-up calls in order",
               page_calls.size() >= expected.size() &&
                   std::equal(expected.begin(), expected.end(), page_calls.begin()),
               seen);
    }
    record_lines(run_checks(view, "real"));
    std::thread([emit = main_window_emitter(window)] { emit_sample_stream(emit); }).join();
    record_lines(run_checks(view, "real-events"));
    // The stream above sounded one tier-A alert; a second must reuse its audio context.
    main_window_emitter(window)("audio-alert", "null");
    record_lines(run_checks(view, "real-audio"));
    record_lines(run_checks(view, "real-reader"));
    record_lines(run_checks(view, "real-dossier"));
    record("screenshot saved", save_screenshot(view, screenshot), screenshot);
    std::printf("host real page: %d of %d checks passed, screenshot %s\n", passed, passed + failed,
                screenshot.c_str());
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--late-answers") {
        return late_answers();
    }
    const bool real = argc > 1 && std::string(argv[1]) == "--real-page";
    const std::string screenshot = argc > (real ? 2 : 1) ? argv[real ? 2 : 1] : "host-smoke.png";
    if (real) {
        return real_page(screenshot);
    }

    StartOptions start;
    MainWindowOptions& options = start.window;
    options.files = &smoke_page_files();
    options.dispatch = smoke_dispatch;
    options.open_external = [](std::string_view uri) -> ossivane_core::Result<void> {
        std::lock_guard lock(seen_mutex);
        opened_uris.emplace_back(uri);
        return {};
    };
    options.navigation_refused = [](std::string_view uri) {
        std::lock_guard lock(seen_mutex);
        refused_uris.emplace_back(uri);
    };
    options.closed = [] { window_closed = true; };
    options.console_to_stdout = true;
    MainWindow& window = *start_program(std::move(start)).window;
    emit_event = main_window_emitter(window);
    const WindowOps ops = main_window_ops(window);
    GtkWindow* gtk_window = main_window_gtk(window);
    WebKitWebView* view = main_window_view(window);
    watch_loads(view);
    watch_calls(view);

    record("window title", std::string(gtk_window_get_title(gtk_window)) == "brimvatch Monitor",
           gtk_window_get_title(gtk_window));
    GdkPixbuf* icon = gtk_window_get_icon(gtk_window);
    record("window icon",
           icon != nullptr && gdk_pixbuf_get_width(icon) == 32 && gdk_pixbuf_get_height(icon) == 32,
           "missing or wrong size");

    const bool loaded = load_and_wait(window, std::string(PAGE_START_URI));
    record("page loads", loaded, loaded ? "" : load_state(window));
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    record("window size 1200 x 800", width == 1200 && height == 800,
           std::to_string(width) + " x " + std::to_string(height));

    record_lines(run_checks(view, "main"));
    record("screenshot saved", save_screenshot(view, screenshot), screenshot);

    gtk_window_resize(gtk_window, 300, 200);
    pump_until(
        [&] {
            gtk_window_get_size(gtk_window, &width, &height);
            return width != 1200;
        },
        WAIT_MS);
    gtk_window_get_size(gtk_window, &width, &height);
    record("window no smaller than 900 x 400", width == 900 && height == 400,
           std::to_string(width) + " x " + std::to_string(height));

    std::thread([ops] { ops.set_title("brimvatch Monitor vsmoke 1.0"); }).join();
    record("title set from another thread",
           pump_until(
               [&] {
                   return std::string(gtk_window_get_title(gtk_window)) ==
                          "brimvatch Monitor vsmoke 1.0";
               },
               WAIT_MS),
           gtk_window_get_title(gtk_window));

    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    std::thread([ops] { ops.open_devtools(); }).join();
    record("developer tools open on request",
           pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; },
                      WAIT_MS),
           "not open");
    record_lines(run_checks(view, "devtools"));
    record("page toggles developer tools",
           pump_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; },
                      WAIT_MS),
           "still open");

    // The host's own Ctrl+Shift+I toggles them, also from inside an input.
    record_lines(run_checks(view, "focus-input"));
    for (const bool open : {true, false}) {
        send_ctrl_shift_i(gtk_window);
        record(
            open ? "Ctrl+Shift+I in an input opens developer tools"
                 : "Ctrl+Shift+I again closes them",
            pump_until(
                [&] { return (webkit_web_inspector_get_web_view(inspector) != nullptr) == open; },
                WAIT_MS),
            open ? "not open" : "still open");
    }
    record_lines(run_checks(view, "keys-seen"));

    record_lines(run_checks(view, "navigate"));
    const bool refused =
        pump_until([] { return contains(refused_uris, "https://example.invalid/away"); }, WAIT_MS);
    record("foreign navigation refused", refused && is_page_origin(webkit_web_view_get_uri(view)),
           webkit_web_view_get_uri(view));
    record("refused navigation not opened outside",
           !contains(opened_uris, "https://example.invalid/away"), "opened");

    record_lines(run_checks(view, "link", "https://example.com/article?id=1"));
    record("web link opens in the browser",
           pump_until([] { return contains(opened_uris, "https://example.com/article?id=1"); },
                      WAIT_MS),
           "not opened");
    record_lines(run_checks(view, "link", "file:///etc/passwd"));
    // Clicks are handled in order: once a later web link is out, the file link was decided.
    record_lines(run_checks(view, "link", "https://example.com/after"));
    pump_until([] { return contains(opened_uris, "https://example.com/after"); }, WAIT_MS);
    record("file link neither shown nor opened",
           !contains(opened_uris, "file:///etc/passwd") &&
               is_page_origin(webkit_web_view_get_uri(view)),
           webkit_web_view_get_uri(view));

    // A page reloaded while a call of its is held: the new page's call of the same number must
    // not take the old one's answer.
    const bool fresh = load_and_wait(window, std::string(PAGE_START_URI));
    record("page loads again", fresh, fresh ? "" : load_state(window));
    record_lines(run_checks(view, "reload-old"));
    const bool reloaded = reload_and_wait(window);
    record("page reloads", reloaded, reloaded ? "" : load_state(window));
    record_lines(run_checks(view, "reload-new"));

    const int versions_before = version_calls.load();
    const bool changed_loaded = load_and_wait(window, "ossivane://localhost/tampered.html");
    record("changed page loads", changed_loaded, changed_loaded ? "" : load_state(window));
    record_lines(run_checks(view, "tampered"));
    record("changed inline script made no call", version_calls.load() == versions_before,
           std::to_string(version_calls.load() - versions_before) + " calls");

    std::thread([ops] { ops.close(); }).join();
    record("window closes on request", pump_until([] { return window_closed; }, WAIT_MS),
           "still open");

    std::printf("host smoke: %d of %d checks passed, screenshot %s\n", passed, passed + failed,
                screenshot.c_str());
    return failed == 0 ? 0 : 1;
}
