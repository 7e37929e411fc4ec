/*
 * Wraps the credential store's read, write and remove calls with the program's WARN log lines, and
 * formats the texts a save answers with. read_stored_key sorts a read into key, none or unknown,
 * while store_api_key and delete_api_key log and pass the store's result on.
 */
#include "settings/api_key.hpp"

#include "runtime/log.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace ossivane_gui {

using ossivane_core::log_warn;
using ossivane_core::TARGET_GUI;

std::string unreachable_text(std::string_view system_text) {
    return fmt::format("Couldn't access platform secure storage: {}", system_text);
}

std::string store_failure_text(std::string_view system_text) {
    return fmt::format("Platform secure storage failure: {}", system_text);
}

StoredKey read_stored_key(const CredentialStore& store) {
    auto result = store.read();
    if (result) {
        // Every path that returns a key passes it to add_log_secret first.
        ossivane_core::add_log_secret(*result);
        // An empty latest_change means the store dates nothing, so the test avoids calling an
        // empty std::function and leaves changed_at unknown.
        return {std::move(*result), true,
                store.latest_change ? store.latest_change() : std::nullopt};
    }
    const CredentialError& error = result.error();
    switch (error.fault) {
    case CredentialFault::NoEntry:
        // A missing entry is silent: known stays true with no key.
        return {std::nullopt, true};
    case CredentialFault::CannotOpen:
        log_warn(TARGET_GUI, "Failed to create keyring entry: {}", error.text);
        break;
    default:
        log_warn(TARGET_GUI, "Failed to read API key from keyring: {}", error.text);
        break;
    }
    // Every other failure leaves the key unknown, as one may still be stored.
    return {std::nullopt, false};
}

ossivane_core::Result<void, CredentialError> store_api_key(const CredentialStore& store,
                                                           std::string_view key) {
    auto written = store.write(key);
    if (!written) {
        log_warn(TARGET_GUI, "Failed to store API key in keyring: {}", written.error().text);
    }
    return written;
}

KeyringTime keyring_time_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<KeyringTime> later_of(std::optional<KeyringTime> a, std::optional<KeyringTime> b) {
    if (a && b) {
        return std::max(*a, *b);
    }
    // With one time known, that one is the answer: later_of(5, nothing) gives 5; with neither,
    // nothing.
    return a ? a : b;
}

ossivane_core::Result<void, CredentialError> delete_api_key(const CredentialStore& store,
                                                            const KeyClear& clear) {
    auto removed = store.remove(clear.at);
    // NoEntry is turned into a plain success, so callers never see it from here.
    if (removed || removed.error().fault == CredentialFault::NoEntry) {
        return {};
    }
    log_warn(TARGET_GUI, "Failed to delete API key from keyring: {}", removed.error().text);
    return removed;
}

std::string key_kept_in_file_text(std::string_view reason) {
    return fmt::format("Settings saved. The API key stays in the settings file, readable by you "
                       "alone, until a keyring takes it. The keyring said: {}",
                       reason);
}

std::string key_not_removed_text() {
    return "Settings saved, but the API key was not removed: it changed since the form showed "
           "it. Open Settings again to see the key in use, and empty its field to remove it.";
}

std::string key_kept_in_keyring_text(std::string_view reason) {
    return fmt::format("Settings saved. The API key stays in the keyring for now, but it is no "
                       "longer used, and the next start removes it. The keyring said: {}",
                       reason);
}

} // namespace ossivane_gui
