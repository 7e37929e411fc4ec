#include "shell/build_version.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <string>

// One version: the package's, with the build's short commit beside it inside a git checkout.
TEST(BuildVersion, IsThePackageVersionWithTheCommit) {
    const std::string v{ossivane_gui::BUILD_VERSION};
    const std::string package{OSSIVANE_PACKAGE_VERSION};
    ASSERT_TRUE(v.starts_with(package)) << v;
    const std::string rest = v.substr(package.size());
    EXPECT_TRUE(rest.empty() || std::regex_match(rest, std::regex(R"( \([0-9a-f]{4,}\))"))) << v;
}
