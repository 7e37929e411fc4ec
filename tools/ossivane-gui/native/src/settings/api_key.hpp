#pragma once
// The API key in the credential store, with the program's log rules: a missing entry is
// silent, every other reading failure is a WARN line, and the key itself is never logged.

#include "runtime/result.hpp"
#include "settings/credential_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// One read of the store: the key, no key (nothing stored), or unknown (the store failed, so a
// key may be stored all the same).
struct StoredKey {
    std::optional<std::string> key;
    bool known = true;
    // When the store last changed an entry, as it dates them, once a key was read.
    std::optional<KeyringTime> changed_at = std::nullopt;
};

// What the program knows of the stored key beyond the record's api_key.
enum class KeyKnowledge {
    Known,    // the record holds the key as stored, or none when none is stored
    Unknown,  // the store could not be read: a save without a key must not delete one
    NotShown, // read after start-up: the page's records do not carry it yet
};

// The user's clear of the key, and when it was made: it removes only the entries last changed
// at or before that time, so a key another tool stores later is the user's new key. A clear
// recorded without its time (by an older build) is taken as made after every entry.
struct KeyClear {
    std::optional<KeyringTime> at;
    bool operator==(const KeyClear&) const = default;
};

// Where the stored key stands, as far as the settings file must speak for it.
struct KeyPlace {
    // The key the keyring is known to hold: this run read it from there or stored it with
    // success. A save never writes it into the settings file.
    std::optional<std::string> in_keyring;
    // The user cleared the key and the keyring may hold it still: the settings file records the
    // clear, and no start reads the keyring, until the keyring holds no key of ours changed
    // before the clear, or a new key is saved.
    std::optional<KeyClear> clear;
    // The latest time of a key this run read or stored: the keyring's own date of what it read,
    // or this program's clock once a store answered. A clear made later is timed no earlier, so
    // that it covers those keys even with the clock set back since.
    std::optional<KeyringTime> latest_key_time = std::nullopt;
};

// What a start learns of the stored key.
struct KeyState {
    KeyKnowledge knowledge = KeyKnowledge::Known;
    KeyPlace place;
};

// The stored key (an empty stored secret gives an empty key), none, or unknown; with a key, when
// the store last changed an entry. Logs WARN "Failed to read API key from keyring: {}" (or
// "Failed to create keyring entry: {}").
StoredKey read_stored_key(const CredentialStore& store);

// Stores a non-empty key. On failure logs WARN "Failed to store API key in keyring: {}" and
// gives the store's failure (its text never holds the key).
ossivane_core::Result<void, CredentialError> store_api_key(const CredentialStore& store,
                                                           std::string_view key);

// The later of two times, either of which may be unknown.
std::optional<KeyringTime> later_of(std::optional<KeyringTime> a, std::optional<KeyringTime> b);

// Removes the entries the clear covers. A missing entry is no failure: nothing was stored. On any
// other failure logs WARN "Failed to delete API key from keyring: {}" and gives the store's
// failure (its text never holds the key).
ossivane_core::Result<void, CredentialError> delete_api_key(const CredentialStore& store,
                                                            const KeyClear& clear);

// What a save answers when everything was saved but the store refused the key, which the
// settings file keeps meanwhile; `reason` is the store's failure text.
std::string key_kept_in_file_text(std::string_view reason);

// What a save answers when the user cleared a key that is no longer the one in use (it changed
// since the form showed it): that key stays, and the user may look again.
std::string key_not_removed_text();

// What a save answers when everything was saved but the store kept the key the user cleared,
// which no run uses from now on and the next start removes; `reason` is the store's failure
// text.
std::string key_kept_in_keyring_text(std::string_view reason);

} // namespace ossivane_gui
