/*
 * Tests the private-file helpers on real temporary folders: folder creation, atomic replacement,
 * keeping failed files as ".bad" copies, and cleaning up after killed saves. Results are turned
 * into text by outcome, which gives "ok" or the error message, and logged lines are caught with
 * LogCapture. keep_when_replaced marks a file so that the next replace_file_atomically keeps the
 * old file as ".bad" and moves earlier copies up through ".bad.1" to ".bad.4". The helpers below
 * put things at those names and read back what is there. Some tests reach failure paths through a
 * file size limit, a sticky shared folder entered as another user, or forked children killed
 * mid-save.
 */
#include "as_other_user.hpp"
#include "log_capture.hpp"
#include "settings/private_file.hpp"

#include "result_text.hpp"
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>

#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ossivane_core::testing::outcome;
using ossivane_gui::testing::LogCapture;

namespace ossivane_gui {
namespace {

namespace fs = std::filesystem;

// A new, uniquely named folder under the system temporary directory, removed with everything in it
// when the test ends.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "ossivane-file-XXXXXX").string();
        // mkdtemp fills in the six X's within the buffer itself and returns that buffer, which is
        // why the pattern is kept in a mutable string.
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the nine permission bits. stat follows symbolic links, so for a link this is the target's
// mode. If stat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Counts every entry, hidden ones included; the iterator skips "." and "..". Tests use it to show
// that no temporary file was left behind.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Both the intermediate and the final folder get mode 0700, and a second call on an existing
// folder succeeds. Replacing longer content with shorter leaves no tail of the old text, and the
// file ends up 0600.
TEST(PrivateFile, FoldersAreCreatedPrivateAndFilesReplacedWhole) {
    TempFolder tmp;
    const auto folder = tmp.path / "a" / "b";
    ASSERT_EQ(outcome(create_private_folder(folder)), "ok");
    EXPECT_EQ(mode_of(tmp.path / "a"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(outcome(create_private_folder(folder)), "ok"); // already there

    const auto file = folder / "x.json";
    ASSERT_EQ(outcome(replace_file_atomically(file, "first, longer content")), "ok");
    ASSERT_EQ(outcome(replace_file_atomically(file, "second")), "ok");
    EXPECT_EQ(read_text(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
    // Only x.json: the temporary file used for the write was renamed or removed.
    EXPECT_EQ(entries_in(folder), 1u); // no temporary file left behind
}

// A plain file standing where a folder should be, a missing parent, and a folder at the file's own
// name each give the system's text with its errno number. create_private_folder's message carries
// no path, while create_folder_of and replace_file_atomically put the path first.
TEST(PrivateFile, FailuresNameTheFileGiveTheSystemTextAndLeaveNoTrace) {
    TempFolder tmp;
    const auto blocker = tmp.path / "plain";
    ASSERT_EQ(outcome(replace_file_atomically(blocker, "x")), "ok");
    // Making the folder fails with ENOTDIR because "plain" is a file, and the message has no path
    // before it.
    EXPECT_EQ(outcome(create_private_folder(blocker / "sub")), "Not a directory (os error 20)");
    EXPECT_EQ(outcome(create_folder_of(blocker / "sub" / "x.json")),
              (blocker / "sub" / "x.json").string() + ": Not a directory (os error 20)");
    const auto missing = tmp.path / "missing" / "x.json";
    EXPECT_EQ(outcome(replace_file_atomically(missing, "x")),
              missing.string() + ": No such file or directory (os error 2)");

    fs::create_directory(tmp.path / "dir.json");
    EXPECT_EQ(outcome(replace_file_atomically(tmp.path / "dir.json", "x")),
              (tmp.path / "dir.json").string() + ": Is a directory (os error 21)");
    // Only "plain" and "dir.json": none of the failed writes left a temporary file.
    EXPECT_EQ(entries_in(tmp.path), 2u);
}

// A write that stops part-way must leave the old file and the folder exactly as they were.
TEST(PrivateFile, FailedWriteLeavesThePreviousFileWhole) {
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    ASSERT_EQ(outcome(replace_file_atomically(file, "old content")), "ok");

    // A file size limit makes the write itself fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // The current limit is saved so it can be put back right after the one write, before the
    // checks read any files.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Once SIGXFSZ is ignored, passing this 16-byte soft limit makes write fail with EFBIG instead
    // of ending the process.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // 4096 bytes, well past the limit, so the write into the temporary file fails.
    const auto error = outcome(replace_file_atomically(file, std::string(4096, 'n')));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_EQ(error, file.string() + ": File too large (os error 27)");
    // The old content survives whole and the failed temporary file is gone, leaving one entry.
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(entries_in(tmp.path), 1u);
}

// Creates or truncates the file through any link and writes the text without changing line
// endings; it gives no error report.
void write_text(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

// settings.json is an absolute link to hop.json, which is a relative link to real/settings.json. A
// save through the first link must replace the final target and keep both links in place.
TEST(PrivateFile, SavesThroughASymbolicLinkReplaceTheFileItPointsAt) {
    TempFolder tmp;
    fs::create_directory(tmp.path / "real");
    const auto target = tmp.path / "real" / "settings.json";
    write_text(target, "old values");
    const auto hop = tmp.path / "hop.json";
    const auto link = tmp.path / "settings.json";
    fs::create_symlink("real/settings.json", hop); // relative, resolved beside the link
    // An absolute path, unlike the relative hop, so both kinds of link are followed.
    fs::create_symlink(hop, link);

    ASSERT_EQ(outcome(replace_file_atomically(link, "new values")), "ok");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(hop));
    EXPECT_EQ(read_text(target), "new values");
    // The file the links lead to now has mode 0600, even though write_text made it with the
    // default mode.
    EXPECT_EQ(mode_of(target), 0600u);
    // The temporary file was made beside the target inside "real", not beside the link.
    EXPECT_EQ(entries_in(tmp.path / "real"), 1u);

    // A link to a file not made yet: the first save creates it and keeps the link.
    const auto dangling = tmp.path / "cache.json";
    // The link points at a name that does not exist yet.
    fs::create_symlink(tmp.path / "real" / "cache.json", dangling);
    ASSERT_EQ(outcome(replace_file_atomically(dangling, "[]")), "ok");
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(read_text(tmp.path / "real" / "cache.json"), "[]");
}

// A loop, or a chain longer than the kernel follows, has no file at its end: the write fails
// naming the path, and every link stays as it was.
TEST(PrivateFile, LinkLoopsAndOverlongChainsFailAndReplaceNothing) {
    // One link layout to save through, and whether the save should get through to a file.
    struct Case {
        const char* name;
        int links; // a chain of this many links to a file; 0: a loop of two
        // Whether the save should succeed and write the real file.
        bool written;
    } cases[] = {{"loop", 0, false}, {"40 hops", 40, true}, {"41 hops", 41, false}};
    // With 40 links the write gets through and with 41 it fails with ELOOP; Linux follows at most
    // 40 links while resolving a path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const auto path = tmp.path / "settings.json";
        if (c.links == 0) {
            // settings.json points to loopb and loopb points back to settings.json, so neither
            // name ever reaches a file.
            fs::create_symlink("loopb", path);
            fs::create_symlink("settings.json", tmp.path / "loopb");
        } else {
            write_text(tmp.path / "real", "old");
            fs::path next = "real";
            // Builds the chain backwards from "real". For links = 3: hop2 -> real, then hop1 ->
            // hop2, and after the loop settings.json -> hop1, which makes three links.
            for (int i = c.links - 1; i > 0; --i) {
                const std::string name = "hop" + std::to_string(i);
                fs::create_symlink(next, tmp.path / name);
                next = name;
            }
            fs::create_symlink(next, path);
        }
        // Counted before the save, so the check at the end shows the save added and removed
        // nothing.
        const std::size_t entries = entries_in(tmp.path);
        const auto result = outcome(replace_file_atomically(path, "new"));
        if (c.written) {
            EXPECT_EQ(result, "ok");
            EXPECT_EQ(read_text(tmp.path / "real"), "new");
        } else {
            EXPECT_EQ(result, path.string() + ": Too many levels of symbolic links (os error 40)");
            // A loop has no real file to check.
            if (c.links != 0) {
                EXPECT_EQ(read_text(tmp.path / "real"), "old");
            }
        }
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(entries_in(tmp.path), entries);
    }
}

// Sets the mode exactly as given after writing, so the umask does not matter.
void write_text_with_mode(const fs::path& p, std::string_view text, unsigned mode) {
    write_text(p, text);
    fs::permissions(p, static_cast<fs::perms>(mode));
}

// Six files in a row fail to load, each written readable by all (an older version's file may
// hold a key): every copy is kept 0600, the newest as ".bad", the four before it numbered, and
// the sixth drops the first. The log names what is kept and what is dropped.
TEST(PrivateFile, FailedFilesAreKeptPrivateFiveAtMost) {
    // Each round writes a fresh 0644 file, marks it and saves. Every existing copy moves up one
    // name, and in the last round the copy at .bad.4 is deleted.
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    const std::string bad = file.string() + ".bad";
    // The expected lines for each round, without the WARN prefix. By round 4 all five names are
    // full, so round 5 adds the deletion line.
    const std::vector<std::vector<std::string>> logged = {
        {file.string() + " failed to load and is kept as " + bad},
        {file.string() + " failed to load and is kept as " + bad,
         "The earlier copy is kept as " + bad + ".1"},
        {file.string() + " failed to load and is kept as " + bad,
         "The 2 earlier copies are kept as " + bad + ".1 to " + bad + ".2"},
        {file.string() + " failed to load and is kept as " + bad,
         "The 3 earlier copies are kept as " + bad + ".1 to " + bad + ".3"},
        {file.string() + " failed to load and is kept as " + bad,
         "The 4 earlier copies are kept as " + bad + ".1 to " + bad + ".4"},
        {file.string() + " failed to load and is kept as " + bad,
         "The 4 earlier copies are kept as " + bad + ".1 to " + bad + ".4",
         "The oldest kept copy (" + bad + ".4) is deleted: at most 5 copies are kept"},
    };
    // The file is marked again in every round, because a save uses up the mark.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        write_text_with_mode(file, "values " + std::to_string(round), 0644);
        keep_when_replaced(file);
        LogCapture log;
        ASSERT_EQ(outcome(replace_file_atomically(file, "new")), "ok");
        std::vector<std::string> expected;
        for (const auto& line : logged[round]) {
            expected.push_back("WARN ossivane_gui: " + line);
        }
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(read_text(file), "new");
        // Age 0 is .bad. The copy at age a holds the contents from round minus a; in round 5,
        // .bad.4 holds "values 1" because "values 0" was dropped.
        for (int age = 0; age < 5; ++age) {
            const fs::path kept = age == 0 ? bad : bad + "." + std::to_string(age);
            // Names past the current round have not been filled yet.
            if (age > round) {
                EXPECT_FALSE(fs::exists(kept)) << kept;
                continue;
            }
            EXPECT_EQ(read_text(kept), "values " + std::to_string(round - age)) << kept;
            EXPECT_EQ(mode_of(kept), 0600u) << kept;
        }
    }
    // The saved file and its five copies.
    EXPECT_EQ(entries_in(tmp.path), 6u);
}

// Copies move up only as far as the first free number, so nothing past a gap is touched; a copy
// an older version left readable by all is made private as it moves.
TEST(PrivateFile, EarlierCopiesMoveUpToTheFirstGap) {
    TempFolder tmp;
    const auto file = tmp.path / "alert_cache.json";
    const std::string bad = file.string() + ".bad";
    // .bad.1 is free, so .bad moves there and the shift stops; .bad.2 keeps its 0644 mode, which
    // shows it was never touched.
    write_text_with_mode(bad, "older", 0644);
    write_text_with_mode(bad + ".2", "oldest", 0644);
    write_text(file, "[{");
    keep_when_replaced(file);
    ASSERT_EQ(outcome(replace_file_atomically(file, "[]")), "ok");
    EXPECT_EQ(read_text(bad), "[{");
    EXPECT_EQ(read_text(bad + ".1"), "older");
    // Moved copies are made private, even though they were written readable by all.
    EXPECT_EQ(mode_of(bad + ".1"), 0600u);
    EXPECT_EQ(read_text(bad + ".2"), "oldest");
    EXPECT_EQ(mode_of(bad + ".2"), 0644u);
}

// What a test puts at a name beside the file, or finds there: a plain file's content, nothing, or
// one of these, none of them a copy the program made.
constexpr std::string_view FOLDER = "<folder with a file>";
constexpr std::string_view LINK = "<dangling link>";
constexpr std::string_view PIPE = "<named pipe>";

// An empty string leaves the name free. A failed ASSERT here returns only from put.
void put(const fs::path& p, std::string_view what) {
    if (what.empty()) {
        return;
    }
    if (what == FOLDER) {
        fs::create_directory(p);
        write_text(p / "the user's", "keep me");
    } else if (what == LINK) {
        // A relative link to "nowhere", which does not exist.
        fs::create_symlink("nowhere", p);
    } else if (what == PIPE) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    } else {
        write_text(p, what);
    }
}

// The reverse of put. lstat reports a link as itself rather than its target, and a missing name
// gives "", matching put's empty. A folder or link that was altered reads back as "changed", so
// the test can see that it was touched.
std::string found_at(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        return "";
    }
    if (S_ISDIR(st.st_mode)) {
        return entries_in(p) == 1 && read_text(p / "the user's") == "keep me" ? std::string(FOLDER)
                                                                              : "<folder, changed>";
    }
    if (S_ISLNK(st.st_mode)) {
        return fs::read_symlink(p) == "nowhere" ? std::string(LINK) : "<link, changed>";
    }
    if (S_ISFIFO(st.st_mode)) {
        return std::string(PIPE);
    }
    // A plain file is reported by its content.
    return read_text(p);
}

using KeptLayout = std::array<std::string_view, 5>; // ".bad", ".bad.1" .. ".bad.4"

fs::path kept_name(const fs::path& file, int age) {
    return file.string() + ".bad" + (age == 0 ? "" : "." + std::to_string(age));
}

// Log lines and errors with the file's path for {0}.
std::string with_path(std::string_view text, const fs::path& file) {
    // runtime is needed because the text is not a compile-time format string; every {0} becomes
    // the path.
    return fmt::format(fmt::runtime(text), file.string());
}

// Something that is not a copy the program made (a folder with files, a link, a pipe) at a kept
// name is passed over and left as it is, with a line naming it: the copies move past it, the
// newest copy sits at the first usable name, the oldest goes only when no usable name is free,
// and the save goes on. With every name in the way the failed file is not kept, and the save
// still goes on.
TEST(PrivateFile, WhatIsInTheWayOfTheKeptCopiesIsPassedOverAndLeftAlone) {
    // A short alias so the rows fit on one line.
    constexpr std::string_view F = FOLDER;
    // One arrangement of the five kept names before the save, what should be at each name
    // afterwards, and the log lines expected in order. For example, with a folder at .bad.3 and
    // every name full, c4 at .bad.4 is deleted, c2 skips the folder to reach .bad.4, and the
    // failed file takes .bad.
    struct Case {
        const char* name;
        KeptLayout before;
        KeptLayout after; // "failed" is the file that failed to load
        // Lines with {0} standing for the file's path and no WARN prefix.
        std::vector<std::string_view> logged;
    } cases[] = {
        {"a folder at .bad.3, all names taken",
         {"c0", "c1", "c2", F, "c4"},
         {"failed", "c0", "c1", F, "c2"},
         {"{0}.bad.3 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1, {0}.bad.2 and {0}.bad.4",
          "The oldest kept copy ({0}.bad.4) is deleted: no other name is free"}},
        {"a folder at .bad.3, .bad.4 free",
         {"c0", "c1", "c2", F, ""},
         {"failed", "c0", "c1", F, "c2"},
         {"{0}.bad.3 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1, {0}.bad.2 and {0}.bad.4"}},
        {"a folder at .bad.4, all names taken",
         {"c0", "c1", "c2", "c3", F},
         {"failed", "c0", "c1", "c2", F},
         {"{0}.bad.4 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1 to {0}.bad.3",
          "The oldest kept copy ({0}.bad.3) is deleted: no other name is free"}},
        {"a folder at .bad: the newest copy goes to .bad.1",
         {F, "c1", "c2", "c3", "c4"},
         {F, "failed", "c1", "c2", "c3"},
         {"{0}.bad is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad.1",
          "The 3 earlier copies are kept as {0}.bad.2 to {0}.bad.4",
          "The oldest kept copy ({0}.bad.4) is deleted: no other name is free"}},
        {"a folder before the first free name",
         {"c0", "c1", F, "", ""},
         {"failed", "c0", F, "c1", ""},
         {"{0}.bad.2 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 2 earlier copies are kept as {0}.bad.1 and {0}.bad.3"}},
        {"a folder past the first free name is not in the way",
         {"c0", "", "", F, ""},
         {"failed", "c0", "", F, ""},
         {"{0} failed to load and is kept as {0}.bad", "The earlier copy is kept as {0}.bad.1"}},
        {"a dangling link at .bad.1",
         {"c0", LINK, "", "", ""},
         {"failed", LINK, "c0", "", ""},
         {"{0}.bad.1 is passed over and left as it is: a symbolic link is not a kept copy",
          "{0} failed to load and is kept as {0}.bad", "The earlier copy is kept as {0}.bad.2"}},
        {"a dangling link at .bad, nothing else",
         {LINK, "", "", "", ""},
         {LINK, "failed", "", "", ""},
         {"{0}.bad is passed over and left as it is: a symbolic link is not a kept copy",
          "{0} failed to load and is kept as {0}.bad.1"}},
        {"a named pipe at .bad.4, all names taken",
         {"c0", "c1", "c2", "c3", PIPE},
         {"failed", "c0", "c1", "c2", PIPE},
         {"{0}.bad.4 is passed over and left as it is: only a plain file is a kept copy",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1 to {0}.bad.3",
          "The oldest kept copy ({0}.bad.3) is deleted: no other name is free"}},
        {"one copy among four things in the way: it makes room for the newer",
         {F, LINK, "c2", F, PIPE},
         {F, LINK, "failed", F, PIPE},
         {"{0}.bad is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.1 is passed over and left as it is: a symbolic link is not a kept copy",
          "{0}.bad.3 is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.4 is passed over and left as it is: only a plain file is a kept copy",
          "{0} failed to load and is kept as {0}.bad.2",
          "The oldest kept copy ({0}.bad.2) is deleted: no other name is free"}},
        {"every name in the way",
         {F, LINK, F, PIPE, F},
         {F, LINK, F, PIPE, F},
         {"{0}.bad is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.1 is passed over and left as it is: a symbolic link is not a kept copy",
          "{0}.bad.2 is passed over and left as it is: a folder is not a kept copy",
          "{0}.bad.3 is passed over and left as it is: only a plain file is a kept copy",
          "{0}.bad.4 is passed over and left as it is: a folder is not a kept copy",
          "{0} failed to load and is not kept: {0}.bad to {0}.bad.4 are all in the way"}},
    };
    // Each case gets a fresh folder and a marked "failed" file. It is saved once and checked, then
    // saved again to show that nothing more is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const auto file = tmp.path / "settings.json";
        write_text(file, "failed");
        keep_when_replaced(file);
        for (int age = 0; age < 5; ++age) {
            put(kept_name(file, age), c.before[static_cast<std::size_t>(age)]);
        }
        LogCapture log;
        const auto saved = outcome(replace_file_atomically(file, "new"));
        std::vector<std::string> expected;
        for (const auto line : c.logged) {
            expected.push_back("WARN ossivane_gui: " + with_path(line, file));
        }
        EXPECT_EQ(log.lines(), expected);
        // Starts at 1 for the saved file itself; every name that is not empty adds one.
        std::size_t there = 1;
        for (int age = 0; age < 5; ++age) {
            const auto after = c.after[static_cast<std::size_t>(age)];
            EXPECT_EQ(found_at(kept_name(file, age)), after) << age;
            there += after.empty() ? 0 : 1;
        }
        EXPECT_EQ(entries_in(tmp.path), there); // nothing else, no temporary file
        EXPECT_EQ(saved, "ok");
        EXPECT_EQ(read_text(file), "new");
        // The mark is used up: the next save keeps nothing more.
        LogCapture again;
        // A second save without a new mark.
        ASSERT_EQ(outcome(replace_file_atomically(file, "newer")), "ok");
        EXPECT_TRUE(again.lines().empty());
        EXPECT_EQ(entries_in(tmp.path), there);
    }
}

// In a shared folder with the sticky bit, root's copies will not move or go for another user, as
// an immovable file will not for anyone: each is passed over and left as it is, with a line
// naming it and the system's reason, and the save goes on, also with no name left. Only the
// failed file itself unmovable (a save could not replace it either) refuses the save.
TEST(PrivateFile, CopiesThatWillNotMoveOrGoArePassedOverToo) {
    using testing::OTHER_GROUP;
    using testing::OTHER_USER;
    // Skips, with the reason given, when the test cannot switch to the other user here.
    if (const auto why = testing::cannot_run_as_other_user(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr std::string_view ROOTS = "root's "; // a copy that stays root's; the rest the user's
    struct Case {
        const char* name;
        // Whether the marked file itself stays root's. Under the sticky bit the other user can
        // then neither replace it nor move it away.
        bool failed_file_roots;
        KeptLayout before;
        KeptLayout after;
        std::vector<std::string_view> logged;
        // The expected save error with {0} for the path; empty means the save should succeed.
        std::string_view error;
    } cases[] = {
        {"root's copy at .bad.2 will not move",
         false,
         {"c0", "c1", "root's c2", "c3", "c4"},
         {"failed", "c0", "root's c2", "c1", "c3"},
         {"{0}.bad.2 is passed over and left as it is: it could not be moved to {0}.bad.3: "
          "Operation not permitted (os error 1)",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1, {0}.bad.3 and {0}.bad.4",
          "The oldest kept copy ({0}.bad.4) is deleted: no other name is free"},
         ""},
        {"root's copy at .bad will not move: the newest copy takes .bad.1",
         false,
         {"root's c0", "c1", "c2", "c3", "c4"},
         {"root's c0", "failed", "c1", "c2", "c3"},
         {"{0}.bad is passed over and left as it is: it could not be moved to {0}.bad.1: "
          "Operation not permitted (os error 1)",
          "{0} failed to load and is kept as {0}.bad.1",
          "The 3 earlier copies are kept as {0}.bad.2 to {0}.bad.4",
          "The oldest kept copy ({0}.bad.4) is deleted: no other name is free"},
         ""},
        {"root's copy at .bad.1 will not move to the free .bad.2: the newer one moves there",
         false,
         {"c0", "root's c1", "", "", ""},
         {"failed", "root's c1", "c0", "", ""},
         {"{0}.bad.1 is passed over and left as it is: it could not be moved to {0}.bad.2: "
          "Operation not permitted (os error 1)",
          "{0} failed to load and is kept as {0}.bad", "The earlier copy is kept as {0}.bad.2"},
         ""},
        {"root's copy at .bad.4 will not go",
         false,
         {"c0", "c1", "c2", "c3", "root's c4"},
         {"failed", "c0", "c1", "c2", "root's c4"},
         {"{0}.bad.4 is passed over and left as it is: it could not be deleted: Operation not "
          "permitted (os error 1)",
          "{0} failed to load and is kept as {0}.bad",
          "The 3 earlier copies are kept as {0}.bad.1 to {0}.bad.3",
          "The oldest kept copy ({0}.bad.3) is deleted: no other name is free"},
         ""},
        {"every copy root's",
         false,
         {"root's c0", "root's c1", "root's c2", "root's c3", "root's c4"},
         {"root's c0", "root's c1", "root's c2", "root's c3", "root's c4"},
         {"{0}.bad.4 is passed over and left as it is: it could not be deleted: Operation not "
          "permitted (os error 1)",
          "{0}.bad.3 is passed over and left as it is: it could not be deleted: Operation not "
          "permitted (os error 1)",
          "{0}.bad.2 is passed over and left as it is: it could not be deleted: Operation not "
          "permitted (os error 1)",
          "{0}.bad.1 is passed over and left as it is: it could not be deleted: Operation not "
          "permitted (os error 1)",
          "{0}.bad is passed over and left as it is: it could not be deleted: Operation not "
          "permitted (os error 1)",
          "{0} failed to load and is not kept: {0}.bad to {0}.bad.4 are all in the way"},
         ""},
        {"the failed file root's",
         true,
         {"", "", "", "", ""},
         {"", "", "", "", ""},
         {},
         "{0} to {0}.bad: Operation not permitted (os error 1)"},
    };
    // Each case builds a sticky shared folder, sets owners, and runs the mark and the save as the
    // other user, who gets back the outcome followed by the log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const auto shared = tmp.path / "shared";
        fs::create_directory(shared);
        // 0711 lets the other user pass through the temporary folder without listing it. 01777 on
        // the shared folder is writable by all with the sticky bit, so the other user can rename
        // or delete only the files it owns.
        fs::permissions(tmp.path, static_cast<fs::perms>(0711));
        fs::permissions(shared, static_cast<fs::perms>(01777));
        const auto file = shared / "settings.json";
        // Everything is handed to the other user except content starting with "root's ", which
        // keeps the test's own owner.
        const auto put_owned = [&](const fs::path& p, std::string_view what) {
            write_text(p, what);
            if (!what.starts_with(ROOTS)) {
                ASSERT_EQ(::chown(p.c_str(), OTHER_USER, OTHER_GROUP), 0);
            }
        };
        put_owned(file, c.failed_file_roots ? "root's failed" : "failed");
        for (int age = 0; age < 5; ++age) {
            if (const auto what = c.before[static_cast<std::size_t>(age)]; !what.empty()) {
                put_owned(kept_name(file, age), what);
            }
        }
        // The mark is set inside the run as well, in the same process that saves.
        const auto run = testing::run_as_other_user([&] {
            keep_when_replaced(file);
            LogCapture log;
            const std::string saved = outcome(replace_file_atomically(file, "new"));
            // One text, the outcome line followed by every log line, compared whole.
            return saved + "\n" + log.all();
        });
        // The helper may still find at run time that it cannot switch users.
        if (run.outcome == testing::OtherUserRun::Outcome::Skipped) {
            GTEST_SKIP() << run.text;
        }
        ASSERT_EQ(run.outcome, testing::OtherUserRun::Outcome::Ran) << run.text;
        std::string expected = (c.error.empty() ? "ok" : with_path(c.error, file)) + "\n";
        for (const auto line : c.logged) {
            expected += "WARN ossivane_gui: " + with_path(line, file) + "\n";
        }
        EXPECT_EQ(run.text, expected);
        std::size_t there = 1;
        for (int age = 0; age < 5; ++age) {
            const auto after = c.after[static_cast<std::size_t>(age)];
            EXPECT_EQ(found_at(kept_name(file, age)), after) << age;
            there += after.empty() ? 0 : 1;
        }
        EXPECT_EQ(entries_in(shared), there);
        // New content on success; otherwise the marked file is left unchanged.
        EXPECT_EQ(read_text(file), c.error.empty()       ? "new"
                                   : c.failed_file_roots ? "root's failed"
                                                         : "failed");
    }
}

// The file that failed to load is gone before the save (the user removed it): the save writes
// the new file and keeps nothing, and earlier copies stay as they were.
TEST(PrivateFile, MarkedFileRemovedBeforeTheSaveKeepsNothing) {
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    write_text(file.string() + ".bad", "earlier");
    write_text(file, "{ broken");
    keep_when_replaced(file);
    // The file is removed after it is marked, so there is nothing to keep.
    fs::remove(file);
    LogCapture log;
    ASSERT_EQ(outcome(replace_file_atomically(file, "first")), "ok");
    EXPECT_EQ(read_text(file), "first");
    EXPECT_EQ(read_text(file.string() + ".bad"), "earlier");
    EXPECT_EQ(entries_in(tmp.path), 2u);
    EXPECT_TRUE(log.lines().empty());

    // The mark went with the file: the next save replaces what the first one wrote.
    ASSERT_EQ(outcome(replace_file_atomically(file, "second")), "ok");
    // The earlier .bad was not moved by either save.
    EXPECT_EQ(read_text(file.string() + ".bad"), "earlier");
    EXPECT_EQ(entries_in(tmp.path), 2u);
}

// Only hidden names of the form ".settings.json." plus six letters or digits count as leftovers.
// ".bak", ".ab12" and ".ab-123" differ in length or characters, and the other two have a different
// file name or no leading dot, so all of them are left alone. A leftover that is locked belongs to
// a save still running and stays.
TEST(PrivateFile, StartUpRemovesOnlyTheLeftoversOfKilledSaves) {
    TempFolder tmp;
    const auto target = tmp.path / "settings.json";
    write_text(target, "values");
    write_text(tmp.path / ".settings.json.a1B2c3", "killed mid-write");
    const auto in_progress = tmp.path / ".settings.json.Zz9Yy8";
    write_text(in_progress, "being written");
    const std::vector<std::string> others = {".settings.json.bak", ".settings.json.ab12",
                                             ".settings.json.ab-123", ".alert_cache.json.a1B2c3",
                                             "settings.json.a1B2c3"};
    for (const auto& name : others) {
        write_text(tmp.path / name, "not ours to remove");
    }

    // A save still running holds the lock on its file.
    const int held = ::open(in_progress.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An exclusive flock on a separate descriptor, held while the cleanup runs, the way a live
    // save would hold it.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Runs while the lock is held, so the locked name must survive.
    remove_stale_temp_files(target);
    ::close(held);

    EXPECT_FALSE(fs::exists(tmp.path / ".settings.json.a1B2c3"));
    EXPECT_TRUE(fs::exists(in_progress));
    for (const auto& name : others) {
        EXPECT_TRUE(fs::exists(tmp.path / name)) << name;
    }
    EXPECT_EQ(read_text(target), "values");
}

// Each child saves 1 MiB in a loop until it is killed. The delay grows from 200 to 3050
// microseconds over the 20 rounds so that the kills land at different points of a save. After the
// cleanup, only the target may remain, and it must be whole.
TEST(PrivateFile, SavesKilledAtAnyPointLeaveNothingAfterTheNextStart) {
    TempFolder tmp;
    const auto target = tmp.path / "alert_cache.json";
    const std::string content(1 << 20, 'a');
    ASSERT_EQ(outcome(replace_file_atomically(target, content)), "ok");
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop; SIGKILL is its only end.
        if (child == 0) {
            for (;;) {
                (void)replace_file_atomically(target, content);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 150 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // The cleanup that runs at start-up removes whatever temporary files the killed saves left.
    remove_stale_temp_files(target);
    EXPECT_EQ(entries_in(tmp.path), 1u);
    // Every save writes the same content, so a target holding anything else would show a save that
    // was not atomic.
    EXPECT_EQ(read_text(target), content);
}

} // namespace
} // namespace ossivane_gui
