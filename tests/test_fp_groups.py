"""Finitely presented groups: words and their parser, orders and indices against known groups,
coset tables whose relators are traced at every coset, Reidemeister–Schreier presentations
whose order is |H|, abelian invariants against an independent Smith form, cohomology against
the universal-coefficient values, texts and errors."""
import itertools
import math
import struct

import pytest

import talvoro
from siphash_ref import zero_key_siphash
from talvoro import (AbelianInvariants, CosetTable, FpGroup, FpGroupError, PermutationGroup,
                     SubgroupPresentation, Word)

sympy = pytest.importorskip("sympy")


pytestmark = pytest.mark.usefixtures("clean_budget_state")


def G(gens, rels):
    return FpGroup(gens, rels)


A5 = (["a", "b"], ["a^2", "b^3", "(a*b)^5"])
PSL27 = (["a", "b"], ["a^2", "b^3", "(a*b)^7", "(a*b*a^-1*b^-1)^4"])
ORDER_10752 = (["a", "b"], ["a^8", "b^7", "(a*b)^2", "(a^-1*b)^3"])


def coxeter(m):
    """The Coxeter group of the symmetric matrix m (m[i][j] = order of s_i s_j, 0 = no relation)."""
    n = len(m)
    names = [f"s{i}" for i in range(n)]
    rels = [f"s{i}^2" for i in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            if m[i][j]:
                rels.append(f"(s{i}*s{j})^{m[i][j]}")
    return names, rels


def linear_diagram(orders):
    """A Coxeter matrix for a path diagram with the given edge labels (2 elsewhere)."""
    n = len(orders) + 1
    m = [[2] * n for _ in range(n)]
    for i, o in enumerate(orders):
        m[i][i + 1] = m[i + 1][i] = o
    return m


E6 = [[2] * 6 for _ in range(6)]
for a, b in [(0, 1), (1, 2), (2, 3), (3, 4), (2, 5)]:
    E6[a][b] = E6[b][a] = 3


@pytest.mark.parametrize("spec,order", [
    (A5, 60),
    (PSL27, 168),
    (ORDER_10752, 10752),
    ((["a"], ["a^6"]), 6),
    ((["a", "b"], ["a^2", "b^4", "a*b*a^-1*b^-1"]), 8),
    ((["r", "s"], ["r^7", "s^2", "s*r*s*r"]), 14),
    ((["a", "b"], ["a^4", "a^2*b^-2", "b^-1*a*b*a"]), 8),  # the quaternion group
    (coxeter(linear_diagram([4, 3])), 48),   # B3
    (coxeter(linear_diagram([5, 3])), 120),  # H3
    (coxeter(E6), 51840),
    (([], []), 1),
])
def test_orders_of_known_groups(spec, order):
    g = G(*spec)
    assert g.order() == order
    t = g.coset_table()
    assert t.index == order
    if order <= 256:
        # The regular representation recomputes the order independently.
        assert g.permutation_group().order() == order


def trace(rows, coset, letters):
    for x in letters:
        coset = rows[coset][2 * (abs(x) - 1) + (1 if x < 0 else 0)]
    return coset


@pytest.mark.parametrize("spec,subgroup,index", [
    (A5, [], 60), (A5, ["a"], 30), (A5, ["a", "b"], 1), (A5, ["b"], 20),
    (PSL27, ["b", "a*b*a*b^-1*a"], None),
    (ORDER_10752, ["a"], 1344),
    ((["a"], ["a^6"]), ["a^2"], 2),
])
def test_coset_tables_close_every_relator_at_every_coset(spec, subgroup, index):
    g = G(*spec)
    t = g.coset_table(subgroup)
    if index is not None:
        assert t.index == index
    rows = t.rows()
    assert len(rows) == t.index and all(len(r) == 2 * g.rank for r in rows)
    for c in range(t.index):
        for k in range(g.rank):
            assert rows[rows[c][2 * k]][2 * k + 1] == c
        for r in g.relators:
            assert trace(rows, c, r.letters) == c
    for w in (g.parse(s) for s in subgroup):
        assert t.trace(0, w) == 0
    words = t.transversal()
    assert words[0].is_identity() and [t.trace(0, w) for w in words] == list(range(t.index))
    assert all(t.image(c, k + 1) == rows[c][2 * k] and t.image(rows[c][2 * k], -(k + 1)) == c
               for c in range(t.index) for k in range(g.rank))
    assert t.strategy == "HLT with lookahead" and t.max_cosets == 200000
    assert t.cosets_defined >= t.index
    perms = t.permutations()
    assert len(perms) == g.rank and all(p.degree == t.index for p in perms)
    # The action on the cosets satisfies the relators.
    for r in g.relators:
        p = talvoro.Permutation.identity(t.index)
        for x in r.letters:
            q = perms[abs(x) - 1]
            p = p * (q if x > 0 else ~q)
        assert p.is_identity()


def test_cyclic_table_and_its_transversal():
    t = G(["a"], ["a^3"]).coset_table()
    assert t.index == 3 and t.rank == 1
    assert [w.letters for w in t.transversal()] == [[], [1], [-1]]
    assert t.rows()[0][0] == t.image(0, 1)
    assert all(t.image(t.image(c, 1), -1) == c for c in range(3))
    assert repr(t).startswith("CosetTable(index=3, rank=1, cosets_defined=")
    assert t.permutation_group().order() == 3
    assert G(["a"], ["a^6"]).coset_table(["a^2"]).rows() == [[1, 1], [0, 0]]
    empty = G([], []).coset_table()
    assert empty.index == 1 and empty.rows() == [[]] and empty.cosets_defined == 1


@pytest.mark.parametrize("spec,subgroup,h_order", [
    (A5, ["a"], 2), (A5, ["b"], 3), (A5, ["a*b"], 5), (A5, ["a", "b*a*b^-1"], None),
    (PSL27, ["b"], 3), (PSL27, ["a", "b*a*b^-1*a*b"], None), ((["a"], ["a^3"]), [], 1),
])
def test_subgroup_presentations_present_the_subgroup(spec, subgroup, h_order):
    g = G(*spec)
    pres = g.subgroup_presentation(subgroup)
    n = g.index(subgroup)
    assert pres.index == n
    assert pres.rank == n * g.rank - (n - 1) == len(pres.generator_words())
    h = pres.presentation()
    assert h.generators[:2] == ["y1", "y2"][:h.rank]
    order = h.order()
    assert order * n == g.order()
    if h_order is not None:
        assert order == h_order
    # Each Schreier generator lies in H: it fixes the coset of H.
    t = g.coset_table(subgroup)
    assert all(t.trace(0, w) == 0 for w in pres.generator_words())
    assert repr(pres) == f"SubgroupPresentation(index={n}, rank={pres.rank}, relators={len(h.relators)})"


def test_subgroup_presentation_limits():
    two = G(["a", "b"], ["a^2", "b^3", "(a*b)^5"])
    cyclic30 = two.subgroup_presentation(["a"])
    assert cyclic30.rank == 31 and len(cyclic30.generator_words()) == 31
    with pytest.raises(FpGroupError) as e:
        G(["a", "b"], ["a^1025", "b"]).subgroup_presentation()
    assert e.value.code == "E-FPGRP-002"
    assert "this subgroup needs 1026 Schreier generators, above MAX_FREE_RANK (1024)" in str(e.value)
    whole = G(["a", "b"], ["a^2", "a^2", "1", "b^3"]).subgroup_presentation(["a", "b"])
    assert whole.rank == 2 and [w.letters for w in whole.generator_words()] == [[1], [2]]
    assert [r.letters for r in whole.presentation().relators] == [[1, 1], [2, 2, 2]]
    r0 = FpGroup([], []).subgroup_presentation()
    assert r0.index == 1 and r0.rank == 0 and r0.presentation().relators == []


def smith_invariants(rows, rank):
    """Abelian invariants of Z^rank / rows through SymPy's Smith normal form."""
    if rank == 0:
        return [], 0
    if not rows:
        return [], rank
    from sympy.matrices.normalforms import smith_normal_form
    m = sympy.Matrix(rows)
    d = smith_normal_form(m, domain=sympy.ZZ)
    diag = [abs(int(d[i, i])) for i in range(min(d.shape))]
    nonzero = [x for x in diag if x != 0]
    return sorted(x for x in nonzero if x > 1), rank - len(nonzero)


@pytest.mark.parametrize("spec", [
    A5, PSL27, ORDER_10752,
    (["a", "b"], ["a^2", "b^4", "a*b*a^-1*b^-1"]),
    (["a", "b"], ["a^6"]),
    (["a"], ["a^6", "a^4"]),
    (["a", "b", "c"], ["a^12*b^-18", "b^30*c^42", "a^6*b^6*c^6", "a*b*a^-1*b^-1"]),
    (["x", "y", "z"], []),
    ([], []),
])
def test_abelian_invariants_against_an_independent_smith_form(spec):
    g = G(*spec)
    ab = g.abelian_invariants()
    torsion, free = smith_invariants(g.relation_matrix(), g.rank)
    assert ab.free_rank == free
    assert sorted(ab.torsion) == torsion
    assert all(b % a == 0 for a, b in zip(ab.torsion, ab.torsion[1:]))
    if free == 0:
        assert ab.order() == math.prod(torsion) and ab.is_finite()
    else:
        assert ab.order() is None and not ab.is_finite()


def test_abelian_invariants_texts_and_equality():
    z2z4 = G(["a", "b"], ["a^2", "b^4", "a*b*a^-1*b^-1"]).abelian_invariants()
    assert str(z2z4) == "Z/2 + Z/4" and z2z4.order() == 8 and not z2z4.is_trivial()
    z = G(["a"], []).abelian_invariants()
    assert str(z) == "Z" and z.order() is None
    t = G(*A5).abelian_invariants()
    assert str(t) == "0" and t.order() == 1 and t.is_trivial() and repr(t) == "AbelianInvariants(0)"
    assert str(G(["a", "b"], ["a^6"]).abelian_invariants()) == "Z + Z/6"
    assert str(FpGroup.free(3).abelian_invariants()) == "Z^3"
    other = G(["x", "y"], ["x^4", "y^2", "x*y*x^-1*y^-1", "x^8"]).abelian_invariants()
    assert other == z2z4 and not (other != z2z4)
    with pytest.raises(TypeError):
        hash(z2z4)
    with pytest.raises(TypeError, match="No constructor defined"):
        AbelianInvariants()
    assert G(["a", "b"], ["a^2*b^-3", "1"]).relation_matrix() == [[2, -3], [0, 0]]


# ---------------------------------------------------------------- cohomology

def cyclic(n):
    return G(["a"], [f"a^{n}"])


@pytest.mark.parametrize("group,degree,invariants,expected", [
    # H^*(Z/n, Z): Z, 0, Z/n.
    (cyclic(6), 0, [0], "Z"), (cyclic(6), 1, [0], "0"), (cyclic(6), 2, [0], "Z/6"),
    # H^1 and H^2 of Z/n with coefficients Z/n are Z/n.
    (cyclic(5), 1, [5], "Z/5"), (cyclic(5), 2, [5], "Z/5"),
    # Z/4 with coefficients Z/6: H^1 = Hom(Z/4, Z/6) = Z/2, H^2 = Z/6 / 4·Z/6 = Z/2.
    (cyclic(4), 1, [6], "Z/2"), (cyclic(4), 2, [6], "Z/2"), (cyclic(4), 0, [6], "Z/6"),
    # The zero module.
    (cyclic(4), 2, [1], "0"),
    # H^2(G, Z) is the dual of the abelianisation: Z/2 + Z/4 for Z/2 x Z/4, Z/2 for S3.
    (G(["a", "b"], ["a^2", "b^4", "a*b*a^-1*b^-1"]), 2, [0], "Z/2 + Z/4"),
    (G(["a", "b"], ["a^2", "b^3", "(a*b)^2"]), 2, [0], "Z/2"),
    # Z/2 x Z/2 with coefficients Z/2: dimensions 1, 2, 3 (the universal-coefficient values).
    (G(["a", "b"], ["a^2", "b^2", "a*b*a^-1*b^-1"]), 0, [2], "Z/2"),
    (G(["a", "b"], ["a^2", "b^2", "a*b*a^-1*b^-1"]), 1, [2], "Z/2 + Z/2"),
    (G(["a", "b"], ["a^2", "b^2", "a*b*a^-1*b^-1"]), 2, [2], "Z/2 + Z/2 + Z/2"),
    # H^2(Z/2 x Z/2, Z) = Hom(H_1, Q/Z) = Z/2 + Z/2, and H^2(Q8, Z) = Z/2 + Z/2.
    (G(["a", "b"], ["a^2", "b^2", "a*b*a^-1*b^-1"]), 2, [0], "Z/2 + Z/2"),
    (G(["a", "b"], ["a^4", "a^2*b^-2", "b^-1*a*b*a"]), 2, [0], "Z/2 + Z/2"),
    # A module of rank 2: Z/3 + Z/3 with the trivial action of Z/3: H^1 = Z/3 + Z/3.
    (cyclic(3), 1, [3, 3], "Z/3 + Z/3"),
])
def test_cohomology_against_universal_coefficient_values(group, degree, invariants, expected):
    assert str(group.cohomology(degree, invariants)) == expected


def test_cohomology_with_an_action():
    # The sign module of Z/2 (a acts by -1 on Z): H^0 = 0, H^1 = Z/2, H^2 = 0.
    g = cyclic(2)
    assert [str(g.cohomology(d, [0], [[[-1]]])) for d in range(3)] == ["0", "Z/2", "0"]
    with pytest.raises(FpGroupError) as e:
        cyclic(3).cohomology(1, [0], [[[-1]]])
    assert e.value.code == "E-FPGRP-011"
    assert "for element 2 and generator 0" in str(e.value)
    # Z/2 swapping the summands of Z + Z (the regular module): H^1 = 0 by Shapiro's lemma.
    assert str(g.cohomology(1, [0, 0], [[[0, 1], [1, 0]]])) == "0"
    assert str(g.cohomology(2, [0, 0], [[[0, 1], [1, 0]]])) == "0"


@pytest.mark.parametrize("call,code,text", [
    (lambda: cyclic(2).cohomology(3, [0]), "E-FPGRP-008",
     "group cohomology is implemented for degrees 0..=2; H^3 is not available"),
    (lambda: cyclic(2).cohomology(5, []), "E-FPGRP-010", "malformed module: a module needs at least one generator"),
    (lambda: cyclic(2).cohomology(1, [0] * 9), "E-FPGRP-010", "malformed module: rank 9 exceeds MAX_MODULE_RANK (8)"),
    (lambda: cyclic(2).cohomology(1, [0, -3]), "E-FPGRP-010",
     "malformed module: invariant 1 is -3; use 0 for a Z summand and d >= 1 for Z/d"),
    (lambda: cyclic(2).cohomology(1, [0], [[[2 ** 20]]]), "E-FPGRP-010",
     "malformed module: action matrix 0 has an entry of 21 bits, above the 20-bit limit"),
    (lambda: cyclic(2).cohomology(1, [0], [[[1]], [[1]]]), "E-FPGRP-010",
     "malformed module: the module carries 2 action matrices but the presentation has 1 generators"),
    (lambda: cyclic(2).cohomology(1, [0, 2], [[[1, 1], [0, 1]]]), "E-FPGRP-011",
     "the supplied matrices do not define an action of this group on this module: generator 0's matrix does not "
     "respect the module's relations: entry (0,1) is 1 and 2 * that is not 0 in Z/0"),
    (lambda: cyclic(33).cohomology(0, [0]), "E-FPGRP-009",
     "cohomology computation too large: |G| = 33 is above MAX_COHOMOLOGY_GROUP_ORDER (32)"),
    (lambda: cyclic(13).cohomology(2, [0]), "E-FPGRP-009",
     "cohomology computation too large: the degree-3 cochain group has rank(M)*|G|^3 = 2197 generators, above "
     "MAX_COCHAIN_DIMENSION (2000)"),
    (lambda: G(["a", "b"], []).cohomology(0, [0]), "E-FPGRP-005", "the group is infinite: its abelianisation is Z^2"),
])
def test_cohomology_refusals(call, code, text):
    with pytest.raises(FpGroupError) as e:
        call()
    assert e.value.code == code
    assert str(e.value).startswith(f"[{code}] {text}")


def test_cohomology_size_edges():
    assert str(cyclic(32).cohomology(0, [0])) == "Z"
    assert str(cyclic(12).cohomology(2, [0])) == "Z/12"
    # An entry of 2^20 - 1 is accepted: -1 on Z/2^20, whose fixed points are {0, 2^19}.
    assert str(cyclic(2).cohomology(0, [2 ** 20], [[[2 ** 20 - 1]]])) == "Z/2"
    # The zero module never fails the action check.
    assert str(cyclic(4).cohomology(2, [1], [[[5]]])) == "0"


# ---------------------------------------------------------------- words

def test_words():
    assert Word([1, -1]) == Word() and len(Word([1, -1])) == 0 and Word([1, -1]).is_identity()
    assert str(Word()) == "1" and repr(Word()) == "Word([])"
    assert Word([1, 2, -2, 3]).letters == [1, 3] and Word([2, 1, -1, -2]).is_identity()
    assert str(Word([1, 1, -2])) == "x1^2*x2^-1" and str(Word([1, 2, 1])) == "x1*x2*x1" and str(Word([-3])) == "x3^-1"
    assert repr(Word([1, -2, 3])) == "Word([1, -2, 3])"
    w = Word([1, 2, -1])
    assert (w ** 3).letters == [1, 2, 2, 2, -1] and w ** 0 == Word() and w ** -2 == (~w) ** 2
    assert (w * ~w).is_identity() and ~Word([1, 2]) == Word([-2, -1]) and pow(w, 2) == w * w
    assert len(Word([1]) ** 10000000) == 10000000
    with pytest.raises(FpGroupError) as e:
        Word([1]) ** 10000001
    assert e.value.code == "E-FPGRP-013"
    with pytest.raises(FpGroupError) as e:
        Word([1, 2, -1]) ** 3333334
    assert "this word would have 10000002 letters, above the cap 10000000" in str(e.value)
    assert Word([1, -3]).exponent_sums(3) == [1, 0, -1] and Word().exponent_sums(0) == []
    with pytest.raises(FpGroupError) as e:
        Word([1, -3]).exponent_sums(2)
    assert str(e.value).startswith("[E-FPGRP-001] word letter -3 names no generator of a presentation with 2 of them")
    for bad in ([0], [-2 ** 31]):
        with pytest.raises(FpGroupError) as e:
            Word(bad)
        assert str(e.value).startswith(
            f"[E-FPGRP-001] word letter {bad[0]} names no generator of a presentation with 0 of them; letters are "
            "signed and 1-based (+1 is the first generator, -1 its inverse) and 0 is not a letter")
    with pytest.raises(TypeError, match=r"^argument 'letters': "):
        Word("ab")
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        Word([2 ** 31])
    with pytest.raises(TypeError, match="pow\\(\\) with a modulus is not defined for free-group words"):
        pow(w, 2, 5)
    for bad in (lambda: w * 2, lambda: 2 * w, lambda: w ** 1.5, lambda: Word([1]) < Word([2])):
        with pytest.raises(TypeError):
            bad()
    assert (Word([1]) == [1]) is False
    assert {Word([1, 2]): 1}[Word([1, 2])] == 1
    with pytest.raises(MemoryError):
        Word([1]).exponent_sums(2 ** 40)


def test_word_hash_is_siphash_of_the_letters():
    words = [[], [1], [1, -2, 3], [-2147483647]]
    expected = zero_key_siphash(struct.pack("<Q", len(w)) + b"".join(struct.pack("<i", x) for x in w)
                                for w in words)
    assert [hash(Word(w)) for w in words] == expected


def test_parser_through_the_group():
    g = G(["a", "b"], [])
    assert g.parse("a^2*b^-1").letters == [1, 1, -2] and len(g.parse("(a*b)^5")) == 10
    assert g.parse("a b") == g.parse("ab") == g.parse("a*b") == Word([1, 2])
    assert g.parse("  ").is_identity() and g.parse("1^7").is_identity() and g.parse("*a") == Word([1])
    assert g.parse("a^ -2") == Word([-1, -1]) and g.parse("a^100000") == Word([1]) ** 100000
    assert G(["a", "b", "ab"], []).parse("ab") == Word([3])
    for text, pos, msg in [("a*", 2, "`*` must be followed by a generator or a sub-word"),
                           ("a^- 2", 2, "`^` must be followed by an integer exponent"),
                           ("(a", 2, "unclosed `(`"), ("a)", 1, "unexpected ')'"),
                           ("c", 0, "expected a generator name, `1`, or `(`"),
                           ("a^100001", 2, "exponent 100001 is above the literal cap 100000"),
                           ("(" * 65 + "a" + ")" * 65, 65, "parentheses nested more than 64 deep")]:
        with pytest.raises(FpGroupError) as e:
            g.parse(text)
        assert str(e.value).startswith(f"[E-FPGRP-003] cannot parse word at byte {pos}: {msg}\nRemediation: ")
    assert g.generator(1) == Word([2])
    with pytest.raises(FpGroupError) as e:
        g.generator(2)
    assert str(e.value).startswith("[E-FPGRP-001] word letter 3 names no generator of a presentation with 2 of them")


# ---------------------------------------------------------------- presentations

def test_presentation_construction_and_texts():
    g = G(*A5)
    assert str(g) == "⟨a, b | a^2, b^3, a*b*a*b*a*b*a*b*a*b⟩" and repr(g) == "FpGroup(" + str(g) + ")"
    assert str(FpGroup.free(2)) == "⟨x1, x2 | ⟩" and FpGroup.free(2).generators == ["x1", "x2"]
    assert str(FpGroup([], [])) == "⟨ | ⟩" and FpGroup([], []).order() == 1
    assert G(["a", "b"], ["a^2", "1", "a*a^-1"]).relators == [Word([1, 1]), Word(), Word()]
    assert g == G(*A5) and g != G(["a", "b"], ["b^3", "a^2", "(a*b)^5"])
    with pytest.raises(TypeError):
        hash(g)
    for names, text in [(["a", "a"], 'malformed presentation: generator name "a" is used twice'),
                        (["2b"], 'malformed presentation: generator name "2b" starts with a digit'),
                        (["a b"], "malformed presentation: generator name \"a b\" contains the reserved character ' '"),
                        (["a\tb"], "malformed presentation: generator name \"a\\tb\" contains the reserved character "
                                   "'\\t'"),
                        (["x,y"], "malformed presentation: generator name \"x,y\" contains the reserved character ','"),
                        ([""], "malformed presentation: generator 0 has an empty name"),
                        ([f"g{i}" for i in range(1025)], "malformed presentation: rank 1025 exceeds MAX_FREE_RANK "
                                                         "(1024)")]:
        with pytest.raises(FpGroupError) as e:
            FpGroup(names)
        assert e.value.code == "E-FPGRP-002" and str(e.value).startswith("[E-FPGRP-002] " + text + "\n")
    with pytest.raises(FpGroupError) as e:
        FpGroup.free(1025)
    assert "rank 1025 exceeds MAX_FREE_RANK (1024)" in str(e.value)
    with pytest.raises(TypeError, match=r"^argument 'generators': "):
        FpGroup("ab")
    with pytest.raises(FpGroupError) as e:
        G(["a", "b"], ["a*c"])
    assert e.value.code == "E-FPGRP-003"


def test_orders_and_indices_errors():
    with pytest.raises(FpGroupError) as e:
        FpGroup(["a", "b"]).order()
    assert str(e.value).startswith("[E-FPGRP-005] the group is infinite: its abelianisation is Z^2, which has an "
                                   "infinite cyclic factor, so no finite order exists to report")
    # The (3, 3, 3) triangle group is infinite with a finite abelianisation: only the cap stops it.
    with pytest.raises(FpGroupError) as e:
        G(["a", "b"], ["a^3", "b^3", "(a*b)^3"]).order(max_cosets=50)
    assert e.value.code == "E-FPGRP-004" and "this is NOT a claim that the group is infinite" in str(e.value)
    g = G(*A5)
    with pytest.raises(TypeError, match=r"^pass the subgroup generators as a list, e\.g\. \[\"a\*b\"\], not as a bare "
                                        r"string: iterating a string would read \"ab\" as two generators rather than "
                                        r"one word$"):
        g.index("a")
    assert g.index(["a"]) == g.index([Word([1])]) == g.index(w for w in [Word([1])]) == 30
    with pytest.raises(TypeError, match="^subgroup generators must be Word objects or strings$"):
        g.index([5])
    with pytest.raises(FpGroupError) as e:
        g.index([Word([3])])
    assert e.value.code == "E-FPGRP-001"
    with pytest.raises(FpGroupError) as e:
        g.index(max_cosets=0)
    assert e.value.code == "E-FPGRP-006"
    with pytest.raises(FpGroupError) as e:
        g.index(max_cosets=16000001)
    assert str(e.value).startswith("[E-FPGRP-006] a coset cap of 16000001 is above the ceiling of 16000000 for this "
                                   "rank")
    assert G(["a", "b"], ["a^2", "b^2", "(a*b)^2"]).index(max_cosets=16000000) == 4
    with pytest.raises(OverflowError):
        g.index(max_cosets=-1)
    t = g.coset_table()
    with pytest.raises(FpGroupError) as e:
        t.image(60, 1)
    assert str(e.value).startswith("[E-FPGRP-007] coset 60 is outside 0..60; cosets are 0-based and coset 0 is "
                                   "the subgroup H itself")
    with pytest.raises(FpGroupError) as e:
        t.image(60, 0)
    assert e.value.code == "E-FPGRP-007"
    for letter in (0, 3):
        with pytest.raises(FpGroupError) as e:
            t.image(0, letter)
        assert e.value.code == "E-FPGRP-001"
    assert t.trace(5, Word()) == 5
    with pytest.raises(TypeError, match=r"^argument 'word': 'str' object cannot be converted to 'Word'$"):
        t.trace(0, "a")
    with pytest.raises(TypeError, match="No constructor defined"):
        CosetTable()
    with pytest.raises(TypeError, match="No constructor defined"):
        SubgroupPresentation()


def test_multiplication_table_is_the_group_law():
    table = G(["a"], ["a^4"]).multiplication_table()
    assert table[0] == [0, 1, 2, 3] and [row[0] for row in table] == [0, 1, 2, 3]
    g = G(["a", "b"], ["a^2", "b^3", "(a*b)^2"])  # S3
    m = g.multiplication_table()
    n = len(m)
    assert n == 6
    for x, y, z in itertools.product(range(n), repeat=3):
        assert m[m[x][y]][z] == m[x][m[y][z]]
    assert all(sorted(row) == list(range(n)) for row in m)
    assert sum(1 for x in range(n) for y in range(n) if m[x][y] != m[y][x]) > 0
    with pytest.raises(FpGroupError) as e:
        cyclic(1025).multiplication_table()
    assert str(e.value).startswith("[E-FPGRP-014] |G| = 1025 is above the multiplication-table cap 1024; the table "
                                   "is 1025^2 words and 1025^2 transversal traces")
    assert len(cyclic(1024).multiplication_table()) == 1024


def test_module_constants_and_classes():
    assert talvoro.FPGROUP_DEFAULT_MAX_COSETS == 200000 and talvoro.FPGROUP_MAX_FREE_RANK == 1024
    assert (talvoro.FPGROUP_MAX_MODULE_RANK, talvoro.FPGROUP_MAX_COHOMOLOGY_GROUP_ORDER,
            talvoro.FPGROUP_MAX_COCHAIN_DIMENSION, talvoro.FPGROUP_MAX_COHOMOLOGY_DEGREE) == (8, 32, 2000, 2)
    assert FpGroupError.__name__ == "PyFpGroupError" and issubclass(FpGroupError, ValueError)
    names = list(talvoro.__all__)
    i = names.index("Word")
    assert names[i:i + 12] == ["Word", "FpGroup", "CosetTable", "SubgroupPresentation", "AbelianInvariants",
                               "FpGroupError", "FPGROUP_DEFAULT_MAX_COSETS", "FPGROUP_MAX_FREE_RANK",
                               "FPGROUP_MAX_MODULE_RANK", "FPGROUP_MAX_COHOMOLOGY_GROUP_ORDER",
                               "FPGROUP_MAX_COCHAIN_DIMENSION", "FPGROUP_MAX_COHOMOLOGY_DEGREE"]


def test_enumeration_stops_and_cancellation():
    g = G(*ORDER_10752)
    talvoro.push_budget(max_steps=100)
    with pytest.raises(talvoro.BudgetExceededError) as e:
        g.order()
    assert e.value.code == "E-BUDGET-002"
    talvoro.pop_budget()
    talvoro.request_cancel()
    with pytest.raises(talvoro.BudgetExceededError) as e:
        g.coset_table()
    assert e.value.code == "E-BUDGET-003"
    talvoro.clear_cancel()
    assert g.order() == 10752


def test_permutation_representation_on_cosets():
    g = G(*PSL27)
    p = g.permutation_group(["b"])
    assert isinstance(p, PermutationGroup) and p.degree == 56 and p.order() == 168 and p.is_transitive()
    regular = G(*ORDER_10752).permutation_group()
    assert regular.degree == 10752
    with pytest.raises(talvoro.GroupError) as e:
        regular.order()
    assert e.value.code == "E-GRP-005"
