#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the copy benchmark and prints what the copy routines are held to: the grid of
copyArrayAlt / copyArray time ratios over sizes and distances with its region means and its
worst cell, the table of copyArrayAlt's throughput against the machine's copy limit (memmove)
with its region means and lowest cells, the table against an LZ-style decoder's over-copying
match copy, the other ratios against memmove and the loop, the routines' machine code size and
the program's whole-run instruction count against a C program printing the same two lines.
Beside each table it prints the same-code rows (copyArrayAlt against itself, expected 1.00): the
noise floor of its cells and region means. With matplotlib it also draws heatmaps of the grid and
the limit table and a throughput plot with memmove as the limit line.

Every ratio comes from the interleaved timing of interleave.h: the two routines of a cell in one
process, in alternating batches of about 2 us (A B B A), the median over 1001 rounds at each of
four placements of the arrays in a cache line, then the geometric mean over the placements
(cells whose round takes longer than 0.2 ms: the rounds that fit in 0.2 s per placement, at
least 21). What moves the machine's speed over seconds and minutes moves both sides of a round
alike, so no cell is measured again; what still moves a cell between whole runs (a busy host slows
two different routines unalike) a second measurement in the same run would not take out either,
which is what the medians of whole runs (--runs) and each run's region means are for.

It shows its progress as it goes (one redrawn line on a terminal, else a plain line at most every
--progress-interval seconds), warns when the other CPUs were busy while it measured, can take each
ratio as the median of several whole runs (--runs, or --combine of saved runs), and with --quick
takes a short look: fewer rounds and no verdict on the exit status. Otherwise it exits 1 when a
goal is missed."""

import argparse
import json
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import interleave
import workloads

MI = 1 << 20
GRID_N = [8, 12, 16, 24, 32, 48, 64, 128, 256, 1024, 4096]
GRID_D = [-16, -4, -1, 0, 1, 2, 3, 4, 5, 8, 16, 64]  # 0: disjoint arrays
GRID_WORST = 1.2  # the most any grid cell may take of the loop's time

# The table against the copy limit: every cell is the geometric mean over the placements, byte
# offsets of B and A in their cache lines (A takes its own; of overlapping arrays B lies at the
# distance).
LIMIT_N = [8, 16, 32, 64, 128, 256, 1024, 4096, 16384, 65536, 262144, MI, 16 * MI]
LIMIT_D = [-16, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 31, 33, 64, 100, 1000]
PLACEMENTS = [(0, 0), (4, 36), (36, 4), (60, 60)]
# The sizes whose cells copyArrayAlt is also timed against itself, at every distance of the
# tables: the same-code rows.
SAME_N = [16, 64, 256, 1024]
# The throughput picture's distances, at which copyArray is timed at every size of the limit
# table too.
THROUGHPUT_D = [0, 1, 3, 4, 9, 33, 64, 1000]

# A table's regions: (label, test over the cell (n, d), bound on the geometric mean, bound on
# every cell), either bound None where it is only reported. The grid's are upper bounds on
# copyArrayAlt's time over the loop's; the others lower bounds.
GRID_REGIONS = [
    ("short forward overlap (n <= 64, d > 0)", lambda n, d: n <= 64 and d > 0, 0.4, None),
    ("short, disjoint or A at or before B (n <= 64, d <= 0)", lambda n, d: n <= 64 and d <= 0,
     0.85, None),
    ("n >= 128, every d", lambda n, d: n >= 128, 0.25, None),
    ("every cell", lambda n, d: True, None, GRID_WORST),
]
# copyArrayAlt's throughput over memmove's.
LIMIT_REGIONS = [
    ("forward overlap, n <= 64", lambda n, d: d > 0 and n <= 64, 0.85, 0.7),
    ("forward overlap, n = 128 to 256", lambda n, d: d > 0 and 128 <= n <= 256, 0.9, 0.7),
    ("disjoint or A before B (d <= 0), n <= 256", lambda n, d: d <= 0 and n <= 256, 1.05, 0.9),
    ("forward overlap, n >= 1024", lambda n, d: d > 0 and n >= 1024, 1.5, 1.1),
    ("disjoint or A before B (d <= 0), n >= 1024", lambda n, d: d <= 0 and n >= 1024, None,
     None),
]
# The over-copying match copy (which may write past A + n) against copyArrayAlt: its time over
# copyArrayAlt's.
PEER_REGIONS = [
    ("n <= 256", lambda n, d: n <= 256, 1.1, 0.9),
    ("n >= 1024", lambda n, d: n >= 1024, 1.05, 0.9),
]
# The routines' machine code, built as the library builds them, with each compiler found.
TEXT_COMPILERS = ["g++", "clang++"]
TEXT_FLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-falign-functions=64",
              "-DBOUNDED_COPY_ROUTINES_ONLY"]
TEXT_MAX = 16 * 1024
# Sizes from 16K on copy for microseconds to milliseconds per call: they run in a pass of their
# own.
LARGE = 16384
# A quick look: (rounds, least rounds, budget in seconds per placement).
QUICK = (101, 5, 0.01)
# The other CPUs' busy share above which the figures are flagged: on a shared machine whole runs
# of the same code then swing by up to 2x at small sizes.
BUSY = 0.1

# (label, measured, baseline, "min" ratio of throughputs or "max" ratio of times, bound or None
# for a figure that is only reported), measured and baseline as (n, d, routine).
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


def name(n, d, routine, at=PLACEMENTS[0]):
    return f"n:{n}/d:{distance(d)}/at:{at[0]},{at[1]}/{routine}"


def duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


class Progress:
    """Where the run is: the pass, its cases done out of its total, the time spent and an
    estimate of the time left. On a terminal one line is redrawn as cases finish; elsewhere (a
    file, a pipe, a CI log) a plain line is printed when a pass starts and ends and, in between,
    one every `interval` seconds."""

    def __init__(self, interval, stream=sys.stdout):
        self.interval = interval
        self.stream = stream
        self.tty = stream.isatty()
        self.lock = threading.Lock()

    def start(self, label, total, unit="cases"):
        self.label, self.total, self.unit, self.done = label, total, unit, 0
        self.started = self.shown = time.monotonic()
        self.stop = threading.Event()
        self.show(force=True)
        if not self.tty:
            self.ticker = threading.Thread(target=self.tick, daemon=True)
            self.ticker.start()

    def tick(self):
        while not self.stop.wait(self.interval):
            self.show(force=True)

    def step(self):
        self.done += 1
        if self.tty:
            self.show()

    def line(self):
        spent = time.monotonic() - self.started
        left = (f", about {duration(spent / self.done * (self.total - self.done))} left"
                if 0 < self.done < self.total else "")
        return (f"{self.label}: {self.done}/{self.total} {self.unit}, {duration(spent)} spent"
                f"{left}")

    def show(self, force=False):
        with self.lock:
            now = time.monotonic()
            if not force and now - self.shown < 0.25:
                return
            self.shown = now
            if self.tty:
                self.stream.write("\r" + self.line() + "\x1b[K")
            else:
                self.stream.write(self.line() + "\n")
            self.stream.flush()

    def finish(self):
        if not self.tty:
            self.stop.set()
            self.ticker.join()
        self.show(force=True)
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


def cpu_times():
    """Busy and total jiffies of each CPU, from /proc/stat; empty where it cannot be read."""
    times = {}
    try:
        with open("/proc/stat") as f:
            for line in f:
                fields = line.split()
                if re.fullmatch(r"cpu[0-9]+", fields[0]):
                    # user nice system idle iowait irq softirq steal (guest time is in user)
                    values = [int(v) for v in fields[1:9]]
                    times[int(fields[0][3:])] = (sum(values) - values[3] - values[4],
                                                 sum(values))
    except OSError:
        pass
    return times


def busy_jiffies(before, after, pinned):
    """The busy and total jiffies, between two cpu_times(), of the CPUs other than `pinned`."""
    busy = total = 0
    for cpu, (b, t) in after.items():
        if cpu != pinned and cpu in before:
            busy += b - before[cpu][0]
            total += t - before[cpu][1]
    return busy, total


def busy_warning(share):
    return (f"warning: the other CPUs were busy {share:.0%} of the time while this measured "
            f"(above {BUSY:.0%}): ratios at small sizes may be off by up to 2x; measure with "
            "nothing else running")


class Bench:
    """Runs the benchmark binary on one CPU, the highest it may use, so that the routines being
    compared never migrate, and keeps track of how busy the other CPUs were."""

    def __init__(self, binary, progress, settings, prefix=""):
        self.binary = binary
        self.progress = progress
        self.settings = settings
        self.prefix = prefix
        self.cpu = max(os.sched_getaffinity(0))
        self.busy = self.total = 0
        self.routines = interleave.routines(binary)

    def run(self, label, pairs):
        """Measures the pairs (n, dA, routineA, dB, routineB); returns {pair: result}."""
        pairs = list(dict.fromkeys(pairs))
        before = cpu_times()
        self.progress.start(f"{self.prefix}{label}", len(pairs))
        rounds, least, budget = self.settings
        results, _ = interleave.run(self.binary, pairs, rounds, least, budget, self.cpu,
                                    lambda pair, result: self.progress.step())
        self.progress.finish()
        busy, total = busy_jiffies(before, cpu_times(), self.cpu)
        self.busy += busy
        self.total += total
        if total and busy / total > BUSY:
            print(busy_warning(busy / total), flush=True)
        return results

    def share(self):
        return self.busy / self.total if self.total else None


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def size_label(n):
    return f"{n // MI}M" if n >= MI and n % MI == 0 else f"{n // 1024}K" if n >= 16384 else str(n)


def print_table(ratios, rows, columns, same=None):
    """Prints the ratios with rows n and columns d, then the same-code rows."""
    print("n\\d      " + "".join(f"{'disj' if d == 0 else d:>5} " for d in columns))
    labelled = [(size_label(n), ratios, n) for n in rows]
    if same:
        labelled += [(f"same {size_label(n)}", same, n) for n in SAME_N]
    for label, table, n in labelled:
        cells = "".join(f"{table[n, d]:5.2f} " if (n, d) in table else "    - " for d in columns)
        print(f"{label:<9}{cells}")


def plan(routines):
    """Every pair the report times, by table: {table: {cell or label: pair}}; a pair is
    (n, dA, routineA, dB, routineB), its ratio routine A's time over routine B's."""
    alt = "copyArrayAlt"
    tables = {
        "grid": {(n, d): (n, d, alt, d, "copyArray") for n in GRID_N for d in GRID_D if d < n},
        # The loop at the throughput picture's distances and every size of the limit table.
        "loop": {(n, d): (n, d, alt, d, "copyArray") for n in LIMIT_N for d in THROUGHPUT_D
                 if d < n},
        "limit": {(n, d): (n, d, alt, min(d, 0), "memmove") for n in LIMIT_N for d in LIMIT_D
                  if d < n},
        "same": {(n, d): (n, d, alt, d, alt) for n in SAME_N
                 for d in sorted(set(GRID_D) | set(LIMIT_D)) if d < n},
        "goals": {goal[0]: (goal[1][0], goal[1][1], goal[1][2], goal[2][1], goal[2][2])
                  for goal in GOALS},
    }
    if "matchCopy" in routines:
        tables["peer"] = {(n, d): (n, d, "matchCopy", d, alt) for n in LIMIT_N for d in LIMIT_D
                          if d < n}
    return tables


def goal_ratio(goal, time_ratio):
    """A goal's ratio from its pair's time ratio: of throughputs (the inverse, at one n) for a
    "min" goal, of times for a "max" one."""
    return 1 / time_ratio if goal[3] == "min" else time_ratio


def goal_met(goal, ratio):
    _, _, _, kind, bound = goal
    return bound is None or (ratio >= bound if kind == "min" else ratio <= bound)


def instructions(command):
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out",
                                 *command], capture_output=True, text=True, check=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise RuntimeError("callgrind printed no instruction count")


def whole_run(program, progress, label):
    """The instructions of the program's whole run and of the C program's."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "baseline.c")
        with open(source, "w") as f:
            f.write(C_BASELINE)
        baseline = os.path.join(tmp, "baseline")
        subprocess.run([compiler, "-O2", source, "-o", baseline], check=True)
        counts = []
        progress.start(label, 2, "programs")
        for command in (program, baseline):
            counts.append(instructions([command]))
            progress.step()
        progress.finish()
        return counts


def text_sizes(source):
    """The bytes of .text that the routines compile to, per compiler found, with its version."""
    sizes = {}
    with tempfile.TemporaryDirectory() as tmp:
        for compiler in filter(shutil.which, TEXT_COMPILERS):
            version = subprocess.run([compiler, "-dumpversion"], capture_output=True, text=True,
                                     check=True).stdout.strip()
            obj = os.path.join(tmp, f"{compiler}.o")
            subprocess.run([compiler, *TEXT_FLAGS, "-c", source, "-o", obj], check=True)
            sections = subprocess.run(["size", "-A", obj], capture_output=True, text=True,
                                      check=True).stdout.splitlines()
            sizes[f"{compiler} {version}"] = sum(int(line.split()[1]) for line in sections
                                                 if line.startswith(".text"))
    return sizes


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


def measure(args, progress, prefix=""):
    """One whole run: every pair, the short ones (n < 16K) in the main pass, the others in a pass
    of their own. Returns its tables, the per-call times the pictures draw and the settings, as
    plain data that several runs can be combined from."""
    settings = QUICK if args.quick else (args.rounds, interleave.LEAST_ROUNDS, interleave.BUDGET)
    bench = Bench(args.benchmark, progress, settings, prefix)
    tables = plan(bench.routines)
    pairs = [pair for table in tables.values() for pair in table.values()
             if not args.sizes or pair[0] in args.sizes]
    results = {}
    small = [pair for pair in pairs if pair[0] < LARGE]
    large = [pair for pair in pairs if pair[0] >= LARGE]
    rounds = f"{settings[0]} rounds"
    if small:
        results.update(bench.run(f"main pass (n <= 4096, {rounds})", small))
    if large:
        results.update(bench.run(f"large sizes (n >= 16K, {rounds}, fewer for long rounds)",
                                 large))
    ratios = {table: {key: results[pair]["ratio"] for key, pair in cells.items()
                      if pair in results} for table, cells in tables.items()}
    # Throughputs over memmove's, whose n is the same on both sides; also at each placement.
    ratios["limit"] = {cell: 1 / r for cell, r in ratios["limit"].items()}
    limit_at = {cell: [1 / p["ratio"] for p in results[pair]["placements"]]
                for cell, pair in tables["limit"].items() if pair in results}
    goals = {goal[0]: goal_ratio(goal, ratios["goals"][goal[0]]) for goal in GOALS
             if goal[0] in ratios["goals"]}
    # Each routine's time per call at each placement, the median over the pairs that timed it.
    times = {}
    for (n, da, a, db, b), result in results.items():
        for placement in result["placements"]:
            at = tuple(placement["at"])
            times.setdefault(name(n, da, a, at), []).append(placement["a_ns"])
            times.setdefault(name(n, db, b, at), []).append(placement["b_ns"])
    medians = {}
    for key, values in times.items():
        n = int(key.split("/")[0][2:])
        ns = statistics.median(values)
        medians[key] = {"real_time": ns, "bytes_per_second": n * 4 / ns * 1e9}
    program, baseline = whole_run(args.program, progress, f"{prefix}whole run under callgrind")
    return {
        "grid": ratios["grid"], "limit": ratios["limit"], "peer": ratios.get("peer", {}),
        "same": ratios["same"], "limit_at": limit_at, "goals": goals, "medians": medians,
        "whole_run": [program, baseline], "busy": bench.share(), "machine": machine(),
        "date": time.strftime("%Y-%m-%d"), "libc": " ".join(platform.libc_ver()),
        "settings": [*settings, args.quick],
    }


TABLES = ("grid", "limit", "peer", "same", "limit_at")


def save(results, path):
    """Writes one run's results as JSON, table cells keyed "n,d"."""
    data = dict(results)
    for table in TABLES:
        data[table] = {f"{n},{d}": r for (n, d), r in results[table].items()}
    with open(path, "w") as f:
        json.dump(data, f)


def load(path):
    with open(path) as f:
        data = json.load(f)
    for table in TABLES:
        data[table] = {tuple(map(int, key.split(","))): r for key, r in data[table].items()}
    return data


def combine(runs):
    """Several whole runs as one: each ratio, time and count the median over the runs, the
    busiest run's share of the other CPUs."""
    if len(runs) == 1:
        return {**runs[0], "runs": 1}
    first = runs[0]
    def median(values):
        """The median of numbers, or of lists of numbers element by element."""
        values = list(values)
        if isinstance(values[0], list):
            return [statistics.median(column) for column in zip(*values)]
        return statistics.median(values)
    combined = {table: {cell: median(run[table][cell] for run in runs)
                        for cell in first[table] if all(cell in run[table] for run in runs)}
                for table in TABLES}
    combined["goals"] = {label: statistics.median(run["goals"][label] for run in runs)
                         for label in first["goals"] if all(label in run["goals"] for run in runs)}
    combined["medians"] = {key: {field: statistics.median(run["medians"][key][field]
                                                          for run in runs)
                                 for field in ("real_time", "bytes_per_second")}
                           for key in first["medians"]
                           if all(key in run["medians"] for run in runs)}
    combined["whole_run"] = [int(statistics.median(run["whole_run"][i] for run in runs))
                             for i in (0, 1)]
    shares = [run["busy"] for run in runs if run["busy"] is not None]
    combined["busy"] = max(shares) if shares else None
    for key in ("machine", "date", "libc", "settings"):
        combined[key] = first[key]
    combined["runs"] = len(runs)
    return combined


def verdict(ok):
    return "met" if ok else "MISSED"


def region_means(table, regions):
    """{label: geometric mean} of the regions that hold cells of `table`."""
    means = {}
    for label, member, _, _ in regions:
        cells = [r for (n, d), r in table.items() if member(n, d)]
        if cells:
            means[label] = geomean(cells)
    return means


def check_regions(title, key, results, runs, regions, upper):
    """Prints a table's regions: the geometric mean and the worst cell against their bounds
    (upper bounds when `upper`, else lower), the same code's mean over the region's cells of the
    same-code rows and, for several runs, each run's mean. Returns the bounds missed."""
    table, same = results[key], results["same"]
    if key == "limit":
        same = {cell: 1 / r for cell, r in same.items()}
    ok = (lambda value, bound: value <= bound) if upper else (lambda value, bound: value >= bound)
    sign = "<=" if upper else ">="
    per_run = [region_means(run[key], regions) for run in runs] if len(runs) > 1 else []
    same_means = region_means(same, regions)
    missed = 0
    print(f"\n{title}")
    for label, member, mean_bound, cell_bound in regions:
        cells = {cell: r for cell, r in table.items() if member(*cell)}
        if not cells:
            continue
        mean = geomean(cells.values())
        line = f"  {label}: mean {mean:.2f}"
        if mean_bound is not None:
            missed += not ok(mean, mean_bound)
            line += f" {sign} {mean_bound} {verdict(ok(mean, mean_bound))}"
        worst = (max if upper else min)(cells, key=cells.get)
        line += f"; {'highest' if upper else 'lowest'} {cells[worst]:.2f} (n={size_label(worst[0])}"
        line += f" d={distance(worst[1])})"
        if cell_bound is not None:
            below = sum(not ok(r, cell_bound) for r in cells.values())
            missed += below > 0
            line += f" {sign} {cell_bound} {verdict(not below)}"
            if below:
                line += f" in {below} of {len(cells)} cells"
        if label in same_means:
            line += f"; same code {same_means[label]:.3f}"
        if per_run:
            line += "; runs " + " ".join(f"{m[label]:.2f}" for m in per_run if label in m)
        print(textwrap.fill(line, 100, subsequent_indent="    "))
    return missed


def print_placements(limit_at):
    """Prints the long forward cells' mean at each placement: with A on its 32-byte boundary
    (at 0) and off it, one element into a line (at 4) and one before the next (at 60), so that
    a long copy whose stores lose their alignment shows as a gap between them."""
    cells = [r for (n, d), r in limit_at.items() if d > 0 and n >= LARGE]
    if not cells:
        return
    means = [geomean(column) for column in zip(*cells)]
    print("  forward overlap, n >= 16K, each placement's mean (A's byte offset in its cache line "
          "in brackets): " + ", ".join(f"[{at[1]}] {m:.2f}" for at, m in zip(PLACEMENTS, means))
          + f"; A off its 32-byte boundary over A on it: {geomean(means[1:]) / means[0]:.2f}")


def check_goals(ratios):
    """Prints the single ratios against memmove and the loop; returns the misses."""
    missed = 0
    print(f"\n{'case':48} {'ratio':>7}  goal")
    for goal in (goal for goal in GOALS if goal[0] in ratios):
        label, _, _, kind, bound = goal
        ratio = ratios[label]
        ok = goal_met(goal, ratio)
        missed += not ok
        if bound is None:
            print(f"{label:48} {ratio:7.2f}  reported")
        else:
            sign = ">=" if kind == "min" else "<="
            print(f"{label:48} {ratio:7.2f}  {sign} {bound}  {verdict(ok)}")
    return missed


def check_text(sizes):
    """Prints the routines' machine code size per compiler against its bound; returns the
    misses."""
    missed = 0
    print(f"\n{'routines machine code (.text, ' + ' '.join(TEXT_FLAGS[1:4]) + ')':56} "
          f"{'bytes':>6}  goal")
    for compiler, size in sizes.items():
        missed += size > TEXT_MAX
        print(f"{compiler:56} {size:6}  <= {TEXT_MAX}  {verdict(size <= TEXT_MAX)}")
    return missed


def caption_axes(fig, text):
    """Writes `text` under the axes, in 7-point lines as wide as the figure, and leaves room for
    it."""
    width, height = fig.get_size_inches()
    lines = textwrap.wrap(text, int(width * 17))
    fig.text(0.01, 0.01, "\n".join(lines), fontsize=7, ha="left", va="bottom")
    fig.tight_layout(rect=(0, (0.1 + 0.125 * len(lines)) / height, 1, 1))


BLANK_CELLS = ("Blank cells: d >= n, where A starts at or after the end of B's first n elements: "
               "the arrays do not overlap in what is copied, so such a copy is a disjoint one "
               "(column 'disjoint').")


def heatmap(plt, path, ratios, rows, columns, title, higher_is_better, span, caption,
            hatched=lambda n, d: False):
    """Draws one table as a heatmap on a log scale of 2 ** -span to 2 ** span, the cells that
    `hatched` selects hatched, with the caption under it."""
    import matplotlib.patches
    fig, ax = plt.subplots(figsize=(1.5 + 0.55 * len(columns), 2.2 + 0.4 * len(rows)))
    cells = [[math.log2(ratios[n, d]) if (n, d) in ratios else float("nan") for d in columns]
             for n in rows]
    image = ax.imshow(cells, cmap="RdYlGn" if higher_is_better else "RdYlGn_r", vmin=-span,
                      vmax=span, aspect="auto")
    for row, n in enumerate(rows):
        for col, d in enumerate(columns):
            if (n, d) in ratios:
                if hatched(n, d):
                    ax.add_patch(matplotlib.patches.Rectangle(
                        (col - 0.5, row - 0.5), 1, 1, fill=False, hatch="////",
                        edgecolor="0.45", linewidth=0))
                ax.text(col, row, f"{ratios[n, d]:.2f}", ha="center", va="center", fontsize=7,
                        bbox=dict(boxstyle="square,pad=0.1", facecolor="white", alpha=0.6,
                                  linewidth=0) if hatched(n, d) else None)
    ax.set_xticks(range(len(columns)), ["disjoint" if d == 0 else str(d) for d in columns])
    ax.set_yticks(range(len(rows)), [size_label(n) for n in rows])
    ax.set_xlabel("d: A's start minus B's start, in elements")
    ax.set_ylabel("n: elements copied")
    ax.set_title(title, fontsize=9)
    bar = fig.colorbar(image, ax=ax, ticks=range(-span, span + 1))
    bar.ax.set_yticklabels([f"{2.0 ** t:g}" for t in range(-span, span + 1)])
    caption_axes(fig, caption)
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
            "copyArrayAlt time / copyArray time (below 1: faster), geometric mean over four "
            f"placements in a cache line\n{title}", False, 4, BLANK_CELLS)
    heatmap(plt, pictures[1], limit, LIMIT_N, LIMIT_D,
            "copyArrayAlt throughput / memmove throughput (above 1: faster), geometric mean over "
            "four placements in a cache line\nHatched, d > 0: memmove cannot give this result "
            "(A repeating B's first d elements); the ratio is against memmove\non disjoint arrays "
            f"of the same n and placement, the machine's copy limit, not a choice a caller has\n"
            f"{title}", True, 2,
            "Hatched columns (forward overlap, 0 < d < n): the loop's result there differs from "
            "memmove's, which copies as if B were read whole first; the hatched cells compare "
            "with the fastest copy of n elements the machine has, memmove on disjoint arrays. "
            "Unhatched columns: memmove on the same arrays, which gives the loop's result. "
            + BLANK_CELLS, lambda n, d: 0 < d < n)

    fig, axes = plt.subplots(2, 4, figsize=(15, 7.6), sharex=True, sharey=True)
    plotted = []
    missing = []
    for ax, d in zip(axes.flat, THROUGHPUT_D):
        # memmove's result differs from the loop's on forward overlap: its line is always the
        # disjoint copy, the machine's limit that the others are measured against.
        for routine, at, style, label in (
                ("copyArray", d, "o-", "copyArray (the loop)"),
                ("copyArrayAlt", d, "s-", "copyArrayAlt"),
                ("memmove", 0, "^--", "memmove, disjoint: the limit")):
            sizes = [n for n in LIMIT_N if n > d]
            points = [(n, rate) for n in sizes for rate in [throughput(medians, n, at, routine)]
                      if rate]
            missing += [(routine, d, n) for n in sizes if n not in dict(points)]
            if points:
                # Colours by routine, so that a panel without one of them keeps the others'.
                color = f"C{('copyArray', 'copyArrayAlt', 'memmove').index(routine)}"
                ax.plot(*zip(*points), style, label=label, markersize=3, color=color)
                plotted += points
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title("disjoint" if d == 0 else f"forward overlap, d = {d}", fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7, loc="lower right")
    if not plotted:
        plt.close(fig)
        print("\nNo throughput measured to plot: pictures " + ", ".join(pictures[:2]))
        return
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
    fig.suptitle("Throughput against size: each point the geometric mean over four placements "
                 f"of the time per call, the median over the rounds\n{title}", fontsize=9)
    loop_missing = sorted({(d, n) for routine, d, n in missing if routine == "copyArray"})
    others_missing = sorted({(routine, d, n) for routine, d, n in missing
                             if routine != "copyArray"})
    caption = ("Each panel starts above its d: a forward overlap of d needs n > d (at n <= d the "
               "arrays do not overlap in what is copied), so no routine has a point there. "
               "memmove always copies disjoint arrays of the same n: on a forward overlap its "
               "result differs from the loop's, so its line is the machine's limit, not an "
               "alternative. ")
    if loop_missing:
        caption += ("copyArray left out (not measured in this run, which timed only some sizes): "
                    + ", ".join(f"d={distance(d)} n={size_label(n)}" for d, n in loop_missing)
                    + ". ")
    else:
        caption += "copyArray has every point above d in every panel; none is left out. "
    if others_missing:
        caption += "Not measured in this run: " + ", ".join(
            f"{routine} d={distance(d)} n={size_label(n)}" for routine, d, n in others_missing)
    caption_axes(fig, caption)
    fig.savefig(pictures[2], dpi=110)
    plt.close(fig)
    print("\nPictures: " + ", ".join(pictures))


def describe(results):
    """What the figures are: rounds, runs, machine, and whether it was a quick look."""
    rounds, least, budget, quick = results["settings"]
    runs = results["runs"]
    text = ("Interleaved on one CPU: " + interleave.settings_text(rounds, least, budget) +
            (f"; each ratio the median of {runs} whole runs" if runs > 1 else "") +
            f"; {results['machine']}.")
    if quick:
        text = "QUICK RUN: a short look, too noisy to hold goals to (exit status 0). " + text
    return text


def report(results, runs, args):
    """Prints the tables and goals, draws the pictures; returns the goals missed."""
    print()
    print(textwrap.fill(describe(results), 100))
    print("\ncopyArrayAlt time / copyArray time, rows n, columns d = A's start minus B's (disj = "
          "disjoint, negative = A before B); 'same N': copyArrayAlt time / its own at n = N, "
          "the noise floor:")
    print_table(results["grid"], GRID_N, GRID_D, results["same"])
    missed = check_regions("the grid's regions (copyArrayAlt time / copyArray time)", "grid",
                           results, runs, GRID_REGIONS, upper=True)
    print("\ncopyArrayAlt throughput / memmove throughput (for d > 0 memmove on disjoint arrays "
          "of the same n and placement), placements (byte offsets of B, A in a cache line) "
          f"{', '.join(map(str, PLACEMENTS))}; 'same N' as above:")
    print_table(results["limit"], LIMIT_N, LIMIT_D,
                {cell: 1 / r for cell, r in results["same"].items()})
    missed += check_regions("against the limit (copyArrayAlt throughput / memmove's)", "limit",
                            results, runs, LIMIT_REGIONS, upper=False)
    print_placements(results["limit_at"])
    if results["peer"]:
        print("\nOver-copying match copy time / copyArrayAlt time (above 1: copyArrayAlt is "
              "faster); 'same N' as above:")
        print_table(results["peer"], LIMIT_N, LIMIT_D, results["same"])
        missed += check_regions("against the match copy (its time / copyArrayAlt time)", "peer",
                                results, runs, PEER_REGIONS, upper=False)
    else:
        print("\nNo AVX2 on this CPU: the match copy, which needs it, was not measured.")
    busy = results["busy"]
    if busy is not None and busy > BUSY:
        print(busy_warning(busy))

    missed += check_goals(results["goals"])
    if args.source:
        missed += check_text(text_sizes(args.source))
    program, baseline = results["whole_run"]
    ratio = program / baseline
    missed += ratio > 1.0
    print(f"\nWhole run (callgrind instructions): program {program}, C printf program {baseline}, "
          f"ratio {ratio:.2f}  <= 1.0  {verdict(ratio <= 1.0)}")
    if busy is not None:
        print(f"The other CPUs were busy {busy:.0%} of the time while it measured" +
              (f" (the busiest of {results['runs']} runs)." if results["runs"] > 1 else "."))

    if args.pictures:
        title = (f"{results['date']}, {results['machine']}, {results['libc']}, GCC Release build"
                 + (f", medians of {results['runs']} whole runs" if results["runs"] > 1 else ""))
        if results["settings"][3]:
            title = "QUICK RUN (too noisy for goals): " + title
        draw(results["grid"], results["limit"], results["medians"], args.pictures, title)
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--benchmark", help="the benchmark binary (not needed with --combine)")
    parser.add_argument("--program", help="the program, for its whole-run instruction count")
    parser.add_argument("--source", help="main.cpp, for the routines' machine code size")
    parser.add_argument("--out", required=True,
                        help="where each run's results go, as OUT.run<k>.json")
    parser.add_argument("--pictures", help="folder for the three pictures")
    parser.add_argument("--rounds", type=int, default=interleave.ROUNDS,
                        help="rounds of four batches per placement")
    parser.add_argument("--runs", type=int, default=1,
                        help="whole runs, each ratio then the median over them")
    parser.add_argument("--combine", nargs="+", metavar="RESULTS",
                        help="report the median of these saved runs instead of measuring")
    parser.add_argument("--quick", action="store_true",
                        help=f"a short look: {QUICK[0]} rounds (long cells: those that fit in "
                             f"{QUICK[2]} s, at least {QUICK[1]}), exit status 0")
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
