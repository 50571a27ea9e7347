// SPDX-License-Identifier: MIT
//
// The demonstration program and the three array routines it is built on: printArray, and two
// copies with the same result, copyArray (the ascending loop) and copyArrayAlt (faster, with
// registers and the C library's memmove). Nearly all of the file is copyArrayAlt.
//
// Where to start: the contracts just below, then copyArrayAlt at the end of the file and the map
// of its decision tree under "The decision tree and its thresholds". The sections after that map
// follow the tree: register moves and helpers; the out-of-line kernels, declared; the copies
// without forward overlap; the forward fills (pattern, then periods, then from far back); and the
// forward tree, copyForwardBody, that picks among the fills. A kernel comes before the code that
// calls it.
//
// Terms:
//   n        the copy count, min(sizeA, sizeB)
//   d        A's start minus B's, in elements; a forward overlap is 0 < d < n
//   copy     what memmove does: A gets B's elements as they were (no forward overlap)
//   fill     a forward overlap: A repeats B's first d elements, as the ascending loop leaves it
//   period   B's first d elements, which a fill repeats
//   pattern  the registers of a fill with d up to kPatternMax, each built from B's first d
//            elements by a lane table
//   cycle    lcm(d, L) elements, after which the pattern's registers repeat
//   store    the write of a register built before (loaded, permuted or repeated) to A
//   L        the lanes of a register: 4 in the 16-byte baseline (Chunk), 8 in 32-byte AVX2 (Wide)
//   XBody    the inlined body of kernel X; X itself is its out-of-line entry

#include <algorithm>
#include <cassert>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

// Writes each of the first sizeA elements of A followed by ", ", then a newline, to std::cout and
// flushes it; writes only the newline when sizeA is zero or less. Reads A[0] to A[sizeA - 1] and
// nothing else; when sizeA is zero or less A is not used and may be null.
void printArray(const int* A, int sizeA);

// With n = min(sizeA, sizeB), does what `for (int i = 0; i < n; ++i) A[i] = B[i];` does. It
// reads B[0] to B[n - 1] and writes A[0] to A[n - 1] in ascending order, and no other element.
// When either size is zero or less it does nothing and uses neither pointer, which may then be
// null. The arrays may overlap. Where A starts d elements after B (A = B + d, 0 < d < n), B[i] for
// i >= d is A[i - d], already written, so A repeats B's first d elements. On {1, 2, 3, 4},
// copyArray(a + 1, 3, a, 3) leaves 1, 1, 1, 1, where memmove(a + 1, a, 3 * sizeof(int)) leaves
// 1, 1, 2, 3. Otherwise (A at or before B, or no overlap) A gets B's elements as they were, as
// memmove gives them. Never throws.
void copyArray(int* A, int sizeA, const int* B, int sizeB) noexcept;

// Leaves exactly what copyArray leaves, overlap included (A = B + d repeats B's first d elements,
// unlike memmove), in less time. With n = min(sizeA, sizeB) it writes only A[0] to A[n - 1] and
// reads only those and B[0] to B[n - 1]. It does so in no set order and some of them more than
// once, so no other thread may use them during the call. When either size is zero or less it
// does nothing and uses neither pointer, which may then be null. Never throws.
void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB) noexcept;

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

void copyArray(int* A, int sizeA, const int* B, int sizeB) noexcept
{
    if (sizeA <= 0 || sizeB <= 0) {
        return;
    }
    const int n = std::min(sizeA, sizeB);
    for (int x = 0; x < n; ++x) {
        A[x] = B[x];
    }
}

// Where 32-byte registers may exist, copyArrayAlt chooses them at start-up when the CPU has them;
// BOUNDED_COPY_BASELINE_ONLY (for tests) pins the choice to the 16-byte baseline.
#if defined(__x86_64__) && !defined(BOUNDED_COPY_BASELINE_ONLY)
#define BOUNDED_COPY_WIDE 1
#else
#define BOUNDED_COPY_WIDE 0
#endif

#if defined(__GNUC__) && !defined(__clang__) && !defined(__SSE2__) && !defined(__ARM_NEON)
// Without vector registers (32-bit x86 before SSE2) GCC notes that vectors passed by value would
// be passed differently; every such helper below has internal linkage, so no caller sees it.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Four ints in one 16-byte register (the baseline); a fixed-size memcpy to or from it is one
// unaligned move.
using Chunk = int __attribute__((vector_size(16)));

#if BOUNDED_COPY_WIDE
// 32-byte registers, used only inside functions compiled for AVX2.
using Wide = int __attribute__((vector_size(32)));
using WideFloat = float __attribute__((vector_size(32)));
#endif

template <class V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(int));
constexpr int kChunk = kLanes<Chunk>;

#if BOUNDED_COPY_WIDE
// Whether the CPU (and the operating system) runs AVX2, found once at start-up; until then, as
// for a caller's own static initialiser, the baseline runs.
bool useWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// ================================================================================================
// The decision tree and its thresholds
// ================================================================================================

// The decision tree, in its order, with registers of L lanes (4, or 8 with AVX2); the kernel that
// takes each case in brackets. copyArrayAlt itself decides the first rungs:
//   no forward overlap, n <= kFewMax        seven moves at places computed from n, the same
//                                           moves whatever n is [copyFew]
//   no forward overlap, n <= kShortMax      B 1 to L - 1 elements after A: in-order 16-byte
//                                           shift [copyChunksInOrder]; otherwise, L = 8: eight
//                                           registers at places computed from n; L = 4: head
//                                           and tail registers [copyShort, copyHeadTail]
//   no forward overlap, n > kShortMax       memmove
//   forward, n < 4                          element by element [copyElements]
// The forward tree [copyForwardBody; copyForward<Wide> from kWideMin elements where the CPU has
// AVX2] decides the rest:
//   whole chunks apart, n <= kLoopMax       the loop chunk by chunk, each load forwarded
//   L = 8: d <= kPatternMax, n <= kFillShortMax
//                                           head and tail pattern registers [fillShortBody]
//   not whole elements apart                element by element, as bytes [copyElements]
//   d <= kPatternMax (8 or 16)              pattern registers [fillPattern], from far back past
//                                           kFarStart [fillFromFar, fillByBlocks]; but:
//     L = 4 with AVX2, n >= 8, d > kTwoRegistersMax
//                                           the 32-byte short fill [fillShort<Wide>]
//     L = 8, d dividing 16                  the pattern's lo and hi [fillPatternRepeat]
//   d <= kShortMax, n <= kPeriodsInlineMax  each period a head-and-tail copy of B's first d
//                                           [fillWholePeriods], then the rest [copyDisjoint]
//   L = 8: d <= kRegistersMax, n <= kPeriodsInlineMax
//                                           one period in up to 8 + 8 registers [copyHeadTail],
//                                           then the rest [copyDisjoint]
//   otherwise                               the same period copies [fillPeriods], then from far
//                                           back past kFarStart [fillFromFar, fillByBlocks]
// Callers such as an LZ77 decoder mix n = 3 with n = 4 to 16 from call to call, and move d as
// they go, so the short copies take no branch on n: each such test mispredicts there.
//
// The thresholds, in the order of the rungs they bound, at 4 lanes (16-byte) and 8 (32-byte):
//   kFewMax            16   16   no forward overlap: copyFew up to here
//   kShortMax          64   64   no forward overlap: copyShort up to here, memmove above; also
//                                the largest d whose periods are copied inline
//   kWideMin            -   17   forward: the 32-byte tree from here
//   kLoopMax           32   32   forward, whole chunks apart: the chunk loop up to here
//   kFillShortMax       -   64   forward, d <= kPatternMax: the short fill up to here
//   kPatternMax         8   16   forward: pattern registers up to this d
//   kTwoRegistersMax    2    -   the baseline's pattern in two registers up to this d
//   kRegistersMax      64  128   the most a copy, or one period, holds in head and tail registers
//   kPeriodsInlineMax 128  128   forward, d above kPatternMax: period copies inline up to here
//   kFarStart         512  256   pattern and period fills: from far back past here
//   kBlockMax        4096    -   the baseline's far fill: its longest block
//   kPatternRegs        4    4   registers a pass of the pattern stores
// Why each lies where it does is beside it. Figures there are times with the value moved over
// times with it as it is, side by side over four code placements (bench-compare), AMD family 26
// (Zen 5), GCC 12, 2027-01-01, unless they name a commit.

// Two and two 16-byte chunks, the most the head and tail registers' 16-byte rungs hold.
constexpr int kChunkCopyMax = 4 * kChunk;
// copyFew's four chunks are those two and two. Against head and tail registers, copyFew took 0.85
// and 0.87 of their time in LZ77 decodes of text and binary (its note).
constexpr int kFewMax = kChunkCopyMax;
// Eight 32-byte registers (copyShortBody). Registers in place of memmove for disjoint n = 65 to
// 128 took 1.18 to 1.45 times as long: the C library copies 64 bytes a register here.
constexpr int kShortMax = 64;
// Below it both trees take the same 16-byte copies, and the baseline hands its pattern fills of 8
// to 16 elements to fillShort<Wide>, behind a cheaper entry. At 9: forward n < 128 1.018 (n = 9 to
// 16 with d = 3: 1.39 to 1.43). At 33: 0.986, trading n = 17 to 32 with d = 3 to 16 (0.75 to 0.95)
// for d = 1 and 2 (1.05 to 1.22) and n = 8 to 16 with d = 3 to 7 (1.09 to 1.14).
[[maybe_unused]] constexpr int kWideMin = 17;
// Each of the loop's loads takes its value from one store before it, as fast as anything up to
// here; beyond, registers of the period beat that chain. One value serves both trees: at 16 the
// baseline's forward n < 128 took 1.10 times as long (n = 17 to 32 with d = 4 and 8: 2.06 to
// 2.45), at 64 the 32-byte tree's 1.09 to 1.13 (n = 33 to 64 with d = 4: 1.53 to 2.51), the other
// tree even or a little faster either way.
constexpr int kLoopMax = 32;
// Four and four 32-byte pattern registers (storeShortFill). Against the fills before it, d = 3 to
// 7 at n = 8 to 64 took 0.55 to 0.82 of their time, d = 9 to 16 at n = 40 to 64 0.67 to 0.78
// (a121cdb).
constexpr int kFillShortMax = kShortMax;
// The lane table's reach: the baseline's pattern takes B's elements one by one, up to 8; the
// 32-byte one lane permutes of B's first and last 8 (lo and hi), up to 16. The 32-byte tree at 8
// again failed four gate cases (819baed), and withHeadTail's fill flag relies on 16.
template <int L>
constexpr int kPatternMax = L == kChunk ? 8 : 16;
// The distances whose baseline pattern is two registers, loaded once without the lane table. With
// the table, n = 8 to 16 with d = 1 or 2 took 1.29 to 1.60 times as long (gate cases PatternOne
// and PatternTwo); at 3 the results are wrong, since two registers hold no period of 3.
constexpr int kTwoRegistersMax = 2;
// Eight and eight registers, as many as x86-64 has. With 32-byte registers that holds one period
// of up to twice kShortMax; without that rung (0301611), n = 128 with d = 100 took 1.13 times as
// long.
template <int L>
constexpr int kRegistersMax = L == kChunk ? kShortMax : 2 * kShortMax;
// At 64: forward n < 128 1.16 (n = 65 to 128 1.09 to 1.74). At 256: n >= 128 0.958, the periods
// up to 64 taking 0.55 to 0.96 but the single period of 65 to 128 0.86 to 1.27; 256 for the first
// rung alone is untried.
constexpr int kPeriodsInlineMax = 128;
// Past it, the fill copies from far back, where its stores have long completed. 32-byte: at 128,
// the region n >= 128 took 1.23 times as long (d = 9: 1.54 to 2.08); at 512, 1.10 (n = 512 to 1024
// 1.2 to 1.86, though n = 257 to 384 0.69 to 0.96). Baseline, with the 16-byte memcpy of the CPUs
// it runs on in use (GLIBC_TUNABLES masking AVX2 and AVX-512): at 256, 1.047; at 1024, 0.997. With
// this machine's 64-byte memcpy 256 would take 0.94.
template <class V>
constexpr std::ptrdiff_t kFarStart = kLanes<V> == kChunk ? 512 : 256;
// The longest block of fillByBlocks (16 KiB of ints), so that its source stays in L1. At 2048 and
// 8192 the 16-byte memcpy took the same time (0.995, 0.997; n = 16K to 256K); only this machine's
// 64-byte memcpy gains from longer blocks (8192: 0.967).
constexpr std::ptrdiff_t kBlockMax = 4096;
// Registers a pass of the pattern stores (and the fewest a pass of a cycle's registers stores).
// At 2 the 32-byte tree's n >= 128 took 1.15 to 1.20 times as long (d = 9 at n = 192 to 256: up to
// 1.78); at 8 both trees were slower (the baseline's forward n < 128 1.06 to 1.10) and GCC 12's
// code grew to 16.9 KB.
constexpr int kPatternRegs = 4;
using PatternRegs = std::make_integer_sequence<int, kPatternRegs>;

// ================================================================================================
// Register moves, unrolled loops and the overlap test
// ================================================================================================

// Register moves for every width, vectors by reference: a vector passed or returned by value
// changes the ABI with the target (and Clang refuses a 32-byte one outside AVX code). Each goes
// through a local: copied straight into or out of an array of registers, the array went through
// a frame on the stack on every copy (Clang 14: copyShort<Chunk> 90 instructions -> 186, 1,274
// more over the kernels; Clang 19 still 1,058 more; gate case Short). It can go when a Clang gives
// the same code without the local (tools/same_code.py --clang).
template <class V>
[[gnu::always_inline]] inline void load(V& v, const int* p)
{
    V r;
    std::memcpy(&r, p, sizeof r);
    v = r;
}

template <class V>
[[gnu::always_inline]] inline void store(int* p, const V& v)
{
    const V r = v;
    std::memcpy(p, &r, sizeof r);
}

// Sets `out` to lanes k... of the pair (a, b), b's lanes numbered after a's.
template <int... k, class Out, class In>
[[gnu::always_inline]] inline void shuffle(Out& out, const In& a, const In& b)
{
#if __has_builtin(__builtin_shufflevector)
    out = __builtin_shufflevector(a, b, k...);
#else
    out = Out{(k < kLanes<In> ? a[k % kLanes<In>] : b[k % kLanes<In>])...};
#endif
}

// An index or register count as a type, so that a lambda given it can pick registers of an array
// or a template by it.
template <int N>
using Count = std::integral_constant<int, N>;

// The unrolled loops and register-count switches: f is called with each index or count as a
// Count. Each lambda passed here is always inlined too (BOUNDED_COPY_INLINE_LAMBDA). Without it
// GCC 12 left Pattern<Wide>::get out of line (47 calls in copyForward<Wide>, gate case
// WidePatternNine 98 instructions -> 185), Clang 14 the 6 + 6 and 8 + 8 rungs of
// copyHeadTail<Wide>, and Clang 19 more; it can go when both compilers inline them under flatten
// themselves (same_code.py). The lambdas take by value the scalars they only read, so that none
// can change them; by reference GCC 12 gives the same instructions, three moves in another order.
#define BOUNDED_COPY_INLINE_LAMBDA __attribute__((always_inline))
template <int... k, class F>
[[gnu::always_inline]] inline void forEachOf(std::integer_sequence<int, k...>, F& f)
{
    (f(Count<k>{}), ...);
}

template <int kStep, int... k, class F>
[[gnu::always_inline]] inline std::ptrdiff_t whileEachOf(std::integer_sequence<int, k...>,
                                                         std::ptrdiff_t x, std::ptrdiff_t end, F& f)
{
    static_cast<void>(((x + kStep <= end && (f(Count<k>{}, x), x += kStep, true)) && ...));
    return x;
}

// Calls f(k) for k = 0 to N - 1 in turn.
template <int N, class F>
[[gnu::always_inline]] inline void forEach(F f)
{
    forEachOf(std::make_integer_sequence<int, N>{}, f);
}

// Calls f(k, x) for k = 0 to N - 1 in turn, x from `from` on and kStep further each call, while
// x + kStep <= end; returns the x after the last call. With a flag returned by f instead, x
// counted in f, GCC 12 lays fillPattern's loop exit out the other way: its last stores fall
// through the exit test, where here a taken branch reaches them (the same instructions). Clang 14
// and 19 take 9 to 13 fewer instructions that way in the 32-byte pattern fills. Timed side by side
// with GCC 12 the two layouts took the same time (region means equal, AMD family 26), so the flag
// form can go in for both compilers in a change of its own.
template <int N, int kStep, class F>
[[gnu::always_inline]] inline std::ptrdiff_t whileEach(std::ptrdiff_t from, std::ptrdiff_t end, F f)
{
    return whileEachOf<kStep>(std::make_integer_sequence<int, N>{}, from, end, f);
}

// Calls f(R) for the first register count R of R... that fits(R) accepts, if any.
template <int... R, class Fits, class F>
[[gnu::always_inline]] inline void firstOf(Fits fits, F f)
{
    static_cast<void>(((fits(Count<R>{}) && (f(Count<R>{}), true)) || ...));
}

// Calls f(R) for the register count R of R... that equals `count`, if any. With the test passed as
// a lambda, as to firstOf, GCC 12 peeled R = 1 off ahead of the jump table and bounded the table
// after a sign fix-up: 5 instructions more in fillFromFar<Wide> (gate case WidePatternPastFarStart
// 1 more). GCC 11 and Clang 14 and 19 give the same code either way; it can go with GCC 12.
template <int... R, class F>
[[gnu::always_inline]] inline void switchOf(std::ptrdiff_t count, F&& f)
{
    static_cast<void>(((count == R && (f(Count<R>{}), true)) || ...));
}

// Copies n elements (none when n <= 0) in ascending order, each one moved as bytes.
// It leaves what the element loop leaves even for pointers cast from a byte buffer that are not a
// whole number of elements apart.
void copyElements(int* A, const int* B, int n) noexcept
{
    auto* a = reinterpret_cast<unsigned char*>(A);
    const auto* b = reinterpret_cast<const unsigned char*>(B);
#if defined(__clang__)
    // It runs for fewer than 4 elements or for that rare case. Vectorised and unrolled at each
    // place it is inlined, it took about 2.4 KB more code over four kernels, and copyArrayAlt
    // saved a register on every path (Clang 14: gate case Tiny 43 instructions -> 45; Clang 19
    // still 1.5 KB more). It can go when a Clang leaves such a loop scalar itself.
#pragma clang loop vectorize(disable) unroll(disable)
#endif
    for (int x = 0; x < n; ++x) {
        unsigned char element[sizeof(int)];
        std::memcpy(element, b + static_cast<std::size_t>(x) * sizeof element, sizeof element);
        std::memcpy(a + static_cast<std::size_t>(x) * sizeof element, element, sizeof element);
    }
}

// Bytes from B's start to A's, as addresses (the arrays may be unrelated), modulo the address
// space.
std::uintptr_t bytesAfter(const int* A, const int* B)
{
    return reinterpret_cast<std::uintptr_t>(A) - reinterpret_cast<std::uintptr_t>(B);
}

// Whether A starts strictly inside B's first n elements; unless it does, no element is
// overwritten before it is read, so the ascending loop and memmove agree. For example, n = 3: true
// for A 1 to 11 bytes after B; A == B makes the left side wrap round to the largest value.
bool forwardOverlap(const int* A, const int* B, int n)
{
    return bytesAfter(A, B) - 1 < static_cast<std::uintptr_t>(n) * sizeof(int) - 1;
}

// The least common multiple of d > 0 and the lanes of V, a power of two: d shifted left by the
// factors of two it lacks. For example, with 8 lanes d = 3 and d = 6 give 24, d = 16 gives 16.
template <class V>
std::ptrdiff_t cycleLength(std::ptrdiff_t d)
{
    constexpr int kShift = __builtin_ctz(kLanes<V>);
    return d << (kShift - std::min(__builtin_ctzll(static_cast<unsigned long long>(d)), kShift));
}

// ================================================================================================
// The out-of-line kernels
// ================================================================================================

// The kernels that run out of line, declared here because the bodies below call each other's
// entries. Each entry, defined just after its body, is that body (the same stem with "Body",
// always inlined) with attributes only: noinline, and for 32-byte registers target("avx2") and
// flatten, so that the kernel is one AVX2 function with every helper inlined into it. A kernel
// runs out of line so that the paths which do not take it, the short copies above all, pay
// nothing for its registers and prologue; and AVX2 code must be a function of its own. The
// entries copyArrayAlt calls (copyShort, copyForward) take the count second, where copyArrayAlt
// has it, so that no register moves on the way in.
template <class V>
void copyShort(int* A, int n, const int* B) noexcept;
template <class V>
void copyForward(int* A, int n, const int* B) noexcept;
template <class V>
void fillPattern(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept;
template <class V>
void fillShort(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept;
template <class V>
void fillPatternRepeat(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept;
template <class V>
void fillPeriods(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept;
template <class V>
void fillFromFar(int* A, std::ptrdiff_t d, std::ptrdiff_t done, std::ptrdiff_t n) noexcept;
void fillByBlocks(int* A, std::ptrdiff_t step, std::ptrdiff_t done, std::ptrdiff_t n) noexcept;

// ================================================================================================
// Copies without forward overlap
// ================================================================================================

// Sets `to` to toElse and `from` to fromElse where n < kLeast, without a branch on x86-64: two
// conditional moves, since a ?: on pointers became a branch on n there (GCC 12) however its
// condition was written. Masks on the pointers' bits instead took copyFew's copies 1.14 to 1.22
// times as long repeated and 1.10 to 1.17 in a decoder's mix (GCC 12, AMD family 26; gate cases
// Tiny and Short count the difference), and they leave the compiler thinking the result points
// into toElse's array only, so that it may move B's loads past the stores to A (GCC 12 did so on
// aarch64). Elsewhere a plain select, which aarch64 compilers make a conditional select. Clang 14
// and 19 make the plain select two conditional moves on x86-64 too, 2 instructions fewer than the
// asm; it can go for GCC when a GCC does the same (tools/same_code.py shows no branch on n before
// copyFew's moves, and the gate streams' mispredicts stay).
template <int kLeast>
[[gnu::always_inline]] inline void pickBelow(std::ptrdiff_t n, int*& to, int* toElse,
                                             const int*& from, const int* fromElse)
{
#if defined(__x86_64__)
    asm("cmpq %[least], %[n]\n\tcmovlq %[toElse], %[to]\n\tcmovlq %[fromElse], %[from]"
        : [to] "+r"(to), [from] "+r"(from)
        : [n] "r"(n), [least] "i"(kLeast), [toElse] "r"(toElse), [fromElse] "r"(fromElse)
        : "cc");
#else
    if (n < kLeast) {
        to = toElse;
        from = fromElse;
    }
#endif
}

// Where copyFew's chunk moves go for n < 4: from kNoElements to a local, not from B to A. Their
// offsets then lie in [-3, 0], so from kChunk - 1 into 2 * kChunk elements every move stays inside.
constexpr int kNoElements[2 * kChunk] = {};

// Copies 1 to kFewMax elements with memmove's result and no branch that depends on n.
// Requires: n >= 1.
// Requires: n <= kFewMax.
// Three single elements (the first, the middle and the last) cover n < 4, and chunks at 0, n - 4,
// max(n - 8, 0) and between (4 from n = 8 on) cover the rest. For n < 4 the chunks move between
// kNoElements and a local instead (pickBelow: no branch on x86-64). All are loaded before the
// first store. For example, n = 11: chunks at 0, 4, 3 and 7, elements 0, 5 and 10. n = 2:
// elements 0, 1 and 1, and the chunks at 0, -2, 0 and -2 from kChunk - 1 into the local.
// Against the head and tail registers it replaced, side by side over four code placements (GCC
// 12, AMD family 26): LZ77 decodes of text and binary took 0.85 and 0.87 of their time, mixed
// disjoint copies of 1 to 8 and 1 to 16 elements 0.48 and 0.46. A copy repeated with the same n
// pays for its seven moves: disjoint n = 8 to 16 took 1.4 to 1.5 times as long. The speed gate's
// streams (text, binary) hold its mispredicted branches per copy.
[[gnu::always_inline]] inline void copyFew(int* A, const int* B, std::ptrdiff_t n)
{
    static_assert(kFewMax == 4 * kChunk, "two and two chunks cover the most");
    assert(n >= 1);
    assert(n <= kFewMax);
    int nowhere[2 * kChunk];
    int* to = A;
    const int* from = B;
    pickBelow<kChunk>(n, to, nowhere + kChunk - 1, from, kNoElements + kChunk - 1);
    const std::ptrdiff_t tail = n - kChunk;
    // Alone, this std::max is a conditional move (GCC 11 and 12, Clang 14); copyShortBody's sign
    // mask clamps took one instruction more here (gate case Tiny 45 -> 46).
    const std::ptrdiff_t below = std::max<std::ptrdiff_t>(n - 2 * kChunk, 0);
    const std::ptrdiff_t above = tail - below;
    Chunk c[4];
    load(c[0], from);
    load(c[1], from + above);
    load(c[2], from + below);
    load(c[3], from + tail);
    // Moved as bytes, like copyElements' elements: A and B need not be aligned to an int.
    int one[3];
    load(one[0], B);
    load(one[1], B + n / 2);
    load(one[2], B + n - 1);
    // The single elements first: for n >= 4 the chunks then store the same values over them, so
    // that a later load of A's elements (a buffer shifted down by 4, 8 or 12 elements again and
    // again) meets one chunk store it can take its value from. Stored last, the single elements
    // made n = 8, 12 and 16, d = -4 take 2.8 times as long as the head and tail registers did,
    // first 1.4 to 1.5 times (GCC 12, AMD family 26, side by side).
    store(A, one[0]);
    store(A + n / 2, one[1]);
    store(A + n - 1, one[2]);
    store(to, c[0]);
    store(to + above, c[1]);
    store(to + below, c[2]);
    store(to + tail, c[3]);
}

// Stores copies of B's first d elements at A, A + d, ... up to `end`; returns where they end.
// Requires: d >= L * kHalf.
// Requires: d <= 2 * L * kHalf.
// Requires: d <= end.
// It uses kHalf registers of L lanes from the start and kHalf ending at d, all loaded before the
// first store. So a single copy (end = d) leaves memmove's result for any overlap.
// A fill of periods (A = B + d) loads only B's first d elements, which it never writes, so no load
// waits on a store.
template <class V, int kHalf, int L = kLanes<V>>
[[gnu::always_inline]] inline std::ptrdiff_t storeHeadTail(int* A, const int* B, std::ptrdiff_t d,
                                                           std::ptrdiff_t end)
{
    assert(d >= L * kHalf);
    assert(d <= 2 * L * kHalf);
    assert(d <= end);
    V head[static_cast<std::size_t>(kHalf)];
    V tail[static_cast<std::size_t>(kHalf)];
    forEach<kHalf>([&head, B](auto i) BOUNDED_COPY_INLINE_LAMBDA { load(head[i], B + L * i); });
    forEach<kHalf>([&tail, B, d](auto i)
                       BOUNDED_COPY_INLINE_LAMBDA { load(tail[i], B + d - L * (kHalf - i)); });
    std::ptrdiff_t base = 0;
    do {
        forEach<kHalf>([&head, A, base](auto i)
                           BOUNDED_COPY_INLINE_LAMBDA { store(A + base + L * i, head[i]); });
        forEach<kHalf>([&tail, A, base, d](auto i) BOUNDED_COPY_INLINE_LAMBDA {
            store(A + base + d - L * (kHalf - i), tail[i]);
        });
        base += d;
    } while (base <= end - d);
    return base;
}

// A register type as a value, which withHeadTail passes to its callers' lambdas.
template <class V>
struct Tag {
    using type = V;
};

// The most elements that kHalf registers of R from the start and kHalf ending at the end hold.
template <class R, int kHalf>
constexpr int kHeadTailMost = 2 * kLanes<R>* kHalf;

// Calls f(Tag<register>, kHalf) with the registers that storeHeadTail takes for len elements: the
// fewest kHalf + kHalf that cover it.
// Requires: len >= 4.
// Requires: len <= kRegistersMax.
// The rungs, kHalf + kHalf registers up to that many elements:
//   16-byte  1 + 1 up to 8, 2 + 2 up to 16, 4 + 4 up to 32, 8 + 8 up to 64
//   32-byte  16-byte 1 + 1 up to 8 and 2 + 2 up to 16, then 2 + 2 up to 32, 3 + 3 up to 48,
//            4 + 4 up to 64, 6 + 6 up to 96, 8 + 8 up to 128
// A fill of periods (kFill) in 32-byte registers has d above kPatternMax (16) and so never takes
// the 16-byte rungs; the flag leaves the 2 + 2 one out of its code, which the compiler cannot know
// unreachable.
template <class V, bool kFill = false, class F>
[[gnu::always_inline]] inline std::ptrdiff_t withHeadTail(std::ptrdiff_t len, F f)
{
    constexpr int L = kLanes<V>;
    static_assert(kHeadTailMost<Chunk, 2> == kChunkCopyMax, "two and two chunks");
    static_assert(kHeadTailMost<V, 8> == kRegistersMax<L>, "the last rung holds the most");
    assert(len >= kChunk);
    assert(len <= kRegistersMax<L>);
    if (len <= kHeadTailMost<Chunk, 1>) {
        return f(Tag<Chunk>{}, Count<1>{});
    }
    if (len <= kHeadTailMost<Chunk, 2> && (L == kChunk || !kFill)) {
        return f(Tag<Chunk>{}, Count<2>{});
    }
    assert(len > kChunkCopyMax);
    if constexpr (L == kChunk) {
        if (len <= kHeadTailMost<V, 4>) {
            return f(Tag<V>{}, Count<4>{});
        }
        return f(Tag<V>{}, Count<8>{});
    } else {
        if (len <= kHeadTailMost<V, 2>) {
            return f(Tag<V>{}, Count<2>{});
        }
        if (len <= kHeadTailMost<V, 3>) {
            return f(Tag<V>{}, Count<3>{});
        }
        if (len <= kHeadTailMost<V, 4>) {
            return f(Tag<V>{}, Count<4>{});
        }
        if (len <= kHeadTailMost<V, 6>) {
            return f(Tag<V>{}, Count<6>{});
        }
        return f(Tag<V>{}, Count<8>{});
    }
}

// Copies n elements with memmove's result, in head and tail registers.
// Requires: n >= 4.
// Requires: n <= kRegistersMax.
template <class V>
[[gnu::always_inline]] inline void copyHeadTail(int* A, const int* B, std::ptrdiff_t n)
{
    assert(n >= kChunk);
    assert(n <= kRegistersMax<kLanes<V>>);
    withHeadTail<V>(n, [&](auto tag, auto half) BOUNDED_COPY_INLINE_LAMBDA {
        return storeHeadTail<typename decltype(tag)::type, decltype(half)::value>(A, B, n, n);
    });
}

// All ones where x < 0, zero otherwise (the shift is arithmetic with GCC and Clang). With it,
// min(x, most) and max(x, 0) below take no branch: as std::min and std::max, copyShortBody's two
// clamps, tests of the same sign, became one branch on n (GCC 11 and 12: n < 32), mispredicted
// wherever n varies from call to call (gate streams: 0.051 mispredicts per copy -> 0.057 for
// text). Clang 14 gives the same code either way, Clang 19 7 instructions fewer with std::min and
// std::max, as conditional moves; the masks can go when a GCC does so too. Only the 32-byte
// registers use the clamps, so the baseline alone leaves them unused.
[[maybe_unused, gnu::always_inline]] inline std::ptrdiff_t signMask(std::ptrdiff_t x)
{
    return x >> std::numeric_limits<std::ptrdiff_t>::digits;
}

[[maybe_unused, gnu::always_inline]] inline std::ptrdiff_t atMost(std::ptrdiff_t x,
                                                                  std::ptrdiff_t most)
{
    return most + ((x - most) & signMask(x - most));
}

[[maybe_unused, gnu::always_inline]] inline std::ptrdiff_t atLeastZero(std::ptrdiff_t x)
{
    return x & ~signMask(x);
}

// Copies n elements chunk by chunk in ascending order, B one to seven elements after A.
// Requires: n >= 4.
// Requires: n <= kShortMax.
// Requires: B starts one to seven elements after A.
// A store only reaches elements already loaded, and the last chunk, loaded first, is stored last.
// Loading every register before storing any would make each load wait on the stores of an earlier
// shift by the same distance, which straddle it.
// It moves 16-byte chunks only, one a pass: the empty asm keeps the compiler from merging two into
// one 32-byte move, which no compiler here does without it any more (GCC 11 and 12, Clang 14 and
// 19), and from unrolling the loop, which Clang does: 8 chunks a pass and a loop for the rest
// (Clang 14: copyShort<Wide> 44 instructions -> 83, gate case Shift 49 -> 63; Clang 19 4 a pass).
// A pragma against the unroll would say that alone; the asm can go with it.
void copyChunksInOrder(int* A, const int* B, std::ptrdiff_t n) noexcept
{
    assert(n >= kChunk);
    assert(n <= kShortMax);
    assert(bytesAfter(B, A) - 1 < (2 * kChunk - 1) * sizeof(int));
    Chunk last;
    load(last, B + n - kChunk);
    for (std::ptrdiff_t x = 0; x < n - kChunk; x += kChunk) {
        Chunk c;
        load(c, B + x);
#if defined(__x86_64__)
        asm("" : "+x"(c));
#endif
        store(A + x, c);
    }
    store(A + n - kChunk, last);
}

// Copies kFewMax + 1 to kShortMax elements without forward overlap. With 32-byte registers no
// branch depends on n, but for B 1 to L - 1 elements after A (the in-order shift).
// Requires: n > kFewMax.
// Requires: n <= kShortMax.
// Requires: A does not start strictly inside B's first n elements.
template <class V>
[[gnu::always_inline]] inline void copyShortBody(int* A, const int* B, std::ptrdiff_t n)
{
    constexpr int L = kLanes<V>;
    assert(n > kFewMax);
    assert(n <= kShortMax);
    assert(!forwardOverlap(A, B, static_cast<int>(n)));
    if (__builtin_expect(bytesAfter(B, A) - 1 < (L - 1) * sizeof(int), 0)) {
        copyChunksInOrder(A, B, n);
    } else if constexpr (L == kChunk) {
        copyHeadTail<V>(A, B, n);
    } else {
        static_assert(kShortMax == 8 * L && kFewMax == 2 * L, "eight registers cover the most");
        // Two registers from the start and two ending at n cover up to 4 * L; two pairs between
        // them, from min(2 * L, n - 2 * L) and from max(n - 4 * L, 0), cover the rest. Against
        // the head and tail registers' three rungs (up to 32, 48 and 64), mixed disjoint copies
        // of 17 to 64 elements took 0.50 of their time, one n repeated 1.07 to 1.16 times as long
        // (GCC 12, AMD family 26, side by side; gate case WideShort and the streams).
        // For example, n = 40: low = 16 and high = 8, so the registers start at 0, 8, 16, 24, 8,
        // 16, 24 and 32. n = 17: low = 1 and high = 0, so at 0, 8, 1, 9, 0, 8, 1 and 9.
        const std::ptrdiff_t low = atMost(2 * L, n - 2 * L);
        const std::ptrdiff_t high = atLeastZero(n - 4 * L);
        const std::ptrdiff_t at[8] = {0, L, low, low + L, high, high + L, n - 2 * L, n - L};
        V r[8];
        forEach<8>([&r, &at, B](auto k) BOUNDED_COPY_INLINE_LAMBDA { load(r[k], B + at[k]); });
        forEach<8>([&r, &at, A](auto k) BOUNDED_COPY_INLINE_LAMBDA { store(A + at[k], r[k]); });
    }
}

// The baseline's copyShort is out of line too, so that copyArrayAlt keeps its registers for
// copyFew.
template <>
[[gnu::noinline]] void copyShort<Chunk>(int* A, int n, const int* B) noexcept
{
    copyShortBody<Chunk>(A, B, n);
}

#if BOUNDED_COPY_WIDE
template <>
[[gnu::target("avx2"), gnu::noinline]] void copyShort<Wide>(int* A, int n, const int* B) noexcept
{
    copyShortBody<Wide>(A, B, n);
}
#endif

// Copies B's first len elements to A, whose first len do not overlap them.
// Requires: len >= 0.
// By elements below 4, in head and tail registers up to kShortMax, register by register beyond,
// the last ending at len.
template <class V>
[[gnu::always_inline]] inline void copyDisjoint(int* A, const int* B, std::ptrdiff_t len)
{
    constexpr int L = kLanes<V>;
    assert(len >= 0);
    if (len < kChunk) {
        copyElements(A, B, static_cast<int>(len));
    } else if (len <= kShortMax) {
        copyHeadTail<V>(A, B, len);
    } else {
        V r;
        std::ptrdiff_t x = 0;
        for (; x + L <= len; x += L) {
            load(r, B + x);
            store(A + x, r);
        }
        load(r, B + len - L);
        store(A + len - L, r);
    }
}

// ================================================================================================
// Pattern fills: d up to 8 (16 with 32-byte registers)
// ================================================================================================

// The pattern registers: lane i of the register at element p of the fill holds B[(p + i) % d].
// `at[d][p]` says where the fill takes it from, for 0 <= p < kWidth - L.
// The registers of a cycle (lcm(d, L) elements) are lcm(d, L) / L: 1, 2, 3, 5 or 7 with 4 lanes,
// and 9 to 15 too with 8.

template <int L>
struct PatternLanes {
    static constexpr int kWidth =
        L == kChunk ? (kPatternRegs + 2) * L : std::max((kPatternRegs + 2) * L, kFillShortMax);
    static constexpr auto kPeriods = static_cast<std::size_t>(kPatternMax<L>);
    int at[kPeriods + 1][static_cast<std::size_t>(kWidth)]; // by d; row 0 unused
    int step[kPeriods]; // the most whole periods in kPatternRegs registers
};

// With 4 lanes, `at` holds the element of B itself (loaded one by one, so never from A). With 8, it
// holds its lane in the registers that Pattern<Wide> loads.
// Those are B[0, 4) then B[d - 4, d) for 4 <= d <= 8, and B's elements one by one below. For d > 8
// they are B[0, 8) and B[d - 8, d), the second's lanes with the sign bit set.
// The permute reads only the low three bits, the blend only the sign.
// For example, d = 6. With 4 lanes the row is 0 1 2 3 4 5 0 1 ..., so the register at p = 4 is
// B[4], B[5], B[0], B[1]. With 8, lo is B[0, 4) then B[2, 6), so the row is 0 1 2 3 6 7 0 1 ... and
// the register at p = 0 is B[0] to B[5], B[0], B[1].
template <int L>
constexpr PatternLanes<L> patternLanes()
{
    PatternLanes<L> t{};
    for (int d = 1; d <= kPatternMax<L>; ++d) {
        t.step[d - 1] = kPatternRegs * L / d * d;
        for (int p = 0; p < PatternLanes<L>::kWidth; ++p) {
            const int e = p % d;
            t.at[d][p] = L == kChunk || d < kChunk || e < kChunk ? e
                         : d <= L                                ? e + L - d
                         : e < L                                 ? e
                                                                 : INT_MIN + e + L - d;
        }
    }
    return t;
}

template <int L>
constexpr PatternLanes<L> kPatternLanes = patternLanes<L>();

// The baseline's registers of the pattern, built from B's first d <= 8 elements one by one.
// For d <= kTwoRegistersMax, every register is one of two, loaded once without the table. With the
// table, n = 8 to 16, d = 1 or 2 took 1.29 to 1.60 times as long (GCC 12, AMD family 26; gate cases
// PatternOne and PatternTwo).
// For example, d = 2: `even` is B[0], B[1], B[0], B[1] and the register at an odd p is B[1], B[0],
// B[1], B[0]. d = 3: the row is 0 1 2 0 1 2 ..., so the register at p = 1 is B[1], B[2], B[0],
// B[1].
template <class V>
struct Pattern {
    const int* B;
    const int* at;
    std::ptrdiff_t d;
    Chunk even;

    Pattern(const int* source, std::ptrdiff_t period)
        : B(source), at(kPatternLanes<kChunk>.at[period]), d(period),
          even(Chunk{B[0], B[d - 1], B[0], B[d - 1]})
    {
    }

    [[gnu::always_inline]] void get(Chunk& r, std::ptrdiff_t p) const
    {
        assert(p >= 0);
        assert(p <= PatternLanes<kChunk>::kWidth - kChunk);
        if (d <= kTwoRegistersMax) {
            r = p % 2 == 0 || d == 1 ? even : Chunk{B[1], B[0], B[1], B[0]};
        } else {
            r = Chunk{B[at[p]], B[at[p + 1]], B[at[p + 2]], B[at[p + 3]]};
        }
    }
};

#if BOUNDED_COPY_WIDE
// The AVX2 registers of the pattern, as kPatternLanes<8> says, loaded from B's first d elements
// only. The fill never writes those, so no load waits on a store of an earlier fill.
// Each register of the fill is a lane permute of lo or, for d > 8, a blend of permutes of lo and
// hi. The constructor, which uses no AVX2 builtin, needs no attribute: every kernel that builds a
// Pattern<Wide> is flatten, which inlines it into their AVX2 code.
template <>
struct Pattern<Wide> {
    Wide lo;
    Wide hi;
    const int* at;
    std::ptrdiff_t d;

    Pattern(const int* B, std::ptrdiff_t period)
        : at(kPatternLanes<kLanes<Wide>>.at[period]), d(period)
    {
        if (d > kLanes<Wide>) {
            load(lo, B);
            load(hi, B + d - kLanes<Wide>);
            return;
        }
        Chunk low;
        Chunk high;
        if (d >= kChunk) {
            load(low, B);
            load(high, B + d - kChunk);
        } else {
            // The pattern's first four elements, each read from below d: for d = 2 B[0], B[1],
            // B[0], B[1]; for d = 3 B[0], B[1], B[2], B[0].
            low = d == 1 ? Chunk{B[0], B[0], B[0], B[0]}
                         : Chunk{B[0], B[1], B[2 * (d - 2)], B[3 - d]};
            high = low;
        }
        shuffle<0, 1, 2, 3, 4, 5, 6, 7>(lo, low, high);
        hi = lo;
    }

    [[gnu::target("avx2")]] void get(Wide& r, std::ptrdiff_t p) const
    {
        assert(p >= 0);
        assert(p <= PatternLanes<kLanes<Wide>>::kWidth - kLanes<Wide>);
        if (d > kLanes<Wide>) {
            get<true>(r, at + p);
        } else {
            get<false>(r, at + p);
        }
    }

    // The same where the caller knows whether d > 8.
    template <bool kBlend>
    [[gnu::target("avx2")]] void get(Wide& r, const int* lanes) const
    {
        assert(lanes >= at);
        assert(lanes <= at + PatternLanes<kLanes<Wide>>::kWidth - kLanes<Wide>);
        assert(kBlend == (d > kLanes<Wide>));
        Wide j;
        load(j, lanes);
        r = __builtin_ia32_permvarsi256(lo, j);
        if constexpr (kBlend) {
            r = __builtin_bit_cast(
                Wide, __builtin_ia32_blendvps256(
                          __builtin_bit_cast(WideFloat, r),
                          __builtin_bit_cast(WideFloat, __builtin_ia32_permvarsi256(hi, j)),
                          __builtin_bit_cast(WideFloat, j)));
        }
    }
};

#endif

// Fills the n elements at A, which starts d elements after B, with B's first d elements repeated.
// Requires: d > 0.
// Requires: d <= kPatternMax.
// Requires: n >= L.
// Requires: n > d.
// Requires: with kRepeat, d divides 2 * L.
// Up to kFarStart, kPatternRegs registers are built once and then only stored, block by block. For
// a fill no longer than them, only those it stores are built.
// Each block starts `step` (the most whole periods in one) after the last. The last register ends
// at n, built at its own phase.
// Past kFarStart, blocks from far back take over. That is the baseline only: with 32-byte
// registers, longer fills store the registers of the cycle.
// With kRepeat the registers are the pattern's lo and hi themselves, without a permute, so a short
// fill takes the block path too. Through the table, n = 65 to 256 with d = 16 took 1.07 to 1.21
// times as long (GCC 12, AMD family 26; gate case WideRepeatSixteen).
template <class V, bool kRepeat, int... k>
[[gnu::always_inline]] inline void fillPatternBody(int* A, const int* B, std::ptrdiff_t d,
                                                   std::ptrdiff_t n,
                                                   std::integer_sequence<int, k...>)
{
    constexpr int L = kLanes<V>;
    constexpr int kBlock = kPatternRegs * L;
    assert(d > 0);
    assert(d <= kPatternMax<L>);
    assert(n >= L);
    assert(n > d);
    assert(!kRepeat || 2 * L % d == 0);
    const Pattern<V> pattern(B, d);
    V r[kPatternRegs];
    std::ptrdiff_t x = 0;
    if (!kRepeat && n <= kBlock) {
        // The one unrolled store left as a fold: only here does GCC 12 weigh the last register's
        // test (n == 16, since n <= kBlock) as an equality. Through whileEach it laid the branch
        // out the other way. Then n = 10 to 16 with d = 1 and 2 took 1.03 to 1.11 times as long
        // (GCC 12, AMD family 26; benchmark cells n = 10 to 16, d = 1 and 2). GCC 11 lays it out
        // differently too, Clang 14 and 19 the same either way; it can go when a GCC lays out
        // whileEach's form as the fold (tools/same_code.py), which then serves both loops.
        static_cast<void>(
            ((x + L <= n && (pattern.get(r[k], k * L), store(A + x, r[k]), x += L, true)) && ...));
        if (x < n) {
            pattern.get(r[0], n - L);
            store(A + n - L, r[0]);
        }
        return;
    }
    if constexpr (kRepeat) {
        forEach<kPatternRegs>([&r, &pattern](auto j) BOUNDED_COPY_INLINE_LAMBDA {
            r[j] = j % 2 == 0 ? pattern.lo : pattern.hi;
        });
    } else {
        forEach<kPatternRegs>([&r, &pattern](auto j)
                                  BOUNDED_COPY_INLINE_LAMBDA { pattern.get(r[j], j * L); });
    }
    const std::ptrdiff_t step = kRepeat ? kBlock : kPatternLanes<L>.step[d - 1];
    const std::ptrdiff_t end = std::min(n, kFarStart<V>);
#if defined(__clang__)
    // Clang unrolls the passes of a constant step up to kFarStart whole. Since only the repeat
    // fill's step is constant (kBlock), that is fillPatternRepeat<Wide>'s eight passes: 749 bytes
    // where the loop takes 387, for 27 fewer instructions in gate case WideRepeatBeforeFarStart
    // (144 -> 117; Clang 14, Clang 19 the same). It can go if a timing of d = 1, 2, 4, 8 and 16 at
    // n = 65 to 256 finds the unrolled loop faster by more than its code costs.
#pragma clang loop unroll(disable)
#endif
    for (; x + kBlock <= end; x += step) {
        forEach<kPatternRegs>([&r, A, x](auto j)
                                  BOUNDED_COPY_INLINE_LAMBDA { store(A + x + j * L, r[j]); });
    }
    if (end < n && n - x >= L) {
        fillFromFar<V>(A, d, x, n);
        return;
    }
    const std::ptrdiff_t block = x;
    x = whileEach<kPatternRegs, L>(x, n,
                                   [&r, A](auto j, std::ptrdiff_t at)
                                       BOUNDED_COPY_INLINE_LAMBDA { store(A + at, r[j]); });
    if (x < n) {
        // The last register's phase from the last block's start, or from the block before where it
        // starts before that one. For example, L = 4 and d = 3 (step 15): n = 22 stores the
        // block at 0 and a register at 15, then the register at 18 of phase 3; n = 17 stores the
        // one at 13 of the first block, phase -2 + 15. With kRepeat the phase counts modulo 2 * L.
        const std::ptrdiff_t p = kRepeat ? (n - L) & (2 * L - 1) : n - L - block;
        pattern.get(r[0], p < 0 ? p + step : p);
        store(A + n - L, r[0]);
    }
}

template <>
[[gnu::noinline]] void fillPattern<Chunk>(int* A, const int* B, std::ptrdiff_t d,
                                          std::ptrdiff_t n) noexcept
{
    fillPatternBody<Chunk, false>(A, B, d, n, PatternRegs{});
}

#if BOUNDED_COPY_WIDE
template <>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void
fillPattern<Wide>(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept
{
    fillPatternBody<Wide, false>(A, B, d, n, PatternRegs{});
}

template <>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void
fillPatternRepeat<Wide>(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept
{
    fillPatternBody<Wide, true>(A, B, d, n, PatternRegs{});
}
#endif

// Stores at `to` the pattern's register whose lanes `lanes` (a row of the lane table) gives.
template <bool kBlend, class V>
[[gnu::always_inline]] inline void storePatternRegister(int* to, const int* lanes,
                                                        const Pattern<V>& pattern)
{
    V r;
    pattern.template get<kBlend>(r, lanes);
    store(to, r);
}

// Stores kHalf pattern registers from A's start and kHalf ending at n, each built at its own phase.
// Requires: n >= L * kHalf.
// Requires: n <= 2 * L * kHalf.
// It places them as copyHeadTail places a copy's registers. With kRepeat (d dividing 2 * L) a
// register depends only on its phase modulo 2 * L: one or two built for the head and one or two for
// the tail.
template <bool kBlend, bool kRepeat, int kHalf, class V>
[[gnu::always_inline]] inline void storePatternHeadTail(int* A, const Pattern<V>& pattern,
                                                        std::ptrdiff_t n)
{
    constexpr int L = kLanes<V>;
    assert(n >= L * kHalf);
    assert(n <= 2 * L * kHalf);
    int* const end = A + n;
    const int* const endLanes = pattern.at + n;
    if constexpr (kRepeat) {
        // The head's registers are the pattern's lo and hi themselves; past d = L, d is 2 * L
        // and the tail's alternate between two phases too.
        const V head[2] = {pattern.lo, pattern.hi};
        V tail[2];
        pattern.template get<kBlend>(tail[0], endLanes - L);
        if constexpr (kBlend) {
            pattern.template get<kBlend>(tail[1], endLanes - 2 * L);
        } else {
            tail[1] = tail[0];
        }
        forEach<kHalf>([&head, A](auto i)
                           BOUNDED_COPY_INLINE_LAMBDA { store(A + L * i, head[i % 2]); });
        // Counting back from n, the tail's registers alternate: tail[0], tail[1], tail[0], ...
        forEach<kHalf>([&tail, end](auto i) BOUNDED_COPY_INLINE_LAMBDA {
            store(end - L * (kHalf - i), tail[(kHalf - i - 1) % 2]);
        });
    } else {
        forEach<kHalf>([&pattern, A](auto i) BOUNDED_COPY_INLINE_LAMBDA {
            storePatternRegister<kBlend>(A + L * i, pattern.at + L * i, pattern);
        });
        forEach<kHalf>([&pattern, end, endLanes](auto i) BOUNDED_COPY_INLINE_LAMBDA {
            storePatternRegister<kBlend>(end - L * (kHalf - i), endLanes - L * (kHalf - i),
                                         pattern);
        });
    }
}

// Stores a short fill of n elements in as many head and tail pattern registers as it takes.
// Requires: n >= L.
// Requires: n <= kFillShortMax.
template <bool kBlend, bool kRepeat, class V>
[[gnu::always_inline]] inline void storeShortFill(int* A, const Pattern<V>& pattern,
                                                  std::ptrdiff_t n)
{
    constexpr int L = kLanes<V>;
    static_assert(kFillShortMax == 2 * L * 4, "four and four registers cover the short fill");
    assert(n >= L);
    assert(n <= kFillShortMax);
    firstOf<1, 2, 3, 4>(
        [n](auto half) BOUNDED_COPY_INLINE_LAMBDA { return half == 4 || n <= 2 * L * half; },
        [&pattern, A, n](auto half) BOUNDED_COPY_INLINE_LAMBDA {
            storePatternHeadTail<kBlend, kRepeat, decltype(half)::value>(A, pattern, n);
        });
}

// Fills the n elements at A = B + d with B's first d elements repeated, in head and tail registers.
// Requires: d > 0.
// Requires: d <= kPatternMax.
// Requires: n >= L.
// Requires: n <= kFillShortMax.
// Requires: n > d.
template <class V>
[[gnu::always_inline]] inline void fillShortBody(int* A, const int* B, std::ptrdiff_t d,
                                                 std::ptrdiff_t n)
{
    constexpr int L = kLanes<V>;
    assert(d > 0);
    assert(d <= kPatternMax<L>);
    assert(n >= L);
    assert(n <= kFillShortMax);
    assert(n > d);
    const Pattern<V> pattern(B, d);
    // For d <= 2 * L, d divides 2 * L exactly when it is a power of two.
    const bool repeat = (d & (d - 1)) == 0;
    if (d > L) {
        if (repeat) {
            storeShortFill<true, true>(A, pattern, n);
        } else {
            storeShortFill<true, false>(A, pattern, n);
        }
    } else if (repeat) {
        storeShortFill<false, true>(A, pattern, n);
    } else {
        storeShortFill<false, false>(A, pattern, n);
    }
}

#if BOUNDED_COPY_WIDE
// The baseline tree's short pattern fills, handed to 32-byte registers where the CPU has them.
template <>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void
fillShort<Wide>(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept
{
    // The baseline tree hands it only fills shorter than the 32-byte tree takes (n < kWideMin),
    // of its own distances but the two it keeps (d of 3 to 8). Told so, the compiler keeps only
    // the rung of one head and one tail register (n <= 16) and drops the blend of hi (d > 8): 42
    // instructions where the whole short fill takes 259 (GCC 12).
    if (n >= kWideMin || d > kPatternMax<kChunk> || d <= kTwoRegistersMax) {
        __builtin_unreachable();
    }
    fillShortBody<Wide>(A, B, d, n);
}
#endif

// ================================================================================================
// Period fills: longer d
// ================================================================================================

// Stores whole periods of B's first d elements at A up to at most `end` and returns where they end.
// Requires: d > 4.
// Requires: A == B + d.
// Up to kRegistersMax, each period comes from the same registers. Beyond, each is copied from B's
// first d elements, which the fill never writes.
template <class V>
[[gnu::always_inline]] inline std::ptrdiff_t fillWholePeriods(int* A, const int* B,
                                                              std::ptrdiff_t d, std::ptrdiff_t end)
{
    assert(d > kChunk);
    assert(A == B + d);
    if (d <= kRegistersMax<kLanes<V>>) {
        return withHeadTail<V, true>(d, [&](auto tag, auto half) BOUNDED_COPY_INLINE_LAMBDA {
            return storeHeadTail<typename decltype(tag)::type, decltype(half)::value>(A, B, d, end);
        });
    }
    std::ptrdiff_t base = 0;
    for (; base + d <= end; base += d) {
        copyDisjoint<V>(A + base, B, d);
    }
    return base;
}

// Fills the n elements at A, which starts d elements after B, as the ascending loop does.
// Requires: d > 4.
// Requires: d < n.
// Period copies up to kFarStart (or until a multiple of both d and L lies behind), from far back
// from there on.
template <class V>
[[gnu::always_inline]] inline void fillPeriodsBody(int* A, const int* B, std::ptrdiff_t d,
                                                   std::ptrdiff_t n)
{
    assert(d > kChunk);
    assert(d < n);
    const std::ptrdiff_t end = std::min(n, std::max(kFarStart<V>, cycleLength<V>(d) - d));
    const std::ptrdiff_t base = fillWholePeriods<V>(A, B, d, end);
    if (end < n && n - base >= kLanes<V>) {
        fillFromFar<V>(A, d, base, n);
    } else {
        copyDisjoint<V>(A + base, B, n - base);
    }
}

template <>
[[gnu::noinline]] void fillPeriods<Chunk>(int* A, const int* B, std::ptrdiff_t d,
                                          std::ptrdiff_t n) noexcept
{
    fillPeriodsBody<Chunk>(A, B, d, n);
}

#if BOUNDED_COPY_WIDE
template <>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void
fillPeriods<Wide>(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n) noexcept
{
    fillPeriodsBody<Wide>(A, B, d, n);
}
#endif

// ================================================================================================
// Fills from far back
// ================================================================================================

// Fills A[done, n) in doubling blocks from `step` elements back.
// Requires: step > 0.
// Requires: done >= 0.
// Requires: done <= n.
// A[0, done) already repeats the period of the d elements before A. `step` is a multiple of d, d <=
// step <= done + d, where A starts d elements after B. Each block copies from `step` elements back,
// so it never overlaps its source. Blocks double up to kBlockMax so that their source stays in L1.
[[gnu::always_inline]] inline void fillByBlocksBody(int* A, std::ptrdiff_t step,
                                                    std::ptrdiff_t done, std::ptrdiff_t n) noexcept
{
    assert(step > 0);
    assert(done >= 0);
    assert(done <= n);
    while (done < n) {
        const std::ptrdiff_t len = std::min(step, n - done);
        std::memcpy(A + done, A + done - step, static_cast<std::size_t>(len) * sizeof(int));
        done += len;
        if (step <= kBlockMax / 2) {
            step *= 2;
        }
    }
}

// The baseline's pattern and period fills share it past kFarStart.
[[gnu::noinline]] void fillByBlocks(int* A, std::ptrdiff_t step, std::ptrdiff_t done,
                                    std::ptrdiff_t n) noexcept
{
    fillByBlocksBody(A, step, done, n);
}

// Stores the pattern at A from x up to at most n and returns where it ends.
// Requires: A + x is at a register boundary.
// Requires: `far` is a multiple of the cycle (lcm(d, L) elements, R registers).
// The cycle's R registers are loaded once from `far` elements back, where A is already written,
// then only stored, kPass (the least multiple of R from kPatternRegs) a pass. For example, d = 6
// with 8 lanes: a cycle of 24 elements, R = 3, and each pass stores r[0], r[1], r[2], r[0], r[1],
// r[2].
template <class V, int R>
[[gnu::always_inline]] inline std::ptrdiff_t storeCycle(int* A, std::ptrdiff_t x,
                                                        std::ptrdiff_t far, std::ptrdiff_t n)
{
    constexpr int L = kLanes<V>;
    constexpr int kPass = (kPatternRegs + R - 1) / R * R;
    static_assert(kPass % R == 0);
    assert(reinterpret_cast<std::uintptr_t>(A + x) % sizeof(V) == 0);
    assert(far % (R * L) == 0);
    V r[static_cast<std::size_t>(R)];
    forEach<R>([&r, A, x, far](auto k)
                   BOUNDED_COPY_INLINE_LAMBDA { load(r[k], A + x - far + k * L); });
    for (; x + kPass * L <= n; x += kPass * L) {
        forEach<kPass>([&r, A, x](auto k)
                           BOUNDED_COPY_INLINE_LAMBDA { store(A + x + k * L, r[k % R]); });
    }
    return x;
}

// Stores the cycle's registers as storeCycle does when they are 1, 2, 3, 5, 7, 9, 11, 13 or 15
// and returns where the stores end (x for any other count).
template <class V>
[[gnu::always_inline]] inline std::ptrdiff_t
storeAnyCycle(int* A, std::ptrdiff_t x, std::ptrdiff_t far, std::ptrdiff_t n, std::ptrdiff_t regs)
{
    switchOf<1, 2, 3, 5, 7, 9, 11, 13, 15>(regs,
                                           [&x, A, far, n](auto R) BOUNDED_COPY_INLINE_LAMBDA {
                                               x = storeCycle<V, decltype(R)::value>(A, x, far, n);
                                           });
    return x;
}

// Fills A[done, n) by copying from `far` elements back.
// Requires: cycleLength(d) <= done + d.
// Requires: n - done >= L.
// A[0, done) already repeats the period of d. `far` is the greatest multiple of both d and L up to
// done + d (at least 4 * L; for d = 6 with 8 lanes and done = 256, 240). There the stores have
// long completed, and each register loaded lines up with one stored. With the baseline, in
// doubling blocks (the C library's copy is wider than 16 bytes where the CPU has it). With 32-byte
// registers, one unaligned head register and aligned ones four a pass from there, the last ending
// at n.
template <class V>
[[gnu::always_inline]] inline void fillFromFarBody(int* A, std::ptrdiff_t d, std::ptrdiff_t done,
                                                   std::ptrdiff_t n)
{
    const std::ptrdiff_t lcm = cycleLength<V>(d);
    const std::ptrdiff_t far = (done + d) / lcm * lcm;
    constexpr int L = kLanes<V>;
    assert(lcm <= done + d);
    assert(n - done >= L);
    assert(far >= 4 * L);
    if constexpr (L == kChunk) {
        fillByBlocks(A, far, done, n);
    } else {
        V r;
        load(r, A + done - far);
        store(A + done, r);
        // From the first 32-byte boundary of A after done; for A + done 12 bytes past one,
        // x = done + 5.
        std::ptrdiff_t x = done + L -
                           static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(A + done) %
                                                       sizeof(V) / sizeof(int));
        // A cycle of at most 15 registers is loaded once and then only stored, when a whole
        // cycle lies behind x within what is written. From far back, 16K elements with d of 3, 9,
        // 15 and 16 took 1.20 to 1.38 times as long (GCC 12, AMD family 26; gate cases
        // WidePatternLong, WidePatternLongNine and WideRepeatLongSixteen).
        if (x + lcm - far <= done) {
            x = storeAnyCycle<V>(A, x, far, n, lcm / L);
        }
        for (; x + 4 * L <= n; x += 4 * L) {
            storeHeadTail<V, 2>(A + x, A + x - far, 4 * L, 4 * L);
        }
        for (; x + L <= n; x += L) {
            load(r, A + x - far);
            store(A + x, r);
        }
        load(r, A + n - L - far);
        store(A + n - L, r);
    }
}

// The baseline's far fill, inline: its blocks are fillByBlocks' calls.
template <>
[[gnu::always_inline]] inline void fillFromFar<Chunk>(int* A, std::ptrdiff_t d, std::ptrdiff_t done,
                                                      std::ptrdiff_t n) noexcept
{
    fillFromFarBody<Chunk>(A, d, done, n);
}

#if BOUNDED_COPY_WIDE
// Out of line, unlike the baseline's, since its cycles take most of its code.
template <>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void
fillFromFar<Wide>(int* A, std::ptrdiff_t d, std::ptrdiff_t done, std::ptrdiff_t n) noexcept
{
    fillFromFarBody<Wide>(A, d, done, n);
}
#endif

// ================================================================================================
// The forward tree
// ================================================================================================

// The tree's forward part above, A = B + d with 0 < d < n, with registers of V (Chunk or, inside
// AVX2 code, Wide).
// Requires: n >= 4, and n >= kWideMin with Wide.
// Requires: A starts strictly inside B's first n elements.
template <class V>
[[gnu::always_inline]] inline void copyForwardBody(int* A, const int* B, int n)
{
    constexpr int L = kLanes<V>;
    assert(n >= (L == kChunk ? kChunk : kWideMin));
    assert(forwardOverlap(A, B, n));
    const std::uintptr_t after = bytesAfter(A, B);
    // Whole chunks apart: the loop chunk by chunk, each load one store forwarded.
    if (after % sizeof(Chunk) == 0 && n <= kLoopMax) {
        Chunk c;
        std::ptrdiff_t x = 0;
        for (; x + kChunk <= n; x += kChunk) {
            load(c, B + x);
            store(A + x, c);
        }
        if (x < n) {
            load(c, B + n - kChunk);
            store(A + n - kChunk, c);
        }
        return;
    }
    if constexpr (L > kChunk) {
        // Rotated, a distance that is not whole elements is past every d: one test for both. For
        // example, 24 bytes give d = 6; 25 bytes set the top bits.
        const std::uintptr_t d =
            after >> 2 | after << (std::numeric_limits<std::uintptr_t>::digits - 2);
        if (n <= kFillShortMax && d <= kPatternMax<L>) {
            fillShortBody<V>(A, B, static_cast<std::ptrdiff_t>(d), n);
            return;
        }
    }
    if (after % sizeof(int) != 0) {
        copyElements(A, B, n);
        return;
    }
    const auto d = static_cast<std::ptrdiff_t>(after / sizeof(int));
    if (d <= kPatternMax<L>) {
        if constexpr (L > kChunk) {
            // A d of at most 2 * L divides 2 * L exactly when d is a power of two: a bit test,
            // not a 64-bit division on the way to every pattern fill. With d varying from call
            // to call, n = 32 to 128 took 1.0 to 1.07 times as long with the division (GCC 12,
            // AMD family 26; gate case WideRepeatPastShort).
            if ((d & (d - 1)) == 0) {
                fillPatternRepeat<V>(A, B, d, n);
                return;
            }
        }
#if BOUNDED_COPY_WIDE
        // d <= kTwoRegistersMax keeps the baseline's two registers: in the 32-byte short fill
        // n = 8 and 16 took up to 1.08 times as long (GCC 12, AMD family 26; gate case
        // WideNotHandedTwo).
        if (L == kChunk && useWide && n >= kLanes<Wide> && d > kTwoRegistersMax) {
            fillShort<Wide>(A, B, d, n);
            return;
        }
#endif
        fillPattern<V>(A, B, d, n);
    } else if (d <= kShortMax && n <= kPeriodsInlineMax) {
        const std::ptrdiff_t base = fillWholePeriods<V>(A, B, d, n);
        copyDisjoint<V>(A + base, B, n - base);
    } else if (d <= kRegistersMax<L> && n <= kPeriodsInlineMax) {
        // One period held in registers, then what is left of the next, both copies disjoint.
        copyHeadTail<V>(A, B, d);
        copyDisjoint<V>(A + d, B, n - d);
    } else {
        fillPeriods<V>(A, B, d, n);
    }
}

#if BOUNDED_COPY_WIDE
// copyArrayAlt calls it for every forward overlap from kWideMin elements on.
template <>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void copyForward<Wide>(int* A, int n,
                                                                            const int* B) noexcept
{
    copyForwardBody<Wide>(A, B, n);
}
#endif

} // namespace

// ================================================================================================
// copyArrayAlt: the copies without forward overlap decided here, the rest by the forward tree
// ================================================================================================

void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB) noexcept
{
    const int n = std::min(sizeA, sizeB);
    // Copies without forward overlap come first in the code. Placed after the forward cases,
    // disjoint copies of 8 to 32 elements and n = 12, d = -4 took 1.05 to 1.10 times as long (GCC
    // 12, AMD family 26; benchmark cells n = 8 to 32, disjoint).
    if (__builtin_expect(!forwardOverlap(A, B, n), 1)) {
        if (static_cast<unsigned>(n) - 1 < static_cast<unsigned>(kFewMax)) {
            copyFew(A, B, n);
        } else if (static_cast<unsigned>(n) - 1 < static_cast<unsigned>(kShortMax)) {
#if BOUNDED_COPY_WIDE
            if (useWide) {
                copyShort<Wide>(A, n, B);
                return;
            }
#endif
            copyShort<Chunk>(A, n, B);
        } else if (n > kShortMax) {
            std::memmove(A, B, static_cast<std::size_t>(n) * sizeof(int));
        }
        return;
    }
    if (n < kChunk) {
        copyElements(A, B, n);
        return;
    }
#if BOUNDED_COPY_WIDE
    if (useWide && n >= kWideMin) {
        copyForward<Wide>(A, n, B);
        return;
    }
#endif
    copyForwardBody<Chunk>(A, B, n);
}
