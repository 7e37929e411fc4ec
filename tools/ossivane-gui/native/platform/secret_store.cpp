#include "secret_store.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <libsecret/secret.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

// Prompt calls sent to the Secret Service on the session bus that libsecret shares with us.
std::atomic<unsigned> prompts_sent{0};

void watch_prompts(GCancellable* cancellable) {
    static std::once_flag once;
    std::call_once(once, [cancellable] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
        if (bus == nullptr) {
            return; // no bus, no prompt
        }
        g_dbus_connection_add_filter(
            bus,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer) -> GDBusMessage* {
                if (!incoming &&
                    g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                    g_strcmp0(g_dbus_message_get_interface(message),
                              "org.freedesktop.Secret.Prompt") == 0 &&
                    g_strcmp0(g_dbus_message_get_member(message), "Prompt") == 0) {
                    ++prompts_sent;
                }
                return message;
            },
            nullptr, nullptr);
        // The bus stays referenced with its filter for the rest of the run.
    });
}

// The calls under way, so that a stop can cancel them, prompts included.
struct PendingCalls {
    std::mutex m;
    std::set<GCancellable*> calls;
    bool stopping = false;
};
PendingCalls& pending_calls() {
    static PendingCalls pending;
    return pending;
}

// Runs call(cancellable) and gives it a time limit, so that a call that never finishes cannot
// hold the caller (at start-up, every command of the page); see the header. `stopped` tells
// whether cancel_keyring_calls cancelled it.
template <typename Call>
auto within_time_limit(std::chrono::milliseconds limit, bool& timed_out, bool& stopped, Call call) {
    GCancellable* cancellable = g_cancellable_new();
    {
        PendingCalls& pending = pending_calls();
        std::lock_guard lock(pending.m);
        if (pending.stopping) {
            g_cancellable_cancel(cancellable);
        }
        pending.calls.insert(cancellable);
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    const unsigned prompts_before = prompts_sent.load();
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, limit, [&] { return done; })) {
            return;
        }
        if (prompts_sent.load() != prompts_before) {
            cv.wait(lock, [&] { return done; }); // the user answers in their own time
            return;
        }
        timed_out = true;
        g_cancellable_cancel(cancellable);
    });
    watch_prompts(cancellable);
    auto result = call(cancellable);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    {
        PendingCalls& pending = pending_calls();
        std::lock_guard lock(pending.m);
        pending.calls.erase(cancellable);
        stopped = !timed_out && g_cancellable_is_cancelled(cancellable);
    }
    g_object_unref(cancellable);
    return result;
}

std::string stopped_text() {
    return unreachable_text("the call was cancelled as the program stops");
}

std::string no_answer_text(std::chrono::milliseconds limit) {
    return unreachable_text(
        fmt::format("the Secret Service gave no answer within {} ms", limit.count()));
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
    GList* items = search_items(SECRET_SEARCH_NONE, cancellable, error);
    bool locked = false;
    for (GList* at = items; at != nullptr && !locked; at = at->next) {
        locked = secret_item_get_locked(SECRET_ITEM(at->data));
    }
    g_list_free_full(items, g_object_unref);
    return locked;
}

ossivane_core::Result<std::string, CredentialError> read_secret(std::chrono::milliseconds limit) {
    ErrorOwner e;
    bool timed_out = false;
    bool stopped = false;
    bool locked = false;
    SecretValue* value =
        within_time_limit(limit, timed_out, stopped, [&](GCancellable* cancellable) {
            SecretValue* found = secret_password_lookup_binary_sync(
                &api_key_schema(), cancellable, &e.error, "service", SERVICE.c_str(), "user",
                USER.c_str(), nullptr);
            if (found == nullptr && e.error == nullptr) {
                locked = locked_item_found(cancellable, &e.error);
            }
            return found;
        });
    if (timed_out || (stopped && value == nullptr)) {
        if (value != nullptr) {
            secret_value_unref(value);
        }
        return ossivane_core::fail(CredentialError{
            CredentialFault::Unreachable, timed_out ? no_answer_text(limit) : stopped_text()});
    }
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    if (locked) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::Failure, store_failure_text("the keyring is locked")});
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

// Whether the item's secret is `kept`. A locked item's secret is not loaded: never.
bool holds(SecretItem* item, SecretValue* kept) {
    SecretValue* held = secret_item_get_secret(item);
    if (held == nullptr) {
        return false;
    }
    gsize held_length = 0;
    gsize kept_length = 0;
    const gchar* held_data = secret_value_get(held, &held_length);
    const gchar* kept_data = secret_value_get(kept, &kept_length);
    const bool same =
        held_length == kept_length && std::memcmp(held_data, kept_data, kept_length) == 0;
    secret_value_unref(held);
    return same;
}

// Deletes every item of ours, or every one that does not hold `kept`, each unlocked first when it
// is locked (the user answers the prompt): libsecret's clear skips a locked item and reports that
// nothing matched. An item that stays locked is never taken for `kept`: the keyring refuses its
// delete, which is told. Gives how many were deleted; stops at the first
// refusal, with `error` set.
int delete_items(GCancellable* cancellable, GError** error, SecretValue* kept = nullptr) {
    GList* items = search_items(
        kept == nullptr
            ? SECRET_SEARCH_UNLOCK
            : static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        cancellable, error);
    int deleted = 0;
    for (GList* at = items; at != nullptr && *error == nullptr; at = at->next) {
        SecretItem* item = SECRET_ITEM(at->data);
        if (kept != nullptr && holds(item, kept)) {
            continue;
        }
        if (secret_item_delete_sync(item, cancellable, error)) {
            ++deleted;
        }
    }
    g_list_free_full(items, g_object_unref);
    return deleted;
}

// Stores the secret, then deletes every other item the read could find, never before the new
// one is stored: the keyring replaces an item only when every attribute is equal, the schema
// name included, so an item another tool made (another schema, an attribute more, another
// collection) stays beside ours, and the read may find it first. An older item that stays is a
// failure: a later start could read it.
ossivane_core::Result<void, CredentialError> write_secret(std::chrono::milliseconds limit,
                                                          std::string_view secret) {
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorOwner e;
    bool timed_out = false;
    bool stopped = false;
    bool stored = false;
    within_time_limit(limit, timed_out, stopped, [&](GCancellable* cancellable) {
        stored = secret_password_store_binary_sync(
                     &api_key_schema(), SECRET_COLLECTION_DEFAULT, "brimvatch-ossivane-gui api-key",
                     value, cancellable, &e.error, "service", SERVICE.c_str(), "user", USER.c_str(),
                     nullptr) != FALSE;
        if (stored) {
            delete_items(cancellable, &e.error, value);
        }
        return 0;
    });
    secret_value_unref(value);
    if (timed_out || (stopped && (!stored || e.error != nullptr))) {
        return ossivane_core::fail(CredentialError{
            CredentialFault::Unreachable, timed_out ? no_answer_text(limit) : stopped_text()});
    }
    if (e.error != nullptr) {
        return ossivane_core::fail(
            error_from(e.error, stored ? "an older key could not be removed: " : ""));
    }
    if (!stored) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::Failure, store_failure_text("item not stored")});
    }
    return {};
}

ossivane_core::Result<void, CredentialError> remove_secret(std::chrono::milliseconds limit) {
    ErrorOwner e;
    bool timed_out = false;
    bool stopped = false;
    const int removed =
        within_time_limit(limit, timed_out, stopped, [&](GCancellable* cancellable) {
            return delete_items(cancellable, &e.error);
        });
    if (timed_out || (stopped && removed == 0)) {
        return ossivane_core::fail(CredentialError{
            CredentialFault::Unreachable, timed_out ? no_answer_text(limit) : stopped_text()});
    }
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
    bool timed_out = false;
    bool stopped = false;
    within_time_limit(limit, timed_out, stopped, [&](GCancellable* cancellable) {
        call(cancellable);
        return 0;
    });
    return timed_out;
}

void cancel_keyring_calls() {
    PendingCalls& pending = pending_calls();
    std::lock_guard lock(pending.m);
    pending.stopping = true;
    for (GCancellable* call : pending.calls) {
        g_cancellable_cancel(call);
    }
}

CredentialStore libsecret_credential_store(std::chrono::milliseconds time_limit) {
    return CredentialStore{
        [time_limit] { return read_secret(time_limit); },
        [time_limit](std::string_view secret) { return write_secret(time_limit, secret); },
        [time_limit] { return remove_secret(time_limit); }};
}

} // namespace ossivane_gui
