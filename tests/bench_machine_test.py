#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The bench report's machine (bench/machine.py), without running the benchmark: the machine read
from /proc/cpuinfo's text, the vector widths and the memmove variant and width glibc picks for
it, and the line naming it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench"))
import machine

# The first lines of /proc/cpuinfo on a Zen 3 server, two CPUs of it (the second with a flag the
# first lacks, so that reading past the first block shows); flags shortened to those that matter.
ZEN3 = """processor\t: 0
vendor_id\t: AuthenticAMD
cpu family\t: 25
model\t\t: 1
model name\t: AMD EPYC 7763 64-Core Processor
flags\t\t: fpu sse sse2 ssse3 sse4_1 avx avx2 bmi2 erms fsrm

processor\t: 1
vendor_id\t: AuthenticAMD
cpu family\t: 25
model\t\t: 1
model name\t: AMD EPYC 7763 64-Core Processor
flags\t\t: fpu sse sse2 ssse3 sse4_1 avx avx2 bmi2 erms fsrm avx512f avx512vl
"""
ZEN5 = """processor\t: 0
vendor_id\t: AuthenticAMD
cpu family\t: 26
model\t\t: 2
model name\t: AMD EPYC
flags\t\t: sse2 ssse3 avx avx2 erms avx512f avx512dq avx512vl avx512bw fsrm
"""
# An aarch64 machine's: no vendor_id, no x86 flags.
ARM = """processor\t: 0
BogoMIPS\t: 50.00
Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32
CPU implementer\t: 0x41
"""


def cpu(vendor, flags):
    return {"vendor": vendor, "family": 6, "model": 85, "name": "", "flags": set(flags.split())}


class Machine(unittest.TestCase):
    def test_cpuinfo_first_cpu(self):
        info = machine.parse_cpuinfo(ZEN3)
        self.assertEqual((info["vendor"], info["family"], info["model"], info["name"]),
                         ("AuthenticAMD", 25, 1, "AMD EPYC 7763 64-Core Processor"))
        self.assertIn("avx2", info["flags"])
        self.assertNotIn("avx512f", info["flags"])  # only the second CPU's line has it

    def test_cpuinfo_without_x86_fields(self):
        info = machine.parse_cpuinfo(ARM)
        self.assertEqual((info["vendor"], info["family"], info["model"], info["flags"]),
                         ("", None, None, set()))
        self.assertEqual(machine.parse_cpuinfo(""), info | {"name": ""})

    def test_vector_widths(self):
        for flags, widths in [("sse2", ["SSE2"]), ("sse2 avx avx2", ["SSE2", "AVX2"]),
                              ("sse2 avx2 avx512f avx512vl", ["SSE2", "AVX2", "AVX-512"]),
                              ("", [])]:
            with self.subTest(flags=flags):
                self.assertEqual(machine.vector_widths(set(flags.split())), widths)

    def test_memmove_variant(self):
        # (vendor, flags, glibc prefers no AVX-512, variant, register bytes)
        cases = [
            ("AuthenticAMD", "sse2 avx2 erms avx512f avx512vl", False,
             "__memmove_avx512_unaligned_erms", 64),
            ("AuthenticAMD", "sse2 avx2 avx512f avx512vl", False, "__memmove_avx512_unaligned",
             64),
            ("AuthenticAMD", "sse2 avx2 erms avx512f", False, "__memmove_avx512_no_vzeroupper",
             64),
            ("GenuineIntel", "sse2 avx2 erms avx512f avx512vl", True,
             "__memmove_evex_unaligned_erms", 32),
            ("AuthenticAMD", "sse2 ssse3 avx avx2 erms fsrm", False, "__memmove_avx_unaligned_erms",
             32),
            ("GenuineIntel", "sse2 avx avx2 erms rtm", True, "__memmove_avx_unaligned_erms_rtm",
             32),
            ("GenuineIntel", "sse2 ssse3 erms", True, "__memmove_ssse3", 16),
            ("AuthenticAMD", "sse2 erms", False, "__memmove_sse2_unaligned_erms", 16),
        ]
        for vendor, flags, no_avx512, variant, width in cases:
            with self.subTest(flags=flags, no_avx512=no_avx512):
                self.assertEqual(machine.memmove_variant(cpu(vendor, flags), no_avx512),
                                 (variant, width))

    def test_prefers_no_avx512(self):
        said = ("x86.cpu_features.preferred.I686=0x1\n"
                "x86.cpu_features.preferred.Prefer_No_AVX512={}\n")
        # (vendor, flags, the dynamic linker's diagnostics or None, expected)
        cases = [
            ("AuthenticAMD", "avx512f", None, False),
            ("GenuineIntel", "avx512f", None, True),
            ("GenuineIntel", "avx512f avx512er", None, False),
            ("GenuineIntel", "avx512f", said.format("0x0"), False),
            ("AuthenticAMD", "avx512f", said.format("0x1"), True),
        ]
        for vendor, flags, diagnostics, expected in cases:
            with self.subTest(vendor=vendor, flags=flags, diagnostics=diagnostics):
                self.assertEqual(machine.prefers_no_avx512(cpu(vendor, flags), diagnostics),
                                 expected)

    def test_machine_label(self):
        cases = [
            (ZEN3, ["AMD EPYC 7763 64-Core Processor", "family 25 model 1 (Zen 3)",
                    "; SSE2/AVX2;", "memmove 32-byte (avx_unaligned_erms)",
                    "copyArrayAlt 32-byte"]),
            (ZEN5, ["family 26 model 2 (Zen 5)", "SSE2/AVX2/AVX-512",
                    "memmove 64-byte (avx512_unaligned_erms)", "copyArrayAlt 32-byte"]),
            (ARM, ["memmove's width not known"]),
        ]
        for text, parts in cases:
            info = machine.parse_cpuinfo(text)
            label = machine.machine_label(info, machine.prefers_no_avx512(info))
            for part in parts:
                with self.subTest(part=part):
                    self.assertIn(part, label)


if __name__ == "__main__":
    unittest.main()
