"""Budgets that the tests push and the stops they wait for, made to give one verdict on machines of
any speed.

A test that pushes a wall budget says something about time, and the machine decides how much work
fits in it. Two rules keep the verdicts independent of the machine:

* A budget written in a test as a fixed number of milliseconds is multiplied by the environment's
  TALVORO_TEST_BUDGET_SCALE (1 by default). Work that takes k budgets here takes one on a
  machine k times faster; run with scale k, the suite sees about what that machine sees with the
  budgets as written, and with scale 1/k what a machine k times slower sees. `push_budget`,
  `budget`, `scaled` and `outcome_under` apply it. A budget derived from a measurement made in
  the same test (`stop_within_budget` below) is already relative to the machine and is not
  scaled again.

* A call that a test needs stopped is made to be longer than its budget on the machine the test
  runs on, never assumed to be: `stop_within_budget` runs it under the test's budget, and if it
  answers first, its own time measured this machine: it runs again under a budget of a fifth of
  that time. `cancelled_from_another_thread` does the same with the delay of its request.

The bound on how soon a stopped call stops is `stop_bound`: twice the budget it ran under and
100 ms, of the time the process kept working (Stopwatch.busy), stretched in the sanitizer build.

Child interpreters use this module too: `stopwatch.CHILD_PATH` is a line that makes it importable
there, and the child sees the same scale through its environment.
"""
import contextlib
import os
import threading
import time
from dataclasses import dataclass

import talvoro

from stopwatch import Stopwatch


def _read_scale():
    text = os.environ.get("TALVORO_TEST_BUDGET_SCALE", "").strip()
    if not text:
        return 1.0
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (value > 0 and value < float("inf")):
        raise RuntimeError(f"TALVORO_TEST_BUDGET_SCALE is {text!r}: it must be a positive number (1 by default)")
    return value


# The factor of every fixed wall budget a test pushes.
SCALE = _read_scale()

# The sanitizer build (debug checks, AddressSanitizer with stack frames on the heap, -O1) runs
# instrumented code several times slower than the release build, and the work between two budget
# checks with it: there a latency bound stretches by this factor. The release build keeps the
# bounds as written.
LATENCY_SCALE = 6 if "libasan" in os.environ.get("LD_PRELOAD", "") else 1

# The share of its own measured time that a call is given as its budget when it answered under
# the test's budget.
MEASURED_SHARE = 0.2


def scaled(ms):
    """A wall budget written in a test, in milliseconds, as the test pushes it."""
    return ms * SCALE


def _scaled_limits(limits):
    limits = dict(limits)
    if limits.get("wall_ms") is not None:
        limits["wall_ms"] = scaled(limits["wall_ms"])
    return limits


def push_budget(**limits):
    """talvoro.push_budget with the wall limit `wall_ms` scaled; the other limits (steps, bytes,
    seed) as given. Returns the wall limit pushed (None without one)."""
    limits = _scaled_limits(limits)
    talvoro.push_budget(**limits)
    return limits.get("wall_ms")


@contextlib.contextmanager
def budget(**limits):
    """A budget pushed for the block (wall limit scaled), popped at its end; yields the wall limit
    pushed."""
    pushed = push_budget(**limits)
    try:
        yield pushed
    finally:
        talvoro.pop_budget()


def stop_bound(budget_ms):
    """Seconds that a call under a wall budget of `budget_ms` (as pushed) may keep working before
    it stops: twice the budget and 100 ms, stretched in the sanitizer build. A step admitted just
    before the deadline may end after it; no test asks for less, on any machine, however loaded."""
    return (2 * budget_ms / 1000 + 0.1) * LATENCY_SCALE


@dataclass
class Outcome:
    """How a call under a budget ended: "answered" or the code of its BudgetExceededError (or the
    class name of another exception, with `error` set); its value when it answered; the
    wall-clock and busy seconds from before the push; the wall limit it ran under (ms, as
    pushed)."""
    outcome: str
    value: object
    wall: float
    busy: float
    budget_ms: float
    error: BaseException = None

    @property
    def answered(self):
        return self.outcome == "answered"


def outcome_under(call, *, measured=False, catch_other=False, **limits):
    """Runs `call` under a budget of `limits`, with a fixed wall limit scaled (as push_budget), or
    as given where `measured` says it comes from a measurement. BudgetExceededError becomes the
    outcome; another exception propagates unless `catch_other`."""
    pushed = dict(limits) if measured else _scaled_limits(limits)
    watch = Stopwatch()
    talvoro.push_budget(**pushed)
    value, error = None, None
    try:
        value = call()
        outcome = "answered"
    except talvoro.BudgetExceededError as err:
        outcome, error = err.code, err.with_traceback(None)
    except Exception as err:  # noqa: BLE001 - reported to the caller
        if not catch_other:
            raise
        outcome, error = type(err).__name__, err.with_traceback(None)
    finally:
        talvoro.pop_budget()
    return Outcome(outcome, value, watch.wall(), watch.busy(), pushed.get("wall_ms"), error)


class CannotStop(AssertionError):
    """A call that answered under every budget derived from its own time."""


def stop_within_budget(call, budget_ms, *, remake=None, tries=3, **limits):
    """Runs `call` until a wall budget stops it, and returns that run's Outcome.

    First under the test's budget `budget_ms` (scaled). A call that answers there was faster on
    this machine than the test's size assumed, and its busy time t is a measurement of it: it runs
    again, made afresh by `remake()` if given (so that nothing the answer cached serves the next
    run), under a budget of t/5, not scaled; up to `tries` runs in all, each budget a fifth of the
    least time measured so far. The caller asserts what the stop must be (its code, and `busy <
    stop_bound(budget_ms)` of the returned outcome, or use `assert_stops`). Other limits
    (max_bytes, max_steps) go with every run.
    """
    runs = []
    current = call
    wall_ms, measured = budget_ms, False
    for _ in range(tries):
        got = outcome_under(current, measured=measured, wall_ms=wall_ms, **limits)
        if not got.answered:
            return got
        runs.append(got)
        wall_ms = MEASURED_SHARE * 1000 * min(r.busy for r in runs)
        measured = True
        if remake is not None:
            current = remake()
    raise CannotStop("the call answered under every budget it was given, the last ones a fifth of its own time: "
                     + ", ".join(f"{r.busy * 1000:.1f} ms of work under {r.budget_ms:.1f} ms" for r in runs))


def assert_stops(call, budget_ms, *, codes=("E-BUDGET-001",), remake=None, **limits):
    """stop_within_budget, then the usual verdict: the stop has one of `codes` and came within
    stop_bound of the budget it ran under. Returns the Outcome."""
    got = stop_within_budget(call, budget_ms, remake=remake, **limits)
    assert got.outcome in codes, (got.outcome, str(got.error)[:300])
    assert got.busy < stop_bound(got.budget_ms), (got.busy, got.budget_ms)
    return got


def answered_or_stopped(outcome, busy, budget_ms, codes=("E-BUDGET-001",)):
    """Whether a call under a wall budget of `budget_ms` (as pushed) ended as a machine of any
    speed may end it: answered, or stopped by the budget (one of `codes`) within stop_bound.
    `busy` is Stopwatch.busy from before the push. Whether it answers is the machine's affair;
    the caller judges the answer when there is one."""
    return outcome == "answered" or (outcome in codes and busy < stop_bound(budget_ms))


def cancelled_from_another_thread(run, delay, tries=3):
    """Runs `run` on a worker thread while a second thread requests cancellation `delay` seconds
    (scaled as a budget) after the worker started. A run that ends before its request measured
    this machine: the next try requests after a fifth of the shortest run so far; up to `tries`
    tries. The BudgetExceededError of the first stopped run, or None when every run finished
    before its request."""
    delay = delay * SCALE
    finished = []
    for _ in range(tries):
        started = threading.Event()
        outcome = {}

        def work():
            started.set()
            began = time.perf_counter()
            try:
                run()
            except talvoro.BudgetExceededError as e:
                # without its traceback, whose frames would keep the call's temporaries alive
                # until the caller drops the error on its own thread
                outcome["error"] = e.with_traceback(None)
            except BaseException as e:  # noqa: BLE001 - raised again on the caller's thread
                outcome["other"] = e
            finally:
                outcome["took"] = time.perf_counter() - began

        def cancel(delay=delay):
            started.wait()
            time.sleep(delay)
            talvoro.request_cancel()

        worker = threading.Thread(target=work)
        canceller = threading.Thread(target=cancel)
        worker.start()
        canceller.start()
        worker.join()
        canceller.join()
        talvoro.clear_cancel()
        if "other" in outcome:
            raise outcome["other"]
        if "error" in outcome:
            return outcome["error"]
        finished.append(outcome["took"])
        delay = min(delay, MEASURED_SHARE * min(finished))
    return None
