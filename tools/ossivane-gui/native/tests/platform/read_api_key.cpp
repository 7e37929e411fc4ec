// Reads the program's API key from the session's Secret Service in a process of its own, as a
// start of the program does, and prints it. Exit code 0 once read, 1 with the reason otherwise.
//   read_api_key
#include "secret_store.hpp"

#include <cstdio>

int main() {
    const auto read = ossivane_gui::libsecret_credential_store().read();
    if (!read) {
        std::fprintf(stderr, "read_api_key: %s\n", read.error().text.c_str());
        return 1;
    }
    std::fwrite(read->data(), 1, read->size(), stdout);
    return 0;
}
