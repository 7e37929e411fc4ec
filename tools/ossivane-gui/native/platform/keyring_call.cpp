#include "keyring_call.hpp"

#include <atomic>
#include <condition_variable>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace ossivane_gui {
namespace {

constexpr const char* SECRET_SERVICE_NAME = "org.freedesktop.secrets";

// What a keyring call on its own thread shares with the caller waiting for it. The caller may
// go first (the program stops, the keyring leaves the bus, the limit passes while the call may
// be at a prompt), so the call owns everything it touches through this.
struct CallShare {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool stop = false;
    // The watch of the bus covers this call: its prompts are counted and the keyring's leaving
    // ends its wait.
    bool watched = false;
    bool keyring_left = false;
    // The caller no longer waits: a call not begun by then is not begun at all.
    std::atomic<bool> left_behind{false};
    GCancellable* cancellable = g_cancellable_new();
    CallShare() = default;
    CallShare(const CallShare&) = delete;
    CallShare& operator=(const CallShare&) = delete;
    ~CallShare() { g_object_unref(cancellable); }
};

// The calls being waited for, so that a stop, or the keyring leaving the bus, can end their
// waits.
struct PendingCalls {
    std::mutex m;
    std::set<std::shared_ptr<CallShare>> calls;
    bool stopping = false;
};
PendingCalls& pending_calls() {
    static PendingCalls pending;
    return pending;
}

// Prompt calls sent to the Secret Service on the session bus that libsecret shares with us.
std::atomic<unsigned> prompts_sent{0};
// The Secret Service's name lost its owner, or changed it: libsecret's shared proxy, and the
// session it opened, belong to a keyring that is gone (libsecret's own watch of the name sees a
// loss alone, and only once the next call runs the proxy's main context).
std::atomic<bool> service_gone{false};

// Every watched call's wait ends: its keyring is gone and will never answer, and libsecret never
// ends a prompt call whose keyring left the bus.
void end_waits_for_a_gone_keyring() {
    service_gone = true;
    PendingCalls& pending = pending_calls();
    std::lock_guard lock(pending.m);
    for (const auto& call : pending.calls) {
        {
            std::lock_guard call_lock(call->m);
            if (!call->watched) {
                continue;
            }
            call->keyring_left = true;
        }
        call->cv.notify_all();
    }
}

bool is_call_to(GDBusMessage* message, const char* interface, const char* member) {
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
           g_strcmp0(g_dbus_message_get_interface(message), interface) == 0 &&
           g_strcmp0(g_dbus_message_get_member(message), member) == 0;
}

// The Secret Service's name lost its owner, or changed it (a new keyring took it over).
bool is_keyring_leaving(GDBusMessage* message) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus") != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "NameOwnerChanged") != 0) {
        return false;
    }
    GVariant* body = g_dbus_message_get_body(message);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        return false;
    }
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(body, "(&s&s&s)", &name, &old_owner, &new_owner);
    return g_strcmp0(name, SECRET_SERVICE_NAME) == 0 && old_owner[0] != '\0';
}

// Runs on the bus's own thread for every message: nothing here may block.
GDBusMessage* watch_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming && is_call_to(message, "org.freedesktop.Secret.Prompt", "Prompt")) {
        ++prompts_sent;
    } else if (incoming && is_keyring_leaving(message)) {
        end_waits_for_a_gone_keyring();
    }
    return message;
}

constexpr const char* OWNER_RULE =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',path='/org/freedesktop/DBus',arg0='org.freedesktop.secrets'";

// A call to the bus itself; true when it answered.
bool ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
             GCancellable* cancellable) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Puts the watch on the session bus connection that libsecret shares with us, unless it is
// there already: a first call may have found no bus. That connection is never replaced: GIO
// hands out the same one while it is referenced (here, for the rest of the run), and raises
// SIGTERM, which stops the program, when the bus closes (exit-on-close). True once the watch covers
// every message from now on: a round trip to the bus has passed every signal it sent before, so a
// keyring that left before is not taken for this call's.
bool watch_keyring(GCancellable* cancellable) {
    static std::mutex m;
    static GDBusConnection* watched = nullptr; // referenced for the rest of the run
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
    if (bus == nullptr) {
        return false;
    }
    {
        std::lock_guard lock(m);
        if (bus != watched) {
            const guint filter = g_dbus_connection_add_filter(bus, watch_filter, nullptr, nullptr);
            if (!ask_bus(bus, "AddMatch", g_variant_new("(s)", OWNER_RULE), cancellable)) {
                g_dbus_connection_remove_filter(bus, filter);
                g_object_unref(bus);
                return false;
            }
            if (watched != nullptr) {
                g_object_unref(watched);
            }
            watched = g_object_ref(bus);
        }
    }
    const bool passed = ask_bus(bus, "GetId", nullptr, cancellable);
    g_object_unref(bus);
    return passed;
}

} // namespace

// A call is cancelled only at its time limit, and only when the watch shows it has put no prompt
// before the user: a cancelled call dismisses the prompt it waits at, and Debian 12's
// gnome-keyring aborts when an unlock prompt is dismissed. A call whose wait ends otherwise (a
// stop, the keyring leaving the bus, a limit passing unwatched) is left to end by itself, or with
// the process, and its prompt to the user.
CallEnd run_call(std::chrono::milliseconds limit, std::function<void(GCancellable*)> call) {
    auto share = std::make_shared<CallShare>();
    {
        PendingCalls& pending = pending_calls();
        std::lock_guard lock(pending.m);
        if (pending.stopping) {
            return {Ending::Stopped};
        }
        pending.calls.insert(share);
    }
    const unsigned prompts_before = prompts_sent.load();
    std::thread([share, call = std::move(call)] {
        // Within the call's time limit: the bus may be slow to answer too.
        const bool watched = watch_keyring(share->cancellable);
        {
            std::lock_guard lock(share->m);
            share->watched = watched;
        }
        if (!share->left_behind) {
            call(share->cancellable);
        }
        {
            std::lock_guard lock(share->m);
            share->done = true;
        }
        share->cv.notify_all();
    }).detach();

    Ending ending = Ending::Answered;
    std::chrono::milliseconds waited{0};
    {
        std::unique_lock lock(share->m);
        const auto ended = [&] { return share->done || share->stop || share->keyring_left; };
        if (!share->cv.wait_for(lock, limit, ended)) {
            if (!share->watched) {
                // Whether a prompt is before the user cannot be known: it is left to them.
                ending = Ending::NoAnswer;
                waited = limit;
            } else if (prompts_sent.load() == prompts_before) {
                ending = Ending::NoAnswer;
                waited = limit;
                lock.unlock();
                g_cancellable_cancel(share->cancellable);
                lock.lock();
                // A cancelled call ends at once, unless libsecret or the bus is stuck.
                if (!share->cv.wait_for(lock, limit, ended)) {
                    waited += limit;
                }
            } else {
                // A prompt before the user: they answer in their own time.
                share->cv.wait(lock, ended);
            }
        }
        if (ending == Ending::Answered && !share->done) {
            ending = share->stop ? Ending::Stopped : Ending::KeyringLeft;
        }
        share->left_behind = !share->done;
    }
    PendingCalls& pending = pending_calls();
    std::lock_guard lock(pending.m);
    pending.calls.erase(share);
    return {ending, waited};
}

SecretService* keyring_service(GCancellable* cancellable, GError** error) {
    // A main context is the thread default of one thread at a time.
    static std::mutex m;
    static GMainContext* const context = g_main_context_new(); // for the rest of the run
    std::lock_guard lock(m);
    g_main_context_push_thread_default(context);
    if (service_gone.exchange(false)) {
        secret_service_disconnect();
    }
    // What the proxy was sent since the last call, and the ends of what was dropped.
    while (g_main_context_iteration(context, FALSE)) {
    }
    // A keyring slow to set the proxy up holds later calls here: their limits still hold.
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error);
    g_main_context_pop_thread_default(context);
    return service;
}

std::optional<std::chrono::milliseconds>
run_with_time_limit(std::chrono::milliseconds limit,
                    const std::function<void(GCancellable*)>& call) {
    const CallEnd end = run_call(limit, call);
    if (end.ending != Ending::NoAnswer) {
        return std::nullopt;
    }
    return end.waited;
}

void stop_keyring_calls() {
    PendingCalls& pending = pending_calls();
    std::lock_guard lock(pending.m);
    pending.stopping = true;
    for (const auto& call : pending.calls) {
        {
            std::lock_guard call_lock(call->m);
            call->stop = true;
        }
        call->cv.notify_all();
    }
}

} // namespace ossivane_gui
