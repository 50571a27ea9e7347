# SPDX-License-Identifier: MIT
"""The bench report's progress line: which pass of which run it is in, the cases done out of the
pass's total, the time spent and about how much is left. Start at Progress; the runner
(measure.py) and the whole-run count (instruction_count.py) drive it: start() a pass, step()
each case done, finish() the pass.

Terms: a pass is one call of the benchmark binary over a set of pairs (or the two programs of
the whole-run count), its unit "cases" or "programs"; a terminal gets one line redrawn in place,
anything else (a file, a pipe, a CI log) plain lines."""

import sys
import threading
import time


def duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


class Progress:
    """Where the run is: the pass, its cases done out of its total, the time spent and an
    estimate of the time left. On a terminal one line is redrawn as cases finish; elsewhere (a
    file, a pipe, a CI log) a plain line is printed when a pass starts and ends and, in between,
    one every `interval` seconds."""

    def __init__(self, interval, stream=sys.stdout):
        self.interval = interval
        self.stream = stream
        self.tty = stream.isatty()
        self.lock = threading.Lock()

    def start(self, label, total, unit="cases"):
        self.label, self.total, self.unit, self.done = label, total, unit, 0
        self.started = self.shown = time.monotonic()
        self.stop = threading.Event()
        self.show(force=True)
        if not self.tty:
            self.ticker = threading.Thread(target=self.tick, daemon=True)
            self.ticker.start()

    def tick(self):
        while not self.stop.wait(self.interval):
            self.show(force=True)

    def step(self):
        self.done += 1
        if self.tty:
            self.show()

    def line(self):
        spent = time.monotonic() - self.started
        left = (f", about {duration(spent / self.done * (self.total - self.done))} left"
                if 0 < self.done < self.total else "")
        return (f"{self.label}: {self.done}/{self.total} {self.unit}, {duration(spent)} spent"
                f"{left}")

    def show(self, force=False):
        with self.lock:
            now = time.monotonic()
            if not force and now - self.shown < 0.25:
                return
            self.shown = now
            if self.tty:
                self.stream.write("\r" + self.line() + "\x1b[K")
            else:
                self.stream.write(self.line() + "\n")
            self.stream.flush()

    def finish(self):
        if not self.tty:
            self.stop.set()
            self.ticker.join()
        self.show(force=True)
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()
