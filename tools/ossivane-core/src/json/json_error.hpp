#pragma once
// The one error of a failed read, and a small value-or-error result.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// Either a value or the error that stopped the read.
template <typename T> class JsonResult {
  public:
    // By reference, not by value: g++ 12 warns falsely on moving a by-value variant T inside.
    JsonResult(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    JsonResult(const T& value) : v_(std::in_place_index<0>, value) {}
    JsonResult(JsonError error) : v_(std::in_place_index<1>, std::move(error)) {}
    // A default value, to be filled in place.
    explicit JsonResult(std::in_place_t) : v_(std::in_place_index<0>) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const JsonError& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, JsonError> v_;
};

// Success (no value) or the error.
using JsonStatus = std::optional<JsonError>;

} // namespace ossivane_core
