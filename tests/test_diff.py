"""diff, diff_forward and grad: derivatives checked against central differences, the derivation
steps, the refusals, the budget and cancellation stops, and deep expressions."""
import math
import random
import threading

import mpmath
import pytest

import talvoro
from mp_eval import mp_value
from talvoro import ExprPool


# ---------------------------------------------------------------- a numeric evaluator for the checks

FUNCS = {
    "sin": math.sin, "cos": math.cos, "exp": math.exp, "log": math.log, "sqrt": math.sqrt,
    "tan": math.tan, "sinh": math.sinh, "cosh": math.cosh, "tanh": math.tanh, "asin": math.asin,
    "acos": math.acos, "atan": math.atan, "asinh": math.asinh, "acosh": math.acosh,
    "atanh": math.atanh, "erf": math.erf, "erfc": math.erfc, "gamma": math.gamma,
    "atan2": math.atan2,
}


def _digamma(v):
    # ψ(v) = ψ(v + n) - Σ 1/(v + k), then the asymptotic series at v + n ≥ 20
    acc = 0.0
    while v < 20:
        acc -= 1 / v
        v += 1
    r2 = 1 / (v * v)
    return acc + math.log(v) - 0.5 / v - r2 * (1 / 12 - r2 * (1 / 120 - r2 / 252))


FUNCS["digamma"] = _digamma


def evaluate(e, env):
    """The f64 value of an expression; symbols from env, "pi" is π."""
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        return math.pi if node[1] == "pi" and "pi" not in env else env[node[1]]
    if tag == "integer":
        return float(int(node[1]))
    if tag == "rational":
        return int(node[1]) / int(node[2])
    if tag == "float":
        return float(node[1])
    if tag == "add":
        return math.fsum(evaluate(a, env) for a in node[1])
    if tag == "mul":
        v = 1.0
        for a in node[1]:
            v *= evaluate(a, env)
        return v
    if tag == "pow":
        return evaluate(node[1], env) ** evaluate(node[2], env)
    if tag == "func":
        return FUNCS[node[1]](*(evaluate(a, env) for a in node[2]))
    if tag == "piecewise":
        for cond, value in node[1]:
            if evaluate_condition(cond, env):
                return evaluate(value, env)
        return evaluate(node[2], env)
    raise AssertionError(f"no value for {node}")


def evaluate_condition(c, env):
    _, kind, (a, b) = c.node()
    ops = {"lt": lambda a, b: a < b, "gt": lambda a, b: a > b}
    return ops[kind](evaluate(a, env), evaluate(b, env))


def central_difference(e, name, env, h=1e-6):
    lo = dict(env, **{name: env[name] - h})
    hi = dict(env, **{name: env[name] + h})
    return (evaluate(e, hi) - evaluate(e, lo)) / (2 * h)


# Derivatives end with the simplifier's steps; these tests look at differentiation's own.
SIMPLIFIER_RULES = {
    "flatten_mul", "flatten_add", "mul_zero", "add_zero", "mul_one", "pow_zero", "pow_one",
    "const_fold", "primitive_simplify", "sqrt_integer", "collect_add_terms", "collect_mul_factors",
    "canonical_order", "distribute_neg_over_add", "sqrt_of_even_power", "sqrt_of_square_positive",
    "abs_of_positive", "log_of_product_positive", "exp_of_log", "sum_of_logs", "log_of_pow",
    "log_of_quotient", "pow_zero_nonzero", "mul_inverse_nonzero", "colored_rebuild",
}


def diff_steps(result):
    return [s for s in result.steps if s["rule"] not in SIMPLIFIER_RULES]


def rules(result):
    return [s["rule"] for s in diff_steps(result)]


def close(a, b, tol=2e-6):
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


# ---------------------------------------------------------------- derivatives against differences

def builders(p, x, y):
    half = p.rational(1, 2)
    return [
        x**3 + 2 * x**2,
        5 * x**3,
        x ** half,
        talvoro.sin(x * x),
        talvoro.cos(x) * talvoro.exp(x),
        talvoro.log(x * y + 1),
        talvoro.sqrt(x + y * y),
        talvoro.tan(x),
        talvoro.sinh(x) + talvoro.cosh(x * y) + talvoro.tanh(x),
        talvoro.asin(x / 3) + talvoro.acos(x / 4) + talvoro.atan(x * y),
        talvoro.asinh(x) + talvoro.acosh(x + 2) + talvoro.atanh(x / 5),
        talvoro.erf(x * y) + talvoro.erfc(x),
        talvoro.gamma(x + 1),
        talvoro.atan2(y, x),
        talvoro.tan(talvoro.tan(x) / 2) * talvoro.sin(y),
        (x * y) ** p.integer(-2) + x**7,
    ]


@pytest.mark.parametrize("index", range(16))
@pytest.mark.parametrize("point", [(0.7, 1.3), (1.9, -0.4)])
def test_diff_matches_central_differences(index, point):
    p = ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    e = builders(p, x, y)[index]
    env = {"x": point[0], "y": point[1]}
    for var, name in ((x, "x"), (y, "y")):
        d = talvoro.diff(e, var)
        assert close(evaluate(d.value, env), central_difference(e, name, env)), (index, name)


@pytest.mark.parametrize("index", range(16))
def test_grad_gives_the_partials_of_diff(index):
    p = ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    e = builders(p, x, y)[index]
    env = {"x": 0.7, "y": 1.3}
    gx, gy = talvoro.grad(e, [x, y])
    assert close(evaluate(gx, env), evaluate(talvoro.diff(e, x).value, env))
    assert close(evaluate(gy, env), evaluate(talvoro.diff(e, y).value, env))


def test_diff_forward_matches_diff_on_its_six_functions(pool, x, y):
    exprs = [
        talvoro.sin(x) * talvoro.cos(x * y) + talvoro.exp(x) / talvoro.sqrt(x + 2),
        talvoro.log(x * x + 1) * talvoro.atan(x * y),
        (x + y) ** pool.rational(3, 2) * x ** pool.integer(-3),
    ]
    env = {"x": 0.8, "y": 1.1}
    for e in exprs:
        f = talvoro.diff_forward(e, x)
        assert rules(f) == ["diff_forward"]
        assert close(evaluate(f.value, env), central_difference(e, "x", env))


def test_derivative_of_an_antiderivative_is_the_integrand(pool, x):
    # ∫ x·e^x dx = (x - 1)·e^x and ∫ 1/(1 + x²) dx = atan(x)
    f = (x - 1) * talvoro.exp(x)
    g = talvoro.atan(x)
    env = {"x": 0.37}
    assert close(evaluate(talvoro.diff(f, x).value, env), 0.37 * math.exp(0.37))
    assert close(evaluate(talvoro.diff(g, x).value, env), 1 / (1 + 0.37**2))


def _acosh_arguments(p, x):
    """Arguments g(x) of acosh with their mpmath twins."""
    half = p.rational(1, 2)
    return [
        (x, lambda z: z),
        (3 - 2 * x, lambda z: 3 - 2 * z),
        (x * half - 1, lambda z: z / 2 - 1),
        (x**2 - 3, lambda z: z**2 - 3),
        ((2 * x + 1) / (x**2 + 1), lambda z: (2 * z + 1) / (z**2 + 1)),
        (3 * talvoro.sin(x) - 1, lambda z: 3 * mpmath.sin(z) - 1),
        (talvoro.exp(x) - 2, lambda z: mpmath.exp(z) - 2),
    ]


def test_acosh_derivatives_are_those_of_the_principal_branch():
    # acosh z = log(z + √(z − 1)·√(z + 1)), analytic off (−∞, 1]. Its derivative is
    # 1/(√(z − 1)·√(z + 1)), which is −1/√(z² − 1) for z < −1 (acosh z = acosh(−z) + iπ there) and
    # differs from 1/√(z² − 1) at every complex z with Re z < 0. Checked at real points whose
    # argument lies in each of (−∞, −1), (−1, 1) and (1, ∞) (the value along the cut is the one
    # from above, continuous along the real line) and at random complex points, by diff and by
    # grad (the reverse rule).
    p = ExprPool()
    x = p.symbol("x")
    rnd = random.Random(41)
    seen = {"below": 0, "cut": 0, "above": 0, "complex": 0}
    with mpmath.workdps(30):
        for g, gm in _acosh_arguments(p, x):
            e = talvoro.acosh(g)
            derivatives = [talvoro.diff(e, x).value, talvoro.grad(e, [x])[0]]
            points = [mpmath.mpf(rnd.uniform(-4, 4)) for _ in range(40)]
            points += [mpmath.mpc(rnd.uniform(-3, 3), rnd.uniform(-3, 3)) for _ in range(12)]
            for z in points:
                u = gm(z)
                if isinstance(z, mpmath.mpf):
                    if min(abs(u - 1), abs(u + 1)) < 1e-3:
                        continue
                    kind = "below" if u < -1 else ("cut" if u < 1 else "above")
                else:
                    if abs(mpmath.im(u)) < 1e-3 and mpmath.re(u) < 1.001:
                        continue
                    kind = "complex"
                want = mpmath.diff(lambda s: mpmath.acosh(gm(s)), z)
                for d in derivatives:
                    got = mp_value(d, {"x": z})
                    assert abs(got - want) <= 1e-15 * (abs(want) + 1), (str(g), z, got, want)
                seen[kind] += 1
    assert min(seen.values()) >= 10, seen


# ---------------------------------------------------------------- steps

def test_step_names(pool, x, y):
    assert rules(talvoro.diff(x, x)) == ["diff_identity"]
    assert rules(talvoro.diff(y, x)) == ["diff_const"]
    assert rules(talvoro.diff(pool.integer(4), x)) == ["diff_const"]
    assert rules(talvoro.diff(talvoro.sin(x**2), x)) == ["diff_identity", "power_rule", "diff_sin"]
    assert rules(talvoro.diff(talvoro.tan(x), x))[-1] == "diff_primitive_registry"
    assert rules(talvoro.diff(x ** pool.integer(0), x)) == ["power_rule_n0"]
    assert rules(talvoro.diff(x * y, x)) == ["diff_identity", "diff_const", "product_rule"]
    assert rules(talvoro.diff(x + y, x)) == ["diff_identity", "diff_const", "sum_rule"]
    pw = talvoro.piecewise([(pool.lt(x, pool.integer(0)), x * x)], x)
    assert rules(talvoro.diff(pw, x))[-1] == "diff_piecewise"


def test_dense_polynomials_take_the_polynomial_path(pool, x, y):
    r = talvoro.diff(x**3 + 2 * x**2, x)
    assert rules(r) == ["diff_univariate_poly"]
    assert close(evaluate(r.value, {"x": 1.5}), 3 * 1.5**2 + 4 * 1.5)
    dense = pool.add([pool.integer(k + 1) * x**k for k in range(300)])
    r = talvoro.diff(dense, x)
    assert rules(r) == ["diff_univariate_poly"]
    assert close(evaluate(r.value, {"x": 0.5}), sum((k + 1) * k * 0.5 ** (k - 1) for k in range(1, 300)))
    # shapes the power rule handles, sparse powers and other symbols stay on the general path
    assert rules(talvoro.diff(5 * x**3, x)) == ["diff_identity", "power_rule", "diff_const", "product_rule"]
    assert rules(talvoro.diff(x**7, x)) == ["diff_identity", "power_rule"]
    assert "diff_univariate_poly" not in rules(talvoro.diff((x + 1) ** 100000, x))
    assert "diff_univariate_poly" not in rules(talvoro.diff(x**2 + y, x))


@pytest.mark.parametrize("shift", [0, -1])
def test_sums_of_powers_of_a_shifted_variable(pool, x, shift):
    # Σ (k + 1)(x + c)^k for k < 2000. With c = 0 the sum x + 0 is the monomial x and the whole
    # expression a dense polynomial of degree 1999; with c = −1 its expansion would hold a
    # polynomial per term, about two million coefficients of up to 2000 bits, and the rules
    # differentiate term by term instead.
    base = pool.add([x, pool.integer(shift)])
    e = pool.add([pool.integer(k + 1) * base**k for k in range(2000)])
    r = talvoro.diff(e, x)
    assert ("diff_univariate_poly" in rules(r)) == (shift == 0)
    u = 0.5 + shift
    assert close(evaluate(r.value, {"x": 0.5}), sum((k + 1) * k * u ** (k - 1) for k in range(1, 2000)))


def test_a_shared_subexpression_is_differentiated_and_logged_once(pool, x):
    s = talvoro.sin(x)
    r = talvoro.diff(s * s + 3 * s, x)
    assert rules(r).count("diff_sin") == 1


def test_result_records_the_variable_and_the_steps(x):
    r = talvoro.diff(talvoro.sin(x), x)
    assert diff_steps(r)[-1]["before"] == "sin(x)"
    assert diff_steps(r)[-1]["rule"] == "diff_sin"
    assert r.value == talvoro.cos(x)  # 1·cos(x), simplified


def test_piecewise_keeps_its_conditions(pool, x):
    cond = pool.lt(x, pool.integer(1))
    pw = talvoro.piecewise([(cond, x**3)], talvoro.sin(x))
    d = talvoro.diff(pw, x).value.node()
    assert d[0] == "piecewise"
    assert str(d[1][0][0]) == str(cond)


# ---------------------------------------------------------------- refusals

REMEDIATION_001 = "register the function in PrimitiveRegistry, or use diff_forward with a custom rule"
REMEDIATION_002 = ("a power is differentiated only with an integer or rational exponent; write u^v as "
                   "exp(v*log(u)), which differentiates by the chain rule")
REMEDIATION_003 = "register the function in PrimitiveRegistry with diff_forward implemented"
REMEDIATION_004 = "substitute concrete values first; diff_forward requires integer exponents"


def refused(fn, *args):
    with pytest.raises(talvoro.DiffError) as info:
        fn(*args)
    return info.value


@pytest.mark.parametrize("make, text, code, remediation", [
    (lambda p, x, y: talvoro.abs(x), "cannot differentiate unknown function 'abs'", "E-DIFF-001", REMEDIATION_001),
    (lambda p, x, y: talvoro.floor(x) + x, "cannot differentiate unknown function 'floor'", "E-DIFF-001",
     REMEDIATION_001),
    (lambda p, x, y: p.func("mystery", [x]), "cannot differentiate unknown function 'mystery'", "E-DIFF-001",
     REMEDIATION_001),
    (lambda p, x, y: talvoro.trigamma(x), "cannot differentiate unknown function 'trigamma'", "E-DIFF-001",
     REMEDIATION_001),
    (lambda p, x, y: x**y, "cannot differentiate power with non-integer exponent", "E-DIFF-002", REMEDIATION_002),
    (lambda p, x, y: x ** p.float(0.5), "cannot differentiate power with non-integer exponent", "E-DIFF-002",
     REMEDIATION_002),
])
def test_diff_refusals(pool, x, y, make, text, code, remediation):
    err = refused(talvoro.diff, make(pool, x, y), x)
    assert str(err) == f"[{code}] {text}\nRemediation: {remediation}"
    assert err.code == code
    assert err.remediation == remediation


def test_the_rewrite_that_the_power_refusal_advises_differentiates(pool, x):
    # u^v with v depending on x is refused; exp(v*log(u)), as the remediation says, is not, and its
    # derivative is u^v (v' log u + v u'/u): compared with mpmath's numeric derivative of u^v.
    rng = random.Random(5102)
    polys = [(x + 2, lambda z: z + 2), (x * x + 1, lambda z: z * z + 1), (pool.integer(3), lambda z: 3),
             (2 * x + 5, lambda z: 2 * z + 5)]
    exps = [(x, lambda z: z), (talvoro.sin(x), mpmath.sin), (x * x - 1, lambda z: z * z - 1)]
    for _ in range(8):
        (u, mu), (v, mv) = rng.choice(polys), rng.choice(exps)
        with pytest.raises(talvoro.DiffError) as info:
            talvoro.diff(u ** v, x)
        assert info.value.code == "E-DIFF-002"
        d = talvoro.diff(talvoro.exp(v * talvoro.log(u)), x).value
        for _ in range(3):
            z = mpmath.mpf(rng.uniform(0.2, 2.0))
            want = mpmath.diff(lambda t: mu(t) ** mv(t), z)
            got = mp_value(d, {"x": z})
            assert abs(got - want) <= mpmath.mpf(10) ** -20 * (1 + abs(want)), (u, v, z)


@pytest.mark.parametrize("make, text, code", [
    (lambda p, x, y: talvoro.tan(x), "diff_forward: unknown function 'tan'", "E-DIFF-003"),
    (lambda p, x, y: talvoro.sin(talvoro.tan(x)), "diff_forward: unknown function 'tan'", "E-DIFF-003"),
    (lambda p, x, y: talvoro.tan(talvoro.sin(x)), "diff_forward: unknown function 'tan'", "E-DIFF-003"),
    (lambda p, x, y: talvoro.atan2(x, y), "diff_forward: unknown function 'atan2'", "E-DIFF-003"),
    (lambda p, x, y: talvoro.abs(x), "diff_forward: unknown function 'abs'", "E-DIFF-003"),
    (lambda p, x, y: x**y, "diff_forward: non-integer exponent", "E-DIFF-004"),
    (lambda p, x, y: x ** p.float(0.5), "diff_forward: non-integer exponent", "E-DIFF-004"),
])
def test_diff_forward_refusals(pool, x, y, make, text, code):
    err = refused(talvoro.diff_forward, make(pool, x, y), x)
    assert str(err).startswith(f"[{code}] {text}\nRemediation: ")
    assert err.code == code


def test_diff_forward_accepts_rational_exponents(pool, x):
    f = talvoro.diff_forward(x ** pool.rational(1, 2), x)
    assert close(evaluate(f.value, {"x": 4.0}), 0.25)


# ---------------------------------------------------------------- grad: true partials

def test_grad_of_abs_refuses_instead_of_giving_zero(x):
    err = refused(talvoro.grad, talvoro.abs(x), [x])
    assert err.code == "E-DIFF-001"
    assert str(err).startswith("[E-DIFF-001] cannot differentiate unknown function 'abs'")


def test_grad_ignores_a_construct_free_of_the_variables(pool, x, y):
    gx, = talvoro.grad(talvoro.abs(y) * x + talvoro.floor(y), [x])
    assert "abs(y)" in str(gx) or "|y|" in str(gx)


def test_grad_through_registry_and_diff_fallback(pool, x, y):
    # elliptic_e uses the registry's reverse rule; the piecewise and the symbolic power go
    # through diff; both must agree with diff.
    pw = talvoro.piecewise([(pool.lt(x, pool.integer(1)), x * talvoro.sin(y))], x * x)
    e = talvoro.lambert_w(x * y) + pw + talvoro.atan2(y, x)
    env = {"x": 0.6, "y": 0.9}
    gx, gy = talvoro.grad(e, [x, y])
    # lambert_w has no math counterpart: compare through the derivative that diff builds
    FUNCS["lambert_w"] = lambda v: _lambert_w(v)
    try:
        assert close(evaluate(gx, env), evaluate(talvoro.diff(e, x).value, env))
        assert close(evaluate(gy, env), evaluate(talvoro.diff(e, y).value, env))
        assert close(evaluate(gx, env), central_difference(e, "x", env))
    finally:
        del FUNCS["lambert_w"]


def _lambert_w(v):
    w = 0.5
    for _ in range(100):
        w -= (w * math.exp(w) - v) / (math.exp(w) * (w + 1))
    return w


def test_grad_edge_cases(pool, x, y):
    assert talvoro.grad(x * y, []) == []
    gx, gx2, gz = talvoro.grad(x * y, [x, x, pool.symbol("z")])
    assert str(gx) == str(gx2)
    assert str(gz) == "0"
    with pytest.raises(TypeError):
        talvoro.grad(x, "x")


def test_diff_forward_differentiates_piecewise_branches(pool, x):
    pw = talvoro.piecewise([(pool.lt(x, pool.integer(0)), x**3)], talvoro.sin(x))
    f = talvoro.diff_forward(pw, x).value.node()
    assert f[0] == "piecewise"
    env = {"x": -0.5}
    assert close(evaluate(f[1][0][1], env), 3 * 0.25)
    assert close(evaluate(f[2], {"x": 0.5}), math.cos(0.5))


# ---------------------------------------------------------------- argument checks

def test_pools_and_types(pool, x):
    other = ExprPool().symbol("x")
    for fn in (talvoro.diff, talvoro.diff_forward):
        with pytest.raises(talvoro.PoolError):
            fn(x, other)
        with pytest.raises(TypeError):
            fn(talvoro.diff(x, x), x)
        with pytest.raises(TypeError):
            fn(x, 1)
    with pytest.raises(talvoro.PoolError):
        talvoro.grad(x, [other])


def nested(pool, x, depth, wrap):
    e = x
    for _ in range(depth):
        e = wrap(e)
    return e


@pytest.mark.parametrize("wrap", [
    lambda e: talvoro.sin(e),
    lambda e: talvoro.tan(e),  # each level differentiates its argument through the registry
    lambda e: e * e + 1,
])
def test_depth_2048_on_a_default_stack(pool, x, wrap):
    e = nested(pool, x, 1020 if wrap(x).node()[0] == "add" else 2040, wrap)
    results = {}

    def work():
        results["diff"] = talvoro.diff(e, x)
        results["grad"] = talvoro.grad(e, [x])
        try:
            results["fwd"] = talvoro.diff_forward(e, x)
        except talvoro.DiffError:
            results["fwd"] = None

    t = threading.Thread(target=work)
    t.start()
    t.join()
    assert "diff" in results and "grad" in results


def test_depth_limit_of_the_bindings(pool, x):
    deep = nested(pool, x, 2100, talvoro.sin)
    with pytest.raises(talvoro.DepthLimitError):
        talvoro.diff(deep, x)
    with pytest.raises(talvoro.DepthLimitError):
        talvoro.grad(deep, [x])
    # only the expression is guarded, not the variable
    talvoro.diff(x, deep)


# ---------------------------------------------------------------- budget and cancellation

@pytest.fixture
def clean_budget():
    yield
    while talvoro.is_budget_active():
        talvoro.pop_budget()
    talvoro.clear_cancel()


@pytest.mark.parametrize("op", ["diff", "diff_forward", "grad"])
def test_a_budget_stop_is_never_a_diff_error(pool, x, clean_budget, op):
    e = nested(pool, x, 200, lambda v: talvoro.sin(v) * v)
    call = {
        "diff": lambda: talvoro.diff(e, x),
        "diff_forward": lambda: talvoro.diff_forward(e, x),
        "grad": lambda: talvoro.grad(e, [x]),
    }[op]
    talvoro.push_budget(max_steps=50)
    with pytest.raises(talvoro.BudgetExceededError):
        call()
    talvoro.pop_budget()
    talvoro.request_cancel()
    with pytest.raises(talvoro.BudgetExceededError):
        call()
    talvoro.clear_cancel()
    call()


def test_a_stop_inside_a_registry_rule_is_a_budget_error(pool, x, clean_budget):
    # tan's and gamma's rules differentiate their arguments by nested diff calls; whichever
    # checkpoint the step limit falls on, the call succeeds or stops, and never reports the
    # function as unknown
    e = talvoro.tan(talvoro.gamma(talvoro.sin(x) * x))
    outcomes = set()
    for steps in range(40):
        talvoro.push_budget(max_steps=steps)
        try:
            talvoro.diff(e, x)
            outcomes.add("ok")
        except talvoro.BudgetExceededError:
            outcomes.add("stop")
        finally:
            talvoro.pop_budget()
    assert outcomes == {"ok", "stop"}


# ---------------------------------------------------------------- jacobian

def test_jacobian_entries_are_the_partials_in_row_major_order(pool, x, y):
    f = [x * y, x + y, talvoro.sin(x) * talvoro.exp(y)]
    J = talvoro.jacobian(f, [x, y])
    assert J.shape() == (3, 2)
    env = {"x": 0.3, "y": -1.1}
    for i, fi in enumerate(f):
        for j, (v, name) in enumerate(((x, "x"), (y, "y"))):
            assert J.get(i, j) == talvoro.diff(fi, v).value
            assert close(evaluate(J.get(i, j), env), central_difference(fi, name, env))
    one = talvoro.jacobian([x * x], [x])
    assert one.shape() == (1, 1) and one.get(0, 0) == talvoro.diff(x * x, x).value


def test_jacobian_refusals(pool, x, y):
    with pytest.raises(ValueError, match=r"^f_vec and x_vec must be non-empty$"):
        talvoro.jacobian([], [x])
    with pytest.raises(ValueError, match=r"^f_vec and x_vec must be non-empty$"):
        talvoro.jacobian([x], [])
    # A failing derivative anywhere ends the call with the bare message, no code.
    with pytest.raises(ValueError) as info:
        talvoro.jacobian([x * y, pool.func("mystery", [x])], [y, x])
    assert str(info.value) == "cannot differentiate unknown function 'mystery'"
    assert not isinstance(info.value, talvoro.DiffError)
    with pytest.raises(TypeError):
        talvoro.jacobian("xy", [x])
    other = ExprPool().symbol("z")
    with pytest.raises(talvoro.PoolError) as info:
        talvoro.jacobian([x], [other])
    assert info.value.code == "E-POOL-001"


def test_jacobian_stops_under_the_budget(pool, x):
    e = x
    for _ in range(300):
        e = talvoro.sin(e) * x
    talvoro.push_budget(max_steps=10)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            talvoro.jacobian([e, e * e], [x])
        assert info.value.code == "E-BUDGET-002"
    finally:
        talvoro.pop_budget()


@pytest.mark.parametrize("make", [
    lambda p, pi, x: p.func("zeta", [p.integer(3)]),
    lambda p, pi, x: p.func("f", [p.integer(2), pi]),
    lambda p, pi, x: talvoro.elliptic_pi(p.rational(1, 2), pi / 4, p.rational(1, 2)),
    lambda p, pi, x: talvoro.trigamma(p.rational(1, 3)),
    lambda p, pi, x: talvoro.floor(pi),
    lambda p, pi, x: p.integer(2) ** p.symbol("y"),
    lambda p, pi, x: talvoro.abs(p.func("g", [p.symbol("y")])),
])
def test_a_function_or_power_free_of_the_variable_has_derivative_zero(make):
    # d/dx (x·U + U) = U for U free of x, whatever function it holds: ζ(3), f(2, π), ψ′(1/3) and
    # floor(π) were refused as unknown functions, 2^y as a power with a non-integer exponent, and
    # Π(1/2; π/4 | 1/2) gave 0·0⁻¹ (its chain rule divides by n − m, which is 0 here).
    p = ExprPool()
    x, pi = p.symbol("x"), p.symbol("pi", talvoro.Domain.Real)
    U = make(p, pi, x)
    r = talvoro.diff(x * U + U, x)
    assert talvoro.simplify(r.value - U).value == p.integer(0), str(r.value)
    assert "diff_const" in [s["rule"] for s in r.steps]
    # The same functions of x are refused as before where there is no rule.
    with pytest.raises(talvoro.DiffError):
        talvoro.diff(p.func("zeta", [x]) + U, x)
