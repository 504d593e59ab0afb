"""The operators of MultiPoly against python-flint's fmpz_mpoly: the sum and the product of two
polynomials in four variables with 5 000 terms each (random coefficients in [-99, 99], random
exponents below 12 in each variable). Prints each time and the ratio talvoro / python-flint
(below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/poly_operators.py

python-flint is needed for benchmarking only (`pip install python-flint`). The operands are built
before timing, and both results are checked equal (the difference with python-flint's result,
converted to a MultiPoly, is zero). Each side is called three times before it is timed (the first
calls of a process pay for cold caches and fresh allocator arenas on both sides); each figure is
then the best of several runs of the operator alone.
"""
import random

import talvoro
from poly_peers import best_of

try:
    import flint
except ImportError:  # pragma: no cover
    flint = None

NAMES = ("a", "b", "c", "d")


def random_terms(seed, n_terms):
    rng = random.Random(seed)
    out = {}
    while len(out) < n_terms:
        e = tuple(rng.randrange(12) for _ in NAMES)
        c = rng.choice([k for k in range(-99, 100) if k != 0])
        out[e] = c
    return out


def to_multipoly(pool, xs, terms):
    addends = []
    for e, c in terms.items():
        factors = [pool.integer(c)] + [x**k for x, k in zip(xs, e) if k]
        addends.append(pool.mul(factors))
    return talvoro.MultiPoly.from_symbolic(pool.add(addends), xs)


def main():
    if flint is None:
        print("python-flint is not installed: nothing to compare")
        return
    pool = talvoro.ExprPool()
    xs = [pool.symbol(n) for n in NAMES]
    ta, tb = random_terms(1, 5000), random_terms(2, 5000)
    a, b = to_multipoly(pool, xs, ta), to_multipoly(pool, xs, tb)
    ctx = flint.fmpz_mpoly_ctx.get(NAMES, "lex")
    fa, fb = ctx.from_dict(ta), ctx.from_dict(tb)
    rows = [
        ("sum", lambda: a + b, lambda: fa + fb, 20),
        ("product", lambda: a * b, lambda: fa * fb, 7),
    ]
    for name, ours, theirs, _ in rows:
        want = {tuple(int(k) for k in e): int(c) for e, c in theirs().to_dict().items()}
        assert (ours() - to_multipoly(pool, xs, want)).is_zero, f"{name}: talvoro and python-flint disagree"
    print(f"{'operation':10s} {'talvoro':>10s} {'flint':>10s} {'ratio':>7s}")
    for name, ours, theirs, repeat in rows:
        for _ in range(3):
            ours(), theirs()
        t_ours, t_theirs = best_of(ours, repeat), best_of(theirs, repeat)
        print(f"{name:10s} {t_ours * 1e3:9.3f}ms {t_theirs * 1e3:9.3f}ms {t_ours / t_theirs:7.2f}")


if __name__ == "__main__":
    main()
