#pragma once
// What the end-to-end program and the floor program share: the main loop, scripts run inside a
// page, the local market server as a child process, memory by process, and the figures of the
// benchmark, taken the same way for the program and for a bare web view.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ossivane_e2e {

// Runs the main loop until `done` holds or `ms` have passed; says whether it holds.
bool pump_until(const std::function<bool()>& done, int ms);

// Runs the body of an async function in the page and gives its result as text, "error: ..." when
// it throws or gives no answer within `ms` (then the call is cancelled).
std::string page_eval(WebKitWebView* view, const std::string& body, int ms = 60000);

// Polls the script until it answers "yes" within `ms`; `last` holds its last answer.
bool page_until(WebKitWebView* view, const std::string& body, int ms, std::string& last);

// A JavaScript string literal of `text`.
std::string js_string(std::string_view text);

// The local market server as a child process; it ends with this process, however this one ends.
struct MarketServer {
    std::string program;
    std::string request_log;
    std::string quic_cert;
    std::string quic_key;
    std::vector<std::string> extra; // more arguments of the server
    pid_t pid = -1;
    int port = 0;
    std::string quic_url;

    // Starts it (on `port`, or any free one when 0) and waits for its "listening" line.
    bool start(int wanted_port, int interval_ms);
    // Killed without warning, like a crashed server.
    void stop();
    std::string origin() const;
    std::vector<std::string> requests() const;
    bool seen(const std::function<bool(const std::string&)>& match) const;
};

// Proportional memory (shared pages split among their users) of this process and every process
// below it, the subtrees of `leave_out` (the market servers) excepted, in MiB.
struct Memory {
    double pss = 0;
    // Private anonymous memory: unlike the proportional figure, it does not move when other
    // processes map the same libraries.
    double anonymous = 0;
    std::string by_process; // " name PSS/anonymous MiB" per process
};
Memory family_memory(const std::vector<pid_t>& leave_out);

// CPU use (% of one core) and context switches per second of the same family while the main loop
// idles for `ms`, with no timer of the harness's own.
struct Idle {
    double cpu_percent = 0;
    double switches_per_s = 0;
    std::string by_process; // " name CPU% switches/s" per process
};
Idle family_idle(const std::vector<pid_t>& leave_out, int ms);

// Milliseconds since this process was started (exec and loading included).
double ms_since_process_start();

// One window measured by the benchmark: the program, or the floor (a bare web view).
struct BenchSubject {
    std::string name;
    WebKitWebView* view = nullptr;
    // Taken off the start-up trace's times, like the start-up figure (the harness's own start).
    double trace_offset_ms = 0;
    // Servers of its own, left out of its memory like the benchmark's.
    std::vector<pid_t> leave_out;
    // Points the window's alert stream at a server.
    std::function<void(const std::string& origin)> move_to;
    // Alerts the window's page has taken in so far, polled at most every 100 ms.
    std::function<std::size_t()> arrived;
    // A script that answers "yes" when the page's counters show what the `sent` alerts of the
    // last server leave, or else what they show.
    std::function<std::string(std::size_t sent)> counted_script;
    // A script that asks the native side something and answers when the reply is in.
    std::string command_script;
    // Checks after the flood of `sent` alerts (the program's store); prints its own lines.
    std::function<void(std::size_t sent)> after_flood;
};

struct BenchSizes {
    std::size_t latency_rows = 1500; // at 100 alerts/s
    std::size_t burst = 1000;        // arrivals at once
    std::size_t growth_low = 10'000; // at 2,000 alerts/s
    std::size_t growth_high = 100'000;
    int settle_s = 30; // after the 2,000/s flood
    int flood_s = 60;  // at 20,000 alerts/s
    int idle_s = 30;   // connected to a server that sends nothing
    // Only the idle memory and the growth under 2,000 alerts/s, at full size.
    bool memory_only = false;
    // After the last alert, so the marks, fades and the page's own timers have had their time.
    int idle_settle_s = 10;
    bool idle_only = false;    // the start-up and idle figures, nothing after them
    bool rows_only = false;    // the send-to-row and burst figures alone, at full size
    bool startup_only = false; // the start-up figure and its trace, nothing after them
    bool flood_only = false;   // the start-up and the 20,000/s flood figures alone, at full size
};

// Every figure with tiny sizes: a check that the benchmark runs.
inline constexpr BenchSizes QUICK_SIZES{.latency_rows = 20,
                                        .burst = 50,
                                        .growth_low = 200,
                                        .growth_high = 1000,
                                        .settle_s = 1,
                                        .flood_s = 1,
                                        .idle_s = 1,
                                        .idle_settle_s = 1};

// The sizes named "full", "quick", "memory", "idle" (start-up and a settled idle alone), "rows"
// (the send-to-row and burst figures alone), "startup" (the start-up figure and its trace alone)
// or "flood" (the 20,000/s flood alone); false for any other name.
bool bench_sizes(const std::string& name, BenchSizes& sizes);

// Polls the page's count of taken-in alerts (`script` answers it as digits) at most every 100 ms:
// a tighter poll would load the page it measures.
std::function<std::size_t()> page_count_poller(WebKitWebView* view, std::string script);

// Takes every figure of `subject` against market servers started from `server_program`, printing
// "bench NAME ..." lines; returns false when a figure could not be taken.
bool run_figures(BenchSubject& subject, const std::string& server_program, double first_paint_ms,
                 const BenchSizes& sizes);

// Waits for the page's first load and two frames after it: the start-up figure's end.
double wait_first_paint(WebKitWebView* view, const bool& loaded);

// Notes a step of the start-up (ms since the process started) for the start-up trace.
void note_startup_step(std::string name);

// Notes each step of the view's loads; call before loading.
void trace_loads(WebKitWebView* view);

// Where the start-up went, in ms since the process started less `offset_ms`: the steps noted, and
// the page's own record of its document.
std::string startup_trace(WebKitWebView* view, double offset_ms);

} // namespace ossivane_e2e
