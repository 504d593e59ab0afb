"""Permutations and permutation groups: orders against formulas and known groups, chain
invariants recomputed from the stabilizer generators, membership, element lists, the exact
random-element rule, texts and errors, stops and cancellation."""
import math
import random
import struct
import threading

import pytest

import talvoro
from siphash_ref import zero_key_siphash
from talvoro import GroupError, Permutation, PermutationGroup, SiftResult
from budgets import assert_stops


pytestmark = pytest.mark.usefixtures("clean_budget_state")


def perm(images):
    return Permutation(images)


def compose_images(p, q):
    """p first, then q, on image lists."""
    return [q[x] for x in p]


# ---------------------------------------------------------------- groups of known order

def psl2(q):
    """PSL(2, q) on the q + 1 points of the projective line (q prime): x -> x + 1, x -> -1/x."""
    inf = q
    t = [(x + 1) % q for x in range(q)] + [inf]
    s = [inf if x == 0 else (-pow(x, -1, q)) % q for x in range(q)] + [0]
    return PermutationGroup(q + 1, [perm(t), perm(s)])


def mathieu11():
    return PermutationGroup(11, [
        Permutation.from_cycles_one_based(11, [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]),
        Permutation.from_cycles_one_based(11, [[3, 7, 11, 8], [4, 10, 5, 6]]),
    ])


def mathieu12():
    return PermutationGroup(12, [
        Permutation.from_cycles_one_based(12, [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]),
        Permutation.from_cycles_one_based(12, [[3, 7, 11, 8], [4, 10, 5, 6]]),
        Permutation.from_cycles_one_based(12, [[1, 12], [2, 11], [3, 6], [4, 8], [5, 9], [7, 10]]),
    ])


RUBIK_MOVES = [
    [[1, 3, 8, 6], [2, 5, 7, 4], [9, 33, 25, 17], [10, 34, 26, 18], [11, 35, 27, 19]],
    [[9, 11, 16, 14], [10, 13, 15, 12], [1, 17, 41, 40], [4, 20, 44, 37], [6, 22, 46, 35]],
    [[17, 19, 24, 22], [18, 21, 23, 20], [6, 25, 43, 16], [7, 28, 42, 13], [8, 30, 41, 11]],
    [[25, 27, 32, 30], [26, 29, 31, 28], [3, 38, 43, 19], [5, 36, 45, 21], [8, 33, 48, 24]],
    [[33, 35, 40, 38], [34, 37, 39, 36], [3, 9, 46, 32], [2, 12, 47, 29], [1, 14, 48, 27]],
    [[41, 43, 48, 46], [42, 45, 47, 44], [14, 22, 30, 38], [15, 23, 31, 39], [16, 24, 32, 40]],
]


def rubik():
    return PermutationGroup(48, [Permutation.from_cycles_one_based(48, m) for m in RUBIK_MOVES])


@pytest.mark.parametrize("make,order", [
    (lambda: PermutationGroup.symmetric(1), 1),
    (lambda: PermutationGroup.symmetric(4), 24),
    (lambda: PermutationGroup.symmetric(12), math.factorial(12)),
    (lambda: PermutationGroup.symmetric(40), math.factorial(40)),
    (lambda: PermutationGroup.alternating(2), 1),
    (lambda: PermutationGroup.alternating(5), 60),
    (lambda: PermutationGroup.alternating(8), math.factorial(8) // 2),
    (lambda: PermutationGroup.alternating(33), math.factorial(33) // 2),
    (lambda: PermutationGroup.cyclic(1), 1),
    (lambda: PermutationGroup.cyclic(17), 17),
    (lambda: PermutationGroup.dihedral(3), 6),
    (lambda: PermutationGroup.dihedral(12), 24),
    (lambda: mathieu11(), 7920),
    (lambda: mathieu12(), 95040),
    (lambda: rubik(), 43252003274489856000),
    (lambda: psl2(7), 168),
    (lambda: psl2(13), 13 * (13 ** 2 - 1) // 2),
    (lambda: psl2(61), 61 * (61 ** 2 - 1) // 2),
    (lambda: PermutationGroup.symmetric(128), math.factorial(128)),
    (lambda: PermutationGroup.cyclic(256), 256),
])
def test_orders_of_known_groups(make, order):
    g = make()
    assert g.order() == order
    assert math.prod(len(o) for o in g.basic_orbits()) == order


def orbit_under(point, gens):
    seen, todo = {point}, [point]
    while todo:
        x = todo.pop()
        for g in gens:
            y = g.apply(x)
            if y not in seen:
                seen.add(y)
                todo.append(y)
    return seen


@pytest.mark.parametrize("make", [mathieu12, rubik, lambda: psl2(11), lambda: PermutationGroup.alternating(9)])
def test_chain_invariants_recomputed_from_the_stabilizer_generators(make):
    g = make()
    base, orbits = g.base(), g.basic_orbits()
    assert len(base) == len(orbits)
    for i, b in enumerate(base):
        gens = g.stabilizer_generators(i)
        # Level i's generators fix the earlier base points, and b_i's orbit under them is Δ_i.
        for s in gens:
            assert all(s.apply(c) == c for c in base[:i])
        assert orbits[i][0] == b
        assert orbit_under(b, gens) == set(orbits[i])
        # Level i + 1 lies in level i.
        if i + 1 < len(base):
            for s in g.stabilizer_generators(i + 1):
                assert s in PermutationGroup(g.degree, gens)
    with pytest.raises(IndexError, match=f"^stabilizer level {len(base)} is past the end of a chain with "
                                         f"{len(base)} levels$"):
        g.stabilizer_generators(len(base))
    # Every supplied generator sifts through; every strong generator is an element.
    for s in g.generators() + g.strong_generators():
        r = g.sift(s)
        assert r.is_member and r.level == len(base) and r.residue().is_identity()
    strong = g.strong_generators()
    assert [p.images() for p in strong] == sorted(p.images() for p in strong)
    assert len({tuple(p.images()) for p in strong}) == len(strong)


def test_membership_against_parity_and_products():
    rng = random.Random(5)
    n = 11
    a = PermutationGroup.alternating(n)
    for _ in range(40):
        images = list(range(n))
        rng.shuffle(images)
        p = perm(images)
        assert a.contains(p) == p.is_even() == (p in a)
    m12 = mathieu12()
    x, y = m12.random_element(1), m12.random_element(2)
    assert x * y in m12 and ~x in m12
    outside = perm([1, 0] + list(range(2, 12)))  # a transposition: M12 has no odd elements
    r = m12.sift(outside)
    assert not r.is_member and not r.residue().is_identity()
    assert r.level <= len(m12.base())


def test_element_list_is_the_group():
    g = PermutationGroup.dihedral(7)
    elements = g.elements()
    assert len(elements) == 14 and elements[0].is_identity()
    keys = {tuple(e.images()) for e in elements}
    assert len(keys) == 14
    for a in elements:
        for b in elements[:5]:
            assert tuple((a * b).images()) in keys
    assert all(e in g for e in elements)
    assert [p.images() for p in PermutationGroup.trivial(3).elements()] == [[0, 1, 2]]


def level_transversals(g):
    """Per level: the transversal element of every basic-orbit point, by the breadth-first walk
    under the level's strong generators (u_y = u_x · s)."""
    out = []
    for i, b in enumerate(g.base()):
        gens = g.stabilizer_generators(i)
        u = {b: list(range(g.degree))}
        order = [b]
        for x in order:
            for s in gens:
                y = s.apply(x)
                if y not in u:
                    u[y] = compose_images(u[x], s.images())
                    order.append(y)
        assert order == g.basic_orbits()[i]
        out.append([u[x] for x in order])
    return out


def splitmix(state):
    state = (state + 0x9E3779B97F4A7C15) & (2 ** 64 - 1)
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & (2 ** 64 - 1)
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & (2 ** 64 - 1)
    return state, z ^ (z >> 31)


def test_random_elements_and_element_order_follow_the_transversals():
    g = mathieu11()
    trans = level_transversals(g)
    for seed in [0, 1, 2, 2 ** 64 - 1]:
        state, acc = seed, list(range(11))
        for level in reversed(trans):
            state, z = splitmix(state)
            acc = compose_images(acc, level[z % len(level)])
        assert g.random_element(seed).images() == acc
        assert g.random_element(seed) == g.random_element(seed)
    small = PermutationGroup.symmetric(4)
    t = level_transversals(small)
    expected = [list(range(4))]
    for level in reversed(t):
        expected = [compose_images(p, u) for p in expected for u in level]
    assert [e.images() for e in small.elements()] == expected
    assert all(PermutationGroup.trivial(5).random_element(s).is_identity() for s in range(5))


def test_orbits_schreier_vectors_and_transversal_elements():
    g = PermutationGroup(7, [perm([1, 2, 0, 3, 4, 5, 6]), perm([0, 1, 2, 4, 3, 5, 6])])
    assert g.orbits() == [[0, 1, 2], [3, 4], [5], [6]]
    assert not g.is_transitive()
    assert PermutationGroup.cyclic(5).orbit(2) == [2, 3, 4, 0, 1]
    c = PermutationGroup.cyclic(7)
    assert c.is_transitive()
    sv = g.schreier_vector(0)
    assert sv[0] is None and sv[3] is None and sv[1] == (0, 0) and sv[2] == (0, 1)
    for target in [0, 1, 2]:
        u = g.transversal_element(0, target)
        assert u.apply(0) == target and u in g
    assert g.transversal_element(0, 4) is None and g.transversal_element(0, 7) is None
    with pytest.raises(GroupError) as e:
        g.orbit(7)
    assert e.value.code == "E-GRP-003"
    assert PermutationGroup.trivial(0).orbits() == [] and not PermutationGroup.trivial(0).is_transitive()
    assert PermutationGroup.trivial(0).order() == 1


def test_degree_above_the_chain_limit():
    g = PermutationGroup.symmetric(300)
    assert g.orbits() == [list(range(300))] and g.is_transitive()
    text = ("[E-GRP-005] degree 300 exceeds the Schreier–Sims limit of 256: this chain stores an explicit "
            "transversal permutation per orbit point\nRemediation: orbits and orbit representatives are available "
            "at any degree; only the stabilizer chain (and therefore `order`, `contains` and `elements`) is capped")
    for _ in range(2):
        with pytest.raises(GroupError) as e:
            g.order()
        assert str(e.value) == text
    with pytest.raises(GroupError) as e:
        g.contains(Permutation.identity(299))
    assert e.value.code == "E-GRP-002"


@pytest.mark.parametrize("call,code,message", [
    (lambda: Permutation([1, 1]), "E-GRP-001", "not a permutation of {0, …, 1}: 1 is the image of two different points"),
    (lambda: Permutation([0, 5]), "E-GRP-001", "not a permutation of {0, …, 1}: image of 1 is 5, which is not below 2"),
    (lambda: Permutation.from_cycles(3, [[0, 1], [1, 2]]), "E-GRP-001",
     "not a permutation of {0, …, 2}: point 1 appears in more than one cycle position"),
    (lambda: Permutation.from_cycles(3, [[0, 3]]), "E-GRP-001",
     "not a permutation of {0, …, 2}: cycle names point 3, which is not below 3"),
    (lambda: Permutation.from_cycles_one_based(3, [[0, 1]]), "E-GRP-001",
     "not a permutation of {0, …, 2}: 1-based cycle names point 0, which is outside 1..=3"),
    (lambda: Permutation.from_cycles_one_based(3, [[1, 2], [2, 3]]), "E-GRP-001",
     "not a permutation of {0, …, 2}: point 1 appears in more than one cycle position"),
    (lambda: Permutation([0, 1, 2]).compose(Permutation.identity(4)), "E-GRP-002",
     "permutation degrees disagree: 3 and 4. Degrees are not padded automatically; use "
     "`Permutation::extend_degree` to embed the smaller one"),
    (lambda: Permutation.identity(3).extend_degree(2), "E-GRP-002",
     "permutation degrees disagree: 3 and 2. Degrees are not padded automatically; use "
     "`Permutation::extend_degree` to embed the smaller one"),
    (lambda: Permutation.identity(3).apply(3), "E-GRP-003",
     "point 3 is outside {0, …, 2} (degree 3); note that points are 0-based here"),
    (lambda: PermutationGroup(3, [Permutation.identity(4)]), "E-GRP-002",
     "permutation degrees disagree: 3 and 4. Degrees are not padded automatically; use "
     "`Permutation::extend_degree` to embed the smaller one"),
    (lambda: PermutationGroup.cyclic(0), "E-GRP-006",
     "cyclic(0) is not available: n must be at least 1; there is no group of order 0"),
    (lambda: PermutationGroup.dihedral(2), "E-GRP-006",
     "dihedral(2) is not available: the action of D_n on n vertices is faithful only for n >= 3; for n = 1 or 2 "
     "it would return a group of order less than 2n"),
    (lambda: PermutationGroup.symmetric(3).elements(5), "E-GRP-004",
     "the group has order 6, above the enumeration cap of 5; its order is known exactly but its elements will not "
     "be listed"),
    (lambda: PermutationGroup.symmetric(10).elements(), "E-GRP-004",
     "the group has order 3628800, above the enumeration cap of 100000; its order is known exactly but its "
     "elements will not be listed"),
    (lambda: PermutationGroup.symmetric(10).elements(2000000), "E-GRP-004",
     "the group has order 3628800, above the enumeration cap of 1000000; its order is known exactly but its "
     "elements will not be listed"),
])
def test_group_errors(call, code, message):
    with pytest.raises(GroupError) as e:
        call()
    assert e.value.code == code
    assert str(e.value).startswith(f"[{code}] {message}\nRemediation: ")
    assert isinstance(e.value, ValueError) and e.value.remediation and e.value.span is None


def test_permutation_basics():
    p = perm([1, 2, 0, 4, 3])
    assert str(p) == "(0 1 2)(3 4)" and repr(p) == "Permutation(degree=5, cycles=(0 1 2)(3 4))"
    assert p.cycles() == [[0, 1, 2], [3, 4]] and p.cycle_type() == [3, 2] and p.support() == [0, 1, 2, 3, 4]
    assert p.order() == 6 and p.sign() == -1 and not p.is_even()
    e = Permutation([])
    assert str(e) == "()" and e.order() == 1 and e.sign() == 1 and e.is_identity() and e.cycle_type() == []
    a, b = Permutation.from_cycles(3, [[0, 1]]), Permutation.from_cycles(3, [[1, 2]])
    assert (a * b).images() == [2, 0, 1] and a.compose(b) == a * b and str(a * b) == "(0 2 1)"
    assert Permutation.from_cycles_one_based(3, [[1, 2, 3]]) == Permutation.from_cycles(3, [[0, 1, 2]])
    assert Permutation.from_cycles(3, [[0], []]).is_identity()
    assert p.pow(-1) == p.inverse() == ~p and p.pow(0) == Permutation.identity(5) and p.pow(6).is_identity()
    assert p.pow(-2 ** 63) == p.inverse().pow(2 ** 62).pow(2)
    assert p.extend_degree(5) == p and p.extend_degree(7).images() == [1, 2, 0, 4, 3, 5, 6]
    assert Permutation.from_cycles(5, [[0, 1, 2]]).cycle_type() == [3, 1, 1]
    primes = [2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53]
    cycles, start = [], 0
    for q in primes:
        cycles.append(list(range(start, start + q)))
        start += q
    big = Permutation.from_cycles(381, cycles)
    assert big.order() == math.prod(primes) and big.order() > 2 ** 64
    # Comparisons: equality by images and degree, no ordering.
    assert Permutation.identity(2) != Permutation.identity(3)
    assert (p == "x") is False and (p != "x") is True and (p != 5) is True
    with pytest.raises(TypeError):
        p < p
    with pytest.raises(TypeError):
        p * 2
    with pytest.raises(TypeError):
        2 * p
    assert len({perm([1, 0]), perm([1, 0])}) == 1
    with pytest.raises(OverflowError):
        p.apply(-1)
    with pytest.raises(TypeError, match=r"^argument 'images': "):
        Permutation("12")
    with pytest.raises(TypeError, match=r"^argument 'other': 'int' object cannot be converted to 'Permutation'$"):
        p.compose(3)


def test_hash_is_siphash_of_the_images():
    perms = [[], [0], [1, 0, 2], [3, 1, 2, 0]]
    expected = zero_key_siphash(struct.pack("<Q", len(p)) + b"".join(struct.pack("<Q", x) for x in p)
                                for p in perms)
    assert [hash(Permutation(p)) for p in perms] == expected


def test_sift_result_and_class_conventions():
    g = PermutationGroup.symmetric(3)
    r = g.sift(perm([1, 0, 2]))
    assert isinstance(r, SiftResult) and r.is_member and r.level == 2
    assert repr(r) == "SiftResult(is_member=True, level=2, residue=())"
    with pytest.raises(TypeError, match="No constructor defined"):
        SiftResult()
    assert repr(g) == "PermutationGroup(degree=3, generators=2)"
    assert PermutationGroup.__module__ == "talvoro" and Permutation.__module__ == "talvoro"
    with pytest.raises(TypeError):
        class Sub(Permutation):
            pass
    with pytest.raises(TypeError, match=r"^argument 'p': 'int' object cannot be converted to 'Permutation'$"):
        5 in g
    assert perm([1, 0]) in PermutationGroup.symmetric(2)
    with pytest.raises(TypeError, match=r"^argument 'generators': "):
        PermutationGroup(2, [1])
    assert talvoro.GROUP_DEFAULT_ELEMENT_CAP == 100000 and talvoro.GROUP_MAX_ELEMENT_CAP == 1000000
    assert talvoro.GROUP_MAX_BSGS_DEGREE == 256
    assert PermutationGroup.dihedral(256).base() == [0, 1]
    with pytest.raises(GroupError, match=r"^\[E-GRP-005\] degree 257 "):
        PermutationGroup.symmetric(257).order()


@pytest.mark.serial
@pytest.mark.parametrize("make", [Permutation.identity, PermutationGroup.cyclic, PermutationGroup.symmetric])
def test_storage_that_takes_longer_than_the_budget_is_refused_up_front(make):
    # 3·10⁸ points are filled one by one without a checkpoint: over a second of work.
    assert_stops(lambda: make(3 * 10 ** 8), 100)


def test_standard_generators_are_the_stated_cycles():
    assert PermutationGroup.cyclic(5).generators() == [Permutation([1, 2, 3, 4, 0])]
    assert PermutationGroup.cyclic(1).generators() == []
    assert PermutationGroup.symmetric(4).generators() == [Permutation([1, 0, 2, 3]), Permutation([1, 2, 3, 0])]
    assert PermutationGroup.alternating(6).generators() == [Permutation([1, 2, 0, 3, 4, 5]),
                                                            Permutation([0, 2, 3, 4, 5, 1])]
    assert PermutationGroup.alternating(5).generators()[1] == Permutation([1, 2, 3, 4, 0])


def test_storage_sized_by_the_caller_is_refused_with_memory_error():
    with pytest.raises(MemoryError):
        Permutation.identity(2 ** 40)
    with pytest.raises(MemoryError):
        PermutationGroup.trivial(2 ** 40).orbits()
    with pytest.raises(MemoryError):
        PermutationGroup.symmetric(2 ** 40)
    with pytest.raises(MemoryError):
        Permutation.identity(3).extend_degree(2 ** 62)


def test_budget_stop_and_cancellation_leave_the_chain_to_a_later_call():
    g = PermutationGroup.symmetric(60)
    talvoro.push_budget(max_steps=10)
    with pytest.raises(talvoro.BudgetExceededError) as e:
        g.order()
    assert e.value.code == "E-BUDGET-002"
    talvoro.pop_budget()
    talvoro.request_cancel()
    with pytest.raises(talvoro.BudgetExceededError) as e:
        g.contains(Permutation.identity(60))
    assert e.value.code == "E-BUDGET-003"
    talvoro.clear_cancel()
    assert g.order() == math.factorial(60)


def test_concurrent_first_calls_build_one_chain():
    g = PermutationGroup.symmetric(90)
    results = []
    threads = [threading.Thread(target=lambda: results.append(g.order())) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [math.factorial(90)] * 4
