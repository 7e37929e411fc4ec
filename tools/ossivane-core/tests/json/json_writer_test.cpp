// Writing: floats in their own width, string escapes, compact and indented layouts.
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace ossivane_core {
namespace {

// Whole values gain .0, -0.0 keeps its sign, and NaN or infinity become null. f32 values are
// formatted at float width, so 0.35f prints as 0.35 rather than a longer double expansion.
TEST(JsonWriter, FloatsAreShortestAndKeepAPoint) {
    auto f64 = [](double v) {
        std::string s;
        write_f64(s, v);
        return s;
    };
    auto f32 = [](float v) {
        std::string s;
        write_f32(s, v);
        return s;
    };
    EXPECT_EQ(f64(12), "12.0");
    EXPECT_EQ(f64(-0.0), "-0.0");
    EXPECT_EQ(f64(0.1), "0.1");
    EXPECT_EQ(f64(187), "187.0");
    EXPECT_EQ(f64(std::nan("")), "null");
    EXPECT_EQ(f64(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(f32(0.35f), "0.35");
    EXPECT_EQ(f32(1.0f), "1.0");
    EXPECT_EQ(f32(std::numeric_limits<float>::infinity()), "null");
    // Each text parses back to exactly v, including the smallest subnormal and the largest finite
    // double.
    for (double v : {0.1, 1e300, 1e-300, 5e-324, 123456789.125, -2.5e16, 1.7976931348623157e308}) {
        std::string s = f64(v);
        double back = 0;
        std::from_chars(s.data(), s.data() + s.size(), back);
        EXPECT_EQ(back, v) << s;
    }
    std::string msg;
    // Message text follows the same rule: 1e3 gives 1000.0, not exponent form.
    format_f64(msg, 1e3);
    EXPECT_EQ(msg, "1000.0");
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonRequires) {
    std::string s;
    write_json_string(s, "q\"b\\ \b\f\n\r\t\x01\x1f/\x7f\xc3\xa9\xe2\x80\xa8");
    EXPECT_EQ(s, "\"q\\\"b\\\\ \\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xc3\xa9\xe2\x80\xa8\"");
}

// Indent 2 puts each member and each array item on its own line with a space after the colon, but
// an empty array stays []. An empty optional writes null, and a char32_t writes a one-character
// string.
TEST(JsonWriter, CompactAndIndentedLayouts) {
    auto write = [](int indent) {
        std::string out;
        JsonWriter w(out, indent);
        w.begin_object();
        w.member("a", 1);
        w.member("b", std::optional<std::string>{});
        w.member("c", std::vector<std::string>{"x", "y"});
        w.member("d", std::vector<std::string>{});
        w.member("e", 0.35f);
        w.member("f", U'é');
        w.end_object();
        return out;
    };
    EXPECT_EQ(write(0), "{\"a\":1,\"b\":null,\"c\":[\"x\",\"y\"],\"d\":[],\"e\":0.35,\"f\":\"é\"}");
    EXPECT_EQ(
        write(2),
        "{\n  \"a\": 1,\n  \"b\": null,\n  \"c\": [\n    \"x\",\n    \"y\"\n  ],\n  \"d\": [],\n"
        "  \"e\": 0.35,\n  \"f\": \"é\"\n}");
}

} // namespace
} // namespace ossivane_core
