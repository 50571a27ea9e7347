#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iostream>

// Writes each of the first sizeA elements of A followed by ", ", then a newline, and flushes
// standard output; writes only the newline when sizeA is zero or less.
void printArray(const int* A, int sizeA);

// Copies the first min(sizeA, sizeB) elements of B into A in ascending order; copies nothing
// when either size is zero or less.
void copyArray(int* A, int sizeA, const int* B, int sizeB);

// Copies the first min(sizeA, sizeB) elements of B into A, leaving exactly what copyArray leaves
// (overlap included) at about memmove's speed; copies nothing when either size is zero or less.
void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB);

#ifndef BOUNDED_COPY_ROUTINES_ONLY // the library build leaves the entry point out
int main()
{
    // A reader that has gone away must not kill the demo: failed writes are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);

    int small[3];
    int big[7] = {4, 5, 6, 7, 8, 9, 10};

    std::cout << "Small Array before ( contains garbage): ";
    printArray(small, 3);
    copyArrayAlt(small, 3, big, 7);
    std::cout << "Small Array after: ";
    printArray(small, 3);
    return 0;
}
#endif

void printArray(const int* A, int sizeA)
{
    for (int x = 0; x < sizeA; ++x) {
        std::cout << A[x] << ", ";
    }
    std::cout << std::endl;
}

void copyArray(int* A, int sizeA, const int* B, int sizeB)
{
    if (sizeA <= 0 || sizeB <= 0) {
        return;
    }
    const int n = std::min(sizeA, sizeB);
    for (int x = 0; x < n; ++x) {
        A[x] = B[x];
    }
}

namespace {

// Fills the n elements at A, which starts d elements (0 < d < n) after B's first element, as the
// ascending loop does: every element repeats the one d places back. The last `step` elements
// before A + done always hold that period (step is a multiple of d), so each block is a
// non-overlapping memcpy; blocks double up to 16 KiB so that their source stays in L1.
// Kept out of line so that the short and memmove paths of copyArrayAlt stay leaf code.
[[gnu::noinline]] void copyOverlappingForward(int* A, std::ptrdiff_t d, std::ptrdiff_t n)
{
    constexpr std::ptrdiff_t kMaxStep = 4096;
    std::ptrdiff_t step = d;
    for (std::ptrdiff_t done = 0; done < n;) {
        const std::ptrdiff_t len = std::min(step, n - done);
        std::memcpy(A + done, A + done - step, static_cast<std::size_t>(len) * sizeof(int));
        done += len;
        if (step <= kMaxStep / 2) {
            step *= 2;
        }
    }
}

} // namespace

void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB)
{
    const int n = std::min(sizeA, sizeB);
    if (n <= 0) {
        return;
    }

    // Short copies: a call costs more than the loop itself, and the loop is the contract.
    constexpr int kShort = 8;
    if (n < kShort) {
        for (int x = 0; x < n; ++x) {
            A[x] = B[x];
        }
        return;
    }

    // Unless A starts strictly inside B's first n elements, no element is overwritten before it
    // is read, so the ascending loop and memmove agree.
    const std::less<const int*> before;
    if (!(before(B, A) && before(A, B + n))) {
        std::memmove(A, B, static_cast<std::size_t>(n) * sizeof(int));
        return;
    }

    copyOverlappingForward(A, A - B, n);
}
