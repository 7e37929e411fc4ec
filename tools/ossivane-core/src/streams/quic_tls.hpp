#pragma once
// TLS 1.3 for QUIC over GnuTLS: the client session, verifying the server's chain against the
// trust anchors (tls_trust.hpp) and its name against the host text, offering one ALPN entry.

#include "runtime/result.hpp"

#include <gnutls/gnutls.h>

#include <memory>
#include <string>
#include <string_view>

namespace ossivane_core {

// TLS 1.3 only, without the middlebox compatibility mode QUIC forbids.
inline constexpr const char* QUIC_TLS_PRIORITY =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3";

struct ClientTls {
    gnutls_session_t session = nullptr;
    std::shared_ptr<void> keep; // the credentials, which must outlive the session
};

Result<ClientTls> make_client_tls(const std::string& host, std::string_view alpn);

} // namespace ossivane_core
