"""Positivity certificates: sos_decompose, prove_nonneg and PositivityCertificate.

Every certificate is re-checked here from its texts alone, with exact arithmetic of the test's
own: the identity is parsed, its weights are non-negative, its constraint factors are among the
constraints, the Gram matrix of its squares is positive semidefinite by an exact LDLᵀ, and the
re-expansion equals the target (times the multiplier when there is one); `expression` and the Lean
file state the same identity.
"""
import itertools
import re
from fractions import Fraction

import pytest

import budgets
import talvoro as t
from stopwatch import Stopwatch


# ---------------------------------------------------------------- exact polynomials of the test

class Poly:
    """A polynomial with Fraction coefficients: {exponent tuple: coefficient}."""

    def __init__(self, n, terms=None):
        self.n = n
        self.terms = {k: v for k, v in (terms or {}).items() if v != 0}

    @staticmethod
    def const(n, c):
        return Poly(n, {(0,) * n: Fraction(c)})

    @staticmethod
    def var(n, i):
        return Poly(n, {tuple(1 if j == i else 0 for j in range(n)): Fraction(1)})

    def _lift(self, o):
        return o if isinstance(o, Poly) else Poly.const(self.n, o)

    def __add__(self, o):
        o = self._lift(o)
        out = dict(self.terms)
        for k, v in o.terms.items():
            out[k] = out.get(k, 0) + v
        return Poly(self.n, out)

    __radd__ = __add__

    def __neg__(self):
        return Poly(self.n, {k: -v for k, v in self.terms.items()})

    def __sub__(self, o):
        return self + (-self._lift(o))

    def __rsub__(self, o):
        return self._lift(o) - self

    def __mul__(self, o):
        o = self._lift(o)
        out = {}
        for k1, v1 in self.terms.items():
            for k2, v2 in o.terms.items():
                k = tuple(a + b for a, b in zip(k1, k2))
                out[k] = out.get(k, 0) + v1 * v2
        return Poly(self.n, out)

    __rmul__ = __mul__

    def __truediv__(self, o):
        assert not isinstance(o, Poly)
        return self * (Fraction(1) / Fraction(o))

    def __rtruediv__(self, o):
        c = self.constant()
        assert c is not None
        return Poly.const(self.n, Fraction(o) / c)

    def __pow__(self, k):
        k = int(k)
        out = Poly.const(self.n, 1)
        for _ in range(k):
            out = out * self
        return out

    def at(self, point):
        """The exact value at a point of rationals."""
        total = Fraction(0)
        for k, v in self.terms.items():
            term = v
            for e, c in zip(k, point):
                term *= Fraction(c) ** e
            total += term
        return total

    def constant(self):
        if not self.terms:
            return Fraction(0)
        if list(self.terms) == [(0,) * self.n]:
            return self.terms[(0,) * self.n]
        return None

    def __eq__(self, o):
        return isinstance(o, Poly) and self.terms == o.terms

    def __repr__(self):
        return f"Poly({self.terms})"


def poly_of_text(text, names):
    """A polynomial written with names, integers, *, /, +, -, ^ and parentheses."""
    env = {name: Poly.var(len(names), i) for i, name in enumerate(names)}
    env["F"] = Fraction
    code = re.sub(r"(?<![\w.])(\d+)", r"F(\1)", text.replace("^", "**"))
    return eval(code, {"__builtins__": {}}, env)  # noqa: S307 - texts produced by the module


def poly_of_expr(expr, names):
    node = expr.node()
    kind = node[0]
    n = len(names)
    if kind == "symbol":
        return Poly.var(n, names.index(node[1]))
    if kind == "integer":
        return Poly.const(n, int(node[1]))
    if kind == "rational":
        return Poly.const(n, Fraction(int(node[1]), int(node[2])))
    if kind == "add":
        out = Poly(n)
        for a in node[1]:
            out = out + poly_of_expr(a, names)
        return out
    if kind == "mul":
        out = Poly.const(n, 1)
        for a in node[1]:
            out = out * poly_of_expr(a, names)
        return out
    if kind == "pow":
        return poly_of_expr(node[1], names) ** int(node[2].node()[1])
    raise AssertionError(f"unexpected node {node}")


def lean_to_text(lean):
    """A Lean real-number term of the certificates rewritten in the plain syntax above."""
    s = re.sub(r"\((-?\d+) : ℝ\)", r"(\1)", lean)
    s = re.sub(r"\((\d+) : ℕ\)", r"\1", s)
    s = re.sub(r"\((\w+) : ℝ\)", r"\1", s)
    return s


def split_top(text, sep):
    parts, depth, cur, i = [], 0, "", 0
    while i < len(text):
        if text.startswith(sep, i) and depth == 0:
            parts.append(cur)
            cur, i = "", i + len(sep)
            continue
        ch = text[i]
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
        i += 1
    parts.append(cur)
    return parts


def exact_ldl_is_psd(g):
    """Symmetric pivoted LDLᵀ over Fractions: True exactly when g is positive semidefinite."""
    n = len(g)
    s = [row[:] for row in g]
    open_ = set(range(n))
    while open_:
        if any(s[i][i] < 0 for i in open_):
            return False
        pos = [i for i in sorted(open_) if s[i][i] > 0]
        if not pos:
            return all(s[i][j] == 0 for i in open_ for j in open_)
        p = max(pos, key=lambda i: s[i][i])
        d = s[p][p]
        l = {j: s[p][j] / d for j in open_}
        for i in open_:
            for j in open_:
                s[i][j] -= d * l[i] * l[j]
        open_.discard(p)
    return True


def certificate_pieces(rhs_text, names):
    """The terms w·g₁·…·g_k·(q)² of the right-hand side of an identity: (w, [g_i], q)."""
    pieces = []
    for piece in [] if rhs_text == "0" else split_top(rhs_text, " + "):
        factors = split_top(piece, "*")
        weight = Fraction(factors.pop(0)) if not factors[0].startswith("(") else Fraction(1)
        square_text = factors.pop()
        assert square_text.endswith(")^2")
        pieces.append((weight, [poly_of_text(f[1:-1], names) for f in factors], poly_of_text(square_text[1:-3], names)))
    return pieces


def certificate_squares(cert, names):
    """The weighted squares (w, q) of an unconstrained certificate."""
    pieces = certificate_pieces(cert.identity.split(" = ", 1)[1], names)
    assert all(not factors for _, factors, _ in pieces)
    return [(w, q) for w, _, q in pieces]


def check_certificate(cert, target_expr, names, constraints=()):
    """The independent re-check of a certificate from its texts."""
    n = len(names)
    target = poly_of_expr(target_expr, names)
    gs = [poly_of_expr(g, names) for g in constraints]
    assert cert.verify() is True
    lhs_text, rhs_text = cert.identity.split(" = ", 1)
    multiplier = Poly.const(n, 1)
    m = re.fullmatch(r"\((.*)\) \* \((.*)\)", lhs_text)
    if m and poly_of_text(m.group(1), names) == target:
        multiplier = poly_of_text(m.group(2), names)
        sigma = sum((Poly.var(n, i) ** 2 for i in range(n)), Poly(n))
        assert any(multiplier == sigma ** k for k in range(1, 5))
        assert target.terms.get((0,) * n, 0) >= 0
    else:
        assert poly_of_text(lhs_text, names) == target
    total = Poly(n)
    squares = []
    pieces = certificate_pieces(rhs_text, names)
    for weight, factors, q in pieces:
        assert weight >= 0
        product = Poly.const(n, 1)
        for g in factors:
            assert g in gs, f"factor {g} is not a constraint"
            product = product * g
        if not factors:
            squares.append((weight, q))
        total = total + product * weight * q * q
    assert total == target * multiplier
    assert len(pieces) == cert.num_squares
    # The Gram matrix of the squares, in the monomials they use, is PSD.
    monos = sorted({k for _, q in squares for k in q.terms})
    gram = [[Fraction(0)] * len(monos) for _ in monos]
    for w, q in squares:
        v = [q.terms.get(mono, Fraction(0)) for mono in monos]
        for i in range(len(monos)):
            for j in range(len(monos)):
                gram[i][j] += w * v[i] * v[j]
    assert exact_ldl_is_psd(gram)
    assert poly_of_expr(cert.expression, names) == total
    lean = cert.to_lean()
    if lean is not None:
        assert "sorry" not in lean and "admit" not in lean
        stmt = re.search(r"theorem talvoro_(?:sos|positivstellensatz)_identity [^\n]*:\n    (.*) := by\n", lean)
        if stmt:
            left, right = stmt.group(1).split(" = ", 1)
            assert poly_of_text(lean_to_text(left), names) == target
        else:
            stmt = re.search(r"theorem talvoro_multiplier_factor [^\n]*:\n    (.*) := by\n", lean)
            left, right = stmt.group(1).split(" = ", 1)
            assert poly_of_text(lean_to_text(left), names) == target * multiplier
        assert poly_of_text(lean_to_text(right), names) == total
    return cert


@pytest.fixture
def xyz(pool):
    return pool.symbol("x"), pool.symbol("y"), pool.symbol("z")


# ---------------------------------------------------------------- the search paths and logs

def test_diagonally_dominant_path(pool, xyz):
    x, y, _ = xyz
    cert = check_certificate(t.sos_decompose(x**2 - 2 * x * y + y**2, [x, y]), x**2 - 2 * x * y + y**2, ["x", "y"])
    assert cert.log == ["searching the diagonally dominant cone over the degree-1 monomial basis"]
    assert cert.kind == "sos" and cert.degree == 1 and cert.num_squares == 1
    assert cert.identity == "x^2 + -2*x*y + y^2 = (-1*x + y)^2"
    assert repr(cert) == "PositivityCertificate(kind=sos, degree=1, squares=1)"
    assert cert.claim == "0 <= x^2 + -2*x*y + y^2  for all real x, y"
    p = 4 * x**2 + 4 * x * y + y**2
    assert t.sos_decompose(p, [x, y]).identity == "4*x^2 + 4*x*y + y^2 = (2*x + y)^2"


def test_psd_path_without_free_parameters(pool, xyz):
    x, y, _ = xyz
    p = x**2 + 10 * x * y + 25 * y**2
    cert = check_certificate(t.sos_decompose(p, [x, y]), p, ["x", "y"])
    assert cert.log == [
        "searching the diagonally dominant cone over the degree-1 monomial basis",
        "diagonally dominant search failed; trying the full PSD Gram cone directly",
        "full PSD Gram search succeeded (p is SOS but its Gram matrix is not diagonally dominant)",
    ]


def test_psd_path_with_six_free_parameters(pool, xyz):
    x, y, _ = xyz
    p = (x**2 + 5 * y**2 + 7 * x + 1) ** 2
    cert = check_certificate(t.sos_decompose(p, [x, y]), p, ["x", "y"])
    assert cert.log == [
        "searching the diagonally dominant cone over the degree-2 monomial basis",
        "diagonally dominant search failed; trying the full PSD Gram cone directly",
        "PSD Gram search: searching a 6-parameter affine family over a 6-monomial basis",
        "full PSD Gram search succeeded (p is SOS but its Gram matrix is not diagonally dominant)",
    ]


def test_multiplier_path_on_motzkin(pool, xyz):
    x, y, _ = xyz
    p = x**4 * y**2 + x**2 * y**4 - 3 * x**2 * y**2 + 1
    cert = check_certificate(t.sos_decompose(p, [x, y]), p, ["x", "y"])
    assert cert.log[-1] == "multiplier search succeeded at N=1"
    assert cert.log[3] == ("multiplier search: trying σ = (Σxᵢ²)^1, searching the full PSD Gram cone for σ·p over the "
                           "degree-4 monomial basis (8 monomials, 15 before reduction)")
    assert cert.degree == 4
    assert cert.identity.startswith("(x^4*y^2 + x^2*y^4 + -3*x^2*y^2 + 1) * (x^2 + y^2) = ")
    lean = cert.to_lean()
    assert "  · have hs0 : (0 : ℝ) < (x ^ 2 + y ^ 2) := by\n" in lean
    assert lean.endswith("    nlinarith [hid, hrhs, hs0]\n")


@pytest.mark.parametrize("make", [
    lambda x, y, z: (x**4 + y**4, [x, y]),
    lambda x, y, z: (x**4 - 2 * x**2 * y**2 + y**4 + x**2 + 1, [x, y]),
    lambda x, y, z: (2 * x**4 + 2 * x**3 * y - x**2 * y**2 + 5 * y**4, [x, y]),
    lambda x, y, z: (x**2 + y**2 + z**2 - x * y - y * z - z * x, [x, y, z]),
    lambda x, y, z: (x**6 + y**6 + 1 - 3 * x**2 * y**2 + x**2, [x, y]),
    lambda x, y, z: ((x**2 - 5 * x * y + 1) ** 2 + (y - 3) ** 2, [x, y]),
    lambda x, y, z: (x**4 + y**4 + z**4 + x * y * z * 0 + 1, [x, y, z]),
])
def test_certificates_recheck_from_their_texts(pool, xyz, make):
    p, vs = make(*xyz)
    names = [str(v) for v in vs]
    check_certificate(t.sos_decompose(p, vs), p, names)


def test_constant_and_zero_targets(pool, xyz):
    x, _, _ = xyz
    zero = t.sos_decompose(pool.integer(0), [x])
    assert zero.log == ["target is the non-negative constant 0"]
    assert zero.degree == 0 and zero.num_squares == 1
    assert zero.verify()
    five = t.sos_decompose(pool.rational(5, 2), [x])
    assert five.identity == "5/2 = 5/2*(1)^2"
    with pytest.raises(t.SosError) as e:
        t.sos_decompose(pool.integer(-3), [x])
    assert str(e.value).startswith("[E-SOS-003] sos: the target is negative somewhere: the target is the negative "
                                   "constant -3\nRemediation: ")


def gram_search_sizes(log):
    """The numbers of free parameters of the numeric Gram searches in a log, in order."""
    return [int(m.group(1)) for line in log
            for m in [re.match(r"PSD Gram search: searching a (\d+)-parameter affine family", line)] if m]


# Sums of squares of forms that all vanish at one rational point z: each square of a certificate
# vanishes at z, so every positive semidefinite Gram matrix annihilates m(z) and they all lie in a
# proper face of the cone. The rounded numeric point misses that face; the family cut down to the
# members that annihilate the rounded kernel vector m(z)/|m(z)| holds it.
FORCED_KERNEL = [
    (lambda x, y, z: ((2 * x**2 + x * y + y**2 - 4) ** 2 + (x**2 + x * y - x + 2 * y - 3) ** 2
                      + 4 * (x + 1) ** 2 * (y - 1) ** 2, [x, y]), (1, 1)),
    (lambda x, y, z: ((-x**2 + 2 * y**2 + z**2 - x * y - x * z) ** 2 + (z**2 - 3 * x * y + 2 * y * z) ** 2
                      + (-z**2 + 3 * x * y - 2 * y * z - 2 * x**2 + y**2 + x * z) ** 2, [x, y, z]), (1, 1, 1)),
]


@pytest.mark.parametrize("make, zero", FORCED_KERNEL)
def test_facial_reduction_finds_the_face_of_a_common_zero(pool, xyz, make, zero):
    p, vs = make(*xyz)
    names = [str(v) for v in vs]
    assert poly_of_expr(p, names).at(zero) == 0
    cert = check_certificate(t.sos_decompose(p, vs), p, names)
    assert cert.log[1:2] == ["diagonally dominant search failed; trying the full PSD Gram cone directly"]
    assert cert.log[-1] == "full PSD Gram search succeeded (p is SOS but its Gram matrix is not diagonally dominant)"
    # The search over the whole family fails; below 100 parameters the symmetry stage does not
    # run, so the later lines are the reduced searches of the facial stage (at most three, each
    # over fewer parameters), the last of which found the certificate.
    sizes = gram_search_sizes(cert.log)
    assert sizes[0] < 100 and 2 <= len(sizes) <= 4
    assert all(b < sizes[0] for b in sizes[1:])
    assert all(q.at(zero) == 0 for _, q in certificate_squares(cert, names))


def signed_permutations(n):
    """Every x_i ↦ s_i·x_{π(i)} as (π, s)."""
    for perm in itertools.permutations(range(n)):
        for signs in itertools.product((1, -1), repeat=n):
            yield perm, signs


def act_on_monomial(g, e):
    perm, signs = g
    image = [0] * len(e)
    sign = 1
    for i, k in enumerate(e):
        image[perm[i]] = k
        if signs[i] < 0 and k % 2:
            sign = -sign
    return tuple(image), sign


def act_on_poly(g, poly):
    out = {}
    for e, c in poly.terms.items():
        image, sign = act_on_monomial(g, e)
        out[image] = sign * c
    return Poly(poly.n, out)


def test_symmetry_reduction_averages_over_the_signed_permutations(pool, xyz):
    x, y, z = xyz
    vs, names = [x, y, z], ["x", "y", "z"]
    # Σ (x_i − x_j)⁶ + Σ x_i²: 110 free Gram parameters over 19 monomials; the numeric search and
    # the facial reductions of the whole family fail. The target is fixed by the permutations of
    # the variables and by the change of every sign, twelve signed permutations in all.
    p = (x - y) ** 6 + (x - z) ** 6 + (y - z) ** 6 + x**2 + y**2 + z**2
    target = poly_of_expr(p, names)
    group = [g for g in signed_permutations(3) if act_on_poly(g, target) == target]
    assert len(group) == 12
    cert = check_certificate(t.sos_decompose(p, vs), p, names)
    assert cert.log[-1] == "full PSD Gram search succeeded (p is SOS but its Gram matrix is not diagonally dominant)"
    # The first stage writes one line and the facial stage at most three: a fifth line is the
    # search of the symmetry stage over the averaged family, and any later ones are the facial
    # reductions of that smaller family.
    sizes = gram_search_sizes(cert.log)
    assert sizes[0] >= 100 and len(sizes) >= 5
    assert sizes[4] < sizes[0] and all(b < sizes[4] for b in sizes[5:])
    # Every member of the averaged family is fixed by the group, so the Gram matrix Σ w·c·cᵀ of the
    # certificate is: G[g·a, g·b]·σ_a·σ_b = G[a, b].
    gram = {}
    for w, q in certificate_squares(cert, names):
        for a, ca in q.terms.items():
            for b, cb in q.terms.items():
                gram[a, b] = gram.get((a, b), 0) + w * ca * cb
    gram = {k: v for k, v in gram.items() if v != 0}
    for g in group:
        moved = {}
        for (a, b), v in gram.items():
            (ga, sa), (gb, sb) = act_on_monomial(g, a), act_on_monomial(g, b)
            moved[ga, gb] = sa * sb * v
        assert moved == gram


# ---------------------------------------------------------------- Handelman

def test_handelman_certificates(pool, xyz):
    x, y, _ = xyz
    cert = check_certificate(t.prove_nonneg(x, [x], constraints=[x], level=1), x, ["x"], [x])
    assert cert.kind == "handelman" and cert.degree == 1
    assert cert.log == ["Handelman search over 2 constraint products up to level 1"]
    assert cert.claim == "0 <= x  ==>  0 <= x"
    assert "nlinarith [mul_nonneg hg0 (sq_nonneg ((1 : ℝ)))]" in cert.to_lean()
    g1, g2 = 1 - x, 1 + x
    cert = check_certificate(t.prove_nonneg(1 - x**2, [x], constraints=[g1, g2]), 1 - x**2, ["x"], [g1, g2])
    assert cert.log == ["Handelman search over 6 constraint products up to level 2"]
    # x·y ≥ 0 and x + y ≤ 2 on the box [0, 1]²: products up to level 2.
    box = [x, y, 1 - x, 1 - y]
    p = 2 - x - y + x * y
    check_certificate(t.prove_nonneg(p, [x, y], constraints=box, level=2), p, ["x", "y"], box)


def test_prove_nonneg_without_constraints_is_the_sos_search(pool, xyz):
    x, y, _ = xyz
    p = x**2 - 2 * x * y + 3 * y**2
    ref = t.sos_decompose(p, [x, y])
    for kw in ({}, {"constraints": None}, {"constraints": []}, {"level": 0}, {"level": 100}):
        c = t.prove_nonneg(p, [x, y], **kw)
        assert (c.identity, c.log, c.degree) == (ref.identity, ref.log, ref.degree)


# ---------------------------------------------------------------- refusals and errors

def _sos_error(call):
    with pytest.raises(t.SosError) as e:
        call()
    return e.value


def test_error_texts(pool, xyz):
    x, y, z = xyz
    e = _sos_error(lambda: t.sos_decompose(x**2, []))
    assert (e.code, str(e).split("\n")[0]) == ("E-SOS-004", "[E-SOS-004] sos: invalid input: at least one variable is required")
    assert e.remediation == "pass at least one variable, and keep basis_degree/level within the supported range"
    assert _sos_error(lambda: t.prove_nonneg(x**2, [], constraints=[x])).code == "E-SOS-004"
    e = _sos_error(lambda: t.sos_decompose(x**2, [x], basis_degree=13))
    assert str(e).startswith("[E-SOS-004] sos: invalid input: basis_degree above 12 is refused")
    assert t.sos_decompose(x**2, [x], basis_degree=12).verify()
    for level in (0, 9):
        e = _sos_error(lambda: t.prove_nonneg(x, [x], constraints=[x], level=level))
        assert str(e).split("\n")[0] == "[E-SOS-004] sos: invalid input: level must be between 1 and 8"
    assert t.prove_nonneg(x, [x], constraints=[x], level=8).verify()
    e = _sos_error(lambda: t.sos_decompose(x - 1, [x]))
    assert str(e).split("\n")[0] == "[E-SOS-003] sos: the target is negative somewhere: p(x = 0) = -1 < 0"
    e = _sos_error(lambda: t.prove_nonneg(x - 1, [x], constraints=[x]))
    assert str(e).split("\n")[0] == ("[E-SOS-003] sos: the target is negative somewhere: p(x = 0) = -1 < 0 at a point "
                                     "satisfying every constraint")
    e = _sos_error(lambda: t.sos_decompose(x**3 + 100, [x]))
    assert e.code == "E-SOS-002" and "total degree 3 is odd" in str(e)
    e = _sos_error(lambda: t.sos_decompose(x**2 + z, [x, y]))
    assert str(e).split("\n")[0] == ("[E-SOS-001] sos: not a polynomial: symbol `z` is not among the declared "
                                     "variables; pass it in `vars` or eliminate it first")
    e = _sos_error(lambda: t.sos_decompose(t.sin(x), [x]))
    assert "expression is not polynomial (node: function application)" in str(e)
    e = _sos_error(lambda: t.prove_nonneg(x**2, [x], constraints=[x], level=1))
    assert e.code == "E-SOS-002" and "up to level 1 reproduces the target" in str(e)
    with pytest.raises(TypeError, match="level"):
        t.prove_nonneg(x, [x], level=None)
    with pytest.raises(TypeError, match="vars"):
        t.sos_decompose(x**2, "xy")
    with pytest.raises(TypeError, match="constraints"):
        t.prove_nonneg(x**2, [x], constraints="x")
    with pytest.raises(t.PoolError):
        t.sos_decompose(x**2, [t.ExprPool().symbol("x")])


def test_undecided_message_carries_the_trace(pool, xyz):
    x, _, _ = xyz
    # Negative only near x = 1/3, between the sampling grid's points: every search comes up empty.
    p = 9 * x**2 - 6 * x + 1 - pool.rational(1, 10)
    e = _sos_error(lambda: t.sos_decompose(p, [x]))
    assert e.code == "E-SOS-002"
    text = str(e)
    assert text.startswith("[E-SOS-002] sos: no certificate found: undecided, not a refutation — no diagonally "
                           "dominant or general PSD Gram matrix over the degree-1 monomial basis reproduces p, and no "
                           "Reznick multiplier (Σxᵢ²)^N up to N=4 that was actually searched made σ·p SOS either.")
    assert ("Raise basis_degree, or fall back to talvoro.decide.\nwhat the search actually did:\n"
            "  - searching the diagonally dominant cone over the degree-1 monomial basis\n"
            "  - diagonally dominant search failed; trying the full PSD Gram cone directly\n") in text
    assert "  - multiplier search: N=4 produced no certificate (see the lines above for what ran at this power and " \
           "what was skipped)\nRemediation: record this as unknown" in text


def test_lean_refuses_names_it_cannot_bind(pool):
    good = pool.symbol("x1")
    assert t.sos_decompose(good**2 + 1, [good]).to_lean() is not None
    for name in ("x'", "a b", "sorry"):
        s = pool.symbol(name)
        assert t.sos_decompose(s**2 + 1, [s]).to_lean() is None


# ---------------------------------------------------------------- budget and cancellation

def test_budget_stop_raises_budget_error(pool, xyz):
    x, y, _ = xyz
    motzkin = x**4 * y**2 + x**2 * y**4 - 3 * x**2 * y**2 + 1
    t.push_budget(max_steps=20)
    try:
        with pytest.raises(t.BudgetExceededError) as e:
            t.sos_decompose(motzkin, [x, y])
        assert e.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()
    assert t.sos_decompose(motzkin, [x, y]).verify()


def test_cancellation_from_another_thread(pool, xyz):
    x, y, z = xyz
    # A diagonally dominant LP over 3136 columns: minutes of exact pivots unless cancelled.
    watch = Stopwatch()
    error = budgets.cancelled_from_another_thread(
        lambda: t.sos_decompose(x**2 + y**2 + 1, [x, y, z], basis_degree=5), 0.2)
    assert error is not None and error.code == "E-BUDGET-003", error
    assert watch.busy() < 30


def test_a_large_diagonally_dominant_program_holds_its_budgets(pool):
    # Quartic Gram basis in five variables: 15 876 columns over 495 monomial rows. The rows are
    # sparse (a binomial's square has at most three monomials), and the pivots and pricing passes
    # check the budget every few rows and columns.
    xs = [pool.symbol(f"v{i}") for i in range(5)]
    form = sum(v**2 for v in xs) ** 4 + sum(v**8 for v in xs)
    budgets.assert_stops(lambda: t.sos_decompose(form, xs), 150)
    assert budgets.outcome_under(lambda: t.sos_decompose(form, xs), max_steps=2000).outcome == "E-BUDGET-002"
    error = budgets.cancelled_from_another_thread(lambda: t.sos_decompose(form, xs), 1.0)
    assert error is not None and error.code == "E-BUDGET-003", error


def test_signatures_and_class(pool):
    assert t.sos_decompose.__text_signature__ == "(expr, vars, *, basis_degree=None)"
    assert t.prove_nonneg.__text_signature__ == "(expr, vars, *, constraints=None, basis_degree=None, level=2)"
    assert t.PositivityCertificate.__doc__.startswith("An exact, re-checkable proof that a polynomial is non-negative.")
    assert t.PositivityCertificate.log.__doc__ == "How the search proceeded — the audit trail."
    with pytest.raises(TypeError):
        t.PositivityCertificate()
