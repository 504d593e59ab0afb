"""Long eliminations over GF(q) run in steps with a checkpoint between two: under a wall budget
shorter than the call's own time on this machine they stop within 2 × budget + 100 ms, and the
same call without a budget answers rightly (checked by multiplication and against python-flint's
nmod_mat over prime fields)."""
import random

import flint
import pytest

import budgets
from talvoro import FiniteField, GfMatrix


def random_rows(rng, p, k, rows, cols):
    if k == 1:
        return [[rng.randrange(p) for _ in range(cols)] for _ in range(rows)]
    return [[[rng.randrange(p) for _ in range(k)] for _ in range(cols)] for _ in range(rows)]


# Sizes whose eliminations take some tens of milliseconds here; a faster machine gets a budget of
# a fifth of the time it measures (budgets.stop_within_budget).
FIELDS = {"prime": (2**61 - 1, 1, 500), "small prime": (3, 1, 700), "extension": (3, 2, 220),
          "wide extension": (2**31 - 1, 4, 140)}

OPERATIONS = {
    "inverse": lambda m: m.inverse(), "determinant": lambda m: m.determinant(), "rank": lambda m: m.rank(),
    "rref": lambda m: m.rref(), "nullspace": lambda m: m.nullspace(), "solve": lambda m: m.solve(m),
    "mul": lambda m: m @ m, "charpoly": lambda m: m.charpoly(),
}


@pytest.fixture(scope="module")
def matrices():
    rng = random.Random(41)
    out = {}
    for name, (p, k, n) in FIELDS.items():
        F = FiniteField(p, k)
        while True:
            m = GfMatrix(F, random_rows(rng, p, k, n, n))
            if m.rank() == n:
                break
        out[name] = m
    return out


@pytest.mark.serial
@pytest.mark.parametrize("field", list(FIELDS))
@pytest.mark.parametrize("op", list(OPERATIONS))
def test_a_long_elimination_stops_within_the_bound(matrices, field, op):
    m = matrices[field]
    budgets.assert_stops(lambda: OPERATIONS[op](m), 20)


@pytest.mark.parametrize("field", list(FIELDS))
def test_the_stepped_results_are_right(matrices, field):
    m = matrices[field]
    F, n = m.field, m.nrows
    inverse = m.inverse()
    assert m @ inverse == GfMatrix.identity(F, n)
    assert m.rank() == n and m.nullspace().shape() == (n, 0)
    r = m.rref()
    assert r.rank == n and r.matrix == GfMatrix.identity(F, n) and r.transform == inverse
    assert m @ m.solve(m) == m
    if F.degree == 1:
        fm = flint.nmod_mat(m.to_list(), F.characteristic)
        assert int(m.determinant()) == int(fm.det())
        assert (m @ m).to_list() == [[int(x) for x in row] for row in (fm * fm).tolist()]
        assert [int(c) for c in m.charpoly()] == [int(c) for c in fm.charpoly().coeffs()]
    else:
        # det(λ·I − A) at a random λ against the characteristic polynomial's value there, and
        # its constant term against the determinant.
        cp = m.charpoly()
        c0 = GfMatrix(F, [[cp[0]]])
        assert len(cp) == n + 1
        assert GfMatrix(F, [[m.determinant()]]) == (c0 if n % 2 == 0 else -c0)
        rng = random.Random(n)
        k = F.degree
        lam = [rng.randrange(F.characteristic) for _ in range(k)]
        value, power = GfMatrix(F, [[[0] * k]]), GfMatrix(F, [[[1] + [0] * (k - 1)]])
        for c in cp:
            value = value + GfMatrix(F, [[c]]) @ power
            power = power @ GfMatrix(F, [[lam]])
        shifted = GfMatrix.from_flat(F, n, n, [lam if i == j else [0] * k for i in range(n) for j in range(n)]) - m
        assert GfMatrix(F, [[shifted.determinant()]]) == value


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_rank_deficient_eliminations_agree_with_python_flint(seed):
    rng = random.Random(seed)
    p = rng.choice([2, 3, 65537, 2**61 - 1])
    m, n = rng.randint(150, 320), rng.randint(150, 320)
    r = rng.randint(1, min(m, n) - 1)
    left, right = random_rows(rng, p, 1, m, r), random_rows(rng, p, 1, r, n)
    F = FiniteField(p)
    a = GfMatrix(F, left) @ GfMatrix(F, right)
    fa = flint.nmod_mat(a.to_list(), p)
    reduced, rank = fa.rref()
    assert a.rank() == rank
    got = a.rref()
    assert got.rank == rank and got.matrix.to_list() == [[int(x) for x in row] for row in reduced.tolist()]
    assert got.transform @ a == got.matrix
    kernel, nullity = fa.nullspace()
    assert a.nullspace().to_list() == [[int(x) for x in row[:nullity]] for row in kernel.tolist()]
    b = a @ GfMatrix(F, random_rows(rng, p, 1, n, 2))
    assert a @ a.solve(b) == b
    if m == n:
        assert [int(c) for c in a.charpoly()] == [int(c) for c in fa.charpoly().coeffs()]


@pytest.mark.parametrize("p", [3, 65537, 1515531529, 2**31 - 1, 2**32 - 5, 2**61 - 1])
def test_characteristic_polynomials_in_steps_over_prime_fields_of_every_word_size(p):
    # Moduli on both sides of the limits where a dot product's unreduced sum needs one, two or
    # three limbs: the stepped Hessenberg form's column operations are dot products.
    rng = random.Random(p)
    rows = [[rng.randrange(p) for _ in range(60)] for _ in range(60)]
    got = GfMatrix(FiniteField(p), rows).charpoly()
    want = [int(c) for c in flint.nmod_mat(rows, p).charpoly().coeffs()]
    assert [0 if not c else int(c[0]) if isinstance(c, (list, tuple)) else int(c) for c in got] == want
