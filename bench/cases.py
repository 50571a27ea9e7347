# SPDX-License-Identifier: MIT
"""The bench report's case tables: the cells it times, the regions and single ratios it holds
them to, and the names it gives them. The runner (measure.py) times plan()'s pairs; the text
tables (tables.py) and the pictures (pictures.py) lay out and judge the same cells.

Start at plan(): every pair the report times, by table. Terms:
- n: the elements copied; d: A's start minus B's start, in elements (0: disjoint arrays, below
  0: A before B, above 0: a forward overlap, where the loop repeats B's first d elements);
- a cell (n, d) of a table; a pair (n, dA, routineA, dB, routineB), its ratio routine A's time
  over routine B's, as interleave.py runs it;
- a placement: the byte offsets of B and A in their cache lines; a cell is the geometric mean
  over PLACEMENTS;
- the tables: the grid (copyArrayAlt against the loop), the limit table (against memmove), the
  peer table (the over-copying match copy against copyArrayAlt), the same-code rows
  (copyArrayAlt against itself: the noise floor) and the single ratios of GOALS;
- a region: some of a table's cells, with bounds on their geometric mean and on every cell;
- a goal: a single ratio with its bound, "min" on a ratio of throughputs, "max" on one of
  times."""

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
# Sizes from 16K on copy for microseconds to milliseconds per call: they run in a pass of their
# own.
LARGE = 16384
# A quick look: (rounds, least rounds, budget in seconds per placement), and its largest n: the
# 16M row, whose cells each copy 64 MB per call, took 21 of a quick run's 28 s here, so a quick
# look leaves it out and spends the time on more whole runs instead.
QUICK = (101, 5, 0.01)
QUICK_LARGEST = MI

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


def distance(d):
    return "disjoint" if d == 0 else str(d)


def name(n, d, routine, at=PLACEMENTS[0]):
    return f"n:{n}/d:{distance(d)}/at:{at[0]},{at[1]}/{routine}"


def size_label(n):
    return f"{n // MI}M" if n >= MI and n % MI == 0 else f"{n // 1024}K" if n >= 16384 else str(n)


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
