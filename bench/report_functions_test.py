#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The bench report's own arithmetic, without running the benchmark: the machine read from
/proc/cpuinfo's text, the memmove variant and width glibc picks for it, and the spread of a
figure over whole runs with the undecided verdict it leads to."""

import unittest

import machine
import run_figures
import tables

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
                self.assertEqual(bool(run_figures.decision(value, values, reference, "x")), expected)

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
