"""Matrix groups over GF(q): orders of GL, SL, Sp, Singer cycles and orthogonal groups generated
by reflections against their formulas, invariant forms checked on elements, orbits and
permutation actions, centre, derived subgroup and normal closure, texts and errors, stops."""
import math

import pytest

import talvoro
from talvoro import FiniteField, GfMatrix, MatGroup, MatGroupError, MatSiftResult, PermutationGroup


pytestmark = pytest.mark.usefixtures("clean_budget_state")


def gl_formula(q, n):
    return math.prod(q ** n - q ** i for i in range(n))


def sp_formula(q, n):
    return q ** (n * n) * math.prod(q ** (2 * i) - 1 for i in range(1, n + 1))


def M(F, rows):
    return GfMatrix(F, rows)


def identity(F, n):
    return GfMatrix.identity(F, n)


@pytest.mark.parametrize("p,k,n", [(2, 1, 1), (3, 1, 1), (2, 1, 3), (3, 1, 2), (5, 1, 2), (7, 1, 2), (2, 2, 2),
                                   (3, 1, 3), (2, 1, 4), (5, 1, 3), (3, 2, 2)])
def test_general_and_special_linear_orders(p, k, n):
    F = FiniteField(p, k)
    q = p ** k
    gl = MatGroup.general_linear(F, n)
    sl = MatGroup.special_linear(F, n)
    assert gl.order() == gl_formula(q, n) == talvoro.matgroup_gl_order(q, n)
    assert sl.order() == gl_formula(q, n) // (q - 1) == talvoro.matgroup_sl_order(q, n)
    assert math.prod(gl.basic_orbit_lengths()) == gl.order()
    # Every element of SL found at random has determinant one; GL contains SL.
    for m in sl.random_elements(7, 5):
        assert m.determinant() == (1 if k == 1 else [1] + [0] * (k - 1))
        assert gl.contains(m) and sl.contains(m)


@pytest.mark.parametrize("p,n", [(2, 1), (3, 1), (2, 2), (3, 2), (5, 1), (2, 3)])
def test_symplectic_groups_preserve_the_form(p, n):
    F = FiniteField(p)
    sp = MatGroup.symplectic(F, n)
    assert sp.degree == 2 * n
    assert sp.order() == sp_formula(p, n) == talvoro.matgroup_sp_order(p, n)
    j = [[0] * (2 * n) for _ in range(2 * n)]
    for i in range(n):
        j[i][n + i] = 1
        j[n + i][i] = p - 1
    J = M(F, j)
    for m in sp.random_elements(3, 4) + sp.generators()[:3]:
        assert m @ J @ m.transpose() == J


def test_symplectic_generator_counts():
    assert len(MatGroup.symplectic(FiniteField(3), 1).generators()) == 4
    assert len(MatGroup.symplectic(FiniteField(3), 2).generators()) == 40


@pytest.mark.parametrize("p,n", [(2, 3), (2, 4), (3, 2), (5, 2), (7, 1), (2, 12), (3, 7)])
def test_singer_cycles_act_regularly_on_nonzero_vectors(p, n):
    F = FiniteField(p)
    g = MatGroup.singer_cycle(F, n)
    assert len(g.generators()) == 1
    assert g.order() == p ** n - 1
    if p ** n <= 4096:
        orbit = g.vector_orbit(g.nonzero_vectors()[0])
        assert len(orbit) == p ** n - 1


def test_singer_cycle_of_gf2_cubed_is_x3_x_1():
    c = MatGroup.singer_cycle(FiniteField(2), 3).generators()[0]
    assert c.to_list() == [[0, 1, 0], [0, 0, 1], [1, 1, 0]]


def reflections(F, q, n):
    """The reflections x -> x - 2(x.v)/(v.v) v in the anisotropic vectors of the form x.x, one per
    projective point, as matrices acting on rows from the right."""
    out, seen = [], set()
    for idx in range(1, q ** n):
        v = [(idx // q ** t) % q for t in range(n)]
        first = next(x for x in v if x)
        v = [x * pow(first, -1, q) % q for x in v]
        if tuple(v) in seen:
            continue
        seen.add(tuple(v))
        norm = sum(x * x for x in v) % q
        if norm == 0:
            continue
        c = 2 * pow(norm, -1, q) % q
        out.append(M(F, [[(int(i == j) - c * v[i] * v[j]) % q for j in range(n)] for i in range(n)]))
    return out


@pytest.mark.parametrize("q", [3, 5, 7])
def test_orthogonal_groups_from_reflections(q):
    F = FiniteField(q)
    o = MatGroup(F, 3, reflections(F, q, 3))
    assert o.order() == 2 * q * (q * q - 1)
    for m in o.random_elements(11, 4):
        assert m @ m.transpose() == identity(F, 3)
    # The rotations (determinant 1) form a subgroup of index 2: the derived subgroup of O(3, q)
    # is Ω(3, q) of order q(q^2 - 1)/2.
    assert o.derived_subgroup().order() == q * (q * q - 1) // 2


def test_chain_shape_base_vectors_and_sifting():
    F = FiniteField(3)
    gl = MatGroup.general_linear(F, 2)
    assert gl.base() == [0, 1] and gl.basic_orbit_lengths() == [8, 6]
    assert [v.to_list() for v in gl.base_vectors()] == [[[1, 0]], [[0, 1]]]
    assert MatGroup.trivial(F, 2).base_vectors() == []
    F4 = FiniteField(2, 2)
    vecs = MatGroup.special_linear(F4, 3).base_vectors()
    assert all(v.shape() == (1, 3) for v in vecs) and vecs[0].to_list() == [[[1, 0], [0, 0], [0, 0]]]
    r = gl.sift(M(F, [[2, 0], [0, 1]]))
    assert isinstance(r, MatSiftResult) and r.is_member and r.level == 2 and r.residue == identity(F, 2)
    assert repr(r) == "MatSiftResult(level=2, is_member=True)"
    sl = MatGroup.special_linear(F, 2)
    out = sl.sift(M(F, [[2, 0], [0, 1]]))
    assert not out.is_member and out.residue != identity(F, 2)
    assert not sl.contains(M(F, [[1, 1], [1, 1]]))  # singular: not an element
    strong = gl.strong_generators()
    assert all(gl.contains(s) for s in strong)
    with pytest.raises(TypeError, match="No constructor defined"):
        MatSiftResult()


def test_elements_and_random_elements():
    F = FiniteField(3)
    sl = MatGroup.special_linear(F, 2)
    elements = sl.elements()
    assert len(elements) == 24 and elements[0] == identity(F, 2)
    assert len({str(e) for e in elements}) == 24 and all(sl.contains(e) for e in elements)
    assert len(sl.elements(cap=24)) == 24 and len(sl.elements(cap=None)) == 24
    with pytest.raises(MatGroupError) as e:
        sl.elements(cap=10)
    assert str(e.value).startswith("[E-MATGRP-008] the group has order 24, above the enumeration cap of 10;")
    assert sl.order() == 24
    seq = sl.random_elements(5, 3)
    assert sl.random_elements(5, 2) == seq[:2] and seq[0] == sl.random_element(5)
    assert all(sl.contains(m) for m in seq)
    assert MatGroup.trivial(F, 2).random_elements(1, 3) == [identity(F, 2)] * 3


def test_orbits_and_permutation_actions():
    F = FiniteField(3)
    g = MatGroup.trivial(F, 2)
    assert [v.to_list()[0] for v in g.nonzero_vectors()] == [[1, 0], [2, 0], [0, 1], [1, 1], [2, 1], [0, 2], [1, 2],
                                                              [2, 2]]
    assert [v.to_list()[0] for v in g.projective_points()] == [[1, 0], [0, 1], [1, 1], [1, 2]]
    assert len(g.vector_orbits()) == 8
    assert g.permutation_action_on_vectors().degree == 8 and g.permutation_action_on_vectors().generators() == []
    F7 = FiniteField(7)
    sl = MatGroup.special_linear(F7, 2)
    proj = sl.permutation_action_on_projective_points()
    assert isinstance(proj, PermutationGroup) and proj.degree == 8 and proj.order() == 168
    vec = sl.permutation_action_on_vectors()
    assert vec.degree == 48 and vec.order() == 336
    # The numbering of the action is that of nonzero_vectors: generator i moves point k to v_k·g_i.
    points = sl.nonzero_vectors()
    keys = [str(v) for v in points]
    for gen, perm in zip(sl.generators(), vec.generators()):
        for k in range(0, 48, 7):
            assert keys[perm.apply(k)] == str(points[k] @ gen)
    assert [len(o) for o in sl.projective_orbits()] == [8]
    F5 = FiniteField(5)
    orbit = MatGroup.special_linear(F5, 2).projective_orbit(M(F5, [[0, 3]]))
    assert orbit[0].to_list() == [[0, 1]] and len(orbit) == 6
    assert MatGroup.trivial(F5, 2).vector_orbit(GfMatrix.zeros(F5, 1, 2)) == [GfMatrix.zeros(F5, 1, 2)]


def test_orbit_caps():
    F2 = FiniteField(2)
    assert len(MatGroup.trivial(F2, 12).nonzero_vectors()) == 4095
    with pytest.raises(MatGroupError) as e:
        MatGroup.trivial(F2, 13).nonzero_vectors()
    assert str(e.value).startswith("[E-MATGRP-006] an orbit on vectors passed 8191 points, above the cap of 4096;")
    big = FiniteField(4099)
    with pytest.raises(MatGroupError) as e:
        MatGroup.trivial(big, 1).nonzero_vectors()
    assert str(e.value).startswith("[E-MATGRP-009] this operation enumerates GF(q) itself and q = 4099 is above the "
                                   "cap of 4096")
    assert len(MatGroup(big, 1, [M(big, [[4]])]).vector_orbit(M(big, [[1]]))) == 2049  # 4 has order 2049
    with pytest.raises(MatGroupError) as e:
        MatGroup(big, 1, [M(big, [[2]])]).vector_orbit(M(big, [[1]]))  # 2 is a primitive root
    assert str(e.value).startswith("[E-MATGRP-006] an orbit on vectors passed 4097 points, above the cap of 4096")
    singer12 = MatGroup.singer_cycle(F2, 12)
    assert len(singer12.vector_orbit(singer12.nonzero_vectors()[0])) == 4095
    with pytest.raises(MatGroupError) as e:
        MatGroup.singer_cycle(F2, 13)
    assert e.value.code == "E-MATGRP-009" and "q = 8192" in str(e.value)


def test_centre_derived_subgroup_and_normal_closure():
    F3, F5 = FiniteField(3), FiniteField(5)
    gl = MatGroup.general_linear(F3, 2)
    centre = gl.centre_elements()
    assert centre == [identity(F3, 2), M(F3, [[2, 0], [0, 2]])]
    assert gl.centre().order() == 2
    derived = gl.derived_subgroup()
    assert derived.order() == 24 and not gl.is_perfect()
    sl5 = MatGroup.special_linear(F5, 2)
    assert sl5.is_perfect()
    assert [m.to_list() for m in sl5.centre_elements()] == [[[1, 0], [0, 1]], [[4, 0], [0, 4]]]
    g = M(F5, [[1, 1], [0, 1]])
    assert sl5.normal_closure([g]).order() == 120
    # GL(3, 5) has 1488000 elements: the centre comes from the commutant (the scalars).
    gl35 = MatGroup.general_linear(F5, 3)
    assert len(gl35.commutant_basis()) == 1
    assert sorted(str(z) for z in gl35.centre_elements()) == sorted(
        str(M(F5, [[c, 0, 0], [0, c, 0], [0, 0, c]])) for c in range(1, 5))
    trivial = MatGroup.trivial(F3, 2)
    assert len(trivial.commutant_basis()) == 4 and trivial.centre_elements() == [identity(F3, 2)]
    assert trivial.derived_subgroup().order() == 1 and trivial.is_perfect()
    assert sl5.normal_closure([]).order() == 1 and sl5.normal_closure([identity(F5, 2)]).is_trivial
    a = M(F5, [[2, 0], [0, 3]])
    assert sl5.normal_closure([a, g, a]).generators()[:2] == [a, g]
    with pytest.raises(MatGroupError) as e:
        sl5.normal_closure([identity(F5, 2), a, M(F5, [[1, 1], [1, 1]])])
    assert str(e.value).startswith("[E-MATGRP-004] generator 1 is singular, so it is not an invertible matrix and "
                                   "generates no group")
    # Every commutant basis matrix commutes with the generators.
    for b in MatGroup(F5, 2, [a]).commutant_basis():
        assert b @ a == a @ b


def block_diagonal(F, blocks):
    n = sum(len(b) for b in blocks)
    rows, at = [[0] * n for _ in range(n)], 0
    for b in blocks:
        for i, row in enumerate(b):
            rows[at + i][at:at + len(b)] = row
        at += len(b)
    return M(F, rows)


def test_commutant_cap():
    # SL(2, 5)^3 acting on U + U + V + W + 1 (U, V, W natural modules of the three factors): the
    # commutant is M_2 (on U + U) plus three scalars, of dimension 7, and |G| = 120^3.
    F5 = FiniteField(5)
    t1, t2, one = [[1, 1], [0, 1]], [[1, 0], [1, 1]], [[1, 0], [0, 1]]
    gens = []
    for t in (t1, t2):
        gens.append(block_diagonal(F5, [t, t, one, one, [[1]]]))
        gens.append(block_diagonal(F5, [one, one, t, one, [[1]]]))
        gens.append(block_diagonal(F5, [one, one, one, t, [[1]]]))
    g = MatGroup(F5, 9, gens)
    assert g.order() == 120 ** 3
    assert len(g.commutant_basis()) == 7
    with pytest.raises(MatGroupError) as e:
        g.centre_elements()
    assert str(e.value).startswith(
        "[E-MATGRP-011] the algebra commuting with the generators has GF(q)-dimension 7, so enumerating it means "
        "78125 matrices, above the cap of 65536")


@pytest.mark.parametrize("call,code,text", [
    (lambda F: MatGroup(F, 0, []), "E-MATGRP-005", "degree 0 exceeds the matrix-group limit of 16"),
    (lambda F: MatGroup(F, 17, []), "E-MATGRP-005", "degree 17 exceeds the matrix-group limit of 16"),
    (lambda F: MatGroup(F, 2, [GfMatrix.zeros(F, 2, 3)]), "E-MATGRP-001",
     "a matrix-group element must be square; got 2x3"),
    (lambda F: MatGroup(F, 2, [GfMatrix.identity(F, 3)]), "E-MATGRP-002",
     "this group acts in dimension 2; got something of dimension 3. Degrees are not padded automatically"),
    (lambda F: MatGroup(F, 2, [GfMatrix.identity(F, 2), GfMatrix.zeros(F, 2, 2), GfMatrix.identity(F, 2)]),
     "E-MATGRP-004", "generator 1 is singular, so it is not an invertible matrix and generates no group"),
    (lambda F: MatGroup.special_linear(F, 0), "E-MATGRP-010", "no SL construction here: n must be at least 1"),
    (lambda F: MatGroup.symplectic(F, 0), "E-MATGRP-010",
     "no Sp construction here: n must be at least 1, giving 2n x 2n matrices"),
    (lambda F: MatGroup.symplectic(F, 9), "E-MATGRP-005", "degree 18 exceeds the matrix-group limit of 16"),
    (lambda F: MatGroup.singer_cycle(FiniteField(2, 2), 2), "E-MATGRP-010",
     "no Singer construction here: a primitive polynomial of degree n is searched for over GF(p) only"),
    (lambda F: MatGroup.general_linear(FiniteField(4099), 2), "E-MATGRP-009",
     "this operation enumerates GF(q) itself and q = 4099 is above the cap of 4096"),
    (lambda F: MatGroup.trivial(F, 2).projective_orbit(GfMatrix.zeros(F, 1, 2)), "E-MATGRP-012",
     "the zero vector spans no 1-dimensional subspace and has no canonical scaling"),
    (lambda F: MatGroup.trivial(F, 2).vector_orbit(GfMatrix.zeros(F, 2, 2)), "E-MATGRP-002",
     "this group acts in dimension 1; got something of dimension 2. Degrees are not padded automatically"),
    (lambda F: MatGroup.trivial(F, 2).vector_orbit(GfMatrix.zeros(FiniteField(5), 1, 2)), "E-MATGRP-003",
     "this group is over GF(7) and the matrix is over GF(5); two isomorphic fields with different defining "
     "polynomials are different fields here"),
    (lambda F: MatGroup.trivial(F, 2).contains(GfMatrix.identity(F, 3)), "E-MATGRP-002",
     "this group acts in dimension 2; got something of dimension 3."),
    (lambda F: talvoro.matgroup_gl_order(1, 100), "E-MATGRP-010",
     "no GL construction here: q must be at least 2: 1 is not the order of a field, and |SL| = |GL|/(q-1) has no "
     "value at q = 1"),
    (lambda F: talvoro.matgroup_gl_order(2, 17), "E-MATGRP-005", "degree 17 exceeds the matrix-group limit of 16"),
    (lambda F: talvoro.matgroup_sp_order(2, 9), "E-MATGRP-005", "degree 18 exceeds the matrix-group limit of 16"),
    (lambda F: talvoro.matgroup_sp_order(2, 2 ** 63), "E-MATGRP-005",
     "degree 18446744073709551615 exceeds the matrix-group limit of 16"),
])
def test_matrix_group_errors(call, code, text):
    F = FiniteField(7)
    with pytest.raises(MatGroupError) as e:
        call(F)
    assert e.value.code == code
    assert str(e.value).startswith(f"[{code}] {text}") and "\nRemediation: " in str(e.value)


def test_fields_must_be_one_field():
    a = FiniteField.with_defining_polynomial(2, [1, 1, 0, 1])
    b = FiniteField.with_defining_polynomial(2, [1, 0, 1, 1])
    same = FiniteField.with_defining_polynomial(2, [1, 1, 0, 1])
    g = MatGroup.trivial(a, 2)
    assert g.contains(GfMatrix.identity(same, 2))
    with pytest.raises(MatGroupError) as e:
        g.contains(GfMatrix.identity(b, 2))
    assert str(e.value).startswith("[E-MATGRP-003] this group is over GF(2^3) and the matrix is over GF(2^3);")


def test_order_functions_and_constants():
    assert talvoro.matgroup_gl_order(2, 3) == 168 and talvoro.matgroup_sl_order(7, 2) == 336
    assert talvoro.matgroup_sp_order(2, 2) == 720 and talvoro.matgroup_sp_order(2, 8) == sp_formula(2, 8)
    assert talvoro.matgroup_gl_order(9, 0) == 1 and talvoro.matgroup_sp_order(9, 0) == 1
    assert talvoro.matgroup_sl_order(9, 0) == 1
    assert talvoro.matgroup_gl_order(2 ** 64 - 1, 16) == gl_formula(2 ** 64 - 1, 16)
    with pytest.raises(OverflowError):
        talvoro.matgroup_gl_order(-1, 2)
    assert (talvoro.MATGROUP_MAX_DEGREE, talvoro.MATGROUP_MAX_ORBIT, talvoro.MATGROUP_MAX_SCHREIER_WORK,
            talvoro.MATGROUP_DEFAULT_ELEMENT_CAP, talvoro.MATGROUP_MAX_FIELD_ORDER,
            talvoro.MATGROUP_MAX_COMMUTANT_ELEMENTS) == (16, 4096, 50000000, 100000, 4096, 65536)


def test_group_record_conventions():
    F = FiniteField(7)
    g = MatGroup(F, 2, [])
    assert g.order() == 1 and g.is_trivial and repr(g) == "<matrix group of degree 2 over GF(7) with 0 generators>"
    one = MatGroup(F, 2, [M(F, [[3, 0], [0, 1]])])
    assert repr(one) == "<matrix group of degree 2 over GF(7) with 1 generator>" and not one.is_trivial
    twice = MatGroup(F, 2, [identity(F, 2), M(F, [[3, 0], [0, 1]]), M(F, [[3, 0], [0, 1]])])
    assert len(twice.generators()) == 3 and twice.order() == 6
    assert g.field is not g.field and repr(g.field) == repr(F) and g.degree == 2 and g.budget == 50000000
    assert g.with_budget(0).budget == 1 and g.budget == 50000000
    assert MatGroup.general_linear(FiniteField(3), 1).order() == 2
    assert MatGroup.general_linear(FiniteField(2), 1).generators() == []
    assert len(MatGroup.general_linear(FiniteField(2), 3).generators()) == 6
    assert len(MatGroup.special_linear(FiniteField(2, 2), 2).generators()) == 4
    with pytest.raises(TypeError, match=r"^argument 'generators': "):
        MatGroup(F, 2, "ab")
    with pytest.raises(TypeError, match=r"^argument 'field': "):
        MatGroup(7, 2, [])


def test_chain_budget_is_kept_and_thread_stops_are_not():
    F = FiniteField(5)
    sl = MatGroup.special_linear(F, 3)
    tight = sl.with_budget(1)
    for _ in range(2):
        with pytest.raises(MatGroupError) as e:
            tight.order()
        assert str(e.value).startswith(
            "[E-MATGRP-007] Schreier–Sims exhausted its budget of 1 matrix operations without completing the chain;")
    assert tight.with_budget(10 ** 8).order() == gl_formula(5, 3) // 4
    assert not tight.contains(M(F, [[0, 0, 0], [0, 1, 0], [0, 0, 1]]))  # singular: no chain needed
    talvoro.push_budget(max_steps=5)
    with pytest.raises(talvoro.BudgetExceededError):
        sl.order()
    talvoro.pop_budget()
    talvoro.request_cancel()
    with pytest.raises(talvoro.BudgetExceededError) as e:
        sl.order()
    assert e.value.code == "E-BUDGET-003"
    talvoro.clear_cancel()
    assert sl.order() == gl_formula(5, 3) // 4
