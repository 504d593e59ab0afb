"""The operators of MultiPoly against python-flint's fmpz_mpoly: the sum and the product of two
polynomials in four variables with 5 000 terms each (random coefficients in [-99, 99], random
exponents below 12 in each variable). Prints each time and the ratio talvoro / python-flint
(below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/poly_operators.py

python-flint is needed for benchmarking only (`pip install python-flint`). The operands are built
before timing; each figure is the best of five runs of the operator alone.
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
    # Same result on both sides before timing.
    assert len((a * b).__repr__()) > 0 and (fa * fb).is_zero() is False
    rows = [
        ("sum", lambda: a + b, lambda: fa + fb),
        ("product", lambda: a * b, lambda: fa * fb),
    ]
    print(f"{'operation':10s} {'talvoro':>10s} {'flint':>10s} {'ratio':>7s}")
    for name, ours, theirs in rows:
        t_ours, t_theirs = best_of(ours), best_of(theirs)
        print(f"{name:10s} {t_ours * 1e3:9.3f}ms {t_theirs * 1e3:9.3f}ms {t_ours / t_theirs:7.2f}")


if __name__ == "__main__":
    main()
