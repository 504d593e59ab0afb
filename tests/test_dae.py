"""Differential-algebraic systems: the DAE class, Pantelides' index reduction, dae_index_reduce,
Rosenfeld–Groebner elimination with its result classes, and acausal circuits.

Differentiated equations are compared with derivatives worked out by hand, elimination results
by substituting known solutions (and all their derivatives) into every relation, and flattened
circuits by substituting their analytic solutions.
"""
import math
import warnings

import pytest

import budgets
import talvoro as t


@pytest.fixture
def pendulum(pool):
    """The pendulum in x, y, u, v, λ: x' = u, y' = v, u' = −λx, v' = −λy − g, x² + y² = 1."""
    tt = pool.symbol("t")
    names = ["x", "y", "u", "v", "lam"]
    V = [pool.symbol(n) for n in names]
    D = [pool.symbol(f"d{n}/dt") for n in names]
    x, y, u, v, lam = V
    dx, dy, du, dv, _ = D
    g = pool.symbol("g")
    eqs = [dx - u, dy - v, du + lam * x, dv + lam * y + g, x**2 + y**2 - 1]
    return t.DAE.new(eqs, V, D, tt)


def values_at(exprs, env):
    return [t.eval_expr(e, env) for e in exprs]


# ---------------------------------------------------------------- the DAE class

def test_dae_class(pool):
    tt, x, dx = pool.symbol("t"), pool.symbol("x"), pool.symbol("dx/dt")
    d = t.DAE.new([dx - x, x + 1], [x], [dx], tt)
    assert d.index is None and d.n_equations == 2 and d.n_variables == 1
    assert str(d.time_var) == "t"
    assert [str(e) for e in d.variables()] == ["x"] and [str(e) for e in d.derivatives()] == ["dx/dt"]
    assert repr(d) == f"DAE(\n  {d.equations()[0]} = 0\n  {d.equations()[1]} = 0\n)"
    assert repr(t.DAE.new([], [], [], tt)) == "DAE(\n\n)"
    # Lists of different lengths are accepted; the index reduction judges them.
    assert t.DAE.new([x], [x, dx], [], tt).n_variables == 2
    with pytest.raises(TypeError):
        t.DAE([x], [x], [dx], tt)
    with pytest.raises(TypeError, match="equations"):
        t.DAE.new(x, [x], [dx], tt)
    with pytest.raises(TypeError, match="time_var"):
        t.DAE.new([x], [x], [dx], 0)
    with pytest.raises(t.PoolError):
        t.DAE.new([x], [t.ExprPool().symbol("x")], [dx], tt)


# ---------------------------------------------------------------- Pantelides

def test_pantelides_reduces_the_pendulum(pool, pendulum):
    r = t.pantelides(pendulum)
    assert r.index == 3 and r.n_equations == 9 and pendulum.index is None
    E = r.equations()
    assert [str(e) for e in E[:5]] == [str(e) for e in pendulum.equations()]
    s = {n: pool.symbol(n) for n in ["x", "y", "dx/dt", "dy/dt", "ddx/dt/dt", "ddy/dt/dt", "du/dt", "dv/dt"]}
    x, y, dx, dy, ddx, ddy, du, dv = s.values()
    # By hand: (x² + y² − 1)' = 2x·x' + 2y·y', and once more 2x'² + 2x·x'' + 2y'² + 2y·y'';
    # (x' − u)' = x'' − u', (y' − v)' = y'' − v'.
    by_hand = [2 * x * dx + 2 * y * dy, 2 * dx**2 + 2 * x * ddx + 2 * dy**2 + 2 * y * ddy, ddx - du, ddy - dv]
    for env in ({x: 0.3, y: -1.2, dx: 0.7, dy: 2.0, ddx: -0.4, ddy: 1.1, du: 0.25, dv: -3.0},
                {x: 1.5, y: 0.2, dx: -0.9, dy: 0.6, ddx: 2.5, ddy: -0.7, du: 1.75, dv: 0.5}):
        assert values_at(E[5:], env) == pytest.approx(values_at(by_hand, env), rel=1e-14, abs=1e-14)
    names = [str(v) for v in r.variables()]
    for jet in ("dx/dt", "dy/dt", "ddx/dt/dt", "ddy/dt/dt", "du/dt", "dv/dt"):
        assert jet in names
    assert len(r.variables()) == len(r.derivatives())
    # The derivative of a promoted jet is named from it.
    assert str(r.derivatives()[names.index("ddx/dt/dt")]) == "dddx/dt/dt/dt"


def test_pantelides_examples_and_errors(pool):
    tt, x, y, dx, dy = (pool.symbol(n) for n in ("t", "x", "y", "dx/dt", "dy/dt"))
    assert t.pantelides(t.DAE.new([dx - y, y - x], [x, y], [dx, dy], tt)).index == 0
    # More variables than derivatives: the equations match at once.
    assert t.pantelides(t.DAE.new([dx - y, y - x], [x, y, pool.symbol("z")], [dx, dy], tt)).index == 0
    for eqs in ([x - 1, x - 2], [dx - x, pool.symbol("a")]):
        with pytest.raises(t.DaeError) as info:
            t.pantelides(t.DAE.new(eqs, [x], [dx], tt))
        e = info.value
        assert isinstance(e, ValueError) and e.code == "E-DAE-002"
        assert str(e) == ("[E-DAE-002] DAE structural index too high (> 10)\n"
                          "Remediation: DAE index exceeds depth-10 limit; reformulate the model")
    with pytest.raises(t.DaeError) as info:
        t.pantelides(t.DAE.new([dx - x, pool.func("mystery", [x]) - 1], [x, y], [dx, dy], tt))
    assert info.value.code == "E-DAE-001"
    assert str(info.value).startswith("[E-DAE-001] differentiation error: cannot differentiate unknown function "
                                      "'mystery'")
    with pytest.raises(TypeError, match="dae"):
        t.pantelides([dx - x])


def test_dae_index_reduce_takes_both_roads(pool, pendulum):
    r = t.dae_index_reduce(pendulum)
    assert r.used_pantelides and not r.used_rosenfeld_groebner
    assert repr(r) == "DaeIndexReduction(pantelides, differentiation_steps=4)"
    assert r.rosenfeld_groebner_result() is None
    assert r.dae().n_equations == 9 and r.dae().index == 3
    tt, x, dx = pool.symbol("t"), pool.symbol("x"), pool.symbol("dx/dt")
    # Pantelides cannot match x − 1 and x − 2; the elimination proves them inconsistent.
    fallback = t.dae_index_reduce(t.DAE.new([x - 1, x - 2], [x], [dx], tt), order="LEX")
    assert fallback.used_rosenfeld_groebner and not fallback.used_pantelides
    assert repr(fallback) == "DaeIndexReduction(rosenfeld_groebner)"
    rg = fallback.rosenfeld_groebner_result()
    assert not rg.consistent and rg.final_basis() is None
    assert repr(rg).startswith("RosenfeldGroebnerResult(consistent=false")
    assert repr(fallback.dae()) == repr(rg.working_dae())
    with pytest.raises(t.DaeError) as info:
        t.dae_index_reduce(t.DAE.new([dx - x, pool.func("mystery", [x])], [x], [dx], tt))
    assert info.value.code == "E-DAE-001"


# ---------------------------------------------------------------- Rosenfeld–Groebner

def jet_values(variables, solutions, tv):
    """Bindings of every jet symbol: "d"*k + name + "/dt"*k is the k-th derivative of name."""
    env = {}
    for v in variables:
        s = str(v)
        k = 0
        while s not in solutions and s != "t":
            assert s.startswith("d") and s.endswith("/dt"), s
            s, k = s[1:-3], k + 1
        env[v] = tv if s == "t" else solutions[s](k, tv)
    return env


def test_rosenfeld_groebner_relations_vanish_on_known_solutions(pool):
    tt, x, y, dx, dy, a = (pool.symbol(n) for n in ("t", "x", "y", "dx/dt", "dy/dt", "a"))
    # x' = y, y' = −x: x = cos t, y = −sin t.
    r = t.rosenfeld_groebner(t.DAE.new([dx - y, dy + x], [x, y], [dx, dy], tt), max_prolong_rounds=2)
    assert r.consistent and r.truncated and r.prolongation_rounds == 2
    assert str(r.variables()[0]) == "t"
    sol = {"x": lambda k, s: math.cos(s + k * math.pi / 2), "y": lambda k, s: -math.sin(s + k * math.pi / 2)}
    relations = r.final_basis().to_exprs()
    assert relations
    for tv in (0.3, 1.9):
        env = jet_values(r.variables(), sol, tv)
        assert values_at(relations, env) == pytest.approx([0.0] * len(relations), abs=1e-12)
    # x' = a·x, y = x² over Q(a): x = c·e^(at), y = c²·e^(2at).
    dae = t.DAE.new([dx - a * x, y - x**2], [x, y], [dx, dy], tt)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        p = t.rosenfeld_groebner(dae, params=[a], eliminate=[x], max_prolong_rounds=3)
    assert len(caught) == 1 and caught[0].category is UserWarning
    assert str(caught[0].message) == (
        "rosenfeld_groebner prolonged 3 rounds, but the elimination ideal was already non-empty after 1; the extra "
        "rounds are correct but can cost orders of magnitude. Pass minimal=True to stop at the first informative "
        "round (see minimal_prolongation_rounds for its scope).")
    assert [str(v) for v in p.parameters()] == ["a"] and a not in p.variables()
    assert repr(p) == ("ParametricRosenfeldGroebnerResult(consistent=true, truncated=true, prolongation_rounds=3, "
                       "minimal_prolongation_rounds=Some(1))")
    assert p.minimal_prolongation_rounds == 1
    av, c = 0.7, 1.3
    sol = {"x": lambda k, s: av**k * c * math.exp(av * s), "y": lambda k, s: (2 * av) ** k * c * c * math.exp(2 * av * s)}
    relations = p.final_basis().to_exprs()
    env = {**jet_values(p.variables(), sol, 0.4), a: av}
    assert values_at(relations, env) == pytest.approx([0.0] * len(relations), abs=1e-9)
    assert p.final_basis() is not p.final_basis()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        m = t.rosenfeld_groebner(dae, params=[a], eliminate=[x], minimal=True)
        assert m.prolongation_rounds == 1 and m.truncated
        none = t.rosenfeld_groebner(dae, params=[a])
        assert none.minimal_prolongation_rounds is None
        assert repr(none).endswith("minimal_prolongation_rounds=None)")
        with pytest.raises(UserWarning):
            t.rosenfeld_groebner(dae, params=[a], eliminate=[x], max_prolong_rounds=3)


def test_rosenfeld_groebner_arguments_and_errors(pool):
    tt, x, dx, a = (pool.symbol(n) for n in ("t", "x", "dx/dt", "a"))
    dae = t.DAE.new([dx - x], [x], [dx], tt)
    assert type(t.rosenfeld_groebner(dae, max_prolong_rounds=1)).__name__ == "RosenfeldGroebnerResult"
    assert t.rosenfeld_groebner(dae, order="LEX").final_basis().order == "lex"
    assert t.rosenfeld_groebner(dae, order="nonsense").final_basis().order == "grevlex"
    assert t.rosenfeld_groebner(dae, max_prolong_rounds=None).prolongation_rounds == \
        t.rosenfeld_groebner(dae).prolongation_rounds
    plain = "eliminate= and minimal= are only available on the parametric path; pass params=[...] as well"
    for kwargs in (dict(eliminate=[x]), dict(params=[], eliminate=[x]), dict(minimal=True)):
        with pytest.raises(ValueError) as info:
            t.rosenfeld_groebner(dae, **kwargs)
        assert str(info.value) == plain and type(info.value) is ValueError
    with pytest.raises(ValueError, match="minimal=True needs eliminate"):
        t.rosenfeld_groebner(dae, params=[a], minimal=True)
    with pytest.raises(TypeError, match="minimal"):
        t.rosenfeld_groebner(dae, minimal=None)
    with pytest.raises(OverflowError):
        t.rosenfeld_groebner(dae, max_prolong_rounds=-1)
    with pytest.raises(t.PoolError):
        t.rosenfeld_groebner(dae, params=[t.ExprPool().symbol("a")])
    for eqs, text in (([t.sin(x)], "not a polynomial: "), ([], "empty equation system")):
        with pytest.raises(ValueError) as info:
            t.rosenfeld_groebner(t.DAE.new(eqs, [x], [dx], tt))
        assert str(info.value).startswith(text) and type(info.value) is ValueError
    for cls in (t.RosenfeldGroebnerResult, t.ParametricRosenfeldGroebnerResult, t.DaeIndexReduction, t.DAE):
        with pytest.raises(TypeError):
            cls()


def test_budget_and_cancellation(pool, pendulum):
    tt = pool.symbol("t")
    ys = [pool.symbol(f"y{i}") for i in range(5)]
    ds = [pool.symbol(f"dy{i}/dt") for i in range(5)]
    chain = t.DAE.new([ds[i] - ys[i + 1] for i in range(4)] + [ys[0] - t.sin(tt)], ys, ds, tt)
    assert t.pantelides(chain).index == 10
    for call in (lambda: t.pantelides(chain), lambda: t.dae_index_reduce(pendulum),
                 lambda: t.rosenfeld_groebner(pendulum, max_prolong_rounds=2)):
        t.push_budget(max_steps=3)
        try:
            with pytest.raises(t.BudgetExceededError) as info:
                call()
        finally:
            t.pop_budget()
        assert info.value.code == "E-BUDGET-002"
    # A long elimination runs without the interpreter lock and stops on cancellation.
    error = budgets.cancelled_from_another_thread(lambda: t.rosenfeld_groebner(pendulum, max_prolong_rounds=50), 0.1)
    assert error is not None and error.code == "E-BUDGET-003", error


# ---------------------------------------------------------------- circuits

def test_components(pool):
    R, C, V = pool.symbol("R"), pool.symbol("C"), pool.symbol("V")
    r = t.resistor("R1", R)
    assert list(r) == ["name", "n_equations", "n_ports", "component"]
    assert (r["name"], r["n_equations"], r["n_ports"]) == ("R1", 2, 2)
    assert (t.capacitor("C1", C)["n_equations"], t.voltage_source("V1", V)["n_equations"]) == (3, 2)
    comp = r["component"]
    assert repr(comp) == 'Component(name="R1", n_ports=2, n_equations=2)'
    assert repr(t.resistor('a"b\\', R)["component"]) == 'Component(name="a\\"b\\\\", n_ports=2, n_equations=2)'
    assert (comp.name, comp.n_ports, comp.n_equations) == ("R1", 2, 2)
    p = comp.port("R1.p")
    assert (p.name, str(p.potential), str(p.flow)) == ("R1.p", "R1.p.v", "R1.p.i")
    assert comp.port("p") is None and comp.port("R1.x") is None
    assert [q.name for q in comp.ports()] == ["R1.p", "R1.n"]
    with pytest.raises(TypeError, match="name"):
        t.resistor(1, R)
    with pytest.raises(TypeError, match="resistance"):
        t.resistor("R1", 2.0)
    for cls in (t.Port, t.Component):
        with pytest.raises(TypeError):
            cls()


def test_rc_circuit_flattens_to_a_square_system_solved_by_its_analytic_solution(pool):
    tt, R, C, V = (pool.symbol(n) for n in ("t", "R", "C", "V"))
    v1, r1, c1 = (d["component"] for d in (t.voltage_source("V1", V), t.resistor("R1", R), t.capacitor("C1", C)))
    sys = t.AcausalSystem(pool)
    for comp in (v1, r1, c1):
        assert sys.add_component(comp) is None
    sys.connect(v1.port("V1.p"), r1.port("R1.p"))
    sys.connect(r1.port("R1.n"), c1.port("C1.p"))
    assert sys.connect(c1.port("C1.n"), v1.port("V1.n")) is None
    dae = sys.flatten(tt)
    assert (dae.n_equations, dae.n_variables, dae.index) == (13, 13, None)
    assert "dC1.vc/dt" in [str(d) for d in dae.derivatives()]
    assert sys.flatten(tt).n_equations == 13  # flattening leaves the system as it was
    # The charging capacitor, the source's negative pole at potential 0.
    Vv, Rv, Cv = 5.0, 2.0, 0.25
    for tv in (0.0, 0.4, 1.3):
        e = math.exp(-tv / (Rv * Cv))
        vc, i = Vv * (1 - e), Vv / Rv * e
        env = {V: Vv, R: Rv, C: Cv, tt: tv}
        for name, value in (("V1.p.v", Vv), ("V1.n.v", 0.0), ("R1.p.v", Vv), ("R1.n.v", vc), ("C1.p.v", vc),
                            ("C1.n.v", 0.0), ("V1.p.i", -i), ("V1.n.i", i), ("R1.p.i", i), ("R1.n.i", -i),
                            ("C1.p.i", i), ("C1.n.i", -i), ("C1.vc", vc), ("dC1.vc/dt", Vv / (Rv * Cv) * e)):
            env[pool.symbol(name)] = value
        assert values_at(dae.equations(), env) == pytest.approx([0.0] * 13, abs=1e-12)
    assert t.pantelides(dae).n_equations >= 13


def test_circuit_nodes_components_twice_and_foreign_ports(pool):
    tt, R = pool.symbol("t"), pool.symbol("R")
    a, b, c = (t.resistor(n, R)["component"] for n in ("Ra", "Rb", "Rc"))
    sys = t.AcausalSystem(pool)
    sys.add_component(a)
    sys.add_component(a)
    # Three ports at one node: two potential equations and one sum of three flows; a pair
    # connected twice adds nothing; ports of components never added still connect.
    sys.connect(a.port("Ra.n"), b.port("Rb.n"))
    sys.connect(c.port("Rc.n"), b.port("Rb.n"))
    sys.connect(a.port("Ra.n"), b.port("Rb.n"))
    d = sys.flatten(tt)
    assert d.n_equations == 2 + 2 + 3 and d.n_variables == 4
    eqs = d.equations()
    flows = eqs[-1]
    names = {n: pool.symbol(n) for n in ("Ra.n.i", "Rb.n.i", "Rc.n.i", "Ra.n.v", "Rb.n.v", "Rc.n.v")}
    env = {s: v for s, v in zip(names.values(), (1.0, 2.0, 4.0, 0.5, 0.25, 0.125))}
    assert t.eval_expr(flows, env) == 7.0
    assert sorted(t.eval_expr(e, env) for e in eqs[-3:-1]) == [0.25, 0.375]
    assert t.AcausalSystem(pool).flatten(tt).n_equations == 0
    other = t.ExprPool()
    with pytest.raises(t.PoolError):
        sys.add_component(t.resistor("X", other.symbol("R"))["component"])
    with pytest.raises(t.PoolError):
        sys.connect(a.port("Ra.p"), t.resistor("X", other.symbol("R"))["component"].port("X.p"))
    with pytest.raises(t.PoolError):
        sys.flatten(other.symbol("t"))
    with pytest.raises(TypeError, match="pool"):
        t.AcausalSystem(3)
    with pytest.raises(TypeError, match="port_b"):
        sys.connect(a.port("Ra.p"), a)
