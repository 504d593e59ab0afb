"""Seeded families of gcds and resultants that ran for seconds unpolled or for minutes:

  binomials   (y^a ± 1)·C against (y^b ± 1)·C, C linear in x, a and b up to 10^8: the gcd is C
              times gcd(y^a ± 1, y^b ± 1), which Euclid's algorithm on the exponents gives in
              closed form (see binomial_gcd);
  long sparse G·(7x² − 2) against G·F, G dense of degree 15 with coefficients of 34 to 190 bits,
              F of degree 100 000 with 6 terms: the gcd is G, or G·(7x² − 2) where that divides F,
              decided exactly by reducing F modulo 7x² − 2 (x² ≡ 2/7);
  tall        G·A against G·(A + c) in three or four variables, G of 30 to 40 terms and A of 3 or
              4, some exponents of every variable from 2^16 to 2^24: A and A + c differ by a
              non-zero integer c, so their gcd is a constant and the primitive gcd is G's
              primitive part;
  resultant   Res_x(x^(10^9) + x^k + 1, (x − 0)(x − 1)···(x − (m − 1)) + y), m from 1 500 to 2 500,
              whose value is far too large to hold, and smaller ones of the same shape, judged at
              integer values of y by FLINT's univariate resultant.

Answers are judged by the closed forms, and by python-flint's gcd and resultant where it is
importable. Under a wall budget a call answers rightly or raises the budget's error, within
stop_bound(budget); those run in a child interpreter under a 4 GiB address space.
"""
import json
import random
import re
import subprocess
import sys

import pytest

import talvoro
from gcd_budget_cases import binomial_case, long_sparse_case, long_sparse_expected, tall_case
from budgets import answered_or_stopped, outcome_under
from stopwatch import Stopwatch
from test_budget import TIMED_CHILD_HEAD, needs_address_space_limit, stop_bound


def _primitive_up_to_sign(h, want_e, vs):
    """Whether the MultiPoly h has the primitive part of ±want_e."""
    return str(h.primitive_part()) in {str(talvoro.MultiPoly.from_symbolic(e, vs).primitive_part())
                                       for e in (want_e, -1 * want_e)}


_TERM = re.compile(r"(\d*)((?:[a-z](?:\^\d+)?)*)")


def _terms_of(mp, names):
    """{exponent tuple: coefficient} of a MultiPoly from its text, over `names`."""
    text = str(mp).replace(" - ", " + -").replace(" ", "")
    out = {}
    for term in text.split("+"):
        sign = -1 if term.startswith("-") else 1
        digits, powers = _TERM.fullmatch(term.lstrip("-")).groups()
        e = [0] * len(names)
        for name, k in re.findall(r"([a-z])(?:\^(\d+))?", powers):
            e[names.index(name)] += int(k or "1")
        out[tuple(e)] = sign * int(digits or "1")
    return out


# ---------------------------------------------------------------- answers, without a budget

def test_binomial_gcds_follow_euclid_on_the_exponents():
    rng = random.Random(7401)
    p = talvoro.ExprPool()
    for _ in range(40):
        f_e, g_e, want_e, vs, text = binomial_case(p, rng, 4.8, 8.0)
        f, g = talvoro.MultiPoly.from_symbolic(f_e, vs), talvoro.MultiPoly.from_symbolic(g_e, vs)
        want = talvoro.MultiPoly.from_symbolic(want_e, vs)
        sparse = talvoro.gcd_sparse(f, g, 64, 64)
        assert str(sparse) == str(sparse.primitive_part()), text
        assert _primitive_up_to_sign(sparse, want_e, vs), (text, str(sparse))
        full = f.gcd(g)
        assert _primitive_up_to_sign(full, want_e, vs), (text, str(full))
        # MultiPoly.gcd keeps the gcd of the integer contents, which is C's.
        assert full.integer_content() == want.integer_content(), (text, str(full))


@pytest.mark.serial
def test_binomial_multiples_are_answered_under_a_budget():
    # (y^a ± 1)·C against (y^b ± 1)·C with C free of y (or in y alone against binomials of any
    # constants): each operand is a polynomial in y times one free of y, so the gcd is the gcd of
    # the parts, settled by structure in milliseconds. Under 100 ms such a gcd, answered in
    # 0.04 s without a budget, was sent to the sparse route by FLINT's refused estimate and ran to
    # the limit.
    rng = random.Random(7405)
    p = talvoro.ExprPool()
    for _ in range(20):
        f_e, g_e, want_e, vs, text = binomial_case(p, rng, 4.9, 7.0)
        f, g = talvoro.MultiPoly.from_symbolic(f_e, vs), talvoro.MultiPoly.from_symbolic(g_e, vs)
        # Whether it answers within the budget is the machine's affair: a stop comes in time, and
        # an answer is the gcd.
        got = outcome_under(lambda: f.gcd(g), wall_ms=200)
        assert answered_or_stopped(got.outcome, got.busy, got.budget_ms), (text, got.outcome, got.busy)
        if got.answered:
            assert _primitive_up_to_sign(got.value, want_e, vs), (text, str(got.value))


def test_binomial_gcds_agree_with_flint():
    flint = pytest.importorskip("flint")
    rng = random.Random(7402)
    p = talvoro.ExprPool()
    for _ in range(25):
        f_e, g_e, _, vs, text = binomial_case(p, rng, 1.5, 3.5)
        names = [str(v) for v in vs]
        f, g = talvoro.MultiPoly.from_symbolic(f_e, vs), talvoro.MultiPoly.from_symbolic(g_e, vs)
        ctx = flint.fmpz_mpoly_ctx.get(tuple(names))
        theirs = ctx.from_dict(_terms_of(f, names)).gcd(ctx.from_dict(_terms_of(g, names)))
        mine = ctx.from_dict(_terms_of(f.gcd(g), names))
        assert mine in (theirs, -theirs), (text, str(mine), str(theirs))


def test_long_sparse_unipoly_gcds_are_exact():
    # G·(7x² − 2) against G·F ran past 30 s where G has coefficients of many bits: a candidate's
    # exact remainder over Q grows by the bits of lc(G) per degree of F.
    rng = random.Random(7403)
    p = talvoro.ExprPool()
    x = p.symbol("x")
    flint = None
    try:
        import flint
    except ImportError:
        pass
    for case in range(12):
        g, f = long_sparse_case(rng)
        if case % 4 == 0:
            # A common factor 7x² − 2 planted: F·(7x² − 2).
            planted = {}
            for k, c in f.items():
                planted[k + 2] = planted.get(k + 2, 0) + 7 * c
                planted[k] = planted.get(k, 0) - 2 * c
            f = {k: c for k, c in planted.items() if c}
        ge = p.add([p.integer(c) * x**k for k, c in enumerate(g)])
        fe = p.add([p.integer(c) * x**k for k, c in f.items()])
        a = talvoro.UniPoly.from_symbolic(ge * (7 * x**2 - 2), x)
        b = talvoro.UniPoly.from_symbolic(ge * fe, x)
        got = [int(c) for c in a.gcd(b).coefficients()]
        assert got == long_sparse_expected(g, f), case
        if flint is not None:
            dense = [0] * (max(f) + 1)
            for k, c in f.items():
                dense[k] = c
            theirs = (flint.fmpz_poly(g) * flint.fmpz_poly([-2, 0, 7])).gcd(flint.fmpz_poly(g) * flint.fmpz_poly(dense))
            assert flint.fmpz_poly(got) == theirs, case


def test_resultants_of_a_sparse_trinomial_and_a_shifted_product_agree_with_flint():
    flint = pytest.importorskip("flint")
    rng = random.Random(7404)
    p = talvoro.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    for _ in range(8):
        n, k, m = rng.randint(20, 120), rng.randint(1, 19), rng.randint(2, 6)
        a = x**n + x**k + 1
        b = p.mul([x - i for i in range(m)]) + y
        r = talvoro.resultant(a, b, x)
        for y0 in (-2, 1, 3):
            value = int(str(talvoro.poly_normal(talvoro.subs(r.value, {y: p.integer(y0)}), [])))
            fa = flint.fmpz_poly([1] + [0] * (k - 1) + [1] + [0] * (n - k - 1) + [1])
            fb = flint.fmpz_poly([1])
            for i in range(m):
                fb = fb * flint.fmpz_poly([-i, 1])
            fb = fb + y0
            assert value == fa.resultant(fb), (n, k, m, y0)


# A sparse operand of degree 10^4 to 5·10^4 against a dense one of degree 33 to 40, with
# coefficients of 40 to 100 bits, coprime or with a common cubic factor: the gcd modulo a prime
# is one division of the long operand and a remainder sequence of two short ones, milliseconds.
# Past 32 divisions the sequence was taken for a generic pair of the long length and the gcd
# refused under 50 ms on a half-gcd estimate of that length (0.125 s at 5·10^4), although it
# answers in 2 to 12 ms. A stop is accepted only once the whole budget has passed.
@pytest.mark.serial
def test_a_sparse_operand_against_a_short_one_is_not_refused_on_an_estimate():
    flint = pytest.importorskip("flint")
    rng = random.Random(7406)
    p = talvoro.ExprPool()
    x = p.symbol("x")
    for case in range(12):
        degree, bits = rng.choice([10000, 30000, 50000]), rng.choice([40, 100])
        f = {0: rng.randint(1, 2**bits), degree: rng.randint(1, 2**bits)}
        for e in rng.sample(range(1, degree), rng.randint(2, 6)):
            f[e] = rng.randint(-(2**bits), 2**bits) or 1
        short = rng.randint(33, 40)
        g = {i: rng.randint(-(2**bits), 2**bits) for i in range(short)}
        g[short] = rng.randint(1, 2**bits)
        ff = flint.fmpz_poly([f.get(k, 0) for k in range(degree + 1)])
        fg = flint.fmpz_poly([g.get(k, 0) for k in range(short + 1)])
        if case % 2:
            c = flint.fmpz_poly([rng.randint(-9, 9) for _ in range(3)] + [1])
            ff, fg = ff * c, fg * c
        to_expr = lambda q: p.add([p.integer(int(q[k])) * x**k for k in range(q.degree() + 1) if q[k] != 0])
        a, b = talvoro.UniPoly.from_symbolic(to_expr(ff), x), talvoro.UniPoly.from_symbolic(to_expr(fg), x)
        got = outcome_under(lambda: a.gcd(b), wall_ms=50)
        assert answered_or_stopped(got.outcome, got.busy, got.budget_ms), (case, got.outcome, got.busy)
        if got.answered:
            assert flint.fmpz_poly([int(c) for c in got.value.coefficients()]) == ff.gcd(fg), case


# G·A against G·(A + c): gcd(A, A + c) divides the constant c, so the primitive gcd is ±pp(G).
# Each G has a degree in y or z in the millions, far past the degree bound 64 that gcd_sparse is
# given, so no image fits the caller's bounds; these ended with SparseGcdError E-INTERP-011
# although the route without those bounds finds G in milliseconds. The last three pairs, of low
# degree, go by the modular route, whose images fail under a degree bound below the gcd's degree
# in y or z, or a term bound below its terms.
def _beyond_the_bounds(x, y, z):
    return [
        (-753 * y**5148830 * z**7 + 5 * y**3453907 - 71 * x**5 * z**2 + 2 * y**3451814 * z**8,
         -720250 * x**825535 * y**8685358 * z**5 + 28599 * x**5 * y**2 - 288 * z**9, 3, 40, 64),
        (-4 * z**3 - 10 * y**5 * z**7 - 906786 * y**2006851 + 4 * x**6 * y**9 * z**4 - 37824 * x**4 * y**6,
         638 * y**2 * z**295910 - 58 * y**147391 - 8 * x**9 * y**4, -2, 40, 64),
        (373903 * y**3 * z**9 - 964313 * x**4 * y**5 * z**2 - z**394646 + 210 * x**3 * y**130372 * z**3325952,
         -3 * x**2 * y**8 * z**9 + 8 * x**7 * y**2 + 374155 * z**567957, 1, 40, 64),
        ((x + y**5 + z) * (x + 2), x - 1, 2, 4, 1),
        (x * y**7 + 3 * z**3 * y + 2, x**2 + y + z, 1, 1, 3),
        ((x + y**3 - z**4) * (x - 2 * y + 1), x**2 + y * z + 1, 3, 40, 2),
    ]


def test_gcd_sparse_answers_past_the_callers_bounds():
    p = talvoro.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    vs = [x, y, z]
    for g_e, a_e, c, term_bound, degree_bound in _beyond_the_bounds(x, y, z):
        f = talvoro.MultiPoly.from_symbolic(g_e * a_e, vs)
        g = talvoro.MultiPoly.from_symbolic(g_e * (a_e + c), vs)
        h = talvoro.gcd_sparse(f, g, term_bound, degree_bound)
        assert _primitive_up_to_sign(h, g_e, vs), (str(g_e), str(h))
        assert str(h) == str(h.primitive_part())


# (n, m): (x^n + 1)·(z + 2)·C against (x^(m·n) − 1)·(z + 9)·C with C = 6x²y + x + 2. x^n + 1
# divides x^(m·n) − 1 for m even (its roots are roots of unity of order dividing 2n, not n) and
# shares nothing with it for m odd (x^n = −1 against x^(m·n) = 1), and z + 2, z + 9 are coprime:
# the gcd is (x^n + 1)·C, or C. FLINT's gcd of the tall ones runs its dense images for 36–42 ms
# in one call (n = 8192, m = 8); the sparse route, which polls, takes 5 ms.
_BINOMIAL_TIMES_SMALL_FACTORS = [(8192, 2), (8192, 8), (40000, 2), (2**16, 8), (2**17, 3), (10**5, 2)]


@pytest.mark.parametrize("budget", [None, 5000])
def test_binomials_times_small_factors_in_several_variables_share_their_binomial(budget):
    p = talvoro.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    vs = [x, y, z]
    c = 6 * x**2 * y + x + 2
    for n, m in _BINOMIAL_TIMES_SMALL_FACTORS:
        f = talvoro.MultiPoly.from_symbolic((x**n + 1) * (z + 2) * c, vs)
        g = talvoro.MultiPoly.from_symbolic((x**(m * n) - 1) * (z + 9) * c, vs)
        want = (x**n + 1) * c if m % 2 == 0 else c
        if budget:
            talvoro.push_budget(wall_ms=budget)
        try:
            got = [f.gcd(g), g.gcd(f), talvoro.gcd_sparse(f, g, 64, 64)]
        finally:
            if budget:
                talvoro.pop_budget()
        for h in got:
            assert _primitive_up_to_sign(h, want, vs), (n, m, str(h)[:80])
            assert h.integer_content() == "1"


def _binomial_content_pair(p, rng, x, y, z):
    """(x^n ± 1)·x^s·a·c against (x^(m·n) ± 1)·b·c for random small a, b (in y and z) and c (in x and
    y, with one term x^j·y^e alone at the top degree in y), n from 1 024 to 10 000: a coefficient of
    each operand in y and z is the binomial times a monomial."""
    n = rng.choice([1024, 2048, 3000, 4096, 8192, 10000])
    m = rng.randint(1, 8)

    def small(v, w):
        return p.add([p.integer(rng.randint(-5, 5) or 1) * v ** i * w ** rng.randint(0, 1)
                      for i in range(rng.randint(1, 2))] + [v ** rng.randint(1, 2)])

    e = rng.randint(1, 2)
    c = p.add([p.integer(rng.randint(-9, 9) or 1) * x ** rng.randint(0, 3) * y ** rng.randint(0, e - 1)
               for _ in range(rng.randint(1, 3))] + [p.integer(rng.randint(1, 9)) * x ** rng.randint(0, 3) * y**e])
    f = (x**n + rng.choice([1, -1])) * x ** rng.randint(0, 2) * small(z, y) * c
    g = (x ** (m * n) + rng.choice([1, -1])) * small(z, y) * c
    return f, g, f"n={n} m={m} c={c}"


def test_gcds_through_binomial_contents_agree_with_flint():
    # Under a wall budget the contents in Z[x] of such operands are taken by Euclid's steps by
    # binomials, polled, and the gcd is that of the contents times that of the primitive parts:
    # the same gcd as FLINT's one call, which divides both operands with coprime cofactors.
    flint = pytest.importorskip("flint")
    rng = random.Random(8133)
    p = talvoro.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    vs, names = [x, y, z], ["x", "y", "z"]
    ctx = flint.fmpz_mpoly_ctx.get(tuple(names))
    for _ in range(12):
        f_e, g_e, text = _binomial_content_pair(p, rng, x, y, z)
        f, g = talvoro.MultiPoly.from_symbolic(f_e, vs), talvoro.MultiPoly.from_symbolic(g_e, vs)
        plain = f.gcd(g)
        talvoro.push_budget(wall_ms=60000)
        try:
            budgeted = f.gcd(g)
        finally:
            talvoro.pop_budget()
        ff, fg = ctx.from_dict(_terms_of(f, names)), ctx.from_dict(_terms_of(g, names))
        theirs = ff.gcd(fg)
        mine = ctx.from_dict(_terms_of(budgeted, names))
        assert mine in (theirs, -theirs), (text, str(mine)[:80], str(theirs)[:80])
        assert str(budgeted) == str(plain), text
        a, b = ff / mine, fg / mine
        assert a * mine == ff and b * mine == fg
        assert a.gcd(b) == 1, text


def _dense_gcd_pair(p, rng, x, y, z):
    """G·A against G·B, all dense in two or three variables with random coefficients of 4 to 200
    bits, integer contents and leading coefficients of either sign; B = A + c in some cases, so
    that the primitive gcd is G's primitive part, and G = 1 in others."""
    vs = [x, y] if rng.random() < 0.6 else [x, y, z]

    def dense(degree, bits):
        terms = []
        for i in range(degree + 1):
            for j in range(degree + 1 - i):
                if rng.random() < 0.6:
                    w = z ** rng.randint(0, 2) if len(vs) == 3 else p.integer(1)
                    terms.append(p.integer(rng.randint(-(2**bits), 2**bits)) * x**i * y**j * w)
        return p.add(terms + [p.integer(rng.choice([1, -1, 3, -12])) * x**degree])

    bits = rng.choice([4, 30, 90, 200])
    d = rng.choice([8, 14, 20]) if len(vs) == 2 else rng.choice([5, 8])
    g = dense(rng.randint(d // 2, d), bits) if rng.random() < 0.85 else p.integer(1)
    a = dense(d, bits)
    b = a + rng.randint(1, 50) if rng.random() < 0.3 else dense(d, bits)
    ca, cb = rng.choice([1, 1, 6, -10]), rng.choice([1, 4, 15])
    return ca * g * a, cb * g * b, f"d={d} bits={bits} vars={len(vs)}", vs


def test_dense_gcds_under_a_budget_agree_with_flint():
    # Under a wall budget a dense gcd in several variables that FLINT would take milliseconds over
    # is taken one prime at a time and proved by a bound on the lifted cofactors: the same gcd as
    # FLINT's one call, dividing both operands with coprime cofactors.
    flint = pytest.importorskip("flint")
    rng = random.Random(9241)
    p = talvoro.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    for _ in range(24):
        f_e, g_e, text, vs = _dense_gcd_pair(p, rng, x, y, z)
        names = [str(v) for v in vs]
        ctx = flint.fmpz_mpoly_ctx.get(tuple(names))
        f, g = talvoro.MultiPoly.from_symbolic(f_e, vs), talvoro.MultiPoly.from_symbolic(g_e, vs)
        plain = f.gcd(g)
        talvoro.push_budget(wall_ms=60000)
        try:
            budgeted = f.gcd(g)
        finally:
            talvoro.pop_budget()
        assert str(budgeted) == str(plain), text
        ff, fg = ctx.from_dict(_terms_of(f, names)), ctx.from_dict(_terms_of(g, names))
        mine = ctx.from_dict(_terms_of(budgeted, names))
        theirs = ff.gcd(fg)
        assert mine in (theirs, -theirs), (text, str(mine)[:80], str(theirs)[:80])
        a, b = ff / mine, fg / mine
        assert a * mine == ff and b * mine == fg, text
        assert a.gcd(b) == 1, text


def _prime_after(n):
    import flint
    n += 1
    while not flint.fmpz(n).is_prime():
        n += 1
    return n


def test_dense_gcds_drop_the_images_of_unlucky_primes():
    # The primes are taken upwards from 2^62. A cofactor pair x + y + c, x + y + c + q is the same
    # modulo q, so when q is the first prime its image of the gcd has an extra factor and is
    # replaced by the next prime's, and when q is the second its image is dropped.
    flint = pytest.importorskip("flint")
    first = _prime_after(2**62)
    second = _prime_after(first)
    rng = random.Random(5150)
    p = talvoro.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    vs, names = [x, y], ["x", "y"]
    ctx = flint.fmpz_mpoly_ctx.get(tuple(names))
    for q in (first, second):
        g_e = p.add([p.integer(rng.randint(-99, 99)) * x**i * y**j for i in range(21) for j in range(21 - i)]
                    + [x**20])
        c = rng.randint(1, 9)
        f_e, h_e = g_e * (x + y + c), g_e * (x + y + (c + q))
        f, h = talvoro.MultiPoly.from_symbolic(f_e, vs), talvoro.MultiPoly.from_symbolic(h_e, vs)
        talvoro.push_budget(wall_ms=60000)
        try:
            budgeted = f.gcd(h)
        finally:
            talvoro.pop_budget()
        want = ctx.from_dict(_terms_of(talvoro.MultiPoly.from_symbolic(g_e, vs), names))
        mine = ctx.from_dict(_terms_of(budgeted, names))
        assert mine in (want, -want), (q, str(mine)[:80])


@pytest.mark.serial
def test_tall_gcd_images_stop_within_their_budget():
    # The 48th tall pair of seed 11: its Kronecker images took discrete logarithms modulo primes
    # p where p − 1 had a prime factor of millions (up to 2^26 was allowed; FLINT's logarithm
    # costs about factor/17 products, milliseconds), all of a coefficient's without a
    # checkpoint: gcd_sparse stopped after 0.35–0.5 s under 50 to 200 ms.
    rng = random.Random(11)
    p = talvoro.ExprPool()
    for _ in range(48):
        f, g, want = tall_case(talvoro, p, rng)
    for ms in (50, 100, 200):
        for name, call in (("gcd_sparse", lambda: talvoro.gcd_sparse(f, g, 40, 64)), ("gcd", lambda: f.gcd(g))):
            watch = Stopwatch()
            talvoro.push_budget(wall_ms=ms)
            try:
                h = call()
            except talvoro.BudgetExceededError as err:
                assert err.code == "E-BUDGET-001", (name, ms, str(err))
            else:
                assert str(h.primitive_part()) in want, (name, ms)
            finally:
                talvoro.pop_budget()
            assert watch.busy() < stop_bound(ms), (name, ms, watch.busy())


# ---------------------------------------------------------------- under wall budgets, in a child

_BUDGET_CHILD = TIMED_CHILD_HEAD + r"""
import json, os, random
from gcd_budget_cases import binomial_case, long_sparse_case, long_sparse_expected, tall_case
t = talvoro
family, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
budgets = [int(b) for b in sys.argv[4].split(",")]
rng = random.Random(seed)
p = t.ExprPool()
x, y = p.symbol("x"), p.symbol("y")

def report(case, ms, call, judge):
    got = {}
    def run():
        got["value"] = call()
    outcome, wall, busy = outcome_of(run, wall_ms=ms)
    right = judge(got["value"]) if outcome == "answered" else None
    print(json.dumps({"case": case, "ms": ms, "outcome": outcome, "busy": busy, "right": right}), flush=True)

for case in range(count):
    if family == "binomial":
        f_e, g_e, want_e, vs, text = binomial_case(p, rng, 4.8, 8.0)
        f, g = t.MultiPoly.from_symbolic(f_e, vs), t.MultiPoly.from_symbolic(g_e, vs)
        want = str(t.MultiPoly.from_symbolic(want_e, vs).primitive_part())
        minus = str(t.MultiPoly.from_symbolic(-1 * want_e, vs).primitive_part())
        judge = lambda h: str(h.primitive_part()) in (want, minus)
        for ms in budgets:
            report(case, ms, lambda: t.gcd_sparse(f, g, 64, 64), judge)
            report(case, ms, lambda: f.gcd(g), judge)
    elif family == "long_sparse":
        gs, fs = long_sparse_case(rng)
        ge = p.add([p.integer(c) * x**k for k, c in enumerate(gs)])
        fe = p.add([p.integer(c) * x**k for k, c in fs.items()])
        a, b = t.UniPoly.from_symbolic(ge * (7 * x**2 - 2), x), t.UniPoly.from_symbolic(ge * fe, x)
        want = long_sparse_expected(gs, fs)
        for ms in budgets:
            report(case, ms, lambda: a.gcd(b), lambda h: [int(c) for c in h.coefficients()] == want)
    elif family == "tall":
        f, g, want = tall_case(t, p, rng)
        judge = lambda h: str(h.primitive_part()) in want
        for ms in budgets:
            report(case, ms, lambda: t.gcd_sparse(f, g, 40, 64), judge)
            report(case, ms, lambda: f.gcd(g), judge)
    elif family == "dense":
        # G·A against G·(A + c), dense in x and y: the gcd's primitive part is G's.
        def dense(d, bits):
            return p.add([p.integer(rng.randint(-(2**bits), 2**bits)) * x**i * y**j
                          for i in range(d + 1) for j in range(d + 1 - i) if rng.random() < 0.7] + [x**d])
        d, bits = rng.choice([20, 30, 40]), rng.choice([30, 100, 200])
        g_e, a_e = dense(d, bits), dense(d, bits)
        f = t.MultiPoly.from_symbolic(g_e * a_e, [x, y])
        g = t.MultiPoly.from_symbolic(g_e * (a_e + rng.randint(1, 99)), [x, y])
        want = {str(t.MultiPoly.from_symbolic(e, [x, y]).primitive_part()) for e in (g_e, -1 * g_e)}
        for ms in budgets:
            report(case, ms, lambda: f.gcd(g), lambda h: str(h.primitive_part()) in want)
    elif family == "long_binomial":
        # x^(2^24) − 1 against x^(k·2^23) − 1, k odd: the gcd x^(2^23) − 1 is 2^23 + 1 coefficients
        # long, made zero in polled pieces (one pass of the allocator's zeroing was 79 ms where it
        # reused a large free block of the heap).
        # The heap is first left with a free block of 100 MB of random bytes below a live one, as
        # earlier calls can leave it, so that the result's block comes from memory that held
        # other data.
        k = rng.choice([3, 5, 7])
        a, b = t.UniPoly.from_symbolic(x**(2**24) - 1, x), t.UniPoly.from_symbolic(x**(k * 2**23) - 1, x)
        junk = [os.urandom(1000) for _ in range(100000)]
        fence = os.urandom(1000)
        del junk

        def binomial_judge(h):
            c = h.coefficients()
            return len(c) == 2**23 + 1 and c[0] == -1 and c[-1] == 1 and c.count(0) == 2**23 - 1

        for ms in budgets:
            report(case, ms, lambda: a.gcd(b), binomial_judge)
    elif family == "resultant":
        m, k = rng.randint(1500, 2500), rng.randint(2, 60)
        a = x**(10**9) + x**k + 1
        b = p.mul([x - i for i in range(m)]) + y
        for ms in budgets:
            report(case, ms, lambda: t.resultant(a, b, x), lambda r: False)
"""


def _budgeted(family, seed, count, budgets, timeout=300):
    """The records the child prints, one a call; the child must exit cleanly (an abort ends it
    by a signal)."""
    child = subprocess.run([sys.executable, "-c", _BUDGET_CHILD, family, str(seed), str(count),
                            ",".join(map(str, budgets))], capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr
    return [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]


@pytest.mark.serial
@needs_address_space_limit
@pytest.mark.parametrize("family, seed, count, budgets", [
    # (y^59506076 + 1)·(2x + 8) against (y^10629754 − 1)·(2x + 8) wrote its contents densely for
    # 0.7 s before an estimate refused the gcd; now Euclid's steps on the binomials answer.
    ("binomial", 7411, 12, [100, 200]),
    # A candidate's remainder over Q ran for minutes; each prime's quotient is polled now.
    ("long_sparse", 7412, 6, [50, 200]),
    # Images whose short operand has millions of coefficients: writing it and its inverse series
    # ran 0.3–1.3 s unpolled (the first case's took 0.67–1.04 s under 50 to 200 ms).
    ("tall", 3003, 8, [50, 100, 200]),
    # The product of 1 500 to 2 500 linear factors was expanded without a checkpoint, 0.3–0.7 s
    # under 100 ms, and its stop reported as "not a polynomial".
    ("resultant", 7414, 3, [50, 100, 200]),
    # Dense gcds in two variables were FLINT's one call, 10 to 60 ms with no checkpoint; now one
    # prime's gcd at a time.
    ("dense", 7415, 6, [20, 50, 100]),
    ("long_binomial", 7416, 3, [5, 50, 200, 1000]),
])
def test_budgeted_families_answer_rightly_or_stop_in_time(family, seed, count, budgets):
    records = _budgeted(family, seed, count, budgets)
    assert records
    for r in records:
        assert r["outcome"] == "answered" or r["outcome"].startswith("E-BUDGET-"), (family, r)
        assert r["outcome"] != "answered" or r["right"], (family, r)
        assert r["busy"] < stop_bound(r["ms"]), (family, r)
