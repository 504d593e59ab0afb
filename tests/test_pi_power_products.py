# Products of powers of π written in different forms (√(r·π^a), π^q, √r and their integer
# powers) meet in one form: their values are right, and a product that is 1 comes out as 1.
import math
import random
from fractions import Fraction

import mpmath
import pytest

import talvoro as tv
from mp_eval import mp_value


def random_factor(pool, rng):
    """A factor r^(w/2)·π^(a·w/2), written as √(r·π^a)^w, as (√r·π^(a/2))^w or as √r^w·π^(a·w/2);
    with r^w and a·w/2, which give its value."""
    pi = pool.symbol("pi")
    r = Fraction(rng.choice([1, 2, 3, 5, 6]), rng.choice([1, 1, 2, 3]))
    a = rng.choice([1, 1, 2, 3])
    w = rng.choice([-2, -1, 1, 1, 2])
    rr = pool.rational(r.numerator, r.denominator)
    form = rng.randrange(3)
    if form == 0:
        f = tv.sqrt(rr * pi ** pool.integer(a)) ** pool.integer(w)
    elif form == 1:
        f = (rr ** pool.rational(1, 2) * pi ** pool.rational(a, 2)) ** pool.integer(w)
    else:
        f = tv.sqrt(rr) ** pool.integer(w) * pi ** pool.rational(a * w, 2)
    return f, r ** w, Fraction(a * w, 2)


def test_random_products_of_pi_powers_have_their_value_and_cancel():
    rng = random.Random(1902)
    for _ in range(30):
        pool = tv.ExprPool()
        x = pool.symbol("x")
        parts = [random_factor(pool, rng) for _ in range(rng.randint(2, 4))]
        prod = pool.integer(1)
        r2, q = Fraction(1), Fraction(0)
        for f, rr, qq in parts:
            prod = prod * f
            r2 *= rr
            q += qq
        want = mpmath.sqrt(mpmath.mpf(r2.numerator) / r2.denominator) * mpmath.pi ** (mpmath.mpf(q.numerator) / q.denominator)
        got = tv.limit(prod * x, x, pool.integer(1)).value
        assert abs(mp_value(got) - want) <= mpmath.mpf(10) ** -12 * want
        # Multiplied by the reciprocal written as √(R·π^(2q))^-1 it is exactly 1.
        pi = pool.symbol("pi")
        recip = tv.sqrt(pool.rational(r2.numerator, r2.denominator) * pi ** pool.rational(2 * q.numerator, q.denominator)) \
            ** pool.integer(-1)
        assert tv.limit(prod * recip * x, x, pool.integer(1)).value == pool.integer(1), (prod, recip)


@pytest.mark.parametrize("sigma", [Fraction(1), Fraction(2), Fraction(3)])
def test_normal_moments_are_exact(sigma):
    pool = tv.ExprPool()
    x = pool.symbol("x")
    d = tv.Normal(pool.integer(0), pool.rational(sigma.numerator, sigma.denominator))
    for n in (2, 4):
        # E[X^n] = (n - 1)!! σ^n for a centred normal variable.
        want = math.prod(range(n - 1, 0, -2)) * sigma ** n
        got = tv.expectation(x ** pool.integer(n), x, d)
        assert got == pool.rational(want.numerator, want.denominator), (n, got)
