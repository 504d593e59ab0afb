"""Seeded random long sums through integrate and integrate_definite on [0, 1], of five kinds:

  zeros   Σ_{i<n} (Z_i·x^(i mod m) + i·x) whose coefficients Z_i are disguised zeros (√2² − 2,
          (√3 + 1)(√3 − 1) − 2, √2·√8 − 4, (1 + √2)² − 3 − 2√2, Γ(1/2)² − π, sin π, log 1,
          cos(π/2)); each Z_i is 0, so the integrand is (n(n − 1)/2)·x and the antiderivative
          must equal n(n − 1)/4·x² at sample points, the definite integral n(n − 1)/4;
  logc    Σ log(i + 2)·x^(i mod m), and rootc Σ √(i + 2)·x^(i mod m): constant coefficients that
          are logarithms and square roots of integers;
  logf    Σ log(x + i + 1), and rootf Σ √(x + i + 1): logarithms and square roots of x.

For the last four the antiderivative F is judged by F(a) − F(b) against the integral between
sample points a, b > 0 from the closed form of each term's antiderivative, the definite integral
against the closed form at 1 and 0 (mpmath at 60 digits).

Under a wall budget a call answers rightly or stops with the budget's error within twice the
budget and 100 ms of busy time; an answer that comes after the budget has passed, by more than
the longest stretch allowed between two checkpoints (25 ms of the calling thread's CPU time),
is an overrun the call did not notice ("unnoticed").

    PYTHONPATH=build/python python3 tests/long_sum_family.py [count] [seed] [kinds] [sizes]

kinds and sizes are comma-separated (default: zeros; 200,500,1000,2000,4000).
"""
import random
import sys
import time

import mpmath

import talvoro as t
import budgets
from mp_eval import mp_value
from stopwatch import Stopwatch


def disguised_zeros(p):
    two, three, eight = p.integer(2), p.integer(3), p.integer(8)
    pi = p.symbol("pi")
    r2 = t.sqrt(two)
    return [
        r2**2 - 2,
        (t.sqrt(three) + 1) * (t.sqrt(three) - 1) - 2,
        r2 * t.sqrt(eight) - 4,
        (1 + r2) ** 2 - 3 - 2 * r2,
        t.gamma(p.rational(1, 2)) ** 2 - pi,
        t.sin(pi),
        t.log(p.integer(1)),
        t.cos(pi / 2),
    ]


KINDS = ("zeros", "logc", "rootc", "logf", "rootf")

# The antiderivative of each term of the kinds other than zeros, in mpmath: (i, k, x) -> value, k
# the power of x of the term (i mod m).
_TERM_ANTIDERIVATIVES = {
    "logc": lambda i, k, v: mpmath.log(i + 2) * v ** (k + 1) / (k + 1),
    "rootc": lambda i, k, v: mpmath.sqrt(i + 2) * v ** (k + 1) / (k + 1),
    "logf": lambda i, k, v: (v + i + 1) * mpmath.log(v + i + 1) - v,
    "rootf": lambda i, k, v: 2 * (v + i + 1) ** mpmath.mpf(1.5) / 3,
}


class LongSum(tuple):
    """(label, integrand, call, n, budget), with the kind and m of the sum as attributes."""

    def __new__(cls, label, e, call, n, budget, kind="zeros", m=1):
        case = super().__new__(cls, (label, e, call, n, budget))
        case.kind, case.m = kind, m
        return case


def long_sum_cases(p, count, seed, sizes=(200, 500, 1000, 2000, 4000), budgets=(20, 50, 100), kinds=("zeros",)):
    """`count` seeded sums; with the one kind zeros (the default) the draws are those the tests
    of the first seeds were written with."""
    rng = random.Random(seed)
    x = p.symbol("x")
    zeros = disguised_zeros(p)
    out = []
    for _ in range(count):
        n = rng.choice(sizes)
        m = rng.choice([1, 3, 7, 12])
        kind = kinds[0] if len(kinds) == 1 else rng.choice(kinds)
        if kind == "zeros":
            picks = rng.sample(range(len(zeros)), rng.randint(1, 2))
            terms = [zeros[picks[i % len(picks)]] * rng.choice([1, 2, -3]) * x ** (i % m) + i * x for i in range(n)]
            what = f"zeros={picks}"
        elif kind == "logc":
            terms, what = [t.log(p.integer(i + 2)) * x ** (i % m) for i in range(n)], "Σ log(i + 2)·x^(i mod m)"
        elif kind == "rootc":
            terms, what = [t.sqrt(p.integer(i + 2)) * x ** (i % m) for i in range(n)], "Σ √(i + 2)·x^(i mod m)"
        elif kind == "logf":
            terms, what = [t.log(x + (i + 1)) for i in range(n)], "Σ log(x + i + 1)"
        else:
            terms, what = [t.sqrt(x + (i + 1)) for i in range(n)], "Σ √(x + i + 1)"
        call = rng.choice(["integrate", "integrate_definite"])
        out.append(LongSum(f"{call} n={n} m={m} {what}", p.add(terms), call, n, rng.choice(budgets), kind, m))
    return out


def _closed_integral(case, a, b):
    """The integral of the case's integrand from b to a, term by term from the closed forms."""
    k_of = lambda i: i % case.m if case.kind in ("logc", "rootc") else 0  # noqa: E731
    F = _TERM_ANTIDERIVATIVES[case.kind]
    return mpmath.fsum(F(i, k_of(i), a) - F(i, k_of(i), b) for i in range(case[3]))


def run_call(p, case):
    label, e, call, n, budget = case
    x = p.symbol("x")
    if call == "integrate":
        return t.integrate(e, x).value
    return t.integrate_definite(e, x, p.integer(0), p.integer(1)).value


def value_right(p, case, got):
    label, e, call, n, budget = case
    if getattr(case, "kind", "zeros") != "zeros":
        with mpmath.workdps(60):
            tol = mpmath.mpf(10) ** -40
            if call == "integrate_definite":
                want = _closed_integral(case, mpmath.mpf(1), mpmath.mpf(0))
                return abs(mp_value(got) - want) < tol * abs(want)
            for a, b in ((mpmath.mpf(1) / 3, mpmath.mpf(7) / 5), (mpmath.mpf(2), mpmath.mpf(1) / 3)):
                want = _closed_integral(case, a, b)
                if abs(mp_value(got, {"x": a}) - mp_value(got, {"x": b}) - want) > tol * abs(want):
                    return False
            return True
    want = mpmath.mpf(n * (n - 1)) / 4
    with mpmath.workdps(60):
        if call == "integrate_definite":
            return abs(mp_value(got) - want) < mpmath.mpf(10) ** -40 * want
        for xv in (mpmath.mpf(1) / 3, mpmath.mpf(7) / 5, -mpmath.mpf(2)):
            if abs(mp_value(got, {"x": xv}) - want * xv**2) > mpmath.mpf(10) ** -40 * want:
                return False
        return True


# The longest stretch of work between two checkpoints that a budgeted call may have, in the
# calling thread's CPU time: an answer that comes later than this after its budget has passed
# ran past it unpolled.
STRETCH_LIMIT = 0.025


def judge(p, case, budgeted, scale=1):
    """('right' | 'wrong' | 'stopped' | 'late' | 'unnoticed' | 'refused', seconds, detail).
    Budgeted: a stop within 2·budget + 100 ms (times `scale`, for an instrumented build) is
    'stopped', one after it 'late'; an answer after more than budget + STRETCH_LIMIT (times
    `scale`) of the calling thread's CPU time is 'unnoticed': the thread worked past its budget
    without meeting a checkpoint, since the wall-clock time is never less than that CPU time.
    The seconds are those the call kept working (Stopwatch.busy): on a loaded machine the time
    spent waiting for a core is not the call's."""
    label, e, call, n, budget = case
    if budgeted:
        budget = budgets.push_budget(wall_ms=budget)
    bound = (2 * budget / 1000 + 0.1) * scale
    watch = Stopwatch()
    thread_began = time.thread_time()
    try:
        got = run_call(p, case)
    except t.BudgetExceededError as err:
        secs = watch.busy()
        verdict = "stopped" if budgeted and secs < bound else "late"
        return verdict, secs, f"{label}: {str(err).splitlines()[0][:120]}"
    except t.TalvoroError as err:
        return "refused", watch.busy(), f"{label}: {str(err).splitlines()[0][:120]}"
    finally:
        thread_secs = time.thread_time() - thread_began
        if budgeted:
            t.pop_budget()
    secs = watch.busy()
    if budgeted and secs >= bound:
        return "late", secs, f"{label}: answered after {secs:.2f}s"
    if budgeted and thread_secs > (budget / 1000 + STRETCH_LIMIT) * scale:
        return "unnoticed", thread_secs, f"{label}: answered after {thread_secs:.3f}s of thread CPU time"
    return ("right" if value_right(p, case, got) else "wrong"), secs, f"{label}: {str(got)[:100]}"


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 40
    seed = int(argv[2]) if len(argv) > 2 else 1
    kinds = tuple(argv[3].split(",")) if len(argv) > 3 else ("zeros",)
    sizes = tuple(int(v) for v in argv[4].split(",")) if len(argv) > 4 else (200, 500, 1000, 2000, 4000)
    pool = t.ExprPool()
    tally = {}
    shown = []
    for i, case in enumerate(long_sum_cases(pool, n, seed, sizes=sizes, kinds=kinds)):
        budgeted = i % 2 == 0
        verdict, secs, detail = judge(pool, case, budgeted)
        key = ("budgeted " if budgeted else "free ") + verdict
        tally[key] = tally.get(key, 0) + 1
        if verdict in ("wrong", "late", "unnoticed", "refused"):
            shown.append(f"{verdict} {secs:.2f}s {detail}")
    print(f"long sums of {','.join(kinds)} ({n}, seed {seed}): {dict(sorted(tally.items()))}")
    for s in shown[:10]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
