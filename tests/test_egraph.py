"""Simplification by equality saturation: EgraphConfig, simplify_egraph and simplify_egraph_with."""
import math
import threading

import pytest

import talvoro
from talvoro import EgraphConfig, ExprPool, simplify_egraph, simplify_egraph_with


def f64(e, env):
    return talvoro.evaluate(e, env, mode="f64").value


def same_function(a, b, x, points=(0.3, 0.7, 1.9, -2.2)):
    return all(math.isclose(f64(a, {x: t}), f64(b, {x: t}), rel_tol=1e-12, abs_tol=1e-12) for t in points)


def steps(r):
    return [s["rule"] for s in r.steps]


# ---------------------------------------------------------------- EgraphConfig

def test_config_defaults_positions_and_properties():
    c = EgraphConfig()
    assert (c.shrink_iters, c.explore_iters, c.const_fold_iters) == (5, 3, 3)
    assert c.node_limit is None and c.iter_limit is None
    assert c.include_trig_rules is True and c.include_log_exp_rules is True and c.disjoint_schedule is True
    c = EgraphConfig(7)
    assert c.shrink_iters == 7 and c.explore_iters == 3
    c = EgraphConfig(1, 2, 3, 10, None, False, False, False)
    assert (c.shrink_iters, c.explore_iters, c.const_fold_iters, c.node_limit, c.iter_limit) == (1, 2, 3, 10, None)
    assert (c.include_trig_rules, c.include_log_exp_rules, c.disjoint_schedule) == (False, False, False)
    assert EgraphConfig(node_limit=2**64 - 1).node_limit == 2**64 - 1
    assert EgraphConfig(iter_limit=True).iter_limit == 1
    with pytest.raises(AttributeError):
        c.shrink_iters = 4
    assert "configuration for the e-graph simplifier" in EgraphConfig.__doc__
    assert EgraphConfig.__text_signature__.startswith("(shrink_iters=..., explore_iters=..., const_fold_iters=...")


@pytest.mark.parametrize("name", ["shrink_iters", "explore_iters", "const_fold_iters", "node_limit", "iter_limit"])
@pytest.mark.parametrize("value", [-1, 2**64, -(2**70)])
def test_config_counts_out_of_range(name, value):
    with pytest.raises(ValueError) as err:
        EgraphConfig(**{name: value})
    assert str(err.value) == f"argument must be a non-negative integer that fits in 64 bits (got {value})"


def test_config_type_errors():
    for kwargs in ({"shrink_iters": 1.5}, {"explore_iters": None}, {"node_limit": "3"},
                   {"include_trig_rules": 1}, {"disjoint_schedule": None}):
        name = next(iter(kwargs))
        with pytest.raises(TypeError, match=name):
            EgraphConfig(**kwargs)
    with pytest.raises(TypeError):
        EgraphConfig(1, 2, 3, 4, 5, True, True, True, True)
    with pytest.raises(TypeError):
        EgraphConfig(shrink=1)


def test_with_refuses_other_configs(pool, x):
    for bad in (None, 3, {"shrink_iters": 1}):
        with pytest.raises(TypeError, match="config"):
            simplify_egraph_with(x, bad)


def test_depth_guard_applies_to_every_symbol(pool, x):
    e = x
    for _ in range(3000):
        e = talvoro.sin(e)
    with pytest.raises(talvoro.DepthLimitError):
        simplify_egraph(e)
    with pytest.raises(talvoro.DepthLimitError):
        simplify_egraph_with(e, EgraphConfig())
    # A wrong config is reported before the depth.
    with pytest.raises(TypeError):
        simplify_egraph_with(e, None)


# ---------------------------------------------------------------- identities

def test_pythagoras_inside_products_sums_and_functions(pool, x, y):
    s2, c2 = talvoro.sin(x) ** 2, talvoro.cos(x) ** 2
    cases = [
        (s2 + c2, pool.integer(1)),
        (y * (s2 + c2), y),
        (talvoro.exp(s2 + c2), talvoro.exp(pool.integer(1))),
        (talvoro.sin(x) * talvoro.sin(x) + talvoro.cos(x) * talvoro.cos(x), pool.integer(1)),
        ((s2 + c2) ** 3, pool.integer(1)),
        (talvoro.log(y * (talvoro.sin(y) ** 2 + talvoro.cos(y) ** 2)), talvoro.log(y)),
        (talvoro.sqrt(x * (s2 + c2)) + 0, talvoro.sqrt(x)),
    ]
    for expr, expected in cases:
        r = simplify_egraph(expr)
        assert r.value == expected, str(expr)
        assert steps(r) == ["egraph_simplify"]
        assert r.steps[0]["before"] == str(expr) and r.steps[0]["after"] == str(r.value)
    # The rule-based simplifier keeps the identity inside the product.
    assert talvoro.simplify(y * (s2 + c2)).value != y


def test_shrink_and_constant_folding(pool, x, y):
    cases = [
        ((x + 0) * 1 + y, x + y),
        (x * x ** -1, pool.integer(1)),
        (x ** 0 + 2 * 3, pool.integer(7)),
        ((-1) * ((-1) * x), x),
        (x ** 1 * 0, pool.integer(0)),
    ]
    for expr, expected in cases:
        assert simplify_egraph(expr).value == expected, str(expr)
    # Results agree numerically with their inputs.
    for expr in (talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2 + x, 2 * x * (x + 1) ** 2 - 3, talvoro.exp(x) ** 2 * 1):
        assert same_function(simplify_egraph(expr).value, expr, x), str(expr)


def test_unchanged_input_has_an_empty_log(pool, x, y):
    e = talvoro.sin(x) * y
    r = simplify_egraph(e)
    assert r.value == e and r.steps == []
    # With the trig rules off, sin^2 + cos^2 stays.
    e = talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2
    assert simplify_egraph_with(e, EgraphConfig(include_trig_rules=False)).value == e
    assert simplify_egraph_with(e, EgraphConfig(disjoint_schedule=False)).value == pool.integer(1)
    assert simplify_egraph_with(e, EgraphConfig(disjoint_schedule=False, include_trig_rules=False)).value == e


def test_opaque_nodes_come_back_unchanged(pool, x, y):
    half = pool.rational(1, 2)
    opaque = [pool.func("f-g", [x]), pool.func("atan2", [x, y]), pool.func("é", [x]), half, pool.float(0.25),
              pool.integer(2**70)]
    for node in opaque:
        e = (node + 0) * 1
        assert simplify_egraph(e).value == node, str(node)
    # Shared nodes go through the shared form and still come back.
    s = (x + half) * talvoro.sin(x + half) + (x + half)
    r = simplify_egraph(s)
    assert same_function(r.value, s, x)


# ---------------------------------------------------------------- fallbacks and limits

def test_fallbacks_equal_simplify(pool, x, y):
    a, b = pool.symbol("A", commutative=False), pool.symbol("B", commutative=False)
    inf = pool.symbol("∞", "positive")
    zero = pool.integer(0)
    for e in (a * b + a * 1, inf + x + 0, x + zero ** -1, y * (x - x) ** -1,
              y + (talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2 - 1) ** -1):
        r, s = simplify_egraph(e), talvoro.simplify(e)
        assert r.value == s.value, str(e)
        assert steps(r) == steps(s)


def test_node_limit_and_iteration_limits(pool, x, y):
    e = (x + 0) * y
    n = len({str(t) for t in [e, x + 0, x, pool.integer(0), y]})
    assert simplify_egraph_with(e, EgraphConfig(node_limit=n)).value == x * y
    r = simplify_egraph_with(e, EgraphConfig(node_limit=n - 1))
    assert r.value == e
    assert r.steps == [{"rule": "egraph_node_limit_exceeded", "before": str(e), "after": str(e), "side_conditions": []}]
    assert simplify_egraph_with(e, EgraphConfig(node_limit=0)).value == e
    # With no iterations the engine rewrites nothing; the clean-up passes still run.
    zero_iters = EgraphConfig(iter_limit=0)
    assert simplify_egraph_with(y * (talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2), zero_iters).value != y
    assert simplify_egraph_with(x + 0, zero_iters).value == x
    assert simplify_egraph_with(y * (talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2), EgraphConfig(iter_limit=1)).value == y


def test_integer_overflow_returns_the_cleaned_input(pool, x):
    e = x * pool.integer(2**40) * pool.integer(2**41)
    r = simplify_egraph(e)
    assert same_function(r.value, e, x)
    sums = pool.integer(2**62) + pool.integer(2**62) + x
    assert same_function(simplify_egraph(sums).value, sums, x)


# ---------------------------------------------------------------- budgets, cancellation, size, threads

def test_budget_and_cancellation_stop_the_engine(pool, x, y):
    e = y * (talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2) + 0
    talvoro.push_budget(max_steps=1)
    try:
        talvoro.simplify_egraph(x)  # spends the step
        r = simplify_egraph(e)
    finally:
        talvoro.pop_budget()
    assert isinstance(r, talvoro.DerivedResult)
    assert r.value != y
    talvoro.request_cancel()
    try:
        r = simplify_egraph(e)
    finally:
        talvoro.clear_cancel()
    assert r.value != y
    # The engine cache was not spoiled by the stops.
    assert simplify_egraph(e).value == y


def test_wide_sum(pool):
    xs = [pool.symbol(f"x{i}") for i in range(100000)]
    e = pool.add([v * 1 for v in xs] + [pool.integer(0)])
    r = simplify_egraph(e)
    assert r.value == pool.add(xs)


def test_threads(pool, x, y):
    exprs = [(x + k) * (talvoro.sin(y) ** 2 + talvoro.cos(y) ** 2) for k in range(1, 9)]
    results = [None] * len(exprs)

    def work(i):
        for _ in range(20):
            results[i] = simplify_egraph(exprs[i]).value

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(exprs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [x + k for k in range(1, 9)]
