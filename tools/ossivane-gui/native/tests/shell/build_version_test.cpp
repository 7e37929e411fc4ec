#include "shell/build_version.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <string>

TEST(BuildVersion, NamesReleaseAndCommitOrUnknown) {
    const std::string v{ossivane_gui::BUILD_VERSION};
    EXPECT_TRUE(v == "unknown" || std::regex_match(v, std::regex(R"(0\.9\.352 \([0-9a-f]{4,}\))")))
        << v;
}
