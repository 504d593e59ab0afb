"""Seeded random equations f(α·x + β) = v(a) whose right side holds a square root of a linear
function of the parameter: v = s₁·a + s₂·√(k·a + m) + c, s₂·√(k·a + m) + c,
s₁·a² + s₂·√(k·a + m) + c or s₂·√(k·a + m)/(a² + 1) + c, over a real, non-negative or positive a, solved for a real or
positive x. Where k·a + m < 0 the root is imaginary and v is not real (its imaginary part is
s₂·√(−k·a − m) times a factor that never vanishes), so a real x solves the equation only where
k·a + m ≥ 0: sin(−2x) = a + √a + 3/2 has no real solution, since v ≥ 3/2 wherever it is real.

The answers are judged as in tests/param_solve_family.py: a returned solution must solve the
equation and lie in the unknown's domain wherever its side conditions hold, and they must hold
for some admissible a; [] must be true, that is at every sample of the parameter's domain v(a)
is not real or lies outside the image of the unknown's domain. A SolverError counts as a
refusal.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import cmath
import math
from fractions import Fraction

import mpmath

import talvoro as t
from judges import count_in_domains, print_runs, root_check, solve_call
from param_range_family import GRIDS, condition_holds_mp
from param_solve_family import (CHECKS, DPS, _image, _mp, _names, condition_holds, condition_holds_in, condition_value,
                                image_contains, narrow_windows)

HEADS = ["sin", "cos", "tan", "sinh", "cosh", "tanh", "exp", "log", "asin", "acos", "atan"]
DOMAINS = ["real", "positive"]
SHAPES = ["lin+root", "root", "sq+root", "root/(a2+1)"]
PARAM_DOMAINS = ["real", "nonnegative", "positive"]
# The grids of tests/param_range_family.py, which reach |a| = 10^3, and points out to 10^8:
# e^(x + 3) = −3/2 + √(−a/2 − 2)/2 has a positive solution x only where v > e³, for a < −3 737.
_FAR = [s * 10 ** (k / 4) for k in range(13, 33) for s in (1, -1)]


def _admissible(pdomain, av):
    return {"real": True, "nonnegative": av >= 0, "positive": av > 0}[pdomain]


WIDE_GRIDS = {d: sorted(set(GRIDS[d]) | {av for av in _FAR if _admissible(d, av)}) for d in PARAM_DOMAINS}


def random_case(rng, heads=HEADS):
    head = rng.choice(heads)
    shape = rng.choice(SHAPES)
    pdomain = rng.choice(PARAM_DOMAINS)
    alpha = Fraction(rng.choice([1, 2, -1, -2, -3]), rng.choice([1, 2]))
    beta = Fraction(rng.choice([0, 0, 0, 1, -1, 3]), rng.choice([1, 2]))
    s1 = Fraction(rng.choice([1, -1, 2, -2, 3]), rng.choice([1, 2]))
    s2 = Fraction(rng.choice([1, -1, 2, -3]), rng.choice([1, 2]))
    c = Fraction(rng.choice([-3, -2, -1, 0, 1, 1, 2, 3, 4]), rng.choice([1, 2, 4]))
    k = Fraction(rng.choice([1, 1, 2, -1, 3]), rng.choice([1, 2]))
    m = Fraction(rng.choice([0, 0, 1, -1, 2, -4]), rng.choice([1, 2]))
    return head, shape, pdomain, alpha, beta, s1, s2, c, k, m


def rhs(shape, s1, s2, c, k, m, a, root):
    """v of the parameter a: a talvoro expression of the symbol a, or a complex number of a
    number a, with `root` the square root to use (t.sqrt, cmath.sqrt or mpmath.sqrt)."""
    r = root(k * a + m)
    return {
        "lin+root": lambda: s1 * a + s2 * r + c,
        "root": lambda: s2 * r + c,
        "sq+root": lambda: s1 * a**2 + s2 * r + c,
        "root/(a2+1)": lambda: s2 * r / (a**2 + 1) + c,
    }[shape]()


def judge(pool, case, domain):
    head, shape, pdomain, alpha, beta, s1, s2, c, k, m = case
    x = pool.symbol("x", domain=domain)
    a = pool.symbol("a", domain=pdomain)
    eq = getattr(t, head)(alpha * x + beta) - rhs(shape, s1, s2, c, k, m, a, t.sqrt)
    what = f"{eq} over x {domain}, a {pdomain}"
    verdict, answer = solve_call(x, eq, what, condition_value)
    if verdict:
        return verdict
    sols, texts, conditions = answer
    img = _image(head, alpha, beta, domain)
    names = _names(cmath)
    fl = [float(q) for q in (s1, s2, c, k, m)]
    exists_at, held_at = [], []
    for av in WIDE_GRIDS[pdomain]:
        # v is real exactly where the radicand is not negative (s₂ ≠ 0, and a² + 1 > 0).
        if k * Fraction(av) + m >= 0:
            v = rhs(shape, *fl, av, math.sqrt)
            if image_contains(img, v):
                exists_at.append(av)
        if sols and all(condition_holds(cond, {"a": av}, names, False) for cond in conditions):
            held_at.append(av)
    if not sols:
        if exists_at:
            return "wrong", f"{what}: [] but at a = {exists_at[0]} a solution exists"
        return "right", ""
    if not held_at:
        held_at = narrow_windows(conditions, WIDE_GRIDS[pdomain], names)
    if not held_at:
        # The conditions may hold on a window narrower than the grid's steps (v within 0.003 of
        # sin(3/2) over 0.002 of a): read once more at steps of 10^-5 over |a| ≤ 10.
        held_at = []
        scope = dict(names)
        for i in range({"real": -1000000, "nonnegative": 0, "positive": 1}[pdomain], 1000001):
            scope["a"] = av = i / 100000
            if all(condition_holds_in(cond, scope, False) for cond in conditions):
                held_at.append(av)
                if len(held_at) == 1000:
                    break
    # At the zero a₀ = −m/k of the radicand v is real while it is not on one side: the conditions
    # may hold there alone (cos(3/2 − x) = −1 − √(3a/2 − 2)/2 has the solution x = 3/2 − π at
    # a = 4/3 only). They are read at 2·DPS digits, and the solutions substituted there.
    a0 = -m / k
    special = []
    if _admissible(pdomain, a0):
        with mpmath.workdps(2 * DPS):
            a0mp = _mp(a0)
            if sols and all(condition_holds_mp(cond, a0mp) for cond in conditions):
                special.append((str(a0), a0mp))
    if not held_at and not special:
        why = "hold nowhere although a solution exists" if exists_at else "are impossible, and no solution exists"
        return "wrong", f"{what}: its conditions {texts} {why}"
    # Solutions are substituted where |a| ≤ 10: far out e^v or v itself leave the working precision.
    near = [av for av in held_at if abs(av) <= 10] or held_at[:1]
    with mpmath.workdps(4 * DPS):
        points = [(av, mpmath.mpf(av)) for av in near[:: max(1, len(near) // CHECKS)]]
        # A point where the conditions hold only within the reading's tolerance (an end of a
        # window found by bisection in floating point, a hair past the zero of a radicand, where
        # a value that is real at the end is complex) is no point where the answer claims anything.
        strict = [(av, amp) for av, amp in points if all(_holds_strictly(cond, amp) for cond in conditions)]
        points = (strict + special) if strict or special else points
        for av, amp in points:
            v = rhs(shape, *(_mp(q) for q in (s1, s2, c, k, m)), amp, mpmath.sqrt)
            for sol in sols:
                value, ok = root_check(sol[x], amp, lambda u: getattr(mpmath, head)(_mp(alpha) * u + _mp(beta)), v, domain)
                if value is None:
                    return "wrong", f"{what}: {sol[x]} undefined at a = {av} under {texts}"
                if not ok:
                    return "wrong", f"{what}: {sol[x]} = {mpmath.nstr(value, 12)} at a = {av} under {texts}"
    return "right", ""


def _holds_strictly(cond, amp):
    """Whether the side condition holds at a = amp at the working precision, with no tolerance
    beyond 10^-25 for an imaginary part that should vanish."""
    rel, code = cond
    try:
        value = mpmath.mpc(eval(code, {**_names(mpmath), "abs": abs, "a": amp}))
    except (ZeroDivisionError, ValueError):
        return False
    tiny = mpmath.mpf(10) ** -25 * (1 + abs(value))
    if rel == "ne":
        return abs(value) > tiny
    if abs(value.imag) > tiny:
        return False
    return {"gt": value.real > 0, "ge": value.real >= 0, "real": True}[rel]


def run(seed, count, domains=DOMAINS, heads=HEADS):
    """(counts, wrong and refused details) over `count` random cases, each in every domain."""
    return count_in_domains(seed, count, lambda rng: random_case(rng, heads), judge, domains, ("wrong", "refused"))


if __name__ == "__main__":
    print_runs(run, 200, {"wrong": 30, "refused": 5}, 300)
