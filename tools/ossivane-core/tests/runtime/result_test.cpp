/*
 * Checks that Result tells success from failure by its tag alone, both for a value type and for
 * void, with fail() building the error side.
 */
#include "runtime/result.hpp"

#include <gtest/gtest.h>

namespace ossivane_core {
namespace {

// Returns the same text as either the value or the error, so both sides hold equal strings.
Result<std::string> echo(bool ok, std::string text) {
    if (!ok) {
        return fail(std::move(text));
    }
    return text;
}

Result<void> check(bool ok) {
    if (!ok) {
        return fail("refused");
    }
    return {};
}

// An empty or equal text never passes for success: only the tag decides.
TEST(Result, ValueAndErrorOfTheSameTypeAreToldApart) {
    for (const std::string text : {"", "x"}) {
        const auto value = echo(true, text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(*value, text);
        const auto error = echo(false, text);
        ASSERT_FALSE(error) << text;
        EXPECT_EQ(error.error(), text);
    }
    EXPECT_TRUE(check(true));
    const auto refused = check(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused");
}

} // namespace
} // namespace ossivane_core
