"""The integral transforms: laplace_transform, inverse_laplace_transform, fourier_transform,
inverse_fourier_transform, z_transform, inverse_z_transform and transform_side_conditions.

Every answer is checked against independent numerics built from the expression tree in mpmath:
Laplace pairs against quadrature of ∫₀^∞ f(t)e^{−st}dt, inverse Laplace results by transforming
them back the same way and against mpmath.invertlaplace, Fourier pairs against quadrature of
∫ f(x)e^{−2πixξ}dx, Z pairs against truncated sums, inverse Z sequences against the exact
coefficients of X in powers of 1/z (SymPy series of the same rational function).
"""
import threading
import time
from fractions import Fraction

import mpmath
import pytest
import sympy

import budgets
import talvoro as tv
from mp_eval import mp_value
from stopwatch import Stopwatch
from talvoro import experimental as ex

mpmath.mp.dps = 30


def tr_mp(e, env):
    """The value of a talvoro expression in mpmath, symbols bound by `env` (name -> value)."""
    return mp_value(e, env)


def tr_sympy(e, syms):
    """The same expression in SymPy (symbols by name from `syms`)."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return sympy.Integer(int(node[1]))
    if tag == "rational":
        return sympy.Rational(int(node[1]), int(node[2]))
    if tag == "symbol":
        return {"pi": sympy.pi, "I": sympy.I}.get(node[1]) or syms[node[1]]
    if tag == "add":
        return sympy.Add(*[tr_sympy(a, syms) for a in node[1]])
    if tag == "mul":
        return sympy.Mul(*[tr_sympy(a, syms) for a in node[1]])
    if tag == "pow":
        return sympy.Pow(tr_sympy(node[1], syms), tr_sympy(node[2], syms))
    if tag == "func":
        return getattr(sympy, node[1])(*[tr_sympy(a, syms) for a in node[2]])
    raise AssertionError(f"unexpected node {node!r}")


def tr_close(a, b, tol=1e-15):
    return abs(a - b) <= tol * max(1, abs(a), abs(b))


def fresh_ts():
    p = tv.ExprPool()
    return p, p.symbol("t"), p.symbol("s")


@pytest.fixture
def tp():
    return fresh_ts()


# ---------------------------------------------------------------- forward Laplace

_LAPLACE_PAIRS = [
    # (id, builder(p, t, a), values of the parameters, breakpoints of the quadrature)
    ("constant", lambda p, t, a: p.integer(7), {}, []),
    ("t", lambda p, t, a: t, {}, []),
    ("t^3", lambda p, t, a: t**3, {}, []),
    ("exp", lambda p, t, a: tv.exp(2 * t), {}, []),
    ("exp_sym", lambda p, t, a: tv.exp(a * t), {"a": mpmath.mpf("0.7")}, []),
    ("sin", lambda p, t, a: tv.sin(3 * t), {}, []),
    ("cos", lambda p, t, a: tv.cos(t), {}, []),
    ("sinh", lambda p, t, a: tv.sinh(2 * t), {}, []),
    ("cosh_sym", lambda p, t, a: tv.cosh(a * t), {"a": mpmath.mpf("1.3")}, []),
    ("sin_sqrt", lambda p, t, a: tv.sin(a ** Fraction(1, 2) * t), {"a": mpmath.mpf(2)}, []),
    ("heaviside", lambda p, t, a: tv.heaviside(t - 2), {}, [2]),
    ("heaviside_sym", lambda p, t, a: tv.heaviside(t - a), {"a": mpmath.mpf("1.5")}, [mpmath.mpf("1.5")]),
    ("heaviside0", lambda p, t, a: tv.heaviside(t), {}, []),
    ("t_exp", lambda p, t, a: t * tv.exp(-t), {}, []),
    ("t2_sin", lambda p, t, a: 3 * t**2 * tv.sin(t), {}, []),
    ("exp_sin", lambda p, t, a: tv.exp(-t) * tv.cos(2 * t), {}, []),
    ("shift_product", lambda p, t, a: tv.heaviside(t - 1) * t, {}, [1]),
    ("shift_exp", lambda p, t, a: tv.exp(2 * t) * tv.heaviside(t - 1), {}, [1]),
    ("shift_affine", lambda p, t, a: tv.heaviside(t - 3) * (2 * t - 5), {}, [3]),
    ("sum", lambda p, t, a: 1 + t + tv.exp(-3 * t) - 4 * tv.cosh(t), {}, []),
    ("t_exp_sinh", lambda p, t, a: t * tv.exp(t) * tv.sinh(t), {}, []),
]


@pytest.mark.parametrize("case", _LAPLACE_PAIRS, ids=[c[0] for c in _LAPLACE_PAIRS])
def test_laplace_pairs_match_quadrature(tp, case):
    _, build, values, breaks = case
    p, t, s = tp
    a = p.symbol("a")
    f = build(p, t, a)
    big_f = tv.laplace_transform(f, t, s)
    assert isinstance(big_f, tv.Expr)
    for sv in (mpmath.mpf(3), mpmath.mpf("4.5")):
        env = dict(values, s=sv)
        want = mpmath.quad(lambda tt: tr_mp(f, dict(env, t=tt)) * mpmath.exp(-sv * tt), [0, *breaks, mpmath.inf])
        assert tr_close(tr_mp(big_f, env), want, 1e-12), (str(big_f), sv)


def test_laplace_textbook_forms(tp):
    p, t, s = tp
    # Before simplification exp(2t) gives (s + (−2))^(−1); t^3 gives 3!/s^4.
    assert str(tv.laplace_transform(t**3, t, s)) == "(6 * s^-4)"
    assert str(tv.laplace_transform(p.integer(7), t, s)) == "(7 * s^-1)"
    assert str(tv.laplace_transform(t, t, s)) == "s^-2"
    # The square of a square root is not formed.
    x = p.symbol("x")
    assert tv.laplace_transform(tv.sin(x ** Fraction(1, 2) * t), t, s) == x ** Fraction(1, 2) * (s**2 + x) ** -1
    # Dirac shifts: e^{−as}.
    assert str(tv.laplace_transform(tv.dirac_delta(t), t, s)) == "1"
    r = tv.laplace_transform(tv.dirac_delta(t - 3), t, s)
    assert tr_close(tr_mp(r, {"s": mpmath.mpf(2)}), mpmath.exp(-6))


def test_laplace_large_power_factorial_is_exact(tp):
    _, t, s = tp
    r = tv.laplace_transform(t**40, t, s)
    assert tr_close(tr_mp(r, {"s": mpmath.mpf(2)}), mpmath.factorial(40) / mpmath.mpf(2) ** 41, 1e-25)


_LAPLACE_REFUSALS = [
    # (builder, code, message after the code)
    (lambda p, t: t ** Fraction(1, 2), "E-TRANSFORM-001", "laplace_transform: no rule for t^e with non-integer exponent: t^(1/2)"),
    (lambda p, t: t**-1, "E-TRANSFORM-001", "laplace_transform: no rule for t^e with non-integer exponent: t^-1"),
    (lambda p, t: t ** (2**64), "E-TRANSFORM-001",
     "laplace_transform: no rule for t^e with non-integer exponent: t^18446744073709551616"),
    (lambda p, t: tv.exp(2 * t + 1), "E-TRANSFORM-001", "laplace_transform: no rule for exp(a t + b): nonzero constant offset"),
    (lambda p, t: tv.exp(t**2), "E-TRANSFORM-001", "laplace_transform: no rule for exp of non-affine argument: t^2"),
    (lambda p, t: tv.sin(t + 1), "E-TRANSFORM-001",
     "laplace_transform: no rule for sin(b t): argument must be a nonzero multiple of t"),
    (lambda p, t: tv.heaviside(2 * t - 1), "E-TRANSFORM-001",
     "laplace_transform: no rule for heaviside(c·t − a): coefficient of t must be 1"),
    (lambda p, t: tv.sin(t) * tv.cos(t), "E-TRANSFORM-001",
     lambda p, t: "laplace_transform: no rule for " + str(tv.sin(t) * tv.cos(t))),
    (lambda p, t: tv.log(t), "E-TRANSFORM-001", "laplace_transform: no rule for log(...)"),
    (lambda p, t: p.integer(2) ** t, "E-TRANSFORM-001", "laplace_transform: no rule for 2^t"),
    (lambda p, t: tv.heaviside(t + 1), "E-TRANSFORM-004",
     "laplace_transform: unilateral hypothesis refuted: shift a = -1 must be ≥ 0 for unilateral Heaviside/Dirac"),
    (lambda p, t: tv.dirac_delta(t + p.symbol("q", tv.Domain.Positive)), "E-TRANSFORM-004",
     "laplace_transform: unilateral hypothesis refuted: shift a = (q * -1) is known to be negative; the unilateral "
     "Heaviside/Dirac rule needs a ≥ 0"),
]

_LAPLACE_REMEDIATIONS = {
    "E-TRANSFORM-001": "laplace_transform is table-based: reduce f(t) to a sum of constants, t^n, e^{a·t}, "
                       "sin/cos/sinh/cosh of b·t, Heaviside/Dirac shifts, and products of those with e^{a·t} or t^n",
    "E-TRANSFORM-002": "inverse_laplace_transform inverts a proper rational F(s) whose denominator factors into poles "
                       "of degree ≤ 2 (times an optional delay e^{−a·s}); an improper part would invert to derivatives "
                       "of δ, which are declined rather than fabricated",
    "E-TRANSFORM-003": "pass distinct symbols for the time and frequency variables",
    "E-TRANSFORM-004": "the unilateral transform integrates over t ≥ 0 only, so a step or impulse edge at a < 0 — or an "
                       "advance factor e^{+a·s} on the inverse — is outside what it can see; no wider table fixes this. "
                       "Shift the edge to a ≥ 0, or use a bilateral transform",
}


def tr_expect_error(fn, code, message, remediations):
    """The call raises TransformError with exactly this code, message and remediation."""
    with pytest.raises(tv.TransformError) as info:
        fn()
    e = info.value
    assert e.code == code
    assert e.remediation == remediations[code]
    assert str(e) == f"[{code}] {message}\nRemediation: {remediations[code]}"
    assert e.span is None


@pytest.mark.parametrize("i", range(len(_LAPLACE_REFUSALS)))
def test_laplace_refusals(tp, i):
    p, t, s = tp
    build, code, message = _LAPLACE_REFUSALS[i]
    f = build(p, t)
    message = message(p, t) if callable(message) else message
    tr_expect_error(lambda: tv.laplace_transform(f, t, s), code, message, _LAPLACE_REMEDIATIONS)
    assert tv.transform_side_conditions() == []


def test_laplace_recursion_depth(tp):
    p, t, s = tp
    # Sums and products flatten, so nest products of sums: each level is a sum step and a product step.
    g = t
    for k in range(20):
        g = p.mul([p.symbol(f"k{k}"), p.add([g, t**2])])
    tr_expect_error(lambda: tv.laplace_transform(g, t, s), "E-TRANSFORM-001",
                    "laplace_transform: no rule for recursion depth exceeded", _LAPLACE_REMEDIATIONS)


# ---------------------------------------------------------------- inverse Laplace

_INVERSE_LAPLACE = [
    ("pole", lambda p, s: 1 / (s + 3)),
    ("triple_pole", lambda p, s: 1 / (s + 3) ** 3),
    ("constant_factor", lambda p, s: 5 / s),
    ("quadratic", lambda p, s: 1 / (s**2 + 4)),
    ("damped", lambda p, s: 1 / (s**2 + 2 * s + 5)),
    ("damped_numerator", lambda p, s: (3 * s + 1) / (s**2 + 2 * s + 5)),
    ("hyperbolic", lambda p, s: s / (s**2 - 2)),
    ("reducible", lambda p, s: s / (s**2 - 4)),
    ("double_quadratic", lambda p, s: 1 / (s**2 + 1) ** 2),
    ("double_quadratic_num", lambda p, s: (s + 2) / (s**2 + 2 * s + 2) ** 2),
    ("double_hyperbolic", lambda p, s: (s + 1) / (s**2 - 3) ** 2),
    ("mixed", lambda p, s: (s**2 + 1) / ((s + 1) ** 2 * (s**2 + 2 * s + 3))),
    ("delay", lambda p, s: tv.exp(-2 * s) / s),
    ("delay_pole", lambda p, s: 3 * tv.exp(-s) / (s + 1) ** 2),
    ("cubic", lambda p, s: 1 / (s**3 + s)),
]


def tr_laplace_numeric(f, sv, env):
    """∫₀^∞ f(t)e^{−st}dt with breakpoints at the delays used in the table."""
    return mpmath.quad(lambda tt: tr_mp(f, dict(env, t=tt)) * mpmath.exp(-sv * tt), [0, 1, 2, mpmath.inf])


@pytest.mark.parametrize("case", _INVERSE_LAPLACE, ids=[c[0] for c in _INVERSE_LAPLACE])
def test_inverse_laplace_transforms_back(tp, case):
    _, build = case
    p, t, s = tp
    big_f = build(p, s)
    f = tv.inverse_laplace_transform(big_f, s, t)
    assert tv.transform_side_conditions() == []
    for sv in (mpmath.mpf(4), mpmath.mpf("6.5")):
        assert tr_close(tr_laplace_numeric(f, sv, {}), tr_mp(big_f, {"s": sv}), 1e-12), str(f)
    # Against an independent numerical inversion (Talbot's contour) at points past the delays.
    for tv_ in (mpmath.mpf("2.6"), mpmath.mpf("3.4")):
        want = mpmath.invertlaplace(lambda sv: tr_mp(big_f, {"s": sv}), tv_, method="talbot")
        assert tr_close(tr_mp(f, {"t": tv_}), want, 1e-10), (str(f), tv_)


def test_inverse_laplace_textbook_forms(tp):
    p, t, s = tp
    assert str(tv.inverse_laplace_transform(1 / (s + 3), s, t)) == "exp((t * -3))"
    assert str(tv.inverse_laplace_transform(5 / s, s, t)) == "5"
    assert str(tv.inverse_laplace_transform(s / (s**2 - 2), s, t)) == "cosh((t * 2^(1/2)))"
    assert str(tv.inverse_laplace_transform(tv.exp(-2 * s) / s, s, t)) == "heaviside((t + -2))"


def test_inverse_laplace_parameters_and_hypotheses(tp):
    p, t, s = tp
    big_k, zeta, w = p.symbol("K"), p.symbol("zeta"), p.symbol("omega")
    f = tv.inverse_laplace_transform(big_k / (s**2 + 2 * zeta * w * s + w**2), s, t)
    conds = tv.transform_side_conditions()
    assert conds == ["omega ≠ 0", "(zeta + -1) ≠ 0", "(zeta + 1) ≠ 0", "(omega^2 + (-1 * (zeta * omega)^2)) > 0"]
    env = {"K": mpmath.mpf(2), "zeta": mpmath.mpf("0.3"), "omega": mpmath.mpf("1.7")}
    for sv in (mpmath.mpf(3), mpmath.mpf(5)):
        want = 2 / (sv**2 + 2 * env["zeta"] * env["omega"] * sv + env["omega"] ** 2)
        assert tr_close(tr_laplace_numeric(f, sv, env), want, 1e-12)

    d, ka, ke = p.symbol("D"), p.symbol("ka"), p.symbol("ke")
    f = tv.inverse_laplace_transform(d * ka / ((s + ka) * (s + ke)), s, t)
    (cond,) = tv.transform_side_conditions()
    assert cond in ("(ka + (-1 * ke)) ≠ 0", "(ka + (ke * -1)) ≠ 0")
    env = {"D": mpmath.mpf(3), "ka": mpmath.mpf("1.2"), "ke": mpmath.mpf("0.4")}
    bateman = lambda tt: 3 * env["ka"] * (mpmath.exp(-env["ke"] * tt) - mpmath.exp(-env["ka"] * tt)) / (env["ka"] - env["ke"])
    for tt in (mpmath.mpf("0.5"), mpmath.mpf(2)):
        assert tr_close(tr_mp(f, dict(env, t=tt)), bateman(tt), 1e-20)

    # s/(s² − a): cosh for a declared positive, cos with recorded hypotheses for a real a.
    ap = p.symbol("ap", tv.Domain.Positive)
    assert str(tv.inverse_laplace_transform(s / (s**2 - ap), s, t)) == "cosh((t * ap^(1/2)))"
    assert tv.transform_side_conditions() == []
    a = p.symbol("a")
    f = tv.inverse_laplace_transform(s / (s**2 - a), s, t)
    conds = tv.transform_side_conditions()
    assert conds[0] == "a ≠ 0" and conds[1] in ("(a * -1) > 0", "(-1 * a) > 0") and len(conds) == 2
    assert tr_close(tr_mp(f, {"a": mpmath.mpf(-4), "t": mpmath.mpf(1)}), mpmath.cos(2), 1e-20)
    # A symbolic delay records a ≥ 0.
    tv.inverse_laplace_transform(tv.exp(-a * s) / s, s, t)
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]


_INVERSE_LAPLACE_REFUSALS = [
    (lambda p, s: 1 / (s**2 + 1) ** 3, "E-TRANSFORM-002",
     "inverse_laplace_transform: cannot invert repeated irreducible quadratic pole (n ≥ 3) not in table"),
    (lambda p, s: tv.exp(-s), "E-TRANSFORM-002",
     "inverse_laplace_transform: cannot invert polynomial part 1 (δ / derivatives of δ — improper rational)"),
    (lambda p, s: s / (s + 1), "E-TRANSFORM-002",
     "inverse_laplace_transform: cannot invert polynomial part 1 (δ / derivatives of δ — improper rational)"),
    (lambda p, s: tv.exp(-s) / s + 1 / s, "E-TRANSFORM-002",
     "inverse_laplace_transform: cannot invert apart failed: apart: input is not a rational function of the variable"),
    (lambda p, s: 1 / (s**3 + 2), "E-TRANSFORM-002",
     lambda p, s: "inverse_laplace_transform: cannot invert denominator factor of degree > 2: " + str(s**3 + 2)),
    (lambda p, s: tv.sin(s) / s, "E-TRANSFORM-002",
     "inverse_laplace_transform: cannot invert apart failed: apart: input is not a rational function of the variable"),
    (lambda p, s: tv.exp(2 * s) / s, "E-TRANSFORM-004",
     "inverse_laplace_transform: unilateral hypothesis refuted: advance factor e^{2·s} — the unilateral inverse needs a "
     "delay, not an advance, and no causal f has this transform"),
]


@pytest.mark.parametrize("i", range(len(_INVERSE_LAPLACE_REFUSALS)))
def test_inverse_laplace_refusals(tp, i):
    p, t, s = tp
    build, code, message = _INVERSE_LAPLACE_REFUSALS[i]
    big_f = build(p, s)
    message = message(p, s) if callable(message) else message
    tr_expect_error(lambda: tv.inverse_laplace_transform(big_f, s, t), code, message, _LAPLACE_REMEDIATIONS)
    assert tv.transform_side_conditions() == []


def test_same_variable_refusals(tp):
    p, t, s = tp
    a = p.symbol("a")
    tv.laplace_transform(tv.heaviside(t - a), t, s)
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]
    # A refusal by the core replaces the Python register: [] after every failure.
    tr_expect_error(lambda: tv.laplace_transform(t, t, t), "E-TRANSFORM-003",
                    "laplace_transform: time and frequency variables must differ", _LAPLACE_REMEDIATIONS)
    assert tv.transform_side_conditions() == []
    tv.laplace_transform(tv.heaviside(t - a), t, s)
    tr_expect_error(lambda: tv.inverse_laplace_transform(1 / s, s, s), "E-TRANSFORM-003",
                    "laplace_transform: time and frequency variables must differ", _LAPLACE_REMEDIATIONS)
    assert tv.transform_side_conditions() == []
    with pytest.raises(tv.TransformError) as info:
        tv.fourier_transform(t, t, t)
    assert info.value.code == "E-TRANSFORM-012"
    assert str(info.value).startswith("[E-TRANSFORM-012] fourier_transform: space and frequency variables must differ\n")
    with pytest.raises(tv.TransformError) as info:
        tv.inverse_fourier_transform(t, t, t)
    assert info.value.code == "E-TRANSFORM-012"
    for fn in (tv.z_transform, tv.inverse_z_transform):
        with pytest.raises(tv.TransformError) as info:
            fn(t, t, t)
        assert info.value.code == "E-TRANSFORM-103"
        assert str(info.value) == ("[E-TRANSFORM-103] z_transform: index and frequency variables must differ\n"
                                   "Remediation: pass distinct symbols for the index and frequency variables")


@pytest.mark.parametrize("call, code, role", [
    (lambda p, t, s, v: tv.laplace_transform(tv.exp(-t), v, s), "E-TRANSFORM-001", "time"),
    (lambda p, t, s, v: tv.inverse_laplace_transform(1 / (s + 1), v, t), "E-TRANSFORM-002", "frequency"),
    (lambda p, t, s, v: tv.fourier_transform(tv.exp(-(t**2)), v, s), "E-TRANSFORM-011", "space"),
    (lambda p, t, s, v: tv.inverse_fourier_transform(tv.exp(-(s**2)), v, t), "E-TRANSFORM-011", "frequency"),
    (lambda p, t, s, v: tv.z_transform(t, v, s), "E-TRANSFORM-101", "index"),
    (lambda p, t, s, v: tv.inverse_z_transform(s / (s - 1), v, t), "E-TRANSFORM-102", "frequency"),
])
def test_a_variable_that_is_not_a_symbol_is_refused(tp, call, code, role):
    # Integrating or summing over an expression has no meaning: an integer, a sum, or a sum of
    # 50 000 symbols (whose partial fractions, with each symbol a parameter, asked for gigabytes
    # of address space) is refused for what it is, and the previous call's side conditions are
    # gone (z_transform leaves them).
    p, t, s = tp
    a = p.symbol("a")
    wide = p.add([p.symbol(f"v{i}") for i in range(50000)])
    for v in (p.integer(3), t + 1, wide):
        tv.laplace_transform(tv.heaviside(t - a), t, s)
        with pytest.raises(tv.TransformError) as info:
            call(p, t, s, v)
        assert info.value.code == code
        assert f"which is not a symbol: the {role} variable must be a symbol" in str(info.value)
        assert tv.transform_side_conditions() == (["a ∈ NonNegative"] if code == "E-TRANSFORM-101" else [])


# ---------------------------------------------------------------- Fourier

@pytest.fixture
def fp():
    p = tv.ExprPool()
    return p, p.symbol("x"), p.symbol("xi"), p.symbol("pi"), p.imaginary_unit()


def tr_fourier_numeric(f, xv, env, sign=-1, var="x", slow=False):
    """∫ f(u)e^{∓2πiuξ}du; `slow` for integrands that decay only like 1/u² (summed period by period)."""
    integrand = lambda u: tr_mp(f, dict(env, **{var: u})) * mpmath.expjpi(sign * 2 * u * xv)
    if slow:
        # Both half-lines in one sum over the periods, at 20 digits: the period sums converge only
        # like 1/k², and their extrapolation still leaves the value good to about 1e-20, far
        # below the 1e-12 it is compared at.
        omega = 2 * mpmath.pi * abs(xv)
        with mpmath.workdps(20):
            value = mpmath.quadosc(lambda u: integrand(u) + integrand(-u), [0, mpmath.inf], omega=omega)
        return +value
    return mpmath.quad(integrand, [-mpmath.inf, -1, 0, 1, mpmath.inf])


_FOURIER_PAIRS = [
    ("gaussian", lambda p, x, pi, i, a: tv.exp(-(x**2)), {}),
    ("gaussian_scaled", lambda p, x, pi, i, a: 3 * tv.exp(-2 * x**2), {}),
    ("gaussian_sym", lambda p, x, pi, i, a: tv.exp(-a * x**2), {"a": mpmath.mpf("0.8")}),
    ("gaussian_shifted", lambda p, x, pi, i, a: tv.exp(-((x - 1) ** 2)), {}),
    ("gaussian_full", lambda p, x, pi, i, a: tv.exp(-(x**2) + 2 * x + 1), {}),
    ("gaussian_cancel", lambda p, x, pi, i, a: tv.exp(-(x - 1) * (x + 2)), {}),
    ("one_sided", lambda p, x, pi, i, a: tv.heaviside(x) * tv.exp(-2 * x), {}),
    ("one_sided_sym", lambda p, x, pi, i, a: 5 * tv.heaviside(x) * tv.exp(-a * x), {"a": mpmath.mpf("1.5")}),
    ("two_sided", lambda p, x, pi, i, a: tv.exp(-3 * tv.abs(x)), {}),
    ("two_sided_sqrt", lambda p, x, pi, i, a: tv.exp(-3 * tv.sqrt(x**2)), {}),
    ("lorentzian", lambda p, x, pi, i, a: 2 / (1 + 4 * pi**2 * x**2), {}),
    ("lorentzian_sym", lambda p, x, pi, i, a: 2 * a / (a**2 + 4 * pi**2 * x**2), {"a": mpmath.mpf("0.9")}),
    ("modulated", lambda p, x, pi, i, a: tv.exp(2 * pi * i * x) * tv.exp(-(x**2)), {}),
    ("sum", lambda p, x, pi, i, a: tv.exp(-(x**2)) + 4 * tv.exp(-tv.abs(x)), {}),
]


@pytest.mark.parametrize("case", _FOURIER_PAIRS, ids=[c[0] for c in _FOURIER_PAIRS])
def test_fourier_pairs_match_quadrature(fp, case):
    _, build, values = case
    p, x, xi, pi, i = fp
    a = p.symbol("a")
    f = build(p, x, pi, i, a)
    g = tv.fourier_transform(f, x, xi)
    for xv in (mpmath.mpf("0.3"), mpmath.mpf("-0.45")):
        want = tr_fourier_numeric(f, xv, values, slow=case[0].startswith("lorentzian"))
        assert tr_close(tr_mp(g, dict(values, xi=xv)), want, 1e-12), (str(g), xv)
    # The inverse transform of the answer gives f back (numerically, by the same integral).
    if case[0] in ("gaussian", "two_sided", "lorentzian"):
        back = tv.inverse_fourier_transform(g, xi, x)
        for xv in (mpmath.mpf("0.2"), mpmath.mpf("-0.7")):
            assert tr_close(tr_mp(back, dict(values, x=xv)), tr_mp(f, dict(values, x=xv)), 1e-20)


def test_fourier_distributions_and_textbook_forms(fp):
    p, x, xi, pi, i = fp
    assert str(tv.fourier_transform(p.integer(5), x, xi)) == "(5 * diracdelta(xi))"
    assert str(tv.fourier_transform(p.integer(1), x, xi)) == "diracdelta(xi)"
    assert str(tv.fourier_transform(tv.dirac_delta(x), x, xi)) == "1"
    assert str(tv.fourier_transform(tv.exp(2 * pi * i * x), x, xi)) == "diracdelta((xi + -1))"
    r = tv.fourier_transform(tv.dirac_delta(x - 2), x, xi)
    assert tr_close(tr_mp(r, {"xi": mpmath.mpf("0.3")}), mpmath.expjpi(-4 * mpmath.mpf("0.3")), 1e-25)
    assert str(tv.fourier_transform(tv.exp(-(x**2)), x, xi)) == "(exp((-1 * pi^2 * xi^2)) * pi^(1/2))"
    # Inverse transforms read like forward ones after the clean-up.
    assert str(tv.inverse_fourier_transform(tv.dirac_delta(xi), xi, x)) == "1"
    r = tv.inverse_fourier_transform(tv.dirac_delta(xi - 3), xi, x)
    assert tr_close(tr_mp(r, {"x": mpmath.mpf("0.1")}), mpmath.expjpi(6 * mpmath.mpf("0.1")), 1e-25)
    g = tv.exp(-(xi**2))
    back = tv.inverse_fourier_transform(g, xi, x)
    for xv in (mpmath.mpf("0.4"), mpmath.mpf(-1)):
        assert tr_close(tr_mp(back, {"x": xv}), tr_fourier_numeric(g, xv, {}, sign=1, var="xi"), 1e-12)


def test_fourier_hypotheses(fp):
    p, x, xi, pi, i = fp
    a, ap = p.symbol("a"), p.symbol("ap", tv.Domain.Positive)
    tv.fourier_transform(tv.heaviside(x) * tv.exp(-a * x), x, xi)
    assert tv.transform_side_conditions() == ["a > 0"]
    tv.fourier_transform(tv.exp(-ap * x**2), x, xi)
    assert tv.transform_side_conditions() == []
    tv.fourier_transform(2 * a / (a**2 + 4 * pi**2 * x**2), x, xi)
    assert tv.transform_side_conditions() == ["a > 0"]
    # A rate a² of a real a needs only a ≠ 0.
    tv.fourier_transform(tv.exp(-(a**2) * x**2), x, xi)
    assert tv.transform_side_conditions() == ["a ≠ 0"]
    # A failed call after a successful one leaves the register empty.
    tv.fourier_transform(tv.heaviside(x) * tv.exp(-a * x), x, xi)
    with pytest.raises(tv.TransformError):
        tv.fourier_transform(tv.sin(x), x, xi)
    assert tv.transform_side_conditions() == []


_FOURIER_REMEDIATIONS = {
    "E-TRANSFORM-011": "fourier_transform is table-based: reduce f(x) to Gaussians, two-sided and one-sided "
                       "exponentials, Lorentzians, rect/sinc, Dirac deltas, constants and polynomials, and modulations "
                       "e^{2πi a x} of those",
    "E-TRANSFORM-013": "the rate named in the message is a number that is not positive, or is proven non-positive by "
                       "the ambient assumptions, so the defining integral does not converge — no wider table fixes "
                       "this. Supply a positive rate, or leave it symbolic and read the hypothesis off "
                       "`side_conditions`",
}

_FOURIER_REFUSALS = [
    (lambda p, x, pi, i: x, "E-TRANSFORM-011", "fourier_transform: no rule for x"),
    (lambda p, x, pi, i: tv.heaviside(x), "E-TRANSFORM-011", "fourier_transform: no rule for heaviside(...)"),
    (lambda p, x, pi, i: 3 * tv.heaviside(x), "E-TRANSFORM-011", "fourier_transform: no rule for heaviside(...)"),
    (lambda p, x, pi, i: tv.heaviside(x) * tv.sin(x), "E-TRANSFORM-011",
     "fourier_transform: no rule for θ(x)·g(x): g is not a recognised one-sided exponential"),
    (lambda p, x, pi, i: tv.heaviside(x) * tv.exp(-(x**2)), "E-TRANSFORM-011",
     "fourier_transform: no rule for one-sided exp: non-affine"),
    (lambda p, x, pi, i: tv.heaviside(x) * tv.exp(-x + 1), "E-TRANSFORM-011",
     "fourier_transform: no rule for θ(x)·g(x): g is not a recognised one-sided exponential"),
    (lambda p, x, pi, i: tv.exp(4 * pi * i * x), "E-TRANSFORM-011",
     "fourier_transform: no rule for exp((x * pi * I * 4)): not a recognised Gaussian / two-sided-exponential / "
     "modulation form"),
    (lambda p, x, pi, i: tv.sin(x) * tv.cos(x), "E-TRANSFORM-011",
     lambda p, x, pi, i: "fourier_transform: no rule for " + str(tv.sin(x) * tv.cos(x))),
    (lambda p, x, pi, i: x * tv.exp(-(x**2)), "E-TRANSFORM-011",
     "fourier_transform: no rule for (x * exp((x^2 * -1)))"),
    (lambda p, x, pi, i: tv.dirac_delta(2 * x), "E-TRANSFORM-011",
     "fourier_transform: no rule for diracdelta(c·x − a): coefficient of x must be 1"),
    (lambda p, x, pi, i: tv.exp(x**2), "E-TRANSFORM-011",
     "fourier_transform: no rule for exp(x^2): not a recognised Gaussian / two-sided-exponential / modulation form"),
    (lambda p, x, pi, i: 1 / (1 + 4 * pi**2 * x**2), "E-TRANSFORM-011",
     lambda p, x, pi, i: "fourier_transform: no rule for " + str((1 + 4 * pi**2 * x**2) ** -1)),
    (lambda p, x, pi, i: tv.heaviside(x) * tv.exp(x), "E-TRANSFORM-013",
     "fourier_transform: convergence hypothesis refuted: one-sided exponential θ(x)·e^{−a x}: -1 is not positive, so "
     "this table entry does not apply"),
    (lambda p, x, pi, i: tv.exp(p.symbol("q", tv.Domain.Positive) * x**2), "E-TRANSFORM-013",
     "fourier_transform: convergence hypothesis refuted: Gaussian e^{−a x²}: (q * -1) is known to be negative, so this "
     "table entry does not apply"),
    (lambda p, x, pi, i: tv.exp(2 * tv.abs(x)), "E-TRANSFORM-013",
     "fourier_transform: convergence hypothesis refuted: two-sided exponential e^{−a|x|}: -2 is not positive, so this "
     "table entry does not apply"),
]


@pytest.mark.parametrize("i", range(len(_FOURIER_REFUSALS)))
def test_fourier_refusals(fp, i):
    p, x, xi, pi, iu = fp
    build, code, message = _FOURIER_REFUSALS[i]
    f = build(p, x, pi, iu)
    message = message(p, x, pi, iu) if callable(message) else message
    tr_expect_error(lambda: tv.fourier_transform(f, x, xi), code, message, _FOURIER_REMEDIATIONS)
    assert tv.transform_side_conditions() == []


def test_pi_of_another_domain_is_an_ordinary_symbol(fp):
    p, x, xi, pi, i = fp
    pc = p.symbol("pi", tv.Domain.Complex)
    # With the complex "pi" the modulation is not recognised.
    with pytest.raises(tv.TransformError) as info:
        tv.fourier_transform(tv.exp(2 * pc * i * x), x, xi)
    assert info.value.code == "E-TRANSFORM-011"


# ---------------------------------------------------------------- Z

@pytest.fixture
def zp():
    p = tv.ExprPool()
    return p, p.symbol("n"), p.symbol("z")


_Z_PAIRS = [
    ("constant", lambda p, n, c: p.integer(5), {}),
    ("n", lambda p, n, c: n, {}),
    ("n2", lambda p, n, c: n**2, {}),
    ("geometric", lambda p, n, c: p.integer(2) ** n, {}),
    ("geometric_sym", lambda p, n, c: c**n, {"c": mpmath.mpf("0.6")}),
    ("scaled_n", lambda p, n, c: n * p.integer(2) ** n, {}),
    ("scaled_n2", lambda p, n, c: n**2 * p.integer(3) ** n, {}),
    ("n_sin", lambda p, n, c: n * tv.sin(n), {}),
    ("sin", lambda p, n, c: tv.sin(2 * n), {}),
    ("cos_sym", lambda p, n, c: tv.cos(c * n), {"c": mpmath.mpf("0.7")}),
    ("damped_cos", lambda p, n, c: p.rational(1, 2) ** n * tv.cos(3 * n), {}),
    ("n2_sin", lambda p, n, c: n**2 * tv.sin(n) + 4, {}),
    ("sum", lambda p, n, c: 1 + 3 * n - n**2 + p.integer(-2) ** n, {}),
]


@pytest.mark.parametrize("case", _Z_PAIRS, ids=[c[0] for c in _Z_PAIRS])
def test_z_pairs_match_truncated_sums(zp, case):
    _, build, values = case
    p, n, z = zp
    c = p.symbol("c")
    a = build(p, n, c)
    big_x = tv.z_transform(a, n, z)
    for zv in (mpmath.mpf(7), mpmath.mpf("9.5")):
        env = dict(values, z=zv)
        want = mpmath.fsum(tr_mp(a, dict(env, n=mpmath.mpf(k))) * zv ** (-k) for k in range(400))
        assert tr_close(tr_mp(big_x, env), want, 1e-20), str(big_x)


def test_z_transform_leaves_the_register(zp):
    p, n, z = zp
    s, t, a = p.symbol("s"), p.symbol("t"), p.symbol("a")
    tv.inverse_laplace_transform(tv.exp(-a * s) / s, s, t)
    tv.z_transform(n, n, z)
    with pytest.raises(tv.TransformError):
        tv.z_transform(tv.tan(n), n, z)
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]


_Z_REMEDIATIONS = {
    "E-TRANSFORM-101": "z_transform is table-based: reduce a[n] to sums of constants, n, n², aⁿ, sin/cos of ωn, and "
                       "products of those with aⁿ or n",
    "E-TRANSFORM-102": "inverse_z_transform inverts X(z) whose partial-fraction terms are A·z^p/(z − a)^k with k ≤ 2; a "
                       "constant term would invert to the Kronecker delta δ[n], for which there is no primitive here, "
                       "so it is declined rather than fabricated",
}

_Z_REFUSALS = [
    (lambda p, n, z: n**3, "z_transform: no rule for n^e (only n and n^2 are tabulated): n^3"),
    (lambda p, n, z: (n + 1) ** n, "z_transform: no rule for base^n with base depending on n: (n + 1)^n"),
    (lambda p, n, z: p.integer(2) ** (2 * n), "z_transform: no rule for 2^(n * 2)"),
    (lambda p, n, z: tv.sin(n + 1), "z_transform: no rule for sin(ω n): argument must be a nonzero multiple of n"),
    (lambda p, n, z: tv.sin(n**2), "z_transform: no rule for sin of non-affine argument: n^2"),
    (lambda p, n, z: tv.exp(n), "z_transform: no rule for exp(...)"),
    (lambda p, n, z: tv.sin(n) * tv.cos(n), lambda p, n, z: "z_transform: no rule for " + str(tv.sin(n) * tv.cos(n))),
]


@pytest.mark.parametrize("i", range(len(_Z_REFUSALS)))
def test_z_refusals(zp, i):
    p, n, z = zp
    build, message = _Z_REFUSALS[i]
    a = build(p, n, z)
    message = message(p, n, z) if callable(message) else message
    tr_expect_error(lambda: tv.z_transform(a, n, z), "E-TRANSFORM-101", message, _Z_REMEDIATIONS)


_INVERSE_Z = [
    ("geometric", lambda p, z, w: z / (z - 2), {}),
    ("one", lambda p, z, w: z / (z - 1), {}),
    ("ramp", lambda p, z, w: z / (z - 1) ** 2, {}),
    ("two_poles", lambda p, z, w: z / (z**2 - 3 * z + 2), {}),
    ("reducible", lambda p, z, w: z / (z**2 - 4), {}),
    ("conjugate", lambda p, z, w: z**2 / (z**2 + 1), {}),
    ("damped", lambda p, z, w: 2 * z**2 / (z**2 - z + 1), {}),
    ("damped_linear", lambda p, z, w: 3 * z / (2 * z**2 - 2 * z + 1), {}),
    ("mixed", lambda p, z, w: z * (3 * z - 1) / ((z - 1) ** 2 * (z + p.rational(1, 2))), {}),
    ("sin_shortcut", lambda p, z, w: 3 * z * tv.sin(w) / (z**2 - 2 * z * tv.cos(w) + 1), {"w": mpmath.mpf("0.9")}),
    ("cos_shortcut", lambda p, z, w: z * (z - tv.cos(w)) / (z**2 - 2 * z * tv.cos(w) + 1), {"w": mpmath.mpf("0.4")}),
]


@pytest.mark.parametrize("case", _INVERSE_Z, ids=[c[0] for c in _INVERSE_Z])
def test_inverse_z_matches_series_coefficients(zp, case):
    _, build, values = case
    p, n, z = zp
    w = p.symbol("w")
    big_x = build(p, z, w)
    seq = tv.inverse_z_transform(big_x, z, n)
    assert tv.transform_side_conditions() == []
    zs, us, ws = sympy.symbols("z u w")
    x_sym = tr_sympy(big_x, {"z": zs, "w": ws}).subs(ws, sympy.Float(values.get("w", 0), 40) if values else ws)
    series = sympy.series(x_sym.subs(zs, 1 / us), us, 0, 12).removeO()
    for k in range(12):
        want = series.coeff(us, k) if k else series.subs(us, 0)
        got = tr_mp(seq, dict(values, n=mpmath.mpf(k)))
        assert tr_close(complex(got).real, float(want), 1e-9) and abs(complex(got).imag) < 1e-9, (str(seq), k)


def test_inverse_z_double_pole_records_its_hypothesis(zp):
    p, n, z = zp
    a = p.symbol("a")
    seq = tv.inverse_z_transform(z / (z - a) ** 2, z, n)
    assert tv.transform_side_conditions() == ["a ≠ 0"]
    for k in range(6):
        assert tr_close(tr_mp(seq, {"a": mpmath.mpf(3), "n": mpmath.mpf(k)}), k * mpmath.mpf(3) ** (k - 1), 1e-20)


_INVERSE_Z_REFUSALS = [
    (lambda p, z: p.integer(1), "inverse_z_transform: cannot invert constant term 1 (Kronecker delta δ[n] — no "
                                "discrete-impulse primitive)"),
    (lambda p, z: 1 / (z - 2), "inverse_z_transform: cannot invert constant term -1/2 (Kronecker delta δ[n] — no "
                               "discrete-impulse primitive)"),
    (lambda p, z: z / (z - 2) ** 3,
     "inverse_z_transform: cannot invert repeated linear pole of order 3 (only k = 1, 2 are tabulated)"),
    (lambda p, z: z**2 / (z**2 - 2), lambda p, z: "inverse_z_transform: cannot invert real-root quadratic "
     "denominator (discriminant ≥ 0): " + str(z**2 + p.integer(-2))),
    (lambda p, z: z / (z**2 + p.symbol("b") * z + 1), lambda p, z: "inverse_z_transform: cannot invert quadratic "
     "denominator with non-literal discriminant: " + str(z**2 + p.symbol("b") * z + 1)),
    (lambda p, z: z / (z**2 + 1) ** 2,
     "inverse_z_transform: cannot invert repeated complex-conjugate pole of order 2 (only k = 1 is tabulated)"),
    (lambda p, z: tv.sin(z) / z,
     "inverse_z_transform: cannot invert apart failed: apart: input is not a rational function of the variable"),
]


@pytest.mark.parametrize("i", range(len(_INVERSE_Z_REFUSALS)))
def test_inverse_z_refusals(zp, i):
    p, n, z = zp
    build, message = _INVERSE_Z_REFUSALS[i]
    big_x = build(p, z)
    message = message(p, z) if callable(message) else message
    tr_expect_error(lambda: tv.inverse_z_transform(big_x, z, n), "E-TRANSFORM-102", message, _Z_REMEDIATIONS)
    assert tv.transform_side_conditions() == []


# ---------------------------------------------------------------- the register and the bindings

def test_register_reads_and_threads(tp):
    p, t, s = tp
    a = p.symbol("a")
    tv.laplace_transform(tv.heaviside(t - a), t, s)
    first, second = tv.transform_side_conditions(), tv.transform_side_conditions()
    assert first == second == ["a ∈ NonNegative"] and first is not second
    seen = []
    th = threading.Thread(target=lambda: seen.append(tv.transform_side_conditions()))
    th.start()
    th.join()
    assert seen == [[]]
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]
    # Rational coefficients: nothing assumed.
    tv.laplace_transform(t * tv.exp(-t), t, s)
    assert tv.transform_side_conditions() == []


def test_register_survives_refusals_before_the_core(tp):
    p, t, s = tp
    a = p.symbol("a")
    other = tv.ExprPool()
    tv.laplace_transform(tv.heaviside(t - a), t, s)
    with pytest.raises(tv.PoolError) as info:
        tv.laplace_transform(t, t, other.symbol("s"))
    assert info.value.code == "E-POOL-001"
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]
    deep = t
    for _ in range(2100):
        deep = tv.sin(deep)
    with pytest.raises(tv.DepthLimitError):
        tv.fourier_transform(deep, t, s)
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]
    with pytest.raises(TypeError):
        tv.inverse_laplace_transform(1.0, s, t)
    with pytest.raises(TypeError):
        tv.laplace_transform(tv.simplify(t), t, s)
    with pytest.raises(TypeError):
        tv.z_transform(t, t)
    assert tv.transform_side_conditions() == ["a ∈ NonNegative"]


def test_results_are_plain_expressions_of_the_pool(tp):
    p, t, s = tp
    r = tv.laplace_transform(t, t, s)
    assert type(r) is tv.Expr
    assert str(r + s) == str(s**-2 + s)  # combines with the pool's expressions


def test_experimental_reexports_and_docstrings():
    names = ["laplace_transform", "inverse_laplace_transform", "fourier_transform", "inverse_fourier_transform",
             "z_transform", "inverse_z_transform", "transform_side_conditions"]
    for name in names:
        assert getattr(ex, name) is getattr(tv, name)
        assert name in ex.__all__
    assert tv.laplace_transform.__text_signature__ == "(f, t, s)"
    assert tv.inverse_laplace_transform.__text_signature__ == "(big_f, s, t)"
    assert tv.inverse_z_transform.__text_signature__ == "(big_x, z, n)"
    assert tv.laplace_transform.__doc__.startswith("`experimental.laplace_transform(f, t, s)` → `Expr` for `L{f}(s)`.")
    assert tv.fourier_transform.__doc__.startswith(
        "`experimental.fourier_transform(f, x, xi)` → `Expr` for `F{f}(ξ)` (unitary,\nordinary-frequency convention).")
    assert "replaced by each call of the five" in tv.transform_side_conditions.__doc__
    with pytest.raises(TypeError):
        tv.transform_side_conditions(1)


# ---------------------------------------------------------------- budgets and cancellation

def test_factorials_are_checked_before_forming(tp):
    p, t, s = tp
    watch = Stopwatch()
    with pytest.raises(tv.BudgetExceededError) as info:
        tv.laplace_transform(t ** (10**9), t, s)
    assert info.value.code == "E-BUDGET-006"
    assert watch.busy() < 5
    assert tv.transform_side_conditions() == []


def _refusal_as_value(call):
    """call() with a refusal of the transform returned as its value: a call that ends before its
    budget, answered or refused, is one that the budget did not stop."""
    try:
        return call()
    except tv.TransformError as err:
        return err.with_traceback(None)


@pytest.mark.parametrize("which", ["forward_diff", "inverse_q", "inverse_z", "z_diff", "fourier"])
def test_wall_budget_stops_every_transform(which):
    calls = {
        "forward_diff": lambda p, t, s: tv.laplace_transform(t**100000 * tv.sin(t), t, s),
        "inverse_q": lambda p, t, s: tv.inverse_laplace_transform(1 / (s + 1) ** 3000, s, t),
        "inverse_z": lambda p, t, s: tv.inverse_z_transform(s / (s - 1) ** 3000, s, t),
        "z_diff": lambda p, t, s: tv.z_transform(t**100000 * tv.sin(t), t, s),
        "fourier": lambda p, t, s: tv.fourier_transform(tv.exp(-(t**2)) + tv.exp(-2 * t**2), t, s),
    }

    def make():
        # a transform with side conditions first: the stop must leave none behind
        p, t, s = fresh_ts()
        tv.laplace_transform(tv.heaviside(t - p.symbol("a")), t, s)
        return lambda: _refusal_as_value(lambda: calls[which](p, t, s))

    if which == "fourier":
        # the budget is spent before the call
        p, t, s = fresh_ts()
        tv.laplace_transform(tv.heaviside(t - p.symbol("a")), t, s)
        with budgets.budget(wall_ms=300) as pushed:
            time.sleep(pushed / 1000 + 0.05)
            with pytest.raises(tv.BudgetExceededError) as info:
                calls[which](p, t, s)
        assert info.value.code == "E-BUDGET-001"
    else:
        budgets.assert_stops(make(), 300, remake=make)
    if which != "z_diff":
        assert tv.transform_side_conditions() == []


def test_step_budget_and_cancellation(tp):
    p, t, s = tp
    tv.push_budget(max_steps=40)
    try:
        with pytest.raises(tv.BudgetExceededError) as info:
            tv.laplace_transform(t**30 * tv.cos(t), t, s)
    finally:
        tv.pop_budget()
    assert info.value.code == "E-BUDGET-002"

    # A cancellation requested while the transform runs (its side conditions are this thread's:
    # the call runs here and the request comes from a timer). A call that ends before the request
    # runs again in a fresh pool with the request after a fifth of its time.
    delay, finished, error = budgets.scaled(300) / 1000, [], None
    for _ in range(3):
        timer = threading.Timer(delay, tv.request_cancel)
        watch = Stopwatch()
        timer.start()
        try:
            tv.laplace_transform(t**1000000 * tv.sin(t), t, s)
        except tv.BudgetExceededError as err:
            error = err
        finally:
            took = watch.wall()
            timer.cancel()
            timer.join()
            tv.clear_cancel()
        if error is not None:
            break
        finished.append(took)
        delay = min(delay, budgets.MEASURED_SHARE * min(finished))
        p, t, s = fresh_ts()
    assert error is not None and error.code == "E-BUDGET-003", finished
    assert tv.transform_side_conditions() == []
    # The next call is not affected by the earlier stop.
    assert str(tv.laplace_transform(t**3, t, s)) == "(6 * s^-4)"


def test_long_sums_of_parameters(tp):
    # A coefficient that is a sum of 2000 parameters: converting it to a rational function adds
    # the summands in one merge (adding them one at a time was quadratic in the terms and in the
    # variables, 16-19 s), and each node of the conversion is a checkpoint.
    p, t, s = tp
    total = p.add([p.symbol(f"v{i}") for i in range(2000)])
    assert tv.inverse_z_transform(total * s / (s - 1), s, t) == total  # the step of height Σ vᵢ
    assert tv.inverse_laplace_transform(total / (s + 1), s, t) == total * tv.exp(-t)
    with pytest.raises(tv.TransformError):
        tv.inverse_laplace_transform(total, s, t)  # a constant needs the Dirac delta
    tv.push_budget(max_steps=100)
    try:
        with pytest.raises(tv.BudgetExceededError) as info:
            tv.inverse_z_transform(total * s / (s - 1), s, t)
    finally:
        tv.pop_budget()
    assert info.value.code == "E-BUDGET-002"


def test_large_powers_in_partial_fractions_are_refused_quickly(tp):
    p, t, s = tp
    a = p.symbol("a")
    watch = Stopwatch()
    with budgets.budget(wall_ms=1000):
        with pytest.raises(ValueError):
            tv.apart(1 / (s + 1) ** 100000, s)
        with pytest.raises(tv.TransformError) as info:
            tv.inverse_laplace_transform(1 / (s + a) ** 100000, s, t)
        assert info.value.code == "E-TRANSFORM-002"
    assert watch.busy() < 5


@pytest.mark.parametrize("name, one", [
    ("e^(iπ) + 2", lambda p, pi, i: tv.exp(i * pi) + 2),
    ("cos i/cosh 1", lambda p, pi, i: tv.cos(i) / tv.cosh(p.integer(1))),
    ("log(e²)/2", lambda p, pi, i: tv.log(tv.exp(p.integer(2))) / 2),
])
def test_inverse_transforms_read_coefficients_written_as_closed_forms(name, one):
    # A coefficient D = 1 written as a closed form was inverted over Q(D): the answer held
    # e^(iπ) in its exponents and divisors. It is the inverse of the plain function, and it is
    # checked by its values: L⁻¹{1/((s − 1)(s + 1))} = sinh t and Z⁻¹{z/((z − 1/2)(z − 2))} =
    # (2/3)(2ⁿ − 2⁻ⁿ).
    p = tv.ExprPool()
    s, t, z, n = p.symbol("s"), p.symbol("t"), p.symbol("z"), p.symbol("n")
    pi, i = p.symbol("pi", tv.Domain.Real), p.imaginary_unit()
    D = one(p, pi, i)
    f = tv.inverse_laplace_transform(1 / ((s - D) * (s + D)), s, t)
    assert f == tv.inverse_laplace_transform(1 / ((s - 1) * (s + 1)), s, t), (name, str(f))
    seq = tv.inverse_z_transform(z / ((z - D / 2) * (z - 2 * D)), z, n)
    assert seq == tv.inverse_z_transform(z / ((z - p.rational(1, 2)) * (z - 2)), z, n), (name, str(seq))
    with mpmath.workdps(30):
        for u in (mpmath.mpf(1) / 3, mpmath.mpf(2)):
            assert abs(mp_value(f, {"t": u}) - mpmath.sinh(u)) < mpmath.mpf(10) ** -25
        for k in range(5):
            assert abs(mp_value(seq, {"n": k}) - mpmath.mpf(2) / 3 * (2**k - mpmath.mpf(2) ** -k)) < mpmath.mpf(10) ** -25
