#pragma once
// The one error of a failed read; a read that yields a value returns Result<T, JsonError>.

#include "runtime/result.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace ossivane_core {

// A read error: the message, plus line and column (1-based line, byte column) for text input.
struct JsonError {
    std::string message;
    bool has_position = false;
    std::size_t line = 0;
    std::size_t column = 0;

    // "message" without a position, else "message at line L column C".
    std::string text() const;
};

// Success (no value) or the error.
using JsonStatus = std::optional<JsonError>;

} // namespace ossivane_core
