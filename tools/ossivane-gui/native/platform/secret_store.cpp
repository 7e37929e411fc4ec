#include "secret_store.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ossivane_gui {
namespace {

const SecretSchema& api_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.brimvatch.OssivaneGui.ApiKey";
        // Match on the two attributes alone, so an entry made by another tool is found too.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

const std::string SERVICE{CREDENTIAL_SERVICE};
const std::string USER{CREDENTIAL_USER};

struct ErrorOwner {
    GError* error = nullptr;
    ~ErrorOwner() { g_clear_error(&error); }
};

bool is_unreachable(const GError* error) {
    if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
        return true;
    }
    if (error->domain != G_DBUS_ERROR) {
        return false;
    }
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
    default:
        return false;
    }
}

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

template <typename R> struct KeyringCall : CallShare { std::optional<R> answer; };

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
// The Secret Service's name lost its owner: libsecret's shared proxy, and the session it opened,
// belong to a keyring that is gone (libsecret's own watch of the name never runs, as the main
// context it was set up in is not run again).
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
// there already: a first call may have found no bus, and a bus connection that closed is
// replaced by a new one. True once the watch covers every message from now on: a round trip to
// the bus has passed every signal it sent before, so a keyring that left before is not taken
// for this call's.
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

enum class Ending { Answered, NoAnswer, Stopped, KeyringLeft };

// Runs call(cancellable) on a thread of its own and waits for its answer; see the header. A call
// is cancelled only at its time limit, and only when the watch shows it has put no prompt before
// the user: a cancelled call dismisses the prompt it waits at, and Debian 12's gnome-keyring
// aborts when an unlock prompt is dismissed. A call whose wait ends otherwise (a stop, the
// keyring leaving the bus, a limit passing unwatched) is left to end by itself, or with the
// process, and its prompt to the user.
template <typename R>
std::pair<Ending, std::optional<R>> run_call(std::chrono::milliseconds limit,
                                             std::function<R(GCancellable*)> call) {
    auto share = std::make_shared<KeyringCall<R>>();
    {
        PendingCalls& pending = pending_calls();
        std::lock_guard lock(pending.m);
        if (pending.stopping) {
            return {Ending::Stopped, std::nullopt};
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
        if (service_gone.exchange(false)) {
            secret_service_disconnect();
        }
        std::optional<R> answer;
        if (!share->left_behind) {
            answer = call(share->cancellable);
        }
        {
            std::lock_guard lock(share->m);
            share->answer = std::move(answer);
            share->done = true;
        }
        share->cv.notify_all();
    }).detach();

    Ending ending = Ending::Answered;
    std::optional<R> answer;
    {
        std::unique_lock lock(share->m);
        const auto ended = [&] { return share->done || share->stop || share->keyring_left; };
        if (!share->cv.wait_for(lock, limit, ended)) {
            if (!share->watched) {
                // Whether a prompt is before the user cannot be known: it is left to them.
                ending = Ending::NoAnswer;
            } else if (prompts_sent.load() == prompts_before) {
                ending = Ending::NoAnswer;
                lock.unlock();
                g_cancellable_cancel(share->cancellable);
                lock.lock();
                // A cancelled call ends at once, unless libsecret or the bus is stuck.
                share->cv.wait_for(lock, limit, ended);
            } else {
                // A prompt before the user: they answer in their own time.
                share->cv.wait(lock, ended);
            }
        }
        if (ending == Ending::Answered) {
            if (share->done) {
                answer = std::move(share->answer);
            } else {
                ending = share->stop ? Ending::Stopped : Ending::KeyringLeft;
            }
        }
        share->left_behind = !share->done;
    }
    PendingCalls& pending = pending_calls();
    std::lock_guard lock(pending.m);
    pending.calls.erase(share);
    return {ending, std::move(answer)};
}

std::string stopped_text() {
    return unreachable_text("the program stopped before the keyring answered");
}

std::string keyring_left_text() {
    return unreachable_text("the keyring went away before it answered");
}

std::string no_answer_text(std::chrono::milliseconds limit) {
    return unreachable_text(
        fmt::format("the Secret Service gave no answer within {} ms", limit.count()));
}

// A store call with the time limit, the stop and the keyring's leaving of run_call.
template <typename T>
ossivane_core::Result<T, CredentialError>
keyring_call(std::chrono::milliseconds limit,
             std::function<ossivane_core::Result<T, CredentialError>(GCancellable*)> call) {
    auto [ending, answer] = run_call(limit, std::move(call));
    switch (ending) {
    case Ending::Answered:
        return std::move(*answer);
    case Ending::NoAnswer:
        return ossivane_core::fail(
            CredentialError{CredentialFault::Unreachable, no_answer_text(limit)});
    case Ending::KeyringLeft:
        return ossivane_core::fail(
            CredentialError{CredentialFault::Unreachable, keyring_left_text()});
    case Ending::Stopped:
        break;
    }
    return ossivane_core::fail(CredentialError{CredentialFault::Unreachable, stopped_text()});
}

// `step`, when given, names what failed before the system's text.
CredentialError error_from(const GError* error, std::string_view step = {}) {
    const std::string message =
        fmt::format("{}{}", step, error->message != nullptr ? error->message : "");
    if (is_unreachable(error)) {
        return {CredentialFault::Unreachable, unreachable_text(message)};
    }
    return {CredentialFault::Failure, store_failure_text(message)};
}

// The steps of a write, named in its failure.
constexpr std::string_view STORING = "the key could not be stored: ";
constexpr std::string_view READING_BACK = "the stored keys could not be read back: ";
constexpr std::string_view REMOVING = "an older key could not be removed: ";

CredentialError step_failure(std::string_view step, std::string_view what) {
    return {CredentialFault::Failure, store_failure_text(fmt::format("{}{}", step, what))};
}

struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Every item of ours in every collection, locked ones too; SECRET_SEARCH_UNLOCK unlocks them first.
GList* search_items(SecretSearchFlags flags, GCancellable* cancellable, GError** error) {
    GHashTable* attributes = secret_attributes_build(&api_key_schema(), "service", SERVICE.c_str(),
                                                     "user", USER.c_str(), nullptr);
    GList* items = secret_service_search_sync(
        nullptr, &api_key_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), cancellable, error);
    g_hash_table_unref(attributes);
    return items;
}

// True when an item of ours is there but locked: libsecret's lookup gives nothing, and no error,
// for an item whose unlock prompt was dismissed.
bool locked_item_found(GCancellable* cancellable, GError** error) {
    ItemList found;
    found.items = search_items(SECRET_SEARCH_NONE, cancellable, error);
    for (GList* at = found.items; at != nullptr; at = at->next) {
        if (secret_item_get_locked(SECRET_ITEM(at->data))) {
            return true;
        }
    }
    return false;
}

ossivane_core::Result<std::string, CredentialError> read_secret(GCancellable* cancellable) {
    ErrorOwner e;
    SecretValue* value =
        secret_password_lookup_binary_sync(&api_key_schema(), cancellable, &e.error, "service",
                                           SERVICE.c_str(), "user", USER.c_str(), nullptr);
    if (value == nullptr && e.error == nullptr && locked_item_found(cancellable, &e.error)) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::Failure, store_failure_text("the keyring is locked")});
    }
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    if (value == nullptr) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    const bool text = g_utf8_validate(data, static_cast<gssize>(length), nullptr);
    std::string secret = text ? std::string(data, length) : std::string();
    secret_value_unref(value);
    if (!text) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::NotText, std::string(NOT_TEXT_TEXT)});
    }
    return secret;
}

// Deletes each item, stopping at the first the keyring refuses (`error` set then). Gives how
// many were deleted.
int delete_each(const std::vector<SecretItem*>& items, GCancellable* cancellable, GError** error) {
    int deleted = 0;
    for (SecretItem* item : items) {
        if (!secret_item_delete_sync(item, cancellable, error)) {
            break;
        }
        ++deleted;
    }
    return deleted;
}

// Whether the item's loaded secret is `kept`; nothing when its secret was not loaded.
std::optional<bool> holds(SecretItem* item, const std::string& kept) {
    SecretValue* held = secret_item_get_secret(item);
    if (held == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(held, &length);
    const bool same = std::string_view(data, length) == kept;
    secret_value_unref(held);
    return same;
}

// Deletes every item of ours that holds another key than `kept`, which has just been stored.
// Every item's secret is read first, each locked one unlocked first (the user answers the
// prompt): an item whose secret could not be read is never deleted, since it may be the one
// just stored, and fails the write with nothing deleted. So does a read that finds no item
// holding `kept`. An item the keyring will not delete fails the write too: a later start could
// read its key.
ossivane_core::Result<void, CredentialError> remove_other_keys(const std::string& kept,
                                                               GCancellable* cancellable) {
    ErrorOwner e;
    ItemList found;
    found.items = search_items(SECRET_SEARCH_UNLOCK, cancellable, &e.error);
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error, READING_BACK));
    }
    for (GList* at = found.items; at != nullptr; at = at->next) {
        if (secret_item_get_locked(SECRET_ITEM(at->data))) {
            return ossivane_core::fail(
                step_failure(READING_BACK, "one is in a keyring that stays locked"));
        }
    }
    // Loaded here rather than by the search, whose load drops the keyring's error.
    if (found.items != nullptr &&
        !secret_item_load_secrets_sync(found.items, cancellable, &e.error)) {
        return ossivane_core::fail(error_from(e.error, READING_BACK));
    }
    std::vector<SecretItem*> others;
    bool kept_found = false;
    for (GList* at = found.items; at != nullptr; at = at->next) {
        SecretItem* item = SECRET_ITEM(at->data);
        const std::optional<bool> same = holds(item, kept);
        if (!same) {
            return ossivane_core::fail(
                step_failure(READING_BACK, "the keyring gave no secret for one of them"));
        }
        if (*same) {
            kept_found = true;
        } else {
            others.push_back(item);
        }
    }
    if (!kept_found) {
        return ossivane_core::fail(step_failure(READING_BACK, "the key just stored is not there"));
    }
    delete_each(others, cancellable, &e.error);
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error, REMOVING));
    }
    return {};
}

// Stores the secret, then deletes every other item the read could find, never before the new
// one is stored: the keyring replaces an item only when every attribute is equal, the schema
// name included, so an item another tool made (another schema, an attribute more, another
// collection) stays beside ours, and the read may find it first. An older item that stays is a
// failure: a later start could read it.
ossivane_core::Result<void, CredentialError> write_secret(const std::string& secret,
                                                          GCancellable* cancellable) {
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorOwner e;
    const bool stored = secret_password_store_binary_sync(
                            &api_key_schema(), SECRET_COLLECTION_DEFAULT,
                            "brimvatch-ossivane-gui api-key", value, cancellable, &e.error,
                            "service", SERVICE.c_str(), "user", USER.c_str(), nullptr) != FALSE;
    secret_value_unref(value);
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error, STORING));
    }
    if (!stored) {
        return ossivane_core::fail(step_failure(STORING, "item not stored"));
    }
    return remove_other_keys(secret, cancellable);
}

// Deletes every item of ours, each unlocked first when it is locked (the user answers the
// prompt): libsecret's clear skips a locked item and reports that nothing matched.
ossivane_core::Result<void, CredentialError> remove_secret(GCancellable* cancellable) {
    ErrorOwner e;
    ItemList found;
    found.items = search_items(SECRET_SEARCH_UNLOCK, cancellable, &e.error);
    std::vector<SecretItem*> items;
    for (GList* at = found.items; at != nullptr; at = at->next) {
        items.push_back(SECRET_ITEM(at->data));
    }
    const int removed = e.error == nullptr ? delete_each(items, cancellable, &e.error) : 0;
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    if (removed == 0) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
    }
    return {};
}

} // namespace

bool run_with_time_limit(std::chrono::milliseconds limit,
                         const std::function<void(GCancellable*)>& call) {
    const auto [ending, answer] = run_call<int>(limit, [call](GCancellable* cancellable) {
        call(cancellable);
        return 0;
    });
    return ending == Ending::NoAnswer;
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

CredentialStore libsecret_credential_store(std::chrono::milliseconds time_limit) {
    return CredentialStore{
        [time_limit] { return keyring_call<std::string>(time_limit, read_secret); },
        [time_limit](std::string_view secret) {
            return keyring_call<void>(time_limit,
                                      [kept = std::string(secret)](GCancellable* cancellable) {
                                          return write_secret(kept, cancellable);
                                      });
        },
        [time_limit] { return keyring_call<void>(time_limit, remove_secret); }};
}

} // namespace ossivane_gui
