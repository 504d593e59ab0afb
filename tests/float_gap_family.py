"""Seeded random limits around constants that are not 0 but whose double is: a number minus its
own decimal digits, and the reciprocal of Γ next to a pole.

- gaps Z = c − q: c a closed constant (e, π, log 2, log 3, √2, √3, e^(1/3), cos 1, atan(1/2),
  Γ(1/3)) and q its decimal expansion to d digits (the shortest that gives c's double back, or
  d from 17 to 30), so that 0 < |Z| < 10^(1−d)·|c| while Z evaluates to 0 in double precision:
  e − 2.718281828459045 is 2.35·10⁻¹⁶, π − 3.14159265358979323846 is 2.6·10⁻²¹;
- reciprocals Z = 1/Γ(−n + 10^(−k)), about (−1)^n·n!·10^(−k), whose Γ has no double at all.

Each Z goes into a shape continuous at the point p (0, 1, 2 or 1/2): x/Z + 1, x + 1/Z, log Z + x,
x·log Z + 1, e^x/Z, and 1/(Z·x) away from 0. The limit is the shape's value at p, judged by mpmath
at two precisions (k + 40 and k + 80 digits, k the size of Z's exponent) to 10^-25 relative:
log Z of a negative Z is its principal value log|Z| + iπ. A refusal is "refused", any other
value "wrong".

The controls are the same shapes around a Z that is 0 in disguise (Γ(1/2)² − π, log e − 1,
sin π, …): a division by it or its logarithm makes every shape undefined, so a refusal is
"right" and a value "wrong".

    PYTHONPATH=build/python python3 tests/float_gap_family.py [count] [seed…]
"""
import random
import sys
from fractions import Fraction

import mpmath

import talvoro as t
import budgets
import undefined_constant_family as ucf
from mp_eval import mp_value

KINDS = ("right", "wrong", "refused")
TOL_DIGITS = 25
SHAPES = ("x/Z + 1", "x + 1/Z", "log Z + x", "x log Z + 1", "e^x/Z", "1/(Z x)")


def _constants(p):
    """(text, expression, its value in mpmath at the working precision)."""
    one, two, three = p.integer(1), p.integer(2), p.integer(3)
    pi = p.symbol("pi", t.Domain.Real)
    return [
        ("e", t.exp(one), lambda: mpmath.e),
        ("pi", pi, lambda: mpmath.pi),
        ("log 2", t.log(two), lambda: mpmath.log(2)),
        ("log 3", t.log(three), lambda: mpmath.log(3)),
        ("sqrt 2", t.sqrt(two), lambda: mpmath.sqrt(2)),
        ("sqrt 3", t.sqrt(three), lambda: mpmath.sqrt(3)),
        ("e^(1/3)", t.exp(one / three), lambda: mpmath.exp(mpmath.mpf(1) / 3)),
        ("cos 1", t.cos(one), lambda: mpmath.cos(1)),
        ("atan(1/2)", t.atan(one / two), lambda: mpmath.atan(mpmath.mpf(1) / 2)),
        ("gamma(1/3)", t.gamma(one / three), lambda: mpmath.gamma(mpmath.mpf(1) / 3)),
    ]


def _rational(p, f):
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def _tiny(p, rng):
    """(text, Z, k): a non-zero constant whose double is 0 or undefined, |Z| about 10^-k."""
    if rng.random() < 0.25:
        n, k = rng.randint(0, 12), rng.randint(18, 40)
        arg = p.integer(-n) + p.integer(10) ** (-k)
        return f"1/gamma(-{n} + 10^-{k})", p.integer(1) / t.gamma(arg), k
    text, c, value = rng.choice(_constants(p))
    with mpmath.workdps(60):
        v = value()
        if rng.random() < 0.5:
            digits = repr(float(v))                      # the shortest decimal of c's double
        else:
            digits = mpmath.nstr(v, rng.randint(17, 30), strip_zeros=False)
    q = Fraction(digits)
    k = len(digits.replace(".", "").lstrip("0")) + 1
    return f"{text} - {digits}", c - _rational(p, q), k


def _shape(p, shape, Z, x):
    one = p.integer(1)
    return {
        "x/Z + 1": x / Z + one,
        "x + 1/Z": x + one / Z,
        "log Z + x": t.log(Z) + x,
        "x log Z + 1": x * t.log(Z) + one,
        "e^x/Z": t.exp(x) / Z,
        "1/(Z x)": one / (Z * x),
    }[shape]


def cases(p, count, seed):
    """(label, e, x, point as a Fraction, control, k)."""
    rng = random.Random(seed)
    x = p.symbol("x", t.Domain.Real)
    out = []
    for _ in range(count):
        control = rng.random() < 0.2
        if control:
            Z = rng.choice(ucf.real_zeros(p) + [t.log(t.exp(p.integer(1))) - p.integer(1),
                                                 t.sin(p.symbol("pi", t.Domain.Real))])
            text, k = f"{Z} (0)", 30
        else:
            text, Z, k = _tiny(p, rng)
        point = rng.choice([Fraction(0), Fraction(1), Fraction(1), Fraction(2), Fraction(1, 2)])
        shape = rng.choice([s for s in SHAPES if not (s == "1/(Z x)" and point == 0)])
        e = _shape(p, shape, Z, x)
        out.append((f"{shape} at {point}, Z = {text}", e, x, point, control, k))
    return out


def judge(case, p):
    label, e, x, point, control, k = case
    budgets.push_budget(wall_ms=30000)
    try:
        got = t.limit(e, x, _rational(p, point))
    except (t.LimitError, t.BudgetExceededError) as err:
        return ("right" if control else "refused"), f"{label}: {str(err).splitlines()[0][:200]}"
    finally:
        t.pop_budget()
    if control:
        return "wrong", f"{label}: answered {got.value} though Z is 0"
    for dps in (k + 40, k + 80):
        with mpmath.workdps(dps):
            try:
                want = mpmath.mpmathify(mp_value(e, {"x": mpmath.mpf(point.numerator) / point.denominator}))
                have = mpmath.mpmathify(mp_value(got.value, {}))
            except (ZeroDivisionError, ValueError, KeyError):
                return "wrong", f"{label}: got {got.value}, which mpmath cannot read"
            if not abs(have - want) <= mpmath.mpf(10) ** -TOL_DIGITS * abs(want):
                return "wrong", f"{label}: got {got.value} = {mpmath.nstr(have, 20)}, want {mpmath.nstr(want, 20)}"
    return "right", f"{label}: {got.value}"


def tally(count, seed):
    p = t.ExprPool()
    out = {k: [] for k in KINDS}
    for case in cases(p, count, seed):
        verdict, detail = judge(case, p)
        out[verdict].append(detail)
    return out


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 60
    for seed in [int(s) for s in argv[2:]] or [1]:
        out = tally(count, seed)
        print(f"seed {seed}: " + ", ".join(f"{k} {len(v)}" for k, v in out.items()), flush=True)
        for kind in ("wrong", "refused"):
            for d in out[kind][:6]:
                print(f"   {kind}: {d[:300]}")


if __name__ == "__main__":
    main(sys.argv)
