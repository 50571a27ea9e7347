// SPDX-License-Identifier: MIT
#pragma once

#include "alternate.h"
#include "lz77.h"
#include "streams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The callers' workloads, for the programs that time them (copy-workloads, and the side-by-side
// comparison's builds): copies whose n and d change from each call to the next, so that a copy
// routine's choice of path is not the one predicted branch it is in a fixed cell.
//
// - decodes: the text and binary streams of streams.h, LZ77-coded, decoded whole by decoders
//   that differ only in their match copy, in pairs; optionally the match copies replayed alone,
//   in stream order and sorted by (n, d);
// - mixed lists: 20,000 disjoint calls of sizes drawn from a range at random places of two
//   128 KB buffers, and lists of backward overlaps, copy routines in pairs.
//
// Each timing is whole passes (a stream, a list), A B B A, the median over the rounds: no part of
// a pass repeats within it, so no branch predictor learns it (it does learn a list of 20,000
// calls passed over again and again, so each pass takes the next of many lists). Every side's
// output is checked against the loop's before it is timed. A program prints one JSON line per
// stream and per pair.
namespace {

#if defined(__clang__)
#define WORKLOAD_OPAQUE [[gnu::noinline]]
#else
#define WORKLOAD_OPAQUE [[gnu::noipa]]
#endif

using CopyFn = void (*)(int*, int, const int*, int);

struct WorkloadSettings {
    int decodeRounds = 31;
    int listRounds = 101;
    int warmRounds = 3;
    int calls = 20000;
    int listPool = 33; // lists of each kind, each pass the next: odd, see measureLists
    unsigned seed = 1;
    std::string only; // "decode", "lists" or empty for both
};

// The decoders and routines a program times, in pairs whose ratio is A's time over B's.
using Decoder = void (*)(const LzStream&, int*);

struct NamedDecoder {
    const char* name;
    Decoder decode;
    bool checked; // false for a decoder that leaves no stream to check
};

struct NamedCopy {
    const char* name;
    CopyFn copy;
};

struct MatchAt {
    int at; // where in the output
    int n;
    int d;
};

using Replay = void (*)(const std::vector<MatchAt>&, int*);

struct WorkloadPlan {
    std::vector<std::pair<NamedDecoder, NamedDecoder>> decodes;
    // The cost of a match copy: the decoder and the replay of its match copies alone, with the
    // skeleton, which copies no match; none where replay is nullptr.
    Decoder decoder;
    Decoder skeleton;
    Replay replay;
    std::vector<std::pair<NamedCopy, NamedCopy>> lists;
    CopyFn reference; // the loop, whose result every routine must leave
};

template <class MatchCopy>
WORKLOAD_OPAQUE void decodeWith(const LzStream& stream, int* out)
{
    lzDecode(stream, out, MatchCopy{});
}

template <class MatchCopy>
WORKLOAD_OPAQUE void replayWith(const std::vector<MatchAt>& matches, int* out)
{
    const MatchCopy copy{};
    for (const MatchAt& m : matches) {
        copy(out + m.at, m.n, out + m.at - m.d, m.n);
    }
}

std::string json(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
    }
    return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items) {
        out += (out.size() > 1 ? "," : "") + json(item);
    }
    return out + "]";
}

template <class Work>
double nanoseconds(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// A pair's A B B A rounds after a few discarded ones, printed as a JSON line after the fields
// that say what it was.
template <class TimeA, class TimeB>
void printPair(const std::string& fields, const char* a, const char* b, int rounds, int warm,
               TimeA timeA, TimeB timeB, double units)
{
    for (int i = 0; i < warm; ++i) {
        alternateRound(timeA, timeB, units, units);
    }
    const Alternated r = alternate(rounds | 1, timeA, timeB, units, units);
    std::printf("{%s,\"a\":%s,\"b\":%s,\"ratio\":%.6g,\"a_ns\":%.6g,\"b_ns\":%.6g,"
                "\"rounds\":%d}\n",
                fields.c_str(), json(a).c_str(), json(b).c_str(), r.ratio, r.ns[0], r.ns[1],
                rounds | 1);
    std::fflush(stdout);
}

void failed(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The stream's matches, where each falls in the output, and their mix as a JSON line: how
// short, how many overlap, how far back.
std::vector<MatchAt> matchesOf(const RealStream& real, const LzStream& stream)
{
    std::vector<MatchAt> matches;
    long at = 0;
    for (const LzToken& t : stream.tokens) {
        at += t.literals;
        if (t.length > 0) {
            matches.push_back({static_cast<int>(at), t.length, t.offset});
            at += t.length;
        }
    }
    std::size_t upTo16 = 0;
    std::size_t three = 0;
    std::size_t overlap = 0;
    std::vector<double> offsets;
    for (const MatchAt& m : matches) {
        upTo16 += m.n <= 16;
        three += m.n == 3;
        overlap += m.d < m.n;
        offsets.push_back(m.d);
    }
    const auto share = [&](std::size_t k) {
        return matches.empty() ? 0.0 : static_cast<double>(k) / static_cast<double>(matches.size());
    };
    std::printf("{\"stream\":%s,\"symbols\":%zu,\"took\":%s,\"notes\":%s,\"matches\":%zu,"
                "\"literals\":%zu,\"n_le_16\":%.4f,\"n_3\":%.4f,\"overlap\":%.4f,"
                "\"median_offset\":%g}\n",
                json(real.name).c_str(), real.symbols.size(), jsonList(real.took).c_str(),
                jsonList(real.notes).c_str(), matches.size(), stream.literals.size(), share(upTo16),
                share(three), share(overlap), offsets.empty() ? 0.0 : median(offsets));
    std::fflush(stdout);
    return matches;
}

void measureStream(const RealStream& real, const WorkloadPlan& plan,
                   const WorkloadSettings& settings)
{
    if (real.symbols.empty()) {
        std::printf("{\"stream\":%s,\"skipped\":%s}\n", json(real.name).c_str(),
                    jsonList(real.notes).c_str());
        std::fflush(stdout);
        return;
    }
    const LzStream stream = lzEncode(real.symbols);
    const std::vector<MatchAt> matches = matchesOf(real, stream);

    // Room past the stream for an over-copying match copy.
    const std::size_t room = real.symbols.size() + 64;
    std::vector<int> outA(room);
    std::vector<int> outB(room);
    const auto check = [&](const NamedDecoder& d) {
        if (d.checked) {
            std::fill(outA.begin(), outA.end(), -1);
            d.decode(stream, outA.data());
            if (!std::equal(real.symbols.begin(), real.symbols.end(), outA.begin())) {
                failed(std::string("the decoder with ") + d.name + " gives another " + real.name +
                       " stream");
            }
        }
    };
    for (const auto& [a, b] : plan.decodes) {
        check(a);
        check(b);
    }
    const std::string fields = "\"workload\":\"decode\",\"stream\":" + json(real.name);
    for (const auto& [a, b] : plan.decodes) {
        printPair(
            fields, a.name, b.name, settings.decodeRounds, settings.warmRounds,
            [&, &a = a] { return nanoseconds([&] { a.decode(stream, outA.data()); }); },
            [&, &b = b] { return nanoseconds([&] { b.decode(stream, outB.data()); }); }, 1);
    }
    if (plan.replay == nullptr) {
        return;
    }
    // The match copies alone: in stream order, and sorted by (n, d) within each block. Both
    // replay each copy at its place in its block, in one buffer of a block's size for all blocks
    // (256 KB, held in the second-level cache; no match leaves its block), so that the sorted
    // replay, which jumps about its block, meets the cache as the replay in stream order does:
    // the two differ in the order of the copies alone. Replayed at their places in the decoded
    // stream, each copy rewrites what it holds: that is checked once.
    std::copy(real.symbols.begin(), real.symbols.end(), outB.begin());
    plan.replay(matches, outB.data());
    if (!std::equal(real.symbols.begin(), real.symbols.end(), outB.begin())) {
        failed("replaying the " + real.name + " stream's matches changed it");
    }
    std::vector<MatchAt> sorted = matches;
    const auto byBlockThenShape = [](const MatchAt& x, const MatchAt& y) {
        const int bx = x.at / kLzBlock;
        const int by = y.at / kLzBlock;
        return bx != by ? bx < by : x.n != y.n ? x.n < y.n : x.d != y.d ? x.d < y.d : x.at < y.at;
    };
    std::sort(sorted.begin(), sorted.end(), byBlockThenShape);
    std::vector<MatchAt> inOrder = matches;
    for (std::vector<MatchAt>* list : {&inOrder, &sorted}) {
        for (MatchAt& m : *list) {
            m.at %= kLzBlock;
        }
    }
    std::vector<int> block(kLzBlock);
    std::copy_n(real.symbols.begin(), std::min(real.symbols.size(), block.size()), block.begin());
    const auto count = static_cast<double>(std::max<std::size_t>(1, matches.size()));
    const std::vector<std::function<double()>> sides = {
        [&] { return nanoseconds([&] { plan.decoder(stream, outA.data()); }); },
        [&] { return nanoseconds([&] { plan.skeleton(stream, outA.data()); }); },
        [&] { return nanoseconds([&] { plan.replay(inOrder, block.data()); }); },
        [&] { return nanoseconds([&] { plan.replay(sorted, block.data()); }); },
    };
    const std::vector<double> units = {count, count, count, count};
    alternateAll(settings.warmRounds, sides, units);
    std::vector<double> figures[5];
    for (const std::vector<double>& ns : alternateAll(settings.decodeRounds | 1, sides, units)) {
        const double copy = ns[0] - ns[1];
        const double values[] = {copy, ns[2], ns[3], copy / ns[3], ns[2] / ns[3]};
        for (std::size_t k = 0; k < std::size(values); ++k) {
            figures[k].push_back(values[k]);
        }
    }
    std::printf("{\"workload\":\"match copy\",\"stream\":%s,\"decode_ns\":%.6g,\"order_ns\":%.6g,"
                "\"sorted_ns\":%.6g,\"decode_over_sorted\":%.6g,\"order_over_sorted\":%.6g,"
                "\"rounds\":%d}\n",
                json(real.name).c_str(), median(figures[0]), median(figures[1]), median(figures[2]),
                median(figures[3]), median(figures[4]), settings.decodeRounds | 1);
    std::fflush(stdout);
}

struct Call {
    int offA;
    int offB;
    int n;
};

constexpr int kBufferInts = 128 * 1024 / static_cast<int>(sizeof(int));

WORKLOAD_OPAQUE void runList(CopyFn copy, const std::vector<Call>& calls, int* A, const int* B)
{
    for (const Call& c : calls) {
        copy(A + c.offA, c.n, B + c.offB, c.n);
    }
}

// Disjoint calls, n uniform in [lo, hi], A and B anywhere in their own buffers.
std::vector<Call> disjointList(int lo, int hi, int count, std::mt19937& random)
{
    std::uniform_int_distribution<int> size(lo, hi);
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i) {
        const int n = size(random);
        std::uniform_int_distribution<int> place(0, kBufferInts - n);
        const int offA = place(random);
        calls.push_back({offA, place(random), n});
    }
    return calls;
}

// Backward overlaps in one buffer: A before B by 1 to n - 1 elements, n uniform in [2, 256].
std::vector<Call> backwardList(int count, std::mt19937& random)
{
    std::uniform_int_distribution<int> size(2, 256);
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i) {
        const int n = size(random);
        const int k = std::uniform_int_distribution<int>(1, n - 1)(random);
        const int offA = std::uniform_int_distribution<int>(0, kBufferInts - n - k)(random);
        calls.push_back({offA, offA + k, n});
    }
    return calls;
}

void measureLists(const WorkloadPlan& plan, const WorkloadSettings& settings)
{
    std::mt19937 random(settings.seed);
    // A list of each kind: its name, and a maker of one list of its calls.
    struct Kind {
        std::string name;
        bool shared; // A and B in one buffer
        std::function<std::vector<Call>()> make;
    };
    std::vector<Kind> kinds;
    for (const auto& [lo, hi] :
         {std::pair(1, 8), std::pair(1, 16), std::pair(17, 64), std::pair(1, 64),
          std::pair(65, 256), std::pair(1, 256), std::pair(4, 1024)}) {
        kinds.push_back(
            {std::to_string(lo) + "-" + std::to_string(hi), false,
             [&, lo = lo, hi = hi] { return disjointList(lo, hi, settings.calls, random); }});
    }
    kinds.push_back({"backward 2-256", true, [&] { return backwardList(settings.calls, random); }});

    std::vector<int> initial(kBufferInts);
    for (std::size_t i = 0; i < initial.size(); ++i) {
        initial[i] = static_cast<int>(i * 7 + 1);
    }
    std::vector<int> buffers[2][2];
    for (auto& side : buffers) {
        side[0] = initial;
        side[1] = initial;
    }
    for (const Kind& kind : kinds) {
        std::vector<std::vector<Call>> pool;
        for (int k = 0; k < settings.listPool; ++k) {
            pool.push_back(kind.make());
        }
        const auto run = [&](CopyFn copy, const std::vector<Call>& calls, std::vector<int>* side) {
            runList(copy, calls, side[0].data(), kind.shared ? side[0].data() : side[1].data());
        };
        // Every routine from the same start on every list, against the loop's result.
        for (const std::vector<Call>& calls : pool) {
            std::vector<int> expected[2] = {initial, initial};
            run(plan.reference, calls, expected);
            for (const auto& pair : plan.lists) {
                for (const NamedCopy& r : {pair.first, pair.second}) {
                    std::vector<int> actual[2] = {initial, initial};
                    run(r.copy, calls, actual);
                    if (actual[0] != expected[0]) {
                        failed(std::string(r.name) + " leaves another result on a list " +
                               kind.name);
                    }
                }
            }
        }
        // Each pass takes the next list of the pool, whose size is odd, so that over the rounds
        // both sides pass over every list.
        std::size_t next = 0;
        const auto pass = [&](const NamedCopy& r, std::vector<int>* side) {
            const std::vector<Call>& calls = pool[next++ % pool.size()];
            return nanoseconds([&] { run(r.copy, calls, side); });
        };
        for (const auto& [a, b] : plan.lists) {
            printPair(
                "\"workload\":\"list\",\"list\":" + json(kind.name), a.name, b.name,
                settings.listRounds, settings.warmRounds,
                [&, &a = a] { return pass(a, buffers[0]); },
                [&, &b = b] { return pass(b, buffers[1]); }, static_cast<double>(settings.calls));
        }
    }
}

// Reads the workloads' options from argv[first] on: --decode-rounds and --list-rounds, rounds of
// each pair (odd; default 31 and 101); --warm-rounds (3); --calls, the lists' length (20,000);
// --lists, how many lists of each kind (odd; 33); --seed, the lists' (1); --only decode or
// --only lists. Then measures the plan's pairs.
int workloadsMain(int argc, char** argv, int first, const WorkloadPlan& plan)
{
    WorkloadSettings settings;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--decode-rounds" && hasValue) {
            settings.decodeRounds = std::atoi(argv[++i]);
        } else if (arg == "--list-rounds" && hasValue) {
            settings.listRounds = std::atoi(argv[++i]);
        } else if (arg == "--warm-rounds" && hasValue) {
            settings.warmRounds = std::atoi(argv[++i]);
        } else if (arg == "--calls" && hasValue) {
            settings.calls = std::atoi(argv[++i]);
        } else if (arg == "--lists" && hasValue) {
            settings.listPool = std::atoi(argv[++i]) | 1;
        } else if (arg == "--seed" && hasValue) {
            settings.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--only" && hasValue) {
            settings.only = argv[++i];
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    if (settings.decodeRounds < 1 || settings.listRounds < 1 || settings.warmRounds < 0 ||
        settings.calls < 1 || settings.listPool < 1) {
        std::fprintf(stderr, "rounds, calls and lists must be positive\n");
        return 2;
    }
    std::printf("{\"decode_rounds\":%d,\"list_rounds\":%d,\"calls\":%d,\"lists\":%d,"
                "\"seed\":%u}\n",
                settings.decodeRounds | 1, settings.listRounds | 1, settings.calls,
                settings.listPool, settings.seed);
    if (settings.only != "lists") {
        for (RealStream (*make)() : {textStream, binaryStream}) {
            measureStream(make(), plan, settings);
        }
    }
    if (settings.only != "decode") {
        measureLists(plan, settings);
    }
    return 0;
}

} // namespace
