"""solve, solve_side_conditions, solve_numerical, triangularize and diophantine with their result
classes.

Every returned solution is substituted back into the equations as written and evaluated at 60
digits in mpmath (an evaluator independent of the library); homotopy enclosures are checked to hold
the root found by mpmath's Newton iteration; regular chains are checked against the ideal of the
input; Diophantine answers against brute force.
"""
import cmath
import math
import random
import threading
from fractions import Fraction

import mpmath
import pytest
import sympy
from sympy.polys.matrices import DomainMatrix

import budgets
import linear_family
import talvoro as t
import closed_constant_solve_family
import judges
import param_radical_family
import param_range_family
import param_solve_family
import transcendental_family
from exact_eval import exact_eval
from mp_eval import mp_value

DPS = 60


@pytest.fixture
def pool():
    return t.ExprPool()


@pytest.fixture
def xy(pool):
    return pool.symbol("x"), pool.symbol("y")


def residual(eq, env):
    with mpmath.workdps(DPS):
        return abs(mp_value(eq, env))


def check_solutions(equations, variables, solutions, params=None):
    """Every solution dict satisfies every equation as written (|value| < 1e-45 at 60 digits)."""
    with mpmath.workdps(DPS):
        for sol in solutions:
            env = dict(params or {})
            for v in variables:
                value = sol[v]
                env[v.node()[1]] = mp_value(value, params or {}) if isinstance(value, t.Expr) else mpmath.mpf(value)
            for eq in equations:
                assert residual(eq, env) < mpmath.mpf(10) ** -45, (eq, sol)


def values(solutions, var):
    with mpmath.workdps(DPS):
        return [mp_value(s[var], {}) for s in solutions]


# ---------------------------------------------------------------- solve: polynomial and rational


def polynomial_cases(pool, domain):
    x, y, z = (pool.symbol(name, domain=domain) for name in "xyz")
    # equations, unknowns, number of solutions over the complex numbers, number of real ones
    return [
        ([x**2 - 1], [x], 2, 2),
        ([x**2 - 2 * x + 1], [x], 1, 1),
        ([x**2 + 1], [x], 2, 0),
        ([3 * x**2 - 5 * x - 7], [x], 2, 2),
        ([x**2 + y**2 - 5, x - y - 1], [x, y], 2, 2),
        ([x * y - 2, x + y - 3], [x, y], 2, 2),
        ([x + y + z - 6, x - y + 2 * z - 5, 2 * x + y - z - 1], [x, y, z], 1, 1),
        ([x**2 - 2, y**2 - x], [y, x], 4, 2),
        ([x**2 + y**2 - 1, x**2 - y], [x, y], 4, 2),
        ([x**2 + y**2 + 1, x - y], [x, y], 2, 0),
        ([1 / x - 2], [x], 1, 1),
        ([(x + 1) / (x - 1) - 3], [x], 1, 1),
        ([x / (x - 1) - 1 / (x - 1)], [x], 0, 0),
        ([x**2 / (x + 1) - 1], [x], 2, 2),
    ]


@pytest.mark.parametrize("domain", ["complex", "real"])
def test_solutions_satisfy_the_equations_as_written(pool, domain):
    # Unknowns are real unless declared otherwise: a real unknown keeps only the real solutions,
    # a complex one all of them.
    for equations, variables, complex_count, real_count in polynomial_cases(pool, domain):
        sols = t.solve(equations, variables)
        count = complex_count if domain == "complex" else real_count
        assert isinstance(sols, list) and len(sols) == count, (equations, sols)
        check_solutions(equations, variables, sols)
        if domain == "real":
            with mpmath.workdps(DPS):
                assert all(mpmath.im(mp_value(s[v], {})) == 0 for s in sols for v in variables), sols
        assert t.solve_side_conditions() == []


def test_order_of_roots_and_double_roots(pool, xy):
    x, y = xy
    assert values(t.solve([x**2 - 1], [x]), x) == [1, -1]
    assert values(t.solve([x**2 - 2 * x + 1], [x]), x) == [1]
    roots = values(t.solve([x**2 - 2], [x]), x)
    assert roots[0] > 0 > roots[1]  # (−b + √D)/(2a) first
    # x − 1 first (its one open variable), then y² − 1 with x replaced: (1, 1) before (1, −1).
    sols = t.solve([x - 1, y**2 - x], [x, y])
    assert [(values([s], x)[0], values([s], y)[0]) for s in sols] == [(1, 1), (1, -1)]


def test_inconsistent_and_positive_dimensional_systems(pool, xy):
    x, y = xy
    assert t.solve([x - 1, x - 2], [x]) == []
    basis = t.solve([x * y - 1], [x, y])
    assert isinstance(basis, t.GroebnerBasis)
    assert basis.variables() == [x, y]
    a = pool.symbol("a")
    basis = t.solve([x * y - a], [x, y])
    assert isinstance(basis, t.GroebnerBasis)
    assert [str(v) for v in basis.variables()] == ["x", "y", "a"]
    # numeric=True does not change these outcomes
    assert isinstance(t.solve([x * y - 1], [x, y], numeric=True), t.GroebnerBasis)
    assert t.solve([x - 1, x - 2], [x], numeric=True) == []


def test_parametric_solutions_and_their_side_conditions(pool):
    x = pool.symbol("x")
    a, b = pool.symbol("a"), pool.symbol("b")
    sols = t.solve([a * x - b], [x])
    assert len(sols) == 1
    assert t.solve_side_conditions() == ["a ≠ 0"]
    assert t.solve_side_conditions() == ["a ≠ 0"]  # repeated reads agree
    check_solutions([a * x - b], [x], sols, params={"a": mpmath.mpf(3), "b": mpmath.mpf(7)})
    ap = pool.symbol("ap", domain="positive")
    sols = t.solve([x / ap - 1], [x])
    assert len(sols) == 1 and t.solve_side_conditions() == []
    sols = t.solve([x / a - 1], [x])
    assert t.solve_side_conditions() == ["a ≠ 0"]
    check_solutions([x / a - 1], [x], sols, params={"a": mpmath.mpf(5)})
    # numeric values of a parametric answer have no number
    [sol] = t.solve([a * x - b], [x], numeric=True)
    assert math.isnan(sol[x])


# ---------------------------------------------------------------- solve: systems with parameters


def sym(e, names):
    return sympy.sympify(str(e).replace("^", "**"), locals=names)


def assert_exact_solutions(equations, unknowns, sols, names):
    """Every solution substitutes into every equation as written to exactly 0 (SymPy: the
    numerator of the substituted equation expands to 0, square roots squared away)."""
    for s in sols:
        subs = {names[str(v)]: sym(s[v], names) for v in unknowns}
        for eq in equations:
            value = sym(eq, names).subs(subs, simultaneous=True)
            assert sympy.expand(sympy.numer(sympy.together(value))) == 0, (eq, s)


def parametric_family(kind, rng, pool):
    """A system in unknowns over Complex with coefficients polynomial in b (and c), with its
    solution set for generic parameters: a list of dicts of expressions, or of ("±", radicand)
    pairs read as the two square roots, one per listed solution."""
    x, y, z = (pool.symbol(s, domain="complex") for s in "xyz")
    b, c = pool.symbol("b"), pool.symbol("c")
    params = [b] if rng.random() < 0.6 else [b, c]

    def poly():
        """A polynomial of degree 1 or 2 in the parameters, with small integer coefficients."""
        coeffs = [(rng.choice([0, 0, rng.randint(-4, 4)]), p, d) for p in params for d in (1, 2)]
        if all(k == 0 for k, _, _ in coeffs):
            coeffs[0] = (rng.choice([-3, -1, 1, 2]), params[0], 1)
        return sum((k * p**d for k, p, d in coeffs if k), pool.integer(rng.randint(-4, 4)))

    p, q, r, s = poly(), poly(), poly(), poly()
    while q == p:
        q = poly()
    if kind == "nilpotent y":  # y² = 0, with y·(x − s) and the quadratic in x
        eqs = [(x - p) * (x - q) + rng.randint(0, 2) * y * (x - s), rng.randint(1, 3) * y * (x - s), y**2]
        return eqs, [x, y], [{x: p, y: 0}, {x: q, y: 0}]
    if kind == "mixed generators":  # a unimodular mix of (x − p)(x − q) and y − r − s·x
        e1, e2 = (x - p) * (x - q), y - r - s * x
        e1 = e1 + (rng.randint(-2, 2) * x + rng.randint(-2, 2)) * e2
        e2 = e2 + rng.randint(-2, 2) * e1
        return [e1, e2], [x, y], [{x: p, y: r + s * p}, {x: q, y: r + s * q}]
    if kind == "squared generators":
        e1, e2 = (x - p) * (x - q), y - r - x
        return [e1 * (x - p), e2**2, e1 * e2 + e2**2], [x, y], [{x: p, y: r + p}, {x: q, y: r + q}]
    if kind == "square roots":
        eqs = [(x - p) * (x - q), y - r * x, z**2 - s - x]
        sols = [{x: xv, y: r * xv, z: (sign, s + xv)} for xv in (p, q) for sign in (1, -1)]
        return eqs, [z, y, x], sols
    if kind == "parametric leading coefficient":
        m = poly()
        return [m * (x - p) * (x - q), y * m - x], [x, y], [{x: p, y: p / m}, {x: q, y: q / m}]
    if kind == "denominator":  # x = q makes the denominator vanish: only x = p
        return [(x - p) * (x - q) / (x - q + y - 1), y - 1], [x, y], [{x: p, y: 1}]
    assert kind == "incompatible"  # x = p and y = 1 leave p − q − 1 = 0: no generic solution
    return [x - p, (x - q) * y - 1, y - 1], [x, y], []


@pytest.mark.parametrize("kind", ["nilpotent y", "mixed generators", "squared generators", "square roots",
                                  "parametric leading coefficient", "denominator", "incompatible"])
def test_parametric_systems_against_their_known_solutions(pool, kind):
    """Random systems built from a known solution set: every returned solution solves the system
    exactly, and at random rational parameter values the returned solutions are exactly the
    known ones (none missing, none extra)."""
    rng = random.Random(sum(map(ord, kind)))
    for _ in range(4):
        eqs, unknowns, known = parametric_family(kind, rng, pool)
        sols = t.solve(eqs, unknowns)
        assert isinstance(sols, list), (eqs, sols)
        names = {n: sympy.Symbol(n) for n in ("x", "y", "z", "b", "c")}
        assert_exact_solutions(eqs, unknowns, sols, names)
        with mpmath.workdps(DPS):
            for _ in range(2):
                env = {n: mpmath.mpf(rng.choice([-1, 1]) * rng.randint(1, 400)) / rng.randint(3, 97) for n in "bc"}

                def at(v):
                    if isinstance(v, tuple):
                        return v[0] * mpmath.sqrt(mp_value(v[1], env))
                    return mp_value(v, env) if isinstance(v, t.Expr) else mpmath.mpf(v)

                got = sorted((tuple(complex(mp_value(s[v], env)) for v in unknowns) for s in sols), key=str)
                want = sorted((tuple(complex(at(k[v])) for v in unknowns) for k in known), key=str)
                assert len(got) == len(want), (eqs, sols)
                for g in got:
                    assert any(all(abs(gi - wi) < 1e-12 for gi, wi in zip(g, w)) for w in want), (eqs, sols)


def test_a_nilpotent_unknown_gives_both_generic_solutions(pool):
    # y² = 0 makes the ideal non-radical; the coefficient of x in 2xy − 2y vanishes at y = 0.
    x, y = pool.symbol("x", domain="complex"), pool.symbol("y", domain="complex")
    b = pool.symbol("b")
    sols = t.solve([x**2 - x - b**2 - b, 2 * x * y - 2 * y, y**2], [x, y])
    assert {(s[x], s[y]) for s in sols} == {(b + 1, pool.integer(0)), (-b, pool.integer(0))}
    assert t.solve_side_conditions() == []
    # multiple factors count once, products of linear factors are solved factor by factor
    a = pool.symbol("a")
    sols = t.solve([(x - a) ** 2 * (x - 1), (y - x) ** 2], [x, y])
    assert {(s[x], s[y]) for s in sols} == {(a, a), (pool.integer(1), pool.integer(1))}
    assert {s[x] for s in t.solve([(x - a) * (x - b) * (x - 1)], [x])} == {a, b, pool.integer(1)}
    with pytest.raises(t.SolverError) as info:
        t.solve([x**3 - a], [x])
    assert info.value.code == "E-SOLVE-002"


def test_systems_that_constrain_the_parameters_have_no_generic_solution(pool):
    """A basis element in the parameters alone: no solution unless it vanishes, which is the
    side condition of the empty answer."""
    w, x, y, z = (pool.symbol(s, domain="complex") for s in "wxyz")
    a, b, c = (pool.symbol(s) for s in "abc")
    names = {n: sympy.Symbol(n) for n in "abc"}
    cases = [
        ([x - a, y - b, x + y - c], [x, y], a + b - c),
        ([x - a, x - b], [x], a - b),
        # four linear equations in three unknowns: solvable exactly when the 4×4 determinant of
        # the augmented matrix vanishes
        ([w + a * x - 1, x + b * y - 2, y + c * w - 3, w + x + y - a], [w, x, y], None),
    ]
    for eqs, unknowns, condition in cases:
        assert t.solve(eqs, unknowns) == []
        [text] = t.solve_side_conditions()
        assert text.endswith(" ≠ 0")
        got = sym(text[: -len(" ≠ 0")], names)
        if condition is None:
            sx = [sympy.Symbol(str(v)) for v in unknowns]
            rows = [[sympy.diff(sym(e, {**names, **{str(v): s for v, s in zip(unknowns, sx)}}), v) for v in sx]
                    for e in eqs]
            rhs = [-sym(e, {**names, **{str(v): 0 for v in unknowns}}) for e in eqs]
            condition_sym = sympy.Matrix([r + [h] for r, h in zip(rows, rhs)]).det()
        else:
            condition_sym = sym(condition, names)
        # the same polynomial up to a constant factor
        ratio = sympy.cancel(got / condition_sym)
        assert ratio.is_number and ratio != 0, (text, condition_sym)
    # with a positive parameter the condition a ≠ 0 holds already
    ap = pool.symbol("a", domain="positive")
    assert t.solve([x - ap, x + ap], [x]) == [] and t.solve_side_conditions() == []


def test_leading_coefficients_become_the_only_side_conditions(pool):
    x, y = pool.symbol("x", domain="complex"), pool.symbol("y", domain="complex")
    a, b, c = (pool.symbol(s) for s in "abc")
    names = {n: sympy.Symbol(n) for n in "xyabc"}
    sols = t.solve([a * x**2 + b * x + c], [x])
    assert len(sols) == 2 and t.solve_side_conditions() == ["a ≠ 0"]
    assert_exact_solutions([a * x**2 + b * x + c], [x], sols, names)
    # b·x = b² forces x = b only for b ≠ 0; then y = ±√b
    eqs = [b * x - b**2, y**2 - x]
    sols = t.solve(eqs, [x, y])
    assert len(sols) == 2 and t.solve_side_conditions() == ["b ≠ 0"]
    assert_exact_solutions(eqs, [x, y], sols, names)
    # a known sign needs no condition; a square factor of the discriminant leaves the root
    ap = pool.symbol("p", domain="positive")
    assert t.solve([ap * x - b], [x]) == [{x: b / ap}] and t.solve_side_conditions() == []
    sols = t.solve([x**2 - 8 * a**2 * b], [x])
    assert_exact_solutions([x**2 - 8 * a**2 * b], [x], sols, names)
    assert all("a" not in str(s[x]).split("sqrt")[1] for s in sols)  # a is outside the root


# ---------------------------------------------------------------- solve: linear systems with parameters

LINEAR_PARAMS = "abcdkl"


def linear_system(pool, rows, unknowns, params):
    """The same equations as talvoro and as SymPy expressions. rows: one list per equation of
    (coefficient, unknown index or None, numerator parameters, denominator parameters)."""
    us = [pool.symbol(u) for u in unknowns]
    ps = {p: pool.symbol(p) for p in params}
    su = [sympy.Symbol(u) for u in unknowns]
    sp = {p: sympy.Symbol(p) for p in params}
    eqs, seqs = [], []
    for row in rows:
        e, se = pool.integer(0), sympy.Integer(0)
        for c, j, num, den in row:
            term, sterm = c * (us[j] if j is not None else 1), sympy.Rational(c.numerator, c.denominator)
            if j is not None:
                sterm *= su[j]
            for p in num:
                term, sterm = term * ps[p], sterm * sp[p]
            for p in den:
                term, sterm = term / ps[p], sterm / sp[p]
            e, se = e + term, se + sterm
        eqs.append(e)
        seqs.append(se)
    return eqs, us, seqs, su, sp


def sparse_parametric_rows(n, rng):
    """u_i + Σ_j c_ij·p·u_j/q + c_i·r over one to three other unknowns j, c random rationals and
    p, q, r drawn from a, b, c, d, k, l."""
    def c():
        return Fraction(rng.choice([-1, 1]) * rng.randint(1, 9), rng.randint(1, 7))

    rows = []
    for i in range(n):
        row = [(Fraction(1), i, (), ())]
        for j in rng.sample([j for j in range(n) if j != i], rng.choice([1, 2, 2, 3])):
            # p ≠ q: a quotient p/p would stay in the equation as written, undefined at p = 0
            p, q = rng.sample(LINEAR_PARAMS, 2)
            row.append((c(), j, (p,), (q,)))
        row.append((c(), None, (rng.choice(LINEAR_PARAMS),), ()))
        rows.append(row)
    return rows


def classic_rows():
    """Eight unknowns x1 … x8 with coefficients in b1 … b15, k, l, written x_i − (…) = 0: the shape
    of the classic test system (x1 = l/(3k), x2 = 1, x3 = (715/14)·b15·x8/l + …)."""
    F = Fraction
    x = {i: i - 1 for i in range(1, 9)}
    return [
        [(F(1), x[1], (), ()), (F(-1, 3), None, ("l",), ("k",))],
        [(F(1), x[2], (), ()), (F(-1), None, (), ())],
        [(F(1), x[3], (), ()), (F(-715, 14), x[8], ("b15",), ("l",)), (F(-35, 6), x[4], ("b6",), ("l",)),
         (F(33, 2), x[6], ("b11",), ("l",))],
        [(F(1), x[4], (), ()), (F(-21, 4), x[5], ("b2",), ("l",)), (F(7, 3), x[7], ("b9",), ("l",)),
         (F(-5, 2), x[1], ("b4",), ())],
        [(F(1), x[5], (), ()), (F(-3, 5), x[2], ("b3",), ("k",)), (F(-9, 7), x[8], ("b7",), ("l",))],
        [(F(1), x[6], (), ()), (F(-11, 3), x[1], ("b5",), ("l",)), (F(13, 4), x[5], ("b8",), ("k",)),
         (F(-1), x[3], ("b1",), ("l",))],
        [(F(1), x[7], (), ()), (F(-17, 6), x[2], ("b10",), ("l",)), (F(-2, 9), x[6], ("b12",), ("k",))],
        [(F(1), x[8], (), ()), (F(-19, 8), x[7], ("b13",), ("l",)), (F(4, 11), x[1], ("b14",), ("k",)),
         (F(-1), None, ("l",), ("k",))],
    ]


def same_up_to_constant(f, g):
    ratio = sympy.cancel(f / g)
    return ratio.is_number and ratio != 0


def assert_linear_solution_and_conditions(sols, seqs, su, sp):
    """One solution; it makes every equation as written exactly zero; and the side conditions are
    exactly the irreducible factors of the determinant's numerator and of the equations'
    denominators (where none vanishes the solution exists and is the only one), each once."""
    assert isinstance(sols, list) and len(sols) == 1, sols
    names = {**{str(s): s for s in su}, **{str(p): p for p in sp.values()}}
    if len(su) <= 5:
        values = {s: sym(sols[0][v], names) for s, v in zip(su, sols[0])}
        for eq in seqs:
            assert sympy.expand(sympy.numer(sympy.together(eq.subs(values, simultaneous=True)))) == 0, eq
    else:
        # Large rational functions: the substitution is checked exactly at rational points of the
        # parameters (a non-zero rational function vanishes at few of them).
        # The solution is evaluated there in exact rationals straight from its tree.
        rng = random.Random(len(su))
        for _ in range(3):
            exact = {str(p): Fraction(rng.choice([-1, 1]) * rng.randint(1, 60), rng.randint(1, 40)) for p in sp.values()}
            point = {p: sympy.Rational(exact[str(p)].numerator, exact[str(p)].denominator) for p in sp.values()}
            at = {}
            for s, v in zip(su, sols[0]):
                value = exact_eval(sols[0][v], exact)
                at[s] = sympy.Rational(value.numerator, value.denominator)
            for eq in seqs:
                assert eq.xreplace(point).xreplace(at) == 0, (eq, point)
    matrix, _ = sympy.linear_eq_to_matrix(seqs, su)
    # The determinant as one element of the field of rational functions of the parameters.
    entries = DomainMatrix.from_Matrix(matrix)
    expected = []
    for f in [sympy.numer(entries.domain.to_sympy(entries.det()))] + [sympy.denom(sympy.together(e)) for e in seqs]:
        for factor, _ in sympy.factor_list(f)[1]:
            if not any(same_up_to_constant(factor, g) for g in expected):
                expected.append(factor)
    got = [sym(c[: -len(" ≠ 0")], names) for c in t.solve_side_conditions()]
    assert all(c.endswith(" ≠ 0") for c in t.solve_side_conditions())
    assert len(got) == len(expected), (got, expected)
    for g in got:
        assert sum(same_up_to_constant(g, e) for e in expected) == 1, (g, expected)


@pytest.mark.parametrize("n", [4, 5, 6, 7, 8])
def test_sparse_linear_systems_with_parameter_coefficients(pool, n):
    rng = random.Random(1000 + n)
    for _ in range(3 if n < 8 else 2):
        eqs, us, seqs, su, sp = linear_system(pool, sparse_parametric_rows(n, rng), [f"u{i}" for i in range(n)],
                                              LINEAR_PARAMS)
        # Its speed against SymPy's is measured by bench/linear_parametric.py.
        sols = t.solve(eqs, us)
        assert_linear_solution_and_conditions(sols, seqs, su, sp)


def test_a_linear_system_in_the_shape_of_the_classic_test(pool):
    params = [f"b{i}" for i in range(1, 16)] + ["k", "l"]
    eqs, us, seqs, su, sp = linear_system(pool, classic_rows(), [f"x{i}" for i in range(1, 9)], params)
    sols = t.solve(eqs, us)
    assert_linear_solution_and_conditions(sols, seqs, su, sp)
    names = {**{str(s): s for s in su}, **sp}
    assert sympy.cancel(sym(sols[0][us[0]], names) - sp["l"] / (3 * sp["k"])) == 0
    assert sols[0][us[1]] == pool.integer(1)


def test_linear_conditions_are_the_factors_of_the_determinant(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    a, b = pool.symbol("a"), pool.symbol("b")
    names = {n: sympy.Symbol(n) for n in "xyab"}
    eqs = [(a - 1) * x + (a + 1) * y - a * b, (a - b) * x - (a**2 - b) * y - (1 - a)]
    [s] = t.solve(eqs, [x, y])
    sa, sb = names["a"], names["b"]
    got = [sym(c[: -len(" ≠ 0")], names) for c in t.solve_side_conditions()]
    # the determinant is −(a + a³ − 2ab) = −a·(a² − 2b + 1); elimination divides by a − 1 on the way
    want = [sa, sa**2 - 2 * sb + 1]
    assert len(got) == 2 and all(any(same_up_to_constant(g, w) for w in want) for g in got), got
    assert_exact_solutions(eqs, [x, y], [s], names)
    # at a = 1 the formulas hold: for b = 1/3 the solution is x = y = 1/6
    at = {sa: 1, sb: sympy.Rational(1, 3)}
    assert [sym(s[v], names).subs(at) for v in (x, y)] == [sympy.Rational(1, 6)] * 2


def conditions_as_sympy(names):
    texts = t.solve_side_conditions()
    assert all(c.endswith(" ≠ 0") for c in texts), texts
    return [sym(c[: -len(" ≠ 0")], names) for c in texts]


def assert_same_conditions(got, want):
    """The same polynomials up to constant factors, each once."""
    assert len(got) == len(want), (got, want)
    for w in want:
        assert sum(same_up_to_constant(g, w) for g in got) == 1, (got, want)


def assert_reduced_echelon_basis(basis, eqs, unknowns, names, conditions):
    """The basis is the reduced row-echelon form of the system in the order of the unknowns: every
    generator has degree one in them; the leading unknowns (the first present) differ, ascend, and
    occur in no other generator; and at rational points of the parameters where no condition
    vanishes, the generators have exactly the solutions of the equations (SymPy's parametrised
    solution makes them vanish, and as many unknowns are free)."""
    assert isinstance(basis, t.GroebnerBasis), basis
    su = [names[str(u)] for u in unknowns]
    params = sorted({s for e in eqs for s in sym(e, names).free_symbols} - set(su), key=str)
    assert [str(v) for v in basis.variables()] == [str(u) for u in unknowns] + [str(p) for p in params]
    gens = [sym(g, names) for g in basis.to_exprs()]
    leads = []
    for g in gens:
        assert all(sympy.degree(g, u) <= 1 for u in su) and sympy.Poly(g, *su).total_degree() == 1, g
        leads.append(next(i for i, u in enumerate(su) if g.has(u)))
    assert leads == sorted(set(leads)), leads
    for g, lead in zip(gens, leads):
        assert all(not other.has(su[lead]) for other in gens if other is not g)
    rng = random.Random(len(eqs))
    checked = 0
    while checked < 2:
        point = {p: sympy.Rational(rng.randint(-30, 30), rng.randint(1, 11)) for p in params}
        if any(c.xreplace(point) == 0 for c in conditions):
            continue
        at = [sympy.together(sym(e, names).xreplace(point)) for e in eqs]
        [family] = list(sympy.linsolve([sympy.numer(e) for e in at], su))
        free = set().union(*(v.free_symbols for v in family)) & set(su)
        assert len(gens) == len(su) - len(free)
        for g in gens:
            assert sympy.expand(g.xreplace(point).xreplace(dict(zip(su, family)))) == 0, g
        checked += 1


def test_linear_systems_without_a_unique_solution_give_their_echelon_form(pool):
    """Singular and under-determined systems: the reduced row-echelon form in the order of the
    unknowns, with the factors of its pivot minor (and the equations' denominators) as the
    conditions."""
    x, y, z = (pool.symbol(s) for s in "xyz")
    a, b = pool.symbol("a"), pool.symbol("b")
    names = {n: sympy.Symbol(n) for n in "xyzab"}
    sa, sb, sy = names["a"], names["b"], names["y"]
    cases = [
        ([a * x + b * y - 1], [x, y], [sa]),
        ([x + a * y - 1, 2 * x + 2 * a * y - 2], [x, y], []),  # the second row is twice the first
        ([a * y + z, a * x + b * y], [x, y, z], [sa]),
        ([y + a * z - 1, x + y + b * z, x + 2 * y + (a + b) * z - 1], [x, y, z], []),
        # the sparsest pivots are y, then z; the echelon form in the order x, y, z has x and y
        ([y - a, (a + b) * x + y + z, 2 * (a + b) * x + 2 * y + 2 * z], [x, y, z], [sa + sb]),
        ([x - a], [x, y], []),  # y does not occur
        ([x / (y - a) - 1], [x, y], [sy - sa]),  # the denominator, as the Groebner route records it
        ([(a - 1) * x + y - z, (a - 1) * x + 2 * y + b * z, y + (b + 1) * z], [x, y, z], [sa - 1]),
    ]
    for eqs, unknowns, want in cases:
        basis = t.solve(eqs, unknowns)
        conditions = conditions_as_sympy(names)
        assert_same_conditions(conditions, want)
        assert_reduced_echelon_basis(basis, eqs, unknowns, names, conditions)


def test_over_determined_and_inconsistent_linear_systems(pool):
    """More equations than the rank: one solution when the extra rows are combinations of the others
    (under the pivot minor's factors), else none under the condition that the minor completed by
    a leftover row is non-zero (at a consistent point every minor of [A | b] of order rank + 1
    vanishes)."""
    x, y = pool.symbol("x"), pool.symbol("y")
    a, b = pool.symbol("a"), pool.symbol("b")
    p = pool.symbol("p", domain="positive")
    zero, one = pool.integer(0), pool.integer(1)
    names = {n: sympy.Symbol(n) for n in "xyabp"}
    sa, sb = names["a"], names["b"]
    # equations, expected solutions, expected conditions
    cases = [
        ([x - a, y - b, x + y - a - b], [{x: a, y: b}], []),
        ([a * x - 1, x + y - 1, a * y - a + 1], [{x: 1 / a, y: (a - 1) / a}], [sa]),
        ([a * x + y - 1, a * x + y - b], [], [sb - 1]),  # the pivot y keeps a out of the condition
        ([x + a * y - 1, x + a * y - 2], [], []),  # inconsistent for every a
        ([x - a, x - b, y - 1], [], [sa - sb]),
        ([x / (y - a) - 1, y - a], [], []),  # the only candidate is a pole of the first equation
        ([x / (y - a) - 1, y - b], [{x: b - a, y: b}], [sa - sb]),
        ([a * x - a, y - 1], [{x: one, y: one}], [sa]),  # x = 1 is the only solution for a ≠ 0
        ([p * x + y - 1, x - y], [{x: 1 / (p + 1), y: 1 / (p + 1)}], []),  # p + 1 > 0
        ([a * x + b * y, b * x - a * y], [{x: zero, y: zero}], [sa**2 + sb**2]),
    ]
    for eqs, want, conditions in cases:
        got = t.solve(eqs, [x, y])
        assert isinstance(got, list) and len(got) == len(want), (eqs, got)
        for g, w in zip(got, want):
            for v in (x, y):
                assert sympy.cancel(sym(g[v], names) - sym(w[v], names)) == 0, (eqs, got)
        assert_same_conditions(conditions_as_sympy(names), conditions)
    # numeric values of a parametric linear answer have no number
    [s] = t.solve([x + a * y - 1, x - y], [x, y], numeric=True)
    assert math.isnan(s[x]) and math.isnan(s[y])


# ---------------------------------------------------------------- linear systems of numbers


def number_rows(rng, shape, n, rational=False, digits=1):
    """The rows [a_0, …, a_(n−1), b] (Fractions) of a·x = b: "square" (n rows), "over" (n rows and
    two combinations of them), "under" (n // 2 rows), "singular" (n − 1 rows and a combination),
    "low_rank" (n rows spanned by n // 2 of them), "missing" (n rows, the unknown x_(n−1) in none);
    "…_inconsistent" with the constant of the last combination changed. Entries of up to `digits`
    digits, over denominators of as many when `rational`."""
    top = 10**digits - 1

    def entry():
        return Fraction(rng.randint(-top, top), rng.randint(1, top) if rational else 1)

    base = shape.removesuffix("_inconsistent")
    count = {"square": n, "missing": n, "over": n, "under": n // 2, "singular": n - 1, "low_rank": n // 2}[base]
    rows = [[entry() for _ in range(n + 1)] for _ in range(count)]
    if base == "missing":
        for r in rows:
            r[n - 1] = Fraction(0)
    extra = {"over": 2, "singular": 1, "low_rank": n - n // 2}.get(base, 0)
    for _ in range(extra):
        chosen = rng.sample(range(count), min(count, rng.choice([2, 3])))
        weights = [Fraction(rng.choice([-3, -2, -1, 1, 2, 3]), rng.choice([1, 1, 2])) for _ in chosen]
        rows.append([sum(w * rows[i][j] for w, i in zip(weights, chosen)) for j in range(n + 1)])
    if shape.endswith("_inconsistent"):
        rows[-1][n] += 1
    rng.shuffle(rows)
    return rows


def number_equations(pool, rows, n):
    us = [pool.symbol(f"x{i}") for i in range(n)]
    eqs = [pool.add([pool.rational(c.numerator, c.denominator) * u for c, u in zip(r, us) if c]
                    + [pool.rational(-r[n].numerator, r[n].denominator)]) for r in rows]
    return eqs, us


def as_fraction(q):
    return Fraction(int(q.p), int(q.q))


def basis_rows(basis, n):
    """The generators of a basis over x_0 … x_(n−1) as rows [c_0, …, c_(n−1), −constant]."""
    out = []
    for g in basis.polynomials():
        row = [Fraction(0)] * (n + 1)
        for exps, c in g.terms():
            assert sum(exps) <= 1, g.terms()
            row[exps.index(1) if sum(exps) else n] = Fraction(c) * (1 if sum(exps) else -1)
        out.append(row)
    return out


def assert_number_system_answer(rows, n, us, answer):
    """The answer of a·x = b judged by python-flint's rref of [a | b]: [] when its last pivot is
    in the constant column; one solution that satisfies every row exactly when the rank is n;
    otherwise a basis whose generators are the rows of the rref (the reduced lex basis of a linear
    ideal)."""
    import flint

    red, rank = flint.fmpq_mat([[flint.fmpq(c.numerator, c.denominator) for c in r] for r in rows]).rref()
    if rank and all(red[rank - 1, j] == 0 for j in range(n)):
        assert answer == [], answer
        return
    if rank == n:
        assert isinstance(answer, list) and len(answer) == 1, answer
        value = [exact_eval(answer[0][u], {}) for u in us]
        for r in rows:
            assert sum(a * v for a, v in zip(r, value)) == r[n]
        assert value == [as_fraction(red[i, n]) for i in range(n)]
        return
    assert isinstance(answer, t.GroebnerBasis), answer
    assert answer.variables() == us
    want = [[as_fraction(red[i, j]) for j in range(n + 1)] for i in range(rank)]
    assert sorted(basis_rows(answer, n)) == sorted(want)


NUMBER_SHAPES = ["square", "over", "under", "singular", "low_rank", "missing", "over_inconsistent",
                 "singular_inconsistent", "low_rank_inconsistent"]


@pytest.mark.parametrize("rational, digits", [(False, 1), (True, 1), (False, 30)])
@pytest.mark.parametrize("shape", NUMBER_SHAPES)
def test_linear_systems_of_numbers_against_flint(shape, rational, digits):
    """Seeded random systems with number coefficients of every shape, small or of 30 digits,
    judged by python-flint's rref of the augmented matrix; no side condition comes with any
    answer."""
    rng = random.Random(f"{shape}-{rational}-{digits}")
    for n in (3, 4, 7, 16, 45):
        for _ in range(2):
            rows = number_rows(rng, shape, n, rational, digits)
            pool = t.ExprPool()
            eqs, us = number_equations(pool, rows, n)
            assert_number_system_answer(rows, n, us, t.solve(eqs, us))
            assert t.solve_side_conditions() == []


def test_linear_equations_of_numbers_in_other_forms(pool):
    """Products by numbers of sums, powers of numbers, floats, constant equations and equations
    that only clear to linear ones (denominators of the unknowns, products that expand to degree
    one): each answer judged exactly, a solution at which a denominator vanishes is none, and a
    basis keeps the denominators as its conditions."""
    x, y, z = (pool.symbol(s) for s in "xyz")
    half = pool.rational(1, 2)
    two, zero = pool.integer(2), pool.integer(0)
    # equations, unknowns, the answer ("one" solution, its values, [] or a "basis"), the conditions
    cases = [
        ([2 * (x + 3 * y) - (x - y) / 4 - two**-3, (x - 2 * y) * pool.rational(-5, 3) + 1], [x, y], "one", []),
        ([two**3 * x - 3**2 * (y + half), x + y + z - 1, (x - z) * two**-2], [x, y, z], "one", []),
        ([2 * (x + y) - 3 * (z - 1) * two**-1], [x, y, z], "basis", []),
        ([pool.float(0.5) * x - 1, y - x], [x, y], {x: 2, y: 2}, []),
        ([x - 1, zero, y + x], [x, y], {x: 1, y: -1}, []),
        ([x + y - 1, x + y - 2, zero], [x, y], [], []),
        ([(x + 1) ** 2 - x**2 - 3], [x], {x: 1}, []),
        ([(x + y) * (x - y) - x**2 + y**2 + x - y, x + y - 4], [x, y], {x: 2, y: 2}, []),
        ([x / (y - 1) - 1, x + y - 2], [x, y], {x: Fraction(1, 2), y: Fraction(3, 2)}, []),
        ([x / (y - 1) - 1, y - 1], [x, y], [], []),  # the only candidate is a pole
        ([x / (y - 1) - 1, x + y - 2], [x, y, z], "basis", ["(y + -1) ≠ 0"]),
    ]
    for eqs, unknowns, want, conditions in cases:
        got = t.solve(eqs, unknowns)
        assert t.solve_side_conditions() == conditions, eqs
        if want == []:
            assert got == [], (eqs, got)
        elif want == "basis":
            # the ideal of the cleared equations, as SymPy's reduced lex basis of it says
            assert isinstance(got, t.GroebnerBasis), (eqs, got)
            names = {str(u): sympy.Symbol(str(u)) for u in unknowns}
            su = [names[str(u)] for u in unknowns]
            mine = [sympy.sympify(str(g.to_expr()), locals=names) for g in got.polynomials()]
            theirs = [sympy.numer(sympy.together(sympy.sympify(str(e), locals=names))) for e in eqs]
            assert (sympy.groebner(mine, *su, order="lex", domain="QQ").exprs
                    == sympy.groebner(theirs, *su, order="lex", domain="QQ").exprs)
        else:
            assert isinstance(got, list) and len(got) == 1, (eqs, got)
            check_solutions(eqs, unknowns, got)
            env = {str(u): exact_eval(got[0][u], {}) for u in unknowns}
            if want == "one":
                for e in eqs:
                    assert exact_eval(e, env) == 0, e
            else:
                assert env == {str(u): Fraction(v) for u, v in want.items()}, (eqs, got)


def test_linear_solutions_of_numbers_lie_in_the_domains_of_their_unknowns(pool):
    n_ = pool.symbol("n", domain="integer")
    p_ = pool.symbol("p", domain="positive")
    x = pool.symbol("x")
    assert t.solve([2 * n_ - 1, x - n_], [n_, x]) == []
    assert t.solve([p_ + 1, x - p_], [p_, x]) == []
    [s] = t.solve([2 * n_ - 6, x + p_, p_ - 5], [n_, x, p_])
    assert (exact_eval(s[n_], {}), exact_eval(s[x], {}), exact_eval(s[p_], {})) == (3, -5, 5)


@pytest.mark.serial
@pytest.mark.parametrize("shape", ["square", "under", "singular_inconsistent"])
def test_linear_systems_of_numbers_stop_at_the_wall_budget(shape):
    """A dense system of a few hundred unknowns under a wall budget stops within twice the budget
    and 100 ms (each prime and each lifting step of the elimination is a checkpoint)."""
    rows = number_rows(random.Random(shape), shape, 360, rational=True)

    def make():
        eqs, us = number_equations(t.ExprPool(), rows, 360)
        return lambda: t.solve(eqs, us)

    budgets.assert_stops(make(), 30, remake=make)


@pytest.mark.parametrize("sparse", [False, True])
def test_random_linear_systems_of_every_shape(sparse):
    """Seeded systems with coefficients of degree at most one in six parameters: square, over- and
    under-determined, singular, inconsistent; each answer judged exactly at rational points where
    its side conditions hold (tests/linear_family.py)."""
    for index, (shape, n, rows) in enumerate(linear_family.cases(20261216, 1, sizes=(4, 5, 6), sparse=sparse)):
        verdict, detail, _ = linear_family.solve_and_judge(rows, n, index)
        assert verdict == "right", (shape, n, detail)


@pytest.mark.serial
def test_dense_linear_systems_stop_at_the_wall_budget(pool):
    """Dense systems with entries linear in three parameters, square, over- and under-determined
    and singular: a small one is solved exactly; under a wall budget a large one stops within
    twice the budget and 100 ms."""
    rng = random.Random(77)
    # unknowns, independent equations, further equations that combine them, wall budget; each
    # entry (constant, coefficients of a, b, c) and the parameter on the right
    systems = []
    for n, m, extra, wall_ms in ((4, 4, 0, None), (12, 12, 0, 50), (16, 16, 0, 200), (14, 14, 2, 100),
                                 (16, 14, 0, 100), (16, 15, 1, 100)):
        rows = [([[rng.randint(-3, 3) for _ in range(4)] for _ in range(n)], rng.randrange(3)) for _ in range(m)]
        systems.append((n, extra, wall_ms, rows))

    def build(pool, n, extra, rows):
        ps = [pool.symbol(s) for s in "abc"]
        us = [pool.symbol(f"v{i}") for i in range(n)]
        eqs = [sum((c[0] + sum(k * p for k, p in zip(c[1:], ps))) * u for c, u in zip(entries, us)) + ps[right]
               for entries, right in rows]
        eqs += [eqs[i] + 2 * eqs[i + 1] for i in range(extra)]
        return eqs, us, ps

    for n, extra, wall_ms, rows in systems:
        if wall_ms is None:
            eqs, us, ps = build(pool, n, extra, rows)
            names = {str(v): sympy.Symbol(str(v)) for v in us + ps}
            assert_exact_solutions(eqs, us, t.solve(eqs, us), names)
            continue

        def make(n=n, extra=extra, rows=rows):
            eqs, us, _ = build(t.ExprPool(), n, extra, rows)
            return lambda: t.solve(eqs, us)
        budgets.assert_stops(make(), wall_ms, remake=make)


@pytest.mark.serial
@pytest.mark.parametrize("wall_ms", [900, 950, 1000])
def test_sparse_parametric_system_stops_at_the_wall_budget(wall_ms):
    """15 sparse equations in 15 unknowns with coefficients rational in six parameters (seed 81,
    case 8 of the cross-kernel budget fuzz). Half a second into its elimination, on the machine
    where it was found, came a product of 1 231 by 38 325 terms that FLINT multiplies by its heap
    method in one call without a checkpoint; admitted on an estimate that fitted the budget, it
    carried the call past twice the budget. Under the budget it stops within twice the budget and
    100 ms."""
    import budget_fuzz_cases
    # the fuzz's list of budgets: the draw of the budget comes first in the case's random stream
    make = lambda: budget_fuzz_cases.build(t, "solve", 81, 8, [50, 100, 200, 500, 1000])[2]
    budgets.assert_stops(make(), wall_ms, remake=make)


@pytest.mark.serial
@pytest.mark.parametrize("seed,case,wall_ms", [(81, 9, 1000), (81, 0, 500), (81, 5, 500), (80, 2, 200), (93, 4, 500),
                                               (93, 11, 1000), (93, 2, 500)])
def test_parametric_systems_with_long_gcds_and_quotients_stop_at_the_wall_budget(seed, case, wall_ms):
    """Sparse systems of 12 to 16 equations with coefficients rational in six parameters (cases of
    the cross-kernel budget fuzz) whose elimination takes gcds of rows of thousands of terms,
    exact quotients of rows of 10^5 terms by their contents' factors and by pivots of hundreds of
    terms, and trial divisions of one long row by another (each in one call). Under the budget
    each stops within twice the budget and 100 ms."""
    import budget_fuzz_cases
    make = lambda: budget_fuzz_cases.build(t, "solve", seed, case, [50, 100, 200, 500, 1000])[2]
    budgets.assert_stops(make(), wall_ms, remake=make)


def fuzz_linear_system(pool, seed, case):
    """The equations and unknowns of the cross-kernel budget fuzz's `solve` case."""
    import budget_fuzz_cases

    class Recorder:
        def solve(self, eqs, us):
            return eqs, us

    rng = budget_fuzz_cases._rng(seed, "solve", case)
    rng.choice([50, 100, 200, 500, 1000])  # the case's budget comes first in its stream
    _, call = budget_fuzz_cases.gen_solve(Recorder(), pool, rng)
    return call()


@pytest.mark.parametrize("seed,case", [(80, 8), (90, 5), (90, 7), (90, 6), (81, 7), (92, 8), (93, 4)])
def test_underdetermined_parametric_systems_span_their_equations(pool, seed, case):
    """7 to 12 sparse equations in one unknown more, coefficients rational in six parameters (cases
    of the budget fuzz), whose elimination takes gcds of a short pivot and a long entry, gcds of
    two long rows that are one of them or hold a new factor beside factors met before, gcds that
    are most of their operands, and long differences of rows. The answer is an echelon basis linear in the unknowns: at random
    rational points of the parameters its rows and the equations' rows (constant column
    included) span the same space."""
    eqs, us = fuzz_linear_system(pool, seed, case)
    basis = t.solve(eqs, us)
    assert isinstance(basis, t.GroebnerBasis), basis
    names = [str(u) for u in us]
    variables = [str(v) for v in basis.variables()]
    assert variables[: len(names)] == names, variables
    rng = random.Random(100 * seed + case)

    def basis_row(g, point):
        # Σ c·u^e·p^f term by term: each term holds at most one unknown, to the first power.
        row = [Fraction(0)] * (len(names) + 1)
        for exps, c in g.terms():
            at = [j for j in range(len(names)) if exps[j]]
            assert len(at) <= 1 and all(exps[j] == 1 for j in at), exps
            for name, e in zip(variables[len(names):], exps[len(names):]):
                c *= point[name] ** e
            row[at[0] if at else -1] += c
        return row

    def equation_row(e, point):
        def value(ones):
            return exact_eval(e, {**point, **{u: Fraction(int(u in ones)) for u in names}})
        c0 = value(())
        return [value((u,)) - c0 for u in names] + [c0]

    def matrix(rows):
        return sympy.Matrix([[sympy.Rational(v.numerator, v.denominator) for v in row] for row in rows])

    for _ in range(2):
        point = {p: Fraction(rng.randint(1, 60), rng.randint(1, 40)) for p in "abcdkl"}
        rows = matrix(basis_row(g, point) for g in basis.polynomials())
        equations = matrix(equation_row(e, point) for e in eqs)
        assert rows.rank() == equations.rank() == rows.col_join(equations).rank(), point


@pytest.mark.parametrize("seed,case", [(81, 6), (91, 5), (90, 8)])
def test_parametric_systems_whose_rows_share_factors_are_solved_exactly(pool, seed, case):
    """Square sparse systems of 8 to 10 equations, coefficients rational in six parameters (cases
    of the budget fuzz), whose elimination meets the same factors in the contents of many rows:
    their gcds are assembled from factors seen before (the system's own coefficients' factors,
    the new part of each gcd found) and proved by degree bounds modulo a prime.
    At random rational points of the parameters the coefficient matrix is invertible and the one
    solution returned makes every equation exactly zero."""
    eqs, us = fuzz_linear_system(pool, seed, case)
    sols = t.solve(eqs, us)
    assert isinstance(sols, list) and len(sols) == 1, sols
    names = [str(u) for u in us]
    rng = random.Random(10 * seed + case)
    checked = 0
    while checked < 2:
        point = {p: Fraction(rng.choice([-1, 1]) * rng.randint(1, 60), rng.randint(1, 40)) for p in "abcdkl"}
        try:
            values = {str(u): exact_eval(sols[0][u], point) for u in us}
            c0 = [exact_eval(e, {**point, **{u: Fraction(0) for u in names}}) for e in eqs]
        except ZeroDivisionError:
            continue  # a pole of the solution or of an equation: another point
        columns = [[exact_eval(e, {**point, **{u: Fraction(int(u == w)) for u in names}}) - z
                    for e, z in zip(eqs, c0)] for w in names]
        matrix = sympy.Matrix([[sympy.Rational(c[i].numerator, c[i].denominator) for c in columns]
                               for i in range(len(eqs))])
        if matrix.rank() < len(us):
            continue
        for e in eqs:
            assert exact_eval(e, {**point, **values}) == 0, (e, point)
        checked += 1


# ---------------------------------------------------------------- solve: domains of the unknowns


def assert_same_values(got, want):
    """The two lists hold the same numbers, up to order (compared at 60 digits)."""
    with mpmath.workdps(DPS):
        key = lambda z: (float(z.real), float(z.imag))
        got, want = sorted(map(mpmath.mpc, got), key=key), sorted(map(mpmath.mpc, want), key=key)
        assert len(got) == len(want), (got, want)
        for a, b in zip(got, want):
            assert abs(a - b) < mpmath.mpf(10) ** -45, (got, want)


def one_unknown_domain_cases():
    with mpmath.workdps(DPS):
        r2, l2, pi6 = mpmath.sqrt(2), mpmath.log(2), mpmath.pi / 6
        minus_l2, minus_pi6 = -l2, -pi6
    # equation in x, declared domain of x, every solution in that domain
    return [
        (lambda x: x**2 - 1, "positive", [1]),
        (lambda x: x**2 - 1, "nonneg", [1]),
        (lambda x: x**2 - x, "positive", [1]),
        (lambda x: x**2 - x, "nonneg", [0, 1]),
        (lambda x: x**2 - x, "nonzero", [1]),
        (lambda x: x**2 + 1, "real", []),
        (lambda x: x**2 + 1, "positive", []),
        (lambda x: x**2 + 1, "complex", [1j, -1j]),
        (lambda x: x**2 - 2, "positive", [r2]),
        (lambda x: x**2 - 2, "integer", []),
        (lambda x: 2 * x - 1, "integer", []),
        (lambda x: 2 * x - 1, "real", [Fraction(1, 2)]),
        (lambda x: x**2 - 4, "integer", [2, -2]),
        (lambda x: 2 * x**2 - 8, "integer", [2, -2]),
        (lambda x: x**2 + 4 * x + 3, "nonneg", []),
        (lambda x: 1 / x - Fraction(1, 3), "integer", [3]),
        (lambda x: t.exp(x) - 2, "positive", [l2]),
        (lambda x: t.exp(x) - Fraction(1, 2), "positive", []),
        (lambda x: t.exp(x) - Fraction(1, 2), "real", [minus_l2]),
        (lambda x: t.sinh(x) + Fraction(1, 2), "nonneg", []),
        (lambda x: t.sin(x) + Fraction(1, 2), "real", [minus_pi6]),
        (lambda x: t.log(x) - 1, "integer", []),
    ]


@pytest.mark.parametrize("build, domain, want", one_unknown_domain_cases(),
                         ids=[f"{i}-{c[1]}" for i, c in enumerate(one_unknown_domain_cases())])
def test_solutions_lie_in_the_domain_of_their_unknown(pool, build, domain, want):
    # A value outside the declared domain of its unknown is not a solution; every value whose
    # membership is decided leaves no side condition.
    x = pool.symbol("x", domain=domain)
    eq = build(x)
    sols = t.solve([eq], [x])
    check_solutions([eq], [x], sols)
    with mpmath.workdps(DPS):
        want = [mpmath.mpf(w.numerator) / w.denominator if isinstance(w, Fraction) else w for w in want]
        assert_same_values([mp_value(s[x], {}) for s in sols], want)
    assert t.solve_side_conditions() == []


def test_systems_keep_the_solutions_in_the_domains(pool):
    x, xp, y = pool.symbol("x"), pool.symbol("x", domain="positive"), pool.symbol("y")
    # x = −3, y = 1 is the only solution: none when x is positive
    assert t.solve([xp + y + 2, xp - y + 4], [xp, y]) == []
    [s] = t.solve([x + y + 2, x - y + 4], [x, y])
    assert (s[x], s[y]) == (pool.integer(-3), pool.integer(1))
    # (±√2, ∓√2): only x = √2 is positive
    sols = t.solve([xp + y, 2 - y**2], [xp, y])
    check_solutions([xp + y, 2 - y**2], [xp, y], sols)
    with mpmath.workdps(DPS):
        assert_same_values([mp_value(s[xp], {}) for s in sols], [mpmath.sqrt(2)])
    assert len(t.solve([x + y, 2 - y**2], [x, y])) == 2
    # an integer unknown next to a real one: y = x/2 with x = 2 or x = 1/2
    xi = pool.symbol("x", domain="integer")
    eqs = [2 * xi**2 - 5 * xi + 2, 2 * y - xi]
    [s] = t.solve(eqs, [xi, y])
    check_solutions(eqs, [xi, y], [s])
    with mpmath.workdps(DPS):
        assert (mp_value(s[xi], {}), mp_value(s[y], {})) == (2, 1)
    assert t.solve_side_conditions() == []


def test_undecided_memberships_become_side_conditions(pool):
    a, ap = pool.symbol("a"), pool.symbol("a", domain="positive")
    x, xp = pool.symbol("x"), pool.symbol("x", domain="positive")
    # x = a is positive exactly when a is
    [s] = t.solve([xp - a], [xp])
    assert s[xp] == a and t.solve_side_conditions() == ["a > 0"]
    [s] = t.solve([xp - ap], [xp])
    assert t.solve_side_conditions() == []
    # x = −a is never positive for a positive a
    assert t.solve([xp + ap], [xp]) == []
    assert t.solve_side_conditions() == []
    # x² = a: the two roots ±√a are real only for a ≥ 0, which is their condition
    sols = t.solve([x**2 - a], [x])
    assert len(sols) == 2
    assert t.solve_side_conditions() == [f"{s[x]} ∈ Real" for s in sols]
    check_solutions([x**2 - a], [x], sols, params={"a": mpmath.mpf(3)})
    # with a positive they are real
    sols = t.solve([x**2 - ap], [x])
    assert len(sols) == 2 and t.solve_side_conditions() == []


@pytest.mark.parametrize("build", [
    lambda x: (x**2 - 4) / ((x - 2) * (x + 2)) - 3,
    lambda x: (x**2 - 9) / ((x + 3) * (x - 3)),
    lambda x: (x**2 - 4) / (x**2 - 4) + 1,
    lambda x: (x**2 - 4) / (x - 2) - 4,  # x + 2 = 4 only at the pole
    lambda x: (x**2 - 4) / (x - 2),
    lambda x: (x**2 - 1) / ((x - 1) * (x + 2)),
])
def test_roots_of_the_cleared_numerator_that_are_poles(pool, build):
    """Every root of the cleared numerator is rational, built through the square root of a
    square (x² = 9 gives √36/2): where it is a pole it is dropped exactly, and the answer is
    the list of the other roots (SymPy's, which keeps only points where the equation is
    defined), not an unsolved basis."""
    x = pool.symbol("x", domain="complex")
    sx = sympy.Symbol("x")
    eq = build(x)
    sols = t.solve([eq], [x])
    assert isinstance(sols, list), (eq, sols)
    want = sorted(sympy.solve(sym(eq, {"x": sx}), sx))
    assert sorted(sympy.Rational(str(s[x])) for s in sols) == want, (eq, sols)


def membership_cases(pool):
    """(domain of x, equation, number of solutions kept): every dropped root is non-real for all
    real a and positive p, or real and ≤ 0 (< 0) where the domain is Positive (NonNegative)."""
    a, b, p = pool.symbol("a"), pool.symbol("b"), pool.symbol("p", domain="positive")
    return [
        ("real", lambda x: x**2 + p, 0),  # ±i·√p
        ("real", lambda x: x**2 + a**2 + 1, 0),  # ±√(−1 − a²)
        ("real", lambda x: x**2 + b**2 * p + 3, 0),
        ("real", lambda x: x**2 - 2 * a * x + a**2 + p, 0),  # a ± i·√p
        ("nonzero", lambda x: x**2 + 2 * a * x + 2 * a**2 + p, 0),
        ("integer", lambda x: x**2 + p, 0),
        ("positive", lambda x: x**2 - a, 1),  # −√a is ≤ 0 or non-real
        ("positive", lambda x: (x + 1) ** 2 - a, 1),  # −1 − √a
        ("positive", lambda x: x**2 - a**2 - 1, 1),
        ("nonnegative", lambda x: (x + 1) ** 2 - p, 1),
        ("nonnegative", lambda x: x**2 - a, 2),  # −√a ≥ 0 at a = 0
        ("real", lambda x: x**2 + a**2, 2),  # ±i·a is real at a = 0
        ("positive", lambda x: x + a**2, 0),  # −a² ≤ 0
        ("positive", lambda x: x + b**2 * p, 0),
        ("nonnegative", lambda x: x + a**2, 1),  # −a² ≥ 0 at a = 0
        ("nonnegative", lambda x: x + a**2 + 1, 0),
    ]


def test_memberships_that_no_parameter_value_allows_remove_their_solutions(pool):
    """A root that lies outside the unknown's domain for every value of the parameters is no
    solution: it is dropped, not kept under a condition that never holds. Each kept root solves
    its equation, and at random parameter values where its conditions hold it lies in the domain;
    the dropped ones are outside it at those values too."""
    rng = random.Random(77)
    for domain, build, kept in membership_cases(pool):
        x = pool.symbol("x", domain=domain)
        xc = pool.symbol("x", domain="complex")
        eq = build(x)
        sols = t.solve([eq], [x])
        assert len(sols) == kept, (domain, eq, sols, t.solve_side_conditions())
        every = t.solve([build(xc)], [xc])
        with mpmath.workdps(DPS):
            for _ in range(6):
                env = {"a": mpmath.mpf(rng.randint(-60, 60)) / 7, "b": mpmath.mpf(rng.randint(-60, 60)) / 11,
                       "p": mpmath.mpf(rng.randint(1, 60)) / 13}
                values = [mp_value(s[xc], env) for s in every]
                inside = [v for v in values if abs(mpmath.im(v)) < mpmath.mpf(10) ** -40 and
                          {"positive": mpmath.re(v) > 0, "nonnegative": mpmath.re(v) >= 0,
                           "nonzero": mpmath.re(v) != 0, "integer": True, "real": True}[domain]]
                # no root outside the kept ones lies in the domain
                assert len(inside) <= kept, (domain, eq, env)
                for s in sols:
                    env["x"] = mp_value(s[x], env)
                    assert abs(mp_value(eq, env)) < mpmath.mpf(10) ** -45, (eq, s)


def test_non_real_constants_are_no_real_solutions(pool):
    """Values with a non-zero imaginary part (i, i·π, √i) lie in no real domain: dropped, not kept
    under a membership that never holds; a complex unknown keeps them."""
    i, pi = pool.imaginary_unit(), pool.symbol("pi")
    for build in (lambda x: x - i, lambda x: x - 2 * i * pi + 1, lambda x: x**2 - i):
        for domain in ("real", "positive", "integer"):
            x = pool.symbol("x", domain=domain)
            assert t.solve([build(x)], [x]) == [], (build(x), domain)
            assert t.solve_side_conditions() == []
        w = pool.symbol("w", domain="complex")
        sols = t.solve([build(w)], [w])
        assert sols
        check_solutions([build(w)], [w], sols)


def test_denominators_at_roots_that_depend_on_parameters_only_through_the_roots(pool):
    """x = (−b ± √D(a))/2 turns a constant denominator x − k into a value in √D alone, which is
    still a function of a: it becomes the side condition, and the roots are returned (not an
    unsolved basis). Each root solves the equation as written at random values of a that keep
    the conditions, and there are as many as the quadratic has roots away from the poles."""
    x, a = pool.symbol("x", domain="complex"), pool.symbol("a")
    names = {"x": sympy.Symbol("x"), "a": sympy.Symbol("a")}
    rng = random.Random(4242)
    for _ in range(8):
        b, c = rng.randint(-3, 3), rng.choice([1, -1, 2, 3])
        k1, k2 = rng.sample([-2, -1, 0, 1, 2], 2)
        numer = x**2 + b * x - c * a + rng.randint(-2, 2)
        eq = rng.choice([numer / (x - k1), numer / ((x - k1) * (x - k2)), 1 / (x - k1) + 1 / (x - k2) - 2 - c * a])
        sols = t.solve([eq], [x])
        assert isinstance(sols, list) and len(sols) == 2, (eq, sols)
        conditions = [sym(cond[: -len(" ≠ 0")], names) for cond in t.solve_side_conditions()]
        with mpmath.workdps(DPS):
            for _ in range(3):
                av = sympy.Rational(rng.randint(-90, 90), rng.choice([7, 11, 13]))
                if any(abs(complex(sympy.N(cond.subs(names["a"], av), 30))) < 1e-20 for cond in conditions):
                    continue
                env = {"a": mpmath.mpf(av.p) / av.q}
                for s in sols:
                    env["x"] = mp_value(s[x], env)
                    assert abs(mp_value(eq, env)) < mpmath.mpf(10) ** -45, (eq, s)
                # the roots of the numerator over the poles, counted by SymPy
                want = sympy.solve(sym(eq, names).subs(names["a"], av), names["x"])
                assert len(want) == len(sols), (eq, av, want, sols)


def test_side_conditions_are_per_call_and_per_thread(pool):
    x, a = pool.symbol("x"), pool.symbol("a")
    t.solve([a * x - 1], [x])
    assert t.solve_side_conditions() == ["a ≠ 0"]
    seen = []
    th = threading.Thread(target=lambda: seen.append(t.solve_side_conditions()))
    th.start()
    th.join()
    assert seen == [[]]
    t.solve([x**2 - 1], [x], method="homotopy")
    assert t.solve_side_conditions() == []
    t.solve([a * x - 1], [x])
    with pytest.raises(ValueError):
        t.solve([x], [x], method="Groebner")
    assert t.solve_side_conditions() == []
    t.solve([a * x - 1], [x])
    t.solve([x - 2], [x])
    assert t.solve_side_conditions() == []


def test_numeric_values_and_the_degree_fallback(pool, xy):
    x, y = xy
    sols = t.solve([x**2 - 3], [x], numeric=True)
    assert all(isinstance(s[x], float) for s in sols)
    assert sorted(s[x] for s in sols) == pytest.approx([-math.sqrt(3), math.sqrt(3)], abs=1e-14)
    exact = t.solve([x**2 - 3], [x])
    assert all(isinstance(s[x], t.Expr) for s in exact)
    with pytest.raises(t.SolverError) as info:
        t.solve([x**3 - 2], [x])
    assert info.value.code == "E-SOLVE-002"
    assert str(info.value).startswith(
        "[E-SOLVE-002] back-substitution requires solving a degree-3 univariate polynomial "
        "(only degree ≤ 2 is currently supported)\nRemediation: degree > 2 univariate solving")
    sols = t.solve([x**3 - 2], [x], numeric=True)
    assert [s[x] for s in sols] == pytest.approx([2 ** (1 / 3)], abs=1e-12)
    [s] = t.solve([x**3 - y, y - 8], [x, y], numeric=True)
    assert (s[x], s[y]) == pytest.approx((2.0, 8.0), abs=1e-10)


def test_error_texts_and_argument_checks(pool, xy):
    x, y = xy
    with pytest.raises(ValueError, match="^solve requires at least one equation and one variable$"):
        t.solve([], [x])
    with pytest.raises(ValueError, match="^solve requires at least one equation and one variable$"):
        t.solve([x], [])
    with pytest.raises(t.PoolError):
        t.solve([x], [t.ExprPool().symbol("x")])
    with pytest.raises(t.PoolError):
        t.solve([], [t.ExprPool().symbol("x"), x])
    with pytest.raises(ValueError) as info:
        t.solve([x], [x], method="homotopy ")
    assert str(info.value) == "unknown solve method: \"homotopy \" (expected 'groebner' or 'homotopy')"
    with pytest.raises(TypeError):
        t.solve("x", [x])
    with pytest.raises(TypeError):
        t.solve([x], [x], numeric=1)
    with pytest.raises(t.SolverError) as info:
        t.solve([t.sin(x) + t.cos(x)], [x])
    assert info.value.code == "E-SOLVE-001"
    assert "not a polynomial: function 'sin' is not a polynomial" in str(info.value)
    with pytest.raises(t.SolverError) as info:
        t.solve([1 / (x - x)], [x])
    assert info.value.code == "E-SOLVE-005"
    assert str(info.value) == (
        "[E-SOLVE-005] equation is undefined everywhere: a denominator is identically zero\n"
        "Remediation: a denominator simplifies to zero, so the equation denotes no function; "
        "check the equation for a subtraction that cancels")
    assert info.value.remediation.startswith("a denominator simplifies to zero")
    with pytest.raises(t.SolverError) as info:
        t.solve([x + y], [x, y], method="homotopy")
    assert info.value.code == "E-SOLVE-003"
    with pytest.raises(t.SolverError) as info:
        t.solve([x - 1, y], [x], method="homotopy")
    assert str(info.value).startswith(
        "[E-SOLVE-003] number of equations must equal number of variables for zero-dimensional solving")


def test_a_power_too_large_to_expand_is_an_error(pool):
    x = pool.symbol("x")
    with pytest.raises(t.SolverError) as info:
        t.solve([(x + 1) ** (2**20) - 1, x], [x, pool.symbol("y")])
    assert info.value.code == "E-SOLVE-001"
    assert "exponent or degree too large" in str(info.value)


# ---------------------------------------------------------------- solve: transcendental


def transcendental_cases(pool, x):
    return [
        (t.sin(x) - Fraction(1, 2), 1),
        (t.cos(2 * x + 1) - Fraction(1, 3), 1),
        (t.tan(x) - 5, 1),
        (t.exp(x) - 5, 1),
        (x * t.exp(x) - 1, 1),
        (3 * x * t.exp(x) - 1, 1),
        ((2 * x + 1) * t.exp(2 * x + 1) - 2, 1),
        (t.log(x) - 2, 1),
        (t.exp(x) ** 2 - 3 * t.exp(x) + 2, 2),
        (t.log(3 * x - 1) ** 2 - 1, 2),
        (t.sin(x) - 2, 0),
        (x * t.exp(x) + 1, 0),
        (t.exp(x) + 1, 0),
        (t.sin(x) - (1 + Fraction(1, 10**30)), 0),
        (x * t.exp(x) + Fraction(367879441171443, 10**15), 0),
        (x * t.exp(x) + Fraction(367879441171442, 10**15), 1),
    ]


def test_transcendental_equations_on_principal_branches(pool):
    x = pool.symbol("x")
    for eq, count in transcendental_cases(pool, x):
        sols = t.solve([eq], [x])
        assert isinstance(sols, list) and len(sols) == count, (eq, sols)
        with mpmath.workdps(DPS):
            for s in sols:
                v = mp_value(s[x], {})
                assert abs(mpmath.im(v)) < mpmath.mpf(10) ** -50, (eq, v)
                assert residual(eq, {"x": v}) < mpmath.mpf(10) ** -45, (eq, v)
        assert t.solve_side_conditions() == []
    # the roots of (e^x)² − 3e^x + 2 come in the order of (−c1 + s)/(2·c2) first: log 2, then log 1
    [a, b] = t.solve([t.exp(x) ** 2 - 3 * t.exp(x) + 2], [x], numeric=True)
    assert (a[x], b[x]) == pytest.approx((math.log(2), 0.0), abs=1e-15)


def test_transcendental_shapes_that_are_declined(pool):
    x = pool.symbol("x")
    for eq in (t.sin(x) + t.cos(x), t.exp(2 * x) - 3 * t.exp(x) + 2, t.sin(x) ** 2 - Fraction(1, 4)):
        with pytest.raises(t.SolverError) as info:
            t.solve([eq], [x])
        assert info.value.code == "E-SOLVE-001"


def no_real_solution_cases(pool, u):
    """Equations with complex solutions and no real one."""
    i = pool.imaginary_unit()
    return [
        t.sin(u) - 8, t.sin(u + 2) - 2, t.cos(u) - 3, t.exp(u) + 1, t.tan(u) - 2 * i, t.sinh(u) - i,
        t.cosh(u) + 2, t.tanh(u) - 3, t.log(u) - 3 + 2 * i, t.asin(u) - 1 - i, t.acos(u) - 3 + i, t.atan(u) + i,
        u * t.exp(u) + 1, pool.integer(2) ** (u + 1) + 3, t.exp(u) ** 2 + 2 * t.exp(u) + 2, t.log(u) ** 2 + 4,
    ]


def test_complex_unknowns_get_the_principal_solutions(pool):
    """Each equation is solved by complex numbers only: a complex unknown gets its principal
    solutions, each checked by substitution, and a real unknown none."""
    w, x = pool.symbol("w", domain="complex"), pool.symbol("x")
    for eq_w, eq_x in zip(no_real_solution_cases(pool, w), no_real_solution_cases(pool, x)):
        sols = t.solve([eq_w], [w])
        assert sols, eq_w
        check_solutions([eq_w], [w], sols)
        assert t.solve_side_conditions() == []
        assert t.solve([eq_x], [x]) == [], eq_x
    # the principal solutions themselves: asin 8 = π/2 − i·acosh 8, and e^w = −1 at w = iπ
    with mpmath.workdps(DPS):
        [sol] = t.solve([t.sin(w) - 8], [w])
        assert abs(mp_value(sol[w]) - (mpmath.pi / 2 - 1j * mpmath.acosh(8))) < mpmath.mpf(10) ** -45
        [sol] = t.solve([t.exp(w) + 1], [w])
        assert abs(mp_value(sol[w]) - 1j * mpmath.pi) < mpmath.mpf(10) ** -45


def test_equations_that_no_complex_number_solves(pool):
    """tan and tanh never take ±i and ±1, exp and 2^w never 0; the logarithm takes only values
    with imaginary part in (−π, π], asin and atan only real parts in [−π/2, π/2] (atan not ±π/2),
    acos only real parts in [0, π]. Whatever the unknown's domain, there is no solution."""
    i, pi = pool.imaginary_unit(), pool.symbol("pi")
    for domain in ("complex", "real", "positive"):
        w = pool.symbol("w", domain=domain)
        for eq in [t.tan(w) - i, t.tan(2 * w + 1) + i, t.tanh(w) + 1, t.exp(w), pool.integer(2) ** w, t.log(w) - 4 * i,
                   t.log(w) + i * pi, t.asin(w) - 2, t.asin(w) + Fraction(8, 5) + i, t.acos(w) + Fraction(1, 10),
                   t.acos(w) - 4 * i - 4, t.atan(w) - 2, t.atan(w) - pi / 2]:
            assert t.solve([eq], [w]) == [], (eq, domain)


def test_solutions_on_the_edges_of_the_principal_ranges(pool):
    """log w = iπ at w = −1 (the upper edge of the logarithm's strip), asin w = π/2 at w = 1 and
    acos w = π at w = −1; log x = 1 + iπ has the real solution −e."""
    w, x = pool.symbol("w", domain="complex"), pool.symbol("x")
    i, pi = pool.imaginary_unit(), pool.symbol("pi")
    with mpmath.workdps(DPS):
        for eq, u, want in [(t.log(w) - i * pi, w, -1), (t.asin(w) - pi / 2, w, 1), (t.acos(w) - pi, w, -1),
                            (t.log(x) - 1 - i * pi, x, -mpmath.e)]:
            [sol] = t.solve([eq], [u])
            assert abs(mp_value(sol[u]) - want) < mpmath.mpf(10) ** -45, (eq, sol)


def condition_holds(text, env):
    """The truth of a side condition "E ≠ 0", "E > 0" or "E ∈ NonNegative" at numbers for its
    symbols (E in the plain display: ^ for powers, pi and I)."""
    expr, relation = (text[: -len(" ≠ 0")], "ne") if text.endswith(" ≠ 0") else \
        (text[: -len(" > 0")], "gt") if text.endswith(" > 0") else (text[: -len(" ∈ NonNegative")], "ge")
    value = eval(expr.replace("^", "**"), {"pi": mpmath.pi, "I": mpmath.mpc(0, 1), **env})
    if relation == "ne":
        return abs(value) > mpmath.mpf(10) ** -40
    return mpmath.im(value) == 0 and (value > 0 if relation == "gt" else value >= 0)


def test_parametric_solutions_hold_exactly_where_their_conditions_do(pool):
    """With a parameter in the value, the principal inverse solves the equation only where the
    value lies in the range of that inverse (or off the values the function omits): the recorded
    conditions say exactly that. At each sample the solution solves the equation if and only if
    every condition holds."""
    w, a, c = pool.symbol("w", domain="complex"), pool.symbol("a"), pool.symbol("c", domain="complex")
    real_samples = [Fraction(k, 4) for k in range(-14, 15, 3)] + [Fraction(0), Fraction(1), Fraction(-1), Fraction(3, 2)]
    complex_samples = [mpmath.mpc(0, 1), mpmath.mpc(0, -1), mpmath.mpc(1, 1), mpmath.mpc(0, 4), mpmath.mpc(-2, 3)]
    cases = [(t.asin(w) - a, a), (t.acos(w) - a, a), (t.atan(w) - a, a), (t.tanh(w) - a, a), (t.exp(w) - a, a),
             (t.tan(w) - a, a), (t.log(w) - a, a), (t.sin(w) - a, a), (t.tan(w) - c, c), (t.exp(w) - c, c),
             (t.cosh(2 * w - 1) - a, a), (w * t.exp(w) - c, c)]
    with mpmath.workdps(DPS):
        for eq, p in cases:
            [sol] = t.solve([eq], [w])
            conditions = t.solve_side_conditions()
            name = p.node()[1]
            samples = real_samples if p is a else complex_samples + [mpmath.mpf(k) / 3 for k in (-4, 0, 5)]
            for q in samples:
                env = {name: mpmath.mpf(q.numerator) / q.denominator if isinstance(q, Fraction) else q}
                try:
                    value = mp_value(sol[w], env)
                    solved = mpmath.isfinite(value) and abs(mp_value(eq, {**env, "w": value})) < mpmath.mpf(10) ** -40
                except (ZeroDivisionError, ValueError):
                    solved = False
                assert solved == all(condition_holds(k, env) for k in conditions), (eq, q, conditions)
    # a value that is not known to be real leaves the logarithm's range undecided: refused
    with pytest.raises(t.SolverError) as info:
        t.solve([t.log(w) - c], [w])
    assert "not decided" in str(info.value)


def test_restricted_unknowns_drop_a_principal_solution_only_when_nothing_else_is_left(pool):
    """A positive or integer unknown: the principal solution outside the domain is dropped when
    no other solution can lie there (a function one-to-one on the reals; for an integer unknown
    with rational data, Lindemann–Weierstrass leaves the principal preimage as the only rational
    one); for a periodic function, or cosh and its two real preimages, another solution does lie
    in the domain, and the call is refused, saying so."""
    xp, n = pool.symbol("x", domain="positive"), pool.symbol("n", domain="integer")
    with mpmath.workdps(DPS):
        for eq, u, want in [(t.sinh(xp + 3) - 1, xp, []), (t.exp(xp) - Fraction(1, 2), xp, []),
                            (pool.integer(2) ** xp - 3, xp, [mpmath.log(3) / mpmath.log(2)]),
                            (pool.rational(1, 3) ** (2 * xp) - 5, xp, []), (t.sin(xp) - Fraction(1, 2), xp, [mpmath.pi / 6]),
                            (t.sin(n) - Fraction(1, 2), n, []), (t.exp(n) - 2, n, []), (pool.integer(2) ** n - 3, n, []),
                            (t.sin(n - 2), n, [2]), (t.cos(3 * n + 1) - Fraction(1, 3), n, [])]:
            sols = t.solve([eq], [u])
            assert_same_values([mp_value(s[u], {}) for s in sols], want)
        # another solution lies in the domain: x = 7π/6, x = π/4 + 2 − π + π..., x = 1 + acosh 2
        for eq, other in [(t.sin(xp) + Fraction(1, 2), 7 * mpmath.pi / 6), (t.tan(xp + 2) - 1, mpmath.pi / 4 - 2 + mpmath.pi),
                          (t.cosh(1 - xp) - 2, 1 + mpmath.acosh(2))]:
            assert other > 0 and residual(eq, {"x": other}) < mpmath.mpf(10) ** -45
            with pytest.raises(t.SolverError) as info:
                t.solve([eq], [xp])
            assert "outside the domain of x" in str(info.value), eq


@pytest.mark.parametrize("seed", [3, 4])
def test_log_equal_to_a_value_with_half_turns_is_decided_in_every_domain(pool, seed):
    """log(α·w + β) = r + iπ·q with q in {−1, −1/2, 1/2, 1} and random rationals α, β, r: the
    principal log has −π < Im ≤ π, so there is one solution u = e^r·i^(2q) exactly for q ≠ −1.
    For q = 1 it is the negative number −e^r (on the cut), w = (−e^r − β)/α, which is real: over
    a positive w it exists exactly when that value is positive, and is never refused for want of
    reading the sign of e^(r + iπ). For q = ±1/2, u is imaginary and no real w solves it."""
    rng = random.Random(seed)
    i, pi = pool.imaginary_unit(), pool.symbol("pi")
    for _ in range(40):
        alpha = Fraction(rng.choice([1, 2, 3, -1, -2]), rng.choice([1, 2, 3]))
        beta = Fraction(rng.randint(-6, 6), rng.choice([1, 2]))
        r = Fraction(rng.randint(-6, 6), rng.choice([1, 2, 4]))
        q = rng.choice([Fraction(-1), Fraction(-1, 2), Fraction(1, 2), Fraction(1)])
        for domain in ("complex", "real", "positive"):
            w = pool.symbol("w", domain=domain)
            eq = t.log(alpha * w + beta) - (r + q * pi * i)
            sols = t.solve([eq], [w])
            with mpmath.workdps(DPS):
                u = mpmath.exp(transcendental_family._mp(r)) * mpmath.mpc(0, 1) ** int(2 * q)
                want = (u - transcendental_family._mp(beta)) / transcendental_family._mp(alpha)
                real = q == 1
                expected = [] if q == -1 or (domain != "complex" and not real) or (domain == "positive" and want.real <= 0) \
                    else [want]
                got = [mp_value(sol[w], {}) for sol in sols]
                assert len(got) == len(expected), (eq, domain, sols)
                for g, e in zip(got, expected):
                    assert abs(g - e) < mpmath.mpf(10) ** -50, (eq, domain, sols)
                    if domain != "complex":
                        assert mpmath.im(g) == 0 and (domain == "real" or g > 0), (eq, domain, sols)


@pytest.mark.parametrize("seed", [20261216, 7, 8])
def test_random_transcendental_equations_are_answered_right_or_refused(seed):
    """f(α·w + β) = c for random f, α, β and c (inside and outside the real image of f, real and
    Gaussian), over complex, real and positive unknowns: every solution substitutes to 0 at 50
    digits and lies in the domain, and [] comes only where no solution exists."""
    counts, wrong = transcendental_family.run(seed, 300)
    assert wrong == [], wrong[:5]


def _planted_solve(monkeypatch, answer):
    """Makes t.solve answer `answer(w)`: None for the library's own answer, else (values, side
    condition texts) or a list of values with no side condition. A fixture for the family judges."""
    real_solve, real_conditions = t.solve, t.solve_side_conditions
    planted = {}

    def fake(equations, unknowns, *args, **kwargs):
        [w] = unknowns
        got = answer(w)
        planted.clear()
        if got is None:
            return real_solve(equations, unknowns, *args, **kwargs)
        values, texts = got if isinstance(got, tuple) else (got, [])
        planted["texts"] = list(texts)
        return [{w: v} for v in values]

    monkeypatch.setattr(t, "solve", fake)
    monkeypatch.setattr(t, "solve_side_conditions", lambda: planted.get("texts", real_conditions()))


def _tcase(head, alpha, beta, c):
    """A case of tests/transcendental_family.py from texts of its rationals: α and β as (re, im),
    c as (re, im, π-part of re, π-part of im)."""
    return head, tuple(Fraction(q) for q in alpha), tuple(Fraction(q) for q in beta), tuple(Fraction(q) for q in c)


# log((3/2 + i)w − 3 + i/2) = −π/2 + iπ, and = −π/2 − iπ (no solution: Im log u > −π)
_LOG_ON_CUT = _tcase("log", ("3/2", "1"), ("-3", "1/2"), ("0", "0", "-1/2", "1"))
_LOG_BELOW = _tcase("log", ("3/2", "1"), ("-3", "1/2"), ("0", "0", "-1/2", "-1"))
# log(1 − w) = 1/2 + iπ: w = 1 + √e, real
_LOG_REAL = _tcase("log", ("-1", "0"), ("1", "0"), ("1/2", "0", "0", "1"))
# acos(−w/3) = π/2: w = 0
_ACOS_ZERO = _tcase("acos", ("-1/3", "0"), ("0", "0"), ("0", "0", "1/2", "0"))


def _cut_point(pool, case, w, shift=0):
    """(e^c − β)/α (+ shift) for a log case: the point u = e^c of the equation log u = c."""
    head, alpha, beta, c = case
    i, pi = pool.imaginary_unit(), pool.symbol("pi")
    z = lambda p: p[0] + p[1] * i  # noqa: E731
    value = (t.exp(c[0] + c[1] * i + c[2] * pi + c[3] * pi * i) - z(beta)) / z(alpha)
    return value + shift


@pytest.mark.parametrize("case, domain, answer, verdict", [
    # the library's own answers: u = e^c = −e^(−π/2) on log's cut, where log u = −π/2 + iπ
    (_LOG_ON_CUT, "complex", None, "right"),
    (_LOG_REAL, "real", None, "right"),
    (_LOG_BELOW, "complex", None, "right"),
    # acos u = π/2 at u = 0 alone, that is w = 0: not positive, and the one real solution
    (_ACOS_ZERO, "positive", None, "right"),
    (_ACOS_ZERO, "real", None, "right"),
    # planted: a solution off by 10^-30, the same point for −π/2 − iπ (log there is −π/2 + iπ),
    # w = 0 for a positive unknown, [] where w = 0 solves it
    (_LOG_ON_CUT, "complex", lambda pool, case, w: [_cut_point(pool, case, w, pool.integer(10) ** -30)], "wrong"),
    (_LOG_BELOW, "complex", lambda pool, case, w: [_cut_point(pool, case, w)], "wrong"),
    (_LOG_REAL, "real", lambda pool, case, w: [_cut_point(pool, case, w, pool.integer(10) ** -30)], "wrong"),
    (_ACOS_ZERO, "positive", lambda pool, case, w: [pool.integer(0)], "wrong"),
    (_ACOS_ZERO, "real", lambda pool, case, w: [], "wrong"),
])
def test_transcendental_judge_decides_points_on_a_branch_cut_exactly(pool, monkeypatch, case, domain, answer, verdict):
    """The judge of tests/transcendental_family.py on equations whose solutions sit on a branch
    cut or on a boundary of the domain, where a numerical residual lands on either side: the
    library's answers are right, and answers planted wrong by a hair are caught."""
    _planted_solve(monkeypatch, lambda w: None if answer is None else answer(pool, case, w))
    got = transcendental_family.judge(pool, case, domain)
    assert got[0] == verdict, got
    if answer is None:
        # by hand: log u = c has a solution exactly when −π < Im c ≤ π, acos u = π/2 at u = 0
        with mpmath.workdps(DPS):
            sols = t.solve([transcendental_family.equation(pool, *case, pool.symbol("w", domain=domain), domain)],
                           [pool.symbol("w", domain=domain)])
        assert len(sols) == {(_LOG_BELOW[3], "complex"): 0, (_ACOS_ZERO[3], "positive"): 0}.get((case[3], domain), 1)


def test_right_sides_outside_the_image_for_every_parameter_value_have_no_solution(pool):
    """f(x) = v(a) where no admissible a puts v in the image of the unknown's domain: no solution,
    and no side condition that no parameter value satisfies."""
    x, xp, a = pool.symbol("x"), pool.symbol("x", domain="positive"), pool.symbol("a")
    ap = pool.symbol("a", domain="positive")
    for eq, u in [(t.sin(x) - a**2 - 2, x), (t.tanh(x) - a**2 - 2, x), (t.atan(x) - a**2 - 2, x),
                  (t.exp(xp / 2) - 1 / (a**2 + 1), xp), (t.cos(xp) - a**2 - 2, xp), (t.cos(x) + 1 / (a**2 + 1) - 3, x),
                  (t.exp(x) + t.exp(a), x), (t.exp(xp) - 1 / (ap + 1), xp), (t.asin(x) - a**2 - 2, x),
                  (t.acos(x) + ap, x), (t.tanh(xp) + 1 / (a**2 + 2), xp), (t.cosh(x) - 1 / (a**2 + 2), x),
                  # −a² meets acos's image [0, π] at 0 alone, where the solution is x = 0, not positive
                  (t.acos(1 - 3 * xp / 2) + a**2, xp), (t.acos(1 - xp) + 2 * a**4, xp)]:
        assert t.solve([eq], [u]) == [], eq
        assert t.solve_side_conditions() == [], eq


def test_range_conditions_are_dropped_when_they_always_hold_and_kept_simple_otherwise(pool):
    """The conditions that put v in the image: proved ones are left out, the rest stated on v."""
    x, xp, a = pool.symbol("x"), pool.symbol("x", domain="positive"), pool.symbol("a")
    ap = pool.symbol("a", domain="positive")
    with mpmath.workdps(DPS):
        # always in the image: no condition at all
        for eq, u in [(t.sin(x) - 1 / (a**2 + 1), x), (t.tanh(xp) - 1 / (a**2 + 2), xp), (t.exp(xp) - ap - 1, xp),
                      (t.atan(x) - 1 / (a**2 + 1), x), (t.log(xp) - a, xp)]:
            [s] = t.solve([eq], [u])
            assert t.solve_side_conditions() == [], eq
            for av in (-2, 0, mpmath.mpf(1) / 3, 5):
                assert abs(residual(eq, {"a": av, u.node()[1]: mp_value(s[u], {"a": av})})) < mpmath.mpf(10) ** -40
        # e^x = a with x > 0 holds for a > 1: one condition, on a itself (not log a > 0, nor a ≠ 0)
        [s] = t.solve([t.exp(xp) - a], [xp])
        [cond] = t.solve_side_conditions()
        assert cond.endswith(" > 0") and sympy.simplify(sym(cond[:-4], {"a": sympy.Symbol("a")}) - (sympy.Symbol("a") - 1)) == 0
        # sin x = a: −1 ≤ a ≤ 1, stated as two conditions on a
        t.solve([t.sin(x) - a], [x])
        conds = t.solve_side_conditions()
        assert len(conds) == 2 and all(c.endswith(" ∈ NonNegative") for c in conds)


@pytest.mark.parametrize("seed", [20261217, 5])
def test_random_parametric_right_sides_are_answered_right_or_refused(seed):
    """f(α·x + β) = v(a) with v of known range (a² + c, −a² − c, 1/(a² + c), e^a + c, k·a + c and
    1/(a + c) with a positive), over real and positive unknowns: judged at dense samples of a."""
    counts, wrong = param_solve_family.run(seed, 12, fine=False)
    assert wrong == [], wrong[:5]
    assert counts["right"] >= counts["refused"]


@pytest.mark.parametrize("seed", [5, 7])
def test_parametric_right_sides_with_numbers_written_as_closed_forms_are_answered_as_their_twins(seed):
    """The equations of the family above with 0 written as sin π, e^(iπ) + 1, log(−1) − iπ, √2² − 2,
    … in the head's argument and 1 as cos i/cosh 1, −e^(iπ), 2·atan2(1, 0)/π, log(−1)/(iπ) in the
    right side (tests/closed_constant_solve_family.py): each is the same function of x and a as
    its plain twin, so no answer is wrong and no more are refused than of the twins. Read as
    written, exp(x + √2² − 2) = −a² − (log(−1) − iπ) was given a solution on conditions that
    hold for no a, where its twin exp(x) = −a² has none."""
    counts, details = closed_constant_solve_family.run(seed, 30)
    assert details["wrong"] == [], details["wrong"][:3]
    twins, _ = judges.count_in_domains(
        seed, 30, param_solve_family.random_case,
        lambda pool, case, domain: param_solve_family.judge(pool, case, domain, param_solve_family.COARSE_GRIDS),
        param_solve_family.DOMAINS)
    assert counts["refused"] <= twins["refused"], (counts, twins, details["refused"][:3])


def test_a_linear_right_side_whose_conditions_hold_on_a_window_between_grid_points(pool, monkeypatch):
    """tanh(2x + 3) = a − 3 with x, a > 0: 2x + 3 > 3, so a − 3 must lie in (tanh 3, 1), a window
    of width 1 − tanh 3 ≈ 0.005 that falls between two points of the family's positive grid. The
    conditions hold exactly there and the solution solves the equation inside it; the judge of
    tests/param_solve_family.py finds the window, and catches a solution planted wrong there."""
    case = ("tanh", "lin_ap", Fraction(2), Fraction(3), Fraction(-3), Fraction(1))
    x, a = pool.symbol("x", domain="positive"), pool.symbol("a", domain="positive")
    eq = t.tanh(2 * x + 3) - (a - 3)
    [sol] = t.solve([eq], [x])
    conditions = [param_solve_family.condition_value(text) for text in t.solve_side_conditions()]
    with mpmath.workdps(DPS):
        lo, hi = 3 + mpmath.tanh(3), mpmath.mpf(4)
        for av in [lo - mpmath.mpf(10) ** -6, lo + mpmath.mpf(10) ** -6, (lo + hi) / 2, hi - mpmath.mpf(10) ** -6,
                   hi + mpmath.mpf(10) ** -6]:
            held = all(param_range_family.condition_holds_mp(cond, av) for cond in conditions)
            assert held == (lo < av < hi), av
            if held:
                value = mp_value(sol[x], {"a": av})
                assert value > 0 and abs(mp_value(eq, {"a": av, "x": value})) < mpmath.mpf(10) ** -50
    grid = param_solve_family.FINE_GRIDS[1]
    assert not any(lo < g < hi for g in grid)
    assert param_solve_family.judge(pool, case, "positive") == ("right", "")
    texts = t.solve_side_conditions()
    _planted_solve(monkeypatch, lambda w: ([sol[x] + pool.rational(1, 1000)], texts))
    assert param_solve_family.judge(pool, case, "positive")[0] == "wrong"


@pytest.mark.parametrize("make, domain, image, v", [
    # |a| > 0 for a ≠ 0
    (lambda a, x, p: t.sin(2 - 2 * x / 3) - (1 + t.abs(a)), "nonzero", (-1, 1), lambda a: 1 + abs(a)),
    # a/(a² + 1) ≤ 1/2
    (lambda a, x, p: t.acos(x - 1) - (a / (a**2 + 1) - p.rational(3, 4)), "nonnegative", (0, math.pi),
     lambda a: a / (a * a + 1) - 0.75),
    # 2a − a² ≤ 1
    (lambda a, x, p: 3 + 2 * t.tanh(2 * x + 1) - (-1 + 2 * a - a**2), "real", (1, 5), lambda a: -1 + 2 * a - a * a),
    # a/(a² + 1) ≥ −1/2
    (lambda a, x, p: -p.integer(2) ** x - (1 + a / (a**2 + 1)), "real", (-math.inf, 0), lambda a: 1 + a / (a * a + 1)),
    (lambda a, x, p: (3 * x) ** 2 - (2 * a - a**2 - 2), "real", (0, math.inf), lambda a: 2 * a - a * a - 2),
    # (a² + 2)/(a² + 1) > 1
    (lambda a, x, p: t.exp(x) - (p.rational(1, 2) - (a**2 + 2) / (a**2 + 1)), "real", (0, math.inf),
     lambda a: 0.5 - (a * a + 2) / (a * a + 1)),
])
def test_conditions_that_no_parameter_value_meets_leave_no_solution(pool, make, domain, image, v):
    """The right side's range over the parameter's domain keeps it outside the image of the left
    side: no solution, as a dense grid of the parameter confirms."""
    a, x = pool.symbol("a", domain=domain), pool.symbol("x")
    assert t.solve([make(a, x, pool)], [x]) == []
    admitted = {"nonzero": lambda g: g != 0, "nonnegative": lambda g: g >= 0, "real": lambda g: True}[domain]
    for g in (i / 64 for i in range(-640, 641)):
        if admitted(g):
            assert not image[0] <= v(g) <= image[1], g


@pytest.mark.parametrize("make, x_domain, a_domain, image, radicand, v", [
    # a + √a + 3/2 ≥ 3/2 wherever it is real (a ≥ 0); for a < 0 its imaginary part is √−a
    (lambda a, x, p: t.sin(-2 * x) - (a + t.sqrt(a) + p.rational(3, 2)), "real", "real", (-1, 1),
     lambda a: a, lambda a: a + math.sqrt(a) + 1.5),
    # as b/(b⁴/9 + 1) with b = √(3a), √(3a)/(a² + 1) ≤ (3/4)·3^(1/4) < 1: v > 4 − 3/2 > 1
    (lambda a, x, p: t.sin(-p.rational(3, 2) * x) - (4 - p.rational(3, 2) * t.sqrt(3 * a) / (a**2 + 1)), "real",
     "nonnegative", (-1, 1), lambda a: 3 * a, lambda a: 4 - 1.5 * math.sqrt(3 * a) / (a * a + 1)),
    # √(−a/2) is real at a = 0 only, where v = −1/2 < 1 = min cosh
    (lambda a, x, p: t.cosh(2 * x) - (-p.rational(1, 2) - a / 2 + t.sqrt(-a / 2)), "real", "nonnegative",
     (1, math.inf), lambda a: -a / 2, lambda a: -0.5 - a / 2 + math.sqrt(-a / 2)),
    # real for a ∈ [0, 1] only, where v ≤ −3/4 − √(1/2) < −1
    (lambda a, x, p: t.sin(p.rational(1, 2) - p.rational(3, 2) * x) - (-2 * a - p.rational(3, 4) - t.sqrt((1 - a) / 2)),
     "real", "nonnegative", (-1, 1), lambda a: (1 - a) / 2, lambda a: -2 * a - 0.75 - math.sqrt((1 - a) / 2)),
    # sinh is one-to-one: x = −asinh(v)/2 > 0 needs v < 0, while v = 3/4 − 3√(a − 1)/(a² + 1) > 0
    # wherever it is real
    (lambda a, x, p: t.sinh(-2 * x) - (p.rational(3, 4) - 3 * t.sqrt(a - 1) / (a**2 + 1)), "positive", "nonnegative",
     (-math.inf, 0), lambda a: a - 1, lambda a: 0.75 - 3 * math.sqrt(a - 1) / (a * a + 1)),
])
def test_right_sides_real_only_where_a_root_is_leave_no_solution(pool, make, x_domain, a_domain, image, radicand, v):
    """A right side with a square root of a linear function of the parameter is real exactly where
    the radicand is not negative; there its range misses the image of the left side (for a
    positive x, the values that give one): no solution, which a dense grid of the parameter
    confirms."""
    a, x = pool.symbol("a", domain=a_domain), pool.symbol("x", domain=x_domain)
    assert t.solve([make(a, x, pool)], [x]) == [], t.solve_side_conditions()
    for g in (i / 64 for i in range(-640, 641)):
        if (a_domain == "real" or g >= 0) and radicand(g) >= 0:
            assert not image[0] <= v(g) <= image[1], g


@pytest.mark.parametrize("seed", [41, 42])
def test_random_right_sides_with_a_root_of_the_parameter_are_answered_right_or_refused(seed):
    """f(α·x + β) = v(a) with a square root of a linear function of a in v
    (tests/param_radical_family.py), real only where the radicand is not negative: a solution
    solves the equation where its conditions hold, they hold for some admissible a, and [] is
    true on a dense grid of a."""
    counts, details = param_radical_family.run(seed, 20)
    assert details["wrong"] == [], details["wrong"][:3]
    assert counts["right"] >= 2 * counts["refused"]


_COSH_HALF = lambda: mpmath.cosh(mpmath.mpf(1) / 2)  # noqa: E731
# Cases of tests/param_radical_family.py: (head, shape, a's domain, α, β, s₁, s₂, c, k, m).
_COSH_LIN_ROOT = ("cosh", "lin+root", "nonnegative", Fraction(-1, 2), Fraction(1, 2), Fraction(3, 2), Fraction(-3),
                  Fraction(1, 4), Fraction(3), Fraction(0))
_COSH_ROOT = ("cosh", "root", "nonnegative", Fraction(-2), Fraction(1, 2), Fraction(1), Fraction(1), Fraction(-3),
              Fraction(1), Fraction(-1, 2))


@pytest.mark.parametrize("case, x_domain, window", [
    # cosh((1 − x)/2) = 3a/2 + 1/4 − 3√(3a): x = 1 − 2·acosh(v) > 0 needs 1 ≤ v < cosh(1/2); with
    # b = √(3a), v = b²/2 − 3b + 1/4, so b in [3 + √(21/2), 3 + √(17/2 + 2·cosh(1/2))), a in
    # [12.98, 13.15) only
    (_COSH_LIN_ROOT, "positive",
     lambda: ((3 + mpmath.sqrt(mpmath.mpf(21) / 2)) ** 2 / 3, (3 + mpmath.sqrt(8.5 + 2 * _COSH_HALF())) ** 2 / 3)),
    # a real x needs v ≥ 1 alone
    (_COSH_LIN_ROOT, "real",
     lambda: ((3 + mpmath.sqrt(mpmath.mpf(21) / 2)) ** 2 / 3, mpmath.inf)),
    # cosh(1/2 − 2x) = −3 + √(a − 1/2): x = (1/2 − acosh(v))/2 > 0 needs 1 ≤ v < cosh(1/2), a in
    # [16.5, 17.54); the one condition, acosh(v) < 1/2 with acosh(v) real, says both
    (_COSH_ROOT, "positive",
     lambda: (mpmath.mpf(33) / 2, (3 + _COSH_HALF()) ** 2 + mpmath.mpf(1) / 2)),
])
def test_a_root_of_the_parameter_whose_conditions_hold_on_a_narrow_window(pool, case, x_domain, window):
    """Principal solutions of cosh(α·x + β) = v(a) with a root of the parameter in v, whose
    conditions hold on a window of a that falls between the points of the family's grid: they
    hold exactly there, where the solution solves the equation and lies in the domain, and the
    family's judge finds the window."""
    head, shape, pdomain, alpha, beta, s1, s2, c, k, m = case
    a, x = pool.symbol("a", domain=pdomain), pool.symbol("x", domain=x_domain)
    eq = t.cosh(alpha * x + beta) - param_radical_family.rhs(shape, s1, s2, c, k, m, a, t.sqrt)
    sols = t.solve([eq], [x])
    conditions = [param_solve_family.condition_value(text) for text in t.solve_side_conditions()]
    assert len(sols) == 1 and None not in conditions, (sols, conditions)
    with mpmath.workdps(60):
        lo, hi = window()
        near = mpmath.mpf(10) ** -6
        for av in [lo * (1 - near), lo * (1 + near), (lo + min(hi, 2 * lo)) / 2, hi * (1 - near),
                   min(hi * (1 + near), mpmath.mpf(10) ** 4)]:
            held = all(param_range_family.condition_holds_mp(cond, av) for cond in conditions)
            assert held == (lo < av < hi), (av, t.solve_side_conditions())
            if held:
                value = mp_value(sols[0][x], {"a": av})
                assert abs(mpmath.im(value)) < mpmath.mpf(10) ** -50 and (x_domain == "real" or value > 0), (av, value)
                assert abs(mp_value(eq, {"a": av, "x": value})) < mpmath.mpf(10) ** -50, av
    assert param_radical_family.judge(pool, case, x_domain) == ("right", "")


@pytest.mark.parametrize("seed", [31, 32])
def test_random_bounded_parametric_right_sides_are_answered_right_or_refused(seed):
    """f(α·x + β) = v(a) with v a rational function of a of bounded range or |a| with a ≠ 0
    (tests/param_range_family.py), over real and positive unknowns and parameters of every real
    domain: a solution solves the equation where its conditions hold, [] is true on a dense grid
    of a and at the algebraic values where v meets the end of a square's image, and no root of a
    square that exists at a sample is missing from the answer."""
    counts, details = param_range_family.run(seed, 30)
    assert details["wrong"] == [], details["wrong"][:3]
    assert counts["right"] >= 3 * counts["refused"]


F = Fraction


@pytest.mark.parametrize("case, domain, count, memberships", [
    # (α·x + β)² = v(a): the roots x = (−β ± √v)/α, whose sign (or reality) is a comparison
    # with a square root of a rational function of a.
    # (x/2 − 1)² = (3/2)(a² + 2)/(a² + 1) ∈ (3/2, 3): 2 − 2√v < 0 for every a ≠ 0; 2 + 2√v > 0
    (("sq", "(a2+2)/(a2+1)", "nonzero", F(1, 2), F(-1), F(3, 2), F(0), F(1)), "positive", 1, 0),
    # (x + 3/2)² = (a + 3/2)/(a² + 1) − 3/2 < 9/4 for a > 0: no root above 0
    (("sq", "(a+q)/(a2+1)", "positive", F(1), F(3, 2), F(1), F(-3, 2), F(3, 2)), "positive", 0, 0),
    # (−1 − 3x/2)² > 1 for x > 0, while (a − 1)/(a² + 1) ≤ (√2 − 1)/2 < 1
    (("sq", "(a+q)/(a2+1)", "positive", F(-3, 2), F(-1), F(1), F(0), F(-1)), "positive", 0, 0),
    # (x/2 + 1/2)² = −(3/2)(a − 1)²: the roots −1 ± (a − 1)·√−6 are real at a = 1 only, where
    # x = −1: none positive; the real ones kept with their conditions (met at a = 1)
    (("sq", "2a-a2", "real", F(1, 2), F(1, 2), F(3, 2), F(-3, 2), F(1)), "positive", 0, 0),
    (("sq", "2a-a2", "real", F(1, 2), F(1, 2), F(3, 2), F(-3, 2), F(1)), "real", 2, 2),
    # (3x/2)² = −3/4 − a/(a² + a + 1) ≥ 0 on [(−7 − √13)/6, (−7 + √13)/6]: the positive root
    # under its condition, the negative one dropped
    (("sq", "a/(a2+a+1)", "nonzero", F(-3, 2), F(0), F(-1), F(-3, 4), F(1)), "positive", 1, 1),
    # (x − 3)² = 3(a² + 2)/(a² + 1) + 2 ∈ (5, 8]: 3 ± √v > 0 always, no condition on the roots
    (("sq", "(a2+2)/(a2+1)", "real", F(1), F(-3), F(3), F(2), F(1)), "positive", 2, 0),
    # −2^(x/2 − 1) = −a/(a² + 1) with a, x > 0: 2^(x/2 − 1) > 1/2 = e^(−log 2) ≥ a/(a² + 1)
    (("neg2pow", "a/(a2+1)", "positive", F(1, 2), F(-1), F(-1), F(0), F(1)), "positive", 0, 0),
    # x²/4 = 1 + 2a/(a² + 1) = (a + 1)²/(a² + 1): x = ±2(a + 1)/√(a² + 1), the one positive for
    # a > −1, the other for a < −1, each under its own sign condition
    (("sq", "a/(a2+1)", "nonzero", F(1, 2), F(0), F(2), F(1), F(1)), "positive", 2, 2),
    # (x/2 + 3)² = 1/2 − |a| ≤ 1/2 with a ≠ 0: x = −6 ± √(2 − 4|a|) ≤ −6 + √2 wherever it is
    # real, never positive; over the reals both roots under the condition that they are real
    (("sq", "|a|", "nonzero", F(1, 2), F(3), F(-1), F(1, 2), F(1)), "positive", 0, 0),
    (("sq", "|a|", "nonzero", F(1, 2), F(3), F(-1), F(1, 2), F(1)), "real", 2, 2),
    # (x/2 − 3)² = 1/2 − |a|: x = 6 ± √(2 − 4|a|) > 0 wherever it is real, |a| ≤ 1/2
    (("sq", "|a|", "nonzero", F(1, 2), F(-3), F(-1), F(1, 2), F(1)), "positive", 2, 2),
])
def test_conditions_with_square_roots_of_the_parameter_are_decided(pool, case, domain, count, memberships):
    """A root whose membership in the unknown's domain compares a rational function of a with a
    square root of one is kept under its condition only when some admissible a meets it, and
    without one when every a does. The family's judge checks each answer by mathematics
    (substitution at 60+ digits where the conditions hold, existence on a dense grid of a and at
    the algebraic values where v meets an end of the image, no existing root missing); the
    number of roots and of membership conditions are those worked out by hand."""
    assert param_range_family.judge(pool, case, domain) == ("right", "")
    head, shape, pdomain, alpha, beta, s, c, q = case
    x, a = pool.symbol("x", domain=domain), pool.symbol("a", domain=pdomain)
    u = alpha * x + beta
    left = u**2 if head == "sq" else -(pool.integer(2) ** u)
    sols = t.solve([left - param_range_family.rhs(shape, s, c, q, a)], [x])
    assert len(sols) == count, sols
    conditions = t.solve_side_conditions()
    assert len([cond for cond in conditions if not cond.endswith(" ≠ 0")]) == memberships, conditions


_SQUARE_TWO_BRANCHES = ("sq", "a/(a2+1)", "nonzero", F(1, 2), F(0), F(2), F(1), F(1))


def test_square_roots_under_their_own_conditions_are_judged_one_by_one(pool, monkeypatch):
    """x²/4 = (a + 1)²/(a² + 1) over x > 0: the two roots x = ±2(a + 1)/√(a² + 1) each carry
    the condition that it is positive, and the family's judge reads each root under its own
    condition, not under both (which hold nowhere). By hand each root is positive exactly where
    its condition holds, and one of them for every a ≠ −1; answers planted wrong are caught."""
    x, a = pool.symbol("x", domain="positive"), pool.symbol("a", domain="nonzero")
    sols = t.solve([x**2 / 4 - 1 - 2 * a / (a**2 + 1)], [x])
    texts = t.solve_side_conditions()
    conditions = [param_solve_family.condition_value(text) for text in texts]
    per_solution, _ = judges.conditions_by_solution(sols, x, texts, conditions)
    rng = random.Random(5)
    with mpmath.workdps(DPS):
        for av in [mpmath.mpf(rng.uniform(-20, 20)) for _ in range(40)] + [mpmath.mpf(-1) + mpmath.mpf(10) ** -8]:
            positive = []
            for sol, conds in zip(sols, per_solution):
                value = mp_value(sol[x], {"a": av})
                assert abs(value**2 / 4 - (av + 1) ** 2 / (av**2 + 1)) < mpmath.mpf(10) ** -50
                held = all(param_range_family.condition_holds_mp(cond, av) for cond in conds)
                assert held == (value > 0), (av, value, texts)
                positive.append(held)
            assert sum(positive) == 1, av
    assert param_range_family.judge(pool, _SQUARE_TWO_BRANCHES, "positive") == ("right", "")

    r = 2 * (a + 1) * (a**2 + 1) ** pool.rational(-1, 2)
    plus, minus = f"{r} > 0", f"{-r} > 0"
    for planted in [
        ([r], [plus]),                 # the root for a < −1 lost
        ([r, -r], [plus]),             # −r claimed positive everywhere
        ([r, 2 * r], [plus, f"{2 * r} > 0"]),  # a root that does not solve the equation
        ([-r], [plus]),                # −r under the condition of r
    ]:
        _planted_solve(monkeypatch, lambda w, planted=planted: planted)
        verdict, detail = param_range_family.judge(pool, _SQUARE_TWO_BRANCHES, "positive")
        assert verdict == "wrong", (planted, detail)


def _long_constant(coefficient, n):
    """A sum of n terms c·i^j·π^e (c = coefficient(k) for the k-th term, 0 ≤ j < 4, e ∈ {0, 1}) in a
    fresh pool, with the complex symbol w, and the sum's exact value in mpmath, read from the
    rationals: i^j is 1, i, −1, −i, so the real part collects the even j and the imaginary part
    the odd ones, each a rational and a rational multiple of π."""
    pool = t.ExprPool()
    w, i, pi = pool.symbol("w", domain="complex"), pool.imaginary_unit(), pool.symbol("pi")
    terms, parts = [], [Fraction(0)] * 4  # Re rational, Re ·π, Im rational, Im ·π
    for k in range(n):
        c = coefficient(k)
        j, e = (k // 2) % 4, k % 2
        terms.append(pool.rational(c.numerator, c.denominator) * i ** j * pi ** e)
        parts[2 * (j % 2) + e] += c if j < 2 else -c
    with mpmath.workdps(DPS):
        value = mpmath.mpc(parts[0] + parts[1] * mpmath.pi, parts[2] + parts[3] * mpmath.pi)
    return w, pool.add(terms), value


# f(w) = z and the solutions w = f⁻¹(z) with what the principal branch leaves of them: log(w) = z
# is solved only for −π < Im z ≤ π, asin(w) = z only for −π/2 ≤ Re z ≤ π/2, tan(w) = z for every z
# but ±i. The cases draw z away from those edges.
_INVERTED = [
    ("asin", t.asin, lambda z: abs(mpmath.re(z)) < mpmath.pi / 2),
    ("log", t.log, lambda z: abs(mpmath.im(z)) < mpmath.pi),
    ("tan", t.tan, lambda z: True),
]


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("name,f,solvable", _INVERTED, ids=[c[0] for c in _INVERTED])
def test_transcendental_values_of_many_terms_are_read_exactly(seed, name, f, solvable):
    """The range tests read the value of the atom exactly, term by term: the solution substituted
    gives the sum back at 60 digits, and the equations that the branch leaves without a solution
    are those whose sum lies outside its range."""
    rng = random.Random(seed)
    draw = lambda k: Fraction(rng.randint(-40, 40), rng.randint(1, 40)) / 150
    w, value, z = _long_constant(draw, 1500)
    solutions = t.solve([f(w) - value], [w])
    assert len(solutions) == (1 if solvable(z) else 0), (mpmath.nstr(z, 8), solutions)
    for sol in solutions:
        with mpmath.workdps(DPS):
            back = getattr(mpmath, name)(mp_value(sol[w]))
            assert abs(back - z) < mpmath.mpf(10) ** (10 - DPS) * (1 + abs(z)), (mpmath.nstr(z, 8), back)


@pytest.mark.serial
def test_transcendental_values_of_many_terms_stop_at_the_wall_budget():
    """Solving with a constant of 30 000 terms, whose split into real and imaginary parts the
    range tests read, stops within twice the budget and 100 ms: under the short budget in the
    first reading of the equation, under the longer one in that split. One constant serves every
    equation; a call that answers first runs again with the constant made anew."""
    def constant():
        w, value, _ = _long_constant(lambda k: Fraction(k + 1, k + 2), 30000)
        return w, value

    w, value = constant()
    for name, f, _ in _INVERTED:
        def make(f=f):
            w, value = constant()
            eq = f(w) - value
            return lambda: t.solve([eq], [w])
        eq = f(w) - value
        for budget_ms in (50, 250):
            budgets.assert_stops(lambda: t.solve([eq], [w]), budget_ms, remake=make)


def zeros_in_disguise(pool, a):
    one = pool.integer(1)
    return [
        t.sin(2 * a) - 2 * t.sin(a) * t.cos(a),
        t.sin(a) ** 2 + t.cos(a) ** 2 - 1,
        t.exp(2 * a) - t.exp(a) ** 2,
        t.cosh(a) ** 2 - t.sinh(a) ** 2 - 1,
        t.exp(a) * t.exp(-a) - 1,
        t.sin(2 * one) - 2 * t.sin(one) * t.cos(one),
    ]


def transcendental_shapes(x, c, slope):
    """Equations whose closed form divides by c (the coefficient of the atom) and by the slope of
    its argument."""
    arg = slope * x + 1
    return [c * t.sin(arg) - Fraction(1, 3), c * t.cos(arg) + Fraction(1, 2), c * t.tan(arg) - 2,
            c * arg * t.exp(arg) - 1]


def test_transcendental_closed_forms_never_divide_by_a_zero_in_disguise(pool):
    """A coefficient or a slope that is 0 for every value of the parameter (written so that no
    literal zero shows) leaves an equation without the atom: no closed form may divide by it."""
    x, a = pool.symbol("x", domain="complex"), pool.symbol("a")
    rng = random.Random(20261215)
    zs = zeros_in_disguise(pool, a)
    cases = [eq for z in zs for eq in transcendental_shapes(x, z, pool.integer(rng.choice([1, 2, -1])))]
    cases += [eq for z in zs for eq in transcendental_shapes(x, pool.integer(rng.choice([1, 3])), z)]
    cases += [t.exp(z * x + 1) - 2 for z in zs] + [t.log(z * x + 1) - 1 for z in zs]
    # an equation that itself divides by the zero is undefined everywhere
    cases += [t.sin(x) - 1 / z for z in zs] + [x * t.exp(x) - 1 / z for z in zs]
    cases += [t.sin(x + 1 / z) - Fraction(1, 2) for z in zs] + [t.tan(x) - 1 / (a - a)]
    for eq in cases:
        with pytest.raises(t.SolverError) as info:
            t.solve([eq], [x])
        # the refusal says why: the division, or the equation undefined everywhere
        text = str(info.value)
        assert "would divide by" in text or "undefined everywhere" in text, (eq, text)


def test_transcendental_closed_forms_state_the_divisors_that_may_vanish(pool):
    """A divisor that is a parameter polynomial becomes the side condition; a positive one needs
    none. Each solution satisfies its equation at random parameter values that keep the
    conditions, and each condition is the divisor up to a constant factor."""
    x, a = pool.symbol("x", domain="complex"), pool.symbol("a")
    p = pool.symbol("p", domain="positive")
    rng = random.Random(5)
    for divisor, slope in [(a, 1), (2 * a - 1, 1), (1, a + 1), (a * a + a, 2), (p, 1), (p + 1, p)]:
        for eq in transcendental_shapes(x, divisor * pool.integer(1), slope * pool.integer(1)):
            [sol] = t.solve([eq], [x])
            conditions = t.solve_side_conditions()
            ne = [sym(c[: -len(" ≠ 0")], {"a": sympy.Symbol("a"), "p": sympy.Symbol("p")}) for c in conditions]
            stated = [sym(d, {"a": sympy.Symbol("a"), "p": sympy.Symbol("p")})
                      for d in (divisor, slope) if "a" in str(d)]
            # the conditions are the divisors that may vanish, each up to a constant factor
            assert len(ne) == len(stated), (eq, conditions)
            for d in stated:
                assert any(sympy.cancel(d / c).is_number for c in ne), (eq, conditions)
            check_at_random_parameters(eq, sol, x, rng)
    # a divisor of the equation that reaches the solution is stated too
    for eq, divisor in [(t.tan(x) - 1 / a, a), (t.sin(x) - 1 / (a + 2), a + 2),
                        (x * t.exp(x) - p / (a * a - 1), a * a - 1)]:
        [sol] = t.solve([eq], [x])
        [condition] = t.solve_side_conditions()
        names = {"a": sympy.Symbol("a")}
        assert sympy.cancel(sym(divisor, names) / sym(condition[: -len(" ≠ 0")], names)).is_number, (eq, condition)
        check_at_random_parameters(eq, sol, x, rng)


def check_at_random_parameters(eq, sol, x, rng):
    with mpmath.workdps(DPS):
        for _ in range(3):
            # a/7 with a prime to 7 keeps every divisor here away from 0
            env = {"a": mpmath.mpf(rng.choice([2, 3, 5, 9, 11, 20, 38])) / 7 * rng.choice([1, -1]),
                   "p": mpmath.mpf(rng.randint(1, 40)) / 7}
            env["x"] = mp_value(sol[x], env)
            assert abs(mp_value(eq, env)) < mpmath.mpf(10) ** -45, (eq, sol)


# ---------------------------------------------------------------- solve_numerical


def real_roots_mp(equations, variables, start):
    """The root near `start` by mpmath's Newton iteration at 60 digits."""
    names = [v.node()[1] for v in variables]

    def f(*args):
        env = dict(zip(names, args))
        return [mp_value(e, env) for e in equations]

    with mpmath.workdps(DPS):
        r = mpmath.findroot(f, [mpmath.mpf(c) for c in start])
        return [r[i] for i in range(len(variables))] if isinstance(r, mpmath.matrix) else [r]


def homotopy_cases(x, y, z):
    return [
        ([x**2 - 1], [x], 2, 2),
        ([x**2 + 1], [x], 0, 2),
        ([x**2 - 1, y**2 - 4], [x, y], 4, 4),
        ([x * y**2 - 1, x**2 * y - 1], [x, y], 1, 9),
        ([x**2 + y**2 - 4, x**2 - y - 1], [x, y], 2, 4),
        ([(x - 1) * (x - 2) * (x - 3), (y - 1) * (y + 1)], [x, y], 6, 6),
        ([x**2 + y**2 + z**2 - 1, x - y, z - x * y], [x, y, z], 2, 4),
        # katsura-3
        ([x + 2 * y + 2 * z - 1, x**2 + 2 * y**2 + 2 * z**2 - x, 2 * x * y + 2 * y * z - y], [x, y, z], 4, 4),
    ]


def test_homotopy_solutions_are_real_roots_held_by_their_enclosures(pool):
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    for equations, variables, count, bezout in homotopy_cases(x, y, z):
        sols = t.solve_numerical(equations, variables)
        assert len(sols) == count <= bezout, (equations, sols)
        coords = [s.coordinates for s in sols]
        assert coords == sorted(coords)
        for s in sols:
            assert s.max_residual < 1e-10
            assert s.smale_certified and s.smale_alpha < 0.125
            root = real_roots_mp(equations, variables, s.coordinates)
            for r, ball in zip(root, s.enclosures()):
                assert mpmath.mpf(ball.lo) <= r <= mpmath.mpf(ball.hi)
                assert ball.rad <= max(1e-12, 1e-9)
            assert list(s.to_dict()) == variables


def test_homotopy_edge_cases_and_records(pool, xy):
    x, y = xy
    [a, b] = t.solve_numerical([x**2 - 1], [x])
    assert (a.coordinates, b.coordinates) == ([-1.0], [1.0])
    assert (a.max_residual, a.smale_alpha, a.smale_certified) == (0.0, 0.0, True)
    assert repr(a) == "CertifiedSolution(residual=0.0, certified=true)"
    assert a.enclosures()[0].rad == pytest.approx(1e-12)
    # paths that end at a double root arrive off the real line; the root comes from the exact
    # route, its enclosure proved though the alpha test has nothing to hold on to
    [zero] = t.solve_numerical([x**2], [x])
    assert zero.coordinates == [0.0]
    assert (zero.smale_alpha, zero.smale_certified, zero.enclosures_certified) == (None, False, True)
    assert zero.enclosures()[0].lo <= 0 <= zero.enclosures()[0].hi
    assert a.enclosures_certified
    # solve with method="homotopy" gives float dicts in the same order
    assert t.solve([x**2 - 1, y**2 - 4], [x, y], method="homotopy", numeric=False) == [
        {x: -1.0, y: -2.0}, {x: -1.0, y: 2.0}, {x: 1.0, y: -2.0}, {x: 1.0, y: 2.0}]


def sympy_real_solutions(equations, variables):
    """The real solutions of a zero-dimensional system by SymPy's exact solver, as mpmath tuples."""
    names = {str(v): sympy.Symbol(str(v)) for v in variables}
    polys = [sympy.sympify(str(e).replace("^", "**"), locals=names) for e in equations]
    out = []
    with mpmath.workdps(DPS):
        for sol in sympy.solve(polys, [names[str(v)] for v in variables], dict=True, check=False, simplify=False):
            point = [sympy.N(sol[names[str(v)]], DPS) for v in variables]
            if all(abs(sympy.im(c)) < 1e-40 for c in point):
                out.append(tuple(mpmath.mpf(str(sympy.re(c))) for c in point))
    return out


def assert_solutions_are_the_roots(sols, roots):
    """One returned solution per root, each root inside the enclosures of its solution."""
    assert len(sols) == len(roots), ([s.coordinates for s in sols], roots)
    for root in roots:
        held = [s for s in sols if all(mpmath.mpf(b.lo) <= r <= mpmath.mpf(b.hi) for r, b in zip(root, s.enclosures()))]
        assert len(held) == 1, ([s.coordinates for s in sols], root)
        assert held[0].smale_certified


def zero_coordinate_cases(x, y, z):
    # regular solutions with a zero coordinate: (1, 0) of the first, (0, 0) and (−4/9, 2/3) of
    # the second, and so on
    return [
        ([x - 1, y * (y - 1)], [x, y]),
        ([3 * x + 2 * y, 3 * y**2 - 2 * y], [x, y]),
        ([x * y + 2 * y, x**2 - 2 * y - 1], [x, y]),
        ([3 * y**2 + 3 * y, 2 * x * y + 3 * x - 3], [x, y]),
        ([x**2 - 2 * y**2 + 1, x**2 - x * y], [x, y]),
        ([x * (y - 2), y * (x - 3)], [x, y]),
        ([x**2 + x * y + 3 * x, x**2 - 2 * x - y**2 + 3], [x, y]),
        ([x - y, y * z, z - x + 1], [x, y, z]),
        ([x * y - z, y**2 - y, z + x - 2], [x, y, z]),
    ]


def test_regular_solutions_with_a_zero_coordinate_are_found(pool):
    # A start system whose count covers only the solutions with non-zero coordinates (the mixed
    # area of supports without the origin) loses the solutions on the coordinate axes.
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    for equations, variables in zero_coordinate_cases(x, y, z):
        roots = sympy_real_solutions(equations, variables)
        assert any(0 in r for r in roots)
        sols = t.solve_numerical(equations, variables)
        assert_solutions_are_the_roots(sols, roots)
        assert [s.coordinates for s in sols] == sorted(s.coordinates for s in sols)


def test_sparse_systems_whose_cells_miss_roots_keep_them(pool):
    # The cells of x³-type supports reach one root of three here; the total-degree start then
    # decides. The second system is answered from its cells.
    x, y = pool.symbol("x"), pool.symbol("y")
    for equations in ([-(x**3) + 3 * x + 1, 3 * x**3 + x**2 * y + 3], [x * y**2 - 1, x**2 * y - 1]):
        assert_solutions_are_the_roots(t.solve_numerical(equations, [x, y]), sympy_real_solutions(equations, [x, y]))


def test_random_systems_lose_no_real_solution(pool):
    # Random sparse systems of two equations of degree at most 2 with coefficients in ±1..3, many
    # without a constant term: every real solution SymPy finds is a solution, positive-dimensional
    # systems are refused and inconsistent ones have no solution.
    import random
    rng = random.Random(20240611)
    x, y = pool.symbol("x"), pool.symbol("y")
    sx, sy = sympy.symbols("x y")
    seen = {"finite": 0, "positive-dimensional": 0, "inconsistent": 0}
    while sum(seen.values()) < 60:
        polys = []
        for _ in range(2):
            terms = set()
            while len(terms) < rng.randint(2, 3):
                i = rng.randint(0, 2)
                terms.add((i, rng.randint(0, 2 - i)))
            polys.append([(rng.choice([-3, -2, -1, 1, 2, 3]), i, j) for i, j in sorted(terms)])
        equations = [sum(c * x**i * y**j for c, i, j in p) for p in polys]
        basis = sympy.groebner([sum(c * sx**i * sy**j for c, i, j in p) for p in polys], sx, sy, order="grevlex")
        if list(basis.exprs) == [1]:
            seen["inconsistent"] += 1
            assert t.solve_numerical(equations, [x, y]) == []
        elif not basis.is_zero_dimensional:
            seen["positive-dimensional"] += 1
            with pytest.raises(t.HomotopyError) as info:
                t.solve_numerical(equations, [x, y])
            assert info.value.code == "E-HOMOTOPY-005"
        else:
            seen["finite"] += 1
            jac = sympy.Matrix([sum(c * sx**i * sy**j for c, i, j in p) for p in polys]).jacobian([sx, sy])
            roots = [r for r in sympy_real_solutions(equations, [x, y])
                     if abs(jac.subs({sx: r[0], sy: r[1]}).det()) > 1e-30]
            sols = t.solve_numerical(equations, [x, y])
            for root in roots:  # regular roots; a multiple root may be missed
                assert any(all(mpmath.mpf(b.lo) <= r <= mpmath.mpf(b.hi) for r, b in zip(root, s.enclosures()))
                           for s in sols), (equations, root, [s.coordinates for s in sols])
            for s in sols:
                assert s.max_residual < 1e-10
    assert all(seen.values()), seen


def positive_dimensional_cases(pool, x, y, z):
    return [
        ([x**2 + y**2 - 1] * 2, [x, y]),
        ([x, x], [x, y]),
        ([x * (y - 1), x * (y - 1) ** 2], [x, y]),
        ([(x - 1) * (y - 2), (x - 1) * (y + 3)], [x, y]),
        ([x * (x - 1), x * y * (x - 1)], [x, y]),
        ([x - y, y - z, z - x], [x, y, z]),
        ([x * y - z, x * y - z, x + y + z - 1], [x, y, z]),
        ([pool.integer(0)], [x]),
    ]


def test_positive_dimensional_systems_are_refused(pool):
    # A curve of solutions is no finite list: an empty or partial list would read as "these are
    # all the real solutions".
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    for equations, variables in positive_dimensional_cases(pool, x, y, z):
        for call in (lambda: t.solve_numerical(equations, variables),
                     lambda: t.solve(equations, variables, method="homotopy")):
            with pytest.raises(t.HomotopyError) as info:
                call()
            assert info.value.code == "E-HOMOTOPY-005", equations
            assert str(info.value).startswith("[E-HOMOTOPY-005] the solutions of the system are not isolated")
            assert info.value.remediation.startswith("add equations that cut the solution set down")


def test_inconsistent_systems_have_no_solution(pool, xy):
    x, y = xy
    for equations, variables in [
        ([x - 1, x - 2], [x, y]),
        ([x**2 - 3 * y - 3, -(x**2) + 3 * y], [x, y]),
        ([x * y - 2 * y - 2, 2 * y**2], [x, y]),
        ([pool.integer(3)], [x]),
    ]:
        assert t.solve_numerical(equations, variables) == []


def assert_exact_route_solutions(equations, variables, sols):
    """The solutions of a system with a singular solution: one per real root that SymPy's exact
    solver finds, each root inside the proved enclosures of exactly one solution, and every
    equation substituted in interval arithmetic over the enclosures taking a range that holds 0."""
    roots = sympy_real_solutions(equations, variables)
    assert len(sols) == len(roots), (equations, [s.coordinates for s in sols], roots)
    for root in roots:
        held = [s for s in sols if all(mpmath.mpf(b.lo) <= r <= mpmath.mpf(b.hi) for r, b in zip(root, s.enclosures()))]
        assert len(held) == 1, (equations, [s.coordinates for s in sols], root)
    names = {str(v): sympy.Symbol(str(v)) for v in variables}
    polys = [sympy.Poly(sympy.sympify(str(e).replace("^", "**"), locals=names), *names.values()) for e in equations]
    iv = mpmath.iv
    for s in sols:
        assert s.enclosures_certified
        assert all(b.rad < 1e-30 for b in s.enclosures())
        box = [iv.mpf([b.lo, b.hi]) for b in s.enclosures()]
        for p in polys:
            value = iv.mpf(0)
            for monomial, c in p.terms():
                term = iv.mpf(int(c.p)) / int(c.q)
                for b, k in zip(box, monomial):
                    term *= b ** int(k)
                value += term
            assert 0 in value, (p, s.coordinates)
        assert s.max_residual < 1e-10
    assert [s.coordinates for s in sols] == sorted(s.coordinates for s in sols)
    return sols


def singular_cases(x, y, z):
    # systems with a multiple solution: the regular roots continuation finds fall short of the
    # solutions counted with multiplicity
    return [
        ([x**2], [x]),
        ([x**2, y - 1], [x, y]),
        ([(x - 1) ** 2, y], [x, y]),
        ([x * y, 2 * x + 2 * y**2], [x, y]),
        ([(x - 1) ** 2 * (x + 2), (y - 3) ** 3], [x, y]),
        ([x**2 - y**3, x - y**2], [x, y]),
        ([(x**2 - 2) ** 2, y - x], [x, y]),
        ([(x**2 + y**2 - 1) ** 2, x - y], [x, y]),
        ([(x * y - 1) ** 2, (x + y - 2) * (x - y)], [x, y]),
        ([y - x**2, y], [x, y]),
        ([(x - 1) ** 3 * (x + 1) ** 2 * (x - 3), (y - x) ** 2 * (y + 2)], [x, y]),
        ([x**3 - y * z, y**3 - x * z, z**3 - x * y], [x, y, z]),
        ([(x - 1) ** 2, (y - 2) ** 2, (z - 3) ** 2 * (z + 1)], [x, y, z]),
        ([x**5, y**5, z**5], [x, y, z]),
        # grids of double points: no single coordinate tells the points apart
        ([(x**2 - x) ** 2, y**2 - y], [x, y]),
        ([(x**2 - 1) ** 2, (y**2 - 1) * (y - x), (z**2 - 4) ** 2], [x, y, z]),
        # only non-real solutions, multiple ones among them
        ([(x**2 + 1) ** 2], [x]),
        ([(x**2 + 1) ** 2, y - x], [x, y]),
        ([(x**2 + y**2 + 1) ** 2, x - y], [x, y]),
    ]


def test_singular_solutions_are_found_and_enclosed(pool):
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")
    for equations, variables in singular_cases(x, y, z):
        sols = assert_exact_route_solutions(equations, variables, t.solve_numerical(equations, variables))
        # solve's continuation road answers the same points
        assert t.solve(equations, variables, method="homotopy") == [s.to_dict() for s in sols]


def test_the_exact_route_keeps_regular_roots_certified(pool):
    # (1, 1) of x² = y³, x = y² is regular and passes the alpha test; (0, 0) is singular
    x, y = pool.symbol("x"), pool.symbol("y")
    [origin, one] = t.solve_numerical([x**2 - y**3, x - y**2], [x, y])
    assert origin.coordinates == [0.0, 0.0] and not origin.smale_certified and origin.enclosures_certified
    assert one.coordinates == [1.0, 1.0] and one.smale_certified and one.smale_alpha < 0.125
    # the domain of an unknown still decides: x > 0 keeps only the roots with a positive x
    xp = pool.symbol("x", domain="positive")
    sols = t.solve_numerical([(xp - 1) ** 2 * (xp + 2), (y - 3) ** 3], [xp, y])
    assert [s.coordinates for s in sols] == [[1.0, 3.0]]


@pytest.mark.parametrize("prec", [2, 53, 4000])
def test_exact_enclosures_at_every_precision(pool, prec):
    # double roots ±√2 and the simple root 3: each held by its ball at the requested precision
    x = pool.symbol("x")
    sols = t.solve_numerical([(x**2 - 2) ** 2 * (x - 3)], [x], certify_prec_bits=prec)
    with mpmath.workdps(DPS):
        roots = [-mpmath.sqrt(2), mpmath.sqrt(2), mpmath.mpf(3)]
        assert len(sols) == 3
        for s, r in zip(sols, roots):
            [ball] = s.enclosures()
            assert s.enclosures_certified and mpmath.mpf(ball.lo) <= r <= mpmath.mpf(ball.hi)
            assert ball.rad <= max(8 * abs(r) * mpmath.mpf(2) ** -prec, mpmath.mpf(2) ** -1000)


def forced_multiple_root_systems(seed, count):
    """Random systems in two or three unknowns with a multiple root forced in: squared linear
    factors (x − a)², a parabola touching a line, products of such factors."""
    import random
    rng = random.Random(seed)
    sx, sy, sz = sympy.symbols("x y z")
    small = lambda: rng.choice([-3, -2, -1, 1, 2, 3])
    value = lambda: rng.randint(-3, 3)
    out = []
    for k in range(count):
        a, b, c, d = value(), value(), value(), value()
        shape = k % 5
        if shape == 0:
            polys = [(sx - a) ** 2 * (sx - c), (sy - b) ** rng.randint(2, 3) * (small() * sx + small() * sy - d)]
        elif shape == 1:
            polys = [sy - (sx - a) ** 2 - b, (sy - b) * (sx - c)]
        elif shape == 2:
            polys = [(small() * sx + small() * sy - d) ** 2 * (sx - a), (sx - sy - b) ** 2 + (sx - c) * small()]
        elif shape == 3:
            polys = [(sx - a) * (sy - b), (sx - a) ** 2 * (sy - c) + (sy - b) ** 2 * small()]
        else:
            polys = [(sx - a) ** 2, (sy - sx) * (sy - b), (sz - sy) ** 2 * (sz + c)]
        out.append(([sympy.expand(p) for p in polys], [sx, sy, sz][: len(polys)]))
    return out


@pytest.mark.parametrize("system", forced_multiple_root_systems(20251215, 20), ids=lambda s: str(s[0]))
def test_random_systems_with_multiple_roots(pool, system):
    polys, unknowns = system
    variables = [pool.symbol(str(v)) for v in unknowns]
    equations = [sum(int(c) * math.prod(w ** int(e) for w, e in zip(variables, m))
                     for m, c in sympy.Poly(p, *unknowns).terms()) for p in polys]
    basis = sympy.groebner(polys, *unknowns, order="grevlex")
    if list(basis.exprs) == [1]:
        assert t.solve_numerical(equations, variables) == []
    elif not basis.is_zero_dimensional:
        with pytest.raises(t.HomotopyError) as info:
            t.solve_numerical(equations, variables)
        assert info.value.code == "E-HOMOTOPY-005"
    else:
        assert_exact_route_solutions(equations, variables, t.solve_numerical(equations, variables))


def test_numerical_solutions_lie_in_the_domains(pool):
    xp, xi = pool.symbol("x", domain="positive"), pool.symbol("x", domain="integer")
    y = pool.symbol("y")
    for equations, variables, roots in [
        ([(xp**2 - 1) * (xp - 2)], [xp], [(1,), (2,)]),
        ([(2 * xi - 1) * (xi - 3) * (xi + 1)], [xi], [(-1,), (3,)]),
        ([xp**2 - y**2 - 3, xp * y - 2], [xp, y], [(2, 1)]),
    ]:
        sols = t.solve_numerical(equations, variables)
        assert_solutions_are_the_roots(sols, [tuple(map(mpmath.mpf, r)) for r in roots])
    # the fallback of solve to continuation keeps the domain too
    for kw in ({"numeric": True}, {"method": "homotopy"}):
        sols = t.solve([(xp**2 - 1) * (xp - 2)], [xp], **kw)
        assert [s[xp] for s in sols] == pytest.approx([1.0, 2.0], abs=1e-12)


def test_homotopy_options_and_errors(pool, xy):
    x, y = xy
    z = pool.symbol("z")
    big = [x**28 - 1, y**28 - 1, z**28 - 1]
    with pytest.raises(t.HomotopyError) as info:
        t.solve_numerical(big, [x, y, z])
    assert info.value.code == "E-HOMOTOPY-002"
    assert str(info.value).startswith("[E-HOMOTOPY-002] Bézout path budget 21952 exceeds HomotopyOpts::max_bezout_paths")
    assert info.value.remediation == "raise HomotopyOpts::max_bezout_paths or switch to polyhedral continuation"
    with pytest.raises(t.HomotopyError):
        t.solve_numerical([x**2 - 1, y**2 - 1], [x, y], max_bezout_paths=3)
    assert len(t.solve_numerical([x**2 - 1, y**2 - 1], [x, y], max_bezout_paths=4)) == 4
    assert len(t.solve_numerical([x**2 - 1], [x], max_bezout_paths=None, certify_prec_bits=None)) == 2
    with pytest.raises(t.HomotopyError):
        t.solve_numerical([x - 1], [x], max_bezout_paths=0)
    for bad in (0, 1):
        with pytest.raises(ValueError, match="certify_prec_bits must be between 2 and 16777216 bits"):
            t.solve_numerical([x - 1], [x], certify_prec_bits=bad)
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
            t.solve_numerical([x - 1], [x], certify_prec_bits=bad)
    with pytest.raises(TypeError):
        t.solve_numerical([x - 1], [x], certify_prec_bits=2.5)
    with pytest.raises(ValueError, match="^solve_numerical requires at least one equation and one variable$"):
        t.solve_numerical([], [x])
    with pytest.raises(t.SolverError) as info:
        t.solve_numerical([x - 1, y], [x])
    assert info.value.code == "E-SOLVE-003"
    # a tiny precision is refused by the certificate, not wrongly certified
    [s] = t.solve_numerical([3 * x - 1], [x], certify_prec_bits=2)
    r = Fraction(1, 3)
    ball = s.enclosures()[0]
    assert not s.smale_certified or (ball.lo <= r <= ball.hi)


# ---------------------------------------------------------------- triangularize


def ideal_contains(polys, variables, p):
    basis = t.GroebnerBasis.compute(polys, variables, "lex")
    return basis.contains(p)


def test_regular_chains_against_their_ideal(pool, xy):
    x, y = xy
    cases = [
        ([x**2 - 1], [x]),
        ([(x - 1) ** 2], [x]),
        ([y**2 - 2], [x, y]),
        ([x * y - 1, y**2 - 1], [x, y]),
        ([x**2 + y**2 - 5, x - y - 1], [x, y]),
    ]
    for equations, variables in cases:
        chains = t.triangularize(equations, variables)
        assert chains
        for c in chains:
            assert len(c) == len(c.polys())
            assert c.n_vars == len(variables)
            assert c.variables() == variables
            exprs = c.to_exprs()
            # every chain's variety lies in the input variety: the input is in the chain's ideal
            for e in equations:
                assert ideal_contains(exprs, variables, e)
        # the chains cover the input variety: every point of a zero-dimensional system lies on one
        if len(equations) == len(variables):
            for sol in t.solve(equations, variables, numeric=True):
                env = {v.node()[1]: mpmath.mpf(sol[v]) for v in variables}
                assert any(all(abs(mp_value(p, env)) < 1e-9 for p in c.to_exprs()) for c in chains)
    assert len(t.triangularize([x**2 - 1], [x])) == 2
    assert len(t.triangularize([(x - 1) ** 2], [x])) == 1
    assert repr(t.triangularize([x * y - 1, y**2 - 1], [x, y])[0]) == "RegularChain(n_vars=2, n_polys=2)"
    assert t.triangularize([x - 1, x - 2], [x]) == []


def test_triangularize_refuses_an_under_determined_chain(pool, xy):
    x, y = xy
    with pytest.raises(t.SolverError) as info:
        t.triangularize([x * y, x**2], [x, y])
    assert info.value.code == "E-SOLVE-004"
    assert str(info.value).startswith(
        "[E-SOLVE-004] triangularize: the 2 lex basis generators do not extract to a triangular set — the "
        "1-polynomial chain does not generate an ideal containing them")
    assert info.value.remediation.startswith("this ideal needs a splitting triangular decomposition")
    with pytest.raises(t.SolverError) as info:
        t.triangularize([t.sin(x)], [x])
    assert info.value.code == "E-SOLVE-001"
    with pytest.raises(ValueError, match="^triangularize requires at least one equation and one variable$"):
        t.triangularize([x], [])


# ---------------------------------------------------------------- diophantine


def brute(f, bound):
    return {(a, b) for a in range(-bound, bound + 1) for b in range(-bound, bound + 1) if f(a, b) == 0}


def ints(exprs):
    return [int(e.node()[1]) for e in exprs]


def test_linear_families_against_brute_force(pool, xy):
    x, y = xy
    cases = [(x + 2 * y - 5, lambda a, b: a + 2 * b - 5), (x - y - 1, lambda a, b: a - b - 1),
             (-2 * x + 4, lambda a, b: -2 * a + 4), (6 * x + 10 * y - 4, lambda a, b: 6 * a + 10 * b - 4),
             (3 * y - 7 * x + 1, lambda a, b: 3 * b - 7 * a + 1)]
    for eq, f in cases:
        sol = t.diophantine(eq, [x, y])
        assert sol.kind == "parametric_linear" and sol.points is None and sol.fundamental is None
        param = sol.parameter
        assert param.node()[1] == "_t"
        hit = set()
        with mpmath.workdps(30):
            for k in range(-60, 61):
                px, py = (int(mp_value(e, {"_t": mpmath.mpf(k)})) for e in sol.parametric)
                assert f(px, py) == 0
                hit.add((px, py))
        assert brute(f, 12) <= hit
    sol = t.diophantine(x + 2 * y - 5, [x, y])
    with mpmath.workdps(30):
        assert [int(mp_value(e, {"_t": 0})) for e in sol.parametric] == [5, 0]
    assert t.diophantine(2 * x + 4 * y - 3, [x, y]).kind == "no_solution"
    assert repr(t.diophantine(2 * x + 4 * y - 3, [x, y])) == 'DiophantineSolution(kind="no_solution")'


def test_sums_of_two_squares_list_every_point(pool, xy):
    x, y = xy
    for n in (0, 1, 2, 4, 5, 9, 10, 25, 50, 65, 325, 1105, 3, 7, 21, 99):
        sol = t.diophantine(x**2 + y**2 - n, [x, y])
        expected = sorted(brute(lambda a, b: a * a + b * b - n, 40))
        if not expected:
            assert sol.kind == "no_solution"
            continue
        assert sol.kind == "finite"
        assert [tuple(ints(p)) for p in sol.points] == expected
    assert len(t.diophantine(x**2 + y**2 - 25, [x, y]).points) == 12
    assert len(t.diophantine(2 * x**2 + 2 * y**2 - 50, [x, y]).points) == 12
    assert len(t.diophantine(-x**2 - y**2 + 25, [x, y]).points) == 12
    assert t.diophantine(2 * x**2 + 2 * y**2 - 3, [x, y]).kind == "no_solution"
    assert repr(t.diophantine(x**2 + y**2 - 25, [x, y])) == 'DiophantineSolution(kind="finite")'
    assert isinstance(t.diophantine(x**2 + y**2 - 25, [x, y]).points[0], list)


def test_sums_of_two_squares_up_to_ten_to_the_thirty(pool, xy):
    x, y = xy
    import sympy
    for n in (10**30, 2**20 * 5**6 * 13**3 * 29, 10**30 + 1, 3 * 10**29):
        f = sympy.factorint(n)
        if any(p % 4 == 3 and k % 2 for p, k in f.items()):
            r2 = 0
        else:
            r2 = 4
            for p, k in f.items():
                if p % 4 == 1:
                    r2 *= k + 1
        sol = t.diophantine(x**2 + y**2 - n, [x, y])
        pts = [] if sol.kind == "no_solution" else [tuple(ints(p)) for p in sol.points]
        assert len(pts) == r2 and len(set(pts)) == r2
        assert all(a * a + b * b == n for a, b in pts)
        assert pts == sorted(pts)


def pell_min(d, n, bound=2000, start=0):
    """The solution of x² − d·y² = n with the smallest y ≥ start (x ≥ 0), by brute force."""
    for yy in range(start, bound):
        v = n + d * yy * yy
        r = math.isqrt(v) if v >= 0 else -1
        if r >= 0 and r * r == v:
            return r, yy
    return None


def test_pell_equations(pool, xy):
    x, y = xy
    for d in (2, 3, 7, 13, 61, 109, 181, 661):
        sol = t.diophantine(x**2 - d * y**2 - 1, [x, y])
        assert sol.kind == "pell_fundamental" and int(sol.pell_d.node()[1]) == d
        a, b = ints(sol.fundamental)
        assert a * a - d * b * b == 1 and b > 0
        if d <= 13:
            assert (a, b) == pell_min(d, 1, 1000, start=1)
    assert ints(t.diophantine(x**2 - 13 * y**2 - 1, [x, y]).fundamental) == [649, 180]
    # the pairs follow the order of vars
    assert ints(t.diophantine(-2 * x**2 + y**2 - 1, [x, y]).fundamental) == [2, 3]
    for eq, d, n in ((x**2 - 2 * y**2 - 7, 2, 7), (x**2 - 2 * y**2 + 1, 2, -1), (x**2 - 5 * y**2 - 4, 5, 4),
                     (x**2 - 61 * y**2 + 3, 61, -3)):
        sol = t.diophantine(eq, [x, y])
        if pell_min(d, n) is None and sol.kind != "pell_generalized":
            continue
        assert sol.kind == "pell_generalized"
        assert (int(sol.pell_d.node()[1]), int(sol.pell_n.node()[1])) == (d, n)
        p, q = ints(sol.pell_particular)
        u, v = ints(sol.pell_unit)
        assert p * p - d * q * q == n and u * u - d * v * v == 1
    sol = t.diophantine(x**2 - 2 * y**2 - 7, [x, y])
    assert ints(sol.pell_particular) == [3, 1] and ints(sol.pell_unit) == [3, 2]
    sol = t.diophantine(-7 * x**2 + y**2 - 2, [x, y])  # y² − 7x² = 2: (x, y) = (1, 3)
    assert sol.kind == "pell_generalized" and ints(sol.pell_particular) == [1, 3]


def test_no_integer_solution_is_a_proof(pool, xy):
    x, y = xy
    # x² − 3y² = 2: Nagell's bound for D = 3, N = 2 is 0, and y = 0 gives no square.
    with pytest.raises(t.DiophantineError) as info:
        t.diophantine(x**2 - 3 * y**2 - 2, [x, y])
    assert info.value.code == "E-DIOPH-004"
    assert str(info.value) == ("[E-DIOPH-004] diophantine: no integer solution\nRemediation: check divisibility "
                               "for linear equations; for quadratics verify solvability over ℤ")
    # x² − 661y² = 2 has no solution (2 is not a square mod 661), but the bound passes 2,000,000:
    # the search limit is reported, not a proof.
    with pytest.raises(t.DiophantineError) as info:
        t.diophantine(x**2 - 661 * y**2 - 2, [x, y])
    assert info.value.code == "E-DIOPH-003"
    assert "search limit" in str(info.value)


def test_diophantine_refusals(pool, xy):
    x, y = xy
    z = pool.symbol("z")
    refusals = [
        (x**3 + y, "E-DIOPH-003", "diophantine: unsupported: degree > 2 is not supported"),
        (x / 2 + y - 1, "E-DIOPH-002", "diophantine: coefficients must be rational integers"),
        (x**2 + x * y + y**2 - 1, "E-DIOPH-003", "diophantine: unsupported: quadratic with linear or xy terms is not implemented"),
        (x**2 + y - 1, "E-DIOPH-003", "diophantine: unsupported: quadratic with linear or xy terms is not implemented"),
        (x**2 - 1, "E-DIOPH-003", "diophantine: unsupported: unrecognized binary quadratic shape"),
        (x**2 + 2 * y**2 - 3, "E-DIOPH-003",
         "diophantine: unsupported: x² and y² must have equal coefficients for the ellipse case"),
        (x**2 - 4 * y**2 - 5, "E-DIOPH-003", "diophantine: unsupported: no fundamental unit (D may be a perfect square)"),
        (2 * x**2 - 3 * y**2 - 5, "E-DIOPH-003", "diophantine: unsupported: Pell-type equation must reduce to "
                                                  "x² - D·y² = N (leading x² coefficient 1 after gcd)"),
        (x + z, "E-DIOPH-001", "diophantine: not a polynomial: free symbol 'z' not in variable list"),
        (x - x, "E-DIOPH-003", "diophantine: unsupported: the equation is identically zero: every integer pair solves it"),
    ]
    for eq, code, message in refusals:
        with pytest.raises(t.DiophantineError) as info:
            t.diophantine(eq, [x, y])
        assert info.value.code == code
        assert str(info.value).split("\nRemediation: ")[0] == f"[{code}] {message}"
    with pytest.raises(t.DiophantineError) as info:
        t.diophantine(x * y, [x, y])
    assert info.value.remediation == (
        "supported: linear two-variable, x²+y²=n, x²−D·y²=N (no xy term); huge integers may need a smaller instance")
    assert t.diophantine(x - x + 5, [x, y]).kind == "no_solution"
    assert t.diophantine(2 * x**2 - 4 * y**2 - 1, [x, y]).kind == "no_solution"
    for vs in ([x], [x, y, z], []):
        with pytest.raises(ValueError, match="^diophantine requires exactly two Expr variables$"):
            t.diophantine(x, vs)
    with pytest.raises(t.PoolError):
        t.diophantine(x, [t.ExprPool().symbol("x"), y])


def test_homogeneous_quadratics(pool, xy):
    x, y = xy
    with mpmath.workdps(30):
        for eq, want in ((x**2 - 4 * y**2, (2, 1)), (-4 * x**2 + y**2, (1, 2)), (4 * x**2 - y**2, (1, 2))):
            sol = t.diophantine(eq, [x, y])
            assert sol.kind == "parametric_linear"
            assert tuple(int(mp_value(e, {"_t": 1})) for e in sol.parametric) == want
    for eq in (x**2 - 2 * y**2, 2 * x**2 - y**2):
        sol = t.diophantine(eq, [x, y])
        assert sol.kind == "finite" and [ints(p) for p in sol.points] == [[0, 0]]


# ---------------------------------------------------------------- budgets and cancellation


def katsura(pool, n):
    v = [pool.symbol(f"u{i}") for i in range(n + 1)]

    def u(i):
        i = abs(i)
        return v[i] if i <= n else 0

    eqs = [sum(u(i) for i in range(-n, n + 1)) - 1]
    for m in range(n):
        eqs.append(sum(u(i) * u(m - i) for i in range(-n, n + 1)) - u(m))
    return eqs, v


@pytest.mark.parametrize("n", [4, 5])
def test_homotopy_finds_every_real_solution_of_katsura(pool, n):
    # katsura-n has 2^n regular solutions and is in shape position: its real solutions are as
    # many as the real roots of the eliminant of the lex basis, counted by SymPy's Sturm
    # sequences. A tracker whose corrector jumps to a neighbouring path loses some of them.
    eqs, vs = katsura(pool, n)
    u = sympy.Symbol(str(vs[-1]))
    basis = [sympy.sympify(str(e).replace("^", "**"), locals={str(v): sympy.Symbol(str(v)) for v in vs})
             for e in t.GroebnerBasis.compute(eqs, vs, "lex").to_exprs()]
    (eliminant,) = [e for e in basis if e.free_symbols == {u}]
    want = sympy.Poly(eliminant, u).count_roots()
    sols = t.solve_numerical(eqs, vs)
    assert len(sols) == want
    assert all(s.smale_certified and s.max_residual < 1e-10 for s in sols)
    points = [tuple(s.coordinates) for s in sols]
    assert all(max(abs(a - b) for a, b in zip(p, q)) > 1e-6 for i, p in enumerate(points) for q in points[:i])


def test_a_step_budget_stops_every_solver(pool, xy):
    x, y = xy
    eqs, vs = katsura(pool, 4)
    calls = [
        lambda: t.solve(eqs, vs),
        lambda: t.solve_numerical(eqs, vs),
        lambda: t.triangularize(eqs, vs),
        lambda: t.diophantine(x**2 - 661 * y**2 - 2, [x, y]),
        lambda: t.diophantine(x**2 + y**2 - (10**40 + 1), [x, y]),
    ]
    for call in calls:
        t.push_budget(max_steps=200)
        try:
            with pytest.raises(t.BudgetExceededError) as info:
                call()
            assert info.value.code == "E-BUDGET-002"
        finally:
            t.pop_budget()


def prime_1_mod_4(start):
    import sympy
    p = sympy.nextprime(start)
    while p % 4 != 1:
        p = sympy.nextprime(p)
    return p


@pytest.mark.parametrize("which", ["solve_numerical", "diophantine", "linear_numbers"])
def test_cancellation_from_another_thread(pool, xy, which):
    x, y = xy
    vs = [pool.symbol(f"v{i}") for i in range(5)]
    eqs = [vs[i] ** 10 - vs[(i + 1) % 5] - 1 for i in range(5)]  # 10^5 paths
    # a semiprime with two 100-bit factors: Pollard's rho needs about 2^50 steps
    n = prime_1_mod_4(2**100) * prime_1_mod_4(2**101)
    if which == "linear_numbers":
        # 250 rational equations in 500 unknowns: about a second of modular elimination
        linear, unknowns = number_equations(pool, number_rows(random.Random(3), "under", 500, rational=True), 500)

    def run():
        if which == "solve_numerical":
            t.solve_numerical(eqs, vs, max_bezout_paths=10**6)
        elif which == "diophantine":
            t.diophantine(x**2 + y**2 - n, [x, y])
        else:
            t.solve(linear, unknowns)

    error = budgets.cancelled_from_another_thread(run, 0.3)
    assert error is not None and error.code == "E-BUDGET-003", error


@pytest.mark.parametrize("seed", [47, 48])
def test_random_equations_with_two_transcendental_terms_in_a_complex_unknown(seed):
    # Quadratics and cubics in one head (e^(a·w + b), log(a·w + b), 2^(a·w), sin, sinh, e^(i·a·w)),
    # products of two exponentials and sin w + cos w, with Gaussian rational constants: every
    # solution satisfies the equation at 60 digits, and [] only where no root is found.
    import composed_families

    pool = t.ExprPool()
    w = pool.symbol("w", t.Domain.Complex)
    for case in composed_families.equation_cases(pool, w, 40, seed):
        verdict, detail = composed_families.judge_equation(pool, w, case)
        assert verdict != "wrong", detail


@pytest.mark.parametrize("make, a_domain", [
    (lambda x, a: x**2 - a**2, "real"),
    (lambda x, a: x**2 - a**2, "nonzero"),
    (lambda x, a: (2 * x + 1) ** 2 - a**2, "real"),
    (lambda x, a: (a**2 + 1) * x**2 - a**2, "real"),
    (lambda x, a: (x - a) * (x + a + 3), "real"),
])
def test_roots_that_lie_in_the_domain_for_disjoint_parameter_values(pool, make, a_domain):
    # Each root is positive for some a but the two never are at once (a and −a; (a − 1)/2 and
    # (−1 − a)/2): no list under one conjunction of conditions is the answer. The ideal is, and
    # every positive root at sampled values of a is one of its zeros.
    x = pool.symbol("x", domain="positive")
    a = pool.symbol("a", domain=a_domain)
    eq = make(x, a)
    sols = t.solve([eq], [x])
    if isinstance(sols, list):
        conditions = [param_solve_family.condition_value(c) for c in t.solve_side_conditions()]
        assert None not in conditions
        names = {**param_solve_family._names(mpmath), "abs": abs}
        held = [av for av in (-3, -1.5, -0.5, 0.5, 1.5, 3)
                if all(param_solve_family.condition_holds(c, {"a": av}, names, False) for c in conditions)]
        assert held, (sols, t.solve_side_conditions())
        for av in held:
            for s in sols:
                v = mp_value(s[x], {"a": av})
                assert abs(mpmath.im(v)) < 1e-30 and mpmath.re(v) > 0
                assert abs(mp_value(eq, {"a": av, "x": v})) < 1e-25
    else:
        assert isinstance(sols, t.GroebnerBasis)
        # The ideal's generators vanish at the positive roots, wherever a sampled a has one.
        with mpmath.workdps(50):
            for av in (-3, -1.5, -0.5, 0.5, 1.5, 3):
                f = lambda xv: mp_value(eq, {"a": av, "x": xv})
                # The quadratic c2·x² + c1·x + c0 read off three values.
                c0, c1 = f(0), (f(1) - f(-1)) / 2
                c2 = (f(1) + f(-1)) / 2 - c0
                disc = mpmath.sqrt(c1 * c1 - 4 * c2 * c0)
                roots = [(-c1 + s * disc) / (2 * c2) for s in (1, -1)]
                for r in roots:
                    if abs(mpmath.im(r)) < 1e-30 and mpmath.re(r) > 0:
                        for gen in sols.to_exprs([x, a]):
                            assert abs(mp_value(gen, {"a": av, "x": mpmath.re(r)})) < 1e-30


# ---------------------------------------------------------------- coefficients that are functions of the parameters

def _coefficient_atoms(pool, a):
    """Unknown-free coefficients no polynomial conversion reads, with their mpmath values at a."""
    two = pool.integer(2)
    return [
        (t.abs(a), lambda v: abs(v)),
        (t.sqrt(a * a + 1), lambda v: mpmath.sqrt(v * v + 1)),
        (t.exp(a), mpmath.exp),
        (t.sin(a), mpmath.sin),
        (t.cos(a), mpmath.cos),
        (t.log(a * a + 2), lambda v: mpmath.log(v * v + 2)),
        (t.sqrt(two), lambda v: mpmath.sqrt(2)),
        (t.atan(a), mpmath.atan),
    ]


def test_polynomials_whose_coefficients_are_functions_of_the_parameters():
    """x² + p·x + q with p, q drawn from functions of a (|a|, e^a, sin a, √(a² + 1), …): every
    solution is checked by substitution at parameter values where its conditions hold, and the
    solutions whose conditions hold at a are exactly the real roots there (counted by mpmath)."""
    rng = random.Random(20261217)
    names = {**param_solve_family._names(cmath), "abs": abs}
    for _ in range(40):
        pool = t.ExprPool()
        x, a = pool.symbol("x"), pool.symbol("a")
        atoms = _coefficient_atoms(pool, a)
        (p, pv), (q, qv) = rng.sample(atoms, 2)
        s = Fraction(rng.choice([-3, -2, -1, 1, 2, 3]), rng.choice([1, 2, 4]))
        quadratic = rng.random() < 0.7
        eq = x**2 + p * x - s * q if quadratic else q * x - s * p
        sols = t.solve([eq], [x])
        conds = [param_solve_family.condition_value(c) for c in t.solve_side_conditions()]
        assert None not in conds, (eq, t.solve_side_conditions())
        for av in (-2.5, -0.75, 0.0, 0.5, 1.25, 3.0):
            held = [sol for sol in sols
                    if all(param_solve_family.condition_holds(c, {"a": av}, names, False) for c in conds)]
            with mpmath.workdps(DPS):
                amp = mpmath.mpf(av)
                for sol in held:
                    xv = mp_value(sol[x], {"a": amp})
                    assert abs(mpmath.im(xv)) < mpmath.mpf(10) ** -40, (eq, av, sol)
                    assert residual(eq, {"a": amp, "x": mpmath.re(xv)}) < mpmath.mpf(10) ** -40, (eq, av, sol)
                # The real roots of x² + P·x − s·Q by the sign of its discriminant (a double root,
                # where it vanishes, is one value that both solutions may give).
                disc = pv(amp) ** 2 + 4 * mpmath.mpf(s.numerator) / s.denominator * qv(amp)
                if quadratic and abs(disc) > mpmath.mpf(10) ** -30:
                    assert len(held) == (2 if disc > 0 else 0), (eq, av, sols, t.solve_side_conditions())


def test_related_function_coefficients_are_refused_rather_than_declared_unsolvable():
    """|a| and a, or sin a and cos a, are bound by relations a fresh symbol for each would not know:
    the systems below have solutions for every real a, and are refused, never answered "none"."""
    pool = t.ExprPool()
    x, a = pool.symbol("x"), pool.symbol("a")
    for eqs in ([x - t.sin(a), x**2 + t.cos(a) ** 2 - 1], [x - t.abs(a), x**2 - a**2]):
        with pytest.raises(t.SolverError, match="not a polynomial"):
            t.solve(eqs, [x])
    y = pool.symbol("y")
    sols = t.solve([x + y - t.sin(a), x - y - t.cos(a)], [x, y])
    check_solutions([x + y - t.sin(a), x - y - t.cos(a)], [x, y], sols, {"a": mpmath.mpf("0.3")})


# ---------------------------------------------------------------- numbers written as closed forms

def _forms_of_one(pool):
    I, pi, one = pool.imaginary_unit(), pool.symbol("pi", t.Domain.Real), pool.integer(1)
    return [("e^(iπ) + 2", t.exp(I * pi) + 2), ("log e", t.log(t.exp(one))), ("arg(−1)/π", t.arg(-one) / pi),
            ("cos i/cosh 1", t.cos(I) / t.cosh(one)), ("2·atan2(1, 0)/π", 2 * t.atan2(one, pool.integer(0)) / pi),
            ("e^(log 3)/3", t.exp(t.log(pool.integer(3))) / 3)]


@pytest.mark.parametrize("index", range(6))
def test_a_divisor_written_with_a_closed_form_excludes_the_root_where_it_is_0(index):
    # D is 1 written as a closed form: x = 1 makes the divisor of (x − 1)/(x − D) and of
    # (x² − 1)/(x − D) zero, so it is no solution (x = 1 was returned, under the condition
    # 1 + e^(iπ) ≠ 0, which fails). Every solution given is substituted back: the numerator
    # vanishes and the divisor does not.
    pool = t.ExprPool()
    x = pool.symbol("x", t.Domain.Real)
    name, D = _forms_of_one(pool)[index]
    import mp_eval as mp_functions
    table = dict(mp_functions.FUNCS, atan2=mpmath.atan2, arg=mpmath.arg)
    for numerator, count in ((x - 1, 0), (x**2 - 1, 1)):
        sols = t.solve([numerator / (x - D)], [x])
        assert len(sols) == count, (name, str(numerator), sols)
        with mpmath.workdps(60):
            for s in sols:
                v = mp_value(s[x], funcs=table)
                assert abs(mp_value(numerator, {"x": v}, funcs=table)) < mpmath.mpf(10) ** -50, (name, sols)
                assert abs(v - mp_value(D, funcs=table)) > mpmath.mpf(10) ** -10, (name, sols)


@pytest.mark.parametrize("make", [
    lambda p, x: x * t.gamma(p.integer(-1)) - 1,
    lambda p, x: x * t.gamma(-t.log(t.exp(p.integer(2)))) - 1,
    lambda p, x: x + t.tan(t.atan2(p.integer(1), p.integer(0))),
    lambda p, x: x**2 - t.log(t.exp(p.imaginary_unit() * p.symbol("pi", t.Domain.Real)) + 1),
    lambda p, x: x - t.digamma(t.cosh(p.integer(0)) - 1),
])
def test_an_equation_holding_a_number_with_no_value_is_undefined(make):
    # Γ(−1), Γ(−log(e²)), tan(π/2) written atan2(1, 0), log(e^(iπ) + 1) and ψ(cosh 0 − 1) have no
    # value, so neither has the equation: x = 1/Γ(−1) was returned as a solution.
    pool = t.ExprPool()
    x = pool.symbol("x", t.Domain.Real)
    with pytest.raises(t.SolverError) as info:
        t.solve([make(pool, x)], [x])
    assert info.value.code == "E-SOLVE-005" and "not defined" in str(info.value), str(info.value)


def test_the_radical_refusal_advises_what_solves():
    # sqrt(x) = c is refused; the remediation's new variable y with y^2 = x solves it, and the
    # solution satisfies the original equation.
    rng = random.Random(2401)
    for _ in range(5):
        pool = t.ExprPool()
        x, y = pool.symbol("x"), pool.symbol("y")
        c = pool.integer(rng.randint(1, 40))
        with pytest.raises(t.SolverError) as info:
            t.solve([t.sqrt(x) - c], [x])
        assert info.value.code == "E-SOLVE-001"
        assert "y with y^2 = x for sqrt(x)" in info.value.remediation
        (sol,) = t.solve([y - c, y ** pool.integer(2) - x], [x, y])
        assert t.simplify(t.subs(t.sqrt(x) - c, {x: sol[x]})).value == pool.integer(0)
