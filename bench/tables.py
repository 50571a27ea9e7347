# SPDX-License-Identifier: MIT
"""The bench report's text: the tables of cells, each table's regions against their bounds, the
single ratios against their goals, the code size against its bound and the closing "Which to
use" rows, each figure the median over the runs with its spread and, where the runs leave it
undecided, saying so. report.py prints them in order; start at check_regions().

Terms as in cases.py (cells, regions, goals) and run_figures.py (figures, spread, undecided);
results is the runs combined (saved_runs.combine), runs each run's own results."""

import textwrap

import interleave
from cases import (GOALS, LARGE, MI, PLACEMENTS, QUICK_LARGEST, SAME_N, distance, goal_met,
                   size_label)
from code_size import TEXT_FLAGS, TEXT_MAX
from machine import machine_of, on_machine
from run_figures import (decision, extreme_cell, faster, figure, geomean, over_runs, region_means,
                         region_of, spread, verdict)


def print_table(ratios, rows, columns, same=None):
    """Prints the ratios with rows n and columns d, then the same-code rows."""
    print("n\\d      " + "".join(f"{'disj' if d == 0 else d:>5} " for d in columns))
    labelled = [(size_label(n), ratios, n) for n in rows]
    if same:
        labelled += [(f"same {size_label(n)}", same, n) for n in SAME_N]
    for label, table, n in labelled:
        cells = "".join(f"{table[n, d]:5.2f} " if (n, d) in table else "    - " for d in columns)
        print(f"{label:<9}{cells}")


def check_regions(title, key, results, runs, regions, upper):
    """Prints a table's regions: the mean (the median of the runs' geometric means, with each
    run's and their spread) against 1.0 and against its bound, each marked undecided where the
    spread is larger than the difference, and the worst cell against its bound (upper bounds
    when `upper`, else lower), and the same code's mean over the region's cells of the
    same-code rows. Returns the bounds missed."""
    table, same = results[key], results["same"]
    if key == "limit":
        same = {cell: 1 / r for cell, r in same.items()}
    ok = (lambda value, bound: value <= bound) if upper else (lambda value, bound: value >= bound)
    sign = "<=" if upper else ">="
    per_run = [region_means(run[key], regions) for run in runs]
    same_means = region_means(same, regions)
    missed = 0
    print(f"\n{title}\n{on_machine(results)}")
    for label, member, mean_bound, cell_bound in regions:
        cells = {cell: r for cell, r in table.items() if member(*cell)}
        if not cells:
            continue
        values = [m[label] for m in per_run if label in m]
        mean, of_runs = figure(values)
        line = f"  {label}: mean {mean:.2f}{of_runs}: {faster(mean, values, upper)}"
        if mean_bound is not None:
            missed += not ok(mean, mean_bound)
            line += (f"; {sign} {mean_bound} {verdict(ok(mean, mean_bound))}"
                     f"{decision(mean, values, mean_bound, 'the goal')}")
        worst = (max if upper else min)(cells, key=cells.get)
        line += f"; {'highest' if upper else 'lowest'} {cells[worst]:.2f} (n={size_label(worst[0])}"
        line += f" d={distance(worst[1])})"
        if cell_bound is not None:
            below = sum(not ok(r, cell_bound) for r in cells.values())
            missed += below > 0
            line += f" {sign} {cell_bound} {verdict(not below)}"
            if below:
                line += f" in {below} of {len(cells)} cells"
        if label in same_means:
            line += f"; same code {same_means[label]:.3f}"
        print(textwrap.fill(line, 100, subsequent_indent="    "))
    return missed


def print_placements(limit_at):
    """Prints the long forward cells' mean at each placement: with A on its 32-byte boundary
    (at 0) and off it, one element into a line (at 4) and one before the next (at 60), so that
    a long copy whose stores lose their alignment shows as a gap between them."""
    cells = [r for (n, d), r in limit_at.items() if d > 0 and n >= LARGE]
    if not cells:
        return
    means = [geomean(column) for column in zip(*cells)]
    print("  forward overlap, n >= 16K, each placement's mean (A's byte offset in its cache line "
          "in brackets): " + ", ".join(f"[{at[1]}] {m:.2f}" for at, m in zip(PLACEMENTS, means))
          + f"; A off its 32-byte boundary over A on it: {geomean(means[1:]) / means[0]:.2f}")


def check_goals(results, runs):
    """Prints the single ratios against memmove and the loop, each the median of the runs with
    their spread, marked undecided against 1.0 and against the goal where the spread is larger
    than the difference; returns the misses."""
    missed = 0
    print(f"\n{'case':48} {'ratio':>7} {'spread':>6}  goal\n{on_machine(results)}")
    for goal in (goal for goal in GOALS if goal[0] in results["goals"]):
        label, _, _, kind, bound = goal
        values, ratio = over_runs(runs, lambda run: run["goals"].get(label))
        line = f"{label:48} {ratio:7.2f} {spread(values) if len(values) > 1 else 0:6.2f}  "
        # A throughput ratio ("min") is above 1 where copyArrayAlt is faster, a time ratio below.
        against_one = faster(ratio, values, kind == "max")
        if bound is None:
            print(f"{line}reported; {against_one}")
        else:
            ok = goal_met(goal, ratio)
            missed += not ok
            sign = ">=" if kind == "min" else "<="
            # A goal of 1.0 is already the verdict against 1.0.
            print(f"{line}{sign} {bound}  {verdict(ok)}{decision(ratio, values, bound, 'the goal')}"
                  + (f"; {against_one}" if bound != 1.0 else ""))
    return missed


def check_text(sizes, results):
    """Prints the routines' machine code size per compiler against its bound; returns the
    misses."""
    missed = 0
    print(f"\n{'routines machine code (.text, ' + ' '.join(TEXT_FLAGS[1:4]) + ')':56} "
          f"{'bytes':>6}  goal\n{on_machine(results)}")
    for compiler, size in sizes.items():
        missed += size > TEXT_MAX
        print(f"{compiler:56} {size:6}  <= {TEXT_MAX}  {verdict(size <= TEXT_MAX)}")
    return missed


def describe(results):
    """What the figures are: rounds, runs, machine, and whether it was a quick look."""
    rounds, least, budget, quick = results["settings"]
    runs = results["runs"]
    text = ("Interleaved on one CPU: " + interleave.settings_text(rounds, least, budget) +
            (f"; each ratio the median of {runs} whole runs" if runs > 1 else "") +
            f"; {machine_of(results)['text']}.")
    if quick:
        text = (f"QUICK RUN: a short look up to n = {size_label(QUICK_LARGEST)}, too noisy to hold "
                "goals to (exit status 0). " + text)
    return text


def cell_text(cell):
    return f"n = {size_label(cell[0])}, d = {distance(cell[1])}" if cell else "no cell"


def which_rows(results):
    """The rows of the "Which to use" table, as the README has them: (label, the figure of one
    run, or None where the run lacks it). A cell picked as the slowest or lowest is picked on
    the combined results, and each run's figure is that cell's; a range's ends are each run's
    own."""
    slowest = extreme_cell(results["grid"], lambda n, d: n <= 64, max)
    goal = lambda label: lambda run: run["goals"].get(label)
    cell = lambda key, at: lambda run: run[key].get(at)
    far_forward = lambda n, d: d > 0 and n >= 1024
    return [
        ("the loop's time: forward overlap, n <= 64 (mean)",
         lambda run: region_of(run["grid"], lambda n, d: n <= 64 and d > 0)),
        ("the loop's time: disjoint or A before B, n <= 64 (mean)",
         lambda run: region_of(run["grid"], lambda n, d: n <= 64 and d <= 0)),
        ("the loop's time: disjoint n = 3", goal("disjoint n=3: alt time / loop time")),
        ("the loop's time: disjoint n = 7", goal("disjoint n=7: alt time / loop time")),
        ("the loop's time: n = 8, d = 1", cell("grid", (8, 1))),
        (f"the loop's time: slowest cell up to 64 elements ({cell_text(slowest)})",
         cell("grid", slowest)),
        ("the loop's time: n >= 128 (mean)",
         lambda run: region_of(run["grid"], lambda n, d: n >= 128)),
        ("the loop's throughput: forward d = 1, n = 1M",
         goal("forward d=1, n=1M: alt / loop")),
        ("the loop's throughput: forward d = 3, n = 1M",
         goal("forward d=3, n=1M: alt / loop")),
        ("memmove's throughput: disjoint n = 32", cell("limit", (32, 0))),
        ("memmove's throughput: disjoint or A before B, n <= 256 (mean)",
         lambda run: region_of(run["limit"], lambda n, d: d <= 0 and n <= 256)),
        ("memmove's throughput: disjoint n = 4096",
         goal("disjoint n=4096: alt / memmove")),
        ("memmove's throughput: disjoint n = 1M", goal(f"disjoint n={MI}: alt / memmove")),
        ("memmove's disjoint throughput: forward overlap, n >= 1024, lowest cell",
         lambda run: min((r for c, r in run["limit"].items() if far_forward(*c)), default=None)),
        ("memmove's disjoint throughput: forward overlap, n >= 1024, highest cell",
         lambda run: max((r for c, r in run["limit"].items() if far_forward(*c)), default=None)),
    ]


def which_to_use(results, runs):
    """Prints this machine's "Which to use" table: the README's rows, each figure the median of
    the runs with their spread, which routine it says is faster and whether the runs decide
    that (undecided where the spread is larger than the figure's difference from 1.0)."""
    print(f"\nWhich to use, on this machine: {machine_of(results)['label']}, {results['date']}; "
          f"each figure the median of {len(runs)} whole run(s), spread the largest minus the "
          "smallest run:")
    print(f"{'copyArrayAlt over':72} {'value':>5} {'spread':>6}")
    for label, of_run in which_rows(results):
        values, value = over_runs(runs, of_run)
        if not values:
            print(f"{label:72}     -         not measured in this run")
            continue
        lower_is_faster = "time" in label.split(":")[0]
        print(f"{label:72} {value:5.2f} {spread(values):6.2f}  "
              f"{faster(value, values, lower_is_faster)}")
