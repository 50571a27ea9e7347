// SPDX-License-Identifier: MIT
#include "line_aligned.h"

#include <bounded_copy/array_routines.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

// Calls one copy routine `repeats` times on one arrangement, for instruction counting:
//   copy-instructions copyArray|copyArrayAlt n d repeats
// d is A's start minus B's start in elements; 0 places the arrays apart (d = n places A right after
// B). The arrays' storage starts on a 64-byte boundary, so that each case counts the same
// instructions in every run.
int main(int argc, char** argv)
{
    if (argc != 5 ||
        (std::strcmp(argv[1], "copyArray") != 0 && std::strcmp(argv[1], "copyArrayAlt") != 0)) {
        std::fprintf(stderr, "usage: copy-instructions copyArray|copyArrayAlt n d repeats\n");
        return 2;
    }
    const auto copy = std::strcmp(argv[1], "copyArray") == 0 ? copyArray : copyArrayAlt;
    const int n = std::atoi(argv[2]);
    const int d = std::atoi(argv[3]);
    const int repeats = std::atoi(argv[4]);
    const int distance = d < 0 ? -d : d;
    const std::size_t count = 2 * static_cast<std::size_t>(n + distance) + 16;
    LineAligned block(count);
    int* const storage = block.data();
    std::iota(storage, storage + count, 1);
    int* A = storage + (d > 0 ? d : 0);
    const int* B = d == 0 ? storage + n + 16 : storage + (d < 0 ? distance : 0);
    for (int r = 0; r < repeats; ++r) {
        copy(A, n, B, n);
    }
    // Read the result so that the copies cannot be dropped.
    return storage[count / 2] == 0 ? 1 : 0;
}
