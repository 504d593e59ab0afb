"""Builds the same expressions with talvoro, SymEngine and SymPy in one run and prints the
ratios of their times (talvoro's time divided by the peer's: below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/compare_peers.py [--scale 1.0]

SymEngine and SymPy are needed for benchmarking only (`pip install symengine sympy`); a peer
that is not installed is skipped. Each figure is the best of a few repetitions.

Repeated + builds every partial sum. It is quadratic in time for every library here, and in
talvoro also in memory, because the pool keeps every node it interned for its whole life (a
sum of n terms built by + holds n partial sums of average length n/2). It therefore runs on
fewer terms (--repeat-terms); the bulk `ExprPool.add` is the way to build a large sum.
"""
import argparse
import gc
import pickle
import sys
import time

import talvoro


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


# ---------------------------------------------------------------- the workloads
def cases(new_symbols, sym, integer, bulk_add, n_sym, n_terms, n_rep, n_hash, n_pickle):
    """The workloads for one library. `new_symbols()` returns a function that makes symbols (in
    a fresh pool where the library has pools); `sym`, `integer` and `bulk_add` make a symbol, an
    exact integer and a sum of a list in one call, all in one pool."""
    def symbols():
        make = new_symbols()
        return [make(f"x{i}") for i in range(n_sym)]

    xs = [sym(f"x{i}") for i in range(n_terms)]
    ks = [integer(i) for i in range(n_terms)]
    terms = [k * x for k, x in zip(ks, xs)]

    def repeated_add():
        s = terms[0]
        for t in terms[1:n_rep]:
            s = s + t
        return s

    hx = [sym(f"h{i}") for i in range(1000)]
    hexprs = [hx[i % 1000] * hx[(i // 1000) % 1000] for i in range(n_hash)]
    big = bulk_add([k * x ** 2 + x for k, x in zip(ks[:n_pickle // 4], xs[: n_pickle // 4])])

    return {"symbols": symbols, "bulk add": lambda: bulk_add(terms), "repeated +": repeated_add,
            "hash/compare in a set": lambda: len(set(hexprs)),
            "pickle round trip": lambda: pickle.loads(pickle.dumps(big))}


def talvoro_cases(*sizes):
    pool = talvoro.ExprPool()
    return cases(lambda: talvoro.ExprPool().symbol, pool.symbol, pool.integer, pool.add, *sizes)


def symengine_cases(*sizes):
    import symengine as se
    return cases(lambda: se.Symbol, se.Symbol, se.Integer, lambda ts: se.Add(*ts), *sizes)


def sympy_cases(n_sym, n_terms, n_rep, n_hash, n_pickle):
    """Repeated + is quadratic and slow in SymPy: it is measured on a tenth of the terms and
    scaled by 100 (the second value returned)."""
    import sympy as sp
    return cases(lambda: sp.Symbol, sp.Symbol, sp.Integer, lambda ts: sp.Add(*ts),
                 n_sym, n_terms, n_rep // 10, n_hash, n_pickle), {"repeated +": 100.0}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies every size")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--repeat-terms", type=int, default=20000, help="terms summed with repeated +")
    args = ap.parse_args()
    n_sym = int(1e5 * args.scale)
    n_terms = int(1e5 * args.scale)
    n_hash = int(1e6 * args.scale)
    n_pickle = int(1e5 * args.scale)
    n_rep = min(n_terms, args.repeat_terms)
    sys.setrecursionlimit(100000)

    results = {"talvoro": {k: best_of(f, args.repeat) for k, f in talvoro_cases(n_sym, n_terms, n_rep, n_hash, n_pickle).items()}}
    try:
        results["symengine"] = {k: best_of(f, args.repeat)
                                for k, f in symengine_cases(n_sym, n_terms, n_rep, n_hash, n_pickle).items()}
    except ImportError:
        print("symengine not installed: skipped")
    try:
        workloads, factors = sympy_cases(n_sym, n_terms, n_rep, n_hash, n_pickle)
        results["sympy"] = {k: best_of(f, 1) * factors.get(k, 1.0) for k, f in workloads.items()}
    except ImportError:
        print("sympy not installed: skipped")

    names = list(results["talvoro"])
    peers = [p for p in ("symengine", "sympy") if p in results]
    print(f"sizes: {n_sym} symbols, {n_terms} terms ({n_rep} with repeated +), {n_hash} expressions hashed, "
          f"~{n_pickle}-node pickle")
    print(f"{'workload':24} {'talvoro (s)':>12}" + "".join(f" {p + ' (s)':>14} {'ratio':>7}" for p in peers))
    for k in names:
        t = results["talvoro"][k]
        row = f"{k:24} {t:12.4f}"
        for p in peers:
            row += f" {results[p][k]:14.4f} {t / results[p][k]:7.2f}"
        print(row)


if __name__ == "__main__":
    main()
