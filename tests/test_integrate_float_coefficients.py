"""Rational integrands whose coefficients are Floats: a Float is the exact binary number it holds,
so a quadratic denominator with a Float coefficient has an arctangent (or logarithmic) antiderivative
like any other. Antiderivatives are judged by differentiating them numerically in mpmath at high
precision, relative to the integrand, at points on the scale of the coefficients as well as at
ordinary ones; definite values against their closed forms in mpmath."""
import random
from fractions import Fraction

import mpmath
import pytest

import talvoro as t
from mp_eval import mp_value

# Enough digits that an antiderivative of size 1/√d (d down to 1e-300) still shows its derivative
# of size 1 to well over 100 digits.
DPS = 900


def _log_uniform(rng, lo_exp, hi_exp):
    return 10.0 ** rng.uniform(lo_exp, hi_exp)


def _derivative_matches(F, f, x0):
    """|F'(x0) − f(x0)| is small relative to |f(x0)|, both read from the trees in mpmath."""
    with mpmath.workdps(DPS):
        x0 = mpmath.mpf(x0)
        want = mp_value(f, {"x": x0})
        got = mpmath.diff(lambda v: mp_value(F, {"x": v}), x0)
        return abs(got - want) <= mpmath.mpf(10) ** -40 * abs(want), (got, want)


def _quadratic_cases(pool, x, rng):
    """(name, build, scale) with random Float coefficients: build(num) is the integrand with each
    coefficient v written num(v), and scale a length on which the integrand changes (√(c/a) for
    a x² + c), where the arctangent is to be seen."""
    cases = []
    for lo, hi in ((-300, -200), (-200, -8), (-8, 0), (0, 8), (8, 200), (200, 300)):
        c, a = _log_uniform(rng, lo, hi), rng.uniform(0.1, 10.0)
        cases.append((f"1/(x² + {c!r})", lambda N, c=c: 1 / (x**2 + N(c)), c**0.5))
        cases.append((f"1/({a!r}·x² + {c!r})", lambda N, a=a, c=c: 1 / (N(a) * x**2 + N(c)), (c / a) ** 0.5))
        cases.append((f"1/({c!r}·x² + 1)", lambda N, c=c: 1 / (N(c) * x**2 + 1), c**-0.5))
    # (n₁x + n₀)/(a x² + b x + c) with Δ = 4ac − b² of either sign, and the product of two linear
    # factors with Float roots.
    for _ in range(6):
        a, b = rng.uniform(0.2, 5.0), rng.uniform(-5.0, 5.0)
        c = b * b / (4 * a) + _log_uniform(rng, -12, 1) * rng.choice((1, -1))
        n1, n0 = rng.uniform(-3, 3), rng.uniform(-3, 3)
        cases.append((f"({n1!r}x + {n0!r})/({a!r}x² + {b!r}x + {c!r})",
                      lambda N, a=a, b=b, c=c, n1=n1, n0=n0: (N(n1) * x + N(n0)) / (N(a) * x**2 + N(b) * x + N(c)),
                      1.0))
        r, s = rng.uniform(-4, 4), rng.uniform(-4, 4)
        cases.append((f"1/((x − {r!r})(x − {s!r}))", lambda N, r=r, s=s: 1 / ((x - N(r)) * (x - N(s))), 1.0))
    return cases


@pytest.mark.parametrize("seed", [1, 2])
def test_float_quadratic_denominators_differentiate_back(seed):
    rng = random.Random(seed)
    pool = t.ExprPool()
    x = pool.symbol("x")
    # The judge reads each coefficient as the exact rational the double is.
    exact = lambda v: pool.rational(*Fraction(v).as_integer_ratio())
    for name, build, scale in _quadratic_cases(pool, x, rng):
        f, judge = build(pool.float), build(exact)
        F = t.integrate(f, x).value
        points = [rng.uniform(-2, 2) for _ in range(2)] + [scale * rng.uniform(-3, 3) for _ in range(3)]
        for x0 in points:
            ok, detail = _derivative_matches(F, judge, x0)
            assert ok, (name, x0, F, detail)

@pytest.mark.parametrize("seed", [3, 4])
def test_lorentzian_with_float_width(seed):
    """∫₋₁¹ ε/(x² + ε²) dx = 2·atan(1/ε), close to π for a small ε and to 2/ε for a large one."""
    rng = random.Random(seed)
    pool = t.ExprPool()
    x = pool.symbol("x")
    widths = [1e-8] + [_log_uniform(rng, -150, -1) for _ in range(3)] + [_log_uniform(rng, 1, 100)]
    for eps in widths:
        e = pool.float(eps)
        r = t.integrate_definite(e / (x**2 + e * e), x, pool.integer(-1), pool.integer(1))
        with mpmath.workdps(DPS):
            want = 2 * mpmath.atan(1 / mpmath.mpf(eps))
            got = mp_value(r.value)
            # The value may hold ε itself as a Float, which the tree gives to 17 digits.
            assert abs(got - want) <= mpmath.mpf(10) ** -14 * abs(want), (eps, r.value, got, want)

