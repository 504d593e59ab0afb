"""Genus-g Riemann theta functions, period matrices, characteristics and Siegel reduction.

Values are checked against the defining lattice sum evaluated by mpmath at 110 digits (and, in
genus 1, against mpmath's jtheta), and by quasi-periodicity and parity."""
import itertools
import threading

import mpmath
import pytest

import talvoro as t
from talvoro import ComplexBall, SiegelMatrix
from test_theta_modular import PREC, assert_encloses, high_precision_mpmath  # noqa: F401 (autouse fixture)


def lattice_sum_theta(a, b, z, tau, radius):
    """theta[a;b](z, tau) = sum over n in Z^g of exp(pi i (n + a/2)^T tau (n + a/2) + 2 pi i (n + a/2)^T (z + b/2))."""
    g = len(a)
    tau = [[mpmath.mpc(tau[i][j]) for j in range(g)] for i in range(g)]
    z = [mpmath.mpc(w) for w in z]
    total = mpmath.mpc(0)
    for n in itertools.product(range(-radius, radius + 1), repeat=g):
        v = [n[k] + mpmath.mpf(a[k]) / 2 for k in range(g)]
        quad = sum(v[i] * tau[i][j] * v[j] for i in range(g) for j in range(g))
        lin = sum(v[k] * (z[k] + mpmath.mpf(b[k]) / 2) for k in range(g))
        total += mpmath.exp(mpmath.pi * 1j * quad + 2 * mpmath.pi * 1j * lin)
    # A part that is exactly zero (real tau and z) comes out as rounding noise.
    return mpmath.chop(total, tol=mpmath.mpf(10) ** -100)


def characteristics(g):
    for ab in range(4 ** g):
        a, b = t.theta_characteristic_bits(ab, g)
        yield ab, a, b


GENUS1 = [(0.0, 1j), (0.3 - 0.1j, complex(0.25, 1.3)), (-0.2 + 0.4j, complex(-0.4, 0.9))]
# Dyadic entries, so that shifts by tau are exact in floating point.
TAU2 = [[complex(0.125, 1.125), complex(0.25, 0.25)], [complex(0.25, 0.25), complex(-0.25, 0.875)]]


@pytest.mark.parametrize("z, tau", GENUS1)
def test_genus_one_against_lattice_sum_and_jtheta(z, tau):
    m = SiegelMatrix.genus_one(tau, prec=PREC)
    x = t.riemann_theta([z], m, prec=PREC)
    assert (x.genus, x.is_squared, len(x)) == (1, False, 4)
    for ab, a, b in characteristics(1):
        truth = lattice_sum_theta(a, b, [z], [[tau]], 60)
        assert_encloses(x[ab], truth)
        assert_encloses(t.riemann_theta_characteristic([z], m, ab, prec=PREC), truth)
    sq = t.riemann_theta_squared([z], m, prec=PREC)
    assert sq.is_squared
    for ab, a, b in characteristics(1):
        assert_encloses(sq[ab], lattice_sum_theta(a, b, [z], [[tau]], 60) ** 2, min_bits=290)
    # Jacobi's theta_3, theta_4, theta_2 are theta[0;0], theta[0;1], theta[1;0] at (pi z, exp(pi i tau)).
    q = mpmath.exp(mpmath.pi * 1j * mpmath.mpc(tau))
    w = mpmath.pi * mpmath.mpc(z)
    for ab, n in [(0, 3), (1, 4), (2, 2)]:
        assert_encloses(x[ab], mpmath.jtheta(n, w, q))


def test_genus_two_against_lattice_sum():
    z = [complex(0.1, -0.05), complex(-0.3, 0.2)]
    m = SiegelMatrix(2, [ComplexBall(v.real, v.imag, prec=PREC) for row in TAU2 for v in row])
    assert m.in_siegel_upper_half_space()
    x = t.riemann_theta(z, m, prec=PREC)
    sq = t.riemann_theta_squared(z, m, prec=PREC)
    assert (x.genus, len(x), len(x.values()), sq.is_squared) == (2, 16, 16, True)
    for ab, a, b in characteristics(2):
        truth = lattice_sum_theta(a, b, z, TAU2, 14)
        assert_encloses(x[ab], truth)
        assert_encloses(x.get_characteristic(a, b), truth)
        assert_encloses(sq[ab], truth ** 2, min_bits=290)
    assert_encloses(t.riemann_theta_characteristic(z, m, 9, prec=PREC), lattice_sum_theta([1, 0], [0, 1], z, TAU2, 14))


def test_quasi_periodicity_and_parity():
    m = SiegelMatrix.from_upper_triangle(2, [TAU2[0][0], TAU2[0][1], TAU2[1][1]])
    z = [complex(0.125, 0.0625), complex(-0.125, 0.09375)]
    base = t.riemann_theta(z, m)
    # theta[0;0](z + e_0) = theta[0;0](z) and theta[0;0](z + tau e_0) = exp(-pi i tau_00 - 2 pi i z_0) theta[0;0](z).
    shifted = t.riemann_theta([z[0] + 1, z[1]], m)
    assert (shifted[0] - base[0]).contains_zero()
    by_tau = t.riemann_theta([z[0] + TAU2[0][0], z[1] + TAU2[1][0]], m)
    factor = (ComplexBall.pi() * ComplexBall(0, -1) * (ComplexBall(TAU2[0][0].real, TAU2[0][0].imag) +
                                                       ComplexBall(2 * z[0].real, 2 * z[0].imag))).exp()
    diff = by_tau[0] - factor * base[0]
    assert diff.contains_zero() and max(map(abs, diff.real_interval())) < 1e-60
    # Parity: theta[a;b](-z) = (+/-) theta[a;b](z); the odd ones vanish at 0.
    neg = t.riemann_theta([-w for w in z], m)
    at_zero = t.riemann_theta([0, 0], m)
    for ab in range(16):
        even = t.theta_characteristic_is_even(ab, 2)
        assert ((neg[ab] - base[ab]) if even else (neg[ab] + base[ab])).contains_zero()
        assert at_zero[ab].contains_zero() == (not even)
    assert sum(t.theta_characteristic_is_even(ab, 2) for ab in range(16)) == 10


def test_accuracy_request():
    m = SiegelMatrix.genus_one(complex(0.1, 0.8))
    x = t.riemann_theta([0.2], m, accurate_to=300)
    odd = t.riemann_theta_characteristic([0.2], m, 3, accurate_to=300)
    assert x.worst_accuracy_bits >= 300 and odd.accuracy_bits >= 300 and odd.precision > 300
    assert (x[3] - odd).contains_zero()
    assert t.riemann_theta_squared([0.2], m, accurate_to=100).worst_accuracy_bits >= 100
    # theta[1;1](0) = 0 comes back as a small ball around zero, which has no relative accuracy.
    assert t.riemann_theta_characteristic([0], m, 3).contains_zero()
    expect_theta_error("E-THETA-010", "riemann_theta_characteristic reached", t.riemann_theta_characteristic, [0], m,
                       3, accurate_to=64)


def expect_theta_error(code, text, fn, *args, **kwargs):
    with pytest.raises(t.ThetaError) as info:
        fn(*args, **kwargs)
    assert info.value.code == code and text in str(info.value), str(info.value)


def test_siegel_matrix():
    m = SiegelMatrix(1, [1j])
    assert (m.genus, len(m.entries()), repr(m), str(m)) == (1, 1, "SiegelMatrix(genus=1)", "SiegelMatrix(genus=1)")
    m2 = SiegelMatrix(2, [1j, 0.5, 0.5, 1j])
    assert repr(m2) == "SiegelMatrix(genus=2)" and (m2.entry(0, 1) - ComplexBall(0.5)).contains_zero()
    assert [e.midpoint_imag for e in m2.entries()] == [1.0, 0.0, 0.0, 1.0]
    expect_theta_error("E-THETA-004", "genus 7 is outside 1..=6", SiegelMatrix, 7, [])
    expect_theta_error("E-THETA-004", "genus 0 is outside 1..=6", SiegelMatrix, 0, [])
    expect_theta_error("E-THETA-006", "entry (0, 1) and (1, 0)", SiegelMatrix, 2, [1j, 0.5, 0.25, 1j])
    expect_theta_error("E-THETA-005", "period matrix needs 4 entries but 3 were given", SiegelMatrix, 2,
                       [1j, 0.5, 1j])
    expect_theta_error("E-THETA-005", "period matrix upper triangle needs 3 entries but 2 were given",
                       SiegelMatrix.from_upper_triangle, 2, [1j, 0.5])
    # Two enclosures of one number differ as balls; the diagonal is never compared.
    b1 = ComplexBall.from_midpoint_radius(0.5, 1e-20, 0, 0)
    b2 = ComplexBall.from_midpoint_radius(0.5, 2e-20, 0, 0)
    expect_theta_error("E-THETA-006", "entry (0, 1) and (1, 0)", SiegelMatrix, 2, [1j, b1, b2, 1j])
    SiegelMatrix(2, [ComplexBall(0, 1, prec=64), b1, b1, ComplexBall(0, 1, prec=128)])
    up = SiegelMatrix.from_upper_triangle(2, [1j, b2, 2j])
    assert up.entry(1, 0).radius_real == up.entry(0, 1).radius_real > 0
    assert SiegelMatrix.from_upper_triangle(6, [1j if i in (0, 6, 11, 15, 18, 20) else 0 for i in range(21)]).genus == 6
    with pytest.raises(IndexError, match=r"^\(2, 0\) is outside a 2x2 period matrix$"):
        m2.entry(2, 0)
    with pytest.raises(TypeError, match="expected a ComplexBall, a complex, a float or an int"):
        SiegelMatrix(1, ["i"])
    lower = SiegelMatrix.genus_one(-1j)
    assert not lower.in_siegel_upper_half_space() and m.in_siegel_upper_half_space(prec=2)
    expect_theta_error("E-THETA-003", "working precision 1 is outside 2..=1048576", m.in_siegel_upper_half_space,
                       prec=1)
    with pytest.raises(TypeError):
        SiegelMatrix(1, [1j], prec="high")


def test_theta_values_and_function_errors():
    m = SiegelMatrix.genus_one(1j)
    x = t.riemann_theta([0.0], m)
    assert x[3].contains_zero() and not x[0].contains_zero()
    assert len(list(x)) == 4 and all((u - v).contains_zero() for u, v in zip(x, x.values()))
    assert (x.get_characteristic([1], [0]) - x[2]).contains_zero()
    with pytest.raises(IndexError, match=r"^characteristic 4 is outside 0..4\^1$"):
        x[4]
    with pytest.raises(OverflowError):
        x[-1]
    expect_theta_error("E-THETA-005", "theta characteristic needs 1 entries but 2 were given",
                       x.get_characteristic, [1, 0], [0, 0])
    expect_theta_error("E-THETA-005", "theta characteristic halves needs 1 entries but 2 were given",
                       x.get_characteristic, [1], [0, 0])
    with pytest.raises(TypeError, match="argument 'a'"):
        x.get_characteristic("1", [0])
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        x.get_characteristic([256], [0])
    sq = t.riemann_theta_squared([0.0], m)
    assert repr(sq).startswith("ThetaValues(genus=1, squared=true, n=4, worst_accuracy_bits=")
    with pytest.raises(TypeError):
        t.ThetaValues()
    with pytest.raises(TypeError, match="^argument 'tau': 'complex' object cannot be converted to 'SiegelMatrix'$"):
        t.riemann_theta([0.0], 1j)
    with pytest.raises(TypeError):
        t.riemann_theta(0.0, m)
    expect_theta_error("E-THETA-005", "theta argument z needs 1 entries but 2 were given", t.riemann_theta,
                       [0.0, 0.0], m)
    expect_theta_error("E-THETA-003", "working precision 1 is outside", t.riemann_theta, [0.0, 0.0], m, prec=1)
    expect_theta_error("E-THETA-007", "genus-1 period matrix could not be proved positive definite",
                       t.riemann_theta, [0.0], SiegelMatrix.genus_one(-1j))
    expect_theta_error("E-THETA-007", "", t.riemann_theta_squared, [0.0], SiegelMatrix.genus_one(-1j),
                       accurate_to=53)
    # The characteristic is checked before anything is evaluated (z is even the wrong length).
    expect_theta_error("E-THETA-008", "theta characteristic 4 is outside 0..4^1", t.riemann_theta_characteristic,
                       [0.0, 1.0], SiegelMatrix.genus_one(-1j), 4)


@pytest.mark.parametrize("call, expected", [
    (lambda: t.theta_characteristic_index([1, 0], [0, 0]), 8),
    (lambda: t.theta_characteristic_index([5, 0], [0, 0]), 8),
    (lambda: t.theta_characteristic_index((0, 1, 1), [1, 0, 1]), 0b011101),
    (lambda: t.theta_characteristic_bits(8, 2), ([1, 0], [0, 0])),
    (lambda: t.theta_characteristic_bits(0b011101, 3), ([0, 1, 1], [1, 0, 1])),
    (lambda: t.theta_characteristic_is_even(3, 1), False),
    (lambda: t.theta_characteristic_is_even(15, 2), True),
    (lambda: t.theta_characteristic_is_even(0, 6), True),
])
def test_characteristics(call, expected):
    assert call() == expected


def test_characteristic_errors():
    expect_theta_error("E-THETA-004", "genus 0 is outside 1..=6", t.theta_characteristic_index, [], [])
    expect_theta_error("E-THETA-005", "theta characteristic halves needs 1 entries but 2 were given",
                       t.theta_characteristic_index, [1], [0, 1])
    expect_theta_error("E-THETA-008", "theta characteristic 16 is outside 0..4^2", t.theta_characteristic_bits, 16, 2)
    expect_theta_error("E-THETA-004", "genus 7", t.theta_characteristic_bits, 0, 7)
    expect_theta_error("E-THETA-008", "", t.theta_characteristic_is_even, 4, 1)
    with pytest.raises(TypeError):
        t.theta_characteristic_index("10", "00")
    with pytest.raises(OverflowError):
        t.theta_characteristic_index([-1], [0])
    # Round trip over every index of genus 1..3.
    for g in (1, 2, 3):
        assert all(t.theta_characteristic_index(*t.theta_characteristic_bits(ab, g)) == ab for ab in range(4 ** g))


def mp_matrix(rows):
    return mpmath.matrix([[mpmath.mpc(v) for v in row] for row in rows])


def check_reduction(tau_rows):
    g = len(tau_rows)
    m = SiegelMatrix(g, [ComplexBall(v.real, v.imag, prec=PREC) for row in tau_rows for v in row])
    red = t.siegel_reduce(m, prec=PREC)
    assert red.genus == g and repr(red) == f"SiegelReduction(genus={g})"
    mat = red.symplectic()
    assert len(mat) == 2 * g and all(len(r) == 2 * g and all(isinstance(v, int) for v in r) for r in mat)
    # M is symplectic: M^T J M = J.
    J = mpmath.matrix(2 * g)
    for i in range(g):
        J[i, g + i], J[g + i, i] = 1, -1
    M = mpmath.matrix(mat)
    assert M.T * J * M == J
    # reduced = (A tau + B)(C tau + D)^-1.
    A, B = M[:g, :g], M[:g, g:]
    C, D = M[g:, :g], M[g:, g:]
    tau = mp_matrix(tau_rows)
    expected = (A * tau + B) * mpmath.inverse(C * tau + D)
    reduced = red.reduced
    assert reduced.genus == g and reduced.in_siegel_upper_half_space()
    for i in range(g):
        for j in range(g):
            assert_encloses(reduced.entry(i, j), expected[i, j], min_bits=250)
    assert t.siegel_is_reduced(reduced)
    return m, mat


def test_siegel_reduce():
    m, mat = check_reduction([[complex(2.3, 0.1)]])
    assert mat != [[1, 0], [0, 1]] and not t.siegel_is_reduced(m)
    m, mat = check_reduction([[complex(0.7, 0.3), complex(0.2, 0.1)], [complex(0.2, 0.1), complex(-1.4, 0.5)]])
    assert not t.siegel_is_reduced(m)
    # Already reduced: identity.
    _, mat = check_reduction([[complex(0, 1)]])
    assert mat == [[1, 0], [0, 1]]
    with pytest.raises(TypeError, match="^argument 'tau': 'list' object cannot be converted to 'SiegelMatrix'$"):
        t.siegel_reduce([[1j]])
    expect_theta_error("E-THETA-003", "working precision 1 is outside", t.siegel_reduce, m, prec=1)
    expect_theta_error("E-THETA-003", "working precision 0 is outside", t.siegel_is_reduced, m, tol_exp=-5, prec=0)
    assert t.siegel_is_reduced(SiegelMatrix.genus_one(1j), tol_exp=-20)


def test_registration_and_threads():
    names = ["ComplexBall", "SiegelMatrix", "ThetaValues", "SiegelReduction", "dedekind_eta", "j_invariant",
             "modular_lambda", "modular_discriminant", "eisenstein_series", "jacobi_theta", "jacobi_theta_null",
             "weierstrass_p", "weierstrass_p_prime", "weierstrass_zeta", "weierstrass_sigma",
             "weierstrass_invariants", "weierstrass_roots", "riemann_theta", "riemann_theta_squared",
             "riemann_theta_characteristic", "theta_characteristic_index", "theta_characteristic_bits",
             "theta_characteristic_is_even", "siegel_reduce", "siegel_is_reduced", "riemann_theta_available",
             "arb_backend_available", "ThetaError"]
    start = t.__all__.index("ComplexBall")
    assert t.__all__[start:start + len(names)] == names
    assert t.riemann_theta_available() is True
    for cls in (SiegelMatrix, t.ThetaValues, t.SiegelReduction):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    # Evaluations from several threads at once agree.
    m = SiegelMatrix.from_upper_triangle(2, [TAU2[0][0], TAU2[0][1], TAU2[1][1]])
    ref = t.riemann_theta([0.1, 0.2], m, prec=512)
    results = [None] * 4

    def work(k):
        results[k] = t.riemann_theta([0.1, 0.2], m, prec=512)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert all(all((u - v).contains_zero() for u, v in zip(r, ref)) for r in results)
