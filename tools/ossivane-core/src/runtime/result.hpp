#pragma once
// The result of a fallible call: its value, or the error that stopped it. Errors are values on
// the program's own paths; an error text is the one shown or logged, unchanged.
//
//   Result<std::string> read();     return text;   or   return fail("No such file");
//   Result<void> save();            return {};     or   return fail(text);
//   if (auto r = save(); !r) { log(r.error()); }

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ossivane_core {

// An error on its way into a Result; the tag tells an error text from a text value.
template <typename E> struct Failure { E error; };

template <typename E> Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* text) {
    return {std::string(text)};
}

template <typename T, typename E = std::string> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // A default value, to be filled in place: a large record is then never moved.
    explicit Result(std::in_place_t) : v_(std::in_place_index<0>) {}
    template <typename F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : v_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() { return std::get<1>(v_); }
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

// Success without a value, or the error.
template <typename E> class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    template <typename F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : error_(std::move(failure.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    E& error() { return *error_; }
    const E& error() const { return *error_; }

  private:
    std::optional<E> error_;
};

} // namespace ossivane_core
