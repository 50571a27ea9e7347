#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the callers' workloads (copy-workloads, beside copy-bench) in several processes on one CPU
and prints their figures: each workload's ratio in each process and the median over them, with
its same-code row (copyArrayAlt against itself, expected 1.00, the noise floor).

- Decodes of the text and binary streams, LZ77-coded: each decoder's time over the one whose
  match copy is copyArrayAlt, the nanoseconds per match copy (the decoder's time less the
  skeleton's, which copies no match, over the matches), and the match copies replayed alone in
  stream order and sorted by (n, d): the sorted replay is a fixed cell's cost with a trained
  branch predictor, and a match copy in the decode against it is a goal figure (at most 1.5).
- Mixed lists of 20,000 copies of sizes drawn from a range: memmove's and the loop's time over
  copyArrayAlt's.

report.py calls measure_and_report() after its tables, compare.py compare() after its cells (the
side-by-side binaries run the same workloads on their two builds); run alone it takes
copy-bench's path."""

import argparse
import json
import os
import subprocess
import sys
import textwrap
import time

# The median over the processes and the geometric means, as the report's tables take them.
from run_figures import geomean, over_runs

# Whole runs (processes), decode rounds and list rounds: the full report and the quick look.
FULL = (3, 31, 101)
QUICK = (3, 11, 31)
# A match copy in the decode over one in the sorted replay: the most it may take.
DECODE_GOAL = 1.5
ALT = "copyArrayAlt"


def run_once(binary, cpu, decode_rounds, list_rounds, options=()):
    """One process's JSON lines: {"streams": {name: line}, "pairs": {key: line}}, a pair's key
    (workload, stream or list, routine A, routine B); `options` go first on its command line."""
    command = [binary, *options, "--decode-rounds", str(decode_rounds), "--list-rounds",
               str(list_rounds)]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    streams, pairs, costs = {}, {}, {}
    for line in output.splitlines()[1:]:
        result = json.loads(line)
        if "workload" not in result:
            streams[result["stream"]] = result
        elif result["workload"] == "match copy":
            costs[result["stream"]] = result
        else:
            place = result.get("stream", result.get("list"))
            pairs[result["workload"], place, result["a"], result["b"]] = result
    return {"streams": streams, "pairs": pairs, "costs": costs}


def measure(binary, quick, cpu):
    runs, decode_rounds, list_rounds = QUICK if quick else FULL
    results = []
    for k in range(1, runs + 1):
        started = time.monotonic()
        results.append(run_once(binary, cpu, decode_rounds, list_rounds))
        print(f"workloads: run {k} of {runs} done, {time.monotonic() - started:.0f}s", flush=True)
    return results, (runs, decode_rounds, list_rounds)


def row(label, runs, value, width=30, digits=2):
    values, middle = over_runs(runs, value)
    if middle is None:
        return f"  {label:<{width}} -"
    each = " ".join(f"{v:.{digits}f}" for v in values)
    return f"  {label:<{width}} {middle:7.{digits}f}   runs {each}"


def ratio(run, workload, place, a):
    pair = run["pairs"].get((workload, place, a, ALT))
    return pair["ratio"] if pair else None


def per_match(run, stream, decoder):
    """ns per match copy of a decoder: its time (its ratio to copyArrayAlt's, times copyArrayAlt's
    beside the skeleton; for copyArrayAlt that time itself) less the skeleton's, over the stream's
    matches."""
    pairs = run["pairs"]
    skeleton = pairs.get(("decode", stream, "skeleton", ALT))
    timed = pairs.get(("decode", stream, decoder, ALT))
    if not skeleton or not timed:
        return None
    decoder_ns = (1 if decoder == ALT else timed["ratio"]) * skeleton["b_ns"]
    return (decoder_ns - skeleton["a_ns"]) / run["streams"][stream]["matches"]


def cost(run, stream, figure):
    line = run["costs"].get(stream)
    return line[figure] if line else None


def report(runs, settings):
    """Prints the workloads' figures; returns the goals missed."""
    count, decode_rounds, list_rounds = settings
    print()
    print(textwrap.fill(
        f"Callers' workloads, n and d changing each call: whole passes A B B A on one CPU, the "
        f"median over {decode_rounds} rounds (decodes) and {list_rounds} rounds (lists, each pass "
        f"over the next of its kind's lists); each figure the median over {count} processes, "
        "each process's figure after 'runs'.", 100))
    missed = 0
    first = runs[0]["streams"]
    for name, stream in first.items():
        print(f"\n{name} stream")
        if "skipped" in stream:
            print(f"  skipped: {'; '.join(stream['skipped']) or 'no files'}")
            continue
        for line in stream["took"] + [f"left out: {note}" for note in stream["notes"]]:
            print(textwrap.fill(line, 100, initial_indent="  ", subsequent_indent="    "))
        print(textwrap.fill(
            f"{stream['symbols']} symbols, {stream['matches']} matches, {stream['literals']} "
            f"literals; matches n <= 16: {stream['n_le_16']:.1%}, n = 3: {stream['n_3']:.1%}, "
            f"overlapping (d < n): {stream['overlap']:.2%}, median offset "
            f"{stream['median_offset']:g}", 100, initial_indent="  ", subsequent_indent="    "))
        print("  time / the copyArrayAlt decoder's time (the median, then each run's):")
        decoders = [a for (workload, place, a, _) in runs[0]["pairs"]
                    if workload == "decode" and place == name]
        for decoder in decoders:
            label = "same code (copyArrayAlt)" if decoder == ALT else decoder
            print(row(label, runs, lambda run: ratio(run, "decode", name, decoder)))
        print("  ns per match copy (the decoder's time less the skeleton's, over the matches):")
        for decoder in decoders:
            if decoder != "skeleton":
                print(row(decoder, runs, lambda run: per_match(run, name, decoder)))
        print("  copyArrayAlt's match copies, ns per copy (the decoder, the skeleton and the "
              "replays\n  timed in the same rounds):")
        for label, figure in (("in the decode", "decode_ns"),
                              ("alone, in stream order", "order_ns"),
                              ("alone, sorted by (n, d)", "sorted_ns"),
                              ("stream order / sorted", "order_over_sorted")):
            print(row(label, runs, lambda run: cost(run, name, figure)))
        _, goal = over_runs(runs, lambda run: cost(run, name, "decode_over_sorted"))
        if goal is not None:
            ok = goal <= DECODE_GOAL
            missed += not ok
            print(row("decode / sorted", runs, lambda run: cost(run, name, "decode_over_sorted"))
                  + f"   <= {DECODE_GOAL} {'met' if ok else 'MISSED'}")

    lists = list(dict.fromkeys(place for (workload, place, _, _) in runs[0]["pairs"]
                               if workload == "list"))
    if lists:
        print()
        print(textwrap.fill("Mixed lists of copies (n uniform in the range; disjoint unless "
                            "'backward'): time / copyArrayAlt's time, the median over the "
                            "processes:", 100))
        print(f"  {'list':<16}{'memmove':>9}{'copyArray':>11}{'same code':>11}   "
              "memmove per run")
        for place in lists:
            cells = [over_runs(runs, lambda run: ratio(run, "list", place, a))
                     for a in ("memmove", "copyArray", ALT)]
            text = "".join(f"{m:{w}.2f}" if m is not None else f"{'-':>{w}}"
                           for (_, m), w in zip(cells, (9, 11, 11)))
            print(f"  {place:<16}{text}   " + " ".join(f"{v:.2f}" for v in cells[0][0]))
    return missed


# The side-by-side comparison's workloads: (decode rounds, list rounds, other options) by level.
COMPARE = {"full": (31, 101, ()), "smoke": (1, 1, ("--calls", "200", "--warm-rounds", "0"))}


def compare(binaries, runs, cpu, level):
    """Runs the workloads in each side-by-side binary `runs` times (--workloads) and prints after /
    before and after / after (the same code) for each workload: the geometric mean over the runs
    of each code placement, then over all of them."""
    decode_rounds, list_rounds, options = COMPARE[level]
    # ratios[workload][binary][against] is a list of ratios, one per run.
    ratios = {}
    for run in range(runs):
        for binary in binaries:
            name = os.path.basename(binary)
            print(f"workloads, run {run + 1} of {runs}: {name}", flush=True)
            result = run_once(binary, cpu, decode_rounds, list_rounds, ("--workloads", *options))
            for (workload, place, _, _), pair in result["pairs"].items():
                label = f"{workload} {place}"
                ratios.setdefault(label, {}).setdefault(name, {}).setdefault(
                    pair["b"], []).append(pair["ratio"])
    if not ratios:
        print("no workload ran")
        return
    names = [os.path.basename(binary) for binary in binaries]
    short = [n.removeprefix("copy-side-by-side-") for n in names]
    print(f"\ncallers' workloads ({decode_rounds} rounds a decode, {list_rounds} a list): after / "
          "before time, geometric means over the runs; 'same code': after / after")
    print(f"{'':28}" + "".join(f"{n:>11}" for n in short) + f"{'all':>11}")
    for label, by_binary in ratios.items():
        for against, title in (("before", label), ("after", "  same code")):
            cells = [by_binary.get(n, {}).get(against) for n in names]
            every = [v for c in cells if c for v in c]
            print(f"{title:28}" + "".join(f"{geomean(c):11.3f}" if c else f"{'-':>11}"
                                          for c in cells) + f"{geomean(every):11.3f}")


def measure_and_report(benchmark, quick, cpu=None):
    """The hook report.py calls: runs copy-workloads from copy-bench's folder on the highest CPU
    this process may use, prints the figures, returns the goals missed."""
    binary = os.path.join(os.path.dirname(os.path.abspath(benchmark)), "copy-workloads")
    if not os.access(binary, os.X_OK):
        print(f"\nNo {binary}: the callers' workloads were not measured.")
        return 0
    if cpu is None:
        cpu = max(os.sched_getaffinity(0))
    runs, settings = measure(binary, quick, cpu)
    return report(runs, settings)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--benchmark", required=True,
                        help="copy-bench, whose folder holds copy-workloads")
    parser.add_argument("--quick", action="store_true", help="fewer processes and rounds")
    parser.add_argument("--cpu", type=int, help="the CPU (default: the highest one allowed)")
    args = parser.parse_args()
    missed = measure_and_report(args.benchmark, args.quick, args.cpu)
    return 1 if missed and not args.quick else 0


if __name__ == "__main__":
    sys.exit(main())
