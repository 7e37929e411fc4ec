#include "commands/settings_commands.hpp"

#include "link/command_replies.hpp"
#include "runtime/log.hpp"
#include "settings/api_key.hpp"
#include "settings/server_address.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "settings/stream_configs.hpp"
#include "text/redaction.hpp"
#include "json/json_writer.hpp"

#include <fmt/format.h>

namespace ossivane_gui {

using ossivane_core::log_info;
using ossivane_core::TARGET_GUI;
using ossivane_core::Task;

namespace {

// A log line never carries the key: neither as a query parameter nor anywhere else.
void log_without_key(const std::string& line, const std::optional<std::string>& key) {
    log_info(TARGET_GUI, "{}", ossivane_core::redact_key(line, key));
}

// Sends the configurations built from `s` and notes `s` in `given`, the record of
// SharedSettings::with_streams_given. The alert task first: when it has ended, the others are
// sent nothing. A pattern or news task that has ended is no failure. Nothing here waits for a
// task (a save holds the update turn): a configuration not taken yet gives way to the newer one.
ossivane_core::Result<void> send_configs(AppState& state, RuntimeSettings& given,
                                         RuntimeSettings s) {
    StreamConfigs configs = stream_configs(s);
    if (state.alert_control.send_newest(std::move(configs.alert))) {
        return ossivane_core::fail(std::string(ossivane_core::CHANNEL_CLOSED));
    }
    (void)state.pattern_control.send_newest(std::move(configs.pattern));
    (void)state.news_control.send_newest(std::move(configs.news));
    given = std::move(s);
    return {};
}

// What a save does with the stored key. A key unknown since the store could not be read is
// read again.
enum class KeyStep { Store, Delete, ReadAgain, LeaveAlone };

struct KeyPlan {
    KeyStep step = KeyStep::LeaveAlone;
    std::optional<KeyKnowledge> knowledge; // what is known of the key after the save, if changed
    // The user cleared a key that is not the one held (it changed since the form showed it): a
    // key the save keeps is told, never taken for the clear done.
    bool cleared_another = false;
};

bool holds_text(const std::optional<std::string>& key) {
    return key && !key->empty();
}

// A save that carries no key deletes the stored one only when the user cleared it: the record
// names, as `cleared`, the key its form showed, and that is the key held. Any other keyless
// record (a form filled before its read answered, a pill while the key is unknown or read late)
// keeps what is stored. Fills `next` with a key kept from `before`.
KeyPlan plan_key(RuntimeSettings& next, const RuntimeSettings& before, KeyKnowledge known,
                 const std::optional<std::string>& cleared) {
    const bool keyless = !holds_text(next.api_key);
    if (keyless) {
        if (cleared && before.api_key == cleared) {
            return {KeyStep::Delete, KeyKnowledge::Known};
        }
        switch (known) {
        case KeyKnowledge::Known:
            // Stored again like any key a record carries: it may live in the file alone.
            if (before.api_key) {
                next.api_key = before.api_key;
            }
            break;
        case KeyKnowledge::NotShown:
            next.api_key = before.api_key;
            return {KeyStep::LeaveAlone, std::nullopt, cleared.has_value()};
        case KeyKnowledge::Unknown:
            return {KeyStep::ReadAgain, std::nullopt, cleared.has_value()};
        }
    }
    if (holds_text(next.api_key)) {
        return {KeyStep::Store, KeyKnowledge::Known, keyless && cleared};
    }
    return {KeyStep::LeaveAlone, std::nullopt};
}

// Fills `next` with the stored key when it can be read now; gives what is known of it then, and
// notes in `place` the key read.
std::optional<KeyKnowledge> read_key_again(RuntimeSettings& next, const CredentialStore& store,
                                           KeyPlace& place) {
    StoredKey again = read_stored_key(store);
    if (!again.known) {
        return std::nullopt;
    }
    place.in_keyring = again.key;
    place.latest_key_time = later_of(place.latest_key_time, again.changed_at);
    if (!again.key) {
        return KeyKnowledge::Known; // nothing stored to keep
    }
    next.api_key = std::move(again.key);
    return KeyKnowledge::NotShown;
}

// What the settings file holds on the key's behalf: the record's key unless the keyring is
// known to hold it, else the clear while the keyring may still hold a key the user cleared.
KeyInFile file_form(const RuntimeSettings& next, const KeyPlace& place) {
    if (holds_text(next.api_key) && next.api_key != place.in_keyring) {
        return KeyInFile::Kept;
    }
    return place.clear ? KeyInFile::Cleared : KeyInFile::Omitted;
}

// Takes the plan's step in the keyring; notes in `place` where the key stands then, and gives what
// the user must know of it. A refused store of a key the keyring already holds changes nothing:
// it holds the key still.
std::optional<std::string> ask_keyring(KeyStep step, const RuntimeSettings& next,
                                       const CredentialStore& store, KeyPlace& place) {
    if (step == KeyStep::Store) {
        auto stored = store_api_key(store, *next.api_key);
        // A refused store may have stored the key all the same.
        const KeyringTime stored_at = keyring_time_now();
        if (!stored) {
            if (next.api_key == place.in_keyring) {
                place.latest_key_time = later_of(place.latest_key_time, stored_at);
                return std::nullopt;
            }
            place = {std::nullopt, std::nullopt, later_of(place.latest_key_time, stored_at)};
            return key_kept_in_file_text(stored.error().text);
        }
        place = {next.api_key, std::nullopt, later_of(place.latest_key_time, stored_at)};
    } else if (step == KeyStep::Delete) {
        // Every key of ours the keyring holds now is the user's to clear, whatever time the
        // keyring gives it: a clock set back since the last store must not spare one. Only a
        // start that finds the clear still on record spares what was stored after it.
        if (auto deleted = delete_api_key(store, KeyClear{}); !deleted) {
            return key_kept_in_keyring_text(deleted.error().text);
        }
        place = {std::nullopt, std::nullopt, place.latest_key_time};
    }
    return std::nullopt;
}

// null, or what the user must know of a save that otherwise succeeded.
Reply saved_reply(const std::optional<std::string>& notice) {
    if (!notice) {
        return reply_null();
    }
    std::string json;
    ossivane_core::write_json_string(json, *notice);
    return reply_value(std::move(json));
}

} // namespace

bool connection_settings_changed(const RuntimeSettings& before, const RuntimeSettings& after) {
    return before.api_url != after.api_url || before.api_key != after.api_key ||
           before.protocol != after.protocol || before.quic_url != after.quic_url;
}

std::string debug_text(const std::optional<std::string>& text) {
    if (!text) {
        return "None";
    }
    std::string out = "Some(\"";
    for (const char ch : *text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else {
                out += ch;
            }
        }
    }
    out += "\")";
    return out;
}

Task<Reply> get_settings_command(CommandCall& call) {
    const RuntimeSettings copy =
        call.state->settings->with_read_for_page([](const RuntimeSettings& s) {
            std::optional<std::string> shown_url;
            if (s.api_url) {
                shown_url = without_api_key_query(*s.api_url);
            }
            log_without_key(fmt::format("get_settings called - api_url: {}, protocol: {}",
                                        debug_text(shown_url), s.protocol),
                            s.api_key);
            return s;
        });
    co_return Reply{true, write_settings_compact(copy)};
}

Task<Reply> update_settings_command(CommandCall& call) {
    constexpr std::string_view key = "settings";
    ossivane_core::BufferedValue* held = call.args.find(key);
    if (held == nullptr) {
        co_return error_text_response(missing_key_text(call.name, key));
    }
    auto read = read_settings_value(*held);
    if (!read) {
        co_return error_text_response(invalid_arg_text(call.name, key, read.error()));
    }
    // The key the form showed, sent only when the user emptied its field.
    std::optional<std::string> cleared;
    if (auto named = read_optional_arg(call, "clearedKey", cleared); !named) {
        co_return error_text_response(std::move(named.error()));
    }
    RuntimeSettings next = std::move(*read);
    hide_settings_secrets(next);
    if (cleared) {
        ossivane_core::add_log_secret(*cleared);
    }
    AppState& state = *call.state;
    const CommandPlatform& platform = call.platform;

    // Held to the end of the call: an update overlapping this one would mix their records,
    // keys and files.
    const auto turn = co_await state.settings->update_turn();
    const auto [before, known] = state.settings->read_with_key();
    KeyPlace place = state.settings->key_place();
    KeyPlan key_plan = plan_key(next, before, known, cleared);

    // The file is written before the keyring is asked, which may wait for the user for hours:
    // whatever ends the program meanwhile, the next start finds the record, with a new key in it
    // (private) to move into the keyring, or the clear that keeps a key the user cleared out of
    // every later run. A refused store or delete is reported once the rest has been applied: the
    // new key (or none) still serves this run. A failed write does not stop the keyring's step.
    if (key_plan.step == KeyStep::Store) {
        place.clear.reset(); // a key saved is newer than any clear
    } else if (key_plan.step == KeyStep::Delete) {
        // Timed after every save before this one, and never before the keyring's date of a key
        // this run read or stored, even with the clock set back since: those keys are older.
        place = {std::nullopt, KeyClear{later_of(keyring_time_now(), place.latest_key_time)},
                 place.latest_key_time};
    }
    const KeyInFile written = file_form(next, place);
    auto saved =
        save_settings(platform.config_folder, next, written, place.clear.value_or(KeyClear{}));
    if (key_plan.step == KeyStep::ReadAgain) {
        key_plan.knowledge = read_key_again(next, platform.credentials, place);
    }
    state.settings->replace(next, key_plan.knowledge);

    std::optional<std::string> notice =
        ask_keyring(key_plan.step, next, platform.credentials, place);
    if (key_plan.cleared_another && holds_text(next.api_key)) {
        notice = notice ? key_not_removed_text() + "\n\n" + *notice : key_not_removed_text();
    }
    state.settings->note_key_place(place);
    if (const KeyInFile now = file_form(next, place); saved && now != written) {
        // The keyring holds the key alone now, or no key of ours: the file no longer speaks for it.
        saved = save_settings(platform.config_folder, next, now, place.clear.value_or(KeyClear{}));
    }
    if (!saved) {
        co_return error_text_response(std::move(saved.error()));
    }
    // Compared with what the streams run on, not with the record before this save: a failed
    // save has already put its values there, and its retry must still reach the streams.
    auto sent = state.settings->with_streams_given([&](RuntimeSettings& given) {
        if (!connection_settings_changed(given, next)) {
            return ossivane_core::Result<void>{};
        }
        const std::string shown =
            is_quic_protocol(next.protocol) ? next.quic_url : stream_configs(next).alert.ws_url;
        log_without_key(fmt::format("Connection settings changed, triggering reconnection ({}: {})",
                                    next.protocol, without_api_key_query(shown)),
                        next.api_key);
        return send_configs(state, given, next);
    });
    if (!sent) {
        co_return error_text_response(std::move(sent.error()));
    }
    co_return saved_reply(notice);
}

Task<Reply> reconnect_command(CommandCall& call) {
    AppState& state = *call.state;
    log_info(TARGET_GUI, "Manual reconnect requested (all consumers)");
    // The record is read once the streams' record is held, so a save's comparison never falls
    // between this read and its send; it is sent after the read lock is released.
    auto sent = state.settings->with_streams_given(
        [&](RuntimeSettings& given) { return send_configs(state, given, state.settings->read()); });
    co_return unit_result_response(std::move(sent));
}

} // namespace ossivane_gui
