// SPDX-License-Identifier: MIT
#include "interleave.h"
#include "match_copy.h"

#include <bounded_copy/array_routines.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

void memmoveCopy(int* A, int sizeA, const int* B, int /*sizeB*/)
{
    std::memmove(A, B, static_cast<std::size_t>(sizeA) * sizeof(int));
}

#if BOUNDED_COPY_HAS_MATCH_COPY
// The over-copying peer; the storage leaves it room past A + n.
void matchCopyPeer(int* A, int sizeA, const int* B, int /*sizeB*/) { matchCopy(A, B, sizeA); }
#endif

} // namespace

// Times the pairs of the plan (the report's cases.py lays it out, interleave.py writes it) on the
// interleaved core: copyArray, copyArrayAlt, memmove (only where its result is the loop's: the
// check before timing fails otherwise) and, where the CPU has AVX2, the over-copying match copy.
// copyArray's result is the one every routine must leave.
int main(int argc, char** argv)
{
    std::vector<Routine> routines = {{"copyArray", copyArray, 0},
                                     {"copyArrayAlt", copyArrayAlt, 0},
                                     {"memmove", memmoveCopy, 0}};
#if BOUNDED_COPY_HAS_MATCH_COPY
    if (__builtin_cpu_supports("avx2")) {
        routines.push_back({"matchCopy", matchCopyPeer, kMatchCopySlack});
    }
#endif
    return interleaveMain(argc, argv, routines, copyArray);
}
