#include "main_window.hpp"

#include "access_table.hpp"
#include "app_config.hpp"
#include "bridge_script.hpp"
#include "browser.hpp"
#include "main_queue.hpp"
#include "runtime/log.hpp"

#include <atomic>
#include <fmt/format.h>
#include <initializer_list>
#include <memory>
#include <utility>

namespace ossivane_gui {

using ossivane_core::log_warn;
using ossivane_core::TARGET_GUI;

struct MainWindow {
    MainWindowOptions options;
    std::shared_ptr<MainQueue> queue;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

namespace {

// While the page takes a small batch the next is already on its way: a trickle of events never
// waits for the page's answer to the batch before, and a flood still finds one call in line.
constexpr std::size_t BATCHES_WITH_PAGE = 2;

// A burst of alerts comes off the socket over tens of milliseconds, with pauses of a few between
// reads: its events wait for the rest while they keep coming, so the page draws the burst in one
// frame; a lone alert waits 5 ms.
constexpr EventGather GATHER_BURSTS{std::chrono::milliseconds{5}, std::chrono::milliseconds{50}};

// Calls a function of the page with named string arguments; `done` runs once the page is done
// with it, finished or failed. The arguments travel as data, never as script text, and the host
// keeps none of the engine's script values: the engine lets go of its own script context after a
// while without use, and a value made in the context it let go of must never reach it again.
void call_page(MainWindow& w, std::string_view function,
               std::initializer_list<std::pair<const char*, const std::string*>> arguments,
               void (*done)(MainWindow&)) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    std::string names;
    for (const auto& [name, value] : arguments) {
        // Text the page cannot take as a string would leave the argument out altogether.
        if (g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) {
            g_variant_dict_insert(&dict, name, "s", value->c_str());
        } else {
            gchar* valid = g_utf8_make_valid(value->data(), static_cast<gssize>(value->size()));
            g_variant_dict_insert(&dict, name, "s", valid);
            g_free(valid);
        }
        names += names.empty() ? name : fmt::format(", {}", name);
    }
    const std::string body =
        fmt::format("const f = window.{}; if (typeof f === 'function') f({});", function, names);
    // Owned here: the view never drops a floating argument, so each call would stay in memory.
    GVariant* variant = g_variant_ref_sink(g_variant_dict_end(&dict));
    struct Done {
        MainWindow* window;
        void (*done)(MainWindow&);
    };
    webkit_web_view_call_async_javascript_function(
        w.view, body.c_str(), static_cast<gssize>(body.size()), variant, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value != nullptr) {
                g_object_unref(value);
            }
            std::unique_ptr<Done> finished(static_cast<Done*>(data));
            if (finished->done != nullptr) {
                finished->done(*finished->window);
            }
        },
        new Done{&w, done});
    g_variant_unref(variant);
}

// Main thread: hands the page the answer to its call `id`. A call of a page since replaced
// finds no one waiting for it there.
void deliver_answer(MainWindow& w, const std::string& id, const std::string& envelope) {
    if (w.view != nullptr) {
        call_page(w, BRIDGE_ANSWER_FUNCTION, {{"id", &id}, {"envelope", &envelope}}, nullptr);
    }
}

// One page call waiting for its answer, which goes to the page as a call of its own.
struct ReplySlot {
    MainWindow* window = nullptr;
    std::string id;
    std::atomic<bool> answered{false};

    ~ReplySlot() {
        // A command dropped without answering still settles the page's promise.
        if (!answered.load()) {
            window->queue->post_reply([w = window, id = std::move(id)] {
                deliver_answer(*w, id, R"({"ok":false,"error":"command ended without a reply"})");
            });
        }
    }
};

std::string reply_envelope(const Reply& reply) {
    if (reply.ok) {
        return R"({"ok":true,"value":)" + (reply.body.empty() ? std::string("null") : reply.body) +
               "}";
    }
    return R"({"ok":false,"error":)" + json_quote(reply.body) + "}";
}

Responder make_responder(const std::shared_ptr<ReplySlot>& slot) {
    return [slot](Reply reply) {
        if (slot->answered.exchange(true)) {
            return;
        }
        slot->window->queue->post_reply(
            [w = slot->window, id = slot->id, text = reply_envelope(reply)] {
                deliver_answer(*w, id, text);
            });
    };
}

std::string string_property(JSCValue* object, const char* name, bool& ok) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    } else {
        ok = false;
    }
    if (value != nullptr) {
        g_object_unref(value);
    }
    return out;
}

void toggle_devtools(MainWindow& w) {
    if (w.view == nullptr) {
        return;
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
}

// The host's own Ctrl+Shift+I, seen before the page: it also works inside an input, and taken
// here the page's own open request cannot reopen what the toggle just closed.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool shortcut = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) &&
                          (event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i);
    if (!shortcut) {
        return FALSE;
    }
    toggle_devtools(*static_cast<MainWindow*>(data));
    return TRUE;
}

void run_operation(MainWindow& w, std::string_view operation, const Responder& respond) {
    if (operation == "event.listen" || operation == "event.unlisten") {
        // Handlers live in the page; every event is delivered and the page picks its own.
        respond(Reply{true, "null"});
    } else if (operation == "webview.toggle_devtools") {
        toggle_devtools(w);
        respond(Reply{true, "null"});
    } else {
        respond(Reply{false, fmt::format("Command {}{} not available in this host",
                                         HOST_OPERATION_PREFIX, operation)});
    }
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
    auto& w = *static_cast<MainWindow*>(data);
    bool ok = jsc_value_is_object(message);
    std::string id = ok ? string_property(message, "id", ok) : std::string();
    const std::string name = ok ? string_property(message, "cmd", ok) : std::string();
    std::string args = ok ? string_property(message, "args", ok) : std::string();
    if (!ok) {
        // Refused at once, while the message and its reply are the engine's to hand out.
        webkit_script_message_reply_return_error_message(reply, "malformed page call");
        return TRUE;
    }
    // The message's own reply is left to the engine, which settles it once this handler returns;
    // the command's answer goes to the page under the call's id whenever it comes.
    auto slot = std::make_shared<ReplySlot>();
    slot->window = &w;
    slot->id = std::move(id);
    Responder respond = make_responder(slot);

    const char* uri = w.view != nullptr ? webkit_web_view_get_uri(w.view) : nullptr;
    const bool own_origin = uri != nullptr && is_page_origin(uri);
    switch (route_page_call(name, MAIN_WINDOW.label, own_origin)) {
    case CallRoute::Refused:
        respond(Reply{false, refused_call_text(name)});
        break;
    case CallRoute::Operation:
        run_operation(w, std::string_view(name).substr(HOST_OPERATION_PREFIX.size()), respond);
        break;
    case CallRoute::Command: {
        bool taken = false;
        try {
            taken = w.options.dispatch &&
                    w.options.dispatch(
                        Invocation{name, std::move(args), std::string(MAIN_WINDOW.label), respond});
        } catch (const std::exception& e) {
            respond(Reply{false, e.what()});
            taken = true;
        }
        if (!taken) {
            respond(Reply{false, fmt::format("Command {} not found", name)});
        }
        break;
    }
    }
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& w = *static_cast<MainWindow*>(data);
    PageAnswer answer = answer_page_request(*w.options.files, CONTENT_SECURITY_POLICY, PAGE_ORIGIN,
                                            webkit_uri_scheme_request_get_uri(request));
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, answer.status,
                                          answer.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // The engine checks script types against the headers, so the type goes there as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    if (!answer.content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    answer.content_security_policy.c_str());
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                answer.allow_origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    if (w.options.page_file_answered) {
        w.options.page_file_answered(webkit_uri_scheme_request_get_uri(request));
    }
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<MainWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The view never leaves our origin and never opens a second view: links to the web go to
    // the default browser instead.
    webkit_policy_decision_ignore(decision);
    const bool link =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (link && is_web_address(uri)) {
        const auto opened =
            w.options.open_external ? w.options.open_external(uri) : open_in_default_browser(uri);
        if (!opened) {
            log_warn(TARGET_GUI, "Failed to open link in browser: {}", opened.error());
        }
    }
    if (w.options.navigation_refused) {
        w.options.navigation_refused(uri);
    }
    return TRUE;
}

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void deliver_events(MainWindow& w, const std::string& batch) {
    if (w.view == nullptr) {
        w.queue->delivered();
        return;
    }
    // Finished or failed, the page is done with it: the next batch may go.
    call_page(w, BRIDGE_DELIVER_FUNCTION, {{"batch", &batch}},
              [](MainWindow& window) { window.queue->delivered(); });
}

WebKitWebView* make_view(MainWindow& w) {
    WebKitWebContext* context = webkit_web_context_new();
    // Without a valid language tag the charting library refuses to draw.
    const gchar* languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    const std::string scheme(PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(BRIDGE_MESSAGE_HANDLER);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_page_call), &w);
    const std::string origin_pattern = std::string(PAGE_ORIGIN) + "/*";
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    const std::string script(bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", TRUE, "enable-javascript", TRUE, "enable-webaudio", TRUE,
        "media-playback-requires-user-gesture", FALSE, "enable-write-console-messages-to-stdout",
        w.options.console_to_stdout ? TRUE : FALSE,
        // Drawn in software: setting up GL compositing put the first paint half a second or
        // more later (and the web process 100 MiB larger), for a page that draws little.
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // Tier-A sounds must play without a click first.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(view, "create", G_CALLBACK(on_create_view), &w);
    return view;
}

void on_destroyed(GtkWidget*, gpointer data) {
    auto& w = *static_cast<MainWindow*>(data);
    w.window = nullptr;
    w.view = nullptr;
    w.queue->close();
    if (w.options.closed) {
        w.options.closed();
    }
}

} // namespace

std::shared_ptr<MainQueue> make_main_window_queue(MainQueue::DeliverEvents deliver,
                                                  MainQueue::AlertLimit alert_limit,
                                                  MainQueue::Now now) {
    return MainQueue::create(std::move(deliver), BATCHES_WITH_PAGE, std::move(alert_limit),
                             PAGE_EVENTS, GATHER_BURSTS, std::move(now));
}

MainWindow& create_main_window(MainWindowOptions options) {
    auto* w = new MainWindow{std::move(options), nullptr, nullptr, nullptr};
    w->queue = make_main_window_queue([w](std::string batch) { deliver_events(*w, batch); },
                                      w->options.alert_limit);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = GTK_WINDOW(window);
    gtk_window_set_title(w->window, std::string(MAIN_WINDOW.title).c_str());
    gtk_window_set_default_size(w->window, MAIN_WINDOW.width, MAIN_WINDOW.height);
    GdkGeometry limits{};
    limits.min_width = MAIN_WINDOW.min_width;
    limits.min_height = MAIN_WINDOW.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    const auto icon = window_icon_rgba();
    GBytes* icon_bytes = g_bytes_new_static(icon.data(), icon.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(w->window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(icon_bytes);

    w->view = make_view(*w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), w);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), w);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return *w;
}

void load_page(MainWindow& w, std::string_view uri) {
    if (w.view != nullptr) {
        webkit_web_view_load_uri(w.view, std::string(uri).c_str());
    }
}

EmitEvent main_window_emitter(MainWindow& w) {
    return [queue = w.queue](std::string_view event, std::string payload_json) {
        queue->post_event(event, std::move(payload_json));
    };
}

WindowOps main_window_ops(MainWindow& w) {
    MainWindow* p = &w;
    WindowOps ops;
    ops.set_title = [p](std::string title) {
        p->queue->post([p, title = std::move(title)] {
            if (p->window != nullptr) {
                gtk_window_set_title(p->window, title.c_str());
            }
        });
    };
    ops.set_always_on_top = [p](bool on_top) {
        p->queue->post([p, on_top] {
            if (p->window != nullptr) {
                gtk_window_set_keep_above(p->window, on_top ? TRUE : FALSE);
            }
        });
    };
    ops.close = [p] {
        p->queue->post([p] {
            if (p->window != nullptr) {
                gtk_window_close(p->window);
            }
        });
    };
    ops.open_devtools = [p] {
        p->queue->post([p] {
            if (p->view != nullptr) {
                webkit_web_inspector_show(webkit_web_view_get_inspector(p->view));
            }
        });
    };
    return ops;
}

void post_to_main_thread(MainWindow& w, std::function<void()> job) {
    w.queue->post(std::move(job));
}

GtkWindow* main_window_gtk(MainWindow& w) {
    return w.window;
}
WebKitWebView* main_window_view(MainWindow& w) {
    return w.view;
}

} // namespace ossivane_gui
