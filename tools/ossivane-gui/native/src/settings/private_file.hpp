#pragma once
// Files only the user may read: folders 0700, files 0600, replaced atomically so that a
// failed write leaves the previous file whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// "No such file or directory (os error 2)": the system's message and the error number.
std::string os_error_text(int error_number);

// Creates the folder and every missing one above it (new ones with mode 0700).
// Nothing on success, os_error_text otherwise.
std::optional<std::string> create_private_folder(const std::filesystem::path& folder);

// The whole file's bytes; nothing on failure, with os_error_text in *error_text when given.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::string* error_text = nullptr);

// Writes the bytes to a new file beside the target (mode 0600), flushes it to disk and
// renames it over the target. A target that is a symbolic link keeps its link: the file it
// points at is the one replaced. Nothing on success, os_error_text otherwise; on failure the
// target is untouched and the temporary file is removed. Callers serialise writes to one target.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                   std::string_view content);

// Removes the temporary files that saves of `target` left behind when the program was killed
// mid-write. A save still running holds a lock on its temporary file, which is left alone.
void remove_stale_temp_files(const std::filesystem::path& target);

} // namespace ossivane_gui
