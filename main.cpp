#include <algorithm>
#include <array>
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

// Four ints in one SSE2 register: a fixed-size memcpy to or from it is one unaligned move.
using Chunk = int __attribute__((vector_size(16)));
constexpr int kChunk = 4;

// Copies whose order is unobservable go through registers up to kShortMax elements (a call to
// memmove costs more), longer ones through memmove. Forward overlaps are filled chunk by chunk up
// to kForwardChunksMax elements and by doubling block copies beyond. The forward fills are kept
// out of line, each on its own 64-byte boundary: inlined into copyArrayAlt, the same loop ran up
// to twice as slow depending on where it fell.
constexpr int kShortMax = 64;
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

// Bytes from B's start to A's, as addresses (the arrays may be unrelated), modulo the address
// space.
std::uintptr_t bytesAfter(const int* A, const int* B)
{
    return reinterpret_cast<std::uintptr_t>(A) - reinterpret_cast<std::uintptr_t>(B);
}

// Register moves and shuffles for every width, vectors by reference: a vector passed or returned
// by value changes the ABI with the target (and Clang refuses a 32-byte one outside AVX code).
template <class V>
[[gnu::always_inline]] inline void load(V& v, const int* p)
{
    std::memcpy(&v, p, sizeof v);
}

// The same for the baseline's 16-byte chunks, as a value.
Chunk load(const int* p)
{
    Chunk c;
    load(c, p);
    return c;
}

template <class V>
[[gnu::always_inline]] inline void store(int* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

template <class V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(int));

// Copies sizeof...(i) registers of V from B to A, all loaded before the first store.
template <class V, int... i>
[[gnu::always_inline]] inline void copyRegisters(int* A, const int* B,
                                                 std::integer_sequence<int, i...>)
{
    V r[sizeof...(i)];
    (load(r[i], B + kLanes<V> * i), ...);
    (store(A + kLanes<V> * i, r[i]), ...);
}

// Sets `out` to lanes k... of the pair (a, b), b's lanes numbered after a's.
template <int... k, class Out, class In>
[[gnu::always_inline]] inline void shuffle(Out& out, const In& a, const In& b)
{
#if __has_builtin(__builtin_shufflevector)
    out = __builtin_shufflevector(a, b, k...);
#else
    if constexpr (sizeof(Out) == sizeof(In)) {
        out = __builtin_shuffle(a, b, Out{k...});
    } else {
        out = Out{(k < kLanes<In> ? a[k % kLanes<In>] : b[k % kLanes<In>])...};
    }
#endif
}

// Copies n elements, L * kHalf <= n <= 2 * L * kHalf for registers of L lanes, as kHalf
// registers from the start and kHalf ending at n; every register is loaded before the first
// store, so the result is memmove's for any overlap.
template <class V, int... i>
[[gnu::always_inline]] inline void copyHeadAndTail(int* A, const int* B, int n,
                                                   std::integer_sequence<int, i...>)
{
    constexpr int L = kLanes<V>;
    constexpr int kHalf = static_cast<int>(sizeof...(i));
    V head[sizeof...(i)];
    V tail[sizeof...(i)];
    (load(head[i], B + L * i), ...);
    (load(tail[i], B + n - L * (kHalf - i)), ...);
    (store(A + L * i, head[i]), ...);
    (store(A + n - L * (kHalf - i), tail[i]), ...);
}

template <class V, int kHalf>
[[gnu::always_inline]] inline void copyHeadAndTail(int* A, const int* B, int n)
{
    copyHeadAndTail<V>(A, B, n, std::make_integer_sequence<int, kHalf>{});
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

// Copies 4 <= n <= kShortMax elements with memmove's result: in registers of V (16 bytes up to 8
// elements), or above 16 elements with B one to three elements after A, chunk by chunk (16-byte
// chunks only: copyArrayAlt keeps B less than 8 elements after A away from wider registers).
template <class V>
[[gnu::always_inline]] inline void copyShort(int* A, const int* B, int n)
{
    constexpr int L = kLanes<V>;
    if (n <= 8) {
        copyHeadAndTail<Chunk, 1>(A, B, n);
    } else if (n <= 16) {
        copyHeadAndTail<V, 8 / L>(A, B, n);
    } else if (bytesAfter(B, A) - 1 < (L == kChunk ? 3 : 0) * sizeof(int)) {
        copyShortShift(A, B, n);
    } else if (n <= 32) {
        copyHeadAndTail<V, 16 / L>(A, B, n);
    } else if (L > kChunk && n <= 48) {
        copyHeadAndTail<V, 24 / L>(A, B, n);
    } else {
        copyHeadAndTail<V, 32 / L>(A, B, n);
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
Chunk patternChunk(const Chunk& low, const Chunk& high)
{
    Chunk c;
    shuffle<patternLane(D, k, 0), patternLane(D, k, 1), patternLane(D, k, 2), patternLane(D, k, 3)>(
        c, low, high);
    return c;
}

// Loads the pair (B[0, 4), B[D - 4, D)) of patternLane for 0 < D <= 8.
template <int D>
[[gnu::always_inline]] inline void loadPeriodEnds(Chunk& low, Chunk& high, const int* B)
{
    // For D < 4, B's first chunk reaches into A, whose old elements may still be in flight from
    // earlier stores; the D elements are loaded one by one instead.
    low = D >= kChunk ? load(B) : Chunk{B[0], B[1 % D], B[2 % D], B[3 % D]};
    high = D >= kChunk ? load(B + D - kChunk) : low;
}

// Fills the n >= 4 elements at A, which starts D <= 8 elements after B, with B's first D
// elements repeated. One period of whole chunks (lcm(D, 4) elements) is built in registers from
// B's first D elements and then only stored, so no load waits on an earlier store.
template <int D, int... k>
void fillPattern(int* A, const int* B, std::ptrdiff_t n, std::integer_sequence<int, k...>)
{
    Chunk low;
    Chunk high;
    loadPeriodEnds<D>(low, high, B);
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

// Whether A starts strictly inside B's first n elements; unless it does, no element is
// overwritten before it is read, so the ascending loop and memmove agree.
bool forwardOverlap(const int* A, const int* B, int n)
{
    return bytesAfter(A, B) - 1 < static_cast<std::uintptr_t>(n) * sizeof(int) - 1;
}

// Copies n >= 4 elements as the ascending loop does, with registers of V on the paths that use
// them and Forward for forward overlaps.
template <class V, void (*Forward)(int*, std::ptrdiff_t, std::ptrdiff_t)>
[[gnu::always_inline]] inline void copyFromFour(int* A, const int* B, int n)
{
    if (forwardOverlap(A, B, n)) {
        const std::uintptr_t after = bytesAfter(A, B);
        if (after % sizeof(int) != 0) {
            copyElements(A, B, n);
        } else {
            Forward(A, static_cast<std::ptrdiff_t>(after / sizeof(int)), n);
        }
    } else if (n <= kShortMax) {
        copyShort<V>(A, B, n);
    } else {
        std::memmove(A, B, static_cast<std::size_t>(n) * sizeof(int));
    }
}

#if BOUNDED_COPY_WIDE
// With AVX2, 32-byte registers take over from these sizes on; below, the baseline's registers
// and fills are as fast (and their setup cheaper).
constexpr int kWideMin = 33;
constexpr int kWideForwardMin = 64;

// 32-byte registers, used only inside functions compiled for AVX2.
using Wide = int __attribute__((vector_size(32)));
constexpr int kWide = kLanes<Wide>;

// Elements from A to its first 32-byte boundary after A's first element (1 to 8).
std::ptrdiff_t toBoundary(const int* A)
{
    return kWide -
           static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(A) % 32 / sizeof(int));
}

// Stores the first n - x < 8 lanes of r at A + x: 4, 2 and 1 at a time.
[[gnu::target("avx2")]] void storeLanes(int* A, Wide r, std::ptrdiff_t x, std::ptrdiff_t n)
{
    Chunk c;
    shuffle<0, 1, 2, 3>(c, r, r);
    if (n - x >= 4) {
        store(A + x, c);
        shuffle<4, 5, 6, 7>(c, r, r);
        x += 4;
    }
    if (n - x >= 2) {
        std::memcpy(A + x, &c, 2 * sizeof(int));
        shuffle<2, 3, 2, 3>(c, c, c);
        x += 2;
    }
    if (x < n) {
        std::memcpy(A + x, &c, sizeof(int));
    }
}

// B's first D <= 16 elements in 32-byte registers, from which any register of their repetition is
// built: lo holds B[0, 8) (for D < 8, B's D elements in its first lanes), hi B[D - 8, D).
template <int D>
struct Repeat {
    Wide lo;
    Wide hi;

    [[gnu::target("avx2")]] explicit Repeat(const int* B)
    {
        if constexpr (D < kWide) {
            Chunk low;
            Chunk high;
            loadPeriodEnds<D>(low, high, B);
            shuffle<patternLane(D, 0, 0), patternLane(D, 0, 1), patternLane(D, 0, 2),
                    patternLane(D, 0, 3), patternLane(D, 1, 0), patternLane(D, 1, 1),
                    patternLane(D, 1, 2), patternLane(D, 1, 3)>(lo, low, high);
            hi = lo;
        } else {
            load(lo, B);
            load(hi, B + D - kWide);
        }
    }

    // The register that starts at element `phase` (< D) of the period: lane i is B[(phase + i) %
    // D].
    [[gnu::target("avx2")]] Wide at(int phase) const
    {
        Wide j = phase + Wide{0 % D, 1 % D, 2 % D, 3 % D, 4 % D, 5 % D, 6 % D, 7 % D};
        j -= (j >= D) & D;
        if constexpr (D <= kWide) {
            return __builtin_ia32_permvarsi256(lo, j);
        } else {
            const Wide fromHi = j >= kWide;
            return (__builtin_ia32_permvarsi256(hi, j + (kWide - D)) & fromHi) |
                   (__builtin_ia32_permvarsi256(lo, j) & ~fromHi);
        }
    }
};

constexpr int wrap(int phase, int D) { return phase >= D ? phase - D : phase; }

// Stores B's first D <= 16 elements repeated at A[x, n), from `repeat`: the registers of a period
// (lcm(D, 8) elements), built once and then only stored, at least four a pass. A fill shorter
// than a period builds only the registers it stores.
template <int D, int... r, int... k>
[[gnu::target("avx2"), gnu::always_inline]] inline void
storeRepeat(int* A, const Repeat<D>& repeat, std::ptrdiff_t x, std::ptrdiff_t n,
            std::integer_sequence<int, r...>, std::integer_sequence<int, k...>)
{
    constexpr int kRegs = static_cast<int>(sizeof...(r));
    constexpr int kPass = static_cast<int>(sizeof...(k));
    int phase = static_cast<int>(x % D);
    if (x + kRegs * kWide > n) {
        for (; x + kWide <= n; x += kWide, phase = wrap(phase + kWide % D, D)) {
            store(A + x, repeat.at(phase));
        }
        if (x < n) {
            storeLanes(A, repeat.at(phase), x, n);
        }
        return;
    }
    const Wide period[] = {repeat.at(wrap(phase + kWide * r % D, D))...};
    for (; x + kPass * kWide <= n; x += kPass * kWide) {
        (store(A + x + kWide * k, period[k % kRegs]), ...);
    }
    static_cast<void>(
        ((x + kWide <= n && (store(A + x, period[k % kRegs]), x += kWide, true)) && ...));
    if (x < n) {
        storeLanes(A, repeat.at(static_cast<int>(x % D)), x, n);
    }
}

// Fills the n >= 4 elements at A, which starts D <= 16 elements after B, with B's first D
// elements repeated. Below kAlignedMin elements the registers start at A, their lanes fixed at
// compile time; from there on, after one unaligned head store, at A's first 32-byte boundary,
// so that every further store is aligned.
template <int D>
[[gnu::target("avx2"), gnu::noinline]] void fillRepeat(int* A, const int* B, std::ptrdiff_t n)
{
    constexpr std::ptrdiff_t kAlignedMin = 1024;
    constexpr int kRegs = D % kWide == 0 ? D / kWide : D % 4 == 0 ? D / 4 : D % 2 == 0 ? D / 2 : D;
    constexpr auto regs = std::make_integer_sequence<int, kRegs>{};
    constexpr auto pass = std::make_integer_sequence<int, kRegs*((4 + kRegs - 1) / kRegs)>{};
    const Repeat<D> repeat(B);
    if (n < kAlignedMin) {
        storeRepeat(A, repeat, 0, n, regs, pass);
        return;
    }
    store(A, repeat.at(0));
    storeRepeat(A, repeat, toBoundary(A), n, regs, pass);
}

// Stores whole periods of B's first d elements (8 * sizeof...(r) - 8 < d <= 8 * sizeof...(r))
// from A up to at most `end` and returns where they end; the registers, one every 8 elements and
// the last ending at d, are loaded once, so no load waits on a store and a period's count of
// stores is fixed.
template <int... r>
[[gnu::target("avx2"), gnu::always_inline]] inline std::ptrdiff_t
storePeriods(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t end,
             std::integer_sequence<int, r...>)
{
    constexpr int kLast = static_cast<int>(sizeof...(r)) - 1;
    const std::ptrdiff_t at[] = {(r < kLast ? kWide * r : d - kWide)...};
    Wide period[sizeof...(r)];
    (load(period[r], B + at[r]), ...);
    std::ptrdiff_t base = 0;
    for (; base + d <= end; base += d) {
        (store(A + base + at[r], period[r]), ...);
    }
    return base;
}

template <int kRegs>
[[gnu::target("avx2")]] std::ptrdiff_t storePeriods(int* A, const int* B, std::ptrdiff_t d,
                                                    std::ptrdiff_t end)
{
    return storePeriods(A, B, d, end, std::make_integer_sequence<int, kRegs>{});
}

using PeriodFill = std::ptrdiff_t (*)(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t end);

// The period fills for d from 17 to 128: 3 to 16 registers.
constexpr int kPeriodRegsMin = 3;

template <int... i>
constexpr std::array<PeriodFill, sizeof...(i)> periodFills(std::integer_sequence<int, i...>)
{
    return {storePeriods<kPeriodRegsMin + i>...};
}

constexpr std::array<PeriodFill, 14> kPeriodFills =
    periodFills(std::make_integer_sequence<int, 14>{});

// Fills the n >= 8 elements at A, which starts d > 16 elements after B, as the ascending loop
// does, up to the first multiple of d of at least kFar elements: for d up to 64 period by period
// from registers; beyond, each register at x loaded from B + x mod d (where that runs past B's d
// elements, it reads A's first ones, stored first), the wrap a branch. From there on every
// register comes from that far back, where the stores have long completed, aligned four a pass.
[[gnu::target("avx2"), gnu::noinline]] void fillByOffsets(int* A, const int* B, std::ptrdiff_t d,
                                                          std::ptrdiff_t n)
{
    constexpr std::ptrdiff_t kFar = 256;
    const std::ptrdiff_t far = d * ((kFar + d - 1) / d);
    Wide c;
    std::ptrdiff_t x = 0;
    std::ptrdiff_t s = 0;
    if (d <= kWide * (kPeriodRegsMin + static_cast<int>(kPeriodFills.size()) - 1)) {
        x = kPeriodFills[static_cast<std::size_t>((d + kWide - 1) / kWide - kPeriodRegsMin)](
            A, B, d, std::min(n, far));
    } else {
        load(c, B);
        store(A, c);
        x = s = toBoundary(A);
    }
    while (x + kWide <= n && x < far) {
        const std::ptrdiff_t end = std::min(n - kWide, x + d - s - 1);
        for (; x <= end; x += kWide, s += kWide) {
            load(c, B + s);
            store(A + x, c);
        }
        s -= s >= d ? d : 0;
    }
    const bool fromFar = x >= far;
    if (fromFar) {
        // Back to a 32-byte boundary: the first loads then reach into B's last elements.
        x += toBoundary(A + x) - kWide;
    }
    for (; x + 4 * kWide <= n; x += 4 * kWide) {
        copyRegisters<Wide>(A + x, A + x - far, std::make_integer_sequence<int, 4>{});
    }
    for (; x + kWide <= n; x += kWide) {
        load(c, A + x - far);
        store(A + x, c);
    }
    if (x < n) {
        load(c, fromFar ? A + x - far : B + s);
        storeLanes(A, c, x, n);
    }
}

using Fill = void (*)(int* A, const int* B, std::ptrdiff_t n);

template <int... D>
constexpr std::array<Fill, sizeof...(D)> repeatFills(std::integer_sequence<int, D...>)
{
    return {fillRepeat<D + 1>...};
}

constexpr int kRepeatMax = 16;
constexpr std::array<Fill, kRepeatMax> kRepeatFills =
    repeatFills(std::make_integer_sequence<int, kRepeatMax>{});

// Fills the n elements at A, which starts d (16 < d <= kShortMax, d < n) elements after B, as the
// ascending loop does: period by period, each a copy of B's first d elements (the last one of its
// first n mod d) in head and tail registers. The fill never writes B's first d elements, so no
// load waits on a store; the path costs a few branches, not calls.
[[gnu::target("avx2"), gnu::always_inline]] inline void
copyPeriods(int* A, const int* B, std::ptrdiff_t d, std::ptrdiff_t n)
{
    std::ptrdiff_t base = 0;
    for (; base + d <= n; base += d) {
        copyShort<Wide>(A + base, B, static_cast<int>(d));
    }
    const int rest = static_cast<int>(n - base);
    if (rest >= kChunk) {
        copyShort<Wide>(A + base, B, rest);
    } else {
        copyElements(A + base, B, rest);
    }
}

// Up to this many elements, a forward overlap by 17 to kShortMax copies period by period (below 17
// the repeated registers are faster).
constexpr std::ptrdiff_t kPeriodCopiesMax = 128;

// Fills the n >= 4 elements at A, which starts d (0 < d < n) elements after B, as the ascending
// loop does, in 32-byte registers.
[[gnu::target("avx2")]] void copyForwardWide(int* A, std::ptrdiff_t d, std::ptrdiff_t n)
{
    const int* B = A - d;
    if (d > kRepeatMax && d <= kShortMax && n <= kPeriodCopiesMax) {
        copyPeriods(A, B, d, n);
    } else if (d <= kRepeatMax) {
        kRepeatFills[static_cast<std::size_t>(d - 1)](A, B, n);
    } else {
        fillByOffsets(A, B, d, n);
    }
}

[[gnu::target("avx2")]] void copyWide(int* A, const int* B, int n)
{
    copyFromFour<Wide, copyForwardWide>(A, B, n);
}

// Whether the CPU (and the operating system) runs AVX2, found once at start-up; until then, as
// for a caller's own static initialiser, the baseline runs.
bool useWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

} // namespace

void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB)
{
    const int n = std::min(sizeA, sizeB);
    if (n < kChunk) {
        copyElements(A, B, n);
        return;
    }
#if BOUNDED_COPY_WIDE
    // B less than one 32-byte register after A stays with the baseline: inside AVX2 code the
    // compiler merges the chunks of its in-order shift into 32-byte moves, whose loads straddle
    // the stores of an earlier such shift.
    if (useWide && n >= (forwardOverlap(A, B, n) ? kWideForwardMin : kWideMin) &&
        bytesAfter(B, A) - 1 >= (kWide - 1) * sizeof(int)) {
        copyWide(A, B, n);
        return;
    }
#endif
    copyFromFour<Chunk, copyForward>(A, B, n);
}
