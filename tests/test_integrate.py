"""integrate, integrate_definite, experimental.integrate_parallel_risch and ParallelRischResult.

Antiderivatives are checked by differentiating them numerically in mpmath (an independent
evaluator built from the expression tree), definite values against mpmath quadrature.
"""
import math
import random
import re
import time
from fractions import Fraction

import mpmath
import pytest

import talvoro as t
import mp_eval
from mp_eval import mp_value
from judges import quad_split
import defint_param_family
import moving_end_pole_family
import param_integral_family
import param_pole_family
import rational_pole_family
import shifted_pole_family
import closed_form_end_family
import closed_constant_rational_family
import closed_parameter_pole_family
import conjugate_root_family
import constant_argument_family
import singular_point_family
import singular_table_family
import window_family
import transcendental_ray_family
import budgets
from stopwatch import CHILD_PATH
from test_budget import TIMED_CHILD_HEAD, child_output, needs_address_space_limit
from talvoro import experimental as ex

mpmath.mp.dps = 30


def to_mp(e, env):
    """The value of a talvoro expression in mpmath, the symbols bound by `env` (name -> value)."""
    return mp_value(e, env)


def _integrand_at(f, env):
    """f as a function of x for a quadrature, the parameters bound by `env`: the value to_mp gives,
    with the parts free of x evaluated once."""
    return defint_param_family.compile_mp_at(f, "x", env)


def check_antiderivative(F, f, points=(0.37, 0.91, 1.42, 2.17, 2.81)):
    """dF/dx = f at real points where f is finite and real."""
    checked = 0
    for p in points:
        try:
            want = to_mp(f, {"x": mpmath.mpf(p), "y": mpmath.mpf("1.7")})
        except (ZeroDivisionError, ValueError):
            continue
        if not mpmath.isfinite(want) or abs(mpmath.im(want)) > 1e-20:
            continue
        got = mpmath.diff(lambda s: to_mp(F, {"x": s, "y": mpmath.mpf("1.7")}), mpmath.mpf(p))
        assert abs(got - want) <= 1e-12 * (abs(want) + 1), (p, got, want)
        checked += 1
    assert checked >= 2


@pytest.fixture
def x(pool):
    return pool.symbol("x")


def _cases(P, x):
    s, c, e, lg = t.sin, t.cos, t.exp, t.log
    one = P.integer(1)
    return {
        "power": (x**5, "int_power_rule"),
        "big power": (x ** (2**63 - 1), "int_power_rule"),
        "reciprocal": (one / x, "log_rule"),
        "linear reciprocal": (one / (2 * x + 1), "int_linear_inv"),
        "constant": (P.symbol("y"), "int_constant_rule"),
        "exp linear": (e(3 * x), "int_exp_linear"),
        "x exp": (x * e(x), "int_x_exp"),
        "log": (lg(x), "int_log"),
        "atan": (t.atan(x), "int_inverse_trig_ibp"),
        "poly trig": (x**2 * s(3 * x + 1), "int_poly_trig_ibp"),
        "exp trig": (e(2 * x) * c(3 * x), "int_exp_trig_ibp"),
        "sec squared": (one / c(2 * x) ** 2, None),
        "tan squared": (t.tan(x) ** 2, "int_trig_reciprocal_sq"),
        "sin squared": (s(x) ** 2, "int_trig_linearize"),
        "sin cos product": (s(2 * x) * c(3 * x), "int_trig_linearize"),
        "csc cubed": (one / s(x) ** 3, "int_reciprocal_trig_power"),
        # the tangent half-angle substitution: rational in t = tan(x/2), arctangents mapped back
        "half angle cos": (one / (2 + c(x)), "int_weierstrass_trig"),
        "half angle sin": (one / (5 - 3 * s(x)), "int_weierstrass_trig"),
        "half angle quotient": (c(x) / (2 + c(x)), "int_weierstrass_trig"),
        "log derivative": (lg(x) ** 2 / x, "risch_log_deriv_poly"),  # the Risch tower route goes first
        "log log": (one / (x * lg(x)), "log_derivative_rule"),
        "u substitution": (2 * x * c(x**2), "u_substitution"),
        "exp quotient": (e(x) / (1 + e(x)), "u_substitution"),
        "by parts log": (x * lg(x), None),
        "by parts exp": (x**2 * e(x), None),
        "by parts cyclic": (x * c(x) * e(x), "int_by_parts"),
        "li": (one / lg(2 * x + 1), "special_function_integral"),
        "Ei": (e(x) / x, "special_function_integral"),
        "Si shifted": (s(2 * x + 4) / (x + 2), "special_function_integral"),
        "Ci reduction": (c(x) / x**2, "special_function_integral"),
        "erf": (e(-(x**2)), "special_function_integral"),
        "gaussian moment": (x**2 * e(-(x**2)), "special_function_integral"),
        "fresnel": (s(-3 * x**2), "special_function_integral"),
        "dilog": (lg(x) / (x + 1), "risch_log_ibp"),  # by parts over log(x), dilog from the engine
        # e^x·(x² + 1)/(x + 1)² is now the exponential Risch equation's; exp(x + exp(x)) stays Norman's
        "risch norman": (e(x + e(x)), "risch_norman"),
        "risch exp rational": (e(x) * (x**2 + 1) / (x + 1) ** 2, "risch_exp_rde_rational"),
    }


def test_antiderivatives_differentiate_back(pool, x):
    for name, (f, rule) in _cases(pool, x).items():
        if name == "big power":
            continue
        r = t.integrate(f, x)
        check_antiderivative(r.value, f)
        if rule is not None:
            assert rule in [st["rule"] for st in r.steps], (name, [st["rule"] for st in r.steps])


def test_odd_powers_of_sines_and_cosines_with_a_trigonometric_divisor(pool, x):
    """Seeded random c·sin^m(u)·cos^n(u)·tan^k(u) with u = a·x + b, one of the total powers of
    sine and cosine odd and a sine, cosine or tangent in a divisor (tan x·sin x = sin²x/cos x,
    which variation of parameters meets for y″ + y = tan x): each integrates, by the substitution
    of the function whose power is even, and its antiderivative differentiates back."""
    rng = random.Random(9810)
    for _ in range(40):
        a = pool.rational(rng.choice([1, 2, 3, -1, -2]), rng.choice([1, 1, 2, 3]))
        b = pool.rational(rng.randrange(-3, 4), rng.choice([1, 2, 5]))
        u = a * x + b
        while True:
            m, n, k = rng.randrange(-4, 6), rng.randrange(-5, 6), rng.randrange(-2, 3)
            sm, sn = m + k, n - k
            if (sm % 2 or sn % 2) and (sm < 0 or sn < 0):
                break
        f = pool.rational(rng.randrange(1, 7), rng.randrange(1, 4))
        for g, p in ((t.sin(u), m), (t.cos(u), n), (t.tan(u), k)):
            if p:
                f = f * g**p
        r = t.integrate(f, x)
        check_antiderivative(r.value, f, points=(0.13, 0.29, 0.41, 0.57, 0.66))
    for f in (t.tan(x) * t.sin(x), t.sin(x) ** 2 / t.cos(x), t.cos(x) ** 2 / t.sin(x), t.sin(x) ** 9):
        r = t.integrate(f, x)
        check_antiderivative(r.value, f)
        assert "int_trig_odd_power" in [st["rule"] for st in r.steps], (str(f), r.steps)


@pytest.mark.parametrize("base, k, monomial", [
    ("3x + 2", 12, "x^5"), ("3x + 2", 30, "-2x^9/7"), ("x - 1/2", 20, "x^3/5"), ("x^2 + 1", 8, "4x^2"),
])
def test_powers_times_monomials_under_exponentials_differentiate_back(pool, x, base, k, monomial):
    # A monomial c·x^j times a polynomial power is formed as the power shifted by j and scaled by
    # c in the conversion to rational functions of the exponential Risch equation.
    q = pool.rational
    b = {"3x + 2": 3 * x + 2, "x - 1/2": x - q(1, 2), "x^2 + 1": x**2 + 1}[base]
    m = {"x^5": x**5, "-2x^9/7": q(-2, 7) * x**9, "x^3/5": x**3 / 5, "4x^2": 4 * x**2}[monomial]
    f = b**k * m * t.exp(x)
    # (the terms of the antiderivative cancel to about 20 digits at these points)
    with mpmath.workdps(60):
        check_antiderivative(t.integrate(f, x).value, f)


def test_polynomials_as_written_times_exponentials_differentiate_back(pool, x):
    """Seeded random c·(x + r)^N·(s·x + u)^M·e^(a·x + b), the powers unexpanded, with N up to 512
    (past the degree 511 at which the exponential Risch equation's rational route stops, where
    integration by parts went term by term through the expansion and its answer grew with N²), r,
    s, u and b rational or a parameter, a rational, a parameter or π: each integrates, and the
    antiderivative differentiates back at high precision (its terms cancel by hundreds of
    digits)."""
    rng = random.Random(9812)
    q = pool.rational
    c_, p_ = pool.symbol("c"), pool.symbol("p")
    env = {"c": mpmath.mpf("0.7"), "p": mpmath.mpf("-1.3")}
    pi = pool.symbol("pi", t.Domain.Real)
    for case in range(24):
        n = rng.choice([1, 2, 7, 40, 150]) if case % 8 else rng.choice([510, 511, 512])
        m = rng.choice([0, 0, 1, 3])
        r = rng.choice([q(rng.randrange(-5, 6), rng.randrange(1, 4)), c_])
        s_, u = q(rng.choice([1, 2, -3]), rng.choice([1, 2])), q(rng.randrange(-3, 4), 1)
        a = rng.choice([q(rng.choice([1, 2, -1, -5]), rng.choice([1, 3])), p_, pi])
        b = rng.choice([pool.integer(0), q(1, 2), c_])
        f = q(rng.randrange(1, 9), rng.randrange(1, 5)) * (x + r) ** n * (s_ * x + u) ** m * t.exp(a * x + b)
        F = t.integrate(f, x).value
        points = (0.21,) if n > 200 else (0.37, 0.91, 1.42)
        with mpmath.workdps(60 + 3 * (n + m)):
            for v in points:
                at = {**env, "x": mpmath.mpf(v)}
                want = to_mp(f, at)
                got = mpmath.diff(lambda z: to_mp(F, {**env, "x": z}), mpmath.mpf(v))
                assert abs(got - want) <= mpmath.mpf(10) ** -30 * abs(want), (n, m, str(f)[:200], v)


def test_high_powers_times_exponentials_differentiate_back_exactly(pool, x):
    """Seeded random c·(x + r)^N·e^(b·x) with N from 300 to 1000 and rational c, r, b: the
    derivative of the antiderivative is e^(b·x)·R(x) with R rational in x, and e^(b·x) is
    transcendental over Q(x), so F′ = f asks R = c·(x + r)^N. R is read off by writing 1 for the
    exponential, and compared with c·(u + r)^N exactly at a random rational point u."""
    rng = random.Random(9813)
    q = lambda v: pool.rational(v.numerator, v.denominator)
    for _ in range(8):
        n = rng.randrange(300, 1001)
        c, r, b = (Fraction(rng.choice([-1, 1]) * rng.randrange(1, 9), rng.randrange(1, 5)) for _ in range(3))
        u = Fraction(rng.randrange(-7, 8), rng.randrange(1, 9))
        e = t.simplify(t.exp(q(b) * x)).value
        F = t.integrate(q(c) * (x + q(r)) ** n * e, x).value
        d = t.diff(F, x)
        d = d.value if hasattr(d, "value") else d
        rest = t.simplify(t.subs(d, {e: pool.integer(1)})).value
        assert t.simplify(t.subs(rest, {x: q(u)})).value == q(c * (u + r) ** n), (n, c, r, b, u)


# Powers of high degree: the antiderivative's coefficients pass the range of a double (150! is
# about 2^873) and its terms cancel at the sample points, so the check of the antiderivative
# cannot judge it in doubles; these were refused after seconds to minutes ("irreducible product").
@pytest.mark.parametrize("name", ["(x + 1)^150 e^x", "(x + 3)^120 sin x", "(2x - 1)^100 cos 3x"])
def test_high_powers_times_elementary_factors_differentiate_back(pool, x, name):
    f = {"(x + 1)^150 e^x": (x + 1) ** 150 * t.exp(x), "(x + 3)^120 sin x": (x + 3) ** 120 * t.sin(x),
         "(2x - 1)^100 cos 3x": (2 * x - 1) ** 100 * t.cos(3 * x)}[name]
    with mpmath.workdps(700):
        check_antiderivative(t.integrate(f, x).value, f)


def test_a_rational_power_past_the_exact_check_integrates(pool, x):
    # (x + 1)^4800/(x + 2)²: a polynomial of degree 4 798 with coefficients near 2^4800 plus a
    # logarithm, beyond the size at which the difference F' − f is cancelled exactly.
    f = (x + 1) ** 4800 / (x + 2) ** 2
    v = to_mp(t.integrate_definite(f, x, pool.integer(0), pool.integer(1)).value, {})
    with mpmath.workdps(40):
        want = mpmath.quad(lambda s: (s + 1) ** 4800 / (s + 2) ** 2, [0, 0.9, 0.99, 1])
    assert abs(v - want) <= mpmath.mpf(10) ** -20 * abs(want)


# Integrands with free parameters: a polynomial factor whose coefficients hold a parameter is a
# polynomial for integration by parts, and the sign of a parameter in an exponent does not change
# the answer. Each antiderivative is differentiated back in mpmath at several parameter values.
PARAMETRIC_CASES = [
    ("(x + a)^2 e^-x", lambda x, a, b, I: (x + a) ** 2 * t.exp(-x)),
    ("(x/b)^2 e^-x", lambda x, a, b, I: (x / b) ** 2 * t.exp(-x)),
    ("(x + a)^3 e^2x", lambda x, a, b, I: (x + a) ** 3 * t.exp(2 * x)),
    ("x^2 e^-ax", lambda x, a, b, I: x**2 * t.exp(-a * x)),
    ("x^2 e^ax", lambda x, a, b, I: x**2 * t.exp(a * x)),
    ("x^3 e^-bx", lambda x, a, b, I: x**3 * t.exp(-b * x)),
    ("x e^-(x-a)/b", lambda x, a, b, I: x * t.exp(-(x - a) / b)),
    ("(x - a)^2 e^-x/b", lambda x, a, b, I: (x - a) ** 2 * t.exp(-x / b)),
    ("b x^2 e^-ax", lambda x, a, b, I: b * x**2 * t.exp(-a * x)),
    ("x e^-2ix", lambda x, a, b, I: x * t.exp(-2 * I * x)),
    ("(x + a) e^ix", lambda x, a, b, I: (x + a) * t.exp(I * x)),
]


@pytest.mark.parametrize("name,build", PARAMETRIC_CASES, ids=[c[0] for c in PARAMETRIC_CASES])
def test_parametric_antiderivatives_differentiate_back(pool, x, name, build):
    a, b = pool.symbol("a"), pool.symbol("b")
    f = build(x, a, b, pool.imaginary_unit())
    F = t.integrate(f, x).value
    for av, bv in [("0.7", "1.3"), ("-1.9", "0.45"), ("2.6", "-2.2")]:
        for xv in ("0.31", "1.7", "-2.4"):
            env = {"a": mpmath.mpf(av), "b": mpmath.mpf(bv)}
            want = to_mp(f, {**env, "x": mpmath.mpf(xv)})
            got = mpmath.diff(lambda s: to_mp(F, {**env, "x": s}), mpmath.mpf(xv))
            assert abs(got - want) <= 1e-15 * (abs(want) + 1), (name, av, bv, xv, got, want)


CONSTANT_FACTOR_CASES = [
    ("a/(x^2+1)", lambda P, x, a, b: a / (x**2 + 1)),
    ("sqrt3/(x^2+1)", lambda P, x, a, b: t.sqrt(P.integer(3)) / (x**2 + 1)),
    ("pi (a+b)/(x^3+8)", lambda P, x, a, b: P.symbol("pi") * (a + b) / (x**3 + 8)),
    ("a sqrt2 x/(x^4+4)", lambda P, x, a, b: a * t.sqrt(P.integer(2)) * x / (x**4 + 4)),
]


@pytest.mark.parametrize("name,build", CONSTANT_FACTOR_CASES, ids=[c[0] for c in CONSTANT_FACTOR_CASES])
def test_a_constant_factor_leaves_the_rest_to_the_whole_chain(pool, x, name, build):
    # A parameter or an irrational constant in front of a rational function over Q: the rest of
    # the product goes through the whole chain (the rational route), and the factor multiplies.
    a, b = pool.symbol("a"), pool.symbol("b")
    f = build(pool, x, a, b)
    r = t.integrate(f, x)
    assert "int_constant_multiple_rule" in [s["rule"] for s in r.steps], name
    for av, bv in [("0.7", "1.3"), ("-1.9", "0.45")]:
        for xv in ("0.31", "1.7", "-2.4"):
            env = {"a": mpmath.mpf(av), "b": mpmath.mpf(bv)}
            want = to_mp(f, {**env, "x": mpmath.mpf(xv)})
            got = mpmath.diff(lambda s: to_mp(r.value, {**env, "x": s}), mpmath.mpf(xv))
            assert abs(got - want) <= 1e-15 * (abs(want) + 1), (name, av, bv, xv, got, want)
    assert t.integrate(pool.symbol("a") / (x**2 + 1), x).value == a * t.atan(x)


SUM_BY_TERMS_CASES = [
    ("1/x + cot x", lambda P, x: 1 / x + t.cos(x) / t.sin(x)),
    ("x - cot x", lambda P, x: x - t.cos(x) / t.sin(x)),
    ("exp x + cot x + 1/(x^2+1)", lambda P, x: t.exp(x) + t.cos(x) / t.sin(x) + 1 / (x**2 + 1)),
]


@pytest.mark.parametrize("name,build", SUM_BY_TERMS_CASES, ids=[c[0] for c in SUM_BY_TERMS_CASES])
def test_a_sum_whose_terms_need_different_strategies(pool, x, name, build):
    # cot x needs the logarithmic-derivative rule, the other terms the table or the rational
    # route: the sum is integrated term by term through the whole chain.
    f = build(pool, x)
    check_antiderivative(t.integrate(f, x).value, f)


def test_power_rule_forms_the_successor_exactly(pool, x):
    r = t.integrate(x ** (2**63 - 1), x)
    assert r.value.display_unicode() == (x ** (2**63) * pool.rational(1, 2**63)).display_unicode()


def test_verification_record_of_an_integral(pool, x):
    r = t.integrate(x**2, x)
    assert r.verification["status"] == "exactly_verified"
    assert r.verification["evidence"] == "antiderivative_derivative_identity"
    r = t.integrate(t.sin(x) ** 2, x)
    assert r.verification["status"] in ("exactly_verified", "numerically_checked")


def test_decline_and_nonelementary_texts(pool, x):
    y = pool.symbol("y")
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(y**y * t.tanh(x) * t.sin(x * x * x), x)
    assert info.value.code == "E-INT-001"
    assert str(info.value).startswith("[E-INT-001] integrate: not implemented: ")
    assert info.value.remediation.startswith("only power, linearity")
    # exp(x^2) has no elementary antiderivative and no special-function form here
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(t.exp(x**2) / (x + 1), x)
    assert info.value.code in ("E-INT-001", "E-INT-004")


def test_branch_check_refuses_a_wrong_branch(pool, x):
    # ∫ 1/x = log(x) is real only for x > 0; the integrand is real everywhere, so no branch
    # check runs and the answer stands.
    assert t.integrate(1 / x, x).value.display_unicode() == "ln(x)"


def test_cancellation_raises_budget_error(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.integrate(x**2, x)
        assert info.value.code == "E-BUDGET-003"
        assert str(info.value).startswith("[E-BUDGET-003] integrate: ")
        with pytest.raises(t.BudgetExceededError):
            ex.integrate_parallel_risch(1 / x, x)
    finally:
        t.clear_cancel()


def test_step_budget_stops_a_long_reduction(pool, x):
    # sin(x)·x^(−10⁶) reduces one power per step: the budget stops it with an exception, never a
    # stack overflow.
    f = t.sin(x) * x ** (-(10**6))
    t.push_budget(max_steps=2000)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.integrate(f, x)
        assert info.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()


def test_cancel_from_a_second_thread(pool, x):
    f = t.sin(x) * x ** (-(10**6))
    error = budgets.cancelled_from_another_thread(lambda: t.integrate(f, x), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


def _deep_value(e, at, done):
    """The value of an expression of sums, products, powers, sin, cos, Si and Ci at x = `at`, in
    floating point, by an explicit post-order walk over its DAG: a chain tens of thousands of
    levels deep is past the interpreter's recursion limit for mp_value. `done` holds the values
    of the nodes already met (at the same point), which the walk extends."""
    funcs = {"sin": math.sin, "cos": math.cos, "Si": lambda v: float(mpmath.si(v)), "Ci": lambda v: float(mpmath.ci(v))}
    stack = [e]
    while stack:
        top = stack[-1]
        if top in done:
            stack.pop()
            continue
        node = top.node()
        tag = node[0]
        kids = node[1] if tag in ("add", "mul") else [node[1], node[2]] if tag == "pow" else node[2] if tag == "func" else []
        pending = [k for k in kids if k not in done]
        if pending:
            stack.extend(pending)
            continue
        stack.pop()
        vals = [done[k] for k in kids]
        if tag == "add":
            done[top] = math.fsum(vals)
        elif tag == "mul":
            done[top] = math.prod(vals)
        elif tag == "pow":
            done[top] = vals[0] ** vals[1]
        elif tag == "func":
            done[top] = funcs[node[1]](*vals)
        elif tag == "symbol":
            done[top] = at
        else:
            done[top] = float(mp_value(top))
    return done[e]


def _sine_reduction_chain(pool, x, n):
    """∫ sin(x)·x^(−n) dx written out by the reduction formulas, n levels deep:
    ∫ sin·x^(−m) = −sin·x^(1−m)/(m − 1) + ∫ cos·x^(1−m)/(m − 1),
    ∫ cos·x^(−m) = −cos·x^(1−m)/(m − 1) − ∫ sin·x^(1−m)/(m − 1), down to Si(x) or Ci(x)."""
    sine_at = lambda m: (n - m) % 2 == 0  # noqa: E731 - the level whose integrand holds sin
    acc = pool.func("Si" if sine_at(1) else "Ci", [x])
    for m in range(2, n + 1):
        h = pool.rational(1, m - 1)
        trig = t.sin(x) if sine_at(m) else t.cos(x)
        acc = -h * trig * x ** (1 - m) + (h if sine_at(m) else -h) * acc
    return acc


@pytest.mark.serial
def test_simplifying_a_reduction_formula_written_out_deep_stops_at_its_budget(pool, x):
    # The reduction formula of ∫ sin(x)·x^(−n) dx written out 30 000 levels deep, as the
    # special-function step of the integrator writes it. Each level's log of rewrites was moved
    # into its parent's, once per level above it: quadratic in the depth and no checkpoint, so
    # after a stop the unwinding ran on (3.6 s of work under a budget of 0.9 s; the integral of
    # sin(x)·x^(−10⁶) kept working for minutes past a budget of 20 s). Under a fifth of its own
    # time here the simplification stops within the bound, and the part it reached keeps the
    # value of the chain.
    chain = _sine_reduction_chain(pool, x, 30000)
    values = {}
    want = _deep_value(chain, 1.3, values)
    full = budgets.outcome_under(lambda: t.simplify(chain), measured=True)
    budget_ms = budgets.MEASURED_SHARE * 1000 * full.busy
    got = budgets.outcome_under(lambda: t.simplify(chain), measured=True, wall_ms=budget_ms)
    assert got.busy < budgets.stop_bound(budget_ms), (got.busy, budget_ms, full.busy)
    assert got.answered, got.outcome
    assert abs(_deep_value(got.value.value, 1.3, values) - want) <= 1e-9 * abs(want), want



@pytest.mark.serial
def test_parallel_simplification_of_a_deep_reduction_formula_stops_at_its_budget(pool, x):
    # The fork-join simplifier on the same chain, 20 000 levels deep: each level's log was moved
    # into its parent's, quadratic in the depth with no checkpoint in between (7 s of work under
    # a budget of 0.65 s). Under a fifth of its own time here it stops within the bound, and its
    # answer keeps the value of the chain.
    chain = _sine_reduction_chain(pool, x, 20000)
    values = {}
    want = _deep_value(chain, 1.3, values)
    full = budgets.outcome_under(lambda: t.simplify_par(chain), measured=True)
    assert full.answered, full.outcome
    assert abs(_deep_value(full.value.value, 1.3, values) - want) <= 1e-9 * abs(want), want
    budget_ms = budgets.MEASURED_SHARE * 1000 * full.busy
    got = budgets.outcome_under(lambda: t.simplify_par(chain), measured=True, wall_ms=budget_ms)
    assert got.busy < budgets.stop_bound(budget_ms), (got.busy, budget_ms, full.busy)
    assert got.answered, got.outcome
    assert abs(_deep_value(got.value.value, 1.3, values) - want) <= 1e-9 * abs(want), want


def test_argument_errors(pool, x):
    other = t.ExprPool().symbol("z")
    with pytest.raises(t.PoolError):
        t.integrate(x, other)
    with pytest.raises(t.PoolError) as info:
        t.integrate_definite(x, x, pool.integer(0), other)
    assert "upper" in str(info.value)
    with pytest.raises(TypeError):
        t.integrate(x, 1)
    with pytest.raises(TypeError):
        t.integrate_definite(x, x, 0, 1)
    deep = x
    for _ in range(2100):
        deep = t.sin(deep)
    with pytest.raises(t.DepthLimitError):
        t.integrate(deep, x)
    with pytest.raises(t.DepthLimitError):
        t.integrate_definite(x, x, pool.integer(0), deep)
    # only expr is depth-checked by integrate: a deep var is no depth error
    try:
        t.integrate(x, deep)
    except t.DepthLimitError:
        pytest.fail("integrate checked the depth of var")
    except t.TalvoroError:
        pass


@pytest.mark.parametrize("make_var", [
    lambda P, x: P.integer(0),
    lambda P, x: P.rational(1, 2),
    lambda P, x: x + 1,
    lambda P, x: t.sin(x),
    lambda P, x: P.lt(x, P.symbol("y")),
])
def test_a_variable_that_is_not_a_symbol_is_refused(pool, x, make_var):
    v = make_var(pool, x)
    zero, one = pool.integer(0), pool.integer(1)
    for call in (lambda: t.integrate(x**2, v), lambda: t.integrate_definite(x**2, v, zero, one)):
        with pytest.raises(t.IntegrationError) as info:
            call()
        assert info.value.code == "E-INT-001"
        assert "the variable of integration must be a symbol" in str(info.value)


@pytest.mark.parametrize("make", [
    lambda P, x, y: P.lt(x, y),
    lambda P, x, y: P.pred_and([P.lt(x, y), P.gt(x, P.integer(0))]),
    lambda P, x, y: P.pred_true(),
    lambda P, x, y: x * P.lt(x, y),
    lambda P, x, y: t.sin(P.ge(x, y)) + x,
    lambda P, x, y: P.forall(y, P.lt(x, y)),
])
def test_a_truth_valued_integrand_is_refused(pool, x, make):
    y = pool.symbol("y")
    f = make(pool, x, y)
    zero, one = pool.integer(0), pool.integer(1)
    for call in (lambda: t.integrate(f, x), lambda: t.integrate_definite(f, x, zero, one)):
        with pytest.raises(t.IntegrationError) as info:
            call()
        assert info.value.code == "E-INT-001"
        assert "truth value" in str(info.value)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(x, x, zero, f)
    assert "the upper bound" in str(info.value) and "truth value" in str(info.value)


def test_a_piecewise_integrand_is_not_a_truth_value(pool, x):
    # The conditions of a piecewise function are truth values by design; its values are numbers.
    f = t.piecewise([(pool.lt(x, pool.integer(0)), -x)], x)
    try:
        t.integrate(f, x)
    except t.IntegrationError as e:
        assert "truth value" not in str(e)


# ---------------------------------------------------------------- definite integrals


def test_definite_values_against_quadrature(pool, x):
    inf = pool.pos_infinity()
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    cases = [
        (1 / (x**2 + 1), -inf, inf, mpmath.pi),
        (1 / (x**2 + x + 1), -inf, inf, 2 * mpmath.pi / mpmath.sqrt(3)),
        (1 / (x**4 + 1), -inf, inf, mpmath.pi / mpmath.sqrt(2)),
        (1 / (x**4 + 2), -inf, inf, mpmath.quad(lambda s: 1 / (s**4 + 2), [-mpmath.inf, mpmath.inf])),
        (1 / (x**2 + 1) ** 3, -inf, inf, 3 * mpmath.pi / 8),
        (1 / (x**6 + 1), -inf, inf, 2 * mpmath.pi / 3),
        (x**2 / (x**4 + 3 * x**2 + 2), -inf, inf, mpmath.quad(lambda s: s**2 / (s**4 + 3 * s**2 + 2), [-mpmath.inf, mpmath.inf])),
        (x / (x**2 + 1) ** 2, -inf, inf, 0),
        (x**2, zero, one, mpmath.mpf(1) / 3),
        (x * t.exp(x), zero, one, 1),
        (t.exp(-x), zero, inf, 1),
        (t.sin(x), zero, two, 1 - mpmath.cos(2)),
        (1 / (x + 1), zero, one, mpmath.log(2)),
        # No elementary antiderivative, but a sum of Gaussian moments once expanded.
        ((1 + 2 * x) ** 2 * t.exp(-(x**2) / two), -inf, inf, 5 * mpmath.sqrt(2 * mpmath.pi)),
        ((x**2 - 3 * x + 1) * t.exp(-(x**2)), zero, inf,
         mpmath.quad(lambda s: (s**2 - 3 * s + 1) * mpmath.exp(-(s**2)), [0, mpmath.inf])),
    ]
    for f, a, b, want in cases:
        r = t.integrate_definite(f, x, a, b)
        got = to_mp(r.value, {})
        assert abs(got - want) <= 1e-12 * (abs(want) + 1), (f, got, want)
    r = t.integrate_definite(1 / (x**2 + 1), x, -inf, inf)
    assert [st["rule"] for st in r.steps] == ["residue_theorem"]


def test_definite_refusals(pool, x):
    inf = pool.pos_infinity()
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / x, x, zero, one)
    assert "divergent integral: the integrand has a pole at x = 0, an end of the interval of integration [0, 1]" in \
        str(info.value)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(t.tan(x), x, zero, two)
    assert "the integrand blows up at x ≈ 1.57079" in str(info.value)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / (x + 1), x, -inf, inf)
    assert "divergent integral: ∫_{-∞}^{∞} of a rational function converges only when" in str(info.value)
    assert "deg = 1 and 0" in str(info.value) and "x^(-1)" in str(info.value)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / (x**2 - 1), x, -inf, inf)
    assert "divergent integral: the denominator has a real root (isolated in [" in str(info.value)
    assert " and 1 more)" in str(info.value)
    # The spectral route declines (irrational Hurwitz factor); the fundamental theorem then takes
    # the antiderivative's limits, a sum of arctangents, term by term:
    # 1/((a+1)(a+2)(a+3)) = ½/(a+1) − 1/(a+2) + ½/(a+3) with a = x² gives π(½ − 1/√2 + 1/(2√3)).
    r = t.integrate_definite(1 / ((x**2 + 1) * (x**2 + 2) * (x**2 + 3)), x, -inf, inf)
    want = math.pi * (0.5 - 1 / math.sqrt(2) + 1 / (2 * math.sqrt(3)))
    assert t.evaluate(r.value, {}, mode="f64").value == pytest.approx(want, rel=1e-14)


def test_parametric_pole_is_refused(pool, x):
    a = pool.symbol("a")
    zero, four = pool.integer(0), pool.integer(4)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / (x - a), x, zero, four)
    text = str(info.value)
    assert "This holds at a = " in text and "side condition that keeps the pole outside [0, 4]" in text


# Poles that a parameter puts into a fixed interval: (integrand, domain, lo, hi, the real poles as a
# function of a). Each is refused with the probe's text at a value of a that it names, and that
# value must be admissible and put a pole strictly inside [lo, hi].
_PARAMETER_POLES = {
    "1/(x - 2a)": (lambda x, a: 1 / (x - 2 * a), t.Domain.Real, 5, 6, lambda a: [2 * a]),
    "x/(x^2 - a), a > 0": (lambda x, a: x / (x**2 - a), t.Domain.Positive, 2, 3,
                           lambda a: [mpmath.sqrt(a), -mpmath.sqrt(a)] if a >= 0 else []),
    "1/(x - 2a)^2": (lambda x, a: 1 / (x - 2 * a) ** 2, t.Domain.Real, 5, 6, lambda a: [2 * a]),
    "1/(x - a^2)": (lambda x, a: 1 / (x - a**2), t.Domain.Real, 5, 6, lambda a: [a * a]),
    "1/(x + a)": (lambda x, a: 1 / (x + a), t.Domain.Real, 5, 6, lambda a: [-a]),
    "1/(x - a - 3)": (lambda x, a: 1 / (x - a - 3), t.Domain.Real, 5, 6, lambda a: [a + 3]),
    "1/(x - 3a/2)": (lambda x, a: 1 / (x - 3 * a / 2), t.Domain.Real, 5, 6, lambda a: [a * 3 / 2]),
    "1/(x - a) on [0, 1]": (lambda x, a: 1 / (x - a), t.Domain.Real, 0, 1, lambda a: [a]),
    "1/(x - a), a > 0": (lambda x, a: 1 / (x - a), t.Domain.Positive, 0, 1, lambda a: [a]),
    "1/((x - a)(x - a - 1)), integer a": (lambda x, a: 1 / ((x - a) * (x - a - 1)), t.Domain.Integer, 1, 3,
                                         lambda a: [a, a + 1]),
}


@pytest.mark.parametrize("name", list(_PARAMETER_POLES))
def test_a_pole_that_a_parameter_moves_into_a_fixed_interval_is_refused(pool, x, name):
    make, domain, lo, hi, poles = _PARAMETER_POLES[name]
    a = pool.symbol("a", domain)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(x, a), x, pool.integer(lo), pool.integer(hi))
    text = str(info.value).split("\nRemediation")[0]
    tail = (f"; the answer would be returned for every value of a, so it is refused rather than stated without the "
            f"side condition that keeps the pole outside [{lo}, {hi}]")
    assert text.endswith(tail), text
    at = re.search(r"\. This holds at a = ([-0-9.e]+)" + re.escape(tail) + "$", text)
    assert at, text
    v = mpmath.mpf(at.group(1))
    assert domain != t.Domain.Positive or v > 0
    assert domain != t.Domain.Integer or v == int(v)
    assert [c for c in poles(v) if lo <= c <= hi], (text, v)


@pytest.mark.parametrize("make, domain, lo, hi", [
    (lambda x, a: 1 / (x + a), t.Domain.Positive, 0, 1),            # the pole −a < 0
    (lambda x, a: 1 / (x - a**2), t.Domain.Real, -3, -1),           # a² ≥ 0
    (lambda x, a: x / (x**2 + a**2 + 1), t.Domain.Real, -2, 3),      # no real pole
    (lambda x, a: 1 / (x - 2 * a) ** 2, t.Domain.NonNegative, -3, -1),
])
def test_a_pole_that_no_admissible_value_moves_into_the_interval_is_answered(pool, x, make, domain, lo, hi):
    a = pool.symbol("a", domain)
    f = make(x, a)
    r = t.integrate_definite(f, x, pool.integer(lo), pool.integer(hi))
    for v in ("0.3", "1.7", "4"):
        env = {"a": mpmath.mpf(v)}
        want = mpmath.quad(lambda s: to_mp(f, {**env, "x": s}), [lo, hi])
        assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want))


def test_a_pole_at_an_end_for_one_value_of_the_parameter_is_refused(pool, x):
    # 1/(x² + a²) on [0, 1] has its pole at 0 = lo for a = 0 only, where the integral diverges.
    a = pool.symbol("a")
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / (x**2 + a**2), x, pool.integer(0), pool.integer(1))
    text = str(info.value)
    assert "the integrand has a pole at x = 0, inside the interval of integration [0, 1]" in text
    assert "This holds at a = 0; the answer would be returned for every value of a" in text


def test_a_pole_of_an_expanded_rational_integrand_is_found(pool, x):
    # -3/2 / (x^5 + 3x^4 - 7/4 x^3 + 7x^2 - 15/2 x + 2): the denominator is (x + 4)(2x - 1)^2 (x^2 + 2)/4,
    # written with rational coefficients; the pole at -4 lies inside [-8, 0] and [-5, -3], and at
    # an end of [-5, -4]. Factored, and as a sum of two fractions, it is the same function.
    R = pool.rational
    expanded = R(-3, 2) / (x**5 + 3 * x**4 - R(7, 4) * x**3 + 7 * x**2 - R(15, 2) * x + 2)
    factored = -6 / ((x + 4) * (2 * x - 1) ** 2 * (x**2 + 2))
    summed = 1 / (x + 4) + (expanded - 1 / (x + 4))
    for f in (expanded, factored, summed):
        for lo, hi, where in ((-8, 0, "inside"), (-5, -3, "inside"), (-5, -4, "an end"), (-4, 0, "an end")):
            with pytest.raises(t.IntegrationError) as info:
                t.integrate_definite(f, x, pool.integer(lo), pool.integer(hi))
            assert f"pole at x = -4, {where}" in str(info.value), (f, lo, hi, str(info.value))
        # Beside the poles the value is the quadrature's.
        r = t.integrate_definite(f, x, pool.integer(-3), pool.integer(0))
        want = mpmath.quad(lambda s: to_mp(expanded, {"x": s}), [-3, 0])
        assert abs(to_mp(r.value, {}) - want) < 1e-25 * (1 + abs(want))


def test_an_irrational_pole_whose_isolating_interval_straddles_an_end(pool, x):
    # √2 is isolated in an interval such as [1, 2]; it lies inside [0, 3/2] and outside [3/2, 2].
    f = 1 / (2 * x**2 - 4)
    with pytest.raises(t.IntegrationError, match=r"pole at x = 1\.41421356"):
        t.integrate_definite(f, x, pool.integer(0), pool.rational(3, 2))
    r = t.integrate_definite(f, x, pool.rational(3, 2), pool.integer(2))
    want = mpmath.quad(lambda s: 1 / (2 * s**2 - 4), [mpmath.mpf(3) / 2, 2])
    assert abs(to_mp(r.value, {}) - want) < 1e-25


@pytest.mark.parametrize("seed", [11, 12])
def test_random_rational_integrands_with_a_pole_on_the_interval(seed):
    """The random family of tests/rational_pole_family.py: c/((x - r)(qx - s)^m(x^2 + e)) expanded,
    factored and as a sum of fractions; refused naming the pole over intervals that hold r or end
    there, equal to the quadrature at two precisions over intervals free of poles."""
    out = rational_pole_family.tally(seed, 30)
    assert out["wrong"] == [], out["wrong"][:3]
    assert out["refused"] == [], out["refused"][:3]


# Integrands whose logarithmic part sums over complex conjugate residues with logarithms of
# polynomials of degree two or more in x: the complex logarithms of such a sum jump where their
# arguments cross the negative real axis (x² + 4ρx − 1 of (x² + 1)/(x⁴ + 1) at x = 0), and the
# sum Σρ·log(g) has a finite limit at ∞ only because Σρ = 0. Values against the closed forms
# ∫₀^∞ x^m/(x^n + c) dx = c^((m+1)/n − 1)·π/(n·sin((m + 1)π/n)) and exact arctangents.
def _conjugate_root_cases():
    pi, sqrt, atan = mpmath.pi, mpmath.sqrt, mpmath.atan
    half_line = lambda m, n, c: mpmath.mpf(c) ** (mpmath.mpf(m + 1) / n - 1) * pi / (n * mpmath.sin((m + 1) * pi / n))
    return [
        ("x^2/(x^6+1) on [0, 1]", lambda x: x**2 / (x**6 + 1), 0, 1, lambda: pi / 12),
        ("x^2/(x^6+1) on [0, 1/2]", lambda x: x**2 / (x**6 + 1), 0, Fraction(1, 2), lambda: atan(mpmath.mpf(1) / 8) / 3),
        ("x^2/(x^6+1) on [-1, 0]", lambda x: x**2 / (x**6 + 1), -1, 0, lambda: pi / 12),
        ("x^2/(x^6+1) on [-1, 2]", lambda x: x**2 / (x**6 + 1), -1, 2, lambda: (atan(8) + pi / 4) / 3),
        ("(x^2+1)/(x^4+1) on [0, 1]", lambda x: (x**2 + 1) / (x**4 + 1), 0, 1, lambda: pi / (2 * sqrt(2))),
        ("(x^2+1)/(x^4+1) on [-1, 0]", lambda x: (x**2 + 1) / (x**4 + 1), -1, 0, lambda: pi / (2 * sqrt(2))),
        ("(x^2+1)/(x^4+1) on [0, 1/2]", lambda x: (x**2 + 1) / (x**4 + 1), 0, Fraction(1, 2),
         # the antiderivative atan((x² − 1)/(√2x))/√2 + π/(2√2) for x > 0, π/(2√2) its limit at 0+
         lambda: (atan((mpmath.mpf(1) / 4 - 1) / (sqrt(2) / 2)) + pi / 2) / sqrt(2)),
        ("(x^2+1)/(x^4+1) on [-1, 1]", lambda x: (x**2 + 1) / (x**4 + 1), -1, 1, lambda: pi / sqrt(2)),
        ("1/(x^4+1) on [0, inf]", lambda x: 1 / (x**4 + 1), 0, "inf", lambda: half_line(0, 4, 1)),
        ("x^2/(x^4+1) on [0, inf]", lambda x: x**2 / (x**4 + 1), 0, "inf", lambda: half_line(2, 4, 1)),
        ("1/(x^6+1) on [0, inf]", lambda x: 1 / (x**6 + 1), 0, "inf", lambda: half_line(0, 6, 1)),
        ("1/(x^8+1) on [0, inf]", lambda x: 1 / (x**8 + 1), 0, "inf", lambda: half_line(0, 8, 1)),
        ("1/(x^4+3) on [0, inf]", lambda x: 1 / (x**4 + 3), 0, "inf", lambda: half_line(0, 4, 3)),
        ("1/(x^8+1) on [-inf, 0]", lambda x: 1 / (x**8 + 1), "-inf", 0, lambda: half_line(0, 8, 1)),
        ("x^2/(x^8+1) on [-inf, 0]", lambda x: x**2 / (x**8 + 1), "-inf", 0, lambda: half_line(2, 8, 1)),
        ("x^4/(x^8+5) on [0, inf]", lambda x: x**4 / (x**8 + 5), 0, "inf", lambda: half_line(4, 8, 5)),
        ("1/(x^4+3) on [-inf, 0]", lambda x: 1 / (x**4 + 3), "-inf", 0, lambda: half_line(0, 4, 3)),
    ]


@pytest.mark.parametrize("index", range(len(_conjugate_root_cases())))
def test_integrals_across_the_cuts_of_root_sums_and_on_half_lines(pool, x, index):
    name, make, lo, hi, exact = _conjugate_root_cases()[index]
    bound = lambda v: pool.pos_infinity() if v == "inf" else -pool.pos_infinity() if v == "-inf" else (
        pool.rational(v.numerator, v.denominator) if isinstance(v, Fraction) else pool.integer(v))
    r = t.integrate_definite(make(x), x, bound(lo), bound(hi))
    with mpmath.workdps(40):
        got = conjugate_root_family.answer_value(r.value)
        want = exact()
        assert abs(got - want) < mpmath.mpf(10) ** -35, (name, r.value, got, want)


def test_a_real_pole_beside_conjugate_roots_is_refused(pool, x):
    for f, lo, hi in [(1 / ((x - 1) * (x**4 + 1)), 0, 2), (x / ((x + 2) * (x**8 + 1)), -3, 0),
                      ((x**2 + 1) / ((x**4 + 1) * (3 * x - 1) ** 2), 0, 1)]:
        with pytest.raises(t.IntegrationError):
            t.integrate_definite(f, x, pool.integer(lo), pool.integer(hi))
        with pytest.raises(t.IntegrationError):
            t.integrate_definite(f, x, pool.integer(lo), pool.pos_infinity())


def test_an_end_beside_no_pole_of_a_squared_denominator_is_not_taken_for_one(pool, x):
    # the poles are the double roots −0.93… and 2.26… of the denominator; −1/2 is no singular
    # point, though it is the middle of the isolating interval [−1, 0] of the first
    N = -2 - 3 * x - x**3 - 4 * x**4
    Q = x**4 - 3 * x**3 + 2 * x**2 + x - 4
    expanded = 16 - 8 * x - 15 * x**2 + 28 * x**3 - 10 * x**4 - 10 * x**5 + 13 * x**6 - 6 * x**7 + x**8
    with mpmath.workdps(30):
        want = mpmath.quad(lambda s: (-2 - 3 * s - s**3 - 4 * s**4) / (s**4 - 3 * s**3 + 2 * s**2 + s - 4) ** 2,
                           [-0.5, 0, 1, 2])
    for den in (Q**2, expanded):
        r = t.integrate_definite(N / den, x, pool.rational(-1, 2), pool.integer(2))
        with mpmath.workdps(30):
            assert abs(conjugate_root_family.answer_value(r.value) - want) < mpmath.mpf(10) ** -22


@pytest.mark.parametrize("seed", [41, 42])
def test_rays_beyond_the_real_roots_of_quadratic_factors(pool, x, seed):
    # On a ray past every pole the antiderivative's logarithms log(x − c) of factors with real
    # roots c are taken at negative arguments at the finite end (below all the poles): their
    # values log|c| + iπ cancel in their imaginary parts, and the difference is real
    rng = random.Random(seed)
    done = 0
    while done < 4:
        quads = []
        for _ in range(2):
            b, c = rng.randint(-6, 6), rng.randint(-6, 6)
            disc = b * b - 4 * c
            if disc > 0 and math.isqrt(disc) ** 2 != disc:
                quads.append((b, c))
        if len(quads) != 2 or quads[0] == quads[1]:
            continue
        num = [rng.randint(-3, 3) for _ in range(3)]
        if not any(num):
            continue
        roots = [(-b + sg * math.sqrt(b * b - 4 * c)) / 2 for b, c in quads for sg in (-1, 1)]
        f = sum((n * x**i for i, n in enumerate(num) if n), pool.integer(0)) / (
            (x**2 + quads[0][0] * x + quads[0][1]) * (x**2 + quads[1][0] * x + quads[1][1]))
        fm = lambda v: sum(n * v**i for i, n in enumerate(num)) / (
            (v * v + quads[0][0] * v + quads[0][1]) * (v * v + quads[1][0] * v + quads[1][1]))
        for lo, hi in [("-inf", math.floor(min(roots)) - 1), (math.ceil(max(roots)) + 1, "inf")]:
            bound = lambda v: pool.pos_infinity() if v == "inf" else -pool.pos_infinity() if v == "-inf" else pool.integer(v)
            r = t.integrate_definite(f, x, bound(lo), bound(hi))
            with mpmath.workdps(30):
                want = mpmath.quad(fm, [-mpmath.inf if lo == "-inf" else lo, mpmath.inf if hi == "inf" else hi])
                got = mp_value(r.value)
                assert abs(got - want) < mpmath.mpf(10) ** -22, (f, lo, hi, r.value, got, want)
        done += 1


@pytest.mark.parametrize("seed", [31, 32])
def test_random_rational_integrands_over_conjugate_roots(seed):
    """The random family of tests/conjugate_root_family.py: denominators of irreducible factors of
    degree 2 to 8 (random, composed P(x^k), binomials), some repeated, some beside a real pole;
    definite values equal to the quadrature at two precisions over finite intervals, half-lines and
    the line, refusals where a real pole lies on the interval, antiderivatives that differentiate
    back."""
    out = conjugate_root_family.tally(seed, 10)
    assert out["wrong"] == [], out["wrong"][:3]
    assert out["refused"] == [], out["refused"][:3]


@pytest.mark.parametrize("seed", [7])
def test_random_parameter_poles_in_fixed_intervals(seed):
    """The random family of tests/param_pole_family.py: no value stated where an admissible value of
    the parameter puts a pole on the interval, no refusal at a value that does not."""
    out = param_pole_family.tally(seed, 30)
    assert out["wrong"] == [], out["wrong"][:3]


_BIG_A = mpmath.mpf(-189148464)


@pytest.mark.parametrize("f, lo, hi, exact", [
    # oscillating over 1.6·10⁶ periods: whole periods and the rest
    (lambda s: mpmath.sin(s) ** 2, 0, 10**7, lambda: mpmath.mpf(10) ** 7 / 2 - mpmath.sin(2 * mpmath.mpf(10) ** 7) / 4),
    # of size 10⁻²⁵ at the far end and decaying slowly: no period to take, graded pieces
    (lambda s: (2 * s + _BIG_A) / (s**2 + _BIG_A * s + 1) ** 2, _BIG_A + 2, -1,
     lambda: -1 / (1 - _BIG_A + 1) + 1 / ((_BIG_A + 2) ** 2 + _BIG_A * (_BIG_A + 2) + 1)),
    (lambda s: 1 / (1 + s**2), 0, 10**8, lambda: mpmath.atan(mpmath.mpf(10) ** 8)),
])
def test_the_quadrature_judge_over_long_intervals(f, lo, hi, exact):
    # The reference values of the integral families over intervals of 10⁷ to 10⁸ units, against
    # antiderivatives.
    with mpmath.workdps(20):
        got = quad_split(f, mpmath.mpf(lo), mpmath.mpf(hi), piece=1)
        want = exact()
        assert abs(got - want) <= mpmath.mpf(10) ** -15 * abs(want), (got, want)


@pytest.mark.parametrize("seed", [4, 6])
def test_random_parameter_poles_beside_closed_constants(seed):
    """tests/closed_parameter_pole_family.py: poles c·a + P, ±a² + P with P = r + s·π written as
    closed forms, over ends that are such numbers too, often P itself: no value where an
    admissible a puts a pole on the interval, no refusal naming an a that does not."""
    out = closed_parameter_pole_family.tally(40, seed)
    assert out["wrong"] == [], out["wrong"][:3]


def _closed_pole_cases(pool):
    """{name: (integrand, admits(a), lo, hi, poles(a))}: a pole moving with a past ends that are
    written with π, √2 or Γ(1/2)² (π, which no enclosure separates from π)."""
    x, pi, q, one, i = pool.symbol("x"), pool.symbol("pi", t.Domain.Real), pool.rational, pool.integer(1), pool.imaginary_unit()
    gamma_pi, root2, r2 = t.gamma(q(1, 2)) ** 2, t.sqrt(pool.integer(2)), mpmath.sqrt(2)
    pos, nonneg, integer = (pool.symbol("a", d) for d in (t.Domain.Positive, t.Domain.NonNegative, t.Domain.Integer))
    positive, nonnegative, whole = (lambda u: u > 0), (lambda u: u >= 0), (lambda u: u == int(u))
    return {
        # 2a + π lies in [π − 13/6, π + 1/3] for 0 < a ≤ 1/6 only
        "2a + π, a > 0": (1 / (x - 2 * pos - pi), positive, q(-13, 6) + pi, q(1, 3) - q(4, 3) * t.arg(-one - i),
                          lambda u: [2 * u + mpmath.pi]),
        "(x − 2a − i·log(−1))⁻², a > 0": ((x - 2 * pos + i * t.log(-one)) ** -2, positive, q(-13, 6) + pi, q(1, 3) + pi,
                                        lambda u: [2 * u + mpmath.pi]),
        "2a + √2, a > 0": (1 / (x - 2 * pos - root2), positive, q(-13, 6) + root2, q(1, 3) + root2,
                           lambda u: [2 * u + r2]),
        # a + 3 − π reaches the end 3 − π at a = 0
        "a + 3 − π, a ≥ 0": (1 / (x - nonneg - 3 + pi), nonnegative, -2 - pi, 3 - pi, lambda u: [u + 3 - mpmath.pi]),
        "a + 3 − π, a ≥ 0, end 3Γ(1/2)²/π − π": (1 / (x - nonneg - 3 + pi), nonnegative, -2 - pi, 3 * gamma_pi / pi - pi,
                                                lambda u: [u + 3 - mpmath.pi]),
        "a + √2, a ≥ 0": ((x - nonneg - root2) ** -2, nonnegative, pool.integer(0), root2, lambda u: [u + r2]),
        # a² − 1 + π: at the end π − 1 for a = 0, at π for a = ±1
        "a² − 1 + π, a an integer": ((x - integer**2 + 1 - 2 * t.arg(i)) ** -2, whole, -1 + gamma_pi, pi,
                                     lambda u: [u * u - 1 + mpmath.pi]),
        # controls: the pole stays outside for every admissible a
        "2a + π, a > 0, below": (1 / (x - 2 * pos - pi), positive, q(-13, 6) + pi, q(-1, 3) + pi, None),
        "a + 3 − π, a > 0": (1 / (x - pos - 3 + pi), positive, -2 - pi, 3 - pi, None),
        "−a + √2, a > 0": ((x + pos - root2) ** -2, positive, root2, pool.integer(3), None),
    }


@pytest.mark.parametrize("name", list(_closed_pole_cases(t.ExprPool())))
def test_parameter_poles_against_ends_that_are_closed_constants(pool, name):
    # Where some admissible a puts the pole on the closed interval the integral has no value for
    # every a, and a refusal that names a value names an admissible one that does; where none
    # does, the value equals the quadrature.
    f, admits, lo, hi, poles = _closed_pole_cases(pool)[name]
    x = pool.symbol("x")
    with mpmath.workdps(40):
        lo_v, hi_v = mp_value(lo, {}), mp_value(hi, {})
        if poles is not None:
            with pytest.raises(t.IntegrationError) as err:
                t.integrate_definite(f, x, lo, hi)
            if named := re.search(r"This holds at a = ([-0-9./e]+)", str(err.value)):
                u = Fraction(named.group(1))
                assert admits(u), str(err.value)
                at = poles(mpmath.mpf(u.numerator) / u.denominator)
                assert any(lo_v - mpmath.mpf(10) ** -30 <= c <= hi_v + mpmath.mpf(10) ** -30 for c in at), str(err.value)
            return
        r = t.integrate_definite(f, x, lo, hi)
        assert [c for step in r.steps for c in step["side_conditions"]] == [], r.steps
        for u in (mpmath.mpf(1) / 7, mpmath.mpf(1) / 2, 3):
            want = quad_split(lambda s: mp_value(f, {"a": u, "x": s}), lo_v, hi_v)
            assert abs(mp_value(r.value, {"a": u}) - want) < 1e-20, (name, u)


@pytest.mark.parametrize("name", ["[0, a]", "[3, 3 + a]", "[4, 4 − a]", "[π + 1, π + 1 − a]"])
def test_a_moving_end_against_a_pole_at_a_closed_constant(pool, name):
    # ∫ of 1/(x − π) (π written plainly or as atan2(0, −1)) from a fixed end to one that moves
    # with a: the integral converges exactly where the moving end stays on the fixed end's side of
    # π, which the value's conditions must say (∫ from 0 to a was refused: the zero of x − π was
    # not found exactly, so log|x − π| was not taken for log(x − π)).
    x, a, pi = pool.symbol("x"), pool.symbol("a"), pool.symbol("pi", t.Domain.Real)
    at_pi = t.atan2(pool.integer(0), -pool.integer(1))
    f, lo, hi, square = {
        "[0, a]": (1 / (x - pi), pool.integer(0), a, False),
        "[3, 3 + a]": (1 / (x - pi), pool.integer(3), 3 + a, False),
        "[4, 4 − a]": (1 / (x - at_pi), pool.integer(4), 4 - a, False),
        "[π + 1, π + 1 − a]": (1 / (x - pi) ** 2, pi + 1, pi + 1 - a, True),
    }[name]
    r = t.integrate_definite(f, x, lo, hi)
    conditions = [c for step in r.steps for c in step["side_conditions"]]
    held = 0
    with mpmath.workdps(30):
        for u in [mpmath.mpf(v) / 4 for v in range(-20, 29)]:
            env = {"a": u, "pi": mpmath.pi}
            l, h = sorted([mp_value(lo, env), mp_value(hi, env)])
            converges = not (l <= mpmath.pi <= h)
            holds = param_integral_family._conditions_hold(conditions, {"a": u})
            assert holds is not None, conditions
            assert holds == converges, (name, conditions, u)
            if not holds:
                continue
            held += 1
            want = quad_split(lambda s: mp_value(f, {"x": s, "pi": mpmath.pi}), l, h)
            if mp_value(lo, env) > mp_value(hi, env):
                want = -want
            assert abs(mp_value(r.value, env) - want) < 1e-20 * (1 + abs(want)), (name, u)
    assert held > 0


# Rays and the whole line against zeros of transcendental denominators, which no polynomial root
# places on the line: (integrand, ends, the pole or None). With a pole inside the integral
# diverges and must be refused; without one the value must be the quadrature's.
_E = lambda P, x: t.exp(x)
_TRANSCENDENTAL_RAYS = {
    "eˣ/(eˣ − 3)² on [1, ∞)": (lambda P, x: _E(P, x) / (_E(P, x) - 3) ** 2, (1, "inf"), mpmath.log(3)),
    "eˣ/(eˣ − 1000)² on [0, ∞)": (lambda P, x: _E(P, x) / (_E(P, x) - 1000) ** 2, (0, "inf"), mpmath.log(1000)),
    "(eˣ − 1)/(eˣ − x − 2)² on [0, ∞)": (lambda P, x: (_E(P, x) - 1) / (_E(P, x) - x - 2) ** 2, (0, "inf"),
                                         mpmath.findroot(lambda s: mpmath.exp(s) - s - 2, 1.1)),
    "e⁻ˣ/(e⁻ˣ − 3)² on (−∞, 0]": (lambda P, x: t.exp(-x) / (t.exp(-x) - 3) ** 2, ("-inf", 0), -mpmath.log(3)),
    "eˣ/(eˣ − 3)² on (−∞, ∞)": (lambda P, x: _E(P, x) / (_E(P, x) - 3) ** 2, ("-inf", "inf"), mpmath.log(3)),
    "cosh x/(sinh x − 5)² on [0, ∞)": (lambda P, x: t.cosh(x) / (t.sinh(x) - 5) ** 2, (0, "inf"), mpmath.asinh(5)),
    "eˣ/(eˣ − 3)² on [2, ∞)": (lambda P, x: _E(P, x) / (_E(P, x) - 3) ** 2, (2, "inf"), None),
    "eˣ/(eˣ + 3)² on (−∞, ∞)": (lambda P, x: _E(P, x) / (_E(P, x) + 3) ** 2, ("-inf", "inf"), None),
    "eˣ/(eˣ + 3)² on [1, ∞)": (lambda P, x: _E(P, x) / (_E(P, x) + 3) ** 2, (1, "inf"), None),
    # a pole far out, at √(e²⁵ − 1) ≈ 2.7·10⁵
    "2x/((x² + 1)(log(x² + 1) − 25)²) on [3, ∞)": (
        lambda P, x: 2 * x / (x**2 + 1) / (t.log(x**2 + 1) - 25) ** 2, (3, "inf"), mpmath.sqrt(mpmath.exp(25) - 1)),
    "2x/((x² + 1)(log(x² + 1) + 3)²) on [3, ∞)": (
        lambda P, x: 2 * x / (x**2 + 1) / (t.log(x**2 + 1) + 3) ** 2, (3, "inf"), None),
    # eˣ − x − 2 grows without a zero past its root 1.146…
    "(eˣ − 1)/(eˣ − x − 2)² on [2, ∞)": (lambda P, x: (_E(P, x) - 1) / (_E(P, x) - x - 2) ** 2, (2, "inf"), None),
}


@pytest.mark.parametrize("name", sorted(_TRANSCENDENTAL_RAYS))
def test_unbounded_intervals_against_zeros_of_transcendental_denominators(pool, name):
    make, ends, pole = _TRANSCENDENTAL_RAYS[name]
    x = pool.symbol("x")
    f = make(pool, x)
    as_expr = {"inf": pool.pos_infinity(), "-inf": -pool.pos_infinity()}
    as_mp = {"inf": mpmath.inf, "-inf": -mpmath.inf}
    lo, hi = (as_expr.get(e) or pool.integer(e) for e in ends)
    mlo, mhi = (as_mp.get(e, e) for e in ends)
    if pole is not None:
        # the pole really lies inside and the integrand blows up there
        assert mlo < pole < mhi and abs(mp_value(f, {"x": pole + mpmath.mpf(10) ** -8})) > 1e10
        with pytest.raises(t.IntegrationError):
            t.integrate_definite(f, x, lo, hi)
        return
    r = t.integrate_definite(f, x, lo, hi)
    if name.startswith("2x/"):
        # a tail decaying like 1/(x·log²x) is beyond quadrature in x: with u = log(x² + 1) the
        # integral is ∫ du/(u + 3)² from log 10 to ∞
        want = mpmath.quad(lambda u: 1 / (u + 3) ** 2, [mpmath.log(10), mpmath.inf])
    else:
        want = quad_split(lambda s: mp_value(f, {"x": s}), mlo, mhi)
    assert abs(mp_value(r.value, {}) - want) < 1e-20 * (1 + abs(want)), (name, r.value, want)


@pytest.mark.parametrize("seed", [1])
def test_random_rays_against_transcendental_denominators(seed):
    """The random family of tests/transcendental_ray_family.py: g′/(g − c)^(k+1) over rays and the
    whole line is refused exactly where g − c vanishes there, and otherwise equals the quadrature
    of du/(u − c)^(k+1) over the range of g."""
    out = transcendental_ray_family.tally(seed, 40)
    assert out["wrong"] == [] and out["refused"] == [], (out["wrong"] + out["refused"])[:3]


@pytest.mark.parametrize("lo_of", [
    lambda P, a: a - P.rational(1, 2),  # the pole log(a² + 1/2) passes the end for 1.3988… < a < 2.0348…
    lambda P, a: a - 1,
    lambda P, a: a,                     # log(a² + 1/2) < a for every a > 0: no pole
    lambda P, a: 2 * a - P.rational(1, 2),
])
def test_a_ray_whose_end_moves_against_a_pole_of_an_exponential_denominator(pool, lo_of):
    # ∫ eˣ/(eˣ − a² − 1/2)² over [v(a), ∞) for a > 0 diverges exactly where log(a² + 1/2) > v(a).
    # The value −1/(e^v − a² − 1/2) was returned for every a even where the pole lies inside.
    x, a = pool.symbol("x"), pool.symbol("a", t.Domain.Positive)
    f = t.exp(x) / (t.exp(x) - a**2 - pool.rational(1, 2)) ** 2
    lo = lo_of(pool, a)
    grid = [mpmath.mpf(k) / 64 for k in range(1, 512)]
    inside = [u for u in grid if mpmath.log(u**2 + mpmath.mpf(1) / 2) > mp_value(lo, {"a": u})]
    try:
        r = t.integrate_definite(f, x, lo, pool.pos_infinity())
    except t.IntegrationError as e:
        assert inside, str(e)
        m = re.search(r"This holds at a = ([0-9.e+-]+)", str(e))
        assert m, str(e)
        u = mpmath.mpf(m.group(1))
        assert mpmath.log(u**2 + mpmath.mpf(1) / 2) > mp_value(lo, {"a": u}), str(e)
        return
    conditions = [c for step in r.steps for c in step["side_conditions"]]
    for u in inside:
        assert param_integral_family._conditions_hold(conditions, {"a": u}) is False, (u, r.value, conditions)
    for u in [mpmath.mpf(v) / 8 for v in (1, 5, 9, 20, 33)]:
        if u in inside or not param_integral_family._conditions_hold(conditions, {"a": u}):
            continue
        v = mp_value(lo, {"a": u})
        want = quad_split(lambda s: mp_value(f, {"x": s, "a": u}), v, mpmath.inf)
        assert abs(mp_value(r.value, {"a": u}) - want) < 1e-20 * (1 + abs(want)), (u, r.value)


@pytest.mark.parametrize("make", [
    lambda P, x, a: x / (x**2 - a - P.rational(1, 2)),
    lambda P, x, a: x / (x**2 - P.rational(1, 2) * a),
    lambda P, x, a: x / (2 * x**2 - 2 * a - 1),
    lambda P, x, a: x * t.cos(x**2 + P.rational(2, 3) * a - P.rational(1, 3)),
    lambda P, x, a: 3 * x**2 / (x**3 - P.rational(7, 2) * a**2 + P.rational(1, 5)),
])
def test_a_substitution_whose_inner_function_has_rational_constants(pool, x, make):
    # f = g(u)·u′ with u holding rational constants beside a parameter: u's copy inside the
    # simplified g(u)·u′/u′ is written in simplified form, and must still be recognised as u.
    a = pool.symbol("a")
    f = make(pool, x, a)
    F = t.integrate(f, x).value
    for xv, av in (("0.37", "2.5"), ("1.41", "-0.8"), ("2.9", "0.3")):
        env = {"a": mpmath.mpf(av)}
        want = to_mp(f, {**env, "x": mpmath.mpf(xv)})
        got = mpmath.diff(lambda s: to_mp(F, {**env, "x": s}), mpmath.mpf(xv))
        assert abs(got - want) <= 1e-15 * (1 + abs(want)), (F, xv, av, got, want)


def test_the_quadrature_judge_over_an_interval_of_a_hundred_million_pieces():
    # A parameter of −1.9·10⁸ at a moving end: pieces of length 1 would be 1.9·10⁸ of them; the
    # judge grades them instead and still resolves the integrand next to the ends and the cut.
    big = mpmath.mpf("1.9e8")
    got = quad_split(lambda s: 1 / (s + 3) ** 2, mpmath.mpf(0), big, piece=1)
    assert abs(got - (mpmath.mpf(1) / 3 - 1 / (big + 3))) < mpmath.mpf(10) ** -20
    got = quad_split(lambda s: mpmath.exp(-((s - 5) ** 2)), -big, big, cuts=[mpmath.mpf(5)], piece=1)
    assert abs(got - mpmath.sqrt(mpmath.pi)) < mpmath.mpf(10) ** -20


# Poles that an integer parameter moves into a fixed interval with rational ends: (integrand, lo,
# hi, the poles at a as param_pole_family reads them: a list of points, or ("sqrt", ψ) for ±√ψ).
# The values of a at which a pole meets an end are mostly irrational (a² − 3 = 5 at a = ±√8), so
# the integers between them are where the pole lies; and at a value such as a = −1, where
# x/(x² + 1 + a) is 1/x, the pole is not visible in floating point (x² + 1 − 1 = 0 for tiny x).
_INTEGER_PARAMETER_POLES = {
    "x/(x^2 + 1 + a) on [-1/2, 1/2]": (lambda x, a: x / (x**2 + 1 + a), Fraction(-1, 2), Fraction(1, 2),
                                       lambda a: ("sqrt", -1 - a)),
    "1/((x - a^2)(x - 1 - a^2)) on [0, 2]": (lambda x, a: 1 / ((x - a**2) * (x - 1 - a**2)), Fraction(0), Fraction(2),
                                             lambda a: [a * a, a * a + 1]),
    "1/(x + 7) + 1/(x + 3 - a^2) on [5, 13/2]": (lambda x, a: 1 / (x + 7) + 1 / (x + 3 - a**2), Fraction(5),
                                                 Fraction(13, 2), lambda a: [a * a - 3, Fraction(-7)]),
    "2/(2x - a^2) on [4, 5]": (lambda x, a: 2 / (2 * x - a**2), Fraction(4), Fraction(5), lambda a: [a * a / 2]),
    "x/(x^2 - 3a - 1/2) on [5/2, 7/2]": (lambda x, a: x / (x**2 - 3 * a - 1), Fraction(5, 2), Fraction(7, 2),
                                         lambda a: ("sqrt", 3 * a + 1)),
}


def _fraction_expr(pool, v):
    v = Fraction(v)
    return pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)


@pytest.mark.parametrize("name", list(_INTEGER_PARAMETER_POLES))
def test_an_integer_parameter_between_irrational_crossings_is_refused_where_the_pole_lies(pool, x, name):
    make, lo, hi, poles = _INTEGER_PARAMETER_POLES[name]
    a = pool.symbol("a", t.Domain.Integer)
    # the case is what it claims: some integer puts a pole on the interval
    assert any(param_pole_family._pole_on(lambda u, w: poles(u), Fraction(k), 0, lo, hi) for k in range(-9, 10))
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(x, a), x, _fraction_expr(pool, lo), _fraction_expr(pool, hi))
    text = str(info.value).split("\nRemediation")[0]
    at = re.search(r"This holds at a = (-?[0-9]+);", text)
    assert at, text
    assert param_pole_family._pole_on(lambda u, w: poles(u), Fraction(int(at.group(1))), 0, lo, hi), text


@pytest.mark.parametrize("seed", [71, 72])
def test_logarithmic_integrals_whose_end_terms_cancel_at_a_parameter_value_leave_it_out(pool, x, seed):
    # ∫ g'(x)/(g(x) − g(0) + m·a) over [0, c·a] is log|g(c·a) − g(0) + m·a| − log|m·a|: at a = 0
    # both logarithms are of 0 (the pole x = 0 sits on the interval, which has shrunk to it), and
    # the difference has no value there even though its two terms are alike. Every answer must
    # leave a = 0 out, and agree with quadrature at the values of a its conditions allow and
    # where the denominator keeps one sign on the interval.
    rng = random.Random(seed)
    a = pool.symbol("a", t.Domain.Real)
    shapes = [(t.cos, lambda v: -t.sin(v), mpmath.cos), (t.sin, t.cos, mpmath.sin), (t.exp, t.exp, mpmath.exp),
              (t.sinh, t.cosh, mpmath.sinh), (t.cosh, t.sinh, mpmath.cosh)]
    answered = 0
    for _ in range(8):
        g, dg, mg = rng.choice(shapes)
        mq = Fraction(rng.choice([1, -1, 2, -2, 1, -1]), rng.choice([1, 2]))
        m = pool.rational(mq.numerator, mq.denominator)
        c = rng.choice([1, -1, 2])
        g0 = g(pool.integer(0))
        f = dg(x) / (g(x) - g0 + m * a)
        try:
            r = t.integrate_definite(f, x, pool.integer(0), c * a)
        except t.IntegrationError:
            continue
        answered += 1
        fns = [defint_param_family.condition_fn(cond) for st in r.steps for cond in st["side_conditions"]]
        assert not defint_param_family.conditions_hold(fns, {"a": mpmath.mpf(0)}), (str(f), c, str(r.value))
        mv, g0v = mpmath.mpf(mq.numerator) / mq.denominator, mg(0)
        for av in (mpmath.mpf(rng.choice([-3, -1, 1, 3])) / rng.choice([2, 5, 7]),):
            env = {"a": av}
            if not defint_param_family.conditions_hold(fns, env):
                continue
            ends = sorted([0, c * av])
            dens = [mg(ends[0] + (ends[1] - ends[0]) * k / 200) - g0v + mv * av for k in range(201)]
            if min(dens) <= 0 <= max(dens):
                continue
            want = mpmath.quad(lambda s: _integrand_at(f, env)(s), [0, c * av])
            assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want)), (str(f), c, av, str(r.value))
    assert answered


@pytest.mark.parametrize("make, lo, hi, poles", [
    # real values of a put a pole inside, integers do not: a² ∈ [8, 17/2], a² ∈ [5, 6], −1 − a ∈ [1.1025, 1.96]
    (lambda x, a: 1 / (x + 7) + 1 / (x + 3 - a**2), Fraction(5), Fraction(11, 2), lambda a: [a * a - 3, -7]),
    (lambda x, a: 1 / (x - a**2), Fraction(5), Fraction(6), lambda a: [a * a]),
    (lambda x, a: x / (x**2 + 1 + a), Fraction(21, 20), Fraction(7, 5), lambda a: ("sqrt", -1 - a)),
])
def test_an_integer_parameter_that_puts_no_pole_on_the_interval_is_answered(pool, x, make, lo, hi, poles):
    a = pool.symbol("a", t.Domain.Integer)
    f = make(x, a)
    assert not any(param_pole_family._pole_on(lambda u, w: poles(u), Fraction(k), 0, lo, hi) for k in range(-40, 41))
    r = t.integrate_definite(f, x, _fraction_expr(pool, lo), _fraction_expr(pool, hi))
    conditions = [c for step in r.steps for c in step["side_conditions"]]
    assert conditions == [], conditions
    for k in (-3, -1, 0, 1, 2, 3, 7):
        env = {"a": mpmath.mpf(k)}
        want = mpmath.quad(lambda s: to_mp(f, {**env, "x": s}), [lo.numerator / mpmath.mpf(lo.denominator),
                                                                  hi.numerator / mpmath.mpf(hi.denominator)])
        assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want)), (k, r.value, want)


def _random_integer_parameter_case(rng, pool, x, a):
    """An integrand whose poles are φ(a) (and φ(a) + 1) or ±√φ(a), φ = c·a² + d or c·a + d, over an
    interval with rational ends; with the poles as param_pole_family._pole_on reads them."""
    c = Fraction(rng.choice([1, 2, -1, 3, -2])) / rng.choice([1, 2, 3])
    d = Fraction(rng.choice([-3, -1, 0, 2, 5, 7])) / rng.choice([1, 2, 3])
    square = rng.random() < 0.6
    phi = (_fraction_expr(pool, c) * a**2 if square else _fraction_expr(pool, c) * a) + _fraction_expr(pool, d)
    fphi = (lambda u: c * u * u + d) if square else (lambda u: c * u + d)
    shape = rng.choice(["simple", "pair", "plus", "root"])
    if shape == "simple":
        f, poles = 1 / (x - phi), (lambda u: [fphi(u)])
    elif shape == "pair":
        f, poles = 1 / ((x - phi) * (x - phi - 1)), (lambda u: [fphi(u), fphi(u) + 1])
    elif shape == "plus":
        f, poles = 1 / (x + 7) + 1 / (x - phi), (lambda u: [fphi(u), Fraction(-7)])
    else:
        f, poles = x / (x**2 - phi), (lambda u: ("sqrt", fphi(u)))
    lo = Fraction(rng.choice([-3, -1, 0, 1, 2, 5, 7])) / rng.choice([1, 2, 3])
    hi = lo + Fraction(rng.choice([1, 2, 3, 5])) / rng.choice([2, 3])
    return f, poles, lo, hi


@pytest.mark.parametrize("seed", [1, 2])
def test_random_integer_parameters_with_irrational_crossings(pool, x, seed):
    """Random integrands whose poles an integer parameter moves, over intervals whose ends its
    poles meet at mostly irrational values: refused at a named integer with a pole on the closed
    interval when one exists (decided exactly over the integers up to 400 in modulus, past which the
    poles are far from the interval); otherwise answered without a condition, equal to the
    quadrature at integers."""
    rng = random.Random(seed)
    a = pool.symbol("a", t.Domain.Integer)
    refused = []
    for _ in range(40):
        f, poles, lo, hi = _random_integer_parameter_case(rng, pool, x, a)
        on = lambda k: param_pole_family._pole_on(lambda u, w: poles(u), Fraction(k), 0, lo, hi)  # noqa: E731
        some_pole = any(on(k) for k in range(-400, 401))
        name = f"{f} on [{lo}, {hi}]"
        try:
            r = t.integrate_definite(f, x, _fraction_expr(pool, lo), _fraction_expr(pool, hi))
        except t.IntegrationError as e:
            text = str(e).split("\nRemediation")[0]
            at = re.search(r"This holds at a = (-?[0-9]+);", text)
            if some_pole:
                assert at and on(int(at.group(1))), (name, text)
            else:
                refused.append((name, text))
            continue
        assert not some_pole, (name, r.value)
        for k in (-4, -1, 0, 1, 3, 11):
            env = {"a": mpmath.mpf(k)}
            want = mpmath.quad(lambda s: to_mp(f, {**env, "x": s}), [mpmath.mpf(lo.numerator) / lo.denominator,
                                                                      mpmath.mpf(hi.numerator) / hi.denominator])
            assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want)), (name, k, r.value, want)
    assert refused == [], refused[:3]


# Poles that a parameter moves through the argument of a transcendental function (or through a
# polynomial beyond the exact analysis of degree 16): (integrand, domain, lo, hi, the real poles
# as a function of a, in mpmath). Each is refused at a value of a that the refusal names, with the
# probe's text; that value must be admissible and put a pole on [lo, hi] (hi may be ∞).
_PI = mpmath.pi
_TRANSCENDENTAL_POLES = {
    "tan(-a x/2), a > 0, on [2, 5/2]": (lambda P, x, a: t.tan(-a * x / 2), t.Domain.Positive, 2, Fraction(5, 2),
                                        lambda a: [(2 * k + 1) * _PI / -a for k in range(-20, 20)]),
    "1/sin(x + a)": (lambda P, x, a: 1 / t.sin(x + a), t.Domain.Real, 0, 1,
                     lambda a: [k * _PI - a for k in range(-20, 20)]),
    "1/sin(x + 3a)^2, integer a, on [1, 2]": (lambda P, x, a: 1 / t.sin(x + 3 * a) ** 2, t.Domain.Integer, 1, 2,
                                              lambda a: [k * _PI - 3 * a for k in range(-60, 60)]),
    "e^x/(e^x - a^2) on [1, 3/2]": (lambda P, x, a: t.exp(x) / (t.exp(x) - a**2), t.Domain.Real, 1,
                                    Fraction(3, 2), lambda a: [mpmath.log(a * a)] if a != 0 else []),
    "e^x/(e^x - e^(a - 1)), a > 0, on [-1/2, 0]": (lambda P, x, a: t.exp(x) / (t.exp(x) - t.exp(a - 1)),
                                                   t.Domain.Positive, Fraction(-1, 2), 0, lambda a: [a - 1]),
    "e^x/(e^x - e^(-a)), integer a, on [1/2, 1]": (lambda P, x, a: t.exp(x) / (t.exp(x) - t.exp(-a)),
                                                   t.Domain.Integer, Fraction(1, 2), 1, lambda a: [-a]),
    "cos x/(sin x - a)": (lambda P, x, a: t.cos(x) / (t.sin(x) - a), t.Domain.Real, 1, 2,
                          lambda a: [mpmath.asin(a), _PI - mpmath.asin(a)] if abs(a) <= 1 else []),
    "cos x (sin x - 1/2)/(sin x - a - 1), integer a, on [0, 1/2]": (
        lambda P, x, a: t.cos(x) * (t.sin(x) - P.rational(1, 2)) / (t.sin(x) - a - 1), t.Domain.Integer, 0,
        Fraction(1, 2), lambda a: [k * _PI for k in range(-3, 3)] if a == -1 else []),
    "1/(cos x - a)": (lambda P, x, a: 1 / (t.cos(x) - a), t.Domain.Real, 0, 1,
                      lambda a: [mpmath.acos(a)] if abs(a) <= 1 else []),
    "1/log(x/(a^2 + 1/4)) on [3/2, 5/2]": (lambda P, x, a: 1 / t.log(x / (a**2 + P.rational(1, 4))), t.Domain.Real,
                                           Fraction(3, 2), Fraction(5, 2), lambda a: [a * a + mpmath.mpf(1) / 4]),
    "cos x/(sin x - sin(a/2)), integer a, on [-1/2, 0]": (
        lambda P, x, a: t.cos(x) / (t.sin(x) - t.sin(a / 2)), t.Domain.Integer, Fraction(-1, 2), 0,
        lambda a: [a / 2 + 2 * k * _PI for k in range(-20, 20)] + [_PI - a / 2 + 2 * k * _PI for k in range(-20, 20)]),
    # −sin x holds no integer over [−1, −1/2], yet sin(a + 1/2) is no integer: a = −3 puts a pole there
    "cos x/(sin x - sin(a + 1/2)), integer a, on [-1, -1/2]": (
        lambda P, x, a: t.cos(x) / (t.sin(x) - t.sin(a + P.rational(1, 2))), t.Domain.Integer, -1, Fraction(-1, 2),
        lambda a: [a + mpmath.mpf(1) / 2 + 2 * k * _PI for k in range(-20, 20)]
        + [_PI - a - mpmath.mpf(1) / 2 + 2 * k * _PI for k in range(-20, 20)]),
    "x^16/(x^17 - 3a - 1) on [2, 5/2]": (lambda P, x, a: x**16 / (x**17 - 3 * a - 1), t.Domain.Real, 2,
                                         Fraction(5, 2),
                                         lambda a: [mpmath.sign(3 * a + 1) * abs(3 * a + 1) ** (mpmath.mpf(1) / 17)]),
    "e^x/(e^x - a)^2 on (-∞, 0]": (lambda P, x, a: t.exp(x) / (t.exp(x) - a) ** 2, t.Domain.Real, "-inf", 0,
                                   lambda a: [mpmath.log(a)] if a > 0 else []),
    "sinh x/(cosh x - a)^2 on [0, ∞)": (lambda P, x, a: t.sinh(x) / (t.cosh(x) - a) ** 2, t.Domain.Real, 0, "inf",
                                        lambda a: [mpmath.acosh(a), -mpmath.acosh(a)] if a >= 1 else []),
    "1/(x - a - 20)^2 on [1, ∞)": (lambda P, x, a: 1 / (x - a - 20) ** 2, t.Domain.Real, 1, "inf", lambda a: [a + 20]),
}


def _pole_bound(pool, v):
    if v == "inf":
        return pool.pos_infinity()
    if v == "-inf":
        return -pool.pos_infinity()
    v = Fraction(v)
    return pool.integer(v.numerator) if v.denominator == 1 else pool.rational(v.numerator, v.denominator)


@pytest.mark.parametrize("name", list(_TRANSCENDENTAL_POLES))
def test_a_pole_that_a_parameter_moves_through_a_transcendental_function_is_refused(pool, x, name):
    make, domain, lo, hi, poles = _TRANSCENDENTAL_POLES[name]
    a = pool.symbol("a", domain)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(pool, x, a), x, _pole_bound(pool, lo), _pole_bound(pool, hi))
    text = str(info.value).split("\nRemediation")[0]
    assert text.endswith("; the answer would be returned for every value of a, so it is refused rather than stated "
                         "without the side condition that keeps the pole outside "
                         f"[{_pole_shown(lo)}, {_pole_shown(hi)}]"), text
    at = re.search(r"\. This holds at a = ([-0-9.e]+); ", text)
    assert at, text
    v = mpmath.mpf(at.group(1))
    assert domain != t.Domain.Positive or v > 0
    assert domain != t.Domain.Integer or v == int(v)
    low = -mpmath.inf if lo == "-inf" else mpmath.mpf(Fraction(lo).numerator) / Fraction(lo).denominator
    high = mpmath.inf if hi == "inf" else mpmath.mpf(Fraction(hi).numerator) / Fraction(hi).denominator
    tol = mpmath.mpf(10) ** -9
    assert [c for c in poles(v) if low - tol <= c <= high + tol], (text, v)


def _pole_shown(v):
    if v in ("inf", "-inf"):
        return v
    v = Fraction(v)
    return str(v.numerator) if v.denominator == 1 else repr(float(v))


# Transcendental denominators that no admissible value of a makes vanish on the interval: answered,
# and right at several values of a (mpmath quadrature).
@pytest.mark.parametrize("make, domain, lo, hi", [
    (lambda P, x, a: t.tan(x / (a**2 + 2)), t.Domain.Real, 0, 1),                          # poles at ≥ π
    (lambda P, x, a: t.cos(x) / (t.sin(x) + a**2 + 2), t.Domain.Real, 0, 1),
    (lambda P, x, a: t.exp(x) / (t.exp(x) - t.exp(a + P.rational(1, 2))), t.Domain.Positive, 0, Fraction(1, 2)),
    (lambda P, x, a: t.exp(x) / (t.exp(x) - t.exp(a / 2 - P.rational(1, 2))), t.Domain.Positive, -1,
     Fraction(-1, 2)),                                                                       # the pole tends to the end
    (lambda P, x, a: 1 / t.log(x / (a**2 + P.rational(1, 4))), t.Domain.Integer, 2, Fraction(5, 2)),
    (lambda P, x, a: t.sinh(x) / (t.cosh(x) - a), t.Domain.Integer, -1, Fraction(-1, 2)),  # cosh x ∈ (1.12, 1.55)
    (lambda P, x, a: t.cos(x) * (t.sin(x) - P.rational(1, 2)) / (t.sin(x) - a), t.Domain.Integer, 1,
     Fraction(3, 2)),
    # sin x ≤ 0 on [−2, 0]: the pole reaches the end 0 only as a → 0, which is not admitted
    (lambda P, x, a: t.cos(x) / (t.sin(x) - a), t.Domain.Positive, -2, 0),
])
def test_a_transcendental_pole_that_no_admissible_value_moves_into_the_interval_is_answered(
        pool, x, make, domain, lo, hi):
    a = pool.symbol("a", domain)
    f = make(pool, x, a)
    r = t.integrate_definite(f, x, _pole_bound(pool, lo), _pole_bound(pool, hi))
    assert not [c for s in r.steps for c in s["side_conditions"]]
    low, high = (mpmath.mpf(Fraction(v).numerator) / Fraction(v).denominator for v in (lo, hi))
    for v in ("0.3", "1", "2", "5") if domain != t.Domain.Integer else ("-2", "0", "1", "3"):
        env = {"a": mpmath.mpf(v)}
        want = mpmath.quad(lambda s: to_mp(f, {**env, "x": s}), [low, high])
        assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want))


# A denominator that only touches 0 (1 + sin x at 3π/2, 1 − cos x at 0) keeps f64 samples of the
# integrand near 10⁸, far below any threshold of the scans; its zeros are located exactly.
@pytest.mark.parametrize("make, lo, hi, where", [
    (lambda P, x: t.cos(x) / (t.sin(x) + 1), 1, 5, 3 * _PI / 2),
    (lambda P, x: t.cos(x) * (t.sin(x) - P.rational(1, 2)) / (t.sin(x) + 1), 1, 5, 3 * _PI / 2),
    (lambda P, x: t.cos(x) / (t.sin(x) - 1), 1, 2, _PI / 2),
    (lambda P, x: t.sin(x) / (t.cos(x) - 1), Fraction(-1, 2), Fraction(1, 2), 0),
])
def test_a_pole_where_a_transcendental_denominator_only_touches_zero(pool, x, make, lo, hi, where):
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(pool, x), x, _pole_bound(pool, lo), _pole_bound(pool, hi))
    m = re.search(r"improper integral: the integrand has a pole at x = (.+?), inside the interval of integration",
                  str(info.value))
    assert m, str(info.value)
    at = eval(m.group(1).replace("pi", "_PI"), {"_PI": _PI})  # noqa: S307 - a printed product of numbers and pi
    assert abs(at - where) < 1e-25


def test_a_moving_end_past_a_pole_where_the_denominator_only_touches_zero(pool, x):
    # ∫ from 1/2 to 2a − 1 of cos x/(sin x + 1): the pole 3π/2 lies inside once 2a − 1 ≥ 3π/2.
    a = pool.symbol("a", t.Domain.Positive)
    f = t.cos(x) / (t.sin(x) + 1)
    r = t.integrate_definite(f, x, pool.rational(1, 2), 2 * a - 1)
    conditions = [c for s in r.steps for c in s["side_conditions"]]
    assert "(1 + (pi * 3/2) + (a * -2)) > 0" in conditions, conditions
    for v in ("0.6", "1.3", "2.1"):
        env = {"a": mpmath.mpf(v)}
        want = mpmath.quad(lambda s: to_mp(f, {"x": s}), [mpmath.mpf(1) / 2, 2 * env["a"] - 1])
        assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want))


def test_poles_that_a_moving_end_meets_on_both_sides_are_kept_out_by_one_condition(pool, x):
    # x² − a·x/2 + 1 has real roots for |a| ≥ 4, both on [0, a] for a ≥ 4 and on [a, 0] for a ≤ −4:
    # the integral converges for −4 < a < 4 alone, where (a + 4) and (4 − a) have one sign; that
    # product of two critical factors is the condition.
    a = pool.symbol("a", t.Domain.Integer)
    f = (2 * x - a / 2) / (x**2 - a * x / 2 + 1) ** 2
    r = t.integrate_definite(f, x, pool.integer(0), a)
    fns = [defint_param_family.condition_fn(c) for s in r.steps for c in s["side_conditions"]]
    for v in range(-9, 10):
        env = {"a": mpmath.mpf(v)}
        poles = [(v / 2 + s * mpmath.sqrt(v * v / 4 - 4)) / 2 for s in (1, -1)] if v * v >= 16 else []
        on = any(min(0, v) <= c <= max(0, v) for c in poles)
        assert bool(defint_param_family.conditions_hold(fns, env)) == (not on), v
        if not on:
            want = mpmath.quad(lambda s: to_mp(f, {"a": env["a"], "x": s}), [0, v]) if v else 0
            assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want)), v


@pytest.mark.parametrize("make, lo, hi, poles", [
    # cos x = a² + 1 only for a = 0, at x = 2kπ; [1/2, −1/2 − a/2] holds 0 there
    (lambda P, x, a: t.sin(x) / (t.cos(x) - a**2 - 1), lambda P, a: P.rational(1, 2),
     lambda P, a: -P.rational(1, 2) - a / 2, lambda a: [0] if a == 0 else []),
    # e^x = 1 − a: a pole at log(1 − a), which lies on [−1, a] only for a = 0, at its moving end
    # x = 0, where e^x/(e^x − 1)² ~ 1/x² diverges
    (lambda P, x, a: t.exp(x) / (t.exp(x) + a - 1) ** 2, lambda P, a: P.integer(-1), lambda P, a: a,
     lambda a: [mpmath.log(1 - a)] if a < 1 else []),
])
def test_a_pole_that_the_parameter_of_a_moving_end_also_moves_is_refused(pool, x, make, lo, hi, poles):
    a = pool.symbol("a", t.Domain.Integer)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(pool, x, a), x, lo(pool, a), hi(pool, a))
    text = str(info.value).split("\nRemediation")[0]
    at = re.search(r"\. This holds at a = ([-0-9.e]+); the answer would be returned for every value of a, so it is "
                   r"refused rather than stated without the side condition that keeps the pole outside \[", text)
    assert at, text
    v = mpmath.mpf(at.group(1))
    ends = sorted([to_mp(lo(pool, a), {"a": v}), to_mp(hi(pool, a), {"a": v})])
    assert [c for c in poles(v) if ends[0] <= c <= ends[1]], (text, v)


def test_a_pole_that_both_moving_ends_pass_is_kept_out_by_a_condition(pool, x):
    # The pole at x = −a lies between 2a and a + 1 only for a = 0, at the end x = 0 of [0, 1]. Both
    # ends move, and the pole is located as a function of a: the value holds where (x + a) has the
    # same sign at both ends, which excludes a = 0 and no other integer.
    a = pool.symbol("a", t.Domain.Integer)
    f = 1 / (x + a) ** 3
    r = t.integrate_definite(f, x, 2 * a, a + 1)
    conditions = [c for s in r.steps for c in s["side_conditions"]]
    assert len(conditions) == 1 and conditions[0].endswith(" > 0"), conditions
    holds = lambda v: eval(conditions[0][:-4], {"a": v}) > 0  # noqa: E731, S307 - a polynomial in a
    assert not holds(0) and all(holds(v) for v in range(-9, 10) if v != 0), conditions
    for v in (-5, -2, -1, 3, 7):
        lo, hi = mpmath.mpf(2 * v), mpmath.mpf(v + 1)
        want = mpmath.quad(lambda s: 1 / (s + v) ** 3, [lo, hi])
        assert abs(to_mp(r.value, {"a": mpmath.mpf(v)}) - want) < 1e-20 * (1 + abs(want))


# Poles that the parameter moves while an end moves with it too, the integrand a rational function
# whose denominator D(x, a) is a polynomial: (integrand, domain, lo(a), hi(a) (None for −∞ / ∞), the
# coefficients of D(·, a) from the highest power, values of a to examine). Whether a pole lies on
# the interval changes only where one crosses an end, two meet, one escapes or the ends cross,
# possibly far out (x¹⁶/(x¹⁷ − a² + 1/2) on [2, a + 1/2] diverges from a = 362.04… on); the value
# holds under a condition that must fail wherever a real zero of D lies on the closed interval and
# agree with quadrature where it holds.
def _moving_denominator_cases(P, x, a):
    half = P.rational(1, 2)
    phi = (1 - a) / 2
    return {
        "(2x + φ)/(x² + φx + 1)², φ = (1 − a)/2, on (−∞, 2a − 1]": (
            (2 * x + phi) / (x**2 + phi * x + 1) ** 2, None, lambda v: 2 * v - 1,
            lambda v: [1, (1 - v) / 2, 1], ["-40", "-7", "-3", "-2.5", "-1", "0.5", "3", "4.9", "5", "5.1", "6", "40"]),
        "x¹⁶/(x¹⁷ − a² + 1/2) on [2, a + 1/2]": (
            x**16 / (x**17 - a**2 + half), lambda v: 2, lambda v: v + half_mp,
            lambda v: [1] + [0] * 16 + [half_mp - v * v], ["0.5", "3", "100", "362", "362.04", "362.05", "363", "1000"]),
    }


half_mp = mpmath.mpf(1) / 2


def _all_roots(coeffs):
    # x^k dividing the polynomial (x^n − c at a value of a where c = 0) is a k-fold zero at 0,
    # which the iteration does not converge to: it is taken out first.
    cs = [mpmath.mpf(c) for c in coeffs]
    zeros = []
    while len(cs) > 1 and cs[-1] == 0:
        cs.pop()
        zeros.append(mpmath.mpf(0))
    if len(cs) == 1:
        return zeros
    return zeros + list(mpmath.polyroots(cs, maxsteps=400, extraprec=400))


def _real_roots(coeffs):
    return [mpmath.re(z) for z in _all_roots(coeffs) if abs(mpmath.im(z)) < mpmath.mpf(10) ** -20]


def _check_moving_denominator(r, f, lo, hi, den, values, domain_ok):
    """r under its side conditions at the values of a: false where a real zero of D lies on the
    closed interval, true elsewhere (except within 10⁻⁹ of a crossing), and there the quadrature's."""
    held = failed = 0
    for s in values:
        v = mpmath.mpf(s)
        if not domain_ok(v):
            continue
        env = {"a": v}
        l = lo(v) if lo else -mpmath.inf
        h = hi(v) if hi else mpmath.inf
        sign = 1 if l <= h else -1  # ∫ from lo to hi, which may lie below lo
        l, h = min(l, h), max(l, h)
        zeros = _real_roots(den(v))
        inside = [z for z in zeros if l - 1e-9 <= z <= h + 1e-9]
        near = [z for z in zeros if abs(z - l) < 1e-6 or abs(z - h) < 1e-6]
        holds = _conditions_hold(r, env)
        if inside:
            assert not holds, (str(f), s, inside)
            failed += 1
            continue
        if near:
            continue
        assert holds, (str(f), s, zeros, (l, h))
        held += 1
        # split at the real parts of the complex zeros, next to which the integrand peaks
        cuts = sorted({l, h} | {mpmath.re(z) for z in _all_roots(den(v)) if l < mpmath.re(z) < h})
        if cuts[0] == -mpmath.inf:
            cuts.insert(1, min(cuts[1] - 1, -1))
        want = sign * mpmath.quad(_integrand_at(f, {"a": v}), cuts)
        got = to_mp(r.value, env)
        assert abs(got - want) < 1e-15 * (1 + abs(want)), (str(f), s, got, want, cuts)
    assert held >= 2 and failed >= 2, (str(f), held, failed)


@pytest.mark.parametrize("name, domain", [
    ("(2x + φ)/(x² + φx + 1)², φ = (1 − a)/2, on (−∞, 2a − 1]", t.Domain.NonZero),
    ("x¹⁶/(x¹⁷ − a² + 1/2) on [2, a + 1/2]", t.Domain.Positive),
])
def test_a_pole_that_the_parameter_moves_past_a_moving_end_is_a_condition(pool, x, name, domain):
    a = pool.symbol("a", domain)
    f, lo, hi, den, values = _moving_denominator_cases(pool, x, a)[name]
    lo_e, hi_e = {"(2x": (-pool.pos_infinity(), 2 * a - 1), "x¹⁶": (pool.integer(2), a + pool.rational(1, 2))}[name[:3]]
    r = t.integrate_definite(f, x, lo_e, hi_e)
    domain_ok = (lambda v: v != 0) if domain == t.Domain.NonZero else (lambda v: v > 0)
    _check_moving_denominator(r, f, lo, hi, den, values, domain_ok)


@pytest.mark.parametrize("seed", [1, 2])
def test_random_poles_moved_past_a_moving_end(pool, x, seed):
    """Random denominators (x^n − (c·a² + d))² and (x² + φx + 1)² (φ = c·a + d), over [m, s·a + e] or a ray
    from s·a + e: answered under a condition checked against the real zeros of the denominator at a
    grid of a and next to every crossing, or refused at a value of a that puts a zero on the
    interval."""
    rng = random.Random(seed)
    a = pool.symbol("a")
    answered = 0
    for _ in range(12):
        c = Fraction(rng.choice([1, -1, 2, -2, 3])) / rng.choice([1, 2])
        d = Fraction(rng.choice([-3, -1, 0, 1, 2, 5])) / rng.choice([1, 2])
        s, e = rng.choice([1, 2, -1, -2]), Fraction(rng.choice([-1, 0, 1, 3])) / rng.choice([1, 2])
        cE, dE, sE, eE = (_fraction_expr(pool, q) for q in (c, d, s, e))
        end, end_mp = sE * a + eE, (lambda v, s=s, e=e: s * v + mpmath.mpf(e.numerator) / e.denominator)
        if rng.random() < 0.5:
            n = rng.choice([1, 2, 3, 5, 7])
            psi = cE * a**2 + dE
            f = x ** (n - 1) / (x**n - psi) ** 2  # integrable at ±∞
            den = lambda v, n=n, c=c, d=d: [1] + [0] * (n - 1) + [-(mpmath.mpf(c.numerator) / c.denominator * v * v + mpmath.mpf(d.numerator) / d.denominator)]
        else:
            phi = cE * a + dE
            f = (2 * x + phi) / (x**2 + phi * x + 1) ** 2
            den = lambda v, c=c, d=d: [1, mpmath.mpf(c.numerator) / c.denominator * v + mpmath.mpf(d.numerator) / d.denominator, 1]
        shape = rng.choice(["fixed", "up", "down"])
        m = Fraction(rng.choice([-2, 0, 1, 2])) / rng.choice([1, 2])
        if shape == "fixed":
            lo_e, hi_e, lo, hi = _fraction_expr(pool, m), end, (lambda v, m=m: mpmath.mpf(m.numerator) / m.denominator), end_mp
        elif shape == "up":
            lo_e, hi_e, lo, hi = end, pool.pos_infinity(), end_mp, None
        else:
            lo_e, hi_e, lo, hi = -pool.pos_infinity(), end, None, end_mp
        name = f"{f} on [{lo_e}, {hi_e}]"
        values = [mpmath.mpf(k) / 4 for k in range(-60, 61, 3)] + [mpmath.mpf(k) for k in (-400, -100, 100, 400)]
        try:
            r = t.integrate_definite(f, x, lo_e, hi_e)
        except t.IntegrationError as err:
            text = str(err).split("\nRemediation")[0]
            at = re.search(r"This holds at a = ([-0-9.e]+);", text)
            assert at, (name, text)
            v = mpmath.mpf(at.group(1))
            l = lo(v) if lo else -mpmath.inf
            h = hi(v) if hi else mpmath.inf
            l, h = min(l, h), max(l, h)
            assert [z for z in _real_roots(den(v)) if l - 1e-9 <= z <= h + 1e-9], (name, text)
            continue
        answered += 1
        for v in values:
            env = {"a": v}
            l = lo(v) if lo else -mpmath.inf
            h = hi(v) if hi else mpmath.inf
            sign = 1 if l <= h else -1
            l, h = min(l, h), max(l, h)
            zeros = _real_roots(den(v))
            if any(abs(z - l) < 1e-6 or abs(z - h) < 1e-6 for z in zeros):
                continue
            if [z for z in zeros if l <= z <= h]:
                assert not _conditions_hold(r, env), (name, v)
            elif _conditions_hold(r, env) and (l > -mpmath.inf and h < mpmath.inf) and h - l < 50:
                cuts = sorted({l, h} | {mpmath.re(z) for z in _all_roots(den(v)) if l < mpmath.re(z) < h})
                want = sign * mpmath.quad(_integrand_at(f, {"a": v}), cuts)
                got = to_mp(r.value, env)
                assert abs(got - want) < 1e-12 * (1 + abs(want)), (name, v, got, want)
    assert answered >= 3

# A moving end E(a) and a pole P(a) with E − P of a root of even multiplicity: the pole touches
# the end at that value alone and the integral diverges there, while the neighbouring values
# keep the pole off the interval. (integrand in x and a, lower end, upper end, the values that
# put the pole on the end, given as mpmath numbers at which the conditions must not hold.)
_TOUCHING = {
    # a² − (2a − 1) = (a − 1)²: the pole a² is on the end 2a − 1 at a = 1 alone
    "ray to 2a - 1": (lambda P, x, a: 3 / ((x - a**2) * (x**2 + 1)), lambda P, a: -P.pos_infinity(),
                      lambda P, a: 2 * a - 1, [1]),
    "ray from 2a - 1 written downward": (lambda P, x, a: 3 / ((x - a**2) * (x**2 + 1)), lambda P, a: 2 * a - 1,
                                          lambda P, a: -P.pos_infinity(), [1]),
    # [0, 2a − 1] holds the pole at a = 1 (on the end) and at a = 0 (a² = 0 on the end 0)
    "from 0 to 2a - 1": (lambda P, x, a: 3 / ((x - a**2) * (x**2 + 1)), lambda P, a: P.integer(0),
                         lambda P, a: 2 * a - 1, [0, 1]),
    # E − P = (a² − 2)²: the pole touches the end at a = ±√2, irrational critical values
    "ray from a + (a^2 - 2)^2": (lambda P, x, a: 1 / ((x - a) * (x**2 + 1)), lambda P, a: a + (a**2 - 2) ** 2,
                                 lambda P, a: P.pos_infinity(), [mpmath.sqrt(2), -mpmath.sqrt(2)]),
    # a pole that touches the end from both sides of a window at a = 1/2
    "window [P + (2a - 1)^2, P + (2a - 1)^2 + 1]": (lambda P, x, a: 1 / (x - a**2 + 3),
                                                    lambda P, a: a**2 - 3 + (2 * a - 1) ** 2,
                                                    lambda P, a: a**2 - 2 + (2 * a - 1) ** 2, [mpmath.mpf(1) / 2]),
}


@pytest.mark.parametrize("name", sorted(_TOUCHING))
@pytest.mark.parametrize("domain", [t.Domain.Real, t.Domain.Positive])
def test_a_pole_that_touches_a_moving_end_at_one_value_is_left_out_there(pool, x, name, domain):
    make, lo, hi, touching = _TOUCHING[name]
    a = pool.symbol("a", domain)
    f, A, B = make(pool, x, a), lo(pool, a), hi(pool, a)
    r = t.integrate_definite(f, x, A, B)
    fns = [defint_param_family.condition_fn(c) for s in r.steps for c in s["side_conditions"]]
    positive = domain == t.Domain.Positive
    for v in touching:
        if not positive or v > 0:
            assert not defint_param_family.conditions_hold(fns, {"a": mpmath.mpf(v)}), (name, v, r.value)
    checked = 0
    for v in ("-2.5", "-0.75", "0.3", "0.9", "1.2", "2.5"):
        env = {"a": mpmath.mpf(v)}
        if (positive and env["a"] <= 0) or not defint_param_family.conditions_hold(fns, env):
            continue
        ends = [to_mp(e, {**env, "∞": mpmath.inf}) for e in (A, B)]
        sign = 1 if ends[0] <= ends[1] else -1
        lo_v, hi_v = sorted(ends)
        marks = [s * 10**k for k in range(4) for s in (1, -1)] + [0]
        want = sign * mpmath.quad(lambda u: to_mp(f, {"x": u, "a": env["a"]}),
                                  [lo_v] + sorted(c for c in marks if lo_v < c < hi_v) + [hi_v])
        got = to_mp(r.value, env)
        assert abs(got - want) < 1e-15 * (1 + abs(want)), (name, v, got, want)
        checked += 1
    assert checked >= 2, (name, r.value)


# Integrands whose leading coefficient in x vanishes at a value of a where they change form: the
# closed form written for the other values has no value there (0/0), so the answer's conditions
# leave that value out, and the answer holds at its neighbours.
_LEADING = {
    "1/(ax - 1) on [a - 1, a + 1]": (lambda P, x, a: 1 / (a * x - 1), lambda P, a: a - 1, lambda P, a: a + 1, 0),
    "1/(ax - 1) on [-1, a]": (lambda P, x, a: 1 / (a * x - 1), lambda P, a: P.integer(-1), lambda P, a: a, 0),
    "1/((a - 1)x + 1) on [0, a]": (lambda P, x, a: 1 / ((a - 1) * x + 1), lambda P, a: P.integer(0),
                                   lambda P, a: a, 1),
    "1/((2a + 1)x - 3)^2 on [a, a + 2]": (lambda P, x, a: 1 / ((2 * a + 1) * x - 3) ** 2, lambda P, a: a,
                                          lambda P, a: a + 2, mpmath.mpf(-1) / 2),
    "e^(ax) on [0, 1]": (lambda P, x, a: t.exp(a * x), lambda P, a: P.integer(0), lambda P, a: P.integer(1), 0),
    "e^((a^2 - 2)x) on [0, a]": (lambda P, x, a: t.exp((a**2 - 2) * x), lambda P, a: P.integer(0), lambda P, a: a,
                                 mpmath.sqrt(2)),
}


@pytest.mark.parametrize("name", sorted(_LEADING))
def test_where_the_leading_coefficient_vanishes_the_answer_holds_or_leaves_the_value_out(pool, x, name):
    make, lo, hi, at = _LEADING[name]
    a = pool.symbol("a")
    f, A, B = make(pool, x, a), lo(pool, a), hi(pool, a)
    r = t.integrate_definite(f, x, A, B)
    fns = [defint_param_family.condition_fn(c) for s in r.steps for c in s["side_conditions"]]
    env = {"a": mpmath.mpf(at)}
    if defint_param_family.conditions_hold(fns, env):
        # the answer must then hold at that value itself
        got = to_mp(r.value, env)
        want = mpmath.quad(lambda u: to_mp(f, {"x": u, "a": env["a"]}), [to_mp(A, env), to_mp(B, env)])
        assert mpmath.isfinite(got) and abs(got - want) < 1e-15 * (1 + abs(want)), (name, r.value)
    for d in ("0.001", "-0.001", "0.25"):
        env = {"a": mpmath.mpf(at) + mpmath.mpf(d)}
        assert defint_param_family.conditions_hold(fns, env), (name, d, r.value)
        lo_v, hi_v = to_mp(A, env), to_mp(B, env)
        want = mpmath.quad(lambda u: to_mp(f, {"x": u, "a": env["a"]}), [lo_v, hi_v])
        got = to_mp(r.value, env)
        assert abs(got - want) < 1e-12 * (1 + abs(want)), (name, d, got, want)


def test_a_quadratic_denominator_between_two_moving_ends_is_located_along_the_parameter(pool, x):
    # 1 + a·x² vanishes at ±1/√(−a) for a < 0; the window [a, a + 1] holds one of them on a
    # stretch of a that no h(A)·h(B) of a factor linear in x states. The value holds exactly where
    # no pole is on the window (and a ≠ 0, where the integrand is x and the closed form 0/0).
    a = pool.symbol("a")
    f = x / (1 + a * x**2)
    r = t.integrate_definite(f, x, a, a + 1)
    fns = [defint_param_family.condition_fn(c) for s in r.steps for c in s["side_conditions"]]
    answered = 0
    for k in range(-60, 61):
        v = mpmath.mpf(k) / 20
        poles = [s / mpmath.sqrt(-v) for s in (1, -1)] if v < 0 else []
        on = any(v <= c <= v + 1 for c in poles)
        holds = defint_param_family.conditions_hold(fns, {"a": v})
        assert not (holds and on), v
        assert holds or on or v == 0, v
        if holds and k % 7 == 0:
            want = mpmath.quad(_integrand_at(f, {"a": v}), [v, v + 1])
            assert abs(to_mp(r.value, {"a": v}) - want) < 1e-20 * (1 + abs(want)), v
            answered += 1
    assert answered >= 5


@pytest.mark.parametrize("seed", [3])
def test_random_moving_ends_that_meet_a_pole_and_vanishing_leading_coefficients(seed):
    """The random family of tests/moving_end_pole_family.py: no value stated where at an examined
    value of a its conditions hold and the integral diverges, the value has no value there or
    differs from quadrature; no refusal at a value where the integral converges."""
    out = moving_end_pole_family.tally(seed, 24)
    assert out["wrong"] == [], out["wrong"][:3]


@pytest.mark.parametrize("seed", [5])
def test_random_parameter_poles_of_every_kind(seed):
    """The random family of tests/defint_param_family.py (transcendental and rational
    denominators, one and two parameters, fixed and moving ends, rays): no value stated where an
    admissible value puts a pole on the interval or that differs from quadrature, no refusal at a
    value that puts none there."""
    out = defint_param_family.tally(seed, 16)
    assert out["wrong"] == [], out["wrong"][:3]


# Windows both of whose ends move with p: (integrand, its poles as a function of p, window ends,
# domain of p). The value holds only under a condition on p, and that condition must hold exactly
# where no pole lies on the closed window (checked at a grid of p and next to every crossing of a
# pole with an end), the value agreeing with mpmath's quadrature there.
_WINDOWS = {
    "cot x on [p, p + 1]": (lambda P, x, p: t.cos(x) / t.sin(x), lambda p: _pi_multiples(0),
                            lambda P, p: (p, p + 1)),
    "cot x on [p, p + 1/2]": (lambda P, x, p: t.cos(x) / t.sin(x), lambda p: _pi_multiples(0),
                              lambda P, p: (p, p + P.rational(1, 2))),
    "cot x on [p + 1/4, p + 3/4]": (lambda P, x, p: t.cos(x) / t.sin(x), lambda p: _pi_multiples(0),
                                    lambda P, p: (p + P.rational(1, 4), p + P.rational(3, 4))),
    "cot x on [2p, 2p + 1]": (lambda P, x, p: t.cos(x) / t.sin(x), lambda p: _pi_multiples(0),
                              lambda P, p: (2 * p, 2 * p + 1)),
    "cot x on [-p - 1/2, -p]": (lambda P, x, p: t.cos(x) / t.sin(x), lambda p: _pi_multiples(0),
                                lambda P, p: (-p - P.rational(1, 2), -p)),
    "tan x on [p, p + 1]": (lambda P, x, p: t.tan(x), lambda p: _pi_multiples(_HALF),
                            lambda P, p: (p, p + 1)),
    "tan x on [-p - 1/2, -p]": (lambda P, x, p: t.tan(x), lambda p: _pi_multiples(_HALF),
                                lambda P, p: (-p - P.rational(1, 2), -p)),
    "1/sin^2 x on [p + 1/4, p + 3/4]": (lambda P, x, p: 1 / t.sin(x) ** 2,
                                        lambda p: _pi_multiples(0),
                                        lambda P, p: (p + P.rational(1, 4), p + P.rational(3, 4))),
    "1/((x - 3)(x + 1)) on [p, p + 1]": (lambda P, x, p: 1 / ((x - 3) * (x + 1)), lambda p: [3, -1],
                                         lambda P, p: (p, p + 1)),
    "1/(x - 2p) on [p, p + 1]": (lambda P, x, p: 1 / (x - 2 * p), lambda p: [2 * p], lambda P, p: (p, p + 1)),
    "e^x/(e^x - 2) on [2p, 2p + 1/2]": (lambda P, x, p: t.exp(x) / (t.exp(x) - 2), lambda p: [mpmath.log(2)],
                                        lambda P, p: (2 * p, 2 * p + P.rational(1, 2))),
    "x/(x^2 - 2) on [p - 1, p]": (lambda P, x, p: x / (x**2 - 2), lambda p: [mpmath.sqrt(2), -mpmath.sqrt(2)],
                                  lambda P, p: (p - 1, p)),
}
_HALF = mpmath.mpf(1) / 2
_PI_MULTIPLES = {}


def _pi_multiples(shift):
    """[(k + shift)·π for k = −12 … 12] at the working precision, computed once for each: the
    poles of the windows' integrands that do not move with p."""
    key = (shift, mpmath.mp.prec)
    if key not in _PI_MULTIPLES:
        _PI_MULTIPLES[key] = [(k + shift) * _PI for k in range(-12, 13)]
    return _PI_MULTIPLES[key]


@pytest.mark.parametrize("name", list(_WINDOWS))
@pytest.mark.parametrize("domain", [t.Domain.Positive, t.Domain.Real])
def test_a_window_that_slides_over_poles_is_answered_where_it_holds_none(pool, x, name, domain):
    make, poles, ends = _WINDOWS[name]
    p = pool.symbol("p", domain)
    f = make(pool, x, p)
    a, b = ends(pool, p)
    r = t.integrate_definite(f, x, a, b)
    conditions = [c for s in r.steps for c in s["side_conditions"]]
    assert conditions and all(c.endswith(" > 0") for c in conditions), conditions
    scope = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "sqrt": mpmath.sqrt, "pi": _PI}

    def holds(v):
        return all(eval(c[:-4].replace("^", "**"), {"__builtins__": {}}, {**scope, "p": v}) > 0  # noqa: S307
                   for c in conditions)

    def window(v):
        u, w = to_mp(a, {"p": v}), to_mp(b, {"p": v})
        return (u, w) if u <= w else (w, u)

    # A grid of p, and the values where an end meets a pole (sign changes of end − pole between
    # grid points, bisected), with neighbours 10⁻⁶ to both sides.
    grid = [mpmath.mpf(k) / 7 for k in range(-63, 64)]
    values = list(grid)
    for e in (a, b):
        gap = lambda v, i: to_mp(e, {"p": v}) - poles(v)[i]  # noqa: E731
        # the end and the poles at each grid point, evaluated once for every pole and neighbour
        at_grid = [(to_mp(e, {"p": u}), poles(u)) for u in grid]
        for i in range(len(poles(mpmath.mpf(0)))):
            for j, (u, w) in enumerate(zip(grid, grid[1:])):
                (eu, pu), (ew, pw) = at_grid[j], at_grid[j + 1]
                if (eu - pu[i]) * (ew - pw[i]) >= 0:
                    continue
                v = mpmath.findroot(lambda z: gap(z, i), (u, w), solver="bisect", tol=1e-25)
                values += [v - mpmath.mpf(10) ** -6, v + mpmath.mpf(10) ** -6]
    checked = 0
    for v in values:
        if domain == t.Domain.Positive and v <= 0:
            continue
        lo, hi = window(v)
        inside = any(lo <= c <= hi for c in poles(v))
        assert holds(v) == (not inside), (conditions, v, lo, hi)
        if inside or checked > 12 and int(v * 7) % 5:
            continue
        want = mpmath.quad(_integrand_at(f, {"p": v}), [lo, hi])
        if to_mp(a, {"p": v}) > to_mp(b, {"p": v}):
            want = -want
        assert abs(to_mp(r.value, {"p": v}) - want) < 1e-20 * (1 + abs(want)), (v, r.value)
        checked += 1
    assert checked > 5


# Windows whose width grows with p, or that are wider than the spacing of the poles: some p put a
# pole inside, and the values that keep every pole out are no condition stated here. Refused at
# a value of p that the refusal names, which must put a pole on the window.
@pytest.mark.parametrize("make, poles, ends", [
    (lambda P, x, p: t.cos(x) / t.sin(x), lambda p: _pi_multiples(0), lambda P, p: (p, 2 * p)),
    (lambda P, x, p: t.tan(x), lambda p: _pi_multiples(_HALF), lambda P, p: (p, p + 4)),
    (lambda P, x, p: 1 / t.sin(x), lambda p: _pi_multiples(0),
     lambda P, p: (p / 2, p + 1)),
])
def test_a_window_whose_poles_are_no_side_condition_is_refused_at_a_value(pool, x, make, poles, ends):
    p = pool.symbol("p", t.Domain.Positive)
    a, b = ends(pool, p)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(pool, x, p), x, a, b)
    text = str(info.value).split("\nRemediation")[0]
    at = re.search(r"This holds at p = ([-0-9.e]+);", text)
    assert at, text
    v = mpmath.mpf(at.group(1))
    lo, hi = sorted([to_mp(a, {"p": v}), to_mp(b, {"p": v})])
    assert v > 0 and any(lo <= c <= hi for c in poles(v)), (text, v)


@pytest.mark.parametrize("seed", [11])
def test_random_windows_that_slide_over_poles(seed):
    """The random family of tests/window_family.py: no value stated where some p with its
    conditions puts a pole on the window or that differs from quadrature; no refusal at a value
    that puts none there."""
    out = window_family.tally(seed, 10)
    assert out["wrong"] == [], out["wrong"][:3]


def test_a_branch_point_that_the_parameter_moves_into_a_fixed_interval(pool, x):
    # 1 + (a + 1)x vanishes inside [3/2, 9/2] for −5/3 < a < −11/9, where li(u)/(a + 1), the
    # antiderivative of 1/log(u), jumps by iπ/(a + 1): the value holds where u has one sign on the
    # whole interval (positive, or negative as for a = −3, where the integral is complex).
    a = pool.symbol("a")
    f = 1 / t.log(1 + (a + 1) * x)
    lo, hi = pool.rational(3, 2), pool.rational(9, 2)
    r = t.integrate_definite(f, x, lo, hi)
    # At a = −1 the integrand is 1/log 1 for every x, and li(u)/(a + 1) is 0/0: a + 1 ≠ 0 leaves it out.
    conditions = [c for s in r.steps for c in s["side_conditions"]]
    assert conditions and all(c.endswith((" > 0", " ≠ 0")) for c in conditions), conditions

    def holds(v):
        def one(c):
            u = eval(c[:-4].replace("^", "**"), {"__builtins__": {}}, {"a": v})  # noqa: S307
            return u > 0 if c.endswith(" > 0") else u != 0
        return all(one(c) for c in conditions)

    for v in ("-1.5", "-1.3", "-1.62", "-1.25", "-1"):
        assert not holds(mpmath.mpf(v)), (conditions, v)
    for v in ("-3", "-2", "-0.5", "0", "0.7", "4", "-1.2", "-1.7"):
        av = mpmath.mpf(v)
        assert holds(av), (conditions, v)
        want = mpmath.quad(lambda s: 1 / mpmath.log(1 + (av + 1) * s), [mpmath.mpf(3) / 2, 3, mpmath.mpf(9) / 2])
        assert abs(to_mp(r.value, {"a": av}) - want) < 1e-20 * (1 + abs(want)), (v, r.value)


@pytest.mark.parametrize("domain", [t.Domain.Positive, t.Domain.Real])
@pytest.mark.parametrize("make, poles", [
    (lambda x, a: 1 / ((x - 2 * a - 3) * (x + 10)), lambda a: [2 * a + 3, -10]),
    (lambda x, a: 1 / ((x - a) * (x - a - 1)), lambda a: [a, a + 1]),
    (lambda x, a: (x + 2) / ((x - 3 * a) * (x + a + 4)), lambda a: [3 * a, -a - 4]),
    (lambda x, a: 1 / (x**2 - a**2), lambda a: [a, -a]),
])
def test_rational_integrands_with_parameters_by_partial_fractions(pool, x, make, poles, domain):
    # Partial fractions over the rational functions of a: the antiderivative differentiates back
    # to the integrand; on a fixed interval the value is right wherever no pole lies on it, and
    # the integral is refused when an admissible a puts one there.
    a = pool.symbol("a", domain)
    f = make(x, a)
    F = t.integrate(f, x)
    for av in ("0.3", "1.7", "-2.6"):
        if domain == t.Domain.Positive and av.startswith("-"):
            continue
        env = {"a": mpmath.mpf(av)}
        for xv in ("0.37", "5.3", "-13.1"):
            dv = mpmath.diff(lambda s: to_mp(F.value, {**env, "x": s}), mpmath.mpf(xv))
            want = to_mp(f, {**env, "x": mpmath.mpf(xv)})
            assert abs(dv - want) < 1e-15 * (1 + abs(want)), (av, xv)
    for lo, hi in [(-2, -1), (0, 1), (-9, -8)]:
        grid = [mpmath.mpf(k) / 16 for k in range(-160, 161)]
        reachable = any(lo <= c <= hi for v in grid if domain != t.Domain.Positive or v > 0 for c in poles(v))
        try:
            r = t.integrate_definite(f, x, pool.integer(lo), pool.integer(hi))
        except t.IntegrationError as e:
            assert reachable, (lo, hi, str(e)[:300])
            continue
        assert not reachable, (lo, hi, r.value)
        for av in ("0.3", "1.7", "6.1"):
            env = {"a": mpmath.mpf(av)}
            want = mpmath.quad(lambda s: to_mp(f, {**env, "x": s}), [lo, hi])
            assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want)), (lo, hi, av)


def test_the_parameter_probe_runs_before_the_exact_location(pool, x):
    # The probe's first sample sets a to 0.137 of the way across [0, 1]; the exact location of the
    # poles that a moves runs after it, for what the samples miss.
    a = pool.symbol("a")
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / (x - a), x, pool.integer(0), pool.integer(1))
    assert "This holds at a = 0.137;" in str(info.value)


# Integrands of the fundamental-theorem checks with their mpmath twins, and their singular points
# (poles and branch points), where the reference quadrature is split.
_MP = mpmath
_HALF_PI_MULTIPLES = [k * _MP.pi / 2 for k in range(-8, 9)]


def _integrand(name, P, x):
    s = P.symbol("pi")
    table = {
        "sqrt tan": (t.sqrt(t.tan(x)), lambda u: _MP.sqrt(_MP.tan(u))),
        "tan": (t.tan(x), _MP.tan),
        "tan squared": (t.tan(x) ** 2, lambda u: _MP.tan(u) ** 2),
        "half angle": (1 / (2 - t.cos(x)), lambda u: 1 / (2 - _MP.cos(u))),
        "half angle sin": (1 / (2 + t.sin(x)), lambda u: 1 / (2 + _MP.sin(u))),
        "tan of half": (t.sin(x) / (1 + t.cos(x)), lambda u: _MP.sin(u) / (1 + _MP.cos(u))),
        "x log x": (x * t.log(x), lambda u: u * _MP.log(u)),
        "log": (t.log(x), _MP.log),
        "inverse sqrt": (1 / t.sqrt(x), lambda u: 1 / _MP.sqrt(u)),
        "gauss": (t.exp(-(x**2)), lambda u: _MP.exp(-(u**2))),
        "gauss moment": (x**2 * t.exp(-(x**2)), lambda u: u**2 * _MP.exp(-(u**2))),
        "sin pi x": (t.sin(s * x), lambda u: _MP.sin(_MP.pi * u)),
        "asin": (t.asin(x), _MP.asin),
        "acos": (t.acos(x), _MP.acos),
        "inverse log": (1 / t.log(x), lambda u: 1 / _MP.log(u)),
        "cos over sqrt sin": (t.cos(x) / t.sqrt(t.sin(x)), lambda u: _MP.cos(u) / _MP.sqrt(_MP.sin(u))),
    }
    return table[name]


def _bound(P, v):
    """A bound given as a number or as a multiple of pi ("pi/2" and the like)."""
    if isinstance(v, str):
        num, _, den = v.partition("/")
        k = {"pi": 1, "-pi": -1, "2pi": 2}[num]
        d = int(den or 1)
        return P.symbol("pi") * P.rational(k, d), k * _MP.pi / d
    return P.integer(v) if isinstance(v, int) else P.rational(*v.as_integer_ratio()), _MP.mpf(v)


def _reference(mf, a, b):
    """∫_a^b by mpmath, split at the multiples of π/2 and at 0, ±1 (where the table's integrands
    have their poles and branch points); complex where the integrand is."""
    lo, hi = min(a, b), max(a, b)
    cuts = sorted({c for c in _HALF_PI_MULTIPLES + [_MP.mpf(0), _MP.mpf(1), _MP.mpf(-1)] if lo < c < hi})
    v = _MP.quad(mf, [lo] + cuts + [hi])
    return v if a <= b else -v


def _poles_held(e):
    """The sub-expressions of a constant expression that sit at a pole: tan at an odd multiple of
    π/2, log of 0, a negative power of 0 (each tested in mpmath at 50 digits, where such an
    argument is within 10^-40 of the pole). A value holding one is no number, even where mpmath's
    rounded π makes it evaluate to something finite."""
    found = []

    def walk(n):
        node = n.node()
        if node[0] == "func":
            for a in node[2]:
                walk(a)
            arg = node[2][0]
            if node[1] == "tan" and abs(_MP.cos(to_mp(arg, {}))) < 1e-40:
                found.append(n)
            if node[1] == "log" and abs(to_mp(arg, {})) < 1e-40:
                found.append(n)
        elif node[0] == "pow":
            walk(node[1])
            walk(node[2])
            if to_mp(node[2], {}).real < 0 and abs(to_mp(node[1], {})) < 1e-40:
                found.append(n)
        elif node[0] in ("add", "mul"):
            for a in node[1]:
                walk(a)

    with _MP.workdps(50):
        walk(e)
    return found


def _answer(f, x, a, b):
    """The value of ∫ as a complex mpmath number, or None for a refusal (which must carry the
    integration error's code, never another exception). A value must not hold a pole."""
    try:
        r = t.integrate_definite(f, x, a, b)
    except t.IntegrationError as e:
        assert e.code == "E-INT-001", str(e)
        return None
    assert not _poles_held(r.value), r.value
    return _MP.mpc(to_mp(r.value, {}))


@pytest.mark.parametrize("name, a, b", [
    ("sqrt tan", 0.5, 1.5),
    ("sqrt tan", 2, 3),  # tan x < 0 throughout: a purely imaginary integral
    ("half angle", 0, 3),
    ("tan", 0, 1),
    ("x log x", 0, 1),
    ("x log x", 0, "pi"),
    ("log", 0, 2),
    ("inverse sqrt", 0, 1),
    ("gauss", 0, 1),
    ("gauss", -1, 1),
    ("gauss moment", 0, 1),
    ("sin pi x", 0, 1),
    ("asin", 0, 2),
    ("asin", -3, 3),  # the imaginary parts beyond ±1 cancel
    ("acos", -3, 3),
    ("cos over sqrt sin", 3, 7.5),  # imaginary on (π, 2π), where it integrates to 0 by symmetry
])
def test_definite_values_at_singular_ends_and_with_constants(pool, x, name, a, b):
    # An end point where a function inside the antiderivative has a pole (log x at 0) takes F's
    # one-sided limit; π is a constant, never a parameter the probes may set to a negative number.
    f, mf = _integrand(name, pool, x)
    (ae, am), (be, bm) = _bound(pool, a), _bound(pool, b)
    got = _answer(f, x, ae, be)
    assert got is not None, (name, a, b)
    want = _reference(mf, am, bm)
    assert abs(got - want) <= 1e-10 * (abs(want) + 1), (name, a, b, got, want)


@pytest.mark.parametrize("name, a, b", [
    ("sqrt tan", 1, 4),
    ("sqrt tan", 2, 5),
    ("sqrt tan", 4, 6),
    ("sqrt tan", 0, 2),
    ("sqrt tan", 1, 2),
    ("sqrt tan", -2, -1),
    ("sqrt tan", -3, 3),
    ("sqrt tan", 0, "pi/2"),
    ("sqrt tan", 0, "pi"),
    ("half angle", 0, "pi"),
    ("half angle", "pi", 4),
    ("half angle sin", 0, "pi"),
])
def test_definite_across_or_at_a_pole_inside_the_antiderivative(pool, x, name, a, b):
    # tan has a pole at an odd multiple of π/2 inside (or at an end of) each interval: √(tan x)
    # turns imaginary past it and its antiderivative jumps, and the half-angle antiderivative of
    # 1/(2 − cos x) holds tan(x/2). Each integral converges; the answer is its value (the
    # complex one where the integrand is complex) or a refusal, never F(b) − F(a) across the pole.
    f, mf = _integrand(name, pool, x)
    (ae, am), (be, bm) = _bound(pool, a), _bound(pool, b)
    got = _answer(f, x, ae, be)
    if got is not None:
        want = _reference(mf, am, bm)
        assert abs(got - want) <= 1e-10 * (abs(want) + 1), (name, a, b, got, want)


def test_sqrt_tan_across_its_pole_is_not_given_a_real_value(pool, x):
    # The reported fault: F(4) − F(1) = −0.164… while the integral is 2.0573842 + 2.2214415i.
    # Its imaginary part is ∫ over (π/2, π) of √|tan x|, which is π/√2.
    f, mf = _integrand("sqrt tan", pool, x)
    ref = _reference(mf, 1, 4)
    assert abs(ref.imag - _MP.pi / _MP.sqrt(2)) < 1e-12 and abs(ref.real - _MP.mpf("2.0573842")) < 1e-7
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(f, x, pool.integer(1), pool.integer(4))
    assert info.value.code == "E-INT-001"
    assert "x ≈ 1.57079" in str(info.value)


@pytest.mark.parametrize("name, a, b", [
    ("tan", 0, "pi/2"),
    ("tan squared", 0, "pi/2"),
    ("tan of half", 1, 4),
    ("tan of half", 0, "pi"),
    ("inverse log", 1, 2),
    ("inverse log", 0, 1),
])
def test_divergent_integrals_are_refused(pool, x, name, a, b):
    f, _ = _integrand(name, pool, x)
    (ae, _), (be, _) = _bound(pool, a), _bound(pool, b)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(f, x, ae, be)
    assert info.value.code == "E-INT-001"
    assert "diverge" in str(info.value)


def test_divergence_of_the_reference_cases(pool, x):
    # The refusals above are right: the partial integrals up to a cut-off ε before the pole grow
    # like log(1/ε) (or 1/ε) as ε → 0.
    for mf, a, c in [(_MP.tan, 0, _MP.pi / 2), (lambda u: _MP.sin(u) / (1 + _MP.cos(u)), 1, _MP.pi),
                     (lambda u: 1 / _MP.log(u), 2, 1)]:
        s = 1 if a < c else -1
        partial = [abs(_MP.quad(mf, [a, c - s * _MP.mpf(10) ** -k])) for k in (4, 8, 12)]
        assert partial[2] - partial[1] > 0.9 * (partial[1] - partial[0]) > 1


@pytest.mark.parametrize("make", [
    lambda x, y: (x - y) ** -2,
    lambda x, y: 1 / (x - y),
    lambda x, y: 1 / t.sin(x - y),
])
def test_pole_inside_bounds_that_move_with_a_parameter(pool, x, make):
    # The pole sits at x = y, inside [y − 1, y + 1] for every y: the integral diverges (to +∞ for
    # the positive (x − y)^−2), whatever F(y + 1) − F(y − 1) says.
    y = pool.symbol("y")
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(x, y), x, y - 1, y + 1)
    assert info.value.code == "E-INT-001"
    assert "This holds at y = " in str(info.value)


def test_bounds_that_move_with_a_parameter_without_a_pole(pool, x):
    y = pool.symbol("y")
    for f, a, b, mf in [(x**2, pool.integer(0), y, lambda u: u**2),
                        (t.sin(x), y, 2 * y, _MP.sin),
                        (x * t.exp(x), y, y + 1, lambda u: u * _MP.exp(u)),
                        (1 / (1 + x**2), pool.integer(0), y, lambda u: 1 / (1 + u**2))]:
        r = t.integrate_definite(f, x, a, b)
        for yv in (_MP.mpf("0.6"), _MP.mpf("-1.7")):
            env = {"y": yv}
            want = _MP.quad(mf, [to_mp(a, env), to_mp(b, env)])
            assert abs(to_mp(r.value, env) - want) <= 1e-12 * (abs(want) + 1), (f, yv)


def _outcome(f, x, a, b):
    try:
        return ("value", str(t.integrate_definite(f, x, a, b).value))
    except t.BudgetExceededError as e:
        return ("budget", e.code)
    except t.IntegrationError as e:
        return ("refused", str(e))


@pytest.mark.parametrize("name, a, b", [
    ("half angle", 0, "pi"),
    ("tan", 0, "pi/2"),
    ("sqrt tan", 1, 4),
    ("x log x", 0, 1),
    ("gauss", -1, 1),
])
def test_a_step_budget_stops_the_checks_or_leaves_the_outcome_alone(pool, x, clean_budget_state, name, a, b):
    # The end-point limits, the enclosures and the scans of the singular points run under the
    # caller's budget: under any step limit the call gives the same outcome as without one, or
    # stops with the budget error, never a value or a refusal that a stop cut short.
    f, _ = _integrand(name, pool, x)
    (ae, _), (be, _) = _bound(pool, a), _bound(pool, b)
    free = _outcome(f, x, ae, be)
    assert free[0] != "budget"
    for steps in sorted({int(1.3**k) for k in range(45)}):
        t.push_budget(max_steps=steps)
        try:
            got = _outcome(f, x, ae, be)
        finally:
            t.pop_budget()
        assert got == free or got == ("budget", "E-BUDGET-002"), (steps, got, free)


_WALL_CLOCK_CHILD = CHILD_PATH + """
import resource, talvoro as t
import budgets
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

def call():
    p = t.ExprPool()
    x = p.symbol("x")
    f = p.integer(0)
    for k in range(1, 51):
        f = f + t.log(x + p.integer(k))
    return lambda: t.integrate_definite(f, x, p.integer(0), p.integer(1))

got = budgets.stop_within_budget(call(), 50, remake=call)
print(got.outcome, got.busy < budgets.stop_bound(got.budget_ms))
"""


@needs_address_space_limit
def test_a_wall_clock_budget_stops_a_definite_integral_in_a_child():
    # Σ log(x + k) over 50 terms, integrated over [0, 1] and checked, in a fresh pool each run.
    assert child_output(_WALL_CLOCK_CHILD, 300) == ["E-BUDGET-001", "True"]


@pytest.mark.serial
def test_a_wall_clock_budget_stops_integration_by_parts_of_an_inverse_function(pool, x, clean_budget_state):
    # By parts, 2·asinh(−(x − 3/2)(x + 1)) leads to ever larger radical integrands, whose
    # rewriting passes run over every node: the budget is polled at each node.
    f = 2 * t.asinh(-(x - _Q(pool, 3, 2)) * (x + 1))
    budgets.assert_stops(lambda: t.integrate(f, x), 2000)


# Integrals of large polynomial powers times other factors under wall budgets of 50 ms to 1 s, in a
# child (its one-time set-up paid first): fixed cases that stopped seconds late (a rational
# division, the expansion of a polynomial integrand, the term list of a logarithmic tower) and a
# seeded family of the kind bench/integrate_budget_fuzz.py runs at length. Each prints
# "outcome busy budget", the busy time being what a bound on how soon a call stops counts.
_BUDGETED_INTEGRALS_CHILD = TIMED_CHILD_HEAD + r"""
import random
import budgets
p = talvoro.ExprPool()
x = p.symbol("x")
t = talvoro
q = p.rational
talvoro.integrate_definite(t.sin(x) * x, x, p.integer(0), p.integer(1))
cases = [
    ((x**2 + 1)**3000 / ((3 * x + 2)**60 + 3), (1, 2), 200),
    ((x**2 + 1)**3000 / ((3 * x + 2)**60 + 3), None, 100),
    ((x + 1)**6000 / (3 * x + 5), None, 100),
    ((x - q(1, 2))**5000 * x**7, None, 100),
    ((x**2 + 1)**12000 / (x + 5), None, 500),
    # a fractional power beside a dense polynomial, off its real branch on part of the interval,
    # where each sample of the blow-up scan walks the whole expression on the principal branch
    (p.integer(10**30 + 7) * (1 + 1 / x)**(x**20)
     + p.add([p.integer(random.Random(4).randint(-9, 9)) * x**k for k in range(4000)]), (q(-1, 2), q(1, 3)), 500),
    # a 3000-digit integer times (x + 2)^(x^20) beside a dense polynomial of 50 000 terms, whose
    # simplification passes walked the whole sum without a tick where no rule applied
    (p.integer(random.Random(6).randrange(10**2999, 10**3000)) * (x + 2)**(x**20)
     + p.add([p.integer(random.Random(6).randint(-2**64, 2**64)) * x**k for k in range(50001)]), (-3, -2), 50),
    (p.add([p.integer(random.Random(5).randint(-9, 9)) * x**k for k in range(2000)]) * t.sqrt(x), (q(-1, 2), q(1, 3)),
     50),
    # the binomial expansion of (x + 1)^600 against √x
    ((x + 1)**600 * t.sqrt(x), None, 1000),
    # an antiderivative with a sum over the roots of a polynomial of degree 14, evaluated whole at
    # each of the jump scan's 2 800 points (1.1 s past 50 ms)
    ((x**2 + 1)**150 / ((x**2 + 1)**7 + 2), (1, 2), 50),
]
rng = random.Random(int(sys.argv[1]))
bases = [x + 1, 2 * x - 3, x**2 + 1, x**2 + x + 1, 3 * x + 2]
factors = [t.exp(2 * x), t.sin(x), t.log(x + 2), 1 / (x + 2), 1 / (x**2 + 1), x**7, t.atan(x), 1 / (3 * x + 5)]
for _ in range(int(sys.argv[2])):
    f = rng.choice(bases)**rng.choice([1500, 3000, 5000]) * rng.choice(factors)
    cases.append((f, rng.choice([None, (0, 1)]), rng.choice([50, 100, 200])))
only = [int(i) for i in sys.argv[3].split(",")] if len(sys.argv) > 3 else range(len(cases))
for f, bounds, ms in (cases[i] for i in only):
    ms = budgets.push_budget(wall_ms=ms)
    try:
        if bounds is None:
            outcome, _, busy = outcome_of(lambda: t.integrate(f, x))
        else:
            lo, hi = (v if not isinstance(v, int) else p.integer(v) for v in bounds)
            outcome, _, busy = outcome_of(lambda: t.integrate_definite(f, x, lo, hi))
    finally:
        talvoro.pop_budget()
    print(outcome, busy, ms)
"""


@pytest.mark.serial
@needs_address_space_limit
def test_budgeted_integrals_of_large_powers_end_in_time():
    def rows(*args):
        words = child_output(_BUDGETED_INTEGRALS_CHILD, 600, "5", "12", *args)
        return [words[i:i + 3] for i in range(0, len(words), 3)]

    def late(row):
        return float(row[1]) >= budgets.stop_bound(float(row[2]))

    first = rows()
    assert len(first) == 22
    # A call that stopped late once is run again in a child of its own: a machine busy with other
    # work can delay one stop, while a step that does not tick the budget overruns every time.
    for i in [i for i, row in enumerate(first) if late(row)]:
        again = rows(str(i))[0]
        assert not late(again), (i, first[i], again)


# ---------------------------------------------------------------- Risch–Norman


def test_parallel_risch_results(pool, x):
    r = ex.integrate_parallel_risch(1 / x, x)
    assert r.solved and r.verification == "exact" and r.reason is None
    assert r.antiderivative().display_unicode() == "ln(x)"
    assert repr(r) == 'ParallelRischResult(solved=True, verification="exact", antiderivative=ln(x))'
    r = ex.integrate_parallel_risch(1 / (x * t.log(x)), x)
    assert r.solved and r.antiderivative().display_unicode() == "ln(ln(x))"
    for f in (1 / (x**2 + 1), t.exp(x**2)):
        r = ex.integrate_parallel_risch(f, x)
        assert not r.solved and r.antiderivative() is None and r.verification is None
        assert r.reason == "the Risch–Norman ansatz did not close (this is not a non-elementarity result)"
        assert repr(r).startswith('ParallelRischResult(solved=False, reason="the Risch')
    r = ex.integrate_parallel_risch(x * pool.symbol("y"), x)
    assert r.reason == "integrand is outside the exp/log ring: free symbol `y` is outside the exp/log ring"
    r = ex.integrate_parallel_risch(x * pool.integer(0), x)
    assert r.solved and r.antiderivative().display_unicode() == "0"
    assert ex.integrate_parallel_risch is t.integrate_parallel_risch
    assert "integrate_parallel_risch" in ex.__all__


def test_parallel_risch_antiderivatives(pool, x):
    e, lg = t.exp, t.log
    for f in (x * e(x**2), (x + 1) * e(x), lg(x) ** 2, 1 / (1 + e(x)), e(x) * (x**2 + 1) / (x + 1) ** 2, x * e(2 * x)):
        r = ex.integrate_parallel_risch(f, x)
        assert r.solved, f
        check_antiderivative(r.antiderivative(), f)


def test_parallel_risch_depth_cap(pool, x):
    deep = x
    for _ in range(255):
        deep = t.exp(deep)
    r = ex.integrate_parallel_risch(deep, x)
    assert r.reason != "expression nesting depth exceeded the size cap"
    r = ex.integrate_parallel_risch(t.exp(t.exp(deep)), x)
    assert r.reason == "expression nesting depth exceeded the size cap"


def test_euler_maclaurin_through_the_engine(pool):
    k, n = pool.symbol("k", t.Domain.Positive), pool.symbol("n", t.Domain.Positive)
    r = t.euler_maclaurin(1 / k**2, k, 1, n)
    v = t.evaluate(r.leading, {n: 100.0}, mode="f64").value
    assert v == pytest.approx(float(mpmath.zeta(2)), rel=1e-3)


# Square roots of two linear radicands: their product is real on both sides of the two branch
# points, and √(x + c1)·√(x + c2) = −√((x + c1)(x + c2)) where both radicands are negative.
def _principal_derivative_mismatches(F, f, points):
    """The points where dF/dx (mpmath, complex, principal branches) differs from f."""
    bad = []
    for p in points:
        p = mpmath.mpf(p)
        try:
            want = mpmath.mpc(to_mp(f, {"x": p}))
        except (ZeroDivisionError, ValueError):
            continue
        if not mpmath.isfinite(want) or abs(want) > 1e8:
            continue
        got = mpmath.diff(lambda s: mpmath.mpc(to_mp(F, {"x": s})), p)
        if abs(got - want) > 1e-10 * (abs(want) + 1):
            bad.append((float(p), complex(got), complex(want)))
    return bad


def _points_around(cuts):
    lo, hi = min(cuts), max(cuts)
    return [lo - 2.3, lo - 0.61, lo + 0.38 * (hi - lo), lo + 0.71 * (hi - lo), hi + 0.37, hi + 1.9]


def test_merged_square_roots_keep_the_integrands_branch(pool, x):
    # The reported case: by parts merged √x·√(x + 1) into √(x² + x), whose derivative is −0.266
    # at x = −2.5 where the integrand is −0.052.
    f = (t.sqrt(x + 1) + 2 * t.sqrt(x)) ** -2
    F = t.integrate(f, x).value
    assert not _principal_derivative_mismatches(F, f, _points_around([-1, 0]) + [-2.5])


def test_products_of_two_square_roots_differentiate_back_on_every_interval(pool, x):
    import random
    rnd = random.Random(11)
    half = pool.rational(1, 2)
    answered = 0
    for _ in range(14):
        c1, c2 = rnd.sample([-2, -1, 1, 2, 3, half, -3 * half], 2)
        s1, s2 = t.sqrt(x + c1), t.sqrt(x + c2)
        k = rnd.choice([1, 2, 3, -2])
        f = rnd.choice([(s1 + k * s2) ** -2, (s1 + k * s2) ** -1, s1 * s2, s1 / s2, (s1 * s2) ** -1,
                        s1**3 * s2, s1 * s2**-3, x * s1 * s2, (s1 * s2) ** 3])
        try:
            F = t.integrate(f, x).value
        except t.IntegrationError as e:
            assert e.code == "E-INT-001"
            continue
        answered += 1
        cuts = [-float(to_mp(pool.integer(0) + c, {})) for c in (c1, c2)]
        assert not _principal_derivative_mismatches(F, f, _points_around(cuts)), (f, F)
    assert answered >= 4


def test_zero_power_of_the_variable_changes_nothing(pool, x):
    # x⁰ is kept by the constructors; it must not open another route past the checks. The
    # integral is 2.9107790 + 11.2573737i: F jumps at the branch points −5/4, −1 and −1/3.
    q = pool.rational(5, 4)
    ref = _MP.quad(lambda u: _MP.log(-u - _MP.mpf(5) / 4) + _MP.atanh(3 * u + 2),
                   [-2, -_MP.mpf(5) / 4, -1, -_MP.mpf(1) / 3, 4])
    assert abs(ref - _MP.mpc("2.9107790", "11.2573737")) < 1e-6
    outcomes = set()
    for f in (x**0 * t.log(-x - q) + t.atanh(3 * x + 2), t.log(-x - q) + t.atanh(3 * x + 2)):
        got = _answer(f, x, pool.integer(-2), pool.integer(4))
        if got is not None:
            assert abs(got - ref) <= 1e-10 * abs(ref), got
        outcomes.add(got is None)
    assert len(outcomes) == 1
    assert str(t.integrate(x**0 * t.log(x), x).value) == str(t.integrate(t.log(x), x).value)


def test_sums_with_branch_points_inside_against_quadrature(pool, x):
    # Each term has its own branch points (the sum's antiderivative has them all); a value is the
    # integral of the principal branches, split at every one of them, or the call refuses.
    import random
    rnd = random.Random(9)
    one = x**0
    answered = 0
    for _ in range(24):
        c = pool.rational(rnd.choice([-7, -5, -3, -1, 1, 3, 5]), 4)
        cm = _MP.mpf(to_mp(c, {}))
        k, m, s = rnd.choice([1, 2, 3]), rnd.choice([-2, -1, 0, 1, 2]), rnd.choice([1, -1])
        terms = {
            "log": (t.log(s * x + c), lambda u: _MP.log(s * u + cm), [-s * cm]),
            "atanh": (t.atanh(k * x + m), lambda u: _MP.atanh(k * u + m), [_MP.mpf(-1 - m) / k, _MP.mpf(1 - m) / k]),
            "sqrt": (t.sqrt(s * x + c), lambda u: _MP.sqrt(s * u + cm), [-s * cm]),
            "asin": (t.asin(x / k), lambda u: _MP.asin(u / k), [-k, k]),
            "acosh": (t.acosh(x + m), lambda u: _MP.acosh(u + m), [1 - m, -1 - m]),
        }
        (e1, m1, c1), (e2, m2, c2) = (terms[n] for n in rnd.sample(sorted(terms), 2))
        f = (one * e1 if rnd.random() < 0.6 else e1) + e2
        a, b = rnd.choice([(-2, 4), (-3, 1), (-1, 2), (0, 3), (-4, -1)])
        got = _answer(f, x, pool.integer(a), pool.integer(b))
        if got is None:
            continue
        answered += 1
        cuts = sorted({cc for cc in c1 + c2 if a < cc < b})
        want = _MP.quad(lambda u: m1(u) + m2(u), [a] + cuts + [b])
        assert abs(got - want) <= 1e-8 * (abs(want) + 1), (f, a, b, got, want)
    assert answered >= 3


def test_an_antiderivative_on_another_branch_where_the_integrand_is_complex(pool, x):
    # x·acosh x − √(x² − 1) differentiates to acosh x only for x > 1: for x < −1 the principal
    # acosh has the derivative −1/√(x² − 1), and that F gives F(−1) − F(−4) = 12.13 + 3πi, not the
    # integral 4.38 + 3πi. x·acosh x − √(x − 1)·√(x + 1) is an antiderivative on the whole line.
    got = _answer(t.acosh(x), x, pool.integer(-4), pool.integer(-1))
    want = _MP.quad(_MP.acosh, [-4, -1])
    assert got is None or abs(got - want) <= 1e-10 * abs(want), (got, want)
    assert abs(want - _MP.mpc(4 * _MP.acosh(4) - _MP.sqrt(15), 3 * _MP.pi)) < 1e-20


# Integrands whose antiderivatives hold acosh or the logarithm of x + √(x² − a²): acosh x is an
# antiderivative of 1/√(x² − 1) only for x > 1, so each answer is differentiated back on both
# rays x < −1 and x > 1 and between them.
_ACOSH_FAMILY = {
    "acosh": lambda p, x: t.acosh(x),
    "x acosh": lambda p, x: x * t.acosh(x),
    "(x^2 + 1) acosh": lambda p, x: (x**2 + 1) * t.acosh(x),
    "acosh^2": lambda p, x: t.acosh(x) ** 2,
    "acosh^3": lambda p, x: t.acosh(x) ** 3,
    "x acosh^2": lambda p, x: x * t.acosh(x) ** 2,
    "acosh / x^2": lambda p, x: t.acosh(x) / x**2,
    "acosh / x^3": lambda p, x: t.acosh(x) / x**3,
    "acosh / (x + 1)^2": lambda p, x: t.acosh(x) / (x + 1) ** 2,
    "log(x) acosh": lambda p, x: t.log(x) * t.acosh(x),
    "acosh(3x)": lambda p, x: t.acosh(3 * x),
    "acosh(2x + 1)": lambda p, x: t.acosh(2 * x + 1),
    "x acosh(x^2)": lambda p, x: x * t.acosh(x**2),
    "1/sqrt(x^2 - 1)": lambda p, x: 1 / t.sqrt(x**2 - 1),
    "1/sqrt(4x^2 - 9)": lambda p, x: 1 / t.sqrt(4 * x**2 - 9),
    "x^2/sqrt(x^2 - 1)": lambda p, x: x**2 / t.sqrt(x**2 - 1),
    "sqrt(x^2 - 1)": lambda p, x: t.sqrt(x**2 - 1),
    "1/(x sqrt(x^2 - 1))": lambda p, x: 1 / (x * t.sqrt(x**2 - 1)),
}


@pytest.mark.parametrize("name", sorted(_ACOSH_FAMILY))
def test_acosh_antiderivatives_differentiate_back_on_both_rays(pool, x, name):
    f = _ACOSH_FAMILY[name](pool, x)
    F = t.integrate(f, x).value
    points = [-3.7, -2.3, -1.6, -1.15, -0.6, 0.4, 1.2, 1.9, 2.6, 4.1]
    assert not _principal_derivative_mismatches(F, f, points), (name, str(F))


def test_acosh_by_parts_with_a_radical_in_the_cofactor_is_not_answered_on_one_ray(pool, x):
    # acosh(x)/√(x² − 1) is (acosh x)²/2 only for x > 1; for x < −1, where √(x − 1)·√(x + 1) =
    # −√(x² − 1), it is −(acosh x)²/2. An answer must hold on both rays.
    for f in (t.acosh(x) / t.sqrt(x**2 - 1), x * t.acosh(x) / t.sqrt(x**2 - 1)):
        try:
            F = t.integrate(f, x).value
        except t.IntegrationError as e:
            assert e.code == "E-INT-001"
            continue
        assert not _principal_derivative_mismatches(F, f, [-3.7, -1.6, 1.6, 3.7]), str(F)


@pytest.mark.parametrize("name, a, b", [
    ("acosh", -4, -1), ("acosh", -3, 5), ("x acosh", -3, -2), ("acosh^2", -3, -1), ("acosh / x^2", -3, -1),
])
def test_definite_acosh_integrals_below_the_cut_against_quadrature(pool, x, name, a, b):
    f = _ACOSH_FAMILY[name](pool, x)
    got = _answer(f, x, pool.integer(a), pool.integer(b))
    assert got is not None, name
    want = _MP.quad(lambda u: to_mp(f, {"x": u}), [a] + [c for c in (-1, 1) if a < c < b] + [b])
    assert abs(got - want) <= 1e-10 * abs(want), (name, got, want)


@pytest.mark.parametrize("pole", ["x^-2", "1/x", "(x-1/2)^-3"])
@pytest.mark.parametrize("branch", ["sqrt(-x-2)", "log(-x-1)", "sqrt(2-x)"])
@pytest.mark.parametrize("domain", [t.Domain.Positive, t.Domain.Real])
def test_a_pole_of_one_term_with_a_symbolic_bound(pool, x, pole, branch, domain):
    # The other term is not real on part of the line, which hid the pole of this one from the
    # scans. The pole lies inside [−3, p + 1/2] for every p > 0 and for some real p: no value
    # may come back without a condition.
    p = pool.symbol("p", domain)
    poles = {"x^-2": x**-2, "1/x": 1 / x, "(x-1/2)^-3": (x - pool.rational(1, 2)) ** -3}
    branches = {"sqrt(-x-2)": t.sqrt(-x - 2), "log(-x-1)": t.log(-x - 1), "sqrt(2-x)": t.sqrt(2 - x)}
    f = branches[branch] + poles[pole]
    c = 0.5 if pole == "(x-1/2)^-3" else 0.0
    try:
        r = t.integrate_definite(f, x, pool.integer(-3), p + pool.rational(1, 2))
    except t.IntegrationError as info:
        assert info.code == "E-INT-001"
        assert "blows up" in str(info) or "pole" in str(info), str(info)
        # Inside for every allowed value: the integral diverges. For a real p it is inside only for some.
        assert ("divergent integral: the integrand has a pole" in str(info)) == (domain == t.Domain.Positive)
        return
    # A value for a real p holds under the condition that keeps the pole out of the interval.
    assert domain == t.Domain.Real
    _assert_definite_under_conditions(r, f, pool.integer(-3), p + pool.rational(1, 2), [c], [-2, -1, 2],
                                      ["-6.1", "-3.3", "-1.3", "-0.7", "0.3", "1.7"])


def _conditions_hold(result, env):
    """Whether every side condition "E > 0" or "E ≠ 0" of a definite integral holds at env."""
    for step in result.steps:
        for text in step["side_conditions"]:
            assert text.endswith((" > 0", " ≠ 0")), text
            scope = dict(pi=_MP.pi, sin=_MP.sin, cos=_MP.cos, log=_MP.log, **env)
            value = eval(text[: -len(" > 0")].replace("^", "**"), {"__builtins__": {}}, scope)  # noqa: S307
            if not (value > 0 if text.endswith(" > 0") else value != 0):
                return False
    return True


def _assert_definite_under_conditions(r, f, a, b, poles, points, samples):
    """The value r of ∫_a^b f at the samples of p: where the side conditions hold, no pole lies in
    the interval and the value is the quadrature's (split at the singular points); they must hold
    at some sample."""
    held = 0
    for v in samples:
        env = {"p": _MP.mpf(v)}
        if not _conditions_hold(r, env):
            continue
        held += 1
        lo, hi = sorted([to_mp(a, env), to_mp(b, env)])
        assert not [c for c in poles if lo <= c <= hi], (str(f), v, "a value where the integral diverges")
        cuts = sorted(c for c in points + poles if lo < c < hi)
        want = _MP.quad(lambda u: _MP.mpc(to_mp(f, {"x": u})), [lo] + cuts + [hi])
        if to_mp(a, env) > to_mp(b, env):
            want = -want
        got = _MP.mpc(to_mp(r.value, env))
        assert abs(got - want) <= 1e-8 * (abs(want) + 1), (str(f), v, got, want)
    assert held, (str(f), [s["side_conditions"] for s in r.steps])


@pytest.mark.parametrize("m", range(2, 9))
def test_polynomial_times_exponential_with_a_parameter_at_every_degree(pool, x, m):
    # y′ + λ·y = p with λ free of x has the polynomial solution Σ (−1)ʲ p⁽ʲ⁾/λʲ⁺¹ whatever deg p,
    # so the degree must not change the route. Checked by differentiation at sampled parameters.
    a, b, c, k = (pool.symbol("a", t.Domain.Positive), pool.symbol("b"), pool.symbol("c"), pool.symbol("k"))
    for f in (x**m * t.exp(-a * x), x**m * t.exp(-a * x + b), (x + c) ** m * t.exp(k * x), x**m * t.sin(a * x)):
        F = t.integrate(f, x).value
        for env in ({"a": "0.7", "b": "-1.3", "c": "0.4", "k": "-0.9"}, {"a": "2.1", "b": "0.5", "c": "-1.1", "k": "1.3"}):
            env = {n: mpmath.mpf(v) for n, v in env.items()}
            for p in (-1.3, 0.4, 1.7):
                env["x"] = mpmath.mpf(p)
                want = to_mp(f, env)
                got = mpmath.diff(lambda s: to_mp(F, {**env, "x": s}), mpmath.mpf(p))
                assert abs(got - want) <= 1e-15 * (abs(want) + 1), (f, env, got, want)


# Bounds that move with a parameter and reach past a pole or a branch point of the integrand only
# for values beyond the fixed sample of parameter values: each answer must hold at every sampled
# value of the domain (quadrature split at the singular points), or the call refuses.
_Q = lambda p, n, d: p.rational(n, d)
# integrand, bounds, domain of p, branch points, poles
_MOVING_BOUND_CASES = {
    # the pole at 5/2 lies inside [−5/2, p − 9/4] once p ≥ 19/4
    "double pole past 19/4": (lambda P, x: -1 / (x - _Q(P, 5, 2)) ** 2, lambda P, p: (p - _Q(P, 9, 4), _Q(P, -5, 2)),
                              t.Domain.Positive, [], [2.5]),
    # the branch points 1 and 2 of atanh(2x − 3): p − 2 passes 2 at p = 4
    "atanh pair past p = 4": (lambda P, x: t.atanh(2 * x - 3) / 2 + 3 * t.atanh(2 * x + 1),
                              lambda P, p: (p - 2, _Q(P, -5, 2)), t.Domain.Positive, [-1, 0, 1, 2], []),
    # a real p below −3 puts p + 2 past the branch point −1 of atanh(x + 2)
    "atanh below -3": (lambda P, x: t.atanh(x + 2) / 2 - (2 + x / 2) ** _Q(P, -2, 3) / 2,
                       lambda P, p: (_Q(P, 3, 4), 2 + p), t.Domain.Real, [-4, -3, -1], []),
    # the antiderivative holds atan(1/(x/2 − 3)), which jumps at 6, a point where the integrand
    # is smooth: p + 1 passes it at p = 5
    "jump of the antiderivative past p = 5": (
        lambda P, x: t.atan(x / 2 - 3) * (x - _Q(P, 11, 4)) / 2 + t.sqrt(x / 2 + _Q(P, 1, 4)) / 2,
        lambda P, p: (_Q(P, 5, 2), p + 1), t.Domain.Positive, [-0.5], []),
    "pole for real p": (lambda P, x: -(x + _Q(P, 3, 2)) ** -2 / 2 + t.atanh(x + 2) / 2,
                        lambda P, p: (_Q(P, 3, 4), 2 + p), t.Domain.Real, [-3, -1], [-1.5]),
}


@pytest.mark.parametrize("name", sorted(_MOVING_BOUND_CASES))
def test_bounds_that_pass_a_singular_point_for_some_values_only(pool, x, name):
    make_f, make_bounds, domain, points, poles = _MOVING_BOUND_CASES[name]
    p = pool.symbol("p", domain)
    f = make_f(pool, x)
    a, b = make_bounds(pool, p)
    try:
        r = t.integrate_definite(f, x, a, b)
    except t.IntegrationError as e:
        assert e.code == "E-INT-001"
        text = str(e)
        if domain == t.Domain.Positive and "This holds at p = " in text:
            assert float(text.split("This holds at p = ")[1].split(";")[0]) > 0, text
        return
    samples = ["0.3", "1.3", "2.9", "5.1", "7.7"] + (["-0.7", "-3.3", "-6.1"] if domain == t.Domain.Real else [])
    _assert_definite_under_conditions(r, f, a, b, poles, points, samples)


@pytest.mark.parametrize("make, bounds, poles, domain", [
    # tan on [0, p]: converges for p < π/2 (p > 0), for −π/2 < p < π/2 with p real
    (lambda P, x: t.tan(x), lambda P, p: (P.integer(0), p), [_MP.pi / 2, -_MP.pi / 2], t.Domain.Positive),
    (lambda P, x: t.tan(x), lambda P, p: (P.integer(0), p), [_MP.pi / 2, -_MP.pi / 2], t.Domain.Real),
    # a double pole at 3 that [0, p] passes at p = 3; the moving end below the fixed one
    (lambda P, x: (x - 3) ** -2, lambda P, p: (2 * p + 1, P.integer(0)), [3], t.Domain.Real),
    # sec² on [p, 3] with 3 between π/2 and 3π/2: a condition on each side
    (lambda P, x: 1 / t.cos(x) ** 2, lambda P, p: (p, P.integer(3)), [_MP.pi / 2, 3 * _MP.pi / 2], t.Domain.Positive),
    (lambda P, x: t.cos(x) / t.sin(x) ** 2, lambda P, p: (P.rational(1, 3), 1 + p / 2), [_MP.pi], t.Domain.Positive),
])
def test_a_pole_that_a_moving_end_passes_is_a_condition_on_the_parameter(pool, x, make, bounds, poles, domain):
    """∫ over an interval whose end moves with p and passes a fixed pole for some p only: the value
    F(b) − F(a) holds under the condition that keeps the pole out, and agrees with quadrature there."""
    p = pool.symbol("p", domain)
    f, (a, b) = make(pool, x), bounds(pool, p)
    r = t.integrate_definite(f, x, a, b)
    assert [c for s in r.steps for c in s["side_conditions"]], "no condition on p"
    samples = ["0.3", "1.3", "2.9", "5.1", "7.7"] + (["-0.7", "-1.3", "-3.3", "-6.1"] if domain == t.Domain.Real else [])
    _assert_definite_under_conditions(r, f, a, b, poles, [], samples)


def test_a_ray_from_a_moving_end_past_the_outermost_pole(pool, x):
    """∫_p^∞ and ∫_{−∞}^q of integrands with fixed poles converge once the finite end lies beyond the
    outermost pole: the value holds under that condition and agrees with quadrature there."""
    p, q = pool.symbol("p", t.Domain.Positive), pool.symbol("q")
    inf = pool.pos_infinity()
    for f, a, b, name, up in [(1 / (x - 3) ** 2, p, inf, "p", True), (1 / ((x - 3) ** 2 * (x + 2) ** 2), q, inf, "q", True),
                              (1 / (x - 3) ** 2, -inf, q, "q", False)]:
        r = t.integrate_definite(f, x, a, b)
        held = 0
        for v in ["-4.7", "-1.3", "0.3", "2.9", "3.2", "5.1", "7.7"]:
            env = {name: _MP.mpf(v)}
            if name == "p" and env[name] <= 0 or not _conditions_hold(r, env):
                continue
            held += 1
            assert env[name] > 3 if up else env[name] < 3, (str(f), v)
            ends = [env[name], _MP.inf] if up else [-_MP.inf, env[name]]
            want = _MP.quad(lambda u: to_mp(f, {"x": u}), ends)
            assert abs(to_mp(r.value, env) - want) <= 1e-10 * (1 + abs(want)), (str(f), v)
        assert held >= 2, str(f)


def test_a_pole_found_at_one_value_of_the_parameter_is_no_verdict(pool, x):
    """∫₀^p (1/x − cot x) dx converges for 0 < p < π. Written with cot as cos/sin or as 1/tan it is
    answered under that condition (no divergence is concluded from a sample p = 3.71 beyond the
    pole at π), and the value is the quadrature's for p inside it."""
    p = pool.symbol("p", t.Domain.Positive)
    for cot in (t.cos(x) / t.sin(x), 1 / t.tan(x)):
        r = t.integrate_definite(1 / x - cot, x, pool.integer(0), p)
        assert r.to_dict()["verification"]["side_conditions"] == ["(pi + (p * -1)) > 0"], str(cot)
        for pv in ("1", "3"):
            want = mpmath.quad(lambda s: 1 / s - mpmath.cot(s), [0, mpmath.mpf(pv)])
            assert abs(to_mp(r.value, {"p": mpmath.mpf(pv)}) - want) < 1e-20, str(cot)
    # inside for every p > 0: divergent, whatever the integrand
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(t.cos(x) / t.sin(x) ** 2, x, pool.rational(1, 3), -1 - p)
    assert "divergent integral: the integrand has a pole at x = 0" in str(info.value)


@pytest.mark.parametrize("seed", [11])
def test_random_moving_ends_past_fixed_poles(seed):
    """The random family of tests/param_integral_family.py: right under the conditions, or refused
    without a divergence verdict drawn from one value of p."""
    out = param_integral_family.tally(seed, 16)
    assert out["wrong"] == [], out["wrong"][:3]
    assert len(out["right"]) >= len(out["refused"])


@pytest.mark.parametrize("name", ["1/(x - 1)", "1/sin(x - 1/2) - 1/(x - 1/2)", "1/(x + 2) on [0, -p]"])
def test_a_moving_end_that_would_cross_a_pole_of_a_logarithmic_antiderivative(pool, x, name):
    # The antiderivative's logarithms take quantities that are negative on part of [0, p]; the
    # value holds under the condition that keeps the pole outside (and, where the end would sit at
    # a point where the logarithms' terms cancel, that it is not that point).
    p = pool.symbol("p", t.Domain.Positive)
    half = pool.rational(1, 2)
    f, end, poles, removable = {
        "1/(x - 1)": (1 / (x - 1), p, [1], []),
        "1/sin(x - 1/2) - 1/(x - 1/2)": (1 / t.sin(x - half) - 1 / (x - half), p, [0.5 + _MP.pi], [0.5]),
        "1/(x + 2) on [0, -p]": (1 / (x + 2), -p, [-2], []),
    }[name]
    r = t.integrate_definite(f, x, pool.integer(0), end)
    conditions = [c for s in r.steps for c in s["side_conditions"]]
    assert conditions, r.value
    held = 0
    for v in ("0.1", "0.5", "0.9", "1.7", "2.5", "3.3", "4.1"):
        env = {"p": _MP.mpf(v)}
        inside = [c for c in poles if 0 <= c <= _MP.mpf(v)] if end is p else [c for c in poles if -_MP.mpf(v) <= c]
        if not _conditions_hold(r, env):
            continue
        held += 1
        assert not inside, (name, v, conditions)
        lo, hi = (0, _MP.mpf(v)) if end is p else (-_MP.mpf(v), 0)
        want = _MP.quad(lambda u: to_mp(f, {"x": u}), [lo] + [c for c in removable if lo < c < hi] + [hi])
        want = want if end is p else -want
        assert abs(to_mp(r.value, env) - want) < 1e-20 * (1 + abs(want)), (name, v)
    assert held >= 2, (name, conditions)
    if removable:
        assert "(p + -1/2) ≠ 0" in conditions, conditions


def test_a_probe_keeps_a_positive_parameter_positive(pool, x):
    # 1/(2(x + 3/4)²) + acos(2x − 11/4) on [5/2, p + 1/4]: the pole at −3/4 is outside for every
    # p > 0. A probe at p = −2.13 put it inside and refused for a reason that does not hold.
    p = pool.symbol("p", t.Domain.Positive)
    f = 1 / (2 * (x + _Q(pool, 3, 4)) ** 2) + t.acos(2 * x - _Q(pool, 11, 4))
    try:
        t.integrate_definite(f, x, _Q(pool, 5, 2), p + _Q(pool, 1, 4))
    except t.IntegrationError as e:
        assert "blows up" not in str(e) and "This holds at p = -" not in str(e), str(e)


# Convergent integrals whose integrand has an integrable singularity, or leaves the real line, on
# the interval: a value is the quadrature's (split at the singular points), and a refusal does
# not say that the integral diverges.
_CONVERGENT_CASES = {
    # the antiderivative's terms that blow up like (5/2 − x)^(−1/2) cancel at the end point 5/2
    "asin by parts at its branch point": (
        lambda P, x: 3 * x * t.asin(x / 2 - _Q(P, 1, 4)) + 2 * (-x - _Q(P, 7, 4)) ** _Q(P, 1, 4) * (x - 3),
        (-1.5, 2.5), [-1.75]),
    "inverse square root inside": (
        lambda P, x: -(_Q(P, 1, 2) + x / 2) ** _Q(P, -1, 2) + 3 * t.atanh(3 - x) * (x + _Q(P, 9, 4)), (-2.25, 1), [-1]),
    "inverse square root and a logarithm": (lambda P, x: x ** _Q(P, -1, 2) / 2 + t.log(_Q(P, 3, 4) - x), (-0.25, 1.75),
                                            [0, 0.75]),
    "root of a negative radicand": (lambda P, x: 2 * t.sqrt(x / 2 + _Q(P, 5, 4)), (1.5, -2.75), [-2.5]),
    "sqrt across 0": (lambda P, x: t.sqrt(x), (-1, 1), [0]),
    "cube root across 0": (lambda P, x: x ** _Q(P, -1, 3), (-1, 8), [0]),
    # the antiderivative holds atan(−1/(2(1/4 − x))) written through ((−x − 11/4)^(1/3))³, which
    # jumps at x = 1/4 although every piece of it is off the real line
    "atan of a pole hidden in a cube": (
        lambda P, x: -x * (-x - _Q(P, 11, 4)) ** _Q(P, 5, 3) / 2 + x * t.atan(2 * x - _Q(P, 1, 2)), (1.25, -1.25), []),
    # two terms of the antiderivative blow up at −1 and cancel; a square root at its branch
    # point has no real enclosure there
    "cancelling terms at a root's branch point": (
        lambda P, x: x * t.atan(-x - 2) + t.sqrt(1 + x) / 2, (-1, -0.75), [-1]),
}


@pytest.mark.parametrize("name", sorted(_CONVERGENT_CASES))
def test_convergent_integrals_are_not_called_divergent(pool, x, name):
    make, (a, b), points = _CONVERGENT_CASES[name]
    f = make(pool, x)
    bound = lambda v: pool.integer(v) if float(v).is_integer() else pool.rational(*float(v).as_integer_ratio())
    got = _answer(f, x, bound(a), bound(b))
    lo, hi = sorted([a, b])
    want = _MP.quad(lambda u: _MP.mpc(to_mp(f, {"x": u})), [lo] + [c for c in points if lo < c < hi] + [hi])
    if a > b:
        want = -want
    if got is not None:
        assert abs(got - want) <= 1e-8 * (abs(want) + 1), (name, got, want)
        return
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(f, x, bound(a), bound(b))
    # "may diverge" says that a limit was not established; any other mention claims divergence
    text = str(info.value).split("Remediation")[0].replace("may diverge", "")
    assert "diverge" not in text, text


# A pole of one term of a sum on an unbounded interval: the integral diverges whatever the other
# terms do, and F(∞) − F(a) of the rational antiderivative is finite all the same.
_POLE_ON_A_RAY_CASES = {
    "double pole and a Lorentzian on [0, ∞)": (lambda P, x: (x - 1) ** -2 + 1 / (1 + x**2), 0, "inf", 1),
    "x^0 factors": (lambda P, x: x**0 * (x - 1) ** -2 - x**0 / (_Q(P, 1, 4) + x**2), 0, "inf", 1),
    "Gaussian and a double pole on the line": (lambda P, x: -t.exp(-(x**2)) - (x + 2) ** -2, "-inf", "inf", -2),
    "simple pole and an exponential": (lambda P, x: 1 / (x - 3) + t.exp(-x), 0, "inf", 3),
    "pole of a Gaussian's cofactor": (lambda P, x: t.exp(-(x**2)) * (1 + (x - 1) ** -2), "-inf", "inf", 1),
}


def _ray_bound(P, v):
    return {"inf": P.pos_infinity(), "-inf": -P.pos_infinity()}.get(v) if isinstance(v, str) else P.integer(v)


@pytest.mark.parametrize("name", sorted(_POLE_ON_A_RAY_CASES))
def test_a_pole_of_one_term_on_an_unbounded_interval_is_refused(pool, x, name):
    make, a, b, pole = _POLE_ON_A_RAY_CASES[name]
    f = make(pool, x)
    # The reference diverges: the integral up to a cut-off ε before the pole grows without bound.
    partial = [abs(_MP.quad(lambda u: to_mp(f, {"x": u}), [pole - 1, pole - _MP.mpf(10) ** -k])) for k in (4, 8, 12)]
    assert partial[2] - partial[1] > 0.9 * (partial[1] - partial[0]) > 1
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(f, x, _ray_bound(pool, a), _ray_bound(pool, b))
    assert info.value.code == "E-INT-001"
    # a point the refusal names is the pole
    named = re.search(r"x [≈=] (-?[0-9.]+)", str(info.value))
    assert not named or abs(float(named.group(1)) - pole) < 1e-9, str(info.value)


@pytest.mark.parametrize("make, a, b", [
    (lambda P, x: (x + 2) ** -2 + 1 / (1 + x**2), 0, "inf"),
    (lambda P, x: (x - 2) ** -2 + 1 / (1 + x**2), 3, "inf"),
    (lambda P, x: 1 / (x**2 + 1) + t.exp(x) / 2, "-inf", 0),
])
def test_a_pole_outside_an_unbounded_interval_leaves_the_value(pool, x, make, a, b):
    f = make(pool, x)
    got = _answer(f, x, _ray_bound(pool, a), _ray_bound(pool, b))
    assert got is not None
    lo, hi = (_MP.mpf(v) if not isinstance(v, str) else (_MP.inf if v == "inf" else -_MP.inf) for v in (a, b))
    want = _MP.quad(lambda u: to_mp(f, {"x": u}), [lo, hi])
    assert abs(got - want) <= 1e-10 * (abs(want) + 1), (got, want)


def test_an_end_point_next_to_a_branch_point_is_not_taken_for_it(pool, x):
    # a = −1/3 + 1.85·10⁻¹⁷ lies on the real side of the branch point −1/3 of atanh(3x), which
    # f64 arithmetic cannot tell from it; F(a) taken exactly picks up log of a tiny negative
    # number, so F(−1) − F(a) was off by iπ/3 from the integral.
    a = pool.rational(-6004799503160661, 18014398509481984)
    assert _MP.mpf(-6004799503160661) / 18014398509481984 > -_MP.mpf(1) / 3
    for f, mf in [(t.atanh(3 * x), lambda u: _MP.atanh(3 * u)),
                  (2 * t.asin(x / 3 - 1) + t.atanh(3 * x) / 2, lambda u: 2 * _MP.asin(u / 3 - 1) + _MP.atanh(3 * u) / 2)]:
        got = _answer(f, x, a, pool.integer(-1))
        want = -_MP.quad(mf, [-1, -_MP.mpf(1) / 3])
        assert got is None or abs(got - want) <= 1e-10 * (abs(want) + 1), (f, got, want)


def test_an_antiderivative_continuous_across_a_singular_grid_point_is_used(pool, x):
    # F holds 2x·atan(1/(1 − x)) and 2·atan(1/(x − 1)), each jumping at x = 1, a point of the
    # continuity grid over [−5/2, 3/2]; their jumps cancel, and the value at x = 1 itself is no
    # limit of F. The integrand is not real below −1/2.
    f = 1 / (2 * (2 + (x - 2) ** 2)) + 2 * (x + _Q(pool, 1, 2)) ** _Q(pool, 1, 3) + 2 * t.atan(1 / (1 - x))
    got = _answer(f, x, _Q(pool, 3, 2), _Q(pool, -5, 2))
    want = -_MP.quad(lambda u: _MP.mpc(to_mp(f, {"x": u})), [-2.5, -0.5, 1, 1.5])
    assert got is not None and abs(got - want) <= 1e-10 * (abs(want) + 1), (got, want)


@pytest.mark.parametrize("make, a, b", [
    # √(2 + 2x)² is real: F(b) − F(a) = ((−8)^(1/2))⁴/4 − ((−6)^(1/2))⁴/4 = 7
    (lambda P, x: t.sqrt(2 + 2 * x) * t.sqrt(2 + 2 * x), -4, -5),
    # not real on [1, 2): the integral converges to a complex number
    (lambda P, x: x**-2 * t.log(x - 2), 1, "inf"),
])
def test_a_difference_off_the_real_line_is_not_called_divergent(pool, x, make, a, b):
    f = make(pool, x)
    got = _answer(f, x, _ray_bound(pool, a), _ray_bound(pool, b))
    if got is not None:
        lo, hi = sorted([a, b], key=lambda v: _MP.inf if v == "inf" else v)
        hi = _MP.inf if hi == "inf" else hi
        want = _MP.quad(lambda u: _MP.mpc(to_mp(f, {"x": u})), [lo, 2, hi] if lo < 2 < hi else [lo, hi])
        want = want if (b == "inf" or a < b) else -want
        assert abs(got - want) <= 1e-10 * (abs(want) + 1), (got, want)
        return
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(f, x, _ray_bound(pool, a), _ray_bound(pool, b))
    text = str(info.value).split("Remediation")[0].replace("may diverge", "")
    assert "diverge" not in text and "principal value" not in text, text


# A parameter of the integrand puts a pole on an unbounded interval for some of its values (for
# every one when the domain is positive): the answer must hold at each sampled value, and where
# the pole is inside, the integral diverges and no finite value may stand.
_PARAMETRIC_POLE_ON_A_RAY = {
    "double pole at a > 0": (lambda x, a: -(x - a) ** -2, 0, "inf", t.Domain.Positive, lambda v: [v]),
    "double pole at a, on [1, ∞)": (lambda x, a: (x - a) ** -2 / 2, 1, "inf", t.Domain.Positive, lambda v: [v]),
    "double pole on the line": (lambda x, a: 2 * x**0 * (x - a) ** -2, "-inf", "inf", t.Domain.Positive, lambda v: [v]),
    "poles at ±√(−a)": (lambda x, a: x / (x**2 + a) ** 2, 0, "inf", t.Domain.Real,
                        lambda v: [_MP.sqrt(-v), -_MP.sqrt(-v)] if v < 0 else []),
    "poles at ±√(−a), left ray": (lambda x, a: x / (a + x**2) ** 2, "-inf", 0, t.Domain.Real,
                                  lambda v: [_MP.sqrt(-v), -_MP.sqrt(-v)] if v < 0 else []),
}


@pytest.mark.parametrize("name", sorted(_PARAMETRIC_POLE_ON_A_RAY))
def test_a_parameter_that_puts_a_pole_on_an_unbounded_interval(pool, x, name):
    make, a, b, domain, poles = _PARAMETRIC_POLE_ON_A_RAY[name]
    p = pool.symbol("a", domain)
    f = make(x, p)
    try:
        r = t.integrate_definite(f, x, _ray_bound(pool, a), _ray_bound(pool, b))
    except t.IntegrationError as e:
        assert e.code == "E-INT-001"
        return
    lo, hi = (_MP.inf if v == "inf" else -_MP.inf if v == "-inf" else _MP.mpf(v) for v in (a, b))
    for v in ["0.3", "1.3", "2.9"] + (["-0.7", "-2.3"] if domain == t.Domain.Real else []):
        env = {"a": _MP.mpf(v)}
        inside = [c for c in poles(env["a"]) if lo <= c <= hi]
        try:
            got = _MP.mpc(to_mp(r.value, env))
        except (ZeroDivisionError, ValueError):
            got = None
        if inside:
            assert got is None or not _MP.isfinite(got), (name, v, "a finite value where the integral diverges")
            continue
        want = _MP.quad(lambda u: to_mp(f, {"x": u, **env}), [lo, hi])
        assert got is not None and abs(got - want) <= 1e-10 * (abs(want) + 1), (name, v, got, want)


def test_growth_of_a_parametric_exponential_is_not_called_a_pole(pool, x):
    # x²·e^(−a·x²) with a < 0 grows without bound toward −∞ (and overflows f64 past |x| ≈ 6.6 for
    # a = −16.4): that is no pole inside (−∞, 0].
    a = pool.symbol("a", t.Domain.Real)
    try:
        r = t.integrate_definite(2 * x**2 * t.exp(-a * x**2), x, -pool.pos_infinity(), pool.integer(0))
    except t.IntegrationError as e:
        assert "blows up at" not in str(e) and "pole" not in str(e), str(e)
        return
    for v in ("0.3", "2.9"):
        want = _MP.quad(lambda u: 2 * u**2 * _MP.exp(-_MP.mpf(v) * u**2), [-_MP.inf, 0])
        assert abs(_MP.mpc(to_mp(r.value, {"a": _MP.mpf(v)})) - want) <= 1e-10 * want


# One bound infinite, the other moving with a parameter: the fixed pole lies inside the interval
# for some values of the parameter only.
_MOVING_BOUND_TO_INFINITY = {
    "[p, ∞) past a double pole at 1": (lambda x: (x - 1) ** -2, "p", "inf", t.Domain.Positive, [1]),
    "[p, ∞) with a Lorentzian": (lambda x: (x - 1) ** -2 + 1 / (1 + x**2), "p", "inf", t.Domain.Positive, [1]),
    "(-∞, p] past a double pole at 2": (lambda x: 1 / (x - 2) ** 2, "-inf", "p", t.Domain.Real, [2]),
    "[p, ∞) past the pole of x^-2": (lambda x: x**-2, "p", "inf", t.Domain.Real, [0]),
    "[p, ∞) with the pole behind every p": (lambda x: (x + 1) ** -2, "p", "inf", t.Domain.Positive, [-1]),
}


@pytest.mark.parametrize("name", sorted(_MOVING_BOUND_TO_INFINITY))
def test_a_bound_that_moves_with_a_parameter_and_one_at_infinity(pool, x, name):
    make, a, b, domain, poles = _MOVING_BOUND_TO_INFINITY[name]
    p = pool.symbol("p", domain)
    f = make(x)
    bound = lambda v: p if v == "p" else _ray_bound(pool, v)
    try:
        r = t.integrate_definite(f, x, bound(a), bound(b))
    except t.IntegrationError as e:
        assert e.code == "E-INT-001"
        return
    # A value holds where its side conditions do (the pole outside the ray); they must hold somewhere.
    held = 0
    for v in ["0.3", "1.3", "2.9", "5.1"] + (["-0.7", "-2.3"] if domain == t.Domain.Real else []):
        pv = _MP.mpf(v)
        lo, hi = (pv if w == "p" else (_MP.inf if w == "inf" else -_MP.inf) for w in (a, b))
        try:
            got = _MP.mpc(to_mp(r.value, {"p": pv}))
        except (ZeroDivisionError, ValueError):
            got = None
        if not _conditions_hold(r, {"p": pv}):
            continue
        held += 1
        if [c for c in poles if lo <= c <= hi]:
            assert got is None or not _MP.isfinite(got), (name, v, "a finite value where the integral diverges")
            continue
        want = _MP.quad(lambda u: to_mp(f, {"x": u}), [lo, hi])
        assert got is not None and abs(got - want) <= 1e-10 * (abs(want) + 1), (name, v, got, want)
    assert held, (name, [s["side_conditions"] for s in r.steps])


@pytest.mark.parametrize("k", [1, -1, 2])
@pytest.mark.parametrize("a, b", [(-1, 1), (-3, 3), (-5, 7), (-6, 6)])
def test_a_jump_of_the_antiderivative_at_a_point_where_it_has_no_value(pool, x, k, a, b):
    # F = −(i/2k)·log((1 + i·k·x)² − 1) − (i/k)·(1 + i·k·x)·atanh(1 + i·k·x) has no value at x = 0,
    # a point of the continuity grid for these intervals, and jumps there by π/k; the integrand
    # has only an integrable logarithmic singularity, so the integral is finite and real.
    i = pool.imaginary_unit()
    f = t.atanh(1 + k * i * x)
    got = _answer(f, x, pool.integer(a), pool.integer(b))
    want = _MP.quad(lambda u: _MP.atanh(1 + k * 1j * u), [a, 0, b])
    assert got is None or abs(got - want) <= 1e-10 * (abs(want) + 1), (got, want)


# Quotients whose denominator vanishes on the interval where the numerator (no polynomial)
# vanishes too: the integrand is bounded there or blows up more slowly than 1/(x − c), and the
# integral is the quadrature's split at that point. A refusal must not call the point a pole.
_REMOVABLE_CASES = {
    "sin x / x from its removable point": (lambda P, x: t.sin(x) / x, (0, 1), 0),
    "sin x / x across it": (lambda P, x: t.sin(x) / x, (-1, 2), 0),
    "shifted sin over its zero": (lambda P, x: t.sin(3 * (x - _Q(P, 1, 2))) / (x - _Q(P, 1, 2)), (-0.5, 1.5), 0.5),
    "one minus cos over a square": (lambda P, x: (1 - t.cos(x)) / x**2, (-1, 1), 0),
    "log of one plus x over x": (lambda P, x: t.log(1 + x) / x, (0, 1), 0),
    "root difference over its zero": (lambda P, x: (t.sqrt(x - 1) - 1) / (x - 2), (2, 2.5), 2),
    "Dirichlet integral": (lambda P, x: t.sin(x) / x, (0, "inf"), 0),
    "sine squared over a square on a ray": (lambda P, x: t.sin(x) ** 2 / x**2, (0, "inf"), 0),
    "sine squared over a square on the line": (lambda P, x: t.sin(x) ** 2 / x**2, ("-inf", "inf"), 0),
    "square root over x": (lambda P, x: t.sqrt(x) / x, (0, 1), 0),
    "cube root over x": (lambda P, x: x ** _Q(P, 1, 3) / x, (0, 1), 0),
    "square root and logarithm over x": (lambda P, x: t.sqrt(x) * t.log(x) / x, (0, 1), 0),
}


@pytest.mark.parametrize("name", sorted(_REMOVABLE_CASES))
def test_a_zero_of_the_denominator_that_the_numerator_shares_is_no_pole(pool, x, name):
    make, (a, b), c = _REMOVABLE_CASES[name]
    f = make(pool, x)
    bound = lambda v: {"inf": pool.pos_infinity(), "-inf": -pool.pos_infinity()}.get(v) or (
        pool.integer(v) if float(v).is_integer() else pool.rational(*float(v).as_integer_ratio()))
    got = _answer(f, x, bound(a), bound(b))
    g = lambda u: to_mp(f, {"x": u})
    if b == "inf":  # ∫_0^∞ sin x / x = ∫_0^∞ sin²x / x² = π/2; even integrands: the line is twice the ray
        want = _MP.pi / 2 * (2 if a == "-inf" else 1)
    else:
        want = _MP.quad(g, [a, c, b] if a < c < b else [a, b])
    if got is not None:
        assert abs(got - want) <= 1e-10 * (abs(want) + 1), (name, got, want)
        return
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(f, x, bound(a), bound(b))
    text = str(info.value).split("Remediation")[0]
    assert "pole" not in text and "does not converge" not in text and "diverges" not in text, text


@pytest.mark.parametrize("make, a, b", [
    (lambda x: t.cos(x) / x, 0, 1),
    (lambda x: t.exp(x) / x, -1, 1),
    (lambda x: t.sin(x) / x**2, 0, 1),
    (lambda x: t.sin(x) / (x * (x - 1)), -1, 2),
    (lambda x: t.log(x) / x, 0, 1),
])
def test_a_zero_of_the_denominator_that_the_numerator_leaves_is_a_pole(pool, x, make, a, b):
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(x), x, pool.integer(a), pool.integer(b))
    assert "the integrand has a pole at x = " in str(info.value)


@pytest.mark.parametrize("make, roots", [
    (lambda x: t.sqrt(1 - x - x**2), [(-1 - _MP.sqrt(5)) / 2, (-1 + _MP.sqrt(5)) / 2]),
    (lambda x: t.sqrt(7 + 2 * x - x**2), [1 - _MP.sqrt(8), 1 + _MP.sqrt(8)]),
])
@pytest.mark.parametrize("a, b", [((-3, 2), (0, 1)), ((1, 2), (0, 1)), ((-3, 2), (1, 2)), ((-3, 2), (3, 1))])
def test_an_end_point_at_the_middle_of_a_roots_isolating_interval(pool, x, make, roots, a, b):
    # The irrational branch points lie in isolating intervals such as [−2, −1] and [0, 1]; the end
    # points −3/2 and 1/2 sit at their middles and are no branch points.
    f = make(x)
    got = _answer(f, x, pool.rational(*a), pool.rational(*b))
    lo, hi = sorted([_MP.mpf(a[0]) / a[1], _MP.mpf(b[0]) / b[1]])
    want = _MP.quad(lambda u: _MP.mpc(to_mp(f, {"x": u})), [lo] + [r for r in roots if lo < r < hi] + [hi])
    if a[0] / a[1] > b[0] / b[1]:
        want = -want
    assert got is not None and abs(got - want) <= 1e-10 * (abs(want) + 1), (got, want)


@pytest.mark.parametrize("make", [
    lambda x: t.sin(x) ** 2 / x**2,
    lambda x: t.log(x) / t.sqrt(x),
])
def test_the_fixed_end_of_an_interval_that_a_positive_parameter_orients(pool, x, make):
    # On [0, p] with p > 0 the end point 0, where the antiderivative has no value, is reached from
    # above: F(0) is its limit from there.
    p = pool.symbol("p", t.Domain.Positive)
    f = make(x)
    r = t.integrate_definite(f, x, pool.integer(0), p)
    for v in ["0.3", "1.7", "4.2"]:
        want = _MP.quad(lambda u: to_mp(f, {"x": u}), [0, _MP.mpf(v)])
        got = _MP.mpc(to_mp(r.value, {"p": _MP.mpf(v)}))
        assert abs(got - want) <= 1e-10 * (abs(want) + 1), (v, got, want)


@pytest.mark.parametrize("make, a, b", [
    (lambda x: 1 / (1 + x**3), 0, "inf"),
    (lambda x: x / (1 + x**3), 0, "inf"),
    (lambda x: t.atan(x) / x**2, 1, "inf"),
])
def test_an_antiderivative_whose_logarithms_cancel_at_infinity_beside_a_bounded_term(pool, x, make, a, b):
    # F = log(x + 1)/3 − log(x² − x + 1)/6 + atan((2x − 1)/√3)/√3 for 1/(1 + x³): the logarithms
    # cancel as x → ∞ and the arctangent tends to π/2 on its own.
    f = make(x)
    bound = lambda v: {"inf": pool.pos_infinity(), "-inf": -pool.pos_infinity()}.get(v) or pool.integer(v)
    got = _answer(f, x, bound(a), bound(b))
    mp_bound = lambda v: {"inf": _MP.inf, "-inf": -_MP.inf}.get(v, v)
    want = _MP.quad(lambda u: to_mp(f, {"x": u}), [mp_bound(a), mp_bound(b)])
    assert got is not None and abs(got - want) <= 1e-10 * (abs(want) + 1), (got, want)


# ---------------------------------------------------------------- removable points
# Integrands whose terms blow up at c and cancel there: in f64 they reach huge values next to c,
# but the integrand is bounded (its limit at c is finite), so the integral over an interval
# through c converges and is the quadrature split at c. Built from a rational g without a real
# pole near the interval: (g(x) − g(c))/(x − c), the second-order version with g′(c), and
# transcendental quotients whose numerator vanishes at c to the order of the denominator.
from fractions import Fraction as _F
import random as _random


def _qexpr(P, q):
    q = _F(q)
    return P.integer(q.numerator) if q.denominator == 1 else P.rational(q.numerator, q.denominator)


def _removable_rational(P, x, rng):
    """(f, mp twin, c): g = (αx + β)/(x² + e) minus its value (and for order 2 its slope) at c,
    over (x − c)^order; the integrand is a rational function bounded at c."""
    al, be = _F(rng.randint(-4, 4) or 1), _F(rng.randint(-5, 5))
    e = _F(rng.randint(1, 6), rng.choice([1, 2, 4]))
    c = _F(rng.randint(-6, 6), rng.choice([1, 2, 3]))
    order = rng.choice([1, 1, 2])
    gc = (al * c + be) / (c * c + e)
    dgc = (al * (c * c + e) - (al * c + be) * 2 * c) / (c * c + e) ** 2
    g = (_qexpr(P, al) * x + _qexpr(P, be)) / (x**2 + _qexpr(P, e))
    u = x - _qexpr(P, c)
    if order == 1:
        f = g / u - _qexpr(P, gc) / u
    else:
        f = g / u**2 - _qexpr(P, gc) / u**2 - _qexpr(P, dgc) / u
    return f, c


def _removable_transcendental(P, x, rng):
    """Quotients with a removable point at c: the numerator vanishes there to the order of the
    denominator (sine, cosine, exponential and logarithmic kinds, and residues that cancel)."""
    c = _F(rng.randint(1, 8), rng.choice([1, 2, 4]))
    k = rng.randint(1, 3)
    A = _qexpr(P, _F(rng.randint(1, 5), rng.choice([1, 3])))
    u = x - _qexpr(P, c)
    kind = rng.choice(["sin", "cos", "exp", "log", "residues", "csc"])
    f = {
        "sin": lambda: t.sin(k * u) / u,
        "cos": lambda: (1 - t.cos(k * u)) / u**2,
        "exp": lambda: (t.exp(k * u) - 1) / u,
        "log": lambda: t.log(x / _qexpr(P, c)) / u,
        "residues": lambda: A / u - A * t.cos(u) / u,
        "csc": lambda: 1 / u - 1 / t.sin(u),
    }[kind]()
    return f, c, kind


def _mpq(q):
    q = _F(q)
    return mpmath.mpf(q.numerator) / q.denominator


def _quad_split(f, a, b, points):
    """∫_a^b f by mpmath at 50 digits, split at the given points inside (a, b). Next to a split
    point the terms of f cancel; each value is taken with as many more digits as the distance
    to the point loses, so that the reference is not the rounding the tested code must avoid."""
    cmp = [_mpq(p) for p in points]

    def g(s):
        d = min([abs(s - c) for c in cmp] + [mpmath.mpf(1)])
        extra = 0 if d >= 1 or d == 0 else int(-2 * mpmath.log10(d)) + 10
        with mpmath.workdps(50 + extra):
            return +to_mp(f, {"x": s})

    with mpmath.workdps(50):
        cuts = sorted(p for p in points if a < p < b)
        return mpmath.quad(g, [_mpq(a)] + [_mpq(p) for p in cuts] + [_mpq(b)])


def _not_a_divergence(text):
    text = text.split("Remediation")[0]
    return "pole" not in text and "diverg" not in text and "blows up" not in text and "does not converge" not in text


def test_the_cancelled_form_of_a_removable_pole(pool, x):
    f = 1 / (x**2 - 1) - 1 / (2 * (x - 1))
    r = t.integrate_definite(f, x, pool.integer(0), pool.integer(3))
    assert abs(to_mp(r.value, {}) + mpmath.log(2)) < 1e-25
    p = pool.symbol("p", t.Domain.Positive)
    r = t.integrate_definite(f, x, pool.integer(0), p + 1)
    for pv in ("0.5", "2", "7.25"):
        want = -mpmath.log((mpmath.mpf(pv) + 2)) / 2
        assert abs(to_mp(r.value, {"p": mpmath.mpf(pv)}) - want) < 1e-25, pv


def test_random_removable_rational_points(pool, x):
    rng = _random.Random(20240611)
    for _ in range(14):
        f, c = _removable_rational(pool, x, rng)
        a, b = c - _F(rng.randint(1, 6), 2), c + _F(rng.randint(1, 6), 2)
        r = t.integrate_definite(f, x, _qexpr(pool, a), _qexpr(pool, b))
        want = _quad_split(f, a, b, [c])
        assert abs(to_mp(r.value, {}) - want) <= 1e-20 * (1 + abs(want)), (f, a, b, want)


def test_random_removable_rational_points_with_a_symbolic_bound(pool, x):
    rng = _random.Random(77)
    p = pool.symbol("p", t.Domain.Positive)
    for _ in range(6):
        f, c = _removable_rational(pool, x, rng)
        a = c - _F(rng.randint(1, 4), 2)
        r = t.integrate_definite(f, x, _qexpr(pool, a), p + _qexpr(pool, c))
        for pv in (_F(1, 3), _F(5, 2), _F(6)):
            want = _quad_split(f, a, c + pv, [c])
            got = to_mp(r.value, {"p": _mpq(pv)})
            assert abs(got - want) <= 1e-20 * (1 + abs(want)), (f, a, pv, got, want)


def test_random_removable_transcendental_points(pool, x):
    rng = _random.Random(4242)
    for _ in range(12):
        f, c, kind = _removable_transcendental(pool, x, rng)
        a, b = c - _F(rng.randint(1, 3), 4), c + _F(rng.randint(1, 6), 4)
        try:
            r = t.integrate_definite(f, x, _qexpr(pool, a), _qexpr(pool, b))
        except t.IntegrationError as e:
            assert e.code == "E-INT-001" and _not_a_divergence(str(e)), (kind, str(e))
            continue
        want = _quad_split(f, a, b, [c])
        assert abs(_MP.mpc(to_mp(r.value, {})) - want) <= 1e-20 * (1 + abs(want)), (kind, f, a, b, want)


def test_random_true_poles_are_still_refused(pool, x):
    """The same constructions with the residue left over (or with a numerator that does not
    vanish at c) have a pole at c: refused as divergent."""
    rng = _random.Random(99)
    p = pool.symbol("p", t.Domain.Positive)
    for i in range(10):
        f, c = _removable_rational(pool, x, rng)
        u = x - _qexpr(pool, c)
        f = f + _qexpr(pool, _F(rng.choice([-3, -1, 1, 2]), rng.choice([1, 2]))) / u ** rng.choice([1, 2])
        a = c - _F(rng.randint(1, 4), 2)
        b = c + _F(rng.randint(1, 4), 2) if i % 2 else p + _qexpr(pool, c)
        with pytest.raises(t.IntegrationError) as info:
            t.integrate_definite(f, x, _qexpr(pool, a), b if i % 2 == 0 else _qexpr(pool, b))
        text = str(info.value)
        assert "pole" in text or "diverg" in text or "blows up" in text, text
    for make in (lambda u: t.cos(u) / u, lambda u: t.exp(u) / u**2, lambda u: 1 / t.sin(u)):
        c = _F(rng.randint(1, 8), 2)
        with pytest.raises(t.IntegrationError) as info:
            t.integrate_definite(make(x - _qexpr(pool, c)), x, _qexpr(pool, c - 1), _qexpr(pool, c + 1))
        text = str(info.value)
        assert "pole" in text or "diverg" in text or "blows up" in text, text


# A power of z that is no polynomial (a half-integer exponent) times exp(a·z) with a free
# parameter a: the exponential case must not search for a vanishing derivative it cannot reach,
# and by parts must not carry that search through every level. Each ends within a budget of a
# few seconds, with an antiderivative (checked by differentiation) or a refusal that is not the
# budget's.
@pytest.mark.parametrize("num, den", [(7, 2), (5, 2), (-5, 2), (3, 2), (-3, 2), (1, 2)])
def test_a_fractional_power_times_a_parametric_exponential_ends(pool, num, den):
    z, a = pool.symbol("x"), pool.symbol("y")
    f = z ** pool.rational(num, den) * t.exp(a * z)
    # (each refusal comes within a few milliseconds here: the budget is ample on any machine)
    try:
        with budgets.budget(wall_ms=5000):
            r = t.integrate(f, z)
    except t.IntegrationError as e:
        assert e.code in ("E-INT-001", "E-INT-004"), str(e)
        return
    check_antiderivative(r.value, f)


@pytest.mark.parametrize("make", [
    lambda x: t.exp(x) / (x**2 - 2),
    lambda x: t.sin(x) / (x**2 - 2),
    lambda x: (1 + x**2) * t.cos(x / 4) / (x**2 - 2) ** 2,
    # beside terms that stay bounded at √2
    lambda x: t.exp(x) / (x**2 - 2) + t.sin(x),
    lambda x: t.sin(x) / (x**2 - 2) ** 2 + x,
])
def test_an_irrational_zero_of_the_denominator_where_the_numerator_stays_away_from_zero(pool, x, make):
    # √2 is a root of x² − 2; a cofactor whose enclosure next to it excludes 0 makes
    # |f| ≥ k/|x − √2| there: the integral over [0, 3] diverges.
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(make(x), x, pool.integer(0), pool.integer(3))
    text = str(info.value)
    assert "pole at x = " in text and ("diverg" in text or "does not converge" in text), text


def test_logarithms_of_negative_quantities_between_fixed_ends(pool):
    # ∫ 1/(x − c) over an interval left of c: the antiderivative log(x − c) is log|x − c| + iπ
    # there, not real, though continuous; log|x − c| serves. Random rational integrands with their
    # poles outside [a, b], against mpmath's quadrature.
    x = pool.symbol("x")
    assert str(t.integrate_definite(1 / (x - 2), x, pool.integer(0), pool.integer(1)).value) == "(-1 * log(2))"
    rng = random.Random(20261216)
    for _ in range(8):
        a, b = sorted(rng.sample(range(-4, 5), 2))
        poles = [c for c in (Fraction(rng.randint(-12, 12), 2) for _ in range(2)) if not a <= c <= b]
        if not poles:
            continue
        f = pool.integer(rng.randint(1, 3))
        for c in poles:
            f = f / (x - pool.rational(c.numerator, c.denominator))
        f = f + x / (x**2 + 1) if rng.random() < 0.5 else f
        got = t.integrate_definite(f, x, pool.integer(a), pool.integer(b)).value
        with mpmath.workdps(40):
            want = mpmath.quad(lambda u: mp_value(f, {"x": u}), [a, b])
            assert abs(mp_value(got) - want) < mpmath.mpf(10) ** -30, (str(f), a, b, str(got))


@pytest.mark.parametrize("shape", ["log(xZ)", "x log(xZ)", "exp(Zx)", "atan(x/Z)", "1/(x + Z)"])
def test_constants_whose_double_is_zero_or_undefined_are_integrated_as_the_numbers_they_are(pool, x, shape):
    # Z = e − 2.718281828459045 (2.35·10⁻¹⁶) or 1/Γ(−4 + 10⁻³²) (2.4·10⁻³¹) is 0 or undefined in
    # floats, whose pieces round to e's double or to a pole of Γ. The numeric check of a candidate
    # antiderivative then failed at every point (∫ log(x·Z) dx was refused, "no rule-engine chain
    # rule"), and the jump scan of F on [1, 2] read the rounding of e^(Z·x)/Z and of
    # x·e/Z − x·2.718281828459045/Z as a jump. The antiderivative differentiates back to the
    # integrand, and the definite integral is mpmath's, both at 100 digits.
    pi = pool.symbol("pi", t.Domain.Real)
    one, two = pool.integer(1), pool.integer(2)
    zs = [t.exp(one) - pool.rational(2718281828459045, 10**15),
          one / t.gamma(pool.integer(-4) + pool.integer(10) ** -32),
          one / t.gamma(pool.integer(-9) + pool.integer(10) ** -30),
          pi - pool.rational(314159265358979323846, 10**20),
          t.log(two) - pool.rational(6931471805599453, 10**16)]
    make = {"log(xZ)": lambda Z: t.log(x * Z), "x log(xZ)": lambda Z: x * t.log(x * Z),
            "exp(Zx)": lambda Z: t.exp(Z * x), "atan(x/Z)": lambda Z: t.atan(x / Z), "1/(x + Z)": lambda Z: 1 / (x + Z)}[shape]
    for Z in zs:
        f = make(Z)
        F = t.integrate(f, x).value
        dF = t.diff(F, x).value
        got = t.integrate_definite(f, x, one, two).value
        with mpmath.workdps(100):
            for v in ("1.3", "2.7"):
                want = mp_value(f, {"x": mpmath.mpf(v)})
                assert abs(mp_value(dF, {"x": mpmath.mpf(v)}) - want) <= mpmath.mpf(10) ** -40 * abs(want), (str(f), str(F))
            want = mpmath.quad(lambda u: mp_value(f, {"x": u}), [1, 2])
            assert abs(mp_value(got, {}) - want) <= mpmath.mpf(10) ** -40 * abs(want), (str(f), str(got))


# ---------------------------------------------------------------- functions at their singular points

def test_an_integrand_holding_an_undefined_constant_is_refused(pool, x):
    # Γ(−1), Γ(0), ψ(0), ψ′(0), K(1), li(1), tan(π/2) and 1/(cos(π/3) − 1/2) are no numbers: the
    # integrand is defined at no point, as limit says of the same expression. ∫₀¹ (x + Γ(−1)) dx
    # was Γ(−1) + 1/2.
    pi = pool.symbol("pi", t.Domain.Real)
    zero, one = pool.integer(0), pool.integer(1)
    for c in (t.gamma(pool.integer(-1)), t.gamma(zero), t.digamma(zero), t.trigamma(zero), t.elliptic_k(one),
              t.log_integral(one), t.tan(pi / 2), 1 / (t.cos(pi / 3) - pool.rational(1, 2))):
        for f, lo, hi in ((x + c, zero, one), (x * c, one, pool.integer(2)), (x**2, zero, c)):
            with pytest.raises(t.IntegrationError) as err:
                got = t.integrate_definite(f, x, lo, hi)
                pytest.fail(f"{f} over [{lo}, {hi}]: answered {got.value}")
            assert "not defined" in str(err.value), str(err.value)


def test_an_indefinite_integrand_holding_an_undefined_constant_is_refused(pool, x):
    # integrate(x + Γ(0), x) was x²/2 + x·Γ(0): an integrand with a number that is not defined is
    # defined at no point and has no antiderivative, as integrate_definite says of it. The refusal
    # names the constant. Defined constants beside them (atanh(i), Γ(i), Ei(i)) are integrated,
    # and the derivative of the answer is the integrand.
    pi = pool.symbol("pi", t.Domain.Real)
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    undefined = [t.gamma(zero), t.gamma(pool.integer(-3)), t.digamma(zero), t.trigamma(pool.integer(-1)),
                 t.tan(pi / 2), t.atanh(one), t.atanh(-one), t.exp_integral_ei(zero), t.cos_integral(zero),
                 t.cosh_integral(zero), t.log_integral(one), t.elliptic_k(one), 1 / (t.sqrt(two) ** 2 - 2),
                 1 / t.sin(pi), t.elliptic_f(pi / 2, one), t.elliptic_pi(two, pi / 4, pool.rational(1, 3))]
    for c in undefined:
        for f in (x + c, c * x**2 + 1, t.sin(x) * c):
            with pytest.raises(t.IntegrationError) as err:
                got = t.integrate(f, x)
                pytest.fail(f"{f}: answered {got.value}")
            assert "not defined" in str(err.value) and "antiderivative" in str(err.value), str(err.value)
    for seed in (5, 6):
        for case in singular_table_family.cases(pool, 40, seed):
            if case[0].startswith("indefinite"):
                verdict, detail = singular_table_family.judge(case)
                assert verdict == "right", detail


def test_constants_written_with_x_or_behind_complex_zeros_are_not_defined(pool, x):
    # An argument that is constant is that constant however it is written: F(π/2 + 0·x | 1),
    # Π(2 + 0·x; π/4 | 1/3), Γ(−9 + 0·x), ψ(x − x), log(0·x) are not defined, and a factor 0 beside
    # them multiplies no number. tan(π/2 + e^(2iπ) − 1) and tan(π/2·(i² + 2)) are tan(π/2).
    # ∫₀¹ x·Π(2 + 0·x; π/4 | 1/3) dx ran for minutes, each probe of Π next to its pole taking
    # 2^20 steps of a quadrature.
    pi, I = pool.symbol("pi", t.Domain.Real), pool.imaginary_unit()
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    P = t.elliptic_pi(two + zero * x, pi / 4, pool.rational(1, 3))
    F = t.elliptic_f(pi / 2 + zero * x, one)
    integrands = [x * P, P + x, F - F + x, 1 / (x + 2) + zero * t.gamma(-9 + zero * x),
                  x + zero * t.digamma(x - x), x * (1 + zero * t.log(zero * x)),
                  x + t.tan(pi / 2 + t.exp(2 * I * pi) - 1), x * t.tan(pi / 2 * (I**2 + one + one)),
                  x**2 + t.tan(pi / 2 + (t.cos(I) - t.cosh(one))), x + t.tanh(I * pi / 2 + (I**2 + one))]
    for f in integrands:
        for call in (lambda: t.integrate(f, x), lambda: t.integrate_definite(f, x, zero, one)):
            with pytest.raises(t.IntegrationError) as err:
                got = call()
                pytest.fail(f"{f}: answered {got.value}")
            assert "not defined" in str(err.value), str(err.value)
    # beside numbers that are not singular, the same shapes are integrated (the derivative of the
    # answer is the integrand, at complex values too)
    for f in (x * t.elliptic_pi(two - pool.rational(1, 10**8), pi / 4, pool.rational(1, 3)),
              x + t.tan(pi / 2 + t.exp(2 * I * pi) - 1 + pool.rational(1, 3)),
              x * t.tan(pi / 2 * (I**2 + one + one) + I / 2)):
        assert singular_table_family._derivative_is(t.integrate(f, x).value, f, x), str(f)


@pytest.mark.parametrize("seed", [23, 24])
def test_random_constants_written_with_x_and_complex_zeros_in_arguments(pool, seed):
    # Singular constants whose arguments are written with x (c + 0·x, c + x − x, c·x/x, …) in
    # U − U + g, 0·U + g, g·(1 + 0·U) and alike, and functions at singular points behind complex
    # zeros (tan(π/2 + Z), Γ(Z − 2), K(1 + Z), Π(2 + Z; π/4 | 1/3), …), in limits, series, sums and
    # integrals: refused; their controls valued (mpmath, partial sums, quadrature, derivatives).
    for name in ("written", "complex"):
        make, judge = constant_argument_family.FAMILIES[name]
        constant_argument_family._POOL[0] = pool
        for case in make(pool, 25, seed):
            verdict, detail = judge(case)
            assert verdict != "wrong", detail


def test_elliptic_f_at_parameter_one_diverges_from_half_pi_on(pool, x):
    # F(φ | 1) = ∫₀^φ sec t dt: once |φ| ≥ π/2 the path meets a zero of cos t, where sec t is not
    # integrable, so F(2π/3 | 1), F(−5π/4 | 1), F(2 | 1) and Π(1/2; 3π/4 | 1) are no numbers.
    # F(2π/3 | 1) was read as a finite constant. Inside (−π/2, π/2), and for m < 1 at any φ, the
    # value is a number: the integral over [0, 1] of x + F is 1/2 + F by mpmath.
    pi = pool.symbol("pi", t.Domain.Real)
    h, I = pool.symbol("h"), pool.imaginary_unit()
    zero, one, half = pool.integer(0), pool.integer(1), pool.rational(1, 2)
    for c in (t.elliptic_f(2 * pi / 3, one), t.elliptic_f(-5 * pi / 4, one), t.elliptic_f(pool.integer(2), one),
              t.elliptic_pi(half, 3 * pi / 4, one)):
        with pytest.raises(t.IntegrationError) as err:
            got = t.integrate_definite(x + c, x, zero, one)
            pytest.fail(f"{c}: answered {got.value}")
        assert "not defined" in str(err.value), str(err.value)
        for e, v, point in ((x * c, x, zero), (t.exp(h * c), h, 1 + I)):
            with pytest.raises(t.LimitError) as err:
                got = t.limit(e, v, point)
                pytest.fail(f"{e}: answered {got.value}")
            assert "not defined" in str(err.value), str(err.value)
    for phi, m, want in ((-pi / 3, one, (-mpmath.pi / 3, 1)), (pool.rational(3, 2), one, (mpmath.mpf(1.5), 1)),
                         (2 * pi / 3, half, (2 * mpmath.pi / 3, mpmath.mpf(0.5)))):
        got = t.integrate_definite(x + t.elliptic_f(phi, m), x, zero, one)
        with mpmath.workdps(30):
            assert abs(mp_value(got.value, {}) - (mpmath.mpf(1) / 2 + mpmath.ellipf(*want))) < 1e-20, got.value
    for seed in (11731, 12001):
        for case in singular_table_family.cases(pool, 40, seed):
            if case[0] in ("undefined", "defined"):
                verdict, detail = singular_table_family.judge(case)
                assert verdict == "right" if case[0] == "undefined" else verdict != "wrong", detail


def test_an_antiderivative_at_the_branch_point_of_li_carries_the_condition(pool, x):
    # ∫₀¹ dx/log(x − 1 − a²) = li(−a²) − li(−1 − a²) only for a ≠ 0: at a = 0 the antiderivative
    # li(x − 1) tends to iπ as x → 1⁻, not to li(0) = 0 (the integral is −0.0737 − 0.2811i, the
    # value −0.0737 − 3.4227i). The family puts li's 0 at either end of intervals where u ≤ 0,
    # for one value of the parameter, and holds every value against quadrature.
    a = pool.symbol("r", t.Domain.Real)
    zero, one = pool.integer(0), pool.integer(1)
    got = t.integrate_definite(1 / t.log(x - 1 - a**2), x, zero, one)
    conditions = singular_point_family.conditions_of(got)
    assert singular_point_family.excluded_by(conditions, {"r": mpmath.mpf(0)}), conditions
    with mpmath.workdps(30):
        want = mpmath.quad(lambda s: 1 / mpmath.log(s - 1 - mpmath.mpf("0.4") ** 2), [0, 1])
        assert abs(mp_value(got.value, {"r": mpmath.mpf("0.4")}) - want) < 1e-12
    for seed in (7, 8):
        for case in singular_table_family.cases(pool, 40, seed):
            if case[0] == "integral":
                verdict, detail = singular_table_family.judge(case)
                assert verdict != "wrong", detail


@pytest.mark.parametrize("make, r0s", [
    (lambda x, a: x * t.gamma(a), [0, -1, -2]),
    (lambda x, a: x**2 * t.digamma(a - 1) + 1, [1, 0, -1]),
    (lambda x, a: t.trigamma(a**2) - x, [0]),
    (lambda x, a: x * t.elliptic_k(2 * a + 1), [0]),
    (lambda x, a: x * t.log(a) + t.tan(a), [0, lambda: mpmath.pi / 2]),
])
def test_a_value_with_gamma_or_k_of_a_parameter_carries_the_condition_off_their_poles(pool, x, make, r0s):
    # ∫₀¹ x·Γ(a) dx = Γ(a)/2 only where a is no pole of Γ: a side condition fails at each a that
    # puts an argument on a singular point, and the value agrees with quadrature elsewhere.
    a = pool.symbol("r", t.Domain.Real)
    f = make(x, a)
    got = t.integrate_definite(f, x, pool.integer(0), pool.integer(1))
    conditions = singular_point_family.conditions_of(got)
    with mpmath.workdps(60):
        for r0 in r0s:
            rv = r0() if callable(r0) else mpmath.mpf(r0)
            assert singular_point_family.excluded_by(conditions, {"r": rv}), (str(f), conditions, rv)
    case = ("integral", str(f), (f, x, pool.integer(0), pool.integer(1), [], [mpmath.mpf("0.37"), mpmath.mpf("-2.9")]))
    verdict, detail = singular_point_family.judge(case)
    assert verdict == "right", detail


def test_a_gamma_integrand_with_large_values_and_no_pole_is_answered(pool, x):
    # Γ(x(a² + 1) + 3/2) on [3, 4] has its argument in [4.5, ∞): its values of 10⁷⁶ at the
    # probe's a = 3.6 are its size, not a pole, which enclosures of it on the interval show. It
    # was refused as "unbounded there or only loses its digits"; with its derivative's factor it
    # integrates to a difference of Γ values, and alone it is refused for the true reason (no
    # antiderivative).
    a = pool.symbol("a", t.Domain.Real)
    u = x * (a**2 + 1) + pool.rational(3, 2)
    lo, hi = pool.integer(3), pool.integer(4)
    for f in ((a**2 + 1) * t.digamma(u) * t.gamma(u), t.digamma(u) * t.gamma(u)):
        got = t.integrate_definite(f, x, lo, hi)
        for av in (mpmath.mpf("0.3"), mpmath.mpf("-1.7")):
            with mpmath.workdps(30):
                want = mpmath.quad(lambda s: mp_value(f, {"x": s, "a": av}), [3, 4])
                assert abs(mp_value(got.value, {"a": av}) - want) < mpmath.mpf(10) ** -20 * abs(want), str(f)
    with pytest.raises(t.IntegrationError) as err:
        t.integrate_definite(t.gamma(u), x, lo, hi)
    assert "loses its digits" not in str(err.value) and "unbounded" not in str(err.value), str(err.value)


def test_long_sums_with_disguised_zeros_integrate_to_their_value():
    # Σ_{i<n} (Z_i·x^(i mod m) + i·x) with Z_i = √2² − 2, Γ(1/2)² − π, sin π, …: the antiderivative
    # is n(n − 1)/4·x² and the integral over [0, 1] n(n − 1)/4, checked with mpmath
    # (tests/long_sum_family.py).
    import long_sum_family
    pool = t.ExprPool()
    for case in long_sum_family.long_sum_cases(pool, 8, 45, sizes=(50, 200, 400)):
        verdict, secs, detail = long_sum_family.judge(pool, case, budgeted=False)
        assert verdict == "right", detail


@pytest.mark.parametrize("kinds, sizes", [
    (("logc", "rootc"), (50, 200, 400)),
    (("logf", "rootf"), (4, 8, 12)),
])
def test_long_sums_of_logarithms_and_square_roots_integrate_to_their_value(kinds, sizes):
    # Σ log(i + 2)·x^(i mod m), Σ √(i + 2)·x^(i mod m), Σ log(x + i + 1), Σ √(x + i + 1): the
    # antiderivative's differences between sample points and the integral over [0, 1] against
    # the closed forms of the terms, in mpmath (tests/long_sum_family.py).
    import long_sum_family
    pool = t.ExprPool()
    for case in long_sum_family.long_sum_cases(pool, 6, 45, sizes=sizes, kinds=kinds):
        verdict, secs, detail = long_sum_family.judge(pool, case, budgeted=False)
        assert verdict == "right", detail


@pytest.mark.serial
def test_long_sums_of_every_kind_stop_in_time_and_name_the_budget(clean_budget_state):
    # Sums of 2 000 to 16 000 terms of every kind under budgets of 20 to 100 ms. A stop inside the
    # test for numbers that are not defined (an enclosure of log(935) cut short) was read as "no
    # enclosure separates it from 0", and the integral was refused as holding log(935), "the
    # logarithm of a number that is 0" (seed 75: 9 of 60 calls); an answer came after 170 ms of
    # the calling thread's CPU time under a budget of 100 ms. A call answers rightly, or stops
    # with the budget's error within twice the budget and 100 ms, and answers no later than the
    # budget and one stretch between checkpoints.
    import long_sum_family
    pool = t.ExprPool()
    for case in long_sum_family.long_sum_cases(pool, 24, 75, sizes=(2000, 4000, 8000, 16000),
                                               kinds=long_sum_family.KINDS):
        verdict, secs, detail = long_sum_family.judge(pool, case, budgeted=True, scale=budgets.LATENCY_SCALE)
        assert verdict in ("right", "stopped"), (verdict, secs, detail)


@pytest.mark.serial
def test_long_sums_with_disguised_zeros_stop_in_time(clean_budget_state):
    # The algebraic integrator split the sum over √2 into A + B·√2 by growing two sums one
    # operand at a time (quadratic, unpolled), then sampled the integrand at 962 points with no
    # checkpoint: 0.2 to 3.9 s past budgets of 50 ms. A budgeted call answers rightly or stops
    # within twice its budget and 100 ms.
    import long_sum_family
    pool = t.ExprPool()
    for case in long_sum_family.long_sum_cases(pool, 10, 46, sizes=(1000, 2000, 4000), budgets=(20, 50, 100)):
        verdict, secs, detail = long_sum_family.judge(pool, case, budgeted=True, scale=budgets.LATENCY_SCALE)
        assert verdict in ("right", "stopped"), (verdict, secs, detail)


# ---------------------------------------------------------------- poles placed by real constants

@pytest.mark.parametrize("offset", [4, 64])
@pytest.mark.parametrize("name, zero", [
    ("log(−1) − iπ", lambda p, I, pi: t.log(p.integer(-1)) - I * pi),
    ("(1 + i)² − 2i", lambda p, I, pi: (1 + I) ** 2 - 2 * I),
    ("cos i − cosh 1", lambda p, I, pi: t.cos(I) - t.cosh(p.integer(1))),
    ("sin π", lambda p, I, pi: t.sin(pi)),
    ("√2² − 2", lambda p, I, pi: t.sqrt(p.integer(2)) ** 2 - 2),
])
def test_a_pole_written_with_a_real_constant_is_placed_exactly(pool, name, zero, offset):
    # 1/(x + Z − 10^-m) over [0, 1] with Z = 0 in disguise (written with i or not): the pole
    # 10^-m lies inside, nearer the end than the samples reach at m = 4 and than floats resolve
    # at m = 64; the exact check places it at 10^-m once Z is read as the number it is.
    x, one = pool.symbol("x"), pool.integer(1)
    Z = zero(pool, pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real))
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(one / (x + Z - pool.integer(10) ** -offset), x, pool.integer(0), one)
    assert "pole at x = 1/1" + "0" * offset + ", inside" in str(info.value), str(info.value)


@pytest.mark.parametrize("name, zero", [
    ("e^(iπ) + 1", lambda p, I, pi: t.exp(I * pi) + 1),
    ("log(−1) − iπ", lambda p, I, pi: t.log(p.integer(-1)) - I * pi),
    ("cos i − cosh 1", lambda p, I, pi: t.cos(I) - t.cosh(p.integer(1))),
    ("e^(iπ/2) − i", lambda p, I, pi: t.exp(I * pi / 2) - I),
    ("sin π", lambda p, I, pi: t.sin(pi)),
])
def test_an_integrand_with_a_zero_in_disguise_is_integrated_as_the_number_it_is(pool, name, zero):
    # (x² + 1)/(x − 2 + Z) and 1/((2x − 3 + 2Z)(x + 2)) over [0, 1], Z = 0 in disguise: the poles
    # 2 and 3/2 lie outside, and the values are those of the integrands with Z = 0 (quadrature at
    # 50 digits), as they are answered when written with 0.
    x, one = pool.symbol("x"), pool.integer(1)
    Z = zero(pool, pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real))
    for f, plain in (((x ** 2 + 1) / (x - 2 + Z), lambda v: (v * v + 1) / (v - 2)),
                     (one / ((2 * x - 3 + 2 * Z) * (x + 2)), lambda v: 1 / ((2 * v - 3) * (v + 2)))):
        got = t.integrate_definite(f, x, pool.integer(0), one).value
        with mpmath.workdps(50):
            want = mpmath.quad(plain, [0, 1])
            assert abs(mpmath.mpmathify(mp_value(got)) - want) < mpmath.mpf(10) ** -40, (name, str(f), str(got))


@pytest.mark.parametrize("make, at", [
    (lambda p: p.symbol("pi", t.Domain.Real) / 10000, mpmath.pi / 10000),
    (lambda p: t.sqrt(p.integer(2)) / 10000, mpmath.sqrt(2) / 10000),
    (lambda p: t.sin(p.integer(1)) / 10000, mpmath.sin(1) / 10000),
])
def test_an_irrational_pole_next_to_an_end_is_placed_exactly(pool, make, at):
    # 1/(x − c) over [0, 1] with c = π·10⁻⁴, √2·10⁻⁴, sin 1·10⁻⁴: between the end and the first
    # samples, placed by the signs of c − 0 and 1 − c; over [1/1000, 1] the value is log|1 − c| −
    # log|1/1000 − c|.
    x, one = pool.symbol("x"), pool.integer(1)
    c = make(pool)
    with pytest.raises(t.IntegrationError, match="pole at x = "):
        t.integrate_definite(one / (x - c), x, pool.integer(0), one)
    r = t.integrate_definite(one / (x - c), x, pool.rational(1, 1000), one)
    with mpmath.workdps(40):
        want = mpmath.log(abs(1 - at)) - mpmath.log(abs(mpmath.mpf(1) / 1000 - at))
        assert abs(mpmath.mpmathify(mp_value(r.value)) - want) < mpmath.mpf(10) ** -30


@pytest.mark.parametrize("seed", [7, 8])
def test_random_poles_written_with_real_constants(pool, seed):
    """tests/shifted_pole_family.py: 1/(x − p), (x² + 1)/(x − p), 1/((x − p)(x − d)), 1/(x − p)²
    with p = c − Z, Z a zero in disguise (real, or written with i), c at or within 10^-m of an end,
    inside or outside: refused where the pole is on the interval, the closed form's value else."""
    rng = random.Random(seed)
    for _ in range(25):
        verdict, detail = shifted_pole_family.judge_integral(shifted_pole_family.IntegralCase(pool, rng))
        assert verdict != "wrong", detail



def test_ends_next_to_a_singular_point_outside_the_interval():
    # A pole or branch point within 10⁻⁸ to 10⁻⁶⁰ of an end, placed exactly, on the side away from
    # the interval: ∫₀¹ dx/(x + 10⁻²⁰) = log(1 + 10⁻²⁰) − log(10⁻²⁰) was refused because no float
    # sample separates the pole from the end. The seeded family judges every answer by mpmath
    # quadrature at 80 digits split geometrically towards the end: none may be wrong, and points
    # placed outside are answered.
    import near_end_family
    pool = t.ExprPool()
    x = pool.symbol("x", t.Domain.Real)
    for k in (10, 20, 64):
        v = t.integrate_definite(1 / (x + pool.integer(10) ** -k), x, pool.integer(0), pool.integer(1)).value
        with mpmath.workdps(60):
            assert abs(mp_value(v) - mpmath.log(1 + mpmath.mpf(10) ** k)) < mpmath.mpf(10) ** -25
    out = near_end_family.tally(60, 5)
    assert out.get("wrong", 0) == 0, out
    assert out.get("right", 0) >= 40, out


# ---------------------------------------------------------------- numbers written as closed forms

_PI_FORMS = [name for name, _ in closed_form_end_family.pi_forms(t.ExprPool())]
_ONE_FORMS = [name for name, _ in closed_form_end_family.one_forms(t.ExprPool())]


def _closed_form(pool, table, name):
    return dict(table(pool))[name]


def _refusal(call):
    with pytest.raises(t.IntegrationError) as info:
        call()
    return str(info.value)


@pytest.mark.parametrize("name", _PI_FORMS)
def test_an_end_that_is_pi_written_as_a_closed_form_is_placed_against_the_poles(pool, name):
    # E = π written as atan2(0, −1), arg(−1), Γ(1/2)², −i·log(−1), …: the poles π/2 of sec x, 3 of
    # 1/(x − 3)² and π of 1/(x − π) lie on [0, E], [1, E] and [E, 4], so the integrals diverge (the
    # forms the float evaluator does not reach had no value as ends, and F(b) − F(a) was returned:
    # iπ for sec x). Integrals over the same ends that converge keep their values.
    x = pool.symbol("x", t.Domain.Real)
    E = _closed_form(pool, closed_form_end_family.pi_forms, name)
    pi, zero, one = pool.symbol("pi", t.Domain.Real), pool.integer(0), pool.integer(1)
    for f, a, b in ((1 / t.cos(x), zero, E), ((x - 3) ** -2, one, E), (1 / (x - pi), E, pool.integer(4)),
                    (1 / (x - E), pool.integer(3), pool.integer(4))):
        text = _refusal(lambda: t.integrate_definite(f, x, a, b))
        assert re.search("pole|blows up|diverg", text), (name, str(f), text)
    with mpmath.workdps(30):
        for f, want in ((x, mpmath.pi ** 2 / 2), (t.sin(x), 2), (1 / (x - 4), mpmath.log(1 - mpmath.pi / 4))):
            got = mp_value(t.integrate_definite(f, x, zero, E).value)
            assert abs(got - want) < mpmath.mpf(10) ** -25, (name, str(f), got)


@pytest.mark.parametrize("name", _ONE_FORMS)
def test_an_end_that_is_a_rational_number_written_as_a_closed_form_is_that_number(pool, name):
    # c + D with D = 1 written as cos i/cosh 1, (1 + i)²/(2i), log(−1)/(iπ), −e^(iπ), …: the pole 3 of
    # 1/(x − 3) lies inside [1 + D, 6] and at the end of [2 + D, 6] (log 3 − log(e^(iπ)) was
    # returned for the first); [3 + D, 6] and [0, 2·D] hold no pole and are log 3 and −log 3.
    x = pool.symbol("x", t.Domain.Real)
    D = _closed_form(pool, closed_form_end_family.one_forms, name)
    six = pool.integer(6)
    f = 1 / (x - 3)
    for a in (D + 1, D + 2):
        text = _refusal(lambda: t.integrate_definite(f, x, a, six))
        assert "pole at x = 3" in text, (name, str(a), text)
    with mpmath.workdps(30):
        for a, b, want in ((D + 3, six, mpmath.log(3)), (pool.integer(0), 2 * D, -mpmath.log(3))):
            got = mp_value(t.integrate_definite(f, x, a, b).value)
            assert abs(got - want) < mpmath.mpf(10) ** -25, (name, str(a), str(b), got)


def test_a_pole_that_no_enclosure_separates_from_a_closed_end_is_refused_naming_that(pool):
    # Γ(1/4)² is 4√π·K(1/2) (K the complete elliptic integral at parameter 1/2), which no decision
    # here proves: the poles 4√π·K(1/2) and 1 sit at the ends Γ(1/4)² and Γ(1/4)²/(4√π·K(1/2)),
    # which no enclosure can tell. The refusal says so rather than calling an end value undefined.
    # Γ(1/4)·Γ(3/4) is π√2 by the reflection formula, which the decision proves: the same ends
    # are then poles at the ends, and the integrals diverge.
    x = pool.symbol("x", t.Domain.Real)
    pi = pool.symbol("pi", t.Domain.Real)
    g, r = t.gamma(pool.rational(1, 4)) ** 2, 4 * t.sqrt(pi) * t.elliptic_k(pool.rational(1, 2))
    for f, a, b in ((1 / (x - r), g, pool.integer(5)), (1 / (x - 1), g / r, pool.integer(3)),
                    (1 / x, g - r, pool.integer(1))):
        text = _refusal(lambda: t.integrate_definite(f, x, a, b))
        assert "no enclosure up to" in text and "separates" in text, text
    g, r = t.gamma(pool.rational(1, 4)) * t.gamma(pool.rational(3, 4)), pi * pool.integer(2) ** pool.rational(1, 2)
    for f, a, b in ((1 / (x - r), g, pool.integer(5)), (1 / (x - 1), g / r, pool.integer(3)),
                    (1 / x, g - r, pool.integer(1))):
        text = _refusal(lambda: t.integrate_definite(f, x, a, b))
        assert "pole" in text and "an end" in text and "no enclosure" not in text, text


@pytest.mark.parametrize("k", [-3, -2, -1, 0, 1, 2, 5])
def test_gamma_at_a_half_integer_is_placed_as_the_multiple_of_root_pi_it_is(pool, k):
    # Γ(1/2 + k)² is a rational multiple c of π (Γ(1/2) = √π, Γ(3/2) = √π/2, Γ(−1/2) = −2√π), so
    # E = Γ(1/2 + k)²/c is π exactly: the pole π of 1/(x − π) lies at the end of [E, 4] and inside
    # [E − 1/2, 4], and 1/(x − 1) at the end of [E/π, 3]. A half-integer end E/2 off the pole keeps
    # its value.
    x = pool.symbol("x", t.Domain.Real)
    pi = pool.symbol("pi", t.Domain.Real)
    with mpmath.workdps(40):
        c = mpmath.gamma(mpmath.mpf(k) + mpmath.mpf(1) / 2) ** 2 / mpmath.pi
        c = Fraction(str(mpmath.nstr(c, 30))).limit_denominator(10 ** 12)
    E = t.gamma(pool.rational(2 * k + 1, 2)) ** 2 / pool.rational(c.numerator, c.denominator)
    for f, a, b, where in ((1 / (x - pi), E, pool.integer(4), "an end"), (1 / (x - pi), E - pool.rational(1, 2),
                           pool.integer(4), "inside"), (1 / (x - 1), E / pi, pool.integer(3), "an end")):
        text = _refusal(lambda: t.integrate_definite(f, x, a, b))
        assert "pole" in text and where in text and "no enclosure" not in text, (k, text)
    with mpmath.workdps(30):
        got = mp_value(t.integrate_definite(1 / (x - pi), x, E / 2, pool.integer(1)).value)
        assert abs(got - mpmath.log((mpmath.pi - 1) / (mpmath.pi / 2))) < mpmath.mpf(10) ** -25, (k, got)


@pytest.mark.parametrize("name, make, defined", [
    ("x·tan(atan2(1, 0))", lambda p, x: x * t.tan(t.atan2(p.integer(1), p.integer(0))), None),
    ("x·F(arg(i) | 1)", lambda p, x: x * t.elliptic_f(t.arg(p.imaginary_unit()), p.integer(1)), None),
    ("x·Π(2; atan2(1, 1) | 1/2)",
     lambda p, x: x * t.elliptic_pi(p.integer(2), t.atan2(p.integer(1), p.integer(1)), p.rational(1, 2)), None),
    ("x·Γ(−arg(−1)/π)", lambda p, x: x * t.gamma(-t.arg(p.integer(-1)) / p.symbol("pi", t.Domain.Real)), None),
    ("x·tan(atan2(1, 2))", lambda p, x: x * t.tan(t.atan2(p.integer(1), p.integer(2))), mpmath.mpf(1) / 4),
    ("x·Γ(arg(−1)/(2π))",
     lambda p, x: x * t.gamma(t.arg(p.integer(-1)) / (2 * p.symbol("pi", t.Domain.Real))), mpmath.sqrt(mpmath.pi) / 2),
    ("x·F(arg(i)/2 | 1)", lambda p, x: x * t.elliptic_f(t.arg(p.imaginary_unit()) / 2, p.integer(1)),
     mpmath.ellipf(mpmath.pi / 4, 1) / 2),
])
def test_a_constant_put_on_a_singular_set_through_atan2_or_arg_is_undefined(pool, name, make, defined):
    # tan(π/2), F(π/2 | 1), Π(2; π/4 | 1/2) (2·sin²(π/4) = 1) and Γ(−1), written through atan2 and
    # arg, are defined nowhere: the integral over [0, 1] has no value (each got one). The same
    # functions off their singular sets are integrated.
    x = pool.symbol("x", t.Domain.Real)
    f = make(pool, x)
    if defined is None:
        text = _refusal(lambda: t.integrate_definite(f, x, pool.integer(0), pool.integer(1)))
        assert "not defined" in text, (name, text)
        return
    with mpmath.workdps(30):
        got = mp_value(t.integrate_definite(f, x, pool.integer(0), pool.integer(1)).value)
        assert abs(got - defined) < mpmath.mpf(10) ** -25, (name, got)


def test_a_divisor_that_is_0_through_the_angles_of_atan2_and_arg_is_proved_0(pool):
    # atan2(0, −1) − π and 4·arg(1 + i) − π are π − π: the integrand divides by 0 wherever it is
    # read, which the refusal states as proved, not as undecided by enclosures.
    x, zero, one = pool.symbol("x", t.Domain.Real), pool.integer(0), pool.integer(1)
    pi, I = pool.symbol("pi", t.Domain.Real), pool.imaginary_unit()
    for Z in (t.atan2(zero, -one) - pi, 4 * t.arg(one + I) - pi):
        text = _refusal(lambda: t.integrate_definite(1 / (x * Z), x, one, pool.integer(2)))
        assert "a factor of a divisor that is 0" in text, text


def test_a_pole_written_through_arg_is_placed(pool):
    # 1/(x − arg(−1)) has its pole at π, inside [3, 4].
    x = pool.symbol("x", t.Domain.Real)
    text = _refusal(lambda: t.integrate_definite(1 / (x - t.arg(pool.integer(-1))), x, pool.integer(3), pool.integer(4)))
    assert "pole at x = pi, inside" in text, text


def test_the_fundamental_theorem_step_states_the_integrand_as_given(pool):
    # The checks and the antiderivative read the integrand with its numbers written plainly; the
    # step that turns the integral into F(b) − F(a) shows the integrand that was asked about.
    x = pool.symbol("x", t.Domain.Real)
    one, I, pi = pool.integer(1), pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real)
    cases = [
        ((x + one * (-one)) * ((one * (-one)) + x ** 2) ** -1, mpmath.log(mpmath.mpf(4) / 3)),
        (1 / (x + t.exp(I * pi)), mpmath.log(2)),
        (x * t.gamma(pool.rational(1, 2) + 0 * x), 5 * mpmath.sqrt(mpmath.pi) / 2),
        (x + t.atan2(pool.integer(0), -one), mpmath.mpf(5) / 2 + mpmath.pi),
    ]
    for f, want in cases:
        r = t.integrate_definite(f, x, pool.integer(2), pool.integer(3))
        steps = [s for s in r.steps if s["rule"] == "fundamental_theorem_of_calculus"]
        assert len(steps) == 1 and steps[0]["before"] == str(f), (str(f), r.steps)
        with mpmath.workdps(30):
            assert abs(mp_value(r.value) - want) < mpmath.mpf(10) ** -25, (str(f), str(r.value))


@pytest.mark.parametrize("name, make", [
    ("log(e²) + 1", lambda p: t.log(t.exp(p.integer(2))) + 1),
    ("e^(log 3)", lambda p: t.exp(t.log(p.integer(3)))),
    ("3·(1 + √2)(√2 − 1)", lambda p: 3 * (1 + t.sqrt(p.integer(2))) * (t.sqrt(p.integer(2)) - 1)),
    ("log(e³)", lambda p: t.log(t.exp(p.integer(3)))),
])
def test_an_end_that_is_3_through_exp_and_log_or_a_product_of_root_sums_is_placed(pool, name, make):
    # E = 3 written so had no decision that it is 3: the pole 3 of 1/(x − 3) at the end of [0, E]
    # was refused as "not separated by any enclosure", and E in a sum with π (the end π − E + 3 of
    # an integrand with a square root at π) was not read as the number it is. The divergence is
    # named, and the convergent integrals have their values.
    x = pool.symbol("x", t.Domain.Real)
    pi = pool.symbol("pi", t.Domain.Real)
    E = make(pool)
    for a, b in ((pool.integer(0), E), (E, pool.integer(5))):
        text = _refusal(lambda: t.integrate_definite(1 / (x - 3), x, a, b))
        assert "pole at x = 3" in text and "divergent" in text, (name, text)
    with mpmath.workdps(30):
        got = mp_value(t.integrate_definite(1 / (x - 4), x, pool.integer(0), E).value)
        assert abs(got - mpmath.log(mpmath.mpf(1) / 4)) < mpmath.mpf(10) ** -25, (name, got)
        got = mp_value(t.integrate_definite(1 / t.sqrt(x - pi), x, pi - E + 3, pi + 5).value)
        assert abs(got - 2 * mpmath.sqrt(5)) < mpmath.mpf(10) ** -25, (name, got)


def test_a_root_singular_at_an_end_that_is_a_closed_constant_is_integrated(pool):
    # The end c = π − 3/2 is read as the double nearest to it, as the scans read the constant of
    # √(x − c): evaluated in floats it was a unit of the last place lower, the root's singular
    # point lay that unit inside [c, c + w], and the integral 2√w was refused as not evaluated
    # accurately there.
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    for c in (pi - pool.rational(3, 2), pi / 2 - 2, 3 - pi, 2 * pi / 3 + pool.rational(1, 7)):
        for w in (1, 5):
            got = t.integrate_definite(1 / t.sqrt(x - c), x, c, c + w).value
            assert abs(mp_value(got) - 2 * mpmath.sqrt(w)) < 1e-12, (str(c), w, str(got))
            got = t.integrate_definite(1 / t.sqrt(c - x), x, c - w, c).value
            assert abs(mp_value(got) - 2 * mpmath.sqrt(w)) < 1e-12, (str(c), w, str(got))


@pytest.mark.parametrize("seed", [64, 65])
def test_random_integrable_and_divergent_ends_written_as_closed_forms(seed):
    """tests/closed_point_family.py ("integral", "constant"): 1/√(x − c), 1/√(c − x), log((x − c)²)
    and sin(x − c)/(x − c) from an end c written as a closed form, 1/(x − c)² with c at an end or
    inside, and functions on or off their singular sets through closed forms beside x: no value
    where there is none, and the values the exact ones (2√w, Si w, …)."""
    import closed_point_family
    for name, verdicts in closed_point_family.tally(seed, 25, ("integral", "constant")).items():
        assert not verdicts["wrong"], verdicts["wrong"]
        assert not verdicts["refused"], verdicts["refused"]


def test_the_residue_theorem_and_a_factor_off_the_real_line_state_the_integrand_as_given(pool):
    # 1/(x² + D) with D = 1 written cos i/cosh 1 or −e^(iπ) goes the residue theorem's way as
    # 1/(x² + 1) does (the fundamental theorem took it when the constant was not read), and
    # x/log(−2), x/log(log(−1) − iπ − 10⁻⁵⁷) have the values 1/(2·log(−2)), … (x/log(−2) was refused
    # as not real). Each step that gives the value states the integrand as it was asked.
    x = pool.symbol("x", t.Domain.Real)
    pi, I, one = pool.symbol("pi", t.Domain.Real), pool.imaginary_unit(), pool.integer(1)
    inf = pool.pos_infinity()
    for D in (t.cos(I) / t.cosh(one), -t.exp(I * pi)):
        f = 1 / (x**2 + D)
        r = t.integrate_definite(f, x, -inf, inf)
        steps = [s for s in r.steps if s["rule"] == "residue_theorem"]
        assert len(steps) == 1 and steps[0]["before"] == str(f), (str(f), r.steps)
        with mpmath.workdps(30):
            assert abs(mp_value(r.value) - mpmath.pi) < mpmath.mpf(10) ** -25, str(r.value)
    with mpmath.workdps(80):
        constants = [(t.log(pool.integer(-2)), mpmath.log(2) + mpmath.pi * 1j),
                     (t.log(t.log(-one) - I * pi - pool.integer(10) ** -57), -57 * mpmath.log(10) + mpmath.pi * 1j),
                     (t.sqrt(pool.integer(-3)), mpmath.sqrt(3) * 1j)]
    for C, c in constants:
        f = x / C
        r = t.integrate_definite(f, x, pool.integer(0), pool.integer(3))
        steps = [s for s in r.steps if s["rule"] == "fundamental_theorem_of_calculus"]
        assert len(steps) == 1 and steps[0]["before"] == str(f), (str(f), r.steps)
        with mpmath.workdps(80):
            want = mpmath.mpf(9) / 2 / c
            assert abs(mp_value(r.value) - want) < mpmath.mpf(10) ** -60 * abs(want), (str(f), str(r.value))


@pytest.mark.parametrize("seed", [4, 5])
def test_random_ends_and_arguments_written_as_closed_forms(seed):
    """tests/closed_form_end_family.py: sec, tan, csc, 1/u, 1/u², (u² + 1)/u, 1/(u(u − 1)),
    log(u²), atan(1/u) of u = x − P over an interval with an end written as a closed form of π or
    1 (shifted and scaled), P at that end, next to it or away from it; functions put on their
    singular sets by closed forms, beside controls: no value where the integral diverges or the
    integrand is defined nowhere, and every value agrees with quadrature."""
    for verdict, detail in closed_form_end_family.verdicts(60, seed):
        assert verdict != "wrong", detail


# Constants of every shape: functions of several arguments, functions this system does not know,
# powers with a symbolic exponent (mpmath's values of them, for the judge).
_CONSTANT_FUNCS = {"zeta": mpmath.zeta, "polylog": mpmath.polylog, "besselj": mpmath.besselj,
                   "hyp2f1": mpmath.hyp2f1, "EllipticK": mpmath.ellipk, "bessel_j0": mpmath.j0}
_CONSTANTS = [
    ("Π(1/2; π/4 | 1/2)", lambda p, pi: t.elliptic_pi(p.rational(1, 2), pi / 4, p.rational(1, 2))),
    ("F(π/4 | 1/2)", lambda p, pi: t.elliptic_f(pi / 4, p.rational(1, 2))),
    ("K(1/2)", lambda p, pi: t.elliptic_k(p.rational(1, 2))),
    ("Γ(1/3)·ψ(1/3)", lambda p, pi: t.gamma(p.rational(1, 3)) * t.digamma(p.rational(1, 3))),
    ("ζ(3)", lambda p, pi: p.func("zeta", [p.integer(3)])),
    ("polylog(3, 1/2)", lambda p, pi: p.func("polylog", [p.integer(3), p.rational(1, 2)])),
    ("J₂(1)", lambda p, pi: p.func("besselj", [p.integer(2), p.integer(1)])),
    ("₂F₁(1, 1; 2; 1/2)", lambda p, pi: p.func("hyp2f1", [p.integer(1), p.integer(1), p.integer(2), p.rational(1, 2)])),
    ("2^√3", lambda p, pi: p.integer(2) ** t.sqrt(p.integer(3))),
    ("J₀(1)^π", lambda p, pi: t.bessel_j0(p.integer(1)) ** pi),
]


@pytest.mark.parametrize("name, make", _CONSTANTS)
def test_a_part_free_of_x_is_a_constant_whatever_function_it_holds(pool, name, make):
    # ∫ (x + U) dx for a U free of x of any shape is x²/2 + U·x: a function of three arguments
    # (Π), of two (polylog, besselj), of four (₂F₁), or a power with an irrational exponent was
    # refused ("unsupported expression node", "∫ (expr)^(exp) where base or exp is non-trivial"),
    # written plainly. Judged by the values: the antiderivative less x²/2 is U·x at two points, and
    # the definite integral over [0, 1] is 1/2 + U.
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    U = make(pool, pi)
    F = t.integrate(x + U, x).value
    funcs = {**mp_eval.FUNCS, **_CONSTANT_FUNCS}
    with mpmath.workdps(30):
        u = mp_value(U, funcs=funcs)
        for at in (mpmath.mpf(1) / 3, mpmath.mpf(5) / 2):
            got = mp_value(F, {"x": at}, funcs=funcs)
            assert abs(got - (at**2 / 2 + u * at)) < mpmath.mpf(10) ** -20, (name, str(F))
        got = mp_value(t.integrate_definite(x + U, x, pool.integer(0), pool.integer(1)).value, funcs=funcs)
        assert abs(got - (mpmath.mpf(1) / 2 + u)) < mpmath.mpf(10) ** -20, name


def test_an_undefined_constant_of_several_arguments_is_still_refused(pool):
    # Π(1; π/2 | 1/2) and F(π/2 | 1) have no value: an integrand holding one is defined nowhere.
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    for U in (t.elliptic_pi(pool.integer(1), pi / 2, pool.rational(1, 2)), t.elliptic_f(pi / 2, pool.integer(1))):
        for call in (lambda: t.integrate(x + U, x), lambda: t.integrate_definite(x + U, x, pool.integer(0), pool.integer(1))):
            assert "which is not defined" in _refusal(call)


@pytest.mark.parametrize("make", [
    lambda x: (x + 1) ** 70 * (x**2 + 1),
    lambda x: (x + 1) ** 70 * (x + 2) ** 3,
    lambda x: (x - 3) ** 200 * (x**3 + x + 1) ** 4,
    lambda x: (2 * x + 1) ** 90 / (x**2 + 1),
    lambda x: (3 * x - 1) ** 64 * (x**2 - 2) ** 5,
])
def test_factored_polynomials_of_high_degree_integrate(pool, x, make):
    # A product of powers of degree beyond 60: its antiderivative's derivative is the expanded
    # polynomial, which floats cannot compare with the factored form (coefficients of 10²⁰ and
    # more cancel at the sample points), and a right antiderivative was refused. Checked exactly.
    f = make(x)
    r = t.integrate(f, x)
    assert t.cancel(t.diff(r.value, x).value - f) == pool.integer(0)


# ---------------------------------------------------------------- rational functions over closed constants

@pytest.mark.parametrize("seed", [5, 6])
def test_random_rational_functions_over_closed_constants(seed):
    """tests/closed_constant_rational_family.py: poles and coefficients written with π, e, log 2,
    √2 and atan2(0, −1), linear, squared and quadratic factors: every antiderivative differentiates
    back to the integrand at 40 digits, every definite value is the split quadrature, every
    interval over a pole is refused, and none of them is refused."""
    out = closed_constant_rational_family.tally(seed, 25)
    assert out["wrong"] == [], out["wrong"][:3]
    assert out["refused"] == [], out["refused"][:3]


def _closed_rational_cases(pool):
    """{name: integrand} of rational functions whose coefficients are closed constants, in the
    shapes a parameter a answers (1/((x − a)(x − a − 1))) and the quadratic ones."""
    x, pi, one, two = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real), pool.integer(1), pool.integer(2)
    e, log2, root2, angle = t.exp(one), t.log(two), t.sqrt(two), t.atan2(pool.integer(0), -one)
    q = pool.rational
    cases = {}
    for name, c in (("π", pi), ("2π", 2 * pi), ("π + 21/10", pi + q(21, 10)), ("e", e), ("log 2", log2),
                    ("√2", root2), ("atan2(0, −1)", angle)):
        u = x - c
        cases[f"1/(u(u − 1)), u = x − {name}"] = 1 / (u * (u - 1))
        cases[f"x/(u(u − 1)), u = x − {name}"] = x / (u * (u - 1))
        cases[f"1/(u((u − 1)² + 1)), u = x − {name}"] = 1 / (u * ((u - 1) ** 2 + 1))
        cases[f"(x + c)/((x − c)² + c²), c = {name}"] = (x + c) / ((x - c) ** 2 + c * c)
    # real roots that the field of the constant does not see, and a square in disguise
    cases["x/(x² − π)"] = x / (x ** 2 - pi)
    cases["(x + 1)/(x² + x − π)"] = (x + 1) / (x ** 2 + x - pi)
    cases["1/(x² − 2√2·x + 2) = (x − √2)⁻²"] = 1 / (x ** 2 - 2 * root2 * x + 2)
    cases["(3x + e)/((x − e)(x² + log 2))"] = (3 * x + e) / ((x - e) * (x ** 2 + log2))
    return x, cases


def test_rational_functions_over_closed_constants_differentiate_back():
    # Each antiderivative is differentiated by the library and compared with the integrand by
    # mpmath at 40 digits, at points off the poles.
    pool = t.ExprPool()
    x, cases = _closed_rational_cases(pool)
    points = [mpmath.mpf(-37) / 7, mpmath.mpf(-5) / 3, mpmath.mpf(3) / 11, mpmath.mpf(53) / 7, mpmath.mpf(97) / 9]
    for name, f in cases.items():
        F = t.integrate(f, x).value
        dF = t.diff(F, x).value
        with mpmath.workdps(40):
            for z in points:
                want, got = mp_value(f, {"x": z}), mp_value(dF, {"x": z})
                assert abs(got - want) <= mpmath.mpf(10) ** -30 * (1 + abs(want)), (name, str(F), z)


def test_definite_rational_integrals_over_closed_constant_poles():
    # 1/((x − π)(x − π − 1)) over intervals beside and between its poles π and π + 1: the values
    # are the split quadrature; an interval that holds a pole is refused naming it.
    pool = t.ExprPool()
    x, pi = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real)
    root2 = t.sqrt(pool.integer(2))
    for f, g, poles in ((1 / ((x - pi) * (x - pi - 1)), lambda z: 1 / ((z - mpmath.pi) * (z - mpmath.pi - 1)),
                         [mpmath.pi, mpmath.pi + 1]),
                        (x / ((x - root2) ** 2 + 2), lambda z: z / ((z - mpmath.sqrt(2)) ** 2 + 2), [])):
        for lo, hi in ((0, 1), (-2, 3), (5, 6), (3, 4), (4, 5)):
            with mpmath.workdps(40):
                inside = [r for r in poles if lo <= r <= hi]
            if inside:
                text = _refusal(lambda: t.integrate_definite(f, x, pool.integer(lo), pool.integer(hi)))
                assert re.search("pole|diverg", text), (str(f), lo, hi, text)
                continue
            got = t.integrate_definite(f, x, pool.integer(lo), pool.integer(hi)).value
            with mpmath.workdps(40):
                want = mpmath.quad(g, [lo, hi])
                assert abs(mp_value(got) - want) <= mpmath.mpf(10) ** -30 * (1 + abs(want)), (str(f), lo, hi, str(got))


@pytest.mark.parametrize("seed", [91, 92])
def test_random_closed_form_ends_with_jumps_and_near_singular_points_are_answered(seed):
    """tests/closed_form_end_family.py: 1/(u(u − 1)) with u = x − P and P holding π, atan(1/u)
    over intervals that hold or end at P (its antiderivative jumps there), log(u²) with P 10⁻⁸
    from an end: every integral that converges has its value, and it agrees with quadrature."""
    verdicts = closed_form_end_family.verdicts(60, seed)
    assert [d for v, d in verdicts if v != "right"] == []


def _split_cases(pool):
    """(integrand, mpmath integrand, its singular point, ends) of bounded or integrable integrands
    whose antiderivative jumps at P or which are singular at P: intervals that hold P, end at it,
    or end 10⁻⁸ from it."""
    x, pi, q = pool.symbol("x", t.Domain.Real), pool.symbol("pi", t.Domain.Real), pool.rational
    root2 = t.sqrt(pool.integer(2))
    tiny = q(1, 10 ** 8)
    out = []
    for P, Pm in ((pi, lambda: +mpmath.pi), (pi - 2, lambda: mpmath.pi - 2), (pool.integer(1), lambda: mpmath.mpf(1)),
                  (root2, lambda: mpmath.sqrt(2))):
        # the quadrature's nodes next to P round onto it, a point of measure 0
        atan_inv = (t.atan(1 / (x - P)), lambda z, Pm=Pm: mpmath.atan(1 / (z - Pm())) if z != Pm() else 0)
        log_sq = (t.log((x - P) ** 2), lambda z, Pm=Pm: mpmath.log((z - Pm()) ** 2) if z != Pm() else 0)
        for f, g in (atan_inv, log_sq):
            for lo, hi in ((P - 1, P + 2), (P + 3, P - q(1, 2)), (P, P + 1), (P - 1, P), (P - tiny, P + 3),
                           (P + 2, P + tiny)):
                out.append((f, g, Pm, lo, hi))
    return x, out


def test_definite_integrals_split_at_an_exact_jump_of_the_antiderivative():
    # x·atan(1/(x − P)) + … jumps by π·P at P, and log((x − P)²) is singular there: the integral
    # is the sum over the pieces on either side, each end value a one-sided limit.
    pool = t.ExprPool()
    x, cases = _split_cases(pool)
    for f, g, Pm, lo, hi in cases:
        got = t.integrate_definite(f, x, lo, hi).value
        with mpmath.workdps(40):
            a, b, c = mp_value(lo), mp_value(hi), Pm()
            want = quad_split(g, min(a, b), max(a, b), [c]) * (1 if a <= b else -1)
            assert abs(mp_value(got) - want) <= mpmath.mpf(10) ** -25 * (1 + abs(want)), (str(f), str(lo), str(hi), str(got))
