// Stores its argument as the program's API key in the session's Secret Service, from a process
// of its own as another program of the desktop would, trying for up to 10 s while the service
// comes up. Exit code 0 once stored.
//   put_api_key KEY
#include <chrono>
#include <cstdio>
#include <libsecret/secret.h>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: put_api_key KEY\n");
        return 2;
    }
    SecretSchema schema{};
    schema.name = "org.example.PutApiKey";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(
            &schema, SECRET_COLLECTION_DEFAULT, "put_api_key", argv[1], nullptr, &error, "service",
            "brimvatch-ossivane-gui", "user", "api-key", nullptr);
        if (stored && error == nullptr) {
            return 0;
        }
        const bool late = std::chrono::steady_clock::now() >= end;
        if (late) {
            std::fprintf(stderr, "put_api_key: %s\n",
                         error != nullptr ? error->message : "item not stored");
        }
        g_clear_error(&error);
        if (late) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
