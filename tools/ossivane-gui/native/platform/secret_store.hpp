#pragma once
// The credential store on the Secret Service (libsecret): one item in the default
// collection with the attributes service="brimvatch-ossivane-gui" and user="api-key",
// holding the key as UTF-8 text. Never falls back to a file.

#include "settings/credential_store.hpp"

#include <chrono>

namespace ossivane_gui {

// A call that gets no answer within the time limit is cancelled and fails as Unreachable.
inline constexpr std::chrono::milliseconds KEYRING_TIME_LIMIT{10'000};

CredentialStore
libsecret_credential_store(std::chrono::milliseconds time_limit = KEYRING_TIME_LIMIT);

} // namespace ossivane_gui
