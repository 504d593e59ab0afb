"""q_zeilberger, its certificates and root-of-unity specialisations, cyclotomic_polynomial, and
multi-sum creative telescoping (telescope2d, telescope_md).

Every certificate is checked by mathematics: the telescoping identity is evaluated exactly at a
rational q (or at integer points) with an evaluator of this file that knows nothing of the
search, and the recurrences are checked against brute-force sums.
"""

import itertools
import math
import os
import subprocess
import sys
from fractions import Fraction

import pytest

import talvoro
from talvoro import experimental

import budgets
from stopwatch import CHILD_PATH

Q0 = Fraction(3, 2)  # the rational value of q at which identities in Q(q) are checked


# --- An independent exact evaluator -----------------------------------------------------------


def hol_qpoch(a, p, m):
    """(a; p)_m by its definition, m of either sign; ZeroDivisionError at a pole."""
    if m >= 0:
        out = Fraction(1)
        for i in range(m):
            out *= 1 - a * p**i
        return out
    den = Fraction(1)
    for i in range(1, -m + 1):
        den *= 1 - a * p ** (-i)
    return 1 / den


def hol_qbinom(big_n, big_k, q):
    if big_n < 0:
        raise ValueError("qbinomial with a negative top is not used here")
    if big_k < 0 or big_k > big_n:
        return Fraction(0)
    return hol_qpoch(q, q, big_n) / (hol_qpoch(q, q, big_k) * hol_qpoch(q, q, big_n - big_k))


def hol_binom(a, b):
    if a >= 0:
        return Fraction(math.comb(a, b)) if 0 <= b <= a else Fraction(0)
    raise ZeroDivisionError


def hol_eval(e, env):
    """The exact value of an expression under env (symbol name -> Fraction)."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return Fraction(int(node[1]))
    if tag == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if tag == "symbol":
        return env[node[1]]
    if tag == "add":
        return sum((hol_eval(c, env) for c in node[1]), Fraction(0))
    if tag == "mul":
        out = Fraction(1)
        for c in node[1]:
            out *= hol_eval(c, env)
        return out
    if tag == "pow":
        base, ex = hol_eval(node[1], env), hol_eval(node[2], env)
        assert ex.denominator == 1, "only integer exponents arise here"
        return base ** int(ex)
    if tag == "func":
        args = [hol_eval(a, env) for a in node[2]]
        if node[1] == "qbinomial":
            return hol_qbinom(int(args[0]), int(args[1]), env["q"])
        if node[1] == "qpochhammer":
            q = env["q"]
            return hol_qpoch(q ** int(args[0]), q ** int(args[1]), int(args[2]))
        if node[1] == "binomial":
            return hol_binom(int(args[0]), int(args[1]))
        if node[1] == "factorial":
            return Fraction(math.factorial(int(args[0])))
    raise AssertionError(f"unexpected node {node}")


@pytest.fixture
def qpool():
    pool = talvoro.ExprPool()
    return pool, pool.symbol("q"), pool.symbol("n"), pool.symbol("k")


def hol_qpochhammer(pool, u, d, v):
    return pool.func("qpochhammer", [pool.integer(u) if isinstance(u, int) else u, pool.integer(d),
                                     pool.integer(v) if isinstance(v, int) else v])


def hol_qterms(pool, q, n, k):
    qb = pool.func("qbinomial", [n, k])
    return {
        "galois": qb,  # Σ_k [n; k]_q, order 2
        "euler": q ** (k * (k - 1) / 2) * qb,  # Σ q^(k(k−1)/2)[n; k] = (−1; q)_n, order 1
        "vandermonde": q ** (k**2) * qb**2,  # Σ q^(k²)[n; k]² = [2n; n], order 1
        "pochhammer": hol_qpochhammer(pool, 1, 1, n) / (hol_qpochhammer(pool, 1, 1, k)
                                                          * hol_qpochhammer(pool, 1, 1, n - k)),
    }


def hol_brute_sum(term, n0, q0, lo=-3, hi=None):
    hi = n0 + 3 if hi is None else hi
    total = Fraction(0)
    for k0 in range(lo, hi + 1):
        total += hol_eval(term, {"q": q0, "n": Fraction(n0), "k": Fraction(k0)})
    return total


# --- q_zeilberger --------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["galois", "euler", "vandermonde", "pochhammer"])
def test_q_certificates_satisfy_the_telescoping_identity(qpool, name):
    pool, q, n, k = qpool
    term = hol_qterms(pool, q, n, k)[name]
    cert = talvoro.q_zeilberger(term, q, n, k)
    order = cert.order
    assert len(cert.coeffs) == order + 1
    checked = 0
    for n0 in range(0, 4):
        for k0 in range(-2, n0 + 3):
            env = {"q": Q0, "n": Fraction(n0), "k": Fraction(k0)}
            try:
                lhs = sum(
                    hol_eval(a, env) * hol_eval(term, {**env, "n": Fraction(n0 + i)}) for i, a in enumerate(cert.coeffs)
                )
                g1 = hol_eval(cert.certificate, {**env, "k": Fraction(k0 + 1)}) * hol_eval(
                    term, {**env, "k": Fraction(k0 + 1)}
                )
                g0 = hol_eval(cert.certificate, env) * hol_eval(term, env)
            except ZeroDivisionError:
                continue
            assert lhs == g1 - g0, (n0, k0)
            checked += 1
    assert checked >= 6


@pytest.mark.parametrize("name", ["galois", "euler", "vandermonde"])
def test_the_sum_recurrence_holds_for_brute_force_sums(qpool, name):
    pool, q, n, k = qpool
    term = hol_qterms(pool, q, n, k)[name]
    cert = talvoro.q_zeilberger(term, q, n, k)
    assert cert.boundary == "vanishes" and cert.implies_sum_recurrence
    assert cert.support == ("0", "n")
    for n0 in range(0, 5):
        total = sum(
            hol_eval(a, {"q": Q0, "n": Fraction(n0)}) * hol_brute_sum(term, n0 + i, Q0)
            for i, a in enumerate(cert.coeffs)
        )
        assert total == 0, n0


@pytest.mark.parametrize("name", ["galois", "euler", "vandermonde"])
def test_sum_term_equals_the_direct_sum(qpool, name):
    pool, q, n, k = qpool
    term = hol_qterms(pool, q, n, k)[name]
    cert = talvoro.q_zeilberger(term, q, n, k)
    for n0 in (0, 1, 4, 7):
        s = cert.sum_term(n0)
        for q0 in (Q0, Fraction(-2, 5)):
            assert hol_eval(s, {"q": q0}) == hol_brute_sum(term, n0, q0), (n0, q0)


def test_certificate_properties_and_texts(qpool):
    pool, q, n, k = qpool
    cert = talvoro.q_zeilberger(hol_qterms(pool, q, n, k)["galois"], q, n, k)
    assert cert.order == 2 and cert.probes == 5 and cert.order_is_minimal is False
    assert cert.derivation.startswith("step 1: q_zeilberger_certificate applied to ")
    assert cert.boundary_reason.endswith("obeys the homogeneous recurrence for every n >= 0")
    assert len(cert.side_conditions) == 3
    assert cert.side_conditions[0].endswith(" at which the coefficients a_i(q**n) are defined")
    assert repr(cert).startswith("QZeilbergerCertificate(order=2, boundary=vanishes, coeffs=[")
    minimal = talvoro.q_zeilberger(hol_qterms(pool, q, n, k)["galois"], q, n, k, minimal=True, n_min=2)
    assert minimal.order_is_minimal and minimal.probes == 8
    assert repr(minimal).startswith("QZeilbergerCertificate(order=2 [minimal], ")
    assert "n >= 2 at which" in minimal.side_conditions[0]
    # Below n = 0 the factor (q; q)_n has poles: the verdict covers no such n.
    low = talvoro.q_zeilberger(hol_qterms(pool, q, n, k)["galois"], q, n, k, n_min=-1)
    assert low.boundary == "unknown"
    assert low.boundary_reason.startswith("at the n-shift 0, the factor (q^(0n+0k+1); q^1)_(1n+0k+0)^1 may be infinite")
    with pytest.raises(TypeError, match="No constructor defined"):
        type(cert)()


def test_an_unknown_verdict_still_returns_the_certificate(qpool):
    pool, q, n, k = qpool
    term = q ** (n * k) / hol_qpochhammer(pool, 1, 1, k)
    cert = talvoro.q_zeilberger(term, q, n, k)
    assert cert.boundary == "unknown" and not cert.implies_sum_recurrence and cert.support is None
    assert cert.boundary_reason.startswith("at the n-shift 0, no factor forces the summand to vanish for all large k")
    assert len(cert.side_conditions) == 2
    assert cert.side_conditions[0].startswith("no recurrence for the sum follows from this certificate: ")
    with pytest.raises(talvoro.HolonomicError) as info:
        cert.sum_term(2)
    assert info.value.code == "E-HOLO-024"
    spec = cert.specialize_at_root_of_unity(3, 1)
    assert spec.status == "unknown" and spec.window is None and spec.effective_support == []
    assert spec.reason.startswith('the generic boundary verdict is already "unknown", so there is no proved')
    assert spec.side_conditions == ["the specialisation was not decided: " + spec.reason + ". Nothing follows about q = zeta_3"]


@pytest.mark.parametrize(
    "make, code, text",
    [
        (lambda p, q, n, k: (p.func("qbinomial", [n, k]), q, n, n), "E-HOLO-023",
         "q-holonomic: invalid input: q, the outer index n and the summation index k must be three distinct symbols"),
        (lambda p, q, n, k: (n, q, n, k), "E-HOLO-020",
         "q-holonomic: not a q-hypergeometric term: n is not a q-hypergeometric factor"),
        (lambda p, q, n, k: (p.func("qbinomial", [n, k, p.integer(1)]), q, n, k), "E-HOLO-020",
         "q-holonomic: not a q-hypergeometric term: qbinomial/3 is not a q-hypergeometric factor; supported heads are "
         "qpochhammer(u, d, v) and qbinomial(N, K)"),
        (lambda p, q, n, k: (hol_qpochhammer(p, 1, 0, k), q, n, k), "E-HOLO-023",
         "q-holonomic: invalid input: qpochhammer(u, d, v): the base step d must be at least 1"),
    ],
)
def test_q_zeilberger_refusals(qpool, make, code, text):
    pool, q, n, k = qpool
    with pytest.raises(talvoro.HolonomicError) as info:
        talvoro.q_zeilberger(*make(pool, q, n, k))
    e = info.value
    assert e.code == code
    assert str(e) == f"[{code}] {text}\nRemediation: {e.remediation}"


def test_q_zeilberger_bounds_and_exhaustion(qpool):
    pool, q, n, k = qpool
    term = pool.func("qbinomial", [n, k])
    with pytest.raises(talvoro.HolonomicError) as info:
        talvoro.q_zeilberger(term, q, n, k, max_order=0)
    assert str(info.value).startswith("[E-HOLO-023] q-holonomic: invalid input: max_order and max_degree must both be")
    with pytest.raises(talvoro.HolonomicError) as info:
        talvoro.q_zeilberger(term, q, n, k, max_order=1, max_degree=1)
    assert info.value.code == "E-HOLO-021"
    assert str(info.value).startswith(
        "[E-HOLO-021] q-holonomic: search exhausted: no verified q-recurrence of order <= 1 with certificate degree "
        "<= 1 in q^k was found\nRemediation: raise max_order and/or max_degree"
    )
    with pytest.raises(OverflowError):
        talvoro.q_zeilberger(term, q, n, k, max_order=-1)
    with pytest.raises(TypeError, match="argument 'term'"):
        talvoro.q_zeilberger(3.0, q, n, k)
    other = talvoro.ExprPool()
    with pytest.raises(talvoro.PoolError):
        talvoro.q_zeilberger(term, other.symbol("q"), n, k)


# --- Specialisation at roots of unity --------------------------------------------------------------


def hol_poly_mul(a, b):
    out = [Fraction(0)] * (len(a) + len(b) - 1) if a and b else []
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return out


def hol_poly_rem(a, m):
    a = list(a)
    while len(a) >= len(m):
        c = a[-1] / m[-1]
        shift = len(a) - len(m)
        for i, y in enumerate(m):
            a[shift + i] -= c * y
        a.pop()
    while a and a[-1] == 0:
        a.pop()
    return a


def hol_poly_of(e, env, qname="q"):
    """The expression as a polynomial in q (coefficient list), other symbols bound in env."""
    node = e.node()
    tag = node[0]
    if tag in ("integer", "rational"):
        v = hol_eval(e, {})
        return [v] if v else []
    if tag == "symbol":
        if node[1] == qname:
            return [Fraction(0), Fraction(1)]
        v = env[node[1]]
        return [v] if v else []
    if tag == "add":
        out = []
        for c in node[1]:
            p = hol_poly_of(c, env, qname)
            out = [(out[i] if i < len(out) else 0) + (p[i] if i < len(p) else 0) for i in range(max(len(out), len(p)))]
        while out and out[-1] == 0:
            out.pop()
        return out
    if tag == "mul":
        out = [Fraction(1)]
        for c in node[1]:
            out = hol_poly_mul(out, hol_poly_of(c, env, qname))
        return out
    if tag == "pow":
        ex = int(hol_eval(node[2], env))
        base = hol_poly_of(node[1], env, qname)
        out = [Fraction(1)]
        for _ in range(ex):
            out = hol_poly_mul(out, base)
        return out
    raise AssertionError(f"not a polynomial: {node}")


def hol_qbinom_poly(big_n, big_k):
    """[N; K]_q as a coefficient list, by the q-Pascal recurrence."""
    if big_k < 0 or big_k > big_n:
        return []
    rows = {(0, 0): [Fraction(1)]}
    for a in range(1, big_n + 1):
        for b in range(0, a + 1):
            left = rows.get((a - 1, b - 1), [])
            right = [Fraction(0)] * b + rows.get((a - 1, b), [])
            rows[(a, b)] = [(left[i] if i < len(left) else 0) + (right[i] if i < len(right) else 0)
                            for i in range(max(len(left), len(right)))]
    return rows[(big_n, big_k)]


@pytest.mark.parametrize("d", [1, 2, 3, 6])
@pytest.mark.parametrize("n0", [2, 5])
def test_specialisations_agree_with_the_sums_at_roots_of_unity(qpool, d, n0):
    pool, q, n, k = qpool
    cert = talvoro.q_zeilberger(pool.func("qbinomial", [n, k]), q, n, k)
    spec = cert.specialize_at_root_of_unity(d, n0)
    assert spec.d == d and spec.n == n0
    assert spec.status == "specializes" and spec.specializes and spec.reason == ""
    phi = hol_poly_of(spec.modulus(), {})
    assert phi == hol_poly_of(talvoro.cyclotomic_polynomial(pool, d, q), {})
    assert len(phi) - 1 == sum(1 for j in range(1, d + 1) if math.gcd(j, d) == 1)
    for i in range(cert.order + 1):
        s_poly = []
        for k0 in range(0, n0 + i + 1):
            b = hol_qbinom_poly(n0 + i, k0)
            s_poly = [(s_poly[j] if j < len(s_poly) else 0) + (b[j] if j < len(b) else 0) for j in range(max(len(s_poly), len(b)))]
        assert hol_poly_of(spec.sum_value(i), {}) == hol_poly_rem(s_poly, phi)
        a = hol_poly_of(cert.coeffs[i], {"n": Fraction(n0)})
        assert hol_poly_of(spec.coefficient(i), {}) == hol_poly_rem(a, phi)
        assert spec.sum_valuation(i) is not None and spec.sum_valuation(i) >= 0
    # The q-Lucas phenomenon: [n0; k]_q vanishes at ζ_d for some k, counted by support_shrinks.
    vanishing = [k0 for k0 in range(0, n0 + 1) if not hol_poly_rem(hol_qbinom_poly(n0, k0), phi)]
    assert spec.effective_support == [k0 for k0 in range(0, n0 + 1) if k0 not in vanishing]
    assert spec.support_shrinks == bool(vanishing)
    assert spec.window == (0, n0)
    assert spec.is_termwise_regular
    assert spec.side_conditions[-1].startswith("zeta_d is any primitive d-th root of unity")


def test_specialisation_refusals_and_indices(qpool):
    pool, q, n, k = qpool
    cert = talvoro.q_zeilberger(pool.func("qbinomial", [n, k]), q, n, k)
    for d in (0, 513):
        with pytest.raises(talvoro.HolonomicError) as info:
            cert.specialize_at_root_of_unity(d, 3)
        assert info.value.code == "E-HOLO-023"
    assert "between 1 and 512, got 513" in str(info.value)
    with pytest.raises(OverflowError):
        cert.specialize_at_root_of_unity(2**32, 3)
    with pytest.raises(talvoro.HolonomicError, match="the boundary verdict covers n >= 0, so it cannot be specialised at n = -1"):
        cert.specialize_at_root_of_unity(2, -1)
    spec = cert.specialize_at_root_of_unity(2, 2)
    assert spec.sum_value(2) is not None
    with pytest.raises(IndexError, match="^shift index 3 is out of range for a recurrence of order 2$"):
        spec.sum_value(3)
    with pytest.raises(IndexError, match="^shift index 3 is out of range$"):
        spec.sum_valuation(3)
    assert repr(spec) == "QRootOfUnitySpecialization(d=2, n=2, status=specializes, support shrinks)"


def test_an_obstructed_specialisation(qpool):
    pool, q, n, k = qpool
    # Σ_k [n; k]_q / (1 + q): every sum has a pole at ζ_2, and a_i do not.
    term = pool.func("qbinomial", [n, k]) / (1 + q)
    cert = talvoro.q_zeilberger(term, q, n, k)
    spec = cert.specialize_at_root_of_unity(2, 1)
    assert spec.status == "obstructed" and not spec.specializes
    assert spec.reason.startswith("the sum S(1) has Phi_2-adic valuation -1 (< 0)")
    assert spec.sum_valuation(0) == -1
    with pytest.raises(ValueError, match='^the specialisation is "obstructed", so no specialised value exists: the sum S'):
        spec.sum_value(0)
    assert spec.side_conditions[1] == (
        "an obstruction here is a proof that this route is blocked, not a proof that the specialised identity is false"
    )
    assert repr(spec) == "QRootOfUnitySpecialization(d=2, n=1, status=obstructed)"


def test_cyclotomic_polynomial(qpool):
    pool, q, n, k = qpool
    assert hol_poly_of(talvoro.cyclotomic_polynomial(pool, 1), {}) == [-1, 1]
    assert str(talvoro.cyclotomic_polynomial(pool, 1).node()[1][0]) == "-1"
    assert hol_poly_of(talvoro.cyclotomic_polynomial(pool, 12, n), {}, "n") == [1, 0, -1, 0, 1]
    assert len(hol_poly_of(talvoro.cyclotomic_polynomial(pool, 512), {})) == 257
    for d, msg in [(0, "the order of a root of unity must be at least 1"), (513, "the order must be at most 512, got 513")]:
        with pytest.raises(ValueError, match=msg):
            talvoro.cyclotomic_polynomial(pool, d)
    with pytest.raises(talvoro.PoolError):
        talvoro.cyclotomic_polynomial(pool, 0, talvoro.ExprPool().symbol("x"))
    with pytest.raises(OverflowError):
        talvoro.cyclotomic_polynomial(pool, -1)
    assert experimental.cyclotomic_polynomial is talvoro.cyclotomic_polynomial
    for name in ("q_zeilberger", "telescope2d", "telescope_md"):
        assert getattr(experimental, name) is getattr(talvoro, name)


# --- Multi-sum telescoping -------------------------------------------------------------------------


@pytest.fixture
def tpool():
    pool = talvoro.ExprPool()
    return pool, pool.symbol("n"), pool.symbol("j"), pool.symbol("k")


def hol_check_telescoping(term, coeffs, certs, n_sym, idx_syms, points):
    """Σ_i a_i(n)·F(n+i, x) = Σ_t Δ_t(c_t·F) at integer points where everything is defined."""
    names = [s.node()[1] for s in idx_syms]
    nname = n_sym.node()[1]
    checked = 0
    for pt in points:
        env = {nname: Fraction(pt[0]), **{nm: Fraction(v) for nm, v in zip(names, pt[1:])}}
        try:
            lhs = sum(hol_eval(a, env) * hol_eval(term, {**env, nname: env[nname] + i}) for i, a in enumerate(coeffs))
            rhs = Fraction(0)
            for t, c in enumerate(certs):
                up = {**env, names[t]: env[names[t]] + 1}
                rhs += hol_eval(c, up) * hol_eval(term, up) - hol_eval(c, env) * hol_eval(term, env)
        except ZeroDivisionError:
            continue
        assert lhs == rhs, pt
        checked += 1
    return checked


def test_telescope2d_certificate_holds_at_integer_points(tpool):
    pool, n, j, k = tpool
    term = pool.func("binomial", [n, j]) * pool.func("binomial", [j, k])
    cert = talvoro.telescope2d(term, n, j, k)
    assert cert.order == 1
    points = [(a, b, c) for a in range(0, 5) for b in range(-1, 6) for c in range(-1, 6)]
    assert hol_check_telescoping(term, cert.coeffs, [cert.cert1, cert.cert2], n, [j, k], points) >= 60
    # Σ_j Σ_k binomial(n, j)·binomial(j, k) = 3^n: the recurrence annihilates it.
    assert sum(hol_eval(a, {"n": Fraction(3)}) * 3 ** (3 + i) for i, a in enumerate(cert.coeffs)) == 0
    assert repr(cert).startswith("Telescoping2dCertificate(order=1, coeffs=[")


@pytest.mark.parametrize(
    "make",
    [
        lambda p, n, x, y, z: (p.func("binomial", [n, x]), [x]),
        lambda p, n, x, y, z: (p.func("binomial", [n, x]) * p.func("binomial", [x, y]), [x, y]),
        lambda p, n, x, y, z: (p.func("binomial", [n, x]) * p.func("binomial", [n, y]), [x, y]),
        # The index ratios share their denominator: the common denominator of the probe is far
        # smaller than the product of the denominators.
        lambda p, n, x, y, z: (p.func("binomial", [n, x + y]), [x, y]),
        lambda p, n, x, y, z: (p.func("binomial", [n, x + y + z]), [x, y, z]),
    ],
)
def test_telescope_md_certificates_hold_at_integer_points(make):
    pool = talvoro.ExprPool()
    n, x, y, z = (pool.symbol(s) for s in "nxyz")
    term, idx = make(pool, n, x, y, z)
    cert = talvoro.telescope_md(term, n, idx, max_cert_degree=3 if len(idx) < 3 else 1)
    coeffs, certs = cert.coeffs(), cert.certs()
    assert len(coeffs) == cert.order + 1 and len(certs) == len(idx)
    ranges = [range(0, 5)] + [range(-1, 6 if len(idx) < 3 else 4)] * len(idx)
    points = list(itertools.product(*ranges))
    assert hol_check_telescoping(term, coeffs, certs, n, idx, points) >= 20


def test_boundary_status(tpool):
    pool, n, j, k = tpool
    # F = 1/(j! (5 − j)!) over j = 0..5 (a single bound index): the summand and the faces.
    term = 1 / (pool.func("factorial", [j]) * pool.func("factorial", [5 - j])) * pool.integer(2) ** n
    cert = talvoro.telescope_md(term, n, [j])
    status = cert.boundary_status([(0, 5)])
    assert list(status) == ["status", "implies_sum_recurrence", "side_conditions"]
    # The certificate is 0 (F(n+1) = 2·F(n) termwise), so both faces vanish.
    assert status == {
        "status": "vanishes",
        "implies_sum_recurrence": True,
        "side_conditions": [
            "all 2 boundary faces for j = 0..5 were proved to vanish identically (pointwise, which is sufficient but "
            "not necessary), so the homogeneous recurrence sum_i a_i(n)*S(n+i) = 0 holds for the 1-fold sum"
        ],
    }
    with pytest.raises(ValueError, match=r"^expected 1 \(lo, hi\) limit pairs, one per bound index, got 2$"):
        cert.boundary_status([(0, 5), (0, 5)])
    with pytest.raises(talvoro.PoolError, match=r"limits\[0\]\[0\]"):
        cert.boundary_status([(talvoro.ExprPool().symbol("a"), 5)])
    dep = cert.boundary_status([(0, n)])
    assert dep["status"] == "unknown"
    assert "depends on n or on a bound index" in dep["side_conditions"][0]
    cert2 = talvoro.telescope2d(pool.func("binomial", [n, j]) * pool.func("binomial", [j, k]), n, j, k)
    s2 = cert2.boundary_status(0, 10, 0, 10)
    assert s2["side_conditions"][0].startswith("the 2-D boundary for j = 0..10, k = 0..10 could not be decided (")
    with pytest.raises(TypeError, match="^k_hi must be an talvoro Expr or an int, got"):
        cert2.boundary_status(0, 10, 0, 1.5)


def test_telescoping_refusals(tpool):
    pool, n, j, k = tpool
    term = pool.func("binomial", [n, j])
    for idx, text in [([], "at least one bound index is required"), ([n], "n and every bound index must be pairwise distinct symbols"),
                      ([j, j], "n and every bound index must be pairwise distinct symbols")]:
        with pytest.raises(talvoro.HolonomicError) as info:
            talvoro.telescope_md(term, n, idx)
        assert info.value.code == "E-HOLO-042"
        assert str(info.value) == (
            f"[E-HOLO-042] telescoping2d: invalid input: {text}\nRemediation: n and every bound index must be pairwise "
            "distinct symbols, and at least one bound index must be supplied"
        )
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        talvoro.telescope_md(term, n, "jk")
    with pytest.raises(talvoro.HolonomicError) as info:
        talvoro.telescope2d(pool.func("exp", [j]) * term, n, j, k)
    assert info.value.code == "E-HOLO-040"
    assert "function `exp/1` is not part of the proper hypergeometric class" in str(info.value)
    # m = 5 with certificate degree 1: every probe is refused by the ceilings, and the message says so.
    xs = [pool.symbol(f"x{i}") for i in range(5)]
    with pytest.raises(talvoro.HolonomicError) as info:
        talvoro.telescope_md(pool.func("binomial", [n, xs[0]]), n, xs, max_order=1, max_a_degree=0, max_cert_degree=1)
    assert info.value.code == "E-HOLO-041"
    assert "MAX_CUMULATIVE_LARGE_PROBE_UNKNOWNS = 300" in str(info.value)


# Children that lower their own address-space limit: the sanitizer runtime reserves more than
# any such limit allows.
hol_needs_address_space_limit = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime reserves more address space than the limit allows")


def hol_child_output(code, timeout):
    """The lines a child interpreter under a 4 GiB address-space limit prints running `code`."""
    prelude = ("import os, resource, talvoro\nif 'libasan' not in os.environ.get('LD_PRELOAD', ''):\n"
               "    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))\n")
    child = subprocess.run([sys.executable, "-c", prelude + code], capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr
    return child.stdout.splitlines()


# Five indices over binomial(n, x1 + ... + x5): one probe of 2 + 5 = 7 unknowns runs, the next (2 +
# 5*64 = 322 unknowns) is skipped by the cumulative ceiling; four indices with certificate degree 0
# have one probe of 6 unknowns. Both end with the exhausted search.
_HOL_MANY_INDICES_CHILD = """
p = talvoro.ExprPool()
n = p.symbol("n")
for m, dc in ((5, 1), (4, 0)):
    xs = [p.symbol("x%d" % i) for i in range(1, m + 1)]
    s = xs[0]
    for v in xs[1:]:
        s = s + v
    try:
        talvoro.telescope_md(p.func("binomial", [n, s]), n, xs, max_order=1, max_a_degree=0, max_cert_degree=dc)
        print("returned")
    except talvoro.HolonomicError as err:
        print(err.code, "MAX_CUMULATIVE_LARGE_PROBE_UNKNOWNS = 300" in str(err))
"""


@hol_needs_address_space_limit
def test_many_bound_indices_end_with_the_exhausted_search_and_the_ceiling_note():
    assert hol_child_output(_HOL_MANY_INDICES_CHILD, 300) == ["E-HOLO-041 True", "E-HOLO-041 False"]


# Probes with large common denominators and systems, stopped by a wall-clock budget: the products
# and the columns of a probe are checkpoints, so the stop is the budget error.
_HOL_BUDGET_CHILD = CHILD_PATH + """
import budgets

def case(i):
    p = talvoro.ExprPool()
    n = p.symbol("n")
    xs = [p.symbol("x%d" % i) for i in range(1, 7)]
    b = lambda a, c: p.func("binomial", [a, c])
    s = xs[0]
    for v in xs[1:]:
        s = s + v
    term, idx, kw = [
        (b(n, s) * b(xs[0], xs[1]), xs, dict(max_order=3, max_a_degree=2, max_cert_degree=0)),
        (b(n, xs[0]) * b(n, xs[1]) * b(xs[0] + xs[1], xs[0]) * b(2 * n, xs[0] + xs[1]), xs[:2],
         dict(max_order=3, max_a_degree=3, max_cert_degree=4)),
    ][i]

    def call():
        # the exhausted search, which takes tens of seconds here, ends the call as an answer
        # does: one that comes first runs again under a fifth of its time
        try:
            return talvoro.telescope_md(term, n, idx, **kw)
        except talvoro.HolonomicError as err:
            return err.code
    return call

for i in range(2):
    got = budgets.stop_within_budget(case(i), 400, remake=lambda i=i: case(i))
    print(got.outcome, got.busy < budgets.stop_bound(got.budget_ms))
"""


@hol_needs_address_space_limit
def test_a_wall_clock_budget_stops_large_telescoping_probes():
    assert hol_child_output(_HOL_BUDGET_CHILD, 300) == ["E-BUDGET-001 True", "E-BUDGET-001 True"]


# --- Budgets and cancellation ----------------------------------------------------------------------


def test_a_step_budget_stops_the_q_search(qpool):
    pool, q, n, k = qpool
    talvoro.push_budget(max_steps=20)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            talvoro.q_zeilberger(hol_qterms(pool, q, n, k)["vandermonde"], q, n, k)
    finally:
        talvoro.pop_budget()
    assert info.value.code == "E-BUDGET-002"


def test_a_step_budget_stops_the_telescoping_search(tpool):
    pool, n, j, k = tpool
    talvoro.push_budget(max_steps=10)
    try:
        with pytest.raises(talvoro.BudgetExceededError) as info:
            talvoro.telescope2d(pool.func("binomial", [n, j]) * pool.func("binomial", [j, k]), n, j, k)
    finally:
        talvoro.pop_budget()
    assert info.value.code == "E-BUDGET-002"


def test_a_step_budget_stops_sum_term(qpool):
    pool, q, n, k = qpool
    cert = talvoro.q_zeilberger(hol_qterms(pool, q, n, k)["galois"], q, n, k)
    talvoro.push_budget(max_steps=3)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            cert.sum_term(40)
    finally:
        talvoro.pop_budget()


def test_cancellation_from_another_thread_stops_the_q_search():
    # The search ends with its refusal after some fifteen seconds here; a try that ends before
    # its request was made runs again, in a pool of its own, with a shorter delay.
    def run():
        pool = talvoro.ExprPool()
        q, n, k = pool.symbol("q"), pool.symbol("n"), pool.symbol("k")
        try:
            talvoro.q_zeilberger(q ** (k**2) * pool.func("qbinomial", [n, k]), q, n, k, max_order=1, max_degree=80)
        except talvoro.HolonomicError:
            pass

    err = budgets.cancelled_from_another_thread(run, 0.3)
    assert err is not None and err.code == "E-BUDGET-003", err


def test_a_power_too_large_to_hold_is_a_budget_error(qpool):
    pool, q, n, k = qpool
    big = ((1 + q**k) ** 32) ** 32
    with pytest.raises(talvoro.BudgetExceededError) as info:
        talvoro.q_zeilberger(big**32 * pool.func("qbinomial", [n, k]), q, n, k)
    assert info.value.code in ("E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006")
