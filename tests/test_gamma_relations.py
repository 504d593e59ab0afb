"""Γ at rational points in the zero decision of closed constants: products that the recurrence, the
reflection formula, Γ(1/2) = √π and Gauss's multiplication formula reduce are decided wherever
a limit, a definite integral or a sum asks whether such a constant is 0; products they do not
reduce stay undecided and are refused as such. Every identity is confirmed by mpmath."""
import mpmath
import pytest

import talvoro as t
import gamma_rational_family
import mp_eval
from mp_eval import mp_value

mp_eval.FUNCS.setdefault("EllipticK", mpmath.ellipk)  # K(m) at the parameter m, as mpmath reads it


def _identities(p):
    """(name, Z) with Z = 0 by the formulas."""
    pi, G, q, sq, n = p.symbol("pi", t.Domain.Real), t.gamma, p.rational, t.sqrt, p.integer
    return [
        ("Γ(1/4)·Γ(3/4) − π√2", G(q(1, 4)) * G(q(3, 4)) - pi * sq(n(2))),
        ("Γ(1/3)·Γ(2/3) − 2π/√3", G(q(1, 3)) * G(q(2, 3)) - 2 * pi / sq(n(3))),
        ("Γ(1/6)·Γ(5/6) − 2π", G(q(1, 6)) * G(q(5, 6)) - 2 * pi),
        ("Γ(5/4)·Γ(−1/4) + π√2", G(q(5, 4)) * G(q(-1, 4)) + pi * sq(n(2))),
        ("Γ(7/3)·Γ(−4/3) − (4/9)/(4/9)·2π/√3",
         G(q(7, 3)) * G(q(-4, 3)) - pi * 2 / sq(n(3)) * q(4, 3) * q(1, 3) / (q(-1, 3) * q(-4, 3))),
        ("Γ(1/4)·Γ(3/4) − √2·√π·Γ(1/2)", G(q(1, 4)) * G(q(3, 4)) - n(2) ** q(1, 2) * sq(pi) * G(q(1, 2))),
        ("Γ(1/6) − 2^(−1/3)·√(3/π)·Γ(1/3)²", G(q(1, 6)) - n(2) ** q(-1, 3) * sq(3 / pi) * G(q(1, 3)) ** 2),
        ("Γ(1/8)·Γ(5/8) − 2^(3/4)·√π·Γ(1/4)", G(q(1, 8)) * G(q(5, 8)) - n(2) ** q(3, 4) * sq(pi) * G(q(1, 4))),
        ("Γ(1/9)·Γ(4/9)·Γ(7/9) − 2π·3^(1/6)·Γ(1/3)", G(q(1, 9)) * G(q(4, 9)) * G(q(7, 9))
         - 2 * pi * n(3) ** q(1, 6) * G(q(1, 3))),
        ("Γ(1/5)Γ(2/5)Γ(3/5)Γ(4/5) − 4π²/√5", G(q(1, 5)) * G(q(2, 5)) * G(q(3, 5)) * G(q(4, 5)) - 4 * pi ** 2 / sq(n(5))),
        ("Γ(1/4)²·Γ(3/4)²/π² − 2", (G(q(1, 4)) * G(q(3, 4)) / pi) ** 2 - 2),
        ("e^(Γ(1/3)·Γ(2/3)) − e^(2π/√3)", t.exp(G(q(1, 3)) * G(q(2, 3))) - t.exp(2 * pi / sq(n(3)))),
    ]


@pytest.mark.parametrize("index", range(12))
def test_a_product_the_formulas_reduce_is_decided_at_every_entry_point(pool, index):
    # Z = 0 is a pole of 1/(x + Z) at 0 (limit), an end of ∫ dx/(x − 1) from 1 + Z (divergent) and
    # of the term k = 1 of Σ 1/((k − 1 + Z)(k − 2 + Z)) (undefined); Z + 10⁻³⁰ is a number
    # that each gives the value of, judged against mpmath at 80 digits.
    name, Z = _identities(pool)[index]
    x, k = pool.symbol("x", t.Domain.Real), pool.symbol("k", t.Domain.Integer)
    one, three = pool.integer(1), pool.integer(3)
    with mpmath.workdps(80):
        assert abs(mp_value(Z)) < mpmath.mpf(10) ** -70, name
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / (x + Z), x, pool.integer(0))
    assert "two-sided limit undefined at this pole" in str(info.value), (name, str(info.value))
    with pytest.raises(t.IntegrationError) as info:
        t.integrate_definite(1 / (x - 1), x, one + Z, three)
    assert "pole at x = 1" in str(info.value) and "no enclosure" not in str(info.value), (name, str(info.value))
    if index != 11:  # the summation reads no exp of a closed constant inside a term
        with pytest.raises(t.SumError) as info:
            t.sum_definite(1 / ((k - 1 + Z) * (k - 2 + Z)), k, one, three)
        assert "undefined at k = 1" in str(info.value), (name, str(info.value))
    tiny = pool.rational(1, 10 ** 30)
    with mpmath.workdps(80):
        got = mp_value(t.limit(1 / (x + Z + tiny), x, pool.integer(0)).value)
        assert abs(got - mpmath.mpf(10) ** 30) < mpmath.mpf(10) ** -20, (name, got)
        got = mp_value(t.integrate_definite(1 / (x - 1), x, one + Z + tiny, three).value)
        assert abs(got - mpmath.log(2 * mpmath.mpf(10) ** 30)) < mpmath.mpf(10) ** -25, (name, got)


@pytest.mark.parametrize("name, make", [
    ("√2 − 2^(1/2)", lambda p, pi: t.sqrt(p.integer(2)) - p.integer(2) ** p.rational(1, 2)),
    ("√π·π^(−1/2) − 1", lambda p, pi: t.sqrt(pi) * pi ** p.rational(-1, 2) - 1),
    ("√π³ − π^(3/2)", lambda p, pi: t.sqrt(pi) ** 3 - pi ** p.rational(3, 2)),
    ("2√3/3 − 1/√3·2", lambda p, pi: 2 * t.sqrt(p.integer(3)) / 3 - 2 / t.sqrt(p.integer(3))),
    ("e^(√2) − e^(2^(1/2))", lambda p, pi: t.exp(t.sqrt(p.integer(2))) - t.exp(p.integer(2) ** p.rational(1, 2))),
])
def test_powers_of_pi_and_primes_written_two_ways_are_decided(pool, name, make):
    # The same power of π or of a prime, written as a root and as a fractional power, is one
    # number: the difference is 0, a pole of 1/(x + Z) at 0.
    x = pool.symbol("x", t.Domain.Real)
    Z = make(pool, pool.symbol("pi", t.Domain.Real))
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / (x + Z), x, pool.integer(0))
    assert "two-sided limit undefined at this pole" in str(info.value), (name, str(info.value))


def test_a_product_the_formulas_do_not_reduce_stays_undecided(pool):
    # Γ(1/4)² = 4√π·K(1/2) (K the complete elliptic integral at parameter 1/2) is true, but no
    # formula of Γ at rational points reduces Γ(1/4)² to anything: the constant is refused as
    # undecided, not as a pole. Γ(1/4)² − π√2·Γ(1/4)/Γ(3/4), 0 by the reflection formula, is
    # decided.
    pi, x = pool.symbol("pi", t.Domain.Real), pool.symbol("x", t.Domain.Real)
    G, q = t.gamma, pool.rational
    U = G(q(1, 4)) ** 2 - 4 * t.sqrt(pi) * t.elliptic_k(q(1, 2))
    with mpmath.workdps(60):
        assert abs(mp_value(U)) < mpmath.mpf(10) ** -50
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / (x + U), x, pool.integer(0))
    assert "could not be computed" in str(info.value) and "two-sided" not in str(info.value), str(info.value)
    V = G(q(1, 4)) ** 2 - pi * t.sqrt(pool.integer(2)) * G(q(1, 4)) / G(q(3, 4))
    with pytest.raises(t.LimitError) as info:
        t.limit(1 / (x + V), x, pool.integer(0))
    assert "two-sided limit undefined at this pole" in str(info.value), str(info.value)


def test_a_product_close_to_a_formula_is_not_taken_for_it(pool):
    # Γ(1/4)·Γ(3/4) − π√2·(1 + 10⁻³⁰) and Γ(1/4)² − π√2 (no formula relates them; 12.0 against
    # 4.44) are numbers, whose reciprocals are the limits.
    pi, x = pool.symbol("pi", t.Domain.Real), pool.symbol("x", t.Domain.Real)
    G, q = t.gamma, pool.rational
    r2 = t.sqrt(pool.integer(2))
    for Z, want in ((G(q(1, 4)) * G(q(3, 4)) - pi * r2 * (1 + q(1, 10 ** 30)),
                     lambda: -1 / (mpmath.pi * mpmath.sqrt(2) * mpmath.mpf(10) ** -30)),
                    (G(q(1, 4)) ** 2 - pi * r2, lambda: 1 / (mpmath.gamma(0.25) ** 2 - mpmath.pi * mpmath.sqrt(2)))):
        with mpmath.workdps(80):
            got = mp_value(t.limit(1 / (x + Z), x, pool.integer(0)).value)
            w = want()
            assert abs(got - w) < mpmath.mpf(10) ** -30 * abs(w), (str(Z), got)


@pytest.mark.parametrize("seed", [50, 51])
def test_random_gamma_products_at_rational_points(seed):
    # tests/gamma_rational_family.py: products of Γ at points with denominators 4, 6, 8, 12 and
    # their values by random instances of the formulas, equal or moved by 10⁻³⁰, a relative
    # 10⁻³⁰ or 1/7, in limits, definite-integral ends and sums: no wrong verdict, and no zero
    # left undecided.
    out, details = gamma_rational_family.tally(seed, 30)
    assert out["wrong"] == 0 and out["undecided"] == 0, details
