#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The bench report's verdicts over whole runs, without running the benchmark: the spread of a
figure over the runs and the undecided verdict it leads to (bench/run_figures.py), and the
"Which to use" rows' pick of a cell on the combined runs (bench/tables.py)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench"))
import run_figures
import tables


class Verdicts(unittest.TestCase):
    def test_spread(self):
        for values, expected in [([1.05, 0.75, 0.90], 0.30), ([0.5], 0.0), ([], 0.0)]:
            with self.subTest(values=values):
                self.assertAlmostEqual(run_figures.spread(values), expected)

    def test_undecided(self):
        # (the runs' values, the reference: 1.0 or a goal, undecided)
        cases = [
            ([1.05, 0.75, 0.90], 1.0, True),  # spread 0.30, 0.10 from 1.0
            ([0.40, 0.41, 0.42], 1.0, False),
            ([0.39, 0.41, 0.44], 0.4, True),  # against a goal 0.01 away
            ([0.80, 0.81, 0.82], 0.85, False),
            ([0.41], 1.0, True),  # one run cannot show how far a process moves it
            ([0.95, 1.05], 1.0, True),
        ]
        for values, reference, expected in cases:
            value = run_figures.figure(values)[0]
            with self.subTest(values=values, reference=reference):
                self.assertEqual(run_figures.undecided(value, values, reference), expected)
                self.assertEqual(bool(run_figures.decision(value, values, reference, "x")),
                                 expected)

    def test_decision_and_figure_texts(self):
        value, runs = run_figures.figure([1.05, 0.75, 0.90])
        self.assertEqual(value, 0.90)
        self.assertEqual(runs, " (runs 1.05 0.75 0.90, spread 0.30)")
        self.assertEqual(run_figures.figure([0.5]), (0.5, ""))
        self.assertEqual(run_figures.decision(0.90, [1.05, 0.75, 0.90], 1.0, "1.0"),
                         ", undecided (spread 0.300 > 0.100 from 1.0)")
        self.assertEqual(run_figures.decision(0.41, [0.41], 1.0, "1.0"), ", undecided (one run)")

    def test_faster(self):
        # (value, runs, lower is faster, expected)
        cases = [
            (0.5, [0.49, 0.5, 0.51], True, "copyArrayAlt faster"),
            (0.5, [0.49, 0.5, 0.51], False, "copyArrayAlt slower"),
            (1.3, [1.29, 1.3, 1.31], False, "copyArrayAlt faster"),
            (0.9, [1.05, 0.75, 0.9], True, "undecided (spread 0.300 > 0.100 from 1.0)"),
        ]
        for value, values, lower_is_faster, expected in cases:
            with self.subTest(value=value, lower_is_faster=lower_is_faster):
                self.assertEqual(run_figures.faster(value, values, lower_is_faster), expected)

    def test_which_rows_slowest_cell(self):
        # The slowest cell up to 64 elements is picked on the combined grid; each run's figure
        # is that cell's, even where another cell is a run's own slowest.
        runs = [{"grid": {(8, 4): 1.3, (8, 1): 0.8, (16, 4): 1.0, (128, 4): 2.0},
                 "limit": {}, "goals": {}},
                {"grid": {(8, 4): 1.1, (8, 1): 0.9, (16, 4): 1.2, (128, 4): 2.0},
                 "limit": {}, "goals": {}}]
        combined = {"grid": {(8, 4): 1.2, (8, 1): 0.85, (16, 4): 1.1, (128, 4): 2.0}}
        rows = dict(tables.which_rows(combined))
        label = "the loop's time: slowest cell up to 64 elements (n = 8, d = 4)"
        self.assertIn(label, rows)
        self.assertEqual([rows[label](run) for run in runs], [1.3, 1.1])
        self.assertEqual([rows["the loop's time: n = 8, d = 1"](run) for run in runs], [0.8, 0.9])
        self.assertIsNone(rows["the loop's time: disjoint n = 3"](runs[0]))


if __name__ == "__main__":
    unittest.main()
