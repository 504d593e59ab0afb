"""Linear codes over GF(q), weight enumerators, Krawtchouk polynomials and code-size bounds,
checked against the tests' own enumerations and formulas."""
import itertools
import math
import random
import threading
from fractions import Fraction

import numpy as np
import pytest

import talvoro as t
from talvoro import LinearCode, WeightEnumerator
from budgets import assert_stops

F2 = t.FiniteField(2)
F3 = t.FiniteField(3)
F4 = t.FiniteField(2, 2)  # GF(2)[a]/(a^2 + a + 1)

# GF(4) elements as 2-bit ints a0 + 2 a1; addition is xor, multiplication by the table of a^2 = a + 1.
GF4_MUL = [[0, 0, 0, 0], [0, 1, 2, 3], [0, 2, 3, 1], [0, 3, 1, 2]]


def field_ops(q):
    if q == 4:
        return (lambda a, b: a ^ b), (lambda a, b: GF4_MUL[a][b])
    return (lambda a, b: (a + b) % q), (lambda a, b: (a * b) % q)


def to_entry(q, v):
    return [v & 1, v >> 1] if q == 4 else v


def gf_matrix(q, rows):
    field = {2: F2, 3: F3, 4: F4}[q]
    return t.GfMatrix(field, [[to_entry(q, v) for v in row] for row in rows])


def from_entry(q, e):
    return e[0] + 2 * e[1] if q == 4 else e


def matrix_rows(q, m):
    return [[from_entry(q, m.entry(i, j)) for j in range(m.ncols)] for i in range(m.nrows)]


def codewords(q, rows):
    """The row space of `rows` by combining them with every tuple of scalars: the combinations of
    the first i rows, each added to every multiple of row i + 1, as one array operation per row."""
    n = len(rows[0])
    mul = np.array(GF4_MUL if q == 4 else [[(a * b) % q for b in range(q)] for a in range(q)], dtype=np.int64)
    words = np.zeros((1, n), dtype=np.int64)
    for row in rows:
        multiples = mul[:, np.array(row, dtype=np.int64)]  # c·row for c = 0, …, q − 1
        sums = (words[None, :, :] ^ multiples[:, None, :]) if q == 4 else (words[None, :, :] + multiples[:, None, :]) % q
        words = sums.reshape(-1, n)
    return set(map(tuple, words.tolist()))


def distribution(words, n):
    d = [0] * (n + 1)
    for w in words:
        d[sum(1 for x in w if x)] += 1
    return d


def reed_muller(r, m):
    points = list(itertools.product((0, 1), repeat=m))
    rows = []
    for deg in range(r + 1):
        for mon in itertools.combinations(range(m), deg):
            rows.append([int(all(p[i] for i in mon)) for p in points])
    return rows


def golay_rows():
    g = [1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 1]  # x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1, ascending
    return [[0] * s + g + [0] * (11 - s) for s in range(12)]


def random_rows(q, k, n, seed):
    rng = random.Random(seed)
    return [[rng.randrange(q) for _ in range(n)] for _ in range(k)]


def hamming_parity_rows(q, r):
    """One non-zero column per projective point of GF(q)^r: the first non-zero coordinate is 1."""
    cols = [c for c in itertools.product(range(q), repeat=r) if any(c) and next(x for x in c if x) == 1]
    return [[c[i] for c in cols] for i in range(r)]


def test_registration_of_the_unit():
    names = ['LinearCode', 'WeightEnumerator', 'CodingError', 'krawtchouk', 'krawtchouk_poly', 'singleton_bound',
             'hamming_bound']
    positions = [t.__all__.index(n) for n in names]
    assert positions == sorted(positions)
    assert positions[0] < t.__all__.index('FiniteField')
    assert issubclass(t.CodingError, t.TalvoroError)


# Weight distributions, minimum distances and the MacWilliams identity against the tests' own
# enumeration of the row space and of its dual's row space.
SPANS = [
    ('golay', 2, golay_rows()),
    ('rm14', 2, reed_muller(1, 4)),
    ('rm25', 2, reed_muller(2, 5)),
    ('random binary', 2, random_rows(2, 9, 21, 1)),
    ('random binary wide', 2, random_rows(2, 6, 70, 2)),
    ('random ternary', 3, random_rows(3, 5, 11, 3)),
    ('random gf4', 4, random_rows(4, 4, 9, 4)),
    ('dependent rows', 3, [[1, 2, 0, 1], [2, 1, 0, 2], [0, 0, 0, 0], [0, 1, 1, 1]]),
]


@pytest.mark.parametrize("name,q,rows", SPANS, ids=[s[0] for s in SPANS])
def test_weight_distribution_against_enumeration(name, q, rows):
    n = len(rows[0])
    words = codewords(q, rows)
    code = LinearCode(gf_matrix(q, rows))
    assert code.length == n and code.size() == len(words) == q ** code.dimension
    expected = distribution(words, n)
    assert code.weight_distribution() == expected
    assert code.minimum_distance() == next(i for i in range(1, n + 1) if expected[i])
    w = code.weight_enumerator()
    assert w.coefficients() == expected and w.alphabet_size == q and w.length == n
    assert w.evaluate(1, 1) == w.size() == len(words)
    assert w.is_dual_feasible()
    # The stored generator spans the same words; the parity check annihilates them.
    assert codewords(q, matrix_rows(q, code.generator())) == words
    h = code.parity_check()
    assert h.nrows == code.redundancy
    for row in matrix_rows(q, code.generator()):
        assert code.contains(gf_matrix(q, [row]))
    assert (code.generator() @ h.transpose()).is_zero()
    # MacWilliams: the transform of W is the dual's enumerated distribution.
    dual = code.dual()
    assert dual.dimension == n - code.dimension
    if dual.dimension <= 12 or q ** dual.dimension <= 4096:
        dual_words = codewords(q, matrix_rows(q, dual.generator())) if dual.dimension else {(0,) * n}
        assert w.macwilliams().coefficients() == distribution(dual_words, n)
        assert w.macwilliams().macwilliams() == w


NAMED = [
    (lambda: LinearCode.hamming(F2, 3), 7, 4, [1, 0, 0, 7, 7, 0, 0, 1]),
    (lambda: LinearCode.hamming(F3, 2), 4, 2, [1, 0, 0, 8, 0]),
    (lambda: LinearCode.hamming(F4, 2), 5, 3, None),
    (lambda: LinearCode.repetition(F3, 4), 4, 1, [1, 0, 0, 0, 2]),
    (lambda: LinearCode.golay_binary(), 23, 12,
     [1, 0, 0, 0, 0, 0, 0, 253, 506, 0, 0, 1288, 1288, 0, 0, 506, 253, 0, 0, 0, 0, 0, 0, 1]),
    (lambda: LinearCode.golay_binary().extend(), 24, 12,
     [1, 0, 0, 0, 0, 0, 0, 0, 759, 0, 0, 0, 2576, 0, 0, 0, 759, 0, 0, 0, 0, 0, 0, 0, 1]),
]


@pytest.mark.parametrize("build,n,k,dist", NAMED)
def test_named_codes(build, n, k, dist):
    code = build()
    q = code.field.order
    assert (code.length, code.dimension, code.redundancy) == (n, k, n - k)
    assert repr(code) == f"LinearCode(n={n}, k={k}, q={q})" == str(code)
    if dist is not None:
        assert code.weight_distribution() == dist
    # Hamming codes match the test's own parity-check matrix: same code, same distribution.
    if k == n - 2 or (q == 2 and n == 7):
        r = n - k
        mine = LinearCode.from_parity_check(gf_matrix(q, hamming_parity_rows(q, r)))
        assert mine.weight_distribution() == code.weight_distribution()
        assert mine.minimum_distance() == 3
        assert LinearCode(code.generator()).generator() == code.generator()
    # Every code obeys the Singleton and sphere-packing bounds.
    d = code.minimum_distance()
    assert code.size() <= t.singleton_bound(n, d, q) and code.size() <= t.hamming_bound(n, d, q)


@pytest.mark.parametrize("q,r", [(2, 3), (2, 4), (3, 2), (4, 2), (5, 2)])
def test_hamming_codes_against_the_kernel_of_their_checks(q, r):
    """Every word x with H x = 0 for the test's own check matrix H (one column per projective
    point), enumerated directly, against the library's Hamming code."""
    add, mul = field_ops(q)
    h = hamming_parity_rows(q, r)
    n = len(h[0])
    words = []
    for x in itertools.product(range(q), repeat=n):
        ok = True
        for row in h:
            acc = 0
            for a, b in zip(row, x):
                acc = add(acc, mul(a, b))
            if acc:
                ok = False
                break
        if ok:
            words.append(x)
    field = {2: F2, 3: F3, 4: F4, 5: t.FiniteField(5)}[q]
    code = LinearCode.hamming(field, r)
    assert (code.length, code.dimension) == (n, n - r) and len(words) == code.size()
    assert code.weight_distribution() == distribution(words, n)
    assert code.minimum_distance() == 3
    # A perfect code: the balls of radius 1 tile the space.
    assert code.size() * (1 + n * (q - 1)) == q ** n == t.hamming_bound(n, 3, q) * (1 + n * (q - 1))


def test_structure_of_codes():
    golay = LinearCode.golay_binary()
    ext = golay.extend()
    assert ext.is_self_dual() and ext.is_self_orthogonal() and ext.minimum_distance() == 8
    assert not golay.is_self_dual() and not golay.is_self_orthogonal()
    assert golay.dual().is_self_orthogonal()  # the [23, 11] even-weight subcode
    assert golay.dual().dual().generator() == golay.generator()
    # The extension appends the negated symbol sum: every codeword of the extension sums to 0.
    ternary = LinearCode(gf_matrix(3, random_rows(3, 3, 6, 7)))
    for row in matrix_rows(3, ternary.extend().generator()):
        assert sum(row) % 3 == 0
    # One changed symbol takes a codeword out of a code of distance >= 2.
    row = matrix_rows(2, golay.generator())[0]
    assert golay.contains(gf_matrix(2, [row]))
    row[5] ^= 1
    assert not golay.contains(gf_matrix(2, [row]))
    full = LinearCode(gf_matrix(3, [[1, 0], [0, 1]]))
    assert full.contains(gf_matrix(3, [[2, 1]])) and full.dual().dimension == 0
    assert full.dual().minimum_distance() is None and full.dual().weight_distribution() == [1, 0, 0]
    assert LinearCode.repetition(F2, 3).weight_distribution() == [1, 0, 0, 1]
    assert isinstance(golay.field, t.FiniteField) and golay.field == F2


CODE_ERRORS = [
    (lambda: LinearCode(t.GfMatrix(F2, [[]])), "E-CODE-001",
     "a linear code needs a positive length; got n = 0, which leaves no coordinate for a weight to count"),
    (lambda: LinearCode.repetition(F2, 0), "E-CODE-001", None),
    (lambda: LinearCode.hamming(F2, 1), "E-CODE-002", "the minimum distance must lie in 1..=1; got d = 3"),
    (lambda: LinearCode.hamming(F2, 23), "E-CODE-004", "exhaustive enumeration of 8388608 codewords of length 0 "
     "is past the cap (at most 4194304 vectors to sieve for projective points)"),
    (lambda: LinearCode(gf_matrix(2, [[1 if i == j else 0 for j in range(30)] for i in range(23)]))
     .weight_distribution(), "E-CODE-004",
     "exhaustive enumeration of 8388608 codewords of length 30 is past the cap (at most 4194304 codewords); there "
     "is no partial answer, because a minimum distance from a truncated search is an upper bound on the distance "
     "wearing the distance's name"),
    (lambda: LinearCode.golay_binary().contains(gf_matrix(2, [[0] * 5])), "E-CODE-001", None),
    (lambda: LinearCode.golay_binary().contains(gf_matrix(3, [[0] * 23])), "E-CODE-003", None),
    (lambda: WeightEnumerator(2, []), "E-CODE-001", None),
    (lambda: WeightEnumerator(1, [1]), "E-CODE-008",
     "unusable alphabet size q = 1: an alphabet needs at least two symbols"),
    (lambda: WeightEnumerator(2, [2, 1]), "E-CODE-006", "this is not the weight distribution of a linear code: "
     "A_0 = 2 but a linear code contains the zero word exactly once"),
    (lambda: WeightEnumerator(2, [1, -1]), "E-CODE-006",
     "this is not the weight distribution of a linear code: A_1 = -1 is negative"),
    (lambda: WeightEnumerator(2, [1, 1, 1]).macwilliams(), "E-CODE-006", None),
    (lambda: t.hamming_bound(0, 1, 2), "E-CODE-001", None),
    (lambda: t.hamming_bound(5, 6, 2), "E-CODE-002", "the minimum distance must lie in 1..=5; got d = 6"),
    (lambda: t.singleton_bound(5, 0, 2), "E-CODE-002", None),
    (lambda: t.hamming_bound(3, 1, 1), "E-CODE-008", None),
]


@pytest.mark.parametrize("call,code,message", CODE_ERRORS)
def test_coding_errors(call, code, message):
    with pytest.raises(t.CodingError) as info:
        call()
    assert info.value.code == code
    if message is not None:
        assert message in str(info.value)
    assert info.value.remediation


def test_argument_errors():
    with pytest.raises(TypeError, match="generator"):
        LinearCode([[1, 0]])
    with pytest.raises(TypeError, match="field"):
        LinearCode.hamming(2, 3)
    with pytest.raises(TypeError):
        WeightEnumerator(2, "101")
    with pytest.raises(TypeError, match="coeffs"):
        WeightEnumerator(2, [1, 0.5])
    with pytest.raises(OverflowError):
        WeightEnumerator(2, [1, 2 ** 127])
    assert WeightEnumerator(2, [1, -(2 ** 127) + 2 ** 127]).size() == 1
    with pytest.raises(OverflowError):
        LinearCode.hamming(F2, 2 ** 32)
    with pytest.raises(ValueError, match="^an alphabet needs at least two symbols$"):
        t.krawtchouk(1, 0, 3, 1)
    with pytest.raises(ValueError, match="^an alphabet needs at least two symbols$"):
        t.krawtchouk_poly(1, 3, 0)
    with pytest.raises(TypeError):
        class Sub(LinearCode):  # noqa: F841
            pass


def test_weight_enumerator_text_and_equality():
    h = WeightEnumerator(2, [1, 0, 0, 7, 7, 0, 0, 1])
    assert str(h) == "x^7 + 7*x^4*y^3 + 7*x^3*y^4 + y^7"
    assert repr(h) == "WeightEnumerator(x^7 + 7*x^4*y^3 + 7*x^3*y^4 + y^7)"
    assert [str(WeightEnumerator(2, c)) for c in ([1, 2, 1], [1, 1], [1], [1, 0, 0])] == \
        ["x^2 + 2*x*y + y^2", "x + y", "1", "x^2"]
    assert h.size() == 16 and h.minimum_distance() == 3 and h.is_dual_feasible()
    assert h.macwilliams() == WeightEnumerator(2, [1, 0, 0, 0, 7, 0, 0, 0])
    assert WeightEnumerator(2, [1, 0, 1]).minimum_distance() == 2
    assert WeightEnumerator(2, [1, 0, 0]).minimum_distance() is None
    assert WeightEnumerator(2, [1, 1]) != WeightEnumerator(3, [1, 1])
    assert not (WeightEnumerator(2, [1, 1]) == [1, 1]) and WeightEnumerator(2, [1, 1]) != [1, 1]
    with pytest.raises(TypeError):
        hash(h)
    with pytest.raises(TypeError):
        h < h  # noqa: B015
    # W(x, y) = sum A_i x^(n-i) y^i at a few integer points.
    for x, y in [(2, 3), (-1, 5), (10 ** 20, -7), (0, 4), (3, 0), (2 ** 126, -(2 ** 127))]:
        assert h.evaluate(x, y) == sum(a * x ** (7 - i) * y ** i for i, a in enumerate(h.coefficients()))
    # A distance distribution that fails a Delsarte inequality: one word pair at distance 1 in
    # a set of 3 binary words of length 1 cannot exist.
    assert not WeightEnumerator(2, [1, 2]).is_dual_feasible()
    long = WeightEnumerator(2, [1] + [3] * 999)
    assert long.evaluate(5, -2) == sum(c * 5 ** (999 - i) * (-2) ** i for i, c in enumerate(long.coefficients()))
    # A value larger than the memory budget allows is refused before it is formed.
    wide = WeightEnumerator(2, [1] + [0] * (2 ** 16))
    t.push_budget(max_bytes=10 ** 5)
    try:
        with pytest.raises(t.BudgetExceededError):
            wide.evaluate(2 ** 126, 1)
    finally:
        t.pop_budget()
    assert wide.evaluate(2, 1) == 2 ** (2 ** 16)


def krawtchouk_sum(k, x, n, q):
    """sum_j (-1)^j (q-1)^(k-j) C(x, j) C(n-x, k-j), with the binomial extended to any integer top."""
    def binom(m, j):
        num = 1
        for i in range(j):
            num *= m - i
        return num // math.factorial(j)
    return sum((-1) ** j * (q - 1) ** (k - j) * binom(x, j) * binom(n - x, k - j) for j in range(k + 1))


def test_krawtchouk_values_and_polynomials():
    assert t.krawtchouk(1, 0, 7, 2) == 7 and t.krawtchouk(1, 7, 7, 2) == -7
    for n, q in [(7, 2), (6, 3), (5, 4), (9, 5)]:
        for k in range(n + 2):
            poly = t.krawtchouk_poly(k, n, q)
            assert all(isinstance(c, (int, Fraction)) for c in poly)
            for x in range(-3, n + 4):
                v = t.krawtchouk(k, x, n, q)
                assert v == krawtchouk_sum(k, x, n, q)
                if k <= n:
                    assert sum(Fraction(c) * x ** i for i, c in enumerate(poly)) == v
                    assert len(poly) == k + 1
                else:
                    # Past the length the expansion is the zero polynomial (the values on 0..n).
                    assert poly == [0] and (v == 0 or not 0 <= x <= n)
        # Orthogonality: sum_i C(n, i) (q-1)^i K_k(i) K_l(i) = q^n C(n, k) (q-1)^k [k = l].
        for k in range(n + 1):
            for l in range(n + 1):
                s = sum(math.comb(n, i) * (q - 1) ** i * t.krawtchouk(k, i, n, q) * t.krawtchouk(l, i, n, q)
                        for i in range(n + 1))
                assert s == (q ** n * math.comb(n, k) * (q - 1) ** k if k == l else 0)
    assert t.krawtchouk(2, -1, 1, 2) == 4
    assert t.krawtchouk(0, -5, 3, 2) == 1 and t.krawtchouk(1, -1, 3, 2) == krawtchouk_sum(1, -1, 3, 2)


def test_bounds():
    assert t.hamming_bound(7, 3, 2) == 16 and t.singleton_bound(7, 3, 2) == 32
    for n, d, q in [(23, 7, 2), (11, 5, 3), (10, 4, 4), (30, 1, 2), (12, 12, 7)]:
        tt = (d - 1) // 2
        assert t.hamming_bound(n, d, q) == q ** n // sum(math.comb(n, i) * (q - 1) ** i for i in range(tt + 1))
        assert t.singleton_bound(n, d, q) == q ** (n - d + 1)
    with pytest.raises(t.BudgetExceededError) as info:
        t.singleton_bound(2 ** 40, 1, 2)
    assert info.value.code == "E-BUDGET-006"
    # The refusal leaves nothing on the thread for a later call to report.
    assert t.singleton_bound(3, 1, 2) == 8


def test_enumeration_stops_on_budget_and_cancellation():
    rm = LinearCode(gf_matrix(2, reed_muller(2, 5)))
    t.push_budget(max_steps=3)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            rm.weight_distribution()
        assert info.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()
    ternary = LinearCode(gf_matrix(3, random_rows(3, 10, 14, 5)))
    other = threading.Thread(target=t.request_cancel)
    other.start()
    other.join()
    try:
        for call in (ternary.minimum_distance, ternary.weight_enumerator, lambda: t.krawtchouk_poly(500, 1000, 2)):
            with pytest.raises(t.BudgetExceededError) as info:
                call()
            assert info.value.code == "E-BUDGET-003"
    finally:
        t.clear_cancel()
    assert rm.minimum_distance() == 8


def check_delsarte_certificate(b, n, d, q):
    """The LP-duality argument, re-run with the test's own Krawtchouk sums: any code's distance
    distribution has sum_i A_i K_k(i) >= 0, so y >= 0 with sum_k y_k K_k(i) <= -1 for i >= d
    bounds its size by 1 + sum_k y_k K_k(0)."""
    y = [Fraction(v) for v in b.certificate()]
    assert len(y) == n and all(v >= 0 for v in y)
    for i in range(d, n + 1):
        assert sum(y[k - 1] * krawtchouk_sum(k, i, n, q) for k in range(1, n + 1)) <= -1
    assert 1 + sum(y[k - 1] * krawtchouk_sum(k, 0, n, q) for k in range(1, n + 1)) == b.optimum()
    a = [Fraction(v) for v in b.distribution()]
    assert len(a) == n + 1 and a[0] == 1 and all(v >= 0 for v in a) and not any(a[1:d])
    for k in range(1, n + 1):
        assert sum(a[i] * krawtchouk_sum(k, i, n, q) for i in range(n + 1)) >= 0
    assert sum(a) == b.optimum()
    assert b.bound == math.floor(Fraction(b.optimum()))
    assert b.verify_certificate() and b.verify_distribution()


# (n, d, q, exact optimum): perfect and extremal codes meet the programme's optimum.
DELSARTE_KNOWN = [
    (7, 3, 2, 16),          # Hamming [7, 4, 3]
    (23, 7, 2, 4096),       # Golay [23, 12, 7]
    (24, 8, 2, 4096),       # extended Golay
    (8, 4, 2, 16),          # extended Hamming [8, 4, 4]
    (4, 3, 3, 9),           # ternary tetracode
    (11, 5, 3, 729),        # ternary Golay [11, 6, 5]
    (6, 1, 5, 5 ** 6),      # d = 1: every word
    (5, 5, 2, 2),           # repetition
]


@pytest.mark.parametrize("n,d,q,optimum", DELSARTE_KNOWN)
def test_delsarte_known_optima(n, d, q, optimum):
    b = t.delsarte_lp_bound(n, d, q)
    assert b.optimum() == optimum and type(b.optimum()) is int
    assert (b.length, b.distance, b.alphabet_size, b.bound) == (n, d, q, optimum)
    assert repr(b) == f"DelsarteBound(n={n}, d={d}, q={q}, bound={optimum})" == str(b)
    check_delsarte_certificate(b, n, d, q)


def test_delsarte_bounds_lie_between_codes_and_sphere_packing():
    from talvoro.experimental import delsarte_lp_bound
    assert delsarte_lp_bound is t.delsarte_lp_bound
    for n, d, q in [(9, 3, 2), (13, 5, 2), (10, 4, 3), (12, 6, 2), (15, 5, 2), (8, 3, 4), (17, 4, 2)]:
        b = t.delsarte_lp_bound(n, d, q)
        check_delsarte_certificate(b, n, d, q)
        assert b.bound <= t.hamming_bound(n, d, q) and b.bound <= t.singleton_bound(n, d, q)
        if not isinstance(b.optimum(), int):
            assert isinstance(b.optimum(), Fraction) and b.optimum().denominator > 1
    # Shortened and punctured codes of the named ones are codes: the bound is at least their size.
    assert t.delsarte_lp_bound(22, 7, 2).bound >= 2048 and t.delsarte_lp_bound(15, 3, 2).bound >= 2 ** 11


def test_delsarte_errors_and_stops():
    for args, code, message in [
        ((97, 3, 2), "E-CODE-005", "the Delsarte programme is capped at length 96; got n = 97"),
        ((0, 1, 2), "E-CODE-001", None),
        ((5, 0, 2), "E-CODE-002", "the minimum distance must lie in 1..=5; got d = 0"),
        ((5, 3, 1), "E-CODE-008", None),
    ]:
        with pytest.raises(t.CodingError) as info:
            t.delsarte_lp_bound(*args)
        assert info.value.code == code and (message is None or message in str(info.value))
    with pytest.raises(TypeError):
        t.DelsarteBound()
    t.push_budget(max_steps=5)
    try:
        with pytest.raises(t.BudgetExceededError) as info:
            t.delsarte_lp_bound(40, 10, 2)
        assert info.value.code == "E-BUDGET-002"
    finally:
        t.pop_budget()
    # Past its size guard a Krawtchouk value is refused instead of exhausting memory.
    with pytest.raises(t.BudgetExceededError):
        t.krawtchouk(2 ** 40, 2 ** 40, 2 ** 41, 3)
    # 10^5 coefficients of about 2·10^6 bits each would need gigabytes.
    with pytest.raises(t.BudgetExceededError):
        t.krawtchouk_poly(10 ** 5, 10 ** 5, 3)
    # K_k(-1; 0, 2) = sum over k - j in {0, 1} of (-1)^j C(-1, j) = 2 for every k >= 1.
    assert krawtchouk_sum(5, -1, 0, 2) == 2
    assert t.krawtchouk(2 ** 40, 1, 3, 2) == 0 and t.krawtchouk(2 ** 63, -1, 0, 2) == 2


@pytest.mark.serial
def test_a_long_hamming_code_stops_at_the_wall_budget():
    # Ham(7, 4) has length 5461: the orthogonal complement of its 7 parity checks is a 5454×5461
    # kernel over GF(4), seconds of work to form and transpose, estimated before it is begun.
    assert_stops(lambda: LinearCode.hamming(t.FiniteField(2, 2), 7), 50)
