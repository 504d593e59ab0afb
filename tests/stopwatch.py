"""Clocks for the tests that bound how soon a budgeted call stops, made to give the same verdict on
an idle machine and on a slow or loaded one.

A bound on how soon a call stops is a bound on how long the call keeps working. On an idle
machine that is its wall-clock time. On a loaded one the process also waits for a core: a call
that stops at its deadline by the clock can return several times later (a 100 ms budget was seen
to end after 0.48 s of wall-clock time, of which 0.08 s on a core). `Stopwatch.busy` therefore
counts the wall-clock time or the CPU time of the process, whichever is less: a call that keeps
working past its budget spends that time on a core as well, and exceeds the bound on any machine.

Child interpreters use this module too: `CHILD_PATH` is a line that makes it importable there.
"""
import os
import time

CHILD_PATH = f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"


class Stopwatch:
    """Wall-clock and CPU time of this process, from the moment it is made."""

    def __init__(self):
        self._wall = time.perf_counter()
        self._cpu = time.process_time()

    def wall(self):
        """Wall-clock seconds since the start."""
        return time.perf_counter() - self._wall

    def busy(self):
        """Seconds since the start that count against a bound on how soon a call stops: the
        wall-clock time, or the CPU time of the process (all of its threads) if that is less."""
        return min(self.wall(), time.process_time() - self._cpu)
