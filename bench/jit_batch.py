"""Batch evaluation of compiled functions against SymPy, SymEngine and C compiled by gcc, in one run.

    PYTHONPATH=build/python python3 bench/jit_batch.py [--quick]

Four expressions in x and y, each at 10^3, 10^5 and 10^6 points:
  A  (x^3 - 2xy + y^2 + 1) / (x^2 + y^2 + 1)          arithmetic only
  B  sin(x) exp(-x^2) + log(1 + y^2) cos(xy)            bound by the maths library
  C  a DAG of about 200 distinct nodes with sharing     (sin, cos, products, sums)
  D  sum over k = 0..20 of (k+1) x^k y^(20-k)           bound by pow
talvoro's `CompiledFn.call_batch_buffer` (native code, reading and writing numpy arrays in place)
is timed against SymPy's `lambdify` with numpy, SymEngine's `Lambdify` (backends llvm and lambda,
cse on) and the C text of `emit_c_expr` compiled by gcc -O2 and run in a C loop called once
through ctypes. Every peer's values are compared with talvoro's bit for bit; the number of points
that differ is printed beside its time.

Then: `call_batch_buffer_par` against `call_batch_buffer` at 10^7 points; the native compilation of
a DAG of about 1000 distinct nodes against SymEngine's llvm `Lambdify`; and the latency of one
`CompiledFn.__call__`.

SymPy and SymEngine are needed for benchmarking only (`pip install sympy symengine`); a peer that
is not installed, and gcc when it is missing, are skipped. Each figure is the best of a few
repetitions. Ratios are peer time / talvoro time: above 1 means talvoro is faster.
"""
import argparse
import ctypes
import gc
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np

import talvoro


def best_of(fn, repeat):
    """The best time of one call of fn over `repeat` measurements, each of enough calls to last
    about 20 ms."""
    t0 = time.perf_counter()
    fn()
    once = time.perf_counter() - t0
    number = max(1, int(0.02 / max(once, 1e-9)))
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return min(times)


# ---------------------------------------------------------------- one builder for every library

class Lib:
    """What the builders need of a library: two symbols, integers, the functions."""

    def __init__(self, x, y, integer, sin, cos, exp, log):
        self.x, self.y, self.integer = x, y, integer
        self.sin, self.cos, self.exp, self.log = sin, cos, exp, log


def expr_a(L):
    x, y = L.x, L.y
    return (x**3 - 2 * x * y + y**2 + 1) / (x**2 + y**2 + 1)


def expr_b(L):
    x, y = L.x, L.y
    return L.sin(x) * L.exp(-x**2) + L.log(1 + y**2) * L.cos(x * y)


def random_dag(L, steps, seed):
    """A DAG in which every new node reuses earlier ones; every value stays in [-1, 1]."""
    rng = random.Random(seed)
    half = L.integer(1) / 2
    nodes = [L.x, L.y]
    for _ in range(steps):
        a, b, c = rng.choice(nodes), rng.choice(nodes), rng.choice(nodes)
        op = rng.randrange(4)
        if op == 0:
            n = L.sin(a * b + c)
        elif op == 1:
            n = L.cos(a - b)
        elif op == 2:
            n = a * b
        else:
            n = (a + b) * half
        nodes.append(n)
    return sum(nodes[2:]) * half


def expr_c(L):
    return random_dag(L, 84, seed=7)


def expr_d(L):
    x, y = L.x, L.y
    return sum((k + 1) * x**k * y**(20 - k) for k in range(21))


EXPRESSIONS = {"A": expr_a, "B": expr_b, "C": expr_c, "D": expr_d}


def talvoro_lib():
    pool = talvoro.ExprPool()
    return Lib(pool.symbol("x"), pool.symbol("y"), pool.integer, talvoro.sin, talvoro.cos, talvoro.exp, talvoro.log)


# ---------------------------------------------------------------- the contenders

def gcc_function(text, tmp):
    """The emitted C with a loop over the points, compiled by gcc -O2 and called through ctypes."""
    cc = shutil.which("gcc") or shutil.which("cc")
    if cc is None:
        return None
    src = os.path.join(tmp, "f.c")
    so = os.path.join(tmp, f"f{abs(hash(text))}.so")
    with open(src, "w", encoding="utf-8") as fh:
        fh.write("#include <math.h>\n" + text +
                 "\nvoid run(long n, const double* x, const double* y, double* out) {\n"
                 "  for (long i = 0; i < n; ++i) out[i] = f(x[i], y[i]);\n}\n")
    subprocess.run([cc, "-O2", "-shared", "-fPIC", src, "-o", so, "-lm"], check=True)
    lib = ctypes.CDLL(so)
    ptr = ctypes.POINTER(ctypes.c_double)

    def run(xs, ys, out):
        lib.run(ctypes.c_long(len(xs)), xs.ctypes.data_as(ptr), ys.ctypes.data_as(ptr), out.ctypes.data_as(ptr))
    return run


def differing(a, b):
    a = np.asarray(a, dtype=np.float64).ravel()
    b = np.asarray(b, dtype=np.float64).ravel()
    same = (a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))
    return int((~same).sum())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="10^3 and 10^5 points only, fewer repetitions")
    args = ap.parse_args()
    sizes = [10**3, 10**5] if args.quick else [10**3, 10**5, 10**6]
    repeat = 3 if args.quick else 5

    try:
        import sympy as sp
    except ImportError:
        sp = None
    try:
        import symengine as se
    except ImportError:
        se = None

    rng = np.random.default_rng(1)
    tmp = tempfile.mkdtemp(prefix="jit_batch_")
    print(f"talvoro {talvoro.version()}; sympy {sp.__version__ if sp else '-'}; "
          f"symengine {se.__version__ if se else '-'}; {os.cpu_count()} cpus\n")
    header = f"{'expr':4} {'points':>8} {'talvoro ns/pt':>14} " + " ".join(
        f"{name:>22}" for name in ("gcc -O2", "sympy numpy", "symengine llvm", "symengine lambda"))
    print(header)
    print("     (peer columns: ns/pt, ratio peer/talvoro, points whose bits differ from talvoro's)")
    for name, build in EXPRESSIONS.items():
        L = talvoro_lib()
        e = build(L)
        f = talvoro.compile_expr(e, [L.x, L.y], expected_evals=10**6)
        assert f.tier == "asmjit"
        gcc = gcc_function(talvoro.emit_c_expr(e, [L.x, L.y], fn_name="f"), tmp)
        peers = {}
        if gcc is not None:
            peers["gcc -O2"] = gcc
        if sp is not None:
            sx, sy = sp.symbols("x y")
            sf = sp.lambdify((sx, sy), build(Lib(sx, sy, sp.Integer, sp.sin, sp.cos, sp.exp, sp.log)), "numpy")
            peers["sympy numpy"] = lambda xs, ys, out, sf=sf: out.__setitem__(slice(None), sf(xs, ys))
        if se is not None:
            ex, ey = se.symbols("x y")
            se_expr = build(Lib(ex, ey, se.Integer, se.sin, se.cos, se.exp, se.log))
            for backend in ("llvm", "lambda"):
                try:
                    lf = se.Lambdify([ex, ey], [se_expr], backend=backend, cse=True)
                except Exception:  # a build of SymEngine without that backend
                    continue
                # Lambdify reads the points as rows of one array: made once per size, outside the
                # timing.
                peers[f"symengine {backend}"] = ("rows", lf)
        for n in sizes:
            xs = rng.uniform(-1.0, 1.0, n)
            ys = rng.uniform(-1.0, 1.0, n)
            out = np.empty(n)
            t_ours = best_of(lambda: f.call_batch_buffer([xs, ys], out), repeat)
            cells = []
            for peer in ("gcc -O2", "sympy numpy", "symengine llvm", "symengine lambda"):
                if peer not in peers:
                    cells.append(f"{'-':>22}")
                    continue
                theirs = np.empty(n)
                contender = peers[peer]
                if isinstance(contender, tuple):
                    rows = np.column_stack([xs, ys])
                    lf = contender[1]
                    t = best_of(lambda: theirs.__setitem__(slice(None), np.asarray(lf(rows)).reshape(-1)), repeat)
                else:
                    t = best_of(lambda: contender(xs, ys, theirs), repeat)
                cells.append(f"{t / n * 1e9:7.2f} {t / t_ours:6.2f}x {differing(out, theirs):7d}")
            print(f"{name:4} {n:8d} {t_ours / n * 1e9:14.2f} " + " ".join(cells))
        sys.stdout.flush()

    # Parallel batches: 10^7 points on the shared worker pool.
    print("\ncall_batch_buffer_par at 10^7 points (speed-up over call_batch_buffer):")
    n = 10**6 if args.quick else 10**7
    xs = rng.uniform(-1.0, 1.0, n)
    ys = rng.uniform(-1.0, 1.0, n)
    for name, build in EXPRESSIONS.items():
        L = talvoro_lib()
        f = talvoro.compile_expr(build(L), [L.x, L.y], expected_evals=n)
        out = np.empty(n)
        out_par = np.empty(n)
        t_seq = best_of(lambda: f.call_batch_buffer([xs, ys], out), 3)
        t_par = best_of(lambda: f.call_batch_buffer_par([xs, ys], out_par), 3)
        print(f"  {name}: {t_seq / n * 1e9:7.2f} ns/pt sequential, {t_par / n * 1e9:7.2f} ns/pt parallel, "
              f"{t_seq / t_par:5.2f}x, {differing(out, out_par)} points differ")

    # Native compilation of a DAG of about 1000 distinct nodes.
    L = talvoro_lib()
    big = random_dag(L, 452, seed=11)
    t_ours = best_of(lambda: talvoro.compile_expr(big, [L.x, L.y], expected_evals=10**6), 5)
    line = f"\nnative compilation of a DAG of {count_nodes(big)} distinct nodes: talvoro {t_ours * 1e3:.2f} ms"
    if se is not None:
        ex, ey = se.symbols("x y")
        se_big = random_dag(Lib(ex, ey, se.Integer, se.sin, se.cos, se.exp, se.log), 452, seed=11)
        try:
            t_se = best_of(lambda: se.Lambdify([ex, ey], [se_big], backend="llvm", cse=True), 3)
            line += f", symengine llvm {t_se * 1e3:.2f} ms ({t_se / t_ours:.1f}x)"
        except Exception:
            pass
    print(line)

    # One point per call.
    L = talvoro_lib()
    e = expr_a(L)
    for tier, hint in (("interpreter", None), ("asmjit", 100)):
        f = talvoro.compile_expr(e, [L.x, L.y], expected_evals=hint)
        assert f.tier == tier
        point = [0.5, 0.25]
        k = 200000
        t = min(timeit.repeat(lambda: f(point), number=k, repeat=5)) / k
        print(f"CompiledFn.__call__ ({tier}): {t * 1e9:.0f} ns")
    shutil.rmtree(tmp, ignore_errors=True)


def count_nodes(e):
    """Distinct nodes of a talvoro expression, through its structural view."""
    seen = set()
    stack = [e]
    while stack:
        n = stack.pop()
        if n in seen:
            continue
        seen.add(n)
        view = n.node()
        for part in view[1:]:
            items = part if isinstance(part, (list, tuple)) else [part]
            for item in items:
                if isinstance(item, talvoro.Expr):
                    stack.append(item)
    return len(seen)


if __name__ == "__main__":
    main()
