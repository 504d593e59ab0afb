"""Timing helpers shared by the benchmarks that report CPU time and the longest stretch between
two checkpoints. Import it after setting TALVORO_CHECKPOINT_STRETCH, so that the library records
stretches."""
import time

import talvoro as t


def best(f, repeat):
    """The least CPU time of `repeat` calls of f."""
    out = float("inf")
    for _ in range(repeat):
        t0 = time.process_time()
        f()
        out = min(out, time.process_time() - t0)
    return out


def stretch(f):
    """The longest stretch (wall clock checkpoints) of f's work under an ample budget, or None
    for a build that does not record stretches."""
    native = t.talvoro
    if not hasattr(native, "_checkpoint_stretch"):
        return None
    native._checkpoint_stretch()
    t.push_budget(wall_ms=60000)
    try:
        f()
    finally:
        t.pop_budget()
    wall, _ = native._checkpoint_stretch()
    return wall
