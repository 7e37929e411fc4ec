#pragma once
// Helpers shared by the reader's source files; not part of the public interface.

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ossivane_core::detail {

// "string \"...\"" as messages name a string value.
void append_found_string(std::string& out, std::string_view s);
// "floating point `1.5`".
void append_found_float(std::string& out, double v);

// Index of the first byte at or after i that is '"', '\\' or a control character, or n.
inline std::size_t find_string_special(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                         _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return i + std::size_t(__builtin_ctz(unsigned(mask)));
        i += 16;
    }
#endif
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\' || c < 0x20)
            return i;
        ++i;
    }
    return n;
}

} // namespace ossivane_core::detail
