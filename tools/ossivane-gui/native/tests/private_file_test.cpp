/*
 * Checks create_private_folder and replace_file_atomically against a real temporary folder.
 * Folders, including missing parents, come out with mode 0700, and a replaced file holds only the
 * last content with mode 0600 and no leftover temporary file. Failures return the system's text
 * with its errno number and leave the earlier file and folder contents as they were. Each test
 * makes its own TempFolder, and the helpers read back the content, permission bits and entry
 * counts.
 */
#include "private_file.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace ossivane_gui {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable
        // buffer; it returns the folder it created.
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
    // Only the permission bits are compared, so the file type bits don't get into the 0700 or 0600
    // checks.
    return st.st_mode & 0777;
}

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(PrivateFile, FoldersAreCreatedPrivateAndFilesReplacedWhole) {
    TempFolder tmp;
    const auto folder = tmp.path / "a" / "b";
    ASSERT_EQ(create_private_folder(folder), std::nullopt);
    EXPECT_EQ(mode_of(tmp.path / "a"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(create_private_folder(folder), std::nullopt); // already there

    const auto file = folder / "x.json";
    ASSERT_EQ(replace_file_atomically(file, "first, longer content"), std::nullopt);
    ASSERT_EQ(replace_file_atomically(file, "second"), std::nullopt);
    EXPECT_EQ(read_text(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(entries_in(folder), 1u); // no temporary file left behind
}

TEST(PrivateFile, FailuresGiveTheSystemTextAndLeaveNoTrace) {
    TempFolder tmp;
    const auto blocker = tmp.path / "plain";
    ASSERT_EQ(replace_file_atomically(blocker, "x"), std::nullopt);
    EXPECT_EQ(create_private_folder(blocker / "sub"), "Not a directory (os error 20)");
    EXPECT_EQ(replace_file_atomically(tmp.path / "missing" / "x.json", "x"),
              "No such file or directory (os error 2)");

    fs::create_directory(tmp.path / "dir.json");
    EXPECT_EQ(replace_file_atomically(tmp.path / "dir.json", "x"), "Is a directory (os error 21)");
    // Only plain and dir.json remain, so none of the failed calls left a temporary file behind.
    EXPECT_EQ(entries_in(tmp.path), 2u);
}

TEST(PrivateFile, FailedWriteLeavesThePreviousFileWhole) {
    TempFolder tmp;
    const auto file = tmp.path / "settings.json";
    ASSERT_EQ(replace_file_atomically(file, "old content"), std::nullopt);

    // A file size limit makes the write itself fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // With 16 bytes allowed, writing 4096 fails with EFBIG. SIGXFSZ is ignored above, so the
    // process isn't killed and the write returns the error instead.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto error = replace_file_atomically(file, std::string(4096, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    // The old limit is restored before any check, so reading the file and removing the folder
    // aren't limited.
    EXPECT_EQ(error, "File too large (os error 27)");
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(entries_in(tmp.path), 1u);
}

} // namespace
} // namespace ossivane_gui
