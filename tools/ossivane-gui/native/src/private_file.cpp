/*
 * POSIX helpers for private settings files: folders made one level at a time with mode 0700,
 * whole-file reads, and replacing a file through a 0600 temporary beside it that is written,
 * flushed, closed and renamed over the target. Each failure comes back as text from os_error_text
 * and success as nothing, while the Fd guard closes descriptors on every early return.
 */
#include "private_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Loops because write may take only part of the content; each pass drops the bytes written and
// sends the rest, and an interrupted call is simply repeated.
std::optional<std::string> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error_text(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

} // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    // The returned pointer is used rather than buffer, since this form of strerror_r may hand back
    // a static message instead of filling buffer.
    const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error_number);
}

std::optional<std::string> create_private_folder(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    // Walks the path one component at a time: for "/a/b" the prefixes are "/", "/a" and "/a/b";
    // the root and the empty part left by a trailing slash are skipped.
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty() || prefix == prefix.root_path()) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            continue;
        }
        // An existing entry is accepted only if it is a directory, and its mode is left as it was.
        if (errno != EEXIST) {
            return os_error_text(errno);
        }
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) {
            return os_error_text(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            return os_error_text(ENOTDIR);
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::string* error_text) {
    auto fail = [&](int error_number) -> std::optional<std::string> {
        if (error_text != nullptr) {
            *error_text = os_error_text(error_number);
        }
        return std::nullopt;
    };
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        return fail(errno);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        // End of file: an empty file gives an empty string, which differs from the nothing
        // returned on failure.
        if (n == 0) {
            return bytes;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                   std::string_view content) {
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    // The temporary sits in the target's own folder so the rename stays on one file system:
    // "cfg/settings.json" is written through "cfg/.settings.json.XXXXXX".
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string temp = (folder / name).string();

    Fd file;
    file.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (file.fd < 0) {
        return os_error_text(errno);
    }
    auto fail = [&](int error_number) -> std::optional<std::string> {
        ::unlink(temp.c_str());
        return os_error_text(error_number);
    };
    if (::fchmod(file.fd, 0600) != 0) {
        return fail(errno);
    }
    if (auto error = write_all(file.fd, content)) {
        ::unlink(temp.c_str());
        return error;
    }
    if (::fsync(file.fd) != 0) {
        return fail(errno);
    }
    // The guard is emptied before closing by hand, so a close error can be reported and the
    // descriptor is not closed a second time.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        return fail(errno);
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
    return std::nullopt;
}

} // namespace ossivane_gui
