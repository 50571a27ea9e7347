#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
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

# Where a case's path runs, besides copyArrayAlt itself: the kernels of the program it enters
# (out-of-line functions of main.cpp, by name) and "libc" for a call into the C library (memcpy or
# memmove). A case fails unless the set is exactly this, so a kernel removed or a threshold moved
# across a case shows even where the instruction count would not.
INLINE = ()
WIDE = ("copyWide",)
PATTERN_BLOCKS = ("fillPattern", "fillByBlocks", "libc")
PERIOD_BLOCKS = ("fillByPeriods", "fillByBlocks", "libc")
WIDE_PATTERN_FAR = WIDE + ("fillPattern", "handOver")
WIDE_PERIODS_FAR = WIDE + ("fillByPeriods", "handOver")


def bounds(gnu, clang):
    """The bounds of a case from its measured ratios: about a quarter either way."""
    return {"GNU-12": (round(gnu * 0.75, 3), round(gnu * 1.25, 3)),
            "Clang-14": (round(clang * 0.75, 3), round(clang * 1.25, 3))}


# (name, n, d, bounds, runs). d is A's start minus B's; 0 puts the arrays apart. The bounds are
# per compiler (its CMake id and major version: each vectorises the loop its own way, Clang
# copying overlapping arrays element by element), from the ratio of copyArrayAlt's instructions
# to the loop's measured on this code. One case per kernel on each side of each threshold it
# owns, and the long runs past the hand-over for every distance class.
CASES = [
    # Fewer than 4 elements: element by element.
    ("Tiny", 3, 0, bounds(0.633, 0.743), INLINE),
    # No forward overlap up to kShortMax (64): head and tail registers; beyond, memmove.
    ("Short", 8, 0, bounds(0.806, 0.478), INLINE),
    ("ShortSixteen", 16, 0, bounds(0.717, 0.509), INLINE),
    ("ShortMost", 64, 0, bounds(0.632, 0.803), INLINE),
    ("PastShort", 65, 0, bounds(0.703, 0.905), ("libc",)),
    ("ShortOverlapBackward", 48, -4, bounds(0.779, 0.361), INLINE),
    # B one to three elements after A, above 16 elements: the in-order shift, inline.
    ("ShiftBelow", 16, -1, bounds(0.717, 0.386), INLINE),
    ("Shift", 17, -1, bounds(0.755, 0.61), INLINE),
    ("ShiftThree", 48, -3, bounds(0.791, 0.519), INLINE),
    ("ShiftMost", 64, -1, bounds(0.783, 0.505), INLINE),
    ("PastShift", 65, -1, bounds(0.703, 0.372), ("libc",)),
    # Distance a multiple of 4 up to kLoopMax (32): the loop chunk by chunk, inline.
    ("LoopFour", 32, 4, bounds(0.833, 0.711), INLINE),
    ("LoopTwelve", 32, 12, bounds(0.833, 0.711), INLINE),
    ("PastLoopFour", 33, 4, bounds(2.12, 1.22), ("fillPattern",)),
    ("PastLoopTwelve", 33, 12, bounds(1.15, 0.595), INLINE),
    # Distances up to 8: pattern registers, up to one block (16) only those stored, then block by
    # block up to the hand-over (512), then doubling blocks.
    ("PatternOne", 8, 1, bounds(0.917, 1.27), ("fillPattern",)),
    ("PatternBlock", 16, 5, bounds(2.39, 1.6), ("fillPattern",)),
    ("PatternBlocks", 17, 5, bounds(2.74, 1.84), ("fillPattern",)),
    ("PatternEight", 64, 8, bounds(1.41, 0.718), ("fillPattern",)),
    ("PatternSeven", 512, 7, bounds(0.623, 0.309), ("fillPattern",)),
    ("PatternHandOver", 513, 7, bounds(0.705, 0.35), PATTERN_BLOCKS),
    ("PatternLong", 20000, 3, bounds(0.081, 0.147), PATTERN_BLOCKS),
    # Distances 9 to 64 up to 128 elements: each period's registers loaded once, inline.
    ("PeriodsNine", 64, 9, bounds(1, 0.505), INLINE),
    ("PeriodsInline", 128, 33, bounds(0.849, 0.37), INLINE),
    ("PeriodsWidest", 128, 64, bounds(0.591, 0.254), INLINE),
    # Beyond: the same out of line, periods above 64 copied register by register, doubling
    # blocks past the hand-over.
    ("PeriodsOutOfLine", 129, 33, bounds(1.02, 0.475), ("fillByPeriods",)),
    ("PeriodsLongDistance", 128, 65, bounds(1.15, 0.481), ("fillByPeriods",)),
    ("PeriodsBeforeHandOver", 512, 9, bounds(0.736, 0.34), ("fillByPeriods",)),
    ("PeriodsHandOver", 513, 9, bounds(0.801, 0.378), PERIOD_BLOCKS),
    ("PeriodsLong", 20000, 9, bounds(0.325, 0.148), PERIOD_BLOCKS),
    ("PeriodsLongFar", 20000, 100, bounds(0.341, 0.151), PERIOD_BLOCKS),
    ("PeriodsLongBlocks", 20000, 1000, bounds(0.317, 0.145), PERIOD_BLOCKS),
    ("LongDisjoint", 4096, 0, bounds(0.309, 0.645), ("libc",)),
]

# The same for the 32-byte tree, counted on the start-up choice (--driver) where the CPU has AVX2
# (valgrind runs AVX2); CASES above count the baseline (--baseline-driver).
WIDE_CASES = [
    # Up to 16 elements the baseline tree runs; from kWideMin (17) the 32-byte one.
    ("WideBelow", 16, 0, bounds(0.696, 0.566), INLINE),
    ("WideShort", 17, 0, bounds(0.849, 0.618), WIDE),
    ("WideShortMost", 64, -16, bounds(0.528, 0.257), WIDE),
    ("WidePastShort", 65, 0, bounds(0.747, 0.986), WIDE + ("libc",)),
    # B one to seven elements after A: the 16-byte in-order shift; eight, head and tail.
    ("WideShift", 48, -7, bounds(0.837, 0.57), WIDE),
    ("WidePastShift", 48, -8, bounds(0.605, 0.304), WIDE),
    ("WideLoopFour", 32, 4, bounds(0.955, 0.807), WIDE),
    ("WidePastLoopFour", 33, 4, bounds(1.3, 0.744), WIDE + ("fillRepeat",)),
    # Distances up to 16: pattern registers (lane permutes of B's first 8 elements, above 8 of
    # its first and last 8), up to one block (32) only those stored, then block by block up to
    # the hand-over (256); past it, out of line, one head register, then aligned: a cycle of up
    # to 15 registers (lcm(d, 8) / 8 of 1, 2, 3, 5, 7, 9, 11, 13 or 15) loaded once and only
    # stored, other cycles four registers a pass from far back.
    ("WidePatternBlock", 32, 5, bounds(1.27, 0.789), WIDE + ("fillPattern",)),
    ("WidePatternBlocks", 33, 5, bounds(1.38, 0.868), WIDE + ("fillPattern",)),
    ("WidePatternNine", 64, 9, bounds(1.25, 0.644), WIDE + ("fillPattern",)),
    ("WidePatternFifteen", 128, 15, bounds(0.699, 0.354), WIDE + ("fillPattern",)),
    ("WidePatternBeforeHandOver", 256, 7, bounds(0.477, 0.242), WIDE + ("fillPattern",)),
    ("WidePatternPastHandOver", 512, 5, bounds(0.453, 0.207), WIDE_PATTERN_FAR),
    ("WidePatternHandOver", 1024, 7, bounds(0.334, 0.139), WIDE_PATTERN_FAR),
    ("WidePatternLong", 20000, 3, bounds(0.052, 0.072), WIDE_PATTERN_FAR),
    ("WidePatternLongNine", 20000, 9, bounds(0.174, 0.065), WIDE_PATTERN_FAR),
    # d dividing 16: the pattern's lo and hi registers themselves, four a pass, then from far
    # back past the hand-over.
    ("WideRepeatOne", 24, 1, bounds(0.607, 0.946), WIDE + ("fillRepeat",)),
    ("WideRepeatEight", 64, 8, bounds(0.84, 0.426), WIDE + ("fillRepeat",)),
    ("WideRepeatSixteen", 128, 16, bounds(0.511, 0.265), WIDE + ("fillRepeat",)),
    ("WideRepeatBeforeHandOver", 256, 2, bounds(0.098, 0.2), WIDE + ("fillRepeat",)),
    ("WideRepeatLong", 20000, 4, bounds(0.181, 0.083), WIDE + ("fillRepeat", "handOver")),
    ("WideRepeatLongSixteen", 20000, 16, bounds(0.181, 0.082), WIDE + ("fillRepeat", "handOver")),
    # Distances 17 to 64 up to 128 elements: period registers loaded once, inline; beyond, out
    # of line, from far back past the hand-over: a cycle of 3 registers (d = 24) only stored, one
    # of 4 (d = 32) and longer ones four registers a pass.
    ("WidePeriods", 64, 17, bounds(0.868, 0.411), WIDE),
    ("WidePeriodsInline", 128, 33, bounds(0.559, 0.262), WIDE),
    ("WidePeriodsOutOfLine", 129, 33, bounds(0.751, 0.369), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLongDistance", 128, 65, bounds(0.882, 0.418), WIDE + ("fillByPeriods",)),
    ("WidePeriodsBeforeHandOver", 256, 33, bounds(0.523, 0.244), WIDE + ("fillByPeriods",)),
    ("WidePeriodsPastHandOver", 512, 33, bounds(0.53, 0.232), WIDE_PERIODS_FAR),
    ("WidePeriodsHandOver", 1024, 33, bounds(0.442, 0.19), WIDE_PERIODS_FAR),
    ("WidePeriodsLongCycle", 20000, 24, bounds(0.208, 0.072), WIDE_PERIODS_FAR),
    ("WidePeriodsLongPastCycle", 20000, 32, bounds(0.355, 0.15), WIDE_PERIODS_FAR),
    ("WidePeriodsLong", 20000, 33, bounds(0.355, 0.15), WIDE_PERIODS_FAR),
    ("WidePeriodsLongFar", 20000, 100, bounds(0.358, 0.151), WIDE_PERIODS_FAR),
    ("WidePeriodsLongWhole", 20000, 1000, bounds(0.356, 0.15), WIDE_PERIODS_FAR),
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
    known = sorted({c for *_, limits, _ in CASES + WIDE_CASES for c in limits})
    if any(compiler not in limits for *_, limits, _ in CASES + WIDE_CASES):
        return f"no bounds for {compiler} (bounds exist for {', '.join(known)})"
    changed = [f for f in flags.split() if f.startswith(CODE_FLAGS)]
    if changed:
        return f"CMAKE_CXX_FLAGS change the code the bounds were measured on: {' '.join(changed)}"
    return None


KERNEL = "(anonymous namespace)::"


def count(valgrind, driver, routine, n, d):
    """Returns the instructions executed inside `routine` (callees included) and where they ran:
    the program's own functions besides `routine` (by name) and "libc" for the C library."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, GLIBC_TUNABLES="glibc.cpu.x86_rep_movsb_threshold=4294967295")
        subprocess.run([valgrind, "--tool=callgrind", f"--callgrind-out-file={out}",
                        "--compress-strings=no", "--compress-pos=no",
                        f"--toggle-collect={routine}(*", driver, routine, str(n), str(d),
                        str(REPEATS)], env=env, check=True, capture_output=True)
        total = None
        runs = set()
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
                    # A call from the routine or one of its kernels: into the C library, or into
                    # another kernel (named without its namespace and template arguments).
                    if current.startswith(routine + "(") or KERNEL in current:
                        if callee_obj not in (None, obj):
                            runs.add("libc")
                        elif KERNEL in value:
                            runs.add(value.split(KERNEL)[1].split("<")[0].split("(")[0])
                    callee_obj = None
        if total is None:
            raise RuntimeError("callgrind wrote no total")
        return total, runs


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
    print(f"{'case':26} {'n':>6} {'d':>5} {'copyArray':>10} {'copyArrayAlt':>12} {'ratio':>7}  "
          "bounds, runs in")
    for (name, n, d, limits, where), _ in cases:
        low, high = limits[compiler]
        loop, _ = jobs[name, "copyArray"].result()
        alt, runs = jobs[name, "copyArrayAlt"].result()
        ratio = alt / loop
        problems = []
        if not low <= ratio <= high:
            problems.append(f"ratio outside [{low}, {high}]")
        if runs != set(where):
            problems.append("runs in " + (", ".join(sorted(runs)) or "copyArrayAlt alone"))
        failed += bool(problems)
        print(f"{name:26} {n:6} {d:5} {loop // REPEATS:10} {alt // REPEATS:12} {ratio:7.3f}  "
              f"[{low}, {high}], {'+'.join(where) or 'inline'}  {'; '.join(problems) or 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
