"""The simplification functions: exact results built in the same pool, derivation texts, side
conditions, depth refusals, assumption contexts, user rules and pattern matching, and the value of
random expressions kept by every entry (checked numerically at random points)."""
import cmath
import math
import random
import threading
import time

import pytest

import budgets
import talvoro
from stopwatch import Stopwatch
from talvoro import ExprPool


# ---------------------------------------------------------------- a complex evaluator for the checks

FUNCS = {
    "sin": cmath.sin, "cos": cmath.cos, "exp": cmath.exp, "log": cmath.log, "sqrt": cmath.sqrt,
    "tan": cmath.tan, "sinh": cmath.sinh, "cosh": cmath.cosh, "tanh": cmath.tanh, "atan": cmath.atan,
    "abs": abs,
}


def value(e, env):
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        if node[1] in env:
            return env[node[1]]
        return {"pi": math.pi, "I": 1j, "ImagUnit": 1j}[node[1]]
    if tag == "integer":
        return complex(int(node[1]))
    if tag == "rational":
        return complex(int(node[1]) / int(node[2]))
    if tag == "float":
        return complex(float(node[1]))
    if tag == "add":
        return sum((value(a, env) for a in node[1]), 0j)
    if tag == "mul":
        v = 1 + 0j
        for a in node[1]:
            v *= value(a, env)
        return v
    if tag == "pow":
        b, x = value(node[1], env), value(node[2], env)
        if x.imag == 0 and x.real == int(x.real):
            return b ** int(x.real)
        return b ** x
    if tag == "func":
        return complex(FUNCS[node[1]](*(value(a, env) for a in node[2])))
    raise AssertionError(f"no value for {node}")


def close(a, b, tol=1e-9):
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def rules(r):
    return [s["rule"] for s in r.steps]


# ---------------------------------------------------------------- exact results

def test_default_rules_table(pool):
    p = pool
    x, y = p.symbol("x"), p.symbol("y")
    q = p.symbol("q", "positive")
    i = p.integer
    I = p.symbol("I", "complex")
    cases = [
        (i(2) + i(3) + x, x + 5),
        (p.rational(1, 2) + p.rational(1, 2) + x, x + 1),
        (2 * x + 3 * x, 5 * x),
        (x + x, 2 * x),
        (x - x, i(0)),
        (x * x * y, x**2 * y),
        (x**2 * x ** i(-2) * y, y),
        (I * I, i(-1)),
        (I ** i(5), I),
        (p.rational(2, 3) ** i(-2), p.rational(9, 4)),
        ((x**2) ** 3, x**6),
        (((-1) * x) ** 2, x**2),
        (talvoro.sqrt(i(16)), i(4)),
        (talvoro.exp(i(0)) + talvoro.log(i(1)), i(1)),
        (talvoro.sqrt(q**2), q),
        (talvoro.sqrt(x**4), x**2),
        ((-1) * (x + 2 * y), (-1) * x + (-2) * y),
    ]
    for expr, expected in cases:
        assert talvoro.simplify(expr).value == expected, str(expr)
        assert talvoro.collect_like_terms(expr).value == expected, str(expr)


def test_derivation_text_and_side_conditions(pool, x):
    r = talvoro.simplify(x ** pool.integer(0) + pool.integer(0))
    assert r.value == pool.integer(1)
    assert r.derivation.splitlines()[0] == "step 1: pow_zero applied to x^0 → 1  [x ≠ 0]"
    q = pool.symbol("q", "positive")
    r = talvoro.simplify(talvoro.sqrt(q**2))
    assert r.derivation == "step 1: sqrt_of_even_power applied to sqrt(q^2) → q  [q ∈ NonNegative]"
    assert r.steps[0]["side_conditions"] == ["q ∈ NonNegative"]


def test_cancelled_factors_record_that_the_base_is_not_zero(pool, x, y):
    r = talvoro.simplify(x * y * x ** pool.integer(-1))
    assert r.value == y
    step = next(s for s in r.steps if s["rule"] == "collect_mul_factors")
    assert step["side_conditions"] == ["x ≠ 0"]


def test_infinities_are_not_cancelled(pool, x):
    inf = pool.symbol("∞", "positive")
    assert talvoro.simplify(inf + inf).value == 2 * inf
    e = inf + (-1) * inf + 2 * x + 3 * x
    assert talvoro.simplify(e).value == inf + (-1) * inf + 5 * x


def test_noncommutative_products_keep_their_order(pool):
    a, b = pool.symbol("A", commutative=False), pool.symbol("B", commutative=False)
    assert talvoro.simplify(a * a * b * a).value == a**2 * b * a
    # exp(A)·exp(B) = exp(A + B) only when A and B commute
    e = talvoro.exp(a) * talvoro.exp(b)
    assert talvoro.simplify_log_exp(e).value == e


def test_pauli_and_clifford_tables(pool):
    sx, sy, sz = (pool.symbol(n, "complex", commutative=False) for n in ("sx", "sy", "sz"))
    iu = pool.symbol("ImagUnit", "complex")
    table = [
        (sx * sy, iu * sz), (sy * sz, iu * sx), (sz * sx, iu * sy),
        (sy * sx, pool.mul([pool.integer(-1), iu, sz])), (sx * sz, pool.mul([pool.integer(-1), iu, sy])),
        (sx * sx, pool.integer(1)), (sz * sz, pool.integer(1)),
    ]
    for expr, expected in table:
        assert talvoro.simplify_pauli(expr).value == expected, str(expr)
    e1, e2 = (pool.symbol(n, commutative=False) for n in ("cliff_e1", "cliff_e2"))
    assert talvoro.simplify_clifford_orthogonal(e1 * e2).value == pool.mul([pool.integer(-1), e2, e1])
    assert talvoro.simplify_clifford_orthogonal(e2 * e1).value == e2 * e1
    assert talvoro.simplify_clifford_orthogonal(e1 * e1).value == pool.integer(1)


def test_trig_rules(pool, x, y):
    s, c = talvoro.sin, talvoro.cos
    assert talvoro.simplify_trig(s(x) ** 2 + c(x) ** 2 + 2).value == pool.integer(3)
    assert talvoro.simplify_trig(2 * s(x) * c(x)).value == s(2 * x)
    assert talvoro.simplify_trig(s(-x)).value == -s(x)
    assert talvoro.simplify_trig(c(-x)).value == c(x)
    ch, sh = talvoro.cosh, talvoro.sinh
    assert talvoro.simplify_trig(ch(x) ** 2 - sh(x) ** 2).value == pool.integer(1)
    assert talvoro.simplify_trig(s(x) * c(y) - c(x) * s(y)).value == s(x - y)
    e = s(x) ** 2 * s(y) ** 2 + s(x) ** 2 * c(y) ** 2
    assert talvoro.simplify_trig_normal_form(e).value == s(x) ** 2


def test_rotation_matrix_is_orthogonal_in_the_normal_form(pool):
    a, b = pool.symbol("a"), pool.symbol("b")
    s, c = talvoro.sin, talvoro.cos
    rows = [[c(a) * c(b), -s(a), c(a) * s(b)], [s(a) * c(b), c(a), s(a) * s(b)], [-s(b), pool.integer(0), c(b)]]
    for i in range(3):
        for j in range(3):
            entry = sum((rows[k][i] * rows[k][j] for k in range(3)), pool.integer(0)) - (1 if i == j else 0)
            assert talvoro.simplify_trig_normal_form(entry).value == pool.integer(0), (i, j)


def exact_value(e, env):
    """The exact value of a rational expression at rational values of its symbols."""
    from fractions import Fraction
    node = e.node()
    tag = node[0]
    if tag == "symbol":
        return env[node[1]]
    if tag == "integer":
        return Fraction(int(node[1]))
    if tag == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if tag == "add":
        return sum((exact_value(a, env) for a in node[1]), Fraction(0))
    if tag == "mul":
        v = Fraction(1)
        for a in node[1]:
            v *= exact_value(a, env)
        return v
    if tag == "pow":
        return exact_value(node[1], env) ** int(node[2].node()[1])
    raise AssertionError(f"no exact value for {node}")


def test_sums_with_large_coefficients_collect_exactly(pool, x, y):
    # Thousands of terms over a few keys, each with one large number among its factors (an integer
    # of hundreds to thousands of bits, a rational, a term that is the number alone), beside machine
    # integers whose product overflows: the collected sum has the value of the sum, at several
    # rational points, and a key whose coefficients cancel is gone.
    from fractions import Fraction
    p = pool
    rng = random.Random(7)
    keys = [p.integer(1), x, y, x * y, x**2 * y**3]

    def coefficient(kind):
        sign = rng.choice([-1, 1])
        if kind == "big":
            return p.integer(sign * (rng.getrandbits(rng.choice([70, 300, 3000])) | 1))
        if kind == "rational":
            return p.rational(sign * rng.getrandbits(200) | 1, rng.randint(2, 40))
        return p.integer(sign * rng.randint(1, 2**40))

    cases = []
    for kinds in (["big"], ["rational"], ["big", "rational", "small"], ["small"]):
        terms = []
        for _ in range(3000):
            key = rng.choice(keys)
            c = coefficient(rng.choice(kinds))
            if rng.random() < 0.2:  # two machine factors whose product overflows
                terms.append(p.mul([p.integer(rng.randint(2**40, 2**50)), p.integer(rng.randint(2**40, 2**50)), key]))
            else:
                terms.append(p.mul([c, key]))
        cases.append(terms)
    # every coefficient of x·y cancels against one written the other way round
    big = p.integer(3**2000)
    cases.append([p.mul([big, x, y]), p.mul([p.integer(-(3**2000)), y, x]), p.mul([p.rational(5**300, 7), x]), x])
    for terms in cases:
        e = p.add(terms)
        r = talvoro.collect_like_terms(e).value
        assert len(r.node()[1]) <= len(keys) if r.node()[0] == "add" else True
        for _ in range(3):
            env = {"x": Fraction(rng.randint(-9, 9), rng.randint(1, 9)), "y": Fraction(rng.randint(-9, 9), rng.randint(1, 9))}
            assert exact_value(r, env) == exact_value(e, env)
    last = talvoro.collect_like_terms(p.add(cases[-1])).value
    assert exact_value(last, {"x": Fraction(1), "y": Fraction(0)}) == Fraction(5**300, 7) + 1
    assert "y" not in str(last)


def test_expansion(pool, x, y):
    r = talvoro.simplify_expanded((x + 1) * (x - 1))
    assert r.value == pool.add([x**2, pool.integer(-1)])
    r = talvoro.simplify_expanded((x + y) ** 13)
    assert "expand_pow_limit_reached" in rules(r)


def test_log_exp(pool, x):
    z = pool.symbol("z", "complex")
    assert talvoro.simplify_log_exp(talvoro.log(talvoro.exp(x))).value == x
    assert talvoro.simplify_log_exp(talvoro.log(talvoro.exp(z))).value == talvoro.log(talvoro.exp(z))
    assert talvoro.simplify_log_exp(talvoro.exp(x) ** 2).value == talvoro.exp(2 * x)
    # branch-cut identities only under facts
    a = talvoro.Assumptions(pool)
    a.refine(pool.gt(x, pool.integer(0)))
    y = pool.symbol("y")
    a.refine(pool.gt(y, pool.integer(0)))
    assert talvoro.simplify_log_exp(talvoro.log(x * y), a).value == talvoro.log(x) + talvoro.log(y)
    assert talvoro.simplify_log_exp(talvoro.log(x * y)).value == talvoro.log(x * y)


def test_log_of_pow_needs_a_real_exponent(pool):
    q = pool.symbol("q", "positive")
    z = pool.symbol("z", "complex")
    assert talvoro.simplify(talvoro.log(q**z)).value == talvoro.log(q**z)
    assert talvoro.simplify(talvoro.log(q ** pool.symbol("r"))).value == pool.symbol("r") * talvoro.log(q)


# ---------------------------------------------------------------- assumptions

def test_assumptions(pool, x):
    a = talvoro.Assumptions(pool)
    a.refine(pool.gt(x, pool.integer(0)))
    a.refine(pool.gt(x, pool.integer(0)))
    assert a.predicates == [pool.gt(x, pool.integer(0))] * 2
    assert a.is_positive(x) and not a.is_positive(x + 1)
    with pytest.raises(talvoro.AssumptionError) as err:
        a.refine(pool.lt(x, pool.integer(0)))
    assert str(err.value).startswith("[E-SIMPLIFY-001] assumption contradicts the current context")
    assert len(a.predicates) == 2
    assert a.simplify(talvoro.sqrt(x**2)).value == x
    assert talvoro.simplify(talvoro.sqrt(x**2)).value == talvoro.sqrt(x**2)
    b = talvoro.Assumptions(pool)
    b.refine(pool.pred_ne(x, pool.integer(0)))
    assert not b.is_positive(x)
    assert b.simplify(x ** pool.integer(0)).value == pool.integer(1)
    b.refine(pool.ge(x, pool.integer(0)))  # undecided conjunctions are accepted


def test_assumptions_of_another_pool(pool, x):
    other = ExprPool()
    a = talvoro.Assumptions(other)
    msg = ("[E-POOL-001] expressions belong to different ExprPool instances; combine only symbols and values "
           "created from the same pool")
    with pytest.raises(talvoro.PoolError) as err:
        a.simplify(x)
    assert str(err.value) == msg
    with pytest.raises(talvoro.PoolError) as err:
        talvoro.simplify_log_exp(x, a)
    assert str(err.value) == msg
    with pytest.raises(TypeError):
        talvoro.simplify_log_exp(x, 3)


# ---------------------------------------------------------------- depth guards

def chain(pool, sym, n):
    e = sym
    for _ in range(n):
        e = talvoro.sin(e)
    return e


def test_depth_guards(pool):
    deep_real = chain(pool, pool.symbol("x"), 3000)
    assert talvoro.simplify(deep_real).value == deep_real
    deep_positive = chain(pool, pool.symbol("q", "positive"), 3000)
    with pytest.raises(talvoro.DepthLimitError) as err:
        talvoro.simplify(deep_positive)
    assert "E-DEPTH-001" in str(err.value)
    with pytest.raises(talvoro.DepthLimitError):
        talvoro.simplify_log_exp(deep_real)
    with pytest.raises(talvoro.DepthLimitError):
        talvoro.Assumptions(pool).simplify(deep_real)
    exactly = chain(pool, pool.symbol("q", "positive"), 2047)
    talvoro.simplify(exactly)
    talvoro.simplify_log_exp(exactly)


def test_deep_expressions_simplify_on_large_stacks(pool, x):
    e = x
    for k in range(5000):
        e = talvoro.sin(e + 0) if k % 2 else talvoro.cos(e * 1)
    r = talvoro.simplify(e)
    expected = x
    for k in range(5000):
        expected = talvoro.sin(expected) if k % 2 else talvoro.cos(expected)
    assert r.value == expected
    assert talvoro.simplify_redex(e).value == expected


# ---------------------------------------------------------------- user rules and patterns

def test_user_rules(pool):
    a, b, c = pool.symbol("a"), pool.symbol("b"), pool.symbol("c")
    A, B, C, D = (pool.symbol(n) for n in "ABCD")
    rule = talvoro.make_rule(a * b + a * c, a * (b + c))
    r = talvoro.simplify_with(A * B + A * C, [rule])
    assert r.value == A * (B + C)
    assert set(rules(r)) == {"pattern_rule"}
    assert talvoro.simplify_with(A * B + A * C + D, [rule]).value == A * B + A * C + D
    assert rules(talvoro.simplify_with(A * B + A * C, [])) == []
    # a rule reproducing its input never fires; rules undoing each other stop
    assert rules(talvoro.simplify_with(A, [talvoro.make_rule(a, a)])) == []
    swap = [talvoro.make_rule(talvoro.sin(a), talvoro.cos(a)), talvoro.make_rule(talvoro.cos(a), talvoro.sin(a))]
    talvoro.simplify_with(talvoro.sin(A), swap)
    with pytest.raises(TypeError):
        talvoro.simplify_with(A, "rules")
    with pytest.raises(TypeError):
        talvoro.simplify_with(A, [1])
    with pytest.raises(talvoro.PoolError):
        talvoro.make_rule(a, ExprPool().symbol("a"))
    with pytest.raises(talvoro.PoolError):
        talvoro.simplify_with(ExprPool().symbol("A"), [rule])


def test_match_pattern(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    A, B, C = (pool.symbol(n) for n in "ABC")
    m = talvoro.match_pattern(x + y, A + B + C)
    assert m == [{"x": A, "y": B + C}]
    assert talvoro.match_pattern(x + x, A + B) == []
    assert talvoro.match_pattern(x + x, pool.add([A, A])) == [{"x": A}]
    whole = talvoro.sin(A) * 2
    found = [d["x"] for d in talvoro.match_pattern(x, whole)]
    first, second = whole.node()[1]
    expected = [whole] + ([first, A, second] if first == talvoro.sin(A) else [first, second, A])
    assert found == expected
    assert talvoro.match_pattern(x, x * y, wildcards=False) == [{}]
    assert talvoro.match_pattern(x, A * B, wildcards=False) == []
    # placements: x·y against 2·z binds in stored order
    m = talvoro.match_pattern(x * y, 2 * A)
    assert len(m) == 1 and set(m[0].values()) == {pool.integer(2), A}


def test_match_pattern_does_not_depend_on_operand_order(pool):
    """a·b + a·c matches x·z + y·z with a = z although the first placement tried (a·b against x·z)
    binds a = x first: a choice inside one operand must be revisited when a later one disagrees.
    Each match, substituted into the pattern, gives the expression back."""
    a, b, c, d = (pool.symbol(n) for n in "abcd")
    X, Y, Z, W = (pool.symbol(n) for n in "XYZW")
    cases = [(a * b + a * c, [X * Z + Y * Z, X * Y + Z * Y, Z * X + Z * Y]),
             (a * b * c + a * d, [X * Y * Z + W * Z, W * Z + X * Y * Z]),
             (talvoro.sin(a) * b + a * c, [talvoro.sin(Y) * X + Z * Y]),
             (a ** b + a * c, [Z ** W + X * Z, X * Z + Z ** W])]
    for pattern, exprs in cases:
        for expr in exprs:
            found = talvoro.match_pattern(pattern, expr)
            assert len(found) == 1, (str(pattern), str(expr))
            m = found[0]
            assert talvoro.subs(pattern, {pool.symbol(k): v for k, v in m.items()}) == expr


def test_match_pattern_stops_with_the_budget(pool):
    terms = [pool.symbol(f"T{i}") for i in range(9)]
    pattern_terms = [pool.symbol(f"p{i}") for i in range(8)]
    # the last term can never match: every placement of the others is tried before giving up
    pattern = sum(pattern_terms, pool.integer(0)) + talvoro.sin(pool.symbol("w"))
    expr = sum(terms, pool.integer(0))
    talvoro.push_budget(max_steps=1000)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            talvoro.match_pattern(pattern, expr)
    finally:
        talvoro.pop_budget()


# ---------------------------------------------------------------- strategies and stops

def test_parallel_entries_and_strategy(pool):
    xs = [pool.symbol(f"x{i}") for i in range(100)]
    wide = sum((2 * v + 3 * v for v in xs), pool.integer(0))
    expected = talvoro.simplify(wide).value
    for f in (talvoro.simplify_par, talvoro.simplify_redex, talvoro.simplify_auto):
        assert f(wide).value == expected
    assert talvoro.simplify_strategy(wide) in ("fork_join", "level_scheduled")
    assert talvoro.simplify_strategy(chain(pool, xs[0], 50)) == "level_scheduled"
    # the log of the level-scheduled strategy does not depend on the run
    assert talvoro.simplify_redex(wide).derivation == talvoro.simplify_redex(wide).derivation


def test_a_budget_stop_returns_the_value_reached(pool):
    xs = [pool.symbol(f"x{i}") for i in range(50)]
    e = sum((v * v + v * 0 for v in xs), pool.integer(0))
    talvoro.push_budget(max_steps=3)
    try:
        r = talvoro.simplify(e)
    finally:
        talvoro.pop_budget()
    assert isinstance(r, talvoro.DerivedResult)
    env = {f"x{i}": complex(0.1 * i + 0.3) for i in range(50)}
    assert close(value(r.value, env), value(e, env))


def test_cancellation_returns_the_input(pool, x):
    talvoro.request_cancel()
    try:
        r = talvoro.simplify(2 * x + 3 * x)
    finally:
        talvoro.clear_cancel()
    assert r.value == 2 * x + 3 * x and rules(r) == []


@pytest.mark.serial
def test_simplification_lets_other_threads_run(pool):
    xs = [pool.symbol(f"x{i}") for i in range(200)]
    e = sum(((v + 1) ** 4 for v in xs), pool.integer(0))
    ticks = []
    stop = threading.Event()

    def other():
        while not stop.is_set():
            ticks.append(1)

    t = threading.Thread(target=other)
    t.start()
    try:
        talvoro.simplify_expanded(e)
    finally:
        stop.set()
        t.join()
    assert ticks


# ---------------------------------------------------------------- context(simplify=True)

def test_context_simplify(pool, x):
    with talvoro.context(simplify=True):
        r = talvoro.diff(x * x * x, x)
    assert r.value == 3 * x**2
    dr = talvoro.simplify(2 * x + 3 * x)
    again = talvoro._derived_result_context_simplify(dr)
    assert again.value == dr.value and again.derivation == dr.derivation and again is not dr
    with pytest.raises(TypeError):
        talvoro._derived_result_context_simplify(x)


def test_context_simplify_appends_its_steps(pool, x):
    with talvoro.context(simplify=True):
        inner = talvoro.simplify_trig(talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2 + x + x)
    names = rules(inner)
    assert "context_simplify" in names
    assert names.index("sin_sq_plus_cos_sq") < names.index("context_simplify")
    assert inner.value == 1 + 2 * x


def test_bad_arguments(pool, x):
    with pytest.raises(TypeError):
        talvoro.simplify(talvoro.simplify(x))
    with pytest.raises(TypeError):
        talvoro.simplify(3)
    with pytest.raises(TypeError):
        talvoro.match_pattern(x, x, wildcards=1)


# ---------------------------------------------------------------- random expressions keep their value

ENTRIES = [
    talvoro.simplify, talvoro.simplify_par, talvoro.simplify_redex, talvoro.simplify_auto,
    talvoro.collect_like_terms, talvoro.simplify_expanded, talvoro.simplify_trig,
    talvoro.simplify_trig_normal_form, talvoro.simplify_log_exp,
]


def random_expr(rng, pool, syms, depth):
    if depth == 0 or rng.random() < 0.2:
        r = rng.random()
        if r < 0.5:
            return rng.choice(syms)
        if r < 0.8:
            return pool.integer(rng.randint(-3, 4))
        return pool.rational(rng.randint(-3, 3), rng.randint(2, 4))
    k = rng.randrange(6)
    if k == 0:
        return random_expr(rng, pool, syms, depth - 1) + random_expr(rng, pool, syms, depth - 1)
    if k == 1:
        return random_expr(rng, pool, syms, depth - 1) * random_expr(rng, pool, syms, depth - 1)
    if k == 2:
        return random_expr(rng, pool, syms, depth - 1) ** pool.integer(rng.randint(0, 3))
    if k == 3:
        return getattr(talvoro, rng.choice(["sin", "cos", "exp"]))(random_expr(rng, pool, syms, depth - 1))
    if k == 4:
        return (random_expr(rng, pool, syms, depth - 1) + 1) ** 2
    return random_expr(rng, pool, syms, depth - 1) - random_expr(rng, pool, syms, depth - 1)


@pytest.mark.parametrize("seed", range(12))
def test_random_expressions_keep_their_value(seed):
    rng = random.Random(seed)
    pool = ExprPool()
    syms = [pool.symbol("x"), pool.symbol("y"), pool.symbol("q", "positive")]
    for _ in range(8):
        e = random_expr(rng, pool, syms, 4)
        env = {"x": complex(rng.uniform(0.2, 1.3)), "y": complex(rng.uniform(-1.2, -0.2)),
               "q": complex(rng.uniform(0.3, 1.7))}
        want = value(e, env)
        plain = talvoro.simplify(e).value
        for f in ENTRIES:
            got = f(e).value
            assert close(value(got, env), want, 1e-7), (f.__name__, str(e), str(got))
        assert talvoro.simplify_par(e).value == plain
        assert talvoro.simplify_redex(e).value == plain


# ---------------------------------------------------------------- the expansion pre-pass

def expand_steps(r):
    return [(str(s["before"]), str(s["after"])) for s in r.steps if s["rule"] == "expand_polynomial"]


def test_expansion_prepass(pool, x, y):
    one = pool.integer(1)
    r = talvoro.simplify_expanded(2 * (x + 1))
    assert expand_steps(r) == [(str(2 * (x + 1)), str(r.value))]
    assert r.value == pool.add([2 * x, pool.integer(2)])
    assert expand_steps(talvoro.simplify_expanded(x * y + pool.symbol("z"))) == []
    e = (x + 1) ** 2 + talvoro.sin((y + 1) ** 2)
    assert len(expand_steps(talvoro.simplify_expanded(e))) == 2
    # refused by the pre-pass, left to the rules
    assert expand_steps(talvoro.simplify_expanded((x + y) ** 13)) == []
    assert expand_steps(talvoro.simplify_expanded(((x + 1) ** 2 + 1) ** 5)) == []
    assert len(expand_steps(talvoro.simplify_expanded((x + 1) ** 5))) == 1
    five = pool.mul([x + 1] * 5)
    assert expand_steps(talvoro.simplify_expanded(five)) == []
    mixed = pool.mul([x] * 5 + [x + 1] * 4)
    assert len(expand_steps(talvoro.simplify_expanded(mixed))) == 1
    half = pool.rational(1, 2) * x + pool.rational(1, 3)
    assert talvoro.simplify_expanded(half ** 2).value == pool.add(
        [pool.rational(1, 9), pool.rational(1, 3) * x, pool.rational(1, 4) * x ** 2])
    # a product with the imaginary unit is left to the rules, whose result is the same value
    i = pool.symbol("I", "complex")
    assert expand_steps(talvoro.simplify_expanded(i * (x + 1))) == []


def test_expansion_prepass_depth_limit(pool, x):
    e = (x + 1) ** 2  # depth 3
    for _ in range(253):
        e = talvoro.sin(e)
    assert len(expand_steps(talvoro.simplify_expanded(e))) == 1
    assert expand_steps(talvoro.simplify_expanded(talvoro.sin(e))) == []


def test_expansion_values(pool):
    a, b, c = (pool.symbol(n) for n in "abc")
    e = pool.integer(1)
    for k in range(1, 4):
        e = e * (pool.add([a, b, c, pool.integer(k)])) ** 3
    r = talvoro.simplify_expanded(e)
    assert r.value.node()[0] == "add"
    rng = random.Random(5)
    for _ in range(3):
        env = {n: complex(rng.uniform(-2, 2)) for n in "abc"}
        assert close(value(r.value, env), value(e, env))


def test_user_rules_deeper_than_the_limit_are_refused(pool):
    a = pool.symbol("a")
    deep = chain(pool, a, 2100)
    with pytest.raises(talvoro.DepthLimitError):
        talvoro.simplify_with(pool.symbol("A"), [talvoro.make_rule(deep, a)])


def test_level_scheduled_log_is_fixed_under_parallel_load():
    # The conditional rewrites that the domain facts allow come last; their steps must follow the
    # expression, not the iteration order of a hash table, in every pool and every thread.
    from concurrent.futures import ThreadPoolExecutor

    def derivation(_):
        pool = talvoro.ExprPool()
        q = pool.symbol("q", talvoro.Domain.Positive)
        r = pool.symbol("r", talvoro.Domain.Positive)
        x = pool.symbol("x")
        e = talvoro.log(q * r) + talvoro.abs(q) + x - x + pool.integer(2) * pool.integer(3)
        res = talvoro.simplify_redex(e)
        # The value: log q + log r + q + 6, checked at a point.
        val = talvoro.evaluate(res.value, {q: 2.0, r: 3.0}, mode="f64").value
        assert val == pytest.approx(math.log(6.0) + 2.0 + 6.0)
        return str(res.derivation)

    with ThreadPoolExecutor(max_workers=6) as ex:
        logs = list(ex.map(derivation, range(120)))
    assert "abs_of_positive" in logs[0] and "log_of_product_positive" in logs[0]
    assert len(set(logs)) == 1


def horner_chain(pool, x, n):
    e = pool.integer(1)
    for k in range(n):
        e = e * x + pool.integer(k + 2)
    return e


@pytest.mark.parametrize("stop", ["wall", "cancel"])
def test_expansion_of_a_long_horner_chain_stops(pool, x, clean_budget_state, stop):
    """Multiplying out a 1000-step Horner chain is far too much work: a wall budget or a
    cancellation from another thread ends the run with an equal expression."""
    e = horner_chain(pool, x, 1000)
    out = []

    def run():
        if stop == "wall":
            budgets.push_budget(wall_ms=200)
        try:
            out.append(talvoro.simplify_expanded(e))
        finally:
            if stop == "wall":
                talvoro.pop_budget()

    th = threading.Thread(target=run)
    th.start()
    if stop == "cancel":
        time.sleep(budgets.scaled(200) / 1000)
        talvoro.request_cancel()
    th.join(60)
    talvoro.clear_cancel()
    assert not th.is_alive() and len(out) == 1
    for point in (0.5, -0.75):
        assert close(talvoro.eval_expr(out[0], {x: point}), talvoro.eval_expr(e, {x: point}))


def simplified_past_the_budget(make, budget_ms, tries=3):
    """simplify(e) of e = make(pool) in a fresh pool, under a wall budget that runs out before
    the call returns. simplify answers a stop with the value reached, so a call that returned
    before its budget had passed was faster on this machine than the test's size assumed: it runs
    again, made afresh, under a fifth of its own time (not scaled), up to `tries` runs. The pool,
    e, the result, the busy seconds and the budget (ms, as pushed) of the run that used its
    budget up."""
    budget = budgets.scaled(budget_ms)
    times = []
    for _ in range(tries):
        pool = ExprPool()
        e = make(pool)
        watch = Stopwatch()
        talvoro.push_budget(wall_ms=budget)
        try:
            r = talvoro.simplify(e)
        finally:
            wall, busy = watch.wall(), watch.busy()
            talvoro.pop_budget()
        if wall >= budget / 1000:
            return pool, e, r, busy, budget
        times.append(busy)
        budget = budgets.MEASURED_SHARE * 1000 * min(times)
    raise AssertionError(f"simplify returned before every budget it was given: {times}")


@pytest.mark.serial
@pytest.mark.parametrize("shape", ["dense polynomial", "sines"])
def test_a_pass_over_a_large_sum_stops_at_its_wall_budget(clean_budget_state, shape):
    """Hundreds of thousands of terms on which no rule fires: the pass makes no rewrite, and
    each node still polls the clock, so the run ends within twice its 50 ms budget plus 100 ms
    with an expression equal to the input."""
    def make(pool):
        rng = random.Random(7)
        x = pool.symbol("x")
        if shape == "dense polynomial":
            return pool.add([pool.integer(rng.randint(-2**64, 2**64)) * x**k for k in range(200000)])
        return pool.add([pool.integer(rng.randint(-2**64, 2**64)) * talvoro.sin(x + k) for k in range(100000)])

    pool, e, r, busy, budget = simplified_past_the_budget(make, 50)
    assert busy < budgets.stop_bound(budget), (busy, budget)
    x = pool.symbol("x")
    for point in (0.5, -0.75):
        assert close(talvoro.eval_expr(r.value, {x: point}), talvoro.eval_expr(e, {x: point}))
