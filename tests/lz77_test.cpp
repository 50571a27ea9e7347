// SPDX-License-Identifier: MIT
// The decode workload's LZ77 coder: exact tokens on streams made to hit its edges, and exact round
// trips, decoded with each copy routine as the match copy, of those and of the real streams.
#include "copy_routines.h"
#include "lz77.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

bool operator==(const LzToken& x, const LzToken& y)
{
    return x.literals == y.literals && x.length == y.length && x.offset == y.offset;
}

void PrintTo(const LzToken& t, std::ostream* os)
{
    *os << "{" << t.literals << " literals, match " << t.length << " at " << t.offset << "}";
}

std::vector<int> concat(std::vector<int> x, const std::vector<int>& y)
{
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

std::vector<int> ascending(int from, int count)
{
    std::vector<int> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Every match at least kLzMinMatch long, reaching back no further than its block's start and
// ending within its block; the tokens cover the stream and its literals exactly.
void expectWellFormed(const LzStream& s)
{
    std::size_t at = 0;
    std::size_t literals = 0;
    for (const LzToken& t : s.tokens) {
        at += static_cast<std::size_t>(t.literals);
        literals += static_cast<std::size_t>(t.literals);
        if (t.length == 0) {
            continue;
        }
        const std::size_t blockStart = at / kLzBlock * kLzBlock;
        ASSERT_GE(t.length, kLzMinMatch) << "at " << at;
        ASSERT_GE(t.offset, 1) << "at " << at;
        ASSERT_LE(static_cast<std::size_t>(t.offset), at - blockStart) << "at " << at;
        at += static_cast<std::size_t>(t.length);
        ASSERT_LE(at, blockStart + kLzBlock) << "a match crosses a block's end";
    }
    EXPECT_EQ(at, s.size);
    EXPECT_EQ(literals, s.literals.size());
}

// Decodes with each copy routine as the match copy; each must give the stream back.
void expectRoundTrip(const std::vector<int>& symbols, const LzStream& s)
{
    ASSERT_EQ(s.size, symbols.size());
    for (const CopyRoutine& r : kCopyRoutines) {
        std::vector<int> out(symbols.size(), -1);
        lzDecode(s, out.data(), r.copy);
        EXPECT_EQ(out, symbols) << "decoded with " << r.name;
    }
}

struct LzCase {
    const char* name;
    std::vector<int> symbols;
    std::vector<LzToken> tokens;
};

void PrintTo(const LzCase& c, std::ostream* os) { *os << c.name; }

const LzCase kLzCases[] = {
    {"Empty", {}, {}},
    {"LiteralsOnly", ascending(0, 1000), {{1000, 0, 0}}},
    // A run of one symbol, a match of offset 1 from its second element to the block's end; the
    // three symbols more in the next block cannot reach back into this one.
    {"OffsetOneToTheBlocksEnd",
     concat(concat({7}, std::vector<int>(kLzBlock - 1, 5)), {5, 5, 5}),
     {{2, kLzBlock - 2, 1}, {3, 0, 0}}},
    // Distinct symbols, then ten that repeat symbols 100 to 109 up to the block's end; the next
    // block goes on as 110 to 119, which would lengthen the match if blocks were not independent.
    {"MatchEndsAtABlockBoundary",
     concat(ascending(0, kLzBlock - 10), ascending(100, 20)),
     {{kLzBlock - 10, 10, kLzBlock - 110}, {10, 0, 0}}},
};

class LzCoder : public ::testing::TestWithParam<LzCase> {};

TEST_P(LzCoder, GivesTheExpectedTokensAndRoundTrips)
{
    const LzCase& c = GetParam();
    const LzStream s = lzEncode(c.symbols);
    EXPECT_EQ(s.tokens, c.tokens);
    expectWellFormed(s);
    expectRoundTrip(c.symbols, s);
}

INSTANTIATE_TEST_SUITE_P(Streams, LzCoder, ::testing::ValuesIn(kLzCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct RealStreamMaker {
    const char* name;
    RealStream (*make)();
};

void PrintTo(const RealStreamMaker& m, std::ostream* os) { *os << m.name; }

class LzRealStream : public ::testing::TestWithParam<RealStreamMaker> {};

// The streams the benchmark decodes, where this machine has their files.
TEST_P(LzRealStream, RoundTripsExactly)
{
    const RealStream real = GetParam().make();
    if (real.symbols.empty()) {
        std::string why;
        for (const std::string& note : real.notes) {
            why += note + "; ";
        }
        GTEST_SKIP() << "no " << real.name << " stream on this machine: " << why;
    }
    const LzStream s = lzEncode(real.symbols);
    EXPECT_LT(s.literals.size(), real.symbols.size()) << "no match found in the whole stream";
    expectWellFormed(s);
    expectRoundTrip(real.symbols, s);
}

INSTANTIATE_TEST_SUITE_P(Streams, LzRealStream,
                         ::testing::Values(RealStreamMaker{"text", textStream},
                                           RealStreamMaker{"binary", binaryStream}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
