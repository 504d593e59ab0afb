"""Conjugacy classes and character tables in talvoro against SymPy 1.14 and GAP, in one run.
Prints each time and the ratio peer / talvoro (above 1 means talvoro is faster), and the geometric
mean of each part's ratios.

    PYTHONPATH=build/python taskset -c 0,1 python3 bench/characters_peers.py

SymPy and GAP (the passagemath-gap wheel, through libgap) are installed for benchmarking only; the
GAP wheel may live in a folder of its own (`pip install --target DIR passagemath-gap`, then DIR on
PYTHONPATH). Its dependencies include gmpy2, which SymPy then uses as well, so the SymPy times of
such a run are, if anything, shorter than in SymPy's plain setup. Without GAP the tables are timed
for talvoro alone.
Timing as in groups_peers.py: the best of up to 20 runs on freshly built groups (both peers keep
what they computed on a group object), SymPy in a child process cut off after 60 seconds.

Workloads:
  classes  S6, S7, A7, PSL(2, 11) and PSL(2, 13) on q + 1 points, M11 on 11 points: talvoro's
           ConjugacyClasses against SymPy's conjugacy_classes(), both from the same generators.
  tables   S6, S7 (cap 5040), A7, PSL(2, 11), PSL(2, 13): talvoro's CharacterTable (classes, the
           Dixon-Schneider splitting, the lift and the certificate) against GAP's
           Irr(CharacterTable(G)) on a group given by the same plain generators; the certificate
           (CharacterTable.verify, also run inside the constructor) is timed apart.
"""
import math
import sys

import talvoro
from groups_peers import best, limited, psl2, standard
from talvoro import CharacterTable, ConjugacyClasses, Permutation, PermutationGroup

import sympy  # noqa: E402
from sympy.combinatorics import Permutation as SPermutation  # noqa: E402
from sympy.combinatorics import PermutationGroup as SPermutationGroup  # noqa: E402


def m11():
    cycles = [[[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], [[3, 7, 11, 8], [4, 10, 5, 6]]]
    return 11, [Permutation.from_cycles_one_based(11, c).images() for c in cycles]


CASES = {
    "S6": standard(PermutationGroup.symmetric(6)),
    "S7": standard(PermutationGroup.symmetric(7)),
    "A7": standard(PermutationGroup.alternating(7)),
    "PSL(2, 11)": psl2(11),
    "PSL(2, 13)": psl2(13),
    "M11": m11(),
}


def ours(degree, gens):
    return PermutationGroup(degree, [Permutation(g) for g in gens])


def geo(ratios):
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios))


def class_rows():
    print("Conjugacy classes (ratio = SymPy / talvoro)")
    ratios = []
    for name, (degree, gens) in CASES.items():
        t_ours, cc = best(lambda: (lambda g=ours(degree, gens): ConjugacyClasses(g, 20000)))
        t_peer = limited(lambda: (lambda g=SPermutationGroup([SPermutation(x) for x in gens]): g.conjugacy_classes()))
        if t_peer is None:
            ratio = 60.0 / t_ours
            peer = "> 60 s"
        else:
            ratio = t_peer / t_ours
            peer = f"{t_peer * 1e3:10.3f} ms"
        ratios.append(ratio)
        print(f"  {name:<12} {len(cc):3d} classes  talvoro {t_ours * 1e3:9.3f} ms   SymPy {peer}   ratio {ratio:9.1f}")
    print(f"  geometric mean {geo(ratios):.1f} (target >= 50), lowest {min(ratios):.1f}")


def table_rows():
    try:
        import sage.all__sagemath_gap  # noqa: F401
        from sage.libs.gap.libgap import libgap
    except ImportError as e:
        print(f"Character tables: GAP not available ({e}); talvoro times only")
        libgap = None
    print("Character tables (ratio = GAP / talvoro; cert = the certificate alone)")
    ratios = []
    for name in ["S6", "S7", "A7", "PSL(2, 11)", "PSL(2, 13)"]:
        degree, gens = CASES[name]
        t_ours, t = best(lambda: (lambda g=ours(degree, gens): CharacterTable(g, 5040)))
        t_cert, _ = best(lambda: t.verify)
        line = (f"  {name:<12} {len(t):3d} chars, p = {t.working_prime:5d}  talvoro {t_ours * 1e3:9.3f} ms "
                f"(cert {t_cert * 1e3:8.3f} ms)")
        if libgap is not None:
            one_based = [[x + 1 for x in g] for g in gens]

            def gap_run(perms=one_based):
                g = libgap.Group([libgap.PermList(p) for p in perms])
                return lambda: libgap.Irr(libgap.CharacterTable(g))

            t_gap, irr = best(gap_run)
            assert len(irr) == len(t)
            ratio = t_gap / t_ours
            ratios.append(ratio)
            line += f"   GAP {t_gap * 1e3:9.3f} ms   ratio {ratio:7.2f}"
        print(line)
    if ratios:
        print(f"  geometric mean {geo(ratios):.2f} (target >= 1), lowest {min(ratios):.2f}")


def main():
    print(f"talvoro {talvoro.version()}, SymPy {sympy.__version__}, Python {sys.version.split()[0]}")
    class_rows()
    table_rows()


if __name__ == "__main__":
    main()
