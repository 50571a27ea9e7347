#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Shows whether two revisions of main.cpp compile to the same machine code.

For each of g++ and clang++, with and without -DBOUNDED_COPY_BASELINE_ONLY, main.cpp is compiled
to an object as the library target (array-routines) compiles it in a Release build, once per side.
The objects are disassembled (objdump -d -r -C) and compared function by function: the list and
order of functions, each one's section, offset and size, and its instructions with their offsets
inside the function and their relocations; then the bytes and relocations of every .rodata*
section (jump tables, constants). Renamed internal functions are matched with --rename OLD=NEW,
applied to the base side's demangled and mangled names (annotations of calls and jumps included).

Usage, from anywhere inside the repository (pin it to your CPUs; it compiles in parallel on them):
    python3 tools/same_code.py                         # main against the working tree
    python3 tools/same_code.py --base HEAD --worktree  # uncommitted edits only
    python3 tools/same_code.py --base HEAD~1 --head HEAD  # two commits
    python3 tools/same_code.py --rename copyFromFar=fillFromFar [--rename OLD=NEW ...]
    python3 tools/same_code.py --gcc g++-12 --clang clang++-14

It prints one line per build and exits 0 when all four are identical, 1 otherwise.

The flags are those of the library's main.cpp object in the Release build (CMakeLists.txt: the
project warnings, BOUNDED_COPY_ROUTINE_FLAGS, BOUNDED_COPY_ROUTINES_ONLY, C++17); keep them in step
with it. main.cpp includes standard headers only, so no include directories are passed.
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import subprocess
import sys
import tempfile

FLAGS = ("-DBOUNDED_COPY_ROUTINES_ONLY -O3 -DNDEBUG -Wall -Wextra -Wpedantic -Wconversion "
         "-Wsign-conversion -Wshadow -Wold-style-cast -Wcast-qual -Wformat=2 -Wundef "
         "-falign-functions=64 -std=gnu++17").split()
WIDTHS = (("32-byte", ()), ("baseline-only", ("-DBOUNDED_COPY_BASELINE_ONLY",)))
FUNC = re.compile(r"^([0-9a-f]+) <(.*)>:$")
LINE = re.compile(r"^\s*([0-9a-f]+):\s(.*)$")


def run(cmd, **kw):
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if done.returncode:
        sys.exit(f"{' '.join(cmd)} failed:\n{done.stderr}")
    return done.stdout


def source(rev, root, out):
    """Writes main.cpp of rev (None: the working tree) to out."""
    if rev is None:
        with open(os.path.join(root, "main.cpp")) as f:
            text = f.read()
    else:
        text = run(["git", "show", f"{rev}:main.cpp"], cwd=root)
    with open(out, "w") as f:
        f.write(text)


def renamer(pairs):
    """Returns a function applying OLD=NEW to demangled and mangled (<len>OLD) names."""
    subs = []
    for old, new in pairs:
        subs.append((re.compile(rf"\b{re.escape(old)}\b"), new))
        subs.append((re.compile(rf"(?<![0-9]){len(old)}{re.escape(old)}"), f"{len(new)}{new}"))

    def apply(text):
        for pattern, new in subs:
            text = pattern.sub(new, text)
        return text
    return apply


def functions(obj, rename):
    """[(section, name, offset, size, [line, ...])] in objdump's order; lines carry offsets
    relative to the function, so the comparison holds instructions at the same offsets."""
    sizes = {}
    for line in run(["readelf", "-sW", "-C", obj]).splitlines():
        cols = line.split(None, 7)
        if len(cols) == 8 and cols[3] == "FUNC":
            sizes[cols[7]] = int(cols[2], 0)
    result, section = [], None
    for line in run(["objdump", "-d", "-r", "-C", "--no-show-raw-insn", obj]).splitlines():
        if line.startswith("Disassembly of section "):
            section = rename(line[len("Disassembly of section "):].rstrip(":"))
        elif m := FUNC.match(line):
            start = int(m.group(1), 16)
            result.append([section, rename(m.group(2)), start, sizes.get(m.group(2)), []])
        elif (m := LINE.match(line)) and result:
            where = int(m.group(1), 16) - result[-1][2]
            result[-1][4].append(f"{where:+5x}: {rename(m.group(2).strip())}")
    return result


def rodata(obj, rename):
    """{section: [content and relocation lines]} for every .rodata* section."""
    names = [l.split()[1] for l in run(["objdump", "-h", obj]).splitlines()
             if len(l.split()) > 1 and l.split()[1].startswith(".rodata")]
    found = {}
    for name in names:
        dump = run(["objdump", "-s", "-j", name, obj]).splitlines()
        relocs = run(["objdump", "-r", "-C", "-j", name, obj]).splitlines()
        body = [l for l in dump if l.startswith(" ")]
        body += [rename(l) for l in relocs if re.match(r"^[0-9a-f]{8,} ", l)]
        found[rename(name)] = body
    return found


def is_instruction(line):
    text = line.split(": ", 1)[1]
    return not text.startswith("R_") and text != "..."


def short_diff(a, b, limit=12):
    lines = list(difflib.unified_diff(a, b, "base", "head", n=1, lineterm=""))[2:]
    more = [f"    ... {len(lines) - limit} more diff lines"] if len(lines) > limit else []
    return "\n".join(["    " + l for l in lines[:limit]] + more)


def compare(base, head):
    """None when the two (functions, rodata) agree, else a description of the first difference."""
    bf, hf = base[0], head[0]
    bnames = [(f[0], f[1]) for f in bf]
    hnames = [(f[0], f[1]) for f in hf]
    if bnames != hnames:
        return "the list of functions differs:\n" + short_diff(
            [f"{s} {n}" for s, n in bnames], [f"{s} {n}" for s, n in hnames])
    for (sec, name, boff, bsize, blines), (_, _, hoff, hsize, hlines) in zip(bf, hf):
        if (boff, bsize, blines) != (hoff, hsize, hlines):
            return (f"{name} in {sec}, offset {boff:#x} size {bsize} against offset {hoff:#x} "
                    f"size {hsize}:\n" + short_diff(blines, hlines))
    if sorted(base[1]) != sorted(head[1]):
        return f"the .rodata sections differ: {sorted(base[1])} against {sorted(head[1])}"
    for sec in sorted(base[1]):
        if base[1][sec] != head[1][sec]:
            return f"section {sec}:\n" + short_diff(base[1][sec], head[1][sec])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--base", default="main", help="base revision (default: main)")
    side = parser.add_mutually_exclusive_group()
    side.add_argument("--head", help="head revision (default: the working tree)")
    side.add_argument("--worktree", action="store_true", help="compare with the working tree")
    parser.add_argument("--rename", action="append", default=[], metavar="OLD=NEW",
                        help="an internal name renamed from base to head (repeatable)")
    parser.add_argument("--gcc", default="g++")
    parser.add_argument("--clang", default="clang++")
    args = parser.parse_args()
    pairs = []
    for item in args.rename:
        old, sep, new = item.partition("=")
        if not (sep and old and new):
            parser.error(f"--rename takes OLD=NEW, not {item!r}")
        pairs.append((old, new))
    rename, keep = renamer(pairs), renamer([])
    root = run(["git", "rev-parse", "--show-toplevel"]).strip()
    compilers = []
    for label, cxx in (("GCC", args.gcc), ("Clang", args.clang)):
        major = run([cxx, "-dumpversion"]).strip().split(".")[0]
        compilers.append((f"{label} {major}", cxx))

    with tempfile.TemporaryDirectory(prefix="same_code.") as tmp:
        sides = {"base": args.base, "head": args.head}
        for key, rev in sides.items():
            os.mkdir(os.path.join(tmp, key))
            source(rev, root, os.path.join(tmp, key, "main.cpp"))
        jobs = [(c, w, k) for c in compilers for w in WIDTHS for k in sides]

        def build(job):
            (_, cxx), (width, extra), key = job
            src = os.path.join(tmp, key, "main.cpp")
            obj = os.path.join(tmp, key, f"{os.path.basename(cxx)}-{width}.o")
            run([cxx, *FLAGS, *extra, "-c", src, "-o", obj])
            names = rename if key == "base" else keep
            return functions(obj, names), rodata(obj, names)

        workers = len(os.sched_getaffinity(0))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = dict(zip(jobs, pool.map(build, jobs)))

    failed = 0
    for compiler in compilers:
        for width in WIDTHS:
            base, head = (results[(compiler, width, k)] for k in sides)
            count = sum(is_instruction(l) for f in head[0] for l in f[4])
            what = (f"{compiler[0]}, {width[0]}: {len(head[0])} functions, "
                    f"{count:,} instructions")
            difference = compare(base, head)
            if difference is None:
                print(f"{what}, identical")
            else:
                failed += 1
                print(f"{what}, DIFFERENT: {difference}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
