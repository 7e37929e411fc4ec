#pragma once
#include "build_version_text.hpp"

#include <string_view>

namespace ossivane_gui {

// "0.9.352 (<short commit>)", or "unknown" when built outside a git checkout.
inline constexpr std::string_view BUILD_VERSION = OSSIVANE_BUILD_VERSION;

} // namespace ossivane_gui
