#!/usr/bin/env python3
"""Runs the copy benchmark and prints what the copy routines are held to: the grid of
copyArrayAlt / copyArray time ratios over sizes and distances with its three region means and
its worst cell (cells over the noise bound measured again, longer), the large-copy ratios against
memmove, and the program's whole-run instruction count against a C program printing the same two
lines. With matplotlib it also draws a heatmap of the grid and a throughput plot. Exits 1 when a
goal is missed."""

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
import time

MI = 1 << 20
GRID_N = [8, 12, 16, 24, 32, 48, 64, 128, 256, 1024, 4096]
GRID_D = [-16, -4, -1, 0, 1, 2, 3, 4, 5, 8, 16, 64]  # 0: disjoint arrays
NOISE = 1.2  # identical code measured against itself spreads this far in single cells

# (label, test, geometric-mean bound) over the grid's cells (n, d).
REGIONS = [
    ("short forward overlap (n <= 64, d > 0)", lambda n, d: n <= 64 and d > 0, 0.4),
    ("short, disjoint or A at or before B (n <= 64, d <= 0)", lambda n, d: n <= 64 and d <= 0,
     0.85),
    ("n >= 128, every d", lambda n, d: n >= 128, 0.3),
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


def name(n, d, routine):
    return f"n:{n}/d:{'disjoint' if d == 0 else d}/{routine}"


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


def print_grid(ratios):
    print("copyArrayAlt time / copyArray time; rows n, columns d = A's start minus B's "
          "(0 = disjoint, negative = A before B):")
    print("n\\d   " + "".join(f"{'disj' if d == 0 else d:>6}" for d in GRID_D))
    for n in GRID_N:
        cells = "".join(f"{ratios[n, d]:6.2f}" if (n, d) in ratios else "     -" for d in GRID_D)
        print(f"{n:<6}{cells}")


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


def draw(ratios, medians, directory, title):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("\nmatplotlib is not installed (Debian: python3-matplotlib): no pictures drawn.")
        return
    os.makedirs(directory, exist_ok=True)

    fig, ax = plt.subplots(figsize=(9, 5.5))
    cells = [[math.log2(ratios[n, d]) if (n, d) in ratios else float("nan") for d in GRID_D]
             for n in GRID_N]
    image = ax.imshow(cells, cmap="RdYlGn_r", vmin=-4, vmax=4, aspect="auto")
    for row, n in enumerate(GRID_N):
        for col, d in enumerate(GRID_D):
            if (n, d) in ratios:
                ax.text(col, row, f"{ratios[n, d]:.2f}", ha="center", va="center", fontsize=7)
    ax.set_xticks(range(len(GRID_D)), ["disjoint" if d == 0 else str(d) for d in GRID_D])
    ax.set_yticks(range(len(GRID_N)), [str(n) for n in GRID_N])
    ax.set_xlabel("d: A's start minus B's start, in elements")
    ax.set_ylabel("n: elements copied")
    ax.set_title(f"copyArrayAlt time / copyArray time (below 1: faster)\n{title}", fontsize=9)
    bar = fig.colorbar(image, ax=ax, ticks=range(-4, 5))
    bar.ax.set_yticklabels([f"{2.0 ** t:g}" for t in range(-4, 5)])
    fig.tight_layout()
    fig.savefig(os.path.join(directory, "copy-grid.png"), dpi=110)
    plt.close(fig)

    fig, axes = plt.subplots(2, 2, figsize=(10, 7), sharex=True, sharey=True)
    sizes = sorted({int(k.split("/")[0][2:]) for k in medians})
    for ax, d in zip(axes.flat, (0, 1, 4, 64)):
        for routine, style in (("copyArray", "o-"), ("copyArrayAlt", "s-"), ("memmove", "^--")):
            # memmove's result differs from the loop's on forward overlap: its line is always
            # the disjoint copy, the speed the others are measured against.
            at = 0 if routine == "memmove" else d
            points = [(n, medians[name(n, at, routine)]["bytes_per_second"] / 1e9)
                      for n in sizes if n >= 8 and n > d and name(n, at, routine) in medians]
            label = "memmove, disjoint" if routine == "memmove" else routine
            ax.plot(*zip(*points), style, label=label, markersize=3)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title("disjoint" if d == 0 else f"forward overlap, d = {d}", fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[1]:
        ax.set_xlabel("n: elements copied")
    for ax in axes[:, 0]:
        ax.set_ylabel("GB/s")
    axes[0, 0].legend(fontsize=8)
    fig.suptitle(f"Throughput against size\n{title}", fontsize=9)
    fig.tight_layout()
    fig.savefig(os.path.join(directory, "copy-throughput.png"), dpi=110)
    plt.close(fig)
    print(f"\nPictures: {directory}/copy-grid.png, {directory}/copy-throughput.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--benchmark", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pictures", help="folder for the two pictures")
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--min-time", default="0.01")
    args = parser.parse_args()

    medians = run_benchmark(args.benchmark, args.out, args.repetitions, args.min_time)
    print(f"\nMedians of {args.repetitions} interleaved repetitions on one CPU; {machine()}.")
    ratios = grid_ratios(medians)
    print_grid(ratios)

    # A cell over the noise bound is measured again, longer, before it counts.
    over = [cell for cell, ratio in ratios.items() if ratio > NOISE]
    if over:
        pattern = "^(" + "|".join(f"n:{n}/d:{'disjoint' if d == 0 else d}/" for n, d in over) + \
                  ")copyArray(Alt)?$"
        again = run_benchmark(args.benchmark, args.out + ".again.json", 40, "0.1", pattern)
        medians.update(again)
        print(f"\nMeasured again, 40 repetitions of 0.1 s: "
              + ", ".join(f"n={n} d={d}: {ratios[n, d]:.2f} -> "
                          f"{again[name(n, d, 'copyArrayAlt')]['real_time'] / again[name(n, d, 'copyArray')]['real_time']:.2f}"
                          for n, d in over))
        ratios = grid_ratios(medians)

    missed = 0
    print(f"\n{'region':56} {'mean':>6}  goal")
    for label, member, bound in REGIONS:
        mean = geomean([r for (n, d), r in ratios.items() if member(n, d)])
        missed += mean > bound
        print(f"{label:56} {mean:6.2f}  <= {bound}  {'met' if mean <= bound else 'MISSED'}")
    worst = max(ratios, key=ratios.get)
    ok = ratios[worst] <= NOISE
    missed += not ok
    print(f"{'worst cell: n=%d, d=%s' % (worst[0], worst[1] or 'disjoint'):56} "
          f"{ratios[worst]:6.2f}  <= {NOISE}  {'met' if ok else 'MISSED'}")

    print(f"\n{'case':48} {'ratio':>7}  goal")
    for label, measured, baseline, kind, bound in GOALS:
        m, b = medians[name(*measured)], medians[name(*baseline)]
        if kind == "min":
            ratio = m["bytes_per_second"] / b["bytes_per_second"]
            ok = bound is None or ratio >= bound
        else:
            ratio = m["real_time"] / b["real_time"]
            ok = ratio <= bound
        missed += not ok
        if bound is None:
            print(f"{label:48} {ratio:7.2f}  reported")
        else:
            sign = ">=" if kind == "min" else "<="
            print(f"{label:48} {ratio:7.2f}  {sign} {bound}  {'met' if ok else 'MISSED'}")

    program, baseline = whole_run(args.program)
    ratio = program / baseline
    ok = ratio <= 1.0
    missed += not ok
    print(f"\nWhole run (callgrind instructions): program {program}, C printf program {baseline}, "
          f"ratio {ratio:.2f}  <= 1.0  {'met' if ok else 'MISSED'}")

    if args.pictures:
        title = (f"{time.strftime('%Y-%m-%d')}, {machine()}, "
                 f"{platform.libc_ver()[0]} {platform.libc_ver()[1]}, GCC Release build")
        draw(ratios, medians, args.pictures, title)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
