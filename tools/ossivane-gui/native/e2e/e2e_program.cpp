// The end-to-end test program: the real program (window, page, shell, streams, REST, keyring)
// started the way ossivane-gui starts, against the local market server in a child process, with
// checks from outside (events leaving the native side, the server's request log, files) and
// from inside the page (scripts run in the web engine). Test-only: it links the test CA seam.
//
//   ossivane_gui_e2e live   SERVER SCRATCH KEY   alerts, sound, panes, key, reconnect, close
//   ossivane_gui_e2e cached SERVER SCRATCH KEY   the next start shows the cached alerts
//   ossivane_gui_e2e bench  SERVER SCRATCH SIZE  figures beside the floor program's ("full",
//   "quick", "memory": the memory figures alone, "idle": start-up and idle alone, or "rows": the
//   send-to-row and burst figures alone, "flood": the 20,000/s flood alone, or "startup": the
//   start-up figure alone)
//
// Prints one line per check and exits 0 when all passed. Never prints the key.

#include "app_config.hpp"
#include "e2e_harness.hpp"
#include "main_window.hpp"
#include "market_fixtures.hpp"
#include "program_start.hpp"
#include "runtime/log.hpp"
#include "settings/settings_json.hpp"
#include "shell/shell.hpp"
#include "test_certs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtk/gtk.h>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace ossivane_gui;
using namespace ossivane_e2e;
namespace fs = std::filesystem;

namespace {

// The bound of every wait for a condition: met within seconds on a quiet machine, and only a
// failure once nothing has moved for this long (a loaded machine lags by tens of seconds).
constexpr int WAIT_MS = 60000;

// The live server's pace. A full drawing of the table shows the newest 200 alerts: at two a second
// a page that takes over a minute to start on a loaded machine still draws every alert sent
// meanwhile (at seven a second, half a minute of start-up pushed the first ones out).
constexpr int ALERT_INTERVAL_MS = 500;

int passed = 0;
int failed = 0;

// Each line carries the seconds since start: on a loaded machine they show what took long.
void record(const std::string& name, bool ok, const std::string& detail = {}) {
    const double at = ms_since_process_start() / 1000;
    if (ok) {
        ++passed;
        std::printf("ok %s [%.1f s]\n", name.c_str(), at);
    } else {
        ++failed;
        std::printf("FAIL %s: %s [%.1f s]\n", name.c_str(), detail.c_str(), at);
    }
    std::fflush(stdout);
}

MarketServer server;

// ------------------------------------------------------------------------------------------
// Events as the native side sends them to the page

std::mutex events_mutex;
std::vector<std::pair<std::string, std::string>> events;
std::map<std::string, std::size_t, std::less<>> event_totals;
// The figures count events only: a flood's payloads kept here would be counted as the program's.
bool keep_event_payloads = true;

std::size_t event_count(std::string_view name, std::string_view part = {}) {
    std::lock_guard lock(events_mutex);
    if (part.empty()) {
        const auto found = event_totals.find(name);
        return found == event_totals.end() ? 0 : found->second;
    }
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
        return e.first == name && e.second.find(part) != std::string::npos;
    }));
}

std::string field_of(const std::string& json, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":\"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
}

// An alert as the table shows it: symbol, time and details (the details carry the server's running
// number, so no two alerts of one server look alike, even within one second).
std::string row_identity(const std::string& payload) {
    return field_of(payload, "symbol") + " " + field_of(payload, "timestamp") + " " +
           field_of(payload, "details");
}

// The identities of the "new-alert" payloads so far, from the `from`-th on, as a JavaScript array.
std::string sent_alerts(std::size_t from = 0) {
    std::lock_guard lock(events_mutex);
    std::string out = "[";
    std::size_t n = 0;
    for (const auto& [name, payload] : events) {
        if (name == "new-alert" && n++ >= from) {
            out += (out.size() > 1 ? "," : "") + js_string(row_identity(payload));
        }
    }
    return out + "]";
}

// Answers "yes" when every alert of `wanted` (identities) is a row of the table, else what is
// missing. The table puts in the document only the rows near its view, and alerts that came later
// push a row out of reach, so the view is scrolled through the whole table.
std::string rows_of_script(const std::string& wanted) {
    return "const wanted = " + wanted + ";" + R"js(
const box = document.querySelector(".table-container");
const kept = box.scrollTop;
const seen = new Set();
for (let top = 0; ; top += Math.max(1, box.clientHeight / 2)) {
  box.scrollTop = top;
  box.dispatchEvent(new Event("scroll"));
  for (const row of document.querySelectorAll("#alert-tbody tr.alert-row-2")) {
    const details = row.querySelector("td.details")?.firstChild?.textContent.trim();
    seen.add(`${row.dataset.symbol} ${row.dataset.alertTimestamp} ${details}`);
  }
  if (top >= box.scrollHeight) break;
}
box.scrollTop = kept;
box.dispatchEvent(new Event("scroll"));
const missing = wanted.filter((alert) => !seen.has(alert));
return missing.length === 0 ? "yes" :
  `${missing.length} of ${wanted.length} missing among the ${seen.size} rows, first ${missing[0]}`;)js";
}

// Polls the table until it holds a row of every alert of `wanted`.
bool rows_shown(WebKitWebView* view, const std::string& wanted, std::string& detail) {
    const std::string script = rows_of_script(wanted);
    if (page_until(view, script, WAIT_MS, detail)) {
        return true;
    }
    // The last poll may have run out of time: what is missing, in an answer of its own.
    detail = page_eval(view, script);
    return false;
}

// The "timestamp" of the last "new-alert" payload.
std::string last_alert_timestamp() {
    std::lock_guard lock(events_mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->first != "new-alert") {
            continue;
        }
        constexpr std::string_view key = "\"timestamp\":\"";
        const std::size_t at = it->second.find(key);
        if (at != std::string::npos) {
            const std::size_t from = at + key.size();
            return it->second.substr(from, it->second.find('"', from) - from);
        }
    }
    return {};
}

// ------------------------------------------------------------------------------------------
// The program, built as ossivane-gui builds it

struct RunningProgram {
    App* app = nullptr;
    MainWindow* window = nullptr;
    bool loaded = false;
};

RunningProgram program;

void write_settings(const std::string& api_url) {
    const char* base = g_get_user_config_dir();
    const fs::path folder = fs::path(base) / "ossivane-gui";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // The built-in settings with this server's address and the panes not following the symbol.
    RuntimeSettings settings;
    settings.api_url = api_url;
    settings.filter_news_by_symbol = false;
    settings.filter_patterns_by_symbol = false;
    std::ofstream out(folder / "settings.json");
    out << write_settings_indented(settings);
}

// The program's own start-up, with the figures' hooks: every event is counted on its way.
WebKitWebView* start_e2e_program(const std::function<void()>& on_closed) {
    static std::function<void()> closed_job;
    closed_job = on_closed;
    StartOptions options;
    options.watch_events = [](EmitEvent page_emit) -> EmitEvent {
        return [page_emit](std::string_view name, std::string payload) {
            {
                std::lock_guard lock(events_mutex);
                auto total = event_totals.find(name);
                if (total == event_totals.end()) {
                    total = event_totals.emplace(std::string(name), 0).first;
                }
                ++total->second;
                if (keep_event_payloads) {
                    events.emplace_back(std::string(name), payload);
                }
            }
            page_emit(name, std::move(payload));
        };
    };
    options.after_exit = [](App&) { closed_job(); };
    options.window.page_file_answered = [](std::string_view uri) {
        const std::string_view file = uri.substr(uri.rfind('/') + 1);
        note_startup_step(file.empty() ? "index.html" : std::string(file));
    };
    options.setup_done = [] { note_startup_step("setup done"); };
    // The page's first calls, each noted when its answer leaves for the page.
    options.watch_calls = [](Invocation& call) {
        static int traced = 0;
        if (traced++ >= 16) {
            return;
        }
        note_startup_step(call.name + " asked");
        call.respond = [name = call.name, respond = std::move(call.respond)](Reply reply) {
            note_startup_step(name + " answered");
            respond(std::move(reply));
        };
    };
    const ossivane_gui::Program started = ossivane_gui::start_program(std::move(options));
    program.window = started.window;
    program.app = started.app;
    note_startup_step("window made");
    WebKitWebView* view = main_window_view(*program.window);
    trace_loads(view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             program.loaded = true;
                         }
                     }),
                     nullptr);
    return view;
}

// Closes the window as the user does; the exit hook writes the cache and ends the process.
[[noreturn]] void close_window() {
    gtk_window_close(main_window_gtk(*program.window));
    pump_until([] { return false; }, WAIT_MS);
    std::printf("FAIL closing the window did not end the program\n");
    std::exit(1);
}

std::string scratch_dir;

// After the exit hook has written the cache.
void finish_on_close() {
    std::printf("e2e: %d of %d checks passed\n", passed, passed + failed);
    end_process(*program.app, failed == 0 ? 0 : 1);
}

// ------------------------------------------------------------------------------------------
// Phases

int live_phase(const std::string& key) {
    // The QUIC alert stream is always verified: this test build trusts its own test CA.
    ossivane_core::testing::trust_test_ca();
    server.quic_cert = ossivane_core::testing::test_certs().localhost.cert;
    server.quic_key = ossivane_core::testing::test_certs().localhost.key;
    record("market server starts", server.start(0, ALERT_INTERVAL_MS) && !server.quic_url.empty(),
           "no listening line");
    if (server.pid < 0) {
        return 1;
    }
    write_settings(server.origin());
    WebKitWebView* view = start_e2e_program(finish_on_close);
    record("page loads", pump_until([] { return program.loaded; }, WAIT_MS), "no load-finished");
    std::string last;
    page_until(view, "return typeof window.ossivaneBridge === 'object' ? 'yes' : 'no';", WAIT_MS,
               last);
    // A listener of our own counts the sound requests the page receives.
    page_eval(view, "window.__e2eAudio = 0;"
                    "await window.ossivaneBridge.listen('audio-alert', () => window.__e2eAudio++);"
                    "return 'ok';");

    // Alerts over WebSocket reach the table.
    record("alert stream connects over WebSocket",
           pump_until([] { return event_count("connection-status", "\"connected\":true") > 0; },
                      WAIT_MS),
           "no connection-status true");
    record("alerts leave the native side",
           pump_until([] { return event_count("new-alert") >= 3; }, WAIT_MS), "fewer than 3");
    // Those sent before the page listened come with its first poll, the rest as events.
    record("every alert sent while the page started is a row of the table",
           rows_shown(view, sent_alerts(), last), last);
    record("tier-A alerts raise audio-alert",
           pump_until([] { return event_count("audio-alert") > 0; }, WAIT_MS) &&
               page_until(view, "return window.__e2eAudio > 0 ? 'yes' : 'no';", WAIT_MS, last),
           "no audio-alert reached the page");
    // One snapshot: the sound of the last tier-A alert may still be on its way.
    std::size_t tier_a = 0;
    std::size_t sounds = 0;
    {
        std::lock_guard lock(events_mutex);
        for (const auto& e : events) {
            tier_a +=
                e.first == "new-alert" && e.second.find("\"tier\":\"A\"") != std::string::npos;
            sounds += e.first == "audio-alert";
        }
    }
    record("audio-alert only for tier A", sounds <= tier_a && sounds + 1 >= tier_a,
           std::to_string(sounds) + " sounds for " + std::to_string(tier_a) + " tier-A alerts");

    // Patterns and news reach their panes.
    record("pattern alerts reach the pattern pane",
           pump_until([] { return event_count("new-pattern") > 0; }, WAIT_MS) &&
               page_until(view,
                          "return document.querySelectorAll('#pattern-list [data-symbol]').length"
                          " > 0 ? 'yes' : 'no';",
                          WAIT_MS, last),
           "pattern list empty");
    record("news reach the news pane",
           pump_until([] { return event_count("new-news") > 0; }, WAIT_MS) &&
               page_until(view,
                          "return document.querySelectorAll('#news-list [data-article-id]').length"
                          " > 0 ? 'yes' : 'no';",
                          WAIT_MS, last),
           "news list empty");

    // The key entered in the settings reaches the server where it belongs.
    const std::string set_key =
        "const s = await window.ossivaneBridge.invoke('get_settings');"
        "s.api_key = " +
        js_string(key) +
        ";"
        "await window.ossivaneBridge.invoke('update_settings', { settings: s });"
        "await window.ossivaneBridge.invoke('fetch_recent_alerts', { limit: 5 });"
        "return 'done';";
    record("update_settings with a key", page_eval(view, set_key) == "done", "call failed");
    const std::string query = "api_key=" + key;
    for (const char* stream : {"/api/ws/alerts?", "/api/ws/patterns?", "/api/ws/news?"}) {
        record(std::string("key as query parameter of ") + stream,
               pump_until(
                   [&] {
                       return server.seen([&](const std::string& l) {
                           return l.find(stream) != std::string::npos &&
                                  l.find(query) != std::string::npos;
                       });
                   },
                   WAIT_MS),
               "no reconnection with the key");
    }
    record("key in the X-API-Key header of REST requests", server.seen([&](const std::string& l) {
        return l.rfind("GET /api/alerts/recent?limit=5 key=" + key, 0) == 0;
    }),
           "no request with the header");
    record("key never in a REST address or a stream header",
           !server.seen([&](const std::string& l) {
               const bool stream = l.find("/api/ws/") != std::string::npos;
               return (!stream && l.find(query) != std::string::npos) ||
                      (stream && l.find(" key=-") == std::string::npos);
           }),
           "misplaced key");

    // A symbol dossier opens from an alert row: profile, histories and a painted candle chart.
    const std::string dossier = R"js(
const until = async (f, ms) => {
  const end = Date.now() + ms;
  while (!f() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  return f();
};
const row = document.querySelector('#alert-tbody tr[data-symbol="ABCD"]');
if (!row) return "no ABCD row";
row.cells[0].click();
const status = document.getElementById("dossier-chart-status");
if (!(await until(() => /^\d+ bars/.test(status.textContent), 45000))) {
  return "chart status " + JSON.stringify(status.textContent) + ", loading " +
    JSON.stringify(document.getElementById("dossier-loading").textContent);
}
if (document.getElementById("dossier-symbol-title").textContent !== "ABCD") return "wrong title";
const items = document.querySelectorAll("#dossier-profile .dossier-profile-item").length;
if (items !== 14) return items + " profile items";
if (document.getElementById("dossier-alerts").children.length === 0) return "no alert history";
if (document.getElementById("dossier-news").children.length === 0) return "no news history";
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const painted = [...document.querySelectorAll("#dossier-chart canvas")].filter((canvas) => {
  const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  for (let i = 4; i < data.length; i += 4) {
    if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2]) return true;
  }
  return false;
}).length;
if (painted === 0) return "chart not painted";
document.getElementById("dossier-close").click();
return "yes";
)js";
    const std::string opened = page_eval(view, dossier);
    record("a symbol dossier opens with its chart", opened == "yes", opened);
    for (const char* request :
         {"GET /api/symbols/ABCD/profile key=", "GET /api/symbols/ABCD/alerts?page=1&per_page=",
          "GET /api/symbols/ABCD/news?page=1&per_page=",
          "GET /api/candles/ABCD?timeframe=5s&limit="}) {
        record(std::string("dossier request with the key: ") + request,
               server.seen([&](const std::string& l) {
                   return l.rfind(request, 0) == 0 && l.ends_with(" key=" + key);
               }),
               "not in the request log");
    }

    // A killed server: the program reports the loss and reconnects to the restarted one.
    const std::size_t down_before = event_count("connection-status", "\"connected\":false");
    const std::size_t up_before = event_count("connection-status", "\"connected\":true");
    const int port = server.port;
    server.stop();
    record("server loss reported",
           pump_until(
               [&] {
                   return event_count("connection-status", "\"connected\":false") > down_before &&
                          event_count("pattern-connection-status", "false") > 0 &&
                          event_count("news-connection-status", "false") > 0;
               },
               WAIT_MS),
           "no disconnected status");
    record("market server restarts on its port", server.start(port, ALERT_INTERVAL_MS),
           "port busy?");
    const std::size_t alerts_before = event_count("new-alert");
    record("program reconnects after the restart",
           pump_until(
               [&] {
                   return event_count("connection-status", "\"connected\":true") > up_before &&
                          event_count("new-alert") > alerts_before + 2;
               },
               WAIT_MS),
           "no new connection");
    // A protocol switch in the settings moves the alert stream to QUIC, with the same key.
    const std::size_t quic_up = event_count("connection-status", "QUIC");
    const std::string to_quic =
        "const s = await window.ossivaneBridge.invoke('get_settings');"
        "s.protocol = 'quic'; s.quic_url = " +
        js_string(server.quic_url) +
        ";"
        "await window.ossivaneBridge.invoke('update_settings', { settings: s });"
        "return 'done';";
    record("update_settings to QUIC", page_eval(view, to_quic) == "done", "call failed");
    record("alert stream connects over QUIC",
           pump_until([&] { return event_count("connection-status", "QUIC") > quic_up; }, WAIT_MS),
           "no QUIC connection-status");
    record("key in the QUIC authentication request",
           pump_until(
               [&] {
                   return server.seen([&](const std::string& l) {
                       return l.rfind("QUIC {\"action\":\"auth\",\"api_key\":" + js_string(key),
                                      0) == 0;
                   });
               },
               WAIT_MS),
           "no authentication with the key");
    const std::size_t before_quic = event_count("new-alert");
    record("alerts arrive over QUIC",
           pump_until([&] { return event_count("new-alert") >= before_quic + 3; }, WAIT_MS),
           "no alerts after the switch");
    record("alerts over QUIC are rows of the table",
           rows_shown(view, sent_alerts(before_quic), last), last);

    // A page script that answers after its caller gave up: the late answer must find its
    // result still alive, and the next script must get its own answer.
    const std::string given_up =
        page_eval(view, "await new Promise((r) => setTimeout(r, 1500)); return 'late';", 200);
    pump_until([] { return false; }, 3000);
    const std::string after = page_eval(view, "return 'next';");
    record("a script's late answer after its caller gave up harms nothing",
           given_up.starts_with("error: no answer") && after == "next",
           "gave up with '" + given_up + "', then '" + after + "'");

    // Closing the window writes the cache: the next start shows the newest of these alerts.
    // Back on WebSocket first: a killed server's loss shows there at once (over QUIC only after
    // the idle timeout), and once it is reported every alert the server sent has been handled.
    const std::size_t ws_up = event_count("connection-status", "WebSocket");
    const std::string to_ws =
        "const s = await window.ossivaneBridge.invoke('get_settings');"
        "s.protocol = 'ws';"
        "await window.ossivaneBridge.invoke('update_settings', { settings: s });"
        "return 'done';";
    record("update_settings back to WebSocket", page_eval(view, to_ws) == "done", "call failed");
    record(
        "alert stream back on WebSocket",
        pump_until([&] { return event_count("connection-status", "WebSocket") > ws_up; }, WAIT_MS),
        "no WebSocket connection-status");
    const std::size_t down = event_count("connection-status", "\"connected\":false");
    server.stop();
    record(
        "server loss reported before closing",
        pump_until([&] { return event_count("connection-status", "\"connected\":false") > down; },
                   WAIT_MS),
        "no disconnected status");
    std::ofstream(scratch_dir + "/alerts-seen.txt")
        << event_count("new-alert") << ' ' << last_alert_timestamp() << '\n';
    close_window();
}

int cached_phase() {
    // No server runs: the saved address points at a closed port, so only the cache can fill the
    // table.
    const fs::path cache = fs::path(g_get_user_config_dir()) / "ossivane-gui" / "alert_cache.json";
    record("alert cache written on close", fs::exists(cache), cache.string());
    WebKitWebView* view = start_e2e_program(finish_on_close);
    record("page loads", pump_until([] { return program.loaded; }, WAIT_MS), "no load-finished");
    std::string last;
    record("cached alerts shown at the next start",
           page_until(view,
                      "return document.querySelectorAll('#alert-tbody tr[data-symbol]').length"
                      " > 0 ? 'yes' : 'no';",
                      WAIT_MS, last),
           "table empty: " + last);
    // The cache holds the newest 100 alerts of the last run, newest first.
    std::size_t seen = 0;
    std::string newest;
    std::ifstream(scratch_dir + "/alerts-seen.txt") >> seen >> newest;
    std::string text;
    {
        std::ifstream in(cache);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t cached = 0;
    for (std::size_t at = text.find("\"alert_type_code\""); at != std::string::npos;
         at = text.find("\"alert_type_code\"", at + 1)) {
        ++cached;
    }
    const std::size_t first = text.find("\"timestamp\":\"");
    const std::string first_stamp =
        first == std::string::npos
            ? ""
            : text.substr(first + 13, text.find('"', first + 13) - first - 13);
    record("the cache holds the newest alerts of the last run",
           seen > 0 && cached == std::min<std::size_t>(seen, 100) && first_stamp == newest,
           fmt::format("{} cached of {}, newest {} against {}", cached, seen, first_stamp, newest));
    // The table draws only the rows near its view, so the view is scrolled through the table.
    const std::string rows = page_eval(view, R"js(
const box = document.querySelector('.table-container');
const seen = new Set();
for (let top = 0; ; top += Math.max(1, box.clientHeight / 2)) {
  box.scrollTop = top;
  box.dispatchEvent(new Event('scroll'));
  for (const row of document.querySelectorAll('#alert-tbody tr.alert-row-1[data-symbol]'))
    seen.add(`${row.dataset.symbol} ${row.dataset.alertTimestamp} ${row.textContent}`);
  if (top >= box.scrollHeight) break;
}
box.scrollTop = 0;
box.dispatchEvent(new Event('scroll'));
return String(seen.size);)js");
    record("every cached alert is a row", rows == std::to_string(cached),
           fmt::format("{} in the cache, {} rows", cached, rows));
    record("no alert arrived from a stream", event_count("new-alert") == 0,
           std::to_string(event_count("new-alert")));
    close_window();
}

// ------------------------------------------------------------------------------------------
// Figures (not a test), taken the way the floor program takes its own

int bench_phase(const std::string& sizes_name) {
    keep_event_payloads = false;
    BenchSizes sizes;
    if (!bench_sizes(sizes_name, sizes)) {
        std::printf("FAIL sizes %s: full, quick, memory, idle, rows, flood or startup\n",
                    sizes_name.c_str());
        return 2;
    }
    // The stream the window starts with; the figures move it from server to server.
    // Its start is the harness's, not the program's: taken out of the start-up figure.
    const double before_server_ms = ms_since_process_start();
    MarketServer first;
    first.program = server.program;
    first.extra = {"--alerts-only"};
    if (!first.start(0, 1000)) {
        std::printf("FAIL market server\n");
        return 1;
    }
    write_settings(first.origin());
    const double server_ms = ms_since_process_start() - before_server_ms;
    static bool ok = false;
    // What the process took before its own start-up (loading, linking), the harness's left out.
    note_startup_step("main");
    WebKitWebView* view = start_e2e_program([] { end_process(*program.app, ok ? 0 : 1); });
    const double first_paint_ms = wait_first_paint(view, program.loaded) - server_ms;
    BenchSubject subject;
    subject.name = "program";
    subject.view = view;
    subject.leave_out = {first.pid};
    subject.trace_offset_ms = server_ms;
    subject.move_to = [view](const std::string& origin) {
        page_eval(view,
                  "const s = await window.ossivaneBridge.invoke('get_settings');"
                  "s.api_url = " +
                      js_string(origin) +
                      ";"
                      "await window.ossivaneBridge.invoke('update_settings', { settings: s });"
                      "return 'done';",
                  60000);
    };
    // Counted where the page takes them, as the floor counts its own: a handler of its own beside
    // the page's, and the events the host folded into one count under a flood.
    page_eval(view, R"js(
window.__total = 0;
await window.ossivaneBridge.listen("new-alert", (alert) => {
  window.__total++;
  if (window.__watchReceived) window.__watchReceived(alert && alert.company_name);
});
await window.ossivaneBridge.listen("events-skipped", (s) => {
  if (s && s.name === "new-alert" && Number.isInteger(s.count)) window.__total += s.count;
});
return "ok";)js");
    subject.arrived = page_count_poller(view, "return String(window.__total);");
    subject.command_script = "const t = performance.now();"
                             "await window.ossivaneBridge.invoke('get_settings');"
                             "return String(Math.round(performance.now() - t));";
    // The counters count the newest max_alerts (1000) alerts: the script's kinds in turn.
    subject.counted_script = [](std::size_t sent) {
        std::map<std::string, std::size_t> kinds;
        for (std::size_t n = sent - std::min<std::size_t>(sent, 1000); n < sent; ++n) {
            ++kinds[ossivane_market::KINDS[n % ossivane_market::KINDS.size()].type];
        }
        return fmt::format(R"js(
const got = (id) => document.getElementById(id).textContent;
const want = {{ "stat-total-count": {}, "stat-hod-count": {}, "stat-vol-count": {},
  "stat-sq-count": {}, "stat-lod-bnc-count": {} }};
const wrong = Object.entries(want).filter(([id, n]) => got(id) !== String(n));
return wrong.length === 0 ? "yes" : wrong.map(([id, n]) => `${{id}} ${{got(id)}} not ${{n}}`).join(", ");)js",
                           std::min<std::size_t>(sent, 1000), kinds["hod_break"],
                           kinds["volume_acceleration"], kinds["squeeze"], kinds["lod_bounce"]);
    };
    // The store keeps the newest max_alerts of them, newest first, none missing.
    subject.after_flood = [view](std::size_t sent) {
        const std::string kept = page_eval(view,
                                           fmt::format(R"js(
const rows = await window.ossivaneBridge.invoke('get_alerts');
const numbers = rows.map((r) => Number(/alert (\d+)$/.exec(r.details)?.[1]));
const gaps = numbers.filter((n, i) => i > 0 && n !== numbers[i - 1] - 1).length;
return `${{rows.length}} kept, newest #${{numbers[0]}} of #{}, ${{gaps}} gaps`;)js",
                                                       sent - 1),
                                           60000);
        std::printf("bench program 20,000/s: the store after the flood: %s\n", kept.c_str());
    };
    ok = run_figures(subject, server.program, first_paint_ms, sizes);
    first.stop();
    close_window();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ossivane_gui_e2e live|cached SERVER SCRATCH KEY\n");
        return 2;
    }
    const std::string phase = argv[1];
    server.program = argv[2];
    scratch_dir = argv[3];
    server.request_log = scratch_dir + "/requests.log";
    const std::string key = argv[4];
    if (phase == "live") {
        return live_phase(key);
    }
    if (phase == "bench") {
        return bench_phase(key); // the last argument: the sizes' name
    }
    if (phase == "cached") {
        return cached_phase();
    }
    return 2;
}
