"""Times talvoro's coding unit against peers in one run and prints the ratios (the peer's time
divided by talvoro's: above 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/codes_peers.py

Weight distributions of the extended Golay code, RM(2, 5), a random binary [40, 20], a ternary
[20, 12] and a GF(4) [14, 9] code against numpy: a bit-packed Gray-code walk for the binary codes
(goal: talvoro at least 2x faster) and one matrix product over all messages otherwise (GF(4) as
its GF(2) image; goal at least 10x).

The Delsarte bound for (n, d) = (24, 8), (32, 8), (48, 12) against the same two programmes solved
by a dense two-phase Bland simplex over Python fractions written here (goal at least 30x), and
(72, 16) and (96, 20) timed; every optimum is compared with scipy's HiGHS to 1e-9.

Exact distances of the toric codes L = 3, 4 (as CSS codes) and of a stabilizer code with
n + k = 22, in nanoseconds per Gray-code step (goal at most 3 ns).

numpy and scipy are needed for benchmarking only.
"""
import itertools
import random
import sys
import time
from fractions import Fraction

import numpy as np

import talvoro as t

try:
    from scipy.optimize import linprog
except ImportError:
    linprog = None

sys.setrecursionlimit(10000)


def best_of(fn, repeat=3):
    best = float("inf")
    out = None
    for _ in range(repeat):
        s = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - s)
    return best, out


# ---------------------------------------------------------------- weight distributions

def reed_muller(r, m):
    points = list(itertools.product((0, 1), repeat=m))
    return [[int(all(p[i] for i in mon)) for p in points]
            for deg in range(r + 1) for mon in itertools.combinations(range(m), deg)]


def golay_ext_rows():
    g = [1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 1]
    rows = [[0] * s + g + [0] * (11 - s) for s in range(12)]
    return [r + [sum(r) % 2] for r in rows]


def systematic(q, k, n, seed):
    rng = random.Random(seed)
    return [[1 if j == i else 0 for j in range(k)] + [rng.randrange(q) for _ in range(n - k)] for i in range(k)]


def numpy_binary_gray(rows):
    """All 2^k codewords as packed 64-bit words by a Gray-code xor scan, weights by popcount."""
    k, n = len(rows), len(rows[0])
    packed = np.array([sum(b << j for j, b in enumerate(r)) for r in rows], dtype=np.uint64)
    steps = np.arange(1, 1 << k, dtype=np.uint64)
    low = (steps & (~steps + np.uint64(1)))
    idx = np.log2(low.astype(np.float64)).astype(np.int64)
    words = np.bitwise_xor.accumulate(packed[idx])
    weights = np.bitwise_count(words)
    out = np.bincount(weights, minlength=n + 1)
    out[0] += 1
    return [int(v) for v in out]


GF4_MUL = [[0, 0, 0, 0], [0, 1, 2, 3], [0, 2, 3, 1], [0, 3, 1, 2]]


def numpy_matrix_product(q, rows):
    """Every message times G: over GF(p) one integer product reduced mod p; over GF(4) the product of
    the GF(2) images (a symbol a0 + a1·α as two bits, multiplication by α a 2 x 2 matrix)."""
    k, n = len(rows), len(rows[0])
    if q == 4:
        g2 = np.zeros((2 * k, 2 * n), dtype=np.int64)
        for i in range(k):
            for b in range(2):  # the basis scalar 1 or α times row i
                s = 1 << b
                for j in range(n):
                    v = GF4_MUL[s][rows[i][j]]
                    g2[2 * i + b, 2 * j] = v & 1
                    g2[2 * i + b, 2 * j + 1] = v >> 1
        msgs = ((np.arange(1 << (2 * k))[:, None] >> np.arange(2 * k)) & 1).astype(np.int64)
        words = (msgs @ g2) % 2
        nonzero = (words[:, 0::2] | words[:, 1::2]).sum(axis=1)
    else:
        g = np.array(rows, dtype=np.int64)
        msgs = (np.arange(q ** k)[:, None] // (q ** np.arange(k))) % q
        words = (msgs @ g) % q
        nonzero = (words != 0).sum(axis=1)
    return [int(v) for v in np.bincount(nonzero, minlength=n + 1)]


def bench_weight_distributions():
    print("Weight distributions (numpy time / talvoro time)")
    f = {2: t.FiniteField(2), 3: t.FiniteField(3), 4: t.FiniteField(2, 2)}
    cases = [("extended Golay [24, 12]", 2, golay_ext_rows(), 2), ("RM(2, 5) [32, 16]", 2, reed_muller(2, 5), 2),
             ("random binary [40, 20]", 2, systematic(2, 20, 40, 1), 2),
             ("ternary [20, 12]", 3, systematic(3, 12, 20, 2), 10), ("GF(4) [14, 9]", 4, systematic(4, 9, 14, 3), 10)]
    for name, q, rows, goal in cases:
        entry = (lambda v: [v & 1, v >> 1]) if q == 4 else (lambda v: v)
        code = t.LinearCode(t.GfMatrix(f[q], [[entry(v) for v in r] for r in rows]))
        tt, ours = best_of(code.weight_distribution)
        peer = numpy_binary_gray if q == 2 else (lambda r, q=q: numpy_matrix_product(q, r))
        tp, theirs = best_of(lambda: peer(rows))
        assert ours == theirs, (name, ours, theirs)
        print(f"  {name:26s} talvoro {tt * 1e3:9.2f} ms   numpy {tp * 1e3:9.2f} ms   ratio {tp / tt:7.2f}x"
              f"   goal >= {goal}x {'met' if tp / tt >= goal else 'MISSED'}")


# ---------------------------------------------------------------- Delsarte bound

def krawtchouk_table(n, q):
    from math import comb

    def kraw(k, x):
        return sum((-1) ** j * (q - 1) ** (k - j) * comb(x, j) * comb(n - x, k - j) for j in range(k + 1))
    return [[kraw(k, x) for x in range(n + 1)] for k in range(n + 1)]


def fraction_simplex(a_rows, rels, rhs, cost):
    """min cost·x, x >= 0, rows (rel) rhs: the two-phase dense tableau with Bland's rule in Fractions."""
    m, nv = len(a_rows), len(cost)
    rows, b = [], []
    for r, rel, v in zip(a_rows, rels, rhs):
        r = [Fraction(x) for x in r]
        v = Fraction(v)
        if v < 0:
            r, v, rel = [-x for x in r], -v, {"<=": ">=", ">=": "<=", "=": "="}[rel]
        rows.append((r, rel))
        b.append(v)
    ncols = nv
    slack_cols, art_cols = [], []
    for i, (_, rel) in enumerate(rows):
        if rel != "=":
            slack_cols.append((i, ncols, 1 if rel == "<=" else -1))
            ncols += 1
    basis = [None] * m
    for i, col, sgn in slack_cols:
        if sgn == 1:
            basis[i] = col
    for i in range(m):
        if basis[i] is None:
            art_cols.append((i, ncols))
            basis[i] = ncols
            ncols += 1
    tab = []
    for i, (r, _) in enumerate(rows):
        row = r + [Fraction(0)] * (ncols - nv)
        for j, col, sgn in slack_cols:
            if j == i:
                row[col] = Fraction(sgn)
        for j, col in art_cols:
            if j == i:
                row[col] = Fraction(1)
        tab.append(row + [b[i]])
    art = {c for _, c in art_cols}

    def run(obj, allowed):
        while True:
            red = [obj[j] - sum(obj[basis[i]] * tab[i][j] for i in range(m)) for j in range(ncols)]
            enter = next((j for j in range(ncols) if j in allowed and red[j] < 0), None)
            if enter is None:
                return
            best, leave = None, None
            for i in range(m):
                if tab[i][enter] > 0:
                    ratio = tab[i][-1] / tab[i][enter]
                    if best is None or ratio < best or (ratio == best and basis[i] < basis[leave]):
                        best, leave = ratio, i
            piv = tab[leave][enter]
            tab[leave] = [x / piv for x in tab[leave]]
            for i in range(m):
                if i != leave and tab[i][enter] != 0:
                    f = tab[i][enter]
                    tab[i] = [x - f * y for x, y in zip(tab[i], tab[leave])]
            basis[leave] = enter

    run([Fraction(1) if j in art else Fraction(0) for j in range(ncols)], set(range(ncols)))
    run([Fraction(c) for c in cost] + [Fraction(0)] * (ncols - nv), set(range(ncols)) - art)
    x = [Fraction(0)] * nv
    for i in range(m):
        if basis[i] < nv:
            x[basis[i]] = tab[i][-1]
    return x


def fraction_delsarte(n, d, q):
    kt = krawtchouk_table(n, q)
    rows = [[kt[k][i] for i in range(d, n + 1)] for k in range(1, n + 1)]
    primal = fraction_simplex(rows, [">="] * n, [-kt[k][0] for k in range(1, n + 1)], [-1] * (n - d + 1))
    dual_rows = [[kt[k][i] for k in range(1, n + 1)] for i in range(d, n + 1)]
    fraction_simplex(dual_rows, ["<="] * len(dual_rows), [-1] * len(dual_rows), [kt[k][0] for k in range(1, n + 1)])
    return 1 + sum(primal)


def highs_delsarte(n, d, q):
    kt = krawtchouk_table(n, q)
    a = [[-float(kt[k][i]) for i in range(d, n + 1)] for k in range(1, n + 1)]
    b = [float(kt[k][0]) for k in range(1, n + 1)]
    res = linprog([-1.0] * (n - d + 1), A_ub=a, b_ub=b, bounds=(0, None), method="highs")
    return None if res.fun is None else 1 - res.fun


def bench_delsarte():
    print("Delsarte bound (fractions simplex time / talvoro time; optimum against HiGHS)")
    for n, d, compare in [(24, 8, True), (32, 8, True), (48, 12, True), (72, 16, False), (96, 20, False)]:
        tt, b = best_of(lambda: t.delsarte_lp_bound(n, d, 2), repeat=1 if n > 48 else 3)
        opt = Fraction(b.optimum())
        line = f"  ({n:2d}, {d:2d})  talvoro {tt:8.3f} s   bound {b.bound}"
        if compare:
            tp, fopt = best_of(lambda: fraction_delsarte(n, d, 2), repeat=1)
            assert fopt == opt, (n, d, fopt, opt)
            line += f"   fractions {tp:8.3f} s   ratio {tp / tt:7.1f}x   goal >= 30x {'met' if tp / tt >= 30 else 'MISSED'}"
        if linprog is not None:
            h = highs_delsarte(n, d, 2)
            if h is None:
                line += "   HiGHS gave no optimum (its floating-point solve failed)"
            else:
                rel = abs(h - float(opt)) / float(opt)
                line += f"   HiGHS rel. diff {rel:.1e} {'ok' if rel <= 1e-9 else 'DIFFERS'}"
        print(line)


# ---------------------------------------------------------------- distances

def toric_checks(L):
    def edge(i, j, d):
        return 2 * ((i % L) * L + (j % L)) + d
    n = 2 * L * L
    stars, plaqs = [], []
    for i in range(L):
        for j in range(L):
            s, p = [0] * n, [0] * n
            for e in (edge(i, j, 0), edge(i, j, 1), edge(i - 1, j, 0), edge(i, j - 1, 1)):
                s[e] = 1
            for e in (edge(i, j, 0), edge(i, j, 1), edge(i + 1, j, 1), edge(i, j + 1, 0)):
                p[e] = 1
            stars.append(s)
            plaqs.append(p)
    return stars, plaqs


def bench_distances():
    print("Exact distances (ns per Gray-code step; goal <= 3 ns)")
    f2 = t.FiniteField(2)
    for L in (3, 4):
        stars, plaqs = toric_checks(L)
        code = t.CssCode(t.GfMatrix(f2, stars), t.GfMatrix(f2, plaqs))
        steps = 2 ** (code.k + code.x_rank) + 2 ** (code.k + code.z_rank)
        tt, d = best_of(code.minimum_distance)
        assert d.value == L
        ns = tt * 1e9 / steps
        print(f"  toric L = {L} (CSS, {steps} steps)   {tt * 1e3:8.2f} ms   {ns:6.2f} ns/step   "
              f"{'met' if ns <= 3 else 'MISSED'}")
    # [[n, k]] with n + k = 22: the 17-qubit repetition-type code of 12 ZZ checks has k = 5.
    n = 17
    gens = [t.PauliOperator.from_xz([0] * n, [1 if j in (i, i + 1) else 0 for j in range(n)]) for i in range(12)]
    code = t.StabilizerCode(gens)
    assert code.n + code.k == 22
    tt, d = best_of(code.minimum_distance)
    ns = tt * 1e9 / 2 ** 22
    print(f"  [[{code.n}, {code.k}]] (n + k = 22)       {tt * 1e3:8.2f} ms   {ns:6.2f} ns/step   "
          f"{'met' if ns <= 3 else 'MISSED'}")


if __name__ == "__main__":
    bench_weight_distributions()
    bench_distances()
    bench_delsarte()
