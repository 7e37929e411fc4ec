#pragma once
// Certificates made once per test process with the `openssl` command, in a private temporary
// folder: a test CA, a leaf for localhost / 127.0.0.1 / ::1 under it, a leaf for another name
// under it, and a self-signed leaf no one trusts. Keys are EC P-256.

#include <string>

namespace ossivane_core::testing {

struct CertPair {
    std::string cert; // PEM file
    std::string key;  // PEM file
};

struct TestCerts {
    std::string ca_cert;
    CertPair localhost;   // DNS:localhost, IP:127.0.0.1, IP:::1, signed by the test CA
    CertPair wrong_name;  // DNS:wrong.test, signed by the test CA
    CertPair self_signed; // DNS:localhost, IP:127.0.0.1, IP:::1, signed by itself
};

// Made on first use; aborts the test program when openssl fails.
const TestCerts& test_certs();

// Makes the test CA the only trust anchor of this process's TLS clients.
void trust_test_ca();

} // namespace ossivane_core::testing
