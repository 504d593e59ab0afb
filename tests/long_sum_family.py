"""Seeded random long sums Σ_{i<n} (Z_i·x^(i mod m) + i·x) whose coefficients Z_i are disguised
zeros (√2² − 2, (√3 + 1)(√3 − 1) − 2, √2·√8 − 4, (1 + √2)² − 3 − 2√2, Γ(1/2)² − π, sin π, log 1,
cos(π/2)), through integrate and integrate_definite on [0, 1].

Each Z_i is 0, so the integrand is (n(n − 1)/2)·x: the antiderivative must equal n(n − 1)/4·x²
at sample points (mpmath at 60 digits, the disguised zeros evaluated too) and the definite
integral n(n − 1)/4. Under a wall budget a call answers rightly or stops with the budget's error
within twice the budget and 100 ms.

    PYTHONPATH=build/python python3 tests/long_sum_family.py [count] [seed]
"""
import random
import sys

import mpmath

import talvoro as t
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


def long_sum_cases(p, count, seed, sizes=(200, 500, 1000, 2000, 4000), budgets=(20, 50, 100)):
    rng = random.Random(seed)
    x = p.symbol("x")
    zeros = disguised_zeros(p)
    out = []
    for _ in range(count):
        n = rng.choice(sizes)
        m = rng.choice([1, 3, 7, 12])
        picks = rng.sample(range(len(zeros)), rng.randint(1, 2))
        terms = [zeros[picks[i % len(picks)]] * rng.choice([1, 2, -3]) * x ** (i % m) + i * x for i in range(n)]
        call = rng.choice(["integrate", "integrate_definite"])
        out.append((f"{call} n={n} m={m} zeros={picks}", p.add(terms), call, n, rng.choice(budgets)))
    return out


def run_call(p, case):
    label, e, call, n, budget = case
    x = p.symbol("x")
    if call == "integrate":
        return t.integrate(e, x).value
    return t.integrate_definite(e, x, p.integer(0), p.integer(1)).value


def value_right(p, case, got):
    label, e, call, n, budget = case
    want = mpmath.mpf(n * (n - 1)) / 4
    with mpmath.workdps(60):
        if call == "integrate_definite":
            return abs(mp_value(got) - want) < mpmath.mpf(10) ** -40 * want
        for xv in (mpmath.mpf(1) / 3, mpmath.mpf(7) / 5, -mpmath.mpf(2)):
            if abs(mp_value(got, {"x": xv}) - want * xv**2) > mpmath.mpf(10) ** -40 * want:
                return False
        return True


def judge(p, case, budgeted, scale=1):
    """('right' | 'wrong' | 'stopped' | 'late' | 'refused', seconds, detail). Budgeted: a stop
    within 2·budget + 100 ms (times `scale`, for an instrumented build) is 'stopped', one after
    it 'late'. The seconds are those the call kept working (Stopwatch.busy): on a loaded machine
    the time spent waiting for a core is not the call's."""
    label, e, call, n, budget = case
    bound = (2 * budget / 1000 + 0.1) * scale
    if budgeted:
        t.push_budget(wall_ms=budget)
    watch = Stopwatch()
    try:
        got = run_call(p, case)
    except t.BudgetExceededError as err:
        secs = watch.busy()
        verdict = "stopped" if budgeted and secs < bound else "late"
        return verdict, secs, f"{label}: {str(err).splitlines()[0][:120]}"
    except t.TalvoroError as err:
        return "refused", watch.busy(), f"{label}: {str(err).splitlines()[0][:120]}"
    finally:
        if budgeted:
            t.pop_budget()
    secs = watch.busy()
    if budgeted and secs >= bound:
        return "late", secs, f"{label}: answered after {secs:.2f}s"
    return ("right" if value_right(p, case, got) else "wrong"), secs, f"{label}: {str(got)[:100]}"


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 40
    seed = int(argv[2]) if len(argv) > 2 else 1
    pool = t.ExprPool()
    tally = {}
    shown = []
    for i, case in enumerate(long_sum_cases(pool, n, seed)):
        budgeted = i % 2 == 0
        verdict, secs, detail = judge(pool, case, budgeted)
        key = ("budgeted " if budgeted else "free ") + verdict
        tally[key] = tally.get(key, 0) + 1
        if verdict in ("wrong", "late", "refused"):
            shown.append(f"{verdict} {secs:.2f}s {detail}")
    print(f"long sums with disguised zeros ({n}, seed {seed}): {dict(sorted(tally.items()))}")
    for s in shown[:10]:
        print("   " + s)


if __name__ == "__main__":
    main(sys.argv)
