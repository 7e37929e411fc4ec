// Runs under with_keyring.sh (a private D-Bus session with gnome-keyring) or, for the
// NoSecretService cases, under without_keyring.sh.
#include "api_key.hpp"
#include "config_folder.hpp"
#include "log_capture.hpp"
#include "secret_store.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace ossivane_gui {
namespace {

using testing::LogCapture;

// Another program's item with our attributes, written without our store's rules.
void store_foreign_secret(std::string_view bytes) {
    // Another program's schema name, with only the attribute names matched: the store's searches
    // still find this item, and our write won't replace it since the keyring compares the schema
    // name too.
    SecretSchema schema{};
    schema.name = "org.example.Other";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // Stored as raw bytes, so nothing checks them as text here; read_secret's UTF-8 check is what
    // turns them into a NotText failure.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "foreign", value, nullptr,
                                      &error, "service", "brimvatch-ossivane-gui", "user",
                                      "api-key", nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;
}

class RealKeyring : public ::testing::Test {
  protected:
    // Each test starts with none of our items in the keyring; the result is ignored because an
    // empty keyring answers NoEntry.
    void SetUp() override { (void)store.remove(); }
    CredentialStore store = libsecret_credential_store();
};

TEST_F(RealKeyring, KeyIsStoredReplacedReadAndDeleted) {
    LogCapture logs;
    // NoEntry is the normal first start: no key and no log line, which the empty log check at the
    // end proves.
    EXPECT_EQ(read_api_key(store), std::nullopt); // first start: no entry, no line

    EXPECT_EQ(store_api_key(store, "first-key"), std::nullopt);
    EXPECT_EQ(read_api_key(store), "first-key");
    // write_secret stores the new key, then deletes every item holding another key, so the read
    // can only find this one; spaces, `&` and a non-ASCII letter must come back unchanged.
    EXPECT_EQ(store_api_key(store, "second key & é"), std::nullopt);
    EXPECT_EQ(read_api_key(store), "second key & é");

    delete_api_key(store);
    EXPECT_EQ(read_api_key(store), std::nullopt);
    // Deleting when nothing is there is NoEntry, quietly ignored.
    delete_api_key(store); // nothing to delete
    EXPECT_EQ(logs.all(), "");
}

TEST_F(RealKeyring, StoredEmptySecretIsAnEmptyKey) {
    // An empty secret passes UTF-8 validation, so it reads back as an empty key rather than no
    // entry.
    ASSERT_EQ(store.write(""), std::nullopt);
    EXPECT_EQ(read_api_key(store), "");
}

TEST_F(RealKeyring, SecretThatIsNotTextIsReportedAndGivesNoKey) {
    store_foreign_secret("\xff\xfe\x00k");
    LogCapture logs;
    EXPECT_EQ(read_api_key(store), std::nullopt);
    EXPECT_EQ(
        logs.all(),
        "WARN ossivane_gui: Failed to read API key from keyring: Data is not UTF-8 encoded\n");
}

TEST_F(RealKeyring, RemoveReportsWhetherAnEntryExisted) {
    ASSERT_EQ(store.write("k"), std::nullopt);
    EXPECT_EQ(store.remove(), std::nullopt);
    // remove_secret deleted no item this time, so it reports NoEntry rather than success.
    const auto second = store.remove();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->fault, CredentialFault::NoEntry);
}

TEST(ConfigFolder, FollowsXdgConfigHome) {
    const char* home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(home, nullptr);
    // Needs XDG_CONFIG_HOME set by the wrapper script.
    EXPECT_EQ(user_config_folder(), std::filesystem::path(home) / "ossivane-gui");
}

TEST(NoSecretService, ReadWarnsAndGivesNoKeyStoreReportsWithoutTheKey) {
    const auto store = libsecret_credential_store();
    LogCapture logs;
    EXPECT_EQ(read_api_key(store), std::nullopt);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    // With no Secret Service, keyring_service fails, the error counts as unreachable, and the read
    // logs one warning.
    EXPECT_EQ(lines[0].rfind("WARN ossivane_gui: Failed to read API key from keyring: Couldn't "
                             "access platform secure storage: ",
                             0),
              0u)
        << lines[0];

    const auto error = store_api_key(store, "SECRET-KEY-9");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("Failed to store API key in keyring: Couldn't access platform secure "
                           "storage: ",
                           0),
              0u)
        << *error;
    delete_api_key(store);
    // The key's text must never reach a log line, whichever step fails.
    EXPECT_EQ(logs.all().find("SECRET-KEY-9"), std::string::npos);
    EXPECT_EQ(logs.lines().size(), 2u);
}

} // namespace
} // namespace ossivane_gui
