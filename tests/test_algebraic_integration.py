"""Algebraic-function integrands through `integrate`: genus-zero parametrisations, Euler and
arcsine forms, the rationalizing and generator substitutions and the power pull-back.

Every antiderivative is differentiated numerically in mpmath at 30 digits (an evaluator built
from the expression tree) and compared with the integrand at points of its real branch; the
route is checked by the rule name of its step, and no bound symbol of a strategy ("$…") may be
left in an answer.
"""
import mpmath
import pytest

import talvoro as t

from mp_eval import mp_value as to_mp

mpmath.mp.dps = 30


def check_on_real_branch(F, f, points):
    checked = 0
    for p in points:
        p = mpmath.mpf(p)
        want = to_mp(f, {"x": p})
        if not mpmath.isfinite(want) or abs(mpmath.im(want)) > 1e-25:
            continue
        got = mpmath.diff(lambda s: to_mp(F, {"x": s}), p)
        assert abs(got - want) <= mpmath.mpf(10) ** -20 * (abs(want) + 1), (p, got, want)
        checked += 1
    assert checked >= 3


def rules(r):
    return [s["rule"] for s in r.steps]


def _cases(P, x):
    S, R, E = t.sqrt, P.rational, t.exp
    cb = lambda e: P.func("cbrt", [e])  # noqa: E731
    inner = ("0.21", "0.43", "0.67", "0.83", "-0.35", "-0.71")
    line = ("-2.3", "-0.9", "0.37", "1.42", "2.81", "4.4")
    pos = ("0.37", "0.91", "1.42", "2.17", "3.3")
    return [
        # roots of linear fractional radicands
        ("sqrt(x)", S(x), "algebraic_genus0_parametrize", pos),
        ("1/(1+cbrt(x+1))", 1 / (1 + cb(x + 1)), "algebraic_genus0_parametrize", pos),
        ("sqrt((x+1)/(x-1))", S((x + 1) / (x - 1)), "algebraic_genus0_parametrize", ("1.3", "2.2", "3.7", "5.1")),
        ("x(2x+3)^(1/4)", x * (2 * x + 3) ** R(1, 4), "algebraic_genus0_parametrize", pos),
        # arcsine forms
        ("1/sqrt(1-x^2)", 1 / S(1 - x**2), "algebraic_arcsin_quadratic", inner),
        ("sqrt(1-x^2)", S(1 - x**2), "algebraic_arcsin_quadratic", inner),
        ("x/sqrt(1-x^2)", x / S(1 - x**2), "algebraic_arcsin_quadratic", inner),
        ("1/sqrt(2x-x^2)", 1 / S(2 * x - x**2), "algebraic_arcsin_quadratic", ("0.2", "0.7", "1.3", "1.8")),
        ("x^3 sqrt(1-x^2)", x**3 * S(1 - x**2), "algebraic_arcsin_quadratic", inner),
        ("1/sqrt(3-2x^2)", 1 / S(3 - 2 * x**2), "algebraic_arcsin_quadratic", ("-1.1", "-0.4", "0.3", "1.0")),
        # Euler substitutions
        ("1/sqrt(x^2+1)", 1 / S(x**2 + 1), "algebraic_risch/alg_j0_quad", line),
        ("sqrt(x^2+1)", S(x**2 + 1), "algebraic_risch/alg_const_sqrt_quad", line),
        ("1/sqrt(2x^2+1)", 1 / S(2 * x**2 + 1), "algebraic_risch/alg_j0_quad", line),
        ("1/sqrt(2x^2+x)", 1 / S(2 * x**2 + x), "algebraic_risch/alg_j0_quad", ("-3.1", "-1.2", "0.4", "1.7", "3.3")),
        ("x^2/sqrt(x^2+4x+5)", x**2 / S(x**2 + 4 * x + 5), "algebraic_genus0_euler", line),
        ("1/(x sqrt(x^2+1))", 1 / (x * S(x**2 + 1)), "algebraic_genus0_euler", line),
        ("1/sqrt(2x^2+3)", 1 / S(2 * x**2 + 3), "algebraic_risch/alg_j0_quad", line),
        # a = 2 and c = 3 are no rational squares and the weight is not a closed form of the
        # one-generator route: the completed square with a symbol for √2
        ("x^2/sqrt(2x^2+3)", x**2 / S(2 * x**2 + 3), "algebraic_genus0_euler_general", line),
        ("1/(x sqrt(2x^2+3))", 1 / (x * S(2 * x**2 + 3)), "algebraic_genus0_euler_general", line),
        ("sqrt(3x^2+x+5)/x", S(3 * x**2 + x + 5) / x, "algebraic_genus0_euler_general", line),
        ("1/(x sqrt(3-2x^2))", 1 / (x * S(3 - 2 * x**2)), "algebraic_genus0_euler_conic_point",
         ("-1.1", "-0.4", "0.3", "1.0", "1.2")),
        # substitutions
        ("sqrt(tan x)", S(t.tan(x)), "rationalizing_substitution", ("0.2", "0.5", "0.9", "1.3", "3.5")),
        ("cbrt(e^(2x+1))/(1+cbrt(e^(2x+1)))", cb(E(2 * x + 1)) / (1 + cb(E(2 * x + 1))), "rationalizing_substitution",
         line),
        ("e^x sqrt(1+e^(2x))", E(x) * S(1 + E(2 * x)), "generator_substitution", line),
        ("sqrt(tan(x)^2+1)", S(t.tan(x) ** 2 + 1), "generator_substitution", ("-1.2", "-0.4", "0.3", "1.1", "2.4")),
        ("cos x sqrt(1+sin x)", t.cos(x) * S(1 + t.sin(x)), "generator_substitution", line),
        # power pull-back
        ("x^5 sqrt(x^6+1)", x**5 * S(x**6 + 1), "algebraic_risch/alg_integral_part_sqrt", line),
        ("x sqrt(x^4+1)", x * S(x**4 + 1), "alg_power_pullback", line),
    ]


@pytest.mark.parametrize("index", range(28))
def test_algebraic_antiderivatives(pool, x, index):
    name, f, rule, points = _cases(pool, x)[index]
    r = t.integrate(f, x)
    assert "$" not in str(r.value), (name, str(r.value))
    steps = rules(r)
    if rule.startswith("algebraic_risch/"):
        # The one-generator route records its closed form (or Risch solution) first and its own
        # step last, with the simplifier's steps between.
        assert (steps[0], steps[-1]) == (rule.split("/")[1], "algebraic_risch"), (name, steps)
    else:
        assert steps[-1] == rule, (name, steps)
    if rule != "alg_power_pullback" and not rule.startswith("algebraic_risch/"):
        assert steps == [rule], (name, steps)
    check_on_real_branch(r.value, f, points)


@pytest.mark.parametrize("name", ["sqrt(3) x^2", "sqrt(3)(x^2+1)", "sqrt(3) cos x", "2^(1/2)/(x+1)"])
def test_constant_radicand_integrates_its_weight(pool, x, name):
    # B·sqrt(c) with c constant: the table integrator's antiderivative of B times sqrt(c), which
    # differentiates back exactly.
    S, c2 = t.sqrt, pool.integer(2) ** pool.rational(1, 2)
    f = {
        "sqrt(3) x^2": S(pool.integer(3)) * x**2,
        "sqrt(3)(x^2+1)": S(pool.integer(3)) * (x**2 + 1),
        "sqrt(3) cos x": S(pool.integer(3)) * t.cos(x),
        "2^(1/2)/(x+1)": c2 / (x + 1),
    }[name]
    r = t.integrate(f, x)
    steps = rules(r)
    assert "alg_sqrt_const" in steps and steps[-1] == "algebraic_risch", steps
    assert str(t.simplify(t.diff(r.value, x).value - f).value) == "0", str(r.value)
    check_on_real_branch(r.value, f, ("0.37", "0.91", "1.42", "2.17"))


def test_cube_roots_in_answers_differentiate(pool, x):
    # The rationalizing substitution writes u = cbrt(e^(2x+1)); the answer differentiates back
    # to the integrand wherever both are real, negative arguments of cbrt included.
    cb = lambda e: pool.func("cbrt", [e])  # noqa: E731
    r = t.integrate(cb(t.exp(2 * x + 1)) / (1 + cb(t.exp(2 * x + 1))), x)
    assert "cbrt" in str(r.value)
    d = t.diff(cb(x**3 - 2), x).value
    for p in ("-2.5", "-1.1", "0.3", "1.9"):
        p = mpmath.mpf(p)
        want = mpmath.diff(lambda s: to_mp(cb(x**3 - 2), {"x": s}), p)
        assert abs(to_mp(d, {"x": p}) - want) < mpmath.mpf(10) ** -20
    assert str(t.simplify(pool.func("cbrt", [pool.integer(-27)])).value) == "-3"


@pytest.mark.parametrize(
    "name",
    ["sqrt(x)+cbrt(x)", "sqrt(x)log(x)", "sqrt(x^3+1)"],
)
def test_out_of_scope_integrands_are_not_answered_by_the_algebraic_routes(pool, x, name):
    S = t.sqrt
    f = {"sqrt(x)+cbrt(x)": S(x) + pool.func("cbrt", [x]), "sqrt(x)log(x)": S(x) * t.log(x),
         "sqrt(x^3+1)": S(x**3 + 1)}[name]
    try:
        r = t.integrate(f, x)
    except t.IntegrationError:
        return
    assert not set(rules(r)) & {"algebraic_genus0_parametrize", "algebraic_genus0_euler", "alg_power_pullback"}


def test_rationalizing_substitution_failure_text(pool, x):
    # n = 6: the rational integrand 6u^10/(1 + u^12) has a denominator beyond the ansatz and
    # quadratic factors that mode 2 refuses; the failure names the substitution.
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(t.sqrt(t.tan(x)) * pool.func("cbrt", [t.tan(x)]), x)
    assert "rationalizing substitution u^6 = tan(x) produced a rational integrand this engine cannot integrate" in str(
        info.value
    )


def test_step_budget_stops_pass_up(pool, x):
    # A budget stop inside a nested integration is the budget's error, never a decline.
    f = 1 / t.sqrt(2 * x**2 + 3)
    for steps in (5, 20, 60, 200, 1000):
        t.push_budget(max_steps=steps)
        try:
            try:
                r = t.integrate(f, x)
            except t.BudgetExceededError as e:
                assert e.code == "E-BUDGET-002"
                continue
        finally:
            t.pop_budget()
        check_on_real_branch(r.value, f, ("-2.3", "0.4", "1.9"))


def _one_generator_cases(P, x):
    S = t.sqrt
    line = ("-2.3", "-0.9", "0.37", "1.42", "2.81", "4.4")
    inner = ("0.21", "0.43", "0.67", "0.83", "-0.35", "-0.71")
    return [
        # A + B·sqrt(P) with deg P ≤ 2: the table integral of A and a closed form for B·sqrt(P)
        ("x+sqrt(1-x^2)", x + S(1 - x**2), "alg_const_sqrt_quad", inner),
        ("(2x+1)sqrt(x^2+x+1)", (2 * x + 1) * S(x**2 + x + 1), "alg_linear_sqrt_quad", line),
        ("x^3+(3x-2)sqrt(2+x-x^2)", x**3 + (3 * x - 2) * S(2 + x - x**2), "alg_linear_sqrt_quad", ("-0.7", "0.1", "0.9", "1.6")),
        ("sqrt(x^2-1)", S(x**2 - 1), "alg_const_sqrt_quad", ("1.2", "1.9", "3.1", "4.4")),
        ("x^2+sqrt(x^2+2x+3)/(x^2+2x+3)", x**2 + S(x**2 + 2 * x + 3) / (x**2 + 2 * x + 3), "alg_j0_quad", line),
        # deg P ≥ 3: the algebraic part b·sqrt(P) from the Risch equation over Q(x)
        ("(5x^4+3x^2)/(2 sqrt(x^5+x^3+1))", (5 * x**4 + 3 * x**2) / (2 * S(x**5 + x**3 + 1)), "alg_integral_part_sqrt",
         ("0.2", "0.8", "1.5", "2.6")),
        ("x^2+x^3 sqrt(x^4+1)", x**2 + x**3 * S(x**4 + 1), "alg_integral_part_sqrt", line),
    ]


@pytest.mark.parametrize("index", range(7))
def test_one_generator_route(pool, x, index):
    name, f, inner, points = _one_generator_cases(pool, x)[index]
    r = t.integrate(f, x)
    steps = rules(r)
    assert steps[-1] == "algebraic_risch" and inner in steps, (name, steps)
    check_on_real_branch(r.value, f, points)


def test_negative_leading_quadratic_is_an_arcsine(pool, x):
    # c2 < 0 < c1² − 4·c2·c0: ∫ (x + sqrt(1 − x²)) dx is real on (−1, 1), an arcsine and no
    # logarithm of a complex argument.
    r = t.integrate(x + t.sqrt(1 - x**2), x)
    assert "asin" in str(r.value) and "log" not in str(r.value)


# 1/((x-3)sqrt(x^3+1)) has residues at the places over x = 3, where y = ±sqrt(28) is irrational;
# x/sqrt(2x^4+x+1) has residues ∓1/√2 at the two places over ∞, whose coordinates are irrational,
# so the divisor is not certified; sqrt(x^6+x+1)/(x^2+x+5) has residues over x² + x + 5 on a curve
# with two places over ∞, where the torsion test takes no conjugate places. All stay open, with
# the reason.
@pytest.mark.parametrize(
    "name, reason",
    [
        ("1/((x-3)sqrt(x^3+1))", "logarithmic part with algebraic residues on y² = P, deg P = 3 squarefree ⇒ genus 1: "
                                 "not decided"),
        ("x/sqrt(2x^4+x+1)", "residue divisor completeness could not be certified (a place over ∞ or an algebraic "
                             "branch place is outside the enumerated scope)"),
        ("sqrt(x^6+x+1)/(x^2+x+5)", "logarithmic part with algebraic residues on y² = P, deg P = 6 squarefree ⇒ genus 2"),
    ],
)
def test_open_logarithmic_part_is_a_decline_not_a_proof(pool, x, name, reason):
    S = t.sqrt
    f = {"1/((x-3)sqrt(x^3+1))": 1 / ((x - 3) * S(x**3 + 1)), "x/sqrt(2x^4+x+1)": x / S(2 * x**4 + x + 1),
         "sqrt(x^6+x+1)/(x^2+x+5)": S(x**6 + x + 1) / (x**2 + x + 5)}[name]
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    assert "E-INT-001" in str(info.value), str(info.value)
    assert reason in str(info.value), str(info.value)


# No residue anywhere and no rational solution of the Risch equation: a proof. 1/sqrt(x - x^3) is
# the elliptic integral of the first kind whose Legendre reduction lies where x - x^3 < 0.
@pytest.mark.parametrize(
    "name", ["1/sqrt(x^5+1)", "sqrt(x^5+1)", "sqrt(x^6+x+1)", "x^2/sqrt(x^5-x+3)", "1/sqrt(x-x^3)"]
)
def test_empty_residue_divisor_proves_non_elementary(pool, x, name):
    S = t.sqrt
    f = {"1/sqrt(x^5+1)": 1 / S(x**5 + 1), "sqrt(x^5+1)": S(x**5 + 1), "sqrt(x^6+x+1)": S(x**6 + x + 1),
         "x^2/sqrt(x^5-x+3)": x**2 / S(x**5 - x + 3), "1/sqrt(x-x^3)": 1 / S(x - x**3)}[name]
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    assert "E-INT-004" in str(info.value), str(info.value)
    assert ("∫ B·√P over a genus ≥ 1 curve with no logarithmic part (certified-complete empty residue divisor) and no "
            "algebraic primitive (the Risch DE b' + (P'/2P)b = B provably has no rational solution): non-elementary"
            ) in str(info.value)


# Residues only at rational places of a genus-2 curve: the divisor's class in the Jacobian decides.
# y² = x⁵ − x + 1 and y² = x⁶ + 2x + 1 (its root −1 moved to ∞ gives an odd model): the orders of the
# reduced classes modulo small primes contradict every finite order, which proves the log part
# impossible.
@pytest.mark.parametrize(
    "name", ["1/(x sqrt(x^5-x+1))", "1/((x-1) sqrt(x^5-x+1))", "1/(x sqrt(x^5+x^2+1))", "1/(x sqrt(x^6+2x+1))"]
)
def test_non_torsion_residue_divisor_proves_non_elementary(pool, x, name):
    S = t.sqrt
    f = {"1/(x sqrt(x^5-x+1))": 1 / (x * S(x**5 - x + 1)), "1/((x-1) sqrt(x^5-x+1))": 1 / ((x - 1) * S(x**5 - x + 1)),
         "1/(x sqrt(x^5+x^2+1))": 1 / (x * S(x**5 + x**2 + 1)),
         "1/(x sqrt(x^6+2x+1))": 1 / (x * S(x**6 + 2 * x + 1))}[name]
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    assert "E-INT-004" in str(info.value), str(info.value)
    assert "residue divisor is non-torsion (FIND-ORDER): no elementary log part" in str(info.value)


# Torsion residue divisors on curves of genus 2 and 3 (odd degree): the logarithm of the function
# with divisor n·D, built by Coates' construction. Each weight is that of a known logarithm
# ½·log((q + y)/(q − y)) or ½·log((y − u)/(y + u)), where q² − P or P − u² has only rational roots
# (orders 1, 5 and 7 of the divisor), so the integral is elementary; the answer is differentiated
# back in mpmath.
def _torsion_log_cases(x, pool):
    S, D, R = t.sqrt, (lambda e: t.diff(e, x).value), pool.rational
    c2, c3 = pool.integer(2), pool.integer(3)
    pos = ("0.4", "1.3", "2.2", "3.1", "4.6")

    def dlog(P, c):
        return t.simplify(c * D(P) / (2 * P) / (c**2 - P)).value * S(P)

    return [
        # c² − P has only rational roots, where y = ±c: order 1
        ("(x^5-3x^4+2x^3+4), c = 2", dlog(x**5 - 3 * x**4 + 2 * x**3 + 4, c2), pos),
        ("x^3(x-1)(x+2)+9, c = 3", dlog(x**3 * (x - 1) * (x + 2) + 9, c3), pos),
        # y² = x⁵ + 1: (0, 1) − ∞ has order 5; typed by hand
        ("1/(x sqrt(x^5+1))", 1 / (x * S(x**5 + 1)), ("-0.7", "-0.3", "0.4", "1.3", "2.2")),
        # leading coefficient 4, the weight scaled by 3/7
        ("4x^5+(x+1)^2", R(3, 7) * _log_weight(x, 4 * x**5 + (x + 1) ** 2, x + 1) * S(4 * x**5 + (x + 1) ** 2), pos),
        # two places over x = 0 and x = 1, multiplicities 3 and 2
        ("x^3(x-1)^2+(x+2)^2", _log_weight(x, x**3 * (x - 1) ** 2 + (x + 2) ** 2, x + 2)
         * S(x**3 * (x - 1) ** 2 + (x + 2) ** 2), ("0.4", "1.3", "2.2", "3.1")),
        # genus 3: (0, 1) − ∞ of order 7 on y² = x⁷ + (x² + 1)²
        ("x^7+(x^2+1)^2", _log_weight(x, x**7 + (x**2 + 1) ** 2, x**2 + 1) * S(x**7 + (x**2 + 1) ** 2), pos),
    ]


@pytest.mark.parametrize("i", range(6))
def test_torsion_residue_divisor_gets_its_logarithm(pool, x, i):
    name, f, points = _torsion_log_cases(x, pool)[i]
    r = t.integrate(f, x)
    assert "genus2_coates_torsion_log" in rules(r) and rules(r)[-1] == "algebraic_risch", (name, rules(r))
    assert "log" in str(r.value) and "sqrt" in str(r.value), name
    check_on_real_branch(r.value, f, points)


def test_undecided_residue_divisor_stays_open(pool, x):
    # y² = x⁶ + x + 1 has two places over ∞ and no rational root to move there.
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(1 / (x * t.sqrt(x**6 + x + 1)), x)
    assert "E-INT-001" in str(info.value), str(info.value)
    assert ("NotDecided: residue divisor on y² = P, deg P = 6 squarefree ⇒ genus 2: FIND-ORDER could not decide "
            "whether the divisor is torsion, so elementarity is unknown") in str(info.value)


def test_logarithmic_integrands_are_never_proved_non_elementary(pool, x):
    # B·y = d/dx ½·log((a + b·y)/(a − b·y)) is elementary for every a, b; whatever the route
    # answers, it must not be a proof of the contrary.
    S, D = t.sqrt, (lambda e: t.diff(e, x).value)
    for P in (x**3 + 1, x**4 + x + 1, x**5 + 1, x**6 + x**2 + 1):
        for a, b in ((x**2, pool.integer(1)), (pool.integer(1), x), (2 * x + 1, pool.integer(1))):
            B = t.simplify((a * (D(b) + b * D(P) / (2 * P)) - D(a) * b) / (a**2 - b**2 * P)).value
            try:
                t.integrate(B * S(P), x)
            except t.IntegrationError as e:
                assert "E-INT-004" not in str(e), (str(P), str(a), str(b), str(e))


def _simple_radical_cases(P, x):
    R = P.rational
    cb = lambda e: P.func("cbrt", [e])  # noqa: E731
    y4 = (x**4 + 1) ** R(1, 4)
    line = ("-2.3", "-1.4", "-0.6", "0.37", "1.42", "2.81")
    pos = ("0.3", "0.9", "1.7", "2.6")
    return [
        # the real cube root: the answer keeps cbrt and holds where x^3 + 1 < 0 as well
        ("x^2 cbrt(x^3+1)", x**2 * cb(x**3 + 1), "simple_radical_risch", line),
        ("x^2/(x^3+1)^(2/3)", x**2 / (x**3 + 1) ** R(2, 3), "simple_radical_risch", pos),
        # a rational component A0 = 1/(1+x^2) beside A1 on y^4 = x^4 + 1
        ("x^3 (x^4+1)^(1/4) + 1/(1+x^2)", x**3 * y4 + 1 / (1 + x**2), "simple_radical_risch", line),
        ("cbrt(x^3+1)(x^2 + cbrt(x^3+1)^2/(x^2+1))", cb(x**3 + 1) * (x**2 + cb(x**3 + 1) ** 2 / (x**2 + 1)),
         "simple_radical_risch", line),
        ("1/(x^3 cbrt(x^3+1))", 1 / (x**3 * cb(x**3 + 1)), "simple_radical_risch", ("-2.1", "-0.6", "0.4", "1.3")),
        # P = x^4·(x+1), not squarefree: (8x+7)/(3(x+1))·cbrt(P) is d/dx x·cbrt(P)
        ("(8x+7)/(3x+3) cbrt(x^5+x^4)", (8 * x + 7) / (3 * x + 3) * cb(x**5 + x**4), "simple_radical_risch_general",
         ("-3.1", "-0.5", "0.4", "1.6")),
        # the verdict on the y^2 component is held; the pull-back then finds the logarithms
        ("1/(x cbrt(x^3+1))", 1 / (x * cb(x**3 + 1)), "alg_power_pullback", pos),
    ]


@pytest.mark.parametrize("index", range(7))
def test_simple_radical_route(pool, x, index):
    name, f, rule, points = _simple_radical_cases(pool, x)[index]
    r = t.integrate(f, x)
    assert rules(r)[-1] == rule, (name, rules(r))
    check_on_real_branch(r.value, f, points)


@pytest.mark.parametrize("name", ["(x^3+1)^(1/3)", "cbrt(x^2+1)", "x/(x^3+1)^(1/3)"])
def test_simple_radical_verdict_is_a_decline(pool, x, name):
    cb = lambda e: pool.func("cbrt", [e])  # noqa: E731
    R = pool.rational
    f = {"(x^3+1)^(1/3)": (x**3 + 1) ** R(1, 3), "cbrt(x^2+1)": cb(x**2 + 1),
         "x/(x^3+1)^(1/3)": x / (x**3 + 1) ** R(1, 3)}[name]
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    text = str(info.value)
    assert "E-INT-001" in text and "E-INT-004" not in text, text
    assert "simple-radical route: ∫ " in text, text
    assert ("dx: the Risch differential equation over ℚ(x) for a simple-radical component has no rational solution — "
            "reported without a logarithmic-part analysis, so it is a decline, not a proof of non-elementarity") in text


def _find_func(e, name):
    node = e.node()
    if node[0] == "func" and node[1] == name:
        return node[2]
    for part in node[1:]:
        for a in part if isinstance(part, (list, tuple)) else ():
            if hasattr(a, "node"):
                found = _find_func(a, name)
                if found is not None:
                    return found
    return None


def _check_on_interval(name, F, f, points, a, b):
    """F' = f at the points, and F(b) − F(a) = ∫_a^b f by mpmath's quadrature."""
    Fv = lambda s: to_mp(F, {"x": s})  # noqa: E731
    fv = lambda s: to_mp(f, {"x": s})  # noqa: E731
    for p in points:
        got, want = mpmath.diff(Fv, p), fv(p)
        assert abs(got - want) <= mpmath.mpf(10) ** -20 * (abs(want) + 1), (name, p, got, want)
    assert abs((Fv(b) - Fv(a)) - mpmath.quad(fv, [a, b])) < mpmath.mpf(10) ** -20, name


def _elliptic_first_kind_cases(P, x):
    S, r3, r5 = t.sqrt, mpmath.sqrt(3), mpmath.sqrt(5)
    inf = mpmath.inf
    return [
        # integrand, interval where the answer holds, exact parameter (the two-pair amplitude may
        # be atan(x) or atan(-2/x), which jumps at 0: that point is a condition x ≠ 0)
        ("1/sqrt(x^3-x)", 1 / S(x**3 - x), (1, inf), mpmath.mpf(1) / 2),
        ("1/sqrt(x^3+1)", 1 / S(x**3 + 1), (-1, inf), mpmath.mpf(1) / 2 + r3 / 4),
        ("1/sqrt(1-x^4)", 1 / S(1 - x**4), (-1, 1), mpmath.mpf(1) / 2),
        ("1/sqrt(1-x^2+x^3-x^4+...)", 1 / S(-(x**4) + 2 * x**3 - x**2 - 2 * x + 2), (-1, 1),
         mpmath.mpf(1) / 2 - r5 / 10),
        ("1/sqrt(x^4+5x^2+4)", 1 / S(x**4 + 5 * x**2 + 4), (-inf, inf), mpmath.mpf(3) / 4),
        ("2/sqrt(4x^3-4x)", 2 / S(4 * x**3 - 4 * x), (1, inf), mpmath.mpf(1) / 2),
    ]


@pytest.mark.parametrize("index", range(6))
def test_elliptic_first_kind_output(pool, x, index):
    name, f, (lo, hi), m = _elliptic_first_kind_cases(pool, x)[index]
    r = t.integrate(f, x)
    step = r.steps[-1]
    assert step["rule"] == "genus1_elliptic_firstkind_output", (name, rules(r))
    # the finite ends of the interval are the step's conditions x − lo > 0 and hi − x > 0
    conds = [str(c) for c in step["side_conditions"]]
    jumps = 1 if "atan((-1 * (x * 1/2)^-1))" in str(r.value) else 0
    assert len(conds) == (lo != -mpmath.inf) + (hi != mpmath.inf) + jumps, (name, conds)
    if jumps:
        assert conds[-1] == "x ≠ 0", conds
        lo = mpmath.mpf("0.2")
    args = _find_func(r.value, "EllipticF")
    assert args is not None, (name, str(r.value))
    assert abs(to_mp(args[1]) - m) < mpmath.mpf(10) ** -25, (name, str(args[1]))
    # inside the interval: F' = f at several points, and F(b) − F(a) = ∫_a^b f by quadrature
    a = lo + mpmath.mpf("0.13") if lo != -mpmath.inf else mpmath.mpf(-3)
    b = hi - mpmath.mpf("0.09") if hi != mpmath.inf else a + 4
    _check_on_interval(name, r.value, f, [a + (b - a) * k / 5 for k in range(6)], a, b)


# The same integrands as arb functions: 1/√P with the analytic square root, so that arb's
# integrator bounds them on complex neighbourhoods of the path.
_ARB_FIRST_KIND = {
    "1/sqrt(x^3-x)": lambda z, an: 1 / (z**3 - z).sqrt(analytic=an),
    "1/sqrt(x^3+1)": lambda z, an: 1 / (z**3 + 1).sqrt(analytic=an),
    "1/sqrt(1-x^4)": lambda z, an: 1 / (1 - z**4).sqrt(analytic=an),
    "1/sqrt(1-x^2+x^3-x^4+...)": lambda z, an: 1 / (-(z**4) + 2 * z**3 - z**2 - 2 * z + 2).sqrt(analytic=an),
    "1/sqrt(x^4+5x^2+4)": lambda z, an: 1 / (z**4 + 5 * z**2 + 4).sqrt(analytic=an),
    "2/sqrt(4x^3-4x)": lambda z, an: 2 / (4 * z**3 - 4 * z).sqrt(analytic=an),
}


@pytest.mark.parametrize("index", range(6))
def test_elliptic_first_kind_against_arb_integration(pool, x, index):
    # F(b) − F(a) of the returned antiderivative lies in arb's rigorous enclosure of ∫_a^b dx/√P
    # on a stretch of the interval where the answer holds (clear of the amplitude's jump at 0).
    flint = pytest.importorskip("flint")
    name, f, (lo, hi), _ = _elliptic_first_kind_cases(pool, x)[index]
    F = t.integrate(f, x).value
    a = mpmath.mpf("0.2") if lo == -mpmath.inf else lo + mpmath.mpf("0.13")
    b = hi - mpmath.mpf("0.09") if hi != mpmath.inf else a + 4
    old = flint.ctx.prec
    flint.ctx.prec = 120
    try:
        enclosure = flint.acb.integral(_ARB_FIRST_KIND[name], flint.arb(str(a)), flint.arb(str(b)))
    finally:
        flint.ctx.prec = old
    with mpmath.workdps(40):
        got = to_mp(F, {"x": b}) - to_mp(F, {"x": a})
    assert abs(enclosure.imag.mid()) == 0 and enclosure.imag.rad() < 1e-25, (name, enclosure)
    assert float(enclosure.real.rad()) < 1e-25, (name, enclosure)
    assert abs(mpmath.mpf(enclosure.real.mid().str(40, radius=False)) - got) <= mpmath.mpf(10) ** -25 + float(
        enclosure.real.rad()), (name, enclosure, got)


def _elliptic_higher_kind_cases(P, x):
    S, inf = t.sqrt, mpmath.inf
    return [
        # integrand, interval of the answer, the elliptic kinds it must hold
        ("sqrt(x^3+1)", S(x**3 + 1), (-1, inf), {"EllipticF"}),
        ("x/sqrt(x^3+1)", x / S(x**3 + 1), (-1, inf), {"EllipticF", "EllipticE"}),
        ("x^2/sqrt(x^3-x)", x**2 / S(x**3 - x), (1, inf), {"EllipticF"}),
        ("sqrt(x^3-x)", S(x**3 - x), (1, inf), {"EllipticF", "EllipticE"}),
        ("sqrt(1-x^4)", S(1 - x**4), (-1, 1), {"EllipticF"}),
        ("1/(x^2 sqrt(x^3+1))", 1 / (x**2 * S(x**3 + 1)), (-1, inf), {"EllipticF", "EllipticE"}),
        # an algebraic antiderivative comes out of the same fit: (2/9)(x^3+1)·sqrt(x^3+1)
        ("x^2 sqrt(x^3+1)", x**2 * S(x**3 + 1), (-1, inf), set()),
    ]


@pytest.mark.parametrize("index", range(7))
def test_elliptic_higher_kind_output(pool, x, index):
    name, f, (lo, hi), kinds = _elliptic_higher_kind_cases(pool, x)[index]
    r = t.integrate(f, x)
    step = r.steps[-1]
    assert step["rule"] == "genus1_elliptic_higherkind_output", (name, rules(r))
    assert len(step["side_conditions"]) == (lo != -mpmath.inf) + (hi != mpmath.inf), (name, step["side_conditions"])
    for k in ("EllipticF", "EllipticE", "EllipticPi"):
        assert (_find_func(r.value, k) is not None) == (k in kinds), (name, k, str(r.value))
    # F' = f inside the interval on both sides of the integrand's poles, and F(b) − F(a) against
    # quadrature on a stretch without a pole
    a = lo + mpmath.mpf("0.11")
    b = hi - mpmath.mpf("0.07") if hi != mpmath.inf else a + 3
    pts = [a + (b - a) * mpmath.mpf(k) / 5 + mpmath.mpf("0.013") for k in range(6)]
    _check_on_interval(name, r.value, f, pts, mpmath.mpf("0.3") if name.startswith("1/(x^2") else a, b)


@pytest.mark.parametrize(
    "name", ["1/((x^2+2)sqrt(x^2+1))", "sqrt(x^2+1)/(x^2+3)", "1/((x^2-2)sqrt(x^2+1))", "x/((x^4+1)sqrt(x^2+1))"]
)
def test_euler_answers_with_root_sums_written_out(pool, x, name):
    # The Euler substitution leaves a rational integrand whose logarithmic part is a root sum over
    # a quadratic or biquadratic; written out (real pairs as two logarithms, complex pairs as twice
    # the real part) the answer is real and differentiates back.
    S = t.sqrt
    f = {"1/((x^2+2)sqrt(x^2+1))": 1 / ((x**2 + 2) * S(x**2 + 1)), "sqrt(x^2+1)/(x^2+3)": S(x**2 + 1) / (x**2 + 3),
         "1/((x^2-2)sqrt(x^2+1))": 1 / ((x**2 - 2) * S(x**2 + 1)),
         "x/((x^4+1)sqrt(x^2+1))": x / ((x**4 + 1) * S(x**2 + 1))}[name]
    r = t.integrate(f, x)
    assert rules(r)[-1] == "algebraic_genus0_euler", (name, rules(r))
    assert "RootSum" not in str(r.value)
    points = ("0.3", "2.7", "-1.9") if name != "1/((x^2-2)sqrt(x^2+1))" else ("0.3", "2.7", "-0.8")
    check_on_real_branch(r.value, f, points)


def test_radicands_written_as_products(pool, x):
    # The radicands are multiplied out before the routes read them as polynomials.
    S = t.sqrt
    cb = lambda e: pool.func("cbrt", [e])  # noqa: E731
    cases = [
        (1 / S((1 - x**2) * (x**2 - 2 * x + 2)), "genus1_elliptic_firstkind_output", ("-0.6", "0.2", "0.8")),
        (cb(x**2 * (x + 1) ** 3) ** 2 / x, "simple_radical_risch_general", ("-2.6", "-0.4", "0.5", "1.7")),
        ((x + 2) * S(x * (x + 4)), "algebraic_risch", ("0.3", "1.1", "2.5")),
    ]
    for f, rule, points in cases:
        r = t.integrate(f, x)
        assert rules(r)[-1] == rule, (str(f), rules(r))
        check_on_real_branch(r.value, f, points)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(x / S((x + 1) * (x**4 + 1)), x)  # x·dx/y is holomorphic on this genus-2 curve
    assert "E-INT-004" in str(info.value)


def _log_weight(x, P, u):
    # B with B·√P = d/dx ½·log((√P − u)/(√P + u)): elementary, residues ±½ where √P = ±u.
    D = lambda e: t.diff(e, x).value  # noqa: E731
    return t.simplify((u * D(P) / (2 * P) - D(u)) / (P - u**2)).value


# Torsion residue divisors on genus-one curves: a cubic, a quartic with a rational root and a
# quartic without one (its model goes through a rational point). The answer is a logarithm of a
# product of lines of the Weierstrass model, differentiated here in mpmath.
# On y² = x³ + 1 the residues of (x + 1)/((x − 2)·y) sit at (2, ±3) ((2, 3) has order 6, the
# divisor order 3); with the derivative of y/(x − 2) added the answer also has an algebraic part.
@pytest.mark.parametrize("name", ["cubic", "cubic at (2, ±3)", "cubic at (2, ±3) with algebraic part",
                                  "quartic with root", "quartic through a point"])
def test_genus_one_torsion_logarithm(pool, x, name):
    S = t.sqrt
    at_two = ("0.4", "1.3", "2.6", "3.7", "-0.6", "-0.9")
    if name == "cubic":
        f, pts = 1 / (x * S(x**3 + 1)), ("0.4", "1.3", "2.2", "-0.6", "-0.9")
    elif name == "cubic at (2, ±3)":
        f, pts = (x + 1) / ((x - 2) * S(x**3 + 1)), at_two
    elif name == "cubic at (2, ±3) with algebraic part":
        f = (x + 1) / ((x - 2) * S(x**3 + 1)) + t.diff(S(x**3 + 1) / (x - 2), x).value
        pts = at_two
    elif name == "quartic with root":
        P = x - 5 * x**2 + 13 * x**3 - 5 * x**4
        f, pts = _log_weight(x, P, x + x**2) * S(P), ("0.15", "0.4", "0.8", "1.7", "2.1")
    else:
        P = x**4 + (x - 1) * (x - 2) * (x - 3) * (x - 6)
        f, pts = _log_weight(x, P, x**2) * S(P), ("-1.5", "0.6", "2.5", "4.4", "7.3")
    r = t.integrate(f, x)
    assert rules(r)[-1] == "genus1_elliptic_log", rules(r)
    check_on_real_branch(r.value, f, pts)


# 1/((x-3)·sqrt(x^3-2)) has residues ±1/5 at (3, ±5); the divisor's class is 2·(3, 5), and (3, 5)
# has infinite order on y² = x³ − 2 (2·(3, 5) has x = 129/100, not an integer: Nagell–Lutz).
def test_non_torsion_point_on_a_cubic_proves_non_elementary(pool, x):
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(1 / ((x - 3) * t.sqrt(x**3 - 2)), x)
    assert "E-INT-004" in str(info.value), str(info.value)
    assert "residue divisor is non-torsion (FIND-ORDER): no elementary log part" in str(info.value)


# 1/((x-2)·sqrt(x^3+1)): the divisor (2, 3) − (2, −3) is torsion of order 3 ((2, 3) has order 6),
# but the logarithm of Miller's function does not differentiate back to the integrand: with
# y = sqrt(x^3+1) the integrand is (1/3)·(x+1)/((x-2)·y) − 1/(3·y), an elementary logarithm (the row
# "cubic at (2, ±3)" above) plus a nonzero first-kind differential, so no elementary antiderivative
# exists; the route answers neither way.
def test_torsion_divisor_without_a_verified_logarithm_stays_open(pool, x):
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(1 / ((x - 2) * t.sqrt(x**3 + 1)), x)
    assert "E-INT-001" in str(info.value), str(info.value)
    assert "the residue divisor is torsion (FIND-ORDER order 3)" in str(info.value)


def _infinity_divisor_order(P, bound=12):
    # The least m with m·(∞₊ − ∞₋) principal on y² = P (P monic of degree 4, coefficients given
    # constant term first), or None below `bound`: such an m exists exactly when some polynomial b
    # of degree m − 2 has b·√P = a + O(x^(−m)) at ∞ for a polynomial a (then a² − P·b² is a
    # constant and a + b·y has divisor m·(∞₋ − ∞₊)). The condition is linear in b.
    import sympy
    from fractions import Fraction as Fr

    q = [Fr(c) for c in reversed(P)]  # √P = x²·Y(1/x), Y² = Σ q_i·t^i, Y(0) = 1
    n = 2 * bound + 4
    Y = [Fr(1)] + [Fr(0)] * (n - 1)
    for J in range(1, n):
        s = (q[J] if J < len(q) else Fr(0)) - sum(Y[k] * Y[J - k] for k in range(1, J))
        Y[J] = s / 2
    for m in range(2, bound + 1):
        # x^j·√P = Σ_J Y_J·x^(j + 2 − J); the coefficient of x^(−i) for i = 1 … m − 1.
        rows = [[Y[j + 2 + i] for j in range(m - 1)] for i in range(1, m)]
        if sympy.Matrix(rows).det() == 0:
            return m
    return None


# Places over x = ∞ of a quartic with a square leading coefficient are rational; residues there
# (Chebyshev's x/√(x⁴+10x²−96x−71), and logarithms of a + b·√P with a² − P·b² of low degree)
# are mapped onto the Weierstrass model along the branches over ∞.
@pytest.mark.parametrize("name", ["Chebyshev", "log weight, point model", "log weight, root model"])
def test_genus_one_logarithm_with_residues_over_infinity(pool, x, name):
    S = t.sqrt
    if name == "Chebyshev":
        f, pts = x / S(x**4 + 10 * x**2 - 96 * x - 71), ("-3.1", "-1.2", "4.3", "5.7", "7.9")
    elif name == "log weight, point model":
        P = (x**2 + x) ** 2 + 3 * x - 6  # no rational root; P − (x² + x)² vanishes at x = 2
        f, pts = _log_weight(x, P, x**2 + x) * S(P), ("-3.4", "1.3", "2.6", "3.7", "5.2")
    else:
        P = x**4 + x**2 - 2 * x  # roots 0 and 1: the model through the root x = 0
        f, pts = _log_weight(x, P, x**2 + 1) * S(P), ("-2.2", "-0.6", "1.3", "2.4", "3.9")
    r = t.integrate(f, x)
    assert rules(r)[-1] == "genus1_elliptic_log", rules(r)
    check_on_real_branch(r.value, f, pts)


# ∞₊ − ∞₋ has order 8 on Chebyshev's curve (the antiderivative is a logarithm), and no order up
# to 12 (Mazur's bound for a rational point) once the leading coefficient is 4 or the linear
# coefficient changes, nor on y² = x⁴ + x + 1: those integrands are proved non-elementary.
def test_residues_over_infinity_decide_elementarity(pool, x):
    assert _infinity_divisor_order([-71, -96, 10, 0, 1]) == 8
    assert _infinity_divisor_order([1, 0, 0, 0, 1]) == 2  # (x² + y)(x² − y) = −1
    for P, coeffs in [(4 * x**4 + 10 * x**2 - 96 * x - 71, ["-71/4", -24, "5/2", 0, 1]),
                      (x**4 + 10 * x**2 - 95 * x - 71, [-71, -95, 10, 0, 1]),
                      (x**4 + x + 1, [1, 1, 0, 0, 1])]:
        assert _infinity_divisor_order(coeffs) is None
        with pytest.raises(t.IntegrationError) as info:
            t.integrate(x / t.sqrt(P), x)
        assert "E-INT-004" in str(info.value), str(info.value)


# The torsion order of genus-one residue divisors is read off their images on a Weierstrass
# model: a non-monic cubic (y² = 4x³ + 1 is Y² = X³ + 16 with X = 4x, Y = 4y, whose torsion is
# Z/3: (0, ±1) ↦ (0, ±4)) gives a logarithm; quartics pulled back from cubics by x ↦ 1/x keep the
# cubic's verdicts: x − 2x⁴ from x³ − 2 (a non-torsion proof at (1/3, ±5/9) ↦ (3, ±5)), x⁴ + x
# from x³ + 1 ((1/2, ±3/4) ↦ (2, ±3), order 3, no verified logarithm). A principal divisor with
# residues over ∞ of x⁴ + x (the order search leaves it open) is decided along the branches there.
def test_genus_one_find_order_on_weierstrass_models(pool, x):
    S = t.sqrt
    for f, pts in ((1 / (x * S(4 * x**3 + 1)), ("0.3", "1.1", "2.6", "-0.4", "-0.55")),
                   (_log_weight(x, x**4 + x, x**2 - 1) * S(x**4 + x), ("0.4", "1.3", "2.5", "-1.6", "-2.4"))):
        r = t.integrate(f, x)
        assert rules(r)[-1] == "genus1_elliptic_log", rules(r)
        check_on_real_branch(r.value, f, pts)
    open_cases = [
        (1 / ((3 * x - 1) * S(x - 2 * x**4)), "E-INT-004",
         "residue divisor is non-torsion (FIND-ORDER): no elementary log part"),
        (1 / ((2 * x - 1) * S(x**4 + x)), "E-INT-001",
         "NotDecided: torsion logarithmic part on y² = P, deg P = 4 squarefree ⇒ genus 1: the residue divisor is "
         "torsion (FIND-ORDER order 3), but the Coates construction did not yield a gate-verified antiderivative"),
    ]
    for g, code, text in open_cases:
        with pytest.raises(t.IntegrationError) as info:
            t.integrate(g, x)
        assert code in str(info.value) and text in str(info.value), str(info.value)


# Residues ±ρ at the conjugate places (a, ±√P(a)) with P(a) not a rational square. On
# P = d·U² + (x − a)^k the function y − √d·U vanishes to order k at (a, √d·U(a)), and
#   d/dx (1/√d)·log((y − √d·U)/(y + √d·U)) = (k·U − 2·(x − a)·U′)/((x − a)·√P),
# so each integrand below has a known elementary antiderivative (with d < 0 it is an arctangent).
def _trager_pair_integrand(x, d, U, a, k):
    P = d * U**2 + (x - a) ** k
    return (k * U - 2 * (x - a) * t.diff(U, x).value) / ((x - a) * t.sqrt(P)), P


def _trager_log_cases(pool, x):
    pair = lambda d, U, a, k: _trager_pair_integrand(x, pool.integer(d), U, a, k)  # noqa: E731
    f1, P1 = pair(2, 1 + x, 0, 5)
    f4, _ = pair(3, x**2 + 1, 1, 5)
    return [
        ("(3x+5)/(x sqrt(x^5+2x^2+4x+2))", f1, "log", ("0.3", "0.9", "1.6", "2.4", "3.7")),
        ("(x+3)/(x sqrt(x^3+2x^2+4x+2))", pair(2, 1 + x, 0, 3)[0], "log", ("0.3", "0.9", "1.6", "2.4", "3.7")),
        ("(3x+5)/(x sqrt(x^5-2x^2-4x-2))", pair(-2, 1 + x, 0, 5)[0], "atan", ("2.1", "2.7", "3.5", "4.4", "6.2")),
        ("(x^2+4x+5)/((x-1) sqrt((x-1)^5+3(x^2+1)^2))", f4, "log", ("-0.3", "0.4", "1.6", "2.4", "3.7")),
        ("7/3 of the last", pool.rational(7, 3) * f4, "log", ("-0.3", "0.4", "1.6", "2.4", "3.7")),
        ("with an algebraic part", f1 + t.diff(t.sqrt(P1) / x**2, x).value, "log", ("0.3", "0.9", "1.6", "2.4", "3.7")),
    ]


@pytest.mark.parametrize("index", range(6))
def test_trager_logarithmic_part_with_algebraic_residues(pool, x, index):
    name, f, kind, points = _trager_log_cases(pool, x)[index]
    r = t.integrate(f, x)
    assert rules(r)[-1] == "algebraic_risch", (name, rules(r))
    assert kind in str(r.value), (name, str(r.value))
    check_on_real_branch(r.value, f, points)


# Algebraic residues whose component divisor has orders modulo small primes that no finite order
# fits: Trager's criterion proves that no elementary antiderivative exists (genus 2, odd degree).
@pytest.mark.parametrize(
    "name", ["sqrt(x^5+1)/(x^2+x+5)", "1/((x-2) sqrt(x^5+1))", "1/((x^2-2) sqrt(x^5+x+1))"]
)
def test_trager_criterion_proves_non_elementary(pool, x, name):
    S = t.sqrt
    f = {"sqrt(x^5+1)/(x^2+x+5)": S(x**5 + 1) / (x**2 + x + 5), "1/((x-2) sqrt(x^5+1))": 1 / ((x - 2) * S(x**5 + 1)),
         "1/((x^2-2) sqrt(x^5+x+1))": 1 / ((x**2 - 2) * S(x**5 + x + 1))}[name]
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    assert "E-INT-004" in str(info.value), str(info.value)
    assert ("Trager ℚ-basis criterion: a residue component is non-torsion ⇒ no elementary logarithmic part"
            in str(info.value))


# Torsion logarithms on radicands that are negative at most of the numeric check's fixed points
# (x → −x mirrors of the genus-2 and genus-3 rows above): the check moves to the real domain of
# the radicand instead of refusing a correct logarithm.
@pytest.mark.parametrize("index", range(3))
def test_torsion_logarithm_where_the_radicand_is_mostly_negative(pool, x, index):
    S = t.sqrt
    P1, P2 = -4 * x**5 + (1 - x) ** 2, -(x**7) + (x**2 + 1) ** 2
    name, f, points = [
        ("1/(x sqrt(1-x^5))", 1 / (x * S(1 - x**5)), ("-1.5", "-0.6", "0.3", "0.7", "0.95")),
        ("-4x^5+(1-x)^2", pool.rational(3, 7) * _log_weight(x, P1, 1 - x) * S(P1), ("-1.5", "-0.8", "-0.3", "0.2", "0.35")),
        ("-x^7+(x^2+1)^2", _log_weight(x, P2, x**2 + 1) * S(P2), ("-1.2", "-0.5", "0.3", "0.9", "1.2")),
    ][index]
    r = t.integrate(f, x)
    assert "genus2_coates_torsion_log" in rules(r) and rules(r)[-1] == "algebraic_risch", (name, rules(r))
    check_on_real_branch(r.value, f, points)


# Integrals of the third kind: a pole of B inside the reduction interval (1, ∞) of x³ − x gives
# Π(n; φ, 1/2) with the exact characteristic n = 1/sin²φ(x₀) = (x₀ + 1)/2.
@pytest.mark.parametrize("x0, n", [(2, mpmath.mpf(3) / 2), (3, mpmath.mpf(2))])
def test_elliptic_third_kind_output(pool, x, x0, n):
    f = 1 / ((x - x0) * t.sqrt(x**3 - x))
    r = t.integrate(f, x)
    step = r.steps[-1]
    assert step["rule"] == "genus1_elliptic_higherkind_output", rules(r)
    assert [str(c) for c in step["side_conditions"]] == ["(x + -1) > 0"]
    args = _find_func(r.value, "EllipticPi")
    assert args is not None, str(r.value)
    assert abs(to_mp(args[0]) - n) < mpmath.mpf(10) ** -25 and abs(to_mp(args[2]) - mpmath.mpf(1) / 2) < 1e-25
    # F' = f on both sides of the pole, F(b) − F(a) by quadrature on a stretch on each side
    below, above = (1 + mpmath.mpf(x0)) / 2, mpmath.mpf(x0) + 2
    _check_on_interval(str(f), r.value, f, [mpmath.mpf("1.1"), below, mpmath.mpf(x0) - mpmath.mpf("0.3")],
                       mpmath.mpf("1.05"), below)
    _check_on_interval(str(f), r.value, f, [mpmath.mpf(x0) + mpmath.mpf("0.2"), above, 2 * above],
                       mpmath.mpf(x0) + mpmath.mpf("0.5"), above)


# The genus ≥ 1 routes under step budgets of every size: each run ends with the budget's error
# or exactly as it ends without a budget — a stop inside the residue divisor, the torsion orders,
# Trager's criterion, the Coates or Miller constructions is never a decline, a different answer
# or a proof.
def test_budget_stops_in_the_logarithmic_part_pass_up(pool, x):
    S = t.sqrt
    cases = [1 / (x * S(x**5 + 1)), 1 / (x * S(x**5 - x + 1)), S(x**5 + 1) / (x**2 + x + 5), 1 / (x * S(x**3 + 1)),
             x / S(x**4 + 10 * x**2 - 96 * x - 71), 1 / ((x - 3) * S(x**3 - 2)), 1 / (x * S(x**6 + x + 1)),
             1 / ((x - 2) * S(x**3 - x))]

    def outcome(f):
        try:
            return ("answer", str(t.integrate(f, x).value))
        except t.BudgetExceededError as e:
            return ("budget", e.code)
        except t.IntegrationError as e:
            return ("error", str(e))

    for f in cases:
        base = outcome(f)
        assert base[0] != "budget", str(f)
        steps, seen = 3, set()
        while True:
            t.push_budget(max_steps=steps)
            try:
                got = outcome(f)
            finally:
                t.pop_budget()
            seen.add(got[0])
            if got == base:
                break
            assert got == ("budget", "E-BUDGET-002"), (str(f), steps, got)
            steps = steps * 3 // 2 + 1
        assert "budget" in seen, str(f)


def test_point_orders_on_the_model_stop_at_a_non_integral_multiple(pool, x):
    # The residue divisor's point on the Weierstrass model has coordinates of huge height here;
    # twelve additions of it ran for minutes before the order test stopped at its first
    # non-integral multiple (Nagell–Lutz). The answer is the algebraic-residue decline.
    f = (1 + x) / (x**2 - 3 * x - 1) * t.sqrt(x**4 + x**3 - x**2 + x - 3)
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    assert "E-INT-001" in str(info.value) and "logarithmic part with algebraic residues" in str(info.value)
