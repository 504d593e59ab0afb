"""Real balls (ArbBall), complex balls (ComplexBall) and the constant folding of subs.

Enclosures are checked against exact values computed independently (fractions, the math
module's correctly rounded constants widened by an ulp, known identities)."""
import cmath
import fractions
import math

import mpmath
import pytest

import budgets
import talvoro
from talvoro import ArbBall, ComplexBall, ThetaError

INF = math.inf
NAN = math.nan


def encloses(ball, lo, hi=None):
    """The ball's float ends enclose [lo, hi] (exact rationals or floats)."""
    hi = lo if hi is None else hi
    return fractions.Fraction(ball.lo) <= fractions.Fraction(lo) and fractions.Fraction(hi) <= fractions.Fraction(ball.hi)


# ---------------------------------------------------------------- ArbBall

def test_arb_ball_construction_and_views():
    b = ArbBall(1.5)
    assert (b.mid, b.rad, b.lo, b.hi, b.is_exact) == (1.5, 0.0, 1.5, 1.5, True)
    assert repr(b) == str(b) == "ArbBall(1.500000 ± 0.00e0)"
    c = ArbBall(1.0, -0.5)
    assert (c.rad, c.lo, c.hi) == (0.5, 0.5, 1.5)
    assert repr(ArbBall(1.5, 0.001)) == "ArbBall(1.500000 ± 1.00e-3)"
    assert repr(ArbBall(-2.0, 12345.0, prec=64)) == "ArbBall(-2.000000 ± 1.23e4)"
    assert repr(ArbBall(NAN)) == "ArbBall(NaN ± 0.00e0)"
    assert repr(ArbBall(0.0, INF)) == "ArbBall(0.000000 ± inf)"
    assert ArbBall(mid=2, rad=1, prec=16777216).mid == 2.0
    assert ArbBall.__text_signature__ == "(mid, rad=0.0, prec=128)"


def test_arb_ball_float_views_enclose_the_ball():
    # 0.1 rounded to 128 bits is the double 0.1 itself; the views must still contain it.
    b = ArbBall(0.1, 0.0)
    assert b.lo <= 0.1 <= b.hi
    third = ArbBall(1.0) / ArbBall(3.0)
    assert encloses(third, fractions.Fraction(1, 3))
    assert third.lo < third.hi


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((1.0, 0.1, 0), {}, ValueError, "precision must be between 1 and 16777216 bits (got 0)"),
    ((1.0,), {"prec": 16777217}, ValueError, "precision must be between 1 and 16777216 bits (got 16777217)"),
    (("x",), {}, TypeError, "argument 'mid': must be real number, not str"),
    ((1.0, None), {}, TypeError, "argument 'rad': must be real number, not NoneType"),
    ((1.0, 0.0, 1.5), {}, TypeError, "argument 'prec': 'float' object cannot be interpreted as an integer"),
    ((1.0, 0.0, -1), {}, OverflowError, "number too small to fit in target type"),
    ((1.0, 0.0, 2**32), {}, OverflowError, "number too large to fit in target type"),
    ((), {}, TypeError, "ArbBall() missing 1 required positional argument: 'mid'"),
])
def test_arb_ball_constructor_refusals(args, kwargs, error, text):
    with pytest.raises(error) as info:
        ArbBall(*args, **kwargs)
    assert str(info.value) == text


def test_arb_ball_nan_midpoint():
    b = ArbBall(NAN)
    assert b.contains(3.0) and b.contains(NAN)
    assert not b.is_exact
    assert (b.lo, b.hi) == (-INF, INF)


@pytest.mark.parametrize("method, arg, text", [
    ("log", ArbBall(0.0, 1.0), "log undefined for a ball containing non-positive values"),
    ("log", ArbBall(1.0, 1.0), "log undefined for a ball containing non-positive values"),
    ("sqrt", ArbBall(-1.0, 0.5), "sqrt undefined for a ball containing negative values"),
])
def test_arb_ball_domain_refusals(method, arg, text):
    with pytest.raises(ValueError) as info:
        getattr(arg, method)()
    assert str(info.value) == text


def test_arb_ball_functions_enclose_the_values():
    x = ArbBall(0.75, 2.0**-30)
    functions = [("sin", math.sin, math.cos), ("cos", math.cos, lambda t: -math.sin(t)), ("exp", math.exp, math.exp),
                 ("log", math.log, lambda t: 1 / t), ("sqrt", math.sqrt, lambda t: 0.5 / math.sqrt(t))]
    for name, fn, derivative in functions:
        r = getattr(x, name)()
        # math's values are within an ulp; points inside the ball are far from its ends.
        for t in (0.75 - 2.0**-31, 0.75, 0.75 + 2.0**-31):
            v = fn(t)
            assert r.lo <= math.nextafter(v, -INF) and math.nextafter(v, INF) <= r.hi, name
        # Not much wider than the range (sin and cos keep the radius: slope bound 1).
        assert r.hi - r.lo < 2.01 * 2.0**-30 * max(1.0, abs(derivative(0.75))), name
    assert ArbBall(1.0, 1.0).sqrt().lo <= 0.0   # a lower end of exactly 0 is allowed
    assert ArbBall(1.0).sqrt().contains(1.0)


def test_arb_ball_arithmetic():
    a, b = ArbBall(2.0, 0.25), ArbBall(0.5, 0.125)
    neg = -a
    assert (neg.mid, neg.rad) == (-2.0, 0.25)
    # a is [1.75, 2.25] and b is [0.375, 0.625].
    assert encloses(a + b, 2.125, 2.875)
    assert encloses(a - b, 1.125, 1.875)
    assert encloses(a * b, fractions.Fraction(21, 32), fractions.Fraction(45, 32))
    assert encloses(a / b, fractions.Fraction(14, 5), 6)
    # Results are never exact: the rounding slack is added even to exact operands.
    s = ArbBall(1.0, prec=53) + ArbBall(2.0, prec=53)
    assert s.mid == 3.0 and s.rad == 3 * 2.0**-51
    assert not s.is_exact
    assert a.mid == 2.0 and a.rad == 0.25   # operands are unchanged


def test_arb_ball_division_and_mixed_operands():
    with pytest.raises(ZeroDivisionError) as info:
        ArbBall(1.0) / ArbBall(0.0, 0.5)
    assert str(info.value) == "division by a ball containing zero"
    with pytest.raises(ZeroDivisionError):
        ArbBall(1.0) / ArbBall(NAN)
    for bad in (lambda: ArbBall(1.0) + 1.0, lambda: 1.0 + ArbBall(1.0), lambda: ArbBall(1.0) * 2):
        with pytest.raises(TypeError) as info:
            bad()
        assert "unsupported operand type" in str(info.value)
    with pytest.raises(TypeError) as info:
        ArbBall(1.0).contains("a")
    assert str(info.value) == "argument 'v': must be real number, not str"


def test_arb_ball_compares_by_identity():
    a, b = ArbBall(1.0), ArbBall(1.0)
    assert a != b and a == a
    with pytest.raises(TypeError):
        a < b


# ---------------------------------------------------------------- ComplexBall

def test_complex_ball_exact_zero_and_floats():
    z = ComplexBall()
    assert z.is_exact and z.contains_zero() and not z.is_indeterminate
    assert z.accuracy_bits == 9223372036854775807
    assert z.precision == 256
    assert z.value() == 0j
    for prec in (256, 10):
        w = ComplexBall(0.1, prec=prec)
        assert (w.midpoint_real, w.radius_real, w.precision) == (0.1, 0.0, prec)
    assert ComplexBall.from_midpoint_radius(1.0, -0.5, 0.0, 0.0).radius_real == 0.5
    assert ComplexBall(1, 2).midpoint_imag == 2.0
    assert ComplexBall.__text_signature__ == "(re=0.0, im=0.0, prec=...)"


def test_complex_ball_pi_and_roots_of_unity():
    p = ComplexBall.pi()
    # The true radius is near 2^-256, but the float view also covers |pi - midpoint_real|.
    assert 1e-16 < p.radius_real < 1.3e-16
    assert p.radius_imag == 0.0
    lo, hi = p.real_interval()
    assert lo <= math.pi <= hi and lo < hi
    assert ComplexBall.root_of_unity(4).contains(0.0, 1.0)
    assert ComplexBall.root_of_unity(1).contains(1.0)
    w = ComplexBall.root_of_unity(6, prec=100)
    assert w.precision == 132
    assert w.overlaps(ComplexBall.from_midpoint_radius(0.5, 1e-15, math.sqrt(3) / 2, 1e-15))


def test_complex_ball_indeterminate_and_accuracy():
    z = ComplexBall.from_midpoint_radius(0.0, INF, 0.0, 0.0)
    assert z.is_indeterminate and z.contains(123.0, 0.0) and z.contains(NAN)
    assert z.accuracy_bits == -9223372036854775808
    assert z.real_interval() == (-INF, INF)
    with pytest.raises(ThetaError) as info:
        z.value()
    assert info.value.code == "E-THETA-011"
    assert str(info.value).startswith("[E-THETA-011] value could not be bounded at all: the result has an infinite radius\nRemediation: ")
    tiny = ComplexBall.from_midpoint_radius(0.0, 1e-30, 0.0, 0.0)
    assert tiny.contains_zero()
    for bits in (0, 53, 4294967295):
        with pytest.raises(ThetaError) as info:
            tiny.value(bits)
        assert info.value.code == "E-THETA-010"
    assert str(info.value).startswith(
        "[E-THETA-010] value reached -9223372036854775808 bits of relative accuracy at a working precision of 256 "
        "bits, short of the 4294967295 asked for")
    near = ComplexBall.from_midpoint_radius(1.0, 2.0**-20, 0.0, 0.0)
    assert near.accuracy_bits == 19
    assert near.value(19) == 1 + 0j
    with pytest.raises(ThetaError):
        near.value(20)


def test_complex_ball_functions_enclose_the_values():
    z = ComplexBall(0.5, -1.25)
    for name, fn in [("exp", cmath.exp), ("log", cmath.log), ("sqrt", cmath.sqrt)]:
        r = getattr(z, name)()
        v = fn(complex(0.5, -1.25))
        re_lo, re_hi = r.real_interval()
        im_lo, im_hi = r.imag_interval()
        # cmath is within a few ulps; the 256-bit ball is much narrower, so compare with slack.
        assert re_lo - 1e-15 <= v.real <= re_hi + 1e-15 and im_lo - 1e-15 <= v.imag <= im_hi + 1e-15, name
        assert r.accuracy_bits > 240, name
    c = z.conjugate()
    assert (c.midpoint_real, c.midpoint_imag) == (0.5, 1.25)
    n = -z
    assert (n.midpoint_real, n.midpoint_imag) == (-0.5, 1.25)
    # exp(i pi) = -1 and log(-1) = i pi.
    e = (ComplexBall(0.0, 1.0) * ComplexBall.pi()).exp()
    assert e.contains(-1.0, 0.0) or e.overlaps(ComplexBall(-1.0))
    assert ComplexBall(-1.0).log().overlaps(ComplexBall.pi() * 1j)


def test_complex_ball_operators_and_conversions():
    z = ComplexBall(1.0)
    assert (z + 2).contains(3.0)
    assert (z + 2j).contains(1.0, 2.0)
    assert (z * ComplexBall(0.0, 1.0)).contains(0.0, 1.0)
    assert (z - 0.5).contains(0.5)
    assert (ComplexBall(1.0, 2.0) / ComplexBall(3.0, 4.0)).overlaps(
        ComplexBall.from_midpoint_radius(0.44, 1e-15, 0.08, 1e-15))
    with pytest.raises(TypeError) as info:
        z + "2"
    assert str(info.value) == "expected a ComplexBall, a complex, a float or an int"
    with pytest.raises(TypeError) as info:
        z + 2**2000
    assert str(info.value) == "expected a ComplexBall, a complex, a float or an int"
    with pytest.raises(TypeError) as info:
        2 + z
    assert "unsupported operand type" in str(info.value)
    a, b = ComplexBall(1.0), ComplexBall(1.0)
    assert a != b and a.overlaps(b)
    assert repr(a) == "ComplexBall([1.0000000000000000 +/- 0.000e+00] + [0.0000000000000000 +/- 0.000e+00]*I)"
    assert str(a) == "[1.0000000000000000 +/- 0.000e+00] + [0.0000000000000000 +/- 0.000e+00]*I"
    # The result keeps the left operand's precision.
    assert (ComplexBall(1.0, prec=64) + ComplexBall(1.0, prec=300)).precision == 64


@pytest.mark.parametrize("call, error, text", [
    (lambda: ComplexBall.root_of_unity(0), ThetaError,
     "[E-THETA-005] root of unity order needs 1 entries but 0 were given\nRemediation: the argument z needs exactly "
     "g entries and the period matrix g*g (or g(g+1)/2 for the upper triangle)"),
    (lambda: ComplexBall(1.0, prec=1).exp(), ThetaError,
     "[E-THETA-003] working precision 1 is outside 2..=1048576 bits\nRemediation: ask for a working precision "
     "between 2 and 1048576 bits"),
    (lambda: ComplexBall(1.0, prec=1048577) + 1, ThetaError,
     "[E-THETA-003] working precision 1048577 is outside 2..=1048576 bits\nRemediation: ask for a working precision "
     "between 2 and 1048576 bits"),
    (lambda: ComplexBall.pi(prec=1), ThetaError,
     "[E-THETA-003] working precision 1 is outside 2..=1048576 bits\nRemediation: ask for a working precision "
     "between 2 and 1048576 bits"),
    (lambda: ComplexBall(prec=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: ComplexBall(prec=2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda: ComplexBall(prec=2**64), OverflowError, "int too big to convert"),
    (lambda: ComplexBall(prec=1.5), TypeError, "argument 'prec': 'float' object cannot be interpreted as an integer"),
    (lambda: ComplexBall("a"), TypeError, "argument 're': must be real number, not str"),
    (lambda: ComplexBall(1.0).overlaps(1.0), TypeError,
     "argument 'other': 'float' object cannot be converted to 'ComplexBall'"),
    (lambda: ComplexBall(1.0).value(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: ComplexBall.root_of_unity(n=-3), OverflowError, "out of range integral type conversion attempted"),
])
def test_complex_ball_refusals(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text
    if error is ThetaError:
        assert info.value.code == text[1:12] and info.value.span is None


def test_complex_ball_precision_bounds_are_accepted():
    assert ComplexBall(1.0, prec=2).exp().precision == 2
    assert ComplexBall(1.0, prec=1048576).conjugate().precision == 1048576
    assert ComplexBall(1.0, prec=1).precision == 1   # built and read, not computed with


def test_complex_ball_refuses_precisions_beyond_memory():
    # Four MPFR numbers of 2^32 - 1 bits would be 2 GB at construction.
    with pytest.raises(talvoro.BudgetExceededError) as info:
        ComplexBall(1.0, prec=4294967295)
    assert info.value.code == "E-BUDGET-006"
    with pytest.raises(talvoro.BudgetExceededError):
        ComplexBall.from_midpoint_radius(1.0, 0.0, 0.0, 0.0, prec=4294967295)


def test_complex_ball_class_shape():
    with pytest.raises(TypeError):
        class Sub(ComplexBall):
            pass
    assert not hasattr(ComplexBall(), "__dict__")
    assert issubclass(ThetaError, talvoro.TalvoroError)
    assert talvoro.arb_backend_available() is True
    assert talvoro._build_features()["arb_backend"] is True


# ---------------------------------------------------------------- subs folds constant conditions

def test_subs_folds_decided_conditions(pool, x):
    y = pool.symbol("y")
    pi = pool.symbol("pi")
    zero, one, two = pool.integer(0), pool.integer(1), pool.integer(2)
    e = talvoro.piecewise([(pool.gt(x, zero), y), (pool.lt(x, one), two)], one)
    assert talvoro.subs(e, {x: 5}) == y
    assert talvoro.subs(e, {x: -1}) == two
    assert talvoro.subs(e, {x: fractions.Fraction(1, 2)}) == y
    # Only the first branch is dropped; the second stays open.
    partial = talvoro.piecewise([(pool.gt(x, zero), y), (pool.lt(pool.symbol("z"), one), two)], one)
    assert talvoro.subs(partial, {x: -3}) == talvoro.piecewise([(pool.lt(pool.symbol("z"), one), two)], one)
    # Enclosures decide comparisons with pi; an undecidable one stays as it is.
    assert talvoro.subs(pool.lt(x, pool.rational(22, 7)), {x: pi}) == pool.pred_true()
    assert talvoro.subs(pool.pred_eq(x, pi), {x: pi}) == pool.pred_eq(pi, pi)
    # An empty mapping still folds.
    assert talvoro.subs(pool.gt(two, one), {}) == pool.pred_true()
    assert talvoro.subs(talvoro.piecewise([(pool.gt(one, two), x)], y), {}) == y
    # Exact comparison of numbers: 1/3 against the double 0.3333.
    assert talvoro.subs(pool.lt(x, pool.float(0.3333)), {x: fractions.Fraction(1, 3)}) == pool.pred_false()


def test_subs_folding_inside_other_nodes(pool, x):
    inner = pool.lt(x, pool.integer(4))
    e = talvoro.sin(talvoro.piecewise([(inner, x)], pool.integer(0))) + x
    assert talvoro.subs(e, {x: 3}) == talvoro.sin(pool.integer(3)) + pool.integer(3)
    q = talvoro.Forall(pool.symbol("t"), pool.gt(pool.integer(2), pool.integer(1)))
    assert talvoro.subs(q, {}) == q   # quantifiers are not entered


# ---------------------------------------------------------------- exp and log at high precision

HIGH = 2**18


@pytest.mark.parametrize("fn, re, im", [
    ("exp", 0.7, 0.0), ("exp", -3.25, 0.0), ("exp", 0.7, 1.3), ("exp", 12.5, -40.0), ("exp", 0.0, 2.0),
    ("exp", 1e-30, 0.0), ("exp", -700.5, 3.0),
    # log: the principal branch, the negative axis and points next to it included
    ("log", 0.7, 0.0), ("log", 2.5, 0.0), ("log", 1e10, 0.0), ("log", 1e-20, 0.0), ("log", 1.0, 0.0),
    ("log", 0.7, 1.3), ("log", -1.5, 0.25), ("log", -2.0, -1e-3), ("log", 0.0, -3.0), ("log", -4.0, 0.0),
    ("log", -1.0, 1e-300)])
def test_exp_and_log_at_high_precision_against_mpmath(fn, re, im):
    r = getattr(ComplexBall(re, im, prec=HIGH), fn)()
    with mpmath.workprec(200):
        v = getattr(mpmath, fn)(mpmath.mpc(re, im))
        tol = 1e-14 * float(abs(v))
        assert r.overlaps(ComplexBall.from_midpoint_radius(float(v.real), tol, float(v.imag), tol))
    if fn == "log" and im == 0.0 and re > 0:
        assert r.radius_imag == 0.0 and r.midpoint_imag == 0.0
    assert r.accuracy_bits > HIGH - 64
    assert r.precision == HIGH


def test_exp_and_log_at_high_precision_agree_with_each_other():
    """Full-length midpoints: exp(log x) and log(exp x) hold x, and exp(z) = exp(z/2)^2."""
    x = ComplexBall.pi(prec=HIGH) / 7 + ComplexBall(1.0, prec=HIGH) / 3
    z = x + ComplexBall(0.0, 1.0, prec=HIGH) * (ComplexBall(2.0, prec=HIGH).sqrt() / 5)
    assert x.log().exp().overlaps(x) and x.exp().log().overlaps(x)
    half = (z / 2).exp()
    assert (half * half).overlaps(z.exp())
    assert z.exp().accuracy_bits > HIGH - 64


def full_length(prec):
    x = ComplexBall.pi(prec=prec) / 7 + ComplexBall(1.0, prec=prec) / 3
    return x, x + ComplexBall(0.0, 0.5, prec=prec)


def test_exp_and_log_at_huge_precision_stop_on_cancellation_from_another_thread():
    x, z = full_length(2**20)
    for fn in (lambda: z.exp(), lambda: x.exp(), lambda: x.log(), lambda: z.log()):
        error = budgets.cancelled_from_another_thread(fn, 0.05)
        assert error is not None and error.code == "E-BUDGET-003", error


def test_exp_and_log_at_huge_precision_stop_at_the_step_and_wall_budgets():
    x, z = full_length(2**20)
    for fn in (lambda: z.exp(), lambda: x.log(), lambda: z.log()):
        got = budgets.outcome_under(fn, max_steps=1)
        assert got.outcome == "E-BUDGET-002", got
        budgets.assert_stops(fn, 20)
