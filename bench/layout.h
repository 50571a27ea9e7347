// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

// Where a benchmark puts the arrays of a case: shared by the benchmark and the side-by-side
// comparison, so both measure the same arrangements.
namespace {

constexpr std::size_t kLineInts = 64 / sizeof(int);
constexpr std::size_t kPageInts = 4096 / sizeof(int);
constexpr int kDisjoint = 0; // as a distance: A and B in separate places, a cache line apart

// Byte offsets of B and A from the start of their cache lines. Arrays that overlap cannot take
// both: A, the array written, takes its own for every d (so that a long forward copy meets A
// on a line start, one element after one and one element before the next), and B lies at the
// distance.
struct Placement {
    int b;
    int a;
    auto operator<(const Placement& other) const
    {
        return std::pair(b, a) < std::pair(other.b, other.a);
    }
};
constexpr Placement kLineStarts{0, 0};
constexpr Placement kPlacements[] = {kLineStarts, {4, 36}, {36, 4}, {60, 60}};

// Where A and B sit in the storage, in elements.
struct Layout {
    std::size_t storage;
    std::ptrdiff_t offA;
    std::ptrdiff_t offB;
    int n;
};

// d is A's start minus B's start in elements: negative puts A before B, positive is a forward
// overlap. Disjoint arrays sit A first, then B, with at least one whole cache line between them.
Layout layoutFor(int n, int d, Placement p)
{
    const auto size = static_cast<std::ptrdiff_t>(n);
    const std::ptrdiff_t a = p.a / static_cast<int>(sizeof(int));
    const std::ptrdiff_t b = p.b / static_cast<int>(sizeof(int));
    const auto line = static_cast<std::ptrdiff_t>(kLineInts);
    if (d == kDisjoint) {
        const std::ptrdiff_t offB = (a + size + line - 1) / line * line + line + b;
        return {static_cast<std::size_t>(offB + size), a, offB, n};
    }
    // A forward overlap puts A whole lines in, so that B, d elements before it, stays inside.
    const std::ptrdiff_t offA = d < 0 ? a : a + (d + line - 1) / line * line;
    const std::ptrdiff_t offB = offA - d;
    return {static_cast<std::size_t>(std::max(offA, offB) + size), offA, offB, n};
}

// The name of a case before its routine: "n:64/d:-4/at:4,36/" (at: the placement's byte offsets
// of B, A), which the reports parse.
std::string caseName(int n, int d, Placement p)
{
    return "n:" + std::to_string(n) +
           "/d:" + (d == kDisjoint ? std::string("disjoint") : std::to_string(d)) +
           "/at:" + std::to_string(p.b) + "," + std::to_string(p.a) + "/";
}

} // namespace
