"""UniPoly, MultiPoly, their factorisations, RationalFunction, and the functions poly_normal,
cancel, together, resultant and subresultant_prs.

Results are compared with exact expected polynomials and checked by mathematics: factorisations
multiply back, gcds divide both inputs, a resultant vanishes where the two polynomials have a
common root. Polynomials printed by position (x0, x1, …) are read back into term dicts for
that arithmetic.
"""
import math
import random
import re
from fractions import Fraction

import pytest

import budgets
import talvoro as t
from budgets import stop_bound

# The errors of a call that a wall budget stopped or refused: its deadline, or an estimate of
# the memory the call would need.
_BUDGET_STOPS = ("E-BUDGET-001", "E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006")


# ---------------------------------------------------------------- term arithmetic for checks

_TERM = re.compile(r"(\d*)((?:x\d+(?:\^\d+)?)*)$")


def terms_of(poly, nvars):
    """{exponent tuple: coefficient} of a MultiPoly (read from its positional repr)."""
    text = repr(poly)[len("MultiPoly("):-1]
    out = {}
    if text == "0":
        return out
    sign = 1
    if text.startswith("-"):
        sign, text = -1, text[1:]
    for i, piece in enumerate(re.split(r" ([+-]) ", text)):
        if i % 2 == 1:
            sign = 1 if piece == "+" else -1
            continue
        m = _TERM.match(piece)
        coeff = int(m.group(1)) if m.group(1) else 1
        exps = [0] * nvars
        for var, power in re.findall(r"x(\d+)(?:\^(\d+))?", m.group(2)):
            exps[int(var)] = int(power) if power else 1
        out[tuple(exps)] = sign * coeff
    return out


def mul_terms(a, b):
    out = {}
    for ea, ca in a.items():
        for eb, cb in b.items():
            e = tuple(i + j for i, j in zip(ea, eb))
            out[e] = out.get(e, 0) + ca * cb
    return {e: c for e, c in out.items() if c}


def pow_terms(a, n, nvars):
    out = {(0,) * nvars: 1}
    for _ in range(n):
        out = mul_terms(out, a)
    return out


def divides(d, a):
    """Whether the polynomial d divides a exactly over the integers (lexicographic division)."""
    rem = dict(a)
    lead = max(d)
    while rem:
        top = max(rem)
        if any(x < y for x, y in zip(top, lead)):
            return False
        q, r = divmod(rem[top], d[lead])
        if r:
            return False
        shift = tuple(x - y for x, y in zip(top, lead))
        for e, c in d.items():
            k = tuple(x + y for x, y in zip(e, shift))
            rem[k] = rem.get(k, 0) - q * c
            if rem[k] == 0:
                del rem[k]
    return True


# ---------------------------------------------------------------- gcds modulo a prime, for checks

# A gcd over Z is checked against the gcd modulo a large prime of the operands restricted to one
# variable at a random point of the others: made monic, both agree at every such point, and a
# wrong gcd disagrees at almost every point. A long sparse operand (x^(10^9) + 1) is reduced
# modulo the short one term by term by repeated squaring (FLINT's nmod_poly through python-flint),
# never expanded; a lone operand is made monic term by term.
CHECK_PRIME = 2**61 - 1
_GF_DENSE_LIMIT = 100000


def _gf_poly(p):
    import flint
    top = max(p) if p else 0
    return flint.nmod_poly([p.get(i, 0) for i in range(top + 1)], CHECK_PRIME)


def _gf_reduce(a, s):
    """a (sparse, possibly of huge degree) modulo the nmod_poly s: the terms of small degree
    densely, each one above that as c·(x^e mod s) by repeated squaring."""
    import flint
    r = _gf_poly({e: c for e, c in a.items() if e <= _GF_DENSE_LIMIT}) % s
    gen = flint.nmod_poly([0, 1], CHECK_PRIME)
    for e, c in a.items():
        if e > _GF_DENSE_LIMIT:
            r += gen.pow_mod(e, s) * c
    return r


def monic_gcd_mod_p(a, b):
    """The monic gcd modulo CHECK_PRIME of two polynomials {exponent: coefficient}, as
    {exponent: nonzero coefficient}; None when both are too long to reduce."""
    a = {e: c % CHECK_PRIME for e, c in a.items() if c % CHECK_PRIME}
    b = {e: c % CHECK_PRIME for e, c in b.items() if c % CHECK_PRIME}
    if not a or not b:
        rest = a or b
        if not rest:
            return {}
        inverse = pow(rest[max(rest)], -1, CHECK_PRIME)
        return {e: c * inverse % CHECK_PRIME for e, c in rest.items()}
    if max(a) < max(b):
        a, b = b, a
    if max(b) > _GF_DENSE_LIMIT:
        return None
    s = _gf_poly(b)
    g = s.gcd(_gf_reduce(a, s))
    g = g * pow(int(g.leading_coefficient()), -1, CHECK_PRIME)
    return {i: int(c) for i, c in enumerate(g.coeffs()) if int(c)}


def restricted(terms, v, point):
    """{exponent of variable v: coefficient} of {exponent tuple: coefficient} with every other
    variable at its entry of `point`, modulo CHECK_PRIME."""
    out = {}
    for e, c in terms.items():
        for u, k in enumerate(e):
            if u != v and k:
                c = c * pow(point[u], k, CHECK_PRIME) % CHECK_PRIME
        out[e[v]] = (out.get(e[v], 0) + c) % CHECK_PRIME
    return out


def agrees_with_gcds_mod_p(h, f, g, nvars, rng, points=2):
    """Whether h (terms) agrees with gcd(f, g) at random points modulo CHECK_PRIME, in every
    variable as the main one; a variable that one operand lacks must be absent from h."""
    for v in range(nvars):
        if not any(e[v] for e in f) or not any(e[v] for e in g):
            if any(e[v] for e in h):
                return False
            continue
        for _ in range(points):
            point = [rng.randrange(1, CHECK_PRIME) for _ in range(nvars)]
            want = monic_gcd_mod_p(restricted(f, v, point), restricted(g, v, point))
            got = monic_gcd_mod_p(restricted(h, v, point), {})
            if want is not None and got != want:
                return False
    return True


def uni_mul(a, b):
    out = [0] * (len(a) + len(b) - 1) if a and b else []
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return out


# ================================================================ UniPoly

def test_unipoly_from_coefficients_and_printing(x, y):
    p = t.UniPoly.from_coefficients([-1, 0, 1], x)
    assert str(p) == "x^2-1" and repr(p) == "UniPoly(x^2-1)"
    assert str(t.UniPoly.from_coefficients([-1, 0, 1], y)) == "x^2-1"
    big = t.UniPoly.from_symbolic(2**100 * x**2 + 1, x)
    assert big.coefficients() == [1, 0, 2**100] and big.leading_coeff == 2**100
    assert str(t.UniPoly.from_coefficients([1, 0, 0], x)) == "1"


@pytest.mark.parametrize(
    "coeffs, exc, text",
    [
        ([2**70], OverflowError, "UniPoly.from_coefficients: coefficient at index 0 overflows i64"),
        ([1, 1.5], TypeError, "UniPoly.from_coefficients: coefficient at index 1 must be int or integer Expr"),
    ],
)
def test_unipoly_from_coefficients_refusals(x, coeffs, exc, text):
    with pytest.raises(exc) as info:
        t.UniPoly.from_coefficients(coeffs, x)
    assert str(info.value) == text


def test_unipoly_expr_coefficients(pool, x, y):
    p = t.UniPoly.from_coefficients([pool.integer(3), 4], x)
    assert p.coefficients() == [3, 4]
    with pytest.raises(TypeError, match="coefficient at index 0 is not an integer expression"):
        t.UniPoly.from_coefficients([y], x)
    with pytest.raises(t.PoolError, match="E-POOL-001"):
        t.UniPoly.from_coefficients([t.ExprPool().symbol("z")], x)
    with pytest.raises(TypeError, match="coefficients"):
        t.UniPoly.from_coefficients("12", x)


def test_unipoly_from_sums_of_long_monomials_and_products_is_python_flints(pool, x):
    # Sums whose terms c·x^k with coefficients of hundreds of digits meet coefficients that a
    # product among the summands wrote before them, and the expanded power of a trinomial.
    import flint

    rng = random.Random(4107)
    for _ in range(6):
        e, ref = pool.integer(0), flint.fmpz_poly([])
        for _ in range(rng.randint(3, 40)):
            if rng.random() < 0.3:
                coeffs = [rng.randint(-9, 9) for _ in range(rng.randint(2, 6))]
                n = rng.randint(1, 30)
                e = e + pool.add([pool.integer(c) * x**i for i, c in enumerate(coeffs)]) ** n
                ref += flint.fmpz_poly(coeffs) ** n
            else:
                k, c = rng.randint(0, 60), rng.choice([-1, 1]) * rng.randrange(10**rng.choice([5, 50, 400]))
                e = e + pool.integer(c) * x**k
                ref += flint.fmpz_poly([0] * k + [c])
        assert t.UniPoly.from_symbolic(e, x).coefficients() == [int(c) for c in ref.coeffs()]
    power = [int(c) for c in (flint.fmpz_poly([7, -5, 3]) ** 700).coeffs()]
    expanded = pool.add([pool.integer(c) * x**i for i, c in enumerate(power)])
    assert t.UniPoly.from_symbolic(expanded, x).coefficients() == power


def test_unipoly_zero_polynomial(x):
    z = t.UniPoly.from_coefficients([], x)
    assert (z.degree, z.is_zero, z.leading_coeff, z.coefficients(), str(z)) == (-1, True, 0, [], "0")
    with pytest.raises(t.FactorError) as info:
        z.factor_z()
    assert info.value.code == "E-POLY-008"
    assert str(info.value) == (
        "[E-POLY-008] cannot factor the zero polynomial\n"
        "Remediation: factorization is only defined for non-zero polynomials"
    )


@pytest.mark.parametrize(
    "make, code, name",
    [
        (lambda p, x, y: x + y, "E-POLY-001", "y"),
        (lambda p, x, y: x * p.rational(1, 2), "E-POLY-002", None),
        (lambda p, x, y: x**-1, "E-POLY-003", None),
        (lambda p, x, y: x**y, "E-POLY-005", None),
        (lambda p, x, y: t.sin(x), "E-POLY-006", "sin"),
    ],
)
def test_unipoly_from_symbolic_errors(pool, x, y, make, code, name):
    with pytest.raises(t.ConversionError) as info:
        t.UniPoly.from_symbolic(make(pool, x, y), x)
    assert info.value.code == code
    if name:
        assert f"'{name}'" in str(info.value)


def test_unipoly_gcd_divides_both(x, y):
    a = t.UniPoly.from_symbolic((x - 1) * (x + 2) ** 2 * 6, x)
    b = t.UniPoly.from_symbolic((x + 2) * (x + 5) * 4, x)
    g = a.gcd(b)
    assert g.coefficients() == [4, 2]  # 2(x + 2): contents 6 and 4 share 2
    with pytest.raises(ValueError, match="^gcd: variable mismatch$"):
        t.UniPoly.from_coefficients([1], x).gcd(t.UniPoly.from_coefficients([1], y))
    with pytest.raises(TypeError, match="other"):
        a.gcd(3)


def test_unipoly_gcd_of_a_long_sparse_and_a_short_dense_polynomial(pool, x):
    # A sparse polynomial of degree 70 000 to 300 000 and a dense one of degree up to 100, sharing
    # x^k ± 1, a random factor or nothing, with contents and powers of x on either side: the long
    # one is reduced modulo the short one term by term, never divided densely.
    rng = random.Random(11)
    for case in range(8):
        long_terms = {rng.randint(70000, 300000): rng.choice([1, 2, -3])}
        for _ in range(rng.randint(1, 3)):
            long_terms[rng.randint(0, 500)] = rng.choice([-4, -1, 1, 5])
        short_terms = {j: rng.randint(-2**30, 2**30) for j in range(rng.randint(20, 100) + 1)}
        common = [{case % 5 + 1: 1, 0: (-1) ** case}, {0: rng.randint(-5, 5) or 1, 1: rng.randint(-5, 5), 2: 1}, {0: 1}][case % 3]
        common_expr = pool.add([pool.integer(c) * x**e for e, c in common.items()])
        a_expr = pool.add([pool.integer(c) * x**e for e, c in long_terms.items()]) * common_expr * 6 * x**(case % 3)
        b_expr = pool.add([pool.integer(c) * x**e for e, c in short_terms.items()]) * common_expr * 4 * x**(case % 2)
        a, b = t.UniPoly.from_symbolic(a_expr, x), t.UniPoly.from_symbolic(b_expr, x)
        got = (a.gcd(b) if case % 2 else b.gcd(a)).coefficients()
        ca, cb = a.coefficients(), b.coefficients()
        h = {i: c for i, c in enumerate(got) if c}
        assert h[max(h)] > 0 and math.gcd(*h.values()) == math.gcd(math.gcd(*ca), math.gcd(*cb))
        want = monic_gcd_mod_p({i: c for i, c in enumerate(ca) if c}, {i: c for i, c in enumerate(cb) if c})
        assert monic_gcd_mod_p(h, {}) == want, case


def test_unipoly_gcd_of_two_binomials_with_powers_of_x_and_contents_is_python_flints(pool, x):
    # c·(h·x^(v + n) + l·x^v) pairs: the closed form of the binomials' gcd (Euclid on the exponents)
    # with the power of x and the content written into a long result in pieces; python-flint's gcd
    # of the dense operands is the judge up to degree 2^17, and above it the gcd is checked by
    # mathematics: x^g − 1 with g = gcd(a, b) for x^a − 1 against x^b − 1.
    flint = pytest.importorskip("flint")
    rng = random.Random(23)
    for case in range(14):
        ops = []
        for _ in range(2):
            v = rng.choice([0, 1, rng.randint(2, 3000)])
            n = rng.choice([rng.randint(1, 40), rng.randint(1000, 1 << 17)]) * rng.choice([1, 2, 6])
            h, l = rng.choice([1, 2, 3, -4]), rng.choice([1, -1, 2, -8, 9])
            c = rng.choice([1, 6, 2**70])
            ops.append({v + n: c * h, v: c * l})
        a, b = (t.UniPoly.from_symbolic(pool.add([pool.integer(c) * x**e for e, c in o.items()]), x) for o in ops)
        fa, fb = (flint.fmpz_poly([o.get(i, 0) for i in range(max(o) + 1)]) for o in ops)
        want = [int(c) for c in fa.gcd(fb).coeffs()]
        assert a.gcd(b).coefficients() == want, (case, ops)
    for a_exp, b_exp, shift in [(3 << 21, 1 << 22, 0), (5 << 20, 15 << 19, 7), (1 << 23, (1 << 23) + 1, 2)]:
        g = math.gcd(a_exp, b_exp)
        a = t.UniPoly.from_symbolic(x**shift * (x**a_exp - 1) * 4, x)
        b = t.UniPoly.from_symbolic(x**(shift + 3) * (x**b_exp - 1) * 6, x)
        got = a.gcd(b).coefficients()
        assert len(got) == shift + g + 1
        assert got[shift] == -2 and got[-1] == 2 and not any(got[:shift]) and not any(got[shift + 1:-1])


def _dense_flint(flint, rng, degree, bits):
    return flint.fmpz_poly([rng.randint(-2**bits, 2**bits) for _ in range(degree)] + [rng.choice([-1, 1]) * rng.randint(1, 2**bits)])


def _unipoly_of_flint(pool, x, f):
    return t.UniPoly.from_symbolic(pool.add([pool.integer(int(c)) * x**j for j, c in enumerate(f.coeffs()) if c]), x)


# (common degree, cofactor degrees, bits, content of a, content of b, kind): under a wall budget
# a dense gcd of coefficients above 16 bits runs by images modulo word primes, and its candidate
# is proved to divide both operands by long division in steps (one step for a short divisor or
# short operands, several for a divisor of degree 1 500; coefficients of 200 bits make the steps
# shorter); "divides" makes one operand the common factor itself, "coprime" shares nothing.
_BUDGETED_DENSE_GCDS = [
    (1, (40, 30), 24, 1, 1, "shared"),
    (20, (5, 200), 40, 6, 4, "shared"),
    (300, (2, 2), 30, 1, 1, "shared"),
    (1500, (1500, 1400), 30, 1, 1, "shared"),
    (700, (900, 100), 200, 2**70, 6, "shared"),
    (400, (300, 0), 60, -3, 9, "divides"),
    (0, (600, 500), 30, 1, 1, "coprime"),
]


@pytest.mark.parametrize("common, cofactors, bits, ca, cb, kind", _BUDGETED_DENSE_GCDS)
def test_budgeted_dense_unipoly_gcds_are_python_flints(pool, x, clean_budget_state, common, cofactors, bits, ca, cb, kind):
    flint = pytest.importorskip("flint")
    rng = random.Random(f"{common}:{cofactors}:{bits}")
    c = _dense_flint(flint, rng, common, bits)
    fa = ca * c * _dense_flint(flint, rng, cofactors[0], bits)
    fb = cb * (c if kind == "divides" else c * _dense_flint(flint, rng, cofactors[1], bits))
    a, b = (_unipoly_of_flint(pool, x, f) for f in (fa, fb))
    want = fa.gcd(fb)
    want = [int(v) for v in (want if want.coeffs()[-1] > 0 else -want).coeffs()]
    with budgets.budget(wall_ms=600000):
        got = [a.gcd(b).coefficients(), b.gcd(a).coefficients()]
    assert got == [want, want], (common, cofactors, bits, kind)
    assert (len(want) == 1) == (kind == "coprime")


@pytest.mark.serial
@pytest.mark.parametrize("budget", [20, 50, 100])
def test_budgeted_dense_unipoly_gcds_stop_in_time(pool, x, clean_budget_state, budget):
    # Operands of degree 4 500 with 30-bit coefficients sharing a factor of degree 1 500: FLINT's
    # exact divisions that proved the gcd ran 11 ms each with no checkpoint; twice as long, 4
    # times the work.
    flint = pytest.importorskip("flint")
    rng = random.Random(budget)
    c = _dense_flint(flint, rng, 3000, 30)
    a, b = (_unipoly_of_flint(pool, x, c * _dense_flint(flint, rng, 6000, 30)) for _ in range(2))
    got = budgets.outcome_under(lambda: a.gcd(b), wall_ms=budget)
    assert got.outcome in {"answered", "E-BUDGET-001"} and got.busy < stop_bound(got.budget_ms), got


@pytest.mark.serial
def test_unipoly_gcd_of_huge_sparse_degree_within_its_budget(pool, x, clean_budget_state):
    # x^(10^7) + 1 against a dense polynomial of degree 2000: FLINT's dense gcd took seconds,
    # past a budget of 500 ms; one prime shows them coprime in a tenth of a second. With a common
    # factor x^5 - 1, the gcd comes from the images of a few primes and an exact division. The
    # gcd is checked without a budget; under one it is the same or a stop of the clock, within
    # twice the budget and 100 ms.
    rng = random.Random(3)
    dense = pool.add([pool.integer(rng.randint(-2**40, 2**40)) * x**j for j in range(2001)])
    for long_one, short_one, want in [(x**10**7 + 1, dense, [1]),
                                      (x**10**7 - 1, (x**5 - 1) * dense, [-1, 0, 0, 0, 0, 1])]:
        a, b = t.UniPoly.from_symbolic(long_one, x), t.UniPoly.from_symbolic(short_one, x)
        assert a.gcd(b).coefficients() == want
        got = budgets.outcome_under(lambda: a.gcd(b).coefficients(), wall_ms=500 * budgets.LATENCY_SCALE)
        assert got.busy < stop_bound(got.budget_ms), got
        assert got.value == want if got.answered else got.outcome == "E-BUDGET-001", got


def _random_product(pool, x, rng, flint):
    """A seeded product of dense integer polynomials (a square among them, and x → x^k, now and
    then), as an expression and as a python-flint polynomial."""
    fx = flint.fmpz_poly([0, 1])
    factors = []
    for _ in range(rng.randint(2, 4)):
        degree, bits = rng.choice([5, 20, 60, 150]), rng.choice([2, 8, 30, 1100])
        factors.append(flint.fmpz_poly([rng.randint(-2**bits, 2**bits) or 1 for _ in range(degree + 1)]))
    if rng.random() < 0.3:
        factors.append(factors[0])
    if rng.random() < 0.2:
        k = rng.choice([2, 3])
        factors = [f(fx**k) for f in factors]
    product = flint.fmpz_poly([rng.choice([1, -1, 6])])
    for f in factors:
        product *= f
    expr = pool.add([pool.integer(int(c)) * x**j for j, c in enumerate(product.coeffs()) if c])
    return expr, product


@pytest.mark.parametrize("seed", [1, 2])
def test_factorisations_over_z_by_lifting_and_lattices_equal_flints(pool, x, seed):
    # Products of dense polynomials beyond FLINT's direct size go through the lifting tree and
    # van Hoeij's lattice recombination taken step by step; the factorisation must be FLINT's
    # (python-flint's, irreducible factors unique up to order), with ∏(x − i) (many local
    # factors, one column of the lattice after another) and coefficients of over 1000 bits.
    flint = pytest.importorskip("flint")
    rng = random.Random(seed)
    cases = [_random_product(pool, x, rng, flint) for _ in range(12)]
    linear = flint.fmpz_poly([1])
    for i in range(1, 121):
        linear *= flint.fmpz_poly([-i, 1])
    cases.append((pool.mul([x - i for i in range(1, 121)]), linear))
    for expr, want in cases:
        got = t.UniPoly.from_symbolic(expr, x).factor_z()
        unit, pairs = want.factor()
        assert int(got.unit) == int(unit)
        assert sorted((tuple(int(c) for c in q.coefficients()), e) for q, e in got.factor_list()) == \
            sorted((tuple(int(c) for c in q.coeffs()), e) for q, e in pairs)


def test_factorisations_of_shifted_contents_and_perturbed_products_equal_flints(pool, x):
    # ∏(x − i) ± c of degree 100 to 400 (a bound on the factors' coefficients from a long norm,
    # squarefree modulo the first prime), and the same times a content or a power of x: the
    # factorisation must be python-flint's, irreducible factors unique up to order.
    flint = pytest.importorskip("flint")
    fx = flint.fmpz_poly([0, 1])
    cases = []
    for n, c, content, k in [(100, 1, 1, 0), (180, -1, 1, 0), (250, 2, 6, 0), (120, 1, -35, 3),
                             (400, -1, 1, 2), (160, 3, 2**70, 0)]:
        base = flint.fmpz_poly([1])
        for i in range(1, n + 1):
            base *= flint.fmpz_poly([-i, 1])
        cases.append((base + c) * content * fx**k)
    rng = random.Random(5)
    cases.append(flint.fmpz_poly([rng.randint(-2**200, 2**200) or 1 for _ in range(150)]) *
                 flint.fmpz_poly([rng.randint(-2**90, 2**90) or 1 for _ in range(90)]) * 12)
    for want in cases:
        expr = pool.add([pool.integer(int(c)) * x**j for j, c in enumerate(want.coeffs()) if c])
        got = t.UniPoly.from_symbolic(expr, x).factor_z()
        unit, pairs = want.factor()
        assert int(got.unit) == int(unit)
        assert sorted((tuple(int(c) for c in q.coefficients()), e) for q, e in got.factor_list()) == \
            sorted((tuple(int(c) for c in q.coeffs()), e) for q, e in pairs)


@pytest.mark.serial
def test_factorisation_over_z_stops_inside_the_lattice_recombination(pool, x, clean_budget_state):
    # Six dense factors of degree 150 (r of a few dozen local factors): the lifting and the
    # lattice steps stop at a checkpoint, within twice the budget and 100 ms of work.
    rng = random.Random(8)
    product = pool.mul([pool.add([pool.integer(rng.randint(-2**30, 2**30) or 1) * x**j for j in range(151)])
                        for _ in range(6)])
    poly = t.UniPoly.from_symbolic(product, x)
    for budget_ms in (20, 60):
        budgets.assert_stops(poly.factor_z, budget_ms, remake=lambda: t.UniPoly.from_symbolic(product, x).factor_z)


def test_unipoly_factorisation_order_and_product(x):
    p = t.UniPoly.from_symbolic(x**12 - 1, x)
    f = p.factor_z()
    assert f.unit == "1"
    assert [str(q) for q, _ in f.factor_list()] == ["x-1", "x+1", "x^2-x+1", "x^2+1", "x^2+x+1", "x^4-x^2+1"]
    assert all(e == 1 for _, e in f.factor_list())
    product = [1]
    for q, e in f.factor_list():
        for _ in range(e):
            product = uni_mul(product, q.coefficients())
    assert product == p.coefficients()
    g = t.UniPoly.from_symbolic(-2 * x**2 + 2, x).factor_z()
    assert g.unit == "-2" and [str(q) for q, _ in g.factor_list()] == ["x-1", "x+1"]
    assert list(g.verification) == ["status", "evidence", "method", "lean_checked"]
    assert g.verification["status"] == "exactly_verified"
    h = t.UniPoly.from_symbolic((x + 1) ** 3 * (2 * x - 1), x).factor_z()
    assert [(q.coefficients(), e) for q, e in h.factor_list()] == [([1, 1], 3), ([-1, 2], 1)]


def test_factorisations_of_large_degree_agree_with_sympy_and_stop_at_the_budget(x, y, clean_budget_state):
    # Beyond degree 64 the factorisation runs step by step with checkpoints; a polynomial of a
    # MultiPoly in one of its variables takes the same route. Both must give SymPy's factors.
    import sympy
    Y = sympy.Symbol("Y")
    e = -3 * (y**70 + y + 1) * (y**3 - 2) ** 2 * (y**2 + 1) * (y**35 - y**2 + 5) * y**4
    expected = sympy.factor_list(-3 * (Y**70 + Y + 1) * (Y**3 - 2) ** 2 * (Y**2 + 1) * (Y**35 - Y**2 + 5) * Y**4)

    def as_sympy(coefficients):
        return sympy.Poly(list(reversed(coefficients)), Y).as_expr()
    uni = t.UniPoly.from_symbolic(e, y).factor_z()
    multi = t.MultiPoly.from_symbolic(e, [x, y]).factor_z()
    for f in (uni, multi):
        assert int(f.unit) == expected[0]
        assert f.verification["status"] == "exactly_verified"
    got = sorted((str(as_sympy(q.coefficients())), m) for q, m in uni.factor_list())
    assert got == sorted((str(q), m) for q, m in expected[1])
    assert [(terms_of(q, 2), m) for q, m in multi.factor_list()] == [
        ({(0, k): c for k, c in enumerate(q.coefficients()) if c}, m) for q, m in uni.factor_list()]

    # a^3000 + a + 1 takes seconds: a step limit and a cancellation stop it with their own
    # error, never as a FactorError.
    big = t.UniPoly.from_symbolic(x**3000 + x + 1, x)
    big_multi = t.MultiPoly.from_symbolic(x**3000 + x + 1, [x, y])
    for call in (big.factor_z, big_multi.factor_z):
        t.push_budget(max_steps=100)
        with pytest.raises(t.BudgetExceededError) as info:
            call()
        assert info.value.code == "E-BUDGET-002"
        t.pop_budget()
        error = budgets.cancelled_from_another_thread(call, 0.05)
        assert error is not None and error.code == "E-BUDGET-003"
        t.clear_cancel()


def test_unipoly_classes_have_no_constructor(x):
    for cls in (t.UniPoly, t.MultiPoly, t.UniPolyFactorization, t.MultiPolyFactorization, t.MultiPolyFp):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()


# ================================================================ MultiPoly


@pytest.mark.parametrize(
    "factors",
    [
        [((-7, 3), 2000)],  # a power by the coefficients' recurrence
        [((1, 1, 1), 700)],  # the same of a trinomial
        [((-3, 2), 3000), ((2, 1), 300)],  # a dense product of long coefficients, in steps
        [((5, -1, 4), 900), ((1, 0, 0, 7), 400)],
    ],
)
def test_multipoly_powers_and_products_in_one_variable_match_flint(pool, x, factors):
    import flint

    e, ref = pool.integer(1), flint.fmpz_poly([1])
    for coeffs, n in factors:
        base = pool.add([pool.integer(c) * x**i for i, c in enumerate(coeffs)])
        e = e * base**n
        ref = ref * flint.fmpz_poly(list(coeffs)) ** n
    got = terms_of(t.MultiPoly.from_symbolic(e, [x]), 1)
    assert got == {(i,): int(c) for i, c in enumerate(ref.coeffs()) if c != 0}


def test_multipoly_variables_and_printing(pool, x, y):
    m = t.MultiPoly.from_symbolic(x * y + 1)
    assert str(m) == "1 + xy" and repr(m) == "MultiPoly(1 + x0x1)"
    r = t.MultiPoly.from_symbolic(x * y**2 + 1, [y, x])
    assert str(r) == "1 + y^2x" and repr(r) == "MultiPoly(1 + x0^2x1)"
    with pytest.raises(TypeError, match="vars"):
        t.MultiPoly.from_symbolic(x + y, "xy")
    with pytest.raises(t.PoolError, match="MultiPoly.from_symbolic"):
        t.MultiPoly.from_symbolic(x + y, [t.ExprPool().symbol("x")])
    assert str(t.MultiPoly.from_symbolic(1 - 2 * x * y + x**2, [x, y])) == "1 - 2xy + x^2"
    assert str(t.MultiPoly.from_symbolic(-x, [x])) == "-x"


def test_multipoly_content_degree_and_zero(x, y):
    m = t.MultiPoly.from_symbolic(6 * x + 4 * y)
    assert m.integer_content() == "2"
    assert str(m.primitive_part()) == "2y + 3x"
    assert t.MultiPoly.from_symbolic(-6 * x + 4 * y).integer_content() == "2"
    assert t.MultiPoly.from_symbolic(x**2 * y + y).total_degree == 3
    z = t.MultiPoly.from_symbolic(x - x, [x, y])
    assert z.is_zero and z.total_degree == 0 and z.integer_content() == "0" and str(z) == "0"


@pytest.mark.parametrize(
    "make, code",
    [
        (lambda p, x, y: x * p.float(2.5), "E-POLY-002"),
        (lambda p, x, y: x**-1, "E-POLY-003"),
        (lambda p, x, y: x ** p.integer(2**32), "E-POLY-004"),
        (lambda p, x, y: t.sin(x) + y, "E-POLY-006"),
    ],
)
def test_multipoly_conversion_errors(pool, x, y, make, code):
    with pytest.raises(t.ConversionError) as info:
        t.MultiPoly.from_symbolic(make(pool, x, y), [x, y])
    assert info.value.code == code


def test_zeroth_powers_of_bases_defined_everywhere_are_one_and_others_keep_their_refusal(pool, x, y):
    # B^0 is 1 for every value of the variables when B has a value everywhere: 3x²·B^0·y is the
    # polynomial 3x²y, without B being converted (((x + 1)^(10^9))^0 is not expanded, sin and exp
    # are no polynomials). A base undefined somewhere makes B^0 = 1 only where B is defined, and
    # the conversion refuses it as it refuses the base.
    for base in [(x + 1) ** (10**9), t.sin(x), t.exp(x * y), t.abs(x - y) ** 3, pool.integer(2) ** y]:
        e = 3 * x**2 * base ** pool.integer(0) * y
        assert repr(t.MultiPoly.from_symbolic(e, [x, y])) == "MultiPoly(3x0^2x1)"
        assert t.UniPoly.from_symbolic(base ** pool.integer(0) * x + 1, x).coefficients() == [1, 1]
        assert t.MultiPoly.from_symbolic(e + x, [x, y]).gcd(t.MultiPoly.from_symbolic(x * y + x, [x, y])).total_degree == 1
    for base, code in [(1 / y, "E-POLY-003"), (t.log(y), "E-POLY-006"), (t.tan(x), "E-POLY-006"), (x**y, "E-POLY-005")]:
        with pytest.raises(t.ConversionError) as info:
            t.MultiPoly.from_symbolic(3 * x**2 * base ** pool.integer(0) * y, [x, y])
        assert info.value.code == code


def test_zeroth_power_family_answers_as_for_the_polynomial():
    # Random polynomials with a zeroth power as a factor, through conversions, gcd, factor_z,
    # resultant, cancel and apart, judged by exact evaluation (tests/zeroth_power_family.py).
    from zeroth_power_family import judge, zeroth_power_cases
    pool = t.ExprPool()
    verdicts = [judge(pool, case) for case in zeroth_power_cases(pool, 60, 41)]
    assert [d for v, d in verdicts if v != "right"] == []


@pytest.mark.serial
def test_binomial_gcds_and_cancellations_under_a_budget(pool, x, clean_budget_state):
    # Binomials of degree up to 2^23: their gcd is a closed form (Euclid's algorithm on the
    # exponents) of microseconds, so a budget of 100 ms is thousands of times what it needs, where
    # FLINT's dense gcd ran to the limit; a cancellation answers or stops within twice its budget
    # and 100 ms.
    from binomial_kernel_family import binomial_expr, cancel_case, gcd_case
    rng = random.Random(47)
    for _ in range(12):
        A, r, B, s, G, U = gcd_case(rng)
        f = t.MultiPoly.from_symbolic(r.denominator * x**A - pool.integer(r.numerator), [x])
        g = t.MultiPoly.from_symbolic(s.denominator * x**B - pool.integer(s.numerator), [x])
        with budgets.budget(wall_ms=100):
            h = f.gcd(g)
        assert h.total_degree == (G if U is not None else 0)
    for _ in range(12):
        A, r, B, s, G, U, i, j = cancel_case(rng)
        e = binomial_expr(pool, x, A, r) * x**i / (binomial_expr(pool, x, B, s) * x**j)
        for budget in (30, 300):
            got = budgets.outcome_under(lambda: t.cancel(e), wall_ms=budget)
            assert got.busy < stop_bound(got.budget_ms), got


def test_gcds_of_binomials_times_cofactors_in_the_same_variable_are_python_flints(pool):
    # c_f·(h_f·x^A + l_f) against c_g·(h_g·x^B + l_g), A or B from 2^16 to 2^17, with cofactors of
    # small factors that divide the binomials, meet their common binomial or repeat: UniPoly.gcd
    # and MultiPoly.gcd equal python-flint's gcd of the dense operands, and cancel leaves a fraction
    # equal to the input with the gcd's degree gone from the denominator.
    from cofactor_binomial_family import cases, run
    verdicts = [run(pool, kind, item) for kind, item in cases(18, 52, 1 << 17)]
    assert [d for v, s, d in verdicts if v != "right"] == []


@pytest.mark.serial
def test_gcds_of_binomials_times_cofactors_under_a_budget(pool, x, clean_budget_state):
    # The gcd of binomials of degree up to 2^22 times cofactors comes from the binomials' closed
    # form and gcds of the cofactors, and cancel divides by it term by term or by FLINT's admitted
    # division: under 100 ms each call answers or stops within twice its budget and 100 ms.
    from cofactor_binomial_family import case, terms_of, expr_of
    rng = random.Random(53)
    for _ in range(12):
        cf, hf, lf, A, cg, hg, lg, B = case(rng, 1 << 22)
        f = expr_of(pool, x, terms_of(cf, hf, lf, A))
        g = expr_of(pool, x, terms_of(cg, hg, lg, B))
        calls = [lambda: t.MultiPoly.from_symbolic(f, [x]).gcd(t.MultiPoly.from_symbolic(g, [x])),
                 lambda: t.cancel(f / g)]
        for call in calls:
            got = budgets.outcome_under(call, wall_ms=100)
            assert got.outcome in ("answered", "E-BUDGET-001") and got.busy < stop_bound(got.budget_ms), got


def test_multipoly_conversion_refuses_an_overflowing_product_before_expanding_it(pool, x, y, clean_budget_state):
    # The total degree of a product is the sum of its factors' and that of p^n is n·deg p: a
    # product beyond 32 bits is refused before p^100 is expanded, even under a tight budget
    # (E-POLY-004, not a budget stop). A conversion that the budget stops or refuses reports
    # the budget's error, not a degree too large.
    z = pool.symbol("z")
    # The first conversion is refused by its degree at once, before any budget could stop it; the
    # second is half a second of expansion, stopped by a budget it outlasts (on a machine fast
    # enough to answer under 100 ms, a fifth of its own time), and in a pool of its own each time.
    with budgets.budget(wall_ms=100):
        with pytest.raises(t.ConversionError, match="E-POLY-004"):
            t.MultiPoly.from_symbolic((x + y + z + 1)**100 * x**(2**32 - 50), [x, y, z])

    def long_conversion():
        p = t.ExprPool()
        a, b, c = p.symbol("x"), p.symbol("y"), p.symbol("z")
        e = ((a + b + 1)**194 + 1) * ((a + b + 1)**194 + 2) * c**(2**31)
        return lambda: t.MultiPoly.from_symbolic(e, [a, b, c])
    budgets.assert_stops(long_conversion(), 100, codes=_BUDGET_STOPS, remake=long_conversion)
    small = t.MultiPoly.from_symbolic((x + y)**3 * (x - y)**2 * x**(2**32 - 6), [x, y])
    assert small.total_degree == 2**32 - 1


@pytest.mark.parametrize("shape", ["coprime powers", "common linear factor", "contents", "random wide coefficients"])
def test_gcds_of_operands_with_wide_coefficients_are_python_flints(pool, x, shape):
    # Operands of a short span whose coefficients hold millions of bits ((x + 1)^10000 is 12 MB)
    # take the test modulo one prime and the stepped gcd; the gcd is python-flint's either way.
    import flint
    rng = random.Random(shape)
    fx = flint.fmpz_poly([0, 1])
    if shape == "coprime powers":
        f, g = (x + 1) ** 10000, (x + 2) ** 2
        ff, fg = (fx + 1) ** 10000, (fx + 2) ** 2
    elif shape == "common linear factor":
        f, g = (x + 1) ** 3000 * (x - 3), (x - 3) ** 2 * (x + 5)
        ff, fg = (fx + 1) ** 3000 * (fx - 3), (fx - 3) ** 2 * (fx + 5)
    elif shape == "contents":
        f, g = 6 * (x + 1) ** 2500 * (x**2 + 2), 10 * (x + 1) ** 3 * (x - 7)
        ff, fg = 6 * (fx + 1) ** 2500 * (fx**2 + 2), 10 * (fx + 1) ** 3 * (fx - 7)
    else:
        common = [rng.randint(-(2**12000), 2**12000) for _ in range(4)]
        ca = [rng.randint(-(2**12000), 2**12000) for _ in range(600)]
        cb = [rng.randint(-9, 9) for _ in range(3)] + [1]
        poly = lambda cs: pool.add([pool.integer(c) * x**i for i, c in enumerate(cs)])
        f, g = poly(common) * poly(ca), poly(common) * poly(cb)
        ff, fg = flint.fmpz_poly(common) * flint.fmpz_poly(ca), flint.fmpz_poly(common) * flint.fmpz_poly(cb)
    h = t.MultiPoly.from_symbolic(f, [x]).gcd(t.MultiPoly.from_symbolic(g, [x]))
    got = terms_of(h, 1)
    want = ff.gcd(fg)
    assert got == {(i,): int(c) for i, c in enumerate(want.coeffs()) if c != 0}


def test_multipoly_gcd_divides_both_and_refusals(pool, x, y):
    f = (x + y) ** 2 * (x - 2 * y) * 3
    g = (x + y) * (x**2 + y) * 6
    a, b = t.MultiPoly.from_symbolic(f, [x, y]), t.MultiPoly.from_symbolic(g, [x, y])
    h = a.gcd(b)
    assert str(h) == "3y + 3x"
    assert divides(terms_of(h, 2), terms_of(a, 2)) and divides(terms_of(h, 2), terms_of(b, 2))
    assert str(t.MultiPoly.from_symbolic(-x - 1, [x]).gcd(t.MultiPoly.from_symbolic(-x - 1, [x]))) == "1 + x"
    with pytest.raises(ValueError, match="^gcd: incompatible variable lists or zero polynomial$"):
        t.MultiPoly.from_symbolic(x + y, [x, y]).gcd(t.MultiPoly.from_symbolic(x + y, [y, x]))
    with pytest.raises(ValueError, match="gcd: incompatible variable lists or zero polynomial"):
        a.gcd(t.MultiPoly.from_symbolic(x - x, [x, y]))
    other = t.ExprPool()
    u, v = other.symbol("x"), other.symbol("y")
    with pytest.raises(t.PoolError, match="MultiPoly.gcd"):
        a.gcd(t.MultiPoly.from_symbolic(u + v, [u, v]))


def test_multipoly_factorisation_multiplies_back(x, y):
    f = t.MultiPoly.from_symbolic(x**2 - y**2).factor_z()
    assert f.unit == "1"
    assert [(str(p), e) for p, e in f.factor_list()] == [("-x1 + x0", 1), ("x1 + x0", 1)]
    assert f.verification["status"] == "exactly_verified"
    m = t.MultiPoly.from_symbolic(6 * x**2 * y - 6 * y, [x, y])
    g = m.factor_z()
    assert g.unit == "6"
    assert [str(p) for p, _ in g.factor_list()] == ["x1", "-1 + x0", "1 + x0"]
    product = {(0, 0): int(g.unit)}
    for p, e in g.factor_list():
        product = mul_terms(product, pow_terms(terms_of(p, 2), e, 2))
    assert product == terms_of(m, 2)
    cube = t.MultiPoly.from_symbolic((x + 1) ** 3, [x]).factor_z()
    assert [(str(p), e) for p, e in cube.factor_list()] == [("1 + x0", 3)]
    seven = t.MultiPoly.from_symbolic(7 + x - x, [x]).factor_z()
    assert seven.unit == "7" and seven.factor_list() == []
    with pytest.raises(t.FactorError, match="E-POLY-008"):
        t.MultiPoly.from_symbolic(x - x, [x]).factor_z()


def test_multipoly_factorisations_agree_with_sympy_on_structured_random_cases(pool, x, y):
    # Seeded small cases of the shapes the factoriser splits before FLINT: exponents on a line
    # (V^K·f(U/V)), contents in one variable times powers of linear factors, repeated factors
    # (the squarefree split), binomials a·x^n + b·y^m that Capelli's criterion or a perfect power
    # decides, products in three variables, and trinomials (irreducible off a line). Every factor must be one of SymPy's (up to sign)
    # with its multiplicity, and the product must give the input back exactly.
    import sympy
    X, Y, Z = sympy.symbols("x y z")
    z = pool.symbol("z")
    rng = random.Random(67)

    def small(vs, degree, count):
        return sum(rng.randint(-4, 4) * sympy.Mul(*[v**rng.randint(0, degree) for v in vs]) for _ in range(count))

    for _ in range(80):
        kind = rng.randrange(6)
        if kind == 0:
            a, b, top = rng.randint(1, 3), rng.randint(1, 3), rng.randint(2, 7)
            e = X**(a * top) + Y**(b * top) + sum(rng.choice([0, 0, 1, -1, 2]) * X**(a * k) * Y**(b * (top - k))
                                                  for k in range(1, top))
        elif kind == 1:
            e = (X**rng.randint(2, 12) + rng.choice([-1, 1, 2])) * (Y + rng.randint(-3, 3))**rng.randint(1, 3) \
                * small([X, Y], 2, 2)
        elif kind == 2:
            e = small([X, Y], 3, 3)**rng.randint(2, 3) * small([X, Y], 2, 3)
        elif kind == 3:
            e = rng.choice([1, 4, 9, 27]) * X**rng.randint(1, 24) + rng.choice([-1, 1]) * rng.choice(
                [1, 2, 4, 8, 16, 64, 81]) * Y**rng.randint(1, 24)
        elif kind == 4:
            e = small([X, Y, Z], 2, 3) * small([X, Y, Z], 2, 3) * small([X, Z], 2, 2)
        else:
            # three terms: irreducible unless their exponents lie on a line
            e = sum(rng.choice([1, -1, 2, -3, 4, 9, -8]) * X**rng.randint(0, 7) * Y**rng.randint(0, 7) * Z**rng.randint(0, 2)
                    for _ in range(3))
        e = sympy.expand(e)
        if e == 0 or sympy.Poly(e, X, Y, Z).is_ground:
            continue
        mp = t.MultiPoly.from_symbolic(eval(str(e).replace("X", "x"), {"x": x, "y": y, "z": z}), [x, y, z])
        f = mp.factor_z()
        _, theirs = sympy.factor_list(e)
        theirs = [(sympy.Poly(g, X, Y, Z), m) for g, m in theirs if not sympy.Poly(g, X, Y, Z).is_ground]
        mine = [(sympy.Poly(sum(c * X**i * Y**j * Z**k for (i, j, k), c in terms_of(q, 3).items()), X, Y, Z), m)
                for q, m in f.factor_list()]
        assert len(mine) == len(theirs), (e, mine, theirs)
        for q, m in mine:
            assert any((q == g or q == -g) and m == n for g, n in theirs), (e, q, m, theirs)
        product = {(0, 0, 0): int(f.unit)}
        for q, m in f.factor_list():
            product = mul_terms(product, pow_terms(terms_of(q, 3), m, 3))
        assert product == terms_of(mp, 3), e


# ================================================================ RationalFunction

def test_rational_function_from_unipolys(x, y):
    num = t.UniPoly.from_symbolic(x**2 - 1, x)
    den = t.UniPoly.from_symbolic(x - 1, x)
    r = t.RationalFunction(num, den)
    assert str(r) == "1 + x0" and not r.is_zero and str(r.denom()) == "1"
    assert repr(r) == "RationalFunction(1 + x0)"
    assert str(r.numer()) == "1 + x0"  # no pool: positional names
    assert t.RationalFunction(t.UniPoly.from_coefficients([], x), den).is_zero
    zero = t.UniPoly.from_coefficients([], x)
    with pytest.raises(t.ConversionError) as info:
        t.RationalFunction(num, zero)
    assert str(info.value) == "[E-POLY-007] denominator is zero" and info.value.remediation is None
    with pytest.raises(TypeError, match="denom"):
        t.RationalFunction(num, 3)
    # 3x² − 2 becomes the one-variable MultiPoly {[]: −2, [2]: 3}.
    three = t.RationalFunction(t.UniPoly.from_symbolic(3 * x**2 - 2, x), t.UniPoly.from_coefficients([1], x))
    assert repr(three.numer()) == "MultiPoly(-2 + 3x0^2)"


def test_rational_function_refuses_two_variables(x, y):
    # The fraction lives over one variable list: a numerator in x over a denominator in y is an
    # error with a message, not a value that later arithmetic would stop on.
    with pytest.raises(ValueError, match="different variables"):
        t.RationalFunction(t.UniPoly.from_symbolic(x + 1, x), t.UniPoly.from_symbolic(y + 1, y))


def test_rational_function_from_symbolic_and_negation(pool, x, y):
    r = t.RationalFunction.from_symbolic(x**2 - 1, x + 1, [x])
    assert str(r.numer()) == "-1 + x" and str(r.denom()) == "1" and str(r) == "-1 + x"
    s = t.RationalFunction.from_symbolic(x + 1, x - 1, [x])
    n = -s
    assert str(n) == "(-1 - x) / (-1 + x)" and str(n.denom()) == str(s.denom())
    assert repr(n) == "RationalFunction((-1 - x0) / (-1 + x0))"
    assert str(t.RationalFunction.from_symbolic(2 * x, 4 * y, [x, y])) == "(x) / (2y)"
    assert str(t.RationalFunction.from_symbolic(pool.integer(1), 1 - x, [x])) == "(-1) / (-1 + x)"
    with pytest.raises(t.PoolError, match="RationalFunction.from_symbolic"):
        t.RationalFunction.from_symbolic(x, t.ExprPool().symbol("x"), [x])
    with pytest.raises(t.ConversionError, match="E-POLY-007"):
        t.RationalFunction.from_symbolic(x, x - x, [x])

    class Sub(t.RationalFunction):
        pass

    sub = Sub(t.UniPoly.from_symbolic(x, x), t.UniPoly.from_symbolic(x + 1, x))
    assert type(sub) is Sub and str(sub) == "(x0) / (1 + x0)"


# ================================================================ module functions

@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda p, x: (x**2 - 1) / (x - 1), lambda p, x: x + 1),
        (lambda p, x: x / x, lambda p, x: p.integer(1)),
    ],
)
def test_cancel_cases(pool, x, make, expected):
    assert t.cancel(make(pool, x), [x]) == t.poly_normal(expected(pool, x), [x])


def test_cancel_together_and_vars(pool, x, y):
    e = 1 / x + 1 / (x + 1)
    c = t.cancel(e, [x])
    assert t.cancel(e) == c and t.cancel(e, None) == c and t.together(e, [x]) == c
    num = t.poly_normal(2 * x + 1, [x])
    den = t.poly_normal(x**2 + x, [x])
    assert c == num * den**-1
    assert t.cancel(x - x, []) == pool.integer(0)
    with pytest.raises(TypeError, match="vars"):
        t.cancel(e, "x")
    with pytest.raises(t.PoolError, match="cancel"):
        t.cancel(e, [t.ExprPool().symbol("x")])
    with pytest.raises(t.PoolError, match="together"):
        t.together(e, [t.ExprPool().symbol("x")])


# ---------------------------------------------------------------- sparse fractions of huge degree

# Cyclotomic polynomials Φ_k (coefficients from the constant term up): their roots are the
# primitive k-th roots of unity ζ, where a sparse f takes the value of Σ c·x^(e mod k), so
# whether Φ_k divides an f of degree 10^9 is decided exactly by a remainder of degree below k.
_CYCLOTOMIC = {1: [-1, 1], 2: [1, 1], 3: [1, 1, 1], 4: [1, 0, 1], 6: [1, -1, 1]}


def cyclotomic_divides(terms, k):
    phi = _CYCLOTOMIC[k]
    r = [0] * max(k, len(phi))
    for e, c in terms.items():
        r[e % k] += c
    for top in range(len(r) - 1, len(phi) - 2, -1):  # Φ_k is monic
        q = r[top]
        for i, pc in enumerate(phi):
            r[top - len(phi) + 1 + i] -= q * pc
    return not any(r)


def test_sparse_fractions_of_huge_degree_cancel_or_refuse(pool, x, clean_budget_state):
    # f of degree up to 10^9 over a product g of distinct cyclotomic factors. When no factor of g
    # divides f, f/g is in lowest terms and comes back at once (a coprimality test modulo a prime,
    # with f reduced modulo g term by term, milliseconds of work, which a budget of 2 s leaves
    # ample room); otherwise the cancelled numerator has hundreds of millions of terms, and the
    # answer is a budget error, never an abort or an unreduced fraction (under a budget that
    # the work outlasts, on a fast machine a fifth of its own time).
    rng = random.Random(60)
    outcomes = []
    for case in range(40):
        ks = rng.sample(sorted(_CYCLOTOMIC), rng.randint(1, 3))
        terms = {rng.randint(10**8, 10**9): rng.choice([-3, -2, -1, 1, 2, 5]) for _ in range(rng.randint(1, 4))}
        terms[rng.randint(0, 5)] = rng.choice([-1, 1, 7])
        if case % 4 == 0:
            terms[0] = terms.get(0, 0) - sum(terms.values())  # f(1) = 0: Φ_1 divides f
        f = pool.add([pool.integer(c) * x**e for e, c in terms.items() if c])
        g = pool.integer(1)
        for k in ks:
            g = g * pool.add([pool.integer(c) * x**i for i, c in enumerate(_CYCLOTOMIC[k])])
        common = [k for k in ks if cyclotomic_divides(terms, k)]
        if common:
            budgets.assert_stops(lambda: t.cancel(f / g, [x]), 200, codes=_BUDGET_STOPS)
        else:
            got = budgets.outcome_under(lambda: t.cancel(f / g, [x]), wall_ms=2000)
            assert got.answered and got.busy < stop_bound(got.budget_ms), (terms, ks, got)
            assert got.value == t.poly_normal(f, [x]) * t.poly_normal(g, [x]) ** -1
        outcomes.append(bool(common))
    assert 0 < sum(outcomes) < len(outcomes)


@pytest.mark.parametrize("call", [t.cancel, t.together])
@pytest.mark.parametrize("budget", [100, 500, 1000])
@pytest.mark.parametrize("low", [100000, 3])
def test_a_cancelled_quotient_of_millions_of_terms_stops_in_time(pool, x, clean_budget_state, call, budget, low):
    # (x^(2^26) − 1)/(x^100000 − 1) = (1 + x^32 + ... + x^(2^26 − 32))/(1 + x^32 + ... + x^99968):
    # the numerator in lowest terms has 2^21 terms, and writing it as an expression ran for two
    # seconds with no checkpoint, past a budget of half a second. Over x^3 − 1 the common factor
    # is x − 1 and the quotient has 2^26 terms: a stop in its division freed millions of them
    # for 40–70 ms. Each run in a pool of its own, so that nothing an earlier one made serves it.
    def quotient():
        p = t.ExprPool()
        v = p.symbol("x")
        e = (v**67108864 - 1) / (v**low - 1)
        return lambda: call(e, [v])
    budgets.assert_stops(quotient(), budget, remake=quotient)


def test_a_long_quotient_under_an_ample_budget_is_exact(clean_budget_state):
    # (x^(32·2^18) − 1)/(x^(32·3125) − 1): the common factor is x^32 − 1, and the numerator's
    # quotient by it, 1 + x^32 + ... + x^(32·(2^18 − 1)), is long enough that under a budget it
    # is taken in the stepped division rather than FLINT's one call. Under a budget far above
    # its time and without one, the answer is the same fraction, written out here term by term.
    p = t.ExprPool()
    x = p.symbol("x")
    e = (x**(32 * 2**18) - 1) / (x**(32 * 3125) - 1)
    numer = p.add([x**(32 * k) for k in range(2**18)])
    denom = p.add([x**(32 * k) for k in range(3125)])
    want = t.poly_normal(numer, [x]) * t.poly_normal(denom, [x]) ** -1
    assert t.cancel(e, [x]) == want
    with budgets.budget(wall_ms=60000):
        assert t.cancel(e, [x]) == want


def test_sparse_quotients_by_a_binomial_keep_their_large_coefficients(pool, x, clean_budget_state):
    # h·q/(h·(x + 5)) for h = x² − 3 and q of degree 10^7 with coefficients past a word: the
    # quotient by h, taken term by term from the top, holds its coefficients in place while they
    # fit a word and in GMP beyond; cancelling gives q/(x + 5) whichever way the quotient is taken.
    rng = random.Random(5)
    for _ in range(3):
        q = pool.add([pool.integer(rng.choice([-1, 1]) * rng.randint(1, 2**rng.choice([5, 62, 63, 64, 200]))) * x**e
                      for e in [0, 1, rng.randint(2, 10**6), 10**7]])
        h = x**2 - 3
        want = t.poly_normal(q, [x]) * t.poly_normal(x + 5, [x]) ** -1
        # 5 s is a hundred times what each of these cancellations takes.
        assert t.cancel((h * q) / (h * (x + 5)), [x]) == want
        with budgets.budget(wall_ms=5000):
            assert t.cancel((h * q) / (h * (x + 5)), [x]) == want


@pytest.mark.serial
@pytest.mark.parametrize("bits", [65, 201, 1001])
def test_quotients_with_large_coefficients_by_binomials_stop_in_time(pool, x, clean_budget_state, bits):
    # c·(x^(3·2^17) − 1)/(x^3 − 1): FLINT's division of the 2^17 quotient terms polls nothing, and
    # with c of several words it was admitted on the time of one-word coefficients and ran 130 to
    # 250 ms under a budget of 20 ms. Each run in a pool of its own.
    def quotient():
        p = t.ExprPool()
        v, c = p.symbol("x"), p.integer(3**(bits * 631 // 1000) + 1)
        e = (c * v**393216 - c) / (v**3 - 1)
        return lambda: t.cancel(e, [v])
    for budget in (20, 50):
        budgets.assert_stops(quotient(), budget, remake=quotient)


@pytest.mark.parametrize("top, step, coefficient", [
    (3 * 2**17, 3, 1),             # 2^17 quotient terms: two blocks of the term-by-term division
    (2**16 * 5, 5, 1),             # 2^16 terms: one block, full
    ((2**16 + 1) * 2, 2, -7),      # one term past a block
    (2**18, 2, 2**64 + 13),        # coefficients of two words
    (3 * 2**16 + 3, 3, 3**400),    # of ten words
])
@pytest.mark.parametrize("shift", [0, 10**9])
def test_quotients_by_binomials_are_geometric_sums_under_every_budget(pool, x, clean_budget_state, top, step,
                                                                      coefficient, shift):
    # c·x^m·(x^N − 1)/(x^s − 1) = c·x^m·(1 + x^s + ... + x^(N − s)): by FLINT's division where its
    # time is admitted, term by term with checkpoints where it is not (always for m = 10^9, whose
    # degree bounds the quotient's terms at 10^9); every answer is the sum.
    c = pool.integer(coefficient)
    e = c * x**shift * (x**top - 1) / (x**step - 1)
    want = t.poly_normal(c * x**shift * pool.add([x**(step * k) for k in range(top // step)]), [x])
    answered = 0
    for budget in (30, 300, 2000, None):
        if budget is not None:
            budgets.push_budget(wall_ms=budget)
        try:
            got = t.cancel(e, [x])
        except t.BudgetExceededError as err:
            assert err.code == "E-BUDGET-001" and budget is not None
            continue
        finally:
            if budget is not None:
                t.pop_budget()
        assert got == want, (top, step, budget)
        answered += 1
    assert answered >= 1


def test_a_cancellation_stopped_by_the_budget_reports_the_budget(pool, x, clean_budget_state):
    # (S·(x + 1) − 1)/(x + 1)² − S/(x + 1) with S = 1 + x + ... + x^19999 is −1/(x + 1)². A stop
    # between the conversion's powers or operands was reported as a degree too large to represent
    # (E-POLY-004) at 18 of 27 budgets from 1 to 79 ms: every budget must give the value or the
    # budget's error. The last budget, a minute, is a thousand times the call's time.
    s = pool.add([x**j for j in range(20000)])
    e = (s * (x + 1) - 1) / (x + 1) ** 2 - s / (x + 1)
    want = t.poly_normal(pool.integer(-1), [x]) * t.poly_normal((x + 1) ** 2, [x]) ** -1
    outcomes = set()
    for ms in list(range(1, 80, 3)) + [60000]:
        budgets.push_budget(wall_ms=ms)
        try:
            got = t.cancel(e, [x])
            outcomes.add("answered")
            assert got == want, (ms, str(got)[:80])
        except t.BudgetExceededError as err:
            outcomes.add(err.code)
        finally:
            t.pop_budget()
    assert outcomes <= {"answered", "E-BUDGET-001"} and "answered" in outcomes, outcomes


def test_together_of_a_sparse_power_and_a_fraction(pool, x):
    g = 10**9
    got = t.together(x**g + 1 / (x + 1))
    assert got == t.poly_normal(x**(g + 1) + x**g + 1, [x]) * t.poly_normal(x + 1, [x]) ** -1
    assert t.cancel((x**g + 1) / (x + 1)) == t.poly_normal(x**g + 1, [x]) * t.poly_normal(x + 1, [x]) ** -1
    # A common power of x and a common stride cost nothing either.
    assert t.cancel(x**g * (x + 1) / (x + 1)) == x**g
    assert t.cancel((x**(2 * g) - 1) / (x**g - 1)) == t.poly_normal(x**g + 1, [x])


def _fmpz_poly_of(flint, e, x):
    return flint.fmpz_poly([int(c) for c in t.UniPoly.from_symbolic(e, x).coefficients()])


def _numerator_and_denominator(pool, e):
    """(n, d) of an expression n·d^(−1) (d = 1 for a polynomial)."""
    node = e.node()
    if node[0] == "mul":
        dens = [f for f in node[1] if f.node()[0] == "pow" and f.node()[2] == pool.integer(-1)]
        if dens:
            nums = [f for f in node[1] if f not in dens]
            return pool.mul(nums) if nums else pool.integer(1), dens[0].node()[1]
    return e, pool.integer(1)


def test_cancellations_with_large_shared_powers_are_the_fractions_of_flint(pool, x):
    # Powers of thousands of terms, met more than once in the expression and multiplied by
    # fractions: the conversion keeps them in its memo and consumes them as operands, and hands
    # both to the release thread afterwards. Each result is the fraction in lowest terms, checked
    # against python-flint's products: n·D = N·d, gcd(n, d) = 1, d of the degree of D/gcd.
    flint = pytest.importorskip("flint")
    X = flint.fmpz_poly([0, 1])
    P, Pf = (2 * x - 1) ** 4100, (2 * X - 1) ** 4100
    Q, Qf = (3 * x + 2) ** 2100, (3 * X + 2) ** 2100
    cases = [
        (P * (x + 3) / (x - 1) + P / (x + 2), Pf * (X + 3) * (X + 2) + Pf * (X - 1), (X - 1) * (X + 2)),
        ((Q + 1 / (x + 2)) * (Q - 1 / (x + 2)), (Qf * (X + 2) + 1) * (Qf * (X + 2) - 1), (X + 2) ** 2),
        (Q * (x**2 - 1) / ((x + 1) * Q + x + 1) - Q, Qf * (X - 1) - Qf * (Qf + 1), Qf + 1),
    ]
    for e, N, D in cases:
        g = flint.fmpz_poly.gcd(N, D)
        N, D = N // g, D // g
        n_e, d_e = _numerator_and_denominator(pool, t.cancel(e, [x]))
        num, den = _fmpz_poly_of(flint, n_e, x), _fmpz_poly_of(flint, d_e, x)
        assert num * D == N * den
        assert flint.fmpz_poly.gcd(num, den).degree() == 0 and den.degree() == D.degree()


def test_rational_function_operations_on_operands_of_thousands_of_terms(pool, x):
    # Operands of more than 4 096 terms, which the operations hand to the release thread once
    # consumed: the results are the fractions of python-flint, and the Python operands read as
    # before (the operations work on copies of them).
    flint = pytest.importorskip("flint")
    rng = random.Random(8104)

    def dense(d):
        cs = [rng.randint(-9, 9) for _ in range(d)] + [rng.choice([-2, -1, 1, 3])]
        return pool.add([c * x**k for k, c in enumerate(cs) if c]), flint.fmpz_poly(cs)

    (an, anf), (ad, adf) = dense(4300), dense(3)
    (bn, bnf), (bd, bdf) = dense(4200), dense(2)
    a = t.RationalFunction.from_symbolic(an, ad, [x])
    b = t.RationalFunction.from_symbolic(bn, bd, [x])
    before = (repr(a), repr(b))
    cases = [  # (result, numerator and denominator of the fraction)
        (a + b, anf * bdf + bnf * adf, adf * bdf),
        (a - b, anf * bdf - bnf * adf, adf * bdf),
        (a * b, anf * bnf, adf * bdf),
        (a / b, anf * bdf, adf * bnf),
        (a + a, 2 * anf, adf),
    ]
    for r, N, D in cases:
        terms_n, terms_d = terms_of(r.numer(), 1), terms_of(r.denom(), 1)
        num = flint.fmpz_poly([terms_n.get((k,), 0) for k in range(max(k for (k,) in terms_n) + 1)])
        den = flint.fmpz_poly([terms_d.get((k,), 0) for k in range(max(k for (k,) in terms_d) + 1)])
        assert num * D == N * den
        assert flint.fmpz_poly.gcd(num, den).degree() == 0
    assert (repr(a), repr(b)) == before


def test_poly_normal(x, y):
    assert t.poly_normal((x + 1) * (x - 1), [x]) == t.poly_normal(x**2 - 1, [x])
    assert t.poly_normal((x + 1) ** 3 - x**3 - 1, [x]) == t.poly_normal(3 * x**2 + 3 * x, [x])
    with pytest.raises(t.ConversionError, match="E-POLY-006"):
        t.poly_normal(t.sin(x), [x])
    with pytest.raises(t.ConversionError) as info:
        t.poly_normal(y, [x])
    assert str(info.value) == (
        "[E-POLY-001] unexpected free symbol 'y' in polynomial expression\n"
        "Remediation: pass all free variables in the `vars` argument to poly_normal"
    )


def test_a_zeroth_power_of_zero_in_a_product_is_one(pool, x, y):
    # The pool keeps y^0 as written; y = 0 makes it 0^0, which is 1 (as on its own). In a
    # product it was taken for a zero factor: 179·x^0·0^0 + x^5 read as x^5.
    zero = {y: pool.integer(0)}
    z00 = t.subs(y**0, zero)
    cases = [
        (179 * x**0 * y**0 + x**5, x**5 + 179),
        (3 * x * y**0 + 5 * y, 3 * x),
        (y**0 * (x - x)**0, pool.integer(1)),
        ((2 * x + 1) * y**0 * y**2 + x * y**0, x),
        ((x + 1)**2 * y**0, x**2 + 2 * x + 1),
    ]
    for e, want in cases:
        at_zero = t.subs(e, zero)
        assert t.poly_normal(at_zero, [x]) == t.poly_normal(want, [x]), str(at_zero)
        assert repr(t.MultiPoly.from_symbolic(at_zero, [x])) == repr(t.MultiPoly.from_symbolic(want, [x]))
    assert t.poly_normal(z00 * x, [x]) == x
    assert t.poly_normal(pool.integer(0) ** 2 * x, [x]) == pool.integer(0)


def test_resultants_of_operands_specialised_at_zero_agree_with_flint(pool, x, y):
    # Dense operands in x and y written term by term, c·x^i·y^j with x^0 and y^0 kept, then y
    # set to a value (0 among them) and z left free: Res_x at z = z0 against python-flint's
    # resultant of the coefficient lists taken here.
    flint = pytest.importorskip("flint")
    z = pool.symbol("z")
    rng = random.Random(4411)
    for _ in range(6):
        d = rng.randint(2, 5)
        ca = {(i, j): rng.randint(-99, 99) for i in range(d + 1) for j in range(d + 1 - i)}
        cb = {(i, j): rng.randint(-99, 99) for i in range(d + 1) for j in range(d + 1 - i)}
        ca[(d, 0)], cb[(d, 0)] = rng.randint(1, 9), rng.randint(1, 9)
        a = pool.add([pool.integer(c) * x**i * y**j for (i, j), c in ca.items()])
        b = pool.add([pool.integer(c) * x**i * y**j for (i, j), c in cb.items()]) + z
        for y0 in (0, rng.randint(-9, 9)):
            at = {y: pool.integer(y0)}
            r = t.resultant(t.subs(a, at), t.subs(b, at), x).value
            fa = flint.fmpz_poly([sum(c * y0**j for (i, j), c in ca.items() if i == k) for k in range(d + 1)])
            for z0 in (-3, 0, 7):
                fb = flint.fmpz_poly([sum(c * y0**j for (i, j), c in cb.items() if i == k) + (z0 if k == 0 else 0)
                                      for k in range(d + 1)])
                got = int(str(t.poly_normal(t.subs(r, {z: pool.integer(z0)}), [])))
                assert got == fa.resultant(fb), (d, y0, z0)


def test_depth_guard(x):
    deep = x
    for _ in range(2048):
        deep = t.sin(deep)
    with pytest.raises(t.DepthLimitError):
        t.poly_normal(deep, [x])
    with pytest.raises(t.DepthLimitError):
        t.cancel(deep)
    with pytest.raises(t.DepthLimitError):
        t.resultant(deep, x, x)
    # A deep variable passes the guard (and is then a generator of cancel).
    assert t.cancel(x, [deep, x]) == x


def test_resultant_vanishes_at_common_roots(pool, x, y):
    r = t.resultant(x**2 + y**2 - 1, y - x, y)
    assert isinstance(r, t.DerivedResult)
    assert r.value == t.poly_normal(2 * x**2 - 1, [x])
    # Res_x(x² − y, x − 3) = 9 − y, zero exactly at y = 9, where x = 3 is a common root.
    s = t.resultant(x**2 - y, x - 3, x).value
    assert t.poly_normal(t.subs(s, {y: pool.integer(9)}), []) == pool.integer(0)
    assert t.resultant(x**2 - 1, x - 1, x).value == pool.integer(0)
    assert t.resultant(x**2 + 1, x - 2, x).value == pool.integer(5)
    with pytest.raises(t.ResultantError) as info:
        t.resultant(x * pool.rational(1, 2), x, x)
    assert info.value.code == "E-RES-001"
    assert str(info.value).startswith("[E-RES-001] not a polynomial: non-integer coefficient")


def int_poly(pool, x, coeffs):
    return sum((pool.integer(c) * x**k for k, c in enumerate(coeffs)), pool.integer(0))


def sylvester_determinant(a, b):
    """det of the Sylvester matrix of a (degree m) and b (degree n), coefficients constant first:
    n shifted rows of a over m shifted rows of b."""
    sympy = pytest.importorskip("sympy")
    m, n = len(a) - 1, len(b) - 1
    rows = [[0] * i + a[::-1] + [0] * (n - 1 - i) for i in range(n)]
    rows += [[0] * i + b[::-1] + [0] * (m - 1 - i) for i in range(m)]
    return int(sympy.Matrix(rows).det(method="bareiss")) if rows else 1


def test_univariate_resultants_are_sylvester_determinants(pool, x):
    rng = random.Random(44)
    cases = [([3], [1, 2, 5]), ([0, 0, 7], [4]), ([-1, 0, 1], [1, 1]), ([2**70, 3], [5, 2**65 + 1, 9]),
             ([1] + [0] * 20 + [1], [-1] + [0] * 13 + [2])]
    for _ in range(25):
        cases.append(([rng.randint(-10**12, 10**12) for _ in range(rng.randint(1, 12))],
                      [rng.randint(-50, 50) for _ in range(rng.randint(1, 9))]))
    for a, b in cases:
        if a[-1] == 0 or b[-1] == 0:
            continue
        got = t.resultant(int_poly(pool, x, a), int_poly(pool, x, b), x).value
        assert got == pool.integer(sylvester_determinant(a, b)), (a, b)


def test_multivariate_resultants_are_sylvester_determinants(pool):
    # Random pairs in two and three variables, some with a leading coefficient in x that
    # vanishes at small integers (y(y − 1)(y − 2)), where an evaluation there would lose degree.
    # Res_x(p, q) at a point of the other variables where neither leading coefficient vanishes
    # is the Sylvester determinant of p and q specialised there; three such points per pair.
    sympy = pytest.importorskip("sympy")
    rng = random.Random(61)
    names = ["x", "y", "z"]
    ours = [pool.symbol(v) for v in names]
    theirs = sympy.symbols(names)

    def random_poly(nvars, deg_x):
        e, s = pool.integer(0), 0
        for k in range(rng.randint(2, 7)):
            c = rng.randint(-30, 30) or 1
            ex = [deg_x if k == 0 else rng.randint(0, deg_x)] + [rng.randint(0, 3) for _ in range(nvars - 1)]
            m, sm = pool.integer(c), c
            for v, sv, d in zip(ours, theirs, ex):
                m, sm = m * v**d, sm * sv**d
            e, s = e + m, s + sm
        return e, s

    X = theirs[0]
    checked = 0
    for trial in range(30):
        nvars = 2 + trial % 2
        (p, sp), (q, sq) = random_poly(nvars, rng.randint(1, 4)), random_poly(nvars, rng.randint(1, 4))
        if trial % 5 == 0:
            p = p + ours[1] * (ours[1] - 1) * (ours[1] - 2) * ours[0] ** 5
            sp = sp + theirs[1] * (theirs[1] - 1) * (theirs[1] - 2) * X**5
        n, d = sympy.degree(sp, X), sympy.degree(sq, X)
        if n < 1 or d < 1:
            continue
        got = sympy.sympify(str(t.resultant(p, q, ours[0]).value).replace("^", "**"))
        lp, lq = sympy.Poly(sp, X).LC(), sympy.Poly(sq, X).LC()
        points = 0
        while points < 3:
            at = {v: rng.randint(-6, 6) for v in theirs[1:nvars]}
            if lp.subs(at) == 0 or lq.subs(at) == 0:
                continue
            a = [int(c) for c in reversed(sympy.Poly(sp.subs(at), X).all_coeffs())]
            b = [int(c) for c in reversed(sympy.Poly(sq.subs(at), X).all_coeffs())]
            assert got.subs(at) == sylvester_determinant(a, b), (sp, sq, at)
            points += 1
        checked += 1
    assert checked >= 20


def test_resultants_with_a_monic_cubic_in_x(pool, x, y):
    # Res_x(f, x^3 + y) at y = c: x^3 + c is monic, so Res(x^3 + c, f) = Res(x^3 + c, f mod (x^3 + c)),
    # a 5 × 5 Sylvester determinant, and Res(f, g) = (-1)^(deg f · deg g)·Res(g, f). Dense f of
    # growing degree and coefficient size, on either route of the resultant.
    for m in (30, 120, 300):
        coeffs = [0] * (2 * m + 1)
        for j in range(m + 1):
            coeffs[2 * j] += math.comb(m, j)
        for j in range(m // 6 + 1):
            coeffs[j] += j % 17 + 1
        f = (x**2 + 1) ** m + pool.add([pool.integer(j % 17 + 1) * x**j for j in range(m // 6 + 1)])
        r = t.resultant(f, x**3 + y, x).value
        for c in (-2, 0, 1, 3):
            rem = [0, 0, 0]
            for k, a in enumerate(coeffs):
                rem[k % 3] += a * (-c) ** (k // 3)  # x^3 = -c
            while rem and rem[-1] == 0:
                rem.pop()
            expected = (-1) ** (3 * (len(coeffs) - 1)) * sylvester_determinant([c, 0, 0, 1], rem) if rem else 0
            assert t.poly_normal(t.subs(r, {y: pool.integer(c)}), []) == pool.integer(expected), (m, c)


def test_resultants_of_a_linear_form_in_many_symbols(pool, x, y):
    # Res_x(L·x + 1, q) = L^d·q(−1/L) for q of degree d (the leading coefficient of the first
    # operand to the degree of the second, times q at its root), here with q = Π_{i<d}(x − i) + y:
    # (−1)^d·Π_{i<d}(1 + i·L) + y·L^d, for a linear form L in 2 to 12 symbols. Compared at random
    # integer points, some with L = 0, where the product formula still holds of the formal
    # degrees ((−1)^d, not Res(1, q) = 1); odd d is where the order of the operands shows.
    rng = random.Random(7301)
    vs = [pool.symbol(f"v{i}") for i in range(12)]
    shapes = [(2, 15), (7, 5), (11, 5), (6, 6), (3, 1), (12, 5), (4, 20)]
    while len(shapes) < 13:
        m, d = rng.randint(2, 12), rng.randint(2, 24)
        if m * d <= 60:  # the resultant has up to C(m + d, d) terms
            shapes.append((m, d))
    for m, d in shapes:
        coeffs = [rng.randint(1, 3) for _ in range(m)]
        form = pool.add([pool.integer(c) * v for c, v in zip(coeffs, vs)])
        r = t.resultant(form * x + 1, pool.mul([x - i for i in range(d)]) + y, x).value
        for k in range(4):
            at = [rng.randint(-3, 3) for _ in range(m)]
            if k == 0:  # a point where L vanishes
                at[0], at[1] = coeffs[1], -coeffs[0]
                at[2:] = [0] * (m - 2)
            yv = rng.randint(-5, 5)
            L = sum(c * a for c, a in zip(coeffs, at))
            expected = (-1) ** d * math.prod(1 + i * L for i in range(d)) + yv * L**d
            sub = {v: pool.integer(a) for v, a in zip(vs, at)}
            sub[y] = pool.integer(yv)
            assert t.poly_normal(t.subs(r, sub), []) == pool.integer(expected), (coeffs, d, at, yv)
        # Exchanging the operands multiplies the resultant by (−1)^(1·d).
        swapped = t.resultant(pool.mul([x - i for i in range(d)]) + y, form * x + 1, x).value
        assert t.poly_normal(swapped + (-1) ** (d + 1) * r, vs[:m] + [y]) == pool.integer(0), (coeffs, d)


def test_bivariate_resultant_stops_on_the_budget(pool, x, y, clean_budget_state):
    # Degree 60 in x and 10 in y: a resultant of degree about 1200 in y with coefficients of
    # thousands of bits, found from its values at points modulo primes (a second in all); FLINT's
    # subresultant algorithm over Z[y] would take far longer in one call that nothing reaches.
    rng = random.Random(8)
    terms = [pool.integer(rng.randint(-9, 9)) * x**rng.randint(0, 60) * y**rng.randint(0, 10) for _ in range(100)]
    p = pool.add(terms + [x**60, pool.integer(7)])
    q = t.diff(p, x).value
    assert budgets.outcome_under(lambda: t.resultant(p, q, x), max_steps=3).outcome == "E-BUDGET-002"
    error = budgets.cancelled_from_another_thread(lambda: t.resultant(p, q, x), 0.05)
    assert error is not None and error.code == "E-BUDGET-003"


def test_univariate_resultant_stops_on_the_budget(pool, x, clean_budget_state):
    rng = random.Random(7)
    a = int_poly(pool, x, [rng.randint(-10**6, 10**6) for _ in range(301)])
    b = int_poly(pool, x, [rng.randint(-10**6, 10**6) for _ in range(300)])
    t.push_budget(max_steps=3)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.resultant(a, b, x)
    finally:
        t.pop_budget()
    assert info.value.code == "E-BUDGET-002"
    # Cancellation from another thread: the call releases the interpreter lock.
    big_a = int_poly(pool, x, [rng.randint(-10**30, 10**30) for _ in range(3001)])
    big_b = int_poly(pool, x, [rng.randint(-10**30, 10**30) for _ in range(3000)])
    error = budgets.cancelled_from_another_thread(lambda: t.resultant(big_a, big_b, x), 0.2)
    assert error is not None and error.code == "E-BUDGET-003"


def test_subresultant_sequences(pool, x, y):
    seq = t.subresultant_prs(x**2 - 1, x - 1, x)
    assert len(seq) == 2 and seq[0] == t.poly_normal(x**2 - 1, [x]) and seq[1] == t.poly_normal(x - 1, [x])
    assert t.subresultant_prs(x - 1, x**3, x)[0] == t.poly_normal(x**3, [x])
    assert len(t.subresultant_prs(x**3 + x, pool.integer(5), x)) == 2
    # (x − 1)(x − 2)(x + 3) and (x − 1)(x + 5): the last element is a multiple of x − 1.
    p = (x - 1) * (x - 2) * (x + 3)
    q = (x - 1) * (x + 5)
    last = t.UniPoly.from_symbolic(t.subresultant_prs(p, q, x)[-1], x).coefficients()
    assert len(last) == 2 and last[0] == -last[1]
    with pytest.raises(t.ResultantError, match="E-RES-001"):
        t.subresultant_prs(x + y, x, x)


# ---------------------------------------------------------------- operators

def _random_expr(rng, pool, xs, n_terms, max_exp=3):
    e = pool.integer(0)
    for _ in range(n_terms):
        term = pool.integer(rng.randint(-9, 9))
        for s in xs:
            term = term * s ** rng.randrange(0, max_exp + 1)
        e = e + term
    return e


def test_unipoly_operators_against_flint_and_expansion(pool, x):
    flint = pytest.importorskip("flint")
    import random
    rng = random.Random(27)
    for _ in range(30):
        a_e = _random_expr(rng, pool, [x], 5, 6)
        b_e = _random_expr(rng, pool, [x], 3, 4)
        a, b = t.UniPoly.from_symbolic(a_e, x), t.UniPoly.from_symbolic(b_e, x)
        fa, fb = flint.fmpz_poly(a.coefficients()), flint.fmpz_poly(b.coefficients())
        as_flint = lambda p: flint.fmpz_poly(p.coefficients())
        assert as_flint(a + b) == fa + fb
        assert as_flint(a - b) == fa - fb
        assert as_flint(a * b) == fa * fb
        # The operators agree with converting the expression built with Expr operators.
        assert (a * b).coefficients() == t.UniPoly.from_symbolic(a_e * b_e, x).coefficients()
        assert (a - b).coefficients() == t.UniPoly.from_symbolic(a_e - b_e, x).coefficients()
        n = rng.randrange(0, 5)
        assert as_flint(a**n) == fa**n
        if b.is_zero:
            continue
        # Pseudo-division: lc(b)^d · a = q·b + r with deg r < deg b, for some d up to
        # deg a − deg b + 1 (FLINT stops multiplying by lc(b) once it is not needed).
        q, r = a // b, a % b
        dmax = max(a.degree - b.degree + 1, 0)
        lc = flint.fmpz(b.leading_coeff)
        assert any(lc**d * fa == as_flint(q) * fb + as_flint(r) for d in range(dmax + 1))
        assert r.degree < b.degree


def test_unipoly_operator_edge_cases(pool, x, y):
    p = t.UniPoly.from_symbolic(x**2 - 3 * x + 2, x)
    one = p**0
    assert one.coefficients() == [1] and str(one) == "1"
    assert (p**0 * p).coefficients() == p.coefficients()  # the constant 1 in p's variable
    assert pow(p, 2, 5).coefficients() == (p * p).coefficients()  # the modulus is ignored
    for bad in (-1, 2.0, 2**32):
        with pytest.raises(TypeError):
            p**bad
    q = t.UniPoly.from_symbolic(y + 1, y)
    with pytest.raises(ValueError, match="^//: variable mismatch$"):
        p // q
    with pytest.raises(ValueError, match="^%: variable mismatch$"):
        p % q
    for op in (lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b):
        with pytest.raises(ValueError, match="variable mismatch"):
            op(p, q)
    zero = t.UniPoly.from_symbolic(x - x, x)
    with pytest.raises(ZeroDivisionError):
        p // zero
    with pytest.raises(ZeroDivisionError):
        p % zero
    m = t.MultiPoly.from_symbolic(x + 1, [x])
    for other in (m, 1):
        with pytest.raises(TypeError):
            p + other
        with pytest.raises(TypeError):
            other + p
    with pytest.raises(TypeError):
        p / p  # no true division of polynomials
    assert p != t.UniPoly.from_symbolic(x**2 - 3 * x + 2, x)  # identity, not value, equality
    with pytest.raises(TypeError):
        p < p
    before = p.coefficients()
    p += p  # falls back to +, the old object is unchanged
    assert p.coefficients() == [2 * c for c in before]
    with pytest.raises(t.ConversionError) as info:
        t.UniPoly.from_symbolic(x**40000, x) ** 5000
    assert info.value.code == "E-POLY-004"


def test_multipoly_operators_against_flint_and_expansion(pool):
    flint = pytest.importorskip("flint")
    import random
    rng = random.Random(207)
    xs = [pool.symbol(n) for n in "abcd"]
    ctx = flint.fmpz_mpoly_ctx.get(tuple("abcd"), "lex")
    for _ in range(20):
        a_e, b_e = _random_expr(rng, pool, xs, 6), _random_expr(rng, pool, xs, 5)
        a, b = t.MultiPoly.from_symbolic(a_e, xs), t.MultiPoly.from_symbolic(b_e, xs)
        fa = ctx.from_dict({tuple(e): c for e, c in terms_of(a, 4).items()})
        fb = ctx.from_dict({tuple(e): c for e, c in terms_of(b, 4).items()})
        for got, want, expr in ((a + b, fa + fb, a_e + b_e), (a - b, fa - fb, a_e - b_e), (a * b, fa * fb, a_e * b_e)):
            assert ctx.from_dict({tuple(e): c for e, c in terms_of(got, 4).items()}) == want
            assert repr(got) == repr(t.MultiPoly.from_symbolic(expr, xs))


def test_multipoly_sum_and_difference_leave_operands_and_cancel_exactly(pool, x, y):
    # Big coefficients that cancel in part: the result keeps only the surviving terms, and
    # both operands read as before (the operators read them in place).
    big = 2**100
    cases = [  # (a, b, a + b, a - b)
        (big * x**2 + 3 * x * y + 1, -big * x**2 + y, 3 * x * y + y + 1, 2 * big * x**2 + 3 * x * y - y + 1),
        (x + y, -x - y, 0, 2 * x + 2 * y),
        (big * y**3 - x, big * y**3 + x, 2 * big * y**3, -2 * x),
        (pool.integer(0), -(big**2) * x * y, -(big**2) * x * y, big**2 * x * y),
    ]
    for a_e, b_e, s_e, d_e in cases:
        a, b = t.MultiPoly.from_symbolic(a_e, [x, y]), t.MultiPoly.from_symbolic(b_e, [x, y])
        ra, rb = repr(a), repr(b)
        assert repr(a + b) == repr(t.MultiPoly.from_symbolic(pool.integer(0) + s_e, [x, y]))
        assert repr(a - b) == repr(t.MultiPoly.from_symbolic(pool.integer(0) + d_e, [x, y]))
        assert repr(b - a + (a - b)) == repr(t.MultiPoly.from_symbolic(pool.integer(0), [x, y]))
        assert (repr(a), repr(b)) == (ra, rb)


def test_multipoly_operators_at_every_width_against_expansion(pool):
    # Up to four variables the terms are compared by packed keys, beyond by a walk over the
    # exponents; both widths occur within one polynomial over six variables. Coefficients at
    # the edges of the 63-bit in-place range make sums that cross into big integers and back.
    rng = random.Random(41)
    vs = [pool.symbol(f"w{i}") for i in range(6)]
    edges = [2**62 - 1, -(2**62), 2**63, 1, -1]
    for width in (1, 3, 4, 5, 6):
        xs = vs[:width]
        for _ in range(4):
            monos = [[rng.randrange(3) for _ in xs] for _ in range(25)]
            def poly(coeffs):
                return pool.add([pool.mul([pool.integer(c)] + [x**k for x, k in zip(xs, m) if k])
                                 for c, m in zip(coeffs, monos)])
            ca = [rng.choice(edges + [rng.randrange(-9, 10)]) for _ in monos]
            cb = [rng.choice([-c, c, rng.randrange(-9, 10)]) for c in ca]
            ea, eb = poly(ca), poly(cb)
            a, b = t.MultiPoly.from_symbolic(ea, xs), t.MultiPoly.from_symbolic(eb, xs)
            for got, expr in ((a + b, ea + eb), (a - b, ea - eb), (a * b, ea * eb)):
                assert repr(got) == repr(t.MultiPoly.from_symbolic(expr, xs))


def test_multipoly_products_of_a_short_and_a_long_operand_against_expansion(pool):
    # One operand of up to 16 terms times one of hundreds with coefficients of hundreds of bits,
    # in one to three variables (the short operand goes by a heap of its terms): every
    # coefficient equals the sum of the products of the terms that meet there.
    rng = random.Random(4999)
    vs = [pool.symbol(f"s{i}") for i in range(3)]
    for width in (1, 2, 3):
        xs = vs[:width]
        for short_len in (2, 7, 8, 16):
            def poly(n_terms, top, bits):
                monos = {tuple(rng.randrange(top) for _ in xs) for _ in range(n_terms)}
                return pool.add([pool.mul([pool.integer(rng.choice([-1, 1]) * rng.getrandbits(bits) + 1)]
                                          + [x**k for x, k in zip(xs, m) if k]) for m in monos])
            long_e = (pool.add([x for x in xs]) + 1) ** (300 if width == 1 else 20) if rng.random() < 0.5 \
                else poly(400, 400 if width == 1 else 20, 300)
            short_e = poly(short_len, 9, rng.choice([8, 63, 200]))
            a, b = t.MultiPoly.from_symbolic(long_e, xs), t.MultiPoly.from_symbolic(short_e, xs)
            want = mul_terms(terms_of(a, width), terms_of(b, width))
            assert terms_of(a * b, width) == want, (width, short_len)
            assert terms_of(b * a, width) == want, (width, short_len)


def test_multipoly_operator_pools_and_variables(pool, x, y):
    a = t.MultiPoly.from_symbolic(x + y, [x, y])
    b = t.MultiPoly.from_symbolic(x - y, [y, x])
    with pytest.raises(ValueError, match="^MultiPoly arithmetic requires matching variable lists$"):
        a + b
    other = t.ExprPool()
    u, v = other.symbol("x"), other.symbol("y")
    c = t.MultiPoly.from_symbolic(u * v, [u, v])
    for op, name in ((lambda p, q: p + q, "__add__"), (lambda p, q: p - q, "__sub__"), (lambda p, q: p * q, "__mul__")):
        with pytest.raises(t.PoolError) as info:
            op(a, c)
        assert str(info.value).startswith(
            f"[E-POOL-001] MultiPoly.{name}(): `other.pool` belongs to a different ExprPool")
    # A MultiPoly without a pool (the numerator of a RationalFunction of UniPolys) takes the
    # pool of the other operand, on either side; two without a pool display positionally.
    bare = t.RationalFunction(t.UniPoly.from_symbolic(x**2, x), t.UniPoly.from_symbolic(x + 1, x)).numer()
    named = t.MultiPoly.from_symbolic(x + 1, [x])
    assert str(bare + named) == str(named + bare) == "1 + x + x^2"
    assert str(bare + bare) == "2x0^2"
    prod = a * a
    assert str(prod) == "y^2 + 2xy + x^2"
    assert str(a - a) == "0"
    with pytest.raises(TypeError):
        a + 1
    with pytest.raises(TypeError):
        a / a


def test_rational_function_operators(pool, x):
    from fractions import Fraction as F
    P = lambda e: t.UniPoly.from_symbolic(e, x)
    r = t.RationalFunction(P(x**2 - 1), P(2 * x + 4))
    s = t.RationalFunction(P(x + 1), P(x**2 + x))
    # Values at rational points of the operands and the results agree.

    def at(rf, v):
        num = sum(F(c) * v**k for k, c in enumerate(terms_list(rf.numer())))
        den = sum(F(c) * v**k for k, c in enumerate(terms_list(rf.denom())))
        return num / den

    def terms_list(m):
        d = terms_of(m, 1)
        out = [0] * (max((e[0] if e else 0 for e in d), default=0) + 1)
        for e, c in d.items():
            out[e[0] if e else 0] = c
        return out

    for v in (F(3), F(-5, 7), F(11, 2)):
        assert at(r + s, v) == at(r, v) + at(s, v)
        assert at(r - s, v) == at(r, v) - at(s, v)
        assert at(r * s, v) == at(r, v) * at(s, v)
        assert at(r / s, v) == at(r, v) / at(s, v)
    # x/(x² + x) is cancelled: s is 1/x, so s·x = 1.
    assert str(s * t.RationalFunction(P(x), P(x - x + 1))) == "1"
    zero = t.RationalFunction(P(x - x), P(x + 3))
    with pytest.raises(t.ConversionError) as info:
        r / zero
    assert info.value.code == "E-POLY-007"
    y = pool.symbol("y")
    w = t.RationalFunction(t.UniPoly.from_symbolic(y, y), t.UniPoly.from_symbolic(y + 1, y))
    with pytest.raises(ValueError):
        r + w
    with pytest.raises(TypeError):
        r + 1
    with pytest.raises(TypeError):
        r // r


# ---------------------------------------------------------------- powers in one variable

def _power_cases():
    rng = random.Random(7)
    cases = [([1, 1], 300), ([1, 1, 1], 200), ([2, -3], 150), ([0, 0, 5, 0, 0, 7], 40), ([-1, 0, 0, 0, 1], 33),
             ([3, 0, 1], 7), ([0, 1, 1], 5), ([7, 0, 0, 0, 0, 0, -2**70], 9), ([-2**65, 3], 12)]
    for _ in range(12):
        d = rng.randint(1, 12)
        cs = [rng.randint(-2**rng.choice([3, 40, 100]), 2**40) for _ in range(d + 1)]
        cs[-1] = cs[-1] or 1
        cases.append((cs, rng.randint(2, 60)))
    return cases


@pytest.mark.parametrize("coeffs, n", _power_cases())
def test_powers_of_polynomials_in_one_variable_equal_flints(pool, x, coeffs, n):
    # p^n by the recurrence of the coefficients of a power (k·b₀·c_k = Σ ((n + 1)·i − k)·b_i·c_{k−i}
    # over the powers of x^g beyond the lowest term x^v), against python-flint's power: sparse
    # bases, a lowest term beyond x^0, coefficients beyond a word.
    flint = pytest.importorskip("flint")
    base = pool.add([pool.integer(c) * x**i for i, c in enumerate(coeffs) if c])
    got = t.UniPoly.from_symbolic(t.poly_normal(base**n, [x]), x).coefficients()
    assert [int(str(c)) for c in got] == [int(c) for c in (flint.fmpz_poly(coeffs) ** n).coeffs()]


# ---------------------------------------------------------------- coefficients written as closed forms

@pytest.mark.parametrize("name, one", [
    ("e^(iπ) + 2", lambda p, pi, i: t.exp(i * pi) + 2),
    ("cos i/cosh 1", lambda p, pi, i: t.cos(i) / t.cosh(p.integer(1))),
    ("log(e²)/2", lambda p, pi, i: t.log(t.exp(p.integer(2))) / 2),
    ("2·atan2(1, 0)/π", lambda p, pi, i: 2 * t.atan2(p.integer(1), p.integer(0)) / pi),
])
def test_polynomials_with_coefficients_written_as_closed_forms(pool, x, y, name, one):
    # Every entry point that reads a polynomial or a rational function from an expression takes a
    # coefficient D = 1 written as a closed form for 1: the conversions refused it ("function 'exp'
    # cannot appear in a polynomial"), and cancel kept (x² − D)/(x − D) uncancelled.
    pi, i = pool.symbol("pi", t.Domain.Real), pool.imaginary_unit()
    D = one(pool, pi, i)
    assert t.cancel((x**2 - D) / (x - D)) == t.cancel((x**2 - 1) / (x - 1)) == x + 1
    assert t.together(1 / (x - D) + 1 / (x + D)) == t.together(1 / (x - 1) + 1 / (x + 1))
    # Res(x² − 1, x − 3) = 3² − 1.
    assert t.resultant(x**2 - D, x - 3 * D, x).value == pool.integer(8)
    assert [str(e) for e in t.subresultant_prs(x**2 - D, x - 3 * D, x)] == [
        str(e) for e in t.subresultant_prs(x**2 - 1, x - 3, x)]
    assert t.poly_normal((x + D) ** 2, [x]) == t.poly_normal((x + 1) ** 2, [x])
    assert t.horner(x**2 + 3 * D * x + D, x) == t.horner(x**2 + 3 * x + 1, x)
    u = t.UniPoly.from_symbolic(x**3 - D * x - 6 * D, x)
    assert [int(c) for c in u.coefficients()] == [-6, -1, 0, 1]
    m = t.MultiPoly.from_symbolic(x**2 * D - 2 * D * y)
    assert terms_of(m, 2) == {(2, 0): 1, (0, 1): -2}
    rf = t.RationalFunction.from_symbolic(x**2 - D, x - D, [x])
    assert str(rf) == str(t.RationalFunction.from_symbolic(x**2 - 1, x - 1, [x]))
    s = pool.symbol("s")
    report = t.routh_hurwitz(s**2 + 3 * D * s + 2 * D, s)
    assert report["first_column"] == [pool.integer(1), pool.integer(3), pool.integer(2)]


def _multivariate_power_cases():
    # (terms {exponents: coefficient}, n): lowest terms away from the origin, a variable in every
    # term, exponents in steps of a common gcd, exponents far apart (a box too wide for one word
    # of keys), coefficients beyond a word, and random bases.
    cases = [({(1, 0, 0): 1, (0, 1, 0): 1, (0, 0, 1): 1, (0, 0, 0): 1}, 30),
             ({(2, 3, 0): 5, (0, 3, 4): -7, (6, 3, 2): 1}, 9),
             ({(0, 0, 0): -2**63, (3, 0, 0): 2**63 - 1, (0, 6, 0): 3}, 8),
             ({(0, 0, 0): 2**100 + 1, (1, 1, 1): -(2**70)}, 13),
             ({(10**6, 0, 0): 1, (0, 10**6, 0): -1, (0, 0, 10**6): 2, (0, 0, 0): 1}, 40),
             ({(4, 0, 2): 3, (0, 8, 0): -1}, 25),
             ({(1, 0, 0): 1, (0, 1, 0): -1}, 31)]
    rng = random.Random(61)
    for _ in range(14):
        nv = rng.randint(2, 4)
        terms = {}
        for _ in range(rng.randint(2, 6)):
            e = tuple(rng.choice([0, 0, 1, 2, 5, 40]) if v < nv else 0 for v in range(4))
            terms[e] = rng.choice([rng.randint(-9, 9), rng.randint(-2**80, 2**80)]) or 1
        cases.append((terms, rng.randint(3, 15)))
    return cases


@pytest.mark.parametrize("terms, n", _multivariate_power_cases())
def test_powers_of_polynomials_in_several_variables_equal_flints(pool, terms, n):
    # p^n by the recurrence of a power read through a weight on the monomials, against
    # python-flint's power of the same polynomial.
    flint = pytest.importorskip("flint")
    xs = [pool.symbol(v) for v in "abcd"]
    width = len(next(iter(terms)))
    base = pool.add([pool.integer(c) * pool.mul([s**k for s, k in zip(xs, e) if k] or [pool.integer(1)])
                     for e, c in terms.items()])
    got = t.MultiPoly.from_symbolic(t.poly_normal(base**n, xs), xs)
    ctx = flint.fmpz_mpoly_ctx.get(tuple("abcd"), "lex")
    padded = {tuple(e) + (0,) * (4 - width): c for e, c in terms.items()}
    assert ctx.from_dict({tuple(e): c for e, c in terms_of(got, 4).items()}) == ctx.from_dict(padded) ** n


def test_power_of_a_sum_of_variables_has_the_multinomial_coefficients(pool):
    # (x + y + z + 1)^k: every monomial x^i·y^j·z^l of total degree at most k, with coefficient
    # k! / (i! j! l! (k − i − j − l)!).
    xs = [pool.symbol(v) for v in "xyz"]
    k = 40
    got = terms_of(t.MultiPoly.from_symbolic(t.poly_normal((xs[0] + xs[1] + xs[2] + 1) ** k, xs), xs), 3)
    f = math.factorial
    want = {(i, j, l): f(k) // (f(i) * f(j) * f(l) * f(k - i - j - l))
            for i in range(k + 1) for j in range(k + 1 - i) for l in range(k + 1 - i - j)}
    assert got == want


def _flint_to_expr(pool, x, poly):
    return pool.add([pool.integer(int(c)) * x**i for i, c in enumerate(poly.coeffs()) if c != 0] or [pool.integer(0)])


def _random_flint(rng, length, bits, zeros=0.0):
    import flint
    return flint.fmpz_poly([0 if rng.random() < zeros else rng.choice([-1, 1]) * rng.getrandbits(bits)
                            for _ in range(length - 1)] + [rng.choice([-1, 1]) * ((1 << (bits - 1)) | rng.getrandbits(bits - 1))])


# (lengths, bits, share of zero coefficients): products in one variable that are long with large
# coefficients are taken in pieces, the longer operand cut in blocks and the larger coefficients
# cut in chunks of bits; the table covers one piece, blocks only, chunks only (of either
# operand), both, coefficients of mixed signs and sizes, gaps, and a constant or zero factor.
@pytest.mark.parametrize("la, ba, lb, bb, zeros", [
    (3000, 40, 60, 40, 0.0),          # short coefficients: one FLINT product
    (12000, 4000, 41, 30, 0.0),       # many blocks of the longer operand
    (80, 60000, 70, 50, 0.0),         # one block, the longer operand's coefficients in chunks
    (90, 50, 80, 60000, 0.0),         # the shorter operand's coefficients in chunks
    (6000, 9000, 300, 300, 0.2),      # blocks and chunks, with gaps
    (5000, 3000, 400, 3000, 0.0),     # both operands large, blocks
    (4000, 20000, 1, 20000, 0.0),     # a constant factor
])
def test_univariate_products_in_pieces_are_python_flints(pool, x, la, ba, lb, bb, zeros):
    import flint
    rng = random.Random(la * 7 + ba * 13 + lb)
    a, b = _random_flint(rng, la, ba, zeros), _random_flint(rng, lb, bb, zeros)
    # Coefficients of every size within one operand: the chunks of a small one are mostly zero.
    a += flint.fmpz_poly([rng.randrange(-5, 6) for _ in range(la // 2)])
    ea, eb = _flint_to_expr(pool, x, a), _flint_to_expr(pool, x, b)
    expected = t.poly_normal(_flint_to_expr(pool, x, a * b), [x])
    assert t.poly_normal(pool.mul([ea, eb]), [x]) == expected
    assert t.poly_normal(pool.mul([ea, eb, pool.integer(0)]), [x]) == pool.integer(0)


def test_univariate_products_in_pieces_of_powers_agree_with_python_flint(pool, x):
    # The integrand of the budget family, (2x − 3)^n·(x + 2)^m: its expansion and its value at
    # x = 1/2 (exactly 4^(−n)·(5/2)^m·(−2)^n) agree with the exact ones.
    import flint
    X = flint.fmpz_poly([0, 1])
    e = (2 * x - 3)**3000 * (x + 2)**150
    got = t.poly_normal(e, [x])
    assert got == t.poly_normal(_flint_to_expr(pool, x, (2 * X - 3)**3000 * (X + 2)**150), [x])
    value = sum(Fraction(int(c), 2**i) for i, c in enumerate(((2 * X - 3)**3000 * (X + 2)**150).coeffs()))
    assert value == Fraction(-2)**3000 * Fraction(5, 2)**150


@pytest.mark.serial
@pytest.mark.parametrize("budget", [20, 100])
def test_a_long_univariate_product_stops_in_time(pool, x, clean_budget_state, budget):
    # (2x − 3)^12000·(x + 2)^600: FLINT's product was one call of 1.6 s with no checkpoint. Each
    # run in a pool of its own.
    import flint
    X = flint.fmpz_poly([0, 1])
    fa, fb = (2 * X - 3)**12000, (X + 2)**600

    def product():
        p = t.ExprPool()
        v = p.symbol("x")
        e = p.mul([_flint_to_expr(p, v, fa), _flint_to_expr(p, v, fb)])
        return lambda: t.MultiPoly.from_symbolic(e, [v])
    budgets.assert_stops(product(), budget, codes=_BUDGET_STOPS, remake=product)


def _univariate_coefficients(text):
    """The coefficient list of a MultiPoly in x from its text ("49 - 70x + 67x^2")."""
    out = {}
    for term in text.replace(" - ", " + -").replace(" ", "").split("+"):
        m = re.fullmatch(r"(-?)(\d*)(x(?:\^(\d+))?)?", term)
        sign, digits, var, power = m.groups()
        e = 0 if not var else int(power or "1")
        out[e] = (-1 if sign else 1) * int(digits or "1")
    return [out.get(i, 0) for i in range(max(out) + 1)]


# (length a, length b, bits of a, bits of b): products whose cuts by coefficient size leave
# pieces above the stepped product's target, which then go by the stepped transform.
_STEPPED_PRODUCT_SHAPES = [(501, 501, 496, 2081), (400, 700, 300, 3000), (1000, 800, 600, 2600), (300, 300, 64, 1500)]


@pytest.mark.parametrize("budget", [None, 60000])
def test_long_dense_products_with_unequal_coefficients_agree_with_flint(budget):
    flint = pytest.importorskip("flint")
    rng = random.Random(4417)
    p = t.ExprPool()
    x = p.symbol("x")
    for la, lb, ba, bb in _STEPPED_PRODUCT_SHAPES:
        ca = [rng.randint(-2**ba, 2**ba) for _ in range(la)]
        cb = [rng.randint(-2**bb, 2**bb) for _ in range(lb)]
        a = t.MultiPoly.from_symbolic(p.add([p.integer(c) * x**i for i, c in enumerate(ca)]), [x])
        b = t.MultiPoly.from_symbolic(p.add([p.integer(c) * x**i for i, c in enumerate(cb)]), [x])
        if budget:
            budgets.push_budget(wall_ms=budget)
        try:
            product = a * b
        finally:
            if budget:
                t.pop_budget()
        assert _univariate_coefficients(str(product)) == (flint.fmpz_poly(ca) * flint.fmpz_poly(cb)).coeffs()
