// SPDX-License-Identifier: MIT
#include "copy_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int S = -99; // sentinel: storage no routine may touch

// One call on a shared storage: A and B are offsets into it, so the same table covers disjoint
// arrays (with sentinels between and around them) and every kind of overlap.
struct CopyCase {
    // Becomes the tail of the generated test name, so it must be unique in the table and hold only
    // characters GoogleTest accepts in a name.
    const char* name;
    std::vector<int> storage;
    int offA;
    int sizeA;
    int offB;
    int sizeB;
    // The whole storage after the call, not just A, so a changed sentinel or source element fails
    // the comparison too.
    std::vector<int> expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter; otherwise it would fall back to dumping the raw bytes of the struct.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const CopyCase kCopyCases[] = {
    {"SmallerDestination",
     {S, 0, 0, 0, S, 4, 5, 6, 7, 8, 9, 10, S}, 1, 3, 5, 7,
     {S, 4, 5, 6, S, 4, 5, 6, 7, 8, 9, 10, S}},
    {"SmallerSource",
     {S, 11, 12, 13, 14, 15, 16, 17, S, 1, 2, 3, S}, 1, 7, 9, 3,
     {S, 1, 2, 3, 14, 15, 16, 17, S, 1, 2, 3, S}},
    {"EqualSizes",
     {S, 0, 0, 0, 0, S, 1, 2, 3, 4, S}, 1, 4, 6, 4,
     {S, 1, 2, 3, 4, S, 1, 2, 3, 4, S}},
    {"SingleElement", {S, 0, S, 8, S}, 1, 1, 3, 1, {S, 8, S, 8, S}},
    {"LongDisjoint",
     {S, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, S},
     1, 12, 14, 12,
     {S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, S}},
    {"ZeroDestinationSize", {S, 0, 0, S, 1, 2, S}, 1, 0, 4, 2, {S, 0, 0, S, 1, 2, S}},
    {"ZeroSourceSize", {S, 0, 0, S, 1, 2, S}, 1, 2, 4, 0, {S, 0, 0, S, 1, 2, S}},
    {"NegativeDestinationSize", {S, 0, 0, S, 1, 2, S}, 1, -1, 4, 2, {S, 0, 0, S, 1, 2, S}},
    {"NegativeSourceSize", {S, 0, 0, S, 1, 2, S}, 1, 2, 4, -3, {S, 0, 0, S, 1, 2, S}},
    {"SameStorage", {S, 1, 2, 3, 4, 5, S}, 1, 5, 1, 5, {S, 1, 2, 3, 4, 5, S}},
    {"OverlapForward", {S, 1, 2, 3, 4, 5, S}, 2, 4, 1, 4, {S, 1, 1, 1, 1, 1, S}},
    {"OverlapBackward", {S, 1, 2, 3, 4, 5, S}, 1, 4, 2, 4, {S, 2, 3, 4, 5, 5, S}},
    {"LongOverlapForward",
     {S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, S}, 4, 17, 1, 17,
     {S, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, S}},
    {"LongOverlapBackward",
     {S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, S}, 1, 10, 3, 10,
     {S, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 11, 12, S}},
    {"OverlapForwardSmallerDestination",
     {S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, S}, 3, 9, 1, 12,
     {S, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 12, S}},
    {"OverlapForwardSmallerSource",
     {S, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, S}, 2, 11, 1, 9,
     {S, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 11, 12, S}},
};
// clang-format on

class CopyCases : public ::testing::TestWithParam<std::tuple<CopyRoutine, CopyCase>> {};

TEST_P(CopyCases, LeavesExpectedStorage)
{
    const auto& [routine, c] = GetParam();
    // Each run works on its own copy, because the routine writes into the storage and the table
    // entry is const.
    std::vector<int> storage = c.storage;
    // Both pointers come from the same vector, which is what makes the overlap cases real. In
    // OverlapForward A starts at index 2 and B at 1 with four elements: index 2 takes the 1 from
    // index 1, index 3 takes that new 1, and so on, leaving five ones.
    routine.copy(storage.data() + c.offA, c.sizeA, storage.data() + c.offB, c.sizeB);
    EXPECT_EQ(storage, c.expected);
}

// Combine pairs every routine with every case, so a new table row is run against all routines
// without further code. The test name joins both names, which keeps the pairs distinct.
INSTANTIATE_TEST_SUITE_P(CopyArray, CopyCases,
                         ::testing::Combine(::testing::ValuesIn(kCopyRoutines),
                                            ::testing::ValuesIn(kCopyCases)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    std::get<1>(p.param).name;
                         });

// Parameterised by routine alone, so tests that set up their own data run once per routine rather
// than once per table row.
class CopyRoutineTest : public ::testing::TestWithParam<CopyRoutine> {};

TEST_P(CopyRoutineTest, NullPointersWithEmptySizes)
{
    const auto copy = GetParam().copy;
    int A[3] = {1, 2, 3};
    const int B[3] = {7, 8, 9};
    copy(nullptr, 0, nullptr, 0);
    copy(nullptr, -1, nullptr, -1);
    copy(nullptr, 0, B, 3);
    copy(nullptr, -5, B, 3);
    // Here A is a real array with room for three elements, but an empty or negative source size
    // must leave it unchanged.
    copy(A, 3, nullptr, 0);
    copy(A, 3, nullptr, -5);
    // The arrays are wrapped in vectors to compare contents, as EXPECT_EQ on plain arrays would
    // compare addresses. The parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(std::vector<int>(A, A + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<int>(B, B + 3), (std::vector<int>{7, 8, 9}));
}

// Heap blocks of exactly sizeA and sizeB elements: under AddressSanitizer any read or write
// beyond either size aborts the test; in every build the copy count and the tail are checked.
TEST_P(CopyRoutineTest, ExactSizeBuffers)
{
    const auto copy = GetParam().copy;
    const std::pair<int, int> sizes[] = {{3, 7},    {7, 3},    {5, 5},       {1, 64},     {64, 1},
                                         {40, 100}, {100, 40}, {4097, 5000}, {5000, 4097}};
    for (const auto& [sizeA, sizeB] : sizes) {
        SCOPED_TRACE(::testing::Message() << "sizeA " << sizeA << ", sizeB " << sizeB);
        const auto A = std::make_unique<int[]>(static_cast<std::size_t>(sizeA));
        const auto B = std::make_unique<int[]>(static_cast<std::size_t>(sizeB));
        // B holds 1 to sizeB, so -1 can never be a copied value and marks untouched elements. For
        // sizes 7 and 3, A must end as 1, 2, 3, -1, -1, -1, -1.
        std::fill_n(A.get(), sizeA, -1);
        for (int x = 0; x < sizeB; ++x) {
            B[static_cast<std::size_t>(x)] = x + 1;
        }
        copy(A.get(), sizeA, B.get(), sizeB);
        const int n = std::min(sizeA, sizeB);
        for (int x = 0; x < sizeA; ++x) {
            // Below n the element must match B, and from n on it must still be the fill value. The
            // assertion ends the test at the first mismatch, so a large buffer does not produce
            // thousands of messages.
            ASSERT_EQ(A[static_cast<std::size_t>(x)], x < n ? x + 1 : -1) << "at index " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CopyArray, CopyRoutineTest, ::testing::ValuesIn(kCopyRoutines),
                         routineName);

} // namespace
