/*
 * Tests loading and saving the settings file against a temporary config folder and an in-memory
 * credential store, with log output captured. load_settings reads the file and takes the API key
 * from the store. It migrates websocket_url to api_url in memory, moves a key found in the file
 * into the store, and acts on a recorded key clear. save_settings writes a private file without
 * the key, first keeping aside a file that failed to load, and reports failures with the file's
 * path and the system's text. Many tests also check the exact log lines, and that KEY never
 * reaches a log or a file.
 */
#include "as_other_user.hpp"
#include "fake_credential_store.hpp"
#include "log_capture.hpp"
#include "runtime/log.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

#include "result_text.hpp"
#include <array>
#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ossivane_core::testing::outcome;

namespace ossivane_gui {
namespace {

namespace fs = std::filesystem;
using testing::fake_store;
using testing::FakeCredentials;
using testing::LogCapture;

// A distinct marker, so the searches for it in files and logs below cannot match other text.
constexpr std::string_view KEY = "SECRET-KEY-7f3a";

// Reads the whole file as raw bytes; a path that cannot be opened gives an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Returns only the permission bits. The stat result is not checked, so a path that cannot be read
// gives 0, because st starts zeroed.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// A temporary config folder ("<tmp>/config/ossivane-gui", not created) and an in-memory store.
class SettingsFile : public ::testing::Test {
  protected:
    // mkdtemp gives each test its own fresh root. dir beneath it is not created, so each test
    // decides what exists there.
    SettingsFile() {
        std::string pattern = (fs::temp_directory_path() / "ossivane-settings-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        dir = root / "config" / "ossivane-gui";
        // The lambda reads dir through this on every call, so it always reports the fixture's
        // current folder.
        folder = [this] { return std::optional(dir); };
        // The store shares the keys object, so tests change what the store holds and how it fails
        // by setting fields on keys, even after this point.
        store = fake_store(keys);
    }
    // Removes everything under the root, including the links and folders the tests made.
    ~SettingsFile() override { fs::remove_all(root); }

    fs::path file() const { return dir / "settings.json"; }
    void put_file(std::string_view text) {
        fs::create_directories(dir);
        write_text(file(), text);
    }

    fs::path root;
    fs::path dir;
    ConfigFolder folder;
    // The secret, its change time, the injected errors and the write count all live here, so both
    // the test and the store see them.
    std::shared_ptr<FakeCredentials> keys = std::make_shared<FakeCredentials>();
    CredentialStore store;
    // Captures the log for the whole test; cases that need only their own lines open a second
    // LogCapture.
    LogCapture logs;
};

// The three members the tests use as the smallest loadable file. with_required wraps them, plus
// any extra members that begin with a comma, in one object.
constexpr std::string_view REQUIRED = R"("min_tier":"B","max_alerts":500,"audio_alerts":false)";
std::string with_required(std::string_view more = "") {
    return "{" + std::string(REQUIRED) + std::string(more) + "}";
}

TEST_F(SettingsFile, PathIsInTheConfigFolderOrNowhere) {
    EXPECT_EQ(settings_file_path(folder), dir / "settings.json");
    EXPECT_FALSE(fs::exists(dir)); // creates nothing
    // A resolver that finds no folder makes every operation give up: there is no path, no load,
    // and a save that fails with a message instead of writing.
    const ConfigFolder none = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(settings_file_path(none), std::nullopt);
    EXPECT_EQ(load_settings(none, store), std::nullopt);
    EXPECT_EQ(outcome(save_settings(none, RuntimeSettings{})),
              "Could not determine config directory");
}

// The start notes the keyring's date of the key it read: a clear made later is timed no earlier.
TEST_F(SettingsFile, LoadTakesTheKeyFromTheStore) {
    keys->secret = KEY;
    keys->secret_changed = 1765900000;
    put_file(with_required());
    KeyState known;
    const auto loaded = load_settings(folder, store, &known);
    ASSERT_TRUE(loaded);
    // The store's change time is copied into known, so a later clear can be dated against the key
    // that was read.
    EXPECT_EQ(known.place.latest_key_time, KeyringTime{1765900000});
    RuntimeSettings expected;
    expected.min_tier = "B";
    expected.max_alerts = 500;
    expected.audio_alerts = false;
    expected.api_key = std::string(KEY);
    EXPECT_EQ(*loaded, expected);
    // Taking the key from the store logs nothing.
    EXPECT_EQ(logs.all(), "");
}

TEST_F(SettingsFile, UnreadableFilesLoadNothingAndLogNothing) {
    keys->secret = KEY;
    // Each text breaks one rule: bytes before the object, content after it, a whole number written
    // as a float, a missing max_alerts, a sound_volume of 256, invalid UTF-8, an array instead of
    // an object, and an empty file.
    const std::string cases[] = {
        with_required().insert(0, "\xEF\xBB\xBF"),
        with_required() + "{}",
        R"({"min_tier":"B","max_alerts":1000.0,"audio_alerts":false})",
        R"({"min_tier":"B","audio_alerts":false})",
        with_required(R"(,"sound_volume":256)"),
        with_required(",\"alert_sound\":\"b\xFF\""), // not UTF-8
        R"(["",null,"C"])",
        "",
    };
    EXPECT_EQ(load_settings(folder, store), std::nullopt); // no file at all
    for (const auto& text : cases) {
        put_file(text);
        EXPECT_EQ(load_settings(folder, store), std::nullopt) << text;
        EXPECT_EQ(read_text(file()), text); // left as it was
    }
    fs::remove(file());
    fs::create_directory(file()); // a folder where the file should be
    EXPECT_EQ(load_settings(folder, store), std::nullopt);
    // A failed load writes nothing to the store and logs nothing; the caller sees only nullopt.
    EXPECT_EQ(logs.all(), "");
    EXPECT_EQ(keys->writes, 0);
}

// After a failed load the caller falls back to built_in_settings, which gives the defaults plus
// the key the store holds.
TEST_F(SettingsFile, DefaultsStillCarryTheStoredKey) {
    put_file("{ corrupt");
    keys->secret = KEY;
    ASSERT_EQ(load_settings(folder, store), std::nullopt);
    RuntimeSettings expected;
    expected.api_key = std::string(KEY);
    EXPECT_EQ(built_in_settings(store), expected);
}

TEST_F(SettingsFile, MigrationTable) {
    struct Case {
        const char* more; // members after the required ones
        std::optional<std::string> api_url;
        const char* log; // "" for no line
    };
    // Rows trace the migration. wss maps back to https and ws to http, a trailing alerts stream
    // path is cut, and the rest becomes api_url. A trailing slash or a query after the path stops
    // the cut, while a doubled path loses both copies. An api_url of null still migrates, but any
    // string in api_url, even an empty one, wins and logs nothing. An empty websocket_url migrates
    // nothing.
    const Case cases[] = {
        {R"(,"websocket_url":"wss://host:8443/api/ws/alerts")", "https://host:8443",
         "https://host:8443"},
        {R"(,"websocket_url":"ws://host/api/ws/alerts")", "http://host", "http://host"},
        {R"(,"websocket_url":"ws://host/api/ws/alerts/")", "http://host/api/ws/alerts/",
         "http://host/api/ws/alerts/"},
        {R"(,"websocket_url":"ws://host/api/ws/alerts/api/ws/alerts")", "http://host",
         "http://host"},
        {R"(,"websocket_url":"wss://host/api/ws/alerts?v=1")", "https://host/api/ws/alerts?v=1",
         "https://host/api/ws/alerts?v=1"},
        {R"(,"websocket_url":"ws://a/x?to=wss://b/api/ws/alerts")", "http://a/x?to=https://b",
         "http://a/x?to=https://b"},
        {R"(,"websocket_url":"ws://host/api/ws/alerts","api_url":null)", "http://host",
         "http://host"},
        {R"(,"websocket_url":"ws://host/api/ws/alerts","api_url":"")", "", ""},
        {R"(,"websocket_url":"ws://host/api/ws/alerts","api_url":"https://new")", "https://new",
         ""},
        {R"(,"websocket_url":"")", std::nullopt, ""},
        // A key typed into the old address stays out of the log and the new address.
        {R"(,"websocket_url":"wss://h/api/ws/alerts?api_key=SECRET-KEY-7f3a")",
         "https://h/api/ws/alerts", "https://h/api/ws/alerts"},
    };
    for (const auto& c : cases) {
        const std::string text = with_required(c.more);
        put_file(text);
        LogCapture case_logs;
        const auto loaded = load_settings(folder, store);
        ASSERT_TRUE(loaded) << c.more;
        EXPECT_EQ(loaded->api_url, c.api_url) << c.more;
        // An empty c.log means the case expects no log line at all.
        const std::string line =
            *c.log ? "INFO ossivane_gui: Migrating legacy websocket_url to api_url: " +
                         std::string(c.log) + "\n"
                   : "";
        EXPECT_EQ(case_logs.all(), line) << c.more;
        EXPECT_EQ(read_text(file()), text); // the migration alone is not saved
    }
}

// Because the migration is not written, each load repeats it and logs it again. Only a save writes
// api_url and empties websocket_url, after which loads are silent.
TEST_F(SettingsFile, MigrationRepeatsUntilASaveWritesIt) {
    put_file(with_required(R"(,"websocket_url":"ws://host/api/ws/alerts")"));
    auto first = load_settings(folder, store);
    ASSERT_TRUE(first);
    ASSERT_TRUE(load_settings(folder, store));
    EXPECT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(first->websocket_url, "ws://host/api/ws/alerts"); // kept in memory

    // Saving the migrated record persists api_url and an empty websocket_url, as the next load
    // shows.
    ASSERT_EQ(outcome(save_settings(folder, *first)), "ok");
    const auto again = load_settings(folder, store);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->api_url, "http://host");
    EXPECT_EQ(again->websocket_url, "");
    EXPECT_EQ(logs.lines().size(), 3u); // only the "Settings saved" line was added
}

// Unlike the migration, a key in the file is acted on at load time. It is written to the store and
// the file is rewritten at once with api_key null, so the key leaves the disk, and the same
// rewrite persists the migration.
TEST_F(SettingsFile, KeyInAnOldFileMovesToTheStore) {
    put_file(with_required(R"(,"websocket_url":"ws://host/api/ws/alerts","api_key":")" +
                           std::string(KEY) + "\""));
    const auto loaded = load_settings(folder, store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(keys->secret, KEY);
    EXPECT_EQ(loaded->api_key, KEY);

    const std::string rewritten = read_text(file());
    EXPECT_EQ(rewritten.find(KEY), std::string::npos);
    // The rewrite uses the indented format with one member per line, so these fragments match
    // whole members.
    EXPECT_NE(rewritten.find("\n  \"api_key\": null,\n"), std::string::npos);
    EXPECT_NE(rewritten.find("\n  \"websocket_url\": \"\",\n"), std::string::npos);
    EXPECT_NE(rewritten.find("\n  \"api_url\": \"http://host\",\n"), std::string::npos);
    EXPECT_EQ(logs.all(),
              "INFO ossivane_gui: Migrating legacy websocket_url to api_url: http://host\n"
              "INFO ossivane_gui: Settings saved to " +
                  file().string() + "\n");
}

// When the store refuses the key, the file is not rewritten, so the key is not lost. The loaded
// record still uses the key, and one warning carries the store's text.
TEST_F(SettingsFile, RefusedKeyStaysInTheFileAndInMemory) {
    keys->write_error = CredentialError{CredentialFault::Failure, store_failure_text("locked")};
    const std::string text = with_required(R"(,"api_key":")" + std::string(KEY) + "\"");
    put_file(text);
    const auto loaded = load_settings(folder, store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read_text(file()), text);
    EXPECT_EQ(loaded->api_key, KEY);
    EXPECT_EQ(logs.all(), "WARN ossivane_gui: Failed to store API key in keyring: Platform "
                          "secure storage failure: locked\n");
}

// An empty api_key in the file counts as no key: the stored key is used and neither the store nor
// the file changes.
TEST_F(SettingsFile, EmptyKeyInTheFileIsDroppedWithoutStoringOrSaving) {
    keys->secret = "stored";
    const std::string text = with_required(R"(,"api_key":"")");
    put_file(text);
    const auto loaded = load_settings(folder, store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->api_key, "stored");
    EXPECT_EQ(keys->writes, 0);
    EXPECT_EQ(read_text(file()), text);
}

// A file that records the user's clear of the key: the start uses no key the store held before
// the clear, and deletes it; once the store holds no key of ours from before the clear the file is
// rewritten without it, and until then it stays as it is, for the next start to try again. A key
// another tool stored after the clear is the user's new key: it stays and the start uses it. A
// clear of unknown time (an older build's, or one whose time does not read) covers every key. A
// key in the file is newer than the clear: it is moved into the store as in any older file.
TEST_F(SettingsFile, AClearInTheFileKeepsTheStoredKeyOutOfTheStartAndDeletesIt) {
    const std::string cleared = with_required(R"(,"api_key":null,"api_key_cleared":true)");
    const std::string cleared_at =
        with_required(R"(,"api_key":null,"api_key_cleared":true,"api_key_cleared_at":1000)");
    const CredentialError locked{CredentialFault::Failure,
                                 store_failure_text("Cannot delete a locked item")};
    // KeyClear{} is a clear of unknown time, the same value recorded_clear gives for a file with
    // no api_key_cleared_at.
    const std::optional<KeyClear> unknown_time = KeyClear{};
    // stored and changed set the fake store's key and its time. key, stored_after and standing are
    // what the start uses, what the store holds afterwards, and the clear that is still owed to
    // the store.
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> stored;
        KeyringTime changed; // when the stored key was
        std::optional<CredentialError> remove_error;
        std::optional<std::string> key; // the start's key
        std::optional<std::string> stored_after;
        bool rewritten; // else the file is left as it was
        std::optional<KeyClear> standing;
        const char* log;
    };
    // Worked rows: a clear at 1000 deletes a key changed at 1000, because the same second counts
    // as before, but keeps a key changed at 1001. A time of 0, or one that is not a number, covers
    // every key, so a key changed at 5000 is deleted. When the delete fails, the file stays as
    // written and standing carries the clear, with its time or none.
    const Case cases[] = {
        {"a key stored", cleared, "OLD-KEY-1", 5000, {}, {}, {}, true, {}, ""},
        {"a key stored the second of the clear",
         cleared_at,
         "OLD-KEY-1",
         1000,
         {},
         {},
         {},
         true,
         {},
         ""},
        {"a key stored after the clear",
         cleared_at,
         "NEW-KEY-3",
         1001,
         {},
         "NEW-KEY-3",
         "NEW-KEY-3",
         true,
         {},
         ""},
        {"a time that does not read",
         with_required(R"(,"api_key":null,"api_key_cleared":true,"api_key_cleared_at":"at noon")"),
         "OLD-KEY-1",
         5000,
         {},
         {},
         {},
         true,
         {},
         ""},
        {"a time at the epoch",
         with_required(R"(,"api_key":null,"api_key_cleared":true,"api_key_cleared_at":0)"),
         "OLD-KEY-1",
         5000,
         {},
         {},
         {},
         true,
         {},
         ""},
        {"nothing stored", cleared, {}, 0, {}, {}, {}, true, {}, ""},
        {"the store refuses the delete",
         cleared_at,
         "OLD-KEY-1",
         1000,
         locked,
         {},
         "OLD-KEY-1",
         false,
         KeyClear{1000},
         "WARN ossivane_gui: Failed to delete API key from keyring: Platform secure storage "
         "failure: Cannot delete a locked item\n"},
        {"the store gives no answer",
         cleared,
         "OLD-KEY-1",
         1000,
         CredentialError{CredentialFault::Unreachable, unreachable_text("no answer")},
         {},
         "OLD-KEY-1",
         false,
         unknown_time,
         "WARN ossivane_gui: Failed to delete API key from keyring: Couldn't access platform "
         "secure storage: no answer\n"},
        {"a key in the file beside it",
         with_required(R"(,"api_key":"NEW-KEY-2","api_key_cleared":true)"),
         "OLD-KEY-1",
         1000,
         {},
         "NEW-KEY-2",
         "NEW-KEY-2",
         true,
         {},
         ""},
        {"written false",
         with_required(R"(,"api_key_cleared":false)"),
         "OLD-KEY-1",
         1000,
         {},
         "OLD-KEY-1",
         "OLD-KEY-1",
         false,
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys->secret = c.stored;
        keys->secret_changed = c.changed;
        keys->remove_error = c.remove_error;
        put_file(c.file);
        LogCapture case_logs;
        KeyState known;
        // known starts with the opposite of what the case expects (a decoy clear, or none), so the
        // check below proves that load set the field.
        known.place.clear = c.standing ? std::nullopt : std::optional(KeyClear{7}); // overwritten
        const auto loaded = load_settings(folder, store, &known);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->min_tier, "B");
        EXPECT_EQ(loaded->api_key, c.key);
        EXPECT_EQ(keys->secret, c.stored_after);
        // Every case, even a failed delete, ends with the key's state known.
        EXPECT_EQ(known.knowledge, KeyKnowledge::Known);
        EXPECT_EQ(known.place.clear, c.standing);
        const std::string text = read_text(file());
        // A rewrite drops both the clear and any key. A file that is not rewritten must stay byte
        // for byte, so the next start can try again.
        if (c.rewritten) {
            EXPECT_EQ(text.find("api_key_cleared"), std::string::npos) << text;
            EXPECT_EQ(text.find("-KEY-"), std::string::npos) << text;
            EXPECT_EQ(case_logs.all(), std::string(c.log) +
                                           "INFO ossivane_gui: Settings saved to " +
                                           file().string() + "\n");
        } else {
            EXPECT_EQ(text, c.file);
            EXPECT_EQ(case_logs.all(), c.log);
        }
    }
}

// The clear is one more member of the record's object, last; the record's reader, as every build
// has it, passes over it and reads the same record as from a file without it.
TEST_F(SettingsFile, AClearIsWrittenBesideTheRecordWhichReadsAsBefore) {
    RuntimeSettings record;
    record.api_key = std::string(KEY);
    record.min_tier = "A";
    // Cleared leaves the key out and writes the clear with its time, even though the record holds
    // KEY.
    ASSERT_EQ(outcome(save_settings(folder, record, KeyInFile::Cleared, KeyClear{1765900000})),
              "ok");
    std::string text = read_text(file());
    EXPECT_TRUE(
        text.ends_with(",\n  \"api_key_cleared\": true,\n  \"api_key_cleared_at\": 1765900000\n}"))
        << text;
    EXPECT_EQ(text.find(KEY), std::string::npos);
    // recorded_clear reads the clear back from the text alone.
    EXPECT_EQ(recorded_clear(text), KeyClear{1765900000});
    const RuntimeSettings with_key = record;
    // Dropping the key makes record equal to what the reader sees, since the file never carries
    // the key.
    record.api_key.reset();
    EXPECT_EQ(read_settings_document(text).value(), record);
    EXPECT_EQ(read_settings_document(text).value(),
              read_settings_document(write_settings_indented(record)).value());
    // A clear of unknown time stays one.
    ASSERT_EQ(outcome(save_settings(folder, with_key, KeyInFile::Cleared)), "ok");
    text = read_text(file());
    EXPECT_TRUE(text.ends_with(",\n  \"api_key_cleared\": true\n}")) << text;
    EXPECT_EQ(recorded_clear(text), KeyClear{});
    // Only Cleared writes the clear; the other modes ignore the time they are given.
    for (const KeyInFile key : {KeyInFile::Omitted, KeyInFile::Kept}) {
        ASSERT_EQ(outcome(save_settings(folder, with_key, key, KeyClear{1765900000})), "ok");
        EXPECT_EQ(recorded_clear(read_text(file())), std::nullopt);
    }
    // A document that is not an object holds no clear.
    EXPECT_EQ(recorded_clear(R"(["", null, "C", 1000, true])"), std::nullopt);
}

// The failed load leaves the file alone. The next save first copies the file to the .bad name,
// logs a warning once, and only then writes the new file.
TEST_F(SettingsFile, FileThatFailedToLoadIsKeptAsideBeforeTheNextSave) {
    const std::string bad = with_required(R"(,"sound_volume":256)");
    put_file(bad);
    fs::permissions(file(), static_cast<fs::perms>(0644)); // as an older version left it
    EXPECT_FALSE(load_settings(folder, store));
    EXPECT_EQ(read_text(file()), bad);
    EXPECT_EQ(logs.all(), ""); // the load itself stays silent

    const fs::path kept = dir / "settings.json.bad";
    ASSERT_EQ(outcome(save_settings(folder, RuntimeSettings{})), "ok");
    EXPECT_EQ(read_text(kept), bad);
    // The copy is made private even though the original was readable by group and others.
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(logs.all(), "WARN ossivane_gui: " + file().string() +
                              " failed to load and is kept as " + kept.string() +
                              "\nINFO ossivane_gui: Settings saved to " + file().string() + "\n");
    // A second save finds no newly failed file, so the kept copy is left unchanged.
    ASSERT_EQ(outcome(save_settings(folder, RuntimeSettings{})), "ok");
    EXPECT_EQ(read_text(kept), bad);
}

// A file left by a run under sudo (root's, readable by all or by root alone) that fails to load
// cannot be made private by the user: it is kept aside as it is, the log says so and why, and
// the save goes on, as do the saves after it.
TEST_F(SettingsFile, AnotherUsersFileThatFailedToLoadNeverRefusesASave) {
    using testing::OTHER_USER;
    // Needs a way to run code as another user; without one the test is skipped and reports the
    // reason.
    if (const auto why = testing::cannot_run_as_other_user(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string bad = with_required(R"(,"sound_volume":256)");
    const fs::path kept = dir / "settings.json.bad";
    for (const unsigned mode : {0644u, 0400u}) {
        SCOPED_TRACE(mode);
        fs::remove_all(root / "config");
        put_file(bad);
        fs::permissions(file(), static_cast<fs::perms>(mode));
        // Mode 0711 lets the other user pass through root to dir without listing its contents.
        fs::permissions(root, static_cast<fs::perms>(0711)); // the other user passes through
        // The config folders become the other user's, so that user can write there while the file
        // keeps the test user's owner, checked below as uid 0.
        for (const auto& folder_of_user : {root / "config", dir}) {
            ASSERT_EQ(::chown(folder_of_user.c_str(), OTHER_USER, testing::OTHER_GROUP), 0);
        }
        // The run loads, saves twice and loads again as the other user. It returns a report
        // followed by its own log, so the parent can compare everything as one text.
        const auto run = testing::run_as_other_user([&] {
            LogCapture log;
            std::string report = load_settings(folder, store) ? "loaded\n" : "not loaded\n";
            RuntimeSettings changed;
            changed.min_tier = "A";
            report += "save: " + outcome(save_settings(folder, changed)) + "\n";
            report += "save: " + outcome(save_settings(folder, changed)) + "\n";
            const auto again = load_settings(folder, store);
            report +=
                again && again->min_tier == "A" ? "saved values load\n" : "saved values lost\n";
            return report + log.all();
        });
        if (run.outcome == testing::OtherUserRun::Outcome::Skipped) {
            GTEST_SKIP() << run.text;
        }
        ASSERT_EQ(run.outcome, testing::OtherUserRun::Outcome::Ran) << run.text;
        const std::string saved = "INFO ossivane_gui: Settings saved to " + file().string() + "\n";
        // The second save finds nothing new to keep aside, so it adds only its saved line.
        EXPECT_EQ(run.text, "not loaded\nsave: ok\nsave: ok\nsaved values load\n"
                            "WARN ossivane_gui: " +
                                file().string() + " failed to load and is kept as " +
                                kept.string() + "\nWARN ossivane_gui: " + kept.string() +
                                " could not be made private: Operation not permitted (os "
                                "error 1)\n" +
                                saved + saved);
        // The copy as the other run left it; the new file the user's own and private.
        struct stat st {};
        ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
        // The kept copy keeps its old owner and mode; the new file belongs to the other user, with
        // mode 0600.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(read_text(kept), bad);
        ASSERT_EQ(::lstat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, OTHER_USER);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A loop of links at the file's name reads as no settings, and the save fails with the system's
// loop error naming the file. Neither link is replaced and nothing is logged.
TEST_F(SettingsFile, LinkLoopFailsTheSaveNamingTheFile) {
    fs::create_directories(dir);
    fs::create_symlink("loopb", file());
    fs::create_symlink("settings.json", dir / "loopb");
    EXPECT_FALSE(load_settings(folder, store));
    EXPECT_EQ(outcome(save_settings(folder, RuntimeSettings{})),
              file().string() + ": Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_TRUE(fs::is_symlink(dir / "loopb"));
    EXPECT_EQ(logs.all(), "");
}

// The save writes a copy without the key and with websocket_url emptied, and leaves the caller's
// record unchanged.
TEST_F(SettingsFile, SaveWritesAPrivateFileWithoutKeyAndLeavesTheRecord) {
    RuntimeSettings s;
    s.api_key = std::string(KEY);
    s.websocket_url = "ws://legacy/api/ws/alerts";
    const RuntimeSettings before = s;
    ASSERT_EQ(outcome(save_settings(folder, s)), "ok");
    EXPECT_EQ(s, before);

    RuntimeSettings expected_file = s;
    expected_file.api_key.reset();
    expected_file.websocket_url.clear();
    EXPECT_EQ(read_text(file()), write_settings_indented(expected_file));
    // With those two values removed, s equals the defaults, so the file is exactly the default
    // document.
    EXPECT_EQ(read_text(file()), write_settings_indented(RuntimeSettings{}));
    // Both folders the save created are made 0700, and the file is made 0600.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(logs.all(), "INFO ossivane_gui: Settings saved to " + file().string() + "\n");
}

// Each arrangement puts a different obstacle on the path. The save returns the file's path with
// the system's text and logs nothing.
TEST_F(SettingsFile, SaveFailuresNameTheFileAndGiveTheSystemText) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"a file where the folder should be",
         [&] { write_text(root / "config", "a file where the folder should be"); },
         file().string() + ": Not a directory (os error 20)"},
        {"a folder where the file should be", [&] { fs::create_directories(file()); },
         file().string() + ": Is a directory (os error 21)"},
        // The error names the file, wherever in its path the loop is.
        {"the file's folder a loop of links",
         [&] {
             fs::create_directories(root / "config");
             // dir links to loop, which links back to the ossivane-gui name, that is, to dir
             // itself.
             fs::create_symlink("loop", dir);
             fs::create_symlink("ossivane-gui", root / "config" / "loop");
         },
         file().string() + ": Too many levels of symbolic links (os error 40)"},
        {"a folder above a loop of links",
         [&] {
             // config and loop point at each other, so resolving any path below config fails.
             fs::create_symlink("loop", root / "config");
             fs::create_symlink("config", root / "loop");
         },
         file().string() + ": Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties root but keeps it, so each case starts from a bare temporary folder.
        for (const auto& entry : fs::directory_iterator(root)) {
            fs::remove_all(entry.path());
        }
        c.arrange();
        EXPECT_EQ(outcome(save_settings(folder, RuntimeSettings{})), c.error);
    }
    EXPECT_EQ(logs.all(), "");
}

// A folder the user made at one of the kept copies' names, with files in it, is passed over and
// left as it is: the save that keeps the failed file aside, and every save after it (a tier
// pill), is written, and the next start loads it.
TEST_F(SettingsFile, FolderAmongTheKeptCopiesNeverRefusesASave) {
    // kept(0) is the .bad name, and kept(n) for n above 0 adds a dot and n.
    const auto kept = [&](int age) {
        return fs::path(file().string() + ".bad" + (age == 0 ? "" : "." + std::to_string(age)));
    };
    const std::string bad = "{ broken";
    // Worked row with the folder at .bad.3: the usable names are .bad, .bad.1, .bad.2 and .bad.4.
    // The failed file takes .bad, the three earlier copies shift into .bad.1, .bad.2 and .bad.4,
    // and the copy that was at .bad.4 is deleted because no other name is free.
    struct Case {
        const char* name;
        int folder_at;
        std::array<std::string, 5> after; // each kept name's content; "" the folder
        std::vector<std::string> logged;  // after "WARN ossivane_gui: ", with the file for {0}
    } cases[] = {
        {"at .bad.3, between copies",
         3,
         {bad, "kept 0", "kept 1", "", "kept 2"},
         {"{0}.bad.3 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1, {0}.bad.2 and {0}.bad.4",
          "The oldest kept copy ({0}.bad.4) is deleted: no other name is free"}},
        {"at .bad.4, after the copies",
         4,
         {bad, "kept 0", "kept 1", "kept 2", ""},
         {"{0}.bad.4 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1 to {0}.bad.3",
          "The oldest kept copy ({0}.bad.3) is deleted: no other name is free"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "config");
        put_file(bad);
        ASSERT_FALSE(load_settings(folder, store));
        // Fills .bad through .bad.4, with the user's folder at one of them.
        for (int age = 0; age < 5; ++age) {
            if (age == c.folder_at) {
                fs::create_directories(kept(age) / "photos");
                write_text(kept(age) / "photos" / "the user's", "keep me");
            } else {
                write_text(kept(age), "kept " + std::to_string(age));
            }
        }
        // Only the lines from the two saves are compared.
        const std::size_t before = logs.lines().size();
        RuntimeSettings changed;
        changed.min_tier = "A";
        EXPECT_EQ(outcome(save_settings(folder, changed)), "ok");
        changed.show_tier_c = false;
        // The second save finds no failed file to keep aside, so it writes without touching the
        // copies.
        EXPECT_EQ(outcome(save_settings(folder, changed)), "ok");

        const auto lines = logs.lines();
        std::vector<std::string> expected;
        for (const auto& line : c.logged) {
            expected.push_back("WARN ossivane_gui: " +
                               fmt::format(fmt::runtime(line), file().string()));
        }
        const std::string saved = "INFO ossivane_gui: Settings saved to " + file().string();
        expected.push_back(saved);
        expected.push_back(saved);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                           lines.end()),
                  expected);
        for (int age = 0; age < 5; ++age) {
            const auto& after = c.after[static_cast<std::size_t>(age)];
            if (after.empty()) {
                EXPECT_EQ(read_text(kept(age) / "photos" / "the user's"), "keep me");
            } else {
                EXPECT_EQ(read_text(kept(age)), after) << age;
            }
        }
        // Six entries, the settings file and the five .bad names, so no temporary file is left
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 6);
        const auto again = load_settings(folder, store);
        EXPECT_TRUE(again && again->min_tier == "A" && !again->show_tier_c) << "the saves lost";
    }
}

TEST_F(SettingsFile, FailedWriteLeavesThePreviousFileWhole) {
    RuntimeSettings old_settings;
    old_settings.min_tier = "A";
    ASSERT_EQ(outcome(save_settings(folder, old_settings)), "ok");
    const std::string before = read_text(file());

    // A file size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so crossing the 64-byte limit makes the write fail with an error
    // instead of ending the process. The old limit is restored before any assertion can return
    // early.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto error = outcome(save_settings(folder, RuntimeSettings{}));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_EQ(error, file().string() + ": File too large (os error 27)");
    EXPECT_EQ(read_text(file()), before);
    // One entry: the temporary file from the failed write has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

// Eight threads save ten times each, each with its own record whose float_color_scheme length is
// tied to max_alerts. The check after the join shows that the surviving file is one whole write,
// not a mix of several.
TEST_F(SettingsFile, OverlappingSavesLeaveOneWholeFile) {
    std::vector<std::thread> savers;
    for (int i = 0; i < 8; ++i) {
        savers.emplace_back([this, i] {
            RuntimeSettings s;
            s.max_alerts = 100 + i;
            s.float_color_scheme = std::string(2000 * (i + 1), 'x');
            for (int n = 0; n < 10; ++n) {
                ASSERT_EQ(outcome(save_settings(folder, s)), "ok");
            }
        });
    }
    for (auto& t : savers) {
        t.join();
    }
    const auto loaded = load_settings(folder, store);
    ASSERT_TRUE(loaded);
    // For example, max_alerts 103 from thread 3 must come with 2000 * 4 = 8000 characters.
    EXPECT_EQ(loaded->float_color_scheme.size(), 2000 * (loaded->max_alerts - 99));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

// The key is in the file, in the old address and in the store. After the load, the save and a
// store read that fails, neither the log nor the file contains it.
TEST_F(SettingsFile, KeyNeverReachesTheLogOrTheFile) {
    keys->secret = std::string(KEY);
    put_file(with_required(R"(,"api_key":")" + std::string(KEY) +
                           R"(","websocket_url":"ws://h/api/ws/alerts?api_key=)" +
                           std::string(KEY) + "\""));
    auto loaded = load_settings(folder, store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(outcome(save_settings(folder, *loaded)), "ok");
    // Makes the next store read fail, so the logging on the failure path is searched too.
    keys->read_error = CredentialError{CredentialFault::Unreachable, unreachable_text("no bus")};
    (void)built_in_settings(store);
    EXPECT_FALSE(logs.all().empty());
    EXPECT_EQ(logs.all().find(KEY), std::string::npos) << logs.all();
    EXPECT_EQ(read_text(file()).find(KEY), std::string::npos);
}

// After a load, the logger masks both the store's key and any api_key found in the loaded
// addresses, and cuts api_key parameters from the addresses quoted in later lines.
TEST_F(SettingsFile, KeysTheSettingsHoldAreHiddenFromEveryLaterLogLine) {
    // A key in any of the three addresses, as the user may have typed it there.
    const struct {
        const char* member;
        const char* address;
        const char* url_key;
    } cases[] = {
        {"api_url", "https://h/api", "URL-KEY-55aa77"},
        {"websocket_url", "wss://h/api/ws/alerts", "WS-KEY-66bb88"},
        {"quic_url", "quic://h:4433/alerts", "QUIC-KEY-77cc99"},
    };
    keys->secret = "STORE-KEY-1b2c3d";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        put_file(with_required(
            fmt::format(R"(,"{}":"{}?v=1&api_key={}")", c.member, c.address, c.url_key)));
        ASSERT_TRUE(load_settings(folder, store));
        // A server echoing either key, or any line that quotes the address, shows neither.
        ossivane_core::log_warn(ossivane_core::TARGET_GUI,
                                "echo {} {} from https://h/api?api_key={}&x=1", c.url_key,
                                "STORE-KEY-1b2c3d", c.url_key);
        // Both keys show as ***, and the api_key parameter is cut from the quoted address while
        // x=1 stays.
        EXPECT_EQ(logs.lines().back(), "WARN ossivane_gui: echo *** *** from https://h/api?x=1");
    }
}

} // namespace
} // namespace ossivane_gui
