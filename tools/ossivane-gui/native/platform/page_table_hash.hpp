#pragma once
// The perfect hash of the page file table: shared by the build-time packer, the run-time
// lookup and the tests, so all three place a key in the same slot.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ossivane_gui {

struct PageKeyHash {
    std::uint32_t bucket_hash; // chooses the displacement bucket
    std::uint32_t f1;          // scaled by the bucket's first displacement
    std::uint32_t f2;          // offset by the bucket's second displacement
};

constexpr std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

constexpr PageKeyHash hash_page_key(std::uint64_t seed, std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    const std::uint64_t a = mix64(h);
    const std::uint64_t b = mix64(a ^ 0x9e3779b97f4a7c15ULL);
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
            static_cast<std::uint32_t>(b)};
}

// Displacement of one bucket: the first factor in the high half, the offset in the low half.
constexpr std::size_t page_slot(const PageKeyHash& h, std::uint32_t displacement,
                                std::size_t slots) {
    const std::uint64_t d1 = displacement >> 16;
    const std::uint64_t d2 = displacement & 0xffffu;
    return static_cast<std::size_t>((h.f2 + d1 * h.f1 + d2) % slots);
}

struct PagePerfectHash {
    std::uint64_t seed = 0;
    std::vector<std::uint32_t> displacements; // one per bucket
    std::vector<std::size_t> slot_of_key;     // slot of each input key, by input index
};

// Finds displacements that give every key its own slot (slots == keys.size()); nothing when
// this seed does not work out, and the caller tries another.
inline std::optional<PagePerfectHash>
build_page_perfect_hash(const std::vector<std::string_view>& keys, std::uint64_t seed,
                        std::size_t buckets) {
    const std::size_t n = keys.size();
    if (n == 0 || buckets == 0 || n > 0xffff) {
        return std::nullopt;
    }
    std::vector<PageKeyHash> hashes;
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
        hashes.push_back(hash_page_key(seed, keys[i]));
        members[hashes.back().bucket_hash % buckets].push_back(i);
    }
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        order[b] = b;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return members[x].size() > members[y].size();
    });

    PagePerfectHash result;
    result.seed = seed;
    result.displacements.assign(buckets, 0);
    result.slot_of_key.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> tried;
    for (std::size_t b : order) {
        if (members[b].empty()) {
            continue;
        }
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                const std::uint32_t d = (d1 << 16) | d2;
                tried.clear();
                bool ok = true;
                for (std::size_t k : members[b]) {
                    const std::size_t s = page_slot(hashes[k], d, n);
                    if (taken[s] || std::find(tried.begin(), tried.end(), s) != tried.end()) {
                        ok = false;
                        break;
                    }
                    tried.push_back(s);
                }
                if (ok) {
                    for (std::size_t j = 0; j < members[b].size(); ++j) {
                        taken[tried[j]] = true;
                        result.slot_of_key[members[b][j]] = tried[j];
                    }
                    result.displacements[b] = d;
                    placed = true;
                }
            }
        }
        if (!placed) {
            return std::nullopt;
        }
    }
    return result;
}

} // namespace ossivane_gui
