// SPDX-License-Identifier: MIT
// Times copyArrayAlt on the callers' workloads of workloads.h against what a caller would use
// instead: decoders whose match copy is the loop (copyArray), the over-copying match copy (where
// the CPU has AVX2), memcpy or the loop, memmove or copyArrayAlt, and none at all (the skeleton,
// whose time is the rest of a decode), each over the decoder with copyArrayAlt, that one against
// itself, and its match copies replayed alone; on the mixed lists memmove, the loop and
// copyArrayAlt itself, each over copyArrayAlt.
#include "workloads.h"
#include "match_copy.h"

#include <bounded_copy/array_routines.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

struct AltCopy {
    void operator()(int* A, int n, const int* B, int m) const { copyArrayAlt(A, n, B, m); }
};
struct LoopCopy {
    void operator()(int* A, int n, const int* B, int m) const { copyArray(A, n, B, m); }
};
// What a decoder writes by hand: memcpy where the match does not overlap its output, else the
// element-by-element loop.
struct MemcpyOrLoop {
    void operator()(int* A, int n, const int* B, int) const
    {
        if (A - B >= n) {
            std::memcpy(A, B, static_cast<std::size_t>(n) * sizeof(int));
        } else {
            for (int x = 0; x < n; ++x) {
                A[x] = B[x];
            }
        }
    }
};
struct MemmoveOrAlt {
    void operator()(int* A, int n, const int* B, int m) const
    {
        if (A - B >= n) {
            std::memmove(A, B, static_cast<std::size_t>(n) * sizeof(int));
        } else {
            copyArrayAlt(A, n, B, m);
        }
    }
};
struct NoCopy {
    void operator()(int*, int, const int*, int) const {}
};
#if BOUNDED_COPY_HAS_MATCH_COPY
struct OverCopy {
    void operator()(int* A, int n, const int* B, int) const { matchCopy(A, B, n); }
};
#endif

void memmoveCopy(int* A, int sizeA, const int* B, int)
{
    std::memmove(A, B, static_cast<std::size_t>(sizeA) * sizeof(int));
}

WorkloadPlan plan()
{
    const NamedDecoder alt{"copyArrayAlt", decodeWith<AltCopy>, true};
    std::vector<NamedDecoder> others = {
        {"copyArray", decodeWith<LoopCopy>, true},
        {"memcpy or loop", decodeWith<MemcpyOrLoop>, true},
        {"memmove or copyArrayAlt", decodeWith<MemmoveOrAlt>, true},
        {"skeleton", decodeWith<NoCopy>, false},
        alt,
    };
#if BOUNDED_COPY_HAS_MATCH_COPY
    if (__builtin_cpu_supports("avx2")) {
        others.insert(others.begin() + 1, {"matchCopy", decodeWith<OverCopy>, true});
    }
#endif
    WorkloadPlan p{{}, decodeWith<AltCopy>, decodeWith<NoCopy>, replayWith<AltCopy>, {}, copyArray};
    for (const NamedDecoder& d : others) {
        p.decodes.emplace_back(d, alt);
    }
    const NamedCopy altCopy{"copyArrayAlt", copyArrayAlt};
    for (const NamedCopy& r :
         {NamedCopy{"memmove", memmoveCopy}, NamedCopy{"copyArray", copyArray}, altCopy}) {
        p.lists.emplace_back(r, altCopy);
    }
    return p;
}

} // namespace

int main(int argc, char** argv) { return workloadsMain(argc, argv, 1, plan()); }
