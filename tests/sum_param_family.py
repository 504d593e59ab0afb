"""Random definite sums of polynomial and telescoping terms written with a parameter coefficient,
a division inside the sum, an unreduced difference or a shifted index, judged by exact summation.

A case is a polynomial in k whose coefficients hold a parameter c (written expanded, as a product
of linear factors or as the square of one), a telescoping difference F(k) − F(k + 1) of a
rational F (written as the difference, over a common denominator, or in the index k − m with the
bounds m + 1 .. n), or the sum of a polynomial and a telescoping part. Its closed form is compared
with the explicit sum in exact rationals at n = 1 .. 20 above the lower bound and at a few values
of c and m, wherever the side conditions hold; they must hold at some of those points. A SumError
counts as a refusal.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
from fractions import Fraction

import talvoro as t
from exact_eval import exact_eval as value
from judges import print_seeds, range_sum, sort_verdicts
from sum_ranges import condition_holds

C_VALUES = [Fraction(-2), Fraction(1, 3), Fraction(5, 2)]
M_VALUES = [0, 1, 3]
N_STEPS = range(0, 21)


def _coefficient(rng, c):
    return rng.choice([Fraction(1), Fraction(-1), Fraction(2), Fraction(1, 2), Fraction(1, 3), Fraction(-3, 4),
                       c, 2 * c, c / 2, c + 1, -c])


def _scaled(q, e):
    """q·e written with the division inside (e/3 rather than (1/3)·e)."""
    if isinstance(q, Fraction):
        return e * q.numerator / q.denominator if q.denominator != 1 else e * q.numerator
    return q * e


def _polynomial(rng, k, c):
    form = rng.choice(["expanded", "expanded", "factored", "power"])
    if form == "expanded":
        out = 0
        for i in range(rng.randint(1, 3) + 1):
            if rng.random() < 0.75:
                out = out + _scaled(_coefficient(rng, c), k**i if i else k**0)
        return out if not isinstance(out, int) else k * c + 1, form
    if form == "factored":
        return (_scaled(_coefficient(rng, c), k) + rng.randint(-2, 2)) * (k + rng.randint(0, 3)), form
    return (_scaled(_coefficient(rng, c), k) + rng.choice([1, 2, Fraction(1, 2)])) ** 2, form


def _telescoping(rng, k, c, m):
    p, q = rng.randint(0, 3), rng.randint(0, 3)
    shape = rng.choice(["one", "two"])
    coefficient = rng.choice([1, 1, 2, c, c + 1])

    def F(j):
        return coefficient / (j + p) if shape == "one" else coefficient / ((j + p) * (j + p + q + 1))

    form = rng.choice(["difference", "combined", "partial fractions", "shifted"])
    if form == "difference":
        return F(k) - F(k + 1), form
    if form == "combined":
        return t.cancel(F(k) - F(k + 1), [k]), form
    if form == "partial fractions":
        # one fraction per pole, none summable alone: 1/(k+1) − 2/(k+2) + 1/(k+3)
        return t.apart(F(k) - F(k + 1), k), form
    return F(k - m) - F(k - m + 1), form


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    k, n = pool.symbol("k"), pool.symbol("n")
    c, m = pool.symbol("c"), pool.symbol("m")
    out = []
    for _ in range(count):
        kind = rng.choice(["poly", "tele", "mixed"])
        term, what = 0, []
        shifted = False
        if kind in ("poly", "mixed"):
            p, form = _polynomial(rng, k, c)
            term, what = term + p, what + [f"polynomial {form}"]
        if kind in ("tele", "mixed"):
            tl, form = _telescoping(rng, k, c, m)
            shifted = form == "shifted"
            term, what = term + tl, what + [f"telescoping {form}"]
        lo = m + 1 if shifted else pool.integer(1)
        out.append((term, lo, n, ", ".join(what)))
    return k, out


def judge(pool, k, case, c_values=C_VALUES, m_values=M_VALUES, n_steps=N_STEPS):
    term, lo, hi, what = case
    try:
        r = t.sum_definite(term, k, lo, hi)
    except t.SumError as err:
        return "refused", f"{what}: {term}: {str(err).splitlines()[0]}"
    conditions = r.steps[0]["side_conditions"]
    held = 0
    for cv in c_values:
        for mv in m_values:
            env = {"c": cv, "m": Fraction(mv)}
            a = value(lo, env)
            for step in n_steps:
                env["n"] = a - 1 + step
                if not all(condition_holds(text, env) for text in conditions):
                    continue
                held += 1
                expected = range_sum(lambda j: value(term, {**env, "k": a + j}), 0, step - 1)
                try:
                    got = value(r.value, env)
                except ZeroDivisionError:
                    return "wrong", f"{what}: {term}: {r.value} undefined at {env} under {conditions}"
                if got != expected:
                    return "wrong", f"{what}: {term}: {r.value} = {got} at {env}, the sum is {expected}"
    if held == 0:
        return "wrong", f"{what}: {term}: conditions {conditions} hold at no sample"
    return "right", what


def tally(seed, count, quick=False):
    """The verdicts by kind; `quick` judges at fewer points (one c, two m, n up to 8 terms)."""
    pool = t.ExprPool()
    k, cases = random_cases(pool, count, seed)
    points = (C_VALUES[1:2], M_VALUES[::2], range(0, 9)) if quick else (C_VALUES, M_VALUES, N_STEPS)
    return sort_verdicts(judge(pool, k, case, *points) for case in cases)


if __name__ == "__main__":
    print_seeds(tally, 200, 4, 300)
