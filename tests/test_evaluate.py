"""evaluate, EvaluationResult, eval_expr and interval_eval.

Values are checked by mathematics: exact results against fractions.Fraction arithmetic, doubles
against the math and cmath modules, enclosures against exact rational bounds of the true value.
"""
import cmath
import math
from fractions import Fraction

import pytest

import talvoro
from talvoro import ArbBall, evaluate, eval_expr, interval_eval

# pi to 60 digits: exact rational bounds for enclosure checks.
PI_DIGITS = "3.14159265358979323846264338327950288419716939937510582097494"
PI_LO = Fraction(PI_DIGITS)
PI_HI = PI_LO + Fraction(1, 10**59)


def deep(pool, x, depth):
    e = x
    for _ in range(depth):
        e = talvoro.sin(e)
    return e


# ---------------------------------------------------------------- the four paths

def test_exact_path(pool, x, y):
    e = (x**3 - 2 * x * y + y**2 + 1) / (x**2 + y**2 + 1)
    r = evaluate(e, {x: Fraction(1, 3), y: 2})
    fx, fy = Fraction(1, 3), Fraction(2)
    assert r.value == (fx**3 - 2 * fx * fy + fy**2 + 1) / (fx**2 + fy**2 + 1)
    assert type(r.value) is Fraction
    assert (r.status, r.backend, r.reason, r.requested_mode) == ("ok", "exact_rational", None, "auto")
    assert r.achieved_precision_bits is None and r.requested_precision_bits is None
    assert r.enclosure is None and r.is_enclosure is False
    # No free symbols and no bindings: exact too.
    assert evaluate(pool.integer(7) / 3, {}).value == Fraction(7, 3)


def test_f64_path(pool, x, y):
    e = talvoro.sin(x) * talvoro.exp(-x**2) + talvoro.log(1 + y**2) * talvoro.cos(x * y)
    r = evaluate(e, {x: 0.5, y: 2})
    expect = math.sin(0.5) * math.exp(-0.25) + math.log(5.0) * math.cos(1.0)
    assert r.value == pytest.approx(expect, rel=1e-15)
    assert (r.backend, r.achieved_precision_bits, r.status) == ("interpreter_f64", 53, "ok")
    # Squares are products: exactly x * x.
    assert evaluate(x**2, {x: 0.1}).value == 0.1 * 0.1
    assert evaluate(x**2, {x: 0.1}, mode="f64", precision_bits=64).requested_precision_bits == 64


def test_complex_path(pool, x):
    i = pool.symbol("I", domain="complex")
    r = evaluate(i * i, {}, mode="complex")
    assert r.value == complex(-1, 0) and r.backend == "interpreter_complex_f64"
    assert r.achieved_precision_bits == 53
    z = complex(0.3, -1.2)
    for e, f in ((talvoro.exp(x), cmath.exp), (talvoro.log(x), cmath.log), (talvoro.sqrt(x), cmath.sqrt),
                 (talvoro.acos(x), cmath.acos), (talvoro.sin(x), cmath.sin), (x**7, lambda w: w**7)):
        assert cmath.isclose(evaluate(e, {x: z}).value, f(z), rel_tol=1e-13)
    # Tuples are complex numbers; reals and 64-bit integers are accepted in mode "complex".
    assert evaluate(x * 2, {x: (1.0, 2.0)}).value == complex(2, 4)
    assert evaluate(x + 1, {x: 2}, mode="complex").value == complex(3, 0)
    assert evaluate(talvoro.log(x), {x: -1.0}, mode="complex").value == complex(0, math.pi)
    assert evaluate(talvoro.log(x), {x: 0.0}, mode="complex").reason == "E-EVAL-011"
    with pytest.raises(TypeError, match=r"^complex bindings must be complex numbers \(or real scalars in mode='complex'\)$"):
        evaluate(x, {x: "a"}, mode="complex")


def test_interval_path(pool, x):
    r = evaluate(talvoro.sqrt(x) + pool.symbol("pi"), {x: ArbBall(2.0, prec=200)}, precision_bits=200)
    assert (r.status, r.backend, r.achieved_precision_bits, r.requested_precision_bits) == ("ok", "mpfr_ball", 200, 200)
    assert r.is_enclosure and r.enclosure is r.value
    # lo <= sqrt(2) + pi <= hi, with the square root bounded exactly: (v - pi)^2 brackets 2.
    lo, hi = Fraction(r.value.lo), Fraction(r.value.hi)
    assert (lo - PI_HI) ** 2 <= 2 <= (hi - PI_LO) ** 2
    assert r.value.rad < 1e-55
    # Precision alone chooses the interval path; 128 bits by default in mode "interval".
    r2 = evaluate(pool.symbol("pi"), {}, precision_bits=100)
    assert r2.backend == "mpfr_ball" and r2.achieved_precision_bits == 100
    assert Fraction(r2.value.lo) <= PI_HI and Fraction(r2.value.hi) >= PI_LO
    assert evaluate(pool.symbol("pi"), {}, mode="interval").achieved_precision_bits == 128
    assert evaluate(x, {}, mode="interval").reason == "E-EVAL-010"
    with pytest.raises(TypeError, match=r"^interval bindings must be ArbBall values$"):
        evaluate(x, {x: 1.0}, precision_bits=100)


# ---------------------------------------------------------------- path choice and unsupported results

@pytest.mark.parametrize("bindings_of, backend", [
    (lambda x, y: {x: 1, y: Fraction(1, 2)}, "exact_rational"),
    (lambda x, y: {x: 1, y: 0.5}, "interpreter_f64"),
    (lambda x, y: {x: 1, y: (1.0, 2.0)}, "interpreter_complex_f64"),
    (lambda x, y: {x: 1j, y: 2}, "interpreter_complex_f64"),
    (lambda x, y: {x: ArbBall(1.0), y: ArbBall(2.0)}, "mpfr_ball"),
])
def test_auto_mode_chooses_by_binding_types(x, y, bindings_of, backend):
    r = evaluate(x + y, bindings_of(x, y))
    assert (r.status, r.backend) == ("ok", backend)


def test_unsupported_results_carry_the_code(pool, x):
    cases = [
        (talvoro.sin(x), {x: 1}, "auto", "E-EVAL-005"),           # exact path, no retry in floats
        (x, {x: 1.5}, "exact", "E-EVAL-002"),
        (x**Fraction(1, 2), {x: 4}, "exact", "E-EVAL-003"),
        (1 / x, {x: 0}, "exact", "E-EVAL-004"),
        (x * 10**400, {x: 1.0}, "f64", "E-EVAL-009"),
        (talvoro.tan(x), {x: 1.0}, "f64", "E-EVAL-005"),
        (x + pool.symbol("y"), {x: 1.0}, "f64", "E-EVAL-001"),
        (talvoro.piecewise([(x, pool.integer(1))], pool.integer(2)), {x: 1.0}, "f64", "E-EVAL-008"),
        (pool.integer(2) ** (10**30), {}, "exact", "E-EVAL-012"),
        (talvoro.Forall(x, pool.gt(x, pool.integer(0))), {}, "f64", "E-EVAL-006"),
    ]
    for e, b, mode, code in cases:
        r = evaluate(e, b, mode=mode)
        assert (r.status, r.backend, r.reason, r.value, r.achieved_precision_bits) == (
            "unsupported", "none", code, None, None), (e, mode)
        assert r.requested_mode == mode


def test_argument_errors(pool, x):
    with pytest.raises(ValueError, match=r"^mode must be 'auto', 'exact', 'f64', 'complex', or 'interval'$"):
        evaluate(x, {}, mode="Auto")
    with pytest.raises(ValueError, match=r"^precision must be between 1 and 16777216 bits \(got 0\)$"):
        evaluate(x, {}, precision_bits=0)
    with pytest.raises(ValueError, match=r"\(got 16777217\)"):
        evaluate(x, {}, mode="f64", precision_bits=16777217)
    assert evaluate(x, {x: 1.0}, mode="f64", precision_bits=16777216).requested_precision_bits == 16777216
    with pytest.raises(OverflowError):
        evaluate(x, {}, precision_bits=-1)
    with pytest.raises(TypeError, match="argument 'bindings'"):
        evaluate(x, [(x, 1)])
    with pytest.raises(TypeError, match="argument 'expr'"):
        evaluate(1, {})
    with pytest.raises(TypeError):
        evaluate(x, {x: 1}, mode=None)
    with pytest.raises(TypeError):
        evaluate(x, {x: (1, 2, 3)})  # not complex-like, not exact, not a float
    other = talvoro.ExprPool().symbol("x")
    for mode in ("auto", "exact", "f64", "complex"):
        with pytest.raises(talvoro.PoolError, match=r"^\[E-POOL-001\] evaluate\(\): a binding key belongs to a different ExprPool than the expression$"):
            evaluate(x, {other: 1}, mode=mode)
    # In mode "exact" a value that fails the scan first answers before a later key is checked.
    assert evaluate(x, {x: 1.5, other: 1}, mode="exact").reason == "E-EVAL-002"
    with pytest.raises(talvoro.DepthLimitError):
        evaluate(deep(pool, x, 2100), {x: 1.0})


def test_later_entry_for_the_same_node_wins(pool):
    a, b = pool.symbol("a"), pool.symbol("a")
    assert a == b
    assert evaluate(a, {a: 1, b: 2}).value == 2


def test_budget_stops_are_budget_errors(pool, x):
    e = sum((x + k) ** 2 for k in range(3000))
    talvoro.push_budget(max_steps=1)
    try:
        for mode in ("exact", "f64", "complex"):
            with pytest.raises(talvoro.BudgetExceededError):
                evaluate(e, {x: 1}, mode=mode)
        with pytest.raises(talvoro.BudgetExceededError):
            eval_expr(e, {x: 1.0})
    finally:
        talvoro.pop_budget()


# ---------------------------------------------------------------- eval_expr

def test_eval_expr(pool, x, y):
    assert eval_expr(x**2 + talvoro.sqrt(y), {x: 3, y: 2.0}) == 9.0 + math.sqrt(2.0)
    with pytest.raises(talvoro.DomainError) as err:
        eval_expr(1 / x, {x: 0.0})
    assert str(err.value) == (
        "[E-EVAL-009] expression is undefined at this point: substituting the bindings produced a non-finite "
        "result (e.g. division by zero). This is not the same as a removable- singularity limit — if you want the "
        "limiting value, call cancel() first and evaluate the simplified expression.\nRemediation: result is not "
        "finite")
    assert (err.value.code, err.value.remediation, err.value.span) == ("E-EVAL-009", "result is not finite", None)
    with pytest.raises(ValueError, match=r"^expression could not be evaluated \(unbound variable or unsupported node\)$"):
        eval_expr(x + y, {x: 1.0})
    # bindings is checked before expr.
    with pytest.raises(TypeError, match="argument 'bindings'"):
        eval_expr(1, [])
    with pytest.raises(TypeError, match="argument 'expr'"):
        eval_expr(1, {})
    with pytest.raises(TypeError):
        eval_expr(x, {x: "1"})
    # A DerivedResult is evaluated through its value.
    d = talvoro.diff(x**3, x)
    assert eval_expr(d, {x: 2.0}) == eval_expr(d.value, {x: 2.0}) == 12.0
    # Piecewise and predicates: the condition x < 0 picks the branch.
    pw = talvoro.piecewise([(pool.lt(x, pool.integer(0)), -x)], x)
    assert [eval_expr(pw, {x: v}) for v in (-2.0, 3.0)] == [2.0, 3.0]
    with pytest.raises(talvoro.PoolError, match=r"eval_expr\(\): a binding key"):
        eval_expr(x, {talvoro.ExprPool().symbol("x"): 1.0})


def test_eval_expr_gives_finite_values_that_a_double_overflows_on_the_way_to(pool, x):
    """sinh(800)/cosh(800), log(e¹⁰⁰⁰), 10⁴⁰⁰/10³⁹⁹, Γ(200)/Γ(199), log(1 + e⁵⁰⁰⁰),
    cosh(1000) − sinh(1000), e⁻⁷²⁵·e⁶¹⁹: each the double nearest to its value (mpmath, whose
    exponents are unbounded), where a double overflows or underflows on the way."""
    import mpmath
    from mp_eval import mp_value

    I = pool.integer
    cases = [
        (talvoro.sinh(I(800)) / talvoro.cosh(I(800)), {}),
        (talvoro.log(talvoro.exp(I(1000))), {}),
        (I(10) ** 400 / I(10) ** 399, {}),
        (talvoro.gamma(I(200)) / talvoro.gamma(I(199)), {}),
        (talvoro.log(I(1) + talvoro.exp(I(5000))), {}),
        (talvoro.cosh(I(1000)) - talvoro.sinh(I(1000)), {}),
        (talvoro.cosh(I(720)) - talvoro.sinh(I(720)), {}),  # e⁻⁷²⁰, a subnormal double
        (talvoro.exp(I(-725)) * talvoro.exp(I(619)), {}),   # a subnormal factor loses digits
        (talvoro.exp(-x) / talvoro.exp(-x - I(3)), {x: 1000.0}),
    ]
    for e, b in cases:
        with mpmath.workdps(900):
            v = mpmath.mpf(mp_value(e, {str(k): mpmath.mpf(w) for k, w in b.items()}))
            m, ex = v.man_exp
            want = float(Fraction(-m if v < 0 else m) * Fraction(2) ** ex)  # correctly rounded
        assert eval_expr(e, b) == want, e
        # interval_eval agrees: its enclosure holds the value eval_expr rounds.
        ball = interval_eval(e, {k: ArbBall(w) for k, w in b.items()}, prec=4096)
        assert Fraction(ball.lo) <= Fraction(want) <= Fraction(ball.hi) or abs(want) < 1e-300, e


def test_eval_expr_still_refuses_poles_and_values_past_the_doubles(pool, x):
    I = pool.integer
    for e, b in [(1 / x, {x: 0.0}), (talvoro.log(x), {x: 0.0}), (talvoro.exp(I(900)) / x, {x: 0.0}),
                 (talvoro.gamma(x), {x: -3.0}), (x / x, {x: float("nan")})]:
        with pytest.raises(talvoro.DomainError, match="E-EVAL-009.*undefined at this point"):
            eval_expr(e, b)
    # A finite value beyond the largest double is not called undefined, and is no number either.
    for e in (talvoro.exp(I(1000)), I(10) ** 400, talvoro.gamma(I(300)) / talvoro.gamma(I(100))):
        with pytest.raises(talvoro.DomainError, match="E-EVAL-009.*beyond the range of a double") as err:
            eval_expr(e, {})
        assert err.value.code == "E-EVAL-009"


def test_eval_expr_in_balls_keeps_to_the_budget(pool, clean_budget_state):
    # The sum of 200 terms cosh(t) − sinh(t) cancels e^1000 against itself: the balls that give its
    # double 0.0 tick the budget, and a step limit stops them with the budget error, not with a
    # value or E-EVAL-009.
    I = pool.integer
    e = sum(talvoro.cosh(I(1000 + k)) - talvoro.sinh(I(1000 + k)) for k in range(200))
    assert eval_expr(e, {}) == 0.0
    for steps in (1, 400, 3200):
        talvoro.push_budget(max_steps=steps)
        try:
            with pytest.raises(talvoro.BudgetExceededError, match="E-BUDGET-002"):
                eval_expr(e, {})
        finally:
            talvoro.pop_budget()


@pytest.mark.parametrize("seed", [21, 22])
def test_random_expressions_whose_doubles_leave_their_range(seed):
    import wide_eval_family
    out = wide_eval_family.tally(seed, 80)
    assert not out["wrong"] and not out["refused"], (out["wrong"], out["refused"])


@pytest.mark.parametrize("expected_evals", [1, 17])  # the interpreter and the native tier
def test_step_and_selection_functions_have_no_value_at_nan(x, y, expected_evals):
    """sign, heaviside, max and min of NaN are NaN in compiled code (in either operand of max and
    min) and E-EVAL-009 in eval_expr, never a number; ordinary points keep their values."""
    nan = float("nan")
    unary = [(talvoro.sign(x), {-2.0: -1.0, 0.0: 0.0, 3.0: 1.0}),
             (talvoro.heaviside(x), {-2.0: 0.0, 0.0: 0.5, 3.0: 1.0})]
    for e, values in unary:
        f = talvoro.compile_expr(e, [x], expected_evals=expected_evals)
        assert math.isnan(f([nan]))
        assert {v: f([v]) for v in values} == values
        with pytest.raises(talvoro.DomainError, match="E-EVAL-009"):
            eval_expr(e, {x: nan})
    for e, pick in [(talvoro.max(x, y), max), (talvoro.min(x, y), min)]:
        f = talvoro.compile_expr(e, [x, y], expected_evals=expected_evals)
        assert math.isnan(f([nan, 1.0])) and math.isnan(f([1.0, nan]))
        assert f([2.0, -1.0]) == f([-1.0, 2.0]) == pick(2.0, -1.0)
        for point in ({x: nan, y: 1.0}, {x: 1.0, y: nan}):
            with pytest.raises(talvoro.DomainError, match="E-EVAL-009"):
                eval_expr(e, point)


# ---------------------------------------------------------------- interval_eval

def test_interval_eval(pool, x):
    b = interval_eval(x * x - 2, {x: ArbBall(1.5)})
    assert Fraction(b.lo) <= Fraction(1, 4) <= Fraction(b.hi)
    b = interval_eval(talvoro.exp(x), {x: ArbBall(1.0, prec=300)}, prec=300)
    assert b.lo <= math.e <= b.hi and b.rad < 1e-85
    with pytest.raises(ValueError, match=r"^precision must be between 1 and 16777216 bits \(got 0\)$"):
        interval_eval(x, {}, prec=0)
    for p in (-5, 2**40):
        with pytest.raises(ValueError, match=r"\(got 4294967295\)$"):
            interval_eval(x, {}, prec=p)
    with pytest.raises(TypeError):
        interval_eval(x, {}, prec=2.5)
    with pytest.raises(TypeError, match="cannot be converted to 'ArbBall'"):
        interval_eval(x, {x: 1.0})
    with pytest.raises(ValueError, match=r"^expression could not be evaluated with ball arithmetic$"):
        interval_eval(x + 1, {})
    with pytest.raises(TypeError, match="argument 'expr'"):
        interval_eval(1, [])
