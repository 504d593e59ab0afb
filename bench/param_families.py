"""Right / wrong / refused counts and call times of the three random families with parameters:

  solve      f(α·x + β) = v(a) with v of known range (tests/param_solve_family.py), real and
             positive unknowns, judged by substitution at dense samples of a
  sums       polynomial and telescoping terms written with parameter coefficients, divisions,
             unreduced differences, partial fractions or a shifted index
             (tests/sum_param_family.py), judged by exact summation
  integrals  ∫ over [v, M(p)] of integrands with fixed poles that the moving end passes for some
             p only (tests/param_integral_family.py), judged by quadrature under the conditions

    PYTHONPATH=build/python python3 bench/param_families.py [--seeds 1 2 3]

The times are the wall time of the family's run per case (the talvoro call and the judging), and
of the talvoro calls alone, so that two builds can be compared on the same seeds.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import param_integral_family  # noqa: E402
import param_solve_family  # noqa: E402
import sum_param_family  # noqa: E402


def _solve(seed):
    counts, _ = param_solve_family.run(seed, 300)
    return counts


def _sums(seed):
    return {k: len(v) for k, v in sum_param_family.tally(seed, 200).items()}


def _integrals(seed):
    return {k: len(v) for k, v in param_integral_family.tally(seed, 100).items()}


def _call_times(seeds):
    """Milliseconds per talvoro call (answer or refusal) of each family, without the judging."""
    import random

    import talvoro as t

    def timed(calls):
        start = time.perf_counter()
        for call in calls:
            try:
                call()
            except t.TalvoroError:
                pass
        return 1000 * (time.perf_counter() - start) / max(len(calls), 1)

    solve_calls, sum_calls, integral_calls = [], [], []
    for seed in seeds:
        rng = random.Random(seed)
        pool = t.ExprPool()
        for _ in range(300):
            head, shape, alpha, beta, c, k = param_solve_family.random_case(rng)
            for domain in param_solve_family.DOMAINS:
                x = pool.symbol("x", domain=domain)
                a = pool.symbol("a", domain="positive" if shape in ("lin_ap", "inv_ap") else "real")
                eq = getattr(t, head)(alpha * x + beta) - param_solve_family.rhs(shape, c, k, a)
                solve_calls.append(lambda eq=eq, x=x: t.solve([eq], [x]))
        sp = t.ExprPool()
        kk, cases = sum_param_family.random_cases(sp, 200, seed)
        for term, lo, hi, _ in cases:
            sum_calls.append(lambda term=term, lo=lo, hi=hi, kk=kk: t.sum_definite(term, kk, lo, hi))
        ip = t.ExprPool()
        for f, _, (a, b), _, x, *_ in param_integral_family.random_cases(ip, 100, seed):
            integral_calls.append(lambda f=f, x=x, a=a, b=b: t.integrate_definite(f, x, a, b))
    return timed(solve_calls), timed(sum_calls), timed(integral_calls)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, nargs="*", default=[1, 2, 3])
    args = parser.parse_args()
    for name, run in (("solve", _solve), ("sums", _sums), ("integrals", _integrals)):
        total = {"right": 0, "wrong": 0, "refused": 0}
        start = time.perf_counter()
        for seed in args.seeds:
            for k, v in run(seed).items():
                total[k] += v
        elapsed = time.perf_counter() - start
        cases = sum(total.values())
        print(f"{name:10s} right {total['right']:5d}  wrong {total['wrong']:5d}  refused {total['refused']:5d}"
              f"   {1000 * elapsed / max(cases, 1):7.1f} ms per case with its judging")
    solve_ms, sum_ms, integral_ms = _call_times(args.seeds)
    print(f"talvoro calls alone: solve {solve_ms:.2f} ms, sum_definite {sum_ms:.2f} ms, "
          f"integrate_definite {integral_ms:.2f} ms per call")


if __name__ == "__main__":
    main()
