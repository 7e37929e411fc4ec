/*
 * Builds a GnuTLS client session set up for QUIC through ngtcp2's GnuTLS helper, with one
 * mandatory ALPN entry and name verification. The session keeps pointers to the credentials and to
 * the verified host string, so both live in one shared Kept object returned as ClientTls::keep.
 * The caller must keep `keep` alive as long as the session. Trust comes from the test anchor file
 * when one is given, else from the system store.
 */
#include "streams/quic_tls.hpp"

#include "streams/tls_trust.hpp"
#include "text/address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace ossivane_core {
namespace {

Failure<std::string> tls_error(std::string_view what, int rv) {
    return fail(fmt::format("{}: {}", what, gnutls_strerror(rv)));
}

} // namespace

Result<ClientTls> make_client_tls(const std::string& host, std::string_view alpn) {
    gnutls_certificate_credentials_t creds = nullptr;
    int rv = gnutls_certificate_allocate_credentials(&creds);
    if (rv < 0) {
        // Nothing has been allocated yet, so there is nothing to release.
        return tls_error("TLS credentials", rv);
    }
    // GnuTLS keeps pointers to the credentials and to the name it verifies against.
    struct Kept {
        gnutls_certificate_credentials_t creds = nullptr;
        std::string host;
        ~Kept() { gnutls_certificate_free_credentials(creds); }
    };
    auto kept = std::make_shared<Kept>();
    kept->creds = creds;
    kept->host = host;
    // From here on, an early return drops the last reference to kept, which frees the credentials.
    std::shared_ptr<void> keep = kept;
    if (auto file = test_trust_anchor_file()) {
        rv = gnutls_certificate_set_x509_trust_file(creds, file->c_str(), GNUTLS_X509_FMT_PEM);
    } else {
        rv = gnutls_certificate_set_x509_system_trust(creds);
    }
    if (rv < 0) {
        return tls_error("TLS trust roots", rv);
    }
    gnutls_session_t session = nullptr;
    rv = gnutls_init(&session,
                     GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv < 0) {
        return tls_error("TLS session", rv);
    }
    // After gnutls_init succeeds, each failure deinitialises the session. rv holds the failing
    // code for the message.
    auto failed = [&](std::string_view what) {
        gnutls_deinit(session);
        return tls_error(what, rv);
    };
    if ((rv = gnutls_priority_set_direct(session, QUIC_TLS_PRIORITY, nullptr)) < 0) {
        return failed("TLS priority");
    }
    if ((rv = ngtcp2_crypto_gnutls_configure_client_session(session)) != 0) {
        return failed("TLS for QUIC");
    }
    if ((rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, creds)) < 0) {
        return failed("TLS credentials");
    }
    // The const_cast only fits GnuTLS's datum type. With GNUTLS_ALPN_MANDATORY, the handshake
    // fails unless this protocol is negotiated.
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned>(alpn.size())};
    if ((rv = gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY)) < 0) {
        return failed("TLS ALPN");
    }
    // Server names go out for DNS names only; an address is checked against the IP entries.
    if (!host.empty() && !is_ip_literal(host)) {
        if ((rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size())) < 0) {
            return failed("TLS server name");
        }
    }
    // Passes kept->host rather than `host` because the session keeps this pointer, and kept's copy
    // outlives the call.
    gnutls_session_set_verify_cert(session, kept->host.c_str(), 0);
    return ClientTls{session, std::move(keep)};
}

} // namespace ossivane_core
