#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the bench report on a small part of the benchmark with its output captured, as in a CI
log, in two whole runs, and checks its progress in the plain-line form: a line for each pass of
each run as it starts and ends with the cases done out of the total and the time spent, and no
control character anywhere (no carriage return or terminal escape redrawing a line)."""

import argparse
import re
import subprocess
import sys
import tempfile

RUNS = 2
PROGRESS = re.compile(r"^(?P<label>[^:]+(?:: [^:0-9][^:]*)?): (?P<done>[0-9]+)/(?P<total>[0-9]+) "
                      r"(?:cases|programs), [0-9ms]+ spent(?:, about [0-9ms]+ left)?$")
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--report", required=True)
    parser.add_argument("--benchmark", required=True)
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run([sys.executable, args.report, "--benchmark", args.benchmark,
                                 "--program", args.program, "--out", f"{tmp}/copy-bench",
                                 "--quick", "--sizes", "8,16384", "--progress-interval", "0.2",
                                 "--runs", str(RUNS)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    output = result.stdout
    failures = []
    if result.returncode != 0:
        failures.append(f"the report exited with {result.returncode}")
    controls = sorted({repr(c) for c in CONTROL.findall(output)})
    if controls:
        failures.append("control characters in the output: " + ", ".join(controls))
    passes = {}
    for line in output.splitlines():
        match = PROGRESS.match(line)
        if match:
            passes.setdefault(match["label"], []).append((int(match["done"]), int(match["total"])))
    for label in (f"run {k} of {RUNS}, {name}" for k in range(1, RUNS + 1)
                  for name in ("main pass", "large sizes", "whole run")):
        lines = next((v for k, v in passes.items() if k.startswith(label)), None)
        if not lines:
            failures.append(f"no progress line for the {label}")
        elif lines[0][0] != 0 or lines[-1][0] != lines[-1][1] or lines[-1][1] == 0:
            failures.append(f"the {label} does not go from 0 to all of its cases: {lines}")
        elif [done for done, _ in lines] != sorted(done for done, _ in lines):
            failures.append(f"the {label} counts back: {lines}")
    if failures:
        print(output)
        print("\n".join(failures))
        return 1
    print(f"{sum(map(len, passes.values()))} plain progress lines over {len(passes)} passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
