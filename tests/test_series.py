"""series and Series: coefficients against independent exact series arithmetic and mpmath,
Laurent retries, expansions about other points, the refusals and their exact texts."""
from fractions import Fraction

import mpmath
import pytest

import talvoro as t
from talvoro import ExprPool


@pytest.fixture(autouse=True)
def _restore_mpmath_precision():
    # Several tests raise mpmath's working precision; later tests in the same process must
    # not inherit it.
    dps = mpmath.mp.dps
    yield
    mpmath.mp.dps = dps


# ---------------------------------------------------------------- independent series arithmetic
# Truncated power series as lists of Fractions, lowest degree first, n terms.

def ps_mul(a, b, n):
    out = [Fraction(0)] * n
    for i, ai in enumerate(a[:n]):
        if ai:
            for j, bj in enumerate(b[: n - i]):
                out[i + j] += ai * bj
    return out


def ps_inv(a, n):
    b = [Fraction(1) / a[0]]
    for k in range(1, n):
        b.append(-sum(a[i] * b[k - i] for i in range(1, min(k, len(a) - 1) + 1)) / a[0])
    return b


def factorial(k):
    f = 1
    for i in range(2, k + 1):
        f *= i
    return f


def exp_ps(n):
    return [Fraction(1, factorial(k)) for k in range(n)]


def sin_ps(n):
    return [Fraction((-1) ** (k // 2), factorial(k)) if k % 2 else Fraction(0) for k in range(n)]


def cos_ps(n):
    return [Fraction((-1) ** (k // 2), factorial(k)) if k % 2 == 0 else Fraction(0) for k in range(n)]


def terms_of(series_obj, x):
    """{exponent: coefficient Expr} read off the truncated series: each term is a product of the
    coefficient and x, a power of x, or 1 (so it has a coefficient factor)."""
    out = {}
    trunc = series_obj.truncated()
    node = trunc.node()
    terms = node[1] if node[0] == "add" else [trunc]
    for term in terms:
        tn = term.node()
        factors = tn[1] if tn[0] == "mul" else [term]
        exponent, coeff = 0, []
        for f in factors:
            fn = f.node()
            if f == x:
                exponent = 1
            elif fn[0] == "pow" and fn[1] == x and fn[2].node()[0] == "integer":
                exponent = int(fn[2].node()[1])
            else:
                coeff.append(f)
        value = coeff[0]
        for c in coeff[1:]:
            value = value * c
        out[exponent] = value
    return out


def exact(e):
    return t.evaluate(e, {}, mode="exact").value


@pytest.fixture
def x(pool):
    return pool.symbol("x")


def laurent(prefix_power, regular):
    """{prefix_power + k: c_k} of x^prefix_power · Σ c_k x^k."""
    return {prefix_power + k: c for k, c in enumerate(regular) if c}


CASES = [
    ("sin", lambda x: t.sin(x), 8, lambda n: laurent(0, sin_ps(n))),
    ("exp*cos", lambda x: t.exp(x) * t.cos(x), 9, lambda n: laurent(0, ps_mul(exp_ps(n), cos_ps(n), n))),
    # 1/(1 - x - x^2): Fibonacci numbers
    ("fibonacci", lambda x: 1 / (1 - x - x**2), 12, lambda n: laurent(0, ps_inv([1, -1, -1], n))),
    # exp(x)/sin(x)^3 = x^-3 · exp(x) · (sin(x)/x)^-3, order 10 (13 terms from x^-3)
    ("exp/sin^3", lambda x: t.exp(x) / t.sin(x) ** 3, 10,
     lambda n: laurent(-3, ps_mul(exp_ps(13), ps_inv(ps_mul(ps_mul(s := sin_ps(14)[1:], s, 13), s, 13), 13), 13))),
    # 1/(x·(1 - x)) = Σ_{k>=-1} x^k
    ("pole", lambda x: 1 / (x * (1 - x)), 4, lambda n: laurent(-1, [Fraction(1)] * 5)),
]


@pytest.mark.parametrize("name, build, order, reference", CASES, ids=[c[0] for c in CASES])
def test_coefficients_against_independent_arithmetic(pool, x, name, build, order, reference):
    s = t.series(build(x), x, 0, order)
    got = {e: exact(c) for e, c in terms_of(s, x).items()}
    want = {e: c for e, c in reference(order + 4).items() if e < order}
    assert got == want
    # the remainder is O(x^order)
    assert s.expr.node()[1][-1] == pool.big_o(x ** order) or pool.big_o(x ** order) in s.expr.node()[1]


def test_tan_sin_minus_sin_tan_to_order_40(pool, x):
    s = t.series(t.tan(t.sin(x)) - t.sin(t.tan(x)), x, 0, 40)
    got = {e: exact(c) for e, c in terms_of(s, x).items()}
    mpmath.mp.dps = 60
    ref = mpmath.taylor(lambda z: mpmath.tan(mpmath.sin(z)) - mpmath.sin(mpmath.tan(z)), 0, 15)
    assert min(got) == 7 and got[7] == Fraction(1, 30) and got[9] == Fraction(29, 756)
    for e in range(7, 16):
        assert abs(mpmath.mpf(got.get(e, 0).numerator) / got.get(e, Fraction(1)).denominator - ref[e]) < mpmath.mpf(10) ** -30
    assert max(got) <= 39


def test_parametric_coefficients_against_mpmath(pool, x):
    a = pool.symbol("a")
    s = t.series(t.exp(a * t.sin(x)), x, 0, 7)
    terms = terms_of(s, x)
    mpmath.mp.dps = 40
    for av in (Fraction(7, 10), Fraction(-3, 2)):
        ref = mpmath.taylor(lambda z: mpmath.exp(mpmath.mpf(av.numerator) / av.denominator * mpmath.sin(z)), 0, 6)
        for e in range(7):
            c = terms.get(e)
            value = 0 if c is None else t.evaluate(c, {a: av}, mode="exact").value
            assert abs(mpmath.mpf(Fraction(value).numerator) / Fraction(value).denominator - ref[e]) < 1e-30


def binomial_half(k):
    """The coefficient of z^k in (1 + z)^(1/2)."""
    c = Fraction(1)
    for i in range(k):
        c *= (Fraction(1, 2) - i) / (i + 1)
    return c


@pytest.mark.parametrize(
    "build, order, valuation, coeff",
    [
        # 1/(x^2 (1 - a x)) = sum a^k x^(k-2): the pole makes series retry at a higher order.
        (lambda a, x: 1 / (x**2 * (1 - a * x)), 6, -2, lambda k, av: av ** k),
        # sqrt(1 + a x) = sum binom(1/2, k) a^k x^k: long derivative chains with repeated terms.
        (lambda a, x: t.sqrt(1 + a * x), 12, 0, lambda k, av: binomial_half(k) * av ** k),
    ],
)
def test_parametric_closed_forms(pool, x, build, order, valuation, coeff):
    a = pool.symbol("a")
    terms = terms_of(t.series(build(a, x), x, 0, order), x)
    assert min(terms) == valuation and max(terms) < order
    for av in (Fraction(3, 7), Fraction(-5, 2)):
        for e in range(valuation, order):
            c = terms.get(e)
            value = 0 if c is None else Fraction(t.evaluate(c, {a: av}, mode="exact").value)
            assert value == coeff(e - valuation, av), (e, av)


def test_parametric_high_order_against_mpmath(pool, x):
    # The derivatives of exp(a sin x) are sums with many repeated terms (Bell-number growth).
    a = pool.symbol("a")
    terms = terms_of(t.series(t.exp(a * t.sin(x)), x, 0, 13), x)
    mpmath.mp.dps = 40
    av = Fraction(-4, 3)
    ref = mpmath.taylor(lambda z: mpmath.exp(mpmath.mpf(av.numerator) / av.denominator * mpmath.sin(z)), 0, 12)
    for e in range(13):
        c = terms.get(e)
        value = Fraction(0) if c is None else Fraction(t.evaluate(c, {a: av}, mode="exact").value)
        assert abs(mpmath.mpf(value.numerator) / value.denominator - ref[e]) < mpmath.mpf(10) ** -30, e


def test_expansion_about_another_point(pool, x):
    s = t.series(t.exp(x), x, 1, 3)
    h = x + pool.mul([pool.integer(-1), pool.integer(1)])
    assert pool.big_o(h ** 3) in s.expr.node()[1]
    assert str(s).endswith("O((x + (1 * -1))^3))")
    s2 = t.series(t.exp(x), x, pool.integer(0), 3)
    assert str(s2) == str(t.series(t.exp(x), x, 0, 3))


def test_polynomial_keeps_only_the_o_term(pool, x):
    s = t.series(x + 2, x, 0, 5)
    assert s.truncated() == pool.add([pool.mul([pool.integer(2), pool.integer(1)]), pool.mul([pool.integer(1), x])])
    assert t.series(x**7, x, 0, 3).truncated() == pool.integer(0)
    assert repr(t.series(x**7, x, 0, 3)) == "Series(O(x^3))"
    assert str(t.series(x**7, x, 0, 3)) == "O(x^3)"


def test_order_argument_checks(pool, x):
    with pytest.raises(ValueError) as info:
        t.series(x, x, 0, 1048577)
    assert str(info.value) == "series order must be at most 1048576 (got 1048577)"
    with pytest.raises(OverflowError):
        t.series(x, x, 0, -1)
    with pytest.raises(t.SeriesError) as info:
        t.series(x, x, 0, 0)
    assert info.value.code == "E-SERIES-002"
    assert str(info.value) == (
        "[E-SERIES-002] series order must be >= 1 and reachable: the expansion is not available at the order "
        "requested\nRemediation: pass order >= 1 (exclusive truncation degree in x); if the order was already "
        "positive the expansion exceeded the work ceiling \u2014 ask for a lower order, or simplify the expression "
        "so its derivatives close")
    with pytest.raises(t.PoolError):
        t.series(x, ExprPool().symbol("x"), 0, 3)


def test_indeterminate_coefficient(pool, x):
    with pytest.raises(t.SeriesError) as info:
        t.series(t.log(x), x, 0, 3)
    assert info.value.code == "E-SERIES-004"
    assert str(info.value).startswith("[E-SERIES-004] coefficient 0 of 3 is an indeterminate form (0/0, 1/0, log(0)")
    assert info.value.remediation.startswith("the expansion point is a branch point")


def test_branch_points_are_refused_not_given_a_false_remainder(pool, x):
    """sqrt(x) − sqrt(0) is not O(x), asin(x) − asin(1) ~ −sqrt(2(1 − x)) is not O(x − 1), and
    x^(7/3) is not O(x^3): the first Taylor coefficients are finite there but a later derivative
    is infinite. Where the remainder does hold (x^(7/3) = o(x^2)), the series is given."""
    for expr, point, order in [(t.sqrt(x), 0, 1), (t.asin(x), 1, 1), (x ** pool.rational(7, 3), 0, 3),
                               (x * t.log(x), 0, 1)]:
        with pytest.raises(t.SeriesError) as info:
            t.series(expr, x, point, order)
        assert info.value.code == "E-SERIES-004", str(expr)
    s = t.series(x ** pool.rational(7, 3), x, 0, 2)
    assert all(t.eval_expr(s.truncated(), {x: v}) == 0.0 for v in (1.0, 3.0))
    # |x^(7/3)| / x^2 → 0: the O-term is true.
    mpmath.mp.dps = 30
    assert all(mpmath.mpf(h) ** (mpmath.mpf(7) / 3) < mpmath.mpf(h) ** 2 for h in ("1e-3", "1e-6"))


def test_work_ceiling_and_budget(pool, x):
    a = pool.symbol("a")
    nested = t.sqrt(a + t.sqrt(a + t.sqrt(a + x)))
    with pytest.raises(t.SeriesError) as info:
        t.series(nested, x, 0, 60)
    assert info.value.code == "E-SERIES-003"
    assert "(internal work ceiling)" in str(info.value)
    t.push_budget(max_steps=300)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.series(nested, x, 0, 60)
    finally:
        t.pop_budget()
    assert info.value.code == "E-BUDGET-002"


def test_cancellation_reaches_python_as_a_budget_error(pool, x):
    a = pool.symbol("a")
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.series(t.exp(a * t.sin(x)), x, 0, 20)
    finally:
        t.clear_cancel()
    assert info.value.code == "E-BUDGET-003"
