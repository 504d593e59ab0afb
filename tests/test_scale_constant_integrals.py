"""Rational integrands over constants that are tiny or huge but are no rational numbers (e⁻³⁰,
π·10⁻²⁰, 1/Γ(50), e⁸⁰⁰, a float 10⁻¹⁶): their antiderivatives keep the arctangent or logarithm
that the constant makes, and definite integrals across a pole at such a point are refused, however
far the numbers lie from 1 or past the range of doubles. Judged by mpmath with the digits the
scale of the constant asks for."""
import random

import mpmath
import pytest

import talvoro as t
import conjugate_root_family
import scale_constant_family
from mp_eval import mp_value


def _constants(p):
    I, pi = p.integer, p.symbol("pi", t.Domain.Real)
    return {
        "e^-30": (t.exp(I(-30)), lambda: mpmath.exp(-30), 13),
        "pi*10^-20": (pi * I(10) ** -20, lambda: mpmath.pi * mpmath.mpf(10) ** -20, 20),
        "1/gamma(50)": (I(1) / t.gamma(I(50)), lambda: 1 / mpmath.gamma(50), 63),
        "e^-300": (t.exp(I(-300)), lambda: mpmath.exp(-300), 130),
        "e^800": (t.exp(I(800)), lambda: mpmath.exp(800), 348),
    }


@pytest.mark.parametrize("name", ["e^-30", "pi*10^-20", "1/gamma(50)", "e^-300", "e^800"])
def test_antiderivative_over_a_constant_far_from_one_differentiates_back(pool, name):
    # 1/(x² + d) and (x + 1)/(x² + d): F′ = f at points of size 1 and of the size √d, where an
    # answer wrong by d (−x/(x² + d), whose derivative misses f by 2d/(x² + d)²) is wrong by its
    # whole size.
    x = pool.symbol("x", t.Domain.Real)
    d, value, digits = _constants(pool)[name]
    one = pool.integer(1)
    for f, f_mp in [(one / (x ** 2 + d), lambda u, c: 1 / (u ** 2 + c)),
                    ((x + one) / (x ** 2 + d), lambda u, c: (u + 1) / (u ** 2 + c))]:
        F = t.integrate(f, x).value
        with mpmath.workdps(digits + 60):
            c = value()
            for u in (mpmath.mpf("0.41"), mpmath.mpf("1.9"), mpmath.sqrt(c) * mpmath.mpf("0.7"),
                      -mpmath.sqrt(c) * 3):
                got = mpmath.diff(lambda v: mp_value(F, {"x": v}), u)
                want = f_mp(u, c)
                assert abs(got - want) <= mpmath.mpf(10) ** -30 * abs(want), (name, str(f), str(F), u)


@pytest.mark.parametrize("make, lo, hi, want", [
    # the Lorentzian ε/(x² + ε²) over [−1, 1]: 2·atan(1/ε), about π
    (lambda p: p.integer(10) ** -8, -1, 1, lambda e: 2 * mpmath.atan(1 / e)),
    (lambda p: t.exp(p.integer(-30)), -1, 1, lambda e: 2 * mpmath.atan(1 / e)),
    (lambda p: p.symbol("pi", t.Domain.Real) * p.integer(10) ** -20, -1, 1, lambda e: 2 * mpmath.atan(1 / e)),
])
def test_lorentzian_of_a_small_width(pool, make, lo, hi, want):
    x = pool.symbol("x", t.Domain.Real)
    eps = make(pool)
    r = t.integrate_definite(eps / (x ** 2 + eps ** 2), x, pool.integer(lo), pool.integer(hi))
    for dps in (50, 90):
        with mpmath.workdps(dps):
            e = mp_value(eps)
            assert abs(mp_value(r.value) - want(e)) <= mpmath.mpf(10) ** -40


def test_integral_over_the_unit_interval_of_a_nearly_singular_quadratic(pool):
    # ∫₀¹ dx/(x² + e⁻³⁰) = e¹⁵·atan(e¹⁵), about 5.13·10⁶ (not −1/(1 + e⁻³⁰)).
    x = pool.symbol("x", t.Domain.Real)
    r = t.integrate_definite(pool.integer(1) / (x ** 2 + t.exp(pool.integer(-30))), x, pool.integer(0),
                             pool.integer(1))
    with mpmath.workdps(50):
        assert abs(mp_value(r.value) - mpmath.exp(15) * mpmath.atan(mpmath.exp(15))) <= mpmath.mpf(10) ** -35


def test_a_float_constant_is_the_binary_number_it_holds(pool):
    # d = 1e-16 as a float: the arctangent or a refusal, never the answer that takes d for 0.
    x = pool.symbol("x", t.Domain.Real)
    d = pool.float(1e-16)
    try:
        F = t.integrate(pool.integer(1) / (x ** 2 + d), x).value
    except t.IntegrationError:
        return
    with mpmath.workdps(60):
        c = mpmath.mpf(1e-16)
        for u in (mpmath.mpf("0.5"), mpmath.mpf(10) ** -8):
            got = mpmath.diff(lambda v: mp_value(F, {"x": v}), u)
            assert abs(got - 1 / (u ** 2 + c)) <= mpmath.mpf(10) ** -10 / (u ** 2 + c), str(F)


def _pole_cases(p):
    I, pi = p.integer, p.symbol("pi", t.Domain.Real)
    tiny_pi = pi * t.exp(I(-800))         # 10⁻³⁴⁷, below the doubles
    tiny_gamma = I(1) / t.gamma(I(300))  # 10⁻⁶¹³
    huge_gamma = t.gamma(I(225))         # 10⁴³², above them
    return [(tiny_pi, 2), (tiny_gamma, 1), (tiny_pi, 1), (tiny_gamma, 2), (huge_gamma, 2), (huge_gamma, 1)]


def test_pole_at_a_tiny_or_huge_transcendental_point_inside_the_interval_is_refused(pool):
    # ∫ dx/(x − d)^k over [0, 2d], [2d, 0] and [d/2, 3d] crosses the pole at d; over [2d, 3d] it is
    # log 2 (k = 1) or 1/(2d) (k = 2).
    x = pool.symbol("x", t.Domain.Real)
    two, three = pool.integer(2), pool.integer(3)
    for d, k in _pole_cases(pool):
        f = pool.integer(1) / (x - d) ** k
        for a, b in [(pool.integer(0), two * d), (two * d, pool.integer(0)), (d / two, three * d)]:
            with pytest.raises(t.IntegrationError, match="pole"):
                t.integrate_definite(f, x, a, b)
        r = t.integrate_definite(f, x, two * d, three * d)
        with mpmath.workdps(60):
            dv = mp_value(d)
            want = mpmath.log(2) if k == 1 else 1 / (2 * dv)
            got = mp_value(r.value)
            assert abs(mpmath.im(got)) <= mpmath.mpf(10) ** -40 * abs(want)
            assert abs(mpmath.re(got) - want) <= mpmath.mpf(10) ** -40 * abs(want), (str(d), k, str(r.value))


def test_poles_of_a_difference_of_squares_at_a_tiny_point(pool):
    # 1/(x² − d²) = 1/((x − d)(x + d)): the factors appear once the constant is a generator.
    x = pool.symbol("x", t.Domain.Real)
    d = pool.integer(1) / t.gamma(pool.integer(118))
    f = pool.integer(1) / (x ** 2 - d ** 2)
    with pytest.raises(t.IntegrationError, match="pole"):
        t.integrate_definite(f, x, pool.integer(0), pool.integer(2) * d)
    with pytest.raises(t.IntegrationError, match="pole"):
        t.integrate_definite(f, x, -pool.integer(3) * d, -d / pool.integer(2))


@pytest.mark.parametrize("seed", [11, 12])
def test_random_rational_integrands_over_constants_of_any_scale(seed):
    # Indefinite and definite integrals and poles at such points: every answer right; refusals
    # (floating-point coefficients, which the exact routes do not read as constants) allowed.
    out = scale_constant_family.tally(seed, 60)
    assert not out["wrong"], out["wrong"]
    assert out["right"]


def _root_sum_value(node, env):
    """A root sum in mpmath: polyroots, started from the unit circle, needs many steps for roots
    of size 10⁶⁰, so they are allowed."""
    return conjugate_root_family._root_sum_value(node, env, maxsteps=20000, extraprec=8)


@pytest.mark.parametrize("seed", [3, 4])
def test_cubic_over_a_tiny_float_has_a_root_sum_value(pool, seed):
    # ∫₁² dx/(x³ + c·x − c³) for a float c = 10⁻ᵏ: the antiderivative is a root sum over residues of
    # size 1/c, two of them 10⁻ᵏᐟ² apart, whose roots the check of the antiderivative has to
    # isolate; the value is judged against mpmath's quadrature, the root sums summed by mpmath
    # with the digits their cancellation takes.
    rng = random.Random(seed)
    x = pool.symbol("x", t.Domain.Real)
    for k in rng.sample(range(15, 60), 2):
        v = float(f"1e-{k}")
        c = pool.float(v)
        r = t.integrate_definite(pool.integer(1) / (x ** 3 + c * x - c ** 3), x, pool.integer(1), pool.integer(2))
        with mpmath.workdps(6 * k + 60):
            cv = mpmath.mpf(v)
            want = mpmath.quad(lambda u: 1 / (u ** 3 + cv * u - cv ** 3), [1, 2])
            got = mp_value(r.value, {}, nodes={"root_sum": _root_sum_value})
            assert abs(got - want) < mpmath.mpf(10) ** -30, (k, got, want)
