// Stores its argument as the program's API key in the session's Secret Service, from a process
// of its own as another program of the desktop would, trying for up to 10 s while the service
// comes up. Exit code 0 once stored.
//   put_api_key KEY
#include "secret_store.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: put_api_key KEY\n");
        return 2;
    }
    const auto store = ossivane_gui::libsecret_credential_store();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto stored = store.write(argv[1]);
        if (stored) {
            return 0;
        }
        if (std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "put_api_key: %s\n", stored.error().text.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
