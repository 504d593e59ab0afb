"""sparse_interp, sparse_interp_univariate and gcd_sparse, with the MultiPolyFp class.

Interpolated polynomials are checked against the oracle at points of their own; gcds against the
division of both inputs and FLINT's gcd (MultiPoly.gcd).
"""
import math
import random

import pytest

import budgets
import talvoro as t
from budgets import stop_bound
from stopwatch import CHILD_PATH
from test_budget import child_output, needs_address_space_limit
from test_polynomials import divides, terms_of


def fp_value(terms, point, p):
    v = 0
    for exps, c in terms.items():
        term = c
        for i, e in enumerate(exps):
            term = term * pow(point[i], e, p) % p
        v = (v + term) % p
    return v


# ---------------------------------------------------------------- univariate

def test_univariate_example_calls_and_order():
    p = 997
    calls = []

    def f(x):
        calls.append(x)
        return (pow(x, 100, p) + 3 * pow(x, 17, p) + 5) % p

    assert t.sparse_interp_univariate(f, 3, p) == [(5, 0), (1, 100), (3, 17)]
    assert calls[:6] == [1, 7, 49, 343, 407, 855]


@pytest.mark.parametrize(
    "term_bound, prime, code, text",
    [
        (1, 4, "E-INTERP-001", "invalid prime 4: must be a prime ≥ 3"),
        (3, 5, "E-INTERP-002", "prime 5 is too small for term_bound 3: need prime > 2·T = 6"),
    ],
)
def test_univariate_validation_before_any_call(term_bound, prime, code, text):
    calls = []
    with pytest.raises(t.SparseInterpError) as info:
        t.sparse_interp_univariate(lambda x: calls.append(x) or 0, term_bound, prime)
    assert info.value.code == code and text in str(info.value)
    assert calls == []


def test_univariate_constants_and_zero():
    assert t.sparse_interp_univariate(lambda x: 0, 0, 2) == []
    assert t.sparse_interp_univariate(lambda x: 0, 3, 7) == []
    assert t.sparse_interp_univariate(lambda x: 42, 1, 101) == [(42, 0)]


def test_univariate_refuses_inconsistent_oracles():
    # Six terms against a bound of two, and x^996 + 1 over F_997, which equals 2 everywhere but
    # at 0: each is an error, never a polynomial that disagrees with the oracle.
    six = lambda x: sum(pow(x, e, 1009) for e in (0, 3, 9, 20, 31, 40)) % 1009
    with pytest.raises(t.SparseInterpError):
        t.sparse_interp_univariate(six, 2, 1009)
    with pytest.raises(t.SparseInterpError) as info:
        t.sparse_interp_univariate(lambda x: (pow(x, 996, 997) + 1) % 997, 2, 997)
    assert info.value.code == "E-INTERP-003"


def test_univariate_random_sparse_polynomials_round_trip():
    rng = random.Random(5)
    p = 1_000_003
    for _ in range(5):
        terms = {rng.randrange(0, 5000): rng.randrange(1, p) for _ in range(rng.randrange(1, 6))}
        got = t.sparse_interp_univariate(lambda x: sum(c * pow(x, e, p) for e, c in terms.items()) % p, 6, p)
        assert {e: c for c, e in got} == terms


def test_oracle_failures_are_reraised():
    calls = []

    def raises_second(x):
        calls.append(x)
        if len(calls) == 2:
            raise KeyError("second")
        return 1

    with pytest.raises(KeyError, match="second"):
        t.sparse_interp_univariate(raises_second, 3, 101)
    assert len(calls) == 2
    with pytest.raises(OverflowError):
        t.sparse_interp_univariate(lambda x: -1, 1, 101)
    with pytest.raises(OverflowError):
        t.sparse_interp_univariate(lambda x: 2**64, 1, 101)
    with pytest.raises(TypeError):
        t.sparse_interp_univariate(lambda x: 1.5, 1, 101)
    with pytest.raises(TypeError):
        t.sparse_interp_univariate(3, 1, 101)


@pytest.mark.parametrize("name, args", [("term_bound", (-1, 101)), ("prime", (1, 2**64))])
def test_integer_arguments_name_themselves(name, args):
    with pytest.raises(OverflowError, match=name):
        t.sparse_interp_univariate(lambda x: 0, *args)
    with pytest.raises(TypeError, match="term_bound"):
        t.sparse_interp_univariate(lambda x: 0, "3", 101)


# ---------------------------------------------------------------- Zippel

def test_sparse_interp_example_and_multipolyfp(pool, x, y):
    r = t.sparse_interp(lambda q: (q[0] * q[1] + 3) % 1009, [x, y], 4, 3, 1009)
    assert isinstance(r, t.MultiPolyFp)
    assert r.terms == {(): 3, (1, 1): 1}
    assert (r.modulus, r.is_zero, r.total_degree) == (1009, False, 2)
    assert str(r) == "3 + 1*x0*x1 (mod 1009)" and repr(r) == "MultiPolyFp(3 + 1*x0*x1 (mod 1009))"
    assert t.MultiPolyFp.__module__ == "builtins"
    zero = t.sparse_interp(lambda q: 0, [x, y], 2, 2, 101)
    assert zero.is_zero and zero.terms == {} and str(zero) == "0 (mod 101)" and zero.total_degree == 0


def test_sparse_interp_empty_vars_and_errors(x, y):
    seen = []
    r = t.sparse_interp(lambda q: seen.append(list(q)) or 7, [], 1, 1, 101)
    assert seen[0] == [] and r.terms == {(): 7}
    with pytest.raises(t.SparseInterpError, match="E-INTERP-001"):
        t.sparse_interp(lambda q: 0, [x], 1, 1, 9)
    with pytest.raises(t.PoolError):
        t.sparse_interp(lambda q: 0, [x, t.ExprPool().symbol("y")], 1, 1, 101)
    with pytest.raises(TypeError, match="vars"):
        t.sparse_interp(lambda q: 0, "xy", 1, 1, 101)


def test_sparse_interp_random_polynomials_agree_with_the_oracle(pool):
    rng = random.Random(11)
    p = 32749
    vs = [pool.symbol(n) for n in "abcd"]
    for n in range(1, 5):
        terms = {tuple(rng.randrange(0, 6) for _ in range(n)): rng.randrange(1, p) for _ in range(6)}
        oracle = lambda q: fp_value(terms, q, p)
        r = t.sparse_interp(oracle, vs[:n], 8, 6, p, seed=n)
        expected = {}
        for e, c in terms.items():
            k = tuple(e)
            while k and k[-1] == 0:
                k = k[:-1]
            expected[k] = c
        assert r.terms == expected


def test_sparse_interp_sparse_first_variable_and_unrecoverable_exponents(x, y):
    p = 1009
    r = t.sparse_interp(lambda q: (pow(q[0], 40, p) + 2 * q[1]) % p, [x, y], 3, 50, p, seed=3)
    assert r.terms == {(40,): 1, (0, 1): 2}
    # With a degree bound of p − 1 or more the discrete logarithms cannot tell x^12 from 1
    # over F_13: an error instead of a polynomial.
    with pytest.raises(t.SparseInterpError) as info:
        t.sparse_interp(lambda q: pow(q[0], 12, 13), [x], 1, 20, 13)
    assert info.value.code == "E-INTERP-003"
    # More terms than the bound: an error, never a wrong polynomial.
    many = lambda q: (sum(pow(q[0], e, p) for e in range(8)) + q[1]) % p
    with pytest.raises(t.SparseInterpError):
        t.sparse_interp(many, [x, y], 2, 9, p, seed=1)


def test_sparse_interp_determinism(x, y):
    runs = []
    for seed in (0, 16045690984503098046):
        points = []
        t.sparse_interp(lambda q: points.append(tuple(q)) or (q[0] ** 2 + q[1]) % 1009, [x, y], 3, 4, 1009, seed)
        runs.append(points)
    assert runs[0] == runs[1]


# ---------------------------------------------------------------- sparse gcd

def test_gcd_sparse_examples(pool, x, y):
    f = t.MultiPoly.from_symbolic((x - 1) * (x + y), [x, y])
    g = t.MultiPoly.from_symbolic((x + 1) * (x + y), [x, y])
    h = t.gcd_sparse(f, g, 4, 3)
    assert str(h) == "y + x"
    # The leading coefficients 2 and 2: the images are normalised, the answer is 2x + 3.
    a = t.MultiPoly.from_symbolic((2 * x + 3) * (x + 1), [x])
    b = t.MultiPoly.from_symbolic((2 * x + 3) * (x - 1), [x])
    assert str(t.gcd_sparse(a, b, 4, 3)) == "3 + 2x"
    zero = t.MultiPoly.from_symbolic(x - x, [x, y])
    assert str(t.gcd_sparse(zero, f, 4, 3)) == str(f)
    c = t.MultiPoly.from_symbolic(y * (x + 1), [x, y])
    d = t.MultiPoly.from_symbolic(y * (x - 1), [x, y])
    assert str(t.gcd_sparse(c, d, 4, 3)) == "y"


def test_gcd_sparse_errors(pool, x, y):
    f = t.MultiPoly.from_symbolic(x + y, [x, y])
    g = t.MultiPoly.from_symbolic(x + y, [y, x])
    with pytest.raises(t.SparseGcdError) as info:
        t.gcd_sparse(f, g, 4, 3)
    assert info.value.code == "E-INTERP-010"
    assert str(info.value) == (
        "[E-INTERP-010] polynomials have incompatible variable lists\n"
        "Remediation: ensure both polynomials share the same variable list in the same order"
    )
    with pytest.raises(TypeError, match="g"):
        t.gcd_sparse(f, 3, 4, 3)
    other = t.ExprPool()
    u, v = other.symbol("x"), other.symbol("y")
    with pytest.raises(t.PoolError, match="gcd_sparse"):
        t.gcd_sparse(f, t.MultiPoly.from_symbolic(u + v, [u, v]), 4, 3)


def random_sparse_poly(pool, rng, xs, n_terms, coefficients):
    """A sum of n_terms random terms: a coefficient from the list times powers 0 … 2 of xs."""
    e = pool.integer(0)
    for _ in range(n_terms):
        term = pool.integer(rng.choice(coefficients))
        for s in xs:
            term = term * s ** rng.randrange(0, 3)
        e = e + term
    return e


def random_gcd_inputs(pool, rng, xs, sizes, coefficients):
    """MultiPolys a·c and b·c of random sparse a, b, c with the given term counts; None when one
    is zero."""
    a, b, c = (random_sparse_poly(pool, rng, xs, n, coefficients) for n in sizes)
    f = t.MultiPoly.from_symbolic(a * c, xs)
    g = t.MultiPoly.from_symbolic(b * c, xs)
    return None if f.is_zero or g.is_zero else (f, g)


def test_gcd_sparse_agrees_with_flint_and_divides(pool):
    rng = random.Random(2)
    xs = [pool.symbol(n) for n in "uvw"]

    for _ in range(8):
        inputs = random_gcd_inputs(pool, rng, xs, (3, 3, 3), [-3, -2, -1, 1, 2, 3, 5])
        if inputs is None:
            continue
        f, g = inputs
        h = t.gcd_sparse(f, g, 30, 8)
        expected = f.gcd(g).primitive_part()
        assert repr(h) == repr(expected)
        assert divides(terms_of(h, 3), terms_of(f, 3)) and divides(terms_of(h, 3), terms_of(g, 3))


def test_gcd_sparse_tight_bounds_retry_new_points(pool, x, y):
    # Cofactors that share a root with each other at small values of y ((x + y)² and x + 1 meet
    # at y = 1) make the univariate gcd too large at the points 1, 2, …: the engine must move to
    # new points and primes instead of failing. The bounds are the gcd's own term count and
    # degree, as tight as they may be.
    z = pool.symbol("z")
    cases = [
        ((x - 1) * (x + y), (x + 1) * (x + y), x + y, [x, y]),
        ((x + y) ** 2 * (x - 1), (x + y) * (x + 1), x + y, [x, y]),
        ((x - y) * (x + 2 * y) ** 2, (x - y) * (x - 2), x - y, [x, y]),
        ((x * y + 1) * (x - y), (x * y + 1) * (x + y), x * y + 1, [x, y]),
        ((x + y + z) * (x - z) ** 2, (x + y + z) * (x + 1), x + y + z, [x, y, z]),
        ((y**2 * x + z) * (x + y) ** 3, (y**2 * x + z) * (x + 3), y**2 * x + z, [x, y, z]),
    ]
    for a, b, want, vs in cases:
        f = t.MultiPoly.from_symbolic(a, vs)
        g = t.MultiPoly.from_symbolic(b, vs)
        w = t.MultiPoly.from_symbolic(want, vs)
        for seed in range(12):
            h = t.gcd_sparse(f, g, 4, 3, seed)
            assert repr(h) == repr(w), (str(a), str(b), seed)
            assert repr(h) == repr(f.gcd(g).primitive_part())


def test_gcd_sparse_random_tight_bounds_against_flint(pool):
    rng = random.Random(20)
    xs = [pool.symbol(n) for n in "uvw"]

    checked = 0
    for i in range(40):
        inputs = random_gcd_inputs(pool, rng, xs, (3, 3, 2), [-2, -1, 1, 1, 2, 3])
        if inputs is None:
            continue
        f, g = inputs
        expected = f.gcd(g).primitive_part()
        terms = terms_of(expected, 3)
        degree = max((max(e[1:], default=0) for e in terms), default=0)
        h = t.gcd_sparse(f, g, len(terms), max(degree, 1), i)
        assert repr(h) == repr(expected)
        checked += 1
    assert checked > 30


# ---------------------------------------------------------------- huge sparse degrees

def test_gcd_of_a_huge_sparse_degree_keeps_that_variable_out_of_dense_forms(pool, x, y, clean_budget_state):
    # (x^(10^9) + 1)(x + y + 1) and (x + 2)(x + y + 1) over [x, y, z]: y is the main variable of
    # the modular gcd and x is only evaluated at points of F_p. FLINT's gcd would write x densely
    # (a bare MemoryError before), and MultiPoly.gcd reported an "incompatible variable list".
    z = pool.symbol("z")
    common = x + y + 1
    f = t.MultiPoly.from_symbolic((x**10**9 + 1) * common, [x, y, z])
    g = t.MultiPoly.from_symbolic((x + 2) * common, [x, y, z])
    assert str(t.gcd_sparse(f, g, 40, 36)) == "1 + y + x"
    with budgets.budget(wall_ms=1000):  # a hundred times what the two gcds take
        assert str(t.gcd_sparse(f, g, 40, 36)) == "1 + y + x"
        assert str(f.gcd(g)) == "1 + y + x"
    # Contents on both sides: gcd_sparse is primitive, MultiPoly.gcd keeps the gcd of the integer
    # contents; z divides both, and so does x^3 (a power of the tall variable).
    f = t.MultiPoly.from_symbolic(6 * z * x**3 * (x**10**9 + 1) * common, [x, y, z])
    g = t.MultiPoly.from_symbolic(4 * z**2 * x**5 * (x + 2) * common, [x, y, z])
    assert str(t.gcd_sparse(f, g, 40, 36)) == "x^3z + x^3yz + x^4z"
    assert str(f.gcd(g)) == "2x^3z + 2x^3yz + 2x^4z"
    # One variable: coprime after one prime, the common power of x kept; a common factor 2x + 1
    # is proved by the remainder of the long operand modulo it, over Q ((-1/2)^(10^6) and the like).
    u = t.MultiPoly.from_symbolic(x**2 * (x**10**9 + 1), [x])
    v = t.MultiPoly.from_symbolic(x**3 * (x + 2) * (x - 5), [x])
    assert str(t.gcd_sparse(u, v, 40, 36)) == "x^2"
    assert str(u.gcd(v)) == "x^2"
    u = t.MultiPoly.from_symbolic(x**2 * (x**10**6 + 3) * (2 * x + 1), [x])
    v = t.MultiPoly.from_symbolic(x**3 * (x - 5) * (2 * x + 1), [x])
    assert str(t.gcd_sparse(u, v, 40, 36)) == "x^2 + 2x^3"


def test_huge_degree_gcds_that_need_a_dense_form_end_with_its_budget_error(pool, x, y):
    # Both operands of degree 10^9 in x alone with a common trinomial factor x^(10^9) + x^7 + 1: no
    # route avoids the dense form, and the refusal names its size (never a bare MemoryError or
    # ValueError). A common binomial factor x^(10^9) + 1 is found from the exponents (the gcd of
    # two binomials times cofactors of low degree), without a dense form. Beside a second variable
    # y the gcd is interpolated in x from images in y at points of x (Kronecker images: no dense
    # form in x), and is answered.
    trinomial, tall = x**10**9 + x**7 + 1, x**10**9 + 1
    for common, answered in ((trinomial, False), (tall, True)):
        a = t.MultiPoly.from_symbolic(common * (x + 1), [x])
        b = t.MultiPoly.from_symbolic(common * (x + 2), [x])
        for call in (lambda: t.gcd_sparse(a, b, 40, 36), lambda: a.gcd(b)):
            if answered:
                assert str(call()) == str(t.MultiPoly.from_symbolic(common, [x]))
                continue
            with pytest.raises(t.BudgetExceededError) as info:
                call()
            assert info.value.code in ("E-BUDGET-005", "E-BUDGET-006"), info.value.code
    a, b = t.MultiPoly.from_symbolic(tall * (x + y), [x, y]), t.MultiPoly.from_symbolic(tall * (x - y), [x, y])
    for call in (lambda: t.gcd_sparse(a, b, 40, 36), lambda: a.gcd(b)):
        assert str(call()) == str(t.MultiPoly.from_symbolic(tall, [x, y]))


def test_gcd_sparse_random_huge_sparse_degrees(pool):
    # f = A·G and g = B·G over two to four variables: G small, A with a term x_i^N (N up to
    # 10^9), B small, sometimes with a tall term of its own in another variable. Each answer is
    # checked against the gcds modulo a prime of the operands restricted to each variable.
    from test_polynomials import agrees_with_gcds_mod_p
    names = "xyzw"
    for case in range(10):
        rng = random.Random(900 + case)
        n = rng.randint(2, 4)
        xs = [pool.symbol(c) for c in names[:n]]

        def small(k, degree):
            return pool.add([pool.integer(rng.randint(-5, 5) or 1) *
                             pool.mul([v ** rng.randint(0, degree) for v in rng.sample(xs, rng.randint(1, n))])
                             for _ in range(k)])
        common = small(rng.randint(2, 3), 2)
        a = small(rng.randint(1, 2), 2) + rng.choice([1, -2]) * rng.choice(xs) ** int(10 ** rng.uniform(5, 9))
        b = small(rng.randint(2, 3), 3)
        if case % 3 == 0:
            b = b + rng.choice(xs) ** int(10 ** rng.uniform(5, 8))
        f, g = t.MultiPoly.from_symbolic(a * common, xs), t.MultiPoly.from_symbolic(b * common, xs)
        if f.is_zero or g.is_zero:
            continue
        ft, gt = terms_of(f, n), terms_of(g, n)
        h = t.gcd_sparse(f, g, 40, 36)
        ht = terms_of(h, n)
        assert math.gcd(*ht.values()) == 1 and ht[max(ht)] > 0
        assert agrees_with_gcds_mod_p(ht, ft, gt, n, rng), (case, str(f), str(g), str(h))
        assert repr(f.gcd(g).primitive_part()) == repr(h)


_HUGE_GCD_CHILD = CHILD_PATH + """
import resource, sys, time
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
from budgets import scaled
from stopwatch import Stopwatch
P = t.ExprPool()
x, y, z = P.symbol("x"), P.symbol("y"), P.symbol("z")
MP = lambda e: t.MultiPoly.from_symbolic(e, [x, y, z])
common = x + y + 1
dense = P.add([P.integer((j * 7919) % 1000 + 1) * x**j for j in range(301)])
pairs = {
    "1e9": (MP((x**10**9 + 1) * common), MP((x + 2) * common)),
    "123456789": (MP((x**123456789 + 1) * common), MP(((1 + x**2)**500 + dense) * common)),
    "1e7": (MP((x**10**7 * (x + 1)**100 - 1) * common), MP((x + 1)**1000 * common)),
}
for name, (f, g) in pairs.items():
    for ms in map(float, sys.argv[1].split(",")):
        watch = Stopwatch()
        t.push_budget(wall_ms=ms)
        try:
            out = str(t.gcd_sparse(f, g, 40, 36)).replace(" ", "")
        except t.BudgetExceededError as err:
            out = err.code
        except Exception as err:
            out = type(err).__name__
        finally:
            t.pop_budget()
        print(name, ms, out, watch.wall(), watch.busy())
"""


@pytest.mark.serial
@needs_address_space_limit
def test_gcd_sparse_of_huge_sparse_degrees_within_the_wall_budget():
    # Past 20 s before on budgets of 100 and 500 ms: the main variable was x, written densely to
    # degree 10^7 and beyond. Now each pair is answered rightly or stopped within its budget; the
    # pair of degree 10^9, a few milliseconds of work, is answered under 500 ms.
    short, ample = budgets.scaled(100), budgets.scaled(500)
    words = child_output(_HUGE_GCD_CHILD, 300, f"{short},{ample}")
    for name, ms, out, wall, busy in zip(*(words[i::5] for i in range(5))):
        assert float(busy) < stop_bound(float(ms)), (name, ms, out, busy)
        assert out == "1+y+x" or out == "E-BUDGET-001", (name, ms, out)
        if name == "1e9" and float(ms) == ample:
            assert out == "1+y+x", (name, ms, out, wall)


# ---------------------------------------------------------------- gcds settled by structure

def test_gcds_settled_by_structure(pool, x, y):
    # Each expected gcd follows from the construction: the monomial content is the least power of
    # each variable; x^1024 + 1 divides x^2048 - 1, which divides x^8192 - 1, while z + 2 and
    # z + 9 are coprime; an operand that divides the other is the gcd; x^16807 - 1 divides
    # x^823543 - 1 (823543 = 49·16807) and y + z, y + 2 are coprime. These took from seconds to
    # minutes (a monomial pair 84 s) or were refused as needing gigabytes.
    z = pool.symbol("z")
    xs = [x, y, z]
    c = 6 * x**2 * y + x + 2
    n = 62748517
    cases = [
        (x**2 * y**8192 * z, 3 * x * y**2768896 * z**3, x * y**8192 * z),
        (x * y**8192 + 1, x * y**2768896 + 1, pool.integer(1)),
        (x**16807 * (y + 1), x**823543 * (y + 1), x**16807 * (y + 1)),
        ((x**16807 - 1) * (y + z), (x**823543 - 1) * (y + 2), x**16807 - 1),
        ((x**1024 + 1) * c * (z + 2), (x**8192 - 1) * c * (z + 9), (x**1024 + 1) * c),
        ((y**n - 1) * (3 * x + y + 1), (y**n - 1) * (3 * x + y + 1) * (z + 6), (y**n - 1) * (3 * x + y + 1)),
        ((x**33554432 - 1) * (3 * x**2 * y + 1), -2 * (x**33554432 - 1) * (3 * x**2 * y + 1),
         (x**33554432 - 1) * (3 * x**2 * y + 1)),
    ]
    for f, g, h in cases:
        a, b = t.MultiPoly.from_symbolic(f, xs), t.MultiPoly.from_symbolic(g, xs)
        want = t.MultiPoly.from_symbolic(h, xs)
        want = want if terms_of(want, 3)[max(terms_of(want, 3))] > 0 else t.MultiPoly.from_symbolic(-h, xs)
        assert repr(t.gcd_sparse(a, b, 40, 36)) == repr(want.primitive_part()), (str(f), str(g))
        assert repr(b.gcd(a)) == repr(want), (str(f), str(g))


def test_random_gcds_of_tall_and_dense_shapes(pool):
    # f = A·G and g = B·G of the shapes above at random (binomials of degree 100 to 3 000 in the
    # first variable, which the modular algorithm would write densely at every point, a divisor
    # with a tall variable and its multiple, dense pairs of degree up to 30), each answer checked
    # by the gcds modulo a prime of the operands restricted to each variable, its content, and by
    # exact division.
    from test_polynomials import agrees_with_gcds_mod_p
    xs = [pool.symbol(c) for c in "xyz"]
    x, y, z = xs
    for case in range(12):
        rng = random.Random(4100 + case)

        def small(k, degree, vs):
            return pool.add([pool.integer(rng.randint(-5, 5) or 1) *
                             pool.mul([v ** rng.randint(0, degree) for v in rng.sample(vs, rng.randint(1, len(vs)))])
                             for _ in range(k)])
        common = small(rng.randint(2, 3), 2, [x, y]) + x
        kind = case % 3
        if kind == 0:
            a_exp = rng.randint(100, 600)
            a = (x**a_exp + rng.choice([1, -1])) * (z + rng.randint(1, 9))
            b = (x**(a_exp * rng.randint(2, 5)) - 1) * (z + rng.randint(1, 9))
        elif kind == 1:
            a = (y**int(10 ** rng.uniform(5, 8)) - 1) * rng.randint(1, 5)
            b = a * (z + rng.randint(1, 9))
            # A·G divides B·G: it is the gcd, up to the content.
            want = terms_of(t.MultiPoly.from_symbolic(a * common, xs).primitive_part(), 3)
            sign = 1 if want[max(want)] > 0 else -1
            got = terms_of(t.gcd_sparse(t.MultiPoly.from_symbolic(b * common, xs),
                                        t.MultiPoly.from_symbolic(a * common, xs), 40, 36), 3)
            assert got == {e: sign * c for e, c in want.items()}, case
        else:
            a, b = small(20, 12, [x, y]), small(20, 12, [x, y])
        f, g = t.MultiPoly.from_symbolic(a * common, xs), t.MultiPoly.from_symbolic(b * common, xs)
        ft, gt = terms_of(f, 3), terms_of(g, 3)
        for h, content in ((t.gcd_sparse(f, g, 40, 36), 1),
                           (f.gcd(g), math.gcd(math.gcd(*ft.values()), math.gcd(*gt.values())))):
            ht = terms_of(h, 3)
            assert math.gcd(*ht.values()) == content and ht[max(ht)] > 0, (case, str(h))
            assert agrees_with_gcds_mod_p(ht, ft, gt, 3, rng), (case, str(f), str(g), str(h))
            if max(sum(e) for e in ft) < 200:
                assert divides(ht, ft) and divides(ht, gt), (case, str(h))


_GCD_LATENCY_CHILD = CHILD_PATH + """
import resource, sys, time
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):  # not beside the sanitizer's terabytes of shadow memory
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
from budgets import scaled
from stopwatch import Stopwatch
P = t.ExprPool()
x, y, z = P.symbol("x"), P.symbol("y"), P.symbol("z")
MP = lambda e: t.MultiPoly.from_symbolic(e, [x, y, z])
c = 6 * x**2 * y + x + 2
calls = [
    ("tallish", 1000, lambda: t.gcd_sparse(MP((x**1024 + 1) * c * (z + 2)), MP((x**8192 - 1) * c * (z + 9)), 40, 36)),
    ("monomials", 500, lambda: t.gcd_sparse(MP(x**2 * y**8192 * z), MP(x * y**2768896 * z**3), 40, 36)),
    ("deflated", 500, lambda: MP(x**16807 * (y + 1)).gcd(MP(x**823543 * (y + 1)))),
    ("identical", 1000, lambda: t.gcd_sparse(MP((x**33554432 - 1) * (3 * x**2 * y + 1)),
                                            MP((x**33554432 - 1) * (3 * x**2 * y + 1)), 40, 36)),
    ("power_of_g0", 500, lambda: t.resultant(19 - 11 * x * y * z**2 - 19 * x**4 * z**2 + 4 * x * y * z,
                                             -3 * y**2 * z * x**(10**8), x)),
    ("non_monic", 1000, lambda: t.resultant(x**2 - 3 * x**3 - 13 * y * z,
                                            x**1000000007 + 5 * y * x**237186810 + 2 * z * x**991919713, x)),
]
for name, ms, call in calls:
    ms = scaled(ms)
    watch = Stopwatch()
    t.push_budget(wall_ms=ms)
    try:
        call()
        out = "answered"
    except t.BudgetExceededError as err:
        out = err.code
    except Exception as err:
        out = type(err).__name__
    finally:
        t.pop_budget()
    print(name, ms, out, watch.wall(), watch.busy())
"""


@pytest.mark.serial
@needs_address_space_limit
def test_structural_gcds_and_resultant_powers_within_the_wall_budget():
    # Gcds that structure settles and FLINT answers in milliseconds were refused at once or
    # stopped after the budget; a power of the resultant's structural steps (19^(10^8), 53 MB)
    # was one GMP call of seconds, and a resultant far beyond memory waited for such a power
    # before its refusal. Each ends within twice its budget and 100 ms; the gcds, of a few
    # milliseconds at most, are answered under budgets a hundred times that. The child scales
    # its budgets and prints them as pushed.
    words = child_output(_GCD_LATENCY_CHILD, 300)
    outcomes = {}
    for name, ms, out, wall, busy in zip(*(words[i::5] for i in range(5))):
        assert float(busy) < stop_bound(float(ms)), (name, ms, out, busy)
        outcomes[name] = out
        if name in ("tallish", "monomials", "deflated", "identical"):
            assert out == "answered", (name, ms, out, wall)
    assert outcomes["power_of_g0"] in ("answered", "E-BUDGET-001")
    assert outcomes["non_monic"] == "E-BUDGET-006"
