#pragma once
// The seam to the operating system's credential store: one entry (service
// "brimvatch-ossivane-gui", user "api-key") whose secret is the API key. The platform layer
// supplies the real store; tests supply their own functions.

#include "runtime/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

inline constexpr std::string_view CREDENTIAL_SERVICE = "brimvatch-ossivane-gui";
inline constexpr std::string_view CREDENTIAL_USER = "api-key";

enum class CredentialFault {
    NoEntry,     // nothing stored: not a failure for this program
    CannotOpen,  // the entry itself cannot be opened
    Unreachable, // the store cannot be reached
    Failure,     // the store refused the call
    NotText,     // the stored secret is not UTF-8 text
};

// A failure of the store. The text never holds the secret.
struct CredentialError {
    CredentialFault fault = CredentialFault::Failure;
    std::string
        text; // "No matching entry found in secure storage", "Data is not UTF-8 encoded", ...
};

inline constexpr std::string_view NO_ENTRY_TEXT = "No matching entry found in secure storage";
inline constexpr std::string_view NOT_TEXT_TEXT = "Data is not UTF-8 encoded";
std::string
unreachable_text(std::string_view system_text); // "Couldn't access platform secure storage: {}"
std::string
store_failure_text(std::string_view system_text); // "Platform secure storage failure: {}"

// A time as the keyring dates the changes of its entries: whole seconds since the epoch.
using KeyringTime = std::int64_t;
KeyringTime keyring_time_now();

// Each call blocks; none may run on a thread that serves a stream.
struct CredentialStore {
    // The stored secret as it is, or the failure.
    std::function<ossivane_core::Result<std::string, CredentialError>()> read;
    // Stores the secret, replacing any earlier one: once it succeeds, every entry the read can
    // find holds this secret. Fails when one cannot be replaced, even if the secret is stored.
    std::function<ossivane_core::Result<void, CredentialError>(std::string_view secret)> write;
    // Removes every entry last changed at or before `changed_by` (every entry when not given); an
    // entry changed later stays. NoEntry when there was none to remove.
    std::function<ossivane_core::Result<void, CredentialError>(
        std::optional<KeyringTime> changed_by)>
        remove;
    // The latest time any entry was last changed, asked without unlocking one; nothing when the
    // store gives none or cannot be asked. Empty for a store that dates nothing.
    std::function<std::optional<KeyringTime>()> latest_change;
};

} // namespace ossivane_gui
