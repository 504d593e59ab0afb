"""Groebner bases, parametric bases, primary decompositions and radicals through the Python
classes. Reduced bases are compared as sets with the bases of a small reference Buchberger
implementation below (plain dict polynomials over Fractions) and with known answers."""
from fractions import Fraction
import itertools
import random
import threading
import time

import pytest

import talvoro

# ---------------------------------------------------------------- reference Buchberger
# A polynomial is a dict {exponent tuple: Fraction}.


def ref_key(order):
    if order == "lex":
        return lambda m: m
    if order == "grlex":
        return lambda m: (sum(m), m)
    return lambda m: (sum(m), tuple(-e for e in reversed(m)))  # grevlex


def ref_lead(p, key):
    return max(p, key=key)


def ref_sub_mul(p, q, c, shift):
    out = dict(p)
    for m, v in q.items():
        mm = tuple(a + b for a, b in zip(m, shift))
        out[mm] = out.get(mm, 0) - c * v
        if out[mm] == 0:
            del out[mm]
    return out


def ref_divides(a, b):
    return all(x <= y for x, y in zip(a, b))


def ref_reduce(p, basis, key):
    p, r = dict(p), {}
    while p:
        m = ref_lead(p, key)
        for g in basis:
            lm = ref_lead(g, key)
            if ref_divides(lm, m):
                p = ref_sub_mul(p, g, p[m] / g[lm], tuple(x - y for x, y in zip(m, lm)))
                break
        else:
            r[m] = p.pop(m)
    return r


def ref_groebner(polys, order):
    key = ref_key(order)
    basis = [dict(p) for p in polys if p]
    pairs = list(itertools.combinations(range(len(basis)), 2))
    while pairs:
        i, j = pairs.pop()
        f, g = basis[i], basis[j]
        lf, lg = ref_lead(f, key), ref_lead(g, key)
        lcm = tuple(max(a, b) for a, b in zip(lf, lg))
        s = ref_sub_mul({}, f, -1 / f[lf], tuple(a - b for a, b in zip(lcm, lf)))
        s = ref_sub_mul(s, g, 1 / g[lg], tuple(a - b for a, b in zip(lcm, lg)))
        r = ref_reduce(s, basis, key)
        if r:
            basis.append(r)
            pairs.extend((k, len(basis) - 1) for k in range(len(basis) - 1))
    # Minimal and reduced.
    basis = [g for g in basis if g]
    minimal = []
    for k, g in enumerate(basis):
        lg = ref_lead(g, key)
        if any(ref_divides(ref_lead(h, key), lg) and (ref_lead(h, key) != lg or j < k)
               for j, h in enumerate(basis) if j != k):
            continue
        minimal.append(g)
    out = []
    for k, g in enumerate(minimal):
        r = ref_reduce(g, minimal[:k] + minimal[k + 1:], key) if len(minimal) > 1 else g
        lm = ref_lead(g, key)
        r = {**ref_reduce({m: c for m, c in g.items() if m != lm}, [h for h in minimal if h is not g], key),
             lm: g[lm]}
        out.append({m: c / g[lm] for m, c in r.items()})
    return out


def as_set(polys):
    return {frozenset((tuple(m), Fraction(c)) for m, c in p.items()) for p in polys}


def basis_dicts(basis):
    return [dict((m, Fraction(c)) for m, c in g.terms()) for g in basis]


# ---------------------------------------------------------------- fixtures and systems

@pytest.fixture
def ring():
    pool = talvoro.ExprPool()
    return pool, [pool.symbol(n) for n in "xyzw"]


def systems(x, y, z):
    return [
        [x**2 - y, x - y],
        [x**2 + y**2 - 1, x - y],
        [x**2 * y - 1, x * y**2 - x],
        [x * y - z, y * z - x, z * x - y],
        [x**2 + y + z - 1, x + y**2 + z - 1, x + y + z**2 - 1],
        [x**3 - 2 * x * y, x**2 * y - 2 * y**2 + x],
        [x * y, x * z],
        [Fraction(1, 2) * x**2 - 3, y**3 + Fraction(2, 3) * x],
    ]


def to_dicts(exprs, vars_):
    return [dict((m, Fraction(c)) for m, c in talvoro.expr_to_gbpoly(e, vars_).terms()) for e in exprs]


@pytest.mark.parametrize("order", ["lex", "grlex", "grevlex"])
def test_reduced_bases_agree_with_a_reference_buchberger(ring, order):
    _, (x, y, z, _) = ring
    for k, sys in enumerate(systems(x, y, z)):
        vars_ = [x, y, z]
        want = as_set(ref_groebner(to_dicts(sys, vars_), order))
        b = talvoro.GroebnerBasis.compute(sys, vars_, order)
        assert b.order == order
        assert as_set(basis_dicts(b)) == want, (k, order)
        f5 = talvoro.GroebnerBasis.compute_f5(sys, vars_, order)
        assert as_set(basis_dicts(f5)) == want, (k, order, "F5")
        raw = talvoro.GroebnerBasis.compute_raw([talvoro.expr_to_gbpoly(e, vars_) for e in sys], order)
        assert as_set(basis_dicts(raw)) == want
        # Every generator is monic under the order and lies in the ideal; the inputs do too.
        for e in sys:
            assert b.contains(e) and b.reduce(e).is_zero


def test_lex_through_fglm_agrees_with_lex_buchberger_on_cyclic_four(ring):
    pool = ring[0]
    a, b, c, d = [pool.symbol(n) for n in "abcd"]
    cyc = [a + b + c + d, a * b + b * c + c * d + d * a, a * b * c + b * c * d + c * d * a + d * a * b,
           a * b * c * d - 1]
    lex = talvoro.GroebnerBasis.compute(cyc, [a, b, c, d])
    f5 = talvoro.GroebnerBasis.compute_f5(cyc, [a, b, c, d], "lex")
    assert as_set(basis_dicts(lex)) == as_set(basis_dicts(f5))
    # Zero-dimensional: lex through FGLM equals the reference.
    x, y, z = [pool.symbol(n) for n in "uvs"]
    sys = [x**2 + y**2 + z**2 - 3, x * y - z, y - 2 * z + x]
    want = as_set(ref_groebner(to_dicts(sys, [x, y, z]), "lex"))
    assert as_set(basis_dicts(talvoro.GroebnerBasis.compute(sys, [x, y, z], "lex"))) == want


def test_membership_both_ways(ring):
    _, (x, y, z, _) = ring
    b = talvoro.GroebnerBasis.compute([x**2 - y, y**2 - x], [x, y], "grevlex")
    member = (x**2 - y) * (x + 3) + (y**2 - x) * y**5
    assert b.contains(member) and b.reduce(member).is_zero
    assert not b.contains(x + 1)
    r = b.reduce(x**3)
    # x³ − r lies in the ideal, r is reduced (no term divisible by a leading monomial).
    assert b.contains(x**3 - r.to_expr())
    assert b.reduce(r).terms() == r.terms()
    assert b.contains(talvoro.expr_to_gbpoly(member, [x, y]))


def test_elimination_on_the_fast_path_and_by_recomputation(ring):
    pool, (x, y, z, _) = ring
    t = pool.symbol("t")
    lex = talvoro.GroebnerBasis.compute([x - t, y - t**2], [t, x, y])
    assert [str(e) for e in lex.eliminate([t]).to_exprs()] == [str(x**2 - y)] or \
        as_set(basis_dicts(lex.eliminate([t]))) == as_set(to_dicts([y - x**2], [t, x, y]))
    assert len(lex.eliminate([])) == len(lex)
    grev = talvoro.GroebnerBasis.compute([t**2 - x, t**3 - y], [t, x, y], "grevlex")
    e = grev.eliminate([t])
    assert e.order == "grevlex" and e.variables() == [t, x, y]
    assert as_set(basis_dicts(e)) == as_set(to_dicts([x**3 - y**2], [t, x, y]))
    with pytest.raises(ValueError, match="not written over"):
        grev.eliminate([z])


def test_basis_reading_and_indexing(ring):
    pool, (x, y, z, _) = ring
    b = talvoro.GroebnerBasis.compute([x**2 - y, x - y], [x, y])
    assert b.variables() == [x, y] and len(b) == 2 and repr(b) == "GroebnerBasis(n_generators=2)"
    assert b[-1].terms() == b[1].terms() and b[0].terms() == list(b)[0].terms()
    for bad in (2, -3):
        with pytest.raises(IndexError, match="GroebnerBasis index out of range"):
            b[bad]
    with pytest.raises(TypeError, match="argument 'index'"):
        b["0"]
    g = talvoro.expr_to_gbpoly(x**2 - 3 * y, [x, y])
    assert g.terms() == [((0, 1), -3), ((2, 0), 1)] and g.n_vars == 2 and g.n_terms == 2
    assert talvoro.expr_to_gbpoly(x * Fraction(1, 2), [x]).terms() == [((1,), Fraction(1, 2))]
    # x/2 is x·2^(−1) in the pool: a rational coefficient, not a negative power of a variable.
    assert talvoro.expr_to_gbpoly(x / 2 - y / Fraction(3, 4) ** 2, [x, y]).terms() == \
        [((0, 1), Fraction(-16, 9)), ((1, 0), Fraction(1, 2))]
    with pytest.raises(ValueError, match="negative exponent -1 in polynomial"):
        talvoro.expr_to_gbpoly(1 / x, [x])
    assert repr(g) == "GbPoly(n_terms=2)" and g.variables() == [x, y]
    with pytest.raises(ValueError, match=r"GbPoly is over 2 variables but only 1 were named"):
        g.to_expr([x])
    assert g.to_expr([]) == g.to_expr()
    assert talvoro.GroebnerBasis.compute([x], [x], "nonsense").order == "lex"
    assert talvoro.GroebnerBasis.compute([x], [x], "DegRevLex").order == "grevlex"
    # Context-free polynomials: compute_raw keeps their (absent) context.
    raw = talvoro.GroebnerBasis.compute_raw([talvoro.GroebnerBasis.compute([x * y - 1], [x, y]).reduce(x * y - 1)])
    assert raw.variables() == [x, y]


@pytest.mark.parametrize("call, exc, text", [
    (lambda x, y, q: talvoro.GroebnerBasis.compute([], [x]), ValueError,
     "GroebnerBasis.compute requires at least one polynomial and one variable"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x], []), ValueError,
     "GroebnerBasis.compute requires at least one polynomial and one variable"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute_f5([], [x]), ValueError,
     "GroebnerBasis.compute_f5 requires at least one polynomial and one variable"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute_raw([]), ValueError,
     "GroebnerBasis.compute_raw requires at least one GbPoly"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute("xy", [x]), TypeError, "argument 'polys'"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x], [x], 3), TypeError, "argument 'order'"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x + y], [x]), ValueError,
     "not a polynomial: free symbol 'y' not in variable list"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([talvoro.sin(x)], [x]), ValueError,
     "not a polynomial: function 'sin' is not a polynomial"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x, q], [x]), talvoro.PoolError, "E-POOL-001"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x], [x]).reduce(3), TypeError, "expected a GbPoly or an Expr"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x], [x]).contains(q), talvoro.PoolError, "E-POOL-001"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x], [x]).reduce(talvoro.expr_to_gbpoly(x, [x, y])),
     ValueError, "GbPoly is over 2 variables but the basis is over 1"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute([x], [x]).reduce(talvoro.expr_to_gbpoly(y, [y])),
     ValueError, "other variables than the basis"),
    (lambda x, y, q: talvoro.GroebnerBasis.compute_raw([talvoro.expr_to_gbpoly(x, [x]),
                                                         talvoro.expr_to_gbpoly(x, [x, y])]),
     ValueError, "different numbers of variables"),
    (lambda x, y, q: talvoro.expr_to_gbpoly(x, []), ValueError, "expr_to_gbpoly requires at least one variable"),
    (lambda x, y, q: talvoro.expr_to_gbpoly(x + q, [x]), talvoro.PoolError, "E-POOL-001"),
])
def test_errors_of_the_basis_classes(ring, call, exc, text):
    _, (x, y, _, _) = ring
    q = talvoro.ExprPool().symbol("q")
    with pytest.raises(exc) as info:
        call(x, y, q)
    assert text in str(info.value)


# ---------------------------------------------------------------- parametric bases

def test_parametric_basis_conditions_and_regular_specialisation(ring):
    pool, (x, y, _, _) = ring
    a = pool.symbol("a")
    p = talvoro.GroebnerBasis.compute([a * x - y, x + y - 1], [x, y], params=[a])
    assert isinstance(p, talvoro.ParametricGroebnerBasis)
    assert [str(c) for c in p.conditions()] == [str(a + 1), str(a)]
    assert p.parameters() == [a] and p.variables() == [x, y] and p.n_params == 1
    assert repr(p) == "ParametricGroebnerBasis(n_generators=2, n_params=1, n_conditions=2)"
    # At regular points the specialised basis is the basis of the specialised input.
    for v in (3, Fraction(-5, 7), 11):
        assert p.is_regular_at([v]) and p.vanishing_conditions([v]) == []
        spec = p.specialize([v])
        direct = talvoro.GroebnerBasis.compute([v * x - y, x + y - 1], [x, y])
        assert as_set(basis_dicts(spec)) == as_set(basis_dicts(direct))
    for v in (0, -1):
        assert not p.is_regular_at([v])
        assert len(p.vanishing_conditions([v])) == 1
        with pytest.raises(talvoro.ParamGroebnerError) as info:
            p.specialize([v])
        assert info.value.code == "E-PARAMGB-004"
    for e in p.to_exprs():
        assert p.contains(e)
    assert all(g.is_zero for g in (p.reduce(q) for q in p))
    assert talvoro.GroebnerBasis.compute([x - y], [x, y], params=[]).__class__ is talvoro.GroebnerBasis


def test_parametric_verified_specialisation_and_ideal_comparison(ring):
    pool, (x, y, _, _) = ring
    a, c, d = pool.symbol("a"), pool.symbol("c"), pool.symbol("d")
    q = talvoro.ParametricGroebnerBasis.compute([a * x - y, c * x + d * y - 1], [x, y], [a, c, d])
    with pytest.raises(talvoro.ParamGroebnerError, match="E-PARAMGB-004"):
        q.specialize([0, 1, 1])
    v = q.specialize([0, 1, 1], verify=True)
    assert as_set(basis_dicts(v)) == as_set(basis_dicts(talvoro.GroebnerBasis.compute([-y, x + y - 1], [x, y])))
    with pytest.raises(talvoro.ParamGroebnerError) as info:
        q.specialize([0, 1])
    assert str(info.value).startswith("[E-PARAMGB-003] specialisation needs one value per parameter: expected 3, got 2")
    with pytest.raises(TypeError, match="argument 'verify'"):
        q.specialize([1, 1, 1], verify=1)
    b1 = talvoro.ParametricGroebnerBasis.compute([a * x - 1], [x], [a])
    b2 = talvoro.ParametricGroebnerBasis.compute([a**2 * x - a], [x], [a])
    assert b1.equals_ideal(b2) and b2.equals_ideal(b1) and b1.contains_ideal(b2)
    assert not b1.equals_ideal(q) and not q.contains_ideal(b1)
    with pytest.raises(TypeError, match="argument 'other'"):
        b1.equals_ideal(3)


def test_parametric_polynomials_and_errors(ring):
    pool, (x, y, _, _) = ring
    a = pool.symbol("a")
    p = talvoro.ParametricGroebnerBasis.compute([x / a - 1], [x], [a])
    assert [str(c) for c in p.conditions()] == [str(a)]
    g = p[0]
    assert repr(g) == "ParametricGbPoly(n_terms=2, n_params=1)" and g.n_vars == 1 and g.n_params == 1
    assert g.specialize([5]).terms() == talvoro.expr_to_gbpoly(x - 5, [x]).terms()
    assert p[-1].terms()[0][0] == (0,)
    q = talvoro.ParametricGroebnerBasis.compute([x - 1 / (a - 2)], [x], [a])
    with pytest.raises(talvoro.ParamGroebnerError) as info:
        q[0].specialize([2])
    assert "0 of the basis's conditions" in str(info.value)
    for call, exc, text in [
        (lambda: talvoro.ParametricGroebnerBasis.compute([x - a], [x], [x]), ValueError,
         "a symbol cannot be both a ring variable and a coefficient-field parameter"),
        (lambda: talvoro.ParametricGroebnerBasis.compute([], [x], [a]), ValueError,
         "a parametric Gröbner basis needs at least one polynomial and one variable"),
        (lambda: talvoro.ParametricGroebnerBasis.compute([1 / x], [x], [a]), ValueError,
         "negative exponent -1 on a ring variable"),
        (lambda: p.eliminate([a]), ValueError, "parameters cannot be eliminated"),
        (lambda: p[1], IndexError, "ParametricGroebnerBasis index out of range"),
        (lambda: p.reduce(3), TypeError, "expected a ParametricGbPoly or an Expr"),
        (lambda: p.is_regular_at([1, 2]), talvoro.ParamGroebnerError, "expected 1, got 2"),
        (lambda: p.specialize([1.5]), TypeError, ""),
    ]:
        with pytest.raises(exc) as info:
            call()
        assert text in str(info.value)
    assert talvoro.ParametricGroebnerBasis.compute([x - 1], [x], []).n_params == 0
    e = talvoro.ParametricGroebnerBasis.compute([x - a, y - x**2], [x, y], [a], "grevlex").eliminate([x])
    assert e.conditions() == [] and len(e) == 1
    assert e[0].specialize([3]).terms() == talvoro.expr_to_gbpoly(y - 9, [x, y]).terms()


# ---------------------------------------------------------------- decompositions and radicals

def ideal_of(polys, vars_):
    return talvoro.GroebnerBasis.compute(polys, vars_)


def same_ideal(b1, b2):
    return all(b1.contains(g) for g in b2) and all(b2.contains(g) for g in b1)


def intersection_contains_exactly(components, polys, vars_):
    """The intersection of the primaries is the input ideal: every input polynomial lies in every
    primary, and the product of one generator from each primary lies in the input ideal."""
    whole = ideal_of(polys, vars_)
    for comp in components:
        prim = comp.primary()
        assert all(prim.contains(p) for p in polys)
    prod = 1
    for comp in components:
        prod = prod * comp.primary().to_exprs()[0]
    assert whole.contains(prod)


@pytest.mark.parametrize("polys, vars_, expected", [
    ("x**2*y", "xy", [("x**2", "x"), ("y", "y")]),
    ("x*y, x*z", "xyz", [("x", "x"), ("y, z", "y, z")]),
    ("x**2 - 1", "x", [("x - 1", "x - 1"), ("x + 1", "x + 1")]),
    ("x**2 + 2*x + 1", "x", [("x**2 + 2*x + 1", "x + 1")]),
    ("x**2 - 1, y", "xy", [("x - 1, y", "x - 1, y"), ("x + 1, y", "x + 1, y")]),
])
def test_primary_decompositions_of_known_ideals(ring, polys, vars_, expected):
    pool, (x, y, z, _) = ring
    env = {"x": x, "y": y, "z": z}
    ps = [eval(t, {}, env) for t in polys.split(", ")]
    vs = [env[v] for v in vars_]
    comps = talvoro.primary_decomposition(ps, vs)
    assert len(comps) == len(expected)
    for comp, (q, p) in zip(comps, expected):
        assert same_ideal(comp.primary(), ideal_of([eval(t, {}, env) for t in q.split(", ")], vs))
        assert same_ideal(comp.associated_prime(), ideal_of([eval(t, {}, env) for t in p.split(", ")], vs))
    intersection_contains_exactly(comps, ps, vs)
    assert repr(comps[0]).startswith("PrimaryComponent(primary_generators=")


@pytest.mark.parametrize("polys, vars_, expected", [
    ("x**2*y, x*y**3", "xy", "x*y"),
    ("x**3", "x", "x"),
    ("x**2 - 2*x + 1", "x", "x - 1"),
    ("(x**2 + 1)**2*(y - 3)", "xy", "(x**2 + 1)*(y - 3)"),
    ("x**2 - 2*x + 1, y**3 - y**2", "xy", "x - 1, y**2 - y"),
    ("x**2 + y**2 - 2, x*y - 1", "xy", "x - y, y**2 - 1"),
    ("one", "x", "one"),
])
def test_radicals_of_known_ideals(ring, polys, vars_, expected):
    pool, (x, y, z, _) = ring
    env = {"x": x, "y": y, "z": z, "one": pool.integer(1)}
    vs = [env[v] for v in vars_]
    r = talvoro.radical([eval(t, {}, env) for t in polys.split(", ")], vs)
    assert r.variables() == vs
    assert same_ideal(r, ideal_of([eval(t, {}, env) for t in expected.split(", ")], vs))


def test_ideal_errors_and_refusals(ring):
    pool, (x, y, z, _) = ring
    with pytest.raises(ValueError, match="radical requires at least one polynomial"):
        talvoro.radical([])
    with pytest.raises(ValueError, match="radical requires at least one variable"):
        talvoro.radical([x], [])
    with pytest.raises(ValueError, match="radical: no free symbols found to use as variables"):
        talvoro.radical([pool.integer(3)])
    with pytest.raises(ValueError, match="primary_decomposition requires at least one polynomial and one variable"):
        talvoro.primary_decomposition([x], [])
    with pytest.raises(ValueError, match="not a polynomial: function 'sin'"):
        talvoro.primary_decomposition([talvoro.sin(x)], [x])
    assert talvoro.radical([x * y]).variables() == [x, y]
    assert talvoro.primary_decomposition([pool.integer(1)], [x]) == []
    # A prime ideal that none of the certified cases reaches is refused, never guessed.
    hard = [x * y - z**2, x - y]
    with pytest.raises(talvoro.TalvoroError) as info:
        talvoro.primary_decomposition(hard, [x, y, z])
    assert info.value.code == "E-IDEAL-006"
    assert str(info.value).startswith("[E-IDEAL-006] cannot certify a primary decomposition of this ideal")
    assert info.value.remediation.startswith("primary decomposition is certified for monomial and principal")
    with pytest.raises(talvoro.TalvoroError) as info:
        talvoro.radical(hard, [x, y, z])
    assert info.value.code == "E-IDEAL-005"
    assert info.value.remediation.startswith("radical is certified for monomial")


# ---------------------------------------------------------------- budget and cancellation

def cyclic(pool, n):
    vs = [pool.symbol(f"c{i}") for i in range(n)]
    eqs = []
    for k in range(1, n):
        s = 0
        for i in range(n):
            t = 1
            for j in range(k):
                t = t * vs[(i + j) % n]
            s = s + t
        eqs.append(s)
    p = 1
    for v in vs:
        p = p * v
    eqs.append(p - 1)
    return eqs, vs


def test_a_step_budget_stops_every_engine(ring):
    pool = ring[0]
    eqs, vs = cyclic(pool, 5)
    for call in (lambda: talvoro.GroebnerBasis.compute(eqs, vs, "grevlex"),
                 lambda: talvoro.GroebnerBasis.compute_f5(eqs, vs, "grevlex"),
                 lambda: talvoro.GroebnerBasis.compute(eqs, vs, "lex"),
                 lambda: talvoro.ParametricGroebnerBasis.compute(eqs[1:], vs[1:], vs[:1], "grevlex"),
                 lambda: talvoro.radical(eqs, vs)):
        talvoro.push_budget(max_steps=50)
        try:
            with pytest.raises(talvoro.BudgetExceededError) as info:
                call()
            assert info.value.code == "E-BUDGET-002"
        finally:
            talvoro.pop_budget()


def test_a_wall_budget_stops_a_basis_whose_remainders_carry_huge_integers(ring):
    # Fraction-free reduction leaves remainders with integers of many thousands of digits, and
    # making one monic divides each of its coefficients by the leading one: seconds of gcds that
    # ran with no checkpoint between them, past a budget of one second.
    from budgets import assert_stops
    pool = ring[0]
    x, y, z = (pool.symbol(v) for v in "xyz")
    polys = [9 * x**2 - 3 * x**3 * z + x * y**3 + 8 * x * y**3 * z**2 + 4 * x**2 * z**2,
             -y**3 * z**2 + 3 * x * y * z + 9 * x**2 * z + 2 * x**3,
             6 * x**3 * y**2 * z - 7 * x**2 * y**2 * z**2]
    assert_stops(lambda: talvoro.GroebnerBasis.compute(polys, [x, y, z], "lex"), 1000)


def _random_system(pool, xs, seed):
    rng = random.Random(seed)
    polys = []
    for _ in range(rng.choice([2, 3, 3])):
        terms = [pool.integer(rng.randint(-9, 9) or 1) * xs[0] ** rng.randint(0, 3) * xs[1] ** rng.randint(0, 3)
                 * xs[2] ** rng.randint(0, 2) for _ in range(rng.randint(2, 5))]
        polys.append(pool.add(terms))
    return polys, rng.choice(["lex", "grevlex"])


@pytest.mark.parametrize("seed", [10, 24, 38])
def test_bases_under_a_wall_budget_agree_with_unbudgeted_ones(ring, seed):
    # Seeded systems whose fraction-free reductions pass through integers of many digits: the
    # S-polynomials, reductions and conversions are polled by the size of both factors of each
    # product, and the tables are freed on the release thread. The basis is the same, and every
    # generator reduces to zero by it.
    pool, (x, y, z, _) = ring
    polys, order = _random_system(pool, [x, y, z], seed)
    plain = talvoro.GroebnerBasis.compute(polys, [x, y, z], order)
    talvoro.push_budget(wall_ms=60000)
    try:
        budgeted = talvoro.GroebnerBasis.compute(polys, [x, y, z], order)
    finally:
        talvoro.pop_budget()
    assert as_set(basis_dicts(budgeted)) == as_set(basis_dicts(plain))
    for e in polys:
        assert budgeted.reduce(e).is_zero
    for g in plain:
        assert budgeted.contains(g)


def test_cancellation_from_another_thread_stops_a_long_basis(ring):
    pool = ring[0]
    eqs, vs = cyclic(pool, 7)
    outcome = []

    def run():
        try:
            talvoro.GroebnerBasis.compute(eqs, vs, "grevlex")
            outcome.append("finished")
        except talvoro.BudgetExceededError as e:
            outcome.append(e.code)

    t = threading.Thread(target=run)
    t.start()
    time.sleep(0.3)
    talvoro.request_cancel()
    t.join(60)
    talvoro.clear_cancel()
    assert outcome == ["E-BUDGET-003"]
