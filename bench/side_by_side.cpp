// SPDX-License-Identifier: MIT
#include "interleave.h"
#include "workloads.h"

#include <cstring>

// Two builds of copyArrayAlt in this one binary: one from an earlier main.cpp, one from this
// tree's, with this tree's loop as the reference both must match.
void copyArrayAltBefore(int* A, int sizeA, const int* B, int sizeB);
void copyArrayAltAfter(int* A, int sizeA, const int* B, int sizeB);
void copyArrayAfter(int* A, int sizeA, const int* B, int sizeB);

namespace {

struct BeforeCopy {
    void operator()(int* A, int n, const int* B, int m) const { copyArrayAltBefore(A, n, B, m); }
};
struct AfterCopy {
    void operator()(int* A, int n, const int* B, int m) const { copyArrayAltAfter(A, n, B, m); }
};

// The callers' workloads with each build as the match copy and on the mixed lists: after /
// before, and after / after for the spread of the same code.
WorkloadPlan workloadPlan()
{
    const NamedDecoder before{"before", decodeWith<BeforeCopy>, true};
    const NamedDecoder after{"after", decodeWith<AfterCopy>, true};
    const NamedCopy beforeCopy{"before", copyArrayAltBefore};
    const NamedCopy afterCopy{"after", copyArrayAltAfter};
    return {{{after, before}, {after, after}},
            nullptr,
            nullptr,
            nullptr,
            {{afterCopy, beforeCopy}, {afterCopy, afterCopy}},
            copyArrayAfter};
}

} // namespace

// Times the pairs of the plan (compare.py writes it: "n d after d before" and, for the spread of
// the same code, "n d after d after") on the interleaved core; with --workloads first, the
// callers' workloads instead (workloads.h's options after it).
int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--workloads") == 0) {
        return workloadsMain(argc, argv, 2, workloadPlan());
    }
    return interleaveMain(argc, argv,
                          {{"before", copyArrayAltBefore, 0}, {"after", copyArrayAltAfter, 0}},
                          copyArrayAfter);
}
