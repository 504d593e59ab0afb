"""Real algebraic geometry: decide, cad_project, cad_lift and routh_hurwitz.

Decisions are checked against known truth values and quadratic discriminants, witnesses by
substituting them back exactly, and Routh–Hurwitz conditions against the roots numpy finds.
"""
import math
import random
from fractions import Fraction

import mpmath
import numpy as np
import pytest

import talvoro as t
from exact_eval import exact_eval as exact_value
import budgets
from test_budget import TIMED_CHILD_HEAD, child_output, needs_address_space_limit


def witness_env(witness):
    return {k: Fraction(v) for k, v in witness.items()}


@pytest.fixture
def n(pool):
    return pool.integer


# ---------------------------------------------------------------- decide

def test_one_variable_sentences(pool, x, n):
    assert t.decide(t.Exists(x, pool.lt(x**2, n(0)))) == (False, None)
    truth, w = t.decide(t.Exists(x, pool.pred_eq(x**2 - 3 * x + 2, n(0))))
    assert truth and w == {"x": "1"}
    assert t.decide(t.Exists(x, pool.pred_eq(x**2, n(2)))) == (True, None)
    assert t.decide(t.Forall(x, pool.gt(x**2 + 1, n(0)))) == (True, None)
    # ∃x (x² ≤ 2 ∧ x² ≥ 2) holds at ±√2, where each atom is decided exactly.
    assert t.decide(t.Exists(x, t.And(pool.le(x**2, n(2)), pool.ge(x**2, n(2))))) == (True, None)
    # ∃x (x² = 2 ∧ x > 149/100): the midpoint of an isolating interval of √2 must not decide it.
    assert t.decide(t.Exists(x, t.And(pool.pred_eq(x**2, n(2)), pool.gt(x, pool.rational(149, 100))))) == (False, None)
    assert t.decide(t.Exists(x, t.And(pool.pred_eq(x**2, n(2)), pool.gt(x, pool.rational(141, 100))))) == (True, None)
    truth, w = t.decide(t.Exists(x, pool.lt(x**2, n(2))))
    assert truth and Fraction(w["x"]) ** 2 < 2
    assert t.decide(t.Exists(x, pool.gt(x, n(1))))[0]


# Sentences whose body can hold only at an irrational root of a non-strict atom: each is decided by
# the exact sign of every atom at that root. The expected truth comes from the real roots of the
# root polynomial, found by mpmath at 50 digits, with the other atoms evaluated there.
IRRATIONAL_ROOT_SENTENCES = [
    # (coefficients of the root polynomial, highest first; further conditions as (coefficients, relation))
    ([1, 0, -2], [([1, 0], "<")]),                      # x² = 2 at a negative x
    ([1, 0, 0, -2], []),                                # x³ = 2
    ([1, 0, -2], [([1, Fraction(-142, 100)], ">=")]),   # √2 ≥ 1.42 fails
    ([1, 0, -2], [([1, Fraction(-1414, 1000)], ">=")]), # √2 ≥ 1.414 holds
    ([1, 0, 0, -2], [([1, 0, Fraction(-16, 10)], ">")]),  # (∛2)² > 1.6 fails
    ([1, 0, -2], [([1, 0, 0, -3], "<=")]),               # (±√2)³ ≤ 3
    ([1, -1, -1], [([1, Fraction(-162, 100)], ">=")]),  # the golden ratio ≥ 1.62 fails
    ([1, -1, -1], [([1, Fraction(-1618, 1000)], ">=")]),  # the golden ratio ≥ 1.618 holds
]


@pytest.mark.parametrize("root_poly, conditions", IRRATIONAL_ROOT_SENTENCES)
def test_non_strict_atoms_at_irrational_roots(pool, x, root_poly, conditions):
    def expr(coeffs):
        out = pool.integer(0)
        for c in coeffs:
            c = Fraction(c)
            out = out * x + pool.rational(c.numerator, c.denominator)
        return out

    def holds(coeffs, rel, r):
        v = mpmath.polyval([mpmath.mpf(Fraction(c).numerator) / Fraction(c).denominator for c in coeffs], r)
        return {"<": v < 0, "<=": v <= 0, ">": v > 0, ">=": v >= 0}[rel]

    relation = {"<": pool.lt, "<=": pool.le, ">": pool.gt, ">=": pool.ge}
    g = expr(root_poly)
    # g ≤ 0 ∧ g ≥ 0 pins x to a root of g; no rational satisfies it.
    body = t.And(pool.le(g, pool.integer(0)), pool.ge(g, pool.integer(0)))
    for coeffs, rel in conditions:
        body = t.And(body, relation[rel](expr(coeffs), pool.integer(0)))
    with mpmath.workdps(50):
        roots = [r.real for r in mpmath.polyroots([int(c) for c in root_poly], extraprec=200) if abs(r.imag) < 1e-40]
        expected = any(all(holds(c, rel, r) for c, rel in conditions) for r in roots)
    assert t.decide(t.Exists(x, body)) == (expected, None)
    # The universal form is the negation of the existential one.
    negated = t.decide(t.Forall(x, t.Not(body)))
    assert negated == (not expected, None)


def test_two_variable_sentences(pool, x, y, n):
    truth, w = t.decide(t.Exists(x, t.Exists(y, pool.lt(x**2 + y**2, n(1)))))
    assert truth and set(w) == {"x", "y"}
    assert exact_value(pool.lt(x**2 + y**2, n(1)), witness_env(w))
    assert t.decide(t.Forall(x, t.Exists(y, pool.gt(y, x)))) == (True, None)
    assert t.decide(t.Exists(x, t.Forall(y, pool.gt(y, x)))) == (False, None)
    # ∃x ∀y (y² − x)² > 0 holds at x = −1: projecting the factors, not (y² − x)² itself, finds it.
    truth, w = t.decide(t.Exists(x, t.Forall(y, pool.gt((y**2 - x) ** 2, n(0)))))
    assert truth and Fraction(w["x"]) < 0
    assert t.decide(t.Forall(x, t.Forall(y, pool.ge(x**2 + y**2, n(0))))) == (True, None)
    assert t.decide(t.Forall(x, t.Exists(y, pool.pred_eq(y**2, x))))[0] is False
    truth, w = t.decide(t.Exists(x, t.Exists(y, t.And(pool.pred_eq(x * y, n(1)), pool.gt(x, n(1))))))
    assert truth and exact_value(pool.pred_eq(x * y, n(1)), witness_env(w))


def test_quadratic_discriminants(pool, x, n):
    rng = random.Random(5)
    for _ in range(40):
        b, c = rng.randint(-6, 6), rng.randint(-9, 9)
        disc = b * b - 4 * c
        f = x**2 + n(b) * x + n(c)
        truth, w = t.decide(t.Exists(x, pool.pred_eq(f, n(0))))
        assert truth == (disc >= 0)
        if w is not None:
            assert exact_value(pool.pred_eq(f, n(0)), witness_env(w))
        assert t.decide(t.Forall(x, pool.gt(f, n(0))))[0] == (disc < 0)
        truth, w = t.decide(t.Exists(x, pool.lt(f, n(0))))
        assert truth == (disc > 0)
        if truth:
            assert exact_value(pool.lt(f, n(0)), witness_env(w))


def test_witnesses_substitute_back(pool, x, y, n):
    rng = random.Random(11)
    for _ in range(20):
        a, b, c = (rng.randint(-4, 4) for _ in range(3))
        body = t.And(pool.lt(x**2 + n(a) * x, n(b)), pool.gt(y * x + n(c), n(0)))
        truth, w = t.decide(t.Exists(x, t.Exists(y, body)))
        if truth:
            assert exact_value(body, witness_env(w))


def test_quantifier_free_and_refusals(pool, x, y, n):
    assert t.decide(pool.lt(n(1), n(2))) == (True, None)

    def cad_error(sentence):
        with pytest.raises(t.CadError) as e:
            t.decide(sentence)
        return e.value

    e = cad_error(t.Exists(x, t.Exists(y, t.Exists(pool.symbol("z"), pool.lt(x, y)))))
    assert str(e).startswith("[E-CAD-001] CAD: quantifier prefixes of length > 2 are not implemented\nRemediation: ")
    e = cad_error(t.And(t.Exists(x, pool.lt(x, n(0))), pool.lt(n(0), n(1))))
    assert "sentence must begin with forall/exists after quantifiers are outermost" in str(e)
    e = cad_error(t.Exists(x, pool.lt(x, y)))
    assert "quantifier-free body may only reference the bound variable (constants allowed)" in str(e)
    e = cad_error(t.Exists(x, t.Exists(y, pool.lt(x, pool.symbol("z")))))
    assert "quantifier-free body may only reference the two bound variables (constants allowed)" in str(e)
    e = cad_error(pool.lt(x, n(1)))
    assert "closed formula unexpectedly contains free symbols" in str(e)
    e = cad_error(x + 1)
    assert e.code == "E-LOGIC-001"
    e = cad_error(t.Exists(x, pool.lt(t.sin(x), n(0))))
    assert e.code == "E-POLY-006"
    # A cell above an irrational projection root with a non-strict atom, and an ∃∀ that could hold
    # only there (∀y (x² − 2)·y < 1 holds exactly at x = ±√2), are refused, not guessed.
    e = cad_error(t.Exists(x, t.Exists(y, t.And(pool.pred_eq(x**2 + y**2, n(2)), pool.gt(y, n(5))))))
    assert "would require algebraic-number CAD lifting" in str(e)
    e = cad_error(t.Exists(x, t.Forall(y, pool.lt((x**2 - 2) * y, n(1)))))
    assert "universally quantified inner variable above an irrational projection root" in str(e)


# ---------------------------------------------------------------- projection and lifting

def test_projection_and_lifting(pool, x, y, n):
    assert t.cad_project([], x) == []
    proj = t.cad_project([x**2 + y**2 - 1], x)
    assert len(proj) == 1 and exact_value(proj[0], {"y": Fraction(1)}) == 0
    assert exact_value(proj[0], {"y": Fraction(0)}) == -4 and exact_value(proj[0], {"y": Fraction(2)}) == 12
    assert t.cad_project([n(0), x**2 + y], x) == t.cad_project([x**2 + y], x)
    lifted = t.cad_lift([x**2 - 1, x - 1], x)
    assert [iv.lo_exact() for iv in lifted] == [("-1", "1"), ("1", "1")]
    assert t.cad_lift([], x) == [] and t.cad_lift([n(0)], x) == []
    roots = t.cad_lift([x**2 - 2], x)
    assert len(roots) == 2 and roots[0].lo < -math.sqrt(2) < roots[0].hi
    with pytest.raises(t.CadError) as e:
        t.cad_lift([pool.rational(1, 2) * x + 1], x)
    assert e.value.code == "E-POLY-002"
    other = t.ExprPool().symbol("x")
    with pytest.raises(t.PoolError, match="^\\[E-POOL-001\\] cad_project\\(\\): `elim_var` belongs to a different ExprPool than `polys`$"):
        t.cad_project([other], x)
    with pytest.raises(t.PoolError, match="^\\[E-POOL-001\\] cad_lift\\(\\): `main_var` belongs to a different ExprPool than `polys`$"):
        t.cad_lift([other], x)
    with pytest.raises(TypeError):
        t.cad_project("xy", x)


# ---------------------------------------------------------------- Routh–Hurwitz

def test_symbolic_routh_conditions(pool, n):
    s, a, b, c = (pool.symbol(v) for v in "sabc")
    r = t.routh_hurwitz(s**2 + a * s + b, s)
    assert r["degree"] == 2 and str(r["condition"]) == "((a > 0) ∧ (b > 0))"
    r = t.routh_hurwitz(s**3 + a * s**2 + b * s + c, s)
    assert list(r) == ["degree", "first_column", "condition"]
    env = {"a": Fraction(2), "b": Fraction(3), "c": Fraction(5)}
    assert [exact_value(e, env) for e in r["first_column"]] == [1, 2, 1, 5]
    assert exact_value(r["condition"], env) is True
    assert exact_value(r["condition"], {"a": Fraction(1), "b": Fraction(1), "c": Fraction(2)}) is False
    r = t.routh_hurwitz(s + a, s)
    assert str(r["condition"]) == "(a > 0)"
    r = t.routh_hurwitz(n(-3), s)
    assert r["degree"] == 0 and str(r["condition"]) == "True"
    r = t.routh_hurwitz(2 * s**2 + 3 * s + 1, s)
    assert exact_value(r["condition"], {}) is True and "2 > 0" in str(r["condition"])
    r = t.routh_hurwitz(a * s + b * s + c, s)
    assert exact_value(r["first_column"][0], {"a": Fraction(1), "b": Fraction(2)}) == 3


def test_routh_zero_entries_and_negative_leading_coefficients(pool, n):
    s = pool.symbol("s")
    r = t.routh_hurwitz(s**3 + s**2 + s + 1, s)
    assert str(r["condition"]) == "False"
    assert len(r["first_column"]) == 4 and exact_value(r["first_column"][2], {}) == 0
    r = t.routh_hurwitz(-s - 1, s)
    assert exact_value(r["condition"], {}) is True


def test_routh_against_numpy_roots(pool, n):
    s = pool.symbol("s")
    rng = random.Random(2024)
    checked = 0
    for _ in range(300):
        deg = rng.randint(1, 8)
        coeffs = [rng.randint(-3, 9) for _ in range(deg + 1)]
        if coeffs[0] == 0:
            coeffs[0] = rng.choice([1, 2, -1])
        roots = np.roots(coeffs)
        margin = max(r.real for r in roots)
        if abs(margin) < 1e-7:
            continue
        poly = sum((n(c) * s**(deg - i) for i, c in enumerate(coeffs)), n(0))
        r = t.routh_hurwitz(poly, s)
        assert exact_value(r["condition"], {}) == (margin < 0), coeffs
        checked += 1
    assert checked > 250


def test_routh_symbolic_degree_four_against_numpy(pool, n):
    s = pool.symbol("s")
    ps = [pool.symbol(f"a{i}") for i in range(4)]
    r = t.routh_hurwitz(s**4 + ps[0] * s**3 + ps[1] * s**2 + ps[2] * s + ps[3], s)
    rng = random.Random(9)
    for _ in range(200):
        vals = [Fraction(rng.randint(-2, 12), rng.randint(1, 3)) for _ in ps]
        margin = max(z.real for z in np.roots([1.0] + [float(v) for v in vals]))
        if abs(margin) < 1e-7:
            continue
        assert exact_value(r["condition"], {f"a{i}": v for i, v in enumerate(vals)}) == (margin < 0), vals


def test_routh_refusals(pool, n):
    s, a = pool.symbol("s"), pool.symbol("a")

    def refusal(poly):
        with pytest.raises(t.CadError) as e:
            t.routh_hurwitz(poly, s)
        assert e.value.code == "E-CAD-001"
        return str(e.value).split("\n")[0]

    assert refusal((s + 1) ** 2) == "[E-CAD-001] CAD: Routh: not a polynomial in the analysis variable"
    assert refusal((s + 1) * (s + 2)) == ("[E-CAD-001] CAD: Routh: characteristic polynomial is not polynomial in the "
                                          "analysis variable")
    assert refusal(s**25 + 1) == "[E-CAD-001] CAD: Routh: characteristic polynomial degree exceeds the supported cap"
    assert refusal(1 / s) == "[E-CAD-001] CAD: Routh: not a polynomial in the analysis variable"
    with pytest.raises(t.CadError) as e:
        t.routh_hurwitz(s**2 + t.sin(a) * s + 1, s)
    assert e.value.code == "E-POLY-006"
    with pytest.raises(t.PoolError, match="^\\[E-POOL-001\\] routh_hurwitz\\(\\): `var` belongs to a different ExprPool than `poly`$"):
        t.routh_hurwitz(s + 1, t.ExprPool().symbol("s"))


# ---------------------------------------------------------------- budget and cancellation

def test_budget_and_cancellation(pool, x, y, n):
    sentence = t.Exists(x, t.Forall(y, pool.gt(x**4 * y**2 + y**3 - x * y + n(1), n(0))))
    t.push_budget(max_steps=10)
    try:
        with pytest.raises(t.BudgetExceededError) as e:
            t.decide(sentence)
        assert e.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()
    t.request_cancel()
    try:
        for call in (lambda: t.decide(sentence), lambda: t.routh_hurwitz(x**5 + x + 1, x)):
            with pytest.raises(t.BudgetExceededError) as e:
                call()
            assert e.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()


def test_lifting_a_huge_degree_is_refused_before_the_taylor_shifts(pool, x, n):
    # Root isolation shifts p(x) → p(x + 1): for degree 30000 one shift makes coefficients of
    # 30000 bits (about 2 s in one FLINT call that no checkpoint reaches), so a 300 ms budget
    # refuses it up front; degree 5000 is still answered (x^5000 + x + 1 has no real root, and
    # x^5001 + x + 1 one).
    budgets.assert_stops(lambda: t.cad_lift([x**30000 + x + 1], x), 300)
    assert t.cad_lift([x**5000 + x + n(1)], x) == []
    (root,) = t.cad_lift([x**5001 + x + n(1)], x)
    lo, hi = (Fraction(int(a), int(b)) for a, b in (root.lo_exact(), root.hi_exact()))
    assert (lo**5001 + lo + 1) * (hi**5001 + hi + 1) < 0


# Degree 99999: one shift needs gigabytes, which FLINT cannot allocate under a 4 GiB address
# space and then aborts the process; the memory is checked first. x^99999 + x + 1 has no
# positive root and one negative root, in (−1, 0), where the sign test at −1 places it without
# any shift; x^99999 − 3x + 1 has two sign variations and needs one.
_HUGE_LIFT_CHILD = """
import resource, talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
x = p.symbol("x")
for f in (x**99999 + x + 1, x**99999 - 3 * x + 1):
    try:
        print(",".join("{}/{}:{}/{}".format(*iv.lo_exact(), *iv.hi_exact()) for iv in talvoro.cad_lift([f], x)))
    except talvoro.BudgetExceededError as err:
        print(err.code)
"""


@needs_address_space_limit
def test_lifting_a_huge_degree_under_an_address_space_limit_does_not_abort():
    assert child_output(_HUGE_LIFT_CHILD, 300) in (["-1/1:0/1", "E-BUDGET-005"], ["-1/1:0/1", "E-BUDGET-006"])


# Routh analyses of a coefficient of 100 000 terms (a polynomial in x, or a sum of 50 000
# symbols) in degree 0 and 1, under a 4 s wall budget (scaled in the child) and a 4 GiB address
# space: each ends, the result's display included, within twice the budget and 100 ms, as the
# right analysis or as a budget error. (Adding the terms one at a time to the coefficient built
# so far was quadratic and ended in a bare MemoryError.)
_LONG_ROUTH_COEFFICIENT_CHILD = TIMED_CHILD_HEAD + """
from budgets import scaled
p = talvoro.ExprPool()
x, s = p.symbol("x"), p.symbol("s")
long_x = p.add([x**j for j in range(100000)])
many = p.add([p.symbol(f"q{j}") for j in range(50000)])

def analysed(e, shifted):
    r = talvoro.routh_hurwitz(s + e if shifted else e, s)
    str(r)
    column = r["first_column"]
    right = talvoro.cancel(column[-1] - e) == p.integer(0) and r["degree"] == int(shifted)
    if not right or str(r["condition"]) != "({} {} 0)".format(column[-1], ">" if shifted else "≠"):
        raise ValueError("wrong")

for e, shifted in ((long_x, False), (long_x, True), (many, False), (many, True)):
    print(*outcome_of(lambda: analysed(e, shifted), wall_ms=scaled(4000)))
"""


@pytest.mark.serial
@needs_address_space_limit
def test_a_long_routh_coefficient_ends_within_its_budget():
    bound = budgets.stop_bound(budgets.scaled(4000))
    words = child_output(_LONG_ROUTH_COEFFICIENT_CHILD, 300 + 4 * bound)
    outcomes = list(zip(words[::3], map(float, words[1::3]), map(float, words[2::3])))
    # An analysis that answers is right (the child reports a wrong one as ValueError). The
    # polynomial in x fits in the address space; the sum of symbols may not.
    assert all(o in ("answered", "E-BUDGET-001") for o, _, _ in outcomes[:2]), outcomes
    assert all(o in ("answered", "E-BUDGET-001", "E-BUDGET-005", "E-BUDGET-006") for o, _, _ in outcomes[2:]), outcomes
    assert max(busy for _, _, busy in outcomes) < bound, outcomes


def test_routh_of_a_constant_holds_when_it_is_not_zero(pool, n):
    # A constant c has no roots when c ≠ 0 and is stable; the zero polynomial vanishes everywhere.
    s, a = pool.symbol("s"), pool.symbol("a")
    for c, condition in ((n(0), "False"), (n(-3), "True"), (n(5), "True"), (0 * s, "False"), (a, "(a ≠ 0)")):
        r = t.routh_hurwitz(c, s)
        assert (r["degree"], str(r["condition"])) == (0, condition)
    r = t.routh_hurwitz(a**2 - 1, s)
    for v, holds in ((1, False), (-1, False), (2, True), (0, True)):
        assert exact_value(r["condition"], {"a": Fraction(v)}) is holds


def test_a_huge_coefficient_stops_at_a_short_wall_budget(pool, x):
    # ((a + 1)^2 + 1)^2 … nested 20 times: the conversion squares polynomials of degree 2^19 in
    # single FLINT products of seconds, each checked first against the wall time left.
    a = pool.symbol("a")
    e = a
    for _ in range(20):
        e = (e + 1) ** 2
    budgets.assert_stops(lambda: t.routh_hurwitz(x**2 + e * x + 1, x), 300)


# Σ (−1)^k (k + 1) x^k, with and without a second variable, a random polynomial of degree 60 in
# x and 10 in y, a sum of 50 000 symbols as a Routh coefficient: each call runs for seconds in
# its exact arithmetic (Taylor shifts of the real-root isolation, resultants, expansions), which
# the wall budget, the step limit and a cancellation from another thread must cut short.
def long_cad_calls(degree):
    pool = t.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    dense = pool.add([pool.integer((-1) ** k * (k + 1)) * x**k for k in range(degree + 1)])
    rng = random.Random(8)
    bivariate = pool.add([pool.integer(rng.randint(-9, 9)) * x**rng.randint(0, 60) * y**rng.randint(0, 10)
                          for _ in range(100)] + [x**60, pool.integer(7)])
    many = pool.add([pool.symbol(f"v{i}") for i in range(50000)])
    return {
        "cad_lift": lambda: t.cad_lift([dense], x),
        "cad_project": lambda: t.cad_project([dense], x),
        "cad_project_bivariate": lambda: t.cad_project([bivariate], x),
        "cad_project_sparse": lambda: t.cad_project([dense + x * y], x),
        "decide": lambda: t.decide(t.Exists(x, pool.lt(dense, pool.integer(0)))),
        "routh_hurwitz": lambda: t.routh_hurwitz(x**3 + many * x**2 + 2 * x + 1, x),
    }


@pytest.fixture(scope="module")
def long_cad_calls_19999():
    return long_cad_calls(19999)


@pytest.fixture(scope="module")
def long_cad_calls_9999():
    return long_cad_calls(9999)


@pytest.mark.serial
@pytest.mark.parametrize("name", ["cad_lift", "cad_project", "cad_project_bivariate", "cad_project_sparse", "decide",
                                  "routh_hurwitz"])
def test_long_cad_calls_stop_at_their_wall_budget(long_cad_calls_19999, name):
    budgets.assert_stops(long_cad_calls_19999[name], 100, remake=lambda: long_cad_calls(19999)[name])


# The resultant of the sparse pair is left out: FLINT's subresultant algorithm, one call that
# nothing reaches, is the only route fast enough for it.
@pytest.mark.serial
@pytest.mark.parametrize("name", ["cad_lift", "cad_project", "cad_project_bivariate", "decide", "routh_hurwitz"])
def test_long_cad_calls_stop_at_their_step_limit_and_on_cancellation(long_cad_calls_9999, name):
    assert budgets.outcome_under(long_cad_calls_9999[name], max_steps=3).outcome == "E-BUDGET-002"
    error = budgets.cancelled_from_another_thread(long_cad_calls_9999[name], 0.05)
    assert error is not None, "the call always finished before the request"
    assert error.code == "E-BUDGET-003"


def test_signatures():
    assert t.decide.__text_signature__ == "(formula)"
    assert t.decide.__doc__.startswith("Decide a closed polynomial sentence over ℝ")
    assert t.cad_project.__doc__.startswith("Brown-style CAD projection polynomials after eliminating")
    assert t.cad_lift.__text_signature__ == "(polys, main_var)"
    assert t.routh_hurwitz.__text_signature__ == "(poly, var)"


# A polynomial too large for the memory budget is refused by its conversion; the refusal is the
# budget's (E-BUDGET-004), as real_roots reports it, not a degree "too large to represent".
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_a_polynomial_past_the_byte_budget_is_refused_by_the_budget(pool, x, seed):
    rng = random.Random(seed)
    e = (x + rng.randint(1, 9)) ** rng.randint(8000, 20000) * (x**2 + rng.randint(1, 9)) ** rng.randint(3000, 6000)
    calls = {"cad_lift": lambda: t.cad_lift([e], x), "decide": lambda: t.decide(t.Exists(x, pool.lt(e, pool.integer(0)))),
             "real_roots": lambda: t.real_roots(e, x)}
    for name, call in calls.items():
        t.push_budget(max_bytes=1 << 20)
        try:
            with pytest.raises(t.BudgetExceededError) as info:
                call()
        finally:
            t.pop_budget()
        assert info.value.code == "E-BUDGET-004", (name, info.value.code)
