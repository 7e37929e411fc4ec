/*
 * Renders an error message, adding its line and column when a position is known.
 */
#include "json_error.hpp"

#include <fmt/format.h>

namespace ossivane_core {

std::string JsonError::text() const {
    if (!has_position)
        return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

} // namespace ossivane_core
