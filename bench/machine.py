# SPDX-License-Identifier: MIT
"""The machine the figures come from, named under every table and in every picture: the CPU, its
vector widths, the memmove variant the C library picks for it and that variant's register width,
since the figures differ between machines. Start at machine(); the pure functions under it
(parse_cpuinfo, memmove_variant, machine_label) are tested on fixed text.

Terms: cpu is the dict parse_cpuinfo() returns (vendor, family, model, name, flags); a variant is
glibc's name of a memmove implementation; the label is one line naming the machine, the text the
label with the CPU count and the C library."""

import os
import platform
import re
import subprocess

# The C library's memmove: glibc 2.36 picks one of its variants once, at start-up, by the CPU's
# usable features (checked here by breaking in gdb where dlsym's memmove points, with
# GLIBC_TUNABLES=glibc.cpu.hwcaps masking features): AVX-512F with AVX-512VL takes
# __memmove_avx512_unaligned_erms, 64-byte registers, unless the C library prefers no AVX-512 (its
# Prefer_No_AVX512, set by default on Intel CPUs other than the Xeon Phi, or by the tunable), in
# which case AVX-512VL takes the EVEX-encoded 32-byte variant; AVX2 alone the 32-byte AVX one;
# below that a 16-byte SSSE3 or SSE2 one.
# AMD's core by CPU family (25 is Zen 3, or Zen 4 where it has AVX-512).
AMD_CORES = {23: "Zen, Zen+ or Zen 2", 26: "Zen 5"}


def parse_cpuinfo(text):
    """The first CPU's vendor, family, model, model name and flags, from /proc/cpuinfo's text;
    missing fields empty (family and model None)."""
    fields = {}
    for line in text.splitlines():
        key, colon, value = line.partition(":")
        if not colon:
            if fields:
                break  # the first CPU's block ends at its blank line
            continue
        fields.setdefault(key.strip(), value.strip())
    number = lambda key: int(fields[key]) if fields.get(key, "").isdigit() else None
    return {"vendor": fields.get("vendor_id", ""), "family": number("cpu family"),
            "model": number("model"), "name": fields.get("model name", ""),
            "flags": set(fields.get("flags", "").split())}


def vector_widths(flags):
    """The x86 vector extensions of those the routines and memmove choose between that `flags`
    has."""
    return [label for label, flag in (("SSE2", "sse2"), ("AVX2", "avx2"), ("AVX-512", "avx512f"))
            if flag in flags]


def prefers_no_avx512(cpu, diagnostics=None):
    """Whether glibc prefers its 32-byte variants to AVX-512 ones: as the dynamic linker's
    --list-diagnostics reports it when `diagnostics` holds that text, else by glibc 2.36's
    default (on Intel CPUs other than the Xeon Phi, whose AVX-512ER marks it)."""
    match = re.search(r"^x86\.cpu_features\.preferred\.Prefer_No_AVX512=(0x[0-9a-f]+)",
                      diagnostics or "", re.M)
    if match:
        return int(match.group(1), 16) != 0
    return cpu["vendor"] == "GenuineIntel" and "avx512er" not in cpu["flags"]


def memmove_variant(cpu, no_avx512):
    """The memmove variant glibc 2.36 picks for `cpu` and its register width in bytes."""
    flags = cpu["flags"]
    erms = "_erms" if "erms" in flags else ""
    if "avx512f" in flags and not no_avx512:
        if "avx512vl" in flags:
            return f"__memmove_avx512_unaligned{erms}", 64
        return "__memmove_avx512_no_vzeroupper", 64
    if "avx2" in flags:
        if "avx512vl" in flags:
            return f"__memmove_evex_unaligned{erms}", 32
        if "rtm" in flags:
            return "__memmove_avx_unaligned_erms_rtm", 32
        return f"__memmove_avx_unaligned{erms}", 32
    return "__memmove_ssse3" if "ssse3" in flags else f"__memmove_sse2_unaligned{erms}", 16


def machine_label(cpu, no_avx512):
    """One line naming the CPU, its vector widths and the widths memmove and copyArrayAlt use."""
    if not cpu["vendor"]:
        return f"{cpu['name'] or 'unknown CPU'} (not x86-64: memmove's width not known)"
    family = cpu["family"]
    core = ""
    if cpu["vendor"] == "AuthenticAMD" and family == 25:
        core = " (Zen 4)" if "avx512f" in cpu["flags"] else " (Zen 3)"
    elif cpu["vendor"] == "AuthenticAMD" and family in AMD_CORES:
        core = f" ({AMD_CORES[family]})"
    variant, width = memmove_variant(cpu, no_avx512)
    alt = 32 if "avx2" in cpu["flags"] else 16
    widths = "/".join(vector_widths(cpu["flags"])) or "no SSE2"
    return (f"{cpu['name'] or 'unknown CPU'}, {cpu['vendor']} family {family} model "
            f"{cpu['model']}{core}; {widths}; memmove {width}-byte "
            f"({variant.removeprefix('__memmove_')}), copyArrayAlt {alt}-byte")


def dynamic_linker_diagnostics():
    """What the dynamic linker reports of the CPU features the C library uses (glibc 2.33 and
    later: --list-diagnostics), or "" where there is none."""
    for linker in ("/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"):
        if os.access(linker, os.X_OK):
            try:
                return subprocess.run([linker, "--list-diagnostics"], capture_output=True,
                                      text=True, timeout=10).stdout
            except (OSError, subprocess.SubprocessError):
                pass
    return ""


def machine():
    """The machine the figures come from: {"label": the CPU, its vector widths and memmove's
    width, as machine_label gives it, "text": the label with the CPU count and the C library}."""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = parse_cpuinfo(f.read())
    except OSError:
        cpu = parse_cpuinfo("")
    if not cpu["name"]:
        cpu["name"] = platform.processor() or platform.machine()
    label = machine_label(cpu, prefers_no_avx512(cpu, dynamic_linker_diagnostics()))
    libc = " ".join(platform.libc_ver())
    return {"label": label, "text": f"{label}; {os.cpu_count()} CPUs, {libc}"}


def machine_of(results):
    """The results' machine as machine() gives it (runs saved before it named the vector widths
    hold a plain text)."""
    named = results["machine"]
    return named if isinstance(named, dict) else {"label": named, "text": named}


def on_machine(results):
    """The line under each table that names the machine its figures come from."""
    return f"  (on {machine_of(results)['label']}, {results['date']})"
