#pragma once
// The credential store on the Secret Service (libsecret): one item in the default
// collection with the attributes service="brimvatch-ossivane-gui" and user="api-key",
// holding the key as UTF-8 text. Reads, writes and deletes take every item with those two
// attributes, whatever tool made it, in every collection (a delete bounded by a time, those the
// keyring last changed by then). Never falls back to a file.

#include "keyring_call.hpp"
#include "settings/credential_store.hpp"

#include <chrono>

namespace ossivane_gui {

CredentialStore
libsecret_credential_store(std::chrono::milliseconds time_limit = KEYRING_TIME_LIMIT);

} // namespace ossivane_gui
