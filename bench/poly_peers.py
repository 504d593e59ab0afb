"""MultiPoly expansion, gcd and factorisation in talvoro against python-flint and SymEngine, in
one run. Prints each time and the ratio talvoro / peer (below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/poly_peers.py

python-flint and SymEngine are needed for benchmarking only (`pip install python-flint
symengine`); a peer that is not installed is skipped. Each figure is the best of a few runs.

Workloads (the inputs are built before timing; the timed step is the operation):
  expand dense    (1 + x + y + z)^20 · ((1 + x + y + z)^20 + 1), from an expression
  expand sparse   (1 + x + y + 2z² + 3t³)^8 · (1 + t + z + 2y² + 3x³)^8, from an expression
  gcd             gcd(a·c, b·c) of dense random polynomials in three variables
  factor          the factorisation of a product of four random polynomials in three variables
For talvoro, expansion is MultiPoly.from_symbolic of the unexpanded expression (conversion,
FLINT products and powers, conversion back); gcd is MultiPoly.gcd and gcd_sparse; factor is
MultiPoly.factor_z. For python-flint the same operations on fmpz_mpoly values; for SymEngine,
expand() (SymEngine has no multivariate gcd or factorisation).
"""
import gc
import random
import time

import talvoro

try:
    import flint
except ImportError:  # pragma: no cover
    flint = None
try:
    import symengine
except ImportError:  # pragma: no cover
    symengine = None


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def random_coeffs(seed, n_terms, nvars, deg):
    rng = random.Random(seed)
    return [
        (rng.choice([-7, -3, -2, -1, 1, 2, 3, 5, 11]), tuple(rng.randrange(0, deg + 1) for _ in range(nvars)))
        for _ in range(n_terms)
    ]


def build(terms, gens, one):
    s = one * 0
    for c, exps in terms:
        t = one * c
        for g, e in zip(gens, exps):
            t = t * g**e
        s = s + t
    return s


def main():
    a_t, b_t, c_t = (random_coeffs(s, 12, 3, 4) for s in (1, 2, 3))
    f_terms = [random_coeffs(s, 6, 3, 2) for s in (4, 5, 6, 7)]
    rows = []

    # ---------------------------------------------------------------- talvoro
    pool = talvoro.ExprPool()
    x, y, z, w = (pool.symbol(n) for n in "xyzt")
    one = pool.integer(1)
    dense = (1 + x + y + z) ** 20 * ((1 + x + y + z) ** 20 + 1)
    sparse = (1 + x + y + 2 * z**2 + 3 * w**3) ** 8 * (1 + w + z + 2 * y**2 + 3 * x**3) ** 8
    a, b, c = (build(t, (x, y, z), one) for t in (a_t, b_t, c_t))
    fa = talvoro.MultiPoly.from_symbolic(a * c, [x, y, z])
    fb = talvoro.MultiPoly.from_symbolic(b * c, [x, y, z])
    prod = one
    for t in f_terms:
        prod = prod * build(t, (x, y, z), one)
    fp = talvoro.MultiPoly.from_symbolic(prod, [x, y, z])
    ours = {
        "expand dense": best_of(lambda: talvoro.MultiPoly.from_symbolic(dense, [x, y, z])),
        "expand sparse": best_of(lambda: talvoro.MultiPoly.from_symbolic(sparse, [x, y, z, w])),
        "gcd": best_of(lambda: fa.gcd(fb)),
        "gcd (sparse modular)": best_of(lambda: talvoro.gcd_sparse(fa, fb, 200, 12)),
        "factor": best_of(lambda: fp.factor_z()),
    }

    # ---------------------------------------------------------------- python-flint
    peers = {}
    if flint is not None:
        ctx = flint.fmpz_mpoly_ctx.get(("x", "y", "z", "t"), "lex")
        X, Y, Z, W = ctx.gens()
        ctx3 = flint.fmpz_mpoly_ctx.get(("x", "y", "z"), "lex")
        X3, Y3, Z3 = ctx3.gens()
        o3 = ctx3.from_dict({(0, 0, 0): 1})
        A, B, C = (build(t, (X3, Y3, Z3), o3) for t in (a_t, b_t, c_t))
        FA, FB = A * C, B * C
        FP = o3
        for t in f_terms:
            FP = FP * build(t, (X3, Y3, Z3), o3)

        def flint_dense():
            f = (1 + X + Y + Z) ** 20
            return f * (f + 1)

        def flint_sparse():
            return (1 + X + Y + 2 * Z**2 + 3 * W**3) ** 8 * (1 + W + Z + 2 * Y**2 + 3 * X**3) ** 8

        peers["python-flint"] = {
            "expand dense": best_of(flint_dense),
            "expand sparse": best_of(flint_sparse),
            "gcd": best_of(lambda: FA.gcd(FB)),
            "gcd (sparse modular)": best_of(lambda: FA.gcd(FB)),
            "factor": best_of(lambda: FP.factor()),
        }

    # ---------------------------------------------------------------- SymEngine
    if symengine is not None:
        sx, sy, sz, sw = symengine.symbols("x y z t")
        sdense = (1 + sx + sy + sz) ** 20 * ((1 + sx + sy + sz) ** 20 + 1)
        ssparse = (1 + sx + sy + 2 * sz**2 + 3 * sw**3) ** 8 * (1 + sw + sz + 2 * sy**2 + 3 * sx**3) ** 8
        peers["SymEngine"] = {
            "expand dense": best_of(lambda: symengine.expand(sdense), repeat=3),
            "expand sparse": best_of(lambda: symengine.expand(ssparse), repeat=3),
        }

    print(f"{'workload':24} {'talvoro':>10}" + "".join(f" {name:>14} {'ratio':>7}" for name in peers))
    for key, mine in ours.items():
        line = f"{key:24} {mine * 1e3:8.2f}ms"
        for name, times in peers.items():
            if key in times:
                line += f" {times[key] * 1e3:12.2f}ms {mine / times[key]:7.2f}"
            else:
                line += f" {'n/a':>14} {'':>7}"
        print(line)


if __name__ == "__main__":
    main()
