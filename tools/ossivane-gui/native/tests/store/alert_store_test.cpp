/*
 * Tests the alert store. They cover how incoming alerts are admitted against a minimum tier and a
 * size cap, the events and wake-ups this causes, and how the list is answered and cleared. They
 * also cover how the on-disk cache is loaded and written, how a cache that failed to load is kept
 * aside under numbered names, and how the delayed background writer behaves. Store bundles the
 * shared state that handle_incoming_alert takes, so each case starts fresh. Cache tests work in a
 * TempFolder and compare exact file text and captured log lines. Writer tests step a coroutine on
 * an io_context the test drives by hand.
 */
#include "as_other_user.hpp"
#include "log_capture.hpp"
#include "result_text.hpp"
#include "shell_fixture.hpp"
#include "store/alert_store.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;
using ossivane_core::AlertTier;
using ossivane_core::testing::outcome;
using namespace std::chrono_literals;

namespace {

// Holds the four things handle_incoming_alert reads or changes, so a new Store is an empty list,
// default settings, an untaken wake and no recorded events.
struct Store {
    AlertList alerts;
    SharedSettings settings{RuntimeSettings{}};
    ossivane_core::Notify wake;
    RecordingEmitter events;

    // Reads the current settings, changes only the three fields the tests vary and replaces the
    // whole copy. The default cap of 1000 and audio on mean a test that names only a tier gets a
    // cap too large to matter.
    void set(std::string min_tier, std::uint64_t max_alerts = 1000, bool audio = true) {
        auto s = settings.read();
        s.min_tier = std::move(min_tier);
        s.max_alerts = max_alerts;
        s.audio_alerts = audio;
        settings.replace(s);
    }
    // Goes through the same entry point as live alerts, with the recording emitter, so the emitted
    // events can be checked afterwards.
    void admit(const AlertRow& row) {
        handle_incoming_alert(row, events.emitter(), alerts, settings, wake);
    }
    // Copies under the list's mutex. The order is the stored order, which is oldest first as
    // GetAlertsAnswersNewestFirst shows.
    std::vector<std::string> symbols() {
        std::lock_guard lock(alerts.m);
        std::vector<std::string> out;
        for (auto& r : alerts.rows) {
            out.push_back(r.symbol);
        }
        return out;
    }
};

} // namespace

// Only the exact strings "A" and "B" raise the threshold. Any other text, including lower case,
// empty or with a leading space, acts like "C" and keeps every tier. For example, "B" keeps tiers
// A and B but drops C, while "b" keeps C. A kept alert must give a stored row, an event and a
// wake; a dropped one must give none of the three.
TEST(AlertStore, TierThresholdIsComparedExactly) {
    struct Case {
        const char* min_tier;
        AlertTier tier;
        bool kept;
    } cases[] = {
        {"A", AlertTier::A, true}, {"A", AlertTier::B, false}, {"A", AlertTier::C, false},
        {"B", AlertTier::A, true}, {"B", AlertTier::B, true},  {"B", AlertTier::C, false},
        {"C", AlertTier::C, true}, {"b", AlertTier::C, true},  {"a", AlertTier::C, true},
        {"", AlertTier::C, true},  {" A", AlertTier::C, true},
    };
    // A fresh Store per case, so no row, event or wake carries over between cases.
    for (const auto& c : cases) {
        Store s;
        s.set(c.min_tier);
        s.admit(make_alert("X", c.tier));
        SCOPED_TRACE(std::string("min_tier=") + c.min_tier);
        EXPECT_EQ(s.symbols().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(s.events.taken().empty(), !c.kept);
        // try_take succeeds only if the wake was notified, which ties the wake to admission rather
        // than to receipt.
        EXPECT_EQ(s.wake.try_take(), c.kept);
    }
}

// The minimum tier is "C" so every tier is admitted and only the audio rule varies. "new-alert"
// always comes first with the row's JSON, and "audio-alert" with a null payload follows only for
// tier A with audio on.
TEST(AlertStore, NewAlertThenAudioAlertOnlyForTierAWithAudioOn) {
    struct Case {
        AlertTier tier;
        bool audio;
        bool audio_event;
    } cases[] = {{AlertTier::A, true, true},
                 {AlertTier::A, false, false},
                 {AlertTier::B, true, false},
                 {AlertTier::C, true, false}};
    for (const auto& c : cases) {
        Store s;
        s.set("C", 1000, c.audio);
        const auto row = make_alert("ABC", c.tier);
        s.admit(row);
        // Comparing whole vectors checks the order of the events and that no other event was sent.
        std::vector<std::pair<std::string, std::string>> expected{{"new-alert", alert_json(row)}};
        if (c.audio_event) {
            expected.emplace_back("audio-alert", "null");
        }
        EXPECT_EQ(s.events.taken(), expected);
    }
}

// With a cap of 2, A3's arrival drops A1 and the newest two remain.
TEST(AlertStore, CapRemovesExactlyOneOldestPerAdmittedAlert) {
    Store s;
    s.set("C", 2);
    for (auto sym : {"A1", "A2", "A3"}) {
        s.admit(make_alert(sym));
    }
    EXPECT_EQ(s.symbols(), (std::vector<std::string>{"A2", "A3"}));

    // A list longer than a lowered maximum keeps its length.
    Store longer;
    // Admitted under the default settings, which keep all four rows.
    for (auto sym : {"B1", "B2", "B3", "B4"}) {
        longer.admit(make_alert(sym));
    }
    // Lowering the cap to 1 does not trim at once. The next admission removes only the single
    // oldest row (B1), so four rows remain rather than one.
    longer.set("C", 1);
    longer.admit(make_alert("B5"));
    EXPECT_EQ(longer.symbols(), (std::vector<std::string>{"B2", "B3", "B4", "B5"}));
}

// A cap of zero means nothing is stored, yet the alert still produces its events and the wake.
TEST(AlertStore, MaxAlertsZeroStoresNothingButStillEmitsAndWakes) {
    Store s;
    s.set("C", 0);
    s.admit(make_alert("Z", AlertTier::A));
    EXPECT_TRUE(s.symbols().empty());
    // Two events: new-alert and audio-alert, because the row is tier A and set leaves audio on.
    EXPECT_EQ(s.events.taken().size(), 2u);
    EXPECT_TRUE(s.wake.try_take());
}

// get_alerts answers newest first while the stored rows stay oldest first, so answering does not
// reorder the list.
TEST(AlertStore, GetAlertsAnswersNewestFirst) {
    Store s;
    std::vector<AlertRow> rows{make_alert("A1"), make_alert("A2"), make_alert("A3")};
    for (auto& r : rows) {
        s.admit(r);
    }
    EXPECT_EQ(get_alerts(s.alerts), alerts_json({rows[2], rows[1], rows[0]}));
    EXPECT_EQ(s.symbols(), (std::vector<std::string>{"A1", "A2", "A3"}));
}

// Nothing there to delete is as good as a deletion, whatever the system calls the missing file.
TEST(AlertStore, ClearEmptiesTheListAndLeavesNoCache) {
    // Each arrange prepares one layout and returns the cache path to clear. The four layouts are a
    // file that exists, no file, a missing folder, and a plain file standing where the folder
    // should be. Every layout must give "ok".
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const TempFolder&)> arrange; // gives the cache path
    } cases[] = {
        {"a cache file",
         [](const TempFolder& dir) {
             write_file(dir.file("alert_cache.json"), "[]");
             return dir.file("alert_cache.json");
         }},
        {"no cache file", [](const TempFolder& dir) { return dir.file("alert_cache.json"); }},
        {"no folder", [](const TempFolder& dir) { return dir.file("gone") / "alert_cache.json"; }},
        {"a plain file where the folder should be",
         [](const TempFolder& dir) {
             write_file(dir.file("plain"), "x");
             return dir.file("plain") / "alert_cache.json";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto cache = c.arrange(dir);
        Store s;
        s.admit(make_alert("A1"));
        // The file is deleted and the in-memory list emptied in the same call.
        EXPECT_EQ(outcome(clear_alerts(s.alerts, cache)), "ok");
        EXPECT_TRUE(s.symbols().empty());
        EXPECT_FALSE(std::filesystem::exists(cache));
        // A second clear with the cache already gone must also succeed, and it still empties the
        // alert admitted in between.
        s.admit(make_alert("A2"));
        EXPECT_EQ(outcome(clear_alerts(s.alerts, cache)), "ok"); // nothing left: fine again
        EXPECT_TRUE(s.symbols().empty());
    }
}

// Only the four exact lower-case bytes "quic" match. Upper case, surrounding spaces, another
// protocol and the empty string all fail.
TEST(AlertStore, QuicIsExactlyFourLowerCaseBytes) {
    EXPECT_TRUE(is_quic_protocol("quic"));
    for (auto p : {"QUIC", " quic", "quic ", "ws", ""}) {
        EXPECT_FALSE(is_quic_protocol(p)) << p;
    }
}

// ---- loading the cache ----

namespace {

// Builds n tier-B rows named S0 to S(n-1), with a third argument that rises by one from a fixed
// base. For example, numbered(3) gives S0, S1 and S2 at base, base+1 and base+2.
std::vector<AlertRow> numbered(int n) {
    std::vector<AlertRow> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back(make_alert("S" + std::to_string(i), AlertTier::B, 1'765'700'000 + i));
    }
    return rows;
}

// Wraps a temp folder as a ConfigFolder callable that always reports that folder.
ConfigFolder folder_of(const TempFolder& dir) {
    return [p = dir.path()] { return std::optional<std::filesystem::path>(p); };
}

} // namespace

// A cache that cannot be found loads as an empty list with no log line. The reported path still
// points into the given folder, so later writes go there.
TEST(AlertCacheLoad, MissingFileIsSilent) {
    struct Case {
        const char* name;
        const char* folder; // under the test's folder
        bool plain_file;    // a plain file in the folder's place
    } cases[] = {
        {"no file", "", false},
        {"no folder", "gone", false},
        {"a plain file where the folder should be", "plain", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // An empty name means the test folder itself; otherwise the named subfolder is used.
        const auto folder = *c.folder ? dir.file(c.folder) : dir.path();
        if (c.plain_file) {
            // The "folder" becomes a plain file, so the cache path runs through a file and cannot
            // be opened, yet the load must stay silent.
            write_file(folder, "x");
        }
        LogCapture log;
        auto loaded = load_alert_cache([&] { return std::optional(folder); });
        EXPECT_EQ(loaded.path, folder / "alert_cache.json");
        EXPECT_TRUE(loaded.alerts.empty());
        EXPECT_TRUE(log.lines().empty());
    }
}

// When the callback yields no folder, the path is the bare relative name, resolved against the
// working folder.
TEST(AlertCacheLoad, NoConfigFolderReadsTheBareNameInTheWorkingFolder) {
    auto loaded = load_alert_cache([] { return std::optional<std::filesystem::path>(); });
    EXPECT_EQ(loaded.path, std::filesystem::path("alert_cache.json"));
}

// The load reverses the file's order. The file's first record, S0, ends up last, and its last
// record, S149, ends up first. All 150 records are kept even though writes keep only 100.
TEST(AlertCacheLoad, FileNewestFirstBecomesListOldestFirstWhateverItsLength) {
    TempFolder dir;
    const auto rows = numbered(150); // newest first, as written
    write_file(dir.file("alert_cache.json"), alerts_json(rows));
    LogCapture log;
    auto loaded = load_alert_cache(folder_of(dir));
    // ASSERT rather than EXPECT, so front() and back() are never reached on an empty list.
    ASSERT_EQ(loaded.alerts.size(), 150u);
    EXPECT_EQ(loaded.alerts.front().symbol, "S149");
    EXPECT_EQ(loaded.alerts.back().symbol, "S0");
    const auto path = dir.file("alert_cache.json").string();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO ossivane_gui: Loaded 150 cached alerts from " + path});
}

// Every case must give an empty list and exactly one log line. An empty array is a successful load
// of zero and logs INFO. Syntax errors, trailing text, a non-array and a missing field are logged
// as corrupt. Invalid UTF-8 is reported as a read failure instead.
TEST(AlertCacheLoad, BadFilesGiveAnEmptyListAndOneWarning) {
    const std::string one = alert_json(make_alert("A1"));
    struct Case {
        std::string name;
        std::string content;
        std::string expected_prefix;
    } cases[] = {
        {"empty array", "  []\n", "INFO ossivane_gui: Loaded 0 cached alerts from "},
        {"trailing", "[" + one + "] x", "WARN ossivane_gui: Corrupt alert cache at "},
        {"not an array", one, "WARN ossivane_gui: Corrupt alert cache at "},
        {"unterminated", "[" + one, "WARN ossivane_gui: Corrupt alert cache at "},
        {"empty file", "", "WARN ossivane_gui: Corrupt alert cache at "},
        {"missing key", "[" + one + ",{\"symbol\":\"B\"}]",
         "WARN ossivane_gui: Corrupt alert cache at "},
        {"invalid utf-8", "[\"\xff\"]", "WARN ossivane_gui: Failed to read alert cache "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        write_file(dir.file("alert_cache.json"), c.content);
        LogCapture log;
        auto loaded = load_alert_cache(folder_of(dir));
        EXPECT_TRUE(loaded.alerts.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        // rfind(prefix, 0) can match only at position 0, so comparing the result to 0 is a
        // starts-with check.
        EXPECT_EQ(
            log.lines()[0].rfind(c.expected_prefix + dir.file("alert_cache.json").string(), 0), 0u)
            << log.lines()[0];
        if (c.name == "invalid utf-8") {
            EXPECT_TRUE(log.lines()[0].ends_with(": stream did not contain valid UTF-8"));
        }
        // The second record has only a symbol, so the message must name the missing field and its
        // position.
        if (c.name == "missing key") {
            EXPECT_NE(log.lines()[0].find("missing field `timestamp` at line 1 column"),
                      std::string::npos)
                << log.lines()[0];
        }
    }
}

// A folder at the cache's name cannot be read as a file. The warning carries the system's text and
// error number.
TEST(AlertCacheLoad, UnreadableFileWarnsWithTheSystemText) {
    TempFolder dir;
    std::filesystem::create_directory(dir.file("alert_cache.json"));
    LogCapture log;
    EXPECT_TRUE(load_alert_cache(folder_of(dir)).alerts.empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WARN ossivane_gui: Failed to read alert cache " +
                                       dir.file("alert_cache.json").string() +
                                       ": Is a directory (os error 21)"});
}

// ---- writing the cache ----

TEST(AlertCacheWrite, KeepsTheNewestHundredNewestFirst) {
    // The list holds S0 to S149, oldest first. The write keeps the last 100 reversed, so the file
    // runs from S149 down to S50.
    TempFolder dir;
    AlertList list;
    auto rows = numbered(150); // S0 oldest
    for (auto& r : rows) {
        list.rows.push_back(r);
    }
    write_alert_cache(dir.file("alert_cache.json"), list);
    // rbegin() to rbegin()+100 covers S149 down to S50, the newest hundred in file order.
    std::vector<AlertRow> expected(rows.rbegin(), rows.rbegin() + 100);
    EXPECT_EQ(read_file(dir.file("alert_cache.json")), alerts_json(expected));
}

// Each missing level of the folder is created with owner-only permissions (rwx, 0700), and a write
// that succeeds logs nothing.
TEST(AlertCacheWrite, FirstWriteCreatesThePrivateFolder) {
    TempFolder dir;
    AlertList list;
    list.rows.push_back(make_alert("A1"));
    LogCapture log;
    const auto folder = dir.file("config") / "ossivane-gui";
    write_alert_cache(folder / "alert_cache.json", list);
    EXPECT_EQ(read_file(folder / "alert_cache.json"), alerts_json({make_alert("A1")}));
    // Both created levels are checked, not only the innermost one.
    for (const auto& made : {dir.file("config"), folder}) {
        EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all)
            << made;
    }
    EXPECT_TRUE(log.lines().empty());

    // A folder that cannot be made: the write is logged and nothing is made.
    write_file(dir.file("plain"), "x");
    // The path runs through a plain file, so creating the folder fails. The failure is only
    // logged, and nothing is created.
    write_alert_cache(dir.file("plain") / "sub" / "alert_cache.json", list);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WARN ossivane_gui: Failed to write alert cache: " +
                                       (dir.file("plain") / "sub" / "alert_cache.json").string() +
                                       ": Not a directory (os error 20)"});
}

namespace {

// Before each step ("write" or "clear") one more alert arrives; each step reports what it left
// (the cache's content, or the clear's outcome) and what it logged.
std::string run_cache_steps(const std::filesystem::path& cache, AlertList& list,
                            const std::vector<std::string>& steps) {
    // Collects one line per step, followed by that step's log lines, so the order of files and
    // warnings across steps shows in a single string.
    std::string report;
    int n = 0;
    for (const auto& step : steps) {
        LogCapture log;
        // Alert A<k> arrives before step k. A write after earlier writes therefore sees every
        // alert not removed by a clear.
        list.rows.push_back(make_alert("A" + std::to_string(++n)));
        if (step == "write") {
            write_alert_cache(cache, list);
            report += "write: " + read_file(cache) + "\n";
        } else {
            // The clear's line records its outcome text, how many rows remain and whether the
            // cache file still exists.
            const std::string cleared = outcome(clear_alerts(list, cache));
            report += "clear: " + cleared + ", " + std::to_string(list.rows.size()) + " alerts, " +
                      (std::filesystem::exists(cache) ? "cache there" : "cache gone") + "\n";
        }
        report += log.all();
    }
    return report;
}

} // namespace

// One bad record among 1,000 alerts: the load gives nothing, as it must, and the first write
// keeps the file aside instead of putting the new list over the 999 good alerts.
TEST(AlertCacheWrite, CacheThatFailedToLoadIsKeptAsideOnceBeforeItIsReplaced) {
    // The file holds 1,000 good records plus one that lacks fields, so the whole load fails. An
    // older .bad copy is already present.
    TempFolder dir;
    const auto cache = dir.file("alert_cache.json");
    const auto kept = dir.file("alert_cache.json.bad");
    std::string text = alerts_json(numbered(1000));
    // text.size() - 1 is the closing bracket, so the bad record becomes the array's last element.
    text.insert(text.size() - 1, R"(,{"symbol":"BAD"})");
    write_file(cache, text);
    write_file(kept, "an older kept copy");
    for (const auto& copy : {cache, kept}) {
        // Made readable by all, so the checks below can show that the kept copies become owner
        // read/write only.
        std::filesystem::permissions(copy, static_cast<std::filesystem::perms>(0644));
    }
    EXPECT_TRUE(load_alert_cache(folder_of(dir)).alerts.empty());
    // Loading alone never moves or changes a cache that failed to load.
    EXPECT_EQ(read_file(cache), text); // untouched until written

    AlertList list;
    list.rows.push_back(make_alert("NEW"));
    LogCapture log;
    // The first write moves the failed cache to .bad, shifts the older .bad to .bad.1, makes both
    // 0600 and then writes the new list, logging one line per move.
    write_alert_cache(cache, list);
    EXPECT_EQ(read_file(kept), text);
    EXPECT_EQ(read_file(dir.file("alert_cache.json.bad.1")), "an older kept copy");
    for (const auto& copy : {kept, dir.file("alert_cache.json.bad.1")}) {
        EXPECT_EQ(std::filesystem::status(copy).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << copy;
    }
    EXPECT_EQ(read_file(cache), alerts_json({make_alert("NEW")}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"WARN ossivane_gui: " + cache.string() +
                                            " failed to load and is kept as " + kept.string(),
                                        "WARN ossivane_gui: The earlier copy is kept as " +
                                            kept.string() + ".1"}));

    // Once: the next write replaces the cache it wrote and leaves the kept copy alone.
    list.rows.push_back(make_alert("NEWER"));
    write_alert_cache(cache, list);
    EXPECT_EQ(read_file(kept), text);
    // Still two lines, so the second write set nothing aside.
    EXPECT_EQ(log.lines().size(), 2u);
}

// A cache left by a run under sudo (root's) that fails to load cannot be made private by the
// user: the first write or clear keeps it aside as it is and the log says so and why; every
// write and clear after it works, and the alerts reach disk.
TEST(AlertCacheWrite, AnotherUsersCacheThatFailedToLoadNeverStopsTheWrites) {
    // Skips when this environment cannot run code as the second account.
    if (const auto why = cannot_run_as_other_user(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // mode is the failed cache's permissions. Mode 0644 lets the other user read and parse it;
    // mode 0400 makes the read itself fail.
    struct Case {
        const char* name;
        unsigned mode;
        bool earlier_copy;        // root's too, readable by all
        const char* load_warning; // the start of the load's line, before the path
        std::vector<std::string> steps;
    } cases[] = {
        {"readable by all, written first",
         0644,
         true,
         "WARN ossivane_gui: Corrupt alert cache at ",
         {"write", "write", "clear", "write"}},
        {"root's alone, cleared first",
         0400,
         false,
         "WARN ossivane_gui: Failed to read alert cache ",
         {"clear", "write", "clear", "write"}},
    };
    const std::string not_private = " could not be made private: Operation not permitted (os "
                                    "error 1)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto folder = dir.file("ossivane-gui");
        const auto cache = folder / "alert_cache.json";
        const auto kept = folder / "alert_cache.json.bad";
        std::filesystem::create_directory(folder);
        // "[{" never parses, so both cases fail to load.
        write_file(cache, "[{");
        if (c.earlier_copy) {
            write_file(kept, "an older kept copy");
            std::filesystem::permissions(kept, static_cast<std::filesystem::perms>(0644));
        }
        std::filesystem::permissions(cache, static_cast<std::filesystem::perms>(c.mode));
        // 0711 lets the other user pass through the temp folder without listing it.
        std::filesystem::permissions(dir.path(), static_cast<std::filesystem::perms>(0711));
        // The other user owns the folder and can rename and create entries in it. The files inside
        // stay the test's own, which the checks show is uid 0.
        ASSERT_EQ(::chown(folder.c_str(), OTHER_USER, OTHER_GROUP), 0);

        // Runs the load, then the steps, as the other user. The load's report ends with "--" so
        // the two parts can be split afterwards.
        const auto run = run_as_other_user([&] {
            std::string report;
            AlertList list;
            {
                LogCapture log;
                const auto loaded = load_alert_cache([&] { return std::optional(folder); });
                report += std::to_string(loaded.alerts.size()) + " loaded\n" + log.all() + "--\n";
            }
            return report + run_cache_steps(cache, list, c.steps);
        });
        // The run itself may report that it could not take place, which also skips the test.
        if (run.outcome == OtherUserRun::Outcome::Skipped) {
            GTEST_SKIP() << run.text;
        }
        ASSERT_EQ(run.outcome, OtherUserRun::Outcome::Ran) << run.text;

        const auto load_end = run.text.find("--\n");
        ASSERT_NE(load_end, std::string::npos) << run.text;
        const std::string load = run.text.substr(0, load_end);
        EXPECT_TRUE(load.starts_with("0 loaded\n" + (c.load_warning + cache.string() + ": ")))
            << load;
        // Two newlines: the "0 loaded" line and exactly one warning line.
        EXPECT_EQ(std::count(load.begin(), load.end(), '\n'), 2) << load;
        // The first write or clear logs the move to .bad and any shift to .bad.1. It then logs
        // that each kept copy cannot be made private, because only the copy's owner may change its
        // permissions.
        std::string set_aside = "WARN ossivane_gui: " + cache.string() +
                                " failed to load and is kept as " + kept.string() + "\n";
        if (c.earlier_copy) {
            set_aside += "WARN ossivane_gui: The earlier copy is kept as " + kept.string() + ".1\n";
        }
        set_aside += "WARN ossivane_gui: " + kept.string() + not_private + "\n";
        if (c.earlier_copy) {
            set_aside += "WARN ossivane_gui: " + kept.string() + ".1" + not_private + "\n";
        }
        const std::string cleared = "clear: ok, 0 alerts, cache gone\n";
        // For write first, the steps go A1 written, then A2 and A1, then a clear of A1 to A3, then
        // A4 alone. For clear first, A1 is cleared, A2 is written, A2 and A3 are cleared, then A4
        // is written.
        const std::string expected =
            c.steps[0] == "write"
                ? "write: " + alerts_json({make_alert("A1")}) + "\n" + set_aside +
                      "write: " + alerts_json({make_alert("A2"), make_alert("A1")}) + "\n" +
                      cleared + "write: " + alerts_json({make_alert("A4")}) + "\n"
                : cleared + set_aside + "write: " + alerts_json({make_alert("A2")}) + "\n" +
                      cleared + "write: " + alerts_json({make_alert("A4")}) + "\n";
        EXPECT_EQ(run.text.substr(load_end + 3), expected);

        // The copies as the other run left them; the cache the user's own and private.
        struct stat st {};
        // The kept copy is still uid 0 with its first mode and content, so it was moved, not
        // rewritten.
        ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        EXPECT_EQ(read_file(kept), "[{");
        if (c.earlier_copy) {
            ASSERT_EQ(::lstat((kept.string() + ".1").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            EXPECT_EQ(read_file(kept.string() + ".1"), "an older kept copy");
        }
        // The final cache belongs to the other user with mode 0600.
        ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, OTHER_USER);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Once the cache has failed to load, a clear keeps it as .bad with owner read/write only instead
// of deleting it, logs one line and still answers ok.
TEST(AlertStore, ClearKeepsACacheThatFailedToLoadAside) {
    TempFolder dir;
    const auto cache = dir.file("alert_cache.json");
    write_file(cache, "[{");
    EXPECT_TRUE(load_alert_cache(folder_of(dir)).alerts.empty());
    Store s;
    LogCapture log;
    EXPECT_EQ(outcome(clear_alerts(s.alerts, cache)), "ok");
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(read_file(dir.file("alert_cache.json.bad")), "[{");
    EXPECT_EQ(std::filesystem::status(dir.file("alert_cache.json.bad")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(log.lines().size(), 1u);
}

// A cache the clear cannot take away would bring the cleared alerts back at the next start: the
// clear fails naming the file and the reason, and leaves the list and the file as they were.
TEST(AlertStore, ClearThatCannotRemoveTheCacheSaysWhyAndKeepsTheAlerts) {
    TempFolder dir;
    const auto cache = dir.file("alert_cache.json");
    // A non-empty folder at the cache's name cannot be deleted as a file.
    std::filesystem::create_directories(cache / "x"); // a folder with files in the cache's place
    Store s;
    s.admit(make_alert("A1"));
    LogCapture log;
    // The outcome names the path and the system reason. The list keeps A1 and nothing is logged,
    // so the failure reaches the caller only through the result.
    EXPECT_EQ(outcome(clear_alerts(s.alerts, cache)),
              "Failed to delete alert cache " + cache.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(s.symbols(), std::vector<std::string>{"A1"});
    EXPECT_TRUE(std::filesystem::exists(cache / "x"));
    EXPECT_TRUE(log.lines().empty());
}

// A folder the user made at one of the kept copies' names, with files in it, is passed over and
// left as it is: the write or clear that keeps the failed cache aside goes on, as does every one
// after it, and the next start loads the alerts written last. With a folder at every kept name
// the failed cache is not kept, and still nothing is refused.
TEST(AlertCacheWrite, FolderAmongTheKeptCopiesNeverStopsAWriteOrAClear) {
    // Five kept names exist, .bad and .bad.1 to .bad.4, and some of them are occupied by user
    // folders. With a folder at 3, kept 0, 1 and 2 move to .bad.1, .bad.2 and .bad.4, and the old
    // .bad.4 ("kept 4") is deleted. With a folder at 4, they move to .bad.1 to .bad.3, and kept 3
    // is deleted.
    struct Case {
        std::vector<int> folders_at;
        // An empty string marks a name where the user's folder must remain untouched.
        std::array<const char*, 5> after;     // each kept name's content; "" a folder
        // fmt::runtime is needed because these strings are not compile-time format strings. {0}
        // becomes the cache path.
        std::vector<std::string_view> logged; // with the cache's path for {0}
    } cases[] = {
        {{3},
         {"[{", "kept 0", "kept 1", "", "kept 2"},
         {"{0}.bad.3 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1, {0}.bad.2 and {0}.bad.4",
          "The oldest kept copy ({0}.bad.4) is deleted: no other name is free"}},
        {{4},
         {"[{", "kept 0", "kept 1", "kept 2", ""},
         {"{0}.bad.4 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1 to {0}.bad.3",
          "The oldest kept copy ({0}.bad.3) is deleted: no other name is free"}},
        {{0, 1, 2, 3, 4},
         {"", "", "", "", ""},
         {"{0}.bad is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.1 is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.2 is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.3 is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.4 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is not kept: {0}.bad to {0}.bad.4 are all in the way"}},
    };
    for (const auto& c : cases) {
        // Each layout is run twice, once with a write keeping the failed cache aside and once with
        // a clear doing it.
        for (const std::string first : {"write", "clear"}) {
            SCOPED_TRACE(
                fmt::format("folders at {}, {} first", fmt::join(c.folders_at, " "), first));
            TempFolder dir;
            const auto cache = dir.file("alert_cache.json");
            const auto kept = [&](int age) {
                return std::filesystem::path(cache.string() + ".bad" +
                                             (age == 0 ? "" : "." + std::to_string(age)));
            };
            write_file(cache, "[{");
            for (int age = 0; age < 5; ++age) {
                if (std::ranges::find(c.folders_at, age) != c.folders_at.end()) {
                    std::filesystem::create_directories(kept(age) / "photos");
                    write_file(kept(age) / "photos" / "the user's", "keep me");
                } else {
                    write_file(kept(age), "kept " + std::to_string(age));
                }
            }
            ASSERT_TRUE(load_alert_cache(folder_of(dir)).alerts.empty());

            AlertList list;
            const std::string report = run_cache_steps(
                cache, list, {first, first == "write" ? "clear" : "write", "write"});
            std::string set_aside;
            for (const auto line : c.logged) {
                set_aside +=
                    "WARN ossivane_gui: " + fmt::format(fmt::runtime(line), cache.string()) + "\n";
            }
            const std::string cleared = "clear: ok, 0 alerts, cache gone\n";
            // For write first, A1 is written, A1 and A2 are cleared and A3 is written alone. For
            // clear first, A1 is cleared, A2 is written, then A3 and A2 are written.
            EXPECT_EQ(report, first == "write"
                                  ? "write: " + alerts_json({make_alert("A1")}) + "\n" + set_aside +
                                        cleared + "write: " + alerts_json({make_alert("A3")}) + "\n"
                                  : cleared + set_aside + "write: " +
                                        alerts_json({make_alert("A2")}) + "\n" + "write: " +
                                        alerts_json({make_alert("A3"), make_alert("A2")}) + "\n");
            for (int age = 0; age < 5; ++age) {
                const std::string after = c.after[static_cast<std::size_t>(age)];
                if (after.empty()) {
                    EXPECT_EQ(read_file(kept(age) / "photos" / "the user's"), "keep me");
                } else {
                    EXPECT_EQ(read_file(kept(age)), after) << age;
                }
            }
            // Six entries: the cache and the five kept names. No sixth kept name is ever made.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 6);
            LogCapture quiet;
            // The next start finds the last write: A3 alone, or A3 with A2.
            EXPECT_EQ(load_alert_cache(folder_of(dir)).alerts.size(), first == "write" ? 1u : 2u);
        }
    }
}

namespace {

// The writer on a context driven by the test, with a short injected delay.
struct WriterRig {
    // The test owns the io_context, so the writer runs only inside poll() or run_until().
    TempFolder dir;
    boost::asio::io_context io;
    // Shared because the writer coroutine holds these too.
    std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
    std::shared_ptr<ossivane_core::Notify> wake = std::make_shared<ossivane_core::Notify>();
    ossivane_core::WatchSender<bool> shutdown;
    // Set by co_spawn's completion handler whether the coroutine returned or threw.
    bool ended = false;

    explicit WriterRig(std::chrono::milliseconds delay) {
        // The watch starts at false. The rig keeps the sender and hands the receiver to the
        // writer.
        auto [tx, rx] = ossivane_core::make_watch(false);
        shutdown = std::move(tx);
        boost::asio::co_spawn(io, alert_cache_writer(path(), rx, wake, alerts, delay),
                              [this](std::exception_ptr) { ended = true; });
    }
    std::filesystem::path path() const { return dir.file("alert_cache.json"); }
    // Takes the list's mutex, as the store's own readers in this file do.
    void add(const AlertRow& r) {
        std::lock_guard lock(alerts->m);
        alerts->rows.push_back(r);
    }
    // Runs the writer until `done` holds; false when it does not within `limit`, so a writer
    // that stops answering fails the test instead of hanging it.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // run_one_for waits at most the remaining time for one handler, and done() is checked
        // again after each one.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= decltype(left)::zero()) {
                return false;
            }
            io.run_one_for(left);
        }
        return true;
    }
    bool run_until_ended() {
        return run_until([this] { return ended; });
    }
    bool run_until_written() {
        return run_until([this] { return std::filesystem::exists(path()); });
    }
};

} // namespace

// Three wake-ups sent before the writer runs become one write after the delay, and the writer
// keeps running.
TEST(AlertCacheWriter, WakeUpsCoalesceIntoOneDelayedWrite) {
    WriterRig rig(20ms);
    // Lets the writer start and reach its wait for a wake.
    rig.io.poll();
    const auto a1 = make_alert("A1");
    rig.add(a1);
    rig.wake->notify_one();
    rig.wake->notify_one();
    rig.wake->notify_one();
    rig.io.poll();
    EXPECT_FALSE(std::filesystem::exists(rig.path())); // still in its delay
    ASSERT_TRUE(rig.run_until_written());
    EXPECT_EQ(read_file(rig.path()), alerts_json({a1}));
    // No wake is left over to trigger a second write.
    EXPECT_FALSE(rig.wake->try_take()); // the three wake-ups were one
    rig.io.poll();
    EXPECT_FALSE(rig.ended);
}

// A shutdown during the delay does not cut it short. The write still happens, then the final flush
// is logged and the writer ends.
TEST(AlertCacheWriter, ShutdownDuringTheDelayStillWritesThenFlushesAndEnds) {
    WriterRig rig(100ms);
    LogCapture log;
    rig.io.poll();
    const auto a1 = make_alert("A1");
    rig.add(a1);
    rig.wake->notify_one();
    rig.io.poll();
    rig.shutdown.send(true);
    rig.io.poll();
    EXPECT_FALSE(rig.ended); // the delay is not cut short
    ASSERT_TRUE(rig.run_until_ended());
    EXPECT_EQ(read_file(rig.path()), alerts_json({a1}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "INFO ossivane_gui: Alert cache writer: final flush on shutdown"});
}

// A change of the watch that still reads false is not a shutdown, so the writer neither writes nor
// ends.
TEST(AlertCacheWriter, ShutdownChangeThatReadsFalseKeepsWaiting) {
    WriterRig rig(1ms);
    rig.io.poll();
    rig.shutdown.send(false);
    rig.io.poll();
    EXPECT_FALSE(rig.ended);
    EXPECT_FALSE(std::filesystem::exists(rig.path()));
}

// With no wake pending, shutdown does not wait out the one-hour delay. The final flush writes the
// empty list at once.
TEST(AlertCacheWriter, ExitRightAfterStartWritesAnEmptyArray) {
    WriterRig rig(1h);
    rig.io.poll();
    rig.shutdown.send(true);
    ASSERT_TRUE(rig.run_until_ended());
    EXPECT_EQ(read_file(rig.path()), "[]");
}

// The clear empties the list before the delayed write copies it, so the write stores "[]" rather
// than A1.
TEST(AlertCacheWriter, ClearDuringAPendingWriteStoresAnEmptyArray) {
    WriterRig rig(20ms);
    rig.io.poll();
    rig.add(make_alert("A1"));
    rig.wake->notify_one();
    rig.io.poll();
    ASSERT_EQ(outcome(clear_alerts(*rig.alerts, rig.path())), "ok");
    ASSERT_TRUE(rig.run_until_written());
    EXPECT_EQ(read_file(rig.path()), "[]");
}

// A clear that arrives while a write holds its copy of the list waits for that write and then
// deletes its file: the cleared alerts do not come back.
TEST(AlertCacheWrite, ClearDuringAWriteIsNotUndoneByIt) {
    // The third argument is called once the write holds its copy of the list. Here it signals
    // copied, then blocks until go, so the clear starts in the middle of a write.
    TempFolder dir;
    const auto path = dir.file("alert_cache.json");
    AlertList list;
    list.rows.push_back(make_alert("A1"));
    std::promise<void> copied;
    std::promise<void> go;
    std::jthread writer([&] {
        write_alert_cache(path, list, [&] {
            copied.set_value();
            go.get_future().wait_for(10s);
        });
    });
    ASSERT_EQ(copied.get_future().wait_for(10s), std::future_status::ready);
    // Runs the clear on its own thread, since it may have to wait for the blocked write.
    auto cleared =
        std::async(std::launch::async, [&] { return outcome(clear_alerts(list, path)); });
    // Time for a clear that does not wait for the write to finish first.
    cleared.wait_for(200ms);
    go.set_value();
    writer.join();
    // The clear finishes only after the write and answers ok. The missing file shows it deleted
    // what the write left.
    ASSERT_EQ(cleared.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cleared.get(), "ok");
    EXPECT_FALSE(std::filesystem::exists(path));
    // Reads the rows under the list's mutex; the clear must have emptied them.
    std::lock_guard lock(list.m);
    EXPECT_TRUE(list.rows.empty());
}
