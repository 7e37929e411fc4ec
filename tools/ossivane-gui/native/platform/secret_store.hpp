#pragma once
// The credential store on the Secret Service (libsecret): one item in the default
// collection with the attributes service="brimvatch-ossivane-gui" and user="api-key",
// holding the key as UTF-8 text. Reads, writes and deletes take every item with those two
// attributes, whatever tool made it, in every collection. Never falls back to a file.

#include "settings/credential_store.hpp"

#include <chrono>
#include <functional>
#include <gio/gio.h>

namespace ossivane_gui {

// A call that gets no answer within the time limit is cancelled and fails as Unreachable,
// unless it has put a prompt before the user by then (to unlock the keyring): that one waits
// for the user.
inline constexpr std::chrono::milliseconds KEYRING_TIME_LIMIT{10'000};

// Runs call(cancellable) on this thread and cancels it when the limit passes before it ends,
// unless a Secret Service prompt was sent on the session bus meanwhile. True when cancelled.
bool run_with_time_limit(std::chrono::milliseconds limit,
                         const std::function<void(GCancellable*)>& call);

// The program is stopping: cancels every keyring call under way, a prompt waiting for the user
// included, and every later one at once. They fail as Unreachable.
void cancel_keyring_calls();

CredentialStore
libsecret_credential_store(std::chrono::milliseconds time_limit = KEYRING_TIME_LIMIT);

} // namespace ossivane_gui
