"""Sums, products, WZ pairs, recurrences (rsolve, solve_linear_recurrence_homogeneous),
Zeilberger certificates with their boundary verdicts, modular evaluation of recurrences and
binomials, and recurrence asymptotics.

Results are checked by mathematics with an evaluator of this file that knows nothing of the
engines: antidifferences by T(k+1) - T(k) = t(k), definite sums and products against brute force,
certificates by their telescoping identity at integer points and the sum recurrence against
brute-force sums, recurrence solutions by substitution, residues against exact integers, and
growth laws against mpmath.
"""

import math
import random
import sys
from fractions import Fraction

import mpmath
import pytest

import talvoro
from talvoro import experimental
import composed_families
import sum_class_mix_family
import sum_gamma_family
import sum_geometric_class_family
import sum_hyper_family
import sum_param_family
import shifted_pole_family
import singular_point_family
import undefined_constant_family
from mp_eval import mp_value
import sum_pole_param_family
import sum_ranges
from sum_ranges import condition_holds
from stopwatch import CHILD_PATH
import budgets
from test_budget import child_output, needs_address_space_limit

mpmath.mp.dps = 60


@pytest.fixture(autouse=True)
def sm_precision():
    """60 digits for every test here: other test modules set mpmath's global precision lower
    when they are imported into the same worker."""
    with mpmath.workdps(60):
        yield


# --- An independent evaluator ------------------------------------------------------------------


def sm_gamma(x):
    """Γ(x) exactly at positive integers, by mpmath elsewhere; ZeroDivisionError at a pole."""
    if isinstance(x, Fraction) and x.denominator == 1:
        if x <= 0:
            raise ZeroDivisionError("gamma pole")
        return Fraction(math.factorial(int(x) - 1))
    return mpmath.gamma(mpmath.mpf(x.numerator) / x.denominator if isinstance(x, Fraction) else x)


def sm_binom(a, b):
    a, b = int(a), int(b)
    if a >= 0:
        return Fraction(math.comb(a, b)) if 0 <= b <= a else Fraction(0)
    raise ZeroDivisionError("binomial with a negative top")


def sm_eval(e, env):
    """The value of an expression under env (symbol name -> Fraction): a Fraction while exact,
    else an mpmath number."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return Fraction(int(node[1]))
    if tag == "rational":
        return Fraction(int(node[1]), int(node[2]))
    if tag == "symbol":
        if node[1] == "pi":
            return mpmath.pi
        return env[node[1]]
    if tag == "add":
        out = Fraction(0)
        for c in node[1]:
            out = out + sm_eval(c, env)
        return out
    if tag == "mul":
        out = Fraction(1)
        for c in node[1]:
            out = out * sm_eval(c, env)
        return out
    if tag == "pow":
        base, ex = sm_eval(node[1], env), sm_eval(node[2], env)
        if isinstance(ex, Fraction) and ex.denominator == 1 and isinstance(base, Fraction):
            if base == 0 and ex < 0:
                raise ZeroDivisionError("0 to a negative power")
            return base ** int(ex)
        return mpmath.power(sm_mp(base), sm_mp(ex))
    if tag == "func":
        args = [sm_eval(a, env) for a in node[2]]
        name = node[1]
        if name == "gamma":
            return sm_gamma(args[0])
        if name == "sqrt":
            return mpmath.sqrt(sm_mp(args[0]))
        if name == "binomial":
            return sm_binom(args[0], args[1])
        if name == "factorial":
            return sm_gamma(args[0] + 1)
    raise AssertionError(f"unexpected node {node!r}")


def sm_mp(v):
    return mpmath.mpf(v.numerator) / v.denominator if isinstance(v, Fraction) else v


def sm_close(a, b, tol=mpmath.mpf(10) ** -40):
    if isinstance(a, Fraction) and isinstance(b, Fraction):
        return a == b
    a, b = sm_mp(a), sm_mp(b)
    return abs(a - b) <= tol * max(1, abs(a), abs(b))


@pytest.fixture
def sp():
    pool = talvoro.ExprPool()
    return pool, pool.symbol("k"), pool.symbol("n"), pool.symbol("x")


def sm_code(excinfo):
    return excinfo.value.code


# --- Indefinite sums ------------------------------------------------------------------------------


def sm_terms(pool, k):
    g = talvoro.gamma
    return [
        k,
        k**2,
        k**3 + 2 * k,
        pool.integer(2) ** k,
        k * pool.integer(2) ** k,
        pool.rational(1, 3) ** k * (k + 1),
        (k * (k + 1)) ** -1,
        k * g(k + 1),
        g(k + 1) * pool.integer(3) ** k * (3 * k + 2),
        (k + 1) ** -1 * (k + 2) ** -1 * (k + 3) ** -1,
    ]


def test_antidifferences_telescope_at_many_integers(sp):
    pool, k, _, _ = sp
    for t in sm_terms(pool, k):
        r = talvoro.sum_indefinite(t, k)
        big_t = r.value
        assert [s["rule"] for s in r.steps] == ["gosper_indefinite"]
        for kv in range(1, 16):
            lhs = sm_eval(big_t, {"k": Fraction(kv + 1)}) - sm_eval(big_t, {"k": Fraction(kv)})
            assert sm_close(lhs, sm_eval(t, {"k": Fraction(kv)})), (t, kv)


@pytest.mark.parametrize(
    "make, code, text",
    [
        (lambda p, k: k**-1, "E-SUM-002", "sum: term is not Gosper-summable"),
        (lambda p, k: talvoro.gamma(k + 1), "E-SUM-002", "sum: term is not Gosper-summable"),
        (lambda p, k: talvoro.sin(k) * p.integer(2) ** k, "E-SUM-001", "unsupported hypergeometric factor `sin`"),
        (lambda p, k: talvoro.gamma(-k), "E-SUM-002", "sum: term is not Gosper-summable"),
        (lambda p, k: talvoro.gamma(k / 2), "E-SUM-001", "gamma slope must be an integer"),
        (lambda p, k: talvoro.gamma(k**2), "E-SUM-001", "gamma argument must be linear in k"),
        (lambda p, k: p.integer(2) ** (k**2), "E-SUM-001", "geometric exponent must be affine in k"),
        (lambda p, k: p.integer(0) ** k, "E-SUM-001", "geometric term with zero base"),
        (lambda p, k: k ** p.integer(2**40), "E-SUM-001", "exponent too large"),
        (lambda p, k: k ** p.rational(1, 2), "E-SUM-001", "non-integer exponent"),
    ],
)
def test_refused_indefinite_sums(sp, make, code, text):
    pool, k, _, _ = sp
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_indefinite(make(pool, k), k)
    assert info.value.code == code
    assert text in str(info.value)
    assert info.value.remediation.startswith("supported indefinite sums are hypergeometric terms")


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_rational_differences_of_high_degree_telescope(sp, seed):
    # t = F(k + 1) − F(k) for F = P(k)/(k (k + 1) … (k + m − 1)) with P of degree up to 300: the
    # polynomial equation of such a term has equal leading terms on both sides, and its degree
    # bound is the degree of P. t + c/(k + j) (c ≠ 0) has a harmonic part, so no rational
    # antidifference: refused as not Gosper-summable.
    pool, k, _, _ = sp
    rng = random.Random(seed)
    for deg in (3, 40, 300):
        m = rng.randint(1, 8)
        big_p = pool.add([pool.integer(rng.randint(-9, 9)) * k**i for i in range(deg)] + [k**deg])
        f = big_p / pool.mul([k + pool.integer(i) for i in range(m)])
        t = talvoro.cancel(talvoro.subs(f, {k: k + pool.integer(1)}) - f)
        big_t = talvoro.sum_indefinite(t, k).value
        for kv in (1, 2, 7, 19):
            lhs = sm_eval(big_t, {"k": Fraction(kv + 1)}) - sm_eval(big_t, {"k": Fraction(kv)})
            assert lhs == sm_eval(t, {"k": Fraction(kv)}), (seed, deg, kv)
        harmonic = talvoro.cancel(t + pool.integer(rng.randint(1, 5)) / (k + pool.integer(rng.randint(0, m + 3))))
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_indefinite(harmonic, k)
        assert info.value.code == "E-SUM-002", (seed, deg)


# --- Definite sums --------------------------------------------------------------------------------


def test_definite_sums_against_brute_force(sp):
    pool, k, n, _ = sp
    g = talvoro.gamma
    cases = [
        (k**2, 1),
        (k**3 - k, 0),
        (pool.integer(2) ** k, 0),
        (pool.rational(2, 3) ** k * k, 1),
        ((k * (k + 1)) ** -1, 1),
        (k * g(k + 1), 0),
        (g(k + 1) ** 2 * g(2 * k + 2) ** -1 * pool.integer(4) ** k, 0),
    ]
    for t, lo in cases:
        value = talvoro.sum_definite(t, k, pool.integer(lo), n).value
        for nv in range(lo, lo + 21):
            brute = sum((sm_eval(t, {"k": Fraction(j)}) for j in range(lo, nv + 1)), Fraction(0))
            assert sm_close(sm_eval(value, {"n": Fraction(nv)}), brute), (t, nv)


def sm_random_polynomial(pool, k, rng, degree):
    """A dense polynomial in k with random rational coefficients, and its coefficients."""
    coeffs = [Fraction(rng.randint(-9, 9), rng.choice([1, 1, 2, 3, 7])) for _ in range(degree + 1)]
    terms = [pool.rational(c.numerator, c.denominator) * k**j for j, c in enumerate(coeffs) if c]
    return (pool.add(terms) if terms else pool.integer(0)), coeffs


def sm_poly_value(coeffs, kv):
    return sum((c * Fraction(kv) ** j for j, c in enumerate(coeffs)), Fraction(0))


def test_polynomial_terms_are_summed_by_their_antidifference(sp):
    """Dense polynomials with rational coefficients (which the term-ratio walk does not read) and
    factors free of k: T(k+1) - T(k) = t(k) exactly, T(0) = 0, and definite sums equal the
    partial sums at sample bounds."""
    pool, k, n, x = sp
    rng = random.Random(60)
    for degree in (0, 1, 2, 5, 17, 40, 90):
        t, coeffs = sm_random_polynomial(pool, k, rng, degree)
        big_t = talvoro.sum_indefinite(t, k).value
        assert sm_eval(big_t, {"k": Fraction(0)}) == 0
        for kv in (-7, -1, 0, 3, 11, 250):
            assert sm_eval(big_t, {"k": Fraction(kv + 1)}) - sm_eval(big_t, {"k": Fraction(kv)}) == sm_poly_value(
                coeffs, kv), (degree, kv)
        lo = rng.randint(-5, 5)
        value = talvoro.sum_definite(t, k, pool.integer(lo), n).value
        for nv in (lo - 1, lo, lo + 4, lo + 31):
            expected = sum((sm_poly_value(coeffs, j) for j in range(lo, nv + 1)), Fraction(0))
            assert sm_eval(value, {"n": Fraction(nv)}) == expected, (degree, lo, nv)
    # A factor free of k is carried along, whatever it is.
    for c, cv in ((x, Fraction(5, 3)), (pool.integer(2) ** pool.rational(1, 2), mpmath.sqrt(2))):
        value = talvoro.sum_definite(c * (k**2 + 1), k, pool.integer(1), n).value
        assert sm_close(sm_eval(value, {"n": Fraction(6), "x": Fraction(5, 3)}), cv * 97)


def test_a_polynomial_of_degree_2000_is_summed_exactly(sp):
    pool, k, n, _ = sp
    coeffs = [Fraction((j * 7919) % 1000 + 1) for j in range(2001)]
    t = pool.add([pool.integer(int(c)) * k**j for j, c in enumerate(coeffs)])
    value = talvoro.sum_definite(t, k, pool.integer(1), n).value
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)  # the coefficients have thousands of digits
    try:
        for nv in (0, 1, 3):
            expected = sum((sm_poly_value(coeffs, j) for j in range(1, nv + 1)), Fraction(0))
            assert sm_eval(value, {"n": Fraction(nv)}) == expected
    finally:
        sys.set_int_max_str_digits(limit)


def test_geometric_times_dense_polynomials_telescope(sp):
    """c^k·p(k) for dense p up to degree 800: the ratio's gcds find p(k + 1) against p(k)
    coprime and the shifted gcd of the normal form equal to p(k + 1) itself; the Taylor shifts of
    the larger degrees go modulo primes. T(k + 1) − T(k) = t(k) exactly at sample integers."""
    pool, k, _, _ = sp
    rng = random.Random(91)
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)  # the coefficients of T have thousands of digits
    try:
        for degree, base in ((3, pool.integer(2)), (60, pool.rational(1, 3)), (400, pool.integer(-3)),
                             (800, pool.integer(2))):
            coeffs = [Fraction(rng.randint(-16, 16) or 1) for _ in range(degree + 1)]
            poly = pool.add([pool.integer(int(c)) * k**j for j, c in enumerate(coeffs)])
            t = base**k * poly
            big_t = talvoro.sum_indefinite(t, k).value
            for kv in (0, 1, 5, 37):
                lhs = sm_eval(big_t, {"k": Fraction(kv + 1)}) - sm_eval(big_t, {"k": Fraction(kv)})
                assert lhs == sm_eval(t, {"k": Fraction(kv)}), (degree, kv)
    finally:
        sys.set_int_max_str_digits(limit)


def test_a_dense_sum_is_formed_within_a_small_byte_budget(sp, clean_budget_state):
    # The Faulhaber product is formed modulo word primes: its memory is about that of the result,
    # so a byte limit of 40 MB gives the same exact sum of degree 1000 (degree 8000 under 4 GiB
    # aborted the interpreter once).
    pool, k, n, _ = sp
    coeffs = [Fraction((j * 7919) % 1000 + 1) for j in range(1001)]
    t = pool.add([pool.integer(int(c)) * k**j for j, c in enumerate(coeffs)])
    whole = talvoro.sum_definite(t, k, pool.integer(0), n).value
    talvoro.push_budget(max_bytes=40 << 20)
    try:
        blocked = talvoro.sum_definite(t, k, pool.integer(0), n).value
    finally:
        talvoro.pop_budget()
    assert blocked == whole
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        for nv in (0, 1, 4):
            expected = sum((sm_poly_value(coeffs, j) for j in range(0, nv + 1)), Fraction(0))
            assert sm_eval(blocked, {"n": Fraction(nv)}) == expected
    finally:
        sys.set_int_max_str_digits(limit)


# Sums whose antidifference would be of an enormous size stop at their wall budget: a dense
# polynomial of degree 8000, a large power of a quadratic, and terms that go through Gosper's
# algorithm with a ratio of high degree. The child prints the code and the seconds of each.
_SM_WALL_BUDGET_CHILD = CHILD_PATH + """
import resource, talvoro
import budgets
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

def case(i):
    p = talvoro.ExprPool()
    k, n = p.symbol("k"), p.symbol("n")
    two = p.integer(2)
    ms, term = [
        (100, lambda: p.add([p.integer((j * 7919) % 1000 + 1) * k**j for j in range(8001)])),
        (1000, lambda: (k**2 + 1) ** 3000),
        (100, lambda: (k**2 + 3 * k + 1) ** 4000 * (k + 5) ** 3000),
        (100, lambda: two**k * (k**2 + 1) ** 3000),
        (100, lambda: two**k * (k**2 + k + 1) ** 20000),
        (100, lambda: (k**2 + 1) ** 3000 / (k + 1)),
        (100, lambda: two**k * p.add([p.integer(j % 7 + 1) * k**j for j in range(2000)])),
    ][i]
    term = term()
    return ms, lambda: talvoro.sum_definite(term, k, p.integer(1), n)

for i in range(7):
    ms, call = case(i)
    got = budgets.stop_within_budget(call, ms, remake=lambda i=i: case(i)[1])
    print(got.outcome, got.budget_ms, got.busy)
"""


@pytest.mark.serial
@needs_address_space_limit
def test_huge_sums_stop_at_their_wall_budget():
    words = child_output(_SM_WALL_BUDGET_CHILD, 300)
    assert len(words) == 21, words
    for code, ms, elapsed in zip(words[0::3], words[1::3], words[2::3]):
        assert code.startswith("E-BUDGET-00"), words
        assert float(elapsed) < budgets.stop_bound(float(ms)), words


# Polynomial terms of degree 10^8 to 10^9, between a symbolic or a literal upper bound, beside
# other parts or with a parameter: their Faulhaber sums have 10^8 coefficients and more of
# billions of bits, a size known before anything is formed, so each call stops at once (the size
# of the sum was once weighed by a loop over the degree, which ran for seconds to minutes). The
# last case has no budget at all and must be refused by its size too; three terms of a huge
# degree are read one by one instead. The child prints the code, the budget and the seconds of
# each.
_SM_HUGE_DEGREE_CHILD = CHILD_PATH + """
import resource, talvoro
import budgets
from stopwatch import Stopwatch
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
p = talvoro.ExprPool()
k, n, y = p.symbol("k"), p.symbol("n"), p.symbol("y")
million = p.integer(10**6)
cases = [
    (200, k**(10**9), n),
    (200, k**(10**9), million),
    (200, talvoro.sin(p.integer(10**18) * k) + k**(10**9), n),
    (200, k**123456789 + k**38 + 1, n),
    (1000, k**100000000 + 1, n),
    (1000, k**1000000001 - y**1000000000, n),
    (200, 1 / (k + 1) - 1 / (k + 2) + k**(10**9), n),
    (200, k**123456789 + k**38 + 1, p.integer(3)),
    (0, k**(10**9), n),
]
for ms, term, hi in cases:
    if ms:
        got = budgets.outcome_under(lambda: talvoro.sum_definite(term, k, p.integer(1), hi), wall_ms=ms)
        print(got.outcome, got.budget_ms, got.busy)
        continue
    watch = Stopwatch()
    try:
        talvoro.sum_definite(term, k, p.integer(1), hi)
        print("answered", ms, watch.busy())
    except talvoro.BudgetExceededError as err:
        print(err.code, ms, watch.busy())
"""


@pytest.mark.serial
@needs_address_space_limit
def test_sums_of_a_huge_degree_stop_before_their_size_is_formed():
    words = child_output(_SM_HUGE_DEGREE_CHILD, 300)
    assert len(words) == 27, words
    for i, (code, ms, elapsed) in enumerate(zip(words[0::3], words[1::3], words[2::3])):
        if ms == "0":
            assert code == "E-BUDGET-006", words
            continue
        # three terms of a huge degree are summed one by one: answered, or stopped in time
        assert code.startswith("E-BUDGET-00") or (i == 7 and code == "answered"), words
        assert float(elapsed) < budgets.stop_bound(float(ms)), words


def sm_mod(e, p):
    """The value of a constant expression of integers, sums, products and natural powers modulo
    the prime p."""
    node = e.node()
    if node[0] == "integer":
        return int(node[1]) % p
    if node[0] == "add":
        return sum(sm_mod(x, p) for x in node[1]) % p
    if node[0] == "mul":
        return math.prod((sm_mod(x, p) for x in node[1]), start=1) % p
    assert node[0] == "pow" and node[2].node()[0] == "integer" and int(node[2].node()[1]) >= 0, node
    return pow(sm_mod(node[1], p), int(node[2].node()[1]), p)


def test_a_few_terms_of_a_huge_degree_are_summed_one_by_one(sp):
    """A range of a few terms does not need Faulhaber's polynomial, whose size grows with the
    degree: each value is exact (checked exactly, or modulo two primes where it has hundreds of
    millions of digits)."""
    pool, k, n, _ = sp
    value = talvoro.sum_definite(k**3001 + 2 * k, k, pool.integer(-2), pool.integer(4)).value
    assert sm_eval(value, {}) == sum(Fraction(j) ** 3001 + 2 * j for j in range(-2, 5))
    for term, lo, hi, f in [
        (k**123456789 + k**38 + 1, 1, 3, lambda j, p: (pow(j, 123456789, p) + pow(j, 38, p) + 1) % p),
        (3 * (k + 1) ** 1000000000, -1, 2, lambda j, p: 3 * pow(j + 1, 1000000000, p) % p),
    ]:
        value = talvoro.sum_definite(term, k, pool.integer(lo), pool.integer(hi)).value
        for p in (1000000007, 998244353):
            assert sm_mod(value, p) == sum(f(j, p) for j in range(lo, hi + 1)) % p, (term, value)


def test_geometric_sum_with_a_symbolic_ratio(sp):
    pool, k, n, x = sp
    r = talvoro.sum_definite(3 * x ** (2 * k + 1), k, pool.integer(2), n)
    assert r.steps[0]["rule"] == "geometric_symbolic_ratio"
    assert len(r.steps[0]["side_conditions"]) == 1 and r.steps[0]["side_conditions"][0].endswith(" ≠ 0")
    for xv in (Fraction(2), Fraction(-1, 3), Fraction(5, 2)):
        for nv in range(2, 12):
            brute = sum(3 * xv ** (2 * j + 1) for j in range(2, nv + 1))
            assert sm_eval(r.value, {"n": Fraction(nv), "x": xv}) == brute


def test_basel_family_sums_to_infinity(sp):
    pool, k, _, x = sp
    inf = pool.pos_infinity()
    for p_ in (2, 4, 6, 20, 60):
        r = talvoro.sum_definite(k ** (-p_), k, pool.integer(1), inf)
        assert r.steps[0]["rule"] == "basel_zeta_even"
        assert sm_close(sm_eval(r.value, {}), mpmath.zeta(p_))
    r = talvoro.sum_definite(3 * k**-2, k, pool.integer(1), inf)
    assert sm_close(sm_eval(r.value, {}), 3 * mpmath.zeta(2))
    for bad in (k**-3, k**-62, k**-1):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_definite(bad, k, pool.integer(1), inf)
        assert info.value.code == "E-SUM-002"
    with pytest.raises(talvoro.SumError):
        talvoro.sum_definite(k**-2, k, pool.integer(2), inf)


@pytest.mark.parametrize(
    "make, p, factor",
    [
        (lambda k, x: 1 / k**2, 2, 1),
        (lambda k, x: 3 / k**4, 4, 3),
        (lambda k, x: 1 / (2 * k) ** 2, 2, mpmath.mpf(1) / 4),
        (lambda k, x: (1 / k) ** 2, 2, 1),
        (lambda k, x: 1 / k / k, 2, 1),
        (lambda k, x: 1 / (k**3) ** 2, 6, 1),
        (lambda k, x: x / (3 * k) ** 2, 2, mpmath.mpf(7) / 9),
        (lambda k, x: 5 / (k**2 * x), 2, mpmath.mpf(5) / 7),
        (lambda k, x: (k**2) ** -1 * (k**2) ** -1, 4, 1),
        # Powers of k to be merged, and common factors to be cancelled.
        (lambda k, x: k**2 / k**4, 2, 1),
        (lambda k, x: 3 / (k * k**3), 4, 3),
        (lambda k, x: k * k**-3, 2, 1),
        (lambda k, x: x * k**3 / k**9, 6, 7),
        (lambda k, x: (k**2 + k) / (k**4 + k**3), 2, 1),
    ],
    ids=["1/k^2", "3/k^4", "1/(2k)^2", "(1/k)^2", "1/k/k", "1/(k^3)^2", "x/(3k)^2", "5/(k^2 x)", "(k^2)^-1 (k^2)^-1",
         "k^2/k^4", "3/(k k^3)", "k k^-3", "x k^3/k^9", "(k^2+k)/(k^4+k^3)"],
)
def test_reciprocal_powers_are_the_even_p_series(sp, make, p, factor):
    """The constructors keep 1/k**2 as the reciprocal of k**2, not as k**-2: the same series, as
    is every term that is c/k**p once its powers of k are merged and common factors cancelled."""
    pool, k, _, x = sp
    r = talvoro.sum_definite(make(k, x), k, pool.integer(1), pool.pos_infinity())
    assert r.steps[0]["rule"] == "basel_zeta_even"
    assert sm_close(sm_eval(r.value, {"x": Fraction(7)}), factor * mpmath.zeta(p))


@pytest.mark.parametrize(
    "make, lo, hi",
    [
        (lambda k: 1 / (k * (k + 1)), 1, "oo"),
        (lambda k: 1 / k**3, 1, "oo"),
        (lambda k: 1 / (k**2 + 1), 1, "oo"),
        (lambda k: 1 / k, 1, "oo"),
        (lambda k: k**2 / k**5, 1, "oo"),
        (lambda k: 1 / k**62, 1, "oo"),
        (lambda k: 1 / k**2, 0, "oo"),
        # telescoping would read the antidifference at the infinite bound
        (lambda k: 1 / (k * (k + 1)), "oo", 5),
        (lambda k: k, "oo", 5),
        (lambda k: k, 1, "oo+1"),
        (lambda k: k, "-oo", 0),
    ],
    ids=["1/(k(k+1))", "1/k^3", "1/(k^2+1)", "1/k", "k^2/k^5", "1/k^62", "1/k^2 from 0", "from oo",
         "k from oo", "k to oo+1", "k from -oo"],
)
def test_sums_with_an_infinite_bound_outside_the_even_zeta_family_say_so(sp, make, lo, hi):
    pool, k, _, _ = sp
    inf = pool.pos_infinity()
    bound = {"oo": inf, "-oo": -inf, "oo+1": inf + 1}
    lo, hi = (bound[b] if isinstance(b, str) else pool.integer(b) for b in (lo, hi))
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(make(k), k, lo, hi)
    assert info.value.code == "E-SUM-002"
    text = str(info.value).split("Remediation")[0]
    assert "only the even p-series" in text and "no other sum with an infinite bound is attempted" in text
    assert "Gosper" not in text


def test_the_bounds_of_a_definite_sum_are_checked_for_poles(sp):
    pool, k, n, x = sp
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite((k * (k + 1)) ** -1, k, pool.integer(-2), pool.integer(2))
    assert info.value.code == "E-SUM-003"
    assert "the summand is undefined at k = -1, which lies inside the summation range" in str(info.value)
    # An empty range is the empty sum, and one term is that term.
    assert talvoro.sum_definite(k**2, k, n + 1, n).value == pool.integer(0)
    assert talvoro.sum_definite(k**2, k, pool.integer(3), pool.integer(3)).value == pool.integer(9)


@pytest.mark.parametrize(
    "make, lo",
    [
        # The antidifference has a pole at lo itself, which the empty sum never reads.
        (lambda p, k: (k * (k - 1)) ** -1, 1),
        (lambda p, k: 2 * (2 * k - 6 - 2 * k**2) * (k**2 - k) ** -1, 1),
        (lambda p, k: (k * (k + 1)) ** -1, 0),
        (lambda p, k: k * talvoro.gamma(k + 1), -2),
        # Terms that are not summed in closed form, or not even defined at lo.
        (lambda p, k: k**-2, 3),
        (lambda p, k: k**-1, 0),
        (lambda p, k: talvoro.gamma(k), -3),
        (lambda p, k: talvoro.sin(k) / k, 0),
    ],
)
def test_an_empty_range_is_the_empty_sum(sp, make, lo):
    pool, k, n, _ = sp
    t = make(pool, k)
    r = talvoro.sum_definite(t, k, pool.integer(lo), pool.integer(lo - 1))
    assert r.value == pool.integer(0) and r.steps[0]["rule"] == "empty_range"
    assert talvoro.sum_definite(t, k, n + lo, n + lo - 1).value == pool.integer(0)


def sm_range_sum(t, lo, hi):
    """Σ_{k=lo}^{hi} t(k) by brute force: the empty sum for hi = lo - 1, the negated sum over
    hi+1..lo-1 below that; ZeroDivisionError when a term of it is undefined."""
    if hi >= lo - 1:
        return sum((sm_eval(t, {"k": Fraction(j)}) for j in range(lo, hi + 1)), Fraction(0))
    return -sum((sm_eval(t, {"k": Fraction(j)}) for j in range(hi + 1, lo)), Fraction(0))


def sm_sum_exists(t, lo, hi):
    try:
        sm_range_sum(t, lo, hi)
        return True
    except ZeroDivisionError:
        return False


def sm_assert_closed_form(t, value, lo, n_values, env=None):
    """The closed form in n equals the partial sums from lo wherever they exist, and is defined
    there (a pole of the closed form where the sum has a value is a fault)."""
    checked = 0
    for nv in n_values:
        try:
            brute = sm_range_sum(t, lo, nv)
        except ZeroDivisionError:
            continue
        assert sm_eval(value, {**(env or {}), "n": Fraction(nv)}) == brute, (t, lo, nv)
        checked += 1
    return checked


@pytest.mark.parametrize(
    "make, lo",
    [
        # Polynomial terms whose zeros met the poles of the uncancelled antidifference.
        (lambda p, k: (k - 1) * (k - 2), 0),
        (lambda p, k: k**3 - k**2, 0),
        (lambda p, k: (k + 2) * k * (k - 3), -4),
        # A rational term whose factor 2k - 4 cancels a pole of the certificate at k = 2.
        (lambda p, k: (2 * k - 4) * ((k + 3) * (k + 4) * (k + 5)) ** -1, 0),
        (lambda p, k: (k - 1) * p.integer(2) ** k, 0),
    ],
)
def test_closed_forms_are_defined_wherever_the_sum_is(sp, make, lo):
    pool, k, n, _ = sp
    t = make(pool, k)
    value = talvoro.sum_definite(t, k, pool.integer(lo), n).value
    assert sm_assert_closed_form(t, value, lo, range(lo - 8, lo + 21)) >= 21
    # The antidifference itself is defined at every integer where the term is.
    big_t = talvoro.sum_indefinite(t, k).value
    for kv in range(-6, 12):
        try:
            term = sm_eval(t, {"k": Fraction(kv)})
        except ZeroDivisionError:
            continue
        assert sm_eval(big_t, {"k": Fraction(kv + 1)}) - sm_eval(big_t, {"k": Fraction(kv)}) == term, (t, kv)


@pytest.mark.parametrize(
    "make, lo, hi, expected",
    [
        (lambda p, k: k**3 - k**2, 0, 5, 170),
        (lambda p, k: (k - 1) * (k - 2), 0, 1, 2),
        (lambda p, k: (k - 1) * (k - 2), 1, 2, 0),
        # The antidifference is infinite at both ends although every term is finite:
        # G(k) = -1/(k-2) - 1/(k-1) - 1/k for t = 1/(k+1) - 1/(k-2).
        (lambda p, k: -3 * ((k + 1) * (k - 2)) ** -1, 0, 1, 3),
        (lambda p, k: -3 * ((k + 3) * (k - 1) * (k + 5)) ** -1, -2, -1, Fraction(25, 48)),
        (lambda p, k: 2 * ((k - 3) * (k + 3) * (k + 5)) ** -1, -1, 0, Fraction(-77, 720)),
        # G has poles at k = -29..0: every term of the range is added directly.
        (lambda p, k: (k * (k + 30)) ** -1, -25, -5, Fraction(-15461449967, 133855722000)),
    ],
)
def test_definite_sums_with_literal_bounds_are_not_refused_when_every_term_exists(sp, make, lo, hi, expected):
    pool, k, _, _ = sp
    t = make(pool, k)
    assert sm_range_sum(t, lo, hi) == expected
    assert sm_eval(talvoro.sum_definite(t, k, pool.integer(lo), pool.integer(hi)).value, {}) == expected


# Gosper-summable terms with gamma factors, with the antidifference G each has (G(k+1) - G(k) = t(k)):
# their gammas sit at poles for the integers k below some point, some with rational poles too.
SM_GAMMA_TERMS = [
    pytest.param(lambda p, k: k * talvoro.gamma(k + 1), id="k*G(k+1)"),  # G = G(k+1)
    pytest.param(lambda p, k: (k**2 + k - 1) * talvoro.gamma(k), id="(k^2+k-1)*G(k)"),  # G = (k+1)G(k)
    pytest.param(lambda p, k: k * talvoro.gamma(k + 2) ** -1, id="k/G(k+2)"),  # G = -1/G(k+1)
    pytest.param(lambda p, k: (4 * k**2 + 6 * k + 1) * talvoro.gamma(2 * k + 1), id="(4k^2+6k+1)*G(2k+1)"),
    pytest.param(lambda p, k: talvoro.gamma(k + 1) * talvoro.gamma(k + 3) ** -1, id="G(k+1)/G(k+3)"),
    pytest.param(lambda p, k: p.integer(3) ** k * (3 * k + 2) * talvoro.gamma(k + 1), id="3^k*(3k+2)*G(k+1)"),
    # G = G(k+1)/(k+2): gamma poles and rational poles together.
    pytest.param(
        lambda p, k: talvoro.gamma(k + 1) * (k**2 + 2 * k - 1) * ((k + 2) * (k + 3)) ** -1,
        id="G(k+1)(k^2+2k-1)/((k+2)(k+3))",
    ),
]


@pytest.mark.parametrize("make", SM_GAMMA_TERMS)
@pytest.mark.parametrize("lo, hi", [(-3, -1), (-1, 3), (-6, -4), (-2, -2), (0, 4), (1, 6), (4, 3), (3, -2)])
def test_gamma_terms_over_literal_ranges_give_the_partial_sum_or_a_refusal(sp, make, lo, hi):
    """The value is the sum of the terms computed one by one (the negated sum over hi+1..lo-1
    below lo - 1); where a term of the range has a gamma at a pole, the sum has no value and
    is refused with the undefined-term code."""
    pool, k, _, _ = sp
    t = make(pool, k)
    try:
        expected = sm_range_sum(t, lo, hi)
    except ZeroDivisionError:
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_definite(t, k, pool.integer(lo), pool.integer(hi))
        assert info.value.code == "E-SUM-003"
        return
    assert sm_eval(talvoro.sum_definite(t, k, pool.integer(lo), pool.integer(hi)).value, {}) == expected


@pytest.mark.parametrize("make", SM_GAMMA_TERMS)
@pytest.mark.parametrize("lo", [-4, -1, 0, 1, 3])
def test_gamma_terms_up_to_a_symbolic_bound_are_defined_wherever_the_sum_is(sp, make, lo):
    """Σ_{k=lo}^{n}: a closed form equal to the partial sums (and defined) at every n where they
    exist, or a refusal only when some term at or above lo is undefined."""
    pool, k, n, _ = sp
    t = make(pool, k)
    try:
        value = talvoro.sum_definite(t, k, pool.integer(lo), n).value
    except talvoro.SumError as err:
        assert err.code == "E-SUM-003"
        with pytest.raises(ZeroDivisionError):
            sm_range_sum(t, lo, lo + 12)
        return
    assert sm_assert_closed_form(t, value, lo, range(lo - 6, lo + 15)) >= 15


def test_a_gamma_pole_in_a_literal_range_is_refused_by_name(sp):
    pool, k, _, _ = sp
    # Σ_{k=-3}^{-1} k·Γ(k+1): every term holds Γ at a pole; the telescoped 1 - Γ(-2) is no value.
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(k * talvoro.gamma(k + 1), k, pool.integer(-3), pool.integer(-1))
    assert info.value.code == "E-SUM-003"
    assert "undefined at k = -3" in str(info.value) and "gamma(-2)" in str(info.value)
    # The first undefined term of a range that starts where the terms exist.
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite((4 * k**2 + 6 * k + 1) * talvoro.gamma(2 * k + 1), k, pool.integer(-4), pool.integer(5))
    assert info.value.code == "E-SUM-003" and "undefined at k = -4" in str(info.value)


@pytest.mark.parametrize(
    "make",
    [
        # A constant factor at a pole makes every term undefined, whatever the route.
        lambda p, k, x: x**k * talvoro.gamma(p.integer(0)),
        lambda p, k, x: x**k * talvoro.tan(p.symbol("pi") / 2),
        lambda p, k, x: k * talvoro.gamma(p.integer(-1)),
    ],
)
def test_a_constant_factor_at_a_pole_leaves_no_sum(sp, make):
    pool, k, n, x = sp
    t = make(pool, k, x)
    for hi in (pool.integer(3), n):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_definite(t, k, pool.integer(0), hi)
        assert info.value.code == "E-SUM-003"


def test_a_constant_factor_of_gamma_between_its_poles_is_kept(sp):
    pool, k, n, x = sp
    c = talvoro.gamma(pool.rational(-5, 2))
    value = talvoro.sum_definite(x**k * c, k, pool.integer(0), pool.integer(2)).value
    env = {"x": Fraction(3)}
    assert sm_close(sm_eval(value, env), sm_eval(c, {}) * 13)


def test_terms_written_with_parameters_divisions_or_unreduced_differences_are_summed(sp):
    """Polynomial and telescoping terms are summed however they are written: with a parameter
    coefficient, a division inside the sum, an unreduced difference, partial fractions or a shifted
    index; each closed form equals the explicit sum at n = lo − 1 .. lo + 11 and every c, m tried."""
    pool, k, n, _ = sp
    c, m = pool.symbol("c"), pool.symbol("m")
    one = pool.integer(1)
    cases = [(c * k + 1, one), (k / 2 + c * k, one), (k / 3 + 1, one), (1 / k - 1 / (k + 1), one),
             (1 / ((k - m) * (k - m + 1)), m + 1), (c * k / 2, one), (1 / (k * (k + 1)), one),
             ((c * k + 1) ** 2, one), (1 / k - 2 / (k + 1) + 1 / (k + 2), one), (c / k - c / (k + 1) + k / 2, one),
             (c * (2 * k + 3) / ((k + 1) * (k + 2)) - 2 * c / (k + 2) + k**2, one),
             (c * (1 / (k - m) - 1 / (k - m + 1)) + k, m + 1)]
    for term, lo in cases:
        r = talvoro.sum_definite(term, k, lo, n)
        conditions = r.steps[0]["side_conditions"]
        held = 0
        for cv in (Fraction(-2), Fraction(1, 3)):
            for mv in (0, 2):
                env = {"c": cv, "m": Fraction(mv)}
                a = sm_eval(lo, env)
                for step in range(0, 13):
                    env["n"] = a - 1 + step
                    if not all(condition_holds(text, env) for text in conditions):
                        continue
                    held += 1
                    want = sum((sm_eval(term, {**env, "k": a + j}) for j in range(step)), Fraction(0))
                    assert sm_eval(r.value, env) == want, (term, env)
        assert held >= 40, (term, conditions)
    # the antidifference of each satisfies T(k+1) − T(k) = t(k)
    for term in (c * k + 1, k / 3 + 1, 1 / k - 1 / (k + 1), 1 / ((k - m) * (k - m + 1))):
        T = talvoro.sum_indefinite(term, k).value
        for kv in (3, 4, 7):
            env = {"c": Fraction(5, 2), "m": Fraction(1), "k": Fraction(kv)}
            assert sm_eval(T, {**env, "k": Fraction(kv + 1)}) - sm_eval(T, env) == sm_eval(term, env), term


@pytest.mark.parametrize("make, code", [
    (lambda k, c, m: 1 / (k - m), "E-SUM-002"),          # the harmonic numbers, shifted
    (lambda k, c, m: c * k + 1 / k, "E-SUM-002"),       # a summable part and a harmonic one
    (lambda k, c, m: 1 / k + 1 / (k + 1), "E-SUM-002"),  # no telescoping in the common denominator
])
def test_terms_that_stay_unsummable_after_normalisation_say_why(sp, make, code):
    pool, k, n, _ = sp
    c, m = pool.symbol("c"), pool.symbol("m")
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(make(k, c, m), k, pool.integer(1), n)
    assert info.value.code == code


@pytest.mark.parametrize("make", [
    # one class written in two parts: 2·2^(k+1)/(k + 4) − 2·2^k/(k + 3) = 2^(k+1)(k + 2)/((k + 3)(k + 4))
    lambda p, k, c: 2 * p.integer(2) ** (k + 1) / (k + 4) - 2 * p.integer(2) ** k / (k + 3),
    lambda p, k, c: p.rational(3, 2) * talvoro.gamma(k + 1) - p.rational(3, 2) * talvoro.gamma(k + 2),
    lambda p, k, c: c * talvoro.gamma(k + 2) / (k + 4) - c * talvoro.gamma(k + 1) / (k + 3),
    # Γ(2k + 3) and Γ(2k + 1), 2^(2k + 3) and 2^(2k + 1): the same class
    lambda p, k, c: (p.integer(2) ** (2 * k + 3) * talvoro.gamma(2 * k + 3) / (k + 5)
                     - p.integer(2) ** (2 * k + 1) * talvoro.gamma(2 * k + 1) / (k + 4)),
    # reciprocal gammas, and a product of a sum of one class with a hypergeometric factor
    lambda p, k, c: 1 / talvoro.gamma(k + 1) - 1 / talvoro.gamma(k + 2),
    lambda p, k, c: p.integer(3) ** k * (3 * talvoro.gamma(k + 3) - talvoro.gamma(k + 2)),
    # two classes, each a difference
    lambda p, k, c: (talvoro.gamma(k + 2) - talvoro.gamma(k + 1) + p.integer(2) ** (k + 1) / (k + 2)
                     - p.integer(2) ** k / (k + 1)),
])
def test_hypergeometric_parts_of_one_class_are_summed_as_one_term(sp, make):
    """A sum of similar hypergeometric terms is one term of their class: its antidifference
    telescopes at every integer where it is defined, and definite sums equal brute force."""
    pool, k, n, _ = sp
    c = pool.symbol("c")
    term = make(pool, k, c)
    big_t = talvoro.sum_indefinite(term, k).value
    checked = 0
    for kv in range(-3, 12):
        env = {"c": Fraction(7, 3), "k": Fraction(kv)}
        try:
            want = sm_eval(term, env)
            got = sm_eval(big_t, {**env, "k": Fraction(kv + 1)}) - sm_eval(big_t, env)
        except ZeroDivisionError:
            continue
        assert got == want, (term, big_t, kv)
        checked += 1
    assert checked >= 8, (term, big_t)
    for lo, hi in ((0, 6), (2, 9)):
        env = {"c": Fraction(7, 3)}
        want = sum((sm_eval(term, {**env, "k": Fraction(j)}) for j in range(lo, hi + 1)), Fraction(0))
        value = talvoro.sum_definite(term, k, pool.integer(lo), pool.integer(hi)).value
        assert sm_eval(value, env) == want, (term, lo, hi)


@pytest.mark.parametrize("make", [
    lambda p, k: talvoro.gamma(k + 2) - talvoro.gamma(k + 1) + talvoro.gamma(k + 1),  # k!·(k + 1): Σ k!
    lambda p, k: p.integer(2) ** (k + 1) / (k + 2) - p.integer(2) ** k / (k + 1) + p.integer(2) ** k / k,
    # a summable class beside one that is not
    lambda p, k: talvoro.gamma(k + 2) - talvoro.gamma(k + 1) + 1 / k,
])
def test_a_class_that_is_not_summable_makes_the_sum_not_gosper_summable(sp, make):
    pool, k, n, _ = sp
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_indefinite(make(pool, k), k)
    assert info.value.code == "E-SUM-002"


def sm_central(pool, k):
    """k·C(2k, k)/4^k written with Γ."""
    return k * talvoro.gamma(2 * k + 1) / (talvoro.gamma(k + 1) ** 2 * pool.integer(4) ** k)


def sm_delta(k, g):
    return talvoro.subs(g, {k: k + 1}) - g


@pytest.mark.parametrize("make", [
    lambda p, k, a: 1 / (k + 1) - 1 / (k + 2) + (k + 1) * talvoro.gamma(k + 1) - talvoro.gamma(k + 1),
    lambda p, k, a: 1 / (k + 1) - 1 / (k + 2) + sm_delta(k, sm_central(p, k)),
    lambda p, k, a: (k + a) * talvoro.gamma(k + a) - talvoro.gamma(k + a) + p.integer(2) ** k,
    lambda p, k, a: 1 / (k + a) - 1 / (k + a + 2) + (k + 1) * talvoro.gamma(k + 1) - talvoro.gamma(k + 1),
    lambda p, k, a: talvoro.gamma(k + a + 1) - talvoro.gamma(k + a) + sm_delta(k, sm_central(p, k)) + k**2,
    lambda p, k, a: 1 / (k + a) - 1 / (k + a + 1) + 1 / (k + 2) - 1 / (k + 3) + p.rational(1, 2) ** k,
], ids=["rational + (k+1)G(k+1) - G(k+1)", "rational + central binomial", "(k+a)G(k+a) - G(k+a) + 2^k",
        "rational in k+a + gamma", "gamma in k+a + central binomial + k^2", "two shifts of rationals + 2^-k"])
def test_parts_of_different_classes_are_summed_each_alone(sp, make):
    """Each part telescopes alone, and the parts are of different classes or written in different
    shifts of the index: the antidifference satisfies T(k+1) − T(k) = t(k), and the sums over 1..n
    and 0..5 equal the sums of their terms, at a = 1/3 and 2 (Γ at a non-integer by mpmath)."""
    pool, k, n, _ = sp
    a = pool.symbol("a")
    t = make(pool, k, a)
    big_t = talvoro.sum_indefinite(t, k).value
    over_n = talvoro.sum_definite(t, k, pool.integer(1), n)
    fixed = talvoro.sum_definite(t, k, pool.integer(0), pool.integer(5))
    for av in (Fraction(1, 3), Fraction(2)):
        env = {"a": av}
        for kv in range(0, 8):
            e = {**env, "k": Fraction(kv)}
            assert sm_close(sm_eval(big_t, {**env, "k": Fraction(kv + 1)}) - sm_eval(big_t, e), sm_eval(t, e)), kv
        partial, held = Fraction(0), 0
        for nv in range(0, 8):
            if nv:
                partial += sm_eval(t, {**env, "k": Fraction(nv)})
            e = {**env, "n": Fraction(nv)}
            if sm_admitted(over_n.steps[0]["side_conditions"], e):
                held += 1
                assert sm_close(sm_eval(over_n.value, e), partial), (over_n.value, nv)
        assert held >= 6, over_n.steps[0]["side_conditions"]
        assert sm_admitted(fixed.steps[0]["side_conditions"], env)
        want = sum((sm_eval(t, {**env, "k": Fraction(j)}) for j in range(0, 6)), Fraction(0))
        assert sm_close(sm_eval(fixed.value, env), want)


def test_factorials_and_binomials_beside_parts_that_are_not_summable_alone(sp):
    """1/(k + 1) − 1/(k + 2) is summable, its parts alone are not; beside it (k + 1)·k! − k! = k·k!
    and k·binomial(2k, k) are read as the hypergeometric terms they are: the first sum telescopes
    to 1 − 1/(k + 1) + k!, the second has no antidifference, since k·binomial(2k, k) has none."""
    pool, k, n, _ = sp
    fact = pool.func("factorial", [k])
    t = 1 / (k + 1) - 1 / (k + 2) + (k + 1) * fact - fact
    G = talvoro.sum_indefinite(t, k).value
    for kv in range(0, 12):
        assert sm_eval(G, {"k": Fraction(kv + 1)}) - sm_eval(G, {"k": Fraction(kv)}) == sm_eval(t, {"k": Fraction(kv)})
    S = talvoro.sum_definite(t, k, pool.integer(1), n).value
    for nv in range(1, 9):
        want = sum(sm_eval(t, {"k": Fraction(j)}) for j in range(1, nv + 1))
        assert sm_eval(S, {"n": Fraction(nv)}) == want
    t = 1 / (k + 1) - 1 / (k + 2) + k * pool.func("binomial", [2 * k, k])
    for call in (lambda: talvoro.sum_indefinite(t, k), lambda: talvoro.sum_definite(t, k, pool.integer(1), n)):
        with pytest.raises(talvoro.SumError) as info:
            call()
        assert info.value.code == "E-SUM-002", str(info.value)


@pytest.mark.parametrize("seed", [17])
def test_random_sums_of_parts_of_different_classes(seed):
    """The random family of tests/sum_class_mix_family.py: rational, polynomial, gamma (also in
    k + a), central binomial and geometric pieces, each summable alone, added together."""
    out = sum_class_mix_family.tally(seed, 14)
    assert out["wrong"] == [] and out["refused"] == [], (out["wrong"][:3], out["refused"][:3])


def test_a_geometric_part_with_a_symbolic_base_beside_a_rational_part(sp):
    # Σ_{k=0}^{n} a^k (a - 1) + 1/(k + 1) - 1/(k + 2) = a^(n + 1) - 1 + 1 - 1/(n + 2), the geometric
    # part under a ≠ 1; checked against the partial sums at rational a.
    pool, k, n, _ = sp
    a = pool.symbol("a")
    for term in (a**k * (a - 1) + 1 / (k + 1) - 1 / (k + 2), 3 * (a ** (k + 1) - a**k) + 1 / ((k + 1) * (k + 2))):
        r = talvoro.sum_definite(term, k, pool.integer(0), n)
        conditions = r.steps[0]["side_conditions"]
        assert any(c.startswith("(a + -1) ≠ 0") or c.startswith("(-1 + a) ≠ 0") for c in conditions), conditions
        for av in (Fraction(1, 3), Fraction(-2), Fraction(7, 2)):
            partial = Fraction(0)
            for nv in range(0, 8):
                partial += sum_class_mix_family.evaluate(term, {"a": av, "k": Fraction(nv)})
                assert sum_class_mix_family.evaluate(r.value, {"a": av, "n": Fraction(nv)}) == partial
    # A part that is summable alone in no class is the verdict on the whole.
    with pytest.raises(talvoro.SumError, match="not Gosper-summable"):
        talvoro.sum_definite(a**k + 1 / (k + 1), k, pool.integer(0), n)


@pytest.mark.parametrize("seed", [21, 22])
def test_random_geometric_parts_with_a_symbolic_base_beside_rational_parts(seed):
    """The random family of tests/sum_geometric_class_family.py: c·B^(k + j), c·B^k(B − 1) or
    c(B^(k + 1) − B^k) with B = a or b·a, beside a telescoping rational part and sometimes a
    polynomial; exact partial sums over lo..n and literal ranges, the series over lo..∞."""
    out = sum_geometric_class_family.tally(seed, 25)
    assert out["wrong"] == [] and out["refused"] == [], (out["wrong"][:3], out["refused"][:3])


@pytest.mark.parametrize("seed", [11, 12])
def test_random_differences_of_hypergeometric_terms_are_summed(seed):
    """The random family of tests/sum_hyper_family.py: g(k + 1) − g(k) of hypergeometric g written
    plainly, scaled, with the shifted part rewritten, split into monomials, two classes added, or
    with a part that has no hypergeometric sum; judged by telescoping and brute-force sums."""
    out = sum_hyper_family.tally(seed, 40)
    assert out["wrong"] == [] and out["refused"] == [], (out["wrong"][:3], out["refused"][:3])


@pytest.mark.parametrize("seed", [7])
def test_random_parametric_and_telescoping_terms_against_exact_sums(seed):
    """The random family of tests/sum_param_family.py (polynomials with parameter coefficients,
    telescoping differences written four ways, and their sums) judged by exact summation."""
    out = sum_param_family.tally(seed, 20, quick=True)
    assert out["wrong"] == [] and out["refused"] == [], (out["wrong"][:3], out["refused"][:3])


def sm_random_summable_terms(pool, k, count, seed):
    """Terms with a known hypergeometric antidifference: products of linear factors, and the
    differences f(k+1) - f(k) of random rational functions f, alone or times 2^k, brought to one
    fraction in lowest terms."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        kind = rng.choice(["poly", "rat", "geo"])
        if kind == "poly":
            t = pool.integer(rng.choice([1, 2, -3]))
            for _ in range(rng.randint(1, 4)):
                t = t * (k + rng.randint(-4, 4))
            out.append(t)
            continue
        num = pool.integer(rng.choice([1, -2, 3]))
        for _ in range(rng.randint(0, 2)):
            num = num * (k + rng.randint(-3, 3))
        den = pool.integer(1)
        for _ in range(rng.randint(1, 2)):
            den = den * (k + rng.randint(-3, 4))
        f = num * den**-1
        f1 = talvoro.subs(f, {k: k + 1})
        diff = f1 - f if kind == "rat" else 2 * f1 - f
        t = talvoro.cancel(diff, [k])
        if kind == "geo":
            t = t * pool.integer(2) ** k
        out.append(t)
    return out


def test_random_summable_terms_are_summed_where_the_sum_exists(sp):
    pool, k, n, _ = sp
    rng = random.Random(5)
    for t in sm_random_summable_terms(pool, k, 60, 11):
        lo = rng.randint(-3, 2)
        hi = lo + rng.randint(0, 6)
        try:
            expected = sm_range_sum(t, lo, hi)
        except ZeroDivisionError:
            expected = None
        if expected is None:
            with pytest.raises(talvoro.SumError) as info:
                talvoro.sum_definite(t, k, pool.integer(lo), pool.integer(hi))
            assert info.value.code == "E-SUM-003", t
        else:
            assert sm_eval(talvoro.sum_definite(t, k, pool.integer(lo), pool.integer(hi)).value, {}) == expected, t
        try:
            value = talvoro.sum_definite(t, k, pool.integer(lo), n).value
        except talvoro.SumError as err:
            # Refused only when a term at or above lo is undefined, so that the sum has no value
            # for every large n.
            assert err.code == "E-SUM-003", t
            with pytest.raises(ZeroDivisionError):
                sm_range_sum(t, lo, lo + 12)
            continue
        sm_assert_closed_form(t, value, lo, range(lo - 6, lo + 15))


@pytest.mark.parametrize(
    "make, condition",
    [
        (lambda p, k: -3 * ((k + 1) * (k - 2)) ** -1, " ≠ 0"),
        (lambda p, k: k * talvoro.gamma(k + 1), "(m + 1) > 0"),
    ],
)
def test_a_symbolic_lower_bound_on_a_pole_of_the_antidifference_is_a_side_condition(sp, make, condition):
    pool, k, n, _ = sp
    m = pool.symbol("m")
    t = make(pool, k)
    r = talvoro.sum_definite(t, k, m, n)
    conditions = r.steps[0]["side_conditions"]
    assert any(c.endswith(condition) for c in conditions), conditions
    big_t = talvoro.sum_indefinite(t, k).value
    excused = 0
    for mv in range(-4, 5):
        for nv in range(mv - 3, mv + 6):
            try:
                brute = sm_range_sum(t, mv, nv)
            except ZeroDivisionError:
                continue
            env = {"n": Fraction(nv), "m": Fraction(mv)}
            try:
                got = sm_eval(r.value, env)
            except ZeroDivisionError:
                # Only where the antidifference is infinite at the lower bound: the conditions.
                with pytest.raises(ZeroDivisionError):
                    sm_eval(big_t, {"k": Fraction(mv)})
                excused += 1
                continue
            assert got == brute, (mv, nv)
    assert excused > 0
    # With the lower bound a literal, the conditions admit exactly the n at which the sum exists:
    # below n = 2 the range, read backwards, reaches the poles of the term.
    conditions = talvoro.sum_definite(t, k, pool.integer(3), n).steps[0]["side_conditions"]
    for nv in range(-8, 12):
        admitted = all(condition_holds(c, {"n": Fraction(nv)}) for c in conditions)
        assert admitted == sm_sum_exists(t, 3, nv), (conditions, nv)


# --- Ranges that depend on parameters -------------------------------------------------------------


def sm_admitted(conditions, env):
    return all(condition_holds(c, env) for c in conditions)


@pytest.mark.parametrize("domain", [None, "Integer", "Positive"])
def test_a_range_holding_a_pole_for_every_value_of_its_bound_is_refused(sp, domain):
    """-n..n holds k = 0 for every n >= 0, and read backwards (the negated sum over n+1..-n-1)
    for every n < 0 too: no value of n leaves a sum."""
    pool, k, _, _ = sp
    n = pool.symbol("n", getattr(talvoro.Domain, domain)) if domain else pool.symbol("n")
    t = 1 / (k * (k + 1))
    assert not any(sm_sum_exists(t, -nv, nv) for nv in range(-12, 13))
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(t, k, -n, n)
    assert info.value.code == "E-SUM-003"
    text = str(info.value)
    assert "k = 0" in text and "for every admissible integer value of n" in text


@pytest.mark.parametrize(
    "make, bounds",
    [
        (lambda p, k: 1 / ((k - 4) * (k - 5)), lambda p, n: (p.integer(1), n)),
        (lambda p, k: 1 / (k * (k + 1)), lambda p, n: (p.integer(1), n)),
        (lambda p, k: 1 / (k * (k + 1)), lambda p, n: (n - 3, n)),
        (lambda p, k: 1 / ((k - 7) * (k - 8)), lambda p, n: (n, 2 * n)),
        (lambda p, k: 1 / ((k + 2) * (k + 3)), lambda p, n: (-n, p.integer(4))),
        (lambda p, k: k * talvoro.gamma(k + 1), lambda p, n: (p.integer(1), n)),
        (lambda p, k: k * talvoro.gamma(k + 1), lambda p, n: (n + 2, p.integer(5))),
    ],
    ids=["1/((k-4)(k-5)) 1..n", "1/(k(k+1)) 1..n", "1/(k(k+1)) n-3..n", "1/((k-7)(k-8)) n..2n",
         "1/((k+2)(k+3)) -n..4", "k G(k+1) 1..n", "k G(k+1) n+2..5"],
)
@pytest.mark.parametrize("domain", [None, "Positive", "assumed"])
def test_one_parameter_conditions_admit_exactly_the_values_with_a_sum(sp, make, bounds, domain):
    """With one parameter the side conditions hold exactly where no term of the range is
    undefined, and there the closed form is the sum. The parameter's values come from its
    domain, or from an assumption n > 0 in force."""
    pool, k, _, _ = sp
    n = pool.symbol("n", talvoro.Domain.Positive) if domain == "Positive" else pool.symbol("n")
    t = make(pool, k)
    lo, hi = bounds(pool, n)
    if domain == "assumed":
        facts = talvoro.Assumptions(pool)
        facts.refine(pool.gt(n, pool.integer(0)))
        talvoro.push_assumptions(facts)
    try:
        r = talvoro.sum_definite(t, k, lo, hi)
    finally:
        if domain == "assumed":
            talvoro.pop_assumptions()
    conditions = r.steps[0]["side_conditions"]
    seen = 0
    for nv in range(1 if domain else -15, 16):
        env = {"n": Fraction(nv)}
        a, b = int(sm_eval(lo, env)), int(sm_eval(hi, env))
        admitted = sm_admitted(conditions, env)
        assert admitted == sm_sum_exists(t, a, b), (conditions, nv)
        if admitted:
            assert sm_eval(r.value, env) == sm_range_sum(t, a, b), nv
            seen += 1
    assert seen > 0


@pytest.mark.parametrize(
    "make",
    [
        lambda p, k: -3 * ((k + 1) * (k - 2)) ** -1,
        lambda p, k: (k + 3) ** -1 * (k - 1) ** -1,
        lambda p, k: k * talvoro.gamma(k + 1),
    ],
)
def test_two_parameter_conditions_claim_only_right_values(sp, make):
    """Bounds m..n and n..m + n: wherever the side conditions hold, the sum exists and equals the
    closed form."""
    pool, k, n, _ = sp
    m = pool.symbol("m")
    t = make(pool, k)
    for lo, hi in ((m, n), (n, m + n)):
        r = talvoro.sum_definite(t, k, lo, hi)
        conditions = r.steps[0]["side_conditions"]
        admitted = 0
        for mv in range(-6, 7):
            for nv in range(-6, 7):
                env = {"m": Fraction(mv), "n": Fraction(nv)}
                if not sm_admitted(conditions, env):
                    continue
                a, b = int(sm_eval(lo, env)), int(sm_eval(hi, env))
                assert sm_eval(r.value, env) == sm_range_sum(t, a, b), (conditions, mv, nv)
                admitted += 1
        assert admitted > 0


def sm_range_sum_at(t, lo, hi, env):
    """sm_range_sum with the parameters of env."""
    if hi >= lo - 1:
        return sum((sm_eval(t, {**env, "k": Fraction(j)}) for j in range(lo, hi + 1)), Fraction(0))
    return -sum((sm_eval(t, {**env, "k": Fraction(j)}) for j in range(hi + 1, lo)), Fraction(0))


@pytest.mark.parametrize(
    "make, bounds, exact",
    [
        # the poles k = 2a and k = 2a − 2 are terms at a = 1/2, 1, 3/2, 2 and 3/2, 2, 5/2, 3
        (lambda p, k, a: 1 / ((k - 2 * a) * (k - 2 * a + 2)), lambda p, n: (p.integer(1), p.integer(4)), True),
        (lambda p, k, a: 1 / ((k - 3 * a) * (k - 3 * a + 1)), lambda p, n: (p.integer(1), p.integer(4)), True),
        (lambda p, k, a: 1 / (k + 2 * a) - 1 / (k + 2 * a + 1), lambda p, n: (p.integer(-2), p.integer(3)), True),
        (lambda p, k, a: 1 / ((k - a / 2) * (k - a / 2 + 1)) + k, lambda p, n: (p.integer(0), p.integer(5)), True),
        # read backwards: the negated sum over 2..3
        (lambda p, k, a: 1 / ((k - 2 * a) * (k - 2 * a + 1)), lambda p, n: (p.integer(4), p.integer(1)), True),
        (lambda p, k, a: 1 / ((k - 2 * a) * (k - 2 * a + 2)), lambda p, n: (n - 2, n), False),
        (lambda p, k, a: 1 / ((k - 2 * a) * (k - 2 * a + 2)), lambda p, n: (p.integer(1), n), False),
        (lambda p, k, a: 1 / ((k + 3 * a) * (k + 3 * a + 1)), lambda p, n: (p.integer(1), n), False),
    ],
    ids=["1/((k-2a)(k-2a+2)) 1..4", "1/((k-3a)(k-3a+1)) 1..4", "1/(k+2a) - 1/(k+2a+1) -2..3",
         "1/((k-a/2)(k-a/2+1)) + k 0..5", "1/((k-2a)(k-2a+1)) 4..1", "1/((k-2a)(k-2a+2)) n-2..n",
         "1/((k-2a)(k-2a+2)) 1..n", "1/((k+3a)(k+3a+1)) 1..n"],
)
def test_a_real_parameter_that_puts_a_pole_on_a_term_is_excluded(sp, make, bounds, exact):
    """The index is shifted by a multiple of a real parameter a, so the poles move between the
    integers: at every a (sixths from -4 to 6, where the poles of these terms fall on integers)
    and n where the side conditions hold, every term of the range is defined and the closed form
    is the exact sum; over a fixed range the conditions hold exactly where the sum exists."""
    pool, k, n, _ = sp
    a = pool.symbol("a")
    t = make(pool, k, a)
    lo, hi = bounds(pool, n)
    r = talvoro.sum_definite(t, k, lo, hi)
    conditions = r.steps[0]["side_conditions"]
    admitted = 0
    for av in (Fraction(j, 6) for j in range(-24, 37)):
        for nv in range(0, 8) if not exact else [0]:
            env = {"a": av, "n": Fraction(nv)}
            lv, hv = int(sm_eval(lo, env)), int(sm_eval(hi, env))
            try:
                want = sm_range_sum_at(t, lv, hv, env)
            except ZeroDivisionError:
                want = None
            holds = sm_admitted(conditions, env)
            if exact:
                assert holds == (want is not None), (conditions, av)
            if not holds:
                continue
            assert want is not None, (conditions, av, nv)
            assert sm_eval(r.value, env) == want, (conditions, av, nv)
            admitted += 1
    assert admitted > 20, conditions


@pytest.mark.parametrize("seed", [31])
def test_random_sums_with_poles_moved_by_a_real_parameter(seed):
    """The random family of tests/sum_pole_param_family.py: telescoping terms in k − α·a − d over
    literal ranges, windows n − 2..n and 1..n, judged by exact sums at every a that puts a pole on
    an integer and at other rationals."""
    out, _ = sum_pole_param_family.tally(seed, 16)
    assert out["wrong"] == [] and out["refused"] == [], (out["wrong"][:3], out["refused"][:3])


def test_random_sums_with_symbolic_bounds_claim_values_only_where_they_are_right():
    """The seeded family of sum_ranges: terms with poles inside, outside and at the edges of
    ranges such as [-n, n], [n, 2n], [1, n] and [n - 3, n], judged at every admissible n of a
    window by exact summation."""
    out, _ = sum_ranges.tally(60, 120)
    assert out["wrong"] == [], out["wrong"][:3]
    assert len(out["right"]) > 2 * len(out["refused"])


def test_sum_results_record_their_certificate_input_and_export_to_lean(sp):
    pool, k, n, _ = sp
    r = talvoro.sum_definite(k, k, pool.integer(0), n)
    assert pool.pos_infinity() is not None
    lean = talvoro.to_lean(r)
    assert "-- Σ_{k=0..n} F(k) = G(hi+1) − G(lo)  (Gosper antidifference; Finset.sum telescope)" in lean
    assert "∑ k ∈ Icc (0 : ℕ) n, (k : ℝ) =" in lean
    assert r.certificate_status["reason"] == "emitted" and r.certificate == lean
    ind = talvoro.sum_indefinite(k, k)
    assert ind.certificate_status["reason"] == "emitted"
    # A sum to infinity records no summation input, so it has no Gosper certificate.
    inf = talvoro.sum_definite(k**-2, k, pool.integer(1), pool.pos_infinity())
    assert inf.certificate is None


# --- Products -------------------------------------------------------------------------------------


def test_definite_products_against_brute_force(sp):
    pool, k, n, _ = sp
    cases = [
        (k, 1),
        ((2 * k + 2) * (k + 3) ** -1, 0),
        (pool.rational(1, 2) * (k + 1) ** 2, 1),
        ((k + 5) * (k - 1) ** -1, 2),
        (k * (k + 1) ** -1 * pool.integer(3), 1),
    ]
    for t, lo in cases:
        value = talvoro.product_definite(t, k, pool.integer(lo), n).value
        for nv in range(lo, lo + 12):
            brute = Fraction(1)
            for j in range(lo, nv + 1):
                brute *= sm_eval(t, {"k": Fraction(j)})
            assert sm_close(sm_eval(value, {"n": Fraction(nv)}), brute), (t, nv)


def test_indefinite_products_have_the_term_as_their_ratio(sp):
    pool, k, _, _ = sp
    for t in (k + pool.rational(1, 2), 2 * k + 2, (2 * k + 1) * (k + 3) ** -1 * pool.rational(1, 3), k**2 - 1):
        f = talvoro.product_indefinite(t, k).value
        for kv in (Fraction(3), Fraction(7, 2), Fraction(11)):
            ratio = sm_mp(sm_eval(f, {"k": kv + 1})) / sm_mp(sm_eval(f, {"k": kv}))
            assert sm_close(ratio, sm_eval(t, {"k": kv})), t


def test_products_never_put_gamma_at_a_pole(sp):
    pool, k, n, _ = sp
    # A numerator factor vanishing in an integer range makes the product 0.
    r = talvoro.product_definite(k - 3, k, pool.integer(1), pool.integer(5))
    assert r.value == pool.integer(0) and r.steps[0]["rule"] == "product_definite_zero"
    # A range wholly below the factor's root: (-5)(-4)(-3)(-2).
    r = talvoro.product_definite(k + 5, k, pool.integer(-10), pool.integer(-7))
    assert sm_eval(r.value, {}) == (-5) * (-4) * (-3) * (-2)
    r = talvoro.product_definite((k + 1) * (k + 9) ** -1, k, pool.integer(-8), pool.integer(-3))
    brute = Fraction(1)
    for j in range(-8, -2):
        brute *= Fraction(j + 1, j + 9)
    assert sm_eval(r.value, {}) == brute
    # A denominator factor vanishing in the range: no value.
    with pytest.raises(talvoro.ProductError) as info:
        talvoro.product_definite((k - 3) ** -1, k, pool.integer(1), pool.integer(5))
    assert info.value.code == "E-PROD-004" and "vanishes at k = 3" in str(info.value)
    # prod_{k=1}^{n} (k - 1) is not gamma(n)/gamma(0).
    with pytest.raises(talvoro.ProductError) as info:
        talvoro.product_definite(k - 1, k, pool.integer(1), n)
    assert info.value.code == "E-PROD-004"


def sm_range_product(t, lo, hi):
    """∏_{k=lo}^{hi} t(k) by brute force: 1 for hi = lo - 1, the reciprocal of the product over
    hi+1..lo-1 below that; ZeroDivisionError where a term is undefined or that product is 0."""
    out = Fraction(1)
    for j in range(min(lo, hi + 1), max(lo, hi + 1)):
        out *= sm_eval(t, {"k": Fraction(j)})
    return out if hi >= lo - 1 else 1 / out


@pytest.mark.parametrize(
    "make, hi",
    [
        (lambda p, k: k, -3),
        (lambda p, k: k + 2, -4),
        (lambda p, k: k**-1, -1),
        (lambda p, k: (2 * k + 2) * (k + 3) ** -1, -5),
        (lambda p, k: (k - 1) * (k + 4) ** -2, -6),
        # The root of k + 5 lies inside the ranges that reach it: the product is 0 there.
        (lambda p, k: k * (k + 5), -2),
    ],
)
def test_products_from_a_symbolic_bound_up_to_one_below_a_root(sp, make, hi):
    """∏_{k=m}^{hi} with every factor negative at hi: the closed form in m equals the product at
    every m where it exists, including the empty and the reciprocal ranges above hi."""
    pool, k, _, _ = sp
    m = pool.symbol("m")
    t = make(pool, k)
    value = talvoro.product_definite(t, k, m, pool.integer(hi)).value
    checked = 0
    for mv in range(hi - 7, hi + 5):
        try:
            brute = sm_range_product(t, mv, hi)
        except ZeroDivisionError:
            continue
        assert sm_eval_with_reciprocal_gamma(value, {"m": Fraction(mv)}) == brute, mv
        checked += 1
    assert checked >= 8


@pytest.mark.parametrize(
    "make, code, text",
    [
        (lambda p, k, x: k**2 + 1, "E-PROD-003", "product: term has a non-linear irreducible factor over ℤ"),
        (lambda p, k, x: x * k, "E-PROD-001", "free symbol `x` — term must be unary rational in k"),
        (lambda p, k, x: k**x, "E-PROD-001", "non-constant exponent"),
        (lambda p, k, x: k ** (p.integer(2) ** 31), "E-PROD-001", "exponent out of range"),
        (lambda p, k, x: talvoro.sin(k), "E-PROD-001", "expression is not a rational function of k"),
    ],
)
def test_refused_products(sp, make, code, text):
    pool, k, n, x = sp
    with pytest.raises(talvoro.ProductError) as info:
        talvoro.product_indefinite(make(pool, k, x), k)
    assert info.value.code == code and text in str(info.value)
    assert info.value.remediation == "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k"


def test_product_special_cases(sp):
    pool, k, n, x = sp
    r = talvoro.product_definite(k, k, pool.integer(1), pool.integer(0))
    assert r.value == pool.integer(1) and r.steps[0]["rule"] == "product_definite_empty"
    r = talvoro.product_definite(pool.integer(0), k, pool.integer(1), n)
    assert r.value == pool.integer(0) and r.steps[0]["rule"] == "product_definite_zero"
    with pytest.raises(talvoro.ProductError) as info:
        talvoro.product_indefinite(pool.integer(0), k)
    assert "indefinite product of zero unsupported" in str(info.value)
    with pytest.raises(talvoro.ProductError):  # the term is read before the range is looked at
        talvoro.product_definite(x * k, k, pool.integer(3), pool.integer(1))


def sm_log_abs(e, env):
    """log|value| of a product value under env by mpmath, for powers far beyond exact
    evaluation: integers, rationals, symbols, sums of those, products, powers and gamma."""
    node = e.node()
    tag = node[0]
    if tag in ("integer", "rational", "symbol", "add"):
        return mpmath.log(abs(sm_mp(sm_eval(e, env))))
    if tag == "mul":
        return mpmath.fsum(sm_log_abs(c, env) for c in node[1])
    if tag == "pow":
        return sm_mp(sm_eval(node[2], env)) * sm_log_abs(node[1], env)
    if tag == "func" and node[1] == "gamma":
        return mpmath.re(mpmath.loggamma(sm_mp(sm_eval(node[2][0], env))))
    raise AssertionError(f"unexpected node {node!r}")


def test_huge_powers_in_product_terms_are_read_as_multiplicities(sp):
    """(a·k + b)^e is never expanded: its factor's multiplicity is e. The values are checked by
    their logarithms against Σ_k e·log|a·k + b| (indefinite: the ratio F(k+1)/F(k))."""
    pool, k, n, _ = sp
    big = 2**31 - 1
    f = talvoro.product_indefinite((k + 1) ** big, k).value
    for kv in (Fraction(2), Fraction(9, 2)):
        ratio = sm_log_abs(f, {"k": kv + 1}) - sm_log_abs(f, {"k": kv})
        assert sm_close(ratio, big * mpmath.log(sm_mp(kv + 1))), kv
    term = (2 * k + 1) ** (2**20) * (k + 3) ** -5 * k**12345678
    value = talvoro.product_definite(term, k, pool.integer(1), n).value
    for nv in (1, 4, 9):
        brute = mpmath.fsum(2**20 * mpmath.log(2 * j + 1) - 5 * mpmath.log(j + 3) + 12345678 * mpmath.log(j)
                            for j in range(1, nv + 1))
        assert sm_close(sm_log_abs(value, {"n": Fraction(nv)}), brute), nv
    # A constant to a huge power is a number of billions of bits in the value: refused by its size.
    with pytest.raises(talvoro.BudgetExceededError) as info:
        talvoro.product_indefinite(pool.integer(3) ** pool.integer(big) * k, k)
    assert info.value.code == "E-BUDGET-006"


def test_sums_of_huge_degree_in_product_terms_are_judged_by_their_signs(sp):
    """c·k^m·P(k) with P(0) ≠ 0 and few terms: P has at most V(P(k)) + V(P(−k)) real roots
    (Descartes), so a P of larger degree has non-real roots and a non-linear factor; the product
    refuses it without writing P densely, after the range checks that its linear factors k,
    k − 1 and k + 1 decide as the expanded term would."""
    pool, k, n, _ = sp
    for term in (k**12345678 + k**100003, (k**4000000 - 8) * (k + 2) ** -1, (k**3 + 2) ** -2 * (k**2000003 + 1)):
        for call in (lambda: talvoro.product_indefinite(term, k),
                     lambda: talvoro.product_definite(term, k, pool.integer(1), n),
                     lambda: talvoro.product_definite(term, k, pool.integer(2), pool.integer(10))):
            # P written densely would take minutes, and the budget would stop it; the refusal
            # comes at once
            with pytest.raises(talvoro.ProductError) as info, budgets.budget(wall_ms=30000):
                call()
            assert info.value.code == "E-PROD-003", (term, info.value)
    # k^(10^6) − 1 vanishes at k = 1: a range through 1 makes the product 0, and a symbolic range
    # from 1 puts gamma at a pole, as for any factor k − 1.
    r = talvoro.product_definite(k**1000000 - 1, k, pool.integer(-3), pool.integer(4))
    assert r.value == pool.integer(0) and r.steps[0]["rule"] == "product_definite_zero"
    with pytest.raises(talvoro.ProductError) as info:
        talvoro.product_definite(k**1000000 - 1, k, pool.integer(1), n)
    assert info.value.code == "E-PROD-004" and "vanishes at k = 1" in str(info.value)
    # A denominator (k^(10^6) + 1)(k + 1) vanishes at k = −1 inside the range: no value.
    with pytest.raises(talvoro.ProductError) as info:
        talvoro.product_definite((k**1000001 + k**1000000 + k + 1) ** -1, k, pool.integer(-2), pool.integer(2))
    assert info.value.code == "E-PROD-004" and "vanishes at k = -1" in str(info.value)


def test_product_terms_from_factors_agree_with_brute_force(sp):
    """Seeded terms: products of powers of linear factors, of quadratics and of sparse sums
    k^d + c·k of degree 70 to 150. An answer equals the brute-force product over several ranges.
    A refusal for a non-linear factor must come exactly where one survives cancellation: the
    irreducible quadratics k² + 1, k² + 2 and the parts k^(d−1) + c (c = 1 or 3, d − 1 >= 69:
    non-linear factors, two of different degree never sharing all of them) with a non-zero total
    exponent; k² − 1 and k² − 4 split into linear factors."""
    pool, k, n, _ = sp
    rng = random.Random(20240)
    answered = refused = 0
    for _ in range(60):
        parts, nonlinear = [], {}
        for _ in range(rng.randint(1, 3)):
            r = rng.random()
            e = rng.choice([1, 1, 2, -1, -2])
            if r < 0.5:
                base = rng.choice([1, 2, 3]) * k + rng.randint(1, 7)
            elif r < 0.7:
                c = rng.choice([1, 2, -1, -4])
                base = k**2 + c
                if c > 0:
                    nonlinear[("quadratic", c)] = nonlinear.get(("quadratic", c), 0) + e
            else:
                d, c = rng.randint(70, 150), rng.choice([1, 3])
                base = k**d + c * k
                nonlinear[("sparse", d, c)] = nonlinear.get(("sparse", d, c), 0) + e
            parts.append(base**e)
        term = pool.mul(parts) if len(parts) > 1 else parts[0]
        expect_refusal = any(m != 0 for m in nonlinear.values())
        try:
            value = talvoro.product_definite(term, k, pool.integer(1), n).value
        except talvoro.ProductError as err:
            if err.code == "E-PROD-004":  # k − 1 from k² − 1: gamma(0) at the lower bound
                continue
            assert err.code == "E-PROD-003" and expect_refusal, (term, err)
            refused += 1
            continue
        assert not expect_refusal, term
        for nv in (1, 3, 6):
            brute = Fraction(1)
            for j in range(1, nv + 1):
                brute *= sm_eval(term, {"k": Fraction(j)})
            assert sm_close(sm_eval(value, {"n": Fraction(nv)}), brute), (term, nv)
        answered += 1
    assert answered >= 10 and refused >= 10, (answered, refused)


# --- WZ pairs -------------------------------------------------------------------------------------


def test_wz_pairs_from_potentials(sp):
    pool, k, n, x = sp
    assert talvoro.verify_wz_pair(k * (n + 1) ** -1, -k * (k - 1) * (2 * (n + 1) * (n + 2)) ** -1, n, k)
    assert talvoro.verify_wz_pair(pool.integer(0), pool.integer(0), n, k)
    # F = Φ(n, k+1) − Φ(n, k), G = Φ(n+1, k) − Φ(n, k) satisfy the WZ equation for every Φ.
    from talvoro import subs

    for phi in (k**2 * n, k * (n + k + 1) ** -1, (k**2 + n) * (n**2 + 1) ** -1):
        f = subs(phi, {k: k + 1}) - phi
        g = subs(phi, {n: n + 1}) - phi
        assert talvoro.verify_wz_pair(f, g, n, k), phi
        assert not talvoro.verify_wz_pair(f, g + k * (n + 1) ** -1, n, k), phi


# --- Zeilberger -----------------------------------------------------------------------------------


def sm_binomial(pool, a, b):
    return pool.func("binomial", [a, b])


def sm_check_certificate(cert, term, n_values=range(1, 6)):
    """The telescoping identity Σ a_i(n)·F(n+i, k) = G(n, k+1) − G(n, k) at integer points."""
    j = cert.order
    for nv in n_values:
        for kv in range(0, nv + 3):
            try:
                lhs = sum(
                    (sm_eval(cert.coeffs[i], {"n": Fraction(nv)}) * sm_eval(term, {"n": Fraction(nv + i), "k": Fraction(kv)})
                     for i in range(j + 1)),
                    Fraction(0),
                )
                g1 = sm_eval(cert.certificate, {"n": Fraction(nv), "k": Fraction(kv + 1)}) * sm_eval(
                    term, {"n": Fraction(nv), "k": Fraction(kv + 1)})
                g0 = sm_eval(cert.certificate, {"n": Fraction(nv), "k": Fraction(kv)}) * sm_eval(
                    term, {"n": Fraction(nv), "k": Fraction(kv)})
            except ZeroDivisionError:
                continue
            assert lhs == g1 - g0, (nv, kv)


def sm_brute_sum(term, nv, lo=0, hi=None):
    hi = nv if hi is None else hi
    return sum((sm_eval(term, {"n": Fraction(nv), "k": Fraction(j)}) for j in range(lo, hi + 1)), Fraction(0))


def test_zeilberger_certificates_and_sum_recurrences(sp):
    pool, k, n, _ = sp
    b = sm_binomial
    terms = {
        "binomial": b(pool, n, k),
        "squares": b(pool, n, k) ** 2,
        "franel": b(pool, n, k) ** 3,
        "weighted": k * b(pool, n, k),
        "apery": b(pool, n, k) ** 2 * b(pool, n + k, k) ** 2,
        "delannoy": b(pool, n, k) * b(pool, n + k, k),
    }
    orders = {"binomial": 1, "squares": 1, "franel": 2, "weighted": 1, "apery": 2, "delannoy": 2}
    for name, term in terms.items():
        cert = talvoro.zeilberger(term, n, k)
        assert cert.order == orders[name], name
        assert cert.boundary == "vanishes" and cert.implies_sum_recurrence, name
        sm_check_certificate(cert, term)
        for nv in range(0, 10):
            total = sum(
                (sm_eval(cert.coeffs[i], {"n": Fraction(nv)}) * sm_brute_sum(term, nv + i) for i in range(cert.order + 1)),
                Fraction(0),
            )
            assert total == 0, (name, nv)
        last = cert.coeffs[-1]
        assert all(isinstance(sm_eval(c, {"n": Fraction(3)}), Fraction) for c in cert.coeffs)
        assert last is not None


def test_a_nonzero_boundary_gives_the_inhomogeneous_recurrence(sp):
    pool, k, n, _ = sp
    term = sm_binomial(pool, n, k) * (k + 1) ** -1
    cert = talvoro.zeilberger(term, n, k)
    assert cert.boundary == "nonzero" and cert.implies_sum_recurrence
    rhs = cert.boundary_rhs
    assert rhs is not None
    assert cert.boundary_reason.startswith("the boundary difference is not identically zero: b(")
    assert cert.boundary_reason.endswith(") != 0 in exact arithmetic")
    sm_check_certificate(cert, term)
    for nv in range(1, 10):
        total = sum(
            (sm_eval(cert.coeffs[i], {"n": Fraction(nv)}) * sm_brute_sum(term, nv + i) for i in range(cert.order + 1)),
            Fraction(0),
        )
        assert total == sm_eval(rhs, {"n": Fraction(nv)}), nv
    d = cert.boundary_at(pool.integer(0), n)
    assert d["boundary"] == "nonzero" and d["reason"].endswith(") != 0")
    assert d["side_conditions"] == cert.side_conditions
    assert list(d) == ["boundary", "rhs", "reason", "valid_from", "certificate_poles", "side_conditions"]


def test_zeilberger_certificate_object(sp):
    pool, k, n, _ = sp
    cert = talvoro.zeilberger(sm_binomial(pool, n, k), n, k)
    assert cert.probes == 1 and cert.order_is_minimal
    assert cert.limits == (pool.integer(0), n)
    assert cert.n == n and len(cert.coeffs) == cert.order + 1
    # Claimed from n = 1, where the boundary difference was established: at n = -1 the range is
    # empty and S(0) - 2*S(-1) = 1.
    assert cert.boundary_valid_from == 1
    assert repr(cert).startswith("ZeilbergerCertificate(order=1 [minimal], boundary=vanishes, coeffs=[")
    assert cert.derivation.startswith("step 1: zeilberger_certificate applied to ")
    assert cert.side_conditions[0].startswith("the boundary difference for k = 0..n was proved to vanish")
    assert cert.side_conditions[1] == (
        "this verdict is claimed for integers n >= 1 only: the boundary difference for k = 0..n was established from "
        "there on, and below that the relation was not checked and is not claimed")
    assert cert.boundary_term is not None and cert.certificate_poles == []
    d = cert.boundary_at(0, n)
    assert d["boundary"] == "vanishes" and d["rhs"] is None and d["valid_from"] == 1
    d = cert.boundary_at(n, 0)
    assert d["boundary"] == "unknown" and d["reason"].startswith("the range is empty for every sufficiently large n")
    d = cert.boundary_at(3, n - 3)
    assert d["valid_from"] == 5
    with pytest.raises(TypeError):
        type(cert)()


def sm_eval_with_reciprocal_gamma(e, env):
    """sm_eval, where a negative integer power of gamma at a pole of gamma is 0 (1/Γ is entire)."""
    node = e.node()
    if node[0] == "add":
        return sum((sm_eval_with_reciprocal_gamma(c, env) for c in node[1]), Fraction(0))
    if node[0] == "mul":
        out = Fraction(1)
        for c in node[1]:
            out = out * sm_eval_with_reciprocal_gamma(c, env)
        return out
    if node[0] == "pow" and node[1].node()[0] == "func" and node[1].node()[1] == "gamma":
        ex = sm_eval(node[2], env)
        arg = sm_eval(node[1].node()[2][0], env)
        if ex < 0 and ex.denominator == 1 and arg.denominator == 1 and arg <= 0:
            return Fraction(0)
    return sm_eval(e, env)


@pytest.mark.parametrize(
    "limits",
    [(0, 0, 1, 0), (0, 0, 1, 2), (0, 1, 1, 0), (0, 0, 1, 1), (1, 0, 2, 0), (0, 0, 0, 5), (0, 2, 1, -2), (0, 0, 1, -1)],
)
def test_a_sum_recurrence_holds_from_the_n_it_is_claimed_from(sp, limits):
    """For every decided verdict, sum_i a_i(n)*S(n+i) = b(n) on brute-force sums at the claimed
    first n and the twenty after it (the limits are a_lo*n + b_lo .. a_hi*n + b_hi)."""
    pool, k, n, _ = sp
    a_lo, b_lo, a_hi, b_hi = limits
    lo_e = a_lo * n + b_lo if a_lo else pool.integer(b_lo)
    hi_e = a_hi * n + b_hi if a_hi else pool.integer(b_hi)
    rng = random.Random(sum(limits) * 7 + a_hi)
    b = sm_binomial
    decided = 0
    for _ in range(4):
        c = Fraction(rng.choice([1, 2, -1, 3, -2]), rng.choice([1, 2, 3]))
        cc = pool.rational(c.numerator, c.denominator) if c.denominator != 1 else pool.integer(c.numerator)
        for term in (b(pool, n, k) * cc**k, b(pool, n + k, 2 * k) * cc**k):
            cert = talvoro.zeilberger(term, n, k, limits=(lo_e, hi_e))
            if cert.boundary not in ("vanishes", "nonzero"):
                continue
            decided += 1
            start = cert.boundary_valid_from
            assert start is not None and start >= 1
            for nv in range(start, start + 21):
                sums = [sm_brute_sum(term, nv + i, a_lo * (nv + i) + b_lo, a_hi * (nv + i) + b_hi) for i in range(cert.order + 1)]
                lhs = sum((sm_eval(cert.coeffs[i], {"n": Fraction(nv)}) * sums[i] for i in range(cert.order + 1)), Fraction(0))
                rhs = sm_eval_with_reciprocal_gamma(cert.boundary_rhs, {"n": Fraction(nv)}) if cert.boundary == "nonzero" else 0
                assert lhs == rhs, (term, limits, nv)
    assert decided > 0


def test_zeilberger_finds_the_interior_pole(sp):
    pool, k, n, _ = sp
    cert = talvoro.zeilberger(sm_binomial(pool, n, k) * (n - 2 * k + 1) ** -1, n, k)
    assert cert.boundary == "unknown"
    assert "1/2*n + 1/2" in cert.boundary_reason
    assert cert.certificate_poles


def test_zeilberger_errors(sp):
    pool, k, n, _ = sp
    b = sm_binomial(pool, n, k)
    cases = [
        (lambda: talvoro.zeilberger(b, n, n), "E-HOLO-004", "the outer index n and the summation index k must be distinct symbols"),
        (lambda: talvoro.zeilberger(b, n, k, max_order=0), "E-HOLO-004", "max_order and max_degree must both be at least 1"),
        (lambda: talvoro.zeilberger(talvoro.sin(k), n, k), "E-HOLO-001", "holonomic: not a proper hypergeometric term: "),
        (lambda: talvoro.zeilberger(b**3, n, k, max_order=1, max_degree=2), "E-HOLO-002",
         "no verified P-recursive relation of order <= 1 with certificate degree <= 2 in k was found for"),
    ]
    for call, code, text in cases:
        with pytest.raises(talvoro.HolonomicError) as info:
            call()
        assert info.value.code == code and text in str(info.value), str(info.value)
    with pytest.raises(TypeError):
        talvoro.zeilberger(b, n, k, limits=[0, n])
    with pytest.raises(TypeError):
        talvoro.zeilberger(b, n, k, limits=(0, n, 1))
    with pytest.raises(TypeError) as info:
        talvoro.zeilberger(b, n, k, limits=(0, 2**70))
    assert "limits[1]" in str(info.value)
    other = talvoro.ExprPool()
    with pytest.raises(talvoro.PoolError):
        talvoro.zeilberger(b, other.symbol("n"), k)


def test_zeilberger_minimal_order_flag(sp):
    pool, k, n, _ = sp
    cert = talvoro.zeilberger(sm_binomial(pool, n, k) ** 3, n, k, minimal=True)
    assert cert.order == 2 and cert.order_is_minimal
    assert " [minimal]" in repr(cert)


# --- rsolve ---------------------------------------------------------------------------------------


def sm_seq_check(pool, n, solution, shifts_coeffs, rhs_fn, values=range(0, 12)):
    """Σ c_s·f(n + s) = rhs(n) with f = solution, checked numerically at 60 digits."""
    for nv in values:
        total = 0
        for s, c in shifts_coeffs:
            total += c * sm_mp(sm_eval(solution, {"n": Fraction(nv + s), "C0": Fraction(3), "C1": Fraction(-2, 7), "C2": Fraction(5)}))
        assert sm_close(total, rhs_fn(nv), mpmath.mpf(10) ** -35), nv


def test_rsolve_solutions_satisfy_their_recurrences(sp):
    pool, _, n, _ = sp
    f = lambda arg: pool.func("f", [arg])  # noqa: E731
    cases = [
        (f(n + 1) - 2 * f(n), [(1, 1), (0, -2)], lambda m: 0),
        (f(n + 1) - f(n) - n, [(1, 1), (0, -1)], lambda m: m),
        (f(n + 1) - 2 * f(n) - 1, [(1, 1), (0, -2)], lambda m: 1),
        (f(n + 2) - f(n + 1) - f(n), [(2, 1), (1, -1), (0, -1)], lambda m: 0),
        (f(n + 2) - 4 * f(n + 1) + 4 * f(n), [(2, 1), (1, -4), (0, 4)], lambda m: 0),
        (f(n + 2) - f(n + 1) - f(n) - 1, [(2, 1), (1, -1), (0, -1)], lambda m: 1),
        (f(n + 3) - 6 * f(n + 2) + 11 * f(n + 1) - 6 * f(n), [(3, 1), (2, -6), (1, 11), (0, -6)], lambda m: 0),
        (f(n + 3) - 3 * f(n + 2) + 3 * f(n + 1) - f(n), [(3, 1), (2, -3), (1, 3), (0, -1)], lambda m: 0),
        (3 * f(n + 2) - 6 * f(n), [(2, 3), (0, -6)], lambda m: 0),
        (f(n + 1) - f(n) - n**3 + 2, [(1, 1), (0, -1)], lambda m: m**3 - 2),
    ]
    for eq, shifts, rhs in cases:
        sol = talvoro.rsolve(eq, n, "f")
        sm_seq_check(pool, n, sol, shifts, rhs)


def test_rsolve_fits_initial_values(sp):
    pool, _, n, _ = sp
    f = lambda arg: pool.func("f", [arg])  # noqa: E731
    fib = talvoro.rsolve(f(n + 2) - f(n + 1) - f(n), n, "f", {0: pool.integer(0), 1: pool.integer(1)})
    a, b = 0, 1
    for nv in range(0, 25):
        assert sm_close(sm_eval(fib, {"n": Fraction(nv)}), a, mpmath.mpf(10) ** -35)
        a, b = b, a + b
    two = talvoro.rsolve(f(n + 1) - 2 * f(n) - 1, n, "f", {0: pool.integer(0)})
    assert all(sm_eval(two, {"n": Fraction(m)}) == 2**m - 1 for m in range(10))
    late = talvoro.rsolve(f(n + 2) - f(n + 1) - f(n), n, "f", {5: pool.integer(8), 7: pool.integer(21)})
    assert sm_close(sm_eval(late, {"n": Fraction(10)}), 89, mpmath.mpf(10) ** -35)


@pytest.mark.parametrize(
    "make, code, text",
    [
        (lambda p, n, f: n * f(n) - 1, "E-RSOLVE-002", "rsolve: nonlinear term in sequence variable"),
        (lambda p, n, f: f(n) * f(n + 1), "E-RSOLVE-002", "rsolve: nonlinear term in sequence variable"),
        (lambda p, n, f: f(n + 1) - f(n) ** 2, "E-RSOLVE-001", "right-hand side still references the sequence"),
        (lambda p, n, f: f(2 * n) - 1, "E-RSOLVE-001", "recurrence variable must appear with coefficient 1 in each index"),
        (lambda p, n, f: f(p.symbol("m")), "E-RSOLVE-001", "sequence index must be an affine integer shift"),
        (lambda p, n, f: f(n + p.rational(1, 2)), "E-RSOLVE-001", "index shift must be an integer"),
        (lambda p, n, f: n + 1, "E-RSOLVE-001", "no sequence term in equation"),
        (lambda p, n, f: f(n + 5000) - f(n), "E-RSOLVE-004", "recurrence order 5000 exceeds the supported maximum 4096"),
        (lambda p, n, f: f(n + 2**70) - f(n), "E-RSOLVE-004", "index shift 1180591620717411303424 is too large"),
        (lambda p, n, f: f(n + 1) - f(n) - p.symbol("a"), "E-RSOLVE-003", "unexpected free symbol 'a'"),
        (lambda p, n, f: f(n + 1) - f(n) - n**-1, "E-RSOLVE-003", "rsolve: non-polynomial rhs: "),
        (lambda p, n, f: f(n + 2) + f(n), "E-RSOLVE-004", "complex roots"),
        (lambda p, n, f: f(n + 3) - 2 * f(n), "E-RSOLVE-004", "characteristic leftover degree 3"),
        (lambda p, n, f: f(n + 3) - f(n), "E-RSOLVE-004", "complex characteristic roots"),
        (lambda p, n, f: f(n + 2) - 2 * f(n + 1) + f(n) - 1, "E-RSOLVE-004", "particular solution (order 2) failed"),
        (lambda p, n, f: f(n + 3) - f(n) - 1, "E-RSOLVE-004", "non-homogeneous order > 2 is not implemented"),
    ],
)
def test_rsolve_refusals(sp, make, code, text):
    pool, _, n, _ = sp
    f = lambda arg: pool.func("f", [arg])  # noqa: E731
    with pytest.raises(talvoro.RsolveError) as info:
        talvoro.rsolve(make(pool, n, f), n, "f")
    assert info.value.code == code and text in str(info.value), str(info.value)
    assert info.value.remediation == "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n"


def test_rsolve_initial_value_refusals(sp):
    pool, _, n, _ = sp
    f = lambda arg: pool.func("f", [arg])  # noqa: E731
    fib = f(n + 2) - f(n + 1) - f(n)
    with pytest.raises(talvoro.RsolveError) as info:
        talvoro.rsolve(fib, n, "f", {0: pool.integer(1)})
    assert info.value.code == "E-RSOLVE-005" and "need 2 initial values for order 2, got 1" in str(info.value)
    with pytest.raises(talvoro.RsolveError) as info:
        talvoro.rsolve(f(n + 3) - 6 * f(n + 2) + 11 * f(n + 1) - 6 * f(n), n, "f",
                       {0: pool.integer(1), 1: pool.integer(1), 2: pool.integer(1)})
    assert "initial values for order > 2 not implemented" in str(info.value)
    # The basis 2^n, (-2)^n is proportional at n = 0 and n = 2: no constants solve it.
    with pytest.raises(talvoro.RsolveError) as info:
        talvoro.rsolve(f(n + 2) - 4 * f(n), n, "f", {0: pool.integer(1), 2: pool.integer(4)})
    assert info.value.code == "E-RSOLVE-005" and "n = 0 and n = 2" in str(info.value)
    with pytest.raises(TypeError, match=r"initials must be dict\[int, Expr\] or None"):
        talvoro.rsolve(fib, n, "f", [(0, pool.integer(1))])
    other = talvoro.ExprPool()
    with pytest.raises(talvoro.PoolError, match="an initial value belongs to a different ExprPool"):
        talvoro.rsolve(fib, n, "f", {0: other.integer(0), 1: pool.integer(1)})


def test_solve_linear_recurrence_homogeneous(sp):
    pool, _, n, _ = sp
    sol = talvoro.solve_linear_recurrence_homogeneous(n, [(-2, 1), (1, 1)], [pool.integer(3)])
    assert all(sm_eval(sol, {"n": Fraction(m)}) == 3 * 2**m for m in range(8))
    fib = talvoro.solve_linear_recurrence_homogeneous(n, [(-1, 1), (-1, 1), (1, 1)], [pool.integer(0), pool.integer(1)])
    a, b = 0, 1
    for m in range(20):
        assert sm_close(sm_eval(fib, {"n": Fraction(m)}), a, mpmath.mpf(10) ** -35)
        a, b = b, a + b
    dbl = talvoro.solve_linear_recurrence_homogeneous(n, [(1, 1), (-2, 1), (1, 1)], [pool.integer(2), pool.integer(5)])
    assert all(sm_eval(dbl, {"n": Fraction(m)}) == 2 + 3 * m for m in range(8))
    cases = [
        ([(1, 1)], [], "E-REC-001", "recurrence order 0 is not supported (max 2)"),
        ([(1, 1)] * 4, [], "E-REC-001", "recurrence order 3 is not supported (max 2)"),
        ([(1, 1), (1, 1)], [pool.integer(1), pool.integer(2)], "E-REC-002", "expected 1 initial value(s), got 2"),
        ([(1, 1), (0, 1), (1, 1)], [pool.integer(1), pool.integer(2)], "E-REC-001", "recurrence order 2"),
        ([(1, 1), (0, 1), (1, 1)], [pool.integer(1)], "E-REC-002", "expected 2 initial value(s), got 1"),
        ([(1, 1), (0, 1)], [pool.integer(1)], "E-REC-001", "recurrence order 1"),
    ]
    for coeffs, init, code, text in cases:
        with pytest.raises(talvoro.LinearRecurrenceError) as info:
            talvoro.solve_linear_recurrence_homogeneous(n, coeffs, init)
        assert info.value.code == code and text in str(info.value)
        assert info.value.remediation == "use order 1 or 2 with rational coefficients; initials must match order"
    with pytest.raises(ZeroDivisionError, match=r"coeffs\[1\] has a zero denominator"):
        talvoro.solve_linear_recurrence_homogeneous(n, [(1, 1), (1, 0)], [pool.integer(1)])
    with pytest.raises(TypeError):
        talvoro.solve_linear_recurrence_homogeneous(n, "ab", [pool.integer(1)])


# --- Modular evaluation ---------------------------------------------------------------------------

APERY = [[1, 3, 3, 1], [-117, -231, -153, -34], [8, 12, 6, 1]]


def sm_apery(m):
    return sum(math.comb(m, j) ** 2 * math.comb(m + j, j) ** 2 for j in range(m + 1))


def test_apery_numbers_modulo_prime_powers():
    rec = talvoro.ModularRecurrence(APERY, [1, 5])
    exact = [sm_apery(m) for m in range(80)]
    # Singular steps (p | (n+2)^3) cost 3·v_p(n+2) digits each, within the 2^62 word.
    for p, k, last in ((2, 5, 10), (3, 2, 20), (5, 3, 23), (7, 2, 40), (13, 3, 40), (83, 3, 80), (101, 1, 80)):
        got = rec.values_mod(list(range(last)), p, k)
        assert got == [v % p**k for v in exact[:last]], (p, k)
    assert rec.values_mod([0, 1], 2, 62) == [1, 5]
    assert rec.value_mod(12, 13, 3) == 1
    e = rec.evaluate([12, 13], 13, 3)
    assert e.residues() == [1, 5] and e.steps == 12 and e.singular_indices() == [11]
    assert e.working_precision == 6 and e.n_singular == 1 and e.precision == 3 and e.modulus == 13**3
    assert repr(e) == "ModularEvaluation(residues=[1, 5], prime=13, precision=3, working_precision=6, n_singular=1, steps=12)"
    assert rec.value_mod(10006, 10007, 3) == 1
    assert rec.degree == 3 and rec.order == 2 and rec.start == 0 and rec.is_homogeneous
    assert repr(rec) == "ModularRecurrence(order=2, degree=3, start=0, homogeneous=true)"


def test_modular_recurrence_views_and_orders():
    rec = talvoro.ModularRecurrence(APERY, [1, 5])
    assert rec.values_mod([9, 3, 9], 7, 2) == [sm_apery(9) % 49, sm_apery(3) % 49, sm_apery(9) % 49]
    assert rec.evaluate([9, 3, 9], 7, 2).residues() == [sm_apery(3) % 49, sm_apery(9) % 49]
    half = talvoro.ModularRecurrence([[-1], [2]], [Fraction(1, 2), ], rhs=[0, 0])
    assert half.initial() == [Fraction(1, 2)] and half.is_homogeneous
    assert talvoro.ModularRecurrence([[-1], [1]], [3]).initial() == [3]
    # An inhomogeneous recurrence: S(n+1) = S(n) + n, S(0) = 0 gives n(n-1)/2.
    tri = talvoro.ModularRecurrence([[-1], [1]], [0], rhs=[0, 1])
    assert tri.values_mod(list(range(30)), 5, 3) == [(m * (m - 1) // 2) % 125 for m in range(30)]
    # 1/13 is no 13-adic integer, but a 7-adic one.
    inv = talvoro.ModularRecurrence([[-1], [1]], [Fraction(1, 13)])
    assert inv.value_mod(0, 7, 1) == pow(13, -1, 7)
    with pytest.raises(talvoro.HolonomicError) as info:
        inv.value_mod(0, 13, 1)
    assert info.value.code == "E-HOLO-007" and "initial value 1/13 has a denominator divisible by 13" in str(info.value)


def test_singular_steps_are_counted_and_listed():
    # (n - 3)·S(n+1) = S(n) vanishes at n = 3.
    rec = talvoro.ModularRecurrence([[-1], [-3, 1]], [1])
    with pytest.raises(talvoro.HolonomicError) as info:
        rec.value_mod(4, 5, 2)
    assert info.value.code == "E-HOLO-007"
    assert "the leading coefficient a_1(n) vanishes at n = 3, so the recurrence does not determine S(4)" in str(info.value)
    # (n+1)·S(n+1) = (4n+2)·S(n): the central binomial coefficients, singular where p | n+1.
    cb = talvoro.ModularRecurrence([[-2, -4], [1, 1]], [1])
    e = cb.evaluate([30, 100], 7, 3)
    assert e.residues() == [math.comb(60, 30) % 343, math.comb(200, 100) % 343]
    assert e.singular_indices() == [m - 1 for m in range(7, 101, 7)] and e.n_singular == 14
    assert e.working_precision == 3 + 16  # 49 and 98 cost two digits each
    # Every singular step costs at least one digit, so 66 of them cannot be afforded; all are counted.
    with pytest.raises(talvoro.HolonomicError) as info:
        cb.value_mod(200, 3, 4)
    assert info.value.code == "E-HOLO-008" and "the 66 singular step(s) cost 97 digits" in str(info.value)


@pytest.mark.parametrize(
    "call, code, text",
    [
        (lambda r: r.value_mod(5, 13, 0), "E-HOLO-006", "precision k must be at least 1"),
        (lambda r: r.value_mod(5, 4, 2), "E-HOLO-006", "4 is not prime; the lifting argument"),
        (lambda r: r.value_mod(5, 1, 2), "E-HOLO-006", "1 is not prime"),
        (lambda r: r.value_mod(5, 3215031751, 1), "E-HOLO-006", "3215031751 is not prime"),
        (lambda r: r.value_mod(5, 2, 63), "E-HOLO-006", "2^63 does not fit the machine-word backend"),
        (lambda r: r.values_mod([], 13, 2), "E-HOLO-004", "no target indices were given"),
        (lambda r: r.value_mod(-1, 13, 2), "E-HOLO-004", "target index -1 is below start = 0"),
    ],
)
def test_modular_evaluation_refusals(call, code, text):
    rec = talvoro.ModularRecurrence(APERY, [1, 5])
    with pytest.raises(talvoro.HolonomicError) as info:
        call(rec)
    assert info.value.code == code and text in str(info.value), str(info.value)


def test_modular_recurrence_construction_refusals():
    cases = [
        (([[1]], []), "a recurrence needs at least one shift: got 1 coefficient polynomials, so the order would be 0"),
        (([[1], []], [1]), "every coefficient polynomial needs at least one coefficient"),
        (([[1], [0, 0]], [1]), "the leading coefficient a_1(n) is the zero polynomial"),
        (([[1], [1]], [1, 2]), "an order-1 recurrence needs exactly 1 initial values, got 2"),
        (([[1], [1]], [Fraction(1, 2)]), None),
    ]
    for (coeffs, init), text in cases:
        if text is None:
            talvoro.ModularRecurrence(coeffs, init)
            continue
        with pytest.raises(talvoro.HolonomicError) as info:
            talvoro.ModularRecurrence(coeffs, init)
        assert info.value.code == "E-HOLO-004" and text in str(info.value)
    with pytest.raises(TypeError, match=r"initial\[0\] must be an exact rational \(int or fractions.Fraction\), got builtins.float"):
        talvoro.ModularRecurrence([[1], [1]], [1.5])
    with pytest.raises(TypeError, match=r"coeffs\[1\]\[0\] must be an int"):
        talvoro.ModularRecurrence([[1], [2.5]], [1])
    with pytest.raises(TypeError):
        talvoro.ModularRecurrence(APERY, [1, 5]).values_mod("12", 13, 2)


def test_binomial_mod_against_exact_integers():
    rng = random.Random(29)
    for _ in range(300):
        p = rng.choice([2, 3, 5, 7, 11, 13, 101, 1009])
        k = rng.randint(1, 6)
        a = rng.randint(0, 5000)
        b = rng.randint(-2, a + 2)
        expected = math.comb(a, b) % p**k if 0 <= b <= a else 0
        assert talvoro.binomial_mod(a, b, p, k) == expected, (a, b, p, k)
    assert talvoro.binomial_mod(21, 10, 11, 3) == 1
    assert talvoro.binomial_mod(1000000, 3, 7, 4) == 2261
    assert talvoro.binomial_mod(5, 9, 7, 4) == 0
    assert talvoro.binomial_mod(2**64 - 1, 3, 2, 1) == math.comb(2**64 - 1, 3) % 2
    for p, k in ((2, 2), (2, 3), (2, 8)):
        assert [talvoro.binomial_mod(a, b, p, k) for a in range(40) for b in range(a + 1)] == [
            math.comb(a, b) % p**k for a in range(40) for b in range(a + 1)
        ]


def test_binomial_mod_refusals():
    cases = [
        ((-1, 2, 7, 1), "E-HOLO-004", "binomial_mod: a = -1 must be an integer in 0 .. 2^64"),
        ((5, 2**127, 7, 1), "E-HOLO-004", "is outside the supported range (|b| < 2^127)"),
        ((5, 2, 2**64, 1), "E-HOLO-006", "must be a prime below 2^64"),
        ((5, 2, 7, -1), "E-HOLO-006", "binomial_mod: k = -1 must be a positive integer"),
        ((5, 2, 7, 0), "E-HOLO-006", "precision k must be at least 1"),
        ((5, 2, 9, 1), "E-HOLO-006", "9 is not prime; binomial_mod needs a prime power modulus"),
        ((5, 2, 2147483647, 1), "E-HOLO-008", "needs about 4294967294 unit operations, past the budget of 2147483648"),
    ]
    for args, code, text in cases:
        with pytest.raises(talvoro.HolonomicError) as info:
            talvoro.binomial_mod(*args)
        assert info.value.code == code and text in str(info.value), str(info.value)
    with pytest.raises(TypeError):
        talvoro.binomial_mod(5.0, 2, 7, 1)


# --- Recurrence asymptotics -----------------------------------------------------------------------


def test_growth_laws_against_mpmath(sp):
    pool, _, n, _ = sp
    fib = experimental.asymptotics_from_recurrence([[-1], [-1], [1]], n, terms=[0, 1])
    assert fib.verdict == "single_dominant_root" and fib.polynomial_exponent == 0
    assert abs(fib.growth_rate - float((1 + mpmath.sqrt(5)) / 2)) < 1e-15
    assert abs(fib.connection_constant - float(1 / mpmath.sqrt(5))) < 1e-9
    assert fib.connection_constant_converged and fib.follows_dominant_root is True
    assert fib.leading_term is not None and fib.max_relative_error is not None
    cb = experimental.asymptotics_from_recurrence([[-2, -4], [1, 1]], n, terms=[1])
    assert sm_eval(cb.growth_rate_exact, {}) == 4 and sm_eval(cb.polynomial_exponent_exact, {}) == Fraction(-1, 2)
    assert abs(cb.connection_constant - float(1 / mpmath.sqrt(mpmath.pi))) < 1e-9
    apery = experimental.asymptotics_from_recurrence(
        [[1, 3, 3, 1], [-117, -231, -153, -34], [8, 12, 6, 1]], n, terms=[1, 5])
    s2 = mpmath.sqrt(2)
    assert abs(apery.growth_rate - float(17 + 12 * s2)) < 1e-12
    assert abs(apery.polynomial_exponent + 1.5) < 1e-12
    c = (1 + s2) ** 2 / (mpmath.power(2, mpmath.mpf(9) / 4) * mpmath.pi ** mpmath.mpf(1.5))
    assert abs(apery.connection_constant - float(c)) < 1e-8 * float(c)
    report = apery.report()
    assert report.method == "poincare-perron"
    ev = apery.evidence()
    assert list(ev) == ["derived", "fitted", "follows_dominant_root", "max_relative_error"]
    assert list(ev["fitted"]) == ["connection_constant", "converged", "relative_drift", "fitted_at", "refit_at"]
    assert repr(fib).startswith('RecurrenceAsymptotics(verdict="single_dominant_root", growth_rate=1.618033988749895, '
                                'polynomial_exponent=0, connection_constant=0.4472135954')


def test_degenerate_growth_verdicts(sp):
    pool, _, n, _ = sp
    eq = experimental.asymptotics_from_recurrence([[1], [0], [1]], n)
    assert eq.verdict == "equal_modulus_roots" and eq.growth_rate is None
    assert repr(eq) == 'RecurrenceAsymptotics(verdict="equal_modulus_roots", no growth law)'
    rep = experimental.asymptotics_from_recurrence([[4], [-4], [1]], n)
    assert rep.verdict == "repeated_dominant_root" and "multiplicity 2" in rep.verdict_reason
    deg = experimental.asymptotics_from_recurrence([[0, 1], [1]], n)
    assert deg.verdict == "degenerate_leading_coefficient"
    zero = experimental.asymptotics_from_recurrence([[-5, 1], [1, 1]], n, terms=[1])
    assert zero.verdict == "eventually_zero" and "from 6 on" in zero.verdict_reason and zero.growth_rate is None
    slow = experimental.asymptotics_from_recurrence([[2], [-3], [1]], n, terms=[1, 1])
    assert slow.follows_dominant_root is False and slow.connection_constant is None
    none = experimental.asymptotics_from_recurrence([[2], [-3], [1]], n)
    assert none.follows_dominant_root is None and not none.connection_constant_converged
    assert none.evidence()["fitted"]["connection_constant"] is None
    sing = experimental.asymptotics_from_recurrence([[3, -1], [-3, 1]], n, terms=[1])
    assert sing.singular_indices() == [3] and sing.singular_indices_complete


def test_asymptotics_input_refusals(sp):
    pool, _, n, _ = sp
    with pytest.raises(talvoro.AsymptoticError) as info:
        experimental.asymptotics_from_recurrence([[1]], n)
    assert info.value.code == "E-ASYMPT-001"
    with pytest.raises(talvoro.AsymptoticError) as info:
        experimental.asymptotics_from_recurrence([[1], talvoro.sin(n)], n)
    assert info.value.code == "E-ASYMPT-005"
    with pytest.raises(TypeError, match="argument 'coeffs': Can't extract `str` to `Vec`"):
        experimental.asymptotics_from_recurrence("ab", n)
    with pytest.raises(TypeError, match=r"coeffs\[0\] must be an talvoro Expr or a sequence of integers"):
        experimental.asymptotics_from_recurrence(["ab", [1]], n)
    with pytest.raises(TypeError, match=r"coeffs\[1\]\[0\] is a float"):
        experimental.asymptotics_from_recurrence([[1], [1.0]], n)
    with pytest.raises(TypeError, match=r"terms\[0\] is a float"):
        experimental.asymptotics_from_recurrence([[1], [1]], n, terms=[1.0])
    with pytest.raises(ZeroDivisionError, match=r"terms\[0\] has a zero denominator"):
        experimental.asymptotics_from_recurrence([[1], [1]], n, terms=[(1, 0)])
    other = talvoro.ExprPool()
    with pytest.raises(talvoro.PoolError):
        experimental.asymptotics_from_recurrence([other.integer(1), [1]], n)


# --- Budgets and cancellation ---------------------------------------------------------------------


def test_a_step_budget_stops_the_summation_engines(sp):
    pool, k, n, _ = sp
    b = sm_binomial(pool, n, k)
    calls = [
        lambda: talvoro.zeilberger(b**4, n, k, max_order=6, max_degree=40),
        lambda: talvoro.sum_indefinite(talvoro.gamma(5000 * k + 1), k),
        lambda: talvoro.sum_definite(
            talvoro.gamma(k + 1) * (k**2 + 2 * k - 1) * ((k + 2) * (k + 3)) ** -1,
            k,
            pool.integer(1),
            pool.integer(2000),
        ),
        lambda: talvoro.ModularRecurrence(APERY, [1, 5]).value_mod(10**9, 13, 2),
        lambda: experimental.asymptotics_from_recurrence([[-1], [-1], [1]], n, terms=[0, 1], start=-(10**12)),
    ]
    for call in calls:
        talvoro.push_budget(max_steps=50)
        try:
            with pytest.raises(talvoro.BudgetExceededError) as info:
                call()
            assert info.value.code == "E-BUDGET-002"
        finally:
            talvoro.pop_budget()


def test_cancellation_from_another_thread_stops_zeilberger():
    # The search answers in under two seconds here: each try runs in a pool of its own, so that
    # a try with a shorter delay is not served by what an earlier one found.
    def run():
        pool = talvoro.ExprPool()
        k, n = pool.symbol("k"), pool.symbol("n")
        talvoro.zeilberger(sm_binomial(pool, n, k) ** 5, n, k, max_order=8, max_degree=60)

    err = budgets.cancelled_from_another_thread(run, 0.3)
    assert err is not None and err.code == "E-BUDGET-003", err


def test_cancellation_from_another_thread_stops_a_long_modular_run():
    rec = talvoro.ModularRecurrence(APERY, [1, 5])
    err = budgets.cancelled_from_another_thread(lambda: rec.value_mod(10**15, 13, 2), 0.3)
    assert err is not None and err.code == "E-BUDGET-003", err


@pytest.mark.parametrize("seed", [45, 46])
def test_random_sums_with_bounds_in_multiples_of_n(seed):
    # Telescoping rational terms with poles at integers and gamma terms, over [2n, 3n], [−2n, −n],
    # [n − 3, n + 3], [−n, 2n], [a, 2n], [−n, b], [−2n, 2n] and [n − 3, 2n] with n of each domain:
    # every closed form equals the exact sum wherever its side conditions admit n.
    pool = talvoro.ExprPool()
    k = pool.symbol("k")
    for case in composed_families.sum_cases(pool, k, 40, seed):
        verdict, detail, _ = sum_ranges.judge(pool, k, case)
        assert verdict != "wrong", detail


@pytest.mark.parametrize("make, r0s", [
    (lambda k, a: k * talvoro.gamma(a), [0, -1, -2]),
    (lambda k, a: k**2 * talvoro.trigamma(2 * a + 1) + k, [-0.5, -1]),
    (lambda k, a: k + talvoro.elliptic_k(a**2), [1, -1]),
    (lambda k, a: k * talvoro.log(a - 1), [1]),
])
def test_a_sum_with_gamma_or_k_of_a_parameter_carries_the_condition_off_their_poles(make, r0s):
    # Σ_{k=1}^{4} k·Γ(a) = 10·Γ(a) only where a is no pole of Γ: a side condition fails at each
    # such a, and the value equals the exact partial sum at the others.
    pool = talvoro.ExprPool()
    k, a = pool.symbol("k"), pool.symbol("r", talvoro.Domain.Real)
    f = make(k, a)
    got = talvoro.sum_definite(f, k, pool.integer(1), pool.integer(4))
    conditions = singular_point_family.conditions_of(got)
    for r0 in r0s:
        assert singular_point_family.excluded_by(conditions, {"r": mpmath.mpf(r0)}), (str(f), conditions, r0)
    case = ("sum", str(f), (f, k, pool.integer(1), pool.integer(4), [], [mpmath.mpf("0.37"), mpmath.mpf("-2.9")]))
    verdict, detail = singular_point_family.judge(case)
    assert verdict == "right", detail


# ---------------------------------------------------------------- complex zeros in summands

def test_complex_zero_in_a_summand_is_refused_and_a_nonzero_one_is_summed(pool):
    k, n = pool.symbol("k"), pool.symbol("n")
    I, pi, one = pool.imaginary_unit(), pool.symbol("pi", talvoro.Domain.Real), pool.integer(1)
    z = one + talvoro.exp(I * pi)  # 0
    for call in (lambda: talvoro.sum_definite(k + one / z, k, one, pool.integer(3)),
                 lambda: talvoro.sum_definite(k + talvoro.gamma(z), k, one, n),
                 lambda: talvoro.sum_indefinite(k + one / z, k)):
        with pytest.raises(talvoro.SumError) as info:
            call()
        assert "exp((I * pi))" in str(info.value) and "no value" in str(info.value), str(info.value)
    # 1 + e^(iπ) + 1 = 1: Σ_{k=1}^{3} (k + 1) = 9
    got = talvoro.sum_definite(k + one / (z + one), k, one, pool.integer(3)).value
    assert abs(complex(mpmath.mpmathify(mp_value(got))) - 9) < 1e-40


@pytest.mark.parametrize("seed", [5, 6])
def test_random_complex_zeros_inside_functions_of_a_summand(pool, seed):
    # Z one of five complex zeros inside Γ, ψ, ψ′, 1/u, cot, csc beside c·k^j, over [1, m], over
    # [1, n] and indefinitely: refused; the controls Z + q are summed, judged by exact partial
    # sums in mpmath (and G(k + 1) − G(k) = t(k) for the indefinite ones).
    undefined_constant_family.use_pool(pool)
    for case in undefined_constant_family.sum_cases(pool, 30, seed):
        assert undefined_constant_family.judge_sum(case) == "right", (str(case[0]), case[3])


# ---------------------------------------------------------------- poles moved by disguised zeros

@pytest.mark.parametrize("name, zero", [
    ("e^(iπ) + 1", lambda p, I, pi: talvoro.exp(I * pi) + 1),
    ("log(−1) − iπ", lambda p, I, pi: talvoro.log(p.integer(-1)) - I * pi),
    ("cos i − cosh 1", lambda p, I, pi: talvoro.cos(I) - talvoro.cosh(p.integer(1))),
    ("sin π", lambda p, I, pi: talvoro.sin(pi)),
    ("Γ(1/2)² − π", lambda p, I, pi: talvoro.gamma(p.integer(1) / 2) ** 2 - pi),
    ("Γ(1/4)·Γ(3/4) − π√2", lambda p, I, pi: talvoro.gamma(p.integer(1) / 4) * talvoro.gamma(p.integer(3) / 4)
     - pi * talvoro.sqrt(p.integer(2))),
    ("Γ(5/4)·Γ(−1/4) + π√2", lambda p, I, pi: talvoro.gamma(p.rational(5, 4)) * talvoro.gamma(p.rational(-1, 4))
     + pi * talvoro.sqrt(p.integer(2))),
    ("Γ(1/6) − 2^(−1/3)·√(3/π)·Γ(1/3)²", lambda p, I, pi: talvoro.gamma(p.rational(1, 6))
     - p.integer(2) ** p.rational(-1, 3) * talvoro.sqrt(3 / pi) * talvoro.gamma(p.rational(1, 3)) ** 2),
    ("Γ(1/4)² − 4√π·K(1/2)", lambda p, I, pi: talvoro.gamma(p.rational(1, 4)) ** 2
     - 4 * talvoro.sqrt(pi) * talvoro.elliptic_k(p.rational(1, 2))),
])
def test_a_term_at_a_pole_moved_by_a_zero_in_disguise_is_named(pool, name, zero):
    # Σ_{k=1}^{4} 1/((k − 2 + C)(k − 1 + C)) with C = 0 in disguise: the terms k = 1 and 2 divide by
    # 0, so the sum has no value whatever route would telescope the others; k = 3..4 gives
    # 1/2 + 1/6 exactly (Γ(1/2)² − π is 0 by Γ(1/2) = √π, the Γ products by the reflection,
    # recurrence and duplication formulas). The zero Γ(1/4)² − 4√π·K(1/2) (K the complete
    # elliptic integral at parameter 1/2), which no identity of Γ at rational points reduces, is
    # read as a divisor that may be 0 and not summed, and the refusal says that the term is not
    # decided.
    k, one = pool.symbol("k", talvoro.Domain.Integer), pool.integer(1)
    C = zero(pool, pool.imaginary_unit(), pool.symbol("pi", talvoro.Domain.Real))
    term = one / ((k - 2 + C) * (k - 1 + C))
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(term, k, one, pool.integer(4))
    undecided = name.startswith("Γ(1/4)²")
    named = "whether the summand is defined at k = 1," if undecided else "undefined at k = 1,"
    assert named in str(info.value), str(info.value)
    try:
        got = talvoro.sum_definite(term, k, pool.integer(3), pool.integer(4)).value
    except talvoro.SumError:
        assert undecided
        return
    assert abs(complex(mpmath.mpmathify(mp_value(got))) - 2 / 3) < 1e-40


def test_a_pole_moved_by_a_tiny_exponential_is_no_term_at_a_pole(pool):
    # e^(−800) and e^(−2000) are 2^(−1154) and 2^(−2886): beside 1 they are seen only past as many
    # bits, and the enclosures of 1 + e^(−800) − 1 stopped at 1024 bits, all holding 0, so that
    # the term k = 1 of Σ 1/((k − 2 + C)(k − 1 + C)) was "a division by zero". It is 1/((C − 1)·C),
    # a number: whatever the sum answers, it is not that refusal; a value is the partial sum, and
    # the same divisor at x = 1 in a limit and an integral is the number it is.
    # Past 2^17 bits (m = 100 000) no enclosure of the term as written leaves 0 out; its simplified
    # form e^(−m) is no 0 at any precision.
    k, x, one = pool.symbol("k", talvoro.Domain.Integer), pool.symbol("x", talvoro.Domain.Real), pool.integer(1)
    for m in (800, 2000, 100000):
        C = talvoro.exp(pool.integer(-m))
        if m > 2000:
            for term in (one / ((k - 2 + C) * (k - 1 + C)), one / (C + k - 1)):
                with pytest.raises(talvoro.SumError) as info:
                    talvoro.sum_definite(term, k, one, pool.integer(4))
                assert "undefined at k" not in str(info.value) and "not decided" not in str(info.value), str(info.value)
            continue
        for term in (one / ((k - 2 + C) * (k - 1 + C)), one / (C + k - 1)):
            try:
                got = talvoro.sum_definite(term, k, one, pool.integer(4)).value
            except talvoro.SumError as err:
                assert "undefined at k" not in str(err), str(err)
                continue
            with mpmath.workdps(m + 60):
                want = mpmath.fsum(mp_value(term, {"k": mpmath.mpf(j)}) for j in range(1, 5))
                assert abs(mp_value(got) - want) <= mpmath.mpf(10) ** -40 * abs(want), str(got)
        got = talvoro.limit(one / (C + x - 1), x, one).value
        with mpmath.workdps(m + 60):
            assert abs(mp_value(got) * mpmath.exp(-m) - 1) < mpmath.mpf(10) ** -40, str(got)


def test_a_term_that_no_enclosure_separates_from_a_pole_is_refused_as_undecided(pool):
    # Γ(1/4)²/(4√π) − K(1/2) (K the complete elliptic integral at parameter 1/2) and
    # ψ(1/2) − ψ(1) + 2·log 2 are 0, but no enclosure and no identity the zero decision knows
    # shows it: the term k = 1 of these sums is not proved undefined, and the refusal says that it
    # is not decided rather than that the term divides by zero. With Γ(1/2)² − π (Γ(1/2) = √π) and Γ(1/4)·Γ(3/4)/√2 − π (the reflection
    # formula), both proved 0, the term is undefined and the refusal says so.
    k, one, pi = pool.symbol("k", talvoro.Domain.Integer), pool.integer(1), pool.symbol("pi", talvoro.Domain.Real)
    U = talvoro.gamma(pool.rational(1, 4)) ** 2 / (4 * talvoro.sqrt(pi)) - talvoro.elliptic_k(pool.rational(1, 2))
    V = talvoro.gamma(pool.rational(1, 2)) ** 2 - pi
    W = talvoro.gamma(pool.rational(1, 4)) * talvoro.gamma(pool.rational(3, 4)) / talvoro.sqrt(pool.integer(2)) - pi
    P = talvoro.digamma(pool.rational(1, 2)) - talvoro.digamma(one) + 2 * talvoro.log(pool.integer(2))
    for term in (one / (k - 1 + U), one / (k - 1 + P), talvoro.gamma(k - 3 + P)):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_definite(term, k, one, pool.integer(3))
        text = str(info.value)
        assert "is defined at k = 1" in text and "is not decided" in text and "is a division by zero" not in text, text
    for term in (one / (k - 1 + V), talvoro.gamma(k - 3 + V), one / (k - 1 + W), talvoro.gamma(k - 3 + W)):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_definite(term, k, one, pool.integer(3))
        text = str(info.value)
        assert "undefined at k = 1" in text and "is not decided" not in text, text


@pytest.mark.parametrize("seed", [7, 8])
def test_random_poles_moved_by_zeros_in_disguise(pool, seed):
    # tests/shifted_pole_family.py: telescoping, gamma and mixed terms whose poles sit at j − Z
    # for real and complex zeros Z in disguise, over literal ranges and [lo, n]; a range holding
    # such a pole is refused naming the term, the controls (Z + δ) equal exact partial sums.
    rng = random.Random(seed)
    for _ in range(25):
        case = shifted_pole_family.SumCase(pool, rng)
        verdict, detail = shifted_pole_family.judge_sum(case)
        assert verdict != "wrong", detail



# ---------------------------------------------------------------- bounds written as closed forms

def _one_forms(p):
    """Integers written as closed forms, by name: (expression, the integer)."""
    I, pi, one, two = p.imaginary_unit(), p.symbol("pi", talvoro.Domain.Real), p.integer(1), p.integer(2)
    return {
        "e^(log 3)": (talvoro.exp(talvoro.log(p.integer(3))), 3),
        "log(e²)": (talvoro.log(talvoro.exp(two)), 2),
        "3·arg(−1)/π": (3 * talvoro.arg(-one) / pi, 3),
        "(1 + √2)(√2 − 1)": ((one + talvoro.sqrt(two)) * (talvoro.sqrt(two) - one), 1),
        "4·atan2(1, 0)/π": (4 * talvoro.atan2(one, p.integer(0)) / pi, 2),
        "−e^(iπ) + 1": (-talvoro.exp(I * pi) + 1, 2),
    }


@pytest.mark.parametrize("name", ["e^(log 3)", "log(e²)", "3·arg(−1)/π", "(1 + √2)(√2 − 1)", "4·atan2(1, 0)/π",
                                  "−e^(iπ) + 1"])
def test_a_bound_written_as_a_closed_form_is_the_integer_it_is(pool, name):
    # Σ 1/((k − 2)(k − 1)) has undefined terms at k = 1 and 2. With a bound B written as a closed
    # form of the integer b (1, 2 or 3), the range from B − 3 to B + 2 holds b − 3 … b + 2 and so
    # both poles: the sum is refused naming the term (e^(log 3) had no value as a bound, and the
    # telescoped difference at the symbolic bound was returned). Over B + 2 … B + 5 no pole is
    # met, and the value is the sum of the terms.
    k = pool.symbol("k", talvoro.Domain.Integer)
    B, b = _one_forms(pool)[name]
    term = 1 / ((k - 2) * (k - 1))
    exact = lambda j: Fraction(1, (j - 2) * (j - 1))
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(term, k, B - 3, B + 2)
    assert "undefined at k = " in str(info.value), (name, str(info.value))
    got = talvoro.sum_definite(term, k, B + 2, B + 5).value
    want = sum(exact(j) for j in range(b + 2, b + 6))
    with mpmath.workdps(30):
        assert abs(mp_value(got) - mpmath.mpf(want.numerator) / want.denominator) < mpmath.mpf(10) ** -25, (name, str(got))


def test_a_bound_that_no_enclosure_separates_from_an_integer_is_refused_where_a_term_may_be_undefined(pool):
    # 2 + Γ(1/4)²/(4√π·K(1/2)) is 3, which no identity of the library proves: over that bound … 6
    # the terms at 4 and 5 of 1/((k − 5)(k − 4)) would be undefined, so the sum is refused saying
    # that the bound was not placed (a value was returned). c·k has no undefined term, and its
    # telescoped value holds whichever number the bound is: it is the sum 3c + 4c + 5c + 6c. With
    # 2 + Γ(1/2)²/π (Γ(1/2) = √π) and 2 + Γ(1/4)·Γ(3/4)/(π√2) (the reflection formula), both
    # placed at 3, the terms at 4 and 5 are undefined.
    k = pool.symbol("k", talvoro.Domain.Integer)
    pi = pool.symbol("pi", talvoro.Domain.Real)
    B = 2 + talvoro.gamma(pool.rational(1, 4)) ** 2 / (4 * talvoro.sqrt(pi) * talvoro.elliptic_k(pool.rational(1, 2)))
    with pytest.raises(talvoro.SumError) as info:
        talvoro.sum_definite(1 / ((k - 5) * (k - 4)), k, B, pool.integer(6))
    text = str(info.value)
    assert "no enclosure" in text and "the integer 3" in text and "undefined at k = 4" in text, text
    reflected = talvoro.gamma(pool.rational(1, 4)) * talvoro.gamma(pool.rational(3, 4)) / (pi * talvoro.sqrt(pool.integer(2)))
    for decided in (talvoro.gamma(pool.rational(1, 2)) ** 2 / pi, reflected):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_definite(1 / ((k - 5) * (k - 4)), k, 2 + decided, pool.integer(6))
        text = str(info.value)
        assert "undefined at k = 4" in text and "no enclosure" not in text, text
    got = talvoro.sum_definite(pool.rational(1, 7) * k, k, B, pool.integer(6)).value
    with mpmath.workdps(30):
        assert abs(mp_value(got) - mpmath.mpf(18) / 7) < mpmath.mpf(10) ** -25, str(got)


@pytest.mark.parametrize("seed", [62, 63])
def test_random_sums_with_bounds_and_poles_written_as_closed_forms(seed):
    """tests/closed_point_family.py ("sum"): telescoping terms with a pole at an integer or at a
    multiple of π plus a rational, c·k and c^k, with bounds and c written as closed forms: no
    value where a term is undefined, every value the sum of the terms."""
    import closed_point_family
    out = closed_point_family.tally(seed, 30, ("sum",))["sum"]
    assert not out["wrong"], out["wrong"]


@pytest.mark.parametrize("summand, closed", [
    (lambda k: k, lambda lo, h: h * (h + 1) / 2 - (lo - 1) * lo / 2),
    (lambda k: k**2, lambda lo, h: h * (h + 1) * (2 * h + 1) / 6 - (lo - 1) * lo * (2 * lo - 1) / 6),
    (lambda k: 1 / (k * (k + 1)), lambda lo, h: 1 / lo - 1 / (h + 1)),
    (lambda k: 1 / ((k - 4) * (k - 3)), lambda lo, h: 1 / (lo - 4) - 1 / (h - 3)),
])
@pytest.mark.parametrize("bound", ["pi", "pi + 2", "2·pi", "atan2(0, −1)", "sqrt(2)"])
def test_a_bound_that_is_no_integer_gives_the_telescoped_value_without_conditions(summand, closed, bound):
    # A bound that is not an integer literal is read as the number it is, and the value is the
    # telescoped G(hi + 1) − G(lo) (√2 and 7/2 were so read); π in a bound was taken for an integer
    # parameter of the range, and Σ_{k=1}^{π} 1/((k − 4)(k − 3)) held under 3 − π > 0 and
    # 4 − π > 0, which are false. Judged by the values of the antidifference at the bounds.
    p = talvoro.ExprPool()
    k, pi = p.symbol("k"), p.symbol("pi", talvoro.Domain.Real)
    hi = {"pi": pi, "pi + 2": pi + 2, "2·pi": 2 * pi, "atan2(0, −1)": talvoro.atan2(p.integer(0), p.integer(-1)),
          "sqrt(2)": talvoro.sqrt(p.integer(2))}[bound]
    h = {"pi": mpmath.pi, "pi + 2": mpmath.pi + 2, "2·pi": 2 * mpmath.pi, "atan2(0, −1)": mpmath.pi,
         "sqrt(2)": mpmath.sqrt(2)}[bound]
    r = talvoro.sum_definite(summand(k), k, p.integer(1), hi)
    with mpmath.workdps(30):
        assert abs(mp_value(r.value) - closed(mpmath.mpf(1), h)) < mpmath.mpf(10) ** -25, (bound, str(r.value))
    assert [c for s in r.steps for c in s["side_conditions"]] == [], (bound, r.steps)


def test_a_bound_with_a_parameter_keeps_its_range_conditions():
    # n in a bound is an integer parameter: the poles 3 and 4 of the term lie outside 1..n for
    # n ≤ 2 (and the empty ranges below), which the condition states.
    p = talvoro.ExprPool()
    k, n = p.symbol("k"), p.symbol("n")
    r = talvoro.sum_definite(1 / ((k - 4) * (k - 3)), k, p.integer(1), n)
    conditions = [c for s in r.steps for c in s["side_conditions"]]
    assert conditions
    for m in range(-3, 8):
        holds = all(condition_holds(c, {"n": Fraction(m)}) for c in conditions)
        assert holds == (m <= 2), (m, conditions)


# --- Gosper's equation with a triangular system ----------------------------------------------------
#
# For c^k·p(k) (c ≠ 1) and Γ(k + 1)·p(k) the operator a·x(k+1) − b'·x(k) of Gosper's equation
# raises every degree by the same leading term, and the polynomial solution, of degree deg p, is
# found coefficient by coefficient from the top; every antidifference is checked by
# T(k+1) − T(k) = t(k) at integers, exactly.


def _gosper_check(term, value, k, points=range(0, 7)):
    for kv in points:
        got = sum_class_mix_family.evaluate(value, {"k": Fraction(kv + 1)}) - sum_class_mix_family.evaluate(
            value, {"k": Fraction(kv)})
        assert got == sum_class_mix_family.evaluate(term, {"k": Fraction(kv)}), (str(term)[:80], kv)


@pytest.mark.parametrize("degree", [0, 1, 7, 40, 150])
def test_geometric_and_factorial_times_a_polynomial_sum_by_a_triangular_system(sp, degree):
    pool, k, _, _ = sp
    rng = random.Random(1000 + degree)

    def polynomial(coeffs):
        return pool.add([pool.integer(c) * k**j for j, c in enumerate(coeffs) if c] or [pool.integer(0)])

    coeffs = [rng.randint(-(2**40), 2**40) for _ in range(degree)] + [rng.choice([-3, 1, 2])]
    # c^k·p(k) with c ≠ 1 always has the antidifference c^k·x(k), x of degree deg p.
    for base in (pool.integer(2), pool.integer(-3), pool.rational(5, 3), pool.rational(1, 2)):
        term = base**k * polynomial(coeffs) / rng.choice([1, 7])
        _gosper_check(term, talvoro.sum_indefinite(term, k).value, k)
    # Γ(k + 1)·p(k) is summable when p = (k + 1)·q(k + 1) − q(k), the difference of Γ(k + 1)·q(k).
    q = [Fraction(c) for c in coeffs]
    shifted = [sum(Fraction(math.comb(i, j)) * q[i] for i in range(j, len(q))) for j in range(len(q))]  # q(k + 1)
    p = [Fraction(0)] * (len(q) + 1)
    for j, c in enumerate(shifted):
        p[j] += c
        p[j + 1] += c
    for j, c in enumerate(q):
        p[j] -= c
    assert all(c.denominator == 1 for c in p)
    term = pool.func("gamma", [k + 1]) * polynomial([int(c) for c in p])
    _gosper_check(term, talvoro.sum_indefinite(term, k).value, k)


def test_terms_of_a_triangular_system_without_a_polynomial_solution(sp):
    # 2^k/k, 3^k/(k² + 1), 2^k/(k + 1)² and 2^k·k/(k + 1) have no hypergeometric antidifference:
    # the solution would have negative degree, or (the last: 2(k + 1)·x(k + 1) − (k + 1)·x(k) = k)
    # the top-down solution leaves a residual; the verdict is not Gosper-summable.
    pool, k, _, _ = sp
    for term in (pool.integer(2) ** k / k, pool.integer(3) ** k / (k**2 + 1),
                 pool.integer(2) ** k / (k + 1) ** 2, pool.integer(2) ** k * k / (k + 1),
                 pool.integer(5) ** k * (k**3 + 2) / (k**2 + 2)):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_indefinite(term, k)
        assert info.value.code == "E-SUM-002", str(info.value)
    # A rational part that telescopes against the power stays summable: 2^k·k/((k + 1)(k + 2)) is
    # Δ(2^k/(k + 1)).
    term = pool.integer(2) ** k * k / ((k + 1) * (k + 2))
    _gosper_check(term, talvoro.sum_indefinite(term, k).value, k)


def test_factorial_binomial_and_gamma_terms_are_read_by_their_rational_ratios(sp):
    # Σ_{k=1}^{n} k·k! = (n + 1)! − 1; Γ(k + 1/2)/Γ(k + 1) has the antidifference
    # 2k·Γ(k + 1/2)/Γ(k + 1); π·k·k!, √2·binomial(k, 3) and k·π^k carry constants; k·x^k has a
    # parameter. Each value is checked against the terms added up; Σ k·binomial(n, k) has no
    # hypergeometric antidifference, and says so.
    pool, k, n, _ = sp
    pi, x = pool.symbol("pi", talvoro.Domain.Real), pool.symbol("x")
    fact = pool.func("factorial", [k])
    half = pool.rational(1, 2)
    cases = [
        (k * fact, {}),
        (talvoro.gamma(k + half) / talvoro.gamma(k + 1), {}),
        (pi * k * fact, {}),
        (talvoro.sqrt(pool.integer(2)) * pool.func("binomial", [k, pool.integer(3)]), {}),
        (k * pi**k, {}),
        (k * x**k, {"x": Fraction(5, 3)}),
    ]
    for t, env in cases:
        G = talvoro.sum_indefinite(t, k).value
        S = talvoro.sum_definite(t, k, pool.integer(1), n).value
        partial = Fraction(0)
        for kv in range(1, 8):
            at = dict(env, k=Fraction(kv))
            assert sm_close(sm_eval(G, dict(env, k=Fraction(kv + 1))) - sm_eval(G, at), sm_eval(t, at)), (t, kv)
            partial = partial + sm_eval(t, at)
            assert sm_close(sm_eval(S, dict(env, n=Fraction(kv))), partial), (t, kv)
    r = talvoro.sum_definite(k * fact, k, pool.integer(1), n)
    assert sm_eval(r.value, {"n": Fraction(5)}) == math.factorial(6) - 1
    for t in (k * pool.func("binomial", [n, k]), pool.func("binomial", [n, k])):
        with pytest.raises(talvoro.SumError) as info:
            talvoro.sum_indefinite(t, k)
        assert info.value.code == "E-SUM-002"


@pytest.mark.parametrize("seed", [81, 82])
def test_random_hypergeometric_terms_of_factorials_binomials_gamma_and_constants(seed):
    # tests/sum_gamma_family.py: differences g(k + 1) − g(k) summed and checked at many points,
    # hypergeometric terms refused only as not Gosper-summable (and SymPy agrees), terms whose
    # ratio is no rational function refused as not hypergeometric.
    out = sum_gamma_family.tally(seed, 24)
    assert not out["wrong"], out["wrong"][:3]
    assert not out["untrue"], out["untrue"][:3]


def test_factorial_and_binomial_sums_between_literal_bounds_are_numbers(sp):
    # The antidifferences of these terms hold factorials, binomials and Pochhammer symbols of k;
    # at literal ends they are integers, and so is the sum: the one the terms add up to.
    pool, k, _, _ = sp
    rng = random.Random(9803)
    fact = pool.func("factorial", [k])
    terms = [
        (k * fact, lambda j: j * math.factorial(j)),
        ((k + 1) * pool.func("factorial", [k + 1]) - k * fact, lambda j: (j + 1) * math.factorial(j + 1) - j * math.factorial(j)),
        (pool.func("binomial", [k, pool.integer(2)]), lambda j: math.comb(j, 2)),
        ((k + 1) * pool.func("pochhammer", [pool.integer(2), k]), lambda j: (j + 1) * math.prod(range(2, 2 + j))),
    ]
    for term, direct in terms:
        for _ in range(4):
            lo = rng.randint(0, 6)
            hi = lo + rng.randint(0, 8)
            r = talvoro.sum_definite(term, k, pool.integer(lo), pool.integer(hi))
            node = r.value.node()
            assert node[0] == "integer", (term, lo, hi, r.value)
            assert int(node[1]) == sum(direct(j) for j in range(lo, hi + 1)), (term, lo, hi)


def test_a_ratio_with_two_parameters_is_refused_naming_both(sp):
    # x^k·binomial(n, k)/(k + 1) and its difference g(k + 1) − g(k) have ratios in Q(x, n)(k):
    # both are refused naming x and n, not as a geometric base that is no rational.
    pool, k, n, _ = sp
    x = pool.symbol("x")

    def g(j):
        return x**j * pool.func("binomial", [n, j]) / (j + 1)

    for term in (g(k), g(k + 1) - g(k), talvoro.gamma(k + n) * x**k):
        for call in (lambda: talvoro.sum_indefinite(term, k), lambda: talvoro.sum_definite(term, k, pool.integer(0), n)):
            with pytest.raises(talvoro.SumError) as info:
                call()
            assert "holds both" in str(info.value), str(info.value)
