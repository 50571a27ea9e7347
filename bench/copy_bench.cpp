#include <bounded_copy/array_routines.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kLineInts = 64 / sizeof(int);
constexpr std::size_t kPageInts = 4096 / sizeof(int);
constexpr int kDisjoint = 0; // as a distance: A and B in separate places, 64 bytes apart
constexpr int kMi = 1 << 20;

// Where A and B sit in one storage block, in elements.
struct Layout {
    std::size_t storage;
    std::ptrdiff_t offA;
    std::ptrdiff_t offB;
    int n;
};

// d is A's start minus B's start in elements: negative puts A before B, positive is a forward
// overlap. The lower of the two starts on a cache line.
Layout layoutFor(int n, int d)
{
    const auto size = static_cast<std::size_t>(n);
    if (d == kDisjoint) {
        return {2 * size + kLineInts, 0, n + static_cast<std::ptrdiff_t>(kLineInts), n};
    }
    const auto distance = static_cast<std::size_t>(d < 0 ? -d : d);
    return {size + distance, d < 0 ? 0 : d, d < 0 ? -d : 0, n};
}

void memmoveCopy(int* A, int sizeA, const int* B, int /*sizeB*/)
{
    std::memmove(A, B, static_cast<std::size_t>(sizeA) * sizeof(int));
}

// The routine is a template argument so that every variant is a direct call from the timed loop:
// copyArray and copyArrayAlt into the routines' library, memmove into the C library.
template <void (*Copy)(int*, int, const int*, int)>
void registerCopy(const std::string& name, Layout layout)
{
    benchmark::RegisterBenchmark(name.c_str(), [layout](benchmark::State& state) {
        // Storage starts half-way into a page, the same for every variant and repetition: left
        // to where the heap put it, short copies moved by up to half from one run to the next.
        std::vector<int> block(layout.storage + 2 * kPageInts);
        void* start = block.data();
        std::size_t space = block.size() * sizeof(int);
        int* storage =
            static_cast<int*>(std::align(4096, layout.storage * sizeof(int), start, space)) +
            kPageInts / 2;
        std::iota(storage, storage + layout.storage, 1);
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

// Names read "n:64/d:-4/copyArrayAlt"; memmove only runs where its result is the loop's, that is
// unless A starts inside B's first n elements.
void registerCase(int n, int d)
{
    const std::string name = "n:" + std::to_string(n) + "/d:" +
                             (d == kDisjoint ? std::string("disjoint") : std::to_string(d)) + "/";
    const Layout layout = layoutFor(n, d);
    registerCopy<copyArray>(name + "copyArray", layout);
    registerCopy<copyArrayAlt>(name + "copyArrayAlt", layout);
    if (d <= 0 || d >= n) {
        registerCopy<memmoveCopy>(name + "memmove", layout);
    }
}

void registerAll()
{
    std::set<std::pair<int, int>> cases;
    // The grid that the report holds copyArrayAlt to against copyArray.
    for (const int n : {8, 12, 16, 24, 32, 48, 64, 128, 256, 1024, 4096}) {
        for (const int d : {-16, -4, -1, kDisjoint, 1, 2, 3, 4, 5, 8, 16, 64}) {
            if (d < n) {
                cases.insert({n, d});
            }
        }
    }
    // Throughput against size, out to memory: disjoint and forward at three distances.
    for (const int n : {16384, 65536, 262144, kMi, 16 * kMi}) {
        for (const int d : {kDisjoint, 1, 4, 64}) {
            cases.insert({n, d});
        }
    }
    // The call and the first decisions (n = 3, 7), large copies in both directions, and
    // distances that are neither a multiple of 4 nor short enough to be built in registers.
    for (const auto& c : std::initializer_list<std::pair<int, int>>{{3, kDisjoint},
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
        cases.insert(c);
    }
    for (const auto& [n, d] : cases) {
        registerCase(n, d);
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
