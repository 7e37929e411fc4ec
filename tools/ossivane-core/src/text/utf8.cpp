/*
 * Checks, decodes and repairs UTF-8 byte strings. valid_prefix is the shared core: skip_ascii
 * passes quickly over runs of ASCII, then first_utf8_sequence decodes the following bytes one
 * sequence at a time, until the next ASCII byte or the first sequence that is not a scalar.
 * is_valid_utf8, utf8_error and lossy_utf8 each build on the length it returns and on the bad
 * sequence it reports. append_utf8 and utf8_floor stand apart from that path.
 */
#include "text/utf8.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ossivane_core {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Index of the first byte at or after i that is not ASCII, or n. Files and messages are nearly
// all ASCII: this pass is what a check costs. Blocks of 64 bytes where SSE2 is, then words of 8.
std::size_t skip_ascii(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    // A byte's high bit survives the ORs of the four unaligned 16-byte loads, and movemask gathers
    // those bits, so a non-zero mask means the block holds a non-ASCII byte; the word loop then
    // finds which one.
    while (i + 64 <= n) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0)
            break;
        i += 64;
    }
#endif
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (const std::uint64_t high = word & 0x8080808080808080; high != 0) {
            // On little-endian the lowest-addressed byte is the least significant, so trailing
            // zeros over 8 give its offset: high == 0x8000 (byte 1 set) gives 15 / 8 = 1.
            if constexpr (std::endian::native == std::endian::little)
                return i + std::size_t(std::countr_zero(high) / 8);
            else
                return i + std::size_t(std::countl_zero(high) / 8);
        }
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    return i;
}

// Length of the UTF-8 prefix of the bytes; `bad` is the sequence that ends it, when one does.
std::size_t valid_prefix(std::string_view bytes, Utf8Sequence& bad) {
    const char* data = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
        i = skip_ascii(data, i, n);
        // Sequence by sequence up to the next ASCII byte.
        while (i < n && static_cast<unsigned char>(data[i]) >= 0x80) {
            // An Incomplete sequence can only occur at the end of the bytes; either kind ends the
            // valid prefix here.
            const Utf8Sequence seq = first_utf8_sequence(bytes.substr(i));
            if (seq.kind != Utf8Sequence::Kind::Scalar) {
                bad = seq;
                return i;
            }
            i += seq.length;
        }
        // Otherwise the inner loop stopped at an ASCII byte, and skip_ascii resumes from there.
        if (i >= n)
            return n;
    }
}

} // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

Utf8Sequence first_utf8_sequence(std::string_view text) {
    using Kind = Utf8Sequence::Kind;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return {Kind::Scalar, 1, lead};
    // The second byte's range shuts out overlong forms, surrogates and scalars past U+10FFFF.
    std::size_t width = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t scalar = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2, scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3, scalar = lead & 0x0F;
        // A second byte of at least 0xA0 after 0xE0 shuts out 3-byte forms of scalars below
        // U+0800, and 0xED capped at 0x9F shuts out surrogates U+D800 to U+DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4, scalar = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // 0xF0 needs at least 0x90 to avoid overlong forms, and 0xF4 is capped at 0x8F so the
        // scalar stays at or below U+10FFFF.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes 0x80 to 0xBF, overlong leads 0xC0 and 0xC1, and 0xF5 upward never
        // start a sequence.
        return {Kind::Invalid, 1, 0};
    }
    for (std::size_t k = 1; k < width; ++k) {
        if (k >= text.size())
            return {Kind::Incomplete, k, 0};
        if (p[k] < low || p[k] > high)
            return {Kind::Invalid, k, 0};
        // Only the second byte has a narrowed range; later bytes take any continuation value.
        low = 0x80, high = 0xBF;
        scalar = (scalar << 6) | (p[k] & 0x3F);
    }
    return {Kind::Scalar, width, scalar};
}

bool is_valid_utf8(std::string_view bytes) {
    Utf8Sequence bad;
    return valid_prefix(bytes, bad) == bytes.size();
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    Utf8Sequence bad;
    const std::size_t at = valid_prefix(bytes, bad);
    if (at == bytes.size())
        return std::nullopt;
    if (bad.kind == Utf8Sequence::Kind::Incomplete)
        return "incomplete utf-8 byte sequence from index " + std::to_string(at);
    return "invalid utf-8 sequence of " + std::to_string(bad.length) + " bytes from index " +
           std::to_string(at);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Utf8Sequence bad;
        const std::size_t good = valid_prefix(bytes, bad);
        out.append(bytes.substr(0, good));
        if (good == bytes.size())
            break;
        out.append(REPLACEMENT);
        // With the bytes E2 41, the Invalid length is 1: E2 becomes one U+FFFD and 41 is read
        // again as ASCII.
        bytes.remove_prefix(good + bad.length);
    }
    return out;
}

std::size_t utf8_floor(std::string_view text, std::size_t at) {
    // At most three continuation bytes are stepped back over, the most one sequence holds; at == 0
    // and at >= size are returned unchanged.
    for (int back = 0; back < 3 && at > 0 && at < text.size() &&
                       (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
         ++back) {
        --at;
    }
    return at;
}

} // namespace ossivane_core
