"""The symbolic ODE solvers and the ODE class: dsolve, dsolve_system, series_solve, ODE and
lower_to_first_order.

Answers are checked by mathematics, independently of the solvers' own verification: explicit
solutions are substituted with their derivatives (taken numerically by mpmath) into the
equation, implicit relations are checked along their slope field, bases and particular parts
are read by setting constants, systems are substituted into x' = rhs, and series are checked
against an exact residual computed here with Fractions and against mpmath's ODE solver.
"""
import random
from fractions import Fraction

import mpmath
import pytest
import sympy

import constant_coefficient_family
import talvoro as t
from mp_eval import mp_value
from talvoro import experimental
import budgets

mpmath.mp.dps = 30

ode_mp = mp_value


_CONSTANT_VALUES = [mpmath.mpf("0.7"), mpmath.mpf("-0.4"), mpmath.mpf("1.3"), mpmath.mpf("0.25")]
_POINTS = [mpmath.mpf(v) for v in ("0.35", "0.6", "0.85", "1.2", "1.55")]


def constant_env(constants, values=None):
    values = values or _CONSTANT_VALUES
    return {str(c): values[i % len(values)] for i, c in enumerate(constants)}


def residual_of_explicit(eq, x, y, derivs, sol, env, s):
    """F(s, y(s), y'(s), …) with the derivatives of y taken numerically."""
    def yf(v):
        return ode_mp(sol, {**env, str(x): v})
    vals = {**env, str(x): s, str(y): yf(s)}
    for k, d in enumerate(derivs, start=1):
        vals[str(d)] = mpmath.diff(yf, s, k)
    return ode_mp(eq, vals), abs(vals[str(y)])


def assert_solves(eq, x, y, derivs, sol, constants, values=None, points=_POINTS, params=None):
    """The explicit solution satisfies the equation at real points where it is real; `params`
    binds the equation's other symbols."""
    env = {**(params or {}), **constant_env(constants, values)}
    checked = 0
    for s in points:
        try:
            r, scale = residual_of_explicit(eq, x, y, derivs, sol, env, s)
        except (ZeroDivisionError, ValueError):
            continue
        if not mpmath.isfinite(r):
            continue
        assert abs(r) < mpmath.mpf("1e-15") * (1 + scale), (str(sol), s, r)
        checked += 1
    assert checked >= 3, str(sol)


def assert_relation_holds(eq, x, y, yp, relation, constant,
                          points=((0.4, 0.8), (0.7, 1.3), (1.1, 0.6), (1.4, 2.2))):
    """Through every point (x0, y0) the level set of the relation that passes there has the
    slope y' = −Gx/Gy demanded by the equation."""
    checked = 0
    for x0, y0 in points:
        x0, y0 = mpmath.mpf(x0), mpmath.mpf(y0)

        def g(cv, xv, yv):
            return ode_mp(relation, {str(x): xv, str(y): yv, str(constant): cv})
        try:
            c0 = mpmath.findroot(lambda cv: g(cv, x0, y0), mpmath.mpf("0.3"))
            gx = mpmath.diff(lambda v: g(c0, v, y0), x0)
            gy = mpmath.diff(lambda v: g(c0, x0, v), y0)
            slope = -gx / gy
            r = ode_mp(eq, {str(x): x0, str(y): y0, str(yp): slope})
        except (ZeroDivisionError, ValueError):
            continue
        if mpmath.im(r) != 0 or not mpmath.isfinite(r):
            continue
        assert abs(r) < mpmath.mpf("1e-12") * (1 + abs(slope)), (str(relation), x0, y0, r)
        checked += 1
    assert checked >= 3


@pytest.fixture
def ode(pool):
    """x, y and the derivative symbols y', y'', y''' of one pool."""
    class Syms:
        pass
    s = Syms()
    s.pool = pool
    s.x, s.y = pool.symbol("x"), pool.symbol("y")
    s.d1, s.d2, s.d3 = pool.symbol("yp"), pool.symbol("ypp"), pool.symbol("yppp")
    return s


def solve_one(s, eq, order, **kw):
    derivs = [s.d1, s.d2, s.d3][:order]
    r = t.dsolve(eq, s.x, s.y, derivs, **kw)
    assert len(r) == 1
    return r[0], derivs


# ---------------------------------------------------------------- first order

FIRST_ORDER = [
    # (name, equation builder, method, form)
    ("separable exp", lambda s: s.d1 - s.x * s.y, "separable", "explicit"),
    ("separable quadratic", lambda s: s.d1 - s.x / s.y, "separable", "explicit"),
    ("separable lambert", lambda s: s.d1 - s.y / (1 + s.y), "separable", "explicit"),
    ("separable rational integral", lambda s: s.d1 - 1 - s.y**2, "separable", "explicit"),  # ∫ dy/(1 + y²)
    ("clairaut", lambda s: s.y - s.x * s.d1 - s.d1**2, "clairaut", "explicit"),
    ("linear", lambda s: s.d1 + s.y / s.x - s.x**2, "linear", "explicit"),
    ("linear exp forcing", lambda s: s.d1 - 2 * s.y - t.exp(s.x), "linear", "explicit"),
    ("linear by parts", lambda s: s.d1 - s.y / s.x - s.x * t.sin(s.x), "linear", "explicit"),
    ("bernoulli", lambda s: s.d1 + s.y - s.x * s.y**3, "bernoulli", "explicit"),
    ("homogeneous", lambda s: s.d1 - (s.x**2 + s.y**2) / (s.x * s.y), "homogeneous", "explicit"),
    ("riccati", lambda s: s.d1 - s.y**2 + 2 * s.x * s.y - s.x**2 - 1, "riccati", "explicit"),
    ("exact implicit", lambda s: (2 * s.x * s.y + 1) + (s.x**2 + 3 * s.y**2) * s.d1, "exact", "implicit"),
    ("homogeneous implicit", lambda s: s.d1 - (s.y / s.x + t.exp(-s.y / s.x)), "homogeneous", "implicit"),
    ("separable implicit", lambda s: s.d1 - t.sin(s.x) * t.cos(s.y), "separable", "implicit"),
]


@pytest.mark.parametrize("name,build,method,form", FIRST_ORDER, ids=[c[0] for c in FIRST_ORDER])
def test_first_order_classes_answer_verified_solutions(ode, name, build, method, form):
    eq = build(ode)
    sol, derivs = solve_one(ode, eq, 1)
    assert sol["method"] == method
    assert sol["form"] == form
    assert list(sol) == ["y_of_x", "implicit_relation", "form", "constants", "method", "side_conditions", "notes"]
    assert sol["side_conditions"] == [] and sol["notes"] == []
    assert [str(c) for c in sol["constants"]] == ["C1"]
    if form == "explicit":
        assert sol["implicit_relation"] is None
        assert_solves(eq, ode.x, ode.y, derivs, sol["y_of_x"], sol["constants"])
    else:
        assert sol["y_of_x"] is None
        assert_relation_holds(eq, ode.x, ode.y, ode.d1, sol["implicit_relation"], sol["constants"][0])


PARAMETER_IN_EXPONENT = [
    ("quadrature", lambda s, k: s.d1 - s.x * t.exp(-k * s.x)),
    ("quadrature positive sign", lambda s, k: s.d1 - s.x**2 * t.exp(k * s.x)),
    ("linear", lambda s, k: s.d1 + s.y - s.x * t.exp(-k * s.x)),
]


@pytest.mark.parametrize("name,build", PARAMETER_IN_EXPONENT, ids=[c[0] for c in PARAMETER_IN_EXPONENT])
def test_first_order_with_a_parameter_in_an_exponent(ode, name, build):
    # y' = x·exp(−k·x) needs ∫ x·exp(−k·x) dx, which integration by parts answers whatever the
    # sign in front of the parameter; the solution is substituted back at several values of k.
    k = ode.pool.symbol("k")
    eq = build(ode, k)
    sol, derivs = solve_one(ode, eq, 1)
    for kv in ("0.45", "-1.3", "2.2"):
        assert_solves(eq, ode.x, ode.y, derivs, sol["y_of_x"], sol["constants"], params={"k": mpmath.mpf(kv)})


def test_a_coefficient_that_is_a_long_sum_of_parameters(ode):
    # y' = (v0 + … + v1999)·y: the substitution check expands a sum of 2000 monomials, merged in
    # one pass (adding them one by one was quadratic, 59 s for 50 000 terms under a 2 s budget).
    vs = [ode.pool.symbol(f"v{i}") for i in range(2000)]
    eq = ode.d1 - ode.pool.add(vs) * ode.y
    sol, derivs = solve_one(ode, eq, 1)
    params = {f"v{i}": mpmath.mpf(1) / (i + 7) for i in range(2000)}
    assert_solves(eq, ode.x, ode.y, derivs, sol["y_of_x"], sol["constants"], params=params)


def test_an_undecided_quadrature_is_not_called_non_elementary(ode):
    # The integrator leaves ∫ exp(−k·x²)/(x + 1) dx undecided (η' = −2·k·x has a coefficient
    # outside ℚ): neither the message nor the remediation may claim that the integral is not
    # elementary or that η' is transcendental.
    k = ode.pool.symbol("k")
    with pytest.raises(t.OdeError) as info:
        t.dsolve(ode.d1 - t.exp(-k * ode.x**2) / (ode.x + 1), ode.x, ode.y, [ode.d1])
    assert info.value.code == "E-ODE-013"
    message = str(info.value).split("\nRemediation: ")[0]
    assert "integrate: not implemented: exponent derivative" in message
    assert "is a rational function of x whose coefficients are not rational numbers" in message
    assert "transcendental" not in message and "no elementary antiderivative" not in message
    assert "is not elementary" not in info.value.remediation


def test_first_order_shapes_of_answers(ode):
    x, y, d1 = ode.x, ode.y, ode.d1
    clairaut, _ = solve_one(ode, y - x * d1 - d1**2, 1)
    c = clairaut["constants"][0]
    assert clairaut["y_of_x"] == t.simplify_expanded(c * x + c**2).value
    lam, _ = solve_one(ode, d1 - y / (1 + y), 1)
    assert str(lam["y_of_x"]) == "lambert_w(exp((x + C1)))"
    exp_sol, _ = solve_one(ode, d1 - x * y, 1)
    assert exp_sol["y_of_x"] == t.simplify_expanded(c * t.exp(x**2 / 2)).value


def test_constant_names_skip_the_equations_own(ode):
    c1 = ode.pool.symbol("C1")
    sol, derivs = solve_one(ode, ode.d1 - c1 * ode.y, 1)
    assert [str(c) for c in sol["constants"]] == ["C2"]
    assert_solves(ode.d1 - c1 * ode.y, ode.x, ode.y, derivs, sol["y_of_x"], sol["constants"],
                  values=[mpmath.mpf("0.9")], params={"C1": mpmath.mpf("-1.7")})


@pytest.mark.parametrize("build,code,start", [
    (lambda s: s.y - s.x, "E-ODE-010", "dsolve: unsupported ODE: equation is not linear in y' (or independent of y')"),
    (lambda s: s.d1**2 + s.y, "E-ODE-010", "dsolve: unsupported ODE: equation is not linear in y' (or independent of y')"),
    (lambda s: s.d1 - t.sin(s.x * s.y), "E-ODE-010", "dsolve: unsupported ODE: no implemented first-order class matched"),
    (lambda s: s.d1 - s.y**2 + 2 / s.x**2, "E-ODE-014",
     "dsolve: no particular solution available: no first-order class produced a verified solution (riccati: "
     "dsolve: no particular solution available: riccati `y' = "),
    (lambda s: s.d1 - t.exp(s.x**2), "E-ODE-013",
     "dsolve: required quadrature did not close: no first-order class produced a verified solution (linear: "
     "dsolve: required quadrature did not close: linear needs ∫ μ(x)·q(x) dx = ∫ `exp(x^2)`: "),
])
def test_first_order_failures(ode, build, code, start):
    with pytest.raises(t.OdeError) as info:
        t.dsolve(build(ode), ode.x, ode.y, [ode.d1])
    assert info.value.code == code
    assert str(info.value).startswith(f"[{code}] {start}")
    assert "\nRemediation: " in str(info.value)


# ---------------------------------------------------------------- higher order

HIGHER_ORDER = [
    ("oscillator", lambda s: s.d2 + s.y, 2, "constant_coefficient"),
    ("forced exp", lambda s: s.d2 - 3 * s.d1 + 2 * s.y - t.exp(3 * s.x), 2, "constant_coefficient"),
    ("forced resonant sin", lambda s: s.d2 + 9 * s.y - t.sin(3 * s.x), 2, "constant_coefficient"),
    ("forced sum by variation", lambda s: s.d2 - s.y - t.exp(2 * s.x) - s.x, 2, "constant_coefficient"),
    ("euler-cauchy distinct", lambda s: s.x**2 * s.d2 - 2 * s.x * s.d1 + 2 * s.y, 2, "euler_cauchy"),
    ("euler-cauchy repeated", lambda s: s.x**2 * s.d2 - s.x * s.d1 + s.y, 2, "euler_cauchy"),
    ("euler-cauchy complex", lambda s: s.x**2 * s.d2 + s.x * s.d1 + s.y, 2, "euler_cauchy"),
    ("euler-cauchy forced", lambda s: s.x**2 * s.d2 - 2 * s.x * s.d1 + 2 * s.y - s.x**3, 2, "euler_cauchy"),
    ("reduction of order", lambda s: s.d2 - 2 / s.x * s.d1 + 2 / s.x**2 * s.y, 2, "reduction_of_order"),
    ("reduction from exp", lambda s: s.x * s.d2 - (s.x + 1) * s.d1 + s.y, 2, "reduction_of_order"),
    ("third order", lambda s: s.d3 - s.d1, 3, "constant_coefficient"),
    ("third order forced", lambda s: s.d3 - s.d1 - t.exp(2 * s.x), 3, "constant_coefficient"),
    ("third order resonant", lambda s: s.d3 - s.d1 - t.exp(s.x), 3, "constant_coefficient"),
    ("third order cubic root pair", lambda s: s.d3 + s.y, 3, "constant_coefficient"),
    ("third order polynomial", lambda s: s.d3 - 6, 3, "constant_coefficient"),
]


@pytest.mark.parametrize("name,build,order,method", HIGHER_ORDER, ids=[c[0] for c in HIGHER_ORDER])
def test_linear_solvers_answer_verified_general_solutions(ode, name, build, order, method):
    eq = build(ode)
    sol, derivs = solve_one(ode, eq, order)
    assert sol["method"] == method
    constants = sol["constants"]
    assert len(constants) == order
    y_of_x = sol["y_of_x"]
    assert_solves(eq, ode.x, ode.y, derivs, y_of_x, constants)
    # Every constant multiplies a solution of the homogeneous equation, and the basis is
    # independent: its Wronskian does not vanish at a point.
    particular = t.subs(y_of_x, {c: ode.pool.integer(0) for c in constants})
    basis = []
    for c in constants:
        picked = t.subs(y_of_x, {k: ode.pool.integer(1 if k == c else 0) for k in constants})
        basis.append(picked - particular)
    s0 = mpmath.mpf("0.8")
    rows = []
    for k in range(order):
        rows.append([mpmath.diff(lambda v, b=b: ode_mp(b, {"x": v}), s0, k) for b in basis])
    assert abs(mpmath.det(mpmath.matrix(rows))) > mpmath.mpf("1e-8")
    zero_forcing = eq - t.subs(eq, {ode.y: ode.pool.integer(0), ode.d1: ode.pool.integer(0),
                                    ode.d2: ode.pool.integer(0), ode.d3: ode.pool.integer(0)})
    for b in basis:
        assert_solves(zero_forcing, ode.x, ode.y, derivs, b, [])


def test_numeric_roots_come_back_exact_or_as_floats(ode):
    sol, _ = solve_one(ode, ode.d3 - ode.d1, 3)
    c1, c2, c3 = sol["constants"]
    x = ode.x
    assert sol["y_of_x"] == t.simplify_expanded(c1 * t.exp(-x) + c2 * t.exp(x) + c3).value
    # λ³ + 1 = (λ + 1)(λ² − λ + 1): with rational coefficients the pair 1/2 ± i·√3/2 is exact;
    # with a Float coefficient the roots are searched in floating point and √3/2, which has no
    # small denominator, stays a Float.
    cubic, _ = solve_one(ode, ode.d3 + ode.y, 3)
    c1, c2, c3 = cubic["constants"]
    half, r3 = ode.pool.rational(1, 2), ode.pool.integer(3) ** ode.pool.rational(1, 2)
    exact = c1 * t.exp(-x) + t.exp(half * x) * (c2 * t.cos(half * r3 * x) + c3 * t.sin(half * r3 * x))
    assert cubic["y_of_x"] == t.simplify_expanded(exact).value
    floated, _ = solve_one(ode, ode.d3 + ode.pool.float(1.0) * ode.y, 3)
    assert "8.6602540378443860e-1" in str(floated["y_of_x"])


@pytest.mark.parametrize("c", [1e-12, 3.7e-9, 2.0**-60, 1e-30, 6.02e23])
def test_a_tiny_or_huge_float_coefficient_is_no_zero(ode, c):
    # y'' + c·y, c·y'' + y and y'' + c·y' + y with the float c, the binary number it holds: no
    # coefficient is dropped for its size, no pair of roots is merged for it (y'' + 10⁻¹²·y has
    # the basis cos(10⁻⁶x), sin(10⁻⁶x), not 1 and x), and each answer satisfies its equation.
    f = ode.pool.float(c)
    answered = 0
    for eq in (ode.d2 + f * ode.y, f * ode.d2 + ode.y, ode.d2 + f * ode.d1 + ode.y):
        try:
            sol, derivs = solve_one(ode, eq, 2)
        except t.OdeError:
            continue
        answered += 1
        with mpmath.workdps(60):
            # the float read back from its 17 digits carries a relative 10⁻¹⁷ into the residual
            assert_solves_relative(eq, ode.x, ode.y, derivs, sol["y_of_x"], sol["constants"])
    assert answered


def assert_solves_relative(eq, x, y, derivs, sol, constants):
    """The residual of an explicit solution against the size of the equation's terms (c·y and y''
    for y'' + c·y): an answer wrong by a tiny coefficient's term leaves a residual of that
    term's own size."""
    env = constant_env(constants)
    node = eq.node()
    terms = node[1] if node[0] == "add" else [eq]
    for s in _POINTS:
        def yf(v):
            return ode_mp(sol, {**env, str(x): v})
        vals = {**env, str(x): s, str(y): yf(s)}
        for k, d in enumerate(derivs, start=1):
            vals[str(d)] = mpmath.diff(yf, s, k)
        size = max(abs(ode_mp(term, vals)) for term in terms)
        assert abs(ode_mp(eq, vals)) <= mpmath.mpf(10) ** -12 * size, (str(eq), str(sol), s)


def test_symbolic_coefficients_side_conditions_and_notes(ode, pool):
    w, z, k = pool.symbol("w"), pool.symbol("z"), pool.symbol("k")
    x, y, d1, d2, d3 = ode.x, ode.y, ode.d1, ode.d2, ode.d3
    sol, derivs = solve_one(ode, d3 + k * d2, 3)
    assert sol["method"] == "constant_coefficient_symbolic"
    assert sol["side_conditions"] == []
    assert_solves(d3 + k * d2, x, y, derivs, sol["y_of_x"], sol["constants"], params={"k": mpmath.mpf("1.9")})
    rep, derivs = solve_one(ode, w**2 * d2 + 2 * w * d1 + y, 2)
    assert rep["method"] == "constant_coefficient_symbolic_repeated_root"
    assert rep["side_conditions"] == [f"{w**2} ≠ 0"]
    eq = d2 + 2 * z * w * d1 + w**2 * y
    open_sign, _ = solve_one(ode, eq, 2)
    assert open_sign["method"] == "constant_coefficient_symbolic"
    assert len(open_sign["side_conditions"]) == 1 and open_sign["side_conditions"][0].endswith(" ≠ 0")
    assert len(open_sign["notes"]) == 1
    assert open_sign["notes"][0].startswith("the two exponentials coincide where the characteristic discriminant ")
    # A fact that makes the discriminant 4w²(z² − 1) negative selects the oscillatory basis.
    facts = t.Assumptions(pool)
    facts.refine(pool.gt(4 * w**2 - 4 * z**2 * w**2, pool.integer(0)))
    osc, _ = solve_one(ode, eq, 2, assumptions=facts)
    assert osc["method"] == "constant_coefficient_symbolic_oscillatory"
    assert osc["side_conditions"] == [] and osc["notes"] == []


# ---------------------------------------------------------------- rational coefficients, exactly

_L, _X, _K = constant_coefficient_family.LAM, constant_coefficient_family.X, constant_coefficient_family.K
EXACT_LINEAR = [
    # (name, characteristic polynomial, forcing polynomial, rate, frequency, function, disguise)
    ("x^20 beside a zero root", _L**2 - 3 * _L, _X**20, 0, 0, None, "plain"),
    ("x^30 beside a zero root", _L**2 - 3 * _L, _X**30, 0, 0, None, "moved"),
    ("factors beyond the small candidates", (_L**2 + 9) * (_L**2 + 25)**2 * (_L**2 + 1) * (_L - 2), 0, 0, 0, None,
     "plain"),
    ("resonant with a double pair beyond the candidates", (_L**2 + 9) * (_L**2 + 25)**2 * (_L**2 + 1) * (_L - 2),
     _X**3 - 1, 0, 5, "sin", "scaled"),
    ("root 13 twice, resonant", (_L - 13)**2 * (_L + 1), _X**4 + 2, 13, 0, None, "plain"),
    ("irrational real roots, repeated", (_L**2 - 6 * _L + 4)**2, -3 * _X**6, 0, 0, None, "plain"),
    ("a pair with a surd, cubed", (_L**2 + _L + 1)**3, _X**5, sympy.Rational(-1, 2), 1, "cos", "plain"),
    ("a binomial power forcing", (_L**2 + 4) * (_L - 1), (_X + sympy.Rational(1, 2))**15, 0, 2, "cos", "plain"),
    ("e^(2x) written cosh(2x) + sinh(2x), resonant", (_L - 2)**2 * (_L**2 + 1), _X**3, 2, 0, None, "hyperbolic"),
    # The residual holds (x + 3/2)^20, beyond the simplifier's expansion, and powers of 2 ± √6.
    ("a binomial power beside repeated irrational roots", (_L**2 - 4 * _L - 2)**3 * (_L + 13)**3 * (_L**2 - 2 * _L + 4)**2,
     (_X + sympy.Rational(3, 2))**20, 0, 0, None, "plain"),
    # The thirteenth derivative of e^((1 + √11)·x) brings (1 + √11)^13.
    ("order 13 with irrational rates", (_L**2 - 2 * _L - 10)**3 * (_L**2 + 8 * _L + 20) * (_L**2 + 4) * (_L - 6),
     _X**4 - 1, sympy.Rational(1, 3), 3, "cos", "moved"),
]


@pytest.mark.parametrize("name,characteristic,poly,a,b,trig,disguise", EXACT_LINEAR, ids=[c[0] for c in EXACT_LINEAR])
def test_rational_coefficients_give_exact_general_solutions(name, characteristic, poly, a, b, trig, disguise):
    """Substituted into the equation, the answer's derivatives (taken exactly, its square roots
    of rationals included) leave no residual, and its constants multiply independent functions."""
    case = constant_coefficient_family.given_case(characteristic, poly, a, b, trig, disguise)
    verdict, detail, _ = constant_coefficient_family.solve_and_judge(case)
    assert verdict == "right", detail


_R = sympy.Rational
PHASED_FORCINGS = [
    # (name, characteristic polynomial, forcing as written)
    ("x·cos(3x − 1/2) on a double pair ±3i", (_L**2 + 9)**2, _X * sympy.cos(3 * _X - _R(1, 2))),
    ("x³·sin(2x + π/3), resonant", (_L**2 + 4) * (_L - 1), _X**3 * sympy.sin(2 * _X + sympy.pi / 3)),
    ("sin(1 − 3x), resonant", _L**2 + 9, sympy.sin(1 - 3 * _X)),
    ("x⁵·e^(x + 2) on a double root 1", (_L - 1)**2, _X**5 * sympy.exp(_X + 2)),
    ("e^(x + k)·cos(x − k) on the pair 1 ± i", _L**2 - 2 * _L + 2, sympy.exp(_X + _K) * sympy.cos(_X - _K)),
    ("cos(x/2 + 1)² beside λ = 0", (_L**2 + 1) * _L, sympy.cos(_X / 2 + 1)**2),
    ("x²·cosh(2x + 1), resonant", (_L - 2)**2 * (_L + 2), _X**2 * sympy.cosh(2 * _X + 1)),
]


@pytest.mark.parametrize("name,characteristic,forcing", PHASED_FORCINGS, ids=[c[0] for c in PHASED_FORCINGS])
def test_forcings_with_a_phase_or_a_constant_factor_in_the_argument(name, characteristic, forcing):
    """cos(b·x + d), sin(b·x + d) and e^(a·x + d) with a constant d are constants times the
    functions of b·x and a·x: the particular solution is the exact one of those, resonant or
    not, and substituted into the equation it leaves no residual."""
    case = constant_coefficient_family.forcing_case(characteristic, forcing)
    verdict, detail, _ = constant_coefficient_family.solve_and_judge(case)
    assert verdict == "right", detail


_r = sympy.sqrt
SURD_RATE_FORCINGS = [
    # (name, characteristic polynomial, forcing)
    ("x³·e^(−x)·sin(√6·x) on a triple pair −1 ± i√6", (_L**2 + 2 * _L + 7)**3 * (_L - 5),
     _X**3 * sympy.exp(-_X) * sympy.sin(_r(6) * _X)),
    ("x⁴·e^((1 + √3)x) on a double root 1 + √3", (_L**2 - 2 * _L - 2)**2, _X**4 * sympy.exp((1 + _r(3)) * _X)),
    ("x²·cos(x/√2) on a double pair ±i/√2", (_L**2 + _R(1, 2))**2, _X**2 * sympy.cos(_X / _r(2))),
    ("sin(√8·x + 1), resonant", (_L**2 + 8) * (_L - 1), sympy.sin(_r(8) * _X + 1)),
    ("x⁶·e^(−x/2)·cos(√3x/2) on (λ² + λ + 1)³", (_L**2 + _L + 1)**3, _X**6 * sympy.exp(-_X / 2) * sympy.cos(_r(3) / 2 * _X)),
    ("x¹⁰·e^((1 + √5)x/2), not resonant", (_L - 1)**3 * (_L**2 + 1), _X**10 * sympy.exp((1 + _r(5)) / 2 * _X)),
    ("sin(−√7·x) beside λ = 0", (_L**2 + 7) * _L, sympy.sin(-_r(7) * _X)),
    ("x²·cosh(√3·x) on (λ² − 3)²", (_L**2 - 3)**2, _X**2 * sympy.cosh(_r(3) * _X)),
    ("x³·sin(√2·x) + x·cos x, two fields' worth of groups", (_L**2 + 2) * (_L**2 + 1),
     _X**3 * sympy.sin(_r(2) * _X) + _X * sympy.cos(_X)),
]


@pytest.mark.parametrize("name,characteristic,forcing", SURD_RATE_FORCINGS, ids=[c[0] for c in SURD_RATE_FORCINGS])
def test_forcings_with_irrational_rates_are_inverted_exactly(name, characteristic, forcing):
    """A forcing P·e^(a·x)·(cos|sin)(b·x) whose rate and frequency lie in ℚ(√m), often those of
    a repeated irrational characteristic root: the operator is inverted over ℚ(√m)(i), and the
    answer substituted into the equation leaves no residual."""
    case = constant_coefficient_family.forcing_case(characteristic, forcing)
    verdict, detail, _ = constant_coefficient_family.solve_and_judge(case)
    assert verdict == "right", detail


@pytest.mark.parametrize("seed,wide,surds", [(50, False, False), (51, False, False), (50, True, False),
                                             (52, True, False), (70, False, True), (70, True, True)])
def test_random_rational_constant_coefficient_equations(seed, wide, surds):
    """Random products of linear and quadratic factors with multiplicities, and forcings
    P·e^(ax)·cos/sin(bx) of degree up to 30, often resonant (tests/constant_coefficient_family.py;
    `wide`: up to order 14, sums of such products, a parameter; `surds`: rates and frequencies in
    ℚ(√m), those of irrational characteristic roots among them): each answer substituted exactly
    leaves no residual. Seed 50 held refusals of factors beyond the small candidates and wrong
    particular solutions of high degree; seed 51 answers over ℚ(√5) and ℚ(√6) that the
    verification's sampling refused; the wide seeds residuals with (1 + √11)^13 and (x + 3/2)^20,
    which the simplifier leaves unexpanded; the seeds with surds forcings such as
    (x + 1/2)^6·e^x·cos(5√7·x/2) on a double pair 3 ± 4i, which were refused when the integrals
    of variation of parameters did not close, or ran out of a minute."""
    for index, case in enumerate(constant_coefficient_family.cases(seed, 40, wide=wide, surds=surds)):
        verdict, detail, _ = constant_coefficient_family.solve_and_judge(case)
        assert verdict == "right", (index, detail, constant_coefficient_family.case_text(case))


def test_a_factor_of_degree_three_is_the_refusal_it_names():
    """(λ³ − 2)·(λ² + 25) has an irreducible factor of degree three over the rationals; beside
    factors of degree two the refusal still says so, and with the cubic left out the equation is
    solved."""
    case = constant_coefficient_family.given_case((_L**3 - 2) * (_L**2 + 25) * (_L - 13))
    verdict, detail, _ = constant_coefficient_family.solve_and_judge(case)
    assert verdict == "wrong" and "irreducible factor of degree ≥ 3" in detail
    case = constant_coefficient_family.given_case((_L**2 + 25) * (_L - 13), _X**2)
    assert constant_coefficient_family.solve_and_judge(case)[0] == "right"


FLOAT_BEYOND_CANDIDATES = [
    # (name, coefficients c_0 … c_m as Python numbers, a Float where a float is given)
    ("(λ² + 25)² with a Float 50", [625, 0, 50.0, 0, 1]),
    ("(λ + 1/10)(λ² + 13) in Floats", [1.3, 13, 0.1, 1]),
    ("(λ + 1)²(λ − 2) with −2.0 written as −1·2.0", [-2.0, -3, 0, 1]),
]


@pytest.mark.parametrize("name,coefficients", FLOAT_BEYOND_CANDIDATES, ids=[c[0] for c in FLOAT_BEYOND_CANDIDATES])
def test_float_coefficients_beyond_the_small_candidates(pool, name, coefficients):
    """Float coefficients that are small fractions are factored exactly once the floating-point
    search of small candidates fails, and a negative Float stands as the product −1·|c| that the
    simplifier does not fold; the answer satisfies the equation and has a constant per order."""
    x, y = pool.symbol("x"), pool.symbol("y")
    derivs = [pool.symbol(f"d{k}") for k in range(1, len(coefficients))]
    unknowns = [y] + derivs
    eq = pool.integer(0)
    for c, u in zip(coefficients, unknowns):
        if c != 0:
            value = pool.integer(c) if isinstance(c, int) else pool.float(c) if c > 0 else -pool.float(-c)
            eq = eq + value * u
    sol = t.dsolve(eq, x, y, derivs)[0]
    assert len(sol["constants"]) == len(derivs)
    assert_solves(eq, x, y, derivs, sol["y_of_x"], sol["constants"])


FLOAT_FORCED = [
    # (name, coefficients c_0 … c_m as Floats, forcing, whether every coefficient is an integer or
    # a fraction of denominator ≤ 8, so that the particular solution (the answer with its
    # constants at 0) is exact)
    ("y'' − 3.0·y' = x^10", [0.0, -3.0, 1.0], _X**10, True),
    ("y'' + 4.0·y = x^8·cos 2x, resonant", [4.0, 0.0, 1.0], _X**8 * sympy.cos(2 * _X), True),
    ("(D² + 4)² in Floats, x^15·cos 2x, resonant twice", [16.0, 0.0, 8.0, 0.0, 1.0], _X**15 * sympy.cos(2 * _X), True),
    ("y'' − 0.3·y' + 1.7·y = x^12·e^x", [1.7, -0.3, 1.0], _X**12 * sympy.exp(_X), False),
    ("y'' − 0.5·y' + y = x^12·e^x", [1.0, -0.5, 1.0], _X**12 * sympy.exp(_X), True),
    # Solutions of size 10¹⁴ at the samples: the residual's rounding errors alone pass 10⁻⁶, so
    # the sampled check scales its tolerance with the candidate's values (they failed it).
    ("y'' − 3.0·y' = x^20", [0.0, -3.0, 1.0], _X**20, True),
    ("y'' − 2.5·y' = x^24", [0.0, -2.5, 1.0], _X**24, True),
    ("y''' − 1.5·y'' + 0.5·y' = x^22", [0.0, 0.5, -1.5, 1.0], _X**22, True),
]


@pytest.mark.parametrize("name,coefficients,forcing,exact", FLOAT_FORCED, ids=[c[0] for c in FLOAT_FORCED])
def test_float_coefficients_with_forcings_of_high_degree(pool, name, coefficients, forcing, exact):
    """With Float coefficients the particular solution comes from inverting the operator on the
    coefficients' exact binary values (a sampled system for a high-degree ansatz lost the
    coefficients): the answer satisfies the equation to a relative 1e-9 at 50 digits, its
    particular part exactly when the Floats are integers or small binary fractions, and it has a
    constant per order."""
    x, y = pool.symbol("x"), pool.symbol("y")
    derivs = [pool.symbol(f"d{k}") for k in range(1, len(coefficients))]
    eq = -constant_coefficient_family.to_talvoro(pool, forcing, {"x": x})
    for c, u in zip(coefficients, [y] + derivs):
        if c != 0:
            eq = eq + (pool.float(c) if c > 0 else -pool.float(-c)) * u
    sol = t.dsolve(eq, x, y, derivs)[0]
    assert len(sol["constants"]) == len(derivs)
    ys = constant_coefficient_family.to_sympy(sol["y_of_x"])

    def derivatives(f):
        out = [f]
        for _ in range(len(coefficients) - 1):
            out.append(sympy.diff(out[-1], _X))
        return out
    terms = derivatives(ys)
    if exact:
        particular = ys.subs({sympy.Symbol(str(c)): 0 for c in sol["constants"]})
        assert not particular.has(sympy.Float), particular
        residual = sum(sympy.Rational(c) * u for c, u in zip(coefficients, derivatives(particular))) - forcing
        assert sympy.expand(residual) == 0
    at = {sympy.Symbol(str(c)): sympy.Rational(2, 7) for c in sol["constants"]}
    for p in (sympy.Rational(3, 10), sympy.Rational(7, 10), sympy.Rational(13, 10)):
        values = [sympy.N(u.subs(at).subs(_X, p), 50) for u in terms]
        g = sympy.N(forcing.subs(_X, p), 50)
        r = sum(sympy.Float(c, 50) * v for c, v in zip(coefficients, values)) - g
        scale = abs(g) + sum(abs(sympy.Float(c, 50) * v) for c, v in zip(coefficients, values))
        assert abs(r) < 1e-9 * scale, (p, r, scale)


@pytest.mark.parametrize("build,order,code,message", [
    (lambda s: s.y, 0, "E-ODE-010", "dsolve: unsupported ODE: order 0 ODE"),
    (lambda s: s.d3 + s.x * s.y, 3, "E-ODE-010",
     "dsolve: unsupported ODE: higher-order non-constant-coefficient equations are not supported"),
    (lambda s: s.y * s.d1 + s.d2, 2, "E-ODE-010", "dsolve: unsupported ODE: equation is not linear in y and its derivatives"),
    (lambda s: s.d3 + s.pool.symbol("k") * s.y, 3, "E-ODE-010",
     "dsolve: unsupported ODE: characteristic polynomial has symbolic coefficients and degree 3 after factoring out λ^0"),
    (lambda s: s.d3 - 2 * s.y, 3, "E-ODE-010",
     "dsolve: unsupported ODE: characteristic polynomial has an irreducible factor of degree ≥ 3"),
    (lambda s: s.d3 - s.pool.float(2.0) * s.y, 3, "E-ODE-010",
     "dsolve: unsupported ODE: characteristic polynomial has an irreducible factor of degree ≥ 3"),
    # 0.77 is no fraction of a small denominator: the search's limit is what is refused.
    (lambda s: s.d3 + s.pool.float(0.3) * s.d2 + s.pool.float(2.7) * s.d1 + s.pool.float(0.77) * s.y, 3, "E-ODE-010",
     "dsolve: unsupported ODE: characteristic polynomial with Float coefficients has a factor of degree ≥ 3 with "
     "neither a small rational root nor a small integer quadratic factor"),
    (lambda s: s.d2 + s.x**3 * s.y, 2, "E-ODE-010",
     "dsolve: unsupported ODE: second-order equation is neither constant-coefficient nor Euler–Cauchy"),
])
def test_linear_failures(ode, build, order, code, message):
    with pytest.raises(t.OdeError) as info:
        t.dsolve(build(ode), ode.x, ode.y, [ode.d1, ode.d2, ode.d3][:order])
    assert info.value.code == code
    assert str(info.value).startswith(f"[{code}] {message}")


def test_dsolve_arguments(ode, pool):
    x, y, d1 = ode.x, ode.y, ode.d1
    with pytest.raises(TypeError):
        t.dsolve(d1 - y, x, y, "yp")
    other = t.ExprPool()
    with pytest.raises(t.PoolError):
        t.dsolve(d1 - y, other.symbol("x"), y, [d1])
    with pytest.raises(t.PoolError) as info:
        t.dsolve(d1 - y, x, y, [d1], assumptions=t.Assumptions(other))
    assert str(info.value).startswith("[E-POOL-001] expressions belong to different ExprPool instances")
    deep = x
    for _ in range(2100):
        deep = t.sin(deep)
    with pytest.raises(t.DepthLimitError):
        t.dsolve(d1 - deep, x, y, [d1])
    assert experimental.dsolve is t.dsolve
    assert experimental.dsolve_system is t.dsolve_system
    assert experimental.series_solve is t.series_solve
    r = t.dsolve(equation=d1 - y, x=x, y=y, derivs=(d1,))
    assert r[0]["method"] == "separable"


# ---------------------------------------------------------------- systems

def test_two_compartment_model_records_what_it_assumes(pool):
    tt, x, y, ka, ke = (pool.symbol(n) for n in ("t", "x", "y", "ka", "ke"))
    system = t.ODE([x, y], [-ka * x, ka * x - ke * y], tt)
    sol = t.dsolve_system(system)
    assert list(sol) == ["state_vars", "y_of_t", "constants", "fundamental_matrix", "method", "side_conditions", "notes"]
    assert sol["method"] == "linear_system_putzer"
    assert len(sol["side_conditions"]) == 1 and sol["side_conditions"][0].endswith(" ≠ 0")
    assert len(sol["notes"]) == 1 and sol["notes"][0].startswith("two eigenvalues of the coefficient matrix differ by ")
    params = {"ka": mpmath.mpf("1.3"), "ke": mpmath.mpf("0.4")}
    env_vals = [mpmath.mpf("0.7"), mpmath.mpf("-0.4")]
    # Substitute with the parameters bound as well.
    for s in _POINTS[:3]:
        env = {**constant_env(sol["constants"], env_vals), **params, "t": s}
        ys = {str(v): ode_mp(e, env) for v, e in zip(sol["state_vars"], sol["y_of_t"])}
        for e, rhs in zip(sol["y_of_t"], system.rhs()):
            d = mpmath.diff(lambda v, e=e: ode_mp(e, {**env, "t": v}), s)
            assert abs(d - ode_mp(rhs, {**env, **ys})) < mpmath.mpf("1e-15")
    facts = t.Assumptions(pool)
    facts.refine(pool.pred_ne(ka - ke, pool.integer(0)))
    settled = t.dsolve_system(system, assumptions=facts)
    assert settled["side_conditions"] == [] and settled["notes"] == []


@pytest.mark.parametrize("build,method", [
    (lambda p, tt, x, y, z: ([x, y], [y, -x]), "linear_system_putzer"),
    (lambda p, tt, x, y, z: ([x, y], [x + y, y]), "linear_system_putzer"),
    (lambda p, tt, x, y, z: ([x, y, z], [2 * x + y, x + 2 * y, 3 * z + x]), "linear_system_putzer"),
    (lambda p, tt, x, y, z: ([x], [x + t.sin(tt)]), "linear_system_putzer_variation_of_parameters"),
    (lambda p, tt, x, y, z: ([x, y], [-2 * x + y + t.exp(tt), x - 2 * y]), "linear_system_putzer_variation_of_parameters"),
])
def test_linear_systems_solve_by_substitution(pool, build, method):
    tt, x, y, z = (pool.symbol(n) for n in ("t", "x", "y", "z"))
    states, rhs = build(pool, tt, x, y, z)
    system = t.ODE(states, rhs, tt)
    sol = t.dsolve_system(system)
    assert sol["method"] == method
    assert len(sol["constants"]) == len(states)
    assert all(len(row) == len(states) for row in sol["fundamental_matrix"])
    env = constant_env(sol["constants"])
    for s in _POINTS[:3]:
        ys = {str(v): ode_mp(e, {**env, "t": s}) for v, e in zip(sol["state_vars"], sol["y_of_t"])}
        for e, r in zip(sol["y_of_t"], rhs):
            d = mpmath.diff(lambda v, e=e: ode_mp(e, {**env, "t": v}), s)
            assert abs(d - ode_mp(r, {**env, **ys, "t": s})) < mpmath.mpf("1e-15") * (1 + abs(d))
    # The fundamental matrix is e^(At): the identity at t = 0.
    for i, row in enumerate(sol["fundamental_matrix"]):
        for j, e in enumerate(row):
            assert abs(ode_mp(e, {"t": mpmath.mpf(0)}) - (1 if i == j else 0)) < 1e-20


def test_system_constants_skip_names_in_use(pool):
    tt, x, c1 = pool.symbol("t"), pool.symbol("x"), pool.symbol("C1")
    sol = t.dsolve_system(t.ODE([x], [x + c1 * t.sin(tt)], tt))
    assert [str(c) for c in sol["constants"]] == ["C2"]


@pytest.mark.parametrize("build,code,message", [
    (lambda p, tt, x, y, z: ([x, y], [x * y, y]), "E-ODE-030",
     "dsolve_system: system is not linear in the state: ∂((x * y))/∂(x) still depends on y"),
    (lambda p, tt, x, y, z: ([x], [tt * x]), "E-ODE-031",
     "dsolve_system: coefficient depends on the independent variable: ∂((t * x))/∂(x) = t depends on t"),
    (lambda p, tt, x, y, z: ([], []), "E-ODE-030", "dsolve_system: system is not linear in the state: the system has no state variables"),
    (lambda p, tt, x, y, z: ([x, y, z], [p.symbol("a") * y, x + z, y + p.symbol("b") * x]), "E-ODE-032",
     "dsolve_system: no closed-form spectrum: a 3×3 coefficient matrix with symbolic entries that is not triangular"),
    (lambda p, tt, x, y, z: ([x], [x + t.exp(tt**2)]), "E-ODE-033",
     "dsolve_system: unsupported: dsolve: unsupported ODE: required integral did not close: "),
])
def test_system_failures(pool, build, code, message):
    tt, x, y, z = (pool.symbol(n) for n in ("t", "x", "y", "z"))
    states, rhs = build(pool, tt, x, y, z)
    with pytest.raises(t.OdeError) as info:
        t.dsolve_system(t.ODE(states, rhs, tt))
    assert info.value.code == code
    assert str(info.value).startswith(f"[{code}] {message}")


def test_dsolve_system_arguments(pool):
    tt, x = pool.symbol("t"), pool.symbol("x")
    with pytest.raises(TypeError):
        t.dsolve_system([x])
    with pytest.raises(t.PoolError):
        t.dsolve_system(t.ODE([x], [x], tt), assumptions=t.Assumptions(t.ExprPool()))


# ---------------------------------------------------------------- series

def exact_residual(p, q, r, x0, sol, orders):
    """The first coefficients of (x − x0)^(2 − ρ)·(p·y'' + q·y' + r·y) for the solution's plain
    series (no logarithm), computed here in Fractions from p, q, r given as polynomials
    (coefficient lists in x − x0)."""
    rho = Fraction(sol["exponent"])
    b = [Fraction(c) for c in sol["coeffs"]]
    out = [Fraction(0)] * orders

    def term(poly, shift, factor):
        for i, pc in enumerate(poly):
            for k, bk in enumerate(b):
                m = i + k + shift
                if m < orders:
                    out[m] += Fraction(pc) * factor(k) * bk
    term(p, 0, lambda k: (k + rho) * (k + rho - 1))
    term(q, 1, lambda k: k + rho)
    term(r, 2, lambda k: 1)
    return out


SERIES = [
    # (p, q, r as coefficient lists in X, order, kind)
    ([1], [], [1], 10, "ordinary"),
    ([1], [], [0, -1], 12, "ordinary"),
    ([1, 0, -1], [0, -2], [6], 10, "ordinary"),     # Legendre, ℓ = 2
    ([2, 1], [1, 3], [1, 0, 1], 10, "ordinary"),
    ([0, 4], [2], [1], 8, "regular_singular"),      # roots 1/2 and 0
    ([0, 0, 2], [0, 3], [-1, 1], 8, "regular_singular"),  # roots 1/2 and −1
    # Orders past 64: the quotients q/p and r/p are formed over several doublings of precision,
    # with coefficients that grow like 3^k.
    ([1, -3], [0, 0, 1], [2], 150, "ordinary"),
    ([0, 4, -3], [2], [1, 1], 150, "regular_singular"),
]


@pytest.mark.parametrize("p,q,r,order,kind", SERIES)
def test_series_coefficients_pass_an_independent_exact_residual(pool, p, q, r, order, kind):
    X = pool.symbol("X")

    def poly(c):
        return sum((pool.integer(v) * X**i for i, v in enumerate(c) if v), pool.integer(0))
    res = t.series_solve(X, poly(p), poly(q), poly(r), pool.integer(0), order)
    assert res["kind"] == kind and res["order"] == order
    assert len(res["solutions"]) == 2
    for sol in res["solutions"]:
        assert sol["log_coeff"] is None
        assert len(sol["coeffs"]) == order
        k0 = next(i for i, v in enumerate(p) if v)
        assert all(v == 0 for v in exact_residual(p, q, r, 0, sol, order + k0))


def test_series_of_constant_coefficients_stays_small_at_a_high_order(pool):
    # y'' = 0 to order 30 000: the Taylor coefficients of the constant coefficients are all
    # zero past the first, and no factorial is formed for them (1/k! for every k would be most
    # of a gigabyte), so a 64 MiB budget suffices. The solutions are 1 and X.
    X, one, zero = pool.symbol("X"), pool.integer(1), pool.integer(0)
    t.push_budget(max_bytes=64 << 20)
    try:
        res = t.series_solve(X, one, zero, zero, zero, 30000)
    finally:
        t.pop_budget()
    assert [sol["coeffs"][:2] for sol in res["solutions"]] == [[1, 0], [0, 1]]
    assert all(not any(sol["coeffs"][2:]) and len(sol["coeffs"]) == 30000 for sol in res["solutions"])


@pytest.mark.parametrize("slot", [0, 1, 2])
def test_series_with_a_long_polynomial_coefficient(pool, slot):
    # A coefficient of 1500 terms Σ (k + 1)·X^k: to order 6 only its first eight Taylor
    # coefficients matter, so the series equal those of the coefficient cut after X^7 — and they
    # pass the independent exact residual with it.
    X, one, zero = pool.symbol("X"), pool.integer(1), pool.integer(0)
    long_c = pool.add([pool.integer(k + 1) * X**k for k in range(1500)])
    short_c = pool.add([pool.integer(k + 1) * X**k for k in range(8)])
    lists = [[1], [], [1]]
    lists[slot] = list(range(1, 9))

    def solve(c):
        args = [one, zero, one]
        args[slot] = c
        return t.series_solve(X, *args, zero, 6)
    res = solve(long_c)
    assert res == solve(short_c)
    assert res["kind"] == "ordinary" and len(res["solutions"]) == 2
    for sol in res["solutions"]:
        assert all(v == 0 for v in exact_residual(*lists, 0, sol, 6))


def test_series_against_mpmath_ode_solver(pool):
    # y'' + x·y' + y = 0, y(0) = 1, y'(0) = 0: the truncated series agrees with a numeric
    # solution to within its truncation error.
    X = pool.symbol("X")
    res = t.series_solve(X, pool.integer(1), X, pool.integer(1), pool.integer(0), 30)
    first = res["solutions"][0]
    f = mpmath.odefun(lambda xv, yv: [yv[1], -xv * yv[1] - yv[0]], 0, [1, 0])
    for xv in ("0.2", "0.5", "0.8"):
        xv = mpmath.mpf(xv)
        series_value = mpmath.fsum(mpmath.mpf(Fraction(c).numerator) / Fraction(c).denominator * xv**k
                                   for k, c in enumerate(first["coeffs"]))
        assert abs(series_value - f(xv)[0]) < mpmath.mpf("1e-15")


def test_series_frobenius_cases(pool):
    X = pool.symbol("X")
    zero, one = pool.integer(0), pool.integer(1)
    res = t.series_solve(X, 4 * X, pool.integer(2), one, zero, 3)
    assert res["kind"] == "regular_singular"
    assert [(s["exponent"], s["coeffs"]) for s in res["solutions"]] == [
        (Fraction(1, 2), [1, Fraction(-1, 6), Fraction(1, 120)]), (0, [1, Fraction(-1, 2), Fraction(1, 24)])]
    res = t.series_solve(X, X, one, X, zero, 5)  # Bessel J0: equal roots
    first, second = res["solutions"]
    assert first["coeffs"] == [1, 0, Fraction(-1, 4), 0, Fraction(1, 64)]
    assert second["log_coeff"] == 1 and second["coeffs"] == [0, 0, Fraction(1, 4), 0, Fraction(-3, 128)]
    assert "log(X)" in str(second["expr"])
    res = t.series_solve(X, X**2, X, X**2 - 1, zero, 5)  # Bessel J1: roots ±1
    assert res["solutions"][1]["log_coeff"] == Fraction(-1, 2)
    assert res["solutions"][1]["coeffs"] == [1, 0, 0, 0, Fraction(-3, 64)]
    res = t.series_solve(X, X, zero, one, zero, 5)
    assert res["solutions"][1]["log_coeff"] == -1
    assert res["solutions"][1]["coeffs"] == [1, 0, Fraction(-3, 4), Fraction(7, 36), Fraction(-35, 1728)]
    res = t.series_solve(X, X**2, zero, pool.integer(-2), zero, 5)  # gap 3, no logarithm
    assert [(s["exponent"], s["coeffs"], s["log_coeff"]) for s in res["solutions"]] == [
        (2, [1, 0, 0, 0, 0], None), (-1, [1, 0, 0, 0, 0], None)]
    assert type(res["solutions"][0]["exponent"]) is int


def test_series_with_logarithm_satisfies_the_equation_numerically(pool):
    # x²y'' + x·y' + (x² − 1)·y = 0: the logarithmic second solution, summed to order 30,
    # satisfies the equation at x = 0.3 to within the truncation.
    X = pool.symbol("X")
    res = t.series_solve(X, X**2, X, X**2 - 1, pool.integer(0), 30)
    second = res["solutions"][1]
    y1 = res["solutions"][0]

    def value(xv):
        plain = mpmath.fsum(mpmath.mpf(Fraction(c).numerator) / Fraction(c).denominator * xv ** (k - 1)
                            for k, c in enumerate(second["coeffs"]))
        first = mpmath.fsum(mpmath.mpf(Fraction(c).numerator) / Fraction(c).denominator * xv ** (k + 1)
                            for k, c in enumerate(y1["coeffs"]))
        lc = Fraction(second["log_coeff"])
        return plain + mpmath.mpf(lc.numerator) / lc.denominator * first * mpmath.log(xv)
    xv = mpmath.mpf("0.3")
    r = xv**2 * mpmath.diff(value, xv, 2) + xv * mpmath.diff(value, xv) + (xv**2 - 1) * value(xv)
    assert abs(r) < mpmath.mpf("1e-20")


def test_series_orders_points_and_failures(pool):
    X, a = pool.symbol("X"), pool.symbol("a")
    zero, one = pool.integer(0), pool.integer(1)
    low = t.series_solve(X, one, zero, one, zero, 0)
    assert low["order"] == 2 and [s["coeffs"] for s in low["solutions"]] == [[1, 0], [0, 1]]
    assert "O(X^2)" in str(low["solutions"][0]["expr"])
    shifted = t.series_solve(X, one, zero, one, pool.integer(2), 4)
    # x − x0 is written unfolded, as X + 2·(−1).
    assert str(pool.add([X, pool.mul([pool.integer(-1), pool.integer(2)])])) in str(shifted["solutions"][1]["expr"])
    symbolic = t.series_solve(X, one, one, one, a, 4)
    assert symbolic["x0"] == a
    cases = [
        ((zero, 1 / X, one, zero), "E-ODE-040"),   # q is checked before p's zero test
        ((zero, one, one, zero), "E-ODE-043"),
        ((X, one, one, a), "E-ODE-040"),
        ((one, 1 / (X - 1), one, one), "E-ODE-040"),
        ((X**3, zero, one, zero), "E-ODE-041"),
        ((X**2, zero, one, zero), "E-ODE-042"),
        ((X**2, zero, -one, zero), "E-ODE-042"),
    ]
    for (p, q, r, x0), code in cases:
        with pytest.raises(t.OdeError) as info:
            t.series_solve(X, p, q, r, x0, 5)
        assert info.value.code == code
    with pytest.raises(t.OdeError) as info:
        t.series_solve(X, zero, zero, one, zero, 5)
    assert info.value.remediation == "supply a non-zero coefficient for y''"
    with pytest.raises(OverflowError):
        t.series_solve(X, one, zero, one, zero, -1)


# ---------------------------------------------------------------- ODE and lower_to_first_order

def test_ode_class(pool):
    tt, x, y, v = (pool.symbol(n) for n in ("t", "x", "y", "v"))
    empty = t.ODE([], [], tt)
    assert empty.order == 0 and empty.state_vars() == [] and empty.is_autonomous()
    assert repr(empty) == "ODE(\n\n)"
    with pytest.raises(t.OdeError) as info:
        t.ODE([x, y], [y], tt)
    assert info.value.code == "E-ODE-001"
    assert str(info.value) == ("[E-ODE-001] variable and RHS count mismatch\nRemediation: the number of state "
                               "variables must equal the number of right-hand-side expressions")
    o = t.ODE([x], [-x], tt)
    assert [str(d) for d in o.derivatives()] == ["dx/dt"]
    assert repr(o) == f"ODE(\n  dx/dt = {-x}\n)"
    twice = t.ODE([x], [v], tt).with_ic(x, pool.integer(1)).with_ic(x, pool.integer(2))
    assert repr(twice) == "ODE(\n  dx/dt = v\n  x(0) = 1\n  x(0) = 2\n)"
    assert not t.ODE([x], [tt], tt).is_autonomous()
    assert not t.ODE([x], [t.sin(tt * x)], tt).is_autonomous()
    assert t.ODE.new(state_vars=[x], rhs=[-x], time_var=tt).order == 1
    simplified = t.ODE([x], [x + x], tt).simplify_rhs()
    assert str(simplified.rhs()[0]) == str(t.simplify(x + x).value)

    class Sub(t.ODE):
        pass
    assert type(Sub([x], [x], tt)) is Sub and type(Sub.new([x], [x], tt)) is t.ODE
    with pytest.raises(TypeError):
        t.ODE("x", [x], tt)
    with pytest.raises(t.PoolError):
        t.ODE([x], [x], t.ExprPool().symbol("t"))


def test_lower_to_first_order(pool):
    tt, x = pool.symbol("t"), pool.symbol("x")
    o = t.lower_to_first_order(x, -4 * x, 2, tt)
    assert o.order == 2
    assert [str(s) for s in o.state_vars()] == ["x", "x_1"]
    assert [str(s) for s in o.rhs()] == ["x_1", str(-4 * x)]
    assert [str(s) for s in o.derivatives()] == ["dx/dt", "dx_1/dt"]
    assert o.state_vars()[0] == x
    single = t.lower_to_first_order(x, -x, 1, tt)
    assert single.state_vars() == [x]
    with pytest.raises(t.OdeError) as info:
        t.lower_to_first_order(x, x, 0, tt)
    assert info.value.code == "E-ODE-002"
    assert [str(s) for s in t.lower_to_first_order(t.sin(x), x, 3, tt).state_vars()] == ["x", "x_1", "x_2"]
    with pytest.raises(OverflowError):
        t.lower_to_first_order(x, x, -1, tt)
    with pytest.raises(t.BudgetExceededError):
        t.lower_to_first_order(x, x, 10**12, tt)


# ---------------------------------------------------------------- budget and cancellation

def test_budget_stops_are_never_ode_errors(ode, pool):
    X = pool.symbol("X")
    tt, a, b = pool.symbol("t"), pool.symbol("a"), pool.symbol("b")
    calls = [
        lambda: t.dsolve(ode.d1 - ode.y**2 + 2 / ode.x**2, ode.x, ode.y, [ode.d1]),
        lambda: t.dsolve(ode.d2 - 3 * ode.d1 + 2 * ode.y - t.exp(3 * ode.x), ode.x, ode.y, [ode.d1, ode.d2]),
        lambda: t.dsolve_system(t.ODE([a, b], [a + b + t.sin(tt), 2 * b], tt)),
        lambda: t.series_solve(X, X, pool.integer(1), X, pool.integer(0), 60),
    ]
    def outcome(call):
        try:
            call()
            return "answer"
        except t.OdeError as e:
            return e.code

    for call in calls:
        baseline = outcome(call)
        for steps in list(range(1, 12, 5)) + list(range(25, 3000, 211)):
            t.push_budget(max_steps=steps)
            try:
                got = outcome(call)
            except t.BudgetExceededError as e:
                got = e.code
                assert got == "E-BUDGET-002"
            finally:
                t.pop_budget()
            # A stop is reported as such; otherwise the call ends as it does without a budget.
            assert got in ("E-BUDGET-002", baseline), (steps, got, baseline)
            if steps < 12:
                assert got == "E-BUDGET-002"


def long_coefficient_call(name):
    """dsolve and dsolve_system on equations with a 20 000-term coefficient or forcing, in a pool
    of their own: a sum of distinct symbols (one exponent vector per term as long as the list of
    symbols, in the expansions) and a dense polynomial in x (an ansatz of 20 000 undetermined
    coefficients, a quadrature of a long polynomial times an exponential)."""
    pool = t.ExprPool()
    x, y, d1, d2 = (pool.symbol(v) for v in ("x", "y", "dy", "d2y"))
    symbols = pool.add([pool.symbol(f"v{i}") for i in range(20000)])
    dense = pool.add([pool.integer(k % 7 + 1) * x**k for k in range(20000)])
    return {
        "linear_symbols": lambda: t.dsolve(d1 - symbols * y, x, y, [d1]),
        "linear_forcing": lambda: t.dsolve(d1 - y - dense, x, y, [d1]),
        "second_order_forcing": lambda: t.dsolve(d2 + 3 * d1 + 2 * y - dense, x, y, [d1, d2]),
        "second_order_symbols": lambda: t.dsolve(d2 + symbols * d1 + 2 * y, x, y, [d1, d2]),
        "system_symbols": lambda: t.dsolve_system(t.ODE([y], [symbols * y], x)),
    }[name]


@pytest.mark.serial
@pytest.mark.parametrize("name", ["linear_symbols", "linear_forcing", "second_order_forcing", "second_order_symbols",
                                  "system_symbols"])
def test_long_coefficients_stop_at_the_budget_and_on_cancellation(name):
    # Each call takes ten seconds and more here; one that answers first runs again in a fresh
    # pool under a fifth of its own time.
    call = long_coefficient_call(name)
    budgets.assert_stops(call, 700, remake=lambda: long_coefficient_call(name))
    assert budgets.outcome_under(call, max_steps=5).outcome == "E-BUDGET-002"
    error = budgets.cancelled_from_another_thread(call, 0.05)
    assert error is not None and error.code == "E-BUDGET-003"


def test_cancellation_reaches_a_running_solver_with_the_lock_released(pool):
    # The request comes from a Python thread, which runs only while the solver holds no
    # interpreter lock: a solver that kept it would finish before the request could be made.
    X = pool.symbol("X")
    zero = pool.integer(0)
    error = budgets.cancelled_from_another_thread(lambda: t.series_solve(X, X**2, X, X**2 - 1, zero, 20000), 0.06)
    assert error is not None and error.code == "E-BUDGET-003"


def test_a_forcing_whose_quadrature_does_not_close_ends_quickly(ode):
    # y'' − 2y = 4x²·e^(x²): variation of parameters needs ∫ x²·e^(x² ∓ √2·x) dx, which the
    # integrator leaves open; the refusal must come well within a budget of a few seconds.
    x = ode.x
    # (the refusal comes within a few tens of milliseconds here: the budget is ample on any
    # machine)
    try:
        with budgets.budget(wall_ms=5000):
            r = t.dsolve(ode.d2 - 2 * ode.y - 4 * x**2 * t.exp(x**2), x, ode.y, [ode.d1, ode.d2])
    except t.OdeError as e:
        assert e.code.startswith("E-ODE-"), str(e)
        return
    for sol in r:
        assert_solves(ode.d2 - 2 * ode.y - 4 * x**2 * t.exp(x**2), x, ode.y, [ode.d1, ode.d2], sol["y_of_x"],
                      sol["constants"])


# ---------------------------------------------------------------- closed-constant coefficients

def _closed_values(pool):
    """(text, expression, value) of closed constants and of the rationals beside them."""
    pi = pool.symbol("pi", t.Domain.Real)
    two = pool.integer(2)
    return [
        ("π", pi, mpmath.pi), ("e", t.exp(pool.integer(1)), mpmath.e), ("√2", t.sqrt(two), mpmath.sqrt(2)),
        ("log 2", t.log(two), mpmath.log(2)), ("π/3", pi / 3, mpmath.pi / 3), ("√e", t.sqrt(t.exp(pool.integer(1))),
        mpmath.sqrt(mpmath.e)), ("1/π", 1 / pi, 1 / mpmath.pi), ("3/2", pool.rational(3, 2), mpmath.mpf(3) / 2),
    ]


def _poly_mul(a, b):
    out = [None] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] = u * v if out[i + j] is None else out[i + j] + u * v
    return out


def _wronskian_at(functions, s, n):
    rows = [[mpmath.diff(f, s, k) for f in functions] for k in range(n)]
    return mpmath.det(mpmath.matrix(rows)), max(abs(v) for row in rows for v in row)


def test_closed_constant_coefficients_solve_and_span(ode, pool):
    """Seeded random y^(n) + … + c₀·y = g of orders 2 to 4 whose characteristic polynomial is a
    product of factors λ − r and λ² − 2αλ + α² + β² with r, α, β among π, e, √2, log 2, π/3, √e,
    1/π (and rationals), expanded (α = 0 at order 2), and g one of 0, eˣ, x, sin x at order 2 (0
    above): every one is answered (y″ + π²·y
    = 0 was refused with a candidate that took √(−4π²) for a real rate), with one constant per
    order, the answer satisfies the equation at 30 digits, and the homogeneous part spans: the
    Wronskian of the functions the constants multiply is not 0."""
    x, y = ode.x, ode.y
    derivs = [ode.d1, ode.d2, ode.d3, pool.symbol("y4")]
    consts = _closed_values(pool)
    rng = random.Random(9811)
    one = pool.integer(1)
    for case in range(30):
        order = rng.choice([2, 2, 3, 4])
        factors, left, texts = [], order, []
        while left:
            if left >= 2 and rng.random() < 0.5:
                (ta, a, _), (tb, b, _) = rng.choice(consts), rng.choice(consts)
                alpha = a if rng.random() < 0.5 else -a
                if rng.random() < 0.3 or order == 2:
                    alpha = pool.integer(0)
                factors.append([alpha**2 + b**2, -2 * alpha, one])
                texts.append(f"(λ − α)² + {tb}² with α ∈ ±{ta}, 0")
                left -= 2
            else:
                tr, r, _ = rng.choice(consts)
                r = r if rng.random() < 0.5 else -r
                factors.append([-r, one])
                texts.append(f"λ ∓ {tr}")
                left -= 1
        coefficients = factors[0]
        for f in factors[1:]:
            coefficients = _poly_mul(coefficients, f)
        forcing = rng.choice([pool.integer(0), t.exp(x), x, t.sin(x)]) if order == 2 else pool.integer(0)
        eq = -forcing
        for c, u in zip(coefficients, [y] + derivs):
            eq = eq + c * u
        ds = derivs[:order]
        label = (" · ".join(texts), str(forcing))
        sol = t.dsolve(eq, x, y, ds)[0]
        constants = sol["constants"]
        assert len(constants) == order, label
        assert_solves(eq, x, y, ds, sol["y_of_x"], constants)
        zero = {str(c): mpmath.mpf(0) for c in constants}

        def basis_function(i):
            env = {**zero, str(constants[i]): mpmath.mpf(1)}
            return lambda v: ode_mp(sol["y_of_x"], {**env, str(x): v}) - ode_mp(sol["y_of_x"], {**zero, str(x): v})

        w, size = _wronskian_at([basis_function(i) for i in range(order)], mpmath.mpf("0.37"), order)
        assert abs(w) > mpmath.mpf(10) ** -12 * (1 + size) ** order, (label, w)


@pytest.mark.parametrize("rate", ["1", "2", "1/2", "π", "√2"])
def test_textbook_forcings_by_variation_of_parameters(ode, pool, rate):
    """y″ + ω²·y = f(ω·x) for f = tan, sec, csc, cot and sec², ω rational or a closed constant:
    each is answered by variation of parameters (y″ + y = tan x was refused when ∫ −sin x·tan x
    found no rule), and the answer satisfies the equation at 30 digits."""
    pi = pool.symbol("pi", t.Domain.Real)
    w = {"1": pool.integer(1), "2": pool.integer(2), "1/2": pool.rational(1, 2), "π": pi,
         "√2": t.sqrt(pool.integer(2))}[rate]
    x, y = ode.x, ode.y
    u = w * x
    for name, g in [("tan", t.tan(u)), ("sec", 1 / t.cos(u)), ("csc", 1 / t.sin(u)), ("cot", t.cos(u) / t.sin(u)),
                    ("sec²", 1 / t.cos(u) ** 2)]:
        eq = ode.d2 + w**2 * y - g
        sol, derivs = solve_one(ode, eq, 2)
        assert len(sol["constants"]) == 2, name
        assert_solves(eq, x, y, derivs, sol["y_of_x"], sol["constants"])
