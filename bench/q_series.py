"""Exact q-series sums, root-of-unity specialisation and cyclotomic polynomials in talvoro against
SymPy and python-flint, in one run, and the times of the telescoping searches on a fixed list.

    PYTHONPATH=build/python python3 bench/q_series.py

Workloads (each figure the best of a few runs; ratios are peer / talvoro, so above 1 means
talvoro is faster):
  sum_term(n0)        S(n0) of Σ_k [n; k]_q, Σ_k q^(k²)[n; k]_q² and the q-Vandermonde sum
                      Σ_k q^(k²)[n+1; k]_q[n; k]_q at n0 = 10, 30, 60, from a certificate made
                      beforehand; SymPy sums the same q-binomials (products of 1 − q^i divided
                      exactly as polynomials) to one polynomial. Target: at least 50.
  specialise          specialize_at_root_of_unity(d, n0) at d = 3 and 6 against SymPy's sums
                      reduced modulo Φ_d (the same sums, then one polynomial remainder).
  cyclotomic          cyclotomic_polynomial(pool, d) for every d from 1 to 512 (the conversion
                      to an expression of the pool included) against python-flint's
                      fmpz_poly.cyclotomic (target: within 1.5) and SymPy's cyclotomic_poly
                      (target: at least 50).
  searches            q_zeilberger, telescope2d and telescope_md on the listed terms: times only.
A peer that is not installed is skipped.
"""
import gc
import time

import talvoro

try:
    import sympy
except ImportError:  # pragma: no cover
    sympy = None
try:
    import flint
except ImportError:  # pragma: no cover
    flint = None


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def fmt(t):
    return f"{t * 1e3:10.2f} ms"


# --- SymPy's exact q-sums -------------------------------------------------------------------------

if sympy is not None:
    QS = sympy.Symbol("q")

    def sp_qbinomial(n, k):
        if k < 0 or k > n:
            return sympy.Poly(0, QS)
        num = sympy.Poly(1, QS)
        den = sympy.Poly(1, QS)
        for i in range(1, k + 1):
            num *= sympy.Poly(1 - QS ** (n - k + i), QS)
            den *= sympy.Poly(1 - QS**i, QS)
        return num.exquo(den)

    def sp_sum(kind, n0):
        total = sympy.Poly(0, QS)
        for k in range(0, n0 + 2):
            if kind == "galois":
                total += sp_qbinomial(n0, k)
            elif kind == "square":
                total += sympy.Poly(QS ** (k * k), QS) * sp_qbinomial(n0, k) ** 2
            else:
                total += sympy.Poly(QS ** (k * k), QS) * sp_qbinomial(n0 + 1, k) * sp_qbinomial(n0, k)
        return total


def main():
    pool = talvoro.ExprPool()
    q, n, k = pool.symbol("q"), pool.symbol("n"), pool.symbol("k")
    qb = pool.func("qbinomial", [n, k])
    terms = {
        "galois": qb,
        "square": q ** (k**2) * qb**2,
        "vandermonde": q ** (k**2) * pool.func("qbinomial", [n + 1, k]) * qb,
    }
    certs = {name: talvoro.q_zeilberger(t, q, n, k) for name, t in terms.items()}

    print("sum_term(n0): talvoro against SymPy (ratio SymPy / talvoro; target >= 50)")
    for name, cert in certs.items():
        for n0 in (10, 30, 60):
            t_own = best_of(lambda: cert.sum_term(n0))
            line = f"  {name:12s} n0 = {n0:3d}  talvoro {fmt(t_own)}"
            if sympy is not None:
                kind = "galois" if name == "galois" else ("square" if name == "square" else "vandermonde")
                t_sp = best_of(lambda: sp_sum(kind, n0), repeat=1)
                line += f"  SymPy {fmt(t_sp)}  ratio {t_sp / t_own:8.1f}"
            print(line)

    print("\nspecialize_at_root_of_unity(d, n0): talvoro against SymPy sums reduced modulo Phi_d")
    for name in ("galois", "square"):
        cert = certs[name]
        for d in (3, 6):
            for n0 in (10, 30):
                t_own = best_of(lambda: cert.specialize_at_root_of_unity(d, n0))
                line = f"  {name:12s} d = {d} n0 = {n0:3d}  talvoro {fmt(t_own)}"
                if sympy is not None:
                    phi = sympy.Poly(sympy.cyclotomic_poly(d, QS), QS)
                    order = cert.order

                    def sp_spec():
                        return [sp_sum(name, n0 + i).rem(phi) for i in range(order + 1)]

                    t_sp = best_of(sp_spec, repeat=1)
                    line += f"  SymPy {fmt(t_sp)}  ratio {t_sp / t_own:8.1f}"
                print(line)

    print("\ncyclotomic_polynomial(pool, d) for d = 1 .. 512")
    ds = range(1, 513)
    t_own = best_of(lambda: [talvoro.cyclotomic_polynomial(pool, d) for d in ds])
    print(f"  talvoro       {fmt(t_own)}")
    if flint is not None:
        t_fl = best_of(lambda: [flint.fmpz_poly.cyclotomic(d) for d in ds])
        print(f"  python-flint  {fmt(t_fl)}  talvoro / python-flint {t_own / t_fl:6.2f} (target <= 1.5)")
    if sympy is not None:
        x = sympy.Symbol("x")
        t_sp = best_of(lambda: [sympy.cyclotomic_poly(d, x) for d in ds], repeat=1)
        print(f"  SymPy         {fmt(t_sp)}  SymPy / talvoro {t_sp / t_own:8.1f} (target >= 50)")

    print("\nsearches (times only)")
    j = pool.symbol("j")
    searches = [
        ("q_zeilberger [n;k]", lambda: talvoro.q_zeilberger(terms["galois"], q, n, k)),
        ("q_zeilberger q^(k^2)[n;k]^2", lambda: talvoro.q_zeilberger(terms["square"], q, n, k)),
        ("q_zeilberger q-Vandermonde", lambda: talvoro.q_zeilberger(terms["vandermonde"], q, n, k)),
        ("q_zeilberger q^(k(k-1)/2)[n;k]", lambda: talvoro.q_zeilberger(q ** (k * (k - 1) / 2) * qb, q, n, k)),
        ("telescope2d C(n,j)C(j,k)",
         lambda: talvoro.telescope2d(pool.func("binomial", [n, j]) * pool.func("binomial", [j, k]), n, j, k)),
        ("telescope_md C(n,j)", lambda: talvoro.telescope_md(pool.func("binomial", [n, j]), n, [j])),
        ("telescope_md C(n,j)C(n,k)",
         lambda: talvoro.telescope_md(pool.func("binomial", [n, j]) * pool.func("binomial", [n, k]), n, [j, k])),
    ]
    for name, fn in searches:
        print(f"  {name:34s} {fmt(best_of(fn, repeat=1))}")


if __name__ == "__main__":
    main()
