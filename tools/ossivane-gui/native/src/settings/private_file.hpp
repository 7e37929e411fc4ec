#pragma once
// Files only the user may read: folders 0700, files 0600, replaced atomically so that a
// failed write leaves the previous file whole.

#include "runtime/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace ossivane_gui {

// "No such file or directory (os error 2)": the system's message and the error number.
std::string os_error_text(int error_number);

using ossivane_core::Result;

// Creates the folder and every missing one above it (new ones with mode 0700); the error is
// os_error_text.
Result<void> create_private_folder(const std::filesystem::path& folder);

// Creates the folder that holds `file` (nothing for a bare name) as create_private_folder does;
// the error names the file, as replace_file_atomically's do:
// "<file>: Too many levels of symbolic links (os error 40)".
Result<void> create_folder_of(const std::filesystem::path& file);

// The whole file's bytes, or the error number (for os_error_text) that stopped the read.
Result<std::string, int> read_whole_file(const std::filesystem::path& path);

// Writes the bytes to a new file beside the target (mode 0600), flushes it to disk and
// renames it over the target. A target that is a symbolic link keeps its link: the file it
// points at is the one replaced. A loop of links, or a chain past 40 hops, fails with
// "<target>: Too many levels of symbolic links (os error 40)" and replaces nothing. Every error
// names its file: "<file>: " and os_error_text, or, for a target that failed to load and could
// not be kept aside (see keep_when_replaced), "<file> to <kept name>: " and os_error_text. On
// failure the target is untouched and the temporary file is removed. Callers serialise writes to
// one target.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content);

// Marks a file that is there but failed to load: before it is first replaced (or removed with
// set_aside_if_failed) it is made 0600 and moved aside to "<name>.bad", with the WARN line
// "{file} failed to load and is kept as {file}.bad". Earlier copies move up one number each
// ("<name>.bad.1" to "<name>.bad.4"; a WARN line names them), and with all five names taken the
// oldest is deleted (a WARN line says so). A marked file removed meanwhile leaves nothing to keep.
// A copy whose mode cannot be changed (another user's) is kept as it is, with the WARN line
// "{copy} could not be made private: {os_error_text}".
// Only a plain file at a kept name is a copy of ours. Anything else there (a folder, a link, a
// pipe), and a copy that will not move or be deleted, is passed over and left as it is, with the
// WARN line "{name} is passed over and left as it is: {why}" (the system's text where a move or
// delete failed): copies move past it, the newest takes the first name left, and the oldest goes
// only when no name left is free. With all five names in the way the failed file is not kept
// ("{file} failed to load and is not kept: {file}.bad to {file}.bad.4 are all in the way") and
// the save goes on; only a failed file that will not move refuses it, as then no save could
// replace it either.
void keep_when_replaced(const std::filesystem::path& path);

// Moves a file marked by keep_when_replaced aside now, as a save would; any other file is left
// alone. The error (when the marked file cannot be kept aside) names its file as
// replace_file_atomically's do, and the file then stays where it is.
Result<void> set_aside_if_failed(const std::filesystem::path& path);

// Removes the temporary files that saves of `target` left behind when the program was killed
// mid-write. A save still running holds a lock on its temporary file, which is left alone.
void remove_stale_temp_files(const std::filesystem::path& target);

} // namespace ossivane_gui
