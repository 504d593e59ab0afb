"""Finite fields, number fields, divisor classes and the integer-sequence functions in talvoro
against their peers, in one run. Prints each time and the ratio peer / talvoro (above 1 means
talvoro is faster).

    PYTHONPATH=build/python python3 bench/fields.py [--quick]

Peers (benchmarking only; a peer that is not installed is skipped): python-flint (nmod_mat and
fq_default), SymPy (DomainMatrix over GF(p) with pure-Python ground types, algebraic-number
arithmetic on ANP, Cantor's algorithm on Poly over QQ, the combinatorial numbers) and galois 0.4
(GF(p^k) arrays). A peer call that runs longer than the cutoff (a child process) is reported as
"> cutoff", with the ratio it at least reaches.

Workloads, all seeded:
  GF(p) matrices        p = 65537 and 2^61 − 1, n = 100, 300, 600 (SymPy: n = 100): mul, rank,
                        inverse, solve, rref, det, charpoly;
  GF(p^k) matrices      GF(2^8), GF(3^5), GF((2^31 − 1)^2), n = 50 and 200: the same against
                        galois, and rref against Gauss–Jordan elimination written in Python on
                        python-flint's fq_default elements;
  number fields         Q(zeta_256), Q(zeta_2048) and a non-monic field of degree 64: mul,
                        inverse, pow, norm, trace, minimal_polynomial against SymPy's ANP;
  divisor classes       torsion classes on genus 1, 2 and 3 curves: add, the multiple by 2^20 and
                        the order, against Cantor's algorithm on SymPy Poly over QQ;
  riemann_roch          a divisor of 2000 unknowns on a genus-1 curve (time only);
  sequences             against SymPy's combinatorial numbers.
"""
import gc
import os
import random
import sys
import time
from fractions import Fraction

os.environ.setdefault("SYMPY_GROUND_TYPES", "python")

import talvoro  # noqa: E402
from peer_cutoff import run_with_cutoff  # noqa: E402
from talvoro import FiniteField, GfMatrix, NumberField  # noqa: E402

try:
    import flint
except ImportError:  # pragma: no cover
    flint = None
try:
    import sympy
    from sympy.polys.matrices import DomainMatrix
except ImportError:  # pragma: no cover
    sympy = None
try:
    import galois
    import numpy as np
except ImportError:  # pragma: no cover
    galois = None

QUICK = "--quick" in sys.argv
CUTOFF = 20.0 if QUICK else 60.0


def best_of(fn, repeat=3):
    """The best time per call; calls under a millisecond are timed in loops of ~50 ms."""
    gc.collect()
    t0 = time.perf_counter()
    fn()
    first = time.perf_counter() - t0
    if first > 0.5:
        return first
    loops = max(1, int(0.05 / max(first, 1e-7))) if first < 1e-3 else 1
    best = first
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        for _ in range(loops):
            fn()
        best = min(best, (time.perf_counter() - t0) / loops)
    return best


def once(fn):
    """One cold call (peers that cache their results between calls are timed this way)."""
    gc.collect()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def limited(fn, cold=False, setup=False):
    """Times a peer call in a child process; None past the cutoff, nan when it failed. With
    setup, fn is called untimed first and returns the call to time."""
    def measure():
        call = fn() if setup else fn  # untimed: builds the peer's objects and returns the call to time
        return once(call) if cold else best_of(call)

    r = run_with_cutoff(measure, CUTOFF)
    if r is not None and not isinstance(r, float):
        print(f"      peer failed: {r}")
        return float("nan")
    return r


def report(label, ours, peer, peer_name, target):
    if peer is None:
        print(f"  {label:<44} talvoro {ours * 1e3:10.3f} ms   {peer_name} > {CUTOFF:.0f} s   ratio > {CUTOFF / ours:9.1f}  (target {target})")
    else:
        print(f"  {label:<44} talvoro {ours * 1e3:10.3f} ms   {peer_name} {peer * 1e3:10.3f} ms   ratio {peer / ours:9.2f}  (target {target})")


# ---------------------------------------------------------------- GF(p) matrices

def gfp_matrices():
    print("GF(p) matrices: ratio = peer time / talvoro time")
    sizes = (100, 300) if QUICK else (100, 300, 600)
    for p in (65537, 2 ** 61 - 1):
        F = FiniteField(p)
        for n in sizes:
            rng = random.Random(p + n)
            ea = [[rng.randrange(p) for _ in range(n)] for _ in range(n)]
            eb = [[rng.randrange(p) for _ in range(n)] for _ in range(n)]
            A, B = GfMatrix(F, ea), GfMatrix(F, eb)
            ours = {
                "mul": lambda: A @ B, "rank": A.rank, "inverse": A.inverse, "solve": lambda: A.solve(B),
                "rref": A.rref, "det": A.determinant, "charpoly": A.charpoly}
            fa = fb = None
            if flint is not None:
                fa, fb = flint.nmod_mat(ea, p), flint.nmod_mat(eb, p)
            theirs = {
                "mul": lambda: fa * fb, "rank": lambda: fa.rank(), "inverse": lambda: fa.inv(),
                "solve": lambda: fa.solve(fb), "rref": lambda: fa.rref(), "det": lambda: fa.det(),
                "charpoly": lambda: fa.charpoly()}
            for op, fn in ours.items():
                t = best_of(fn)
                if flint is not None:
                    report(f"p={p} n={n} {op}", t, best_of(theirs[op]), "nmod_mat", ">= 0.67")
                if sympy is not None and n <= 100:
                    report(f"p={p} n={n} {op}", t, limited(lambda op=op: sympy_gfp(op, ea, eb, p)), "DomainMatrix",
                           ">= 50")


def sympy_gfp(op, ea, eb, p):
    K = sympy.GF(p)
    A = DomainMatrix([[K(v) for v in r] for r in ea], (len(ea), len(ea)), K)
    B = DomainMatrix([[K(v) for v in r] for r in eb], (len(eb), len(eb)), K)
    if op == "mul":
        A * B
    elif op == "rank":
        A.rank()
    elif op == "inverse":
        A.inv()
    elif op == "solve":
        A.lu_solve(B)
    elif op == "rref":
        A.rref()
    elif op == "det":
        A.det()
    else:
        A.charpoly()


# ---------------------------------------------------------------- GF(p^k) matrices

def python_rref_fq(rows, zero, one):
    rows = [list(r) for r in rows]
    n, m = len(rows), len(rows[0])
    r = 0
    for c in range(m):
        piv = next((i for i in range(r, n) if rows[i][c] != zero), None)
        if piv is None:
            continue
        rows[r], rows[piv] = rows[piv], rows[r]
        inv = one / rows[r][c]
        rows[r] = [x * inv for x in rows[r]]
        for i in range(n):
            if i != r and rows[i][c] != zero:
                f = rows[i][c]
                rows[i] = [x - f * y for x, y in zip(rows[i], rows[r])]
        r += 1
        if r == n:
            break
    return rows


def gfq_matrices():
    print("GF(p^k) matrices: ratio = peer time / talvoro time")
    for p, k in ((2, 8), (3, 5), (2 ** 31 - 1, 2)):
        F = FiniteField(p, k)
        for n in ((50,) if QUICK else (50, 200)):
            rng = random.Random(p * k + n)
            ea = [[[rng.randrange(p) for _ in range(k)] for _ in range(n)] for _ in range(n)]
            eb = [[[rng.randrange(p) for _ in range(k)] for _ in range(n)] for _ in range(n)]
            A, B = GfMatrix(F, ea), GfMatrix(F, eb)
            ours = {"mul": lambda: A @ B, "rank": A.rank, "inverse": A.inverse, "solve": lambda: A.solve(B),
                    "rref": A.rref, "det": A.determinant, "charpoly": A.charpoly}
            times = {op: best_of(fn) for op, fn in ours.items()}
            if galois is not None:
                for op in ours:
                    report(f"GF({p}^{k}) n={n} {op}", times[op],
                           limited(lambda op=op: galois_job(op, p, k, F, ea, eb), setup=True), "galois", "> 1")
            if flint is not None and n == 50:
                report(f"GF({p}^{k}) n={n} rref", times["rref"], limited(lambda: fq_default_rref(p, k, F, ea)),
                       "fq_default Python elimination", ">= 50")


def galois_job(op, p, k, F, ea, eb):
    G = galois.GF(p ** k, irreducible_poly=galois.Poly(list(reversed(F.defining_polynomial())), field=galois.GF(p)))
    def to_int(c):
        return sum(v * p ** i for i, v in enumerate(c))
    A = G([[to_int(c) for c in r] for r in ea])
    B = G([[to_int(c) for c in r] for r in eb])
    calls = {"mul": lambda: A @ B, "rank": lambda: np.linalg.matrix_rank(A), "inverse": lambda: np.linalg.inv(A),
             "solve": lambda: np.linalg.solve(A, B), "rref": lambda: A.row_reduce(), "det": lambda: np.linalg.det(A),
             "charpoly": lambda: A.characteristic_poly()}
    # galois compiles its kernels on first use: run each once on a 2 x 2 matrix before the timing.
    small = G([[1, 0], [0, 1]])
    small @ small, np.linalg.matrix_rank(small), np.linalg.inv(small), np.linalg.solve(small, small)
    small.row_reduce(), np.linalg.det(small), small.characteristic_poly()
    return calls[op]


def fq_default_rref(p, k, F, ea):
    ctx = flint.fq_default_ctx(p, k, modulus=flint.fmpz_mod_poly_ctx(p)(F.defining_polynomial()))
    rows = [[ctx(c) for c in r] for r in ea]
    python_rref_fq(rows, ctx(0), ctx(1))


# ---------------------------------------------------------------- number fields

def number_fields():
    print("number fields: ratio = SymPy ANP time / talvoro time")
    rng = random.Random(7)
    # Eisenstein at 5 (every lower coefficient divisible by 5, the constant not by 25, the
    # leading 3 not by 5): irreducible, and not monic.
    nonmonic = [5 * rng.randint(-4, 4) for _ in range(64)] + [3]
    nonmonic[0] = 5 * 7
    fields = [("Q(zeta_256)", NumberField.cyclotomic(256)), ("non-monic degree 64", NumberField(nonmonic))]
    if not QUICK:
        fields.insert(1, ("Q(zeta_2048)", NumberField.cyclotomic(2048)))
    for name, K in fields:
        d = K.degree
        ca = [Fraction(rng.randint(-9, 9), rng.randint(1, 5)) for _ in range(d)]
        cb = [Fraction(rng.randint(-9, 9), rng.randint(1, 5)) for _ in range(d)]
        a, b = K.element(ca), K.element(cb)
        e = 20
        ours = {"mul": lambda: a * b, "inverse": a.inverse, "pow": lambda: a ** e, "norm": a.norm,
                "trace": a.trace, "minimal_polynomial": a.minimal_polynomial}
        for op, fn in ours.items():
            t = best_of(fn)
            if sympy is not None:
                report(f"{name} {op}", t, limited(lambda op=op: sympy_anp(op, K.defining_polynomial, ca, cb, e)),
                       "SymPy", ">= 50")


def sympy_anp(op, f, ca, cb, e):
    from sympy.polys.polyclasses import ANP, DMP
    QQ = sympy.QQ
    mod = DMP([QQ(c) for c in reversed(f)], QQ)
    a = ANP([QQ(c.numerator, c.denominator) for c in reversed(ca)], mod, QQ)
    b = ANP([QQ(c.numerator, c.denominator) for c in reversed(cb)], mod, QQ)
    if op == "mul":
        a * b
    elif op == "inverse":
        a ** -1
    elif op == "pow":
        a ** e
    elif op == "norm":
        x = sympy.symbols("x")
        sympy.resultant(sympy.Poly(list(reversed(f)), x), sympy.Poly(a.to_sympy_list(), x))
    else:
        # The trace and the minimal polynomial from the multiplication matrix.
        d = len(f) - 1
        gen = ANP([QQ(1), QQ(0)], mod, QQ)
        cols, pw = [], ANP([QQ(1)], mod, QQ)
        for _ in range(d):
            c = (a * pw).to_list()[::-1]
            cols.append(c + [QQ(0)] * (d - len(c)))
            pw = pw * gen
        M = DomainMatrix([[cols[j][i] for j in range(d)] for i in range(d)], (d, d), QQ)
        if op == "trace":
            sum((M[i, i].element for i in range(d)), QQ(0))
        else:
            M.charpoly()


# ---------------------------------------------------------------- divisor classes

def sympy_gcdex(a, b, x):
    if sympy.expand(b) == 0:
        lc = sympy.Poly(a, x).LC()
        return (1 / lc, sympy.Integer(0), sympy.expand(a / lc))
    return sympy.gcdex(a, b, x)


def cantor_sympy(A, g, d1, d2, x):
    (e1, e2, d1g) = sympy_gcdex(d1[0], d2[0], x)
    (c1, c2, d) = sympy_gcdex(d1g, d1[1] + d2[1], x)
    s1, s2, s3 = c1 * e1, c1 * e2, c2
    u = sympy.Poly(sympy.div(d1[0] * d2[0], d * d, x)[0], x).monic().as_expr()
    w = sympy.div(s1 * d1[0] * d2[1] + s2 * d2[0] * d1[1] + s3 * (d1[1] * d2[1] + A), d, x)[0]
    v = sympy.rem(w, u, x) if sympy.degree(u, x) >= 1 else sympy.Integer(0)
    while sympy.degree(u, x) > g:
        u = sympy.Poly(sympy.div(sympy.expand(A - v * v), u, x)[0], x).monic().as_expr()
        v = sympy.rem(-v, u, x) if sympy.degree(u, x) >= 1 else sympy.Integer(0)
    return (sympy.expand(u), sympy.expand(v))


def divisor_classes():
    print("divisor classes: ratio = SymPy Cantor time / talvoro time")
    from talvoro import Divisor, DivisorClass, FunctionField, Place
    cases = [("genus 1, y² = x³ + 1, order 6", [1, 0, 0, 1], (2, 3)),
             ("genus 2, y² = x^5 + 1, order 5", [1, 0, 0, 0, 0, 1], (0, 1)),
             ("genus 3, y² = x^7 + 1, order 7", [1, 0, 0, 0, 0, 0, 0, 1], (0, 1))]
    for name, a, pt in cases:
        F = FunctionField.hyperelliptic(a)
        c = DivisorClass.of(Divisor(F, [(Place.finite(*pt), 1), (Place.infinity(), -1)]))
        c2 = c + c
        ours = {"add": lambda: c + c2, "mul 2^20": lambda: c * 2 ** 20, "order": c.order}
        for op, fn in ours.items():
            t = best_of(fn)
            if sympy is not None:
                report(f"{name} {op}", t, limited(lambda op=op: sympy_class_job(op, a, pt)), "SymPy", ">= 50")


def sympy_class_job(op, a, pt):
    x = sympy.symbols("x")
    A = sum(c * x ** i for i, c in enumerate(a))
    g = (len(a) - 2) // 2
    D = (x - pt[0], sympy.Integer(pt[1]))
    ident = (sympy.Integer(1), sympy.Integer(0))
    D2 = cantor_sympy(A, g, D, D, x)
    if op == "add":
        cantor_sympy(A, g, D, D2, x)
    elif op == "mul 2^20":
        n, r, b = 2 ** 20, ident, D
        while n:
            if n & 1:
                r = cantor_sympy(A, g, r, b, x)
            b = cantor_sympy(A, g, b, b, x)
            n >>= 1
    else:
        r, k = D, 1
        while sympy.degree(r[0], x) > 0:
            r = cantor_sympy(A, g, r, D, x)
            k += 1


def riemann_roch_timing():
    from talvoro import Divisor, FunctionField, Place
    F = FunctionField.hyperelliptic([1, 0, 0, 1])
    D = Divisor(F, [(Place.finite(2, 3), 600), (Place.infinity(), 800)])
    t0 = time.perf_counter()
    space = talvoro.riemann_roch(D)
    dt = time.perf_counter() - t0
    print(f"riemann_roch: D = 600·(2, 3) + 800·∞ on y² = x³ + 1 (2000 unknowns, 600 equations): "
          f"dim {space.dimension}, {dt:.2f} s")


# ---------------------------------------------------------------- sequences

def sequences():
    print("integer sequences: ratio = SymPy time / talvoro time")
    from sympy.functions.combinatorial.numbers import partition, stirling
    jobs = [
        ("partition_number(20000)", lambda: talvoro.partition_number(20000), lambda: partition(20000)),
        ("bernoulli_number(2000)", lambda: talvoro.bernoulli_number(2000), lambda: sympy.bernoulli(2000)),
        ("euler_number(1000)", lambda: talvoro.euler_number(1000), lambda: sympy.euler(1000)),
        ("harmonic_number(20000)", lambda: talvoro.harmonic_number(20000), lambda: sympy.harmonic(20000)),
        ("stirling_first(300, 100)", lambda: talvoro.stirling_first(300, 100),
         lambda: stirling(300, 100, kind=1, signed=True)),
        ("stirling_second(300, 100)", lambda: talvoro.stirling_second(300, 100), lambda: stirling(300, 100, kind=2)),
        ("moebius_mu(10^18 + 9)", lambda: talvoro.moebius_mu(10 ** 18 + 9), lambda: sympy.mobius(10 ** 18 + 9)),
        ("divisor_sigma(3, 10^18)", lambda: talvoro.divisor_sigma(3, 10 ** 18), lambda: sympy.divisor_sigma(10 ** 18, 3)),
        ("cyclotomic_polynomial_coeffs(30030)", lambda: talvoro.cyclotomic_polynomial_coeffs(30030),
         lambda: sympy.Poly(sympy.cyclotomic_poly(30030, sympy.symbols("x"))).all_coeffs()),
    ]
    for name, ours, theirs in jobs:
        report(name, best_of(ours), limited(theirs, cold=True), "SymPy (cold)", ">= 50")


if __name__ == "__main__":
    only = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--only=")]
    parts = {"gfp": gfp_matrices, "gfq": gfq_matrices, "nf": number_fields, "classes": divisor_classes,
             "rr": riemann_roch_timing, "seq": sequences if sympy is not None else (lambda: None)}
    for name, part in parts.items():
        if not only or name in only:
            part()
