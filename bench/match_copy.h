// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define BOUNDED_COPY_HAS_MATCH_COPY 1

// Elements past A + n that matchCopy may overwrite: callers leave this much room after A's copy.
constexpr int kMatchCopySlack = 8;

// Lane i of the register that repeats a period of d (1 to 7) elements: i mod d.
struct MatchPattern {
    int lane[8][8];
    constexpr MatchPattern() : lane{}
    {
        for (int d = 1; d < 8; ++d) {
            for (int i = 0; i < 8; ++i) {
                lane[d][i] = i % d;
            }
        }
    }
};
inline constexpr MatchPattern kMatchPattern{};

// Copies the first n > 0 elements of B into A as the ascending loop does, the way an LZ-style
// decoder copies a match, with AVX2 (callers check for it): 32-byte registers stored in
// ascending order, the last one running past A + n by up to kMatchCopySlack - 1 elements. For A
// 1 to 7 elements after B (d), one register of B's first d elements repeated, built with a lane
// permute from one load of B (which reads into A), is stored every whole number of periods that
// fits in it; otherwise each register is loaded from d back, which the stores have passed.
[[gnu::target("avx2")]] inline void matchCopy(int* A, const int* B, int n)
{
    using Register = int __attribute__((vector_size(32)));
    constexpr int kLanes = static_cast<int>(sizeof(Register) / sizeof(int));
    const auto d = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(A) -
                                              reinterpret_cast<std::uintptr_t>(B)) /
                   static_cast<std::intptr_t>(sizeof(int));
    Register r;
    if (d > 0 && d < kLanes) {
        const auto period = static_cast<int>(d);
        Register lanes;
        std::memcpy(&lanes, kMatchPattern.lane[period], sizeof lanes);
        std::memcpy(&r, B, sizeof r);
        r = __builtin_ia32_permvarsi256(r, lanes);
        const int step = kLanes - kLanes % period;
        for (int x = 0; x < n; x += step) {
            std::memcpy(A + x, &r, sizeof r);
        }
        return;
    }
    for (int x = 0; x < n; x += kLanes) {
        std::memcpy(&r, B + x, sizeof r);
        std::memcpy(A + x, &r, sizeof r);
    }
}
#else
#define BOUNDED_COPY_HAS_MATCH_COPY 0
#endif
