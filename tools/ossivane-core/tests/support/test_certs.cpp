/*
 * Builds a test CA, two leaves it signs and one self-signed leaf by running the openssl command in
 * a fresh folder under /tmp, once per process. test_certs() creates the set on its first call
 * through a function-local static. trust_test_ca() stores the CA path in a process-wide string
 * that test_trust_anchor_file() reads, so it affects only lookups made after it runs. Any openssl
 * command that fails aborts the process, and the folder is removed at exit.
 */
#include "test_certs.hpp"

#include "streams/tls_trust.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// A function-local static, so the string is constructed before its first use from any caller;
// empty means no test anchor is set.
std::string& trust_anchor() {
    static std::string file;
    return file;
}

} // namespace

// The test programs' definition of the seam in tls_trust.hpp; the shipped program links
// system_trust.cpp instead.
std::optional<std::string> ossivane_core::test_trust_anchor_file() {
    // An empty path means trust_test_ca() has not run, and that is reported as no anchor rather
    // than as an empty file name.
    if (trust_anchor().empty()) {
        return std::nullopt;
    }
    return trust_anchor();
}

namespace ossivane_core::testing {
namespace {

void run(const std::string& command) {
    // Output is discarded so openssl's own text stays out of test logs; a nonzero exit status
    // aborts, because no test can use half-made files.
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        std::fprintf(stderr, "test certificates: failed: %s\n", command.c_str());
        std::abort();
    }
}

// Single-quotes a path so the shell passes it as one word.
std::string q(const std::filesystem::path& p) {
    return fmt::format("'{}'", p.string());
}

const std::string NEW_KEY = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
const std::string LOCAL_SAN = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";

CertPair signed_leaf(const std::filesystem::path& dir, const std::string& name,
                     const std::string& san, const TestCerts& t) {
    const auto key = dir / (name + ".key");
    const auto csr = dir / (name + ".csr");
    const auto cert = dir / (name + ".pem");
    const auto ext = dir / (name + ".ext");
    // The extensions go into a file that the CA signing step reads through -extfile.
    std::ofstream(ext) << san << "\nkeyUsage=critical,digitalSignature\n"
                       << "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
    run("openssl req " + NEW_KEY + " -keyout " + q(key) + " -out " + q(csr) + " -subj /CN=" + name);
    // -CAcreateserial makes a serial file on the first signing and reuses it on the second, so the
    // two leaves get different serials.
    run("openssl x509 -req -in " + q(csr) + " -CA " + q(t.ca_cert) + " -CAkey " +
        q(dir / "ca.key") + " -CAcreateserial -days 2 -out " + q(cert) + " -extfile " + q(ext));
    return {cert.string(), key.string()};
}

TestCerts make() {
    // mkdtemp replaces the six X's in place, so the buffer must be writable; afterwards it holds
    // the folder's name.
    char pattern[] = "/tmp/ossivane-certs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    const std::filesystem::path dir(pattern);
    TestCerts t;
    t.ca_cert = (dir / "ca.pem").string();
    run("openssl req -x509 " + NEW_KEY + " -keyout " + q(dir / "ca.key") + " -out " + q(t.ca_cert) +
        " -days 2 -subj '/CN=Ossivane Test CA'" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    t.localhost = signed_leaf(dir, "localhost", LOCAL_SAN, t);
    t.wrong_name = signed_leaf(dir, "wrong.test", "subjectAltName=DNS:wrong.test", t);
    const auto self_key = dir / "self.key";
    const auto self_cert = dir / "self.pem";
    run("openssl req -x509 " + NEW_KEY + " -keyout " + q(self_key) + " -out " + q(self_cert) +
        " -days 2 -subj /CN=localhost -addext " + LOCAL_SAN +
        " -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=serverAuth");
    t.self_signed = {self_cert.string(), self_key.string()};
    // The folder goes when the test program ends.
    static const std::filesystem::path cleanup_dir = dir;
    // A lambda with no capture converts to the function pointer that atexit takes, so the folder
    // is reached through the static rather than a capture; removal errors are ignored.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(cleanup_dir, ec);
    });
    return t;
}

} // namespace

const TestCerts& test_certs() {
    // Initialised once even with concurrent callers, so openssl runs only on the first call.
    static const TestCerts certs = make();
    return certs;
}

void trust_test_ca() {
    // Overwrites any earlier anchor, and also makes the certificates if they do not exist yet.
    trust_anchor() = test_certs().ca_cert;
}

} // namespace ossivane_core::testing
