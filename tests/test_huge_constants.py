"""Finite constants beyond the range of doubles and of MPFR's default exponent range (e^(10^12),
Γ(10^15), 10^(10^12)) and their reciprocals, tiny and never 0: series, limits, definite integrals
and sums that hold them, judged by mpmath, whose exponents are unbounded."""
import threading

import mpmath
import pytest

import talvoro as t
import huge_constant_family
import scale_turn_limit_family
from mp_eval import mp_value

DPS = 40


def _close(got, want):
    return abs(got - want) <= mpmath.mpf(10) ** (10 - DPS) * (abs(want) if want != 0 else 1)


def _huge(p, name, n):
    """(expression, mpmath value) of name(n), or 10^n for "pow10"."""
    with mpmath.workdps(DPS):
        if name == "pow10":
            return p.integer(10) ** p.integer(n), mpmath.power(10, n)
        return p.func(name, [p.integer(n)]), +getattr(mpmath, name)(n)


def _series_values_match(s, point, coeffs):
    """The truncated series at three offsets h from the point against Σ c_k h^k."""
    for h in (mpmath.mpf(1) / 3, mpmath.mpf(-2) / 7, mpmath.mpf(1) / 11):
        got = mp_value(s.expr, {"x": point + h}, nodes={"big_o": lambda n, env: 0})
        if not _close(got, mpmath.fsum(c * h ** k for k, c in enumerate(coeffs))):
            return False
    return True


@pytest.mark.parametrize("m", [10**6, 10**12, 10**13])
def test_series_about_a_point_where_the_coefficients_pass_the_exponent_range(pool, m):
    # sinh(m·x)·cos(3x) about 1/2: the Taylor coefficients are sinh(m/2)·cos(3/2) and its
    # relatives, finite numbers of size e^(m/2), by the Cauchy product of the two series.
    x = pool.symbol("x")
    order = 5
    f = t.sinh(pool.mul([pool.integer(m), x])) * t.cos(pool.mul([pool.integer(3), x]))
    s = t.series(f, x, pool.rational(1, 2), order)
    with mpmath.workdps(DPS):
        a = mpmath.mpf(1) / 2
        u = [mpmath.mpf(m) ** k * (mpmath.sinh(m * a) if k % 2 == 0 else mpmath.cosh(m * a)) / mpmath.factorial(k)
             for k in range(order)]
        w = [3 ** k * mpmath.cos(3 * a + k * mpmath.pi / 2) / mpmath.factorial(k) for k in range(order)]
        coeffs = [mpmath.fsum(u[i] * w[k - i] for i in range(k + 1)) for k in range(order)]
        assert _series_values_match(s, a, coeffs), s.expr


@pytest.mark.parametrize("name, n, reciprocal", [
    ("exp", 10**12, False), ("exp", 10**12, True), ("cosh", 3 * 10**13, False), ("gamma", 10**15, True),
    ("pow10", 10**12, False), ("pow10", 10**12, True), ("sinh", 10**15, True),
])
def test_series_with_a_huge_or_tiny_coefficient_or_pole_offset(pool, name, n, reciprocal):
    # c·e^x about 0 (coefficients c/k!) and 1/(x + c) about 0 (coefficients (−1)^k c^(−k−1)):
    # c = 10^(−10^12) is no 0, so 0 is no pole of 1/(x + c).
    x = pool.symbol("x")
    c, v = _huge(pool, name, n)
    with mpmath.workdps(DPS):
        if reciprocal:
            c, v = c ** pool.integer(-1), 1 / v
        s = t.series(c * t.exp(x), x, pool.integer(0), 4)
        assert _series_values_match(s, 0, [v / mpmath.factorial(k) for k in range(4)]), s.expr
        s = t.series((x + c) ** pool.integer(-1), x, pool.integer(0), 3)
        assert _series_values_match(s, 0, [(-1) ** k / v ** (k + 1) for k in range(3)]), s.expr


def _value(r):
    e = r.value
    node = e.node()
    if node[0] == "symbol" and node[1] == "∞":
        return mpmath.inf
    return mp_value(e)


def test_limits_integrals_and_sums_of_huge_and_tiny_constants(pool):
    x, k = pool.symbol("x"), pool.symbol("k")
    zero, one, m1 = pool.integer(0), pool.integer(1), pool.integer(-1)
    E, e_v = _huge(pool, "exp", 10**12)
    with mpmath.workdps(DPS):
        T, t_v = pool.integer(10) ** pool.integer(-(10**12)), mpmath.power(10, -(10**12))
    G, g_v = _huge(pool, "gamma", 10**15)
    cases = [
        # limits: the value at the point where the expression is continuous there, and the limit of
        # sin(T·x)/x, which is T (tiny, no 0)
        (lambda: t.limit(x * E + pool.integer(3), x, zero), lambda: mpmath.mpf(3)),
        (lambda: t.limit((x + T) ** m1, x, zero), lambda: 1 / t_v),
        (lambda: t.limit((x + E) ** m1, x, zero), lambda: 1 / e_v),
        (lambda: t.limit(x ** pool.integer(2) + T, x, zero), lambda: t_v),
        (lambda: t.limit(t.sin(G ** m1 * x) * x ** m1, x, zero), lambda: 1 / g_v),
        (lambda: t.limit((E * x + one) * (x + one) ** m1, x, pool.symbol("∞")), lambda: e_v),
        # integrals with a huge or tiny coefficient or end; the pole −c of 1/(x + c) is off [0, 1]
        (lambda: t.integrate_definite(E * x, x, zero, one), lambda: e_v / 2),
        (lambda: t.integrate_definite(x, x, zero, T), lambda: t_v ** 2 / 2),
        (lambda: t.integrate_definite((x + T) ** m1, x, zero, one), lambda: mpmath.log1p(t_v) - mpmath.log(t_v)),
        (lambda: t.integrate_definite((x ** pool.integer(2) + one) ** m1, x, zero, G), lambda: mpmath.atan(g_v)),
        # sums
        (lambda: t.sum_definite(G * k, k, one, pool.integer(10)), lambda: 55 * g_v),
        (lambda: t.sum_definite(T ** k, k, zero, pool.integer(4)), lambda: mpmath.fsum(t_v ** j for j in range(5))),
    ]
    with mpmath.workdps(DPS):
        for i, (call, want) in enumerate(cases):
            r = call()
            assert _close(_value(r), want()), (i, r.value)


def test_limits_that_turn_only_on_the_scale_of_their_constant(pool):
    # x·log(1 + K/x) is x·log(K/x), far below K, until x passes K; (e^(K·x) − 1)/x grows like
    # e^(K·x)/x until x falls below 1/K; (sin(c·x) − c·x + (c·x)³/6)/x⁵ is c³/(6x²) until x falls
    # below 1/c. Each tends to its value only past the scale its constant sets.
    x, zero, inf = pool.symbol("x"), pool.integer(0), pool.pos_infinity()
    K5 = pool.integer(10) ** pool.integer(10**5)
    E12 = t.exp(pool.integer(10**12))
    G15 = t.gamma(pool.integer(10**15))
    c = pool.integer(10**190 + 3)
    with mpmath.workdps(DPS):
        cases = [
            (x * t.log(1 + K5 / x), inf, mpmath.power(10, 10**5)),
            (x * t.log(1 + E12 / x), inf, mpmath.exp(10**12)),
            ((t.exp(G15 * x) - 1) / x, zero, mpmath.gamma(10**15)),
            ((t.sin(c * x) - c * x + (c * x) ** 3 / 6) / x**5, zero, mpmath.mpf(10**190 + 3) ** 5 / 120),
        ]
        for e, point, want in cases:
            assert _close(_value(t.limit(e, x, point)), want), e


@pytest.mark.parametrize("seed", [61, 62])
def test_random_limits_that_turn_on_the_scale_of_a_huge_or_tiny_constant(seed):
    # 10^(10^j), e^(10^j), Γ(10^j), integers and rationals of 100–300 digits and their reciprocals,
    # in the shapes above: every value right, and no true value called contradicted.
    out = scale_turn_limit_family.tally(seed, 16)
    assert not out["wrong"], out["wrong"]
    assert not out["untrue"], out["untrue"]
    assert not out["refused"], out["refused"]


def test_integral_whose_antiderivative_is_beyond_doubles_on_the_whole_interval(pool):
    # ∫₀¹ dx/(x + e^(10^12)): log(x + e^(10^12)) ≈ 10^12 is finite on [0, 1] though no double
    # holds it. The value log(1 + e^(10^12)) − log(e^(10^12)) ≈ e^(−10^12) cancels beyond any
    # precision of mpmath's, so it is checked as F(1) − F(0) with F' the integrand.
    x = pool.symbol("x")
    E = t.exp(pool.integer(10**12))
    f = (x + E) ** pool.integer(-1)
    r = t.integrate_definite(f, x, pool.integer(0), pool.integer(1)).value
    F = t.log(x + E)
    assert str(t.simplify(t.diff(F, x).value - f).value) == "0"
    ftc = t.log(pool.integer(1) + E) - t.log(E)
    assert str(t.simplify(r - ftc).value) == "0", r


def test_a_tiny_constant_is_no_zero_to_the_simplifier(pool):
    # 10^(−10^12) + 3 − 3 keeps its tiny value.
    T = pool.integer(10) ** pool.integer(-(10**12))
    r = t.simplify(T + pool.integer(3) - pool.integer(3)).value
    with mpmath.workdps(DPS):
        assert _close(mp_value(r), mpmath.power(10, -(10**12)))


def test_huge_constants_on_another_thread(pool):
    # MPFR's exponent range belongs to each thread: a call from a thread of the host's own sees
    # the same numbers as one from the main thread.
    x = pool.symbol("x")
    f = t.exp(pool.mul([pool.integer(10**12), x]))
    out = {}

    def work():
        try:
            out["series"] = t.series(f, x, pool.rational(1, 2), 3)
        except Exception as err:  # reported below, on the test's own thread
            out["error"] = err

    th = threading.Thread(target=work)
    th.start()
    th.join()
    assert "error" not in out, out.get("error")
    with mpmath.workdps(DPS):
        m = mpmath.mpf(10**12)
        coeffs = [mpmath.exp(m / 2) * m ** j / mpmath.factorial(j) for j in range(3)]
        assert _series_values_match(out["series"], mpmath.mpf(1) / 2, coeffs)


@pytest.mark.parametrize("seed", [50, 51])
def test_random_huge_and_tiny_constants(seed):
    # Series, integrals and the simplifier's zero decision answer every case rightly; limits and
    # sums answer rightly or refuse for a reason of their own, never calling such a number
    # undefined or an indeterminate form.
    out = huge_constant_family.tally(seed, 12)
    for name, verdicts in out.items():
        assert not verdicts["wrong"], (name, verdicts["wrong"])
        untrue = [d for d in verdicts["refused"] if "not defined" in d or "indeterminate form" in d]
        assert not untrue, (name, untrue)
        if name in ("series", "integrate_definite", "zero"):
            assert not verdicts["refused"], (name, verdicts["refused"])
