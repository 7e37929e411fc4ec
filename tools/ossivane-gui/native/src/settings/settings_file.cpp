#include "settings/settings_file.hpp"

#include "runtime/log.hpp"
#include "settings/api_key.hpp"
#include "settings/private_file.hpp"
#include "settings/settings_json.hpp"
#include "text/redaction.hpp"
#include "text/utf8.hpp"
#include "json/json_reader.hpp"

#include <mutex>
#include <sys/stat.h>

namespace ossivane_gui {
namespace {

using ossivane_core::log_info;
using ossivane_core::TARGET_GUI;

std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

void note_key(KeyState* key, KeyState state) {
    if (key != nullptr) {
        *key = std::move(state);
    }
}

// The stored key, and what is known of it, when asked; `stored_at`, when the start stored one.
std::optional<std::string> read_key_noting(const CredentialStore& store, KeyState* key,
                                           std::optional<KeyringTime> stored_at = std::nullopt) {
    StoredKey read = read_stored_key(store);
    note_key(key, {read.known ? KeyKnowledge::Known : KeyKnowledge::Unknown,
                   {read.key, std::nullopt, later_of(stored_at, read.changed_at)}});
    return std::move(read.key);
}

// The user cleared the key: whatever the store holds from before the clear is no longer theirs
// to use. True once it holds none; else the clear stands, noted in `key`.
bool settle_clear(const CredentialStore& store, const KeyClear& clear, KeyState* key) {
    if (!delete_api_key(store, clear)) {
        note_key(key, {KeyKnowledge::Known, {std::nullopt, clear}});
        return false;
    }
    return true;
}

} // namespace

void hide_settings_secrets(const RuntimeSettings& settings) {
    if (settings.api_key) {
        ossivane_core::add_log_secret(*settings.api_key);
    }
    for (const std::string* address : {&settings.websocket_url, &settings.quic_url}) {
        for (const auto& key : ossivane_core::api_key_values(*address)) {
            ossivane_core::add_log_secret(key);
        }
    }
    if (settings.api_url) {
        for (const auto& key : ossivane_core::api_key_values(*settings.api_url)) {
            ossivane_core::add_log_secret(key);
        }
    }
}

std::optional<std::filesystem::path> settings_file_path(const ConfigFolder& folder) {
    auto dir = folder();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "settings.json";
}

std::optional<RuntimeSettings> load_settings(const ConfigFolder& folder,
                                             const CredentialStore& store, KeyState* key) {
    const auto path = settings_file_path(folder);
    if (!path) {
        return std::nullopt;
    }
    remove_stale_temp_files(*path);
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        return std::nullopt;
    }
    auto text = read_whole_file(*path);
    auto read = text && ossivane_core::is_valid_utf8(*text)
                    ? read_settings_document(*text)
                    : ossivane_core::fail(ossivane_core::JsonError{});
    if (!read) {
        // The user's values are kept beside the file that the next save writes; the clear it
        // records holds all the same, and the next save writes it while it stands.
        keep_when_replaced(*path);
        if (auto clear = text ? recorded_clear(*text) : std::nullopt) {
            (void)settle_clear(store, *clear, key);
        }
        return std::nullopt;
    }
    RuntimeSettings settings = std::move(*read);
    hide_settings_secrets(settings);

    if (!settings.api_url && !settings.websocket_url.empty()) {
        // A key typed into the old address must not reach the log or the rewritten file.
        auto api_url = without_api_key_query(api_url_from_websocket_url(settings.websocket_url));
        log_info(TARGET_GUI, "Migrating legacy websocket_url to api_url: {}", api_url);
        settings.api_url = std::move(api_url);
    }

    auto file_key = std::move(settings.api_key);
    settings.api_key.reset();
    if (file_key && !file_key->empty()) {
        // The file keeps the key until the store holds it: a refused store must not lose it.
        const bool stored = store_api_key(store, *file_key).ok();
        const KeyringTime stored_at = keyring_time_now();
        if (!stored) {
            settings.api_key = std::move(file_key);
            note_key(key, {KeyKnowledge::Known, {std::nullopt, std::nullopt, stored_at}});
            return settings;
        }
        (void)save_settings(folder, settings);
        settings.api_key = read_key_noting(store, key, stored_at);
        return settings;
    }
    if (auto clear = recorded_clear(*text)) {
        if (!settle_clear(store, *clear, key)) {
            return settings;
        }
        // A key another tool stored after the clear is read below, as any stored key is.
        (void)save_settings(folder, settings);
    }
    settings.api_key = read_key_noting(store, key);
    return settings;
}

RuntimeSettings built_in_settings(const CredentialStore& store, KeyState* key) {
    RuntimeSettings settings;
    if (key == nullptr || !key->place.clear) {
        settings.api_key = read_key_noting(store, key);
    }
    return settings;
}

ossivane_core::Result<void> save_settings(const ConfigFolder& folder,
                                          const RuntimeSettings& settings, KeyInFile key,
                                          const KeyClear& clear) {
    const auto path = settings_file_path(folder);
    if (!path) {
        return ossivane_core::fail("Could not determine config directory");
    }
    RuntimeSettings stored = settings;
    if (key != KeyInFile::Kept) {
        stored.api_key.reset();
    }
    stored.websocket_url.clear();
    const std::string content = write_settings_file_text(
        stored, key == KeyInFile::Cleared ? std::optional(clear) : std::nullopt);

    std::lock_guard lock(save_mutex());
    if (auto created = create_folder_of(*path); !created) {
        return created;
    }
    if (auto written = replace_file_atomically(*path, content); !written) {
        return written;
    }
    log_info(TARGET_GUI, "Settings saved to {}", path->string());
    return {};
}

} // namespace ossivane_gui
