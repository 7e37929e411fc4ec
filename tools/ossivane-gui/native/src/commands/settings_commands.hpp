#pragma once
// The page's settings commands: read the settings, replace them (file saved first, a key the
// credential store does not hold yet kept in it until the store holds it alone, a key the user
// cleared recorded as cleared until the store holds none; stream tasks reconnected when a
// connection setting differs from those they were last given) and reconnect.

#include "link/command.hpp"
#include "settings/runtime_settings.hpp"

#include <optional>
#include <string>

namespace ossivane_gui {

ossivane_core::Task<Reply> get_settings_command(CommandCall& call);
// Arguments: `settings`, and `clearedKey`, the key a form showed whose field the user emptied:
// only a keyless record that names the key held deletes it (every entry of ours in the store,
// whatever its time); one that names another key keeps the key held. One call at a time, to its
// end. Answers null, or, when all was saved but the credential store refused a key it did not
// hold yet, the text of key_kept_in_file_text, or refused to delete the key the user cleared,
// that of key_kept_in_keyring_text, or when the key cleared was not the one held, that of
// key_not_removed_text; a failure is an error text.
ossivane_core::Task<Reply> update_settings_command(CommandCall& call);
ossivane_core::Task<Reply> reconnect_command(CommandCall& call);

// True when api_url, api_key, protocol or quic_url differ (absent differs from "", bytes
// compare exactly).
bool connection_settings_changed(const RuntimeSettings& before, const RuntimeSettings& after);

// The debug form of an optional text: None, or Some("...") with quotes, backslashes and
// control characters escaped.
std::string debug_text(const std::optional<std::string>& text);

} // namespace ossivane_gui
