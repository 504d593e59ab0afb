"""Matrix operations in talvoro against python-flint and SymPy, in one run. Prints each time
and the ratios talvoro / peer (below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/matrices.py [--quick]

python-flint and SymPy are needed for benchmarking only (`pip install python-flint sympy`); a
peer that is not installed is skipped. A peer call that runs longer than 60 s is stopped (it runs
in a child process) and reported as "> 60 s".

Workloads, all seeded:
  exact    integer matrices (entries in [−99, 99]) and rational matrices (p/q with |p| ≤ 99,
           1 ≤ q ≤ 9) of order 20, 50 and 100: det, rref, inverse and the characteristic
           polynomial of a prepared talvoro Matrix (the conversions between expressions and exact
           numbers are part of the timed call), against fmpz_mat / fmpq_mat (det, rref, inv,
           charpoly) and SymPy Matrix (det, rref, inv, charpoly);
  large    (not with --quick) integer and rational matrices of large order or large entries,
           against python-flint alone: the inverse of 160 × 160 20-bit integers, the determinant
           of 120 × 120 rationals (30-bit numerators over 1 to 9) and of 60 × 60 1000-bit integers,
           the reduced form and the null space of a 100 × 100 matrix of rank 50 (300-bit entries) and the
           characteristic polynomial of 60 × 60 300-bit integers;
  symbolic matrices of distinct symbols of order 3, 4 and 5, and a 4 × 4 matrix of polynomials
           in two variables: det, rref (not for the polynomial matrix), inverse and the
           characteristic polynomial, against SymPy.
Each figure is the best of a few runs (one run for calls above a second).
"""
import gc
import random
import sys
import time
from fractions import Fraction

import talvoro
from peer_cutoff import run_with_cutoff

try:
    import flint
except ImportError:  # pragma: no cover
    flint = None
try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None

CUTOFF = 60.0
QUICK = "--quick" in sys.argv


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        best = min(best, dt)
        if dt > 1.0:
            break
    return best


def limited(job):
    """Runs a peer job in a child process; None when it passes the cutoff."""
    fn = JOBS[job[0]]
    r = run_with_cutoff(lambda: best_of(lambda: fn(*job[1:])), CUTOFF)
    return r if r is None or isinstance(r, float) else float("nan")


# ---------------------------------------------------------------- inputs

def int_entries(n, seed):
    rng = random.Random(seed)
    return [[rng.randint(-99, 99) for _ in range(n)] for _ in range(n)]


def rat_entries(n, seed):
    rng = random.Random(seed)
    return [[Fraction(rng.randint(-99, 99), rng.randint(1, 9)) for _ in range(n)] for _ in range(n)]


def talvoro_matrix(pool, entries):
    rows = [[pool.rational(v.numerator, v.denominator) if isinstance(v, Fraction) else pool.integer(v) for v in r]
            for r in entries]
    return talvoro.Matrix(rows)


def large_cases():
    """(label, op, entries, rational) of the large exact workloads."""
    rng = random.Random(11)

    def ints(n, bits):
        return [[rng.randint(-(2**bits), 2**bits) for _ in range(n)] for _ in range(n)]

    left, right = ints(100, 150), ints(100, 150)
    rank50 = [[sum(left[i][k] * right[k][j] for k in range(50)) for j in range(100)] for i in range(100)]
    rationals = [[Fraction(rng.randint(-(2**30), 2**30), rng.randint(1, 9)) for _ in range(120)] for _ in range(120)]
    return [("integer 160, 20 bits", "inverse", ints(160, 20), False),
            ("rational 120, 30/1–9", "det", rationals, True),
            ("integer 60, 1000 bits", "det", ints(60, 1000), False),
            ("integer 100 rank 50, 300 bits", "rref", rank50, False),
            ("integer 100 rank 50, 300 bits", "nullspace", rank50, False),
            ("integer 60, 300 bits", "charpoly", ints(60, 300), False)]


def flint_matrix(entries, rational):
    if rational:
        return flint.fmpq_mat([[flint.fmpq(v.numerator, v.denominator) for v in r] for r in entries])
    return flint.fmpz_mat(entries)


def sympy_matrix(entries):
    return sympy.Matrix([[sympy.Rational(v.numerator, v.denominator) if isinstance(v, Fraction) else sympy.Integer(v)
                          for v in r] for r in entries])


OPS = ("det", "rref", "inverse", "charpoly")


def job_sympy_exact(op, n, seed, rational):
    m = sympy_matrix(rat_entries(n, seed) if rational else int_entries(n, seed))
    if op == "det":
        m.det()
    elif op == "rref":
        m.rref()
    elif op == "inverse":
        m.inv()
    else:
        m.charpoly()


def symbolic_entries(kind, n):
    if kind == "poly":
        # A 4 × 4 matrix of small polynomials in x and y.
        rng = random.Random(7)
        return [[(rng.randint(-3, 3), rng.randint(0, 2), rng.randint(0, 2), rng.randint(-3, 3)) for _ in range(4)]
                for _ in range(4)]
    return n


def build_symbolic(kind, n, sym, x, y, const):
    if kind == "poly":
        return [[c * x**a * y**b + d + x - y for (c, a, b, d) in row] for row in symbolic_entries(kind, n)]
    return [[sym(f"m{i}_{j}") for j in range(n)] for i in range(n)]


def job_sympy_symbolic(op, kind, n):
    x, y = sympy.symbols("x y")
    m = sympy.Matrix(build_symbolic(kind, n, sympy.Symbol, x, y, sympy.Integer))
    if op == "det":
        m.det()
    elif op == "rref":
        m.rref()
    elif op == "inverse":
        m.inv()
    else:
        m.charpoly()


JOBS = {"sympy_exact": job_sympy_exact, "sympy_symbolic": job_sympy_symbolic}


def talvoro_op(m, op):
    if op == "det":
        return lambda: m.det()
    if op == "rref":
        return lambda: m.rref()
    if op == "inverse":
        return lambda: m.inverse()
    if op == "nullspace":
        return lambda: m.nullspace()
    return lambda: m.characteristic_polynomial_lambda_minus_m()


def flint_op(m, op):
    if op == "det":
        return lambda: m.det()
    if op == "rref":
        return lambda: m.rref()
    if op == "inverse":
        return lambda: m.inv()
    if op == "nullspace":
        return lambda: m.nullspace()
    return lambda: m.charpoly()


def fmt_t(t):
    if t is None:
        return "> 60 s"
    if t != t:
        return "error"
    return f"{t * 1e3:10.3f} ms"


def ratio(a, b):
    if b is None:
        return "> cutoff"
    if b != b or b == 0:
        return "—"
    return f"{a / b:8.3f}"


def main():
    print(f"talvoro {talvoro.version()}; python-flint {getattr(flint, '__version__', 'absent')}; "
          f"SymPy {getattr(sympy, '__version__', 'absent')}")
    print("\nExact matrices (talvoro / python-flint, talvoro / SymPy)")
    print(f"{'matrix':<16}{'op':<10}{'talvoro':>14}{'flint':>14}{'sympy':>14}{'t/flint':>10}{'t/sympy':>10}")
    orders = (20, 50) if QUICK else (20, 50, 100)
    for rational in (False, True):
        for n in orders:
            entries = rat_entries(n, n) if rational else int_entries(n, n)
            pool = talvoro.ExprPool()
            m = talvoro_matrix(pool, entries)
            fm = flint_matrix(entries, rational) if flint else None
            for op in OPS:
                t = best_of(talvoro_op(m, op))
                f = best_of(flint_op(fm, op)) if fm is not None else float("nan")
                s = limited(("sympy_exact", op, n, n, rational)) if sympy else float("nan")
                label = f"{'rational' if rational else 'integer'} {n}"
                print(f"{label:<16}{op:<10}{fmt_t(t):>14}{fmt_t(f):>14}{fmt_t(s):>14}{ratio(t, f):>10}{ratio(t, s):>10}")
    if not QUICK:
        print("\nLarge exact matrices (talvoro / python-flint)")
        print(f"{'matrix':<30}{'op':<10}{'talvoro':>14}{'flint':>14}{'t/flint':>10}")
        for label, op, entries, rational in large_cases():
            m = talvoro_matrix(talvoro.ExprPool(), entries)
            fm = flint_matrix(entries, rational) if flint else None
            t = best_of(talvoro_op(m, op))
            f = best_of(flint_op(fm, op)) if fm is not None else float("nan")
            print(f"{label:<30}{op:<10}{fmt_t(t):>14}{fmt_t(f):>14}{ratio(t, f):>10}")
    print("\nSymbolic matrices (talvoro / SymPy)")
    print(f"{'matrix':<16}{'op':<10}{'talvoro':>14}{'sympy':>14}{'t/sympy':>10}")
    cases = [("symbols", 3), ("symbols", 4), ("symbols", 5), ("poly", 4)]
    for kind, n in cases:
        pool = talvoro.ExprPool()
        x, y = pool.symbol("x"), pool.symbol("y")
        m = talvoro.Matrix(build_symbolic(kind, n, pool.symbol, x, y, pool.integer))
        for op in OPS:
            if kind == "poly" and op == "rref":
                continue
            t = best_of(talvoro_op(m, op))
            s = limited(("sympy_symbolic", op, kind, n)) if sympy else float("nan")
            label = f"{kind} {n}×{n}"
            print(f"{label:<16}{op:<10}{fmt_t(t):>14}{fmt_t(s):>14}{ratio(t, s):>10}")


if __name__ == "__main__":
    main()
