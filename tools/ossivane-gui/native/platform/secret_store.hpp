#pragma once
// The credential store on the Secret Service (libsecret): one item in the default
// collection with the attributes service="brimvatch-ossivane-gui" and user="api-key",
// holding the key as UTF-8 text. Never falls back to a file.

#include "settings/credential_store.hpp"

namespace ossivane_gui {

CredentialStore libsecret_credential_store();

} // namespace ossivane_gui
