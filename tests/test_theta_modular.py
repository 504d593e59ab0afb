"""Modular and elliptic functions over complex balls against mpmath at 100 digits."""
import math

import mpmath
import pytest

import budgets
import talvoro as t
from talvoro import ComplexBall

PREC = 340  # about 102 digits
TAUS = [complex(0, 1), complex(0.25, 1.3), complex(-0.4, 0.9), complex(0.1, 0.75)]


@pytest.fixture(autouse=True)
def high_precision_mpmath():
    # mpmath's precision is process-wide; other tests in the same worker may change it.
    with mpmath.workdps(110):
        yield


def float_expansion(x, terms=7):
    """Floats whose exact sum is x to about 350 bits."""
    out = []
    for _ in range(terms):
        f = float(x)
        out.append(f)
        x -= f
    return out


def assert_encloses(ball, truth, min_bits=300):
    """ball − truth, formed exactly from a float expansion of the truth, contains 0 and is small."""
    truth = mpmath.mpc(truth)
    d = ball
    for re, im in zip(float_expansion(truth.real), float_expansion(truth.imag)):
        d = d - ComplexBall(re, im, prec=2 * PREC)
    assert d.contains_zero(), (ball, truth)
    lo_re, hi_re = d.real_interval()
    lo_im, hi_im = d.imag_interval()
    size = max(abs(lo_re), abs(hi_re), abs(lo_im), abs(hi_im))
    assert size <= float(abs(truth)) * 2.0 ** -min_bits + 2.0 ** -(min_bits + 20)


def mp_tau(tau):
    return mpmath.mpc(tau.real, tau.imag)


def mp_theta(n, z, tau):
    return mpmath.jtheta(n, mpmath.pi * z, mpmath.exp(mpmath.pi * 1j * tau))


def divisor_power_sum(e, n):
    return sum(d ** e for d in range(1, n + 1) if n % d == 0)


def mp_eisenstein(k, tau):
    q = mpmath.exp(2j * mpmath.pi * tau)
    c = {4: 240, 6: -504}[k]
    return 1 + c * sum(divisor_power_sum(k - 1, n) * q ** n for n in range(1, 400))


@pytest.mark.parametrize("tau", TAUS)
def test_modular_forms_against_mpmath(tau):
    mt = mp_tau(tau)
    assert_encloses(t.j_invariant(tau, prec=PREC), 1728 * mpmath.kleinj(mt))
    eta = mpmath.eta(mt)
    assert_encloses(t.dedekind_eta(tau, prec=PREC), eta)
    assert_encloses(t.modular_discriminant(tau, prec=PREC), eta ** 24)
    th2, th3 = mp_theta(2, 0, mt), mp_theta(3, 0, mt)
    assert_encloses(t.modular_lambda(tau, prec=PREC), th2 ** 4 / th3 ** 4)
    e4, e6 = t.eisenstein_series(tau, 2, prec=PREC)
    assert_encloses(e4, mp_eisenstein(4, mt))
    assert_encloses(e6, mp_eisenstein(6, mt))


@pytest.mark.parametrize("tau", TAUS)
def test_theta_and_weierstrass_against_mpmath(tau):
    mt, z = mp_tau(tau), complex(0.3, 0.2)
    mz = mpmath.mpc(z.real, z.imag)
    th = t.jacobi_theta(z, tau, prec=PREC)
    assert len(th) == 4
    for n in range(4):
        assert_encloses(th[n], mp_theta(n + 1, mz, mt))
    null = t.jacobi_theta_null(tau, prec=PREC)
    assert null[0].contains_zero()
    for n in range(1, 4):
        assert_encloses(null[n], mp_theta(n + 1, 0, mt))
    # ℘(z) = π² θ2² θ3² θ4(z)²/θ1(z)² − π²/3 (θ2⁴ + θ3⁴) for the lattice Z + τZ.
    t2, t3 = mp_theta(2, 0, mt), mp_theta(3, 0, mt)
    pi2 = mpmath.pi ** 2
    wp = pi2 * t2 ** 2 * t3 ** 2 * mp_theta(4, mz, mt) ** 2 / mp_theta(1, mz, mt) ** 2 - pi2 / 3 * (t2 ** 4 + t3 ** 4)
    assert_encloses(t.weierstrass_p(z, tau, prec=PREC), wp, min_bits=290)
    g2 = 4 * pi2 ** 2 / 3 * mp_eisenstein(4, mt)
    g3 = 8 * pi2 ** 3 / 27 * mp_eisenstein(6, mt)
    inv = t.weierstrass_invariants(tau, prec=PREC)
    assert isinstance(inv, tuple) and len(inv) == 2
    assert_encloses(inv[0], g2)
    assert_encloses(inv[1], g3)
    dp = t.weierstrass_p_prime(z, tau, prec=PREC)
    assert_encloses(dp * dp, 4 * wp ** 3 - g2 * wp - g3, min_bits=280)
    roots = t.weierstrass_roots(tau, prec=PREC)
    assert len(roots) == 3 and (roots[0] + roots[1] + roots[2]).contains_zero()
    assert t.weierstrass_zeta(z, tau, prec=PREC).accuracy_bits > 300
    assert t.weierstrass_sigma(z, tau, prec=PREC).accuracy_bits > 300


def test_errors_order_and_accuracy():
    assert t.__all__.index("ComplexBall") < t.__all__.index("dedekind_eta") < t.__all__.index(
        "weierstrass_roots") < t.__all__.index("arb_backend_available")
    names = ["dedekind_eta", "j_invariant", "modular_lambda", "modular_discriminant", "eisenstein_series",
             "jacobi_theta", "jacobi_theta_null", "weierstrass_p", "weierstrass_p_prime", "weierstrass_zeta",
             "weierstrass_sigma", "weierstrass_invariants", "weierstrass_roots"]
    pos = [t.__all__.index(n) for n in names]
    assert pos == sorted(pos) and pos[-1] - pos[0] == len(names) - 1
    assert t.eisenstein_series(-1j, 0, prec=1) == []
    with pytest.raises(t.ThetaError) as info:
        t.j_invariant(-1j, prec=1)
    assert info.value.code == "E-THETA-009" and "j needs tau" in str(info.value)
    with pytest.raises(t.ThetaError) as info:
        t.jacobi_theta_null(1 + 0j)
    assert "Jacobi theta" in str(info.value)
    with pytest.raises(t.ThetaError) as info:
        t.dedekind_eta(1j, prec=1)
    assert info.value.code == "E-THETA-003"
    with pytest.raises(t.ThetaError) as info:
        t.dedekind_eta(1j, accurate_to=1)
    assert info.value.code == "E-THETA-003"
    with pytest.raises(TypeError, match="expected a ComplexBall, a complex, a float or an int"):
        t.j_invariant("i")
    with pytest.raises(OverflowError):
        t.j_invariant(1j, prec=-1)
    # An exact zero meets any accuracy; a pole never does.
    null = t.jacobi_theta_null(1j, accurate_to=200)
    assert null[0].contains_zero() and all(b.accuracy_bits >= 200 for b in null[1:])
    with pytest.raises(t.ThetaError) as info:
        t.weierstrass_p(0, 1j, accurate_to=64)
    assert info.value.code == "E-THETA-010"
    assert t.weierstrass_p(0, 1j).is_indeterminate
    j = t.j_invariant(complex(0.2, 0.8), accurate_to=400)
    assert j.accuracy_bits >= 400 and j.precision > 400
    assert t.j_invariant(1j, prec=80).precision == 80


def test_accuracy_ladder_budget_and_cancellation():
    # A pole never reaches the accuracy, so the ladder climbs several rungs: each ticks the budget.
    t.push_budget(max_steps=1)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.weierstrass_p(0, 1j, accurate_to=64)
        assert info.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.j_invariant(1j, accurate_to=64)
    finally:
        t.clear_cancel()
    assert info.value.code == "E-BUDGET-003"
    # Fixed precision runs no ladder; the accuracy error itself is still E-THETA-010.
    with pytest.raises(t.ThetaError) as info:
        t.weierstrass_p(0, 1j, accurate_to=64)
    assert info.value.code == "E-THETA-010"


def test_functions_of_a_ball_at_high_precision_respect_the_wall_budget():
    """At 2^20 bits a wall budget stops exp and log at their checkpoints; sqrt (one FLINT call)
    answers a ball that holds the root or is stopped in time; with room exp answers a ball that
    holds the value."""
    z = ComplexBall(1.5, 0.5, prec=2**20)
    for fn in (lambda: z.exp(), lambda: z.log()):
        budgets.assert_stops(fn, 50)
    got = budgets.outcome_under(lambda: z.sqrt(), wall_ms=50)
    assert budgets.answered_or_stopped(got.outcome, got.busy, got.budget_ms), (got.outcome, got.busy)
    if got.answered:
        with mpmath.workprec(200):
            v = mpmath.sqrt(mpmath.mpc(1.5, 0.5))
            assert got.value.overlaps(ComplexBall.from_midpoint_radius(float(v.real), 1e-14, float(v.imag), 1e-14))
        assert got.value.accuracy_bits > 1_000_000
    with budgets.budget(wall_ms=600_000):
        w = z.exp()
    with mpmath.workprec(200):
        v = mpmath.exp(mpmath.mpc(1.5, 0.5))
        assert w.overlaps(ComplexBall.from_midpoint_radius(float(v.real), 1e-14, float(v.imag), 1e-14))
    assert w.accuracy_bits > 1_000_000
