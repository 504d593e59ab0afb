"""Differentiation with talvoro, SymEngine and SymPy in one run; prints each library's time and
talvoro's time divided by the peer's (below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/diff_peers.py [--repeat 5]

SymEngine and SymPy are needed for benchmarking only (`pip install symengine sympy`); a peer that
is not installed is skipped. Each figure is the best of a few repetitions; every repetition
differentiates expressions built afresh in a new pool (talvoro) so that no cached result is
reused. The expressions are built outside the timed region.

Workloads:
  poly2000   d/dx of the dense polynomial Σ (k+1)·x^k, k = 0..2000
  chain500   d/dx of a depth-500 chain sin(exp(log(sin(…(x + 1)…))))
  prod300    d/dx of Π (sin(x) + k) over 300 factors, all sharing sin(x)
  grad200    all 200 partial derivatives of Σ x_i·sin(x_{i+1}) + exp(Σ x_i²): talvoro's grad
             (one reverse pass) against 200 diff calls of the peers
"""
import argparse
import gc
import sys
import time

import talvoro


def best_of(build, run, repeat):
    times = []
    for _ in range(repeat):
        args = build()
        gc.collect()
        t0 = time.perf_counter()
        run(*args)
        times.append(time.perf_counter() - t0)
    return min(times)


def workloads(lib):
    """(name, build, run) for one library. build() returns the arguments of run()."""
    if lib == "talvoro":
        def fresh():
            p = talvoro.ExprPool()
            return p, p.symbol("x")
        sin, exp, log = talvoro.sin, talvoro.exp, talvoro.log

        def diff(e, x):
            return talvoro.diff(e, x)

        def grad(e, xs):
            return talvoro.grad(e, xs)

        def add_all(p, terms):
            return p.add(terms)

        def integer(p, k):
            return p.integer(k)

        def symbols(p, n):
            return [p.symbol(f"x{i}") for i in range(n)]
    else:
        mod = __import__(lib)

        def fresh():
            return None, mod.Symbol("x")
        sin, exp, log = mod.sin, mod.exp, mod.log

        def diff(e, x):
            return mod.diff(e, x)

        def grad(e, xs):
            return [mod.diff(e, v) for v in xs]

        def add_all(p, terms):
            return mod.Add(*terms)

        def integer(p, k):
            return mod.Integer(k)

        def symbols(p, n):
            return [mod.Symbol(f"x{i}") for i in range(n)]

    def poly():
        p, x = fresh()
        return add_all(p, [integer(p, k + 1) * x**k for k in range(2001)]), x

    def chain():
        p, x = fresh()
        e = x + 1
        for i in range(500):
            e = (sin, exp, log)[i % 3](e)
        return e, x

    def prod():
        p, x = fresh()
        s = sin(x)
        e = s + 1
        for k in range(2, 301):
            e = e * (s + k)
        return e, x

    def grad_case():
        p, _ = fresh()
        xs = symbols(p, 200)
        terms = [xs[i] * sin(xs[(i + 1) % 200]) for i in range(200)]
        squares = add_all(p, [v**2 for v in xs])
        return add_all(p, terms + [exp(squares)]), xs

    return [("poly2000", poly, diff), ("chain500", chain, diff), ("prod300", prod, diff),
            ("grad200", grad_case, grad)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    sys.setrecursionlimit(100000)
    libs = ["talvoro"]
    for peer in ("symengine", "sympy"):
        try:
            __import__(peer)
            libs.append(peer)
        except ImportError:
            print(f"{peer}: not installed, skipped")
    results = {lib: {name: best_of(build, run, args.repeat) for name, build, run in workloads(lib)} for lib in libs}
    names = [name for name, _, _ in workloads("talvoro")]
    header = f"{'workload':10}" + "".join(f"{lib:>14}" for lib in libs) + "".join(
        f"{'vs ' + lib:>16}" for lib in libs[1:])
    print(header)
    for name in names:
        row = f"{name:10}" + "".join(f"{results[lib][name] * 1e3:12.3f}ms" for lib in libs)
        row += "".join(f"{results['talvoro'][name] / results[lib][name]:16.4f}" for lib in libs[1:])
        print(row)


if __name__ == "__main__":
    main()
