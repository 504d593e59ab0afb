"""Random definite integrals over a fixed interval [lo, hi] whose integrand has poles that move with
a parameter: 1/(x − φ), 1/(x − φ)², (x + 2)/(x − φ)³, x/(x² − ψ), 1/((x − φ)(x − φ − 1)),
1/(x − φ) + 1/(x + 7), and controls without real poles (1/((x − φ)² + 1)), for φ = c·a + d, a²,
−a², a² + d, a + b, a − 2b and ψ = a, a², 2a + 1, a + 3, with a (and b) real, positive,
non-negative, non-zero or integer.

The integral diverges for the parameter values that put a pole on [lo, hi]. Whether such an
admissible value exists is decided here by exact rational arithmetic on a fine grid of parameter
values (and the domain's special points). Judgement:

* an answer is wrong when some admissible value puts a pole on [lo, hi] (the value would be stated
  for every value), or when it differs from mpmath's quadrature at sampled admissible values;
* a refusal is right when some admissible value puts a pole on [lo, hi], and when the value it names
  ("This holds at a = …") is admissible and puts a pole on the closed interval; a refusal that names
  a value where no pole lies on the interval is wrong; any other refusal of an integral that
  converges for every admissible value counts as refused.

Run as a script for the right / wrong / refused counts of a few seeds.
"""
import math
import random
import re
from fractions import Fraction

import mpmath

import talvoro as t
from judges import print_seeds, quad_split, sort_verdicts
from mp_eval import mp_value

DOMAINS = {
    "real": (t.Domain.Real, lambda v: True),
    "positive": (t.Domain.Positive, lambda v: v > 0),
    "nonnegative": (t.Domain.NonNegative, lambda v: v >= 0),
    "nonzero": (t.Domain.NonZero, lambda v: v != 0),
    "integer": (t.Domain.Integer, lambda v: v.denominator == 1),
}
GRID = [Fraction(k, 40) for k in range(-40 * 40, 40 * 40 + 1)]
GRID2 = [Fraction(k, 8) for k in range(-12 * 8, 12 * 8 + 1)]
VALUE_SAMPLES = [Fraction(-7, 2), Fraction(-3, 2), Fraction(-1, 3), Fraction(1, 2), Fraction(5, 4), Fraction(3),
                 Fraction(7), Fraction(23, 2), Fraction(-9)]


def _q(pool, v):
    v = Fraction(v)
    return pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)


def _phi(rng, pool, a, b):
    """(expression, function of (a, b) as Fractions, uses b)."""
    kind = rng.choice(["lin", "lin", "lin", "sq", "negsq", "sqd", "sum", "diff"])
    if kind == "lin":
        c = Fraction(rng.choice([1, 2, -1, 3, -2])) / rng.choice([1, 2])
        d = Fraction(rng.choice([0, 3, -2, 1, 5])) / rng.choice([1, 2])
        return _q(pool, c) * a + _q(pool, d), (lambda u, w: c * u + d), False
    if kind == "sq":
        return a**2, (lambda u, w: u * u), False
    if kind == "negsq":
        return -(a**2), (lambda u, w: -u * u), False
    if kind == "sqd":
        d = Fraction(rng.choice([-3, -1, 2, 5]))
        return a**2 + _q(pool, d), (lambda u, w: u * u + d), False
    if kind == "sum":
        return a + b, (lambda u, w: u + w), True
    return a - 2 * b, (lambda u, w: u - 2 * w), True


def random_cases(pool, count, seed):
    rng = random.Random(seed)
    x = pool.symbol("x")
    out = []
    for _ in range(count):
        dom = rng.choice(list(DOMAINS))
        a = pool.symbol("a", DOMAINS[dom][0])
        b = pool.symbol("b", DOMAINS[dom][0])
        phi, fphi, two = _phi(rng, pool, a, b)
        shape = rng.choice(["simple", "double", "triple", "quad", "pair", "plus", "control"])
        if shape == "simple":
            f, poles = 1 / (x - phi), (lambda u, w, fphi=fphi: [fphi(u, w)])
        elif shape == "double":
            f, poles = 1 / (x - phi) ** 2, (lambda u, w, fphi=fphi: [fphi(u, w)])
        elif shape == "triple":
            # at φ = −2 the numerator lowers the order of the pole to 2: 1/(x + 2)² still diverges there
            f, poles = (x + 2) / (x - phi) ** 3, (lambda u, w, fphi=fphi: [fphi(u, w)])
        elif shape == "quad":
            # x/(x² − ψ): poles ±√ψ, compared exactly through squares
            f, poles = x / (x**2 - phi), (lambda u, w, fphi=fphi: ("sqrt", fphi(u, w)))
        elif shape == "pair":
            f, poles = 1 / ((x - phi) * (x - phi - 1)), (lambda u, w, fphi=fphi: [fphi(u, w), fphi(u, w) + 1])
        elif shape == "plus":
            f, poles = 1 / (x - phi) + 1 / (x + 7), (lambda u, w, fphi=fphi: [fphi(u, w), Fraction(-7)])
        else:
            f, poles = 1 / ((x - phi) ** 2 + 1), (lambda u, w: [])
        lo = Fraction(rng.choice([-3, -1, 0, 1, 2, 5])) / rng.choice([1, 2])
        hi = lo + Fraction(rng.choice([1, 2, 3, 1])) / rng.choice([1, 2])
        out.append((f, poles, lo, hi, dom, two, x, a, b, pool))
    return out


def _pole_on(poles, u, w, lo, hi, strict=False):
    p = poles(u, w)
    inside = (lambda c: lo < c < hi) if strict else (lambda c: lo <= c <= hi)
    if isinstance(p, tuple):
        psi = p[1]
        if psi < 0:
            return False
        # ±√ψ on [lo, hi]: c² = ψ with c of either sign
        for sgn in (1, -1):
            lo2, hi2 = (lo, hi) if sgn > 0 else (-hi, -lo)
            if hi2 < 0:
                continue
            l2 = max(lo2, 0)
            if (l2 * l2 < psi < hi2 * hi2) or (not strict and (l2 * l2 == psi or hi2 * hi2 == psi)):
                return True
        return False
    return any(inside(c) for c in p)


def _admissible_with_pole(case):
    f, poles, lo, hi, dom, two, *_ = case
    ok = DOMAINS[dom][1]
    if two:
        return any(ok(u) and ok(w) and _pole_on(poles, u, w, lo, hi) for u in GRID2 for w in GRID2)
    return any(ok(u) and _pole_on(poles, u, 0, lo, hi) for u in GRID)


def judge(case):
    f, poles, lo, hi, dom, two, x, a, b, pool = case
    ok = DOMAINS[dom][1]
    possible = _admissible_with_pole(case)
    name = f"{f} on [{lo}, {hi}] ({dom})"
    try:
        r = t.integrate_definite(f, x, _q(pool, lo), _q(pool, hi))
    except t.IntegrationError as e:
        text = str(e).split("\nRemediation")[0]
        m = re.search(r"This holds at ([^;]*);", text)
        if m:
            env = {}
            for part in m.group(1).split(", "):
                k, v = part.split(" = ")
                env[k] = Fraction(v)
            u, w = env.get("a", Fraction(1)), env.get("b", Fraction(1))
            if not (ok(u) and ok(w)):
                return "wrong", f"{name}: refused at an inadmissible value: {text[:300]}"
            if not _pole_on(poles, u, w, lo, hi):
                return "wrong", f"{name}: refused at a value with no pole on the interval: {text[:300]}"
            return "right", name
        if possible:
            return "right", name
        return "refused", f"{name}: {text[:300]}"
    if possible:
        return "wrong", f"{name}: {r.value} although an admissible value puts a pole on the interval"
    checked = 0
    with mpmath.workdps(30):
        for u in VALUE_SAMPLES:
            for w in (VALUE_SAMPLES[3:5] if two else [Fraction(1)]):
                if not (ok(u) and ok(w)):
                    continue
                env = {"a": mpmath.mpf(u.numerator) / u.denominator, "b": mpmath.mpf(w.numerator) / w.denominator}
                want = quad_split(lambda s: mp_value(f, {**env, "x": s}), mpmath.mpf(lo.numerator) / lo.denominator,
                                  mpmath.mpf(hi.numerator) / hi.denominator)
                try:
                    got = mpmath.mpc(mp_value(r.value, env))
                except (ZeroDivisionError, ValueError):
                    return "wrong", f"{name}: {r.value} is undefined at a = {u}, b = {w}; quadrature {want}"
                if not abs(got - want) <= mpmath.mpf(10) ** -15 * (1 + abs(want)):
                    return "wrong", f"{name}: {r.value} = {got} at a = {u}, b = {w}; quadrature {want}"
                checked += 1
    return "right", name


def tally(seed, count):
    return sort_verdicts(judge(case) for case in random_cases(t.ExprPool(), count, seed))


if __name__ == "__main__":
    print_seeds(tally, 100, {"wrong": 8, "refused": 4}, None)
