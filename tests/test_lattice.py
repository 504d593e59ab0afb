"""Exact lattices: construction, reduction, short and closest vectors, theta series, densities."""
import itertools
import math
import random
import threading
import time
from fractions import Fraction as F

import pytest

import talvoro as t
from stopwatch import Stopwatch
from budgets import stop_bound, stop_within_budget
from test_budget import child_output, needs_address_space_limit
from talvoro import Lattice


def qform(gram, x):
    n = len(gram)
    return sum(F(x[i]) * gram[i][j] * x[j] for i in range(n) for j in range(n))


def brute_theta(gram, max_norm, box):
    counts = [0] * (max_norm + 1)
    for x in itertools.product(range(-box, box + 1), repeat=len(gram)):
        q = qform(gram, x)
        if q <= max_norm:
            assert q.denominator == 1
            counts[int(q)] += 1
    return counts


def frac_det(m):
    m = [[F(v) for v in row] for row in m]
    n, det = len(m), F(1)
    for c in range(n):
        p = next((r for r in range(c, n) if m[r][c] != 0), None)
        if p is None:
            return F(0)
        if p != c:
            m[p], m[c] = m[c], m[p]
            det = -det
        det *= m[c][c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            m[r] = [a - f * b for a, b in zip(m[r], m[c])]
    return det


def solve_left(a, b):
    """X with X·A = B for square invertible A (rows), by Gauss-Jordan on Aᵀ."""
    n = len(a)
    inv = [[F(int(i == j)) for j in range(n)] for i in range(n)]
    w = [[F(v) for v in row] for row in a]
    for c in range(n):
        p = next(r for r in range(c, n) if w[r][c] != 0)
        w[p], w[c], inv[p], inv[c] = w[c], w[p], inv[c], inv[p]
        piv = w[c][c]
        w[c] = [v / piv for v in w[c]]
        inv[c] = [v / piv for v in inv[c]]
        for r in range(n):
            if r != c and w[r][c] != 0:
                f = w[r][c]
                w[r] = [x - f * y for x, y in zip(w[r], w[c])]
                inv[r] = [x - f * y for x, y in zip(inv[r], inv[c])]
    return [[sum(F(b[i][k]) * inv[k][j] for k in range(n)) for j in range(n)] for i in range(len(b))]


def ldl(g):
    n = len(g)
    lo = [[F(0)] * n for _ in range(n)]
    d = [F(0)] * n
    for i in range(n):
        for j in range(i):
            lo[i][j] = (F(g[i][j]) - sum(lo[i][k] * lo[j][k] * d[k] for k in range(j))) / d[j]
        d[i] = F(g[i][i]) - sum(lo[i][k] ** 2 * d[k] for k in range(i))
    return lo, d


def assert_lll_reduced(gram, delta):
    lo, d = ldl(gram)
    for k in range(1, len(gram)):
        assert all(abs(lo[k][j]) <= F(1, 2) for j in range(k))
        assert d[k] >= (delta - lo[k][k - 1] ** 2) * d[k - 1]


def matmul(a, b):
    return [[sum(F(a[i][k]) * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def transpose(a):
    return [list(r) for r in zip(*a)]


def random_unimodular(n, rng, steps=12):
    u = [[int(i == j) for j in range(n)] for i in range(n)]
    for _ in range(steps):
        i, j = rng.sample(range(n), 2)
        c = rng.choice([-2, -1, 1, 2])
        u[i] = [a + c * b for a, b in zip(u[i], u[j])]
    return u


# ---------------------------------------------------------------- registration and errors

def test_registration_of_the_unit():
    names = t.__all__
    i = names.index("Lattice")
    assert names[i:i + 6] == ["Lattice", "LatticeVector", "LatticeGeometryError", "LATTICE_MAX_ENUM_RANK",
                              "LATTICE_DEFAULT_ENUM_NODE_BUDGET", "LATTICE_MAX_THETA_NORM"]
    assert (t.LATTICE_MAX_ENUM_RANK, t.LATTICE_DEFAULT_ENUM_NODE_BUDGET, t.LATTICE_MAX_THETA_NORM) == (
        24, 50000000, 1000000)
    assert issubclass(t.LatticeGeometryError, t.LatticeError)
    assert issubclass(t.LatticeGeometryError, t.TalvoroError) and issubclass(t.LatticeGeometryError, ValueError)
    for cls in (Lattice, t.LatticeVector):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("build, code, message", [
    (lambda: Lattice.from_gram([[1, 0, 0], [0, 1, 0]]), "E-LAT-005", "a Gram matrix must be square; got 2x3"),
    (lambda: Lattice.from_gram([[1, 2], [3, 4]]), "E-LAT-006",
     "Gram matrix is not symmetric: entry (1,0) differs from (0,1)"),
    (lambda: Lattice.from_gram([[1, 2], [2, 1]]), "E-LAT-007",
     "quadratic form is not positive definite (leading minor 2 is not positive)"),
    (lambda: Lattice.from_gram([[0]]), "E-LAT-007",
     "quadratic form is not positive definite (leading minor 1 is not positive)"),
    (lambda: Lattice.from_gram([]), "E-LAT-001", "LLL expects at least one basis row"),
    (lambda: Lattice.from_basis([]), "E-LAT-001", "LLL expects at least one basis row"),
    (lambda: Lattice.from_basis([[1, 0], [1]]), "E-LAT-002", "row 1 has length 1; expected ambient dimension 2"),
    (lambda: Lattice.from_basis([[1, 2], [2, 4]]), "E-LAT-007",
     "quadratic form is not positive definite (leading minor 2 is not positive)"),
    (lambda: Lattice.from_basis([[1, 0], [0, 1], [1, 1]]), "E-LAT-007",
     "quadratic form is not positive definite (leading minor 3 is not positive)"),
    (lambda: Lattice.zn(0), "E-LAT-012", "unsupported lattice parameter: Z^n needs n >= 1"),
    (lambda: Lattice.a_n(0), "E-LAT-012", "unsupported lattice parameter: A_n needs n >= 1"),
    (lambda: Lattice.d_n(1), "E-LAT-012", "unsupported lattice parameter: D_n needs n >= 2"),
    (lambda: Lattice.zn(25).minimum(), "E-LAT-008",
     "lattice enumeration is capped at rank 24; this lattice has rank 25"),
    (lambda: Lattice.e8().minimum(budget=1), "E-LAT-009",
     "lattice enumeration exceeded its budget of 1 nodes without finishing"),
    (lambda: Lattice.zn(2).theta_series(1000001), "E-LAT-012",
     "unsupported lattice parameter: theta series bound exceeds MAX_THETA_NORM"),
    (lambda: Lattice.from_gram([[1, 0], [0, "1/2"]]).theta_series(3), "E-LAT-010",
     "this operation needs an integral Gram matrix; entry (1,1) is not an integer"),
    (lambda: Lattice.from_gram([[2, 1], [1, 2]]).closest_vector([0, 0]), "E-LAT-013",
     "this lattice was built from a Gram matrix and has no ambient coordinates"),
    (lambda: Lattice.zn(3).closest_vector([0, 0]), "E-LAT-011", "expected a vector of length 3, got 2"),
])
def test_errors_carry_code_message_and_remediation(build, code, message):
    with pytest.raises(t.LatticeGeometryError) as info:
        build()
    e = info.value
    assert e.code == code and e.span is None
    assert str(e) == f"[{code}] {message}\nRemediation: {e.remediation}"
    if code == "E-LAT-005":
        assert e.remediation == "a Gram matrix has one row and one column per basis vector"


def test_exact_entry_rule():
    ok = Lattice.from_gram([["1", "1/2"], ["1/2", "1"]])
    assert ok.determinant() == F(3, 4) and not ok.is_integral
    assert Lattice.from_gram([[F(3, 2)]]).determinant() == F(3, 2)
    assert Lattice.from_gram([["1_000"]]).determinant() == 1000
    assert Lattice.from_gram([[True]]).determinant() == 1
    assert Lattice.from_gram([[10 ** 30]]).determinant() == 10 ** 30
    for bad in (0.5, 1.5):
        with pytest.raises(TypeError, match="lattice entries are exact"):
            Lattice.from_gram([[1, bad], [bad, 1]])
    import decimal
    for text, shown in (("1.5", "1.5"), ("1/0", "1/0"), (decimal.Decimal("1.5"), "1.5"), ("1-2", "1-2")):
        with pytest.raises(ValueError) as info:
            Lattice.from_gram([[text]])
        assert str(info.value) == f"could not read `{shown}` as an exact rational number"
    with pytest.raises(TypeError):
        Lattice.from_gram([1, 2])
    with pytest.raises(TypeError, match="lattice entries are exact"):
        Lattice.zn(2).closest_vector([0.5, 0])
    # -7/14 reads as -1/2: a 1x1 Gram matrix must be positive.
    with pytest.raises(t.LatticeGeometryError, match="E-LAT-007"):
        Lattice.from_gram([[" -7/14 "]])


# ---------------------------------------------------------------- invariants

def test_invariants_reprs_and_duals():
    hexa = Lattice.from_gram([[2, 1], [1, 2]])
    assert repr(hexa) == str(hexa) == "Lattice(rank=2, ambient_dimension=2, determinant=3)"
    assert (hexa.determinant(), hexa.minimum(), hexa.kissing_number(), hexa.is_even, hexa.basis(),
            hexa.ambient_dimension) == (3, 2, 6, True, None, 2)
    d = Lattice.from_gram([[2, -1], [-1, 2]]).dual()
    assert d.gram_matrix() == [[F(2, 3), F(1, 3)], [F(1, 3), F(2, 3)]]
    assert not d.is_integral and d.basis() is None
    sq = Lattice.from_basis([[1, 1], [1, -1]])
    assert (sq.gram_matrix(), sq.determinant(), sq.covolume(), sq.is_integral, sq.is_even) == (
        [[2, 0], [0, 2]], 4, 2.0, True, True)
    z3 = Lattice.zn(3)
    assert repr(z3) == "Lattice(rank=3, ambient_dimension=3, determinant=1)"
    assert z3.dual().basis() == z3.basis() == [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    # The dual basis pairs integrally with the basis: B*·Bᵀ = I.
    a3 = Lattice.a_n(3)
    assert matmul(a3.dual().basis(), transpose(a3.basis())) == [[int(i == j) for j in range(3)] for i in range(3)]
    assert Lattice.a_n(2).ambient_dimension == 3 and Lattice.a_n(2).gram_matrix() == [[2, -1], [-1, 2]]
    assert Lattice.d_n(2).gram_matrix() == [[2, 0], [0, 2]] and Lattice.d_n(4).determinant() == 4
    e8 = Lattice.e8()
    assert (e8.determinant(), e8.is_even, e8.ambient_dimension, e8.minimum(), e8.kissing_number()) == (
        1, True, 8, 2, 240)
    z25 = Lattice.zn(25)
    assert z25.determinant() == 1 and len(z25.gram_matrix()) == 25 and z25.rank == 25
    # An odd rank needs the minimum for an exact density, and the search refuses rank 25.
    with pytest.raises(t.LatticeGeometryError, match="E-LAT-008"):
        z25.center_density_exact()


def test_leech_lattice():
    leech = Lattice.leech()
    assert (leech.rank, leech.ambient_dimension, leech.basis(), leech.determinant(), leech.is_even) == (
        24, 24, None, 1, True)
    assert leech.minimum() == 4 and leech.kissing_number() == 196560
    assert leech.center_density_exact() == 1
    with pytest.raises(t.LatticeGeometryError, match="E-LAT-013"):
        leech.closest_vector([0] * 24)


# ---------------------------------------------------------------- enumeration

def sigma3(m):
    return sum(d ** 3 for d in range(1, m + 1) if m % d == 0)


def test_theta_series_against_brute_force_and_e8_sigma3():
    cases = [
        (Lattice.zn(2), 5, 3), (Lattice.from_gram([[2, 1], [1, 2]]), 8, 4),
        (Lattice.d_n(4), 6, 3), (Lattice.a_n(3), 6, 3),
        (Lattice.from_gram([[3, 1, 1], [1, 4, 2], [1, 2, 5]]), 12, 4),
    ]
    for lat, max_norm, box in cases:
        assert lat.theta_series(max_norm) == brute_theta(lat.gram_matrix(), max_norm, box)
    e8 = Lattice.e8().theta_series(10)
    assert e8 == [1] + [240 * sigma3(m // 2) if m % 2 == 0 else 0 for m in range(1, 11)]


def test_minimal_vectors_of_skewed_e8():
    rng = random.Random(5)
    g = Lattice.e8().gram_matrix()
    for _ in range(2):
        u = random_unimodular(8, rng)
        skew = [[int(v) for v in row] for row in matmul(matmul(u, g), transpose(u))]
        lat = Lattice.from_gram(skew)
        vs = lat.minimal_vectors()
        assert len(vs) == 240 == lat.kissing_number()
        coeffs = [tuple(v.coefficients()) for v in vs]
        assert len(set(coeffs)) == 240
        for k in range(0, 240, 2):
            assert coeffs[k + 1] == tuple(-c for c in coeffs[k])
        for v in vs:
            assert v.norm() == 2 == qform(skew, v.coefficients()) and v.coordinates() is None
    z2 = Lattice.zn(2).shortest_vector()
    assert z2.norm() == 1 and len(z2.coordinates()) == 2
    assert repr(z2) in {'LatticeVector(coefficients=["1", "0"], norm=1)', 'LatticeVector(coefficients=["0", "1"], norm=1)',
                        'LatticeVector(coefficients=["-1", "0"], norm=1)',
                        'LatticeVector(coefficients=["0", "-1"], norm=1)'}


def test_closest_vectors_against_brute_force():
    rng = random.Random(11)
    for _ in range(6):
        basis = [[rng.randint(-4, 4) for _ in range(3)] for _ in range(3)]
        if frac_det(basis) == 0:
            continue
        lat = Lattice.from_basis(basis)
        target = [F(rng.randint(-20, 20), rng.randint(1, 5)) for _ in range(3)]
        v = lat.closest_vector(target)
        point = v.coordinates()
        assert point == [sum(c * basis[i][j] for i, c in enumerate(v.coefficients())) for j in range(3)]
        dist = sum((p - q) ** 2 for p, q in zip(point, target))
        assert v.norm() == dist
        # Brute force over a coefficient box around the real solution.
        approx = [round(float(c)) for c in solve_left(basis, [target])[0]]
        best = min(sum((sum(x[i] * basis[i][j] for i in range(3)) - target[j]) ** 2 for j in range(3))
                   for x in itertools.product(*[range(a - 6, a + 7) for a in approx]))
        assert dist == best
    z2 = Lattice.zn(2).closest_vector(["1/2", 0])
    assert z2.norm() == F(1, 4)
    assert Lattice.zn(3).closest_vector([2, -1, 5]).norm() == 0
    # Rank below the ambient dimension: the norm is the distance to the target itself.
    low = Lattice.from_basis([[1, 0, 0]]).closest_vector(["2/5", 0, 5])
    assert low.coefficients() == [0] and low.norm() == F(629, 25)


def test_lll_reduced_is_reduced_and_unimodular():
    rng = random.Random(3)
    basis = [[rng.randint(-50, 50) for _ in range(5)] for _ in range(5)]
    while frac_det(basis) == 0:
        basis = [[rng.randint(-50, 50) for _ in range(5)] for _ in range(5)]
    lat = Lattice.from_basis(basis)
    red = lat.lll_reduced()
    nb = red.basis()
    u = solve_left(basis, nb)
    assert all(x.denominator == 1 for row in u for x in row) and abs(frac_det(u)) == 1
    assert_lll_reduced(red.gram_matrix(), F(3, 4))
    # Gram-only and rational bases take the exact Gram path with δ = 99/100.
    g = lat.gram_matrix()
    gred = Lattice.from_gram(g).lll_reduced()
    assert gred.basis() is None and gred.determinant() == lat.determinant()
    assert_lll_reduced(gred.gram_matrix(), F(99, 100))
    rat = Lattice.from_basis([[1, 0], ["1/2", "1/2"]]).lll_reduced()
    assert rat.gram_matrix() == [[F(1, 2), 0], [0, F(1, 2)]]
    assert rat.basis() == [[F(1, 2), F(1, 2)], [F(1, 2), F(-1, 2)]]


def test_densities_against_closed_forms():
    assert Lattice.zn(1).center_density() == 0.5 and Lattice.zn(1).center_density_exact() == F(1, 2)
    assert Lattice.zn(2).center_density_exact() == F(1, 4)
    assert Lattice.zn(2).packing_density() == pytest.approx(math.pi / 4, rel=1e-15)
    assert Lattice.zn(3).center_density_exact() == F(1, 8)
    assert Lattice.from_gram([[2, 1], [1, 2]]).center_density_exact() is None
    hexa = Lattice.from_gram([[2, 1], [1, 2]])
    assert hexa.center_density() == pytest.approx(1 / (2 * math.sqrt(3)), rel=1e-15)
    assert hexa.packing_density() == pytest.approx(math.pi / math.sqrt(12), rel=1e-15)
    d4 = Lattice.d_n(4)
    assert d4.center_density_exact() == F(1, 8) and d4.packing_density() == pytest.approx(math.pi ** 2 / 16)
    e8 = Lattice.e8()
    assert e8.center_density_exact() == F(1, 16) and e8.hermite_invariant() == 2.0
    assert e8.packing_density() == pytest.approx(math.pi ** 4 / 384)
    # A lattice of rank 3 with an irrational density: sqrt(2)/8·... is not rational.
    assert Lattice.from_gram([[2, 0, 0], [0, 1, 0], [0, 0, 1]]).center_density_exact() is None


def test_node_budget_and_memo():
    e8 = Lattice.e8()
    with pytest.raises(t.LatticeGeometryError, match="E-LAT-009"):
        e8.minimum(budget=1)
    assert e8.minimum() == 2
    # The memo answers the memoised queries: no step of a tight budget is spent.
    t.push_budget(max_steps=3)
    try:
        assert e8.kissing_number() == 240 and e8.shortest_vector().norm() == 2
        assert e8.center_density_exact() == F(1, 16) and e8.hermite_invariant() == 2.0
        with pytest.raises(t.BudgetExceededError) as info:
            e8.kissing_number(budget=10 ** 6)
        assert info.value.code == "E-BUDGET-002"
        with pytest.raises(t.BudgetExceededError):
            Lattice.from_gram(Lattice.e8().gram_matrix()).lll_reduced()
    finally:
        t.pop_budget()
    with pytest.raises(OverflowError):
        e8.minimum(budget=-1)


def test_cancellation_from_another_thread():
    big = Lattice.zn(20)
    done = threading.Event()

    def other_thread():
        time.sleep(0.2)
        if not done.is_set():
            t.request_cancel()
    worker = threading.Thread(target=other_thread)
    worker.start()
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            big.theta_series(40)
    finally:
        done.set()
        worker.join()
        t.clear_cancel()
    assert info.value.code == "E-BUDGET-003"
    assert big.minimum() == 1


def test_concurrent_memo_fill_agrees():
    lat = Lattice.from_gram([[4, 1, 0, 1], [1, 4, 1, 0], [0, 1, 4, 1], [1, 0, 1, 4]])
    results = []
    threads = [threading.Thread(target=lambda: results.append((lat.minimum(), lat.kissing_number(),
                                                               tuple(lat.shortest_vector().coefficients()))))
               for _ in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert len(set(results)) == 1


# A named lattice of dimension n holds about n² exact entries (its integer rows, their rational
# copy and the Gram matrix): sizes that no memory holds are a budget refusal before anything is
# allocated, not an abort of the process when the allocator or GMP runs out.
_HUGE_NAMED_LATTICE_CHILD = """
import resource, talvoro
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
for make, n in ((talvoro.Lattice.zn, 2**63 - 1), (talvoro.Lattice.a_n, 197748), (talvoro.Lattice.a_n, 2**64 - 1),
                (talvoro.Lattice.d_n, 243488), (talvoro.Lattice.d_n, 8000)):
    try:
        make(n)
        print("answered")
    except talvoro.BudgetExceededError as err:
        print(err.code in ("E-BUDGET-005", "E-BUDGET-006"))
print(talvoro.Lattice.a_n(3).determinant(), talvoro.Lattice.d_n(4).determinant())
"""


@needs_address_space_limit
def test_named_lattices_beyond_memory_are_budget_refusals():
    assert child_output(_HUGE_NAMED_LATTICE_CHILD, 120) == ["True"] * 5 + ["4", "4"]


@pytest.mark.serial
@pytest.mark.parametrize("make", ["basis", "named"])
def test_validating_a_large_basis_stops_at_the_wall_budget(make):
    # B·Bᵀ of 600 rows of 600 integers is about 10⁸ products, a second's work that reaches a
    # checkpoint every row; Z^3000 would spend a minute on its Gram determinant, and is refused
    # on its estimate before its 9·10⁶ entries are allocated.
    reading = 0.0
    if make == "basis":
        rng = random.Random(5)
        rows = [[rng.randrange(-9, 10) for _ in range(600)] for _ in range(600)]
        call = lambda: Lattice.from_basis(rows)  # noqa: E731
        # Reading 3.6·10⁵ Python integers takes its own time before any checkpoint: as long as
        # refusing the same rows as an asymmetric Gram matrix.
        watch = Stopwatch()
        with pytest.raises(t.LatticeGeometryError, match="not symmetric"):
            Lattice.from_gram(rows)
        reading = watch.busy()
    else:
        call = lambda: Lattice.zn(3000)  # noqa: E731
    got = stop_within_budget(call, 50)
    assert got.outcome == "E-BUDGET-001" and got.busy < reading + stop_bound(got.budget_ms), (got.busy, reading)
