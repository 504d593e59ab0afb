"""experimental.puiseux_series and PuiseuxExpansion: terms checked against mpmath, the evidence
of the verification, the refusals."""
from fractions import Fraction

import mpmath
import pytest

import talvoro as t
from talvoro import experimental as ex


def test_sqrt_of_sin(pool, x):
    e = ex.puiseux_series(t.sqrt(t.sin(x)), x, 0, 5)
    assert e.ramification == 2
    assert e.remainder_order == 5
    assert e.valuation == Fraction(1, 2)
    exps = [p for p, _ in e.terms]
    assert exps == [Fraction(1, 2), Fraction(5, 2), Fraction(9, 2)]
    assert all(type(p) is Fraction for p in exps)
    coeffs = [t.evaluate(c, {}, mode="exact").value for _, c in e.terms]
    assert coeffs == [1, Fraction(-1, 12), Fraction(1, 1440)]
    ev = e.evidence
    assert list(ev) == ["rungs", "conclusive_rungs", "worst_margin", "power_check_passed"]
    assert ev["rungs"] == 4 and ev["conclusive_rungs"] >= 1 and ev["power_check_passed"] is True
    assert type(ev["worst_margin"]) is float
    assert repr(e).startswith("PuiseuxExpansion(") and repr(e).endswith(", ramification=2)")
    assert type(e).__module__ == "talvoro.experimental"
    with pytest.raises(TypeError):
        type(e)()


def residual_decays(terms, f, order, h):
    """|f(h) − Σ c·h^e| is O(h^order) at a small h: within a modest factor of h^order."""
    mpmath.mp.dps = 50
    s = sum(mpmath.mpf(c.numerator) / c.denominator * mpmath.mpf(h) ** (mpmath.mpf(e.numerator) / e.denominator)
            for e, c in terms)
    return abs(f(mpmath.mpf(h)) - s) < 10 * mpmath.mpf(h) ** order


def test_expansions_against_mpmath(pool, x):
    cases = [
        (t.sin(x) ** pool.rational(1, 3), lambda h: mpmath.sin(h) ** (mpmath.mpf(1) / 3), 5, 3),
        (t.sqrt(x**2 + x**3), lambda h: mpmath.sqrt(h**2 + h**3), 4, 1),
        (t.sqrt(x) + x ** pool.rational(1, 3), lambda h: mpmath.sqrt(h) + mpmath.cbrt(h), 3, 6),
        (t.sin(x) / x, lambda h: mpmath.sin(h) / h, 3, 1),
    ]
    for expr, f, order, ram in cases:
        e = ex.puiseux_series(expr, x, 0, order)
        assert e.ramification == ram, str(expr)
        terms = [(Fraction(p), Fraction(t.evaluate(c, {}, mode="exact").value)) for p, c in e.terms]
        assert all(p < order for p, _ in terms)
        for h in ("1e-3", "1e-4"):
            assert residual_decays(terms, f, order, h), (str(expr), h)


def test_leading_fractional_power_below_the_order(pool, x):
    """x^(3/4) to order 1 is x^(3/4) + O(x), ramification 4, not the constant 0^(3/4) + O(x); every
    term with exponent below the order is present."""
    cases = [(x ** pool.rational(3, 4), lambda h: h ** (mpmath.mpf(3) / 4), 1, 4),
             (x ** pool.rational(7, 3), lambda h: h ** (mpmath.mpf(7) / 3), 3, 3),
             (t.sqrt(x) * t.exp(x), lambda h: mpmath.sqrt(h) * mpmath.exp(h), 2, 2)]
    for expr, f, order, ram in cases:
        e = ex.puiseux_series(expr, x, 0, order)
        assert e.ramification == ram, str(expr)
        terms = [(Fraction(p), Fraction(t.evaluate(c, {}, mode="exact").value)) for p, c in e.terms]
        assert terms and all(p < order for p, _ in terms)
        for h in ("1e-3", "1e-4"):
            assert residual_decays(terms, f, order, h), (str(expr), h)


def test_logarithm_under_a_vanishing_factor_is_refused(pool, x):
    """x·log(x) is not O(x) (the ratio is log x); x·log(1 + x) = x² + O(x³) is O(x²)."""
    with pytest.raises(t.SeriesError) as info:
        ex.puiseux_series(x * t.log(x), x, 0, 1)
    assert info.value.code == "E-SERIES-005"
    e = ex.puiseux_series(x * t.log(1 + x), x, 0, 2)
    assert e.terms == [] and e.remainder_order == 2


def test_float_exponent_is_the_float(pool, x):
    with pytest.raises(t.SeriesError) as info:
        ex.puiseux_series(x ** pool.float(1 / 3), x, 0, 5)
    assert info.value.code == "E-SERIES-005"
    assert "ramification index exceeds" in str(info.value)


@pytest.mark.parametrize("build, code, text", [
    (lambda x: t.log(x), "E-SERIES-005", "logarithm of a quantity vanishing at the point"),
    (lambda x: t.sqrt(x) * t.log(x), "E-SERIES-005", "logarithm of a quantity vanishing at the point"),
    (lambda x: t.exp(1 / x), "E-SERIES-005", "a function head is applied to something with a pole"),
])
def test_refusals(pool, x, build, code, text):
    with pytest.raises(t.SeriesError) as info:
        ex.puiseux_series(build(x), x, 0, 3)
    assert info.value.code == code
    assert text in str(info.value)


def test_order_and_point_checks(pool, x):
    with pytest.raises(t.SeriesError) as info:
        ex.puiseux_series(x, x, 0, 0)
    assert str(info.value) == ("[E-SERIES-002] puiseux order must be >= 1 (exclusive truncation exponent in h)\n"
                               "Remediation: pass order >= 1 (exclusive truncation exponent in h)")
    with pytest.raises(ValueError, match="puiseux order must be at most 1048576"):
        ex.puiseux_series(x, x, 0, 1048577)
    with pytest.raises(t.SeriesError) as info:
        ex.puiseux_series(t.sqrt(x), x, pool.symbol("a"), 2)
    assert info.value.code == "E-SERIES-006"
    assert "nothing was measured" in str(info.value)
    a = ex.puiseux_series(t.sqrt(t.sin(x)), x, 0, 5)
    b = ex.puiseux_series(t.sqrt(t.sin(x)), x, pool.integer(0), 5)
    assert a.expr == b.expr


def test_cancelled_expansion_is_a_budget_error(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError):
            ex.puiseux_series(t.sqrt(t.sin(x)), x, 0, 5)
    finally:
        t.clear_cancel()
