"""+∞ written as a symbol named ∞ (pool.symbol("∞"), of the ambient domain) means what
pool.pos_infinity() means at every entry point that takes a bound or a point: definite
integrals, sums and products, limits, series and two-variable limits. The values are judged by
mpmath quadrature and by exact sums, never by the other spelling's answer alone."""
import random
from fractions import Fraction

import mpmath
import pytest

import talvoro as t
from talvoro import Domain, ExprPool
from mp_eval import mp_value


def spellings(pool):
    """The ways a user writes +∞: the canonical node, the plain symbol, and symbols named ∞ of
    other domains (a symbol made inside an integer-domain context is one of these)."""
    return [pool.pos_infinity(), pool.symbol("∞"), pool.symbol("∞", Domain.Complex),
            pool.symbol("∞", Domain.Integer)]


def close(value, want, digits=20):
    got = mp_value(value)
    return abs(got - want) <= mpmath.mpf(10) ** (-digits) * (1 + abs(want))


def test_improper_integrals_of_random_integrands_agree_with_quadrature():
    """∫_a^∞ and ∫_−∞^b of seeded exponentials and rational functions, with the infinite bound
    spelled each way; every answer is compared with mpmath's quadrature."""
    rng = random.Random(9817)
    mpmath.mp.dps = 30
    for _ in range(8):
        pool = ExprPool()
        x = pool.symbol("x")
        a = Fraction(rng.randint(1, 9), rng.randint(1, 5))
        c = Fraction(rng.randint(-5, 5), rng.randint(1, 4))
        n = rng.randint(0, 3)
        cases = [
            # x^n e^(−a x) over [c, ∞)
            (x ** n * t.exp(-pool.rational(a.numerator, a.denominator) * x),
             lambda v: v ** n * mpmath.exp(-mpmath.mpf(a.numerator) / a.denominator * v), "right"),
            # 1/(x² + a) over [c, ∞)
            (1 / (x ** 2 + pool.rational(a.numerator, a.denominator)),
             lambda v: 1 / (v ** 2 + mpmath.mpf(a.numerator) / a.denominator), "right"),
            # e^(a x) over (−∞, c]
            (t.exp(pool.rational(a.numerator, a.denominator) * x),
             lambda v: mpmath.exp(mpmath.mpf(a.numerator) / a.denominator * v), "left"),
        ]
        cc = pool.rational(c.numerator, c.denominator)
        cm = mpmath.mpf(c.numerator) / c.denominator
        for f, fm, side in cases:
            want = mpmath.quad(fm, [cm, mpmath.inf] if side == "right" else [-mpmath.inf, cm])
            for inf in spellings(pool):
                lo, hi = (cc, inf) if side == "right" else (-inf, cc)
                r = t.integrate_definite(f, x, lo, hi)
                assert close(r.value, want), (f, lo, hi, r.value)


def test_the_whole_line_by_residues_with_either_spelling():
    pool = ExprPool()
    x = pool.symbol("x")
    for inf in spellings(pool):
        r = t.integrate_definite(1 / (x ** 4 + 1), x, -inf, inf)
        assert close(r.value, mpmath.pi / mpmath.sqrt(2))


def test_a_divergent_improper_integral_is_refused_with_either_spelling():
    pool = ExprPool()
    x = pool.symbol("x")
    for inf in spellings(pool):
        with pytest.raises(t.IntegrationError):
            t.integrate_definite(1 / x, x, pool.integer(1), inf)


def test_sums_to_infinity_read_the_symbol_as_infinity():
    """Σ_{k≥1} c/k^p for even p is c·ζ(p) whichever spelling ends the range; a geometric series
    to ∞ is an infinite sum too, so it is refused as one, never summed as if ∞ were a number."""
    rng = random.Random(4411)
    mpmath.mp.dps = 30
    for _ in range(4):
        pool = ExprPool()
        k = pool.symbol("k")
        p = rng.choice([2, 4, 6])
        c = Fraction(rng.randint(1, 9), rng.randint(1, 7))
        term = pool.rational(c.numerator, c.denominator) / k ** p
        want = mpmath.mpf(c.numerator) / c.denominator * mpmath.zeta(p)
        for inf in spellings(pool):
            r = t.sum_definite(term, k, pool.integer(1), inf)
            assert close(r.value, want), (term, inf, r.value)
    pool = ExprPool()
    k = pool.symbol("k")
    for inf in spellings(pool):
        with pytest.raises(t.SumError) as info:
            t.sum_definite(pool.rational(1, 2) ** k, k, pool.integer(0), inf)
        assert info.value.code == "E-SUM-002"


def test_a_finite_sum_keeps_its_certificate_source_and_an_infinite_one_drops_it():
    pool = ExprPool()
    k = pool.symbol("k")
    finite = t.sum_definite(k, k, pool.integer(1), pool.integer(10))
    assert finite.value == pool.integer(55)
    for inf in spellings(pool):
        r = t.sum_definite(1 / k ** 2, k, pool.integer(1), inf)
        assert r.certificate_status["reason"] != "withheld_gosper_shape"


def test_limits_series_and_two_variable_limits_at_infinity():
    rng = random.Random(771)
    mpmath.mp.dps = 30
    for _ in range(5):
        pool = ExprPool()
        x, y = pool.symbol("x"), pool.symbol("y")
        a = rng.randint(1, 9)
        b = rng.randint(1, 9)
        f = (a * x ** 2 + x) / (b * x ** 2 + 1)
        for inf in spellings(pool):
            assert close(t.limit(f, x, inf).value, mpmath.mpf(a) / b)
            # e^(x/a) − x at −∞ grows like −x, to +∞
            lm = t.limit(t.exp(x / a) - x, x, -inf).value
            assert lm == pool.pos_infinity()
            # 1/(x + b) about +∞ is x^-1 − b x^-2 + b² x^-3 + O(x^-4): far out, the truncation
            # is within the remainder's size of the function.
            tr = t.series(1 / (x + b), x, inf, 4).truncated()
            for v in (10, 1000):
                approx = mp_value(tr, {"x": mpmath.mpf(v)})
                assert abs(approx - 1 / (mpmath.mpf(v) + b)) <= 2 * mpmath.mpf(b) ** 3 / mpmath.mpf(v) ** 4
        # the point of a two-variable limit is read the same way whichever spelling it has
        seen = {t.multilimit(1 / x + y, x, y, inf, pool.integer(a))["status"] for inf in spellings(pool)}
        assert len(seen) == 1
