"""Times talvoro's lattice unit against peers in one run and prints the ratios (talvoro's time
divided by the peer's: below 1 means talvoro is faster).

    PYTHONPATH=build/python python3 bench/lattice_theta_peers.py [--repeat 3]

LLL: `lat_lll_reduce_rows` and `Lattice.lll_reduced` (on a lattice built beforehand) against
python-flint's `fmpz_mat(rows).lll()`, conversions included on both sides, on knapsack bases
(n = 20, 40, 60; a column of 60-bit weights (the i64 range of lat_lll_reduce_rows) beside the identity) and random 20-bit square
bases (n = 20, 40). Goal: within 1.5x of python-flint.

Enumeration: theta series of E8 (to norm 10), D12, Z10 and A8 (to norm 6) and of a
unimodularly skewed E8 against a numpy brute force over the ambient box (the integer points of
the smallest axis box holding the ellipsoid; for the skewed form, its coefficient box): goal at
least 20x faster. The Leech lattice's kissing number: goal under 10 s.

Values: j, eta, lambda, Delta, E4, the Jacobi thetas and Weierstrass p at ten tau (z = 0.3 + 0.2i)
at 64, 256 and 1024 bits against python-flint's acb methods (goal within 2x) and mpmath at the
same precision (goal at least 50x faster). Genus-1 and genus-2 `riemann_theta` (all 4^g values) at
ten tau against python-flint's `acb_mat.theta` (goal within 2x) and against mpmath (goal at least 50x
faster): in genus 1 mpmath's jtheta for the four values, in genus 2 the lattice sum of the four
even-a characteristics' terms truncated where they fall below 2^-prec (mpmath has no genus-2 theta).

python-flint and numpy are needed for benchmarking only; a missing peer is skipped.
"""
import argparse
import itertools
import math
import random
import statistics
import time

import talvoro
from talvoro import Lattice

try:
    import flint
except ImportError:
    flint = None
try:
    import numpy as np
except ImportError:
    np = None


def timed(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def knapsack(n, rng):
    rows = []
    for i in range(n):
        row = [0] * (n + 1)
        row[i] = 1
        row[n] = rng.getrandbits(60)
        rows.append(row)
    return rows


def random_basis(n, bits, rng):
    return [[rng.randrange(-(1 << bits), 1 << bits) for _ in range(n)] for _ in range(n)]


def bench_lll(repeat):
    rng = random.Random(2024)
    cases = [(f"knapsack n={n}", knapsack(n, rng)) for n in (20, 40, 60)]
    cases += [(f"random 20-bit n={n}", random_basis(n, 20, rng)) for n in (20, 40)]
    print("LLL (median seconds; ratio = talvoro / python-flint, goal <= 1.5)")
    for name, rows in cases:
        t_rows = timed(lambda: talvoro.lat_lll_reduce_rows(rows), repeat)
        lat = Lattice.from_basis(rows)
        t_lat = timed(lambda: lat.lll_reduced().basis(), repeat)
        if flint is not None:
            t_flint = timed(lambda: [[int(v) for v in r] for r in flint.fmpz_mat(rows).lll().tolist()], repeat)
            print(f"  {name:22s} lat_lll_reduce_rows {t_rows:8.4f}  Lattice.lll_reduced {t_lat:8.4f}  "
                  f"python-flint {t_flint:8.4f}  ratios {t_rows / t_flint:6.2f} {t_lat / t_flint:6.2f}")
        else:
            print(f"  {name:22s} lat_lll_reduce_rows {t_rows:8.4f}  Lattice.lll_reduced {t_lat:8.4f}")


def brute_theta_numpy(gram, max_norm, box, basis=None, scale=1):
    """Counts of squared norms <= max_norm over an integer box, vectorised in chunks.

    Without a basis the box is one of coefficient vectors x (norm x·G·xᵀ). With one, it is a
    box of ambient points y/scale (norm |y|²/scale²), kept when y/scale is an integer
    combination of the basis rows."""
    n = len(box)
    axes = [np.arange(-b, b + 1, dtype=np.int64) for b in box]
    split = 0
    while split < n and math.prod(2 * b + 1 for b in box[split:]) > 2 * 10 ** 6:
        split += 1
    rest = np.array(list(itertools.product(*axes[split:])), dtype=np.int64).reshape(-1, n - split)
    counts = np.zeros(max_norm + 1, dtype=np.int64)
    if basis is not None:
        b = np.array([[float(v) for v in row] for row in basis])
        solve = b.T @ np.linalg.inv(b @ b.T)
    else:
        g = np.array(gram, dtype=np.int64)
    for head in itertools.product(*axes[:split]):
        x = np.concatenate([np.tile(np.array(head, dtype=np.int64), (rest.shape[0], 1)), rest], axis=1)
        if basis is None:
            q = np.einsum("ij,jk,ik->i", x, g, x)
        else:
            sq = np.einsum("ij,ij->i", x, x)
            keep = sq <= max_norm * scale * scale
            x, sq = x[keep], sq[keep]
            coeff = (x / scale) @ solve
            inside = np.all(np.abs(coeff - np.rint(coeff)) < 1e-9, axis=1)
            inside &= np.all(np.abs(np.rint(coeff) @ b - x / scale) < 1e-9, axis=1)
            q = sq[inside] // (scale * scale)
        q = q[q <= max_norm]
        counts += np.bincount(q, minlength=max_norm + 1)
    return [int(c) for c in counts]


def brute_box(lat, max_norm):
    """The box of the brute force: the ambient box of radius sqrt(max_norm) in (1/scale)Z^m for
    a lattice with a basis (scale the common denominator of its entries), else the coefficient
    box of the ellipsoid x·G·xᵀ <= max_norm (|x_i| <= sqrt(max_norm · (G⁻¹)_ii))."""
    basis = lat.basis()
    if basis is not None:
        scale = math.lcm(*[getattr(v, "denominator", 1) for row in basis for v in row])
        r = math.isqrt(max_norm * scale * scale)
        return [r] * len(basis[0]), basis, scale
    ginv = lat.dual().gram_matrix()
    return [int(math.isqrt(int(max_norm * ginv[i][i]))) + 1 for i in range(lat.rank)], None, 1


def bench_enumeration(repeat):
    print("Enumeration (median seconds; ratio = numpy brute force / talvoro, goal >= 20)")
    rng = random.Random(7)
    e8 = Lattice.e8()
    u = [[int(i == j) for j in range(8)] for i in range(8)]
    for _ in range(10):
        i, j = rng.sample(range(8), 2)
        c = rng.choice([-1, 1])
        u[i] = [a + c * b for a, b in zip(u[i], u[j])]
    g = e8.gram_matrix()
    skew = [[sum(u[i][a] * g[a][b] * u[j][b] for a in range(8) for b in range(8)) for j in range(8)]
            for i in range(8)]
    cases = [("E8 to norm 4", e8, 4), ("E8 to norm 10", e8, 10), ("D12 to norm 6", Lattice.d_n(12), 6), ("Z10 to norm 6", Lattice.zn(10), 6),
             ("A8 to norm 6", Lattice.a_n(8), 6), ("skewed E8 to norm 6", Lattice.from_gram(skew), 6)]
    for name, lat, max_norm in cases:
        t_ours = timed(lambda: lat.theta_series(max_norm), repeat)
        ours = lat.theta_series(max_norm)
        if np is None:
            print(f"  {name:22s} talvoro {t_ours:8.4f}")
            continue
        box, basis, scale = brute_box(lat, max_norm)
        size = math.prod(2 * b + 1 for b in box)
        if size > 5 * 10 ** 8:
            print(f"  {name:22s} talvoro {t_ours:8.4f}  brute force box of {size:.2e} points: not run")
            continue
        start = time.perf_counter()
        brute = brute_theta_numpy(lat.gram_matrix(), max_norm, box, basis, scale)
        t_brute = time.perf_counter() - start
        assert brute == ours, (name, brute, ours)
        print(f"  {name:22s} talvoro {t_ours:8.4f}  numpy {t_brute:8.4f} ({size:.1e} points)  "
              f"ratio {t_brute / t_ours:8.1f}")
    start = time.perf_counter()
    leech = Lattice.leech()
    k = leech.kissing_number()
    t_leech = time.perf_counter() - start
    assert k == 196560
    print(f"  Leech kissing number {k} (construction included) in {t_leech:.2f} s (goal < 10 s)")


def bench_values(repeat):
    import mpmath
    rng = random.Random(9)
    taus = [complex(rng.uniform(-0.5, 0.5), rng.uniform(0.6, 1.5)) for _ in range(10)]
    z = complex(0.3, 0.2)
    mz = mpmath.mpc(0.3, 0.2)

    def mp_theta(n, zz, tau):
        return mpmath.jtheta(n, mpmath.pi * zz, mpmath.exp(mpmath.pi * 1j * tau))

    def mp_wp(zz, tau):
        t2, t3 = mp_theta(2, 0, tau), mp_theta(3, 0, tau)
        pi2 = mpmath.pi ** 2
        return pi2 * t2 ** 2 * t3 ** 2 * mp_theta(4, zz, tau) ** 2 / mp_theta(1, zz, tau) ** 2 - pi2 / 3 * (
            t2 ** 4 + t3 ** 4)

    def mp_e4(tau):
        q = mpmath.exp(2j * mpmath.pi * tau)
        total, n, term = mpmath.mpf(0), 1, mpmath.mpf(1)
        while abs(term) > mpmath.mpf(2) ** (-mpmath.mp.prec - 10) or n < 3:
            term = sum(d ** 3 for d in range(1, n + 1) if n % d == 0) * q ** n
            total += term
            n += 1
        return 1 + 240 * total

    funcs = [
        ("j", lambda tau, p: talvoro.j_invariant(tau, prec=p), lambda a, p: a.modular_j(),
         lambda tau: 1728 * mpmath.kleinj(tau)),
        ("eta", lambda tau, p: talvoro.dedekind_eta(tau, prec=p), lambda a, p: a.modular_eta(),
         lambda tau: mpmath.eta(tau)),
        ("lambda", lambda tau, p: talvoro.modular_lambda(tau, prec=p), lambda a, p: a.modular_lambda(),
         lambda tau: mp_theta(2, 0, tau) ** 4 / mp_theta(3, 0, tau) ** 4),
        ("Delta", lambda tau, p: talvoro.modular_discriminant(tau, prec=p), lambda a, p: a.modular_delta(),
         lambda tau: mpmath.eta(tau) ** 24),
        ("E4", lambda tau, p: talvoro.eisenstein_series(tau, 1, prec=p), None, mp_e4),
        ("Jacobi theta", lambda tau, p: talvoro.jacobi_theta(z, tau, prec=p),
         lambda a, p: flint.acb(z).modular_theta(a), lambda tau: [mp_theta(n, mz, tau) for n in (1, 2, 3, 4)]),
        ("weierstrass_p", lambda tau, p: talvoro.weierstrass_p(z, tau, prec=p),
         lambda a, p: flint.acb(z).elliptic_p(a), lambda tau: mp_wp(mz, tau)),
    ]
    print("Values (ten tau per cell, seconds; ratios talvoro / python-flint (goal <= 2), mpmath / talvoro "
          "(goal >= 50))")
    for bits in (64, 256, 1024):
        for name, ours, peer, mp in funcs:
            t_ours = timed(lambda: [ours(tau, bits) for tau in taus], repeat)
            line = f"  {bits:5d} bits {name:14s} talvoro {t_ours:8.5f}"
            if flint is not None and peer is not None:
                old = flint.ctx.prec
                flint.ctx.prec = bits
                try:
                    atau = [flint.acb(tau) for tau in taus]
                    t_flint = timed(lambda: [peer(a, bits) for a in atau], repeat)
                finally:
                    flint.ctx.prec = old
                line += f"  python-flint {t_flint:8.5f} ratio {t_ours / t_flint:6.2f}"
            mpmath.mp.prec = bits
            mtaus = [mpmath.mpc(tau.real, tau.imag) for tau in taus]
            t_mp = timed(lambda: [mp(tau) for tau in mtaus], 1)
            line += f"  mpmath {t_mp:8.4f} ratio {t_mp / t_ours:8.1f}"
            print(line)


def mp_lattice_theta(z, tau, bits):
    """The 4^g values by the defining lattice sum, truncated where the terms drop below 2^-bits."""
    import mpmath
    g = len(z)
    min_im = min(tau[i][i].imag for i in range(g))
    radius = int(math.sqrt(bits * math.log(2) / (math.pi * min_im * 0.5))) + 2
    out = []
    for ab in range(4 ** g):
        a = [(ab >> (2 * g - 1 - k)) & 1 for k in range(g)]
        b = [(ab >> (g - 1 - k)) & 1 for k in range(g)]
        total = mpmath.mpc(0)
        for n in itertools.product(range(-radius, radius + 1), repeat=g):
            v = [n[k] + a[k] / 2 for k in range(g)]
            quad = sum(v[i] * tau[i][j] * v[j] for i in range(g) for j in range(g))
            lin = sum(v[k] * (z[k] + b[k] / 2) for k in range(g))
            total += mpmath.exp(mpmath.pi * 1j * (quad + 2 * lin))
        out.append(total)
    return out


def bench_riemann(repeat):
    import mpmath
    rng = random.Random(11)
    cases = {
        1: [[[complex(rng.uniform(-0.5, 0.5), rng.uniform(0.8, 1.5))]] for _ in range(10)],
        2: [],
    }
    while len(cases[2]) < 10:
        t00, t11 = rng.uniform(0.9, 1.4), rng.uniform(0.9, 1.4)
        t01 = rng.uniform(-0.3, 0.3)
        if t00 * t11 - t01 * t01 > 0.5:
            re = [rng.uniform(-0.5, 0.5) for _ in range(3)]
            cases[2].append([[complex(re[0], t00), complex(re[1], t01)], [complex(re[1], t01), complex(re[2], t11)]])
    zs = {1: [complex(0.3, 0.2)], 2: [complex(0.3, 0.2), complex(-0.1, 0.15)]}
    print("Riemann theta, all 4^g values (ten tau per cell, seconds; ratios talvoro / python-flint (goal <= 2), "
          "mpmath / talvoro (goal >= 50))")
    for g in (1, 2):
        z = zs[g]
        mats = [talvoro.SiegelMatrix(g, [v for row in tau for v in row]) for tau in cases[g]]
        for bits in (64, 256, 1024):
            t_ours = timed(lambda: [talvoro.riemann_theta(z, m, prec=bits) for m in mats], repeat)
            line = f"  genus {g} {bits:5d} bits talvoro {t_ours:8.5f}"
            if flint is not None:
                old = flint.ctx.prec
                flint.ctx.prec = bits
                try:
                    fz = flint.acb_mat([[flint.acb(w)] for w in z])
                    ftaus = [flint.acb_mat([[flint.acb(v) for v in row] for row in tau]) for tau in cases[g]]
                    t_flint = timed(lambda: [ft.theta(fz) for ft in ftaus], repeat)
                finally:
                    flint.ctx.prec = old
                line += f"  python-flint {t_flint:8.5f} ratio {t_ours / t_flint:6.2f}"
            mpmath.mp.prec = bits
            if g == 1:
                mz = mpmath.mpc(z[0])

                def mp_all(tau):
                    q = mpmath.exp(mpmath.pi * 1j * mpmath.mpc(tau[0][0]))
                    return [mpmath.jtheta(n, mpmath.pi * mz, q) for n in (3, 4, 2, 1)]
            else:
                def mp_all(tau):
                    return mp_lattice_theta([mpmath.mpc(w) for w in z],
                                            [[mpmath.mpc(v) for v in row] for row in tau], bits)
            mp_cases = cases[g] if g == 1 else cases[g][:2]
            t_mp = timed(lambda: [mp_all(tau) for tau in mp_cases], 1) * len(cases[g]) / len(mp_cases)
            line += f"  mpmath {t_mp:8.4f} ratio {t_mp / t_ours:8.1f}"
            print(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    bench_lll(args.repeat)
    bench_enumeration(args.repeat)
    bench_values(args.repeat)
    bench_riemann(args.repeat)


if __name__ == "__main__":
    main()
