#!/usr/bin/env python3
"""Runs the copy benchmark and prints what the copy routines are held to: the grid of
copyArrayAlt / copyArray time ratios over sizes and distances with its three region means and
its worst cell, the table of copyArrayAlt's throughput against the machine's copy limit (memmove)
with its bounds and means, the other ratios against memmove and the loop, and the program's
whole-run instruction count against a C program printing the same two lines. A cell that misses
its bound is measured again, longer, before it counts. With matplotlib it also draws heatmaps of
the two tables and a throughput plot with memmove as the limit line. Exits 1 when a goal is
missed."""

import argparse
import json
import math
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

MI = 1 << 20
GRID_N = [8, 12, 16, 24, 32, 48, 64, 128, 256, 1024, 4096]
GRID_D = [-16, -4, -1, 0, 1, 2, 3, 4, 5, 8, 16, 64]  # 0: disjoint arrays
NOISE = 1.2  # identical code measured against itself spreads this far in single cells

# The table against the copy limit: every cell is the geometric mean over the placements, byte
# offsets of B and A in their cache lines (the lower of two overlapping arrays takes its own).
LIMIT_N = [8, 16, 32, 64, 128, 256, 1024, 4096, 16384, 65536, 262144, MI, 16 * MI]
LIMIT_D = [-16, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 31, 33, 64, 100, 1000]
PLACEMENTS = [(0, 0), (4, 36), (36, 4), (60, 60)]
LINE_STARTS = PLACEMENTS[0]
# The least limit ratio of a forward overlap cell, from the first size at or below its n.
FORWARD_FLOORS = [(1024, 1.0), (256, 0.85), (128, 0.65), (64, 0.6)]
BACKWARD_FLOOR = 0.8  # every cell with d <= 0
# (label, test, least geometric mean) over the limit table's cells (n, d).
LIMIT_MEANS = [
    ("forward overlap, n >= 64", lambda n, d: d > 0 and n >= 64, 1.1),
    ("disjoint or A before B (d <= 0), every n", lambda n, d: d <= 0, 1.0),
]
# Cells that miss their bound are measured again with these (repetitions, seconds each).
AGAIN_GRID = (40, "0.1")
AGAIN_LIMIT = (10, "0.04")
# Sizes from 16K on (five digits or more) copy for microseconds to milliseconds per call and
# spread little: they run in a pass of their own, with fewer repetitions.
SMALL, LARGE = "^n:[0-9]{1,4}/", "^n:[0-9]{5,}/"

# (label, test, geometric-mean bound) over the grid's cells (n, d).
REGIONS = [
    ("short forward overlap (n <= 64, d > 0)", lambda n, d: n <= 64 and d > 0, 0.4),
    ("short, disjoint or A at or before B (n <= 64, d <= 0)", lambda n, d: n <= 64 and d <= 0,
     0.85),
    ("n >= 128, every d", lambda n, d: n >= 128, 0.25),
]

# (label, measured, baseline, "min" ratio of throughputs or "max" ratio of times, bound or None
# for a figure that is only reported).
GOALS = [
    ("disjoint n=64: alt / memmove", (64, 0, "copyArrayAlt"), (64, 0, "memmove"), "min", None),
    *[(f"disjoint n={n}: alt / memmove", (n, 0, "copyArrayAlt"), (n, 0, "memmove"), "min", 0.9)
      for n in (4096, MI)],
    *[(f"A before B by {-d}, n={n}: alt / memmove", (n, d, "copyArrayAlt"), (n, d, "memmove"),
       "min", 0.9) for d in (-1, -64) for n in (4096, MI)],
    *[(f"forward d={d}, n=1M: alt / memmove disjoint", (MI, d, "copyArrayAlt"),
       (MI, 0, "memmove"), "min", 1.0) for d in (8, 64)],
    *[(f"forward d={d}, n=1M: alt / loop", (MI, d, "copyArrayAlt"), (MI, d, "copyArray"),
       "min", 2.0) for d in (1, 3)],
    *[(f"disjoint n={n}: alt time / loop time", (n, 0, "copyArrayAlt"), (n, 0, "copyArray"),
       "max", 1.0) for n in (3, 7)],
]

C_BASELINE = r"""
#include <stdio.h>
int main(void)
{
    int small[3] = {0, 0, 0};
    int big[7] = {4, 5, 6, 7, 8, 9, 10};
    printf("Small Array before ( contains garbage): ");
    for (int x = 0; x < 3; ++x) printf("%d, ", small[x]);
    printf("\n");
    fflush(stdout);
    for (int x = 0; x < 3; ++x) small[x] = big[x];
    printf("Small Array after: ");
    for (int x = 0; x < 3; ++x) printf("%d, ", small[x]);
    printf("\n");
    fflush(stdout);
    return 0;
}
"""


def distance(d):
    return "disjoint" if d == 0 else str(d)


def name(n, d, routine, at=LINE_STARTS):
    return f"n:{n}/d:{distance(d)}/at:{at[0]},{at[1]}/{routine}"


def cells_filter(cells, at, routines):
    """A benchmark filter for the routines (a regular expression) at the placements `at` (one)
    of the cells (n, d)."""
    return (f"^n:({'|'.join(f'{n}/d:{distance(d)}' for n, d in sorted(cells))})/at:{at}/"
            f"({routines})$")


def run_benchmark(binary, out, repetitions, min_time, pattern="."):
    # One CPU for the whole run: no migrations between the cases being compared.
    cpu = max(os.sched_getaffinity(0))
    subprocess.run(["taskset", "-c", str(cpu), binary, f"--benchmark_filter={pattern}",
                    f"--benchmark_out={out}", "--benchmark_out_format=json",
                    f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
                    "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=true"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(out) as f:
        data = json.load(f)
    return {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def grid_ratios(medians):
    return {(n, d): medians[name(n, d, "copyArrayAlt")]["real_time"] /
            medians[name(n, d, "copyArray")]["real_time"]
            for n in GRID_N for d in GRID_D if d < n}


def limit_ratios(medians):
    """copyArrayAlt's throughput over memmove's, for d > 0 memmove on disjoint arrays of the same
    n and placement, as the geometric mean over the placements."""
    return {(n, d): geomean([medians[name(n, d, "copyArrayAlt", at)]["bytes_per_second"] /
                             medians[name(n, min(d, 0), "memmove", at)]["bytes_per_second"]
                             for at in PLACEMENTS])
            for n in LIMIT_N for d in LIMIT_D if d < n}


def limit_floor(n, d):
    """The least limit ratio that the cell (n, d) may have, or None where only means count."""
    if d <= 0:
        return BACKWARD_FLOOR
    return next((floor for least, floor in FORWARD_FLOORS if n >= least), None)


def size_label(n):
    return f"{n // MI}M" if n >= MI and n % MI == 0 else f"{n // 1024}K" if n >= 16384 else str(n)


def print_table(ratios, rows, columns, again=()):
    """Prints the ratios with rows n and columns d, the cells measured again marked *."""
    print("n\\d    " + "".join(f"{'disj' if d == 0 else d:>5} " for d in columns))
    for n in rows:
        cells = "".join(f"{ratios[n, d]:5.2f}{'*' if (n, d) in again else ' '}"
                        if (n, d) in ratios else "    - " for d in columns)
        print(f"{size_label(n):<7}{cells}")


def measure_again(args, cells, pattern, ratios_of, medians, runs):
    """Runs the benchmarks that `pattern` selects again, longer. Returns the medians with theirs
    replaced, so that each ratio comes from one run, and the line that says which cells were
    measured again, with their ratios before and after."""
    if not cells:
        return medians, "no cell measured again"
    repetitions, min_time = runs
    before = ratios_of(medians)
    out = f"{args.out}.again-{len(cells)}.json"
    medians = {**medians, **run_benchmark(args.benchmark, out, repetitions, min_time, pattern)}
    after = ratios_of(medians)
    return medians, textwrap.fill(
        f"{len(cells)} cells measured again, {repetitions} repetitions of {min_time} s (marked "
        "*), before -> after: " + ", ".join(f"n={size_label(n)} d={distance(d)} "
                                            f"{before[n, d]:.2f} -> {after[n, d]:.2f}"
                                            for n, d in cells), 100)


def verdict(ok):
    return "met" if ok else "MISSED"


def check_grid(ratios):
    """Prints the grid's region means and worst cell against their bounds; returns the misses."""
    missed = 0
    print(f"\n{'region':56} {'mean':>6}  goal")
    for label, member, bound in REGIONS:
        mean = geomean([r for (n, d), r in ratios.items() if member(n, d)])
        missed += mean > bound
        print(f"{label:56} {mean:6.2f}  <= {bound}  {verdict(mean <= bound)}")
    worst = max(ratios, key=ratios.get)
    ok = ratios[worst] <= NOISE
    missed += not ok
    print(f"{f'worst cell: n={worst[0]}, d={distance(worst[1])}':56} "
          f"{ratios[worst]:6.2f}  <= {NOISE}  {verdict(ok)}")
    return missed


def check_limit(ratios):
    """Prints the limit table's lowest cells and means against their bounds; returns the
    misses."""
    missed = 0
    print(f"\n{'against the limit':56} {'ratio':>6}  goal")
    groups = [(f"forward overlap, n = {n}" if n < 1024 else f"forward overlap, n >= {n}",
               lambda cell, n=n: cell[1] > 0 and limit_floor(*cell) == limit_floor(n, 1))
              for n, _ in FORWARD_FLOORS]
    groups.append(("disjoint or A before B (d <= 0), every n", lambda cell: cell[1] <= 0))
    for label, member in groups:
        cells = [cell for cell in ratios if member(cell)]
        worst = min(cells, key=ratios.get)
        floor = limit_floor(*worst)
        below = sum(ratios[cell] < limit_floor(*cell) for cell in cells)
        missed += below > 0
        print(f"{label + ': lowest cell':56} {ratios[worst]:6.2f}  >= {floor}  {verdict(not below)}"
              f"  (n={size_label(worst[0])} d={distance(worst[1])}; {below} of {len(cells)} "
              f"cells below)")
    for label, member, bound in LIMIT_MEANS:
        mean = geomean([r for (n, d), r in ratios.items() if member(n, d)])
        missed += mean < bound
        print(f"{label + ': geometric mean':56} {mean:6.2f}  >= {bound}  {verdict(mean >= bound)}")
    return missed


def goal_ratio(goal, medians):
    """Returns the goal's ratio and whether it meets its bound."""
    _, measured, baseline, kind, bound = goal
    m, b = medians[name(*measured)], medians[name(*baseline)]
    if kind == "min":
        ratio = m["bytes_per_second"] / b["bytes_per_second"]
        return ratio, bound is None or ratio >= bound
    ratio = m["real_time"] / b["real_time"]
    return ratio, ratio <= bound


def check_goals(medians, again):
    """Prints the single ratios against memmove and the loop, those measured again marked *;
    returns the misses."""
    missed = 0
    print(f"\n{'case':48} {'ratio':>7}  goal")
    for goal in GOALS:
        label, _, _, kind, bound = goal
        ratio, ok = goal_ratio(goal, medians)
        missed += not ok
        mark = "*" if label in again else " "
        if bound is None:
            print(f"{label:48} {ratio:7.2f}{mark} reported")
        else:
            sign = ">=" if kind == "min" else "<="
            print(f"{label:48} {ratio:7.2f}{mark} {sign} {bound}  {verdict(ok)}")
    return missed


def instructions(command):
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out",
                                 *command], capture_output=True, text=True, check=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise RuntimeError("callgrind printed no instruction count")


def whole_run(program):
    compiler = shutil.which("cc") or shutil.which("gcc")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "baseline.c")
        with open(source, "w") as f:
            f.write(C_BASELINE)
        baseline = os.path.join(tmp, "baseline")
        subprocess.run([compiler, "-O2", source, "-o", baseline], check=True)
        return instructions([program]), instructions([baseline])


def machine():
    model = platform.processor() or "unknown CPU"
    family = ""
    try:
        with open("/proc/cpuinfo") as f:
            info = f.read()
        model = re.search(r"model name\s*:\s*(.*)", info).group(1)
        family = ", family " + re.search(r"cpu family\s*:\s*(.*)", info).group(1)
    except (OSError, AttributeError):
        pass
    return f"{model}{family}, {os.cpu_count()} CPUs"


def heatmap(plt, path, ratios, rows, columns, title, higher_is_better, span):
    """Draws one table as a heatmap on a log scale of 2 ** -span to 2 ** span."""
    fig, ax = plt.subplots(figsize=(1.5 + 0.55 * len(columns), 1.5 + 0.4 * len(rows)))
    cells = [[math.log2(ratios[n, d]) if (n, d) in ratios else float("nan") for d in columns]
             for n in rows]
    image = ax.imshow(cells, cmap="RdYlGn" if higher_is_better else "RdYlGn_r", vmin=-span,
                      vmax=span, aspect="auto")
    for row, n in enumerate(rows):
        for col, d in enumerate(columns):
            if (n, d) in ratios:
                ax.text(col, row, f"{ratios[n, d]:.2f}", ha="center", va="center", fontsize=7)
    ax.set_xticks(range(len(columns)), ["disjoint" if d == 0 else str(d) for d in columns])
    ax.set_yticks(range(len(rows)), [size_label(n) for n in rows])
    ax.set_xlabel("d: A's start minus B's start, in elements")
    ax.set_ylabel("n: elements copied")
    ax.set_title(title, fontsize=9)
    bar = fig.colorbar(image, ax=ax, ticks=range(-span, span + 1))
    bar.ax.set_yticklabels([f"{2.0 ** t:g}" for t in range(-span, span + 1)])
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def throughput(medians, n, d, routine):
    """GB/s as the geometric mean over the placements measured, or None."""
    rates = [medians[key]["bytes_per_second"] / 1e9
             for key in (name(n, d, routine, at) for at in PLACEMENTS) if key in medians]
    return geomean(rates) if rates else None


def draw(grid, limit, medians, directory, title):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        print(f"\nmatplotlib cannot be imported by {sys.executable} (Debian: python3-matplotlib): "
              "no pictures drawn.")
        return
    os.makedirs(directory, exist_ok=True)
    pictures = [os.path.join(directory, f"copy-{picture}.png")
                for picture in ("grid", "limit", "throughput")]
    heatmap(plt, pictures[0], grid, GRID_N, GRID_D,
            f"copyArrayAlt time / copyArray time (below 1: faster)\n{title}", False, 4)
    heatmap(plt, pictures[1], limit, LIMIT_N, LIMIT_D,
            "copyArrayAlt throughput / memmove throughput (above 1: faster; d > 0 against "
            "memmove on disjoint arrays),\ngeometric mean over four placements in a cache line\n"
            + title, True, 2)

    fig, axes = plt.subplots(2, 4, figsize=(15, 7), sharex=True, sharey=True)
    # copyArray at every size it was measured at, on line starts; the others at the limit
    # table's sizes, over its placements.
    loop_sizes = sorted({int(key.split("/")[0][2:]) for key in medians})
    plotted = []
    for ax, d in zip(axes.flat, (0, 1, 3, 4, 9, 33, 64, 1000)):
        # memmove's result differs from the loop's on forward overlap: its line is always the
        # disjoint copy, the machine's limit that the others are measured against.
        for routine, at, sizes, style, label in (
                ("copyArray", d, loop_sizes, "o-", "copyArray"),
                ("copyArrayAlt", d, LIMIT_N, "s-", "copyArrayAlt"),
                ("memmove", 0, LIMIT_N, "^--", "memmove, disjoint: the limit")):
            points = [(n, rate) for n in sizes if n >= 8 and n > d
                      for rate in [throughput(medians, n, at, routine)] if rate]
            ax.plot(*zip(*points), style, label=label, markersize=3)
            plotted += points
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title("disjoint" if d == 0 else f"forward overlap, d = {d}", fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    # The shared limits, set once: autoscaling shared log axes kept only the last panel's range.
    sizes, rates = zip(*plotted)
    axes[0, 0].set_xlim(min(sizes) / 1.5, max(sizes) * 1.5)
    axes[0, 0].set_ylim(min(rates) / 1.2, max(rates) * 1.2)
    ticks = [t for t in (1, 2, 5, 10, 20, 50, 100, 200, 500)
             if min(rates) / 1.2 <= t <= max(rates) * 1.2]
    axes[0, 0].set_yticks(ticks, [str(t) for t in ticks])
    axes[0, 0].yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    for ax in axes[1]:
        ax.set_xlabel("n: elements copied")
    for ax in axes[:, 0]:
        ax.set_ylabel("GB/s")
    axes[0, 0].legend(fontsize=8)
    fig.suptitle("Throughput against size (copyArrayAlt and memmove: geometric mean over four "
                 f"placements; copyArray: arrays on line starts)\n{title}", fontsize=9)
    fig.tight_layout()
    fig.savefig(pictures[2], dpi=110)
    plt.close(fig)
    print("\nPictures: " + ", ".join(pictures))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--benchmark", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pictures", help="folder for the three pictures")
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--large-repetitions", type=int, default=10,
                        help="repetitions from n = 16K on")
    parser.add_argument("--min-time", default="0.01")
    args = parser.parse_args()
    if min(args.repetitions, args.large_repetitions) < 2:
        parser.error("medians need at least 2 repetitions")

    started = time.monotonic()
    medians = {**run_benchmark(args.benchmark, args.out, args.repetitions, args.min_time, SMALL),
               **run_benchmark(args.benchmark, args.out + ".large.json", args.large_repetitions,
                               args.min_time, LARGE)}

    # A cell that misses its bound is measured again, longer, before it counts: the grid's two
    # routines at line starts, copyArrayAlt and its memmove at every placement.
    over = [cell for cell, r in grid_ratios(medians).items() if r > NOISE]
    again, grid_again = measure_again(args, over,
                                      cells_filter(over, "0,0", "copyArray|copyArrayAlt"),
                                      grid_ratios, medians, AGAIN_GRID)
    grid = grid_ratios(again)
    under = [cell for cell, r in limit_ratios(medians).items()
             if limit_floor(*cell) and r < limit_floor(*cell)]
    any_at = "[0-9]+,[0-9]+"
    pattern = (cells_filter(under, any_at, "copyArrayAlt") + "|" +
               cells_filter({(n, min(d, 0)) for n, d in under}, any_at, "memmove"))
    again, limit_again = measure_again(args, under, pattern, limit_ratios, medians, AGAIN_LIMIT)
    limit = limit_ratios(again)
    missing = [goal for goal in GOALS if not goal_ratio(goal, medians)[1]]
    goal_medians = medians
    if missing:
        pattern = "^(" + "|".join(name(*goal[i]) for goal in missing for i in (1, 2)) + ")$"
        goal_medians = {**medians, **run_benchmark(args.benchmark, f"{args.out}.again-goals.json",
                                                   *AGAIN_GRID, pattern)}

    print(f"\nMedians of {args.repetitions} interleaved repetitions of {args.min_time} s on one "
          f"CPU (from n = 16K on {args.large_repetitions}); {machine()}.")
    print("copyArrayAlt time / copyArray time, arrays on cache line starts; rows n, columns d = "
          "A's start minus B's (disj = disjoint, negative = A before B):")
    print_table(grid, GRID_N, GRID_D, over)
    print(grid_again)
    print("\ncopyArrayAlt throughput / memmove throughput (for d > 0 memmove on disjoint arrays "
          "of the same n and placement), geometric mean over the placements (byte offsets of B, A "
          f"in a cache line) {', '.join(map(str, PLACEMENTS))}:")
    print_table(limit, LIMIT_N, LIMIT_D, under)
    print(limit_again)

    missed = check_grid(grid) + check_limit(limit)
    missed += check_goals(goal_medians, [goal[0] for goal in missing])
    if missing:
        print(textwrap.fill(
            f"{len(missing)} measured again, {AGAIN_GRID[0]} repetitions of {AGAIN_GRID[1]} s "
            "(marked *), before -> after: " + ", ".join(
                f"{goal[0]} {goal_ratio(goal, medians)[0]:.2f} -> "
                f"{goal_ratio(goal, goal_medians)[0]:.2f}" for goal in missing), 100))
    program, baseline = whole_run(args.program)
    ratio = program / baseline
    missed += ratio > 1.0
    print(f"\nWhole run (callgrind instructions): program {program}, C printf program {baseline}, "
          f"ratio {ratio:.2f}  <= 1.0  {verdict(ratio <= 1.0)}")

    if args.pictures:
        title = (f"{time.strftime('%Y-%m-%d')}, {machine()}, "
                 f"{platform.libc_ver()[0]} {platform.libc_ver()[1]}, GCC Release build")
        draw(grid, limit, medians, args.pictures, title)
    print(f"\nBenchmark runs and report: {time.monotonic() - started:.0f} s; "
          f"{missed} goal(s) missed.")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
