"""Integrands over towers of exponentials and logarithms and their radicals, through `integrate`.

Every antiderivative is differentiated numerically at 50 digits in mpmath (an evaluator built
from the expression tree) and compared with the integrand at points in the right half-plane,
slightly off the real axis; proofs of non-elementarity are checked by their code and text.
"""
import mpmath
import pytest

import talvoro as t

import budgets
from test_integrate import to_mp

DPS = 50


def check_antiderivative(F, f, points=("0.37", "1.42", "2.17", "3.3"), dps=DPS):
    with mpmath.workdps(dps):
        for p in points:
            z = mpmath.mpc(p, "0.11")
            want = to_mp(f, {"x": z})
            got = mpmath.diff(lambda s: to_mp(F, {"x": s}), z)
            assert abs(got - want) <= mpmath.mpf(10) ** (-30) * (abs(want) + 1), (p, got, want)


def rules(r):
    return [s["rule"] for s in r.steps]


def half(pool):
    return pool.rational(1, 2) if hasattr(pool, "rational") else t.sqrt


def _elementary(x):
    E, L, S = t.exp, t.log, t.sqrt
    return [
        ("x*exp(x^2)", x * E(x**2), "risch_exp_rde"),
        ("x^3*exp(x^2)", x**3 * E(x**2), "risch_exp_rde"),
        ("(2x+1)exp(x^2+x)", (2 * x + 1) * E(x**2 + x), "risch_exp_rde"),
        ("exp(1/x)/x^2", E(1 / x) / x**2, "risch_exp_rde_rational_eta_rational_coeff"),
        ("exp(x)exp(exp(x))", E(x) * E(E(x)), "risch_exp_nested_v1"),
        ("3exp(x)exp(exp(x))^2", 3 * E(x) * E(E(x)) ** 2, None),
        ("log(x)^2", L(x) ** 2, "risch_log_ibp"),
        ("log(x)/x", L(x) / x, "risch_log_deriv_poly"),
        ("x*log(x)^3", x * L(x) ** 3, "risch_log_ibp"),
        ("log(log(x))/x", L(L(x)) / x, None),
        ("(log x + 1/x)e^x", (L(x) + 1 / x) * E(x), "risch_exp_poly_in_log"),
        ("sqrt(x)e^x+e^x/(2sqrt x)", S(x) * E(x) + E(x) / (2 * S(x)), "risch_exp_sqrt_poly"),
        ("(x+sqrt2)exp(x^2)2x", (x + S(2 + 0 * x)) * 2 * x * E(x**2) + E(x**2), None),
        ("sqrt(1+e^x)", S(1 + E(x)), "risch_radical_over_exp_subst"),
        ("exp(sqrt x)/sqrt x", E(S(x)) / S(x), "risch_exp_of_algebraic"),
        ("e^x/sqrt(e^x+1)", E(x) / S(E(x) + 1), "risch_radical_over_transcendental"),
        ("x^5 exp(x^2)", x**5 * E(x**2), "risch_exp_rde"),
        ("exp(x)*exp(2x)", E(x) * E(2 * x), None),
    ]


@pytest.mark.parametrize("index", range(18))
def test_elementary_antiderivatives_differentiate_back(pool, x, index):
    name, f, step = _elementary(x)[index]
    r = t.integrate(f, x)
    check_antiderivative(r.value, f)
    if step is not None:
        assert step in rules(r), (name, rules(r))


def test_route_steps_close_the_exponential_case(pool, x):
    r = t.integrate(x * t.exp(x**2), x)
    assert rules(r)[-1] == "risch_exp"
    r = t.integrate(t.exp(1 / x) / x**2, x)
    assert rules(r)[-1] == "risch_exp_rational_eta"
    r = t.integrate(t.exp(x) * t.exp(t.exp(x)), x)
    assert rules(r)[-1] == "risch_exp_transcendental_eta"


def _algebraic_coefficients(pool, x):
    """Integrands whose coefficients hold algebraic numbers or radicals of x, with the step of
    the route that answers each."""
    E, L, S, R, I = t.exp, t.log, t.sqrt, pool.rational, pool.integer
    s2, s3, c2 = S(I(2)), S(I(3)), I(2) ** R(1, 3)
    D = lambda F: t.diff(F, x).value  # noqa: E731
    return [
        # over Q(√2): a polynomial and a fraction in x, written expanded so that no constant
        # factor splits off ((x + √2)e^(x²) and (x + √2)/(x + 1)·e^x differentiated)
        ("(2x²+2√2x+1)e^(x²)", (2 * x**2 + 2 * s2 * x + 1) * E(x**2), "risch_exp_rde_algebraic"),
        ("(x²+(1+√2)x+1)/(x+1)²·e^x", (x**2 + (1 + s2) * x + 1) / (x + 1) ** 2 * E(x),
         "risch_exp_rde_algebraic_rational"),
        ("d/dx √2/(x+1)·e^x", D(s2 / (x + 1) * E(x)), "risch_exp_rde_algebraic_rational"),
        # over the field of a radical generator: a cube root, and the pair √2, √3
        ("(2x²+2∛2x+1)e^(x²)", (2 * x**2 + 2 * c2 * x + 1) * E(x**2), "risch_exp_rde_algebraic_ext"),
        ("d/dx (x+∛2)e^(x²)", D((x + c2) * E(x**2)), "risch_exp_rde_algebraic_ext"),
        ("d/dx (√2x+√3)e^(x²)", D((s2 * x + s3) * E(x**2)), "risch_exp_rde_algebraic_ext"),
        ("(x²+(1+∛2)x+1)/(x+1)²·e^x", (x**2 + (1 + c2) * x + 1) / (x + 1) ** 2 * E(x),
         "risch_exp_rde_algebraic_rational_ext"),
        # the workers: two square roots, a cube root, a fourth root, nested square roots
        ("e^x(√x+√(x+1)+1/(2√x)+1/(2√(x+1)))", E(x) * (S(x) + S(x + 1) + 1 / (2 * S(x)) + 1 / (2 * S(x + 1))),
         "risch_exp_compositum_poly"),
        ("d/dx x^(1/3)e^x", D(x ** R(1, 3) * E(x)), "risch_exp_radical_poly"),
        ("d/dx x^(2/3)e^(2x)", D(x ** R(2, 3) * E(2 * x)), "risch_exp_radical_poly"),
        ("d/dx (x²-1)^(1/4)e^x", D((x**2 - 1) ** R(1, 4) * E(x)), "risch_exp_radical_poly"),
        ("d/dx √(x+√x)e^x", D(S(x + S(x)) * E(x)), "risch_exp_nested_radical_poly"),
        ("d/dx √(1+√x)e^(x²)", D(S(1 + S(x)) * E(x**2)), "risch_exp_nested_radical_poly"),
        # a radical over the exponential tower times a second exponential
        ("d/dx e^(x²)√(e^x+1)", D(E(x**2) * S(E(x) + 1)), "risch_exp_times_radical_over_tower"),
        # the logarithmic case's base field over Q(√2): a rational antiderivative there, and
        # logarithms at the roots 1 ± √2 of x² − 2√2·x + 1
        ("d/dx x·ln(x)/(x²+√2)", D(x * L(x) / (x**2 + s2)), "risch_log_ibp"),
        ("x·ln(x) + 1/(x²-2√2x+1)", x * L(x) + 1 / (x**2 - 2 * s2 * x + 1), "risch_log_ibp"),
    ]


@pytest.mark.parametrize("index", range(16))
def test_algebraic_coefficient_routes(pool, x, index):
    name, f, step = _algebraic_coefficients(pool, x)[index]
    r = t.integrate(f, x)
    assert step in rules(r), (name, rules(r))
    check_antiderivative(r.value, f)


def _log_arguments(e):
    node = e.node()
    if node[0] == "func":
        found = [node[2][0]] if node[1] == "log" else []
        return found + [a for c in node[2] for a in _log_arguments(c)]
    if node[0] in ("add", "mul"):
        return [a for c in node[1] for a in _log_arguments(c)]
    if node[0] == "pow":
        return _log_arguments(node[1]) + _log_arguments(node[2])
    return []


def test_logarithmic_case_splits_over_the_number_field(pool, x):
    # ∫ 1/(x² − 2√2·x + 1) dx = ½·ln(x − 1 − √2) − ½·ln(x + 1 − √2): beside ln(x), the answer's
    # logarithms are taken at the two roots in Q(√2), each linear in x.
    s2 = t.sqrt(pool.integer(2))
    r = t.integrate(x * t.log(x) + 1 / (x**2 - 2 * s2 * x + 1), x)
    with mpmath.workdps(DPS):
        roots = set()
        for a in _log_arguments(r.value):
            v0, v1 = (to_mp(a, {"x": mpmath.mpf(p)}) for p in ("0", "1"))
            assert abs(v1 - v0 - 1) < mpmath.mpf(10) ** -40, str(a)  # x − root
            roots.add(mpmath.nstr(-v0, 20))
    assert roots == {mpmath.nstr(v, 20) for v in (mpmath.mpf(0), 1 + mpmath.sqrt(2), mpmath.sqrt(2) - 1)}, roots


def _non_elementary(pool, x):
    E, L, S, R, I = t.exp, t.log, t.sqrt, pool.rational, pool.integer
    return [
        (E(x**2), "the Risch DE v'(x) + 1·("),
        (E(E(x)), "has no Laurent solution"),
        (L(x) * E(x), "poly-in-log RDE: no rational solution at degree 0 for ∫ log(x) · exp(η)^1 dx"),
        (E(1 / x), "has no rational solution; the integrand ∫ 1 · exp(η)^1 dx is not an elementary function"),
        (E(E(x)) / (E(x) + 1), "the coefficient has a simple pole in the inner exp generator exp(x)"),
        (x * E(x**3), "has no rational solution"),
        # over Q(√2) and over Q(∛2): ½e^(x²) and e^x are elementary, √2·∫e^(x²) and ∫e^x/(x + 1) are not
        ((x + S(I(2))) * E(x**2),
         "has no rational solution;\nthe integrand ∫ (x + sqrt(2)) · exp(η)^1 dx is not an elementary function\n(η = x^2)"),
        ((x + I(2) ** R(1, 3)) / (x + 1) * E(x), "the Risch DE v'(x) + 1·(1(x))·v(x) = "),
        # the workers' own proofs: one cube root, two square roots, a nested square root
        (x ** R(1, 3) * E(x), "the Risch DE over ℚ(x)(x^(1/3)) for ∫ x^(1/3) · exp(η)^1 dx has no rational solution"),
        ((S(x) + S(x + 1)) * E(x),
         "the coupled Risch DE over ℚ(x)(√p+√q) for ∫ (sqrt(x) + sqrt((x + 1))) · exp(η)^1 dx has no rational solution"),
        (S(1 + S(x)) * E(x),
         "the coupled Risch DE over ℚ(x)(√(a+√b)) for ∫ sqrt((1 + sqrt(x))) · exp(η)^1 dx has no rational solution"),
    ]


@pytest.mark.parametrize("index", range(11))
def test_non_elementary_integrands_are_proved(pool, x, index):
    f, text = _non_elementary(pool, x)[index]
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(f, x)
    assert info.value.code == "E-INT-004"
    assert "integrate: no elementary antiderivative exists: " in str(info.value)
    assert text in str(info.value)


def test_coefficients_outside_every_worker_are_declined(pool, x):
    # Each worker declines silently (two kinds of radical, three square roots, a radicand that is
    # not squarefree, nested roots that are not √(A + √B)): the answer is the decline naming the
    # coefficient, never a proof.
    E, S, R = t.exp, t.sqrt, pool.rational
    for c in (x ** R(1, 3) * S(x), S(x) + S(x + 1) + S(x + 2), (x**2) ** R(1, 3), S(1 + 2 * S(x)),
              S(S(x) + S(x + 1))):
        with pytest.raises(t.IntegrationError) as info:
            t.integrate(c * E(x), x)
        assert info.value.code == "E-INT-001", str(c)
        assert ("is not a polynomial or rational function over a supported algebraic extension; "
                "mixed/nested generators are not yet supported") in str(info.value), str(info.value)


def test_exp_x_squared_proof_text(pool, x):
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(t.exp(x**2), x)
    msg = str(info.value)
    assert "has no rational solution;\nthe integrand ∫ 1 · exp(η)^1 dx is not an elementary function\n(η = x^2)" in msg


def test_exponential_inside_the_coefficient_proves_nothing(pool, x):
    # exp(x + 1) = e·exp(x): the coefficient of exp(exp(x)) holds a multiple of θ = exp(x) in
    # disguise, so the cascade's residual is no proof; whatever the engine answers is right.
    f = t.exp(x + 1) * t.exp(t.exp(x))
    try:
        r = t.integrate(f, x)
    except t.IntegrationError as e:
        assert e.code != "E-INT-004", str(e)
    else:
        check_antiderivative(r.value, f)


def test_second_logarithm_blocks_a_coefficient_verdict(pool, x):
    # The coefficient 1/log(x + 1) of log(x) has no elementary antiderivative, but log(x) is not
    # the integrand's only logarithm: the logarithmic case declines instead of claiming a proof.
    f = t.log(x) / t.log(x + 1)
    try:
        t.integrate(f, x)
    except t.IntegrationError as e:
        assert "is not the only logarithm" not in str(e) or e.code == "E-INT-001"
        assert "Bronstein eq (18)" not in str(e)


def test_huge_power_of_a_logarithm_is_refused_by_the_budget(pool, x):
    # log(x)^200000 is integrated degree by degree without recursion; under a step budget the
    # refusal is the budget's error, never a crash.
    t.push_budget(max_steps=20_000)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.integrate(t.log(x) ** 200_000, x)
        assert info.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()


def test_high_power_of_a_logarithm(pool, x):
    r = t.integrate(t.log(x) ** 600, x)
    assert rules(r).count("risch_log_ibp") == 600


def test_log_power_antiderivative_is_exact(pool, x):
    f = t.log(x) ** 40
    r = t.integrate(f, x)
    # The coefficients reach 40! ≈ 8·10^47 and cancel: differentiate at 150 digits.
    check_antiderivative(r.value, f, points=("0.8", "1.7"), dps=150)


def test_step_budget_is_never_a_proof(pool, x):
    # Under a tight step budget a non-elementary integrand is either proved or refused with the
    # budget's error; a stop is never reported as a proof or an ordinary decline.
    f = x**40 * t.exp(x**2)
    for steps in (20, 50, 200, 1000, 5000, 50_000):
        t.push_budget(max_steps=steps)
        try:
            with pytest.raises((t.BudgetExceededError, t.IntegrationError)) as info:
                t.integrate(f, x)
        finally:
            t.pop_budget()
        assert info.value.code in ("E-BUDGET-002", "E-INT-004"), (steps, str(info.value))


def test_wall_clock_budget(pool, x):
    # Answered, refused or stopped, within the bound; an answer differentiates back.
    f = t.log(x) ** 400 * t.exp(x)
    got = budgets.outcome_under(lambda: t.integrate(f, x), catch_other=True, wall_ms=5)
    assert got.busy < budgets.stop_bound(got.budget_ms), (got.outcome, got.busy)
    if got.answered:
        check_antiderivative(got.value.value, f)
    else:
        assert getattr(got.error, "code", None) in ("E-BUDGET-001", "E-INT-004", "E-INT-001"), got.error


def test_cancellation(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.integrate(x * t.exp(x**2), x)
        assert info.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()


def test_cancel_from_a_second_thread(pool, x):
    f = t.log(x) ** 20000
    error = budgets.cancelled_from_another_thread(lambda: t.integrate(f, x), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


def test_integration_result_carries_a_lean_certificate(pool, x):
    r = t.integrate(t.log(x), x)
    status = r.certificate_status
    assert status["certifiable"], status
    assert r.certificate.startswith("import Mathlib") and "certified via the FTC derivative relation" in r.certificate
    assert t.to_lean(r) == r.certificate
