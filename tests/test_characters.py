"""Conjugacy classes and character tables from Python: class structure of known groups, the class
algebra against brute-force products, exact tables against known ones, orthogonality and
integrality recomputed here from the values, error texts, stops and cancellation."""
import cmath
import itertools
import math
from collections import Counter
from fractions import Fraction

import pytest

import talvoro
from talvoro import (CharacterError, CharacterTable, ConjugacyClass, ConjugacyClasses, Permutation,
                     PermutationGroup)

pytestmark = pytest.mark.usefixtures("clean_budget_state")


def group(n, *cycle_lists):
    return PermutationGroup(n, [Permutation.from_cycles_one_based(n, c) for c in cycle_lists])


def quaternion():
    return PermutationGroup(8, [Permutation.from_cycles(8, [[0, 2, 1, 3], [4, 6, 5, 7]]),
                                Permutation.from_cycles(8, [[0, 4, 1, 5], [2, 7, 3, 6]])])


M11 = group(11, [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], [[3, 7, 11, 8], [4, 10, 5, 6]])
M12 = group(12, [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], [[3, 7, 11, 8], [4, 10, 5, 6]],
            [[1, 12], [2, 11], [3, 6], [4, 8], [5, 9], [7, 10]])
PSL27 = group(7, [[1, 2, 3, 4, 5, 6, 7]], [[2, 3], [4, 6]])


# (element order, size) of every class, as a multiset.
@pytest.mark.parametrize("name,g,cap,shape", [
    ("S4", PermutationGroup.symmetric(4), None, [(1, 1), (2, 3), (2, 6), (3, 8), (4, 6)]),
    ("S5", PermutationGroup.symmetric(5), None, [(1, 1), (2, 10), (2, 15), (3, 20), (4, 30), (5, 24), (6, 20)]),
    ("A5", PermutationGroup.alternating(5), None, [(1, 1), (2, 15), (3, 20), (5, 12), (5, 12)]),
    ("Q8", quaternion(), None, [(1, 1), (2, 1), (4, 2), (4, 2), (4, 2)]),
    # S3 x S3 on points 1-3 and 9-11 of 11: elements share their first eight images in runs.
    ("S3xS3", group(11, [[1, 2]], [[1, 2, 3]], [[9, 10]], [[9, 10, 11]]), None,
     [(1, 1), (2, 3), (3, 2), (2, 3), (2, 9), (6, 6), (3, 2), (6, 6), (3, 4)]),
    ("M11", M11, None, [(1, 1), (2, 165), (3, 440), (4, 990), (5, 1584), (6, 1320), (8, 990), (8, 990),
                        (11, 720), (11, 720)]),
    ("M12", M12, 95040, [(1, 1), (2, 396), (2, 495), (3, 1760), (3, 2640), (4, 2970), (4, 2970), (5, 9504),
                         (6, 7920), (6, 15840), (8, 11880), (8, 11880), (10, 9504), (11, 8640), (11, 8640)]),
])
def test_class_structure_of_known_groups(name, g, cap, shape):
    cc = ConjugacyClasses(g, cap)
    assert sorted(zip(cc.element_orders(), cc.sizes())) == sorted(shape)
    order = g.order()
    assert cc.group_order == order and sum(cc.sizes()) == order and len(cc) == len(shape)
    assert order % cc.exponent == 0
    assert cc.exponent == math.lcm(*cc.element_orders())
    assert cc[0].size == 1 and cc[0].representative.is_identity()
    for i, k in enumerate(cc):
        assert k.centraliser_order * k.size == order
        assert k.representative.order() == k.element_order
        if order <= 100:
            members = cc.class_elements(i)
            assert all(cc.class_of(m) == i for m in members) and len(members) == k.size
    # Class order: ascending by (element order, size).
    keys = [(k.element_order, k.size) for k in cc.classes()]
    assert keys == sorted(keys)


def test_class_algebra_against_brute_force_products():
    for g in [PermutationGroup.symmetric(4), PermutationGroup.alternating(5)]:
        cc = ConjugacyClasses(g)
        n = len(cc)
        members = [cc.class_elements(i) for i in range(n)]
        where = {tuple(p.images()): i for i in range(n) for p in members[i]}
        for i in range(n):
            assert cc.inverse_class(i) == where[tuple(cc[i].representative.inverse().images())]
            for p in members[i]:
                assert cc.class_of(p) == i
        for k in range(n):
            rep = tuple(cc[k].representative.images())
            counts = Counter()
            for i, j in itertools.product(range(n), repeat=2):
                counts[i, j] = sum(1 for x in members[i] for y in members[j] if tuple((x * y).images()) == rep)
            for i, j in itertools.product(range(n), repeat=2):
                assert cc.multiplication_coefficient(i, j, k) == counts[i, j]
            # M_k[i][j] = a_kij
            mk = cc.multiplication_matrix(k)
            assert all(mk[i][j] == cc.multiplication_coefficient(k, i, j) for i in range(n) for j in range(n))
        assert all(cc.multiplication_coefficient(0, j, j) == 1 for j in range(n))


def integer_rows(t):
    rows = []
    for row in t.table():
        out = []
        for v in row:
            c = v.coefficients()
            assert all(x == 0 for x in c[1:]) and c[0].denominator == 1
            out.append(int(c[0]))
        rows.append(out)
    return rows


D4Q8 = [[1, 1, 1, 1, 1], [1, 1, -1, -1, 1], [1, 1, -1, 1, -1], [1, 1, 1, -1, -1], [2, -2, 0, 0, 0]]


@pytest.mark.parametrize("g,rows,prime", [
    (PermutationGroup.symmetric(3), [[1, 1, 1], [1, -1, 1], [2, 0, -1]], 13),
    (PermutationGroup.symmetric(4), [[1, 1, 1, 1, 1], [1, 1, -1, 1, -1], [2, 2, 0, -1, 0], [3, -1, -1, 0, 1],
                                     [3, -1, 1, 0, -1]], 37),
    (PermutationGroup.symmetric(5), [[1, 1, 1, 1, 1, 1, 1], [1, -1, 1, 1, -1, 1, -1], [4, -2, 0, 1, 0, -1, 1],
                                     [4, 2, 0, 1, 0, -1, -1], [5, -1, 1, -1, 1, 0, -1], [5, 1, 1, -1, -1, 0, 1],
                                     [6, 0, -2, 0, 0, 1, 0]], 181),
    (PermutationGroup.dihedral(4), D4Q8, 13),
    (quaternion(), D4Q8, 13),
])
def test_exact_integer_tables_in_row_order(g, rows, prime):
    t = CharacterTable(g)
    assert integer_rows(t) == rows
    assert t.working_prime == prime
    assert t.degrees() == [r[0] for r in rows]


def numeric(v, e):
    z = cmath.exp(2j * math.pi / e)
    return sum(float(c) * z ** k for k, c in enumerate(v.coefficients()))


def rounded(row):
    return tuple((round(x.real, 9) + 0.0, round(x.imag, 9) + 0.0) for x in row)


W = cmath.exp(2j * math.pi / 3)
PHI = (1 + math.sqrt(5)) / 2
ALPHA = (-1 + 1j * math.sqrt(7)) / 2


@pytest.mark.parametrize("g,known", [
    (PermutationGroup.alternating(4), [[1, 1, 1, 1], [1, 1, W, W * W], [1, 1, W * W, W], [3, -1, 0, 0]]),
    (PermutationGroup.alternating(5), [[1, 1, 1, 1, 1], [3, -1, 0, PHI, 1 - PHI], [3, -1, 0, 1 - PHI, PHI],
                                       [4, 0, 1, -1, -1], [5, 1, -1, 0, 0]]),
    (PSL27, [[1, 1, 1, 1, 1, 1], [3, -1, 0, 1, ALPHA, ALPHA.conjugate()], [3, -1, 0, 1, ALPHA.conjugate(), ALPHA],
             [6, 2, 0, 0, -1, -1], [7, -1, 1, -1, 0, 0], [8, 0, -1, 0, 1, 1]]),
])
def test_cyclotomic_tables_against_known_ones(g, known):
    # The known tables list their columns ascending by (element order, size) too; the two classes
    # that share both are exchanged by Galois conjugation, which maps the set of rows to itself.
    t = CharacterTable(g)
    assert g.order() == sum(x[0] ** 2 for x in known)
    e = t.exponent
    got = Counter(rounded([numeric(v, e) for v in row]) for row in t.table())
    assert got == Counter(rounded([complex(x) for x in row]) for row in known)


def field_int(field, n):
    return field.element([n])


@pytest.mark.parametrize("g", [PermutationGroup.symmetric(4), PermutationGroup.alternating(5), PSL27,
                               PermutationGroup.dihedral(6), quaternion(), PermutationGroup.cyclic(7),
                               group(11, [[1, 2]], [[1, 2, 3]], [[9, 10]], [[9, 10, 11]])],
                         ids=["S4", "A5", "PSL27", "D6", "Q8", "C7", "S3xS3"])
def test_orthogonality_integrality_and_permutation_characters(g):
    t = CharacterTable(g)
    cc = t.classes()
    n, order, F = len(cc), cc.group_order, t.field()
    assert len(t) == n and F.cyclotomic_order == t.exponent == cc.exponent
    sizes = cc.sizes()
    inv = [cc.inverse_class(c) for c in range(n)]
    rows = t.table()
    assert sum(d * d for d in t.degrees()) == order
    assert all(order % d == 0 for d in t.degrees())
    assert t.degrees()[0] == 1 and all(v.is_one() for v in rows[0])
    # Row orthogonality, exactly in Q(zeta_e): sum_c |C_c| chi_i(c) chi_j(c^-1) = |G| delta_ij.
    for i, j in itertools.product(range(n), repeat=2):
        s = F.zero()
        for c in range(n):
            s = s + rows[i][c] * rows[j][inv[c]] * field_int(F, sizes[c])
        assert s == field_int(F, order if i == j else 0)
        assert t.inner_product(i, j) == Fraction(int(i == j))
    # Column orthogonality: sum_i chi_i(a) chi_i(b^-1) = |C_G(a)| delta_ab.
    for a, b in itertools.product(range(n), repeat=2):
        s = F.zero()
        for i in range(n):
            s = s + rows[i][a] * rows[i][inv[b]]
        assert s == field_int(F, cc[a].centraliser_order if a == b else 0)
    # Every value is an algebraic integer, of the field the table names.
    for row in rows:
        for v in row:
            assert all(c.denominator == 1 for c in v.minimal_polynomial())
            assert v.field == F
    # The permutation character (fixed points) has non-negative integer multiplicities.
    fixed = [sum(1 for p, q in enumerate(cc[c].representative.images()) if p == q) for c in range(n)]
    mult = []
    for i in range(n):
        s = F.zero()
        for c in range(n):
            s = s + rows[i][inv[c]] * field_int(F, fixed[c] * sizes[c])
        coeffs = s.coefficients()
        assert all(x == 0 for x in coeffs[1:])
        m = coeffs[0] / order
        assert m.denominator == 1 and m >= 0
        mult.append(int(m))
    assert mult[0] == len(g.orbits())
    assert sum(m * d for m, d in zip(mult, t.degrees())) == g.degree


def test_s3_table_object():
    t = CharacterTable(PermutationGroup.symmetric(3))
    assert repr(t) == "CharacterTable(order=6, classes=3, degrees=[1, 1, 2])"
    assert str(t) == "Q(zeta_6)  1^1  2^3  3^2\nchi_0      1    1    1\nchi_1      1    -1   1\nchi_2      2    0    -1\n"
    assert t.exponent == 6 and t.working_prime == 13 and len(t) == 3
    assert t.inner_product(0, 0) == Fraction(1) and isinstance(t.inner_product(0, 1), Fraction)
    assert t.inner_product(0, 1) == 0
    assert t.verify() is None and t.verify() is None
    assert all(v.is_one() for v in t.character(0))
    assert t.value(2, 0) == t.field().element([2])
    assert str(CharacterTable(PermutationGroup.trivial(1))).splitlines()[0] == "Q(zeta_1)  1^1"
    cc = ConjugacyClasses(PermutationGroup.symmetric(5))
    assert CharacterTable.from_classes(cc).degrees() == CharacterTable(PermutationGroup.symmetric(5)).degrees()
    assert len(cc) == 7  # the argument is copied, not consumed
    assert len(CharacterTable.from_classes(cc).classes()) == 7


def test_class_objects():
    cc = ConjugacyClasses(PermutationGroup.symmetric(4))
    assert repr(cc) == "ConjugacyClasses(degree=4, order=24, classes=5)"
    assert repr(cc[2]) == "ConjugacyClass(representative=(2 3), size=6, element_order=2)"
    assert cc[-1].element_order == 4 and cc.degree == 4
    assert [k.size for k in cc] == cc.sizes() == [k.size for k in cc.classes()]
    for bad in [5, -6]:
        with pytest.raises(IndexError, match="^ConjugacyClasses index out of range$"):
            cc[bad]
    with pytest.raises(TypeError, match="No constructor defined"):
        ConjugacyClass()
    with pytest.raises(OverflowError):
        cc.inverse_class(-1)
    with pytest.raises(TypeError, match="group"):
        ConjugacyClasses(3)
    assert (talvoro.CHARACTER_DEFAULT_CLASS_CAP, talvoro.CHARACTER_MAX_CLASS_CAP, talvoro.CHARACTER_DEFAULT_TABLE_CAP,
            talvoro.CHARACTER_MAX_EXPONENT_FIELD_DEGREE) == (20000, 200000, 5000, 256)
    assert CharacterError.__qualname__ == "PyCharacterError" and issubclass(CharacterError, talvoro.TalvoroError)


def c1000():
    # An 8-cycle times a disjoint 125-cycle: cyclic of order 1000.
    return group(133, [list(range(1, 9)), list(range(9, 134))])


@pytest.mark.parametrize("call,code,message", [
    (lambda: ConjugacyClasses(PermutationGroup.symmetric(8)), "E-CHAR-001",
     "the group has order 40320, above the conjugacy-class enumeration cap of 20000; classes here are found by "
     "conjugating every element, so its order is known exactly but its classes will not be listed"),
    (lambda: CharacterTable(PermutationGroup.symmetric(8)), "E-CHAR-001",
     "the group has order 40320, above the conjugacy-class enumeration cap of 5000"),
    (lambda: ConjugacyClasses(PermutationGroup.symmetric(3), 200001), "E-CHAR-002",
     "a conjugacy-class cap of 200001 is above the hard ceiling of 200000"),
    (lambda: CharacterTable(c1000()), "E-CHAR-003",
     "exp G = 1000, so character values live in Q(zeta_1000) of degree phi(1000) = 400, above this module's "
     "ceiling of 256"),
    # M11 (order 7920, within the cap) has exponent 1320: the field ceiling refuses it.
    (lambda: CharacterTable(M11, 7920), "E-CHAR-003",
     "exp G = 1320, so character values live in Q(zeta_1320) of degree phi(1320) = 320"),
    (lambda: ConjugacyClasses(PermutationGroup.alternating(4)).class_of(Permutation.from_cycles(4, [[0, 1]])),
     "E-CHAR-005", "(0 1) is not an element of this group"),
    (lambda: ConjugacyClasses(PermutationGroup.symmetric(3)).inverse_class(3), "E-CHAR-006",
     "class index 3 is out of range: this group has 3 conjugacy classes"),
    (lambda: CharacterTable(PermutationGroup.symmetric(3)).value(3, 0), "E-CHAR-006",
     "class index 3 is out of range: this group has 3 conjugacy classes"),
    (lambda: CharacterTable(PermutationGroup.symmetric(3)).value(0, 3), "E-CHAR-006",
     "class index 3 is out of range: this group has 3 conjugacy classes"),
    (lambda: CharacterTable(PermutationGroup.symmetric(3)).inner_product(0, 4), "E-CHAR-006",
     "class index 4 is out of range"),
    (lambda: ConjugacyClasses(PermutationGroup.symmetric(3)).multiplication_coefficient(0, 5, 4), "E-CHAR-006",
     "class index 5 is out of range"),
    (lambda: ConjugacyClasses(PermutationGroup.symmetric(3)).class_of(Permutation.identity(4)), "E-GRP-002", ""),
    (lambda: ConjugacyClasses(PermutationGroup.symmetric(300)), "E-GRP-005", "degree 300 exceeds"),
])
def test_character_errors(call, code, message):
    with pytest.raises(CharacterError) as e:
        call()
    assert e.value.code == code
    assert str(e.value).startswith(f"[{code}] {message}")
    assert "\nRemediation: " in str(e.value)


def test_big_tables_accept_a_raised_cap():
    assert ConjugacyClasses(PermutationGroup.symmetric(8), 40320).group_order == 40320
    t = CharacterTable(PermutationGroup.symmetric(7), 5040)
    assert len(t) == 15 and sum(d * d for d in t.degrees()) == 5040


def test_stops_and_cancellation():
    g = PermutationGroup.symmetric(6)
    talvoro.push_budget(max_steps=10)
    with pytest.raises(talvoro.BudgetExceededError) as e:
        CharacterTable(g)
    assert e.value.code == "E-BUDGET-002"
    talvoro.pop_budget()
    cc = ConjugacyClasses(g)
    talvoro.request_cancel()
    with pytest.raises(talvoro.BudgetExceededError) as e:
        CharacterTable.from_classes(cc)
    assert e.value.code == "E-BUDGET-003"
    talvoro.clear_cancel()
    assert CharacterTable.from_classes(cc).degrees()[-1] == 16
