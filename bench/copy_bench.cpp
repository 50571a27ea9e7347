#include <bounded_copy/array_routines.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLineInts = 64 / sizeof(int);

// Where A and B sit in one storage block, in elements.
struct Layout {
    std::size_t storage;
    std::ptrdiff_t offA;
    std::ptrdiff_t offB;
    int n;
};

void memmoveCopy(int* A, int sizeA, const int* B, int /*sizeB*/)
{
    std::memmove(A, B, static_cast<std::size_t>(sizeA) * sizeof(int));
}

// The routine is a template argument so that every variant is a direct call from the timed loop:
// copyArray and copyArrayAlt into the routines' object, memmove into the C library.
template <void (*Copy)(int*, int, const int*, int)>
void registerCopy(const std::string& name, Layout layout)
{
    benchmark::RegisterBenchmark(name.c_str(), [layout](benchmark::State& state) {
        // Storage starts on a cache line, so every variant and repetition sees one alignment.
        std::vector<int> block(layout.storage + kLineInts);
        void* start = block.data();
        std::size_t space = block.size() * sizeof(int);
        int* storage =
            static_cast<int*>(std::align(64, layout.storage * sizeof(int), start, space));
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

// Each case runs the reference loop, the fast routine and a direct memmove call on one layout.
void registerCase(const std::string& name, Layout layout)
{
    registerCopy<copyArray>(name + "/copyArray", layout);
    registerCopy<copyArrayAlt>(name + "/copyArrayAlt", layout);
    registerCopy<memmoveCopy>(name + "/memmove", layout);
}

void registerAll()
{
    constexpr int kMi = 1 << 20;
    for (const int n : {3, 7, 64, 4096, kMi, 16 * kMi}) {
        // A 64-byte gap keeps B off A's last cache line and away from 4 KiB aliasing.
        const auto size = static_cast<std::size_t>(n);
        registerCase("Disjoint/n:" + std::to_string(n), Layout{2 * size + 16, 0, n + 16, n});
    }
    for (const int n : {4096, kMi}) {
        const auto size = static_cast<std::size_t>(n);
        for (const int d : {1, 2, 3, 4, 7, 8, 16, 64, 1000}) {
            registerCase("Forward/d:" + std::to_string(d) + "/n:" + std::to_string(n),
                         Layout{size + static_cast<std::size_t>(d), d, 0, n});
        }
        for (const int d : {1, 64}) {
            registerCase("Backward/d:" + std::to_string(d) + "/n:" + std::to_string(n),
                         Layout{size + static_cast<std::size_t>(d), 0, d, n});
        }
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
