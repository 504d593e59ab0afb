"""Numeric integration of ODEs (ode_integrate_rk4, ode_integrate_rk45, OdeTrajectory), the
sensitivity and adjoint systems, and the hybrid-system records (Event, HybridODE).

Trajectories are compared with mpmath's Taylor-series ODE solver at 30 digits; sensitivities
with derivatives of closed-form solutions taken by mpmath; the adjoint through the invariant
λ·y, which is constant along a linear flow and its adjoint.
"""
import math

import mpmath
import pytest

import budgets
import talvoro as t
from talvoro import experimental

mpmath.mp.dps = 30


def reference(f, y0, t0, t1):
    """y(t1) of y' = f(t, y), y(t0) = y0, by mpmath's Taylor method at 20 digits."""
    with mpmath.workdps(20):
        sol = mpmath.odefun(lambda s, y: f(s, y), t0, [mpmath.mpf(v) for v in y0])
        return [float(v) for v in sol(t1)]


def max_dev(a, b):
    return max(abs(p - q) for p, q in zip(a, b))


@pytest.fixture
def sym(pool):
    return lambda *names: [pool.symbol(n) for n in names]


# ---------------------------------------------------------------- trajectories

def test_the_integrators_are_the_experimental_names():
    assert experimental.ode_integrate_rk4 is t.ode_integrate_rk4
    assert experimental.ode_integrate_rk45 is t.ode_integrate_rk45


def test_rk45_matches_mpmath_at_tight_tolerance(pool, sym):
    tt, x, v = sym("t", "x", "v")
    # Van der Pol with mu = 1 and a time-dependent forcing, so that t is bound too.
    ode = t.ODE([x, v], [v, (1 - x**2) * v - x + t.sin(tt) / 2], tt)
    traj = t.ode_integrate_rk45(ode, [2.0, 0.0], 0.0, 2.0, rtol=1e-10, atol=1e-12)
    f = lambda s, y: [y[1], (1 - y[0] ** 2) * y[1] - y[0] + mpmath.sin(s) / 2]
    with mpmath.workdps(20):
        sol = mpmath.odefun(f, 0, [mpmath.mpf(2), mpmath.mpf(0)])
        for i in (len(traj) // 2, len(traj) - 1):
            assert max_dev(traj.y[i], [float(c) for c in sol(traj.t[i])]) < 1e-8
    assert traj.t_final == 2.0


def test_rk4_matches_mpmath_and_its_order(pool, sym):
    tt, y = sym("t", "y")
    # y' = −2ty + cos t has no closed form the test needs: mpmath is the truth.
    ode = t.ODE([y], [-2 * tt * y + t.cos(tt)], tt)
    truth = reference(lambda s, u: [-2 * s * u[0] + mpmath.cos(s)], [1.0], 0, 2)
    errors = []
    for h in (0.02, 0.01):
        traj = t.ode_integrate_rk4(ode, [1.0], 0.0, 2.0, h=h)
        errors.append(abs(traj.y_final()[0] - truth[0]))
    assert errors[1] < 1e-8
    # Fourth order: halving h divides the error by about 16.
    assert 12 < errors[0] / errors[1] < 20


def test_shared_subexpressions_and_functions_without_native_code(pool, sym):
    tt, a, b = sym("t", "a", "b")
    s = t.exp(-a * b)  # shared by both right-hand sides
    cases = [
        (t.ODE([a, b], [s - a, s * b - b / 3], tt),
         lambda _s, y: [mpmath.exp(-y[0] * y[1]) - y[0], mpmath.exp(-y[0] * y[1]) * y[1] - y[1] / 3]),
        # erf and atan2 have f64 rules but no native routine: the evaluation program runs.
        (t.ODE([a, b], [t.erf(b) - a, pool.func("atan2", [a, b + 2])], tt),
         lambda _s, y: [mpmath.erf(y[1]) - y[0], mpmath.atan2(y[0], y[1] + 2)]),
    ]
    for ode, f in cases:
        traj = t.ode_integrate_rk45(ode, [0.5, 1.0], 0.0, 1.0, rtol=1e-10, atol=1e-12)
        assert max_dev(traj.y_final(), reference(f, [0.5, 1.0], 0, 1)) < 1e-8


def test_a_right_hand_side_too_large_for_native_code(pool, sym):
    # 20 000 distinct terms: the register allocator would place them in one call that no budget
    # reaches (seconds), so the evaluation program runs them. Σ sin(y + cᵢ) = A·sin y + B·cos y
    # with A = Σ cos cᵢ, B = Σ sin cᵢ gives the truth.
    tt, y = sym("t", "y")
    n = 20000
    rhs = pool.add([t.sin(y + pool.rational(i, n)) for i in range(n)]) * pool.rational(1, n)
    a = mpmath.fsum(mpmath.cos(mpmath.mpf(i) / n) for i in range(n)) / n
    b = mpmath.fsum(mpmath.sin(mpmath.mpf(i) / n) for i in range(n)) / n
    traj = t.ode_integrate_rk45(t.ODE([y], [rhs], tt), [1.0], 0.0, 1.0, rtol=1e-10, atol=1e-12)
    truth = reference(lambda _s, u: [a * mpmath.sin(u[0]) + b * mpmath.cos(u[0])], [1.0], 0, 1)
    assert max_dev(traj.y_final(), truth) < 1e-8


def test_trajectory_rules(pool, sym):
    tt, y = sym("t", "y")
    ode = t.ODE([y], [y], tt)
    traj = t.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, h=0.001)
    assert traj.t[0] == 0.0 and traj.y[0] == [1.0]
    assert traj.t_final == 1.0 and len(traj) == len(traj.t) == len(traj.y) == 1001
    assert abs(traj.y_final()[0] - math.e) < 1e-6
    assert t.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, h=0.25).t == [0.0, 0.25, 0.5, 0.75, 1.0]
    short = t.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, h=0.3)
    assert len(short) == 5 and short.t[-1] == 1.0 and short.t[3] == pytest.approx(0.9)
    adaptive = t.ode_integrate_rk45(ode, [1.0], 0.0, 1.0, rtol=1e-9, atol=1e-12)
    assert abs(adaptive.y_final()[0] - math.e) < 1e-8
    assert adaptive.t[0] == 0.0 and adaptive.t[-1] == 1.0
    assert all(p < q for p, q in zip(adaptive.t, adaptive.t[1:]))
    # Every access builds new lists; the record does not change.
    assert traj.t is not traj.t and traj.y_final() is not traj.y_final()
    traj.t.append(5.0)
    assert len(traj.t) == 1001


def test_trajectory_text_forms(pool, sym):
    tt, y = sym("t", "y")
    ode = t.ODE([y], [-y], tt)
    assert repr(t.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, h=0.5)) == "OdeTrajectory(steps=3, t_final=Some(1.0))"
    assert repr(t.ode_integrate_rk4(ode, [1.0], 0.0, 1e-5)) == "OdeTrajectory(steps=2, t_final=Some(1e-5))"
    assert repr(t.ode_integrate_rk4(ode, [1.0], 0.0, 0.001)) == "OdeTrajectory(steps=2, t_final=Some(0.001))"
    assert repr(t.ode_integrate_rk4(ode, [1.0], 0.0, 1e16, h=1e16)) == "OdeTrajectory(steps=2, t_final=Some(1e16))"
    assert t.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, h=0.5).y_final() == pytest.approx([math.exp(-1)], rel=1e-2)


def test_state_variables_that_are_not_symbols_or_are_the_time(pool, sym):
    tt, y = sym("t", "y")
    # A state that is also the time variable takes the state's value.
    traj = t.ode_integrate_rk4(t.ODE([tt], [pool.integer(1)], tt), [5.0], 0.0, 1.0, h=0.5)
    assert traj.y_final() == [6.0]
    with pytest.raises(t.OdeError) as info:
        t.ode_integrate_rk4(t.ODE([2 * y], [y], tt), [1.0], 0.0, 1.0)
    assert info.value.code == "E-ODE-024"


# ---------------------------------------------------------------- errors

def ode_error(call):
    with pytest.raises(t.OdeError) as info:
        call()
    return info.value


def test_error_codes_and_texts(pool, sym):
    tt, y, k = sym("t", "y", "k")
    ode = t.ODE([y], [y], tt)
    rk4, rk45 = t.ode_integrate_rk4, t.ode_integrate_rk45
    e = ode_error(lambda: rk4(t.ODE([], [], tt), [], 0.0, 1.0))
    assert str(e) == "[E-ODE-020] ODE system has no state variables" and e.remediation is None
    e = ode_error(lambda: rk45(ode, [1.0, 2.0], 0.0, 1.0))
    assert str(e) == ("[E-ODE-025] initial condition vector has length 2 but ODE has 1 state variables\n"
                      "Remediation: supply one initial value per state variable")
    # The length is checked before anything is evaluated.
    assert ode_error(lambda: rk4(t.ODE([y], [k * y], tt), [1.0, 2.0], 0.0, 1.0)).code == "E-ODE-025"
    for t0, t1 in ((1.0, 1.0), (2.0, 1.0), (math.nan, 1.0), (0.0, math.nan)):
        for f in (rk4, rk45):
            e = ode_error(lambda: f(ode, [1.0], t0, t1))
            assert e.code == "E-ODE-026" and e.remediation == "set t_end > t_start for forward integration"
    assert "t_start must be strictly less than t_end" in str(e)
    for f in (rk4, rk45):
        assert ode_error(lambda: f(ode, [1.0], 0.0, 1.0, max_steps=0)).code == "E-ODE-022"
    assert ode_error(lambda: rk4(ode, [1.0], 0.0, 1.0, h=0.0, max_steps=5)).code == "E-ODE-022"
    e = ode_error(lambda: rk4(ode, [1.0], 0.0, 1.0, h=-0.1, max_steps=5))
    assert str(e) == ("[E-ODE-022] maximum step count exceeded before reaching t_end\n"
                      "Remediation: increase max_steps or use a larger step size")
    e = ode_error(lambda: rk4(t.ODE([y], [1 / y], tt), [0.0], 0.0, 1.0))
    assert str(e) == ("[E-ODE-023] vector field produced a non-finite value: f(0) = inf\n"
                      "Remediation: check that the vector field is well-defined on [t_start, t_end]")
    # y' = log y reaches y = 0 in finite time; a later stage takes the logarithm of a negative.
    e = ode_error(lambda: rk4(t.ODE([y], [t.log(y)], tt), [0.5], 0.25, 3.0, h=0.1))
    assert e.code == "E-ODE-023"
    assert str(e).split("\n")[0].endswith(("= NaN", "= -inf"))
    # Anything that cannot be evaluated, reported with the whole right-hand side.
    unbound = k * y + 1
    for rhs in (unbound, t.piecewise([(pool.lt(y, pool.integer(0)), y)], pool.integer(1)), pool.func("f", [y])):
        e = ode_error(lambda: rk45(t.ODE([y], [rhs], tt), [1.0], 0.0, 1.0))
        assert e.code == "E-ODE-024"
        assert str(e).startswith("[E-ODE-024] unknown symbol in vector field (not t or a state var): " + str(rhs))
        assert e.remediation == "all symbols in the RHS must be either the time variable or a state variable"
    # The first right-hand side that cannot be evaluated is named.
    e = ode_error(lambda: rk4(t.ODE([y, k], [y, pool.func("g", [k]) + y], tt), [1.0, 1.0], 0.0, 1.0))
    assert "g(k)" in str(e)
    e = ode_error(lambda: rk45(ode, [1.0], 0.0, 1.0, h_init=1e-13))
    assert str(e) == ("[E-ODE-021] adaptive step size collapsed below minimum — stiff problem or singularity?\n"
                      "Remediation: try a larger rtol/atol or check for singularities in the vector field")
    assert ode_error(lambda: rk45(ode, [1.0], 0.0, 1e-13)).code == "E-ODE-021"


def test_rk45_refuses_to_accept_a_failed_minimal_step(pool, sym):
    tt, y = sym("t", "y")
    # h·λ = −5 lies outside the stability region of the method: accepting every step of at most
    # 2·h_min would return y(2) of about 3·10²³ for a solution of about 4·10⁻⁴⁴.
    ode = t.ODE([y], [-50 * y], tt)
    e = ode_error(lambda: t.ode_integrate_rk45(ode, [1.0], 0.0, 2.0, h_init=0.1, h_min=0.1))
    assert e.code == "E-ODE-021"
    ok = t.ode_integrate_rk45(ode, [1.0], 0.0, 2.0, h_init=0.1, h_min=1e-6)
    assert abs(ok.y_final()[0]) < 1e-9


def test_argument_errors(pool, sym):
    tt, y = sym("t", "y")
    ode = t.ODE([y], [y], tt)
    for kwargs, name in ((dict(h=math.nan), "h"), (dict(h=math.inf), "h")):
        with pytest.raises(ValueError, match=name) as info:
            t.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, **kwargs)
        assert type(info.value) is ValueError
    for kwargs, name in ((dict(h_init=math.nan), "h_init"), (dict(h_min=math.inf), "h_min"),
                         (dict(h_max=-math.inf), "h_max"), (dict(h_min=0.5, h_max=0.1), "h_min"),
                         (dict(rtol=math.nan), "rtol"), (dict(atol=-1e-9), "atol")):
        with pytest.raises(ValueError, match=name) as info:
            t.ode_integrate_rk45(ode, [1.0], 0.0, 1.0, **kwargs)
        assert type(info.value) is ValueError
    for f in (t.ode_integrate_rk4, t.ode_integrate_rk45):
        with pytest.raises(ValueError, match=r"y0\[1\] must be a finite number, got NaN"):
            f(t.ODE([y, tt], [y, y], tt), [1.0, math.nan], 0.0, 1.0)
    with pytest.raises(TypeError, match="y0"):
        t.ode_integrate_rk4(ode, "1", 0.0, 1.0)
    with pytest.raises(TypeError, match="ode"):
        t.ode_integrate_rk4(y, [1.0], 0.0, 1.0)
    with pytest.raises(OverflowError):
        t.ode_integrate_rk45(ode, [1.0], 0.0, 1.0, max_steps=-1)
    # Keywords everywhere.
    traj = t.ode_integrate_rk45(ode=ode, y0=[1.0], t_start=0.0, t_end=0.5, rtol=1e-8)
    assert traj.t_final == 0.5


def test_budget_and_cancellation(pool, sym):
    tt, y = sym("t", "y")
    ode = t.ODE([y], [-y], tt)
    for f in (t.ode_integrate_rk4, t.ode_integrate_rk45):
        t.push_budget(max_steps=50)
        try:
            with pytest.raises(t.BudgetExceededError) as info:
                f(ode, [1.0], 0.0, 1000.0, max_steps=10**7)
        finally:
            t.pop_budget()
        assert info.value.code == "E-BUDGET-002"
    # The symbolic constructions: a stop in the differentiator or the simplifier is a stop.
    k = pool.symbol("k")
    big = t.ODE([y, k], [t.sin(k * y) ** 3 - y / (1 + k**2), t.exp(-y * k) * t.cos(y)], tt)
    for steps in (1, 10, 40, 100, 300, 1000):
        for call in (lambda: t.sensitivity_system(big, [k, y]), lambda: t.adjoint_system(big, [k])):
            t.push_budget(max_steps=steps)
            try:
                call()  # enough budget: the answer, never an OdeError
            except t.BudgetExceededError as e:
                assert e.code == "E-BUDGET-002"
            else:
                assert steps >= 40
            finally:
                t.pop_budget()
    # About 10^9 steps: only a cancellation from the other thread (which needs the interpreter
    # lock to be released) ends it.
    error = budgets.cancelled_from_another_thread(
        lambda: t.ode_integrate_rk4(ode, [1.0], 0.0, 1e7, h=0.01, max_steps=10**10), 0.05)
    assert error is not None and error.code == "E-BUDGET-003", error


# ---------------------------------------------------------------- sensitivity and adjoint

def test_sensitivities_match_derivatives_of_closed_forms(pool, sym):
    tt, y, r, K = sym("t", "y", "r", "K")
    # The logistic equation y' = r·y·(1 − y/K), y(0) = y0, has y = K / (1 + (K/y0 − 1)·e^(−rt)).
    sens = t.sensitivity_system(t.ODE([y], [r * y * (1 - y / K)], tt), [r, K])
    ext = sens.extended_ode
    assert [str(s) for s in ext.state_vars()] == ["y", "dS_y_r", "dS_y_K"]
    assert [str(d) for d in ext.derivatives()] == ["dy/dt", "ddS_y_r/dt", "ddS_y_K/dt"]
    rv, Kv, y0, T = 0.8, 3.0, 0.5, 2.5
    num = t.ODE(ext.state_vars(), [t.subs(e, {r: rv, K: Kv}) for e in ext.rhs()], tt)
    traj = t.ode_integrate_rk45(num, [y0, 0.0, 0.0], 0.0, T, rtol=1e-11, atol=1e-13)

    def closed(rr, KK):
        return KK / (1 + (KK / y0 - 1) * mpmath.exp(-rr * T))
    dr = mpmath.diff(lambda rr: closed(rr, Kv), rv)
    dK = mpmath.diff(lambda KK: closed(rv, KK), Kv)
    assert max_dev(traj.y_final(), [float(closed(rv, Kv)), float(dr), float(dK)]) < 1e-8


def test_sensitivity_system_shapes_and_texts(pool, sym):
    tt, x, v, k, a, b = sym("t", "x", "v", "k", "a", "b")
    s = t.sensitivity_system(t.ODE([x], [-k * x], tt).with_ic(x, pool.integer(1)), [k])
    assert repr(s) == "SensitivitySystem(dim=1, n_params=1)"
    assert (s.original_dim, s.n_params) == (1, 1)
    ext = s.extended_ode
    assert ext is not s.extended_ode and repr(ext) == repr(s.extended_ode)
    lines = repr(ext).split("\n")
    assert lines[1].startswith("  dx/dt = ") and lines[2].startswith("  ddS_x_k/dt = ") and lines[3:] == ["  x(0) = 1", ")"]
    # The new right-hand side is −k·S − x.
    S = ext.state_vars()[1]
    for vals in ({x: 0.3, k: 1.7, S: -0.4}, {x: -2.0, k: 0.5, S: 1.25}):
        assert t.eval_expr(ext.rhs()[1], vals) == pytest.approx(-vals[k] * vals[S] - vals[x])
    two = t.sensitivity_system(t.ODE([x, v], [v, -a * x - b * v], tt), [a, b]).extended_ode
    assert [str(e) for e in two.state_vars()] == ["x", "v", "dS_x_a", "dS_v_a", "dS_x_b", "dS_v_b"]
    none = t.sensitivity_system(t.ODE([x], [-k * x], tt), [])
    assert none.n_params == 0 and [str(e) for e in none.extended_ode.state_vars()] == ["x"]
    odd = t.sensitivity_system(t.ODE([2 * x], [x], tt), [k]).extended_ode
    assert str(odd.state_vars()[1]) == "dS_y0_k"
    assert str(t.adjoint_system(t.ODE([2 * x], [x], tt), []).state_vars()[0]) == "lambda_y0"
    e = ode_error(lambda: t.sensitivity_system(t.ODE([x], [pool.func("f", [x])], tt), [k]))
    assert str(e) == ("[E-ODE-003] differentiation error: cannot differentiate unknown function 'f'\n"
                      "Remediation: check that all functions in the ODE are differentiable; unknown functions "
                      "block lowering")
    assert ode_error(lambda: t.adjoint_system(t.ODE([x], [pool.func("f", [x])], tt), [])).code == "E-ODE-003"
    other = t.ExprPool().symbol("k")
    with pytest.raises(t.PoolError):
        t.sensitivity_system(t.ODE([x], [-k * x], tt), [other])
    with pytest.raises(t.PoolError):
        t.adjoint_system(t.ODE([x], [-k * x], tt), [other])


def test_adjoint_keeps_lambda_dot_y_constant(pool, sym):
    tt, x, y = sym("t", "x", "y")
    adj = t.adjoint_system(t.ODE([x, y], [y, -x], tt), [pool.integer(1)])
    assert [str(e) for e in adj.rhs()] == ["lambda_y", "(-1 * lambda_x)"]
    # The gradient is a terminal value, not an initial condition of the adjoint ODE.
    assert "(0)" not in repr(adj)
    # y' = A·y and λ' = −Aᵀ·λ: d(λ·y)/dt = λᵀA y − λᵀA y = 0.
    rhs = [0.5 * y - x, -2 * x - 0.3 * y + t.sin(tt) * x]
    ode = t.ODE([x, y], rhs, tt)
    adj = t.adjoint_system(ode, [pool.integer(1), pool.integer(0)])
    both = t.ODE(ode.state_vars() + adj.state_vars(), ode.rhs() + adj.rhs(), tt)
    traj = t.ode_integrate_rk45(both, [1.0, -0.5, 0.3, 2.0], 0.0, 4.0, rtol=1e-11, atol=1e-13)
    products = [s[0] * s[2] + s[1] * s[3] for s in traj.y]
    assert max(abs(p - products[0]) for p in products) < 1e-9
    assert abs(traj.y_final()[0]) > 1e-3  # the flow itself moved


# ---------------------------------------------------------------- hybrid records

def test_events_and_hybrid_systems(pool, sym):
    tt, x, v = sym("t", "x", "v")
    ode = t.ODE([x, v], [v, pool.integer(-10)], tt).with_ic(x, pool.integer(1))
    hit = t.Event.new("hit", x, [(v, -v), (x, pool.integer(0))])
    assert repr(hit) == "Event(name='hit', direction=0)"
    hit.rising()
    assert repr(hit) == "Event(name='hit', direction=1)"
    hit.falling()
    assert repr(hit) == "Event(name='hit', direction=-1)"
    assert hit.falling() is None
    h = t.HybridODE.new(ode)
    assert h.n_events == 0 and h.guards() == []
    assert repr(h) == "Continuous dynamics:\n  dx/dt = v\n  dv/dt = -10\n  x(0) = 1"
    h2 = h.add_event(hit).add_event(t.Event.new(name="stop", condition=v - 1, reset_map=[]))
    assert (h.n_events, h2.n_events) == (0, 2)
    assert [str(g) for g in h2.guards()] == ["x", str(v - 1)]
    hit.rising()  # the copy inside h2 keeps its direction
    assert repr(h2) == ("Continuous dynamics:\n  dx/dt = v\n  dv/dt = -10\n  x(0) = 1\nEvents:\n"
                        f"  event 'hit' ↓ [x]: v := {-v}, x := 0\n"
                        f"  event 'stop' ↕ [{v - 1}]: no reset")
    with pytest.raises(TypeError, match="reset_map"):
        t.Event.new("bad", x, [[v, x]])
    with pytest.raises(TypeError, match="reset_map"):
        t.Event.new("bad", x, "vx")
    other = t.ExprPool().symbol("z")
    with pytest.raises(t.PoolError):
        t.Event.new("bad", x, [(other, other)])
    with pytest.raises(t.PoolError):
        h.add_event(t.Event.new("far", other, []))
    for cls in (t.Event, t.HybridODE, t.OdeTrajectory, t.SensitivitySystem):
        with pytest.raises(TypeError):
            cls()
