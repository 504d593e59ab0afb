"""Seeded random limits of four shapes whose values were found before by one rule and lost to
another, judged by mpmath (the judge of limit_shape_families: values at 160 digits along twelve
generic and four exact directions at points off the real axis, along the real line from the side
asked at real points, at x = 10^24, 10^32, 10^40 at +∞):

- "phase": x^n·exp(i·c·log x + i·b)^(i·d)·G at +∞ and at 0⁺. exp(u)^w is exp(w·Log exp(u)), and
  Log exp(u) = i·θ with θ = arg exp(u) in (−π, π]: the power is e^(−d·θ), bounded and bounded
  away from 0 while θ turns, so x^n times it tends to +∞ or 0 as x^n does;
- "distance": functions of |k·(x − c)| alone at points c off the real axis and on it, k a
  nonzero constant (sin|h|/|h| → 1, (e^|h| − 1)/|h| → 1, (1 + |h|)^(1/|h|) → e, |h|^|h| → 1,
  |h|·log|h| → 0): |k·h| tends to 0 from above from every direction;
- "cutside": functions with a cut whose argument reaches a point of the cut from one side,
  g₀ ± i·|k·h| (log(−1 + i|h|) → iπ, √(−4 − i|h|) → −2i), alone and in sums and products
  with the other side (log(−1 + i|h|) + log(−1 − i|h|) → 0);
- "sides": quotients of a function by the root of its branch point's distance,
  F(b + k·s)/√s with s = x − c, c off the real axis (acosh(1 + s)/√s → √2): the same value
  from every direction, whose two one-sided forms are written differently.

    PYTHONPATH=build/python python3 tests/distance_phase_families.py [family|all] [count] [seed] [shown]
"""
import random
import sys
from fractions import Fraction

import talvoro as t
from judges import run_families, run_timed
from limit_shape_families import _case, _q, complex_points, judge

REAL_POINTS = (("0", 0), ("2", 2), ("-1/2", Fraction(-1, 2)))


def _points(p, rng, real_too=True):
    if real_too and rng.random() < 0.25:
        label, v = rng.choice(REAL_POINTS)
        return label, _q(p, v), "real"
    label, c = rng.choice(complex_points(p))
    return label, c, "complex"


def _scale(p, rng):
    I = p.imaginary_unit()
    return rng.choice([("1", p.integer(1)), ("-1", p.integer(-1)), ("2", p.integer(2)), ("i", I), ("-3i", -3 * I),
                       ("1+i", 1 + I), ("(2-i)/3", (2 - I) / 3)])


def phase_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pi = p.symbol("pi", t.Domain.Real)
    out = []
    for _ in range(count):
        at_inf = rng.random() < 0.5
        cf = Fraction(rng.choice([1, -1, 2, -2, 1, 3]), rng.choice([1, 1, 2]))
        bl, b = rng.choice([("π/2", pi / 2), ("π/3", pi / 3), ("-π/4", -pi / 4), ("0", p.integer(0)), ("π", pi),
                            ("2", p.integer(2)), ("-1/2", p.rational(-1, 2))])
        dl, d = rng.choice([("i", I), ("-i", -I), ("2i", 2 * I), ("-i/2", -I / 2), ("i/3", I / 3)])
        n = rng.choice([1, 2, -1, 1, Fraction(1, 2), -2])
        gl, G = rng.choice([("1", p.integer(1)), ("3", p.integer(3)), ("(2 + 1/x)", 2 + 1 / x), ("(1 + x)/x", (1 + x) / x)])
        if not at_inf:
            gl, G = rng.choice([("1", p.integer(1)), ("(2 + x)", 2 + x), ("e^x", t.exp(x)), ("1/(1 - x)", 1 / (1 - x))])
        P = t.exp(I * _q(p, cf) * t.log(x) + I * b) ** d
        e = x ** _q(p, n) * P * G
        label = f"x^{n}·exp(i·{cf}·log x + i·{bl})^({dl})·{gl} at {'∞' if at_inf else '0+'}"
        if at_inf:
            out.append(_case(label, e, x, p.pos_infinity(), kind="infinity"))
        else:
            out.append(_case(label, e, x, p.integer(0), "+", kind="real"))
    return out


def distance_cases(p, count, seed):
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        cl, c, kind = _points(p, rng)
        kl, k = _scale(p, rng)
        r = t.abs(k * (x - c)) if kl != "1" or rng.random() < 0.5 else t.abs(x - c)
        if rng.random() < 0.15:
            r = t.abs(k * (c - x))
        K = _q(p, Fraction(rng.choice([1, 2, -3, 1]), rng.choice([1, 2])))
        label, e = rng.choice([
            ("sin r/r", t.sin(r) / r), ("(e^r − 1)/r", (t.exp(r) - 1) / r), ("(1 + r)^(1/r)", (1 + r) ** (1 / r)),
            ("r^r", r**r), ("r·log r", r * t.log(r)), ("(1 − cos r)/r²", (1 - t.cos(r)) / r**2),
            ("log(1 + K·r)/r", t.log(1 + K * r) / r), ("(1 + K·r)^(1/r)", (1 + K * r) ** (1 / r)),
            ("tan(K·r)/sin r", t.tan(K * r) / t.sin(r)), ("(r − sin r)/r³", (r - t.sin(r)) / r**3),
            ("atan(r)/r + K", t.atan(r) / r + K), ("√r·log r", t.sqrt(r) * t.log(r)), ("1/r", 1 / r),
            ("sin(1/r)·r", t.sin(1 / r) * r), ("e^(−1/r)/r²", t.exp(-1 / r) / r**2), ("log r", t.log(r)),
        ])
        out.append(_case(f"{label}, r = |{kl}·h|, K = {K} at {cl}", e, x, c, kind=kind))
    return out


def cutside_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    r = lambda n, d=1: _q(p, Fraction(n, d))  # noqa: E731
    table = [("log", t.log, [r(-1), r(-2), r(-1, 3)]), ("sqrt", t.sqrt, [r(-1), r(-4)]),
             ("pow1/3", lambda u: u ** p.rational(1, 3), [r(-1), r(-8)]), ("asin", t.asin, [r(2), r(-3)]),
             ("acos", t.acos, [r(3), r(-2)]), ("atanh", t.atanh, [r(2), r(-3)]), ("acosh", t.acosh, [r(-2), r(1, 2)]),
             ("atan", t.atan, [2 * I, -3 * I]), ("asinh", t.asinh, [2 * I, -2 * I])]
    out = []
    for _ in range(count):
        cl, c, kind = _points(p, rng)
        kl, k = _scale(p, rng)
        name, f, on = rng.choice(table)
        g0 = rng.choice(on)
        # the direction that leaves the cut: i for the cuts along the real line, 1 for those along
        # the imaginary one
        across = p.integer(1) if name in ("atan", "asinh") else I
        m = t.abs(k * (x - c))
        if rng.random() < 0.3:
            m = m**2
        sg = rng.choice([1, -1])
        A, B = f(g0 + sg * across * m), f(g0 - sg * across * m)
        label, e = rng.choice([
            ("F₊", A), ("F₊ + F₋", A + B), ("F₊ − F₋", A - B), ("F₊·F₋", A * B), ("F₊ + x", A + x),
            ("exp(F₊)", t.exp(A)), ("F₊²/(1 + m)", A**2 / (1 + m)), ("F₊ + m·log m", A + m * t.log(m)),
        ])
        out.append(_case(f"{label}, F± = {name}({g0} ± {'+' if sg > 0 else '-'}{'i' if across != 1 else ''}·m), "
                         f"m = |{kl}·h| at {cl}", e, x, c, kind=kind))
    return out


def sides_cases(p, count, seed):
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    E = t.exp(p.integer(1))
    pi = p.symbol("pi", t.Domain.Real)
    out = []
    for _ in range(count):
        cl, c = rng.choice(complex_points(p))
        s = x - c
        kl, k = rng.choice([("1", p.integer(1)), ("2", p.integer(2)), ("1/3", p.rational(1, 3)), ("-1", p.integer(-1)),
                            ("i", I), ("1+i", 1 + I)])
        u = k * s
        name, F = rng.choice([
            ("acosh(1 + u)", t.acosh(1 + u)), ("acos(1 − u)", t.acos(1 - u)), ("π − acos(−1 + u)", pi - t.acos(-1 + u)),
            ("lambert_w(−1/e + u) + 1", t.lambert_w(-1 / E + u) + 1), ("√(u + u²)", t.sqrt(u + u**2)),
            ("asin(1 − u) − π/2", t.asin(1 - u) - pi / 2), ("√(2u)·e^u", t.sqrt(2 * u) * t.exp(u)),
            ("acosh(1 + u²)", t.acosh(1 + u**2)),
        ])
        rl, R = rng.choice([("√s", t.sqrt(s)), ("√(−s)", t.sqrt(-s)), ("s^(1/2)", s ** p.rational(1, 2)), ("√(2s)", t.sqrt(2 * s)),
                            ("s", s)])
        label, e = rng.choice([("F/R", F / R), ("F/R + x", F / R + x), ("(F/R)²", (F / R) ** 2), ("R/F", R / F)])
        out.append(_case(f"{label}, F = {name}, R = {rl}, u = {kl}·s at {cl}", e, x, c))
    return out


FAMILIES = {"phase": phase_cases, "distance": distance_cases, "cutside": cutside_cases, "sides": sides_cases}


def run(family, count, seed, shown=10, out=print):
    return run_timed(f"{family} seed {seed}", FAMILIES[family](t.ExprPool(), count, seed), judge, shown, out)


def main(argv):
    run_families(argv, FAMILIES, run)


if __name__ == "__main__":
    main(sys.argv)
