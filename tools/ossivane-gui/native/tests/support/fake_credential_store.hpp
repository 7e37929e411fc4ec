#pragma once
// An in-memory credential store for tests, with switchable failures and a hook that makes a
// write slow. Calls may come from several command threads at once.

#include "settings/credential_store.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ossivane_gui::testing {

// The fields are read by the test once the calls that use them have answered, or under `m`.
struct FakeCredentials {
    std::optional<std::string> secret;
    // When the secret was stored, as the keyring dates it: a write sets it to now.
    KeyringTime secret_changed = 0;
    // The bound of each remove, in order: nothing for one that removes every entry.
    std::vector<std::optional<KeyringTime>> remove_bounds;
    std::optional<CredentialError> read_error;   // returned by read instead of the secret
    std::optional<CredentialError> write_error;  // returned by write, which then stores nothing
    std::optional<CredentialError> remove_error; // returned by remove, which then keeps the secret
    int reads = 0;
    int writes = 0; // counted when a write starts
    int removes = 0;
    // Runs on the caller's thread after a write started and before it takes effect, with no
    // lock held: a keyring that is slow to answer.
    std::function<void(std::string_view secret)> before_write;
    // Runs on the caller's thread as any call starts ("read", "write" or "remove"), with no lock
    // held: what the rest of the program has done by the time the keyring is asked.
    std::function<void(std::string_view call)> on_call;

    std::mutex m;
    std::condition_variable changed; // after every call

    // Waits at most `limit` until done() holds (called under `m`).
    template <typename Done> bool wait_until(Done done, std::chrono::milliseconds limit) {
        std::unique_lock lock(m);
        return changed.wait_for(lock, limit, done);
    }
};

// The store shares the state, so a test can look at it after the code under test ran.
inline CredentialStore fake_store(const std::shared_ptr<FakeCredentials>& state) {
    CredentialStore store;
    using ossivane_core::fail;
    using ossivane_core::Result;
    store.read = [state]() -> Result<std::string, CredentialError> {
        if (state->on_call) {
            state->on_call("read");
        }
        std::lock_guard lock(state->m);
        ++state->reads;
        state->changed.notify_all();
        if (state->read_error) {
            return fail(*state->read_error);
        }
        if (!state->secret) {
            return fail(CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
        }
        return *state->secret;
    };
    store.write = [state](std::string_view secret) -> Result<void, CredentialError> {
        if (state->on_call) {
            state->on_call("write");
        }
        std::function<void(std::string_view)> slow;
        {
            std::lock_guard lock(state->m);
            ++state->writes;
            state->changed.notify_all();
            slow = state->before_write;
        }
        if (slow) {
            slow(secret);
        }
        std::lock_guard lock(state->m);
        state->changed.notify_all();
        if (state->write_error) {
            return fail(*state->write_error);
        }
        state->secret = std::string(secret);
        state->secret_changed = keyring_time_now();
        return {};
    };
    store.remove = [state](std::optional<KeyringTime> changed_by) -> Result<void, CredentialError> {
        if (state->on_call) {
            state->on_call("remove");
        }
        std::lock_guard lock(state->m);
        ++state->removes;
        state->remove_bounds.push_back(changed_by);
        state->changed.notify_all();
        if (state->remove_error) {
            return fail(*state->remove_error);
        }
        if (!state->secret || (changed_by && state->secret_changed > *changed_by)) {
            return fail(CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)});
        }
        state->secret.reset();
        return {};
    };
    store.latest_change = [state]() -> std::optional<KeyringTime> {
        std::lock_guard lock(state->m);
        return state->secret ? std::optional(state->secret_changed) : std::nullopt;
    };
    return store;
}

} // namespace ossivane_gui::testing
