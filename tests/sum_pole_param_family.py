"""Random definite sums whose terms have poles that a real parameter a moves between the integers,
judged by exact summation.

A term is a telescoping rational function of the index shifted by a parameter, u = k − α·a − d
with α in {1, −1, 2, −2, 3, 1/2} (a's coefficient decides which values of a put a pole on an
integer: with α = 2 the pole k = 2a is a term of 1..4 at a = 1/2, 1, 3/2, 2), written as a
product 1/(u·(u + e)), as a difference c/u − c/(u + e), or with a polynomial in k beside it.
It is summed over a literal range, over a window n − 2 .. n of three terms, or over 1..n.

The answer is judged at every value of a that puts a pole of the term on an integer of the
window of k looked at, and at a few other rationals (with n = 0 .. 9 for symbolic bounds):
wherever the side conditions hold, every term of the range must be defined and the closed form
must equal the exact sum; where a term of the range is undefined, a condition must fail. A
SumError counts as a refusal; the values at which the sum exists but a condition fails are
counted apart (a condition may be stricter than needed, never weaker).

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import random
from fractions import Fraction

import talvoro as t
from exact_eval import exact_eval as value
from judges import print_seeds, range_sum, sort_verdicts_excluded
from sum_ranges import condition_holds

ALPHAS = [Fraction(1), Fraction(-1), Fraction(2), Fraction(-2), Fraction(3), Fraction(1, 2)]
N_VALUES = range(0, 10)
K_WINDOW = range(-4, 16)


def _num(pool, q):
    q = Fraction(q)
    return pool.integer(q.numerator) if q.denominator == 1 else pool.rational(q.numerator, q.denominator)


def random_cases(pool, count, seed):
    """(term, lo, hi, positive, alpha, shifts, symbolic, description): `shifts` are the d of every
    pole k = α·a + d, `positive` whether a is declared positive."""
    rng = random.Random(seed)
    k, n = pool.symbol("k"), pool.symbol("n")
    a_symbols = {False: pool.symbol("a"), True: pool.symbol("a", t.Domain.Positive)}
    cases = []
    for _ in range(count):
        positive = rng.random() < 0.3
        a = a_symbols[positive]
        alpha = rng.choice(ALPHAS)
        d, e = rng.randint(-2, 2), rng.randint(1, 3)
        u = k - _num(pool, alpha) * a - d
        c = _num(pool, rng.choice([1, -2, Fraction(1, 3), 3]))
        form = rng.choice(["product", "difference", "with polynomial"])
        if form == "product":
            term = c / (u * (u + e))
        else:
            term = c / u - c / (u + e)
            if form == "with polynomial":
                term = term + _num(pool, rng.randint(1, 3)) * k + rng.randint(-2, 2)
        shape = rng.choice(["literal", "literal", "window", "1..n"])
        if shape == "literal":
            lo = rng.randint(-2, 2)
            hi = lo + rng.randint(0, 5)
            lo, hi = pool.integer(lo), pool.integer(hi)
        elif shape == "window":
            lo, hi = n - 2, n
        else:
            lo, hi = pool.integer(1), n
        what = f"{term} over {lo}..{hi}{' with a > 0' if positive else ''}"
        cases.append((term, lo, hi, positive, alpha, [d, d - e], shape != "literal", what))
    return k, cases


def _a_values(alpha, shifts, positive, rng):
    """The values of a that put a pole k = α·a + d on an integer of the window, and a few more."""
    out = {(kv - d) / alpha for kv in K_WINDOW for d in shifts}
    out |= {Fraction(rng.randint(-40, 40), rng.choice([3, 4, 5, 7])) for _ in range(6)}
    return sorted(v for v in out if v > 0 or not positive)


def judge(pool, k, case, rng):
    """('right' | 'wrong' | 'refused', detail, excluded)."""
    term, lo, hi, positive, alpha, shifts, symbolic, what = case
    try:
        r = t.sum_definite(term, k, lo, hi)
    except t.SumError as err:
        return "refused", f"{what}: {str(err).splitlines()[0][:200]}", 0
    conditions = r.steps[0]["side_conditions"]
    n_values = N_VALUES if symbolic else [0]
    excluded = held = 0
    for av in _a_values(alpha, shifts, positive, rng):
        for nv in n_values:
            env = {"a": av, "n": Fraction(nv)}
            lv, hv = int(value(lo, env)), int(value(hi, env))
            if hv < lv - 1:
                continue
            try:
                expected = range_sum(lambda j: value(term, {**env, "k": Fraction(j)}), lv, hv)
            except ZeroDivisionError:
                expected = None
            admitted = all(condition_holds(text, env) for text in conditions)
            if not admitted:
                excluded += expected is not None
                continue
            held += 1
            claim = f"{what}: {r.value} under {conditions} at a = {av}, n = {nv}"
            if expected is None:
                return "wrong", f"{claim}: a term of {lv}..{hv} is undefined", excluded
            try:
                got = value(r.value, env)
            except ZeroDivisionError:
                return "wrong", f"{claim} is undefined, the sum is {expected}", excluded
            if got != expected:
                return "wrong", f"{claim} is {got}, the sum is {expected}", excluded
    if held == 0:
        return "wrong", f"{what}: conditions {conditions} hold at no sample", excluded
    return "right", what, excluded


def tally(seed, count):
    pool = t.ExprPool()
    k, cases = random_cases(pool, count, seed)
    rng = random.Random(seed + 1000)
    return sort_verdicts_excluded(judge(pool, k, case, rng) for case in cases)


if __name__ == "__main__":
    print_seeds(tally, 200, 4, {"wrong": 400, "refused": 300}, excluded=True)
