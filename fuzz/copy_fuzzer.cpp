// SPDX-License-Identifier: MIT
#include <bounded_copy/array_routines.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The two arrays as the fuzzer placed them: either one heap block holding both (when their first
// n elements overlap or touch) or one block each. Every block holds exactly the elements the
// contract lets a routine touch, B's first n and A's first n, so AddressSanitizer stops any
// access outside them; sizes beyond n are passed on all the same.
struct Arrays {
    std::unique_ptr<int[]> blocks[2];
    std::size_t lengths[2] = {0, 0};
    int* A = nullptr;
    const int* B = nullptr;
};

Arrays place(int n, int offset, bool nullWhenEmpty)
{
    Arrays a;
    if (n <= 0) {
        if (!nullWhenEmpty) {
            a.blocks[0] = std::make_unique<int[]>(0);
            a.A = a.blocks[0].get();
            a.B = a.blocks[0].get();
        }
        return a;
    }
    const auto count = static_cast<std::size_t>(n);
    const auto distance = static_cast<std::size_t>(std::abs(offset));
    if (distance <= count) {
        a.lengths[0] = count + distance;
        a.blocks[0] = std::make_unique<int[]>(a.lengths[0]);
        int* start = a.blocks[0].get();
        a.B = offset >= 0 ? start : start + distance;
        a.A = offset >= 0 ? start + distance : start;
    } else {
        a.lengths[0] = a.lengths[1] = count;
        a.blocks[0] = std::make_unique<int[]>(count);
        a.blocks[1] = std::make_unique<int[]>(count);
        a.A = a.blocks[0].get();
        a.B = a.blocks[1].get();
    }
    // Distinct values everywhere, so an element taken from the wrong place shows.
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::size_t x = 0; x < a.lengths[b]; ++x) {
            a.blocks[b][x] = static_cast<int>(x * 2654435761u) ^ static_cast<int>(b);
        }
    }
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // n up to several of copyArrayAlt's 4096-element blocks, half the time within its short
    // and chunked sizes; A's start relative to B's from just before to just after both, half the
    // time within a few periods of the ones built in registers; one size n and the other n plus
    // a margin. One input in sixteen has no elements at all: one size zero or less, the other
    // anything.
    const bool empty = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int n =
        empty ? 0 : input.ConsumeIntegralInRange<int>(1, input.ConsumeBool() ? 600 : 20000);
    const int reach = input.ConsumeBool() ? std::min(n + 2, 40) : n + 2;
    const int offset = input.ConsumeIntegralInRange<int>(-reach, reach);
    const int margin = input.ConsumeIntegralInRange<int>(0, INT_MAX - n);
    const bool destinationFirst = input.ConsumeBool();
    int sizeA = destinationFirst ? n + margin : n;
    int sizeB = destinationFirst ? n : n + margin;
    if (empty) {
        const int none = input.ConsumeIntegralInRange<int>(INT_MIN, 0);
        const int other = input.ConsumeIntegral<int>();
        sizeA = destinationFirst ? none : other;
        sizeB = destinationFirst ? other : none;
    }
    const bool nullWhenEmpty = input.ConsumeBool();

    Arrays expected = place(n, offset, nullWhenEmpty);
    Arrays actual = place(n, offset, nullWhenEmpty);
    copyArray(expected.A, sizeA, expected.B, sizeB);
    copyArrayAlt(actual.A, sizeA, actual.B, sizeB);
    for (std::size_t b = 0; b < 2; ++b) {
        if (!std::equal(expected.blocks[b].get(), expected.blocks[b].get() + expected.lengths[b],
                        actual.blocks[b].get())) {
            std::fprintf(stderr,
                         "copyArrayAlt differs from copyArray: n %d, A %d from B, sizes %d, %d\n",
                         n, offset, sizeA, sizeB);
            std::abort();
        }
    }
    return 0;
}
