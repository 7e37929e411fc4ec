/*
 * Formats a read error as its message, adding line and column when it has a position.
 */
#include "json/json_error.hpp"

namespace ossivane_core {

std::string JsonError::text() const {
    if (!has_position)
        return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

} // namespace ossivane_core
