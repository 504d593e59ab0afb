"""Kernels whose work was one long stretch without a checkpoint: lattice reduction of large bases,
the expression of a large expansion, the product tree of a long product, Stirling numbers of large
arguments. Under a wall budget each stops within twice the budget and 100 ms of CPU time
(Stopwatch.busy); without one each answers, and the answer is checked by its mathematics."""
import random
from fractions import Fraction

import pytest

import talvoro
from budgets import assert_stops, outcome_under, scaled, stop_bound

flint = pytest.importorskip("flint")


def busy_under_budget(call, budget_ms):
    """(outcome, busy seconds) of `call` under a wall budget of `budget_ms` (scaled as every fixed
    budget, tests/budgets.py): "answered" or the budget's code."""
    got = outcome_under(call, wall_ms=budget_ms)
    return got.outcome, got.busy


# ---------------------------------------------------------------- lattices

def knapsack_rows(rng, n, bits):
    """An identity beside a column of random numbers of `bits` bits."""
    return [[int(i == j) for j in range(n)] + [rng.randint(0, 2**bits)] for i in range(n)]


def square_rows(rng, n, bits):
    return [[rng.randint(-(2**bits), 2**bits) for _ in range(n)] for _ in range(n)]


def dependent_rows(rng, n, rank):
    base = [[rng.randint(-9, 9) for _ in range(n)] for _ in range(rank)]
    return [[sum(rng.randint(-3, 3) * b[c] for b in base) for c in range(n)] for _ in range(n)]


def is_lll_reduced(rows, delta):
    """Size reduction (|μ_ij| <= 1/2) and the Lovász condition B_k >= (δ − μ²_{k,k−1})·B_{k−1}, in
    exact rationals from the fraction-free Gram–Schmidt data (d_k, λ_ij = d_{j+1}·μ_ij); zero
    vectors of dependent rows (B_j = 0) are skipped as the reduction defines."""
    rows = [r for r in rows if any(r)]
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
            return "dependent"
    for i in range(1, n):
        if any(abs(Fraction(lam[i][j], d[j + 1])) > Fraction(1, 2) for j in range(i)):
            return False
        b_prev, b_here = Fraction(d[i], d[i - 1]), Fraction(d[i + 1], d[i])
        if b_here < (delta - Fraction(lam[i][i - 1], d[i]) ** 2) * b_prev:
            return False
    return True


def same_lattice(a, b):
    return flint.fmpz_mat(a).hnf() == flint.fmpz_mat(b).hnf()


@pytest.mark.serial
@pytest.mark.parametrize("shape, n, bits", [("knapsack", 80, 600), ("square", 80, 600), ("knapsack", 60, 200)])
@pytest.mark.parametrize("budget_ms", [20, 200])
def test_lattice_reduction_of_large_bases_stops_in_time(shape, n, bits, budget_ms):
    rng = random.Random(n * bits)
    rows = (knapsack_rows if shape == "knapsack" else square_rows)(rng, n, bits)
    outcome, busy = busy_under_budget(lambda: talvoro.lat_lll_reduce_rows(rows), budget_ms)
    assert outcome in ("answered", "E-BUDGET-001") and busy < stop_bound(scaled(budget_ms)), (outcome, busy)


@pytest.mark.parametrize("seed", range(3))
def test_lattice_reduction_spans_the_lattice_and_is_reduced(seed):
    rng = random.Random(seed)
    cases = [
        (knapsack_rows(rng, 30, 200), (3, 4)),
        (knapsack_rows(rng, 12, 600), (99, 100)),
        (square_rows(rng, 20, 300), (3, 4)),
        (square_rows(rng, 8, 5), (9999, 10000)),
        ([r + [rng.randint(-50, 50) for _ in range(3)] for r in square_rows(rng, 10, 40)], (3, 4)),
        (dependent_rows(rng, 6, 3), (3, 4)),
    ]
    for rows, (num, den) in cases:
        reduced = talvoro.lat_lll_reduce_rows(rows, num, den)
        assert same_lattice(rows, reduced)
        assert is_lll_reduced(reduced, Fraction(num, den)) is True


# ---------------------------------------------------------------- expansions

def power_of_sum(pool, nvars, power):
    xs = [pool.symbol(f"x{i}") for i in range(nvars)]
    return xs, pool.add(xs + [pool.integer(1)]) ** power


@pytest.mark.serial
@pytest.mark.parametrize("nvars, power", [(6, 20), (12, 8)])
@pytest.mark.parametrize("budget_ms", [50, 200])
def test_the_expression_of_a_large_expansion_stops_in_time(nvars, power, budget_ms):
    p = talvoro.ExprPool()
    xs, e = power_of_sum(p, nvars, power)
    outcome, busy = busy_under_budget(lambda: talvoro.poly_normal(e, xs), budget_ms)
    assert outcome in ("answered", "E-BUDGET-001") and busy < stop_bound(scaled(budget_ms)), (outcome, busy)


def test_the_expression_of_an_expansion_has_the_values_of_the_power():
    p = talvoro.ExprPool()
    xs, e = power_of_sum(p, 6, 12)
    expanded = talvoro.poly_normal(e, xs)
    rng = random.Random(7)
    for _ in range(4):
        # Values ±1 and 0 keep every partial sum below (6 + 1)^12 < 2^53: the float is exact.
        point = [rng.randint(-1, 1) for _ in xs]
        assert talvoro.eval_expr(expanded, dict(zip(xs, point))) == (sum(point) + 1) ** 12


# ---------------------------------------------------------------- product trees

@pytest.mark.serial
@pytest.mark.parametrize("shift", [1, -1])
@pytest.mark.parametrize("budget_ms", [100, 500])
def test_partial_fractions_over_a_long_product_stop_in_time(shift, budget_ms):
    # 1/(∏_{i≤3000}(x − i) ± 1): the expansion of the denominator is a product tree whose last
    # products have 1 025 to 2 049 terms of 10 000 to 20 000 bits (0.2 to 0.4 s each as one call).
    p = talvoro.ExprPool()
    x = p.symbol("x")
    e = 1 / (p.mul([x - i for i in range(1, 3001)]) + shift)
    assert_stops(lambda: talvoro.apart(e, x), budget_ms)


# ---------------------------------------------------------------- sequences

SEQUENCE_CALLS = [
    ("stirling_first", (10000, 5000)),
    ("stirling_first_unsigned", (10000, 9000)),
    ("stirling_second", (10000, 5000)),
    ("euler_number", (20000,)),
]


@pytest.mark.serial
@pytest.mark.parametrize("name, args", SEQUENCE_CALLS)
@pytest.mark.parametrize("budget_ms", [20, 200])
def test_long_sequence_values_stop_in_time(name, args, budget_ms):
    outcome, busy = busy_under_budget(lambda: getattr(talvoro, name)(*args), budget_ms)
    assert outcome in ("answered", "E-BUDGET-001") and busy < stop_bound(scaled(budget_ms)), (outcome, busy)


@pytest.mark.parametrize("n, k", [(2000, 700), (1500, 1400), (3000, 40), (800, 400)])
def test_stirling_numbers_admitted_by_their_estimate_are_flints(n, k):
    # Under an ample budget the estimates admit these calls; their values are python-flint's.
    talvoro.push_budget(wall_ms=60000)
    try:
        first, second = talvoro.stirling_first(n, k), talvoro.stirling_second(n, k)
        unsigned = talvoro.stirling_first_unsigned(n, k)
    finally:
        talvoro.pop_budget()
    assert first == int(flint.fmpz.stirling_s1(n, k)) and unsigned == abs(first)
    assert second == int(flint.fmpz.stirling_s2(n, k))
