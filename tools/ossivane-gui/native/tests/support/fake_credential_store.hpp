#pragma once
// An in-memory credential store for tests, with switchable failures.

#include "settings/credential_store.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ossivane_gui::testing {

struct FakeCredentials {
    std::optional<std::string> secret;
    std::optional<CredentialError> read_error;  // returned by read instead of the secret
    std::optional<CredentialError> write_error; // returned by write, which then stores nothing
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

// The store shares the state, so a test can look at it after the code under test ran.
inline CredentialStore fake_store(const std::shared_ptr<FakeCredentials>& state) {
    CredentialStore store;
    using ossivane_core::fail;
    using ossivane_core::Result;
    store.read = [state]() -> Result<std::string, CredentialError> {
        ++state->reads;
        if (state->read_error) {
            return fail(*state->read_error);
        }
        if (!state->secret) {
            return fail(CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
        }
        return *state->secret;
    };
    store.write = [state](std::string_view secret) -> Result<void, CredentialError> {
        ++state->writes;
        if (state->write_error) {
            return fail(*state->write_error);
        }
        state->secret = std::string(secret);
        return {};
    };
    store.remove = [state]() -> Result<void, CredentialError> {
        ++state->removes;
        if (!state->secret) {
            return fail(CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
        }
        state->secret.reset();
        return {};
    };
    return store;
}

} // namespace ossivane_gui::testing
