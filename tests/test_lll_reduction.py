"""LLL reduction of integer rows (lat_lll_reduce_rows) on bases and generating sets, judged by
python-flint and by exact arithmetic: the rows span the lattice of the input and of python-flint's
reduction (equal Hermite forms), the zero vectors of the dependencies come first and number
n − rank, and the rows after them are size-reduced (|μ| <= 1/2) and satisfy Lovász's condition for
the δ asked, in exact rationals. Long reductions stop within their budget and on cancellation, and
leave the interpreter lock to other threads while they run."""
import random
import sys
import threading
import time
from fractions import Fraction

import pytest

import budgets
import talvoro

flint = pytest.importorskip("flint")


def fraction_free_gram_schmidt(rows):
    """d_0 = 1, d_{i+1} = det of the Gram matrix of rows 0..i, λ_ij = d_{j+1}·μ_ij: exact integers."""
    n = len(rows)
    d = [1] + [0] * n
    lam = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1):
            u = sum(a * b for a, b in zip(rows[i], rows[j]))
            for k in range(j):
                u = (d[k + 1] * u - lam[i][k] * lam[j][k]) // d[k]
            if j < i:
                lam[i][j] = u
            else:
                d[i + 1] = u
        if d[i + 1] == 0:
            return None, None
    return d, lam


def check_reduced(rows, delta):
    """Linearly independent, |μ_ij| <= 1/2 and B_i >= (δ − μ²_{i,i−1})·B_{i−1}: a list of failures."""
    d, lam = fraction_free_gram_schmidt(rows)
    if d is None:
        return ["dependent"]
    failures = []
    for i in range(1, len(rows)):
        failures += [f"|mu[{i}][{j}]| > 1/2" for j in range(i) if 2 * abs(lam[i][j]) > d[j + 1]]
        b_prev, b_here = Fraction(d[i], d[i - 1]), Fraction(d[i + 1], d[i])
        if b_here < (delta - Fraction(lam[i][i - 1], d[i]) ** 2) * b_prev:
            failures.append(f"Lovász at {i}")
    return failures


def hnf(rows):
    return flint.fmpz_mat(rows).hnf()


def square(rng, n, m, bits):
    return [[rng.randint(-(2**bits), 2**bits) for _ in range(m)] for _ in range(n)]


def knapsack(rng, n, bits):
    return [[int(i == j) for j in range(n)] + [rng.getrandbits(bits)] for i in range(n)]


def generating_set(rng, rank, extra, m, bits, zero_rows=0):
    """`rank` random rows, `extra` small integer combinations of them and `zero_rows` zero rows,
    shuffled."""
    base = square(rng, rank, m, bits)
    rows = base + [[sum(rng.randint(-3, 3) * b[c] for b in base) for c in range(m)] for _ in range(extra)]
    rows += [[0] * m for _ in range(zero_rows)]
    rng.shuffle(rows)
    return rows


def shapes(rng):
    n = rng.randint(2, 30)
    yield "square", square(rng, n, n, rng.choice([3, 20, 30, 64, 300]))
    yield "wide", square(rng, rng.randint(2, 12), rng.randint(13, 25), rng.choice([5, 30]))
    yield "knapsack", knapsack(rng, rng.randint(2, 25), rng.choice([10, 60, 400, 1000]))
    r = rng.randint(2, 20)
    yield "generating set", generating_set(rng, r, rng.randint(1, 4), r + rng.randint(0, 3), rng.choice([8, 12, 20]))
    yield "basis and one more row", square(rng, 11, 10, 20)
    m = rng.randint(3, 13)
    yield "tall", square(rng, rng.randint(m + 1, 3 * m), m, rng.choice([2, 20]))
    yield "small entries and zero rows", generating_set(rng, 6, 3, 7, 1, zero_rows=2)
    yield "many more rows than columns", square(rng, rng.randint(100, 300), rng.randint(2, 8), rng.choice([3, 30, 200]))


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("delta", [(3, 4), (99, 100), (2, 3)])
def test_reduced_rows_span_flints_lattice_and_are_reduced(seed, delta):
    rng = random.Random(1000 * seed + delta[0])
    for name, rows in shapes(rng):
        reduced = talvoro.lat_lll_reduce_rows(rows, *delta)
        theirs = flint.fmpz_mat(rows).lll()
        rank = flint.fmpz_mat(rows).rank()
        assert len(reduced) == len(rows) and all(len(r) == len(rows[0]) for r in reduced), name
        zeros = len(rows) - rank
        assert all(not any(r) for r in reduced[:zeros]) and all(any(r) for r in reduced[zeros:]), name
        assert hnf(reduced) == hnf(rows) == theirs.hnf(), name
        assert check_reduced(reduced[zeros:], Fraction(*delta)) == [], name


def test_lattices_with_coefficients_of_one_half():
    """Bases whose reduced form has μ = ±1/2 exactly (A_n, D_n, a ±1 generating set): the halves
    are allowed, nothing beyond them."""
    rng = random.Random(5)
    a_n = [[1 if j == i else (-1 if j == i + 1 else 0) for j in range(41)] for i in range(40)]
    d_n = [[1 if j == i else (-1 if j == i + 1 else 0) for j in range(30)] for i in range(29)] + [[0] * 28 + [1, 1]]
    ones = [[rng.choice([-1, 0, 1]) for _ in range(25)] for _ in range(40)]
    for rows in (a_n, d_n, ones):
        rng.shuffle(rows)
        reduced = talvoro.lat_lll_reduce_rows(rows)
        zeros = len(rows) - flint.fmpz_mat(rows).rank()
        assert all(not any(r) for r in reduced[:zeros])
        assert hnf(reduced) == hnf(rows)
        assert check_reduced(reduced[zeros:], Fraction(3, 4)) == []


# ---------------------------------------------------------------- budgets, cancellation, the lock

def long_generating_set(n=70, bits=200):
    rng = random.Random(n * bits)
    return generating_set(rng, n, 6, n, bits)


@pytest.mark.serial
@pytest.mark.parametrize("budget_ms", [20, 200])
def test_generating_sets_stop_within_the_budget(budget_ms):
    rows = long_generating_set()
    budgets.assert_stops(lambda: talvoro.lat_lll_reduce_rows(rows), budget_ms)


def test_a_long_reduction_stops_on_cancellation():
    rows = long_generating_set()
    error = budgets.cancelled_from_another_thread(lambda: talvoro.lat_lll_reduce_rows(rows), 0.05)
    assert error is not None and error.code == "E-BUDGET-003"


def test_a_reduction_leaves_the_interpreter_lock_to_other_threads():
    """With a switch interval far beyond the test, a thread gives up the interpreter lock only
    where it blocks or where C code releases it: the counting thread, which releases it at every
    count, can count during a reduction only if the reduction releases it too."""
    rows = knapsack(random.Random(3), 30, 600)
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    counter = threading.Thread(target=count)
    counter.start()
    progress = 0
    try:
        for _ in range(20):
            before = ticks
            talvoro.lat_lll_reduce_rows(rows)
            progress = ticks - before
            if progress > 0:
                break
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    assert progress > 0
