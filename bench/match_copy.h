// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>

#define BOUNDED_COPY_HAS_MATCH_COPY 1

// Elements past A + n that matchCopy may overwrite: callers leave this much room after A's copy.
constexpr int kMatchCopySlack = 8;

// The over-copying match copy of an LZ-style decoder, with AVX2: 32-byte registers stored in
// ascending order, the last one running past A + n by up to kMatchCopySlack - 1 elements, and no
// load waiting on a store still in flight. A forward overlap (A = B + d, 0 < d < n) repeats B's
// first d elements, which it never writes: up to 16 from pattern registers (built by lane permutes,
// for 8 and 16 B's own), up to 64 from registers loaded once, beyond that copied from B until A
// holds kFar elements and from a whole number of periods at least kFar back from there on.
namespace match_copy {

constexpr int kLanes = 8;         // ints in a register
constexpr int kStepRegisters = 4; // registers a step stores
constexpr int kStep = kStepRegisters * kLanes;
constexpr int kPatternMax = 2 * kLanes; // periods built by lane permutes
constexpr int kHeldMax = 8 * kLanes;    // periods held whole in registers
constexpr int kFar = 256;               // elements back from which a long period is copied
static_assert(kMatchCopySlack >= kLanes - 1, "the last register runs up to 7 elements past n");

// Elements loaded into each half of the register that holds a period of d <= 8: B's first h and
// the h ending at d, so that it never reads past B's first d elements.
constexpr int halfOf(int d) { return d < 2 ? 1 : d < 4 ? 2 : 4; }

// For each period d up to kPatternMax: the step, the most elements in whole periods that a step's
// registers hold, and for each of its registers the lane permute that builds it. A lane repeats
// element e = (its place in the step) mod d, taken up to d = 8 from the one register of
// loadHalves and from 9 from B's first 8 elements or, where the sign bit is set, the 8 ending at d.
struct Pattern {
    int step[kPatternMax + 1];
    int lane[kPatternMax + 1][kStepRegisters][kLanes];
    constexpr Pattern() : step{}, lane{}
    {
        for (int d = 1; d <= kPatternMax; ++d) {
            step[d] = kStep - kStep % d;
            const int h = halfOf(d);
            for (int j = 0; j < kStepRegisters; ++j) {
                for (int i = 0; i < kLanes; ++i) {
                    const int e = (kLanes * j + i) % d;
                    int& slot = lane[d][j][i];
                    if (d <= kLanes) {
                        slot = e < h ? e : kLanes / 2 + e - (d - h);
                    } else {
                        slot = e < kLanes ? e : std::numeric_limits<int>::min() + e - (d - kLanes);
                    }
                }
            }
        }
    }
};
inline constexpr Pattern kPattern{};

[[gnu::target("avx2")]] inline __m256i load(const int* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline void store(int* p, __m256i r)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), r);
}

// B's first kHalf elements in the low half, the kHalf ending at B + d in the high half.
template <int kHalf>
[[gnu::target("avx2")]] inline __m256i loadHalves(const int* B, int d)
{
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    std::memcpy(&lo, B, kHalf * sizeof(int));
    std::memcpy(&hi, B + d - kHalf, kHalf * sizeof(int));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Copies n elements from `from` to `to` in ascending registers, each group's loads before its
// stores, the last register running up to 7 elements past n.
// Requires: n > 0.
[[gnu::target("avx2")]] inline void copyForward(int* to, const int* from, int n)
{
    assert(n > 0);
    int x = 0;
    if (n > kStep - kLanes) {
        do {
            const __m256i r0 = load(from + x);
            const __m256i r1 = load(from + x + kLanes);
            const __m256i r2 = load(from + x + 2 * kLanes);
            const __m256i r3 = load(from + x + 3 * kLanes);
            store(to + x, r0);
            store(to + x + kLanes, r1);
            store(to + x + 2 * kLanes, r2);
            store(to + x + 3 * kLanes, r3);
            x += kStep;
        } while (x + kStep - kLanes < n);
    }
    while (x < n) {
        store(to + x, load(from + x));
        x += kLanes;
    }
}

// Stores the first kCount of the step registers r0 to r3 at A, A + step, ... until they cover A's
// n elements. (Registers in named variables and index packs, not arrays indexed in loops, which
// GCC 12 keeps on the stack.)
// Requires: n > 0.
// Requires: step > (kCount - 1) * kLanes.
// Requires: step <= kCount * kLanes.
template <int kCount>
[[gnu::target("avx2")]] inline void storeSteps(int* A, int n, int step, __m256i r0, __m256i r1,
                                               __m256i r2, __m256i r3)
{
    static_assert(kCount == kStepRegisters || kCount == kStepRegisters - 1, "three or four");
    assert(n > 0);
    assert(step > (kCount - 1) * kLanes);
    assert(step <= kCount * kLanes);
    int x = 0;
    for (; x + (kCount - 1) * kLanes < n; x += step) {
        store(A + x, r0);
        store(A + x + kLanes, r1);
        store(A + x + 2 * kLanes, r2);
        if constexpr (kCount == kStepRegisters) {
            store(A + x + 3 * kLanes, r3);
        }
    }
    if (x < n) {
        store(A + x, r0);
    }
    if (x + kLanes < n) {
        store(A + x + kLanes, r1);
    }
    if (kCount == kStepRegisters && x + 2 * kLanes < n) {
        store(A + x + 2 * kLanes, r2);
    }
}

// The step register whose lanes `at` picks from B's first 8 elements (lo) and, where its sign bit
// is set, from the 8 ending at d (hi).
[[gnu::target("avx2")]] inline __m256i blendOf(__m256i lo, __m256i hi, const int* at)
{
    const __m256i lanes = load(at);
    return _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, lanes)),
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, lanes)), _mm256_castsi256_ps(lanes)));
}

// Repeats B's first d elements over A's n from the step registers of kPattern.
// Requires: d >= 1.
// Requires: d <= kPatternMax.
// Requires: d < n.
[[gnu::target("avx2")]] inline void fillPattern(int* A, const int* B, int d, int n)
{
    assert(d >= 1);
    assert(d <= kPatternMax);
    assert(d < n);
    const int(&lanes)[kStepRegisters][kLanes] = kPattern.lane[d];
    __m256i r0;
    __m256i r1;
    __m256i r2;
    __m256i r3;
    if (d % kLanes == 0) {
        // 8 or 16: the registers are B's.
        r0 = load(B);
        r1 = load(B + d - kLanes);
        r2 = r0;
        r3 = r1;
    } else if (d <= kLanes) {
        const __m256i period = d == 1  ? loadHalves<1>(B, d)
                               : d < 4 ? loadHalves<2>(B, d)
                                       : loadHalves<4>(B, d);
        r0 = _mm256_permutevar8x32_epi32(period, load(lanes[0]));
        if (n <= kLanes) {
            store(A, r0);
            return;
        }
        r1 = _mm256_permutevar8x32_epi32(period, load(lanes[1]));
        r2 = _mm256_permutevar8x32_epi32(period, load(lanes[2]));
        r3 = _mm256_permutevar8x32_epi32(period, load(lanes[3]));
    } else {
        const __m256i lo = load(B);
        const __m256i hi = load(B + d - kLanes);
        r0 = blendOf(lo, hi, lanes[0]);
        r1 = blendOf(lo, hi, lanes[1]);
        r2 = blendOf(lo, hi, lanes[2]);
        r3 = blendOf(lo, hi, lanes[3]);
    }
    const int step = kPattern.step[d];
    if (step > (kStepRegisters - 1) * kLanes) {
        storeSteps<kStepRegisters>(A, n, step, r0, r1, r2, r3);
    } else {
        storeSteps<kStepRegisters - 1>(A, n, step, r0, r1, r2, r3);
    }
}

// Repeats B's first d elements over A's n from registers loaded once: B's first sizeof...(k)
// registers and the one ending at d, stored the same way every period.
// Requires: d > sizeof...(k) * kLanes.
// Requires: d <= (sizeof...(k) + 1) * kLanes.
// Requires: d < n.
template <int... k>
[[gnu::target("avx2")]] inline void fillHeld(std::integer_sequence<int, k...>, int* A, const int* B,
                                             int d, int n)
{
    [[maybe_unused]] constexpr int kHead = static_cast<int>(sizeof...(k));
    assert(d > kHead * kLanes);
    assert(d <= (kHead + 1) * kLanes);
    assert(d < n);
    const __m256i head[] = {load(B + k * kLanes)...};
    const __m256i last = load(B + d - kLanes);
    int x = 0;
    for (; x + d - kLanes < n; x += d) {
        (store(A + x + k * kLanes, head[k]), ...);
        store(A + x + d - kLanes, last);
    }
    static_cast<void>(((x + k * kLanes < n && (store(A + x + k * kLanes, head[k]), true)) && ...));
}

// Repeats B's first d elements over A's n: copied from B, period by period, until A holds kFar
// elements, then from that whole number of periods back, where the stores have long completed.
// Requires: d > kLanes.
// Requires: d < n.
[[gnu::target("avx2"), gnu::noinline]] inline void fillFar(int* A, const int* B, int d, int n)
{
    assert(d > kLanes);
    assert(d < n);
    int x = 0;
    for (; x < n && x < kFar; x += d) {
        // Up to n, the registers before the last of the period (which never read past it), then
        // the one ending at d.
        copyForward(A + x, B, std::min(d - kLanes, n - x));
        if (x + d - kLanes < n) {
            store(A + x + d - kLanes, load(B + d - kLanes));
        }
    }
    if (x < n) {
        copyForward(A + x, A, n - x);
    }
}

} // namespace match_copy

// Copies the first n elements of B into A as the ascending loop does (A = B + d, 0 < d < n,
// repeats B's first d elements), writing up to kMatchCopySlack - 1 elements past A + n.
// Requires: n > 0.
// Requires: the CPU has AVX2.
[[gnu::target("avx2")]] inline void matchCopy(int* A, const int* B, int n)
{
    using namespace match_copy;
    assert(n > 0);
    assert(__builtin_cpu_supports("avx2"));
    const auto distance = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(A) -
                                                     reinterpret_cast<std::uintptr_t>(B)) /
                          static_cast<std::intptr_t>(sizeof(int));
    if (distance <= 0 || distance >= n) {
        // Apart, or A before B: every element is loaded before a store can reach it.
        copyForward(A, B, n);
        return;
    }
    const auto d = static_cast<int>(distance);
    if (d <= kPatternMax) {
        fillPattern(A, B, d, n);
        return;
    }
    static_assert(kHeldMax / kLanes == 8, "a case below for each count of registers held");
    switch ((d + kLanes - 1) / kLanes) {
    case 3: fillHeld(std::make_integer_sequence<int, 2>{}, A, B, d, n); return;
    case 4: fillHeld(std::make_integer_sequence<int, 3>{}, A, B, d, n); return;
    case 5: fillHeld(std::make_integer_sequence<int, 4>{}, A, B, d, n); return;
    case 6: fillHeld(std::make_integer_sequence<int, 5>{}, A, B, d, n); return;
    case 7: fillHeld(std::make_integer_sequence<int, 6>{}, A, B, d, n); return;
    case 8: fillHeld(std::make_integer_sequence<int, 7>{}, A, B, d, n); return;
    default: fillFar(A, B, d, n); return;
    }
}
#else
#define BOUNDED_COPY_HAS_MATCH_COPY 0
#endif
