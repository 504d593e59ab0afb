"""limit and experimental.multilimit: values against known limits, directions, the blocker,
budget stops, the three answers of multilimit."""
import gc
import math
import random
import re
from fractions import Fraction

import mpmath
import pytest

import budgets
import talvoro
import talvoro as t
from talvoro import experimental as ex

import late_scale_families
import limit_families
import undefined_constant_family
import tiny_constant_family
from cut_family import judge_limit, mp_eval, random_limit_cases
import bounded_factor_families
import complex_point_families
import cut_point_families
import complex_power_families
import composed_families
import constant_argument_family
import cut_continuity_family
import float_gap_family
import exp_power_family
import singular_parameter_family
import singular_point_family
import singular_table_family
import zero_power_quotient_family
import radical_parameter_families
import radical_point_family
import limit_shape_families
import power_exp_families
import identity_zero_family
import local_zero_family
import pi_power_point_family
import singular_region_family
import imaginary_rate_family
import removable_point_family
from mp_eval import mp_value
from test_budget import child_output, needs_address_space_limit


@pytest.fixture
def inf(pool):
    return pool.symbol("\u221e", t.Domain.Positive)


def value(e):
    return t.evaluate(e, {}, mode="f64").value


def test_limits_at_infinity_against_known_values(pool, x, inf):
    neg_inf = pool.mul([pool.integer(-1), inf])
    cases = [
        (t.exp(x + 1) - 2 * t.exp(x), inf),                               # (e − 2)·exp(x)
        (t.exp(x) * (t.exp(1 / x - t.exp(-x)) - t.exp(1 / x)), -1.0),     # the series in ω decides
        (t.exp(x**2) + t.exp(x), inf),
        (x / t.exp(x), 0.0),
        ((1 + 1 / x) ** x, math.e),
        (x * t.log(1 + 1 / x), 1.0),
        (t.sqrt(x**2 + x) - x, 0.5),
        (-t.exp(x), neg_inf),
    ]
    for expr, want in cases:
        r = t.limit(expr, x, inf)
        assert isinstance(r, t.DerivedResult)
        if isinstance(want, float):
            assert value(r.value) == pytest.approx(want, rel=1e-12, abs=1e-15), str(expr)
        else:
            assert r.value == want, str(expr)


def test_square_roots_in_the_comparison_of_exponentials(pool, x, inf):
    # A square root keeps its argument in the same growth class, so the exponentials around it
    # are compared as usual.
    cases = [
        (t.sqrt(x**2 + 1) * t.exp(-x), 0.0),
        (t.exp(x) / t.sqrt(x**2 + 1), inf),
        (t.exp(x) * t.sqrt(x**2 + 1) / (t.exp(x) + 1), inf),
    ]
    for expr, want in cases:
        r = t.limit(expr, x, inf).value
        if isinstance(want, float):
            assert value(r) == pytest.approx(want, abs=1e-15), str(expr)
        else:
            assert r == want, str(expr)


def test_exponential_of_unknown_growth_is_not_a_constant(pool, x, inf):
    # An exponential whose argument has no computed limit may outgrow every other one: these
    # must never come back as 0. The true limits are +oo, +oo and none (x*sin(x) oscillates
    # between -x and x).
    cases = [
        ((t.exp(x * t.log(x)) + 1) * t.exp(-x), inf),
        ((t.exp(x * t.sqrt(x)) + 1) * t.exp(-x), inf),
        ((t.exp(x * t.sin(x)) + 1) * t.exp(-x / 2), None),
        (t.exp(x * t.sin(x)) * t.exp(-x / 2), None),
    ]
    for expr, want in cases:
        try:
            r = t.limit(expr, x, inf).value
        except t.LimitError:
            continue
        assert want is not None and r == want, str(expr)


def test_function_at_its_pole_is_not_cancelled_by_a_zero_factor(pool, x, inf):
    # 0 times tan(pi/2) or gamma(0) is an indeterminate form: a float evaluation shows tan(pi/2) as
    # 1.6e16, and simplification would make the product 0. The true limits here are all 1 (−1 for
    # the digamma quotient); a value other than the true one must never come back.
    pi = pool.symbol("pi", t.Domain.Real)
    cases = [
        (t.gamma(1 / x) / x, 1.0, inf),
        (t.tan(pi / 2 - 1 / x) / x, 1.0, inf),
        (t.tan(pi / 2 - t.exp(-x)) * t.exp(-x), 1.0, inf),
        (t.digamma(1 / x) / x, -1.0, inf),
        (x * t.tan(pi / 2 - x), 1.0, pool.integer(0)),
        (x * t.gamma(x), 1.0, pool.integer(0)),
    ]
    for expr, want, point in cases:
        try:
            r = t.limit(expr, x, point).value
        except t.LimitError:
            continue
        assert value(r) == pytest.approx(want, rel=1e-12), str(expr)
    # Away from the poles the same functions still pass through.
    assert value(t.limit(t.tan(1 / x) * x, x, inf).value) == pytest.approx(1.0, rel=1e-12)
    assert value(t.limit(t.gamma(1 + 1 / x), x, inf).value) == pytest.approx(1.0, rel=1e-12)
    with pytest.raises(t.LimitError):
        t.limit(t.tan(x), x, pi / 2)


def test_finite_points_and_directions(pool, x):
    zero = pool.integer(0)
    assert t.limit(t.sin(x) / x, x, zero).value == pool.integer(1)
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / x, x, zero)
    assert info.value.code == "E-LIMIT-003"
    assert str(info.value) == ("[E-LIMIT-003] two-sided limit undefined at this pole; pass direction Plus or Minus\n"
                               "Remediation: use LimitDirection::Plus or Minus matching the desired one-sided "
                               "approach")
    inf = pool.symbol("\u221e", t.Domain.Positive)
    assert t.limit(1 / x, x, zero, " + ").value == inf
    assert t.limit(1 / x, x, zero, "-").value == pool.mul([pool.integer(-1), inf])
    for two_sided in ("+1", "plus", "right", "", None):
        with pytest.raises(t.LimitError):
            t.limit(1 / x, x, zero, two_sided)
    with pytest.raises(TypeError):
        t.limit(1 / x, x, zero, 1)
    with pytest.raises(TypeError):
        t.limit(x, x, 0)
    assert t.limit(x, x, zero).steps == []  # the derivation log is empty


def _mp_side_values(e, c, side, steps=(40, 80, 120)):
    with mpmath.workdps(160):
        cv = mp_value(c)
        return [mpmath.mpmathify(mp_value(e, {"x": cv + side * mpmath.mpf(10) ** -k})) for k in steps]


def test_logarithms_and_zero_times_infinity_at_finite_points(pool, x):
    # log of an argument that tends to 0 from above, and the products and quotients of logarithms
    # with powers that the rules at the point leave (handed to the comparison at +∞ through
    # x = a ± 1/t): each value against mpmath at 10^-40, 10^-80 and 10^-120 from the sides asked.
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    cases = [
        (t.log(1 - x), one, "-", "-inf"), (t.log(x - 1), one, "+", "-inf"), (t.log(x**2), zero, None, "-inf"),
        (t.log(t.abs(x - 1)), one, None, "-inf"), (t.log(-x), zero, "-", "-inf"),
        (x**3 * t.log(x), zero, "+", 0), (x**3 * t.log(-x), zero, "-", 0), (x**2 * t.log(t.abs(x)), zero, None, 0),
        ((x - 2) ** 2 * t.log(x - 2) ** 3, two, "+", 0), (t.log(x - 1) / t.log(x**2 - 1), one, "+", 1),
        (t.sqrt(x) * t.log(x) ** 5, zero, "+", 0), (t.log(x) / t.log(x + x**2), zero, "+", 1),
        (x * t.exp(1 / x), zero, "+", "+inf"), (x * t.exp(1 / x), zero, "-", 0),
        (t.log(x) ** 2 - 1 / x, zero, "+", "-inf"),
    ]
    for e, c, side, want in cases:
        got = t.limit(e, x, c, side).value if side else t.limit(e, x, c).value
        for s in {"+": (1,), "-": (-1,), None: (1, -1)}[side]:
            vals = _mp_side_values(e, c, s)
            if want in ("+inf", "-inf"):
                sign = 1 if want == "+inf" else -1
                grows = [sign * mpmath.re(v) for v in vals]
                assert grows[2] > 50 and grows[0] < grows[1] < grows[2], (str(e), vals)
            else:
                assert all(abs(v - want) < 0.05 for v in vals[1:]), (str(e), vals)
        text = str(got).replace("(-1 * ∞)", "-inf").replace("∞", "+inf")
        assert text == str(want), (str(e), str(got))
    # Two-sided, the sides must agree: x·e^(1/x) is +∞ from above and 0 from below.
    with pytest.raises(t.LimitError):
        t.limit(x * t.exp(1 / x), x, zero)


def test_unknown_sign_names_the_parameter(pool, x):
    k = pool.symbol("k")
    inf = pool.symbol("\u221e", t.Domain.Positive)
    with pytest.raises(t.LimitError) as info:
        t.limit(k * t.exp(x), x, inf)
    assert info.value.code == "E-LIMIT-006"
    assert str(info.value).startswith(
        "[E-LIMIT-006] the sign of `k` is unknown, and the limit depends on it (the sign of `k` decides it); "
        "assume `k > 0` or `k < 0`")
    assert "Assumptions.refine" in info.value.remediation
    kp = pool.symbol("kp", t.Domain.Positive)
    assert t.limit(kp * t.exp(x), x, inf).value == inf


def test_no_sign_is_asked_of_a_rate_that_is_not_real(pool, x, inf):
    # Below 0, √x = i·√|x| and x^(−1/4) = e^(−iπ/4)·|x|^(−1/4): exp(a/√x) = exp(−i·a/√|x|) turns
    # round the unit circle for a real a ≠ 0 (and is 1 at a = 0), whatever the sign of a; the
    # real part a·cos(π/4) of the other rate decides growth or decay. No refusal may ask for
    # the sign of a quantity that is not real, a·(−1)^(−1/2): no assumption makes it real.
    # Each outcome is judged by mpmath on the exponent u along the rays of the family, at the
    # samples of the parameter (a = 0 among them).
    a, b = pool.symbol("a", t.Domain.Real), pool.symbol("b", t.Domain.Positive)
    I, zero, q = pool.imaginary_unit(), pool.integer(0), pool.rational
    # (u, the rest of the expression as a function of exp(u), point, parameter, expected:
    #  "a" (E-LIMIT-006 naming a), "none" (the limit does not exist) or the value)
    cases = [
        (a / t.sqrt(x), lambda w: w, zero, ("a", "real"), "a"),
        (a * x ** q(-1, 2), lambda w: w * (2 + x), zero, ("a", "real"), "a"),
        (a * x ** q(-1, 4), lambda w: w, zero, ("a", "real"), "a"),
        (I * a / x, lambda w: w, zero, ("a", "real"), "a"),
        (b / t.sqrt(x), lambda w: w, zero, ("b", "positive"), "none"),
        (-b * x ** q(-3, 2), lambda w: 1 + w, zero, ("b", "positive"), "none"),
        (b * x ** q(-1, 4), lambda w: w, zero, ("b", "positive"), "none"),
        (b * t.sqrt(x), lambda w: 3 * w, -inf, ("b", "positive"), "none"),
        (-b * x ** q(-1, 4), lambda w: w * t.cos(x), zero, ("b", "positive"), zero),
        (I * b / t.sqrt(x), lambda w: w, zero, ("b", "positive"), inf),
        (-b * x ** q(1, 4), lambda w: 2 + w, -inf, ("b", "positive"), pool.integer(2)),
    ]
    for u, shape, point, param, want in cases:
        e = shape(t.exp(u))
        where, direction = ("0", "-") if point == zero else ("-inf", None)
        verdict, detail, _ = imaginary_rate_family.judge(pool, (str(e), e, u, (where, direction, [-1]), param))
        assert verdict == "right", detail
        if want == "a":
            assert "refused naming a" in detail and "(-1)^" not in detail and "sqrt(-1)" not in detail, detail
        elif want == "none":
            assert "does not exist" in detail, detail
        else:
            got = t.limit(e, x, point, direction) if direction else t.limit(e, x, point)
            assert got.value == want, (str(e), str(got.value))


@pytest.mark.parametrize("seed", [81, 82])
def test_random_rates_that_are_not_real_after_the_approach(pool, seed):
    # Seeded exponentials exp(c·R)·G + K with R a power of x that takes values off the positive
    # reals at 0⁻ or −∞ (controls at 0⁺ and +∞), c a real or positive parameter, i times one, or
    # a number: judged by mpmath on the exponent at every sample of the parameter (0 among
    # them). No value is wrong, no refusal asks for the sign of a quantity that is not real, and
    # every refusal either names the parameter where the samples disagree or says that the
    # limit does not exist.
    P = t.ExprPool()
    for case in imaginary_rate_family.cases(P, 40, seed):
        verdict, detail, _ = imaginary_rate_family.judge(P, case)
        assert verdict == "right", detail


def test_budget_stop_is_a_budget_error(pool, x, inf):
    t.push_budget(max_steps=2)
    try:
        with pytest.raises(t.BudgetExceededError):
            t.limit(t.exp(x + 1) - 2 * t.exp(x), x, inf)
    finally:
        t.pop_budget()
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError):
            t.limit(t.sin(x) / x, x, pool.integer(0))
    finally:
        t.clear_cancel()


def test_multilimit(pool, x, y):
    zero = pool.integer(0)
    r = ex.multilimit(x**2 + y**2 + 5, x, y, zero, zero)
    assert r == {"status": "value", "value": pool.integer(5)}
    r = ex.multilimit(x + y, x, y, pool.integer(1), pool.integer(2))
    assert r["status"] == "value" and r["value"] == pool.integer(3)
    r = ex.multilimit(x * y / (x**2 + y**2), x, y, zero, zero)
    assert list(r) == ["status", "path_a", "path_b"]
    assert r["status"] == "dne"
    assert r["path_a"]["description"] == "v = 0 (the u-axis)" and r["path_b"]["description"] == "v = u"
    assert type(r["path_b"]["value_numeric"]) is float and r["path_b"]["value_numeric"] == 0.5
    r = ex.multilimit(x * y**2 / (x**2 + y**4), x, y, zero, zero)
    assert r["status"] == "dne" and r["path_b"]["description"] == "u = v\u00b2"
    r = ex.multilimit(x**2 * y / (x**2 + y**2), x, y, zero, zero)
    assert r == {"status": "value", "value": zero}
    assert ex.multilimit(t.exp(x + y), x, y, zero, zero) == {"status": "undecided"}
    assert ex.multilimit(x, x, x, zero, zero) == {"status": "undecided"}
    with pytest.raises(t.PoolError, match="multilimit"):
        ex.multilimit(x, x, t.ExprPool().symbol("y"), zero, zero)


def test_constant_powers_roots_and_atan_at_infinity(pool, x, inf):
    # Each value checked against the known limit and against the function at a large x (mpmath).
    mpmath = pytest.importorskip("mpmath")
    half = pool.integer(1) / pool.integer(2)
    cases = [
        (t.sqrt(x), inf, lambda v: mpmath.sqrt(v)),
        (x**half, inf, lambda v: mpmath.sqrt(v)),
        (x ** (-half), 0.0, lambda v: 1 / mpmath.sqrt(v)),
        (t.log(x**2 + 1), inf, lambda v: mpmath.log(v**2 + 1)),
        (x / t.exp(t.sqrt(x)), 0.0, lambda v: v / mpmath.exp(mpmath.sqrt(v))),
        (t.exp(t.sqrt(x)) / x**3, inf, lambda v: mpmath.exp(mpmath.sqrt(v)) / v**3),
        (t.atan(x), math.pi / 2, lambda v: mpmath.atan(v)),
        (t.atan(-x), -math.pi / 2, lambda v: mpmath.atan(-v)),
    ]
    for expr, want, f in cases:
        got = t.limit(expr, x, inf).value
        big, bigger = f(mpmath.mpf(10) ** 6), f(mpmath.mpf(10) ** 12)
        if isinstance(want, float):
            assert value(got) == pytest.approx(want, abs=1e-15), str(expr)
            assert abs(float(bigger) - want) < abs(float(big) - want) + 1e-300, str(expr)
            assert abs(float(bigger) - want) < 1e-5, str(expr)
        else:
            assert got == want, str(expr)
            assert bigger > big > 20, str(expr)


def test_power_with_parameter_exponent_needs_its_sign(pool, x, inf):
    # x^k = exp(k·log x): the sign of k decides, and an unknown sign is the blocker.
    k = pool.symbol("k")
    with pytest.raises(t.LimitError) as info:
        t.limit(x**k, x, inf)
    assert info.value.code == "E-LIMIT-006"
    assert "the sign of `k` is unknown" in str(info.value)
    kp = pool.symbol("kp", t.Domain.Positive)
    assert t.limit(x**kp, x, inf).value == inf
    assert t.limit(x ** (-kp), x, inf).value == pool.integer(0)
    # An exponent that depends on x is not a parameter: (3^x + 5^x)^(1/x) is never given as 1.
    try:
        r = t.limit((pool.integer(3) ** x + pool.integer(5) ** x) ** (1 / x), x, inf).value
        assert value(r) == pytest.approx(5.0)
    except t.LimitError as err:
        assert err.code == "E-LIMIT-005"


def test_exp_log_limits_that_need_the_moves_of_the_comparison(pool, x, inf):
    # Moving up (x → exp(x)) for logarithms and powers of x, sinh written through exp, MRV
    # exponentials growing in the ratio 1 : 2 (rational powers of ω), logarithms whose argument
    # has a singular leading term. Each value is also checked at large x with mpmath.
    mpmath = pytest.importorskip("mpmath")
    ex, lg = t.exp, t.log
    cases = [
        (lg(x) / x, 0.0, lambda v: mpmath.log(v) / v),
        (lg(lg(x)) / lg(x), 0.0, lambda v: mpmath.log(mpmath.log(v)) / mpmath.log(v)),
        (lg(1 + x) / x, 0.0, lambda v: mpmath.log(1 + v) / v),
        (x ** (1 / x), 1.0, lambda v: v ** (1 / v)),
        (ex(2 * x) / (ex(x) + ex(2 * x)), 1.0, lambda v: mpmath.exp(2 * v) / (mpmath.exp(v) + mpmath.exp(2 * v))),
        (t.sinh(x) / ex(x), 0.5, lambda v: mpmath.sinh(v) / mpmath.exp(v)),
        (lg(ex(x) + x) - x, 0.0, lambda v: mpmath.log(mpmath.exp(v) + v) - v),
        (lg(x**2 + ex(x)) / x, 1.0, lambda v: mpmath.log(v**2 + mpmath.exp(v)) / v),
        (t.cosh(x) / ex(x), 0.5, lambda v: mpmath.cosh(v) / mpmath.exp(v)),
        (t.tanh(x) * lg(x) / lg(x + 1), 1.0, lambda v: mpmath.tanh(v) * mpmath.log(v) / mpmath.log(v + 1)),
    ]
    saved_dps = mpmath.mp.dps
    mpmath.mp.dps = 60
    try:
        for expr, want, f in cases:
            got = t.limit(expr, x, inf).value
            assert value(got) == pytest.approx(want, abs=1e-15), str(expr)
            # The function approaches the value: closer at 10^12 than at 10^4.
            near, far = f(mpmath.mpf(10) ** 4), f(mpmath.mpf(10) ** 12)
            assert abs(far - want) < abs(near - want) + mpmath.mpf(10) ** -40, str(expr)
            assert abs(far - want) < 0.15, str(expr)
    finally:
        mpmath.mp.dps = saved_dps


def test_logarithms_of_sums_of_constant_base_powers(pool, x, inf):
    # b^x for constant bases grow at rates log b whose ratios are irrational; the logarithm of
    # their sum is the largest rate times x plus the logarithm of a sum that stays bounded.
    # Exact values, and each function at x = 200 and 2000 (mpmath, 80 digits) close to them.
    mpmath = pytest.importorskip("mpmath")
    n = pool.integer
    cases = [
        ((n(3) ** x + n(5) ** x) ** (1 / x), n(5), lambda v: (3**v + 5**v) ** (1 / v)),
        ((2 * n(3) ** x + n(5) ** x) ** (2 / x), n(25), lambda v: (2 * 3**v + 5**v) ** (2 / v)),
        (t.log(n(3) ** x + n(5) ** x) / x, t.log(n(5)), lambda v: mpmath.log(3**v + 5**v) / v),
        (t.log(n(2) ** x + 7 * n(3) ** x) - x * t.log(n(3)), t.log(n(7)),
         lambda v: mpmath.log(2**v + 7 * 3**v) - v * mpmath.log(3)),
        # rates log 9/2 and log 3 that cancel: 3^x·9^(−x/2) is 1
        (n(3) ** x * n(9) ** (-x / 2) * (1 + 1 / x), n(1), lambda v: 3**v * 9 ** (-v / 2) * (1 + 1 / v)),
    ]
    saved_dps = mpmath.mp.dps
    mpmath.mp.dps = 80
    try:
        for expr, want, f in cases:
            got = t.limit(expr, x, inf).value
            assert got == want, str(expr)
            exact = value(want)
            near, far = f(mpmath.mpf(200)), f(mpmath.mpf(2000))
            assert abs(far - exact) < abs(near - exact) and abs(far - exact) < 1e-3, str(expr)
    finally:
        mpmath.mp.dps = saved_dps


def erf_square_remainder(pool, x, terms):
    """(√π/2)·erf(x²) less its first `terms` Taylor terms, over x^(4·terms + 2), written as a sum
    (no quotient for l'Hôpital to take), and its limit at 0: the next Taylor coefficient
    (−1)^terms / (terms!·(2·terms + 1)), negated. The derivatives of erf(x²) double in size at
    every order, so an expansion far enough to see that coefficient swells."""
    m = 4 * terms + 2
    e = -talvoro.sqrt(pool.symbol("pi")) * talvoro.erf(x**2) / (2 * x**m)
    for j in range(terms):
        c = Fraction((-1) ** j, math.factorial(j) * (2 * j + 1))
        e = e + pool.rational(c.numerator, c.denominator) * x ** (4 * j + 2 - m)
    return e, -Fraction((-1) ** terms, math.factorial(terms) * (2 * terms + 1))


def test_limit_counts_the_nodes_it_makes_against_max_bytes(pool, x):
    """The derivatives of erf(x²) swell: under a 64 MiB budget the limit stops with the memory
    error instead of growing the pool to gigabytes; a small limit fits."""
    e, _ = erf_square_remainder(pool, x, 6)
    # The budget counts the growth of the whole process's live memory: pools of earlier tests
    # left in reference cycles, collected while the limit runs (any other thread of the
    # interpreter that allocates may start a collection), would offset its growth by a hundred
    # MiB and more, and the limit's own ceiling on its nodes would come first. They are
    # collected before.
    gc.collect()
    talvoro.push_budget(max_bytes=64 << 20)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            talvoro.limit(e, x, pool.integer(0))
    finally:
        talvoro.pop_budget()
    # The nodes made stay in the pool: a fresh budget counts from its own push.
    talvoro.push_budget(max_bytes=64 << 20)
    try:
        small = talvoro.limit(talvoro.sin(x) / x, x, pool.integer(0))
    finally:
        talvoro.pop_budget()
    assert info.value.code == "E-BUDGET-004"
    assert small.value == pool.integer(1)


def test_limit_at_a_huge_point_of_a_continuous_function(pool, x):
    """sin(10^30) needs more than 64 bits to reduce its argument: a wide enclosure at the first
    precision is no pole, and the limit is the value, found without a budget."""
    import mpmath
    r = talvoro.limit(talvoro.sin(x) / x, x, pool.integer(10**30))
    with mpmath.workprec(300):
        expected = mpmath.sin(mpmath.mpf(10) ** 30) / mpmath.mpf(10) ** 30
    ball = talvoro.evaluate(r.value, {}, mode="interval", precision_bits=256).value
    assert float(ball.lo) <= float(expected) <= float(ball.hi) and float(ball.hi) - float(ball.lo) < 1e-40


def test_gruntz_limits_with_irrational_rates_and_nested_cofactors(pool, x, inf):
    # Exponentials whose rates have an irrational ratio (sums of three constant-base powers,
    # exp(e·x) beside exp(3x), √2·x beside x), cofactors that hold further members of the most
    # rapidly varying set, arguments of exp whose singular parts cancel in the expansion, and
    # limits that were once given wrong: log log x grows slower than x (exp(log log x)/x → 0),
    # and ω must be an innermost member of the set. Exact values, then the function itself
    # (mpmath, 400 digits) at a near and a far point: closer at the far one, or growing.
    mpmath = pytest.importorskip("mpmath")
    n, ex, lg, sq = pool.integer, t.exp, t.log, t.sqrt
    m_e, m_l, m_s = mpmath.exp, mpmath.log, mpmath.sqrt
    cases = [
        (ex(ex(ex(x + ex(-x)))) / ex(ex(ex(x))), inf,
         lambda v: m_e(m_e(m_e(v + m_e(-v)))) / m_e(m_e(m_e(v))), (2, 3)),
        (ex(ex(ex(x))) / ex(ex(ex(x - ex(-ex(x))))), inf,
         lambda v: m_e(m_e(m_e(v))) / m_e(m_e(m_e(v - m_e(-m_e(v))))), (2, 3)),
        ((ex(x * ex(-x) / (ex(-x) + ex(-2 * x**2 / (x + 1)))) - ex(x)) / x, -ex(n(2)),
         lambda v: (m_e(v * m_e(-v) / (m_e(-v) + m_e(-2 * v**2 / (v + 1)))) - m_e(v)) / v, (100, 300)),
        (ex(x * ex(-x) / (ex(-x) + ex(-2 * x**2 / (x + 1)))) / ex(x), n(1),
         lambda v: m_e(v * m_e(-v) / (m_e(-v) + m_e(-2 * v**2 / (v + 1)))) / m_e(v), (20, 60)),
        ((ex(4 * x * ex(-x) / (1 / ex(x) + 1 / ex(2 * x**2 / (x + 1)))) - ex(x)) / ex(x) ** 4, n(1),
         lambda v: (m_e(4 * v * m_e(-v) / (1 / m_e(v) + 1 / m_e(2 * v**2 / (v + 1)))) - m_e(v)) / m_e(v) ** 4,
         (20, 60)),
        ((n(2) ** x + n(3) ** x + n(7) ** x) ** (1 / x), n(7), lambda v: (2**v + 3**v + 7**v) ** (1 / v), (200, 2000)),
        ((n(2) ** x + n(3) ** x + n(5) ** x + n(7) ** x) ** (2 / x), n(49),
         lambda v: (2**v + 3**v + 5**v + 7**v) ** (2 / v), (200, 2000)),
        (lg(n(2) ** x + n(3) ** x + n(5) ** x) / x, lg(n(5)), lambda v: m_l(2**v + 3**v + 5**v) / v, (200, 2000)),
        ((n(5) ** x - n(3) ** x - n(2) ** x) / (n(5) ** x + 7), n(1),
         lambda v: (5**v - 3**v - 2**v) / (5**v + 7), (20, 200)),
        (((n(2) ** x + n(3) ** x) ** (1 / x) - 3) * (n(3) / 2) ** x * x, n(3),
         lambda v: ((2**v + 3**v) ** (1 / v) - 3) * (mpmath.mpf(3) / 2) ** v * v, (20, 2000)),
        (ex(3 * x) / (ex(ex(n(1)) * x) + ex(3 * x)), n(1), lambda v: m_e(3 * v) / (m_e(mpmath.e * v) + m_e(3 * v)), (20, 200)),
        ((ex(x) + ex(ex(n(1)) * x)) ** (1 / x), ex(ex(n(1))), lambda v: (m_e(v) + m_e(mpmath.e * v)) ** (1 / v), (200, 2000)),
        ((ex(sq(n(2)) * x) + ex(x)) / ex(sq(n(2)) * x), n(1), lambda v: (m_e(m_s(2) * v) + m_e(v)) / m_e(m_s(2) * v), (20, 200)),
        (ex(lg(lg(x))) / x, n(0), lambda v: m_e(m_l(m_l(v))) / v, (10**4, 10**12)),
        (lg(lg(x * ex(x * ex(x)) + 1)) - ex(ex(lg(lg(x)) + 1 / x)), n(0),
         lambda v: m_l(m_l(v * m_e(v * m_e(v)) + 1)) - m_e(m_e(m_l(m_l(v)) + 1 / v)), (50, 500)),
        ((ex(ex(-x / (1 + ex(-x)))) * ex(-x / (1 + ex(-x / (1 + ex(-x))))) * ex(ex(-x + ex(-x / (1 + ex(-x))))))
         / ex(-x / (1 + ex(-x))) ** 2 - ex(x) + x, n(2),
         lambda v: (m_e(m_e(-v / (1 + m_e(-v)))) * m_e(-v / (1 + m_e(-v / (1 + m_e(-v)))))
                    * m_e(m_e(-v + m_e(-v / (1 + m_e(-v)))))) / m_e(-v / (1 + m_e(-v))) ** 2 - m_e(v) + v, (10, 20)),
    ]
    saved_dps = mpmath.mp.dps
    mpmath.mp.dps = 400
    try:
        for expr, want, f, (near_x, far_x) in cases:
            got = t.limit(expr, x, inf).value
            near, far = f(mpmath.mpf(near_x)), f(mpmath.mpf(far_x))
            if want == inf:
                assert got == inf, str(expr)
                assert far > near > 1000, str(expr)
                continue
            exact = value(want)
            assert value(got) == pytest.approx(exact, rel=1e-14, abs=1e-300), str(expr)
            assert abs(far - exact) < abs(near - exact) and abs(far - exact) < 0.3, str(expr)
    finally:
        mpmath.mp.dps = saved_dps


def test_budget_stops_inside_the_gruntz_expansion_stay_budget_errors(pool, x, inf):
    # A step budget that runs out anywhere in the comparison, the rewrite or the expansion in ω
    # ends the limit with the budget error, never with a decline or another value.
    n, ex, i = pool.integer, t.exp, pool.imaginary_unit()
    cases = [
        ((n(2) ** x + n(3) ** x + n(7) ** x) ** (1 / x), n(7)),
        (ex(ex(ex(x + ex(-x)))) / ex(ex(ex(x))), inf),
        # the modulus of complex powers, and gamma at its pole
        ((i / 2) ** x * x**3 + (pool.rational(1, 3) + i / 3) ** x + t.sin(x) / x, n(0)),
        (t.gamma(-2 + 1 / x) - x / 2, t.simplify((3 + 2 * t.digamma(n(1))) / 4).value),
    ]
    for expr, want in cases:
        outcomes = []
        for steps in (10, 100, 1000, 10_000, 100_000, 1_000_000):
            t.push_budget(max_steps=steps)
            try:
                outcomes.append(t.limit(expr, x, inf).value)
            except t.BudgetExceededError:
                outcomes.append("budget")
            finally:
                t.pop_budget()
        assert outcomes[0] == "budget" and outcomes[-1] == want, str(expr)
        assert all(o in ("budget", want) for o in outcomes), (str(expr), outcomes)


def test_special_functions_at_infinity_and_asinh_as_a_logarithm(pool, x, inf):
    # Functions with a limit at ±∞ give it when their argument tends to ±∞; asinh u is
    # log(u + √(u² + 1)), so the comparison of growth ranks it with the logarithms. Each value is
    # checked against the function at x = 10⁶ and 10¹² (mpmath).
    mpmath = pytest.importorskip("mpmath")
    heaviside = lambda v: mpmath.mpf(1) if v > 0 else mpmath.mpf(0)  # noqa: E731
    cases = [
        (t.asinh(x), inf, mpmath.asinh),
        (t.asinh(-x), -inf, lambda v: mpmath.asinh(-v)),
        (t.acosh(x), inf, mpmath.acosh),
        (t.gamma(x), inf, mpmath.gamma),
        (t.digamma(x), inf, mpmath.digamma),
        (t.floor(x), inf, mpmath.floor),
        (t.ceil(-x), -inf, lambda v: mpmath.ceil(-v)),
        (t.heaviside(x), 1.0, heaviside),
        (t.heaviside(-x), 0.0, lambda v: heaviside(-v)),
        (t.sign(-x), -1.0, lambda v: mpmath.sign(-v)),
        (t.asinh(x) - t.log(x), math.log(2), lambda v: mpmath.asinh(v) - mpmath.log(v)),
        (t.asinh(-x) + t.log(x), -math.log(2), lambda v: mpmath.asinh(-v) + mpmath.log(v)),
        (t.asinh(t.exp(x)) - x, math.log(2), None),
        (x * t.asinh(1 / x), 1.0, lambda v: v * mpmath.asinh(1 / v)),
        (t.asinh(x) / t.log(x), 1.0, lambda v: mpmath.asinh(v) / mpmath.log(v)),
    ]
    for expr, want, f in cases:
        got = t.limit(expr, x, inf).value
        if isinstance(want, float):
            assert value(got) == pytest.approx(want, abs=1e-15), str(expr)
        else:
            assert got == want, str(expr)
        if f is None:
            continue
        with mpmath.workdps(50):
            big, bigger = f(mpmath.mpf(10) ** 6), f(mpmath.mpf(10) ** 12)
        if isinstance(want, float):
            # asinh x / log x = 1 + log 2/log x + …: slow, but closer at the larger point
            assert abs(bigger - want) <= abs(big - want) and abs(bigger - want) < 0.03, str(expr)
        else:
            grows = 1 if want == inf else -1
            assert grows * bigger > grows * big and grows * bigger > 10, str(expr)
    # Without a limit at −∞ the table gives nothing, and ∞ − ∞ between a table value and
    # another term is never resolved by adding the termwise limits.
    for expr in (t.gamma(-x), t.floor(x) - x, t.gamma(x) - x):
        with pytest.raises(t.LimitError) as info:
            t.limit(expr, x, inf)
        assert info.value.code == "E-LIMIT-005", str(expr)


# ---------------------------------------------------------------- complex values at ±∞

def _far_values(expr, name, side):
    """expr at side·X for X = 10^9 + 1/3 and at a few further points (mpmath, 60 digits)."""
    with mpmath.workdps(60):
        far = mpmath.mpf(10) ** 9 + mpmath.mpf(1) / 3
        return [mp_value(expr, {name: side * p}) for p in (far, far + 1, far + 2, far * mpmath.e)]


def _assert_complex_limit(expr, var, side, want, inf):
    """want: a talvoro constant (the limit), or None when there is none. A value must agree with
    the expression far out; a refusal must be E-LIMIT-005 and the expression must show, far out,
    a large modulus or values that keep moving by a tenth of their size."""
    point = inf if side > 0 else -inf
    name = var.node()[1]
    far = _far_values(expr, name, side)
    if want is None:
        size = max(abs(u) for u in far)
        assert size > 1e3 or max(abs(u - v) for u in far for v in far) > 0.1 * size, str(expr)
        with pytest.raises(t.LimitError) as info:
            t.limit(expr, var, point)
        assert info.value.code == "E-LIMIT-005", str(expr)
        return
    got = t.limit(expr, var, point).value
    assert got == want, (str(expr), str(got))
    assert abs(far[0] - mp_value(want)) < 1e-6, str(expr)


def _issue_cases(P, x):
    I, n, pi = P.imaginary_unit(), P.symbol("n"), P.symbol("pi", t.Domain.Real)
    a = P.symbol("a", t.Domain.Positive)
    zero, one = P.integer(0), P.integer(1)
    return [
        # the modulus tends to 0: |i/2| < 1, |1 + i| < 2, exp(−x), exp(−x)·cos x
        ((I / 2) ** x, x, 1, zero),
        (P.integer(2) ** (-a) * (1 + I) ** a, a, 1, zero),
        ((2 * I) ** x, x, -1, zero),
        (t.exp(-x + I * x), x, 1, zero),
        (x**2 * t.exp(-I * x - x), x, 1, zero),
        (P.rational(-1, 2) ** x, x, 1, zero),
        (t.exp(I * x**2) / x, x, 1, zero),
        ((x + 1) / (x**2 + 1) * t.exp(I * x), x, 1, zero),
        (t.cos(x) * t.exp(-x) * I, x, 1, zero),
        (t.exp(I * x**3) * t.exp(-x), x, 1, zero),
        ((I / 2) ** x + 1, x, 1, one),
        (x ** (-1 + I), x, 1, zero),
        (t.exp(-x) * t.cosh(I * x), x, 1, zero),
        (t.sin(x) / x, x, 1, zero),
        ((t.sin(x) + 2) / x + 1, x, -1, one),
        # the modulus grows without bound, or stays 1 while the phase turns: no limit
        (x * t.exp(I * x), x, 1, None),
        ((5 + I) ** n, n, 1, None),
        ((1 - I * x) * t.exp(I * x), x, 1, None),
        (t.exp(I * x), x, 1, None),
        (x**I, x, 1, None),
        (P.integer(-1) ** x, x, 1, None),
        (P.integer(-2) ** x, x, 1, None),
        ((I / 2) ** x + x, x, 1, None),
        (x + I, x, 1, None),
        (t.exp(I * pi * x / 3) * (1 + 1 / x), x, -1, None),
        (x**I, x, -1, None),
        (t.sin(x), x, 1, None),
        # limits that exist stay as they were
        ((x + I) / (x - I), x, 1, one),
        (x * (1 + I / x) - x, x, 1, I),
        (x**2 / (x + I) ** 2, x, -1, one),
        ((x + I) ** 2 / x**2, x, 1, one),
    ]


def test_complex_powers_and_turning_exponentials_at_infinity(pool, x, inf):
    # Such limits are decided by the modulus (0, or without bound) and the phase; a value at
    # x = 1 must never come back (i·exp(1/t) at t = 0 was taken as i, t²·c^(1/t) as 0).
    for expr, var, side, want in _issue_cases(pool, x):
        _assert_complex_limit(expr, var, side, want, inf)


def _random_complex_case(rng, P, x, a):
    """c^v·v^m, (c/r)^v·v^m, exp((α + iβ)·v)·v^m or sin(βv)·exp(αv)·v^m, sometimes with
    (v^m + b·i·v) for v^m or plus a constant; with the limit or None, classified exactly from |c|,
    α and m."""
    I = P.imaginary_unit()
    frac = lambda q: P.rational(q.numerator, q.denominator)  # noqa: E731
    small = lambda: Fraction(rng.randint(-6, 6), rng.choice((1, 2, 3)))  # noqa: E731
    var = a if rng.random() < 0.25 else x
    side = 1 if var is a or rng.random() < 0.6 else -1
    m = rng.randint(-2, 3)
    if rng.random() < 0.5:
        p, q = small(), small()
        while q == 0:
            q = small()
        if rng.random() < 0.3:  # on the unit circle
            p, q = rng.choice([(Fraction(3, 5), Fraction(4, 5)), (Fraction(0), Fraction(1)),
                               (Fraction(-4, 5), Fraction(3, 5)), (Fraction(5, 13), Fraction(-12, 13))])
        expr = (frac(p) + frac(q) * I) ** var
        mod2 = p * p + q * q
        if rng.random() < 0.3:
            r = rng.choice((Fraction(2), Fraction(1, 2), Fraction(5, 4)))
            expr = expr * frac(r) ** (-var)
            mod2 /= r * r
        rate = (mod2 > 1) - (mod2 < 1)
    elif rng.random() < 0.7:
        alpha, beta = rng.choice((Fraction(0), small())), small()
        beta = beta or Fraction(1)
        expr = t.exp((frac(alpha) + frac(beta) * I) * var)
        rate = (alpha > 0) - (alpha < 0)
    else:  # a real oscillation: sin(βv) or cos(βv) times exp(αv)
        alpha, beta = rng.choice((Fraction(0), small())), small()
        beta = beta or Fraction(1)
        expr = rng.choice((t.sin, t.cos))(frac(beta) * var) * t.exp(frac(alpha) * var)
        rate = (alpha > 0) - (alpha < 0)
    if m >= 2 and rng.random() < 0.3:
        expr = expr * (var**m + frac(small()) * I * var)
    else:
        expr = expr * var**m
    grows = side * rate if rate else (m > 0) - (m < 0)  # the sign of log|f| far out
    want = P.integer(0) if grows < 0 else None
    if rng.random() < 0.2:
        d = rng.choice((P.integer(1), I, 3 + I))
        expr = expr + d
        want = d if grows < 0 else None
    return expr, var, side, want


def test_random_complex_powers_and_exponentials_at_infinity(pool, x, inf):
    # Bases p + qi inside, on and outside the unit circle, complex rates with decaying, zero
    # and growing real parts, polynomial factors, at +∞ and −∞, in a real and a positive
    # variable: every answer is the true limit, every refusal is a limit that does not exist.
    import random
    rng = random.Random(20240526)
    a = pool.symbol("a", t.Domain.Positive)
    for _ in range(60):
        _assert_complex_limit(*_random_complex_case(rng, pool, x, a), inf)


def test_no_value_at_an_essential_singularity_of_a_complex_expression(pool, x):
    # i·exp(1/x) at 0: the value at the point is no limit (exp(1/0) is not exp(0)); from the left
    # the exponential tends to 0.
    I, zero = pool.imaginary_unit(), pool.integer(0)
    for expr in (I * t.exp(1 / x), x**2 * (-1 - 2 * I / 3) ** (1 / x)):
        for direction in ("+", None):
            with pytest.raises(t.LimitError) as info:
                t.limit(expr, x, zero, direction)
            assert info.value.code == "E-LIMIT-005", str(expr)
    assert t.limit(I * t.exp(1 / x), x, zero, "-").value == zero


def _vanishing_power_case(rng, P, x, a):
    """A product of powers f^g of bases f that vanish at 0 like |x|^k (x, sin x, x², 1 − cos x,
    eˣ − 1, |x|, √(x²)), exponents g = p + q·i (q sometimes times the positive a), and an
    integer power of x: with the order r = Σ k·Re g + m of its modulus |x|^r·(bounded).
    r > 0: the limit is 0; r ≤ 0: the modulus grows, or stays between two bounds while the
    phase Σ Im g·log|f_j| turns, so there is no limit."""
    I = P.imaginary_unit()
    frac = lambda q: P.rational(q.numerator, q.denominator)  # noqa: E731
    bases = [(lambda: x, 1), (lambda: t.sin(x), 1), (lambda: x**2, 2), (lambda: 1 - t.cos(x), 2),
             (lambda: t.exp(x) - 1, 1), (lambda: t.abs(x), 1), (lambda: t.sqrt(x**2), 1)]
    expr, order = P.integer(1), Fraction(0)
    count = rng.choice((1, 1, 2))
    for _ in range(count):
        f, k = rng.choice(bases)
        p = Fraction(rng.randint(-4, 4), rng.choice((1, 2, 3)))
        q = Fraction(rng.choice((-3, -2, -1, 1, 2)), rng.choice((1, 2)))
        g = frac(p) + frac(q) * I * (a if rng.random() < 0.25 else 1)
        expr, order = expr * f() ** g, order + k * p
    m = rng.choice((0, 0, 1, 2, -1))
    return expr * x**m, order + m, count + (m != 0)


def test_powers_of_vanishing_bases_with_complex_exponents(pool, x):
    # x^g at 0 is 0 only when Re g > 0: x^i turns round the unit circle, x^(−1 + i) grows while
    # turning, and the substituted 0^g (or 0³·0^(−3 + i), folded to 0) is no value. A single
    # power with Re g > 0 tends to 0; a product that tends to 0 may be refused for a factor
    # without a limit; no limit is refused; mpmath at 10⁻³⁰ from the point confirms each.
    rng = random.Random(20241215)
    a = pool.symbol("a", t.Domain.Positive)
    values = 0
    for _ in range(40):
        expr, order, count = _vanishing_power_case(rng, pool, x, a)
        direction = rng.choice(["+", "-", None])
        sides = {"+": [1], "-": [-1], None: [1, -1]}[direction]
        with mpmath.workdps(60):
            near = [mp_value(expr, {"x": s * mpmath.mpf(10) ** -k, "a": mpmath.mpf(7) / 10})
                    for s in sides for k in (30, 31, 32)]
        if order > 0:
            assert max(abs(v) for v in near) < 1e-3, str(expr)
            try:
                got = t.limit(expr, x, pool.integer(0), direction).value
            except t.LimitError as err:
                assert count > 1 and err.code in ("E-LIMIT-005", "E-LIMIT-002"), str(expr)
                continue
            assert got == pool.integer(0), str(expr)
            values += 1
            continue
        with pytest.raises(t.LimitError) as info:
            t.limit(expr, x, pool.integer(0), direction)
        # no limit, or a product that l'Hôpital's rule could not differentiate; where the phases
        # hold the parameter a they may cancel for one value of it (x^(2i)·x^(−a·i) at a = 2),
        # and the refusal names the quantity whose sign is then needed
        named_parameter = info.value.code == "E-LIMIT-006" and re.search(r"`[^`]*\ba\b[^`]*`", str(info.value))
        assert info.value.code in ("E-LIMIT-005", "E-LIMIT-002") or named_parameter, str(expr)
        # far from settling: large, or moving by a tenth of its size between the probes
        size = max(abs(v) for v in near)
        assert size > 1e3 or max(abs(u - v) for u in near for v in near) > 0.1 * size, str(expr)
    assert values >= 5
    # a positive or real exponent keeps its value; an exponent of unknown sign names it
    zero = pool.integer(0)
    assert t.limit(x ** a, x, zero, "+").value == zero
    assert t.limit(x ** (-a), x, zero, "+").value == pool.symbol("\u221e", t.Domain.Positive)
    k = pool.symbol("k", t.Domain.Real)
    with pytest.raises(t.LimitError) as info:
        t.limit(x**k, x, zero, "+")
    assert info.value.code == "E-LIMIT-006" and "`k`" in str(info.value)


# ---------------------------------------------------------------- functions at their poles

def _pole_case(rng, P, x):
    """f(p + c·h) near a pole p of f, h = ±1/x at ±∞ or h = x at 0±: minus its principal part,
    times h^r (r the order of the pole), times h^(r+1), or alone; with the mpmath function of
    x, the point and the direction."""
    pi = P.symbol("pi", t.Domain.Real)
    name = rng.choice(["gamma", "digamma", "trigamma", "tan"])
    if name == "tan":
        k = rng.choice([-1, 0, 1])
        p, p_mp = pi / 2 + k * pi, lambda: mpmath.pi / 2 + k * mpmath.pi  # noqa: E731
    else:
        n = rng.choice([0, 0, 1, 2, 3])
        p, p_mp = P.integer(-n), lambda: mpmath.mpf(-n)  # noqa: E731
    c = Fraction(rng.choice([1, -1, 2, -3])) / rng.choice([1, 2])
    c_e = P.rational(c.numerator, c.denominator)
    where = rng.choice(["+oo", "-oo", "0+", "0-", "0"])
    h = 1 / x if "oo" in where else x
    h_mp = (lambda v: 1 / v) if "oo" in where else (lambda v: v)
    f_e = {"gamma": t.gamma, "digamma": t.digamma, "trigamma": t.trigamma, "tan": t.tan}[name]
    f_mp = {"gamma": mpmath.gamma, "digamma": mpmath.digamma, "trigamma": lambda z: mpmath.psi(1, z),
            "tan": mpmath.tan}[name]
    u = p + c_e * h
    # the principal part at p: Γ: (−1)^n/n!/(u − p); ψ: −1/(u − p); ψ₁: 1/(u − p)²; tan: −1/(u − p)
    order = 2 if name == "trigamma" else 1
    if name == "gamma":
        res = Fraction((-1) ** n, math.factorial(n))
    else:
        res = Fraction(1 if name == "trigamma" else -1)
    form = rng.choice(["minus principal part", "times h^r", "times h^(r+1)", "alone"])
    if form == "minus principal part":
        expr = f_e(u) - P.rational(res.numerator, res.denominator) / (c_e * h) ** order
        ref = lambda v: f_mp(p_mp() + c * h_mp(v)) - mpmath.mpf(res.numerator) / res.denominator / (c * h_mp(v)) ** order  # noqa: E731
    elif form == "alone":
        expr, ref = f_e(u), (lambda v: f_mp(p_mp() + c * h_mp(v)))
    else:
        r = order + (form == "times h^(r+1)")
        expr = h**r * f_e(u)
        ref = lambda v: h_mp(v) ** r * f_mp(p_mp() + c * h_mp(v))  # noqa: E731
    return f"{form}: {expr}", expr, where, ref


def _reference_limit(ref, where):
    """The limit of ref at the point from mpmath (150 digits): ("value", v) when it settles at
    10^-25 and 10^-35 from the point, ("inf", sign) when it grows past 10^20 alike on the sides
    asked, ("none",) for a two-sided pole of odd order."""
    with mpmath.workdps(150):
        sides = {"+oo": [1], "-oo": [-1], "0+": [1], "0-": [-1], "0": [1, -1]}[where]
        near = lambda side, k: ref(side * mpmath.mpf(10) ** (k if "oo" in where else -k))  # noqa: E731
        vals = [(near(s, 25), near(s, 35)) for s in sides]
        if all(abs(b - a) < 1e-15 * (1 + abs(b)) for a, b in vals):
            if max(abs(b - vals[0][1]) for _, b in vals) < 1e-15 * (1 + abs(vals[0][1])):
                return ("value", vals[0][1])
            return ("none",)
        signs = {1 if b > 0 else -1 for _, b in vals}
        assert all(abs(b) > 1e20 for _, b in vals)
        return ("inf", signs.pop()) if len(signs) == 1 else ("none",)


def test_random_limits_at_the_poles_of_gamma_digamma_trigamma_and_tan(pool, x, inf):
    # f(p + c·h) with its principal part taken off tends to the constant term of the Laurent
    # expansion (Γ(t) = 1/t − γ + O(t)); h^r·f to the residue; h^(r+1)·f to 0; f alone to ±∞.
    # Every answer must be the limit mpmath shows at 10^-25 and 10^-35 from the point; a pole
    # of odd order approached from both sides is refused as such.
    import random
    rng = random.Random(5161)
    points = {"+oo": (inf, None), "-oo": (-inf, None), "0+": (pool.integer(0), "+"),
              "0-": (pool.integer(0), "-"), "0": (pool.integer(0), None)}
    answered = 0
    for _ in range(40):
        name, expr, where, ref = _pole_case(rng, pool, x)
        want = _reference_limit(ref, where)
        point, direction = points[where]
        try:
            got = t.limit(expr, x, point, direction).value
        except t.LimitError as info:
            assert want[0] != "value", (name, where, info.code)
            if want[0] == "none":
                assert info.code in ("E-LIMIT-003", "E-LIMIT-005"), (name, where)
            continue
        answered += 1
        if want[0] == "inf":
            assert got == (inf if want[1] > 0 else -inf), (name, where, str(got))
        else:
            with mpmath.workdps(50):
                assert want[0] == "value" and abs(mp_value(got) - want[1]) < 1e-25, (name, where, str(got))
    assert answered >= 30


def test_laurent_constant_terms_at_the_poles_of_gamma_and_tan(pool, x, inf):
    # The cases of the issue: Γ(1/x) − x → −γ, x − Γ(1/x) → γ; with the pole at −1 and the
    # same at 0 from both sides; tan(π/2 − 1/x) − x → 0. Exact values, checked against mpmath.
    pi = pool.symbol("pi", t.Domain.Real)
    zero = pool.integer(0)
    euler = float(mpmath.euler)
    cases = [
        (t.gamma(1 / x) - x, inf, None, -euler),
        (x - t.gamma(1 / x), inf, None, euler),
        (t.gamma(1 / x) - x, -inf, None, -euler),
        (t.gamma(-1 + 1 / x) + x, inf, None, euler - 1),
        (t.digamma(1 / x) + x, inf, None, -euler),
        (t.gamma(x) - 1 / x, zero, None, -euler),
        (t.tan(pi / 2 - 1 / x) - x, inf, None, 0.0),
        ((x - pi / 2) * t.tan(x), pi / 2, None, -1.0),
    ]
    for expr, point, direction, want in cases:
        got = t.limit(expr, x, point, direction).value
        assert float(mp_value(got)) == pytest.approx(want, abs=1e-15), str(expr)
    # x·(Γ(1/x) − x) = −γ·x + O(1) has no finite limit
    assert t.limit(x * (t.gamma(1 / x) - x), x, inf).value == -inf
    # no Laurent expansion at a logarithmic singularity: refused, never a value
    for expr in (t.exp_integral_ei(x) - t.log(x), t.cos_integral(x) - t.log(x)):
        with pytest.raises(t.LimitError):
            t.limit(expr, x, zero, "+")


def test_asymptotic_expansions_do_not_step_over_a_pole(pool, x):
    # Γ(1/x) − x and tan(π/2 − 1/x) − x have poles inside their expansion in 1/x: the terms
    # must not be read off coefficients such as 0·tan(π/2) (they were [−x]).
    pi = pool.symbol("pi", t.Domain.Real)
    for expr in (t.gamma(1 / x) - x, x - t.gamma(1 / x), t.tan(pi / 2 - 1 / x) - x):
        with pytest.raises(t.AsymptoticError) as info:
            ex.asymptotic_expand(expr, x, 3)
        assert info.value.code == "E-ASYMPT-005", str(expr)
    terms = ex.asymptotic_expand(x**2 * t.tan(1 / x), x, 2)
    assert [str(u) for u in terms] == ["x", "(x^-1 * 1/3)"]


# ---------------------------------------------------------------- symbolic exponents, hidden zeros

def _positive_n_k(pool):
    return pool.symbol("n", t.Domain.Positive), pool.symbol("k", t.Domain.Positive)


@pytest.mark.parametrize("case", [
    # the denominator's leading terms n^(k+1) cancel: (k + 1)·n^k is what is left
    ("(1+n)^k/((1+n)^(k+1) - n^(k+1))", lambda n, k: (1 + n) ** k / ((1 + n) ** (k + 1) - n ** (k + 1)),
     lambda k: 1 / (k + 1)),
    ("(1+n)^k/((1+n)^k + n((1+n)^k - n^k))", lambda n, k: (1 + n) ** k / ((1 + n) ** k + n * ((1 + n) ** k - n ** k)),
     lambda k: 1 / (k + 1)),
    # two orders cancel
    ("((1+n)^(k+2) - n^(k+2) - (k+2)n^(k+1))/n^k",
     lambda n, k: ((1 + n) ** (k + 2) - n ** (k + 2) - (k + 2) * n ** (k + 1)) / n**k, lambda k: (k + 1) * (k + 2) / 2),
    # n^(k-1) is exp((k - 1)·log n): the sign of k - 1 never matters
    ("((1+n)^k - n^k)/n^(k-1)", lambda n, k: ((1 + n) ** k - n**k) / n ** (k - 1), lambda k: k),
    ("((1+n)^(k+1) - n^(k+1))·n^(-k)", lambda n, k: ((1 + n) ** (k + 1) - n ** (k + 1)) * n ** (-k), lambda k: k + 1),
], ids=lambda c: c[0])
def test_gruntz_limits_with_a_symbolic_exponent(pool, inf, case):
    # The expansion in ω carries the exponent k symbolically, cancels the leading powers (1^k is
    # 1) and goes on to the first term that survives. The answer, with k set to several positive
    # values, is the exact value, and the function at n = 10^30 (mpmath, 90 digits) is close.
    _, build, exact = case
    n, k = _positive_n_k(pool)
    got = t.limit(build(n, k), n, inf).value
    with mpmath.workdps(90):
        for kv in (mpmath.mpf(1) / 3, mpmath.mpf(1), mpmath.mpf(5) / 2, mpmath.mpf(7)):
            want = exact(kv)
            assert abs(mp_value(got, {"k": kv}) - want) < mpmath.mpf(10) ** -60, (case[0], kv)
            near = build(mpmath.mpf(10) ** 30, kv)
            assert abs(near - want) < mpmath.mpf(10) ** -20 * (1 + abs(want)), (case[0], kv)


def test_leading_coefficient_one_to_a_symbolic_power_cancels(pool, inf):
    # 2·((1+n)^k − n^k)·n = 2k·n^k + …: the coefficient of n^(k+1) is 2·(1 − 1^k), which is 0;
    # the limit is +∞ for every k > 0 and was once refused as depending on the sign of 2·(1 − 1^k).
    n, k = _positive_n_k(pool)
    assert t.limit(2 * ((1 + n) ** k - n**k) * n, n, inf).value == inf
    with mpmath.workdps(60):
        f = lambda v: 2 * ((1 + v) ** mpmath.mpf("0.1") - v ** mpmath.mpf("0.1")) * v  # noqa: E731
        assert f(mpmath.mpf(10) ** 20) > f(mpmath.mpf(10) ** 10) > 1


@pytest.mark.parametrize("case", [
    # 1 − sin²a − cos²a is 0: the denominator vanishes at z = 0 and l'Hôpital gives
    # 1/(cos²a − 1/2)
    ("z/(1 - sqrt(1+z)·sin²a - sqrt(1-z)·cos²a)", "+",
     lambda z, a: z / (1 - t.sqrt(1 + z) * t.sin(a) ** 2 - t.sqrt(1 - z) * t.cos(a) ** 2),
     lambda z, a: z / (1 - mpmath.sqrt(1 + z) * mpmath.sin(a) ** 2 - mpmath.sqrt(1 - z) * mpmath.cos(a) ** 2),
     lambda a: 1 / (mpmath.cos(a) ** 2 - mpmath.mpf(1) / 2)),
    # erf(0) is 0 though the simplifier keeps it: 0/0, not erf(0)/erf(0) = 1
    ("erf(s·a)/erf(s)", "+", lambda s, a: t.erf(s * a) / t.erf(s), lambda s, a: mpmath.erf(s * a) / mpmath.erf(s),
     lambda a: a),
    ("erf(s)/s", None, lambda s, a: t.erf(s) / s, lambda s, a: mpmath.erf(s) / s, lambda a: 2 / mpmath.sqrt(mpmath.pi)),
    ("atanh(s)/erf(s)", None, lambda s, a: t.atanh(s) / t.erf(s), lambda s, a: mpmath.atanh(s) / mpmath.erf(s),
     lambda a: mpmath.sqrt(mpmath.pi) / 2),
    ("Si(s)/s", None, lambda s, a: t.sin_integral(s) / s, lambda s, a: mpmath.si(s) / s, lambda a: 1),
    ("asinh(s)/erf(2s)", "-", lambda s, a: t.asinh(s) / t.erf(2 * s), lambda s, a: mpmath.asinh(s) / mpmath.erf(2 * s),
     lambda a: mpmath.sqrt(mpmath.pi) / 4),
], ids=lambda c: c[0])
def test_finite_limits_with_hidden_zeros(pool, case):
    # Values at the point that vanish without simplifying to 0 (a trigonometric identity, a
    # function at a zero of its own) make 0/0 forms, not values. Each answer, at a = 0.7, is the
    # exact value and agrees with the function at 10^-30 from the side (mpmath, 60 digits).
    _, direction, build, mp_build, exact = case
    s, a = pool.symbol("s"), pool.symbol("a")
    got = t.limit(build(s, a), s, pool.integer(0), direction).value
    side = -1 if direction == "-" else 1
    with mpmath.workdps(60):
        av = mpmath.mpf("0.7")
        want = exact(av)
        assert abs(mp_value(got, {"a": av}) - want) < mpmath.mpf(10) ** -40, case[0]
        near = mp_build(side * mpmath.mpf(10) ** -30, av)
        assert abs(near - want) < mpmath.mpf(10) ** -20, case[0]


# ---------------------------------------------------------------- zeros in disguise

def _disguised_zeros(pool, x, a, b):
    """Sums that are 0 for every x and all positive a, b, by identities the plain simplifier
    leaves standing."""
    s, c, one = t.sin, t.cos, pool.integer(1)
    return [s(x) ** 2 + c(x) ** 2 - 1, s(2 * x) - 2 * s(x) * c(x), c(2 * x) - c(x) ** 2 + s(x) ** 2,
            t.log(a * b) - t.log(a) - t.log(b), t.exp(x) * t.exp(-x) - 1, t.sqrt(a**2) - a,
            t.tan(x) * c(x) - s(x), t.cosh(x) ** 2 - t.sinh(x) ** 2 - 1,
            s(x + 1) - s(x) * c(one) - c(x) * s(one), t.exp(x + a) - t.exp(x) * t.exp(a),
            s(3 * x) - 3 * s(x) + 4 * s(x) ** 3, t.log(a**3) - 3 * t.log(a)]


# Points (x, a, b) at which answers with parameters are compared with mpmath.
_PARAMETER_POINTS = [{"x": mpmath.mpf("0.7"), "a": mpmath.mpf("1.7"), "b": mpmath.mpf("0.6")},
                     {"x": mpmath.mpf("1.3"), "a": mpmath.mpf("0.45"), "b": mpmath.mpf("2.2")},
                     {"x": mpmath.mpf("-2.1"), "a": mpmath.mpf("3.1"), "b": mpmath.mpf("1.05")}]


def _side_behaviour(e, env, side):
    """What e does as z → 0 from one side, in mpmath at 300 digits (far below the size of any
    term, so that a zero in disguise is 0 to 10⁻²⁹⁰): ("value", v), ("inf", ±1) or None."""
    with mpmath.workdps(300):
        near = mp_value(e, dict(env, z=side * mpmath.mpf(10) ** -20))
        nearer = mp_value(e, dict(env, z=side * mpmath.mpf(10) ** -24))
        if abs(near - nearer) <= mpmath.mpf(10) ** -10 * (1 + abs(nearer)):
            return ("value", nearer)
        if abs(nearer) > 10**15 and abs(nearer) > 100 * abs(near):
            return ("inf", int(mpmath.sign(nearer)))
        return None


def _check_against_mpmath(got, e, direction):
    """The limit value `got` of e as z → 0 against mpmath at each parameter point."""
    for env in _PARAMETER_POINTS:
        sides = [_side_behaviour(e, env, s) for s in ((1,) if direction == "+" else (-1,) if direction == "-"
                                                      else (1, -1))]
        assert None not in sides, str(e)
        want = sides[0]
        if len(sides) == 2 and sides[0][0] == "value" and sides[1][0] == "value":
            assert abs(sides[0][1] - sides[1][1]) < mpmath.mpf(10) ** -10 * (1 + abs(sides[0][1])), str(e)
        else:
            assert all(s == want for s in sides), str(e)
        if want[0] == "inf":
            assert str(got) == ("∞" if want[1] > 0 else "(-1 * ∞)"), (str(e), str(got))
        else:
            with mpmath.workdps(40):
                assert abs(mp_value(got, env) - want[1]) < mpmath.mpf(10) ** -15 * (1 + abs(want[1])), \
                    (str(e), str(got))


@pytest.mark.parametrize("case", [
    # the denominator's (sin 2x − 2 sin x cos x)² is 0: the quotient is tan x, not a value over it
    ("(z·sin x + D·e^z)/(z·cos x + D²)",
     lambda z, x, D: (z * t.sin(x) + D * t.exp(z)) / (z * t.cos(x) + D**2), None, None),
    ("(D·z + z²)/(D·z + z³)", lambda z, x, D: (D * z + z**2) / (D * z + z**3), None, "E-LIMIT-003"),
    ("(D·z + z²)/(D·z + z³) from above", lambda z, x, D: (D * z + z**2) / (D * z + z**3), "+", None),
    ("D/z + cos z", lambda z, x, D: D / z + t.cos(z), None, None),
    ("(e^z − 1 + D)/(z + D·z²)", lambda z, x, D: (t.exp(z) - 1 + D) / (z + D * z**2), None, None),
    ("(D·sin z + z²)/(z²·cos x + D·z)",
     lambda z, x, D: (D * t.sin(z) + z**2) / (z**2 * t.cos(x) + D * z), None, None),
    # D's terms spliced among the terms of 1 + D
    ("(z + D·sin z)/(z·(1 + D))", lambda z, x, D: (z + D * t.sin(z)) / (z * (1 + D)), None, None),
    # sin(2x + z) − 2 sin x cos(x + z) is sin z: it is D at z = 0, inside an exponential and a
    # logarithm, and with z subtracted a zero of order three
    ("(exp(sin(2x + z) − 2 sin x cos(x + z)) − 1)/z",
     lambda z, x, D: (t.exp(t.sin(2 * x + z) - 2 * t.sin(x) * t.cos(x + z)) - 1) / z, None, None),
    ("log(1 + sin(2x + z) − 2 sin x cos(x + z))/z",
     lambda z, x, D: t.log(1 + t.sin(2 * x + z) - 2 * t.sin(x) * t.cos(x + z)) / z, None, None),
    ("1/(sin(2x + z) − 2 sin x cos(x + z) − z) from above",
     lambda z, x, D: 1 / (t.sin(2 * x + z) - 2 * t.sin(x) * t.cos(x + z) - z), "+", None),
], ids=lambda c: c[0])
def test_zeros_in_disguise_are_no_leading_terms(pool, case):
    # D = sin 2x − 2 sin x cos x is 0 for every x; read as a non-zero coefficient it made these
    # limits return values over D (a number of size 10¹⁰ where the limit is tan x) or poles that
    # are not there.
    _, build, direction, refusal = case
    x, z = pool.symbol("x"), pool.symbol("z")
    D = t.sin(2 * x) - 2 * t.sin(x) * t.cos(x)
    e = build(z, x, D)
    if refusal:
        with pytest.raises(t.LimitError) as info:
            t.limit(e, z, pool.integer(0), direction)
        assert info.value.code == refusal
        return
    got = t.limit(e, z, pool.integer(0), direction).value
    _check_against_mpmath(got, e, direction)


def test_random_quotients_with_zeros_in_disguise(pool):
    # Numerator and denominator Σ c_k·w_k(z), w_k one of z^k, sin(z)^k, (e^z − 1)^k, z^k·cos z, each
    # c_k a random rational multiple of a zero in disguise, plus (or not) a genuine term, written
    # as one coefficient, spliced into it, or as separate terms. Every answer agrees with mpmath
    # at three parameter points; a refusal names the parameter or the expression whose sign
    # decides a pole (2·e^x − a, which no sign of x decides), or is the two-sided pole it is.
    rng = random.Random(4242)
    for _ in range(40):
        p = talvoro.ExprPool()
        x, z = p.symbol("x"), p.symbol("z")
        a, b = p.symbol("a", t.Domain.Positive), p.symbol("b", t.Domain.Positive)
        zeros = _disguised_zeros(p, x, a, b)
        genuine = [t.sin(x), t.cos(x), p.integer(1), x, t.exp(x), a, 1 + x**2, t.cos(x) + 2]
        powers = [lambda k: z**k, lambda k: t.sin(z) ** k, lambda k: (t.exp(z) - 1) ** k, lambda k: z**k * t.cos(z)]

        def combination():
            terms = []
            for k in range(4):
                r = p.rational(rng.choice([1, -1, 2, -3, 5]), rng.choice([1, 2, 3]))
                dz, w = rng.choice(zeros), rng.choice(powers)(k)
                g = (rng.choice(genuine) * p.rational(rng.choice([1, -2, 3]), rng.choice([1, 4]))
                     if rng.random() < 0.45 else None)
                form = rng.choice(["one", "spliced", "apart"])
                if g is None:
                    terms.append(r * dz * w)
                elif form == "one":
                    terms.append((r * dz + g) * w)
                elif form == "spliced":
                    terms.append((dz + g) * w)
                else:
                    terms += [r * dz * w, g * w]
            return terms

        num, den = combination(), combination()
        den.append(rng.choice(genuine) * z ** rng.randint(0, 3))
        e = p.add(num) / p.add(den)
        direction = rng.choice(["+", "-", None])
        try:
            got = t.limit(e, z, p.integer(0), direction).value
        except t.LimitError as err:
            if err.code == "E-LIMIT-003":
                assert direction is None, str(e)
                behaviours = [(_side_behaviour(e, env, 1), _side_behaviour(e, env, -1)) for env in _PARAMETER_POINTS]
                assert any(u != v for u, v in behaviours), str(e)
            else:
                named = str(err).split("`")[1]
                decider = str(err).split("`")[3]
                assert err.code == "E-LIMIT-006" and named in ("x", decider), (str(e), str(err))
            continue
        _check_against_mpmath(got, e, direction)


def test_a_zero_in_disguise_inside_a_gruntz_expansion(pool, x, inf):
    # ((2^x + 3^x)^(1/x) − 3)·(3/2)^x = 3·((1 + (2/3)^x)^(1/x) − 1)·(3/2)^x ~ 3/x: the expansion in
    # ω = (2/3)^x has the coefficient −3 + exp(log 3) = 0 at ω⁻¹, which once made the limit +∞.
    n = pool.integer
    e = ((n(2) ** x + n(3) ** x) ** (1 / x) - 3) * (n(3) / 2) ** x
    assert t.limit(e, x, inf).value == n(0)
    assert t.limit(x * e, x, inf).value == n(3)
    with mpmath.workdps(400):
        f = lambda v: v * ((2**v + 3**v) ** (1 / v) - 3) * (mpmath.mpf(3) / 2) ** v  # noqa: E731
        assert abs(f(mpmath.mpf(2000)) - 3) < abs(f(mpmath.mpf(200)) - 3) < 0.1


# ---------------------------------------------------------------- jumps

def _approach(e, point, side):
    """e at point + side·10⁻⁴⁵ and point + side·10⁻⁴⁰ (mpmath, 200 digits): the value it settles
    to on that side, or None when the two differ."""
    with mpmath.workdps(200):
        c = mp_value(point, {})
        near = mp_value(e, {"x": c + side * mpmath.mpf(10) ** -40})
        nearer = mp_value(e, {"x": c + side * mpmath.mpf(10) ** -45})
        return nearer if abs(near - nearer) <= mpmath.mpf(10) ** -20 * (1 + abs(nearer)) else None


def _check_jump_limit(e, x, point, direction):
    """The limit against the values on each side: a one-sided limit is the value on its side,
    a two-sided one the common value, or E-LIMIT-003 where the sides differ."""
    sides = {"+": [1], "-": [-1], None: [1, -1]}[direction]
    values = [_approach(e, point, s) for s in sides]
    assert None not in values, str(e)
    if len(values) == 2 and abs(values[0] - values[1]) > mpmath.mpf(10) ** -20:
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, point, direction)
        assert info.value.code == "E-LIMIT-003", str(e)
        return
    got = t.limit(e, x, point, direction).value
    with mpmath.workdps(50):
        assert abs(mp_value(got, {}) - values[0]) < mpmath.mpf(10) ** -20 * (1 + abs(values[0])), (str(e), str(got))


@pytest.mark.parametrize("case", [
    # floor(10⁸·x) jumps 10⁸ times between the numeric probes and 0: its value at 0 is no limit
    ("floor(100000001·x) from below", lambda p, x: t.floor(100000001 * x), 0, "-"),
    ("floor(100000001·x) from above", lambda p, x: t.floor(100000001 * x), 0, "+"),
    ("floor(100000001·x)", lambda p, x: t.floor(100000001 * x), 0, None),
    ("ceil(x) from above", lambda p, x: t.ceil(x), 0, "+"),
    ("ceil(2 − 10¹²·(x − 1)) from below", lambda p, x: t.ceil(2 - 10**12 * (x - 1)), 1, "-"),
    # the argument reaches the integer from the same side on both sides
    ("floor(cos x)", lambda p, x: t.floor(t.cos(x)), 0, None),
    ("floor(sin x / x)", lambda p, x: t.floor(t.sin(x) / x), 0, None),
    ("ceil(x² − x³)", lambda p, x: t.ceil(x**2 - x**3), 0, None),
    ("sign(x³ − x²)", lambda p, x: t.sign(x**3 - x**2), 0, None),
    ("sign(x)", lambda p, x: t.sign(x), 0, None),
    ("heaviside(x²)", lambda p, x: t.heaviside(x**2), 0, None),
    ("heaviside(sin x) from below", lambda p, x: t.heaviside(t.sin(x)), 0, "-"),
    ("round(x + 1/2) from below", lambda p, x: t.round(x + p.rational(1, 2)), 0, "-"),
    ("round(x − 5/2) from above", lambda p, x: t.round(x - p.rational(5, 2)), 0, "+"),
    # frac(x) = x − floor(x) at an integer: 1 from below, 0 from above
    ("frac(x) from below", lambda p, x: x - t.floor(x), 1, "-"),
    ("frac(x)", lambda p, x: x - t.floor(x), 1, None),
    ("x·floor(x)", lambda p, x: x * t.floor(x), 0, None),
    ("floor(floor(x) + x) from below", lambda p, x: t.floor(t.floor(x) + x), 0, "-"),
    ("|x|/x from below", lambda p, x: t.abs(x) / x, 0, "-"),
    ("max(x, 0)/x from above", lambda p, x: t.max(x, p.integer(0)) / x, 0, "+"),
    ("min(x, x²)/x from below", lambda p, x: t.min(x, x**2) / x, 0, "-"),
    ("piecewise(x < 0: x − 1; x² + 3) from above",
     lambda p, x: t.piecewise([(p.lt(x, p.integer(0)), x - 1)], x**2 + 3), 0, "+"),
    ("piecewise(x < 0: x − 1; x² + 3)",
     lambda p, x: t.piecewise([(p.lt(x, p.integer(0)), x - 1)], x**2 + 3), 0, None),
    ("piecewise(sin x ≥ 0 and x ≠ 0: cos x; eˣ) from above",
     lambda p, x: t.piecewise([(p.pred_and([p.ge(t.sin(x), p.integer(0)), p.pred_ne(x, p.integer(0))]), t.cos(x))],
                              t.exp(x)), 0, "+"),
    ("floor(π·x)", lambda p, x: t.floor(p.symbol("pi", t.Domain.Real) * x), 1, None),
], ids=lambda c: c[0])
def test_step_functions_at_their_jumps(pool, x, case):
    _, build, point, direction = case
    _check_jump_limit(build(pool, x), x, pool.integer(point), direction)


@pytest.mark.parametrize("case", [
    # √(u²) of a real u is |u|: √(x²) − x is 0 above 0, so a function at its singular point there
    # is defined nowhere on that side; below 0 it is −2x, and the same expression has a limit.
    ("tan(π/2 + √(x²) − x) from above", lambda p, x, pi: t.tan(pi / 2 + t.sqrt(x * x) - x), 0, "+", None),
    ("x·log(√(x²) − x) from above", lambda p, x, pi: x * t.log(t.sqrt(x * x) - x), 0, "+", None),
    ("x·log(√(x²) − x)", lambda p, x, pi: x * t.log(t.sqrt(x * x) - x), 0, None, None),
    ("x·Γ(−2 + √(x²) − x) from above", lambda p, x, pi: x * t.gamma(-2 + t.sqrt(x**2) - x), 0, "+", None),
    ("x²·log(√((x − 1)²) + x − 1) at 1 from below",
     lambda p, x, pi: (x - 1) ** 2 * t.log(t.sqrt((x - 1) ** 2) + x - 1), 1, "-", None),
    ("x·log(√(x²) − x) from below", lambda p, x, pi: x * t.log(t.sqrt(x * x) - x), 0, "-", "value"),
    ("x·tan(π/2 + √(x²) − x) from below", lambda p, x, pi: x * t.tan(pi / 2 + t.sqrt(x * x) - x), 0, "-", "value"),
    ("√(x²)/x from below", lambda p, x, pi: t.sqrt(x * x) / x, 0, "-", "value"),
    ("√((x − 1)²)/(x − 1) at 1 from above", lambda p, x, pi: t.sqrt((x - 1) ** 2) / (x - 1), 1, "+", "value"),
    ("(√(x²) − x)/sin x", lambda p, x, pi: (t.sqrt(x**2) - x) / t.sin(x), 0, None, "value"),
    # (u⁴)^(1/4) is |u| and √(4u²) is 2|u| alike
    ("x·Γ(−2 + (x⁴)^(1/4) − x) from above", lambda p, x, pi: x * t.gamma(-2 + (x**4) ** p.rational(1, 4) - x), 0, "+", None),
    ("x·log((x⁴)^(1/4) − x) from above", lambda p, x, pi: x * t.log((x**4) ** p.rational(1, 4) - x), 0, "+", None),
    ("x·Γ(−2 + √(4x²) − 2x) from above", lambda p, x, pi: x * t.gamma(-2 + t.sqrt(4 * x * x) - 2 * x), 0, "+", None),
    ("x·Γ(−2 + (x⁴)^(1/4) − x) from below", lambda p, x, pi: x * t.gamma(-2 + (x**4) ** p.rational(1, 4) - x), 0, "-", "value"),
    ("√(4x²)/x from below", lambda p, x, pi: t.sqrt(4 * x * x) / x, 0, "-", "value"),
    ("(x⁶)^(1/6)/sin x from above", lambda p, x, pi: (x**6) ** p.rational(1, 6) / t.sin(x), 0, "+", "value"),
], ids=lambda c: c[0])
def test_square_roots_of_squares_settle_like_abs(case):
    pool = t.ExprPool()
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    _, build, point, direction, want = case
    e = build(pool, x, pi)
    if want is None:
        # defined on no punctured neighbourhood on the side asked: refused as not defined
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, pool.integer(point), direction)
        assert info.value.code == "E-LIMIT-005" and "not defined" in str(info.value), str(info.value)
        return
    _check_jump_limit(e, x, pool.integer(point), direction)


def test_a_side_defined_nowhere_leaves_no_two_sided_limit():
    # Each expression settles above 0 to one holding a number that is not defined (|x| − x,
    # heaviside(x)·x − x, √(x²) − x and (sign x − 1)·x are 0 there), and below 0 to one with a
    # limit of its own, which mpmath shows. The two-sided limit is refused for the side that is
    # defined nowhere; no limit is claimed for that side.
    pool = t.ExprPool()
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    zero = pool.integer(0)
    for z in (t.abs(x) - x, t.heaviside(x) * x - x, t.sqrt(x * x) - x, (t.sign(x) - 1) * x):
        for e in (x * t.gamma(-2 + z), x * t.tan(pi / 2 + z), x**2 * t.log(z), x + t.sin(z) / z):
            with pytest.raises(t.LimitError) as info:
                t.limit(e, x, zero)
            text = str(info.value)
            assert "just above 0" in text and "defined at no point" in text, (str(e), text)
            assert "the limit from above" not in text, (str(e), text)
            with pytest.raises(t.LimitError):
                t.limit(e, x, zero, "+")
            _check_jump_limit(e, x, zero, "-")


def test_step_functions_at_infinity(pool, x, inf):
    # At ±∞ an argument with a finite limit settles on one side of it; sign and heaviside settle
    # also when it grows; floor of a growing argument grows, and frac(x) has no limit.
    minus_inf = pool.mul([pool.integer(-1), inf])
    cases = [
        (t.floor(1 / x), inf, 0), (t.floor(-1 / x), inf, -1), (t.ceil(1 / x**2), minus_inf, 1),
        (t.sign(x - 3), inf, 1), (t.heaviside(3 - x), inf, 0), (t.floor(2 - t.exp(-x)), inf, 1),
        (t.piecewise([(pool.gt(1 / x, pool.integer(0)), pool.integer(5))], pool.integer(-5)), minus_inf, -5),
        (t.floor(x), inf, inf),
    ]
    for e, point, want in cases:
        got = t.limit(e, x, point).value
        assert got == (want if want is inf else pool.integer(want)), str(e)
    for e in (x - t.floor(x), t.piecewise([(pool.gt(x, pool.integer(1)), t.sin(x))], 2 * x)):
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, inf)
        assert info.value.code == "E-LIMIT-005", str(e)


def test_a_jump_that_a_parameter_may_hit_is_refused(pool, x):
    # floor(a + x) jumps at x = 0 exactly when a is an integer; sign(k + x) by the sign of k.
    a = pool.symbol("a", t.Domain.Positive)
    k = pool.symbol("k")
    with pytest.raises(t.LimitError) as info:
        t.limit(t.floor(a + x), x, pool.integer(0), "+")
    assert info.value.code == "E-LIMIT-005"
    assert t.limit(t.sign(a + x), x, pool.integer(0)).value == pool.integer(1)
    with pytest.raises(t.LimitError) as info:
        t.limit(t.sign(k + x), x, pool.integer(0))
    assert info.value.code == "E-LIMIT-006" and "`k`" in str(info.value)


def test_settling_many_step_functions_stays_within_the_budget(pool, x):
    # Σ k·floor(k·x) from below at 0 is −Σ k: every part is settled by limits of its own, each
    # under the thread's step budget; a budget that runs out on the way is the budget error.
    e = pool.add([k * t.floor(k * x) for k in range(1, 151)])
    outcomes = []
    for steps in (10, 1000, 10_000_000):
        t.push_budget(max_steps=steps)
        try:
            outcomes.append(t.limit(e, x, pool.integer(0), "-").value)
        except t.BudgetExceededError:
            outcomes.append("budget")
        finally:
            t.pop_budget()
    assert outcomes == ["budget", "budget", pool.integer(-sum(range(1, 151)))]


def test_random_step_functions_at_their_jumps(pool):
    # floor, ceil, round, sign, heaviside, frac, piecewise and max of arguments that reach a
    # jump at the point (polynomial, trigonometric, exponential and logarithmic shapes, some
    # steep enough that a float probe never sees the jump), from each side and two-sided,
    # against mpmath at 10⁻³⁰ from the point.
    rng = random.Random(20240617)
    for _ in range(60):
        p = talvoro.ExprPool()
        x = p.symbol("x")
        point = rng.choice([p.integer(0), p.integer(1), p.rational(1, 2), p.integer(-2), p.rational(3, 4)])
        u = x - point
        k = p.rational(rng.choice([1, 2, 3, -1, -2, 7]), rng.choice([1, 1, 2, 3]))
        shape = rng.choice([
            lambda: k * u, lambda: k * u**2, lambda: k * u**3, lambda: -k * u**2, lambda: k * t.sin(u),
            lambda: 1 - t.cos(u), lambda: t.cos(u) - 1, lambda: k * (t.exp(u) - 1), lambda: k * u * (1 + x**2),
            lambda: u**3 - u**2, lambda: k * t.sin(u) ** 3, lambda: t.log(1 + u) * k, lambda: 0 * u,
        ])() * rng.choice([1, 1, 100000001, 10**12 + 1])
        m = p.integer(rng.randint(-3, 3))
        half = p.rational(rng.choice([-5, -3, -1, 1, 3, 5]), 2)
        zero = p.integer(0)
        e = rng.choice([
            lambda: t.floor(m + shape), lambda: t.ceil(m + shape), lambda: t.round(half + shape),
            lambda: t.sign(shape), lambda: t.heaviside(shape), lambda: m + shape - t.floor(m + shape),
            lambda: t.piecewise([(p.lt(shape, zero), x + 2)], x**2 - 1),
            lambda: t.piecewise([(p.ge(shape, zero), t.cos(x))], t.exp(x)),
            lambda: t.max(shape, zero) / u, lambda: t.floor(t.floor(m + shape) + m + shape),
        ])()
        e = rng.choice([lambda v: v, lambda v: v * (2 + x), lambda v: v + t.sin(x)])(e)
        _check_jump_limit(e, x, point, rng.choice(["+", "-", None]))


# ---------------------------------------------------------------- the limit's own work

@pytest.mark.parametrize("terms", [1, 2])
def test_limits_read_off_the_first_surviving_term_of_erf(pool, x, terms):
    # x^-4 − √π·erf(x²)/(2x^6) → 1/3 (terms = 1) and the deeper remainders: the expansion is
    # taken only as far as its first non-zero term. Exact, and mpmath at x = 10^-3.
    e, want = erf_square_remainder(pool, x, terms)
    got = t.limit(e, x, pool.integer(0)).value
    assert got == pool.rational(want.numerator, want.denominator)
    m = 4 * terms + 2
    with mpmath.workdps(80):
        v = mpmath.mpf(10) ** -3
        f = -mpmath.sqrt(mpmath.pi) * mpmath.erf(v**2) / (2 * v**m)
        for j in range(terms):
            f += mpmath.mpf((-1) ** j) / (math.factorial(j) * (2 * j + 1)) * v ** (4 * j + 2 - m)
        assert abs(f - mpmath.mpf(want.numerator) / want.denominator) < mpmath.mpf(10) ** -10


# A child with a 4 GiB address space and no budget: the limit whose expansion swells stops at its
# own work ceiling (the bytes of the nodes it makes, not only their number) with E-LIMIT-004.
_SWELLING_LIMIT_CHILD = """
import math, resource
from fractions import Fraction
import talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
x = p.symbol("x")
m = 4 * 6 + 2
e = -talvoro.sqrt(p.symbol("pi")) * talvoro.erf(x**2) / (2 * x**m)
for j in range(6):
    c = Fraction((-1) ** j, math.factorial(j) * (2 * j + 1))
    e = e + p.rational(c.numerator, c.denominator) * x ** (4 * j + 2 - m)
try:
    print("answered", talvoro.limit(e, x, p.integer(0)).value)
except talvoro.LimitError as err:
    print(err.code)
except Exception as err:
    print("other", type(err).__name__)
"""


@needs_address_space_limit
def test_a_swelling_limit_stops_at_its_own_ceiling_without_a_budget():
    words = child_output(_SWELLING_LIMIT_CHILD, 300)
    # an answer, should one come, must be the true one
    assert words == ["E-LIMIT-004"] or words == ["answered", "-1/9360"], words


# ---------------------------------------------------------------- branch cuts

def _cut_cases():
    I = lambda p: p.imaginary_unit()  # noqa: E731
    return [
        # atan is continuous onto i·(1, ∞) from the right and onto −i·(1, ∞) from the left
        ("atan(x+2i) +", lambda p, x: t.atan(x + 2 * I(p)), "+", lambda v: mpmath.atan(v + 2j)),
        ("atan(x-2i) -", lambda p, x: t.atan(x - 2 * I(p)), "-", lambda v: mpmath.atan(v - 2j)),
        ("atan(x+2i) -", lambda p, x: t.atan(x + 2 * I(p)), "-", lambda v: mpmath.atan(v + 2j)),
        ("atan(x+2i)", lambda p, x: t.atan(x + 2 * I(p)), None, None),
        ("atan(x-2i) +", lambda p, x: t.atan(x - 2 * I(p)), "+", lambda v: mpmath.atan(v - 2j)),
        # off the cut, and along it
        ("atan(x+i/2)", lambda p, x: t.atan(x + I(p) / 2), None, lambda v: mpmath.atan(v + 0.5j)),
        ("atan(2i+ix)", lambda p, x: t.atan(2 * I(p) + I(p) * x), None, lambda v: mpmath.atan(2j + 1j * v)),
        ("(atan(x+2i)-atan(2i))/x +", lambda p, x: (t.atan(x + 2 * I(p)) - t.atan(2 * I(p))) / x, "+",
         lambda v: (mpmath.atan(v + 2j) - mpmath.atan(2j)) / v),
        ("(atan(x+2i)-atan(2i))/x -", lambda p, x: (t.atan(x + 2 * I(p)) - t.atan(2 * I(p))) / x, "-", None),
        # log, roots and powers onto the negative reals from above
        ("log(-1+ix) +", lambda p, x: t.log(-1 + I(p) * x), "+", lambda v: mpmath.log(-1 + 1j * v)),
        ("log(-1+ix) -", lambda p, x: t.log(-1 + I(p) * x), "-", lambda v: mpmath.log(-1 + 1j * v)),
        ("sqrt(-4+ix) +", lambda p, x: t.sqrt(-4 + I(p) * x), "+", lambda v: mpmath.sqrt(-4 + 1j * v)),
        ("(-1+ix)^(1/3) -", lambda p, x: (-1 + I(p) * x) ** p.rational(1, 3), "-",
         lambda v: mpmath.power(-1 + 1j * v, mpmath.mpf(1) / 3)),
        # asin, acos, atanh onto (1, ∞) from below, acosh onto (−∞, 1) from above
        ("asin(2+ix) -", lambda p, x: t.asin(2 + I(p) * x), "-", lambda v: mpmath.asin(2 + 1j * v)),
        ("asin(2+ix) +", lambda p, x: t.asin(2 + I(p) * x), "+", lambda v: mpmath.asin(2 + 1j * v)),
        ("atanh(2+ix) -", lambda p, x: t.atanh(2 + I(p) * x), "-", lambda v: mpmath.atanh(2 + 1j * v)),
        ("acosh(-2+ix) +", lambda p, x: t.acosh(-2 + I(p) * x), "+", lambda v: mpmath.acosh(-2 + 1j * v)),
        ("asinh(x+2i) +", lambda p, x: t.asinh(x + 2 * I(p)), "+", lambda v: mpmath.asinh(v + 2j)),
    ]


@pytest.mark.parametrize("case", _cut_cases(), ids=lambda c: c[0])
def test_limits_on_branch_cuts(pool, x, case):
    # From the side the principal branch is continuous from, or along the cut, the limit is the
    # value there; from the other side it is the value of the branch seen from that side, never
    # the principal value. Answers agree with the function 10^-40 from the point on the given
    # side (mpmath, 100 digits); at x = 0+, atan(x + 2i) → π/2 + i·atanh(1/2). Two-sided limits
    # whose sides differ are refused (E-LIMIT-005).
    _, build, direction, f = case
    if f is None:
        with pytest.raises(t.LimitError) as info:
            t.limit(build(pool, x), x, pool.integer(0), direction)
        assert info.value.code == "E-LIMIT-005"
        return
    got = t.limit(build(pool, x), x, pool.integer(0), direction).value
    side = -1 if direction == "-" else 1
    with mpmath.workdps(100):
        near = f(side * mpmath.mpf(10) ** -40)
        assert abs(mp_value(got) - near) < mpmath.mpf(10) ** -30, (case[0], got)
        if case[0] == "atan(x+2i) +":
            assert abs(mp_value(got) - (mpmath.pi / 2 + 1j * mpmath.atanh(mpmath.mpf(1) / 2))) < mpmath.mpf(10) ** -50


def test_difference_quotients_of_acosh_off_its_cut(pool, x):
    # (acosh(c + x) − acosh(c))/x → acosh′(c) = 1/(√(c − 1)·√(c + 1)) for c off (−∞, 1]; with
    # Re c < 0 that is −1/√(c² − 1). Points on both sides of the imaginary axis, against mpmath's
    # derivative of the principal branch; the limit from either side and both at once.
    import random
    rnd = random.Random(23)
    I = pool.imaginary_unit()
    points = [(-2, 1), (-3, -2), (2, -1)] + [(rnd.randint(-6, 6), rnd.choice([-3, -2, -1, 1, 2, 3])) for _ in range(5)]
    for re, im in points:
        c = pool.rational(re, 2) + pool.rational(im, 2) * I
        q = (t.acosh(c + x) - t.acosh(c)) / x
        for direction in (None, "+", "-"):
            args = (q, x, pool.integer(0)) + ((direction,) if direction else ())
            value = t.limit(*args).value
            with mpmath.workdps(40):
                want = mpmath.diff(mpmath.acosh, mpmath.mpc(mpmath.mpf(re) / 2, mpmath.mpf(im) / 2))
                got = mp_value(value)
                assert abs(got - want) < 1e-30 * abs(want), (re, im, direction, got, want)


def test_the_side_of_a_symbolic_point_on_the_cut_decides_the_branch(pool, x):
    # log(−a + i·x) → log a − iπ from below and log(−a) = log a + iπ from above; the conjugate of
    # √(−a + i·sin x) → +i√a from below. Both sides at once have no limit.
    I, a = pool.imaginary_unit(), pool.symbol("a", t.Domain.Positive)
    env = {"a": mpmath.mpf(3)}
    cases = [
        (t.log(-a + I * x), "-", mpmath.log(3) - 1j * mpmath.pi),
        (t.log(-a + I * x), "+", mpmath.log(3) + 1j * mpmath.pi),
        (t.conjugate(t.sqrt(-a + I * t.sin(x))), "-", 1j * mpmath.sqrt(3)),
        (t.conjugate(t.sqrt(-a + I * t.sin(x))), "+", -1j * mpmath.sqrt(3)),
        # across the cut from below and back: the imaginary part −x³ decides, not its value 0
        (t.im(t.log(-2 * a - I * x**3)), "+", -mpmath.pi),
        (t.atan(I * (1 + a) - x**2) + t.atan(I * (1 + a) + x), "-", None),
    ]
    for e, d, want in cases:
        if want is None:
            # atan's argument reaches i·(1 + a) from the left on both terms
            want = -mpmath.pi + 2j * mpmath.atanh(mpmath.mpf(1) / 4)
        got = mp_eval(t.limit(e, x, pool.integer(0), d).value, env)
        assert abs(got - want) < mpmath.mpf(10) ** -25, (str(e), d, got)
    with pytest.raises(t.LimitError) as info:
        t.limit(t.log(-a + I * x), x, pool.integer(0))
    assert info.value.code == "E-LIMIT-005"
    assert "no two-sided limit" in str(info.value) and "branch cut (-inf, 0) of log" in str(info.value)


def test_sides_that_cannot_be_decided_are_refused_naming_the_cut(pool, x):
    I, b = pool.imaginary_unit(), pool.symbol("b")
    # whether b + i·x reaches the cut of log from below depends on the sign of b
    with pytest.raises(t.LimitError) as info:
        t.limit(t.log(b + I * x), x, pool.integer(0), "-")
    assert info.value.code == "E-LIMIT-006" and "`b`" in str(info.value)
    # from above, the principal value is the limit whatever b is
    assert t.limit(t.log(b + I * x), x, pool.integer(0), "+").value == t.log(b)
    # an imaginary part that vanishes identically without being shown to (asin x = atan(x/√(1 − x²))
    # for |x| < 1, an identity no zero test here proves): no side is guessed
    hidden_zero = t.asin(x) - t.atan(x / t.sqrt(1 - x**2))
    for d in ("+", "-"):
        with pytest.raises(t.LimitError) as info:
            t.limit(t.log(-1 + I * hidden_zero), x, pool.integer(0), d)
        assert info.value.code == "E-LIMIT-005"
        assert "branch cut (-inf, 0) of log" in str(info.value) and "approaches is unknown" in str(info.value)
    # one that is shown to vanish (sin²x + cos²x − 1) leaves the constant log(−1) on every side
    proved_zero = t.sin(x) ** 2 + t.cos(x) ** 2 - 1
    for d in ("+", "-", None):
        assert t.limit(t.log(-1 + I * proved_zero), x, pool.integer(0), d).value == t.log(pool.integer(-1))


@pytest.mark.parametrize("seed", [11, 12])
def test_random_functions_reaching_their_cuts_against_mpmath(pool, x, seed):
    # f(c + i·s·g(x)) (or f(i·c + s·g(x)) for the cuts on the imaginary axis) with c on the cut,
    # wrapped in conjugate, re, im, abs, a sum or a product, and atan2(s·g(x), c < 0): every
    # answer agrees with mpmath at x = ±10^-20 on the side asked for (both sides when two-sided).
    wrong, answered = [], 0
    for label, e, ref in random_limit_cases(pool, x, 50, seed):
        for d in ("+", "-", None):
            try:
                r = t.limit(e, x, pool.integer(0), d)
            except t.LimitError as err:
                judge_limit(pool, x, e, ref, d, error=err)
                continue
            answered += d is not None
            if judge_limit(pool, x, e, ref, d, value=r.value) == "wrong":
                wrong.append((label, d, str(r.value)))
    assert wrong == []
    # the side decides the branch rather than a refusal: most one-sided limits are answered
    assert answered > 60


def _discontinuous_parts_cases(pool, x, seed, count):
    """(label, expression, mpmath function of x) for parts that are discontinuous where their
    arguments go at x = 0: atan2 and arg of arguments that vanish, arg of an angle that tends to
    0, powers with a symbolic exponent of a vanishing base, and li next to its cut (0, 1)."""
    rng = random.Random(seed)
    I = pool.imaginary_unit()
    a, b = pool.symbol("a", t.Domain.Positive), pool.symbol("b", t.Domain.Positive)
    A, B = mpmath.mpf(2), mpmath.mpf(3) / 7
    gs = [(x, lambda v: v), (x**2, lambda v: v**2), (t.sin(x), mpmath.sin), (x**3 - x**2, lambda v: v**3 - v**2),
          (x * t.exp(x), lambda v: v * mpmath.exp(v))]
    scales = [(b, B), (1 + a, 1 + A), (a / (1 + a), A / (1 + A)), (pool.integer(-2), -2)]
    exponents = [(b, B), (-b, -B), (b / (1 + b), B / (1 + B)), (-1 / b, -1 / B), (I, 1j), (I * b - 1, 1j * B - 1)]
    cases = []
    for _ in range(count):
        (g1, m1), (g2, m2) = rng.choice(gs), rng.choice(gs)
        (s1, n1), (s2, n2) = rng.choice(scales), rng.choice(scales)
        kind = rng.randrange(4)
        if kind == 0:
            e, f = t.atan2(s1 * g1, s2 * g2), lambda v, m1=m1, m2=m2, n1=n1, n2=n2: mpmath.atan2(n1 * m1(v), n2 * m2(v))
        elif kind == 1:
            c, cv = rng.choice(scales[:3])
            e = t.arg(t.arg(c + I * s1 * g1))
            f = lambda v, m1=m1, n1=n1, cv=cv: mpmath.arg(mpmath.arg(cv + 1j * n1 * m1(v)))
        elif kind == 2:
            k, kv = rng.choice(exponents)
            u, uv = (s1 * g1 + I * s2 * g2**2, lambda v, m1=m1, m2=m2, n1=n1, n2=n2: n1 * m1(v) + 1j * n2 * m2(v) ** 2)
            if rng.random() < 0.5:
                u, uv = s1 * g1**2, lambda v, m1=m1, n1=n1: n1 * m1(v) ** 2
            e, f = u**k, lambda v, uv=uv, kv=kv: mpmath.power(uv(v), kv)
        else:
            c, cv = rng.choice([(pool.rational(1, 2), mpmath.mpf(1) / 2), (a / (1 + a), A / (1 + A))])
            e, f = t.log_integral(c + I * s1 * g1), lambda v, m1=m1, n1=n1, cv=cv: mpmath.li(cv + 1j * n1 * m1(v))
        cases.append((str(e), e, f))
    return cases, {"a": A, "b": B}


@pytest.mark.parametrize("seed", [3, 4])
def test_parts_discontinuous_at_the_point_give_no_substituted_value(pool, x, seed):
    # atan2(b·x², x) is no atan2(0, 0), arg(arg(a/(1 + a) + i·x)) no arg(0), (x²)^(−b) no 0^(−b) and
    # li(1/2 + i·x) no li(1/2) (li(z) = Ei(log z) jumps by 2πi across (0, 1)): every answer agrees
    # with mpmath at x = ±10^-30 and ±10^-60 on the side asked for, and ±∞ only where the values
    # are real and grow without bound; the rest is refused.
    cases, env = _discontinuous_parts_cases(pool, x, seed, 40)
    wrong, answered = [], 0
    for label, e, f in cases:
        for d in ("+", "-", None):
            try:
                got = t.limit(e, x, pool.integer(0), d).value
            except t.LimitError as err:
                assert err.code in ("E-LIMIT-005", "E-LIMIT-006"), (label, d, str(err))
                continue
            answered += 1
            with mpmath.workdps(80):
                sides = {"+": [1], "-": [-1], None: [1, -1]}[d]
                for sgn in sides:
                    near, nearer = f(sgn * mpmath.mpf(10) ** -30), f(sgn * mpmath.mpf(10) ** -60)
                    if got == pool.pos_infinity():
                        ok = mpmath.im(nearer) == 0 and mpmath.re(nearer) > 10 * mpmath.re(near) > 0
                    else:
                        v = mp_eval(got, env)
                        ok = abs(v - nearer) < mpmath.mpf(10) ** -12 and abs(v - near) < mpmath.mpf(10) ** -6
                    if not ok:
                        wrong.append((label, d, str(got)))
    assert wrong == []
    assert answered > 0
    # the cases with a provable value are answered
    b = pool.symbol("b", t.Domain.Positive)
    assert t.limit((x**2) ** (-b), x, pool.integer(0)).value == pool.pos_infinity()
    assert t.limit(x**b, x, pool.integer(0), "+").value == pool.integer(0)
    # li(1/2 + i·x) at 0+ is li seen from above its cut on (0, 1): Ei(log u) with log u just
    # above the negative reals, Chi(log 2) − Shi(log 2) + iπ
    got = t.limit(t.log_integral(pool.rational(1, 2) + pool.imaginary_unit() * x), x, pool.integer(0), "+").value
    with mpmath.workdps(40):
        assert abs(mp_eval(got, env) - mpmath.li(mpmath.mpc(0.5, 1e-40))) < mpmath.mpf(10) ** -30


@pytest.mark.parametrize("seed", [5, 6])
def test_arguments_running_along_a_cut_to_infinity(pool, x, inf, seed):
    # log(−x + i·c/x^j) runs out along the cut of log above or below it: log x ± iπ + o(1), so a
    # difference of two such logarithms on opposite sides tends to ±2πi, never to 0; Ei(u) with
    # u → −∞ off the real axis tends to ±iπ, not to the real Ei's 0. Answers agree with mpmath at
    # x = ±10^30 and ±10^40; the rest is refused.
    rng = random.Random(seed)
    I = pool.imaginary_unit()
    a = pool.symbol("a", t.Domain.Positive)
    env = {"a": mpmath.mpf(2)}
    wrong, answered = [], 0
    for _ in range(24):
        c1, c2 = rng.choice([1, -1, 2, -3]), rng.choice([1, -1, 2, -3])
        j, k = rng.choice([0, 1, 2]), rng.choice([1, 2])
        shift, sv = rng.choice([(pool.integer(0), 0), (pool.integer(1), 1), (a, 2), (-a, -2)])
        lead = rng.choice([1, -1])
        u1 = lead * x**k + shift + c1 * I * x ** (-j)
        u2 = lead * x**k + shift + c2 * I * x ** (-j)
        m1 = lambda v, c=c1: lead * v**k + sv + c * 1j * v ** (-j)
        m2 = lambda v, c=c2: lead * v**k + sv + c * 1j * v ** (-j)
        if rng.random() < 0.7:
            e, f = t.log(u1) - t.log(u2), lambda v: mpmath.log(m1(v)) - mpmath.log(m2(v))
        else:
            e, f = t.exp_integral_ei(u1), lambda v: mpmath.ei(m1(v))
        for point, sign in ((inf, 1), (-inf, -1)):
            try:
                got = t.limit(e, x, point).value
            except t.LimitError as err:
                assert err.code in ("E-LIMIT-005", "E-LIMIT-006"), (str(e), str(err))
                continue
            answered += 1
            with mpmath.workdps(60):
                near, nearer = f(sign * mpmath.mpf(10) ** 30), f(sign * mpmath.mpf(10) ** 40)
                if got in (pool.pos_infinity(), -pool.pos_infinity()):
                    ok = abs(mpmath.im(nearer)) < 1e-6 * abs(nearer) and abs(nearer) > abs(near)
                else:
                    ok = abs(mp_eval(got, env) - nearer) < mpmath.mpf(10) ** -12
                if not ok:
                    wrong.append((str(e), sign, str(got)))
    assert wrong == []
    assert answered > 0
    # the side of the cut decides iπ or −iπ (A real and negative: log A = log|A| + iπ)
    pi = pool.symbol("pi", t.Domain.Real)
    for e, point, want in [
        (t.log(-x - I) - t.log(x), inf, -I * pi),
        (t.log(-x + I / x) - t.log(x), inf, I * pi),
        (t.log(-x + 2 * I) - t.log(-x - I), inf, 2 * I * pi),
        (t.log(1 - x) - t.log(x), inf, I * pi),
        (t.log(1 - x) - t.log(x), -inf, -I * pi),
    ]:
        got = t.limit(e, x, point).value
        assert abs(mp_eval(got) - mp_eval(want)) < mpmath.mpf(10) ** -30, (str(e), str(got))


# ---------------------------------------------------------------- true refusals

def test_refusals_name_only_unknown_real_signs(pool, x, inf):
    y, i = pool.symbol("y"), pool.imaginary_unit()
    tau = pool.symbol("tau", t.Domain.Positive)
    # A non-real coefficient has no sign: no assumption on y, and none on I, decides i·y·∞.
    for expr in (i * y * x, y * i * x, i * x):
        with pytest.raises(t.LimitError) as info:
            t.limit(expr, x, inf)
        assert info.value.code == "E-LIMIT-005", str(expr)
    # τ is declared positive: what is unknown is the sign of τ − 1, and the refusal says so.
    with pytest.raises(t.LimitError) as info:
        t.limit(t.exp(x * (tau - 1)), x, inf)
    assert info.value.code == "E-LIMIT-006"
    assert str(info.value).startswith("[E-LIMIT-006] the sign of `(tau + -1)` is unknown")
    assert "sign of `tau` is" not in str(info.value)
    # stating that sign answers it
    a = t.Assumptions(pool)
    a.refine(pool.gt(t.simplify(tau - 1).value, pool.integer(0)))
    with t.context(assumptions=a):
        assert t.limit(t.exp(x * (tau - 1)), x, inf).value == inf
    # τ·y: the parameter of unknown sign is y
    with pytest.raises(t.LimitError) as info:
        t.limit(tau * y * x, x, inf)
    assert str(info.value).startswith("[E-LIMIT-006] the sign of `y` is unknown")


def one_sided_sign(f, point, side):
    """The sign of f at point + side·10^-30, with mpmath at 60 digits: the side of a pole."""
    mpmath = pytest.importorskip("mpmath")
    with mpmath.workdps(60):
        v = f(mpmath.mpf(point) + side * mpmath.mpf(10) ** -30)
        assert abs(v) > 10**20  # the point is a pole
        return 1 if v > 0 else -1


@pytest.mark.parametrize("build, point, direction, reference", [
    # 1/sin(x) at π from the right: −∞
    (lambda x, pi: 1 / t.sin(x), lambda pool, pi: pi, "+",
     lambda m: (lambda v: 1 / m.sin(v), m.pi)),
    # 1/cos(x) at π/2 from the right: −∞
    (lambda x, pi: 1 / t.cos(x), lambda pool, pi: pi / 2, "+",
     lambda m: (lambda v: 1 / m.cos(v), m.pi / 2)),
    # 1/tan(x³) at (2π)^(1/3) from the right: +∞
    (lambda x, pi: 1 / t.tan(x**3), lambda pool, pi: (2 * pi) ** pool.rational(1, 3), "+",
     lambda m: (lambda v: 1 / m.tan(v**3), m.cbrt(2 * m.pi))),
    # (cos x/sin x)^(−3) = tan(x)^3 at 3π/2, both sides
    (lambda x, pi: (t.cos(x) / t.sin(x)) ** -3, lambda pool, pi: 3 * pi / 2, "+",
     lambda m: (lambda v: (m.cos(v) / m.sin(v)) ** -3, 3 * m.pi / 2)),
    (lambda x, pi: (t.cos(x) / t.sin(x)) ** -3, lambda pool, pi: 3 * pi / 2, "-",
     lambda m: (lambda v: (m.cos(v) / m.sin(v)) ** -3, 3 * m.pi / 2)),
], ids=["1/sin at pi+", "1/cos at pi/2+", "1/tan(x^3)", "cot^-3 at 3pi/2+", "cot^-3 at 3pi/2-"])
def test_a_substitution_through_a_pole_is_no_value(pool, x, build, point, direction, reference):
    # The substituted value holds a reciprocal of a constant whose every enclosure contains 0
    # (sin(π), cos(π/2), tan(2π)): its float value is finite, but it is a pole. The limit is
    # either decided on the right side of the pole, which mpmath checks, or refused.
    mpmath = pytest.importorskip("mpmath")
    pi = pool.symbol("pi", t.Domain.Real)
    try:
        r = t.limit(build(x, pi), x, point(pool, pi), direction).value
    except t.LimitError:
        return
    # The point at the precision of the probe: π/2 in double precision is 10⁻¹⁷ off the pole.
    with mpmath.workdps(60):
        f, p = reference(mpmath)
    sign = one_sided_sign(f, p, 1 if direction == "+" else -1)
    inf = pool.pos_infinity()
    assert r == (inf if sign > 0 else pool.mul([pool.integer(-1), inf]))


def test_a_negative_power_of_zero_from_the_left_is_refused(pool, x):
    # x^(−π) for x < 0 is not real: there is no one-sided real limit at 0 from the left, and
    # 0^(−π) is no value.
    pi = pool.symbol("pi", t.Domain.Real)
    with pytest.raises(t.LimitError):
        t.limit(x ** (-pi), x, pool.integer(0), "-")


def test_regular_points_next_to_the_poles_keep_their_values(pool, x):
    mpmath = pytest.importorskip("mpmath")
    pi = pool.symbol("pi", t.Domain.Real)
    cases = [
        (1 / t.sin(x), pi / 2, 1.0),
        (1 / t.cos(x), pi / 3, 2.0),
        (1 / t.tan(x**3), pool.integer(1), float(1 / mpmath.tan(1))),
        ((t.cos(x) / t.sin(x)) ** -3, pi / 4, 1.0),
        (x ** (-pi), pool.integer(2), float(mpmath.mpf(2) ** -mpmath.pi)),
    ]
    for expr, point, want in cases:
        got = t.interval_eval(t.limit(expr, x, point).value, {})
        assert float(got.mid) == pytest.approx(want, rel=1e-12) and float(got.rad) < 1e-20, str(expr)


@pytest.mark.parametrize("name, build, point", [
    ("gamma at -5/2", lambda P, x: t.gamma(x), lambda P: P.rational(-5, 2)),
    ("gamma at -7/3 times x", lambda P, x: x * t.gamma(x), lambda P: P.rational(-7, 3)),
    ("x gamma(x) at 200", lambda P, x: x * t.gamma(x), lambda P: P.integer(200)),
    ("exp at 1000", lambda P, x: t.exp(x), lambda P: P.integer(1000)),
    ("exp(x)/x at 1000", lambda P, x: t.exp(x) / x, lambda P: P.integer(1000)),
])
def test_limits_at_regular_points_beyond_a_double(pool, name, build, point):
    # A continuous function at a regular point: the limit is its value there, even where that
    # value overflows a double or gamma is taken left of 0; checked against mpmath.
    x = pool.symbol("x")
    a = point(pool)
    got = t.limit(build(pool, x), x, a).value
    with mpmath.workdps(40):
        want = mp_value(build(pool, x), {"x": mp_value(a, {})})
        assert abs(mp_value(got, {}) - want) <= abs(want) * mpmath.mpf(10) ** -30, name


# ---------------------------------------------------------------- what refusals say

def _far_apart(e, var, seq_a, seq_b, scale=None):
    """e along two sequences of points tending to the limit point, at 60 digits: the values stay
    at least 0.1 apart (or, for an unbounded e, their moduli keep growing), so no limit exists."""
    with mpmath.workdps(60):
        for n in (40, 80, 160):
            va = mp_value(e, {var: seq_a(mpmath.mpf(n))})
            vb = mp_value(e, {var: seq_b(mpmath.mpf(n))})
            if abs(va - vb) < mpmath.mpf(1) / 10:
                return False
    return True


_TWO_PI = lambda n: 2 * mpmath.pi * n  # noqa: E731


@pytest.mark.parametrize("case", [
    # label, expression, point ("inf", "-inf" or a number), direction, code, phrase,
    # two sequences of points along which the values stay apart (None: the limit may exist)
    ("x·exp(ix)", lambda P, x, I: x * t.exp(I * x), "inf", None, "E-LIMIT-005",
     "the limit does not exist: the modulus of", (_TWO_PI, lambda n: _TWO_PI(n) + mpmath.pi)),
    ("(5 + i)^x", lambda P, x, I: (5 + I) ** x, "inf", None, "E-LIMIT-005",
     "the limit does not exist: the modulus of (I + 5)^x grows without bound", (lambda n: n, lambda n: n + 1)),
    ("(1 − ix)·exp(ix)", lambda P, x, I: (1 - I * x) * t.exp(I * x), "inf", None, "E-LIMIT-005",
     "grows without bound", (_TWO_PI, lambda n: _TWO_PI(n) + mpmath.pi)),
    ("exp(ix) + 1/x", lambda P, x, I: t.exp(I * x) + 1 / x, "inf", None, "E-LIMIT-005",
     "tends to 1 while its argument turns without bound", (_TWO_PI, lambda n: _TWO_PI(n) + mpmath.pi)),
    ("exp(−ix) at −∞", lambda P, x, I: t.exp(-I * x), "-inf", None, "E-LIMIT-005",
     "the limit does not exist", (lambda n: -_TWO_PI(n), lambda n: -_TWO_PI(n) - mpmath.pi)),
    ("x^i", lambda P, x, I: x ** I, "inf", None, "E-LIMIT-005",
     "while its argument turns without bound", (lambda n: mpmath.exp(_TWO_PI(n) / 40), lambda n: mpmath.exp(_TWO_PI(n) / 40 + mpmath.pi))),
    ("sin x", lambda P, x, I: t.sin(x), "inf", None, "E-LIMIT-005",
     "the limit does not exist: sin(x) oscillates between -1 and 1 as x -> \u221e",
     (lambda n: _TWO_PI(n) + mpmath.pi / 2, lambda n: _TWO_PI(n) - mpmath.pi / 2)),
    ("3 + 2 cos x at −∞", lambda P, x, I: 3 + 2 * t.cos(x), "-inf", None, "E-LIMIT-005",
     "cos(x) oscillates", (lambda n: -_TWO_PI(n), lambda n: -_TWO_PI(n) + mpmath.pi)),
    ("x·sin x", lambda P, x, I: x * t.sin(x), "inf", None, "E-LIMIT-005",
     "its factor x grows without bound", (lambda n: _TWO_PI(n) + mpmath.pi / 2, _TWO_PI)),
    ("exp(x)·sin x", lambda P, x, I: t.exp(x) * t.sin(x), "inf", None, "E-LIMIT-005",
     "the limit does not exist", (lambda n: _TWO_PI(n) + mpmath.pi / 2, lambda n: _TWO_PI(n) - mpmath.pi / 2)),
    ("sin(1/x) from above", lambda P, x, I: t.sin(1 / x), 0, "+", "E-LIMIT-005",
     "the limit does not exist", (lambda n: 1 / (_TWO_PI(n) + mpmath.pi / 2), lambda n: 1 / (_TWO_PI(n) - mpmath.pi / 2))),
    ("x + cos(1/x)", lambda P, x, I: x + t.cos(1 / x), 0, None, "E-LIMIT-005",
     "the limit does not exist", (lambda n: 1 / _TWO_PI(n), lambda n: 1 / (_TWO_PI(n) + mpmath.pi))),
    ("x − floor x", lambda P, x, I: x - t.floor(x), "inf", None, "E-LIMIT-005",
     "the limit does not exist: the fractional part x - floor(x)", (lambda n: n, lambda n: n + mpmath.mpf(1) / 2)),
    ("1/x − ceil(1/x) from above", lambda P, x, I: 1 / x - t.ceil(1 / x), 0, "+", "E-LIMIT-005",
     "the limit does not exist", (lambda n: 1 / n, lambda n: 1 / (n + mpmath.mpf(1) / 2))),
    ("floor x", lambda P, x, I: t.floor(x), 0, None, "E-LIMIT-003",
     "the limit from above is 0 and the limit from below is -1, which differ",
     (lambda n: mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** -n)),
    ("sign(x) + x", lambda P, x, I: t.sign(x) + x, 0, None, "E-LIMIT-003",
     "the limit from above is 1 and the limit from below is -1",
     (lambda n: mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** -n)),
    ("exp(1/x)", lambda P, x, I: t.exp(1 / x), 0, None, "E-LIMIT-003",
     "the limit from above is \u221e and the limit from below is 0", (lambda n: 1 / n, lambda n: -1 / n)),
    ("log x", lambda P, x, I: t.log(x), 0, None, "E-LIMIT-003", "not real below 0",
     (lambda n: mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** -n)),
    ("log x from below", lambda P, x, I: t.log(x), 0, "-", "E-LIMIT-005", "the limit does not exist",
     (lambda n: -mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** (-2 * n))),
    ("i/x from above", lambda P, x, I: I / x, 0, "+", "E-LIMIT-005", "is not real", None),
    # x·x^(−1−i) = x^(−i): modulus 1, argument −log x; (−x)^(1 + i) adds e^(−π) above 0
    ("x/x^(1+i) from above", lambda P, x, I: x / x ** (1 + I), 0, "+", "E-LIMIT-005",
     "tends to 1 while its argument turns without bound",
     (lambda n: mpmath.exp(-_TWO_PI(n)), lambda n: mpmath.exp(-_TWO_PI(n) - mpmath.pi))),
    ("x/(-x)^(1+i) from above", lambda P, x, I: x / (-x) ** (1 + I), 0, "+", "E-LIMIT-005",
     "tends to exp(",
     (lambda n: mpmath.exp(-_TWO_PI(n)), lambda n: mpmath.exp(-_TWO_PI(n) - mpmath.pi))),
    ("x/(-x)^(1+i) from below", lambda P, x, I: x / (-x) ** (1 + I), 0, "-", "E-LIMIT-005",
     "tends to 1 while its argument turns without bound",
     (lambda n: -mpmath.exp(-_TWO_PI(n)), lambda n: -mpmath.exp(-_TWO_PI(n) - mpmath.pi))),
    # below 0, 1/√x = −i/√|x| and x^(−1/3) = e^(−iπ/3)/|x|^(1/3): no side that is not real tends
    # to ±∞, and a two-sided limit needs both sides
    ("1/√x", lambda P, x, I: 1 / t.sqrt(x), 0, None, "E-LIMIT-005",
     "the limit does not exist: from below the point, the modulus of sqrt(x)^-1 grows without bound and it is not "
     "real-valued", (lambda n: mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** -n)),
    ("x + 1/√x", lambda P, x, I: x + 1 / t.sqrt(x), 0, None, "E-LIMIT-005", "from below the point",
     (lambda n: mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** -n)),
    ("x^(-1/3)", lambda P, x, I: x ** P.rational(-1, 3), 0, None, "E-LIMIT-005", "from below the point",
     (lambda n: mpmath.mpf(10) ** -n, lambda n: -mpmath.mpf(10) ** -n)),
    # 2^i = e^(i·log 2) lies on the unit circle: x·2^i keeps the argument log 2
    ("x·2^i", lambda P, x, I: x * P.integer(2) ** I, "inf", None, "E-LIMIT-005", "2^I, which is not real", None),
    ("2^i/x from above", lambda P, x, I: P.integer(2) ** I / x, 0, "+", "E-LIMIT-005", "2^I, which is not real",
     None),
    # a^i is real only where sin(log a) = 0: undecided, and said so
    ("x·a^i", lambda P, x, I: x * P.symbol("a", t.Domain.Positive) ** I, "inf", None, "E-LIMIT-005",
     "whether the leading coefficient a^I of a pole of order 1 is real", None),
    # Ei(x) − log x tends to γ from above: the machinery does not find it, and says why, without
    # claiming that the limit does not exist
    ("Ei(x) − log x from above", lambda P, x, I: P.func("Ei", [x]) - t.log(x), 0, "+", "E-LIMIT-005",
     "the expansion of Ei(x) as x -> 0+ has a logarithmic term", None),
    # atan(y² + 1) + atan(1/(y² + 1)) − π/2 is 0 for real y, an identity no zero test here proves
    ("1/(atan(y² + 1) + atan(1/(y² + 1)) − π/2 + x)",
     lambda P, x, I: 1 / (t.atan(P.symbol("y") ** 2 + 1) + t.atan(1 / (P.symbol("y") ** 2 + 1))
                          - P.symbol("pi", t.Domain.Real) / 2 + x), 0, None,
     "E-LIMIT-005", "which vanishes numerically", None),
], ids=lambda c: c[0])
def test_refusals_say_what_is_true(pool, x, inf, case):
    label, build, where, direction, code, phrase, sequences = case
    I = pool.imaginary_unit()
    point = {"inf": inf, "-inf": -1 * inf}.get(where) if isinstance(where, str) else pool.integer(where)
    e = build(pool, x, I)
    with pytest.raises(t.LimitError) as info:
        t.limit(e, x, point, direction)
    text = str(info.value).split("\nRemediation")[0]
    assert info.value.code == code, text
    assert phrase in text, text
    # the catalogued texts stay the prefixes, and no working symbol of the methods shows
    assert text.startswith("[E-LIMIT-005] limit could not be computed with current rules: ") or \
        text.startswith("[E-LIMIT-003] two-sided limit undefined at this pole; pass direction Plus or Minus"), text
    assert "__" not in text, text
    if sequences is None:
        assert "does not exist" not in text and "which differ" not in text, text
    else:
        assert _far_apart(e, "x", *sequences), label


@pytest.mark.parametrize("shape", ["value", "pole"])
@pytest.mark.parametrize("zero", [
    lambda P, y: t.atan(y**2 + 1) + t.atan(1 / (y**2 + 1)) - P.symbol("pi") / 2,
    lambda P, y: t.asin(y / (y**2 + 2)) - t.atan((y / (y**2 + 2)) / t.sqrt(1 - (y / (y**2 + 2)) ** 2)),
], ids=["atan-pair", "asin-atan"])
def test_complex_values_over_a_zero_in_disguise_are_refused(pool, x, zero, shape):
    # D is 0 for every real y, by identities the zero tests do not prove. A value holding i over
    # i·D (or a pole whose coefficient is i·D) was returned unscreened: complex values are now
    # screened like real ones, by the real and imaginary parts of the divisor.
    I, y = pool.imaginary_unit(), pool.symbol("y")
    D = zero(pool, y)
    e = 1 / (I * D + x) if shape == "value" else (1 + I) / (I * D * x + x**2)
    with pytest.raises(t.LimitError) as info:
        t.limit(e, x, pool.integer(0))
    assert info.value.code == "E-LIMIT-005" and "does not exist" not in str(info.value)
    # (the expansion of a divisor with |y| is not taken, and then the part is named instead)
    assert "vanishes numerically at sample points without a proof that it is" in str(info.value) or \
        (shape == "pole" and "the limit of the part" in str(info.value)), str(info.value)
    # a divisor that is not 0 in disguise still gives its value
    got = t.limit(1 / (I * (y**2 + 1) + x), x, pool.integer(0)).value
    with mpmath.workdps(30):
        assert abs(mp_value(got, {"y": mpmath.mpf("0.7")}) - 1 / (1j * mpmath.mpf("1.49"))) < 1e-25


def test_limits_with_parameters_positive_by_bounds(pool):
    # s·c(x)·z^(∓k)·g(z) with c(x) > 0 for every real x by bounds that no sign of x states
    # (2 + cos x, 1 + x², a + x² with a > 0, an expanded (1 + x²)(3 + cos 2x), …) and s = ±1: the
    # limits in z at 0±, two-sided and at ±∞ are decided by s and the parity of k, as for a
    # number. With c(x) of undecided sign (cos x − 1/2) a refusal names c(x), never x, whose sign
    # decides nothing, or is the two-sided pole it is.
    x, z = pool.symbol("x"), pool.symbol("z")
    a = pool.symbol("a", t.Domain.Positive)
    inf = pool.pos_infinity()
    positive = [2 + t.cos(x), 1 + x**2, 3 + t.sin(x) * t.cos(x), t.exp(x) + 1, (2 + t.cos(x)) / (4 * a),
                a + x**2, 5 - t.sin(x), t.cosh(x), 2 + t.tanh(x), t.sqrt(1 + x**2),
                (1 + x**2) * (3 + t.cos(2 * x)), x**2 + t.exp(-x), 1 / (2 + t.sin(x))]
    undecided = [t.cos(x) - pool.rational(1, 2), x**2 - 2, t.sin(x) + pool.rational(1, 3), 2 * t.exp(x) - a]
    rng = random.Random(2718)
    for _ in range(60):
        unknown = rng.random() < 0.25
        c = rng.choice(undecided if unknown else positive)
        s, k = rng.choice([1, -1]), rng.randint(1, 3)
        where, d = rng.choice([(0, "+"), (0, "-"), (0, None), ("inf", None), ("-inf", None)])
        g = rng.choice([pool.integer(1), 1 + z**2, 3 + z**2 / (1 + z**2)])
        point = pool.integer(0) if where == 0 else (inf if where == "inf" else -1 * inf)
        e = s * c * (z ** (-k) if where == 0 else z**k) * g
        side = {"+": 1, "-": -1, None: 1}[d] if where == 0 else (1 if where == "inf" else -1)
        try:
            got = t.limit(e, z, point, d).value
        except t.LimitError as err:
            text = str(err)
            if err.code == "E-LIMIT-003":
                assert where == 0 and d is None and k % 2 == 1, text
                continue
            assert unknown and err.code == "E-LIMIT-006", text
            named, decider = text.split("`")[1], text.split("`")[3]
            assert named == decider and named != "x", text
            continue
        assert not unknown, (str(e), str(got))
        assert not (where == 0 and d is None and k % 2 == 1), str(e)
        assert got == (inf if s * side**k > 0 else -1 * inf), (str(e), d, str(got))


def test_a_parameter_is_named_only_where_its_sign_decides(pool, x, inf):
    k, m = pool.symbol("k"), pool.symbol("m")
    cases = [
        (x * (k + 1), "k"),                                  # k > 0 decides
        (x * k * m, "k"),                                    # k is a factor of the decider
        (x * (t.cos(k) - pool.rational(1, 2)), "((cos(k) + -1/2))"),  # no sign of k decides
        (x * (k**2 - 2), None),                              # nor here: the decider is named
    ]
    for e, named in cases:
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, inf)
        assert info.value.code == "E-LIMIT-006", str(e)
        got = str(info.value).split("`")[1]
        if named == "k":
            assert got == "k", str(info.value)
        else:
            assert got == str(info.value).split("`")[3] and got != "k", str(info.value)
    # positive by bounds: no sign is asked for
    assert t.limit(x * (t.cos(k) + 2), x, inf).value == inf
    assert t.limit(-x * (k**2 + t.exp(k)), x, inf).value == -1 * inf


@pytest.mark.parametrize("seed", [1, 2])
def test_a_decider_of_one_sign_for_every_parameter_value_asks_no_sign(pool, x, inf, seed):
    # exp(D/x) at 0+, atan(D/x) at 0+, x^D at 0+ and D·x at +∞ for a quadratic D = a·r² + b·r + c
    # of a real r: the sign of D decides each limit. Where the discriminant b² − 4ac is negative,
    # D has the sign of a for every r (r² + r + 1 ≥ 3/4, though its terms one at a time are of
    # either sign) and the limit is that sign's; where D has a real root, no answer holds for
    # every r and the refusal names the sign to assume. Values are checked by mpmath at samples
    # of r as well.
    r = pool.symbol("r", t.Domain.Real)
    zero, half_pi = pool.integer(0), mpmath.pi / 2
    # (shape, point, direction, the limit for D > 0, for D < 0)
    shapes = [
        (lambda d: t.exp(d / x), zero, "+", mpmath.inf, 0),
        (lambda d: t.atan(d / x), zero, "+", half_pi, -half_pi),
        (lambda d: x**d, zero, "+", 0, mpmath.inf),
        (lambda d: d * x, inf, None, mpmath.inf, -mpmath.inf),
    ]
    rng = random.Random(seed)
    fixed = 0
    for _ in range(30):
        a, b, c = rng.choice([-3, -2, -1, 1, 2, 3]), rng.randint(-3, 3), rng.randint(-3, 3)
        d = pool.integer(a) * r**2 + pool.integer(b) * r + pool.integer(c)
        build, point, direction, pos, neg = rng.choice(shapes)
        e = build(d)
        if b * b - 4 * a * c >= 0:
            with pytest.raises(t.LimitError) as info:
                t.limit(e, x, point, direction)
            assert info.value.code == "E-LIMIT-006", (str(e), str(info.value))
            continue
        fixed += 1
        got = t.limit(e, x, point, direction).value
        want = pos if a > 0 else neg
        text = str(got)
        if want == mpmath.inf or want == -mpmath.inf:
            assert got == (inf if want > 0 else -1 * inf), (str(e), text)
        else:
            assert abs(mp_value(got, {}) - want) < mpmath.mpf(10) ** -20, (str(e), text)
        # the numbers agree at samples of r: D(r) has the sign of a there, and e moves towards want
        for rv in (mpmath.mpf("-2.3"), mpmath.mpf("0.4"), mpmath.mpf("1.7")):
            assert mpmath.sign(a * rv**2 + b * rv + c) == mpmath.sign(a)
            near = [mpmath.mpf(10) ** -k for k in (2, 3)] if point == zero else [mpmath.mpf(10) ** k for k in (2, 3)]
            with mpmath.workdps(30):
                vals = [mp_value(e, {"x": h, "r": rv}) for h in near]
            if mpmath.isinf(want):
                assert mpmath.sign(vals[1]) == mpmath.sign(want) and abs(vals[1]) > abs(vals[0]), (str(e), rv)
            else:
                assert abs(vals[1] - want) < abs(vals[0] - want) + mpmath.mpf(10) ** -25, (str(e), rv)
    assert fixed >= 5
    # Over a positive parameter the range is taken over s > 0: s² − s + 1 and (s + 1)/s stay
    # above 0, s − 1 changes sign at s = 1.
    s = pool.symbol("s", t.Domain.Positive)
    assert t.limit(t.exp((s**2 - s + 1) / x), x, zero, "+").value == inf
    assert t.limit(-(s + 1) / s * x, x, inf).value == -1 * inf
    with pytest.raises(t.LimitError) as info:
        t.limit((s - 1) * x, x, inf)
    assert info.value.code == "E-LIMIT-006"


def test_a_proof_that_no_limit_exists_names_no_sign(pool, x, inf):
    # k·x·exp(ix): whatever the sign of k, the modulus grows (k ≠ 0) while the value turns; the
    # refusal is the proof, not a sign of k.
    k = pool.symbol("k", t.Domain.Positive)
    with pytest.raises(t.LimitError) as info:
        t.limit(k * x * t.exp(pool.imaginary_unit() * x), x, inf)
    assert info.value.code == "E-LIMIT-005" and "the limit does not exist" in str(info.value)


def test_differently_written_copies_of_the_comparison_quantity(pool, x, inf):
    # exp(−x) written as 1/exp(x), exp(x)^−1, exp(−x/2)², exp(−2x)·exp(x), exp(x − 2x) inside the
    # second-order terms of an expansion: every answer agrees with mpmath at x = 30 and 60.
    E = t.exp
    forms = [lambda: E(-x), lambda: 1 / E(x), lambda: E(x) ** -1, lambda: E(-x / 2) ** 2,
             lambda: E(-2 * x) * E(x), lambda: E(x - 2 * x)]
    rng = random.Random(606)
    answered = 0
    for _ in range(30):
        w1, w2 = rng.choice(forms)(), rng.choice(forms)()
        body = rng.choice([E(w1) - 1 - w2, t.log(1 + w1) - w2, 1 / (1 + w1) - 1 + w2, t.sqrt(1 + w1) - 1 - w2 / 2])
        e = E(2 * x) * body
        try:
            got = t.limit(e, x, inf).value
        except t.LimitError:
            continue
        answered += 1
        want = mp_value(got, {})
        with mpmath.workdps(200):
            for at in (30, 60):
                assert abs(mp_value(e, {"x": mpmath.mpf(at)}) - want) < mpmath.mpf(10) ** -8, str(e)
    assert answered >= 20


# ---------------------------------------------------------------- families met together
# Minimal cases from a random differential run that mixed complex constants, cuts, poles, step
# functions and zeros in disguise; each is judged against mpmath near the point. `where` is
# "0+", "0-", "0", "+oo", "-oo" or "a-" (the positive parameter a, from below); references take
# (x, a).

_A = mpmath.mpf(2)


def _mixed_point(pool, where, a, inf):
    if where in ("+oo", "-oo"):
        return (inf if where == "+oo" else -1 * inf), None
    if where.startswith("a"):
        return a, where[1:] or None
    return pool.integer(0), where[1:] or None


def _mixed_near(ref, where, k=30):
    """ref at 10^-k beside the point (at ±√2·10^k at ±∞), on each side asked, at a = 2."""
    scale = mpmath.sqrt(2) * mpmath.mpf(10) ** k
    if where in ("+oo", "-oo"):
        return [ref(scale if where == "+oo" else -scale, _A)]
    base = _A if where.startswith("a") else 0
    sides = {"+": [1], "-": [-1]}.get(where[-1], [1, -1])
    return [ref(base + s / scale, _A) for s in sides]


_MIXED_VALUES = [
    # 0/0 read through sin(0)·0⁻¹, which the simplifier folds to 0: x/(sin(x)/x) → 0, not ∓∞
    ("x/(sin(x)/x) from above", lambda P, x, a, I: x * (t.sin(x) / x) ** -1, "0+",
     lambda v, a: v ** 2 / mpmath.sin(v)),
    ("x/(sin(x)/x) from below", lambda P, x, a, I: x * (t.sin(x) / x) ** -1, "0-",
     lambda v, a: v ** 2 / mpmath.sin(v)),
    ("x/(tan(x)/x)", lambda P, x, a, I: x * (t.tan(x) / x) ** -1, "0", lambda v, a: v ** 2 / mpmath.tan(v)),
    # the Gruntz expansion in ω → 0+ takes the branch seen from that side of the cut
    ("atan(i(a + 1) − log(1 + 1/x)) at +∞", lambda P, x, a, I: t.atan(I * (a + 1) - t.log(1 + 1 / x)), "+oo",
     lambda v, a: mpmath.atan(1j * (a + 1) - mpmath.log(1 + 1 / v))),
    # (e^−x at x = √2·10²: 10^−61 off the cut)
    ("asin(2 + i·e^−x) at +∞", lambda P, x, a, I: t.asin(2 + I * t.exp(-x)), "+oo2",
     lambda v, a: mpmath.asin(2 + 1j * mpmath.exp(-v))),
    ("log(−1 − i·e^−x) at +∞", lambda P, x, a, I: t.log(-1 - I * t.exp(-x)), "+oo2",
     lambda v, a: mpmath.log(-1 - 1j * mpmath.exp(-v))),
    ("(−8 − i(1 − cos(1/x)))^(1/3) at +∞", lambda P, x, a, I: (-8 - I * (1 - t.cos(1 / x))) ** P.rational(1, 3),
     "+oo", lambda v, a: mpmath.cbrt(-8 - 1j * (1 - mpmath.cos(1 / v)))),
    ("(−1 + 2i(1 − cos(1/x)))^(1/3) at +∞", lambda P, x, a, I: (-1 + 2 * I * (1 - t.cos(1 / x))) ** P.rational(1, 3),
     "+oo", lambda v, a: mpmath.cbrt(-1 + 2j * (1 - mpmath.cos(1 / v)))),
]


@pytest.mark.parametrize("case", _MIXED_VALUES, ids=lambda c: c[0])
def test_mixed_families_keep_their_values(pool, x, inf, case):
    label, build, where, ref = case
    a, I = pool.symbol("a", t.Domain.Positive), pool.imaginary_unit()
    k = 2 if where.endswith("oo2") else 30
    where = where.removesuffix("2")
    point, direction = _mixed_point(pool, where, a, inf)
    got = t.limit(build(pool, x, a, I), x, point, direction).value
    with mpmath.workdps(120):
        value = mp_eval(got, {"a": _A})
        for near in _mixed_near(ref, where, k):
            assert abs(value - near) < mpmath.mpf(10) ** -20 * (1 + abs(near)), (label, str(got))


# (label, builder, point, the truth: None where no real limit exists — the values are not real
# or the sides differ —, else "+oo"/"-oo"). A case may be refused; a value must be the truth.
_MIXED_NO_WRONG_VALUE = [
    # ±∞ read off a pole while a constant term beside it is not real
    ("log(a/x) at −∞", lambda P, x, a, I: t.log(a / x), "-oo", None),
    ("x²·log x at −∞", lambda P, x, a, I: x**2 * t.log(x), "-oo", None),
    ("1/x + i from above", lambda P, x, a, I: 1 / x + I, "0+", None),
    ("1/x + log(−a) from above", lambda P, x, a, I: 1 / x + t.log(-a), "0+", None),
    ("(2 + 3i + x⁻²)·x⁻²", lambda P, x, a, I: (2 + 3 * I + x**-2) * x**-2, "0", None),
    # a function on its cut beside a pole: asin(1 + s) is not real for s > 0
    ("x²·asin(1 + 3/x) at +∞", lambda P, x, a, I: x**2 * t.asin(1 + 3 / x), "+oo", None),
    ("asin(1 + 4x)·digamma(sin x) from above", lambda P, x, a, I: t.asin(1 + 4 * x) * t.digamma(t.sin(x)), "0+", None),
    # the same inside the real domain stays real
    ("x²·asin(1 − 3/x) at +∞", lambda P, x, a, I: x**2 * t.asin(1 - 3 / x), "+oo", "+oo"),
    ("(a·i·√x)² at +∞", lambda P, x, a, I: (a * I * t.sqrt(x)) ** 2, "+oo", "-oo"),
    # a division by re(acos(2)) = 0 must not fold to the value 0
    ("−x/re(acos(2 + 2ix)) from above", lambda P, x, a, I: -x / t.re(t.acos(2 + 2 * I * x)), "0+", None),
    ("−(1/x)/re(acos(2 + 2i·atan(1/x))) at +∞",
     lambda P, x, a, I: -(1 / x) / t.re(t.acos(2 + 2 * I * t.atan(1 / x))), "+oo", None),
    # digamma at its pole −1 once x = a is put in: no 0 from the factor (x − a)²
    ("digamma(−1 + (x − a)³)·(x − a)²/re(1 + sinh(x − a)) from below",
     lambda P, x, a, I: t.digamma(-1 + (x - a) ** 3) * (x - a) ** 2 / t.re(1 + t.sinh(x - a)), "a-", "+oo"),
]


@pytest.mark.parametrize("case", _MIXED_NO_WRONG_VALUE, ids=lambda c: c[0])
def test_mixed_families_return_no_wrong_value(pool, x, inf, case):
    label, build, where, truth = case
    a, I = pool.symbol("a", t.Domain.Positive), pool.imaginary_unit()
    point, direction = _mixed_point(pool, where, a, inf)
    try:
        got = t.limit(build(pool, x, a, I), x, point, direction).value
    except t.LimitError as info:
        # a refusal that claims no limit must be one where none exists
        assert truth is None or "does not exist" not in str(info), (label, str(info))
        return
    assert truth is not None, (label, str(got))
    assert got == (inf if truth == "+oo" else -1 * inf), (label, str(got))


def test_a_growing_real_term_beside_a_complex_constant_has_no_limit(pool, x, inf):
    # x + i·a: the modulus grows while the imaginary part stays a; the refusal says so of the
    # terms as they are (x itself is real). With a zero in disguise as the imaginary
    # coefficient, log x + i·a·(log(a/2) − log(1/2) − log a) is log x, and no such claim stands.
    a, I = pool.symbol("a", t.Domain.Positive), pool.imaginary_unit()
    with pytest.raises(t.LimitError) as info:
        t.limit(x + I * a, x, inf)
    text = str(info.value)
    assert "the limit does not exist" in text and "x grows without bound" in text and "not real" in text, text
    hidden = t.log(a / 2) - t.log(pool.rational(1, 2)) - t.log(a)
    try:
        assert t.limit(t.log(x) + I * a * hidden, x, inf).value == inf
    except t.LimitError as info:
        assert "does not exist" not in str(info), str(info)


# ---------------------------------------------------------------- disguised zeros beside roots and poles

def _zeros_in_disguise(pool, x, a):
    return [
        t.sin(x) ** 2 + t.cos(x) ** 2 - 1,
        t.tan(x) * t.cos(x) - t.sin(x),
        t.sin(2 * x) - 2 * t.sin(x) * t.cos(x),
        t.log(2 * a) - t.log(a) - t.log(pool.integer(2)),
    ]


@pytest.mark.parametrize("direction, sign", [("+", 1), ("-", -1)])
def test_a_root_of_a_zero_in_disguise_over_x_stays_cheap(pool, x, direction, sign):
    # √(x² + Z)/x with Z = 0 in disguise: l'Hôpital moves the root from one side of the quotient
    # to the other at every step, and each step asked for the limits of the argument afresh;
    # it ran out of stack. It is |x|/x = ±1, or refused.
    a = pool.symbol("a", t.Domain.Positive)
    for z in _zeros_in_disguise(pool, x, a):
        e = t.sqrt(x**2 + z) / x
        try:
            got = t.limit(e, x, pool.integer(0), direction).value
        except t.LimitError:
            continue
        assert got == pool.integer(sign), (str(e), str(got))


@pytest.mark.parametrize("build, reference", [
    # Γ(x + Z)·x → 1, ψ(x + Z)·x → −1, Γ(x − 1 + Z)·x → −1, tan(x + π/2 + Z)·x → −1
    (lambda p, x, z: x * t.gamma(x + z), lambda v: v * mpmath.gamma(v)),
    (lambda p, x, z: x * t.digamma(x + z), lambda v: v * mpmath.digamma(v)),
    (lambda p, x, z: x * t.gamma(x - 1 + z), lambda v: v * mpmath.gamma(v - 1)),
    (lambda p, x, z: x * t.tan(x + 2 * t.atan(p.integer(1)) + z), lambda v: v * mpmath.tan(v + mpmath.pi / 2)),
], ids=["gamma", "digamma", "gamma at -1", "tan"])
def test_a_pole_disguised_by_a_parameter_is_no_finite_value(pool, x, build, reference):
    # log(2a) − log a − log 2 is 0 for every a > 0: the function sits at its pole, and x·f
    # tends to the residue, not to 0. Both the limit and the series must see the pole.
    a = pool.symbol("a", t.Domain.Positive)
    z = t.log(2 * a) - t.log(a) - t.log(pool.integer(2))
    e = build(pool, x, z)
    with mpmath.workdps(40):
        want = reference(mpmath.mpf(10) ** -20)
    for direction in ("+", "-", None):
        try:
            got = t.limit(e, x, pool.integer(0), direction).value
        except t.LimitError:
            continue
        assert abs(mp_eval(got, {"a": mpmath.mpf(2)}) - want) < 1e-12, (str(e), str(got))
    try:
        s = t.series(e, x, pool.integer(0), 2)
    except t.SeriesError as info:
        assert info.code == "E-SERIES-004", str(info)
    else:
        with mpmath.workdps(40):
            v = mpmath.mpf(10) ** -6
            assert abs(mp_eval(s.truncated(), {"x": v, "a": mpmath.mpf(2)}) - reference(v)) < 1e-9, str(s)


def _near_infinity(e, sign, env=None):
    """e at x = sign·√2·10^k for k = 20, 40: its values far out on that side."""
    with mpmath.workdps(200):
        return [mp_eval(e, dict(env or {}, x=sign * mpmath.sqrt(2) * mpmath.mpf(10) ** k)) for k in (20, 40)]


@pytest.mark.parametrize("build, sign", [
    # Γ(−1 + 1/x²) = −x² + …, ψ(−1 + 1/x²) = −x² + …: the pole in a term that vanishes at ω = 0
    # is no constant term, and the logarithm beside it does not decide the limit.
    (lambda x: -t.digamma(-1 + 1 / x**2) / x - t.log(x), 1),
    (lambda x: t.gamma(-1 + 1 / x**2) / x + t.log(x), 1),
    (lambda x: -t.digamma(-1 + 1 / x**2) / x - t.log(x) ** 2, 1),
    (lambda x: t.digamma(-1 + 1 / x**2) / x + t.log(t.abs(1 / x)), -1),
    (lambda x: t.digamma(-1 + 1 / x**2) / x + x, 1),
], ids=["-psi/x - log", "gamma/x + log", "-psi/x - log^2", "psi/x + log|1/x| at -oo", "psi/x + x"])
def test_gamma_and_digamma_at_a_pole_beside_a_logarithm_at_infinity(pool, x, inf, build, sign):
    e = build(x)
    point = inf if sign > 0 else -1 * inf
    try:
        got = t.limit(e, x, point).value
    except t.LimitError:
        return
    far = _near_infinity(e, sign)
    if got in (inf, -1 * inf):
        want = 1 if got == inf else -1
        assert all(mpmath.sign(mpmath.re(v)) == want and abs(v) > 10**15 for v in far), (str(e), str(got))
    else:
        assert abs(mp_eval(got, {}) - far[-1]) < 1e-15, (str(e), str(got))


@pytest.mark.parametrize("build, point", [
    # atan a + atan(1/a) − π/2 is 0 for every a > 0: the limits are i and 1, or the expression
    # is undefined (x/0); never the 0 a leading term over it or a substitution gives.
    (lambda x, z, I: (t.cosh(x) ** 2 - t.sinh(x) ** 2 - 1 + I / x) / (t.sinh(1 / x) + x * z), "+oo"),
    (lambda x, z, I: (1 / x) / (1 / x + x * z), "+oo"),
    (lambda x, z, I: (I / x) / (x * z), "+oo"),
    (lambda x, z, I: x / z, "0+"),
], ids=["complex over sinh", "1/x over 1/x", "undefined at oo", "undefined at 0"])
def test_a_parameter_zero_in_disguise_in_a_divisor_gives_no_value(pool, x, inf, build, point):
    a, I = pool.symbol("a", t.Domain.Positive), pool.imaginary_unit()
    z = t.atan(a) + t.atan(1 / a) - 2 * t.atan(pool.integer(1))
    e = build(x, z, I)
    where, direction = (inf, None) if point == "+oo" else (pool.integer(0), "+")
    try:
        got = t.limit(e, x, where, direction).value
    except t.LimitError as info:
        assert "does not exist" not in str(info), str(info)
        return
    # the value must be that of the expression with the zero taken out
    plain = build(x, pool.integer(0) * x, I)
    far = _near_infinity(plain, 1, {"a": mpmath.mpf(2)})
    assert abs(mp_eval(got, {"a": mpmath.mpf(2)}) - far[-1]) < 1e-15, (str(e), str(got))


@pytest.mark.parametrize("shape", [
    lambda Z, x: Z * x,
    lambda Z, x: Z * x + 1 / x,
    lambda Z, x: x + Z * x**2,
    lambda Z, x: x / (1 + Z * x),
], ids=["Zx", "Zx+1/x", "x+Zx^2", "x/(1+Zx)"])
def test_a_coefficient_zero_in_disguise_is_not_called_a_sign_to_assume(pool, x, inf, shape):
    # atan a + atan(1/a) − π/2 is 0 for a > 0, which the zero tests here do not prove: no sign of
    # it may be assumed, and the refusal says what is undecided.
    a = pool.symbol("a", t.Domain.Positive)
    pi = pool.symbol("pi", t.Domain.Real)
    for Z in (t.atan(a) + t.atan(1 / a) - pi / 2,):
        with pytest.raises(t.LimitError) as info:
            t.limit(shape(Z, x), x, inf)
        text = str(info.value)
        assert info.value.code == "E-LIMIT-005" and "vanishes" in text and "at sample points" in text, text
    # log(2a) − log a − log 2, √(y²) − |y| for a real y and 1 − (1 + a²)·sin²(atan(1/a)) are 0 by
    # identities that are proved: each is the 0 it is, and the limit is the one with 0 in its
    # place, as the literal 0 gives it
    y = pool.symbol("y", t.Domain.Real)
    want = t.limit(shape(pool.integer(0), x), x, inf).value
    for Z in (t.log(2 * a) - t.log(a) - t.log(pool.integer(2)), t.sqrt(y**2) - t.abs(y),
              1 - (1 + a**2) * t.sin(t.atan(1 / a)) ** 2):
        assert t.limit(shape(Z, x), x, inf).value == want, str(Z)
    # a parameter of unknown sign in its place still asks for that sign (x/(1 + bx) → 1/b needs none)
    b = pool.symbol("b")
    try:
        got = t.limit(shape(b, x), x, inf).value
        assert got == b**-1, str(got)
    except t.LimitError as info:
        assert info.code == "E-LIMIT-006", str(info)


# Parts with known limits at a point: (builder, limit, mpmath function). The limit is a float, or
# ±math.inf.
_DETERMINATE_PARTS = {
    "+oo": [
        (lambda x: t.atan(x), math.pi / 2, mpmath.atan),
        (lambda x: x, math.inf, lambda u: u),
        (lambda x: t.log(x), math.inf, mpmath.log),
        (lambda x: t.exp(-x), 0.0, lambda u: mpmath.exp(-u)),
        (lambda x: 3 - 1 / x, 3.0, lambda u: 3 - 1 / u),
        (lambda x: t.erf(x) - 2, -1.0, lambda u: mpmath.erf(u) - 2),
        (lambda x: -t.sqrt(x), -math.inf, lambda u: -mpmath.sqrt(u)),
        (lambda x: t.atan(x) - 2, math.pi / 2 - 2, lambda u: mpmath.atan(u) - 2),
    ],
    "0+": [
        (lambda x: t.log(x), -math.inf, mpmath.log),
        (lambda x: 1 / x, math.inf, lambda u: 1 / u),
        (lambda x: t.atan(1 / x), math.pi / 2, lambda u: mpmath.atan(1 / u)),
        (lambda x: t.exp(x) + 1, 2.0, lambda u: mpmath.exp(u) + 1),
        (lambda x: t.cos(x) - 3, -2.0, lambda u: mpmath.cos(u) - 3),
        (lambda x: x, 0.0, lambda u: u),
        (lambda x: t.exp(1 / x), math.inf, lambda u: mpmath.exp(1 / u)),
        (lambda x: -t.log(x) ** 3, math.inf, lambda u: -mpmath.log(u) ** 3),
    ],
}


def _combined_limit(op, values, k=None):
    """The limit of a sum, product or k-th power in the extended reals, None where the parts
    leave an indeterminate form."""
    if op == "pow":
        (v,) = values
        if math.isinf(v):
            return 0.0 if k < 0 else (math.inf if v > 0 or k % 2 == 0 else -math.inf)
        return None if v == 0 and k < 0 else v ** k
    if op == "add":
        if math.inf in values and -math.inf in values:
            return None
        return sum(values)
    if any(math.isinf(v) for v in values) and 0.0 in values:
        return None
    return math.prod(values)


@pytest.mark.parametrize("where", ["+oo", "0+"])
def test_sums_products_and_powers_of_parts_with_known_limits(pool, x, inf, where):
    # Every combination whose parts' limits leave no indeterminate form has that limit: the
    # answer must come, and it must agree with the values near the point.
    rng = random.Random(20261215 + len(where))
    parts = _DETERMINATE_PARTS[where]
    point, direction = (inf, None) if where == "+oo" else (pool.integer(0), "+")
    near = [mpmath.mpf(10) ** 12, mpmath.mpf(10) ** 20] if where == "+oo" else [mpmath.mpf(10) ** -12, mpmath.mpf(10) ** -20]
    mpmath.mp.dps = 40
    answered = 0
    for _ in range(40):
        op = rng.choice(["add", "mul", "pow"])
        chosen = rng.sample(parts, 1 if op == "pow" else 2)
        k = rng.choice([-3, -2, -1, 2, 3]) if op == "pow" else None
        want = _combined_limit(op, [c[1] for c in chosen], k)
        if want is None:
            continue
        if op == "pow":
            (b, _, f), = chosen
            e, ref = b(x) ** k, (lambda u, f=f: f(u) ** k)
        else:
            (b1, _, f1), (b2, _, f2) = chosen
            e = b1(x) + b2(x) if op == "add" else b1(x) * b2(x)
            ref = (lambda u: f1(u) + f2(u)) if op == "add" else (lambda u: f1(u) * f2(u))
        got = t.limit(e, x, point, direction).value
        answered += 1
        if math.isinf(want):
            assert str(got) == ("\u221e" if want > 0 else str(-1 * inf)), (str(e), str(got))
            assert all(mpmath.sign(ref(u)) == (1 if want > 0 else -1) and abs(ref(u)) > 10 for u in near), str(e)
        else:
            assert abs(value(got) - want) < 1e-9 * (1 + abs(want)), (str(e), str(got), want)
            assert abs(ref(near[-1]) - want) < 1e-3 * (1 + abs(want)), (str(e), want)
    assert answered >= 20


@pytest.mark.parametrize("label, build, where, want", [
    ("x·atan x at −∞", lambda x, a: x * t.atan(x), "-oo", math.inf),
    ("x + atan x at −∞", lambda x, a: x + t.atan(x), "-oo", -math.inf),
    ("atan(x)^x at +∞", lambda x, a: t.atan(x) ** x, "+oo", math.inf),
    ("(atan(x)/2)^x at +∞", lambda x, a: (t.atan(x) / 2) ** x, "+oo", 0.0),
    ("(a + atan x)^√2 at +∞", lambda x, a: (a + t.atan(x)) ** t.sqrt(x**0 * 2), "+oo", None),
    ("log(x)/x at 0+", lambda x, a: t.log(x) / x, "0+", -math.inf),
    ("log(x)·exp(1/x) at 0+", lambda x, a: t.log(x) * t.exp(1 / x), "0+", -math.inf),
    ("1/log x at 0+", lambda x, a: 1 / t.log(x), "0+", 0.0),
])
def test_determinate_forms_with_parameters_and_variable_exponents(pool, x, inf, label, build, where, want):
    a = pool.symbol("a", t.Domain.Positive)
    point, direction = {"+oo": (inf, None), "-oo": (-1 * inf, None), "0+": (pool.integer(0), "+")}[where]
    got = t.limit(build(x, a), x, point, direction).value
    if want is None:  # (a + π/2)^√2 at a = 2
        assert abs(value(t.subs(got, {a: pool.integer(2)})) - (2 + math.pi / 2) ** math.sqrt(2)) < 1e-12, str(got)
    elif math.isinf(want):
        assert str(got) == ("\u221e" if want > 0 else str(-1 * inf)), (label, str(got))
    else:
        assert value(got) == want, (label, str(got))


def test_an_infinite_part_beside_a_constant_that_is_not_real(pool, x):
    # 1/x + log(−a) grows in modulus with the imaginary part π: no limit among the extended reals,
    # and no sign of log(−a) to assume.
    a = pool.symbol("a", t.Domain.Positive)
    for e in (1 / x + t.log(-a), t.log(-a) / x):
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, pool.integer(0), "+")
        assert info.value.code == "E-LIMIT-005" and "not real" in str(info.value), str(info.value)


@pytest.mark.parametrize("label, build, where, reference", [
    ("x·sin(1/x) at 0", lambda x, I: x * t.sin(1 / x), "0", lambda u: u * mpmath.sin(1 / u)),
    ("x·exp(i/x) at 0+", lambda x, I: x * t.exp(I / x), "0+", lambda u: u * mpmath.exp(1j / u)),
    ("x²·cos(1/x)·atan(1/x) at 0−", lambda x, I: x**2 * t.cos(1 / x) * t.atan(1 / x), "0-",
     lambda u: u**2 * mpmath.cos(1 / u) * mpmath.atan(1 / u)),
    ("√x·sin(log x) at 0+", lambda x, I: t.sqrt(x) * t.sin(t.log(x)), "0+", lambda u: mpmath.sqrt(u) * mpmath.sin(mpmath.log(u))),
    ("e^(−x)·sin x·cos x² at +∞", lambda x, I: t.exp(-x) * t.sin(x) * t.cos(x**2), "+oo",
     lambda u: mpmath.exp(-u) * mpmath.sin(u) * mpmath.cos(u**2)),
])
def test_a_vanishing_factor_squeezes_bounded_factors_without_a_limit(pool, x, inf, label, build, where, reference):
    point, direction = {"+oo": (inf, None), "0": (pool.integer(0), None), "0+": (pool.integer(0), "+"),
                        "0-": (pool.integer(0), "-")}[where]
    got = t.limit(build(x, pool.imaginary_unit()), x, point, direction).value
    assert str(got) == "0", (label, str(got))
    mpmath.mp.dps = 60
    sides = [1] if where in ("0+", "+oo") else [-1] if where == "0-" else [1, -1]
    for s in sides:
        u = s * (mpmath.mpf(10) ** 40 if where == "+oo" else mpmath.mpf(10) ** -25)
        assert abs(reference(u)) < 1e-10, (label, u)


def test_bounded_factors_without_a_vanishing_one_have_no_limit(pool, x):
    # x·x⁻¹·sin(1/x) is sin(1/x) away from 0: no squeeze, and no limit.
    with pytest.raises(t.LimitError) as info:
        t.limit(x * x**-1 * t.sin(1 / x), x, pool.integer(0), "+")
    assert "does not exist" in str(info.value)


# ---------------------------------------------------------------- logarithms and powers of exponentials

def test_principal_logarithm_of_an_exponential_with_a_non_real_exponent(pool, x, inf):
    # Log(exp(u)) keeps its imaginary part in (−π, π]: Log exp(4i) = (4 − 2π)i, and Log exp(ix)
    # stays bounded while ix turns, so that divided by x it tends to 0 and exp(ix)^(1/x) =
    # exp(Log exp(ix)/x) tends to 1.
    I, pi = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    got = t.limit(t.log(t.exp(4 * I + 1 / x)), x, inf).value
    assert abs(mp_value(got) - (4 - 2 * mpmath.pi) * 1j) < 1e-30, str(got)
    assert str(t.limit(t.log(t.exp(I * x)) / x, x, inf).value) == "0"
    assert str(t.limit(t.exp(I * x) ** (1 / x), x, inf).value) == "1"
    assert str(t.limit(t.exp(I / x) ** x, x, pool.integer(0), "+").value) == "1"
    # Im u = 5 + sin x stays in (π, 3π): Log exp(u) = u − 2πi although Im u has no limit
    got = t.limit(t.log(t.exp(5 * I + I * t.sin(x))) - I * t.sin(x), x, inf).value
    assert abs(mp_value(got) - (5 - 2 * mpmath.pi) * 1j) < 1e-30, str(got)
    # Im u = 3π on the edge of a strip: Log exp(x + 3πi) = x + πi
    got = t.limit(t.log(t.exp(x + 3 * pi * I)), x, pool.integer(0)).value
    assert abs(mp_value(got) - mpmath.pi * 1j) < 1e-30, str(got)
    # real exponents keep log(exp(u)) = u
    assert str(t.limit(t.log(t.exp(x**2)) / x**2, x, inf).value) == "1"


@pytest.mark.parametrize("power, bounds", [("I", ("between exp(", "and exp(pi)")), ("1/2", None), ("1 + I", None)])
def test_a_power_of_a_turning_exponential_has_no_limit(pool, x, inf, power, bounds):
    # exp(ix)^w = exp(w·i·arg exp(ix)): for Im w ≠ 0 the modulus sweeps [e^(−π·|Im w|), e^(π·|Im w|)],
    # for a real w that is no integer the argument sweeps (−π·w, π·w]; there is no limit either way.
    I = pool.imaginary_unit()
    w = {"I": I, "1/2": pool.rational(1, 2), "1 + I": 1 + I}[power]
    with pytest.raises(t.LimitError) as info:
        t.limit(t.exp(I * x) ** w, x, inf)
    text = str(info.value)
    assert info.value.code == "E-LIMIT-005" and "does not exist" in text and "turns without bound" in text, text
    if bounds:
        assert all(b in text for b in bounds), text
    far = limit_families.behaviour(t.exp(I * x) ** w, "x", limit_families._rays_at_infinity())
    assert far[0] is None


def test_random_logarithms_and_powers_of_exponentials(pool):
    # Log(exp(u)) and exp(u)^w with u = c + iq + g (g → 0) at +∞ and 0±, Log exp(iax) beside a
    # vanishing factor, exp(iax)^(b/x), exp(iax)^w, sums, nested powers: every value agrees with
    # mpmath near the point, and a refusal only where mpmath sees no limit.
    for case in limit_families.log_exp_cases(pool, 80, 6001):
        verdict, detail = limit_families.judge(case)
        assert verdict != "wrong", detail
        if verdict == "refused":
            label, e, var, point, direction = case
            kind, _ = limit_families.behaviour(e, "x", limit_families._rays(point, direction))
            assert kind != "value", detail


# ---------------------------------------------------------------- zeros in disguise at complex points

def test_a_divisor_that_vanishes_at_a_complex_point(pool):
    # sinh(iπ/2) = i and cosh(iπ/2) = 0: sinh z − i has a double zero at iπ/2. Over it z − iπ/2
    # leaves a simple pole and 1 a double one, neither a value; the derivative of
    # (z − iπ/2)²·z·(z − 2πi)/(sinh z − i) tends to d/dz[2·z·(z − 2πi)/i] at iπ/2 = −2π.
    z, I, pi = pool.symbol("z"), pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    a = pi * I / 2
    # −2i/(z − a), −2i/(z − a)² and −1/(z − a): poles at a point off the real axis, where a pole
    # has no sign whatever its coefficient.
    for e, order in (((z - a) / (t.sinh(z) - I), 1), (1 / (t.sinh(z) - I), 2), ((z - a) / (t.exp(z) - I) ** 2, 1)):
        with pytest.raises(t.LimitError) as info:
            t.limit(e, z, a)
        assert info.value.code == "E-LIMIT-005", (str(e), str(info.value))
        assert f"a pole of order {order}" in str(info.value), str(info.value)
        assert limit_families.behaviour(e, "z", limit_families._rays(a, None))[0] == "unbounded", str(e)
    f = t.diff((z - a) ** 2 * z * (z - 2 * pi * I) / (t.sinh(z) - I), z).value
    got = t.limit(f, z, a).value
    assert abs(mp_value(got) + 2 * mpmath.pi) < 1e-30, str(got)
    kind, want = limit_families.behaviour(f, "z", limit_families._rays(a, None))
    assert kind == "value" and abs(want + 2 * mpmath.pi) < 1e-6


def test_random_quotients_at_points_where_a_function_takes_an_exact_value(pool):
    # (z − a)^m over (or under) f(c·z) − f(c·a), its square, a derivative of such a quotient, and
    # a regular point, for f among sin, cos, sinh, cosh and exp at a = πq or iπq: every value
    # agrees with mpmath along four directions, ±∞ only at a real point, and a refusal only
    # where mpmath sees no finite limit.
    for case in limit_families.disguised_zero_cases(pool, 70, 6002):
        verdict, detail = limit_families.judge(case)
        assert verdict != "wrong", detail
        if verdict == "refused":
            label, e, var, point, direction = case
            kind, _ = limit_families.behaviour(e, "z", limit_families._rays(point, direction))
            assert kind != "value", detail


# ---------------------------------------------------------------- algebraic complex points

def _complex_point_cases(P, x):
    I, pi = P.imaginary_unit(), P.symbol("pi", t.Domain.Real)
    r2, r3, r7 = (t.sqrt(P.integer(n)) for n in (2, 3, 7))
    c2, c7, w = I * r2, (1 + I * r7) / 2, t.exp(2 * pi * I / 3)
    return [
        ("1 + (x − i√2)/tan(x² + 2)", 1 + (x - c2) / t.tan(x**2 + 2), c2),
        ("(x − i√2)/tan(x² + 2)", (x - c2) / t.tan(x**2 + 2), c2),
        ("1 + (x − i√2)/log(x² + 3)", 1 + (x - c2) / t.log(x**2 + 3), c2),
        ("1 + (x − 1 − i)/tanh(x² − 2x + 2)", 1 + (x - 1 - I) / t.tanh(x**2 - 2 * x + 2), 1 + I),
        ("2 + (x − e^(2πi/3))/atan(x² + x + 1)", 2 + (x - w) / t.atan(x**2 + x + 1), w),
        ("1 + (x − i√3)²/(1 − cos(x² + 3))", 1 + (x - I * r3) ** 2 / (1 - t.cos(x**2 + 3)), I * r3),
        ("i + (x − c)/(e^(x² − x + 2) − 1), c = (1 + i√7)/2", I + (x - c7) / (t.exp(x**2 - x + 2) - 1), c7),
        ("(x − c)/sin(x⁴ + 1), c = e^(iπ/4)", (x - t.exp(pi * I / 4)) / t.sin(x**4 + 1), t.exp(pi * I / 4)),
    ]


@pytest.mark.parametrize("index", range(8))
def test_a_zero_at_an_algebraic_complex_point(pool, x, index):
    # f(P(x)) with P(c) = 0 vanishes at c to first (1 − cos: second) order, so that the quotient
    # tends to 1/(f'(0)·P'(c)) (and so on): the value must agree with mpmath along four
    # directions, in the sum as well as alone, at points where the simplifier does not fold the
    # powers of c (i√2, e^(2πi/3), (1 + i√7)/2) as much as at i.
    label, e, c = _complex_point_cases(pool, x)[index]
    kind, want = complex_point_families.behaviour(e, "x", c)
    assert kind == "value", label
    got = t.limit(e, x, c).value
    with mpmath.workdps(50):
        assert abs(mp_value(got) - want) < 1e-25, (label, str(got), want)


def test_the_value_at_i_sqrt_2_is_exact(pool, x):
    # 1 + (x − i√2)/tan(x² + 2) → 1 + 1/(2·i√2) = 1 − i/(2√2), in its reduced form.
    c = pool.imaginary_unit() * t.sqrt(pool.integer(2))
    got = t.limit(1 + (x - c) / t.tan(x**2 + 2), x, c).value
    assert str(got) == "(1 + (I * sqrt(2) * -1/4))", str(got)


def test_a_pole_at_a_complex_point_is_refused_with_its_order(pool, x):
    # (x − i)⁻² is +1/h² along x = i + h and −1/h² along x = i + ih: no sign, and no direction
    # along the real line makes one; 1/(cos(ix) + 1) has the double pole −2/(x − iπ)² at iπ.
    I, pi = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    c2 = I * t.sqrt(pool.integer(2))
    for e, a, order in ((1 / (x - I) ** 2, I, 2), (1 / (x - I), I, 1),
                        (1 / (t.cos(I * x) + 1) - 1 / (x - I * pi), I * pi, 2), (1 / t.tan(x**2 + 2), c2, 1),
                        (3 + 1 / (x - (1 + I) / 2) ** 3, (1 + I) / 2, 3)):
        kind, m = complex_point_families.behaviour(e, "x", a)
        assert (kind, m) == ("pole", order), str(e)
        for direction in (None, "+", "-"):
            with pytest.raises(t.LimitError) as info:
                t.limit(e, x, a, direction)
            text = str(info.value)
            assert info.value.code == "E-LIMIT-005", text
            assert f"a pole of order {order} at" in text and "does not exist" in text, text


def test_quotients_of_powers_sharing_a_factor_at_a_complex_point(pool, x):
    # (x² − c²)^n/(x − c)^n = (x + c)^n → (2c)^n exactly, for every n: each step of l'Hôpital's
    # rule on it tried every other method on a larger quotient, and from n = 10 at 1 + i the
    # steps ran out of room before the expansion was reached.
    I = pool.imaginary_unit()
    for c, cc in ((I, 1j), (1 + I, 1 + 1j), (pool.rational(1, 2) - 2 * I, 0.5 - 2j)):
        for n in (1, 7, 9, 10, 11, 13):
            got = t.limit((x**2 - c**2) ** n / (x - c) ** n, x, c).value
            want = (2 * mpmath.mpc(cc)) ** n
            with mpmath.workdps(50):
                assert abs(mp_value(got) - want) <= 1e-40 * abs(want), (cc, n, str(got))
    # Products of written-out polynomials sharing the factor x − c: a value, the limit 0, and a
    # pole (no sign at a complex point), each judged along eight directions by mpmath.
    c = 1 + I
    p1 = t.simplify_expanded((x - c) * (2 * x + 3 * I)).value
    p2 = t.simplify_expanded((x - c) * (x**2 - I * x + pool.rational(1, 2))).value
    quad = x**2 - 2 * x + 2
    for e, kind in ((p1**5 * quad**2 / (p2**4 * (x - c) ** 3), "value"),
                    (p2**3 / (p1**2 * quad), "value"),
                    (pool.rational(1, 3) + p1**6 / ((x**2 - c**2) ** 5 * (x - c)), "value"),
                    (p1**4 / (p2**2 * quad), "value")):
        want = removable_point_family.behaviour(e, "x", c, 30)
        assert want[0] == kind, str(e)
        got = t.limit(e, x, c).value
        with mpmath.workdps(50):
            assert abs(mp_value(got) - want[1]) <= 1e-15 * (1 + abs(want[1])), (str(e), str(got))
    for e in (p1**2 * quad / p2**4, quad**2 / (p1 * p2**2)):
        assert removable_point_family.behaviour(e, "x", c, 30)[0] == "pole", str(e)
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, c)
        assert "pole of order" in str(info.value), str(info.value)


def test_removable_point_family_is_answered(pool):
    # The random family of such quotients at Gaussian rational points: every value is found and
    # agrees with the numbers, and every pole is refused.
    tally = {"right": 0, "wrong": 0, "refused": 0, "undecided": 0}
    shown = []
    for case in removable_point_family.cases(pool, 40, 5):
        verdict, detail = removable_point_family.judge(case)
        tally[verdict] += 1
        if verdict in ("wrong", "refused"):
            shown.append(detail)
    assert tally["wrong"] == 0 and tally["refused"] == 0, shown


def test_an_essential_singularity_at_a_complex_point_is_refused(pool, x):
    # F(u) for an entire F (or c^u) whose argument has a pole at a point off the real axis: along
    # the real direction h·sin(1/h) → 0, along the imaginary one it grows like e^(1/|h|). Each
    # such limit is refused naming the part, two-sided; along the real ray alone ("+") the value
    # is the ray's. A part whose argument stays finite keeps its value.
    I = pool.imaginary_unit()
    points = [("i", I), ("1 + i", 1 + I), ("i√2", I * t.sqrt(pool.integer(2)))]
    shapes = [("h·sin(1/h)", lambda h: h * t.sin(1 / h), "sin"), ("h·cos(1/h)", lambda h: h * t.cos(1 / h), "cos"),
              ("h³·sin(1/h)", lambda h: h**3 * t.sin(1 / h), "sin"),
              ("h·e^(−1/h²)", lambda h: h * t.exp(-1 / h**2), "exp"), ("h·2^(1/h)", lambda h: h * pool.integer(2) ** (1 / h), "2"),
              ("h²·sinh(1/h)", lambda h: h**2 * t.sinh(1 / h), "sinh")]
    with mpmath.workdps(30):
        for pname, c in points:
            cv = mp_value(c)
            for label, shape, part in shapes:
                e = shape(x - c)
                along = {d: abs(mp_value(e, {"x": cv + d * mpmath.mpf("1e-3")})) for d in (1, 1j, -1j)}
                assert min(along.values()) < 1 and max(along.values()) > 10**100, (label, pname, along)
                with pytest.raises(t.LimitError) as info:
                    t.limit(e, x, c)
                text = str(info.value)
                assert info.value.code == "E-LIMIT-005" and "essential singularity" in text and part in text, text
        # along the real ray from the right: h·sin(1/h) → 0
        assert str(t.limit((x - I) * t.sin(1 / (x - I)), x, I, "+").value) == "0"
        # finite arguments: (e^(x − i) − 1)/(x − i) → 1 and sin(x)·(x − i) → 0 at i
        assert str(t.limit((t.exp(x - I) - 1) / (x - I), x, I).value) == "1"
        assert str(t.limit(t.sin(x) * (x - I), x, I).value) == "0"


def test_logarithms_that_vanish_at_a_complex_point(pool, x):
    # log u = log|u| + i·arg u with |arg u| ≤ π: in a product, log u/log|u| → 1 from every
    # direction, so h²·log(h)³, 1/log h and x/log(x − 2i) tend to 0 (mpmath along four directions
    # agrees); log|h| is real and tends to −∞ from every direction.
    I = pool.imaginary_unit()
    for e, c in (((x - I) ** 2 * t.log(x - I) ** 3, I), (1 / t.log(x - I), I), (x / t.log(x - 2 * I), 2 * I),
                 (x**2 + t.exp(x) / t.log(x - (1 + I)), 1 + I)):
        got = t.limit(e, x, c).value
        with mpmath.workdps(50):
            want = mp_value(c) ** 2 if str(e).startswith("(x^2") or "x^2 +" in str(e) else 0
            assert abs(mp_value(got) - want) < 1e-30, (str(e), str(got))
        with mpmath.workdps(300):
            cv = mp_value(c)
            for d in (1, 1j, -1, -1j):
                near = mpmath.mpmathify(mp_value(e, {"x": cv + d * mpmath.mpf(10) ** -200}))
                assert abs(near - want) < 0.01, (str(e), d, near)
    assert str(t.limit(t.log(t.abs(x - I)), x, I).value) == "(-1 * ∞)"


def test_a_pole_keeps_its_sign_at_a_real_point(pool, x):
    # The refusal is for points off the real axis: at 1, at a real parameter and at i·i the
    # double pole is +∞; at a parameter of the complex domain it is not decided.
    I = pool.imaginary_unit()
    r, b = pool.symbol("r", t.Domain.Real), pool.symbol("b", t.Domain.Complex)
    for a in (pool.integer(1), r, I * I):
        assert str(t.limit(1 / (x - a) ** 2, x, a).value) == "∞", str(a)
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / (x - b) ** 2, x, b)
    assert "whether that point is real is not decided" in str(info.value), str(info.value)


def test_random_limits_at_algebraic_complex_points(pool):
    # q + (x − c)^k/f(P), f(P)/(x − c)^k, products, sums of two parts and poles at Gaussian
    # rationals, i√m, roots of unity and (1 + i√7)/2: every value agrees with mpmath along four
    # directions, every pole is refused, and no value is refused.
    for case in complex_point_families.cases(pool, 40, 7):
        verdict, detail = complex_point_families.judge(case)
        assert verdict == "right", detail


# ---------------------------------------------------------------- cuts met off the real axis

def _mp_directions_disagree(e, c):
    kind, _ = cut_point_families.behaviour(e, "x", c)
    return kind == "none"


def test_a_cut_met_off_the_real_axis_from_both_sides_has_no_limit(pool, x):
    # At c off the real axis x comes from every direction, and an argument g₀ + s(x − c) with g₀
    # inside a ray of the cut and s analytic, not constant, takes values on both sides of it:
    # f jumps there. Each limit is refused naming the function and its cut, and mpmath along
    # twelve directions sees the values settle to different numbers.
    I = pool.imaginary_unit()
    c = 1 + I
    h = x - c
    half = pool.rational(1, 2)
    cases = [
        (t.atanh, 3, "atanh", "(-inf, -1) and (1, inf)"), (t.asin, 2, "asin", "(-inf, -1) and (1, inf)"),
        (t.acos, -3, "acos", "(-inf, -1) and (1, inf)"), (t.atan, 2 * I, "atan", "i*(-inf, -1) and i*(1, inf)"),
        (t.asinh, -2 * I, "asinh", "i*(-inf, -1) and i*(1, inf)"), (t.acosh, -2, "acosh", "(-inf, 1)"),
        (t.acosh, half, "acosh", "(-inf, 1)"), (t.lambert_w, -1, "lambert_w", "(-inf, -1/e)"),
        (t.dilog, 2, "dilog", "(1, inf)"), (t.exp_integral_ei, -1, "Ei", "(-inf, 0)"),
        (t.log_integral, -1, "li", "(-inf, 1)"), (t.cos_integral, -2, "Ci", "(-inf, 0)"),
        (t.cosh_integral, -1, "Chi", "(-inf, 0)"), (t.elliptic_k, 2, "EllipticK", "(1, inf)"),
        (t.elliptic_e, 3, "EllipticE", "(1, inf)"), (t.log, -1, "log", "(-inf, 0)"), (t.sqrt, -4, "sqrt", "(-inf, 0)"),
    ]
    shapes = [h, h**2, t.sin(2 * h), (half - I) * h**2]
    for k, (f, g0, name, cut) in enumerate(cases):
        e = f(g0 + shapes[k % len(shapes)])
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, c)
        text = str(info.value)
        assert info.value.code == "E-LIMIT-005" and f"branch cut {cut} of {name}" in text, text
        assert _mp_directions_disagree(e, c), str(e)
    # the issue's case names both sides' values
    with pytest.raises(t.LimitError) as info:
        t.limit(t.atanh(3 + h), x, c)
    assert "the limit does not exist" in str(info.value) and "atanh(1/3)" in str(info.value)


def test_values_that_agree_across_a_cut_or_stay_off_it_are_kept(pool, x):
    # The branches seen from the two sides of the cut give one value (cos √u, (√u)², exp(2 log u));
    # an argument off the cut, at a branch point where the function is continuous, or built from
    # moduli and running along the line of the cut; functions without a cut. Each value agrees
    # with mpmath along twelve directions.
    I = pool.imaginary_unit()
    E = t.exp(pool.integer(1))
    for c in (1 + I, 2 * I):
        h = x - c
        u = -2 + h**2
        m = t.abs(h)
        for e in (t.cos(t.sqrt(u)), t.sqrt(u) ** 2 * x, t.exp(2 * t.log(u)), t.sqrt(u) * t.sinh(t.sqrt(u)),
                  t.atanh(pool.rational(1, 3) + h), t.asin(2 * I + h), t.lambert_w(1 + h), t.dilog(-2 + h),
                  t.acosh(1 + h), t.lambert_w(-1 / E + (1 - I) * h), t.elliptic_e(1 + h), t.sqrt(3 * h),
                  t.log(-1 + m), t.lambert_w(-1 + 2 * m), t.asin(2 + m**2),
                  t.digamma(pool.rational(-1, 2) + h), t.gamma(pool.rational(-5, 2) + h), t.erf(2 + h),
                  t.trigamma(pool.rational(-1, 2) + h) + x):
            verdict, detail, _ = cut_point_families.judge((str(e), e, x, c))
            assert verdict == "right", detail


def test_the_numeric_check_sees_cuts_the_rule_leaves(pool, x):
    # Arguments that are not analytic in x (conjugate, re, im) meet the cut from both sides too,
    # where the rule decides nothing: the values along the six directions of the numeric check,
    # by FLINT's complex balls for every function, refuse the value found from the real direction
    # (Ei(−1) and EllipticK(2) there even without an enclosure of the value itself).
    I = pool.imaginary_unit()
    c = 1 + I
    h = x - c
    for e in (t.asin(2 + t.conjugate(h)), t.exp_integral_ei(-1 + t.conjugate(h)), t.elliptic_k(2 + t.conjugate(h)),
              x * t.dilog(2 + t.conjugate(h)), t.cos_integral(-1 + t.re(h) + 2 * I * t.im(h)),
              t.lambert_w(-2 + t.conjugate(h)), t.log_integral(-1 - 3 * t.conjugate(h)) ** 2):
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, c)
        assert "contradicted by the values of the expression near the point" in str(info.value), str(info.value)
        assert _mp_directions_disagree(e, c), str(e)


def test_constants_at_poles_leave_the_expression_undefined(pool, x):
    # tanh(−iπ/2), tan(π/2), Γ(−1), Ei(0), 1/sin π ... are not numbers: an expression holding one
    # is defined nowhere, whatever vanishes beside it; the refusal names the part. Where the
    # variable's own function runs into such a pole, the pole is read: (x − c)·tanh x → 1.
    I = pool.imaginary_unit()
    pi = pool.symbol("pi", t.Domain.Real)
    c = -I * pi / 2
    with pytest.raises(t.LimitError) as info:
        t.limit((x - c) / (t.tanh(x) - t.tanh(c)), x, c)
    assert "tanh((I * pi * -1 * 2^-1)), which is not defined" in str(info.value), str(info.value)
    for part in (t.tan(pi / 2), t.tanh(3 * I * pi / 2), t.gamma(pool.integer(-1)), t.exp_integral_ei(pool.integer(0)),
                 t.atanh(pool.integer(1)), t.atan(I), 1 / t.sin(pi), 1 / t.cosh(I * pi / 2)):
        with pytest.raises(t.LimitError) as info:
            t.limit((x - 1) * part, x, pool.integer(1))
        assert "which is not defined" in str(info.value), str(info.value)
    for k in (-1, 0, 1):
        c = (2 * k + 1) * I * pi / 2
        assert str(t.limit((x - c) * t.tanh(x), x, c).value) == "1"
        assert str(t.limit((x - c) ** 2 / t.tanh(x), x, c).value) == "0"
    # a regular value of the same function stays: tanh(iπ/3) = i·√3
    got = t.limit(x * t.tanh(I * pi / 3), x, pool.integer(1)).value
    with mpmath.workdps(40):
        assert abs(mp_value(got) - mpmath.tanh(1j * mpmath.pi / 3)) < mpmath.mpf(10) ** -35, str(got)


def test_exponentials_of_moduli_and_of_logarithms_off_the_real_axis(pool, x):
    # |x − i| is real and the same from every direction: exp(±1/|x − i|) tends to +∞ and to 0,
    # exp(−1/|x − i|²)/(x − i) and h·e^(1/√|h|)·e^(−1/√|h|) to 0; exp(log(x − c))/(x − c) is 1.
    # An exponential whose modulus argument does depend on the direction at first order is refused.
    I = pool.imaginary_unit()
    h = x - I
    cases = [(t.exp(1 / t.abs(h)), I, "∞"), (t.exp(-1 / t.abs(h)), I, "0"), (t.exp(-1 / t.abs(h) ** 2) / h, I, "0"),
             (h * t.exp(1 / t.sqrt(t.abs(h))) * t.exp(-1 / t.sqrt(t.abs(h))), I, "0"),
             (t.exp(t.log(x - (1 + I))) / (x - (1 + I)), 1 + I, "1"), (t.exp(2 * t.log(h)) / h**2, I, "1")]
    for e, c, want in cases:
        assert str(t.limit(e, x, c).value) == want, str(e)
    e = t.exp(1 / t.abs(h + h**2)) * t.exp(-1 / t.abs(h))
    with pytest.raises(t.LimitError):
        t.limit(e, x, I)
    assert _mp_directions_disagree(e, I)


@pytest.mark.parametrize("family,count,seed", [("cut", 60, 11), ("controls", 60, 12), ("poles", 40, 13),
                                               ("moduli", 40, 14), ("logq", 30, 15)])
def test_random_limits_where_cuts_poles_and_moduli_meet_complex_points(pool, family, count, seed):
    # The seeded families of cut_point_families (a larger run is its script): functions with cuts
    # at points of their cuts and controls, constants at poles, exponentials of moduli and
    # quotients of logarithms, each judged by mpmath along twelve directions or by its exact value.
    build = {"poles": cut_point_families.pole_cases, "moduli": cut_point_families.moduli_cases,
             "logq": cut_point_families.log_quotient_cases}.get(family)
    cases = build(pool, count, seed) if build else cut_point_families.cases(pool, count, seed, family)
    for case in cases:
        verdict, detail, _ = cut_point_families.judge(case)
        assert verdict in ("right", "undecided"), detail


# ---------------------------------------------------------------- divisors that hold a parameter

def test_a_value_through_a_parameter_divisor_carries_its_condition(pool, x, inf):
    # x/(x + r) → 0 holds for r ≠ 0 only: at r = 0 the quotient is 1. The value comes with the side
    # condition r ≠ 0 in its step; an assumption that settles it leaves no condition, and a limit
    # without parameter divisors keeps an empty log.
    r = pool.symbol("r", t.Domain.Real)
    zero = pool.integer(0)
    got = t.limit(x / (x + r), x, zero)
    assert str(got.value) == "0"
    assert limit_families.side_conditions(got) == ["r ≠ 0"]
    assert got.to_dict()["verification"]["side_conditions"] == ["r ≠ 0"]
    kind, at_zero = limit_families.behaviour(x / (x + r), "x", limit_families._rays(zero, None), {"r": 0})
    assert kind == "value" and abs(at_zero - 1) < 1e-20
    for predicate in (pool.pred_ne(r, zero), pool.gt(r, zero)):
        assumptions = t.Assumptions(pool)
        assumptions.refine(predicate)
        with t.context(assumptions=assumptions):
            assert t.limit(x / (x + r), x, zero).steps == []
    assert t.limit(t.sin(x) / x, x, zero).steps == []
    assert t.limit(x / (x + pool.symbol("a", t.Domain.Positive)), x, zero).steps == []
    # at +∞ the leading coefficient r of the divisor: x/(r·x² + 1) → 0, but x at r = 0
    got = t.limit(x / (r * x**2 + 1), x, inf)
    assert str(got.value) == "0" and limit_families.side_conditions(got) == ["r ≠ 0"]
    # tan(x + r) = sin/cos divides by cos r: x·tan(x + r) → 0, but −x·cot x → −1 at r = π/2
    got = t.limit(x * t.tan(x + r), x, zero)
    assert str(got.value) == "0" and limit_families.side_conditions(got) == ["cos(r) ≠ 0"]
    # (x + r)/x from above has a pole of a sign that r decides: still refused naming r
    with pytest.raises(t.LimitError) as info:
        t.limit((x + r) / x, x, zero, "+")
    assert info.value.code == "E-LIMIT-006" and "`r`" in str(info.value)


def test_a_divisor_that_is_an_unknown_function_of_a_parameter_carries_its_condition(pool, x, inf):
    # f(y) has no values to test, so nothing shows it non-zero: x/(x − f(y)) → 0 holds where
    # f(y) ≠ 0 only (where f(y) = 0 the quotient is 1), as x/(x − r) → 0 holds for r ≠ 0. The
    # condition was dropped, and the value stated for every y.
    y, zero = pool.symbol("y", t.Domain.Real), pool.integer(0)
    fy, gyy = pool.func("f", [y]), pool.func("g", [y, y])
    for e, point, value, condition in [
        (x / (x - fy), zero, "0", "f(y) ≠ 0"),
        (x * t.tan(x + gyy), zero, "0", "cos(g(y, y)) ≠ 0"),
        (x / (fy * x**2 + 1), inf, "0", "f(y) ≠ 0"),
    ]:
        got = t.limit(e, x, point)
        assert str(got.value) == value and condition in limit_families.side_conditions(got), (str(e), got.steps)


def test_random_quotients_whose_divisor_vanishes_for_one_parameter_value(pool):
    # Divisors D(r) = r − r0 at the point (x/(x + D), sin x/(x(x + D)), x^(m+1)/(x^(m+1) + D·x^m),
    # (x + 2D)/(x + D), (e^x − 1)/(x + D), x/(x + D)² at 0 from either side or both, x/(D·x² + 1)
    # and (x + 1)/(D·x + 1) at +∞): every value agrees with mpmath at generic r, and holds at r0
    # too unless a side condition D ≠ 0 excludes r0 or the value is undefined there.
    for case in limit_families.parameter_divisor_cases(pool, 60, 6003):
        verdict, detail = limit_families.judge_parameter_case(case)
        assert verdict != "wrong", detail

@pytest.mark.parametrize("label, build, at_inf, r0, want_at_r0", [
    # the leading coefficient r of the divisor cancels from the value 1, yet at r = 0 the quotient
    # has another leading term
    ("(r·x² + x)/(r·x² + 1)", lambda x, r: (r * x**2 + x) / (r * x**2 + 1), True, 0, "inf"),
    ("r·x²/(r·x² + 1)", lambda x, r: r * x**2 / (r * x**2 + 1), True, 0, 0),
    ("(r·x + 1)/(r·x + 2)", lambda x, r: (r * x + 1) / (r * x + 2), True, 0, mpmath.mpf(1) / 2),
    ("((r−1)x² + x)/((r−1)x² + x + 1)", lambda x, r: ((r - 1) * x**2 + x) / ((r - 1) * x**2 + x + 1), True, 1, 1),
    ("((r²−4)x³ + 1)/((r²−4)x³ + x²)", lambda x, r: ((r * r - 4) * x**3 + 1) / ((r * r - 4) * x**3 + x**2), True, 2,
     0),
    ("(r·x + x²)/(r·x + x³) at 0", lambda x, r: (r * x + x**2) / (r * x + x**3), False, 0, "inf"),
])
def test_a_divisor_whose_leading_coefficient_cancels_from_the_value_still_conditions_it(pool, x, inf, label, build,
                                                                                       at_inf, r0, want_at_r0):
    # The value is right for r ≠ r0, checked in mpmath at two values of r; at r0 the expression
    # behaves otherwise, so the value must come with a condition that vanishes at r0.
    r = pool.symbol("r", t.Domain.Real)
    e = build(x, r)
    point = inf if at_inf else pool.integer(0)
    rays = limit_families._rays_at_infinity() if at_inf else limit_families._rays(point, "+")
    got = t.limit(e, x, point, None if at_inf else "+")
    for rv in (mpmath.mpf("0.37"), mpmath.mpf("-2.9")):
        want = limit_families.behaviour(e, "x", rays, {"r": rv})
        assert limit_families.judge_value(got.value, want, {"r": rv}), (label, str(got.value), rv)
    kind, at_r0 = limit_families.behaviour(e, "x", rays, {"r": mpmath.mpf(r0)})
    assert (kind == "inf") if want_at_r0 == "inf" else abs(at_r0 - want_at_r0) < 1e-12, label
    conditions = limit_families.side_conditions(got)
    at_r0 = [limit_families.condition_value(c, {"r": mpmath.mpf(r0)}) for c in conditions]
    assert any(v is not None and abs(v) < 1e-30 for v in at_r0), (label, conditions)


def test_a_radical_leading_coefficient_keeps_its_condition(pool, x, inf):
    # (x + D·x²)/(1 + D·x²) → 1 for D ≠ 0, but at D = 0 it is x → ∞. A radical D vanishes at one
    # r0 > 0 and must come back as a condition that is 0 there; one that cannot vanish for any
    # admissible r (a principal root has a real part ≥ 0) comes back without any.
    r = pool.symbol("r", t.Domain.Positive)
    rr = pool.symbol("rr", t.Domain.Real)
    with mpmath.workdps(60):
        # r0 to 60 digits (mpmath.mpf() would round it again to the working precision)
        vanishing = [(t.sqrt(r) - 1, "r", 1), (r ** pool.rational(1, 3) - 1, "r", 1), (t.sqrt(r) - 2, "r", 4),
                     (t.sqrt(r + 3) - 2, "r", 1), (r - t.sqrt(pool.integer(2)), "r", mpmath.sqrt(2)),
                     (t.sqrt(rr) - pool.rational(1, 2), "rr", mpmath.mpf(1) / 4), (rr - 1, "rr", 1)]
        vanishing = [(D, name, r0 * mpmath.mpf(1)) for D, name, r0 in vanishing]
    for D, name, r0 in vanishing:
        got = t.limit((x + D * x**2) / (1 + D * x**2), x, inf)
        assert str(got.value) == "1", str(D)
        conditions = limit_families.side_conditions(got)
        at_r0 = [radical_parameter_families.condition_at(c, {name: r0}) for c in conditions]
        assert any(v is not None and abs(v) < 1e-30 for v in at_r0), (str(D), conditions)
        rays = limit_families._rays_at_infinity()
        assert limit_families.behaviour((x + D * x**2) / (1 + D * x**2), "x", rays, {name: r0})[0] == "inf"
    for D in (t.sqrt(r) + 1, r + 1, t.sqrt(rr) + 1, rr ** pool.rational(1, 3) + 2, rr * rr + 1, t.sqrt(rr + 2) + 3):
        got = t.limit((x + D * x**2) / (1 + D * x**2), x, inf)
        assert str(got.value) == "1" and got.steps == [], (str(D), got.steps)


def test_random_radical_coefficients_against_mpmath(pool):
    # Quotients at ±∞ and at finite points whose coefficients are radicals of r that vanish at
    # one admissible r0 (or, as controls, nowhere): each value agrees with mpmath at generic r,
    # and holds at r0 unless a condition excludes r0; a control carries no condition.
    for case in radical_parameter_families.radical_cases(pool, 36, 5101):
        verdict, detail, needless = radical_parameter_families.judge_radical(case)
        assert verdict == "right" and not needless, detail


@pytest.mark.parametrize("label, build, point, direction, at_zero", [
    # |x·x^(ib)| = x grows and the phase b·log x turns for b ≠ 0, but at b = 0 it is x → +∞
    ("x·x^(ib) at +∞", lambda x, b, I: x * x ** (I * b), "inf", None, "inf"),
    # modulus 1 and a turning phase for b ≠ 0; 1 at b = 0
    ("x^(ib) at +∞", lambda x, b, I: x ** (I * b), "inf", None, "value"),
    ("x^(ib)/x² at 0+", lambda x, b, I: x ** (I * b) / x**2, "zero", "+", "inf"),
    # a pole of odd order, two-sided, with a coefficient that vanishes at b = 0 (or b = 1, b = π)
    ("b/x", lambda x, b, I: b / x, "zero", None, "value"),
    ("(b − 1)/x³ + cos x", lambda x, b, I: (b - 1) / x**3 + t.cos(x), "zero", None, None),
    ("sin(b)/x + 1", lambda x, b, I: t.sin(b) / x + 1, "zero", None, "value"),
    # b² is positive only for b ≠ 0
    ("x^(ib²) at 0+", lambda x, b, I: x ** (I * b * b), "zero", "+", "value"),
    ("b²/x", lambda x, b, I: b * b / x, "zero", None, "value"),
    # a simple pole for b ≠ 0 through the divisor x + b, a double one at b = 0
    ("1/(x·(x + b))", lambda x, b, I: 1 / (x * (x + b)), "zero", None, "inf"),
])
def test_no_limit_is_claimed_where_the_parameter_may_make_one(pool, x, inf, label, build, point, direction, at_zero):
    # The limit does not exist for b ≠ 0 and exists at b = 0 (checked in mpmath): the refusal
    # names b (E-LIMIT-006) instead of saying that there is no limit; with b ≠ 0 assumed, or b
    # of a domain without 0, the limit is proved not to exist.
    b = pool.symbol("b", t.Domain.Real)
    I = pool.imaginary_unit()
    e = build(x, b, I)
    where = inf if point == "inf" else pool.integer(0)
    rays = limit_families._rays_at_infinity() if point == "inf" else limit_families._rays(where, direction)
    if at_zero is not None:
        assert limit_families.behaviour(e, "x", rays, {"b": mpmath.mpf(0)})[0] == at_zero, label
    with pytest.raises(t.LimitError) as info:
        t.limit(e, x, where, direction)
    # the parameter, or the quantity in it whose sign no assumption on b alone gives (sin b)
    assert info.value.code == "E-LIMIT-006", (label, str(info.value))
    assert re.search(r"the sign of `[^`]*\bb\b[^`]*` is unknown", str(info.value)), (label, str(info.value))
    nonzero = t.Assumptions(pool)
    nonzero.refine(pool.pred_ne(b, pool.integer(0)))
    if "b − 1" not in label and "sin" not in label:
        with t.context(assumptions=nonzero), pytest.raises(t.LimitError) as info:
            t.limit(e, x, where, direction)
        assert info.value.code in ("E-LIMIT-003", "E-LIMIT-005"), (label, str(info.value))
        assert info.value.code == "E-LIMIT-003" or "does not exist" in str(info.value), (label, str(info.value))


def test_a_square_of_a_parameter_is_positive_only_where_the_parameter_is_not_0(pool, x, inf):
    # b²/x² → +∞ and b²·x → +∞ hold for b ≠ 0; at b = 0 both are 0 (mpmath), so the value comes
    # with the condition b ≠ 0.
    b = pool.symbol("b", t.Domain.Real)
    for e, point, rays in ((b * b / x**2, pool.integer(0), limit_families._rays(pool.integer(0), None)),
                           (b * b * x, inf, limit_families._rays_at_infinity())):
        got = t.limit(e, x, point)
        assert str(got.value) == "∞" and limit_families.side_conditions(got) == ["b ≠ 0"], str(e)
        assert limit_families.behaviour(e, "x", rays, {"b": mpmath.mpf(0)}) == ("value", 0), str(e)


def test_a_pole_coefficient_that_never_vanishes_still_has_no_two_sided_limit(pool, x):
    # b² + 1, √b + 1 (a principal root has a real part ≥ 0) and a symbol of domain NonZero are 0
    # for no admissible value: the pole is there for all of them.
    b = pool.symbol("b", t.Domain.Real)
    for c in (b * b + 1, t.sqrt(b) + 1, pool.symbol("n", t.Domain.NonZero)):
        with pytest.raises(t.LimitError) as info:
            t.limit(c / x, x, pool.integer(0))
        assert info.value.code == "E-LIMIT-003", (str(c), str(info.value))


def test_a_complex_parameter_in_an_exponent_has_no_real_part_to_read(pool, x):
    # 1/2 − 2i·c has the real part 1/2 + 2·Im c for a complex c: x·x^(1/2 − 2ic) at 0+ is 0 only
    # for Im c > −3/4, and at c = −2i it grows without bound.
    c = pool.symbol("c", t.Domain.Complex)
    I = pool.imaginary_unit()
    e = x * x ** (pool.rational(1, 2) - 2 * I * c)
    rays = limit_families._rays(pool.integer(0), "+")
    assert limit_families.behaviour(e, "x", rays, {"c": mpmath.mpc(0, -2)})[0] == "inf"
    with pytest.raises(t.LimitError):
        t.limit(e, x, pool.integer(0), "+")


def test_random_parameter_exponents_poles_and_oscillations(pool):
    # x^(p + iqb)·x^m with b Real, Positive or Complex, poles D(b)/x^k beside a regular part, and
    # oscillations or jumps whose size is the parameter: a value holds at every admissible value
    # its conditions leave, a refusal that says there is no limit is true for all of them, and a
    # refusal naming the parameter is met only where the truth depends on it.
    for case in radical_parameter_families.parameter_cases(pool, 60, 5102):
        verdict, detail = radical_parameter_families.judge_parameter(case)
        assert verdict != "wrong", detail


@pytest.mark.parametrize("seed", [31, 32])
def test_random_composed_parameter_divisors(pool, seed):
    # Divisors r − k, r² − k², e^r − e^k, sin(r − k), (r − k)² (r Real, Positive or Complex) in
    # x²/(x² + D·x), (D·x + x²)/(D·x + x³), (D·x² + x)/(D·x² + 1), (e^x − 1 − x)/(D·x + x²), √x/(D + √x),
    # (x³ + 1)/(D·x³ + x²), (1 − cos x)/(D·x + x²), x·log(1 + x)/(D·x + sin²x): a value agrees with
    # mpmath at generic r and holds at r0 unless a side condition excludes it.
    for case in composed_families.parameter_cases(pool, 40, seed):
        verdict, detail = composed_families.judge_parameter(pool, case)
        assert verdict != "wrong", detail


@pytest.mark.parametrize("seed", [41, 42])
def test_random_composed_limits_with_complex_values(pool, seed):
    # Nested powers (b^g)^r, products and quotients of two complex powers, roots beside exp(i·u),
    # Log of products near the negative axis, powers with a positive parameter, two-sided roots
    # and exp(i·c/x) shapes at ±∞: every value agrees with mpmath along the rays to the point.
    for case in composed_families.complex_value_cases(pool, 30, seed):
        verdict, detail = composed_families.judge_limit(pool, case, {"a": mpmath.mpf(7) / 5})
        assert verdict != "wrong", detail


def test_composed_judge_reads_slow_moduli_far_along_the_ray(pool, x):
    # A modulus c·|x|^s with s small or c large (e^(3π)·(2x)^(1/3), |x|^(1/9), |x|^(1/6)) has not
    # fallen by 10 per probe to 10^-4 at 10^-24; read to 10^-384 it follows its power law to 0.
    # A modulus that levels off, grows, creeps (|x|^(1/60) is 10^-6 at 10^-384) or is lost to
    # cancellation at a depth leaves the value undecided.
    I, q, zero, inf = pool.imaginary_unit(), pool.rational, pool.integer(0), pool.pos_infinity()
    rows = [
        (((x**2) ** (q(-2, 3) - I)) ** q(2, 3) * x, zero, "-", True),
        ((3 * x) ** (I / 2) / (-2 * x) ** (3 * I - q(1, 3)), zero, "+", True),
        ((3 * x) ** (q(-1, 3) - 2 * I) / x ** (3 * I - q(1, 2)), zero, "+", True),
        (12391 * x ** (q(1, 9) + I), zero, "-", True),
        (1000 * t.exp(I * x) * x ** q(-1, 9), inf, None, True),
        (x**I, zero, "+", False),
        (q(1, 1000) + 12391 * x ** (q(1, 9) + I), zero, "+", False),
        (x ** (q(-1, 9) + I), zero, "-", False),
        (x ** q(1, 60), zero, "+", False),
        ((t.exp(I * x) - 1 - I * x) / x**2, zero, "+", False),
        (x ** I * x ** q(-1, 9) + q(1, 1000), inf, None, False),
    ]
    for e, point, direction, vanishes in rows:
        got = composed_families.vanishing(pool, e, "x", point, direction, {})
        assert (got == ("value", 0)) == vanishes, (str(e), point, direction)
    # and the three limits above are 0 by the judge as by the modulus
    for e, point, direction, _ in rows[:3]:
        verdict, detail = composed_families.judge_limit(pool, (str(e), e, x, point, direction))
        assert verdict == "right", detail


@pytest.mark.parametrize("seed", [43, 44])
def test_random_composed_zeros_at_complex_points(pool, seed):
    # f(z) − f(a) for sinh, cosh, exp, sin, cos, tan, log, √ and exp(i·z) at points where f(a) is
    # exact (sinh − i at iπ/2, e^z + 1 at iπ, cos z − cosh 1 at i, …) inside quotients, sin(D)/D,
    # log(1 + D), products of two such divisors and differences of poles.
    for case in composed_families.disguised_cases(pool, 30, seed):
        verdict, detail = composed_families.judge_limit(pool, case)
        assert verdict != "wrong", detail


@pytest.mark.parametrize("family", ["complex exponents", "complex constants", "two-sided through roots"])
@pytest.mark.parametrize("seed", [21, 22])
def test_random_limits_that_leave_the_reals_against_mpmath(pool, x, family, seed):
    # Powers (±x)^(p + iq) and their products at 0 from either side and at ±∞, constants c^(ib),
    # i^i, e^(iθ), (−1)^q times powers of x, and two-sided limits of roots and logarithms at 0:
    # every value agrees with mpmath approaching the point on each side asked for, and every
    # refusal that claims no limit is borne out by values that do not settle.
    build = {"complex exponents": complex_power_families.complex_exponent_cases,
             "complex constants": complex_power_families.complex_constant_cases,
             "two-sided through roots": complex_power_families.root_cases}[family]
    cases = build(pool, x, 40, seed)
    wrong, unproved, answered = [], [], 0
    for label, e, point, direction in cases:
        try:
            got = t.limit(e, x, point, direction).value
        except t.LimitError as err:
            if "does not exist" in str(err) and not complex_power_families.unsettled(pool, x, e, point, direction):
                unproved.append(label)
            continue
        answered += 1
        if complex_power_families.judge(pool, x, e, point, direction, value=got) == "wrong":
            wrong.append((label, str(got)))
    assert wrong == [] and unproved == []
    assert answered >= len(cases) // 4


# The judges of complex powers read far along the ray where the probes at 10^-10 … 10^-40 see too
# little of log|x|. Each row: the expression (e^(2π) and e^(3π) written as their values), the point,
# the direction, a claimed value or None for a refusal, and the verdict the judge must reach.
def _far_judge_rows(P, x, I):
    q, e2pi = P.rational, t.exp(2 * P.symbol("pi", t.Domain.Real))
    zero, inf = P.integer(0), P.pos_infinity()
    sixth = e2pi * x ** (q(1, 6) + I)  # modulus e^(2π)·x^(1/6): 10^-4 at 10^-40, yet → 0
    return [
        ("e^(2π)·x^(1/6 + i) → 0", sixth, zero, "+", zero, "right"),
        ("(−x)^(2/3 − 2i)/x^(1/2 + 2i) → 0 from above", (-x) ** (q(2, 3) - 2 * I) / x ** (q(1, 2) + 2 * I), zero, "+", zero, "right"),
        ("3 − i + e^(2π)·x^(1/6 + i) → 3 − i", 3 - I + sixth, zero, "-", 3 - I, "right"),
        ("e^(2π)·x^(1/6 + i) is not 10^-4", sixth, zero, "+", q(1, 10000), "wrong"),
        ("10^-3 + x^(1/9 + i) is not 0", q(1, 1000) + x ** (q(1, 9) + I), zero, "+", zero, "wrong"),
        ("x^(1/500 + i) creeps to 0 beyond any probe", x ** (q(1, 500) + I), zero, "+", zero, "wrong"),
        ("x^(−1/6 + i) grows", x ** (q(-1, 6) + I), zero, "+", zero, "wrong"),
        ("x^(i − 1/9) at ∞ → 0", x ** (I - q(1, 9)) * 1000, inf, None, zero, "right"),
        ("x^(i − 1/9) + 1 at −∞ is not 0", x ** (I - q(1, 9)) + 1, -inf, None, zero, "wrong"),
    ]


def test_complex_power_judge_reads_slow_moduli_far_along_the_ray(pool, x):
    I = pool.imaginary_unit()
    for label, e, point, direction, value, verdict in _far_judge_rows(pool, x, I):
        assert complex_power_families.judge(pool, x, e, point, direction, value=value) == verdict, label


@pytest.mark.parametrize("label, build, point, direction, turns", [
    # the modulus e^(−π) sits beside 2 − i while the argument turns once per e^(2π) in |x|
    ("2 − i + x·x^(−1 + i) at −∞", lambda P, x, I: 2 - I + x * x ** (-1 + I), "-inf", None, True),
    ("x^(3i/2)/x^(i/5) at 0+, rate 13/10", lambda P, x, I: x ** (3 * I / 2) / x ** (I / 5), "0", "+", True),
    ("1 + e^(−2π)·x^(i/20) at 0−, a slow turn", lambda P, x, I: 1 + t.exp(-2 * P.symbol("pi", t.Domain.Real)) * (-x) ** (I / 20), "0", "-", True),
    ("1 + x^(i/2)·(1 + 1/log x) at ∞: the modulus settles, not the turn", lambda P, x, I: 1 + x ** (I / 2) * (1 + 1 / t.log(x)), "inf", None, True),
    # these settle, however slowly: a refusal of them must stay unproved
    ("2 − i + e^(−π)·x^(1/500 + i) → 2 − i", lambda P, x, I: 2 - I + t.exp(-P.symbol("pi", t.Domain.Real)) * x ** (P.rational(1, 500) + I), "0", "+", False),
    ("2 + x^(i)/log x → 2 at 0+", lambda P, x, I: 2 + x**I / t.log(x), "0", "+", False),
    ("3 + x^(−1/50) at ∞", lambda P, x, I: 3 + x ** P.rational(-1, 50), "inf", None, False),
], ids=lambda c: c if isinstance(c, str) else None)
def test_complex_power_judge_sees_an_argument_turn_like_log(pool, x, label, build, point, direction, turns):
    e = build(pool, x, pool.imaginary_unit())
    where = {"0": pool.integer(0), "inf": pool.pos_infinity(), "-inf": -pool.pos_infinity()}[point]
    assert complex_power_families.unsettled(pool, x, e, where, direction) == turns, label


@pytest.mark.parametrize("label, build, direction, want", [
    # |x²/√(−x³)| = |x|^(1/2)
    ("x²/√(−x³)", lambda P, x, I: x**2 / t.sqrt(-x**3), "+", "0"),
    ("x²/√(−x³)", lambda P, x, I: x**2 / t.sqrt(-x**3), "-", "0"),
    ("x²/√(−x³)", lambda P, x, I: x**2 / t.sqrt(-x**3), None, "0"),
    # √(1 − cos x) = |x|/√2·(1 + O(x²))
    ("|sin x|/√(1 − cos x)", lambda P, x, I: t.abs(t.sin(x)) / t.sqrt(1 - t.cos(x)), "+", "sqrt2"),
    ("|sin x|/√(1 − cos x)", lambda P, x, I: t.abs(t.sin(x)) / t.sqrt(1 - t.cos(x)), "-", "sqrt2"),
    ("|sin x|/√(1 − cos x)", lambda P, x, I: t.abs(t.sin(x)) / t.sqrt(1 - t.cos(x)), None, "sqrt2"),
    ("sin x/√(1 − cos x)", lambda P, x, I: t.sin(x) / t.sqrt(1 - t.cos(x)), "-", "-sqrt2"),
    ("√(1 − cos x)/x", lambda P, x, I: t.sqrt(1 - t.cos(x)) / x, "+", "sqrt1/2"),
    ("√x", lambda P, x, I: t.sqrt(x), None, "0"),
    ("x^(1/3)", lambda P, x, I: x ** P.rational(1, 3), None, "0"),
    ("x·x^(−2/3)", lambda P, x, I: x * x ** P.rational(-2, 3), None, "0"),
    ("√(x²)·x^(1/3)/x", lambda P, x, I: t.sqrt(x**2) * x ** P.rational(1, 3) / x, "-", "0"),
    # a modulus that tends to 0 decides whatever the argument does
    ("x·x^(−1/2 + i)", lambda P, x, I: x * x ** (P.rational(-1, 2) + I), "+", "0"),
    ("(−x)^(3/2 + 2i)/x", lambda P, x, I: (-x) ** (P.rational(3, 2) + 2 * I) / x, "+", "0"),
    ("x·x^(a + i), a > 0", lambda P, x, I: x * x ** (P.symbol("a", t.Domain.Positive) + I), "+", "0"),
    # i^i = e^(−π/2) and e^(iπ) = −1 are real
    ("i^i/x²", lambda P, x, I: I**I / x**2, None, "oo"),
    ("e^(iπ)/x² from above", lambda P, x, I: t.exp(I * P.symbol("pi", t.Domain.Real)) / x**2, "+", "-oo"),
], ids=lambda c: c if isinstance(c, str) else None)
def test_limits_through_roots_and_complex_powers(pool, x, label, build, direction, want):
    I = pool.imaginary_unit()
    e = build(pool, x, I)
    got = t.limit(e, x, pool.integer(0), direction).value
    inf = pool.pos_infinity()
    expected = {"0": pool.integer(0), "oo": inf, "-oo": -inf}.get(want)
    if expected is not None:
        assert got == expected, (label, str(got))
    else:
        with mpmath.workdps(60):
            value = {"sqrt2": mpmath.sqrt(2), "-sqrt2": -mpmath.sqrt(2), "sqrt1/2": 1 / mpmath.sqrt(2)}[want]
            assert abs(mp_eval(got) - value) < mpmath.mpf(10) ** -50, (label, str(got))
    assert complex_power_families.judge(pool, x, e, pool.integer(0), direction, value=got) == "right", label


def test_symbolic_real_parts_of_complex_exponents_name_what_decides(pool, x):
    # |x^(a + i)/x| = x^(a − 1): 0 for a > 1, unbounded for a < 1 (with a turning argument)
    a = pool.symbol("a", t.Domain.Positive)
    I = pool.imaginary_unit()
    with pytest.raises(t.LimitError) as info:
        t.limit(x ** (a + I) / x, x, pool.integer(0), "+")
    assert info.value.code == "E-LIMIT-006" and "a + -1" in str(info.value)
    # stating that sign answers it: 0 above 1, no limit below
    for gt, want in ((True, pool.integer(0)), (False, None)):
        facts = t.Assumptions(pool)
        excess = t.simplify(a - 1).value
        facts.refine(pool.gt(excess, pool.integer(0)) if gt else pool.lt(excess, pool.integer(0)))
        with t.context(assumptions=facts):
            if want is not None:
                assert t.limit(x ** (a + I) / x, x, pool.integer(0), "+").value == want
            else:
                with pytest.raises(t.LimitError) as info:
                    t.limit(x ** (a + I) / x, x, pool.integer(0), "+")
                assert "does not exist" in str(info.value)


# ---------------------------------------------------------------- bounded factors beside complex powers

_BOUNDED_FACTOR_CASES = [
    # (e^(i·log x))^(i/2) = e^(−θ/2) with θ = arg e^(i·log x) in (−π, π]: real, positive, between
    # e^(−π/2) and e^(π/2), so √x times it grows to +∞; likewise e^(θ) and e^(−θ)
    ("√x·exp(i·log x)^(i/2)", lambda P, x, I, a: t.sqrt(x) * t.exp(I * t.log(x)) ** (I / 2), "+inf", None, "oo"),
    ("a·x·exp(i·log x)^i", lambda P, x, I, a: a * x * t.exp(I * t.log(x)) ** I, "+inf", None, "oo"),
    ("x·exp(i·x³)^(−i)", lambda P, x, I, a: x * t.exp(I * x**3) ** (-I), "+inf", None, "oo"),
    ("x²·(1 + exp(i·x)^i)", lambda P, x, I, a: x**2 * (1 + t.exp(I * x) ** I), "+inf", None, "oo"),
    ("−x·(2 + cos x)", lambda P, x, I, a: -x * (2 + t.cos(x)), "+inf", None, "-oo"),
    ("x + sin x", lambda P, x, I, a: x + t.sin(x), "+inf", None, "oo"),
    ("x + exp(i·x³)^(−i)", lambda P, x, I, a: x + t.exp(I * x**3) ** (-I), "+inf", None, "oo"),
    ("(2 + sin(1/x))/x from below", lambda P, x, I, a: (2 + t.sin(1 / x)) / x, "0", "-", "-oo"),
    # |Log e^u| ≤ |Re u| + π: Log e^((2 − i)x) = 2x + iθ
    ("Log exp((2 − i)x)/x²", lambda P, x, I, a: t.log(t.exp((2 - I) * x)) / x**2, "+inf", None, "0"),
    ("(2 + cos x)·Log exp((1 + i)x)/x²", lambda P, x, I, a: (2 + t.cos(x)) * t.log(t.exp((1 + I) * x)) / x**2,
     "+inf", None, "0"),
    ("(2 + cos x)·exp(i·x²)^(1 + i)/√x", lambda P, x, I, a: (2 + t.cos(x)) * t.exp(I * x**2) ** (1 + I) / t.sqrt(x),
     "+inf", None, "0"),
    # a modulus that stays between two positive bounds while the argument turns: no limit
    ("(2 + cos x)·x^(3/2)/(−x)^(3/2 + i)",
     lambda P, x, I, a: (2 + t.cos(x)) * x ** P.rational(3, 2) / (-x) ** (P.rational(3, 2) + I), "0", "+", "dne"),
    ("(2 + sin(1/x))·x^i", lambda P, x, I, a: (2 + t.sin(1 / x)) * x**I, "0", "+", "dne"),
    ("(1 + 1/x)·exp(i·x)^(1/2)", lambda P, x, I, a: (1 + 1 / x) * t.exp(I * x) ** P.rational(1, 2), "+inf", None,
     "dne"),
    # the modulus grows while the argument sweeps a range, or the imaginary part stays
    ("x·exp(i·log x)^(1/2)", lambda P, x, I, a: x * t.exp(I * t.log(x)) ** P.rational(1, 2), "+inf", None, "dne"),
    ("Log exp((1 + i)x²)/x", lambda P, x, I, a: t.log(t.exp((1 + I) * x**2)) / x, "+inf", None, "dne"),
    ("cos x/((−1)^(3/2 + i)·x^(3 + 2i))",
     lambda P, x, I, a: t.cos(x) / (P.integer(-1) ** (P.rational(3, 2) + I) * x ** (3 + 2 * I)), "0", "+", "dne"),
]


@pytest.mark.parametrize("label, build, where, direction, want", _BOUNDED_FACTOR_CASES,
                         ids=[c[0] for c in _BOUNDED_FACTOR_CASES])
def test_a_bounded_factor_decides_with_the_other_factors(pool, x, label, build, where, direction, want):
    # A factor bounded, or bounded away from 0, without a limit of its own, decides with the
    # others: the answer holds against mpmath at 10^8 … 10^48 (10^-10 … 10^-40) along rays of
    # unrelated phases, and "does not exist" only where the values settle nowhere.
    F = bounded_factor_families
    a = pool.symbol("a", t.Domain.Positive)
    e = build(pool, x, pool.imaginary_unit(), a)
    point = {"+inf": pool.pos_infinity(), "0": pool.integer(0)}[where]
    envs = [{"a": v} for v in F.SAMPLES["Positive"]] if "a" in str(e) else [{}]
    if want == "dne":
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, point, direction)
        assert "does not exist" in str(info.value), (label, str(info.value))
        assert all(F.behaviour(e, where, direction, env)[0] not in ("value", "inf") for env in envs), label
        return
    got = t.limit(e, x, point, direction).value
    if want == "0":
        assert str(got) == "0", (label, str(got))
        assert all(F._approaches(e, where, direction, env, 0) for env in envs), label
    else:
        expected = pool.pos_infinity() if want == "oo" else -pool.pos_infinity()
        assert got == expected, (label, str(got))
        assert all(F.behaviour(e, where, direction, env) == ("inf", 1 if want == "oo" else -1) for env in envs), label


def test_a_complex_parameter_in_an_exponent_is_named(pool, x):
    # With b complex, |x·(x²)^(1 + i·b)| = x^(3 − 2·Im b)·e^(…): 0 for Im b < 3/2, unbounded above.
    # No value holds for every b, and no sign of b is the missing fact: the refusal names b.
    b = pool.symbol("b", t.Domain.Complex)
    I, zero, inf = pool.imaginary_unit(), pool.integer(0), pool.pos_infinity()
    cases = [(x * (x**2) ** (1 + I * b), zero, "+"), ((-x) ** (I * b) * t.sqrt(-2 * x**3), zero, "+"),
             ((-x) ** (I * b) * t.sqrt(-2 * x**3), zero, "-"), (x ** (2 + b), inf, None),
             (x / (2 * x) ** (-1 + I * b), -inf, None)]
    for e, point, direction in cases:
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, point, direction)
        assert info.value.code == "E-LIMIT-005" and "complex parameter b" in str(info.value), str(info.value)
    F = bounded_factor_families
    e = x * (x**2) ** (1 + I * b)
    assert F._approaches(e, "0", "+", {"b": mpmath.mpc(0.5, 1)}, 0)
    assert F.behaviour(e, "0", "+", {"b": mpmath.mpc(0.5, 2)})[0] == "unbounded"


def test_a_real_parameter_in_an_exponent_keeps_its_value(pool, x):
    # For real b, x·(x²)^(1 + i·b) = x³·x^(2ib) and x²·(x³)^(−i·b/2) from below (modulus
    # x²·e^(πb/2)) tend to 0 whatever b is.
    b = pool.symbol("b", t.Domain.Real)
    I, zero = pool.imaginary_unit(), pool.integer(0)
    F = bounded_factor_families
    for e, direction in ((x * (x**2) ** (1 + I * b), "+"), (x**2 * (x**3) ** (-I * b / 2), "-")):
        assert str(t.limit(e, x, zero, direction).value) == "0", str(e)
        assert all(F._approaches(e, "0", direction, {"b": v}, 0) for v in F.SAMPLES["Real"]), str(e)


@pytest.mark.parametrize("family", [f[1] for f in bounded_factor_families.FAMILIES],
                         ids=[f[0] for f in bounded_factor_families.FAMILIES])
def test_random_bounded_factors_and_complex_powers(pool, family):
    # Seeded samples of the four families of bounded_factor_families.py: no answer disagrees with
    # mpmath, and no proof that a limit does not exist where the values settle.
    for case in family(pool, 25, 20270101):
        verdict, detail = bounded_factor_families.judge(pool, case)
        assert verdict != "wrong", detail


def test_powers_of_exponentials_with_complex_exponents(pool, x, inf):
    # |exp(u)^w| = exp(p·Re u − q·θ) with θ = arg exp(u) in (−π, π]: x·(e^((1+i)x))^(i−1) has
    # the modulus x·e^(−x−θ), and tends to 0 with its two siblings; mpmath at x = 40 … 160
    # agrees within the bound e^(π)·|factor|·e^(−x).
    I = pool.imaginary_unit()
    power = t.exp((1 + I) * x) ** (I - 1)
    with mpmath.workdps(40):
        for e in (x * power, power / x, 3 * power):
            assert str(t.limit(e, x, inf).value) == "0", str(e)
            for s in (40, 80, 160):
                y = mp_value(e, {"x": mpmath.mpf(s)})
                assert abs(y) <= 3 * s * mpmath.exp(-s + mpmath.pi)
    # the family: a value only where the modulus tends to 0, a refusal where it has no limit
    details = []
    for case in exp_power_family.exp_power_cases(pool, 60, 5):
        assert exp_power_family.mp_confirms(case), case[0]
        verdict, detail = exp_power_family.judge(case)
        if verdict != "right":
            details.append(detail)
    assert details == []


def test_a_function_singular_where_a_parameter_vanishes_carries_the_condition(pool, x, inf):
    # log(E + x²) → log(E) holds for E ≠ 0; at E = 0 it is log(x²) → −∞ (mpmath at 10^-30). The
    # same for log(E + 1/x) at +∞, atanh(1 + E + x) and (E + x)^i, whose values at E = 0 are
    # singular too; log(E² + 1 + x) needs no condition.
    E = pool.symbol("E")
    zero = pool.integer(0)
    got = t.limit(t.log(E + x**2), x, zero)
    assert str(got.value) == "log(E)" and limit_families.side_conditions(got) == ["E ≠ 0"]
    with mpmath.workdps(30):
        assert mp_value(t.log(E + x**2), {"E": 0, "x": mpmath.mpf(10) ** -30}) < -130
    for e, point in ((t.log(E + 1 / x), inf), (t.atanh(1 + E + x), zero), ((E + x) ** pool.imaginary_unit(), zero)):
        got = t.limit(e, x, point)
        values = [limit_families.condition_value(c, {"E": 0}) for c in limit_families.side_conditions(got)]
        assert any(v is not None and abs(v) < 1e-20 for v in values), (str(e), limit_families.side_conditions(got))
    got = t.limit(t.log(E**2 + 1 + x), x, zero)
    assert limit_families.side_conditions(got) == []
    # the family: every value agrees with mpmath at generic parameter values, and where it does
    # not hold at r0 a condition excludes r0
    for case in singular_parameter_family.singular_parameter_cases(pool, 40, 17):
        verdict, detail = singular_parameter_family.judge(case)
        assert verdict != "wrong", detail


@pytest.mark.serial
@pytest.mark.skipif(radical_point_family.sympy is None, reason="the minimal polynomials come from SymPy")
def test_limits_at_sums_of_square_roots_end_in_time_with_the_derivative(pool):
    # log(1 + P(x))/(x − c) at c = √2 + √3 + √5 (and the other points of the report, from either
    # side) with P the minimal polynomial of c is P'(c); each call under a wall budget ends within
    # 2 × budget + 100 ms, answered (P'(c), by mpmath) or with a budget error. One child runs the
    # report's cases under 8 s, another a seeded sample of the family under 1 s (the budgets
    # scaled here; the child pushes them as given).
    y = radical_point_family.sympy.symbols("y")
    report = []
    for rads in ([(1, 2), (1, 3), (1, 5)], [(1, 2), (1, 3), (1, 7)], [(1, 2), (1, 5), (1, 7)], [(1, 2), (-1, 3), (1, 5)],
                 [(1, 3), (1, 5), (1, 7)]):
        c = sum(s * radical_point_family.sympy.sqrt(r) for s, r in rads)
        P = radical_point_family.sympy.Poly(radical_point_family.sympy.minimal_polynomial(c, y), y)
        for direction in ("+", "-"):
            report.append((rads, [int(a) for a in P.all_coeffs()], "log(1 + P)", direction))
    for cases, budget in ((report, budgets.scaled(8000)), (radical_point_family.radical_point_cases(12, 29),
                                                           budgets.scaled(1000))):
        for case, got, wall, busy in radical_point_family.run(cases, budget):
            _, verdict = radical_point_family.judge(case, got, busy, budget)
            assert busy < budgets.stop_bound(budget), (case, got, busy)
            assert verdict in ("right", "budget"), (case, got, busy)


def test_a_root_of_x_over_sin_x_from_below_has_no_limit_for_the_stated_reason(pool, x):
    # (x^q − 0^q)/sin x at 0−: 0^q is 0, and x^q = |x|^q·e^(iπq) makes the modulus |x|^(q−1)
    # grow off the real axis for q < 1 (mpmath at −10^-30: |·| = 10^15 for q = 1/2, with the
    # argument −π/2): no limit, and the refusal says so; from above the quotient tends to +∞.
    zero = pool.integer(0)
    for q in ((1, 2), (1, 4), (2, 3)):
        Q = pool.rational(*q)
        e = (x**Q - zero**Q) / t.sin(x)
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, zero, "-")
        assert "grows without bound and it is not real-valued" in str(info.value), str(info.value)
        assert str(t.limit(e, x, zero, "+").value) == "∞"
    with mpmath.workdps(40):
        y = mp_value((x ** pool.rational(1, 2) - zero ** pool.rational(1, 2)) / t.sin(x), {"x": -mpmath.mpf(10) ** -30})
        assert abs(y) > 1e14 and abs(mpmath.re(y)) < 1e-10 * abs(y)
    for case in zero_power_quotient_family.zero_power_cases(pool, 30, 41):
        assert zero_power_quotient_family.mp_confirms(case), case[0]
        verdict, _, detail = zero_power_quotient_family.judge(pool, case)
        assert verdict == "right", detail


def _judged(pool, x, e, c, direction=None, real=False):
    """The verdict of limit_shape_families' judge (mpmath along many directions) on one case."""
    case = limit_shape_families._case(str(e), e, x, c, direction, kind="real" if real else "complex")
    return limit_shape_families.judge(case)


def test_cuts_met_by_arguments_tied_to_one_real_quantity(pool, x):
    # At c = 1 + i with h = x − c, arguments that are real-analytic functions of one real
    # quantity (h itself here, or a real multiple of another argument) lie on one side of their
    # cuts together, or on the cuts together: differences that cancel on each side tend to 0.
    # The value on the cut counts too (atanh(3 + h) + atanh(3 − h) is 2·atanh(1/3) beside the
    # cut and 2·atanh(1/3) − iπ on it, where h is real), and arguments whose curves of contact
    # with the cut are tangent but apart (s and s·e^h for s = (2 − i)h³) meet it on opposite
    # sides between those curves: no limit, though every straight ray sees 0.
    I = pool.imaginary_unit()
    c = 1 + I
    h = x - c
    s3 = (2 - I) * h**3
    answered = [
        t.sqrt(-4 + h) - t.sqrt(-4 + h * t.exp(h)), t.atanh(3 + h) - t.atanh(3 + 2 * h) + x,
        t.atan(2 * I + h) - t.atan(2 * I + 3 * h), t.log(-1 + h**2) - t.log(-1 + 2 * h**2),
        h * t.exp_integral_ei(-1 + h), t.exp(2 * t.exp_integral_ei(-1 + h)),
        t.cos_integral(-1 + h) - t.cos_integral(-1 + h * t.exp(h)), h * t.elliptic_k(2 + h),
        t.elliptic_e(3 + h) - t.elliptic_e(3 + 2 * h), t.log_integral(pool.rational(1, 2) + h) * h,
        t.sqrt(-1 + t.sin(h) ** 2) * t.sqrt(4 * (-1 + t.sin(h) ** 2)),
        # e^Ci(u) = u·e^(Ci(u) − log u) is continuous across the cut of Ci, onto which Ci is
        # continuous from above; e^Ei(u) is not: the value of Ei on its cut is the mean of its sides
        t.exp(t.cos_integral(-1 + h)),
    ]
    for e in answered:
        verdict, detail, _ = _judged(pool, x, e, c)
        assert verdict == "right" and "refused" not in detail, detail
    refused = [t.atanh(3 + h) + t.atanh(3 - h), t.log(-1 + h) + t.log(-1 - h), t.exp(t.exp_integral_ei(-1 + h)),
               t.atanh(3 + s3) - t.atanh(3 + s3 * t.exp(h))]
    for e in refused:
        with pytest.raises(t.LimitError):
            t.limit(e, x, c)
    # the branch seen from each side of the cut, against mpmath just above and below it
    with mpmath.workdps(30):
        for f, fm, b in ((t.exp_integral_ei, mpmath.ei, -2), (t.cos_integral, mpmath.ci, -1),
                         (t.elliptic_k, mpmath.ellipk, 3), (t.elliptic_e, mpmath.ellipe, 2),
                         (t.log_integral, mpmath.li, -2)):
            for side in ("+", "-"):
                sign = 1 if side == "+" else -1
                got = t.limit(f(pool.integer(b) + I * x), x, pool.integer(0), side).value
                want = fm(mpmath.mpc(b, sign * mpmath.mpf(10) ** -25))
                assert abs(limit_shape_families.value_of(got) - want) < 1e-15, (f, b, side, got)


# Special functions at exact points of their cuts: (builder, mpmath function, points). mpmath's
# principal values are FLINT's there (the C++ test of the table checks FLINT itself): Ci, Chi and
# li continuous onto the negative reals from above, K and E onto (1, ∞) from below, Ei on the
# negative reals and li on (0, 1) the real function's value.
_ON_CUT = [
    (t.cos_integral, mpmath.ci, [Fraction(-1), Fraction(-5, 2)]),
    (t.cosh_integral, mpmath.chi, [Fraction(-1), Fraction(-3)]),
    (t.log_integral, mpmath.li, [Fraction(-1), Fraction(-2), Fraction(1, 2)]),
    (t.exp_integral_ei, mpmath.ei, [Fraction(-1)]),
    (t.elliptic_k, mpmath.ellipk, [Fraction(2), Fraction(3)]),
    (t.elliptic_e, mpmath.ellipe, [Fraction(2), Fraction(5, 2)]),
]


def test_special_functions_take_their_principal_values_on_their_cuts(pool, x):
    # Along the cut, from either side and from both, the limit is the principal value at the
    # point (Ci(−1) = Ci(1) + iπ, not the mean Ci(1) of the two sides); the series there is that
    # of the function along the cut; the constant written in a result is folded to the same value.
    def q(f):
        return pool.integer(f.numerator) if f.denominator == 1 else pool.rational(f.numerator, f.denominator)

    with mpmath.workdps(40):
        for f, fm, points in _ON_CUT:
            for b in points:
                bv = mpmath.mpf(b.numerator) / b.denominator
                want = fm(bv)
                for d in (None, "+", "-"):
                    got = t.limit(f(x), x, q(b), d).value
                    assert abs(limit_shape_families.value_of(got) - want) < 1e-25, (f, b, d, str(got))
                got = t.limit(f(q(b)) + x, x, pool.integer(0)).value
                assert abs(limit_shape_families.value_of(got) - want) < 1e-25, (f, b, str(got))
                s = t.series(f(x + q(b)), x, pool.integer(0), 4).truncated()
                for v in (mpmath.mpf(10) ** -4, -mpmath.mpf(10) ** -4):
                    assert abs(limit_shape_families.value_of(s, {"x": v}) - fm(bv + v)) < 1e-15, (f, b, str(s))
                # no real evaluator claims a real value where the value is not real
                r = t.evaluate(f(q(b)), {}, mode="interval")
                if r.status == "ok":
                    assert mpmath.im(want) == 0 and abs(mpmath.mpf(r.value.mid) - want) < 1e-15, (f, b, r.value)
    # a function of such a value: K(3) and K(2) lie off the cut of log and √, which the sign of
    # the part of K across its cut, −K(1 − 1/m)/√m, shows (only complex balls evaluate K there)
    X = x + pool.rational(1, 2)
    for e, c, d in ((t.log(t.elliptic_k(3 + t.sin(X))), pool.rational(-1, 2), None),
                    (t.sqrt(t.elliptic_k(2 - x**3)), pool.integer(0), "-"),
                    (t.log(t.cos_integral(-1 + x**2)), pool.integer(0), None)):
        verdict, detail, _ = _judged(pool, x, e, c, d, real=True)
        assert verdict == "right" and "refused" not in detail, detail
    # Ci(z) − log z and Chi(z) − log z are entire and li(z) − Ei(log z) is 0: no jump is left to
    # refuse, at real points or off the real axis from every direction
    I = pool.imaginary_unit()
    zero = pool.integer(0)
    assert t.limit(t.cos_integral(x) - t.log(x), x, pool.integer(-1)).value == t.cos_integral(pool.integer(1))
    assert t.limit(t.log_integral(x) - t.exp_integral_ei(t.log(x)), x, pool.integer(-2)).value == zero
    for c in (1 + I, pool.rational(-1, 3) * I):
        h = x - c
        for u in (-1 + h, -2 + h**2, pool.rational(-1, 2) + I * h):
            for e in (t.cos_integral(u) - t.log(u), t.cosh_integral(u) - t.log(u), t.log_integral(u) - t.exp_integral_ei(t.log(u))):
                verdict, detail, _ = _judged(pool, x, e, c)
                assert verdict == "right" and "refused" not in detail, detail
    # li at its branch point 0: li(x) → iπ from the left (li(u) = Ei(log u) → iπ as log u runs
    # out along −∞ + iπ) and → li(0) = 0 from the right, so no two-sided limit; off the real
    # line the side of the cut decides
    assert t.limit(t.log_integral(x), x, zero, "-").value == I * pool.symbol("pi", t.Domain.Real)
    assert t.limit(t.log_integral(x), x, zero, "+").value == zero
    with pytest.raises(t.LimitError) as info:
        t.limit(t.log_integral(x), x, zero)
    assert "does not exist" in str(info.value), str(info.value)
    for e, d in ((t.log_integral(-(x**2)) * (2 + x), None), (t.log_integral(I * x), "+"), (t.log_integral(I * x), "-"),
                 (t.log_integral(x * (1 - I)) + t.cos(x), "+"), (t.log_integral(-x) + x, "+")):
        verdict, detail, _ = _judged(pool, x, e, zero, d, real=True)
        assert verdict == "right" and "refused" not in detail, detail
    # where the rest is not continuous li's limit is not substituted: li(−x)/x grows
    with pytest.raises(t.LimitError):
        t.limit(t.log_integral(-x) / x, x, zero, "+")


def test_moduli_that_damp_essential_singularities_off_the_real_axis(pool, x):
    # |e^(1/h²)| = e^(cos(2θ)/|h|²) ≤ e^(1/|h|²), |cos(1/h)| ≤ e^(1/|h|), |e^(i/|h|)| = 1: the
    # products below tend to 0 (or +∞) from every direction, which the bound of log|f| by
    # functions of |h| alone shows; where the bound does not fall (e^(−1/|h|)·e^(1/h), equal to
    # 1 along the real direction and tending to 0 off it) there is no limit.
    I = pool.imaginary_unit()
    c = 2 - I
    h = x - c
    m = t.abs(h)
    pi = pool.symbol("pi", t.Domain.Real)
    exists = [
        t.exp(-2 / m**2) * t.exp(1 / h**2), t.exp(-2 / m) * t.cos(1 / h), t.exp(I / m) * h,
        t.exp(1 / m**2) * t.exp(-1 / m), t.exp(1 / h) * t.exp(-1 / h) * x, t.exp(-1 / m ** (2 * pool.integer(2))) / h**5,
        (t.asin(1 + h**2) - pi / 2) * t.log(h), h * t.log(h) * t.atanh(1 + h), t.exp(-t.elliptic_k(1 + h)) * (2 + h),
        t.exp(-1 / m**2) * t.exp(1 / h) * h**2,
    ]
    for e in exists:
        verdict, detail, _ = _judged(pool, x, e, c)
        assert verdict == "right" and "refused" not in detail, detail
    for e in (t.exp(-1 / m) * t.exp(1 / h), t.exp(-1 / m) * t.cos(1 / h), (t.asin(1 + h**2) - pi / 2) / h):
        with pytest.raises(t.LimitError):
            t.limit(e, x, c)


def test_exact_values_of_inverse_functions_and_constants_only_complex_balls_evaluate(pool, x):
    # acos(0) = π/2, atan(1) = π/4 make these quotients 0/0; K is analytic below 1; a constant
    # with a complex value only ((−27)^(1/3)) is no pole; log of the principal cube root of a
    # negative number, and values through nested logarithms at 0+.
    I = pool.imaginary_unit()
    pi = pool.symbol("pi", t.Domain.Real)
    zero, one = pool.integer(0), pool.integer(1)
    u = 1 / x
    L2 = t.log(t.log(u))
    cases = [
        ((t.acos(x) - pi / 2) / x, zero, None), ((t.atan(x) - pi / 4) / (x - 1), one, None),
        ((t.asin(x + 1) - pi / 2) / t.sqrt(x), zero, "-"), ((t.acosh(x) - I * pi / 2) / x, zero, "+"),
        (t.elliptic_k(x), pool.rational(1, 2), None), (x * t.elliptic_e(x), zero, None),
        (t.log((x - 27) ** pool.rational(1, 3)), zero, None), (t.sqrt(t.cos_integral(-1 + x)), zero, "+"),
        # li on the negative reals takes the values of its upper side, li(u) = Ei(log(−u) + iπ),
        # whose derivative along the cut is li' = 1/log(u) read from above (−i/π at −1)
        ((t.log_integral(-1 + 2 * x) - t.log_integral(-one)) / x, zero, "+"),
        ((t.log_integral(-2 + x**2 - x) - t.log_integral(pool.integer(-2))) / x, zero, "-"),
    ]
    for e, c, d in cases:
        verdict, detail, _ = _judged(pool, x, e, c, d, real=True)
        assert verdict == "right" and "refused" not in detail, detail
    # (1 + 1/L)^L with L = log log(1/x) → e, too slowly for the numbers (L is 4.2 at 10^-30)
    got = t.limit((1 + 1 / L2) ** L2, x, zero, "+").value
    assert abs(limit_shape_families.value_of(got) - mpmath.e) < 1e-20
    # e^(e^u)/e^(e^(u − δ)) with δ = e^(−e^(e^u)): the exponent e^u·(1 − e^(−δ)) ≈ e^u·δ → 0, so
    # 1; doubles overflow at every probe (∞/∞), which is no sign of leaving the domain
    assert t.limit(t.exp(t.exp(u)) / t.exp(t.exp(u - t.exp(-t.exp(t.exp(u))))), x, zero, "+").value == one
    c = pool.integer(-27) ** pool.rational(1, 3)
    with mpmath.workdps(30):
        assert abs(limit_shape_families.value_of(t.limit(t.exp(x), x, c).value) - mpmath.exp(mpmath.power(-27, mpmath.mpf(1) / 3))) < 1e-20


def test_atanh_where_its_argument_tends_to_plus_or_minus_one(pool, x):
    # atanh(u) = (log(1 + u) − log(1 − u))/2 everywhere, on its cuts too (log continuous from
    # above onto the negative reals gives atanh from below on (1, ∞), from above on (−∞, −1)):
    # where u → ±1 the growth ∓log(1 ∓ u)/2 cancels against logarithms beside it or vanishes
    # against a factor, at real points from either side, at points off the real axis and at ∞.
    I = pool.imaginary_unit()
    zero, inf = pool.integer(0), pool.pos_infinity()
    c = 1 + I
    h = x - c
    case = limit_shape_families._case
    answered = [
        case("x·atanh(1 − x)", x * t.atanh(1 - x), x, zero, kind="real"),
        case("x²·atanh(1 + x)³", x**2 * t.atanh(1 + x) ** 3, x, zero, kind="real"),
        # ½(log 2 − log(−x)) + ½ log x: ½ log 2 ∓ iπ/2 from above and below
        case("atanh(1 + x) + log(x)/2", t.atanh(1 + x) + t.log(x) / 2, x, zero, "+", kind="real"),
        case("atanh(1 + x) + log(x)/2", t.atanh(1 + x) + t.log(x) / 2, x, zero, "-", kind="real"),
        # below 0, u = −1 + x lies on the cut, where atanh takes its value from above: −½ log 2 on both sides
        case("atanh(−1 + x) − log(x)/2", t.atanh(-1 + x) - t.log(x) / 2, x, zero, kind="real"),
        case("atanh(1 − x²) + log x", t.atanh(1 - x**2) + t.log(x), x, zero, "+", kind="real"),
        case("atanh(1 − 1/x) − log(x)/2", t.atanh(1 - 1 / x) - t.log(x) / 2, x, inf, kind="infinity"),
        case("atanh(x/(x + 1)) − log(x)/2", t.atanh(x / (x + 1)) - t.log(x) / 2, x, inf, kind="infinity"),
        case("atanh(−1 + i/x) + atanh(−1 − i/x) + log x", t.atanh(-1 + I / x) + t.atanh(-1 - I / x) + t.log(x), x, inf,
             kind="infinity"),
        case("h·atanh(1 + h)", h * t.atanh(1 + h), x, c), case("h·atanh(−1 + i·h)²", h * t.atanh(-1 + I * h) ** 2, x, c),
        case("atanh(−1 + h) − log(h)/2", t.atanh(-1 + h) - t.log(h) / 2, x, c),
        case("atanh(1 + h) + log(−h)/2", t.atanh(1 + h) + t.log(-h) / 2, x, c),
    ]
    for cs in answered:
        verdict, detail, _ = limit_shape_families.judge(cs)
        assert verdict == "right" and "refused" not in detail, detail
    # log(h) − log(−h) is ±iπ by the side of the ray through c on which x comes: no limit
    for e in (t.atanh(1 + h) + t.log(h) / 2, t.atanh(1 + I * h) + t.log(h) / 2, t.atanh(1 + h**2) + t.log(h)):
        assert limit_shape_families.judge(case(str(e), e, x, c))[0] == "right"
        with pytest.raises(t.LimitError):
            t.limit(e, x, c)
    # quotients of two logarithmic growths, which settle too slowly for the numbers
    assert t.limit(t.atanh(x) / t.log(1 - x), x, pool.integer(1), "-").value == pool.rational(-1, 2)
    assert t.limit(t.atanh(-1 + x**2) / t.atanh(-1 + x**4), x, zero).value == pool.rational(1, 2)


def test_atanh_at_plus_or_minus_one_beside_other_factors_off_the_real_axis(pool, x):
    # Off the real axis atanh(±1 + s) = ∓½·log(∓s) + O(1) from every direction, so a quotient
    # by log h settles at the ratio of the logarithmic orders and a product with s·log s at 0.
    # The numbers settle only like 1/log|h|: each value is checked along twelve directions at
    # |h| = 10^-60, 10^-120, 10^-240, where |f − L|·|log|h|| must stay bounded and |f − L| fall.
    I = pool.imaginary_unit()
    rng = random.Random(67)
    points = [1 + I, (pool.integer(5) ** pool.rational(1, 2) - I) / 2, -3 * I / 2, 2 - I]
    radii = (60, 120, 240)
    for _ in range(6):
        c = rng.choice(points)
        h = x - c
        k, m, sign = rng.choice([1, 2, 3]), rng.choice([1, 2]), rng.choice([1, -1])
        s = rng.choice([h, -h, I * h, (2 - I) * h, t.tan(h), h * t.exp(h)]) ** m
        # atanh(sign + s) = ½·log(1 + sign + s) − ½·log(1 − sign − s): the vanishing logarithm
        # is log(s) for sign −1 and log(−s) for sign +1, of order m in h
        cases = [(t.atanh(sign + s) / t.log(h), Fraction(-sign * m, 2)),
                 (k * s * t.log(s) * t.atanh(sign + s), Fraction(0))]
        for e, want in cases:
            got = t.limit(e, x, c).value
            assert str(got) == str(want), (str(e), str(got), want)
            with mpmath.workdps(300):
                cv = limit_shape_families.value_of(c)
                for theta in range(12):
                    d = mpmath.expj(mpmath.pi * theta / 6 + mpmath.mpf(1) / 7)
                    errs = [abs(limit_shape_families.value_of(e, {"x": cv + mpmath.mpf(10) ** -n * d})
                                - mpmath.mpf(want.numerator) / want.denominator) for n in radii]
                    assert errs[2] < errs[0], (str(e), theta, errs)
                    assert all(err * n * mpmath.log(10) < 20 for err, n in zip(errs, radii)), (str(e), theta, errs)


def test_poles_of_gamma_at_arguments_that_only_complex_arithmetic_shows_integral(pool, x):
    # u = i·x + i is −1 at c = −1 + i (and at c written (−1 − i)/i), a pole of Γ, ψ and ψ',
    # which the value i + i·(−1 + i) shows only in complex arithmetic: h·Γ(u)² ≈ −1/h there, so
    # exp of it has an essential singularity, not the value exp(0·Γ(−1)²) = 1 of substituting.
    I = pool.imaginary_unit()
    for c in (-1 + I, (-1 - I) / I):
        h = x - c
        u = I * x + I
        for e in (t.exp(h * t.gamma(u) ** 2), t.exp(h * t.trigamma(u)), t.exp(h * t.trigamma(u)) + 1,
                  t.exp(h * t.gamma(2 * u + 1) ** 2), t.exp(h**2 * t.digamma(u) ** 3)):
            verdict, detail, _ = limit_shape_families.judge(limit_shape_families._case(str(e), e, x, c))
            assert verdict == "right" and "refused" in detail, detail
        # Γ(x + 2 − i) is Γ(1) there, no pole
        e = t.exp(h * t.gamma(x + 2 - I) ** 2)
        verdict, detail, _ = limit_shape_families.judge(limit_shape_families._case(str(e), e, x, c))
        assert verdict == "right" and "refused" not in detail, detail


@pytest.mark.parametrize("seed", [61, 62])
def test_random_shapes_of_cuts_poles_and_moduli_give_no_wrong_value(seed):
    # The seeded families of limit_shape_families (functions with cuts inside sums, products
    # and other functions, branch points met at order 1 to 3, differences of branches, poles of
    # shifted and scaled arguments, essential singularities with moduli, parameters, one-sided
    # limits along cuts, late turns, exact values at special points), each judged by mpmath
    # along many directions: no value disagrees with the numbers.
    wrong = []
    for family in ("compose", "branch", "cancel", "poles", "essential", "param", "side", "late", "special", "atanh",
                   "algebraic", "cutvalue", "oddroot"):
        for case in limit_shape_families.FAMILIES[family](t.ExprPool(), 12, seed):
            expected = case.get("expected")
            verdict, detail, _ = (limit_shape_families.judge_expected(case) if expected is not None
                                  else limit_shape_families.judge(case))
            if verdict == "wrong":
                wrong.append(detail)
    assert wrong == []


def test_one_root_of_a_vanishing_factor_off_the_real_axis(pool, x):
    # A root R = g^(p/q) (√g, ∛g) of a factor g = β·h^m + … that vanishes at a point c off the
    # real axis has |R| = |g|^(p/q) on every branch: a product of such roots and of analytic
    # factors is κ·|h|^N·(1 + o(1)) from every direction. At N = 0 a single root whose power is
    # no integer takes its values on both sides of its cut, which β·h^m crosses as the direction
    # turns, and they differ by a factor e^(2πi·k·p/q) ≠ 1: no limit, for that reason, not a pole
    # or a failed comparison of two sides. A power that is an integer (∛g³ = g, (g^(3/2))²) is
    # single-valued, its order read off however high it is.
    I = pool.imaginary_unit()
    c, w = -1 - I, (-1 + I * t.sqrt(pool.integer(3))) / 2
    h, hw = x - c, x - w
    cbrt = lambda u: pool.func("cbrt", [u])  # noqa: E731
    g = (x**2 - c**2) ** 2
    jumps = [
        (t.sqrt(h**2) / h, c), (cbrt(-(hw**3)) ** 2 * (2 + hw) / hw**2, w), ((h**2) ** pool.rational(3, 2) / h**3, c),
        ((I * h**2) ** pool.rational(-1, 2) * h / (3 - x), c), (cbrt((2 - I) * h**3) * t.cos(h) / t.sin(h), c),
        ((h**2 + h**3) ** pool.rational(5, 2) * (2 + h) / (t.exp(h) - 1) ** 5, c),
    ]
    for e, point in jumps:
        verdict, detail, _ = limit_shape_families.judge(limit_shape_families._case(str(e), e, x, point))
        assert verdict == "right" and "directions settle to values" in detail, detail
        assert "jumps across the branch cut" in detail, detail
    values = [
        ((g ** pool.rational(3, 2)) ** 2 / h**6, c), ((g ** pool.rational(5, 2)) ** 2 * t.cos(h) / t.sin(h) ** 10, c),
        (cbrt(I * hw) ** 3 * t.cos(hw) / t.sin(hw), w), (cbrt(hw**2) ** 3 / ((3 - x) * t.sin(hw) ** 2), w),
        (cbrt(I * h**2) ** 2 * t.cos(h) / (t.exp(h) - 1), c), (cbrt(h**2) * t.sqrt(h) ** 2 / h, c),
    ]
    for e, point in values:
        verdict, detail, _ = limit_shape_families.judge(limit_shape_families._case(str(e), e, x, point))
        assert verdict == "right" and "refused" not in detail, detail


@pytest.mark.parametrize("seed", [71, 72])
def test_random_single_roots_off_the_real_axis(seed):
    # Seeded products with one root of a vanishing factor (the family's "single" cases): no
    # value disagrees with mpmath along sixteen directions, none is refused where the numbers
    # settle, and a refusal where the directions settle to different values names the cut.
    for case in limit_shape_families.odd_root_cases(t.ExprPool(), 40, seed):
        if not case["single"]:
            continue
        verdict, detail, _ = limit_shape_families.judge(case)
        assert verdict in ("right", "undecided"), detail
        if "directions settle to values" in detail:
            assert "jumps across the branch cut" in detail, detail


def test_vanishing_differences_at_square_root_branch_points(pool, x):
    # D = F(b + g) − F(b) at a branch point b of square-root type where F is continuous has
    # D² = K·g·(1 + o(1)) whatever branch of the root F takes (acos(−1 + s) = π − √(2s)·(1 + …):
    # K = 2; asin and acos at 1: −2; acosh at 1: 2; asinh at ±i: ∓2i; Lambert W at −1/e: 2e), so
    # |D^k/h^j| ~ κ·|h|^(k·m/2 − j) from every direction: 0 when the order is positive, the
    # product of the leading coefficients when it is 0 and every D has an even power. These were
    # true 0/0 forms that l'Hôpital's rule differentiated until its depth stopped it.
    I, pi, E = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real), t.exp(pool.integer(1))
    c = 1 + I
    h = x - c
    acos_pi = t.acos(pool.integer(-1))
    cases = [
        ((t.acos(-1 + t.sin(h) ** 2) - acos_pi) ** 2 / h, c, None, 0),
        ((t.acos(-1 + t.sin(h) ** 2) - acos_pi) ** 3 / h**2, c, None, 0),
        ((t.asin(1 + h**2) - pi / 2) ** 4 / h**3, c, None, 0),
        ((t.acos(-1 + h) - pi) ** 2 / h, c, None, 2),
        ((t.asinh(I + h**2) - I * pi / 2) ** 2 / h**2, c, None, -2j),
        ((t.lambert_w(-1 / E + t.sin(h)) + 1) ** 4 / h**2, c, None, 4 * mpmath.e**2),
        (t.acosh(1 + h) ** 2 * t.exp(h) / (t.exp(h) - 1), c, None, 2),
        ((t.dilog(1 + h**2) - pi**2 / 6) ** 2 / h**3, c, None, 0),
        ((t.elliptic_e(1 + h) - 1) ** 2 / h, c, None, 0),
        (t.sqrt(h) * t.sqrt(h) / h, c, None, 1),
        ((((1 - I) * h**2) ** pool.rational(1, 3)) ** 3 / h**2, c, None, 1 - 1j),
        (t.acos(1 - x**2) ** 2 / x**2, pool.integer(0), "+", 2),
        (t.acos(1 - x**2) ** 2 / x**2, pool.integer(0), None, 2),
        ((t.asin(1 + x**2) - pi / 2) ** 2 / x**2, pool.integer(0), "-", -2),
        ((t.acos(-1 + x**3) - pi) ** 4 * t.exp(x) / (t.exp(x) - 1) ** 2, pool.integer(0), "+", 0),
    ]
    for e, point, side, want in cases:
        got = t.limit(e, x, point, side) if side else t.limit(e, x, point)
        assert abs(limit_shape_families.value_of(got.value) - want) < 1e-20, (e, got.value)
        verdict, detail, _ = _judged(pool, x, e, point, side, real=side is not None or point == pool.integer(0))
        assert verdict == "right", detail


def test_branch_point_differences_without_a_limit_are_refused_with_their_reason(pool, x):
    # At a point off the real axis: an odd power of D over a power of h that leaves order < 0
    # grows in modulus with a phase that turns; at order 0 one odd power of D (or one root of a
    # vanishing quantity) keeps a root of h^m, which changes its sign across the cut that ends
    # at the branch point (−√2·√(h²) is ∓√2·h on either side of the line where h² is negative):
    # neither has a limit, and the refusal says which it is.
    I, pi = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    c = 1 + I
    h = x - c
    for e, reason in [((t.acos(-1 + h) - pi) / h, "grows like"),
                      ((t.asin(1 + h) - pi / 2) ** 3 / h**2, "grows like"),
                      ((t.acos(-1 + h**2) - pi) / h, "two sides of the cut"),
                      (t.acos(1 - h**2) * t.exp(h) / t.sin(h), "two sides of the cut")]:
        with pytest.raises(t.LimitError) as err:
            t.limit(e, x, c)
        assert reason in str(err.value), str(err.value)
        verdict, detail, _ = _judged(pool, x, e, c)
        assert verdict == "right", detail


# ---------------------------------------------------------------- functions at their singular points

def _undefined_parts(pool):
    I, pi = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    return [t.tanh(I * pi / 2), t.log_integral(pool.integer(1)), t.elliptic_k(pool.integer(1)),
            t.atanh(pool.integer(-1)), t.gamma(pool.integer(-1)), 1 / (t.cos(pi / 3) - pool.rational(1, 2)),
            t.tan(pi / 4 + pi / 4), t.digamma(pool.integer(0)), t.trigamma(pool.integer(-2))]


def test_an_undefined_constant_beside_x_log_abs_x_is_refused(pool, x):
    # |x| settles to ±x on each side, and the two sides' limits are inner computations: the
    # constant part that is not defined is refused before they are taken, as it is when it
    # stands alone. tan(π/4 + π/4) + x·log|x| was answered with tan(π/2) itself.
    xlog = x * t.log(t.abs(x))
    for c in _undefined_parts(pool):
        for e in (c * xlog, xlog + x * c, c + xlog):
            for direction in (None, "+"):
                with pytest.raises(t.LimitError) as err:
                    got = t.limit(e, x, pool.integer(0), direction)
                    pytest.fail(f"{e}: answered {got.value}")
                assert "not defined" in str(err.value), str(err.value)


def test_a_nonreal_constant_that_is_not_zero_divides_and_takes_a_logarithm(pool, x):
    # atanh(i) = iπ/4, Γ(i), asin(i), Ei(i), erf(i), atanh(1 + i): complex balls exclude 0 from
    # each, so x/c → 0, (x + c)/c → 1 and log(c) + x → log(c); they were refused as a division
    # by 0 "defined at no point".
    I = pool.imaginary_unit()
    zero = pool.integer(0)
    for c in (t.atanh(I), t.gamma(I), t.asin(I), t.exp_integral_ei(I), t.erf(I), t.atanh(1 + I), t.digamma(I)):
        assert t.limit(x / c, x, zero).value == zero
        with mpmath.workdps(30):
            cv = mp_value(c)
            wanted = (((x + c) / c, mpmath.mpf(1)), (t.log(c) + x, mpmath.log(cv)), (x / c + c, cv))
        for e, want in wanted:
            got = t.limit(e, x, zero).value
            with mpmath.workdps(30):
                assert abs(mp_value(got) - want) < 1e-20, (str(e), str(got))


@pytest.mark.parametrize("make, r0s", [
    (lambda x, a: t.gamma(x + a), [0, -1, -2]),
    (lambda x, a: x * t.gamma(x + a**2), [0]),              # 1 at a = 0
    (lambda x, a: x**2 * t.trigamma(x + a), [0, -1, -2]),   # 1 at a = 0, −1, −2, …
    (lambda x, a: x * t.gamma(x**2 + a), [0, -1]),          # no limit at a = 0
    (lambda x, a: t.digamma(x + 2 * a + 1), [-0.5, -1, -1.5]),
    (lambda x, a: t.elliptic_k(a + x), [1]),
    (lambda x, a: x * t.elliptic_k(a + x) + 1, [1]),
    # a part free of x is defined for every x or for none
    (lambda x, a: x * t.gamma(a) + t.sin(x) / x, [0, -1]),
    (lambda x, a: x * t.log(t.abs(x)) + x * t.trigamma(a - 1), [1, 0]),
    (lambda x, a: x * t.log(t.abs(x)) * t.elliptic_k(a), [1]),
])
def test_gamma_digamma_trigamma_and_k_at_a_parameter_carry_the_condition_off_their_poles(pool, x, make, r0s):
    # The value at generic a agrees with the numbers, and at each a that puts the argument on a
    # singular point a side condition fails (Γ, ψ, ψ′ need 1/Γ(u) ≠ 0, K needs u − 1 ≠ 0).
    a = pool.symbol("r", t.Domain.Real)
    e = make(x, a)
    got = t.limit(e, x, pool.integer(0))
    conditions = singular_point_family.conditions_of(got)
    for r0 in r0s:
        assert singular_point_family.excluded_by(conditions, {"r": mpmath.mpf(r0)}), (str(e), conditions, r0)
    case = ("limit", str(e), (e, x, pool.integer(0), None, [mpmath.mpf(v) for v in r0s],
                              [mpmath.mpf("0.37"), mpmath.mpf("-2.9")]))
    verdict, detail = singular_point_family.judge(case)
    assert verdict in ("right", "broad"), detail


@pytest.mark.parametrize("seed", [31, 32])
def test_random_functions_at_their_singular_points(pool, seed):
    # Undefined constants beside x·log|x|, in integrands and summands (refused); non-real
    # constants that are not 0 (answered); Γ, ψ, ψ′, K, log, tan, atanh, Ei, li, Ci, Chi at a
    # parameter expression in limits, integrals and sums: every value holds at generic values of
    # the parameter where its conditions hold, and at each value that puts the argument on a
    # singular point a condition fails or the value holds there too (mpmath, quadrature, exact
    # partial sums).
    for case in singular_point_family.cases(pool, 40, seed):
        verdict, detail = singular_point_family.judge(case)
        assert verdict != "wrong", detail


def test_elliptic_f_and_pi_on_their_singular_sets_are_not_defined(pool, x):
    # F(π/2 | 1) = K(1) = ∞, Π(1; π/2 | 1/2) = ∞ and Π(2; π/4 | 1/3) = ∞ (n·sin²φ = 1): x·c → 0
    # was answered for each; exp(h·c) at a complex point took seconds. Off those sets the value
    # is a number: x·F(π/3 | 1) → 0, and exp(h·Π(1/2; π/4 | 1/3)) at 1 + i by mpmath.
    pi = pool.symbol("pi", t.Domain.Real)
    h, I = pool.symbol("h"), pool.imaginary_unit()
    zero, one = pool.integer(0), pool.integer(1)
    for c in (t.elliptic_f(pi / 2, one), t.elliptic_pi(one, pi / 2, pool.rational(1, 2)),
              t.elliptic_pi(pool.integer(2), pi / 4, pool.rational(1, 3)), t.elliptic_f(-3 * pi / 2, one)):
        for e, v, point in ((x * c, x, zero), (x * t.log(t.abs(x)) * c, x, zero), (t.exp(h * c), h, 1 + I)):
            with pytest.raises(t.LimitError) as err:
                got = t.limit(e, v, point)
                pytest.fail(f"{e}: answered {got.value}")
            assert "not defined" in str(err.value), str(err.value)
    assert str(t.limit(x * t.elliptic_f(pi / 3, one), x, zero).value) == "0"
    e = t.exp(h * t.elliptic_pi(pool.rational(1, 2), pi / 4, pool.rational(1, 3)))
    verdict, detail = limit_families.judge(("exp(h·Π)", e, h, 1 + I, None))
    assert verdict == "right", detail


@pytest.mark.parametrize("make", [
    lambda pool, x, a: t.elliptic_pi(pool.integer(2), pool.symbol("pi", t.Domain.Real) / 4, a + x),
    lambda pool, x, a: t.elliptic_pi(pool.integer(4), pool.symbol("pi", t.Domain.Real) / 6, a**2 + x),
    lambda pool, x, a: x * t.elliptic_pi(pool.integer(2), pool.symbol("pi", t.Domain.Real) / 4, a),
    lambda pool, x, a: t.elliptic_pi(2 * a - 1 + x**2, pool.symbol("pi", t.Domain.Real) / 2, pool.integer(1)),
    lambda pool, x, a: t.elliptic_pi(pool.integer(1), pool.symbol("pi", t.Domain.Real) / 2, a + x),
])
def test_elliptic_pi_on_its_singular_set_for_every_value_of_a_parameter(pool, x, make):
    # n·sin²φ = 1 puts the pole of 1/(1 − n·sin²t) at the end of the path for every m, and
    # Π(n; π/2 | 1) is infinite for every n: Π(2; π/4 | a + x) → Π(2; π/4 | a) was answered with no
    # condition, x·Π(2; π/4 | a) → 0, and Π(2a − 1 + x²; π/2 | 1) under 2 − 2a ≠ 0.
    a = pool.symbol("a", t.Domain.Real)
    e = make(pool, x, a)
    with pytest.raises(t.LimitError) as err:
        got = t.limit(e, x, pool.integer(0))
        pytest.fail(f"{e}: answered {got.value}")
    assert "not defined" in str(err.value), str(err.value)


def test_elliptic_pi_off_its_singular_set_at_a_parameter_keeps_its_condition(pool, x):
    # Π(1/2; π/2 | a + x) → Π(1/2; π/2 | a) where a ≠ 1 (at a = 1 the limit is infinite), and
    # Π(3/2; π/4 | a + x) → Π(3/2; π/4 | a) at generic a, by mpmath along the rays.
    a = pool.symbol("r", t.Domain.Real)
    pi = pool.symbol("pi", t.Domain.Real)
    got = t.limit(t.elliptic_pi(pool.rational(1, 2), pi / 2, a + x), x, pool.integer(0))
    assert singular_point_family.excluded_by(singular_point_family.conditions_of(got), {"r": mpmath.mpf(1)})
    e = t.elliptic_pi(pool.rational(3, 2), pi / 4, a + x)
    payload = (e, x, pool.integer(0), None, [], [mpmath.mpf("0.37"), mpmath.mpf("-0.61")], "none")
    verdict, detail = singular_table_family._judge_parameter_limit("Π(3/2; π/4 | r + x)", payload)
    assert verdict == "right", detail


@pytest.mark.parametrize("make, direction, r0", [
    (lambda x, a: t.atan2(x, a), "+", 0),
    (lambda x, a: t.atan2(x**2, a), None, 0),
    (lambda x, a: t.atan2(x, a - x), "+", 0),
    (lambda x, a: t.atan2(t.sin(x), 2 * a - 1 + t.sin(x)), "+", mpmath.mpf(1) / 2),
    (lambda x, a: t.atan2(a + x, -1 + x**2), "-", 0),
    (lambda x, a: t.atan2(a - x**2, a + x), "+", 0),
    # arg x → π as x → 0⁻, and arg 0 = 0
    (lambda x, a: t.arg(a + x), "-", 0),
    (lambda x, a: t.arg(2 * a - 1 - x**2), None, mpmath.mpf(1) / 2),
])
def test_atan2_next_to_its_origin_holds_its_value_off_it(pool, x, make, direction, r0):
    # atan2(x, a) → atan2(0, a) for x → 0⁺ was answered with no condition: at a = 0 the limit is
    # π/2, but atan2(0, 0) is 0, the C library's value at the origin, which is no limit of its
    # neighbours; next to the cut (0, v < 0) the side of approach decides. The value holds where
    # a condition keeps the arguments off the origin and the cut, and agrees with the numbers at
    # generic a; at r0 a condition fails (also where the value happens to hold there too, as
    # atan2(r − x², x + r) → atan2(r, r) does at r = 0 from the right: "broad").
    a = pool.symbol("r", t.Domain.Real)
    e = make(x, a)
    case = ("atan2", str(e), (e, x, pool.integer(0), direction, [mpmath.mpf(r0)],
                              [mpmath.mpf("0.37"), mpmath.mpf("-0.61"), mpmath.mpf("1.7")]))
    verdict, detail = constant_argument_family.judge_atan2(case)
    assert verdict in ("right", "broad", "refused"), detail
    if verdict != "refused":
        got = t.limit(e, x, pool.integer(0), direction)
        assert singular_point_family.excluded_by(singular_point_family.conditions_of(got), {"r": mpmath.mpf(r0)}), detail


# ---------------------------------------------------------------- numbers that only an identity shows

def _undefined_part(text):
    """(the part, why) that a refusal of limit or series names as not defined, or None."""
    m = re.search(r"holds (.+?), which is not defined \(([^)]*)\)", text)
    return m.groups() if m else None


_AT_SINGULAR_POINTS = {
    "Γ(−9 + Z)": lambda p, z: t.gamma(p.integer(-9) + z),
    "log Z": lambda p, z: t.log(z),
    "1/Z": lambda p, z: z ** p.integer(-1),
    "tan(π/2 + Z)": lambda p, z: t.tan(p.symbol("pi", t.Domain.Real) / 2 + z),
    "ψ(−2 + Z)": lambda p, z: t.digamma(p.integer(-2) + z),
    "K(1 + Z)": lambda p, z: t.elliptic_k(p.integer(1) + z),
    "F(π/2 + Z | 1)": lambda p, z: t.elliptic_f(p.symbol("pi", t.Domain.Real) / 2 + z, p.integer(1)),
    "Π(2 + Z; π/4 | 1/3)": lambda p, z: t.elliptic_pi(p.integer(2) + z, p.symbol("pi", t.Domain.Real) / 4,
                                                    p.rational(1, 3)),
}


@pytest.mark.parametrize("name", list(_AT_SINGULAR_POINTS))
def test_functions_at_singular_points_behind_identities_are_refused_as_behind_polynomial_zeros(pool, name):
    # Z = sin²x + cos²x − 1 and Z = log(eˣ) − x are 0 for every real x, as 0·x is: U = Γ(−9 + Z),
    # log Z, … is defined for no x, and so are U − U + x, 0·U + 1/(x + 2), U⁰ and x^(U − U). limit
    # and series refuse each with the reason and the number they give for 0·x (they answered 1,
    # 1/3, 1 and 1 where the zero was not a polynomial one).
    x = pool.symbol("x", t.Domain.Real)
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    make = _AT_SINGULAR_POINTS[name]
    wrappers = [lambda u: u - u + x, lambda u: zero * u + 1 / (x + two), lambda u: u**zero, lambda u: x ** (u - u)]
    disguises = [("0·x", zero * x), ("sin²x + cos²x − 1", t.sin(x) ** 2 + t.cos(x) ** 2 - one),
                 ("log(eˣ) − x", t.log(t.exp(x)) - x)]
    named = {}
    for ztext, z in disguises:
        assert identity_zero_family.vanishes_identically(z, lambda v: {"x": v}), ztext
        for i, wrap in enumerate(wrappers):
            e = wrap(make(pool, z))
            for op, call in (("limit", lambda: t.limit(e, x, one)), ("series", lambda: t.series(e, x, one, 3))):
                with pytest.raises((t.LimitError, t.SeriesError)) as info:
                    call()
                part = _undefined_part(str(info.value))
                assert part is not None, f"{op} of {e}: {info.value}"
                assert named.setdefault((i, op), part) == part, f"{op} of {e} with Z = {ztext}: {part}"


@pytest.mark.parametrize("ztext, point, make_z", [
    ("atan x + atan(1/x) − π/2", 1, lambda x, pi: t.atan(x) + t.atan(1 / x) - pi / 2),
    ("log x + log(1/x)", 2, lambda x, pi: t.log(x) + t.log(1 / x)),
    ("2 atan x − atan(2x/(1 − x²))", 0, lambda x, pi: 2 * t.atan(x) - t.atan(2 * x / (1 - x**2))),
    ("atan x − atan((x − 1)/(x + 1)) − π/4", 1, lambda x, pi: t.atan(x) - t.atan((x - 1) / (x + 1)) - pi / 4),
])
def test_functions_at_singular_points_behind_zeros_near_the_point_are_refused_as_behind_polynomial_zeros(
        pool, ztext, point, make_z):
    # Z is 0 on an interval around the point, though not on the whole line (atan x + atan(1/x) is
    # −π/2 for x < 0): U at Z is then defined at no x near the point, and limit and series refuse
    # U − U + x, 0·U + 1/(x + 2), U⁰ and x^(U − U) there naming the part they name for Z = 0·x
    # (they answered 1, 1/3, 1 and 1, and the series of the first).
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    zero, two, c = pool.integer(0), pool.integer(2), pool.integer(point)
    z = make_z(x, pi)
    assert local_zero_family.constant_near(z, "x", c), ztext
    wrappers = [lambda u: u - u + x, lambda u: zero * u + 1 / (x + two), lambda u: u**zero, lambda u: x ** (u - u)]
    for name, make in _AT_SINGULAR_POINTS.items():
        for wrap in wrappers:
            for op, call in (("limit", lambda e: t.limit(e, x, c)), ("limit+", lambda e: t.limit(e, x, c, "+")),
                             ("series", lambda e: t.series(e, x, c, 3))):
                parts = []
                for zz in (zero * x, z):
                    with pytest.raises((t.LimitError, t.SeriesError)) as info:
                        call(wrap(make(pool, zz)))
                    parts.append(_undefined_part(str(info.value)))
                assert parts[0] is not None and parts[0] == parts[1], (name, op, ztext, parts)


def test_a_zero_near_one_point_is_another_number_near_another(pool):
    # atan x + atan(1/x) − π/2 is −π for x < 0 and atan(tan x) − x is −π on (π/2, 3π/2): there
    # Γ(−9 + Z) and log Z are defined (the limits below are exact), while tan(π/2 + Z) is tan(−π/2)
    # and F(π/2 + Z | 1) is F(−π/2 | 1), defined at no x near the point.
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    for z, c in ((t.atan(x) + t.atan(1 / x) - pi / 2, pool.integer(-1)), (t.atan(t.tan(x)) - x, pool.integer(2))):
        for u in (t.gamma(-9 + z), t.log(z)):
            assert str(t.limit(u - u + x, x, c).value) == str(c)
            assert str(t.limit(u**0, x, c, "-").value) == "1"
        for u in (t.tan(pi / 2 + z), t.elliptic_f(pi / 2 + z, pool.integer(1))):
            for call in (lambda: t.limit(u - u + x, x, c), lambda: t.series(u - u + x, x, c, 3)):
                with pytest.raises((t.LimitError, t.SeriesError), match="not defined"):
                    call()


@pytest.mark.parametrize("seed", [41, 42])
def test_random_singular_points_behind_zeros_near_the_point(pool, seed):
    # The seeded family: piecewise-constant quantities of x (constant on each interval where they
    # are analytic) under functions at, or off, their singular points. Where U at the constant of
    # the interval around the point has no value, the limit and the series are refused naming it;
    # no value is wrong.
    for case in local_zero_family.cases(pool, 20, seed):
        verdict, detail = local_zero_family.judge(case)
        assert verdict != "wrong", detail
        assert case[0] != "undefined" or verdict == "right", detail


@pytest.mark.parametrize("make, edges", [
    # F(φ | 1) = atanh(sin φ) is not defined for real |φ| ≥ π/2, nor Π(n; φ | 1): the value at a
    # parameter holds where |φ| < π/2 only; it carried cos φ ≠ 0 alone.
    (lambda x, r, pi: t.elliptic_f(r + 1 + x, x**0), (-1 - mpmath.pi / 2, -1 + mpmath.pi / 2)),
    (lambda x, r, pi: x * t.elliptic_f(r - x**2, x**0), (-mpmath.pi / 2, mpmath.pi / 2)),
    (lambda x, r, pi: t.elliptic_pi(x**0 / 2, 2 * r - 1 + t.sin(x), x**0), ((1 - mpmath.pi / 2) / 2, (1 + mpmath.pi / 2) / 2)),
    (lambda x, r, pi: (x + 2) * t.elliptic_f(r**2 + x, x**0), (-mpmath.sqrt(mpmath.pi / 2), mpmath.sqrt(mpmath.pi / 2))),
])
def test_values_next_to_a_region_of_a_singular_set_carry_the_condition_that_keeps_them_off_it(pool, make, edges):
    # Inside the interval of r between the edges the value agrees with the numbers; outside it a
    # side condition of the value fails.
    x, r, pi = pool.symbol("x", t.Domain.Real), pool.symbol("r", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    e = make(x, r, pi)
    got = t.limit(e, x, pool.integer(0))
    conditions = singular_point_family.conditions_of(got)
    lo, hi = edges
    for rv in (lo - 1, lo - mpmath.mpf("0.05"), lo + mpmath.mpf("0.05"), (lo + hi) / 2, hi - mpmath.mpf("0.05"),
               hi + mpmath.mpf("0.05"), hi + 2):
        env = {"r": rv}
        excluded = identity_zero_family._excluded(conditions, env)
        if rv < lo or rv > hi:
            assert excluded, (str(e), got.value, conditions, rv)
            continue
        assert not excluded, (str(e), got.value, conditions, rv)
        want = limit_families.behaviour(e, "x", limit_families._rays_at(mpmath.mpf(0), None), env)
        assert limit_families.judge_value(got.value, want, env), (str(e), got.value, rv, want)


def test_a_region_of_a_singular_set_that_holds_every_parameter_value_is_refused(pool):
    # φ = r² + 2 + g is past π/2 for every real r: F(φ | 1) has no value near 0 for any r, so the
    # limit is refused, and the definite integral of x·F(r² + 2 | 1) too (it was answered under
    # cos(r² + 2) ≠ 0). Inside the region's complement for every r (atan r) no condition of the
    # region is needed, and F(2π/3 | m) is singular at m = 1 alone.
    x, r, pi = pool.symbol("x", t.Domain.Real), pool.symbol("r", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    one, zero = pool.integer(1), pool.integer(0)
    with pytest.raises(t.LimitError, match="singular set"):
        t.limit(t.elliptic_f(r**2 + 2 + x, one), x, zero)
    with pytest.raises(t.IntegrationError, match="not defined"):
        t.integrate_definite(x * t.elliptic_f(r**2 + 2, one), x, zero, one)
    got = t.integrate_definite(x * t.elliptic_f(r, one), x, zero, one)
    conditions = singular_point_family.conditions_of(got)
    assert identity_zero_family._excluded(conditions, {"r": mpmath.mpf(2)})
    assert not identity_zero_family._excluded(conditions, {"r": mpmath.mpf("1.5")})
    got = t.limit(t.elliptic_f(pi * pool.rational(2, 3), r + x), x, zero)
    conditions = singular_point_family.conditions_of(got)
    assert identity_zero_family._excluded(conditions, {"r": mpmath.mpf(1)})
    assert not identity_zero_family._excluded(conditions, {"r": mpmath.mpf(3)})


@pytest.mark.parametrize("seed", [43, 44])
def test_random_values_next_to_regions_of_singular_sets(pool, seed):
    for case in singular_region_family.cases(pool, 20, seed):
        verdict, detail = singular_region_family.judge(case)
        assert verdict in ("right", "broad"), detail


@pytest.mark.parametrize("form", ["(1 + w²; atan(1/w))", "(1/sin²w; w)", "(1 + 1/w²; atan w)", "(1/cos²w; π/2 − w)"])
def test_elliptic_pi_on_its_singular_set_for_every_parameter_value_is_refused(pool, form):
    # n·sin²φ₀ = 1 for every a ((1 + w²)·sin²(atan(1/w)) = 1, sin²w/sin²w = 1, …): the limit of
    # Π(n; φ₀ − x² | 1/2) at 0 is taken at a point of the singular set of Π whatever a is, and was
    # answered Π(n, φ₀, 1/2) under a ≠ 0; the series at 0 holds no number either, and Π(n; φ₀ | 1/2)
    # beside x is defined nowhere.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("a", t.Domain.Real)
    pi, one, two = pool.symbol("pi", t.Domain.Real), pool.integer(1), pool.integer(2)
    half = pool.rational(1, 2)
    for w in (a, a - one, two * a - one, a**2, t.abs(a) - one):
        n, phi = {"(1 + w²; atan(1/w))": (one + w**2, t.atan(1 / w)), "(1/sin²w; w)": (1 / t.sin(w) ** 2, w),
                  "(1 + 1/w²; atan w)": (one + 1 / w**2, t.atan(w)),
                  "(1/cos²w; π/2 − w)": (1 / t.cos(w) ** 2, pi / 2 - w)}[form]
        assert identity_zero_family.vanishes_identically(one - n * t.sin(phi) ** 2, lambda v: {"a": v}), str(w)
        with pytest.raises(t.LimitError) as info:
            t.limit(t.elliptic_pi(n, phi - x**2, half), x, pool.integer(0))
        assert "singular set for every value of the parameters" in str(info.value), str(info.value)
        with pytest.raises(t.SeriesError):
            t.series(t.elliptic_pi(n, phi + x, half), x, pool.integer(0), 3)
        for op in (lambda e: t.limit(e, x, one), lambda e: t.series(e, x, one, 3)):
            with pytest.raises((t.LimitError, t.SeriesError)) as info:
                op(t.elliptic_pi(n, phi, half) + x)
            assert "not defined" in str(info.value), str(info.value)


def test_elliptic_pi_next_to_its_singular_set_keeps_its_value_under_its_condition(pool):
    # Off the set for generic a: Π(1 + a²; atan a + g | m), where n·sin²φ₀ = a² reaches 1 only at
    # a = ±1, and Π(1/(2 sin²a); a + g | m), where n·sin²φ₀ = 1/2 and n is undefined at a = 0. The
    # value agrees with mpmath at generic a, and a side condition of it fails at a = ±1 and a = 0.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("a", t.Domain.Real)
    one, two, zero = pool.integer(1), pool.integer(2), pool.integer(0)
    m1 = mpmath.mpf(1)
    for n, phi, r0s in ((one + a**2, t.atan(a), [m1, -m1]), (1 / (two * t.sin(a) ** 2), a, [mpmath.mpf(0)])):
        for g, direction in ((x, None), (-x**2, "+"), (t.sin(x), "-")):
            e = t.elliptic_pi(n, phi + g, pool.rational(1, 2))
            case = ("control", str(e), ("limit", e, x, zero, direction, one - n * t.sin(phi) ** 2, r0s))
            verdict, detail = identity_zero_family.judge_parametric(case)
            assert verdict == "right", detail


@pytest.mark.parametrize("seed", [31, 32])
def test_random_singular_points_behind_identities_and_elliptic_pi_on_its_singular_set(pool, seed):
    # The seeded families: functions at singular points behind identically-zero quantities of x
    # (identities of the elementary functions and polynomial ones) in wrappers that hide them, and
    # EllipticPi whose point is on its singular set for every value of a parameter, beside
    # controls off the singular sets. Every undefined case is refused naming why; no value is
    # wrong.
    for name, (make, judge) in identity_zero_family.FAMILIES.items():
        for case in make(pool, 20, seed):
            verdict, detail = judge(case)
            assert verdict != "wrong", detail
            assert case[0] != "undefined" or verdict == "right", detail


@pytest.mark.parametrize("make, direction", [
    (lambda x, a, I: t.atan2(a + x, x**0), None),
    (lambda x, a, I: t.atan2(a, 1 + x), "-"),
    (lambda x, a, I: t.atan2(a**2 + 1 + x, a + x), None),
    (lambda x, a, I: t.arg(1 + x + I * a), None),
    (lambda x, a, I: t.atan2(a + t.sin(x), a**2 - a + 1), "+"),
    (lambda x, a, I: t.atan2(-t.exp(a) - x**2, a - 2 + x), None),
    (lambda x, a, I: 2 * t.arg(a**2 - a + 1 + x + I * (a - 1)) - x, None),
])
def test_atan2_and_arg_off_their_cut_for_every_parameter_value_are_continuous(pool, make, direction):
    # atan2(y, v) is continuous off {y = 0, v ≤ 0}, arg u off the non-positive reals. Where the
    # point stays off them for every real a (v > 0, or y ≠ 0, for all a), the limit is the value
    # there with no condition; it was refused with E-LIMIT-006, "the sign of a decides", which
    # decides nothing. The value is held against the numbers at several a, a = 0 among them.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("r", t.Domain.Real)
    e = make(x, a, pool.imaginary_unit())
    got = t.limit(e, x, pool.integer(0), direction)
    assert singular_point_family.conditions_of(got) == [], (str(e), singular_point_family.conditions_of(got))
    for r in ("0", "1", "-0.61", "2.5"):
        env = {"r": mpmath.mpf(r)}
        want = cut_continuity_family.numeric_limit(e, 0, direction, env)
        with mpmath.workdps(40):
            assert abs(mp_value(got.value, env) - want) < 1e-12, (str(e), r, str(got.value), want)


@pytest.mark.parametrize("make, direction, branch_points", [
    (lambda x, a: t.acosh(-1 - a**2 + x), None, ["0"]),
    (lambda x, a: t.acosh(2 * a - 3 * a**2 + x**2), "+", ["1", "-1/3"]),
    (lambda x, a: t.exp(t.acosh(-1 - a**2 + t.sin(x) * (2 * a + 2 * a**2))), "-", ["0"]),
    (lambda x, a: x + t.acosh(1 - 2 * a**2 - x * (1 + a)), None, ["1", "-1", "0"]),
])
def test_acosh_along_its_cut_on_either_side_of_minus_one_is_continuous(pool, make, direction, branch_points):
    # A real argument runs along the cut (−∞, 1) of acosh, where the principal branch is
    # continuous: below −1 it is acosh(−u) + iπ, between −1 and 1 it is i·acos u, and both tend
    # to iπ at −1. Whether the point lies below −1 depended on the parameter, and the limit was
    # refused with "the sign of a decides it", though it is the value for every real a. The value
    # is held against the numbers at generic a and at the a that put the point at ±1.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("r", t.Domain.Real)
    e = make(x, a)
    got = t.limit(e, x, pool.integer(0), direction)
    assert singular_point_family.conditions_of(got) == [], (str(e), singular_point_family.conditions_of(got))
    sides = {"+": [1], "-": [-1]}.get(direction, [1, -1])
    for r in ["0.37", "-0.61", "1.7", "-2.3"] + branch_points:
        env = {"r": mpmath.mpf(Fraction(r).numerator) / Fraction(r).denominator}
        with mpmath.workdps(60):
            have = mp_value(got.value, env)
            for s in sides:
                # 10⁻⁴⁰ from the point: within 10⁻¹⁹ of the limit even at a branch point (√ε)
                near = mp_value(e, dict(env, x=s * mpmath.mpf(10) ** -40))
                assert abs(near - have) < 1e-15, (str(e), r, s, str(got.value), near)


def test_atan2_and_arg_that_meet_their_cut_at_one_parameter_value_hold_off_it(pool):
    # atan2(a + x, −1) is continuous wherever a ≠ 0, and jumps from π to −π across x = −a at
    # a = 0: the value holds under a ≠ 0, as arg(−1 + i·(a + x)) does. atan2(x, a) from the left is
    # 0 for a > 0 and −π for a < 0: there the sign of a does decide.
    x, a = pool.symbol("x", t.Domain.Real), pool.symbol("r", t.Domain.Real)
    I, zero = pool.imaginary_unit(), pool.integer(0)
    for e in [t.atan2(a + x, pool.integer(-1)), t.arg(-1 + I * (a + x)), t.atan2(a + x, a - 2 + x**2)]:
        got = t.limit(e, x, zero)
        conditions = singular_point_family.conditions_of(got)
        assert singular_point_family.excluded_by(conditions, {"r": mpmath.mpf(0)}), (str(e), conditions)
        for r in ("0.37", "-0.61", "1.7"):
            env = {"r": mpmath.mpf(r)}
            assert not singular_point_family.excluded_by(conditions, env)
            want = cut_continuity_family.numeric_limit(e, 0, None, env)
            with mpmath.workdps(40):
                assert abs(mp_value(got.value, env) - want) < 1e-12, (str(e), r, str(got.value))
        # at a = 0 the sides differ: no two-sided limit
        assert cut_continuity_family.numeric_limit(e, 0, None, {"r": mpmath.mpf(0)}) is None
    with pytest.raises(t.LimitError) as err:
        t.limit(t.atan2(x, a), x, zero, "-")
    assert err.value.code == "E-LIMIT-006", str(err.value)


@pytest.mark.parametrize("make, want", [
    (lambda x, c: t.atan2(1 + x, 1 - x), lambda: mpmath.pi / 4),
    (lambda x, c: t.atan2(c(1), 2 + x), lambda: mpmath.atan(mpmath.mpf(1) / 2)),
    (lambda x, c: t.exp(t.atan2(1 + x, 1 + x)), lambda: mpmath.exp(mpmath.pi / 4)),
    (lambda x, c: x + t.atan2(-2 - x**2, -1 + x), lambda: mpmath.atan2(-2, -1)),
    (lambda x, c: t.atan2(x**2, c(-1)), lambda: mpmath.pi),
])
def test_atan2_of_numbers_off_its_cut_is_its_value(pool, make, want):
    # atan2 of numbers has no ball enclosure, and was taken for a pole: atan2(1 + x, 1) at 0 was
    # refused. Off its cut it is continuous and bounded.
    x = pool.symbol("x", t.Domain.Real)
    got = t.limit(make(x, pool.integer), x, pool.integer(0))
    with mpmath.workdps(40):
        assert abs(mp_value(got.value, {}) - want()) < 1e-30, str(got.value)


@pytest.mark.parametrize("seed", [6, 7])
def test_random_atan2_and_arg_with_parameters_near_their_cut(pool, seed):
    # atan2(Y(r) + g₁, X(r) + g₂) and arg(X + g₁ + i·(Y + g₂)) at a point, inside continuous
    # wrappers: off the cut for every r the value stands with no condition; where the point meets
    # the cut for some r0 a condition excludes r0. Judged by mpmath along the rays at two precisions.
    for case in cut_continuity_family.cases(pool, 25, seed):
        verdict, detail = cut_continuity_family.judge(case)
        assert verdict != "wrong", detail
        if case[0] == "off":
            assert verdict == "right", detail


def test_constants_whose_double_is_zero_are_no_zeros(pool):
    # e − 2.718281828459045 is 2.35·10⁻¹⁶, π − 3.14159265358979323846 is 2.6·10⁻²¹, and
    # 1/Γ(−9 + 10⁻³⁰) about −3.6·10⁻²⁵, each 0 in double precision: x/Z + 1, x + 1/Z and log Z + x
    # were "not defined" at 1, while 1/(Z·x) and series answered. The values, by mpmath at two
    # precisions. A zero in disguise stays a division by 0.
    x, one = pool.symbol("x", t.Domain.Real), pool.integer(1)
    pi = pool.symbol("pi", t.Domain.Real)
    zs = [t.exp(one) - pool.rational(2718281828459045, 10**15),
          pi - pool.rational(314159265358979323846, 10**20),
          t.log(pool.integer(2)) - pool.rational(6931471805599453, 10**16),
          one / t.gamma(pool.integer(-9) + pool.integer(10) ** -30)]
    for Z in zs:
        for e in (x / Z + one, x + one / Z, t.log(Z) + x):
            got = t.limit(e, x, one)
            for dps in (80, 120):
                with mpmath.workdps(dps):
                    want = mp_value(e, {"x": mpmath.mpf(1)})
                    assert abs(mp_value(got.value, {}) - want) <= mpmath.mpf(10) ** -30 * abs(want), (str(e), str(got.value))
    zero = t.gamma(one / 2) ** 2 - pi
    for e in (x / zero + one, t.log(zero) + x):
        with pytest.raises(t.LimitError):
            t.limit(e, x, one)


@pytest.mark.parametrize("seed", [4, 5])
def test_random_constants_whose_double_is_zero(seed):
    # c minus its decimal digits and 1/Γ(−n + 10⁻ᵏ) in shapes continuous at the point: the values
    # by mpmath; zeros in disguise refused.
    out = float_gap_family.tally(40, seed)
    assert not out["wrong"] and not out["refused"], out["wrong"] + out["refused"]


@pytest.mark.parametrize("seed", [21, 22])
def test_random_singular_sets_through_parameters_and_atan2_at_its_origin(pool, seed):
    # EllipticPi with a component of its singular set that vanishes for every value of the
    # parameter (refused in limits, series, sums and integrals), its controls off the set
    # (valued at generic parameter values by mpmath), and atan2(A(r) + g₁, B(r) + g₂) at 0, whose
    # value holds off the values of r that put the arguments on the origin or the cut.
    for name in ("reach", "atan2"):
        make, judge = constant_argument_family.FAMILIES[name]
        constant_argument_family._POOL[0] = pool
        for case in make(pool, 25, seed):
            verdict, detail = judge(case)
            assert verdict != "wrong", detail


@pytest.mark.parametrize("seed", [41, 42])
def test_random_functions_of_several_arguments_and_li_at_parameter_points(pool, seed):
    # F(π/2 | D + g), F(D + g | 1), Π(D + g; π/2 | m), Π(n; π/2 | D + g), Π(D + g; π/4 | 1/3) and
    # li(D + g) at 0 from either side or both: the value holds at generic r, and at each r0 that
    # puts the arguments on the singular set, or li's argument at 0 (li(0⁻) = iπ, li(0) = 0), a
    # condition fails. Undefined constants of F and Π are refused; their neighbours answered.
    for case in singular_table_family.cases(pool, 30, seed):
        if case[0] == "limit" or (case[0] in ("undefined", "defined") and case[2][0] == "limit"):
            verdict, detail = singular_table_family.judge(case)
            assert verdict in ("right", "broad"), detail


# ---------------------------------------------------------------- powers beside exponentials


def _power_exp_place(point, direction):
    """The place of power_exp_families' judge: where, direction, the signs of the probes."""
    sides = {"+": [1], "-": [-1], None: [1, -1]}[direction]
    if point != "0":
        sides = [1 if point == "+inf" else -1]
    return point, direction, sides, None


def test_a_power_beside_a_growing_exponential_grows_with_it(pool, x, inf):
    # √x·e^(1/x) at 0+ grows past every bound: the expansion of e^(1/x) at 0 has no number for a
    # coefficient (exp(1/0)), and reading it as a leading term of order 0 made the order of the
    # power decide the product (0). Integer powers, tiny ones and e^(1/√x) were right already;
    # the decaying exponential still gives 0. The real cube root of a negative x was refused
    # where its reciprocal decides (1/∛x at 0−). Each value is held against mpmath along three
    # rays at 10^-6 … 10^-48 from the point.
    zero, half, third = pool.integer(0), pool.rational(1, 2), pool.rational(1, 3)
    ax = t.abs(x)
    cases = [
        (t.sqrt(x) * t.exp(1 / x), "0", "+", "∞"),
        (x ** pool.rational(2, 3) * t.exp(1 / x), "0", "+", "∞"),
        (x ** pool.rational(3, 2) * t.exp(1 / x), "0", "+", "∞"),
        (t.sqrt(x**3) * t.exp(1 / x**2), "0", "+", "∞"),
        (ax**third * t.exp(1 / ax), "0", None, "∞"),
        (t.sqrt(x) * t.exp(2 / x), "0", "+", "∞"),
        (1 + t.sqrt(x) * t.exp(1 / x), "0", "+", "∞"),
        (t.sqrt(x**2) * t.exp(-1 / x) * t.sin(x), "0", "-", "-∞"),
        (t.exp(x) / t.sqrt(x), "+inf", None, "∞"),
        (x * t.exp(1 / x), "0", "+", "∞"),
        (x**2 * t.exp(1 / x), "0", "+", "∞"),
        (x ** pool.rational(1, 100) * t.exp(1 / x), "0", "+", "∞"),
        (t.sqrt(x) * t.exp(1 / t.sqrt(x)), "0", "+", "∞"),
        (t.sqrt(x) * t.exp(1 / x) * t.log(1 / x) ** -3, "0", "+", "∞"),
        (t.sqrt(x) * t.exp(-1 / x), "0", "+", "0"),
        (x**half * t.exp(1 / x), "0", "-", "0"),
        (2 + ax ** pool.rational(-5, 2) * t.exp(-1 / ax**2), "0", None, "2"),
        # the real cube root below 0: x = −t³ makes ∛x = −t
        (1 / pool.func("cbrt", [x]), "0", "-", "-∞"),
        (pool.func("cbrt", [x]) ** -1 * t.exp(-1 / x**3) * (x + x**2), "0", "-", "∞"),
        (pool.func("cbrt", [1 / x]) ** -1 * t.exp(-x) * (2 + t.sin(x)), "-inf", None, "-∞"),
    ]
    for e, where, direction, want in cases:
        point = {"0": zero, "+inf": inf, "-inf": -inf}[where]
        got = str(t.limit(e, x, point, direction).value)
        assert got == want or (want == "-∞" and got in ("(-1 * ∞)", "(∞ * -1)")), (str(e), where, direction, got)
        kind, ref = power_exp_families.behaviour(e, _power_exp_place(where, direction), {})
        if want in ("∞", "-∞"):
            assert (kind, ref) == ("inf", 1 if want == "∞" else -1), str(e)
        else:
            assert power_exp_families.approaches(e, _power_exp_place(where, direction), {}, mpmath.mpf(want)), str(e)


def test_a_parameter_rate_of_the_exponential_decides_by_its_sign(pool, x, inf):
    # e^(a·x)/√x at +∞ is +∞ for a > 0 and 0 for a < 0: with a real and nothing assumed the
    # refusal names a (as for e^(a·x)/x), and each assumption gives its value; a positive symbol
    # needs none. The values are held against mpmath at samples of the parameter.
    a, b, zero = pool.symbol("a", t.Domain.Real), pool.symbol("b", t.Domain.Positive), pool.integer(0)
    for e, point, direction in ((t.exp(a * x) / t.sqrt(x), inf, None),
                                (t.sqrt(x) * t.exp(a / x), zero, "+"),
                                (x ** pool.rational(3, 2) * t.exp(a / x**2) * t.log(1 / x) ** 2, zero, "+")):
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, point, direction)
        assert info.value.code == "E-LIMIT-006" and "`a`" in str(info.value), str(info.value)
        place = _power_exp_place("+inf" if point == inf else "0", direction)
        for predicate, want, samples in ((pool.gt(a, zero), "∞", ("0.7", "1.6")),
                                         (pool.gt(zero, a), "0", ("-0.7", "-1.4"))):
            assumptions = t.Assumptions(pool)
            assumptions.refine(predicate)
            with t.context(assumptions=assumptions):
                assert str(t.limit(e, x, point, direction).value) == want, str(e)
            for v in samples:
                kind, _ = power_exp_families.behaviour(e, place, {"a": mpmath.mpf(v)})
                assert kind == ("inf" if want == "∞" else "value"), (str(e), v)
    for e, want in ((t.exp(b * x) / t.sqrt(x), "∞"), (t.exp(-b * x) * x ** pool.rational(2, 3), "0")):
        assert str(t.limit(e, x, inf).value) == want, str(e)
        for v in ("0.3", "2.2"):
            kind, _ = power_exp_families.behaviour(e, _power_exp_place("+inf", None), {"b": mpmath.mpf(v)})
            assert kind == ("inf" if want == "∞" else "value"), (str(e), v)


@pytest.mark.parametrize("family", [f[1] for f in power_exp_families.FAMILIES],
                         ids=[f[0] for f in power_exp_families.FAMILIES])
def test_random_powers_beside_exponentials(pool, family):
    # Seeded samples of the four families of power_exp_families.py (a larger run is its script):
    # no answer disagrees with mpmath, and no refusal says that a limit exists nowhere where the
    # values settle.
    for case in family(pool, 30, 20270170):
        verdict, detail = power_exp_families.judge(pool, case)
        assert verdict != "wrong", detail


# ---------------------------------------------------------------- numbers undefined as written

@pytest.mark.parametrize("make, named", [
    # a zero in disguise inverted together with the part in x
    (lambda p, x: t.log(x + 1) / (x * (t.gamma(p.integer(1) / 2) ** 2 - p.symbol("pi", t.Domain.Real))), "gamma"),
    # an undefined constant that cancels against itself, or stands behind 0·x
    (lambda p, x: x * (t.gamma(p.integer(-1)) - t.gamma(p.integer(-1))), "gamma(-1)"),
    (lambda p, x: x ** (t.gamma(p.integer(0)) - t.gamma(p.integer(0))), "gamma(0)"),
    (lambda p, x: t.gamma(p.integer(-9) + p.integer(0) * x) * x, "gamma("),
    (lambda p, x: x * t.log(t.abs(x)) * (t.elliptic_k(p.integer(1)) - t.elliptic_k(p.integer(1))), "EllipticK(1)"),
])
def test_numbers_undefined_as_written_are_refused(pool, make, named):
    # The expression is defined at no point: the refusal names the number, where before the
    # collected form gave 1/(Γ(1/2)² − π), 0 and 1.
    x = pool.symbol("x")
    with pytest.raises(t.LimitError) as info:
        t.limit(make(pool, x), x, pool.integer(0) if named != "gamma(0)" else pool.integer(1))
    assert named in str(info.value), str(info.value)
    assert "defined at no point" in str(info.value)


def _mp_at(e, dps):
    with mpmath.workdps(dps):
        return mpmath.mpmathify(mp_value(e))


def _close(got, want, digits=30):
    return abs(got - want) <= mpmath.mpf(10) ** -digits * abs(want)


def _tiny_constants(p):
    one, ten, pi, I = p.integer(1), p.integer(10), p.symbol("pi", t.Domain.Real), p.imaginary_unit()
    return {
        "log e - 1 + 10^-50": t.log(t.exp(one)) - one + ten ** -50,
        "1/gamma(-9 + 10^-30)": one / t.gamma(p.integer(-9) + ten ** -30),
        "sin(pi) + 10^-25 i": t.sin(pi) + ten ** -25 * I,
        "gamma(1/2)^2 - pi + 10^-60": t.gamma(one / 2) ** 2 - pi + ten ** -60,
        "1 + e^(i pi) - 10^-40 i": one + t.exp(I * pi) - ten ** -40 * I,
    }


@pytest.mark.parametrize("name", ["log e - 1 + 10^-50", "1/gamma(-9 + 10^-30)", "sin(pi) + 10^-25 i",
                                  "gamma(1/2)^2 - pi + 10^-60", "1 + e^(i pi) - 10^-40 i"])
def test_tiny_constants_are_not_zero(pool, name):
    # A constant that one ball, or a float, cannot separate from 0 is decided at higher precision:
    # the series of sin x/(x·Z) is (1 − x²/6)/Z, the limit at 0 is 1/Z, ∫₀¹ x/Z dx = 1/(2Z), and
    # Σ_{k ≤ 4} k/Z = 10/Z, each checked against Z's value in mpmath at 80 and 120 digits.
    Z = _tiny_constants(pool)[name]
    x, k = pool.symbol("x", t.Domain.Real), pool.symbol("k", t.Domain.Integer)
    zero, one = pool.integer(0), pool.integer(1)
    s = t.series(t.sin(x) / (x * Z), x, zero, 3)
    lim = t.limit(t.sin(x) / (x * Z), x, zero).value
    area = t.integrate_definite(x / Z, x, zero, one).value
    total = t.sum_definite(k / Z, k, one, pool.integer(4)).value
    for dps in (80, 120):
        with mpmath.workdps(dps):
            z = _mp_at(Z, dps)
            h = mpmath.mpf(1) / 1000
            assert _close(mpmath.mpmathify(mp_value(s.truncated(), {"x": h})), (1 - h * h / 6) / z)
            assert _close(_mp_at(lim, dps), 1 / z)
            assert _close(_mp_at(area, dps), 1 / (2 * z))
            assert _close(_mp_at(total, dps), 10 / z)


def test_huge_constant_near_a_pole_in_a_series(pool):
    # x·Γ(−9 + 10⁻³⁰): Γ there is about −10³⁰/9!, a number, not a pole.
    x = pool.symbol("x", t.Domain.Real)
    g = t.gamma(pool.integer(-9) + pool.integer(10) ** -30)
    s = t.series(x * g, x, pool.integer(0), 3)
    for dps in (80, 120):
        with mpmath.workdps(dps):
            want = mpmath.gamma(-9 + mpmath.mpf(10) ** -30)
            assert _close(mpmath.mpmathify(mp_value(s.truncated(), {"x": mpmath.mpf(1)})), want)


@pytest.mark.parametrize("zero", [
    lambda p: t.gamma(p.integer(1) / 2) ** 2 - p.symbol("pi", t.Domain.Real),
    lambda p: t.sin(p.symbol("pi", t.Domain.Real)),
    lambda p: p.integer(1) + t.exp(p.imaginary_unit() * p.symbol("pi", t.Domain.Real)),
    lambda p: t.log(t.exp(p.integer(1))) - p.integer(1),
])
def test_zeros_in_disguise_stay_refused_as_divisors(pool, zero):
    # The same shapes with an exact zero in disguise: no precision separates it from 0, and the
    # expression divides by 0 wherever it is read.
    Z = zero(pool)
    x, k = pool.symbol("x", t.Domain.Real), pool.symbol("k", t.Domain.Integer)
    zero_, one = pool.integer(0), pool.integer(1)
    with pytest.raises(t.SeriesError):
        t.series(t.sin(x) / (x * Z), x, zero_, 3)
    with pytest.raises(t.LimitError):
        t.limit(t.sin(x) / (x * Z), x, zero_)
    with pytest.raises(t.IntegrationError):
        t.integrate_definite(x / Z, x, zero_, one)
    with pytest.raises(t.SumError):
        t.sum_definite(k / Z, k, one, pool.integer(4))


@pytest.mark.parametrize("offset, inside", [(1, False), (-1, True)])
def test_pole_within_rounding_of_an_end(pool, offset, inside):
    # 1/(x − 1 − C) over [0, 1] with C = sin π ± 10⁻³⁰: the pole 1 + C lies 10⁻³⁰ beyond the end
    # (the integral is log|C| − log(1 + C)) or 10⁻³⁰ inside it (the integral diverges), which no
    # float sample can tell apart.
    pi = pool.symbol("pi", t.Domain.Real)
    x, one = pool.symbol("x", t.Domain.Real), pool.integer(1)
    C = t.sin(pi) + pool.integer(offset) * pool.integer(10) ** -30
    if inside:
        with pytest.raises(t.IntegrationError) as info:
            t.integrate_definite(one / (x - one - C), x, pool.integer(0), one)
        # the pole is placed exactly, at 1 − 10⁻³⁰ (sin π is 0), inside the interval
        assert "pole at x = " + "9" * 30 + "/1" + "0" * 30 + ", inside" in str(info.value)
        return
    v = t.integrate_definite(one / (x - one - C), x, pool.integer(0), one).value
    for dps in (80, 120):
        with mpmath.workdps(dps):
            c = mpmath.mpf(10) ** -30
            assert _close(_mp_at(v, dps), mpmath.log(c) - mpmath.log(1 + c))


def test_random_tiny_constants(pool):
    # ±10^-k (k from 20 to 120, real or ·i) around zeros in disguise and poles of Γ, ψ, tan and
    # log, as divisors, factors, pole offsets and function arguments in series, limits, definite
    # integrals and sums, judged by mpmath at k + 40 and k + 80 digits; with ε = 0 the same
    # shapes are refused (a divisor 0, a function at its pole).
    undefined_constant_family.use_pool(pool)
    for case in tiny_constant_family.cases(pool, 40, 5):
        assert tiny_constant_family.judge(case, pool) == "right", tiny_constant_family._show(case)


@pytest.mark.parametrize("seed", [5, 6])
def test_random_zeros_inverted_with_the_variable(pool, seed):
    # f(h)/(h·Z) at real and complex points, Z one of twelve zeros in disguise (each below
    # 10^-55 at 60 digits): refused in limit, series and definite integrals; the controls Z + q
    # are valued, judged by mpmath at points ever closer to the point, by the expansion near it
    # and by quadrature. (The integrator may refuse a control with a non-real constant factor.)
    undefined_constant_family.use_pool(pool)
    for case in undefined_constant_family.inverted_cases(pool, 30, seed):
        verdict = undefined_constant_family.judge_inverted(case)
        assert verdict == "right" or (verdict == "refused" and case[4] == "integrate"), (verdict, str(case[0]))


@pytest.mark.parametrize("seed", [7, 8])
def test_random_undefined_constants_cancelling_against_themselves(pool, seed):
    # x·(U − U), x·log|x|·(U − U), U − U + 1/x at +∞, x^(U − U), F(a + 0·x)·x for fifteen
    # undefined U, and the same in sums, series and definite integrals: refused; with a defined
    # constant in place of U, valued (mpmath along rays, exact partial sums, quadrature).
    undefined_constant_family.use_pool(pool)
    for case in undefined_constant_family.cancelling_cases(pool, 30, seed):
        assert undefined_constant_family.judge_cancelling(case) == "right", (case[0], str(case[1]))


def test_powers_whose_exponent_is_a_ratio_of_logarithms_of_one_base(pool):
    # log 27/log 3 is exactly 3: 27^(log n/log 3) is n^3, and 27^(log n/log 3 + 1)/n^3 tends to
    # 27 (a peer system's regression tests); a positive constant base is its own modulus, not
    # (c²)^(g/2) again and again until the depth runs out.
    n, inf = pool.symbol("n"), pool.pos_infinity()
    L, c27, c3 = t.log, pool.integer(27), pool.integer(3)
    assert t.limit(c27 ** (L(n) / L(c3)) / n**3, n, inf).value == pool.integer(1)
    assert t.limit(c27 ** (L(n) / L(c3) + 1) / n**3, n, inf).value == c27
    # c = t^p, b = t^q at +∞, 0+ and 0−: c^(log u/log b + k)·u^r, known by construction
    for seed in (5, 6):
        for case in late_scale_families.log_base_cases(pool, 40, seed):
            verdict, detail = late_scale_families.judge(case)
            assert verdict == "right", detail


@pytest.mark.parametrize("family", ["rational", "tower"])
def test_leading_terms_that_cancel_at_infinity(pool, family):
    # ((x + a)^n − x^n)/x^(n−1) → n·a for n up to 40000, read off two leading terms of each part
    # in exact arithmetic, and random rational functions less their leading part (expanded here
    # in Fractions); quotients of towers e^(e^(a·log(x^5 + x)·log log x))/e^(e^(5a·log x·log log x)),
    # whose inner arguments cancel to leading order (+∞, and 0 upside down).
    x, inf = pool.symbol("x"), pool.pos_infinity()
    assert t.limit(((x + 1) ** 30000 - x**30000) / x**29999, x, inf).value == pool.integer(30000)
    for case in late_scale_families.FAMILIES[family](pool, 30 if family == "rational" else 5, 4):
        verdict, detail = late_scale_families.judge(case)
        assert verdict == "right", detail


def test_polynomials_that_cancel_completely_at_infinity(pool):
    # (1 + 1/x)^n − Σ C(n, k)·x^(−k) and (x + a)^n − Σ C(n, k)·a^(n−k)·x^k are 0 by the binomial
    # theorem, written unexpanded: times any power of x and beside c they leave c at ±∞, and
    # beside a power of x its limit. Every term of their expansion at ∞ cancels, at any number of
    # terms taken; held whole, they cancel to the exact 0.
    x, inf = pool.symbol("x"), pool.pos_infinity()
    for n, a, k, c, side in [(20, 1, 30, 5, 1), (7, 3, 50, 0, -1), (12, -2, 3, Fraction(-7, 3), 1), (30, 1, 0, 1, -1)]:
        A, C = pool.integer(a), pool.rational(c.numerator, c.denominator) if isinstance(c, Fraction) else pool.integer(c)
        inverse = (1 + 1 / x) ** n - sum((math.comb(n, j) * x ** (-j) for j in range(1, n + 1)), pool.integer(1))
        shifted = (x + A) ** n - sum((math.comb(n, j) * A ** (n - j) * x**j for j in range(n)), x**n)
        point = inf if side > 0 else -inf
        for zero in (inverse, shifted):
            assert t.limit(zero * x**k + C, x, point).value == C
            assert t.limit(zero * x**k + x ** (k % 3 + 1) / (x + 1), x, point).value == (
                pool.integer(1) if k % 3 == 0 else (inf if side > 0 or k % 3 == 2 else -inf))


_FIRST_LIMIT_CHILD = """
import sys, talvoro as t
p = t.ExprPool()
x, inf = p.symbol("x"), p.pos_infinity()
lg, ex = t.log, t.exp
e = {"binomial": lambda: ((x + 1) ** 30000 - x**30000) / x**29999,
     "tower": lambda: ex(ex(2 * lg(x**5 + x) * lg(lg(x)))) / ex(ex(10 * lg(x) * lg(lg(x))))}[sys.argv[1]]()
for _ in range(2):
    try:
        print(t.limit(e, x, inf).value)
    except t.LimitError as err:
        print(err.code)
"""


@pytest.mark.parametrize("case, want", [("binomial", "30000"), ("tower", "∞")])
def test_a_limit_asked_first_in_a_process_gets_its_value(case, want):
    # ((x + 1)^30000 − x^30000)/x^29999 → 30000 (two leading terms of the binomial); the tower's
    # inner exponents differ by 2·log log x·log(1 + x^(−4)) > 0, so it tends to +∞. Each is asked
    # as the first limit of a fresh interpreter, then again: one answer, the value.
    assert child_output(_FIRST_LIMIT_CHILD, 600, case) == [want, want]


def test_the_same_question_gets_the_same_answer_whatever_ran_before():
    # A mix of those families, the degree-30000 binomials and the towers among them, asked twice
    # in one process, in the reverse order in another, and the first cases each alone in a fresh
    # one: the work of a limit is what it interns, not what the pool gained, and no answer
    # depends on what ran before.
    verdicts = list(late_scale_families.repeat_verdicts(8, 11, alone=3))
    assert all(v == "same" for v, _ in verdicts), [d for v, d in verdicts if v != "same"]



def _terms_made_in_order(p, makers, order):
    """The terms of makers, each made (interned) in the given order, then summed in their own."""
    made = {}
    for i in order:
        made[i] = makers[i]()
    total = made[0]
    for i in range(1, len(makers)):
        total = total + made[i]
    return total


@pytest.mark.parametrize("name, makers, shape, want", [
    # log 3 + log(1/3) and log 2 − log 2 are exactly 0: C = 3^-149, and x + 1/C at 1 is 3^149 + 1
    ("logs", lambda p: [lambda: t.log(p.integer(3)), lambda: t.log(p.rational(1, 3)), lambda: t.log(p.integer(2)),
                        lambda: -t.log(p.integer(2))], "x + 1/C", 3 ** 149 + 1),
    ("logs", lambda p: [lambda: t.log(p.integer(3)), lambda: t.log(p.rational(1, 3)), lambda: t.log(p.integer(2)),
                        lambda: -t.log(p.integer(2))], "x/C + 1", 3 ** 149 + 1),
    # ψ(1/2) − ψ(1) + 2 log 2 = 0, no precision shows it: the value is read off the expression,
    # and it is the same whatever order the terms were made in
    ("digamma", lambda p: [lambda: t.digamma(p.integer(1) * p.integer(2) ** -1), lambda: -t.digamma(p.integer(1)),
                           lambda: 2 * t.log(p.integer(2))], "x + 1/C", None),
])
def test_a_constant_that_cancels_in_floats_gets_one_answer_whatever_order_its_terms_were_made_in(
        name, makers, shape, want):
    # The float checks of a limit read the closed constants by their enclosures: the rounding of
    # each piece would depend on the order the terms' nodes were made in (0, 10⁻¹⁶ or −10⁻¹⁶),
    # and one question was confirmed in one process and refused in another.
    import itertools
    answers = set()
    for order in itertools.permutations(range(len(makers(t.ExprPool())))):
        p = t.ExprPool()
        x = p.symbol("x", t.Domain.Real)
        C = _terms_made_in_order(p, makers(p), order) + p.rational(1, 3) ** 149
        e = x + p.integer(1) / C if shape == "x + 1/C" else x / C + p.integer(1)
        got = t.limit(e, x, p.integer(1)).value
        if want is not None:
            assert str(got) == str(want), (order, got)
        else:
            with mpmath.workdps(120):
                assert abs(mp_eval(got, {}) - (1 + mpmath.mpf(3) ** 149)) < mpmath.mpf(10) ** -40 * 3 ** 149, (order, got)
        answers.add("value")
    assert answers == {"value"}



# ---------------------------------------------------------------- zeros through principal roots

def _side_number(z, point, side):
    """Z on one side of the point, by mpmath's principal branches: the number it is at
    point + side·10⁻³, 10⁻⁵, 10⁻⁷ at 60 digits where those agree, else None."""
    with mpmath.workdps(60):
        values = [mp_value(z, {"x": mpmath.mpf(point) + side * mpmath.mpf(10) ** -k}) for k in (3, 5, 7)]
        if all(abs(v - values[0]) < mpmath.mpf(10) ** -50 for v in values):
            return values[0]
    return None


def _undefined_at(shape, k):
    """Whether Γ(−2 + K) or log K has no value at the number K."""
    if k is None:
        return False
    if shape == "gamma":
        return abs(mpmath.im(k)) < 1e-40 and abs(mpmath.re(k) - mpmath.nint(mpmath.re(k))) < 1e-40 and mpmath.re(k) < 2.5
    return abs(k) < 1e-40


_ROOT_ZEROS = [
    # 0 for every x on the principal branches
    ("√x·√x − x", lambda p, x: t.sqrt(x) * t.sqrt(x) - x),
    ("(√x)² − x", lambda p, x: t.sqrt(x) ** 2 - x),
    ("(x^(1/3))³ − x", lambda p, x: (x ** p.rational(1, 3)) ** 3 - x),
    ("x^(1/2)·x^(1/2) − x", lambda p, x: x ** p.rational(1, 2) * x ** p.rational(1, 2) - x),
    ("√(2x)·√(8x) − 4x", lambda p, x: t.sqrt(2 * x) * t.sqrt(8 * x) - 4 * x),
    ("(√(1 − x))² + x − 1", lambda p, x: t.sqrt(1 - x) ** 2 + x - 1),
    # 0 for x > 0 and −2 for x < 0 (√(1/x) = −1/√x there)
    ("√x·√(1/x) − 1", lambda p, x: t.sqrt(x) * t.sqrt(1 / x) - 1),
    # 0 for x > 0, 2i·|x|^(3/2) for x < 0
    ("√(x³) − x·√x", lambda p, x: t.sqrt(x ** 3) - x * t.sqrt(x)),
]


@pytest.mark.parametrize("zname, make", _ROOT_ZEROS, ids=[z[0] for z in _ROOT_ZEROS])
def test_zeros_through_principal_roots_make_functions_at_their_poles_undefined(pool, zname, make):
    # x·Γ(−2 + Z) and x·log Z, with Z a number on each side of 0 (or on the whole line) only
    # through the principal branch of its roots, were given the value 0 at 0 from either side.
    # The number Z is on each side is read here from mpmath; where Γ(−2 + Z) or log Z has no value
    # there, the limit from that side, the two-sided limit and the series are refused, naming the
    # part that is not defined; elsewhere the limit is a·f(Z) of the number Z is.
    x = pool.symbol("x", t.Domain.Real)
    z = make(pool, x)
    for shape, f in (("gamma", lambda u: x * t.gamma(-2 + u)), ("log", lambda u: x * t.log(u))):
        e = f(z)
        for point in (0, 1):
            ks = {side: _side_number(z, point, side) for side in (1, -1)}
            for direction, sides in (("+", [1]), ("-", [-1]), (None, [1, -1])):
                undefined = any(_undefined_at(shape, ks[s]) for s in sides)
                if undefined:
                    with pytest.raises(t.LimitError) as info:
                        t.limit(e, x, pool.integer(point), direction)
                    assert "not defined" in str(info.value), (zname, shape, point, direction, str(info.value))
                    continue
                if len({str(ks[s]) for s in sides}) != 1 or ks[sides[0]] is None:
                    continue  # sides that differ, or a Z that is no number there: no table value
                got = t.limit(e, x, pool.integer(point), direction).value
                k = ks[sides[0]]
                with mpmath.workdps(30):
                    want = point * (mpmath.gamma(-2 + k) if shape == "gamma" else mpmath.log(k))
                    assert abs(mp_value(got) - want) < mpmath.mpf(10) ** -20, (zname, shape, point, direction, got)
            if any(_undefined_at(shape, k) for k in ks.values()):
                with pytest.raises(t.SeriesError) as info:
                    t.series(e, x, pool.integer(point), 3)
                assert "not defined" in str(info.value), (zname, shape, point, str(info.value))


_SHIFTED_ROOT_ZEROS = [
    # (name, Z of u, the signs of u where Z is 0): u = ±(x − c) for a c that is no integer, so that
    # the bases' contents (4u = 4x − 4c, u = (1/d)(d·x − …)) have roots that meet only over their
    # prime bases (√2·√(1/2) = 1), and integer powers of u meet roots of u only once the content
    # is taken out of both
    ("√(4u)·√u − 2u", lambda p, u: t.sqrt(4 * u) * t.sqrt(u) - 2 * u, (1, -1)),
    ("√(2u)·√(u/2) − u", lambda p, u: t.sqrt(2 * u) * t.sqrt(u / 2) - u, (1, -1)),
    ("√(3u)·√(12u) − 6u", lambda p, u: t.sqrt(3 * u) * t.sqrt(12 * u) - 6 * u, (1, -1)),
    ("(√(u/5))²·5 − u", lambda p, u: t.sqrt(u / 5) ** 2 * 5 - u, (1, -1)),
    ("√(u³) − u·√u", lambda p, u: t.sqrt(u ** 3) - u * t.sqrt(u), (1,)),
    ("u²·√u − √(u⁵)", lambda p, u: u ** 2 * t.sqrt(u) - t.sqrt(u ** 5), (1,)),
    ("√u/u − √(1/u)", lambda p, u: t.sqrt(u) / u - t.sqrt(1 / u), (1,)),
]


@pytest.mark.parametrize("zname, make, zero_signs", _SHIFTED_ROOT_ZEROS, ids=[z[0] for z in _SHIFTED_ROOT_ZEROS])
@pytest.mark.parametrize("c", [(1, 2), (1, 3), (3, 2), (-2, 7)], ids=["1/2", "1/3", "3/2", "-2/7"])
@pytest.mark.parametrize("orientation", [1, -1], ids=["u=x-c", "u=c-x"])
def test_zeros_through_roots_of_shifted_bases_make_functions_at_their_poles_undefined(pool, zname, make, zero_signs,
                                                                                        c, orientation):
    # Z = 0 on the sides of c where u has the signs given (checked there by mpmath), so log Z,
    # Γ(−2 + Z) and U − U for them are defined nowhere on those sides: x^(log Z − log Z) at 1/2
    # from below was 1, and x·log(√(u³) − u·√u) for u = 1/2 − x was refused below 1/2 without
    # the reason.
    x = pool.symbol("x", t.Domain.Real)
    point = pool.rational(*c)
    z = make(pool, orientation * (x - point))
    mp_point = mpmath.mpf(c[0]) / c[1]
    zero_sides = [orientation * sign for sign in zero_signs]
    for side in zero_sides:
        k = _side_number(z, mp_point, side)
        assert k is not None and abs(k) < 1e-40, (zname, side)
    for e in (x * t.log(z), x * t.gamma(-2 + z), x ** (t.log(z) - t.log(z))):
        for direction, sides in (("+", (1,)), ("-", (-1,)), (None, (1, -1))):
            if not any(s in zero_sides for s in sides):
                continue
            with pytest.raises(t.LimitError) as info:
                t.limit(e, x, point, direction)
            assert "not defined" in str(info.value), (zname, c, direction, str(info.value))
        with pytest.raises(t.SeriesError) as info:
            t.series(e, x, point, 3)
        assert "not defined" in str(info.value), (zname, c, str(info.value))


@pytest.mark.parametrize("seed", [50, 51, 66, 69])
def test_random_functions_at_poles_behind_zeros_through_principal_roots(pool, seed):
    # tests/root_zero_family.py: quantities that are 0 (or another number) on a side of a branch
    # point, or on the whole line, only through the principal branch of their roots, under
    # functions at or off their singular points, at 0, ±1, 1/2 and 2, for real and complex x.
    # Where U at that number has no value on a side asked, the limit and the series are refused
    # naming the part that is not defined; no value is wrong.
    import root_zero_family
    for case in root_zero_family.cases(pool, 30, seed):
        verdict, detail = root_zero_family.judge(case)
        assert verdict != "wrong", detail
        assert case[0] != "undefined" or verdict == "right", detail


def test_closed_constant_questions_get_one_answer_however_asked_and_built():
    # tests/repeat_answer_family.py: questions of the tiny-constant, float-gap and closed-point
    # families asked alone in fresh interpreters, twice over, after heavy calls in their pool, in
    # new pools, and built another way (p·q⁻¹ for p/q, sums and products made in the reverse
    # order): one answer each.
    import repeat_answer_family
    verdicts = list(repeat_answer_family.verdicts(6, 57, alone=3))
    assert all(v == "same" for v, _ in verdicts), [d for v, d in verdicts if v != "same"]


# ---------------------------------------------------------------- points written as closed forms

_INF = "∞"


@pytest.mark.parametrize("name, make, point, direction, want", [
    # tan x at π/2 written atan2(0, −1)/2: −∞ from above, and no two-sided limit
    ("tan x at atan2(0, −1)/2+", lambda p, x: t.tan(x), lambda p: t.atan2(p.integer(0), p.integer(-1)) / 2, "+", "-inf"),
    ("tan x at arg(−1)/2−", lambda p, x: t.tan(x), lambda p: t.arg(p.integer(-1)) / 2, "-", "+inf"),
    ("tan x at acos(−1)/2", lambda p, x: t.tan(x), lambda p: t.acos(p.integer(-1)) / 2, None, None),
    ("sin x/(x − π) at arg(−1)", lambda p, x: t.sin(x) / (x - p.symbol("pi", t.Domain.Real)),
     lambda p: t.arg(p.integer(-1)), None, -1),
    ("sin x/(x − π) at atan2(0, −7/3)", lambda p, x: t.sin(x) / (x - p.symbol("pi", t.Domain.Real)),
     lambda p: t.atan2(p.integer(0), p.rational(-7, 3)), None, -1),
    # log x at 0 written (1 + √2)(√2 − 1) − 1
    ("log x at (1 + √2)(√2 − 1) − 1, from above", lambda p, x: t.log(x),
     lambda p: (1 + t.sqrt(p.integer(2))) * (t.sqrt(p.integer(2)) - 1) - 1, "+", "-inf"),
    # the residues of ψ at −1 (−1) and of Γ at −2 (1/2), the points written −2 + log(−1)/(iπ) and −Γ(3)
    ("(x + 1)·ψ(x) at −2 + log(−1)/(iπ)", lambda p, x: (x + 1) * t.digamma(x),
     lambda p: t.log(p.integer(-1)) / (p.imaginary_unit() * p.symbol("pi", t.Domain.Real)) - 2, None, -1),
    ("(x + 2)·Γ(x) at −Γ(3)", lambda p, x: (x + 2) * t.gamma(x), lambda p: -t.gamma(p.integer(3)), None,
     mpmath.mpf(1) / 2),
    # constants of the expression written as closed forms too
    ("(x − 3)/(x − 3·arg(−1)/π) at 3", lambda p, x: (x - 3) / (x - 3 * t.arg(p.integer(-1)) / p.symbol("pi", t.Domain.Real)),
     lambda p: p.integer(3), None, 1),
    ("(1 − cos(x − π))/(x − atan2(0, −1))² at −i·log(−1)",
     lambda p, x: (1 - t.cos(x - p.symbol("pi", t.Domain.Real))) / (x - t.atan2(p.integer(0), p.integer(-1))) ** 2,
     lambda p: -p.imaginary_unit() * t.log(p.integer(-1)), None, mpmath.mpf(1) / 2),
    ("x·log x at log e − 1, from above", lambda p, x: x * t.log(x), lambda p: t.log(t.exp(p.integer(1))) - 1, "+", 0),
    # numbers of the expression that are 0 written through angles and products of roots of
    # rationals: atan2(1, 1) = π/4, arg(−1) = π, √2·√8 = 4, √3·√12 = 6
    ("1/(x + atan2(1, 1) − π/4) at 0, from above",
     lambda p, x: 1 / (x + t.atan2(p.integer(1), p.integer(1)) - p.symbol("pi", t.Domain.Real) / 4),
     lambda p: p.integer(0), "+", "+inf"),
    ("(x + arg(−1) − π)/x at 0", lambda p, x: (x + t.arg(p.integer(-1)) - p.symbol("pi", t.Domain.Real)) / x,
     lambda p: p.integer(0), None, 1),
    ("(√2·√8 − 4)/x at 0", lambda p, x: (t.sqrt(p.integer(2)) * t.sqrt(p.integer(8)) - 4) / x, lambda p: p.integer(0),
     None, 0),
    ("(√3·√12 − 6 + x²)/x at 0", lambda p, x: (t.sqrt(p.integer(3)) * t.sqrt(p.integer(12)) - 6 + x**2) / x,
     lambda p: p.integer(0), None, 0),
    ("(√(1/2)·√8 − 2 + x)/x at 0", lambda p, x: (t.sqrt(p.rational(1, 2)) * t.sqrt(p.integer(8)) - 2 + x) / x,
     lambda p: p.integer(0), None, 1),
])
def test_a_limit_at_a_point_written_as_a_closed_form_is_the_limit_at_that_number(pool, x, name, make, point,
                                                                                  direction, want):
    # The point is read as the number it is, as integrals read their ends: each of these was
    # refused ("no rule here gives its limit") while the point written plainly got its value.
    # The values are the known ones (signs of the poles, residues, Taylor coefficients); where the
    # two sides differ a two-sided limit is refused as at the plain point.
    e, at = make(pool, x), point(pool)
    if want is None:
        with pytest.raises(t.LimitError) as info:
            t.limit(e, x, at)
        assert "two-sided" in str(info.value) or "pole" in str(info.value), (name, str(info.value))
        return
    got = t.limit(e, x, at, direction).value
    if want in ("+inf", "-inf"):
        assert str(got) == (_INF if want == "+inf" else "(-1 * ∞)"), (name, str(got))
        return
    with mpmath.workdps(30):
        assert abs(mp_value(got) - want) < mpmath.mpf(10) ** -25, (name, str(got))


@pytest.mark.parametrize("seed", [61, 62, 63])
def test_random_limits_and_series_at_points_written_as_closed_forms(seed):
    """tests/closed_point_family.py ("point"): limits from either side or both and series of poles,
    removable points and regular functions of x − c at P, with P (and c) numbers r + s·π written
    through atan2, arg, log(−1), acos, asin, atan, e^(iπ), cos i/cosh 1, Γ(3)/2, log(e²), e^(log 3),
    products of root sums, …: every value agrees with mpmath, and nothing the plain point answers
    is refused at the written one."""
    import closed_point_family
    out = closed_point_family.tally(seed, 30, ("point",))["point"]
    assert not out["wrong"] and not out["refused"], out["wrong"] + out["refused"]


@pytest.mark.parametrize("make", [
    lambda p, pi: p.func("zeta", [p.integer(3)]),
    lambda p, pi: p.func("f", [p.integer(2)]),
    lambda p, pi: p.func("polylog", [p.integer(3), p.rational(1, 2)]),
    lambda p, pi: p.func("hyp2f1", [p.integer(1), p.integer(1), p.integer(2), pi / 4]),
])
def test_an_unknown_function_at_closed_arguments_is_a_constant_of_the_limit(make):
    # U, a function this system knows no values of at closed arguments, is a number of unknown
    # value, as f(a) is for a parameter a: x + U at 1 is 1 + U, x·U at 0 is 0, and x/(x − U) at
    # 0 is 0 where U ≠ 0 (x + ζ(3) at 1 was refused: "no method here decided the limit").
    p = t.ExprPool()
    x, pi = p.symbol("x"), p.symbol("pi", t.Domain.Real)
    U = make(p, pi)
    one, zero = p.integer(1), p.integer(0)
    assert t.simplify(t.limit(x + U, x, one).value - (1 + U)).value == zero
    assert t.limit(x * U, x, zero).value == zero
    assert t.simplify(t.limit(t.sin(x) / x + U, x, zero).value - (1 + U)).value == zero
    r = t.limit(x / (x - U), x, zero)
    assert r.value == zero
    assert [c for s in r.steps for c in s["side_conditions"]] == [f"{U} ≠ 0"]


# Sums over the roots of a polynomial at ±∞: Σ c(ρ)·log(g(x, ρ)) grows like S·deg g·log|x| with
# S = Σ c(ρ), and differs from that by o(1) when the leading coefficient of g is positive at that
# end. The antiderivatives of random rational functions over irreducible denominators whose
# roots are not written out hold such sums; the limit of F − S·log x at +∞ is checked against F
# itself far out (the rest is O(1/x)).
def _root_sum_antiderivatives(seed, count):
    import flint
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        n = rng.randint(3, 7)
        d = flint.fmpz_poly([rng.randint(-5, 5) for _ in range(n)] + [1])
        if len(d.factor()[1]) != 1 or d.factor()[1][0][1] != 1:
            continue
        top = rng.choice([n - 1, n - 2])
        num = [rng.randint(-4, 4) for _ in range(top)] + [rng.choice([-3, -1, 1, 2])]
        out.append((num, [int(c) for c in d.coeffs()]))
    return out


@pytest.mark.parametrize("seed", [5, 6])
def test_root_sums_at_infinity_by_their_logarithmic_growth(seed):
    from mp_eval import mp_value
    import conjugate_root_family
    pool = t.ExprPool()
    x = pool.symbol("x")
    inf = pool.pos_infinity()
    for num, den in _root_sum_antiderivatives(seed, 4):
        f = sum((c * x**i for i, c in enumerate(num) if c), pool.integer(0)) / sum(
            (c * x**i for i, c in enumerate(den) if c), pool.integer(0))
        F = t.integrate(f, x).value
        # the residues add up to lc(N)/lc(D) when deg N = deg D − 1, to 0 otherwise
        S = Fraction(num[-1], den[-1]) if len(num) == len(den) - 1 else Fraction(0)
        G = F - pool.rational(S.numerator, S.denominator) * t.log(x)
        got = t.limit(G, x, inf).value
        with mpmath.workdps(60):
            far = mpmath.mpf(10) ** 45
            want = conjugate_root_family.answer_value(G, {"x": far})
            assert abs(conjugate_root_family.answer_value(got) - mpmath.re(want)) < mpmath.mpf(10) ** -30, (f, F, got)
        if S != 0:
            assert t.limit(F, x, inf).value == (inf if S > 0 else -inf), (f, F)


def test_root_sums_at_minus_infinity_are_refused_where_the_cut_decides(pool, x):
    # x + 8ρ tends to −∞ for every root ρ of ρ⁸ + 2⁻²⁴: whether each logarithm approaches its cut
    # from above or below depends on Im ρ, which the root sum does not write
    F = t.integrate(1 / (x**8 + 1), x).value
    assert "root_sum" in repr(F.node()[0]) or F.node()[0] == "root_sum"
    assert t.limit(F, x, pool.pos_infinity()).value == pool.integer(0)
    with pytest.raises(t.LimitError) as info:
        t.limit(F, x, -pool.pos_infinity())
    assert "0^-1" not in str(info.value)
    with pytest.raises(t.LimitError) as info:
        t.limit(t.exp(F), x, pool.pos_infinity())
    assert "0^-1" not in str(info.value)


def test_a_point_and_an_expression_that_spell_a_power_of_pi_differently(pool, x):
    # Γ(3/2) = √π/2, Γ(5/2) = 3√π/4, Γ(−1/2) = −2√π and π^(1/2) = √π: the point and the
    # expression name the same number, and the removable singularity there has its value.
    pi, h = pool.symbol("pi", t.Domain.Real), pool.rational(1, 2)
    cases = [
        ((x**2 - pi / 4) / (x - t.sqrt(pi) / 2), t.gamma(3 * h), lambda: mpmath.sqrt(mpmath.pi)),
        (t.sin(x - 3 * t.sqrt(pi) / 4) / (x - t.gamma(5 * h)), t.gamma(5 * h), lambda: mpmath.mpf(1)),
        ((x - t.gamma(-h)) / (x + 2 * t.sqrt(pi)), -2 * pi**h, lambda: mpmath.mpf(1)),
        (t.sqrt(pi) * x, pi**h, lambda: +mpmath.pi),
        ((x**2 - pi) / (x - pi**h), t.sqrt(pi), lambda: 2 * mpmath.sqrt(mpmath.pi)),
        ((x - t.gamma(h)) / (x**2 - pi), t.sqrt(pi), lambda: 1 / (2 * mpmath.sqrt(mpmath.pi))),
        ((x**3 - pi ** pool.rational(3, 2)) / (x - t.sqrt(pi)), t.gamma(h), lambda: 3 * mpmath.pi),
    ]
    with mpmath.workdps(30):
        for e, point, want in cases:
            got = mp_eval(t.limit(e, x, point).value)
            assert abs(got - want()) < mpmath.mpf(10) ** -25, (e, point, got)


@pytest.mark.parametrize("seed", [73, 74])
def test_random_points_that_are_powers_of_pi_in_other_spellings(seed):
    out = pi_power_point_family.tally(seed, 30)
    assert not out["wrong"], out["wrong"]
    assert not out["refused"], out["refused"]
