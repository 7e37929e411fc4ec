// Reads the program's API key from the session's Secret Service in a process of its own, as a
// start of the program does, and prints it. Exit code 0 once read, 1 with the reason otherwise.
// With --all, prints instead what every item of the program's holds, one a line, in sorted
// order ("<locked>" for a locked one), without unlocking any.
//   read_api_key [--all]
#include "keyring_items.hpp"
#include "secret_store.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--all") {
        std::string failure;
        const auto secrets =
            ossivane_gui::testing::stored_secrets(ossivane_gui::CREDENTIAL_SERVICE.data(), failure);
        if (!failure.empty()) {
            std::fprintf(stderr, "read_api_key: %s\n", failure.c_str());
            return 1;
        }
        for (const std::string& secret : secrets) {
            std::printf("%s\n", secret.c_str());
        }
        return 0;
    }
    const auto read = ossivane_gui::libsecret_credential_store().read();
    if (!read) {
        std::fprintf(stderr, "read_api_key: %s\n", read.error().text.c_str());
        return 1;
    }
    std::fwrite(read->data(), 1, read->size(), stdout);
    return 0;
}
