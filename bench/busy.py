# SPDX-License-Identifier: MIT
"""How busy the other CPUs were while the benchmark measured, from /proc/stat: on a shared
machine a busy host slows two routines unalike, so the report flags figures measured beside
other work. Start at busy_jiffies(), which the runner (measure.py) calls around each pass with
two cpu_times() readings.

Terms: jiffies are /proc/stat's ticks of CPU time; busy is every tick but idle and iowait; the
share is the other CPUs' busy jiffies over their total, flagged above BUSY."""

import re

# The other CPUs' busy share above which the figures are flagged: on a shared machine whole runs
# of the same code then swing by up to 2x at small sizes.
BUSY = 0.1


def cpu_times():
    """Busy and total jiffies of each CPU, from /proc/stat; empty where it cannot be read."""
    times = {}
    try:
        with open("/proc/stat") as f:
            for line in f:
                fields = line.split()
                if re.fullmatch(r"cpu[0-9]+", fields[0]):
                    # user nice system idle iowait irq softirq steal (guest time is in user)
                    values = [int(v) for v in fields[1:9]]
                    times[int(fields[0][3:])] = (sum(values) - values[3] - values[4],
                                                 sum(values))
    except OSError:
        pass
    return times


def busy_jiffies(before, after, pinned):
    """The busy and total jiffies, between two cpu_times(), of the CPUs other than `pinned`."""
    busy = total = 0
    for cpu, (b, t) in after.items():
        if cpu != pinned and cpu in before:
            busy += b - before[cpu][0]
            total += t - before[cpu][1]
    return busy, total


def busy_warning(share):
    return (f"warning: the other CPUs were busy {share:.0%} of the time while this measured "
            f"(above {BUSY:.0%}): ratios at small sizes may be off by up to 2x; measure with "
            "nothing else running")
