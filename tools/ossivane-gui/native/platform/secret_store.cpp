#include "secret_store.hpp"

#include <libsecret/secret.h>
#include <string>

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

CredentialError error_from(const GError* error) {
    const char* message = error->message != nullptr ? error->message : "";
    if (is_unreachable(error)) {
        return {CredentialFault::Unreachable, unreachable_text(message)};
    }
    return {CredentialFault::Failure, store_failure_text(message)};
}

std::variant<std::string, CredentialError> read_secret() {
    ErrorOwner e;
    SecretValue* value =
        secret_password_lookup_binary_sync(&api_key_schema(), nullptr, &e.error, "service",
                                           SERVICE.c_str(), "user", USER.c_str(), nullptr);
    if (e.error != nullptr) {
        return error_from(e.error);
    }
    if (value == nullptr) {
        return CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)};
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::variant<std::string, CredentialError> result;
    if (g_utf8_validate(data, static_cast<gssize>(length), nullptr)) {
        result = std::string(data, length);
    } else {
        result = CredentialError{CredentialFault::NotText, std::string(NOT_TEXT_TEXT)};
    }
    secret_value_unref(value);
    return result;
}

std::optional<CredentialError> write_secret(std::string_view secret) {
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorOwner e;
    const gboolean stored = secret_password_store_binary_sync(
        &api_key_schema(), SECRET_COLLECTION_DEFAULT, "brimvatch-ossivane-gui api-key", value,
        nullptr, &e.error, "service", SERVICE.c_str(), "user", USER.c_str(), nullptr);
    secret_value_unref(value);
    if (e.error != nullptr) {
        return error_from(e.error);
    }
    if (!stored) {
        return CredentialError{CredentialFault::Failure, store_failure_text("item not stored")};
    }
    return std::nullopt;
}

std::optional<CredentialError> remove_secret() {
    ErrorOwner e;
    const gboolean removed =
        secret_password_clear_sync(&api_key_schema(), nullptr, &e.error, "service", SERVICE.c_str(),
                                   "user", USER.c_str(), nullptr);
    if (e.error != nullptr) {
        return error_from(e.error);
    }
    if (!removed) {
        return CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)};
    }
    return std::nullopt;
}

} // namespace

CredentialStore libsecret_credential_store() {
    return CredentialStore{read_secret, write_secret, remove_secret};
}

} // namespace ossivane_gui
