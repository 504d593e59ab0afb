"""Simplification against SymEngine and SymPy on the same expressions, in one run; prints each
time and the ratio of talvoro's time to the peer's (below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/simplify_peers.py [--repeat 3]

SymEngine and SymPy are needed for benchmarking only (`pip install symengine sympy`); a peer
that is not installed is skipped. Each figure is the best of a few repetitions, every
repetition in a fresh pool (talvoro) or from freshly built input (peers).

  expansion   simplify_expanded of prod_{k=1..5} (x+y+z+k)^4 (degree 20, 1771 terms) and of
              prod_{k=1..3} (a+b+c+d+k)^4, against expand
  trig        simplify_trig of sum_{i<n} (sin(x_i)^2 + cos(x_i)^2) and of sum 2 sin(x_i) cos(x_i),
              n = 10 and 100, against SymPy's trigsimp (SymEngine has none)
  collection  10^4 terms c*s over 100 symbols, and over 100 products s*t, summed by one pool.add
              and collected by collect_like_terms, against SymEngine and SymPy building the same
              Add; again with a Positive factor in every term (the conditional post-pass runs)
"""
import argparse
import gc
import multiprocessing
import random
import time

import talvoro

try:
    import symengine
except ImportError:  # pragma: no cover
    symengine = None
try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        prep = fn()
        gc.collect()
        t0 = time.perf_counter()
        prep()
        best = min(best, time.perf_counter() - t0)
    return best


def capped(fn, repeat, cap):
    """best_of in a child process that is stopped after `cap` seconds (None: it did not finish)."""
    ctx = multiprocessing.get_context("fork")
    recv, send = ctx.Pipe(duplex=False)
    def run():
        import os
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)  # a peer's own failure is reported as "did not finish", not as a trace
        try:
            send.send(best_of(fn, repeat))
        except BaseException:
            send.send(None)

    child = ctx.Process(target=run)
    child.start()
    child.join(cap)
    if child.is_alive():
        child.kill()
        child.join()
        return None
    return recv.recv() if recv.poll() else None


# ---------------------------------------------------------------- workloads
# Each workload is (name, {library: setup}) where setup() builds the input and returns the
# timed call.

def expansion(names, count):
    def tv():
        p = talvoro.ExprPool()
        syms = [p.symbol(n) for n in names]
        e = p.integer(1)
        for k in range(1, count + 1):
            e = e * (p.add(syms + [p.integer(k)])) ** 4
        return lambda: talvoro.simplify_expanded(e)

    def se():
        syms = symengine.symbols(" ".join(names))
        e = symengine.Integer(1)
        for k in range(1, count + 1):
            e = e * (symengine.Add(*syms, symengine.Integer(k))) ** 4
        return lambda: symengine.expand(e)

    def sp():
        syms = sympy.symbols(" ".join(names))
        e = sympy.Integer(1)
        for k in range(1, count + 1):
            e = e * (sympy.Add(*syms, sympy.Integer(k))) ** 4
        return lambda: sympy.expand(e)

    return {"talvoro": tv, "symengine": se, "sympy": sp}


def trig(n, double_angle):
    def tv():
        p = talvoro.ExprPool()
        xs = [p.symbol(f"x{i}") for i in range(n)]
        if double_angle:
            terms = [2 * talvoro.sin(x) * talvoro.cos(x) for x in xs]
        else:
            terms = [talvoro.sin(x) ** 2 + talvoro.cos(x) ** 2 for x in xs]
        e = p.add(terms)
        return lambda: talvoro.simplify_trig(e)

    def sp():
        xs = sympy.symbols(f"x0:{n}")
        if double_angle:
            e = sympy.Add(*[2 * sympy.sin(x) * sympy.cos(x) for x in xs])
        else:
            e = sympy.Add(*[sympy.sin(x) ** 2 + sympy.cos(x) ** 2 for x in xs])
        return lambda: sympy.trigsimp(e)

    return {"talvoro": tv, "sympy": sp}


def collection(products, positive, seed=7, n_terms=10_000, n_sym=100):
    rng = random.Random(seed)
    picks = [(rng.randrange(n_sym), rng.randrange(n_sym), rng.randint(-9, 9) or 1) for _ in range(n_terms)]

    def tv():
        p = talvoro.ExprPool()
        s = [p.symbol(f"s{i}") for i in range(n_sym)]
        w = p.symbol("w", "positive") if positive else p.integer(1)
        terms = [p.integer(c) * (s[i] * s[j] if products else s[i]) * w for i, j, c in picks]
        return lambda: talvoro.collect_like_terms(p.add(terms))

    def se():
        s = symengine.symbols(" ".join(f"s{i}" for i in range(n_sym)))
        w = symengine.Symbol("w", positive=True) if positive else symengine.Integer(1)
        terms = [symengine.Integer(c) * (s[i] * s[j] if products else s[i]) * w for i, j, c in picks]
        return lambda: symengine.Add(*terms)

    def sp():
        s = sympy.symbols(" ".join(f"s{i}" for i in range(n_sym)))
        w = sympy.Symbol("w", positive=True) if positive else sympy.Integer(1)
        terms = [sympy.Integer(c) * (s[i] * s[j] if products else s[i]) * w for i, j, c in picks]
        return lambda: sympy.Add(*terms)

    return {"talvoro": tv, "symengine": se, "sympy": sp}


WORKLOADS = [
    ("expand prod_k (x+y+z+k)^4, k<=5", lambda: expansion(["x", "y", "z"], 5)),
    ("expand prod_k (a+b+c+d+k)^4, k<=3", lambda: expansion(["a", "b", "c", "d"], 3)),
    ("trig sin^2+cos^2, n=10", lambda: trig(10, False)),
    ("trig sin^2+cos^2, n=100", lambda: trig(100, False)),
    ("trig 2 sin cos, n=10", lambda: trig(10, True)),
    ("trig 2 sin cos, n=100", lambda: trig(100, True)),
    ("collect 1e4 c*s, 100 symbols", lambda: collection(False, False)),
    ("collect 1e4 c*s*t, 100 symbols", lambda: collection(True, False)),
    ("collect 1e4 c*s*w, w positive", lambda: collection(False, True)),
    ("collect 1e4 c*s*t*w, w positive", lambda: collection(True, True)),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--cap", type=float, default=60.0, help="seconds allowed to a peer per workload")
    args = ap.parse_args()
    peers = [name for name, mod in (("symengine", symengine), ("sympy", sympy)) if mod is not None]
    header = f"{'workload':40s} {'talvoro':>10s}" + "".join(f" {p:>10s} {'ratio':>8s}" for p in peers)
    print(header)
    for name, make in WORKLOADS:
        libs = make()
        t = best_of(libs["talvoro"], args.repeat)
        row = f"{name:40s} {t * 1e3:9.2f}ms"
        for peer in peers:
            if peer not in libs:
                row += f" {'-':>10s} {'-':>8s}"
                continue
            tp = capped(libs[peer], 1 if peer == "sympy" else args.repeat, args.cap)
            if tp is None:  # the peer did not finish within the cap: the ratio is an upper bound
                row += f" {'>' + format(args.cap, '.0f') + 's':>10s} {'<' + format(t / args.cap, '.1e'):>8s}"
            else:
                row += f" {tp * 1e3:9.2f}ms {t / tp:8.3f}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
