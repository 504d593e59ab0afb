"""Permutation groups and finitely presented groups in talvoro against SymPy 1.14, in one run.
Prints each time and the ratio SymPy / talvoro (above 1 means talvoro is faster), and the
geometric mean of the ratios.

    PYTHONPATH=build/python taskset -c 0,1 python3 bench/groups_peers.py

SymPy is installed for benchmarking only. Both sides are timed as the best of up to 20 runs, each
on freshly built objects (SymPy keeps what it computed on a group), repeated while the runs have
taken less than half a second together, with the garbage collector off (as timeit does). Every
SymPy call runs in a child process and is cut off after 60 seconds; such a row reports "> 60 s"
and the ratio it at least reaches (the geometric mean then uses that lower bound).

Workloads:
  permutation groups  Rubik's cube group, M12, PSL(2, q) on q + 1 points for q = 61, 127, 251,
                      S_n and A_n for n = 32, 48, 64 (talvoro's standard generators, handed to both):
                      `order` of a fresh group (the stabilizer chain is built in the call), and
                      1000 membership tests (half of them members) once the chain exists;
  fp groups           A_5, PSL(2, 7) = <a, b | a^2, b^3, (ab)^7, [a, b]^4>, <a, b | a^8, b^7, (ab)^2,
                      (a^-1 b)^3> (order 10752), the Coxeter groups B3, H3 and E6: `order` and the
                      index of <a> (<s0> for the Coxeter groups) against SymPy's coset_enumeration.
"""
import gc
import math
import random
import sys
import time

import talvoro
from peer_cutoff import run_with_cutoff
from talvoro import FpGroup, Permutation, PermutationGroup

import sympy  # noqa: E402
from sympy.combinatorics import Permutation as SPermutation  # noqa: E402
from sympy.combinatorics import PermutationGroup as SPermutationGroup  # noqa: E402
from sympy.combinatorics.fp_groups import FpGroup as SFpGroup  # noqa: E402
from sympy.combinatorics.free_groups import free_group  # noqa: E402

CUTOFF = 60.0
RATIOS = []


def timed(fn):
    t0 = time.perf_counter()
    r = fn()
    return time.perf_counter() - t0, r


def best(make):
    """The best run of make()() (each run sets up fresh objects untimed): runs are repeated, up to
    20, while they have taken less than half a second together. As timeit does, the collector is
    run once first and kept off during the runs."""
    gc.collect()
    gc.disable()
    try:
        t, r = timed(make())
        total, runs = t, 1
        while total < 0.5 and runs < 20:
            t2, _ = timed(make())
            t, total, runs = min(t, t2), total + t2, runs + 1
    finally:
        gc.enable()
    return t, r


def limited(make):
    """Times a SymPy call (the best run, fresh objects each time) in a child process; None past the
    cutoff."""
    r = run_with_cutoff(lambda: best(make)[0], CUTOFF)
    if r is not None and not isinstance(r, float):
        print(f"      SymPy failed: {r}")
        return float("nan")
    return r


def report(label, ours, peer):
    if peer is None:
        ratio = CUTOFF / ours
        print(f"  {label:<40} talvoro {ours * 1e3:10.3f} ms   SymPy > {CUTOFF:.0f} s        ratio > {ratio:10.1f}")
    else:
        ratio = peer / ours
        print(f"  {label:<40} talvoro {ours * 1e3:10.3f} ms   SymPy {peer * 1e3:12.3f} ms   ratio {ratio:10.1f}")
    if ratio == ratio:
        RATIOS.append(ratio)


# ---------------------------------------------------------------- permutation groups

RUBIK_MOVES = [
    [[1, 3, 8, 6], [2, 5, 7, 4], [9, 33, 25, 17], [10, 34, 26, 18], [11, 35, 27, 19]],
    [[9, 11, 16, 14], [10, 13, 15, 12], [1, 17, 41, 40], [4, 20, 44, 37], [6, 22, 46, 35]],
    [[17, 19, 24, 22], [18, 21, 23, 20], [6, 25, 43, 16], [7, 28, 42, 13], [8, 30, 41, 11]],
    [[25, 27, 32, 30], [26, 29, 31, 28], [3, 38, 43, 19], [5, 36, 45, 21], [8, 33, 48, 24]],
    [[33, 35, 40, 38], [34, 37, 39, 36], [3, 9, 46, 32], [2, 12, 47, 29], [1, 14, 48, 27]],
    [[41, 43, 48, 46], [42, 45, 47, 44], [14, 22, 30, 38], [15, 23, 31, 39], [16, 24, 32, 40]],
]


def rubik():
    return 48, [Permutation.from_cycles_one_based(48, m).images() for m in RUBIK_MOVES]


def m12():
    cycles = [[[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], [[3, 7, 11, 8], [4, 10, 5, 6]],
              [[1, 12], [2, 11], [3, 6], [4, 8], [5, 9], [7, 10]]]
    return 12, [Permutation.from_cycles_one_based(12, c).images() for c in cycles]


def psl2(q):
    t = [(x + 1) % q for x in range(q)] + [q]
    s = [q if x == 0 else (-pow(x, -1, q)) % q for x in range(q)] + [0]
    return q + 1, [t, s]


def standard(g):
    return g.degree, [p.images() for p in g.generators()]


def permutation_rows():
    cases = [("Rubik", rubik()), ("M12", m12())]
    cases += [(f"PSL(2, {q})", psl2(q)) for q in (61, 127, 251)]
    for n in (32, 48, 64):
        cases.append((f"S_{n}", standard(PermutationGroup.symmetric(n))))
        cases.append((f"A_{n}", standard(PermutationGroup.alternating(n))))
    print("Permutation groups: order of a fresh group, then 1000 contains (ratio = SymPy / talvoro)")
    for name, (degree, gens) in cases:
        ours_gens = [Permutation(g) for g in gens]
        t, order = best(lambda: (lambda: PermutationGroup(degree, ours_gens).order()))
        peer = limited(lambda: (lambda: SPermutationGroup([SPermutation(g) for g in gens]).order()))
        report(f"{name} order ({order.bit_length()} bits)", t, peer)
        # 1000 queries: 500 random elements and 500 random permutations (almost never members).
        g = PermutationGroup(degree, ours_gens)
        g.order()
        rng = random.Random(degree)
        queries = [g.random_element(s).images() for s in range(500)]
        for _ in range(500):
            images = list(range(degree))
            rng.shuffle(images)
            queries.append(images)
        qs = [Permutation(x) for x in queries]
        t, members = best(lambda: (lambda: sum(g.contains(p) for p in qs)))

        def sympy_contains():
            sg = SPermutationGroup([SPermutation(x) for x in gens])
            sg.order()
            sq = [SPermutation(x) for x in queries]
            return lambda: sum(bool(sg.contains(p)) for p in sq)

        report(f"{name} 1000 contains ({members} members)", t, limited(sympy_contains))


# ---------------------------------------------------------------- fp groups

def coxeter(m):
    n = len(m)
    names = [f"s{i}" for i in range(n)]
    rels = [f"s{i}^2" for i in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            if m[i][j] > 2:
                rels.append(f"(s{i}*s{j})^{m[i][j]}")
            elif m[i][j] == 2:
                rels.append(f"(s{i}*s{j})^2")
    return names, rels


def path(orders):
    n = len(orders) + 1
    m = [[2] * n for _ in range(n)]
    for i, o in enumerate(orders):
        m[i][i + 1] = m[i + 1][i] = o
    return m


E6 = [[2] * 6 for _ in range(6)]
for _a, _b in [(0, 1), (1, 2), (2, 3), (3, 4), (2, 5)]:
    E6[_a][_b] = E6[_b][_a] = 3

FP_CASES = [
    ("A_5", (["a", "b"], ["a^2", "b^3", "(a*b)^5"])),
    ("PSL(2, 7)", (["a", "b"], ["a^2", "b^3", "(a*b)^7", "(a*b*a^-1*b^-1)^4"])),
    ("order 10752", (["a", "b"], ["a^8", "b^7", "(a*b)^2", "(a^-1*b)^3"])),
    ("B3", coxeter(path([4, 3]))),
    ("H3", coxeter(path([5, 3]))),
    ("E6", coxeter(E6)),
]


def sympy_fp(names, relators):
    """The SymPy presentation of the same group (relator texts use ^ and *)."""
    F, *gens = free_group(", ".join(names))
    env = dict(zip(names, gens))
    rels = [eval(r.replace("^", "**"), {}, env) for r in relators]  # noqa: S307 (our own texts)
    return SFpGroup(F, rels), gens


def fp_rows():
    print("Finitely presented groups: order and the index of <first generator> (ratio = SymPy coset_enumeration / "
          "talvoro)")
    for name, (names, relators) in FP_CASES:
        t, order = best(lambda: (lambda: FpGroup(names, relators).order()))

        def sympy_order():
            G, _ = sympy_fp(names, relators)

            def run():
                C = G.coset_enumeration([])
                C.compress()
                return len(C.table)
            return run

        report(f"{name} order ({order})", t, limited(sympy_order))
        t, index = best(lambda: (lambda: FpGroup(names, relators).index([names[0]])))

        def sympy_index():
            G, gens = sympy_fp(names, relators)

            def run():
                C = G.coset_enumeration([gens[0]])
                C.compress()
                return len(C.table)
            return run

        report(f"{name} index of <{names[0]}> ({index})", t, limited(sympy_index))


def main():
    print(f"talvoro {talvoro.version()}, SymPy {sympy.__version__}, Python {sys.version.split()[0]}")
    permutation_rows()
    fp_rows()
    geo = math.exp(sum(math.log(r) for r in RATIOS) / len(RATIOS))
    print(f"geometric mean of {len(RATIOS)} ratios: {geo:.1f} (target >= 50 per row); lowest {min(RATIOS):.1f}")


if __name__ == "__main__":
    main()
