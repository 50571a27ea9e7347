// SPDX-License-Identifier: MIT
#include <bounded_copy/array_routines.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// copyArray is the plain ascending loop of the contract; copyArrayAlt must leave exactly the
// storage it leaves, for every arrangement of the two arrays.

struct Layout {
    std::ptrdiff_t offA;
    int sizeA;
    std::ptrdiff_t offB;
    int sizeB;
};

std::vector<int> distinctValues(std::size_t count)
{
    std::vector<int> values(count);
    std::iota(values.begin(), values.end(), 1000);
    return values;
}

// Runs both routines on copies of `initial` and returns the first index where they differ, or
// -1 when they agree everywhere (the elements around the arrays included).
std::ptrdiff_t firstDifference(const std::vector<int>& initial, const Layout& l)
{
    std::vector<int> expected = initial;
    std::vector<int> actual = initial;
    copyArray(expected.data() + l.offA, l.sizeA, expected.data() + l.offB, l.sizeB);
    copyArrayAlt(actual.data() + l.offA, l.sizeA, actual.data() + l.offB, l.sizeB);
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
    return mismatch.first == expected.end() ? -1 : mismatch.first - expected.begin();
}

// The exhaustive tests place A and B at offsets a and b into a span with this margin of
// sentinels on both sides; the check passes when both routines leave the same storage.
constexpr int kMargin = 4;

::testing::AssertionResult sameStorage(const std::vector<int>& initial, int a, int sizeA, int b,
                                       int sizeB)
{
    const std::ptrdiff_t at =
        firstDifference(initial, Layout{kMargin + a, sizeA, kMargin + b, sizeB});
    if (at < 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "A at " << a << " size " << sizeA << ", B at " << b << " size " << sizeB
           << ": storage differs at index " << at;
}

// Every copy count from 1 to `upTo`, then those within `within` of each of `around`.
std::vector<int> copyCounts(int upTo, std::initializer_list<int> around, int within)
{
    std::vector<int> counts;
    for (int n = 1; n <= upTo; ++n) {
        counts.push_back(n);
    }
    for (const int centre : around) {
        for (int n = centre - within; n <= centre + within; ++n) {
            counts.push_back(n);
        }
    }
    return counts;
}

// Every start of A and B in a small buffer, every size that fits (and a negative one).
TEST(CopyArrayAltDifferential, EveryArrangementOfASmallBuffer)
{
    constexpr int kSpan = 40;
    const std::vector<int> initial = distinctValues(kSpan + 2 * kMargin);
    for (int a = 0; a <= kSpan; ++a) {
        for (int b = 0; b <= kSpan; ++b) {
            for (int sizeA = -1; sizeA <= kSpan - a; ++sizeA) {
                for (int sizeB = -1; sizeB <= kSpan - b; ++sizeB) {
                    ASSERT_TRUE(sameStorage(initial, a, sizeA, b, sizeB));
                }
            }
        }
    }
}

// Both arrays anywhere in a span of more than twice the longest copy done in registers (64
// elements) and the longest fill of period copies done inline (128), for every copy count; one
// size is the copy count and the other is it or all that fits. The starts of A are dealt out
// over kStartGroups tests (group g takes every a with a % kStartGroups == g, so each holds about
// as many arrangements as the others): under an emulator the whole table takes half a minute or
// more, and as separate tests it runs in parallel and shows its progress.
constexpr int kStartGroups = 8;

class CopyArrayAltPastTheShortPaths : public ::testing::TestWithParam<int> {};

std::string startGroupName(const ::testing::TestParamInfo<int>& info)
{
    return "AStartsAt" + std::to_string(info.param) + "Mod" + std::to_string(kStartGroups);
}

TEST_P(CopyArrayAltPastTheShortPaths, EveryArrangement)
{
    constexpr int kSpan = 264;
    const std::vector<int> initial = distinctValues(kSpan + 2 * kMargin);
    for (int a = GetParam(); a <= kSpan; a += kStartGroups) {
        for (int b = 0; b <= kSpan; ++b) {
            for (int n = 0; n <= kSpan - std::max(a, b); ++n) {
                const int sizeA = (a + b + n) % 2 == 0 ? n : kSpan - a;
                const int sizeB = (a + b + n) % 2 == 0 ? kSpan - b : n;
                ASSERT_TRUE(sameStorage(initial, a, sizeA, b, sizeB));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CopyArrayAlt, CopyArrayAltPastTheShortPaths,
                         ::testing::Range(0, kStartGroups), startGroupName);

// Every forward distance up to past the longest period held in registers (64) and copied inline
// (128), at every copy count up to past both far starts, where fills copy from far back (256 and
// 512) and around longer sizes, with A at each of the eight element offsets from a 32-byte
// boundary.
TEST(CopyArrayAltDifferential, ForwardOverlapAroundThresholds)
{
    const std::vector<int> counts = copyCounts(280, {512, 1024, 4096, 8192}, 5);
    for (int d = 1; d <= 130; ++d) {
        for (const int n : counts) {
            if (n <= d) {
                continue;
            }
            const std::vector<int> initial = distinctValues(static_cast<std::size_t>(n + d + 16));
            for (std::ptrdiff_t shift = 0; shift < 8; ++shift) {
                SCOPED_TRACE(::testing::Message()
                             << "d " << d << ", n " << n << ", shift " << shift);
                ASSERT_EQ(firstDifference(initial, Layout{4 + shift + d, n, 4 + shift, n}), -1);
            }
        }
    }
}

// Forward overlap at distances around the block sizes the fast path works in, checked against the
// loop and against the result the overlap rule implies: the first d source elements repeated.
TEST(CopyArrayAltDifferential, LargeForwardOverlap)
{
    const int distances[] = {1,    2,    3,    4,    5,    7,    8,    9,    15,   16,   17,
                             31,   63,   64,   65,   100,  255,  256,  257,  511,  512,  513,
                             1000, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 8192, 8193, 12289};
    for (const int d : distances) {
        for (const int n : {d + 1, 3 * d + 5, 100003}) {
            SCOPED_TRACE(::testing::Message() << "d " << d << ", n " << n);
            const std::vector<int> initial = distinctValues(static_cast<std::size_t>(n + d + 2));
            const Layout l{1 + d, n, 1, n};
            ASSERT_EQ(firstDifference(initial, l), -1);

            std::vector<int> storage = initial;
            copyArrayAlt(storage.data() + l.offA, n, storage.data() + l.offB, n);
            for (std::ptrdiff_t x = 0; x < n + d; ++x) {
                ASSERT_EQ(storage[static_cast<std::size_t>(1 + x)],
                          initial[static_cast<std::size_t>(1 + x % d)])
                    << "at element " << x;
            }
            ASSERT_EQ(storage.front(), initial.front());
            ASSERT_EQ(storage.back(), initial.back());
        }
    }
}

// Pointers cast from a byte buffer, A and B a whole number of elements plus 1 to 3 bytes apart
// either way: copyArrayAlt must leave what the element loop leaves, here played out on the bytes
// (each element read as four bytes, then written), and return.
TEST(CopyArrayAltDifferential, PointersNotWholeElementsApart)
{
    const std::vector<int> counts = copyCounts(70, {128, 512, 1024, 4096}, 2);
    constexpr std::size_t kElement = sizeof(int);
    for (const int n : counts) {
        for (std::ptrdiff_t apart = -70 * 4 - 3; apart <= 70 * 4 + 3; ++apart) {
            if (apart % 4 == 0) {
                continue;
            }
            const std::size_t bytes = static_cast<std::size_t>(n) * kElement;
            const std::size_t distance = static_cast<std::size_t>(apart < 0 ? -apart : apart);
            std::vector<unsigned char> initial(bytes + distance + 2 * 16 + 1);
            for (std::size_t i = 0; i < initial.size(); ++i) {
                initial[i] = static_cast<unsigned char>(i * 7 + 3);
            }
            // B starts 16 bytes in (17 when A is before it), A `apart` bytes from B.
            const std::size_t b = apart > 0 ? 16 : 17 + distance;
            const std::size_t a = b + static_cast<std::size_t>(apart);

            std::vector<unsigned char> expected = initial;
            for (std::size_t x = 0; x < bytes; x += kElement) {
                unsigned char element[kElement];
                std::copy_n(&expected[b + x], kElement, element);
                std::copy_n(element, kElement, &expected[a + x]);
            }
            std::vector<unsigned char> actual = initial;
            copyArrayAlt(reinterpret_cast<int*>(actual.data() + a), n,
                         reinterpret_cast<const int*>(actual.data() + b), n);
            ASSERT_EQ(actual, expected) << "n " << n << ", A " << apart << " bytes from B";
        }
    }
}

// Seeded random layouts, large and small, in one buffer: overlapping either way or disjoint, with
// either size the larger one.
TEST(CopyArrayAltDifferential, SeededRandomLayouts)
{
    constexpr int kBuffer = 1 << 18;
    const std::vector<int> initial = distinctValues(kBuffer);
    std::mt19937 random(20261220);
    for (int round = 0; round < 300; ++round) {
        const int maxSize = round % 3 == 0 ? 64 : kBuffer / 2;
        const int n = std::uniform_int_distribution<int>(1, maxSize)(random);
        const int sizeA =
            n + (round % 2 == 0 ? 0 : std::uniform_int_distribution<int>(0, 16)(random));
        const int sizeB =
            round % 2 == 0 ? n + std::uniform_int_distribution<int>(0, 16)(random) : n;
        const int span = std::max(sizeA, sizeB);
        const int offA = std::uniform_int_distribution<int>(0, kBuffer - span)(random);
        // Half the rounds put B close to A so that the arrays overlap one way or the other.
        const int offB = round % 4 < 2
                             ? std::clamp(offA + std::uniform_int_distribution<int>(-n, n)(random),
                                          0, kBuffer - span)
                             : std::uniform_int_distribution<int>(0, kBuffer - span)(random);
        SCOPED_TRACE(::testing::Message() << "A at " << offA << " size " << sizeA << ", B at "
                                          << offB << " size " << sizeB);
        ASSERT_EQ(firstDifference(initial, Layout{offA, sizeA, offB, sizeB}), -1);
    }
}

} // namespace
