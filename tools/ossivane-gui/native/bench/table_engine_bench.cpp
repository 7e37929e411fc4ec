// The alert table in WebKitGTK: the real page document and script with a stand-in bridge, timed
// inside the engine by table_engine_bench.js. Not a test.
//   xvfb-run -a build/.../table_engine_bench [max_alerts] [rounds]

#include <cstdio>
#include <fstream>
#include <gtk/gtk.h>
#include <sstream>
#include <string>
#include <webkit2/webkit2.h>

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces only the first match; if the tag is absent the page is left unchanged and keeps its
// original reference.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

// State shared by the main loop and the two callbacks: loaded is set by the load-changed handler,
// and result and done by the script-call completion.
struct Run {
    bool loaded = false;
    bool done = false;
    std::string result;
};

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // Both arguments are pasted verbatim into the script call, so they must be valid JavaScript
    // number literals.
    const std::string max_alerts = argc > 1 ? argv[1] : "1000";
    const std::string rounds = argc > 2 ? argv[2] : "7";

    // The module script becomes a classic one so the timing script can reach its names; no policy
    // header here, since the page is loaded from a string.
    std::string page = read_file(std::string(PAGE_DIR) + "/index.html");
    const std::string bench = read_file(BENCH_JS);
    const std::string script = read_file(std::string(PAGE_DIR) + "/main.js");
    // Drops the chart library tag, since the page is loaded from a string and the file would not
    // be found beside it.
    replace_once(page, "<script src=\"lightweight-charts.js\"></script>", "");
    // The timing script goes in ahead of the page script, and both become classic inline scripts
    // that share the global scope.
    replace_once(page, "<script type=\"module\" src=\"main.js\"></script>",
                 "<script>" + bench + "</script><script>" + script + "</script>");
    replace_once(page, "<link rel=\"stylesheet\" href=\"styles.css\">",
                 "<style>" + read_file(std::string(PAGE_DIR) + "/styles.css") + "</style>");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    Run run;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             static_cast<Run*>(data)->loaded = true;
                     }),
                     &run);
    // Relative URLs in the page resolve against this base URI.
    webkit_web_view_load_html(view, page.c_str(), "https://bench.invalid/");
    // Spins the default main context until the load finishes; there is no timeout, so a page that
    // never finishes loading blocks here.
    while (!run.loaded)
        g_main_context_iteration(nullptr, TRUE);

    // The call body is a function body, so "return await" makes the call resolve to the value of
    // runTableBench's promise.
    const std::string call =
        "return await window.runTableBench(" + max_alerts + ", " + rounds + ");";
    // The unary plus turns the captureless lambda into a plain function pointer that the C
    // callback parameter accepts.
    webkit_web_view_call_async_javascript_function(
        view, call.c_str(), static_cast<gssize>(call.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Run*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                out->result = text;
                g_free(text);
                g_object_unref(value);
            } else {
                // Failure text starts with "bench failed" so that the exit-code test below can
                // recognise it.
                out->result = std::string("bench failed: ") + (error ? error->message : "?");
                g_clear_error(&error);
            }
            out->done = true;
        },
        &run);
    while (!run.done)
        g_main_context_iteration(nullptr, TRUE);
    std::printf("%s\n", run.result.c_str());
    // rfind at position 0 is a prefix test: exit 1 only when the result begins with "bench
    // failed", otherwise 0 whatever the script returned.
    return run.result.rfind("bench failed", 0) == 0 ? 1 : 0;
}
