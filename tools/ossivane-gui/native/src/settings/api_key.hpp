#pragma once
// The API key in the credential store, with the program's log rules: a missing entry is
// silent, every other reading failure is a WARN line, and the key itself is never logged.

#include "runtime/result.hpp"
#include "settings/credential_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// The stored key (an empty stored secret gives an empty key), or absent. Logs WARN
// "Failed to read API key from keyring: {}" (or "Failed to create keyring entry: {}").
std::optional<std::string> read_api_key(const CredentialStore& store);

// Stores a non-empty key. On failure logs WARN and gives the text
// "Failed to store API key in keyring: {}" (the store's reason, never the key).
ossivane_core::Result<void> store_api_key(const CredentialStore& store, std::string_view key);

// Removes the entry; every failure, a missing entry included, is silent.
void delete_api_key(const CredentialStore& store);

} // namespace ossivane_gui
