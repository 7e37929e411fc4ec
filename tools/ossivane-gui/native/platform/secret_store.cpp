#include "secret_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <memory>
#include <optional>
#include <string>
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

struct ServiceOwner {
    SecretService* service = nullptr;
    ServiceOwner() = default;
    ServiceOwner(const ServiceOwner&) = delete;
    ServiceOwner& operator=(const ServiceOwner&) = delete;
    ~ServiceOwner() { g_clear_object(&service); }
};

GHashTable* our_attributes() {
    return secret_attributes_build(&api_key_schema(), "service", SERVICE.c_str(), "user",
                                   USER.c_str(), nullptr);
}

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
GList* search_items(SecretService* service, SecretSearchFlags flags, GCancellable* cancellable,
                    GError** error) {
    GHashTable* attributes = our_attributes();
    GList* items = secret_service_search_sync(
        service, &api_key_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), cancellable, error);
    g_hash_table_unref(attributes);
    return items;
}

// True when an item of ours is there but locked: libsecret's lookup gives nothing, and no error,
// for an item whose unlock prompt was dismissed.
bool locked_item_found(SecretService* service, GCancellable* cancellable, GError** error) {
    ItemList found;
    found.items = search_items(service, SECRET_SEARCH_NONE, cancellable, error);
    for (GList* at = found.items; at != nullptr; at = at->next) {
        if (secret_item_get_locked(SECRET_ITEM(at->data))) {
            return true;
        }
    }
    return false;
}

ossivane_core::Result<std::string, CredentialError> read_secret(GCancellable* cancellable) {
    ErrorOwner e;
    ServiceOwner keyring;
    keyring.service = keyring_service(cancellable, &e.error);
    if (keyring.service == nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    GHashTable* attributes = our_attributes();
    SecretValue* value = secret_service_lookup_sync(keyring.service, &api_key_schema(), attributes,
                                                    cancellable, &e.error);
    g_hash_table_unref(attributes);
    if (value == nullptr && e.error == nullptr &&
        locked_item_found(keyring.service, cancellable, &e.error)) {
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
ossivane_core::Result<void, CredentialError>
remove_other_keys(SecretService* service, const std::string& kept, GCancellable* cancellable) {
    ErrorOwner e;
    ItemList found;
    found.items = search_items(service, SECRET_SEARCH_UNLOCK, cancellable, &e.error);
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
    ErrorOwner e;
    ServiceOwner keyring;
    keyring.service = keyring_service(cancellable, &e.error);
    if (keyring.service == nullptr) {
        return ossivane_core::fail(error_from(e.error, STORING));
    }
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GHashTable* attributes = our_attributes();
    const bool stored =
        secret_service_store_sync(keyring.service, &api_key_schema(), attributes,
                                  SECRET_COLLECTION_DEFAULT, "brimvatch-ossivane-gui api-key",
                                  value, cancellable, &e.error) != FALSE;
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error, STORING));
    }
    if (!stored) {
        return ossivane_core::fail(step_failure(STORING, "item not stored"));
    }
    return remove_other_keys(keyring.service, secret, cancellable);
}

// When the keyring last changed the item, asked of the keyring now: the proxy's copy of the
// property may date from before the item was unlocked. Nothing when the keyring does not say.
std::optional<KeyringTime> changed_at(SecretItem* item, GCancellable* cancellable) {
    GVariant* reply =
        g_dbus_proxy_call_sync(G_DBUS_PROXY(item), "org.freedesktop.DBus.Properties.Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Modified"),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    std::optional<KeyringTime> at;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
        at = static_cast<KeyringTime>(g_variant_get_uint64(value));
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return at;
}

// Reaches the keyring and finds every item of ours in it (`flags` as search_items takes them).
ossivane_core::Result<void, CredentialError> find_our_items(ServiceOwner& keyring, ItemList& found,
                                                            SecretSearchFlags flags,
                                                            GCancellable* cancellable) {
    ErrorOwner e;
    keyring.service = keyring_service(cancellable, &e.error);
    if (keyring.service == nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    found.items = search_items(keyring.service, flags, cancellable, &e.error);
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    return {};
}

// Deletes every item of ours last changed at or before `changed_by` (every item when not given),
// each unlocked first when it is locked (the user answers the prompt): libsecret's clear skips a
// locked item and reports that nothing matched. An item whose time the keyring does not give is
// taken as changed before.
ossivane_core::Result<void, CredentialError> remove_secret(std::optional<KeyringTime> changed_by,
                                                           GCancellable* cancellable) {
    ServiceOwner keyring;
    ItemList found;
    if (auto searched = find_our_items(keyring, found, SECRET_SEARCH_UNLOCK, cancellable);
        !searched) {
        return searched;
    }
    std::vector<SecretItem*> items;
    for (GList* at = found.items; at != nullptr; at = at->next) {
        SecretItem* item = SECRET_ITEM(at->data);
        const std::optional<KeyringTime> changed =
            changed_by ? changed_at(item, cancellable) : std::nullopt;
        if (!changed || *changed <= *changed_by) {
            items.push_back(item);
        }
    }
    ErrorOwner e;
    const int removed = delete_each(items, cancellable, &e.error);
    if (e.error != nullptr) {
        return ossivane_core::fail(error_from(e.error));
    }
    if (removed == 0) {
        return ossivane_core::fail(
            CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
    }
    return {};
}

// The latest time the keyring gives for an item of ours, none unlocked for it: a locked item of
// a keyring unlocked earlier still gives its time.
ossivane_core::Result<std::optional<KeyringTime>, CredentialError>
latest_change_of_items(GCancellable* cancellable) {
    ServiceOwner keyring;
    ItemList found;
    if (auto searched = find_our_items(keyring, found, SECRET_SEARCH_NONE, cancellable);
        !searched) {
        return ossivane_core::fail(std::move(searched.error()));
    }
    std::optional<KeyringTime> latest;
    for (GList* at = found.items; at != nullptr; at = at->next) {
        if (const auto changed = changed_at(SECRET_ITEM(at->data), cancellable);
            changed && (!latest || *changed > *latest)) {
            latest = changed;
        }
    }
    return latest;
}

std::string stopped_text() {
    return unreachable_text("the program stopped before the keyring answered");
}

std::string keyring_left_text() {
    return unreachable_text("the keyring went away before it answered");
}

std::string no_answer_text(std::chrono::milliseconds waited) {
    return unreachable_text(
        fmt::format("the Secret Service gave no answer within {} ms", waited.count()));
}

// A store call as a keyring call: its time limit, the stop and the keyring's leaving.
template <typename T>
ossivane_core::Result<T, CredentialError>
keyring_call(std::chrono::milliseconds limit,
             std::function<ossivane_core::Result<T, CredentialError>(GCancellable*)> call) {
    // Owned by the call too: one whose caller stopped waiting still writes its answer here.
    auto answer = std::make_shared<std::optional<ossivane_core::Result<T, CredentialError>>>();
    const CallEnd end = run_call(
        limit, [answer, call = std::move(call)](GCancellable* c) { answer->emplace(call(c)); });
    switch (end.ending) {
    case Ending::Answered:
        return std::move(**answer);
    case Ending::NoAnswer:
        return ossivane_core::fail(
            CredentialError{CredentialFault::Unreachable, no_answer_text(end.waited)});
    case Ending::KeyringLeft:
        return ossivane_core::fail(
            CredentialError{CredentialFault::Unreachable, keyring_left_text()});
    case Ending::Stopped:
        break;
    }
    return ossivane_core::fail(CredentialError{CredentialFault::Unreachable, stopped_text()});
}

} // namespace

CredentialStore libsecret_credential_store(std::chrono::milliseconds time_limit) {
    return CredentialStore{
        [time_limit] { return keyring_call<std::string>(time_limit, read_secret); },
        [time_limit](std::string_view secret) {
            return keyring_call<void>(time_limit,
                                      [kept = std::string(secret)](GCancellable* cancellable) {
                                          return write_secret(kept, cancellable);
                                      });
        },
        [time_limit](std::optional<KeyringTime> changed_by) {
            return keyring_call<void>(time_limit, [changed_by](GCancellable* cancellable) {
                return remove_secret(changed_by, cancellable);
            });
        },
        [time_limit]() -> std::optional<KeyringTime> {
            auto latest =
                keyring_call<std::optional<KeyringTime>>(time_limit, latest_change_of_items);
            return latest ? *latest : std::nullopt;
        }};
}

} // namespace ossivane_gui
