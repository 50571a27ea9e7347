#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the copy benchmark and prints what the copy routines are held to: the grid of
copyArrayAlt / copyArray time ratios over sizes and distances with its region means and its
worst cell, the table of copyArrayAlt's throughput against the C library's copy (memmove)
with its region means and lowest cells, the table against an LZ-style decoder's over-copying
match copy, the other ratios against memmove and the loop, the routines' machine code size and
the program's whole-run instruction count against a C program printing the same two lines.
Beside each table it prints the same-code rows (copyArrayAlt against itself, expected 1.00): the
noise floor of its cells and region means. With matplotlib it also draws heatmaps of the grid and
the memmove table and a throughput plot with memmove on disjoint arrays as the reference line.
Every table and picture names the machine: the CPU, its vector widths and the register width of
the memmove variant the C library picks for it, since the figures differ between machines.

Every ratio comes from the interleaved timing of interleave.h: the two routines of a cell in one
process, in alternating batches of about 2 us (A B B A), the median over 1001 rounds at each of
four placements of the arrays in a cache line, then the geometric mean over the placements
(cells whose round takes longer than 0.2 ms: the rounds that fit in 0.2 s per placement, at
least 21). What moves the machine's speed over seconds and minutes moves both sides of a round
alike, so no cell is measured again; what still moves a cell between whole runs (a busy host slows
two different routines unalike) a second measurement in the same run would not take out either,
which is what the whole runs are for: each figure is the median of several processes (--runs,
three by default, or --combine of saved runs), printed with each run's value and their spread,
and undecided where the spread is larger than its difference from 1.0 or from its goal.

It shows its progress as it goes (one redrawn line on a terminal, else a plain line at most every
--progress-interval seconds), warns when the other CPUs were busy while it measured, ends with the
README's "Which to use" rows filled from its runs, and with --quick takes a short look: fewer
rounds, n up to 1M and no verdict on the exit status. Otherwise it exits 1 when a goal is
missed.

Start at main(), then report(), which prints the tables in order. Each role has its file in
bench/: cases.py (the case tables and goals), measure.py (one whole run: the runner, with
progress.py's progress line and busy.py's busy-host monitor), saved_runs.py (runs as JSON and
their median), machine.py (the machine named under each table), run_figures.py (medians,
spread and undecided verdicts), tables.py (the text tables and goal lines), pictures.py (the
matplotlib drawings), and the two gates on the code: instruction_count.py (the whole run's
instructions against printf_baseline.c's) and code_size.py (the routines' .text)."""

import argparse
import os
import sys
import textwrap
import time

import interleave
import workloads
from busy import BUSY, busy_warning
from cases import (GRID_D, GRID_N, GRID_REGIONS, LIMIT_D, LIMIT_N, LIMIT_REGIONS, PEER_REGIONS,
                   PLACEMENTS, QUICK, QUICK_LARGEST, size_label)
from code_size import text_sizes
from machine import machine_of, on_machine
from measure import measure
from pictures import draw
from progress import Progress
from run_figures import verdict
from saved_runs import combine, load, save
from tables import (check_goals, check_regions, check_text, describe, print_placements,
                    print_table, which_to_use)

# The help text is what the report does, the docstring up to where it turns to the files.
DESCRIPTION = __doc__.partition("\n\nStart at main()")[0]


def report(results, runs, args):
    """Prints the tables and goals, draws the pictures; returns the goals missed."""
    print()
    print(textwrap.fill(describe(results), 100))
    print("\ncopyArrayAlt time / copyArray time, rows n, columns d = A's start minus B's (disj = "
          "disjoint, negative = A before B); 'same N': copyArrayAlt time / its own at n = N, "
          "the noise floor:")
    print(on_machine(results))
    print_table(results["grid"], GRID_N, GRID_D, results["same"])
    missed = check_regions("the grid's regions (copyArrayAlt time / copyArray time)", "grid",
                           results, runs, GRID_REGIONS, upper=True)
    print("\ncopyArrayAlt throughput / memmove throughput (for d > 0 memmove on disjoint arrays "
          "of the same n and placement), placements (byte offsets of B, A in a cache line) "
          f"{', '.join(map(str, PLACEMENTS))}; 'same N' as above:")
    print(on_machine(results))
    print_table(results["limit"], LIMIT_N, LIMIT_D,
                {cell: 1 / r for cell, r in results["same"].items()})
    missed += check_regions("against memmove (copyArrayAlt throughput / memmove's)", "limit",
                            results, runs, LIMIT_REGIONS, upper=False)
    print_placements(results["limit_at"])
    if results["peer"]:
        print("\nOver-copying match copy time / copyArrayAlt time (above 1: copyArrayAlt is "
              "faster); 'same N' as above:")
        print(on_machine(results))
        print_table(results["peer"], LIMIT_N, LIMIT_D, results["same"])
        missed += check_regions("against the match copy (its time / copyArrayAlt time)", "peer",
                                results, runs, PEER_REGIONS, upper=False)
    else:
        print("\nNo AVX2 on this CPU: the match copy, which needs it, was not measured.")
    busy = results["busy"]
    if busy is not None and busy > BUSY:
        print(busy_warning(busy))

    missed += check_goals(results, runs)
    if args.source:
        missed += check_text(text_sizes(args.source), results)
    program, baseline = results["whole_run"]
    ratio = program / baseline
    missed += ratio > 1.0
    print(f"\nWhole run (callgrind instructions): program {program}, C printf program {baseline}, "
          f"ratio {ratio:.2f}  <= 1.0  {verdict(ratio <= 1.0)}\n{on_machine(results)}")
    if busy is not None:
        print(f"The other CPUs were busy {busy:.0%} of the time while it measured" +
              (f" (the busiest of {results['runs']} runs)." if results["runs"] > 1 else "."))

    if args.pictures:
        title = (f"{results['date']}, {machine_of(results)['text']}, GCC Release build"
                 + (f", medians of {results['runs']} whole runs" if results["runs"] > 1 else ""))
        if results["settings"][3]:
            title = "QUICK RUN (too noisy for goals): " + title
        draw(results["grid"], results["limit"], results["medians"], args.pictures, title)
    which_to_use(results, runs)
    return missed


def main():
    parser = argparse.ArgumentParser(description=DESCRIPTION)
    parser.add_argument("--benchmark", help="the benchmark binary (not needed with --combine)")
    parser.add_argument("--program", help="the program, for its whole-run instruction count")
    parser.add_argument("--source", help="main.cpp, for the routines' machine code size")
    parser.add_argument("--out", required=True,
                        help="where each run's results go, as OUT.run<k>.json")
    parser.add_argument("--pictures", help="folder for the three pictures")
    parser.add_argument("--rounds", type=int, default=interleave.ROUNDS,
                        help="rounds of four batches per placement")
    parser.add_argument("--runs", type=int, default=3,
                        help="whole runs (processes), each figure then the median over them and "
                             "undecided where their spread is larger than its difference")
    parser.add_argument("--combine", nargs="+", metavar="RESULTS",
                        help="report the median of these saved runs instead of measuring")
    parser.add_argument("--quick", action="store_true",
                        help=f"a short look: {QUICK[0]} rounds (long cells: those that fit in "
                             f"{QUICK[2]} s, at least {QUICK[1]}), n up to "
                             f"{size_label(QUICK_LARGEST)}, exit status 0")
    parser.add_argument("--sizes", type=lambda text: [int(n) for n in text.split(",")],
                        help="only these copy counts, comma-separated (a part of the tables)")
    parser.add_argument("--progress-interval", type=float, default=10.0,
                        help="seconds between progress lines when the output is not a terminal")
    args = parser.parse_args()
    if not args.combine and not (args.benchmark and args.program):
        parser.error("--benchmark and --program are needed unless --combine is given")

    started = time.monotonic()
    if args.combine:
        runs = [load(path) for path in args.combine]
    else:
        progress = Progress(args.progress_interval)
        runs = []
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        for k in range(1, args.runs + 1):
            prefix = f"run {k} of {args.runs}, " if args.runs > 1 else ""
            runs.append(measure(args, progress, prefix))
            save(runs[-1], f"{args.out}.run{k}.json")
    missed = report(combine(runs), runs, args)
    if not args.combine:
        missed += workloads.measure_and_report(args.benchmark, args.quick)
    quick = any(run["settings"][3] for run in runs)
    print(f"\nBenchmark runs and report: {time.monotonic() - started:.0f} s; "
          f"{missed} goal(s) missed" +
          ("; a quick run, so the exit status does not depend on them." if quick else "."))
    return 0 if quick or not missed else 1


if __name__ == "__main__":
    sys.exit(main())
