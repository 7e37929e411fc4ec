#include "log_capture.hpp"
#include "settings/private_file.hpp"

#include "result_text.hpp"
#include <chrono>
#include <csignal>
#include <fcntl.h>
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

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "ossivane-file-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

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
    EXPECT_EQ(entries_in(folder), 1u); // no temporary file left behind
}

TEST(PrivateFile, FailuresNameTheFileGiveTheSystemTextAndLeaveNoTrace) {
    TempFolder tmp;
    const auto blocker = tmp.path / "plain";
    ASSERT_EQ(outcome(replace_file_atomically(blocker, "x")), "ok");
    EXPECT_EQ(outcome(create_private_folder(blocker / "sub")), "Not a directory (os error 20)");
    EXPECT_EQ(outcome(create_folder_of(blocker / "sub" / "x.json")),
              (blocker / "sub" / "x.json").string() + ": Not a directory (os error 20)");
    const auto missing = tmp.path / "missing" / "x.json";
    EXPECT_EQ(outcome(replace_file_atomically(missing, "x")),
              missing.string() + ": No such file or directory (os error 2)");

    fs::create_directory(tmp.path / "dir.json");
    EXPECT_EQ(outcome(replace_file_atomically(tmp.path / "dir.json", "x")),
              (tmp.path / "dir.json").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(entries_in(tmp.path), 2u);
}

TEST(PrivateFile, FailedWriteLeavesThePreviousFileWhole) {
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    ASSERT_EQ(outcome(replace_file_atomically(file, "old content")), "ok");

    // A file size limit makes the write itself fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto error = outcome(replace_file_atomically(file, std::string(4096, 'n')));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_EQ(error, file.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(entries_in(tmp.path), 1u);
}

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(PrivateFile, SavesThroughASymbolicLinkReplaceTheFileItPointsAt) {
    TempFolder tmp;
    fs::create_directory(tmp.path / "real");
    const auto target = tmp.path / "real" / "settings.json";
    write_text(target, "old values");
    const auto hop = tmp.path / "hop.json";
    const auto link = tmp.path / "settings.json";
    fs::create_symlink("real/settings.json", hop); // relative, resolved beside the link
    fs::create_symlink(hop, link);

    ASSERT_EQ(outcome(replace_file_atomically(link, "new values")), "ok");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(hop));
    EXPECT_EQ(read_text(target), "new values");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries_in(tmp.path / "real"), 1u);

    // A link to a file not made yet: the first save creates it and keeps the link.
    const auto dangling = tmp.path / "cache.json";
    fs::create_symlink(tmp.path / "real" / "cache.json", dangling);
    ASSERT_EQ(outcome(replace_file_atomically(dangling, "[]")), "ok");
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(read_text(tmp.path / "real" / "cache.json"), "[]");
}

// A loop, or a chain longer than the kernel follows, has no file at its end: the write fails
// naming the path, and every link stays as it was.
TEST(PrivateFile, LinkLoopsAndOverlongChainsFailAndReplaceNothing) {
    struct Case {
        const char* name;
        int links; // a chain of this many links to a file; 0: a loop of two
        bool written;
    } cases[] = {{"loop", 0, false}, {"40 hops", 40, true}, {"41 hops", 41, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const auto path = tmp.path / "settings.json";
        if (c.links == 0) {
            fs::create_symlink("loopb", path);
            fs::create_symlink("settings.json", tmp.path / "loopb");
        } else {
            write_text(tmp.path / "real", "old");
            fs::path next = "real";
            for (int i = c.links - 1; i > 0; --i) {
                const std::string name = "hop" + std::to_string(i);
                fs::create_symlink(next, tmp.path / name);
                next = name;
            }
            fs::create_symlink(next, path);
        }
        const std::size_t entries = entries_in(tmp.path);
        const auto result = outcome(replace_file_atomically(path, "new"));
        if (c.written) {
            EXPECT_EQ(result, "ok");
            EXPECT_EQ(read_text(tmp.path / "real"), "new");
        } else {
            EXPECT_EQ(result, path.string() + ": Too many levels of symbolic links (os error 40)");
            if (c.links != 0) {
                EXPECT_EQ(read_text(tmp.path / "real"), "old");
            }
        }
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(entries_in(tmp.path), entries);
    }
}

void write_text_with_mode(const fs::path& p, std::string_view text, unsigned mode) {
    write_text(p, text);
    fs::permissions(p, static_cast<fs::perms>(mode));
}

// Six files in a row fail to load, each written readable by all (an older version's file may
// hold a key): every copy is kept 0600, the newest as ".bad", the four before it numbered, and
// the sixth drops the first. The log names what is kept and what is dropped.
TEST(PrivateFile, FailedFilesAreKeptPrivateFiveAtMost) {
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    const std::string bad = file.string() + ".bad";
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
        for (int age = 0; age < 5; ++age) {
            const fs::path kept = age == 0 ? bad : bad + "." + std::to_string(age);
            if (age > round) {
                EXPECT_FALSE(fs::exists(kept)) << kept;
                continue;
            }
            EXPECT_EQ(read_text(kept), "values " + std::to_string(round - age)) << kept;
            EXPECT_EQ(mode_of(kept), 0600u) << kept;
        }
    }
    EXPECT_EQ(entries_in(tmp.path), 6u);
}

// Copies move up only as far as the first free number, so nothing past a gap is touched; a copy
// an older version left readable by all is made private as it moves.
TEST(PrivateFile, EarlierCopiesMoveUpToTheFirstGap) {
    TempFolder tmp;
    const auto file = tmp.path / "alert_cache.json";
    const std::string bad = file.string() + ".bad";
    write_text_with_mode(bad, "older", 0644);
    write_text_with_mode(bad + ".2", "oldest", 0644);
    write_text(file, "[{");
    keep_when_replaced(file);
    ASSERT_EQ(outcome(replace_file_atomically(file, "[]")), "ok");
    EXPECT_EQ(read_text(bad), "[{");
    EXPECT_EQ(read_text(bad + ".1"), "older");
    EXPECT_EQ(mode_of(bad + ".1"), 0600u);
    EXPECT_EQ(read_text(bad + ".2"), "oldest");
    EXPECT_EQ(mode_of(bad + ".2"), 0644u);
}

// The file that failed to load is gone before the save (the user removed it): the save writes
// the new file and keeps nothing, and earlier copies stay as they were.
TEST(PrivateFile, MarkedFileRemovedBeforeTheSaveKeepsNothing) {
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    write_text(file.string() + ".bad", "earlier");
    write_text(file, "{ broken");
    keep_when_replaced(file);
    fs::remove(file);
    LogCapture log;
    ASSERT_EQ(outcome(replace_file_atomically(file, "first")), "ok");
    EXPECT_EQ(read_text(file), "first");
    EXPECT_EQ(read_text(file.string() + ".bad"), "earlier");
    EXPECT_EQ(entries_in(tmp.path), 2u);
    EXPECT_TRUE(log.lines().empty());

    // The mark went with the file: the next save replaces what the first one wrote.
    ASSERT_EQ(outcome(replace_file_atomically(file, "second")), "ok");
    EXPECT_EQ(read_text(file.string() + ".bad"), "earlier");
    EXPECT_EQ(entries_in(tmp.path), 2u);
}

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
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    remove_stale_temp_files(target);
    ::close(held);

    EXPECT_FALSE(fs::exists(tmp.path / ".settings.json.a1B2c3"));
    EXPECT_TRUE(fs::exists(in_progress));
    for (const auto& name : others) {
        EXPECT_TRUE(fs::exists(tmp.path / name)) << name;
    }
    EXPECT_EQ(read_text(target), "values");
}

TEST(PrivateFile, SavesKilledAtAnyPointLeaveNothingAfterTheNextStart) {
    TempFolder tmp;
    const auto target = tmp.path / "alert_cache.json";
    const std::string content(1 << 20, 'a');
    ASSERT_EQ(outcome(replace_file_atomically(target, content)), "ok");
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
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
    remove_stale_temp_files(target);
    EXPECT_EQ(entries_in(tmp.path), 1u);
    EXPECT_EQ(read_text(target), content);
}

} // namespace
} // namespace ossivane_gui
