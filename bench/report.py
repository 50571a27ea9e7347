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
missed."""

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
# The peer is a strong one (pattern registers by lane permutes from B's first d elements, whole
# periods a step, far copies past 256 elements) that may write up to 8 elements past A + n: up to
# 256 elements it is as fast as copyArrayAlt on average, faster in a third of the cells. The bounds
# hold the means where they stand; no cell has one.
PEER_REGIONS = [
    ("n <= 256", lambda n, d: n <= 256, 0.9, None),
    ("n >= 1024", lambda n, d: n >= 1024, 1.05, None),
]
# The routines' machine code, built as the library builds them, with each compiler found.
TEXT_COMPILERS = ["g++", "clang++"]
TEXT_FLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-falign-functions=64",
              "-DBOUNDED_COPY_ROUTINES_ONLY"]
TEXT_MAX = 16 * 1024
# Sizes from 16K on copy for microseconds to milliseconds per call: they run in a pass of their
# own.
LARGE = 16384
# A quick look: (rounds, least rounds, budget in seconds per placement), and its largest n: the
# 16M row, whose cells each copy 64 MB per call, took 21 of a quick run's 28 s here, so a quick
# look leaves it out and spends the time on more whole runs instead.
QUICK = (101, 5, 0.01)
QUICK_LARGEST = MI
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


# The C library's memmove: glibc 2.36 picks one of its variants once, at start-up, by the CPU's
# usable features (checked here by breaking in gdb where dlsym's memmove points, with
# GLIBC_TUNABLES=glibc.cpu.hwcaps masking features): AVX-512F with AVX-512VL takes
# __memmove_avx512_unaligned_erms, 64-byte registers, unless the C library prefers no AVX-512 (its
# Prefer_No_AVX512, set by default on Intel CPUs other than the Xeon Phi, or by the tunable), in
# which case AVX-512VL takes the EVEX-encoded 32-byte variant; AVX2 alone the 32-byte AVX one;
# below that a 16-byte SSSE3 or SSE2 one.
# AMD's core by CPU family (25 is Zen 3, or Zen 4 where it has AVX-512).
AMD_CORES = {23: "Zen, Zen+ or Zen 2", 26: "Zen 5"}


def parse_cpuinfo(text):
    """The first CPU's vendor, family, model, model name and flags, from /proc/cpuinfo's text;
    missing fields empty (family and model None)."""
    fields = {}
    for line in text.splitlines():
        key, colon, value = line.partition(":")
        if not colon:
            if fields:
                break  # the first CPU's block ends at its blank line
            continue
        fields.setdefault(key.strip(), value.strip())
    number = lambda key: int(fields[key]) if fields.get(key, "").isdigit() else None
    return {"vendor": fields.get("vendor_id", ""), "family": number("cpu family"),
            "model": number("model"), "name": fields.get("model name", ""),
            "flags": set(fields.get("flags", "").split())}


def vector_widths(flags):
    """The x86 vector extensions of those the routines and memmove choose between that `flags`
    has."""
    return [label for label, flag in (("SSE2", "sse2"), ("AVX2", "avx2"), ("AVX-512", "avx512f"))
            if flag in flags]


def prefers_no_avx512(cpu, diagnostics=None):
    """Whether glibc prefers its 32-byte variants to AVX-512 ones: as the dynamic linker's
    --list-diagnostics reports it when `diagnostics` holds that text, else by glibc 2.36's
    default (on Intel CPUs other than the Xeon Phi, whose AVX-512ER marks it)."""
    match = re.search(r"^x86\.cpu_features\.preferred\.Prefer_No_AVX512=(0x[0-9a-f]+)",
                      diagnostics or "", re.M)
    if match:
        return int(match.group(1), 16) != 0
    return cpu["vendor"] == "GenuineIntel" and "avx512er" not in cpu["flags"]


def memmove_variant(cpu, no_avx512):
    """The memmove variant glibc 2.36 picks for `cpu` and its register width in bytes."""
    flags = cpu["flags"]
    erms = "_erms" if "erms" in flags else ""
    if "avx512f" in flags and not no_avx512:
        if "avx512vl" in flags:
            return f"__memmove_avx512_unaligned{erms}", 64
        return "__memmove_avx512_no_vzeroupper", 64
    if "avx2" in flags:
        if "avx512vl" in flags:
            return f"__memmove_evex_unaligned{erms}", 32
        if "rtm" in flags:
            return "__memmove_avx_unaligned_erms_rtm", 32
        return f"__memmove_avx_unaligned{erms}", 32
    return "__memmove_ssse3" if "ssse3" in flags else f"__memmove_sse2_unaligned{erms}", 16


def machine_label(cpu, no_avx512):
    """One line naming the CPU, its vector widths and the widths memmove and copyArrayAlt use."""
    if not cpu["vendor"]:
        return f"{cpu['name'] or 'unknown CPU'} (not x86-64: memmove's width not known)"
    family = cpu["family"]
    core = ""
    if cpu["vendor"] == "AuthenticAMD" and family == 25:
        core = " (Zen 4)" if "avx512f" in cpu["flags"] else " (Zen 3)"
    elif cpu["vendor"] == "AuthenticAMD" and family in AMD_CORES:
        core = f" ({AMD_CORES[family]})"
    variant, width = memmove_variant(cpu, no_avx512)
    alt = 32 if "avx2" in cpu["flags"] else 16
    widths = "/".join(vector_widths(cpu["flags"])) or "no SSE2"
    return (f"{cpu['name'] or 'unknown CPU'}, {cpu['vendor']} family {family} model "
            f"{cpu['model']}{core}; {widths}; memmove {width}-byte "
            f"({variant.removeprefix('__memmove_')}), copyArrayAlt {alt}-byte")


def dynamic_linker_diagnostics():
    """What the dynamic linker reports of the CPU features the C library uses (glibc 2.33 and
    later: --list-diagnostics), or "" where there is none."""
    for linker in ("/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"):
        if os.access(linker, os.X_OK):
            try:
                return subprocess.run([linker, "--list-diagnostics"], capture_output=True,
                                      text=True, timeout=10).stdout
            except (OSError, subprocess.SubprocessError):
                pass
    return ""


def machine():
    """The machine the figures come from: {"label": the CPU, its vector widths and memmove's
    width, as machine_label gives it, "text": the label with the CPU count and the C library}."""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = parse_cpuinfo(f.read())
    except OSError:
        cpu = parse_cpuinfo("")
    if not cpu["name"]:
        cpu["name"] = platform.processor() or platform.machine()
    label = machine_label(cpu, prefers_no_avx512(cpu, dynamic_linker_diagnostics()))
    libc = " ".join(platform.libc_ver())
    return {"label": label, "text": f"{label}; {os.cpu_count()} CPUs, {libc}"}


def machine_of(results):
    """The results' machine as machine() gives it (runs saved before it named the vector widths
    hold a plain text)."""
    named = results["machine"]
    return named if isinstance(named, dict) else {"label": named, "text": named}


def on_machine(results):
    """The line under each table that names the machine its figures come from."""
    return f"  (on {machine_of(results)['label']}, {results['date']})"


def measure(args, progress, prefix=""):
    """One whole run: every pair, the short ones (n < 16K) in the main pass, the others in a pass
    of their own. Returns its tables, the per-call times the pictures draw and the settings, as
    plain data that several runs can be combined from."""
    settings = QUICK if args.quick else (args.rounds, interleave.LEAST_ROUNDS, interleave.BUDGET)
    bench = Bench(args.benchmark, progress, settings, prefix)
    tables = plan(bench.routines)
    pairs = [pair for table in tables.values() for pair in table.values()
             if (not args.sizes or pair[0] in args.sizes)
             and not (args.quick and pair[0] > QUICK_LARGEST)]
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


def spread(values):
    """How far apart the runs' values of one figure lie: the largest minus the smallest (0 for
    one run)."""
    return max(values) - min(values) if values else 0.0


def undecided(value, values, reference):
    """Whether the runs leave `value` undecided against `reference` (1.0 or a goal): their
    spread is larger than the difference, or there is only one run, which cannot show how far
    a whole process moves it."""
    return len(values) < 2 or spread(values) > abs(value - reference)


def decision(value, values, reference, against):
    """"" where the runs decide `value` against `reference`, else why not, for a report line."""
    if not undecided(value, values, reference):
        return ""
    if len(values) < 2:
        return ", undecided (one run)"
    return (f", undecided (spread {spread(values):.3f} > {abs(value - reference):.3f} from "
            f"{against})")


def figure(values):
    """A figure over the runs and the text of its runs: the median and, for several runs, each
    run's value and their spread."""
    value = statistics.median(values)
    runs = (f" (runs {' '.join(f'{v:.2f}' for v in values)}, spread {spread(values):.2f})"
            if len(values) > 1 else "")
    return value, runs


def faster(value, values, lower_is_faster):
    """What a ratio says against 1.0: copyArrayAlt faster or slower than the other side, or
    undecided where the runs' spread is larger than its difference from 1.0."""
    undecided_text = decision(value, values, 1.0, "1.0")
    if undecided_text:
        return undecided_text[2:]
    return "copyArrayAlt faster" if (value < 1) == lower_is_faster else "copyArrayAlt slower"


def check_regions(title, key, results, runs, regions, upper):
    """Prints a table's regions: the mean (the median of the runs' geometric means, with each
    run's and their spread) against 1.0 and against its bound, each marked undecided where the
    spread is larger than the difference, and the worst cell against its bound (upper bounds
    when `upper`, else lower), and the same code's mean over the region's cells of the
    same-code rows. Returns the bounds missed."""
    table, same = results[key], results["same"]
    if key == "limit":
        same = {cell: 1 / r for cell, r in same.items()}
    ok = (lambda value, bound: value <= bound) if upper else (lambda value, bound: value >= bound)
    sign = "<=" if upper else ">="
    per_run = [region_means(run[key], regions) for run in runs]
    same_means = region_means(same, regions)
    missed = 0
    print(f"\n{title}\n{on_machine(results)}")
    for label, member, mean_bound, cell_bound in regions:
        cells = {cell: r for cell, r in table.items() if member(*cell)}
        if not cells:
            continue
        values = [m[label] for m in per_run if label in m]
        mean, of_runs = figure(values)
        line = f"  {label}: mean {mean:.2f}{of_runs}: {faster(mean, values, upper)}"
        if mean_bound is not None:
            missed += not ok(mean, mean_bound)
            line += (f"; {sign} {mean_bound} {verdict(ok(mean, mean_bound))}"
                     f"{decision(mean, values, mean_bound, 'the goal')}")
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


def check_goals(results, runs):
    """Prints the single ratios against memmove and the loop, each the median of the runs with
    their spread, marked undecided against 1.0 and against the goal where the spread is larger
    than the difference; returns the misses."""
    missed = 0
    print(f"\n{'case':48} {'ratio':>7} {'spread':>6}  goal\n{on_machine(results)}")
    for goal in (goal for goal in GOALS if goal[0] in results["goals"]):
        label, _, _, kind, bound = goal
        values = [run["goals"][label] for run in runs if label in run["goals"]]
        ratio = statistics.median(values)
        line = f"{label:48} {ratio:7.2f} {spread(values) if len(values) > 1 else 0:6.2f}  "
        # A throughput ratio ("min") is above 1 where copyArrayAlt is faster, a time ratio below.
        against_one = faster(ratio, values, kind == "max")
        if bound is None:
            print(f"{line}reported; {against_one}")
        else:
            ok = goal_met(goal, ratio)
            missed += not ok
            sign = ">=" if kind == "min" else "<="
            # A goal of 1.0 is already the verdict against 1.0.
            print(f"{line}{sign} {bound}  {verdict(ok)}{decision(ratio, values, bound, 'the goal')}"
                  + (f"; {against_one}" if bound != 1.0 else ""))
    return missed


def check_text(sizes, results):
    """Prints the routines' machine code size per compiler against its bound; returns the
    misses."""
    missed = 0
    print(f"\n{'routines machine code (.text, ' + ' '.join(TEXT_FLAGS[1:4]) + ')':56} "
          f"{'bytes':>6}  goal\n{on_machine(results)}")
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


def past_memmove(limit):
    """Why copyArrayAlt can pass memmove, with this run's figures where it measured them:
    memmove on disjoint arrays is the C library's fastest copy of n elements, not a bound on
    a copy that reads fewer of them or makes no call."""
    def span(member):
        cells = [r for (n, d), r in limit.items() if member(n, d)]
        if not cells:
            return ""
        return f" (in this run: {min(cells):.2f} to {max(cells):.2f} times its throughput)"
    return ("memmove on disjoint arrays is the C library's fastest copy of n elements, not a "
            "limit: copyArrayAlt passes it where it does less work. A forward overlap reads only "
            "B's first d elements and repeats them from registers, where a disjoint copy reads all "
            f"n, so long forward copies can run faster{span(lambda n, d: 0 < d < n and n >= LARGE)}"
            "; short copies are done inline in copyArrayAlt's own body, with no call into the C "
            "library and its choice among sizes, so up to 32 elements disjoint or A before B can "
            f"run faster{span(lambda n, d: d <= 0 and n <= 32)}. ")


def wrapped_title(fig, title):
    """The title in 9-point lines no wider than the figure's axes."""
    width = int(fig.get_size_inches()[0] * 11.5)
    return "\n".join(textwrap.fill(line, width) for line in title.split("\n"))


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
    ax.set_title(wrapped_title(fig, title), fontsize=9)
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
    """Draws the grid and memmove heatmaps and the throughput plot, each titled with `title`
    (the date and machine) and captioned with why copyArrayAlt can pass memmove."""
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
            f"placements in a cache line\n{title}", False, 4, past_memmove(limit) + BLANK_CELLS)
    heatmap(plt, pictures[1], limit, LIMIT_N, LIMIT_D,
            "copyArrayAlt throughput / memmove throughput (above 1: faster), geometric mean over "
            "four placements in a cache line\nHatched, d > 0: memmove cannot give this result "
            "(A repeating B's first d elements); the ratio is against memmove\non disjoint arrays "
            f"of the same n and placement, the C library's copy, not a choice a caller has\n"
            f"{title}", True, 2,
            "Hatched columns (forward overlap, 0 < d < n): the loop's result there differs from "
            "memmove's, which copies as if B were read whole first; the hatched cells compare "
            "with memmove on disjoint arrays. Unhatched columns: memmove on the same arrays, "
            "which gives the loop's result. " + past_memmove(limit) + BLANK_CELLS,
            lambda n, d: 0 < d < n)

    fig, axes = plt.subplots(2, 4, figsize=(15, 7.6), sharex=True, sharey=True)
    plotted = []
    missing = []
    # Sizes the run left out whole (a quick look's 16M row, --sizes) are said once, not per point.
    measured = {int(key.split("/")[0][2:]) for key in medians}
    for ax, d in zip(axes.flat, THROUGHPUT_D):
        # memmove's result differs from the loop's on forward overlap: its line is always the
        # disjoint copy, the reference that the others are measured against.
        for routine, at, style, label in (
                ("copyArray", d, "o-", "copyArray (the loop)"),
                ("copyArrayAlt", d, "s-", "copyArrayAlt"),
                ("memmove", 0, "^--", "memmove, disjoint (reference)")):
            sizes = [n for n in LIMIT_N if n > d and n in measured]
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
    fig.suptitle(wrapped_title(fig, "Throughput against size: each point the geometric mean over "
                               "four placements of the time per call, the median over the "
                               f"rounds\n{title}"), fontsize=9)
    loop_missing = sorted({(d, n) for routine, d, n in missing if routine == "copyArray"})
    others_missing = sorted({(routine, d, n) for routine, d, n in missing
                             if routine != "copyArray"})
    left_out = [size_label(n) for n in LIMIT_N if n not in measured]
    caption = ("Each panel starts above its d: a forward overlap of d needs n > d (at n <= d the "
               "arrays do not overlap in what is copied), so no routine has a point there. "
               "memmove always copies disjoint arrays of the same n: on a forward overlap its "
               "result differs from the loop's, so its line is a reference, not an "
               "alternative. " + past_memmove(limit))
    if loop_missing:
        caption += ("copyArray left out (not measured in this run, which timed only some sizes): "
                    + ", ".join(f"d={distance(d)} n={size_label(n)}" for d, n in loop_missing)
                    + ". ")
    else:
        caption += "copyArray has every point above d in every panel; none is left out. "
    if left_out:
        caption += f"Sizes this run did not measure at all: {', '.join(left_out)}. "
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
            f"; {machine_of(results)['text']}.")
    if quick:
        text = (f"QUICK RUN: a short look up to n = {size_label(QUICK_LARGEST)}, too noisy to hold "
                "goals to (exit status 0). " + text)
    return text


def region_of(table, member):
    """The geometric mean of `table`'s cells that `member` selects, or None."""
    cells = [r for (n, d), r in table.items() if member(n, d)]
    return geomean(cells) if cells else None


def extreme_cell(table, member, pick):
    """The cell of `table` that `pick` (min or max) takes among those `member` selects, or None."""
    cells = [cell for cell in table if member(*cell)]
    return pick(cells, key=table.get) if cells else None


def cell_text(cell):
    return f"n = {size_label(cell[0])}, d = {distance(cell[1])}" if cell else "no cell"


def which_rows(results):
    """The rows of the "Which to use" table, as the README has them: (label, the figure of one
    run, or None where the run lacks it). A cell picked as the slowest or lowest is picked on
    the combined results, and each run's figure is that cell's; a range's ends are each run's
    own."""
    slowest = extreme_cell(results["grid"], lambda n, d: n <= 64, max)
    goal = lambda label: lambda run: run["goals"].get(label)
    cell = lambda key, at: lambda run: run[key].get(at)
    far_forward = lambda n, d: d > 0 and n >= 1024
    return [
        ("the loop's time: forward overlap, n <= 64 (mean)",
         lambda run: region_of(run["grid"], lambda n, d: n <= 64 and d > 0)),
        ("the loop's time: disjoint or A before B, n <= 64 (mean)",
         lambda run: region_of(run["grid"], lambda n, d: n <= 64 and d <= 0)),
        ("the loop's time: disjoint n = 3", goal("disjoint n=3: alt time / loop time")),
        ("the loop's time: disjoint n = 7", goal("disjoint n=7: alt time / loop time")),
        ("the loop's time: n = 8, d = 1", cell("grid", (8, 1))),
        (f"the loop's time: slowest cell up to 64 elements ({cell_text(slowest)})",
         cell("grid", slowest)),
        ("the loop's time: n >= 128 (mean)",
         lambda run: region_of(run["grid"], lambda n, d: n >= 128)),
        ("the loop's throughput: forward d = 1, n = 1M",
         goal("forward d=1, n=1M: alt / loop")),
        ("the loop's throughput: forward d = 3, n = 1M",
         goal("forward d=3, n=1M: alt / loop")),
        ("memmove's throughput: disjoint n = 32", cell("limit", (32, 0))),
        ("memmove's throughput: disjoint or A before B, n <= 256 (mean)",
         lambda run: region_of(run["limit"], lambda n, d: d <= 0 and n <= 256)),
        ("memmove's throughput: disjoint n = 4096",
         goal("disjoint n=4096: alt / memmove")),
        ("memmove's throughput: disjoint n = 1M", goal(f"disjoint n={MI}: alt / memmove")),
        ("memmove's disjoint throughput: forward overlap, n >= 1024, lowest cell",
         lambda run: min((r for c, r in run["limit"].items() if far_forward(*c)), default=None)),
        ("memmove's disjoint throughput: forward overlap, n >= 1024, highest cell",
         lambda run: max((r for c, r in run["limit"].items() if far_forward(*c)), default=None)),
    ]


def which_to_use(results, runs):
    """Prints this machine's "Which to use" table: the README's rows, each figure the median of
    the runs with their spread, which routine it says is faster and whether the runs decide
    that (undecided where the spread is larger than the figure's difference from 1.0)."""
    print(f"\nWhich to use, on this machine: {machine_of(results)['label']}, {results['date']}; "
          f"each figure the median of {len(runs)} whole run(s), spread the largest minus the "
          "smallest run:")
    print(f"{'copyArrayAlt over':72} {'value':>5} {'spread':>6}")
    for label, of_run in which_rows(results):
        values = [v for v in map(of_run, runs) if v is not None]
        if not values:
            print(f"{label:72}     -         not measured in this run")
            continue
        value = statistics.median(values)
        lower_is_faster = "time" in label.split(":")[0]
        print(f"{label:72} {value:5.2f} {spread(values):6.2f}  "
              f"{faster(value, values, lower_is_faster)}")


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
    parser = argparse.ArgumentParser(description=__doc__)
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
