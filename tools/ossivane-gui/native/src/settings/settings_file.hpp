#pragma once
// The settings file "settings.json" in the program's per-user configuration folder, and the
// load at start that migrates a legacy address and moves a key found in the file into the
// credential store.

#include "runtime/result.hpp"
#include "settings/api_key.hpp"
#include "settings/credential_store.hpp"
#include "settings/runtime_settings.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ossivane_gui {

// The program's per-user configuration folder (it holds "settings.json" and
// "alert_cache.json"), or nothing when the system gives none. Asked anew on every use.
using ConfigFolder = std::function<std::optional<std::filesystem::path>()>;

// The folder joined with "settings.json"; creates nothing.
std::optional<std::filesystem::path> settings_file_path(const ConfigFolder& folder);

// The record from the file, with the key from the credential store in api_key; nothing when
// the file is missing or cannot be read (silently: no log line). A file that records a clear
// (KeyInFile::Cleared) has the stored keys changed before it deleted first: the record is then
// rewritten without the clear, and a key stored after it is read; while the delete fails, the
// record has no key. `key`, when given, gets what is known of the stored key. A file that does
// not load is kept aside, its clear honoured all the same: `key` says whether it still stands.
std::optional<RuntimeSettings> load_settings(const ConfigFolder& folder,
                                             const CredentialStore& store, KeyState* key = nullptr);

// What the program runs with when load_settings gave nothing: the built-in defaults, with the key
// still read from the credential store so that a later save does not delete it; no key while the
// clear of a file that did not load stands (as `key`, filled by load_settings, says).
RuntimeSettings built_in_settings(const CredentialStore& store, KeyState* key = nullptr);

// Names every key the record holds (api_key, and api_key parameters written into its
// addresses) to the log, so that no log line shows them.
void hide_settings_secrets(const RuntimeSettings& settings);

// What the file holds on the key's behalf beside the record, whose api_key it writes as null:
// the key itself (only while the credential store is not known to hold it, so that the one copy
// of the key is never dropped), or, while a key the user cleared may still be in the store, the
// record of that clear (never the key, nor anything it could be found from). Never both: a key
// in the file is newer than any clear.
//
// The clear is a member of the settings file rather than a file of its own: it is written in the
// same atomic write as the record it belongs to, and a build that does not know it drops it with
// its next save, when it may have stored a key of its own that no clear may delete.
enum class KeyInFile { Omitted, Kept, Cleared };

// Writes the record (with an empty websocket_url, and with what `key` says in place of its key,
// `clear` for Cleared) to the file, atomically; concurrent saves are serialised. Logs INFO
// "Settings saved to {}". The error text is "Could not determine config directory" or an OS error
// text naming its file.
ossivane_core::Result<void> save_settings(const ConfigFolder& folder,
                                          const RuntimeSettings& settings,
                                          KeyInFile key = KeyInFile::Omitted,
                                          const KeyClear& clear = {});

} // namespace ossivane_gui
