// SPDX-License-Identifier: MIT
#include <bounded_copy/array_routines.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// copyArrayAlt against copyArray with the copy's extent flush against an unmapped page: any
// load or store past the first n elements of A or B on that side faults. Each arrangement runs
// twice, the accessed bytes ending where a PROT_NONE page begins and starting where one ends;
// every other byte of the mapped page is compared with the loop's result too, so a stray store
// on the open side shows as well.

constexpr int kMaxCount = 300;
constexpr int kMaxDistance = 300;

enum class Fence { After, Before };

std::string fenceName(const ::testing::TestParamInfo<Fence>& info)
{
    return info.param == Fence::After ? "PageAfter" : "PageBefore";
}

// One readable and writable page between two PROT_NONE pages.
class FencedPage {
public:
    FencedPage()
    {
        void* map =
            mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        map_ = static_cast<unsigned char*>(map);
        if (mprotect(map_, kPage, PROT_NONE) != 0 ||
            mprotect(map_ + 2 * kPage, kPage, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }
    ~FencedPage() { munmap(map_, 3 * kPage); }
    FencedPage(const FencedPage&) = delete;
    FencedPage& operator=(const FencedPage&) = delete;

    unsigned char* page() const { return map_ + kPage; }

    // Where `bytes` of accesses start so that they end at the page's end (Fence::After) or start
    // at its start (Fence::Before).
    unsigned char* flush(Fence fence, std::size_t bytes) const
    {
        return fence == Fence::After ? page() + kPage - bytes : page();
    }

    static inline const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

private:
    unsigned char* map_ = nullptr;
};

// What the running copy is, for the fault handler to print: a fault ends the process, and the
// test's own messages with it.
volatile std::sig_atomic_t gCount = -1;
volatile std::sig_atomic_t gApart = 0;
volatile std::sig_atomic_t gSeparate = 0;

void writeNumber(long value)
{
    char digits[24];
    int at = sizeof digits;
    const bool negative = value < 0;
    unsigned long rest =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) {
        digits[--at] = '-';
    }
    static_cast<void>(write(STDERR_FILENO, digits + at, sizeof digits - static_cast<unsigned>(at)));
}

extern "C" void reportFault(int)
{
    static const char kAt[] = "\ncopyArrayAlt touched a fenced page: n ";
    static const char kApart[] = ", A minus B in bytes ";
    static const char kSeparate[] = ", the arrays in separate pages";
    static_cast<void>(write(STDERR_FILENO, kAt, sizeof kAt - 1));
    writeNumber(gCount);
    if (gSeparate != 0) {
        static_cast<void>(write(STDERR_FILENO, kSeparate, sizeof kSeparate - 1));
    } else {
        static_cast<void>(write(STDERR_FILENO, kApart, sizeof kApart - 1));
        writeNumber(gApart);
    }
    static_cast<void>(write(STDERR_FILENO, "\n", 1));
    // The default action runs when the access repeats on return.
}

class CopyArrayAltFenced : public ::testing::TestWithParam<Fence> {
protected:
    static void SetUpTestSuite()
    {
        struct sigaction action = {};
        action.sa_handler = reportFault;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigaction(SIGSEGV, &action, &previousSegv_);
        sigaction(SIGBUS, &action, &previousBus_);
    }

    static void TearDownTestSuite()
    {
        sigaction(SIGSEGV, &previousSegv_, nullptr);
        sigaction(SIGBUS, &previousBus_, nullptr);
    }

    // Declared sizes whose minimum is n: mostly equal, else one of them larger (so the other
    // array's declared extent runs into the fence) or, for n = 0, one of them negative.
    static std::pair<int, int> sizes(int n, unsigned variant)
    {
        const int larger = n + 1 + static_cast<int>(variant % 7);
        switch (variant % 3) {
        case 0: return {n, n};
        case 1: return {n == 0 ? -1 : n, larger};
        default: return {larger, n == 0 ? -1 : n};
        }
    }

    // Runs copyArray on the mirror and copyArrayAlt on the fenced page (and `other`, where B lies
    // in it) from the same contents, A `apart` bytes from B (unless B is in `other`), and
    // compares both whole pages.
    ::testing::AssertionResult same(int n, std::ptrdiff_t apart, bool separate)
    {
        const Fence fence = GetParam();
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(int);
        const std::size_t distance = static_cast<std::size_t>(apart < 0 ? -apart : apart);
        const std::size_t span = separate ? bytes : bytes + distance;
        // Offsets of A and B into their page(s).
        const std::size_t first =
            static_cast<std::size_t>(fenced_.flush(fence, span) - fenced_.page());
        const std::size_t a = separate || apart < 0 ? first : first + distance;
        const std::size_t b = separate || apart >= 0 ? first : first + distance;
        const auto [sizeA, sizeB] =
            sizes(n, static_cast<unsigned>(apart + 4 * kMaxDistance + 8 + n));
        if (std::max(0, std::min(sizeA, sizeB)) != n) {
            return ::testing::AssertionFailure()
                   << "sizes " << sizeA << " and " << sizeB << " do not copy n = " << n;
        }
        unsigned char* mirrorB = (separate ? otherMirror_ : mirror_).page() + b;
        if ((a | b) % sizeof(int) == 0) {
            copyArray(reinterpret_cast<int*>(mirror_.page() + a), sizeA,
                      reinterpret_cast<const int*>(mirrorB), sizeB);
        } else {
            // The loop on pointers not a whole element apart, as the bytes it moves: each
            // element read as four bytes, then written.
            for (std::size_t x = 0; x < bytes; x += sizeof(int)) {
                unsigned char element[sizeof(int)];
                std::memcpy(element, mirrorB + x, sizeof element);
                std::memcpy(mirror_.page() + a + x, element, sizeof element);
            }
        }
        gCount = n;
        gApart = static_cast<std::sig_atomic_t>(apart);
        gSeparate = separate;
        copyArrayAlt(reinterpret_cast<int*>(fenced_.page() + a), sizeA,
                     reinterpret_cast<const int*>((separate ? other_ : fenced_).page() + b), sizeB);
        gCount = -1;
        if (std::memcmp(fenced_.page(), mirror_.page(), FencedPage::kPage) == 0 &&
            (!separate ||
             std::memcmp(other_.page(), otherMirror_.page(), FencedPage::kPage) == 0)) {
            // Only the span can have changed: the next arrangement starts from the same bytes.
            for (unsigned char* page :
                 {fenced_.page(), mirror_.page(), other_.page(), otherMirror_.page()}) {
                std::memcpy(page + first, initial_.data() + first, span);
            }
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "n " << n << " (sizeA " << sizeA << ", sizeB " << sizeB << "), "
               << (separate ? std::string("arrays in separate pages")
                            : "A minus B " + std::to_string(apart) + " bytes")
               << ": storage differs from the loop's";
    }

    void SetUp() override
    {
        for (unsigned char* page :
             {fenced_.page(), mirror_.page(), other_.page(), otherMirror_.page()}) {
            std::memcpy(page, initial_.data(), FencedPage::kPage);
        }
    }

private:
    static inline struct sigaction previousSegv_ = {};
    static inline struct sigaction previousBus_ = {};

    FencedPage fenced_;
    FencedPage mirror_;
    FencedPage other_;
    FencedPage otherMirror_;
    // Distinct elements whose bytes differ too, so that an element taken from the wrong place,
    // or straddling two, shows.
    const std::vector<unsigned char> initial_ = [] {
        std::vector<unsigned char> bytes(FencedPage::kPage);
        for (std::size_t i = 0; i < bytes.size(); i += sizeof(std::uint32_t)) {
            const std::uint32_t value = static_cast<std::uint32_t>(i + 1) * 0x9E3779B1U;
            std::memcpy(&bytes[i], &value, sizeof value);
        }
        return bytes;
    }();
};

// Every copy count up to 300 at every distance of -300 to 300 elements: forward overlap,
// backward overlap, adjacent, apart, and the same array.
TEST_P(CopyArrayAltFenced, EveryWholeElementDistance)
{
    for (int n = 0; n <= kMaxCount; ++n) {
        for (int d = -kMaxDistance; d <= kMaxDistance; ++d) {
            ASSERT_TRUE(same(n, static_cast<std::ptrdiff_t>(d) * 4, false));
        }
    }
}

// Pointers cast from a byte buffer, 1 to 3 bytes off a whole number of elements either way, at
// every such distance up to past the overlap and past the in-order shift's seven elements.
TEST_P(CopyArrayAltFenced, EveryByteDistance)
{
    for (int n = 0; n <= kMaxCount; ++n) {
        const std::ptrdiff_t reach = std::max(n, 8) * 4 + 8;
        for (std::ptrdiff_t apart = -reach; apart <= reach; ++apart) {
            if (apart % 4 != 0) {
                ASSERT_TRUE(same(n, apart, false));
            }
        }
    }
}

// Every copy count with A and B in separate pages, each against its fence.
TEST_P(CopyArrayAltFenced, ArraysInSeparatePages)
{
    for (int n = 0; n <= kMaxCount; ++n) {
        for (int variant = 0; variant < 3; ++variant) {
            ASSERT_TRUE(same(n, variant, true));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CopyArrayAlt, CopyArrayAltFenced,
                         ::testing::Values(Fence::After, Fence::Before), fenceName);

} // namespace
