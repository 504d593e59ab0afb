"""Seeded random rational functions with a removable singularity (or a zero, or a pole) at a
Gaussian rational point c off the real axis, and their judge by mpmath.

Each case is a product of powers of polynomials that share the factor x − c: polynomials
(x − c)·U(x) with U of degree 0 to 2 and Gaussian rational coefficients, U(c) ≠ 0, written out
(expanded) so that nothing shows the common factor; x² − c², which is (x − c)(x + c); the real
quadratic (x − c)(x − c̄); and powers of x − c itself. The exponents are chosen so that the
multiplicity of x − c in the numerator minus that in the denominator is 0 (a finite non-zero
value), positive (the limit 0) or, now and then, negative (a pole, to be refused: at a complex
point a pole has no sign). Some cases add a constant or a second such quotient.

The judge evaluates the expression in mpmath at x = c + t·d for eight directions d (±1, ±i and
four generic ones) and t = 10^-15, 10^-20, 10^-25, with enough working digits that 50 remain
after the cancellation of the common factors: a value when every direction settles to one
number, a pole when the modulus grows like a power of 1/t along every direction. A value must
agree with the number to 15 digits (the values at the last two steps agree to about 20); a pole must be refused; a refusal of a value counts as
"refused".

    PYTHONPATH=build/python python3 tests/removable_point_family.py [count] [seed] [shown]
"""
import random
import sys
import time
from fractions import Fraction

import mpmath

import talvoro as t
from judges import VERDICTS, combine_rays, count_verdicts, judge_limit_at_point, print_details, settled
from mp_eval import mp_value

_DIRECTIONS = (1, -1, 1j, -1j) + tuple(mpmath.expj(mpmath.pi * k / 2 + mpmath.mpf(2) / 7) for k in range(4))
_STEP_EXPONENTS = (15, 20, 25)

# Gaussian rationals off the real axis: (re, im)
POINTS = [(0, 1), (1, 1), (2, -1), (Fraction(1, 2), Fraction(3, 2)), (-1, 2), (0, Fraction(3, 2)),
          (Fraction(3, 5), Fraction(-4, 5)), (-2, -3), (0, -2)]


def _q(p, f):
    f = Fraction(f)
    return p.integer(f.numerator) if f.denominator == 1 else p.rational(f.numerator, f.denominator)


def _gauss(p, re, im):
    I = p.imaginary_unit()
    return _q(p, re) + _q(p, im) * I


def _factor(p, x, c, cre, cim, rng):
    """(label, polynomial, multiplicity of x − c, degree): one polynomial with a root at c."""
    kind = rng.choice(["xc", "square", "quad", "linear", "linear", "quadratic"])
    if kind == "xc":
        return "(x-c)", x - c, 1, 1
    if kind == "square":
        return "(x²-c²)", x**2 - c**2, 1, 2
    if kind == "quad":
        return "(x-c)(x-c̄)", x**2 - 2 * _q(p, cre) * x + _q(p, cre * cre + cim * cim), 1, 2
    small = lambda: Fraction(rng.randint(-3, 3), rng.choice((1, 1, 2, 3)))  # noqa: E731
    while True:
        # U(x) = u1·x + u0 or u2·x² + u1·x + u0 with Gaussian rational coefficients, U(c) ≠ 0
        deg = 1 if kind == "linear" else 2
        coeffs = [(small(), small()) for _ in range(deg + 1)]
        if coeffs[-1] == (0, 0):
            continue
        val = sum(complex(a, b) * complex(cre, cim) ** k for k, (a, b) in enumerate(coeffs))
        if abs(val) > 1e-9:
            break
    U = sum((_gauss(p, a, b) * x**k for k, (a, b) in enumerate(coeffs)), p.integer(0))
    expanded = t.simplify_expanded((x - c) * U).value
    return f"[(x-c)·U{deg}]", expanded, 1, deg + 1


def _quotient(p, x, c, cre, cim, rng, zero_or_pole):
    """(label, expression, net multiplicity): a product of powers of such polynomials over
    another, the net multiplicity of x − c being 0, or ±1..±2 when zero_or_pole asks for it."""
    while True:
        num = [(_factor(p, x, c, cre, cim, rng), rng.randint(1, 6)) for _ in range(rng.randint(1, 2))]
        den = [(_factor(p, x, c, cre, cim, rng), rng.randint(1, 6)) for _ in range(rng.randint(1, 2))]
        mn = sum(f[2] * k for f, k in num)
        md = sum(f[2] * k for f, k in den)
        target = 0 if zero_or_pole == 0 else zero_or_pole
        # adjust with a power of x − c to reach the net multiplicity asked
        shift = target - (mn - md)
        deg = sum(f[3] * k for f, k in num) + sum(f[3] * k for f, k in den) + abs(shift)
        if deg <= 24:
            break
    e = p.integer(1)
    labels = []
    for (lab, P, _, _), k in num:
        e = e * P**k
        labels.append(f"{lab}^{k}")
    label = "·".join(labels)
    dl = []
    for (lab, P, _, _), k in den:
        e = e / P**k
        dl.append(f"{lab}^{k}")
    if shift > 0:
        e = e * (x - c) ** shift
        label += f"·(x-c)^{shift}"
    elif shift < 0:
        e = e / (x - c) ** (-shift)
        dl.append(f"(x-c)^{-shift}")
    return f"{label}/({'·'.join(dl)})", e, target, deg


def cases(p, count, seed):
    """(label, expression, x, c, degree) for the random family."""
    rng = random.Random(seed)
    x = p.symbol("x")
    out = []
    for _ in range(count):
        cre, cim = rng.choice(POINTS)
        c = _gauss(p, cre, cim)
        kind = rng.choice(["value", "value", "value", "zero", "pole", "plus", "two", "classic"])
        at = f" at {cre}+{cim}i"
        if kind == "classic":
            n = rng.randint(1, 14)
            out.append((f"(x²-c²)^{n}/(x-c)^{n}{at}", (x**2 - c**2) ** n / (x - c) ** n, x, c, 2 * n))
            continue
        net = {"value": 0, "plus": 0, "two": 0, "zero": rng.randint(1, 2), "pole": -rng.randint(1, 2)}[kind]
        label, e, _, deg = _quotient(p, x, c, cre, cim, rng, net)
        if kind == "plus":
            q = _gauss(p, Fraction(rng.randint(-3, 3), 2), rng.randint(-2, 2))
            label, e = f"q + {label}", q + e
        elif kind == "two":
            label2, e2, _, deg2 = _quotient(p, x, c, cre, cim, rng, 0)
            label, e, deg = f"{label} + {label2}", e + e2, deg + deg2
        out.append((label + at, e, x, c, deg))
    return out


def behaviour(e, name, c, degree):
    """("value", L), ("pole", None) or (None, None) along the directions."""
    seen = []
    # x − c is about 10^-25 at the last step: a product of degree D of expanded factors loses up
    # to 25·D digits to the cancellation of its common factor.
    with mpmath.workdps(60 + 25 * degree):
        cv = mp_value(c)
        for d in _DIRECTIONS:
            try:
                vals = [mpmath.mpmathify(mp_value(e, {name: cv + d * mpmath.mpf(10) ** -k})) for k in _STEP_EXPONENTS]
            except (ZeroDivisionError, ValueError, OverflowError):
                return None, None
            mods = [abs(v) for v in vals]
            if mods[-1] > 10**8 and mods[-1] > 10**4 * mods[-2] > 10**8 * mods[-3]:
                seen.append(("pole", None))
            elif mods[-1] < mpmath.mpf(10) ** -15 and mods[-1] < mods[-2] < mods[-3]:
                seen.append(("value", mpmath.mpf(0)))
            else:
                seen.append(settled(vals, mpmath.mpf(10) ** -16))
    return combine_rays(seen, mpmath.mpf(10) ** -15)


def judge(case):
    """("right" | "wrong" | "refused" | "undecided", detail) for one case."""
    label, e, var, point, degree = case
    want = behaviour(e, var.node()[1], point, degree)
    return judge_limit_at_point(label, want, lambda: t.limit(e, var, point), mpmath.mpf(10) ** -15)


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 200
    seed = int(argv[2]) if len(argv) > 2 else 1
    shown = int(argv[3]) if len(argv) > 3 else 15
    slowest = (0.0, "")

    def timed(case):
        nonlocal slowest
        t0 = time.perf_counter()
        verdict = judge(case)
        slowest = max(slowest, (time.perf_counter() - t0, case[0]))
        return verdict

    start = time.perf_counter()
    tally, details = count_verdicts((timed(case) for case in cases(t.ExprPool(), n, seed)), VERDICTS + ("undecided",),
                                    ("wrong", "refused", "undecided"))
    print(f"{tally}  ({time.perf_counter() - start:.1f} s; slowest {slowest[0]:.1f} s: {slowest[1][:80]})")
    print_details(details, shown)


if __name__ == "__main__":
    main(sys.argv)
