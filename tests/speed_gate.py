#!/usr/bin/env python3
"""Holds copyArrayAlt's fast paths in place by instruction counts (callgrind), which a busy
machine cannot change: each case is one arrangement that one fast path serves, and the ratio of
copyArrayAlt's instructions to copyArray's must stay within its bounds.

The C library's memcpy and memmove would switch to `rep movsb` for long copies, which callgrind
counts per byte; the run turns that off, so their counts reflect the vector code they run.

The bounds are per compiler and hold for the build types they were measured on; any other build
(another build type, a compiler without bounds, flags that change the code) is skipped, with the
reason printed and exit code 77."""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

REPEATS = 100
SKIP = 77  # the exit code CTest reads as a skipped test

# The build types whose code the bounds were measured on: at other optimisation levels both
# routines compile to different code (Debug's loop is not vectorised, copyArrayAlt's register
# paths become calls), so no ratio says anything there.
BUILD_TYPES = ("Release",)

# Flags that change the code the bounds were measured on.
CODE_FLAGS = ("-O", "-m", "-flto", "-fprofile")

# What a path may call: nothing, or the C library (memcpy or memmove), without which it is not
# that path however few its instructions.
LEAF, CALLS = "no call", "calls the C library"

# (name, n, d, {compiler: (lowest ratio, highest ratio)}, LEAF or CALLS). d is A's start minus
# B's; 0 puts the arrays apart. A compiler is its CMake id and major version: each
# vectorises the loop its own way (Clang copies overlapping arrays element by element, GCC in
# chunks when the distance allows), so each has bounds of its own. The bounds leave room for the
# C library's SSE2 code on machines without AVX2 (Clang's long disjoint copy then counts more
# instructions than its loop: the call holds that path in place).
CASES = [
    # Up to 64 elements, loads and stores in registers, no call.
    ("Short", 8, 0, {"GNU-12": (0.0, 0.8), "Clang-14": (0.0, 0.65)}, LEAF),
    ("ShortOverlapBackward", 48, -4, {"GNU-12": (0.0, 0.8), "Clang-14": (0.0, 0.7)}, LEAF),
    # B one to three elements after A: chunk by chunk in order, so that no load waits on the
    # straddling stores of the previous such shift. More instructions than the path above; the
    # floor holds it in place.
    ("ShortShift", 48, -1, {"GNU-12": (0.75, 0.9), "Clang-14": (0.48, 0.65)}, LEAF),
    # B's first element repeated from registers; the loop goes element by element.
    ("RepeatOne", 64, 1, {"GNU-12": (0.0, 0.6), "Clang-14": (0.0, 0.7)}, LEAF),
    # A period of 20 built in registers. Under GCC it runs about as many instructions as the
    # vectorised loop, whose loads straddle two earlier stores and stall; the period copy runs
    # twice as many.
    ("RepeatFive", 64, 5, {"GNU-12": (0.0, 1.4), "Clang-14": (0.0, 0.6)}, LEAF),
    # Distance a multiple of 4, up to 32 elements: the loop itself, inlined.
    ("ShortMultipleOfFour", 16, 4, {"GNU-12": (0.0, 1.2), "Clang-14": (0.0, 1.45)}, LEAF),
    # Distance 4 or 8 from 32 elements on: the period's chunks stored from registers.
    ("RepeatEight", 64, 8, {"GNU-12": (0.0, 1.0), "Clang-14": (0.0, 0.6)}, LEAF),
    # Other multiples of 4 from 32 elements on: the loop again, out of line.
    ("MultipleOfFour", 64, 16, {"GNU-12": (0.0, 1.35), "Clang-14": (0.0, 1.3)}, LEAF),
    # Every period copied from B's first d elements: more instructions than the loop, but no
    # load waits on a recent store. The floor holds the path in place: it lies above the loop
    # (1.0) and above the loop out of line behind copyArrayAlt's choice (the case above).
    ("Periods", 64, 9, {"GNU-12": (1.6, 3.0), "Clang-14": (1.24, 1.6)}, LEAF),
    # Long forward overlap: doubling block copies.
    ("LongForward", 100000, 64, {"GNU-12": (0.0, 0.75), "Clang-14": (0.0, 0.4)}, CALLS),
    # Long copies where the order is unobservable: memmove.
    ("LongDisjoint", 4096, 0, {"GNU-12": (0.0, 0.75), "Clang-14": (0.0, 1.4)}, CALLS),
]

# The same for the 32-byte paths, counted on the start-up choice (--driver) where the CPU has
# AVX2 (valgrind runs AVX2); CASES above count the baseline (--baseline-driver).
WIDE_CASES = [
    # From 33 elements, head and tail in 32-byte registers: half the baseline's moves.
    ("WideShort", 64, -16, {"GNU-12": (0.0, 0.7), "Clang-14": (0.0, 0.54)}, LEAF),
    # Periods of up to 16 elements built once, then only stored, 32 bytes a store: below 1024
    # elements from A on, lanes fixed at compile time; beyond, aligned, their lanes permuted at
    # run time (the floor holds that in place: from A on, the count is 0.30).
    ("WideRepeatShort", 200, 7, {"GNU-12": (0.0, 0.58), "Clang-14": (0.0, 0.32)}, LEAF),
    ("WideRepeatOne", 1024, 1, {"GNU-12": (0.0, 0.12), "Clang-14": (0.0, 0.14)}, LEAF),
    ("WideRepeatFive", 1024, 5, {"GNU-12": (0.0, 0.42), "Clang-14": (0.0, 0.17)}, LEAF),
    ("WideRepeatThirteen", 1024, 13, {"GNU-12": (0.36, 0.8), "Clang-14": (0.16, 0.25)}, LEAF),
    # Longer distances up to 128: whole periods from registers loaded once, then (past 256
    # elements) from far back in A, four aligned registers a pass; beyond 128, each register
    # from B + x mod d at first. No memcpy blocks.
    ("WidePeriods", 1024, 33, {"GNU-12": (0.0, 0.5), "Clang-14": (0.0, 0.35)}, LEAF),
    ("WideOffsets", 4096, 200, {"GNU-12": (0.0, 0.4), "Clang-14": (0.0, 0.32)}, LEAF),
    ("WideFar", 100000, 64, {"GNU-12": (0.0, 0.45), "Clang-14": (0.0, 0.3)}, LEAF),
    # Up to 128 elements, distances 17 to 64: each period a head-and-tail copy of B's first d
    # elements, no call (the period registers above count 1.76 here).
    ("WidePeriodCopies", 64, 33, {"GNU-12": (0.0, 1.4), "Clang-14": (0.0, 0.95)}, LEAF),
]


def has_avx2():
    try:
        with open("/proc/cpuinfo") as f:
            return any(line.startswith("flags") and " avx2" in line for line in f)
    except OSError:
        return False


def unjudged(compiler, build_type, flags):
    """Returns why this build's code cannot be judged, or None."""
    if build_type not in BUILD_TYPES:
        return (f"a {build_type or 'plain (no build type)'} build; the bounds hold for "
                f"{', '.join(BUILD_TYPES)} builds, whose code they were measured on")
    known = sorted({c for *_, bounds, _ in CASES + WIDE_CASES for c in bounds})
    if any(compiler not in bounds for *_, bounds, _ in CASES + WIDE_CASES):
        return f"no bounds for {compiler} (bounds exist for {', '.join(known)})"
    changed = [f for f in flags.split() if f.startswith(CODE_FLAGS)]
    if changed:
        return f"CMAKE_CXX_FLAGS change the code the bounds were measured on: {' '.join(changed)}"
    return None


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
    parser.add_argument("--compiler", required=True,
                        help="CMake compiler id and version, e.g. GNU-12.2.0")
    parser.add_argument("--build-type", default="")
    parser.add_argument("--flags", default="", help="the build's CMAKE_CXX_FLAGS")
    args = parser.parse_args()

    compiler_id, _, version = args.compiler.partition("-")
    compiler = f"{compiler_id}-{version.split('.')[0]}"
    reason = unjudged(compiler, args.build_type, args.flags)
    if reason:
        print(f"Speed gate skipped: {reason}.")
        return SKIP

    cases = [(case, args.baseline_driver or args.driver) for case in CASES]
    if has_avx2():
        cases += [(case, args.driver) for case in WIDE_CASES]
    else:
        print("No AVX2 on this CPU: the wide cases are skipped.")

    jobs = {}
    workers = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for (name, n, d, *_), driver in cases:
            for routine in ("copyArray", "copyArrayAlt"):
                jobs[name, routine] = pool.submit(count, args.valgrind, driver, routine, n, d)

    failed = 0
    print(f"{compiler} {args.build_type} build; instructions per call:")
    print(f"{'case':20} {'n':>7} {'d':>4} {'copyArray':>11} {'copyArrayAlt':>13} {'ratio':>6}  "
          "bounds")
    for (name, n, d, bounds, calls), _ in cases:
        low, high = bounds[compiler]
        loop, _ = jobs[name, "copyArray"].result()
        alt, callees = jobs[name, "copyArrayAlt"].result()
        ratio = alt / loop
        problems = []
        if not low <= ratio <= high:
            problems.append(f"ratio outside [{low}, {high}]")
        if calls == LEAF and callees:
            problems.append("calls " + ", ".join(sorted(callees)))
        if calls == CALLS and not callees:
            problems.append("no call into the C library")
        failed += bool(problems)
        print(f"{name:20} {n:7} {d:4} {loop // REPEATS:11} {alt // REPEATS:13} {ratio:6.2f}  "
              f"[{low}, {high}], {calls}  {'; '.join(problems) or 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
