#include "settings/private_file.hpp"

#include "runtime/log.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ossivane_gui {
namespace {

// A file descriptor closed on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// 0, or the error number that stopped the write.
int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// "<file>: <system text>": a message box or log line says which file, not only what went wrong.
std::string file_error_text(const std::filesystem::path& file, int error_number) {
    return fmt::format("{}: {}", file.string(), os_error_text(error_number));
}

// A move of one file to another name that failed: both names, as either may be the one at fault.
std::string move_error_text(const std::filesystem::path& from, const std::filesystem::path& to,
                            int error_number) {
    return fmt::format("{} to {}: {}", from.string(), to.string(), os_error_text(error_number));
}

constexpr std::string_view TEMP_SUFFIX = ".XXXXXX";

std::string temp_prefix(const std::filesystem::path& target) {
    // Appended piece by piece: g++ 12 warns falsely (-Wstringop-overflow) on "." + name + ".".
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += '.';
    return prefix;
}

// What mkostemp puts in place of the six X.
bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + TEMP_SUFFIX.size() - 1 || !name.starts_with(prefix)) {
        return false;
    }
    for (char c : name.substr(prefix.size())) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int MAX_LINK_HOPS = 40;

// The file a chain of symbolic links ends at (the path itself when it is no link); a link
// pointing at a missing file gives that file's path, so the first save creates it. A loop, or
// a chain past 40 hops, has no such file: replacing any link of it would break the chain.
Result<std::filesystem::path> final_link_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ELOOP) {
                break;
            }
            return current;
        }
        if (!S_ISLNK(st.st_mode)) {
            return current;
        }
        if (hop == MAX_LINK_HOPS) {
            break;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
            return current;
        }
        std::filesystem::path next(std::string(buffer, static_cast<std::size_t>(n)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return ossivane_core::fail(file_error_text(path, ELOOP));
}

// Files that are there but failed to load, by the path their loader used.
struct FailedLoads {
    std::mutex m;
    std::set<std::string> paths;
};
FailedLoads& failed_loads() {
    static FailedLoads loads;
    return loads;
}

std::string failed_load_key(const std::filesystem::path& path) {
    return path.lexically_normal().string();
}

// Copies of files that failed to load, beside them: "<name>.bad" the newest, then "<name>.bad.1"
// up to "<name>.bad.4", so a second failure never silently takes the first one's place.
constexpr int KEPT_COPIES = 5;

std::filesystem::path kept_copy(const std::filesystem::path& target, int age) {
    // Appended piece by piece, as in temp_prefix.
    std::string kept = target.string();
    kept += ".bad";
    if (age > 0) {
        kept += '.';
        kept += std::to_string(age);
    }
    return kept;
}

// A file kept aside may hold a key from an older version: only the user may read it. The error
// is the system's reason when the mode cannot be changed (another user's file).
Result<void> make_private(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return ossivane_core::fail(os_error_text(errno));
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
        return ossivane_core::fail(os_error_text(errno));
    }
    return {};
}

// What a kept copy's name holds. Only a plain file there is a copy we made, so only a plain
// file is ours to move or delete; anything else is in the way, and why.
enum class Holds { Nothing, OurCopy, InTheWay };
struct AtName {
    Holds holds;
    std::string why; // in the way: why
};

AtName look_at(const std::filesystem::path& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        return errno == ENOENT ? AtName{Holds::Nothing, {}}
                               : AtName{Holds::InTheWay, os_error_text(errno)};
    }
    if (S_ISREG(st.st_mode)) {
        return {Holds::OurCopy, {}};
    }
    if (S_ISDIR(st.st_mode)) {
        return {Holds::InTheWay, "a folder is not a kept copy"};
    }
    if (S_ISLNK(st.st_mode)) {
        return {Holds::InTheWay, "a symbolic link is not a kept copy"};
    }
    return {Holds::InTheWay, "only a plain file is a kept copy"};
}

// What the rotation did at a kept name, for the log.
enum class Done { PassedOver, MovedIn, Deleted, LeftOpen };
struct KeptStep {
    Done done;
    int age;
    std::string why; // passed over, or left readable by others: the reason
};
using Rotation = std::vector<KeptStep>;

// The rotation's rule. Each kept name holds a copy of ours, nothing (free), or something in the
// way. The newest copy takes the first name not in the way; each copy of ours before the first
// free name moves up to the next name not in the way, older copies first, and nothing past that
// free name is touched. With no name free, the oldest copy of ours is deleted first. What is in
// the way up to the first free name (every name, with none free), and a copy that will not move
// or go, is passed over: left as it is, named in a WARN line with the reason.
//
// Gives the name the newest copy may take, or nothing when every name is passed over.
std::optional<int> make_room_for_kept_copy(const std::filesystem::path& target, Rotation& steps) {
    // The names not in the way, up to and with the first free one.
    std::vector<int> usable;
    bool free = false;
    for (int age = 0; age < KEPT_COPIES && !free; ++age) {
        auto found = look_at(kept_copy(target, age));
        if (found.holds == Holds::InTheWay) {
            steps.push_back({Done::PassedOver, age, std::move(found.why)});
            continue;
        }
        usable.push_back(age);
        free = found.holds == Holds::Nothing;
    }
    while (!free && !usable.empty()) {
        const int oldest = usable.back();
        if (::unlink(kept_copy(target, oldest).c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            steps.push_back({Done::PassedOver, oldest,
                             fmt::format("it could not be deleted: {}", os_error_text(error))});
            usable.pop_back();
            continue;
        }
        steps.push_back({Done::Deleted, oldest, {}});
        free = true;
    }
    if (!free) {
        return std::nullopt;
    }
    // Older copies move first, each into the name the one before it left free.
    int to = usable.back();
    for (auto from = std::next(usable.rbegin()); from != usable.rend(); ++from) {
        const auto newer = kept_copy(target, *from);
        const auto older = kept_copy(target, to);
        if (::rename(newer.c_str(), older.c_str()) != 0) {
            const int error = errno;
            if (error != ENOENT) {
                steps.push_back({Done::PassedOver, *from,
                                 fmt::format("it could not be moved to {}: {}", older.string(),
                                             os_error_text(error))});
                continue;
            }
            // Gone meanwhile: its name is free as well.
        } else {
            steps.push_back({Done::MovedIn, to, {}});
            // Kept by an older version, perhaps readable by others.
            if (auto made = make_private(older); !made) {
                steps.push_back({Done::LeftOpen, to, made.error()});
            }
        }
        to = *from;
    }
    return to;
}

// Passed-over names are logged as they were found, before anything is kept.
void log_passed_over(const std::filesystem::path& target, const Rotation& steps) {
    for (const auto& step : steps) {
        if (step.done == Done::PassedOver) {
            ossivane_core::log_warn(ossivane_core::TARGET_GUI,
                                    "{} is passed over and left as it is: {}",
                                    kept_copy(target, step.age).string(), step.why);
        }
    }
}

// "a", "a and b", "a, b and c"; a run of numbers as "a to c".
std::string name_list(const std::filesystem::path& target, const std::vector<int>& ages) {
    if (ages.size() > 1 && ages.back() - ages.front() == static_cast<int>(ages.size()) - 1) {
        return kept_copy(target, ages.front()).string() + " to " +
               kept_copy(target, ages.back()).string();
    }
    std::string list;
    for (std::size_t i = 0; i < ages.size(); ++i) {
        if (i > 0) {
            list += i + 1 == ages.size() ? " and " : ", ";
        }
        list += kept_copy(target, ages[i]).string();
    }
    return list;
}

// The log names every copy that moved, was deleted or stayed readable by others.
void log_rotation(const std::filesystem::path& target, Rotation steps) {
    using ossivane_core::log_warn;
    using ossivane_core::TARGET_GUI;
    std::ranges::stable_sort(steps, {}, &KeptStep::age);
    std::vector<int> moved;
    std::optional<int> deleted;
    bool any_passed = false;
    for (const auto& step : steps) {
        if (step.done == Done::MovedIn) {
            moved.push_back(step.age);
        } else if (step.done == Done::Deleted) {
            deleted = step.age;
        }
        any_passed = any_passed || step.done == Done::PassedOver;
    }
    if (moved.size() == 1) {
        log_warn(TARGET_GUI, "The earlier copy is kept as {}", name_list(target, moved));
    } else if (moved.size() > 1) {
        log_warn(TARGET_GUI, "The {} earlier copies are kept as {}", moved.size(),
                 name_list(target, moved));
    }
    if (deleted && any_passed) {
        log_warn(TARGET_GUI, "The oldest kept copy ({}) is deleted: no other name is free",
                 kept_copy(target, *deleted).string());
    } else if (deleted) {
        log_warn(TARGET_GUI, "The oldest kept copy ({}) is deleted: at most {} copies are kept",
                 kept_copy(target, *deleted).string(), KEPT_COPIES);
    }
    for (const auto& step : steps) {
        if (step.done == Done::LeftOpen) {
            log_warn(TARGET_GUI, "{} could not be made private: {}",
                     kept_copy(target, step.age).string(), step.why);
        }
    }
}

// Moves `target` (the file `path` leads to) aside when `path` failed to load, once.
Result<void> set_aside(const std::filesystem::path& path, const std::filesystem::path& target) {
    FailedLoads& loads = failed_loads();
    std::lock_guard lock(loads.m);
    const auto marked = loads.paths.find(failed_load_key(path));
    if (marked == loads.paths.end()) {
        return {};
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return ossivane_core::fail(file_error_text(target, errno));
        }
        loads.paths.erase(marked); // gone meanwhile: nothing left to keep
        return {};
    }
    Rotation rotation;
    const auto room = make_room_for_kept_copy(target, rotation);
    log_passed_over(target, rotation);
    if (!room) {
        // Refusing would lose every later save instead: the failed file goes, and the log says so.
        ossivane_core::log_warn(ossivane_core::TARGET_GUI,
                                "{} failed to load and is not kept: {} to {} are all in the way",
                                target.string(), kept_copy(target, 0).string(),
                                kept_copy(target, KEPT_COPIES - 1).string());
        loads.paths.erase(marked);
        return {};
    }
    // Another user's file (left by a run under sudo) keeps its mode: the move needs only the
    // folder, and keeping the user's values beats refusing every save.
    auto made = make_private(target);
    const auto kept = kept_copy(target, *room);
    if (::rename(target.c_str(), kept.c_str()) != 0) {
        const int error = errno;
        log_rotation(target, std::move(rotation));
        if (error != ENOENT) {
            return ossivane_core::fail(move_error_text(target, kept, error));
        }
        loads.paths.erase(marked);
        return {};
    }
    loads.paths.erase(marked);
    if (!made) {
        rotation.push_back({Done::LeftOpen, *room, made.error()});
    }
    ossivane_core::log_warn(ossivane_core::TARGET_GUI, "{} failed to load and is kept as {}",
                            target.string(), kept.string());
    log_rotation(target, std::move(rotation));
    return {};
}

} // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error_number);
}

namespace {

// create_private_folder's work: 0, or the error number that stopped it.
int create_private_folder_errno(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty() || prefix == prefix.root_path()) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return errno;
        }
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) {
            return errno;
        }
        if (!S_ISDIR(st.st_mode)) {
            return ENOTDIR;
        }
    }
    return 0;
}

} // namespace

Result<void> create_private_folder(const std::filesystem::path& folder) {
    if (const int error = create_private_folder_errno(folder); error != 0) {
        return ossivane_core::fail(os_error_text(error));
    }
    return {};
}

Result<void> create_folder_of(const std::filesystem::path& file) {
    if (!file.has_parent_path()) {
        return {};
    }
    if (const int error = create_private_folder_errno(file.parent_path()); error != 0) {
        return ossivane_core::fail(file_error_text(file, error));
    }
    return {};
}

Result<std::string, int> read_whole_file(const std::filesystem::path& path) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        return ossivane_core::fail(errno);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n == 0) {
            return bytes;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ossivane_core::fail(errno);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> replace_file_atomically(const std::filesystem::path& link_or_target,
                                     std::string_view content) {
    // Renaming over a link would replace the link and leave its target with the old values.
    const auto followed = final_link_target(link_or_target);
    if (!followed) {
        return ossivane_core::fail(followed.error());
    }
    const std::filesystem::path& target = *followed;
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string pattern =
        (folder / (temp_prefix(target) + std::string(TEMP_SUFFIX.substr(1)))).string();

    std::string temp;
    Fd file;
    // The lock tells a start-up clean-up that this file is a save in progress, not a leftover;
    // a clean-up that took it between creation and lock has unlinked it, so make another.
    for (int attempt = 0; attempt < 3 && file.fd < 0; ++attempt) {
        temp = pattern;
        file.fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (file.fd < 0) {
            return ossivane_core::fail(file_error_text(target, errno));
        }
        struct stat st {};
        if (::flock(file.fd, LOCK_EX) != 0 || ::fstat(file.fd, &st) != 0 || st.st_nlink == 0) {
            ::close(file.fd);
            file.fd = -1;
        }
    }
    if (file.fd < 0) {
        return ossivane_core::fail(file_error_text(target, EAGAIN));
    }
    auto fail = [&](int error_number) -> Result<void> {
        ::unlink(temp.c_str());
        return ossivane_core::fail(file_error_text(target, error_number));
    };
    if (::fchmod(file.fd, 0600) != 0) {
        return fail(errno);
    }
    if (const int error = write_all(file.fd, content); error != 0) {
        return fail(error);
    }
    if (::fsync(file.fd) != 0) {
        return fail(errno);
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        return fail(errno);
    }
    if (auto kept = set_aside(link_or_target, target); !kept) {
        ::unlink(temp.c_str());
        return kept;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(errno);
    }
    // Make the rename itself durable; the new content is already whole either way.
    Fd dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) {
        ::fsync(dir.fd);
    }
    return {};
}

void keep_when_replaced(const std::filesystem::path& path) {
    FailedLoads& loads = failed_loads();
    std::lock_guard lock(loads.m);
    loads.paths.insert(failed_load_key(path));
}

Result<void> set_aside_if_failed(const std::filesystem::path& path) {
    const auto target = final_link_target(path);
    if (!target) {
        return ossivane_core::fail(target.error());
    }
    return set_aside(path, *target);
}

void remove_stale_temp_files(const std::filesystem::path& link_or_target) {
    const auto followed = final_link_target(link_or_target);
    if (!followed) {
        return; // no file a save could have been writing
    }
    const std::filesystem::path& target = *followed;
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string prefix = temp_prefix(target);
    Fd dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) {
        return;
    }
    DIR* listing = ::fdopendir(::dup(dir.fd));
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!is_temp_name(name, prefix)) {
            continue;
        }
        Fd file;
        file.fd = ::openat(dir.fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Unlink only the file that was checked, not one that took its name meanwhile.
        struct stat now {};
        if (::fstatat(dir.fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
            ::unlinkat(dir.fd, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

} // namespace ossivane_gui
