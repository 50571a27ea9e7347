#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <utility>

// Writes each of the first sizeA elements of A followed by ", ", then a newline, and flushes
// standard output; writes only the newline when sizeA is zero or less.
void printArray(const int* A, int sizeA);

// Copies the first min(sizeA, sizeB) elements of B into A in ascending order; copies nothing
// when either size is zero or less.
void copyArray(int* A, int sizeA, const int* B, int sizeB);

// Copies the first min(sizeA, sizeB) elements of B into A, leaving exactly what copyArray leaves
// (overlap included) in less time; copies nothing when either size is zero or less.
void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB);

#ifndef BOUNDED_COPY_ROUTINES_ONLY // the library build leaves the entry point out
int main()
{
    // A reader that has gone away must not kill the demo: failed writes are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);

    int small[3];
    int big[7] = {4, 5, 6, 7, 8, 9, 10};

    std::cout << "Small Array before ( contains garbage): ";
    // Printing what the array holds before any store is the point of this line. GCC for 32-bit
    // x86 warns about that read (the build pattern-initialises the array where it can).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    printArray(small, 3);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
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

// Four ints in one SSE2 register: a fixed-size memcpy to or from it is one unaligned move.
using Chunk = int __attribute__((vector_size(16)));
constexpr int kChunk = 4;

// Copies whose order is unobservable go through registers up to kShortMax elements (a call to
// memmove costs more), longer ones through memmove. Forward overlaps are filled chunk by chunk up
// to kForwardChunksMax elements and by doubling block copies beyond. The forward fills are kept
// out of line, each on its own 64-byte boundary: inlined into copyArrayAlt, the same loop ran up
// to twice as slow depending on where it fell.
constexpr int kShortMax = 64;

// The chunked paths need 16-byte vector registers (SSE2 on x86, NEON on Arm). Without them, as
// on 32-bit x86 before SSE2, the compiler would split every chunk into scalars and pass it
// through memory; there forward overlap takes the ascending loop and everything else memmove.
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr std::ptrdiff_t kForwardChunksMax = 512;

// Copies n elements (none when n <= 0) in ascending order, each one moved as bytes, so that it
// leaves what the element loop leaves even for pointers cast from a byte buffer that are not a
// whole number of elements apart.
void copyElements(int* A, const int* B, int n)
{
    auto* a = reinterpret_cast<unsigned char*>(A);
    const auto* b = reinterpret_cast<const unsigned char*>(B);
    for (int x = 0; x < n; ++x) {
        unsigned char element[sizeof(int)];
        std::memcpy(element, b + static_cast<std::size_t>(x) * sizeof element, sizeof element);
        std::memcpy(a + static_cast<std::size_t>(x) * sizeof element, element, sizeof element);
    }
}

Chunk load(const int* p)
{
    Chunk c;
    std::memcpy(&c, p, sizeof c);
    return c;
}

void store(int* p, Chunk c) { std::memcpy(p, &c, sizeof c); }

// Copies n elements, 4 * kHalf <= n <= 8 * kHalf, as kHalf chunks from the start and kHalf ending
// at n; every chunk is loaded before the first store, so the result is memmove's for any overlap.
template <std::size_t kHalf>
void copyHeadAndTail(int* A, const int* B, int n)
{
    Chunk head[kHalf];
    Chunk tail[kHalf];
    for (std::size_t i = 0; i < kHalf; ++i) {
        head[i] = load(B + kChunk * i);
        tail[i] = load(B + n - kChunk * (kHalf - i));
    }
    for (std::size_t i = 0; i < kHalf; ++i) {
        store(A + kChunk * i, head[i]);
        store(A + n - kChunk * (kHalf - i), tail[i]);
    }
}

// Copies 4 <= n <= kShortMax elements from B, which starts one to three elements after A, chunk
// by chunk in ascending order: a store only reaches elements already loaded, and the last chunk,
// loaded first, is stored last. Loading every chunk before storing any would make each load wait
// on the stores of an earlier shift by the same distance, which straddle it.
void copyShortShift(int* A, const int* B, int n)
{
    const Chunk last = load(B + n - kChunk);
    for (int x = 0; x < n - kChunk; x += kChunk) {
        store(A + x, load(B + x));
    }
    store(A + n - kChunk, last);
}

// Copies 4 <= n <= kShortMax elements with memmove's result: in registers, or above 16 elements
// with B one to three elements after A, chunk by chunk.
void copyShort(int* A, const int* B, int n)
{
    if (n <= 8) {
        copyHeadAndTail<1>(A, B, n);
    } else if (n <= 16) {
        copyHeadAndTail<2>(A, B, n);
    } else if (reinterpret_cast<std::uintptr_t>(B) - reinterpret_cast<std::uintptr_t>(A) - 1 <
               3 * sizeof(int)) {
        copyShortShift(A, B, n);
    } else if (n <= 32) {
        copyHeadAndTail<4>(A, B, n);
    } else {
        copyHeadAndTail<8>(A, B, n);
    }
}

// Fills A[done, n) where A[0, done) already repeats the period of the d elements before A (A
// starts d elements after B) and `step` is a multiple of d, d <= step <= done + d. Each block
// copies from `step` elements back, so it never overlaps its source; blocks double up to 16 KiB
// so that their source stays in L1.
[[gnu::noinline]] void fillByBlocks(int* A, std::ptrdiff_t step, std::ptrdiff_t done,
                                    std::ptrdiff_t n)
{
    constexpr std::ptrdiff_t kMaxStep = 4096;
    while (done < n) {
        const std::ptrdiff_t len = std::min(step, n - done);
        std::memcpy(A + done, A + done - step, static_cast<std::size_t>(len) * sizeof(int));
        done += len;
        if (step <= kMaxStep / 2) {
            step *= 2;
        }
    }
}

// Lane i of chunk k of the pattern that repeats B's first D elements, as an index into the pair
// (B[0, 4), B[D - 4, D)); for D < 4 the pair is B[0, 4) twice and only its first D lanes count.
constexpr int patternLane(int D, int k, int i)
{
    const int j = (kChunk * k + i) % D;
    return j < kChunk ? j : j + 2 * kChunk - D;
}

template <int D, int k>
Chunk patternChunk(Chunk low, Chunk high)
{
#if __has_builtin(__builtin_shufflevector)
    return __builtin_shufflevector(low, high, patternLane(D, k, 0), patternLane(D, k, 1),
                                   patternLane(D, k, 2), patternLane(D, k, 3));
#else
    // GCC before 12 has the same two-vector shuffle with the lanes given as a constant vector.
    return __builtin_shuffle(low, high,
                             Chunk{patternLane(D, k, 0), patternLane(D, k, 1), patternLane(D, k, 2),
                                   patternLane(D, k, 3)});
#endif
}

// Fills the n >= 4 elements at A, which starts D <= 8 elements after B, with B's first D
// elements repeated. One period of whole chunks (lcm(D, 4) elements) is built in registers from
// B's first D elements and then only stored, so no load waits on an earlier store.
template <int D, int... k>
void fillPattern(int* A, const int* B, std::ptrdiff_t n, std::integer_sequence<int, k...>)
{
    // For D < 4, B's first chunk reaches into A, whose old elements may still be in flight from
    // earlier stores; the D elements are loaded one by one instead.
    const Chunk low = D >= kChunk ? load(B) : Chunk{B[0], B[1 % D], B[2 % D], B[3 % D]};
    const Chunk high = D >= kChunk ? load(B + D - kChunk) : low;
    const Chunk period[] = {patternChunk<D, k>(low, high)...};
    constexpr std::ptrdiff_t kPeriod = kChunk * static_cast<std::ptrdiff_t>(sizeof...(k));
    if (n > kForwardChunksMax) {
        const std::ptrdiff_t done = kForwardChunksMax - kForwardChunksMax % kPeriod;
        fillPattern<D>(A, B, done, std::integer_sequence<int, k...>{});
        fillByBlocks(A, done, done, n);
        return;
    }
    const std::ptrdiff_t periods = n - n % kPeriod;
    std::ptrdiff_t x = 0;
    for (; x < periods; x += kPeriod) {
        (store(A + x + kChunk * k, period[k]), ...);
    }
    for (const Chunk& c : period) {
        if (x + kChunk > n) {
            break;
        }
        store(A + x, c);
        x += kChunk;
    }
    if (x < n) {
        const std::ptrdiff_t p = n - kChunk;
        store(A + p, Chunk{B[p % D], B[(p + 1) % D], B[(p + 2) % D], B[(p + 3) % D]});
    }
}

template <int D>
[[gnu::noinline]] void fillPattern(int* A, const int* B, std::ptrdiff_t n)
{
    constexpr int kChunks = D % kChunk == 0 ? D / kChunk : D % 2 == 0 ? D / 2 : D;
    fillPattern<D>(A, B, n, std::make_integer_sequence<int, kChunks>{});
}

// Fills the n >= 4 elements at A, which starts d elements after B, d a multiple of 4, with the
// ascending loop itself: the compiler copies it in chunks of 4, and each chunk's load from d back
// lines up with one earlier store (or lies in B), so it is forwarded from that store.
[[gnu::noinline]] void fillFromBehind(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n)
{
    if (n > kForwardChunksMax) {
        fillFromBehind(A, B, d, kForwardChunksMax);
        fillByBlocks(A, d * ((kForwardChunksMax + d) / d), kForwardChunksMax, n);
        return;
    }
    for (std::ptrdiff_t x = 0; x < n; ++x) {
        A[x] = B[x];
    }
}

// Copies B's first len >= 4 elements to A in chunks, the last one ending at len.
void copyChunks(int* A, const int* B, std::ptrdiff_t len)
{
    std::ptrdiff_t x = 0;
    for (; x + kChunk <= len; x += kChunk) {
        store(A + x, load(B + x));
    }
    if (x < len) {
        store(A + len - kChunk, load(B + len - kChunk));
    }
}

// Fills the n >= 4 elements at A, which starts d >= 4 elements after B, as the ascending loop
// does: A repeats B's first d elements. Every period is copied from those d elements, which the
// fill never writes, so no load waits on a store.
[[gnu::noinline]] void fillByPeriods(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n)
{
    const std::ptrdiff_t end = std::min(n, kForwardChunksMax);
    std::ptrdiff_t base = 0;
    for (; base + d <= end; base += d) {
        copyChunks(A + base, B, d);
    }
    if (end < n) {
        fillByBlocks(A, std::max(base, d), base, n);
        return;
    }
    // The last, partial period; a piece shorter than a chunk comes from the period before it.
    const std::ptrdiff_t rest = n - base;
    if (rest >= kChunk) {
        copyChunks(A + base, B, rest);
    } else if (rest > 0) {
        store(A + n - kChunk, load(A + n - kChunk - d));
    }
}

// Fills the n >= 4 elements at A, which starts d (0 < d < n) elements after B, as the ascending
// loop does.
void copyForward(int* A, std::ptrdiff_t d, std::ptrdiff_t n)
{
    const int* B = A - d;
    // For a multiple of 4, every chunk of the loop loads what one earlier store wrote, so up to
    // 32 elements the loop itself, inlined here, is as fast as anything; beyond, a period of 4 or
    // 8 stored from registers beats its chain of forwarded loads.
    if (d % kChunk == 0 && n <= 32) {
        for (std::ptrdiff_t x = 0; x < n; ++x) {
            A[x] = B[x];
        }
        return;
    }
    if (d % kChunk == 0 && d > 8) {
        fillFromBehind(A, B, d, n);
        return;
    }
    switch (d) {
    case 1: fillPattern<1>(A, B, n); break;
    case 2: fillPattern<2>(A, B, n); break;
    case 3: fillPattern<3>(A, B, n); break;
    case 4: fillPattern<4>(A, B, n); break;
    case 5: fillPattern<5>(A, B, n); break;
    case 6: fillPattern<6>(A, B, n); break;
    case 7: fillPattern<7>(A, B, n); break;
    case 8: fillPattern<8>(A, B, n); break;
    default: fillByPeriods(A, B, d, n); break;
    }
}
#else
void copyShort(int* A, const int* B, int n)
{
    std::memmove(A, B, static_cast<std::size_t>(n) * sizeof(int));
}

void copyForward(int* A, std::ptrdiff_t d, std::ptrdiff_t n)
{
    const int* B = A - d;
    for (std::ptrdiff_t x = 0; x < n; ++x) {
        A[x] = B[x];
    }
}
#endif

} // namespace

void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB)
{
    const int n = std::min(sizeA, sizeB);
    if (n < kChunk) {
        copyElements(A, B, n);
        return;
    }

    // Unless A starts strictly inside B's first n elements, no element is overwritten before it
    // is read, so the ascending loop and memmove agree. (Compared as addresses: the arrays may
    // be unrelated.)
    const std::uintptr_t after =
        reinterpret_cast<std::uintptr_t>(A) - reinterpret_cast<std::uintptr_t>(B);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(n) * sizeof(int);
    if (after - 1 < bytes - 1) {
        if (after % sizeof(int) != 0) {
            copyElements(A, B, n);
        } else {
            copyForward(A, static_cast<std::ptrdiff_t>(after / sizeof(int)), n);
        }
    } else if (n <= kShortMax) {
        copyShort(A, B, n);
    } else {
        std::memmove(A, B, static_cast<std::size_t>(n) * sizeof(int));
    }
}
