"""LLL reduction of integer rows: talvoro's `lat_lll_reduce_rows` against python-flint's
`fmpz_mat(rows).lll()` in one run, side by side (median of --repeat runs, conversions included on
both sides; ratio = talvoro / python-flint, goal <= 1.5).

    PYTHONPATH=build/python python3 bench/lll_vs_flint.py [--repeat 5] [--limit 20]

Shapes: knapsack bases (an identity beside a column of 1000-bit weights, 20 and 40 weights),
random square bases of 30-bit entries (30, 60, 100), and generating sets whose rows are
dependent: 10 (20) random 12-bit rows and two integer combinations of them, a 20-bit basis of
Z^10 plus one dependent row (11 random rows), and 40 random 20-bit rows in Z^13. A talvoro run is
given a wall budget of --limit seconds; one that it stops is printed as "> limit".
"""
import argparse
import random
import statistics
import time

import talvoro

try:
    import flint
except ImportError:
    flint = None


def knapsack(rng, n, bits):
    return [[int(i == j) for j in range(n)] + [rng.getrandbits(bits)] for i in range(n)]


def square(rng, n, bits):
    return [[rng.randrange(-(1 << bits), 1 << bits) for _ in range(n)] for _ in range(n)]


def generating_set(rng, rank, extra, bits):
    """`rank` random rows of `bits` bits and `extra` rows that are small integer combinations of
    them, shuffled in."""
    base = [[rng.randrange(-(1 << bits), 1 << bits) for _ in range(rank)] for _ in range(rank)]
    rows = base + [[sum(rng.randint(-3, 3) * b[c] for b in base) for c in range(rank)] for _ in range(extra)]
    rng.shuffle(rows)
    return rows


def cases():
    rng = random.Random(9902)
    return [
        ("knapsack, 20 weights of 1000 bits", knapsack(rng, 20, 1000)),
        ("knapsack, 40 weights of 1000 bits", knapsack(rng, 40, 1000)),
        ("random 30 x 30, 30-bit", square(rng, 30, 30)),
        ("random 60 x 60, 30-bit", square(rng, 60, 30)),
        ("random 100 x 100, 30-bit", square(rng, 100, 30)),
        ("generating set: 12 rows of rank 10", generating_set(rng, 10, 2, 12)),
        ("generating set: 22 rows of rank 20", generating_set(rng, 20, 2, 12)),
        ("11 random 20-bit rows in Z^10", square(rng, 10, 20) + square(rng, 10, 20)[:1]),
        ("40 random 20-bit rows in Z^13", [r[:13] for r in square(rng, 40, 20)]),
    ]


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def ours(rows, repeat, limit):
    """The median time, or None when the budget of `limit` seconds stopped a run."""
    def run():
        talvoro.push_budget(wall_ms=limit * 1000)
        try:
            talvoro.lat_lll_reduce_rows(rows)
        finally:
            talvoro.pop_budget()
    try:
        return median_time(run, repeat)
    except talvoro.BudgetExceededError:
        return None


def theirs(rows, repeat):
    return median_time(lambda: [[int(v) for v in r] for r in flint.fmpz_mat(rows).lll().tolist()], repeat)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--limit", type=float, default=20.0)
    args = parser.parse_args()
    print(f"{'basis':38s} {'python-flint':>12s} {'talvoro':>10s} {'ratio':>7s}")
    for name, rows in cases():
        t_flint = theirs(rows, args.repeat) if flint is not None else None
        t_ours = ours(rows, args.repeat, args.limit)
        f = f"{t_flint * 1e3:9.2f} ms" if t_flint is not None else "         -"
        o = f"{t_ours * 1e3:7.2f} ms" if t_ours is not None else f"> {args.limit:g} s".rjust(10)
        ratio = f"{t_ours / t_flint:7.2f}" if t_ours is not None and t_flint else "      -"
        print(f"{name:38s} {f:>12s} {o:>10s} {ratio}", flush=True)


if __name__ == "__main__":
    main()
