"""Rational functions integrated through `integrate` (the Rothstein–Trager strategy).

Every answer is differentiated numerically at 50 digits in mpmath (an evaluator built from the
expression tree, RootSum nodes summed over the numeric roots of their polynomials) and compared
with the integrand; the structure is checked only where the algorithm fixes it.
"""
import math
from fractions import Fraction

import mpmath
import pytest

import talvoro as t

DPS = 50
_FUNCS = {"log": mpmath.log, "atan": mpmath.atan, "sqrt": mpmath.sqrt}


def _poly_coeffs(e, var, number=mpmath.mpf):
    """The coefficients (constant first) of a polynomial expression in the symbol `var`, its
    numbers read exactly (_node_exact) and made with `number` (mpf, or Fraction for exact ones)."""
    node = e._node_exact()
    tag = node[0]
    if tag == "integer":
        return [number(node[1])]
    if tag == "rational":
        return [number(node[1]) / node[2]]
    if tag == "symbol":
        assert node[1] == var
        return [number(0), number(1)]
    if tag == "add":
        out = []
        for a in node[1]:
            c = _poly_coeffs(a, var, number)
            out += [number(0)] * (len(c) - len(out))
            for i, v in enumerate(c):
                out[i] += v
        return out
    if tag == "mul":
        out = [number(1)]
        for a in node[1]:
            out = _poly_coeffs_mul(out, _poly_coeffs(a, var, number))
        return out
    if tag == "pow":
        base = _poly_coeffs(node[1], var, number)
        out = [number(1)]
        for _ in range(node[2]._node_exact()[1]):
            out = _poly_coeffs_mul(out, base)
        return out
    raise AssertionError(f"not a polynomial: {node!r}")


def _complex_roots(coeffs):
    """The roots, repeated by multiplicity, of the polynomial with rational coefficients `coeffs`
    (constant first), to the working precision: FLINT's isolating balls at three times that
    precision, each checked to be that tight, their midpoints rounded."""
    import flint
    scale = math.lcm(*(Fraction(c).denominator for c in coeffs))
    poly = flint.fmpz_poly([int(Fraction(c) * scale) for c in coeffs])
    saved = flint.ctx.prec
    flint.ctx.prec = 3 * mpmath.mp.prec
    try:
        found = poly.complex_roots()
    finally:
        flint.ctx.prec = saved
    roots = []
    for ball, multiplicity in found:
        parts = []
        for part in (ball.real, ball.imag):
            mid = part.mid()
            assert part.rad() <= (abs(mid) + 1) * flint.arb(2) ** (-2 * mpmath.mp.prec), ball
            parts.append(mpmath.mpf(tuple(int(v) for v in mid.man_exp())) if mid != 0 else mpmath.mpf(0))
        roots += [+mpmath.mpc(*parts)] * multiplicity
    assert len(roots) == len(coeffs) - 1
    return roots


def _poly_coeffs_mul(a, b):
    prod = [0 * a[0]] * (len(a) + len(b) - 1)  # a zero of the coefficients' type
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            prod[i + j] += u * v
    return prod


def to_mp(e, env):
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return mpmath.mpf(int(node[1]))
    if tag == "rational":
        return mpmath.mpf(int(node[1])) / int(node[2])
    if tag == "symbol":
        return env[node[1]]
    if tag == "add":
        return mpmath.fsum(to_mp(a, env) for a in node[1])
    if tag == "mul":
        r = mpmath.mpf(1)
        for a in node[1]:
            r *= to_mp(a, env)
        return r
    if tag == "pow":
        return mpmath.power(to_mp(node[1], env), to_mp(node[2], env))
    if tag == "func":
        return _FUNCS[node[1]](*[to_mp(a, env) for a in node[2]])
    if tag == "root_sum":
        var = node[2].node()[1]
        coeffs = _poly_coeffs(node[1], var)
        roots = mpmath.polyroots(list(reversed(coeffs)), maxsteps=200, extraprec=2 * DPS)
        return mpmath.fsum(to_mp(node[3], {**env, var: r}) for r in roots)
    raise AssertionError(f"unexpected node {node!r}")


def check_antiderivative(F, f, points=("0.37", "1.42", "-2.17", "3.3"), extra_dps=0):
    """F' = f to 35 digits at complex points, worked at DPS + extra_dps digits (more for
    antiderivatives whose terms are far larger than their sum)."""
    with mpmath.workdps(DPS + extra_dps):
        for p in points:
            z = mpmath.mpc(p, "0.29")  # off the real axis: no pole and no branch cut is met
            want = to_mp(f, {"x": z})
            got = mpmath.diff(lambda s: to_mp(F, {"x": s}), z)
            assert abs(got - want) <= mpmath.mpf(10) ** (-35) * (abs(want) + 1), (p, got, want)


def _integrands(x):
    one = x ** 0
    return [
        1 / x,
        1 / (2 * x),
        (x**3 + 1) / x,
        1 / x**3,
        1 / (x**2 - 1),
        1 / (x**2 + 1),
        x / (x**2 + 1),
        1 / (x**2 - 2),
        1 / (x**2 + 1) ** 2,
        (3 * x**2 + 2) / ((x**2 + x + 1) ** 3 * (x - 5) ** 2),
        1 / (x**3 + x + 1),
        (x**4 + 2) / (x**5 - x + 1),
        1 / (x**6 + 2 * x + 3),
        (x + 7) / ((x**3 - 2) ** 2 * (x**2 + 3)),
        1 / (x**4 + 1),
        1 / (x**5 + 1),
        1 / (x**8 + 1),
        1 / (x**12 + 1),
        (x**7 - 3 * x + 1) / ((x**4 - 2) * (x**4 + x + 1) * (x**2 + 1) ** 2 * (x - 1) ** 2 * one),
    ]


@pytest.mark.parametrize("index", range(19))
def test_antiderivatives_differentiate_back(pool, x, index):
    f = _integrands(x)[index]
    r = t.integrate(f, x)
    check_antiderivative(r.value, f)


def test_structure_fixed_by_the_algorithm(pool, x):
    assert t.integrate(1 / x, x).value == t.log(x)
    r = t.integrate(1 / (x**3 + x + 1), x)
    node = r.value.node()
    assert node[0] == "root_sum"
    var = node[2].node()[1]
    assert var == "$root$"
    assert len(_poly_coeffs(node[1], var)) == 4
    assert "rothstein_trager" in str(r.derivation)


def test_integration_variable_named_root(pool):
    z = pool.symbol("$root$", domain="complex")
    f = 1 / (z**3 + z + 1)
    F = t.integrate(f, z).value
    node = F.node()
    assert node[0] == "root_sum" and node[2].node()[1] != "$root$"
    with mpmath.workdps(DPS):
        pt = mpmath.mpc("0.4", "0.3")
        want = to_mp(f, {"$root$": pt})
        got = mpmath.diff(lambda s: to_mp(F, {"$root$": s}), pt)
        assert abs(got - want) < mpmath.mpf(10) ** (-35)


def _common_factor_integrands(x):
    """Numerators of high degree against short denominators, some sharing factors with them
    written expanded (so that only a gcd finds them), some with a remainder of zero."""
    return [
        (x**2 + 4 * x + 4) * (x + 2) * (2 * x - 3) ** 40 / ((x + 2) ** 5 * (x**2 + 1)),
        (x**2 + 2 * x - 3) * (x + 3) ** 30 / ((x - 1) ** 2 * (x + 5)),
        (x**4 + 2 * x**2 + 1) * (x - 4) ** 25 / ((x**2 + 1) ** 3 * (x**2 - 8 * x + 16)),
        (3 * x + 1) ** 35 / (2 * x - 1) ** 2,
        (x**3 + 2 * x + 5) * (x**2 + x + 1) ** 15 / ((x**3 + 2 * x + 5) * (x - 7)),
        (2 * x - 3) ** 45 / (x + 2) ** 2,
    ]


@pytest.mark.parametrize("index", range(6))
def test_long_quotients_and_common_factors_differentiate_back(pool, x, index):
    f = _common_factor_integrands(x)[index]
    check_antiderivative(t.integrate(f, x).value, f, extra_dps=60)


def _rational_base_power_integrands(pool, x):
    """Powers of bases with fractional coefficients (contents and denominators that a power of
    them keeps in lowest terms) over short denominators."""
    q = pool.rational
    return [
        (x * q(1, 3) - q(1, 2)) ** 40 / (x + 2),
        (x * q(2, 3) + q(4, 3)) ** 35 / (x - 1) ** 2,
        (x**2 * q(1, 5) + x * q(1, 2) + q(1, 7)) ** 20 / (x**2 + 1),
        (x * q(3, 2) - 1) ** 60 / (x + 2) ** 2,
        ((x + 1) * q(1, 6)) ** 50 / (2 * x - 1),
        (x * q(5, 4) + q(10, 9)) ** 2 * (x * q(7, 12) - q(1, 8)) ** 30 / (x**2 + 3),
    ]


@pytest.mark.parametrize("index", range(6))
def test_powers_of_bases_with_fractions_differentiate_back(pool, x, index):
    f = _rational_base_power_integrands(pool, x)[index]
    check_antiderivative(t.integrate(f, x).value, f, extra_dps=60)


def _dense_quotient_integrands(x):
    """Dense numerators of degree 20 to 80 with 6-bit coefficients over short denominators:
    irreducible quartics, cubics and quadratics, reducible ones, and ones with repeated factors.
    The division leaves a quotient and a remainder whose coefficients are far larger than the
    integrand, so the polynomial and logarithmic parts of the antiderivative cancel to a small
    value at every point."""
    import random

    def dense(cs):
        return sum(c * x**i for i, c in enumerate(cs) if c)

    # A numerator of degree 60 over an irreducible quartic, found refused by a budgeted fuzz.
    found = [55, -38, -10, -42, -5, -1, 59, -7, 48, -22, -16, -37, -35, 2, -49, -4, -25, -6, -40, 1, -20, -62,
             -58, 36, -24, -56, 51, 58, -41, -50, -20, 60, -27, -61, 10, -11, 50, 24, 41, -4, 26, -64, -32, 52,
             -14, 44, -46, 27, -34, 30, 1, 25, -12, -4, 59, 33, -30, 10, -50, 25, -44]
    quartic = dense([24, 11, 56, -42, 15])
    cases = {"fuzz degree 60 / quartic": dense(found) / quartic}
    rng = random.Random(50)
    shapes = {
        "quartic": lambda: quartic,
        "cubic": lambda: dense([5, -3, 0, 7]),
        "quadratic": lambda: dense([rng.randint(1, 30), rng.randint(-5, 5), rng.randint(6, 20)]),
        "linear*cubic": lambda: (x - rng.randint(-5, 5)) * dense([rng.randint(-9, 9) for _ in range(3)] + [3]),
        "(x^2+a)^2*(x+b)": lambda: (x**2 + rng.randint(1, 9)) ** 2 * (x + rng.randint(-5, 5)),
        "quadratic^2*cubic": lambda: dense([7, rng.randint(-3, 3), 2]) ** 2 * dense([rng.randint(-9, 9) for _ in range(3)] + [1]),
    }
    for name, den in shapes.items():
        degree = rng.randint(20, 80)
        num = dense([rng.randint(-63, 63) for _ in range(degree)] + [rng.randint(1, 63)])
        cases[f"degree {degree} / {name}"] = num / den()
    return cases


@pytest.mark.parametrize("name", list(_dense_quotient_integrands(t.ExprPool().symbol("x"))))
def test_dense_numerators_over_short_denominators_differentiate_back(pool, x, name):
    # The derivative of such an answer is two large numbers that cancel: a check of it in
    # doubles cannot decide, and a refusal of a rational integrand is always untrue.
    f = _dense_quotient_integrands(x)[name]
    r = t.integrate(f, x)
    assert "rothstein_trager" in str(r.derivation)
    check_antiderivative(r.value, f, points=("0.37", "1.42", "-2.17", "3.3", "-0.91"), extra_dps=90)


@pytest.mark.parametrize("steps", [1, 5, 20, 60, 150, 400, 2000])
def test_budgets_give_an_error_or_a_correct_answer(pool, x, steps):
    f = (x**2 + 3) / ((x**5 + x + 1) * (x**2 + 1) ** 2)
    t.push_budget(max_steps=steps)
    try:
        try:
            r = t.integrate(f, x)
        except t.BudgetExceededError as e:
            assert e.code == "E-BUDGET-002"
            return
    finally:
        t.pop_budget()
    check_antiderivative(r.value, f)


def test_cancellation_raises_budget_error(pool, x):
    t.request_cancel()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.integrate(1 / (x**3 + x + 1), x)
        assert info.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()


# ---------------------------------------------------------------- factors of high degree
#
# The answers below hold root sums over polynomials of degree 25 to 41 whose coefficients run to
# thousands of digits: the evaluator reads the numbers exactly (_node_exact) and finds the roots
# of each root sum's polynomial once, from FLINT's isolating balls at three times the working precision.


def _mp_exact(e, env, roots):
    node = e._node_exact()
    tag = node[0]
    if tag == "integer":
        return mpmath.mpf(node[1])
    if tag == "rational":
        return mpmath.mpf(node[1]) / node[2]
    if tag == "symbol":
        return env[node[1]]
    if tag == "add":
        return mpmath.fsum(_mp_exact(a, env, roots) for a in node[1])
    if tag == "mul":
        r = mpmath.mpf(1)
        for a in node[1]:
            r *= _mp_exact(a, env, roots)
        return r
    if tag == "pow":
        if node[1].node()[0] == "symbol" and node[2].node()[0] == "integer":
            # x^k at one value of x recurs under every root of a root sum: computed once.
            base = env[node[1].node()[1]]
            key = ("pow", mpmath.mp.prec, getattr(base, "_mpc_", None) or base._mpf_, node[2].node()[1])
            if key not in roots:
                roots[key] = mpmath.power(base, node[2].node()[1])
            return roots[key]
        return mpmath.power(_mp_exact(node[1], env, roots), _mp_exact(node[2], env, roots))
    if tag == "func":
        return _FUNCS[node[1]](*[_mp_exact(a, env, roots) for a in node[2]])
    if tag == "root_sum":
        var = node[2].node()[1]
        if node[1] not in roots:
            roots[node[1]] = _complex_roots(_poly_coeffs(node[1], var, Fraction))
        return mpmath.fsum(_mp_exact(node[3], {**env, var: r}, roots) for r in roots[node[1]])
    raise AssertionError(f"unexpected node {node!r}")


def _root_sum_degrees(e):
    node = e._node_exact()
    if node[0] == "root_sum":
        return [len(_poly_coeffs(node[1], node[2].node()[1])) - 1]
    kids = node[1] if node[0] in ("add", "mul") else node[1:] if node[0] == "pow" else node[2] if node[0] == "func" else []
    return [d for k in kids for d in _root_sum_degrees(k)]


def _dense(x, coeffs):
    return sum(c * x**i for i, c in enumerate(coeffs) if c)


def _random_irreducible_looking(rng, x, degree):
    coeffs = [rng.randint(-9, 9) for _ in range(degree)] + [rng.randint(1, 3)]
    coeffs[0] = coeffs[0] or 1
    return _dense(x, coeffs)


def _high_degree_integrands(x):
    import random
    rng = random.Random(7)
    num = _dense(x, [rng.randint(-9, 9) for _ in range(6)] + [1])
    return {
        "x^25+x^7+3": 1 / (x**25 + x**7 + 3),
        "x^31+x^7+3": 1 / (x**31 + x**7 + 3),
        "x^41+x^7+3": 1 / (x**41 + x**7 + 3),
        "x^33+2": 1 / (x**33 + 2),
        "random 30": num / _random_irreducible_looking(rng, x, 30),
        "random 24*21": num / (_random_irreducible_looking(rng, x, 24) * _random_irreducible_looking(rng, x, 21)),
        "random 25*5^2": num / (_random_irreducible_looking(rng, x, 25) * _random_irreducible_looking(rng, x, 5) ** 2),
    }


@pytest.mark.parametrize("name", list(_high_degree_integrands(t.ExprPool().symbol("x"))))
def test_factors_of_high_degree_give_root_sums_that_differentiate_back(pool, x, name):
    f = _high_degree_integrands(x)[name]
    r = t.integrate(f, x)
    assert "rothstein_trager" in str(r.derivation)
    assert max(_root_sum_degrees(r.value)) >= 21
    roots = {}
    with mpmath.workdps(DPS):
        for p in ("0.37", "1.42", "-2.17"):
            z = mpmath.mpc(p, "0.29")
            want = _mp_exact(f, {"x": z}, roots)
            got = mpmath.diff(lambda s: _mp_exact(r.value, {"x": s}, roots), z)
            assert abs(got - want) <= mpmath.mpf(10) ** (-35) * (abs(want) + 1), (name, p, got, want)


def test_an_answer_that_cannot_be_checked_ends_the_integration(pool, x):
    # Poles at eleven of the twelve points where antiderivatives are checked (the exact binary
    # values of those points): the rational answer is found but only one point can compare it,
    # so the integration declines at once instead of trying every later strategy on it.
    from fractions import Fraction
    points = [0.3719, 0.9137, 1.4231, 2.1719, 2.8123, 3.6411, -0.3719, -0.9137, -1.4231, -2.1719, -2.8123]
    den = x**3 + x + 1
    for p in points:
        q = Fraction(p)
        den = den * (x - pool.rational(q.numerator, q.denominator))
    with pytest.raises(t.IntegrationError) as info:
        t.integrate(1 / den, x)
    assert info.value.code == "E-INT-001"
    assert "could not be checked" in str(info.value)


# ---------------------------------------------------------------- residues in a subfield
#
# For D(x) = Q(x^e) irreducible of degree n and the numerator D'·s(x^e) mod D, the residue at a
# root β of D is s(β^e), which lies in the subfield Q(β^e) of degree n/e: the logarithmic part is
# one root sum of degree n/e, whose logarithm arguments come from a linear system of order n
# over Q (an elimination up to order 15, p-adic lifting above).


def _subfield_integrand(pool, x, q, e, s):
    import flint
    X = flint.fmpq_poly([0, 1])
    D = flint.fmpq_poly(q)(X**e)
    N = (D.derivative() * flint.fmpq_poly(s)(X**e)) % D

    def expr(poly):
        return pool.add([pool.rational(int(c.p), int(c.q)) * x**i for i, c in enumerate(poly.coeffs()) if c != 0])

    return expr(N) / expr(D), D.degree()


_SUBFIELD_CASES = {
    "n=8 e=2": ([3, 1, 0, 0, 1], 2, [0, 1]),
    "n=15 e=3": ([7, -2, 0, 1, 0, 1], 3, [1, 0, 3]),
    "n=16 e=2 big": ([3 * 10**40 + 1, 1, 0, 0, 0, 0, 0, 0, 1], 2, [1, 2]),
    "n=18 e=2": ([5, -1, 0, 0, 0, 1, 0, 0, 0, 1], 2, [0, 0, 1]),
    "n=24 e=3": ([11, 4, -1, 0, 0, 0, 0, 2, 1], 3, [-1, 1]),
}


@pytest.mark.parametrize("name", list(_SUBFIELD_CASES))
def test_residues_in_a_subfield_give_a_root_sum_of_the_subfield_degree(pool, x, name):
    q, e, s = _SUBFIELD_CASES[name]
    f, n = _subfield_integrand(pool, x, q, e, s)
    r = t.integrate(f, x)
    assert _root_sum_degrees(r.value) == [n // e], name
    roots = {}
    with mpmath.workdps(DPS):
        for p in ("0.37", "1.42", "-2.17"):
            z = mpmath.mpc(p, "0.29")
            want = _mp_exact(f, {"x": z}, roots)
            got = mpmath.diff(lambda u: _mp_exact(r.value, {"x": u}, roots), z)
            assert abs(got - want) <= mpmath.mpf(10) ** (-35) * (abs(want) + 1), (name, p, got, want)


#
# The real form of the root sums of real integrands. A conjugate pair of residues a ± ib with
# g(x, a + ib) = A + iB contributes a·log(A² + B²) plus b times arctangents of real polynomials
# (Rioboo's conversion), a function continuous on the whole line; the root sum itself, and
# arctangents of the quotient B/A, jump. So the answer holds no root sum and no imaginary unit,
# differentiates back to the integrand, and has no jump on a fine grid over a stretch free of
# real poles: on each step of the grid it moves by no more than the integrand's size allows.


def _holds(e, tags):
    node = e._node_exact()
    if node[0] in tags or (node[0] == "symbol" and node[1] == "I"):
        return True
    kids = node[1] if node[0] in ("add", "mul") else node[1:] if node[0] == "pow" else node[2] if node[0] == "func" else []
    return any(_holds(k, tags) for k in kids)


def _check_real_and_continuous(F, f, lo=-6, hi=6, steps=600, real=True):
    with mpmath.workdps(30):
        h = mpmath.mpf(hi - lo) / steps
        ts = [lo + k * h for k in range(steps + 1)]
        Fs = [to_mp(F, {"x": s}) for s in ts]
        for s, v in zip(ts, Fs):
            assert not real or abs(mpmath.im(v)) < mpmath.mpf(10) ** -25, (s, v)
        for k in range(steps):
            size = max(abs(to_mp(f, {"x": s})) for s in (ts[k], ts[k] + h / 2, ts[k + 1]))
            assert abs(Fs[k + 1] - Fs[k]) <= 2 * h * size + mpmath.mpf(10) ** -20, (ts[k], Fs[k], Fs[k + 1])


def _real_form_integrands(pool, x):
    q = lambda a, b: pool.rational(a, b)
    return {
        "1/(x^4+1)": 1 / (x**4 + 1),
        "x^2/(x^4+1)": x**2 / (x**4 + 1),
        "(x^2+1)/(x^4+1)": (x**2 + 1) / (x**4 + 1),
        "x/(x^4+1)": x / (x**4 + 1),
        "x^2/(x^6+1)": x**2 / (x**6 + 1),
        "1/(x^6+1)": 1 / (x**6 + 1),
        "1/(x^4+3)": 1 / (x**4 + 3),
        "x/(x^8+1)": x / (x**8 + 1),
        "x^3/(x^8+1)": x**3 / (x**8 + 1),
        "1/(x^4+x^2+2)": 1 / (x**4 + x**2 + 2),
        "(x^3+1)/(x^4+1)^2": (x**3 + 1) / (x**4 + 1) ** 2,
        "1/((x^4+1)(x^2+x+1))": 1 / ((x**4 + 1) * (x**2 + x + 1)),
        "(x^2-3)/(2x^4+3x^2+5/2)": (x**2 - 3) / (2 * x**4 + 3 * x**2 + q(5, 2)),
    }


def _real_form_names():
    pool = t.ExprPool()
    return list(_real_form_integrands(pool, pool.symbol("x")))


@pytest.mark.parametrize("name", _real_form_names())
def test_root_sums_over_conjugate_roots_are_written_in_real_form(pool, x, name):
    f = _real_form_integrands(pool, x)[name]
    F = t.integrate(f, x).value
    assert not _holds(F, ("root_sum",)), F
    check_antiderivative(F, f)
    _check_real_and_continuous(F, f)


def test_real_form_of_the_quartic_reads_as_the_textbook_one(pool, x):
    # ∫ dx/(x⁴ + 1) = (√2/8)·log((x² + √2x + 1)/(x² − √2x + 1)) + (√2/4)·(atan(√2x + 1) + atan(√2x − 1))
    F = t.integrate(1 / (x**4 + 1), x).value
    with mpmath.workdps(DPS):
        r2 = mpmath.sqrt(2)
        for p in ("-3.1", "-0.4", "0", "0.7", "2.9"):
            s = mpmath.mpf(p)
            want = r2 / 8 * mpmath.log((s * s + r2 * s + 1) / (s * s - r2 * s + 1)) + r2 / 4 * (
                mpmath.atan(r2 * s + 1) + mpmath.atan(r2 * s - 1))
            assert abs(to_mp(F, {"x": s}) - want) < mpmath.mpf(10) ** -40, (p, F)


def _biquadratic_cases(seed, count):
    """N/D with D = x⁴ + p·x² + q irreducible over Q and without real roots, N even (residues
    ±φ: a biquadratic resultant) or odd (shared residues: a quadratic one), sometimes D squared
    or times x² + k, which keeps the parity of the partial fraction over D."""
    import random
    import flint
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        p, q = Fraction(rng.randint(-6, 6), rng.choice([1, 2])), Fraction(rng.randint(1, 12), rng.choice([1, 3]))
        if p * p - 4 * q >= 0 and p <= 0:
            continue  # real roots
        d = flint.fmpq_poly([flint.fmpq(q.numerator, q.denominator), 0, flint.fmpq(p.numerator, p.denominator), 0, 1])
        if len(d.factor()[1]) != 1:
            continue
        if rng.random() < 0.5:
            num = [rng.randint(-5, 5), 0, rng.randint(-5, 5)]
        else:
            num = [0, rng.randint(-5, 5), 0, rng.randint(-5, 5)]
        if not any(num):
            continue
        extra = rng.choice(["none", "square", "quadratic"])
        out.append((num, (p, q), extra))
    return out


@pytest.mark.parametrize("seed", [3, 4])
def test_random_biquadratic_denominators_give_real_forms(pool, x, seed):
    q = lambda r: pool.rational(r.numerator, r.denominator)
    for num, (p, c), extra in _biquadratic_cases(seed, 6):
        den = x**4 + q(p) * x**2 + q(c)
        if extra == "square":
            den = den**2
        elif extra == "quadratic":
            den = den * (x**2 + 3)
        f = sum((n * x**i for i, n in enumerate(num) if n), pool.integer(0)) / den
        F = t.integrate(f, x).value
        assert not _holds(F, ("root_sum",)), (f, F)
        check_antiderivative(F, f)
        _check_real_and_continuous(F, f, steps=300)


@pytest.mark.parametrize("name, make, lo, hi", [
    # real residues a ± √δ or a real pair among the roots of a biquadratic: logarithms of real
    # polynomials with radicals, continuous between the real poles (constant imaginary parts of
    # logarithms of negative values aside)
    ("1/(x^4-2)", lambda x: 1 / (x**4 - 2), -1, 1),
    ("x/(x^4-2)", lambda x: x / (x**4 - 2), -1, 1),
    ("x/(x^4-x^2-1)", lambda x: x / (x**4 - x**2 - 1), -1.2, 1.2),
    ("x^2/(x^4-5)", lambda x: x**2 / (x**4 - 5), 1.6, 4),
])
def test_root_sums_over_real_roots_are_written_out(pool, x, name, make, lo, hi):
    f = make(x)
    F = t.integrate(f, x).value
    assert not _holds(F, ("root_sum",)), F
    check_antiderivative(F, f)
    _check_real_and_continuous(F, f, lo, hi, steps=300, real=False)
