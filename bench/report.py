#!/usr/bin/env python3
"""Runs the copy benchmark and prints the ratios that the copy routines are held to, then the
program's whole-run instruction count against a C program that prints the same two lines.
Exits 1 when a goal is missed."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

MI = 1 << 20

# (label, measured case, baseline case, "min" ratio of throughputs or "max" ratio of times, bound)
GOALS = [
    *[(f"disjoint n={n}: alt / memmove", f"Disjoint/n:{n}/copyArrayAlt", f"Disjoint/n:{n}/memmove",
       "min", 0.9) for n in (64, 4096, MI)],
    *[(f"A before B, d={d}, n={n}: alt / memmove", f"Backward/d:{d}/n:{n}/copyArrayAlt",
       f"Backward/d:{d}/n:{n}/memmove", "min", 0.9) for d in (1, 64) for n in (4096, MI)],
    *[(f"forward d={d}, n=1M: alt / disjoint memmove", f"Forward/d:{d}/n:{MI}/copyArrayAlt",
       f"Disjoint/n:{MI}/memmove", "min", 0.5) for d in (8, 64)],
    *[(f"forward d={d}, n=1M: alt / loop", f"Forward/d:{d}/n:{MI}/copyArrayAlt",
       f"Forward/d:{d}/n:{MI}/copyArray", "min", 2.0) for d in (1, 3)],
    *[(f"disjoint n={n}: alt time / loop time", f"Disjoint/n:{n}/copyArrayAlt",
       f"Disjoint/n:{n}/copyArray", "max", 1.1) for n in (3, 7)],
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


def run_benchmark(binary, out, repetitions, min_time):
    # One CPU for the whole run: no migrations between the cases being compared.
    cpu = max(os.sched_getaffinity(0))
    subprocess.run(["taskset", "-c", str(cpu), binary, f"--benchmark_out={out}", "--benchmark_out_format=json",
                    f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
                    "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=true"], check=True)
    with open(out) as f:
        data = json.load(f)
    medians = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    return data["context"], medians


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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--benchmark", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--repetitions", type=int, default=40)
    parser.add_argument("--min-time", default="0.02")
    args = parser.parse_args()

    context, medians = run_benchmark(args.benchmark, args.out, args.repetitions, args.min_time)
    missed = 0
    print(f"\nRatios of medians, {args.repetitions} interleaved repetitions, "
          f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz:")
    print(f"{'case':48} {'ratio':>7}  goal")
    for label, measured, baseline, kind, bound in GOALS:
        m, b = medians[measured], medians[baseline]
        if kind == "min":
            ratio = m["bytes_per_second"] / b["bytes_per_second"]
            ok = ratio >= bound
        else:
            ratio = m["real_time"] / b["real_time"]
            ok = ratio <= bound
        missed += not ok
        sign = ">=" if kind == "min" else "<="
        print(f"{label:48} {ratio:7.2f}  {sign} {bound}  {'met' if ok else 'MISSED'}")

    program, baseline = whole_run(args.program)
    ratio = program / baseline
    ok = ratio <= 1.0
    missed += not ok
    print(f"\nWhole run (callgrind instructions): program {program}, C printf program {baseline}, "
          f"ratio {ratio:.2f}  <= 1.0  {'met' if ok else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
