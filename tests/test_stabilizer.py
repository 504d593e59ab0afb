"""Pauli operators, symplectic algebra over GF(2) and the classical groups GL, SL and Sp,
checked against matrix products, the symplectic form and brute-force enumeration."""
import itertools
import random
import struct
import threading

import numpy as np
import pytest

import talvoro as t
from talvoro import MatrixGroup, PauliOperator as P

# ---- Pauli operators as 2^n x 2^n complex matrices

I2 = [[1, 0], [0, 1]]
X2 = [[0, 1], [1, 0]]
Z2 = [[1, 0], [0, -1]]
Y2 = [[0, -1j], [1j, 0]]


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def kron(a, b):
    return [[x * y for x in ra for y in rb] for ra in a for rb in b]


def pauli_matrix(p):
    """i^e · ⊗_j X^{x_j} Z^{z_j}, X to the left of Z on each qubit."""
    m = [[1]]
    for x, z in zip(p.x_bits, p.z_bits):
        q = mat_mul(X2 if x else I2, Z2 if z else I2)
        m = kron(m, q)
    return [[(1j ** p.phase) * v for v in row] for row in m]


def letters_matrix(text):
    """The Hermitian letters of a printed operator with its sign prefix."""
    sign = {"+": 1, "+i": 1j, "-": -1, "-i": -1j}
    prefix = text.rstrip("IXYZ")
    m = [[sign[prefix]]]
    for ch in text[len(prefix):]:
        m = kron(m, {"I": I2, "X": X2, "Y": Y2, "Z": Z2}[ch])
    return m


def random_pauli(rng, n):
    return P.from_xz([rng.randrange(2) for _ in range(n)], [rng.randrange(2) for _ in range(n)], rng.randrange(4))


def test_registration_of_the_unit():
    names = ['PauliOperator', 'MatrixGroup', 'StabilizerError', 'symplectic_form', 'symplectic_gram_matrix',
             'is_symplectic', 'symplectic_complement', 'symplectic_gram_schmidt', 'STABILIZER_MAX_QUBITS',
             'STABILIZER_MAX_MATRIX_ENUMERATION']
    positions = [t.__all__.index(n) for n in names]
    assert positions == sorted(positions)
    assert t.__all__.index('FunctionFieldError') < positions[0] < positions[-1] < t.__all__.index('NumberField')
    assert t.STABILIZER_MAX_QUBITS == 1024 and t.STABILIZER_MAX_MATRIX_ENUMERATION == 1048576
    assert issubclass(t.StabilizerError, t.TalvoroError) and issubclass(t.StabilizerError, ValueError)
    for cls in (MatrixGroup,):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
    with pytest.raises(TypeError):
        class Sub(P):  # noqa: F841
            pass


def test_products_and_commutation_against_matrices():
    rng = random.Random(7)
    for n in (1, 2, 3):
        for _ in range(25):
            a, b = random_pauli(rng, n), random_pauli(rng, n)
            ma, mb = pauli_matrix(a), pauli_matrix(b)
            assert pauli_matrix(a * b) == mat_mul(ma, mb)
            commute = mat_mul(ma, mb) == mat_mul(mb, ma)
            assert a.commutes_with(b) == commute and a.symplectic_product(b) == (0 if commute else 1)
            assert pauli_matrix(a.inverse()) == [[complex(v) for v in row] for row in _inverse_of_unitary(ma)]
            assert pauli_matrix(a.negate()) == [[-v for v in row] for row in ma]
            # The printed form names the same matrix, and parses back to an equal operator.
            assert letters_matrix(str(a)) == ma
            assert P(str(a)) == a and hash(P(str(a))) == hash(a)
            herm = ma == [[v.conjugate() for v in col] for col in zip(*ma)]
            assert a.is_hermitian() == herm
            assert a.weight() == sum(1 for x, z in zip(a.x_bits, a.z_bits) if x or z)
            assert a.symplectic() == a.x_bits + a.z_bits
            assert P.from_symplectic(a.symplectic(), a.phase) == a


def _inverse_of_unitary(m):
    return [[complex(v).conjugate() for v in col] for col in zip(*m)]


def test_pauli_texts_and_edges():
    a = P("XZZXI")
    assert (a.qubits, a.x_bits, a.z_bits, a.phase, a.weight(), len(a)) == (5, [1, 0, 0, 1, 0], [0, 1, 1, 0, 0], 0, 4, 5)
    assert str(a) == "+XZZXI" and repr(a) == 'PauliOperator("+XZZXI")'
    assert P("Y").phase == 1 and str(P("Y")) == "+Y"
    assert str(P.from_xz([1], [1])) == "-iY" and P.from_xz([1], [1]).phase == 0
    assert P.hermitian([1], [1]) == P("Y") and str(P.hermitian([1], [1], negative=True)) == "-Y"
    assert str(P("\u3000-i\u00a0xz\u2003")) == "-iXZ" and str(P("\t\nYY\x1f")) == "+YY"
    assert str(P(" -i xz ")) == "-iXZ" and str(P("iX")) == "+iX" and P("Xi") == P("XI")
    assert P("").is_identity() and P("+").is_identity() and str(P("")) == "+" and not P("-").is_identity()
    assert P.identity(1024).qubits == 1024
    assert str(P("X") * P("Z")) == "-iY" and (P("Z") * P("X")).phase == 2
    assert P("XX").commutes_with(P("ZZ")) and P("XX").symplectic_product(P("ZZ")) == 0
    assert P("Y").inverse() == P("Y") and str(P("iX").inverse()) == "-iX" and str(P("X").negate()) == "-X"
    assert P("+Y").is_hermitian() and P("-XZ").is_hermitian() and not P("+iX").is_hermitian()
    assert P.from_xz([1], [0], phase=5).phase == 1 and P.from_xz([1], [0], 4) == P.from_xz([1], [0], 0)
    assert P.from_xz([0, 1, True], [0, 0, 0]).x_bits == [0, 1, 1]
    assert len({P("XY"), P.hermitian([1, 1], [0, 1]), P("+XY")}) == 1
    assert not (P("X") == "X") and P("X") != "X"


def siphash13(data):
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask
    v0, v1, v2, v3 = 0x736f6d6570736575, 0x646f72616e646f6d, 0x6c7967656e657261, 0x7465646279746573

    def rnd(v0, v1, v2, v3):
        v0 = (v0 + v1) & mask; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & mask; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & mask; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & mask; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)
        return v0, v1, v2, v3
    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m
        v0, v1, v2, v3 = rnd(v0, v1, v2, v3)
        v0 ^= m
    b = (len(data) & 0xff) << 56 | int.from_bytes(data[len(data) - tail:], "little")
    v3 ^= b
    v0, v1, v2, v3 = rnd(v0, v1, v2, v3)
    v0 ^= b
    v2 ^= 0xff
    for _ in range(3):
        v0, v1, v2, v3 = rnd(v0, v1, v2, v3)
    return v0 ^ v1 ^ v2 ^ v3


def test_hash_is_siphash_of_the_byte_stream():
    rng = random.Random(3)
    for n in (0, 1, 5, 13):
        p = random_pauli(rng, n)
        data = struct.pack("<QQ", n, n) + bytes(p.x_bits) + struct.pack("<Q", n) + bytes(p.z_bits) + bytes([p.phase])
        h = struct.unpack("<q", struct.pack("<Q", siphash13(data)))[0]
        assert hash(p) == (-2 if h == -1 else h)


PAULI_ERRORS = [
    (lambda: P("X Z"), "E-STAB-010", "malformed Pauli operator: ' ' is not a Pauli letter; expected one of I, X, Y, Z"),
    (lambda: P("xq"), "E-STAB-010", "'Q' is not a Pauli letter"),
    (lambda: P("X" * 1025), "E-STAB-009", "1025 qubits exceeds this module's limit of 1024"),
    (lambda: P.identity(1025), "E-STAB-009", None),
    (lambda: P("X") * P("XX"), "E-STAB-003",
     "Pauli operators are on 1 and 2 qubits; counts are not padded with identities automatically"),
    (lambda: P("X").commutes_with(P("XX")), "E-STAB-003", None),
    (lambda: P.from_xz([1, 0], [0]), "E-STAB-002", None),
    (lambda: P.from_symplectic([1, 0, 1]), "E-STAB-002",
     "build a Pauli operator needs a symplectic vector of even length 2n, but got length 3"),
]


@pytest.mark.parametrize("call,code,message", PAULI_ERRORS)
def test_pauli_errors(call, code, message):
    with pytest.raises(t.StabilizerError) as info:
        call()
    assert info.value.code == code and info.value.remediation
    if message:
        assert message in str(info.value)


def test_argument_errors():
    with pytest.raises(ValueError, match="^symplectic vectors are over GF\\(2\\): every entry must be 0 or 1, got 2$"):
        P.from_xz([2], [0])
    with pytest.raises(ValueError, match="got -1$"):
        t.symplectic_form([0, 1], [-1, 0])
    with pytest.raises(TypeError, match="^argument 'x': "):
        P.from_xz("0101", [0])
    with pytest.raises(TypeError):
        P.from_xz([0.0], [0])
    with pytest.raises(OverflowError):
        P.from_xz([1], [0], phase=-1)
    with pytest.raises(TypeError):
        P.hermitian([1], [1], negative=1)
    with pytest.raises(TypeError):
        P(5)
    with pytest.raises(TypeError, match="argument 'other'"):
        P("X").commutes_with("Z")
    with pytest.raises(TypeError):
        P("X") * 2
    with pytest.raises(TypeError):
        P("X") < P("Z")  # noqa: B015


# ---- symplectic algebra

def form(u, v):
    n = len(u) // 2
    return sum(u[i] * v[n + i] + u[n + i] * v[i] for i in range(n)) % 2


def rank2(rows):
    rows = [int("".join(map(str, r)), 2) for r in rows if any(r)]
    basis = []
    for r in rows:
        for b in basis:
            r = min(r, r ^ b)
        if r:
            basis.append(r)
    return len(basis)


def test_symplectic_functions_checked_with_the_form():
    rng = random.Random(11)
    for n in (1, 2, 4, 6):
        for m in (0, 1, 3, 5, 9):
            vs = [[rng.randrange(2) for _ in range(2 * n)] for _ in range(m)]
            r = rank2(vs)
            comp = t.symplectic_complement(vs, n)
            assert all(form(v, w) == 0 for v in vs for w in comp)
            assert rank2(comp) == len(comp) == 2 * n - r
            pairs, radical = t.symplectic_gram_schmidt(vs, n)
            basis = [x for p in pairs for x in p] + radical
            assert 2 * len(pairs) + len(radical) == r == rank2(basis) == rank2(basis + vs)
            for i, (u, v) in enumerate(pairs):
                assert t.symplectic_form(u, v) == form(u, v) == 1
                for j, (u2, v2) in enumerate(pairs):
                    if i != j:
                        assert form(u, u2) == form(v, v2) == form(u, v2) == 0
            assert all(form(rv, w) == 0 for rv in radical for w in basis)
    assert t.symplectic_complement([], 2) == [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
    assert t.symplectic_complement([[]], 0) == [] and t.symplectic_complement([], 0) == []
    comp = t.symplectic_complement([[1, 0, 0, 0]], 2)
    assert len(comp) == 3 and all(w[2] == 0 for w in comp)
    pairs, radical = t.symplectic_gram_schmidt([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0]], 2)
    assert len(pairs) == 1 and len(radical) == 1
    assert t.symplectic_form([1, 0], [0, 1]) == 1 and t.symplectic_form([], []) == 0
    omega = t.symplectic_gram_matrix(1)
    assert omega.to_list() == [[0, 1], [1, 0]] and t.is_symplectic(t.symplectic_gram_matrix(3))
    f3 = t.FiniteField(3)
    assert t.is_symplectic(t.GfMatrix(f3, [[0, 1], [2, 0]])) and not t.is_symplectic(t.GfMatrix(f3, [[1, 1], [0, 2]]))
    assert t.is_symplectic(t.GfMatrix(t.FiniteField(2), [[0, 1], [1, 0]]))
    assert not t.is_symplectic(t.GfMatrix(f3, [[0, 1], [1, 0]]))


SYMPLECTIC_ERRORS = [
    (lambda: t.symplectic_form([1, 0, 1], [0, 1, 0]), "E-STAB-002", None),
    (lambda: t.symplectic_form([1, 0], [1, 0, 0, 0]), "E-STAB-002",
     "symplectic form needs two vectors of the same even length 2n, but got lengths 2 and 4"),
    (lambda: t.symplectic_gram_matrix(1025), "E-STAB-009", None),
    (lambda: t.is_symplectic(t.GfMatrix(t.FiniteField(2), [[0] * 3] * 3)), "E-STAB-002", "got 3x3"),
    (lambda: t.symplectic_complement([[1, 0, 0]], 2), "E-STAB-002",
     "symplectic complement needs vectors of length 2n = 4, but got a vector of length 3"),
    (lambda: t.symplectic_gram_schmidt([[1, 0, 0]], 2), "E-STAB-002",
     "symplectic Gram–Schmidt needs vectors of length 2n = 4, but got a vector of length 3"),
    (lambda: t.symplectic_complement([], 1025), "E-STAB-009", None),
    (lambda: MatrixGroup.general_linear(t.FiniteField(2), 0), "E-STAB-002",
     "build a linear group needs n ≥ 1, but got n = 0"),
    (lambda: MatrixGroup.symplectic(t.FiniteField(2), 0), "E-STAB-002",
     "build a symplectic group needs n ≥ 1, giving 2n × 2n matrices, but got n = 0"),
    (lambda: MatrixGroup.general_linear(t.FiniteField(2), 5).elements(), "E-STAB-011",
     "listing this group would filter 33554432 candidate matrices, past the cap of 1048576"),
    (lambda: MatrixGroup.general_linear(t.FiniteField(2), 2).contains(t.GfMatrix(t.FiniteField(3), [[1, 0], [0, 1]])),
     "E-STAB-012", "operands live over different fields: GF(2) and GF(3)"),
    (lambda: MatrixGroup.general_linear(t.FiniteField(2), 2).contains(t.GfMatrix(t.FiniteField(2), [[1, 0, 0]] * 2)),
     "E-STAB-002", "matrix-group membership needs a 2x2 matrix, but got 2x3"),
    (lambda: MatrixGroup.general_linear(t.FiniteField(31), 2).permutation_action(), "E-STAB-013", "960"),
]


@pytest.mark.parametrize("call,code,message", SYMPLECTIC_ERRORS)
def test_symplectic_and_group_errors(call, code, message):
    with pytest.raises(t.StabilizerError) as info:
        call()
    assert info.value.code == code
    if message:
        assert message in str(info.value)


# ---- GL, SL, Sp

def det_mod(m, p):
    if len(m) == 1:
        return m[0][0] % p
    return sum((-1) ** j * m[0][j] * det_mod([row[:j] + row[j + 1:] for row in m[1:]], p) for j in range(len(m))) % p


def omega(n, p):
    w = [[0] * (2 * n) for _ in range(2 * n)]
    for i in range(n):
        w[i][n + i], w[n + i][i] = 1, p - 1
    return w


def brute_force_members(kind, p, d):
    """Every d × d matrix over GF(p) in the order of itertools.product over its row-major
    entries, kept when it is in the group: det ≠ 0 (GL), det = 1 (SL), or mᵀ·Ω·m = Ω (Sp), the
    last tested for all p^(d²) matrices at once with numpy."""
    if kind == "Sp":
        flat = np.array(list(itertools.product(range(p), repeat=d * d)), dtype=np.int64).reshape(-1, d, d)
        w = np.array(omega(d // 2, p), dtype=np.int64)
        ok = ((flat.transpose(0, 2, 1) @ w @ flat) % p == w).all(axis=(1, 2))
        return [m.tolist() for m in flat[ok]]
    out = []
    for flat in itertools.product(range(p), repeat=d * d):
        m = [list(flat[i * d:(i + 1) * d]) for i in range(d)]
        if (det_mod(m, p) != 0) if kind == "GL" else (det_mod(m, p) == 1):
            out.append(m)
    return out


GROUPS = [("GL", 2, 2), ("GL", 3, 2), ("SL", 3, 2), ("GL", 2, 3), ("Sp", 3, 2), ("Sp", 2, 4), ("SL", 5, 2)]


@pytest.mark.parametrize("kind,p,d", GROUPS)
def test_groups_against_brute_force(kind, p, d):
    f = t.FiniteField(p)
    make = {"GL": MatrixGroup.general_linear, "SL": MatrixGroup.special_linear, "Sp": MatrixGroup.symplectic}[kind]
    g = make(f, d // 2 if kind == "Sp" else d)
    assert g.kind == kind and g.degree == d and g.field == f
    members = brute_force_members(kind, p, d)
    listed = [m.to_list() for m in g.elements()]
    # The listing order is by the index sum of entry_s · q^s over row-major slots s.
    key = lambda m: sum(v * p ** s for s, v in enumerate(x for row in m for x in row))  # noqa: E731
    assert listed == sorted(members, key=key)
    assert g.order == len(members)
    for m in members[:20]:
        assert g.contains(t.GfMatrix(f, m))
    action = g.permutation_action()
    assert action.order() == len(members) and action.degree == p ** d - 1
    name = f"{kind}({d}, {p})"
    assert repr(g) == f"MatrixGroup({name})" == str(g)


def test_group_orders_in_closed_form():
    f2, f3, f16 = t.FiniteField(2), t.FiniteField(3), t.FiniteField(2, 4)
    assert MatrixGroup.general_linear(f3, 2).order == 48 and MatrixGroup.special_linear(f3, 2).order == 24
    assert MatrixGroup.symplectic(f3, 1).order == 24 and MatrixGroup.symplectic(f2, 2).order == 720
    assert MatrixGroup.general_linear(f16, 3).order == (16 ** 3 - 1) * (16 ** 3 - 16) * (16 ** 3 - 256)
    big = MatrixGroup.symplectic(t.FiniteField(7), 30)
    expect = 7 ** 900
    for i in range(1, 31):
        expect *= 7 ** (2 * i) - 1
    assert big.order == expect and big.degree == 60
    # An order of about 10^12 bits is refused instead of exhausting memory.
    with pytest.raises(t.BudgetExceededError):
        MatrixGroup.general_linear(f2, 10 ** 6).order
    with pytest.raises(t.BudgetExceededError):
        MatrixGroup.symplectic(f16, 2 ** 62).order
    sl3 = MatrixGroup.special_linear(f3, 2)
    assert sl3.contains(t.GfMatrix(f3, [[2, 0], [0, 2]])) and not sl3.contains(t.GfMatrix(f3, [[2, 0], [0, 1]]))
    assert len(MatrixGroup.general_linear(f2, 3).elements()) == 168


def test_listing_stops_on_budget_and_cancellation():
    g = MatrixGroup.general_linear(t.FiniteField(2), 4)  # 65536 candidates
    t.push_budget(max_steps=5)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            g.elements()
        assert info.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()
    other = threading.Thread(target=t.request_cancel)
    other.start()
    other.join()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            g.permutation_action()
        assert info.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()
    assert len(g.elements()) == 20160


# ---- stabilizer and CSS codes

def sym(p):
    return p.x_bits + p.z_bits


def brute_distance(gens, n, max_weight):
    """The least weight of a Pauli operator that commutes with every generator and whose (x | z)
    vector lies outside their span, by listing operators in order of weight."""
    rows = [sym(g) for g in gens]
    r = rank2(rows)
    for w in range(1, max_weight + 1):
        for support in itertools.combinations(range(n), w):
            for letters in itertools.product((1, 2, 3), repeat=w):
                v = [0] * (2 * n)
                for q, l in zip(support, letters):
                    v[q] = l & 1
                    v[n + q] = l >> 1
                if all(form(v, g) == 0 for g in rows) and rank2(rows + [v]) > r:
                    return w
    return None


def toric_checks(L):
    """Edges e = (i, j, dir) of an L x L torus; vertex (star) X checks and plaquette Z checks."""
    def edge(i, j, d):
        return 2 * ((i % L) * L + (j % L)) + d
    n = 2 * L * L
    stars, plaqs = [], []
    for i in range(L):
        for j in range(L):
            s = [0] * n
            for e in (edge(i, j, 0), edge(i, j, 1), edge(i - 1, j, 0), edge(i, j - 1, 1)):
                s[e] = 1
            stars.append(s)
            p = [0] * n
            for e in (edge(i, j, 0), edge(i, j, 1), edge(i + 1, j, 1), edge(i, j + 1, 0)):
                p[e] = 1
            plaqs.append(p)
    return stars, plaqs


HAMMING_H = [[1, 0, 1, 0, 1, 0, 1], [0, 1, 1, 0, 0, 1, 1], [0, 0, 0, 1, 1, 1, 1]]
SHOR = ["ZZIIIIIII", "IZZIIIIII", "IIIZZIIII", "IIIIZZIII", "IIIIIIZZI", "IIIIIIIZZ", "XXXXXXIII", "IIIXXXXXX"]

CODES = [
    ("five", [P(s) for s in ["XZZXI", "IXZZX", "XIXZZ", "ZXIXZ"]], 5, 1, 3),
    ("four", [P("XXXX"), P("ZZZZ")], 4, 2, 2),
    ("shor", [P(s) for s in SHOR], 9, 1, 3),
    ("steane", [P.from_xz(r, [0] * 7) for r in HAMMING_H] + [P.from_xz([0] * 7, r) for r in HAMMING_H], 7, 1, 3),
    ("toric2", None, 8, 2, 2),
    ("toric3", None, 18, 2, 3),
]


def code_generators(name, gens, n):
    if gens is not None:
        return gens
    L = {8: 2, 18: 3}[n]
    stars, plaqs = toric_checks(L)
    return [P.from_xz(s, [0] * n) for s in stars] + [P.from_xz([0] * n, p) for p in plaqs]


@pytest.mark.parametrize("name,gens,n,k,d", CODES, ids=[c[0] for c in CODES])
def test_stabilizer_codes(name, gens, n, k, d):
    gens = code_generators(name, gens, n)
    code = t.StabilizerCode(gens)
    assert (code.n, code.k) == (n, k) and repr(code) == f"StabilizerCode([[{n}, {k}]])"
    lx, lz = code.logical_x, code.logical_z
    assert len(lx) == len(lz) == k
    for i in range(k):
        assert lx[i].is_hermitian() and str(lx[i])[0] == "+"
        for g in gens:
            assert lx[i].commutes_with(g) and lz[i].commutes_with(g)
            assert form(sym(lx[i]), sym(g)) == 0
        for j in range(k):
            assert form(sym(lx[i]), sym(lz[j])) == (1 if i == j else 0)
            if i != j:
                assert form(sym(lx[i]), sym(lx[j])) == form(sym(lz[i]), sym(lz[j])) == 0
        assert code.is_logical_error(lx[i]) and code.is_logical_error(lz[i].negate())
    for g in gens:
        assert not code.is_logical_error(g) and not code.is_logical_error(g.negate())
        assert code.stabilizer.contains(g) and not code.stabilizer.contains(g.negate())
    dist = code.minimum_distance(cap=max(22, n + k))
    assert dist == code.minimum_distance(cap=64 - 1) and dist.exact and dist.value == d
    assert brute_distance(gens, n, d) == d
    ub = code.distance_upper_bound()
    assert not ub.exact and ub.value >= d
    assert code.syndrome(P.identity(n)) == [0] * len(gens)
    flip = P.from_xz([1] + [0] * (n - 1), [0] * n)
    assert code.syndrome(flip) == [form(sym(g), sym(flip)) for g in gens]


@pytest.mark.parametrize("L", [2, 3, 4])
def test_toric_css_codes(L):
    stars, plaqs = toric_checks(L)
    f2 = t.FiniteField(2)
    code = t.CssCode(t.GfMatrix(f2, stars), t.GfMatrix(f2, plaqs))
    n = 2 * L * L
    assert (code.n, code.k, code.x_rank, code.z_rank) == (n, 2, L * L - 1, L * L - 1)
    if L < 4:
        assert code.minimum_distance() == t.StabilizerCode(code.stabilizer_generators()).minimum_distance()
    assert code.minimum_distance().value == L and code.distance_upper_bound().value >= L
    xs, zs = code.logical_x_bits, code.logical_z_bits
    for i in range(2):
        assert all(sum(a * b for a, b in zip(xs[i], p)) % 2 == 0 for p in plaqs)
        assert all(sum(a * b for a, b in zip(zs[i], s)) % 2 == 0 for s in stars)
        for j in range(2):
            assert sum(a * b for a, b in zip(xs[i], zs[j])) % 2 == (1 if i == j else 0)
    assert code.to_stabilizer_code().k == 2
    assert [str(p) for p in code.logical_x] == [str(P.from_xz(x, [0] * n)) for x in xs]
    assert len(code.stabilizer_generators()) == 2 * L * L
    assert repr(code) == f"CssCode([[{n}, 2]])"


def test_groups_codes_and_distances_edges():
    triv = t.StabilizerGroup([], qubits=3)
    assert triv.rank == 0 and triv.is_independent() and triv.contains(P("III")) and not triv.contains(P("-III"))
    assert triv.centralizes(P("XYZ"))
    g = t.StabilizerGroup([P("ZZI"), P("IZZ")])
    assert g.contains(P("ZIZ")) and not g.contains(P("-ZIZ"))
    assert g.syndrome(P("XII")) == [1, 0] and g.syndrome(P("IXI")) == [1, 1]
    assert repr(g) == "StabilizerGroup(qubits=3, generators=2, rank=2)"
    assert g.check_matrix().to_list() == [[0, 0, 0, 1, 1, 0], [0, 0, 0, 0, 1, 1]]
    assert [str(x) for x in g.generators] == ["+ZZI", "+IZZ"]
    dup = t.StabilizerGroup([P("ZZ"), P("ZZ")])
    assert dup.rank == 1 and not dup.is_independent()
    assert type(t.StabilizerCode([P("XXXX"), P("ZZZZ")]).minimum_distance()) is t.Distance
    five = t.StabilizerCode([P(s) for s in ["XZZXI", "IXZZX", "XIXZZ", "ZXIXZ"]])
    d = five.minimum_distance()
    assert repr(d) == "Distance(exact=3)" and str(d) == "3"
    ub = t.StabilizerCode([P("XXXX"), P("ZZZZ")]).distance_upper_bound()
    assert str(ub) == f"≤ {ub.value}" and repr(ub) == f"Distance(at_most={ub.value})"
    assert d != ub and not (d == 3)
    with pytest.raises(TypeError):
        hash(d)
    with pytest.raises(TypeError):
        d < d  # noqa: B015
    with pytest.raises(TypeError, match="No constructor defined"):
        t.Distance()
    # A repetition-like code with n + k = 23 needs an explicit cap.
    n = 12
    rep = t.StabilizerCode([P.from_xz([0] * n, [1 if j in (i, i + 1) else 0 for j in range(n)]) for i in range(n - 1)])
    assert rep.n + rep.k == 13
    big = t.StabilizerCode([P.from_xz([0] * 17, [1 if j in (i, i + 1) else 0 for j in range(17)]) for i in range(11)])
    assert big.n + big.k == 23
    with pytest.raises(t.StabilizerError) as info:
        big.minimum_distance()
    assert "an exhaustive distance search would enumerate 2^23 centralizer elements, past the cap of 2^22" in \
        str(info.value)
    assert big.minimum_distance(cap=23).value == 1
    # A search space of dimension 64 or more cannot be walked by a 64-bit counter: refused at any cap.
    wide = t.StabilizerCode([P("Z" * 40)])
    assert wide.n + wide.k == 79
    with pytest.raises(t.StabilizerError) as info:
        wide.minimum_distance(cap=1000)
    assert info.value.code == "E-STAB-008"
    assert "enumerate 2^79 centralizer elements, past the cap of 2^63" in str(info.value)
    assert wide.distance_upper_bound().value >= 1


STAB_CODE_ERRORS = [
    (lambda: t.StabilizerGroup([]), "E-STAB-002", None),
    (lambda: t.StabilizerGroup([P("X"), P("Z")]), "E-STAB-004", "generators 0 and 1 anticommute"),
    (lambda: t.StabilizerGroup([P("iZ")]), "E-STAB-010",
     "malformed Pauli operator: +iZ is not Hermitian (phase exponent 1); a stabilizer generator is an observable, "
     "so its phase must be ±1 on the Hermitian letters"),
    (lambda: t.StabilizerGroup([P("ZZ"), P("-ZZ")]), "E-STAB-006", "[0, 1]"),
    (lambda: t.StabilizerGroup([P("ZZ")], qubits=3), "E-STAB-003", None),
    (lambda: t.StabilizerGroup([], qubits=1025), "E-STAB-009", None),
    (lambda: t.StabilizerCode([P("XX"), P("ZZ")]).minimum_distance(), "E-STAB-007",
     "this [[2, 0]] code has no logical qubits, so it has no minimum distance: N(S) \\ S is empty"),
    (lambda: t.StabilizerCode([P("XX"), P("ZZ")]).distance_upper_bound(), "E-STAB-007", None),
    (lambda: t.StabilizerCode([P("XXXX")]).is_logical_error(P("X")), "E-STAB-003", None),
    (lambda: t.CssCode(t.GfMatrix(t.FiniteField(2), [[1, 1]]), t.GfMatrix(t.FiniteField(2), [[1, 0]])), "E-STAB-005",
     "the CSS condition H_X · H_Zᵀ = 0 fails at entry (0, 0): the X-type stabilizer from row 0 of H_X anticommutes "
     "with the Z-type stabilizer from row 0 of H_Z"),
    (lambda: t.CssCode(t.GfMatrix(t.FiniteField(2), [[1, 1, 0]]), t.GfMatrix(t.FiniteField(2), [[1, 1, 0, 0]])),
     "E-STAB-002", "build a CSS code needs H_Z with 3 columns, matching H_X, but got 4 columns"),
    (lambda: t.CssCode(t.GfMatrix(t.FiniteField(3), [[1, 1]]), t.GfMatrix(t.FiniteField(2), [[1, 1]])), "E-STAB-001",
     "GF(3)"),
    (lambda: t.CssCode(t.GfMatrix(t.FiniteField(2), [[1, 1]]), t.GfMatrix(t.FiniteField(2), [[1, 1]]))
     .minimum_distance(), "E-STAB-007", "this [[2, 0]] code"),
]


@pytest.mark.parametrize("call,code,message", STAB_CODE_ERRORS)
def test_stabilizer_code_errors(call, code, message):
    with pytest.raises(t.StabilizerError) as info:
        call()
    assert info.value.code == code
    if message:
        assert message in str(info.value)


def test_distance_search_stops_on_cancellation():
    big = t.StabilizerCode([P.from_xz([0] * 20, [1 if j in (i, i + 1) else 0 for j in range(20)]) for i in range(6)])
    other = threading.Thread(target=t.request_cancel)
    other.start()
    other.join()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            big.minimum_distance(cap=40)
        assert info.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()
    with pytest.raises(TypeError, match="generators"):
        t.StabilizerCode(["XX"])
    with pytest.raises(TypeError, match="hx"):
        t.CssCode([[1]], [[1]])
