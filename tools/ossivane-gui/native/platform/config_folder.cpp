/*
 * Finds the program's per-user configuration folder, or nothing.
 */
#include "config_folder.hpp"

#include <glib.h>

namespace ossivane_gui {

std::optional<std::filesystem::path> user_config_folder() {
    const char* dir = g_get_user_config_dir();
    if (dir == nullptr || *dir == '\0') {
        return std::nullopt;
    }
    std::filesystem::path folder(dir);
    // A relative value would resolve against the working directory.
    if (!folder.is_absolute()) {
        return std::nullopt;
    }
    return folder / "ossivane-gui";
}

} // namespace ossivane_gui
