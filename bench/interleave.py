# SPDX-License-Identifier: MIT
"""Runs a program built on interleave.h (copy-bench, copy-side-by-side-*) over a plan of pairs
and reads its results: shared by the report's runner (measure.py) and compare.py.

A pair is (n, dA, routineA, dB, routineB), d as in layout.h (0 for disjoint arrays). Its result
is a dict: "ratio" (routine A's time over B's, the geometric mean over the four placements of the
median over the rounds of each round's ratio) and "placements", one dict each with "at" (the byte
offsets of B and A in a cache line), "ratio", "a_ns" and "b_ns" (each side's time per call, the
median over the rounds), "rounds" and "calls" (per batch, each side)."""

import json
import os
import subprocess
import sys
import tempfile
import threading

# Rounds of four batches (A B B A) per placement, and the reduction for long cells: a cell whose
# round takes longer than BUDGET / ROUNDS (0.2 ms: one call above about 50 us) gets as many
# rounds as fit in BUDGET seconds per placement, at least LEAST_ROUNDS.
ROUNDS, LEAST_ROUNDS, BUDGET = 1001, 21, 0.2


def settings_text(rounds, least, budget):
    return (f"each cell the geometric mean over four placements of the median over {rounds} "
            f"rounds of alternating batches of about 2 us (A B B A); a cell whose round takes "
            f"longer than {budget / rounds * 1e3:.2g} ms gets the rounds that fit in {budget:g} s "
            f"per placement, at least {least}")


def routines(binary):
    """The routines that `binary` times (on a CPU without AVX2 the benchmark has no matchCopy)."""
    return subprocess.run([binary, "--list"], check=True, capture_output=True,
                          text=True).stdout.split()


def run(binary, pairs, rounds=ROUNDS, least=LEAST_ROUNDS, budget=BUDGET, cpu=None, done=None):
    """Measures the pairs with `binary`, on CPU `cpu` when it is given; calls done(pair, result)
    as each pair finishes. Returns ({pair: result}, the settings line the program printed)."""
    pairs = list(dict.fromkeys(pairs))
    results = {}
    if not pairs:
        return results, {}
    with tempfile.TemporaryDirectory() as tmp:
        plan = os.path.join(tmp, "plan")
        with open(plan, "w") as f:
            f.writelines(" ".join(map(str, pair)) + "\n" for pair in pairs)
        command = [binary, "--plan", plan, "--rounds", str(rounds), "--least-rounds", str(least),
                   "--budget", str(budget)]
        if cpu is not None:
            command = ["taskset", "-c", str(cpu)] + command
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            errors = []
            reader = threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True)
            reader.start()
            header = json.loads(process.stdout.readline() or "{}")
            for line in process.stdout:
                result = json.loads(line)
                pair = (result["n"], result["da"], result["a"], result["db"], result["b"])
                results[pair] = result
                if done:
                    done(pair, result)
            reader.join()
        if process.returncode != 0:
            sys.stderr.write("".join(errors))
            raise subprocess.CalledProcessError(process.returncode, command)
    return results, header
