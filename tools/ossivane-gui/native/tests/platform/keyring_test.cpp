// Runs under with_keyring.sh (a private D-Bus session with gnome-keyring; the LockedKeyring
// cases in a session of their own), for the NoSecretService cases under without_keyring.sh, for the
// SilentSecretService cases under private_bus.sh (a private D-Bus session with no keyring in it),
// for the BareBus and LateSecretService cases under private_bus.sh --bare (a private D-Bus
// session that starts no service: LateSecretService starts gnome-keyring itself, midway), for the
// RefusedSecrets and RefusedDelete cases, each in a session of its own, under with_keyring.sh
// --refusals (a bare session with gnome-keyring, whose policy the test changes), and for the
// StandInKeyring and StopDuringSave cases (each in a process of its own: a stop ends every later
// keyring call) under private_bus.sh --bare, with a stand-in service the test starts.
// RestartedKeyring runs in a session of its own under with_keyring.sh; ReplacedKeyring and
// PausedBus, each in a process of its own, under private_bus.sh --bare; UnwatchedCall under
// private_bus.sh --refusals. PartlyRefusedDelete runs in a session of its own under
// with_keyring.sh; ClockSetBack too, under with_fake_clock.sh (libfaketime in every process of
// the session, the keyring daemon too, so the test can set the clock back).
#include "config_folder.hpp"
#include "keyring_items.hpp"
#include "log_capture.hpp"
#include "secret_store.hpp"
#include "settings/api_key.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "shell/shell.hpp"
#include "ws_test_server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gio/gio.h>
#include <iterator>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ossivane_gui {
namespace {

using testing::LogCapture;

// Another program's item, as secret-tool writes one (schema org.freedesktop.Secret.Generic):
// our service and user unless another service is named; with `application`, it carries that
// attribute too, as some tools add their own name; in the default collection unless another is
// named.
struct ForeignItem {
    const char* service = "brimvatch-ossivane-gui";
    const char* application = nullptr;
    const char* collection = SECRET_COLLECTION_DEFAULT;
};

void store_foreign_secret(std::string_view bytes, const ForeignItem& item = {}) {
    SecretSchema schema{};
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GHashTable* attributes =
        secret_attributes_build(&schema, "service", item.service, "user", "api-key", nullptr);
    if (item.application != nullptr) {
        g_hash_table_insert(attributes, g_strdup("application"), g_strdup(item.application));
    }
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    // Through libsecret's shared proxy: a proxy of its own, set up inside this one call, would
    // leave its ends to a main context that nothing runs again.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service != nullptr) {
        secret_service_store_sync(service, &schema, attributes, item.collection, "foreign", value,
                                  nullptr, &error);
        g_object_unref(service);
    }
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
}

// What every item with our service (or `service`) and user holds, in every collection, without
// unlocking any: "<locked>" for a locked one.
std::multiset<std::string> stored_secrets(const char* service = "brimvatch-ossivane-gui") {
    std::string failure;
    auto secrets = testing::stored_secrets(service, failure);
    EXPECT_EQ(failure, "");
    return secrets;
}

// The key a start of the program reads, in a process of its own; "<failed>" when it could not.
std::string key_read_at_a_start() {
    FILE* reader = popen(READ_API_KEY, "r");
    if (reader == nullptr) {
        return "<not started>";
    }
    std::string key;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) {
        key.append(buffer, n);
    }
    return pclose(reader) == 0 ? key : "<failed>";
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes settings.json into the real per-user folder (a throwaway one under the wrappers).
std::filesystem::path put_settings_file(const std::string& text) {
    const auto folder = user_config_folder();
    std::filesystem::create_directories(*folder);
    const auto path = *folder / "settings.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

const std::string OLD_FILE_WITH_KEY =
    R"({"min_tier":"B","max_alerts":500,"audio_alerts":false,"api_key":"KEY-FROM-OLD-FILE"})";

class RealKeyring : public ::testing::Test {
  protected:
    void SetUp() override { (void)store.remove(std::nullopt); }
    CredentialStore store = libsecret_credential_store();
};

TEST_F(RealKeyring, KeyIsStoredReplacedReadAndDeleted) {
    LogCapture logs;
    EXPECT_EQ(read_stored_key(store).key, std::nullopt); // first start: no entry, no line

    EXPECT_TRUE(store_api_key(store, "first-key").ok());
    EXPECT_EQ(read_stored_key(store).key, "first-key");
    EXPECT_TRUE(store_api_key(store, "second key & é").ok());
    EXPECT_EQ(read_stored_key(store).key, "second key & é");

    // Another tool's item beside ours: the delete takes it too, or the next start reads it.
    ASSERT_NO_FATAL_FAILURE(
        store_foreign_secret("key of another tool", {.application = "another tool"}));
    EXPECT_TRUE(delete_api_key(store, KeyClear{}).ok());
    EXPECT_EQ(read_stored_key(store).key, std::nullopt);
    EXPECT_TRUE(delete_api_key(store, KeyClear{}).ok()); // nothing to delete
    EXPECT_EQ(logs.all(), "");
}

// Other tools' items hold the old key: one written as secret-tool writes it, one with an
// attribute more in another collection. The keyring replaces neither when ours is stored, and a
// start reads whichever it lists first, so the store must leave no item holding the old key.
TEST_F(RealKeyring, AStoredKeyReplacesTheKeysOtherToolsStored) {
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret("OLD-KEY"));
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret(
        "OLD-KEY", {.application = "another tool", .collection = SECRET_COLLECTION_SESSION}));
    // Not ours: another service's key stays as it is.
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret("OLD-KEY", {.service = "another-service"}));
    ASSERT_EQ(stored_secrets(), (std::multiset<std::string>{"OLD-KEY", "OLD-KEY"}));
    ASSERT_EQ(key_read_at_a_start(), "OLD-KEY");

    LogCapture logs;
    EXPECT_TRUE(store_api_key(store, "NEW-KEY").ok());
    for (int start = 0; start < 3; ++start) {
        EXPECT_EQ(key_read_at_a_start(), "NEW-KEY") << "start " << start;
    }
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{"NEW-KEY"});
    // Stored again, as every save does: the same item, nothing else touched.
    EXPECT_TRUE(store_api_key(store, "NEW-KEY").ok());
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{"NEW-KEY"});
    EXPECT_EQ(stored_secrets("another-service"), std::multiset<std::string>{"OLD-KEY"});
    EXPECT_EQ(logs.all(), "");
}

TEST_F(RealKeyring, StoredEmptySecretIsAnEmptyKey) {
    ASSERT_TRUE(store.write(""));
    EXPECT_EQ(read_stored_key(store).key, "");
}

TEST_F(RealKeyring, SecretThatIsNotTextIsReportedAndGivesNoKey) {
    store_foreign_secret("\xff\xfe\x00k");
    LogCapture logs;
    EXPECT_EQ(read_stored_key(store).key, std::nullopt);
    EXPECT_EQ(
        logs.all(),
        "WARN ossivane_gui: Failed to read API key from keyring: Data is not UTF-8 encoded\n");
}

TEST_F(RealKeyring, RemoveReportsWhetherAnEntryExisted) {
    ASSERT_TRUE(store.write("k"));
    EXPECT_TRUE(store.remove(std::nullopt));
    const auto second = store.remove(std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().fault, CredentialFault::NoEntry);
}

TEST_F(RealKeyring, KeyFromAnOldSettingsFileMovesIntoTheKeyring) {
    const auto path = put_settings_file(OLD_FILE_WITH_KEY);
    LogCapture logs;
    const auto loaded = load_settings(user_config_folder, store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->api_key, "KEY-FROM-OLD-FILE");
    EXPECT_EQ(store.read().value(), "KEY-FROM-OLD-FILE");
    EXPECT_EQ(read_text(path).find("KEY-FROM-OLD-FILE"), std::string::npos);
    EXPECT_EQ(logs.all(), "INFO ossivane_gui: Settings saved to " + path.string() + "\n");
}

TEST(ConfigFolder, FollowsXdgConfigHome) {
    const char* home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(user_config_folder(), std::filesystem::path(home) / "ossivane-gui");
}

TEST(NoSecretService, ReadWarnsAndGivesNoKeyStoreReportsWithoutTheKey) {
    const auto store = libsecret_credential_store();
    const std::string unreachable =
        "Couldn't access platform secure storage: Could not connect: No such file or directory";
    LogCapture logs;
    EXPECT_EQ(read_stored_key(store).key, std::nullopt);

    const auto result = store_api_key(store, "SECRET-KEY-9");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Couldn't access platform secure storage: the key could not be "
                                   "stored: Could not connect: No such file or directory");
    EXPECT_FALSE(delete_api_key(store, KeyClear{}));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{
                  "WARN ossivane_gui: Failed to read API key from keyring: " + unreachable,
                  "WARN ossivane_gui: Failed to store API key in keyring: " + result.error().text,
                  "WARN ossivane_gui: Failed to delete API key from keyring: " + unreachable}));
}

TEST(NoSecretService, SettingsLoadGoesOnAndAFileKeyIsKept) {
    const auto store = libsecret_credential_store();
    const auto path =
        put_settings_file(R"({"min_tier":"B","max_alerts":500,"audio_alerts":false})");
    LogCapture logs;
    auto loaded = load_settings(user_config_folder, store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->min_tier, "B");
    EXPECT_FALSE(loaded->api_key);
    EXPECT_EQ(logs.lines().size(), 1u) << logs.all();

    // The key of an old file cannot be moved: it stays in the file and is used for this run.
    put_settings_file(OLD_FILE_WITH_KEY);
    loaded = load_settings(user_config_folder, store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->api_key, "KEY-FROM-OLD-FILE");
    EXPECT_EQ(read_text(path), OLD_FILE_WITH_KEY);
    EXPECT_EQ(logs.all().find("KEY-FROM-OLD-FILE"), std::string::npos);
}

// The settings file holds `key`, and only its owner can read it.
void expect_key_kept_privately(const std::filesystem::path& path, const std::string& key) {
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\n  \"api_key\": \"" + key + "\",\n"), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The program as the desktop starts it here: the real keyring, no window.
ShellPlatform keyring_platform(std::chrono::milliseconds limit = KEYRING_TIME_LIMIT) {
    return ShellPlatform{user_config_folder, libsecret_credential_store(limit),
                         [](std::string_view, std::string) {}, std::nullopt,
                         [](std::string_view) -> ossivane_core::Result<void> { return {}; }};
}

// No Secret Service on the bus: the key of an old settings file stays in the file, private,
// through the saves that follow (a tier pill sends one), and each save says so, with the reason.
TEST(BareBus, AKeyTheStoreRefusesStaysInTheFileThroughLaterSaves) {
    const auto path = put_settings_file(OLD_FILE_WITH_KEY);
    LogCapture logs;
    App app(keyring_platform());
    setup_app(app);
    RuntimeSettings record = app.state()->settings->read();
    ASSERT_EQ(record.api_key, "KEY-FROM-OLD-FILE");

    for (const bool show_tier_c : {false, true}) {
        record.show_tier_c = show_tier_c;
        std::promise<Reply> answered;
        ASSERT_TRUE(invoke_dispatch(
            app, Invocation{"update_settings",
                            R"({"settings":)" + write_settings_compact(record) + "}", "main",
                            [&answered](Reply reply) { answered.set_value(std::move(reply)); }}));
        auto reply = answered.get_future();
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const Reply r = reply.get();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.body.rfind("\"Settings saved. The API key stays in the settings file, "
                               "readable by you alone, until a keyring takes it. The keyring "
                               "said: Couldn't access platform secure storage: ",
                               0),
                  0u)
            << r.body;

        expect_key_kept_privately(path, "KEY-FROM-OLD-FILE");
        EXPECT_NE(
            read_text(path).find(show_tier_c ? "\"show_tier_c\": true" : "\"show_tier_c\": false"),
            std::string::npos);
    }
    handle_exit_event(app);
    EXPECT_EQ(logs.all().find("KEY-FROM-OLD-FILE"), std::string::npos);
}

// Sends one command through the dispatcher, as the page calls it.
std::future<Reply> send_command(App& app, std::string name, std::string args) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto reply = answered->get_future();
    if (!invoke_dispatch(app,
                         Invocation{std::move(name), std::move(args), "main",
                                    [answered](Reply r) { answered->set_value(std::move(r)); }})) {
        answered->set_value(Reply{false, "<not dispatched>"});
    }
    return reply;
}

// Its reply, within a minute.
Reply reply_of(std::future<Reply>& reply) {
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return Reply{false, "<no reply within a minute>"};
    }
    return reply.get();
}

// Runs one command through the dispatcher, as the page calls it; waits at most a minute.
Reply run_command(App& app, std::string name, std::string args) {
    auto reply = send_command(app, std::move(name), std::move(args));
    return reply_of(reply);
}

std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The record the settings form shows, `from` replaced by `to` as the user types it.
std::string form_with(App& app, std::string_view from, std::string_view to) {
    return replaced_once(run_command(app, "get_settings", "{}").body, from, to);
}

// The arguments of the form's save `form` once the user emptied its key field, which showed `key`.
std::string cleared_args(const std::string& form, const std::string& key) {
    return R"({"settings":)" + form + R"(,"clearedKey":")" + key + "\"}";
}

// The upgraded stream targets among the sessions the server accepted from `from` on.
std::set<std::string>
targets_from(const std::vector<ossivane_core::testing::WsSessionRecord>& sessions,
             std::size_t from) {
    std::set<std::string> seen;
    for (std::size_t i = from; i < sessions.size(); ++i) {
        if (sessions[i].upgraded) {
            seen.insert(sessions[i].target);
        }
    }
    return seen;
}

// The three streams' paths as the server sees them: without a key, and with `key`.
const std::set<std::string> KEYLESS_STREAMS{"/api/ws/alerts", "/api/ws/patterns", "/api/ws/news"};

std::set<std::string> keyed_streams(const std::string& key) {
    std::set<std::string> keyed;
    for (const auto& target : KEYLESS_STREAMS) {
        keyed.insert(target + "?api_key=" + key);
    }
    return keyed;
}

// A loopback server for the three streams, and the settings file that points the program at it.
struct StreamServer {
    ossivane_core::testing::WsTestServer server;
    std::filesystem::path settings = put_settings_file(
        R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true,"api_url":"http://127.0.0.1:)" +
        std::to_string(server.port()) + "\"}");

    std::size_t sessions() const { return server.sessions().size(); }
    // Every stream of `expected` connected in a session from `from` on, within a minute; else what
    // did connect.
    ::testing::AssertionResult connected_from(std::size_t from,
                                              const std::set<std::string>& expected) {
        const bool all = server.wait_until(
            [&](const auto& sessions) {
                const auto seen = targets_from(sessions, from);
                return std::includes(seen.begin(), seen.end(), expected.begin(), expected.end());
            },
            std::chrono::seconds(60));
        if (all) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "connected to: "
               << ::testing::PrintToString(targets_from(server.sessions(), from));
    }
};

// A start of the program as a new process does it, nothing of this one's link to the keyring
// kept: it uses `key` (none: no key) and every stream connects with it.
void expect_next_start_reads(StreamServer& streams, const std::optional<std::string>& key) {
    secret_service_disconnect();
    const std::size_t before_start = streams.sessions();
    App next(keyring_platform());
    setup_app(next);
    EXPECT_EQ(next.state()->settings->read().api_key, key);
    EXPECT_TRUE(streams.connected_from(before_start, key ? keyed_streams(*key) : KEYLESS_STREAMS));
    handle_exit_event(next);
}

// A save whose key the keyring did not take alone: this run and every stream use the key, and
// the settings file keeps it, private, until the keyring does.
void expect_key_used_and_kept(App& app, StreamServer& streams, std::size_t before_save,
                              const std::string& key) {
    EXPECT_EQ(app.state()->settings->read().api_key, key);
    EXPECT_TRUE(streams.connected_from(before_save, keyed_streams(key)));
    expect_key_kept_privately(streams.settings, key);
}

// A start while the keyring still cannot take the key alone: it moves the file's key into the
// keyring again, and the file keeps it; the keyring then holds `stored`.
void expect_start_keeps_key_in_file(StreamServer& streams, const std::string& key,
                                    const std::multiset<std::string>& stored) {
    expect_next_start_reads(streams, key);
    expect_key_kept_privately(streams.settings, key);
    EXPECT_EQ(stored_secrets(), stored);
}

// A slow login: no Secret Service while the program starts, then gnome-keyring comes up holding
// the key. A tier pill then sends the page's record, whose key is null: the entry survives, and
// every stream connects again with the key. The settings form then shows the key: a record it
// sent without saying the user cleared the key keeps the entry; the user's clear deletes it.
TEST(LateSecretService, ATierPillFindsTheKeyAndOnlyTheUsersClearDeletesIt) {
    const std::string key = "LATE-KEY-42";
    StreamServer streams;
    const auto& path = streams.settings;
    LogCapture logs;
    App app(keyring_platform());
    setup_app(app);
    ASSERT_TRUE(streams.server.wait_until(
        [&](const auto& sessions) { return targets_from(sessions, 0) == KEYLESS_STREAMS; },
        std::chrono::seconds(60)));
    const Reply shown = run_command(app, "get_settings", "{}");
    ASSERT_TRUE(shown.ok) << shown.body;
    ASSERT_NE(shown.body.find(R"("api_key":null)"), std::string::npos) << shown.body;

    ASSERT_EQ(std::system("printf pw | gnome-keyring-daemon --unlock --components=secrets "
                          ">/dev/null"),
              0);
    ASSERT_EQ(std::system((std::string(PUT_API_KEY) + " " + key).c_str()), 0);

    const std::string pill =
        replaced_once(shown.body, R"("show_tier_c":true)", R"("show_tier_c":false)");
    const Reply saved = run_command(app, "update_settings", R"({"settings":)" + pill + "}");
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(saved.body, "null");

    EXPECT_TRUE(streams.connected_from(0, keyed_streams(key)));
    const auto entry = libsecret_credential_store().read();
    ASSERT_TRUE(entry) << entry.error().text;
    EXPECT_EQ(*entry, key);
    EXPECT_EQ(app.state()->settings->read().api_key, key);
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\"show_tier_c\": false"), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;

    const Reply form = run_command(app, "get_settings", "{}");
    ASSERT_NE(form.body.find(R"("api_key":")" + key + "\""), std::string::npos) << form.body;
    const std::string no_key = replaced_once(form.body, "\"" + key + "\"", "null");
    EXPECT_EQ(run_command(app, "update_settings", R"({"settings":)" + no_key + "}").body, "null");
    const auto kept = libsecret_credential_store().read();
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(*kept, key);
    EXPECT_EQ(app.state()->settings->read().api_key, key);

    const Reply cleared = run_command(app, "update_settings", cleared_args(no_key, key));
    EXPECT_EQ(cleared.body, "null");
    const auto gone = libsecret_credential_store().read();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().fault, CredentialFault::NoEntry);
    EXPECT_EQ(app.state()->settings->read().api_key, std::nullopt);

    handle_exit_event(app);
    EXPECT_EQ(logs.all().find(key), std::string::npos) << logs.all();
}

// Locks the login keyring, as the user does from the keyring's own menu.
void lock_login_keyring() {
    EXPECT_EQ(testing::lock_login_keyring(), "") << "the login keyring was not locked";
}

// A connection to the session bus of its own, apart from the one libsecret shares with us.
GDBusConnection* own_session_connection(GError** error) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (address == nullptr) {
        return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
    g_free(address);
    return connection;
}

// The Unlock calls that reach the Secret Service, seen from a monitor on the session bus as
// dbus-monitor sees them: each asks the keyring to put its unlock prompt before the user.
class UnlockCalls {
  public:
    UnlockCalls() {
        GError* error = nullptr;
        connection_ = own_session_connection(&error);
        if (connection_ == nullptr) {
            ADD_FAILURE() << "no monitor: " << error->message;
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer data) -> GDBusMessage* {
                const GDBusMessageType type = g_dbus_message_get_message_type(message);
                if (!incoming || type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
                    type == G_DBUS_MESSAGE_TYPE_ERROR) {
                    return message; // our own call and the answer to it
                }
                if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                    g_strcmp0(g_dbus_message_get_interface(message),
                              "org.freedesktop.Secret.Service") == 0 &&
                    g_strcmp0(g_dbus_message_get_member(message), "Unlock") == 0) {
                    auto& self = *static_cast<UnlockCalls*>(data);
                    std::lock_guard lock(self.m_);
                    ++self.seen_;
                    self.cv_.notify_all();
                }
                // A monitor must not answer what it sees: the bus would drop it.
                g_object_unref(message);
                return nullptr;
            },
            this, nullptr);
        const char* rules[] = {
            "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
            nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << "not a monitor: " << error->message;
            g_clear_error(&error);
            return;
        }
        g_variant_unref(reply);
    }
    ~UnlockCalls() {
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    // True once an Unlock call has been seen, within 30 s.
    bool arrived() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_ > 0; });
    }

  private:
    GDBusConnection* connection_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    int seen_ = 0;
};

// The user empties the key field while the keyring is locked and its unlock prompt is dismissed
// (here no prompter can show it): the keyring refuses the delete. The save says so and logs the
// keyring's reason; this run drops the key, and the settings file records the clear. At the next
// login the keyring is unlocked: the next start uses no key and removes it from the keyring.
TEST(LockedKeyring, AClearedKeyTheKeyringKeepsIsToldAndRemovedAtTheNextStart) {
    const std::string key = "KEPT-KEY-31";
    StreamServer streams;
    const auto& path = streams.settings;
    ASSERT_EQ(std::system((std::string(PUT_API_KEY) + " " + key).c_str()), 0);
    LogCapture logs;
    {
        App app(keyring_platform());
        setup_app(app);
        ASSERT_EQ(app.state()->settings->read().api_key, key);
        ASSERT_TRUE(streams.connected_from(0, keyed_streams(key)));
        const Reply form = run_command(app, "get_settings", "{}");
        ASSERT_NE(form.body.find(R"("api_key":")" + key + "\""), std::string::npos) << form.body;
        const std::string no_key = replaced_once(form.body, "\"" + key + "\"", "null");

        ASSERT_NO_FATAL_FAILURE(lock_login_keyring());
        UnlockCalls unlocks;
        const std::size_t before_save = streams.sessions();
        const Reply cleared = run_command(app, "update_settings", cleared_args(no_key, key));
        EXPECT_TRUE(cleared.ok);
        // The delete asked the keyring to unlock (the user would have seen its prompt).
        EXPECT_TRUE(unlocks.arrived()) << "no Unlock call reached the Secret Service";
        EXPECT_EQ(cleared.body,
                  "\"Settings saved. The API key stays in the keyring for now, but it is no longer "
                  "used, and the next start removes it. The keyring said: Platform secure storage "
                  "failure: Cannot delete a locked item\"");
        const auto lines = logs.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "WARN ossivane_gui: Failed to delete API key from keyring: Platform "
                             "secure storage failure: Cannot delete a locked item"),
                  1)
            << logs.all();
        EXPECT_EQ(app.state()->settings->read().api_key, std::nullopt);
        EXPECT_TRUE(streams.connected_from(before_save, KEYLESS_STREAMS));
        EXPECT_EQ(read_text(path).find(key), std::string::npos);
        EXPECT_TRUE(recorded_clear(read_text(path)).has_value());
        handle_exit_event(app);
    }

    // The next login unlocks the keyring; the next start removes the key it finds there.
    ASSERT_EQ(std::system("printf pw | gnome-keyring-daemon --replace --unlock "
                          "--components=secrets >/dev/null 2>&1"),
              0);
    expect_next_start_reads(streams, std::nullopt);
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{});
    EXPECT_FALSE(recorded_clear(read_text(path)).has_value());
    expect_next_start_reads(streams, std::nullopt);
    EXPECT_EQ(logs.all().find(key), std::string::npos) << logs.all();
}

// The eventfds this process holds open: every GMainContext has one.
int open_eventfds() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == "anon_inode:[eventfd]") {
            ++count;
        }
    }
    return count;
}

// The eventfds open once there are at most `expected`, or after 30 s: the main context of a call
// just ended can be freed a moment later, by the bus's thread.
int eventfds_down_to(int expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int count = open_eventfds();
    while (count > expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = open_eventfds();
    }
    return count;
}

// The unique name that owns org.freedesktop.secrets, or "" when none does.
std::string keyring_owner() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return "";
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    g_object_unref(bus);
    std::string owner;
    if (reply != nullptr) {
        const gchar* name = nullptr;
        g_variant_get(reply, "(&s)", &name);
        owner = name;
        g_variant_unref(reply);
    }
    return owner;
}

// A new gnome-keyring-daemon takes the place of the one on the bus, its login keyring unlocked,
// as a new login does; true once it owns the name, within 60 s.
bool restart_keyring() {
    const std::string before = keyring_owner();
    if (std::system("printf pw | gnome-keyring-daemon --replace --unlock --components=secrets "
                    ">/dev/null 2>&1") != 0) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::string owner; (owner = keyring_owner()).empty() || owner == before;) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A new gnome-keyring-daemon takes the keyring over (each login starts one) while the program
// runs on: every save and read after it reaches the new daemon, and the link to each daemon that
// went leaves nothing open behind it (a main context that a gone daemon's proxy kept holds an
// eventfd).
TEST(RestartedKeyring, EachRestartLeavesNothingOpen) {
    const auto store = libsecret_credential_store();
    ASSERT_TRUE(store.write("RESTART-KEY-0"));
    int after_first = 0;
    for (int restart = 1; restart <= 8; ++restart) {
        ASSERT_TRUE(restart_keyring()) << "restart " << restart;
        const std::string key = "RESTART-KEY-" + std::to_string(restart);
        const auto written = store.write(key);
        ASSERT_TRUE(written) << "restart " << restart << ": " << written.error().text;
        const auto read = store.read();
        ASSERT_TRUE(read) << "restart " << restart << ": " << read.error().text;
        EXPECT_EQ(*read, key);
        if (restart == 1) {
            after_first = open_eventfds();
        }
    }
    // What the first restart set up stays; nothing grows with the restarts after it.
    EXPECT_LE(eventfds_down_to(after_first), after_first);
}

// Unlocks the login keyring with its password while the program runs, as the user does from
// the keyring's own window: gnome-keyring takes the password over a plain session.
void unlock_login_keyring() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (opened == nullptr) {
        g_object_unref(bus);
        FAIL() << "no session: " << error->message;
    }
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    const std::string password = "pw";
    GVariant* unlocked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new(
            "(o(o@ay@ays))", "/org/freedesktop/secrets/collection/login", session_path.c_str(),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
            "text/plain"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    const std::string failure = unlocked == nullptr ? error->message : "";
    if (unlocked != nullptr) {
        g_variant_unref(unlocked);
    }
    g_clear_error(&error);
    GVariant* closed = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", session_path.c_str(), "org.freedesktop.Secret.Session",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (closed != nullptr) {
        g_variant_unref(closed);
    }
    g_object_unref(bus);
    EXPECT_EQ(failure, "") << "the login keyring was not unlocked";
}

// The keyring is locked when the program starts and its unlock prompt is dismissed (here no
// prompter can show it): the key is unknown, not absent. The start-up read says so, a tier pill
// keeps the entry and tries the read again, and once the user unlocks the keyring the next tier
// pill reads the key and every stream connects again with it.
TEST(LockedKeyring, AKeyLockedAtStartIsReadAtTheFirstSaveAfterTheUnlock) {
    const std::string key = "LOCKED-KEY-58";
    const std::string locked_line = "WARN ossivane_gui: Failed to read API key from keyring: "
                                    "Platform secure storage failure: the keyring is locked";
    StreamServer streams;
    const auto& path = streams.settings;
    ASSERT_EQ(std::system((std::string(PUT_API_KEY) + " " + key).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(lock_login_keyring());
    const auto locked_lines = [&](const LogCapture& logs) {
        const auto lines = logs.lines();
        return std::count(lines.begin(), lines.end(), locked_line);
    };
    LogCapture logs;
    App app(keyring_platform());
    setup_app(app);
    const auto [started, known] = app.state()->settings->read_with_key();
    EXPECT_EQ(started.api_key, std::nullopt);
    EXPECT_EQ(known, KeyKnowledge::Unknown);
    EXPECT_EQ(locked_lines(logs), 1) << logs.all();
    ASSERT_TRUE(streams.connected_from(0, KEYLESS_STREAMS));

    // A tier pill sends the page's record, whose key is null.
    const Reply shown = run_command(app, "get_settings", "{}");
    ASSERT_NE(shown.body.find(R"("api_key":null)"), std::string::npos) << shown.body;
    const std::string hidden =
        replaced_once(shown.body, R"("show_tier_c":true)", R"("show_tier_c":false)");
    EXPECT_EQ(run_command(app, "update_settings", R"({"settings":)" + hidden + "}").body, "null");
    EXPECT_EQ(locked_lines(logs), 2) << logs.all();
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{"<locked>"});
    EXPECT_EQ(app.state()->settings->read_with_key().second, KeyKnowledge::Unknown);
    EXPECT_NE(read_text(path).find("\"show_tier_c\": false"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(unlock_login_keyring());
    const std::size_t before_save = streams.sessions();
    const std::string shown_again =
        replaced_once(hidden, R"("show_tier_c":false)", R"("show_tier_c":true)");
    EXPECT_EQ(run_command(app, "update_settings", R"({"settings":)" + shown_again + "}").body,
              "null");
    EXPECT_EQ(app.state()->settings->read().api_key, key);
    EXPECT_TRUE(streams.connected_from(before_save, keyed_streams(key)));
    EXPECT_EQ(locked_lines(logs), 2) << logs.all();
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\"show_tier_c\": true"), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    handle_exit_event(app);
    EXPECT_EQ(logs.all().find(key), std::string::npos) << logs.all();
}

// Makes the session's own collection the default one, as the keyring's window does when the
// user picks another keyring as the default: a key stored now goes there, not into login.
void make_session_collection_default() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* session = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_SESSION, SECRET_COLLECTION_NONE, nullptr, &error);
    const bool set =
        session != nullptr && secret_service_set_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                            session, nullptr, &error) != FALSE;
    if (session != nullptr) {
        g_object_unref(session);
    }
    g_object_unref(service);
    ASSERT_TRUE(set) << error->message;
}

// Another tool's item in the login keyring holds the old key; the user's default keyring is
// another one. The login keyring is locked and its unlock prompt is dismissed (here no prompter
// can show it) when the user saves a new key in Settings: the new key is stored, the old one
// stays. The save says so and logs the keyring's reason; this run connects with the new key,
// which the settings file keeps meanwhile, private. A start while the login keyring stays locked
// moves the key from the file into the keyring again, and the file keeps it again. Once the user
// unlocks the login keyring, the next start removes the old key and reads the new one.
TEST(LockedOlderKey, AnOldKeyTheKeyringKeepsIsToldAndEveryLaterStartReadsTheNewOne) {
    const std::string old_key = "OLD-KEY-12";
    const std::string new_key = "NEW-KEY-34";
    const std::string refused = "Platform secure storage failure: the stored keys could not be "
                                "read back: one is in a keyring that stays locked";
    StreamServer streams;
    const auto& path = streams.settings;
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret(old_key));
    LogCapture logs;
    {
        App app(keyring_platform());
        setup_app(app);
        ASSERT_EQ(app.state()->settings->read().api_key, old_key);
        ASSERT_TRUE(streams.connected_from(0, keyed_streams(old_key)));
        const std::string changed = form_with(app, "\"" + old_key + "\"", "\"" + new_key + "\"");

        ASSERT_NO_FATAL_FAILURE(make_session_collection_default());
        ASSERT_NO_FATAL_FAILURE(lock_login_keyring());
        UnlockCalls unlocks;
        const std::size_t before_save = streams.sessions();
        const Reply saved = run_command(app, "update_settings", R"({"settings":)" + changed + "}");
        EXPECT_TRUE(saved.ok);
        // The store asked the keyring to unlock (the user would have seen its prompt).
        EXPECT_TRUE(unlocks.arrived()) << "no Unlock call reached the Secret Service";
        EXPECT_EQ(saved.body, "\"Settings saved. The API key stays in the settings file, "
                              "readable by you alone, until a keyring takes it. The keyring "
                              "said: " +
                                  refused + "\"");
        const auto lines = logs.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "WARN ossivane_gui: Failed to store API key in keyring: " + refused),
                  1)
            << logs.all();
        EXPECT_EQ(stored_secrets(), (std::multiset<std::string>{"<locked>", new_key}));
        expect_key_used_and_kept(app, streams, before_save, new_key);
        handle_exit_event(app);
    }
    // The login keyring stays locked: the start stores the file's key again, and keeps it there.
    expect_start_keeps_key_in_file(streams, new_key, {"<locked>", new_key});
    const auto lines = logs.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "WARN ossivane_gui: Failed to store API key in keyring: " + refused),
              2)
        << logs.all();

    ASSERT_NO_FATAL_FAILURE(unlock_login_keyring());
    expect_next_start_reads(streams, new_key);
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{new_key});
    EXPECT_EQ(read_text(path).find(new_key), std::string::npos);
    EXPECT_EQ(key_read_at_a_start(), new_key);
    EXPECT_EQ(logs.all().find(new_key), std::string::npos) << logs.all();
    EXPECT_EQ(logs.all().find(old_key), std::string::npos) << logs.all();
}

// What a save answers when the keyring keeps the key the user cleared, before the keyring's text.
const std::string KEY_KEPT_IN_KEYRING = "\"Settings saved. The API key stays in the keyring for "
                                        "now, but it is no longer used, and the next start "
                                        "removes it. The keyring said: ";
const std::string LOCKED_ITEM_REFUSED =
    "Platform secure storage failure: Cannot delete a locked item";

// When the keyring last changed each item with `service` and user "api-key", by its own clock,
// locked items too.
std::multiset<KeyringTime> keyring_change_times(const char* service = "brimvatch-ossivane-gui") {
    std::multiset<KeyringTime> times;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        ADD_FAILURE() << "no session bus";
        return times;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service);
    g_variant_builder_add(&attributes, "{ss}", "user", "api-key");
    GError* error = nullptr;
    GVariant* found = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes),
        G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (found == nullptr) {
        ADD_FAILURE() << "no search: " << error->message;
        g_clear_error(&error);
        g_object_unref(bus);
        return times;
    }
    for (gsize list = 0; list < 2; ++list) {
        GVariant* paths = g_variant_get_child_value(found, list);
        GVariantIter at;
        g_variant_iter_init(&at, paths);
        for (const gchar* path = nullptr; g_variant_iter_next(&at, "&o", &path);) {
            GVariant* modified = g_dbus_connection_call_sync(
                bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Modified"),
                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
            if (modified == nullptr) {
                ADD_FAILURE() << path << " gave no time: " << error->message;
                g_clear_error(&error);
                continue;
            }
            GVariant* value = nullptr;
            g_variant_get(modified, "(v)", &value);
            times.insert(static_cast<KeyringTime>(g_variant_get_uint64(value)));
            g_variant_unref(value);
            g_variant_unref(modified);
        }
        g_variant_unref(paths);
    }
    g_variant_unref(found);
    g_object_unref(bus);
    return times;
}

// Moves the wall clock of every process in this session, the keyring daemon's and ours, to the
// real one moved by `offset` seconds: libfaketime, under with_fake_clock.sh, reads the offset
// from the file it names at every call.
void set_clock_offset(int offset) {
    const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");
    ASSERT_NE(file, nullptr) << "not under with_fake_clock.sh";
    const std::string next = std::string(file) + ".next";
    std::ofstream(next, std::ios::trunc) << fmt::format("{:+d}\n", offset);
    // Replaced whole: a process reading it midway must not find it half written.
    ASSERT_EQ(std::rename(next.c_str(), file), 0);
}

// Sets the session's clock back `seconds`, as a time server's correction does: this process and
// the keyring both see it (an item the keyring stores now is dated back too).
void set_clock_back(int seconds) {
    const KeyringTime before = keyring_time_now();
    ASSERT_NO_FATAL_FAILURE(set_clock_offset(-seconds));
    // Half the step at least: a loaded machine may pause between the readings.
    ASSERT_LE(keyring_time_now(), before - seconds / 2) << "this process's clock did not go back";
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret(
        "clock", {.service = "clock-probe", .collection = SECRET_COLLECTION_SESSION}));
    const auto dated = keyring_change_times("clock-probe");
    ASSERT_EQ(dated.size(), 1u);
    ASSERT_LE(*dated.begin(), before - seconds / 2) << "the keyring's clock did not go back";
}

// The user types `key` into Settings and saves, then hides a tier: the pill's save stores the
// key again, and the keyring dates its item anew.
void save_key_and_hide_tier(App& app, const std::string& key) {
    const std::string typed = form_with(app, R"("api_key":null)", R"("api_key":")" + key + "\"");
    ASSERT_EQ(run_command(app, "update_settings", R"({"settings":)" + typed + "}").body, "null");
    const std::string pill = form_with(app, R"("show_tier_c":true)", R"("show_tier_c":false)");
    ASSERT_EQ(run_command(app, "update_settings", R"({"settings":)" + pill + "}").body, "null");
}

// The user saves a key in Settings and hides a tier (the pill's save stores the key again), in
// this run or in the one before; a time server then sets the clock back 30 s, so that it reads
// before the keyring's date of the key, and the user empties the key field and saves. The save's
// delete takes every key of ours all the same. When the login keyring is locked and its unlock
// prompt dismissed (here no prompter can show it), the delete is refused: the save says so, and
// the clear it records is dated no earlier than the keyring's date of the key this run stored or
// read, so the start after the unlock removes the key rather than take it for one another tool
// stored after the clear.
TEST(ClockSetBack, AClearMadeAfterTheClockWentBackRemovesTheKeyStoredBefore) {
    const std::string key = "OLD-KEY-27";
    struct Case {
        const char* name;
        bool stored_by_earlier_run;
        bool locked;
        std::string reply;
    };
    const Case cases[] = {
        {"keyring unlocked", false, false, "null"},
        {"login keyring locked", false, true, KEY_KEPT_IN_KEYRING + LOCKED_ITEM_REFUSED + "\""},
        {"stored by the run before", true, false, "null"},
        {"stored by the run before, login keyring locked", true, true,
         KEY_KEPT_IN_KEYRING + LOCKED_ITEM_REFUSED + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(set_clock_offset(0));
        (void)libsecret_credential_store().remove(std::nullopt);
        StreamServer streams;
        const auto& path = streams.settings;
        LogCapture logs;
        if (c.stored_by_earlier_run) {
            App earlier(keyring_platform());
            setup_app(earlier);
            ASSERT_NO_FATAL_FAILURE(save_key_and_hide_tier(earlier, key));
            handle_exit_event(earlier);
            secret_service_disconnect();
        }
        {
            App app(keyring_platform());
            setup_app(app);
            if (!c.stored_by_earlier_run) {
                ASSERT_NO_FATAL_FAILURE(save_key_and_hide_tier(app, key));
            }
            ASSERT_EQ(app.state()->settings->read().api_key, key);
            const auto stored = keyring_change_times();
            ASSERT_EQ(stored.size(), 1u);
            ASSERT_NO_FATAL_FAILURE(set_clock_back(30));

            const std::string no_key = form_with(app, "\"" + key + "\"", "null");
            if (c.locked) {
                ASSERT_NO_FATAL_FAILURE(lock_login_keyring());
            }
            const std::size_t before_save = streams.sessions();
            const Reply cleared = run_command(app, "update_settings", cleared_args(no_key, key));
            EXPECT_TRUE(cleared.ok);
            EXPECT_EQ(cleared.body, c.reply);
            EXPECT_EQ(app.state()->settings->read().api_key, std::nullopt);
            EXPECT_TRUE(streams.connected_from(before_save, KEYLESS_STREAMS));
            const auto clear = recorded_clear(read_text(path));
            if (c.locked) {
                ASSERT_TRUE(clear && clear->at) << read_text(path);
                EXPECT_GE(*clear->at, *stored.begin());
            } else {
                EXPECT_EQ(stored_secrets(), std::multiset<std::string>{});
                EXPECT_EQ(clear, std::nullopt) << read_text(path);
            }
            handle_exit_event(app);
        }
        if (c.locked) {
            // Still locked: the start uses no key, and the clear stands.
            expect_next_start_reads(streams, std::nullopt);
            EXPECT_EQ(stored_secrets(), std::multiset<std::string>{"<locked>"});
            EXPECT_TRUE(recorded_clear(read_text(path)).has_value());
            ASSERT_NO_FATAL_FAILURE(unlock_login_keyring());
        }
        expect_next_start_reads(streams, std::nullopt);
        EXPECT_EQ(stored_secrets(), std::multiset<std::string>{});
        EXPECT_EQ(recorded_clear(read_text(path)), std::nullopt) << read_text(path);
        EXPECT_EQ(read_text(path).find(key), std::string::npos);
        EXPECT_EQ(logs.all().find(key), std::string::npos) << logs.all();
    }
}

// The key is in two keyrings: the session's own, always unlocked, and login, which the user has
// locked (its unlock prompt is dismissed: here no prompter can show it). The user clears the key:
// the delete removes the session's item, then the keyring refuses login's. A key left in any
// keyring fails the clear, however many went: the save says so, with the keyring's reason, and
// records the clear, and this run uses no key; once login is unlocked, the next start removes
// its item.
TEST(PartlyRefusedDelete, AClearRefusedAfterAnotherItemWentStands) {
    const std::string key = "TWICE-KEPT-KEY-64";
    ASSERT_TRUE(libsecret_credential_store().write(key));
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret(key, {.collection = SECRET_COLLECTION_SESSION}));
    ASSERT_EQ(stored_secrets(), (std::multiset<std::string>{key, key}));
    StreamServer streams;
    const auto& path = streams.settings;
    LogCapture logs;
    {
        App app(keyring_platform());
        setup_app(app);
        ASSERT_EQ(app.state()->settings->read().api_key, key);
        const std::string no_key = form_with(app, "\"" + key + "\"", "null");
        ASSERT_NO_FATAL_FAILURE(lock_login_keyring());
        const std::size_t before_save = streams.sessions();
        const Reply cleared = run_command(app, "update_settings", cleared_args(no_key, key));
        EXPECT_TRUE(cleared.ok);
        EXPECT_EQ(cleared.body, KEY_KEPT_IN_KEYRING + LOCKED_ITEM_REFUSED + "\"");
        // The session's item went before the keyring refused login's.
        EXPECT_EQ(stored_secrets(), std::multiset<std::string>{"<locked>"});
        const auto lines = logs.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "WARN ossivane_gui: Failed to delete API key from keyring: " +
                                 LOCKED_ITEM_REFUSED),
                  1)
            << logs.all();
        EXPECT_EQ(app.state()->settings->read().api_key, std::nullopt);
        EXPECT_TRUE(streams.connected_from(before_save, KEYLESS_STREAMS));
        EXPECT_TRUE(recorded_clear(read_text(path)).has_value()) << read_text(path);
        handle_exit_event(app);
    }
    ASSERT_NO_FATAL_FAILURE(unlock_login_keyring());
    expect_next_start_reads(streams, std::nullopt);
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{});
    EXPECT_EQ(recorded_clear(read_text(path)), std::nullopt) << read_text(path);
    EXPECT_EQ(logs.all().find(key), std::string::npos) << logs.all();
}

// Makes the session bus refuse every call of `member` on the Secret Service's `interface`, or,
// with no member, pass every call again: a keyring refuses GetSecrets when it cannot give one of
// the secrets asked for, or when its user refuses the program access to them, and an item's
// Delete when the user refuses it.
void refuse_calls(const char* interface = nullptr, const char* member = nullptr) {
    const char* file = std::getenv("BUS_REFUSALS");
    ASSERT_NE(file, nullptr) << "not under private_bus.sh --refusals";
    std::ofstream(file, std::ios::trunc)
        << (member != nullptr ? fmt::format(R"(<busconfig><policy context="default">)"
                                            R"(<deny send_interface="{}" send_member="{}"/>)"
                                            R"(</policy></busconfig>)",
                                            interface, member)
                              : "<busconfig/>");
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    g_object_unref(bus);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
}

// The bus's own text of a refused call of `member` follows `start`: beyond its first words and
// the member, it names the processes, which differ from run to run.
::testing::AssertionResult refused_after(const std::string& text, const std::string& start,
                                         const std::string& member) {
    const std::string refusal = start + "Rejected send message, ";
    if (text.starts_with(refusal) && text.find(member, refusal.size()) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "not the refusal of " << member << " after \"" << start << "\": " << text;
}

// The one log line that starts with `start`, or what there is instead.
std::string one_line_starting(const std::vector<std::string>& lines, std::string_view start) {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.starts_with(start); });
    return found.size() == 1 ? found[0] : fmt::format("{} lines start so", found.size());
}

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.starts_with(start); }));
}

const std::string STORE_WARNING = "WARN ossivane_gui: Failed to store API key in keyring: ";
const std::string KEY_KEPT_IN_FILE = "\"Settings saved. The API key stays in the settings file, "
                                     "readable by you alone, until a keyring takes it. The "
                                     "keyring said: ";

// The keyring will not give the stored secrets back while a new key is saved: the store cannot
// tell the old keys from the one it has just stored, so it deletes none, and the save says so and
// keeps the new key in the settings file. Once the keyring gives them again, the next start moves
// the key from the file into the keyring and leaves it holding that key alone.
TEST(RefusedSecrets, AStoreThatCannotReadTheKeysBackDeletesNoneAndTheFileKeepsTheKey) {
    const std::string old_key = "OLD-KEY-78";
    const std::string new_key = "NEW-KEY-56";
    const std::string refused = "Platform secure storage failure: the stored keys could not be "
                                "read back: ";
    struct Case {
        const char* name;
        bool another_tools;
        std::multiset<std::string> after_save;
    };
    const Case cases[] = {
        {"the program's own item", false, {new_key}},
        {"another tool's item beside it", true, {new_key, old_key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)libsecret_credential_store().remove(std::nullopt);
        if (c.another_tools) {
            ASSERT_NO_FATAL_FAILURE(store_foreign_secret(old_key));
        } else {
            ASSERT_TRUE(libsecret_credential_store().write(old_key));
        }
        StreamServer streams;
        const auto& path = streams.settings;
        LogCapture logs;
        {
            App app(keyring_platform());
            setup_app(app);
            ASSERT_EQ(app.state()->settings->read().api_key, old_key);
            const std::string changed =
                form_with(app, "\"" + old_key + "\"", "\"" + new_key + "\"");
            const std::size_t before_save = streams.sessions();
            ASSERT_NO_FATAL_FAILURE(refuse_calls("org.freedesktop.Secret.Service", "GetSecrets"));
            const Reply saved =
                run_command(app, "update_settings", R"({"settings":)" + changed + "}");
            ASSERT_NO_FATAL_FAILURE(refuse_calls());
            EXPECT_TRUE(saved.ok);
            EXPECT_TRUE(refused_after(saved.body, KEY_KEPT_IN_FILE + refused, "GetSecrets"));
            EXPECT_TRUE(refused_after(one_line_starting(logs.lines(), STORE_WARNING),
                                      STORE_WARNING + refused, "GetSecrets"));
            EXPECT_EQ(stored_secrets(), c.after_save);
            expect_key_used_and_kept(app, streams, before_save, new_key);
            handle_exit_event(app);
        }
        expect_next_start_reads(streams, new_key);
        EXPECT_EQ(stored_secrets(), std::multiset<std::string>{new_key});
        EXPECT_EQ(read_text(path).find(new_key), std::string::npos);
        EXPECT_EQ(logs.all().find(new_key), std::string::npos) << logs.all();
        EXPECT_EQ(logs.all().find(old_key), std::string::npos) << logs.all();
    }
}

// The keyring will not delete another tool's item that holds the old key once the new key is
// stored and every key read back: the save says so, with the keyring's text, and the settings
// file keeps the new key; so does a start meanwhile, whose move of the key from the file fails
// the same way. Once the keyring deletes again, the next start leaves the new key alone in the
// keyring and drops it from the file.
TEST(RefusedDelete, AnOlderKeyTheKeyringWillNotDeleteIsToldAndTheFileKeepsTheKey) {
    const std::string old_key = "OLD-KEY-90";
    const std::string new_key = "NEW-KEY-91";
    const std::string refused =
        "Platform secure storage failure: an older key could not be removed: ";
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret(old_key));
    StreamServer streams;
    const auto& path = streams.settings;
    LogCapture logs;
    {
        App app(keyring_platform());
        setup_app(app);
        ASSERT_EQ(app.state()->settings->read().api_key, old_key);
        const std::string changed = form_with(app, "\"" + old_key + "\"", "\"" + new_key + "\"");
        const std::size_t before_save = streams.sessions();
        ASSERT_NO_FATAL_FAILURE(refuse_calls("org.freedesktop.Secret.Item", "Delete"));
        const Reply saved = run_command(app, "update_settings", R"({"settings":)" + changed + "}");
        EXPECT_TRUE(saved.ok);
        EXPECT_TRUE(refused_after(saved.body, KEY_KEPT_IN_FILE + refused, "Delete"));
        EXPECT_TRUE(refused_after(one_line_starting(logs.lines(), STORE_WARNING),
                                  STORE_WARNING + refused, "Delete"));
        EXPECT_EQ(stored_secrets(), (std::multiset<std::string>{new_key, old_key}));
        expect_key_used_and_kept(app, streams, before_save, new_key);
        handle_exit_event(app);
    }
    // Still refused: the start moves the file's key into the keyring again, and keeps it there.
    expect_start_keeps_key_in_file(streams, new_key, {new_key, old_key});
    const auto lines = logs.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return refused_after(line, STORE_WARNING + refused, "Delete");
                            }),
              2)
        << logs.all();

    ASSERT_NO_FATAL_FAILURE(refuse_calls());
    expect_next_start_reads(streams, new_key);
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{new_key});
    EXPECT_EQ(read_text(path).find(new_key), std::string::npos);
    EXPECT_EQ(logs.all().find(new_key), std::string::npos) << logs.all();
    EXPECT_EQ(logs.all().find(old_key), std::string::npos) << logs.all();
}

// The bus refuses the keyring's item Delete while the user clears the key: the save says so,
// with the keyring's text, and the settings file records the clear; a start while the delete is
// still refused uses no key and keeps the clear. Once the keyring deletes again, the next start
// uses no key and leaves no item of ours, and the file drops the clear.
TEST(RefusedDelete, AClearTheKeyringRefusesKeepsTheKeyOutOfEveryLaterStart) {
    const std::string key = "CLEARED-KEY-92";
    const std::string delete_warning = "WARN ossivane_gui: Failed to delete API key from keyring: ";
    const std::string refused = "Platform secure storage failure: ";
    (void)libsecret_credential_store().remove(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(store_foreign_secret(key));
    StreamServer streams;
    const auto& path = streams.settings;
    LogCapture logs;
    {
        App app(keyring_platform());
        setup_app(app);
        ASSERT_EQ(app.state()->settings->read().api_key, key);
        const std::string no_key = form_with(app, "\"" + key + "\"", "null");
        const std::size_t before_save = streams.sessions();
        ASSERT_NO_FATAL_FAILURE(refuse_calls("org.freedesktop.Secret.Item", "Delete"));
        const Reply saved = run_command(app, "update_settings", cleared_args(no_key, key));
        EXPECT_TRUE(saved.ok);
        EXPECT_TRUE(refused_after(saved.body,
                                  "\"Settings saved. The API key stays in the keyring for now, "
                                  "but it is no longer used, and the next start removes it. The "
                                  "keyring said: " +
                                      refused,
                                  "Delete"));
        EXPECT_TRUE(refused_after(one_line_starting(logs.lines(), delete_warning),
                                  delete_warning + refused, "Delete"));
        EXPECT_EQ(app.state()->settings->read().api_key, std::nullopt);
        EXPECT_TRUE(streams.connected_from(before_save, KEYLESS_STREAMS));
        EXPECT_TRUE(recorded_clear(read_text(path)).has_value());
        handle_exit_event(app);
    }
    // Still refused: the start uses no key, tries the delete again, and keeps the clear.
    expect_next_start_reads(streams, std::nullopt);
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{key});
    EXPECT_TRUE(recorded_clear(read_text(path)).has_value());
    EXPECT_EQ(count_starting(logs.lines(), delete_warning), 2u) << logs.all();

    ASSERT_NO_FATAL_FAILURE(refuse_calls());
    expect_next_start_reads(streams, std::nullopt);
    EXPECT_EQ(stored_secrets(), std::multiset<std::string>{});
    EXPECT_FALSE(recorded_clear(read_text(path)).has_value());
    EXPECT_EQ(read_text(path).find(key), std::string::npos);
    EXPECT_EQ(logs.all().find(key), std::string::npos) << logs.all();
}

// Puts `key` into the keyring as the user does from a terminal: secret-tool, with our service and
// user and the attributes `more` names. The keyring replaces the secret of an item that has all
// of them (the program's own too), and else adds an item.
void store_with_secret_tool(const std::string& key, std::string_view more = "") {
    const std::string command = fmt::format(
        "secret-tool store --label='API key' service brimvatch-ossivane-gui user api-key{}", more);
    FILE* tool = popen(command.c_str(), "w");
    ASSERT_NE(tool, nullptr);
    std::fwrite(key.data(), 1, key.size(), tool);
    ASSERT_EQ(pclose(tool), 0) << "secret-tool store failed";
}

// The user clears the key and the keyring refuses the delete (the clear stands); later the user
// puts a new key into the keyring with secret-tool, in place of the cleared one or, with an
// attribute more, beside it. The
// next start deletes only what the keyring changed by the time of the clear: it uses the new key on
// every stream, leaves it alone in the keyring, and drops the clear. A clear of unknown time (as an
// older build recorded it) deletes every key, the new one too.
TEST(RefusedDelete, AKeyStoredAfterTheClearIsUsedByTheNextStart) {
    const std::string old_key = "CLEARED-KEY-93";
    const std::string new_key = "NEWTOOL-KEY-94";
    struct Case {
        const char* name;
        const char* more; // secret-tool's attributes beside our service and user
        bool time_kept;   // else the file's clear is rewritten without its time
        std::multiset<std::string> before_start;
        std::optional<std::string> used;
        std::multiset<std::string> left;
    };
    const Case cases[] = {
        {"in place of the cleared key", "", true, {new_key}, new_key, {new_key}},
        {"beside the cleared key",
         " application other-tool",
         true,
         {new_key, old_key},
         new_key,
         {new_key}},
        {"a clear of unknown time",
         " application other-tool",
         false,
         {new_key, old_key},
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)libsecret_credential_store().remove(std::nullopt);
        ASSERT_TRUE(libsecret_credential_store().write(old_key));
        StreamServer streams;
        const auto& path = streams.settings;
        LogCapture logs;
        {
            App app(keyring_platform());
            setup_app(app);
            ASSERT_EQ(app.state()->settings->read().api_key, old_key);
            const std::string no_key = form_with(app, "\"" + old_key + "\"", "null");
            ASSERT_NO_FATAL_FAILURE(refuse_calls("org.freedesktop.Secret.Item", "Delete"));
            const Reply saved = run_command(app, "update_settings", cleared_args(no_key, old_key));
            ASSERT_NO_FATAL_FAILURE(refuse_calls());
            EXPECT_TRUE(saved.ok);
            EXPECT_NE(saved.body, "null");
            handle_exit_event(app);
        }
        const std::optional<KeyClear> clear = recorded_clear(read_text(path));
        ASSERT_TRUE(clear && clear->at) << read_text(path);
        if (!c.time_kept) {
            put_settings_file(replaced_once(
                read_text(path), fmt::format(",\n  \"api_key_cleared_at\": {}", *clear->at), ""));
            ASSERT_EQ(recorded_clear(read_text(path)), KeyClear{});
        }
        // The keyring dates its changes in whole seconds: the new key comes a second after the
        // clear at least.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::time(nullptr) <= *clear->at && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(std::time(nullptr), *clear->at);
        ASSERT_NO_FATAL_FAILURE(store_with_secret_tool(new_key, c.more));
        EXPECT_EQ(stored_secrets(), c.before_start);

        expect_next_start_reads(streams, c.used);
        EXPECT_EQ(stored_secrets(), c.left);
        EXPECT_EQ(recorded_clear(read_text(path)), std::nullopt) << read_text(path);
        EXPECT_EQ(read_text(path).find("-KEY-"), std::string::npos);
        EXPECT_EQ(logs.all().find(old_key), std::string::npos) << logs.all();
        EXPECT_EQ(logs.all().find(new_key), std::string::npos) << logs.all();
    }
}

// The stand-in Secret Service of fake_secret_service, in a process of its own: with --store it
// holds nothing, stores the key it is given, and from then on never answers a search; with
// --other its searches list another key alone, also once it has stored the key it is given; with
// "" its one item is locked, and its unlock prompt is never answered. With `replacing`, it takes
// the name over from the stand-in that has it.
class StandInKeyring {
  public:
    explicit StandInKeyring(const char* way = "--store", bool replacing = false) {
        char folder[] = "/tmp/stand-in-keyring-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            ADD_FAILURE() << "no marker folder";
            return;
        }
        marks_ = folder;
        char* const argv[] = {const_cast<char*>(FAKE_SECRET_SERVICE), folder,
                              const_cast<char*>(way),
                              replacing ? const_cast<char*>("--replace") : nullptr, nullptr};
        if (posix_spawn(&pid_, FAKE_SECRET_SERVICE, nullptr, nullptr, argv, environ) != 0) {
            ADD_FAILURE() << "the stand-in did not start";
            pid_ = -1;
            return;
        }
        EXPECT_TRUE(marked("ready")) << "the stand-in took no name within 30 s";
    }
    ~StandInKeyring() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(marks_, ignored);
    }
    // Whether the mark `name` (ready, prompted, dismissed, stored, searched, deleted) is there now.
    bool has(const char* name) const { return std::filesystem::exists(marks_ / name); }
    // Whether the stand-in has left the mark `name`, within 30 s.
    bool marked(const char* name) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(marks_ / name)) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    std::filesystem::path marks_;
    pid_t pid_ = -1;
};

// A keyring that stops answering once the key is stored: the save fails at the time limit, with
// the limit's text, and the settings file keeps the key.
TEST(StandInKeyring, ASaveWhoseKeyringStopsAnsweringFailsAtTheTimeLimit) {
    const std::string key = "STAND-IN-KEY-12";
    StandInKeyring keyring;
    StreamServer streams;
    App app(keyring_platform(std::chrono::milliseconds(1500)));
    setup_app(app);
    const std::string typed = form_with(app, R"("api_key":null)", "\"api_key\":\"" + key + "\"");
    const Reply saved = run_command(app, "update_settings", R"({"settings":)" + typed + "}");
    EXPECT_TRUE(keyring.marked("stored"));
    EXPECT_TRUE(keyring.marked("searched"));
    EXPECT_EQ(saved.body, KEY_KEPT_IN_FILE + "Couldn't access platform secure storage: the Secret "
                                             "Service gave no answer within 1500 ms\"");
    expect_key_kept_privately(streams.settings, key);
    handle_exit_event(app);
}

// A keyring whose search, once the key is stored, lists only another key: the key just stored
// cannot be told from an older one, so nothing is deleted, the save says so, and the settings
// file keeps the key.
TEST(StandInKeyring, AStoreThatCannotFindTheKeyItStoredDeletesNothing) {
    const std::string key = "STAND-IN-KEY-56";
    StandInKeyring keyring("--other");
    StreamServer streams;
    App app(keyring_platform());
    setup_app(app);
    ASSERT_EQ(app.state()->settings->read().api_key, "OTHER-KEY-0");
    const std::string typed = form_with(app, "\"OTHER-KEY-0\"", "\"" + key + "\"");
    const Reply saved = run_command(app, "update_settings", R"({"settings":)" + typed + "}");
    EXPECT_TRUE(keyring.marked("stored"));
    EXPECT_TRUE(keyring.marked("searched"));
    EXPECT_EQ(saved.body, KEY_KEPT_IN_FILE + "Platform secure storage failure: the stored keys "
                                             "could not be read back: the key just stored is not "
                                             "there\"");
    EXPECT_FALSE(keyring.has("deleted"));
    expect_key_kept_privately(streams.settings, key);
    handle_exit_event(app);
}

// The program stops while a save waits for the keyring after the key was stored: the exit waits
// for the save, which ends at once with the stop's text and writes the key into the settings
// file. The keyring call itself is never cancelled (its limit here is far off).
TEST(StopDuringSave, TheSaveEndsWithTheStopsTextAndTheFileKeepsTheKey) {
    const std::string key = "STAND-IN-KEY-34";
    StandInKeyring keyring;
    StreamServer streams;
    LogCapture logs;
    App app(keyring_platform(std::chrono::minutes(10)));
    setup_app(app);
    const std::string typed = form_with(app, R"("api_key":null)", "\"api_key\":\"" + key + "\"");
    auto saved = send_command(app, "update_settings", R"({"settings":)" + typed + "}");
    ASSERT_TRUE(keyring.marked("searched"));
    stop_keyring_calls();
    handle_exit_event(app);
    expect_key_kept_privately(streams.settings, key);
    EXPECT_EQ(reply_of(saved).body,
              KEY_KEPT_IN_FILE +
                  "Couldn't access platform secure storage: the program stopped before the "
                  "keyring answered\"");
    EXPECT_EQ(count_starting(logs.lines(), "WARN ossivane_gui: Failed to store API key in keyring: "
                                           "Couldn't access platform secure storage: the program "
                                           "stopped before the keyring answered"),
              1u)
        << logs.all();
    // Every later call fails at once, reaching no keyring.
    const auto store = libsecret_credential_store(std::chrono::minutes(10));
    const std::string stopped =
        "Couldn't access platform secure storage: the program stopped before the keyring answered";
    const auto read = store.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, CredentialFault::Unreachable);
    EXPECT_EQ(read.error().text, stopped);
    const auto written = store.write("STAND-IN-KEY-78");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, stopped);
    const auto removed = store.remove(std::nullopt);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, stopped);
}

// The text a store call answers, run on a thread of its own: a call that never answers is left.
std::future<std::string> answer_of(std::function<std::string()> call) {
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    std::thread([answered, call = std::move(call)] { answered->set_value(call()); }).detach();
    return answer;
}

// A call from the bus connection that libsecret shares with us to the Secret Service of `owner`
// (a unique name): true once it has answered, and so has handled every call sent to it on that
// connection before.
bool round_trip_to(const std::string& owner) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner.c_str(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// A new keyring takes the name over (as gnome-keyring-daemon --replace does) while a call waits
// for the one before it, which will never answer: the call answers at once that the keyring went
// away, long before its limit. It is not cancelled: a cancel would send a Dismiss, which the new
// keyring could take for its own prompt, and neither keyring gets one.
TEST(ReplacedKeyring, ACallWaitingForAReplacedKeyringAnswersThatItWentAway) {
    const auto store = libsecret_credential_store(std::chrono::minutes(10));
    struct Case {
        const char* name;
        const char* way;
        const char* waiting; // the stand-in's mark once the call waits for it
        std::function<std::string()> call;
    };
    const Case cases[] = {
        {"a save waiting at a search", "--store", "searched",
         [store] {
             const auto written = store.write("REPLACED-KEY-1");
             return written ? std::string("<stored>") : written.error().text;
         }},
        {"a read waiting at the unlock prompt", "", "prompted",
         [store] {
             const auto read = store.read();
             return read ? std::string("<read>") : read.error().text;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInKeyring first(c.way);
        auto answer = answer_of(c.call);
        ASSERT_TRUE(first.marked(c.waiting));
        const std::string first_owner = keyring_owner();
        StandInKeyring second(c.way, true);
        const std::string second_owner = keyring_owner();
        ASSERT_NE(second_owner, first_owner);
        const bool answered =
            answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "no answer within 60 s of the keyring's replacement";
        if (answered) {
            EXPECT_EQ(answer.get(), "Couldn't access platform secure storage: the keyring went "
                                    "away before it answered");
        }
        // A Dismiss the call sent would have gone before these, on the same connection.
        EXPECT_TRUE(round_trip_to(first_owner));
        EXPECT_TRUE(round_trip_to(second_owner));
        EXPECT_FALSE(first.has("dismissed"));
        EXPECT_FALSE(second.has("dismissed"));
    }
}

// A Secret Service that takes the name and then never answers, except that it answers the
// prompts it is sent once `answer_prompts` has been called: every other call is swallowed.
class SilentSecretService {
  public:
    SilentSecretService() {
        GError* error = nullptr;
        connection_ = own_session_connection(&error);
        if (connection_ == nullptr) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer data) -> GDBusMessage* {
                if (!incoming ||
                    g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    return message;
                }
                auto& self = *static_cast<SilentSecretService*>(data);
                ++self.calls;
                if (g_strcmp0(g_dbus_message_get_member(message), "Prompt") == 0) {
                    std::lock_guard lock(self.m_);
                    self.prompts_.push_back(message);
                    self.cv_.notify_all();
                    return nullptr;
                }
                g_object_unref(message);
                return nullptr;
            },
            this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        guint32 result = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        EXPECT_EQ(result, 1u) << "not the primary owner of org.freedesktop.secrets"
                              << (error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
    ~SilentSecretService() {
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        for (GDBusMessage* m : prompts_) {
            g_object_unref(m);
        }
    }
    // Waits (at most 30 s) for a prompt call and answers it, not before `not_before`.
    bool answer_prompt(std::chrono::steady_clock::time_point not_before) {
        GDBusMessage* call = nullptr;
        {
            std::unique_lock lock(m_);
            if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !prompts_.empty(); })) {
                return false;
            }
            call = prompts_.front();
            prompts_.erase(prompts_.begin());
        }
        std::this_thread::sleep_until(not_before);
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("()"));
        const bool sent = g_dbus_connection_send_message(
            connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
        g_object_unref(call);
        return sent;
    }
    std::atomic<int> calls{0};

  private:
    GDBusConnection* connection_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<GDBusMessage*> prompts_;
};

// How a call to the Secret Service ended. The call owns it: a call left after its limit may still
// end later.
struct CallOutcome {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    bool replied = false;
    std::string error;
};

// A call of the Secret Service's `method` on `interface`, for run_with_time_limit, that notes in
// `outcome` how it ended.
std::function<void(GCancellable*)> secret_service_call(GDBusConnection* bus, const char* interface,
                                                       const char* method, GVariant* (*arguments)(),
                                                       std::shared_ptr<CallOutcome> outcome) {
    return [=, bus = static_cast<GDBusConnection*>(g_object_ref(bus))](GCancellable* cancellable) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
            arguments(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
        std::lock_guard lock(outcome->m);
        outcome->ended = true;
        outcome->replied = reply != nullptr;
        outcome->error = error != nullptr ? error->message : "";
        outcome->cv.notify_all();
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        g_clear_error(&error);
        g_object_unref(bus);
    };
}

GVariant* prompt_arguments() {
    return g_variant_new("(s)", "");
}

// A call to the service is cut at the time limit, unless it is a prompt: the user answers that
// in their own time (here, only once the limit has passed).
TEST(SilentSecretService, OnlyAPromptOutlivesTheTimeLimit) {
    SilentSecretService service;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    struct Case {
        const char* interface;
        const char* method;
        GVariant* (*arguments)();
        bool cut;
    };
    const Case cases[] = {
        {"org.freedesktop.Secret.Service", "OpenSession",
         [] { return g_variant_new("(sv)", "plain", g_variant_new_string("")); }, true},
        {"org.freedesktop.Secret.Prompt", "Prompt", prompt_arguments, false},
    };
    constexpr std::chrono::milliseconds LIMIT{300};
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        // The user answers a prompt only after the limit has passed.
        bool prompt_answered = c.cut;
        std::thread user([&] {
            if (!c.cut) {
                prompt_answered = service.answer_prompt(started + 2 * LIMIT);
            }
        });
        auto outcome = std::make_shared<CallOutcome>();
        const auto waited = run_with_time_limit(
            LIMIT, secret_service_call(bus, c.interface, c.method, c.arguments, outcome));
        user.join();
        EXPECT_TRUE(prompt_answered);
        // A call cut ends at its cancel: the limit alone was waited.
        EXPECT_EQ(waited, c.cut ? std::optional(LIMIT) : std::nullopt) << c.method;
        std::lock_guard lock(outcome->m);
        EXPECT_EQ(outcome->replied, !c.cut) << c.method << ": " << outcome->error;
    }
    g_object_unref(bus);
}

// A call that does not end when it is cancelled at its limit (a library or bus that is stuck) is
// left once the limit has passed a second time: the wait after a cancel has a bound too, and the
// time waited is both limits.
TEST(SilentSecretService, ACallThatOutlivesItsCancelIsLeftAfterASecondLimit) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto cut = std::async(std::launch::async, [released] {
        return run_with_time_limit(std::chrono::milliseconds(300),
                                   [released](GCancellable*) { released.wait(); });
    });
    const bool ended = cut.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release->set_value();
    ASSERT_TRUE(ended) << "the wait did not end within 60 s";
    EXPECT_EQ(cut.get(), std::chrono::milliseconds(600));
}

// A read or a store that waits behind another call (here one setting up the link to a keyring that
// never answers) outlives its own cancel, and is left once its limit has passed a second time:
// the text it gives, and the read's log line, say the whole time waited.
TEST(SilentSecretService, ACallLeftAfterItsCancelSaysTheWholeTimeWaited) {
    SilentSecretService service;
    auto first = std::async(std::launch::async, [] {
        return libsecret_credential_store(std::chrono::milliseconds(8000)).read();
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (service.calls.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(service.calls.load(), 0) << "the first call never reached the silent service";
    const auto store = libsecret_credential_store(std::chrono::milliseconds(300));
    const std::string waited = "Couldn't access platform secure storage: the Secret Service gave "
                               "no answer within 600 ms";
    LogCapture logs;
    EXPECT_EQ(read_stored_key(store).key, std::nullopt);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"WARN ossivane_gui: Failed to read API key from keyring: " +
                                       waited});
    const auto written = store.write("SECRET-KEY-8");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, waited);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto first_read = first.get();
    ASSERT_FALSE(first_read);
    EXPECT_EQ(first_read.error().text, "Couldn't access platform secure storage: the Secret "
                                       "Service gave no answer within 8000 ms");
}

// Reachable but never answering: each call gives up after its time limit, the read is logged as
// unreachable and gives no key, a store reports the same without the key.
TEST(SilentSecretService, CallsGiveUpAfterTheirTimeLimit) {
    SilentSecretService service;
    const auto store = libsecret_credential_store(std::chrono::milliseconds(1500));
    LogCapture logs;
    EXPECT_EQ(read_stored_key(store).key, std::nullopt);
    EXPECT_GT(service.calls.load(), 0) << "the read never reached the silent service";
    ASSERT_EQ(logs.lines().size(), 1u) << logs.all();
    EXPECT_EQ(logs.lines()[0], "WARN ossivane_gui: Failed to read API key from keyring: Couldn't "
                               "access platform secure storage: the Secret Service gave no answer "
                               "within 1500 ms");

    const auto result = store_api_key(store, "SECRET-KEY-7");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Couldn't access platform secure storage: the Secret Service "
                                   "gave no answer within 1500 ms");
    EXPECT_EQ(logs.lines().at(1), "WARN ossivane_gui: Failed to store API key in keyring: "
                                  "Couldn't access platform secure storage: the Secret Service "
                                  "gave no answer within 1500 ms");
    const auto deleted = delete_api_key(store, KeyClear{});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().fault, CredentialFault::Unreachable);
    EXPECT_EQ(logs.lines().at(2), "WARN ossivane_gui: Failed to delete API key from keyring: "
                                  "Couldn't access platform secure storage: the Secret Service "
                                  "gave no answer within 1500 ms");
    EXPECT_EQ(logs.all().find("SECRET-KEY-7"), std::string::npos);
}

// The bus refuses the watch (AddMatch): whether a call put a prompt before the user cannot be
// known, so a call that passes its limit is left to the keyring, not cancelled, and the prompt
// the user answers after the limit reaches it.
TEST(UnwatchedCall, APromptAnsweredAfterTheLimitReachesTheCall) {
    ASSERT_NO_FATAL_FAILURE(refuse_calls("org.freedesktop.DBus", "AddMatch"));
    SilentSecretService service;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // The call ends after its caller has stopped waiting.
    auto outcome = std::make_shared<CallOutcome>();
    constexpr std::chrono::milliseconds LIMIT{300};
    std::promise<void> returned;
    bool prompt_answered = false;
    // The user answers once the limit has passed, or, should the call wait for the answer, in 60 s.
    std::thread user([&, limit_passed = returned.get_future()] {
        limit_passed.wait_for(std::chrono::seconds(60));
        prompt_answered = service.answer_prompt(std::chrono::steady_clock::now());
    });
    const auto waited =
        run_with_time_limit(LIMIT, secret_service_call(bus, "org.freedesktop.Secret.Prompt",
                                                       "Prompt", prompt_arguments, outcome));
    returned.set_value();
    user.join();
    EXPECT_TRUE(prompt_answered) << "no prompt call reached the service within 30 s";
    // Unwatched: the wait ended at the limit, neither waiting for the prompt nor cancelling it.
    EXPECT_EQ(waited, LIMIT);
    {
        std::unique_lock lock(outcome->m);
        ASSERT_TRUE(outcome->cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return outcome->ended;
        })) << "the call did not end within 60 s of the answer";
        EXPECT_TRUE(outcome->replied) << outcome->error;
    }
    g_object_unref(bus);
    ASSERT_NO_FATAL_FAILURE(refuse_calls());
}

// The process id of the session bus's daemon, or -1.
pid_t bus_daemon_pid() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return -1;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) {
        return -1;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// The session bus's daemon stopped (SIGSTOP) for as long as this lives: the bus answers nothing.
class PausedBus {
  public:
    explicit PausedBus(pid_t daemon) : daemon_(daemon) { EXPECT_EQ(kill(daemon_, SIGSTOP), 0); }
    ~PausedBus() { kill(daemon_, SIGCONT); }
    PausedBus(const PausedBus&) = delete;
    PausedBus& operator=(const PausedBus&) = delete;

  private:
    pid_t daemon_;
};

// The bus answers nothing while a call puts the watch in place (a round trip to the bus), until
// past the call's limit: the caller is told there was no answer, and the call, whose caller no
// longer waits, is never begun, also once the bus answers again.
TEST(PausedBus, ACallWhoseCallerNoLongerWaitsIsNeverBegun) {
    const pid_t daemon = bus_daemon_pid();
    ASSERT_GT(daemon, 0);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // Held by the call alone: gone once its thread has ended.
    auto owned = std::make_shared<int>(0);
    const std::weak_ptr<int> held = owned;
    std::optional<std::chrono::milliseconds> waited;
    {
        PausedBus paused(daemon);
        waited =
            run_with_time_limit(std::chrono::milliseconds(300),
                                [ran, owned = std::move(owned)](GCancellable*) { *ran = true; });
    }
    EXPECT_EQ(waited, std::chrono::milliseconds(300));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held.expired() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(held.expired()) << "the call's thread still runs 60 s after the bus went on";
    EXPECT_FALSE(*ran);
}

} // namespace
} // namespace ossivane_gui
