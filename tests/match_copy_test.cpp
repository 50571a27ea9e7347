// SPDX-License-Identifier: MIT
#include "match_copy.h"

#include <bounded_copy/array_routines.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <vector>

namespace {

// The benchmark's over-copying peer must leave the loop's result in A's n elements and write
// nothing outside them but its slack; otherwise its times would compare unequal work.
TEST(MatchCopy, LeavesTheLoopsResult)
{
#if BOUNDED_COPY_HAS_MATCH_COPY
    // GTEST_SKIP returns from the test body, so a CPU without AVX2 never reaches matchCopy and its
    // unsupported instructions.
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "the match copy needs AVX2";
    }
    constexpr int kDisjoint = 0;
    constexpr std::ptrdiff_t kMargin = 16;
    // d is A's start minus B's start in elements, so a negative d puts A before B. The values
    // crowd around 8 because an AVX2 register holds eight ints.
    for (const int d :
         {-40, -9, -8, -7, -1, kDisjoint, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 64}) {
        for (int n = 1; n <= 100; ++n) {
            // For the disjoint case the distance grows with n: with n = 5 it is 21, so B fills 16
            // to 20 and A fills 37 to 41.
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
            // Comparing the whole buffer, not just A, also catches stray writes into the margins
            // or B. Only the slack directly after A is exempt.
            for (std::size_t x = 0; x < initial.size(); ++x) {
                const auto at = static_cast<std::ptrdiff_t>(x);
                if (at < offA + n || at >= offA + n + kMatchCopySlack) {
                    ASSERT_EQ(actual[x], expected[x]) << "d " << d << ", n " << n << ", at " << x;
                }
            }
        }
    }
#else
    GTEST_SKIP() << "the match copy is x86-64 only";
#endif
}

} // namespace
