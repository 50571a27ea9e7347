# SPDX-License-Identifier: MIT
"""Figures over whole runs and over a table's cells: the median of a figure over the runs, their
spread, whether the runs decide it against 1.0 or a goal, and geometric means of regions. The
text tables (tables.py) and the callers' workloads (workloads.py) print with them.

Start at undecided(). Terms: a figure is one number per run (a region mean, a single ratio), its
value the median over the runs; the spread is the largest run's value minus the smallest; a
figure is undecided against a reference (1.0, or a goal's bound) when the spread is larger than
the value's difference from it, or when there is one run only, which cannot show how far a whole
process moves it."""

import math
import statistics


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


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


def region_of(table, member):
    """The geometric mean of `table`'s cells that `member` selects, or None."""
    cells = [r for (n, d), r in table.items() if member(n, d)]
    return geomean(cells) if cells else None


def extreme_cell(table, member, pick):
    """The cell of `table` that `pick` (min or max) takes among those `member` selects, or None."""
    cells = [cell for cell in table if member(*cell)]
    return pick(cells, key=table.get) if cells else None


def over_runs(runs, value):
    """Each run's figure value(run), the runs without one left out, and their median (None
    without any)."""
    values = [v for v in map(value, runs) if v is not None]
    return values, (statistics.median(values) if values else None)
