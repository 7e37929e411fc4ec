#pragma once
// UTF-8 for every part of the program: encoding a scalar, decoding one sequence, checking whole
// texts (files and stream messages, before any JSON is read), the decoder's error texts, and the
// lossy reading that puts U+FFFD in place of broken bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ossivane_core {

// What a file that is not UTF-8 is refused with.
inline constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

// One Unicode scalar as UTF-8 bytes.
void append_utf8(std::string& out, char32_t scalar);

// The sequence at the front of a text.
struct Utf8Sequence {
    enum class Kind : std::uint8_t {
        Scalar,    // `length` bytes encoding `scalar`
        Invalid,   // `length` bytes (1 to 3) that begin a sequence well, then a byte that breaks it
        Incomplete // the text ends inside a sequence that its `length` bytes began well
    };
    Kind kind = Kind::Invalid;
    std::size_t length = 0;
    char32_t scalar = 0;
};

// The first sequence of a non-empty text: no overlong forms, surrogates or scalars past U+10FFFF.
Utf8Sequence first_utf8_sequence(std::string_view text);

// Whether the bytes are UTF-8.
bool is_valid_utf8(std::string_view bytes);

// nullopt when the bytes are UTF-8, else the decoder's error text
// ("invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index
// 7").
std::optional<std::string> utf8_error(std::string_view bytes);

// The bytes with each broken piece (what `first_utf8_sequence` calls Invalid or Incomplete) as one
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The position moved back to the start of the sequence it falls inside.
std::size_t utf8_floor(std::string_view text, std::size_t at);

} // namespace ossivane_core
