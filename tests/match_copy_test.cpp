// SPDX-License-Identifier: MIT
#include "match_copy.h"

#include <bounded_copy/array_routines.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace {

// The benchmark's over-copying peer must leave the loop's result in A's n elements and write
// nothing outside them but its slack; otherwise its times would compare unequal work. Every n up
// to 1100 at each distance, which reaches each path's step loop and every tail of it.
TEST(MatchCopy, LeavesTheLoopsResult)
{
#if BOUNDED_COPY_HAS_MATCH_COPY
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "the match copy needs AVX2";
    }
    constexpr int kDisjoint = 0;
    constexpr std::ptrdiff_t kMargin = 16;
    constexpr int kMostN = 1100;
    constexpr int kDistances[] = {
        // A before B, overlapping or not (from n = 40 on, -40 overlaps too).
        -40, -33, -32, -9, -8, -7, -2, -1,
        // Apart, B first, a margin between.
        kDisjoint,
        // Periods built by lane permutes: one loaded register up to 8, two from 9.
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
        // Periods held in registers, each count of them at its ends.
        17, 24, 25, 31, 32, 33, 40, 41, 48, 49, 56, 57, 63, 64,
        // Copied from B until A holds 256 elements, then from whole periods at least 256 back.
        65, 100, 127, 128, 129, 255, 256, 257, 300};
    std::ptrdiff_t farthest = 0; // the farthest element past A + n written
    for (const int d : kDistances) {
        for (int n = 1; n <= kMostN; ++n) {
            const std::ptrdiff_t distance = d < 0 ? -d : d == kDisjoint ? n + kMargin : d;
            std::vector<int> initial(static_cast<std::size_t>(2 * kMargin + distance + n) +
                                     kMatchCopySlack);
            std::iota(initial.begin(), initial.end(), 1000);
            const std::ptrdiff_t offB = d < 0 ? kMargin + distance : kMargin;
            const std::ptrdiff_t offA = d < 0 ? kMargin : kMargin + distance;
            std::vector<int> expected = initial;
            copyArray(expected.data() + offA, n, expected.data() + offB, n);
            std::vector<int> actual = initial;
            matchCopy(actual.data() + offA, actual.data() + offB, n);
            for (std::size_t x = 0; x < initial.size(); ++x) {
                const auto past = static_cast<std::ptrdiff_t>(x) - (offA + n);
                if (past < 0 || past >= kMatchCopySlack) {
                    ASSERT_EQ(actual[x], expected[x]) << "d " << d << ", n " << n << ", at " << x;
                } else if (actual[x] != expected[x]) {
                    farthest = std::max(farthest, past + 1);
                }
            }
        }
    }
    // The slack is what the copy takes: its last register runs up to 7 elements past n.
    EXPECT_EQ(farthest, kMatchCopySlack - 1);
#else
    GTEST_SKIP() << "the match copy is x86-64 only";
#endif
}

} // namespace
