"""Seeded random limits at algebraic complex points, and their judge by mpmath.

The points c are Gaussian rationals, i·√m, roots of unity and (1 + i√7)/2. A polynomial P has a
simple or a double root at c (x − c itself, the rational quadratic (x − c)(x − c̄), a product
with a further real root, or the square of the quadratic), and f is one of tan, sin, sinh, tanh,
atan, asin, asinh, log(1 + ·), e^· − 1 (simple zero at 0) or 1 − cos (double zero), so that
f(P(x)) vanishes at c to a known order. The cases are

- q + (x − c)^k/f(P(x)), q + f(P(x))/(x − c)^k and q·(x − c)^k/f(P(x)), with k at, above or
  below the order of the zero (a value, 0, or a pole);
- sums of two such parts;
- poles 1/(x − c)^m + q, and 1/f(P(x)).

The judge evaluates the expression in mpmath at x = c + d·h for four directions d and
|h| = 1e-30 … 1e-60, with enough digits for the cancellation of a double zero: a value when
every direction settles to one number, a pole (with its order) when the modulus grows like
|h|^(−m) along every direction, nothing decided otherwise. A value must agree with the number;
a pole must be refused (at a complex point a pole has no sign, so ±∞ is wrong); a refusal of a
value counts as refused.

Run as a script to count the verdicts:
    PYTHONPATH=build/python python3 tests/complex_point_families.py [count] [seed]
"""
import random
import sys
import time

import mpmath

import talvoro as t
from judges import VERDICTS, combine_rays, count_verdicts, judge_limit_at_point, print_details, settled
from mp_eval import mp_value

_DIRECTIONS = (1, 1j, mpmath.expjpi(mpmath.mpf(1) / 3), mpmath.expjpi(mpmath.mpf(-3) / 4))
_STEPS = tuple(mpmath.mpf(10) ** -k for k in (30, 40, 50, 60))
_DPS = 260


# ---------------------------------------------------------------- points and polynomials

def points(p):
    """(label, c, re, norm): c as a talvoro number, and the real part and the norm |c|² of c as
    talvoro numbers (the coefficients of the rational quadratic with root c)."""
    I, pi = p.imaginary_unit(), p.symbol("pi", t.Domain.Real)
    s = lambda n: t.sqrt(p.integer(n))  # noqa: E731
    half = p.rational(1, 2)
    return [
        ("i", I, p.integer(0), p.integer(1)),
        ("2i", 2 * I, p.integer(0), p.integer(4)),
        ("1+i", 1 + I, p.integer(1), p.integer(2)),
        ("1/2-3i/2", half - p.rational(3, 2) * I, half, p.rational(5, 2)),
        ("-1+2i", -1 + 2 * I, p.integer(-1), p.integer(5)),
        ("i√2", I * s(2), p.integer(0), p.integer(2)),
        ("i√3", I * s(3), p.integer(0), p.integer(3)),
        ("i√5", I * s(5), p.integer(0), p.integer(5)),
        ("e^(2πi/3)", -half + I * s(3) / 2, -half, p.integer(1)),
        ("e^(iπ/4)", s(2) / 2 + I * s(2) / 2, s(2) / 2, p.integer(1)),
        ("(1+i√7)/2", (1 + I * s(7)) / 2, half, p.integer(2)),
        # roots of unity written as exponentials
        ("exp(2πi/3)", t.exp(2 * pi * I / 3), -half, p.integer(1)),
        ("exp(iπ/4)", t.exp(pi * I / 4), s(2) / 2, p.integer(1)),
        ("(√3+i)/2", (s(3) + I) / 2, s(3) / 2, p.integer(1)),
        ("(3-4i)/5", p.rational(3, 5) - p.rational(4, 5) * I, p.rational(3, 5), p.integer(1)),
        ("2+3i", 2 + 3 * I, p.integer(2), p.integer(13)),
        ("i√5/2", I * s(5) / 2, p.integer(0), p.rational(5, 4)),
    ]


def polynomials(p, x, c, re, norm, rng):
    """(label, P, multiplicity): polynomials with a root of that multiplicity at c."""
    quad = x**2 - 2 * re * x + norm
    r = p.integer(rng.choice((-2, 1, 3)))
    return [
        ("x-c", x - c, 1),
        ("quad", quad, 1),
        ("(x-c)(x-c̄)", (x - c) * (x - 2 * re + c), 1),
        ("x²-c²", x**2 - c**2, 1),
        ("quad·(x-r)", t.simplify_expanded(quad * (x - r)).value, 1),
        ("quad²", t.simplify_expanded(quad**2).value, 2),
        ("(x-c)²", (x - c) ** 2, 2),
    ]


# f with f(0) = 0, and the order of that zero
FUNCTIONS = [
    ("tan", t.tan, 1), ("sin", t.sin, 1), ("sinh", t.sinh, 1), ("tanh", t.tanh, 1), ("atan", t.atan, 1),
    ("asin", t.asin, 1), ("asinh", t.asinh, 1), ("log1p", lambda u: t.log(1 + u), 1),
    ("expm1", lambda u: t.exp(u) - 1, 1), ("1-cos", lambda u: 1 - t.cos(u), 2),
    ("atanh", t.atanh, 1), ("sqrt1p", lambda u: t.sqrt(1 + u) - 1, 1), ("cosh-1", lambda u: t.cosh(u) - 1, 2),
    ("sin·cos", lambda u: t.sin(u) * t.cos(u), 1),
]


def _part(p, x, c, re, norm, rng):
    """(label, expression, pole order or 0): one part (x − c)^k/f(P), f(P)/(x − c)^k or 1/f(P)."""
    pl, P, mult = rng.choice(polynomials(p, x, c, re, norm, rng))
    fl, f, zero_order = rng.choice(FUNCTIONS)
    order = mult * zero_order
    shape = rng.choice(["over", "over", "under", "reciprocal"])
    if shape == "reciprocal":
        return f"1/{fl}({pl})", 1 / f(P), order
    k = max(0, order + rng.choice((-1, 0, 0, 1)))
    if shape == "over":
        return f"(x-c)^{k}/{fl}({pl})", (x - c) ** k / f(P), max(0, order - k)
    k = max(1, k)
    return f"{fl}({pl})/(x-c)^{k}", f(P) / (x - c) ** k, max(0, k - order)


def cases(p, count, seed):
    """(label, expression, variable, point, direction): the random family. A direction at a
    point off the real axis changes nothing: the variable is complex there."""
    rng = random.Random(seed)
    x, I = p.symbol("x"), p.imaginary_unit()
    pts = points(p)
    qs = [p.integer(1), 2 * I, p.rational(-1, 3), t.sqrt(p.integer(2)), 1 - I]
    out = []
    for _ in range(count):
        direction = rng.choice([None, None, None, "+", "-"])
        cl, c, re, norm = rng.choice(pts)
        q = rng.choice(qs)
        kind = rng.choice(["sum", "sum", "product", "two", "pole", "pole"])
        if kind == "pole":
            if rng.random() < 0.5:
                m = rng.randint(1, 3)
                out.append((f"1/(x-c)^{m} + q at {cl}", 1 / (x - c) ** m + q, x, c, direction))
            else:
                label, e, _ = _part(p, x, c, re, norm, rng)
                out.append((f"{label} at {cl}", e, x, c, direction))
            continue
        label, e, _ = _part(p, x, c, re, norm, rng)
        if kind == "sum":
            out.append((f"q + {label} at {cl}", q + e, x, c, direction))
        elif kind == "product":
            out.append((f"q·{label} at {cl}", q * e, x, c, direction))
        else:
            label2, e2, _ = _part(p, x, c, re, norm, rng)
            out.append((f"{label} + {label2} at {cl}", e + e2, x, c, direction))
    return out


# ---------------------------------------------------------------- the judge

def behaviour(e, name, c):
    """("value", L), ("pole", m) or (None, None): what e does as x → c along the four directions."""
    seen = []
    with mpmath.workdps(_DPS):
        cv = mp_value(c)
        for d in _DIRECTIONS:
            try:
                vals = [mpmath.mpmathify(mp_value(e, {name: cv + d * h})) for h in _STEPS]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            mods = [abs(v) for v in vals]
            if all(m > 10**8 for m in mods):
                # |f| ≈ C·|h|^(−m): the order from successive ratios (steps of 10^10)
                orders = [mpmath.log10(mods[i + 1] / mods[i]) / 10 for i in range(3)]
                m = int(mpmath.nint(orders[-1]))
                if m >= 1 and all(abs(o - m) < 0.05 for o in orders[1:]):
                    seen.append(("pole", m))
                else:
                    seen.append((None, None))
                continue
            seen.append(settled(vals, mpmath.mpf(10) ** -20))
    return combine_rays(seen, mpmath.mpf(10) ** -18)


def judge(case):
    """("right" | "wrong" | "refused" | "undecided", detail) for one case."""
    label, e, var, point, direction = case
    name = var.node()[1]
    want = behaviour(e, name, point)
    label = f"{label} ({direction})" if direction else label
    return judge_limit_at_point(label, want, lambda: t.limit(e, var, point, direction), mpmath.mpf(10) ** -15,
                                f"a pole of order {want[1]}")


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 200
    seed = int(argv[2]) if len(argv) > 2 else 1
    kept = ("wrong", "refused", "undecided")
    start = time.perf_counter()
    tally, details = count_verdicts((judge(case) for case in cases(t.ExprPool(), n, seed)), VERDICTS + ("undecided",), kept)
    print(f"{tally}  ({time.perf_counter() - start:.1f} s)")
    print_details(details, int(argv[3]) if len(argv) > 3 else 15)


if __name__ == "__main__":
    main(sys.argv)
