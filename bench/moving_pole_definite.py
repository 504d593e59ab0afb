"""Definite integrals whose poles and ends move with a parameter: the time of each call on the
cases of tests/moving_end_pole_family.py.

    PYTHONPATH=build/python python3 bench/moving_pole_definite.py [--count 250] [--seeds 1 2]

For each seed the family's cases are built in one pool and integrated in turn, as the family
runs them (without its judging); the figures are the process CPU time of the calls, their sum,
the slowest, and how many took over 1 s. Deciding where a pole moves bisects the roots of small
polynomials in the parameter many times, so the cost of a polynomial's sign at a rational point
with a long denominator shows here first.
"""
import argparse
import os
import sys
import time

import talvoro as t

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import moving_end_pole_family as family  # noqa: E402


def run(seed, count):
    pool = t.ExprPool()
    took = []
    for case in family.random_cases(pool, count, seed):
        start = time.process_time()
        try:
            t.integrate_definite(case.f, case.x, case.lo_e, case.hi_e)
        except t.TalvoroError:
            pass
        took.append((time.process_time() - start, str(case.f)[:90]))
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=250)
    ap.add_argument("--seeds", type=int, nargs="*", default=[1, 2])
    args = ap.parse_args()
    for seed in args.seeds:
        took = run(seed, args.count)
        worst = max(took)
        print(f"seed {seed}: {len(took)} calls, {sum(s for s, _ in took):.1f} s CPU, "
              f"over 1 s: {sum(s > 1 for s, _ in took)}, slowest {worst[0]:.2f} s ({worst[1]})")


if __name__ == "__main__":
    main()
