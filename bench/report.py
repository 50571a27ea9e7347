#!/usr/bin/env python3
"""Runs the copy benchmark and prints what the copy routines are held to: the grid of
copyArrayAlt / copyArray time ratios over sizes and distances with its three region means and
its worst cell, the table of copyArrayAlt's throughput against the machine's copy limit (memmove)
with its bounds and means, the table against an LZ-style decoder's over-copying match copy, the
other ratios against memmove and the loop, the routines' machine code size and the program's
whole-run instruction count against a C program printing the same two lines. A cell that misses
its bound is measured again, longer, before it counts. With matplotlib it also draws heatmaps of
the grid and the limit table and a throughput plot with memmove as the limit line.

It shows its progress as it goes (one redrawn line on a terminal, else a plain line at most every
--progress-interval seconds), warns when the other CPUs were busy while it measured, can take each
ratio as the median of several whole runs (--runs, or --combine of saved runs), and with --quick
takes a short look: fewer, shorter repetitions, no second measurements and no verdict on the
exit status. Otherwise it exits 1 when a goal is missed."""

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
# The over-copying match copy (which may write past A + n) against copyArrayAlt, on the limit
# table's cells: its time over copyArrayAlt's, every cell at least PEER_FLOOR and each region's
# geometric mean at least its bound.
PEER_FLOOR = 0.85
PEER_MEANS = [
    ("n <= 128", lambda n, d: n <= 128, 1.0),
    ("n = 256 to 4096", lambda n, d: 256 <= n <= 4096, 1.0),
    ("n >= 16K", lambda n, d: n >= 16384, 1.0),
]
# The routines' machine code, built as the library builds them, with each compiler found.
TEXT_COMPILERS = ["g++", "clang++"]
TEXT_FLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-falign-functions=64",
              "-DBOUNDED_COPY_ROUTINES_ONLY"]
TEXT_MAX = 16 * 1024
# Cells that miss their bound are measured again with these (repetitions, seconds each).
AGAIN_GRID = (40, "0.1")
AGAIN_LIMIT = (10, "0.04")
# Sizes from 16K on (five digits or more) copy for microseconds to milliseconds per call and
# spread little: they run in a pass of their own, with fewer repetitions.
SMALL, LARGE = "^n:[0-9]{1,4}/", "^n:[0-9]{5,}/"
# A quick look: (repetitions, repetitions from 16K on, seconds each).
QUICK = (5, 3, "0.002")
# The other CPUs' busy share above which the figures are flagged: on a shared machine whole runs
# of the same code then swing by up to 2x at small sizes.
BUSY = 0.1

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
    """Runs the benchmark binary on one CPU, the highest it may use, so that the cases being
    compared never migrate, and keeps track of how busy the other CPUs were."""

    def __init__(self, binary, progress, prefix=""):
        self.binary = binary
        self.progress = progress
        self.prefix = prefix
        self.cpu = max(os.sched_getaffinity(0))
        self.busy = self.total = 0

    def cases(self, pattern):
        listed = subprocess.run([self.binary, f"--benchmark_filter={pattern}",
                                 "--benchmark_list_tests=true"], check=True, text=True,
                                capture_output=True).stdout.split()
        return len(listed)

    def run(self, label, pattern, repetitions, min_time):
        """Runs the cases that `pattern` selects as `repetitions` rounds, each over every case
        once in a random order, and returns each case's median time and throughput."""
        cases = self.cases(pattern)
        samples = {}
        before = cpu_times()
        self.progress.start(f"{self.prefix}{label}", cases * repetitions)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "round.json")
            for _ in range(repetitions):
                self.round(pattern, min_time, out)
                with open(out) as f:
                    for b in json.load(f)["benchmarks"]:
                        samples.setdefault(b["run_name"], []).append(b)
        self.progress.finish()
        busy, total = busy_jiffies(before, cpu_times(), self.cpu)
        self.busy += busy
        self.total += total
        if total and busy / total > BUSY:
            print(busy_warning(busy / total), flush=True)
        return {key: {field: statistics.median(run[field] for run in runs)
                      for field in ("real_time", "bytes_per_second")}
                for key, runs in samples.items()}

    def round(self, pattern, min_time, out):
        command = ["taskset", "-c", str(self.cpu), self.binary, f"--benchmark_filter={pattern}",
                   f"--benchmark_out={out}", "--benchmark_out_format=json",
                   "--benchmark_repetitions=1", f"--benchmark_min_time={min_time}",
                   "--benchmark_enable_random_interleaving=true", "--benchmark_color=false"]
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            errors = []
            reader = threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True)
            reader.start()
            for line in process.stdout:
                if line.startswith("n:"):
                    self.progress.step()
            reader.join()
        if process.returncode != 0:
            sys.stderr.write("".join(errors))
            raise subprocess.CalledProcessError(process.returncode, command)

    def share(self):
        return self.busy / self.total if self.total else None


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def ratios(medians, rows, columns, measured, baseline, field, placements):
    """For each cell (n, d) with d < n whose cases were all measured, the geometric mean over
    the placements of measured(n, d)'s field over baseline(n, d)'s."""
    table = {}
    for n in rows:
        for d in columns:
            pairs = [(name(*measured(n, d), at), name(*baseline(n, d), at)) for at in placements]
            if d < n and all(m in medians and b in medians for m, b in pairs):
                table[n, d] = geomean([medians[m][field] / medians[b][field] for m, b in pairs])
    return table


def grid_ratios(medians):
    return ratios(medians, GRID_N, GRID_D, lambda n, d: (n, d, "copyArrayAlt"),
                  lambda n, d: (n, d, "copyArray"), "real_time", [LINE_STARTS])


def limit_ratios(medians):
    """copyArrayAlt's throughput over memmove's, for d > 0 memmove on disjoint arrays of the same
    n and placement, as the geometric mean over the placements."""
    return ratios(medians, LIMIT_N, LIMIT_D, lambda n, d: (n, d, "copyArrayAlt"),
                  lambda n, d: (n, min(d, 0), "memmove"), "bytes_per_second", PLACEMENTS)


def peer_ratios(medians):
    """The match copy's time over copyArrayAlt's, as the geometric mean over the placements;
    empty where the match copy was not measured (a CPU without AVX2)."""
    return ratios(medians, LIMIT_N, LIMIT_D, lambda n, d: (n, d, "matchCopy"),
                  lambda n, d: (n, d, "copyArrayAlt"), "real_time", PLACEMENTS)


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


def measure_again(bench, label, cells, pattern, ratios_of, medians, runs):
    """Runs the benchmarks that `pattern` selects again, longer. Returns the medians with theirs
    replaced, so that each ratio comes from one run, and the line that says which cells were
    measured again, with their ratios before and after."""
    if not cells:
        return medians, "no cell measured again"
    repetitions, min_time = runs
    before = ratios_of(medians)
    medians = {**medians, **bench.run(f"measuring again: {label}", pattern, repetitions,
                                      min_time)}
    after = ratios_of(medians)
    return medians, textwrap.fill(
        f"{len(cells)} cells measured again, {repetitions} repetitions of {min_time} s (marked "
        "*), before -> after: " + ", ".join(f"n={size_label(n)} d={distance(d)} "
                                            f"{before[n, d]:.2f} -> {after[n, d]:.2f}"
                                            for n, d in cells), 100)


def goal_ratio(goal, medians):
    """Returns the goal's ratio: of throughputs for a "min" goal, of times for a "max" one."""
    _, measured, baseline, kind, _ = goal
    m, b = medians[name(*measured)], medians[name(*baseline)]
    if kind == "min":
        return m["bytes_per_second"] / b["bytes_per_second"]
    return m["real_time"] / b["real_time"]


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
    """One whole run: every case, then, unless it is a quick look, the cells that miss their
    bounds measured again. Returns its ratios, the medians the pictures draw and what was
    measured again, as plain data that several runs can be combined from."""
    bench = Bench(args.benchmark, progress, prefix)
    small, large = SMALL, LARGE
    if args.sizes:
        pattern = lambda sizes: f"^n:({'|'.join(map(str, sizes))})/" if sizes else None
        small = pattern([n for n in args.sizes if n < 16384])
        large = pattern([n for n in args.sizes if n >= 16384])
    medians = {}
    if small:
        medians.update(bench.run(f"main pass (n <= 4096, {args.repetitions} rounds)", small,
                                 args.repetitions, args.min_time))
    if large:
        medians.update(bench.run(f"large sizes (n >= 16K, {args.large_repetitions} rounds)",
                                 large, args.large_repetitions, args.min_time))
    grid_over, limit_under, peer_under = [], [], []
    lines = {}
    grid, limit, peer = grid_ratios(medians), limit_ratios(medians), peer_ratios(medians)
    if not args.quick:
        # A cell that misses its bound is measured again, longer, before it counts: the grid's
        # two routines at line starts, copyArrayAlt and its memmove or match copy at every
        # placement.
        # placement. Each table's second measurement starts from the first run's medians, so that
        # every ratio comes from one run.
        grid_over = [cell for cell, r in grid.items() if r > NOISE]
        again, lines["grid"] = measure_again(
            bench, "grid", grid_over, cells_filter(grid_over, "0,0", "copyArray|copyArrayAlt"),
            grid_ratios, medians, AGAIN_GRID)
        grid = grid_ratios(again)
        any_at = "[0-9]+,[0-9]+"
        limit_under = [cell for cell, r in limit.items()
                       if limit_floor(*cell) and r < limit_floor(*cell)]
        pattern = (cells_filter(limit_under, any_at, "copyArrayAlt") + "|" +
                   cells_filter({(n, min(d, 0)) for n, d in limit_under}, any_at, "memmove"))
        again, lines["limit"] = measure_again(bench, "limit table", limit_under, pattern,
                                              limit_ratios, medians, AGAIN_LIMIT)
        limit = limit_ratios(again)
        peer_under = [cell for cell, r in peer.items() if r < PEER_FLOOR]
        again, lines["peer"] = measure_again(
            bench, "match copy table", peer_under,
            cells_filter(peer_under, any_at, "copyArrayAlt|matchCopy"), peer_ratios, medians,
            AGAIN_LIMIT)
        peer = peer_ratios(again)
    goals = {goal[0]: goal_ratio(goal, medians) for goal in GOALS
             if name(*goal[1]) in medians and name(*goal[2]) in medians}
    goals_missing = [g for g in GOALS
                     if not args.quick and g[0] in goals and not goal_met(g, goals[g[0]])]
    if goals_missing:
        pattern = "^(" + "|".join(name(*goal[i]) for goal in goals_missing for i in (1, 2)) + ")$"
        goal_medians = {**medians, **bench.run("measuring again: single ratios", pattern,
                                               *AGAIN_GRID)}
        lines["goals"] = textwrap.fill(
            f"{len(goals_missing)} measured again, {AGAIN_GRID[0]} repetitions of "
            f"{AGAIN_GRID[1]} s (marked *), before -> after: " + ", ".join(
                f"{goal[0]} {goals[goal[0]]:.2f} -> {goal_ratio(goal, goal_medians):.2f}"
                for goal in goals_missing), 100)
        goals.update({goal[0]: goal_ratio(goal, goal_medians) for goal in goals_missing})
    program, baseline = whole_run(args.program, progress, f"{prefix}whole run under callgrind")
    return {
        "grid": grid, "limit": limit, "peer": peer,
        "goals": goals, "medians": medians, "whole_run": [program, baseline],
        "again": {"grid": grid_over, "limit": limit_under, "peer": peer_under,
                  "goals": [goal[0] for goal in goals_missing]},
        "lines": lines, "busy": bench.share(), "machine": machine(),
        "date": time.strftime("%Y-%m-%d"),
        "libc": " ".join(platform.libc_ver()),
        "settings": [args.repetitions, args.large_repetitions, args.min_time, args.quick],
    }


TABLES = ("grid", "limit", "peer")


def save(results, path):
    """Writes one run's results as JSON, table cells keyed "n,d"."""
    data = dict(results)
    for table in TABLES:
        data[table] = {f"{n},{d}": r for (n, d), r in results[table].items()}
    data["again"] = {key: [list(cell) if isinstance(cell, tuple) else cell for cell in cells]
                     for key, cells in results["again"].items()}
    with open(path, "w") as f:
        json.dump(data, f)


def load(path):
    with open(path) as f:
        data = json.load(f)
    for table in TABLES:
        data[table] = {tuple(map(int, key.split(","))): r for key, r in data[table].items()}
    data["again"] = {key: [tuple(cell) if isinstance(cell, list) else cell for cell in cells]
                     for key, cells in data["again"].items()}
    return data


def combine(runs):
    """Several whole runs as one: each ratio, median and count the median over the runs, the
    cells measured again in any run marked, the busiest run's share of the other CPUs."""
    if len(runs) == 1:
        return {**runs[0], "runs": 1}
    first = runs[0]
    combined = {table: {cell: statistics.median(run[table][cell] for run in runs)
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
    combined["again"] = {key: sorted({cell for run in runs for cell in run["again"][key]})
                         for key in first["again"]}
    combined["lines"] = {key: "\n".join(textwrap.fill(f"run {k}: " + " ".join(run["lines"][key]
                                                                           .split()), 100)
                                        for k, run in enumerate(runs, 1) if key in run["lines"])
                         for key in first["lines"]}
    shares = [run["busy"] for run in runs if run["busy"] is not None]
    combined["busy"] = max(shares) if shares else None
    for key in ("machine", "date", "libc", "settings"):
        combined[key] = first[key]
    combined["runs"] = len(runs)
    return combined


def verdict(ok):
    return "met" if ok else "MISSED"


def check_grid(ratios):
    """Prints the grid's region means and worst cell against their bounds; returns the misses."""
    missed = 0
    print(f"\n{'region':56} {'mean':>6}  goal")
    for label, member, bound in REGIONS:
        cells = [r for (n, d), r in ratios.items() if member(n, d)]
        if not cells:
            continue
        mean = geomean(cells)
        missed += mean > bound
        print(f"{label:56} {mean:6.2f}  <= {bound}  {verdict(mean <= bound)}")
    if not ratios:
        return missed
    worst = max(ratios, key=ratios.get)
    ok = ratios[worst] <= NOISE
    missed += not ok
    print(f"{f'worst cell: n={worst[0]}, d={distance(worst[1])}':56} "
          f"{ratios[worst]:6.2f}  <= {NOISE}  {verdict(ok)}")
    return missed


def check_floors(ratios, groups, floor_of):
    """Prints each group's lowest cell against its floor; returns the groups with a cell below."""
    missed = 0
    for label, member in groups:
        cells = [cell for cell in ratios if member(cell)]
        if not cells:
            continue
        worst = min(cells, key=ratios.get)
        below = sum(ratios[cell] < floor_of(*cell) for cell in cells)
        missed += below > 0
        print(f"{label + ': lowest cell':56} {ratios[worst]:6.2f}  >= {floor_of(*worst)}  "
              f"{verdict(not below)}  (n={size_label(worst[0])} d={distance(worst[1])}; {below} "
              f"of {len(cells)} cells below)")
    return missed


def check_means(ratios, means):
    """Prints each region's geometric mean against its least bound; returns the misses."""
    missed = 0
    for label, member, bound in means:
        cells = [r for (n, d), r in ratios.items() if member(n, d)]
        if not cells:
            continue
        mean = geomean(cells)
        missed += mean < bound
        print(f"{label + ': geometric mean':56} {mean:6.2f}  >= {bound}  {verdict(mean >= bound)}")
    return missed


def check_limit(ratios):
    """Prints the limit table's lowest cells and means against their bounds; returns the
    misses."""
    print(f"\n{'against the limit':56} {'ratio':>6}  goal")
    groups = [(f"forward overlap, n = {n}" if n < 1024 else f"forward overlap, n >= {n}",
               lambda cell, n=n: cell[1] > 0 and limit_floor(*cell) == limit_floor(n, 1))
              for n, _ in FORWARD_FLOORS]
    groups.append(("disjoint or A before B (d <= 0), every n", lambda cell: cell[1] <= 0))
    return check_floors(ratios, groups, limit_floor) + check_means(ratios, LIMIT_MEANS)


def check_peer(ratios):
    """Prints the match copy table's lowest cell and region means; returns the misses."""
    print(f"\n{'against the match copy (its time / alt time)':56} {'ratio':>6}  goal")
    return (check_floors(ratios, [("every cell", lambda cell: True)], lambda n, d: PEER_FLOOR) +
            check_means(ratios, PEER_MEANS))


def check_goals(ratios, again):
    """Prints the single ratios against memmove and the loop, those measured again marked *;
    returns the misses."""
    missed = 0
    print(f"\n{'case':48} {'ratio':>7}  goal")
    for goal in (goal for goal in GOALS if goal[0] in ratios):
        label, _, _, kind, bound = goal
        ratio = ratios[label]
        ok = goal_met(goal, ratio)
        missed += not ok
        mark = "*" if label in again else " "
        if bound is None:
            print(f"{label:48} {ratio:7.2f}{mark} reported")
        else:
            sign = ">=" if kind == "min" else "<="
            print(f"{label:48} {ratio:7.2f}{mark} {sign} {bound}  {verdict(ok)}")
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
            if points:
                # Colours by routine, so that a panel without one of them keeps the others'.
                color = f"C{('copyArray', 'copyArrayAlt', 'memmove').index(routine)}"
                ax.plot(*zip(*points), style, label=label, markersize=3, color=color)
                plotted += points
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title("disjoint" if d == 0 else f"forward overlap, d = {d}", fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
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
    axes[0, 0].legend(fontsize=8)
    fig.suptitle("Throughput against size (copyArrayAlt and memmove: geometric mean over four "
                 f"placements; copyArray: arrays on line starts)\n{title}", fontsize=9)
    fig.tight_layout()
    fig.savefig(pictures[2], dpi=110)
    plt.close(fig)
    print("\nPictures: " + ", ".join(pictures))



def describe(results):
    """What the figures are: repetitions, runs, machine, and whether it was a quick look."""
    repetitions, large, min_time, quick = results["settings"]
    runs = results["runs"]
    text = (f"Medians of {repetitions} interleaved repetitions of {min_time} s on one CPU (from "
            f"n = 16K on {large})" +
            (f"; each ratio the median of {runs} whole runs" if runs > 1 else "") +
            f"; {results['machine']}.")
    if quick:
        text = ("QUICK RUN: a short look, too noisy to hold goals to (nothing measured again, "
                "exit status 0). " + text)
    return text


def report(results, args):
    """Prints the tables and goals, draws the pictures; returns the goals missed."""
    print()
    print(textwrap.fill(describe(results), 100))
    print("copyArrayAlt time / copyArray time, arrays on cache line starts; rows n, columns d = "
          "A's start minus B's (disj = disjoint, negative = A before B):")
    print_table(results["grid"], GRID_N, GRID_D, results["again"]["grid"])
    print(results["lines"].get("grid", "no cell measured again"))
    print("\ncopyArrayAlt throughput / memmove throughput (for d > 0 memmove on disjoint arrays "
          "of the same n and placement), geometric mean over the placements (byte offsets of B, A "
          f"in a cache line) {', '.join(map(str, PLACEMENTS))}:")
    print_table(results["limit"], LIMIT_N, LIMIT_D, results["again"]["limit"])
    print(results["lines"].get("limit", "no cell measured again"))
    if results["peer"]:
        print("\nOver-copying match copy time / copyArrayAlt time (above 1: copyArrayAlt is "
              "faster), geometric mean over the same placements:")
        print_table(results["peer"], LIMIT_N, LIMIT_D, results["again"]["peer"])
        print(results["lines"].get("peer", "no cell measured again"))
    else:
        print("\nNo AVX2 on this CPU: the match copy, which needs it, was not measured.")
    busy = results["busy"]
    if busy is not None and busy > BUSY:
        print(busy_warning(busy))

    missed = check_grid(results["grid"]) + check_limit(results["limit"])
    if results["peer"]:
        missed += check_peer(results["peer"])
    missed += check_goals(results["goals"], results["again"]["goals"])
    if "goals" in results["lines"]:
        print(results["lines"]["goals"])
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
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--large-repetitions", type=int, default=10,
                        help="repetitions from n = 16K on")
    parser.add_argument("--min-time", default="0.01")
    parser.add_argument("--runs", type=int, default=1,
                        help="whole runs, each ratio then the median over them")
    parser.add_argument("--combine", nargs="+", metavar="RESULTS",
                        help="report the median of these saved runs instead of measuring")
    parser.add_argument("--quick", action="store_true",
                        help=f"a short look: {QUICK[0]} repetitions ({QUICK[1]} from n = 16K on) "
                             f"of {QUICK[2]} s, nothing measured again, exit status 0")
    parser.add_argument("--sizes", type=lambda text: [int(n) for n in text.split(",")],
                        help="only these copy counts, comma-separated (a part of the tables)")
    parser.add_argument("--progress-interval", type=float, default=10.0,
                        help="seconds between progress lines when the output is not a terminal")
    args = parser.parse_args()
    if args.quick:
        args.repetitions, args.large_repetitions, args.min_time = QUICK
    if min(args.repetitions, args.large_repetitions) < 2:
        parser.error("medians need at least 2 repetitions")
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
    missed = report(combine(runs), args)
    quick = any(run["settings"][3] for run in runs)
    print(f"\nBenchmark runs and report: {time.monotonic() - started:.0f} s; "
          f"{missed} goal(s) missed" +
          ("; a quick run, so the exit status does not depend on them." if quick else "."))
    return 0 if quick or not missed else 1


if __name__ == "__main__":
    sys.exit(main())
