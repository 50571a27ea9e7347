# SPDX-License-Identifier: MIT
"""Whole runs as JSON files, and several runs combined into one: what `--out` writes
(OUT.run<k>.json) and `--combine` reads. Start at combine(): each ratio, time and count the
median over the runs, the busiest run's share of the other CPUs.

Terms: a run is the dict measure.measure() returns; its tables (TABLES) are keyed by the cell
(n, d), written as "n,d" in JSON; the other fields (goals, medians, whole_run, busy, machine,
date, libc, settings) are plain JSON already."""

import json
import statistics

TABLES = ("grid", "limit", "peer", "same", "limit_at")


def save(results, path):
    """Writes one run's results as JSON, table cells keyed "n,d"."""
    data = dict(results)
    for table in TABLES:
        data[table] = {f"{n},{d}": r for (n, d), r in results[table].items()}
    with open(path, "w") as f:
        json.dump(data, f)


def load(path):
    with open(path) as f:
        data = json.load(f)
    for table in TABLES:
        data[table] = {tuple(map(int, key.split(","))): r for key, r in data[table].items()}
    return data


def combine(runs):
    """Several whole runs as one: each ratio, time and count the median over the runs, the
    busiest run's share of the other CPUs."""
    if len(runs) == 1:
        return {**runs[0], "runs": 1}
    first = runs[0]
    def median(values):
        """The median of numbers, or of lists of numbers element by element."""
        values = list(values)
        if isinstance(values[0], list):
            return [statistics.median(column) for column in zip(*values)]
        return statistics.median(values)
    combined = {table: {cell: median(run[table][cell] for run in runs)
                        for cell in first[table] if all(cell in run[table] for run in runs)}
                for table in TABLES}
    combined["goals"] = {label: statistics.median(run["goals"][label] for run in runs)
                         for label in first["goals"] if all(label in run["goals"] for run in runs)}
    combined["medians"] = {key: {field: statistics.median(run["medians"][key][field]
                                                          for run in runs)
                                 for field in ("real_time", "bytes_per_second")}
                           for key in first["medians"]
                           if all(key in run["medians"] for run in runs)}
    combined["whole_run"] = [int(statistics.median(run["whole_run"][i] for run in runs))
                             for i in (0, 1)]
    shares = [run["busy"] for run in runs if run["busy"] is not None]
    combined["busy"] = max(shares) if shares else None
    for key in ("machine", "date", "libc", "settings"):
        combined[key] = first[key]
    combined["runs"] = len(runs)
    return combined
