#!/usr/bin/env python3
"""Holds copyArrayAlt's fast paths in place by instruction counts (callgrind), which a busy
machine cannot change: each case is one arrangement that one fast path serves, and the ratio of
copyArrayAlt's instructions to copyArray's must stay within its bounds.

The C library's memcpy and memmove would switch to `rep movsb` for long copies, which callgrind
counts per byte; the run turns that off, so their counts reflect the vector code they run."""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

REPEATS = 100

# (name, n, d, lowest ratio, highest ratio, must not call out). d is A's start minus B's; 0 puts
# the arrays apart. The bounds leave room for the C library's SSE2 code on machines without AVX2.
CASES = [
    # Up to 64 elements, loads and stores in registers, no call.
    ("Short", 8, 0, 0.0, 0.8, True),
    ("ShortOverlapBackward", 48, -4, 0.0, 0.8, True),
    # B one to three elements after A: chunk by chunk in order, so that no load waits on the
    # straddling stores of the previous such shift. About the loop's instructions, more than the
    # path above; the floor holds it in place.
    ("ShortShift", 48, -1, 0.75, 0.9, True),
    # B's first element repeated from registers; the loop goes element by element.
    ("RepeatOne", 64, 1, 0.0, 0.6, True),
    # A period of 20 built in registers. It runs about as many instructions as the vectorised
    # loop, whose loads straddle two earlier stores and stall; the period copy runs twice as many.
    ("RepeatFive", 64, 5, 0.0, 1.4, True),
    # Distance a multiple of 4, up to 32 elements: the loop itself, inlined.
    ("ShortMultipleOfFour", 16, 4, 0.0, 1.2, True),
    # Distance 4 or 8 from 32 elements on: the period's chunks stored from registers.
    ("RepeatEight", 64, 8, 0.0, 1.0, True),
    # Other multiples of 4 from 32 elements on: the loop again, out of line.
    ("MultipleOfFour", 64, 16, 0.0, 1.35, True),
    # Every period copied from B's first d elements: more instructions than the loop, but no
    # load waits on a recent store. The floor holds the path in place: the loop's count is 1.0.
    ("Periods", 64, 9, 1.6, 3.0, True),
    # Long forward overlap: doubling block copies.
    ("LongForward", 100000, 64, 0.0, 0.75, False),
    # Long copies where the order is unobservable: memmove.
    ("LongDisjoint", 4096, 0, 0.0, 0.75, False),
]

# The same for the 32-byte paths, counted on the start-up choice (--driver) where the CPU has
# AVX2 (valgrind runs AVX2); CASES above count the baseline (--baseline-driver).
WIDE_CASES = [
    # From 33 elements, head and tail in 32-byte registers: half the baseline's moves.
    ("WideShort", 64, -16, 0.0, 0.7, True),
    # Periods of up to 16 elements built once, then only stored, 32 bytes a store: below 1024
    # elements from A on, lanes fixed at compile time; beyond, aligned, their lanes permuted at
    # run time (the floor holds that in place: from A on, the count is 0.30).
    ("WideRepeatShort", 200, 7, 0.0, 0.58, True),
    ("WideRepeatOne", 1024, 1, 0.0, 0.12, True),
    ("WideRepeatFive", 1024, 5, 0.0, 0.42, True),
    ("WideRepeatThirteen", 1024, 13, 0.36, 0.8, True),
    # Longer distances up to 128: whole periods from registers loaded once, then (past 256
    # elements) from far back in A, four aligned registers a pass; beyond 128, each register
    # from B + x mod d at first. No memcpy blocks.
    ("WidePeriods", 1024, 33, 0.0, 0.5, True),
    ("WideOffsets", 4096, 200, 0.0, 0.4, True),
    ("WideFar", 100000, 64, 0.0, 0.45, True),
]


def has_avx2():
    try:
        with open("/proc/cpuinfo") as f:
            return any(line.startswith("flags") and " avx2" in line for line in f)
    except OSError:
        return False


def count(valgrind, driver, routine, n, d):
    """Returns the instructions executed inside `routine` (callees included) and the names of
    the functions outside the program that it called."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, GLIBC_TUNABLES="glibc.cpu.x86_rep_movsb_threshold=4294967295")
        subprocess.run([valgrind, "--tool=callgrind", f"--callgrind-out-file={out}",
                        "--compress-strings=no", "--compress-pos=no",
                        f"--toggle-collect={routine}(*", driver, routine, str(n), str(d),
                        str(REPEATS)], env=env, check=True, capture_output=True)
        total = None
        callees = set()
        current = obj = callee_obj = None
        with open(out) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if line.startswith(("summary:", "totals:")):
                    total = int(line.split()[1])
                elif key == "ob":
                    obj = value
                elif key == "fn":
                    current = value
                elif key == "cob":
                    callee_obj = value
                elif key == "cfn":
                    # A call that leaves the program's own code (into the C library).
                    if current.startswith(routine + "(") or current.startswith("(anonymous"):
                        if callee_obj not in (None, obj):
                            callees.add(value)
                    callee_obj = None
        if total is None:
            raise RuntimeError("callgrind wrote no total")
        return total, callees


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--valgrind", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--baseline-driver", help="the driver over the baseline-only routines")
    args = parser.parse_args()

    cases = [(case, args.baseline_driver or args.driver) for case in CASES]
    if has_avx2():
        cases += [(case, args.driver) for case in WIDE_CASES]
    else:
        print("No AVX2 on this CPU: the wide cases are skipped.")
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for (name, n, d, *_), driver in cases:
            for routine in ("copyArray", "copyArrayAlt"):
                jobs[name, routine] = pool.submit(count, args.valgrind, driver, routine, n, d)

    failed = 0
    print(f"{'case':20} {'n':>7} {'d':>4} {'copyArray':>11} {'copyArrayAlt':>13} {'ratio':>6}  bounds")
    for (name, n, d, low, high, leaf), _ in cases:
        loop, _ = jobs[name, "copyArray"].result()
        alt, callees = jobs[name, "copyArrayAlt"].result()
        ratio = alt / loop
        problems = []
        if not low <= ratio <= high:
            problems.append(f"ratio outside [{low}, {high}]")
        if leaf and callees:
            problems.append("calls " + ", ".join(sorted(callees)))
        failed += bool(problems)
        print(f"{name:20} {n:7} {d:4} {loop // REPEATS:11} {alt // REPEATS:13} {ratio:6.2f}  "
              f"[{low}, {high}]{' no call' if leaf else ''}  {'; '.join(problems) or 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
