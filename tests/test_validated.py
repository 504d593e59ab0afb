"""Verified bounds, signs, roots and integrals.

Every enclosure is checked against true values computed independently with mpmath at 60 digits:
the exact extrema of the range (found analytically: ends, critical points), or the integral by
mpmath's own quadrature. Verdicts are checked against known mathematics.
"""
import math
import random
import re
import signal
import threading

import mpmath
import pytest

import talvoro as t
from talvoro import ExprPool
import budgets
from budgets import LATENCY_SCALE
from stopwatch import Stopwatch

mp = mpmath.mp
mp.dps = 60


def contains(enc, value):
    """The enclosure contains the mpmath value (the ends are floats, compared exactly)."""
    return mpmath.mpf(enc.lower) <= value <= mpmath.mpf(enc.upper)


# ---------------------------------------------------------------- bound_on_box


def _range_cases(p, x, y):
    M = mpmath
    return [
        # (expression, box, true minimum, true maximum)
        ("sin", t.sin(x), [(x, 1, 2)], M.sin(1), M.mpf(1)),
        ("quadratic", x * x - 2 * x, [(x, 0, 3)], M.mpf(-1), M.mpf(3)),
        ("exp*cos", t.exp(x) * t.cos(x), [(x, 0, 1)], M.mpf(1), M.exp(M.pi / 4) / M.sqrt(2)),
        ("atan", t.atan(x), [(x, -1, 2)], -M.pi / 4, M.atan(2)),
        ("erf", t.erf(x), [(x, -1, 0.5)], M.erf(-1), M.erf(0.5)),
        ("erfc", t.erfc(x), [(x, -1, 0.5)], M.erfc(0.5), M.erfc(-1)),
        ("sqrt+1/x", t.sqrt(x) + 1 / x, [(x, 0.5, 2)], M.cbrt(2) + M.mpf(2) ** (-M.mpf(2) / 3), M.sqrt(0.5) + 2),
        ("gamma", t.gamma(x), [(x, 1, 2)], M.gamma(M.findroot(M.digamma, 1.46)), M.mpf(1)),
        ("lambert_w", t.lambert_w(x), [(x, 0, 1)], M.mpf(0), M.lambertw(1).real),
        ("dilog", t.dilog(x), [(x, -1, 0.5)], M.polylog(2, -1), M.polylog(2, 0.5)),
        ("bessel_j0", t.bessel_j0(x), [(x, 0, 2)], M.besselj(0, 2), M.mpf(1)),
        ("bessel_j1", t.bessel_j1(x), [(x, 0, 1)], M.mpf(0), M.besselj(1, 1)),
        ("Ei", t.exp_integral_ei(x), [(x, 1, 2)], M.ei(1), M.ei(2)),
        ("Ei negative", t.exp_integral_ei(x), [(x, -2, -1)], M.ei(-1), M.ei(-2)),
        ("li", t.log_integral(x), [(x, 2, 3)], M.li(2), M.li(3)),
        ("Si", t.sin_integral(x), [(x, -1, 1)], -M.si(1), M.si(1)),
        ("Ci", t.cos_integral(x), [(x, 1, 2)], M.ci(1), M.ci(M.pi / 2)),
        ("Shi", t.sinh_integral(x), [(x, 0, 1)], M.mpf(0), M.shi(1)),
        ("Chi", t.cosh_integral(x), [(x, 1, 2)], M.chi(1), M.chi(2)),
        ("fresnels", t.fresnels(x), [(x, 0, 1)], M.mpf(0), M.fresnels(1)),
        ("fresnelc", t.fresnelc(x), [(x, 0, 1)], M.mpf(0), M.fresnelc(1)),
        ("digamma", t.digamma(x), [(x, 1, 2)], M.digamma(1), M.digamma(2)),
        ("trigamma", t.trigamma(x), [(x, 1, 2)], M.psi(1, 2), M.psi(1, 1)),
        ("atanh", t.atanh(x), [(x, -0.5, 0.5)], M.atanh(-0.5), M.atanh(0.5)),
        ("asinh", t.asinh(x), [(x, -1, 1)], M.asinh(-1), M.asinh(1)),
        ("acosh", t.acosh(x), [(x, 1.5, 2)], M.acosh(1.5), M.acosh(2)),
        ("asin", t.asin(x), [(x, -0.5, 0.5)], M.asin(-0.5), M.asin(0.5)),
        ("acos", t.acos(x), [(x, -0.5, 0.5)], M.acos(0.5), M.acos(-0.5)),
        ("tan", t.tan(x), [(x, 0, 1)], M.mpf(0), M.tan(1)),
        ("tanh", t.tanh(x), [(x, -1, 2)], M.tanh(-1), M.tanh(2)),
        ("sinh*cosh", t.sinh(x) * t.cosh(x), [(x, -1, 1)], M.sinh(-1) * M.cosh(1), M.sinh(1) * M.cosh(1)),
        ("abs", t.abs(x - 3), [(x, 0, 1)], M.mpf(2), M.mpf(3)),
        ("rational power", x ** p.rational(1, 3), [(x, 1, 8)], M.mpf(1), M.mpf(2)),
        ("x^y", x ** y, [(x, 1, 2), (y, 1, 2)], M.mpf(1), M.mpf(4)),
        ("x*y", x * y, [(x, -1, 2), (y, -3, 1)], M.mpf(-6), M.mpf(3)),
        ("log(x)+y^2", t.log(x) + y * y, [(x, 1, 2), (y, -1, 1)], M.mpf(0), M.log(2) + 1),
        ("pi*x", p.symbol("pi") * x, [(x, 0, 1)], M.mpf(0), M.pi),
    ]


_P = ExprPool()
RANGE_NAMES = [c[0] for c in _range_cases(_P, _P.symbol("x"), _P.symbol("y"))]


@pytest.mark.parametrize("name", RANGE_NAMES)
def test_bound_on_box_encloses_the_true_range(pool, x, y, name):
    case = next(c for c in _range_cases(pool, x, y) if c[0] == name)
    _, expr, box, lo, hi = case
    tol = 1e-6 if len(box) > 1 else 1e-9
    enc = t.bound_on_box(expr, box, tol=tol)
    assert contains(enc, lo) and contains(enc, hi), (name, enc, lo, hi)
    if not enc.budget_exhausted:
        # converged: each end within the requested tolerance of the true extremum (plus rounding)
        assert mpmath.mpf(enc.lower) >= lo - 2 * tol - 1e-12
        assert mpmath.mpf(enc.upper) <= hi + 2 * tol + 1e-12


def test_bound_on_box_widths_shrink_with_tolerance_order_and_precision(pool, x):
    e = t.exp(x) * t.sin(x)
    widths = [t.bound_on_box(e, [(x, 0, 1)], tol=tol).width for tol in (1e-2, 1e-5, 1e-9)]
    assert widths[0] > widths[1] > widths[2]
    # The root enclosure alone (no subdivision) narrows with the Taylor order.
    by_order = [t.bound_on_box(e, [(x, 0, 1)], order=k, max_subdivisions=0).width for k in (1, 3, 8)]
    assert by_order[0] > by_order[1] > by_order[2]
    # On a tiny box the width is the rounding of the working precision.
    by_prec = [t.bound_on_box(e, [(x, 0.5, 0.5 + 2**-40)], prec=p, max_subdivisions=0).width for p in (30, 60, 200)]
    assert by_prec[0] > by_prec[1] >= by_prec[2]
    true_lo = mpmath.exp(0.5) * mpmath.sin(0.5)
    for p in (30, 60, 200):
        assert contains(t.bound_on_box(e, [(x, 0.5, 0.5 + 2**-40)], prec=p, max_subdivisions=0), true_lo)


def test_bound_on_box_work_limits_return_wide_but_rigorous_enclosures(pool, x):
    e = t.sin(10 * x) * t.exp(x)
    enc = t.bound_on_box(e, [(x, 0, 3)], max_subdivisions=1)
    assert enc.budget_exhausted
    assert enc.subdivisions <= 2
    assert enc.lower <= -math.exp(3) * 0.99 and enc.upper >= math.exp(3) * 0.99 * math.sin(10 * 2.985)
    # A point box: never split; a zero tolerance cannot be met and sets the flag.
    enc = t.bound_on_box(x * x, [(x, 0.5, 0.5)], tol=0.0)
    assert enc.subdivisions == 0 and enc.budget_exhausted and enc.contains(0.25)


def test_bound_on_box_box_ends_enter_exactly_at_low_precision(pool, x):
    # At 8 bits 0.1 and 0.3 are not representable; the box is still [0.1, 0.3].
    enc = t.bound_on_box(x, [(x, 0.1, 0.3)], prec=8, tol=1e-3)
    assert enc.lower <= 0.1 and enc.upper >= 0.3
    enc = t.bound_on_box(-x, [(x, 0.1, 0.3)], prec=8, tol=1e-3)
    assert enc.lower <= -0.3 and enc.upper >= -0.1
    # A point box at a double that 8 bits cannot hold still holds exactly that double.
    enc = t.bound_on_box(x, [(x, 0.1, 0.1)], prec=8)
    assert enc.lower <= 0.1 <= enc.upper


# ---------------------------------------------------------------- Enclosure


def test_enclosure_members(pool, x):
    enc = t.bound_on_box(x, [(x, 0, 1)])
    assert enc.lower <= 0 and enc.upper >= 1
    assert enc.contains(0.5) and not enc.contains(float("nan")) and not enc.contains(2)
    assert enc.width == enc.upper - enc.lower
    assert isinstance(enc.subdivisions, int) and isinstance(enc.budget_exhausted, bool)
    assert repr(enc) == str(enc)
    assert repr(enc).startswith("Enclosure([")
    with pytest.raises(TypeError):
        t.Enclosure()
    with pytest.raises(AttributeError):
        enc.lower = 3.0
    with pytest.raises(TypeError, match="argument 'v'"):
        enc.contains("a")


def test_enclosure_repr_writes_plain_decimals(pool, x):
    # The integral of 1 over [1, 2] is exactly 1 at subdivision 0: its ends are 1 +- rounding.
    enc = t.bound_on_box(pool.integer(3) / 2, [(x, 0, 1)])
    text = repr(enc)
    assert not re.search(r"\d[eE][-+]?\d", text)
    assert text.endswith("budget_exhausted=false, subdivisions=0)")
    enc = t.bound_on_box(x * 1e-10, [(x, 0, 1)], tol=1)
    assert "0.0000000001" in repr(enc) or "0.00000000010" in repr(enc)


# ---------------------------------------------------------------- verified_integral


def _integral_cases(p, x):
    M = mpmath
    return [
        ("exp(-x^2)", t.exp(-x * x), -2, 3, lambda: M.quad(lambda s: M.exp(-s * s), [-2, 3])),
        ("1/(1+x^2)", 1 / (1 + x * x), 0, 1, lambda: M.pi / 4),
        ("log(1+x)/x", t.log(1 + x) / x, 0, 1, lambda: M.pi**2 / 12),
        ("sqrt(1-x^2)", t.sqrt(1 - x * x), 0, 1, lambda: M.pi / 4),
        ("sin(x)/x", t.sin(x) / x, -1, 1, lambda: 2 * M.si(1)),
        ("bessel_j0", t.bessel_j0(x), 0, 10, lambda: M.quad(lambda s: M.besselj(0, s), [0, 5, 10])),
        ("(1-cos x)/x^2", (1 - t.cos(x)) / (x * x), 0, 1, lambda: M.quad(lambda s: (1 - M.cos(s)) / s**2, [0, 1])),
        ("asin", t.asin(x), 0, 1, lambda: M.pi / 2 - 1),
        ("acos", t.acos(x), 0, 1, lambda: M.mpf(1)),
        ("sqrt(x)", t.sqrt(x), 0, 1, lambda: M.mpf(2) / 3),
        ("x^x", x**x, 0, 1, lambda: M.quad(lambda s: s**s, [0, 1])),
        ("polynomial", 3 * x**5 - x**2 + 7, -1, 2, lambda: M.mpf(3) * (64 - 1) / 6 - M.mpf(8 + 1) / 3 + 21),
        ("gamma", t.gamma(x), 1, 3, lambda: M.quad(M.gamma, [1, 3])),
        ("erf*exp", t.erf(x) * t.exp(-x), 0, 4, lambda: M.quad(lambda s: M.erf(s) * M.exp(-s), [0, 4])),
        ("atan", t.atan(x), -3, 1, lambda: M.quad(M.atan, [-3, 1])),
        ("pi", p.symbol("pi") * x, 0, 1, lambda: M.pi / 2),
    ]


INTEGRAL_NAMES = [c[0] for c in _integral_cases(_P, _P.symbol("x"))]


@pytest.mark.parametrize("name", INTEGRAL_NAMES)
def test_verified_integral_encloses_the_true_value(pool, x, name):
    _, expr, a, b, truth = next(c for c in _integral_cases(pool, x) if c[0] == name)
    value = truth()
    enc = t.verified_integral(expr, x, a, b)
    assert contains(enc, value), (name, enc, value)
    if not enc.budget_exhausted:
        assert enc.width <= 2e-9
    else:
        assert enc.width <= 1e-6


def test_verified_integral_tightens_with_tolerance_order_and_precision(pool, x):
    e = t.exp(-x * x)
    truth = mpmath.quad(lambda s: mpmath.exp(-s * s), [-2, 3])
    w = [t.verified_integral(e, x, -2, 3, tol=tol) for tol in (1e-4, 1e-9, 1e-13)]
    assert all(contains(v, truth) for v in w)
    assert w[0].width > w[1].width > w[2].width
    assert w[2].width <= 1e-13
    # One panel: the enclosure narrows with the order.
    near = mpmath.quad(lambda s: mpmath.exp(-s * s), [-0.5, 0.5])
    by_order = [t.verified_integral(e, x, -0.5, 0.5, order=k, max_subdivisions=0, tol=0) for k in (2, 6, 16)]
    assert by_order[0].width > by_order[1].width > by_order[2].width
    assert all(contains(v, near) for v in by_order)
    # Precision: 24 bits cannot reach 1e-10, 128 bits can.
    lo_prec = t.verified_integral(e, x, -2, 3, prec=24, tol=1e-10, max_subdivisions=64)
    hi_prec = t.verified_integral(e, x, -2, 3, prec=128, tol=1e-10, max_subdivisions=64)
    assert contains(lo_prec, truth) and contains(hi_prec, truth)
    assert lo_prec.width > hi_prec.width


def test_verified_integral_polynomials_are_exact_on_one_panel(pool, x):
    enc = t.verified_integral(x**3 - x, x, 0, 2)
    assert enc.subdivisions == 0 and not enc.budget_exhausted
    assert contains(enc, mpmath.mpf(2)) and enc.width <= 1e-15


@pytest.mark.parametrize("prec", [8, 12, 24, 53])
def test_verified_integral_is_over_the_panel_and_the_limits_at_low_precision(pool, x, prec):
    # Exact polynomials at coarse precisions: the panel maps exactly onto [-1, 1] and the
    # limits are the given doubles.
    cases = [(x**8, 0, 10, mpmath.mpf(10) ** 9 / 9), (x**2, 0.1, 0.3, (mpmath.mpf(0.3) ** 3 - mpmath.mpf(0.1) ** 3) / 3),
             (pool.integer(1), 0.1, 0.7, mpmath.mpf(0.7) - mpmath.mpf(0.1)), (x**5 + x, -0.3, 1.1,
             (mpmath.mpf(1.1) ** 6 - mpmath.mpf(0.3) ** 6) / 6 + (mpmath.mpf(1.1) ** 2 - mpmath.mpf(0.3) ** 2) / 2)]
    for expr, a, b, truth in cases:
        enc = t.verified_integral(expr, x, a, b, prec=prec, max_subdivisions=0, tol=1e30)
        assert contains(enc, truth), (prec, a, b, enc, truth)
    # A panel far from 0 with a strongly curved integrand: widening the half-width by the
    # rounding margin of the midpoint (|mid| 2^-(prec-2)) would integrate over a wider interval
    # and miss the value.
    for a, b, k in ((100, 101, 24), (1000, 1001, 12)):
        enc = t.verified_integral((x - (a + b) / 2) ** k, x, a, b, prec=prec, order=24, max_subdivisions=0, tol=1e300)
        assert contains(enc, 2 * (mpmath.mpf(b - a) / 2) ** (k + 1) / (k + 1)), (prec, a, b, k, enc)


def test_verified_integral_degenerate_interval(pool, x):
    enc = t.verified_integral(t.floor(x), x, 2, 2)
    assert (enc.lower, enc.upper, enc.subdivisions, enc.budget_exhausted) == (0.0, 0.0, 0, False)


def test_verified_integral_cancellation_before_the_call(pool, x):
    t.request_cancel()
    try:
        enc = t.verified_integral(t.exp(x), x, 0, 1)
        assert enc.subdivisions == 0 and t.is_cancelled()
        assert contains(enc, mpmath.e - 1)
    finally:
        t.clear_cancel()


def _removable_cases(p, x):
    """Quotients N/D whose halves vanish together at a point of the interval, with the integral of
    the continuous extension (mpmath at 60 digits)."""
    M = mpmath

    def quad(f, pts):
        return M.quad(f, pts)

    return [
        # a simple zero at an end, at the centre, inside, and away from 0
        ("sin(x)/x on [0, 1]", t.sin(x) / x, 0, 1, M.si(1)),
        ("sin(x)/x on [-3, 7]", t.sin(x) / x, -3, 7, M.si(3) + M.si(7)),
        ("sin(x-1)/(x-1) on [0, 3]", t.sin(x - 1) / (x - 1), 0, 3, M.si(1) + M.si(2)),
        ("(x^2-1)/(x-1) on [0, 2]", (x * x - 1) / (x - 1), 0, 2, M.mpf(4)),
        ("(exp(x)-1)/x on [-2, 1]", (t.exp(x) - 1) / x, -2, 1, M.ei(1) - M.ei(-2) + M.log(2)),
        ("log(1+x)/x on [0, 1]", t.log(1 + x) / x, 0, 1, M.pi**2 / 12),
        ("atan(x)/x on [-0.5, 2]", t.atan(x) / x, -0.5, 2, quad(lambda s: M.atan(s) / s, [-0.5, 0, 2])),
        # a transcendental denominator
        ("x/sin(x) on [-1, 1.5]", x / t.sin(x), -1, 1.5, quad(lambda s: s / M.sin(s), [-1, 0, 1.5])),
        # zeros of order 2 and 3, the double one inside the interval where no bisection point falls
        ("(1-cos x)/x^2 on [-2, 3]", (1 - t.cos(x)) / (x * x), -2, 3,
         quad(lambda s: (1 - M.cos(s)) / s**2, [-2, 0, 3])),
        ("sin(x)^2/x^2 on [-1, 2]", t.sin(x) ** 2 / x**2, -1, 2, quad(lambda s: M.sinc(s) ** 2, [-1, 0, 2])),
        ("(x-sin x)/x^3 on [0, 1]", (x - t.sin(x)) / x**3, 0, 1, quad(lambda s: (s - M.sin(s)) / s**3, [0, 1])),
    ]


REMOVABLE_NAMES = [c[0] for c in _removable_cases(_P, _P.symbol("x"))]


@pytest.mark.parametrize("name", REMOVABLE_NAMES)
def test_verified_integral_at_removable_points_encloses_the_continuous_extension(pool, x, name):
    _, expr, a, b, truth = next(c for c in _removable_cases(pool, x) if c[0] == name)
    for opts, width in (({}, 2e-9), ({"tol": 1e-13}, 2e-13), ({"order": 3, "tol": 1e-7}, 2e-7),
                        ({"prec": 40, "tol": 1e-6}, 2e-6), ({"order": 20, "tol": 1e-14}, 4e-14),
                        ({"max_subdivisions": 2, "tol": 1e-12}, None),
                        ({"prec": 12, "tol": 1e-30, "max_subdivisions": 8}, None)):
        enc = t.verified_integral(expr, x, a, b, **opts)
        assert contains(enc, truth), (name, opts, enc, truth)
        if width is not None:
            assert not enc.budget_exhausted and enc.width <= width, (name, opts, enc)


def _tightest_cases(p, x):
    M = mpmath
    # (integrand, a, b, value, the width 64 bisections must reach)
    return [
        (t.exp(-x * x), -2, 3, M.quad(lambda s: M.exp(-s * s), [-2, 0, 3]), 1e-12),
        (t.sqrt(1 - x * x), 0, 1, M.pi / 4, 1e-9),
        (t.sin(x) / x, 0, 1, M.si(1), 1e-15),
        (t.log(1 + x) / x, 0, 1, M.pi**2 / 12, 1e-15),
    ]


@pytest.mark.parametrize("tol", [0.0, -1.0, math.nan])
def test_verified_integral_without_a_reachable_tolerance_spends_the_allowance_where_it_is_widest(pool, x, tol):
    # Depth first, every bisection went to the left end and [-2, 3] came back as [1.3, 3.3].
    for expr, a, b, truth, width in _tightest_cases(pool, x):
        enc = t.verified_integral(expr, x, a, b, tol=tol, max_subdivisions=64)
        assert contains(enc, truth), (expr, tol, enc)
        assert enc.budget_exhausted and enc.subdivisions == 64 and enc.width <= width, (expr, tol, enc)
    one = t.verified_integral(t.exp(-x * x), x, -0.5, 0.5, tol=tol, max_subdivisions=0)
    assert one.subdivisions == 0 and contains(one, mpmath.sqrt(mpmath.pi) * mpmath.erf(0.5))


@pytest.mark.parametrize("steps", [0, 5])
def test_verified_integral_stopped_by_the_budget_reports_the_budget_not_the_integrand(pool, x, steps):
    # The step budget stops refinement on a panel whose Taylor model fails: the budget error, not
    # E-VALIDATED-003 (which these integrands give, -log(x) and -log(1-x), only once bisection ends).
    for expr in (t.sin(x) / x, -t.log(1 - x), -t.log(x)):
        t.push_budget(max_steps=steps)
        try:
            with pytest.raises(t.BudgetExceededError) as excinfo:
                t.verified_integral(expr, x, 0, 1, tol=0, max_subdivisions=10**7)
        finally:
            t.pop_budget()
        assert excinfo.value.code == "E-BUDGET-002", expr


@pytest.mark.serial
def test_verified_integral_cancelled_from_another_thread_reports_the_cancel(pool, x):
    def run():
        # depth first towards 0 for a long time; the panel at the singular end 1 comes last
        t.verified_integral(-t.log(1 - x), x, 0, 1, tol=1e-300, max_subdivisions=10**7)

    error = budgets.cancelled_from_another_thread(run, 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


def test_verified_integral_with_the_flag_raised_before_the_call_still_names_the_integrand(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.ValidatedError) as excinfo:
            t.verified_integral(-t.log(x), x, 0, 1)
        assert excinfo.value.code == "E-VALIDATED-003"
    finally:
        t.clear_cancel()


def _verr(excinfo):
    return str(excinfo.value)


FAILURE_TAIL = (
    "; and the derivative-free fallback (width \u00d7 range over the sub-interval, by interval arithmetic) found "
    "no *bounded* range there either, which is what a genuine pole or an unbounded integrable singularity looks "
    "like. A bounded integrand whose Taylor model merely runs out of domain \u2014 asin or sqrt at the end of its "
    "domain \u2014 is closed by that fallback and never reaches this message. Quotients N(x)/D(x) whose two halves "
    "vanish exactly at the same point, to the same order, with some D\u207d\u1d48\u207e non-vanishing, are handled "
    "by an iterated Cauchy mean value theorem (their continuous extension is integrated); this one is not of that "
    "form. None of this says the integral fails to exist: an integrable singularity such as -log(x) on [0, 1] has "
    "a finite integral that this routine still cannot certify\nRemediation: shrink the box so the argument stays "
    "strictly inside the function's domain, or split the box around the singularity and bound each piece "
    "separately")


def test_verified_integral_refuses_unbounded_integrands_with_the_full_text(pool, x):
    with pytest.raises(t.ValidatedError) as e:
        t.verified_integral(-t.log(x), x, 0, 1)
    assert _verr(e) == (
        "[E-VALIDATED-003] domain violation on the box: no rigorous enclosure of the integrand could be built near "
        "the left endpoint x \u2248 0.0000000000000000004336808689942018. The Taylor-model rule that stopped there "
        "was: log of an argument whose enclosure reaches 0 or below" + FAILURE_TAIL)
    assert e.value.code == "E-VALIDATED-003"
    with pytest.raises(t.ValidatedError) as e:
        t.verified_integral(1 / x, x, -1, 1)
    assert "near an interior point x \u2248 " in _verr(e)
    assert "The Taylor-model rule that stopped there was: reciprocal of an enclosure containing zero" in _verr(e)
    with pytest.raises(t.ValidatedError) as e:
        t.verified_integral(1 / t.sqrt(1 - x * x), x, 0, 1)
    assert "near the right endpoint x \u2248 1. The Taylor-model rule" in _verr(e)


REMEDIATION = {
    "E-VALIDATED-001": "rewrite the expression using +, -, *, /, integer powers, exp, log, sqrt, sin, cos, tan, "
    "asin, acos, atan, sinh, cosh, tanh, asinh, acosh, atanh, erf or erfc; piecewise and non-smooth nodes cannot "
    "be Taylor-modelled",
    "E-VALIDATED-002": "give every free symbol an interval in the box argument",
    "E-VALIDATED-003": "shrink the box so the argument stays strictly inside the function's domain, or split the box "
    "around the singularity and bound each piece separately",
    "E-VALIDATED-004": "raise the working precision, lower the Taylor order, or shrink the box \u2014 the "
    "intermediate enclosure overflowed",
    "E-VALIDATED-005": "check that lo <= hi for every variable and that order >= 1",
}


def _error_cases(x, y):
    return [
        (lambda: t.verified_integral(x + y, x, 0, 1), "E-VALIDATED-002", "symbol `y` has no interval in the box"),
        (lambda: t.verified_integral(t.floor(x), x, 0, 1), "E-VALIDATED-001",
         "no rigorous Taylor model rule for function `floor`"),
        (lambda: t.verified_integral(x, x, 1, 0), "E-VALIDATED-005", "invalid request: verified_integral requires a <= b"),
        (lambda: t.verified_integral(x, x, 0, math.inf), "E-VALIDATED-005",
         "invalid request: integration bounds must be finite; infinite-limit improper integrals are not supported"),
        (lambda: t.verified_integral(x, x, math.nan, math.nan), "E-VALIDATED-005",
         "invalid request: integration bounds must be finite; infinite-limit improper integrals are not supported"),
        (lambda: t.verified_integral(x, x, 0, 1, order=0), "E-VALIDATED-005",
         "invalid request: Taylor order must be in 1..=24"),
        (lambda: t.bound_on_box(x, [(x, 0, 1)], order=25), "E-VALIDATED-005",
         "invalid request: Taylor order must be in 1..=24"),
        (lambda: t.bound_on_box(x, [(x, 1, 0)]), "E-VALIDATED-005", "invalid request: box interval has lo > hi"),
        (lambda: t.bound_on_box(x, [(x, 0, math.inf)]), "E-VALIDATED-005",
         "invalid request: box endpoints must be finite (improper domains are not supported)"),
        (lambda: t.bound_on_box(x + y, [(x, 0, 1)]), "E-VALIDATED-002", "symbol `y` has no interval in the box"),
        (lambda: t.bound_on_box(t.log(x), [(x, -2, -1)]), "E-VALIDATED-003",
         "domain violation on the box: log of an argument whose enclosure reaches 0 or below"),
        (lambda: t.bound_on_box(t.atan2(x, y), [(x, 0, 1), (y, 1, 2)]), "E-VALIDATED-001",
         "no rigorous Taylor model rule for function `atan2` with 2 arguments"),
        (lambda: t.verified_sign(t.sqrt(x), [(x, -1, 1)], "positive"), "E-VALIDATED-003",
         "domain violation on the box: sqrt of an argument whose enclosure reaches 0 or below (derivatives blow up at 0)"),
        (lambda: t.verified_no_roots(1 / x, [(x, -1, 1)]), "E-VALIDATED-003",
         "domain violation on the box: reciprocal of an enclosure containing zero"),
        (lambda: t.bound_on_box(t.exp(t.exp(t.exp(x))), [(x, 5, 6)]), "E-VALIDATED-004", None),
    ]


@pytest.mark.parametrize("index", range(15))
def test_core_errors_are_validated_errors_with_their_full_text(pool, x, y, index):
    call, code, message = _error_cases(x, y)[index]
    with pytest.raises(t.ValidatedError) as e:
        call()
    assert e.value.code == code
    assert e.value.remediation == REMEDIATION[code]
    if message is not None:
        assert str(e.value) == f"[{code}] {message}\nRemediation: {REMEDIATION[code]}"


def test_argument_checks_come_before_the_core_in_order(pool, x):
    other = ExprPool().symbol("z")
    with pytest.raises(ValueError) as e:
        t.bound_on_box(x, [], prec=0)
    assert str(e.value) == "bound_on_box: the box must constrain at least one variable"
    for f, name in ((t.verified_no_roots, "verified_no_roots"),):
        with pytest.raises(ValueError, match=f"^{name}: the box must constrain at least one variable$"):
            f(x, [])
    with pytest.raises(ValueError, match="^verified_sign: the box must constrain at least one variable$"):
        t.verified_sign(x, [], "positive")
    with pytest.raises(ValueError) as e:
        t.bound_on_box(x, [(x, 0, 1)], prec=0)
    assert str(e.value) == "precision must be between 1 and 16777216 bits (got 0)"
    with pytest.raises(ValueError, match=r"\(got 16777217\)"):
        t.verified_integral(x, x, 0, 1, prec=16777217)
    # the precision is checked before the predicate
    with pytest.raises(ValueError, match="precision"):
        t.verified_sign(x, [(x, 0, 1)], "Positive", prec=0)
    with pytest.raises(ValueError) as e:
        t.verified_sign(x, [(x, 0, 1)], "Positive")
    assert str(e.value) == ("verified_sign: predicate must be one of 'positive', 'negative', 'nonnegative', "
                            "'nonpositive', got \"Positive\"")
    with pytest.raises(ValueError) as e:
        t.verified_sign(x, [(x, 0, 1)], 'a"b\\c\n')
    assert str(e.value).endswith('got "a\\"b\\\\c\\n"')
    with pytest.raises(t.PoolError) as e:
        t.bound_on_box(x, [(other, 0, 1)])
    assert e.value.code == "E-POOL-001"
    with pytest.raises(t.PoolError):
        t.verified_integral(x, other, 0, 1)
    with pytest.raises(TypeError, match="box"):
        t.bound_on_box(x, "x")
    with pytest.raises(TypeError, match="box"):
        t.bound_on_box(x, [x])
    with pytest.raises(ValueError) as e:
        t.bound_on_box(x, [(x, 0)])
    assert str(e.value) == "expected tuple of length 3, but got tuple of length 2"
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 4$"):
        t.bound_on_box(x, [(x, 0, 1, 2)])
    with pytest.raises(OverflowError):
        t.bound_on_box(x, [(x, 0, 1)], order=-1)


def _deep(x, n):
    e = x
    for _ in range(n - 1):
        e = t.sin(e)
    return e


def test_depth_guard_and_deep_expressions(pool, x):
    deep = _deep(x, 3000)
    for call in (lambda: t.bound_on_box(deep, [(x, 0, 1)]), lambda: t.verified_integral(deep, x, 0, 1),
                 lambda: t.bounds_supported(deep)):
        with pytest.raises(t.DepthLimitError):
            call()
    # 2048 levels pass the guard and evaluate, on the worker and on the calling thread.
    ok = _deep(x, 2048)
    enc = t.bound_on_box(ok, [(x, 0, 1e-3)], max_subdivisions=0, order=2)
    top = mpmath.mpf(1e-3)
    for _ in range(2047):
        top = mpmath.sin(top)
    assert contains(enc, 0) and contains(enc, top)
    assert t.bounds_supported(ok)
    result = []
    th = threading.Thread(target=lambda: result.append(bool(t.bounds_supported(ok))))
    th.start()
    th.join()
    assert result == [True]


# ---------------------------------------------------------------- verified_sign


def _sign_cases(x, y):
    hp = math.pi / 2
    return [
        (t.sin(x), [(x, 1, 2)], "positive", "true"),
        (x * x - 2, [(x, 0, 1)], "nonnegative", "false"),
        (x - 0.5, [(x, 0, 1)], "positive", "false"),
        (t.sin(x), [(x, 0, hp)], "nonnegative", "true"),
        (t.sin(x), [(x, 0, 1)], "positive", "false"),
        (-t.sin(x), [(x, 0, hp)], "nonpositive", "true"),
        (x - t.sin(x), [(x, 0, 1)], "nonnegative", "true"),
        (t.sin(x) - x + x**3 / 6, [(x, 0, 1)], "nonnegative", "true"),
        (t.cos(x) - 1 + x * x / 2, [(x, 1e-12, 1)], "nonnegative", "true"),
        (x * x + y * y + 1, [(x, -1, 1), (y, -1, 1)], "positive", "true"),
        (x * y, [(x, -1, 1), (y, -1, 1)], "nonnegative", "false"),
        (t.exp(x) - 1 - x, [(x, -1, 1)], "nonnegative", "undecided"),
        (1 + x / 10**12, [(x, 0, 1)], "positive", "true"),
        (x - 1e-12, [(x, 0, 1)], "negative", "false"),
        (t.exp(-x), [(x, 0, 5)], "negative", "false"),
    ]


@pytest.mark.parametrize("index", range(15))
def test_verified_sign_verdicts_follow_the_mathematics(pool, x, y, index):
    expr, box, pred, expected = _sign_cases(x, y)[index]
    assert t.verified_sign(expr, box, pred) == expected


def test_verified_sign_margin_below_tol_is_decided_by_the_sign_search(pool, x):
    # positive everywhere with a minimum of 1e-12, far below tol
    e = (x - 0.5) ** 2 + 1e-12
    assert t.verified_sign(e, [(x, 0, 1)], "positive", tol=1e-3) == "true"


def test_verified_sign_with_cancellation_is_undecided_unless_cheap(pool, x):
    t.request_cancel()
    try:
        assert t.verified_sign(t.sin(x), [(x, 0, 1.5707963267948966)], "nonnegative") == "undecided"
        assert t.verified_sign(t.sin(x), [(x, 1, 2)], "positive") == "true"
    finally:
        t.clear_cancel()


# ---------------------------------------------------------------- verified_no_roots


def _root_cases(p, x, y):
    return [
        (x * x + 1, [(x, -1, 1)], "true"),
        (x * x - 2, [(x, -2, 2)], "false"),
        (x - p.rational(1, 3), [(x, 0, 1)], "false"),
        (x, [(x, -1, 1)], "false"),
        ((x - 1) ** 2, [(x, 0, 3)], "undecided"),
        ((x - 1) ** 2, [(x, 0, 2)], "false"),
        (t.sin(x), [(x, 3, 3.5)], "false"),
        (t.exp(x) + y * y, [(x, 0, 1), (y, -1, 1)], "true"),
        (x * x + y * y - 1, [(x, -2, 2), (y, -2, 2)], "false"),
        (t.cos(x) - x, [(x, 0, 1)], "false"),
    ]


@pytest.mark.parametrize("index", range(10))
def test_verified_no_roots_verdicts(pool, x, y, index):
    expr, box, expected = _root_cases(pool, x, y)[index]
    assert t.verified_no_roots(expr, box) == expected


def test_verified_no_roots_box_budget(pool, x):
    assert t.verified_no_roots((x - 1) ** 2, [(x, 0, 3)], max_subdivisions=0) == "undecided"


# ---------------------------------------------------------------- bounds_supported


def test_bounds_supported(pool, x, y):
    s = t.bounds_supported(t.sin(x) * t.exp(x))
    assert bool(s) and s.supported and s.blocker is None and s.functions == []
    assert repr(s) == "BoundsSupport(supported=True)"
    assert s.detail == ("every construct has a rigorous Taylor-model rule; the validated-bounds entry points will "
                        "not refuse this expression with E-VALIDATED-001 (a particular box may still hit a domain "
                        "violation)")
    assert len(s.detail) == 188
    f = t.bounds_supported(t.floor(x) + t.ceil(x) * t.floor(x + 1))
    assert not f and not f.supported
    assert f.functions == ["ceil", "floor"]
    assert f.blocker in ("function `floor`", "function `ceil`")
    assert repr(f) == f"BoundsSupport(supported=False, blocker=\"{f.blocker}\")"
    assert f.detail == (f"the validated-bounds subsystem has no rigorous Taylor-model rule for {f.blocker}; "
                        "bound_on_box would refuse with E-VALIDATED-001")
    d = f.as_dict()
    assert list(d) == ["supported", "blocker", "functions", "detail"]
    d["functions"].append("x")
    assert f.functions == ["ceil", "floor"]
    assert t.bounds_supported(t.log(x))
    assert t.bounds_supported(t.sin(pool.integer(1)))
    pw = t.piecewise([(pool.lt(x, pool.integer(0)), x)], x * x) if hasattr(t, "piecewise") else None
    if pw is not None:
        s = t.bounds_supported(pw)
        assert not s and s.functions == [] and s.blocker.startswith("expression node Piecewise")
    s = t.bounds_supported(t.atan2(x, y))
    assert not s and s.functions == ["atan2"] and s.blocker == "function `atan2` with 2 arguments"
    with pytest.raises(TypeError):
        t.BoundsSupport()


# ---------------------------------------------------------------- the worker and its signal watch


@pytest.mark.serial
def test_interrupt_cancels_the_core_and_restores_the_flag(pool, x):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    # A search that never ends by itself: two variables and a zero tolerance. The interrupt is
    # rung every 0.3 s until the call returns: a single signal can be swallowed where the
    # interpreter runs a finaliser during a garbage collection, which a loaded machine makes
    # likely. The handler raises once, so a late ring cannot interrupt the test itself. The
    # wall-clock budget only keeps a lost interrupt from hanging the suite: the call would then
    # end without KeyboardInterrupt and the test would fail.
    y = pool.symbol("y")
    e = t.sin(x * y) * t.exp(x) + t.cos(3 * y)
    box = [(x, 0, 3), (y, 0, 3)]
    armed = [True]

    def on_interrupt(signum, frame):
        if armed[0]:
            armed[0] = False
            raise KeyboardInterrupt

    done = threading.Event()

    def ring():
        while not done.wait(0.3):
            signal.raise_signal(signal.SIGINT)

    previous = signal.signal(signal.SIGINT, on_interrupt)
    ringer = threading.Thread(target=ring)
    budgets.push_budget(wall_ms=120_000)
    ringer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            t.bound_on_box(e, box, tol=0.0, max_subdivisions=10**9)
    finally:
        done.set()
        ringer.join()
        signal.signal(signal.SIGINT, previous)
        t.pop_budget()
    assert not t.is_cancelled()


def test_a_cancel_flag_set_before_the_call_stays_set(pool, x):
    t.request_cancel()
    try:
        enc = t.bound_on_box(t.sin(x), [(x, 0, 3)])
        assert enc.budget_exhausted and enc.contains(1.0)
        assert t.is_cancelled()
    finally:
        t.clear_cancel()


# ---------------------------------------------------------------- stops inside one box


def _six_variable_case(p):
    """One Taylor model of order 8 of this over the box takes seconds (products of 3003 terms)."""
    vs = [p.symbol(n) for n in "abcdef"]
    s = p.add(vs)
    return t.exp(t.sin(s) * t.cos(s - vs[0])), [(v, 0, 1) for v in vs]


def _long_integrand(p, x):
    """Sixty thousand exponentials of sines: a second or more for a single panel at order 24."""
    return p.add([t.exp(t.sin(k * x + p.rational(1, k))) for k in range(1, 60001)])


def _entry_calls(p, x):
    e6, box6 = _six_variable_case(p)
    long_integrand = _long_integrand(p, x)
    return {
        "bound_on_box": lambda: t.bound_on_box(e6, box6, order=8),
        "verified_sign": lambda: t.verified_sign(e6, box6, "positive", order=8),
        "verified_no_roots": lambda: t.verified_no_roots(e6, box6, order=8),
        "verified_integral": lambda: t.verified_integral(long_integrand, x, 0, 1, order=24),
    }


def _cancelled_as_it_begins(call, spins):
    """Runs `call` while a second thread, woken just before it, runs `spins` steps of Python and
    then requests cancellation; the code of the error the call ends with ("answered" if none).
    The thread can run only once the call has let go of the interpreter's lock; the wall-clock
    budget only keeps a call that would ignore the request from hanging the suite."""
    entered = threading.Event()

    def spin():
        entered.wait()
        n = 0
        while n < spins:
            n += 1
        t.request_cancel()

    th = threading.Thread(target=spin)
    th.start()
    try:
        with budgets.budget(wall_ms=60_000):
            entered.set()
            try:
                call()
                return "answered"
            except (t.BudgetExceededError, t.ValidatedError) as e:
                return e.code
    finally:
        entered.set()
        th.join()
        t.clear_cancel()


# The other thread runs while the core works, and its request stops the call however soon after
# the call began it comes: the core runs on a thread of its own that starts a little later, and a
# request made before that thread opened the call once counted as made before the call (work
# inside a box went on, a singular integrand was refused as if no stop had come). The request
# lands at a seeded number of steps of Python after the lock is let go; a run where the thread got
# the lock before the call even began (the machine stopped this one in between) tries again.
@pytest.mark.parametrize("entry", ["bound_on_box", "verified_sign", "verified_no_roots", "verified_integral",
                                   "singular_integral"])
def test_a_cancel_from_a_thread_woken_as_the_call_begins_stops_the_call(pool, x, entry):
    calls = _entry_calls(pool, x)
    # depth first towards 0 without end; the panel at the singular end 1 comes last
    calls["singular_integral"] = lambda: t.verified_integral(-t.log(1 - x), x, 0, 1, tol=1e-300,
                                                             max_subdivisions=10**7)
    rng = random.Random(entry)
    for spins in [0, 50] + [rng.randrange(1, 5000) for _ in range(3)]:
        for _ in range(3):
            code = _cancelled_as_it_begins(calls[entry], spins)
            if code == "E-BUDGET-003":
                break
        assert code == "E-BUDGET-003", (entry, spins, code)


def _cancelled_during(call, delay, tries=3):
    """Runs `call` on this thread while a timer thread requests cancellation `delay` seconds
    (scaled as a budget) after it began. A call that ends before the request measured this
    machine: the next try requests after a fifth of the shortest such run. Returns the
    BudgetExceededError of the first stopped run and the busy seconds from the request to the
    stop, or (None, None) when every run ended before its request."""
    delay *= budgets.SCALE
    finished = []
    for _ in range(tries):
        raised_at = []

        def cancel():
            raised_at.append(Stopwatch())
            t.request_cancel()

        timer = threading.Timer(delay, cancel)
        start = Stopwatch()
        timer.start()
        try:
            call()
        except t.BudgetExceededError as e:
            since_request = raised_at[0].busy() if raised_at else None
            return e.with_traceback(None), since_request
        finally:
            timer.cancel()
            timer.join()
            t.clear_cancel()
        finished.append(start.wall())
        delay = min(delay, budgets.MEASURED_SHARE * min(finished))
    return None, None


@pytest.mark.serial
@pytest.mark.parametrize("entry", ["bound_on_box", "verified_sign", "verified_no_roots", "verified_integral"])
def test_a_cancel_from_another_thread_stops_inside_a_box(pool, x, entry):
    call = _entry_calls(pool, x)[entry]
    threads_before = threading.active_count()
    error, since_request = _cancelled_during(call, 0.2)
    assert error is not None and error.code == "E-BUDGET-003", error
    assert since_request is not None and since_request < 0.5 * LATENCY_SCALE, since_request
    # the worker and the watch are gone, and the next call works as usual
    assert threading.active_count() == threads_before
    enc = t.bound_on_box(t.sin(x), [(x, 1, 2)])
    assert contains(enc, mpmath.sin(1)) and contains(enc, 1)


@pytest.mark.serial
@pytest.mark.parametrize("entry", ["bound_on_box", "verified_sign", "verified_no_roots", "verified_integral"])
def test_a_step_budget_stop_inside_a_box_raises_the_budget_error(pool, x, entry):
    call = _entry_calls(pool, x)[entry]
    watch = Stopwatch()
    t.push_budget(max_steps=0)
    try:
        with pytest.raises(t.BudgetExceededError) as excinfo:
            call()
    finally:
        t.pop_budget()
    assert excinfo.value.code == "E-BUDGET-002"
    assert watch.busy() < 1.0 * LATENCY_SCALE
    assert not t.is_budget_active()


@pytest.mark.serial
@pytest.mark.parametrize("entry", ["bound_on_box", "verified_sign", "verified_no_roots", "verified_integral"])
def test_a_wall_budget_stop_inside_a_box_raises_the_budget_error(pool, x, entry):
    def remake():
        fresh = ExprPool()
        return _entry_calls(fresh, fresh.symbol("x"))[entry]

    budgets.assert_stops(_entry_calls(pool, x)[entry], 100, remake=remake)
    assert not t.is_budget_active()


def test_bounds_supported_stops_with_the_budget_error(pool, x):
    big = pool.add([t.sin(k * x) for k in range(1, 20001)])
    t.push_budget(max_steps=0)
    try:
        with pytest.raises(t.BudgetExceededError) as excinfo:
            t.bounds_supported(big)
    finally:
        t.pop_budget()
    assert excinfo.value.code == "E-BUDGET-002"
    assert t.bounds_supported(big)


def test_a_cancel_raised_before_the_call_still_gives_the_early_answer_on_a_large_box(pool, x, y):
    # The root model crosses several checkpoints; a flag raised before the call does not stop it
    # inside the box: the search stops between boxes with the root enclosure.
    e = t.exp(t.sin(x + y) * t.cos(x - y)) * t.atan(x * y + 1)
    t.request_cancel()
    try:
        enc = t.bound_on_box(e, [(x, 0, 1), (y, 0, 1)], order=12)
        assert enc.budget_exhausted and enc.subdivisions == 0
        assert contains(enc, mpmath.exp(0) * mpmath.atan(1))
    finally:
        t.clear_cancel()


@pytest.mark.serial
@pytest.mark.parametrize("wall_ms", [10, 30, 100])
def test_panels_left_at_a_budget_stop_are_closed_cheaply(wall_ms):
    # Depth-first bisection of [1/2, 10³⁰⁰] leaves a panel on the stack at every level; at 10⁶
    # bits a Taylor model of each takes milliseconds. After the stop they are closed by their
    # interval enclosures, and the answer says the budget ran out. No single step between two
    # checks of the clock may outlast the budget: the call ends within twice it and 100 ms.
    # A run that ends before its budget measured this machine: the next runs under a fifth of it.
    true_value = (mpmath.mpf(1e300) ** 3 - mpmath.mpf(1) / 8) / 3
    measured = []
    for _ in range(3):
        pool = ExprPool()
        y = pool.symbol("y")
        got = budgets.outcome_under(lambda: t.verified_integral(y * y, y, 0.5, 1e300, prec=10**6),
                                    measured=bool(measured), wall_ms=wall_ms)
        enc = got.value
        assert contains(enc, true_value), enc
        if enc.budget_exhausted:
            break
        measured.append(got.busy)
        wall_ms = budgets.MEASURED_SHARE * 1000 * min(measured)
    assert enc.budget_exhausted, measured
    assert got.busy < budgets.stop_bound(got.budget_ms), (got.busy, got.budget_ms)
