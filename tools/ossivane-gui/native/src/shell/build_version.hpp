#pragma once
#include "build_version_text.hpp"

#include <string_view>

namespace ossivane_gui {

// The package's version and the build's short commit: "0.9.0 (1a2b3c4)", or the version alone when
// built outside a git checkout.
inline constexpr std::string_view BUILD_VERSION = OSSIVANE_BUILD_VERSION;

} // namespace ossivane_gui
