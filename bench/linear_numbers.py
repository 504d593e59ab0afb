"""Linear systems whose coefficients are numbers: talvoro.solve against python-flint's fmpq_mat, in one run.

    PYTHONPATH=build/python taskset -c 0 python3 bench/linear_numbers.py [--sizes 20 40 60 80 120 160 200]
        [--repeat 5] [--shapes square rational over under singular inconsistent]

Every system has n unknowns x0 … x(n−1) and random coefficients in [−9, 9] (fixed seeds); the
"rational" ones have coefficients p/q with p in [−9, 9] and q in [1, 9]. The shapes:

    square        n equations (one solution)                 FLINT: fmpq_mat.solve
    rational      the same with rational coefficients         FLINT: fmpq_mat.solve
    over          n equations and two combinations of them    FLINT: rref of [A | b]
                  (consistent: one solution)
    under         n/2 equations (a family of dimension n/2)   FLINT: rref of [A | b]
    singular      n − 1 equations and one combination of two of them (a line of solutions)
                                                              FLINT: rref of [A | b]
    inconsistent  as "singular", the combination's constant changed (no solution)
                                                              FLINT: rref of [A | b]

The equations are built before the clock starts; talvoro's time is the whole call, the answer's
expressions included (the dict of values, or the basis); FLINT's is the one call on a matrix
built before its clock starts. Each figure is the median of `repeat` runs. The answers are
compared: the values with FLINT's solution, the number of basis elements with the rank, the
empty list with a pivot in the constant column.
"""
import argparse
import random
import statistics
import time
from fractions import Fraction

import flint
import talvoro as t

SHAPES = ["square", "rational", "over", "under", "singular", "inconsistent"]


def coefficients(shape, n, seed):
    """The rows [a_0, …, a_(n−1), b] of a·x = b, as Fractions."""
    rng = random.Random(seed)

    def entry():
        if shape == "rational":
            return Fraction(rng.randint(-9, 9), rng.randint(1, 9))
        return Fraction(rng.randint(-9, 9))

    def row():
        return [entry() for _ in range(n + 1)]

    if shape in ("square", "rational"):
        return [row() for _ in range(n)]
    if shape == "under":
        return [row() for _ in range(n // 2)]
    rows = [row() for _ in range(n if shape == "over" else n - 1)]
    extra = 2 if shape == "over" else 1
    for _ in range(extra):
        i, j = rng.sample(range(len(rows)), 2)
        u, v = rng.choice([-2, -1, 1, 2]), rng.choice([-3, -1, 1, 3])
        rows.append([u * a + v * b for a, b in zip(rows[i], rows[j])])
    if shape == "inconsistent":
        rows[-1][-1] += 1
    return rows


def equations(pool, rows, n):
    us = [pool.symbol(f"x{i}") for i in range(n)]
    eqs = []
    for r in rows:
        terms = [pool.rational(c.numerator, c.denominator) * u for c, u in zip(r[:n], us) if c]
        terms.append(pool.rational(-r[n].numerator, r[n].denominator))
        eqs.append(pool.add(terms))
    return eqs, us


def median_time(f, repeat):
    times, out = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), out


def measure(shape, n, repeat):
    rows = coefficients(shape, n, 1000 * n + SHAPES.index(shape))
    pool = t.ExprPool()
    eqs, us = equations(pool, rows, n)
    ours, answer = median_time(lambda: t.solve(eqs, us), repeat)

    a = flint.fmpq_mat([[flint.fmpq(c.numerator, c.denominator) for c in r[:n]] for r in rows])
    if shape in ("square", "rational"):
        b = flint.fmpq_mat([[flint.fmpq(r[n].numerator, r[n].denominator)] for r in rows])
        theirs, x = median_time(lambda: a.solve(b), repeat)
        agree = (isinstance(answer, list) and len(answer) == 1
                 and all(str(answer[0][u]) == str(x[i, 0]) for i, u in enumerate(us)))
    else:
        aug = flint.fmpq_mat([[flint.fmpq(c.numerator, c.denominator) for c in r] for r in rows])
        theirs, (red, rank) = median_time(lambda: aug.rref(), repeat)
        inconsistent = rank > 0 and all(red[rank - 1, j] == 0 for j in range(n))
        if inconsistent:
            agree = answer == []
        elif rank == n:
            agree = (isinstance(answer, list) and len(answer) == 1
                     and all(str(answer[0][u]) == str(red[i, n]) for i, u in enumerate(us)))
        else:
            agree = isinstance(answer, t.GroebnerBasis) and len(answer.polynomials()) == rank
    return ours, theirs, agree


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[20, 40, 60, 80, 120, 160, 200])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--shapes", nargs="+", default=SHAPES, choices=SHAPES)
    args = ap.parse_args()
    print(f"{'shape':<13}{'n':>5}{'talvoro ms':>13}{'FLINT ms':>11}{'ratio':>8}  answer")
    for shape in args.shapes:
        for n in args.sizes:
            ours, theirs, agree = measure(shape, n, args.repeat)
            print(f"{shape:<13}{n:>5}{ours * 1e3:>13.2f}{theirs * 1e3:>11.3f}{ours / theirs:>8.1f}  "
                  f"{'agrees' if agree else 'DIFFERS'}", flush=True)


if __name__ == "__main__":
    main()
