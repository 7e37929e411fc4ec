/*
 * Tests the API-key helpers against a fake credential store, with a LogCapture catching what each
 * call logs. read_stored_key is driven through a table of store read results, checking the key it
 * returns, whether the key's absence is known, and the one warning line if any. store_api_key and
 * delete_api_key share a FakeCredentials state, which shows the secret that was written and how
 * many removals reached the store.
 */
#include "fake_credential_store.hpp"
#include "log_capture.hpp"
#include "settings/api_key.hpp"

#include <gtest/gtest.h>

namespace ossivane_gui {
namespace {

using testing::fake_store;
using testing::FakeCredentials;
using testing::LogCapture;

// One row of the read table: the result the store's read hands back, and what read_stored_key
// should make of it.
struct ReadCase {
    const char* name;
    ossivane_core::Result<std::string, CredentialError> stored;
    std::optional<std::string> key;
    const char* log; // expected single line, or "" for none
    bool known;      // false: the store failed, so a key may be stored all the same
};

// The rows show the rules: an Ok secret comes back exactly as stored, empty and whitespace
// included; NoEntry gives no key, known true and no log; every other fault gives no key, known
// false and one WARN line carrying the error text, with CannotOpen worded as a failure to create
// the entry.
TEST(ApiKey, ReadTable) {
    const ReadCase cases[] = {
        {"stored key", std::string("k-123"), "k-123", "", true},
        {"empty secret is an empty key", std::string(""), "", "", true},
        {"secret kept untrimmed", std::string(" k \n"), " k \n", "", true},
        {"no entry is silent",
         ossivane_core::fail(CredentialError{CredentialFault::NoEntry, std::string(NO_ENTRY_TEXT)}),
         std::nullopt, "", true},
        {"unreachable",
         ossivane_core::fail(CredentialError{CredentialFault::Unreachable,
                                             unreachable_text("Cannot autolaunch D-Bus")}),
         std::nullopt,
         "WARN ossivane_gui: Failed to read API key from keyring: Couldn't access platform secure "
         "storage: Cannot autolaunch D-Bus\n",
         false},
        {"store failure",
         ossivane_core::fail(
             CredentialError{CredentialFault::Failure, store_failure_text("locked")}),
         std::nullopt,
         "WARN ossivane_gui: Failed to read API key from keyring: Platform secure storage "
         "failure: locked\n",
         false},
        {"not text",
         ossivane_core::fail(CredentialError{CredentialFault::NotText, std::string(NOT_TEXT_TEXT)}),
         std::nullopt,
         "WARN ossivane_gui: Failed to read API key from keyring: Data is not UTF-8 encoded\n",
         false},
        {"entry cannot be opened",
         ossivane_core::fail(CredentialError{CredentialFault::CannotOpen, "bad attributes"}),
         std::nullopt, "WARN ossivane_gui: Failed to create keyring entry: bad attributes\n",
         false},
    };
    // A fresh store and log capture for each row, so one row's lines never reach another row's
    // check.
    for (const auto& c : cases) {
        CredentialStore store;
        // The row is captured by reference, and read returns a copy of its stored result on each
        // call.
        store.read = [&] { return c.stored; };
        LogCapture logs;
        const StoredKey read = read_stored_key(store);
        EXPECT_EQ(read.key, c.key) << c.name;
        EXPECT_EQ(read.known, c.known) << c.name;
        EXPECT_EQ(logs.all(), c.log) << c.name;
    }
}

// The write error comes back to the caller unchanged and is logged once, the secret never reaches
// the log, and the fake holds no secret afterwards.
TEST(ApiKey, StoreFailureIsLoggedAndReturnedWithoutTheKey) {
    auto state = std::make_shared<FakeCredentials>();
    state->write_error = CredentialError{CredentialFault::Failure, store_failure_text("locked")};
    LogCapture logs;
    const auto result = store_api_key(fake_store(state), "SECRET-KEY-1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fault, CredentialFault::Failure);
    EXPECT_EQ(result.error().text, "Platform secure storage failure: locked");
    EXPECT_EQ(logs.all(), "WARN ossivane_gui: Failed to store API key in keyring: Platform secure "
                          "storage failure: locked\n");
    // Searches the whole log, not just the expected line, for the secret's text.
    EXPECT_EQ(logs.all().find("SECRET-KEY-1"), std::string::npos);
    EXPECT_FALSE(state->secret);
}

// A store and two deletes, all succeeding with nothing logged, and the second delete finding
// nothing to remove.
TEST(ApiKey, StoreAndDeleteSucceedSilently) {
    auto state = std::make_shared<FakeCredentials>();
    const auto store = fake_store(state);
    LogCapture logs;
    EXPECT_TRUE(store_api_key(store, "k1").ok());
    EXPECT_EQ(state->secret, "k1");
    EXPECT_TRUE(delete_api_key(store, KeyClear{}).ok());
    EXPECT_FALSE(state->secret);
    EXPECT_TRUE(
        delete_api_key(store, KeyClear{}).ok()); // nothing left to delete: no failure, still silent
    // Both deletes reached the store, so delete_api_key removes without checking first whether an
    // entry exists.
    EXPECT_EQ(state->removes, 2);
    EXPECT_EQ(logs.all(), "");
}

} // namespace
} // namespace ossivane_gui
