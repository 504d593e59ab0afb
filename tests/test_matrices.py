"""The Matrix class: construction, operators, exact linear algebra, spectra, canonical forms,
the exponential, the side-condition registers and budget stops. Results are checked by
mathematics: products multiplied back in exact rationals, symbolic results evaluated at
rational points, eigenvalues substituted into the characteristic polynomial."""

import cmath
import itertools
import math
import random
import re
import threading
from fractions import Fraction

import mpmath
import pytest

import talvoro
import budgets
from stopwatch import Stopwatch
from talvoro import (
    BudgetExceededError,
    EigenError,
    LinearAlgebraError,
    Matrix,
    MatrixError,
    PoolError,
    evaluate,
)


@pytest.fixture
def pool():
    return talvoro.ExprPool()


@pytest.fixture
def syms(pool):
    return [pool.symbol(n) for n in ("a", "b", "c", "d")]


@pytest.fixture(autouse=True)
def no_budget_or_cancel():
    yield
    while talvoro.is_budget_active():
        talvoro.pop_budget()
    talvoro.clear_cancel()


def Q(e, bindings=None):
    """The exact value of an expression (Fraction) under rational bindings."""
    r = evaluate(e, bindings or {})
    assert r.status == "ok", (e, r.reason)
    return Fraction(r.value)


def C(e, bindings=None):
    r = evaluate(e, bindings or {}, mode="complex")
    assert r.status == "ok", (e, r.reason)
    return complex(r.value)


def grid(m, bindings=None):
    return [[Q(e, bindings) for e in row] for row in m.to_list()]


def cgrid(m, bindings=None):
    return [[C(e, bindings) for e in row] for row in m.to_list()]


def fmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def ident(n):
    return [[Fraction(int(i == j)) for j in range(n)] for i in range(n)]


def fdet(a):
    """Determinant by Gaussian elimination over Fractions, independent of the library."""
    a = [row[:] for row in a]
    n, d = len(a), Fraction(1)
    for k in range(n):
        p = next((r for r in range(k, n) if a[r][k] != 0), None)
        if p is None:
            return Fraction(0)
        if p != k:
            a[k], a[p] = a[p], a[k]
            d = -d
        d *= a[k][k]
        for r in range(k + 1, n):
            f = a[r][k] / a[k][k]
            for j in range(k, n):
                a[r][j] -= f * a[k][j]
    return d


def rational_matrix(pool, n, seed, den=9):
    rng = random.Random(seed)
    rows = [[pool.rational(rng.randint(-99, 99), rng.randint(1, den)) for _ in range(n)] for _ in range(n)]
    return Matrix(rows), [[Q(e) for e in r] for r in rows]


def close(a, b, tol=1e-9):
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


# ---------------------------------------------------------------- construction and access

def test_construction_refusals(pool, syms):
    a, b, c, d = syms
    other = talvoro.ExprPool().symbol("q")
    cases = [
        ([], ValueError, "^Matrix must have at least one row$"),
        ([[a], []], ValueError, r"^Matrix must have at least one column \(a row is empty\)$"),
        ([[1, 2], [3, 4]], TypeError, "^Matrix.from_rows could not determine an ExprPool: at least one entry"),
        ([[a, b], [c]], MatrixError, r"^\[E-MAT-001\] dimension mismatch: expected 2 columns, got 1\n"),
        ([[a, other]], PoolError, r"^\[E-POOL-001\] expressions belong to different ExprPool instances"),
        ("ab", TypeError, "rows"),
    ]
    for rows, exc, text in cases:
        for make in (Matrix, Matrix.from_rows):
            with pytest.raises(exc, match=text):
                make(rows)


def test_pool_is_found_in_a_later_row_and_numbers_join_it(pool, syms):
    a = syms[0]
    m = Matrix.from_rows([[1, 2.5], [3, a]])
    assert m.shape() == (2, 2) and (m.rows, m.cols) == (2, 2)
    assert repr(m) == "[[1, 2.5000000000000000], [3, a]]" == str(m)
    assert m.get(1, 1) == a and type(m.get(0, 0)) is talvoro.Expr
    assert [[str(e) for e in r] for r in m.to_list()] == [["1", "2.5000000000000000"], ["3", "a"]]


def test_get_and_trace_refusals(pool, syms):
    a, b, c, d = syms
    m = Matrix([[a, b], [c, d]])
    for args, text in (((2, 0), "(2, 0)"), ((-1, 0), "(-1, 0)"), ((0, 2**70), f"(0, {2**70})")):
        with pytest.raises(IndexError, match=r"^matrix index \%s out of range for a 2x2 matrix$" % text.replace(")", r"\)")):
            m.get(*args)
    assert m.trace() == pool.add([a, d])
    with pytest.raises(ValueError, match=r"^trace\(\) requires a square matrix$"):
        Matrix([[a, b, c]]).trace()


def test_operators_and_their_refusals(pool, syms):
    a, b, c, d = syms
    m = Matrix([[a, b], [c, d]])
    m3 = Matrix([[a, b, c], [d, a, b]])
    x = pool.symbol("x")
    # Products built three ways agree; scalars on either side.
    assert grid(m @ m, {a: 1, b: 2, c: 3, d: 4}) == [[7, 10], [15, 22]]
    assert (m * m).to_list() == (m @ m).to_list() == m.multiply(m).to_list()
    assert (2 * m).to_list() == (m * 2).to_list() == m.scalar_mul(2).to_list()
    assert [str(e) for e in (m * x).to_list()[0]] == [str(e) for e in (x * m).to_list()[0]]
    assert grid(m.hadamard(m), {a: 1, b: 2, c: 3, d: 4}) == [[1, 4], [9, 16]]
    assert grid(m - m, {a: 5, b: 6, c: 7, d: 8}) == [[0, 0], [0, 0]]
    assert repr((m - m).simplify()) == "[[0, 0], [0, 0]]"
    assert grid(m**0) == [[1, 0], [0, 1]] and (m**1).to_list() == m.to_list()
    assert grid(m**3, {a: 1, b: 1, c: 1, d: 0}) == [[3, 2], [2, 1]]
    refusals = [
        (lambda: m3 @ m3, MatrixError, r"^\[E-MAT-001\] dimension mismatch: cannot multiply 2×3 by 2×3\n"),
        (lambda: m3 * m3, MatrixError, "cannot multiply 2×3 by 2×3"),
        (lambda: m + Matrix([[a, b, c], [a, b, c], [a, b, c]]), MatrixError, "dimension mismatch: 2×2 vs 3×3"),
        (lambda: m3**2, MatrixError, r"^\[E-MAT-001\] dimension mismatch: cannot raise a non-square 2×3 matrix to a power\nRemediation: "),
        (lambda: m ** -1, TypeError, r"^matrix power requires a non-negative integer exponent \(matrix inverse"),
        (lambda: pow(m, 2, 3), TypeError, None),
        (lambda: m**2.0, TypeError, None),
        (lambda: m * "s", TypeError, None),
        (lambda: m @ 2, TypeError, None),
        (lambda: m + 1, TypeError, None),
        (lambda: m.scalar_mul("s"), TypeError, r"^scalar_mul expects a scalar \(Expr, DerivedResult, int, or float\)$"),
        (lambda: m.hadamard(m3), MatrixError, "cannot take Hadamard product of 2×2 and 2×3: shapes must match"),
    ]
    for f, exc, text in refusals:
        with pytest.raises(exc, match=text):
            f()
    q = talvoro.ExprPool().symbol("a")
    n = Matrix([[q, q], [q, q]])
    for f, label in ((lambda: m + n, "Matrix.__add__"), (lambda: m - n, "Matrix.__sub__"), (lambda: m @ n, "Matrix.__matmul__"),
                     (lambda: m.multiply(n), "Matrix.__matmul__"), (lambda: m.hadamard(n), "Matrix.hadamard")):
        with pytest.raises(PoolError, match=rf"^\[E-POOL-001\] {label}\(\): `other.pool` belongs to a different ExprPool than the receiver$"):
            f()
    with pytest.raises(PoolError, match="expressions belong to different ExprPool instances"):
        m * q


# ---------------------------------------------------------------- exact rational linear algebra

@pytest.mark.parametrize("n,seed", [(1, 1), (3, 2), (5, 3), (8, 4)])
def test_rational_inverse_det_lu_rref(pool, n, seed):
    m, g = rational_matrix(pool, n, seed)
    assert Q(m.det()) == fdet(g)
    inv = m.inverse()
    assert fmul(g, grid(inv)) == ident(n)
    assert talvoro.matrix_inverse_side_conditions() == []
    L, U, perm = m.lu()
    assert type(perm) is list and sorted(perm) == list(range(n))
    assert fmul(grid(L), grid(U)) == [g[p] for p in perm]
    assert all(grid(L)[i][j] == (1 if i == j else 0) for i in range(n) for j in range(i, n))
    assert grid(m.rref()) == ident(n) and m.rank() == n


def test_rank_deficient_spaces(pool):
    i = pool.integer
    m = Matrix([[i(1), 2, 3], [2, 4, 6], [1, 0, 1]])
    assert m.rank() == 2
    assert grid(m.rref()) == [[1, 0, 1], [0, 1, 1], [0, 0, 0]]
    ns = m.nullspace()
    assert len(ns) == 1 and fmul(grid(m), grid(ns[0])) == [[0], [0], [0]]
    assert [grid(c) for c in m.column_space()] == [[[1], [2], [1]], [[2], [4], [0]]]
    assert [grid(r) for r in m.row_space()] == [[[1, 0, 1]], [[0, 1, 1]]]
    with pytest.raises(MatrixError, match=r"^\[E-MAT-003\] matrix is singular"):
        Matrix([[i(1), 2], [2, 4]]).inverse()
    with pytest.raises(MatrixError, match=r"^\[E-MAT-002\] matrix is not square\n"):
        Matrix([[i(1), 2, 3]]).inverse()


def test_lu_pivots_on_the_largest_magnitude(pool):
    i = pool.integer
    L, U, perm = Matrix([[i(1), 2], [3, 4]]).lu()
    assert (grid(L), grid(U), perm) == ([[1, 0], [Fraction(1, 3), 1]], [[3, 4], [0, Fraction(2, 3)]], [1, 0])
    L, U, perm = Matrix([[i(0), 1], [0, 2]]).lu()
    assert (grid(L), grid(U), perm) == ([[1, 0], [0, 1]], [[0, 1], [0, 2]], [0, 1])


def test_qr_and_cholesky(pool):
    i = pool.integer
    q, r = Matrix([[i(3)], [4]]).qr()
    assert grid(r) == [[5]] and grid(q) == [[Fraction(3, 5)], [Fraction(4, 5)]]
    q, r = Matrix([[i(1), 2], [0, 0]]).qr()
    assert grid(r) == [[1, 2], [0, 0]] and grid(q) == [[1, 0], [0, 1]]
    m = Matrix([[i(4), 2, 2], [2, 3, 1], [2, 1, 6]])
    g = cgrid(m.cholesky())
    gg = [[sum(g[r][k] * g[c][k] for k in range(3)) for c in range(3)] for r in range(3)]
    assert all(close(gg[r][c].real, Q(m.get(r, c))) for r in range(3) for c in range(3))
    assert all(g[r][c] == 0 for r in range(3) for c in range(r + 1, 3))
    assert str(Matrix([[i(4), 2], [2, 3]]).cholesky()) == "[[2, 0], [1, sqrt(2)]]"
    for rows in ([[i(1), 2], [2, 1]], [[i(1), 2], [3, 4]]):
        with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-003\] matrix is not symmetric positive definite\n"):
            Matrix(rows).cholesky()


# ---------------------------------------------------------------- symbolic paths

POINTS = [{"a": Fraction(2), "b": Fraction(-3, 7), "c": Fraction(5, 4), "d": Fraction(11, 3)},
          {"a": Fraction(-1, 2), "b": Fraction(9), "c": Fraction(1, 3), "d": Fraction(2, 5)}]


def at(syms, point):
    return {s: point[str(s)] for s in syms}


def test_symbolic_inverse_and_its_side_condition(pool, syms):
    a, b, c, d = syms
    m = Matrix([[a, b], [c, d]])
    inv = m.inverse()
    conds = talvoro.matrix_inverse_side_conditions()
    assert len(conds) == 1 and conds[0].endswith(" ≠ 0")
    for pt in POINTS:
        assert fmul(grid(m, at(syms, pt)), grid(inv, at(syms, pt))) == ident(2)
    assert talvoro.matrix_inverse_side_conditions() == conds  # repeated reads agree
    with pytest.raises(MatrixError, match=r"^\[E-MAT-003\]"):
        Matrix([[a, b], [2 * a, 2 * b]]).inverse()
    assert talvoro.matrix_inverse_side_conditions() == []
    # A non-rational constant determinant is recorded; a rational one is not.
    Matrix([[talvoro.sqrt(pool.integer(2)), pool.integer(0)], [0, 1]]).inverse()
    assert talvoro.matrix_inverse_side_conditions() == ["sqrt(2) ≠ 0"]


def test_undecided_determinant_and_entry(pool):
    x = pool.symbol("x")
    u = talvoro.abs(x) - x  # zero at every positive sample, non-zero for x < 0
    zero, one = pool.integer(0), pool.integer(1)
    with pytest.raises(MatrixError) as e:
        Matrix([[u, zero], [zero, one]]).inverse()
    assert e.value.code == "E-MAT-004"
    assert str(e.value).startswith("[E-MAT-004] cannot decide whether the determinant `(abs(x) + (x * -1))` is zero")
    for call in (lambda m: m.rank(), lambda m: m.rref(), lambda m: m.lu(), lambda m: m.nullspace()):
        with pytest.raises(LinearAlgebraError) as e:
            call(Matrix([[u, x], [u, one]]))
        assert e.value.code == "E-LINALG-010" and "the entry `(abs(x) + (x * -1))`" in str(e.value)
        assert e.value.remediation.startswith("rewrite the entry into a form")
    # An undecided candidate above a provably non-zero one does not block the pivot.
    assert Matrix([[u, x], [pool.integer(3), one]]).rank() == 2


def _nested_trig_text(k):
    """The display of g_k, g_0 = x, g_k = sin(g_(k-1)) + cos(g_(k-1)), written lazily: it has
    about 2^k characters."""
    if k == 0:
        yield "x"
        return
    yield "(sin("
    yield from _nested_trig_text(k - 1)
    yield ") + cos("
    yield from _nested_trig_text(k - 1)
    yield "))"


@pytest.mark.parametrize("k", [3, 12, 40])
def test_an_undecided_entry_of_huge_text_is_named_by_its_beginning(pool, k):
    # g_k is 2k + 1 nodes in the pool but about 2^k characters of text: the message names the
    # entry by the beginning of its text, however long the whole would be.
    x = pool.symbol("x")
    g = x
    for _ in range(k):
        g = talvoro.sin(g) + talvoro.cos(g)
    entry = (talvoro.abs(x) - x) * g  # zero at every positive sample, non-zero for x < 0
    with pytest.raises(LinearAlgebraError) as e:
        Matrix([[entry, x], [entry, pool.integer(1)]]).rank()
    assert e.value.code == "E-LINALG-010"
    message = str(e.value)
    quoted = message.split("`")[1]
    u = "(abs(x) + (x * -1))"
    # The two orders in which the product may be written, as lazy streams of text.
    orders = [lambda: itertools.chain(["(", u, " * "], _nested_trig_text(k), [")"]),
              lambda: itertools.chain(["("], _nested_trig_text(k), [" * ", u, ")"])]
    if k < 8:
        assert quoted in ["".join(o()) for o in orders]
    else:
        head, _, tail = quoted.partition("…")
        assert len(message) < 2000 and 900 <= len(head) <= 1000
        assert head in ["".join(itertools.islice(itertools.chain.from_iterable(o()), len(head))) for o in orders]
        assert re.fullmatch(rf" \(cut after {len(head)} characters; the expression is \d+ levels deep\)", tail), tail


@pytest.mark.parametrize("n", [3, 4, 5])
def test_symbolic_det_and_inverse(pool, n):
    xs = [[pool.symbol(f"m{i}{j}") for j in range(n)] for i in range(n)]
    m = Matrix(xs)
    rng = random.Random(n)
    pt = {s: Fraction(rng.randint(-9, 9), rng.randint(1, 5)) for row in xs for s in row}
    g = [[pt[s] for s in row] for row in xs]
    assert Q(m.det(), pt) == fdet(g)
    if n <= 4:
        assert fmul(g, grid(m.inverse(), pt)) == ident(n)


def test_polynomial_matrix_inverse_uses_exact_minors(pool):
    x, y = pool.symbol("x"), pool.symbol("y")
    i = pool.integer
    rows = [[x, i(1), y, i(0)], [i(0), x / 2, i(1), y], [y, i(0), x, i(1)], [i(1), y, i(0), x + y]]
    m = Matrix(rows)
    inv = m.inverse()
    for pt in ({x: Fraction(3), y: Fraction(-2, 3)}, {x: Fraction(1, 7), y: Fraction(5)}):
        assert fmul(grid(m, pt), grid(inv, pt)) == ident(4)
        assert Q(m.det(), pt) == fdet(grid(m, pt))


def test_symbolic_lu_and_rref(pool, syms):
    a, b, c, d = syms
    m = Matrix([[a, b], [c, d]])
    L, U, perm = m.lu()
    assert perm == [0, 1]
    for pt in POINTS:
        assert fmul(grid(L, at(syms, pt)), grid(U, at(syms, pt))) == grid(m, at(syms, pt))
    assert grid(m.rref(), at(syms, POINTS[0])) == ident(2)


def test_qr_of_integer_matrices_stays_small_and_exact(pool):
    """Gram–Schmidt of integer 5×5 matrices (one of which once grew past 12 GB), rank-deficient ones
    included: A = Q·R, R upper triangular with a non-negative diagonal, the columns of Q orthonormal
    where R(j, j) ≠ 0; a budget stops a large one."""
    rng = random.Random(11)
    cases = [[[3, -3, -2, 3, -2], [-2, 3, -2, -1, -1], [-2, 1, 2, 2, -2], [-2, 2, -2, 0, -1], [-3, -1, 0, -2, -2]],
             [[1, 2, 3], [2, 4, 6], [1, 0, 1]]]
    cases += [[[rng.randint(-3, 3) for _ in range(5)] for _ in range(5)] for _ in range(6)]
    for rows in cases:
        n = len(rows)
        q, r = Matrix([[pool.integer(v) for v in row] for row in rows]).qr()
        qg, rg = cgrid(q), cgrid(r)
        for i in range(n):
            for j in range(n):
                assert close(sum(qg[i][k] * rg[k][j] for k in range(n)).real, rows[i][j]), rows
                if i > j:
                    assert rg[i][j] == 0
        for k in range(n):
            assert rg[k][k].real >= 0 and abs(rg[k][k].imag) < 1e-12
        full = [k for k in range(n) if abs(rg[k][k]) > 1e-9]
        for k in full:
            for l in full:
                assert close(sum(qg[i][k] * qg[i][l] for i in range(n)).real, 1.0 if k == l else 0.0)
    big = Matrix([[pool.integer(rng.randint(-9, 9)) for _ in range(60)] for _ in range(60)])
    talvoro.push_budget(max_steps=200)
    with pytest.raises(talvoro.BudgetExceededError):
        big.qr()


def test_cholesky_proves_pivots(pool):
    y, x = pool.symbol("y"), pool.symbol("x")
    zero = pool.integer(0)
    # The first pivot is 0: dividing by it would be wrong, so the matrix is refused.
    with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-003\]"):
        Matrix([[zero, zero], [zero, y]]).cholesky()
    with pytest.raises(LinearAlgebraError) as e:
        Matrix([[talvoro.abs(x) - x, zero], [zero, y]]).cholesky()
    assert e.value.code == "E-LINALG-010"
    a, b = pool.symbol("a"), pool.symbol("b")
    assert str(Matrix([[a, zero], [zero, b]]).cholesky()) == "[[sqrt(a), 0], [0, sqrt(b)]]"
    # sin² + cos² = 1 makes the matrix [[1, 1], [1, 1]], singular: its last pivot is 0 although
    # nothing divides by it. A diagonal entry below zero rules out positive definiteness
    # (A(i, i) = e_iᵀ·A·e_i) whatever x is.
    one = talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2
    big = pool.integer(10**300)
    for rows in ([[one, pool.integer(1)], [pool.integer(1), pool.integer(1)]], [[big, x], [x, -big]],
                 [[pool.integer(4), x], [x, zero]]):
        with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-003\]"):
            Matrix(rows).cholesky()


# ---------------------------------------------------------------- spectra

def charpoly_at(m, z):
    n = m.rows
    g = cgrid(m)
    a = [[(z if i == j else 0) - g[i][j] for j in range(n)] for i in range(n)]
    det = 1
    for k in range(n):
        p = max(range(k, n), key=lambda r: abs(a[r][k]))
        if p != k:
            a[k], a[p] = a[p], a[k]
            det = -det
        det *= a[k][k]
        if a[k][k] == 0:
            return 0
        for r in range(k + 1, n):
            f = a[r][k] / a[k][k]
            for j in range(k, n):
                a[r][j] -= f * a[k][j]
    return det


@pytest.mark.parametrize("rows", [
    [[2, 0], [0, 3]],
    [[1, 1], [0, 1]],
    [[0, -1], [1, 0]],
    [[0, 2], [1, 0]],
    [[0, 0, -1], [1, 0, 3], [0, 1, 0]],      # x³ − 3x + 1: three real roots, trigonometric form
    [[0, 0, 2], [1, 0, 0], [0, 1, 0]],       # x³ − 2: Cardano with complex roots
    [[1, 2, 0, 0, 0, 0], [3, 4, 0, 0, 0, 0], [0, 0, 5, 0, 0, 0],
     [0, 0, 0, 0, 0, -1], [0, 0, 0, 1, 0, 3], [0, 0, 0, 0, 1, 0]],
])
def test_eigenvalues_are_roots_of_the_characteristic_polynomial(pool, rows):
    m = Matrix([[pool.integer(v) for v in r] for r in rows])
    ev = m.eigenvals()
    assert sum(ev.values()) == m.rows
    p, lam = m.characteristic_polynomial_lambda_minus_m()
    for value, mult in ev.items():
        z = C(value)
        assert abs(charpoly_at(m, z)) < 1e-8 * max(1, abs(z)) ** m.rows
        # The returned polynomial agrees with the independent determinant.
        assert close(C(p, {lam: z}).real, 0, 1e-7) if abs(z.imag) < 1e-12 else True
    z = 0.3 + 0.7j
    assert cmath.isclose(C(p, {lam: z}), charpoly_at(m, z), rel_tol=1e-9)


def test_eigen_refusals(pool, syms):
    i = pool.integer
    m4 = Matrix([[i(0), 0, 0, -2], [1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]])  # x⁴ + 2, irreducible
    with pytest.raises(EigenError, match=r"^\[E-EIGEN-004\] no usable closed form for a characteristic factor of degree 4"):
        m4.eigenvals()
    with pytest.raises(EigenError, match=r"^\[E-EIGEN-001\]"):
        Matrix([[i(1), 2]]).eigenvals()
    with pytest.raises(EigenError, match=r"^\[E-EIGEN-004\].*degree 1:"):
        Matrix([[syms[0]]]).eigenvals()
    p1, l1 = m4.characteristic_polynomial_lambda_minus_m()
    p2, l2 = m4.characteristic_polynomial_lambda_minus_m()
    assert l1 != l2 and str(l1).startswith("__eigen_lambda_")


def test_symbolic_eigenvalues(pool, syms):
    a, b, c, d = syms
    ev = Matrix([[a, b], [c, d]]).eigenvals()
    assert list(ev.values()) == [1, 1]
    for pt in POINTS:
        bind = at(syms, pt)
        vals = sorted((C(v, bind) for v in ev), key=lambda z: (z.real, z.imag))
        tr, det = pt["a"] + pt["d"], pt["a"] * pt["d"] - pt["b"] * pt["c"]
        assert cmath.isclose(sum(vals), tr) and cmath.isclose(vals[0] * vals[1], det)
    zero = pool.integer(0)
    assert Matrix([[a, zero], [zero, a]]).eigenvals() == {a: 2}
    assert Matrix([[a, 1, b], [zero, a, c], [zero, zero, a]]).eigenvals() == {a: 3}


def test_eigenvects_and_diagonalize(pool, syms):
    i = pool.integer
    t = Matrix([[i(2), 0], [0, 3]]).eigenvects()
    assert [(Q(v), k, [grid(x) for x in b]) for v, k, b in t] == [(2, 1, [[[-1], [0]]]), (3, 1, [[[0], [-1]]])]
    t = Matrix([[i(1), 1], [0, 1]]).eigenvects()
    assert len(t) == 1 and t[0][1] == 2 and len(t[0][2]) == 1
    with pytest.raises(EigenError, match=r"^\[E-EIGEN-005\]"):
        Matrix([[i(1), 1], [0, 1]]).diagonalize()
    for rows in ([[1, 2], [3, 4]], [[0, -1], [1, 0]], [[2, 1, 0], [1, 2, 0], [0, 0, 5]]):
        m = Matrix([[i(v) for v in r] for r in rows])
        P, D = m.diagonalize()
        mp, pd = fmul(cgrid(m), cgrid(P)), fmul(cgrid(P), cgrid(D))
        assert all(cmath.isclose(mp[r][c], pd[r][c], abs_tol=1e-9) for r in range(m.rows) for c in range(m.rows))
        for value, mult, basis in m.eigenvects():
            for v in basis:
                mv, lv = fmul(cgrid(m), cgrid(v)), [[C(value) * x[0]] for x in cgrid(v)]
                assert all(cmath.isclose(mv[r][0], lv[r][0], abs_tol=1e-9) for r in range(m.rows))


# ---------------------------------------------------------------- canonical forms

@pytest.mark.parametrize("rows", [
    [[0, 1], [0, 0]],
    [[2, 1, 0], [0, 2, 0], [0, 0, 3]],
    [[5, 4, 2, 1], [0, 1, -1, -1], [-1, -1, 3, 0], [1, 1, -1, 2]],
    [[3, 1, 0, 0], [0, 3, 1, 0], [0, 0, 3, 0], [0, 0, 0, 3]],
])
def test_jordan_form_satisfies_mp_equals_pj(pool, rows):
    m = Matrix([[pool.integer(v) for v in r] for r in rows])
    P, J = m.jordan_form()
    g, p, j = grid(m), grid(P), grid(J)
    assert fmul(g, p) == fmul(p, j) and fdet(p) != 0
    n = len(rows)
    assert all(j[r][c] == 0 for r in range(n) for c in range(n) if c not in (r, r + 1))


@pytest.mark.parametrize("rows", [
    [[2, 0], [0, 2]],
    [[0, -1], [1, 0]],
    [[2, 1, 0], [0, 2, 0], [0, 0, 3]],
    [[1, 2, 3], [4, 5, 6], [7, 8, 10]],
    [[Fraction(1, 2), 1], [0, 3]],
])
def test_rational_canonical_form_satisfies_mp_equals_pc(pool, rows):
    m = Matrix([[pool.rational(Fraction(v).numerator, Fraction(v).denominator) for v in r] for r in rows])
    P, Cm = m.rational_canonical_form()
    g, p, c = grid(m), grid(P), grid(Cm)
    assert fmul(g, p) == fmul(p, c) and fdet(p) != 0


def test_rational_canonical_form_of_random_integer_matrices(pool):
    """Singular and low-rank matrices included (M = A·B with A n×r, B r×n): the smaller invariant
    factors' chains must come from the kernel of f(M), not only from the image of q(M).
    M·P = P·C with P invertible, C block-companion with each invariant factor dividing the
    next, is the rational canonical form."""
    rng = random.Random(5)
    cases = [[[1, 1, 0], [-1, -1, 0], [1, 1, 0]], [[0, 1, 0], [0, 0, 0], [0, 0, 0]]]
    for _ in range(60):
        n = rng.choice([2, 3, 4])
        r = rng.choice([1, 2, n])
        a = [[rng.randint(-2, 2) for _ in range(r)] for _ in range(n)]
        b = [[rng.randint(-2, 2) for _ in range(n)] for _ in range(r)]
        cases.append(fmul(a, b))
    for rows in cases:
        P, Cm = Matrix([[pool.integer(v) for v in r] for r in rows]).rational_canonical_form()
        g, p, c = grid(Matrix([[pool.integer(v) for v in r] for r in rows])), grid(P), grid(Cm)
        assert fmul(g, p) == fmul(p, c) and fdet(p) != 0, rows
        # The blocks: a companion block ends where the subdiagonal of ones breaks.
        n, blocks, start = len(rows), [], 0
        for j in range(1, n + 1):
            if j == n or c[j][j - 1] != 1:
                blocks.append([-c[start + i][j - 1] for i in range(j - start)] + [1])
                start = j
        assert all(c[r][k] == 0 for r in range(n) for k in range(n) if k != r - 1 and not any(
            lo <= r < hi and k == hi - 1 for lo, hi in block_spans(blocks))), rows
        polys = [sympy_poly(coeffs) for coeffs in blocks]
        assert all(polys[t + 1].rem(polys[t]).is_zero for t in range(len(polys) - 1)), rows


def block_spans(blocks):
    spans, lo = [], 0
    for coeffs in blocks:
        spans.append((lo, lo + len(coeffs) - 1))
        lo += len(coeffs) - 1
    return spans


def sympy_poly(coeffs):
    sympy = pytest.importorskip("sympy")
    lam = sympy.Symbol("lam")
    return sympy.Poly(list(reversed([sympy.Rational(v.numerator, v.denominator) for v in coeffs])), lam)


def test_rational_canonical_form_refusals(pool, syms):
    with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-009\] matrix entry is not a rational constant"):
        Matrix([[syms[0], pool.integer(1)], [pool.integer(0), 1]]).rational_canonical_form()
    with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-001\]"):
        Matrix([[syms[0], syms[1]]]).jordan_form()


def matrix_poly_is_zero(m, p, lam, bindings=None):
    """p(M) = 0, with p read as a polynomial in lam through exact evaluation at integer points."""
    n = m.rows
    deg = n
    # Coefficients by interpolation at 0..deg.
    xs = list(range(deg + 1))
    ys = [Q(p, {lam: Fraction(x)}) for x in xs]
    coeffs = [Fraction(0)] * (deg + 1)
    for i, xi in enumerate(xs):
        basis = [Fraction(1)]
        den = Fraction(1)
        for j, xj in enumerate(xs):
            if j != i:
                basis = [Fraction(0)] + basis
                for k in range(len(basis) - 1):
                    basis[k] -= xj * basis[k + 1]
                den *= xi - xj
        for k in range(len(basis)):
            coeffs[k] += ys[i] * basis[k] / den
    g = grid(m, bindings)
    acc = [[Fraction(0)] * n for _ in range(n)]
    power = ident(n)
    for c in coeffs:
        acc = [[acc[r][s] + c * power[r][s] for s in range(n)] for r in range(n)]
        power = fmul(power, g)
    return acc == [[0] * n for _ in range(n)], coeffs


@pytest.mark.parametrize("rows,degree", [
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], 1),
    ([[1, 1], [0, 1]], 2),
    ([[2, 0], [0, 3]], 2),
    ([[Fraction(1, 2)]], 1),
    ([[2, 1, 0, 0], [0, 2, 0, 0], [0, 0, 2, 0], [0, 0, 0, 5]], 3),
])
def test_minimal_polynomial_annihilates(pool, rows, degree):
    m = Matrix([[pool.rational(Fraction(v).numerator, Fraction(v).denominator) for v in r] for r in rows])
    p = m.minimal_polynomial()
    zero, coeffs = matrix_poly_is_zero_from_text(m, p, pool)
    assert zero
    while coeffs and coeffs[-1] == 0:
        coeffs.pop()
    assert len(coeffs) - 1 == degree
    assert coeffs[-1] > 0 and all(c.denominator == 1 for c in coeffs)


def matrix_poly_is_zero_from_text(m, p, pool, bindings=None):
    name = next(t for t in str(p).replace("(", " ").replace(")", " ").replace("^", " ").split() if t.startswith("__eigen_lambda_"))
    lam = pool.symbol(name, domain="complex")
    return matrix_poly_is_zero(m, p, lam, bindings)


def test_minimal_polynomial_of_symbolic_entries_with_rational_spectrum(pool):
    # Entries that are not literal rationals take the factor-by-factor exponent search; the
    # answer is the one of the equal rational matrix.
    x = pool.symbol("x")
    two = (x + 2) - x
    i = pool.integer
    rows = [[two, 1, 0, 0, 0, 0, 0], [0, two, 0, 0, 0, 0, 0], [0, 0, two, 0, 0, 0, 0], [0, 0, 0, 3, 1, 0, 0],
            [0, 0, 0, 0, 3, 0, 0], [0, 0, 0, 0, 0, 5, 0], [0, 0, 0, 0, 0, 0, 5]]
    sym = Matrix([[e if isinstance(e, talvoro.Expr) else i(e) for e in r] for r in rows])
    rat = Matrix([[i(2) if isinstance(e, talvoro.Expr) else i(e) for e in r] for r in rows])
    zs, cs = matrix_poly_is_zero_from_text(sym, sym.minimal_polynomial(), pool, {x: Fraction(0)})
    zr, cr = matrix_poly_is_zero_from_text(rat, rat.minimal_polynomial(), pool)
    assert zs and zr and cs == cr
    with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-004\] characteristic polynomial: "):
        Matrix([[pool.symbol("a"), i(1)], [i(0), i(1)]]).minimal_polynomial()


# ---------------------------------------------------------------- exponential

def test_matrix_exponential(pool, syms):
    i = pool.integer
    assert grid(Matrix([[i(0), 1], [0, 0]]).matrix_exp()) == [[1, 1], [0, 1]]
    assert talvoro.matrix_exp_side_conditions() == []
    r = cgrid(Matrix([[i(0), -1], [1, 0]]).matrix_exp())
    expect = [[math.cos(1), -math.sin(1)], [math.sin(1), math.cos(1)]]
    assert all(cmath.isclose(r[p][q], expect[p][q], abs_tol=1e-12) for p in range(2) for q in range(2))
    a, b = syms[:2]
    e = Matrix([[a, i(1)], [i(0), b]]).matrix_exp()
    conds = talvoro.matrix_exp_side_conditions()
    assert len(conds) == 1 and conds[0].endswith(" ≠ 0") and talvoro.matrix_exp_side_conditions() == conds
    for pt in ({a: Fraction(1, 3), b: Fraction(-2)}, {a: Fraction(2), b: Fraction(1, 5)}):
        fa, fb = float(pt[a]), float(pt[b])
        g = cgrid(e, pt)
        assert cmath.isclose(g[0][1], (math.exp(fa) - math.exp(fb)) / (fa - fb), rel_tol=1e-12)
        assert cmath.isclose(g[1][1], math.exp(fb), rel_tol=1e-12) and g[1][0] == 0
    # A diagonal matrix in disguise takes the diagonal shortcut.
    x = pool.symbol("x")
    d = Matrix([[a, x - x], [i(0), b]]).matrix_exp()
    assert str(d) == "[[exp(a), 0], [0, exp(b)]]"
    assert talvoro.matrix_exp_side_conditions() == []
    with pytest.raises(LinearAlgebraError, match=r"^\[E-LINALG-001\]"):
        Matrix([[a, b]]).matrix_exp()
    assert talvoro.matrix_exp_side_conditions() == []


def test_matrix_exponential_of_a_defective_3x3(pool):
    i = pool.integer
    m = Matrix([[i(2), 1, 0], [0, 2, 1], [0, 0, 2]])
    e = grid(Matrix([[i(0)]]).matrix_exp())  # exp(0) = 1 exactly
    assert e == [[1]]
    g = cgrid(m.matrix_exp())
    e2 = math.exp(2)
    expect = [[e2, e2, e2 / 2], [0, e2, e2], [0, 0, e2]]
    assert all(cmath.isclose(g[r][c], expect[r][c], abs_tol=1e-12) for r in range(3) for c in range(3))


def numeric_expm(g):
    """e^A by scaling and squaring of the Taylor series, in complex floats."""
    n = len(g)
    s = 0
    norm = max(sum(abs(x) for x in row) for row in g)
    while norm > 0.25:
        norm /= 2
        s += 1
    a = [[x / 2**s for x in row] for row in g]
    total = [[complex(i == j) for j in range(n)] for i in range(n)]
    term = [row[:] for row in total]
    for k in range(1, 30):
        term = [[sum(term[i][m] * a[m][j] for m in range(n)) / k for j in range(n)] for i in range(n)]
        total = [[total[i][j] + term[i][j] for j in range(n)] for i in range(n)]
    for _ in range(s):
        total = [[sum(total[i][m] * total[m][j] for m in range(n)) for j in range(n)] for i in range(n)]
    return total


def test_exponential_by_diagonalisation_records_the_eigenvector_determinant(pool):
    # P·e^D·P⁻¹ divides by det(P); when that is not a rational constant the answer is recorded as
    # resting on det(P) ≠ 0, like the eigenvalue gaps of Putzer's expansion.
    i = pool.integer
    for rows, cond in (([[1, 2], [3, 4]], "(2 * sqrt(33)) ≠ 0"), ([[0, -1], [1, 0]], "(-2 * sqrt(-1)) ≠ 0"),
                       ([[2, 1], [1, 2]], None)):
        m = Matrix([[i(v) for v in r] for r in rows])
        e = cgrid(m.matrix_exp())
        want = numeric_expm([[complex(v) for v in r] for r in rows])
        assert all(cmath.isclose(e[r][c], want[r][c], rel_tol=1e-10, abs_tol=1e-12) for r in range(2) for c in range(2))
        assert talvoro.matrix_exp_side_conditions() == ([cond] if cond else [])


# ---------------------------------------------------------------- numeric refusals

FLOAT = r"(-?\d+(?:\.\d+)?)"
SPECTRUM_REMEDIATION = ("substitute concrete numbers for any symbolic entries, or use real_roots / numeric eigenvalues "
                        "for this matrix")
EXP_REMEDIATION = ("substitute concrete numbers for any symbolic entries, or state the assumption that makes the "
                   "eigenvalue gap non-zero")


def test_spectrum_refusal_reaches_python(pool, syms):
    # λ³ − (b − 5999/10000)·λ + a by Cardano. At the first sample (a = 1.7, b = 0.6) the depressed
    # cubic has p = −10⁻⁴, and the radicand −q/2 + √(q²/4 + p³/27) of the cube root cancels to
    # about 2·10⁻¹⁴ in doubles: the evaluated candidates are off by far more than the check allows,
    # and the list is withheld with the probe that disagreed.
    a, b = syms[:2]
    i = pool.integer
    k = pool.rational(5999, 10000)
    m = Matrix([[i(0), i(0), -a], [i(1), i(0), b - k], [i(0), i(1), i(0)]])
    with pytest.raises(EigenError) as err:
        m.eigenvals()
    e = err.value
    assert e.code == "E-EIGEN-008" and e.remediation == SPECTRUM_REMEDIATION
    text = str(e)
    assert text.startswith("[E-EIGEN-008] the closed-form eigenvalues [")
    found = re.search(r"are not roots of the characteristic polynomial when their radicals are read on principal "
                      rf"branches: at z = {FLOAT} \+ {FLOAT}i, Π\(z − λ\) = {FLOAT} \+ {FLOAT}i but "
                      rf"det\(zI − A\) = {FLOAT} \+ {FLOAT}i\. Refusing rather than returning a spectrum", text)
    assert found, text
    z, prod, det = (complex(float(found.group(j)), float(found.group(j + 1))) for j in (1, 3, 5))
    assert z == 0.53 + 0.29j
    # det(zI − A) is the characteristic polynomial at z, with the first sample's values.
    want = z**3 - (0.6 - 0.5999) * z + 1.7
    assert cmath.isclose(det, want, rel_tol=1e-12)
    assert abs(prod - det) > 1e-7 * max(abs(det), abs(prod), 1)
    # The refusal is taken with the error: the next spectrum starts clean, and the same matrix is
    # refused again, also by the exponential, which builds on the same list.
    assert Matrix([[i(2), i(0)], [i(0), i(3)]]).eigenvals() == {i(2): 1, i(3): 1}
    with pytest.raises(EigenError, match=r"^\[E-EIGEN-008\]"):
        m.eigenvals()
    with pytest.raises(LinearAlgebraError) as err:
        m.matrix_exp()
    assert err.value.code == "E-EIGEN-008" and str(err.value).split("\n")[0] == text.split("\n")[0]
    assert talvoro.matrix_exp_side_conditions() == []


def test_exponential_refusals_reach_python(pool, syms):
    a, b = syms[:2]
    i = pool.integer
    # An unknown function evaluates at no sample, so nothing confirms the spectrum [f(a), f(a)] on
    # which Putzer's expansion of this Jordan block would rest.
    f = pool.func("f", [a])
    with pytest.raises(LinearAlgebraError) as err:
        Matrix([[f, i(1)], [i(0), f]]).matrix_exp()
    assert err.value.code == "E-LINALG-011" and err.value.remediation == EXP_REMEDIATION
    assert str(err.value).split("\nRemediation: ")[0] == (
        "[E-LINALG-011] the eigenvalues of this 2×2 matrix could not be evaluated at any sample, so nothing confirms "
        "they are its spectrum — and Putzer's expansion of e^A is built entirely on them. Refusing rather than "
        "returning a matrix whose correctness rests on an unchecked eigenvalue list")
    assert talvoro.matrix_exp_side_conditions() == []
    # [[a, 1], [0, a + ε]] with ε = b − (6·10¹² − 1)/10¹³, 10⁻¹³ at the first sample: the closed
    # form (e^{a+ε} − e^a)/ε of entry (0, 1) loses most of its digits in doubles, while the
    # scaling and squaring of the gate computes e^a·(1 + ε/2 + …) without cancellation.
    k = pool.rational(6 * 10**12 - 1, 10**13)
    with pytest.raises(LinearAlgebraError) as err:
        Matrix([[a, i(1)], [i(0), a + b - k]]).matrix_exp()
    e = err.value
    assert e.code == "E-LINALG-011" and e.remediation == EXP_REMEDIATION
    found = re.fullmatch(r"\[E-LINALG-011\] the closed-form e\^A disagrees with e\^A computed by scaling and "
                         rf"squaring: at entry \(0, 1\) the closed form is {FLOAT} \+ {FLOAT}i and the independent "
                         rf"value is {FLOAT} \+ {FLOAT}i \(matrix norm (\d+\.\d{{6}})\)\. Refusing rather than "
                         r"returning a matrix that is not the exponential it claims to be", str(e).split("\n")[0])
    assert found, str(e)
    closed = complex(float(found.group(1)), float(found.group(2)))
    independent = complex(float(found.group(3)), float(found.group(4)))
    with mpmath.workdps(40):
        eps = mpmath.mpf(6) / 10 - mpmath.mpf(6 * 10**12 - 1) / 10**13
        exact = mpmath.exp(mpmath.mpf("1.7")) * mpmath.expm1(eps) / eps
        # The row sums of e^A: e^a + e^a·(e^ε − 1)/ε, and e^{a+ε}.
        norm = max(mpmath.exp(mpmath.mpf("1.7")) + exact, mpmath.exp(mpmath.mpf("1.7") + eps))
    assert abs(independent - float(exact)) < 1e-9 * float(exact)
    assert found.group(5) == f"{float(norm):.6f}"
    assert abs(closed - independent) > 1e-7 * float(norm)
    assert talvoro.matrix_exp_side_conditions() == []
    # The refusal was taken: a following exponential starts clean.
    assert grid(Matrix([[i(0), 1], [0, 0]]).matrix_exp()) == [[1, 1], [0, 1]]


# ---------------------------------------------------------------- registers and threads

def test_registers_are_per_thread(pool, syms):
    a, b, c, d = syms
    i = pool.integer
    Matrix([[a, b], [c, d]]).inverse()
    Matrix([[a, i(1)], [i(0), b]]).matrix_exp()
    mine = (talvoro.matrix_inverse_side_conditions(), talvoro.matrix_exp_side_conditions())
    seen = {}

    def other():
        seen["before"] = (talvoro.matrix_inverse_side_conditions(), talvoro.matrix_exp_side_conditions())
        Matrix([[i(1), 2], [3, 4]]).inverse()
        Matrix([[i(0), 1], [0, 0]]).matrix_exp()
        seen["after"] = (talvoro.matrix_inverse_side_conditions(), talvoro.matrix_exp_side_conditions())

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert seen == {"before": ([], []), "after": ([], [])}
    assert (talvoro.matrix_inverse_side_conditions(), talvoro.matrix_exp_side_conditions()) == mine
    assert mine[0] and mine[1]


def test_concurrent_inverses_in_one_pool(pool, syms):
    a, b, c, d = syms
    errors = []

    def work(k):
        try:
            m = Matrix([[a + k, b], [c, d]])
            inv = m.inverse()
            pt = {a: Fraction(1), b: Fraction(2), c: Fraction(3), d: Fraction(k + 5)}
            assert fmul(grid(m, pt), grid(inv, pt)) == ident(2)
            assert len(talvoro.matrix_inverse_side_conditions()) == 1
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    ts = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert errors == []


# ---------------------------------------------------------------- budget and cancellation

def symbolic(pool, n):
    return Matrix([[pool.symbol(f"s{i}_{j}") for j in range(n)] for i in range(n)])


@pytest.mark.parametrize("call", [
    lambda m: m.rref(), lambda m: m.rank(), lambda m: m.inverse(), lambda m: m.det(), lambda m: m.lu(),
    lambda m: m.eigenvals(), lambda m: m.matrix_exp(), lambda m: m ** 50, lambda m: m.nullspace(),
    lambda m: m.jordan_form(), lambda m: m.cholesky(), lambda m: m.qr(),
])
def test_budget_stop_raises_budget_exceeded(pool, call):
    m = symbolic(pool, 3)
    talvoro.push_budget(max_steps=3)
    try:
        with pytest.raises(BudgetExceededError) as e:
            call(m)
        assert e.value.code == "E-BUDGET-002"
    finally:
        talvoro.pop_budget()
    # Nothing is left parked: the next call without a budget answers normally.
    assert symbolic(pool, 2).rank() == 2


def test_cancellation_stops_a_matrix_power_from_another_thread(pool):
    m = symbolic(pool, 3)
    watch = Stopwatch()
    error = budgets.cancelled_from_another_thread(lambda: m ** 10_000_000, 0.2)
    assert error is not None and error.code == "E-BUDGET-003", error
    assert watch.busy() < 30
    assert grid(Matrix([[pool.integer(1), 1], [0, 1]]) ** 5) == [[1, 5], [0, 1]]


def test_depth_guard(pool):
    x = pool.symbol("x")
    e = x
    for _ in range(2100):
        e = talvoro.sin(e)
    m = Matrix([[e]])
    with pytest.raises(talvoro.DepthLimitError, match=r"^\[E-DEPTH-001\]"):
        m.rank()
    assert m.det() == e  # det is not guarded


@pytest.mark.serial
def test_the_fact_stage_of_a_long_simplification_stops_at_the_wall_budget():
    # The column norms of this matrix simplify sums of squares of 6·10⁶-bit integers next to
    # symbols with domains: the conditional rules then run at every node, round after round,
    # each step on those integers, and reach a checkpoint every 256 nodes.
    # Each run is made in a fresh pool, so that nothing a stopped run simplified serves the next.
    def make():
        p = talvoro.ExprPool()
        x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
        pos, neg = p.symbol("s_positive", "positive"), p.symbol("s_negative", "negative")
        nonneg, n = p.symbol("s_nonnegative", "nonnegative"), p.symbol("n", "integer")
        rows = [[p.integer(2**63) ** p.integer(100000), p.integer(-8),
                 y + nonneg + p.imaginary_unit() + p.pos_infinity(), x - pos],
                [talvoro.erfc(p.integer(-4)), talvoro.trigamma(p.rational(2, 7)), z * n, p.float(-1e-300)],
                [nonneg ** p.integer(100000), neg, talvoro.cos_integral(n), x ** p.integer(2**64)],
                [p.rational(-9, 5), y / p.integer(2**63 - 1) / (y + 625108), p.integer(6), p.integer(-7)]]
        return lambda: talvoro.Matrix(rows).qr()

    budgets.assert_stops(make(), 600, remake=make)


def test_inverse_over_parameters_stops_within_a_pivot_step():
    # A 9×9 matrix of linear forms in four parameters (a seeded case of the budget fuzz): the
    # fraction-free elimination polled once per pivot, and one pivot's 144 products and exact
    # divisions of polynomials the size of its minors ran 0.3 s past a budget of 200 ms.
    import budget_fuzz_cases

    def make():
        return budget_fuzz_cases.build(talvoro, "matrix_inverse", 31, 15, [50, 100, 200, 500, 1000])

    budget, _, call = make()
    assert budget == 200
    budgets.assert_stops(call, budget, remake=lambda: make()[2])


def _linear_forms_matrix(pool, rng, n):
    ps = [pool.symbol(c) for c in "abcd"]

    def entry():
        if rng.random() < 0.3:
            return pool.integer(0)
        return pool.add([pool.integer(rng.randint(-4, 4)) * rng.choice(ps) for _ in range(rng.randint(1, 2))]
                        + [pool.integer(rng.randint(-3, 3))])

    return Matrix([[entry() for _ in range(n)] for _ in range(n)]), ps


@pytest.mark.parametrize("seed", [1, 3, 6])
def test_inverse_over_parameters_under_a_wall_budget_agrees(pool, seed):
    # 7×7 matrices of linear forms in four parameters, whose fraction-free elimination divides
    # polynomials of thousands of terms by the previous pivot: under a wall budget the large
    # exact divisions are long divisions in one variable, a checkpoint per coefficient of the
    # quotient. The inverse is the one computed without a budget, and A·A⁻¹ = I at rational points.
    # The budget only selects the stepped divisions: a tenth of a second of work here, it is
    # ample on a machine many times slower.
    m, ps = _linear_forms_matrix(pool, random.Random(seed), 7)
    plain = m.inverse()
    with budgets.budget(wall_ms=120000):
        stepped = m.inverse()
    assert [[str(e) for e in row] for row in stepped.to_list()] == [[str(e) for e in row] for row in plain.to_list()]
    rng = random.Random(100 + seed)
    pt = {s: Fraction(rng.randint(-9, 9), rng.randint(1, 4)) for s in ps}
    assert fmul(grid(m, pt), grid(stepped, pt)) == ident(7)


# ---------------------------------------------------------------- exact kernels under budgets

def _rows(rng, n, bits, rank=None, cols=None):
    """n × cols integers of up to `bits` bits, of rank `rank` (a product of random factors of that
    inner size) when it is given."""
    cols = n if cols is None else cols
    if rank is None:
        return [[rng.randint(-(2**bits), 2**bits) for _ in range(cols)] for _ in range(n)]
    half = max(1, bits // 2)
    left = [[rng.randint(-(2**half), 2**half) for _ in range(rank)] for _ in range(n)]
    right = [[rng.randint(-(2**half), 2**half) for _ in range(cols)] for _ in range(rank)]
    return [[sum(left[i][k] * right[k][j] for k in range(rank)) for j in range(cols)] for i in range(n)]


def _fq(rows):
    flint = pytest.importorskip("flint")
    return flint.fmpq_mat(len(rows), len(rows[0]), [flint.fmpq(v.numerator, v.denominator) if isinstance(v, Fraction)
                                                    else v for row in rows for v in row])


def _fq_poly(expr, n):
    """The coefficients of a polynomial in the matrix's fresh variable as a python-flint fmpq_poly."""
    flint = pytest.importorskip("flint")
    import budget_estimate_family as fam
    got = fam.poly_coefficients(expr, fam.symbol_name(expr))
    return flint.fmpq_poly([flint.fmpq(got.get(k, 0).numerator, got.get(k, 0).denominator) for k in range(n + 1)])


def _judge(op, rows, value):
    """Whether `value`, what Matrix.<op> gave for `rows`, is right, by python-flint and by A·A⁻¹ = I."""
    flint = pytest.importorskip("flint")
    A, n = _fq(rows), len(rows)
    if op == "inverse":
        return _fq(grid(value)) * A == flint.fmpq_mat(n, n, [int(i == j) for i in range(n) for j in range(n)])
    if op == "det":
        return Q(value) == Fraction(str(A.det()))
    if op == "rank":
        return value == A.rank()
    if op == "rref":
        return _fq(grid(value)) == A.rref()[0]
    if op == "nullspace":
        dim = A.ncols() - A.rank()
        if len(value) != dim:
            return False
        if dim == 0:
            return True
        V = _fq([[Q(row[0]) for row in v.to_list()] for v in value]).transpose()
        return A * V == flint.fmpq_mat(n, dim) and V.rank() == dim
    if op == "charpoly":
        p = _fq_poly(value[0], n)
        return p in (A.charpoly(), -A.charpoly())
    if op == "minpoly":
        import budget_estimate_family as fam
        return fam.is_minimal_polynomial(A, _fq_poly(value, n))
    raise ValueError(op)


_CALLS = {"inverse": lambda m: m.inverse(), "det": lambda m: m.det(), "rank": lambda m: m.rank(),
          "rref": lambda m: m.rref(), "nullspace": lambda m: m.nullspace(),
          "charpoly": lambda m: m.characteristic_polynomial_lambda_minus_m(),
          "minpoly": lambda m: m.minimal_polynomial()}

# The first word primes above 2^59, 2^62 and 2^63, where images modulo word primes start.
_FIRST_PRIMES = [576460752303423619, 576460752303423649, 4611686018427388039, 9223372036854775837]


def _unlucky(rng, n):
    """A matrix that every one of _FIRST_PRIMES makes look singular or zero: an image's rank or
    determinant, or a rank-deficient image's pivots, must not be taken for the matrix's."""
    q = math.prod(_FIRST_PRIMES)
    rows = [[rng.randint(-9, 9) * q for _ in range(n)] for _ in range(n)]
    rows[0][0] += 1  # det ≡ ±(minor) · 1 modulo each prime, so not 0 modulo all of them
    return rows


# Fixtures of the exact kernels (determinant, inverse, reduced form and rank, null space,
# characteristic and minimal polynomial), each chosen for the path it takes: a rational matrix,
# a singular one, a zero one, a matrix of order 60 or more with entries of fewer bits than its
# order (its determinant starts from a divisor found by p-adic lifting), a rank-deficient one
# with few non-pivot columns (its reduction solves for them by lifting) and one with many, wide
# and augmented matrices, entries of hundreds of bits, minimal polynomials of a lower degree
# than the order, and matrices that the first primes a modular method would take make look
# singular.
_KERNEL_CASES = {
    "1x1": lambda rng: [[7]],
    "2x2 singular": lambda rng: [[3, 6], [5, 10]],
    "zero 4x4": lambda rng: [[0] * 4 for _ in range(4)],
    "rational 12x12": lambda rng: [[Fraction(rng.randint(-99, 99), rng.randint(1, 9)) for _ in range(12)]
                                   for _ in range(12)],
    "zero row 9x9": lambda rng: [[0] * 9] + _rows(rng, 8, 20, cols=9),
    "order 70, 4 bits": lambda rng: _rows(rng, 70, 4),
    "rank 66 of 70": lambda rng: _rows(rng, 70, 16, rank=66),
    "rank 20 of 45": lambda rng: _rows(rng, 45, 30, rank=20),
    "wide 8x13 rank 5": lambda rng: _rows(rng, 8, 10, rank=5, cols=13),
    "tall 13x8": lambda rng: _rows(rng, 13, 10, cols=8),
    "augmented 64x65": lambda rng: _rows(rng, 64, 20, cols=65),
    "order 25, 300 bits": lambda rng: _rows(rng, 25, 300),
    "block diagonal": lambda rng: [[(i // 3 == j // 3) * ((i - j) % 3 + 1) for j in range(9)] for i in range(9)],
    "scalar": lambda rng: [[5 * (i == j) for j in range(6)] for i in range(6)],
    "first primes": lambda rng: _unlucky(rng, 7),
    "first primes, diagonal": lambda rng: [[_FIRST_PRIMES[0] * (i == j) * (i % 2) for j in range(5)] for i in range(5)],
}


@pytest.mark.parametrize("name", list(_KERNEL_CASES))
def test_exact_kernels_agree_with_flint(pool, name):
    rng = random.Random(name)
    rows = [[Fraction(v) for v in row] for row in _KERNEL_CASES[name](rng)]
    m = Matrix([[pool.rational(v.numerator, v.denominator) for v in row] for row in rows])
    square = len(rows) == len(rows[0])
    ops = ["rank", "rref", "nullspace"] + (["det", "charpoly", "minpoly"] if square else [])
    for op in ops:
        assert _judge(op, rows, _CALLS[op](m)), (name, op)
    if square and _fq(rows).rank() == len(rows):
        assert _judge("inverse", rows, m.inverse()), name
    elif square:
        with pytest.raises(MatrixError, match=r"^\[E-MAT-003\]"):
            m.inverse()


def _answered_rightly_or_stopped(op, rows, m, budget_ms, judged=True):
    """Runs the kernel `op` on `m` under a wall budget of `budget_ms` (scaled): it answers, rightly
    when `judged`, or stops with E-BUDGET-001 within the bound of the budget pushed."""
    got = budgets.outcome_under(lambda: _CALLS[op](m), wall_ms=budget_ms)
    assert got.outcome in ("answered", "E-BUDGET-001"), (op, got.outcome, str(got.error)[:300])
    assert got.busy <= budgets.stop_bound(got.budget_ms), (op, got.busy, got.budget_ms)
    if got.answered and judged:
        assert _judge(op, rows, got.value), op


# The exact kernels of integer and rational matrices work modulo one word prime at a time, each
# prime (and each lifting step, and each slice of the final recombination) a checkpoint: a
# budgeted call answers rightly or stops within twice its budget and 100 ms. These ran past it
# as single FLINT calls: the inverse of 30×30 300-bit integers 0.84 s under 200 ms, of 60×60
# 1000-bit 69 s, the determinant of 60×60 1000-bit 0.7 s under 100 ms, the rank of a 98×98 matrix
# of rank 68 and 300-bit entries 1.9 s under 100 ms, the characteristic polynomial of 70×70
# 600-bit entries 0.6 s under 50 ms, the minimal polynomial of 92×92 1000-bit entries 2.8 s under
# 50 ms.
@pytest.mark.serial
@pytest.mark.parametrize("op, n, rank, bits, budget_ms", [
    ("inverse", 30, None, 300, 200), ("inverse", 60, None, 1000, 300), ("inverse", 100, None, 1000, 1000),
    ("det", 60, None, 1000, 100), ("det", 12, None, 64, 50), ("rank", 98, 68, 300, 100),
    ("rref", 76, 48, 300, 50), ("nullspace", 60, 30, 500, 100), ("charpoly", 70, None, 600, 50),
    ("minpoly", 92, None, 1000, 50), ("minpoly", 40, None, 300, 300),
])
def test_exact_kernels_answer_or_stop_under_a_wall_budget(pool, op, n, rank, bits, budget_ms):
    rng = random.Random(f"{op} {n} {bits}")
    rows = _rows(rng, n, bits, rank=rank)
    m = Matrix([[pool.integer(v) for v in row] for row in rows])
    _answered_rightly_or_stopped(op, rows, m, budget_ms, judged=n * bits <= 40000)


# Calls that an estimate of their time once refused at once although they answer well within
# their budget: the inverse of a 160×160 matrix of 20-bit integers (0.39 s on the machine it was
# reported on, refused under 2 s on an estimate of 20 s) and the determinant of a 120×120
# rational matrix of 30-bit numerators over 1 to 9 (0.03 s, refused under 300 ms on an estimate
# of 945 ms). Whether they answer depends on the machine; what does not is that an answer is
# right and a stop comes within the bound.
@pytest.mark.serial
@pytest.mark.parametrize("op, n, bits, rational, budget_ms", [("inverse", 160, 20, False, 2000),
                                                              ("det", 120, 30, True, 300)])
def test_exact_kernels_near_a_refused_estimate_answer_rightly_or_stop(pool, op, n, bits, rational, budget_ms):
    rng = random.Random(n)
    rows = [[Fraction(rng.randint(-(2**bits), 2**bits), rng.randint(1, 9) if rational else 1) for _ in range(n)]
            for _ in range(n)]
    m = Matrix([[pool.rational(v.numerator, v.denominator) for v in row] for row in rows])
    _answered_rightly_or_stopped(op, rows, m, budget_ms)


# A few seeds of the random family of budgeted exact calls (tests/budget_estimate_family.py):
# matrices around those sizes and the earlier overruns, and gcds, cancellations and resultants
# of a sparse operand of high degree against a short one. An "answer" case first answers
# without a budget, rightly; under its budget (scaled) every case answers rightly or stops
# with a budget error within the bound.
@pytest.mark.serial
@pytest.mark.parametrize("seed", [21, 22])
def test_budget_estimate_family(seed):
    import budget_estimate_family as fam
    for index in range(16):
        case = fam.make_case(seed, index)
        call, judge = fam.build(case)
        if case["kind"] == "answer":
            assert judge(call()) is not False, fam.describe(case)
        got = budgets.outcome_under(call, catch_other=True, wall_ms=case["budget"])
        assert got.busy <= budgets.stop_bound(got.budget_ms), (fam.describe(case), got.busy, got.budget_ms)
        if got.answered:
            assert judge(got.value) is not False, fam.describe(case)
        else:
            assert got.outcome.startswith("E-BUDGET-"), (fam.describe(case), got.outcome, str(got.error)[:300])


def _unimodular(rng, n):
    """A random integer matrix of determinant ±1: a product of elementary row operations."""
    rows = [[int(i == j) for j in range(n)] for i in range(n)]
    for _ in range(4 * n):
        i, j = rng.sample(range(n), 2)
        c = rng.randint(-3, 3)
        rows[i] = [a + c * b for a, b in zip(rows[i], rows[j])]
    return rows


def _product(a, b):
    return [[sum(x * y for x, y in zip(row, col)) for col in zip(*b)] for row in a]


# Inverses and reduced forms whose entries share primes with their common denominator in
# different amounts: U·D·V with U, V unimodular and D diagonal (the inverse's entries are
# V⁻¹·D⁻¹·U⁻¹, over lcm(D) in lowest terms), rows scaled by rationals, a random matrix whose
# determinant is even, and rank-deficient ones whose reduced forms and null spaces have
# fractions. Every entry must be a number in lowest terms with a positive denominator, and the
# values right.
_LOWEST_TERMS_CASES = {
    "U·diag(2, 4, 8, …)·V": lambda rng: _product(_product(_unimodular(rng, 9), [[2 ** (i + 1) * (i == j) for j in range(9)]
                                                                             for i in range(9)]), _unimodular(rng, 9)),
    "U·diag(6, 10, 15, 9, 25, …)·V": lambda rng: _product(_product(_unimodular(rng, 8), [
        [[6, 10, 15, 9, 25, 7, 49, 1][i] * (i == j) for j in range(8)] for i in range(8)]), _unimodular(rng, 8)),
    "large prime power": lambda rng: _product(_product(_unimodular(rng, 6), [[(2**61 - 1) ** (i % 3) * (i == j)
                                                                            for j in range(6)] for i in range(6)]),
                                              _unimodular(rng, 6)),
    # An even first row: an even determinant.
    "random 40, even determinant": lambda rng: [[(2 if i == 0 else 1) * rng.randint(-99, 99) for _ in range(40)]
                                                 for i in range(40)],
    "rational rows": lambda rng: [[Fraction(rng.randint(-50, 50), rng.choice([1, 2, 4, 6, 9])) for _ in range(12)]
                                  for _ in range(12)],
    "rank 7 of 12": lambda rng: _rows(rng, 12, 12, rank=7),
    # Rows scaled by rationals keep the rank.
    "wide 6x11 rank 4, rational": lambda rng: [[Fraction(v, s) for v in row] for row, s in
                                               zip(_rows(rng, 6, 14, rank=4, cols=11), [1, 3, 4, 6, 9, 2])],
}


@pytest.mark.parametrize("name", list(_LOWEST_TERMS_CASES))
def test_exact_inverse_reduced_form_and_null_space_entries_are_in_lowest_terms(pool, name):
    rng = random.Random(name)
    rows = [[Fraction(v) for v in row] for row in _LOWEST_TERMS_CASES[name](rng)]
    m = Matrix([[pool.rational(v.numerator, v.denominator) for v in row] for row in rows])

    def assert_lowest(result):
        for row in result.to_list():
            for e in row:
                node = e.node()
                assert node[0] in ("integer", "rational"), node
                if node[0] == "rational":
                    num, den = int(node[1]), int(node[2])
                    assert den > 1 and math.gcd(num, den) == 1, (name, num, den)
    if len(rows) == len(rows[0]) and _fq(rows).rank() == len(rows):
        inverse = m.inverse()
        assert_lowest(inverse)
        assert _judge("inverse", rows, inverse), name
    reduced = m.rref()
    assert_lowest(reduced)
    assert _judge("rref", rows, reduced), name
    # The null space's basis read from the reduced form: one vector per non-pivot column j, 1 at
    # j and 0 at the other non-pivot columns (with A·v = 0 that fixes it).
    basis = m.nullspace()
    assert _judge("nullspace", rows, basis), name
    pivots = {next(j for j, v in enumerate(r) if v) for r in _fq(rows).rref()[0].tolist() if any(r)}
    free = [j for j in range(len(rows[0])) if j not in pivots]
    assert len(basis) == len(free)
    for j, v in zip(free, basis):
        assert_lowest(v)
        column = [Q(row[0]) for row in v.to_list()]
        assert [column[f] for f in free] == [int(f == j) for f in free], (name, j)
