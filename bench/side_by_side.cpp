#include "layout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

// Two builds of copyArrayAlt in this one binary: one from an earlier main.cpp, one from this
// tree's.
void copyArrayAltBefore(int* A, int sizeA, const int* B, int sizeB);
void copyArrayAltAfter(int* A, int sizeA, const int* B, int sizeB);

namespace {

using Copy = void (*)(int*, int, const int*, int);

// The one timed loop for both builds, so that neither gains from where its own loop falls.
[[gnu::noinline]] void timeCopy(benchmark::State& state, Copy copy, int* A, const int* B, int n)
{
    for (auto _ : state) {
        copy(A, n, B, n);
        benchmark::ClobberMemory();
    }
}

} // namespace

// Registers every case for both builds, named "n:64/d:-4/at:4,36/before" (at: the placement's
// byte offsets of B, A), then runs what the command line selects.
int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, Layout>> cases;
    for (const int n : {8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 64, 96, 128, 192, 256, 1024}) {
        for (const int d : {-16, -4, -1, kDisjoint, 1,  2,  3,  4,  5,  6,  7,  8,  9,
                            10,  11, 12, 13,        14, 15, 16, 20, 24, 31, 33, 64, 100}) {
            if (d >= n) {
                continue;
            }
            for (const Placement p : kPlacements) {
                cases.emplace_back(caseName(n, d, p), layoutFor(n, d, p));
            }
        }
    }
    std::size_t most = 0;
    for (const auto& [name, layout] : cases) {
        most = std::max(most, layout.storage);
    }
    // Every case's arrays sit in one block from a page start, the same for both builds.
    static std::vector<int> block(most + kPageInts);
    std::iota(block.begin(), block.end(), 1);
    void* start = block.data();
    std::size_t space = block.size() * sizeof(int);
    int* storage = static_cast<int*>(std::align(4096, most * sizeof(int), start, space));
    for (const auto& [name, layout] : cases) {
        for (const auto& [side, copy] :
             {std::pair<const char*, Copy>{"before", copyArrayAltBefore},
              std::pair<const char*, Copy>{"after", copyArrayAltAfter}}) {
            benchmark::RegisterBenchmark(
                (name + side).c_str(), [storage, l = layout, copy = copy](benchmark::State& state) {
                    timeCopy(state, copy, storage + l.offA, storage + l.offB, l.n);
                });
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
