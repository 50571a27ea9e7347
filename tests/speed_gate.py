#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds copyArrayAlt's fast paths in place by instruction counts (callgrind), which a busy
machine cannot change: each case is one arrangement that one fast path serves, and the ratio of
copyArrayAlt's instructions to copyArray's must stay within a few percent of the ratio measured on
this code. Where the CPU has AVX2, the cells of BUDGETS also bound copyArrayAlt's own
instructions per call, and STREAMS its instructions and mispredicted branches per match copy over a
decoder's stream of copies, whose n and d change from call to call.

The C library's copies would differ from machine to machine (its AVX, AVX-512 or SSE2 variant, and
`rep movsb` for long copies, which callgrind counts per byte); the run pins them to its SSE2 code,
so every machine counts the same instructions.

The bounds are per compiler and hold for the build types they were measured on; any other build
(another build type, a compiler without bounds, flags that change the code) is skipped, with the
reason printed and exit code 77.

With --measure the gate judges nothing: it prints CASES and WIDE_CASES as they stand in this file
with this compiler's ratios measured again and STREAMS with its bounds from the counts measured
(with --write, it writes them into this file), and the budget cells' counts."""

import argparse
import concurrent.futures
import math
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
WIDE = ("copyForward",)
SHORT = ("copyShort",)
PATTERN_BLOCKS = ("fillPattern", "fillByBlocks", "libc")
PERIOD_BLOCKS = ("fillPeriods", "fillByBlocks", "libc")
WIDE_PATTERN_FAR = WIDE + ("fillPattern", "fillFromFar")
WIDE_REPEAT_FAR = WIDE + ("fillPatternRepeat", "fillFromFar")
HANDED = ("fillShort",)
WIDE_PERIODS_FAR = WIDE + ("fillPeriods", "fillFromFar")


# The compilers with bounds, in the order bounds() takes their ratios.
COMPILERS = ("GNU-12", "Clang-14")

# How far a ratio may move from the one measured: the counts are the same on every run and
# machine (the C library pinned, the driver's arrays aligned, its calls bound before the count), so
# this only leaves room for what a change beside a path moves (the in-order shift's empty asm
# removed moved other cases by up to 0.5%). A change that costs a path time may save it
# instructions, by 3 to 4%: a period loop's last full register left to the tail, 32-byte registers
# for a tail of 9 to 16 elements, the far copy's stores left unaligned.
BAND = 0.02


def bounds(gnu, clang):
    """A case's ratio of copyArrayAlt's instructions to copyArray's as measured, per compiler."""
    return dict(zip(COMPILERS, (gnu, clang)))


def limits(ratio):
    return round(ratio * (1 - BAND), 4), round(ratio * (1 + BAND), 4)


# (name, n, d, bounds, runs). d is A's start minus B's in elements; 0 puts the arrays apart, and
# d = n puts A right after B. The bounds are per compiler (its CMake id and major version: each
# vectorises the loop its own way, Clang copying overlapping arrays element by element), the ratio
# of copyArrayAlt's instructions to the loop's measured on this code, BAND either way. One case per
# kernel on each side of each threshold it owns, and the long runs past the far start for every
# distance class.
CASES = [
    # No forward overlap up to kFewMax (16): copyFew's seven moves, inline; up to kShortMax (64)
    # copyShort; beyond, memmove.
    ("Tiny", 3, 0, bounds(1.5, 1.229), INLINE),
    ("Short", 8, 0, bounds(1.25, 0.9348), INLINE),
    ("ShortSixteen", 16, 0, bounds(0.9783, 0.8113), INLINE),
    ("ShortMost", 64, 0, bounds(0.6509, 0.8732), SHORT),
    ("PastShort", 65, 0, bounds(0.8407, 1.093), ("libc",)),
    # A right after B's n elements (d = n) does not overlap them.
    ("Adjacent", 100, 100, bounds(0.7881, 1.093), ("libc",)),
    ("ShortOverlapBackward", 48, -4, bounds(0.8023, 0.3924), SHORT),
    # B one to seven elements after A: up to 16 elements copyFew, above that the in-order shift in
    # copyShort.
    ("ShiftBelow", 16, -1, bounds(0.9783, 0.6143), INLINE),
    ("Shift", 17, -1, bounds(1.038, 0.6364), SHORT),
    ("ShiftThree", 48, -3, bounds(1.047, 0.5316), SHORT),
    ("ShiftMost", 64, -1, bounds(1.038, 0.5149), SHORT),
    ("PastShift", 65, -1, bounds(0.8407, 0.4498), ("libc",)),
    # A forward overlap of fewer than 4 elements: element by element, inline.
    ("TinyForward", 3, 1, bounds(0.8667, 0.9143), INLINE),
    # Distance a multiple of 4 up to kLoopMax (32): the loop chunk by chunk, inline.
    ("LoopFour", 32, 4, bounds(0.7424, 0.693), INLINE),
    ("LoopTwelve", 32, 12, bounds(0.7424, 0.693), INLINE),
    ("PastLoopFour", 33, 4, bounds(2.055, 1.207), ("fillPattern",)),
    ("PastLoopTwelve", 33, 12, bounds(1.082, 0.6033), INLINE),
    # Distances up to 8: pattern registers, up to one block (16) only those stored, then block by
    # block up to the far start (512), then doubling blocks.
    ("PatternOne", 8, 1, bounds(0.8667, 1.25), ("fillPattern",)),
    # d = 1 at an odd n: the tail register starts at an odd element, where d = 2's register would
    # be built from B[1], which is A[0], a load waiting on the fill's first store.
    ("PatternOneOdd", 7, 1, bounds(0.9818, 1.271), ("fillPattern",)),
    ("PatternTwo", 16, 2, bounds(0.55, 0.9857), ("fillPattern",)),
    ("PatternBlock", 16, 5, bounds(2.326, 1.586), ("fillPattern",)),
    ("PatternBlocks", 17, 5, bounds(2.642, 1.831), ("fillPattern",)),
    ("PatternEight", 64, 8, bounds(1.358, 0.7129), ("fillPattern",)),
    ("PatternSeven", 512, 7, bounds(0.6156, 0.3082), ("fillPattern",)),
    ("PatternFarStart", 513, 7, bounds(0.6924, 0.347), PATTERN_BLOCKS),
    ("PatternLong", 20000, 3, bounds(0.1532, 0.2793), PATTERN_BLOCKS),
    # Distances 9 to 64 up to 128 elements: each period's registers loaded once, inline.
    ("PeriodsNine", 64, 9, bounds(0.934, 0.505), INLINE),
    ("PeriodsInline", 128, 33, bounds(0.828, 0.3704), INLINE),
    ("PeriodsWidest", 128, 64, bounds(0.5699, 0.254), INLINE),
    # Beyond: the same out of line, periods above 64 copied register by register, doubling
    # blocks past the far start.
    ("PeriodsOutOfLine", 129, 33, bounds(1.005, 0.4753), ("fillPeriods",)),
    ("PeriodsLongDistance", 128, 65, bounds(1.14, 0.4815), ("fillPeriods",)),
    # One period, then a rest of exactly kShortMax (64) elements, the head and tail registers'
    # longest copy.
    ("PeriodsLongDistanceRest", 129, 65, bounds(1.098, 0.4727), ("fillPeriods",)),
    ("PeriodsBeforeFarStart", 512, 9, bounds(0.7312, 0.3396), ("fillPeriods",)),
    ("PeriodsWidestBeforeFarStart", 512, 64, bounds(0.4084, 0.1764), ("fillPeriods",)),
    ("PeriodsFarStart", 513, 9, bounds(0.7935, 0.3761), PERIOD_BLOCKS),
    ("PeriodsLong", 20000, 9, bounds(0.6158, 0.2804), PERIOD_BLOCKS),
    ("PeriodsLongFar", 20000, 100, bounds(0.6314, 0.2832), PERIOD_BLOCKS),
    ("PeriodsLongBlocks", 20000, 1000, bounds(0.6147, 0.28), PERIOD_BLOCKS),
    # Blocks doubling up to 4096 elements.
    ("PeriodsLongDoubling", 100003, 23, bounds(0.6092, 0.2773), PERIOD_BLOCKS),
    ("LongDisjoint", 4096, 0, bounds(0.6061, 1.265), ("libc",)),
]

# The same for the 32-byte tree, counted on the start-up choice (--driver) where the CPU has AVX2
# (valgrind runs AVX2); CASES above count the baseline (--baseline-driver).
WIDE_CASES = [
    # Up to 16 elements the baseline tree runs, handing its pattern fills from 8 elements on with
    # d > 2 to the 32-byte short fill; from kWideMin (17) the 32-byte tree.
    ("WideBelow", 16, 0, bounds(0.9565, 0.8113), INLINE),
    ("WideHandedShortest", 8, 3, bounds(0.9833, 1.417), HANDED),
    ("WideHandedBelow", 16, 5, bounds(1.239, 0.8857), HANDED),
    ("WideNotHandedBelowEight", 7, 3, bounds(1.509, 1.854), ("fillPattern",)),
    ("WideNotHandedTwo", 16, 2, bounds(0.63, 1.057), ("fillPattern",)),
    ("WideShort", 17, 0, bounds(1.132, 0.7059), SHORT),
    ("WideShortThirtyTwo", 32, 0, bounds(0.9091, 0.9231), SHORT),
    ("WideShortMost", 64, -16, bounds(0.566, 0.2376), SHORT),
    ("WidePastShort", 65, 0, bounds(0.8407, 1.093), ("libc",)),
    ("WideAdjacent", 100, 100, bounds(0.7881, 1.093), ("libc",)),
    # B one to seven elements after A: the 16-byte in-order shift; eight, head and tail.
    ("WideShift", 48, -7, bounds(1.047, 0.538), SHORT),
    ("WidePastShift", 48, -8, bounds(0.6977, 0.3038), SHORT),
    ("WideLoopFour", 32, 4, bounds(0.9394, 0.807), WIDE),
    ("WidePastLoopFour", 33, 4, bounds(0.9589, 0.4959), WIDE),
    # Distances up to 16 up to kFillShortMax (64): the short fill inline, head and tail pattern
    # registers (lane permutes of B's first d elements, above 8 blended from two); beyond, out of
    # line, pattern registers block by block up to the far start (256); past it, one head
    # register, then aligned: a cycle of up to 15 registers (lcm(d, 8) / 8 of 1, 2, 3, 5, 7, 9,
    # 11, 13 or 15) loaded once and only stored, other cycles four registers a pass from far back.
    ("WidePatternBlock", 32, 5, bounds(1.091, 0.5789), WIDE),
    ("WidePatternBlocks", 33, 5, bounds(1.082, 0.5868), WIDE),
    ("WidePatternFortyEight", 48, 7, bounds(0.9186, 0.4494), WIDE),
    ("WidePatternNine", 64, 9, bounds(0.9245, 0.4455), WIDE),
    ("WidePatternPastShort", 65, 9, bounds(1.115, 0.5694), WIDE + ("fillPattern",)),
    ("WidePatternFifteen", 128, 15, bounds(0.6882, 0.3307), WIDE + ("fillPattern",)),
    ("WidePatternBeforeFarStart", 256, 7, bounds(0.4913, 0.237), WIDE + ("fillPattern",)),
    ("WidePatternPastFarStart", 512, 5, bounds(0.461, 0.2043), WIDE_PATTERN_FAR),
    # A 44 bytes into a line: aligned to 16 bytes instead of 32, the far copy would start its
    # cycle of 11 registers 4 elements later, and its last pass (87 elements) would no longer fit.
    ("WidePatternPastFarStartEleven", 512, 11, bounds(0.464, 0.2085), WIDE_PATTERN_FAR),
    ("WidePatternFarStart", 1024, 7, bounds(0.3308, 0.1337), WIDE_PATTERN_FAR),
    ("WidePatternLong", 20000, 3, bounds(0.05184, 0.07175), WIDE_PATTERN_FAR),
    ("WidePatternLongNine", 20000, 9, bounds(0.1747, 0.0645), WIDE_PATTERN_FAR),
    ("WidePatternLongFifteen", 20000, 15, bounds(0.1491, 0.05866), WIDE_PATTERN_FAR),
    # d dividing 16: the pattern's lo and hi registers themselves (inline in the short fill's
    # head; out of line four a pass), then from far back past the far start.
    ("WideRepeatOne", 24, 1, bounds(0.4429, 0.7065), WIDE),
    ("WideRepeatEight", 64, 8, bounds(0.6792, 0.3069), WIDE),
    ("WideRepeatPastShort", 65, 8, bounds(0.9469, 0.4593), WIDE + ("fillPatternRepeat",)),
    ("WideRepeatSixteen", 128, 16, bounds(0.543, 0.2593), WIDE + ("fillPatternRepeat",)),
    ("WideRepeatBeforeFarStart", 256, 2, bounds(0.1031, 0.1973), WIDE + ("fillPatternRepeat",)),
    ("WideRepeatAtFarStart", 257, 8, bounds(0.4108, 0.209), WIDE + ("fillPatternRepeat",)),
    ("WideRepeatLong", 20000, 4, bounds(0.1816, 0.08249), WIDE_REPEAT_FAR),
    ("WideRepeatLongSixteen", 20000, 16, bounds(0.1813, 0.08243), WIDE_REPEAT_FAR),
    # Distances 17 to 64 up to 128 elements: period registers loaded once, inline; 65 to
    # kRegistersMax (128): one period in 6 + 6 or 8 + 8 registers, inline; beyond, out of line
    # (periods of up to 128 in registers, longer ones register by register), from far back past
    # the far start: a cycle of 3 registers (d = 24) only stored, one of 4 (d = 32) and longer
    # ones four registers a pass.
    ("WidePeriods", 64, 17, bounds(0.9434, 0.4455), WIDE),
    ("WidePeriodsInline", 128, 33, bounds(0.6237, 0.2698), WIDE),
    ("WidePeriodsOutOfLine", 129, 33, bounds(0.8135, 0.3792), WIDE + ("fillPeriods",)),
    ("WidePeriodsOutOfLineRest", 129, 65, bounds(0.8601, 0.4), WIDE + ("fillPeriods",)),
    ("WidePeriodsLongDistance", 128, 65, bounds(0.7366, 0.2857), WIDE),
    ("WidePeriodsRegisters", 128, 100, bounds(0.7312, 0.2778), WIDE),
    ("WidePeriodsRegistersOutOfLine", 256, 128, bounds(0.4855, 0.211), WIDE + ("fillPeriods",)),
    ("WidePeriodsPastRegisters", 300, 129, bounds(0.7606, 0.2726), WIDE + ("fillPeriods",)),
    ("WidePeriodsBeforeFarStart", 256, 33, bounds(0.5578, 0.2493), WIDE + ("fillPeriods",)),
    ("WidePeriodsPastFarStart", 512, 33, bounds(0.548, 0.235), WIDE_PERIODS_FAR),
    ("WidePeriodsRegistersPastFarStart", 512, 32, bounds(0.542, 0.2301), WIDE_PERIODS_FAR),
    ("WidePeriodsWidestPastFarStart", 512, 64, bounds(0.542, 0.2273), WIDE_PERIODS_FAR),
    ("WidePeriodsFarStart", 1024, 33, bounds(0.451, 0.1918), WIDE_PERIODS_FAR),
    ("WidePeriodsLongCycle", 20000, 24, bounds(0.2081, 0.07193), WIDE_PERIODS_FAR),
    ("WidePeriodsLongPastCycle", 20000, 32, bounds(0.3551, 0.1499), WIDE_PERIODS_FAR),
    ("WidePeriodsLong", 20000, 33, bounds(0.3553, 0.15), WIDE_PERIODS_FAR),
    ("WidePeriodsLongFar", 20000, 100, bounds(0.3556, 0.15), WIDE_PERIODS_FAR),
    ("WidePeriodsLongWhole", 20000, 1000, bounds(0.3561, 0.1503), WIDE_PERIODS_FAR),
]


# copyArrayAlt's own instructions per call, from its entry to its return, on the start-up choice
# where the CPU has AVX2: (n, the distances d, the target, the most this code takes per compiler).
# A cell fails the gate above the larger of its target and its compiler's count; where the code
# does not reach the target yet, the count holds what it has reached. Every cell is printed with
# both.
BUDGETS = [
    (8, (3, 5), 40, {"GNU-12": 61, "Clang-14": 68}),
    (16, range(3, 8), 45, {"GNU-12": 61, "Clang-14": 68}),
    (32, range(3, 8), 50, {"GNU-12": 81, "Clang-14": 92}),
    (32, range(9, 14), 60, {"GNU-12": 75, "Clang-14": 92}),
    (64, range(3, 8), 55, {"GNU-12": 94, "Clang-14": 84}),
    (64, range(9, 14), 85, {"GNU-12": 100, "Clang-14": 90}),
    (128, (9,), 100, {"GNU-12": 146, "Clang-14": 142}),
    (128, (100,), 70, {"GNU-12": 136, "Clang-14": 105}),
    (256, (100,), 90, {"GNU-12": 197, "Clang-14": 180}),
]


# A decoder's stream of match copies (copy-match-stream: an LZ77 decode's mix of n and d, changing
# from call to call), counted under callgrind's branch simulator inside copyArrayAlt, the C library
# included: per match copy, the instructions and the mispredicted branches (conditional and
# indirect). A fixed arrangement, as in the cases above, trains the predictor; a stream does not.
# (mix, the goals (instructions, mispredicts), the most this code takes per compiler). A stream
# fails above its compiler's figures, which --measure --write sets to the counts measured plus
# STREAM_BANDS; every stream is printed with its goals.
STREAM_MATCHES = 100000
STREAMS = [
    ("text", (24, 0.2), bounds((46.164, 0.054), (45.053, 0.053))),
    ("binary", (24, 0.15), bounds((46.182, 0.062), (45.088, 0.061))),
]

# The room over the counts measured: instructions as for the cases; mispredicts also move with
# where the code lies, since the simulated predictor indexes its counters by branch address.
STREAM_BANDS = (BAND, 0.05)


def budget_cells(compiler):
    """(n, d, target, the bound this compiler's count is held to) for every budget cell."""
    return [(n, d, target, max(target, held[compiler]))
            for n, distances, target, held in BUDGETS for d in distances]


def has_avx2():
    try:
        with open("/proc/cpuinfo") as f:
            return any(line.startswith("flags") and " avx2" in line for line in f)
    except OSError:
        return False


def unjudged(compiler, build_type, flags, shared=False):
    """Returns why this build's code cannot be judged, or None."""
    if shared:
        return ("a shared-library build; its calls into the C library go through the library's "
                "PLT, which the bounds, measured on the static library, do not count")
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


def callgrind(valgrind, routine, command, options=()):
    """Runs `command` under callgrind, counting inside `routine` (callees included) alone, with the
    C library pinned; returns the lines of callgrind's output file and the command's output."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, GLIBC_TUNABLES=LIBC_PINNED)
        run = subprocess.run([valgrind, "--tool=callgrind", f"--callgrind-out-file={out}",
                              "--compress-strings=no", "--compress-pos=no", *options,
                              f"--toggle-collect={routine}(*", *command],
                             env=env, check=True, capture_output=True, text=True)
        with open(out) as f:
            return f.read().splitlines(), run.stdout


def count(valgrind, driver, routine, n, d):
    """Returns the instructions executed inside `routine` (callees included) per call and where
    they ran: the program's own functions besides `routine` (by name) and "libc" for the C
    library."""
    lines, _ = callgrind(valgrind, routine, [driver, routine, str(n), str(d), str(REPEATS)])
    total = None
    runs = set()
    current = obj = callee_obj = None
    for line in lines:
        key, _, value = line.partition("=")
        if line.startswith(("summary:", "totals:")):
            total = int(line.split()[1])
        elif key == "ob":
            obj = value
        elif key == "fn":
            current = value
        elif key == "cob":
            callee_obj = value
        elif key == "cfn":
            # A call from the routine or one of its kernels: into the C library, or into another
            # kernel (named without its namespace and template arguments).
            if current.startswith(routine + "(") or KERNEL in current:
                if callee_obj not in (None, obj):
                    runs.add("libc")
                elif KERNEL in value:
                    runs.add(value.split(KERNEL)[1].split("<")[0].split("(")[0])
            callee_obj = None
    if total is None:
        raise RuntimeError("callgrind wrote no total")
    return total / REPEATS, runs


def count_stream(valgrind, driver, mix):
    """Returns copyArrayAlt's instructions, conditional branches and mispredicted branches
    (conditional and indirect) per match copy of the `mix` stream, and the driver's line saying
    what the stream holds."""
    lines, said = callgrind(valgrind, "copyArrayAlt", [driver, mix, str(STREAM_MATCHES)],
                            ("--branch-sim=yes",))
    events = next(line.split()[1:] for line in lines if line.startswith("events:"))
    totals = next(line.split()[1:] for line in lines if line.startswith(("summary:", "totals:")))
    per_copy = {event: int(value) / STREAM_MATCHES for event, value in zip(events, totals)}
    return (per_copy["Ir"], per_copy["Bc"], per_copy["Bcm"] + per_copy["Bim"],
            said.strip())


def held(measured, band):
    """A stream figure's bound: the count measured and `band` of it, rounded up."""
    return math.ceil(measured * (1 + band) * 1000) / 1000


def remeasured(source, compiler, ratios):
    """Returns the gate's source with this compiler's ratio of each case in `ratios` replaced."""
    at = COMPILERS.index(compiler)

    def replace(match):
        values = [v.strip() for v in match.group(3).split(",")]
        values[at] = f"{ratios[match.group(1)]:.4g}"
        return f'("{match.group(1)}"{match.group(2)}bounds({", ".join(values)})'

    names = "|".join(map(re.escape, ratios))
    return re.sub(rf'\("({names})"(, [^\n]*?, )bounds\(([^)]*)\)', replace, source)


def stream_remeasured(source, compiler, figures):
    """Returns the gate's source with this compiler's figures of each stream in `figures`
    (instructions and mispredicts per copy, as measured) replaced by their bounds."""
    at = COMPILERS.index(compiler)

    def replace(match):
        pairs = re.findall(r"\([^()]*\)", match.group(3))
        instructions, mispredicts = figures[match.group(1)]
        pairs[at] = (f"({held(instructions, STREAM_BANDS[0]):g}, "
                     f"{held(mispredicts, STREAM_BANDS[1]):g})")
        return f'("{match.group(1)}", {match.group(2)}, bounds({", ".join(pairs)}))'

    names = "|".join(map(re.escape, figures))
    return re.sub(rf'\("({names})", (\([^()]*\)), bounds\(((?:\([^()]*\)(?:, )?)+)\)\)',
                  replace, source)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--valgrind", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--baseline-driver", help="the driver over the baseline-only routines")
    parser.add_argument("--stream-driver", help="the stream of match copies (copy-match-stream)")
    parser.add_argument("--compiler", required=True,
                        help="CMake compiler id and version, e.g. GNU-12.2.0")
    parser.add_argument("--build-type", default="")
    parser.add_argument("--flags", default="", help="the build's CMAKE_CXX_FLAGS")
    parser.add_argument("--shared-library", type=int, default=0, choices=(0, 1),
                        help="1 when the routines are a shared library (BUILD_SHARED_LIBS)")
    parser.add_argument("--measure", action="store_true",
                        help="judge nothing: print the case tables with this compiler's ratios "
                             "measured again")
    parser.add_argument("--write", action="store_true",
                        help="with --measure, write the measured ratios into this file")
    args = parser.parse_args()

    compiler_id, _, version = args.compiler.partition("-")
    compiler = f"{compiler_id}-{version.split('.')[0]}"
    reason = unjudged(compiler, args.build_type, args.flags, args.shared_library == 1)
    if reason:
        print(f"Speed gate skipped: {reason}.")
        return SKIP

    cases = [(case, args.baseline_driver or args.driver) for case in CASES]
    cells = []
    streams = []
    if has_avx2():
        cases += [(case, args.driver) for case in WIDE_CASES]
        cells = budget_cells(compiler)
        streams = STREAMS if args.stream_driver else []
    else:
        print("No AVX2 on this CPU: the wide cases, the budgets and the streams are skipped.")
        if args.measure:
            print("--measure needs AVX2 for the wide cases.")
            return 1

    workers = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        jobs = {(name, routine): pool.submit(count, args.valgrind, driver, routine, n, d)
                for (name, n, d, *_), driver in cases for routine in ("copyArray", "copyArrayAlt")}
        budget_jobs = {(n, d): pool.submit(count, args.valgrind, args.driver, "copyArrayAlt", n, d)
                       for n, d, *_ in cells}
        stream_jobs = {mix: pool.submit(count_stream, args.valgrind, args.stream_driver, mix)
                       for mix, *_ in streams}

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
        print("\ncopyArrayAlt's instructions per call on the AVX2 path, with the target and the "
              "bound it is held to:")
        over = 0
        for n, d, target, bound in cells:
            alt, _ = budget_jobs[n, d].result()
            over += alt > bound
            print(f"  n {n:4} d {d:4}: {alt:7.1f}, target {target:4}, bound {bound:4}  "
                  f"{'over its bound' if alt > bound else 'ok' if alt <= target else 'ok, over target'}")
        print(f"{over} of {len(cells)} cells over their bound.")
        failed += over

    figures = {}
    if streams:
        print(f"\ncopyArrayAlt per match copy over a decoder's stream of {STREAM_MATCHES} matches "
              "(callgrind's branch simulator), with the goals and the bounds:")
    for mix, goals, most in streams:
        instructions, branches, mispredicts, said = stream_jobs[mix].result()
        figures[mix] = instructions, mispredicts
        print(f"  {said}")
        bound = most[compiler]
        for what, value, goal, high in (("instructions", instructions, goals[0], bound[0]),
                                        ("mispredicted branches", mispredicts, goals[1], bound[1])):
            verdict = ("ok" if value <= goal else "ok, over goal") if value <= high else (
                f"FAILED: stream {mix}: {value:.3f} {what} per copy, over its bound {high:g}")
            failed += value > high
            print(f"    {what:22} {value:7.3f}, goal {goal:g}, bound {high:g}  {verdict}")
        print(f"    {'conditional branches':22} {branches:7.3f}")

    if args.measure:
        path = os.path.abspath(__file__)
        with open(path) as f:
            source = f.read()
        updated = remeasured(source, compiler, ratios)
        if figures:
            updated = stream_remeasured(updated, compiler, figures)
        tables = re.search(r"\nCASES = \[.*?\n\]\n.*?\nWIDE_CASES = \[.*?\n\]\n", updated,
                           re.S).group(0)
        print(f"\nThe case tables with {compiler}'s ratios measured on this code:{tables}")
        if figures:
            stream_table = re.search(r"\nSTREAMS = \[.*?\n\]\n", updated, re.S).group(0)
            print(f"The streams with {compiler}'s bounds from this code's counts:{stream_table}")
        if args.write:
            with open(path, "w") as f:
                f.write(updated)
            print(f"Written into {path}.")
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
