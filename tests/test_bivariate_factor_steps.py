"""Factorisation over Z of polynomials in two variables (and a few in three), whose large cases run
in steps with checkpoints: an image's factors lifted in the other variable and recombined.

Every factorisation is judged against python-flint's fmpz_mpoly factor: the unit times the
product of the factors to their powers is the input, each factor is irreducible as python-flint
says, and the multiset of factors is python-flint's up to sign. Under a wall budget or a
cancellation the large products stop with the budget's error within twice the budget and 100 ms
of CPU time, and answer afterwards as before."""
import itertools
import random

import pytest

import talvoro
from budgets import assert_stops
from test_budget import cancelled_from_another_thread
from test_polynomials import terms_of

flint = pytest.importorskip("flint")

NAMES = ("x", "y", "z")


def dense(rng, degree, bits, nvars=2, fill=0.7, total=True):
    """A random polynomial {exponents: coefficient} of degree `degree` in each variable (or in
    total), with x^degree present so that it has that degree in x."""
    out = {}
    ranges = [range(degree + 1)] * nvars
    for e in itertools.product(*ranges):
        if total and sum(e) > degree:
            continue
        if rng.random() < fill:
            c = rng.randint(-(2**bits), 2**bits)
            if c:
                out[e] = c
    out[(degree,) + (0,) * (nvars - 1)] = rng.randint(1, 2**bits)
    return out


def padded(terms, nvars=3):
    return {tuple(e) + (0,) * (nvars - len(e)): c for e, c in terms.items()}


def case(rng, shape):
    """(list of factors as python-flint polynomials with their powers, integer content)."""
    ctx = flint.fmpz_mpoly_ctx.get(NAMES, "lex")
    poly = lambda terms: ctx.from_dict(padded(terms))
    x, y, z = ctx.gens()
    if shape == "dense":
        fs = [(poly(dense(rng, rng.choice([3, 6, 10, 14]), rng.choice([2, 6, 20]))), 1) for _ in range(rng.randint(2, 3))]
    elif shape == "repeated":
        fs = [(poly(dense(rng, rng.choice([2, 4, 6]), 4)), e) for e in (1, 2, 3)[: rng.randint(2, 3)]]
    elif shape == "content":
        # A factor free of x, a factor free of y, and an integer content.
        fs = [(poly(dense(rng, 5, 6)), 1), (poly({(0, j): rng.randint(-9, 9) for j in range(4)} | {(0, 4): 1}), 1),
              (poly({(i, 0): rng.randint(-9, 9) for i in range(3)} | {(3, 0): 2}), 1), (ctx.from_dict({(0, 0, 0): 6}), 1)]
    elif shape == "vanishing_lead":
        # Leading coefficients in x that vanish at y = 0, ±1, 2: the image's point must avoid them.
        lead = (y * (y - 1) * (y + 1) * (y - 2))
        fs = [(lead * x**6 + poly(dense(rng, 5, 5)), 1), (poly(dense(rng, 7, 5)), 1)]
    elif shape == "split_images":
        # Irreducible factors whose images at small points split: x^2 − y at squares, x^4 + 4y^4·…
        fs = [(x**2 - y, 1), (x**4 + 4 * y**2 + 3 * y, 1), (poly(dense(rng, 4, 3)), 1)]
    elif shape == "many_linear":
        fs = [(x - rng.randint(-9, 9) * y - rng.randint(-30, 30), 1) for _ in range(6)] + [(poly(dense(rng, 3, 3)), 1)]
    elif shape == "huge_coefficients":
        fs = [(poly(dense(rng, 6, 200)), 1), (poly(dense(rng, 5, 150)), 1)]
    elif shape == "one_factor":
        fs = [(poly(dense(rng, 16, 8)), 1)]
    elif shape == "constant":
        fs = [(ctx.from_dict({(0, 0, 0): rng.choice([-12, 1, 7])}), 1)]
    elif shape == "three_variables":
        fs = [(poly(dense(rng, 3, 4, nvars=3)), 1) for _ in range(2)] + [(x * z - y + 1, rng.randint(1, 2))]
    elif shape == "tall":
        fs = [(x**rng.choice([30, 60]) + poly(dense(rng, 3, 4)), 1), (poly(dense(rng, 4, 4)) + y**rng.choice([20, 40]), 1)]
    else:
        raise ValueError(shape)
    return ctx, fs


SHAPES = ["dense", "repeated", "content", "vanishing_lead", "split_images", "many_linear", "huge_coefficients",
          "one_factor", "constant", "three_variables", "tall"]


def talvoro_poly(pool, product):
    """The MultiPoly of a python-flint polynomial in x, y, z."""
    xs = [pool.symbol(n) for n in NAMES]
    terms = []
    for e, c in product.to_dict().items():
        t = pool.integer(int(c))
        for v, k in zip(xs, e):
            if k:
                t = t * v**k
        terms.append(t)
    return talvoro.MultiPoly.from_symbolic(pool.add(terms) if terms else pool.integer(0), xs)


def check_factorisation(ctx, product, result):
    """The checks of the module's docstring; the factors as {str: power} for the caller."""
    unit = int(str(result.unit))
    got = []
    rebuilt = ctx.from_dict({(0, 0, 0): unit})
    for base, power in result.factor_list():
        f = ctx.from_dict(terms_of(base, 3))
        rebuilt *= f**int(power)
        c, parts = f.factor()
        assert abs(int(c)) == 1 and len(parts) == 1 and parts[0][1] == 1, (str(f), c, parts)
        got.append((f, int(power)))
    assert rebuilt == product, (str(product), [(str(f), e) for f, e in got])
    c, theirs = product.factor()
    assert abs(unit) == abs(int(c))
    norm = lambda f: min(str(f), str(-f))
    assert sorted((norm(f), e) for f, e in got) == sorted((norm(f), int(e)) for f, e in theirs)


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("seed", range(3))
def test_factorisations_are_python_flints(shape, seed):
    rng = random.Random(f"{shape}:{seed}")
    ctx, fs = case(rng, shape)
    product = ctx.from_dict({(0, 0, 0): 1})
    for f, e in fs:
        product *= f**e
    pool = talvoro.ExprPool()
    check_factorisation(ctx, product, talvoro_poly(pool, product).factor_z())


def large_product(seed, degree=25, count=3):
    """A product of dense factors of total degree `degree` in x and y (tens of milliseconds to a
    second in FLINT's factoriser, by the machine), with python-flint's polynomial beside it."""
    rng = random.Random(seed)
    ctx = flint.fmpz_mpoly_ctx.get(NAMES, "lex")
    product = ctx.from_dict({(0, 0, 0): 1})
    for _ in range(count):
        product *= ctx.from_dict(padded(dense(rng, degree, 6, fill=0.6)))
    return ctx, product


def test_a_large_product_answers_with_python_flints_factors():
    ctx, product = large_product(1)
    pool = talvoro.ExprPool()
    check_factorisation(ctx, product, talvoro_poly(pool, product).factor_z())


@pytest.mark.serial
@pytest.mark.parametrize("budget_ms", [5, 20, 50])
def test_a_large_product_stops_in_time_and_answers_afterwards(budget_ms):
    ctx, product = large_product(2)
    poly = talvoro_poly(talvoro.ExprPool(), product)
    assert_stops(poly.factor_z, budget_ms, remake=lambda: talvoro_poly(talvoro.ExprPool(), product).factor_z)
    check_factorisation(ctx, product, poly.factor_z())


@pytest.mark.serial
def test_a_large_product_stops_on_cancellation():
    ctx, product = large_product(3)
    poly = talvoro_poly(talvoro.ExprPool(), product)
    error = cancelled_from_another_thread(poly.factor_z, 0.03)
    assert error is not None and error.code == "E-BUDGET-003"
    check_factorisation(ctx, product, poly.factor_z())
