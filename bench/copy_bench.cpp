#include "layout.h"
#include "match_copy.h"

#include <bounded_copy/array_routines.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int kMi = 1 << 20;

void memmoveCopy(int* A, int sizeA, const int* B, int /*sizeB*/)
{
    std::memmove(A, B, static_cast<std::size_t>(sizeA) * sizeof(int));
}

#if BOUNDED_COPY_HAS_MATCH_COPY
// The over-copying peer; the storage leaves it room past A + n.
void matchCopyPeer(int* A, int sizeA, const int* B, int /*sizeB*/) { matchCopy(A, B, sizeA); }
#endif

// The routine is a template argument so that every variant is a direct call from the timed loop:
// copyArray and copyArrayAlt into the routines' library, memmove into the C library.
template <void (*Copy)(int*, int, const int*, int)>
void registerCopy(const std::string& name, int* storage, Layout layout)
{
    benchmark::RegisterBenchmark(name.c_str(), [storage, layout](benchmark::State& state) {
        int* A = storage + layout.offA;
        const int* B = storage + layout.offB;
        for (auto _ : state) {
            Copy(A, layout.n, B, layout.n);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(layout.n) *
                                static_cast<std::int64_t>(sizeof(int)));
    });
}

enum Routine : unsigned { kLoop = 1, kAlt = 2, kMemmove = 4, kMatch = 8 };

struct Case {
    int n;
    int d;
    Placement placement;
    auto operator<(const Case& other) const
    {
        return std::tuple(n, d, placement) < std::tuple(other.n, other.d, other.placement);
    }
};

// Names read "n:64/d:-4/at:4,36/copyArrayAlt" (at: the placement's byte offsets of B, A).
// memmove only runs where its result is the loop's, that is unless A starts inside B's first n
// elements.
void registerCase(const Case& c, unsigned routines, int* storage)
{
    const std::string name = caseName(c.n, c.d, c.placement);
    const Layout layout = layoutFor(c.n, c.d, c.placement);
    if (routines & kLoop) {
        registerCopy<copyArray>(name + "copyArray", storage, layout);
    }
    if (routines & kAlt) {
        registerCopy<copyArrayAlt>(name + "copyArrayAlt", storage, layout);
    }
    if ((routines & kMemmove) && (c.d <= 0 || c.d >= c.n)) {
        registerCopy<memmoveCopy>(name + "memmove", storage, layout);
    }
#if BOUNDED_COPY_HAS_MATCH_COPY
    if (routines & kMatch) {
        registerCopy<matchCopyPeer>(name + "matchCopy", storage, layout);
    }
#endif
}

void registerAll()
{
    std::map<Case, unsigned> cases;
    const auto add = [&cases](int n, int d, Placement p, unsigned routines) {
        cases[{n, d, p}] |= routines;
    };
    // The grid that the report holds copyArrayAlt to against copyArray.
    for (const int n : {8, 12, 16, 24, 32, 48, 64, 128, 256, 1024, 4096}) {
        for (const int d : {-16, -4, -1, kDisjoint, 1, 2, 3, 4, 5, 8, 16, 64}) {
            if (d < n) {
                add(n, d, kLineStarts, kLoop | kAlt | kMemmove);
            }
        }
    }
    // The table against the copy limit, memmove, at every placement: on the same arrays for
    // d <= 0, on disjoint ones of the same size for a forward overlap; and beside it the
    // over-copying match copy, where the CPU runs it.
#if BOUNDED_COPY_HAS_MATCH_COPY
    const unsigned peer = __builtin_cpu_supports("avx2") ? kAlt | kMatch : kAlt;
#else
    const unsigned peer = kAlt;
#endif
    for (const int n : {8, 16, 32, 64, 128, 256, 1024, 4096, 16384, 65536, 262144, kMi, 16 * kMi}) {
        for (const int d :
             {-16, -1, kDisjoint, 1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 31, 33, 64, 100, 1000}) {
            if (d < n) {
                for (const Placement p : kPlacements) {
                    add(n, d, p, peer);
                    add(n, std::min(d, kDisjoint), p, kMemmove);
                }
            }
        }
    }
    // Throughput against size, out to memory, for the loop: disjoint and forward at three
    // distances.
    for (const int n : {16384, 65536, 262144, kMi, 16 * kMi}) {
        for (const int d : {kDisjoint, 1, 4, 64}) {
            add(n, d, kLineStarts, kLoop | kAlt);
        }
    }
    // The call and the first decisions (n = 3, 7), large copies in both directions, and
    // distances that are neither a multiple of 4 nor short enough to be built in registers.
    for (const auto& [n, d] : std::initializer_list<std::pair<int, int>>{{3, kDisjoint},
                                                                         {7, kDisjoint},
                                                                         {4096, -64},
                                                                         {kMi, -1},
                                                                         {kMi, -64},
                                                                         {kMi, 3},
                                                                         {kMi, 8},
                                                                         {64, 9},
                                                                         {64, 13},
                                                                         {256, 9},
                                                                         {256, 33},
                                                                         {24, 9}}) {
        add(n, d, kLineStarts, kLoop | kAlt | kMemmove);
    }

    // One block for every case, filled once, whose storage starts half-way into a page: the
    // same place for every routine and repetition (left to where the heap put it, short copies
    // moved by up to half from one run to the next), and no repetition pays for allocating and
    // touching its storage, which at 16M elements costs more than the copy.
    std::size_t most = 0;
    for (const auto& [c, routines] : cases) {
        most = std::max(most, layoutFor(c.n, c.d, c.placement).storage);
    }
    static std::vector<int> block;
    // The half page before and after the storage leaves the match copy its room past A + n.
    block.resize(most + 2 * kPageInts);
    std::iota(block.begin(), block.end(), 1);
    void* start = block.data();
    std::size_t space = block.size() * sizeof(int);
    int* storage =
        static_cast<int*>(std::align(4096, most * sizeof(int), start, space)) + kPageInts / 2;
    for (const auto& [c, routines] : cases) {
        registerCase(c, routines, storage);
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
