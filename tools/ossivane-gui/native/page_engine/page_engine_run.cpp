// Runs the real page document and its modules in WebKitGTK with a stand-in bridge, then one script
// of ours inside it: window.pageEngineRun(args) returns the text to print. Used by the page checks
// in the real engine (a test: any line beginning "FAIL" fails it) and by the alert table
// benchmark.
//   page_engine_run [--size=WIDTHxHEIGHT] [--limit=SECONDS] [--charts] <script.js>
//                   [numeric args...]  (under xvfb-run)
// The page has LOAD_SECONDS to load and the script --limit seconds (3600 unless given) to answer;
// its waits end by then (window.pageEngineEnd). Past that the run prints the checks made so far
// and fails, within CUT_OFF_SECONDS more.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>
#include <sstream>
#include <string>
#include <webkit2/webkit2.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool replace_once(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

std::string inline_script(const std::string& path) {
    std::string text = read_file(path);
    if (text.find("</script") != std::string::npos) {
        std::fprintf(stderr, "%s would end its inline script early\n", path.c_str());
        std::exit(2);
    }
    return "<script>" + text + "</script>";
}

// The page document with the stand-in bridge and our script ahead of the page's modules, which the
// engine then loads from the page folder; the charting library stays out unless asked for.
std::string compose_page(const std::string& script_path, bool charts) {
    std::string page = read_file(std::string(PAGE_DIR) + "/index.html");
    const std::string entry = "<script type=\"module\" src=\"main.js\"></script>";
    const std::string library = "<script src=\"lightweight-charts.js\"></script>";
    const bool ok =
        replace_once(page, library, charts ? library : "") &&
        replace_once(page, entry, inline_script(BRIDGE_JS) + inline_script(script_path) + entry);
    if (!ok) {
        std::fprintf(stderr, "index.html no longer has the expected script tags\n");
        std::exit(2);
    }
    return page;
}

std::string content_type_of(const std::string& path) {
    const auto ends = [&](const char* tail) {
        const std::string t = tail;
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".html"))
        return "text/html";
    if (ends(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

// engine://page/index.html is the composed page, /lightweight-charts.js the installed library;
// every other path is a file of the page folder.
void on_engine_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& page = *static_cast<const std::string*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.find("..") != std::string::npos) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "outside the page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::ifstream in(path == "/lightweight-charts.js" ? std::string(CHARTS_JS)
                                                      : std::string(PAGE_DIR) + path,
                     std::ios::binary);
    if (path != "/index.html" && !in) {
        // Flag images and the like are not in the page folder: the rows show without them.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::ostringstream file;
    file << in.rdbuf();
    auto* body = new std::string(path == "/index.html" ? page : file.str());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     content_type_of(path).c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct Run {
    bool loaded = false;
    bool done = false;
    bool failed = false;
    std::string result;
    const char* ended = nullptr; // why the web process ended, if it did
};

// The web process ending (a crash, its memory limit) fails the script's call with a bare result
// error; the run reports the reason instead.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* run = static_cast<Run*>(data);
    run->ended = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                      : "was ended";
    run->loaded = true;
}

void on_result(GObject* object, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<Run*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object),
                                                                            result, &error);
    if (value) {
        char* text = jsc_value_to_string(value);
        run->result = text;
        g_free(text);
        g_object_unref(value);
    } else {
        run->failed = true;
        run->result = std::string("FAIL script: ") + (error ? error->message : "no result");
        g_clear_error(&error);
    }
    run->done = true;
}

// On a loaded machine the engine's web process can take tens of seconds to start.
constexpr int LOAD_SECONDS = 120;
// The time a script that ran out of time has to report what it checked.
constexpr int CUT_OFF_SECONDS = 30;

// Runs the main context until `done` holds or `seconds` pass; answers whether it held.
template <typename Done> bool run_for(Done done, int seconds) {
    bool late = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(seconds),
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!done() && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late)
        g_source_remove(timer);
    return done();
}

// Calls `body` as an async function in the page; the result lands in `run`.
void call_page(WebKitWebView* view, const std::string& body, Run& run) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(),
                                                   static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_result, &run);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // The window's size, 1200 x 800 unless given (the layout checks use the program's minimum).
    int width = 1200;
    int height = 800;
    int limit = 3600;
    bool charts = false;
    for (; argc > 1 && std::string(argv[1]).starts_with("--"); --argc, ++argv) {
        const std::string option = argv[1];
        if (option.starts_with("--size=")) {
            if (std::sscanf(argv[1], "--size=%dx%d", &width, &height) != 2 || width <= 0 ||
                height <= 0) {
                std::fprintf(stderr, "not a size: %s\n", argv[1]);
                return 2;
            }
        } else if (option.starts_with("--limit=")) {
            if (std::sscanf(argv[1], "--limit=%d", &limit) != 1 || limit <= 0) {
                std::fprintf(stderr, "not a number of seconds: %s\n", argv[1]);
                return 2;
            }
        } else if (option == "--charts") {
            charts = true;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argv[1]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_engine_run [--size=WIDTHxHEIGHT] [--limit=SECONDS] "
                             "[--charts] <script.js> [numeric args...]\n");
        return 2;
    }
    std::string args = "[";
    for (int i = 2; i < argc; ++i) {
        long value = 0;
        const std::string text = argv[i];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size()) {
            std::fprintf(stderr, "not a whole number: %s\n", argv[i]);
            return 2;
        }
        if (i > 2)
            args += ',';
        args += std::to_string(value);
    }
    args += "]";
    const std::string page = compose_page(argv[1], charts);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "engine", on_engine_request,
                                           const_cast<std::string*>(&page), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "engine");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "engine");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // Sounds play without a click, as in the program's window.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
    g_object_unref(policies);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    Run run;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             static_cast<Run*>(data)->loaded = true;
                     }),
                     &run);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run);
    webkit_web_view_load_uri(view, "engine://page/index.html");
    if (!run_for([&] { return run.loaded; }, LOAD_SECONDS)) {
        std::printf("FAIL page load: no load-finished within %d s\n", LOAD_SECONDS);
        return 1;
    }

    const std::string call = "window.pageEngineEnd = performance.now() + " +
                             std::to_string(static_cast<long long>(limit) * 1000) +
                             "; return await window.pageEngineRun(" + args + ");";
    call_page(view, call, run);
    if (!run_for([&] { return run.done || run.ended != nullptr; }, limit + CUT_OFF_SECONDS)) {
        // Still running: print what it checked so far.
        Run so_far;
        call_page(view,
                  "return window.pageEngineReport ? window.pageEngineReport('checks so far') : "
                  "'no checks made';",
                  so_far);
        run_for([&] { return so_far.done || run.ended != nullptr; }, CUT_OFF_SECONDS);
        std::printf("%s\nFAIL the checks did not finish within %d s\n", so_far.result.c_str(),
                    limit + CUT_OFF_SECONDS);
        return 1;
    }
    if (run.failed && run.ended == nullptr) {
        // The engine fails the call before it tells that its web process ended.
        run_for([&] { return run.ended != nullptr; }, 2);
    }
    if (run.ended != nullptr) {
        run.failed = true;
        run.result = std::string("FAIL the web process ") + run.ended +
                     (run.done ? " (" + run.result + ")" : std::string());
    }
    std::printf("%s\n", run.result.c_str());
    const bool any_failure = run.failed || run.result.rfind("FAIL", 0) == 0 ||
                             run.result.find("\nFAIL") != std::string::npos;
    return any_failure ? 1 : 0;
}
