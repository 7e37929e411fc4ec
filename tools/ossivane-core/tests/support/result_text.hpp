#pragma once
// A result as the tests compare it: "ok", or its error text.

#include "runtime/result.hpp"

#include <string>

namespace ossivane_core::testing {

template <typename T> std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error();
}

} // namespace ossivane_core::testing
