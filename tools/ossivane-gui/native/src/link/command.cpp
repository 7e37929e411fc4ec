/*
 * Builds the two reply texts for a bad command argument; both open with "invalid args `key` for
 * command `name`:", so key "id" missing from "open" ends "command open missing required key id".
 */
#include "link/command.hpp"

namespace ossivane_gui {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, command, command, key);
}

std::string invalid_arg_text(std::string_view command, std::string_view key,
                             const ossivane_core::JsonError& error) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error.message);
}

} // namespace ossivane_gui
