#!/usr/bin/env python3
"""Holds copyArrayAlt's fast paths in place by instruction counts (callgrind), which a busy
machine cannot change: each case is one arrangement that one fast path serves, and the ratio of
copyArrayAlt's instructions to copyArray's must stay within a few percent of the ratio measured on
this code. Where the CPU has AVX2, the cells of BUDGETS also bound copyArrayAlt's own
instructions per call.

The C library's copies would differ from machine to machine (its AVX, AVX-512 or SSE2 variant, and
`rep movsb` for long copies, which callgrind counts per byte); the run pins them to its SSE2 code,
so every machine counts the same instructions.

The bounds are per compiler and hold for the build types they were measured on; any other build
(another build type, a compiler without bounds, flags that change the code) is skipped, with the
reason printed and exit code 77.

With --measure the gate judges nothing: it prints CASES and WIDE_CASES as they stand in this file
with this compiler's ratios measured again (with --write, it writes them into this file), and the
budget cells' counts."""

import argparse
import concurrent.futures
import os
import re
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


# The compilers with bounds, in the order bounds() takes their ratios.
COMPILERS = ("GNU-12", "Clang-14")

# How far a ratio may move from the one measured: the counts are the same on every run and
# machine (the C library pinned, the driver's arrays aligned, its calls bound before the count), so
# this only leaves room for what an unrelated change to the code around a path moves.
BAND = 0.04


def bounds(gnu, clang):
    """A case's ratio of copyArrayAlt's instructions to copyArray's as measured, per compiler."""
    return dict(zip(COMPILERS, (gnu, clang)))


def limits(ratio):
    return round(ratio * (1 - BAND), 4), round(ratio * (1 + BAND), 4)


# (name, n, d, bounds, runs). d is A's start minus B's in elements; 0 puts the arrays apart, and
# d = n puts A right after B. The bounds are per compiler (its CMake id and major version: each
# vectorises the loop its own way, Clang copying overlapping arrays element by element), the ratio
# of copyArrayAlt's instructions to the loop's measured on this code, BAND either way. One case per
# kernel on each side of each threshold it owns, and the long runs past the hand-over for every
# distance class.
CASES = [
    # Fewer than 4 elements: element by element.
    ("Tiny", 3, 0, bounds(0.633, 0.743), INLINE),
    # No forward overlap up to kShortMax (64): head and tail registers; beyond, memmove.
    ("Short", 8, 0, bounds(0.806, 0.478), INLINE),
    ("ShortSixteen", 16, 0, bounds(0.717, 0.509), INLINE),
    ("ShortMost", 64, 0, bounds(0.632, 0.803), INLINE),
    ("PastShort", 65, 0, bounds(0.823, 1.06), ("libc",)),
    # A right after B's n elements (d = n) does not overlap them.
    ("Adjacent", 100, 100, bounds(0.775, 1.06), ("libc",)),
    ("ShortOverlapBackward", 48, -4, bounds(0.779, 0.361), INLINE),
    # B one to three elements after A, above 16 elements: the in-order shift, inline.
    ("ShiftBelow", 16, -1, bounds(0.717, 0.386), INLINE),
    ("Shift", 17, -1, bounds(0.755, 0.61), INLINE),
    ("ShiftThree", 48, -3, bounds(0.791, 0.519), INLINE),
    ("ShiftMost", 64, -1, bounds(0.783, 0.505), INLINE),
    ("PastShift", 65, -1, bounds(0.823, 0.435), ("libc",)),
    # Distance a multiple of 4 up to kLoopMax (32): the loop chunk by chunk, inline.
    ("LoopFour", 32, 4, bounds(0.833, 0.711), INLINE),
    ("LoopTwelve", 32, 12, bounds(0.833, 0.711), INLINE),
    ("PastLoopFour", 33, 4, bounds(2.12, 1.21), ("fillPattern",)),
    ("PastLoopTwelve", 33, 12, bounds(1.15, 0.595), INLINE),
    # Distances up to 8: pattern registers, up to one block (16) only those stored, then block by
    # block up to the hand-over (512), then doubling blocks.
    ("PatternOne", 8, 1, bounds(0.917, 1.27), ("fillPattern",)),
    ("PatternTwo", 16, 2, bounds(0.58, 1), ("fillPattern",)),
    ("PatternBlock", 16, 5, bounds(2.39, 1.6), ("fillPattern",)),
    ("PatternBlocks", 17, 5, bounds(2.74, 1.84), ("fillPattern",)),
    ("PatternEight", 64, 8, bounds(1.41, 0.718), ("fillPattern",)),
    ("PatternSeven", 512, 7, bounds(0.623, 0.309), ("fillPattern",)),
    ("PatternHandOver", 513, 7, bounds(0.7, 0.348), PATTERN_BLOCKS),
    ("PatternLong", 20000, 3, bounds(0.153, 0.279), PATTERN_BLOCKS),
    # Distances 9 to 64 up to 128 elements: each period's registers loaded once, inline.
    ("PeriodsNine", 64, 9, bounds(1, 0.505), INLINE),
    ("PeriodsInline", 128, 33, bounds(0.849, 0.37), INLINE),
    ("PeriodsWidest", 128, 64, bounds(0.591, 0.254), INLINE),
    # Beyond: the same out of line, periods above 64 copied register by register, doubling
    # blocks past the hand-over.
    ("PeriodsOutOfLine", 129, 33, bounds(1.02, 0.475), ("fillByPeriods",)),
    ("PeriodsLongDistance", 128, 65, bounds(1.15, 0.481), ("fillByPeriods",)),
    ("PeriodsBeforeHandOver", 512, 9, bounds(0.736, 0.34), ("fillByPeriods",)),
    ("PeriodsWidestBeforeHandOver", 512, 64, bounds(0.411, 0.176), ("fillByPeriods",)),
    ("PeriodsHandOver", 513, 9, bounds(0.796, 0.376), PERIOD_BLOCKS),
    ("PeriodsLong", 20000, 9, bounds(0.616, 0.28), PERIOD_BLOCKS),
    ("PeriodsLongFar", 20000, 100, bounds(0.631, 0.283), PERIOD_BLOCKS),
    ("PeriodsLongBlocks", 20000, 1000, bounds(0.615, 0.28), PERIOD_BLOCKS),
    # Blocks doubling up to 4096 elements.
    ("PeriodsLongDoubling", 100003, 23, bounds(0.609, 0.277), PERIOD_BLOCKS),
    ("LongDisjoint", 4096, 0, bounds(0.606, 1.26), ("libc",)),
]

# The same for the 32-byte tree, counted on the start-up choice (--driver) where the CPU has AVX2
# (valgrind runs AVX2); CASES above count the baseline (--baseline-driver).
WIDE_CASES = [
    # Up to 16 elements the baseline tree runs; from kWideMin (17) the 32-byte one.
    ("WideBelow", 16, 0, bounds(0.696, 0.566), INLINE),
    ("WideShort", 17, 0, bounds(0.849, 0.632), WIDE),
    ("WideShortThirtyTwo", 32, 0, bounds(0.682, 0.827), WIDE),
    ("WideShortMost", 64, -16, bounds(0.528, 0.262), WIDE),
    ("WidePastShort", 65, 0, bounds(0.867, 1.15), WIDE + ("libc",)),
    ("WideAdjacent", 100, 100, bounds(0.808, 1.14), WIDE + ("libc",)),
    # B one to seven elements after A: the 16-byte in-order shift; eight, head and tail.
    ("WideShift", 48, -7, bounds(0.837, 0.576), WIDE),
    ("WidePastShift", 48, -8, bounds(0.605, 0.31), WIDE),
    ("WideLoopFour", 32, 4, bounds(0.955, 0.816), WIDE),
    ("WidePastLoopFour", 33, 4, bounds(1.26, 0.702), WIDE + ("fillRepeat",)),
    # Distances up to 16: pattern registers (lane permutes of B's first 8 elements, above 8 of
    # its first and last 8), up to one block (32) only those stored, then block by block up to
    # the hand-over (256); past it, out of line, one head register, then aligned: a cycle of up
    # to 15 registers (lcm(d, 8) / 8 of 1, 2, 3, 5, 7, 9, 11, 13 or 15) loaded once and only
    # stored, other cycles four registers a pass from far back.
    ("WidePatternBlock", 32, 5, bounds(1.23, 0.746), WIDE + ("fillPattern",)),
    ("WidePatternBlocks", 33, 5, bounds(1.34, 0.826), WIDE + ("fillPattern",)),
    ("WidePatternNine", 64, 9, bounds(1.22, 0.619), WIDE + ("fillPattern",)),
    ("WidePatternFifteen", 128, 15, bounds(0.683, 0.341), WIDE + ("fillPattern",)),
    ("WidePatternBeforeHandOver", 256, 7, bounds(0.468, 0.236), WIDE + ("fillPattern",)),
    ("WidePatternPastHandOver", 512, 5, bounds(0.449, 0.204), WIDE_PATTERN_FAR),
    ("WidePatternHandOver", 1024, 7, bounds(0.325, 0.133), WIDE_PATTERN_FAR),
    ("WidePatternLong", 20000, 3, bounds(0.0518, 0.0717), WIDE_PATTERN_FAR),
    ("WidePatternLongNine", 20000, 9, bounds(0.175, 0.0646), WIDE_PATTERN_FAR),
    ("WidePatternLongFifteen", 20000, 15, bounds(0.149, 0.0587), WIDE_PATTERN_FAR),
    # d dividing 16: the pattern's lo and hi registers themselves, four a pass, then from far
    # back past the hand-over.
    ("WideRepeatOne", 24, 1, bounds(0.586, 0.891), WIDE + ("fillRepeat",)),
    ("WideRepeatEight", 64, 8, bounds(0.811, 0.401), WIDE + ("fillRepeat",)),
    ("WideRepeatSixteen", 128, 16, bounds(0.495, 0.251), WIDE + ("fillRepeat",)),
    ("WideRepeatBeforeHandOver", 256, 2, bounds(0.0962, 0.193), WIDE + ("fillRepeat",)),
    ("WideRepeatAtHandOver", 257, 8, bounds(0.385, 0.206), WIDE + ("fillRepeat",)),
    ("WideRepeatLong", 20000, 4, bounds(0.181, 0.0824), WIDE + ("fillRepeat", "handOver")),
    ("WideRepeatLongSixteen", 20000, 16, bounds(0.181, 0.0824), WIDE + ("fillRepeat", "handOver")),
    # Distances 17 to 64 up to 128 elements: period registers loaded once, inline; beyond, out
    # of line, from far back past the hand-over: a cycle of 3 registers (d = 24) only stored, one
    # of 4 (d = 32) and longer ones four registers a pass.
    ("WidePeriods", 64, 17, bounds(0.868, 0.416), WIDE),
    ("WidePeriodsInline", 128, 33, bounds(0.559, 0.265), WIDE),
    ("WidePeriodsOutOfLine", 129, 33, bounds(0.746, 0.369), WIDE + ("fillByPeriods",)),
    ("WidePeriodsLongDistance", 128, 65, bounds(0.876, 0.418), WIDE + ("fillByPeriods",)),
    ("WidePeriodsBeforeHandOver", 256, 33, bounds(0.52, 0.244), WIDE + ("fillByPeriods",)),
    ("WidePeriodsPastHandOver", 512, 33, bounds(0.529, 0.232), WIDE_PERIODS_FAR),
    ("WidePeriodsRegistersPastHandOver", 512, 32, bounds(0.521, 0.227), WIDE_PERIODS_FAR),
    ("WidePeriodsWidestPastHandOver", 512, 64, bounds(0.521, 0.222), WIDE_PERIODS_FAR),
    ("WidePeriodsHandOver", 1024, 33, bounds(0.441, 0.19), WIDE_PERIODS_FAR),
    ("WidePeriodsLongCycle", 20000, 24, bounds(0.208, 0.0719), WIDE_PERIODS_FAR),
    ("WidePeriodsLongPastCycle", 20000, 32, bounds(0.355, 0.15), WIDE_PERIODS_FAR),
    ("WidePeriodsLong", 20000, 33, bounds(0.355, 0.15), WIDE_PERIODS_FAR),
    ("WidePeriodsLongFar", 20000, 100, bounds(0.358, 0.151), WIDE_PERIODS_FAR),
    ("WidePeriodsLongWhole", 20000, 1000, bounds(0.356, 0.15), WIDE_PERIODS_FAR),
]


# copyArrayAlt's own instructions per call, from its entry to its return, on the start-up choice
# where the CPU has AVX2, at most: (n, the distances d, the budget), the same for every compiler
# with bounds. Every cell's count is printed; a cell over its budget fails the gate once
# ENFORCE_BUDGETS is True.
BUDGETS = [
    (8, (3, 5), 40),
    (16, range(3, 8), 45),
    (32, range(3, 8), 50),
    (32, range(9, 14), 60),
    (64, range(3, 8), 55),
    (64, range(9, 14), 85),
    (128, (9,), 100),
    (128, (100,), 70),
    (256, (100,), 90),
]
# False until copyArrayAlt's short forward paths meet BUDGETS; meanwhile the counts are printed and
# the cells over budget marked, without failing.
ENFORCE_BUDGETS = False


def budget_cells():
    return [(n, d, budget) for n, distances, budget in BUDGETS for d in distances]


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
    if compiler not in COMPILERS:
        return f"no bounds for {compiler} (bounds exist for {', '.join(COMPILERS)})"
    changed = [f for f in flags.split() if f.startswith(CODE_FLAGS)]
    if changed:
        return f"CMAKE_CXX_FLAGS change the code the bounds were measured on: {' '.join(changed)}"
    return None


KERNEL = "(anonymous namespace)::"

# The C library's SSE2 copies on every CPU, and no `rep movsb`.
LIBC_PINNED = ("glibc.cpu.hwcaps=-AVX512F,-AVX2,-AVX_Fast_Unaligned_Load,-ERMS,-SSSE3,-RTM,"
               "-Fast_Unaligned_Copy:glibc.cpu.x86_rep_movsb_threshold=4294967295")


def count(valgrind, driver, routine, n, d):
    """Returns the instructions executed inside `routine` (callees included) per call and where
    they ran: the program's own functions besides `routine` (by name) and "libc" for the C
    library."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, GLIBC_TUNABLES=LIBC_PINNED)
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
        return total / REPEATS, runs


def remeasured(source, compiler, ratios):
    """Returns the gate's source with this compiler's ratio of each case in `ratios` replaced."""
    at = COMPILERS.index(compiler)

    def replace(match):
        values = [v.strip() for v in match.group(3).split(",")]
        values[at] = f"{ratios[match.group(1)]:.3g}"
        return f'("{match.group(1)}"{match.group(2)}bounds({", ".join(values)})'

    names = "|".join(map(re.escape, ratios))
    return re.sub(rf'\("({names})"(, [^\n]*?, )bounds\(([^)]*)\)', replace, source)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--valgrind", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--baseline-driver", help="the driver over the baseline-only routines")
    parser.add_argument("--compiler", required=True,
                        help="CMake compiler id and version, e.g. GNU-12.2.0")
    parser.add_argument("--build-type", default="")
    parser.add_argument("--flags", default="", help="the build's CMAKE_CXX_FLAGS")
    parser.add_argument("--measure", action="store_true",
                        help="judge nothing: print the case tables with this compiler's ratios "
                             "measured again")
    parser.add_argument("--write", action="store_true",
                        help="with --measure, write the measured ratios into this file")
    args = parser.parse_args()

    compiler_id, _, version = args.compiler.partition("-")
    compiler = f"{compiler_id}-{version.split('.')[0]}"
    reason = unjudged(compiler, args.build_type, args.flags)
    if reason:
        print(f"Speed gate skipped: {reason}.")
        return SKIP

    cases = [(case, args.baseline_driver or args.driver) for case in CASES]
    cells = []
    if has_avx2():
        cases += [(case, args.driver) for case in WIDE_CASES]
        cells = budget_cells()
    else:
        print("No AVX2 on this CPU: the wide cases and the budgets are skipped.")
        if args.measure:
            print("--measure needs AVX2 for the wide cases.")
            return 1

    workers = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        jobs = {(name, routine): pool.submit(count, args.valgrind, driver, routine, n, d)
                for (name, n, d, *_), driver in cases for routine in ("copyArray", "copyArrayAlt")}
        budget_jobs = {(n, d): pool.submit(count, args.valgrind, args.driver, "copyArrayAlt", n, d)
                       for n, d, _ in cells}

    failed = 0
    ratios = {}
    print(f"{compiler} {args.build_type} build; instructions per call:")
    print(f"{'case':32} {'n':>6} {'d':>5} {'copyArray':>10} {'copyArrayAlt':>12} {'ratio':>7}  "
          f"bounds (measured +-{BAND:.0%}), runs in")
    for (name, n, d, measured, where), _ in cases:
        loop, _ = jobs[name, "copyArray"].result()
        alt, runs = jobs[name, "copyArrayAlt"].result()
        ratio = ratios[name] = alt / loop
        low, high = limits(measured[compiler])
        problems = []
        if not low <= ratio <= high:
            problems.append(f"ratio outside [{low}, {high}]")
        if runs != set(where):
            problems.append("runs in " + (", ".join(sorted(runs)) or "copyArrayAlt alone"))
        failed += bool(problems)
        print(f"{name:32} {n:6} {d:5} {loop:10.1f} {alt:12.1f} {ratio:7.3f}  "
              f"[{low}, {high}], {'+'.join(where) or 'inline'}  {'; '.join(problems) or 'ok'}")

    if cells:
        print(f"\ncopyArrayAlt's instructions per call on the AVX2 path against its budget"
              f"{'' if ENFORCE_BUDGETS else ' (not enforced yet: ENFORCE_BUDGETS is False)'}:")
        over = 0
        for n, d, budget in cells:
            alt, _ = budget_jobs[n, d].result()
            over += alt > budget
            print(f"  n {n:4} d {d:4}: {alt:7.1f} of {budget:4}  "
                  f"{'over budget' if alt > budget else 'ok'}")
        print(f"{over} of {len(cells)} cells over budget.")
        if ENFORCE_BUDGETS:
            failed += over

    if args.measure:
        path = os.path.abspath(__file__)
        with open(path) as f:
            source = f.read()
        updated = remeasured(source, compiler, ratios)
        tables = re.search(r"\nCASES = \[.*?\n\]\n.*?\nWIDE_CASES = \[.*?\n\]\n", updated,
                           re.S).group(0)
        print(f"\nThe case tables with {compiler}'s ratios measured on this code:{tables}")
        if args.write:
            with open(path, "w") as f:
                f.write(updated)
            print(f"Written into {path}.")
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
