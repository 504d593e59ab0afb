"""Fps: identities of formal power series, the snapshot of an expression series, argument limits
and the errors with their texts."""
import gc
import sys
import threading
from fractions import Fraction

import pytest

import talvoro as t
from talvoro import Fps
import budgets
from stopwatch import CHILD_PATH
from test_budget import child_output, needs_address_space_limit


def test_identities():
    # revert(atan) = tan
    assert Fps.revert(Fps.atan_series()).coeffs(10) == [0, 1, 0, Fraction(1, 3), 0, Fraction(2, 15), 0,
                                                          Fraction(17, 315), 0, Fraction(62, 2835)]
    # exp ∘ log(1 + x) = 1 + x
    assert Fps.exp_series().compose(Fps.log1p_series()).coeffs(12) == [1, 1] + [0] * 10
    # sin² + cos² = 1
    s, c = Fps.sin_series(), Fps.cos_series()
    assert s.mul(s).add(c.mul(c)).coeffs(14) == [1] + [0] * 13
    # (1 + x)^(1/2) squared is 1 + x; d/dx of ∫f is f
    r = Fps.binomial_series(Fraction(1, 2))
    assert r.mul(r).coeffs(8) == [1, 1] + [0] * 6
    e = Fps.exp_series()
    assert e.integral().derivative().coeffs(9) == e.coeffs(9)
    assert e.div(e).coeffs(6) == [1, 0, 0, 0, 0, 0]
    assert e.scale((3, 4)).coeff(2) == Fraction(3, 8)


def test_coefficient_types_and_constructors():
    e = Fps.exp_series()
    assert type(e.coeff(0)) is int and e.coeff(2) == Fraction(1, 2) and type(e.coeff(2)) is Fraction
    assert Fps.sin_series().coeffs(4) == [0, 1, 0, Fraction(-1, 6)]
    assert Fps.from_poly([]).coeffs(3) == [0, 0, 0]
    assert Fps.from_poly([1, 2]).coeff(5) == 0
    assert Fps.from_rational([1], [1, -1]).coeffs(6) == [1] * 6
    assert Fps.from_poly(["7", (1, 3), Fraction(-2, 5)]).coeffs(3) == [7, Fraction(1, 3), Fraction(-2, 5)]
    assert Fps.x().coeffs(3) == [0, 1, 0] and Fps.zero().coeff(7) == 0 and Fps.constant(5).coeffs(2) == [5, 0]
    assert Fps.revert(Fps.x()).coeffs(4) == Fps.x().coeffs(4)
    assert repr(Fps.x()) == "Fps(...)" and str(Fps.x()) == "Fps(...)"


@pytest.mark.parametrize("call, code", [
    (lambda: Fps.from_rational([1], []), "E-FPS-001"),
    (lambda: Fps.from_rational([1], [0, 1]), "E-FPS-001"),
    (lambda: Fps.constant(1).revert(), "E-FPS-004"),
    (lambda: Fps.x().mul(Fps.x()).revert(), "E-FPS-006"),
    (lambda: Fps.x().inverse(), "E-FPS-006"),
    (lambda: Fps.exp_series().div(Fps.x()), "E-FPS-006"),
    (lambda: Fps.x().compose(Fps.constant(1)), "E-FPS-004"),
])
def test_constant_term_errors(call, code):
    with pytest.raises(t.FpsError) as info:
        call()
    assert info.value.code == code


def test_error_texts():
    with pytest.raises(t.FpsError) as info:
        Fps.x().inverse()
    assert str(info.value) == (
        "[E-FPS-006] operation requires f(0) != 0\nRemediation: the multiplicative inverse needs f(0) \u2260 0; when "
        "f vanishes to order k, divide x^k out first \u2014 1/f is then x^{\u2212k} times the inverse of f/x^k")
    assert info.value.span is None


def test_argument_limits():
    e = Fps.exp_series()
    assert e.coeffs(0) == []
    with pytest.raises(ValueError) as info:
        e.coeff(1048577)
    assert str(info.value) == "Fps coefficient index must be at most 1048576 (got 1048577)"
    with pytest.raises(ValueError, match="Fps coefficient count must be at most 1048576"):
        e.coeffs(1048577)
    with pytest.raises(OverflowError):
        e.coeff(-1)
    with pytest.raises(TypeError, match="cannot coerce 0.5 to a rational"):
        Fps.constant(0.5)
    with pytest.raises(ZeroDivisionError, match="Fps coefficient denominator is zero"):
        Fps.constant((1, 0))
    with pytest.raises(TypeError, match="other"):
        e.add(3)
    with pytest.raises(TypeError, match="'g'"):
        e.compose(t.ExprPool().symbol("x"))


def test_from_expr_snapshot(pool, x):
    f = Fps.from_expr(1 / (1 - x), x)
    assert f.coeffs(34) == [1] * 32 + [0, 0]
    assert Fps.from_expr(t.exp(x), x, 5).coeffs(7) == [1, 1, Fraction(1, 2), Fraction(1, 6), Fraction(1, 24), 0, 0]
    assert Fps.from_expr(t.cos(x) + x**3, x).coeffs(5) == [1, 0, Fraction(-1, 2), 1, Fraction(1, 24)]
    assert Fps.from_expr(t.exp(x), x, 0).coeffs(3) == [0, 0, 0]
    assert Fps.from_expr(t.exp(x), x, order=3).to_expr(x, 3) == pool.add(
        [pool.integer(1), pool.mul([pool.integer(1), x]), pool.mul([pool.rational(1, 2), x**2]), pool.big_o(x**3)])
    assert Fps.zero().to_expr(x, 3) == pool.big_o(x**3)


@pytest.mark.parametrize("build, code", [
    (lambda p, x: 1 / x, "E-FPS-002"),
    (lambda p, x: p.symbol("a") + x, "E-FPS-003"),
    # the probe passes (the constant term is 0); the first refill meets the coefficient a
    (lambda p, x: p.symbol("a") * x, "E-FPS-003"),
    (lambda p, x: t.sqrt(2 + x), "E-FPS-003"),
])
def test_from_expr_errors(pool, x, build, code):
    with pytest.raises(t.FpsError) as info:
        Fps.from_expr(build(pool, x), x)
    assert info.value.code == code


def test_from_expr_checks(pool, x):
    with pytest.raises(ValueError, match="Fps order must be at most 1048576"):
        Fps.from_expr(x, x, 1048577)
    with pytest.raises(t.PoolError):
        Fps.from_expr(x, t.ExprPool().symbol("x"))
    assert Fps.from_expr(3, x).coeff(0) == 3 and Fps.from_expr(3, x).coeff(1) == 0  # an int is the constant
    with pytest.raises(TypeError):
        Fps.from_expr(3.0, x)


def test_from_expr_budget_stop(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError):
            Fps.from_expr(t.exp(pool.symbol("a") * x), x)
    finally:
        t.clear_cancel()


EXP_COS = [1, 1, 0, Fraction(-1, 3), Fraction(-1, 6), Fraction(-1, 30), 0, Fraction(1, 630)]


@pytest.mark.parametrize("stop", [{"cancel": True}] + [{"max_steps": n} for n in (1, 3, 10, 30, 100, 300, 1000)],
                         ids=lambda s: "cancelled" if "cancel" in s else f"steps={s['max_steps']}")
def test_a_stopped_snapshot_raises_and_never_reads_zeros(pool, x, clean_budget_state, stop):
    # The probe of exp(x)·cos(x) may pass before the stop; the reads of the snapshot after it
    # must not then answer zeros as coefficients. Either the budget error or the true series.
    e = t.exp(x) * t.cos(x)
    if stop.get("cancel"):
        t.request_cancel()
    else:
        t.push_budget(max_steps=stop["max_steps"])
    try:
        got = Fps.from_expr(e, x, order=8).coeffs(8)
    except t.BudgetExceededError as err:
        assert err.code == ("E-BUDGET-003" if stop.get("cancel") else "E-BUDGET-002")
        got = None
    finally:
        if stop.get("cancel"):
            t.clear_cancel()
        else:
            t.pop_budget()
    assert got in (None, EXP_COS)
    if stop.get("cancel"):
        assert got is None
    # Without the stop: exp(x)·cos(x), the Cauchy product of the closed forms and mpmath's
    # Taylor coefficients.
    assert Fps.from_expr(e, x, order=8).coeffs(8) == EXP_COS == Fps.exp_series().mul(Fps.cos_series()).coeffs(8)
    mpmath = pytest.importorskip("mpmath")
    with mpmath.workdps(30):
        ref = mpmath.taylor(lambda v: mpmath.exp(v) * mpmath.cos(v), 0, 7)
        assert all(abs(mpmath.mpf(c.numerator) / c.denominator - r) < mpmath.mpf(10) ** -20
                   for c, r in zip(map(Fraction, EXP_COS), ref))


# A snapshot deep enough that its refills run for seconds (exact products and series functions
# of thousands of coefficients of tens of thousands of bits, each one FLINT call), stopped by a
# wall-clock budget in a child with a 4 GiB address space: the stop is the budget error, within
# twice the budget and 100 ms (a snapshot made anew in a fresh pool runs again under a fifth of
# its own time if the first one answered).
_FROM_EXPR_WALL_CHILD = CHILD_PATH + """
import resource, sys, talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import budgets

def make():
    p = talvoro.ExprPool()
    x = p.symbol("x")
    e = {"exp*cos": talvoro.exp(x) * talvoro.cos(x), "tan": talvoro.tan(x), "1/cos": 1 / talvoro.cos(x)}[sys.argv[1]]
    return lambda: talvoro.Fps.from_expr(e, x, 100000)

got = budgets.stop_within_budget(make(), 300, remake=make)
print(got.outcome, got.busy < budgets.stop_bound(got.budget_ms))
"""


@needs_address_space_limit
@pytest.mark.parametrize("expr", ["exp*cos", "tan", "1/cos"])
def test_a_deep_snapshot_stops_on_the_wall_clock(expr):
    assert child_output(_FROM_EXPR_WALL_CHILD, 120, expr) == ["E-BUDGET-001", "True"]


def test_series_belong_to_their_thread():
    f = Fps.exp_series()
    seen = []

    def other():
        try:
            f.coeff(3)
        except BaseException as e:  # noqa: BLE001 - a fatal assertion is no Exception subclass
            seen.append(str(e))

    th = threading.Thread(target=other)
    th.start()
    th.join()
    assert seen and "talvoro::PyFps is unsendable, but sent to another thread" in seen[0]
    assert f.coeff(3) == Fraction(1, 6)


def test_a_series_dropped_on_another_thread_is_reported_without_the_object(monkeypatch):
    # A series made on one thread and released on another keeps its memo (it belongs to the first
    # thread) and says so through sys.unraisablehook. The report must not hand the hook the object
    # being freed: a hook that kept it (pytest's does) held freed memory, and the next garbage
    # collection crashed the interpreter.
    made = []
    th = threading.Thread(target=lambda: made.extend([Fps.exp_series(), Fps.exp_series().compose(Fps.sin_series())]))
    th.start()
    th.join()
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append((u.exc_value, u.object)))
    made.clear()
    gc.collect()
    assert len(reports) == 2
    for exc, obj in reports:
        assert obj is None and "PyFps is unsendable, but is being dropped on another thread" in str(exc)
    reports.clear()
    gc.collect()
    assert Fps.exp_series().coeff(3) == Fraction(1, 6)


def sympy_coeffs(expr, n):
    """The first n Taylor coefficients at 0 by sympy's truncated series arithmetic over QQ."""
    sympy = pytest.importorskip("sympy")
    from sympy.polys import ring_series as rs
    ring, z = sympy.polys.rings.ring("z", sympy.QQ)
    series = expr(rs, z, n)
    return [Fraction(int(c.numerator), int(c.denominator)) for c in (series.coeff(z**k) if k else
            series.coeff(1) for k in range(n))]


@pytest.mark.parametrize("build, expected", [
    (lambda: Fps.exp_series().compose(Fps.sin_series()), lambda rs, z, n: rs.rs_exp(rs.rs_sin(z, z, n), z, n)),
    (lambda: Fps.revert(Fps.sin_series()), lambda rs, z, n: rs.rs_asin(z, z, n)),
    (lambda: Fps.revert(Fps.exp_series().sub(Fps.constant(1))), lambda rs, z, n: rs.rs_log(1 + z, z, n)),
    (lambda: Fps.log1p_series().compose(Fps.atan_series()),
     lambda rs, z, n: rs.rs_log(1 + rs.rs_atan(z, z, n), z, n)),
    # Operands whose denominators divide neither way (k!·(k + 1) beside 3^k, with zeros and signs
    # between them), read into one polynomial over their lcm.
    (lambda: Fps.atan_series().compose(Fps.exp_series().sub(Fps.constant(1)).mul(Fps.log1p_series())
                                       .sub(Fps.x().mul(Fps.constant(Fraction(1, 3))))),
     lambda rs, z, n: rs.rs_atan(rs.rs_mul(rs.rs_exp(z, z, n) - 1, rs.rs_log(1 + z, z, n), z, n) - z / 3, z, n)),
])
def test_composition_and_reversion_agree_with_sympy(build, expected):
    assert build().coeffs(40) == sympy_coeffs(expected, 40)


def _flint_series_coeffs(build, n):
    """The first n coefficients of a python-flint rational series built by `build(x)`."""
    import flint
    saved = flint.ctx.cap
    flint.ctx.cap = n
    try:
        s = build(flint.fmpq_series([0, 1], prec=n))
        out = [Fraction(int(c.p), int(c.q)) for c in s.coeffs()]
    finally:
        flint.ctx.cap = saved
    return out + [Fraction(0)] * (n - len(out))


@pytest.mark.parametrize("build, expected", [
    (lambda: Fps.exp_series().compose(Fps.sin_series()), lambda x: x.sin().exp()),
    # An inner series with an integer leading coefficient and large coefficients (the products
    # of its powers are long enough to be taken in halves) and an outer one with a denominator.
    (lambda: Fps.log1p_series().compose(Fps.sin_series().mul(Fps.constant(-3)).add(Fps.x().mul(Fps.x()))),
     lambda x: (1 + (-3 * x.sin() + x * x)).log()),
])
def test_compositions_of_several_hundred_terms_agree_with_python_flint(build, expected):
    assert build().coeffs(480) == _flint_series_coeffs(expected, 480)


# Under a wall limit the long products of the powers (256 × 255 terms of 1 500 bits in the block
# of 512 coefficients) go by the stepped transform, with checkpoints inside them: the same
# coefficients.
@pytest.mark.parametrize("build, expected", [
    (lambda: Fps.exp_series().compose(Fps.sin_series()), lambda x: x.sin().exp()),
    (lambda: Fps.revert(Fps.sin_series()), lambda x: x.asin()),
], ids=["exp∘sin", "revert(sin)"])
def test_compositions_under_a_wall_limit_agree_with_python_flint(clean_budget_state, build, expected):
    with budgets.budget(wall_ms=300000):
        got = build().coeffs(480)
    assert got == _flint_series_coeffs(expected, 480)


def test_long_composition_and_reversion_are_exact():
    # f(revert(f)) = x and revert(revert(f)) = f over 200 coefficients.
    s = Fps.sin_series()
    assert s.compose(Fps.revert(s)).coeffs(200) == Fps.x().coeffs(200)
    e = Fps.exp_series().sub(Fps.constant(1))
    assert Fps.revert(Fps.revert(e)).coeffs(200) == e.coeffs(200)
    # A leading coefficient other than 1 and terms of both parities.
    g = Fps.sin_series().mul(Fps.constant(Fraction(-3, 7))).add(Fps.x().mul(Fps.x()).mul(Fps.constant(5)))
    assert g.compose(Fps.revert(g)).coeffs(150) == Fps.x().coeffs(150)


def test_composition_and_reversion_stop_on_the_budget(clean_budget_state):
    # Each read is stopped with the budget error; nothing computed under the stop is kept, so the
    # same series reads its true coefficients afterwards.
    composed = Fps.exp_series().compose(Fps.sin_series())
    reverted = Fps.revert(Fps.sin_series())
    for series in (composed, reverted):
        t.push_budget(max_steps=1)
        try:
            with pytest.raises(t.BudgetExceededError) as e:
                series.coeffs(200)
        finally:
            t.pop_budget()
        assert e.value.code == "E-BUDGET-002"
    assert composed.coeffs(40) == sympy_coeffs(lambda rs, z, n: rs.rs_exp(rs.rs_sin(z, z, n), z, n), 40)
    assert reverted.coeffs(40) == sympy_coeffs(lambda rs, z, n: rs.rs_asin(z, z, n), 40)


def test_a_long_composition_is_cancelled_from_another_thread(clean_budget_state):
    # The read releases the interpreter lock, so the request arrives while it runs.
    error = budgets.cancelled_from_another_thread(lambda: Fps.exp_series().compose(Fps.sin_series()).coeffs(100000), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"
