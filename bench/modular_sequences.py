"""Values of P-recursive sequences and binomial coefficients modulo prime powers: talvoro's
ModularRecurrence and binomial_mod against python-flint and the standard library, in one run.

    PYTHONPATH=build/python python3 bench/modular_sequences.py [--quick]

Workloads (ratios are peer / talvoro, so above 1 means talvoro is faster):
  apery fmpz     ModularRecurrence.values_mod of the Apéry numbers A(0..N) modulo p^3,
                 p = 1000003, against a python-flint loop of exact fmpz terms of the same
                 recurrence, each reduced modulo p^3 (target at N = 10^5: at least 50).
  apery nmod     the same against a python-flint nmod loop modulo p^3 (target: at least 10);
                 N = 10^4, 10^5 and 10^6 (the fmpz loop is skipped at 10^6).
  binomial_mod   C(a, a/2 + 12345) modulo 1009^3 against fmpz.bin_uiui(a, b) % p**k and
                 math.comb(a, b) % p**k at a = 10^5, 10^6 and 10^7 (target at 10^7: at least 50;
                 math.comb at 10^7 takes minutes and runs only with --full).
Every residue of a peer is compared with talvoro's.
"""
import argparse
import math
import time

import talvoro

try:
    import flint
except ImportError:  # pragma: no cover
    flint = None

APERY = [[1, 3, 3, 1], [-117, -231, -153, -34], [8, 12, 6, 1]]
P = 1000003
K = 3


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def apery_fmpz(n_max, modulus):
    """(n+2)^3 A(n+2) = (34n^3+153n^2+231n+117) A(n+1) - (n+1)^3 A(n), exactly, then reduced."""
    a0, a1 = flint.fmpz(1), flint.fmpz(5)
    out = [1 % modulus, 5 % modulus]
    for n in range(0, n_max - 1):
        a2 = ((34 * n**3 + 153 * n**2 + 231 * n + 117) * a1 - (n + 1) ** 3 * a0) // ((n + 2) ** 3)
        out.append(int(a2 % modulus))
        a0, a1 = a1, a2
    return out


def apery_nmod(n_max, modulus):
    a0, a1 = flint.nmod(1, modulus), flint.nmod(5, modulus)
    out = [int(a0), int(a1)]
    for n in range(0, n_max - 1):
        a2 = ((34 * n**3 + 153 * n**2 + 231 * n + 117) * a1 - (n + 1) ** 3 * a0) / ((n + 2) ** 3)
        out.append(int(a2))
        a0, a1 = a1, a2
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="only the smaller sizes")
    ap.add_argument("--full", action="store_true", help="also math.comb at a = 10^7 (about ten minutes)")
    args = ap.parse_args()
    modulus = P**K
    rec = talvoro.ModularRecurrence(APERY, [1, 5])
    sizes = [10**4, 10**5] if args.quick else [10**4, 10**5, 10**6]
    print(f"Apéry numbers A(0..N) mod {P}^{K}")
    for n_max in sizes:
        indices = list(range(n_max + 1))
        tv, t_tv = timed(lambda: rec.values_mod(indices, P, K))
        line = f"  N = {n_max:>8}: talvoro {t_tv * 1e3:10.2f} ms"
        if flint is not None:
            nm, t_nm = timed(lambda: apery_nmod(n_max, modulus))
            assert nm == tv, "nmod residues disagree"
            line += f"   nmod {t_nm * 1e3:10.2f} ms (ratio {t_nm / t_tv:6.1f})"
            if n_max <= 10**5:
                fz, t_fz = timed(lambda: apery_fmpz(n_max, modulus))
                assert fz == tv, "fmpz residues disagree"
                line += f"   fmpz {t_fz * 1e3:10.2f} ms (ratio {t_fz / t_tv:7.1f})"
        print(line)

    p, k = 1009, 3
    q = p**k
    print(f"\nbinomial_mod C(a, a/2 + 12345) mod {p}^{k}")
    for a in [10**5, 10**6] + ([] if args.quick else [10**7]):
        b = a // 2 + 12345
        tv, t_tv = timed(lambda: talvoro.binomial_mod(a, b, p, k))
        line = f"  a = {a:>9}: talvoro {t_tv * 1e3:9.3f} ms"
        if flint is not None:
            fz, t_fz = timed(lambda: int(flint.fmpz.bin_uiui(a, b) % q))
            assert fz == tv, "fmpz.bin_uiui disagrees"
            line += f"   fmpz.bin_uiui {t_fz * 1e3:9.2f} ms (ratio {t_fz / t_tv:8.1f})"
        if a <= 10**6 or args.full:
            mc, t_mc = timed(lambda: math.comb(a, b) % q)
            assert mc == tv, "math.comb disagrees"
            line += f"   math.comb {t_mc * 1e3:10.2f} ms (ratio {t_mc / t_tv:9.1f})"
        print(line)


if __name__ == "__main__":
    main()
