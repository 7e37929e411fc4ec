#pragma once
// An in-memory credential store for tests, with switchable failures.

#include "settings/credential_store.hpp"

#include <memory>

namespace ossivane_gui::testing {

struct FakeCredentials {
    std::optional<std::string> secret;
    std::optional<CredentialError> read_error;  // returned by read instead of the secret
    std::optional<CredentialError> write_error; // returned by write, which then stores nothing
    int writes = 0;
    int removes = 0;
};

// The store shares the state, so a test can look at it after the code under test ran.
inline CredentialStore fake_store(const std::shared_ptr<FakeCredentials>& state) {
    CredentialStore store;
    store.read = [state]() -> std::variant<std::string, CredentialError> {
        if (state->read_error) {
            return *state->read_error;
        }
        if (!state->secret) {
            return CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)};
        }
        return *state->secret;
    };
    store.write = [state](std::string_view secret) -> std::optional<CredentialError> {
        ++state->writes;
        if (state->write_error) {
            return state->write_error;
        }
        state->secret = std::string(secret);
        return std::nullopt;
    };
    store.remove = [state]() -> std::optional<CredentialError> {
        ++state->removes;
        if (!state->secret) {
            return CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)};
        }
        state->secret.reset();
        return std::nullopt;
    };
    return store;
}

} // namespace ossivane_gui::testing
