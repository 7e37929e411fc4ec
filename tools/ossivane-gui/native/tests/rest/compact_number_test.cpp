/*
 * Checks the compact texts for counts and dollar amounts against fixed tables, once in the C
 * locale and once under a German locale built for the test, so that a decimal comma from the C
 * library's locale can't change the output.
 */
#include "rest/compact_number.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace ossivane_gui;

namespace {

// Rounding is half to even on the double's exact value. 1.25 is exact and gives 1.2M, 1.05 is
// stored slightly above and gives 1.1M, and 1.45 is stored slightly below and gives 1.4M. The unit
// is chosen on the raw value, so 999'500 becomes 1000K rather than 1.0M. Counts never go past M,
// and negatives are written in full.
void expect_tables() {
    struct Count {
        std::int64_t n;
        const char* number;
        const char* count;
    } counts[] = {
        {0, "0", "0"},
        {999, "999", "999"},
        {1'000, "1K", "1K"},
        {1'499, "1K", "1K"},
        {1'500, "2K", "2K"},
        {2'500, "2K", "2K"},
        {3'500, "4K", "4K"},
        {999'499, "999K", "999K"},
        {999'500, "1000K", "1000K"},
        {1'000'000, "1.0M", "1.0M"},
        {1'050'000, "1.1M", "1.1M"},
        {1'250'000, "1.2M", "1.2M"},
        {1'350'000, "1.4M", "1.4M"},
        {1'450'000, "1.4M", "1.4M"},
        {999'950'000, "1000.0M", "1000.0M"},
        {1'000'000'000, "1.0B", "1000.0M"},
        {2'500'000'000, "2.5B", "2500.0M"},
        {-5'000, "-5000", "-5000"},
        {INT64_MIN, "-9223372036854775808", "-9223372036854775808"},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(format_compact_number(c.n), c.number) << c.n;
        EXPECT_EQ(format_compact_count(c.n), c.count) << c.n;
    }
    struct Dollars {
        double x;
        const char* text;
    } dollars[] = {
        {0.0, "$0"},
        {12.5, "$12"},
        {13.5, "$14"},
        {999.4, "$999"},
        {999.5, "$1000"},
        {1'000.0, "$1K"},
        {2'500.0, "$2K"},
        {999'500.0, "$1000K"},
        {1'500'000.0, "$2M"},
        {2'500'000.0, "$2M"},
        {999'500'000.0, "$1000M"},
        {1'000'000'000.0, "$1.0B"},
        {1'250'000'000.0, "$1.2B"},
        {5'000'000'000'000.0, "$5000.0B"},
        {-2'000'000.0, "$-2000000"},
    };
    // Dollars are rounded to whole K and M but keep one decimal in B, the largest unit, so 5e12 is
    // $5000.0B.
    for (const auto& c : dollars) {
        EXPECT_EQ(format_compact_dollars(c.x), c.text) << c.x;
    }
}

} // namespace

TEST(CompactNumbers, TablesRoundHalvesToEvenOnTheExactValue) {
    expect_tables();
}

// GTK sets the C library's locale from the environment; a decimal comma must not leak in.
TEST(CompactNumbers, SameTextsUnderADecimalCommaLocale) {
    char folder[] = "/tmp/ossivane-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // localedef compiles the locale into the temporary folder and LOCPATH makes setlocale look
    // there, so no installed locale is needed; the test is skipped where either step fails.
    const std::string command =
        std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "localedef cannot build de_DE here";
    }
    ::setenv("LOCPATH", folder, 1);
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (set == nullptr) {
        ::unsetenv("LOCPATH");
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "de_DE locale not usable";
    }
    // Confirms that the locale really uses a comma, so the second pass over the tables tests
    // something.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    expect_tables();
    // Going back to C and unsetting LOCPATH keeps this locale from reaching later tests.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
}
