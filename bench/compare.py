#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares two builds of copyArrayAlt side by side: runs the copy-side-by-side binaries (the
same pair of builds linked at different code placements) and prints, per case, the time of the
build after over the build before, and the same-code ratio (the build after against itself,
expected 1.00: the noise floor), with region means (below 128 elements, forward overlaps and the
rest; from 128 elements on) for each run of each code placement, for each code placement and for
all of them.

Each binary times both builds of a cell in one process, in alternating batches of about 2 us
(after, before, before, after), the cell's ratio at an array placement the median over the
rounds, then the geometric mean over the four array placements; a case's figure is the
geometric mean of that over the code placements and the runs. Moving code by a cache line or a
page moves short copies by a few percent on its own, so a change is read against the spread
between code placements and against the same-code row.

After the cells it runs the callers' workloads (workloads.h: whole-stream decodes and mixed-size
lists, n and d changing each call) in each binary and prints their after / before and after /
after in the same way (--workloads smoke: one pass each, to check them; off: none)."""

import argparse
import collections
import math
import os
import sys

import interleave
import workloads

SIZES = [8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 64, 96, 128, 192, 256, 1024]
DISTANCES = [-16, -4, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 24, 31,
             33, 64, 100]  # 0: disjoint arrays
REGIONS = ("n < 128 forward", "n < 128 other", "n >= 128")


def region(n, d):
    if n >= 128:
        return REGIONS[2]
    return REGIONS[0] if 0 < d < n else REGIONS[1]


def means(logs):
    """{region: (geometric mean, cells)} of {cell: log ratio}."""
    regions = collections.defaultdict(list)
    for cell, value in logs.items():
        regions[region(*cell)].append(value)
    return {r: (math.exp(sum(v) / len(v)), len(v)) for r, v in regions.items()}


def average(runs):
    """{cell: the mean of its log ratio over `runs`}, each run {cell: log ratio}."""
    return {c: sum(r[c] for r in runs) / len(runs) for c in runs[0]}


def means_row(label, logs):
    m = means(logs)
    return f"{label:50}" + "".join(f"{m[r][0]:16.3f}" if r in m else f"{'-':>16}"
                                   for r in REGIONS)


def print_cells(logs):
    ns = sorted({n for n, _ in logs})
    ds = sorted({d for _, d in logs}, key=lambda d: math.inf if d == 0 else d)
    print("     n " + "".join(f"{'disj' if d == 0 else d:>6}" for d in ds))
    for n in ns:
        print(f"{n:>6} " + "".join(f"{math.exp(logs[n, d]):6.2f}" if (n, d) in logs else " " * 6
                                   for d in ds))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binaries", nargs="+", help="the copy-side-by-side binaries")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=interleave.ROUNDS)
    parser.add_argument("--sizes", type=lambda t: [int(n) for n in t.split(",")], default=SIZES,
                        help="copy counts, comma-separated")
    parser.add_argument("--distances", type=lambda t: [int(d) for d in t.split(",")],
                        default=DISTANCES, help="distances, comma-separated (0: disjoint)")
    parser.add_argument("--cpu", type=int, help="the CPU to run on (taskset)")
    parser.add_argument("--workloads", choices=("full", "smoke", "off"), default="full",
                        help="the callers' workloads too: in full, one pass each, or not")
    args = parser.parse_args()

    cells = [(n, d) for n in args.sizes for d in args.distances if d < n]
    pairs = [(n, d, "after", d, side) for n, d in cells for side in ("before", "after")]
    print(f"{len(cells)} cells, " + interleave.settings_text(args.rounds, interleave.LEAST_ROUNDS,
                                                             interleave.BUDGET), flush=True)
    # per_binary[binary][kind] is a list of runs, each {cell: log ratio}; kind is the side the
    # build after is timed against.
    per_binary = collections.defaultdict(lambda: collections.defaultdict(list))
    for run in range(args.runs):
        for binary in args.binaries:
            print(f"run {run + 1} of {args.runs}: {os.path.basename(binary)}", flush=True)
            results, _ = interleave.run(binary, pairs, rounds=args.rounds, cpu=args.cpu)
            for kind in ("before", "after"):
                per_binary[binary][kind].append(
                    {(n, da): math.log(r["ratio"]) for (n, da, _, _, b), r in results.items()
                     if b == kind})
    if not cells:
        print("no case ran")
        return 1

    print("\nafter / before time, geometric means; 'same code': after / after, the noise floor")
    print(f"{'code placement':50}" + "".join(f"{r:>16}" for r in REGIONS))
    for binary, kinds in per_binary.items():
        name = os.path.basename(binary)
        for k, (change, same) in enumerate(zip(kinds["before"], kinds["after"]), 1):
            print(means_row(f"{name}, run {k}", change))
            print(means_row(f"{name}, run {k}, same code", same))
        if args.runs > 1:
            print(means_row(f"{name}, its runs", average(kinds["before"])))
    every = {kind: [r for kinds in per_binary.values() for r in kinds[kind]]
             for kind in ("before", "after")}
    change, same = average(every["before"]), average(every["after"])
    print(means_row("all", change))
    print(means_row("all, same code", same))
    counts = means(change)
    print(f"{'cells':50}" + "".join(f"{counts[r][1] if r in counts else 0:16}" for r in REGIONS))
    worst = max(same, key=lambda c: abs(same[c]))
    print(f"same code: the farthest cell from 1 is n={worst[0]} d={worst[1] or 'disjoint'}, "
          f"{math.exp(same[worst]):.3f}")

    print("\nafter / before, per case (rows n, columns d; disj = disjoint)")
    print_cells(change)
    print("\nafter / after, the same code, per case")
    print_cells(same)
    if args.workloads != "off":
        workloads.compare(args.binaries, args.runs, args.cpu, args.workloads)
    return 0


if __name__ == "__main__":
    sys.exit(main())
