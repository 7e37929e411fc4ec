// The benchmark's floor: a bare GTK window with a web view and a tiny page that takes the alert
// stream straight from the local market server and shows the newest alerts in a plain table.
// It is measured exactly as the program is, in the same run, so the figures show what the
// program adds to what the toolkit and the web engine cost anyway.
//
//   ossivane_bench_floor SERVER full|quick|memory|idle|rows|flood|startup [software|default]
//
// "software" (the default) draws the way the program draws, without GPU compositing; "default"
// leaves the engine its own choice.

#include "e2e_harness.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

using namespace ossivane_e2e;

namespace {

// Takes each alert as it comes and draws the newest rows once a frame: the least a page that
// shows a live table can do.
constexpr const char* PAGE = R"html(<!doctype html>
<meta charset="utf-8">
<title>floor</title>
<style>body { font: 13px sans-serif; margin: 0 } td { padding: 1px 6px }</style>
<p>Alerts: <span id="count">0</span></p>
<table><tbody id="rows"></tbody></table>
<script>
window.__total = 0;
window.__count = 0;
const SHOWN = 40;
const rows = document.getElementById("rows");
const count = document.getElementById("count");
const cells = [];
for (let i = 0; i < SHOWN; i++) {
  const row = rows.insertRow();
  cells.push([0, 1, 2, 3].map(() => row.insertCell()));
}
let latest = [];
let drawing = false;
const draw = () => {
  drawing = false;
  for (let i = 0; i < SHOWN && i < latest.length; i++) {
    const alert = latest[latest.length - 1 - i];
    const texts = [alert.symbol, alert.alert_type_display, String(alert.price), alert.company_name];
    texts.forEach((text, j) => { if (cells[i][j].textContent !== text) cells[i][j].textContent = text; });
  }
  count.textContent = String(window.__count);
};
let socket = null;
window.connectTo = (origin) => {
  if (socket) socket.close();
  window.__count = 0;
  socket = new WebSocket(origin.replace(/^http/, "ws") + "/api/ws/alerts");
  socket.onmessage = (message) => {
    const alert = JSON.parse(message.data).data;
    latest.push(alert);
    if (window.__watchReceived) window.__watchReceived(alert.company_name);
    if (latest.length > 2000) latest = latest.slice(-1000);
    window.__total++;
    window.__count++;
    if (!drawing) {
      drawing = true;
      requestAnimationFrame(draw);
    }
  };
};
</script>
)html";

bool loaded = false;

} // namespace

int main(int argc, char** argv) {
    const std::string policy = argc == 4 ? argv[3] : "software";
    BenchSizes sizes;
    if ((argc != 3 && argc != 4) || (policy != "software" && policy != "default") ||
        !bench_sizes(argv[2], sizes)) {
        std::fprintf(stderr,
                     "usage: ossivane_bench_floor SERVER full|quick|memory|idle|rows|flood|startup "
                     "[software|default]\n");
        return 2;
    }
    const std::string server_program = argv[1];
    note_startup_step("main");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::printf("FAIL no display\n");
        return 1;
    }
    // The program's window size, so both draw the same area.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    if (policy == "software") {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         loaded = loaded || event == WEBKIT_LOAD_FINISHED;
                     }),
                     nullptr);
    note_startup_step("window made");
    trace_loads(WEBKIT_WEB_VIEW(view));
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "http://127.0.0.1/");
    gtk_widget_show_all(window);
    const double first_paint_ms = wait_first_paint(WEBKIT_WEB_VIEW(view), loaded);

    BenchSubject subject;
    subject.name = policy == "software" ? "floor" : "floor-gl";
    subject.view = WEBKIT_WEB_VIEW(view);
    subject.move_to = [&](const std::string& origin) {
        page_eval(subject.view, "connectTo(" + js_string(origin) + "); return 'done';");
    };
    subject.arrived = page_count_poller(subject.view, "return String(window.__total);");
    // No native side to ask: the round trip of a script is the floor of a command.
    subject.command_script = "return '0';";
    subject.counted_script = [](std::size_t sent) {
        return "return window.__count === " + std::to_string(sent) +
               " ? 'yes' : String(window.__count);";
    };
    const bool ok = run_figures(subject, server_program, first_paint_ms, sizes);
    return ok ? 0 : 1;
}
