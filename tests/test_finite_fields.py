"""GF(p^k) and dense matrices over it: arithmetic against a reference computed here modulo the
field's own defining polynomial, linear algebra checked by multiplication, texts and errors."""
import random

import pytest

import budgets
import talvoro
from talvoro import FiniteField, FiniteFieldError, GfMatrix, GfRref


# ---------------------------------------------------------------- a reference GF(p^k)

def ref_mul(a, b, modulus, p):
    """a·b modulo the monic defining polynomial, coordinates ascending (k of them)."""
    k = len(modulus) - 1
    prod = [0] * (2 * k)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            prod[i + j] = (prod[i + j] + x * y) % p
    for d in range(2 * k - 1, k - 1, -1):
        c = prod[d]
        if c:
            for i in range(k + 1):
                prod[d - k + i] = (prod[d - k + i] - c * modulus[i]) % p
    return prod[:k]


def as_coords(e, k):
    return [e] if k == 1 else list(e)


def one_by_one(F, e):
    return GfMatrix(F, [[e]])


def product(F, a, b):
    return (one_by_one(F, a) @ one_by_one(F, b)).entry(0, 0)


@pytest.mark.parametrize("p,k", [(2, 3), (3, 2), (5, 2), (2, 4)])
def test_small_fields_multiply_and_invert_like_the_reference(p, k):
    F = FiniteField(p, k)
    modulus = F.defining_polynomial()
    assert modulus[-1] == 1 and len(modulus) == k + 1
    elements = []
    for n in range(p ** k):
        elements.append([(n // p ** i) % p for i in range(k)])
    for a in elements:
        for b in elements:
            assert product(F, a, b) == ref_mul(a, b, modulus, p)
            assert (one_by_one(F, a) + one_by_one(F, b)).entry(0, 0) == [(x + y) % p for x, y in zip(a, b)]
        if any(a):
            inv = one_by_one(F, a).inverse().entry(0, 0)
            assert ref_mul(a, inv, modulus, p) == [1] + [0] * (k - 1)
    assert one_by_one(F, [0] * k).rank() == 0


@pytest.mark.parametrize("p,k", [(2, 64), (18446744073709551557, 2), (18446744073709551557, 1), (65537, 3)])
def test_large_fields_against_the_reference(p, k):
    F = FiniteField(p, k)
    modulus = F.defining_polynomial() if k > 1 else [0, 1]
    rng = random.Random(p * 31 + k)
    for _ in range(20):
        a = [rng.randrange(p) for _ in range(k)]
        b = [rng.randrange(p) for _ in range(k)]
        got = product(F, a if k > 1 else a[0], b if k > 1 else b[0])
        expected = ref_mul(a, b, modulus, p) if k > 1 else [(a[0] * b[0]) % p]
        assert as_coords(got, k) == expected


@pytest.mark.parametrize("p,k", [(2, 8), (3, 5), (7, 3), (2, 64)])
def test_frobenius_fixes_every_element_after_k_steps(p, k):
    # x -> x^p is an automorphism of order k: x^(p^k) = x, and x^p ≠ x off the prime field.
    F = FiniteField(p, k)
    rng = random.Random(k)
    x = [rng.randrange(p) for _ in range(k)]
    x[1] = 1  # not in the prime field

    def power(m, e):
        result, base = GfMatrix.identity(F, 1), m
        while e:
            if e & 1:
                result = result @ base
            base = base @ base
            e >>= 1
        return result

    m = one_by_one(F, x)
    frob = power(m, p)
    assert frob != m
    it = m
    for _ in range(k):
        it = power(it, p)
    assert it == m


def test_default_moduli_are_the_conway_polynomials():
    assert FiniteField(2, 8).defining_polynomial() == [1, 0, 1, 1, 1, 0, 0, 0, 1]
    assert FiniteField(3, 2).defining_polynomial() == [2, 2, 1]
    assert FiniteField(5, 3).defining_polynomial() == [3, 3, 0, 1]


# ---------------------------------------------------------------- the class FiniteField

def test_field_texts_hashes_and_equality():
    F = FiniteField(7)
    assert F == FiniteField(7, 1) and hash(F) == 1000010
    assert (str(F), repr(F), F.order, F.generator(), F.defining_polynomial()) == ("GF(7)", "GF(7)", 7, None, [])
    G = FiniteField.with_defining_polynomial(2, [1, 1, 0, 1])
    assert (str(G), repr(G), G.degree, G.is_prime_field) == ("GF(2^3)", "GF(2^3) [x^3 + x + 1]", 3, False)
    assert G.generator() == [0, 1, 0]
    assert G == FiniteField(2, 3) and hash(G) == hash(FiniteField(2, 3))
    H = FiniteField.with_defining_polynomial(2, [1, 0, 1, 1])
    assert H != G and str(H) == str(G)
    assert FiniteField.with_defining_polynomial(5, [3, 1]) == FiniteField(5)
    assert FiniteField(2, 64).order == 2 ** 64 and FiniteField(5, 64).order is None
    assert (F == 7, F != 7) == (False, True)
    with pytest.raises(TypeError):
        F < FiniteField(11)
    assert FiniteField("7") == F and FiniteField(" +0007 ") == F
    assert G.render([1, 0, 1]) == "a^2 + 1" and G.render([0, 0, 0]) == "0" and F.render(-1) == "6"
    assert FiniteField.__module__ == "talvoro"
    with pytest.raises(TypeError):
        class Sub(FiniteField):  # noqa: F841 - the class is not subclassable
            pass


@pytest.mark.parametrize("call,code,text", [
    (lambda: FiniteField(2 ** 64 + 13), "E-GFQ-002", "characteristic 18446744073709551629 does not fit"),
    (lambda: FiniteField(-7), "E-GFQ-001", "-7 is not prime"),
    (lambda: FiniteField(1), "E-GFQ-001", "1 is not prime"),
    (lambda: FiniteField(7.0), "E-GFQ-001", "7.0 is not prime"),
    (lambda: FiniteField(4, 0), "E-GFQ-001", "4 is not prime"),
    (lambda: FiniteField(7, 65), "E-GFQ-003", "extension degree 65 is outside 1..=64"),
    (lambda: FiniteField(7, 0), "E-GFQ-003", "extension degree 0 is outside 1..=64"),
    (lambda: FiniteField.with_defining_polynomial(2, [1, 0, 1]), "E-GFQ-004", "x^2 + 1 is reducible over GF(2)"),
    (lambda: FiniteField.with_defining_polynomial(3, [1, 2, 2]), "E-GFQ-004", "leading coefficient is 2, not 1"),
    (lambda: FiniteField.with_defining_polynomial(5, [5, 10]), "E-GFQ-004", "degree -1 after reduction mod 5"),
    (lambda: FiniteField.with_defining_polynomial(5, []), "E-GFQ-004", "degree -1 after reduction mod 5"),
    (lambda: FiniteField(2, 3).render([1, 2, 3, 4]), "E-GFQ-005", "element has 4 coefficients"),
])
def test_field_refusals(call, code, text):
    with pytest.raises(FiniteFieldError) as info:
        call()
    assert info.value.code == code
    assert text in str(info.value)
    assert "\nRemediation: " in str(info.value) and info.value.remediation


def test_argument_conversions():
    with pytest.raises(OverflowError):
        FiniteField(7, -1)
    with pytest.raises(OverflowError):
        FiniteField.with_defining_polynomial(2, [1, -1])
    with pytest.raises(TypeError, match="argument 'coeffs'"):
        FiniteField.with_defining_polynomial(2, "101")
    F7, F8 = FiniteField(7), FiniteField(2, 3)
    assert GfMatrix(F7, [[-1, 700, True]]).to_list() == [[6, 0, 1]]
    assert GfMatrix(F8, [[[], 1, [1, 0, 1]]]).to_list() == [[[0, 0, 0], [1, 0, 0], [1, 0, 1]]]
    with pytest.raises(OverflowError, match="too large to reduce into GF"):
        GfMatrix(F7, [[2 ** 200]])
    for bad in ([2 ** 200], "3", 1.5):
        with pytest.raises(TypeError, match="a GF\\(q\\) element must be an int"):
            GfMatrix(F8, [[bad]])
    with pytest.raises(FiniteFieldError, match="E-GFQ-005"):
        GfMatrix(F8, [[[1, 0, 1, 0]]])


# ---------------------------------------------------------------- matrices

def random_matrix(F, rows, cols, rng):
    p, k = F.characteristic, F.degree
    def element():
        return rng.randrange(p) if k == 1 else [rng.randrange(p) for _ in range(k)]
    return GfMatrix(F, [[element() for _ in range(cols)] for _ in range(rows)])


def brute_force_rank(rows, p):
    rows = [list(r) for r in rows]
    rank, col = 0, 0
    ncols = len(rows[0]) if rows else 0
    while rank < len(rows) and col < ncols:
        pivot = next((i for i in range(rank, len(rows)) if rows[i][col] % p), None)
        if pivot is None:
            col += 1
            continue
        rows[rank], rows[pivot] = rows[pivot], rows[rank]
        inv = pow(rows[rank][col], -1, p)
        rows[rank] = [(x * inv) % p for x in rows[rank]]
        for i in range(len(rows)):
            if i != rank and rows[i][col]:
                c = rows[i][col]
                rows[i] = [(x - c * y) % p for x, y in zip(rows[i], rows[rank])]
        rank += 1
        col += 1
    return rank


@pytest.mark.parametrize("p,k", [(2, 1), (65537, 1), (2 ** 61 - 1, 1), (3, 2), (2, 8)])
def test_linear_algebra_checked_by_multiplication(p, k):
    F = FiniteField(p, k)
    rng = random.Random(p + k)
    for rows, cols in [(5, 5), (4, 7), (7, 3), (1, 1), (6, 6)]:
        A = random_matrix(F, rows, cols, rng)
        r = A.rref()
        assert isinstance(r, GfRref) and r.matrix is r.matrix
        assert r.transform @ A == r.matrix
        assert r.transform.rank() == rows
        assert r.rank == A.rank() == len(r.pivots())
        if k == 1:
            assert A.rank() == brute_force_rank(A.to_list(), p)
        N = A.nullspace()
        assert N.shape() == (cols, cols - A.rank())
        assert (A @ N).is_zero() and N.rank() == N.ncols
        X = random_matrix(F, cols, 2, rng)
        B = A @ X
        assert A @ A.solve(B) == B
        if rows == cols:
            cp = A.charpoly()
            assert cp[-1] == (1 if k == 1 else [1] + [0] * (k - 1))
            # Cayley–Hamilton: Σ c_i A^i = 0.
            acc, power = GfMatrix.zeros(F, rows, rows), GfMatrix.identity(F, rows)
            for c in cp:
                acc = acc + power.scalar_mul(c)
                power = power @ A
            assert acc.is_zero()
            # det(A) = (−1)^n·c_0 of det(x·I − A).
            c0 = GfMatrix(F, [[cp[0]]])
            assert GfMatrix(F, [[A.determinant()]]) == (c0 if rows % 2 == 0 else -c0)
            zero = 0 if k == 1 else [0] * k
            if A.determinant() != zero:
                assert A @ A.inverse() == GfMatrix.identity(F, rows)
            else:
                with pytest.raises(FiniteFieldError, match="E-GFQ-009"):
                    A.inverse()


def test_matrix_texts_shapes_and_refusals():
    F = FiniteField(7)
    a = GfMatrix(F, [[1, 0, 1], [0, 1, 1]])
    assert repr(a) == "GfMatrix(2x3 over GF(7))"
    assert str(a) == "GfMatrix 2x3 over GF(7)\n  [1, 0, 1]\n  [0, 1, 1]\n"
    assert repr(a.rref()) == "GfRref(rank=2, pivots=[0, 1], shape=(2, 3))"
    G = FiniteField.with_defining_polynomial(2, [1, 1, 1])
    assert str(GfMatrix(G, [[1, [0, 1]], [0, [1, 1]]])) == "GfMatrix 2x2 over GF(2^2)\n  [1, a]\n  [0, a + 1]\n"
    assert GfMatrix(F, []).shape() == (0, 0)
    assert str(GfMatrix.zeros(F, 0, 5)) == "GfMatrix 0x5 over GF(7)\n"
    with pytest.raises(FiniteFieldError, match="cannot fill a 2x2 matrix with a 2x3 matrix"):
        GfMatrix(F, [[1, 2], [3, 4, 5]])
    with pytest.raises(TypeError, match="row 1 is not a sequence of entries"):
        GfMatrix(F, [[1, 2], "ab"])
    with pytest.raises(TypeError, match="expects a sequence of rows"):
        GfMatrix(F, "abc")
    with pytest.raises(FiniteFieldError, match="index \\(2, 0\\) is outside a 2x3 matrix"):
        a.entry(2, 0)
    with pytest.raises(FiniteFieldError, match="cannot multiply a 2x3 matrix with a 2x3 matrix"):
        a.mul(a)
    with pytest.raises(FiniteFieldError, match="cannot fill a 2x2 matrix with a 3x1 matrix"):
        GfMatrix.from_flat(F, 2, 2, [1, 2, 3])
    with pytest.raises(TypeError, match="entries must be a sequence"):
        GfMatrix.from_flat(F, 2, 2, "1234")
    with pytest.raises(FiniteFieldError, match="operands live over different fields: GF\\(5\\) and GF\\(5\\^2\\)"):
        GfMatrix.identity(FiniteField(5), 1) + GfMatrix.identity(FiniteField(5, 2), 1)
    for bad in (lambda: a * a, lambda: a + 1, lambda: 1 + a, lambda: hash(a), lambda: a < a):
        with pytest.raises(TypeError):
            bad()
    assert (a == [[1, 0, 1]]) is False and a.mul(a.transpose()).shape() == (2, 2)
    b = a.__copy__()
    assert b == a
    b.set_entry(0, 0, 3)
    assert b != a and a.entry(0, 0) == 1 and b.field == F
    with pytest.raises(FiniteFieldError, match="E-GFQ-005"):
        GfMatrix.zeros(FiniteField(2, 3), 1, 1).set_entry(0, 0, [1, 1, 1, 1])
    with pytest.raises(FiniteFieldError, match="E-GFQ-010"):
        GfMatrix(FiniteField(2), [[1], [1]]).solve(GfMatrix(FiniteField(2), [[0], [1]]))
    with pytest.raises(TypeError):
        GfRref()
    # A parity-check matrix and its generator matrix.
    H = GfMatrix(FiniteField(2), [[1, 1, 0, 1, 1, 0, 0], [1, 0, 1, 1, 0, 1, 0], [0, 1, 1, 1, 0, 0, 1]])
    Gm = H.nullspace().transpose()
    assert (H @ Gm.transpose()).is_zero() and Gm.shape() == (4, 7)


def test_allocations_refused_by_size_or_by_the_budget():
    F = FiniteField(7)
    with pytest.raises(FiniteFieldError) as info:
        GfMatrix.zeros(F, 100000, 100000)
    assert info.value.code == "E-GFQ-012"
    talvoro.push_budget(max_bytes=1 << 16)
    try:
        with pytest.raises(talvoro.BudgetExceededError):
            GfMatrix.zeros(F, 1000, 1000)
    finally:
        talvoro.pop_budget()
    assert GfMatrix.zeros(F, 2, 2).is_zero()


# 1500×1500 over GF(1000003) from Python rows (2.25 million elements), and the eliminations and
# products of an 800×800 matrix over GF(2^61 − 1) and of a 300×300 one over GF(3^8): each is
# one FLINT call of tenths of a second to seconds, estimated against the wall time first.
@pytest.fixture(scope="module")
def large_gf():
    rng = random.Random(12)
    rows = [[rng.randrange(1000003) for _ in range(1500)] for _ in range(1500)]
    prime, ext = FiniteField(2**61 - 1), FiniteField(3, 8)
    a = GfMatrix.from_flat(prime, 800, 800, [rng.randrange(2**61 - 1) for _ in range(800 * 800)])
    b = GfMatrix.from_flat(ext, 300, 300, [[rng.randrange(3) for _ in range(8)] for _ in range(300 * 300)])
    return rows, {"prime": (a, GfMatrix.from_flat(prime, 800, 1, [1] * 800)),
                  "extension": (b, GfMatrix.from_flat(ext, 300, 1, [1] * 300))}


GF_OPERATIONS = {
    "rank": lambda m, v: m.rank(), "determinant": lambda m, v: m.determinant(), "inverse": lambda m, v: m.inverse(),
    "nullspace": lambda m, v: m.nullspace(), "rref": lambda m, v: m.rref(), "solve": lambda m, v: m.solve(v),
    "charpoly": lambda m, v: m.charpoly(), "mul": lambda m, v: m.mul(m),
}


@pytest.mark.serial
def test_building_from_python_rows_stops_at_the_wall_budget(large_gf):
    rows, _ = large_gf
    budgets.assert_stops(lambda: GfMatrix(FiniteField(1000003), rows).rank(), 100)


@pytest.mark.serial
@pytest.mark.parametrize("field", ["prime", "extension"])
@pytest.mark.parametrize("op", list(GF_OPERATIONS))
def test_large_eliminations_stop_at_the_budget(large_gf, field, op):
    m, v = large_gf[1][field]
    budgets.assert_stops(lambda: GF_OPERATIONS[op](m, v), 30)
    assert budgets.outcome_under(lambda: GF_OPERATIONS[op](m, v), max_steps=0).outcome == "E-BUDGET-002"


@pytest.mark.serial
@pytest.mark.parametrize("p, k, n", [(1000003, 1, 6000), (2, 2, 5000)])
def test_nullspace_of_a_wide_matrix_stops_within_the_bound(p, k, n):
    # The kernel of 3 rows in n columns is cheap to find, but it has n − 3 vectors of n entries:
    # writing them out is work in n², which stops at the budget like the elimination.
    field = FiniteField(p, k)
    rng = random.Random(3)
    entry = (lambda: rng.randrange(p)) if k == 1 else (lambda: [rng.randrange(p) for _ in range(k)])
    m = GfMatrix.from_flat(field, 3, n, [entry() for _ in range(3 * n)])
    budgets.assert_stops(m.nullspace, 30)


@pytest.mark.serial
def test_a_cancellation_during_an_elimination_replaces_its_result(large_gf):
    m, v = large_gf[1]["prime"]
    error = budgets.cancelled_from_another_thread(lambda: m.inverse(), 0.02)
    assert error is not None and error.code == "E-BUDGET-003"
    # Without a budget or a cancellation the same call answers: A·A⁻¹ = I.
    assert (m @ m.inverse()) == GfMatrix.identity(m.field, 800)


def test_a_matrix_being_read_without_the_lock_refuses_writes():
    import threading
    F = FiniteField(2 ** 61 - 1)
    A = random_matrix(F, 200, 200, random.Random(1))
    errors = []

    def writer():
        for _ in range(200):
            try:
                A.set_entry(0, 0, 1)
            except RuntimeError as e:
                errors.append(str(e))
    t = threading.Thread(target=writer)
    t.start()
    for _ in range(5):
        A.inverse()
    t.join()
    assert all(e == "Already borrowed" for e in errors)


def test_registration_adds_the_four_names_in_order():
    names = talvoro.__all__
    i = names.index("FiniteField")
    assert names[i:i + 4] == ["FiniteField", "GfMatrix", "GfRref", "FiniteFieldError"]
    assert talvoro.FiniteFieldError.__mro__[1].__name__ == "PyTalvoroError"
