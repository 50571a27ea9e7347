# SPDX-License-Identifier: MIT
"""The routines' machine code size, a gate on the code rather than a timing: the bytes of .text
that main.cpp's routines compile to (built as the library builds them, main left out), with each
compiler found, against TEXT_MAX. Start at text_sizes(); the report prints it with
tables.check_text.

Terms: .text is every section whose name starts with .text in `size -A` of the object file."""

import os
import shutil
import subprocess
import tempfile

# The routines' machine code, built as the library builds them, with each compiler found.
TEXT_COMPILERS = ["g++", "clang++"]
TEXT_FLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-falign-functions=64",
              "-DBOUNDED_COPY_ROUTINES_ONLY"]
TEXT_MAX = 16 * 1024


def text_sizes(source):
    """The bytes of .text that the routines compile to, per compiler found, with its version."""
    sizes = {}
    with tempfile.TemporaryDirectory() as tmp:
        for compiler in filter(shutil.which, TEXT_COMPILERS):
            version = subprocess.run([compiler, "-dumpversion"], capture_output=True, text=True,
                                     check=True).stdout.strip()
            obj = os.path.join(tmp, f"{compiler}.o")
            subprocess.run([compiler, *TEXT_FLAGS, "-c", source, "-o", obj], check=True)
            sections = subprocess.run(["size", "-A", obj], capture_output=True, text=True,
                                      check=True).stdout.splitlines()
            sizes[f"{compiler} {version}"] = sum(int(line.split()[1]) for line in sections
                                                 if line.startswith(".text"))
    return sizes
