// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A small greedy LZ77 coder for streams of int symbols, the workload the benchmark decodes to
// time copy routines as a decoder calls them: every match a copy whose length and distance
// change from one call to the next, overlapping its own output where the distance is below the
// length. The stream is cut into independent blocks of kLzBlock symbols (no match reaches into
// an earlier block or past its own). At each position the coder takes the longest match among
// the last kLzChain earlier positions whose next three symbols hash alike, if it holds at least
// kLzMinMatch symbols; otherwise the symbol becomes a literal.
namespace {

constexpr int kLzBlock = 1 << 16;
constexpr int kLzChain = 8;
constexpr int kLzMinMatch = 3;
constexpr int kLzHashBits = 15;

// A run of literals, then a match of `length` symbols starting `offset` symbols back (offset <
// length: the match repeats its own output). A length of zero ends a block on literals alone.
struct LzToken {
    int literals;
    int length;
    int offset;
};

struct LzStream {
    std::vector<int> literals; // every literal in stream order
    std::vector<LzToken> tokens;
    std::size_t size = 0; // the decoded stream's symbols
};

inline std::uint32_t lzHash(const int* s)
{
    const auto mix = static_cast<std::uint32_t>(s[0]) * 2654435761U ^
                     static_cast<std::uint32_t>(s[1]) * 2246822519U ^
                     static_cast<std::uint32_t>(s[2]) * 3266489917U;
    return mix >> (32 - kLzHashBits);
}

inline LzStream lzEncode(const std::vector<int>& symbols)
{
    LzStream out;
    out.size = symbols.size();
    const int* s = symbols.data();
    const auto total = static_cast<long>(symbols.size());
    std::vector<long> head(std::size_t{1} << kLzHashBits, -1);
    std::vector<long> previous(kLzBlock);
    for (long start = 0; start < total; start += kLzBlock) {
        const long end = std::min(total, start + kLzBlock);
        // Positions before `start` left in the table belong to earlier blocks: every chain walk
        // stops at them.
        const auto insert = [&](long at) {
            if (end - at >= kLzMinMatch) {
                long& first = head[lzHash(s + at)];
                previous[static_cast<std::size_t>(at - start)] = first;
                first = at;
            }
        };
        long literalStart = start;
        long at = start;
        while (at < end) {
            long best = 0;
            long bestOffset = 0;
            if (end - at >= kLzMinMatch) {
                long candidate = head[lzHash(s + at)];
                for (int k = 0; k < kLzChain && candidate >= start; ++k) {
                    long length = 0;
                    while (at + length < end && s[candidate + length] == s[at + length]) {
                        ++length;
                    }
                    if (length > best) {
                        best = length;
                        bestOffset = at - candidate;
                    }
                    candidate = previous[static_cast<std::size_t>(candidate - start)];
                }
            }
            if (best < kLzMinMatch) {
                insert(at);
                ++at;
                continue;
            }
            out.literals.insert(out.literals.end(), s + literalStart, s + at);
            out.tokens.push_back({static_cast<int>(at - literalStart), static_cast<int>(best),
                                  static_cast<int>(bestOffset)});
            for (const long stop = at + best; at < stop; ++at) {
                insert(at);
            }
            literalStart = at;
        }
        if (literalStart < end) {
            out.literals.insert(out.literals.end(), s + literalStart, s + end);
            out.tokens.push_back({static_cast<int>(end - literalStart), 0, 0});
        }
    }
    return out;
}

// Decodes into out, which holds stream.size symbols and whatever slack the match copy writes
// past a match. The match copy is called as the copy routines are, copy(A, n, B, n), with A
// the match's place in the output and B `offset` symbols before it; literals are copied the
// same way by every decoder, so that decoders differ only in the match copy.
template <class MatchCopy>
void lzDecode(const LzStream& stream, int* out, MatchCopy copy)
{
    const int* literal = stream.literals.data();
    int* at = out;
    for (const LzToken& t : stream.tokens) {
        if (t.literals > 0) {
            std::memcpy(at, literal, static_cast<std::size_t>(t.literals) * sizeof(int));
            literal += t.literals;
            at += t.literals;
        }
        if (t.length > 0) {
            copy(at, t.length, at - t.offset, t.length);
            at += t.length;
        }
    }
}

} // namespace
