"""Seeded random definite integrals whose end lies within 10⁻⁸ to 10⁻⁶⁰ of a pole or a branch point
of the integrand, on either side of it: no float sample tells the two apart.

An integrand g(x − p) with g one of 1/u, 1/u², u/(u² + 1)·1/u, log|u| written as log(u²)/2,
√u, 1/√u, atanh(u) (as g(3x − 3p) beside its point 1/3) and arctan(1/u), p rational, over
[p + s·10⁻ᵏ, p + s·10⁻ᵏ ± w]: the answer is judged by mpmath quadrature at 60 digits split at
points geometrically near the end (the singular point lies outside the interval, or on it; a
pole on or inside must be refused as divergent). A value is right when it agrees to 20 digits;
a refusal that says the point cannot be separated from the end is counted apart ("near")."""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
from mp_eval import mp_value

SHAPES = ["pole", "pole2", "logabs", "sqrt", "rsqrt", "atanh", "atan_inv", "pole_sum"]


def _case(rng):
    shape = rng.choice(SHAPES)
    p = Fraction(rng.randint(-9, 9), rng.choice([1, 2, 3, 7]))
    k = rng.choice([8, 12, 20, 30, 45, 60])
    s = rng.choice([1, -1])  # the end is p + s·10⁻ᵏ
    w = Fraction(rng.randint(1, 5), rng.choice([1, 2, 4]))
    d = rng.choice([1, -1])  # the interval goes from the end in direction d
    return shape, p, k, s, w, d


def _integrand(pool, x, shape, p):
    u = x - pool.rational(p.numerator, p.denominator) if p.denominator != 1 else x - pool.integer(p.numerator)
    if shape == "pole":
        return 1 / u
    if shape == "pole2":
        return u ** -2
    if shape == "logabs":
        return t.log(u ** 2)
    if shape == "sqrt":
        return t.sqrt(u)
    if shape == "rsqrt":
        return 1 / t.sqrt(u)
    if shape == "atanh":
        return t.atanh(1 - u)  # singular where u = 0 (argument 1)
    if shape == "atan_inv":
        return t.atan(1 / u)
    return 1 / u + 1 / (u + 3)


def _mp_integrand(shape, p):
    p = mpmath.mpf(p.numerator) / p.denominator

    def f(x):
        u = x - p
        return {"pole": lambda: 1 / u, "pole2": lambda: u ** -2, "logabs": lambda: mpmath.log(u ** 2),
                "sqrt": lambda: mpmath.sqrt(u), "rsqrt": lambda: 1 / mpmath.sqrt(u),
                "atanh": lambda: mpmath.atanh(1 - u),
                # bounded: a quadrature node that rounds onto u = 0 is a point of measure 0
                "atan_inv": lambda: mpmath.atan(1 / u) if u else mpmath.mpf(0),
                "pole_sum": lambda: 1 / u + 1 / (u + 3)}[shape]()
    return f


def _wanted(shape, p, k, s, w, d):
    with mpmath.workdps(80):
        return _wanted_at_80_digits(shape, p, k, s, w, d)


def _wanted_at_80_digits(shape, p, k, s, w, d):
    """The integral over the interval, or None where it diverges; "complex" where the integrand is
    not real on part of it."""
    a = mpmath.mpf(p.numerator) / p.denominator + s * mpmath.mpf(10) ** -k
    b = a + d * mpmath.mpf(w.numerator) / w.denominator
    pm = mpmath.mpf(p.numerator) / p.denominator
    lo, hi = min(a, b), max(a, b)
    inside = lo <= pm <= hi
    if shape in ("pole", "pole2") and inside:
        return None
    if shape == "pole_sum" and (lo <= pm <= hi or lo <= pm - 3 <= hi):
        return None
    f = _mp_integrand(shape, p)
    # points geometrically close to the end next to p
    pts = [a + d * mpmath.mpf(10) ** (-j) for j in range(k + 2, 0, -1) if mpmath.mpf(10) ** (-j) < abs(b - a)]
    pts = [a] + pts + [b]
    if shape == "pole_sum" and lo < pm - 3 < hi:
        return None
    try:
        v = mpmath.quad(f, pts)
    except (ZeroDivisionError, ValueError):
        return "undefined"
    return v


def judge(pool, case):
    shape, p, k, s, w, d = case
    x = pool.symbol("x", t.Domain.Real)
    e = pool.integer(10) ** -k
    end = pool.rational(p.numerator, p.denominator) + pool.integer(s) * e
    other = end + pool.integer(d) * pool.rational(w.numerator, w.denominator)
    want = _wanted(shape, p, k, s, w, d)
    try:
        r = t.integrate_definite(_integrand(pool, x, shape, p), x, end, other)
    except t.TalvoroError as err:
        text = str(err)
        if want is None or want == "undefined":
            return "right", text
        if "cannot separate" in text or "closer to an end than" in text:
            return "near", text
        return "refused", text
    if want is None:
        return "wrong", f"answered {r.value} where the integral diverges"
    if want == "undefined":
        return "wrong", f"answered {r.value} where the integrand is undefined"
    with mpmath.workdps(80):
        got = mp_value(r.value)
        if abs(got - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want)):
            return "right", ""
        return "wrong", f"{r.value} = {mpmath.nstr(got, 25)}, want {mpmath.nstr(want, 25)}"


def tally(count, seed, verbose=False):
    rng = random.Random(seed)
    pool = t.ExprPool()
    out = {}
    for _ in range(count):
        case = _case(rng)
        verdict, detail = judge(pool, case)
        out[verdict] = out.get(verdict, 0) + 1
        if verbose and verdict not in ("right",):
            print("  ", verdict, case, detail[:200])
    return out


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    count = int(args[0]) if args else 100
    for seed in [int(a) for a in args[1:]] or [1]:
        print(f"seed {seed}: {tally(count, seed, '-v' in sys.argv)}")
