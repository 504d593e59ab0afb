"""Limits at a finite point through roots and complex powers, against SymPy, in one run.

    PYTHONPATH=build/python python3 bench/limits_at_points.py [--repeat 10] [--cap 60]

Each limit has a known value (a number, +oo, or None where no limit exists, so a refusal is the
answer). The first two took 7-15 s and 25 s to be refused before the sub-limits of one
computation were remembered; a simple limit should end well under a second. Every figure is the
best of --repeat calls on input built afresh (a new pool, a cleared SymPy cache); SymPy runs in
a child process stopped after --cap seconds. SymPy is needed for the comparison only.
"""
import argparse
import math

import talvoro as t

from series_limits import best_of, capped, fmt_time, geomean

try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None

INF = float("inf")

# (text, builder over a module m, the symbol x and the imaginary unit, direction, known value)
LIMITS = [
    ("x^2/sqrt(-x^3) at 0+", lambda m, x, i: x**2 / m.sqrt(-x**3), "+", 0.0),
    ("abs(sin x)/sqrt(1 - cos x) at 0", lambda m, x, i: m.Abs(m.sin(x)) / m.sqrt(1 - m.cos(x)), None, math.sqrt(2)),
    ("sin x/sqrt(1 - cos x) at 0-", lambda m, x, i: m.sin(x) / m.sqrt(1 - m.cos(x)), "-", -math.sqrt(2)),
    ("sqrt(1 - cos x)/x at 0+", lambda m, x, i: m.sqrt(1 - m.cos(x)) / x, "+", math.sqrt(0.5)),
    ("x/x^(1 + i) at 0+", lambda m, x, i: x / x ** (1 + i), "+", None),
    ("x/(-x)^(1 + i) at 0-", lambda m, x, i: x / (-x) ** (1 + i), "-", None),
    ("1/sqrt(x) at 0", lambda m, x, i: 1 / m.sqrt(x), None, None),
    ("x + 1/sqrt(x) at 0", lambda m, x, i: x + 1 / m.sqrt(x), None, None),
    ("x*x^(-1/2 + i) at 0+", lambda m, x, i: x * x ** (m.Rational(-1, 2) + i), "+", 0.0),
]


class Talvoro:
    def __init__(self, pool):
        self.pool = pool

    def __getattr__(self, name):
        return getattr(t, name)

    def Rational(self, p, q):  # noqa: N802 - the builders' name for an exact rational
        return self.pool.rational(p, q)

    def Abs(self, e):  # noqa: N802 - the builders' name for the absolute value
        return t.abs(e)


def talvoro_call(build, direction):
    def make():
        p = t.ExprPool()
        x = p.symbol("x")
        e = build(Talvoro(p), x, p.imaginary_unit())
        zero = p.integer(0)

        def call():
            try:
                return t.limit(e, x, zero, direction).value
            except t.LimitError:
                return None
        return call
    return make


def talvoro_value(v):
    if v is None:
        return None
    if str(v) == "\u221e":
        return INF
    return complex(t.evaluate(v, {}, mode="complex").value)


def sympy_call(build, direction):
    def make():
        x = sympy.Symbol("x", real=True)
        e = build(sympy, x, sympy.I)
        return lambda: sympy.limit(e, x, 0, {"+": "+", "-": "-", None: "+-"}[direction])
    return make


def sympy_value(r):
    if r is None or r.has(sympy.AccumBounds) or not r.is_number:
        return None
    if r in (sympy.oo, -sympy.oo, sympy.zoo):
        return INF if r == sympy.oo else None
    return complex(r.evalf(30))


def agrees(value, want):
    if want is None or value is None:
        return value is None and want is None
    if isinstance(value, float) and math.isinf(value):
        return value == want
    return abs(value - want) <= 1e-9 * max(1.0, abs(want))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=10)
    ap.add_argument("--cap", type=float, default=60.0)
    args = ap.parse_args()
    print(f"talvoro {t.version()}; sympy {sympy.__version__ if sympy else '-'}")
    print(f"   {'limit':36s} {'talvoro':>11s} {'right':>6s} {'sympy':>11s} {'right':>6s} {'ratio':>8s}")
    ratios = []
    for text, build, direction, want in LIMITS:
        make = talvoro_call(build, direction)
        tv = best_of(make, args.repeat)
        ok = agrees(talvoro_value(make()()), want)
        sp, sp_answer = (capped(sympy_call(build, direction), args.repeat, args.cap, sympy_value) if sympy
                         else (None, None))
        sp_ok = agrees(sp_answer, want) if sp is not None else None
        ratio = sp / tv if sp else None
        if ratio:
            ratios.append(ratio)
        print(f"   {text:36s} {fmt_time(tv)} {str(ok):>6s} {fmt_time(sp)} {str(sp_ok):>6s} "
              f"{(f'{ratio:7.1f}x' if ratio else '      -')}")
    print(f"   geometric mean of SymPy's time over talvoro's: {geomean(ratios):.1f}x")


if __name__ == "__main__":
    main()
