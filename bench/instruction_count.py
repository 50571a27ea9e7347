# SPDX-License-Identifier: MIT
"""The program's whole-run instruction count, a gate on the code rather than a timing: the
instructions the program executes under callgrind, start-up and printing included, against
those of a C program printing the same two lines (printf_baseline.c, beside this file, built
with the C compiler at -O2). Start at whole_run(); measure.py calls it once per whole run.

Terms: instructions are callgrind's "Collected" count, which a busy machine cannot change (the
environment's size moves the start-up of both programs by a few hundred instructions); the ratio
the report holds to at most 1.0 is the program's count over the C program's."""

import os
import shutil
import subprocess
import tempfile

# The C program printing the program's two lines with printf.
C_BASELINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "printf_baseline.c")


def instructions(command):
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out",
                                 *command], capture_output=True, text=True, check=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise RuntimeError("callgrind printed no instruction count")


def whole_run(program, progress, label):
    """The instructions of the program's whole run and of the C program's."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    with tempfile.TemporaryDirectory() as tmp:
        baseline = os.path.join(tmp, "baseline")
        subprocess.run([compiler, "-O2", C_BASELINE, "-o", baseline], check=True)
        counts = []
        progress.start(label, 2, "programs")
        for command in (program, baseline):
            counts.append(instructions([command]))
            progress.step()
        progress.finish()
        return counts
