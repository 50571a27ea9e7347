# SPDX-License-Identifier: MIT
"""One whole run of the bench report: every pair of the case tables timed by the benchmark binary
on one CPU, the ratios gathered into tables, each routine's time per call, the whole-run
instruction count and the machine, as plain data that saved_runs.py writes and combines.

Start at measure(): it plans the pairs (cases.plan), runs the short ones and the large ones in a
pass each through Bench, and turns the results into tables. Terms: a whole run is one process
of the report (several are combined into each figure); a pass is one call of the benchmark
binary (interleave.run); settings are (rounds, least rounds, budget in seconds per placement);
medians are each routine's time per call at each placement, keyed by cases.name()."""

import os
import platform
import statistics
import time

import interleave
from busy import BUSY, busy_jiffies, busy_warning, cpu_times
from cases import GOALS, LARGE, QUICK, QUICK_LARGEST, goal_ratio, name, plan
from instruction_count import whole_run
from machine import machine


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
