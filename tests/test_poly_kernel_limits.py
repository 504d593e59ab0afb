"""The polynomial kernels at the edge of memory and time: resultants of many symbols, of sparse
huge degree and of dense moderate degree; MultiPoly factorisations of huge sparse degree; real
roots, cancellation and integration of polynomials of huge degree.

Each group runs in a child interpreter whose address space is limited to 4 GiB, so that an abort
(GMP's or FLINT's failed allocation) fails the test instead of ending pytest. Answers are checked
by mathematics (resultants against SymPy's at integer points of the other variables, factorisations
multiplied back, roots counted), refusals by their budget codes, and budgeted calls by their time:
within twice the budget and 100 ms.
"""
import json
import math
import random
import re

import pytest

from budgets import answered_or_stopped, scaled, stop_bound
from test_budget import TIMED_CHILD_HEAD, child_output, needs_address_space_limit

# The child's cases: name → call. Each prints one JSON line {name, outcome, value, wall, busy} (Stopwatch).
_CHILD = TIMED_CHILD_HEAD + r"""
import json
p = talvoro.ExprPool()
x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
vs = [p.symbol(f"v{i}") for i in range(10)]
t = talvoro
ten_symbols = (p.add(vs) * x + 1, p.mul([x - i for i in range(40)]) + y)
dense = p.add([p.integer(j % 17 + 1) * x**j for j in range(501)])
calls = {
    "resultant_sparse": lambda: t.resultant(x**100003, x**3 + y, x).value == y**100003,
    "resultant_ten_symbols": lambda: t.resultant(*ten_symbols, x),
    "resultant_dense": lambda: t.resultant(dense, (x + y + z + 1)**30 + y, x),
    "factor_huge": lambda: t.MultiPoly.from_symbolic(x**(10**9) + 1, [x, y, z]).factor_z(),
    "factor_huge_trinomial": lambda: t.MultiPoly.from_symbolic(x**(10**9) + x + 1, [x, y, z]).factor_z(),
    "factor_huge_scaled": lambda: t.MultiPoly.from_symbolic(
        (7 * x**8 - 7 * x**(2**31 + 8)) * (y - 2), [x, y, z]).factor_z(),
    "integrate_exp": lambda: t.integrate((x**100000 + 1) * t.exp(x), x),
    "cancel": lambda: str(t.cancel((t.exp(x**500) + x**10**6) / (x + 1))),
    "real_roots": lambda: len(t.real_roots((x**2 + 1)**3000, x)),
    # x^(10^6) + 1 splits into the cyclotomic factors of the divisors 2^7·5^j of 2·10^6 that do
    # not divide 10^6; (x^N + 1)(y + 1) adds y + 1; x^N - y^N has one factor per divisor of N.
    "factor_binomial": lambda: t.MultiPoly.from_symbolic(x**10**6 + 1, [x, y, z]).factor_z(),
    "factor_content": lambda: t.MultiPoly.from_symbolic((x**10**6 + 1) * (y + 1), [x, y, z]).factor_z(),
    "factor_homogeneous": lambda: t.MultiPoly.from_symbolic(x**10**6 - y**10**6, [x, y, z]).factor_z(),
    "factor_linear": lambda: t.MultiPoly.from_symbolic(x**10**9 * y + 1, [x, y, z]).factor_z(),
    "factor_triangle": lambda: t.MultiPoly.from_symbolic(x**10**9 * y + x * y**10**9 + 1, [x, y, z]).factor_z(),
    # Factors too large to hold: x^P − y^P for the prime P = 2^31 − 1 is (x − y) times the
    # homogenised Φ_P of P terms, x^P + 1 is (x + 1)·Φ_(2P)(x) likewise.
    "factor_prime_homogeneous": lambda: t.MultiPoly.from_symbolic(x**(2**31 - 1) - y**(2**31 - 1), [x, y, z]).factor_z(),
    "factor_prime_binomial": lambda: t.MultiPoly.from_symbolic(x**(2**31 - 1) + 1, [x, y, z]).factor_z(),
}
# (x^(2^24) ± 1) times a dense polynomial of 32 terms, of degree 1 in x and 3 in y and z: its
# content in y is (x^(2^24) ± 1) times the gcd of polynomials in x and z, a gcd that FLINT works
# out densely in x, with gigabytes of working memory.
tall_rng = __import__("random").Random(1)
tall_dense = p.add([p.integer(tall_rng.choice([c for c in range(-9, 10) if c])) * x**i * y**j * z**k
                    for i in range(2) for j in range(4) for k in range(4)])
for sign in (1, -1):
    calls["factor_tall_dense_" + ("plus" if sign > 0 else "minus")] = (lambda mp: lambda: mp.factor_z())(
        t.MultiPoly.from_symbolic((x**(2**24) + sign) * tall_dense, [x, y, z]))
# The gcd of (x^(2^24) + 1)·A and (x^(2^24) + 1)·B for A, B in x and z: FLINT's half-gcds of its
# images in x take gigabytes at once.
tall_pair = [t.MultiPoly.from_symbolic((x**(2**24) + 1) * p.add(
    [p.integer(tall_rng.choice([c for c in range(-9, 10) if c])) * x**i * z**k for i in range(2) for k in range(4)]),
    [x, z]) for _ in range(2)]
calls["gcd_tall_dense"] = lambda: str(tall_pair[0].gcd(tall_pair[1]))
# The same with x^(10^5) + 1, whose content gcd takes a tenth of a second; and a square whose
# squarefree decomposition meets gcds of operands of degree 2·10^5 in x.
calls["factor_tall_content"] = (lambda mp: lambda: mp.factor_z())(
    t.MultiPoly.from_symbolic((x**(10**5) + 1) * tall_dense, [x, y, z]))
calls["factor_tall_square"] = (lambda mp: lambda: mp.factor_z())(
    t.MultiPoly.from_symbolic((x**(10**5) + y)**2 * (x + y + 1), [x, y, z]))
# Factorisations whose polynomial is made before the budget: homogeneous trinomials, binomials
# times powers of a linear factor in another variable, and sparse polynomials of huge degree.
prepared = {
    "hom_1331_3993": x**2662 + x**1331 * y**3993 + y**7986,
    "hom_4096_8192": x**8192 + x**4096 * y**8192 + y**16384,
    "hom_2048_2048": x**4096 + x**2048 * y**2048 + y**4096,
    "binomial_square": (x**4096 - 1) * (y + 2)**2,
    "binomial_content": 12 * x * (x**2048 + 1) * (y + 2)**2,
    "binomial_power": x**5 * (x**3125 - 1) * (y + 3)**2,
    "capelli": x**(2**25) - 2,
    "perfect_power": x**(2**25) - 9,
    "huge_homogeneous": x**(2**26) + y**(2**25),
    "huge_untrue_refusal": x**(2**27) + y**(2**27),
    "deflated_square": x**(2**21) + 2 * x**(2**20) + 1,
    "cyclotomic_product": (x**(2**24) + 1) * (x**(2**22) - 1),
    "binomial_linear": (x**3125 + 1) * (y + 3),
    "binomial_linear_huge": (x**(2**30) + 1) * (y + 3),
    "composed_norm": x**(2 * 5**8) + x**(5**8) + 8,
    "dense_product": ((x + 2 * y - z)**10 + z**2 + 1) * ((x - y)**10 + y * z + 3),
}
for name, e in prepared.items():
    calls["factor_" + name] = (lambda mp: lambda: mp.factor_z())(t.MultiPoly.from_symbolic(e, [x, y, z]))
# The 50th power of 3·(a + b·x^30 + c·x^40 + d·x^92 + f·x^100 + 7y) with coefficients of 100 bits:
# a few tenths of a second in one FLINT call, once refused under 1 s on an estimate of its size
# that counted 5 001 exponents in x where there are at most 2 501 (all are even). Its total degree
# and its integer content (Gauss's lemma: 3^50 times that of the base, which is 1).
sparse_base = 3 * (p.integer(999521151218725755956383152822) + p.integer(779955949365483299183058506297) * x**30
                   - p.integer(1163533027036036236295250488371) * x**40 - p.integer(585395070365882632322219454525) * x**92
                   - p.integer(445696199224374080357349380932) * x**100 + 7 * y)
calls["power_deflated"] = (lambda e: lambda: (lambda m: [m.total_degree, str(m.integer_content())])(
    t.MultiPoly.from_symbolic(e, [x, y])))(sparse_base**50)
names, budget = sys.argv[1].split(","), float(sys.argv[2])
for name in names:
    result = {}
    watch = Stopwatch()
    if budget:
        talvoro.push_budget(wall_ms=budget)
    try:
        value = calls[name]()
        result["outcome"] = "answered"
        if hasattr(value, "factor_list"):
            value = [value.verification["status"], sorted(m for _, m in value.factor_list()),
                     len(value.factor_list())]
        result["value"] = value if isinstance(value, (bool, int, str, list)) else None
    except talvoro.BudgetExceededError as err:
        result["outcome"] = err.code
        result["message"] = str(err).split("\n")[0]
    except Exception as err:
        result["outcome"] = type(err).__name__ + " " + str(err)[:80]
    result["wall"], result["busy"] = watch.wall(), watch.busy()
    if budget:
        talvoro.pop_budget()
    print(json.dumps(dict(result, name=name)))
"""


def json_records(code, *args):
    """The JSON objects a child prints, one a line (child_output splits its output into words)."""
    text = " ".join(child_output(code, 600, *args))
    decoder, out, i = json.JSONDecoder(), [], 0
    while i < len(text):
        obj, end = decoder.raw_decode(text, i)
        out.append(obj)
        i = end + 1
    return out


def run_child(names, budget_ms=0):
    return {r["name"]: r for r in json_records(_CHILD, ",".join(names), str(budget_ms))}


TOO_LARGE = ("E-BUDGET-005", "E-BUDGET-006")


@needs_address_space_limit
def test_kernels_answer_or_refuse_without_a_budget():
    got = run_child(["resultant_sparse", "resultant_ten_symbols", "resultant_dense", "factor_huge_trinomial",
                     "integrate_exp", "cancel", "real_roots"])
    # Res(x^100003, x^3 + y) = (x^3 + y)(0)^100003, found without the 20 GB estimate of a dense route.
    assert got["resultant_sparse"]["outcome"] == "answered" and got["resultant_sparse"]["value"] is True
    # (v0 + … + v9)·x + 1 against a product of 40 linear factors plus y: (v0 + … + v9)^40 alone
    # has C(49, 9) > 2·10^9 terms.
    assert got["resultant_ten_symbols"]["outcome"] == "E-BUDGET-006"
    # A dense degree-500 polynomial against (x + y + z + 1)^30 + y: a resultant of total degree
    # 15 000 in y and z with coefficients of some 30 000 bits.
    assert got["resultant_dense"]["outcome"] in TOO_LARGE
    # x^(10^9) + x + 1 written densely takes 8 GB.
    assert got["factor_huge_trinomial"]["outcome"] in TOO_LARGE
    # y' + y = x^100000 + 1 has coefficients like 100000!/i!: some 9 GB.
    assert got["integrate_exp"]["outcome"] in TOO_LARGE
    assert got["cancel"] == dict(got["cancel"], outcome="answered", value="((exp(x^500) + x^1000000) * (x + 1)^-1)")
    assert got["real_roots"]["outcome"] == "answered" and got["real_roots"]["value"] == 0


@needs_address_space_limit
def test_power_of_a_sparse_polynomial_by_its_degree_and_content():
    got = run_child(["power_deflated"])["power_deflated"]
    assert got["outcome"] == "answered" and got["value"] == [5000, str(3**50)], got


@needs_address_space_limit
def test_factorisations_of_huge_sparse_degree_multiply_back():
    got = run_child(["factor_binomial", "factor_content", "factor_homogeneous", "factor_linear", "factor_triangle",
                     "factor_huge", "factor_huge_scaled"])
    divisors = sum(1 for d in range(1, 10**3 + 1) if 10**6 % d == 0) * 2 - 1  # τ(10^6) = 49
    # x^(10^9) + 1: the divisors 2^10·5^j (j ≤ 9) of 2·10^9 that do not divide 10^9, each factor
    # Φ_d(x) = Φ_m(x^(d/m)) of at most five terms for m = 2 or 10. (7x^8 − 7x^(2^31+8))(y − 2)
    # is −7·x^8·(x^(2^31) − 1)·(y − 2): x eight times, one cyclotomic factor per divisor of 2^31,
    # and y − 2, none of them written densely.
    expected = {"factor_binomial": (7, {1}), "factor_content": (8, {1}), "factor_homogeneous": (divisors, {1}),
                "factor_linear": (1, {1}), "factor_triangle": (1, {1}), "factor_huge": (10, {1}),
                "factor_huge_scaled": (34, {1, 8})}
    for name, (count, kinds) in expected.items():
        assert got[name]["outcome"] == "answered", got[name]
        status, multiplicities, n = got[name]["value"]
        assert status == "exactly_verified" and n == count and set(multiplicities) == kinds, (name, got[name])


def refused_bytes(message):
    """The size a size refusal names ("a result of about N bytes", or "N of L bytes mapped")."""
    m = re.search(r"about (\d+) bytes|\((\d+) of \d+ bytes mapped", message)
    return int(m.group(1) or m.group(2))


@needs_address_space_limit
def test_factors_too_large_to_hold_are_refused_by_their_size():
    # Once FLINT's allocation failure ended the interpreter. A factor of 2^31 − 2 terms takes at
    # least a word per term: the refusal names a size no smaller. The tall dense products are
    # answered, or refused by the memory they need.
    got = run_child(["factor_prime_homogeneous", "factor_prime_binomial", "factor_tall_dense_plus",
                     "factor_tall_dense_minus", "gcd_tall_dense"])
    # The gcd is x^(2^24) + 1 (A and B have random coefficients), or refused by its memory.
    assert got["gcd_tall_dense"]["outcome"] in TOO_LARGE or re.fullmatch(
        r"1 \+ x0?\^16777216|x0?\^16777216 \+ 1", got["gcd_tall_dense"]["value"]), got["gcd_tall_dense"]
    for name in ("factor_prime_homogeneous", "factor_prime_binomial"):
        assert got[name]["outcome"] == "E-BUDGET-006", got[name]
        assert refused_bytes(got[name]["message"]) >= 8 * (2**31 - 2), got[name]
    # x^(2^24) + 1 is Φ_(2^25); x^(2^24) − 1 has the 25 factors Φ_(2^k), k ≤ 24; the dense factor
    # with random coefficients stays whole.
    for name, count in (("factor_tall_dense_plus", 2), ("factor_tall_dense_minus", 26)):
        if got[name]["outcome"] != "answered":
            assert got[name]["outcome"] in TOO_LARGE, got[name]
            continue
        status, multiplicities, n = got[name]["value"]
        assert status == "exactly_verified" and n == count and set(multiplicities) == {1}, got[name]


# The factor counts of the prepared factorisations, with the set of multiplicities:
# x^(2N) + x^N·y^M + y^(2M) is y^(2M)·Φ₃(t^g) for g = gcd(N, M) and t = x^(N/g)/y^(M/g), and
# Φ₃(t^g) = ∏ Φ_(3d)(t) over the divisors d of g prime to 3 times the powers of 3 dividing g:
# g = 11^3 gives 4, g = 2^12 gives 13, 2^11 gives 12. x^4096 − 1 has one cyclotomic factor per
# divisor of 4096 (13), x^2048 + 1 is Φ_4096 and x^3125 − 1 has 6. x^(2^25) − 2 is irreducible by
# Capelli's criterion, x^(2^25) − 9 = (x^(2^24) − 3)(x^(2^24) + 3); x^(2^26) + y^(2^25) is
# Φ_(2^26)(x^2/y)·y^(2^25) and x^(2^27) + y^(2^27) likewise irreducible; x^(2^21) + 2x^(2^20) + 1
# is (x^(2^20) + 1)^2, and (x^(2^24) + 1)(x^(2^22) − 1) has 1 + 23 factors. x^3125 + 1 has one
# factor Φ_(2·5^j) per j = 0…5, x^(2^30) + 1 is Φ_(2^31); x^(2·5^8) + x^(5^8) + 8 is h(x^g) for
# h = t² + t + 8 and g = 5^8, irreducible because the norm 8 of a root of h is no fifth power
# (Capelli's theorem over Q(α)); the dense product has its two irreducible factors.
PREPARED_FACTORS = {
    "factor_hom_1331_3993": (4, {1}), "factor_hom_4096_8192": (13, {1}), "factor_hom_2048_2048": (12, {1}),
    "factor_binomial_square": (14, {1, 2}), "factor_binomial_content": (3, {1, 2}),
    "factor_binomial_power": (8, {1, 2, 5}), "factor_capelli": (1, {1}), "factor_perfect_power": (2, {1}),
    "factor_huge_homogeneous": (1, {1}), "factor_huge_untrue_refusal": (1, {1}), "factor_deflated_square": (1, {2}),
    "factor_cyclotomic_product": (24, {1}), "factor_binomial_linear": (7, {1}),
    "factor_binomial_linear_huge": (2, {1}), "factor_composed_norm": (1, {1}), "factor_dense_product": (2, {1}),
}


@needs_address_space_limit
def test_tall_factors_split_by_their_contents_and_squarefree_parts():
    # (x^(10^5) + 1)·D: the cyclotomic factors Φ_(2^6·5^j) of x^(10^5) + 1, j ≤ 5, and the dense D
    # of random coefficients. (x^(10^5) + y)^2·(x + y + 1): its two factors, one squared.
    got = run_child(["factor_tall_content", "factor_tall_square"])
    for name, count, kinds in (("factor_tall_content", 7, {1}), ("factor_tall_square", 2, {1, 2})):
        assert got[name]["outcome"] == "answered", got[name]
        status, multiplicities, n = got[name]["value"]
        assert status == "exactly_verified" and n == count and set(multiplicities) == kinds, got[name]


@needs_address_space_limit
def test_structured_factorisations_answer_without_dense_work():
    got = run_child(list(PREPARED_FACTORS))
    for name, (count, kinds) in PREPARED_FACTORS.items():
        assert got[name]["outcome"] == "answered", got[name]
        status, multiplicities, n = got[name]["value"]
        assert status == "exactly_verified" and n == count and set(multiplicities) == kinds, (name, got[name])


# Budgeted calls: (name, budget in ms, the outcomes allowed). The answers once lost to estimates are
# no longer refused on them: they are answered, or on a slow machine stopped by the clock once the
# budget has passed; the rest are refused at once or stopped in time.
_LATENCY_CASES = [
    ("resultant_ten_symbols", 100, ("E-BUDGET-006",)),
    ("resultant_ten_symbols", 1000, ("E-BUDGET-006",)),
    ("resultant_dense", 100, ("E-BUDGET-001",) + TOO_LARGE),
    ("resultant_dense", 500, ("E-BUDGET-001",) + TOO_LARGE),
    ("factor_huge", 200, ("answered",)),
    ("factor_huge_trinomial", 200, ("E-BUDGET-001",) + TOO_LARGE),
    ("resultant_sparse", 200, ("answered",)),
    ("cancel", 200, ("answered",)),
    ("real_roots", 200, ("answered",)),
    # Once refused at once: x^(2·5^8) + x^(5^8) + 8 by the estimate of a dense factorisation of
    # degree 781 250, the dense product by an estimate 12 times its time; (x^3125 + 1)(y + 3)
    # must not go to FLINT whole.
    ("factor_composed_norm", 100, ("answered",)),
    ("power_deflated", 1000, ("answered",)),
    ("factor_dense_product", 100, ("answered",)),
    ("factor_binomial_linear", 50, ("answered",)),
    # Factors too large to hold, refused at once by their size (once 4.7 s of a walk over the
    # 2^31 candidate divisors before the stop); the tall dense products stop in time.
    ("factor_prime_homogeneous", 1000, TOO_LARGE),
    ("factor_prime_binomial", 500, TOO_LARGE),
    ("factor_tall_dense_plus", 1000, ("E-BUDGET-001",) + TOO_LARGE),
    ("factor_tall_dense_minus", 500, ("E-BUDGET-001",) + TOO_LARGE),
    # Once refused at once by a gcd quoted at 0.53 s; the square ran 12 s of FLINT's gcd with
    # cofactors under half a second, admitted by an estimate that knew only the terms.
    ("factor_tall_content", 1000, ("answered",)),
    ("factor_tall_square", 500, ("answered", "E-BUDGET-001") + TOO_LARGE),
] + [(name, budget, ("answered", "E-BUDGET-001")) for name, budget in [
    ("factor_hom_1331_3993", 100), ("factor_hom_4096_8192", 1000), ("factor_hom_2048_2048", 100),
    ("factor_binomial_square", 200), ("factor_binomial_content", 100), ("factor_binomial_power", 500),
    ("factor_capelli", 100), ("factor_huge_homogeneous", 200), ("factor_huge_untrue_refusal", 200),
    ("factor_deflated_square", 100), ("factor_cyclotomic_product", 100), ("factor_binomial_linear_huge", 50)]]


@pytest.mark.serial
@needs_address_space_limit
def test_budgeted_kernels_end_in_time():
    for name, budget, allowed in _LATENCY_CASES:
        # Whether a call answers in time is the machine's affair: one that may answer may also
        # be stopped by its budget, in time.
        budget = scaled(budget)
        got = run_child([name], budget)[name]
        if "answered" in allowed:
            allowed = allowed + ("E-BUDGET-001",)
        assert got["outcome"] in allowed, (name, budget, got)
        assert got["busy"] < stop_bound(budget), (name, budget, got)


# ---------------------------------------------------------------- seeded random cases

_RANDOM_RESULTANTS_CHILD = TIMED_CHILD_HEAD + r"""
import json, random
p = talvoro.ExprPool()
x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
rng = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    n = rng.randint(100, 800)
    d = rng.randint(1, 3)
    low = [(rng.randint(-3, 3), 0, 0) for _ in range(d)]
    lead = rng.choice([1, -1])
    small = lead * x**d + p.add([p.integer(c) * y**a * z**b * x**j for j, (c, a, b) in enumerate(low)]) + y
    terms = [(1, n, 0, 0), (rng.randint(-4, 4), rng.randint(1, n - 1), 1, 0), (rng.randint(1, 4), 0, 0, 1)]
    big = p.add([p.integer(c) * x**e * y**a * z**b for c, e, a, b in terms])
    swap = rng.random() < 0.5
    r = talvoro.resultant(small, big, x) if swap else talvoro.resultant(big, small, x)
    at = (rng.randint(-3, 3), rng.randint(-3, 3))
    value = talvoro.poly_normal(talvoro.subs(r.value, {y: p.integer(at[0]), z: p.integer(at[1])}), [])
    print(json.dumps({"n": n, "lead": lead, "low": low, "terms": terms, "swap": swap, "at": at, "value": str(value)}))
"""


def euclidean_resultant(a, b):
    """Res(a, b) of two SymPy polynomials over Q by their remainder sequence:
    Res(a, b) = (−1)^(mn)·lc(b)^(m − k)·Res(b, a mod b) with k = deg(a mod b), and
    Res(a, c) = c^m for a constant c. (SymPy's resultant gives Res(b, a) when deg a < deg b,
    the wrong sign when deg a · deg b is odd.)"""
    factor = 1
    while True:
        if a.is_zero or b.is_zero:
            return 0
        m, n = a.degree(), b.degree()
        if n == 0:
            return factor * b.LC() ** m
        if m == 0:
            return factor * a.LC() ** n
        r = a.rem(b)
        if r.is_zero:
            return 0
        factor *= (-1) ** (m * n) * b.LC() ** (m - r.degree())
        a, b = b, r


@needs_address_space_limit
def test_random_sparse_resultants_match_sympy_at_points():
    # A sparse polynomial of degree 100 to 800 in x, y and z against a small one in x and y of
    # leading coefficient ±1 (reduced modulo it term by term), in either order, specialised at
    # integer points of y and z and compared with the resultant of the specialised polynomials
    # by their remainder sequence.
    sympy = pytest.importorskip("sympy")
    X = sympy.Symbol("x")
    for case in json_records(_RANDOM_RESULTANTS_CHILD, "11", "6"):
        yv, zv = case["at"]
        d = len(case["low"])
        small = case["lead"] * X**d + sum(c * yv**a * zv**b * X**j for j, (c, a, b) in enumerate(case["low"])) + yv
        big = sum(c * X**e * yv**a * zv**b for c, e, a, b in case["terms"])
        first, second = (small, big) if case["swap"] else (big, small)
        expected = euclidean_resultant(sympy.Poly(first, X, domain="QQ"), sympy.Poly(second, X, domain="QQ"))
        assert sympy.Integer(case["value"]) == expected, case


_DENSE_RESULTANTS_CHILD = TIMED_CHILD_HEAD + r"""
import json, random
p = talvoro.ExprPool()
x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
rng = random.Random(int(sys.argv[1]))
budget = float(sys.argv[3])


def dense(degree):
    return [(rng.randint(-255, 255), i, j) for i in range(degree + 1) for j in range(degree + 1 - i)
            if rng.random() < 0.6] + [(1, degree, 0)]


for _ in range(int(sys.argv[2])):
    d = rng.choice([4, 6, 9, 12, 15])
    a, b = dense(d), dense(d)
    pa = p.add([p.integer(c) * x**i * y**j for c, i, j in a])
    pb = p.add([p.integer(c) * x**i * y**j for c, i, j in b]) + z
    watch = Stopwatch()
    talvoro.push_budget(wall_ms=budget)
    try:
        r = talvoro.resultant(pa, pb, x)
        outcome = "answered"
    except talvoro.BudgetExceededError as err:
        outcome = err.code
    wall, busy = watch.wall(), watch.busy()
    talvoro.pop_budget()
    at = (rng.randint(-9, 9), rng.randint(-9, 9))
    value = None
    if outcome == "answered":
        value = str(talvoro.poly_normal(talvoro.subs(r.value, {y: p.integer(at[0]), z: p.integer(at[1])}), []))
    print(json.dumps({"d": d, "a": a, "b": b, "at": at, "outcome": outcome, "wall": wall, "busy": busy,
                      "value": value}))
"""


@pytest.mark.serial
@needs_address_space_limit
def test_random_dense_resultants_are_answered_under_an_ample_budget_and_match_sympy():
    # Dense operands of degree 4 to 15 in x and y (the second plus z), the shape of the budget
    # fuzz, whose resultants go by evaluation at up to about 7 000 points modulo several primes:
    # answered in at most half a second alone; under a budget of 3 s each call answers or stops in
    # time (whether it answers is a benchmark figure), and each value is compared at an integer
    # point (y, z) with SymPy's resultant of the specialised operands.
    sympy = pytest.importorskip("sympy")
    X = sympy.Symbol("x")
    budget = scaled(3000)
    for case in json_records(_DENSE_RESULTANTS_CHILD, "29", "6", str(budget)):
        assert answered_or_stopped(case["outcome"], case["busy"], budget), case
        if case["outcome"] != "answered":
            continue
        yv, zv = case["at"]
        first = sum(c * X**i * yv**j for c, i, j in case["a"])
        second = sum(c * X**i * yv**j for c, i, j in case["b"]) + zv
        assert sympy.Integer(case["value"]) == sympy.resultant(first, second, X), case["d"]


_DENSE_CHAIN_CHILD = TIMED_CHILD_HEAD + r"""
import json, random
p = talvoro.ExprPool()
x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
rng = random.Random(5)
for dx, dyz, budget in [(3, 40, scaled(100)), (3, 40, scaled(500)), (3, 15, float(sys.argv[1]))]:
    terms = [[(rng.randint(-255, 255), i, j, k) for i in range(dx + 1) for j in range(dyz + 1)
              for k in range(dyz + 1 - j) if rng.random() < 0.5] + [(1, dx, 0, 0)] for _ in range(2)]
    a, b = (p.add([p.integer(c) * x**i * y**j * z**k for c, i, j, k in t]) for t in terms)
    watch = Stopwatch()
    talvoro.push_budget(wall_ms=budget)
    try:
        r = talvoro.resultant(a, b, x)
        outcome = "answered"
    except talvoro.BudgetExceededError as err:
        outcome = err.code
    wall, busy = watch.wall(), watch.busy()
    talvoro.pop_budget()
    at = (rng.randint(-9, 9), rng.randint(-9, 9))
    value = None
    if outcome == "answered":
        value = str(talvoro.poly_normal(talvoro.subs(r.value, {y: p.integer(at[0]), z: p.integer(at[1])}), []))
    print(json.dumps({"dyz": dyz, "budget": budget, "terms": terms, "at": at, "outcome": outcome, "wall": wall,
                      "busy": busy, "value": value}))
"""


@pytest.mark.serial
@needs_address_space_limit
def test_dense_resultants_of_degree_three_admitted_by_the_chains_divisions():
    # Dense operands of degree 3 in x and 40 in y and z: FLINT's subresultant chain takes 3 to 4 s
    # in its exact divisions, where the sparse guess said 24 ms; under 100 and 500 ms the call
    # must stop in time. Degree 15 in y and z takes 0.06 s alone; every answer given agrees with
    # SymPy's resultant at an integer point (y, z).
    sympy = pytest.importorskip("sympy")
    X = sympy.Symbol("x")
    ample = scaled(3000)
    for case in json_records(_DENSE_CHAIN_CHILD, str(ample)):
        assert answered_or_stopped(case["outcome"], case["busy"], case["budget"]), {**case, "terms": None}
        if case["outcome"] == "answered":
            yv, zv = case["at"]
            first, second = (sum(c * X**i * yv**j * zv**k for c, i, j, k in t) for t in case["terms"])
            assert sympy.Integer(case["value"]) == sympy.resultant(first, second, X)


_RANDOM_BINOMIALS_CHILD = TIMED_CHILD_HEAD + r"""
import json, math, random
p = talvoro.ExprPool()
x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
rng = random.Random(int(sys.argv[1]))
for i in range(int(sys.argv[2])):
    g = rng.choice([1, 2, 6, 12, 30, 64, 210])
    a, b = rng.choice([1, 3, 7]), rng.choice([1, 2, 5])
    sign = rng.choice([1, -1])
    if i % 3 == 2:
        # a huge exponent whose primes are few: factors Φ_m(x^s) of small m, never dense
        n = 2**32
        while n >= 2**32 or n < 10**6:
            n = math.prod(q ** rng.randint(0, 30) for q in rng.choice([(2, 3), (2, 5), (3, 5), (2, 7)]))
        case = {"shape": "huge", "p": n, "sign": sign, "y_power": rng.randint(0, 1)}
        e = rng.choice([1, 3]) * (x**n + sign) * y**case["y_power"]
    elif i % 3 == 0:
        case = {"shape": "binomial", "p": a * g * 700, "q": b * g, "sign": sign}
        e = x**case["p"] + sign * y**case["q"]
    else:
        case = {"shape": "content", "p": g * 700, "sign": sign}
        e = (x**case["p"] + sign) * (y + rng.randint(1, 3))
    f = talvoro.MultiPoly.from_symbolic(e, [x, y, z]).factor_z()
    print(json.dumps(dict(case, status=f.verification["status"], count=len(f.factor_list()))))
"""


def cyclotomic_count(n, sign):
    """The number of irreducible factors over Q of t^n − 1 (sign −1: one per divisor of n) or of
    t^n + 1 (sign +1: one per divisor of 2n that does not divide n)."""
    twos, odd = 0, n
    while odd % 2 == 0:
        twos, odd = twos + 1, odd // 2
    odd_divisors = len({d for k in range(1, math.isqrt(odd) + 1) if odd % k == 0 for d in (k, odd // k)})
    return odd_divisors * (twos + 1) if sign < 0 else odd_divisors


@needs_address_space_limit
def test_random_sparse_binomials_split_into_cyclotomic_factors():
    # x^P + s·y^Q is U^h + s·V^h for h = gcd(P, Q) and the monomials U = x^(P/h), V = y^(Q/h),
    # whose exponent vector (P/h, −Q/h) is primitive: its factors are V^k·f(U/V) for the
    # irreducible factors f of t^h + s. (x^P + s)(y + c) adds the factor y + c. c·(x^N + s)·y
    # for N up to 2^32 of two small primes splits without a dense copy of degree N.
    for case in json_records(_RANDOM_BINOMIALS_CHILD, "5", "12"):
        assert case["status"] == "exactly_verified", case
        if case["shape"] == "huge":
            assert case["count"] == cyclotomic_count(case["p"], case["sign"]) + case["y_power"], case
        elif case["shape"] == "binomial":
            assert case["count"] == cyclotomic_count(math.gcd(case["p"], case["q"]), case["sign"]), case
        else:
            assert case["count"] == cyclotomic_count(case["p"], case["sign"]) + 1, case


_RANDOM_TRINOMIALS_CHILD = TIMED_CHILD_HEAD + r"""
import itertools, json, operator, random, re
p = talvoro.ExprPool()
x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
rng = random.Random(int(sys.argv[1]))
P = (1 << 61) - 1

def powers_at(z, exps):
    # {k: z^k mod P} for the exponents k, each from the one before.
    keys = sorted(set(exps))
    gaps = list(map(operator.sub, keys, [0] + keys[:-1]))
    step = {d: pow(z, d, P) for d in set(gaps)}
    return dict(zip(keys, itertools.accumulate(map(step.__getitem__, gaps), lambda u, v: u * v % P)))

ONE = re.compile(r"(x\d+)(?!\^)")
TERM = re.compile(r"(-?\d*)(?:x0\^(\d+))?(?:x1\^(\d+))?(?:x2\^(\d+))?(?: \+ |$)")

def value(poly, point):
    # The polynomial at a point modulo P, from its positional text: independent of the kernel.
    # A factor has up to 10^6 terms: they are read by one regular expression over the text
    # (every variable given its exponent first) and evaluated column by column.
    rows = TERM.findall(ONE.sub(r"\1^1", repr(poly)[len("MultiPoly("):-1]).replace(" - ", " + -"))
    if rows and not any(rows[-1]):
        rows.pop()  # the empty match at the end of the text
    columns = list(zip(*rows))
    values = [int(c) if c not in ("", "-") else (-1 if c else 1) for c in columns[0]]
    for v, z in enumerate(point):
        exps = list(map(int, [e or "0" for e in columns[1 + v]]))
        values = list(map(operator.mul, values, map(powers_at(z, exps).__getitem__, exps)))
    return sum(values) % P

for _ in range(int(sys.argv[2])):
    g = rng.choice([2**rng.randint(5, 26), 3**rng.randint(3, 14), 5**rng.randint(2, 10),
                    2**rng.randint(1, 9) * 3**rng.randint(1, 6) * 7**rng.randint(0, 3), rng.randint(10**4, 10**6)])
    a, b = rng.randint(1, 3), rng.randint(1, 5)
    c = rng.choice([1, -1, 2, -2])
    mp = talvoro.MultiPoly.from_symbolic(x**(2 * a * g) + c * x**(a * g) * y**(b * g) + y**(2 * b * g), [x, y, z])
    f = mp.factor_z()
    point = [rng.randrange(P) for _ in range(3)]
    product = int(f.unit) % P
    for q, m in f.factor_list():
        product = product * pow(value(q, point), m, P) % P
    print(json.dumps({"g": g, "c": c, "same": product == value(mp, point),
                      "factors": sorted(m for _, m in f.factor_list())}))
"""


def cyclotomic_of_power_count(n, g):
    """The number of irreducible factors of Φ_n(t^g): one Φ_k per choice of the exponent in k of
    each prime of g that does not divide n (those that do are fixed)."""
    count, rest, q = 1, g, 2
    while rest > 1:
        if q * q > rest:
            q = rest
        e = 0
        while rest % q == 0:
            rest, e = rest // q, e + 1
        if e and n % q:
            count *= e + 1
        q += 1
    return count


@needs_address_space_limit
def test_random_homogeneous_trinomials_split_through_one_variable():
    # x^(2ag) + c·x^(ag)·y^(bg) + y^(2bg) is y^(2bg)·f(t) for t = x^a/y^b and f = t^(2g) + c·t^g + 1:
    # Φ₃(t^g) for c = 1, Φ₆(t^g) for c = −1, (t^g ± 1)² for c = ±2, so the factor count is that of
    # the cyclotomic polynomials Φ_k dividing them; the factors multiply back to the input at a
    # random point modulo a 61-bit prime. Degrees up to 2·5·2^26 in y, never written densely.
    for case in json_records(_RANDOM_TRINOMIALS_CHILD, "67", "14"):
        g, c = case["g"], case["c"]
        assert case["same"], case
        if abs(c) == 1:
            expected = [1] * cyclotomic_of_power_count(3 if c == 1 else 6, g)
        else:
            expected = [2] * cyclotomic_count(g, 1 if c == 2 else -1)
        assert case["factors"] == expected, case


def sympy_of_multipoly(sympy, poly, names):
    """A MultiPoly's text ("4x1^4 - 2x0^2x1^2 + x0^4") as a SymPy expression in `names`."""
    out = 0
    for term in str(poly).replace(" - ", " + -").split(" + "):
        m = re.match(r"(-?)(\d*)(.*)", term.strip())
        c = int(m.group(2) or 1) * (-1 if m.group(1) else 1)
        for var, k in re.findall(r"x(\d+)(?:\^(\d+))?", m.group(3)):
            c = c * names[int(var)] ** int(k or 1)
        out += c
    return out


def test_random_binomials_whose_ratio_is_a_power_match_sympy():
    # a·x^n + b with −b/a = R^d for a rational R and d | n splits through X^d − R^d (X = x^(n/d))
    # into one factor per divisor of d, each factored again as a polynomial in x^(n/d); likewise
    # homogeneous in x and y. The factors multiply back to the input and their degrees and
    # multiplicities are SymPy's.
    import talvoro
    sympy = pytest.importorskip("sympy")
    X, Y = sympy.symbols("x y")
    rng = random.Random(37)
    pool = talvoro.ExprPool()
    x, y = pool.symbol("x"), pool.symbol("y")
    for _ in range(16):
        d = rng.choice([2, 3, 4, 6, 8, 12])
        n = d * rng.choice([1, 2, 3])
        num, den = rng.choice([1, 2, 3, 5]) * rng.choice([1, -1]), rng.choice([1, 2, 3])
        if math.gcd(num, den) != 1:
            continue
        c = rng.choice([1, 2, -3])
        other = rng.choice([1, y**n])
        e = c * (den**d * x**n - num**d * other)
        f = talvoro.MultiPoly.from_symbolic(e, [x, y]).factor_z()
        factors = [(sympy_of_multipoly(sympy, q, [X, Y]), m) for q, m in f.factor_list()]
        expected = c * (den**d * X**n - num**d * (1 if other == 1 else Y**n))
        product = sympy.Integer(int(str(f.unit))) * sympy.Mul(*[q**m for q, m in factors])
        assert sympy.expand(product - expected) == 0, (n, d, num, den, factors)
        _, theirs = sympy.factor_list(expected, X, Y)
        degrees = sorted((sympy.Poly(q, X, Y).total_degree(), m) for q, m in theirs)
        assert sorted((sympy.Poly(q, X, Y).total_degree(), m) for q, m in factors) == degrees, (n, d, num, den)


def test_random_tall_products_factor_as_sympy():
    # (x^N ± 1)·D(x, y, z) splits first by its content in y, a gcd of polynomials in x and z
    # admitted by its estimate; (x^N + c·y)^2·(x + y + 1) goes through Yun's squarefree steps;
    # products of two dense polynomials in x and y go to FLINT whole. The factors multiply back
    # to the input and their degrees and multiplicities are SymPy's.
    import talvoro
    sympy = pytest.importorskip("sympy")
    X, Y, Z = sympy.symbols("x y z")
    rng = random.Random(53)
    pool = talvoro.ExprPool()
    x, y, z = pool.symbol("x"), pool.symbol("y"), pool.symbol("z")

    def dense(names, degrees):
        terms = [(rng.randint(-9, 9), e) for e in __import__("itertools").product(*[range(d + 1) for d in degrees])]
        return [(c, e) for c, e in terms if c] or [(1, tuple(degrees))]

    def both(terms, names, symbols):
        ours = pool.add([pool.integer(c) * pool.mul([v**k for v, k in zip(names, e)]) for c, e in terms])
        theirs = sum(c * sympy.Mul(*[v**k for v, k in zip(symbols, e)]) for c, e in terms)
        return ours, theirs

    for i in range(9):
        n, sign = rng.randint(3, 9), rng.choice([1, -1])
        if i % 3 == 0:
            d, D = both(dense(None, [rng.randint(1, 2), rng.randint(1, 2), rng.randint(1, 2)]), [x, y, z], [X, Y, Z])
            ours, theirs = (x**n + sign) * d, (X**n + sign) * D
        elif i % 3 == 1:
            c = rng.choice([1, -2, 3])
            ours, theirs = (x**n + c * y)**2 * (x + y + 1), (X**n + c * Y)**2 * (X + Y + 1)
        else:
            (a, A), (b, B) = (both(dense(None, [rng.randint(1, 4), rng.randint(1, 3)]), [x, y], [X, Y]) for _ in range(2))
            ours, theirs = a * b, A * B
        f = talvoro.MultiPoly.from_symbolic(ours, [x, y, z]).factor_z()
        factors = [(sympy_of_multipoly(sympy, q, [X, Y, Z]), m) for q, m in f.factor_list()]
        product = sympy.Integer(int(str(f.unit))) * sympy.Mul(*[q**m for q, m in factors])
        assert sympy.expand(product - theirs) == 0, (i, n)
        _, expected = sympy.factor_list(theirs, X, Y, Z)
        degrees = sorted((sympy.Poly(q, X, Y, Z).total_degree(), m) for q, m in expected)
        assert sorted((sympy.Poly(q, X, Y, Z).total_degree(), m) for q, m in factors) == degrees, (i, n)


# ---------------------------------------------------------------- gcds with short remainder sequences

# gcd(x^a − 1, x^b − 1) = x^gcd(a, b) − 1: the remainder sequence follows Euclid's algorithm on a
# and b, a few divisions where a generic pair of the same length takes a long half-gcd, and the
# dense estimate of such a half-gcd refused these pairs under budgets they answer in.
_BINOMIAL_GCD_CHILD = TIMED_CHILD_HEAD + r"""
import json, random
p = talvoro.ExprPool()
x = p.symbol("x")
rng = random.Random(int(sys.argv[1]))
pairs = [(a, a * k // 2) for a, k in ((rng.randrange(3000, 40000, 2), rng.choice([3, 5, 7])) for _ in range(6))]
pairs += [(10**6, 35 * 10**5), (2**24, 3 * 2**23)]
for a, b in pairs:
    ua, ub = talvoro.UniPoly.from_symbolic(x**a - 1, x), talvoro.UniPoly.from_symbolic(x**b - 1, x)
    for budget in ([scaled(300)] if a < 10**6 else [scaled(100), scaled(1000)]):
        got = {}
        outcome, wall, busy = outcome_of(lambda: got.setdefault("g", ua.gcd(ub)), wall_ms=budget)
        g = got.get("g")
        value = None if g is None else g.coefficients()
        right = value is None or value == [-1] + [0] * (math.gcd(a, b) - 1) + [1]
        print(json.dumps({"a": a, "b": b, "budget": budget, "outcome": outcome, "wall": wall, "busy": busy,
                          "right": right}))
""".replace("import json, random", "import json, math, random")


@pytest.mark.serial
@needs_address_space_limit
def test_gcds_of_binomial_pairs_are_answered_in_time_or_stopped_in_time():
    for record in json_records(_BINOMIAL_GCD_CHILD, "71"):
        assert record["right"], record
        budget = record["budget"]
        assert record["outcome"] in ("answered", "E-BUDGET-001") + TOO_LARGE, record
        assert record["busy"] < stop_bound(budget), record


# 3x·(2 − 3x)·(x^a + 1)·(z + 5) against x·(3x − 2)·(x^b − 1)·(3z + 18): binomials times cofactors
# of low degree in the same variable, whose gcd comes from the binomials' closed form and gcds of
# the cofactors without a dense gcd of length b. FLINT's heuristic gcd of the dense operands (an
# unpolled call of 0.1 s at b = 415 279, admitted by an estimate that a loaded machine could
# outrun) was the route before; a microsecond per coefficient and the dense modular model had
# refused them under budgets they answer in with room. The gcd is x·(3x − 2) times
# gcd(x^a + 1, x^b − 1) = (x^gcd(2a, b) − 1)/(x^gcd(a, b) − 1), which is x^gcd(a, b) + 1 when
# gcd(2a, b) = 2·gcd(a, b), else 1.
_BINOMIAL_PRODUCT_GCD_CHILD = TIMED_CHILD_HEAD + r"""
import json, math, random
p = talvoro.ExprPool()
x, z = p.symbol("x"), p.symbol("z")
rng = random.Random(int(sys.argv[1]))
budgets = [float(b) for b in sys.argv[2].split(",")]
pairs = [(56256, 415279)] + [(rng.randrange(2**15, 2**17), rng.randrange(2**18, 2**19)) for _ in range(2)]
for a, b in pairs:
    f0, g0 = 3 * x * (2 - 3 * x) * (x**a + 1), x * (3 * x - 2) * (x**b - 1)
    f1, g1 = f0 * (z + 5), g0 * (3 * z + 18)
    g = math.gcd(a, b)
    h = x * (3 * x - 2) * ((x**g + 1) if math.gcd(2 * a, b) == 2 * g else 1)
    mf, mg = talvoro.MultiPoly.from_symbolic(f1, [x, z]), talvoro.MultiPoly.from_symbolic(g1, [x, z])
    uf, ug = talvoro.UniPoly.from_symbolic(f0, x), talvoro.UniPoly.from_symbolic(g0, x)
    # gcd_sparse answers the primitive gcd, MultiPoly.gcd the gcd of the contents (3) times it.
    calls = {
        "UniPoly.gcd": (lambda: uf.gcd(ug), talvoro.UniPoly.from_symbolic(h, x)),
        "gcd_sparse": (lambda: talvoro.gcd_sparse(mf, mg, 64, 64), talvoro.MultiPoly.from_symbolic(h, [x, z])),
        "MultiPoly.gcd": (lambda: mf.gcd(mg), talvoro.MultiPoly.from_symbolic(3 * h, [x, z])),
    }
    for method, (call, want) in calls.items():
        for budget in budgets:
            got = {}
            outcome, wall, busy = outcome_of(lambda: got.setdefault("g", call()), **({"wall_ms": budget} if budget else {}))
            right = "g" not in got or repr(got["g"]) == repr(want)
            print(json.dumps({"a": a, "b": b, "method": method, "budget": budget, "outcome": outcome, "wall": wall,
                              "busy": busy, "right": right}))
"""


@needs_address_space_limit
def test_gcds_of_binomials_times_small_factors_are_their_common_factor():
    for record in json_records(_BINOMIAL_PRODUCT_GCD_CHILD, "29", "0"):
        assert record["outcome"] == "answered" and record["right"], record


@pytest.mark.serial
@needs_address_space_limit
def test_budgeted_gcds_of_binomials_times_small_factors_are_answered_or_stopped_in_time():
    for record in json_records(_BINOMIAL_PRODUCT_GCD_CHILD, "29", f"{scaled(1000)},{scaled(200)}"):
        assert record["right"], record
        budget = record["budget"]
        assert record["outcome"] in ("answered", "E-BUDGET-001"), record
        assert record["busy"] < stop_bound(budget), record


# Sparse operands of 20 terms and length 3·10^5 to 9·10^5 times a small common factor: FLINT's
# heuristic gcd of their dense forms is one unpolled call of 0.3 to 3 s, and its estimate of
# 10⁻⁸·n·log2(n) at this machine's speed, admitted against the limit itself, was up to six times
# low (0.83 s under 200 ms, 3.7 s under 1 s, on an idle machine). Each call answers or stops
# within twice its budget and 100 ms.
_SPARSE_HEURISTIC_GCD_CHILD = TIMED_CHILD_HEAD + r"""
import json, random
p = talvoro.ExprPool()
x = p.symbol("x")
rng = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    n = rng.randint(300000, 900000)
    def sparse():
        terms = {rng.randrange(1, n): rng.choice([-3, -2, -1, 1, 2, 3]) for _ in range(20)}
        terms[0], terms[n] = rng.choice([1, 2, -1]), 1
        return p.add([p.integer(v) * x**e for e, v in terms.items()])
    common = rng.choice([x**3 + 2, 3 * x - 1, x**2 + x + 1])
    a, b = talvoro.UniPoly.from_symbolic(sparse() * common, x), talvoro.UniPoly.from_symbolic(sparse() * common, x)
    for budget in (scaled(200), scaled(1000)):
        outcome, wall, busy = outcome_of(lambda: a.gcd(b), wall_ms=budget)
        print(json.dumps({"n": n, "budget": budget, "outcome": outcome, "wall": wall, "busy": busy}))
"""


@pytest.mark.serial
@needs_address_space_limit
def test_budgeted_gcds_of_long_sparse_operands_stop_in_time():
    for record in json_records(_SPARSE_HEURISTIC_GCD_CHILD, "31", "3"):
        assert record["outcome"] in ("answered", "E-BUDGET-001"), record
        assert record["busy"] < stop_bound(record["budget"]), record


# Yun's steps on (x^N + c·y^a + e)^2·(x + y^b + 1): gcds with cofactors in two variables whose gcd
# holds both, which FLINT interpolates from one half-gcd of length 2N per point in y. Each call
# answers (multiplying back, with the square found) or stops within twice its budget and 100 ms.
_TALL_SQUARE_CHILD = TIMED_CHILD_HEAD + r"""
import json, random
p = talvoro.ExprPool()
x, y = p.symbol("x"), p.symbol("y")
rng = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    n, a, b = rng.randint(2000, 150000), rng.randint(1, 3), rng.randint(1, 3)
    c, e = rng.choice([1, -1, 2, -3]), rng.choice([1, 2, -5])
    mp = talvoro.MultiPoly.from_symbolic((x**n + c * y**a + e)**2 * (x + y**b + 1), [x, y])
    budget = scaled(rng.choice([100, 300, 500]))
    got = {}
    outcome, wall, busy = outcome_of(lambda: got.setdefault("f", mp.factor_z()), wall_ms=budget)
    f = got.get("f")
    print(json.dumps({"n": n, "budget": budget, "outcome": outcome, "wall": wall, "busy": busy,
                      "status": f and f.verification["status"], "mults": f and sorted(m for _, m in f.factor_list())}))
"""


@pytest.mark.serial
@needs_address_space_limit
def test_budgeted_squarefree_steps_of_tall_bivariate_squares_end_in_time():
    for record in json_records(_TALL_SQUARE_CHILD, "29", "10"):
        assert record["outcome"] in ("answered", "E-BUDGET-001") + TOO_LARGE, record
        if record["outcome"] == "answered":
            assert record["status"] == "exactly_verified" and 2 in record["mults"], record
        assert record["busy"] < stop_bound(record["budget"]), record


# ---------------------------------------------------------------- gcds of operands tall in one or two variables
#
# f = G·a·(x^c ± k) and g = G·b (times y^e ± k when x and y are both tall), G a sparse tall factor
# (x^A + c·y^B + d as in x^32768 − 5y^10000 + 1, or x^A plus a small polynomial in y), sometimes
# times a small dense factor, and a, b small dense. The gcd is G: a and b are coprime (SymPy), no
# factor in x alone divides b (its content with respect to the other variables is an integer) and
# none in y alone divides a, so a·(x^c ± k) and b·(y^e ± k) share nothing. FLINT's dense images
# took minutes on some of these, and a dense interpolation refused others with sizes of gigabytes.

def _tall_gcd_cases():
    import sympy
    x, y, z = sympy.symbols("x y z")

    def dense(rng, gens, degree, terms):
        while True:
            p = sympy.expand(sympy.Add(*[rng.choice([-1, 1]) * rng.randint(1, 9) *
                                         sympy.Mul(*[v**rng.randint(0, degree) for v in gens]) for _ in range(terms)]))
            if p != 0 and sympy.Poly(p, *gens).total_degree() > 0:
                return p

    def free_of_factors_in(p, var, gens):
        """Whether no polynomial in var alone of positive degree divides p: its content with
        respect to the other variables is a constant."""
        coefficients = sympy.Poly(p, *[v for v in gens if v != var]).coeffs()
        return sympy.Poly(sympy.gcd_list(coefficients), var).degree() <= 0

    def tall(rng, low, high):
        return int(2 ** rng.uniform(low, high))

    h = x**32768 - 5 * y**10000 + 1
    cases = [("x^32768 - 5y^10000 + 1", [x, y], h, h * (x + y - 8) * (x**16384 + 1), h * (x * y - 8) * (y**20000 + 3))]
    # The images in x share a factor of degree 42 857 of their 48 559 and 42 860: a remainder
    # sequence of a few steps, which the budget once refused as a half-gcd of seconds.
    k = x**42857 + x * y + 5 * y**1070 + 6
    cases.append(("x^42857 + xy + 5y^1070 + 6", [x, y], k, k * (9 * x * y + 7 * x + 1) * (x**5701 + 1),
                  -2 * k * x**2 * y * (x * y**2 + 1) * (y**57901 + 3)))
    for kind, seed in [("one", 3), ("one", 8), ("two", 3), ("two", 8), ("three", 5)]:
        rng = random.Random(f"tall-gcd-{kind}-{seed}")
        gens = [x, y, z] if kind == "three" else [x, y]
        while True:
            if kind == "one":
                common = x**tall(rng, 12, 17) + dense(rng, [y], 3, 3)
            else:
                common = (rng.choice([1, 2, 3]) * x**tall(rng, 12, 15.5) + rng.choice([-5, -2, 3, 7]) * y**tall(rng, 12, 15.5)
                          + rng.choice([-1, 1]) * rng.randint(1, 9) + (z**rng.randint(1, 3) if kind == "three" else 0))
            if rng.random() < 0.5:
                common = sympy.expand(common * dense(rng, gens, 1, 2))
            a, b = dense(rng, gens, 2, rng.randint(2, 4)), dense(rng, gens, 2, rng.randint(2, 4))
            if sympy.gcd(a, b) not in (1, -1) or not free_of_factors_in(b, x, gens) or not free_of_factors_in(a, y, gens):
                continue
            f = common * a * (x**tall(rng, 12, 17) + rng.choice([-1, 1]) * rng.randint(1, 5))
            g = common * b
            if kind != "one":
                g = g * (y**tall(rng, 12, 15.5) + rng.choice([-1, 1]) * rng.randint(1, 5))
            cases.append((f"{kind} {seed}", gens, common, f, g))
            break
    out = []
    for name, gens, common, f, g in cases:
        def terms(p):
            # Through SymPy's sparse polynomials: a Poly would be written densely in x, y and z.
            ring = sympy.polys.rings.ring(gens, sympy.ZZ)[0]
            return [[int(c), list(m)] for m, c in ring.from_expr(p).terms()]
        G = dict((tuple(m), c) for c, m in terms(common))
        sign = 1 if G[max(G)] > 0 else -1  # positive at the greatest monomial, x first
        content = math.gcd(*G.values())
        out.append({"name": name, "names": [str(v) for v in gens], "f": terms(f), "g": terms(g),
                    "T": len(G), "D": max(max(m[1:]) for m in G),
                    # gcd_sparse answers the primitive gcd, MultiPoly.gcd the gcd of the integer
                    # contents (here G's) times it.
                    "primitive": [[sign * c // content, list(m)] for m, c in G.items()],
                    "full": [[sign * c, list(m)] for m, c in G.items()]})
    return out


_TALL_GCD_CHILD = TIMED_CHILD_HEAD + r"""
import json
cases, budgets = json.loads(sys.argv[1]), [float(b) for b in sys.argv[2].split(",")]
p = talvoro.ExprPool()
for case in cases:
    syms = [p.symbol(n) for n in case["names"]]
    def build(terms):
        return talvoro.MultiPoly.from_symbolic(p.add([p.integer(c) * p.mul([s**k for s, k in zip(syms, e)])
                                                     for c, e in terms]), syms)
    f, g = build(case["f"]), build(case["g"])
    want = {"gcd_sparse": repr(build(case["primitive"])), "MultiPoly.gcd": repr(build(case["full"]))}
    for method, call in [("gcd_sparse", lambda: talvoro.gcd_sparse(f, g, case["T"], case["D"])),
                         ("MultiPoly.gcd", lambda: f.gcd(g))]:
        for budget in budgets:
            watch = Stopwatch()
            if budget:
                talvoro.push_budget(wall_ms=budget)
            try:
                value = repr(call())
                outcome = "answered"
            except talvoro.BudgetExceededError as err:
                outcome, value = err.code, None
            except Exception as err:
                outcome, value = type(err).__name__ + " " + str(err)[:80], None
            wall, busy = watch.wall(), watch.busy()
            if budget:
                talvoro.pop_budget()
            print(json.dumps({"name": case["name"], "method": method, "budget": budget, "outcome": outcome,
                              "right": value == want[method], "wall": wall, "busy": busy}))
"""


@pytest.fixture(scope="module")
def tall_gcd_cases():
    return json.dumps(_tall_gcd_cases())


@needs_address_space_limit
def test_gcds_of_operands_tall_in_one_or_two_variables_are_their_common_factor(tall_gcd_cases):
    records = json_records(_TALL_GCD_CHILD, tall_gcd_cases, "0")
    assert len(records) == 2 * len(json.loads(tall_gcd_cases))
    for r in records:
        assert r["outcome"] == "answered" and r["right"], r


@pytest.mark.serial
@needs_address_space_limit
def test_budgeted_gcds_of_tall_operands_end_in_time(tall_gcd_cases):
    # Answered (the common factor) or stopped by the budget, within 2·budget + 100 ms.
    for r in json_records(_TALL_GCD_CHILD, tall_gcd_cases, f"{scaled(100)},{scaled(500)}"):
        assert r["outcome"] in ("answered", "E-BUDGET-001"), r
        assert r["outcome"] != "answered" or r["right"], r
        assert r["busy"] < stop_bound(r["budget"]), r
