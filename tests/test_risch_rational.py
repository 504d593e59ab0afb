"""Rational functions integrated through `integrate` (the Rothstein–Trager strategy).

Every answer is differentiated numerically at 50 digits in mpmath (an evaluator built from the
expression tree, RootSum nodes summed over the numeric roots of their polynomials) and compared
with the integrand; the structure is checked only where the algorithm fixes it.
"""
import mpmath
import pytest

import talvoro as t

DPS = 50
_FUNCS = {"log": mpmath.log, "atan": mpmath.atan, "sqrt": mpmath.sqrt}


def _poly_coeffs(e, var):
    """The coefficients (constant first) of a polynomial expression in the symbol `var`."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return [mpmath.mpf(int(node[1]))]
    if tag == "rational":
        return [mpmath.mpf(int(node[1])) / int(node[2])]
    if tag == "symbol":
        assert node[1] == var
        return [mpmath.mpf(0), mpmath.mpf(1)]
    if tag == "add":
        out = []
        for a in node[1]:
            c = _poly_coeffs(a, var)
            out += [mpmath.mpf(0)] * (len(c) - len(out))
            for i, v in enumerate(c):
                out[i] += v
        return out
    if tag == "mul":
        out = [mpmath.mpf(1)]
        for a in node[1]:
            c = _poly_coeffs(a, var)
            prod = [mpmath.mpf(0)] * (len(out) + len(c) - 1)
            for i, u in enumerate(out):
                for j, v in enumerate(c):
                    prod[i + j] += u * v
            out = prod
        return out
    if tag == "pow":
        base = _poly_coeffs(node[1], var)
        n = int(node[2].node()[1])
        out = [mpmath.mpf(1)]
        for _ in range(n):
            out = _poly_coeffs_mul(out, base)
        return out
    raise AssertionError(f"not a polynomial: {node!r}")


def _poly_coeffs_mul(a, b):
    prod = [mpmath.mpf(0)] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            prod[i + j] += u * v
    return prod


def to_mp(e, env):
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "symbol":
        return env[node[1]]
    if tag == "add":
        return mpmath.fsum(to_mp(a, env) for a in node[1])
    if tag == "mul":
        r = mpmath.mpf(1)
        for a in node[1]:
            r *= to_mp(a, env)
        return r
    if tag == "pow":
        return mpmath.power(to_mp(node[1], env), to_mp(node[2], env))
    if tag == "func":
        return _FUNCS[node[1]](*[to_mp(a, env) for a in node[2]])
    if tag == "root_sum":
        var = node[2].node()[1]
        coeffs = _poly_coeffs(node[1], var)
        roots = mpmath.polyroots(list(reversed(coeffs)), maxsteps=200, extraprec=2 * DPS)
        return mpmath.fsum(to_mp(node[3], {**env, var: r}) for r in roots)
    raise AssertionError(f"unexpected node {node!r}")


def check_antiderivative(F, f, points=("0.37", "1.42", "-2.17", "3.3")):
    with mpmath.workdps(DPS):
        for p in points:
            z = mpmath.mpc(p, "0.29")  # off the real axis: no pole and no branch cut is met
            want = to_mp(f, {"x": z})
            got = mpmath.diff(lambda s: to_mp(F, {"x": s}), z)
            assert abs(got - want) <= mpmath.mpf(10) ** (-35) * (abs(want) + 1), (p, got, want)


def _integrands(x):
    one = x ** 0
    return [
        1 / x,
        1 / (2 * x),
        (x**3 + 1) / x,
        1 / x**3,
        1 / (x**2 - 1),
        1 / (x**2 + 1),
        x / (x**2 + 1),
        1 / (x**2 - 2),
        1 / (x**2 + 1) ** 2,
        (3 * x**2 + 2) / ((x**2 + x + 1) ** 3 * (x - 5) ** 2),
        1 / (x**3 + x + 1),
        (x**4 + 2) / (x**5 - x + 1),
        1 / (x**6 + 2 * x + 3),
        (x + 7) / ((x**3 - 2) ** 2 * (x**2 + 3)),
        1 / (x**4 + 1),
        1 / (x**5 + 1),
        1 / (x**8 + 1),
        1 / (x**12 + 1),
        (x**7 - 3 * x + 1) / ((x**4 - 2) * (x**4 + x + 1) * (x**2 + 1) ** 2 * (x - 1) ** 2 * one),
    ]


@pytest.mark.parametrize("index", range(19))
def test_antiderivatives_differentiate_back(pool, x, index):
    f = _integrands(x)[index]
    r = t.integrate(f, x)
    check_antiderivative(r.value, f)


def test_structure_fixed_by_the_algorithm(pool, x):
    assert t.integrate(1 / x, x).value == t.log(x)
    r = t.integrate(1 / (x**3 + x + 1), x)
    node = r.value.node()
    assert node[0] == "root_sum"
    var = node[2].node()[1]
    assert var == "$root$"
    assert len(_poly_coeffs(node[1], var)) == 4
    assert "rothstein_trager" in str(r.derivation)


def test_integration_variable_named_root(pool):
    z = pool.symbol("$root$", domain="complex")
    f = 1 / (z**3 + z + 1)
    F = t.integrate(f, z).value
    node = F.node()
    assert node[0] == "root_sum" and node[2].node()[1] != "$root$"
    with mpmath.workdps(DPS):
        pt = mpmath.mpc("0.4", "0.3")
        want = to_mp(f, {"$root$": pt})
        got = mpmath.diff(lambda s: to_mp(F, {"$root$": s}), pt)
        assert abs(got - want) < mpmath.mpf(10) ** (-35)


@pytest.mark.parametrize("steps", [1, 5, 20, 60, 150, 400, 2000])
def test_budgets_give_an_error_or_a_correct_answer(pool, x, steps):
    f = (x**2 + 3) / ((x**5 + x + 1) * (x**2 + 1) ** 2)
    t.push_budget(max_steps=steps)
    try:
        try:
            r = t.integrate(f, x)
        except t.BudgetExceededError as e:
            assert e.code == "E-BUDGET-002"
            return
    finally:
        t.pop_budget()
    check_antiderivative(r.value, f)


def test_cancellation_raises_budget_error(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.integrate(1 / (x**3 + x + 1), x)
        assert info.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()
