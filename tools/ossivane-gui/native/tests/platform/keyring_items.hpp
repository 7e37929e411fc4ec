#pragma once
// The session keyring as the tests see it from outside the program: what its items hold, and
// locking its login keyring as the user does from the keyring's own menu.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <set>
#include <string>

namespace ossivane_gui::testing {

// What every item with `service` and user "api-key" holds, in every collection, without
// unlocking any: "<locked>" for a locked one. `failure` gets the search's error, if any.
inline std::multiset<std::string> stored_secrets(const char* service, std::string& failure) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>("api-key"));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        nullptr, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    failure = error != nullptr ? error->message : "";
    g_clear_error(&error);
    std::multiset<std::string> secrets;
    for (GList* at = items; at != nullptr; at = at->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(at->data));
        if (value == nullptr) {
            secrets.insert("<locked>");
            continue;
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        secrets.insert(std::string(data, length));
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return secrets;
}

// Locks the login keyring: gnome-keyring locks it without asking. The failure, or nothing.
inline std::string lock_login_keyring() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string failure = error->message;
        g_clear_error(&error);
        return failure;
    }
    const char* collections[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", collections),
        G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string failure = error->message;
        g_clear_error(&error);
        return failure;
    }
    gchar** locked = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply, "(^ao&o)", &locked, &prompt);
    const bool done = locked[0] != nullptr && g_strcmp0(locked[0], collections[0]) == 0;
    std::string failure = done ? "" : std::string("not locked; prompt ") + prompt;
    g_strfreev(locked);
    g_variant_unref(reply);
    return failure;
}

} // namespace ossivane_gui::testing
