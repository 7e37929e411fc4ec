/*
 * Tests the UTF-8 helpers against tables of byte strings. utf8_error and is_valid_utf8 must agree
 * on whether text is valid, and the error text must name the first fault and its index.
 * first_utf8_sequence must give the kind, length and scalar of the leading sequence, and
 * append_utf8 must rebuild the same bytes from that scalar. lossy_utf8 swaps broken pieces for
 * U+FFFD, and utf8_floor steps back to a sequence start. One test slides pieces through ASCII runs
 * of many lengths so that the blockwise ASCII pass is crossed at every offset.
 */
#include "text/utf8.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

using namespace ossivane_core;

namespace {

using Kind = Utf8Sequence::Kind;

// Turns the optional error into a string, with "" for no error, so that each table needs one
// expected column for valid and invalid rows alike.
std::string error_of(std::string_view bytes) {
    return utf8_error(bytes).value_or("");
}

} // namespace

// Each width at its lowest and highest scalar, and the byte that breaks it at each place.
TEST(Utf8, DecoderErrorsNameTheSequenceAndIndex) {
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"plain", ""},
        {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", ""},
        {std::string("nul\0inside", 10), ""},
        {"\x7f \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf", ""},
        {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", ""},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xc3(", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xe2(\x82", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xf0\x9f(\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong
        {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong
        {"\xe0\x9f\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},     // overlong
        {"\xf0\x8f\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"}, // overlong
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
        {"\xed\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // past U+10FFFF
        {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xc3\xa9\xfe", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"abc\xe2\x82", "incomplete utf-8 byte sequence from index 3"},
        {"\xf0", "incomplete utf-8 byte sequence from index 0"},
        {"\xc3", "incomplete utf-8 byte sequence from index 0"},
        {"x\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
        {"\xe0", "incomplete utf-8 byte sequence from index 0"},
        {"\xe0\x9f", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.text), c.expected) << c.text;
        // A row is valid exactly when its expected message is empty, so is_valid_utf8 is checked
        // against the same column as the message.
        EXPECT_EQ(is_valid_utf8(c.text), *c.expected == '\0') << c.text;
    }
}

// The ASCII pass goes ahead in blocks: a piece at any place in a long text, before and after each
// block's edge, is found at its own index, and a sequence across an edge reads whole.
TEST(Utf8, PiecesAreFoundAtTheirIndexWhereverTheyFallInALongText) {
    struct Piece {
        std::string bytes;
        std::string error; // {} for the piece's index in the text; empty when valid
        // A truncated piece is incomplete only at the very end; any trailing 'z' after it would
        // make it an invalid sequence instead, so such pieces skip every nonzero `after`.
        bool at_end_only = false;
    } pieces[] = {
        {"\xc3\xa9", ""},
        {"\xe2\x82\xac", ""},
        {"\xf0\x9f\x98\x80", ""},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index {}"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index {}"},
        {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index {}"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index {}"},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index {}", true},
    };
    for (const auto& piece : pieces) {
        // The piece's first byte lands at index `before`, and the `after` lengths sit on both
        // sides of 8, 16 and 64, so the piece starts and ends at many distances from a block edge.
        for (std::size_t before = 0; before <= 140; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 15, 16, 63, 64, 129}) {
                if (piece.at_end_only && after != 0) {
                    continue;
                }
                const std::string text =
                    std::string(before, 'a') + piece.bytes + std::string(after, 'z');
                // The message is a runtime string with a `{}` placeholder, filled with `before`,
                // the piece's own index in the text.
                const std::string want =
                    piece.error.empty() ? "" : fmt::format(fmt::runtime(piece.error), before);
                ASSERT_EQ(error_of(text), want) << before << " + " << after;
                ASSERT_EQ(is_valid_utf8(text), want.empty()) << before << " + " << after;
            }
        }
    }
    // Only the first fault counts, also when a later block holds another.
    EXPECT_EQ(error_of(std::string(70, 'a') + "\xff" + std::string(70, 'b') + "\x80"),
              "invalid utf-8 sequence of 1 bytes from index 70");
    // 200 'a', then 2 bytes of é, then 40 'b' put the lead byte \xc3 at 200 + 2 + 40 = 242. The
    // '(' after it breaks the sequence, so the fault is reported at 242 with length 1.
    EXPECT_EQ(error_of(std::string(200, 'a') + "\xc3\xa9" + std::string(40, 'b') + "\xc3("),
              "invalid utf-8 sequence of 1 bytes from index 242");
}

TEST(Utf8, SequencesDecodeToTheirScalarAndLength) {
    struct Case {
        std::string bytes;
        Kind kind;
        std::size_t length;
        char32_t scalar;
    } cases[] = {
        {std::string(1, '\0'), Kind::Scalar, 1, 0},
        {"\x7f", Kind::Scalar, 1, 0x7F},
        {"\xc2\x80", Kind::Scalar, 2, 0x80},
        {"\xdf\xbf", Kind::Scalar, 2, 0x7FF},
        {"\xe0\xa0\x80", Kind::Scalar, 3, 0x800},
        {"\xed\x9f\xbf", Kind::Scalar, 3, 0xD7FF},
        {"\xee\x80\x80", Kind::Scalar, 3, 0xE000},
        {"\xef\xbf\xbf", Kind::Scalar, 3, 0xFFFF},
        {"\xf0\x90\x80\x80", Kind::Scalar, 4, 0x10000},
        {"\xf4\x8f\xbf\xbfrest", Kind::Scalar, 4, 0x10FFFF},
        {"\xe2\x80\xaex", Kind::Scalar, 3, 0x202E},
        {"\xc1\x81", Kind::Invalid, 1, 0},
        {"\xf4\x8f\xbf(", Kind::Invalid, 3, 0},
        {"\xf4\x8f\xbf", Kind::Incomplete, 3, 0},
    };
    for (const auto& c : cases) {
        // For Invalid and Incomplete, `length` is the number of bytes taken. "\xc1\x81" stops at
        // its lead byte (1), and "\xf4\x8f\xbf(" keeps the three good bytes before '(' (3).
        const Utf8Sequence got = first_utf8_sequence(c.bytes);
        EXPECT_EQ(got.kind, c.kind) << c.bytes;
        EXPECT_EQ(got.length, c.length) << c.bytes;
        if (c.kind == Kind::Scalar) {
            EXPECT_EQ(got.scalar, c.scalar) << c.bytes;
            std::string encoded;
            append_utf8(encoded, c.scalar);
            // Some rows carry bytes after the sequence ("rest", "x"), so only the first `length`
            // bytes must match the re-encoding.
            EXPECT_EQ(encoded, c.bytes.substr(0, c.length));
        }
    }
}

// Each broken piece, as long as it began well, is one U+FFFD.
TEST(Utf8, LossyReadingReplacesEachBrokenPieceOnce) {
    // U+FFFD in UTF-8, the replacement each broken piece reads as.
    const std::string R = "\xef\xbf\xbd";
    struct Case {
        std::string bytes;
        std::string read;
    } cases[] = {
        {"", ""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"a\xff"
         "b",
         "a" + R + "b"},
        {"\xe2\x82(", R + "("},
        {"\xe2\x82", R},
        {"\xed\xa0\x80", R + R + R},
        {"\xf0\x9f\x98\xc3\xa9", R + "\xc3\xa9"},
        {std::string(100, 'x') + "\x80\x80", std::string(100, 'x') + R + R},
    };
    for (const auto& c : cases) {
        // A truncated sequence such as "\xe2\x82" is one R. A surrogate is rejected at its lead
        // byte, so its two continuation bytes each become an R as well, giving three.
        EXPECT_EQ(lossy_utf8(c.bytes), c.read) << c.bytes;
    }
}

TEST(Utf8, FloorStepsBackToTheSequenceStart) {
    // The text is 8 bytes: 'a' at 0, the euro sign at 1..3, and a four-byte sequence at 4..7.
    const std::string text = "a\xe2\x82\xac" // a, then the euro sign at 1..3
                             "\xf0\x9f\x98\x80";
    struct Case {
        std::size_t at;
        std::size_t floor;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 4}, {7, 4}, {8, 8}, {20, 20}};
    for (const auto& c : cases) {
        // An index inside a sequence falls back to its lead byte (7 gives 4). A lead byte, the end
        // (8) or an index past the end (20) comes back unchanged.
        EXPECT_EQ(utf8_floor(text, c.at), c.floor) << c.at;
    }
}
