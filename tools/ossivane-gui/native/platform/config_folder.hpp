#pragma once
// The program's per-user configuration folder from the XDG base directories.

#include <filesystem>
#include <optional>

namespace ossivane_gui {

// g_get_user_config_dir() joined with "ossivane-gui"; nothing when the system gives no
// absolute folder. Fits settings_file.hpp's ConfigFolder.
std::optional<std::filesystem::path> user_config_folder();

} // namespace ossivane_gui
