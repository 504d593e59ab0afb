"""How fast long kernels stop: the time from a stop request to the error, with and without a
pushed budget.

    PYTHONPATH=build/python python3 bench/stoppable_kernels.py [--repeat 5]

The speed of these kernels against FLINT's single calls is measured by the C++ program
build/bench/stoppable_kernels_bench. Here, per kernel and input:

  cancel, no budget   request_cancel() from another thread while the call runs with no budget
                      pushed: the time from the request to the BudgetExceededError (E-BUDGET-003)
  cancel, budget      the same under push_budget(max_steps=10**12)
  wall 200 ms         the time the call takes under push_budget(wall_ms=200) (E-BUDGET-001)

The figures are the median and the largest of --repeat runs, in milliseconds. Kernels:
factor_univariate_mod_p on a random monic polynomial of degree 6000 modulo 1000003 (about 5 s
when left to finish); Fps composition exp∘sin and reversion of sin read to 1024 coefficients
(a few seconds each; the series are built afresh for every run, so nothing is memoised).
"""
import argparse
import random
import statistics
import threading
import time

import talvoro


def factor_input():
    rng = random.Random(1)
    p = 1000003
    return [rng.randrange(p) for _ in range(6000)] + [1], p


def cancel_latency(run, delay):
    """Runs `run` on a thread, requests cancellation `delay` s after it started; the seconds from
    the request to the error, or None when the call finished first."""
    outcome = {}
    started = threading.Event()

    def work():
        started.set()
        try:
            run()
        except talvoro.BudgetExceededError as e:
            outcome["code"] = e.code
        outcome["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    time.sleep(delay)
    asked = time.perf_counter()
    talvoro.request_cancel()
    worker.join()
    talvoro.clear_cancel()
    if outcome.get("code") != "E-BUDGET-003":
        return None
    return outcome["end"] - asked


def under_budget(run, **limits):
    def call():
        talvoro.push_budget(**limits)
        try:
            run()
        finally:
            talvoro.pop_budget()
    return call


def wall_stop(run):
    t = time.perf_counter()
    try:
        under_budget(run, wall_ms=200)()
    except talvoro.BudgetExceededError as e:
        assert e.code == "E-BUDGET-001"
        return time.perf_counter() - t
    return None


def report(name, samples):
    ms = [1000 * s for s in samples if s is not None]
    if not ms:
        print(f"  {name:<22} did not stop")
        return
    print(f"  {name:<22} median {statistics.median(ms):8.2f} ms   max {max(ms):8.2f} ms   ({len(ms)} runs)")


def kernels():
    """(title, call, seconds within which to place the cancellation)."""
    coeffs, p = factor_input()
    fps = talvoro.Fps
    yield ("factor_univariate_mod_p, degree 6000 mod 1000003",
           lambda: talvoro.factor_univariate_mod_p(coeffs, p), 3.0)
    yield ("Fps exp∘sin, 1024 coefficients", lambda: fps.exp_series().compose(fps.sin_series()).coeffs(1024), 2.0)
    yield ("Fps revert(sin), 1024 coefficients", lambda: fps.sin_series().revert().coeffs(1024), 1.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rng = random.Random(7)
    for title, run, spread in kernels():
        print(title)
        report("cancel, no budget", [cancel_latency(run, rng.uniform(0.05, spread)) for _ in range(args.repeat)])
        report("cancel, budget", [cancel_latency(under_budget(run, max_steps=10**12), rng.uniform(0.05, spread))
                                  for _ in range(args.repeat)])
        report("wall 200 ms", [wall_stop(run) for _ in range(args.repeat)])


if __name__ == "__main__":
    main()
