# SPDX-License-Identifier: MIT
"""The bench report's pictures, drawn with matplotlib where it can be imported: heatmaps of the
grid (copy-grid.png) and of the table against memmove (copy-limit.png), and the throughput
against size at the throughput distances (copy-throughput.png), each titled with the machine
and captioned with why copyArrayAlt can pass memmove. Start at draw().

Terms as in cases.py; a heatmap's colours are log2 of the ratio, from 2 ** -span to 2 ** span;
the hatched cells of the memmove picture are the forward overlaps, compared with memmove on
disjoint arrays."""

import math
import os
import sys
import textwrap

from cases import (GRID_D, GRID_N, LARGE, LIMIT_D, LIMIT_N, PLACEMENTS, THROUGHPUT_D,
                   distance, name, size_label)
from run_figures import geomean


def caption_axes(fig, text):
    """Writes `text` under the axes, in 7-point lines as wide as the figure, and leaves room for
    it."""
    width, height = fig.get_size_inches()
    lines = textwrap.wrap(text, int(width * 17))
    fig.text(0.01, 0.01, "\n".join(lines), fontsize=7, ha="left", va="bottom")
    fig.tight_layout(rect=(0, (0.1 + 0.125 * len(lines)) / height, 1, 1))


def past_memmove(limit):
    """Why copyArrayAlt can pass memmove, with this run's figures where it measured them:
    memmove on disjoint arrays is the C library's fastest copy of n elements, not a bound on
    a copy that reads fewer of them or makes no call."""
    def span(member):
        cells = [r for (n, d), r in limit.items() if member(n, d)]
        if not cells:
            return ""
        return f" (in this run: {min(cells):.2f} to {max(cells):.2f} times its throughput)"
    return ("memmove on disjoint arrays is the C library's fastest copy of n elements, not a "
            "limit: copyArrayAlt passes it where it does less work. A forward overlap reads only "
            "B's first d elements and repeats them from registers, where a disjoint copy reads all "
            f"n, so long forward copies can run faster{span(lambda n, d: 0 < d < n and n >= LARGE)}"
            "; short copies are done inline in copyArrayAlt's own body, with no call into the C "
            "library and its choice among sizes, so up to 32 elements disjoint or A before B can "
            f"run faster{span(lambda n, d: d <= 0 and n <= 32)}. ")


def wrapped_title(fig, title):
    """The title in 9-point lines no wider than the figure's axes."""
    width = int(fig.get_size_inches()[0] * 11.5)
    return "\n".join(textwrap.fill(line, width) for line in title.split("\n"))


BLANK_CELLS = ("Blank cells: d >= n, where A starts at or after the end of B's first n elements: "
               "the arrays do not overlap in what is copied, so such a copy is a disjoint one "
               "(column 'disjoint').")


def heatmap(plt, path, ratios, rows, columns, title, higher_is_better, span, caption,
            hatched=lambda n, d: False):
    """Draws one table as a heatmap on a log scale of 2 ** -span to 2 ** span, the cells that
    `hatched` selects hatched, with the caption under it."""
    import matplotlib.patches
    fig, ax = plt.subplots(figsize=(1.5 + 0.55 * len(columns), 2.2 + 0.4 * len(rows)))
    cells = [[math.log2(ratios[n, d]) if (n, d) in ratios else float("nan") for d in columns]
             for n in rows]
    image = ax.imshow(cells, cmap="RdYlGn" if higher_is_better else "RdYlGn_r", vmin=-span,
                      vmax=span, aspect="auto")
    for row, n in enumerate(rows):
        for col, d in enumerate(columns):
            if (n, d) in ratios:
                if hatched(n, d):
                    ax.add_patch(matplotlib.patches.Rectangle(
                        (col - 0.5, row - 0.5), 1, 1, fill=False, hatch="////",
                        edgecolor="0.45", linewidth=0))
                ax.text(col, row, f"{ratios[n, d]:.2f}", ha="center", va="center", fontsize=7,
                        bbox=dict(boxstyle="square,pad=0.1", facecolor="white", alpha=0.6,
                                  linewidth=0) if hatched(n, d) else None)
    ax.set_xticks(range(len(columns)), ["disjoint" if d == 0 else str(d) for d in columns])
    ax.set_yticks(range(len(rows)), [size_label(n) for n in rows])
    ax.set_xlabel("d: A's start minus B's start, in elements")
    ax.set_ylabel("n: elements copied")
    ax.set_title(wrapped_title(fig, title), fontsize=9)
    bar = fig.colorbar(image, ax=ax, ticks=range(-span, span + 1))
    bar.ax.set_yticklabels([f"{2.0 ** t:g}" for t in range(-span, span + 1)])
    caption_axes(fig, caption)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def throughput(medians, n, d, routine):
    """GB/s as the geometric mean over the placements measured, or None."""
    rates = [medians[key]["bytes_per_second"] / 1e9
             for key in (name(n, d, routine, at) for at in PLACEMENTS) if key in medians]
    return geomean(rates) if rates else None


def draw(grid, limit, medians, directory, title):
    """Draws the grid and memmove heatmaps and the throughput plot, each titled with `title`
    (the date and machine) and captioned with why copyArrayAlt can pass memmove."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        print(f"\nmatplotlib cannot be imported by {sys.executable} (Debian: python3-matplotlib): "
              "no pictures drawn.")
        return
    os.makedirs(directory, exist_ok=True)
    pictures = [os.path.join(directory, f"copy-{picture}.png")
                for picture in ("grid", "limit", "throughput")]
    heatmap(plt, pictures[0], grid, GRID_N, GRID_D,
            "copyArrayAlt time / copyArray time (below 1: faster), geometric mean over four "
            f"placements in a cache line\n{title}", False, 4, past_memmove(limit) + BLANK_CELLS)
    heatmap(plt, pictures[1], limit, LIMIT_N, LIMIT_D,
            "copyArrayAlt throughput / memmove throughput (above 1: faster), geometric mean over "
            "four placements in a cache line\nHatched, d > 0: memmove cannot give this result "
            "(A repeating B's first d elements); the ratio is against memmove\non disjoint arrays "
            f"of the same n and placement, the C library's copy, not a choice a caller has\n"
            f"{title}", True, 2,
            "Hatched columns (forward overlap, 0 < d < n): the loop's result there differs from "
            "memmove's, which copies as if B were read whole first; the hatched cells compare "
            "with memmove on disjoint arrays. Unhatched columns: memmove on the same arrays, "
            "which gives the loop's result. " + past_memmove(limit) + BLANK_CELLS,
            lambda n, d: 0 < d < n)

    fig, axes = plt.subplots(2, 4, figsize=(15, 7.6), sharex=True, sharey=True)
    plotted = []
    missing = []
    # Sizes the run left out whole (a quick look's 16M row, --sizes) are said once, not per point.
    measured = {int(key.split("/")[0][2:]) for key in medians}
    for ax, d in zip(axes.flat, THROUGHPUT_D):
        # memmove's result differs from the loop's on forward overlap: its line is always the
        # disjoint copy, the reference that the others are measured against.
        for routine, at, style, label in (
                ("copyArray", d, "o-", "copyArray (the loop)"),
                ("copyArrayAlt", d, "s-", "copyArrayAlt"),
                ("memmove", 0, "^--", "memmove, disjoint (reference)")):
            sizes = [n for n in LIMIT_N if n > d and n in measured]
            points = [(n, rate) for n in sizes for rate in [throughput(medians, n, at, routine)]
                      if rate]
            missing += [(routine, d, n) for n in sizes if n not in dict(points)]
            if points:
                # Colours by routine, so that a panel without one of them keeps the others'.
                color = f"C{('copyArray', 'copyArrayAlt', 'memmove').index(routine)}"
                ax.plot(*zip(*points), style, label=label, markersize=3, color=color)
                plotted += points
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title("disjoint" if d == 0 else f"forward overlap, d = {d}", fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7, loc="lower right")
    if not plotted:
        plt.close(fig)
        print("\nNo throughput measured to plot: pictures " + ", ".join(pictures[:2]))
        return
    # The shared limits, set once: autoscaling shared log axes kept only the last panel's range.
    sizes, rates = zip(*plotted)
    axes[0, 0].set_xlim(min(sizes) / 1.5, max(sizes) * 1.5)
    axes[0, 0].set_ylim(min(rates) / 1.2, max(rates) * 1.2)
    ticks = [t for t in (1, 2, 5, 10, 20, 50, 100, 200, 500)
             if min(rates) / 1.2 <= t <= max(rates) * 1.2]
    axes[0, 0].set_yticks(ticks, [str(t) for t in ticks])
    axes[0, 0].yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    for ax in axes[1]:
        ax.set_xlabel("n: elements copied")
    for ax in axes[:, 0]:
        ax.set_ylabel("GB/s")
    fig.suptitle(wrapped_title(fig, "Throughput against size: each point the geometric mean over "
                               "four placements of the time per call, the median over the "
                               f"rounds\n{title}"), fontsize=9)
    loop_missing = sorted({(d, n) for routine, d, n in missing if routine == "copyArray"})
    others_missing = sorted({(routine, d, n) for routine, d, n in missing
                             if routine != "copyArray"})
    left_out = [size_label(n) for n in LIMIT_N if n not in measured]
    caption = ("Each panel starts above its d: a forward overlap of d needs n > d (at n <= d the "
               "arrays do not overlap in what is copied), so no routine has a point there. "
               "memmove always copies disjoint arrays of the same n: on a forward overlap its "
               "result differs from the loop's, so its line is a reference, not an "
               "alternative. " + past_memmove(limit))
    if loop_missing:
        caption += ("copyArray left out (not measured in this run, which timed only some sizes): "
                    + ", ".join(f"d={distance(d)} n={size_label(n)}" for d, n in loop_missing)
                    + ". ")
    else:
        caption += "copyArray has every point above d in every panel; none is left out. "
    if left_out:
        caption += f"Sizes this run did not measure at all: {', '.join(left_out)}. "
    if others_missing:
        caption += "Not measured in this run: " + ", ".join(
            f"{routine} d={distance(d)} n={size_label(n)}" for routine, d, n in others_missing)
    caption_axes(fig, caption)
    fig.savefig(pictures[2], dpi=110)
    plt.close(fig)
    print("\nPictures: " + ", ".join(pictures))
