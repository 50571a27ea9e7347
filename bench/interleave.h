// SPDX-License-Identifier: MIT
#pragma once

#include "alternate.h"
#include "layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

// The timing core of the benchmark and the side-by-side comparison: two routines of a cell timed
// in one process, in alternating batches of about 2 us (A B B A), so that whatever slows the
// machine for longer than a few microseconds slows both sides alike. A cell's ratio at one
// placement is the median over its rounds of each round's ratio; the cell's ratio is the
// geometric mean over the four placements of layout.h.
//
// A program built on it names its routines and the reference whose result every routine must
// leave in A (each side is checked at each placement before it is timed), then reads a plan of
// pairs, one a line: "n dA routineA dB routineB" (d as in layout.h, 0 for disjoint arrays), from
// --plan FILE (- for standard input) or from --pair arguments, and prints one JSON line for
// each pair as it is done, after a first line with the settings.
namespace {

using Copy = void (*)(int*, int, const int*, int);

struct Routine {
    const char* name;
    Copy copy;
    int slack; // elements past A + n that the routine may write
};

struct Settings {
    int rounds = 1001;
    // A round that takes long (one call far above the host's swing scale, from about a million
    // elements) averages many disturbances in each batch: such cells get as many rounds as fit
    // in `budget` seconds per placement, at least leastRounds.
    int leastRounds = 21;
    double budget = 0.2;
    double batchNs = 2000;
    int warmRounds = 20;
};

#if defined(__clang__)
#define INTERLEAVE_OPAQUE [[gnu::noinline]]
#else
#define INTERLEAVE_OPAQUE [[gnu::noipa]]
#endif

// The one timed loop for every routine, out of line and opaque to the optimiser, so that no side
// gains from where its own loop falls or from a copy specialised for its arguments. The memory
// clobber after each call makes every call store again.
INTERLEAVE_OPAQUE double timeBatch(Copy copy, int* A, const int* B, int n, long calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        copy(A, n, B, n);
        asm volatile("" : : : "memory");
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count();
}

void noCopy(int*, int, const int*, int) {}

// What reading the clock twice costs, taken off every batch: the median of empty batches.
double clockCost()
{
    std::vector<double> empty(1001);
    for (double& t : empty) {
        t = timeBatch(noCopy, nullptr, nullptr, 0, 0);
    }
    return median(empty);
}

struct Side {
    const Routine* routine;
    int d;
    Layout layout;
    int* A;
    const int* B;
    long calls;
};

struct Pair {
    int n;
    int d[2];
    std::string routine[2];
};

class Interleave {
public:
    Interleave(std::vector<Routine> routines, Copy reference, Settings settings)
        : routines_(std::move(routines)), reference_(reference), settings_(settings),
          clock_(clockCost())
    {
    }

    const Routine* find(const std::string& name) const
    {
        for (const Routine& r : routines_) {
            if (name == r.name) {
                return &r;
            }
        }
        return nullptr;
    }

    // One block for every pair's arrays, filled once, whose storage starts half-way into a page
    // (the same place for every routine and round), with room after it for the routines' slack.
    void reserve(const std::vector<Pair>& pairs)
    {
        std::size_t most = 0;
        int slack = 0;
        for (const Pair& pair : pairs) {
            for (int side = 0; side < 2; ++side) {
                for (const Placement p : kPlacements) {
                    most = std::max(most, layoutFor(pair.n, pair.d[side], p).storage);
                }
                slack = std::max(slack, find(pair.routine[side])->slack);
            }
        }
        const std::size_t size = most + static_cast<std::size_t>(slack) + 2 * kPageInts;
        block_.resize(size);
        std::iota(block_.begin(), block_.end(), 1);
        scratch_.assign(size, 0);
        void* start = block_.data();
        std::size_t space = block_.size() * sizeof(int);
        storage_ =
            static_cast<int*>(std::align(4096, most * sizeof(int), start, space)) + kPageInts / 2;
    }

    // Measures a pair at every placement and prints its JSON line.
    void measure(const Pair& pair)
    {
        std::ostringstream out;
        out << "{\"n\":" << pair.n << ",\"a\":\"" << pair.routine[0] << "\",\"da\":" << pair.d[0]
            << ",\"b\":\"" << pair.routine[1] << "\",\"db\":" << pair.d[1] << ",\"placements\":[";
        double logs = 0;
        const char* comma = "";
        for (const Placement p : kPlacements) {
            Side sides[2];
            for (int s = 0; s < 2; ++s) {
                const Layout layout = layoutFor(pair.n, pair.d[s], p);
                sides[s] = {find(pair.routine[s]),  pair.d[s], layout, storage_ + layout.offA,
                            storage_ + layout.offB, 1};
                check(sides[s], pair.n, p);
                sides[s].calls = calibrate(sides[s]);
            }
            const Result r = rounds(sides[0], sides[1]);
            logs += std::log(r.ratio);
            out << comma << "{\"at\":[" << p.b << "," << p.a << "],\"ratio\":" << r.ratio
                << ",\"a_ns\":" << r.ns[0] << ",\"b_ns\":" << r.ns[1] << ",\"rounds\":" << r.rounds
                << ",\"calls\":[" << sides[0].calls << "," << sides[1].calls << "]}";
            comma = ",";
        }
        out << "],\"ratio\":" << std::exp(logs / std::size(kPlacements)) << "}";
        std::printf("%s\n", out.str().c_str());
        std::fflush(stdout);
    }

    void header() const
    {
        std::printf("{\"clock_ns\":%.1f,\"rounds\":%d,\"least_rounds\":%d,\"budget_s\":%g,"
                    "\"batch_ns\":%g}\n",
                    clock_, settings_.rounds, settings_.leastRounds, settings_.budget,
                    settings_.batchNs);
        std::fflush(stdout);
    }

private:
    struct Result {
        double ratio;
        double ns[2]; // per call, the median over the rounds
        int rounds;
    };

    double batch(const Side& s) const
    {
        return std::max(timeBatch(s.routine->copy, s.A, s.B, s.layout.n, s.calls) - clock_, 1.0);
    }

    // The reference's result on a copy of the storage against the routine's on the storage: A's
    // n elements must be the same.
    void check(const Side& s, int n, Placement p)
    {
        const std::size_t used = s.layout.storage + static_cast<std::size_t>(s.routine->slack);
        std::copy(storage_, storage_ + used, scratch_.data());
        reference_(scratch_.data() + s.layout.offA, n, scratch_.data() + s.layout.offB, n);
        s.routine->copy(s.A, n, s.B, n);
        if (!std::equal(s.A, s.A + n, scratch_.data() + s.layout.offA)) {
            std::fprintf(stderr, "%s leaves A different from the reference: %s\n", s.routine->name,
                         caseName(n, s.d, p).c_str());
            std::exit(1);
        }
    }

    // Calls per batch for about batchNs a batch (at least one): doubled until a batch takes
    // that long, then scaled from the least of three timings.
    long calibrate(Side s) const
    {
        for (;;) {
            const double t = std::min({batch(s), batch(s), batch(s)});
            if (t >= settings_.batchNs || s.calls >= (1L << 30)) {
                return std::max(1L,
                                std::lround(static_cast<double>(s.calls) * settings_.batchNs / t));
            }
            s.calls *= 2;
        }
    }

    Result rounds(const Side& a, const Side& b) const
    {
        auto timeA = [&] { return batch(a); };
        auto timeB = [&] { return batch(b); };
        const auto callsA = static_cast<double>(a.calls);
        const auto callsB = static_cast<double>(b.calls);
        // Warm rounds, discarded: warmRounds of them, or fewer where they would take more than
        // a tenth of the budget.
        double spent = 0;
        double warming = 0;
        for (int i = 0; i < settings_.warmRounds && warming < settings_.budget * 1e8; ++i) {
            spent = alternateRound(timeA, timeB, callsA, callsB).spent;
            warming += spent;
        }
        // The last warm round's time sets the rounds: all of them, or those that fit in the
        // budget, at least the least; always an odd number, for a middle value.
        const auto fit = static_cast<int>(settings_.budget * 1e9 / spent);
        const int count = std::min(settings_.rounds, std::max(settings_.leastRounds, fit)) | 1;
        const Alternated r = alternate(count, timeA, timeB, callsA, callsB);
        return {r.ratio, {r.ns[0], r.ns[1]}, count};
    }

    std::vector<Routine> routines_;
    Copy reference_;
    Settings settings_;
    double clock_;
    std::vector<int> block_;
    std::vector<int> scratch_;
    int* storage_ = nullptr;
};

bool parsePair(const std::string& line, Pair& pair)
{
    std::istringstream in(line);
    return static_cast<bool>(in >> pair.n >> pair.d[0] >> pair.routine[0] >> pair.d[1] >>
                             pair.routine[1]);
}

// The command line of a program built on the core: --plan FILE (- for standard input), --pair
// "n dA routineA dB routineB" (repeatable), --rounds, --least-rounds, --budget (seconds per
// placement), --batch-ns, --warm-rounds, --list (the routines, one a line).
int interleaveMain(int argc, char** argv, std::vector<Routine> routines, Copy reference)
{
    Settings settings;
    std::vector<Pair> pairs;
    std::vector<std::string> lines;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list") {
            list = true;
        } else if (arg == "--plan" && hasValue) {
            const std::string path = argv[++i];
            std::ifstream file;
            if (path != "-") {
                file.open(path);
                if (!file) {
                    std::fprintf(stderr, "cannot read %s\n", path.c_str());
                    return 2;
                }
            }
            std::istream& in = path == "-" ? std::cin : file;
            for (std::string line; std::getline(in, line);) {
                if (line.find_first_not_of(" \t") != std::string::npos) {
                    lines.push_back(line);
                }
            }
        } else if (arg == "--pair" && hasValue) {
            lines.emplace_back(argv[++i]);
        } else if (arg == "--rounds" && hasValue) {
            settings.rounds = std::atoi(argv[++i]);
        } else if (arg == "--least-rounds" && hasValue) {
            settings.leastRounds = std::atoi(argv[++i]);
        } else if (arg == "--budget" && hasValue) {
            settings.budget = std::atof(argv[++i]);
        } else if (arg == "--batch-ns" && hasValue) {
            settings.batchNs = std::atof(argv[++i]);
        } else if (arg == "--warm-rounds" && hasValue) {
            settings.warmRounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    if (list) {
        for (const Routine& r : routines) {
            std::printf("%s\n", r.name);
        }
        return 0;
    }
    Interleave core(std::move(routines), reference, settings);
    for (const std::string& line : lines) {
        Pair pair;
        if (!parsePair(line, pair) || pair.n < 1 || !core.find(pair.routine[0]) ||
            !core.find(pair.routine[1])) {
            std::fprintf(stderr, "not a pair of this program's routines: %s\n", line.c_str());
            return 2;
        }
        pairs.push_back(pair);
    }
    if (settings.rounds < 1 || settings.leastRounds < 1 || settings.warmRounds < 1 ||
        settings.batchNs <= 0) {
        std::fprintf(stderr, "rounds, least and warm rounds and batch time must be positive\n");
        return 2;
    }
    core.reserve(pairs);
    core.header();
    for (const Pair& pair : pairs) {
        core.measure(pair);
    }
    return 0;
}

} // namespace
