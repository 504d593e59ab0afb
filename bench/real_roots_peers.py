"""real_roots on Mignotte-type polynomials against SymPy, in one run.

    PYTHONPATH=build/python python3 bench/real_roots_peers.py [--degrees 50 100 200 300] [--timeout 60]

SymPy is needed for benchmarking only (`pip install sympy`). The polynomials are
x^n − 2(a·x − 1)^2 (a = 10 and a = 100), whose two roots near 1/a lie within about
2·a^(−(n+2)/2) of each other, so isolating them takes deep bisection; x^n − 3x + 1 (three well
separated real roots) is added for comparison.

Two SymPy figures are given: `Poly.intervals()`, its isolation of the real roots into rational
intervals (what talvoro's real_roots returns), and `real_roots`, which also builds an indexed
root object for each root. SymPy runs in a child process that is stopped after --timeout seconds
(reported as ">T"). Each talvoro figure is the best of a few repetitions; a ratio is talvoro's
time divided by SymPy's (below 1 means talvoro is faster, a ratio against a stopped run is an
upper bound). The root counts are compared and a disagreement is reported.
"""
import argparse
import gc
import multiprocessing as mp
import time

import talvoro


def best_of(fn, repeat):
    best = None
    result = None
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best, result


def sympy_worker(kind, a, n, queue):
    import sympy

    x = sympy.Symbol("x")
    p = sympy.Poly(x**n - 2 * (a * x - 1) ** 2 if a else x**n - 3 * x + 1, x)
    t0 = time.perf_counter()
    r = p.intervals() if kind == "intervals" else sympy.real_roots(p)
    queue.put((time.perf_counter() - t0, len(r)))


def sympy_time(kind, a, n, timeout):
    """(seconds, root count) of one SymPy call in a child process, or (None, None) when stopped."""
    queue = mp.Queue()
    proc = mp.Process(target=sympy_worker, args=(kind, a, n, queue))
    proc.start()
    proc.join(timeout)
    if proc.is_alive():
        proc.kill()
        proc.join()
        return None, None
    return queue.get() if not queue.empty() else (None, None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--degrees", type=int, nargs="*", default=[50, 100, 200, 300])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args()
    try:
        import sympy  # noqa: F401

        have_sympy = True
    except ImportError:
        have_sympy = False
        print("sympy is not installed: talvoro's times only")

    pool = talvoro.ExprPool()
    x = pool.symbol("x")
    families = [("x^n - 2(10x - 1)^2", 10), ("x^n - 2(100x - 1)^2", 100), ("x^n - 3x + 1", 0)]
    print(f"{'polynomial':22} {'n':>4} {'roots':>5} {'talvoro s':>10} "
          f"{'intervals s':>11} {'ratio':>8} {'real_roots s':>12} {'ratio':>8}")

    def fmt(t, t_tv):
        if t is None:
            return f"{'>' + format(args.timeout, 'g'):>11} {'<' + format(t_tv / args.timeout, '.1e'):>8}"
        return f"{t:>11.5f} {t_tv / t:>8.4f}"

    for name, a in families:
        for n in args.degrees:
            e = x**n - 2 * (a * x - 1) ** 2 if a else x**n - 3 * x + 1
            t_tv, roots = best_of(lambda: talvoro.real_roots(e, x), args.repeat)
            line = f"{name:22} {n:>4} {len(roots):>5} {t_tv:>10.5f}"
            notes = []
            if have_sympy:
                for kind in ("intervals", "real_roots"):
                    t, count = sympy_time(kind, a, n, args.timeout)
                    line += " " + fmt(t, t_tv)
                    if count is not None and count != len(roots):
                        notes.append(f"sympy {kind} found {count}")
            print(line + ("  (" + "; ".join(notes) + ")" if notes else ""), flush=True)


if __name__ == "__main__":
    main()
