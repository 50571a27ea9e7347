// SPDX-License-Identifier: MIT
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>

#define BOUNDED_COPY_HAS_MATCH_COPY 1

// Elements past A + n that matchCopy may overwrite: callers leave this much room after A's copy.
constexpr int kMatchCopySlack = 8;

// The over-copying match copy of an LZ-style decoder, with AVX2: 32-byte registers stored in
// ascending order, the last one running past A + n by up to kMatchCopySlack - 1 elements, and no
// load waiting on a store still in flight. A forward overlap (A = B + d, 0 < d < n) repeats B's
// first d elements, which it never writes: up to 16 from pattern registers built by lane permutes,
// up to 64 from registers loaded once, beyond that copied from B until A holds kFar elements and
// from a whole number of periods at least kFar back from there on.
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
                    int& lane_ = lane[d][j][i];
                    if (d <= kLanes) {
                        lane_ = e < h ? e : kLanes / 2 + e - (d - h);
                    } else {
                        lane_ = e < kLanes ? e : std::numeric_limits<int>::min() + e - (d - kLanes);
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
    for (; x + kStep - kLanes < n; x += kStep) {
        const __m256i r0 = load(from + x);
        const __m256i r1 = load(from + x + kLanes);
        const __m256i r2 = load(from + x + 2 * kLanes);
        const __m256i r3 = load(from + x + 3 * kLanes);
        store(to + x, r0);
        store(to + x + kLanes, r1);
        store(to + x + 2 * kLanes, r2);
        store(to + x + 3 * kLanes, r3);
    }
    for (; x < n; x += kLanes) {
        store(to + x, load(from + x));
    }
}

// Stores the first kCount step registers r at A, A + step, ... until they cover A's n elements.
// Requires: n > 0.
// Requires: step > (kCount - 1) * kLanes.
// Requires: step <= kCount * kLanes.
template <int kCount>
[[gnu::target("avx2")]] inline void storeSteps(int* A, int n, int step,
                                               const __m256i (&r)[kStepRegisters])
{
    assert(n > 0);
    assert(step > (kCount - 1) * kLanes);
    assert(step <= kCount * kLanes);
    int x = 0;
    for (; x + (kCount - 1) * kLanes < n; x += step) {
        for (int j = 0; j < kCount; ++j) {
            store(A + x + j * kLanes, r[j]);
        }
    }
    for (int j = 0; j + 1 < kCount && x + j * kLanes < n; ++j) {
        store(A + x + j * kLanes, r[j]);
    }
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
    __m256i r[kStepRegisters];
    if (d <= kLanes) {
        const __m256i period = d == 1  ? loadHalves<1>(B, d)
                               : d < 4 ? loadHalves<2>(B, d)
                                       : loadHalves<4>(B, d);
        r[0] = _mm256_permutevar8x32_epi32(period, load(lanes[0]));
        if (n <= kLanes) {
            store(A, r[0]);
            return;
        }
        for (int j = 1; j < kStepRegisters; ++j) {
            r[j] = _mm256_permutevar8x32_epi32(period, load(lanes[j]));
        }
    } else {
        const __m256i lo = load(B);
        const __m256i hi = load(B + d - kLanes);
        for (int j = 0; j < kStepRegisters; ++j) {
            const __m256i at = load(lanes[j]);
            r[j] = _mm256_castps_si256(_mm256_blendv_ps(
                _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, at)),
                _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, at)), _mm256_castsi256_ps(at)));
        }
    }
    const int step = kPattern.step[d];
    if (step > (kStepRegisters - 1) * kLanes) {
        storeSteps<kStepRegisters>(A, n, step, r);
    } else {
        storeSteps<kStepRegisters - 1>(A, n, step, r);
    }
}

// Repeats B's first d elements over A's n from kCount registers loaded once: B's first
// kCount - 1 registers and the one ending at d, stored the same way every period.
// Requires: d > (kCount - 1) * kLanes.
// Requires: d <= kCount * kLanes.
// Requires: d < n.
template <int kCount>
[[gnu::target("avx2")]] inline void fillHeld(int* A, const int* B, int d, int n)
{
    assert(d > (kCount - 1) * kLanes);
    assert(d <= kCount * kLanes);
    assert(d < n);
    __m256i r[static_cast<std::size_t>(kCount)];
    for (int k = 0; k + 1 < kCount; ++k) {
        r[k] = load(B + k * kLanes);
    }
    r[kCount - 1] = load(B + d - kLanes);
    int x = 0;
    for (; x + d - kLanes < n; x += d) {
        for (int k = 0; k + 1 < kCount; ++k) {
            store(A + x + k * kLanes, r[k]);
        }
        store(A + x + d - kLanes, r[kCount - 1]);
    }
    for (int k = 0; k + 1 < kCount && x + k * kLanes < n; ++k) {
        store(A + x + k * kLanes, r[k]);
    }
}

// Repeats B's first d elements over A's n: copied from B, period by period, until A holds kFar
// elements, then from that whole number of periods back, where the stores have long completed.
// Requires: d > kLanes.
// Requires: d < n.
[[gnu::target("avx2")]] inline void fillFar(int* A, const int* B, int d, int n)
{
    assert(d > kLanes);
    assert(d < n);
    int x = 0;
    for (; x < n && x < kFar; x += d) {
        // The registers up to n or d, the one crossing d replaced by the one ending there.
        int k = 0;
        for (; k + kLanes <= d && x + k < n; k += kLanes) {
            store(A + x + k, load(B + k));
        }
        if (k < d && x + k < n) {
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
    switch ((d + kLanes - 1) / kLanes) {
    case 3: fillHeld<3>(A, B, d, n); return;
    case 4: fillHeld<4>(A, B, d, n); return;
    case 5: fillHeld<5>(A, B, d, n); return;
    case 6: fillHeld<6>(A, B, d, n); return;
    case 7: fillHeld<7>(A, B, d, n); return;
    case 8: fillHeld<8>(A, B, d, n); return;
    default: fillFar(A, B, d, n); return;
    }
}
#else
#define BOUNDED_COPY_HAS_MATCH_COPY 0
#endif
