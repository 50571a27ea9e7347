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

# Where a case's path runs, besides copyArrayAlt itself: the kernels of the program it enters
# (out-of-line functions of main.cpp, by name) and "libc" for a call into the C library (memcpy or
# memmove). A case fails unless the set is exactly this, so a kernel removed or a threshold moved
# across a case shows even where the instruction count would not.
INLINE = ()
WIDE = ("copyWide",)
PATTERN_BLOCKS = ("fillPattern", "fillByBlocks", "libc")
PERIOD_BLOCKS = ("fillByPeriods", "fillByBlocks", "libc")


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
    ("Tiny", 3, 0, bounds(0.633, 1.171), INLINE),
    # No forward overlap up to kShortMax (64): head and tail registers; beyond, memmove.
    ("Short", 8, 0, bounds(1.0, 0.63), INLINE),
    ("ShortSixteen", 16, 0, bounds(0.761, 0.792), INLINE),
    ("ShortMost", 64, 0, bounds(0.66, 1.324), INLINE),
    ("PastShort", 65, 0, bounds(0.72, 0.975), ("libc",)),
    ("ShortOverlapBackward", 48, -4, bounds(0.814, 0.595), INLINE),
    # B one to three elements after A, above 16 elements: the in-order shift, inline.
    ("ShiftBelow", 16, -1, bounds(0.761, 0.6), INLINE),
    ("Shift", 17, -1, bounds(0.792, 0.701), INLINE),
    ("ShiftThree", 48, -3, bounds(0.814, 0.563), INLINE),
    ("ShiftMost", 64, -1, bounds(0.802, 0.54), INLINE),
    ("PastShift", 65, -1, bounds(0.72, 0.401), ("libc",)),
    # Distance a multiple of 4 up to kLoopMax (32): the loop chunk by chunk, inline.
    ("LoopFour", 32, 4, bounds(1.076, 0.798), INLINE),
    ("LoopTwelve", 32, 12, bounds(1.076, 0.798), INLINE),
    ("PastLoopFour", 33, 4, bounds(2.151, 1.264), ("fillPattern",)),
    ("PastLoopTwelve", 33, 12, bounds(1.219, 0.95), INLINE),
    # Distances up to 8: pattern registers, up to one block (16) only those stored, then block by
    # block up to the hand-over (512), then doubling blocks.
    ("PatternOne", 8, 1, bounds(0.95, 1.396), ("fillPattern",)),
    ("PatternBlock", 16, 5, bounds(2.435, 1.686), ("fillPattern",)),
    ("PatternBlocks", 17, 5, bounds(2.774, 1.922), ("fillPattern",)),
    ("PatternEight", 64, 8, bounds(1.425, 0.748), ("fillPattern",)),
    ("PatternSeven", 512, 7, bounds(0.626, 0.313), ("fillPattern",)),
    ("PatternHandOver", 513, 7, bounds(0.708, 0.354), PATTERN_BLOCKS),
    ("PatternLong", 20000, 3, bounds(0.081, 0.147), PATTERN_BLOCKS),
    # Distances 9 to 64 up to 128 elements: each period's registers loaded once, inline.
    ("PeriodsNine", 64, 9, bounds(1.113, 0.792), INLINE),
    ("PeriodsInline", 128, 33, bounds(0.882, 0.643), INLINE),
    ("PeriodsWidest", 128, 64, bounds(0.624, 0.415), INLINE),
    # Beyond: the same out of line, periods above 64 copied register by register, doubling
    # blocks past the hand-over.
    ("PeriodsOutOfLine", 129, 33, bounds(1.021, 0.756), ("fillByPeriods",)),
    ("PeriodsLongDistance", 128, 65, bounds(1.161, 0.619), ("fillByPeriods",)),
    ("PeriodsBeforeHandOver", 512, 9, bounds(0.832, 0.546), ("fillByPeriods",)),
    ("PeriodsHandOver", 513, 9, bounds(0.889, 0.584), PERIOD_BLOCKS),
    ("PeriodsLong", 20000, 9, bounds(0.327, 0.154), PERIOD_BLOCKS),
    ("PeriodsLongFar", 20000, 100, bounds(0.341, 0.151), PERIOD_BLOCKS),
    ("PeriodsLongBlocks", 20000, 1000, bounds(0.317, 0.145), PERIOD_BLOCKS),
    ("LongDisjoint", 4096, 0, bounds(0.31, 0.647), ("libc",)),
]

# The same for the 32-byte tree, counted on the start-up choice (--driver) where the CPU has AVX2
# (valgrind runs AVX2); CASES above count the baseline (--baseline-driver).
WIDE_CASES = [
    # Up to 16 elements the baseline tree runs; from kWideMin (17) the 32-byte one.
    ("WideBelow", 16, 0, bounds(0.652, 0.849), INLINE),
    ("WideShort", 17, 0, bounds(0.849, 1.162), WIDE),
    ("WideShortMost", 64, -16, bounds(0.528, 0.48), WIDE),
    ("WidePastShort", 65, 0, bounds(0.756, 1.207), WIDE + ("libc",)),
    # B one to seven elements after A: the 16-byte in-order shift; eight, head and tail.
    ("WideShift", 48, -7, bounds(0.837, 0.69), WIDE),
    ("WidePastShift", 48, -8, bounds(0.605, 0.57), WIDE),
    ("WideLoopFour", 32, 4, bounds(1.333, 0.991), WIDE),
    ("WidePastLoopFour", 33, 4, bounds(1.37, 1.107), WIDE + ("fillPattern",)),
    # Distances up to 8: pattern registers, up to one block (32) only those stored, then block by
    # block up to the hand-over (256), then aligned: d dividing a block from the same registers,
    # others from far back.
    ("WidePatternOne", 24, 1, bounds(0.621, 1.217), WIDE + ("fillPattern",)),
    ("WidePatternBlock", 32, 5, bounds(1.288, 0.991), WIDE + ("fillPattern",)),
    ("WidePatternBlocks", 33, 5, bounds(1.342, 1.107), WIDE + ("fillPattern",)),
    ("WidePatternEight", 64, 8, bounds(0.943, 0.663), WIDE + ("fillPattern",)),
    ("WidePatternBeforeHandOver", 256, 7, bounds(0.468, 0.315), WIDE + ("fillPattern",)),
    ("WidePatternPastHandOver", 512, 5, bounds(0.47, 0.31), WIDE + ("fillPattern",)),
    ("WidePatternHandOver", 1024, 7, bounds(0.386, 0.281), WIDE + ("fillPattern",)),
    ("WidePatternLong", 20000, 3, bounds(0.076, 0.252), WIDE + ("fillPattern",)),
    ("WidePatternLongAligned", 20000, 4, bounds(0.181, 0.106), WIDE + ("fillPattern",)),
    # Distances 9 to 64 up to 128 elements: period registers loaded once, inline; beyond, out
    # of line, from far back past the hand-over.
    ("WidePeriodsNine", 64, 9, bounds(1.075, 0.639), WIDE),
    ("WidePeriodsSixteen", 128, 16, bounds(0.624, 0.312), WIDE),
    ("WidePeriods", 64, 17, bounds(1.047, 0.738), WIDE),
    ("WidePeriodsInline", 128, 33, bounds(0.699, 0.447), WIDE),
    ("WidePeriodsOutOfLine", 129, 33, bounds(0.845, 0.571), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLongDistance", 128, 65, bounds(0.946, 0.563), WIDE + ("fillByPeriods",)),
    ("WidePeriodsBeforeHandOver", 256, 33, bounds(0.587, 0.389), WIDE + ("fillByPeriods",)),
    ("WidePeriodsPastHandOver", 512, 33, bounds(0.497, 0.319), WIDE + ("fillByPeriods",)),
    ("WidePeriodsHandOver", 1024, 33, bounds(0.4, 0.274), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLongNine", 20000, 9, bounds(0.309, 0.23), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLong", 20000, 33, bounds(0.305, 0.23), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLongFar", 20000, 100, bounds(0.308, 0.23), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLongWhole", 20000, 1000, bounds(0.305, 0.23), WIDE + ("fillByPeriods",)),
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
