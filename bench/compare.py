#!/usr/bin/env python3
"""Compares two builds of copyArrayAlt side by side: runs the copy-side-by-side binaries (the
same pair of builds linked at different code placements) and prints, per case, the time of the
build after over the build before, each case the geometric mean over its four array placements,
the code placements and the runs, with region means: below 128 elements, forward overlaps and
the rest; from 128 elements on.

Moving code by a cache line or a page moves short copies by a few percent on its own, so a
change is read against the spread between placements that the report prints, and against a run
with the same source in both builds (configure with the default BOUNDED_COPY_COMPARE_BEFORE)."""

import argparse
import collections
import json
import math
import os
import subprocess
import sys
import tempfile


def times(binary, args):
    """Returns {(cell, placement, side): median time} of one run of `binary`."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "run.json")
        command = [binary, "--benchmark_enable_random_interleaving=true",
                   f"--benchmark_repetitions={args.repetitions}",
                   f"--benchmark_min_time={args.min_time}", f"--benchmark_out={out}",
                   "--benchmark_out_format=json", "--benchmark_format=json"]
        if args.filter:
            command.append(f"--benchmark_filter={args.filter}")
        if args.cpu is not None:
            command = ["taskset", "-c", str(args.cpu)] + command
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            data = json.load(f)
    samples = collections.defaultdict(list)
    for b in data["benchmarks"]:
        if b.get("run_type") == "iteration":
            n, d, at, side = b["name"].split("/")[:4]
            samples[(n, d), at, side].append(b["real_time"])
    return {k: sorted(v)[len(v) // 2] for k, v in samples.items()}


def ratios(median):
    """Returns {cell: log of after / before, the mean over the cell's placements}."""
    logs = collections.defaultdict(list)
    for (cell, at, side), t in median.items():
        if side == "after" and (cell, at, "before") in median:
            logs[cell].append(math.log(t / median[cell, at, "before"]))
    return {cell: sum(v) / len(v) for cell, v in logs.items()}


def region(cell):
    n = int(cell[0].split(":")[1])
    d = cell[1].split(":")[1]
    if n >= 128:
        return "n >= 128"
    if d != "disjoint" and 0 < int(d) < n:
        return "n < 128 forward"
    return "n < 128 other"


def average(runs):
    """Returns {cell: the mean of its log ratio over `runs`}, each run from ratios()."""
    return {c: sum(r[c] for r in runs) / len(runs) for c in runs[0]}


def means(cells):
    regions = collections.defaultdict(list)
    for cell, value in cells.items():
        regions[region(cell)].append(value)
    return {r: (math.exp(sum(v) / len(v)), len(v)) for r, v in sorted(regions.items())}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binaries", nargs="+", help="the copy-side-by-side binaries")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--repetitions", type=int, default=6)
    parser.add_argument("--min-time", default="0.004")
    parser.add_argument("--filter", help="a Google Benchmark filter, e.g. 'n:(8|16)/'")
    parser.add_argument("--cpu", type=int, help="the CPU to run on (taskset)")
    args = parser.parse_args()

    per_binary = collections.defaultdict(list)
    for run in range(args.runs):
        for binary in args.binaries:
            print(f"run {run + 1} of {args.runs}: {os.path.basename(binary)}", flush=True)
            per_binary[binary].append(ratios(times(binary, args)))
    every = [r for runs in per_binary.values() for r in runs]
    cells = average(every)
    if not cells:
        print("no case ran")
        return 1

    overall = means(cells)
    print("\nafter / before time, geometric means")
    print(f"{'code placement':30}" + "".join(f"{r:>16}" for r in overall))
    for binary, runs in per_binary.items():
        print(f"{os.path.basename(binary):30}" +
              "".join(f"{m:16.3f}" for m, _ in means(average(runs)).values()))
    print(f"{'all':30}" + "".join(f"{m:16.3f}" for m, _ in overall.values()))
    print(f"{'cells':30}" + "".join(f"{k:16}" for _, k in overall.values()))

    def key(text):
        value = text.split(":")[1]
        return math.inf if value == "disjoint" else int(value)
    ns = sorted({c[0] for c in cells}, key=key)
    ds = sorted({c[1] for c in cells}, key=key)
    print("\nper case (rows n, columns d)")
    print("     n " + "".join(f"{d.split(':')[1][:5]:>6}" for d in ds))
    for n in ns:
        row = "".join(f"{math.exp(cells[n, d]):6.2f}" if (n, d) in cells else " " * 6 for d in ds)
        print(f"{n.split(':')[1]:>6} {row}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
