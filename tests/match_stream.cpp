// SPDX-License-Identifier: MIT
#include "line_aligned.h"

#include <bounded_copy/array_routines.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Replays a seeded stream of match copies into one output buffer, the way an LZ77 decoder copies
// its matches, calling copyArrayAlt once per match, for counting instructions and mispredicted
// branches inside it:
//   copy-match-stream text|binary matches
// n and d change from call to call, so the branch predictor sees what it sees in a decoder, not
// one arrangement it has learnt. The mixes follow what real decodes of text and of binaries gave:
// about half the matches 3 elements long, 98% at most 16, a tail up to 258; offsets spread
// log-uniformly either side of the median; a few matches overlapping forward (d < n), most of them
// with d of 1 to 8. Literals between matches are stored by the driver itself, outside the count.
// The stream is the same on every run and standard library (its own generator, no <random>
// distribution), and the buffer starts on a 64-byte boundary, so each run counts the same.
namespace {

// SplitMix64: a small generator whose output is fixed by its definition.
struct Generator {
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = state += 0x9e3779b97f4a7c15u;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // In [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // In [low, high].
    int between(int low, int high)
    {
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
};

constexpr int kShortest = 3;
constexpr int kLongest = 258;
constexpr int kWindow = 32768;
constexpr int kLongestShort = 16;

struct Mix {
    const char* name;
    // Per mille of the matches with n = 3 to 16; the rest are longer, log-uniform up to kLongest.
    int shortShares[kLongestShort - kShortest + 1];
    int medianOffset;
    // Per 10,000 matches, those with d < n.
    int overlapping;
    int literalsMost;
};

constexpr Mix kMixes[] = {
    {"text", {460, 150, 90, 60, 50, 40, 30, 25, 20, 15, 12, 10, 9, 9}, 1760, 30, 3},
    {"binary", {520, 140, 70, 50, 35, 45, 20, 20, 15, 20, 10, 10, 7, 18}, 372, 60, 2},
};

struct Match {
    int literals;
    int n;
    int d;
};

int drawLength(const Mix& mix, Generator& g)
{
    int share = g.between(0, 999);
    for (int i = 0; i <= kLongestShort - kShortest; ++i) {
        share -= mix.shortShares[i];
        if (share < 0) {
            return kShortest + i;
        }
    }
    const double low = std::log2(kLongestShort + 1);
    const double high = std::log2(kLongest + 1);
    return std::min(kLongest, static_cast<int>(std::exp2(low + (high - low) * g.unit())));
}

// d >= n: log-uniform from n up to the median and from it up to the window, as many offsets of
// the whole stream (the overlapping ones, all short, included) below the median as above.
int drawFarOffset(const Mix& mix, int n, Generator& g)
{
    const double median = std::log2(mix.medianOffset);
    const double overlapping = mix.overlapping / 10000.0;
    const bool near = g.unit() < (0.5 - overlapping) / (1 - overlapping);
    const double low = near ? std::log2(n) : median;
    const double high = near ? median : std::log2(kWindow);
    return std::clamp(static_cast<int>(std::exp2(low + (high - low) * g.unit())), n, kWindow);
}

// d < n: half of them runs of one element, most of the rest periods of 2 to 8, a few longer.
int drawOverlap(int n, Generator& g)
{
    const int kind = g.between(0, 9);
    if (kind < 5 || n == 2) {
        return 1;
    }
    if (kind < 9 || n <= 9) {
        return g.between(2, std::min(8, n - 1));
    }
    return g.between(9, n - 1);
}

std::vector<Match> stream(const Mix& mix, int matches)
{
    Generator g{0x5eed0000u + static_cast<std::uint64_t>(mix.medianOffset)};
    std::vector<Match> out(static_cast<std::size_t>(matches));
    for (Match& m : out) {
        m.literals = g.between(0, mix.literalsMost);
        m.n = drawLength(mix, g);
        m.d =
            g.between(0, 9999) < mix.overlapping ? drawOverlap(m.n, g) : drawFarOffset(mix, m.n, g);
    }
    return out;
}

// What the stream holds, so that a run shows the mix it counted.
void describe(const Mix& mix, const std::vector<Match>& matches)
{
    const auto share = [&](auto test) {
        const auto k = std::count_if(matches.begin(), matches.end(), test);
        return 100.0 * static_cast<double>(k) / static_cast<double>(matches.size());
    };
    std::vector<int> offsets;
    offsets.reserve(matches.size());
    for (const Match& m : matches) {
        offsets.push_back(m.d);
    }
    std::nth_element(offsets.begin(),
                     offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2),
                     offsets.end());
    std::printf("%s: %zu matches; n = 3: %.1f%%, n <= 16: %.1f%%, n > 64: %.2f%%; d < n: %.2f%% "
                "(d <= 8: %.2f%%); median d %d\n",
                mix.name, matches.size(), share([](const Match& m) { return m.n == 3; }),
                share([](const Match& m) { return m.n <= kLongestShort; }),
                share([](const Match& m) { return m.n > 64; }),
                share([](const Match& m) { return m.d < m.n; }),
                share([](const Match& m) { return m.d < m.n && m.d <= 8; }),
                offsets[offsets.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    const Mix* mix = nullptr;
    for (const Mix& m : kMixes) {
        if (argc == 3 && std::strcmp(argv[1], m.name) == 0) {
            mix = &m;
        }
    }
    const int count = argc == 3 ? std::atoi(argv[2]) : 0;
    if (mix == nullptr || count <= 0) {
        std::fprintf(stderr, "usage: copy-match-stream text|binary matches\n");
        return 2;
    }
    const std::vector<Match> matches = stream(*mix, count);
    describe(*mix, matches);

    std::size_t total = kWindow;
    for (const Match& m : matches) {
        total += static_cast<std::size_t>(m.literals + m.n);
    }
    LineAligned block(total);
    int* const out = block.data();
    // The window before the first match, as if the stream had been decoding for a while.
    Generator literal{1};
    for (std::size_t i = 0; i < kWindow; ++i) {
        out[i] = static_cast<int>(literal.next() >> 40);
    }
    std::size_t at = kWindow;
    for (const Match& m : matches) {
        for (int i = 0; i < m.literals; ++i, ++at) {
            out[at] = static_cast<int>(at * 2654435761u >> 8);
        }
        copyArrayAlt(out + at, m.n, out + at - static_cast<std::size_t>(m.d), m.n);
        at += static_cast<std::size_t>(m.n);
    }
    // Read the result so that the copies cannot be dropped.
    return out[at - 1] == -1 ? 1 : 0;
}
