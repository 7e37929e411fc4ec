/*
 * Drives end-to-end benchmarks of a WebKitGTK window: it spins the GLib main loop until a
 * condition holds or time runs out, runs function bodies in the page and waits for their string
 * results, spawns a market server child and reads its port from its first output line, and reads
 * /proc to measure the memory, CPU and context switches of this process tree. run_figures ties
 * these together. It starts servers in turn (idle, quiet, steady, burst, a 2,000/s flood, a
 * 20,000/s flood), points the subject at each origin, installs WATCH_SCRIPT to time rows from send
 * to paint, and prints one "bench" line per figure. The pid of each spawned server joins the
 * leave-out list, so server processes stay out of the window's figures. Start-up steps are
 * collected under a mutex by note_startup_step and by load-changed signals, then read back by
 * startup_trace.
 */
#include "e2e_harness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ossivane_e2e {

namespace fs = std::filesystem;

bool pump_until(const std::function<bool()>& done, int ms) {
    // The deadline is in microseconds, the unit of g_get_monotonic_time.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
    // g_main_context_iteration may block indefinitely; this 20 ms repeating timer wakes it, so the
    // deadline and done() are rechecked at least that often.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    // Rechecks done() after the loop, so a condition met exactly at the deadline still counts as
    // success.
    return done();
}

namespace {

// Held through a shared_ptr by both page_eval and eval_finished, so the callback can still write
// to it after page_eval has timed out and returned.
struct EvalResult {
    bool done = false;
    std::string text;
};

void eval_finished(GObject* object, GAsyncResult* res, gpointer data) {
    // Shared with the caller, who may have given up and returned long ago.
    const std::unique_ptr<std::shared_ptr<EvalResult>> owner(
        static_cast<std::shared_ptr<EvalResult>*>(data));
    EvalResult& r = **owner;
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), res, &error);
    if (value != nullptr) {
        char* text = jsc_value_to_string(value);
        r.text = text;
        g_free(text);
        g_object_unref(value);
    } else {
        // A failed or cancelled call gives text starting with "error: ", the same prefix page_eval
        // uses for a timeout.
        r.text = std::string("error: ") + (error != nullptr ? error->message : "?");
        g_clear_error(&error);
    }
    r.done = true;
}

} // namespace

// The body is a JavaScript function body, so it must use return to produce a value; the result is
// that value converted to a string, or text starting with "error: " on failure or timeout.
std::string page_eval(WebKitWebView* view, const std::string& body, int ms) {
    auto result = std::make_shared<EvalResult>();
    GCancellable* cancellable = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        cancellable, eval_finished, new std::shared_ptr<EvalResult>(result));
    const bool answered = pump_until([&] { return result->done; }, ms);
    if (!answered) {
        // Cancels the pending call on timeout; the completion callback still runs later and writes
        // into the shared result, which nobody reads.
        g_cancellable_cancel(cancellable);
    }
    g_object_unref(cancellable);
    return answered ? result->text : fmt::format("error: no answer within {} ms", ms);
}

// Re-evaluates body until it returns exactly "yes", and keeps the last answer in last for
// reporting. Each evaluation gets the time that remains, at least 1 ms: with ms = 120000 and a
// first call that takes 30 s, the second gets about 90000.
bool page_until(WebKitWebView* view, const std::string& body, int ms, std::string& last) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
    do {
        last = page_eval(view, body,
                         std::max(1, static_cast<int>((end - g_get_monotonic_time()) / 1000)));
        if (last == "yes") {
            return true;
        }
        // A never-true condition turns this into a 100 ms pause that keeps the main loop running
        // between attempts.
        pump_until([] { return false; }, 100);
    } while (g_get_monotonic_time() < end);
    return false;
}

// Wraps text in double quotes and escapes only quotes and backslashes; for example, a"b becomes
// "a\"b".
std::string js_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

// ------------------------------------------------------------------------------------------

bool MarketServer::start(int wanted_port, int interval_ms) {
    // The child's stdout goes into this pipe; only its first line is read, to learn the actual
    // ports.
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write end becomes stdout and both original pipe descriptors are closed, so
    // the parent's read end sees EOF when the child exits.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The window's own connections stay with it: a server holding one would keep it open after
    // the window closed it, and its data would wake the window's network threads every second.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The port actually used is taken from the server's output line, not from wanted_port; the
    // parent pid is passed to the server as well.
    std::vector<std::string> args{program,
                                  "--port",
                                  std::to_string(wanted_port),
                                  "--interval-ms",
                                  std::to_string(interval_ms),
                                  "--parent-pid",
                                  std::to_string(getpid())};
    if (!request_log.empty()) {
        args.insert(args.end(), {"--request-log", request_log});
    }
    if (!quic_cert.empty()) {
        args.insert(args.end(), {"--quic-cert", quic_cert, "--quic-key", quic_key});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive until posix_spawn returns.
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once, so read returns 0 once the child closes stdout or
    // exits, rather than waiting for the full bound.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid = -1;
        return false;
    }
    // The line comes at once on a quiet machine; the bound is for a loaded one.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads until a newline or the 60 s bound; the 200 ms poll timeout makes sure the deadline is
    // rechecked.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        // EOF or a read error ends the wait early; the partial line then fails the prefix test
        // below.
        if (n <= 0) {
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // "listening on http://127.0.0.1:PORT[ quic://127.0.0.1:PORT]"
    constexpr std::string_view head = "listening on http://127.0.0.1:";
    // Anything other than the expected prefix, including a timeout with no output, kills the child
    // and reports failure.
    if (line.rfind(head, 0) != 0) {
        stop();
        return false;
    }
    port = std::stoi(line.substr(head.size()));
    const std::size_t quic = line.find(" quic://");
    quic_url = quic == std::string::npos ? std::string()
                                         : line.substr(quic + 1, line.find('\n') - quic - 1);
    return true;
}

// Kills with SIGKILL and reaps the child so no zombie is left; resetting pid makes further calls
// no-ops.
void MarketServer::stop() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

std::string MarketServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port);
}

// Re-reads the log file on each call; a missing or unreadable log gives an empty list.
std::vector<std::string> MarketServer::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(request_log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool MarketServer::seen(const std::function<bool(const std::string&)>& match) const {
    const auto lines = requests();
    return std::any_of(lines.begin(), lines.end(), match);
}

// ------------------------------------------------------------------------------------------

namespace {

struct Process {
    pid_t pid;
    std::string name;
};

// This process and every process below it, the subtrees of `leave_out` excepted.
std::vector<Process> family(const std::vector<pid_t>& leave_out) {
    // Builds a parent-to-children map from every /proc/<n>/stat; /proc entries without a stat file
    // fail the getline and are skipped.
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) {
            continue;
        }
        // The command name may itself contain spaces or parentheses, so the last ')' marks its
        // end; the state and then the parent pid follow it.
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        const auto pid = static_cast<pid_t>(std::stoi(text.substr(0, open)));
        children.emplace(parent, pid);
        names[pid] = text.substr(open + 1, close - open - 1);
    }
    std::vector<Process> out{{getpid(), names[getpid()]}};
    // out grows while it is walked, hence the index loop: a breadth-first walk from this process.
    // A left-out pid is never added, so its descendants are never reached.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto [from, to] = children.equal_range(out[i].pid);
        for (auto it = from; it != to; ++it) {
            if (std::find(leave_out.begin(), leave_out.end(), it->second) == leave_out.end()) {
                out.push_back({it->second, names[it->second]});
            }
        }
    }
    return out;
}

// CPU time (ns) and context switches of each thread of a process, by thread id.
struct Activity {
    double cpu_ns = 0;
    double switches = 0;
};

// Keyed by thread id; a process that has already exited gives an empty map, because the error_code
// overload does not throw.
std::map<std::string, Activity> activity_of(pid_t pid) {
    std::map<std::string, Activity> threads;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        Activity& a = threads[task.path().filename().string()];
        // Time on the CPU in nanoseconds, first of three figures.
        std::ifstream schedstat(task.path() / "schedstat");
        schedstat >> a.cpu_ns;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // This matches both voluntary_ctxt_switches and nonvoluntary_ctxt_switches, so
            // switches is their sum.
            if (line.find("ctxt_switches:") != std::string::npos) {
                a.switches += std::stod(line.substr(line.find(':') + 1));
            }
        }
    }
    return threads;
}

// The 1, 5 and 15 minute load averages, as uptime prints them.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

// Sums the Pss and Anonymous figures, in kB, from each process's smaps_rollup and converts them to
// MiB. The prefix test with the colon excludes lines like Pss_Anon. A process whose file cannot be
// read adds 0 but still appears in by_process.
Memory family_memory(const std::vector<pid_t>& leave_out) {
    Memory memory;
    for (const Process& p : family(leave_out)) {
        double kib = 0;
        double anonymous_kib = 0;
        std::ifstream rollup("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) == 0) {
                // stod skips the leading spaces and stops at " kB".
                kib += std::stod(line.substr(4));
            } else if (line.rfind("Anonymous:", 0) == 0) {
                anonymous_kib += std::stod(line.substr(10));
            }
        }
        memory.pss += kib / 1024.0;
        memory.anonymous += anonymous_kib / 1024.0;
        memory.by_process +=
            fmt::format(" {} {:.0f}/{:.0f}", p.name, kib / 1024.0, anonymous_kib / 1024.0);
    }
    return memory;
}

// "quick" selects QUICK_SIZES and every other name the defaults, with the matching *_only flag
// set. Unknown names return false, though sizes has already been overwritten.
bool bench_sizes(const std::string& name, BenchSizes& sizes) {
    sizes = name == "quick" ? QUICK_SIZES : BenchSizes{};
    sizes.memory_only = name == "memory";
    sizes.idle_only = name == "idle";
    sizes.rows_only = name == "rows";
    sizes.startup_only = name == "startup";
    sizes.flood_only = name == "flood";
    return name == "full" || name == "quick" || name == "memory" || name == "idle" ||
           name == "rows" || name == "startup" || name == "flood";
}

Idle family_idle(const std::vector<pid_t>& leave_out, int ms) {
    // Snapshots every thread of every process before the wait, then takes per-thread differences
    // afterwards.
    const std::vector<Process> processes = family(leave_out);
    std::vector<std::map<std::string, Activity>> before;
    for (const Process& p : processes) {
        before.push_back(activity_of(p.pid));
    }
    const auto t = std::chrono::steady_clock::now();
    // The main loop runs with no timer of the harness's own, so only the window wakes it.
    bool done = false;
    g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // Uses the measured elapsed time rather than ms, since the loop may overshoot the timer.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    Idle idle;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        // Threads that ended meanwhile are left out; those that began count from zero.
        double cpu_ns = 0;
        double switches = 0;
        for (const auto& [tid, after] : activity_of(processes[i].pid)) {
            const auto was = before[i].find(tid);
            const Activity start = was == before[i].end() ? Activity{} : was->second;
            cpu_ns += after.cpu_ns - start.cpu_ns;
            switches += after.switches - start.switches;
        }
        // For example, 2e8 ns over 10 s gives 2e8 / 1e9 / 10 * 100 = 2% of one core.
        const double cpu = cpu_ns / 1e9 / seconds * 100;
        idle.cpu_percent += cpu;
        idle.switches_per_s += switches / seconds;
        idle.by_process +=
            fmt::format(" {} {:.2f}% {:.1f}/s", processes[i].name, cpu, switches / seconds);
    }
    return idle;
}

double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    // Field 22, the start time in clock ticks after boot; the first two are before the ')'.
    for (int i = 3; i <= 22; ++i) {
        rest >> field;
    }
    timespec now{};
    // CLOCK_BOOTTIME shares its origin with starttime, so the two can be subtracted; for example,
    // 12345 ticks at 100 Hz is 123450 ms after boot.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 -
           started_ms;
}

// Returns a closure that asks the page at most once per 100 ms (100,000 µs) and otherwise returns
// the cached total. asked starts at 0, so the first call evaluates; answers that are not all
// digits, such as errors or timeouts, keep the previous total.
std::function<std::size_t()> page_count_poller(WebKitWebView* view, std::string script) {
    auto total = std::make_shared<std::size_t>(0);
    auto asked = std::make_shared<gint64>(0);
    return [view, script = std::move(script), total, asked] {
        if (g_get_monotonic_time() - *asked >= 100'000) {
            const std::string text = page_eval(view, script);
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
                *total = std::stoul(text);
            }
            *asked = g_get_monotonic_time();
        }
        return *total;
    };
}

double wait_first_paint(WebKitWebView* view, const bool& loaded) {
    // Waits up to 60 s for loaded but continues either way; the two nested animation frames make
    // sure a frame has been painted before the time is taken.
    pump_until([&] { return loaded; }, 60000);
    page_eval(view, "await new Promise((r) => requestAnimationFrame(() => "
                    "requestAnimationFrame(r))); return 'painted';");
    return ms_since_process_start();
}

namespace {

// Noted from the main thread and from the threads that answer page calls.
std::mutex startup_steps_m;
// Pairs of step name and milliseconds since process start, in the order they were noted.
std::vector<std::pair<std::string, double>> startup_steps;

void note_load_step(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // Indexed by the WebKitLoadEvent value: started, redirected, committed and finished are 0 to
    // 3.
    static constexpr const char* NAMES[] = {"load started", "redirected", "committed", "finished"};
    note_startup_step(NAMES[event]);
}

} // namespace

void note_startup_step(std::string name) {
    // The time is taken before the lock, so waiting for the mutex does not delay the stamp.
    const double ms = ms_since_process_start();
    std::lock_guard lock(startup_steps_m);
    startup_steps.emplace_back(std::move(name), ms);
}

void trace_loads(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(note_load_step), nullptr);
}

std::string startup_trace(WebKitWebView* view, double offset_ms) {
    std::string out;
    std::vector<std::pair<std::string, double>> steps;
    {
        std::lock_guard lock(startup_steps_m);
        // Copied under the lock so sorting and page calls run without holding it.
        steps = startup_steps;
    }
    // A stable sort keeps steps with equal times in the order they were noted.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [name, ms] : steps) {
        out += fmt::format("{}{} {:.0f}", out.empty() ? "" : ", ", name, ms - offset_ms);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The wall-clock time of process start plus offset_ms, so that the page's timeOrigin-based
    // times are shifted to the same origin as the native steps.
    const double start_epoch_ms = static_cast<double>(now.tv_sec) * 1000.0 +
                                  static_cast<double>(now.tv_nsec) / 1e6 -
                                  ms_since_process_start() + offset_ms;
    // Doubled braces are fmt escapes, emitted as single braces for JavaScript template literals;
    // {:.3f} is replaced by start_epoch_ms.
    return out + "; the page's own: " +
           page_eval(view, fmt::format(R"js(
const at = (t) => Math.round(performance.timeOrigin + t - {:.3f});
const n = performance.getEntriesByType("navigation")[0];
return (n ? `document ${{at(n.startTime)}}-${{at(n.responseEnd)}}, interactive ${{at(n.domInteractive)}}, ` +
  `ready ${{at(n.domContentLoadedEventStart)}}, load ${{at(n.loadEventStart)}}` : "none") +
  performance.getEntriesByType("paint").map((p) => `, ${{p.name}} ${{at(p.startTime)}}`).join("") +
  `, state now ${{document.readyState}} at ${{at(performance.now())}}`;)js",
                                       start_epoch_ms));
}

// ------------------------------------------------------------------------------------------
// The figures

namespace {

// Notes, for every alert stamped "sent MS #N" that appears in the page, the time and frame of
// the frame that paints it; also keeps the longest interval in which no timer could run, overall
// and since the figures last took it (`recentBlocked`). A row put in by a frame's callbacks is
// painted by that frame, one put in between frames by the next; the time is taken by the first
// task after that frame, once its painting is done. A new watch stops the one before. Where the
// time goes: the page's handler reports each arrival to window.__watchReceived (time and frame of
// receipt), the time a row enters the document is kept beside the time it is painted, and the
// length of each frame (its first callback to the first task after its painting) and of each task
// taking in alerts (from the first alert reported) is summed and the longest kept.
constexpr std::string_view WATCH_SCRIPT = R"js(
if (window.__watch) { window.__watch.observer.disconnect(); window.__watch.stopped = true; }
const w = window.__watch = {
  seen: new Map(), frame: 0, blocked: 0, recentBlocked: 0, between: [], inFrame: [], open: false,
  since: Date.now(), frameStart: 0, frameTime: 0, longestFrame: 0, intakeTime: 0, longestIntake: 0,
  longestIntakeAlerts: 0,
  received: new Map(),
};
// A task that takes in alerts: from the first of them reported to the task's end.
let intake = null;
window.__watchReceived = (text) => {
  if (intake === null) {
    intake = { start: performance.now(), alerts: 0 };
    queueMicrotask(() => {
      const took = performance.now() - intake.start;
      w.intakeTime += took;
      if (took > w.longestIntake) {
        w.longestIntake = took;
        w.longestIntakeAlerts = intake.alerts;
      }
      intake = null;
    });
  }
  intake.alerts++;
  const m = /sent (\d+) #(\d+)/.exec(String(text));
  const v = window.__watch;
  if (m && !v.stopped && Number(m[1]) >= v.since && !v.received.has(m[2])) {
    v.received.set(m[2], { at: Date.now(), frame: v.frame });
  }
};
const look = (text) => {
  for (const m of String(text).matchAll(/sent (\d+) #(\d+)/g)) {
    // Rows sent before the watch began may be redrawn in other places: not arrivals.
    if (Number(m[1]) < w.since) continue;
    if (!w.seen.has(m[2])) {
      w.seen.set(m[2], null);
      m.inserted = Date.now();
      (w.open ? w.inFrame : w.between).push(m);
    }
  }
};
w.observer = new MutationObserver((records) => {
  for (const r of records) {
    if (r.type === "characterData") look(r.target.data);
    else for (const n of r.addedNodes) look(n.textContent);
  }
});
w.observer.observe(document.body, { childList: true, subtree: true, characterData: true });
// The frame's callbacks run between `frame` and `close`: every request for the next frame moves
// `close` behind it.
const raf = window.__watchRaf || (window.__watchRaf = window.requestAnimationFrame.bind(window));
const caf = window.cancelAnimationFrame.bind(window);
let closeId = null;
const painted = () => {
  const took = performance.now() - w.frameStart;
  w.frameTime += took;
  w.longestFrame = Math.max(w.longestFrame, took);
  const now = Date.now();
  for (const m of w.inFrame) {
    const sent = Number(m[1]);
    const got = w.received.get(m[2]);
    w.seen.set(m[2], {
      ms: now - sent, frame: w.frame, at: now, inserted: m.inserted - sent,
      received: got ? got.at - sent : null, receivedFrame: got ? got.frame : null,
    });
  }
  w.inFrame = [];
};
const close = () => {
  w.open = false;
  setTimeout(painted, 0);
};
const closeLast = () => {
  if (closeId !== null) caf(closeId);
  closeId = raf(close);
};
window.requestAnimationFrame = (callback) => {
  const id = raf(callback);
  if (!w.stopped) closeLast();
  return id;
};
const frame = () => {
  w.frameStart = performance.now();
  w.frame++;
  w.open = true;
  w.inFrame.push(...w.between);
  w.between = [];
  // This frame's own close is already in line; the next frame gets one of its own.
  closeId = null;
  if (!w.stopped) { raf(frame); closeLast(); }
};
raf(frame);
closeLast();
let last = performance.now();
const tick = () => {
  const now = performance.now();
  w.blocked = Math.max(w.blocked, now - last);
  w.recentBlocked = Math.max(w.recentBlocked, now - last);
  last = now;
  if (!w.stopped) setTimeout(tick, 5);
};
tick();
return "ok";)js";

// One memory sample: seconds since the flood began and PSS in MiB.
struct Sample {
    double seconds;
    double pss;
};

// For example, {10.2, 512.4} becomes " 10s:512".
std::string series(const std::vector<Sample>& samples) {
    std::string out;
    for (const Sample& s : samples) {
        out += fmt::format(" {:.0f}s:{:.0f}", s.seconds, s.pss);
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

// Runs the figures in a fixed order, with the sizes.*_only flags cutting the run short or skipping
// sections. It returns false at once only if the idle or quiet server fails to start; other
// failures accumulate in ok, and the remaining figures still run.
bool run_figures(BenchSubject& s, const std::string& server_program, double first_paint_ms,
                 const BenchSizes& sizes) {
    const auto line = [&](const std::string& text) {
        std::printf("bench %-7s %s\n", s.name.c_str(), text.c_str());
        std::fflush(stdout);
    };
    // Starts from the subject's own leave-out pids; each started server's pid is appended, so its
    // subtree drops out of the memory and CPU figures.
    std::vector<pid_t> servers = s.leave_out;
    const auto memory = [&] { return family_memory(servers); };
    const auto start = [&](MarketServer& m, std::vector<std::string> args, int interval_ms) {
        m.program = server_program;
        m.extra = std::move(args);
        m.extra.push_back("--alerts-only");
        const bool ok = m.start(0, interval_ms);
        servers.push_back(m.pid);
        return ok;
    };
    // Gives -1 for any answer that is not digits and dots, such as an error or timeout text.
    const auto page_number = [&](const std::string& script) {
        const std::string text = page_eval(s.view, script, 30000);
        return text.empty() || text.find_first_not_of("0123456789.") != std::string::npos
                   ? -1.0
                   : std::stod(text);
    };
    bool ok = true;

    line(fmt::format("start-up to first paint: {:.0f} ms", first_paint_ms));
    line("start-up trace (ms): " + startup_trace(s.view, s.trace_offset_ms));
    if (sizes.startup_only) {
        return true;
    }

    // Idle: connected to a server that sends one alert a second.
    MarketServer idle;
    if (!start(idle, {"--stamp-sends"}, 1000)) {
        line("FAIL the idle server did not start");
        return false;
    }
    s.move_to(idle.origin());
    // Arrivals are counted from here; the subject waits for two, then 3 s more, before memory is
    // sampled.
    const std::size_t idle_base = s.arrived();
    pump_until([&] { return s.arrived() >= idle_base + 2; }, 30000);
    pump_until([] { return false; }, 3000);
    // Elements in the document: what the page holds beside its memory.
    const auto nodes = [&] {
        return page_number("return String(document.getElementsByTagName('*').length);");
    };
    const Memory idle_memory = memory();
    line(fmt::format("idle memory: pss {:.0f} MiB, anonymous {:.0f} MiB, {:.0f} elements (by "
                     "process, pss/anonymous:{})",
                     idle_memory.pss, idle_memory.anonymous, nodes(), idle_memory.by_process));

    // Idle CPU: connected to a server that sends nothing, after a few seconds to settle.
    if (!sizes.memory_only && !sizes.rows_only && !sizes.flood_only) {
        MarketServer quiet;
        // A 24-hour interval (86,400,000 ms, within int range) means this server sends nothing
        // during the run.
        if (!start(quiet, {}, 24 * 3600 * 1000)) {
            line("FAIL the quiet server did not start");
            return false;
        }
        s.move_to(quiet.origin());
        pump_until([] { return false; }, sizes.idle_settle_s * 1000);
        const Idle idle_cpu = family_idle(servers, sizes.idle_s * 1000);
        line(fmt::format("idle CPU over {} s, {} s after the last alert: {:.2f}% of a core, {:.1f} "
                         "context switches/s (by process:{}); load {}",
                         sizes.idle_s, sizes.idle_settle_s, idle_cpu.cpu_percent,
                         idle_cpu.switches_per_s, idle_cpu.by_process, load_average()));
        // Moves the subject back to the idle server before stopping the quiet one, so it is not
        // left pointing at a stopped server.
        s.move_to(idle.origin());
        quiet.stop();
    }
    if (sizes.idle_only) {
        idle.stop();
        return true;
    }

    // Send-to-row at 100 alerts/s.
    page_eval(s.view, std::string(WATCH_SCRIPT));
    if (!sizes.memory_only && !sizes.flood_only) {
        MarketServer steady;
        ok &= start(steady, {"--stamp-sends"}, 10);
        s.move_to(steady.origin());
        std::string last;
        // Four times the 10 ms send interval per row, plus a minute; for example, 1000 rows gives
        // 100,000 ms.
        const int bound_ms = static_cast<int>(sizes.latency_rows) * 10 * 4 + 60000;
        page_until(s.view,
                   fmt::format("return window.__watch.seen.size >= {} ? 'yes' : 'no';",
                               sizes.latency_rows),
                   bound_ms, last);
        line("send-to-row at 100 alerts/s: " + page_eval(s.view, R"js(
const v = [...window.__watch.seen.values()].filter((x) => x);
const sorted = (key) => v.map((x) => x[key]).filter((x) => x !== null).sort((a, b) => a - b);
const l = sorted("ms");
const at = (q, list = l) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
const r = sorted("received");
const i = sorted("inserted");
return `${l.length} rows drawn, median ${at(0.5)} ms, p99 ${at(0.99)} ms, max ${l[l.length - 1]} ms; ` +
  `after the send (median): in the page ${r.length ? at(0.5, r) : "?"} ms, ` +
  `in the document ${at(0.5, i)} ms, painted ${at(0.5)} ms; ` +
  `${Math.round((window.__watch.frame * 1000) / (Date.now() - window.__watch.since))} frames/s`;)js"));
        s.move_to(idle.origin());
        steady.stop();
    }

    // A burst: arrivals all at once, sent once the stream is connected.
    if (!sizes.memory_only && !sizes.flood_only) {
        // Reinstalling the watch stops the previous one and starts empty, so only rows from this
        // burst are counted.
        page_eval(s.view, std::string(WATCH_SCRIPT));
        MarketServer burst;
        ok &= start(burst,
                    {"--stamp-sends", "--burst", std::to_string(sizes.burst), "--limit",
                     std::to_string(sizes.burst)},
                    1000);
        // base is read before the move, so every arrival from the burst server is counted.
        const std::size_t base = s.arrived();
        s.move_to(burst.origin());
        const bool all = pump_until([&] { return s.arrived() >= base + sizes.burst; }, 60000);
        // Whatever the page shows of the burst is drawn in the frames that follow.
        pump_until([] { return false; }, 1000);
        // sizes.burst - 1 replaces {0} and is looked up as the number of the burst's newest row.
        line(fmt::format("a burst of {} arrivals ({}): ", sizes.burst,
                         all ? "all arrived" : "NOT all arrived") +
             page_eval(s.view, fmt::format(R"js(
const drawn = [...window.__watch.seen.entries()].filter(([, x]) => x);
if (drawn.length === 0) return "no row of the burst drawn";
const newest = drawn.find(([n]) => Number(n) === {0});
// A row first drawn after the newest one was scrolled into reach later: not part of the burst's drawing.
const v = newest ? drawn.filter(([, x]) => x.frame <= newest[1].frame) : drawn;
const frames = v.map(([, x]) => x.frame);
const times = v.map(([, x]) => x.at);
const got = [...window.__watch.received.values()];
const gotFrames = new Set(got.map((x) => x.frame));
const gotTimes = new Set(got.map((x) => x.at));
return `${{v.length}} rows of it drawn over ${{Math.max(...frames) - Math.min(...frames) + 1}} frame(s), ` +
  `taken in by the page over ${{gotFrames.size}} frame(s) at ${{gotTimes.size}} distinct ms ` +
  `(${{got.length ? Math.max(...got.map((x) => x.at)) - Math.min(...got.map((x) => x.at)) : "?"}} ms), ` +
  `${{Math.max(...times) - Math.min(...times)}} ms from the first to the last; newest row drawn ` +
  (newest ? `${{newest[1].ms}} ms after the send` : "never") +
  `; the page's longest blocked interval ${{Math.round(window.__watch.blocked)}} ms`;)js",
                                           sizes.burst - 1)));
        s.move_to(idle.origin());
        burst.stop();
    }

    if (sizes.rows_only) {
        idle.stop();
        return ok;
    }

    // Growth under 2,000 alerts/s, and what is given back once it stops.
    if (!sizes.flood_only) {
        page_eval(s.view, std::string(WATCH_SCRIPT));
        MarketServer flood;
        // 20 alerts every 10 ms is the 2,000 alerts/s of the labels.
        ok &= start(flood, {"--burst", "20", "--limit", std::to_string(sizes.growth_high)}, 10);
        const std::size_t base = s.arrived();
        const auto t = std::chrono::steady_clock::now();
        s.move_to(flood.origin());
        std::vector<Memory> at;
        for (std::size_t target : {sizes.growth_low, sizes.growth_high}) {
            // At 2,000/s, target alerts take target / 2 ms; four times that plus a minute, so
            // 100,000 alerts get 260,000 ms.
            const int bound_ms = static_cast<int>(target / 2) * 4 + 60000;
            const bool reached = pump_until([&] { return s.arrived() >= base + target; }, bound_ms);
            at.push_back(memory());
            line(fmt::format("memory after {} alerts at 2,000/s: pss {:.0f} MiB, anonymous {:.0f} "
                             "MiB, {:.0f} elements ({} in {:.1f} s; by process:{})",
                             target, at.back().pss, at.back().anonymous, nodes(),
                             reached ? "reached" : "NOT reached", seconds_since(t),
                             at.back().by_process));
            ok &= reached;
        }
        const double blocked = page_number("return String(Math.round(window.__watch.blocked));");
        s.move_to(idle.origin());
        flood.stop();
        pump_until([] { return false; }, sizes.settle_s * 1000);
        const Memory settled = memory();
        // Growth compares the two samples; for example, PSS of 400 then 500 MiB prints +25.0%.
        line(fmt::format("2,000/s: growth {:+.1f}% from {} to {} alerts; {} s after the flood pss "
                         "{:.0f} MiB, {:+.1f}% against idle; the page's longest blocked interval "
                         "{:.0f} ms",
                         (at[1].pss / at[0].pss - 1) * 100, sizes.growth_low, sizes.growth_high,
                         sizes.settle_s, settled.pss, (settled.pss / idle_memory.pss - 1) * 100,
                         blocked));
        line(fmt::format("2,000/s, anonymous memory: growth {:+.1f}% from {} to {} alerts; {} s "
                         "after the flood {:.0f} MiB, {:+.1f}% against idle, {:.0f} elements (by "
                         "process:{})",
                         (at[1].anonymous / at[0].anonymous - 1) * 100, sizes.growth_low,
                         sizes.growth_high, sizes.settle_s, settled.anonymous,
                         (settled.anonymous / idle_memory.anonymous - 1) * 100, nodes(),
                         settled.by_process));
    }

    // A flood of 20,000 alerts/s: nothing lost, the page and the commands keep answering.
    if (!sizes.memory_only) {
        page_eval(s.view, std::string(WATCH_SCRIPT));
        const std::size_t total = 20'000 * static_cast<std::size_t>(sizes.flood_s);
        MarketServer flood;
        // 200 alerts every 10 ms is 20,000/s.
        ok &= start(flood, {"--burst", "200", "--limit", std::to_string(total)}, 10);
        const std::size_t base = s.arrived();
        const auto t = std::chrono::steady_clock::now();
        s.move_to(flood.origin());
        std::vector<Sample> samples;
        double slowest_page_side = 0;
        double slowest_round_trip = 0;
        double arrived_at = 0;
        // The longest block and the slowest command from outside in each tenth second.
        std::string stretches;
        double stretch_round_trip = 0;
        // For example, flood_s = 30 gives a bound of 270 s.
        const int bound_s = sizes.flood_s * 5 + 120;
        // A command every second and the memory every tenth, until every alert is in.
        for (int second = 0; seconds_since(t) < bound_s; ++second) {
            // Each pass pumps for up to a second. On completion, or every tenth pass, it samples
            // memory and the page's recentBlocked, which the script resets to 0.
            const bool done = pump_until([&] { return s.arrived() >= base + total; }, 1000);
            if (done || second % 10 == 9) {
                samples.push_back({seconds_since(t), memory().pss});
                stretches += fmt::format(
                    " {:.0f}s:{:.0f}/{:.0f}", samples.back().seconds,
                    page_number("const b = window.__watch.recentBlocked;"
                                "window.__watch.recentBlocked = 0; return String(Math.round(b));"),
                    stretch_round_trip);
                stretch_round_trip = 0;
            }
            if (done) {
                arrived_at = seconds_since(t);
                break;
            }
            const auto asked = std::chrono::steady_clock::now();
            // page_side is the number the command script reports from inside the page; round_trip
            // is the time measured from here.
            const double page_side = page_number(s.command_script);
            const double round_trip = seconds_since(asked) * 1000;
            slowest_round_trip = std::max(slowest_round_trip, round_trip);
            stretch_round_trip = std::max(stretch_round_trip, round_trip);
            slowest_page_side = std::max(slowest_page_side, page_side);
        }
        line(fmt::format("20,000/s for {} s: {} of {} alerts taken in, {}; memory (s:MiB){}",
                         sizes.flood_s, s.arrived() - base, total,
                         arrived_at > 0 ? fmt::format("the last after {:.1f} s", arrived_at)
                                        : fmt::format("NOT all within {} s", bound_s),
                         series(samples)));
        line(fmt::format("20,000/s: slowest command during the flood {:.0f} ms from outside, "
                         "{:.0f} ms inside the page; by ten seconds (s:longest block/slowest "
                         "command ms){}",
                         slowest_round_trip, slowest_page_side, stretches));
        // The page catches up within a bound; its counter must then equal what was sent.
        std::string last;
        // The page gets up to 120 s to catch up before its counters are compared with total.
        const bool counted = page_until(s.view, s.counted_script(total), 120000, last);
        line(fmt::format("20,000/s: the page's counters {} ({:.1f} s after the start); its "
                         "longest blocked interval {:.0f} ms",
                         counted ? "show exactly what was sent" : "are wrong: " + last,
                         seconds_since(t),
                         page_number("return String(Math.round(window.__watch.blocked));")));
        // Where a block can come from: one task taking in alerts, or one frame drawing them.
        line("20,000/s, where the page's time went: " + page_eval(s.view, R"js(
const w = window.__watch;
const seconds = (Date.now() - w.since) / 1000;
return `the longest frame ${Math.round(w.longestFrame)} ms, frames ${Math.round(w.frameTime / 10 / seconds)}% ` +
  `of the time (${Math.round(w.frame / seconds)} frames/s); the longest task taking in alerts ` +
  `${Math.round(w.longestIntake)} ms (${w.longestIntakeAlerts} alert(s)), such tasks ` +
  `${Math.round(w.intakeTime / 10 / seconds)}% of the time`;)js"));
        ok &= counted && arrived_at > 0;
        // An optional hook, given the number of alerts sent, that runs while the flood server is
        // still up.
        if (s.after_flood) {
            s.after_flood(total);
        }
        s.move_to(idle.origin());
        flood.stop();
    }
    // The idle server stays up through every section and is stopped only here or on the early
    // returns.
    idle.stop();
    return ok;
}

} // namespace ossivane_e2e
