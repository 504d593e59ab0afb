"""series and Series: coefficients against independent exact series arithmetic and mpmath,
Laurent retries, expansions about other points, the refusals and their exact texts."""
import contextlib
import math
import sys
import random
from fractions import Fraction

import mpmath
import pytest

import budgets
import talvoro as t
from stopwatch import Stopwatch
from cut_family import judge_series, mp_eval, random_series_cases
from mp_eval import mp_value
from test_budget import child_output, needs_address_space_limit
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


def stop_code(call, max_steps=None, cancel=False):
    """The code of the budget error that call() raises under a step budget or a pending
    cancellation."""
    if cancel:
        t.request_cancel()
    else:
        t.push_budget(max_steps=max_steps)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            call()
    finally:
        if cancel:
            t.clear_cancel()
        else:
            t.pop_budget()
    return info.value.code


def assert_series_stops(build, order, budget_ms, point=lambda p: p.integer(0)):
    """series(e, x, point, order) of e = build(pool, x), in a fresh pool, stops under the wall
    budget within its bound (budgets.assert_stops: a call that answers first runs again, in a
    new pool, under a fifth of its own time). The pool, x and e of the stopped run, whose state
    the caller may go on to check."""
    made = []

    def make():
        p = ExprPool()
        x = p.symbol("x")
        e, at = build(p, x), point(p)
        made.append((p, x, e))
        return lambda: t.series(e, x, at, order)

    budgets.assert_stops(make(), budget_ms, remake=make)
    return made[-1]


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
    # a polynomial written with an x^0 term, times log(1 + 10^300·x) = Σ (-1)^(k+1) (10^300 x)^k / k, to
    # order 220 (refused at an internal work ceiling while x^0 was not read as the constant 1)
    ("x^0 term", lambda x: (x**0 + 3 * x + 5 * x**2) * t.log(1 + 10**300 * x), 220,
     lambda n: laurent(0, ps_mul([1, 3, 5] + [0] * n,
                                 [0] + [Fraction((-1) ** (k + 1) * 10 ** (300 * k), k) for k in range(1, n)], n))),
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


def test_a_jump_at_the_point_is_refused_and_one_branch_on_both_sides_is_expanded(pool, x):
    # atan2(−x², −1) is −π + x² + O(x⁴) for every x ≠ 0 (π only at 0); atan2(x, −1) and
    # log(−1 + i·x) jump at 0, so no series holds on both sides; log(−1 − i·x²) sees the branch
    # below the cut on both sides: −iπ + i·x² + O(x⁴), and asin(2 + i·x²) the branch above
    # (1, ∞) on both sides (each equal to the function for x ≠ 0 only). Checked against mpmath
    # at ±10^-3.
    I = pool.imaginary_unit()
    expanded = [
        (t.atan2(-(x**2), pool.integer(-1)), lambda v: mpmath.atan2(-v**2, -1)),
        (t.log(-1 - I * x**2), lambda v: mpmath.log(-1 - 1j * v**2)),
        (t.sqrt(-4 - I * t.sin(x) ** 2), lambda v: mpmath.sqrt(-4 - 1j * mpmath.sin(v) ** 2)),
        # along the cut, and onto it from its side of continuity: the principal branch, iπ + x² + ...
        (t.log(-1 - x**2), lambda v: mpmath.log(-1 - v**2)),
        (t.sqrt(-1 - x**2 * t.exp(x)), lambda v: mpmath.sqrt(-1 - v**2 * mpmath.exp(v))),
        (t.asin(2 + I * x**2), lambda v: mpmath.asin(2 + 1j * v**2)),
    ]
    for e, ref in expanded:
        s = t.series(e, x, pool.integer(0), 4)
        for v in (mpmath.mpf("1e-3"), mpmath.mpf("-1e-3")):
            assert abs(mp_eval(s.truncated(), {"x": v}) - ref(v)) < mpmath.mpf(10) ** -10, (str(e), str(s))
    for e, name in [(t.atan2(x, pool.integer(-1)), "atan2"), (t.log(-1 + I * x), "log"),
                    (t.atan(2 * I + x), "atan"), (t.asin(2 + I * x**3), "asin")]:
        with pytest.raises(t.SeriesError) as info:
            t.series(e, x, pool.integer(0), 4)
        assert info.value.code == "E-SERIES-004"
        assert "jumps at x = 0" in str(info.value) and f"of {name}" in str(info.value), str(info.value)


def test_acosh_along_its_cut_with_a_parameter_expands_on_either_part(pool, x):
    # acosh(u₀(a) + g(x)) with u₀ < 1 real: along the cut, where acosh is its principal branch on
    # (−1, 1) and below −1 alike. Where u₀ lies against −1 depends on a; it was refused as "which
    # part of the cut it reaches cannot be decided". The expansion holds at every a that keeps
    # u₀ off ±1, on both parts: checked against mpmath at x = ±10⁻³.
    a = pool.symbol("a", t.Domain.Real)
    for e, ref in [
        (t.acosh(-1 - a**2 + x), lambda v, av: mpmath.acosh(-1 - av**2 + v)),
        (t.acosh(2 * a - 3 * a**2 + x), lambda v, av: mpmath.acosh(2 * av - 3 * av**2 + v)),
        (t.acosh(-1 - a**2 - x**2), lambda v, av: mpmath.acosh(-1 - av**2 - v**2)),
    ]:
        s = t.series(e, x, pool.integer(0), 3)
        for av in ("0.37", "-0.61", "1.7", "-2.3", "0.8"):
            for v in (mpmath.mpf("1e-3"), mpmath.mpf("-1e-3")):
                with mpmath.workdps(40):
                    env = {"x": v, "a": mpmath.mpf(av)}
                    assert abs(mp_eval(s.truncated(), env) - ref(v, env["a"])) < mpmath.mpf(10) ** -7, (str(e), av, str(s))


@pytest.mark.parametrize("seed", [21, 22])
def test_random_functions_on_their_cuts_expand_only_where_continuous(pool, x, seed):
    # Arguments reaching a cut at 0 from one side, from both sides or along it, and atan2 on its
    # jump: every series returned agrees with the function at x = ±10^-4 to its order.
    for label, e, ref in random_series_cases(pool, x, 40, seed):
        try:
            s = t.series(e, x, pool.integer(0), 4)
        except t.SeriesError as err:
            assert err.code in ("E-SERIES-004", "E-SERIES-001"), (label, str(err))
            continue
        assert judge_series(x, s.truncated(), ref, 4) != "wrong", (label, str(s))


def test_work_ceiling_and_budget(pool, x):
    a = pool.symbol("a")
    nested = t.sqrt(a + t.sqrt(a + t.sqrt(a + x)))
    with pytest.raises(t.SeriesError) as info:
        t.series(nested, x, 0, 60)
    assert info.value.code == "E-SERIES-003"
    assert "(internal work ceiling)" in str(info.value)
    assert stop_code(lambda: t.series(nested, x, 0, 60), max_steps=300) == "E-BUDGET-002"


# A child with a 4 GiB address space and no budget: the derivatives of erf(x²) are sums of
# thousands of equal terms, few nodes but gigabytes; the expansion stops at its work ceiling,
# which counts the bytes of the nodes as well as their number.
_SWELLING_SERIES_CHILD = """
import resource
import talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
x = p.symbol("x")
e = x**-4 - talvoro.sqrt(p.symbol("pi")) * talvoro.erf(x**2) / (2 * x**6)
try:
    talvoro.series(e, x, p.integer(0), 32)
    print("answered")
except talvoro.SeriesError as err:
    print(err.code)
except Exception as err:
    print("other", type(err).__name__)
"""


@needs_address_space_limit
def test_swelling_derivatives_stop_at_the_work_ceiling_without_a_budget():
    assert child_output(_SWELLING_SERIES_CHILD, 300) == ["E-SERIES-003"]


# Exact constant powers in an expansion: (2⁶⁴)^(10⁹) has 6.4·10¹⁰ bits, which GMP would abort
# the process trying to form; it is a budget refusal naming its size, with or without a budget.
_HUGE_CONSTANT_POWER_CHILD = """
import resource
import talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
x = p.symbol("x")
big = p.integer(2**64) ** p.integer(10**9)
for e in (big + talvoro.tan(p.integer(2)), (p.integer(4) + big) * talvoro.exp(x), big ** p.rational(1, 2) * x):
    try:
        talvoro.series(e, x, p.integer(0), 4)
        print("answered")
    except talvoro.BudgetExceededError as err:
        print(err.code in ("E-BUDGET-005", "E-BUDGET-006") and "bytes" in str(err))
"""


@needs_address_space_limit
def test_huge_exact_constant_powers_are_refused_before_they_are_formed():
    assert child_output(_HUGE_CONSTANT_POWER_CHILD, 120) == ["True"] * 3


@pytest.mark.serial
def test_a_long_exact_constant_power_is_estimated_against_the_wall_budget():
    # 3^(10⁸) has 1.6·10⁸ bits, formed by GMP in one call.
    assert_series_stops(lambda p, x: p.integer(3) ** p.integer(10**8) * t.sin(x), 4, 50)


# Powers (b + x)^e of a rational b with an exponent of hundreds of thousands (as (x + 1)^(10^6)
# about x = 1/2): the constant b^e of up to 1.6 Mbit is formed by squarings with checkpoints
# between them. Against the binomial theorem in exact rationals, (b + x)^e = Σ binomial(e, k)·
# b^(e − k)·x^k, and for e = −m, Σ (−1)^k·binomial(m + k − 1, k)·b^(−m − k)·x^k; odd bases and
# bases with a power of 2.
@pytest.mark.parametrize("b, e, order", [
    (Fraction(3, 2), 10**6, 4),
    (Fraction(3, 2), -(2 * 10**5 + 3), 3),
    (Fraction(4), 3 * 10**5 + 1, 3),
    (Fraction(6), -(10**5 + 7), 3),
    (Fraction(41, 21), 2 * 10**5 + 9, 3),
], ids=["3/2 to 10^6", "3/2 to a negative power", "4 to a power", "6 to a negative power", "41/21 to a power"])
def test_huge_powers_of_a_constant_plus_x_against_the_binomial_theorem(pool, x, b, e, order):
    s = t.series((pool.rational(b.numerator, b.denominator) + x) ** pool.integer(e), x, pool.integer(0), order)
    got = {k: exact(v) for k, v in terms_of(s, x).items()}
    if e > 0:
        want = [math.comb(e, k) * b ** (e - k) for k in range(order)]
    else:
        want = [(-1) ** k * math.comb(-e + k - 1, k) * b ** (e - k) for k in range(order)]
    assert [Fraction(got.get(k, 0)) for k in range(order)] == want


# Coefficients that grow by a large constant at every degree: coefficient k of sin(c·x) with c of
# 3 000 digits has 10 000·k bits, and the series to 500 terms 1.3 GB of them, formed by one FLINT
# call that no checkpoint reaches (it ran 2.2 to 2.8 s under 200 ms); log(1 + x^1000) about 1/2,
# whose derivatives fold sums of thousands of large fractions in one rule application (0.8 s
# under 200 ms). Each must stop within 2·budget + 0.1 s.
@pytest.mark.serial
@pytest.mark.parametrize("budget_ms, build, point, order", [
    (200, lambda p, x: t.sin(p.integer(10**3000 + 7) * x), 0, 500),
    (100, lambda p, x: t.log(x**1000000 + 1) * t.sin(p.integer(10**1000 + 7) * x), 0, 1000),
    (100, lambda p, x: t.log(x**1000000 + 1) * t.sin(p.integer(10**300 + 7) * x), 0, 2000),
    (100, lambda p, x: t.exp(x * (1 + p.integer(10**1000 + 7) * x) ** p.rational(-1, 3)), 0, 1000),
    (200, lambda p, x: t.log(1 + x**1000), Fraction(1, 2), 2000),
], ids=["sin 3000 digits", "log*sin 1000 digits", "log*sin 300 digits",
        "exp of a root", "log at 1/2"])
def test_series_with_growing_coefficients_stop_within_their_budget(budget_ms, build, point, order):
    point = Fraction(point)
    at = (lambda p: p.integer(point.numerator)) if point.denominator == 1 else (
        lambda p: p.rational(point.numerator, point.denominator))
    assert_series_stops(build, order, budget_ms, at)


def test_growing_coefficients_answered_under_a_budget_are_exact(pool, x):
    # Under a wall budget the exact route times shorter runs of each series call before the
    # whole: what it answers is the series itself. sin(c·x) = Σ (−1)^j c^(2j+1) x^(2j+1)/(2j+1)!,
    # and (1 + c·x)^(−3) = Σ C(k + 2, 2)(−c)^k x^k.
    c = 10**40 + 7
    with budgets.budget(wall_ms=60000):
        s1 = t.series(t.sin(pool.integer(c) * x), x, pool.integer(0), 120)
        s2 = t.series((1 + pool.integer(c) * x) ** -3, x, pool.integer(0), 120)
    got1 = {k: exact(v) for k, v in terms_of(s1, x).items()}
    assert got1 == {2 * j + 1: Fraction((-1) ** j * c ** (2 * j + 1), factorial(2 * j + 1)) for j in range(60)}
    got2 = {k: exact(v) for k, v in terms_of(s2, x).items()}
    assert got2 == {k: Fraction((k + 2) * (k + 1) // 2 * (-c) ** k) for k in range(120)}


def _integral(d):
    """The series whose derivative is d, with constant term 0."""
    return [Fraction(0)] + [c / (k + 1) for k, c in enumerate(d)]


def _riccati(n, sign):
    """tan (sign 1) or tanh (sign −1) from y' = 1 + sign·y², y(0) = 0, coefficient by coefficient."""
    y = [Fraction(0)] * n
    for k in range(n - 1):
        square = sum(y[i] * y[k - i] for i in range(k + 1))
        y[k + 1] = (Fraction(k == 0) + sign * square) / (k + 1)
    return y


def _inverse_sqrt_of_one_plus(n, sign):
    """(1 + sign·x²)^(−1/2) to n terms from the binomial recurrence b_(j+1) = −b_j·(j + 1/2)/(j + 1)."""
    out, b = [Fraction(0)] * n, Fraction(1)
    for j in range(0, (n + 1) // 2):
        out[2 * j] = b * sign**j
        b = -b * (j + Fraction(1, 2)) / (j + 1)
    return out


# Taylor coefficients at 0 of f(z), n of them, for the functions whose series of c·x^s the
# expansion forms coefficient by coefficient (log of 1 + c·x^s).
MONOMIAL_FUNCTIONS = {
    "exp": (t.exp, exp_ps),
    "sin": (t.sin, sin_ps),
    "cos": (t.cos, cos_ps),
    "sinh": (t.sinh, lambda n: [Fraction(k % 2, factorial(k)) for k in range(n)]),
    "cosh": (t.cosh, lambda n: [Fraction(1 - k % 2, factorial(k)) for k in range(n)]),
    "atan": (t.atan, lambda n: _integral(ps_inv([1, 0, 1], n))[:n]),
    "atanh": (t.atanh, lambda n: _integral(ps_inv([1, 0, -1], n))[:n]),
    "asin": (t.asin, lambda n: _integral(_inverse_sqrt_of_one_plus(n, -1))[:n]),
    "asinh": (t.asinh, lambda n: _integral(_inverse_sqrt_of_one_plus(n, 1))[:n]),
    "tan": (t.tan, lambda n: _riccati(n, 1)),
    "tanh": (t.tanh, lambda n: _riccati(n, -1)),
    "log": (lambda z: t.log(1 + z), lambda n: [Fraction(0)] + [Fraction((-1) ** (k + 1), k) for k in range(1, n)]),
}


@pytest.mark.parametrize("name", sorted(MONOMIAL_FUNCTIONS))
def test_functions_of_a_multiple_of_a_power_against_their_taylor_coefficients(pool, x, name):
    # f(c·x^s) has coefficient a_k·c^k at x^(k·s): integers c of one digit to hundreds (formed
    # coefficient by coefficient), a rational c (by FLINT's series), truncations inside the first
    # term, at its edge and past many terms.
    f, taylor = MONOMIAL_FUNCTIONS[name]
    for c in (1, -1, 2, -(3**200), 10**40 + 7, Fraction(-3, 2)):
        cz = pool.rational(c.numerator, c.denominator) if isinstance(c, Fraction) else pool.integer(c)
        for s in (1, 2, 3):
            for order in (1, s, s + 1, 37):
                got = {e: exact(v) for e, v in terms_of(t.series(f(cz * x**s), x, pool.integer(0), order), x).items()}
                a = taylor((order - 1) // s + 1)
                want = {k * s: a[k] * Fraction(c) ** k for k in range(len(a)) if a[k] and k * s < order}
                assert {e: v for e, v in got.items() if v} == want, (name, c, s, order)


def test_a_function_of_a_huge_multiple_is_exact_at_high_order(pool, x):
    # atan(c·x) and exp(c·x) with c of 1 001 digits to 200 terms: coefficients of up to 660 000
    # bits, formed one by one with a checkpoint between them, against a_k·c^k at a few k.
    c = -(10**1000 + 7)
    for f, a in ((t.atan, lambda k: Fraction((-1) ** (k // 2), k) if k % 2 else 0),
                 (t.exp, lambda k: Fraction(1, factorial(k)))):
        got = terms_of(t.series(f(pool.integer(c) * x), x, pool.integer(0), 200), x)
        for k in (0, 1, 2, 99, 198, 199):
            assert exact(got[k]) == a(k) * Fraction(c) ** k if a(k) else k not in got


# exp of an argument of few terms, log and powers of a base of few terms and products of exp and
# powers are formed by the coefficient recurrences of their differential equations (f' = a'·f,
# u·f' = u', u·f' = r·u'·f), with checkpoints in them. Their coefficients against python-flint's
# exp and log series (Newton's iteration): seeded sparse arguments of 1 to 24 terms (past the recurrence's reach too), integer
# coefficients of a few and of 70 bits, rational ones with small and 60-bit denominators, terms
# past the order, orders of 2 to 150.
def _sparse_argument(rng, constant):
    terms = rng.choice([1, 2, 5, 12, 13, 24])
    den = rng.choice([1, 1, 7, 3**38])
    top = rng.choice([8, 2**70])
    coeffs = {0: Fraction(constant)}
    for _ in range(terms):
        coeffs[rng.randint(1, 60)] = Fraction(rng.choice([-1, 1]) * rng.randint(1, top), rng.randint(1, den))
    return coeffs


def _as_expr(pool, x, coeffs):
    e = pool.integer(0)
    for k, c in sorted(coeffs.items()):
        if c:
            e = e + pool.rational(c.numerator, c.denominator) * (x**k if k else pool.integer(1))
    return e


def _fmpq_series(coeffs, n):
    """The series of python-flint; its operations keep at most ctx.cap terms (10 by default)."""
    import flint
    flint.ctx.cap = max(flint.ctx.cap, n)
    return flint.fmpq_series([flint.fmpq(coeffs.get(k, 0).numerator, coeffs.get(k, 0).denominator)
                              for k in range(n)], prec=n)


def _flint_power(coeffs, r, n):
    """c0^r·exp(r·log(u/c0)) by python-flint, c0^r rational (the positive root)."""
    import flint
    c0 = coeffs[0]
    root = Fraction(round(c0.numerator ** (1 / r.denominator)), round(c0.denominator ** (1 / r.denominator))) ** r.numerator
    assert root ** r.denominator == c0 ** r.numerator
    u = _fmpq_series({k: c / c0 for k, c in coeffs.items()}, n)
    return (u.log() * flint.fmpq(r.numerator, r.denominator)).exp() * flint.fmpq(root.numerator, root.denominator)


def _coefficients(series, n):
    cs = series.coeffs()
    return [Fraction(int(cs[k].p), int(cs[k].q)) if k < len(cs) else Fraction(0) for k in range(n)]


def _series_coefficients(pool, x, e, n):
    got = {k: exact(v) for k, v in terms_of(t.series(e, x, pool.integer(0), n), x).items()}
    return [Fraction(got.get(k, 0)) for k in range(n)]


_SHORT_POWERS = [(Fraction(1, 2), [1, 4, Fraction(9, 4)]), (Fraction(-1, 2), [1, Fraction(1, 16)]),
                 (Fraction(1, 3), [1, 8, Fraction(27, 8)]), (Fraction(-5, 3), [1, Fraction(1, 27)]),
                 (Fraction(7, 2), [1, 4]), (Fraction(-5, 2), [1, Fraction(4, 9)])]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_exp_and_powers_of_few_terms_against_python_flint(pool, x, seed):
    rng = __import__("random").Random(seed)
    for _ in range(6):
        n = rng.choice([2, 3, 40, 150])
        g = _sparse_argument(rng, 0)
        want = _coefficients(_fmpq_series(g, n).exp(), n)
        assert _series_coefficients(pool, x, t.exp(_as_expr(pool, x, g)), n) == want, ("exp", g, n)
        u = _sparse_argument(rng, 1)
        want = _coefficients(_fmpq_series(u, n).log(), n)
        assert _series_coefficients(pool, x, t.log(_as_expr(pool, x, u)), n) == want, ("log", u, n)
        r, constants = rng.choice(_SHORT_POWERS)
        u = _sparse_argument(rng, rng.choice(constants))
        want = _coefficients(_flint_power(u, r, n), n)
        base = _as_expr(pool, x, u)
        got = _series_coefficients(pool, x, base ** pool.rational(r.numerator, r.denominator), n)
        assert got == want, ("power", u, r, n)


@pytest.mark.parametrize("seed", [1, 2])
def test_products_of_exp_and_powers_of_few_terms_against_python_flint(pool, x, seed):
    # exp(g₁)·u^r, exp(g₁)·exp(g₂) and u₁^r₁·u₂^r₂: one recurrence of the product's equation.
    rng = __import__("random").Random(seed)
    for _ in range(4):
        n = rng.choice([3, 50, 200])
        g1, g2 = _sparse_argument(rng, 0), _sparse_argument(rng, 0)
        (r1, c1), (r2, c2) = [(r, rng.choice(cs)) for r, cs in rng.sample(_SHORT_POWERS, 2)]
        u1, u2 = _sparse_argument(rng, c1), _sparse_argument(rng, c2)
        p1 = _as_expr(pool, x, u1) ** pool.rational(r1.numerator, r1.denominator)
        p2 = _as_expr(pool, x, u2) ** pool.rational(r2.numerator, r2.denominator)
        e1, e2 = t.exp(_as_expr(pool, x, g1)), t.exp(_as_expr(pool, x, g2))
        for e, want in ((e1 * p1, _fmpq_series(g1, n).exp() * _flint_power(u1, r1, n)),
                        (e1 * e2, (_fmpq_series(g1, n) + _fmpq_series(g2, n)).exp()),
                        (p1 * p2, _flint_power(u1, r1, n) * _flint_power(u2, r2, n))):
            assert _series_coefficients(pool, x, e, n) == _coefficients(want, n), (str(e)[:200], n)


# A stop inside the recurrence leaves nothing half-formed behind: the same expression answers
# afterwards at a lower order with the exact coefficients.
@pytest.mark.serial
@pytest.mark.parametrize("budget_ms, build, order, reference", [
    (100, lambda p, x: t.exp(x * (1 + x + p.integer(10**1000 + 7) * x**2)), 2000,
     lambda n: _fmpq_series({1: Fraction(1), 2: Fraction(1), 3: Fraction(10**1000 + 7)}, n).exp()),
    (50, lambda p, x: (1 - 2 * x - x**2) ** p.rational(1, 3) * t.exp(x * (1 + p.integer(10**600 + 3) * x**3)), 3000,
     lambda n: _flint_power({0: Fraction(1), 1: Fraction(-2), 2: Fraction(-1)}, Fraction(1, 3), n)
     * _fmpq_series({1: Fraction(1), 4: Fraction(10**600 + 3)}, n).exp()),
], ids=["exp of a short polynomial", "root times exp"])
def test_recurrences_of_few_terms_stop_within_their_budget(budget_ms, build, order, reference):
    pool, x, e = assert_series_stops(build, order, budget_ms)
    assert _series_coefficients(pool, x, e, 40) == _coefficients(reference(40), 40)

# A series of large coefficients times a polynomial of few small ones is formed coefficient by
# coefficient (the packed product widens the small coefficients to the large ones' width). Both
# orders of the factors, a polynomial with zero coefficients and one of one term, against the
# product of the exact series by python-flint.
@pytest.mark.parametrize("digits, order", [(3000, 50), (300, 150)])
def test_a_series_of_large_coefficients_times_a_short_polynomial(pool, x, digits, order):
    import flint
    rng = __import__("random").Random(digits)
    c = 10**digits + 7
    exp_cx = flint.fmpq_poly([flint.fmpq(c**k, factorial(k)) for k in range(order)])
    dense = [rng.choice([0, rng.randint(-(2**60), 2**60)]) for _ in range(21)]
    for coeffs in (dense, [0] * 7 + [rng.randint(1, 2**60)]):
        poly = _as_expr(pool, x, {k: Fraction(v) for k, v in enumerate(coeffs)})
        want = exp_cx * flint.fmpq_poly(coeffs)
        want = [Fraction(int(want[k].p), int(want[k].q)) for k in range(order)]
        series = t.exp(pool.integer(c) * x)
        for e in (series * poly, poly * series):
            assert _series_coefficients(pool, x, e, order) == want, (digits, coeffs[:3])

# exp of an argument of many terms goes by Newton's iteration in polled steps (products by
# pieces, lowest terms and integrals in polled passes), from the first terms by the basecase
# recurrence (up to about 20 + 1000/√(bits of the argument's denominator) terms). Its
# coefficients against python-flint's exp series: seeded dense arguments with integer
# coefficients of a few bits and of 300 bits, coefficients growing like c^k/k (c of 95 digits,
# the series of x·log(1 + c·x)), rational ones with small and with 60-bit denominators, zero
# coefficients among them; orders from 1 to 400, below and past the argument's length, so that
# the basecase alone, one Newton step and several are met.
def _dense_argument(rng, kind, terms):
    c = 10**95 + rng.randint(1, 99)
    coeffs = {}
    for k in range(1, terms + 1):
        if rng.random() < 0.15:
            continue
        sign = rng.choice([-1, 1])
        if kind == "small":
            coeffs[k] = Fraction(sign * rng.randint(1, 9))
        elif kind == "wide":
            coeffs[k] = Fraction(sign * rng.randint(1, 2**300))
        elif kind == "growing":
            coeffs[k] = Fraction(sign * c ** (k - 1), k - 1) if k > 1 else Fraction(0)
        elif kind == "rational":
            coeffs[k] = Fraction(sign * rng.randint(1, 50), rng.randint(1, 30))
        else:
            coeffs[k] = Fraction(sign * rng.randint(1, 2**40), rng.randint(1, 2**60))
    return coeffs


@pytest.mark.parametrize("kind, terms, n", [
    ("small", 60, 2), ("small", 400, 400), ("wide", 40, 60), ("rational", 30, 1), ("rational", 60, 400),
    ("rational", 400, 250), ("wide denominators", 30, 26), ("wide denominators", 120, 130),
    ("wide denominators", 40, 300), ("growing", 200, 200), ("growing", 60, 150), ("wide", 200, 120),
])
def test_exp_of_dense_arguments_against_python_flint(pool, x, kind, terms, n):
    g = _dense_argument(random.Random(f"{kind} {terms} {n}"), kind, terms)
    want = _coefficients(_fmpq_series(g, n).exp(), n)
    assert _series_coefficients(pool, x, t.exp(_as_expr(pool, x, g)), n) == want


# Products of two series whose coefficients grow with their index (c^k with c of 95 and 300
# digits), each formed by Newton's iteration (tan, exp of x·log(1 + c·x)), so that the product
# is a truncated product of the two: it packs the coefficients at the width those below the
# truncation need, narrower than the widest of the whole product. Against the products of the
# exact series by python-flint: growing at the same and at different rates, with signs and zero
# coefficients (tan).
@pytest.mark.parametrize("case, n", [("tan·tan", 80), ("tan·explog", 90), ("explog·explog", 80)])
def test_products_of_series_with_growing_coefficients_against_python_flint(pool, x, case, n):
    import flint
    c1, c2 = 10**300 + 7, -(10**95 + 31)
    flint.ctx.cap = max(flint.ctx.cap, n)
    X = flint.fmpq_series([0, 1], prec=n)

    def explog(c):
        return t.exp(x * t.log(1 + pool.integer(c) * x)), (X * (1 + c * X).log()).exp()

    (e1, s1), (e2, s2) = {
        "tan·tan": ((t.tan(pool.integer(c1) * x), (c1 * X).tan()), (t.tan(pool.integer(c2) * x), (c2 * X).tan())),
        "tan·explog": ((t.tan(pool.integer(c2) * x), (c2 * X).tan()), explog(c2)),
        "explog·explog": (explog(c2), explog(-c1)),
    }[case]
    assert _series_coefficients(pool, x, e1 * e2, n) == _coefficients(s1 * s2, n)


# A product of two long series of coefficients of thousands of bits (log(1 − 7x + x² − 2x³) over
# a common denominator of lcm(1 … n), 1/(3 + x − 2x² + 5x³) over 3^n; 2 000 terms each) is one
# FLINT call of about 0.1–0.25 s; under a wall limit it is formed by the transform in steps. Its
# coefficients under an ample budget against python-flint's, and a stop inside it within
# 2 × budget + 100 ms, the same expression answering afterwards at a lower order.
def _log_over_cubic(pool, x):
    import flint
    e = t.log(1 + x * (-7 + x - 2 * x**2)) * (3 + x - 2 * x**2 + 5 * x**3) ** pool.integer(-1)

    def want(n):
        flint.ctx.cap = max(flint.ctx.cap, n)
        X = flint.fmpq_series([0, 1], prec=n)
        return _coefficients((1 + X * (-7 + X - 2 * X**2)).log() * (3 + X - 2 * X**2 + 5 * X**3).inv(), n)

    return e, want


def test_a_long_product_of_series_under_a_budget_against_python_flint(pool, x):
    e, want = _log_over_cubic(pool, x)
    with budgets.budget(wall_ms=120000):
        got = _series_coefficients(pool, x, e, 2000)
    assert got == want(2000)


@pytest.mark.serial
def test_a_long_product_of_series_stops_within_its_budget():
    pool, x, e = assert_series_stops(lambda p, x: _log_over_cubic(p, x)[0], 2000, 300)
    _, want = _log_over_cubic(pool, x)
    assert _series_coefficients(pool, x, e, 300) == want(300)


# exp(x·log(1 + c·x))·(−9 − 4x + 3x²) with c = 10^95 + 24, to 200 terms: the coefficients grow by
# about 316 bits a degree, and the Newton steps of the exponential multiply the windows of series
# packed into integers of up to 13 Mbit (FLINT's one integer product: 50–90 ms); under a wall limit
# those integer products go in steps. Its coefficients under an ample budget against
# python-flint's, and stops inside the steps within 2 × budget + 100 ms, the same expression
# answering afterwards.
def _exp_of_log_of_huge_linear(pool, x):
    import flint
    c = 10**95 + 24
    e = t.exp(x * t.log(pool.integer(c) * x + 1)) * (-9 - 4 * x + 3 * x**2)

    def want(n):
        flint.ctx.cap = max(flint.ctx.cap, n)
        X = flint.fmpq_series([0, 1], prec=n)
        return _coefficients((X * (1 + c * X).log()).exp() * (-9 - 4 * X + 3 * X**2), n)

    return e, want


@pytest.mark.parametrize("n", [60, 200])
def test_exp_of_a_log_with_a_huge_constant_under_a_budget_against_python_flint(pool, x, n):
    e, want = _exp_of_log_of_huge_linear(pool, x)
    with budgets.budget(wall_ms=120000):
        got = _series_coefficients(pool, x, e, n)
    assert got == want(n)


@pytest.mark.serial
@pytest.mark.parametrize("budget_ms", [60, 150])
def test_exp_of_a_log_with_a_huge_constant_stops_within_its_budget(budget_ms):
    # About half of the call goes to the integer products of its last Newton steps.
    pool, x, e = assert_series_stops(lambda p, x: _exp_of_log_of_huge_linear(p, x)[0], 200, budget_ms)
    _, want = _exp_of_log_of_huge_linear(pool, x)
    with budgets.budget(wall_ms=120000):
        got = _series_coefficients(pool, x, e, 200)
    assert got == want(200)


# Negative integer powers of a series of several terms: the power, then its inverse by Newton's
# iteration in polled steps (from FLINT's inverse to 24 terms). Against python-flint's inverse:
# the same seeded arguments with constant terms 1, −1, 3 and 2/7, powers −1 and −3, orders
# from 1 to 400.
@pytest.mark.parametrize("kind, terms, n, constant, power", [
    ("small", 60, 400, 1, -1), ("small", 5, 300, -1, -1), ("wide", 40, 120, 3, -1), ("rational", 30, 1, 1, -1),
    ("rational", 60, 25, Fraction(2, 7), -1), ("rational", 400, 250, 3, -3), ("wide denominators", 120, 130, 1, -1),
    ("growing", 200, 200, 1, -1), ("growing", 60, 90, -1, -3), ("small", 3, 49, Fraction(2, 7), -3),
])
def test_negative_powers_of_series_against_python_flint(pool, x, kind, terms, n, constant, power):
    u = _dense_argument(random.Random(f"{kind} {terms} {n} inverse"), kind, terms)
    u[0] = Fraction(constant)
    inverse = _fmpq_series(u, n).inv()
    want = inverse
    for _ in range(-power - 1):
        want = want * inverse
    got = _series_coefficients(pool, x, _as_expr(pool, x, u) ** pool.integer(power), n)
    assert got == _coefficients(want, n)


# log of a series of many terms with constant term 1: the integral of u′/u, the inverse by the
# same polled iteration. Against python-flint's log series, orders 2 to 400.
@pytest.mark.parametrize("kind, terms, n", [
    ("small", 60, 2), ("small", 400, 400), ("wide", 40, 120), ("rational", 60, 30), ("rational", 400, 250),
    ("wide denominators", 120, 130), ("growing", 200, 200),
])
def test_log_of_dense_series_against_python_flint(pool, x, kind, terms, n):
    u = _dense_argument(random.Random(f"{kind} {terms} {n} log"), kind, terms)
    u[0] = Fraction(1)
    want = _coefficients(_fmpq_series(u, n).log(), n)
    assert _series_coefficients(pool, x, t.log(_as_expr(pool, x, u)), n) == want


# A stop inside the Newton iteration of exp (its products run between checkpoints) gives the
# budget error, and nothing half-formed is left behind: the same expression answers afterwards
# with the exact coefficients. exp of a degree-60 polynomial of small fractions to 1000 terms;
# its longest product is about a sixth of the call.
@pytest.mark.serial
def test_exp_of_a_dense_argument_stops_within_its_budget():
    rng = random.Random(7)
    g = {k: Fraction(rng.randint(-50, 50), rng.randint(1, 30)) for k in range(1, 61)}
    pool, x, e = assert_series_stops(lambda p, x: t.exp(_as_expr(p, x, g)), 1000, 100)
    n = 120
    assert _series_coefficients(pool, x, e, n) == _coefficients(_fmpq_series(g, n).exp(), n)


# Under a wall limit, the series functions of a long or wide argument (sin, cos, tan, atan,
# atanh, asin, asinh, sinh, cosh, tanh, roots and powers of a series) are formed in polled steps:
# sin and cos by Newton's iteration on exp(i·h), the others from them, from exp, log and the
# inverse by Newton's iteration, and from polled products. Their coefficients against
# python-flint's series of the same function, under an ample budget and without one: seeded
# dense arguments (integer and rational, coefficients growing with their index), c·x and
# c·x + d·x² with rational c of 10 to 10 000 bits, arguments of one and two terms, orders of 1,
# 2 and 3 beside orders past the iteration's first steps.
_SERIES_FUNCTIONS = ["sin", "cos", "tan", "atan", "atanh", "asin", "asinh", "sinh", "cosh", "tanh"]


def _wide_rational(rng, bits):
    return Fraction(rng.choice([-1, 1]) * rng.randint(2 ** (bits - 1), 2**bits), rng.randint(2 ** (bits - 1), 2**bits))


def _argument(rng, kind, n):
    if kind.startswith("c·x of "):
        return {1: _wide_rational(rng, int(kind.split()[-2]))}
    if kind.startswith("c·x + d·x² of "):
        bits = int(kind.split()[-2])
        return {1: _wide_rational(rng, bits), 2: _wide_rational(rng, bits)}
    return _dense_argument(rng, kind, n)


def _under_ample_budget(call):
    with budgets.budget(wall_ms=600000):
        return call()


@pytest.mark.parametrize("kind, n", [
    ("small", 200), ("rational", 130), ("wide", 60), ("growing", 70), ("wide denominators", 50),
    ("c·x of 10 bits", 300), ("c·x of 1000 bits", 60), ("c·x of 10000 bits", 16), ("c·x + d·x² of 10 bits", 150),
    ("c·x + d·x² of 1000 bits", 30), ("small", 1), ("rational", 2), ("c·x of 30 bits", 3),
])
def test_series_functions_under_a_wall_limit_against_python_flint(pool, x, kind, n):
    for name in _SERIES_FUNCTIONS:
        g = _argument(random.Random(f"{kind} {n} {name}"), kind, n)
        want = _coefficients(getattr(_fmpq_series(g, n), name)(), n)
        e = getattr(t, name)(_as_expr(pool, x, g))
        assert _under_ample_budget(lambda: _series_coefficients(pool, x, e, n)) == want, (name, kind, n)
        assert _series_coefficients(pool, x, e, n) == want, (name, kind, n)


# Roots and powers of a series u with u(0) = 1 the same way: 1/√u by Newton's iteration, √u as
# u/√u, other fractional powers as exp(r·log u), integer powers by polled squarings; bases of
# many terms and 1 + c·x with rational c of 10 to 10 000 bits.
@pytest.mark.parametrize("kind, n", [
    ("small", 200), ("rational", 130), ("wide", 60), ("growing", 70), ("c·x of 10 bits", 300),
    ("c·x of 1000 bits", 60), ("c·x of 10000 bits", 16), ("small", 2),
])
def test_powers_of_series_under_a_wall_limit_against_python_flint(pool, x, kind, n):
    for r in (Fraction(1, 2), Fraction(-1, 2), Fraction(1, 3), Fraction(-5, 2), Fraction(3), Fraction(500), Fraction(-3)):
        u = _argument(random.Random(f"{kind} {n} {r}"), kind, n)
        u[0] = Fraction(1)
        if r.denominator == 1:
            s = _fmpq_series(u, n)
            want = s ** int(r) if r > 0 else (s ** -int(r)).inv()
        else:
            want = _flint_power(u, r, n)
        e = _as_expr(pool, x, u) ** pool.rational(r.numerator, r.denominator)
        got = _under_ample_budget(lambda: _series_coefficients(pool, x, e, n))
        assert got == _coefficients(want, n), (r, kind, n)


# tan(c·x) and tanh(c·x) with an integer c: the series of tan(x) (or tanh(x)) as sin(x)/cos(x)
# under a wall limit, then times the powers of c.
@pytest.mark.parametrize("name, c, n", [("tan", 3, 400), ("tanh", -7, 300), ("tan", 10**30 + 7, 120), ("tanh", 2, 17)])
def test_tan_of_an_integer_multiple_of_x_under_a_wall_limit(pool, x, name, c, n):
    import flint
    flint.ctx.cap = max(flint.ctx.cap, n)
    want = _coefficients(getattr(c * flint.fmpq_series([0, 1], prec=n), name)(), n)
    e = getattr(t, name)(pool.integer(c) * x)
    assert _under_ample_budget(lambda: _series_coefficients(pool, x, e, n)) == want


# A stop inside the polled steps of sin, tan and atan of a dense argument to 1 500 terms gives
# the budget error and leaves nothing half-formed behind.
@pytest.mark.serial
@pytest.mark.parametrize("name", ["sin", "tan", "atan"])
def test_series_functions_of_a_dense_argument_stop_within_their_budget(name):
    rng = random.Random(7)
    g = {k: Fraction(rng.randint(-50, 50), rng.randint(1, 30)) for k in range(1, 61)}
    pool, x, e = assert_series_stops(lambda p, x: getattr(t, name)(_as_expr(p, x, g)), 1500, 50)
    n = 100
    assert _series_coefficients(pool, x, e, n) == _coefficients(getattr(_fmpq_series(g, n), name)(), n)


# Without a budget: sin(c·x) to 3 000 terms with c of 3 000 digits would hold about 10 GB of
# coefficients; GMP aborted the process trying to form them. It is a refusal naming the size.
_GROWING_SERIES_CHILD = """
import resource
import talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
x = p.symbol("x")
c = p.integer(10**3000 + 7)
for e in (talvoro.sin(c * x), (1 + c * x) ** p.rational(1, 2)):
    try:
        talvoro.series(e, x, p.integer(0), 3000)
        print("answered")
    except talvoro.BudgetExceededError as err:
        print(err.code in ("E-BUDGET-005", "E-BUDGET-006") and "bytes" in str(err))
"""


@needs_address_space_limit
def test_series_too_large_to_hold_are_refused_before_they_are_formed():
    assert child_output(_GROWING_SERIES_CHILD, 300) == ["True"] * 2


def test_cancellation_reaches_python_as_a_budget_error(pool, x):
    a = pool.symbol("a")
    assert stop_code(lambda: t.series(t.exp(a * t.sin(x)), x, 0, 20), cancel=True) == "E-BUDGET-003"


# ---------------------------------------------------------------- infinite points and poles

# {exponent of x: coefficient} of expansions in 1/x, from the closed forms: 1/(x + 1) =
# Σ (−1)^(k−1) x^−k; x/(x² + 1) = Σ (−1)^j x^−(2j+1); exp(1/x) = Σ x^−k/k!; x²/(x − 1) =
# x + 1 + Σ x^−k; x·sin(1/x) = Σ (−1)^j x^−2j/(2j + 1)!.
AT_INFINITY = [
    ("1/(x+1)", lambda x: 1 / (x + 1), 4, {-k: Fraction((-1) ** (k - 1)) for k in range(1, 4)}),
    ("x/(x^2+1)", lambda x: x / (x**2 + 1), 6, {-1: Fraction(1), -3: Fraction(-1), -5: Fraction(1)}),
    ("exp(1/x)", lambda x: t.exp(1 / x), 4, {-k: Fraction(1, factorial(k)) for k in range(4)}),
    ("x^2/(x-1)", lambda x: x**2 / (x - 1), 3, {1: Fraction(1), 0: Fraction(1), -1: Fraction(1), -2: Fraction(1)}),
    ("x*sin(1/x)", lambda x: x * t.sin(1 / x), 6, {0: Fraction(1), -2: Fraction(-1, 6), -4: Fraction(1, 120)}),
]


@pytest.mark.parametrize("name, build, order, want", AT_INFINITY, ids=[c[0] for c in AT_INFINITY])
@pytest.mark.parametrize("side", [1, -1], ids=["+oo", "-oo"])
def test_expansion_about_infinity_is_in_the_reciprocal(pool, x, name, build, order, want, side):
    inf = pool.pos_infinity()
    point = inf if side > 0 else pool.mul([pool.integer(-1), inf])
    s = t.series(build(x), x, point, order)
    assert {e: exact(c) for e, c in terms_of(s, x).items()} == want
    assert pool.big_o(x ** -order) in s.expr.node()[1]
    assert "\u221e" not in str(s)
    # The remainder is O(x^−order) far out on that side.
    mpmath.mp.dps = 30
    for far in (20, 200):
        v = side * far
        diff = t.eval_expr(build(x), {x: float(v)}) - t.eval_expr(s.truncated(), {x: float(v)})
        assert abs(diff) <= 2 * far ** -order, (v, diff)


def _rational_arguments_at_infinity(seed):
    """Functions of p(x)/q(x) with deg p = deg q, so the argument tends to a number at ±∞, each
    written as x = 1/s makes it awkward: p·q^−1, (p·x^−d)·(q·x^−d)^−1 and x^d·(p·x^−d)/q."""
    rng = random.Random(seed)
    cases = []
    for _ in range(8):
        d = rng.randint(1, 3)
        pc = [rng.randint(-9, 9) for _ in range(d)] + [rng.choice([-7, -3, -1, 1, 2, 5])]
        qc = [rng.randint(-9, 9) for _ in range(d)] + [rng.choice([-4, -1, 1, 3, 8])]
        fn, mfn = rng.choice([(t.exp, mpmath.exp), (t.sin, mpmath.sin), (t.cos, mpmath.cos),
                              (t.sinh, mpmath.sinh), (t.cosh, mpmath.cosh), (t.atan, mpmath.atan)])
        form = rng.randrange(3)
        cases.append((pc, qc, fn, mfn, form))
    return cases


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_functions_of_rational_arguments_with_a_finite_limit_expand_about_infinity(pool, x, seed):
    # exp((x + 1)/x) and sinh(x/(399 − 666x)) at ∞ were refused as indeterminate: the expansion
    # in s = 1/x evaluated the argument (1/s + 1)·s at s = 0 as ∞·0.
    order = 5
    for pc, qc, fn, mfn, form in _rational_arguments_at_infinity(seed):
        d = len(pc) - 1
        P = sum((c * x**k for k, c in enumerate(pc) if c), pool.integer(0))
        Q = sum((c * x**k for k, c in enumerate(qc) if c), pool.integer(0))
        arg = [P / Q, (P * x**-d) * (Q * x**-d) ** -1, x**d * (P * x**-d) / Q][form]
        e = fn(arg)
        for point, sign in ((pool.pos_infinity(), 1), (pool.mul([pool.integer(-1), pool.pos_infinity()]), -1)):
            s = t.series(e, x, point, order)
            with mpmath.workdps(50):
                # Far enough out that coefficients growing like 9^k leave the remainder small.
                v = sign * mpmath.mpf(10) ** 8
                pv = sum(c * v**k for k, c in enumerate(pc))
                qv = sum(c * v**k for k, c in enumerate(qc))
                want = mfn(pv / qv)
                got = mp_eval(s.truncated(), {"x": v})
                assert abs(got - want) <= mpmath.mpf(10) ** (-8 * order + 14) * (1 + abs(want)), (str(e), sign)


@pytest.mark.parametrize("build", [
    lambda p, x: t.exp(x),  # essential singularity at infinity
    lambda p, x: t.sqrt(x**2 + 1),  # |x|·sqrt(1 + x^−2): no expansion in 1/x on both sides
    lambda p, x: t.atan(x),  # ±π/2 on the two sides
    lambda p, x: t.log(x),
], ids=["exp", "sqrt", "atan", "log"])
def test_no_expansion_about_infinity_is_refused(pool, x, build):
    with pytest.raises(t.SeriesError) as info:
        t.series(build(pool, x), x, pool.pos_infinity(), 3)
    assert info.value.code == "E-SERIES-004"


# About ±∞ the expansion is in 1/x and holds as x → +∞ and as x → −∞: a cut reached from one
# side of the reciprocal on both gives that side's branch, a jump between the two is refused.
@pytest.mark.parametrize("build, ref", [
    (lambda p, a, I, x: t.log(-4 * a - I / x**2), lambda v: mpmath.log(-8 - 1j / v**2)),
    (lambda p, a, I, x: (-4 * a - I / x**2) ** p.rational(1, 3), lambda v: mpmath.cbrt(-8 - 1j / v**2)),
    (lambda p, a, I, x: t.sqrt(-a + I * t.sin(1 / x) ** 2), lambda v: mpmath.sqrt(-2 + 1j * mpmath.sin(1 / v) ** 2)),
    (lambda p, a, I, x: t.asin(2 - I / x**2), lambda v: mpmath.asin(2 - 1j / v**2)),
    (lambda p, a, I, x: t.floor(1 + 1 / x**2) + 1 / x, lambda v: mpmath.floor(1 + 1 / v**2) + 1 / v),
], ids=["log", "cube root", "sqrt", "asin", "floor"])
def test_expansions_about_infinity_take_the_branch_seen_on_both_sides(pool, x, build, ref):
    a, I = pool.symbol("a", t.Domain.Positive), pool.imaginary_unit()
    s = t.series(build(pool, a, I, x), x, pool.pos_infinity(), 3)
    with mpmath.workdps(50):
        for v in (mpmath.mpf(10) ** 4, -mpmath.mpf(10) ** 4, mpmath.mpf(10) ** 8):
            got = mp_eval(s.truncated(), {"x": v, "a": mpmath.mpf(2)})
            assert abs(got - ref(v)) < abs(v) ** -3 * 10, (str(s), v)


@pytest.mark.parametrize("build", [
    lambda p, I, x: t.log(-4 - I / x),
    lambda p, I, x: t.sign(x) / x,
    lambda p, I, x: t.piecewise([(p.lt(x, p.integer(0)), 1 / x)], 2 / x),
], ids=["log", "sign", "piecewise"])
def test_a_jump_between_the_two_infinities_is_refused(pool, x, build):
    I = pool.imaginary_unit()
    with pytest.raises(t.SeriesError) as info:
        t.series(build(pool, I, x), x, pool.pos_infinity(), 3)
    assert info.value.code == "E-SERIES-004" and "1/x" in str(info.value), str(info.value)


def test_a_point_holding_infinity_is_no_centre(pool, x):
    with pytest.raises(t.SeriesError) as info:
        t.series(1 / (x + 1), x, pool.pos_infinity() + 1, 3)
    assert info.value.code == "E-SERIES-004"


def test_a_pole_at_an_algebraic_point_proved_zero_is_a_laurent_series(pool, x):
    # 1 − x − x² vanishes at 1/φ = 2/(1 + √5) and at −φ: a float shows its value there as a small
    # number, but the zero test proves it 0, so the expansion starts one order lower. The
    # truncation must match the function near the point to the order it claims.
    sqrt5 = t.sqrt(pool.integer(5))
    f = lambda v: 1 / (1 - v - v**2)  # noqa: E731
    with mpmath.workdps(40):
        for point, p in [(2 / (1 + sqrt5), 2 / (1 + mpmath.sqrt(5))), (-(1 + sqrt5) / 2, -(1 + mpmath.sqrt(5)) / 2)]:
            d = t.series(1 / (1 - x - x**2), x, point, 2).truncated()
            for h in (mpmath.mpf(10) ** -4, -mpmath.mpf(10) ** -5):
                got = mp_value(d, {"x": p + h})
                assert abs(got - f(p + h)) < 10 * h**2, (str(point), h)


def test_a_pole_at_an_irrational_point_is_expanded_exactly_or_refused(pool, x):
    # cot(π(1 − x)) has a pole at 0, 1/sin x at π, tan x at π/2: their first coefficients hold
    # 1/0 in a form a float shows as a finite number. With sin and cos at rational multiples of
    # π taken at their exact values the expansion sees the exact 0 and finds the Laurent series;
    # where it does not, the series is refused. What comes back is the expression up to
    # O((x − p)^order), checked with mpmath close to the point.
    pi = pool.symbol("pi", t.Domain.Real)
    cases = [
        (t.cos(pi * (1 - x)) / t.sin(pi * (1 - x)), pool.integer(0), 3, lambda v: mpmath.cot(mpmath.pi * (1 - v)), 0),
        (1 / t.sin(x), pi, 2, lambda v: 1 / mpmath.sin(v), mpmath.pi),
        (t.tan(x), pi / 2, 2, mpmath.tan, mpmath.pi / 2),
    ]
    for expr, point, order, f, p in cases:
        try:
            d = t.series(expr, x, point, order).truncated()
        except t.SeriesError as err:
            assert err.code == "E-SERIES-004", str(expr)
            continue
        with mpmath.workdps(60):
            for h in (mpmath.mpf(10) ** -6, -mpmath.mpf(10) ** -6):
                gap = abs(mp_value(d, {"x": p + h}) - f(p + h))
                assert gap < 100 * abs(h) ** order, (str(expr), str(d))


def test_laurent_series_where_a_divisor_vanishes_at_a_complex_point(pool):
    # sinh z − i has a double zero at iπ/2 (sinh(iπ/2) = i, cosh(iπ/2) = 0): 1/(sinh z − i) is
    # −2i/(z − iπ/2)² + i/6 + …, and exp(z) + 1 has a simple zero at iπ. The expansion holds up to
    # its order along several directions of approach, and its leading coefficient is exact.
    z, I, pi = pool.symbol("z"), pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    cases = [(1 / (t.sinh(z) - I), pi * I / 2, 3, lambda v: 1 / (mpmath.sinh(v) - 1j), -2j, -2),
             (z / (t.exp(z) + 1), pi * I, 2, lambda v: v / (mpmath.exp(v) + 1), -mpmath.pi * 1j, -1)]
    for expr, point, order, f, lead, valuation in cases:
        d = t.series(expr, z, point, order).truncated()
        with mpmath.workdps(60):
            p = mp_value(point)
            for direction in (1, 1j, mpmath.expjpi(mpmath.mpf(3) / 4)):
                h = direction * mpmath.mpf(10) ** -5
                assert abs(mp_value(d, {"z": p + h}) - f(p + h)) < 100 * abs(h) ** order, str(expr)
                assert abs(f(p + h) * h ** -valuation - lead) < 1e-3, str(expr)


def test_regular_irrational_points_keep_their_coefficients(pool, x):
    # Beside the poles the same expressions expand; coefficients against mpmath.taylor.
    mpmath.mp.dps = 40
    pi = pool.symbol("pi", t.Domain.Real)
    cases = [
        (1 / (1 - x - x**2), 1 / t.sqrt(pool.integer(5)), lambda v: 1 / (1 - v - v**2), 1 / mpmath.sqrt(5)),
        (t.cos(pi * (1 - x)) / t.sin(pi * (1 - x)), pool.rational(1, 4),
         lambda v: mpmath.cot(mpmath.pi * (1 - v)), mpmath.mpf(1) / 4),
        (1 / t.sin(x), pi / 2, lambda v: 1 / mpmath.sin(v), mpmath.pi / 2),
    ]
    for expr, point, f, p in cases:
        want = mpmath.taylor(f, p, 3)
        # The coefficient of (x − point)^k: the k-th derivative of the truncation at the point
        # over k!.
        d = t.series(expr, x, point, 4).truncated()
        for k in range(4):
            got = t.interval_eval(t.subs(d, {x: point}), {})
            assert abs(mpmath.mpf(float(got.mid)) / mpmath.factorial(k) - want[k]) < 1e-9 * (1 + abs(want[k])), \
                (str(expr), k)
            d = t.diff(d, x).value


def test_acosh_expands_on_its_principal_branch_left_of_the_imaginary_axis(pool, x):
    # The Taylor coefficients of acosh at c off (−∞, 1] come from its derivative
    # 1/(√(x − 1)·√(x + 1)), which is not 1/√(x² − 1) where Re c < 0; at c = −2 on the cut, reached
    # along it, the expansion is that of acosh(−x) + iπ. Coefficients against mpmath.taylor.
    I = pool.imaginary_unit()
    cases = [(-2, 1), (-3, -2), (-1, 2), (3, -1), (-4, 0)]
    for re, im in cases:
        point = pool.rational(re, 2) + pool.rational(im, 2) * I
        d = t.series(t.acosh(x), x, point, 4).truncated()
        with mpmath.workdps(30):
            want = mpmath.taylor(mpmath.acosh, mpmath.mpc(mpmath.mpf(re) / 2, mpmath.mpf(im) / 2), 3)
            for k in range(4):
                got = mp_eval(t.subs(d, {x: point}), {}) / mpmath.factorial(k)
                assert abs(got - want[k]) < 1e-20 * (1 + abs(want[k])), (re, im, k, got, want[k])
                d = t.diff(d, x).value


# ---------------------------------------------------------------- series with parameters

# The expansions of the series benchmark, each in a pool made afresh with x, a and b in that
# order, as they print: the exact parametric route must leave every one of them as the symbolic
# routes wrote it, down to the order of the operands.
PINNED = [
    ("exp(x)/sin(x)^3", lambda x, a, b: t.exp(x) / t.sin(x) ** 3, 10,
     '((1 * x^-3) + (1 * x^-2) + (1 * x^-1) + (1 * 2/3) + (x * 13/30) + (7/30 * x^2)'
     ' + (233/1890 * x^3) + (11/189 * x^4) + (1027/37800 * x^5) + (1333/113400 * x^6)'
     ' + (6311/1247400 * x^7) + (257/124740 * x^8) + (1712813/2043241200 * x^9) + O(x^10))'),
    ("exp(a*sin x)", lambda x, a, b: t.exp(a * t.sin(x)), 10,
     '((1 * 1) + (x * a) + (a^2 * 1/2 * x^2) + ((a^3 + (a * -1)) * 1/6 * x^3) + ((a^4'
     ' + (a^2 * -4)) * 1/24 * x^4) + ((a + a^5 + (a^3 * -10)) * 1/120 * x^5) + ((a^6 + (a^2 * 16)'
     ' + (a^4 * -20)) * 1/720 * x^6) + (((a * -1) + a^7 + (a^3 * 91) + (a^5 * -35)) * 1/5040 * x^7)'
     ' + ((a^8 + (a^4 * 336) + (a^2 * -64) + (a^6 * -56)) * 1/40320 * x^8) + ((a + a^9 + (a^5 * 966)'
     ' + (a^3 * -820) + (a^7 * -84)) * 1/362880 * x^9) + O(x^10))'),
    ("cos(x)/sin(x)", lambda x, a, b: t.cos(x) / t.sin(x), 10,
     '((1 * x^-1) + (x * -1/3) + (-1/45 * x^3) + (-2/945 * x^5) + (-1/4725 * x^7) + (-2/93555 * x^9)'
     ' + O(x^10))'),
    ("x/(exp(x) - 1)", lambda x, a, b: x / (t.exp(x) - 1), 12,
     '((1 * 1) + (x * -1/2) + (1/12 * x^2) + (-1/720 * x^4) + (1/30240 * x^6) + (-1/1209600 * x^8)'
     ' + (1/47900160 * x^10) + O(x^12))'),
    ("1/(x^2*(1 - a*x))", lambda x, a, b: 1 / (x**2 * (1 - a * x)), 8,
     '((1 * x^-2) + (a * x^-1) + (1 * a^2) + (x * a^3) + (x^2 * a^4) + (a^5 * x^3) + (a^6 * x^4)'
     ' + (a^7 * x^5) + (a^8 * x^6) + (a^9 * x^7) + O(x^8))'),
    ("exp(a*x)*cos(b*x)", lambda x, a, b: t.exp(a * x) * t.cos(b * x), 8,
     '((x * a) + (1 * 1) + ((a^2 + (-1 * b^2)) * 1/2 * x^2) + ((a^3 + (a * b^2 * -3)) * 1/6 * x^3)'
     ' + ((a^4 + b^4 + (a^2 * b^2 * -6)) * 1/24 * x^4) + ((a^5 + (a * b^4 * 5)'
     ' + (b^2 * a^3 * -10)) * 1/120 * x^5) + ((a^6 + (-1 * b^6) + (b^2 * a^4 * -15)'
     ' + (a^2 * b^4 * 15)) * 1/720 * x^6) + ((a^7 + (a * b^6 * -7) + (a^3 * b^4 * 35)'
     ' + (b^2 * a^5 * -21)) * 1/5040 * x^7) + O(x^8))'),
    ("log(1 + a*x)/x", lambda x, a, b: t.log(1 + a * x) / x, 8,
     '((a * 1) + (x * a^2 * -1/2) + (a^3 * 1/3 * x^2) + (a^4 * -1/4 * x^3) + (a^5 * 1/5 * x^4)'
     ' + (a^6 * -1/6 * x^5) + (a^7 * 1/7 * x^6) + (a^8 * -1/8 * x^7) + O(x^8))'),
    ("sqrt(1 + x)/x^2", lambda x, a, b: t.sqrt(1 + x) / x**2, 10,
     '((1 * x^-2) + (1/2 * x^-1) + (1 * -1/8) + (x * 1/16) + (x^2 * -5/128) + (7/256 * x^3)'
     ' + (-21/1024 * x^4) + (33/2048 * x^5) + (-429/32768 * x^6) + (715/65536 * x^7)'
     ' + (-2431/262144 * x^8) + (4199/524288 * x^9) + O(x^10))'),
    ("sqrt(1 + a*x)", lambda x, a, b: t.sqrt(1 + a * x), 8,
     '((1 * 1) + (x * a * 1/2) + (a^2 * -1/8 * x^2) + (a^3 * 1/16 * x^3) + (a^4 * -5/128 * x^4)'
     ' + (a^5 * 7/256 * x^5) + (a^6 * -21/1024 * x^6) + (a^7 * 33/2048 * x^7) + O(x^8))'),
    ("tan(x)/x^3", lambda x, a, b: t.tan(x) / x**3, 12,
     '((1 * x^-2) + (1 * 1/3) + (2/15 * x^2) + (17/315 * x^4) + (62/2835 * x^6) + (1382/155925 * x^8)'
     ' + (21844/6081075 * x^10) + O(x^12))'),
]


@pytest.mark.parametrize("name, build, order, text", PINNED, ids=[c[0] for c in PINNED])
def test_benchmark_expansions_print_as_before(name, build, order, text):
    pool = ExprPool()
    x, a, b = pool.symbol("x"), pool.symbol("a"), pool.symbol("b")
    assert str(t.series(build(x, a, b), x, 0, order)) == text


PARAMETRIC = [
    ("exp(a x)", lambda x, a, b: t.exp(a * x), 9),
    ("sin(a x) cos(b x)", lambda x, a, b: t.sin(a * x) * t.cos(b * x), 8),
    ("sinh(a b x)/x", lambda x, a, b: t.sinh(a * b * x) / x, 8),
    ("cosh(a x^2)", lambda x, a, b: t.cosh(a * x**2), 11),
    ("tan(a x)", lambda x, a, b: t.tan(a * x), 10),
    ("tanh(a x)", lambda x, a, b: t.tanh(a * x), 10),
    ("atan(a x)", lambda x, a, b: t.atan(a * x), 10),
    ("asin(a x)", lambda x, a, b: t.asin(a * x), 10),
    ("atanh(a x)", lambda x, a, b: t.atanh(a * x), 10),
    ("asinh(a x)", lambda x, a, b: t.asinh(a * x), 10),
    ("1/(1 - a x)^2", lambda x, a, b: 1 / (1 - a * x) ** 2, 8),
    ("1/(1 - a x - b x^2)", lambda x, a, b: 1 / (1 - a * x - b * x**2), 7),
    ("sqrt(4 + a x)", lambda x, a, b: t.sqrt(4 + a * x), 7),
    ("sqrt(1 + a x)^-3", lambda x, a, b: t.sqrt(1 + a * x) ** -3, 7),
    ("log(1 - a x)/x^2", lambda x, a, b: t.log(1 - a * x) / x**2, 7),
    ("exp(a x)/x^3", lambda x, a, b: t.exp(a * x) / x**3, 6),
    ("(a + x)^3", lambda x, a, b: (a + x) ** 3, 5),
    ("(a x + b x^2)^2/x", lambda x, a, b: (a * x + b * x**2) ** 2 / x, 6),
    ("exp(a sin x)", lambda x, a, b: t.exp(a * t.sin(x)), 7),
    ("x/(exp(a x) - 1)", lambda x, a, b: x / (t.exp(a * x) - 1), 6),
    # A leading coefficient in the parameters has no inverse among polynomials, and a
    # coefficient of several terms keeps the form the symbolic routes give it: they answer.
    ("1/(a + x)^2", lambda x, a, b: 1 / (a + x) ** 2, 5),
    ("exp((a + 1) x)", lambda x, a, b: t.exp((a + 1) * x), 5),
]


@pytest.mark.parametrize("name, build, order", PARAMETRIC, ids=[c[0] for c in PARAMETRIC])
def test_parametric_series_commute_with_substitution(pool, x, name, build, order):
    """Expanding and then giving the parameters values equals expanding the function with the
    values put in first (whose series has rational coefficients and takes the rational route)."""
    a, b = pool.symbol("a"), pool.symbol("b")
    terms = terms_of(t.series(build(x, a, b), x, 0, order), x)
    for av, bv in ((Fraction(3, 7), Fraction(-5, 2)), (Fraction(-4, 1), Fraction(2, 9))):
        want = terms_of(t.series(build(x, pool.rational(av.numerator, av.denominator),
                                       pool.rational(bv.numerator, bv.denominator)), x, 0, order), x)
        got = {e: Fraction(t.evaluate(c, {a: av, b: bv}, mode="exact").value) for e, c in terms.items()}
        assert {e: v for e, v in got.items() if v} == {e: Fraction(exact(c)) for e, c in want.items()}, (av, bv)


def test_parametric_coefficients_against_closed_forms(pool, x):
    a = pool.symbol("a")
    # atanh(a x) = Σ a^(2k+1) x^(2k+1)/(2k+1); log(1 - a x)/x^2 = −Σ a^k x^(k−2)/k
    for build, order, coeff in [
        (lambda: t.atanh(a * x), 12, lambda k, av: av**k / k if k % 2 else 0),
        (lambda: t.log(1 - a * x) / x**2, 9, lambda k, av: -av ** (k + 2) / (k + 2)),
        (lambda: (1 + a * x) ** pool.rational(-3, 2), 9,
         lambda k, av: av**k * math.prod(Fraction(-3, 2) - i for i in range(k)) / math.factorial(k)),
    ]:
        terms = terms_of(t.series(build(), x, 0, order), x)
        av = Fraction(-7, 3)
        for e in range(min(terms), order):
            c = terms.get(e)
            got = Fraction(0) if c is None else Fraction(t.evaluate(c, {a: av}, mode="exact").value)
            assert got == coeff(e, av), (e, str(build()))


def test_parametric_series_against_mpmath(pool, x):
    a, b = pool.symbol("a"), pool.symbol("b")
    terms = terms_of(t.series(t.tan(a * x) * t.cosh(b * x) + t.asin(a * b * x), x, 0, 12), x)
    av, bv = Fraction(3, 5), Fraction(-6, 7)
    mpmath.mp.dps = 40
    fa, fb = mpmath.mpf(3) / 5, mpmath.mpf(-6) / 7
    ref = mpmath.taylor(lambda z: mpmath.tan(fa * z) * mpmath.cosh(fb * z) + mpmath.asin(fa * fb * z), 0, 11)
    for e in range(12):
        c = terms.get(e)
        v = Fraction(0) if c is None else Fraction(t.evaluate(c, {a: av, b: bv}, mode="exact").value)
        assert abs(mpmath.mpf(v.numerator) / v.denominator - ref[e]) < mpmath.mpf(10) ** -30, e


def test_parametric_series_stop_under_budget_and_cancellation(pool, x):
    # Long enough that the exact route meets the budget and the cancellation flag before it ends.
    a = pool.symbol("a")
    e = t.sqrt(1 + a * x + x**2)
    assert stop_code(lambda: t.series(e, x, 0, 400), max_steps=50) == "E-BUDGET-002"
    assert stop_code(lambda: t.series(e, x, 0, 400), cancel=True) == "E-BUDGET-003"


@pytest.mark.parametrize("build, reference", [
    # Z = log 2a − log a − log 2 is 0 for a > 0: √(Z + x²)/sin x is |x|/sin x, and a
    # coefficient 1/√Z is no number, however the root hides the zero from real evaluation.
    (lambda p, x, z: t.sqrt(z + x**2) / t.sin(x), lambda v: abs(v) / mpmath.sin(v)),
    (lambda p, x, z: (z + x**3) ** p.rational(1, 3) / x, lambda v: mpmath.cbrt(v**3) / v),
    (lambda p, x, z: x / (z + x**2) ** 2 + x, lambda v: v**-3 + v),
], ids=["sqrt", "cube root", "square"])
def test_a_root_or_power_of_a_zero_in_disguise_divides_by_zero(pool, x, build, reference):
    a = pool.symbol("a", t.Domain.Positive)
    z = t.log(2 * a) - t.log(a) - t.log(pool.integer(2))
    try:
        s = t.series(build(pool, x, z), x, pool.integer(0), 3)
    except t.SeriesError as info:
        assert info.code == "E-SERIES-004", str(info)
        return
    with mpmath.workdps(40):
        for v in (mpmath.mpf(10) ** -6, -mpmath.mpf(10) ** -6):
            got = mp_eval(s.truncated(), {"x": v, "a": mpmath.mpf(2)})
            assert abs(got - reference(v)) < 1e-12 * (1 + abs(reference(v))), str(s)


@pytest.mark.parametrize("part", ["gamma0", "inverted"])
def test_series_refuses_a_number_undefined_as_written(part):
    p = ExprPool()
    x, pi = p.symbol("x"), p.symbol("pi", t.Domain.Real)
    if part == "gamma0":
        e, named = t.sin(x) + t.gamma(p.integer(0)) - t.gamma(p.integer(0)), "gamma(0)"
    else:
        e, named = t.sin(x) / (x * (t.gamma(p.integer(1) / 2) ** 2 - pi)), "gamma"
    with pytest.raises(t.SeriesError) as info:
        t.series(e, x, p.integer(0), 4)
    assert info.value.code == "E-SERIES-004" and named in str(info.value), str(info.value)


@pytest.mark.parametrize("make, named", [
    (lambda p, x, pi: t.gamma(-9 + 0 * x), "gamma(-9)"),
    (lambda p, x, pi: t.exp_integral_ei(0 * x), "Ei(0)"),
    (lambda p, x, pi: t.tan(pi / 2 + 0 * x), "tan"),
    (lambda p, x, pi: t.elliptic_k(1 + 0 * x), "EllipticK(1)"),
    (lambda p, x, pi: t.log(0 * x), "log(0)"),
    (lambda p, x, pi: t.digamma(x - x), "digamma(0)"),
    (lambda p, x, pi: t.elliptic_f(pi / 2 + 0 * x, p.integer(1)), "EllipticF"),
    (lambda p, x, pi: t.elliptic_pi(2 + 0 * x, pi / 4, p.rational(1, 3)), "EllipticPi"),
])
def test_series_refuses_a_singular_number_written_with_x(make, named):
    # Γ(−9 + 0·x) is Γ(−9) wherever it is defined, and a factor 0 beside it multiplies no number:
    # 1/(x + 2) + 0·Γ(−9 + 0·x) and U − U + sin x were expanded as if U were a number.
    p = ExprPool()
    x, pi = p.symbol("x"), p.symbol("pi", t.Domain.Real)
    U = make(p, x, pi)
    for e in (1 / (x + 2) + 0 * U, U - U + t.sin(x)):
        with pytest.raises(t.SeriesError) as info:
            t.series(e, x, p.integer(1), 3)
        assert info.value.code == "E-SERIES-004" and named in str(info.value), str(info.value)


def test_series_with_a_nonreal_constant_divisor_is_expanded():
    # √−1 + 1/5 has no real float value; it was read as an infinity and the expansion refused.
    p = ExprPool()
    x = p.symbol("x")
    c = t.sqrt(p.integer(-1)) + p.integer(1) / 5
    s = t.series(t.sin(x) / (x * c), x, p.integer(0), 3)
    with mpmath.workdps(40):
        for h in (mpmath.mpf(10) ** -3, mpmath.mpf(10) ** -3 * 1j):
            want = mpmath.sin(h) / (h * (1j + mpmath.mpf(1) / 5))
            assert abs(mp_value(s.truncated(), {"x": h}) - want) < 1e-10, str(s)


# ---------------------------------------------------------------- binomial powers

def binomial_terms(series_obj, x):
    """{exponent: Fraction} of the truncated series."""
    def whole(text):
        # binomial(10⁹, j) has thousands of digits at j = 5000
        limit = sys.get_int_max_str_digits()
        sys.set_int_max_str_digits(0)
        try:
            return int(text)
        finally:
            sys.set_int_max_str_digits(limit)

    def value(e):
        node = e.node()
        if node[0] == "integer":
            return Fraction(whole(node[1]))
        if node[0] == "rational":
            return Fraction(whole(node[1]), whole(node[2]))
        if node[0] == "mul":
            out = Fraction(1)
            for f in node[1]:
                out *= value(f)
            return out
        raise AssertionError(f"unexpected coefficient {node}")

    return {k: value(c) for k, c in terms_of(series_obj, x).items()}


def expected_binomial(k, c, s, order):
    """{j·s: binomial(k, j)·c^j} for j·s < order, by the generalised binomial coefficient."""
    out, b, j = {}, Fraction(1), 0
    while j * s < order and (k < 0 or j <= k):
        out[j * s] = b * Fraction(c) ** j
        b = b * (k - j) / (j + 1)
        j += 1
    return out


def test_binomial_powers_under_a_wall_budget(pool, x):
    """(1 + c·x^s)^k to `order` terms under 100 ms: each coefficient is binomial(k, j)·c^j exactly,
    or the wall clock stops the call within the bound. The orders past those of the exact route
    meet the expansion's work ceiling, a refusal that comes before a longer budget runs out."""
    import random
    rng = random.Random(7404)
    cases = [(4065, 1, 1, 1000), (3147, 1, 1, 3000)]
    for _ in range(12):
        cases.append((rng.choice([1, -1]) * rng.randrange(2, 6000), rng.choice([1, -2, Fraction(1, 3), Fraction(-5, 7)]),
                      rng.randrange(1, 4), rng.randrange(10, 3000)))
    cases += [(10**6, 1, 1, 5000), (10**9, 3, 1, 30000), (200000, Fraction(2, 3), 2, 32000)]
    for k, c, s, order in cases:
        base = 1 + (pool.rational(c.numerator, c.denominator) if isinstance(c, Fraction) else pool.integer(c)) * x**s
        got = budgets.outcome_under(lambda: t.series(base ** k, x, 0, order), wall_ms=100, catch_other=True)
        ceiling = isinstance(got.error, t.SeriesError) and got.error.code == "E-SERIES-003"
        assert got.outcome in ("answered", "E-BUDGET-001") or ceiling, (k, c, s, order, got.outcome, str(got.error)[:200])
        assert got.busy < budgets.stop_bound(got.budget_ms), (k, c, s, order, got.busy)
        if got.answered:
            assert binomial_terms(got.value, x) == expected_binomial(k, c, s, order), (k, c, s, order)


# ---------------------------------------------------------------- parts free of the variable

@pytest.mark.parametrize("build, coefficients", [
    # (expression of the pool, x and a, the Taylor coefficients about 0 as functions of a)
    (lambda p, x, a: t.abs(a) * x, lambda a: [0, abs(a), 0, 0]),
    (lambda p, x, a: t.exp(t.abs(a - 1) * x), lambda a: [abs(a - 1) ** k / math.factorial(k) for k in range(4)]),
    (lambda p, x, a: p.integer(2) ** a * t.sin(x), lambda a: [0, 2**a, 0, -(2**a) / 6]),
    (lambda p, x, a: t.sign(a) + t.cos(x), lambda a: [mpmath.sign(a) + 1, 0, -0.5, 0]),
    (lambda p, x, a: 1 / (1 + t.max(a, p.integer(1)) * x), lambda a: [(-max(a, 1)) ** k for k in range(4)]),
    (lambda p, x, a: t.floor(a) * t.log(1 + x), lambda a: [0, mpmath.floor(a), -mpmath.floor(a) / 2, mpmath.floor(a) / 3]),
])
def test_parts_free_of_the_variable_are_constants_of_the_series(pool, build, coefficients):
    # |a|, 2^a, sign a, max(a, 1) and ⌊a⌋ do not depend on x, so their derivative in x is 0
    # whatever their functions are; the series was refused with "cannot differentiate unknown
    # function 'abs'" (and 'sign', …, and "power with non-integer exponent" for 2^a). The
    # coefficients, read off at several a, are those of the expansion.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("a", t.Domain.Real)
    s = t.series(build(pool, x, a), x, 0, 4).truncated()
    with mpmath.workdps(40):
        for av in (mpmath.mpf("-1.7"), mpmath.mpf("0.3"), mpmath.mpf("2.4")):
            want = coefficients(av)
            # the polynomial at four points gives its coefficients back
            pts = [mpmath.mpf(k) / 8 for k in (1, 2, 3, 5)]
            got = mpmath.lu_solve(mpmath.matrix([[p**j for j in range(4)] for p in pts]),
                                  mpmath.matrix([mp_value(s, {"a": av, "x": p}) for p in pts]))
            for j in range(4):
                assert abs(got[j] - want[j]) < 1e-20, (str(s), float(av), j, got[j], want[j])


def test_non_smooth_functions_of_the_variable_stay_refused_or_settled(pool):
    # Parts free of x are constants; |x|, x·|x| and sign(x)·x about 0 still have no series on
    # both sides, while |x + 1| and |x − 1| equal one branch near 0.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("a", t.Domain.Real)
    for e in (t.abs(x) * t.abs(a), x * t.abs(x), t.sign(x) * x + t.abs(a)):
        with pytest.raises(t.SeriesError, match="no series about this point"):
            t.series(e, x, 0, 3)
    for e, want in ((t.abs(x + 1) * t.abs(a), lambda av, xv: abs(av) * (1 + xv)),
                    (t.abs(x - 1) + t.abs(a) * x, lambda av, xv: 1 - xv + abs(av) * xv)):
        s = t.series(e, x, 0, 3).truncated()
        with mpmath.workdps(40):
            for av, xv in ((mpmath.mpf("-0.7"), mpmath.mpf("0.01")), (mpmath.mpf("1.9"), mpmath.mpf("-0.02"))):
                assert abs(mp_value(s, {"a": av, "x": xv}) - want(av, xv)) < 1e-20, str(s)


@pytest.mark.parametrize("seed", [51, 52])
def test_random_series_with_constant_parts(pool, seed):
    import constant_part_series_family
    for case in constant_part_series_family.cases(pool, 25, seed):
        verdict, detail = constant_part_series_family.judge(case)
        assert verdict == "right", detail


@pytest.mark.parametrize("name, make, point", [
    ("1/sin x about atan2(0, −1)", lambda p, x: 1 / t.sin(x), lambda p: t.atan2(p.integer(0), p.integer(-1))),
    ("1/sin x about 2·asin 1", lambda p, x: 1 / t.sin(x), lambda p: 2 * t.asin(p.integer(1))),
    ("cos x/(x − π/2) about arg(i)", lambda p, x: t.cos(x) / (x - p.symbol("pi", t.Domain.Real) / 2),
     lambda p: t.arg(p.imaginary_unit())),
    ("sin(x − 2)/(x − 2) about √4·cos i/cosh 1", lambda p, x: t.sin(x - 2) / (x - 2),
     lambda p: t.sqrt(p.integer(4)) * t.cos(p.imaginary_unit()) / t.cosh(p.integer(1))),
    ("1/tan x about 3·acos(1/2)", lambda p, x: 1 / t.tan(x), lambda p: 3 * t.acos(p.rational(1, 2))),
    ("(eˣ − e)/(x − log(e²)/2)", lambda p, x: (t.exp(x) - t.exp(p.integer(1))) / (x - t.log(t.exp(p.integer(2))) / 2),
     lambda p: p.integer(1)),
    ("1/(x − e^(log 3)) about 3", lambda p, x: 1 / (x - t.exp(t.log(p.integer(3)))), lambda p: p.integer(3)),
])
def test_a_series_about_a_point_written_as_a_closed_form(pool, name, make, point):
    # The point, and the constants of the expression, are read as the numbers they are (π, π/2,
    # 2, 1, 3): each of these was refused with "coefficient 0 is an indeterminate form" where the
    # plain point has its Laurent or Taylor series. The truncated series agrees with the function
    # next to the point, and is stated in powers of x less the point as it was given.
    x = pool.symbol("x", t.Domain.Real)
    e, at = make(pool, x), point(pool)
    s = t.series(e, x, at, 4)
    import re
    assert all(f in str(s) for f in re.findall(r"[a-z][a-z0-9]*(?=\()", str(at))), (name, str(s))
    import mp_eval as mp_functions
    funcs = dict(mp_functions.FUNCS, atan2=mpmath.atan2, arg=mpmath.arg)
    with mpmath.workdps(40):
        c = mp_value(at, funcs=funcs)
        for h in (mpmath.mpf(10) ** -3, -mpmath.mpf(10) ** -3):
            env = {"x": c + h}
            want = mp_value(e, env, funcs=funcs)
            got = mp_value(s.truncated(), env, funcs=funcs)
            assert abs(got - want) < mpmath.mpf(10) ** -10 * (1 + abs(want)), (name, str(s), h)


def test_differentiation_loop_resumes_right_after_budget_stops(pool, x):
    # Each derivative of sin(3x)·sin(5x)·e^(2x) doubles its terms: stops under short budgets come
    # inside its walks (differentiating, dropping zero terms, collecting the value at the point).
    # Calls stopped at any of them leave the loop's state as it was, and the unbudgeted call in
    # the same pool gives the Taylor polynomial mpmath gives, at points where every coefficient
    # shows. The budgets are shares of the call's time measured in a pool of its own, so that the
    # stops fall inside the call on any machine.
    def build(p, x):
        return t.sin(3 * x) * t.sin(5 * x) * t.exp(2 * x), p.rational(1, 2)

    order = 10
    other = ExprPool()
    e, centre = build(other, other.symbol("x"))
    watch = Stopwatch()
    t.series(e, other.symbol("x"), centre, order)
    whole_ms = 1000 * watch.busy()
    e, centre = build(pool, x)
    for share in (1 / 32, 1 / 16, 1 / 8, 1 / 4, 1 / 2):
        budgets.outcome_under(lambda: t.series(e, x, centre, order), measured=True, wall_ms=share * whole_ms)
    poly = t.series(e, x, centre, order).truncated()
    mpmath.mp.dps = 30
    ref = mpmath.taylor(lambda z: mpmath.sin(3 * z) * mpmath.sin(5 * z) * mpmath.exp(2 * z), mpmath.mpf(1) / 2, order - 1)
    for h in (Fraction(3, 10), Fraction(-1, 5), Fraction(1, 10)):
        got = t.evaluate(poly, {x: 0.5 + float(h)}, mode="f64").value
        want = mpmath.polyval(ref[::-1], mpmath.mpf(h.numerator) / h.denominator)
        assert abs(got - float(want)) <= 1e-11 * max(1.0, abs(float(want))), h


def _flint_series(kind, c, n):
    """python-flint's exact series of log(1 + c·x), sin(c·x) or exp(c·x) to n terms."""
    import flint
    from math import factorial
    if kind == "log":
        return flint.fmpq_poly([0] + [flint.fmpq((-1) ** (k + 1) * c**k, k) for k in range(1, n)])
    if kind == "sin":
        return flint.fmpq_poly([flint.fmpq((-1) ** (k // 2) * c**k, factorial(k)) if k % 2 else 0 for k in range(n)])
    return flint.fmpq_poly([flint.fmpq(c**k, factorial(k)) for k in range(n)])


@pytest.mark.parametrize("f, g, order", [
    # coefficients growing by hundreds of bits a degree on both sides: the product is taken in pieces
    (("log", -(10**40 + 42)), ("sin", 10**60 + 3), 120),
    (("sin", 10**60 + 7), ("exp", -(10**90 + 1)), 300),
    # a short factor (only the long one is cut), and a product too short to cut
    (("poly", 3), ("log", 10**300 + 1), 220),
    (("exp", 3), ("sin", 5), 400),
    # few terms of sizes far apart, every other one zero on one side: taken term by term
    (("exp", -(10**99 + 95)), ("sin", 10000000037), 50),
    (("sin", 10**300 + 11), ("exp", 7), 40),
    (("log", -(10**200 + 3)), ("sin", 10**20 + 9), 60),
], ids=["log*sin", "sin*exp", "short*log", "small", "wide exp*narrow sin", "wide sin*narrow exp",
        "wide log*narrow sin"])
def test_long_products_of_series_equal_python_flint(pool, x, f, g, order):
    import flint
    import random

    def build(spec):
        kind, c = spec
        if kind == "poly":
            rng = random.Random(c)
            cs = [1] + [rng.randint(-9, 9) or 1 for _ in range(c - 1)]
            return 1 + pool.add([pool.integer(v) * x**j for j, v in enumerate(cs) if j]), flint.fmpq_poly(cs)
        fn = {"log": lambda e: t.log(1 + e), "sin": t.sin, "exp": t.exp}[kind]
        return fn(pool.integer(c) * x), _flint_series(kind, c, order)

    (ef, pf), (eg, pg) = build(f), build(g)
    s = t.series(ef * eg, x, 0, order)
    want = pf * pg
    got = {e: exact(c) for e, c in terms_of(s, x).items()}
    for k in range(order):
        w = want[k] if k <= want.degree() else 0
        assert got.get(k, 0) == Fraction(int(w.p), int(w.q)), k


# ---------------------------------------------------------------- closed constants

# The constants: (text, build in the pool, the arb ball) — closed constants and rationals.
def _closed_constants(pool):
    import flint
    pi = pool.symbol("pi", t.Domain.Real)
    one, two = pool.integer(1), pool.integer(2)
    return [
        ("π", pi, flint.arb.pi()),
        ("e", t.exp(one), flint.arb(1).exp()),
        ("√2", t.sqrt(two), flint.arb(2).sqrt()),
        ("log 2", t.log(two), flint.arb(2).log()),
        ("π²/6", pi**2 / 6, flint.arb.pi() ** 2 / 6),
        ("sin 3", t.sin(pool.integer(3)), flint.arb(3).sin()),
        ("e^(1/7)", t.exp(pool.rational(1, 7)), (flint.arb(1) / 7).exp()),
        ("3", pool.integer(3), flint.arb(3)),
        ("−2/5", pool.rational(-2, 5), flint.arb(-2) / 5),
    ]


@contextlib.contextmanager
def _ball_series(prec=256, cap=64):
    """python-flint's balls at prec bits, their series up to cap terms, for the block."""
    import flint
    saved = flint.ctx.prec, flint.ctx.cap
    flint.ctx.prec, flint.ctx.cap = prec, cap
    try:
        yield flint
    finally:
        flint.ctx.prec, flint.ctx.cap = saved


def _arb_outer(name, u):
    """The arb series of name(u)."""
    if name == "sinh":
        return (u.exp() - (-u).exp()) / 2
    if name == "cosh":
        return (u.exp() + (-u).exp()) / 2
    return getattr(u, name)()


# Each outer function with the condition its constant term must meet (the function analytic and
# real there).
_OUTER = {
    "exp": lambda c: True, "sin": lambda c: True, "cos": lambda c: True, "sinh": lambda c: True,
    "cosh": lambda c: True, "atan": lambda c: True,
    "log": lambda c: c > 0.1, "sqrt": lambda c: c > 0.1, "asin": lambda c: abs(c) < 0.9,
    "tan": lambda c: abs(mpmath.cos(c)) > 0.2,
}


def test_series_with_closed_constants_against_python_flint(pool, x):
    """Seeded random K·f(c₀ + c₁·x^j + c₂·x^k) + L·g(x) with K, L, c₀, c₁, c₂ among π, e, √2, log 2,
    π²/6, sin 3, e^(1/7) and rationals, f an elementary function analytic at c₀, to orders up to
    30: every one answers (a constant factor or a constant term is no reason for the work ceiling),
    and every coefficient lies in the enclosure python-flint's ball series give it."""
    import random

    with _ball_series() as flint:
        _closed_constant_cases(pool, x, flint, random.Random(9809))


def _closed_constant_cases(pool, x, flint, rng):
    consts = _closed_constants(pool)
    names = sorted(_OUTER)
    for case in range(60):
        name = names[case % len(names)]
        order = rng.randrange(6, 31)
        while True:
            c0 = rng.choice(consts + [("0", pool.integer(0), flint.arb(0))])
            if _OUTER[name](mpmath.mpf(float(c0[2].mid()))):
                break
        c1, c2, k_, l_ = rng.choice(consts), rng.choice(consts), rng.choice(consts), rng.choice(consts)
        j, k = rng.randrange(1, 4), rng.randrange(2, 7)
        inner = c0[1] + c1[1] * x**j + c2[1] * x**k
        e = k_[1] * getattr(t, name)(inner) + l_[1] * t.exp(x)
        arb_inner = flint.arb_series([c0[2]] + [0] * (order + 8), prec=order)
        arb_inner += flint.arb_series([0] * j + [c1[2]], prec=order) + flint.arb_series([0] * k + [c2[2]], prec=order)
        arb_x = flint.arb_series([0, 1], prec=order)
        want = k_[2] * _arb_outer(name, arb_inner) + l_[2] * arb_x.exp()
        label = f"{k_[0]}·{name}({c0[0]} + {c1[0]}·x^{j} + {c2[0]}·x^{k}) + {l_[0]}·eˣ to order {order}"
        s = t.series(e, x, 0, order)
        got = terms_of(s, x)
        with mpmath.workdps(60):
            for n in range(order):
                w = want.coeffs()[n] if n < len(want.coeffs()) else flint.arb(0)
                g = mp_value(got[n]) if n in got else mpmath.mpf(0)
                mid, rad = mpmath.mpf(w.mid().str(70, radius=False)), mpmath.mpf(float(w.rad()))
                assert abs(g - mid) <= rad + mpmath.mpf(10) ** -45 * (1 + abs(mid)), (label, n, g, w)


def test_series_about_a_closed_constant_point(pool, x):
    """Expansions about π/3, √2, e and log 2 of sin, exp, log and atan, to order 12: the coefficients
    are those of the ball series of f(c + h)."""
    with _ball_series() as flint:
        _closed_point_cases(pool, x, flint)


def _closed_point_cases(pool, x, flint):
    pi = pool.symbol("pi", t.Domain.Real)
    points = [("π/3", pi / 3, flint.arb.pi() / 3), ("√2", t.sqrt(pool.integer(2)), flint.arb(2).sqrt()),
              ("e", t.exp(pool.integer(1)), flint.arb(1).exp()), ("log 2", t.log(pool.integer(2)), flint.arb(2).log())]
    for text, point, ball in points:
        for name in ("sin", "exp", "log", "atan"):
            s = t.series(getattr(t, name)(x), x, point, 12)
            want = _arb_outer(name, flint.arb_series([ball, 1], prec=12))
            h = x - point
            # the terms are written in powers of x − point: read them at x = point + 1/1000 and
            # compare with the polynomial of the ball series there
            with mpmath.workdps(60):
                hv = mpmath.mpf(1) / 1000
                xv = mp_value(point) + hv
                got = mp_value(s.truncated(), {"x": xv})
                ref = mpmath.fsum(mpmath.mpf(c.mid().str(70, radius=False)) * hv**k for k, c in enumerate(want.coeffs()))
                assert abs(got - ref) < mpmath.mpf(10) ** -40, (name, text, got, ref, h)


# 1/(2 + (x + 4)^N) about 0: the power's coefficients have about 2N bits, and coefficient k of
# the inverse about 2N·(k + 1). Under a wall limit the inverse of such numbers is formed by the
# polled Newton steps from few leading terms instead of FLINT's one inverse of up to 24 terms
# (which ran for seconds at N = 100 000 with no checkpoint). Its coefficients against
# python-flint's under an ample budget; and the call that ran long stops within its bound.
@pytest.mark.parametrize("power, n", [(20000, 20), (3000, 24), (100000, 5)])
def test_inverse_of_a_series_of_huge_coefficients_under_a_budget_against_python_flint(pool, x, power, n):
    import flint
    e = 1 / (2 + (x + 4) ** power)
    flint.ctx.cap = max(flint.ctx.cap, n)
    X = flint.fmpq_series([0, 1], prec=n)
    want = _coefficients(1 / (2 + (X + 4) ** power), n)
    with budgets.budget(wall_ms=120000):
        assert _series_coefficients(pool, x, e, n) == want


@pytest.mark.serial
def test_inverse_of_a_series_of_huge_coefficients_stops_within_its_budget():
    assert_series_stops(lambda p, x: 1 / (2 + (x + 1) ** 100000), 20, 500, lambda p: p.integer(3))
