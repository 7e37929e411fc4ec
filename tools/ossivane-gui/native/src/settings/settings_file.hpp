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
// the file is missing or cannot be read (silently: no log line). `key`, when given, is set to
// Unknown when the store could not be read, else Known.
std::optional<RuntimeSettings> load_settings(const ConfigFolder& folder,
                                             const CredentialStore& store,
                                             KeyKnowledge* key = nullptr);

// What the program runs with when load_settings gave nothing: the built-in defaults, with
// the key still read from the credential store so that a later save does not delete it.
RuntimeSettings built_in_settings(const CredentialStore& store, KeyKnowledge* key = nullptr);

// Names every key the record holds (api_key, and api_key parameters written into its
// addresses) to the log, so that no log line shows them.
void hide_settings_secrets(const RuntimeSettings& settings);

// Whether the file holds the record's key: only while the credential store refuses it, so
// that the one copy of the key is never dropped.
enum class KeyInFile { Omitted, Kept };

// Writes the record (with an empty websocket_url, and without its key unless kept) to the
// file, atomically; concurrent saves are serialised. Logs INFO "Settings saved to {}". The
// error text is "Could not determine config directory" or an OS error text naming its file.
ossivane_core::Result<void> save_settings(const ConfigFolder& folder,
                                          const RuntimeSettings& settings,
                                          KeyInFile key = KeyInFile::Omitted);

} // namespace ossivane_gui
