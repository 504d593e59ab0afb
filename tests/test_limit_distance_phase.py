"""Limits of powers of exponentials of imaginary logarithms, of functions of a distance |x − c|,
of cut functions reached from one side by such a distance, and of quotients whose one-sided
values are written differently: exact cases, then the seeded families of
distance_phase_families judged by mpmath."""
import mpmath
import pytest

import talvoro as t
import distance_phase_families
import limit_shape_families


def _value(pool, e, x, point, direction=None):
    return t.limit(e, x, point, direction).value if direction else t.limit(e, x, point).value


def _close(got, want):
    return abs(limit_shape_families.value_of(got) - want) < 1e-12


def test_powers_of_exponentials_of_imaginary_logarithms(pool, x):
    # exp(u)^w = exp(w·Log e^u) and Log e^u = i·arg e^u: exp(i·log x + iπ/2)^i = e^(−θ) with
    # θ in (−π, π], a bounded factor that stays away from 0, so x times it tends to +∞.
    I, pi = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    inf, zero = pool.pos_infinity(), pool.integer(0)
    cases = [(x * t.exp(I * t.log(x) + I * pi / 2) ** I, inf, None, "∞"),
             (t.exp(I * t.log(x)) ** (-I) / x, zero, "+", "∞"),
             (t.exp(2 * I * t.log(x) - I) ** (I / 3) / x, inf, None, "0"),
             (x**2 * t.exp(-I * t.log(x) + pool.integer(2) * I) ** (-2 * I), zero, "+", "0")]
    for e, point, d, want in cases:
        assert str(_value(pool, e, x, point, d)) == want, str(e)


@pytest.mark.parametrize("where", ["1+i", "-2i/3", "2", "0"])
def test_functions_of_the_distance_to_the_point(pool, x, where):
    # |k·(x − c)| tends to 0 from above from every direction, off the real axis as on it.
    I = pool.imaginary_unit()
    c = {"1+i": 1 + I, "-2i/3": pool.rational(-2, 3) * I, "2": pool.integer(2), "0": pool.integer(0)}[where]
    h = t.abs(x - c)
    m = t.abs((2 - I) * (c - x))
    cases = [(t.sin(h) / h, 1), ((t.exp(h) - 1) / h, 1), ((1 + h) ** (1 / h), mpmath.e), (h**h, 1),
             ((1 - t.cos(m)) / m**2, mpmath.mpf(1) / 2), (t.log(1 + 3 * m) / m, 3), (m * t.log(m), 0),
             (t.log(-1 + I * h), mpmath.pi * 1j), (t.log(-1 + I * h) + t.log(-1 - I * h), 0),
             (t.sqrt(-4 - I * m**2), -2j), (t.atanh(2 + I * h), mpmath.atanh(mpmath.mpc(2, 1e-60))),
             (t.asin(-3 - I * m), mpmath.asin(mpmath.mpc(-3, -1e-60)))]
    for e, want in cases:
        assert _close(_value(pool, e, x, c), want), str(e)
    assert str(_value(pool, 1 / h, x, c)) == "∞"
    # no limit: the refusal says so
    with pytest.raises(t.LimitError):
        t.limit(t.sin(1 / h), x, c)


def test_one_sided_forms_that_are_one_constant(pool, x):
    # acosh(1 + s) ~ √(2s) from every direction: the two one-sided forms, 2/√2 and
    # −2/(√2·(−1)^(1/2)·√−1), are the same number.
    I, pi = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    cases = [(1 + I, lambda s: t.acosh(1 + s) / t.sqrt(s), mpmath.sqrt(2)),
             (I / 3, lambda s: s ** pool.rational(1, 2) / t.acosh(1 + 2 * s), mpmath.mpf(1) / 2),
             (I / 3, lambda s: (pi - t.acos(-1 + (1 + I) * s)) ** 2 / t.sqrt(s) ** 2, 2 + 2j)]
    for c, f, want in cases:
        e = f(x - c)
        assert _close(_value(pool, e, x, c), want), str(e)
        verdict, detail, _ = limit_shape_families.judge(limit_shape_families._case(str(e), e, x, c))
        assert verdict == "right", detail


@pytest.mark.parametrize("family,count,seed", [("phase", 40, 1), ("distance", 40, 2), ("cutside", 40, 3),
                                               ("sides", 25, 4)])
def test_random_distance_and_phase_limits_against_mpmath(family, count, seed):
    # A larger run is the script; here no value may disagree with the numbers, and the shapes
    # whose only question is the one the rules above answer are not refused.
    cases = distance_phase_families.FAMILIES[family](t.ExprPool(), count, seed)
    refused = []
    for case in cases:
        verdict, detail, _ = limit_shape_families.judge(case)
        assert verdict != "wrong", detail
        if verdict == "refused":
            refused.append(detail)
    if family != "sides":
        assert not refused, refused[:3]
    else:
        assert not [d for d in refused if "shown equal" in d], refused[:3]
