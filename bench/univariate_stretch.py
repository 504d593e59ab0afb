"""Univariate integer polynomials: the time of each call and its longest stretch between two
checkpoints (thread CPU time), under one ample budget.

    PYTHONPATH=build/python python3 bench/univariate_stretch.py [--budget-ms 20000] [--repeat 3]

The cases are the shapes of the cross-kernel fuzz's real_roots and unipoly_gcd at their own sizes
and at twice them: powers of a rational linear factor (conversion over one common denominator,
the squarefree part's passes, the signs at points), products of linear factors and dense random
polynomials (the signs at points by the metered divide-and-conquer evaluation), and gcds of two
binomials of huge degree (the long result written in polled pieces). The result is kept until the
budget is popped, so that giving back its memory (tens of milliseconds for a gcd of degree 3·10^7)
is not counted. A build without the stretch probe (TALVORO_CHECKPOINT_STRETCH) prints times only.
"""
import argparse
import os
import random
import time

os.environ.setdefault("TALVORO_CHECKPOINT_STRETCH", "1")
import talvoro as t  # noqa: E402


def cases(p, x):
    rng = random.Random(5)
    third = p.rational(1, 3)
    yield "real_roots (x - 1/3)^20000", lambda: t.real_roots((x - third) ** 20000, x)
    yield "real_roots (x - 1/3)^40000", lambda: t.real_roots((x - third) ** 40000, x)
    yield "real_roots (x - 1/3)^1000 + 1", lambda: t.real_roots((x - third) ** 1000 + 1, x)
    yield "real_roots 200 linear factors", lambda: t.real_roots(p.mul([x - rng.randint(-50, 50) for _ in range(200)]), x)
    yield "real_roots dense 300, 200 bits", lambda: t.real_roots(
        p.add([p.integer(rng.randint(-2**200, 2**200)) * x**j for j in range(301)]), x)
    yield "real_roots dense 1000, 2 bits", lambda: t.real_roots(
        p.add([p.integer(rng.randint(-4, 4)) * x**j for j in range(1001)]), x)
    yield "real_roots (x^2 + 3)^1000 (x - 1)^100", lambda: t.real_roots((x**2 + 3) ** 1000 * (x - 1) ** 100, x)
    for a, b in [(2**24, 3 * 2**23), (2**24, 7 * 2**23), (2**25, 2**26)]:
        ua, ub = t.UniPoly.from_symbolic(x**a - 1, x), t.UniPoly.from_symbolic(x**b - 1, x)
        yield f"UniPoly.gcd x^{a} - 1, x^{b} - 1", (lambda ua=ua, ub=ub: ua.gcd(ub))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--budget-ms", type=int, default=20000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    native = t.talvoro
    probe = hasattr(native, "_checkpoint_stretch")
    p = t.ExprPool()
    x = p.symbol("x")
    for name, call in cases(p, x):
        best, stretch, outcome = None, 0.0, ""
        for _ in range(args.repeat):
            if probe:
                native._checkpoint_stretch()
            t.push_budget(wall_ms=args.budget_ms)
            start = time.thread_time()
            result = None
            try:
                result = call()
                outcome = "answered"
            except t.BudgetExceededError as err:
                outcome = err.code
            finally:
                spent = time.thread_time() - start
                t.pop_budget()
            if probe:
                wall = native._checkpoint_stretch()[0]
                stretch = max(stretch, wall[0] if wall else 0.0)
            best = spent if best is None else min(best, spent)
            del result  # its memory is given back outside the budgeted call
        shown = f"{1000 * stretch:8.1f} ms" if probe else "       -   "
        print(f"{name:44s} {1000 * best:9.1f} ms  stretch {shown}  {outcome}", flush=True)


if __name__ == "__main__":
    main()
