"""Hyperbolic integrands, powers of quadratics over parameters and closed constants, and definite
integrals of |u| for rational u: every antiderivative is differentiated back with mpmath, every
definite value is compared with mpmath's quadrature split at the kinks."""
import random
from fractions import Fraction

import mpmath
import pytest

import talvoro as t
from mp_eval import mp_value

mpmath.mp.dps = 30


@pytest.fixture
def pool():
    return t.ExprPool()


def rat(pool, q):
    q = Fraction(q)
    return pool.integer(q.numerator) / pool.integer(q.denominator)


def assert_differentiates_back(F, f, env, points):
    """dF/dx = f at the given real points (the parameters bound by env), relative to |f|."""
    checked = 0
    for p in points:
        at = {**env, "x": mpmath.mpf(p)}
        want = mp_value(f, at)
        if not mpmath.isfinite(want):
            continue
        got = mpmath.diff(lambda s: mp_value(F, {**env, "x": s}), mpmath.mpf(p))
        assert abs(got - want) <= mpmath.mpf(10) ** -15 * (abs(want) + abs(got)), (p, env, got, want)
        checked += 1
    assert checked >= 3


def test_hyperbolic_integrands_differentiate_back(pool):
    x = pool.symbol("x")
    rng = random.Random(9041)
    for _ in range(6):
        a = rat(pool, Fraction(rng.choice([-3, -2, -1, 1, 2, 3, 5]), rng.choice([1, 2, 3])))
        b = rat(pool, Fraction(rng.randint(-5, 5), rng.randint(1, 4)))
        u = a * x + b
        k = rat(pool, Fraction(rng.choice([-2, -1, 1, 3]), rng.choice([1, 2])))
        for f in (t.cosh(u), t.sinh(u), t.tanh(u), x * t.cosh(u), x**2 * t.sinh(u), t.exp(k * x) * t.cosh(u),
                  t.sinh(u) * t.cosh(u), t.cosh(x) ** 2 * t.sinh(x), 3 * t.sinh(u) - x * t.tanh(x) ** 0):
            F = t.integrate(f, x).value
            assert_differentiates_back(F, f, {}, [rng.uniform(-2, 2) for _ in range(5)])


def test_hyperbolic_table_forms(pool):
    """The direct ones read as the table gives them, not as exponentials."""
    x, a, b = pool.symbol("x"), pool.symbol("a"), pool.symbol("b")
    assert t.integrate(t.cosh(x), x).value == t.sinh(x)
    assert t.integrate(t.sinh(x), x).value == t.cosh(x)
    assert t.integrate(t.tanh(x), x).value == t.log(t.cosh(x))
    F = t.integrate(t.cosh(a * x + b), x).value
    assert_differentiates_back(F, t.cosh(a * x + b), {"a": mpmath.mpf("1.3"), "b": mpmath.mpf("-0.4")},
                               [-1.1, 0.2, 0.7, 1.9])


def test_powers_of_a_quadratic_over_a_positive_parameter(pool):
    x = pool.symbol("x")
    c = pool.symbol("c", domain=t.Domain.Positive)
    rng = random.Random(5513)
    cases = []
    for k in (1, 2, 3, 4):
        al, be = rng.randint(-4, 4), rng.randint(1, 5)
        cases += [1 / (x**2 + c) ** k, (al * x + be) / (x**2 + c) ** k, (al * x + be) / (x**2 + 2 * x + c + 1) ** k,
                  be / (x**2 - c) ** k]
    for f in cases:
        F = t.integrate(f, x).value
        for cv in (Fraction(1, 7), Fraction(3, 2), Fraction(11)):
            env = {"c": mpmath.mpf(cv.numerator) / cv.denominator}
            assert_differentiates_back(F, f, env, [rng.uniform(-3, 3) for _ in range(6)])


def test_quadratic_with_a_parameter_of_unknown_sign_names_the_sign(pool):
    """For a plain real c, x² + c has real roots for some values and none for others: the
    antiderivative changes form with the sign, and the refusal says so."""
    x, c = pool.symbol("x"), pool.symbol("c")
    for f in (1 / (x**2 + c), 1 / (x**2 + c) ** 2, (x + 1) / (x**2 + x + c) ** 2):
        with pytest.raises(t.IntegrationError) as err:
            t.integrate(f, x)
        assert "sign" in str(err.value) and "c" in str(err.value)


def test_powers_of_a_quadratic_with_closed_constant_coefficients(pool):
    x = pool.symbol("x")
    e = t.exp(pool.integer(1))
    pi = pool.symbol("pi")
    rng = random.Random(771)
    for d in (e, pi, t.exp(pool.integer(30)), pi**2 / 6, t.log(pool.integer(2))):
        for k in (2, 3):
            for f in (1 / (x**2 + d) ** k, (x - 2) / (x**2 + d) ** k, 1 / (x**2 + x + d) ** k,
                      3 / (x**2 - d) ** k):
                F = t.integrate(f, x).value
                assert_differentiates_back(F, f, {}, [rng.uniform(-3, 3) for _ in range(6)])


def _rational_poly(pool, x, rng):
    """A polynomial with a few rational real roots and, sometimes, a factor without real roots."""
    p = pool.integer(rng.choice([-2, -1, 1, 3]))
    roots = []
    for _ in range(rng.randint(1, 3)):
        r = Fraction(rng.randint(-6, 6), rng.randint(1, 3))
        roots.append(r)
        p = p * (x - rat(pool, r))
    if rng.random() < 0.4:
        p = p * (x**2 + rng.randint(1, 3))
    return p, roots


def test_definite_integrals_of_abs_against_quadrature(pool):
    x = pool.symbol("x")
    rng = random.Random(2718)
    for _ in range(12):
        p, roots = _rational_poly(pool, x, rng)
        lo = Fraction(rng.randint(-9, 0), rng.randint(1, 3))
        hi = lo + Fraction(rng.randint(1, 12), rng.randint(1, 2))
        cuts = [mpmath.mpf(r.numerator) / r.denominator for r in roots]
        for f in (t.abs(p), x * t.abs(p), t.exp(x / 4) * t.abs(p) + x):
            mf = lambda s, f=f: mp_value(f, {"x": s})
            mlo, mhi = (mpmath.mpf(q.numerator) / q.denominator for q in (lo, hi))
            want = mpmath.quad(mf, [mlo] + sorted(c for c in cuts if mlo < c < mhi) + [mhi])
            for a, b, sgn in ((lo, hi, 1), (hi, lo, -1)):
                got = mp_value(t.integrate_definite(f, x, rat(pool, a), rat(pool, b)).value, {})
                assert abs(got - sgn * want) <= mpmath.mpf(10) ** -18 * (1 + abs(want)), (f, a, b, got, want)


def test_abs_of_a_rational_function_and_its_pole_outside(pool):
    x = pool.symbol("x")
    f = t.abs((x - 1) / (x + 2))
    got = mp_value(t.integrate_definite(f, x, pool.integer(0), pool.integer(3)).value, {})
    want = mpmath.quad(lambda s: abs((s - 1) / (s + 2)), [0, 1, 3])
    assert abs(got - want) < mpmath.mpf(10) ** -20
    assert t.integrate_definite(t.abs(x), x, pool.integer(-1), pool.integer(1)).value == pool.integer(1)


def test_abs_changing_sign_at_an_irrational_point_is_refused_with_its_reason(pool):
    x = pool.symbol("x")
    with pytest.raises(t.IntegrationError) as err:
        t.integrate_definite(t.abs(x**2 - 2), x, pool.integer(0), pool.integer(2))
    assert "abs" in str(err.value) and "irrational" in str(err.value)
