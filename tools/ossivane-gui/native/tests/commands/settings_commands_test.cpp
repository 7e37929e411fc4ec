#include "commands/settings_commands.hpp"
#include "commands_fixture.hpp"
#include "settings/settings_json.hpp"
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view KEY = "SECRET-KEY-1";
constexpr std::string_view DEFAULT_WSS = "wss://feed.brimvatch.example";

RuntimeSettings keyed() {
    RuntimeSettings s;
    s.api_key = std::string(KEY);
    return s;
}

std::string update_args(const RuntimeSettings& s) {
    return R"({"settings":)" + write_settings_compact(s) + "}";
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void expect_log_free_of_key(const LogCapture& log) {
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("SECRET-KEY"), std::string::npos) << line;
    }
}

std::size_t lines_with(const LogCapture& log, std::string_view part) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::vector<std::string> reconnect_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        if (line.find("triggering reconnection") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

// The three configurations the stream tasks receive, all expected from one base.
void expect_configs_sent(CommandRig& rig, std::string_view stream_base, const RuntimeSettings& s) {
    const std::string base(stream_base);
    auto alert = take_within(rig.alert_rx);
    auto pattern = take_within(rig.pattern_rx);
    auto news = take_within(rig.news_rx);
    ASSERT_TRUE(alert && pattern && news);
    EXPECT_EQ(*alert,
              (AlertConsumerConfig{base + "/api/ws/alerts", s.protocol, s.quic_url, s.api_key}));
    EXPECT_EQ(*pattern, (StreamConsumerConfig{base + "/api/ws/patterns", s.api_key}));
    EXPECT_EQ(*news, (StreamConsumerConfig{base + "/api/ws/news", s.api_key}));
}

void expect_nothing_sent(CommandRig& rig) {
    EXPECT_FALSE(rig.alert_rx.try_receive());
    EXPECT_FALSE(rig.pattern_rx.try_receive());
    EXPECT_FALSE(rig.news_rx.try_receive());
}

} // namespace

TEST(GetSettings, ReturnsTheRecordInMemoryAndLogsItsAddressWithoutTheKey) {
    struct Case {
        const char* name;
        void (*setup)(RuntimeSettings&);
        const char* log_line;
        const char* key_json;
    } cases[] = {
        {"no key", [](RuntimeSettings&) {},
         "INFO ossivane_gui: get_settings called - api_url: None, protocol: ws",
         R"("api_key":null)"},
        {"stored key",
         [](RuntimeSettings& s) {
             s.api_key = std::string(KEY);
             s.api_url = "https://api.test";
             s.protocol = "quic";
             s.websocket_url = "wss://old.test/api/ws/alerts";
         },
         "INFO ossivane_gui: get_settings called - api_url: Some(\"https://api.test\"), "
         "protocol: quic",
         R"("api_key":"SECRET-KEY-1")"},
        {"key inside the address",
         [](RuntimeSettings& s) {
             s.api_key = std::string(KEY);
             s.api_url = "https://api.test/a\"b?api_key=SECRET-KEY-1&x=1";
         },
         "INFO ossivane_gui: get_settings called - api_url: Some(\"https://api.test/a\\\"b?x=1\"), "
         "protocol: ws",
         R"("api_key":"SECRET-KEY-1")"},
        {"key elsewhere in the address",
         [](RuntimeSettings& s) {
             s.api_key = std::string(KEY);
             s.api_url = "https://SECRET-KEY-1@api.test\n";
         },
         "INFO ossivane_gui: get_settings called - api_url: Some(\"https://***@api.test\\n\"), "
         "protocol: ws",
         R"("api_key":"SECRET-KEY-1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeSettings s;
        c.setup(s);
        CommandRig rig(s);
        const Reply reply = rig.run("get_settings");
        ASSERT_TRUE(reply.ok) << reply.body;
        EXPECT_EQ(reply.body, write_settings_compact(s));
        EXPECT_NE(reply.body.find(c.key_json), std::string::npos);
        EXPECT_EQ(rig.log.lines(), std::vector<std::string>{c.log_line});
        expect_log_free_of_key(rig.log);
    }
}

TEST(UpdateSettings, OnlyAChangedConnectionSettingReconnects) {
    struct Case {
        const char* name;
        void (*old_settings)(RuntimeSettings&);
        void (*new_settings)(RuntimeSettings&);
        const char* reconnect_line; // nullptr: no reconnection
        std::string_view stream_base;
    } cases[] = {
        {"other fields only", [](RuntimeSettings&) {},
         [](RuntimeSettings& s) {
             s.min_tier = "A";
             s.max_alerts = 5;
             s.websocket_url = "wss://x.test";
         },
         nullptr, ""},
        {"key absent to empty", [](RuntimeSettings& s) { s.api_key.reset(); },
         [](RuntimeSettings& s) { s.api_key = ""; },
         "(ws: wss://feed.brimvatch.example/api/ws/alerts)", DEFAULT_WSS},
        {"key replaced", [](RuntimeSettings&) {},
         [](RuntimeSettings& s) { s.api_key = "SECRET-KEY-2"; },
         "(ws: wss://feed.brimvatch.example/api/ws/alerts)", DEFAULT_WSS},
        {"protocol case", [](RuntimeSettings& s) { s.protocol = "quic"; },
         [](RuntimeSettings& s) { s.protocol = "QUIC"; },
         "(QUIC: wss://feed.brimvatch.example/api/ws/alerts)", DEFAULT_WSS},
        {"to quic", [](RuntimeSettings&) {}, [](RuntimeSettings& s) { s.protocol = "quic"; },
         "(quic: quic://feed.brimvatch.example:4433)", DEFAULT_WSS},
        {"api_url absent to empty", [](RuntimeSettings&) {},
         [](RuntimeSettings& s) { s.api_url = ""; }, "(ws: /api/ws/alerts)", ""},
        {"api_url trailing slash", [](RuntimeSettings& s) { s.api_url = "http://a.test"; },
         [](RuntimeSettings& s) { s.api_url = "http://a.test/"; },
         "(ws: ws://a.test/api/ws/alerts)", "ws://a.test"},
        {"quic_url only", [](RuntimeSettings&) {},
         [](RuntimeSettings& s) { s.quic_url = "quic://q.test:1"; },
         "(ws: wss://feed.brimvatch.example/api/ws/alerts)", DEFAULT_WSS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeSettings before = keyed();
        c.old_settings(before);
        RuntimeSettings after = before;
        c.new_settings(after);
        CommandRig rig(before);

        const Reply reply = rig.run("update_settings", update_args(after));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "null");
        EXPECT_EQ(rig.state->settings->read(), after);
        EXPECT_TRUE(std::filesystem::exists(rig.dir.file("settings.json")));
        const bool has_key = after.api_key && !after.api_key->empty();
        EXPECT_EQ(rig.keyring->writes, has_key ? 1 : 0);
        EXPECT_EQ(rig.keyring->removes, 0) << "no key was cleared";
        EXPECT_EQ(rig.keyring->secret, has_key ? after.api_key : std::nullopt);

        const auto lines = reconnect_lines(rig.log);
        if (c.reconnect_line == nullptr) {
            EXPECT_TRUE(lines.empty());
            expect_nothing_sent(rig);
        } else {
            EXPECT_EQ(lines,
                      std::vector<std::string>{
                          std::string("INFO ossivane_gui: Connection settings changed, triggering "
                                      "reconnection ") +
                          c.reconnect_line});
            expect_configs_sent(rig, c.stream_base, after);
        }
        expect_log_free_of_key(rig.log);
    }
}

TEST(UpdateSettings, BadArgumentChangesNothing) {
    const std::string record = write_settings_compact(keyed());
    const std::string all33 =
        R"(["",null,"C",1000,true,true,true,true,true,true,true,true,true,true,true,true,true,)"
        R"(true,true,"a","b","c",30,null,null,null,true,true,0,50,20,"ws","x")";
    const std::string settings_error = "invalid args `settings` for command `update_settings`: ";
    const struct {
        std::string args;
        std::string text;
    } cases[] = {
        {"{}", settings_error + "command update_settings missing required key settings"},
        {R"({"setting":)" + record + "}",
         settings_error + "command update_settings missing required key settings"},
        {R"({"settings":)" + replaced(record, R"("min_tier":"C",)", "") + "}",
         settings_error + "missing field `min_tier`"},
        {R"({"settings":)" + replaced(record, R"("max_alerts":1000)", R"("max_alerts":null)") + "}",
         settings_error + "invalid type: null, expected u64"},
        {R"({"settings":)" +
             replaced(record, R"("api_url":null)", R"("api_url":"https://a.example/\ud800")") + "}",
         "invalid args for command `update_settings`: unexpected end of hex escape at line 1 "
         "column 584"},
        {R"({"settings":)" + all33 + ",1]}",
         settings_error + "invalid length 34, expected fewer elements in array"},
        {R"({"settings":"x"})",
         settings_error + "invalid type: string \"x\", expected struct RuntimeSettings"},
        {R"({"settings":)" + record + R"(,"clearedKey":1})",
         "invalid args `clearedKey` for command `update_settings`: invalid type: integer `1`, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RuntimeSettings before;
        before.min_tier = "B";
        CommandRig rig(before);
        rig.keyring->secret = "stored";
        const Reply reply = rig.run("update_settings", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.text);
        EXPECT_EQ(rig.state->settings->read(), before);
        EXPECT_EQ(rig.keyring->writes + rig.keyring->removes, 0);
        EXPECT_EQ(rig.keyring->secret, "stored");
        EXPECT_FALSE(std::filesystem::exists(rig.dir.file("settings.json")));
        expect_nothing_sent(rig);
    }
}

TEST(UpdateSettings, TheRecordIsReplacedWholeAndNullOptionalsMeanAbsent) {
    RuntimeSettings before = keyed();
    before.websocket_url = "wss://legacy.test/api/ws/alerts";
    before.bottom_panes_height = 200;
    before.pattern_pane_ratio = 0.5f;
    before.api_url = "https://a.test";
    CommandRig rig(before);
    // What the settings form sends: no websocket_url and no pane sizes; api_url null.
    const Reply reply =
        rig.run("update_settings",
                R"({"settings":{"api_key":"SECRET-KEY-1","min_tier":"A","max_alerts":10,)"
                R"("audio_alerts":false,"api_url":null,"unknown_key":1}})");
    ASSERT_TRUE(reply.ok) << reply.body;
    RuntimeSettings expected;
    expected.api_key = std::string(KEY);
    expected.min_tier = "A";
    expected.max_alerts = 10;
    expected.audio_alerts = false;
    EXPECT_EQ(rig.state->settings->read(), expected);
    // api_url went from present to absent: a reconnection to the built-in address.
    expect_configs_sent(rig, DEFAULT_WSS, expected);
}

TEST(UpdateSettings, ClosedAlertChannelEndsTheCallAfterEverythingElseApplied) {
    CommandRig rig(keyed());
    rig.alert_rx = {};
    RuntimeSettings after = keyed();
    after.protocol = "quic";
    after.api_key = "SECRET-KEY-2";

    const Reply update = rig.run("update_settings", update_args(after));
    EXPECT_FALSE(update.ok);
    EXPECT_EQ(update.body, "channel closed");
    EXPECT_EQ(rig.state->settings->read(), after);
    EXPECT_EQ(rig.keyring->secret, "SECRET-KEY-2");
    EXPECT_TRUE(std::filesystem::exists(rig.dir.file("settings.json")));

    const Reply reconnect = rig.run("reconnect");
    EXPECT_FALSE(reconnect.ok);
    EXPECT_EQ(reconnect.body, "channel closed");
    EXPECT_FALSE(rig.pattern_rx.try_receive());
    EXPECT_FALSE(rig.news_rx.try_receive());
}

TEST(UpdateSettings, ClosedPatternChannelIsIgnored) {
    CommandRig rig(keyed());
    rig.pattern_rx = {};
    RuntimeSettings after = keyed();
    after.api_url = "https://b.test";
    for (const auto& [name, args] : {std::pair{"update_settings", update_args(after)},
                                     std::pair{"reconnect", std::string("{}")}}) {
        SCOPED_TRACE(name);
        const Reply reply = rig.run(name, args);
        EXPECT_TRUE(reply.ok) << reply.body;
        auto alert = take_within(rig.alert_rx);
        auto news = take_within(rig.news_rx);
        ASSERT_TRUE(alert && news);
        EXPECT_EQ(alert->ws_url, "wss://b.test/api/ws/alerts");
        EXPECT_EQ(*news, (StreamConsumerConfig{"wss://b.test/api/ws/news", after.api_key}));
    }
}

// A save sends the three configurations whenever its connection settings differ from those the
// streams were last given (at start, by a save or by reconnect), however the record in memory
// stands: a failed save puts its values there and sends nothing, and a file where the settings
// folder should be makes the write fail until it is taken away.
TEST(UpdateSettings, ASaveReachesTheStreamsWhenTheyRunOnOtherConnectionSettings) {
    const RuntimeSettings start = keyed();
    RuntimeSettings moved = keyed();
    moved.api_url = "https://c.test";
    moved.api_key = "SECRET-KEY-3";
    RuntimeSettings tiered = start;
    tiered.min_tier = "A";
    tiered.max_alerts = 5;
    constexpr std::string_view MOVED_WSS = "wss://c.test";

    enum class Do { FailedSave, Save, Reconnect };
    struct Step {
        Do what;
        const RuntimeSettings& record;             // saved, or held when reconnecting
        std::optional<std::string_view> sent_base; // nothing: no configuration sent
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the same values saved once the cause is fixed",
         {{Do::FailedSave, moved, {}},
          {Do::FailedSave, moved, {}},
          {Do::Save, moved, MOVED_WSS},
          {Do::Save, moved, {}}}},
        {"back to what the streams run on after a failed save",
         {{Do::FailedSave, moved, {}}, {Do::Save, start, {}}}},
        {"other settings only after a failed change",
         {{Do::FailedSave, moved, {}}, {Do::Save, tiered, {}}}},
        {"other settings only, failed then saved",
         {{Do::FailedSave, tiered, {}}, {Do::Save, tiered, {}}}},
        {"what the streams were started with", {{Do::Save, start, {}}}},
        {"reconnect after a failed save",
         {{Do::FailedSave, moved, {}}, {Do::Reconnect, moved, MOVED_WSS}, {Do::Save, moved, {}}}},
        {"a change, then back", {{Do::Save, moved, MOVED_WSS}, {Do::Save, start, DEFAULT_WSS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRig rig(start);
        const auto folder = rig.dir.file("config");
        *rig.folder = folder;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            std::filesystem::remove_all(folder);
            if (step.what == Do::FailedSave) {
                write_file(folder, "a file where the folder should be");
            }
            const std::size_t logged = reconnect_lines(rig.log).size();

            const Reply reply = step.what == Do::Reconnect
                                    ? rig.run("reconnect")
                                    : rig.run("update_settings", update_args(step.record));
            if (step.what == Do::FailedSave) {
                EXPECT_FALSE(reply.ok);
                EXPECT_EQ(reply.body,
                          (folder / "settings.json").string() + ": Not a directory (os error 20)");
            } else {
                EXPECT_TRUE(reply.ok) << reply.body;
                EXPECT_EQ(reply.body, "null");
                EXPECT_EQ(std::filesystem::exists(folder / "settings.json"), step.what == Do::Save);
            }
            EXPECT_EQ(rig.state->settings->read(), step.record);
            if (step.sent_base) {
                expect_configs_sent(rig, *step.sent_base, step.record);
            }
            expect_nothing_sent(rig);
            const bool save_sent = step.what == Do::Save && step.sent_base;
            EXPECT_EQ(reconnect_lines(rig.log).size() - logged, save_sent ? 1u : 0u);
        }
        expect_log_free_of_key(rig.log);
    }
}

// The whole save succeeded but for the key: the answer says so, and why, as a text value.
TEST(UpdateSettings, RefusedKeyStoreIsReportedAfterTheRestIsApplied) {
    for (const bool connection_change : {false, true}) {
        SCOPED_TRACE(connection_change);
        RuntimeSettings after = keyed();
        after.min_tier = "A";
        CommandRig rig(connection_change ? RuntimeSettings{} : after);
        rig.keyring->write_error =
            CredentialError{CredentialFault::Failure, "Platform secure storage failure: locked"};
        const Reply reply = rig.run("update_settings", update_args(after));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(
            reply.body,
            "\"Settings saved. The API key stays in the settings file, readable by you alone, "
            "until a keyring takes it. The keyring said: Platform secure storage failure: "
            "locked\"");
        EXPECT_EQ(rig.state->settings->read(), after);
        EXPECT_TRUE(std::filesystem::exists(rig.dir.file("settings.json")));
        EXPECT_EQ(lines_with(rig.log, "WARN ossivane_gui: Failed to store API key in keyring: "
                                      "Platform secure storage failure: locked"),
                  1u);
        if (connection_change) {
            expect_configs_sent(rig, DEFAULT_WSS, after);
        } else {
            expect_nothing_sent(rig);
        }
        // Until the store takes the key, the private file is its one copy beyond this run.
        const auto file = rig.dir.file("settings.json");
        EXPECT_NE(read_file(file).find("\n  \"api_key\": \"" + *after.api_key + "\",\n"),
                  std::string::npos);
        EXPECT_EQ(std::filesystem::status(file).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        rig.keyring->write_error.reset();
        const Reply stored = rig.run("update_settings", update_args(after));
        EXPECT_TRUE(stored.ok);
        EXPECT_EQ(stored.body, "null");
        EXPECT_EQ(rig.keyring->secret, after.api_key);
        EXPECT_EQ(read_file(file).find(*after.api_key), std::string::npos);
        expect_log_free_of_key(rig.log);
    }
}

namespace {

const std::optional<std::string> none;
const std::optional<std::string> k1 = "SECRET-KEY-1";
const std::optional<std::string> k2 = "SECRET-KEY-2";

const CredentialError UNREACHABLE{CredentialFault::Unreachable,
                                  "Couldn't access platform secure storage: no Secret Service"};

// The answer to a clear of a key that is not the one in use.
const std::string NOT_REMOVED =
    "\"Settings saved, but the API key was not removed: it changed since the form showed it. Open "
    "Settings again to see the key in use, and empty its field to remove it.\"";

// The arguments of a form's save whose key field, filled with `cleared`, the user emptied.
std::string update_args(const RuntimeSettings& s, std::string_view cleared) {
    std::string args = update_args(s);
    args.pop_back();
    args += R"(,"clearedKey":)";
    ossivane_core::write_json_string(args, cleared);
    return args + "}";
}

} // namespace

// A save that carries no key (a tier pill sends the page's record, whose key is null while the
// page was never shown one; a form filled before its read answered sends its empty field)
// deletes the stored key only when it names that key as the one the user cleared. A delete the
// keyring refuses or leaves unanswered is logged and told to the user; the key leaves this run.
TEST(UpdateSettings, AKeylessSaveDeletesOnlyTheKeyTheUserCleared) {
    struct Case {
        const char* name;
        KeyKnowledge before;
        std::optional<std::string> held;    // the record's key before the save
        std::optional<std::string> entry;   // the stored entry before the save
        bool readable;                      // else every read fails as unreachable
        std::optional<std::string> sent;    // the saved record's key
        std::optional<std::string> cleared; // the clearedKey argument
        std::optional<std::string> entry_after;
        std::optional<std::string> held_after;
        KeyKnowledge after;
        int reads;
        int writes;
        int removes;
        std::optional<CredentialError> remove_error = {}; // the keyring's answer to a delete
        const char* warn = nullptr;                       // the WARN line of a refused delete
        const char* answer = "null";
    } cases[] = {
        {"the user cleared the key held", KeyKnowledge::Known, k1, k1, true, none, k1, none, none,
         KeyKnowledge::Known, 0, 0, 1},
        {"the user cleared it to an empty text", KeyKnowledge::Known, k1, k1, true, "", k1, none,
         "", KeyKnowledge::Known, 0, 0, 1},
        {"the user cleared a key the keyring no longer holds", KeyKnowledge::Known, k1, none, true,
         none, k1, none, none, KeyKnowledge::Known, 0, 0, 1},
        {"the keyring refuses to delete the key the user cleared", KeyKnowledge::Known, k1, k1,
         true, none, k1, k1, none, KeyKnowledge::Known, 0, 0, 1,
         CredentialError{CredentialFault::Failure,
                         "Platform secure storage failure: Cannot delete a locked item"},
         "WARN ossivane_gui: Failed to delete API key from keyring: Platform secure storage "
         "failure: Cannot delete a locked item",
         "\"Settings saved. The API key stays in the keyring for now, but it is no longer used, "
         "and the next start removes it. The keyring said: Platform secure "
         "storage failure: Cannot delete a locked item\""},
        {"the keyring gives no answer to the delete", KeyKnowledge::Known, k1, k1, true, "", k1, k1,
         "", KeyKnowledge::Known, 0, 0, 1,
         CredentialError{CredentialFault::Unreachable,
                         "Couldn't access platform secure storage: the Secret Service gave no "
                         "answer within 10000 ms"},
         "WARN ossivane_gui: Failed to delete API key from keyring: Couldn't access platform "
         "secure storage: the Secret Service gave no answer within 10000 ms",
         "\"Settings saved. The API key stays in the keyring for now, but it is no longer used, "
         "and the next start removes it. The keyring said: Couldn't access "
         "platform secure storage: the Secret Service gave no answer within 10000 ms\""},
        {"a keyless record that clears nothing keeps the key", KeyKnowledge::Known, k1, k1, true,
         none, none, k1, k1, KeyKnowledge::Known, 0, 1, 0},
        {"an empty key that clears nothing keeps it", KeyKnowledge::Known, k1, k1, true, "", none,
         k1, k1, KeyKnowledge::Known, 0, 1, 0},
        {"a clear of another key keeps the key held, and says so", KeyKnowledge::Known, k1, k1,
         true, none, k2, k1, k1, KeyKnowledge::Known, 0, 1, 0, std::nullopt, nullptr,
         NOT_REMOVED.c_str()},
        {"a clear of another key keeps one read since the page looked", KeyKnowledge::NotShown, k1,
         k1, true, none, k2, k1, k1, KeyKnowledge::NotShown, 0, 0, 0, std::nullopt, nullptr,
         NOT_REMOVED.c_str()},
        {"a clear of another key keeps one readable now", KeyKnowledge::Unknown, none, k1, true,
         none, k2, k1, k1, KeyKnowledge::NotShown, 1, 0, 0, std::nullopt, nullptr,
         NOT_REMOVED.c_str()},
        {"a clear while nothing is held removes nothing and says nothing", KeyKnowledge::Known,
         none, none, true, none, k2, none, none, KeyKnowledge::Known, 0, 0, 0},
        {"nothing held: nothing deleted", KeyKnowledge::Known, none, k1, true, none, none, k1, none,
         KeyKnowledge::Known, 0, 0, 0},
        {"still unreadable: the entry stays, unknown", KeyKnowledge::Unknown, none, k1, false, none,
         none, k1, none, KeyKnowledge::Unknown, 1, 0, 0},
        {"still unreadable, a clear of a key never held", KeyKnowledge::Unknown, none, k1, false,
         none, k1, k1, none, KeyKnowledge::Unknown, 1, 0, 0},
        {"readable now: the key is used", KeyKnowledge::Unknown, none, k1, true, none, none, k1, k1,
         KeyKnowledge::NotShown, 1, 0, 0},
        {"readable now, nothing stored", KeyKnowledge::Unknown, none, none, true, none, none, none,
         none, KeyKnowledge::Known, 1, 0, 0},
        {"read since the page looked: kept", KeyKnowledge::NotShown, k1, k1, true, none, none, k1,
         k1, KeyKnowledge::NotShown, 0, 0, 0},
        {"a typed key replaces an unknown one", KeyKnowledge::Unknown, none, k1, false, k2, none,
         k2, k2, KeyKnowledge::Known, 0, 1, 0},
        {"a typed key replaces one not shown", KeyKnowledge::NotShown, k1, k1, true, k2, none, k2,
         k2, KeyKnowledge::Known, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeSettings before;
        before.api_key = c.held;
        CommandRig rig(before);
        rig.state->settings->replace(before, c.before);
        // A key the keyring gave this run is known to be there.
        if (c.before != KeyKnowledge::Unknown && c.held && c.entry == c.held) {
            rig.state->settings->note_key_place({c.held, std::nullopt});
        }
        rig.keyring->secret = c.entry;
        if (!c.readable) {
            rig.keyring->read_error = UNREACHABLE;
        }
        rig.keyring->remove_error = c.remove_error;
        RuntimeSettings sent = before;
        sent.api_key = c.sent;
        sent.show_tier_c = false;

        const Reply reply = rig.run("update_settings",
                                    c.cleared ? update_args(sent, *c.cleared) : update_args(sent));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, c.answer);
        std::vector<std::string> delete_lines;
        for (const auto& line : rig.log.lines()) {
            if (line.find("delete") != std::string::npos) {
                delete_lines.push_back(line);
            }
        }
        EXPECT_EQ(delete_lines,
                  c.warn ? std::vector<std::string>{c.warn} : std::vector<std::string>{});
        EXPECT_EQ(rig.keyring->secret, c.entry_after);
        EXPECT_EQ(rig.keyring->reads, c.reads);
        EXPECT_EQ(rig.keyring->writes, c.writes);
        EXPECT_EQ(rig.keyring->removes, c.removes);
        const auto [record, known] = rig.state->settings->read_with_key();
        EXPECT_EQ(record.api_key, c.held_after);
        EXPECT_FALSE(record.show_tier_c);
        EXPECT_EQ(known, c.after);
        // The file never holds a key the store keeps, nor one it could not read; it records a
        // clear while the keyring may hold the key cleared.
        const std::string file = read_file(rig.dir.file("settings.json"));
        EXPECT_EQ(file.find("SECRET-KEY"), std::string::npos);
        EXPECT_EQ(recorded_clear(file).has_value(), c.warn != nullptr) << file;
        EXPECT_EQ(rig.state->settings->key_place().clear.has_value(), c.warn != nullptr);
        if (before.api_key != c.held_after) {
            RuntimeSettings reconnected = sent;
            reconnected.api_key = c.held_after;
            expect_configs_sent(rig, DEFAULT_WSS, reconnected);
        } else {
            expect_nothing_sent(rig);
        }
        expect_log_free_of_key(rig.log);
    }
}

// The page's own sequence after a start-up without a readable keyring: tier pills while the key
// is unknown, one once the keyring answers, the settings form opened and a record sent that was
// filled before that read answered, then the key cleared in the form.
TEST(UpdateSettings, AKeyReadLateIsDeletedOnlyWhenTheUserClearsIt) {
    CommandRig rig;
    rig.state->settings->replace(RuntimeSettings{}, KeyKnowledge::Unknown);
    rig.keyring->secret = "SECRET-KEY-1";
    rig.keyring->read_error = UNREACHABLE;
    RuntimeSettings page; // the page's record: no key, since it was never shown one

    page.show_tier_a = false;
    EXPECT_EQ(rig.run("update_settings", update_args(page)).body, "null");
    EXPECT_EQ(rig.keyring->secret, "SECRET-KEY-1");
    EXPECT_EQ(rig.state->settings->read().api_key, std::nullopt);
    expect_nothing_sent(rig);

    rig.keyring->read_error.reset();
    page.show_tier_b = false;
    EXPECT_EQ(rig.run("update_settings", update_args(page)).body, "null");
    RuntimeSettings keyed_page = page;
    keyed_page.api_key = std::string(KEY);
    expect_configs_sent(rig, DEFAULT_WSS, keyed_page);
    EXPECT_EQ(rig.state->settings->read(), keyed_page);

    // Not yet shown to the page: its next keyless record keeps the key, and reconnects nothing.
    page.show_tier_c = false;
    EXPECT_EQ(rig.run("update_settings", update_args(page)).body, "null");
    EXPECT_EQ(rig.keyring->secret, "SECRET-KEY-1");
    EXPECT_EQ(rig.state->settings->read().api_key, std::string(KEY));
    expect_nothing_sent(rig);

    // The form's read shows the key; a record that does not say the user cleared it keeps it.
    const Reply shown = rig.run("get_settings");
    EXPECT_NE(shown.body.find(R"("api_key":"SECRET-KEY-1")"), std::string::npos);
    page.min_tier = "A";
    EXPECT_EQ(rig.run("update_settings", update_args(page)).body, "null");
    EXPECT_EQ(rig.keyring->secret, "SECRET-KEY-1");
    keyed_page = page;
    keyed_page.api_key = std::string(KEY);
    EXPECT_EQ(rig.state->settings->read(), keyed_page);
    expect_nothing_sent(rig);
    EXPECT_EQ(rig.keyring->removes, 0);

    // The user empties the field the form filled with the key.
    EXPECT_EQ(rig.run("update_settings", update_args(page, KEY)).body, "null");
    EXPECT_EQ(rig.keyring->secret, std::nullopt);
    EXPECT_EQ(rig.state->settings->read(), page);
    expect_configs_sent(rig, DEFAULT_WSS, page);
    EXPECT_EQ(rig.keyring->reads, 2);
    expect_log_free_of_key(rig.log);
}

// The keyring may wait for the user for hours, and the program may end meanwhile without a
// word (the session ends, a kill): the save's record is in the file before the keyring is asked,
// with a key the keyring is not known to hold kept in it, private, until the keyring holds that
// key; with the clear of a key the user cleared until the keyring holds no key of ours. A key the
// keyring holds never reaches the file, also when storing it again is refused: the keyring holds
// it still, and the answer does not send the user to the file.
TEST(UpdateSettings, TheFileHoldsTheSaveBeforeTheKeyringIsAsked) {
    const CredentialError locked{CredentialFault::Failure,
                                 "Platform secure storage failure: locked"};
    const std::string kept_in_file =
        "\"Settings saved. The API key stays in the settings file, readable by you alone, until a "
        "keyring takes it. The keyring said: Platform secure storage failure: locked\"";
    struct Case {
        const char* name;
        KeyKnowledge known;
        std::optional<std::string> held; // the record's key before the save
        bool in_keyring;                 // the keyring is known to hold it
        bool clear_pending;
        std::optional<std::string> sent;
        std::optional<std::string> cleared;
        bool refused;                         // the keyring refuses to store
        const char* call;                     // the one keyring call the save makes, if any
        std::optional<std::string> file_key;  // the key in the file at that call
        bool file_clear;                      // the clear in the file at that call
        std::optional<std::string> key_after; // in the file once the save answered
        bool clear_after;
        std::string answer = "null";
    } cases[] = {
        {"a new key", KeyKnowledge::Known, k1, true, false, k2, none, false, "write", k2, false,
         none, false},
        {"a new key refused", KeyKnowledge::Known, k1, true, false, k2, none, true, "write", k2,
         false, k2, false, kept_in_file},
        {"a key typed while none was stored", KeyKnowledge::Known, none, false, false, k2, none,
         false, "write", k2, false, none, false},
        {"the key the keyring holds, stored again", KeyKnowledge::Known, k1, true, false, k1, none,
         false, "write", none, false, none, false},
        {"the key the keyring holds, a tier pill", KeyKnowledge::Known, k1, true, false, none, none,
         false, "write", none, false, none, false},
        {"the key the keyring holds, refused", KeyKnowledge::Known, k1, true, false, k1, none, true,
         "write", none, false, none, false},
        {"the key read late, a tier pill", KeyKnowledge::NotShown, k1, true, false, none, none,
         false, nullptr, none, false, none, false},
        {"a key kept in the file, stored again", KeyKnowledge::Known, k1, false, false, k1, none,
         false, "write", k1, false, none, false},
        {"a key kept in the file, refused again", KeyKnowledge::Known, k1, false, false, none, none,
         true, "write", k1, false, k1, false, kept_in_file},
        {"a key the user cleared", KeyKnowledge::Known, k1, true, false, none, k1, false, "remove",
         none, true, none, false},
        {"a key unknown, read again", KeyKnowledge::Unknown, none, false, false, none, none, false,
         "read", none, false, none, false},
        {"a tier pill while a clear stands", KeyKnowledge::Known, none, false, true, none, none,
         false, nullptr, none, false, none, true},
        {"a new key while a clear stands", KeyKnowledge::Known, none, false, true, k2, none, false,
         "write", k2, false, none, false},
        {"a new key while a clear stands, refused", KeyKnowledge::Known, none, false, true, k2,
         none, true, "write", k2, false, k2, false, kept_in_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeSettings before;
        before.api_key = c.held;
        CommandRig rig(before);
        rig.state->settings->replace(before, c.known);
        rig.state->settings->note_key_place(
            {c.in_keyring ? c.held : std::nullopt,
             c.clear_pending ? std::optional(KeyClear{}) : std::nullopt});
        rig.keyring->secret = k1;
        if (c.refused) {
            rig.keyring->write_error = locked;
        }
        const auto path = rig.dir.file("settings.json");
        std::vector<std::string> calls;
        std::string file_then;
        std::filesystem::perms perms_then{};
        rig.keyring->on_call = [&](std::string_view call) {
            calls.emplace_back(call);
            file_then = read_file(path);
            perms_then = std::filesystem::status(path).permissions();
        };
        RuntimeSettings sent = before;
        sent.api_key = c.sent;
        sent.min_tier = "A";

        const Reply reply = rig.run("update_settings",
                                    c.cleared ? update_args(sent, *c.cleared) : update_args(sent));
        EXPECT_EQ(reply.body, c.answer);
        EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        if (c.call) {
            EXPECT_NE(file_then.find("\n  \"min_tier\": \"A\",\n"), std::string::npos) << file_then;
            if (c.file_key) {
                EXPECT_NE(file_then.find("\n  \"api_key\": \"" + *c.file_key + "\",\n"),
                          std::string::npos)
                    << file_then;
                EXPECT_EQ(perms_then,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            } else {
                EXPECT_EQ(file_then.find("SECRET-KEY"), std::string::npos) << file_then;
            }
            EXPECT_EQ(recorded_clear(file_then).has_value(), c.file_clear) << file_then;
        }
        const std::string file = read_file(path);
        EXPECT_NE(file.find("\n  \"min_tier\": \"A\",\n"), std::string::npos) << file;
        if (c.key_after) {
            EXPECT_NE(file.find("\n  \"api_key\": \"" + *c.key_after + "\",\n"), std::string::npos)
                << file;
        } else {
            EXPECT_EQ(file.find("SECRET-KEY"), std::string::npos) << file;
        }
        EXPECT_EQ(recorded_clear(file).has_value(), c.clear_after) << file;
        EXPECT_EQ(lines_with(rig.log, "WARN ossivane_gui: Failed to store API key in keyring: "
                                      "Platform secure storage failure: locked"),
                  c.refused ? 1u : 0u);
        expect_log_free_of_key(rig.log);
    }
}

// A first write of the file that fails does not keep the keyring from the save's key: the key the
// user typed is stored, and the one cleared deleted, as they asked; the save answers the file's
// error, and the record in memory is the one saved.
TEST(UpdateSettings, AFailedFirstWriteStillLeavesTheKeyringAsTheUserAsked) {
    const struct {
        const char* name;
        std::optional<std::string> sent;
        std::optional<std::string> cleared;
        std::optional<std::string> entry_after;
    } cases[] = {
        {"a new key", k2, none, k2},
        {"a key the user cleared", none, k1, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRig rig(keyed());
        rig.state->settings->note_key_place({k1, std::nullopt});
        rig.keyring->secret = k1;
        const auto folder = rig.dir.file("config");
        *rig.folder = folder;
        write_file(folder, "a file where the folder should be");
        RuntimeSettings sent = keyed();
        sent.api_key = c.sent;
        const Reply reply = rig.run("update_settings",
                                    c.cleared ? update_args(sent, *c.cleared) : update_args(sent));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body,
                  (folder / "settings.json").string() + ": Not a directory (os error 20)");
        EXPECT_EQ(rig.keyring->secret, c.entry_after);
        EXPECT_EQ(rig.keyring->writes + rig.keyring->removes, 1);
        EXPECT_EQ(rig.state->settings->read().api_key, c.sent);
        expect_log_free_of_key(rig.log);
    }
}

// The user clears the key and the keyring refuses to delete it: the settings file records the
// clear through every later save that carries no key, until a new key is saved, which takes its
// place in the file until the keyring holds that key alone.
TEST(UpdateSettings, AClearTheKeyringRefusesStandsUntilANewKeyIsStored) {
    CommandRig rig(keyed());
    rig.state->settings->note_key_place({k1, std::nullopt});
    rig.keyring->secret = k1;
    rig.keyring->remove_error =
        CredentialError{CredentialFault::Failure, "Platform secure storage failure: locked"};
    const auto path = rig.dir.file("settings.json");
    RuntimeSettings page = keyed();
    page.api_key.reset();

    const KeyringTime asked = keyring_time_now();
    EXPECT_EQ(rig.run("update_settings", update_args(page, *k1)).body,
              "\"Settings saved. The API key stays in the keyring for now, but it is no longer "
              "used, and the next start removes it. The keyring said: Platform secure storage "
              "failure: locked\"");
    // The clear is timed when it is made, for the next start; its own delete covers every key,
    // whatever the keyring's time of it.
    const std::optional<KeyClear> clear = recorded_clear(read_file(path));
    ASSERT_TRUE(clear && clear->at);
    EXPECT_GE(*clear->at, asked);
    EXPECT_LE(*clear->at, keyring_time_now());
    EXPECT_EQ(rig.keyring->remove_bounds, std::vector<std::optional<KeyringTime>>{std::nullopt});
    EXPECT_EQ(rig.state->settings->read().api_key, std::nullopt);
    for (const bool hidden : {true, false}) {
        page.show_tier_c = !hidden;
        EXPECT_EQ(rig.run("update_settings", update_args(page)).body, "null");
        EXPECT_EQ(recorded_clear(read_file(path)), clear);
    }
    EXPECT_EQ(rig.keyring->removes, 1);
    EXPECT_EQ(rig.keyring->reads, 0);

    std::string file_at_store;
    rig.keyring->on_call = [&](std::string_view) { file_at_store = read_file(path); };
    page.api_key = k2;
    EXPECT_EQ(rig.run("update_settings", update_args(page)).body, "null");
    EXPECT_FALSE(recorded_clear(file_at_store).has_value());
    EXPECT_NE(file_at_store.find(*k2), std::string::npos);
    const std::string file = read_file(path);
    EXPECT_FALSE(recorded_clear(file).has_value());
    EXPECT_EQ(file.find("SECRET-KEY"), std::string::npos);
    EXPECT_EQ(rig.keyring->secret, k2);
    EXPECT_EQ(rig.state->settings->key_place().clear, std::nullopt);
    expect_log_free_of_key(rig.log);
}

// A clear made with the clock set back since this run stored or read a key (a time sync, a dual
// boot): the keyring dated that key by the clock of then, or ahead of this one, and the clear is
// timed no earlier, so the next start still takes the key for one the user cleared.
TEST(UpdateSettings, AClearIsTimedNoEarlierThanTheKeysThisRunKnowsWhenTheClockWentBack) {
    enum class Known { Stored, ReadAtASave, Nothing };
    const struct {
        const char* name;
        Known known;
    } cases[] = {
        {"stored by this run", Known::Stored},
        {"read by a save of this run", Known::ReadAtASave},
        {"nothing dated", Known::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRig rig(keyed());
        const KeyringTime ahead = keyring_time_now() + 30;
        rig.keyring->secret = k1;
        RuntimeSettings page = keyed();
        page.api_key.reset();
        if (c.known == Known::ReadAtASave) {
            // The key was unknown at the start; a tier pill reads it, and the form shows it.
            rig.state->settings->replace(RuntimeSettings{}, KeyKnowledge::Unknown);
            rig.keyring->secret_changed = ahead;
            page.show_tier_b = false;
            ASSERT_EQ(rig.run("update_settings", update_args(page)).body, "null");
            ASSERT_EQ(rig.state->settings->read().api_key, k1);
            (void)rig.run("get_settings");
        } else {
            rig.state->settings->note_key_place(
                {k1, std::nullopt, c.known == Known::Stored ? std::optional(ahead) : std::nullopt});
        }
        rig.keyring->remove_error =
            CredentialError{CredentialFault::Failure, "Platform secure storage failure: locked"};
        const KeyringTime asked = keyring_time_now();
        (void)rig.run("update_settings", update_args(page, *k1));
        const std::optional<KeyClear> clear =
            recorded_clear(read_file(rig.dir.file("settings.json")));
        ASSERT_TRUE(clear && clear->at);
        if (c.known == Known::Nothing) {
            EXPECT_GE(*clear->at, asked);
            EXPECT_LE(*clear->at, keyring_time_now());
        } else {
            EXPECT_EQ(*clear->at, ahead);
        }
        // Every later save keeps that time.
        page.show_tier_a = false;
        (void)rig.run("update_settings", update_args(page));
        EXPECT_EQ(recorded_clear(read_file(rig.dir.file("settings.json"))), clear);
    }
}

// The settings form saves a new key, then, still open, the user empties its field and saves
// again: the clear names the key the form sent, which the keyring now holds, and deletes it. A
// clear that names the key the form was opened with (a form that has not sent the new key) keeps
// the new key, and the answer says it was not removed.
TEST(UpdateSettings, AClearNamingTheKeyTheLastSaveStoredDeletesIt) {
    for (const bool names_new_key : {true, false}) {
        SCOPED_TRACE(names_new_key ? "names the key sent" : "names the key first shown");
        CommandRig rig(keyed());
        rig.state->settings->note_key_place({k1, std::nullopt});
        rig.keyring->secret = k1;
        RuntimeSettings form = keyed();
        form.api_key = k2;
        EXPECT_EQ(rig.run("update_settings", update_args(form)).body, "null");
        EXPECT_EQ(rig.keyring->secret, k2);

        form.api_key.reset();
        EXPECT_EQ(rig.run("update_settings", update_args(form, *(names_new_key ? k2 : k1))).body,
                  names_new_key ? "null" : NOT_REMOVED);
        EXPECT_EQ(rig.keyring->secret, names_new_key ? none : k2);
        EXPECT_EQ(rig.keyring->removes, names_new_key ? 1 : 0);
        EXPECT_EQ(rig.state->settings->read().api_key, names_new_key ? none : k2);
        const std::string file = read_file(rig.dir.file("settings.json"));
        EXPECT_EQ(file.find("SECRET-KEY"), std::string::npos) << file;
        EXPECT_EQ(recorded_clear(file), std::nullopt) << file;
        expect_log_free_of_key(rig.log);
    }
}

// Two saves at once while the keyring is slow to take the first key: the second waits for the
// first to end, so memory, keyring and file hold the second, and so does every control channel:
// the second save's configuration took the place of the first's, which no task had taken.
TEST(UpdateSettings, OverlappingUpdatesRunOneAfterTheOther) {
    CommandRig rig(keyed());
    RuntimeSettings first = keyed();
    first.api_key = "SECRET-KEY-A";
    first.min_tier = "A";
    RuntimeSettings second = keyed();
    second.api_key = "SECRET-KEY-B";
    second.min_tier = "B";
    // The keyring answers the first write once the second has landed, or after a while: saves
    // that overlapped would leave it holding the first key.
    rig.keyring->before_write = [keyring = rig.keyring.get()](std::string_view secret) {
        if (secret == "SECRET-KEY-A") {
            (void)keyring->wait_until([&] { return keyring->secret == "SECRET-KEY-B"; },
                                      std::chrono::milliseconds(500));
        }
    };

    PendingReply one;
    PendingReply two;
    rig.start("update_settings", update_args(first), one);
    ASSERT_TRUE(rig.keyring->wait_until([&] { return rig.keyring->writes == 1; }, 10s));
    rig.start("update_settings", update_args(second), two);

    EXPECT_EQ(one.wait().body, "null");
    EXPECT_EQ(two.wait().body, "null");

    EXPECT_EQ(rig.state->settings->read(), second);
    EXPECT_EQ(rig.keyring->secret, "SECRET-KEY-B");
    EXPECT_EQ(rig.keyring->writes, 2);
    const std::string file = read_file(rig.dir.file("settings.json"));
    EXPECT_NE(file.find("\n  \"min_tier\": \"B\",\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("SECRET-KEY"), std::string::npos) << file;
    expect_configs_sent(rig, DEFAULT_WSS, second);
    expect_nothing_sent(rig);
    expect_log_free_of_key(rig.log);
}

// Every task has yet to take an earlier configuration: reconnect and a connection change both
// answer at once, and each channel ends up holding the newest configuration alone.
TEST(Reconnect, AStreamTaskThatHasNotTakenItsConfigurationHoldsUpNoCommand) {
    CommandRig rig(keyed());
    AlertConsumerConfig earlier_alert{"wss://earlier.test/api/ws/alerts", "ws", "", std::nullopt};
    ASSERT_EQ(rig.state->alert_control.try_send(earlier_alert),
              ossivane_core::Sender<AlertConsumerConfig>::TrySend::Sent);
    for (auto* control : {&rig.state->pattern_control, &rig.state->news_control}) {
        StreamConsumerConfig earlier{"wss://earlier.test", std::nullopt};
        ASSERT_EQ(control->try_send(earlier),
                  ossivane_core::Sender<StreamConsumerConfig>::TrySend::Sent);
    }

    const Reply reconnect = rig.run("reconnect");
    EXPECT_TRUE(reconnect.ok);
    EXPECT_EQ(reconnect.body, "null");
    RuntimeSettings after = keyed();
    after.api_url = "https://other.test";
    const Reply update = rig.run("update_settings", update_args(after));
    EXPECT_TRUE(update.ok) << update.body;
    EXPECT_EQ(update.body, "null");

    EXPECT_EQ(rig.state->settings->read(), after);
    expect_configs_sent(rig, "wss://other.test", after);
    expect_nothing_sent(rig);
}

TEST(SettingsCommands, DebugTextEscapesLikeTheLogShowsIt) {
    EXPECT_EQ(debug_text(std::nullopt), "None");
    EXPECT_EQ(debug_text(""), "Some(\"\")");
    EXPECT_EQ(debug_text("a\\b\"c\td\x01\x7f"
                         "é"),
              "Some(\"a\\\\b\\\"c\\td\\u{1}\\u{7f}é\")");
}
